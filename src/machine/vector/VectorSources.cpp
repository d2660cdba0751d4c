// Vector source values, comparison, copies and exchanges.
#include "machine/vector/VectorSources.h"

#include <utility>

#include "machine/ArgumentQueries.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwInstruction.h"
#include "machine/OperandEditing.h"
#include "machine/vector/SwizzleSupport.h"

namespace vorna {

namespace {

// Inspects, compares and relocates the sources of vector instructions. A source lives in two
// places that must stay in step: a run of argument records, one head followed by four channel
// records, and its format, swizzle, modifier and upper-pair entries in the parameter words.
// Queries resolve a channel through its swizzle or walk the records; the copies and the swap move
// records, and all but the records-only copy move parameter words too. commuteVectorSources
// settles whether an exchange can be encoded, then leaves the work to swapVectorSources.
std::uint32_t headOf(std::uint32_t k) { return VECTOR_SOURCE_ARGUMENTS * k; }

void checkSourceRecords(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  // Offset 4 is the source's last channel record. Source 3 ends at record 15 + 4 = 19, so it needs
  // at least 20 sources on the instruction.
  if (k > 3 || headOf(k) + 4 >= inst->sourceCount) raiseVectorInternalError(state);
}

// Channel records in use for a format: four for format 0, two for format 1.
std::uint32_t recordCount(BackendState* state, std::uint32_t format) {
  switch (format) {
    case FORMAT_WORD: return 4;
    case FORMAT_HALF: return 2;
    default: raiseVectorInternalError(state);
  }
}

ChannelMask readLanes(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  ChannelMask lanes = 0;
  getSourceReadChannels(state, inst, k, &lanes, nullptr);
  return lanes;
}

// Which positions may carry a negate or an absolute-value modifier (bit p = position p).
ModifierPositions modifierPositions(const HwInstruction* inst) {
  const std::uint32_t op = inst->opcode;
  if (op >= HwOpcode::VECTOR_TEST && op <= HwOpcode::VECTOR_TEST_BYTE_MASK)
    return {paramWords(inst)[VP_INNER_OPCODE] == HwOpcode::VECTOR_ADD ? 3u : 1u, 0};
  return modifierPositionsOf(op, 0);
}

}  // namespace

// Each pair is a negate mask, then an absolute mask. {5, 7} allows a negate at positions 0 and 2
// (binary 101) and an absolute value at 0, 1 and 2.
ModifierPositions modifierPositionsOf(std::uint32_t op, std::uint32_t innerOpcode) {
  if (op == HwOpcode::VECTOR_MULTIPLY_ADD) return {7, 7};
  if (op == HwOpcode::VECTOR_MULTIPLY_ADD_NARROW) return {5, 7};
  if (op == HwOpcode::VECTOR_MULTIPLY || op == HwOpcode::VECTOR_ADD || op == HwOpcode::VECTOR_FRACTION) return {1, 3};
  if (op == HwOpcode::VECTOR_MULTIPLY_NARROW || op == HwOpcode::VECTOR_ADD_NARROW) return {3, 3};
  if (op == HwOpcode::VECTOR_GRADIENT_X || op == HwOpcode::VECTOR_GRADIENT_Y) return {0, 1};
  if (op >= HwOpcode::OPCODE_161_UNNAMED && op <= HwOpcode::VECTOR_CLIP_DOT_PRODUCT) return {1, 3};
  if (op >= HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT && op <= HwOpcode::VECTOR_EXP2) return {1, 1};
  if (op >= HwOpcode::VECTOR_TEST && op <= HwOpcode::VECTOR_TEST_BYTE_MASK)
    return {innerOpcode == HwOpcode::VECTOR_ADD ? 3u : 1u, 0};
  return {0, 0};
}

namespace {

// Asks whether the modifiers now on source `from` could be encoded at position `to`; an unset
// modifier fits anywhere. With masks {1, 3} a negated source 0 cannot go to position 1, as (1 >>
// 1) & 1 is 0, but an absolute value can.
bool modifiersFit(const std::uint32_t* p, std::uint32_t from, std::uint32_t to, ModifierPositions allowed) {
  if (p[VP_NEGATE + 2 * from] && !((allowed.negate >> to) & 1)) return false;
  if (p[VP_ABSOLUTE + 2 * from] && !((allowed.absolute >> to) & 1)) return false;
  return true;
}

}  // namespace

// Follows channel c through the swizzle to a constant and returns its raw bits in the source's
// format. On false, valueOut is left untouched.
bool getConstantChannelValue(BackendState* state, const HwInstruction* inst, std::uint32_t k, std::uint32_t c,
                             std::uint32_t* valueOut) {
  if (k > 3 || c > 3) raiseVectorInternalError(state);
  const std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t format = p[VP_FORMAT + k];
  const SwizzleSelector s = swizzleSelector(p[VP_SWIZZLE + k], c);
  if (isConstantSelector(s)) {
    *valueOut = format == FORMAT_HALF ? SWIZZLE_SELECTOR_TABLE[s].halfBits : SWIZZLE_SELECTOR_TABLE[s].singleBits;
    return true;
  }
  checkSourceRecords(state, inst, k);
  std::uint32_t record = 0;
  switch (format) {
    case FORMAT_WORD: record = s; break;
    case FORMAT_HALF: record = s / 2; break;
    default: raiseVectorInternalError(state);
  }
  const HwArgument& argument = inst->sources[headOf(k) + 1 + record];
  std::uint32_t value = 0;
  if (argument.registerType == REG_IMMEDIATE) value = argument.registerNumber;
  else if (argument.registerType == REG_HARDWARE_CONSTANT) value = getHardwareConstantValue(state, argument.registerNumber);
  else return false;
  // Two half channels share a record, the odd selector taking the upper half. Selector 3 reads the
  // second record; if that holds 0x3C004000, the result is 0x3C00.
  if (format == FORMAT_HALF) value = (s & 1) ? value >> 16 : value & 0xFFFF;
  *valueOut = value;
  return true;
}

bool isConstantVectorSource(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  checkSourceRecords(state, inst, k);
  if (inst->sources[headOf(k)].registerType != REG_IMMEDIATE_VECTOR) return false;
  const std::uint32_t records = recordCount(state, getSourceFormat(state, inst, k));
  for (std::uint32_t r = 0; r < records; ++r) {
    const std::uint32_t a = headOf(k) + 1 + r;
    // An unread record cannot influence the result, so whatever it holds is accepted.
    if (getSourceReadMask(state, inst, a) == 0) continue;
    const std::uint32_t type = inst->sources[a].registerType;
    if (type != REG_IMMEDIATE && type != REG_HARDWARE_CONSTANT) return false;
  }
  return true;
}

// Compares raw channel bits, so a format-1 source needs a 16-bit `value`. Unread channels are
// skipped, and a source with no read channel yields true.
bool sourceEqualsConstantInAllChannels(BackendState* state, const HwInstruction* inst, std::uint32_t k,
                                       std::uint32_t value) {
  const ChannelMask lanes = readLanes(state, inst, k);
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((lanes >> c) & 1)) continue;
    std::uint32_t channelValue = 0;
    if (!getConstantChannelValue(state, inst, k, c, &channelValue) || channelValue != value) return false;
  }
  return true;
}

