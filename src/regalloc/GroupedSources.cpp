// Making grouped sources consecutive: each multi-register source of an instruction is
// read in place when its registers can form the run, and otherwise from fresh
// consecutive temporaries that copies fill right before the instruction.
#include <utility>

#include "machine/BackendError.h"
#include "machine/BackendSetUp.h"
#include "machine/CoreDescription.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/ChannelUsage.h"
#include "machineopt/blend/BlendForms.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/RegisterGroupBuilding.h"
#include "regalloc/SecondaryRegisters.h"
#include "machine/ArgumentQueries.h"
#include "machine/BackendState.h"
#include "codegen/RegisterArray.h"
#include "regalloc/SourceGroupTables.h"
#include "machine/vector/SwizzleSupport.h"
#include "machine/vector/VectorSources.h"
#include "machine/vector/VectorModel.h"

namespace vorna {

namespace {

// The collector holds five groups; no descriptor lists more multi-register sources.
constexpr std::uint32_t MAX_COLLECTED_GROUPS = 5;
// Flag word A bit 31: literal runs may not be placed in secondary registers.
constexpr std::uint32_t NO_LITERAL_RUNS = 1u << 31;
constexpr std::uint32_t IDENTITY_SWIZZLE = 0x688;
constexpr std::uint32_t PAIR_SELECTION = 0x690;
constexpr std::uint32_t VECTOR_FORMAT_WORD = 12;
constexpr std::uint32_t OUTPUT_SELECTION_WORD = 46;
constexpr std::uint32_t LARGEST_SMALL_IMMEDIATE = 127;
constexpr std::uint32_t ANY_SECONDARY_INDEX = 0xFFFFFFFFu;

bool isInnerOpcodeForm(const HwInstruction* inst) {
  return inst->opcode == HwOpcode::VECTOR_TEST && inst->params != nullptr && paramWords(inst)[22] == 1;
}

struct SourceGroupCollector {
  RegisterGroupEntry groups[MAX_COLLECTED_GROUPS];
  std::uint32_t count;
};

void collectSourceGroup(BackendState* state, HwInstruction*, const RegisterGroupEntry* group, void* data) {
  auto* collector = static_cast<SourceGroupCollector*>(data);
  if (group->registerCount == 0 || (group->registerCount == 1 && group->flag == 0)) return;
  if (collector->count >= MAX_COLLECTED_GROUPS) raiseBackendErrorInCore(state);
  collector->groups[collector->count++] = *group;
}

std::uint32_t effectiveType(BackendState* state, const HwInstruction* inst, const HwArgument& argument) {
  return getEffectiveRegisterType(state, inst, argument.registerType, argument.registerNumber);
}

// The in-place test: whether the members can be linked (or already stand) as one run,
// and whether the slot reads them so.
bool canReadInPlace(BackendState* state, const HwInstruction* inst, const RegisterGroupEntry& group,
                    bool* linkableOut) {
  const HwArgument* members = &inst->sources[group.firstArgument];
  if (members[0].registerType == REG_TEMPORARY) {
    *linkableOut =
        canArgumentsFormGroupWithinLimit(state, inst, group.registerCount, members, group.flag, false);
    return *linkableOut && isSourceOperandAllowed(state, inst, group.firstArgument,
                                                  effectiveType(state, inst, members[0]), members[0].indexType);
  }
  bool consecutive = false;
  bool encodable = false;
  checkGroupSourceOperand(state, inst, group.firstArgument, members, group.registerCount, group.flag, &consecutive,
                          &encodable);
  *linkableOut = consecutive;
  return consecutive && encodable;
}

void linkSourceRun(BackendState* state, HwInstruction* inst, std::uint32_t first, std::uint32_t count,
                   std::uint32_t alignment) {
  groupSourceRun(state, inst, RegisterGroupEntry{first, count, alignment});
}

// Copies go right before the instruction, or to the end of the secondary update program
// when they fill secondary registers.
void placeCopy(BackendState* state, HwInstruction* inst, HwInstruction* copy, HwBlock* secondaryBlock) {
  if (secondaryBlock != nullptr) appendInstruction(state, secondaryBlock, copy);
  else insertInstructionBefore(state, inst->block, copy, inst);
}

// A two-destination copy of members `member` and `member + 1` into newTemporary and the
// one after it, read through channel slots 1 and secondChannel + 1; false (and nothing
// made) when a slot refuses its member.
bool emitPairCopy(BackendState* state, GroupCopyMap* map, HwInstruction* inst, std::uint32_t opcode,
                  std::uint32_t selection, std::uint32_t first, std::uint32_t member, const std::uint32_t* readMasks,
                  std::uint32_t secondChannel, std::uint32_t format, std::uint32_t alignment,
                  std::uint32_t newTemporary, HwBlock* secondaryBlock) {
  HwInstruction* copy = createInstruction(state);
  setOpcodeWithDestinations(state, copy, opcode, 2);
  for (std::uint32_t s = 0; s < copy->sourceCount; ++s) resetSourceArgument(state, copy, s);
  const std::uint32_t slots[2] = {1, secondChannel + 1};
  const HwArgument members[2] = {inst->sources[first + member], inst->sources[first + member + 1]};
  for (std::uint32_t k = 0; k < 2; ++k) {
    if (!isSourceOperandAllowed(state, copy, slots[k], effectiveType(state, inst, members[k]),
                                members[k].indexType)) {
      freeInstruction(state, copy);
      return false;
    }
  }
  for (std::uint32_t k = 0; k < 2; ++k) {
    insertGroupCopy(state, map, inst, copy, k, newTemporary + k, slots[k], &members[k], first + member + k);
    copy->writeMasks[k] = readMasks[k];
    copy->liveMasks[k] = readMasks[k];
  }
  for (std::uint32_t s = 0; s < copy->sourceCount / 5; ++s) {
    paramWords(copy)[s] = IDENTITY_SWIZZLE;
    paramWords(copy)[VECTOR_FORMAT_WORD + s] = format;
  }
  if (opcode == HwOpcode::OPCODE_201_UNNAMED) paramWords(copy)[OUTPUT_SELECTION_WORD] = selection;
  placeCopy(state, inst, copy, secondaryBlock);
  if (opcode == HwOpcode::VECTOR_MOVE && copy->sources[1].registerType == REG_TEMPORARY) {
    if (copy->sources[2].registerType != REG_TEMPORARY) raiseBackendErrorInCore(state);
    const std::uint32_t numbers[2] = {copy->sources[1].registerNumber, copy->sources[2].registerNumber};
    linkRegisterRun(state, numbers, 2, alignment);
  }
  if (copy->destinations[0].registerType == REG_TEMPORARY) {
    if (copy->destinations[1].registerType != REG_TEMPORARY) raiseBackendErrorInCore(state);
    const std::uint32_t numbers[2] = {copy->destinations[0].registerNumber, copy->destinations[1].registerNumber};
    linkRegisterRun(state, numbers, 2, GROUP_ALIGN_EVEN);
  }
  return true;
}

RegisterGroup* recordOfTemporary(BackendState* state, const HwArgument& argument) {
  return argument.registerType == REG_TEMPORARY ? findRegisterGroupNode(state, argument.registerNumber) : nullptr;
}

// Hardware constants 48 to 51 all hold 0 and 52 to 55 all hold 1.0 on the single-word
// bank: a run of one of them repeated reads the four in a row instead. The paired bank
// holds other values there, so the run is taken only where the bank says the values agree.
bool readConsecutiveHardwareConstants(BackendState* state, HwInstruction* inst, const RegisterGroupEntry& group) {
  const std::uint32_t f = group.firstArgument;
  const std::uint32_t n = group.registerCount;
  if (group.flag != 0 || n > 4 || !isSourceOperandAllowed(state, inst, f, REG_HARDWARE_CONSTANT, NO_INDEX_REGISTER))
    return false;
  const HwArgument& first = inst->sources[f];
  if (first.registerType != REG_HARDWARE_CONSTANT || (first.registerNumber != 48 && first.registerNumber != 52))
    return false;
  for (std::uint32_t i = 1; i < n; ++i)
    if (!isSameArgument(&inst->sources[f + i], &first)) return false;
  const std::uint32_t base = first.registerNumber;
  for (std::uint32_t i = 1; i < n; ++i)
    if (getHardwareConstantValue(state, base + i) != getHardwareConstantValue(state, base)) return false;
  for (std::uint32_t i = 1; i < n; ++i)
    setSourceRegister(state, inst, f + i, REG_HARDWARE_CONSTANT, base + i, inst->sources[f + i].dataFormat);
  return true;
}

// Immediates and hardware constants read from a run of literal secondary registers (a
// single one when a vector source repeats one value and can read it in every channel).
bool readLiteralRun(BackendState* state, HwInstruction* inst, const RegisterGroupEntry& group) {
  const std::uint32_t f = group.firstArgument;
  std::uint32_t n = group.registerCount;
  if (n > MAX_GROUP_ARGUMENTS) raiseBackendErrorInCore(state);
  if ((state->flags & NO_LITERAL_RUNS) || !isSourceOperandAllowed(state, inst, f, REG_HARDWARE_3, NO_INDEX_REGISTER))
    return false;
  std::uint32_t values[MAX_GROUP_ARGUMENTS];
  bool repeated = true;
  for (std::uint32_t i = 0; i < n; ++i) {
    const HwArgument& member = inst->sources[f + i];
    if (member.registerType == REG_IMMEDIATE) values[i] = member.registerNumber;
    else if (member.registerType == REG_HARDWARE_CONSTANT) values[i] = getHardwareConstantValue(state, member.registerNumber);
    else return false;
    repeated = repeated && values[i] == values[0] && member.dataFormat == inst->sources[f].dataFormat;
  }
  const std::uint32_t original = n;
  if ((getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS) && repeated && n > 1 &&
      canAdjustSourceSwizzles(state, inst)) {
    const std::uint32_t s = (f - 1) / 5;
    const std::uint32_t lanes = inst->destinationCount ? inst->writeMasks[0] & inst->liveMasks[0] & 15 : 15;
    std::uint32_t masked = 0;
    std::uint32_t splat = 0;
    if (maskSwizzleWithoutConstants(paramWords(inst)[s], lanes, &masked) &&
        findSupportedSwizzle(state, inst, inst->opcode, s, 0, lanes, &splat)) {
      paramWords(inst)[s] = 0;
      n = 1;
    }
  }
  if (!findOrCreateLiteralRun(state, values, n, nullptr, group.flag)) return false;
  ConstantChannel* channel = nullptr;
  findOrCreateLiteralRun(state, values, n, &channel, group.flag);
  std::uint32_t numbers[MAX_GROUP_ARGUMENTS];
  for (std::uint32_t i = 0; i < n; ++i, channel = channel->next) {
    if (channel == nullptr) raiseBackendErrorInCore(state);
    std::uint32_t type = 0;
    getConstantBindingRegister(state, channel, &type, &numbers[i]);
    // A literal register already read in another format cannot be read in this one.
    const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, numbers[i]);
    if (chain != nullptr && chain->dataFormat != FORMAT_UNSETTLED && chain->dataFormat != inst->sources[f + i].dataFormat)
      return false;
  }
  for (std::uint32_t i = 0; i < n; ++i)
    setSourceRegister(state, inst, f + i, REG_TEMPORARY, numbers[i], inst->sources[f + i].dataFormat);
  for (std::uint32_t i = n; i < original; ++i) resetSourceArgument(state, inst, f + i);
  linkRegisterRun(state, numbers, n, group.flag);
  return true;
}

// Members of mixed kinds that could be linked with the temporaries where they stand:
// only the others are copied. Otherwise every member is.
void copyMixedOrAllMembers(BackendState* state, GroupCopyMap* map, HwInstruction* inst,
                           const RegisterGroupEntry& group, bool linkable) {
  const std::uint32_t f = group.firstArgument;
  const std::uint32_t n = group.registerCount;
  std::uint64_t others = 0;
  std::int32_t lastTemporary = -1;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (inst->sources[f + i].registerType == REG_TEMPORARY) lastTemporary = static_cast<std::int32_t>(i);
    else others |= std::uint64_t{1} << i;
  }
  const std::uint64_t all = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  if (lastTemporary >= 0 && others != 0) {
    const std::uint32_t j = f + static_cast<std::uint32_t>(lastTemporary);
    const HwArgument& temporary = inst->sources[j];
    if (canArgumentsFormGroupWithinLimit(state, inst, n, &inst->sources[f], group.flag, true) &&
        isSourceOperandAllowed(state, inst, j, effectiveType(state, inst, temporary), temporary.indexType)) {
      copySourceGroup(state, map, inst, group, others, true);
      return;
    }
  }
  copySourceGroup(state, map, inst, group, all, linkable);
}

