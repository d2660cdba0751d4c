// The vector instruction model: swizzle algebra, constant selectors, modifiers,
// per-opcode facts and the channel-record lookups of vector sources.
#include "machine/vector/VectorModel.h"

#include "machine/BackendError.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/OperandEditing.h"

namespace vorna {

// Reads and edits the parameter words and the five-argument source groups of vector instructions.
// Access to the words goes through vectorParams, which stops the back end for an instruction of
// another class. Swizzles pack four 3-bit selectors, and this table, indexed by selector, tells
// channels from constants for the swizzle algebra. The record lookups turn a selector into an
// argument index: group k has its head at 5k and its channel records at 5k + 1 to 5k + 4.
const SwizzleSelectorInfo SWIZZLE_SELECTOR_TABLE[SWIZZLE_SELECTOR_COUNT] = {
    {0, 0, 0xFFFFFFFF, 0xFFFFFFFF}, {0, 1, 0xFFFFFFFF, 0xFFFFFFFF},
    {0, 2, 0xFFFFFFFF, 0xFFFFFFFF}, {0, 3, 0xFFFFFFFF, 0xFFFFFFFF},
    {1, -1, 0x00000000, 0x0000},    {1, -1, 0x3F800000, 0x3C00},
    {1, -1, 0x40000000, 0x4000},    {1, -1, 0x3F000000, 0x3800},
};

namespace {


bool in(std::uint32_t op, std::uint32_t low, std::uint32_t high) { return op >= low && op <= high; }

// Clears the selectors outside the mask; fails, storing nothing, on a masked channel
// whose selector `rejects`.
template <typename Reject>
bool maskSwizzle(Swizzle swizzle, ChannelMask mask, Swizzle* out, Reject rejects) {
  // Channels outside the mask stay 0, which is selector x, so swizzles that differ only there give
  // the same result: xyzw under mask 3 gives 0 | 1 << 3 = 8, that is xyxx. A constant outside the
  // mask is skipped before the test and causes no refusal.
  Swizzle result = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((mask >> c) & 1)) continue;
    const SwizzleSelector s = swizzleSelector(swizzle, c);
    if (rejects(s)) return false;
    result |= s << (3 * c);
  }
  if (out) *out = result;
  return true;
}

}  // namespace

std::uint32_t* vectorParams(BackendState* state, const HwInstruction* inst) {
  if (getOpcodeDescriptor(state, inst->opcode).paramClass != VECTOR_PARAM_CLASS || inst->params == nullptr)
    raiseVectorInternalError(state);
  return paramWords(inst);
}

void setVectorRegisterSource(BackendState* state, HwInstruction* inst, std::uint32_t k, const HwArgument* reg,
                             Swizzle swizzle, std::uint32_t format) {
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
  // For k = 1 the head is argument 5 and this resets 6 to 9, so no channel record of the former
  // source stays beside the new register.
  for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, inst, head + r);
  setSourceArgument(state, inst, head, reg);
  std::uint32_t* p = vectorParams(state, inst);
  p[VP_SWIZZLE + k] = swizzle;
  p[VP_FORMAT + k] = format;
  // Negate and absolute words alternate from word 4, so source 1 uses words 6 and 7. Unless they
  // and the pair bit are cleared, the new register is read with the modifiers of the source it
  // replaces.
  p[VP_NEGATE + 2 * k] = 0;
  p[VP_ABSOLUTE + 2 * k] = 0;
  p[VP_UPPER_PAIR] &= ~(1u << k);
}

std::uint32_t getSourceSwizzle(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  // Word 4 is already the first negate word, so a larger k would return a modifier as a swizzle.
  if (k > 3) raiseVectorInternalError(state);
  return vectorParams(state, inst)[VP_SWIZZLE + k];
}

std::uint32_t getSourceFormat(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  if (k > 3) raiseVectorInternalError(state);
  return vectorParams(state, inst)[VP_FORMAT + k];
}

bool isUpperPairSource(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  if (k > 3) raiseVectorInternalError(state);
  return ((vectorParams(state, inst)[VP_UPPER_PAIR] >> k) & 1) != 0;
}

// One half-format source or destination is enough. For opcodes without source groups the format
// words are not consulted and the destinations alone decide.
bool takesHalfVectorForm(BackendState* state, const HwInstruction* inst) {
  if (getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS) {
    const std::uint32_t* p = vectorParams(state, inst);
    const std::uint32_t groups = getVectorSourceCount(state, inst);
    for (std::uint32_t k = 0; k < groups && k < 4; ++k)
      if (p[VP_FORMAT + k] == FORMAT_HALF) return true;
  }
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
    if (inst->destinations[d].dataFormat == FORMAT_HALF) return true;
  return false;
}

