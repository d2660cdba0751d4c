// The per-instruction step of the conversion to 32-bit registers: joins, opcode rewrites,
// vector destinations with their carrier moves, vector sources and block-local registers.
#include "machine/BackendMemory.h"
#include "machine/AllocatorServices.h"
#include "machine/BackendState.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterSet.h"
#include "vector/legalise/SourceMaterialisation.h"
#include "machine/vector/ChannelPairCopies.h"
#include "machine/vector/RewritePlans.h"
#include "machine/vector/SwizzleSupport.h"
#include "machine/vector/VectorModel.h"
#include "vector/passes/RegisterWidth.h"

namespace vorna {

namespace {

constexpr std::uint32_t DESC0_PER_DESTINATION_RECORDS = 1u << 11;
constexpr std::uint32_t DESC0_VECTOR_SOURCES = 1u << 22;
constexpr std::uint32_t DESC0_VECTOR_DESTINATIONS = 1u << 23;
constexpr std::uint32_t MAX_SOURCES = 32;
constexpr std::int32_t SINGLE_CHANNEL_INDEX[16] = {-1, 0, 1, -1, 2, -1, -1, -1, 3, -1, -1, -1, -1, -1, -1, -1};

void recordCarrierMove(BackendState* state, RegisterWidthMap* map, HwInstruction* move) {
  if (map->moveCount == map->moveCapacity) {
    const std::uint32_t capacity = map->moveCapacity ? 2 * map->moveCapacity : 16;
    auto* grown = allocateBackendArray<HwInstruction*>(state, capacity);
    for (std::uint32_t i = 0; i < map->moveCount; ++i) grown[i] = map->moves[i];
    freeBackendBlock(state, map->moves);
    map->moves = grown;
    map->moveCapacity = capacity;
  }
  map->moves[map->moveCount++] = move;
}

HwArgument companionOf(BackendState* state, RegisterWidthMap* map, const HwArgument& old) {
  if (old.registerType == REG_IMMEDIATE || old.registerType == REG_IMMEDIATE_VECTOR) return old;
  if (old.registerType != REG_TEMPORARY) raiseVectorInternalError(state);
  HwArgument out;
  makeRegisterArgument(state, REG_TEMPORARY, getMappedTemporary(state, &map->temporaries, old.registerNumber),
                       FORMAT_PACKED, &out);
  return out;
}

bool isVectorOpcode(BackendState* state, const HwInstruction* inst) {
  return getOpcodeDescriptor(state, inst->opcode).paramClass == VECTOR_PARAM_CLASS;
}

// Joins of vector registers become one join per 32-bit register; a packed join gains a
// companion join for its fourth channel.
bool convertJoin(BackendState* state, RegisterWidthMap* map, HwInstruction* join) {
  if (join->opcode != HwOpcode::JOIN) return false;
  auto* params = static_cast<JoinParams*>(join->params);
  const HwArgument destination = join->destinations[0];
  if (params->w3 == 0) {
    if (destination.dataFormat != FORMAT_PACKED || (join->liveMasks[0] & 8) == 0) return true;
    if (destination.registerType != REG_TEMPORARY) raiseVectorInternalError(state);
    HwInstruction* companion = cloneInstruction(state, join);
    const HwArgument to = companionOf(state, map, destination);
    setDestination(state, companion, 0, &to);
    for (std::uint32_t s = 0; s < join->sourceCount; ++s) {
      const HwArgument& from = join->sources[s];
      HwArgument value = from;
      if (from.registerType == REG_TEMPORARY && from.dataFormat == FORMAT_PACKED) value = companionOf(state, map, from);
      else if (from.registerType != REG_IMMEDIATE) raiseVectorInternalError(state);
      setSourceArgument(state, companion, s, &value);
    }
    insertInstructionAfter(state, join->block, companion, join);
    return true;
  }
  const std::uint32_t format = destination.dataFormat;
  if (format != FORMAT_WORD && format != FORMAT_HALF) raiseVectorInternalError(state);
  const std::uint32_t n = format == FORMAT_WORD ? 4 : 2;
  for (std::uint32_t r = 0; r < n; ++r) {
    const std::uint32_t bytes = registerByteMaskOfChannels(state, join->liveMasks[0], r, format);
    if (bytes == 0) continue;
    // A fresh join, not a copy: a copy would first read the old vector registers as a
    // join of the register class, which their chains refuse.
    HwInstruction* part = createInstruction(state);
    setOpcodeWithDestinations(state, part, 3, 1);
    setSourceCount(state, part, join->sourceCount);
    part->flags = join->flags;
    part->liveMasks[0] = bytes;
    part->writeMasks[0] = bytes;
    setArgumentToMappedRegister(state, map, part, true, 0, &destination, r);
    for (std::uint32_t s = 0; s < join->sourceCount; ++s) {
      const HwArgument old = join->sources[s];
      setArgumentToMappedRegister(state, map, part, false, s, &old, r);
    }
    insertInstructionBefore(state, join->block, part, join);
  }
  removeInstruction(state, join->block, join);
  freeInstruction(state, join);
  return true;
}

// Opcodes whose blocks change class are given the new opcode with a fresh block.
void changeOpcodeAndClass(BackendState* state, HwInstruction* inst, std::uint32_t opcode) {
  const std::uint32_t sources = getOpcodeDescriptor(state, opcode).sourceCount;
  if (sources < inst->sourceCount) raiseVectorInternalError(state);
  setSourceCount(state, inst, sources);
  setOpcodeWithDestinations(state, inst, opcode, inst->destinationCount);
}

// A packed conversion of one channel becomes its vector form: the channel its source
// selects is replicated, the source's modifiers move to the vector block, and the source
// with its companion takes channel records 0 and 1. The destination is split by the
// common step that follows every rewrite.
void rewritePackedConversion(BackendState* state, RegisterWidthMap* map, HwInstruction* inst,
                             std::uint32_t readMask) {
  static constexpr std::uint32_t VECTOR_FORMS[4] = {HwOpcode::VECTOR_RECIPROCAL,
                                                    HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT, HwOpcode::VECTOR_LOG2,
                                                    HwOpcode::VECTOR_EXP2};
  if (inst->destinationCount != 1 || inst->sourceCount == 0 || inst->destinations[0].dataFormat != FORMAT_PACKED ||
      inst->sources[0].dataFormat != FORMAT_PACKED || !(inst->flags & INST_FLAG7))
    raiseVectorInternalError(state);
  inst->flags &= ~std::uint32_t{INST_FLAG7};
  const SourceModifiers modifiers = *getSourceModifiers(state, inst, 0);
  if (modifiers.component > 3) raiseVectorInternalError(state);
  changeOpcodeAndClass(state, inst, VECTOR_FORMS[inst->opcode - HwOpcode::RECIPROCAL]);
  std::uint32_t* p = paramWords(inst);
  p[VP_SWIZZLE] = REPLICATED_SWIZZLES[modifiers.component];
  p[VP_NEGATE] = modifiers.negate;
  p[VP_ABSOLUTE] = modifiers.absolute;
  p[VP_FORMAT] = FORMAT_PACKED;
  placePackedSourceCompanion(state, map, inst, 0, 1, 2, readMask);
  resetSourceArgument(state, inst, 0);
  resetSourceArgument(state, inst, 3);
  resetSourceArgument(state, inst, 4);
}

// Two registers form an aligned pair: one register type other than temporaries, or
// temporaries n and n + 1 with n even.
bool formAlignedPair(const HwArgument& low, const HwArgument& high) {
  if (low.registerType != high.registerType) return false;
  if (low.registerType != REG_TEMPORARY) return true;
  return (low.registerNumber & 1) == 0 && high.registerNumber == low.registerNumber + 1;
}

// The packed move of a register pair: a pair that is not aligned is first copied into one.
void rewritePairMove(BackendState* state, HwInstruction* inst) {
  if (inst->sourceCount < 2) raiseVectorInternalError(state);
  const std::uint32_t write = inst->writeMasks[0];
  if ((write & 8) && (write & 7) && !formAlignedPair(inst->sources[0], inst->sources[1])) {
    const std::uint32_t first = newTemporaryRange(state, 3);
    const std::uint32_t low = (first & 1) ? first + 1 : first;
    for (std::uint32_t s = 0; s < 2; ++s) {
      HwArgument copy;
      makeRegisterArgument(state, REG_TEMPORARY, low + s, FORMAT_PACKED, &copy);
      HwInstruction* move = createInstruction(state);
      setOpcodeWithDestinations(state, move, 1, 1);
      setDestination(state, move, 0, &copy);
      const HwArgument from = inst->sources[s];
      setSourceArgument(state, move, 0, &from);
      copyPredicate(state, move, inst);
      insertInstructionBefore(state, inst->block, move, inst);
      setSourceArgument(state, inst, s, &copy);
    }
  }
  changeOpcodeAndClass(state, inst, HwOpcode::OPCODE_234_UNNAMED);
  std::uint32_t* p = paramWords(inst);
  p[VP_SWIZZLE] = SWIZZLE_XYZW;
  p[VP_FORMAT] = FORMAT_PACKED;
}

// The opcode rewrites; the number of leading sources to respread to two positions each
// (0 when the instruction keeps its form).
std::uint32_t rewriteOpcode(BackendState* state, RegisterWidthMap* map, HwInstruction* inst,
                            const std::uint32_t* readMasks) {
  std::uint32_t* p = static_cast<std::uint32_t*>(inst->params);
  switch (inst->opcode) {
    case HwOpcode::MOVE: {
      const bool packed = inst->sources[0].dataFormat == FORMAT_PACKED || inst->destinations[0].dataFormat == FORMAT_PACKED;
      if (!packed) return 0;
      if (inst->destinations[0].dataFormat == FORMAT_PACKED && inst->sources[0].dataFormat == FORMAT_WHOLE) {
        if (inst->sources[0].registerType != REG_IMMEDIATE) raiseVectorInternalError(state);
        inst->sources[0].dataFormat = FORMAT_PACKED;
      }
      changeOpcodeAndClass(state, inst, HwOpcode::OPCODE_234_UNNAMED);
      p = paramWords(inst);
      p[VP_SWIZZLE] = SWIZZLE_XYZW;
      p[VP_FORMAT] = FORMAT_PACKED;
      return inst->sourceCount;
    }
    case HwOpcode::TEST: case HwOpcode::TEST_TO_REGISTER: {
      if (p[0] != 124 && p[0] != 125) return 0;
      p[0] = p[0] == 124 ? 229 : 230;
      changeOpcodeKeepingParams(state, inst,
                                inst->opcode == HwOpcode::TEST ? HwOpcode::PAIR_TEST : HwOpcode::PAIR_TEST_TO_REGISTER);
      return inst->sourceCount;
    }
    case HwOpcode::OPCODE_75_UNNAMED:
      changeOpcodeAndClass(state, inst, HwOpcode::OPCODE_191_UNNAMED);
      p = paramWords(inst);
      p[VP_FORMAT] = 0;
      p[VP_SWIZZLE] = SWIZZLE_XYZW;
      return inst->sourceCount;
    case HwOpcode::HALF_SELECT: case HwOpcode::OPCODE_84_UNNAMED: {
      const std::uint32_t word = getPairedOperandWord(state, inst, 0);
      if (word > 3) raiseVectorInternalError(state);
      changeOpcodeAndClass(state, inst, HwOpcode::OPCODE_199_UNNAMED);
      paramWords(inst)[VP_SWIZZLE] = REPLICATED_SWIZZLES[word];
      return 1;
    }
    case HwOpcode::PACKED_COMBINE: raiseVectorInternalError(state);
    case HwOpcode::MASKED_MOVE:
      changeOpcodeKeepingParams(state, inst, HwOpcode::PAIR_MASKED_MOVE);
      return inst->sourceCount;
    case HwOpcode::TWO_SOURCE_BLEND:
      changeOpcodeKeepingParams(state, inst, HwOpcode::PAIR_TWO_SOURCE_BLEND);
      return inst->sourceCount;
    case HwOpcode::THREE_SOURCE_BLEND:
      changeOpcodeKeepingParams(state, inst, HwOpcode::PAIR_THREE_SOURCE_BLEND);
      return inst->sourceCount;
    case HwOpcode::THREE_SOURCE_PRODUCT:
      changeOpcodeKeepingParams(state, inst, HwOpcode::PAIR_THREE_SOURCE_PRODUCT);
      return inst->sourceCount;
    case HwOpcode::OPCODE_123_UNNAMED:
      changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_228_UNNAMED);
      return inst->sourceCount;
    case HwOpcode::FLOAT_ADD:
      changeOpcodeKeepingParams(state, inst, HwOpcode::PAIR_FLOAT_ADD);
      return inst->sourceCount;
    case HwOpcode::FLOAT_SUBTRACT:
      changeOpcodeKeepingParams(state, inst, HwOpcode::PAIR_FLOAT_SUBTRACT);
      return inst->sourceCount;
    case HwOpcode::OPCODE_129_UNNAMED:
      changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_231_UNNAMED);
      return inst->sourceCount;
    case HwOpcode::OPCODE_132_UNNAMED: case HwOpcode::OPCODE_133_UNNAMED: {
      const std::uint32_t mode = p[0];
      const bool integer = inst->opcode == HwOpcode::OPCODE_133_UNNAMED;
      changeOpcodeAndClass(state, inst, integer ? HwOpcode::OPCODE_236_UNNAMED : HwOpcode::OPCODE_235_UNNAMED);
      p = paramWords(inst);
      p[VP_SELECT_MODE] = mode;
      for (std::uint32_t k = 0; k < 3; ++k) {
        p[VP_SWIZZLE + k] = SWIZZLE_XYZW;
        p[VP_FORMAT + k] = integer ? 3 : 2;
      }
      if (mode == 3) {
        p[VP_SELECT_MODE] = 5;
        swapSourcesOfInstruction(state, inst, 1, 2);
      }
      return inst->sourceCount;
    }
    case HwOpcode::OPCODE_191_UNNAMED: return 0;
    case HwOpcode::SELECTOR_MOVE: p[1] = p[0]; return 1;
    case HwOpcode::OPCODE_198_UNNAMED:
      if (p[VP_UPPER_PAIR] & 1) raiseVectorInternalError(state);
      p[1] = p[0];
      changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_199_UNNAMED);
      return inst->sourceCount;
    case HwOpcode::RECIPROCAL: case HwOpcode::RECIPROCAL_SQUARE_ROOT: case HwOpcode::LOG2: case HwOpcode::EXP2:
      rewritePackedConversion(state, map, inst, readMasks[0]); return 0;
    case HwOpcode::PACKED_COMBINE_VECTOR: rewritePairMove(state, inst); return 0;
    default: return 0;
  }
}

