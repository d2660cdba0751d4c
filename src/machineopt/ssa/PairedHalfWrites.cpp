// Folding two half writes into the register that a following pack reads.
#include "machineopt/ssa/PairedHalfWrites.h"

#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"

namespace vorna {
namespace {

bool isPackOfImmediateZero(const HwInstruction* inst) {
  return inst != nullptr && inst->opcode == HwOpcode::HALF_PACK && inst->sourceCount > 1 &&
         inst->destinationCount > 0 && inst->sources[1].registerType == REG_IMMEDIATE &&
         inst->sources[1].registerNumber == 0;
}

// Whether `first`, `second` and `pack` form a fold: the first two write the half of the
// register that `pack` reads as its first source and selects with its paired word.
bool matchesFold(BackendState* state, const HwInstruction* first, const HwInstruction* second,
                 const HwInstruction* pack) {
  if (!isPackOfImmediateZero(first) || !isPackOfImmediateZero(second) || !isPackOfImmediateZero(pack)) return false;
  std::uint32_t half = getPairedOperandWord(state, pack, 0);
  std::uint32_t mask;
  if (half == 0) {
    mask = 0x3;
  } else if (half == 2) {
    mask = 0xC;
  } else {
    return false;
  }
  if (first->writeMasks[0] != mask || second->writeMasks[0] != mask) return false;
  if (!isSameArgument(&first->destinations[0], &pack->sources[0])) return false;
  if (!isSameArgument(&second->destinations[0], &pack->sources[0])) return false;
  return samePredicates(first, second);
}

}  // namespace

std::uint32_t foldPairedHalfWrites(BackendState* state, HwBlock* block) {
  std::uint32_t changed = 0;
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = inst->blockNext) {
    HwInstruction* second = inst->blockNext;
    HwInstruction* pack = second ? second->blockNext : nullptr;
    if (pack == nullptr || !matchesFold(state, inst, second, pack)) continue;
    // The instructions have no chains yet, so the records are copied as they are.
    inst->destinations[0] = pack->destinations[0];
    second->destinations[0] = pack->destinations[0];
    inst->liveMasks[0] = pack->liveMasks[0];
    second->liveMasks[0] = pack->liveMasks[0];
    removeInstruction(state, block, pack);
    freeInstruction(state, pack);
    changed = 1;
  }
  return changed;
}

void mergePackInstructionsInBlock(BackendState* state, HwBlock* block, void* /*context*/) {
  foldPairedHalfWrites(state, block);
}

}  // namespace vorna