struct ChannelSpan {
  std::uint32_t registerOffset;
  std::uint32_t channelOffset;
  std::uint32_t span;
};

// The register channels vector source s reads: the operation's lanes through the
// source's swizzle. They, not the lanes, tell which of its registers are needed.
std::uint32_t readRegisterChannels(BackendState* state, const HwInstruction* inst, std::uint32_t s) {
  std::uint32_t channels = 0;
  getSourceReadChannels(state, inst, s, nullptr, &channels);
  return channels & 15;
}

ChannelSpan getSourceChannelSpan(BackendState* state, const HwInstruction* inst, std::uint32_t s) {
  const std::uint32_t lanes = readRegisterChannels(state, inst, s);
  const std::uint32_t l = LOWEST_CHANNEL[lanes];
  ChannelSpan out{0, 0, HIGHEST_CHANNEL[lanes] + 1 - l};
  const std::uint32_t type = inst->sources[5 * s + 1].registerType;
  if (type == REG_HARDWARE_CONSTANT || type == REG_BLOCK_LOCAL) return out;
  const std::uint32_t format = paramWords(inst)[12 + s];
  if (format == FORMAT_HALF && l > 1) out.registerOffset = 1, out.channelOffset = 2;
  else if (format == FORMAT_WORD && l > 0) out.registerOffset = l, out.channelOffset = l;
  return out;
}

// Channel argument k of vector source s takes argument k + registerOffset; those after the
// span are reset.
void moveChannelArguments(BackendState* state, HwInstruction* inst, std::uint32_t s, const ChannelSpan& span) {
  const std::uint32_t base = 5 * s;
  for (std::uint32_t k = 1; k <= span.span; ++k) {
    if (base + k + span.registerOffset >= inst->sourceCount) raiseBackendErrorInCore(state);
    const HwArgument moved = inst->sources[base + k + span.registerOffset];
    setSourceArgument(state, inst, base + k, &moved);
  }
  for (std::uint32_t k = span.span + 1; k <= 4; ++k) resetSourceArgument(state, inst, base + k);
}