// Destinations from `at` take registers j0 onwards of the old destination; returns how many.
std::uint32_t expandDestinationRegisters(BackendState* state, RegisterWidthMap* map, HwInstruction* inst,
                                         std::uint32_t at, std::uint32_t writeMask, std::uint32_t liveMask,
                                         std::uint32_t j0, std::uint32_t n, std::uint32_t factor,
                                         const HwArgument* oldDestination, const HwArgument* oldPreserved,
                                         bool hasPreserved) {
  if (n == 0 || n > 4) raiseVectorInternalError(state);
  const std::uint32_t format = oldDestination->dataFormat;
  const bool local = oldDestination->registerType == REG_BLOCK_LOCAL;
  std::uint32_t bytes[4] = {};
  std::uint32_t live[4] = {};
  std::uint32_t count = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    bytes[k] = local ? ((writeMask >> (j0 + k)) & 1 ? 15 : 0) : registerByteMaskOfChannels(state, writeMask, j0 + k, format);
    live[k] = local ? ((liveMask >> (j0 + k)) & 1 ? 15 : 0) : registerByteMaskOfChannels(state, liveMask, j0 + k, format);
    if (bytes[k]) count = k + 1;
  }
  if (count == 0) raiseVectorInternalError(state);
  if (local) count = n;
  setDestinationCount(state, inst, at + count);
  for (std::uint32_t k = 0; k < count; ++k) {
    if (inst->preservedSources[at + k] != nullptr) raiseVectorInternalError(state);
    HwArgument mapped;
    mapArgument(state, map, &mapped, oldDestination, j0 + k, factor);
    setDestination(state, inst, at + k, &mapped);
    inst->writeMasks[at + k] = bytes[k];
    inst->liveMasks[at + k] = live[k];
    if (!hasPreserved) continue;
    if ((live[k] & ~bytes[k]) == 0 && isUnpredicated(inst)) continue;
    HwArgument keep;
    mapArgument(state, map, &keep, oldPreserved, j0 + k, factor);
    setPreservedSource(state, inst, at + k, &keep);
  }
  return count;
}

// The destination's registers now start at the written part: slot k governs what slot
// k + offset governed, and the slots beyond are cleared.
void shiftChannelPredicates(BackendState* state, HwInstruction* inst, std::uint32_t offset) {
  constexpr std::uint32_t NO_PREDICATE = 0xFFFFFFFFu;
  const bool negated = (inst->flags & INST_PREDICATE_NEGATED) != 0;
  for (std::uint32_t k = 0; k < inst->predicateCount; ++k) {
    std::uint32_t predicate = NO_PREDICATE;
    bool negate = false;
    bool perChannel = false;
    if (k + offset < inst->predicateCount) getPredicate(inst, &predicate, &negate, &perChannel, k + offset);
    setPredicate(state, inst, predicate, negated, k);
  }
  if (negated) inst->flags |= INST_PREDICATE_NEGATED;
}