bool swizzlesEqualUnderMask(Swizzle a, Swizzle b, ChannelMask mask) {
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((mask >> c) & 1) && swizzleSelector(a, c) != swizzleSelector(b, c)) return false;
  return true;
}

bool maskSwizzleWithoutConstants(Swizzle swizzle, ChannelMask mask, Swizzle* out) {
  return maskSwizzle(swizzle, mask, out, isConstantSelector);
}

// Selector 4, the constant 0, passes and stays in the result; 5, 6 and 7 are refused.
bool maskSwizzleWithoutNonZeroConstants(Swizzle swizzle, ChannelMask mask, Swizzle* out) {
  return maskSwizzle(swizzle, mask, out, isNonZeroConstantSelector);
}

// Moves channel selectors up by d, keeps constants and clears unmasked channels to x. With d = 2
// and mask 3, xyzw gives 2 | 3 << 3 = 26, that is zwxx.
Swizzle offsetSwizzleChannels(BackendState* state, ChannelMask mask, std::uint32_t d, Swizzle swizzle) {
  if (d > 3) raiseVectorInternalError(state);
  Swizzle result = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((mask >> c) & 1)) continue;
    const SwizzleSelector s = swizzleSelector(swizzle, c);
    // A channel pushed past w lands on a constant selector: the 3-bit field is not checked.
    result |= ((isConstantSelector(s) ? s : s + d) & 7) << (3 * c);
  }
  return result;
}

void composeVectorSourceModifiers(const VectorSourceModifiers* inner, const VectorSourceModifiers* outer,
                                  VectorSourceModifiers* out) {
  const VectorSourceModifiers o = *outer;
  // An outer absolute discards the inner sign, and the outer negate applies after it: -|v| over a
  // negated v gives {1, 1}, while a plain negate over a negate cancels to {0, 0}. The result is
  // complete before the store, so out may alias either input.
  VectorSourceModifiers result = o.absolute ? VectorSourceModifiers{0, 1} : *inner;
  if (o.negate) result.negate ^= 1;
  *out = result;
}

std::uint32_t getResultChannelLimit(BackendState* state, const HwInstruction* inst) {
  const std::uint32_t op = inst->opcode;
  if (op == HwOpcode::SWIZZLED_MOVE || op == HwOpcode::OPCODE_189_UNNAMED || op == HwOpcode::SELECTOR_MOVE ||
      in(op, HwOpcode::OPCODE_203_UNNAMED, HwOpcode::OPCODE_221_UNNAMED))
    return 2;
  if (op == HwOpcode::OPCODE_191_UNNAMED || op == HwOpcode::OPCODE_192_UNNAMED ||
      in(op, HwOpcode::OPCODE_198_UNNAMED, HwOpcode::OPCODE_201_UNNAMED))
    return 4;
  // Runs only where the answer depends on the format, so opcodes with a fixed limit may have no
  // destinations.
  auto firstFormat = [&]() {
    if (inst->destinationCount == 0) raiseVectorInternalError(state);
    return inst->destinations[0].dataFormat;
  };
  if (op == HwOpcode::OPCODE_188_UNNAMED || op == HwOpcode::OPCODE_190_UNNAMED || op == HwOpcode::OPCODE_194_UNNAMED) {
    // A nonzero word settles the limit at 4 for these three opcodes. With a zero word, 188 and 190
    // give 2 whatever the format, while 194 gives 1 for a first destination in FORMAT_WORD.
    if (vectorParams(state, inst)[VP_RESULT_CHANNELS] != 0) return 4;
    if (op != HwOpcode::OPCODE_194_UNNAMED) return 2;
    return firstFormat() != FORMAT_WORD ? 2 : 1;
  }
  if (in(op, HwOpcode::OPCODE_195_UNNAMED, HwOpcode::OPCODE_197_UNNAMED)) return firstFormat() != FORMAT_WORD ? 2 : 1;
  raiseVectorInternalError(state);
}

bool hasDescriptorFlag24Or25(std::uint32_t opcode) {
  if (opcode >= HW_OPCODE_COUNT) return false;
  return opcode == HwOpcode::VECTOR_MOVE || (HW_OPCODE_DESCRIPTORS[opcode].flags0 & ((1u << 24) | (1u << 25))) != 0;
}

