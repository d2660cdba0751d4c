// The generic conversion rule and the rules of the special machine opcodes.
#include "encoder/ConversionRules.h"

#include "encoder/InstructionConverter.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "support/FatalError.h"
#include "support/OutputStream.h"

namespace vorna {

namespace {

constexpr std::uint32_t bit(std::uint32_t word, unsigned n) { return (word >> n) & 1u; }

// The test sub-operations a parameter word selects; index 0 sets every bit of `subop`.
constexpr std::uint32_t TEST_SUBOP_TABLE[] = {0xFFFFFFFF, 16, 26, 6, 20, 25, 5, 24, 18, 17};

constexpr std::uint32_t SWIZZLE_IDENTITY = 0x688;

// The one step of the rules that waits for the machine layer: memory offsets given as
// immediates are rewritten into units of the access size, which the machine layer's
// offset scaling knows per opcode.
// Likewise the kind of a sampled texture comes from the back end's texture records.
constexpr const char* UNBUILT_STEPS =
    "immediate memory offsets in access units (opcodes 34-45, 47, 48, 222) W47\n"
    "texture kinds from the back end's texture records (opcodes 94-97) W47\n";

[[noreturn]] void scaleMemoryOffsetUnbuilt() { raiseFatalError(FATAL_INTERNAL_ERROR); }

constexpr std::uint32_t PAIR_OPCODE_TABLE[] = {0,   263, 264, 261, 262, 271, 272,
                                               165, 265, 266, 166, 267, 268, 273,
                                               274, 5,   4,   6,   7,   207, 0};
constexpr std::uint32_t PAIR_SOURCE_COUNTS[] = {3, 3, 3, 2, 2, 1, 1, 2, 2, 2, 2,
                                                2, 2, 1, 1, 1, 1, 1, 1, 2, 0};

// Paired operations whose sources are each followed by a swizzle operand; the others carry
// a two-bit component select in their flags.
bool pairSourcesHaveSwizzles(std::uint32_t index) {
  return (index >= 1 && index <= 6) || index == 8 || index == 9 || (index >= 11 && index <= 14);
}

// Builds one record operand by operand.
class RecordBuilder {
public:
  RecordBuilder(BackendState* state, const HwInstruction* inst, AsmInstruction& record)
      : state_(state), inst_(inst), record_(record),
        descriptor_(getOpcodeDescriptor(state, inst->opcode)) {}

  [[noreturn]] void fail() const { raiseBackendErrorInCore(state_); }
  void require(bool condition) const {
    if (!condition) fail();
  }

  const HwOpcodeDescriptor& descriptor() const { return descriptor_; }
  AsmInstruction& record() { return record_; }

  // Parameter word k of the instruction's block; a word past the block is a fault.
  std::uint32_t word(std::uint32_t k) const {
    require(inst_->params != nullptr && (k + 1) * 4 <= paramBlockSize(descriptor_.paramClass));
    return paramWords(inst_)[k];
  }

  void setOpcode(std::int32_t opcode) {
    require(opcode >= 0);
    record_.opcode = static_cast<std::uint32_t>(opcode);
  }
  void descriptorOpcode() { setOpcode(descriptor_.asmOpcode); }

  AsmOperand& push() {
    require(next_ < ASM_OPERAND_COUNT);
    return record_.operands[next_++];
  }
  std::uint32_t position() const { return next_; }

  // Operand 0: destination `index`, or the no-write destination without destinations.
  AsmOperand& destination(std::uint32_t index = 0) {
    require(descriptor_.writesDestination != 0);
    AsmOperand& operand = push();
    if (inst_->destinationCount == 0) {
      operand = AsmOperand{0, OPERAND_CONSTANT, OPERAND_NO_WRITE, 0};
      return operand;
    }
    convertDestinationOperand(state_, inst_, index, operand);
    return operand;
  }
  AsmOperand& destinationOrNoWrite(std::uint32_t index) {
    AsmOperand& operand = push();
    if (index >= inst_->destinationCount)
      operand = AsmOperand{0, OPERAND_CONSTANT, OPERAND_NO_WRITE, 0};
    else
      convertDestinationOperand(state_, inst_, index, operand);
    return operand;
  }
  AsmOperand& source(std::uint32_t index) {
    AsmOperand& operand = push();
    convertSourceOperand(state_, inst_, index, operand);
    return operand;
  }
  // Source `index` with its negate and absolute modifiers from parameter words.
  AsmOperand& source(std::uint32_t index, std::uint32_t negateWord, std::uint32_t absoluteWord) {
    AsmOperand& operand = source(index);
    if (word(negateWord) != 0) operand.flags |= OPERAND_NEGATE;
    if (word(absoluteWord) != 0) operand.flags |= OPERAND_ABSOLUTE;
    return operand;
  }
  void sources(std::uint32_t first = 0) {
    for (std::uint32_t i = first; i < inst_->sourceCount; ++i) source(i);
  }
  AsmOperand& constant(std::uint32_t kind, std::uint32_t number, std::uint32_t flags = 0) {
    AsmOperand& operand = push();
    operand = AsmOperand{number, kind, flags, 0};
    return operand;
  }
  void field(std::uint32_t number, std::uint32_t flags = 0) {
    constant(OPERAND_FIELD, number, flags);
  }
  // A field of parameter word k, marked 0x8000 when word `flagWord` is set.
  void fieldOfWord(std::uint32_t k, std::uint32_t flagWord) {
    field(word(k), word(flagWord) != 0 ? 0x8000 : 0);
  }
  void immediate(std::uint32_t value) { constant(OPERAND_IMMEDIATE, value); }
  void swizzle(std::uint32_t value) { constant(OPERAND_SWIZZLE, value); }

  // CONTROL_TEST and the sub-operation of parameter word i, with words shifted in.
  void testSubop(std::uint32_t i, std::int32_t wordAt5 = -1, std::int32_t wordAt9 = -1) {
    std::uint32_t index = word(i);
    require(index < std::size(TEST_SUBOP_TABLE));
    record_.control |= CONTROL_TEST;
    record_.subop = TEST_SUBOP_TABLE[index];
    if (wordAt5 >= 0) record_.subop |= word(static_cast<std::uint32_t>(wordAt5)) << 5;
    if (wordAt9 >= 0) record_.subop |= word(static_cast<std::uint32_t>(wordAt9)) << 9;
  }

