// Legalisation of vector source swizzles and constants.
#include "vector/legalise/SwizzleLegalisation.h"

#include <algorithm>

#include "machine/BackendState.h"
#include "machine/BlockLocalRegisters.h"
#include "machine/ChannelUsage.h"
#include "machine/ControlFlowSimplification.h"
#include "machine/CoreDescription.h"
#include "machine/Dominators.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/vector/ChannelSplits.h"
#include "machine/vector/RewritePlans.h"
#include "machine/vector/SwizzleSupport.h"
#include "machine/vector/VectorSources.h"
#include "vector/legalise/SourceMaterialisation.h"
#include "vector/legalise/SourceModifierLegalisation.h"
#include "vector/passes/ChainedMoves.h"

namespace vorna {

namespace {

constexpr std::uint32_t FORM_REPLICATED = 1;
constexpr Swizzle SWIZZLE_XXXX = replicateSwizzle(0);
constexpr std::uint32_t TAKES_VECTOR_SOURCES = 1u << 22;
constexpr std::uint32_t WRITES_VECTOR_DESTINATIONS = 1u << 23;
constexpr SwizzleSelector SELECT_ZERO = 4;

bool isImmediateVector(const HwInstruction* inst, std::uint32_t k) {
  return inst->sources[VECTOR_SOURCE_ARGUMENTS * k].registerType == REG_IMMEDIATE_VECTOR;
}

bool isReplicatedSwizzle(Swizzle s) {
  const SwizzleSelector x = swizzleSelector(s, 0);
  return x < 4 && s == replicateSwizzle(x);
}

// The value of source channel `channel` (before the swizzle) of an immediate vector.
bool readRecordChannel(BackendState* state, const HwInstruction* inst, std::uint32_t k, std::uint32_t channel,
                       std::uint32_t* out) {
  const std::uint32_t format = getSourceFormat(state, inst, k);
  const std::uint32_t record = format == FORMAT_HALF ? channel / 2 : channel;
  const HwArgument& a = inst->sources[VECTOR_SOURCE_ARGUMENTS * k + 1 + record];
  std::uint32_t value;
  if (a.registerType == REG_IMMEDIATE) value = a.registerNumber;
  else if (a.registerType == REG_HARDWARE_CONSTANT) value = getHardwareConstantValue(state, a.registerNumber);
  else return false;
  *out = format == FORMAT_HALF ? ((channel & 1) ? value >> 16 : value & 0xFFFF) : value;
  return true;
}

bool isRepeatedConstant(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  if (!isImmediateVector(inst, k) || !isConstantVectorSource(state, inst, k)) return false;
  std::uint32_t first = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    std::uint32_t value = 0;
    if (!getConstantChannelValue(state, inst, k, c, &value)) return false;
    if (c == 0) first = value;
    else if (value != first) return false;
  }
  return true;
}

ChannelMask usedPositions(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  std::uint32_t lanes = 0;
  getSourceReadChannels(state, inst, k, &lanes, nullptr);
  return lanes & 15;
}

std::uint32_t recordsOf(BackendState* state, std::uint32_t format) {
  switch (format) {
    case FORMAT_WORD: return 4;
    case FORMAT_HALF: return 2;
    default: raiseVectorInternalError(state);
  }
}

// The number a swizzle selector of a source placed in row r names.
std::uint32_t constantNumber(std::uint32_t format, std::uint32_t row, SwizzleSelector slot) {
  return 2 * row + (format == FORMAT_HALF ? slot / 2 : slot);
}

// Whether the swizzle, at the used positions, picks from the row's slots the values asked.
bool picksValues(Swizzle swizzle, ChannelMask used, const std::uint32_t* slots, std::uint32_t format,
                 std::uint32_t row) {
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((used >> c) & 1)) continue;
    const SwizzleSelector s = swizzleSelector(swizzle, c);
    if (isConstantSelector(s) || !((slots[c] >> s) & 1)) return false;
    if (constantNumber(format, row, s) >= ENCODABLE_CONSTANT_NUMBERS) return false;
  }
  return true;
}

// Whether the source is encodable as it stands or with an equivalent swizzle (stored
// when `apply`).
bool swizzleFits(BackendState* state, HwInstruction* inst, std::uint32_t k, bool apply) {
  std::uint32_t* p = vectorParams(state, inst);
  Swizzle out = 0;
  if (!findSupportedSwizzle(state, inst, inst->opcode, k, p[VP_SWIZZLE + k], usedPositions(state, inst, k), &out))
    return false;
  if (apply) p[VP_SWIZZLE + k] = out;
  return true;
}

// Every use of the result is a vector source of an instruction whose swizzle can follow
// the result's channels to their new places.
bool usersFollowRenumbering(BackendState* state, const HwInstruction* inst) {
  const RegisterChain* chain = inst->destinationEntries[0].registerEntry.chain;
  if (chain == nullptr) return false;
  for (const ChainEntry* e = chain->firstEntry; e != nullptr; e = e->next) {
    if (e->owner == inst && e->kind == ENTRY_DESTINATION) continue;
    if (e->kind != ENTRY_SOURCE || e->owner == nullptr || e->index % VECTOR_SOURCE_ARGUMENTS != 0) return false;
    const auto* user = static_cast<const HwInstruction*>(e->owner);
    if (getOpcodeDescriptor(state, user->opcode).paramClass != VECTOR_PARAM_CLASS ||
        e->index / VECTOR_SOURCE_ARGUMENTS >= getVectorSourceCount(state, user))
      return false;
  }
  return true;
}

// Readers of the result select, for each old channel c, the channel it now lives in.
void renumberUsers(BackendState* state, const HwInstruction* inst, const std::int32_t* newPlace) {
  const RegisterChain* chain = inst->destinationEntries[0].registerEntry.chain;
  for (const ChainEntry* e = chain->firstEntry; e != nullptr; e = e->next) {
    if (e->owner == inst && e->kind == ENTRY_DESTINATION) continue;
    auto* user = static_cast<HwInstruction*>(e->owner);
    std::uint32_t* p = vectorParams(state, user);
    Swizzle& swizzle = p[VP_SWIZZLE + e->index / VECTOR_SOURCE_ARGUMENTS];
    for (std::uint32_t c = 0; c < 4; ++c) {
      const SwizzleSelector old = swizzleSelector(swizzle, c);
      if (isConstantSelector(old) || newPlace[old] < 0) continue;
      swizzle = (swizzle & ~(7u << (3 * c))) | (static_cast<std::uint32_t>(newPlace[old]) << (3 * c));
    }
  }
}

