// Placing, moving and deleting instructions in blocks under the two placement rules: a
// call stands alone in its block, and nothing goes in front of a stand-alone instruction.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;

// Records an instruction that was just linked into the block's list.
void attachInstruction(BackendState* state, HwBlock* block, HwInstruction* inst);
void appendInstruction(BackendState* state, HwBlock* block, HwInstruction* inst);
// With a null `before`, an append.
void insertInstructionBefore(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction* before);
// With a null `after`, in front of the first instruction.
void insertInstructionAfter(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction* after);
// Unlinks the instruction; the caller frees or places it.
void removeInstruction(BackendState* state, HwBlock* block, HwInstruction* inst);
void removeAllInstructions(BackendState* state, HwBlock* block);
// Moves every instruction of `from`, in order, in front of the first of `to`, leaving
// both as a removal and an insertion of each would. Neither block may start with a call
// or a stand-alone instruction.
void moveInstructionsToFront(BackendState* state, HwBlock* from, HwBlock* to);
// Removes and frees every instruction, with the instructions chained under each.
void deleteAllInstructions(BackendState* state, HwBlock* block);
void appendToInstructionGroup(BackendState* state, HwInstruction* leader, HwInstruction* member,
                              HwInstruction* inst);
// 1 for a call block (checked to be well formed), else 0.
std::uint32_t isJumpOnlyBlock(BackendState* state, HwBlock* block);
std::uint32_t startsWithCallOrStandAlone(BackendState* state, HwBlock* block);

}  // namespace vorna