  // The first channel of vector source group j (a head of type 26, then four channels).
  AsmOperand& sourceGroup(std::uint32_t j) {
    require(5 * j + 1 < inst_->sourceCount);
    require(inst_->sources[5 * j].registerType == REG_IMMEDIATE_VECTOR);
    return source(5 * j + 1);
  }

  const HwInstruction* inst() const { return inst_; }
  BackendState* state() const { return state_; }

private:
  BackendState* state_;
  const HwInstruction* inst_;
  AsmInstruction& record_;
  const HwOpcodeDescriptor& descriptor_;
  std::uint32_t next_ = 0;
};

bool in(std::uint32_t op, std::uint32_t first, std::uint32_t last) {
  return op >= first && op <= last;
}

void genericRule(RecordBuilder& b) {
  b.descriptorOpcode();
  if (b.descriptor().writesDestination != 0) b.destination();
  const HwInstruction* inst = b.inst();
  bool modifiers = b.descriptor().paramClass == 1;
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    AsmOperand& operand = b.source(i);
    if (modifiers) {
      if (b.word(3 * i) != 0) operand.flags |= OPERAND_NEGATE;
      if (b.word(3 * i + 1) != 0) operand.flags |= OPERAND_ABSOLUTE;
    }
  }
}

// Whether any vector source group or destination keeps two 16-bit values per register.
bool hasHalfFormat(RecordBuilder& b) {
  const HwInstruction* inst = b.inst();
  if (bit(b.descriptor().flags0, 22)) {
    std::uint32_t groups = getVectorSourceCount(b.state(), inst);
    for (std::uint32_t i = 0; i < groups; ++i)
      if (b.word(12 + i) == 1) return true;
  }
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i)
    if (inst->destinations[i].dataFormat == FORMAT_HALF) return true;
  return false;
}

// The assembler opcode of a vector machine opcode.
std::uint32_t chooseVectorOpcode(RecordBuilder& b, std::uint32_t op) {
  static constexpr std::uint32_t HALF_FORMS[][2] = {{151, 288}, {153, 289}, {155, 290},
                                                     {157, 291}, {161, 292}, {162, 293},
                                                     {163, 294}, {164, 295}, {165, 296}};
  auto descriptorOpcode = [&](std::uint32_t opcode) -> std::uint32_t {
    std::int32_t value = getOpcodeDescriptor(b.state(), opcode).asmOpcode;
    b.require(value >= 0);
    return static_cast<std::uint32_t>(value);
  };
  for (const auto& form : HALF_FORMS)
    if (form[0] == op) return hasHalfFormat(b) ? form[1] : descriptorOpcode(op);
  if (op == 152 || op == 154 || op == 156 || in(op, 168, 170) || in(op, 179, 182) || op == 187 ||
      in(op, 207, 221))
    return descriptorOpcode(op);
  if (in(op, 172, 174)) {
    if (op != 172) b.record().control |= CONTROL_TEST;
    if (hasHalfFormat(b))
      b.record().control |= 1u << 26;
    else
      b.record().modifiers |= 1u << 21;
    return descriptorOpcode(op);
  }
  if (in(op, 183, 185)) {
    std::uint32_t inner = b.word(19);
    for (const auto& form : HALF_FORMS)
      if (form[0] == inner) return hasHalfFormat(b) ? form[1] : descriptorOpcode(inner);
    b.require(!hasHalfFormat(b) && inner < HW_OPCODE_COUNT);
    return descriptorOpcode(inner);
  }
  bool w12 = false;
  auto word12 = [&] {
    std::uint32_t value = b.word(12);
    w12 = value == 1;
    return value;
  };
  switch (op) {
  case 188:
  case 190: word12(); return w12 ? 307 : 308;
  case 189: word12(); return w12 ? 314 : 315;
  case 191:
  case 192: word12(); return w12 ? 353 : 354;
  case 193: return 355;
  case 202: return 342;
  case 203:
  case 205: word12(); return w12 ? 335 : 336;
  case 204:
  case 206: word12(); return w12 ? 328 : 329;
  default: break;
  }
  const HwInstruction* inst = b.inst();
  b.require(inst->destinationCount != 0);
  std::uint32_t format = inst->destinations[0].dataFormat;
  b.require(format == FORMAT_WORD || format == FORMAT_HALF);
  bool half = format == FORMAT_HALF;
  switch (op) {
  case 194: return half ? 337 : 345;
  case 195: return half ? 338 : 346;
  case 196: return half ? 340 : 348;
  case 197: return half ? 341 : 349;
  case 199: return half ? 344 : 352;
  case 200:
  case 201:
    word12();
    return half ? (w12 ? 342 : 343) : (w12 ? 350 : 351);
  default: b.fail();
  }
}

// The swizzle of word 46's four picks among the first two selectors of words 0 and 1.
std::uint32_t composedSwizzle(RecordBuilder& b) {
  std::uint32_t picks = b.word(46);
  std::uint32_t result = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    std::uint32_t pick = (picks >> (3 * c)) & 7;
    b.require(pick <= 3);
    std::uint32_t fromWord = b.word(pick / 2);
    std::uint32_t selector = (fromWord >> (3 * (pick % 2))) & 7;
    b.require(selector <= 1);
    result |= (selector + (pick >= 2 ? 2 : 0)) << (3 * c);
  }
  return result;
}