// A listed swizzle that reads, at other positions, the source channels the current one
// reads at the used positions gives a renumbering of the result channels: the gather
// swizzle selects, at each new position, the old channel that moves there.
bool renumberingFromListed(Swizzle current, Swizzle listed, ChannelMask used, Swizzle* gather) {
  if (current == listed) return false;
  bool taken[4] = {};
  Swizzle g = replicateSwizzle(SELECT_ZERO);
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((used >> c) & 1)) continue;
    const SwizzleSelector wanted = swizzleSelector(current, c);
    if (isConstantSelector(wanted)) return false;
    bool found = false;
    for (std::uint32_t n = 0; n < 4 && !found; ++n) {
      if (taken[n] || swizzleSelector(listed, n) != wanted) continue;
      taken[n] = true;
      g = (g & ~(7u << (3 * n))) | (c << (3 * n));
      found = true;
    }
    if (!found) return false;
  }
  *gather = g;
  return true;
}

// Source k's swizzle is not encodable: a renumbering of the result channels under which
// every source's swizzle is, applied.
bool remapResultChannelsFor(BackendState* state, HwInstruction* inst, std::uint32_t k) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  if ((descriptor.flags0 & (TAKES_VECTOR_SOURCES | WRITES_VECTOR_DESTINATIONS)) !=
          (TAKES_VECTOR_SOURCES | WRITES_VECTOR_DESTINATIONS) ||
      descriptor.paramClass != VECTOR_PARAM_CLASS)
    return false;
  const SwizzleList* list = nullptr;
  const SwizzleClass swizzleClass = getSourceSwizzleClass(state, inst, inst->opcode, k, &list);
  if (swizzleClass == SWIZZLE_CLASS_ANY) raiseVectorInternalError(state);
  if (swizzleClass != SWIZZLE_CLASS_LISTED || inst->predicateCount != 0 || list == nullptr || list->groupCount == 0)
    return false;
  if (inst->destinationCount != 1 || (inst->liveMasks[0] & ~inst->writeMasks[0] & 15) != 0) return false;
  const Swizzle current = vectorParams(state, inst)[VP_SWIZZLE + k];
  const ChannelMask used = usedPositions(state, inst, k);
  for (std::uint32_t g = 0; g < list->groupCount; ++g) {
    for (std::uint32_t e = 0; e < list->groups[g].count; ++e) {
      Swizzle gather = 0;
      if (!renumberingFromListed(current, list->groups[g].entries[e], used, &gather)) continue;
      ChannelMask newWrite = 0;
      for (std::uint32_t n = 0; n < 4; ++n) {
        const SwizzleSelector from = swizzleSelector(gather, n);
        if (!isConstantSelector(from) && ((inst->writeMasks[0] >> from) & 1)) newWrite |= 1u << n;
      }
      if (tryRemapResultChannels(state, inst, gather, inst->writeMasks[0] & 15, newWrite, false))
        return tryRemapResultChannels(state, inst, gather, inst->writeMasks[0] & 15, newWrite, true);
    }
  }
  return false;
}

bool sourceFits(BackendState* state, HwInstruction* inst, std::uint32_t k) {
  if (swizzleFits(state, inst, k, true)) return true;
  // Only constants can move into the bank; a vector of registers (a uniform's, say) cannot.
  return isConstantVectorSource(state, inst, k) &&
         placeConstantSourceInBank(state, inst, k, usedPositions(state, inst, k));
}

std::uint32_t countUnfitFirstTwo(BackendState* state, HwInstruction* inst) {
  std::uint32_t bad = 0;
  for (std::uint32_t k = 0; k < 2 && k < getVectorSourceCount(state, inst); ++k)
    if (!swizzleFits(state, inst, k, false)) ++bad;
  return bad;
}

bool modifiersFitOpcode(BackendState* state, const HwInstruction* inst, std::uint32_t opcode) {
  const std::uint32_t* p = vectorParams(state, inst);
  for (std::uint32_t k = 0; k < getVectorSourceCount(state, inst); ++k)
    if (!canCarrySourceModifiers(state, inst, opcode, k, {p[VP_NEGATE + 2 * k], p[VP_ABSOLUTE + 2 * k]}))
      return false;
  return true;
}

constexpr Swizzle parseSwizzle(const char* text) {
  Swizzle out = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    const char l = text[c];
    const std::uint32_t s = l == 'x' ? 0 : l == 'y' ? 1 : l == 'z' ? 2 : l == 'w' ? 3 : l == '0' ? 4 : l == '1' ? 5
                          : l == '2' ? 6 : 7;
    out |= s << (3 * c);
  }
  return out;
}

// The candidate common swizzles of sources 1 and 2 of opcodes 173 and 174.
constexpr Swizzle COMMON_SWIZZLES[] = {
    parseSwizzle("xxxx"), parseSwizzle("yyyy"), parseSwizzle("zzzz"), parseSwizzle("wwww"),
    parseSwizzle("xyzw"), parseSwizzle("yzww"), parseSwizzle("xyzz"), parseSwizzle("xxyz"),
    parseSwizzle("xyxy"), parseSwizzle("xywz"), parseSwizzle("zxyw"), parseSwizzle("zwzw"),
    parseSwizzle("yzxz"), parseSwizzle("xxyy"), parseSwizzle("xzww"), parseSwizzle("xyz1"),
};

std::int32_t highestChannel(ChannelMask m) { return m == 0 ? -1 : 31 - __builtin_clz(m & 15); }

void gatherValues(BackendState* state, const HwInstruction* inst, std::uint32_t k, ChannelMask used,
                  std::uint32_t* values) {
  const std::uint32_t format = getSourceFormat(state, inst, k);
  std::uint32_t words[4] = {};
  gatherConstantChannelValues(state, inst, k, used, words);
  for (std::uint32_t c = 0; c < 4; ++c)
    values[c] = format == FORMAT_WORD ? words[c] : (words[c / 2] >> (16 * (c & 1))) & 0xFFFF;
}

