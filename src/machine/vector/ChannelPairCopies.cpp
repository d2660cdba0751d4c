// Channel-pair copies and source duplication of vector instructions.
#include "machine/vector/ChannelPairCopies.h"

#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"

namespace vorna {

namespace {

// Places the copy into the block right before `before`, which is in that block; the
// block counts it and the copy's chain entries take its place in program order.
void placeBefore(BackendState* state, HwBlock* block, HwInstruction* copy, HwInstruction* before) {
  if (block == nullptr || before->block != block || copy->block != nullptr) raiseVectorInternalError(state);
  insertInstructionBefore(state, block, copy, before);
}

}  // namespace

HwInstruction* cloneInstructionForHalf(BackendState* state, HwBlock* block, HwInstruction* inst,
                                       ChannelMask writeMask, std::uint32_t half, Swizzle swizzle) {
  HwInstruction* copy = cloneInstruction(state, inst);
  if (copy->destinationCount != 1 || copy->sourceCount < VECTOR_SOURCE_ARGUMENTS) {
    freeInstruction(state, copy);
    raiseVectorInternalError(state);
  }
  copy->writeMasks[0] = writeMask;
  std::uint32_t* p = vectorParams(state, copy);
  if (copy->sources[0].registerType == REG_IMMEDIATE_VECTOR) {
    if (half == 1) {
      transferSourceArgument(state, copy, 1, copy, 3);
      transferSourceArgument(state, copy, 2, copy, 4);
      p[VP_SWIZZLE] = swizzle;
    }
    resetSourceArgument(state, copy, 3);
    resetSourceArgument(state, copy, 4);
  } else if (half == 1) {
    p[VP_UPPER_PAIR] |= 1;
    p[VP_SWIZZLE] = swizzle;
  }
  placeBefore(state, block, copy, inst);
  return copy;
}

void duplicateSingleSource(BackendState* state, HwInstruction* inst) {
  if (inst->opcode != HwOpcode::VECTOR_GRADIENT_X && inst->opcode != HwOpcode::VECTOR_GRADIENT_Y)
    raiseVectorInternalError(state);
  const std::uint32_t format = getSourceFormat(state, inst, 0);
  if (format != FORMAT_WORD && format != FORMAT_HALF) raiseVectorInternalError(state);
  changeOpcodeKeepingParams(
      state, inst,
      inst->opcode == HwOpcode::VECTOR_GRADIENT_X ? HwOpcode::OPCODE_161_UNNAMED : HwOpcode::OPCODE_162_UNNAMED);
  std::uint32_t* p = vectorParams(state, inst);
  p[VP_FORMAT + 1] = p[VP_FORMAT];
  p[VP_NEGATE + 2] = p[VP_NEGATE];
  p[VP_ABSOLUTE + 2] = p[VP_ABSOLUTE];
  p[VP_SWIZZLE + 1] = p[VP_SWIZZLE];
  // The repeat must read the same register pair as the first source, or it reads other
  // channels than the ones it repeats.
  p[VP_UPPER_PAIR] = (p[VP_UPPER_PAIR] & ~2u) | ((p[VP_UPPER_PAIR] & 1u) << 1);
  const std::uint32_t copied = format == FORMAT_WORD ? 5 : 3;
  for (std::uint32_t a = 0; a < copied; ++a) copySourceArgument(state, inst, VECTOR_SOURCE_ARGUMENTS + a, inst, a);
  for (std::uint32_t a = copied; a < VECTOR_SOURCE_ARGUMENTS; ++a)
    resetSourceArgument(state, inst, VECTOR_SOURCE_ARGUMENTS + a);
}

}  // namespace vorna