void vectorArithmeticRule(RecordBuilder& b, std::uint32_t op) {
  b.record().opcode = chooseVectorOpcode(b, op);
  AsmOperand& destination = b.destination();
  const HwInstruction* inst = b.inst();
  if (in(op, 179, 182) && inst->destinationCount != 0) {
    if (inst->destinations[0].dataFormat == FORMAT_HALF) destination.flags |= 0x400000;
    if (inst->destinations[0].dataFormat == FORMAT_PACKED) destination.flags |= 0x1000000;
  }
  if (b.word(45) != 0) b.record().modifiers |= 1u << 8;
  if (op == 184 || op == 185) b.testSubop(20, -1, 21);
  if (op == 173 || op == 174) b.testSubop(23);

  bool instructionSwizzle = true;
  std::uint32_t swizzle = 0;
  if (op == 173 || op == 174)
    swizzle = b.word(1);
  else if (op == 202)
    swizzle = b.word(0);
  else if (op == 190 || op == 192 || op == 201 || op == 205 || op == 206)
    swizzle = composedSwizzle(b);
  else
    instructionSwizzle = false;

  std::uint32_t groups = getVectorSourceCount(b.state(), inst);
  for (std::uint32_t j = 0; j < groups; ++j) {
    AsmOperand& operand = b.sourceGroup(j);
    if (b.word(2 * j + 4) != 0) operand.flags |= OPERAND_NEGATE;
    if (b.word(2 * j + 5) != 0) operand.flags |= OPERAND_ABSOLUTE;
    if (in(op, 179, 182)) {
      std::uint32_t select = (b.word(0) >> 9) & 7;
      b.require(select <= 3);
      operand.flags = (operand.flags & ~0x60u) | select << 5;
    }
    if ((op == 188 || op == 189 || op == 191 || op == 200 || op == 203 || op == 204) &&
        b.word(12) == 0)
      b.immediate(0);
    if (!instructionSwizzle && !in(op, 179, 182)) b.swizzle(b.word(j));
    if (op == 154 && j == 1) {
      b.constant(OPERAND_INTERNAL, 0);
      b.swizzle(0x924);
    }
    if (op == 156 && j == 0) {
      b.constant(OPERAND_INTERNAL, 0);
      b.swizzle(0xB6D);
    }
  }
  if (instructionSwizzle) b.swizzle(swizzle);
  if (op == 170) b.constant(OPERAND_SELECTOR, b.word(24));
  if (op == 168 || op == 169) b.field(21);
  if (op == 152 || op == 154 || op == 156 || in(op, 168, 170)) {
    std::uint32_t selector = b.word(25);
    b.require(selector >= 1 && selector <= 4);
    b.field(69 + selector);
  }
}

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
  record.opcode = chooseVectorOpcode(b, 183);
  b.testSubop(20);
  if (bit(inst->flags, 6)) record.modifiers |= 1;
  b.require(inst->destinationCount >= 4);
  b.destinationOrNoWrite(4);
  b.destination(0);
  std::uint32_t mode = b.word(22);
  for (std::uint32_t i = 1; i <= 3; ++i) {
    std::uint32_t type = inst->destinations[i].registerType;
    b.require(mode == 2 ? type == REG_PREDICATE : type == REG_NO_CHANNELS);
  }
  std::uint32_t groups = getVectorSourceCount(b.state(), inst);
  b.require(groups == 1 || groups == 2);
  std::uint32_t s0 = b.word(0);
  std::uint32_t s1 = groups == 2 ? b.word(1) : s0;
  bool replicated = inst->destinationCount == 4 && mode == 1 && b.word(19) < HW_OPCODE_COUNT &&
                    !bit(getOpcodeDescriptor(b.state(), b.word(19)).flags1, 10);
  if (!replicated) {
    b.require(s0 == SWIZZLE_IDENTITY && (s1 == SWIZZLE_IDENTITY || s1 == 0));
    static constexpr std::uint32_t MODES[] = {0, 0x100, 0x80, 0xA0};
    b.require(mode >= 1 && mode <= 4);
    record.subop |= MODES[mode - 1];
  } else {
    b.require(s1 == s0 || s1 == 0);
    static constexpr std::uint32_t CHANNELS[] = {0x000, 0x249, 0x492, 0x6DB};
    std::uint32_t channel = 4;
    for (std::uint32_t c = 0; c < 4; ++c)
      if (s0 == CHANNELS[c]) channel = c;
    b.require(channel < 4);
    record.subop |= channel << 5;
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

// Machine opcodes 27 to 30: test forms whose result goes to destination 1 (27, 29) or to
// the destination (28, 30).
void testFormRule(RecordBuilder& b, std::uint32_t op) {
  AsmInstruction& record = b.record();
  const HwInstruction* inst = b.inst();
  if (op <= 28) {
    std::uint32_t inner = b.word(0);
    b.require(inner < HW_OPCODE_COUNT);
    const HwOpcodeDescriptor& innerDescriptor = getOpcodeDescriptor(b.state(), inner);
    b.setOpcode(innerDescriptor.asmOpcode);
    b.testSubop(3, 4, 5);
    if (op == 28 && hasCoreFeature1(b.state()->core, 19)) {
      switch (record.opcode) {
      case 235: case 236: case 245: case 246: record.control |= 1u << 1; break;
      case 228: case 229: case 231: case 232: record.modifiers |= 1u << 19; break;
      case 234: case 240: case 359: case 360: record.modifiers |= 1u << 20; break;
      default: break;
      }
    }
  } else {
    record.opcode = 11;
    b.testSubop(40, 41, 42);
  }
  if (op == 27 || op == 29) {
    b.destinationOrNoWrite(1);
    b.destination(0);
    if (bit(inst->flags, 6)) record.modifiers |= 1;
  } else {
    b.destination();
  }
  if (op <= 28) {
    std::uint32_t count = getOpcodeDescriptor(b.state(), b.word(0)).sourceCount;
    b.require(count <= inst->sourceCount);
    for (std::uint32_t i = 0; i < count; ++i) b.source(i);
  } else {
    b.source(0, 2, 5);
    b.source(1, 3, 6);
  }
}

// The operation pattern of machine opcode 26: value pairs and single words of the
// parameter block, each present only when its enable word is set.
std::uint32_t operationPattern(RecordBuilder& b) {
  auto w = [&b](std::uint32_t k) { return b.word(k); };
  b.require(w(11) == 0);
  struct Pair {
    bool present;
    std::uint32_t a, c;
    bool is(std::uint32_t x, std::uint32_t y) const { return present && a == x && c == y; }
  };
  const Pair p{w(14) != 0, w(7), w(8)};
  const Pair q{w(15) != 0, w(9), w(10)};
  const Pair r{w(16) != 0, w(3), w(4)};
  const Pair s{w(17) != 0, w(5), w(6)};
  const bool tPresent = w(20) != 0;
  const bool uPresent = w(21) != 0;
  std::uint32_t pattern = (uPresent ? 1u << 9 : 0) | (tPresent ? 1u << 10 : 0);

  int code = -1;
  if (p.present) {
    if (p.is(6, 7) && (!q.present || q.is(6, 8))) code = 0;
    else if (p.is(6, 7) && q.is(6, 6)) code = 1;
    else if (p.is(7, 8) && (!q.present || q.is(6, 6))) code = 2;
    else if (p.is(7, 0) && (!q.present || q.is(6, 1))) code = 3;
  } else if (!q.present || q.is(6, 8)) {
    code = 0;
  } else if (q.is(6, 6)) {
    code = 1;
  } else if (q.is(6, 1)) {
    code = 3;
  }
  b.require(code >= 0);
  pattern |= static_cast<std::uint32_t>(code) << 14;

  code = -1;
  if (r.present) {
    if (r.is(4, 5) && (!s.present || s.is(1, 0))) code = 0;
    else if (r.is(4, 8) && (!s.present || s.is(1, 0))) code = 1;
    else if (r.is(4, 0) && (!s.present || s.is(1, 5))) code = 2;
    else if (r.is(6, 7) && (!s.present || s.is(8, 6))) code = 3;
  } else if (!s.present || s.is(1, 0)) {
    code = 0;
  } else if (s.is(1, 5)) {
    code = 2;
  } else if (s.is(8, 6)) {
    code = 3;
  }
  b.require(code >= 0);
  std::uint32_t bits16 = static_cast<std::uint32_t>(code);

  code = -1;
  const std::uint32_t t = w(1);
  const std::uint32_t u = w(2);
  if (tPresent) {
    if (t == 3 && (!uPresent || u == 2)) code = 1;
    else if (t == 4 && (!uPresent || u == 5)) code = 2;
    else if (t == 2 && u == 3) code = 0;
    else if (t == 2 && (!uPresent || u == 5)) code = 3;
  } else if (!uPresent || u == 3) {
    code = 0;
  } else if (u == 2) {
    code = 1;
  } else if (u == 5) {
    code = 2;
  }
  b.require(code >= 0);
  pattern |= static_cast<std::uint32_t>(code) << 18;

  std::uint32_t bits20 = 0;
  if (w(13) == 0) {
    b.require(w(0) <= 3);
    bits20 = w(0);
  } else if (w(18) != 0) {
    bits20 = 0;
  } else if (w(19) != 0) {
    bits20 = 1;
  } else {
    b.require(tPresent || uPresent);
    if (w(16) != 0) {
      bits20 = 2;
    } else if (w(17) != 0) {
      bits20 = 3;
    } else {
      bits20 = 2;
      bits16 = 3;
    }
  }
  pattern |= bits16 << 16 | bits20 << 20;
  if (w(12) != 0) pattern |= 1u << 22;
  return pattern;
}

void opcode26Rule(RecordBuilder& b) {
  AsmInstruction& record = b.record();
  const HwInstruction* inst = b.inst();
  record.opcode = 19;
  b.destination();
  b.require(inst->sourceCount >= 3);
  b.source(0, 22, 23);
  b.source(1, 25, 26);
  b.source(2, 28, 29);
  b.immediate(operationPattern(b));
  // The encoder takes no immediate vector: another source stands in where the opcode
  // accepts it, else primary register 0.
  for (std::uint32_t k = 1; k <= 3; ++k) {
    if (inst->sources[k - 1].registerType != REG_IMMEDIATE_VECTOR) continue;
    std::uint32_t next = k == 3 ? 1 : k + 1;
    const HwArgument& candidate = inst->sources[next - 1];
    if (candidate.registerType != REG_IMMEDIATE_VECTOR && !candidate.isIndexed() &&
        isSourceOperandAllowed(b.state(), inst, k - 1, candidate.registerType,
                               NO_INDEX_REGISTER))
      record.operands[k] = record.operands[next];
    else
      record.operands[k] = AsmOperand{0, OPERAND_PRIMARY, 0, 0};
  }
}

void opcode52Rule(RecordBuilder& b) {
  AsmInstruction& record = b.record();
  const HwInstruction* inst = b.inst();
  record.opcode = 100;
  b.destination();
  b.require(inst->sourceCount >= 4 && inst->destinationCount >= 2);
  for (std::uint32_t i = 0; i < 4; ++i) b.source(i);
  const std::uint32_t kind = b.word(0);
  record.operands[4] = AsmOperand{kind, OPERAND_FIELD, 0, 0};
  const HwArgument& secondDestination = inst->destinations[1];
  const HwArgument& fourthSource = inst->sources[3];
  const bool internalDestination = secondDestination.registerType == REG_BLOCK_LOCAL;
  const bool internalSource = fourthSource.registerType == REG_BLOCK_LOCAL;
  b.require(!(internalDestination && secondDestination.isIndexed()));
  b.require(!(internalSource && fourthSource.isIndexed()));
  b.field(internalDestination ? 43 : 21);
  b.field(internalSource ? 42 : 21);
  if (internalDestination && internalSource)
    b.require(secondDestination.registerNumber == fourthSource.registerNumber);
  if (internalDestination || internalSource)
    b.constant(OPERAND_INTERNAL, internalDestination ? secondDestination.registerNumber
                                                     : fourthSource.registerNumber);
  for (std::uint32_t i = 0; i < 3; ++i) {
    if (i == 2 && kind == 41) {
      b.require(b.word(4) == 0);
      continue;
    }
    const std::uint32_t select = b.word(2 + i);
    b.require(select == 0 || select == 2);
    AsmOperand& operand = record.operands[1 + i];
    operand.flags &= ~0x60u;
    if (inst->sources[i].registerType == REG_IMMEDIATE) {
      // The 16-bit half of the immediate that the select names.
      operand.flags |= 1u << 12;
      operand.number = select == 2 ? operand.number >> 16 : operand.number & 0xFFFF;
    } else {
      operand.flags |= select == 0 ? 1u << 12 : 1u << 13;
    }
  }
  record.modifiers |= b.word(1) == 0 ? 1u << 11 : 1u << 12;
}

// The state keeps no texture records yet, so a sample that needs its texture's kind cannot
// be converted.
[[noreturn]] void textureKindUnknown() { raiseFatalError(FATAL_INTERNAL_ERROR); }

void textureSampleRule(RecordBuilder& b, std::uint32_t op) {
  AsmInstruction& record = b.record();
  const HwInstruction* inst = b.inst();
  const std::uint32_t variant = b.word(6);
  b.require(variant >= 1 && variant <= 3);
  record.opcode = 111 + 3 * (op - 94) + (variant - 1);
  b.destination();
  b.require(inst->sourceCount >= 11);
  const std::uint32_t sourceFormat = inst->sources[0].dataFormat;
  if (b.word(5) != 0) {
    b.require(sourceFormat == FORMAT_WORD || sourceFormat == FORMAT_HALF);
    record.options |= sourceFormat == FORMAT_HALF ? 1u << 1 : 1u;
  }
  switch (b.word(15)) {
  case 0: break;
  case 1: record.options |= 1u << 3; break;
  case 2: record.options |= 1u << 2; break;
  case 3: record.options |= 1u << 15; break;
  default: b.fail();
  }
  std::uint32_t accessFormat = sourceFormat;
  if (hasCoreFeature(b.state()->core, 27) &&
      (inst->sources[0].registerType == REG_BLOCK_LOCAL || sourceFormat == FORMAT_UNSETTLED)) {
    std::uint32_t other = op == 95 || op == 96 ? 11 : 12;
    if ((op == 94 || op == 97) && b.word(2) == 0) {
      accessFormat = 0;
    } else {
      b.require(other < inst->sourceCount);
      const HwArgument& source = inst->sources[other];
      accessFormat = source.registerType == REG_BLOCK_LOCAL || source.dataFormat == FORMAT_UNSETTLED
                         ? 0
                         : source.dataFormat;
    }
  }
  AsmOperand& coordinates = b.source(0);
  coordinates.flags &= ~(0x400000u | 0x1000000u);
  b.require(accessFormat <= FORMAT_PACKED);
  if (accessFormat == FORMAT_HALF) coordinates.flags |= 0x400000;
  if (accessFormat == FORMAT_PACKED) coordinates.flags |= 0x1000000;
  b.source(6);
  if (op == 95 || op == 96) b.source(11);
  if (op == 97) {
    b.require(inst->sourceCount >= 13);
    b.source(12);
  }
  b.source(10);
  if ((b.state()->flags & (1u << 28)) != 0 || !hasCoreFeature1(b.state()->core, 11))
    b.field(21);
  else
    textureKindUnknown();
}

// The fields of machine opcodes 119 to 122 (and 224 to 227) after their sources, and the
// second record of the pair for 120 to 122.
void textureStyleFields(RecordBuilder& b, std::uint32_t group, AsmInstruction& second) {
  AsmInstruction& record = b.record();
  auto fieldOf = [&b](AsmOperand& operand, std::uint32_t k, std::int32_t flagWord) {
    operand = AsmOperand{b.word(k), OPERAND_FIELD,
                         flagWord >= 0 && b.word(static_cast<std::uint32_t>(flagWord)) != 0
                             ? 0x8000u
                             : 0u,
                         0};
  };
  auto plain = [](AsmOperand& operand, std::uint32_t number) {
    operand = AsmOperand{number, OPERAND_FIELD, 0, 0};
  };
  std::uint32_t n = 0;
  auto next = [&second, &n, &b]() -> AsmOperand& {
    b.require(n < ASM_OPERAND_COUNT);
    return second.operands[n++];
  };
  switch (group) {
  case 119:
    b.fieldOfWord(0, 2);
    b.fieldOfWord(1, 3);
    b.field(b.word(4));
    b.field(b.word(5));
    return;
  case 120:
    b.field(b.word(4) == 0 ? 21 : 26);
    b.fieldOfWord(0, 2);
    b.fieldOfWord(1, 3);
    b.field(b.word(5));
    second.opcode = 227;
    plain(next(), b.word(11) == 0 ? 21 : 26);
    fieldOf(next(), 6, 8);
    fieldOf(next(), 7, 9);
    fieldOf(next(), 10, -1);
    plain(next(), 21);
    break;
  case 121: {
    b.fieldOfWord(0, 2);
    b.fieldOfWord(1, 3);
    b.field(b.word(5));
    b.field(b.word(4) == 0 ? 21 : 20);
    auto sameKind = [&b](std::uint32_t x, std::uint32_t y) {
      auto kind = [](std::uint32_t v) { return v >= 7 && v <= 9 ? v - 3 : v; };
      return kind(b.word(x)) == kind(b.word(y));
    };
    const std::uint32_t form = b.word(6);
    if (form == 222 && b.word(11) == 0) {
      b.require(sameKind(8, 1) && b.word(10) == b.word(3));
      second.opcode = 222;
      fieldOf(next(), 7, 9);
      fieldOf(next(), 12, -1);
    } else if (form == 222) {
      b.require(sameKind(7, 1) && b.word(9) == b.word(3));
      second.opcode = 223;
      fieldOf(next(), 8, 10);
      fieldOf(next(), 12, -1);
    } else if (form == 224) {
      b.require(b.word(11) == 0 && b.word(12) == 18);
      second.opcode = 224;
      fieldOf(next(), 7, 9);
      fieldOf(next(), 8, 10);
    } else {
      b.fail();
    }
    break;
  }
  case 122:
    b.fieldOfWord(0, 1);
    b.fieldOfWord(2, 3);
    b.field(b.word(4));
    second.opcode = 222;
    fieldOf(next(), 5, 6);
    fieldOf(next(), 7, 8);
    fieldOf(next(), 9, -1);
    break;
  default:
    b.fail();
  }
  record.control |= CONTROL_PAIRED;
}

// One half of a paired vector operation (machine opcode 186).
void convertPairHalf(RecordBuilder& b, AsmInstruction& record, bool secondHalf,
                     std::uint32_t slotWords) {
  const HwInstruction* inst = b.inst();
  const std::uint32_t index = b.word(secondHalf ? 32 : 30);
  b.require(index < std::size(PAIR_OPCODE_TABLE));
  record.opcode = PAIR_OPCODE_TABLE[index];
  b.require(inst->destinationCount > 4);
  const bool useFourth = secondHalf ? b.word(29) == 0 : b.word(29) != 0;
  const std::uint32_t destinationIndex = useFourth ? 4 : 0;
  std::uint32_t mask = inst->destinations[destinationIndex].dataFormat == FORMAT_WORD
                           ? destinationPresenceMask(inst)
                           : destinationWriteMask(b.state(), inst, destinationIndex);
  record.setWriteMask(record.writeMask() | mask);

  std::uint32_t n = 0;
  auto next = [&record, &n, &b]() -> AsmOperand& {
    b.require(n < ASM_OPERAND_COUNT);
    return record.operands[n++];
  };
  AsmOperand& destination = next();
  convertDestinationOperand(b.state(), inst, destinationIndex, destination);
  if (destinationIndex == 0) destination.flags |= 1u << 27;

  for (std::uint32_t k = 0; k < PAIR_SOURCE_COUNTS[index]; ++k) {
    const std::uint32_t group = b.word(slotWords + k);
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
      b.require(b.word(group) <= 3);
      operand.flags = (operand.flags & ~0x60u) | (b.word(group) & 3) << 5;
    }
  }
}

