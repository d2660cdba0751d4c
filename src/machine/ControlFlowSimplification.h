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
void simplifyAllControlFlow(BackendState* state);
// Replaces a call by the body of a callee that has no other call.
void inlineFunctionCall(BackendState* state, HwInstruction* call);
void applyErrataWorkaroundInBlock(BackendState* state, HwBlock* block, void* context);
// Sets the bit of every block reachable from `block` (by position), counting the new ones.
void markReachableBlocks(BackendState* state, HwBlock* block, std::uint32_t* count, BitVector* reached);

}  // namespace vorna