std::uint32_t loweredSwizzle(std::uint32_t swizzle, const ChannelSpan& span) {
  return span.channelOffset == 0 ? swizzle : composeSwizzles(SWIZZLE_SELECTOR_DOWN[span.channelOffset], swizzle);
}

// A 32-bit source in a slot that reaches one register pair only reads its first two
// registers or all four. Moved down from y..w it would read x..z, which only a block-local
// register serves, and those were dealt before the grouping: the source keeps its place
// and its four-register group.
bool shiftLeavesThreeWordRegisters(const HwInstruction* inst, std::uint32_t s, const ChannelSpan& span) {
  return span.span == 3 && paramWords(inst)[12 + s] == FORMAT_WORD &&
         !((getVectorOpcodeSourceMask(inst->opcode) >> s) & 1) &&
         inst->sources[5 * s + 1].registerType != REG_IMMEDIATE;
}

// Moves vector source s down so that its first read channel comes first, when the
// lowered swizzle can be encoded.
void shiftVectorSource(BackendState* state, HwInstruction* inst, std::uint32_t s) {
  const ChannelSpan span = getSourceChannelSpan(state, inst, s);
  if (span.channelOffset == 0 || shiftLeavesThreeWordRegisters(inst, s, span)) return;
  std::uint32_t* words = paramWords(inst);
  std::uint32_t encodable = 0;
  if (!checkSourceSwizzleForOpcode(state, inst, inst->opcode, s, loweredSwizzle(words[s], span), &encodable)) return;
  words[s] = encodable;
  moveChannelArguments(state, inst, s, span);
}

// Shifts the given vector sources together, each by its own offset, when the opcode can
// encode all the lowered swizzles at once.
bool shiftVectorSourcesTogether(BackendState* state, HwInstruction* inst, const std::uint32_t* sources,
                                const ChannelSpan* spans, std::uint32_t count) {
  const std::uint32_t vectorSources = inst->sourceCount / 5;
  if (vectorSources > 4) raiseBackendErrorInCore(state);
  std::uint32_t* words = paramWords(inst);
  std::uint32_t swizzles[4] = {};
  for (std::uint32_t v = 0; v < vectorSources; ++v) swizzles[v] = words[v];
  for (std::uint32_t k = 0; k < count; ++k) swizzles[sources[k]] = loweredSwizzle(words[sources[k]], spans[k]);
  if (!checkSwizzlesSupported(state, inst->opcode, inst, nullptr, swizzles)) return false;
  for (std::uint32_t v = 0; v < vectorSources; ++v) words[v] = swizzles[v];
  for (std::uint32_t k = 0; k < count; ++k)
    if (spans[k].channelOffset != 0) moveChannelArguments(state, inst, sources[k], spans[k]);
  return true;
}

bool secondChannelIsOddTemporary(BackendState* state, const HwInstruction* inst, std::uint32_t s) {
  const HwArgument& second = inst->sources[5 * s + 2];
  if (second.registerType != REG_TEMPORARY) return false;
  const RegisterGroup* node = findRegisterGroupNode(state, second.registerNumber);
  return node != nullptr && node->alignment == GROUP_ALIGN_ODD;
}

// Vector sources read from their first read channel on, before they are grouped.
void normaliseVectorSources(BackendState* state, HwInstruction* inst) {
  if (inst->params == nullptr) raiseBackendErrorInCore(state);
  if (canAdjustSourceSwizzles(state, inst)) {
    for (std::uint32_t s = 0; s < inst->sourceCount / 5; ++s) shiftVectorSource(state, inst, s);
    return;
  }
  if (inst->opcode == HwOpcode::VECTOR_SELECT || inst->opcode == HwOpcode::OPCODE_174_UNNAMED) {
    // Sources 1 and 2 keep equal swizzles: source 0 moves alone, the other two together.
    shiftVectorSource(state, inst, 0);
    const ChannelSpan spans[2] = {getSourceChannelSpan(state, inst, 1), getSourceChannelSpan(state, inst, 2)};
    if (spans[0].registerOffset != spans[1].registerOffset || spans[0].channelOffset != spans[1].channelOffset ||
        spans[0].channelOffset == 0)
      return;
    // Only a one-register shift of equal spans can keep the two swizzles equal; anything
    // else stays where it is (the grouping copies it if it must).
    if (spans[0].span != spans[1].span || spans[0].registerOffset != 1) return;
    if (secondChannelIsOddTemporary(state, inst, 1) || secondChannelIsOddTemporary(state, inst, 2)) return;
    const std::uint32_t sources[2] = {1, 2};
    shiftVectorSourcesTogether(state, inst, sources, spans, 2);
    return;
  }
  if (!isInnerOpcodeForm(inst)) raiseBackendErrorInCore(state);
  const std::uint32_t count = inst->sourceCount / 5 < 2 ? inst->sourceCount / 5 : 2;
  ChannelSpan spans[2] = {};
  bool offset = false;
  for (std::uint32_t k = 0; k < count; ++k) {
    spans[k] = getSourceChannelSpan(state, inst, k);
    offset = offset || spans[k].channelOffset != 0;
  }
  const std::uint32_t sources[2] = {0, 1};
  if (offset) shiftVectorSourcesTogether(state, inst, sources, spans, count);
}

bool acceptsRecord(BackendState* state, const HwInstruction* inst, std::uint32_t slot, const RegisterGroup* node);

// Selectors of a swizzle: channel c in bits 3c to 3c + 2.
std::uint32_t withSelector(std::uint32_t swizzle, std::uint32_t c, std::uint32_t selector) {
  return (swizzle & ~(7u << (3 * c))) | (selector << (3 * c));
}

// The slot order of up to four distinct registers in the two pairs of a vector combine:
// register j goes to slot `slots[j]`'s position; -1 is an empty slot.
struct PairingRow {
  std::int32_t slots[4];
  std::uint32_t swizzle;  // the selector of register j: the slot that holds it
};

constexpr PairingRow PARTIAL_PERMUTATIONS[7] = {
    {{0, -1, 1, -1}, 0x010}, {{0, 1, 2, -1}, 0x088}, {{0, 2, 1, -1}, 0x050}, {{1, 0, 2, -1}, 0x081},
    {{1, 2, 0, -1}, 0x042},  {{2, 0, 1, -1}, 0x011}, {{2, 1, 0, -1}, 0x00A},
};

// Row r of the 24 orders of four registers, in lexicographic order.
PairingRow registerPermutation(std::uint32_t r) {
  std::int32_t order[4] = {0, 1, 2, 3};
  for (std::uint32_t k = 0; k < r; ++k) {
    // The next permutation in lexicographic order.
    std::int32_t i = 2;
    while (i >= 0 && order[i] >= order[i + 1]) --i;
    std::int32_t j = 3;
    while (order[j] <= order[i]) --j;
    std::swap(order[i], order[j]);
    for (std::int32_t a = i + 1, b = 3; a < b; ++a, --b) std::swap(order[a], order[b]);
  }
  PairingRow row{{order[0], order[1], order[2], order[3]}, 0};
  for (std::uint32_t slot = 0; slot < 4; ++slot) row.swizzle |= slot << (3 * static_cast<std::uint32_t>(order[slot]));
  return row;
}

