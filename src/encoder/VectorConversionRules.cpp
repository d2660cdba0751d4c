// The conversion rules of the vector machine opcodes: the choice of the assembler opcode by
// data formats, the vector arithmetic, swizzled and test rules, paired operations and the
// vector forms of the special groups.
#include "encoder/ConversionRecordBuilder.h"

#include "machine/CoreDescription.h"
#include "machine/vector/VectorModel.h"

namespace vorna::conversion {

namespace {

// Indexed by the operation number that convertPairHalf reads from word 30 for the first half and
// word 32 for the second. Index 1, for example, gives assembler opcode 263 and, from the table
// below, three sources; index 3 gives 261 with two.
constexpr std::uint32_t PAIR_OPCODE_TABLE[] = {0,   263, 264, 261, 262, 271, 272,
                                               165, 265, 266, 166, 267, 268, 273,
                                               274, 5,   4,   6,   7,   207, 0};
// Runs parallel to PAIR_OPCODE_TABLE. The bounds check in convertPairHalf measures the opcode
// table alone, so both tables must keep the same length of 21 entries.
constexpr std::uint32_t PAIR_SOURCE_COUNTS[] = {3, 3, 3, 2, 2, 1, 1, 2, 2, 2, 2,
                                                2, 2, 1, 1, 1, 1, 1, 1, 2, 0};

// Paired operations whose sources are each followed by a swizzle operand; the others carry
// a two-bit component select in their flags.
bool pairSourcesHaveSwizzles(std::uint32_t index) {
  // Within the table this leaves out 0, 7, 10 and 15 to 20. Index 20 has no sources, so the answer
  // does not matter there. A change to the order of PAIR_OPCODE_TABLE has to be repeated in these
  // ranges.
  return (index >= 1 && index <= 6) || index == 8 || index == 9 || (index >= 11 && index <= 14);
}

// The 16-bit assembler forms serve every instruction with a 16-bit operand; the machine
// passes shape write masks by the same test.
bool hasHalfFormat(RecordBuilder& b) { return takesHalfVectorForm(b.state(), b.inst()); }

// The assembler opcode of a vector machine opcode.
std::uint32_t chooseVectorOpcode(RecordBuilder& b, std::uint32_t op) {
  // Each row pairs a machine opcode with its 16-bit assembler opcode. The table is searched twice:
  // for the instruction's own opcode, and for the inner opcode of a test.
  static constexpr std::uint32_t HALF_FORMS[][2] = {
      {HwOpcode::VECTOR_MULTIPLY_ADD, 288}, {HwOpcode::VECTOR_MULTIPLY, 289},    {HwOpcode::VECTOR_ADD, 290},
      {HwOpcode::VECTOR_FRACTION, 291},     {HwOpcode::OPCODE_161_UNNAMED, 292}, {HwOpcode::OPCODE_162_UNNAMED, 293},
      {HwOpcode::VECTOR_MINIMUM, 294},      {HwOpcode::VECTOR_MAXIMUM, 295},     {HwOpcode::VECTOR_DOT_PRODUCT, 296}};
  // The descriptor stores a signed opcode. A negative one has to be refused before the cast, which
  // would otherwise turn it into a huge unsigned opcode.
  auto descriptorOpcode = [&](std::uint32_t opcode) -> std::uint32_t {
    std::int32_t value = getOpcodeDescriptor(b.state(), opcode).asmOpcode;
    b.require(value >= 0);
    return static_cast<std::uint32_t>(value);
  };
  // Operand width decides here: a vector add with a 16-bit operand becomes 290, and one without
  // takes the opcode of its descriptor.
  for (const auto& form : HALF_FORMS)
    if (form[0] == op) return hasHalfFormat(b) ? form[1] : descriptorOpcode(op);
  // These operations have one assembler opcode whatever the data formats are, so the descriptor
  // alone decides.
  if (op == HwOpcode::VECTOR_MULTIPLY_ADD_NARROW || op == HwOpcode::VECTOR_MULTIPLY_NARROW ||
      op == HwOpcode::VECTOR_ADD_NARROW ||
      in(op, HwOpcode::VECTOR_DOT_PRODUCT_NARROW, HwOpcode::VECTOR_CLIP_DOT_PRODUCT) ||
      in(op, HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT, HwOpcode::VECTOR_EXP2) || op == HwOpcode::SWIZZLED_MOVE ||
      in(op, HwOpcode::OPCODE_207_UNNAMED, HwOpcode::OPCODE_221_UNNAMED))
    return descriptorOpcode(op);
  // The width does not change the assembler opcode here, so it travels in the record: control bit
  // 26 for 16-bit operands, modifier bit 21 otherwise. encodeVectorMove tests the same two bits to
  // choose data types 4 and 5.
  if (in(op, HwOpcode::OPCODE_172_UNNAMED, HwOpcode::OPCODE_174_UNNAMED)) {
    if (op != HwOpcode::OPCODE_172_UNNAMED) b.record().control |= CONTROL_TEST;
    if (hasHalfFormat(b))
      b.record().control |= 1u << 26;
    else
      b.record().modifiers |= 1u << 21;
    return descriptorOpcode(op);
  }
  // A test is written with the assembler opcode of the operation whose result it tests. That inner
  // machine opcode is in word 19, so a test around a 16-bit vector add also gives 290.
  if (in(op, HwOpcode::VECTOR_TEST, HwOpcode::VECTOR_TEST_BYTE_MASK)) {
    std::uint32_t inner = b.word(19);
    for (const auto& form : HALF_FORMS)
      if (form[0] == inner) return hasHalfFormat(b) ? form[1] : descriptorOpcode(inner);
    // An inner operation outside HALF_FORMS has no 16-bit opcode to offer, so 16-bit operands are
    // refused here. The range check must come before the descriptor lookup that uses the same
    // number.
    b.require(!hasHalfFormat(b) && inner < HW_OPCODE_COUNT);
    return descriptorOpcode(inner);
  }
  // Set by word12(), which is called just in the cases that depend on word 12. The value 1 selects
  // the first opcode of a pair, and any other value selects the second.
  bool w12 = false;
  auto word12 = [&] {
    std::uint32_t value = b.word(12);
    w12 = value == 1;
    return value;
  };
  // These opcodes do not depend on the destination's format, so they return before the checks
  // below, which demand a first destination in word or half format. With word 12 equal to 1,
  // opcode 188 gives 307; otherwise it gives 308.
  switch (op) {
  case HwOpcode::OPCODE_188_UNNAMED:
  case HwOpcode::OPCODE_190_UNNAMED: word12(); return w12 ? 307 : 308;
  case HwOpcode::OPCODE_189_UNNAMED: word12(); return w12 ? 314 : 315;
  case HwOpcode::OPCODE_191_UNNAMED:
  case HwOpcode::OPCODE_192_UNNAMED: word12(); return w12 ? 353 : 354;
  case HwOpcode::SELECTOR_MOVE: return 355;
  case HwOpcode::OPCODE_202_UNNAMED: return 342;
  case HwOpcode::OPCODE_203_UNNAMED:
  case HwOpcode::OPCODE_205_UNNAMED: word12(); return w12 ? 335 : 336;
  case HwOpcode::OPCODE_204_UNNAMED:
  case HwOpcode::OPCODE_206_UNNAMED: word12(); return w12 ? 328 : 329;
  default: break;
  }
  const HwInstruction* inst = b.inst();
  // From here on the first destination's format takes part in the choice, so the destination must
  // exist and be in word or half format. A packed destination is refused.
  b.require(inst->destinationCount != 0);
  std::uint32_t format = inst->destinations[0].dataFormat;
  b.require(format == FORMAT_WORD || format == FORMAT_HALF);
  bool half = format == FORMAT_HALF;
  switch (op) {
  case HwOpcode::OPCODE_194_UNNAMED: return half ? 337 : 345;
  case HwOpcode::OPCODE_195_UNNAMED: return half ? 338 : 346;
  case HwOpcode::OPCODE_196_UNNAMED: return half ? 340 : 348;
  case HwOpcode::OPCODE_197_UNNAMED: return half ? 341 : 349;
  case HwOpcode::OPCODE_199_UNNAMED: return half ? 344 : 352;
  case HwOpcode::OPCODE_200_UNNAMED:
  case HwOpcode::OPCODE_201_UNNAMED:
    // Two independent choices give four opcodes. A half destination with word 12 equal to 1 gives
    // 342, and a word destination with word 12 equal to 0 gives 351.
    word12();
    return half ? (w12 ? 342 : 343) : (w12 ? 350 : 351);
  default: b.fail();
  }
}

// The swizzle of word 46's four picks among the first two selectors of words 0 and 1; with
// the two sources written in exchanged order, a pick names the other half of the result.
std::uint32_t composedSwizzle(RecordBuilder& b, bool exchanged) {
  // Worked example: word 46 = 0x688 holds picks 0, 1, 2, 3; word 0 = 1 holds selectors 1, 0; word
  // 1 = 8 holds selectors 0, 1. The result selects channels 1, 0, 2, 3, or 3, 2, 0, 1 when the
  // sources are exchanged.
  std::uint32_t picks = b.word(46);
  std::uint32_t result = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    std::uint32_t pick = (picks >> (3 * c)) & 7;
    // Picks 0 and 1 name the two selectors of word 0, picks 2 and 3 those of word 1. A larger pick
    // would read a word that is not a source swizzle.
    b.require(pick <= 3);
    std::uint32_t fromWord = b.word(pick / 2);
    std::uint32_t selector = (fromWord >> (3 * (pick % 2))) & 7;
    // Each source supplies one register pair, so its selector may only be 0 or 1. The second half
    // of the result is reached by the added 2, and a larger selector would spill into the other
    // source's half.
    b.require(selector <= 1);
    result |= (selector + ((pick >= 2) != exchanged ? 2 : 0)) << (3 * c);
  }
  return result;
}

// The pack of two register pairs (201) may read its second pair from an internal register
// only when the first is one as well. Each source gives one half of the composed swizzle,
// so writing them in the other order, with the picks following them, reads the same value.
bool writesSourcesExchanged(RecordBuilder& b, std::uint32_t op) {
  if (op != HwOpcode::OPCODE_201_UNNAMED) return false;
  const HwInstruction* inst = b.inst();
  b.require(inst->sourceCount > 6);
  // A source group takes five entries with its register in the second one, so entry 1 is the
  // register of group 0 and entry 6 that of group 1. The exchange is needed just when the second
  // is internal and the first is not.
  return inst->sources[6].registerType == REG_BLOCK_LOCAL &&
         inst->sources[1].registerType != REG_BLOCK_LOCAL;
}

// The order of the builder calls matters, because the encoders find operands by position:
// encodeVectorTwoSource expects the destination at 0, the sources at 1 and 3, and their swizzles
// at 2 and 4.
void vectorArithmeticRule(RecordBuilder& b, std::uint32_t op) {
  b.record().opcode = chooseVectorOpcode(b, op);
  AsmOperand& destination = b.destination();
  const HwInstruction* inst = b.inst();
  // These operations use the same assembler opcode for every width, so a half or packed result has
  // to be marked on the destination operand. A word result gets no mark.
  if (in(op, HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT, HwOpcode::VECTOR_EXP2) && inst->destinationCount != 0) {
    if (inst->destinations[0].dataFormat == FORMAT_HALF) destination.flags |= 0x400000;
    if (inst->destinations[0].dataFormat == FORMAT_PACKED) destination.flags |= 0x1000000;
  }
  if (b.word(45) != 0) b.record().modifiers |= 1u << 8;
  if (op == HwOpcode::VECTOR_TEST_MASK || op == HwOpcode::VECTOR_TEST_BYTE_MASK) b.testSubop(20, -1, 21);
  if (op == HwOpcode::VECTOR_SELECT || op == HwOpcode::OPCODE_174_UNNAMED) b.testSubop(23);

  const bool exchanged = writesSourcesExchanged(b, op);
  // True for operations that take one swizzle after all their sources instead of one behind each
  // source. That swizzle is chosen here, before the loop, and appended after it.
  bool instructionSwizzle = true;
  std::uint32_t swizzle = 0;
  if (op == HwOpcode::VECTOR_SELECT || op == HwOpcode::OPCODE_174_UNNAMED)
    swizzle = b.word(1);
  else if (op == HwOpcode::OPCODE_202_UNNAMED)
    swizzle = b.word(0);
  else if (op == HwOpcode::OPCODE_190_UNNAMED || op == HwOpcode::OPCODE_192_UNNAMED ||
           op == HwOpcode::OPCODE_201_UNNAMED || op == HwOpcode::OPCODE_205_UNNAMED ||
           op == HwOpcode::OPCODE_206_UNNAMED)
    swizzle = composedSwizzle(b, exchanged);
  else
    instructionSwizzle = false;

  std::uint32_t groups = getVectorSourceCount(b.state(), inst);
  for (std::uint32_t j = 0; j < groups; ++j) {
    // When exchanged, j = 0 writes group 1 and j = 1 writes group 0. The mapping fits exactly two
    // groups. composedSwizzle received the same flag, so its selectors still name the right
    // halves.
    const std::uint32_t group = exchanged ? 1 - j : j;
    AsmOperand& operand = b.sourceGroup(group);
    // The modifier words are looked up by group and not by written position, so negation and
    // absolute value stay with their own source when the order is exchanged.
    if (b.word(2 * group + 4) != 0) operand.flags |= OPERAND_NEGATE;
    if (b.word(2 * group + 5) != 0) operand.flags |= OPERAND_ABSOLUTE;
    if (in(op, HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT, HwOpcode::VECTOR_EXP2)) {
      // These operations read a single channel, named by the fourth selector of word 0 (bits 9 to
      // 11). It moves into flag bits 5 and 6: word 0 = 0x400 holds selector 2 there and sets 0x40.
      // The old select is cleared first, because OR alone would mix the two.
      std::uint32_t select = (b.word(0) >> 9) & 7;
      b.require(select <= 3);
      operand.flags = (operand.flags & ~0x60u) | select << 5;
    }
    // With word 12 at zero, chooseVectorOpcode has picked the second opcode of the pair, and each
    // source is then followed by an immediate 0.
    if ((op == HwOpcode::OPCODE_188_UNNAMED || op == HwOpcode::OPCODE_189_UNNAMED ||
         op == HwOpcode::OPCODE_191_UNNAMED || op == HwOpcode::OPCODE_200_UNNAMED ||
         op == HwOpcode::OPCODE_203_UNNAMED || op == HwOpcode::OPCODE_204_UNNAMED) &&
        b.word(12) == 0)
      b.immediate(0);
    // Word j can stand for the group's swizzle because an exchange happens for opcode 201 alone,
    // and 201 uses the instruction swizzle. Here j and group are therefore equal.
    if (!instructionSwizzle && !in(op, HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT, HwOpcode::VECTOR_EXP2))
      b.swizzle(b.word(j));
    // The narrow multiply is filled up to the operand layout of a three-source operation. The
    // extra internal operand comes after the second source, and 0x924 repeats selector 4 in all
    // four positions, outside the register channels 0 to 3.
    if (op == HwOpcode::VECTOR_MULTIPLY_NARROW && j == 1) {
      b.constant(OPERAND_INTERNAL, 0);
      b.swizzle(0x924);
    }
    // The narrow add gets its extra operand directly after source 0, so the second real source
    // moves to the third place. 0xB6D repeats selector 5 in all four positions.
    if (op == HwOpcode::VECTOR_ADD_NARROW && j == 0) {
      b.constant(OPERAND_INTERNAL, 0);
      b.swizzle(0xB6D);
    }
  }
  if (instructionSwizzle) b.swizzle(swizzle);
  // For opcodes 261 and 262, encodeOpcodes261To264 expects either this selector or field 21 as
  // operand 5, behind the two source and swizzle pairs. The position of these two lines after the
  // loop produces that layout.
  if (op == HwOpcode::VECTOR_CLIP_DOT_PRODUCT) b.constant(OPERAND_SELECTOR, b.word(24));
  if (op == HwOpcode::VECTOR_DOT_PRODUCT_NARROW || op == HwOpcode::VECTOR_DOT_PRODUCT_3_NARROW) b.field(21);
  if (op == HwOpcode::VECTOR_MULTIPLY_ADD_NARROW || op == HwOpcode::VECTOR_MULTIPLY_NARROW ||
      op == HwOpcode::VECTOR_ADD_NARROW ||
      in(op, HwOpcode::VECTOR_DOT_PRODUCT_NARROW, HwOpcode::VECTOR_CLIP_DOT_PRODUCT)) {
    std::uint32_t selector = b.word(25);
    // Values 1 to 4 become fields 70 to 73 (0x46 to 0x49), the range encodeOpcodes261To264 accepts
    // as its last operand. Nothing may be appended after this field.
    b.require(selector >= 1 && selector <= 4);
    b.field(69 + selector);
  }
}

// Writes the destination, then the sources, then one swizzle from word 0 that serves the whole
// instruction. encodeVectorMove looks for its swizzle in this place, behind the last source.
void swizzledVectorRule(RecordBuilder& b, std::uint32_t op) {
  b.record().opcode = chooseVectorOpcode(b, op);
  if (b.word(45) != 0) b.record().modifiers |= 1u << 8;
  b.destination();
  b.sources();
  b.swizzle(b.word(0));
}

// Machine opcode 183: the vector test.
void vectorTestRule(RecordBuilder& b) {
  AsmInstruction& record = b.record();
  const HwInstruction* inst = b.inst();
  // Opcode 183 takes the test branch of chooseVectorOpcode, so the result is the assembler opcode
  // of the inner operation in word 19.
  record.opcode = chooseVectorOpcode(b, 183);
  b.testSubop(20);
  if (bit(inst->flags, 6)) record.modifiers |= 1;
  // Destinations 0 to 3 must be present, while destination 4 is optional: with a count of 4 the
  // record gets a no-write operand in its place. That operand comes before destination 0 in the
  // record.
  b.require(inst->destinationCount >= 4);
  b.destinationOrNoWrite(4);
  b.destination(0);
  std::uint32_t mode = b.word(22);
  for (std::uint32_t i = 1; i <= 3; ++i) {
    std::uint32_t type = inst->destinations[i].registerType;
    // Mode 2 is the one mode that writes predicates through destinations 1 to 3 as well. In the
    // other modes these must have no channels.
    b.require(mode == 2 ? type == REG_PREDICATE : type == REG_NO_CHANNELS);
  }
  std::uint32_t groups = getVectorSourceCount(b.state(), inst);
  b.require(groups == 1 || groups == 2);
  std::uint32_t s0 = b.word(0);
  // With a single source, s1 repeats s0, so the swizzle checks below hold for one or two sources
  // without separate branches.
  std::uint32_t s1 = groups == 2 ? b.word(1) : s0;
  // Replication means that the test looks at one channel repeated in all four positions. It needs
  // mode 1, no destination 4, and an inner operation whose descriptor has bit 10 of flags1 clear.
  // The range check on word 19 protects the lookup after it.
  bool replicated = inst->destinationCount == 4 && mode == 1 && b.word(19) < HW_OPCODE_COUNT &&
                    !bit(getOpcodeDescriptor(b.state(), b.word(19)).flags1, 10);
  if (!replicated) {
    // Without replication the record has no place for a source swizzle other than identity. A
    // second swizzle of 0 is accepted too and is written unchanged.
    b.require(s0 == SWIZZLE_IDENTITY && (s1 == SWIZZLE_IDENTITY || s1 == 0));
    static constexpr std::uint32_t MODES[] = {0, 0x100, 0x80, 0xA0};
    b.require(mode >= 1 && mode <= 4);
    // Modes 1 to 4 set 0, 0x100, 0x80 and 0xA0. The check above also keeps mode - 1 from wrapping
    // when the mode is 0.
    record.subop |= MODES[mode - 1];
  } else {
    b.require(s1 == s0 || s1 == 0);
    // Each constant repeats one selector four times. For example, s0 = 0x492 is selector 2
    // throughout, so channel becomes 2 and 0x40 is set in the subop.
    static constexpr std::uint32_t CHANNELS[] = {0x000, 0x249, 0x492, 0x6DB};
    // 4 stands for no match, so a swizzle that mixes channels fails the check after the loop.
    std::uint32_t channel = 4;
    for (std::uint32_t c = 0; c < 4; ++c)
      if (s0 == CHANNELS[c]) channel = c;
    b.require(channel < 4);
    record.subop |= channel << 5;
    // The channel now lives in the subop, so the swizzles return to identity. s1 has to be
    // compared before s0 is overwritten; an s1 of 0 that differs from s0 stays 0.
    if (s1 == s0) s1 = SWIZZLE_IDENTITY;
    s0 = SWIZZLE_IDENTITY;
  }
  const std::uint32_t swizzles[] = {s0, s1};
  for (std::uint32_t j = 0; j < groups; ++j) {
    AsmOperand& operand = b.sourceGroup(j);
    if (b.word(4 + 2 * j) != 0) operand.flags |= OPERAND_NEGATE;
    if (b.word(5 + 2 * j) != 0) operand.flags |= OPERAND_ABSOLUTE;
    b.swizzle(swizzles[j]);
  }
}

// One half of a paired vector operation (machine opcode 186).
void convertPairHalf(RecordBuilder& b, AsmInstruction& record, bool secondHalf,
                     std::uint32_t slotWords) {
  const HwInstruction* inst = b.inst();
  const std::uint32_t index = b.word(secondHalf ? 32 : 30);
  // This one check guards both pair tables, since they have the same length.
  b.require(index < std::size(PAIR_OPCODE_TABLE));
  record.opcode = PAIR_OPCODE_TABLE[index];
  b.require(inst->destinationCount > 4);
  // Word 29 decides which half owns which destination. If it is nonzero, the first half writes
  // destination 4 and the second destination 0; if it is zero, the roles are reversed. The two
  // halves therefore never share a destination.
  const bool useFourth = secondHalf ? b.word(29) == 0 : b.word(29) != 0;
  const std::uint32_t destinationIndex = useFourth ? 4 : 0;
  std::uint32_t mask = inst->destinations[destinationIndex].dataFormat == FORMAT_WORD
                           ? destinationPresenceMask(inst)
                           : destinationWriteMask(b.state(), inst, destinationIndex);
  record.setWriteMask(record.writeMask() | mask);

  std::uint32_t n = 0;
  // Hands out the record's operands in order and refuses to run past the array. Sources with
  // swizzles use two operands each, so three of them and the destination take seven.
  auto next = [&record, &n, &b]() -> AsmOperand& {
    b.require(n < ASM_OPERAND_COUNT);
    return record.operands[n++];
  };
  AsmOperand& destination = next();
  convertDestinationOperand(b.state(), inst, destinationIndex, destination);
  // Bit 27 marks an operand that belongs to group 0. The same bit is set below for a source taken
  // from group 0.
  if (destinationIndex == 0) destination.flags |= 1u << 27;

  for (std::uint32_t k = 0; k < PAIR_SOURCE_COUNTS[index]; ++k) {
    // The slot words map each source position of this half to a source group of the machine
    // instruction, so both halves can draw on the same groups in different orders.
    const std::uint32_t group = b.word(slotWords + k);
    // Group g starts at entry 5 * g with an immediate vector, and its register follows. Group 1
    // therefore uses entries 5 and 6. The check confirms this layout before the register entry is
    // read.
    b.require(5 * group + 1 < inst->sourceCount &&
              inst->sources[5 * group].registerType == REG_IMMEDIATE_VECTOR);
    AsmOperand& operand = next();
    convertSourceOperand(b.state(), inst, 5 * group + 1, operand);
    if (b.word(2 * group + 5) != 0) operand.flags |= OPERAND_ABSOLUTE;
    if (b.word(2 * group + 4) != 0) operand.flags |= OPERAND_NEGATE;
    if (group == 0) operand.flags |= 1u << 27;
    if (pairSourcesHaveSwizzles(index)) {
      next() = AsmOperand{b.word(group), OPERAND_SWIZZLE, 0, 0};
    } else {
      // The component select is the selector of channel x (bits 0-2 of the swizzle): the
      // other channels of a source that reads one channel hold whatever its swizzle set
      // put there.
      const std::uint32_t select = b.word(group) & 7;
      b.require(select <= 3);
      operand.flags = (operand.flags & ~0x60u) | select << 5;
    }
  }
}

// Splits one machine instruction into two records. The second is reset and filled from slot words
// 41 to 43, the first from 38 to 40. The settings in words 26, 27 and 44 and the paired mark go to
// the first record alone.
void pairRule(RecordBuilder& b, AsmInstruction& second) {
  AsmInstruction& record = b.record();
  second.control = 0;
  second.modifiers = MODIFIER_SKIP;
  second.options = 0;
  convertPairHalf(b, second, true, 41);
  if (b.word(26) != 0) record.control |= 1u << 26;
  // Word 44 is placed from bit 24 upwards and word 27 sets bit 26, so a value above 3 in word 44
  // would run into that flag.
  record.options |= b.word(44) << 24;
  if (b.word(27) != 0) record.options |= 1u << 26;
  record.control |= CONTROL_PAIRED;
  convertPairHalf(b, record, false, 38);
}

// The mask of a vector destination as the common part computes it.
std::uint32_t commonDestinationMask(RecordBuilder& b) {
  const HwInstruction* inst = b.inst();
  b.require(inst->destinationCount != 0);
  // A word destination has its channels spread over several destination entries, so the mask comes
  // from which of them are present. Other formats take the mask from entry 0.
  return inst->destinations[0].dataFormat == FORMAT_WORD ? destinationPresenceMask(inst)
                                                         : destinationWriteMask(b.state(), inst, 0);
}

// Machine opcodes 193, 199 and 224 to 236: the vector forms of the special groups, whose
// sources come in register pairs.
void vectorSpecialRule(RecordBuilder& b, std::uint32_t op, AsmInstruction& second) {
  AsmInstruction& record = b.record();
  const HwInstruction* inst = b.inst();
  if (op == HwOpcode::OPCODE_231_UNNAMED) {
    const std::uint32_t size = b.word(1);
    b.require(size == 3 || size == 4);
    // Four opcodes come from two choices: word 2 equal to 0 with size 3 gives 90 and with size 4
    // gives 91; a nonzero word 2 gives 94 or 95.
    record.opcode = (b.word(2) == 0 ? 90 : 94) + (size == 3 ? 0 : 1);
    b.destination();
    b.field(b.word(0) + 10);
    b.field(b.word(0) + 14);
  } else if (op == HwOpcode::PAIR_TEST || op == HwOpcode::PAIR_TEST_TO_REGISTER) {
    // Pair tests keep the inner opcode in word 0, unlike the vector test, which keeps it in word
    // 19. It must be range checked before the descriptor lookup.
    const std::uint32_t inner = b.word(0);
    b.require(inner < HW_OPCODE_COUNT);
    b.setOpcode(getOpcodeDescriptor(b.state(), inner).asmOpcode);
    b.testSubop(3, 4, 5);
    if (op == HwOpcode::PAIR_TEST) {
      b.destinationOrNoWrite(1);
      b.destination(0);
      if (bit(inst->flags, 6)) record.modifiers |= 1;
    } else {
      markRegisterResultType(b);
      b.destination();
    }
  } else {
    // Descriptor bit 20 of flags0 separates the operations whose assembler opcode depends on
    // formats or words from those with one fixed opcode.
    if (bit(b.descriptor().flags0, 20))
      record.opcode = chooseVectorOpcode(b, op);
    else
      b.descriptorOpcode();
    AsmOperand& destination = b.destination();
    if (op == HwOpcode::PAIR_MASKED_MOVE && inst->destinationCount != 0) {
      // The channel mask moves into flag bits 7 to 10 and bit 20 says that it is there. A mask of
      // 5 sets 0x100280.
      destination.flags |= 1u << 20 | (inst->writeMasks[0] & 0xF) << 7;
      // The channels travel with the destination; the record writes one register.
      record.setWriteMask(1);
    }
  }
  // Sources come as pairs of consecutive entries, and the operand is built from the first entry of
  // each pair, hence the step of 2.
  for (std::uint32_t i = 0; i < inst->sourceCount; i += 2) {
    AsmOperand& operand = b.source(i);
    if (op == HwOpcode::OPCODE_228_UNNAMED && i == 0 && b.word(10) != 0) operand.flags |= OPERAND_NEGATE;
  }
  switch (op) {
  case HwOpcode::SELECTOR_MOVE:
    b.swizzle(b.word(0));
    break;
  case HwOpcode::OPCODE_199_UNNAMED:
    b.swizzle(b.word(0));
    record.modifiers |= 1u << 8;
    break;
  case HwOpcode::PAIR_MASKED_MOVE: case HwOpcode::PAIR_TWO_SOURCE_BLEND: case HwOpcode::PAIR_THREE_SOURCE_BLEND:
  case HwOpcode::PAIR_THREE_SOURCE_PRODUCT:
    // The shared field routine is addressed by a number 105 below the machine opcode, so machine
    // opcode 224 is passed as 119. Moving these opcodes would break that mapping.
    textureStyleFields(b, op - 105, second);
    break;
  case HwOpcode::OPCODE_228_UNNAMED:
    for (std::uint32_t k = 0; k < 4; ++k) b.fieldOfWord(k, k + 4);
    b.field(8, b.word(8) != 0 ? 0x8000 : 0);
    b.field(9, b.word(9) != 0 ? 0x8000 : 0);
    if (b.word(11) != 0) record.modifiers |= 1u << 10;
    break;
  case HwOpcode::OPCODE_234_UNNAMED:
    b.swizzle(b.word(0));
    record.modifiers |= 1u << 23;
    // This replaces the mask, while the next case adds to the mask already in the record.
    record.setWriteMask(commonDestinationMask(b));
    break;
  case HwOpcode::OPCODE_235_UNNAMED:
    b.swizzle(b.word(0));
    record.control |= CONTROL_TEST;
    record.setWriteMask(record.writeMask() | commonDestinationMask(b));
    record.modifiers |= 1u << 23;
    b.testSubop(23);
    break;
  case HwOpcode::OPCODE_236_UNNAMED:
    b.swizzle(b.word(0));
    // The mask below is read directly from the first destination's write mask, so there must be
    // exactly one destination and it must not be packed.
    b.require(inst->destinationCount == 1 && inst->destinations[0].dataFormat != FORMAT_PACKED);
    record.control |= CONTROL_TEST | 1u << 1;
    record.setWriteMask(record.writeMask() | (inst->writeMasks[0] & 0xF));
    b.testSubop(23);
    break;
  default:
    break;
  }
}

}  // namespace