// A saved vector destination becomes the destinations from `at`; only the first of a
// several-destination instruction takes the channel offset. Returns how many it took.
std::uint32_t convertVectorDestination(BackendState* state, RegisterWidthMap* map, HwInstruction* inst,
                                       std::uint32_t at, bool single, const HwArgument& destination,
                                       const HwArgument& preserved, bool hasPreserved, std::uint32_t writeMask,
                                       std::uint32_t liveMask) {
  const std::uint32_t format = destination.dataFormat;
  const bool local = destination.registerType == REG_BLOCK_LOCAL;
  const std::uint32_t factor = local ? 4 : registersPerFormat(state, format);
  std::uint32_t offset = 0;
  std::uint32_t part = 15;
  if (format == FORMAT_WORD && !local && at == 0 && isVectorOpcode(state, inst)) {
    std::uint32_t* p = paramWords(inst);
    offset = p[VP_CHANNEL_OFFSET];
    p[VP_CHANNEL_OFFSET] = 0;
    if (inst->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS ? offset > 3 : (offset != 0 && offset != 2))
      raiseVectorInternalError(state);
    if (offset != 0) part = inst->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS ? 1u << offset : 0xCu;
  }
  if ((writeMask & liveMask & ~part & 15) != 0) raiseVectorInternalError(state);

  // Live channels outside the written part keep the old value through carrier moves.
  const std::uint32_t passing = liveMask & ~part & 15;
  HwInstruction* after = inst;
  if (hasPreserved && passing != 0 && factor == 4) {
    for (std::uint32_t pair = 0; pair < 2; ++pair) {
      const std::uint32_t pairMask = 3u << (2 * pair);
      if ((passing & pairMask) == 0) continue;
      HwInstruction* move = createInstruction(state);
      setOpcode(state, move, HwOpcode::VECTOR_MOVE);
      expandDestinationRegisters(state, map, move, 0, pairMask, pairMask, 2 * pair, 2, factor, &destination,
                                 nullptr, false);
      for (std::uint32_t r = 0; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, move, r);
      std::uint32_t* q = paramWords(move);
      q[VP_SWIZZLE] = SWIZZLE_XYZW;
      q[VP_FORMAT] = 0;
      setSourcesToMappedRegisters(state, map, move, &preserved, 1, 2 * pair, 2, 3);
      insertInstructionAfter(state, inst->block, move, after);
      after = move;
      recordCarrierMove(state, map, move);
    }
  }

  const std::uint32_t step = format == FORMAT_HALF ? 2 : 1;
  const std::uint32_t first = offset / step;
  const std::uint32_t taken = expandDestinationRegisters(state, map, inst, at, writeMask & part, liveMask & part,
                                                         first, factor - first, factor, &destination, &preserved,
                                                         hasPreserved);
  if (offset != 0 && isPredicatePerChannel(state, inst)) shiftChannelPredicates(state, inst, offset);

  // Registers past the last written one are no destinations of the instruction: a plain
  // move carries the old value into them. Its operands join the chains like those of the
  // vector carriers: the folding finds a carrier's readers through them, and a carrier that
  // reads another carrier's register must see that register substituted before it
  // substitutes its own, or its readers are left with a register nothing writes.
  auto carryRegister = [&](std::uint32_t r) {
    HwArgument to;
    HwArgument from;
    mapArgument(state, map, &to, &destination, r, factor);
    mapArgument(state, map, &from, &preserved, r, factor);
    HwInstruction* move = createInstruction(state);
    setOpcodeWithDestinations(state, move, HwOpcode::MOVE, 1);
    // The registers keep their formats: a carrier of a 16-bit pair is a 16-bit pair.
    setDestination(state, move, 0, &to);
    setSourceArgument(state, move, 0, &from);
    insertInstructionAfter(state, inst->block, move, inst);
    recordCarrierMove(state, map, move);
  };
  if (hasPreserved && single && destination.registerType == REG_TEMPORARY && preserved.registerType == REG_TEMPORARY) {
    std::uint32_t carried = first + taken;
    if (taken == 1 && first + 1 < factor) {
      carryRegister(first + 1);
      carried = first + 2;
    }
    // Live channels beyond those, as a write of x, y and z that keeps w, would otherwise
    // lose their value.
    for (std::uint32_t r = carried; r < factor; ++r)
      if (registerByteMaskOfChannels(state, liveMask & part, r, format) != 0) carryRegister(r);
  }
  return taken;
}

void convertVectorSources(BackendState* state, RegisterWidthMap* map, HwInstruction* inst,
                          const std::uint32_t* readChannels) {
  std::uint32_t* p = paramWords(inst);
  const std::uint32_t count = getVectorSourceCount(state, inst);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
    const HwArgument old = inst->sources[head];
    // A block-local head (the block-local allocation loads wide operands into one) takes
    // all four registers of its internal register.
    if (old.registerType != REG_IMMEDIATE_VECTOR && old.registerType != REG_TEMPORARY &&
        old.registerType != REG_ARRAY_ELEMENT && old.registerType != REG_BLOCK_LOCAL)
      raiseVectorInternalError(state);
    // A register head may carry its source's format word (the translation and the vector-source
    // setters give it one); the format word decides the registers either way.
    if (old.registerType != REG_IMMEDIATE_VECTOR && old.dataFormat != 0 && old.dataFormat != p[VP_FORMAT + k])
      raiseVectorInternalError(state);
    std::uint32_t channels = readChannels[k];
    const bool upper = ((p[VP_UPPER_PAIR] >> k) & 1) != 0;
    if (old.registerType == REG_IMMEDIATE_VECTOR) {
      if (upper) {
        p[VP_UPPER_PAIR] &= ~(1u << k);
        transferSourceArgument(state, inst, head + 1, inst, head + 3);
        transferSourceArgument(state, inst, head + 2, inst, head + 4);
      }
    } else if (upper) {
      if (channels & 3) raiseVectorInternalError(state);
      p[VP_UPPER_PAIR] &= ~(1u << k);
      channels >>= 2;
      setSourcesToMappedRegisters(state, map, inst, &old, head + 1, 2, 2, channels);
    } else if (inst->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS && k == 0 &&
               SINGLE_CHANNEL_INDEX[channels & 15] >= 0) {
      const std::uint32_t sourceFormat = p[VP_FORMAT];
      if (sourceFormat > 1) raiseVectorInternalError(state);
      const std::uint32_t j0 = static_cast<std::uint32_t>(SINGLE_CHANNEL_INDEX[channels & 15]) >> sourceFormat;
      setSourcesToMappedRegisters(state, map, inst, &old, head + 1, j0, 4, 1);
    } else {
      setSourcesToMappedRegisters(state, map, inst, &old, head + 1, 0, 4, channels);
    }
    if (old.registerType != REG_IMMEDIATE_VECTOR) resetSourceArgument(state, inst, head);
    if (channels == 0) fillUnsetChannelArguments(state, inst, k);
  }
}

// Block-local registers are renumbered in place: their chains live per block and are
// numbered by register, which the 32-bit numbering leaves to the block's next chain build.
void renumberBlockLocal(BackendState* state, HwInstruction* inst, bool destinations) {
  if (destinations) {
    for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
      const bool local = inst->destinations[i].registerType == REG_BLOCK_LOCAL;
      if (local) inst->destinations[i].registerNumber *= 4;
      if (inst->preservedSources == nullptr || inst->preservedSources[i] == nullptr) continue;
      HwArgument* keep = inst->preservedSources[i];
      if (local && keep->registerType != REG_BLOCK_LOCAL && keep->registerType != REG_IMMEDIATE)
        raiseVectorInternalError(state);
      if (keep->registerType == REG_BLOCK_LOCAL) keep->registerNumber *= 4;
    }
    return;
  }
  for (std::uint32_t s = 0; s < inst->sourceCount; ++s)
    if (inst->sources[s].registerType == REG_BLOCK_LOCAL) inst->sources[s].registerNumber *= 4;
}

