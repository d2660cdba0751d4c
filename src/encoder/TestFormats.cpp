// The test form of an operation and the test form of opcode 242.
#include "encoder/TestFormats.h"

#include "encoder/FormatChecks.h"
#include "encoder/OperandFields.h"
#include "encoder/VectorFormats.h"

namespace vorna {

namespace {

// Encodes operations whose result is tested, into a low and a high word. A table lookup by opcode
// and core kind gives the class and code; the sub-operation then decides whether the result goes
// to a predicate or a register, which shifts the source operands by one and changes the meaning of
// several high bits. Later steps depend on those choices: repeat and mask, the format bit, the
// destination and the sources. Opcode 242 has its own encoder for cores without the vector forms.
// Errors are reported and, apart from that opcode on a vector core, encoding continues.
constexpr std::uint32_t bit(std::uint32_t word, unsigned n) { return (word >> n) & 1u; }
constexpr std::uint32_t BIT(unsigned n) { return 1u << n; }

enum TestCores : std::uint32_t { VECTOR, SCALAR, BOTH };

// One table row; cores limits it to one kind of core, so an opcode can have different classes or
// codes on the two kinds.
struct TestOperation {
  std::uint32_t opcode;
  std::uint32_t testClass;
  std::uint32_t code;
  TestCores cores;
};

// The rows come from the included list, expanded through the macro; their order matters where two
// rows fit, because the first match wins.
constexpr TestOperation TEST_OPERATIONS[] = {
#define TEST_OPERATION(opcode, testClass, code, cores) {opcode, testClass, code, cores},
#include "encoder/TestOperations.def"
};

// On vector cores these opcodes carry a swizzle operand after a source, which moves the second
// source one place further.
bool isVectorSourceOpcode(std::uint32_t opcode) { return opcode >= 279 && opcode <= 297; }

bool isSingleSourceOpcode(std::uint32_t opcode) {
  return (opcode >= 4 && opcode <= 7) || opcode == 164 || (opcode >= 298 && opcode <= 301);
}

bool signedImmediates(std::uint32_t opcode) {
  return opcode == 228 || opcode == 229 || opcode == 230 || opcode == 234 || opcode == 359;
}

bool isWholeRegister(const AsmOperand& operand) { return isWholeRegisterOperand(operand); }

}  // namespace

// The outputs are written just on success, so a caller that continues after false must initialise
// them itself.
bool findTestOperation(const EncoderCore& target, std::uint32_t opcode, std::uint32_t* testClass,
                       std::uint32_t* code) {
  TestCores kind = target.hasVectorForms() ? VECTOR : SCALAR;
  for (const TestOperation& row : TEST_OPERATIONS) {
    if (row.opcode != opcode || (row.cores != BOTH && row.cores != kind)) continue;
    *testClass = row.testClass;
    *code = row.code;
    return true;
  }
  return false;
}

// Operand 0 is the destination. A predicate result puts the predicate in operand 1 and the first
// source in operand 2; a register result puts the first source in operand 1.
int encodeTestInstruction(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  const EncoderCore& target = call.target;
  EncoderContext& ctx = call.ctx;
  std::uint32_t* lo = &call.out[0];
  std::uint32_t* hi = &call.out[1];
  *lo = 0;
  *hi = 0;
  const std::uint32_t op = inst.opcode;
  const bool vectorCore = target.hasVectorForms();

  std::uint32_t testClass = 0;
  std::uint32_t code = 0;
  // A failed lookup is reported, and encoding goes on with class 0 and code 0.
  if (!findTestOperation(target, op, &testClass, &code)) reportEncoderError(ctx);
  const bool vectorSources = vectorCore && isVectorSourceOpcode(op);

  // The modifiers this format reads are its input, not stray bits.
  std::uint32_t allowedModifiers = BIT(0) | BIT(10);
  if (testClass == 1) allowedModifiers |= BIT(19) | BIT(20);
  if (testClass == 2) allowedModifiers |= BIT(23);
  // The two masks differ in control bit 3, allowed just where odd branch targets are.
  std::uint32_t allowedControl = target.allowsOddBranchTargets() ? 0x4011FFFDu : 0x4011FFF5u;
  if (testClass == 2) allowedControl |= BIT(1);
  checkInstructionFlags(ctx, inst, allowedControl, allowedModifiers, 0);

  const std::uint32_t resultKind = (inst.subop >> 9) & 7;
  // Kind 0 is a predicate result and starts the high word with 0x48000000; the other kinds start
  // it with 0x78000000.
  const bool predicateResult = resultKind == 0;
  *hi |= encodePredicate(ctx, inst, false) << 24 | bit(inst.control, 0) << 23 |
         bit(inst.control, 2) << 20 | bit(inst.modifiers, 0) << 21 | bit(inst.control, 3) << 22 |
         bit(inst.control, 20) << 18 | (predicateResult ? 9u : 15u) << 27;
  // High bit 22 also carries control bit 3, which is allowed on cores with odd branch targets, so
  // there the modifier goes to bit 18 instead.
  if (bit(inst.modifiers, 10)) *hi |= target.allowsOddBranchTargets() ? BIT(18) : BIT(22);

  // The second source of these opcodes negated selects another operation.
  const std::uint32_t firstSource = predicateResult ? 2 : 1;
  // Opcode 280 with a predicate result on a vector core has its first source in operand 2, a
  // swizzle in 3 and the second source in 4.
  const std::uint32_t secondSource = firstSource + (vectorSources ? 2 : 1);
  if (secondSource < ASM_OPERAND_COUNT && bit(inst.operands[secondSource].flags, 0)) {
    // The replacement must come before the code is ORed into the low word; a code of 14 with class
    // 0 then gives 0x38000.
    if (op == 280 || op == 290) code = 14;
    if (op == 287 || op == 297) code = 2;
  }
  *lo |= code << 14 | testClass << 18;
  const AsmOperand& destination = inst.operands[0];
  const bool noDestination = bit(destination.flags, 16) != 0;
  if (!noDestination) *lo |= BIT(20);
  if ((op >= 279 && op <= 287) || (op >= 298 && op <= 301)) *hi |= BIT(15);

  *hi |= (inst.subop & 3) << 10 | ((inst.subop >> 2) & 3) << 8 | bit(inst.subop, 4) << 7;

  std::uint32_t predicateNumber = 0;
  if (predicateResult) {
    const AsmOperand& predicate = inst.operands[1];
    if (predicate.kind != OPERAND_PREDICATE || predicate.flags != 0 || predicate.indexMode != 0 ||
        predicate.number > 3)
      reportEncoderError(ctx);
    predicateNumber = predicate.number & 3;
    *hi |= predicateNumber << 2;
    // The test code fills high bits 4 to 6. Codes 0 to 5 are stored as they are, and code 8 with
    // vector sources is stored as 6; codes above 8 are reported and store nothing.
    std::uint32_t testCode = (inst.subop >> 5) & 0xF;
    if (testCode <= 5) {
      *hi |= testCode << 4;
    } else if (testCode <= 7) {
      // With vector sources the stored value 6 stands for code 8, so codes 6 and 7 are not
      // accepted there.
      if (vectorSources) reportEncoderError(ctx);
      *hi |= testCode << 4;
    } else if (testCode == 8) {
      if (!vectorSources || predicateNumber != 0) reportEncoderError(ctx);
      if (vectorSources) *hi |= 6u << 4;
    } else {
      reportEncoderError(ctx);
    }
  } else if (vectorCore) {
    // For a register result high bits 4 and 5 hold the result kind, in the place a predicate
    // result uses for its test code.
    switch (resultKind) {
    case 1: break;
    case 4: *hi |= BIT(4); break;
    case 5:
      if (testClass != 0) reportEncoderError(ctx);
      *hi |= BIT(5);
      break;
    default: reportEncoderError(ctx); break;
    }
    if (testClass == 1) {
      // Equal bits mean both or neither are set; exactly one of the two modifiers is required.
      if (bit(inst.modifiers, 19) == bit(inst.modifiers, 20)) reportEncoderError(ctx);
      if (bit(inst.modifiers, 20)) *hi |= BIT(15);
    }
    if (testClass == 2) {
      // Control bit 1 and modifier bit 23 are alternatives in the same way, and the modifier is
      // the one that sets high bit 15.
      if (bit(inst.control, 1) == bit(inst.modifiers, 23)) reportEncoderError(ctx);
      if (bit(inst.modifiers, 23)) *hi |= BIT(15);
    }
  } else {
    switch (resultKind) {
    case 1: break;
    case 2: *hi |= BIT(4); break;
    case 3: *hi |= BIT(5); break;
    default: reportEncoderError(ctx); break;
    }
  }

  const std::uint32_t repeat = inst.repeatCount();
  const std::uint32_t mask = inst.writeMask();
  const bool repeatingOpcode = op == 11 || op == 194 || op == 195;
  if (vectorCore) {
    // Vector cores have no mask field here, so a mask other than 0 or 1 is reported; high bits 12
    // and 13 hold the repeat count less one.
    if (mask > 1) reportEncoderError(ctx);
    if (repeat != 0) {
      if (repeat > 4) reportEncoderError(ctx);
      *hi |= ((repeat - 1) & 3) << 12;
    }
    // Other than for the repeating opcodes, a predicate result takes no repeat above 1, and mask 0
    // is accepted just with predicate 0.
    if (predicateResult && !repeatingOpcode &&
        (repeat > 1 || (mask != 1 && predicateNumber != 0)))
      reportEncoderError(ctx);
  } else {
    if (repeat == 0) {
      // These two opcodes write fixed masks of three and four components, 0x7000 and 0xF000, and
      // take 1 as their input mask.
      if (op == 194 || op == 195) {
        if (mask != 1) reportEncoderError(ctx);
        *hi |= (op == 194 ? 7u : 15u) << 12;
      } else {
        *hi |= mask << 12;
      }
    } else {
      // A repeat becomes a mask with that many low bits set: 3 gives 0x7000. With a predicate
      // result any repeat is reported.
      if (repeat > 4 || predicateResult) reportEncoderError(ctx);
      *hi |= ((1u << (repeat & 7)) - 1) << 12 & 0xF000u;
    }
    if (predicateResult && mask != 1) {
      if (target.hasErratum(4) && !repeatingOpcode) reportEncoderError(ctx);
      if (target.hasErratum(5) && repeatingOpcode) reportEncoderError(ctx);
    }
  }

  // The data format bit.
  bool formatBit = false;
  // High bit 18 has three uses: flag 24 of the destination or a source for opcodes 247 to 250,
  // flag 22 of a source for class 0 on scalar cores, and flag 0 of the first source for class 0
  // predicate results on vector cores.
  if (op >= 247 && op <= 250) {
    formatBit = bit(destination.flags, 24) || bit(inst.operands[firstSource].flags, 24) ||
                (secondSource < ASM_OPERAND_COUNT && bit(inst.operands[secondSource].flags, 24));
  } else if (!vectorCore && testClass == 0) {
    formatBit = bit(inst.operands[firstSource].flags, 22) ||
                (secondSource < ASM_OPERAND_COUNT && bit(inst.operands[secondSource].flags, 22));
  } else if (vectorCore && testClass == 0 && predicateResult) {
    formatBit = bit(inst.operands[firstSource].flags, 0) != 0;
  }
  if (formatBit) *hi |= BIT(18);

  // With no destination, high bit 19 is set together with bit 0 and no register is encoded.
  if (noDestination) {
    *hi |= BIT(0) | BIT(19);
  } else if (vectorSources) {
    if (resultKind == 1 && destination.kind == OPERAND_INTERNAL) reportEncoderError(ctx);
    encodeVectorOperand(ctx, inst, true, 0x80000, lo, hi, 8, 21, 0xFF, SLOT_DESTINATION, 0,
                        target);
  } else {
    encodeOperandField(ctx, inst, SLOT_DESTINATION, 0, true, 0x80000, false, lo, hi, false, false,
                       0, target, 21, 7);
  }
  if (target.hasErratum(20) && !predicateResult && op >= 247 && op <= 250 &&
      bit(destination.flags, 24))
    reportEncoderError(ctx);

  const bool oneSource = isSingleSourceOpcode(op);
  if (vectorSources) {
    encodeVectorOperand(ctx, inst, true, 0x20000, lo, hi, 8, 7, 0xFF, SLOT_SOURCE1, firstSource,
                        target);
    // The first source has no swizzle field in this form, so its swizzle must be the identity.
    checkIdentitySwizzle(inst, firstSource + 1, true, ctx);
  } else {
    encodeOperandField(ctx, inst, SLOT_SOURCE1, firstSource, true, 0x20000, signedImmediates(op),
                       lo, hi, false, false, 0, target, 7, 7);
  }
  if (oneSource) {
    // The unused second source field is marked as an immediate.
    markSourceImmediate(2, lo, hi);
  } else if (vectorSources && secondSource + 1 < ASM_OPERAND_COUNT) {
    const AsmOperand& second = inst.operands[secondSource];
    if (!isWholeRegister(second) && second.kind != OPERAND_CONSTANT) reportEncoderError(ctx);
    encodeVectorOperand(ctx, inst, true, 0x10000, lo, hi, 8, 0, 0xFF, SLOT_SOURCE2, secondSource,
                        target);
    // One high bit expresses the swizzle: number 0 sets bit 14, the identity leaves it clear, and
    // other values are reported.
    if (checkSwizzleOperand(inst, secondSource + 1, ctx)) {
      std::uint32_t swizzle = inst.operands[secondSource + 1].number;
      if (swizzle == 0)
        *hi |= BIT(14);
      else if (swizzle != SWIZZLE_XYZW)
        reportEncoderError(ctx);
    }
  } else if (secondSource < ASM_OPERAND_COUNT) {
    encodeOperandField(ctx, inst, SLOT_SOURCE2, secondSource, true, 0x10000, signedImmediates(op),
                       lo, hi, false, false, 0, target, 0, 7);
  }

  // Operations that read whole registers only.
  const AsmOperand& first = inst.operands[firstSource];
  if (op == 359 || op == 360) {
    if (!target.hasFeatureB(19)) reportEncoderError(ctx);
    if (!isWholeRegister(first)) reportEncoderError(ctx);
  }
  // For these opcodes the first source has to be a whole register just on cores with feature B 19,
  // while the second-source rule below applies on every core.
  if ((op == 234 || op == 240) && target.hasFeatureB(19) && !isWholeRegister(first))
    reportEncoderError(ctx);
  bool wholeSecond = op == 230 || op == 233 || op == 235 || op == 236 || op == 245 || op == 246 ||
                     op == 248 || op == 249;
  if (wholeSecond && secondSource < ASM_OPERAND_COUNT &&
      !isWholeRegister(inst.operands[secondSource]))
    reportEncoderError(ctx);
  if (op == 250 && !target.hasFeatureB(3)) reportEncoderError(ctx);
  return 2;
}

int encodeOpcode242(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  const EncoderCore& target = call.target;
  EncoderContext& ctx = call.ctx;
  std::uint32_t* lo = &call.out[0];
  std::uint32_t* hi = &call.out[1];
  *lo = 0;
  *hi = 0;
  // Vector cores get an error and two zero words.
  if (target.hasVectorForms()) {
    reportEncoderError(ctx);
    return 2;
  }
  if ((inst.control & CONTROL_TEST) == 0) reportEncoderError(ctx);
  if (target.hasErratum(1) && bit(inst.modifiers, 23) &&
      inst.operands[0].kind != OPERAND_INTERNAL)
    reportEncoderError(ctx);
  checkInstructionFlags(ctx, inst, 0x4003FFFF, BIT(19) | BIT(20) | BIT(21) | BIT(23), 0);
  *hi = 5u << 27 | encodePredicate(ctx, inst, false) << 24 | bit(inst.control, 0) << 23 |
        bit(inst.control, 2) << 20 | bit(inst.control, 17) << 18 | bit(inst.control, 3) << 11;
  // High bit 21 tells what bits 12 to 15 hold: a repeat less one when set, the write mask when
  // clear. A repeat of 4 gives 0x203000.
  std::uint32_t repeat = inst.repeatCount();
  if (repeat != 0)
    *hi |= BIT(21) | ((repeat - 1) & 0xF) << 12;
  else
    *hi |= inst.writeMask() << 12;
  encodeOperandField(ctx, inst, SLOT_DESTINATION, 0, true, 0x80000, false, lo, hi, false, false,
                     0, target, 21, 7);
  encodeOperandField(ctx, inst, SLOT_SOURCE0, 1, true, 0x40000, false, lo, hi, false, false, 0,
                     target, 14, 7);
  encodeOperandField(ctx, inst, SLOT_SOURCE1, 2, true, 0x20000, false, lo, hi, false, false, 0,
                     target, 7, 7);
  encodeOperandField(ctx, inst, SLOT_SOURCE2, 3, true, 0x10000, false, lo, hi, false, false, 0,
                     target, 0, 7);

  std::uint32_t a = inst.subop & 3;
  std::uint32_t b = (inst.subop >> 2) & 3;
  std::uint32_t c = bit(inst.subop, 4);
  // With a at 0, just b matters. Otherwise high bit 22 is set and two sub-operations are accepted:
  // 6 (a 2, b 1, c 0), which adds bit 7, and 25 (a 1, b 2, c 1), which does not.
  if (a == 0) {
    if (b != 1) *hi |= BIT(7);
  } else {
    *hi |= BIT(22);
    if (a == 2 && b == 1 && c == 0)
      *hi |= BIT(7);
    else if (!(a == 1 && b == 2 && c == 1))
      reportEncoderError(ctx);
  }

  // The first type bit found in this order wins, even if several are set. None leaves type 0 and
  // is reported; modifier 23 alone gives 0x500.
  std::uint32_t type = 0;
  if (bit(inst.control, 1))
    type = 1;
  else if (bit(inst.modifiers, 19))
    type = 2;
  else if (bit(inst.modifiers, 20))
    type = 3;
  else if (bit(inst.modifiers, 21))
    type = 4;
  else if (bit(inst.modifiers, 23))
    type = 5;
  else
    reportEncoderError(ctx);
  *hi |= type << 8;
  return 2;
}

}  // namespace vorna