void setVectorSourceToConstant(BackendState* state, HwInstruction* inst, std::uint32_t k, std::uint32_t value) {
  checkSourceRecords(state, inst, k);
  const std::uint32_t format = getSourceFormat(state, inst, k);
  const std::uint32_t records = recordCount(state, format);
  // Doubling the value makes both halves of a record read the same: 0x3C00 becomes 0x3C003C00.
  if (format == FORMAT_HALF) value = (value & 0xFFFF) | (value << 16);
  resetSourceArgument(state, inst, headOf(k));
  for (std::uint32_t r = 0; r < records; ++r)
    setSourceRegister(state, inst, headOf(k) + 1 + r, REG_IMMEDIATE, value, format);
}

bool isProgramConstantVectorSource(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  checkSourceRecords(state, inst, k);
  const HwArgument* head = &inst->sources[headOf(k)];
  // Without an immediate-vector head, the head record alone decides. Otherwise all four channel
  // records must qualify, whatever the format or the read mask.
  if (head->registerType != REG_IMMEDIATE_VECTOR) return isProgramConstantOperand(state, head);
  for (std::uint32_t r = 0; r < 4; ++r)
    if (!isProgramConstantOperand(state, &inst->sources[headOf(k) + 1 + r])) return false;
  return true;
}