void rewriteOpcode150(BackendState* state, HwInstruction* inst) {
  if (inst->destinationCount != 1) raiseVectorInternalError(state);
  const std::uint32_t* p = paramWords(inst);
  if (inst->sources[1].registerType == REG_BLOCK_LOCAL) {
    changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_MOVE);
    return;
  }
  const std::uint32_t sourceFormat = p[VP_FORMAT];
  if (sourceFormat != inst->destinations[0].dataFormat) {
    changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_200_UNNAMED);
    return;
  }
  const std::uint32_t first = swizzleSelector(p[VP_SWIZZLE], 0);
  std::uint32_t record;
  if (sourceFormat == FORMAT_WORD) {
    record = first;
  } else if (sourceFormat == FORMAT_HALF) {
    const std::uint32_t high = swizzleSelector(p[VP_SWIZZLE], 1);
    if ((first & 1) != 0 || high != first + 1) {
      changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_200_UNNAMED);
      return;
    }
    record = first / 2;
  } else {
    if (first & 1) raiseVectorInternalError(state);
    record = first / 2;
  }
  if (record > 3) raiseVectorInternalError(state);
  const HwArgument chosen = inst->sources[1 + record];
  if (chosen.registerType == REG_HARDWARE_CONSTANT && chosen.registerNumber % 8 != 0) {
    for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, inst, r);
    setSourceArgument(state, inst, 1, &chosen);
    std::uint32_t* q = paramWords(inst);
    q[VP_SWIZZLE] = 0;
    q[VP_FORMAT] = chosen.dataFormat;
    changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_MOVE);
    return;
  }
  // The move keeps one source: the vector's records go before the opcode changes.
  setSourceCount(state, inst, 1);
  changeOpcodeAndClass(state, inst, HwOpcode::MOVE);
  setSourceArgument(state, inst, 0, &chosen);
}

// A destination as it stood before the conversion; its preserved source is cleared.
struct SavedDestination {
  HwArgument argument;
  HwArgument preserved;
  bool hasPreserved;
  std::uint32_t writeMask;
  std::uint32_t liveMask;
};

SavedDestination saveDestination(BackendState* state, HwInstruction* inst, std::uint32_t i) {
  SavedDestination saved{inst->destinations[i], HwArgument{}, inst->preservedSources[i] != nullptr,
                         inst->writeMasks[i], inst->liveMasks[i]};
  if (saved.hasPreserved) saved.preserved = *inst->preservedSources[i];
  setPreservedSource(state, inst, i, nullptr);
  return saved;
}

// Destinations from `from` up to the group width stay unused.
void padDestinations(BackendState* state, HwInstruction* inst, std::uint32_t from, std::uint32_t to) {
  setDestinationCount(state, inst, to);
  for (std::uint32_t k = from; k < to; ++k) {
    HwArgument unused;
    makeRegisterArgument(state, REG_NO_CHANNELS, 0, FORMAT_WORD, &unused);
    setDestination(state, inst, k, &unused);
    inst->writeMasks[k] = 0;
    inst->liveMasks[k] = 0;
  }
}

// The two results of a dual-issue instruction become two groups of registers: the first
// result's from destination 0, the second's from destination 4.
void convertDualIssueDestinations(BackendState* state, RegisterWidthMap* map, HwInstruction* inst) {
  constexpr std::uint32_t GROUP_WIDTH = 4;
  // The wide form's eight destinations already name one register each.
  if (inst->destinationCount != 2) raiseVectorInternalError(state);
  SavedDestination saved[2];
  for (std::uint32_t i = 2; i-- > 0;) {
    if (inst->destinations[i].registerType == REG_PREDICATE) raiseVectorInternalError(state);
    saved[i] = saveDestination(state, inst, i);
  }
  std::uint32_t at = 0;
  for (std::uint32_t i = 0; i < 2; ++i) {
    const SavedDestination& d = saved[i];
    std::uint32_t taken = 0;
    if (d.argument.registerType == REG_NO_CHANNELS) {
      padDestinations(state, inst, at, at + 1);
      taken = 1;
    } else {
      taken = convertVectorDestination(state, map, inst, at, false, d.argument, d.preserved, d.hasPreserved,
                                       d.writeMask, d.liveMask);
    }
    if (taken > GROUP_WIDTH) raiseVectorInternalError(state);
    if (i == 0) padDestinations(state, inst, at + taken, GROUP_WIDTH);
    at += i == 0 ? GROUP_WIDTH : taken;
  }
}

// Predicates and unused slots keep their places (the vector test writes its predicates
// first and its vector result, when it has one, last); the vector result is expanded where
// it stands, so it must be the last destination.
void convertVectorResult(BackendState* state, RegisterWidthMap* map, HwInstruction* inst) {
  const std::uint32_t count = inst->destinationCount;
  std::uint32_t result = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t type = inst->destinations[i].registerType;
    if (type == REG_PREDICATE || type == REG_NO_CHANNELS) continue;
    if (result != count) raiseVectorInternalError(state);
    result = i;
  }
  if (result == count) return;
  if (result != count - 1) raiseVectorInternalError(state);
  const SavedDestination saved = saveDestination(state, inst, result);
  convertVectorDestination(state, map, inst, result, count == 1, saved.argument, saved.preserved,
                           saved.hasPreserved, saved.writeMask, saved.liveMask);
}

// Sampling parameter words.
constexpr std::uint32_t SAMPLE_COORDINATE_REGISTERS = 0;
constexpr std::uint32_t SAMPLE_GRADIENT_REGISTERS = 2;
constexpr std::uint32_t SAMPLE_PROJECTED = 5;
constexpr std::uint32_t SAMPLE_COORDINATE_COUNT = 6;
constexpr std::uint32_t SAMPLE_COORDINATE_MASK = 7;
constexpr std::uint32_t SAMPLE_FIRST_GRADIENT_MASK = 8;
constexpr std::uint32_t SAMPLE_CHUNK_COUNT = 24;
constexpr std::uint32_t SAMPLE_FIRST_CHUNK = 25;
constexpr std::uint32_t SAMPLE_CHUNK_WORDS = 4;
constexpr std::uint32_t SAMPLE_MAX_CHUNKS = 4;
constexpr std::uint32_t SAMPLE_BIAS_SOURCE = 11;
constexpr std::uint32_t SAMPLE_FIRST_GRADIENT = 12;
constexpr std::uint32_t SAMPLE_GRADIENT_SOURCES = 7;
constexpr std::uint32_t SAMPLE_MAX_DESTINATIONS = 16;

bool namesRegister(const HwArgument& argument) {
  return argument.registerType == REG_TEMPORARY || argument.registerType == REG_ARRAY_ELEMENT ||
         argument.registerType == REG_BLOCK_LOCAL;
}

// Registers 0 to the last one holding a channel of the mask, in a channel-addressed format.
std::uint32_t registersCovering(BackendState* state, std::uint32_t format, std::uint32_t mask) {
  if (format != FORMAT_WORD && format != FORMAT_HALF) raiseVectorInternalError(state);
  const std::uint32_t n = registersPerFormat(state, format);
  std::uint32_t count = 0;
  for (std::uint32_t k = 0; k < n; ++k)
    if (registerByteMaskOfChannels(state, mask, k, format) != 0) count = k + 1;
  if (count == 0) raiseVectorInternalError(state);
  return count;
}

// Source `index` becomes register k of a channel-addressed operand; a packed one's second
// register is its companion.
void setSourceToRegister(BackendState* state, RegisterWidthMap* map, HwInstruction* inst, std::uint32_t index,
                         const HwArgument& old, std::uint32_t k) {
  if (old.registerType == REG_TEMPORARY && old.dataFormat == FORMAT_PACKED) {
    if (k > 1) raiseVectorInternalError(state);
    const HwArgument reg = k == 0 ? old : companionOf(state, map, old);
    setSourceArgument(state, inst, index, &reg);
    return;
  }
  setArgumentToMappedRegister(state, map, inst, false, index, &old, k);
}

// Sample results in chunks with a register format are channel-addressed: each takes all
// its registers, since the hardware writes them whole, and its chunk counts them. Other
// results already name 32-bit registers.
void convertSampleDestinations(BackendState* state, RegisterWidthMap* map, HwInstruction* inst) {
  std::uint32_t* p = paramWords(inst);
  const std::uint32_t chunks = p[SAMPLE_CHUNK_COUNT];
  const std::uint32_t count = inst->destinationCount;
  if (chunks == 0 || chunks > SAMPLE_MAX_CHUNKS || count > SAMPLE_MAX_DESTINATIONS) raiseVectorInternalError(state);
  SavedDestination saved[SAMPLE_MAX_DESTINATIONS];
  for (std::uint32_t i = count; i-- > 0;) saved[i] = saveDestination(state, inst, i);
  std::uint32_t old = 0;
  std::uint32_t at = 0;
  for (std::uint32_t c = 0; c < chunks; ++c) {
    std::uint32_t* chunk = p + SAMPLE_FIRST_CHUNK + SAMPLE_CHUNK_WORDS * c;
    const std::uint32_t registers = chunk[0];
    if (old + registers > count) raiseVectorInternalError(state);
    const std::uint32_t start = at;
    for (std::uint32_t i = old; i < old + registers; ++i) {
      const SavedDestination& d = saved[i];
      if (chunk[3] != 0 && d.argument.registerType != REG_NO_CHANNELS) {
        const std::uint32_t format = d.argument.dataFormat;
        if (format != FORMAT_WORD && format != FORMAT_HALF) raiseVectorInternalError(state);
        const std::uint32_t factor = d.argument.registerType == REG_BLOCK_LOCAL ? 4 : registersPerFormat(state, format);
        at += expandDestinationRegisters(state, map, inst, at, 15, d.liveMask, 0, factor, factor, &d.argument,
                                         &d.preserved, d.hasPreserved);
        continue;
      }
      setDestinationCount(state, inst, at + 1);
      HwArgument kept = d.argument;
      if (kept.registerType == REG_BLOCK_LOCAL) kept.registerNumber *= 4;
      setDestination(state, inst, at, &kept);
      inst->writeMasks[at] = d.writeMask;
      inst->liveMasks[at] = d.liveMask;
      if (d.hasPreserved) {
        HwArgument keep = d.preserved;
        if (keep.registerType == REG_BLOCK_LOCAL) keep.registerNumber *= 4;
        setPreservedSource(state, inst, at, &keep);
      }
      ++at;
    }
    chunk[0] = at - start;
    old += registers;
  }
  if (old != count) raiseVectorInternalError(state);
}

