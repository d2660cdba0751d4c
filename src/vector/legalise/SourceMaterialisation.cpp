// Materialisation of vector sources into temporaries.
#include "vector/legalise/SourceMaterialisation.h"

#include "machine/BackendState.h"
#include "machine/ChannelUsage.h"
#include "machine/HwArgument.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "vector/model/VectorSources.h"

namespace vorna {

namespace {

constexpr std::uint32_t VECTOR_MOVE = 171;
constexpr std::uint32_t PRODUCT = 153;
constexpr std::uint32_t SINGLE_ONE = 0x3F800000;
constexpr std::uint32_t HALF_ONES = 0x3C003C00;

// The channels of V's source that V selects at the positions of P.
ChannelMask selectedChannels(Swizzle v, ChannelMask positions) {
  ChannelMask out = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((positions >> c) & 1)) continue;
    const SwizzleSelector s = swizzleSelector(v, c);
    if (!isConstantSelector(s)) out |= 1u << s;
  }
  return out;
}

// Source 1 of the move becomes an immediate 1.0 in the source's format, which makes the
// multiplying form of the move compute its source 0 with modifiers.
void setUnitSecondSource(BackendState* state, HwInstruction* move, std::uint32_t format) {
  std::uint32_t value;
  switch (format) {
    case FORMAT_WORD: value = SINGLE_ONE; break;
    case FORMAT_HALF: value = HALF_ONES; break;
    default: raiseVectorInternalError(state);
  }
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS;
  resetSourceArgument(state, move, head);
  for (std::uint32_t c = 1; c < VECTOR_SOURCE_ARGUMENTS; ++c)
    setSourceRegister(state, move, head + c, REG_IMMEDIATE, value, format);
  std::uint32_t* p = vectorParams(state, move);
  p[VP_SWIZZLE + 1] = SWIZZLE_XYZW;
  p[VP_FORMAT + 1] = format;
  p[VP_NEGATE + 2] = 0;
  p[VP_ABSOLUTE + 2] = 0;
}

}  // namespace

HwInstruction* materialiseVectorSource(BackendState* state, MaterialisationContext* context, HwInstruction* inst,
                                       std::uint32_t k, Swizzle s, Swizzle v, bool allowExtension,
                                       bool withModifiers) {
  (void)allowExtension;  // every move is placed for its one user
  if (inst->block == nullptr || k >= getVectorSourceCount(state, inst)) raiseVectorInternalError(state);
  std::uint32_t positions = 0;
  getSourceReadChannels(state, inst, k, &positions, nullptr);
  positions &= 15;
  const ChannelMask channels = v == SWIZZLE_XYZW ? positions : selectedChannels(v, positions);

  std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t format = p[VP_FORMAT + k];
  if (format != FORMAT_WORD && format != FORMAT_HALF) raiseVectorInternalError(state);
  const VectorSourceModifiers modifiers = {withModifiers ? p[VP_NEGATE + 2 * k] : 0,
                                           withModifiers ? p[VP_ABSOLUTE + 2 * k] : 0};
  const std::uint32_t upper = (p[VP_UPPER_PAIR] >> k) & 1;

  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, VECTOR_MOVE);
  const std::uint32_t temporary = newTemporary(state);
  setDestinationRegister(state, move, 0, REG_TEMPORARY, temporary, format);
  move->writeMasks[0] = channels;
  move->liveMasks[0] = channels;
  copyVectorSource(state, move, 0, inst, k, false);
  std::uint32_t* m = vectorParams(state, move);
  m[VP_SWIZZLE] = s;
  m[VP_NEGATE] = modifiers.negate;
  m[VP_ABSOLUTE] = modifiers.absolute;
  m[VP_UPPER_PAIR] = upper;
  if (modifiers.negate != 0 || modifiers.absolute != 0) {
    changeOpcodeKeepingParams(state, move, PRODUCT);
    setUnitSecondSource(state, move, format);
  }
  insertInstructionBefore(state, inst->block, move, inst);

  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
  setSourceRegister(state, inst, head, REG_TEMPORARY, temporary, format);
  for (std::uint32_t c = 1; c < VECTOR_SOURCE_ARGUMENTS; ++c) resetSourceArgument(state, inst, head + c);
  p = vectorParams(state, inst);
  p[VP_SWIZZLE + k] = v;
  p[VP_UPPER_PAIR] &= ~(1u << k);
  if (withModifiers) {
    p[VP_NEGATE + 2 * k] = 0;
    p[VP_ABSOLUTE + 2 * k] = 0;
  }
  if (context != nullptr) ++context->movesCreated;
  return move;
}

}  // namespace vorna
