// Predication of small conditional regions: the blocks of a short if-then or if-then-else
// become straight-line code under the branch predicate, and the joins at the merge become
// predicated moves.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwFunction;
struct HwInstruction;

// The results of predicateBranchRegion and predicateRegionsInTree.
inline constexpr std::uint32_t REGION_UNCHANGED = 0;
inline constexpr std::uint32_t REGION_CHANGED = 1;
inline constexpr std::uint32_t REGION_GRAPH_CHANGED = 2;  // the graph must be cleaned up first

// Non-zero (the opcode's predication word) when the instruction may be made conditional;
// `mode` 1 is the forced flattening of a branch marked so.
std::uint32_t canPredicateInstruction(BackendState* state, const HwInstruction* inst, std::uint32_t mode);
// Readies destination d of an instruction that becomes conditional on the predicate.
void predicateDestination(BackendState* state, HwBlock* block, std::uint32_t predicate, bool negate,
                          HwInstruction* inst, std::uint32_t d);
std::uint32_t predicateBranchRegion(BackendState* state, HwBlock* branch, std::uint32_t sizeLimit);
// Converts the regions of the dominator subtree of `root`, children first; stops at the first
// conversion that changed the function's graph.
std::uint32_t predicateRegionsInTree(BackendState* state, HwBlock* root, std::uint32_t sizeLimit,
                                     HwFunction* function);
// 1 when anything changed.
std::uint32_t predicateConditionalRegions(BackendState* state);

}  // namespace vorna
