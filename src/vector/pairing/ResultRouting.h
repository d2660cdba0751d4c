// Routing a dual instruction's results to their readers through internal registers 0 and
// 1, inside the dual's pairing group, and the group-order operations that needs.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwInstruction;
struct PairingContext;

// Whether the results R1 (read from internal register k) and R2 (k + 1) of dual D, held in
// the internal registers after `node` (D's own node, or a carrier's), may reach all their
// readers there. Gives the reader that is a group member (A) and the reader with an
// ordering effect (B), either possibly none. Changes nothing.
bool checkResultRouting(BackendState* state, PairingContext* context, HwBlock* block, HwInstruction* dual,
                        std::uint32_t node, const HwArgument* result1, const HwArgument* result2,
                        HwInstruction** memberReader, HwInstruction** orderingReader);
// Carries out what checkResultRouting accepted with the same arguments.
void applyResultRouting(BackendState* state, HwBlock* block, PairingContext* context, HwInstruction* dual,
                        std::uint32_t node, const HwArgument* result1, const HwArgument* result2, std::uint32_t k,
                        HwInstruction* memberReader, HwInstruction* orderingReader);
// Every reader of the result reads internal register k and follows D in its group
// (except `excluded`).
void rewriteResultReaders(BackendState* state, PairingContext* context, const HwArgument* result, std::uint32_t k,
                          HwInstruction* dual, HwInstruction* excluded);
// Sorts the result's readers in this block into a member reader and an ordering-effect
// reader (shared between calls); 0 when there are more of either, or a gradient reader.
bool classifyResultReaders(BackendState* state, PairingContext* context, const HwArgument* result,
                           HwInstruction** memberReader, HwInstruction** orderingReader);
bool followersLackOrderingEffect(BackendState* state, const HwInstruction* inst);
// Whether a group lies between groups i and j (or between `node` and j); node -1: none.
bool hasGroupBetween(BackendState* state, const PairingContext* context, std::uint32_t i, std::uint32_t j,
                     std::int32_t node);
bool hasOrderKeepingInstructionBetweenGroups(BackendState* state, const PairingContext* context, std::uint32_t a,
                                             std::uint32_t b, std::int32_t node);
// Whether node n must come after something that ends I's group: a later group, or a member
// after I.
bool nodeFollowsGroupTail(BackendState* state, const PairingContext* context, const HwInstruction* inst,
                          std::int32_t producerNode, std::uint32_t n);
// Before node n joins D's group right after D: the group follows every group n follows,
// and the members after D follow n.
void orderNodeInsideGroup(BackendState* state, PairingContext* context, HwInstruction* dual, std::uint32_t n);
// Appends group h (first member A) to group g (last member D).
void mergePairingGroups(BackendState* state, HwBlock* block, PairingContext* context, HwInstruction* dual,
                        std::uint32_t g, HwInstruction* memberReader, std::uint32_t h);

}  // namespace vorna