// Both sources constant: a pair of bank rows that a common swizzle reads.
bool placeConstantPair(BackendState* state, HwInstruction* inst, ChannelMask used) {
  const std::uint32_t format1 = getSourceFormat(state, inst, 1);
  const std::uint32_t format2 = getSourceFormat(state, inst, 2);
  recordsOf(state, format1);
  recordsOf(state, format2);
  std::uint32_t values1[4] = {}, values2[4] = {};
  gatherValues(state, inst, 1, used, values1);
  gatherValues(state, inst, 2, used, values2);
  std::int32_t best = -1, bestHigh = 4;
  std::uint32_t bestRow1 = 0, bestRow2 = 0;
  for (std::uint32_t r1 = 0; r1 < HARDWARE_CONSTANT_PAIR_ROWS; ++r1) {
    std::uint32_t slots1[4] = {};
    if (!findConstantsInHardwareTable(state, values1, used, r1, format1, slots1)) continue;
    for (std::uint32_t r2 = 0; r2 < HARDWARE_CONSTANT_PAIR_ROWS; ++r2) {
      std::uint32_t slots2[4] = {};
      if (!findConstantsInHardwareTable(state, values2, used, r2, format2, slots2)) continue;
      for (std::uint32_t i = 0; i < sizeof COMMON_SWIZZLES / sizeof COMMON_SWIZZLES[0]; ++i) {
        const Swizzle candidate = COMMON_SWIZZLES[i];
        if (!picksValues(candidate, used, slots1, format1, r1) || !picksValues(candidate, used, slots2, format2, r2))
          continue;
        std::int32_t high = -1;
        for (std::uint32_t c = 0; c < 4; ++c)
          if ((used >> c) & 1) high = std::max(high, static_cast<std::int32_t>(swizzleSelector(candidate, c)));
        if (high < bestHigh) {
          best = static_cast<std::int32_t>(i);
          bestHigh = high;
          bestRow1 = r1;
          bestRow2 = r2;
        }
      }
    }
  }
  if (best < 0) return false;
  Swizzle encodable = 0;
  if (!findSupportedSwizzle(state, inst, inst->opcode, 1, COMMON_SWIZZLES[best], used, &encodable)) return false;
  placeConstantInBankRow(state, inst, 1, bestRow1);
  placeConstantInBankRow(state, inst, 2, bestRow2);
  std::uint32_t* p = vectorParams(state, inst);
  p[VP_SWIZZLE + 1] = encodable;
  p[VP_SWIZZLE + 2] = encodable;
  return true;
}

// Source `from` read through the partner's swizzle: the partner's encodable swizzle and
// the swizzle under which a temporary must compute `from` so that reading it through
// the former gives what `from` selected before.
bool readThroughPartner(BackendState* state, const HwInstruction* inst, std::uint32_t from, std::uint32_t partner,
                        ChannelMask used, Swizzle* sharedOut, Swizzle* computeOut) {
  const std::uint32_t* p = vectorParams(state, inst);
  Swizzle shared = 0;
  if (!findSupportedSwizzle(state, inst, inst->opcode, from, p[VP_SWIZZLE + partner], used, &shared)) return false;
  const Swizzle own = p[VP_SWIZZLE + from];
  Swizzle compute = replicateSwizzle(4);
  ChannelMask set = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((used >> c) & 1)) continue;
    const SwizzleSelector d = swizzleSelector(shared, c);
    const SwizzleSelector wanted = swizzleSelector(own, c);
    if (isConstantSelector(d)) {
      if (d != wanted) return false;
      continue;
    }
    if ((set >> d) & 1) {
      if (swizzleSelector(compute, d) != wanted) return false;
      continue;
    }
    set |= 1u << d;
    compute = (compute & ~(7u << (3 * d))) | (wanted << (3 * d));
  }
  *sharedOut = shared;
  *computeOut = compute;
  return true;
}

// The single source channel a swizzle selects at every used position, or -1.
std::int32_t singleChannel(Swizzle s, ChannelMask used) {
  std::int32_t channel = -1;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((used >> c) & 1)) continue;
    const SwizzleSelector d = swizzleSelector(s, c);
    if (isConstantSelector(d)) return -1;
    if (channel >= 0 && static_cast<std::uint32_t>(channel) != d) return -1;
    channel = static_cast<std::int32_t>(d);
  }
  return channel < 0 ? 0 : channel;
}

