// Carrying a dual instruction's result out of its internal register through a later
// instruction: that instruction becomes (or already is) a one-result dual whose
// destination 0 takes the internal register over while it computes its own value.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwInstruction;
struct PairingContext;

// Whether the sources of a sum, product, multiply-add or opcode 11 fit the source slots
// its carrier form gives them (k: the internal register it writes).
bool fitsDualSourceSlots(BackendState* state, const HwInstruction* inst, std::uint32_t k);
// Turns `inst` into a one-result dual computing its own value into internal register k,
// whose destination 0 takes destination d of `dual` and is fed from internal register w.
void convertToCarrierDual(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction* dual,
                          std::uint32_t d, std::uint32_t k, std::uint32_t w);
// Whether node n may take over writing `result` (a destination of `dual`) from the dual's
// direct successors; `checkFollowers` also weighs the dual's followers.
bool successorsAllowCarrier(BackendState* state, PairingContext* context, HwInstruction* dual,
                            const HwArgument* result, std::uint32_t n, bool checkFollowers);
// Every direct successor of node a (but n) that reads `result` comes after node n.
void orderSuccessorReadersAfter(BackendState* state, PairingContext* context, std::uint32_t a,
                                const HwArgument* result, std::uint32_t n);
// Result d of `dual` reaches its register through `carrier`, the next member of the dual's
// group or the first member of another group (the groups become one); false: unchanged.
bool routeResultToGroup(BackendState* state, PairingContext* context, HwBlock* block, HwInstruction* dual,
                        std::uint32_t d, HwInstruction* carrier, std::uint32_t k);
// Turns the first later instruction of the block that can carry result d of `dual` (and
// whose own readers can read internal register k) into a carrier; false: none.
bool findCarrierReader(BackendState* state, PairingContext* context, HwBlock* block, HwInstruction* dual,
                       std::uint32_t d, std::uint32_t k);

}  // namespace vorna
