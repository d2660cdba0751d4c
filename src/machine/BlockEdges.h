// Block edges, terminators and joins: every operation that sets how a block ends or
// rewires, splits, bypasses or marks its edges, keeping both ends of each edge and the
// sources of the join instructions in step.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwInstruction;

void setBlockJump(BackendState* state, HwBlock* block, HwBlock* target);
void setBlockConditional(BackendState* state, HwBlock* block, HwBlock* target0, HwBlock* target1,
                         std::uint32_t isUniform);
void setBlockPredicatedBranch(BackendState* state, HwBlock* block, std::uint32_t predicate, HwBlock* target0,
                              HwBlock* target1, std::uint32_t isUniform);
// The block owns the selector record (an arena block) and the case values from now on.
void setBlockSwitch(BackendState* state, HwBlock* block, std::uint32_t n, HwBlock* const* targets,
                    HwArgument* selector, std::uint32_t hasDefault, std::uint32_t* caseValues);
// Removes every outgoing edge (and the matching join sources); the terminator stays.
void clearBlockSuccessors(BackendState* state, HwBlock* block);
// Releases what the terminator data holds; edges stay.
void resetBlockTerminator(BackendState* state, HwBlock* block);
void swapBranchTargets(BackendState* state, HwBlock* block);
void collapseBranchToJump(BackendState* state, HwBlock* block, std::uint32_t keptEdge);
void dropBranchEdge(BackendState* state, HwBlock* block, std::uint32_t droppedEdge);
void retargetBlockEdge(BackendState* state, HwBlock* block, std::uint32_t slot, HwBlock* newTarget);
void redirectBlockPredecessors(BackendState* state, HwBlock* from, HwBlock* to, std::uint32_t mark);
void moveBlockSuccessors(BackendState* state, HwBlock* from, HwBlock* to);
HwBlock* splitIncomingEdge(BackendState* state, HwBlock* block, std::uint32_t predecessorSlot);
void bypassJumpBlock(BackendState* state, HwBlock* block, std::uint32_t slot, HwBlock* finalTarget);
void markBlockEdge(BackendState* state, HwBlock* block, std::uint32_t slot);
// Takes source `slot` out of a join; a join left with one source becomes a move.
void removeJoinSource(BackendState* state, HwInstruction* join, std::uint32_t slot);
// The same on every join of a block, which must each have one source per predecessor.
void removeJoinSources(BackendState* state, HwBlock* block, std::uint32_t slot);
// Removes predecessor entry `slot` of a block and renumbers the far ends of the later ones.
void removePredecessorEntry(BackendState* state, HwBlock* block, std::uint32_t slot);
// Removes successor entry `slot` of a block and renumbers the far ends of the later ones.
void removeSuccessorEntry(BackendState* state, HwBlock* block, std::uint32_t slot);
// Fills the predecessor arrays from the successor arrays, once per block.
void buildPredecessorLists(BackendState* state, HwBlock* block);

// A new block in front of `block`: it takes over every incoming edge and jumps to it.
HwBlock* insertBlockBefore(BackendState* state, HwBlock* block);

// Writes the hardware test code of comparison 0 to 8 into word 0 and clears words 1, 2.
void encodeTestCondition(BackendState* state, std::uint32_t comparison, std::uint32_t* testRecord);

// Whether the state counts divergent branches (most configurations do).
bool divergentBranchesCounted(const BackendState* state);

}  // namespace vorna
