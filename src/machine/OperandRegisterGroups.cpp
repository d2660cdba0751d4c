// Register groups of instruction operands, by the opcode's descriptor flags, and the
// channels destinations really write.
#include "machine/OperandRegisterGroups.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/ProgramDescription.h"
#include "machine/vector/VectorModel.h"

namespace vorna {

namespace {

// Parameter words of the sampling opcodes' destination groups.
constexpr std::uint32_t SAMPLING_GROUP_COUNT_WORD = 24;
// Group k's record takes the four words from 25 + 4 * k. Its first word is the number of
// destinations it covers and its fourth decides the format constraint.
constexpr std::uint32_t SAMPLING_FIRST_GROUP_WORD = 25;

constexpr std::uint32_t OPCODE_FLAG0_BIT17 = 1u << 17;
constexpr std::uint32_t OPCODE_FLAG0_BIT21 = 1u << 21;
constexpr std::uint32_t OPCODE_FLAG0_BIT27 = 1u << 27;
// Vector parameter blocks: the data format of vector source s is word 12 + s.
constexpr std::uint32_t VECTOR_FORMAT_WORD = 12;
// A nonzero word means the instruction has two destinations, of which only the second is listed as
// a group.
constexpr std::uint32_t VECTOR_DESTINATION_PAIR_WORD = 18;

// The bound is checked before the write, so a full list raises an error instead of running past
// the array. The caller must have set the count to 0 first. A group of zero registers is stored
// like any other.
void add(BackendState* state, RegisterGroupList* out, std::uint32_t first, std::uint32_t count, std::uint32_t flag) {
  checkBackend(state, out->count < MAX_OPERAND_REGISTER_GROUPS);
  out->groups[out->count++] = RegisterGroupEntry{first, count, flag};
}

const std::uint32_t* requireParams(BackendState* state, const HwInstruction* inst) {
  checkBackend(state, inst->params != nullptr);
  return paramWords(inst);
}

const HwArgument& sourceAt(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  checkBackend(state, i < inst->sourceCount);
  return inst->sources[i];
}

// The positions of the groups are fixed (0, 6, 11, 12 and 19). Only the length of the groups at 0
// and 12 comes from the parameter words, and that of the group at 6 from the core's unit count.
// With core feature 27 the groups ask for an even start, except the one at 19.
void listSamplingSources(BackendState* state, const HwInstruction* inst, RegisterGroupList* out) {
  const std::uint32_t* words = requireParams(state, inst);
  const std::uint32_t flag = hasCoreFeature(state->core, 27) ? 1 : 0;
  add(state, out, 0, words[0], flag);
  // An immediate in source 6 occupies no registers, so no group is listed for it. Only opcodes
  // with descriptor bit 21 may have one there.
  if (sourceAt(state, inst, 6).registerType != REG_IMMEDIATE_VECTOR)
    add(state, out, 6, state->coreUnitCount, flag);
  else
    checkBackend(state, (getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_FLAG0_BIT21) != 0);
  if (inst->opcode == HwOpcode::TEXTURE_SAMPLE_GRADIENT) add(state, out, 12, words[2], flag);
  if (inst->opcode == HwOpcode::TEXTURE_SAMPLE_BIAS || inst->opcode == HwOpcode::TEXTURE_SAMPLE_REPLACE)
    add(state, out, 11, 1, flag);
  add(state, out, 19, 1, 0);
}

// Vector sources take five records each, and the registers are the last four. Source s = 1 has its
// registers at records 6 to 9. The division ignores a remainder of fewer than five records.
void listVectorSources(BackendState* state, const HwInstruction* inst, RegisterGroupList* out) {
  const std::uint32_t* words = requireParams(state, inst);
  for (std::uint32_t s = 0; s < inst->sourceCount / 5; ++s) {
    std::uint32_t count;
    // The format decides how many of the four register records are in use. A value other than 0, 1
    // or 2 is an error, so a new format needs a case here.
    switch (words[VECTOR_FORMAT_WORD + s]) {
      case 0: count = 4; break;
      case 1: case 2: count = 2; break;
      default: raiseBackendErrorInCore(state);
    }
    // Immediates at the end of the run are dropped because they need no register. With format 0
    // and s = 1, immediates in records 8 and 9 leave the group {6, 2}. An immediate in front of a
    // register stays inside the group, and four immediates give a group of zero registers.
    const std::uint32_t first = 5 * s + 1;
    while (count > 0 && sourceAt(state, inst, first + count - 1).registerType == REG_IMMEDIATE_VECTOR) --count;
    std::uint32_t flag = 1;
    // The first vector source of this opcode needs an even start only if its layout row says so.
    // The other vector sources always need one.
    if (inst->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS && s == 0)
      flag = getLayoutRowWord1(state, inst) != 0 ? 1 : 0;
    add(state, out, first, count, flag);
  }
}

// Four sources with packed pairs give the groups {0, 2, 1} and {2, 2, 1}. If the pairs are not
// packed they give {0, 1, 0} and {2, 1, 0}, and the odd records are not listed at all.
void listSourcePairs(BackendState* state, const HwInstruction* inst, RegisterGroupList* out) {
  for (std::uint32_t k = 0; 2 * k < inst->sourceCount; ++k) {
    const bool packed = sourceAt(state, inst, 2 * k).dataFormat == FORMAT_PACKED;
    std::uint32_t count = 1;
    // An immediate as the second half leaves one register in the group. The count test comes first
    // so that the second record is read only when it exists.
    if (packed)
      count = 2 * k + 1 < inst->sourceCount &&
                      inst->sources[2 * k + 1].registerType == REG_IMMEDIATE_VECTOR
                  ? 1
                  : 2;
    add(state, out, 2 * k, count, packed ? 1 : 0);
  }
}

// Only records at the end are dropped: one without channels between two real registers still
// counts, since the registers must stay consecutive. The result may be 0. The caller must keep
// first + count within the destination count.
std::uint32_t trimmedDestinationCount(const HwInstruction* inst, std::uint32_t first, std::uint32_t count) {
  while (count > 0 && inst->destinations[first + count - 1].registerType == REG_NO_CHANNELS) --count;
  return count;
}

// The first matching rule decides. Opcodes with a vector format return inside the first block, so
// the packed and core rules below never apply to them.
std::uint32_t plainDestinationFlag(BackendState* state, const HwInstruction* inst,
                                   const HwOpcodeDescriptor& descriptor) {
  const std::uint32_t opcode = inst->opcode;
  if (descriptor.flags0 & OPCODE_VECTOR_FORMAT) {
    if (inst->destinationCount == 1 && (descriptor.flags1 & OPCODE1_SINGLE_VECTOR_DESTINATION)) return 0;
    if (opcode >= HwOpcode::OPCODE_195_UNNAMED && opcode <= HwOpcode::OPCODE_197_UNNAMED) return 0;
    // The opcode is tested first, so the parameter block is required only for opcode 194.
    if (opcode == HwOpcode::OPCODE_194_UNNAMED && requireParams(state, inst)[45] == 0) return 0;
    return 1;
  }
  if ((descriptor.flags0 & OPCODE_FLAG0_BIT27) && inst->destinationCount > 0 &&
      inst->destinations[0].dataFormat == FORMAT_PACKED)
    return 1;
  if (opcode == HwOpcode::ABSOLUTE_LOAD_8) return 1;
  if (hasCoreFeature(state->core, 27) && (descriptor.flags0 & OPCODE_CORE_GROUPING)) {
    // The index in parameter word 3 is checked even when a single destination makes the flag 0.
    checkBackend(state, state->description != nullptr &&
                            requireParams(state, inst)[3] <
                                state->description->words[ProgramDescription::TEXTURE_READ_COUNT_WORD]);
    if (inst->destinationCount >= 2) return 1;
  }
  return 0;
}

// This bit is tested in flags2, while the three below belong to flags.
constexpr std::uint32_t STATE2_LOOSE_CHANNEL_ZERO = 0x40;
constexpr std::uint32_t STATE_HALF_MOVES = 0x100;
constexpr std::uint32_t STATE_SPECIAL_MOVE_WIDENING = 1u << 25;
constexpr std::uint32_t STATE_VECTOR_WIDENING = 1u << 26;

const std::uint32_t* wordsOf(BackendState* state, const HwInstruction* inst) {
  const std::uint32_t* p = paramWords(inst);
  checkBackend(state, p != nullptr);
  return p;
}

// Widens a mask to whole channel pairs: 4 becomes 12, and 5, which touches both pairs, becomes 15.
std::uint32_t halves(std::uint32_t mask) { return ((mask & 3) ? 3u : 0u) | ((mask & 12) ? 12u : 0u); }

// Each step clears the lowest set bit, so the loop runs once per channel: 11, 10, 8, 0 gives 3.
std::uint32_t channelCount(std::uint32_t mask) {
  std::uint32_t n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

}  // namespace

// The first matching rule decides and the others are not tried. An empty list means that the
// sources are independent single registers.
void listMultiRegisterSources(BackendState* state, const HwInstruction* inst, RegisterGroupList* out) {
  out->count = 0;
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  if (descriptor.flags0 & OPCODE_SAMPLING_GROUPS) listSamplingSources(state, inst, out);
  else if (inst->opcode == HwOpcode::OPCODE_127_UNNAMED)
    add(state, out, 0, 2, 0);
  else if (descriptor.flags0 & OPCODE_VECTOR_SOURCE_GROUPS) listVectorSources(state, inst, out);
  else if (descriptor.flags0 & OPCODE_SOURCE_PAIRS) listSourcePairs(state, inst, out);
}

// The special opcodes must come before the general rules, since each returns with a layout that
// the last line would replace by one group over all destinations. An empty list means that no
// destination is grouped.
void listMultiRegisterDestinations(BackendState* state, const HwInstruction* inst, RegisterGroupList* out) {
  out->count = 0;
  const std::uint32_t opcode = inst->opcode;
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, opcode);
  const std::uint32_t count = inst->destinationCount;
  // Without core feature 27 these two opcodes fall through to the descriptor rules below.
  if (hasCoreFeature(state->core, 27) &&
      (opcode == HwOpcode::OPCODE_135_UNNAMED || opcode == HwOpcode::OPCODE_176_UNNAMED)) {
    checkBackend(state, count == 1);
    add(state, out, 0, 1, 1);
    return;
  }
  // A packed result of the register-pair opcodes spans two registers that count as one
  // 64-bit unit, so its registers form a group as well.
  // The two results of the byte-mask test are the halves of one 64-bit register. Its
  // descriptor carries neither grouping flag, so the pair is listed before those decide.
  if (opcode == HwOpcode::VECTOR_TEST_BYTE_MASK) {
    checkBackend(state, count == 2);
    add(state, out, 0, 2, 1);
    return;
  }
  const bool packedPair = (descriptor.flags0 & OPCODE_FLAG0_BIT27) && count > 0 &&
                          inst->destinations[0].dataFormat == FORMAT_PACKED;
  if (!(descriptor.flags0 & (OPCODE_CORE_GROUPING | OPCODE_FLAG0_BIT17)) && !packedPair) return;
  if (opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) {
    checkBackend(state, requireParams(state, inst)[VECTOR_DESTINATION_PAIR_WORD] == 0);
    for (std::uint32_t g = 0; g < 2; ++g) {
      checkBackend(state, 4 * g < count);
      // Each group covers at most four records. With six destinations the groups start at 0 and 4,
      // and the second has two records before trimming.
      const std::uint32_t n = trimmedDestinationCount(inst, 4 * g, count - 4 * g < 4 ? count - 4 * g : 4);
      add(state, out, 4 * g, n, g == 1 ? 1 : (getLayoutRowWord2(state, inst) != 0 ? 1 : 0));
    }
    return;
  }
  if (opcode == HwOpcode::VECTOR_TEST) {
    // The first four destinations are never part of a group. Six destinations give {4, 2, 1}; four
    // or fewer leave the list empty.
    if (count > 4) add(state, out, 4, count - 4, 1);
    return;
  }
  // Destination 0 must have an empty write mask here, so only destination 1 is listed, and it asks
  // for an odd start.
  if ((descriptor.flags0 & OPCODE_VECTOR_FORMAT) && requireParams(state, inst)[VECTOR_DESTINATION_PAIR_WORD] != 0) {
    checkBackend(state, count == 2 && inst->writeMasks[0] == 0);
    add(state, out, 1, 1, 2);
    return;
  }
  add(state, out, 0, count, plainDestinationFlag(state, inst, descriptor));
}

// The groups are listed before the first callback, so a callback that edits operands does not
// change which groups are visited.
void forEachSourceRegisterGroup(BackendState* state, HwInstruction* inst, RegisterGroupCallback callback,
                                void* data) {
  RegisterGroupList list;
  listMultiRegisterSources(state, inst, &list);
  // Single operands are visited only if the list is empty. Once there is a group, sources outside
  // all groups get no callback.
  if (list.count == 0) {
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
      // The entry lives for one pass of the loop, so the callback must copy it to keep it.
      const RegisterGroupEntry single{i, 1, 0};
      callback(state, inst, &single, data);
    }
    return;
  }
  for (std::uint32_t g = 0; g < list.count; ++g) callback(state, inst, &list.groups[g], data);
}