// Opcodes 173 and 174 read sources 1 and 2 through one swizzle word pair that must agree.
void legalizeSharedSwizzle(BackendState* state, MaterialisationContext* context, HwInstruction* inst) {
  const ChannelMask used = usedPositions(state, inst, 1);
  if (used != usedPositions(state, inst, 2)) raiseVectorInternalError(state);
  if (!swizzleFits(state, inst, 0, true))
    materialiseVectorSource(state, context, inst, 0, vectorParams(state, inst)[VP_SWIZZLE], SWIZZLE_XYZW, false,
                            false);
  std::uint32_t* p = vectorParams(state, inst);
  Swizzle supported = 0;
  if (swizzlesEqualUnderMask(p[VP_SWIZZLE + 1], p[VP_SWIZZLE + 2], used) &&
      findSupportedSwizzle(state, inst, inst->opcode, 1, p[VP_SWIZZLE + 1], used, &supported)) {
    p[VP_SWIZZLE + 1] = supported;
    p[VP_SWIZZLE + 2] = supported;
    return;
  }
  const bool constant1 = isConstantVectorSource(state, inst, 1);
  const bool constant2 = isConstantVectorSource(state, inst, 2);
  if (constant1 != constant2 && matchConstantToPartnerSwizzle(state, inst, constant1 ? 1 : 2, used)) return;
  if (constant1 && constant2 && placeConstantPair(state, inst, used)) return;

  Swizzle shared1 = 0, compute1 = 0, shared2 = 0, compute2 = 0;
  const bool a = readThroughPartner(state, inst, 1, 2, used, &shared1, &compute1);
  const bool b = readThroughPartner(state, inst, 2, 1, used, &shared2, &compute2);
  std::uint32_t materialised = 0;
  if (a && b) {
    std::uint32_t reach1 = 0, reach2 = 0;
    getSourceReadChannels(state, inst, 1, nullptr, &reach1);
    getSourceReadChannels(state, inst, 2, nullptr, &reach2);
    materialised = highestChannel(reach2) > highestChannel(reach1) ? 2 : 1;
  } else if (a) {
    materialised = 1;
  } else if (b) {
    materialised = 2;
  }
  if (materialised != 0) {
    const Swizzle shared = materialised == 1 ? shared1 : shared2;
    const Swizzle compute = materialised == 1 ? compute1 : compute2;
    vectorParams(state, inst)[VP_SWIZZLE + (materialised == 1 ? 2 : 1)] = shared;
    materialiseVectorSource(state, context, inst, materialised, compute, shared, false, false);
    return;
  }
  const std::int32_t channel1 = singleChannel(p[VP_SWIZZLE + 1], used);
  const std::int32_t channel2 = singleChannel(p[VP_SWIZZLE + 2], used);
  if (channel1 >= 0 && channel2 >= 0) {
    const Swizzle replicated[2] = {replicateSwizzle(static_cast<std::uint32_t>(channel1)),
                                   replicateSwizzle(static_cast<std::uint32_t>(channel2))};
    for (std::uint32_t k = 1; k <= 2; ++k)
      materialiseVectorSource(state, context, inst, k, replicated[k - 1], SWIZZLE_XXXX, false, false);
    return;
  }
  for (std::uint32_t k = 1; k <= 2; ++k)
    materialiseVectorSource(state, context, inst, k, vectorParams(state, inst)[VP_SWIZZLE + k], SWIZZLE_XYZW,
                            false, false);
}

// The four-destination replicated form of opcode 183: each source reads one channel.
// Returns false when the general treatment applies.
bool legalizeReplicatedForm(BackendState* state, MaterialisationContext* context, HwInstruction* inst) {
  std::uint32_t* p = vectorParams(state, inst);
  if ((p[VP_FORM] == 3 || p[VP_FORM] == 4) &&
      (isRepeatedConstant(state, inst, 0) || isReplicatedSwizzle(p[VP_SWIZZLE])) &&
      (isRepeatedConstant(state, inst, 1) || isReplicatedSwizzle(p[VP_SWIZZLE + 1])))
    p[VP_FORM] = FORM_REPLICATED;
  if (inst->destinationCount != 4 || p[VP_FORM] != FORM_REPLICATED) return false;
  const std::uint32_t inner = getInnerOpcode(state, inst);
  if (getOpcodeDescriptor(state, inner).flags1 & OPCODE1_SINGLE_VECTOR_DESTINATION) return false;

  Swizzle own[2] = {p[VP_SWIZZLE], p[VP_SWIZZLE + 1]};
  if (reconcileReplicatedConstants(state, inst, own, 1)) {
    p = vectorParams(state, inst);
    p[VP_SWIZZLE] = own[0];
    p[VP_SWIZZLE + 1] = own[1];
    return true;
  }
  if (inner == HwOpcode::VECTOR_MULTIPLY || inner == HwOpcode::VECTOR_ADD) {
    p = vectorParams(state, inst);
    Swizzle exchanged[2] = {p[VP_SWIZZLE + 1], p[VP_SWIZZLE]};
    if (canCarrySourceModifiers(state, inst, HwOpcode::VECTOR_TEST, 1, {p[VP_NEGATE], p[VP_ABSOLUTE]}) &&
        canCarrySourceModifiers(state, inst, HwOpcode::VECTOR_TEST, 0, {p[VP_NEGATE + 2], p[VP_ABSOLUTE + 2]}) &&
        reconcileReplicatedConstants(state, inst, exchanged, 0)) {
      swapVectorSources(state, inst, 0, inst, 1);
      p = vectorParams(state, inst);
      p[VP_SWIZZLE] = exchanged[0];
      p[VP_SWIZZLE + 1] = exchanged[1];
      return true;
    }
  }
  p = vectorParams(state, inst);
  materialiseVectorSource(state, context, inst, 1, p[VP_SWIZZLE + 1], SWIZZLE_XXXX, false, false);
  p = vectorParams(state, inst);
  const SwizzleSelector c0 = swizzleSelector(p[VP_SWIZZLE], 0);
  if (isConstantSelector(c0))
    materialiseVectorSource(state, context, inst, 0, p[VP_SWIZZLE], SWIZZLE_XXXX, false, false);
  else
    // Source 1 now reads xxxx, which the form pairs with any replicated first swizzle; the
    // first source reads only its channel x, so replicating that selector keeps its value.
    p[VP_SWIZZLE] = replicateSwizzle(c0);
  return true;
}

void legalizeBlock(BackendState* state, HwBlock* block, MaterialisationContext* materialisation) {
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = inst->blockNext) {
    if (!(getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS)) continue;
    if (inst->opcode >= HwOpcode::VECTOR_SELECT && inst->opcode <= HwOpcode::OPCODE_174_UNNAMED)
      legalizeSharedSwizzle(state, materialisation, inst);
    else if (inst->opcode == HwOpcode::VECTOR_TEST && legalizeReplicatedForm(state, materialisation, inst))
      continue;
    else
      legalizeInstructionSwizzles(state, materialisation, inst);
  }
}

}  // namespace

void gatherConstantChannelValues(BackendState* state, const HwInstruction* inst, std::uint32_t k,
                                 ChannelMask mask, std::uint32_t* words) {
  const std::uint32_t format = getSourceFormat(state, inst, k);
  if (format != FORMAT_WORD && format != FORMAT_HALF) raiseVectorInternalError(state);
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((mask >> c) & 1)) continue;
    std::uint32_t value = 0;
    if (!getConstantChannelValue(state, inst, k, c, &value)) raiseVectorInternalError(state);
    if (format == FORMAT_WORD) {
      words[c] = value;
    } else {
      const std::uint32_t shift = 16 * (c & 1);
      words[c / 2] = (words[c / 2] & ~(0xFFFFu << shift)) | ((value & 0xFFFF) << shift);
    }
  }
}

