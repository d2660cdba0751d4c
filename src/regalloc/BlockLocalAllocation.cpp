// The block-local register allocation as the back end's pipeline runs it, and the vector
// core's tests of which operands only a block-local register can hold.
#include "regalloc/BlockLocalAllocation.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HwArgument.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/Swizzle.h"
#include "machine/vector/VectorModel.h"
#include "regalloc/BlockLocalAllocationPass.h"
#include "regalloc/BlockLocalScalarVariant.h"
#include "regalloc/BlockLocalVectorVariant.h"
#include "regalloc/RegisterGroupBuilding.h"
#include "regalloc/SourceGroupTables.h"

namespace vorna {

namespace {

constexpr std::uint32_t MAX_VECTOR_SOURCES = 4;

bool isInnerOpcodeForm(const HwInstruction* inst) {
  return inst->opcode == HwOpcode::VECTOR_TEST && inst->params != nullptr && paramWords(inst)[22] == 1;
}

// The dot products read their channels whatever their result's live channels are, so
// what they read here is what the grouping of sources will find. The channel-wise
// arithmetic reads a source's channels through its result's: a 32-bit result is halved
// into register pairs by the width conversion, each half reading one pair of every
// source, so only a result of another format leaves a source that spans both pairs.
bool readsWideSourceWhole(const HwInstruction* inst) {
  switch (inst->opcode) {
    case HwOpcode::VECTOR_MULTIPLY_ADD: case HwOpcode::VECTOR_MULTIPLY: case HwOpcode::VECTOR_ADD:
    case HwOpcode::VECTOR_FRACTION: case HwOpcode::VECTOR_MINIMUM: case HwOpcode::VECTOR_MAXIMUM:
      return inst->destinationCount == 1 && inst->destinations[0].dataFormat != FORMAT_WORD;
    default:
      return inst->opcode >= HwOpcode::VECTOR_DOT_PRODUCT && inst->opcode <= HwOpcode::VECTOR_CLIP_DOT_PRODUCT;
  }
}

}  // namespace

bool mustReadFromBlockLocalRegister(BackendState* state, const HwInstruction* inst, std::uint32_t s) {
  return readsWideSourceWhole(inst) && !isRestrictedGradientInstruction(state, inst) &&
         needsBlockLocalSource(state, inst, s);
}

bool mustReadWordFromBlockLocalRegister(BackendState* state, const HwInstruction* inst, std::uint32_t s) {
  return readsWideSourceWhole(inst) && !isRestrictedGradientInstruction(state, inst) &&
         wordNeedsBlockLocalSource(state, inst, s);
}

bool needsBlockLocalSource(BackendState* state, const HwInstruction* inst, std::uint32_t s) {
  return s < MAX_VECTOR_SOURCES && inst->params != nullptr && paramWords(inst)[12 + s] == FORMAT_WORD &&
         wordNeedsBlockLocalSource(state, inst, s);
}

bool wordNeedsBlockLocalSource(BackendState* state, const HwInstruction* inst, std::uint32_t s) {
  if (s >= MAX_VECTOR_SOURCES || inst->params == nullptr || isInnerOpcodeForm(inst) ||
      !canAdjustSourceSwizzles(state, inst))
    return false;
  if (((getVectorOpcodeSourceMask(inst->opcode) >> s) & 1)) return false;
  std::uint32_t read = 0;
  getSourceReadChannels(state, inst, s, nullptr, &read);
  read &= 15;
  return read != 0 && LOWEST_CHANNEL[read] == 0 && HIGHEST_CHANNEL[read] == 2;
}

std::uint32_t getEffectiveMoveSwizzle(BackendState* state, const HwInstruction* move) {
  const std::uint32_t* words = vectorParams(state, move);
  const std::uint32_t offset = words[VP_CHANNEL_OFFSET];
  const bool upperPair = (words[VP_UPPER_PAIR] & 1) != 0;
  std::uint32_t swizzle = SWIZZLE_XYZW;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (((move->writeMasks[0] >> c) & 1) == 0) continue;
    std::uint32_t selector = c < offset ? 0 : swizzleSelector(words[VP_SWIZZLE], c - offset);
    if (upperPair && selector < 2) selector += 2;
    swizzle = (swizzle & ~(7u << (3 * c))) | selector << (3 * c);
  }
  return swizzle;
}

bool isIdentityVectorMove(BackendState* state, const HwInstruction* move) {
  const std::uint32_t* words = vectorParams(state, move);
  if (words[VP_NEGATE] != 0 || words[VP_ABSOLUTE] != 0) return false;
  const std::uint32_t swizzle = getEffectiveMoveSwizzle(state, move);
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((move->writeMasks[0] >> c) & 1) != 0 && swizzleSelector(swizzle, c) != c) return false;
  return true;
}

void allocateBlockLocalRegisters(BackendState* state) {
  runBlockLocalAllocation(state, hasCoreFeature(state->core, 27) ? &VECTOR_BLOCK_LOCAL_VARIANT
                                                                 : &SCALAR_BLOCK_LOCAL_VARIANT);
}

}  // namespace vorna