// The move becomes a vector combine of two register pairs whose output selection reads
// what the old swizzle read.
void applyRegisterPairing(BackendState* state, HwInstruction* inst, std::uint32_t selection, const PairingRow& row,
                          const HwArgument* distinct) {
  changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_201_UNNAMED);
  std::uint32_t* words = paramWords(inst);
  words[OUTPUT_SELECTION_WORD] = composeSwizzles(row.swizzle, selection);
  for (std::uint32_t k = 0; k < 2; ++k) {
    resetSourceArgument(state, inst, 5 * k);
    for (std::uint32_t c = 0; c < 2; ++c) {
      const std::int32_t slot = row.slots[2 * k + c];
      if (slot < 0) resetSourceArgument(state, inst, 5 * k + 1 + c);
      else setSourceArgument(state, inst, 5 * k + 1 + c, &distinct[slot]);
    }
    resetSourceArgument(state, inst, 5 * k + 3);
    resetSourceArgument(state, inst, 5 * k + 4);
    const HwArgument& x = inst->sources[5 * k + 1];
    const HwArgument& y = inst->sources[5 * k + 2];
    if (row.slots[2 * k] >= 0 && row.slots[2 * k + 1] >= 0 && x.registerType == REG_TEMPORARY) {
      if (y.registerType != REG_TEMPORARY) raiseBackendErrorInCore(state);
      const std::uint32_t numbers[2] = {x.registerNumber, y.registerNumber};
      linkRegisterRun(state, numbers, 2, GROUP_ALIGN_EVEN);
    }
    words[k] = IDENTITY_SWIZZLE;
    words[VECTOR_FORMAT_WORD + k] = FORMAT_WORD;
  }
}

bool canPairEvenly(BackendState* state, const HwArgument& a, const HwArgument& b) {
  RegisterGroup* records[2] = {findRegisterGroupNode(state, a.registerNumber),
                               findRegisterGroupNode(state, b.registerNumber)};
  return canFormGroupRun(records, 2, GROUP_ALIGN_EVEN);
}

// A 16-bit vector move into one register whose x reads no w and whose y reads no z: the
// channels it takes from the source's second register already sit where the destination
// wants them, so that register becomes the destination's preserved value and the move
// writes only the channels of the first.
bool keepSecondHalfRegister(BackendState* state, HwInstruction* inst) {
  if (inst->destinationCount != 1 || inst->preservedSources[0] != nullptr ||
      inst->destinations[0].dataFormat != FORMAT_HALF)
    return false;
  const std::uint32_t swizzle = paramWords(inst)[0];
  if (swizzleSelector(swizzle, 0) == 3 || swizzleSelector(swizzle, 1) == 2) return false;
  const HwArgument& first = inst->sources[1];
  if (first.registerType != REG_TEMPORARY) return false;
  const RegisterGroup* node = findRegisterGroupNode(state, first.registerNumber);
  if (node != nullptr && node->alignment == GROUP_ALIGN_ODD) return false;
  // A source whose reads stay in its first register has an empty record in place of the
  // second: there is nothing for the unwritten channels to keep.
  const HwArgument second = inst->sources[2];
  if (second.registerType != REG_IMMEDIATE_VECTOR) setPreservedSource(state, inst, 0, &second);
  resetSourceArgument(state, inst, 2);
  // Two write-mask bits per 16-bit channel.
  for (std::uint32_t c = 0; c < 4; ++c) {
    const std::uint32_t selector = swizzleSelector(swizzle, c);
    if (selector == 2 || selector == 3) inst->writeMasks[0] &= ~(3u << (2 * c));
  }
  groupInstructionSources(state, inst);
  return true;
}

// A vector move whose channels read up to four distinct temporaries: fewer registers, or
// two pairs of a vector combine. True when the group is done.
bool remapVectorMove(BackendState* state, HwInstruction* inst, const RegisterGroupEntry& group) {
  if (group.firstArgument != 1 || group.registerCount > 4) raiseBackendErrorInCore(state);
  std::uint32_t* words = paramWords(inst);
  if (words[VECTOR_FORMAT_WORD] == FORMAT_HALF) return keepSecondHalfRegister(state, inst);
  if (words[VECTOR_FORMAT_WORD] != FORMAT_WORD) return false;
  const std::uint32_t n = group.registerCount;
  for (std::uint32_t i = 0; i < n; ++i)
    if (inst->sources[1 + i].registerType != REG_TEMPORARY) return false;
  HwArgument distinct[4];
  std::uint32_t distinctCount = 0;
  std::uint32_t remap = IDENTITY_SWIZZLE;
  for (std::uint32_t c = 0; c < n; ++c) {
    if (getSourceReadMask(state, inst, 1 + c) == 0) continue;
    const HwArgument& member = inst->sources[1 + c];
    std::uint32_t j = 0;
    while (j < distinctCount && !isSameArgument(&distinct[j], &member)) ++j;
    if (j == distinctCount) distinct[distinctCount++] = member;
    remap = withSelector(remap, c, j);
  }
  if (distinctCount == 0) return false;
  const std::uint32_t selection = composeSwizzles(remap, words[0]);
  if (distinctCount == 1) {
    words[0] = selection;
    return true;
  }
  if (distinctCount == 2) {
    applyRegisterPairing(state, inst, selection, PARTIAL_PERMUTATIONS[0], distinct);
    return true;
  }
  if (distinctCount == 3) {
    static constexpr std::uint32_t PAIRS[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
    for (const auto& pair : PAIRS) {
      if (!canPairEvenly(state, distinct[pair[0]], distinct[pair[1]])) continue;
      for (std::uint32_t r = 1; r < 7; ++r) {
        const PairingRow& row = PARTIAL_PERMUTATIONS[r];
        if (row.slots[0] == static_cast<std::int32_t>(pair[0]) && row.slots[1] == static_cast<std::int32_t>(pair[1])) {
          applyRegisterPairing(state, inst, selection, row, distinct);
          return true;
        }
      }
    }
    return false;
  }
  if (n != 4) return false;
  bool pairs[4][4] = {};
  for (std::uint32_t i = 0; i < 4; ++i)
    for (std::uint32_t j = 0; j < 4; ++j) pairs[i][j] = i != j && canPairEvenly(state, distinct[i], distinct[j]);
  for (std::uint32_t r = 0; r < 24; ++r) {
    const PairingRow row = registerPermutation(r);
    if (pairs[row.slots[0]][row.slots[1]] && pairs[row.slots[2]][row.slots[3]]) {
      applyRegisterPairing(state, inst, selection, row, distinct);
      return true;
    }
  }
  return false;
}

// Reads the run that already holds the first member, when every member sits within
// three registers of it. True when the group is done.
bool readExistingRun(BackendState* state, HwInstruction* inst, const RegisterGroupEntry& group) {
  const std::uint32_t f = group.firstArgument;
  const std::uint32_t n = group.registerCount;
  if (f < 1 || (f - 1) % 5 != 0 || n > 4) return false;
  const std::uint32_t s = (f - 1) / 5;
  std::uint32_t* words = paramWords(inst);
  if (words[VECTOR_FORMAT_WORD + s] != FORMAT_WORD) return false;
  for (std::uint32_t i = 0; i < n; ++i)
    if (inst->sources[f + i].registerType != REG_TEMPORARY) return false;
  RegisterGroup* node = findRegisterGroupNode(state, inst->sources[f].registerNumber);
  if (node == nullptr || inst->sources[f].isIndexed() || !acceptsRecord(state, inst, f, node)) return false;
  std::int32_t positions[4] = {};
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t number = inst->sources[f + i].registerNumber;
    bool found = false;
    const RegisterGroup* r = node;
    for (std::int32_t p = 0; p <= 3 && r && !found; ++p, r = r->next)
      if (r->registerNumber == number) positions[i] = p, found = true;
    r = node->previous;
    for (std::int32_t p = -1; p >= -3 && r && !found; --p, r = r->previous)
      if (r->registerNumber == number) positions[i] = p, found = true;
    if (!found) return false;
  }
  RegisterGroup* start = node;
  if (node->alignment == GROUP_ALIGN_ODD) {
    start = node->previous;
    if (start == nullptr) return false;
    for (std::uint32_t i = 0; i < n; ++i) ++positions[i];
  }
  std::int32_t last = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    // A member below the start cannot be read from it: copy instead.
    if (positions[i] < 0) return false;
    if (positions[i] > 4) raiseBackendErrorInCore(state);
    if (positions[i] > last) last = positions[i];
  }
  if (last > 3) return false;
  if (last >= 2 && !((getVectorOpcodeSourceMask(inst->opcode) >> s) & 1)) return false;
  std::uint32_t inner = IDENTITY_SWIZZLE;
  for (std::uint32_t i = 0; i < n; ++i) inner = withSelector(inner, i, static_cast<std::uint32_t>(positions[i]));
  std::uint32_t encodable = 0;
  if (!checkSourceSwizzleForOpcode(state, inst, inst->opcode, s, composeSwizzles(inner, words[s]), &encodable))
    return false;
  words[s] = encodable;
  setGroupAlignment(state, start, GROUP_ALIGN_EVEN, true);
  const RegisterGroup* r = start;
  for (std::int32_t k = 0; k <= last; ++k, r = r->next) {
    if (r == nullptr) raiseBackendErrorInCore(state);
    setSourceRegister(state, inst, f + static_cast<std::uint32_t>(k), REG_TEMPORARY, r->registerNumber,
                      inst->sources[f + static_cast<std::uint32_t>(k)].dataFormat);
  }
  for (std::uint32_t k = static_cast<std::uint32_t>(last) + 1; k < 4; ++k) resetSourceArgument(state, inst, f + k);
  return true;
}