bool vectorSourceUsesSpecialRegister(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  checkSourceRecords(state, inst, k);
  const HwArgument* head = &inst->sources[headOf(k)];
  if (isType7OrSpecialArrayArgument(state, head)) return true;
  if (head->registerType != REG_IMMEDIATE_VECTOR) return false;
  // Unread records are tested too, so the answer can be true for a register that no channel reads.
  for (std::uint32_t r = 0; r < 4; ++r)
    if (isType7OrSpecialArrayArgument(state, &inst->sources[headOf(k) + 1 + r])) return true;
  return false;
}

bool vectorSourcesEqual(BackendState* state, const HwInstruction* a, std::uint32_t i, const HwInstruction* b,
                        std::uint32_t j, bool ignoreNegate, bool ignoreSwizzle) {
  checkSourceRecords(state, a, i);
  checkSourceRecords(state, b, j);
  const std::uint32_t* p = vectorParams(state, a);
  const std::uint32_t* q = vectorParams(state, b);
  if (p[VP_ABSOLUTE + 2 * i] != q[VP_ABSOLUTE + 2 * j]) return false;
  if (!ignoreNegate && p[VP_NEGATE + 2 * i] != q[VP_NEGATE + 2 * j]) return false;
  if (!ignoreSwizzle) {
    const ChannelMask mask = readLanes(state, a, i);
    // Swizzles are compared over the channels read, which presupposes the same channels on both
    // sides. A caller whose sources may be read differently has to pass ignoreSwizzle.
    if (mask != readLanes(state, b, j)) raiseVectorInternalError(state);
    if (!swizzlesEqualUnderMask(p[VP_SWIZZLE + i], q[VP_SWIZZLE + j], mask)) return false;
  }
  if (p[VP_FORMAT + i] != q[VP_FORMAT + j]) return false;
  const HwArgument& headA = a->sources[headOf(i)];
  if (!isSameArgument(&headA, &b->sources[headOf(j)])) return false;
  if (headA.registerType == REG_IMMEDIATE_VECTOR) {
    for (std::uint32_t r = 1; r <= 4; ++r) {
      // A record is skipped only if neither side reads it.
      if (getSourceReadMask(state, a, headOf(i) + r) == 0 && getSourceReadMask(state, b, headOf(j) + r) == 0)
        continue;
      if (!isSameArgument(&a->sources[headOf(i) + r], &b->sources[headOf(j) + r])) return false;
    }
  }
  return true;
}

// Speaks for the operation only; whether modifiers and swizzles can be encoded after an exchange
// is settled by commuteVectorSources. Tests depend on their inner opcode, so without parameter
// words they count as not commutable.
bool isCommutableVectorOpcode(const HwInstruction* inst) {
  const std::uint32_t op = inst->opcode;
  if ((op >= HwOpcode::VECTOR_MULTIPLY_ADD && op <= HwOpcode::VECTOR_ADD_NARROW) ||
      (op >= HwOpcode::VECTOR_MINIMUM && op <= HwOpcode::VECTOR_DOT_PRODUCT_3_NARROW))
    return true;
  if (op >= HwOpcode::VECTOR_TEST && op <= HwOpcode::VECTOR_TEST_BYTE_MASK && inst->params != nullptr) {
    const std::uint32_t inner = paramWords(inst)[VP_INNER_OPCODE];
    return inner == HwOpcode::VECTOR_MULTIPLY || inner == HwOpcode::VECTOR_ADD;
  }
  return false;
}

void copyVectorSource(BackendState* state, HwInstruction* to, std::uint32_t i, HwInstruction* from,
                      std::uint32_t j, bool withModifiers) {
  checkSourceRecords(state, to, i);
  checkSourceRecords(state, from, j);
  std::uint32_t* p = vectorParams(state, to);
  const std::uint32_t* q = vectorParams(state, from);
  p[VP_FORMAT + i] = q[VP_FORMAT + j];
  p[VP_SWIZZLE + i] = q[VP_SWIZZLE + j];
  if (withModifiers) {
    p[VP_NEGATE + 2 * i] = q[VP_NEGATE + 2 * j];
    p[VP_ABSOLUTE + 2 * i] = q[VP_ABSOLUTE + 2 * j];
  }
  // Relies on the format word written above. For format 1 the head and two channel records move,
  // and the last two slots are reset so that nothing of the previous source lingers.
  const std::uint32_t moved = 1 + recordCount(state, p[VP_FORMAT + i]);
  for (std::uint32_t r = 0; r < moved; ++r) transferSourceArgument(state, to, headOf(i) + r, from, headOf(j) + r);
  for (std::uint32_t r = moved; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, to, headOf(i) + r);
}

