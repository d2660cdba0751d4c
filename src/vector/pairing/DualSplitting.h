// Undoing a pairing: a two-result dual instruction becomes two single instructions.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;
struct PairingContext;

// Whether the two-result dual can be split (check mode) or has been split (otherwise). The
// results become one product, multiply-add or sum each, appended to the block; a dual whose
// results are routed to internal-register readers keeps those registers written by two
// one-result duals. With `rewriting` the new instructions get dependency nodes and group
// places of their own, while the block is rewritten before scheduling.
bool splitDualInstruction(BackendState* state, PairingContext* context, HwBlock* block, std::int32_t node,
                          HwInstruction* dual, bool rewriting, bool checkOnly);

// Source slot i of dual `to` takes a copy of slot j of dual `from` with its modifiers.
void copyDualSourceSlot(BackendState* state, HwInstruction* to, std::uint32_t i, const HwInstruction* from,
                        std::uint32_t j);

}  // namespace vorna