struct CopyRunMatch {
  std::uint64_t mask;
  std::uint32_t count;
  bool partial;
  RegisterGroup* start;
};

bool acceptsRecord(BackendState* state, const HwInstruction* inst, std::uint32_t slot, const RegisterGroup* node) {
  return isSourceOperandAllowed(state, inst, slot,
                                getEffectiveRegisterType(state, inst, REG_TEMPORARY, node->registerNumber),
                                NO_INDEX_REGISTER);
}

// A copy made for this instruction (an earlier group of it); one made for a later
// instruction cannot exist yet.
bool isCopyOfThisInstruction(BackendState* state, const GroupCopyMap* map, const GroupCopy* copy,
                             const RegisterGroup* node) {
  if (copy->node != node || copy->readerPosition > map->position) raiseBackendErrorInCore(state);
  return copy->readerPosition == map->position;
}

// Whether the run holding `node` (standing for member i) can be read in place of the
// members: forward from member i the records must hold the members or earlier copies of
// them, backward only earlier copies.
bool matchCopyRun(BackendState* state, const GroupCopyMap* map, const HwInstruction* inst,
                  const RegisterGroupEntry& group, RegisterGroup* node, std::uint32_t i, CopyRunMatch* out) {
  const std::uint32_t f = group.firstArgument;
  const std::uint32_t n = group.registerCount;
  if (group.flag != 0) {
    const std::uint32_t expected = (i & 1) ? GROUP_ALIGNMENT_FLIP[group.flag] : group.flag;
    if (node->alignment != 0 && node->alignment != expected) return false;
  }
  CopyRunMatch match{std::uint64_t{1} << i, 1, false, node};
  RegisterGroup* record = node;
  for (std::uint32_t j = i + 1; j < n; ++j) {
    record = record->next;
    if (record == nullptr || !acceptsRecord(state, inst, f + j, record)) return false;
    const HwArgument& member = inst->sources[f + j];
    const GroupCopy* copy = record->copy;
    const bool ownCopy = copy != nullptr && isCopyOfThisInstruction(state, map, copy, record);
    const bool matched =
        (member.registerType == REG_TEMPORARY && member.registerNumber == record->registerNumber) ||
        (copy != nullptr && copy->source->registerType == member.registerType &&
         copy->source->registerNumber == member.registerNumber && copy->dataFormat == member.dataFormat);
    if (matched) {
      match.mask |= std::uint64_t{1} << j;
      ++match.count;
      continue;
    }
    if (copy == nullptr || ownCopy) return false;
    match.partial = true;
  }
  for (std::uint32_t j = i; j-- > 0;) {
    match.start = match.start->previous;
    if (match.start == nullptr || match.start->copy == nullptr ||
        isCopyOfThisInstruction(state, map, match.start->copy, match.start))
      return false;
  }
  if (i > 0) match.partial = true;
  *out = match;
  return true;
}

bool mayReuseCopies(const HwInstruction* inst, const RegisterGroupEntry& group) {
  for (std::uint32_t i = 0; i < group.registerCount; ++i) {
    const HwArgument& member = inst->sources[group.firstArgument + i];
    if (member.registerType == REG_ARRAY_ELEMENT || member.registerType == REG_ARRAY_IMMEDIATE || member.isIndexed())
      return false;
  }
  return true;
}

