// Materialisation of vector sources into temporaries.
#include "vector/legalise/SourceMaterialisation.h"

#include "machine/BackendState.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/Dominators.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "vector/model/VectorSources.h"

namespace vorna {

namespace {

constexpr std::uint32_t VECTOR_MOVE = 171;
constexpr std::uint32_t PRODUCT = 153;
constexpr std::uint32_t SINGLE_ONE = 0x3F800000;
constexpr std::uint32_t HALF_ONES = 0x3C003C00;

ChannelMask selectedChannels(Swizzle v, ChannelMask positions) {
  ChannelMask out = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((positions >> c) & 1)) continue;
    const SwizzleSelector s = swizzleSelector(v, c);
    if (!isConstantSelector(s)) out |= 1u << s;
  }
  return out;
}

std::uint32_t channelCount(ChannelMask m) { return static_cast<std::uint32_t>(__builtin_popcount(m & 15)); }

Swizzle withSelector(Swizzle s, std::uint32_t c, SwizzleSelector selector) {
  return (s & ~(7u << (3 * c))) | ((selector & 7) << (3 * c));
}

HwFunction* functionOf(BackendState* state, const HwInstruction* inst) {
  if (inst->block == nullptr || inst->block->function == nullptr || inst->block->function->owner == nullptr)
    raiseVectorInternalError(state);
  return inst->block->function->owner;
}

// Source 1 of the move becomes an immediate 1.0 in the format, so that the multiplying
// form computes source 0 with its modifiers.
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

void makeMultiplyingForm(BackendState* state, HwInstruction* move) {
  if (move->opcode == PRODUCT) return;
  if (move->opcode != VECTOR_MOVE) raiseVectorInternalError(state);
  changeOpcodeKeepingParams(state, move, PRODUCT);
  setUnitSecondSource(state, move, vectorParams(state, move)[VP_FORMAT]);
}

HwInstruction* createMaterialisingMove(BackendState* state, HwInstruction* inst, HwBlock* block,
                                       HwInstruction* before, Vector<HwInstruction*>* list, std::uint32_t k,
                                       Swizzle s, const MaterialisationKey& key, MaterialisationResult* out) {
  const std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t format = p[VP_FORMAT + k];
  if (format != FORMAT_WORD && format != FORMAT_HALF) raiseVectorInternalError(state);
  const std::uint32_t upper = (p[VP_UPPER_PAIR] >> k) & 1;
  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, VECTOR_MOVE);
  const std::uint32_t temporary = newTemporary(state);
  setDestinationRegister(state, move, 0, REG_TEMPORARY, temporary, format);
  move->writeMasks[0] = 0;
  move->liveMasks[0] = 0;
  copyVectorSource(state, move, 0, inst, k, false);
  std::uint32_t* m = vectorParams(state, move);
  m[VP_SWIZZLE] = s;
  m[VP_NEGATE] = key.negate;
  m[VP_ABSOLUTE] = key.absolute;
  m[VP_UPPER_PAIR] = upper;
  if (key.negate != 0 || key.absolute != 0) makeMultiplyingForm(state, move);
  insertInstructionBefore(state, block, move, before);
  if (list != nullptr) list->push_back(move);
  *out = {move, true, static_cast<std::int32_t>(temporary)};
  return move;
}

void readMaterialisedValue(BackendState* state, const MaterialisationResult& result, HwInstruction* inst,
                           std::uint32_t k, ChannelMask c, Swizzle s, Swizzle v, bool allowExtension,
                           bool withModifiers) {
  HwInstruction* move = result.move;
  std::uint32_t* m = vectorParams(state, move);
  Swizzle read = v;
  if (result.inPlace) {
    for (std::uint32_t ch = 0; ch < 4; ++ch)
      if ((c >> ch) & 1) m[VP_SWIZZLE] = withSelector(m[VP_SWIZZLE], ch, swizzleSelector(s, ch));
    move->writeMasks[0] |= c;
    move->liveMasks[0] = move->writeMasks[0];
  } else {
    if (!allowExtension || move->writeMasks[0] != move->liveMasks[0]) raiseVectorInternalError(state);
    read = SWIZZLE_XYZW;
    for (std::uint32_t ch = 0; ch < 4; ++ch) {
      if (!((c >> ch) & 1)) continue;
      const ChannelMask free = ~move->writeMasks[0] & 15;
      if (free == 0) raiseVectorInternalError(state);
      const std::uint32_t position = static_cast<std::uint32_t>(__builtin_ctz(free));
      move->writeMasks[0] |= 1u << position;
      move->liveMasks[0] |= 1u << position;
      read = withSelector(read, ch, position);
      m[VP_SWIZZLE] = withSelector(m[VP_SWIZZLE], position, swizzleSelector(s, ch));
    }
  }
  std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t format = p[VP_FORMAT + k];
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
  setSourceRegister(state, inst, head, REG_TEMPORARY, static_cast<std::uint32_t>(result.number), format);
  for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, inst, head + r);
  p = vectorParams(state, inst);
  p[VP_SWIZZLE + k] = read;
  p[VP_UPPER_PAIR] &= ~(1u << k);
  if (withModifiers) {
    p[VP_NEGATE + 2 * k] = 0;
    p[VP_ABSOLUTE + 2 * k] = 0;
  }
}