void placeConstantInBankRow(BackendState* state, HwInstruction* inst, std::uint32_t k, std::uint32_t row) {
  const std::uint32_t format = getSourceFormat(state, inst, k);
  const std::uint32_t records = recordsOf(state, format);
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
  for (std::uint32_t j = 0; j < records; ++j)
    setSourceRegister(state, inst, head + 1 + j, REG_HARDWARE_CONSTANT, 2 * row + j, format);
  for (std::uint32_t j = records; j < 4; ++j) resetSourceArgument(state, inst, head + 1 + j);
}

bool placeConstantSourceInBank(BackendState* state, HwInstruction* inst, std::uint32_t k, ChannelMask used) {
  const std::uint32_t format = getSourceFormat(state, inst, k);
  recordsOf(state, format);
  std::uint32_t words[4] = {};
  gatherConstantChannelValues(state, inst, k, used, words);
  // The bank search takes one value per channel.
  std::uint32_t values[4] = {};
  for (std::uint32_t c = 0; c < 4; ++c)
    values[c] = format == FORMAT_WORD ? words[c] : (words[c / 2] >> (16 * (c & 1))) & 0xFFFF;
  const SwizzleList* list = nullptr;
  getSourceSwizzleClass(state, inst, inst->opcode, k, &list);
  std::uint32_t* p = vectorParams(state, inst);
  for (std::uint32_t row = 0; row < HARDWARE_CONSTANT_PAIR_ROWS; ++row) {
    if (2 * row >= ENCODABLE_CONSTANT_NUMBERS) break;
    std::uint32_t slots[4] = {};
    if (!findConstantsInHardwareTable(state, values, used, row, format, slots)) continue;
    Swizzle chosen = 0;
    bool found = false;
    if (list != nullptr && list->groupCount > 1) {
      for (std::uint32_t g = 0; g < list->groupCount && !found; ++g)
        for (std::uint32_t e = 0; e < list->groups[g].count && !found; ++e)
          if (picksValues(list->groups[g].entries[e], used, slots, format, row)) {
            chosen = list->groups[g].entries[e];
            found = true;
          }
    } else {
      chosen = SWIZZLE_XYZW;
      for (std::uint32_t c = 0; c < 4; ++c) {
        if (!((used >> c) & 1)) continue;
        const std::uint32_t slot = static_cast<std::uint32_t>(__builtin_ctz(slots[c]));
        chosen = (chosen & ~(7u << (3 * c))) | (slot << (3 * c));
      }
      found = picksValues(chosen, used, slots, format, row);
    }
    // The bank's own order may still leave a swizzle the opcode cannot encode.
    Swizzle encodable = 0;
    if (!found || !findSupportedSwizzle(state, inst, inst->opcode, k, chosen, used, &encodable)) continue;
    placeConstantInBankRow(state, inst, k, row);
    p[VP_SWIZZLE + k] = encodable;
    return true;
  }
  return false;
}

bool matchConstantToPartnerSwizzle(BackendState* state, HwInstruction* inst, std::uint32_t k, ChannelMask used) {
  const std::uint32_t other = k == 1 ? 2 : 1;
  std::uint32_t* p = vectorParams(state, inst);
  Swizzle shared = 0;
  if (!findSupportedSwizzle(state, inst, inst->opcode, other, p[VP_SWIZZLE + other], used, &shared)) return false;
  const std::uint32_t format = getSourceFormat(state, inst, k);
  recordsOf(state, format);
  std::uint32_t words[4] = {};
  gatherConstantChannelValues(state, inst, k, used, words);
  std::uint32_t values[4] = {};
  for (std::uint32_t c = 0; c < 4; ++c)
    values[c] = format == FORMAT_WORD ? words[c] : (words[c / 2] >> (16 * (c & 1))) & 0xFFFF;
  for (std::uint32_t row = 0; row < HARDWARE_CONSTANT_PAIR_ROWS && 2 * row < ENCODABLE_CONSTANT_NUMBERS; ++row) {
    std::uint32_t slots[4] = {};
    if (!findConstantsInHardwareTable(state, values, used, row, format, slots)) continue;
    if (!picksValues(shared, used, slots, format, row)) continue;
    placeConstantInBankRow(state, inst, k, row);
    p[VP_SWIZZLE + 1] = shared;
    p[VP_SWIZZLE + 2] = shared;
    return true;
  }
  return false;
}

bool reconcileReplicatedConstants(BackendState* state, HwInstruction* inst, Swizzle* pair, std::uint32_t k) {
  const SwizzleSelector c0 = swizzleSelector(pair[0], 0);
  const SwizzleSelector c1 = swizzleSelector(pair[1], 0);
  if (isConstantSelector(c0) || isConstantSelector(c1)) return false;
  if (c1 == c0 || c1 == 0) {
    pair[0] = replicateSwizzle(c0);
    pair[1] = replicateSwizzle(c1);
    return true;
  }
  if (!isImmediateVector(inst, k)) return false;
  const std::uint32_t format = getSourceFormat(state, inst, k);
  recordsOf(state, format);
  std::uint32_t values[4] = {};
  if (!readRecordChannel(state, inst, k, c1, &values[0])) return false;
  std::int32_t row = -1;
  SwizzleSelector slot = 0;
  auto encodable = [&](std::uint32_t r, SwizzleSelector s) {
    return constantNumber(format, r, s) < ENCODABLE_CONSTANT_NUMBERS;
  };
  if (format == FORMAT_WORD && c0 > 1) {
    for (std::uint32_t r = 0; r < HARDWARE_CONSTANT_PAIR_ROWS && row < 0; ++r) {
      std::uint32_t slots[4] = {};
      if (findConstantsInHardwareTable(state, values, 1, r, format, slots) && (slots[0] & 1) && encodable(r, 0))
        row = static_cast<std::int32_t>(r);
    }
    if (row < 0) {
      for (std::uint32_t r = 0; r < HARDWARE_CONSTANT_PAIR_ROWS; ++r) {
        std::uint32_t slots[4] = {};
        if (findConstantsInHardwareTable(state, values, 1, r, format, slots) && ((slots[0] >> c0) & 1) &&
            encodable(r, c0)) {
          row = static_cast<std::int32_t>(r);
          slot = c0;
        }
      }
    }
  } else {
    for (std::uint32_t r = 0; r < HARDWARE_CONSTANT_PAIR_ROWS && row < 0; ++r) {
      std::uint32_t slots[4] = {};
      if (!findConstantsInHardwareTable(state, values, 1, r, format, slots)) continue;
      const bool atC0 = ((slots[0] >> c0) & 1) && encodable(r, c0);
      const bool atX = (slots[0] & 1) && encodable(r, 0);
      if (!atC0 && !atX) continue;
      row = static_cast<std::int32_t>(r);
      slot = atC0 ? c0 : 0;
    }
  }
  if (row < 0) return false;
  placeConstantInBankRow(state, inst, k, static_cast<std::uint32_t>(row));
  pair[0] = replicateSwizzle(c0);
  pair[1] = replicateSwizzle(slot);
  return true;
}