// Reads the members from copies made earlier in the block when a run of them (or of the
// members themselves) covers the group; true when the group is done.
bool reuseEarlierCopies(BackendState* state, GroupCopyMap* map, HwInstruction* inst, const RegisterGroupEntry& group) {
  const std::uint32_t f = group.firstArgument;
  const std::uint32_t n = group.registerCount;
  CopyRunMatch best{};
  bool found = false;
  auto consider = [&](RegisterGroup* node, std::uint32_t i) {
    CopyRunMatch match{};
    if (matchCopyRun(state, map, inst, group, node, i, &match) && (!found || match.count > best.count)) {
      best = match;
      found = true;
    }
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    const HwArgument& member = inst->sources[f + i];
    if (member.registerType != REG_TEMPORARY) continue;
    RegisterGroup* own = findRegisterGroupNode(state, member.registerNumber);
    if (own == nullptr) continue;
    if (acceptsRecord(state, inst, f + i, own)) consider(own, i);
    break;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const HwArgument& member = inst->sources[f + i];
    const GroupCopySource* source = findGroupCopySource(map, member.registerType, member.registerNumber);
    for (GroupCopy* copy = source ? source->firstCopy : nullptr; copy; copy = copy->nextCopy)
      if (copy->dataFormat == member.dataFormat && acceptsRecord(state, inst, f + i, copy->node))
        consider(copy->node, i);
  }
  if (!found) return false;
  const std::uint64_t all = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  if (!best.partial) {
    if (best.mask != all) raiseBackendErrorInCore(state);
    RegisterGroup* record = best.start;
    for (std::uint32_t j = 0; j < n; ++j, record = record->next) {
      const HwArgument& member = inst->sources[f + j];
      if (member.registerType != REG_TEMPORARY || member.registerNumber != record->registerNumber)
        setSourceRegister(state, inst, f + j, REG_TEMPORARY, record->registerNumber, member.dataFormat);
    }
    if (group.flag != 0) setGroupAlignment(state, best.start, group.flag, true);
    return true;
  }
  if (hasCoreFeature(state->core, 27))
    for (std::uint32_t i = 0; i < n; ++i)
      if (inst->sources[f + i].registerType == REG_HARDWARE_CONSTANT) return false;
  // Part of the run is stale: fresh temporaries, filled from the run where it still holds
  // a member and from the member itself elsewhere.
  const std::uint32_t t0 = newTemporaryRange(state, n);
  RegisterGroup* record = best.start;
  for (std::uint32_t i = 0; i < n; ++i, record = record ? record->next : nullptr) {
    const HwArgument member = inst->sources[f + i];
    // A member the instruction does not read (past the channels of a narrower value) only
    // holds its place in the run, as in a fresh copy: copying it would move from no
    // register at all.
    if (!((best.mask >> i) & 1) && getSourceReadMask(state, inst, f + i) == 0) {
      setSourceRegister(state, inst, f + i, REG_TEMPORARY, t0 + i, member.dataFormat);
      continue;
    }
    HwInstruction* move = createInstruction(state);
    setOpcodeWithDestinations(state, move, 1, 1);
    setDestinationRegister(state, move, 0, REG_TEMPORARY, t0 + i, member.dataFormat);
    if ((best.mask >> i) & 1) {
      setSourceRegister(state, move, 0, REG_TEMPORARY, record->registerNumber, member.dataFormat);
      if (record->copy != nullptr) transferGroupCopy(state, record->copy, t0 + i, inst, f + i, map->position);
    } else {
      setSourceArgument(state, move, 0, &member);
      recordGroupCopy(state, map, &move->destinations[0], &member, inst, f + i, map->position);
    }
    insertInstructionBefore(state, inst->block, move, inst);
    setSourceRegister(state, inst, f + i, REG_TEMPORARY, t0 + i, member.dataFormat);
  }
  std::uint32_t numbers[MAX_GROUP_ARGUMENTS];
  for (std::uint32_t i = 0; i < n; ++i) numbers[i] = t0 + i;
  linkRegisterRun(state, numbers, n, group.flag);
  return true;
}

// The two registers of a packed (10-bit) source copied by one masked move with two
// destinations.
void copyPackedPair(BackendState* state, GroupCopyMap* map, HwInstruction* inst, const RegisterGroupEntry& group,
                    std::uint64_t used, const std::uint32_t* readMasks, std::uint32_t t0, HwBlock* secondaryBlock) {
  const std::uint32_t f = group.firstArgument;
  if (used != 3 || group.registerCount < 2) raiseBackendErrorInCore(state);
  const HwArgument members[2] = {inst->sources[f], inst->sources[f + 1]};
  HwInstruction* copy = createInstruction(state);
  setOpcodeWithDestinations(state, copy, HwOpcode::PAIR_MASKED_MOVE, 2);
  for (std::uint32_t k = 0; k < 2; ++k) {
    insertGroupCopy(state, map, inst, copy, k, t0 + k, k, &members[k], f + k);
    copy->writeMasks[k] = readMasks[k];
    copy->liveMasks[k] = readMasks[k];
  }
  setSourceRegister(state, copy, 2, REG_IMMEDIATE, 0, FORMAT_WHOLE);
  setSourceRegister(state, copy, 3, REG_IMMEDIATE, 0, FORMAT_WHOLE);
  static constexpr std::uint32_t MASKED_MOVE_WORDS[6] = {0, 0, 1, 1, 0x12, 0x12};
  for (std::uint32_t w = 0; w < 6; ++w) paramWords(copy)[w] = MASKED_MOVE_WORDS[w];
  placeCopy(state, inst, copy, secondaryBlock);
  if (copy->sources[0].registerType == REG_TEMPORARY) {
    if (copy->sources[1].registerType != REG_TEMPORARY) raiseBackendErrorInCore(state);
    const std::uint32_t numbers[2] = {copy->sources[0].registerNumber, copy->sources[1].registerNumber};
    linkRegisterRun(state, numbers, 2, GROUP_ALIGN_EVEN);
  }
  if (copy->destinations[0].registerType == REG_TEMPORARY) {
    if (copy->destinations[1].registerType != REG_TEMPORARY) raiseBackendErrorInCore(state);
    const std::uint32_t numbers[2] = {copy->destinations[0].registerNumber, copy->destinations[1].registerNumber};
    linkRegisterRun(state, numbers, 2, GROUP_ALIGN_EVEN);
  }
}

// Whether the group's members, as they stand, pass the in-place tests of another slot.
bool readableAtSlot(BackendState* state, HwInstruction* inst, const RegisterGroupEntry& group, std::uint32_t slot) {
  const HwArgument* members = &inst->sources[group.firstArgument];
  if (members[0].registerType == REG_TEMPORARY)
    return canArgumentsFormGroupWithinLimit(state, inst, group.registerCount, members, group.flag, false) &&
           isSourceOperandAllowed(state, inst, slot, effectiveType(state, inst, members[0]), members[0].indexType);
  bool consecutive = false;
  bool encodable = false;
  checkGroupSourceOperand(state, inst, slot, members, group.registerCount, group.flag, &consecutive, &encodable);
  return consecutive && encodable;
}

// The paired three-source blend reads its first source pair from another slot when its
// factors allow the exchange; the group that stood there takes the old place.
bool readFromBlendLayout(BackendState* state, HwInstruction* inst, const RegisterGroupEntry& group,
                         SourceGroupCollector* collector) {
  if (inst->opcode != HwOpcode::PAIR_THREE_SOURCE_BLEND) return false;
  std::uint32_t kind = 0;
  std::uint32_t pair[2] = {};
  if (!matchThreeSourceExchange(state, inst, &kind, pair)) return false;
  if (pair[0] != 0) raiseBackendErrorInCore(state);
  if (group.firstArgument != pair[0]) return false;
  const std::uint32_t proposed = pair[1];
  if (proposed + group.registerCount > inst->sourceCount || !readableAtSlot(state, inst, group, proposed))
    return false;
  applyThreeSourceExchange(state, inst, kind);
  groupSourceRun(state, inst, RegisterGroupEntry{proposed, group.registerCount, group.flag});
  for (std::uint32_t g = 0; g < collector->count; ++g)
    if (collector->groups[g].firstArgument == proposed) collector->groups[g].firstArgument = group.firstArgument;
  return true;
}