void forEachDestinationRegisterGroup(BackendState* state, HwInstruction* inst, RegisterGroupCallback callback,
                                     void* data) {
  RegisterGroupList list;
  listMultiRegisterDestinations(state, inst, &list);
  // As for sources, a destination outside the listed groups is skipped: VECTOR_TEST with six
  // destinations reports only records 4 and 5.
  if (list.count == 0) {
    for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
      const RegisterGroupEntry single{i, 1, 0};
      callback(state, inst, &single, data);
    }
    return;
  }
  for (std::uint32_t g = 0; g < list.count; ++g) callback(state, inst, &list.groups[g], data);
}

// Vector opcodes decide by the destination's own format and sampling opcodes by the group record
// that covers it. Other opcodes have no constraint.
bool hasDestinationFormatConstraint(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  if (descriptor.flags0 & OPCODE_VECTOR_FORMAT) {
    if (inst->opcode == HwOpcode::VECTOR_TEST && i < 4) return false;
    checkBackend(state, i < inst->destinationCount);
    return inst->destinations[i].dataFormat != FORMAT_PACKED;
  }
  if (descriptor.flags0 & OPCODE_SAMPLING_GROUPS) {
    const std::uint32_t* words = paramWords(inst);
    checkBackend(state, words != nullptr);
    const std::uint32_t groups = words[SAMPLING_GROUP_COUNT_WORD];
    // The group sizes are summed to find the one that holds i. With sizes 4 and 2, i = 5 fails the
    // first test, then passes 5 < 6, and word 32 gives the answer. An index past the last group is
    // an error, not false.
    std::uint32_t first = 0;
    for (std::uint32_t k = 0; k < groups; ++k) {
      const std::uint32_t* group = words + SAMPLING_FIRST_GROUP_WORD + 4 * k;
      if (i < first + group[0]) return group[3] != 0;
      first += group[0];
    }
    raiseBackendErrorInCore(state);
  }
  return false;
}