void pairRule(RecordBuilder& b, AsmInstruction& second) {
  AsmInstruction& record = b.record();
  second.control = 0;
  second.modifiers = MODIFIER_SKIP;
  second.options = 0;
  convertPairHalf(b, second, true, 41);
  if (b.word(26) != 0) record.control |= 1u << 26;
  record.options |= b.word(44) << 24;
  if (b.word(27) != 0) record.options |= 1u << 26;
  record.control |= CONTROL_PAIRED;
  convertPairHalf(b, record, false, 38);
}

// The mask of a vector destination as the common part computes it.
std::uint32_t commonDestinationMask(RecordBuilder& b) {
  const HwInstruction* inst = b.inst();
  b.require(inst->destinationCount != 0);
  return inst->destinations[0].dataFormat == FORMAT_WORD ? destinationPresenceMask(inst)
                                                         : destinationWriteMask(b.state(), inst, 0);
}

// Machine opcodes 193, 199 and 224 to 236: the vector forms of the special groups, whose
// sources come in register pairs.
void vectorSpecialRule(RecordBuilder& b, std::uint32_t op, AsmInstruction& second) {
  AsmInstruction& record = b.record();
  const HwInstruction* inst = b.inst();
  if (op == 231) {
    const std::uint32_t size = b.word(1);
    b.require(size == 3 || size == 4);
    record.opcode = (b.word(2) == 0 ? 90 : 94) + (size == 3 ? 0 : 1);
    b.destination();
    b.field(b.word(0) + 10);
    b.field(b.word(0) + 14);
  } else if (op == 232 || op == 233) {
    const std::uint32_t inner = b.word(0);
    b.require(inner < HW_OPCODE_COUNT);
    b.setOpcode(getOpcodeDescriptor(b.state(), inner).asmOpcode);
    b.testSubop(3, 4, 5);
    if (op == 232) {
      b.destinationOrNoWrite(1);
      b.destination(0);
      if (bit(inst->flags, 6)) record.modifiers |= 1;
    } else {
      b.destination();
    }
  } else {
    if (bit(b.descriptor().flags0, 20))
      record.opcode = chooseVectorOpcode(b, op);
    else
      b.descriptorOpcode();
    AsmOperand& destination = b.destination();
    if (op == 224 && inst->destinationCount != 0)
      destination.flags |= 1u << 20 | (inst->writeMasks[0] & 0xF) << 7;
  }
  for (std::uint32_t i = 0; i < inst->sourceCount; i += 2) {
    AsmOperand& operand = b.source(i);
    if (op == 228 && i == 0 && b.word(10) != 0) operand.flags |= OPERAND_NEGATE;
  }
  switch (op) {
  case 193:
    b.swizzle(b.word(0));
    break;
  case 199:
    b.swizzle(b.word(0));
    record.modifiers |= 1u << 8;
    break;
  case 224: case 225: case 226: case 227:
    textureStyleFields(b, op - 105, second);
    break;
  case 228:
    for (std::uint32_t k = 0; k < 4; ++k) b.fieldOfWord(k, k + 4);
    b.field(8, b.word(8) != 0 ? 0x8000 : 0);
    b.field(9, b.word(9) != 0 ? 0x8000 : 0);
    if (b.word(11) != 0) record.modifiers |= 1u << 10;
    break;
  case 234:
    b.swizzle(b.word(0));
    record.modifiers |= 1u << 23;
    record.setWriteMask(commonDestinationMask(b));
    break;
  case 235:
    b.swizzle(b.word(0));
    record.control |= CONTROL_TEST;
    record.setWriteMask(record.writeMask() | commonDestinationMask(b));
    record.modifiers |= 1u << 23;
    b.testSubop(23);
    break;
  case 236:
    b.swizzle(b.word(0));
    b.require(inst->destinationCount == 1 && inst->destinations[0].dataFormat != FORMAT_PACKED);
    record.control |= CONTROL_TEST | 1u << 1;
    record.setWriteMask(record.writeMask() | (inst->writeMasks[0] & 0xF));
    b.testSubop(23);
    break;
  default:
    break;
  }
}