// Opcodes whose first two vector sources may change places.
bool canExchangeFirstSources(BackendState* state, const HwInstruction* inst) {
  const std::uint32_t opcode = inst->opcode;
  if ((opcode >= HwOpcode::VECTOR_MULTIPLY_ADD && opcode <= HwOpcode::VECTOR_ADD_NARROW) ||
      (opcode >= HwOpcode::VECTOR_MINIMUM && opcode <= HwOpcode::VECTOR_DOT_PRODUCT_3_NARROW))
    return true;
  if (opcode >= HwOpcode::VECTOR_TEST && opcode <= HwOpcode::VECTOR_TEST_BYTE_MASK && !isInnerOpcodeForm(inst)) {
    if (inst->params == nullptr) raiseBackendErrorInCore(state);
    const std::uint32_t inner = paramWords(inst)[19];
    return inner == HwOpcode::VECTOR_MULTIPLY || inner == HwOpcode::VECTOR_ADD;
  }
  return false;
}

// The group of vector source 0 can be linked but its slot does not read that register
// kind: when the slot of vector source 1 does, the two sources change places and the
// group is linked there. The collected group of source 1 then starts at source 0. The
// alignment that source 0's swizzles let the group drop says nothing of source 1's: the
// group is relaxed for its new place from the alignment it was collected with.
bool readFromExchangedSource(BackendState* state, HwInstruction* inst, const RegisterGroupEntry& group,
                             std::uint32_t collectedFlag, SourceGroupCollector* collector) {
  if (!(getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS) ||
      !canExchangeFirstSources(state, inst) || inst->sourceCount < 10)
    return false;
  // Only a group of vector source 0 can move to source 1 (source 0 may hold no group).
  if (group.firstArgument != 1) return false;
  constexpr std::uint32_t PROPOSED_SLOT = 6;
  if (!readableAtSlot(state, inst, group, PROPOSED_SLOT)) return false;
  if (collector->count < 2) raiseBackendErrorInCore(state);
  if (!commuteVectorSources(state, inst, 0, 1, true)) return false;
  const RegisterGroupEntry moved =
      relaxVectorSourceAlignment(state, inst, 1, RegisterGroupEntry{PROPOSED_SLOT, group.registerCount, collectedFlag});
  groupSourceRun(state, inst, moved);
  collector->groups[1].firstArgument = group.firstArgument;
  return true;
}

// A secondary register gives its room back only when the copy takes its one reader:
// besides its definition and the uses of register groups, exactly one entry. Without
// chains nothing says so, and the register is kept.
bool readOnlyByOneInstruction(BackendState* state, std::uint32_t temporary) {
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, temporary);
  if (chain == nullptr) return false;
  std::uint32_t others = 0;
  for (const ChainEntry* e = chain->firstEntry; e; e = e->next)
    if (!isDefinitionEntryKind(e->kind) && e->kind != ENTRY_IMPLICIT_USE) ++others;
  if (others == 0) raiseBackendErrorInCore(state);
  return others == 1;
}

// A group made only of program constants and copied whole can be computed once, by the
// secondary update program, into secondary registers. Returns the block the copies go to,
// or null when they stay before the instruction.
HwBlock* bindCopiesAsSecondaryRegisters(BackendState* state, HwInstruction* inst, const RegisterGroupEntry& group,
                                        const std::uint32_t* readMasks, std::uint32_t t0) {
  const std::uint32_t f = group.firstArgument;
  const std::uint32_t n = group.registerCount;
  if (!(state->optionBits & OPTION_SECONDARY_HOISTING) || !(state->flags & STATE_CONSTANT_RANGES_BUILT) ||
      state->secondaryUpdateFunction == nullptr || isInSecondaryUpdateProgram(state, inst) ||
      !isSourceOperandAllowed(state, inst, f, REG_HARDWARE_3, NO_INDEX_REGISTER))
    return nullptr;
  HwBlock* block = getSecondaryRegisterFile(state)->updateBlock;
  if (block == nullptr) return nullptr;
  // Members already standing in a secondary register give their register back.
  ConstantBinding* standing[MAX_GROUP_ARGUMENTS] = {};
  std::uint32_t room = n;
  for (std::uint32_t i = 0; i < n; ++i) {
    const HwArgument& member = inst->sources[f + i];
    if (member.registerType != REG_TEMPORARY) continue;
    const RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, member.registerNumber);
    ConstantBinding* binding = info != nullptr ? info->binding : nullptr;
    if (binding == nullptr || binding->array == nullptr || binding->array->backing.registerType != REG_COMMON_29 ||
        !readOnlyByOneInstruction(state, member.registerNumber))
      continue;
    standing[i] = binding;
    room -= room < binding->size ? room : binding->size;
  }
  if (!hasSecondaryRegisterRoom(state, ANY_SECONDARY_INDEX, room, 0)) return nullptr;
  for (std::uint32_t i = 0; i < n; ++i) {
    const HwArgument& member = inst->sources[f + i];
    createConstantBinding(state, static_cast<std::int32_t>(member.dataFormat), 0, 0, 1, t0 + i, 15,
                          BINDING_COMPUTED, 0);
    if (readMasks[i] != 0) markUpdateProgramLiveOut(state, REG_TEMPORARY, t0 + i, readMasks[i]);
    if (standing[i] != nullptr) {
      const std::uint32_t kept =
          getUpdateProgramLiveOut(state, REG_TEMPORARY, member.registerNumber) & ~readMasks[i] & 15;
      markUpdateProgramLiveOut(state, REG_TEMPORARY, member.registerNumber, 0);
      if (kept != 0) markUpdateProgramLiveOut(state, REG_TEMPORARY, member.registerNumber, kept);
    }
  }
  return block;
}

}  // namespace

bool canAdjustSourceSwizzles(BackendState* state, const HwInstruction* inst) {
  if (inst->opcode == HwOpcode::VECTOR_SELECT || inst->opcode == HwOpcode::OPCODE_174_UNNAMED) return false;
  if (isInnerOpcodeForm(inst)) {
    const std::uint32_t inner = paramWords(inst)[19];
    return (getOpcodeDescriptor(state, inner).flags1 & OPCODE1_SINGLE_VECTOR_DESTINATION) != 0;
  }
  return true;
}

RegisterGroupEntry relaxVectorSourceAlignment(BackendState* state, const HwInstruction* inst,
                                              std::uint32_t sourceIndex, const RegisterGroupEntry& group) {
  RegisterGroupEntry out = group;
  const std::uint32_t first = group.firstArgument;
  if (first < 1 || (first - 1) % 5 != 0) raiseBackendErrorInCore(state);
  const std::uint32_t s = (first - 1) / 5;
  // The inner-opcode form keeps its alignment: its swizzles follow the inner opcode.
  if (isInnerOpcodeForm(inst)) {
    if (sourceIndex != s) raiseBackendErrorInCore(state);
    return out;
  }
  if (!canAdjustSourceSwizzles(state, inst)) return out;
  const std::uint32_t* words = paramWords(inst);
  const std::uint32_t format = words[12 + s];
  if (format == FORMAT_PACKED) return out;
  if (format > FORMAT_PACKED) raiseBackendErrorInCore(state);
  const std::uint32_t type = inst->sources[first].registerType;
  if (type == REG_BLOCK_LOCAL || type == REG_IMMEDIATE) return out;
  if (group.registerCount > 4) raiseBackendErrorInCore(state);
  const std::uint32_t lanes = readRegisterChannels(state, inst, s);
  const std::uint32_t l = LOWEST_CHANNEL[lanes];
  const std::uint32_t h = HIGHEST_CHANNEL[lanes];
  if (l == 0 && h == 3) return out;
  std::uint32_t encodable = 0;
  if (format == FORMAT_HALF && h < 2) {
    if (checkSourceSwizzleForOpcode(state, inst, inst->opcode, s, composeSwizzles(SWIZZLE_SELECTOR_UP[2], words[s]),
                                    &encodable)) {
      if (out.registerCount != 1) raiseBackendErrorInCore(state);
      out.flag = GROUP_ALIGN_NONE;
    }
  } else if (format == FORMAT_WORD && l == 0) {
    if (!((getVectorOpcodeSourceMask(inst->opcode) >> s) & 1)) {
      if (h > 1) raiseBackendErrorInCore(state);
      if (h == 1) return out;
    }
    if (checkSourceSwizzleForOpcode(state, inst, inst->opcode, s, composeSwizzles(SWIZZLE_SELECTOR_UP[1], words[s]),
                                    &encodable))
      out.flag = GROUP_ALIGN_NONE;
  }
  return out;
}