bool tryRemapResultChannels(BackendState* state, HwInstruction* inst, Swizzle gather, ChannelMask mask,
                            ChannelMask newWrite, bool apply) {
  if (inst->destinationCount != 1) raiseVectorInternalError(state);
  if (!usersFollowRenumbering(state, inst)) return false;
  const ChannelMask oldWrite = inst->writeMasks[0];
  const ChannelMask oldLive = inst->liveMasks[0];
  inst->writeMasks[0] = newWrite;
  inst->liveMasks[0] = (oldLive & ~oldWrite) | newWrite;
  const std::uint32_t count = getVectorSourceCount(state, inst);
  std::uint32_t* p = vectorParams(state, inst);
  Swizzle encodable[4] = {};
  bool fits = count <= 4;
  for (std::uint32_t k = 0; k < count && fits; ++k) {
    const Swizzle recomposed = composeSwizzles(p[VP_SWIZZLE + k], gather);
    fits = findSupportedSwizzle(state, inst, inst->opcode, k, recomposed, usedPositions(state, inst, k),
                                &encodable[k]);
  }
  if (!fits || !apply) {
    inst->writeMasks[0] = oldWrite;
    inst->liveMasks[0] = oldLive;
    return fits;
  }
  for (std::uint32_t k = 0; k < count; ++k) p[VP_SWIZZLE + k] = encodable[k];
  std::int32_t newPlace[4] = {-1, -1, -1, -1};
  for (std::uint32_t n = 0; n < 4; ++n) {
    const SwizzleSelector from = swizzleSelector(gather, n);
    if (!isConstantSelector(from) && ((mask >> from) & 1)) newPlace[from] = static_cast<std::int32_t>(n);
  }
  renumberUsers(state, inst, newPlace);
  return true;
}

void legalizeInstructionSwizzles(BackendState* state, MaterialisationContext* context, HwInstruction* inst) {
  std::uint32_t bad = 0;
  for (std::uint32_t k = 0; k < getVectorSourceCount(state, inst); ++k)
    if (!sourceFits(state, inst, k) && !remapResultChannelsFor(state, inst, k)) bad |= 1u << k;

  if ((bad & 3) != 0 && getVectorSourceCount(state, inst) >= 2 && isCommutableVectorOpcode(inst)) {
    const std::uint32_t before = countUnfitFirstTwo(state, inst);
    if (commuteFirstTwoSources(state, inst, false)) {
      if (countUnfitFirstTwo(state, inst) < before) {
        bad &= ~3u;
        for (std::uint32_t k = 0; k < 2; ++k)
          if (!swizzleFits(state, inst, k, true)) bad |= 1u << k;
      } else {
        commuteFirstTwoSources(state, inst, false);
      }
    }
  }

  if ((bad & 3) != 0 && inst->opcode == HwOpcode::VECTOR_MULTIPLY_ADD &&
      inst->destinations[0].dataFormat == FORMAT_WORD &&
      modifiersFitOpcode(state, inst, HwOpcode::VECTOR_MULTIPLY_ADD_NARROW)) {
    const std::uint32_t before = countUnfitFirstTwo(state, inst);
    changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_MULTIPLY_ADD_NARROW);
    if (countUnfitFirstTwo(state, inst) < before) {
      bad &= ~3u;
      for (std::uint32_t k = 0; k < 2; ++k)
        if (!swizzleFits(state, inst, k, true)) bad |= 1u << k;
    } else {
      changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_MULTIPLY_ADD);
    }
  }

  for (std::uint32_t k = 0; k < getVectorSourceCount(state, inst); ++k) {
    if (!((bad >> k) & 1)) continue;
    materialiseVectorSource(state, context, inst, k, vectorParams(state, inst)[VP_SWIZZLE + k], SWIZZLE_XYZW, false,
                            false);
  }
}

void legalizeSwizzlesInFunction(BackendState* state, HwFunction* function, MaterialisationContext* context) {
  if (function->entryBlock == nullptr) return;
  // A block is treated before the blocks it dominates, so that later users find the
  // shared moves placed in dominating blocks.
  computeDominators(state, function);
  Vector<HwBlock*> stack;
  stack.push_back(function->entryBlock);
  while (!stack.empty()) {
    HwBlock* block = stack.back();
    stack.pop_back();
    legalizeBlock(state, block, context);
    for (std::uint32_t i = 0; i < block->dominatorChildCount; ++i) stack.push_back(block->dominatorChildren[i]);
  }
}

namespace {

constexpr std::uint32_t MAX_NAMED_BLOCK_LOCAL_REGISTERS = 8;

std::uint32_t blockLocalBit(const HwArgument& argument) {
  return argument.registerType == REG_BLOCK_LOCAL && argument.registerNumber < MAX_NAMED_BLOCK_LOCAL_REGISTERS
             ? 1u << argument.registerNumber
             : 0;
}

// The block-local registers whose values the instruction reads, its preserved sources
// included.
std::uint32_t blockLocalRegistersRead(const HwInstruction* inst) {
  std::uint32_t read = 0;
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) read |= blockLocalBit(inst->sources[i]);
  for (std::uint32_t d = 0; d < inst->destinationCount && inst->preservedSources != nullptr; ++d)
    if (inst->preservedSources[d] != nullptr) read |= blockLocalBit(*inst->preservedSources[d]);
  return read;
}