std::uint32_t getVectorOpcodeSourceMask(std::uint32_t op) {
  if (!in(op, HwOpcode::VECTOR_PICK, HwOpcode::OPCODE_221_UNNAMED)) return 0;
  return (op == HwOpcode::VECTOR_PICK || in(op, HwOpcode::VECTOR_MULTIPLY_ADD_NARROW, HwOpcode::VECTOR_FRACTION) ||
          in(op, HwOpcode::OPCODE_161_UNNAMED, HwOpcode::VECTOR_MOVE) ||
          in(op, HwOpcode::VECTOR_TEST, HwOpcode::OPCODE_189_UNNAMED) || op == HwOpcode::OPCODE_191_UNNAMED ||
          op == HwOpcode::OPCODE_200_UNNAMED || op == HwOpcode::OPCODE_203_UNNAMED ||
          op == HwOpcode::OPCODE_204_UNNAMED || in(op, HwOpcode::OPCODE_218_UNNAMED, HwOpcode::OPCODE_221_UNNAMED))
             ? 1
             : 0;
}

// The values use bits 1 to 3 only (6 is bits 1 and 2), so they never overlap bit 0, the one bit
// getVectorOpcodeSourceMask can return.
std::uint32_t getVectorOpcodeTrailingSourceMask(std::uint32_t op) {
  switch (op) {
    case HwOpcode::VECTOR_MULTIPLY_ADD_NARROW: return 6;
    case HwOpcode::VECTOR_MULTIPLY_NARROW: case HwOpcode::VECTOR_ADD_NARROW: case HwOpcode::VECTOR_DOT_PRODUCT_2:
    case HwOpcode::VECTOR_DOT_PRODUCT_NARROW: case HwOpcode::VECTOR_DOT_PRODUCT_3_NARROW:
    case HwOpcode::VECTOR_CLIP_DOT_PRODUCT:
      return 2;
    case HwOpcode::VECTOR_TWO_DESTINATION_GROUPS: return 14;
    default: return 0;
  }
}

// Must not return: functions such as getResultChannelLimit end in this call without a return
// value.
void raiseVectorInternalError(BackendState* state) {
  raiseBackendError(state, BACKEND_ERROR_INTERNAL, nullptr, "", 0);
}

std::uint32_t getInnerOpcode(BackendState* state, const HwInstruction* inst) {
  const std::uint32_t inner = vectorParams(state, inst)[VP_INNER_OPCODE];
  if (inner >= HW_OPCODE_COUNT) raiseVectorInternalError(state);
  return inner;
}

// The high bit of the selector names source 0 or 1, the low bit one of the first two channels of
// its swizzle, and the lane found there must be x or y. Selector 3, with source 1's second channel
// reading x, gives 5 * 1 + 1 + 0 = argument 6. A constant there raises too.
std::int32_t decodeSourcePartSelector(BackendState* state, const HwInstruction* inst, std::uint32_t n) {
  if (n > 3) raiseVectorInternalError(state);
  const std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t selector = (p[VP_PART_SELECTORS] >> (3 * n)) & 7;
  if (selector > 3) raiseVectorInternalError(state);
  const std::uint32_t source = selector / 2;
  const SwizzleSelector lane = swizzleSelector(p[VP_SWIZZLE + source], selector & 1);
  if (lane > 1) raiseVectorInternalError(state);
  return static_cast<std::int32_t>(VECTOR_SOURCE_ARGUMENTS * source + 1 + lane);
}

// Apart from opcode 201, only source 0 is looked at. In word format destination n follows selector
// n, so z gives record 3. In half format it follows selectors 2n and 2n + 1, which must be the two
// halves of one record.
std::int32_t findCopiedSourceRecord(BackendState* state, const HwInstruction* inst, std::uint32_t n) {
  const std::uint32_t* p = vectorParams(state, inst);
  const Swizzle swizzle = p[VP_SWIZZLE];
  switch (p[VP_FORMAT]) {
    case FORMAT_WORD: {
      if (inst->opcode == HwOpcode::OPCODE_201_UNNAMED) return decodeSourcePartSelector(state, inst, n);
      if (n > 3) raiseVectorInternalError(state);
      const SwizzleSelector s = swizzleSelector(swizzle, n);
      return isConstantSelector(s) ? -1 : static_cast<std::int32_t>(s + 1);
    }
    case FORMAT_HALF: {
      if (n > 1 || n >= inst->destinationCount) raiseVectorInternalError(state);
      // Only channels both written and live constrain the match; when there are none, pair stays
      // -1 and the result is 0.
      const std::uint32_t m = inst->writeMasks[n] & inst->liveMasks[n];
      std::int32_t pair = -1;
      if (m & 3) {
        const SwizzleSelector s = swizzleSelector(swizzle, 2 * n);
        if (isConstantSelector(s) || (s & 1) != 0) return -1;
        pair = static_cast<std::int32_t>(s / 2);
      }
      if (m & 12) {
        const SwizzleSelector s = swizzleSelector(swizzle, 2 * n + 1);
        // The upper half needs an odd selector and the lower half an even one from the same pair.
        // For n = 1, selectors z and w both give pair 1 and so record 2; w followed by z swaps the
        // halves, which is not a plain copy, hence -1.
        if (isConstantSelector(s) || (s & 1) == 0) return -1;
        if (pair >= 0 && static_cast<std::int32_t>(s / 2) != pair) return -1;
        pair = static_cast<std::int32_t>(s / 2);
      }
      return pair < 0 ? 0 : pair + 1;
    }
    default: raiseVectorInternalError(state);
  }
}