void groupSourceOperands(BackendState* state, GroupCopyMap* map, HwInstruction* inst) {
  if (getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS)
    normaliseVectorSources(state, inst);
  SourceGroupCollector collector{};
  forEachSourceRegisterGroup(state, inst, collectSourceGroup, &collector);
  for (std::uint32_t g = 0; g < collector.count; ++g) {
    RegisterGroupEntry group = collector.groups[g];
    if (getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS)
      group = relaxVectorSourceAlignment(state, inst, (group.firstArgument - 1) / 5, group);
    if (group.firstArgument + group.registerCount > inst->sourceCount || group.registerCount > MAX_GROUP_ARGUMENTS)
      raiseBackendErrorInCore(state);
    bool linkable = false;
    if (canReadInPlace(state, inst, group, &linkable)) {
      groupSourceRun(state, inst, group);
      continue;
    }
    if (g == 0 && linkable &&
        (readFromBlendLayout(state, inst, group, &collector) ||
         readFromExchangedSource(state, inst, group, collector.groups[g].flag, &collector)))
      continue;
    if (inst->sources[group.firstArgument].registerType != REG_TEMPORARY) {
      if (readConsecutiveHardwareConstants(state, inst, group) || readLiteralRun(state, inst, group)) continue;
    } else if (getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS) {
      if (inst->opcode == HwOpcode::VECTOR_MOVE && remapVectorMove(state, inst, group)) continue;
      if (readExistingRun(state, inst, group)) continue;
    }
    copyMixedOrAllMembers(state, map, inst, group, linkable);
  }
}

void copySourceGroup(BackendState* state, GroupCopyMap* map, HwInstruction* inst, const RegisterGroupEntry& group,
                     std::uint64_t copyMask, bool linkable) {
  const std::uint32_t f = group.firstArgument;
  const std::uint32_t n = group.registerCount;
  if (n == 0) return;
  if (n > MAX_GROUP_ARGUMENTS || f + n > inst->sourceCount) raiseBackendErrorInCore(state);
  if (inst->block == nullptr) raiseBackendErrorInCore(state);
  // A copy read again by a later instruction stays live up to it; when the copied
  // registers stay live as well (read later, or past the block), the value takes its
  // registers twice over that stretch. In a long block (regions merged by predication)
  // that is what runs a program out of registers, so the attempt that keeps the fewest
  // values live copies afresh for each reader.
  if (map != nullptr && state->freshGroupCopies == 0 && mayReuseCopies(inst, group) &&
      reuseEarlierCopies(state, map, inst, group))
    return;
  std::uint32_t readMasks[MAX_GROUP_ARGUMENTS] = {};
  std::uint64_t used = 0;
  bool largeImmediate = false;
  bool allConstant = true;
  std::uint32_t usedCount = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!((copyMask >> i) & 1)) continue;
    readMasks[i] = getSourceReadMask(state, inst, f + i);
    if (readMasks[i] == 0) continue;
    used |= std::uint64_t{1} << i;
    ++usedCount;
    const HwArgument& member = inst->sources[f + i];
    if (!isProgramConstantOperand(state, &member)) allConstant = false;
    if (member.registerType == REG_IMMEDIATE && member.registerNumber > LARGEST_SMALL_IMMEDIATE) largeImmediate = true;
  }
  const std::uint32_t t0 = newTemporaryRange(state, n);
  const std::uint32_t firstFormat = inst->sources[f].dataFormat;
  const std::uint64_t allMembers = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  HwBlock* secondaryBlock = allConstant && (copyMask & allMembers) == allMembers
                                ? bindCopiesAsSecondaryRegisters(state, inst, group, readMasks, t0)
                                : nullptr;

  if (!largeImmediate && hasCoreFeature(state->core, 27) && usedCount > 1 && firstFormat == FORMAT_PACKED &&
      linkable) {
    copyPackedPair(state, map, inst, group, used, readMasks, t0, secondaryBlock);
    return;
  }
  if (!largeImmediate && hasCoreFeature(state->core, 27) && usedCount > 1 && firstFormat <= FORMAT_HALF) {
    for (std::uint32_t k = 0; k < n / 2; ++k) {
      const std::uint32_t i = 2 * k;
      const std::uint64_t pair = std::uint64_t{3} << i;
      if ((used & pair) != pair) continue;
      RegisterGroup* records[2] = {recordOfTemporary(state, inst->sources[f + i]),
                                   recordOfTemporary(state, inst->sources[f + i + 1])};
      const std::uint32_t alignment = firstFormat == FORMAT_HALF ? GROUP_ALIGN_EVEN : GROUP_ALIGN_NONE;
      bool made = false;
      if (records[0] && records[1] && records[0] != records[1] && canFormGroupRun(records, 2, alignment))
        made = emitPairCopy(state, map, inst, HwOpcode::VECTOR_MOVE, 0, f, i, &readMasks[i], 1, firstFormat, alignment,
                            t0 + i, secondaryBlock);
      else if (firstFormat == FORMAT_WORD)
        made = emitPairCopy(state, map, inst, HwOpcode::OPCODE_201_UNNAMED, PAIR_SELECTION, f, i, &readMasks[i], 5,
                            firstFormat, alignment, t0 + i, secondaryBlock);
      if (made) copyMask &= ~pair;
    }
  }

  if (inst->sources[f].registerType == REG_BLOCK_LOCAL) raiseBackendErrorInCore(state);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!((copyMask >> i) & 1)) continue;
    if (!((used >> i) & 1)) {
      setSourceRegister(state, inst, f + i, REG_TEMPORARY, t0 + i, inst->sources[f + i].dataFormat);
      continue;
    }
    const HwArgument member = inst->sources[f + i];
    HwInstruction* move = createInstruction(state);
    setOpcodeWithDestinations(state, move, 1, 1);
    insertGroupCopy(state, map, inst, move, 0, t0 + i, 0, &member, f + i);
    if (member.registerType == REG_HARDWARE_CONSTANT && hasCoreFeature(state->core, 27))
      setSourceRegister(state, move, 0, REG_IMMEDIATE, getHardwareConstantValue(state, member.registerNumber),
                        member.dataFormat);
    placeCopy(state, inst, move, secondaryBlock);
  }
  linkSourceRun(state, inst, f, n, group.flag);
}

}  // namespace vorna