// The block-local registers whose old values end at the instruction: written whole, by an
// unpredicated write that keeps nothing of them.
std::uint32_t blockLocalRegistersEnded(const HwInstruction* inst) {
  if (!isUnpredicated(inst)) return 0;
  std::uint32_t ended = 0;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
    if (inst->preservedSources == nullptr || inst->preservedSources[d] == nullptr)
      ended |= blockLocalBit(inst->destinations[d]);
  return ended;
}

// Whether each constant source that the narrowed multiply-add reads from a block-local
// register finds one that no value holds across it (`busy`: the registers live before it);
// a 32-bit one needs a register that its register-pair field can name.
bool constantSourcesFindRegisters(BackendState* state, const HwInstruction* inst, std::uint32_t busy) {
  std::uint32_t count = state->core->internalRegisterCount;
  if (count > MAX_NAMED_BLOCK_LOCAL_REGISTERS) count = MAX_NAMED_BLOCK_LOCAL_REGISTERS;
  std::uint32_t free = ((1u << count) - 1) & ~busy;
  const std::uint32_t* p = vectorParams(state, inst);
  for (std::uint32_t k = 1; k < 3; ++k) {
    if (inst->sources[VECTOR_SOURCE_ARGUMENTS * k].registerType != REG_IMMEDIATE_VECTOR) continue;
    const std::uint32_t usable = free & (p[VP_FORMAT + k] == FORMAT_HALF ? ~0u : WIDE_OPERAND_BLOCK_LOCAL_REGISTERS);
    if (usable == 0) return false;
    free &= ~(usable & -usable);
  }
  return true;
}

// The source channels a half reads of source k, on the register's four channels.
ChannelMask halfReadChannels(const VectorSourceHalf& half, std::uint32_t k) {
  const ChannelMask read = getSwizzleSourceChannels(half.swizzles[k], half.channels);
  return ((half.upperFlags >> k) & 1) != 0 ? (read << 2) & 15 : read;
}

// Whether vector source k names temporaries: a channel-addressed one in its head, or one
// already given per channel (a value held in separate registers) in its channel records.
bool readsTemporaryRegisters(const HwInstruction* inst, std::uint32_t k) {
  const HwArgument* source = &inst->sources[VECTOR_SOURCE_ARGUMENTS * k];
  return source[0].registerType == REG_TEMPORARY ||
         (source[0].registerType == REG_IMMEDIATE_VECTOR && source[1].registerType == REG_TEMPORARY);
}

// The narrow multiply-add reads its first source from both register pairs; the plain one
// reads each 32-bit register source from one pair. A result in a temporary is halved by
// pairs later, but a block-local result is written whole and passes that by: the widened
// instruction is cut here into a half for the channels that read the lower pair and one
// for those that read the upper pair through its upper-pair flag. The halves run so that
// neither reads what the other wrote of a register it reads too. False (nothing changed)
// when no source needs it or the sources disagree on the cut.
bool splitSourcesReadFromBothPairs(BackendState* state, HwInstruction* inst, HwInstruction** first,
                                   HwInstruction** second) {
  if (inst->destinationCount != 1 || inst->destinations[0].registerType != REG_BLOCK_LOCAL) return false;
  const std::uint32_t count = getVectorSourceCount(state, inst);
  if (count > 4) raiseVectorInternalError(state);
  const std::uint32_t* p = vectorParams(state, inst);
  const ChannelMask written = inst->writeMasks[0] & 15;
  VectorSourceHalf halves[2] = {};
  for (VectorSourceHalf& half : halves) {
    for (std::uint32_t k = 0; k < 4; ++k) half.swizzles[k] = p[VP_SWIZZLE + k];
    half.upperFlags = p[VP_UPPER_PAIR];
  }
  ChannelMask sets[2] = {};  // written channels whose selectors name x or y, and z or w
  bool cut = false;
  for (std::uint32_t k = 0; k < count; ++k) {
    if (!readsTemporaryRegisters(inst, k) || p[VP_FORMAT + k] != FORMAT_WORD ||
        ((p[VP_UPPER_PAIR] >> k) & 1) != 0 || ((getVectorOpcodeSourceMask(inst->opcode) >> k) & 1) != 0)
      continue;
    const Swizzle swizzle = p[VP_SWIZZLE + k];
    std::uint32_t lanes = 0;
    getSourceReadChannels(state, inst, k, &lanes, nullptr);
    const ChannelMask read = getSwizzleSourceChannels(swizzle, lanes);
    if ((read & 3) == 0 || (read & 12) == 0) continue;
    ChannelMask own[2] = {};
    for (std::uint32_t c = 0; c < 4; ++c) {
      const SwizzleSelector selector = swizzleSelector(swizzle, c);
      if (((written >> c) & 1) != 0 && !isConstantSelector(selector)) own[selector >= 2 ? 1 : 0] |= 1u << c;
    }
    if ((own[0] & sets[1]) != 0 || (own[1] & sets[0]) != 0) return false;
    sets[0] |= own[0];
    sets[1] |= own[1];
    halves[1].swizzles[k] = composeSwizzles(SWIZZLE_UPPER_ONTO_LOWER, swizzle);
    halves[1].upperFlags |= 1u << k;
    cut = true;
  }
  if (!cut) return false;
  halves[1].channels = sets[1];
  halves[0].channels = written & ~sets[1];
  // Whether the half run second reads channels of the result's register that the first wrote.
  auto readsEarlierWrite = [&](const VectorSourceHalf& earlier, const VectorSourceHalf& later) {
    for (std::uint32_t k = 0; k < count; ++k)
      if (isSameArgument(&inst->sources[VECTOR_SOURCE_ARGUMENTS * k], &inst->destinations[0]) &&
          (halfReadChannels(later, k) & earlier.channels) != 0)
        return true;
    return false;
  };
  if (readsEarlierWrite(halves[0], halves[1])) {
    if (readsEarlierWrite(halves[1], halves[0])) return false;
    std::swap(halves[0], halves[1]);
  }
  ChannelMask laterReads = 0;  // channels of the result's register that the later half reads
  for (std::uint32_t k = 0; k < count; ++k)
    if (isSameArgument(&inst->sources[VECTOR_SOURCE_ARGUMENTS * k], &inst->destinations[0]))
      laterReads |= halfReadChannels(halves[1], k);
  splitVectorInstructionBySources(state, inst, halves, first, second);
  // A block-local write that keeps nothing ends the register's value: the later half keeps
  // what the earlier one wrote, and the earlier one keeps what the later one still reads.
  auto keepOwnValue = [&](HwInstruction* half) {
    if (half->preservedSources == nullptr || half->preservedSources[0] == nullptr)
      setPreservedSource(state, half, 0, &half->destinations[0]);
  };
  if (*first != nullptr && *second != nullptr) {
    keepOwnValue(*second);
    if (laterReads != 0) keepOwnValue(*first);
    (*first)->liveMasks[0] = getDestinationPassThroughChannels(state, *second, 0) | laterReads;
  }
  return true;
}