// Moves the shared move so that it dominates the new user.
void placeToDominate(BackendState* state, HwInstruction* move, HwInstruction* inst) {
  if (functionOf(state, move) != functionOf(state, inst)) raiseVectorInternalError(state);
  HwBlock* block = inst->block;
  if (move->block == block) {
    for (const HwInstruction* i = move->blockNext; i != nullptr; i = i->blockNext)
      if (i == inst) return;
    removeInstruction(state, move->block, move);
    insertInstructionBefore(state, block, move, inst);
    return;
  }
  HwBlock* from = move->block;
  if (dominates(state, from, block)) return;
  HwBlock* common = dominates(state, block, from) ? block : findCommonDominator(state, from, block, 0);
  if (common == nullptr) raiseVectorInternalError(state);
  removeInstruction(state, from, move);
  if (common == block) {
    insertInstructionBefore(state, block, move, inst);
    return;
  }
  insertInstructionBefore(state, common, move, nullptr);
}

// The single source channel S selects at every channel of C, or -1.
std::int32_t singleSelectedChannel(Swizzle s, ChannelMask c) {
  std::int32_t channel = -1;
  for (std::uint32_t ch = 0; ch < 4; ++ch) {
    if (!((c >> ch) & 1)) continue;
    const SwizzleSelector d = swizzleSelector(s, ch);
    if (isConstantSelector(d) || (channel >= 0 && static_cast<std::uint32_t>(channel) != d)) return -1;
    channel = static_cast<std::int32_t>(d);
  }
  return channel;
}

// A source reading one channel of a value that its definition computes alike in every
// channel: the definition writes the channels read instead, and no move is needed.
bool widenReplicatedDefinition(BackendState* state, HwInstruction* inst, std::uint32_t k, Swizzle s,
                               ChannelMask c) {
  const std::int32_t channel = singleSelectedChannel(s, c);
  const HwArgument& head = inst->sources[VECTOR_SOURCE_ARGUMENTS * k];
  if (channel < 0 || head.registerType != REG_TEMPORARY) return false;
  std::uint32_t index = 0;
  HwInstruction* definition = findDefiningInstruction(state, REG_TEMPORARY, head.registerNumber, &index);
  if (definition == nullptr || definition->predicateCount != 0 || index >= definition->destinationCount) return false;
  if (!(getOpcodeDescriptor(state, definition->opcode).flags1 & OPCODE1_SINGLE_VECTOR_DESTINATION)) return false;
  const ChannelMask written = definition->writeMasks[index];
  if (!((written >> channel) & 1) || (definition->liveMasks[index] & c & ~written) != 0) return false;
  definition->writeMasks[index] |= c;
  definition->liveMasks[index] |= c;
  vectorParams(state, inst)[VP_SWIZZLE + k] = SWIZZLE_XYZW;
  return true;
}

bool isSpecialKind(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  return vectorSourceUsesSpecialRegister(state, inst, k);
}

}  // namespace

int compareMaterialisationKeys(const MaterialisationKey& a, const MaterialisationKey& b) {
  if (a.functionIndex != b.functionIndex) return a.functionIndex < b.functionIndex ? -1 : 1;
  if (a.argumentCount != b.argumentCount) return a.argumentCount < b.argumentCount ? -1 : 1;
  for (std::uint32_t i = 0; i < a.argumentCount; ++i)
    if (int d = compareArguments(&a.arguments[i], &b.arguments[i]); d != 0) return d;
  if (a.negate != b.negate) return a.negate < b.negate ? -1 : 1;
  if (a.absolute != b.absolute) return a.absolute < b.absolute ? -1 : 1;
  return 0;
}

