// Clean-ups the back end runs between its passes: control-flow simplification (which also
// recomputes dominators), inlining of a call, and the partial-write widening of an errata.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct BitVector;
struct HwBlock;
struct HwFunction;
struct HwInstruction;

// 1 when a block was folded (or the calls of an unnamed empty function were dropped).
std::uint32_t simplifyControlFlow(BackendState* state, HwFunction* function);
// The same, recomputing only the dominators and their tree when anything changed
// (computeForwardDominators): for a walk over the tree that simplifies after each change.
std::uint32_t simplifyControlFlowForTreeWalk(BackendState* state, HwFunction* function);

// What a clean-up removed, for a caller that knows which blocks its change left to be folded
// away and updates the dominator tree itself instead of recomputing it for the whole function.
struct CleanupRecord {
  HwBlock* watched[3];          // in: the blocks whose removal is expected (null slots allowed)
  bool watchedRemoved[3];       // out
  std::uint32_t otherChanges;   // out: removals of other blocks and collapsed branches
  bool treeLeftToCaller;        // out: the clean-up ran to the point of computing the dominators
};
// The same clean-up, leaving the dominators as they were: when `treeLeftToCaller` comes back
// set, the caller brings the tree up to date (or computes it); otherwise nothing changed, or
// the function was deleted with its last call.
std::uint32_t simplifyControlFlowRecorded(BackendState* state, HwFunction* function, CleanupRecord* record);
// The recorded clean-up after a change to a function that a completed clean-up left as it
// was, when the change touched only the `changed` blocks (their instructions, edges or
// marks; null entries allowed) and left `orphan` (when not null) without predecessors while
// every other block stays reachable: it looks at those blocks and their neighbours only, and
// does what simplifyControlFlowRecorded would, in the same order.
std::uint32_t simplifyControlFlowAround(BackendState* state, HwFunction* function, CleanupRecord* record,
                                        HwBlock* const* changed, std::uint32_t changedCount, HwBlock* orphan);
void simplifyAllControlFlow(BackendState* state);
// Replaces a call by the body of a callee that has no other call.
void inlineFunctionCall(BackendState* state, HwInstruction* call);
void applyErrataWorkaroundInBlock(BackendState* state, HwBlock* block, void* context);
// Sets the bit of every block reachable from `block` (by position), counting the new ones.
void markReachableBlocks(BackendState* state, HwBlock* block, std::uint32_t* count, BitVector* reached);

}  // namespace vorna