// The coordinates, the bias or replacement value and the gradients of a sample become runs
// of consecutive 32-bit registers, each run's length in its count word. A gradient register
// followed by another keeps all its registers, so that the run keeps the hardware's layout.
void convertSampleSources(BackendState* state, RegisterWidthMap* map, HwInstruction* inst) {
  std::uint32_t* p = paramWords(inst);
  const bool gradients = inst->opcode == HwOpcode::TEXTURE_SAMPLE_GRADIENT;
  const bool bias = inst->opcode == HwOpcode::TEXTURE_SAMPLE_BIAS || inst->opcode == HwOpcode::TEXTURE_SAMPLE_REPLACE;
  const std::uint32_t needed = gradients ? SAMPLE_FIRST_GRADIENT + SAMPLE_GRADIENT_SOURCES : SAMPLE_BIAS_SOURCE + 1;
  if (inst->sourceCount < needed) raiseVectorInternalError(state);

  const HwArgument coordinate = inst->sources[0];
  const bool vectorCoordinate = namesRegister(coordinate) && coordinate.dataFormat != FORMAT_PACKED;
  const HwArgument biasValue = inst->sources[SAMPLE_BIAS_SOURCE];
  const bool vectorBias = bias && namesRegister(biasValue);
  std::uint32_t gradientCount = 0;
  HwArgument gradient[SAMPLE_GRADIENT_SOURCES];
  std::uint32_t gradientMask[SAMPLE_GRADIENT_SOURCES] = {};
  if (gradients) {
    gradientCount = p[SAMPLE_GRADIENT_REGISTERS];
    if (gradientCount > SAMPLE_GRADIENT_SOURCES) raiseVectorInternalError(state);
    for (std::uint32_t i = 0; i < gradientCount; ++i) {
      gradient[i] = inst->sources[SAMPLE_FIRST_GRADIENT + i];
      gradientMask[i] = p[SAMPLE_FIRST_GRADIENT_MASK + i] & 15;
      if (!namesRegister(gradient[i])) raiseVectorInternalError(state);
    }
  }
  // What stays is renumbered like the sources of plain instructions.
  renumberBlockLocal(state, inst, false);

  if (vectorCoordinate) {
    if (p[SAMPLE_COORDINATE_REGISTERS] != 1) raiseVectorInternalError(state);
    const std::uint32_t channels = p[SAMPLE_COORDINATE_COUNT] + (p[SAMPLE_PROJECTED] != 0 ? 1 : 0);
    if (channels == 0 || channels > 4) raiseVectorInternalError(state);
    const std::uint32_t n = registersCovering(state, coordinate.dataFormat, (1u << channels) - 1);
    for (std::uint32_t k = 0; k < n; ++k) setSourceToRegister(state, map, inst, k, coordinate, k);
    p[SAMPLE_COORDINATE_REGISTERS] = n;
    // The mask word names what the last coordinate register holds; from here on that is a
    // byte mask. Left as channels, two 16-bit coordinates in one register would read as the
    // lower half alone and the upper one would count as dead.
    p[SAMPLE_COORDINATE_MASK] = registerByteMaskOfChannels(state, p[SAMPLE_COORDINATE_MASK], n - 1, coordinate.dataFormat);
  }
  if (vectorBias) setSourceToRegister(state, map, inst, SAMPLE_BIAS_SOURCE, biasValue, 0);
  if (gradients) {
    std::uint32_t at = 0;
    for (std::uint32_t i = 0; i < gradientCount; ++i) {
      const HwArgument& g = gradient[i];
      const std::uint32_t format = g.dataFormat;
      const std::uint32_t covered = registersCovering(state, format, gradientMask[i]);
      const std::uint32_t n = i + 1 == gradientCount ? covered : registersPerFormat(state, format);
      if (at + n > SAMPLE_GRADIENT_SOURCES) raiseVectorInternalError(state);
      for (std::uint32_t k = 0; k < n; ++k) {
        setSourceToRegister(state, map, inst, SAMPLE_FIRST_GRADIENT + at + k, g, k);
        p[SAMPLE_FIRST_GRADIENT_MASK + at + k] = registerByteMaskOfChannels(state, gradientMask[i], k, format);
      }
      at += n;
    }
    for (std::uint32_t k = at; k < SAMPLE_GRADIENT_SOURCES; ++k) resetSourceArgument(state, inst, SAMPLE_FIRST_GRADIENT + k);
    p[SAMPLE_GRADIENT_REGISTERS] = at;
  }
}

void convertInstruction(BackendState* state, RegisterWidthMap* map, HwInstruction* inst);

// A pack of two channels becomes the vector conversion that replicates each source's
// selected channel into the written channels dealt to it. Each new instruction is made in
// the channel-addressed form and converted like any other, so its registers follow the
// conversion's own rows for 191 and 193.
void rewritePackToConversions(BackendState* state, RegisterWidthMap* map, HwInstruction* inst) {
  if (inst->destinationCount != 1 || inst->sourceCount < 2) raiseVectorInternalError(state);
  const bool fromHalves = inst->opcode == HwOpcode::OPCODE_91_UNNAMED;
  std::uint32_t selector[2];
  for (std::uint32_t lane = 0; lane < 2; ++lane) {
    const std::uint32_t word = getPairedOperandWord(state, inst, lane);
    if (fromHalves ? (word != 0 && word != 2) : word > 3) raiseVectorInternalError(state);
    selector[lane] = (fromHalves ? (word == 0 ? 0x000 : 0x249) : REPLICATED_SWIZZLES[word]) & 7;
  }
  const std::uint32_t write = inst->writeMasks[0] & 15;
  const std::uint32_t live = inst->liveMasks[0];
  std::uint32_t part[2] = {0, 0};
  std::uint32_t lane = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if ((write >> c) & 1) {
      part[lane] |= 1u << c;
      lane ^= 1;
    }
  }
  // Channels outside every part select lane 0's channel.
  std::uint32_t channelSelector[4];
  for (std::uint32_t c = 0; c < 4; ++c) channelSelector[c] = selector[(part[1] >> c) & 1];
  const bool merged = isSameArgument(&inst->sources[0], &inst->sources[1]);
  if (merged) {
    part[0] |= part[1];
    part[1] = 0;
  }
  std::uint32_t writes[2] = {write & part[0], write & part[1]};
  for (std::uint32_t k = 0; k < 2; ++k) {
    if (__builtin_popcount(part[k]) != 3) continue;
    if (part[1 - k] != 0 || (live & ~part[k] & 15) != 0) raiseVectorInternalError(state);
    const std::uint32_t missing = static_cast<std::uint32_t>(__builtin_ctz(~part[k] & 15));
    channelSelector[missing] = channelSelector[static_cast<std::uint32_t>(__builtin_ctz(part[k]))];
    writes[k] = 15;
  }

  const std::uint32_t opcode = fromHalves ? HwOpcode::OPCODE_191_UNNAMED : HwOpcode::SELECTOR_MOVE;
  const std::uint32_t first = part[0] != 0 ? 0 : 1;
  const std::uint32_t last = part[1] != 0 ? 1 : 0;
  if (write == 0 || first > last) raiseVectorInternalError(state);
  // The first of two parts writes a pair of new packed temporaries that the second keeps.
  // Both are converted over I's destination, and the pair takes its place afterwards: new
  // temporaries have no companions in the map.
  if (first != last && inst->destinations[0].registerType != REG_TEMPORARY) raiseVectorInternalError(state);
  HwArgument carried[2];
  for (std::uint32_t k = first; k <= last; ++k) {
    HwInstruction* piece = createInstruction(state);
    setOpcodeWithDestinations(state, piece, opcode, 1);
    std::uint32_t* p = paramWords(piece);
    Swizzle swizzle = 0;
    for (std::uint32_t c = 0; c < 4; ++c) swizzle |= (merged ? channelSelector[c] : selector[k]) << (3 * c);
    p[VP_SWIZZLE] = swizzle;
    HwArgument source = inst->sources[k];
    p[VP_FORMAT] = source.dataFormat;
    if (fromHalves) {
      for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, piece, r);
      if (source.registerType != REG_IMMEDIATE_VECTOR) source.dataFormat = 0;
    }
    setSourceArgument(state, piece, 0, &source);
    piece->writeMasks[0] = writes[k];
    piece->liveMasks[0] = live & ~part[1 - k] & 15;
    if (k == first && inst->preservedSources[0] != nullptr) setPreservedSource(state, piece, 0, inst->preservedSources[0]);
    if (k != first) setPreservedSource(state, piece, 0, &inst->destinations[0]);
    setDestination(state, piece, 0, &inst->destinations[0]);
    if (k == last) copyPredicate(state, piece, inst);
    insertInstructionBefore(state, inst->block, piece, inst);
    convertInstruction(state, map, piece);
    if (piece->destinationCount != 2) raiseVectorInternalError(state);
    for (std::uint32_t d = 0; d < 2; ++d) {
      if (k != last) {
        makeRegisterArgument(state, REG_TEMPORARY, newTemporary(state), FORMAT_PACKED, &carried[d]);
        setDestination(state, piece, d, &carried[d]);
      } else if (k != first && piece->preservedSources[d] != nullptr) {
        setPreservedSource(state, piece, d, &carried[d]);
      }
    }
  }
  removeInstruction(state, inst->block, inst);
  freeInstruction(state, inst);
}