// Tries the opcode groups in turn and stops at the first that matches. A result of false means
// that no vector rule applied and the record was left untouched. The second record is filled for
// paired operations and is also handed to the special rule, so callers must always supply it.
bool applyVectorConversionRule(RecordBuilder& b, std::uint32_t op, AsmInstruction& second) {
  if (in(op, HwOpcode::VECTOR_MULTIPLY_ADD, HwOpcode::VECTOR_FRACTION) ||
      in(op, HwOpcode::OPCODE_161_UNNAMED, HwOpcode::VECTOR_DOT_PRODUCT) ||
      in(op, HwOpcode::VECTOR_DOT_PRODUCT_NARROW, HwOpcode::VECTOR_CLIP_DOT_PRODUCT) ||
      in(op, HwOpcode::OPCODE_172_UNNAMED, HwOpcode::OPCODE_174_UNNAMED) ||
      in(op, HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT, HwOpcode::VECTOR_EXP2) || op == HwOpcode::VECTOR_TEST_MASK ||
      op == HwOpcode::VECTOR_TEST_BYTE_MASK || in(op, HwOpcode::OPCODE_188_UNNAMED, HwOpcode::OPCODE_192_UNNAMED) ||
      in(op, HwOpcode::OPCODE_200_UNNAMED, HwOpcode::OPCODE_206_UNNAMED)) {
    vectorArithmeticRule(b, op);
    return true;
  }
  if (op == HwOpcode::SWIZZLED_MOVE || in(op, HwOpcode::OPCODE_194_UNNAMED, HwOpcode::OPCODE_197_UNNAMED) ||
      in(op, HwOpcode::OPCODE_207_UNNAMED, HwOpcode::OPCODE_221_UNNAMED)) {
    swizzledVectorRule(b, op);
    return true;
  }
  if (op == HwOpcode::VECTOR_TEST) {
    vectorTestRule(b);
    return true;
  }
  if (op == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) {
    pairRule(b, second);
    return true;
  }
  if (op == HwOpcode::SELECTOR_MOVE || op == HwOpcode::OPCODE_199_UNNAMED ||
      in(op, HwOpcode::PAIR_MASKED_MOVE, HwOpcode::OPCODE_236_UNNAMED)) {
    vectorSpecialRule(b, op, second);
    return true;
  }
  return false;
}

}  // namespace vorna::conversion
