// Test and scalar pseudo-opcodes rewritten into base opcodes.
#include "encoder/PseudoOpcodes.h"

#include <cstdint>

namespace vorna {

namespace {

// Rewrites pseudo-instructions in place into base opcodes, moving their operands and adding the
// constants, immediates and fields the base form takes. The test rewrite reports whether it
// matched, while the scalar rewrite returns nothing and leaves opcodes it does not know untouched.
// Both switches draw cases from PseudoOpcodes.def, which is included in each of them and gets its
// meaning from the macros defined just before.
constexpr std::uint32_t MODIFIER_BIT_10 = 1u << 10;
constexpr std::uint32_t MODIFIER_BIT_11 = 1u << 11;
constexpr std::uint32_t MODIFIER_BIT_12 = 1u << 12;
constexpr std::uint32_t OPTION_BIT_17 = 1u << 17;

AsmOperand makeOperand(std::uint32_t kind, std::uint32_t number, std::uint32_t flags = 0) {
  AsmOperand operand;
  operand.kind = kind;
  operand.number = number;
  operand.flags = flags;
  return operand;
}

AsmOperand constant(std::uint32_t number) { return makeOperand(OPERAND_CONSTANT, number); }
AsmOperand immediate(std::uint32_t number, std::uint32_t flags = 0) {
  return makeOperand(OPERAND_IMMEDIATE, number, flags);
}
AsmOperand field(std::uint32_t number, std::uint32_t flags = 0) {
  return makeOperand(OPERAND_FIELD, number, flags);
}

// Works on a copy and flips the flag, so an operand that is already negated becomes positive again
// and the caller's operand is unchanged.
AsmOperand negated(AsmOperand operand) {
  operand.flags ^= OPERAND_NEGATE;
  return operand;
}

// The hardware constants the rewrites read.
constexpr std::uint32_t CONSTANT_ZERO = 48;
constexpr std::uint32_t CONSTANT_ONE = 52;

// A scalar form with a fixed repeat count takes neither a repeat count nor a write mask
// other than x of its own.
void setFixedRepeat(AsmInstruction& inst, std::uint32_t base, std::uint32_t repeat,
                    EncoderContext& ctx) {
  if (inst.repeatCount() != 0) {
    reportEncoderError(ctx);
    inst.setRepeatCount(0);
  }
  if (inst.writeMask() != 1) {
    reportEncoderError(ctx);
    inst.setWriteMask(0);
  }
  inst.setRepeatCount(repeat);
  inst.opcode = base;
}

// Byte-lane form of opcode 64: the destination's half selects (flag bits 12, 13) become a
// byte mask, a source's upper-half select becomes its component select.
void expandOpcode239(AsmInstruction& inst) {
  constexpr std::uint32_t LOWER_HALF = 1u << 12;
  constexpr std::uint32_t UPPER_HALF = 1u << 13;
  AsmOperand& destination = inst.operands[0];
  // The byte mask occupies flag bits 7 to 10. Without a half select all four are set; the upper
  // half gives bits 9 and 10, the lower half bits 7 and 8. If both selects are present the upper
  // one wins.
  std::uint32_t byteMask = 0xFu << 7;
  if (destination.flags & UPPER_HALF)
    byteMask = 0x3u << 9;
  else if (destination.flags & LOWER_HALF)
    byteMask = 0x3u << 7;
  destination.flags |= (1u << 20) | byteMask;
  for (std::uint32_t i = 1; i <= 2; ++i)
    if (inst.operands[i].flags & UPPER_HALF) inst.operands[i].flags |= 1u << 6;
  // Cleared last, since the steps above read these bits.
  for (std::uint32_t i = 0; i <= 2; ++i) inst.operands[i].flags &= ~(LOWER_HALF | UPPER_HALF);
  inst.opcode = 64;
}

}  // namespace

bool expandTestPseudoOpcode(AsmInstruction& inst) {
  std::uint32_t base = 0, subop = 0, moved = 0;
  switch (inst.opcode) {
// Each table row becomes one case that notes the base opcode, the test sub-opcode and the number
// of operands to shift.
#define TEST_PSEUDO_OPCODE(pseudo, baseOpcode, testSubop, movedOperands) \
  case pseudo:                                                           \
    base = baseOpcode;                                                   \
    subop = testSubop;                                                   \
    moved = movedOperands;                                               \
    break;
#include "encoder/PseudoOpcodes.def"
  default:
    return false;
  }
  // Makes room for a new destination at index 0. It runs from the top down so that no operand is
  // overwritten before it is moved: with two operands, 1 goes to 2 and then 0 to 1.
  for (std::uint32_t i = moved; i > 0; --i) inst.operands[i] = inst.operands[i - 1];
  // The test form gets a destination that is marked as not written, so the temporary number 0 does
  // not claim a register.
  inst.operands[0] = makeOperand(OPERAND_TEMPORARY, 0, OPERAND_NO_WRITE);
  inst.opcode = base;
  inst.subop = subop;
  inst.control |= CONTROL_TEST;
  return true;
}

void expandScalarPseudoOpcode(const EncoderCore& target, AsmInstruction& inst,
                              EncoderContext& ctx) {
  // The operands are overwritten while they are rearranged, so the cases read the original opcode
  // and operands from this copy.
  const AsmInstruction given = inst;
  AsmOperand* operands = inst.operands;
  switch (inst.opcode) {
  case 3:
    inst.opcode = 207;
    operands[2] = given.operands[1];
    return;
  case 164:
    inst.opcode = 0;
    operands[2] = constant(CONSTANT_ONE);
    operands[3] = constant(CONSTANT_ZERO);
    return;
  case 165:
    inst.opcode = 0;
    operands[3] = constant(CONSTANT_ZERO);
    return;
  case 166:
  case 169:
    inst.opcode = 0;
    // The second source moves from slot 2 to slot 3 and the constant one takes its place; opcode
    // 169 also flips its sign.
    operands[3] = given.opcode == 169 ? negated(given.operands[2]) : given.operands[2];
    operands[2] = constant(CONSTANT_ONE);
    return;
  case 228:
  case 229:
  case 231:
  case 232: {
    // Opcodes 229 and 232 are the negated partners of 228 and 231. The pair 228 and 229 sets
    // modifier bit 12, the other pair bit 11.
    bool negate = given.opcode == 229 || given.opcode == 232;
    inst.opcode = 99;
    operands[3] = negate ? negated(given.operands[2]) : given.operands[2];
    operands[2] = immediate(1);
    operands[4] = operands[5] = field(44);
    inst.modifiers |= given.opcode <= 229 ? MODIFIER_BIT_12 : MODIFIER_BIT_11;
    return;
  }
  case 230:
  case 233:
    inst.opcode = 99;
    // Here operand 2 stays in place and slot 3 gets immediate 0, unlike the four opcodes above,
    // which move operand 2 to slot 3.
    operands[3] = immediate(0);
    operands[4] = operands[5] = field(44);
    inst.modifiers |= given.opcode == 230 ? MODIFIER_BIT_12 : MODIFIER_BIT_11;
    return;
  case 234:
  case 240:
    inst.opcode = 100;
    operands[3] = given.operands[2];
    operands[2] = immediate(1, 0x1000);
    operands[4] = field(41);
    operands[5] = operands[6] = field(21);
    inst.modifiers |= given.opcode == 234 ? MODIFIER_BIT_12 : MODIFIER_BIT_11;
    return;
  case 235:
  case 245:
  case 236:
  case 246: {
    inst.opcode = 98;
    // Opcodes 236 and 246 exchange the two sources and set the negate flag on the one that now
    // comes first; 235 and 245 keep the order given.
    if (given.opcode == 236 || given.opcode == 246) {
      operands[1] = given.operands[2];
      operands[1].flags |= OPERAND_NEGATE;
      operands[3] = given.operands[1];
    } else {
      operands[3] = given.operands[2];
    }
    operands[2] = immediate(1);
    // Slots 4 to 9 each get the field with the same number as the slot.
    for (std::uint32_t i = 4; i <= 9; ++i) operands[i] = field(i);
    if (given.opcode == 245 || given.opcode == 246) inst.modifiers |= MODIFIER_BIT_10;
    return;
  }
  case 239:
    expandOpcode239(inst);
    return;
  case 250:
    inst.opcode = 88;
    operands[3] = field(8);
    operands[4] = field(8, 0x8000);
    operands[5] = operands[6] = field(18);
    return;
  case 359:
  case 360:
    inst.opcode = 101;
    // Slot 1 is taken by a field, so the first source moves to slot 2 and the second, with its
    // sign flipped, to slot 4.
    operands[1] = field(21);
    operands[2] = given.operands[1];
    operands[3] = immediate(1);
    operands[4] = negated(given.operands[2]);
    operands[5] = field(21);
    inst.options |= OPTION_BIT_17;
    inst.modifiers |= given.opcode == 359 ? MODIFIER_BIT_12 : MODIFIER_BIT_11;
    return;
  case 163:
    // With a single-register operand the move keeps its own formats.
    if (target.hasVectorForms() && operands[0].kind != OPERAND_SINGLE_REGISTER &&
        operands[1].kind != OPERAND_SINGLE_REGISTER) {
      inst.opcode = 80;
      operands[2] = immediate(0);
    }
    return;
#define REPEAT_PSEUDO_OPCODE(pseudo, base, repeat) \
  case pseudo:                                     \
    setFixedRepeat(inst, base, repeat, ctx);       \
    return;
// A target with this feature gets an error report, yet the rewrite is still carried out. The row's
// bits are added to the number of operand 4, which keeps the bits already there.
#define CONVERT_PSEUDO_OPCODE(pseudo, bits)              \
  case pseudo:                                           \
    if (target.hasFeatureA(10)) reportEncoderError(ctx); \
    inst.opcode = 19;                                    \
    operands[4].number |= bits;                          \
    return;
#include "encoder/PseudoOpcodes.def"
  default:
    return;
  }
}

}  // namespace vorna