// An instruction with a block-local result (a widened multiply-add, say) is cut by register
// pairs first, then every source whose swizzle it cannot read is copied through a move and
// read straight. A copied source is a 32-bit temporary: a block-local one the cut passed
// by now reads from both pairs as well, so a half that took a copy is cut once more.
void cutByRegisterPairsAndFit(BackendState* state, HwInstruction* inst, std::uint32_t depth) {
  HwInstruction* halves[2] = {inst, nullptr};
  if (splitSourcesReadFromBothPairs(state, inst, &halves[0], &halves[1])) {
    for (HwInstruction* half : halves)
      if (half != nullptr) insertInstructionBefore(state, inst->block, half, inst);
    removeInstruction(state, inst->block, inst);
    freeInstruction(state, inst);
  }
  for (HwInstruction* half : halves) {
    if (half == nullptr) continue;
    bool copied = false;
    for (std::uint32_t k = 0; k < getVectorSourceCount(state, half); ++k)
      if (!swizzleFits(state, half, k, true)) {
        materialiseSourceInPlace(state, half, k);
        copied = true;
      }
    // The copies are read straight, so the second cut has nothing left to copy.
    if (copied && depth == 0) cutByRegisterPairsAndFit(state, half, depth + 1);
  }
}

// A 32-bit register source is read as a run of registers from its x channel: all four, or
// the pair of one half. A result in a temporary is halved by pairs later, which copies a
// source that a half reads across the pairs; a block-local result passes that by, so an
// instruction writing one must not read x and z without w of such a source (zx, say, that
// the swizzle legalisation found encodable). Sources whose split the opcode forbids are left.
bool readsThreeRegisterRun(BackendState* state, const HwInstruction* inst) {
  if ((getOpcodeDescriptor(state, inst->opcode).flags0 & TAKES_VECTOR_SOURCES) == 0 ||
      inst->opcode == HwOpcode::VECTOR_MULTIPLY_ADD_NARROW || inst->opcode == HwOpcode::VECTOR_SELECT ||
      inst->opcode == HwOpcode::OPCODE_174_UNNAMED || inst->opcode == HwOpcode::VECTOR_TEST ||
      inst->destinationCount != 1 || inst->destinations[0].registerType != REG_BLOCK_LOCAL || inst->params == nullptr)
    return false;
  const std::uint32_t count = getVectorSourceCount(state, inst);
  const std::uint32_t* p = vectorParams(state, inst);
  // The sources of the opcode's own source mask are skipped below; its trailing sources
  // may not be split either.
  const std::uint32_t unsplit = getVectorOpcodeTrailingSourceMask(inst->opcode);
  bool found = false;
  for (std::uint32_t k = 0; k < count && k < 4; ++k) {
    if (!readsTemporaryRegisters(inst, k) || p[VP_FORMAT + k] != FORMAT_WORD ||
        ((p[VP_UPPER_PAIR] >> k) & 1) != 0 || ((getVectorOpcodeSourceMask(inst->opcode) >> k) & 1) != 0)
      continue;
    std::uint32_t read = 0;
    getSourceReadChannels(state, inst, k, nullptr, &read);
    if ((read & 1) == 0 || (read & 4) == 0 || (read & 8) != 0) continue;
    if (((unsplit >> k) & 1) != 0) return false;
    found = true;
  }
  return found;
}

}  // namespace

void widenUnplacedNarrowMultiplyAdds(BackendState* state) {
  // Block-local values live within their block: each block is walked from its end with the
  // registers live after the instruction.
  for (HwFunction* function = state->firstFunction; function != nullptr; function = function->next)
    for (std::uint32_t b = 0; b < function->blockCount; ++b) {
      std::uint32_t live = 0;
      for (HwInstruction* inst = function->blocks[b]->lastInstruction; inst != nullptr;) {
        HwInstruction* previous = inst->blockPrevious;
        live = (live & ~blockLocalRegistersEnded(inst)) | blockLocalRegistersRead(inst);
        if (inst->opcode != HwOpcode::VECTOR_MULTIPLY_ADD_NARROW) {
          if (readsThreeRegisterRun(state, inst)) cutByRegisterPairsAndFit(state, inst, 0);
          inst = previous;
          continue;
        }
        // A constant source is left alone where a block-local register is free for it
        // across the instruction: later passes give it that register.
        bool placed = true;
        for (std::uint32_t k = 1; k < 3; ++k) {
          const std::uint32_t type = inst->sources[VECTOR_SOURCE_ARGUMENTS * k].registerType;
          placed = placed && (type == REG_BLOCK_LOCAL || type == REG_IMMEDIATE_VECTOR);
        }
        if (!placed || !constantSourcesFindRegisters(state, inst, live)) {
          changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_MULTIPLY_ADD);
          cutByRegisterPairsAndFit(state, inst, 0);
        }
        inst = previous;
      }
    }
}

std::uint32_t legalizeVectorSwizzles(BackendState* state) {
  simplifyAllControlFlow(state);
  MaterialisationContext context;
  HwFunction* secondary = state->secondaryUpdateFunction;
  if (secondary != nullptr) legalizeSwizzlesInFunction(state, secondary, &context);
  for (HwFunction* function = state->firstFunction; function != nullptr; function = function->next)
    if (function != secondary) legalizeSwizzlesInFunction(state, function, &context);
  finishMaterialisingMoves(state, &context);
  return 0;
}

}  // namespace vorna