// Machine opcodes 34 to 45, 47, 48 and 222: sized memory accesses.
void memoryAccessRule(RecordBuilder& b, std::uint32_t op) {
  AsmInstruction& record = b.record();
  const HwInstruction* inst = b.inst();
  if (inst->sourceCount >= 2 && inst->sources[1].registerType == REG_IMMEDIATE)
    scaleMemoryOffsetUnbuilt();
  const std::uint32_t paramClass = b.descriptor().paramClass;
  const bool fenced = op == 34 || op == 35 || op == 38 || op == 39 || op == 42 || op == 43 ||
                      op == 222;
  b.require(paramClass == 12 || (!fenced && paramClass == 23));
  b.descriptorOpcode();
  record.modifiers |= b.word(1) != 0 ? 1u << 2 : 0;
  bool writes = op == 36 || op == 40 || op == 44 || op == 47;
  if (fenced) {
    record.control |= (b.word(0) != 0 ? 1u << 29 : 0) | (b.word(6) != 0 ? 1u << 31 : 0) |
                      (b.word(4) != 0 ? 1u << 27 : 0);
    if (b.word(5) == 0) record.modifiers |= 1u << 9;
    writes = op == 34 || op == 38 || op == 42 || op == 222;
  }
  if (writes) b.destination();
  b.sources();
}