void copyVectorSourceArguments(BackendState* state, HwInstruction* to, std::uint32_t i, const HwInstruction* from,
                               std::uint32_t j) {
  checkSourceRecords(state, to, i);
  checkSourceRecords(state, from, j);
  // The count follows the format of `from`, while the format word of `to` is not written, so the
  // caller must make the two agree.
  const std::uint32_t copied = 1 + recordCount(state, getSourceFormat(state, from, j));
  for (std::uint32_t r = 0; r < copied; ++r) copySourceArgument(state, to, headOf(i) + r, from, headOf(j) + r);
  for (std::uint32_t r = copied; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, to, headOf(i) + r);
}

bool swapVectorSources(BackendState* state, HwInstruction* a, std::uint32_t i, HwInstruction* b, std::uint32_t j) {
  checkSourceRecords(state, a, i);
  checkSourceRecords(state, b, j);
  // All records are exchanged whatever the formats, since the two sources may use different
  // numbers of them. Whether the opcodes can encode the result is not tested here.
  for (std::uint32_t r = 0; r < VECTOR_SOURCE_ARGUMENTS; ++r)
    swapSourceArguments(state, a, headOf(i) + r, b, headOf(j) + r);
  std::uint32_t* p = vectorParams(state, a);
  std::uint32_t* q = vectorParams(state, b);
  std::swap(p[VP_NEGATE + 2 * i], q[VP_NEGATE + 2 * j]);
  std::swap(p[VP_ABSOLUTE + 2 * i], q[VP_ABSOLUTE + 2 * j]);
  std::swap(p[VP_SWIZZLE + i], q[VP_SWIZZLE + j]);
  std::swap(p[VP_FORMAT + i], q[VP_FORMAT + j]);
  // Both bits are read before either word is written, because a and b may be the same instruction.
  // With i = 0, j = 1 and the word 01, the first write gives 00 and the second 10.
  const std::uint32_t upperI = (p[VP_UPPER_PAIR] >> i) & 1;
  const std::uint32_t upperJ = (q[VP_UPPER_PAIR] >> j) & 1;
  p[VP_UPPER_PAIR] = (p[VP_UPPER_PAIR] & ~(1u << i)) | (upperJ << i);
  q[VP_UPPER_PAIR] = (q[VP_UPPER_PAIR] & ~(1u << j)) | (upperI << j);
  return true;
}

bool commuteVectorSources(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t j,
                          bool checkSwizzles) {
  checkSourceRecords(state, inst, i);
  checkSourceRecords(state, inst, j);
  std::uint32_t* p = vectorParams(state, inst);
  const ModifierPositions allowed = modifierPositions(inst);
  // atJ is the swizzle that source i will carry at position j, atI the reverse. They stay in
  // locals until every test has passed, so a refusal changes nothing.
  Swizzle atJ = p[VP_SWIZZLE + i];
  Swizzle atI = p[VP_SWIZZLE + j];
  if (checkSwizzles &&
      !findSupportedSwizzle(state, inst, inst->opcode, j, p[VP_SWIZZLE + i], readLanes(state, inst, i), &atJ))
    return false;
  if (!modifiersFit(p, i, j, allowed)) return false;
  if (checkSwizzles &&
      !findSupportedSwizzle(state, inst, inst->opcode, i, p[VP_SWIZZLE + j], readLanes(state, inst, j), &atI))
    return false;
  if (!modifiersFit(p, j, i, allowed)) return false;
  if (checkSwizzles) {
    // Each new swizzle is stored at the source's old position, because swapVectorSources exchanges
    // the words afterwards and brings atJ to position j.
    p[VP_SWIZZLE + i] = atJ;
    p[VP_SWIZZLE + j] = atI;
  }
  return swapVectorSources(state, inst, i, inst, j);
}

}  // namespace vorna