std::int32_t narrowGroupWriteLanes(BackendState* state, HwInstruction* inst, std::uint32_t g,
                                   const HwArgument* destination, std::uint32_t lanes) {
  checkBackend(state,
               inst->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS && (state->flags & STATE_HALF_MOVES) != 0);
  std::uint32_t* p = paramWords(inst);
  checkBackend(state, p != nullptr);
  // Group 1 returns before the offset rules, so word 17 concerns group 0 only.
  if (g == 1) return lanes != 0 ? static_cast<std::int32_t>(lanes) : -1;
  checkBackend(state, g == 0);
  const bool wide = getLayoutRowWord2(state, inst) != 0;
  const std::uint32_t format = destination->dataFormat;
  const bool internal = destination->registerType == REG_BLOCK_LOCAL;
  // The lane-offset rule: a single lane moves the offset to its pair, several keep 0.
  auto moveOffset = [&]() {
    if (wide) {
      checkBackend(state, p[17] == 0 || p[17] == 2);
      return;
    }
    // Tests for exactly one lane. Lanes 8 give c = 3: word 17 must hold 2, the start of that pair,
    // and becomes 3. The check accepts only a pair's start, so the offset must not already have
    // been moved to an odd lane.
    if (lanes != 0 && (lanes & (lanes - 1)) == 0) {
      std::uint32_t c = 0;
      while (!(lanes & (1u << c))) ++c;
      checkBackend(state, p[17] == (c < 2 ? 0u : 2u));
      p[17] = c;
    } else {
      checkBackend(state, p[17] == 0);
    }
  };
  if ((format == FORMAT_HALF && !internal) || (format == FORMAT_WORD && !internal)) {
    if (format == FORMAT_HALF) checkBackend(state, !internal);
    // The 16-bit form writes from lane 0: a register pair (four lanes) for a layout with
    // two result registers, else the one register of lanes 0 and 1.
    if (p[26] != 0) {
      checkBackend(state, p[17] == 0 && (wide || !(lanes & 12)));
      return wide ? 15 : 3;
    }
    moveOffset();
    // The window is one lane, or two for a wide layout, shifted by the offset: wide with offset 2
    // gives 12, narrow with offset 3 gives 8. A requested lane outside it is an error. An empty
    // request still returns the window.
    const std::uint32_t window = (wide ? 3u : 1u) << p[17];
    checkBackend(state, (lanes & ~window) == 0);
    return static_cast<std::int32_t>(window);
  }
  if (format == FORMAT_HALF && internal) raiseBackendErrorInCore(state);
  if (format == FORMAT_WORD && internal) {
    // The offset is checked again after the move because this form must start at lane 0. In a
    // narrow layout a single lane other than 0 therefore raises an error.
    checkBackend(state, p[17] == 0);
    moveOffset();
    checkBackend(state, p[17] == 0);
    return p[27] == 0 ? 15 : 7;
  }
  raiseBackendErrorInCore(state);
}