void applyRule(RecordBuilder& b, std::uint32_t op, AsmInstruction& second) {
  AsmInstruction& record = b.record();
  const HwInstruction* inst = b.inst();
  switch (op) {
  case 13:
  case 128:
    record.opcode = op == 13 ? 11 : 196;
    b.destination();
    if (op == 128) b.constant(OPERAND_SELECTOR, b.word(1));
    b.source(0, 2, 5);
    b.source(1, 3, 6);
    return;
  case 15:
    record.opcode = 199;
    b.require(inst->destinationCount == 2 &&
              inst->destinations[1].registerType == REG_BLOCK_LOCAL);
    b.destination();
    b.constant(OPERAND_INTERNAL, inst->destinations[1].registerNumber);
    b.source(0, 2, 5);
    b.source(1, 3, 6);
    b.source(2, 4, 7);
    return;
  case 16: case 17: case 18: case 19:
    b.descriptorOpcode();
    b.destination();
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
      AsmOperand& operand = b.source(i, 3 * i, 3 * i + 1);
      operand.flags = (operand.flags & ~0x60u) | (b.word(3 * i + 2) & 3) << 5;
    }
    return;
  case 26:
    opcode26Rule(b);
    return;
  case 27: case 28: case 29: case 30:
    testFormRule(b, op);
    return;
  case 52:
    opcode52Rule(b);
    return;
  case 94: case 95: case 96: case 97:
    textureSampleRule(b, op);
    return;
  case 120: case 121: case 122:
    record.opcode = op == 120 ? 87 : op == 121 ? 89 : 225;
    b.destination();
    b.sources();
    textureStyleFields(b, op, second);
    return;
  case 186:
    pairRule(b, second);
    return;
  case 193: case 199:
  case 224: case 225: case 226: case 227: case 228: case 229: case 230: case 231: case 232:
  case 233: case 234: case 235: case 236:
    vectorSpecialRule(b, op, second);
    return;
  case 34: case 35: case 36: case 37: case 38: case 39: case 40: case 41: case 42: case 43:
  case 44: case 45: case 47: case 48: case 222:
    memoryAccessRule(b, op);
    return;
  case 46:
    record.opcode = 141;
    record.setRepeatCount(inst->destinationCount);
    record.control |= 1u << 31;
    b.destination();
    b.source(0);
    b.source(1);
    b.immediate(0);
    b.source(2);
    return;
  case 49:
    record.opcode = 153;
    b.sources();
    b.immediate(0);
    return;
  case 51: {
    record.opcode = 99;
    record.modifiers |= 1u << 12;
    b.destination();
    b.source(0);
    AsmOperand& first = b.source(1);
    if (b.word(1) != 44) first.flags |= b.word(2);
    AsmOperand& second = b.source(2, 0, 0);
    second.flags &= ~std::uint32_t{OPERAND_ABSOLUTE};
    if (b.word(3) != 44) second.flags |= b.word(4);
    b.field(inst->sources[1].registerType == REG_IMMEDIATE ? 30 : b.word(1));
    b.field(inst->sources[2].registerType == REG_IMMEDIATE ? 30 : b.word(3));
    return;
  }
  case 92:
  case 53: case 54: case 55: case 56: case 57: case 58: case 59: case 60: case 61: case 62:
  case 63: case 64: case 65: case 66: case 67: case 68: case 69: case 70: case 71:
  case 73: case 74: case 75: case 76: case 77: case 78: case 79: case 80: case 81: case 82:
  case 83: case 84: case 85: case 86: case 87: case 88: case 89: case 90: case 91: {
    if (op == 92)
      record.opcode = 78;
    else
      b.descriptorOpcode();
    AsmOperand& destination = b.destination();
    if (inst->destinationCount == 0)
      destination.flags = 0x110000;
    else
      destination.flags |= 1u << 20 | (inst->writeMasks[0] & 0xF) << 7;
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
      AsmOperand& operand = b.source(i);
      if (op != 92) operand.flags = (operand.flags & ~0x60u) | (b.word(i) & 3) << 5;
    }
    if (op == 92 || b.word(2) != 0) record.modifiers |= 1u << 8;
    if (op != 92 && inst->sourceCount <= 1) b.immediate(0);
    b.field(58);
    return;
  }
  case 98: case 99: case 100: case 101: case 102: case 103: {
    b.require(b.descriptor().paramClass == 33);
    b.descriptorOpcode();
    b.destination();
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
      AsmOperand& operand = b.source(i);
      if (i == 1 && b.word(0) != 0) operand.flags |= 1u << 11;
    }
    if (b.word(1) != 0) record.control |= 1u << 20;
    return;
  }
  case 105:
    record.opcode = 86;
    b.require(inst->destinationCount >= 2 && inst->sourceCount >= 2);
    b.require(inst->destinations[0].registerType == REG_PREDICATE &&
              inst->destinations[0].registerNumber == inst->sources[1].registerNumber);
    {
      AsmOperand& operand = b.push();
      convertDestinationOperand(b.state(), inst, 1, operand);
    }
    b.sources();
    return;
  case 114:
    record.opcode = 190;
    b.sources();
    b.immediate(0);
    b.immediate(0);
    b.immediate(0);
    return;
  case 119: {
    record.opcode = 88;
    AsmOperand& destination = b.destination();
    std::uint32_t channels = inst->destinationCount ? inst->writeMasks[0] & 0xF : 0;
    if (b.word(6) != 0) {
      b.require(channels == 15 && inst->destinationCount != 0 && inst->liveMasks[0] == 1);
      destination.flags |= 1u << 20 | 1u << 10;
    } else {
      destination.flags |= 1u << 20 | channels << 7;
    }
    b.sources();
    textureStyleFields(b, 119, second);
    return;
  }
  case 123:
  case 126:
    b.descriptorOpcode();
    b.destination();
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
      AsmOperand& operand = b.source(i);
      if (i == 0 && b.word(10) != 0) operand.flags |= OPERAND_NEGATE;
    }
    for (std::uint32_t k = 0; k < 4; ++k) b.fieldOfWord(k, k + 4);
    b.field(8, b.word(8) != 0 ? 0x8000 : 0);
    b.field(9, b.word(9) != 0 ? 0x8000 : 0);
    if (b.word(11) != 0) record.modifiers |= 1u << 10;
    return;
  case 129:
  case 130: {
    std::uint32_t size = b.word(1);
    b.require(size == 3 || size == 4);
    std::uint32_t base = op == 129 ? (b.word(2) == 0 ? 90 : 94) : (b.word(2) == 0 ? 92 : 96);
    record.opcode = base + (size == 3 ? 0 : 1);
    b.destination();
    b.field(b.word(0) + 10);
    b.field(b.word(0) + 14);
    b.sources();
    return;
  }
  case 131: case 132: case 133: case 134: case 135:
    b.descriptorOpcode();
    b.destination();
    b.testSubop(0);
    if (op == 132) record.modifiers |= 1u << 23;
    if (op == 133) record.control |= 1u << 1;
    if (op == 134) record.modifiers |= 1u << 20;
    if (op == 135) record.modifiers |= 1u << 19;
    b.sources();
    return;
  case 139: {
    record.opcode = 16;
    b.destination();
    AsmOperand& a = b.source(0, 3, 4);
    AsmOperand& c = b.source(1, 6, 7);
    AsmOperand& d = b.source(2, 9, 10);
    if (bit(b.descriptor().flags0, 15)) {
      AsmOperand* operands[] = {&a, &c, &d};
      for (std::uint32_t i = 0; i < 3; ++i) {
        b.require(b.word(i) < 4);
        operands[i]->flags |= b.word(i) << 25;
      }
    }
    return;
  }
  case 140: {
    record.opcode = 101;
    record.modifiers |= b.word(0) == 0 ? 1u << 11 : 1u << 12;
    b.destination();
    if (hasCoreFeature1(b.state()->core, 12)) {
      b.field(21);
      std::uint32_t variant = b.word(1);
      b.require(variant <= 2);
      if (variant == 1) record.options |= 1u << 17;
      if (variant == 2) record.options |= 1u << 18;
    } else {
      b.require(inst->destinationCount >= 2);
      std::uint32_t type = inst->destinations[1].registerType;
      if (type == REG_BLOCK_LOCAL)
        b.constant(OPERAND_INTERNAL, inst->destinations[1].registerNumber);
      else if (type == REG_NO_CHANNELS)
        b.field(21);
      else
        b.fail();
    }
    for (std::uint32_t i = 0; i < 3; ++i) {
      AsmOperand& operand = b.source(i);
      if (b.word(2 + i) != 0) operand.flags |= OPERAND_NEGATE;
    }
    b.field(21);
    return;
  }
  case 141:
    record.opcode = 101;
    record.options |= 1u << 17;
    record.modifiers |= 1u << 11;
    b.destination();
    b.field(21);
    b.constant(OPERAND_SECONDARY, 0);
    b.immediate(0);
    b.source(0).flags |= OPERAND_NEGATE;
    b.field(21);
    return;
  case 176: case 177: case 178:
    record.opcode = op == 178 ? 277 : 276;
    b.destination();
    b.testSubop(0);
    record.modifiers |= op == 176 ? 1u << 19 : 1u << 20;
    b.sources();
    b.swizzle(SWIZZLE_IDENTITY);
    return;
  case 241:
    record.opcode = 214;
    b.require(inst->sourceCount >= 1);
    b.immediate(inst->sources[0].registerNumber);
    if (bit(b.state()->flags2, 8)) record.options = 0x40;
    return;
  case 249: {
    record.opcode = 257;
    b.immediate(0);
    b.immediate(1);
    b.immediate(0);
    std::uint32_t value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(inst->params));
    if (value == 1) record.options = 0x100;
    if (bit(b.state()->flags2, 8)) record.options = value == 1 ? 0x140 : 0x40;
    return;
  }
  case 250:
  case 251: {
    b.descriptorOpcode();
    b.destination();
    const HwArgument& indexed = op == 250 ? inst->sources[0] : inst->destinations[0];
    b.require(op == 250 ? inst->sourceCount >= 1 : inst->destinationCount >= 1);
    b.require(indexed.indexType == REG_INDEX && indexed.indexNumber <= 1);
    b.constant(OPERAND_INDEX, indexed.indexNumber + 1);
    AsmOperand& source = b.source(0);
    if (op == 250) source.indexMode = 0;
    b.immediate(8);
    b.immediate(b.word(0));
    return;
  }
  case 262: case 263: case 264: case 265: case 266: case 267: case 268: {
    b.descriptorOpcode();
    b.destination();
    if (op == 265) {
      AsmOperand& operand = b.push();
      convertDestinationOperand(b.state(), inst, 1, operand);
    }
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
      if (op != 266 && i == 1) {
        b.require(inst->sourceCount >= 3);
        bool one = inst->sources[2].registerNumber == 1;
        if (inst->sources[1].registerType == REG_PREDICATE) {
          AsmOperand& operand = b.source(1);
          if (one) operand.flags |= 1u << 28;
        } else {
          b.field(one ? 85 : 86);
        }
        ++i;
        continue;
      }
      b.source(i);
    }
    return;
  }
  default:
    break;
  }

  if (in(op, 151, 157) || in(op, 161, 165) || in(op, 168, 170) || in(op, 172, 174) ||
      in(op, 179, 182) || op == 184 || op == 185 || in(op, 188, 192) || in(op, 200, 206)) {
    vectorArithmeticRule(b, op);
    return;
  }
  if (op == 187 || in(op, 194, 197) || in(op, 207, 221)) {
    swizzledVectorRule(b, op);
    return;
  }
  if (op == 183) {
    vectorTestRule(b);
    return;
  }
  genericRule(b);
}

}  // namespace

void printUnbuiltConversionRules(OutputStream& os) { os << UNBUILT_STEPS; }

void applyConversionRule(BackendState* state, const HwInstruction* inst, AsmInstruction& record,
                         AsmInstruction& second) {
  RecordBuilder builder(state, inst, record);
  applyRule(builder, inst->opcode, second);
}

}  // namespace vorna