// An output write names its array by id in parameter word 0, as the array list keeps it.
const ImplicitRegisterGroup* outputWriteArray(BackendState* state, const HwInstruction* inst) {
  const std::uint32_t id = paramWords(inst)[0];
  for (const ImplicitRegisterGroup* array = state->implicitGroupsHead; array; array = array->next)
    if (array->id == id) return array;
  raiseVectorInternalError(state);
}

void convertInstruction(BackendState* state, RegisterWidthMap* map, HwInstruction* inst) {
  if (convertJoin(state, map, inst)) return;
  // Calls are expanded with their callee's interface; an output write of a vector-access
  // array keeps its registers, which the interface conversion renumbers.
  if (inst->opcode == HwOpcode::CALL) return;
  if (inst->opcode == HwOpcode::GROUPED_OUTPUT && outputWriteArray(state, inst)->interfaceFlag != 0) return;
  const HwOpcodeDescriptor& before = getOpcodeDescriptor(state, inst->opcode);
  const bool vectorSources = (before.flags0 & DESC0_VECTOR_SOURCES) != 0;
  std::uint32_t readChannels[MAX_SOURCES] = {};
  if (vectorSources) {
    const std::uint32_t count = getVectorSourceCount(state, inst);
    if (count > MAX_SOURCES) raiseVectorInternalError(state);
    for (std::uint32_t k = 0; k < count; ++k) {
      if (inst->sources[VECTOR_SOURCE_ARGUMENTS * k].registerType == REG_IMMEDIATE_VECTOR)
        clearUnreadTrailingChannels(state, inst, k);
      getSourceReadChannels(state, inst, k, nullptr, &readChannels[k]);
    }
  }
  if (inst->sourceCount > MAX_SOURCES) raiseVectorInternalError(state);
  std::uint32_t readMasks[MAX_SOURCES] = {};
  for (std::uint32_t s = 0; s < inst->sourceCount; ++s) readMasks[s] = getSourceReadMask(state, inst, s);

  if (before.flags0 & DESC0_PER_DESTINATION_RECORDS) {
    convertSampleDestinations(state, map, inst);
    convertSampleSources(state, map, inst);
    return;
  }

  if (inst->opcode == HwOpcode::PACKED_CHANNEL_MOVE || inst->opcode == HwOpcode::OPCODE_91_UNNAMED) {
    rewritePackToConversions(state, map, inst);
    return;
  }

  const std::uint32_t oldSourceCount = inst->sourceCount;
  std::uint32_t respread = rewriteOpcode(state, map, inst, readMasks);
  if (respread > oldSourceCount) respread = oldSourceCount;
  if (respread != 0 || (inst->destinationCount != 0 && inst->destinations[0].dataFormat == FORMAT_PACKED)) {
    if (inst->destinationCount != 1) raiseVectorInternalError(state);
    splitPackedDestination(state, map, inst);
    splitPackedPreservedSource(state, map, inst);
    if (2 * respread > inst->sourceCount) raiseVectorInternalError(state);
    for (std::uint32_t s = respread; s-- > 0;)
      placePackedSourceCompanion(state, map, inst, s, 2 * s, 2 * s + 1, readMasks[s]);
  }

  const HwOpcodeDescriptor& d = getOpcodeDescriptor(state, inst->opcode);
  // A split packed destination already names its two 32-bit registers.
  const bool splitPacked = inst->destinationCount == 2 && inst->destinations[0].dataFormat == FORMAT_PACKED;
  if ((d.flags0 & DESC0_VECTOR_DESTINATIONS) && !splitPacked &&
      inst->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) {
    convertDualIssueDestinations(state, map, inst);
  } else if ((d.flags0 & DESC0_VECTOR_DESTINATIONS) && !splitPacked) {
    convertVectorResult(state, map, inst);
  } else if (!(d.flags0 & DESC0_VECTOR_DESTINATIONS)) {
    renumberBlockLocal(state, inst, true);
  }
  if (d.flags0 & DESC0_VECTOR_SOURCES) convertVectorSources(state, map, inst, readChannels);
  else renumberBlockLocal(state, inst, false);

  if (inst->opcode == HwOpcode::VECTOR_PICK)
    rewriteOpcode150(state, inst);
  else if (inst->opcode == HwOpcode::VECTOR_GRADIENT_X || inst->opcode == HwOpcode::VECTOR_GRADIENT_Y)
    duplicateSingleSource(state, inst);
}

// The pair plan of a 32-bit result: every register source of the 32-bit format is read
// from one of its pairs, the upper one through its upper-pair flag. A dot product or
// replicated scalar operation reads its sources whole whichever pair it writes (a dot
// product of the upper pair still reads all four registers), so its sources are no part
// of the pair plan. A vector of channel records is read through its swizzle as it is,
// unless `pairedRecords`: then it too is read from one pair, the upper one by taking its
// z and w records in place of x and y (the conversion to 32-bit registers moves them), so
// that the upper half reads it through the lower swizzle where the lists lack the
// shifted one.
RegisterPairUsage wideResultPairUsage(BackendState* state, const HwInstruction* inst, bool pairedRecords) {
  RegisterPairUsage usage{};
  usage.count = 1;
  usage.entries[0].exempt = 1;
  const std::uint32_t sources = getVectorSourceCount(state, inst);
  const bool wholeSources = halvesKeepSources(inst->opcode);
  for (std::uint32_t k = 0; k < 4; ++k) {
    bool register32 = false;
    if (k < sources && !wholeSources) {
      const std::uint32_t type = inst->sources[VECTOR_SOURCE_ARGUMENTS * k].registerType;
      const bool pairedType = type == REG_IMMEDIATE_VECTOR ? pairedRecords : type != REG_BLOCK_LOCAL;
      register32 = pairedType && paramWords(inst)[VP_FORMAT + k] == FORMAT_WORD;
    }
    usage.entries[5 + k].exempt = register32 ? 0 : 1;
  }
  return usage;
}

// Halves the instruction into its two pieces (not placed). Vectors of channel records are
// read through their swizzles where the lists allow, else from one pair. The instruction
// keeps its opcode where either way serves: the narrow multiply-add reads its last two
// sources from internal registers, and the block-local allocation, which has run, gave a
// vector of records none.
bool splitWideWordResult(BackendState* state, HwInstruction* inst, HwInstruction** first, HwInstruction** second) {
  const RegisterPairUsage usage = wideResultPairUsage(state, inst, false);
  const RegisterPairUsage paired = wideResultPairUsage(state, inst, true);
  bool records = false;
  for (std::uint32_t k = 0; k < 4; ++k) records = records || paired.entries[5 + k].exempt != usage.entries[5 + k].exempt;
  if (!records) return splitIntoChannelPairs(state, inst, &usage, false, first, second);
  for (const bool sameOpcode : {true, false})
    for (const RegisterPairUsage* plan : {&usage, &paired})
      if (splitIntoChannelPairs(state, inst, plan, false, first, second, sameOpcode)) return true;
  return false;
}