bool writesWordRegisterPairs(BackendState* state, const HwInstruction* inst) {
  const std::uint32_t op = inst->opcode;
  if (op != HwOpcode::VECTOR_MULTIPLY_ADD && op != HwOpcode::OPCODE_172_UNNAMED && op != HwOpcode::VECTOR_SELECT &&
      op != HwOpcode::OPCODE_174_UNNAMED)
    return false;
  // The count is tested first so that destination 0 exists when it is read. Its format and
  // register type stand for the whole instruction.
  return inst->destinationCount != 0 && inst->destinations[0].dataFormat == FORMAT_WORD &&
         inst->destinations[0].registerType != REG_BLOCK_LOCAL && takesHalfVectorForm(state, inst);
}

// The rules run from special to general and the first match returns, so their order matters. For
// the opcode with two destination groups the call can change parameter word 17, so it is not a
// pure query.
std::int32_t getVectorOperandChannelMask(BackendState* state, HwInstruction* inst, std::uint32_t n,
                                         std::uint32_t mask) {
  const std::uint32_t op = inst->opcode;
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, op);
  checkBackend(state, n < inst->destinationCount);
  const HwArgument& destination = inst->destinations[n];
  const bool laneDestinations = (state->flags & STATE_REGISTER_WIDTH) != 0;
  if (descriptor.flags0 & OPCODE_VECTOR_FORMAT) {
    if (!(state->flags & STATE_VECTOR_WIDENING)) return static_cast<std::int32_t>(mask);
    // The range test relies on these opcodes being numbered consecutively.
    if (op >= HwOpcode::VECTOR_TEST && op <= HwOpcode::VECTOR_TEST_BYTE_MASK) return 15;
    if (op == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) {
      // In this mode n is itself the group number, 0 or 1. With lane destinations each record is
      // one register, so n / 4 is the group and n % 4 the place in it.
      if (!laneDestinations) return narrowGroupWriteLanes(state, inst, n, &destination, mask);
      const std::int32_t lanes = narrowGroupWriteLanes(state, inst, n / 4, &inst->destinations[4 * (n / 4)], mask);
      // A result of -1 becomes all ones here, so every lane tests as set and the register is
      // written whole.
      const std::uint32_t l = static_cast<std::uint32_t>(lanes);
      const std::uint32_t c = n % 4;
      if (destination.dataFormat == FORMAT_WORD) return (l >> c) & 1 ? 15 : 0;
      if (destination.dataFormat == FORMAT_HALF) {
        // A half-format register holds two lanes. Place 1 tests lanes 2 and 3, so lanes 12 give 15
        // there and 0 at place 0. A pair with only one lane set is an error.
        if (c < 2) {
          const std::uint32_t pair = (l >> (2 * c)) & 3;
          if (pair == 3) return 15;
          if (pair == 0) return 0;
          raiseBackendErrorInCore(state);
        }
        checkBackend(state, mask == 0);
        return 0;
      }
      raiseBackendErrorInCore(state);
    }
    if (op == HwOpcode::VECTOR_MULTIPLY_ADD || op == HwOpcode::OPCODE_172_UNNAMED || op == HwOpcode::VECTOR_SELECT ||
        op == HwOpcode::OPCODE_174_UNNAMED) {
      // A 32-bit result is written channel by channel, unless a 16-bit source takes the
      // instruction to the 16-bit form, which writes whole registers: channel pairs.
      if (destination.dataFormat != FORMAT_HALF && !writesWordRegisterPairs(state, inst) && !laneDestinations)
        return static_cast<std::int32_t>(mask);
      if (destination.registerType == REG_BLOCK_LOCAL) return static_cast<std::int32_t>(mask);
      if (laneDestinations) {
        checkBackend(state, n < 2);
        // The registers of a 32-bit result in the 16-bit form are written as one pair.
        if (writesWordRegisterPairs(state, inst)) return 15;
        return mask != 0 ? 15 : 0;
      }
      checkBackend(state, n == 0);
      // Without lane destinations the mask is widened to pairs, so a request for channel 1 alone
      // writes channels 0 and 1.
      return static_cast<std::int32_t>(halves(mask));
    }
    return static_cast<std::int32_t>(mask);
  }
  if (n == 1 && (descriptor.flags0 & (1u << 27))) {
    checkBackend(state, destination.dataFormat == FORMAT_PACKED);
    // With channel 0 requested the whole register is written, otherwise channels 1 to 3, even for
    // an empty mask. A nonempty mask without channel 0, such as 2, is allowed only when the state
    // bit is set. Opcodes without an exact mask go on to the rules below.
    if (descriptor.flags1 & OPCODE1_EXACT_DESTINATION_MASK) {
      if (mask & 1) return 15;
      if (mask != 0) checkBackend(state, (state->flags2 & STATE2_LOOSE_CHANNEL_ZERO) != 0);
      return 14;
    }
  }
  const std::uint32_t p = channelCount(mask);
  if ((op == HwOpcode::SWIZZLED_MOVE || op == HwOpcode::SELECTOR_MOVE) && p == 3) return 15;
  if (destination.registerType == REG_INDEX) return mask != 0 ? 15 : 0;
  if ((state->flags & STATE_SPECIAL_MOVE_WIDENING) &&
      (op == HwOpcode::OPCODE_75_UNNAMED || op == HwOpcode::HALF_SELECT || op == HwOpcode::OPCODE_91_UNNAMED) &&
      inst->destinations[0].registerType != REG_BLOCK_LOCAL) {
    checkBackend(state, n == 0);
    // Any of the first three channels brings in all three: 2 becomes 7 and 10 becomes 15. A mask
    // of 8 or 0 is left to the later rules.
    if (mask & 7) return static_cast<std::int32_t>(mask | 7);
  }
  if (p > 2 &&
      (op == HwOpcode::CHANNEL_MOVE || op == HwOpcode::OPCODE_70_UNNAMED || op == HwOpcode::OPCODE_71_UNNAMED ||
       op == HwOpcode::PACKED_CHANNEL_MOVE || op == HwOpcode::OPCODE_75_UNNAMED || op == HwOpcode::OPCODE_91_UNNAMED ||
       op == HwOpcode::SWIZZLED_MOVE || op == HwOpcode::OPCODE_189_UNNAMED || op == HwOpcode::OPCODE_215_UNNAMED ||
       op == HwOpcode::OPCODE_216_UNNAMED || op == HwOpcode::OPCODE_217_UNNAMED))
    return 15;
  // Parameter word 45 is read only after the opcode matches, so other opcodes need no parameter
  // block here.
  if (p > 2 && op == HwOpcode::OPCODE_188_UNNAMED && wordsOf(state, inst)[45] == 0) return 15;
  if (op == HwOpcode::OPCODE_53_UNNAMED || (op >= HwOpcode::OPCODE_55_UNNAMED && op <= HwOpcode::JOIN_HALVES) ||
      op == HwOpcode::OPCODE_59_UNNAMED || op == HwOpcode::OPCODE_60_UNNAMED || op == HwOpcode::OPCODE_62_UNNAMED ||
      (op >= HwOpcode::OPCODE_203_UNNAMED && op <= HwOpcode::OPCODE_214_UNNAMED))
    return static_cast<std::int32_t>(halves(mask));
  if (op == HwOpcode::MASKED_MOVE && wordsOf(state, inst)[6] != 0) return 15;
  if (op == HwOpcode::OPCODE_26_UNNAMED && (n == 3 || n == 4)) return mask != 0 ? 15 : 0;
  // An opcode without an exact mask writes all four channels, even if the requested mask is empty.
  return (descriptor.flags1 & OPCODE1_EXACT_DESTINATION_MASK) ? static_cast<std::int32_t>(mask) : 15;
}

// Returns 1 and copies the group if operand n lies in one, else returns 0 and leaves groupOut
// untouched. groupOut may be null. The list is built anew on each call, so the answer follows the
// instruction's current operands.
std::uint32_t findRegisterGroupOfArgument(BackendState* state, const HwInstruction* inst, bool isDestination,
                                          std::uint32_t n, RegisterGroupEntry* groupOut) {
  RegisterGroupList list;
  if (isDestination)
    listMultiRegisterDestinations(state, inst, &list);
  else
    listMultiRegisterSources(state, inst, &list);
  for (std::uint32_t g = 0; g < list.count; ++g) {
    const RegisterGroupEntry& group = list.groups[g];
    // The end is exclusive: {4, 2, 1} holds operands 4 and 5. A group trimmed to zero registers
    // matches nothing.
    if (n >= group.firstArgument && n < group.firstArgument + group.registerCount) {
      if (groupOut) *groupOut = group;
      return 1;
    }
  }
  return 0;
}

}  // namespace vorna