std::int32_t getCopiedSourceOfDestination(BackendState* state, const HwInstruction* inst, std::uint32_t n) {
  const std::int32_t record = findCopiedSourceRecord(state, inst, n);
  // Channel records start at 1, so folding 0 into -1 loses no real argument.
  return record > 0 ? record : -1;
}

std::uint32_t getInstructionPartSource(BackendState* state, const HwInstruction* inst, std::uint32_t part) {
  if (part > 2) raiseVectorInternalError(state);
  std::uint32_t source = part;
  if (getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS) {
    if (part >= getVectorSourceCount(state, inst)) return NO_PART_SOURCE;
    source = VECTOR_SOURCE_ARGUMENTS * part;
  }
  return source < inst->sourceCount ? source : NO_PART_SOURCE;
}

void clearUnreadTrailingChannels(BackendState* state, HwInstruction* inst, std::uint32_t k) {
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
  if (head + 4 >= inst->sourceCount) raiseVectorInternalError(state);
  // Goes from the last record down and stops at the first one still read, so an unread record
  // before a read one is kept: if only the third is read, only the fourth is reset.
  for (std::uint32_t a = head + 4; a > head; --a) {
    if (getSourceReadMask(state, inst, a) != 0) return;
    resetSourceArgument(state, inst, a);
  }
}

namespace {

// The first internal register (its four 32-bit registers) that another source group of the
// instruction reads whole, or -1.
std::int32_t internalRegisterReadElsewhere(const HwInstruction* inst, std::uint32_t k) {
  for (std::uint32_t g = 0; VECTOR_SOURCE_ARGUMENTS * g + 4 < inst->sourceCount; ++g) {
    if (g == k) continue;
    const HwArgument* channels = &inst->sources[VECTOR_SOURCE_ARGUMENTS * g + 1];
    const std::uint32_t first = channels[0].registerNumber;
    // Registers 8 to 11 qualify and give 8; 9 to 12 do not, because the first must be a multiple
    // of four.
    bool whole = channels[0].registerType == REG_BLOCK_LOCAL && first % 4 == 0;
    for (std::uint32_t c = 1; whole && c < 4; ++c)
      whole = channels[c].registerType == REG_BLOCK_LOCAL && channels[c].registerNumber == first + c;
    if (whole) return static_cast<std::int32_t>(first);
  }
  return -1;
}

}  // namespace

void fillUnsetChannelArguments(BackendState* state, HwInstruction* inst, std::uint32_t k) {
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
  if (head + 4 >= inst->sourceCount) raiseVectorInternalError(state);
  // A single record of another type means the group is in use, and then none of its records is
  // touched.
  for (std::uint32_t c = 0; c < 4; ++c)
    if (inst->sources[head + 1 + c].registerType != REG_IMMEDIATE_VECTOR) return;
  const std::uint32_t format = getSourceFormat(state, inst, k);
  if (format > FORMAT_HALF) raiseVectorInternalError(state);
  // A group the instruction does not read still names registers. Where no immediate can
  // stand, an internal register that the instruction reads anyway adds no reading of its
  // own: a read of internal register 0 would keep it busy back to its last write, and the
  // register allocation, which gives internal registers to the operands that need one,
  // could then find none free there.
  std::uint32_t filler = 0;
  if (inst->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) {
    const std::int32_t elsewhere = internalRegisterReadElsewhere(inst, k);
    if (elsewhere >= 0) filler = static_cast<std::uint32_t>(elsewhere);
  }
  for (std::uint32_t c = 0; c < 4; ++c) {
    const std::uint32_t a = head + 1 + c;
    // Decided for each channel on its own. With filler 8, channel 2 gets immediate 0 where that is
    // allowed and internal register 10 otherwise; with filler 0 the registers are 0 to 3.
    if (isSourceOperandAllowed(state, inst, a, REG_IMMEDIATE, NO_INDEX_REGISTER))
      setSourceRegister(state, inst, a, REG_IMMEDIATE, 0, format);
    else
      setSourceRegister(state, inst, a, REG_BLOCK_LOCAL, filler + c, format);
  }
}

}  // namespace vorna