// Whether one half of a multiply-add, writing positions `half` (bits 0 and 1) of the pair
// at channel c, can read source k as it is: through its swizzle moved down by c where the
// source is no 32-bit register, or from one of its pairs with the swizzle moved onto it.
// The plain multiply-add reads every source from registers, so its lists decide.
bool multiplyAddHalfReadsSource(BackendState* state, const HwInstruction* inst, std::uint32_t k, std::uint32_t c,
                                ChannelMask half) {
  constexpr std::uint32_t OPCODE = HwOpcode::VECTOR_MULTIPLY_ADD;
  const std::uint32_t* p = paramWords(inst);
  const std::uint32_t type = inst->sources[VECTOR_SOURCE_ARGUMENTS * k].registerType;
  const bool word = p[VP_FORMAT + k] == FORMAT_WORD && type != REG_BLOCK_LOCAL;
  const Swizzle shifted = p[VP_SWIZZLE + k] >> (3 * c);
  if ((!word || type == REG_IMMEDIATE_VECTOR) && findSupportedSwizzle(state, inst, OPCODE, k, shifted, half, nullptr))
    return true;
  if (!word) return false;
  const ChannelMask channels = getSwizzleSourceChannels(shifted, half);
  if ((channels & 3) != 0 && (channels & 12) != 0) return false;
  Swizzle onPair = shifted;
  if (channels & 12) {
    onPair = 0;
    for (std::uint32_t d = 0; d < 4; ++d) {
      const SwizzleSelector selector = swizzleSelector(shifted, d);
      onPair |= (selector == 2 || selector == 3 ? selector - 2 : selector) << (3 * d);
    }
  }
  return findSupportedSwizzle(state, inst, OPCODE, k, onPair, half, nullptr);
}

// Sources of a listed swizzle that no half can read as they are (neither through their moved
// swizzles nor from one pair), so each is first computed whole into a temporary, which each
// half then reads plainly: a swizzle that selects a
// constant (those lists hold a constant only in a four-channel entry, xyz1). A select,
// which no format writes in four 32-bit channels at once, must be halved, so more of its
// sources go the same way: a vector of immediates (the upper half would read its z and w
// through a swizzle moved down to x and y, which the lists lack, while a register is read
// from its upper pair instead), a value read through a swizzle that leaves a channel out
// of place (the two values of a select take one swizzle between them), and a value or
// the condition in a block-local register (its upper half is read through a moved swizzle
// only, which the other value, read from its upper pair, does not share, and which the
// condition's list lacks). A multiply-add,
// which no format writes in four 32-bit channels either, does the same for a source that a
// half can read neither through its moved swizzle nor from one pair (xyyz, whose upper
// half reads y and z, or yzxw, whose upper half the lists lack).
std::uint32_t unsplittableListedSources(BackendState* state, const HwInstruction* inst) {
  std::uint32_t found = 0;
  const std::uint32_t sources = getVectorSourceCount(state, inst);
  const bool select = inst->opcode == HwOpcode::VECTOR_SELECT || inst->opcode == HwOpcode::OPCODE_174_UNNAMED;
  const bool multiplyAdd =
      inst->opcode == HwOpcode::VECTOR_MULTIPLY_ADD || inst->opcode == HwOpcode::VECTOR_MULTIPLY_ADD_NARROW;
  for (std::uint32_t k = 0; k < sources && k < 4; ++k) {
    // A source that the opcode's swizzle rules do not name has no list to miss.
    if (findSourceSwizzleList(state, inst, inst->opcode, k) == nullptr) continue;
    const std::uint32_t type = inst->sources[VECTOR_SOURCE_ARGUMENTS * k].registerType;
    if (select && (type == REG_IMMEDIATE_VECTOR || type == REG_BLOCK_LOCAL)) {
      found |= 1u << k;
      continue;
    }
    std::uint32_t positions = 0;
    getSourceReadChannels(state, inst, k, &positions, nullptr);
    const Swizzle s = paramWords(inst)[VP_SWIZZLE + k];
    for (std::uint32_t c = 0; c < 4; ++c) {
      if (((positions >> c) & 1) == 0) continue;
      if (isConstantSelector(swizzleSelector(s, c)) || (select && k >= 1 && swizzleSelector(s, c) != c))
        found |= 1u << k;
    }
    for (std::uint32_t c = 0; multiplyAdd && c < 4; c += 2) {
      const ChannelMask half = ((positions & inst->writeMasks[0]) >> c) & 3;
      if (half != 0 && !multiplyAddHalfReadsSource(state, inst, k, c, half)) found |= 1u << k;
    }
  }
  return found;
}

// Sources that a half reads from both register pairs in a position that reaches one pair
// only (yzww: the lower half reads y and z). When no plan carries the halves (the sources
// cannot change places, a negated first source for one), each is first computed whole into
// a temporary, which each half then reads from its own pair.
std::uint32_t pairStraddlingSources(BackendState* state, const HwInstruction* inst) {
  if (halvesKeepSources(inst->opcode)) return 0;
  std::uint32_t found = 0;
  const std::uint32_t sources = getVectorSourceCount(state, inst);
  const std::uint32_t* p = paramWords(inst);
  for (std::uint32_t k = 0; k < sources && k < 4; ++k) {
    const std::uint32_t type = inst->sources[VECTOR_SOURCE_ARGUMENTS * k].registerType;
    if (type == REG_IMMEDIATE_VECTOR || type == REG_BLOCK_LOCAL || p[VP_FORMAT + k] != FORMAT_WORD ||
        ((getVectorOpcodeSourceMask(inst->opcode) >> k) & 1) != 0 || ((p[VP_UPPER_PAIR] >> k) & 1) != 0)
      continue;
    std::uint32_t positions = 0;
    getSourceReadChannels(state, inst, k, &positions, nullptr);
    for (std::uint32_t c = 0; c < 4; c += 2) {
      const ChannelMask half = ((positions & inst->writeMasks[0]) >> c) & 3;
      const ChannelMask channels = getSwizzleSourceChannels(p[VP_SWIZZLE + k] >> (3 * c), half);
      if ((channels & 3) != 0 && (channels & 12) != 0) found |= 1u << k;
    }
  }
  return found;
}

// A result of the secondary update program that the main program reads lives in secondary
// registers under a value binding. Halving it leaves the lower pair in the new temporary of
// the lower piece, which the upper piece only passes through, and the main program then
// reads those channels from that temporary: it takes a binding of its own for them, and
// the old binding keeps the upper pair.
void keepHalvedUpdateResultBound(BackendState* state, const HwInstruction* lower, const HwInstruction* upper) {
  const HwFunction* update = state->secondaryUpdateFunction;
  if (update == nullptr || lower == nullptr || upper == nullptr || update->exitBlock == nullptr) return;
  if (upper->block == nullptr || upper->block->function == nullptr || upper->block->function->owner != update) return;
  const HwArgument& kept = upper->destinations[0];
  const HwArgument& fresh = lower->destinations[0];
  if (kept.registerType != REG_TEMPORARY || fresh.registerType != REG_TEMPORARY ||
      kept.registerNumber == fresh.registerNumber)
    return;
  RegisterSet* set = update->exitBlock->registers;
  if (set == nullptr) return;
  const ChannelMask live = getRegisterChannels(state, set, REG_TEMPORARY, kept.registerNumber, 0) & 15;
  const ChannelMask passed = live & ~upper->writeMasks[0] & 15;
  if (passed == 0) return;
  const RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, kept.registerNumber);
  const AllocatorServices* services = getAllocatorServices(state, false);
  if (info == nullptr || info->binding == nullptr || services == nullptr || services->remove == nullptr ||
      services->createValueBinding == nullptr)
    return;
  const auto format = static_cast<std::int32_t>(kept.dataFormat);
  services->remove(state, info->binding);
  const ChannelMask written = live & ~passed;
  setRegisterChannels(state, set, REG_TEMPORARY, kept.registerNumber, 0, written);
  setRegisterChannels(state, set, REG_TEMPORARY, fresh.registerNumber, 0, passed);
  if (services->setUpdateProgramLiveOut != nullptr) {
    services->setUpdateProgramLiveOut(state, REG_TEMPORARY, kept.registerNumber, written);
    services->setUpdateProgramLiveOut(state, REG_TEMPORARY, fresh.registerNumber, passed);
  }
  if (written != 0)
    services->createValueBinding(state, format, 1, static_cast<std::uint32_t>(__builtin_popcount(written)),
                                 kept.registerNumber, written);
  services->createValueBinding(state, format, 1, static_cast<std::uint32_t>(__builtin_popcount(passed)),
                               fresh.registerNumber, passed);
}

bool halveWideWordResult(BackendState* state, HwInstruction* inst);