void buildMaterialisationKey(BackendState* state, const HwInstruction* inst, std::uint32_t k, bool withModifiers,
                             MaterialisationKey* out) {
  *out = MaterialisationKey();
  const std::uint32_t* p = vectorParams(state, inst);
  if (withModifiers) {
    out->negate = p[VP_NEGATE + 2 * k];
    out->absolute = p[VP_ABSOLUTE + 2 * k];
  }
  out->functionIndex = functionOf(state, inst)->index;
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
  if (inst->sources[head].registerType != REG_IMMEDIATE_VECTOR) {
    out->argumentCount = 1;
    out->arguments[0] = inst->sources[head];
    return;
  }
  switch (p[VP_FORMAT + k]) {
    case FORMAT_WORD: out->argumentCount = 4; break;
    case FORMAT_HALF: out->argumentCount = 2; break;
    default: raiseVectorInternalError(state);
  }
  for (std::uint32_t r = 0; r < out->argumentCount; ++r) out->arguments[r] = inst->sources[head + 1 + r];
}

bool findMaterialisingMove(BackendState* state, const MaterialisationMap& map, const MaterialisationKey& key,
                           Swizzle s, ChannelMask c, bool allowExtension, MaterialisationResult* out) {
  *out = MaterialisationResult();
  auto found = map.find(key);
  if (found == map.end()) return false;
  for (HwInstruction* move : found->second) {
    const ChannelMask common = move->writeMasks[0] & c;
    const bool agrees = swizzlesEqualUnderMask(vectorParams(state, move)[VP_SWIZZLE], s, common);
    bool inPlace;
    if (!allowExtension) {
      if (!agrees) continue;
      inPlace = true;
    } else if (channelCount(move->writeMasks[0]) + channelCount(c) <= 4) {
      inPlace = false;
    } else if (agrees) {
      inPlace = true;
    } else {
      continue;
    }
    if (move->destinationCount != 1 || move->destinations[0].registerType != REG_TEMPORARY)
      raiseVectorInternalError(state);
    *out = {move, inPlace, static_cast<std::int32_t>(move->destinations[0].registerNumber)};
    return true;
  }
  return false;
}

void materialiseVectorSource(BackendState* state, MaterialisationContext* context, HwInstruction* inst,
                             std::uint32_t k, Swizzle s, Swizzle v, bool allowExtension, bool withModifiers) {
  if (inst->block == nullptr || k >= getVectorSourceCount(state, inst)) raiseVectorInternalError(state);
  std::uint32_t positions = 0;
  getSourceReadChannels(state, inst, k, &positions, nullptr);
  positions &= 15;
  const ChannelMask channels = v == SWIZZLE_XYZW ? positions : selectedChannels(v, positions);

  MaterialisationKey key;
  buildMaterialisationKey(state, inst, k, withModifiers, &key);
  MaterialisationResult result;
  if (!isSpecialKind(state, inst, k) &&
      findMaterialisingMove(state, context->local, key, s, channels, allowExtension, &result)) {
    placeToDominate(state, result.move, inst);
  } else if (key.negate == 0 && key.absolute == 0 && widenReplicatedDefinition(state, inst, k, s, channels)) {
    return;
  } else {
    createMaterialisingMove(state, inst, inst->block, inst, &context->local[key], k, s, key, &result);
  }
  readMaterialisedValue(state, result, inst, k, channels, s, v, allowExtension, withModifiers);
}

void finishMaterialisingMoves(BackendState* state, MaterialisationContext* context) {
  for (auto& [key, moves] : context->local) {
    for (HwInstruction* move : moves) {
      std::uint32_t* m = vectorParams(state, move);
      bool readsConstant = false;
      for (std::uint32_t c = 0; c < 4; ++c)
        if (((move->writeMasks[0] >> c) & 1) && isConstantSelector(swizzleSelector(m[VP_SWIZZLE], c)))
          readsConstant = true;
      if (!readsConstant) {
        for (std::uint32_t c = 0; c < 4; ++c)
          if (!((move->writeMasks[0] >> c) & 1)) m[VP_SWIZZLE] = withSelector(m[VP_SWIZZLE], c, 0);
        continue;
      }
      makeMultiplyingForm(state, move);
    }
  }
  context->local.clear();
}

}  // namespace vorna
