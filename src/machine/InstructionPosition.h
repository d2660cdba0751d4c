// An instruction's position in its block, numbered lazily: placing or removing an
// instruction only shortens the block's run of leading instructions known to be numbered
// right, and a read numbers on from there. A pass that inserts many instructions and
// reads few positions so pays once per read after a change, not for the block's length at
// every insertion. Order alone is compared by the instructions' order keys, which an
// insertion sets without touching the others.
#pragma once

#include <cstdint>

#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"

namespace vorna {

// Numbers the block's instructions from the end of its numbered run to the block's end.
void numberBlockInstructions(const HwBlock* block);

// The instruction's index in its block's list (counting from 0); for an instruction in no
// block, what was last stored (-1 once unlinked).
inline std::int32_t instructionPosition(const HwInstruction* inst) {
  const HwBlock* block = inst->block;
  if (block == nullptr || static_cast<std::uint32_t>(inst->cachedPosition) < block->numberedCount)
    return inst->cachedPosition;
  numberBlockInstructions(block);
  return inst->cachedPosition;
}

// Records an instruction just linked into the block's list: its position where the
// numbered run reaches it, and the run cut short before it.
void numberPlacedInstruction(HwBlock* block, HwInstruction* inst);
// Records that the instruction is about to leave the block's list.
void numberRemovedInstruction(HwBlock* block, const HwInstruction* inst);

}  // namespace vorna