// An instruction that writes the lower pair alone reads each 32-bit source that the opcode
// reads from one pair through its lower register group: a source whose swizzle reaches x
// and the upper pair (zxy, left by the split of a wider result whose source was then to be
// block-local) is first computed whole into a temporary, read through xyzw.
void readLowerPairSourcesFromOnePair(BackendState* state, HwInstruction* inst) {
  const std::uint32_t straddling = pairStraddlingSources(state, inst);
  for (std::uint32_t k = 0; k < 4; ++k) {
    if (((straddling >> k) & 1) == 0) continue;
    std::uint32_t positions = 0;
    getSourceReadChannels(state, inst, k, &positions, nullptr);
    const ChannelMask channels =
        getSwizzleSourceChannels(paramWords(inst)[VP_SWIZZLE + k], positions & inst->writeMasks[0] & 3);
    if ((channels & 1) == 0) continue;
    HwInstruction* move = materialiseSourceInPlace(state, inst, k);
    halveWideWordResult(state, move);
  }
}

// A 32-bit vector result takes one register pair per instruction: the hardware writes
// registers 0 and 1 of the destination group, and the destination offset (word 17) moves
// that pair up to channels z and w. An instruction that still writes z or w of such a
// result at offset 0 (the output registers of a vertex program are written whole, and a
// value assembled channel by channel gets its w last) is halved into a lower and an upper
// piece before any destination is spread over registers, so that each piece names
// one pair. False when the instruction is not such a one or no plan carries its halves.
bool halveWideWordResult(BackendState* state, HwInstruction* inst) {
  if (inst->destinationCount != 1 || !isVectorOpcode(state, inst)) return false;
  const HwArgument& destination = inst->destinations[0];
  if (destination.dataFormat != FORMAT_WORD || destination.registerType == REG_BLOCK_LOCAL ||
      destination.registerType == REG_PREDICATE || destination.registerType == REG_NO_CHANNELS)
    return false;
  if (paramWords(inst)[VP_CHANNEL_OFFSET] != 0) return false;
  if ((inst->writeMasks[0] & 0xC) == 0) {
    readLowerPairSourcesFromOnePair(state, inst);
    return false;
  }
  HwInstruction* pieces[2] = {nullptr, nullptr};
  if (!splitWideWordResult(state, inst, &pieces[0], &pieces[1])) {
    const std::uint32_t unsplittable = unsplittableListedSources(state, inst) | pairStraddlingSources(state, inst);
    if (unsplittable == 0) return false;
    for (std::uint32_t k = 0; k < 4; ++k) {
      if (!((unsplittable >> k) & 1)) continue;
      // The move reads the source through a swizzle of any kind and is halved itself.
      HwInstruction* move = materialiseSourceInPlace(state, inst, k);
      halveWideWordResult(state, move);
    }
    if (!splitWideWordResult(state, inst, &pieces[0], &pieces[1])) return false;
  }
  HwBlock* block = inst->block;
  for (HwInstruction* piece : pieces)
    if (piece != nullptr) insertInstructionBefore(state, block, piece, inst);
  removeInstruction(state, block, inst);
  freeInstruction(state, inst);
  keepHalvedUpdateResultBound(state, pieces[0], pieces[1]);
  return true;
}

}  // namespace

void mapArgument(BackendState* state, RegisterWidthMap* map, HwArgument* out, const HwArgument* old,
                 std::uint32_t k, std::uint32_t n) {
  *out = *old;
  switch (old->registerType) {
    case REG_ARRAY_ELEMENT: out->elementOffset += k; break;
    case REG_TEMPORARY:
      out->registerNumber = getMappedTemporaryRange(state, &map->temporaries, old->registerNumber, n) + k;
      out->registerInfo = getRegisterInfo(state, REG_TEMPORARY, out->registerNumber);
      break;
    default: out->registerNumber = old->registerNumber * n + k; break;
  }
}

void setArgumentToMappedRegister(BackendState* state, RegisterWidthMap* map, HwInstruction* inst, bool isDestination,
                                 std::uint32_t index, const HwArgument* old, std::uint32_t j) {
  HwArgument mapped = *old;
  switch (old->registerType) {
    case REG_ARRAY_ELEMENT: mapped.elementOffset += j; break;
    case REG_BLOCK_LOCAL:
      if (old->dataFormat != FORMAT_WORD) raiseVectorInternalError(state);
      mapped.registerNumber = 4 * old->registerNumber + j;
      break;
    case REG_TEMPORARY:
      mapped.registerNumber = getMappedTemporaryRange(state, &map->temporaries, old->registerNumber,
                                                      registersPerFormat(state, old->dataFormat)) + j;
      mapped.registerInfo = getRegisterInfo(state, REG_TEMPORARY, mapped.registerNumber);
      break;
    default: raiseVectorInternalError(state);
  }
  if (isDestination) setDestination(state, inst, index, &mapped);
  else setSourceArgument(state, inst, index, &mapped);
}

void setSourcesToMappedRegisters(BackendState* state, RegisterWidthMap* map, HwInstruction* inst,
                                 const HwArgument* old, std::uint32_t first, std::uint32_t j0, std::uint32_t count,
                                 std::uint32_t mask) {
  if (old->registerType == REG_IMMEDIATE_VECTOR) return;
  std::uint32_t format = FORMAT_WORD;
  if (isVectorOpcode(state, inst) && first >= 1) format = paramWords(inst)[VP_FORMAT + (first - 1) / VECTOR_SOURCE_ARGUMENTS];
  std::uint32_t registers = mask;
  if (old->registerType == REG_BLOCK_LOCAL) registers = 15;
  else if (format == FORMAT_HALF) registers = ((mask & 3) ? 1 : 0) | ((mask & 12) ? 2 : 0);
  else if (format != FORMAT_WORD) raiseVectorInternalError(state);
  const std::uint32_t n = format == FORMAT_HALF ? 2 : 4;
  for (std::uint32_t k = 0; k < count; ++k) {
    if ((registers >> k) != 0) {
      HwArgument mapped;
      mapArgument(state, map, &mapped, old, j0 + k, n);
      setSourceArgument(state, inst, first + k, &mapped);
    } else {
      resetSourceArgument(state, inst, first + k);
    }
  }
}

void splitPackedDestination(BackendState* state, RegisterWidthMap* map, HwInstruction* inst) {
  if (inst->destinationCount == 0 || inst->destinations[0].dataFormat != FORMAT_PACKED) return;
  const HwArgument destination = inst->destinations[0];
  const std::uint32_t write = inst->writeMasks[0];
  const std::uint32_t live = inst->liveMasks[0];
  setDestinationCount(state, inst, 2);
  inst->writeMasks[1] = ((write >> 3) & 1) | 14;
  inst->liveMasks[1] = (live >> 3) & 1;
  if (destination.registerType == REG_NO_CHANNELS) {
    HwArgument unused = destination;
    setDestination(state, inst, 1, &unused);
  } else {
    if (destination.registerType != REG_TEMPORARY) raiseVectorInternalError(state);
    const HwArgument companion = companionOf(state, map, destination);
    setDestination(state, inst, 1, &companion);
  }
}

void splitPackedPreservedSource(BackendState* state, RegisterWidthMap* map, HwInstruction* inst) {
  if (inst->destinationCount == 0) raiseVectorInternalError(state);
  if (inst->destinationCount != 2 || inst->preservedSources[0] == nullptr) return;
  if (inst->preservedSources[1] != nullptr) raiseVectorInternalError(state);
  const HwArgument kept = *inst->preservedSources[0];
  if (kept.registerType == REG_IMMEDIATE) {
    setPreservedSource(state, inst, 1, &kept);
  } else if (kept.registerType == REG_TEMPORARY && kept.dataFormat == FORMAT_PACKED) {
    const HwArgument companion = companionOf(state, map, kept);
    setPreservedSource(state, inst, 1, &companion);
  } else {
    raiseVectorInternalError(state);
  }
}

void placePackedSourceCompanion(BackendState* state, RegisterWidthMap* map, HwInstruction* inst, std::uint32_t s,
                                std::uint32_t to, std::uint32_t second, std::uint32_t readMask) {
  const HwArgument source = inst->sources[s];
  if (source.dataFormat == FORMAT_PACKED && (readMask & 8) != 0) {
    const HwArgument companion = companionOf(state, map, source);
    if (to != s) transferSourceArgument(state, inst, to, inst, s);
    setSourceArgument(state, inst, second, &companion);
    return;
  }
  if (to != s) transferSourceArgument(state, inst, to, inst, s);
  resetSourceArgument(state, inst, second);
}

void halveWideWordResultsInBlock(BackendState* state, HwBlock* block, void*) {
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    HwInstruction* next = inst->blockNext;
    halveWideWordResult(state, inst);
    inst = next;
  }
}

void convertInstructionsInBlock(BackendState* state, HwBlock* block, void* context) {
  auto* map = static_cast<RegisterWidthMap*>(context);
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    HwInstruction* next = inst->blockNext;
    convertInstruction(state, map, inst);
    inst = next;
  }
}

}  // namespace vorna
