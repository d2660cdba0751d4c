// Branches, returns, flow-control and one-word special instructions, the 32-bit value load,
// the moves of opcode 163, opcodes 103 and 104, the vector load and store forms, and the
// formats of opcodes 87, 88 and 202.
#include "encoder/FlowControlFormats.h"

#include "encoder/BranchTargets.h"
#include "encoder/FormatChecks.h"
#include "encoder/OperandFields.h"
#include "encoder/VectorFormats.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// n has to stay below 32, since a larger shift is undefined in C++. The result is exactly 0 or 1,
// so callers can shift it straight to the position of the encoded bit.
constexpr std::uint32_t bit(std::uint32_t word, unsigned n) { return (word >> n) & 1u; }
constexpr std::uint32_t BIT(unsigned n) { return 1u << n; }

constexpr std::uint32_t CONTROL_PREDICATE = CONTROL_PREDICATE_MASK;
constexpr std::uint32_t CONTROL_REPEAT = CONTROL_REPEAT_MASK;

// Starts a format: both words cleared, as every format writes its whole pattern.
struct Words {
  // Both pointers aim into call.out, so helpers that take call.out and code that writes through lo
  // and hi fill the same two words. The constructor clears them, so it has to run before anything
  // is ORed in; building a second one later would wipe the encoding.
  std::uint32_t* lo;
  std::uint32_t* hi;
  explicit Words(const EncodeCall& call) : lo(&call.out[0]), hi(&call.out[1]) {
    *lo = 0;
    *hi = 0;
  }
};

// `control` bit 3 where the core lets branches and specials name it.
std::uint32_t alignmentControl(const EncoderCore& target) {
  // The result is used as part of the allowed control mask. On a core without the feature, a
  // record with bit 3 set is therefore reported by checkInstructionFlags, and the encoders can
  // copy the bit without testing the core again.
  return target.allowsOddBranchTargets() ? BIT(3) : 0;
}

// Control bits 0, 2, 3 and 17 into high-word bits 23, 20, 11 and 18.
std::uint32_t passThroughBits(std::uint32_t control) {
  // Control 0x5 (bits 0 and 2), for example, gives 0x800000 | 0x100000 = 0x900000.
  return bit(control, 0) << 23 | bit(control, 2) << 20 | bit(control, 3) << 11 |
         bit(control, 17) << 18;
}

// One flag of whatever kind makes the operand fail, so a format that accepts a modifier has to
// check that operand another way.
bool isPlainOperand(const AsmOperand& operand, std::uint32_t kind) {
  return operand.kind == kind && operand.flags == 0 && operand.indexMode == 0;
}

// An unflagged, unindexed immediate below `limit`, else reported; the value as given.
std::uint32_t smallImmediate(const EncodeCall& call, std::uint32_t index, std::uint32_t limit) {
  // A limit of 0 rejects every value, which is how a count of zero in EncoderCore closes a format.
  // The number is returned unmasked even after a report.
  const AsmOperand& operand = call.inst.operands[index];
  if (!isPlainOperand(operand, OPERAND_IMMEDIATE) || operand.number >= limit)
    reportEncoderError(call.ctx);
  return operand.number;
}

// The repeat count of the formats that write r - 1 at high-word bit 12.
void encodeRepeat(const EncodeCall& call, std::uint32_t* hi, std::uint32_t largest) {
  // Counts 0 and 1 both leave the field at zero. A count of 8 writes 7, or 0x7000, and a count of
  // 16 writes 0xF000. The zero case has to leave early, because 0 - 1 would wrap and fill the
  // field.
  std::uint32_t repeat = call.inst.repeatCount();
  if (repeat == 0) return;
  if (repeat > largest) reportEncoderError(call.ctx);
  *hi |= ((repeat - 1) & 0xFu) << 12;
}

// Branch and return options the core offers: bit 4 (feature word A bit 22) and bit 14
// (feature word A bit 29).
std::uint32_t syncOptions(const EncoderCore& target) {
  // This mask is passed to checkInstructionFlags, and encodeSyncOptions writes the same two
  // options under the same feature tests. The two functions have to change together, or an option
  // would be accepted without being encoded.
  return (target.hasFeatureA(22) ? BIT(4) : 0) | (target.hasFeatureA(29) ? BIT(14) : 0);
}

// Option 4 sets high-word bits 23 and 12, and option 14 sets bit 13. Control bit 18 also lands in
// bit 23 for branches and returns, so it can't be combined with option 4: the two would share one
// bit.
void encodeSyncOptions(const EncodeCall& call, std::uint32_t* hi) {
  const AsmInstruction& inst = call.inst;
  if (call.target.hasFeatureA(22) && bit(inst.options, 4)) {
    if (bit(inst.control, 18)) reportEncoderError(call.ctx);
    *hi |= 0x801000;
  }
  if (call.target.hasFeatureA(29) && bit(inst.options, 14)) *hi |= 0x2000;
}

// The erratum overrides the feature bit: a core that reports both gets neither option 22 nor
// option 23.
bool hasBranchVariantOptions(const EncoderCore& target) {
  return target.hasFeatureB(26) && !target.hasErratum(22);
}

// Writes the target of a branch or value load in operand `index`. False when the
// pending-branch list cannot grow.
bool encodeTarget(const EncodeCall& call, std::uint32_t index, std::uint32_t labelKind,
                  std::uint32_t addressKind, std::uint32_t alignFlag) {
  // An address is already known and goes directly to patchBranchTarget with addressKind. A label
  // goes to resolveLabelTarget with labelKind, so each call uses just one of the two kinds.
  const AsmOperand& operand = call.inst.operands[index];
  if (operand.kind == OPERAND_ADDRESS) {
    patchBranchTarget(call.target, call.ctx, addressKind, operand.number, call.baseIndex,
                      call.codeBase, call.out, alignFlag);
    return true;
  }
  if (operand.kind != OPERAND_LABEL && operand.kind != OPERAND_LABEL_OFFSET)
    reportEncoderError(call.ctx);
  // For a label with an offset, the operand's flags word holds the offset and not modifier bits,
  // so it must not go through a modifier check.
  std::uint32_t offset = operand.kind == OPERAND_LABEL_OFFSET ? operand.flags : 0;
  return resolveLabelTarget(call.target, call.ctx, operand.number, offset, labelKind, alignFlag,
                            call.baseIndex, call.codeBase, call.out);
}

// Opcode 151: return.
void encodeReturn(const EncodeCall& call, Words& words) {
  const AsmInstruction& inst = call.inst;
  // Control bit 18 and option 4 are both allowed by this check; it is encodeSyncOptions, called
  // last, that rejects them together.
  checkInstructionFlags(call.ctx, inst, CONTROL_PREDICATE | BIT(18) | alignmentControl(call.target),
                        0, syncOptions(call.target));
  if (inst.predicate() == PREDICATE_PER_CHANNEL) reportEncoderError(call.ctx);
  *words.hi = 0xF8000080 | encodePredicate(call.ctx, inst, false) << 24 |
              bit(inst.control, 18) << 23 | bit(inst.control, 3) << 11;
  encodeSyncOptions(call, words.hi);
}

// Opcodes 153 and 154: operand 0 is the mode.
void encodeModeInstruction(const EncodeCall& call, Words& words) {
  // Opcode 154 carries the mode alone, while 153 also has a value in operand 1, written at bit 14.
  // Mode 1 with value 1 under opcode 153 gives 0xF8204001 before the control bits; mode 1 under
  // 154 gives 0xF9200001.
  const AsmInstruction& inst = call.inst;
  const AsmOperand& mode = inst.operands[0];
  if (!isPlainOperand(mode, OPERAND_MODE) || mode.number > 1) reportEncoderError(call.ctx);
  // The mask keeps a number that was just reported as too large from spilling into neighbouring
  // fields.
  std::uint32_t modeBit = mode.number & 1;
  if (inst.opcode == 154) {
    checkInstructionFlags(call.ctx, inst, alignmentControl(call.target), 0, 0);
    *words.hi = 0xF9200000 | modeBit | bit(inst.control, 3) << 11;
    return;
  }
  const AsmOperand& value = inst.operands[1];
  if (!isPlainOperand(value, OPERAND_IMMEDIATE) || value.number > 1) reportEncoderError(call.ctx);
  std::uint32_t valueBit = value.number & 1;
  // Cores with this erratum lose only the combination of mode 1 and value 1; the other three pairs
  // still encode.
  if (call.target.hasErratum(7) && modeBit == 1 && valueBit == 1) reportEncoderError(call.ctx);
  // The one test decides both whether control bit 0 is accepted and whether it is written to
  // high-word bit 23.
  bool syncBit = call.target.hasFeatureB(22);
  checkInstructionFlags(call.ctx, inst, alignmentControl(call.target) | (syncBit ? BIT(0) : 0), 0,
                        0);
  *words.hi = 0xF8200000 | modeBit | valueBit << 14 | bit(inst.control, 3) << 11;
  if (syncBit) *words.hi |= bit(inst.control, 0) << 23;
}

// The bank of the encoder's hardware constants by number: 0.0 at 48 to 51, 1.0 at 52 to 55,
// two half-precision ones at 45 and all bits set at 56.
constexpr std::uint32_t SPECIAL_CONSTANTS[] = {
    0x402DF854, 0x3EBC5AB2, 0x3FB504F3, 0x3F3504F3, 0x3F490FDB, 0x3FC90FDB,
    0x40490FDB, 0x3EA2F983, 0x3F22F983, 0x3FA2F983, 0x40C90FDB, 0x37800000,
    0x35D00D01, 0x37B60B61, 0x39888889, 0x3B2AAAAB, 0x3CAAAAAB, 0x3C003C00,
    0x3F000000, 0x3F800000,
};  // numbers 28 to 47

// Field operands that choose the operation of opcodes 87 and 88, with their inversion.
struct SelectorCode {
  // The code is already shifted to its place in the high word. Inversion stays apart because its
  // bit depends on the selector's position and is still to be combined with the operand's own
  // flag.
  std::uint32_t value;
  bool inverted;
  bool valid;
};

// Both positions use the same three-bit code, at bits 6 to 8 for the first selector and 3 to 5 for
// the second. The opcodes number the fields differently: field 9 is code 4 in opcode 87 (0x100 or
// 0x20) but code 7 in opcode 88 (0x1C0 or 0x38). Fields 1 and 3 are the inverted forms of 0 and 2.
SelectorCode selectorCode(std::uint32_t field, bool opcode87, bool first) {
  switch (field) {
  case 0: return {0, false, true};
  case 1: return {0, true, true};
  case 2:
  case 3: {
    std::uint32_t value = first ? (opcode87 ? 0x140u : 0x40u) : (opcode87 ? 0x28u : 8u);
    return {value, field == 3, true};
  }
  case 5: return {first ? (opcode87 ? 0x40u : 0x80u) : (opcode87 ? 8u : 0x10u), false, true};
  case 6: return {first ? (opcode87 ? 0x80u : 0x180u) : (opcode87 ? 0x10u : 0x30u), false, true};
  case 8: return {first ? 0xC0u : 0x18u, false, true};
  case 9: return {first ? (opcode87 ? 0x100u : 0x1C0u) : (opcode87 ? 0x20u : 0x38u), false, true};
  // Fields 24 and 25 both stand for code 6 of opcode 87, but each is valid in one position only.
  // Elsewhere they fall through to the invalid result.
  case 24:
    if (opcode87 && first) return {0x180, false, true};
    break;
  case 25:
    if (opcode87 && !first) return {0x30, false, true};
    break;
  default: break;
  }
  return {0, false, false};
}

// A field operand of opcodes 87 and 88: flags bit 15 at most, not indexed.
bool checkFieldOperand(const EncodeCall& call, const AsmOperand& operand) {
  // Only the shape of the operand is tested here. Whether its number names a usable field is for
  // the caller to decide, since the valid numbers differ by opcode and position.
  if (operand.kind == OPERAND_FIELD && (operand.flags & ~0x8000u) == 0 && operand.indexMode == 0)
    return true;
  reportEncoderError(call.ctx);
  return false;
}

// The first (high-word inversion bit 24) or second (bit 15) selector of opcodes 87 and 88.
void encodeSelector(const EncodeCall& call, std::uint32_t index, bool first, std::uint32_t* hi) {
  const AsmOperand& operand = call.inst.operands[index];
  if (!checkFieldOperand(call, operand)) return;
  SelectorCode code = selectorCode(operand.number, call.inst.opcode == 87, first);
  if (!code.valid) {
    reportEncoderError(call.ctx);
    return;
  }
  // Two inversions cancel: field 3 with flag 15 set gives 1 ^ 1 = 0, the same encoding as plain
  // field 2.
  std::uint32_t inverted = (code.inverted ? 1u : 0u) ^ bit(operand.flags, 15);
  *hi |= code.value | inverted << (first ? 24 : 15);
}

// The operation operand: 18, 19, 22 or 23 as 0 to 3, -1 (reported) otherwise.
int operationCode(const EncodeCall& call, std::uint32_t index) {
  // The code comes back unshifted because each format puts it elsewhere: opcode 87 in the low word
  // from bit 18, opcode 88 in the high word from bit 20 or bit 9. Callers have to test for -1
  // before they shift or index with it.
  const AsmOperand& operand = call.inst.operands[index];
  if (isPlainOperand(operand, OPERAND_FIELD)) {
    switch (operand.number) {
    case 18: return 0;
    case 19: return 1;
    case 22: return 2;
    case 23: return 3;
    default: break;
    }
  }
  reportEncoderError(call.ctx);
  return -1;
}

// A field operand that must hold one of two numbers; true for the second.
bool choiceField(const EncodeCall& call, const AsmOperand& operand, std::uint32_t first,
                 std::uint32_t second) {
  // A bad operand is reported and then counts as the first choice, so the caller's bit stays
  // clear.
  if (isPlainOperand(operand, OPERAND_FIELD) && (operand.number == first || operand.number == second))
    return operand.number == second;
  reportEncoderError(call.ctx);
  return false;
}

// Operands 0 to 2 of opcodes 87 and 88: destination, source 1 and source 2, the halves of
// 16-bit registers chosen by flags bit 24 in half mode.
void encodeTwoSourceFields(const EncodeCall& call, Words& words, bool halfMode) {
  // Only the two sources have their modifiers checked here. The caller checks operand 0
  // beforehand, because opcode 88 accepts partial-write flags on it that opcode 87 does not.
  const AsmInstruction& inst = call.inst;
  std::uint32_t halfMask = halfMode ? BIT(24) : 0;
  for (std::uint32_t i = 1; i <= 2; ++i) checkOperandModifiers(call.ctx, inst, i, halfMask);
  encodeDestinationField(call.ctx, inst, true, words.lo, words.hi, halfMode, halfMask,
                         call.target);
  encodeSource1Field(call.ctx, inst, 1, true, 0x20000, false, words.lo, words.hi, false,
                     halfMode, halfMask, call.target);
  encodeSource2Field(call.ctx, inst, 2, true, 0x10000, false, words.lo, words.hi, false,
                     halfMode, halfMask, call.target);
}

}  // namespace

// The ranges are tested in ascending order and each arm relies on the ones before it. Number 4
// gives 2.0 and 13 gives 1024.0; 14 gives 0.5 and 27 gives 2^-14. When the function returns false,
// *value is left as it was.
bool getEncoderConstantValue(std::uint32_t number, std::uint32_t* value) {
  if (number <= 2 || (number >= 48 && number <= 51))
    *value = 0;
  else if (number == 3 || (number >= 52 && number <= 55))
    *value = 0x3F800000;
  else if (number <= 13)
    *value = (127 + (number - 3)) << 23;  // 2^(n-3)
  else if (number <= 27)
    *value = (127 - (number - 13)) << 23;  // 2^-(n-13)
  else if (number <= 47)
    *value = SPECIAL_CONSTANTS[number - 28];
  else if (number == 56)
    *value = 0xFFFFFFFF;
  else
    return false;
  return true;
}

// Returns 2, the number of words written, or -1 when the pending-branch list cannot grow. Invalid
// records are reported through the context and do not change the return value.
int encodeBranch(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  const EncoderCore& target = call.target;
  Words words(call);
  bool relative = inst.opcode == 150;
  // Control bit 22 is accepted only where the core's second limit is nonzero; it is written to
  // high-word bit 32 - 22 = 10.
  std::uint32_t allowedControl = CONTROL_PREDICATE | BIT(18) | BIT(19) |
                                 (target.secondLimit != 0 ? BIT(22) : 0) |
                                 alignmentControl(target);
  bool variants = hasBranchVariantOptions(target);
  checkInstructionFlags(call.ctx, inst, allowedControl, 0,
                        syncOptions(target) | (variants ? BIT(22) | BIT(23) : 0));
  std::uint32_t predicate = inst.predicate();
  if (predicate == PREDICATE_PER_CHANNEL) reportEncoderError(call.ctx);
  // Options 22 and 23 are for unconditional branches only, so a record that combines either with a
  // predicate is reported.
  if (predicate != PREDICATE_NONE && (inst.options & (BIT(22) | BIT(23))) != 0)
    reportEncoderError(call.ctx);

  *words.hi = 0xF8000000 | encodePredicate(call.ctx, inst, false) << 24 |
              (relative ? 0x40u : 0u) | bit(inst.control, 18) << 23 |
              bit(inst.control, 19) << 9 | bit(inst.control, 22) << 10 |
              bit(inst.control, 3) << 11;
  encodeSyncOptions(call, words.hi);
  // These two options are the only fields of a branch, besides its target, that this function puts
  // in the low word: bits 20 and 21.
  if (variants) *words.lo |= bit(inst.options, 22) << 20 | bit(inst.options, 23) << 21;

  // The target is written last, through call.out, into words that already hold the opcode and
  // options. Control bit 18 goes along as the alignment flag and is also encoded in bit 23 above.
  bool listed = encodeTarget(call, 0, relative ? PATCH_RELATIVE : PATCH_ABSOLUTE,
                             relative ? PATCH_ADDRESS_RELATIVE_BRANCH
                                      : PATCH_ADDRESS_ABSOLUTE_BRANCH,
                             bit(inst.control, 18));
  return listed ? 2 : -1;
}

int encodeFlowControl(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  Words words(call);
  switch (inst.opcode) {
  case 151:
    encodeReturn(call, words);
    break;
  case 152:
    // The two patterns of opcode 152 differ only in bit 11, the place where returns and mode
    // instructions also put control bit 3.
    if (!call.target.hasFeatureA(21)) reportEncoderError(call.ctx);
    checkInstructionFlags(call.ctx, inst, alignmentControl(call.target), 0, 0);
    *words.hi = bit(inst.control, 3) ? 0xF8080A00 : 0xF8080200;
    break;
  case 153:
  case 154:
    encodeModeInstruction(call, words);
    break;
  default:
    // The dispatch table sends only these opcodes here.
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  return 2;
}

// The 32-bit value takes up high-word bits 4 to 8 and 12 to 17 as well as the low word. The
// predicate therefore sits at bit 9 and control bit 3 at bit 22, not at 24 and 11 as in branches.
int encodeValueLoad(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  Words words(call);
  checkInstructionFlags(call.ctx, inst, BIT(0) | BIT(3) | CONTROL_PREDICATE | BIT(17), 0, 0);
  *words.hi = (bit(inst.control, 0) ? 0xFCA00000 : 0xFC200000) |
              encodePredicate(call.ctx, inst, false) << 9 | bit(inst.control, 17) << 18 |
              bit(inst.control, 3) << 22;
  checkOperandModifiers(call.ctx, inst, 0, OPERAND_NO_WRITE);
  encodeDestinationField(call.ctx, inst, true, words.lo, words.hi, false, 0, call.target);

  const AsmOperand& source = inst.operands[1];
  // A label's value goes through resolveLabelTarget as a 32-bit patch, so the split at the end of
  // the function applies only to values known now. A failed list growth is passed on as -1.
  if (source.kind == OPERAND_LABEL || source.kind == OPERAND_LABEL_OFFSET) {
    // A plain label has no offset, so its flags have to be zero; only the offset kind may use that
    // word.
    if (source.kind == OPERAND_LABEL && source.flags != 0) reportEncoderError(call.ctx);
    std::uint32_t offset = source.kind == OPERAND_LABEL_OFFSET ? source.flags : 0;
    bool listed = resolveLabelTarget(call.target, call.ctx, source.number, offset,
                                     PATCH_VALUE_32, 0, call.baseIndex, call.codeBase, call.out);
    return listed ? 2 : -1;
  }
  checkOperandModifiers(call.ctx, inst, 1, BIT(11));
  std::uint32_t value = source.number;
  // Immediates and addresses carry the value itself. For the remaining kinds the number is looked
  // up as a constant, and an unknown one is replaced by 0 so that the operand number is not
  // encoded as if it were data.
  if (source.kind != OPERAND_IMMEDIATE && source.kind != OPERAND_ADDRESS &&
      !getEncoderConstantValue(source.number, &value)) {
    reportEncoderError(call.ctx);
    value = 0;
  }
  // Inversion covers the whole 32 bits, so it has to come before the split. The value is then cut
  // into bits 0-20 (low word), 21-25 (high word from bit 4) and 26-31 (high word from bit 12). For
  // 0x3F800000 these are 0, 0x1C and 0xF, which adds 0xF1C0 to the high word.
  if (bit(source.flags, 11)) value = ~value;
  *words.lo |= value & 0x1FFFFF;
  *words.hi |= ((value >> 21) & 0x1F) << 4 | ((value >> 26) & 0x3F) << 12;
  return 2;
}

// Moves to or from a single register use a one-word style pattern that implies that register, so
// only the other operand is encoded. The remaining moves take the full form, with repeat or write
// mask, and are refused on cores with vector forms.
int encodeMove(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  const EncoderCore& target = call.target;
  Words words(call);
  bool writesSingle = inst.operands[0].kind == OPERAND_SINGLE_REGISTER;
  bool readsSingle = inst.operands[1].kind == OPERAND_SINGLE_REGISTER;
  checkOperandModifiers(call.ctx, inst, 0, OPERAND_NO_WRITE);
  checkOperandModifiers(call.ctx, inst, 1, 0);
  if (writesSingle || readsSingle) {
    checkInstructionFlags(call.ctx, inst, CONTROL_PREDICATE | alignmentControl(target), 0, 0);
    *words.hi = (writesSingle ? 0xF80000C0 : 0xF8000100) |
                encodePredicate(call.ctx, inst, false) << 24 | bit(inst.control, 3) << 11;
    // The destination is tested first, here and in the pattern above, so both choices agree even
    // when the two operands are single registers.
    if (writesSingle)
      encodeSource1Field(call.ctx, inst, 1, true, 0x20000, false, words.lo, words.hi, false,
                         false, 0, target);
    else
      encodeDestinationField(call.ctx, inst, true, words.lo, words.hi, false, 0, target);
    return 2;
  }
  // The vector cores rewrote this move into opcode 80 before dispatch.
  if (target.hasVectorForms()) reportEncoderError(call.ctx);
  // The mask 0x3FFFC covers control bits 2 to 17, so together with bit 0 only bit 1 and the bits
  // from 18 up are refused.
  checkInstructionFlags(call.ctx, inst, BIT(0) | 0x3FFFCu, 0, 0);
  *words.hi = 0x28000000 | encodePredicate(call.ctx, inst, false) << 24 |
              passThroughBits(inst.control);
  // This call writes through call.out, the same two words that words.lo and words.hi point to.
  encodeRepeatOrMask(call.out, inst, call.ctx);
  encodeSource1Field(call.ctx, inst, 1, true, 0x20000, false, words.lo, words.hi, false, false,
                     0, target);
  encodeDestinationField(call.ctx, inst, true, words.lo, words.hi, false, 0, target);
  markSourceImmediate(2, words.lo, words.hi);
  return 2;
}

// Both opcodes share the header and the destination. Opcode 104 has an extra source in operand 1,
// which moves the other two sources from operands 1 and 2 to operands 2 and 3.
int encodeThreeSource(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  const EncoderCore& target = call.target;
  Words words(call);
  checkInstructionFlags(call.ctx, inst, BIT(0) | BIT(3) | CONTROL_REPEAT | CONTROL_PREDICATE |
                                            BIT(17),
                        0, 0);
  *words.hi = 0xB0000000 | encodePredicate(call.ctx, inst, true) << 25 |
              bit(inst.control, 3) << 22 | bit(inst.control, 17) << 18 |
              bit(inst.control, 0) << 23;
  // The limit of 8 keeps the repeat field within bits 12 to 14. Opcode 104 uses bit 15 for a flag
  // of its first source, and a larger count would set it.
  encodeRepeat(call, words.hi, 8);
  encodeDestinationField(call.ctx, inst, true, words.lo, words.hi, false, 0, target);
  if (inst.opcode == 104) {
    checkOperandModifiers(call.ctx, inst, 1, BIT(12) | BIT(13));
    encodeSource0Field(call.ctx, inst, 1, false, words.lo, words.hi, 0x40000, false, 0, target);
    encodeSource1Field(call.ctx, inst, 2, true, 0x20000, false, words.lo, words.hi, false,
                       false, 0, target);
    encodeSource2Field(call.ctx, inst, 3, true, 0x10000, false, words.lo, words.hi, false,
                       false, 0, target);
    *words.hi |= 0x40 | bit(inst.operands[1].flags, 13) << 15;
  } else {
    encodeSource1Field(call.ctx, inst, 1, true, 0x20000, false, words.lo, words.hi, false,
                       false, 0, target);
    encodeSource2Field(call.ctx, inst, 2, true, 0x10000, false, words.lo, words.hi, false,
                       false, 0, target);
  }
  return 2;
}

int encodeVectorLoadStore(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  const EncoderCore& target = call.target;
  Words words(call);
  // The opcode itself is encoded as its distance from 298, shifted to bit 9: 298 adds nothing and
  // 299 adds 0x200. An opcode below 298 would wrap around and flood the high word.
  checkInstructionFlags(call.ctx, inst, BIT(0) | 0x3FFFCu, 0, 0);
  *words.hi = 0x30000000 | encodePredicate(call.ctx, inst, false) << 24 |
              passThroughBits(inst.control) | (inst.opcode - 298) << 9;
  encodeRepeat(call, words.hi, 16);

  // Bit 24 is looked at first, so it decides the format whenever it is set; with neither bit set
  // the code is 0.
  auto formatCode = [](std::uint32_t flags) -> std::uint32_t {
    return bit(flags, 24) ? 2 : bit(flags, 22) ? 1 : 0;
  };
  checkOperandModifiers(call.ctx, inst, 0, BIT(22) | BIT(24) | OPERAND_NO_WRITE);
  encodeVectorOperandFull(call.ctx, inst, true, 0x80000, words.lo, words.hi, 8, 21,
                          SLOT_DESTINATION, 0, target);
  // The format is needed twice, for its own field at bit 21 and for the write mask, whose encoding
  // is computed from it.
  std::uint32_t destinationFormat = formatCode(inst.operands[0].flags);
  *words.hi |= destinationFormat << 21;
  *words.lo |= encodeVectorWriteMask(call.ctx, inst.operands[0], inst.writeMask(),
                                     destinationFormat, true);

  std::uint32_t sourceFlags = inst.operands[1].flags;
  // Source flag bits 0-1 move to high-word bits 5-6, and flag bits 5-6 to bits 3-4. Flags 0x42,
  // for example, add 0x40 | 0x10 = 0x50. The format code goes above them, at bit 7.
  checkOperandModifiers(call.ctx, inst, 1, 0x3 | 0x60 | BIT(22) | BIT(24));
  encodeVectorOperandFull(call.ctx, inst, true, 0x20000, words.lo, words.hi, 8, 7,
                          SLOT_SOURCE1, 1, target);
  *words.hi |= formatCode(sourceFlags) << 7 | (sourceFlags & 3) << 5 |
               ((sourceFlags >> 5) & 3) << 3;
  return 2;
}

int encodeSmallSpecial(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  const EncoderCore& target = call.target;
  Words words(call);
  // Control bit 3 selects the second pattern of a pair. It toggles bit 18 for opcode 193 and bit
  // 11 for 205, 206, 214, 215 and 241.
  std::uint32_t second = bit(inst.control, 3);
  // Opcodes 241 and 358 accept other flags and run their own check in their case; this common
  // check would report those flags.
  if (inst.opcode != 241 && inst.opcode != 358)
    checkInstructionFlags(call.ctx, inst, alignmentControl(target), 0, 0);
  switch (inst.opcode) {
  case 193:
    *words.lo = smallImmediate(call, 0, 2) | smallImmediate(call, 1, 2) << 8;
    *words.hi = second ? 0xFD140000 : 0xFD100000;
    break;
  case 205:
  // The two opcodes share a pattern and differ in low-word bit 0, with the immediate starting at
  // bit 4. Opcode 206 with immediate 3 gives 0x31.
  case 206:
    *words.lo = smallImmediate(call, 0, target.firstLimit) << 4 | (inst.opcode == 206 ? 1u : 0u);
    *words.hi = second ? 0xFD200800 : 0xFD200000;
    break;
  case 214:
    *words.lo = smallImmediate(call, 0, 4);
    *words.hi = second ? 0xFF200800 : 0xFF200000;
    break;
  // With a second limit of 0 no immediate is acceptable, so the core does not offer opcode 215 at
  // all.
  case 215:
    *words.lo = smallImmediate(call, 0, target.secondLimit);
    *words.hi = second ? 0xFA200800 : 0xFA200000;
    break;
  case 241: {
    // Option 5 is both accepted and written, to low-word bit 1, only with this feature. Modifier
    // 26 takes bit 0 on every core.
    bool option5 = target.hasFeatureA(20);
    checkInstructionFlags(call.ctx, inst, BIT(2) | alignmentControl(target) | BIT(17), BIT(26),
                          option5 ? BIT(5) : 0);
    *words.lo = bit(inst.modifiers, 26) | (option5 ? bit(inst.options, 5) << 1 : 0);
    *words.hi = 0xF8000140 | bit(inst.control, 2) << 23 | bit(inst.control, 17) << 18 |
                bit(inst.control, 3) << 11;
    break;
  }
  case 358:
    // Control bit 17 lands in bit 19 here, not in bit 18 as in opcode 241 and the wider formats,
    // and control bit 3 is not accepted.
    if (!target.hasFeatureB(8)) reportEncoderError(call.ctx);
    checkInstructionFlags(call.ctx, inst, BIT(17), 0, 0);
    *words.hi = bit(inst.control, 17) ? 0xFAC80000 : 0xFAC00000;
    break;
  default:
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  return 2;
}

// Operand 0 is the destination, 1 an internal register, 2 and 3 are selectors, and 4 to 6 are the
// three sources.
int encodeOpcode202(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  const EncoderCore& target = call.target;
  Words words(call);
  if (target.hasVectorForms()) reportEncoderError(call.ctx);
  checkInstructionFlags(call.ctx, inst, BIT(0) | 0x3FFFCu, 0, 0);
  *words.hi = 0x10000400 | encodePredicate(call.ctx, inst, false) << 24 |
              passThroughBits(inst.control);
  encodeRepeatOrMask(call.out, inst, call.ctx);

  // Half mode belongs to the whole instruction: one source with flag 22 switches all three. The
  // loop has to finish before the first source is encoded, or sources ahead of the flagged one
  // would get the wrong mode.
  bool half = false;
  for (std::uint32_t i = 4; i <= 6; ++i) {
    checkOperandModifiers(call.ctx, inst, i, BIT(22));
    half = half || bit(inst.operands[i].flags, 22) != 0;
  }
  std::uint32_t halfMask = half ? BIT(22) : 0;
  if (half) *words.hi |= BIT(22);
  encodeSource0Field(call.ctx, inst, 4, false, words.lo, words.hi, 0x40000, half, halfMask,
                     target);
  encodeSource1Field(call.ctx, inst, 5, true, 0x20000, false, words.lo, words.hi, false, half,
                     halfMask, target);
  encodeSource2Field(call.ctx, inst, 6, true, 0x10000, false, words.lo, words.hi, false, half,
                     halfMask, target);
  // The destination is encoded without half mode even when the sources use it.
  encodeDestinationField(call.ctx, inst, false, words.lo, words.hi, false, 0, target);

  const AsmOperand& internal = inst.operands[1];
  if (!isPlainOperand(internal, OPERAND_INTERNAL) || internal.number > 1)
    reportEncoderError(call.ctx);
  *words.hi |= (internal.number & 1) << 19;
  // Operand 2 goes to bits 3-5 and operand 3 to bits 6-8. Selectors 5 and 2 give 0x28 | 0x80 =
  // 0xA8.
  for (std::uint32_t i = 2; i <= 3; ++i) {
    const AsmOperand& selector = inst.operands[i];
    if (!isPlainOperand(selector, OPERAND_SELECTOR) || selector.number > 7)
      reportEncoderError(call.ctx);
    *words.hi |= (selector.number & 7) << (i == 2 ? 3 : 6);
  }
  return 2;
}

int encodeOpcode88(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  Words words(call);
  checkInstructionFlags(call.ctx, inst, BIT(0) | BIT(3) | CONTROL_PREDICATE | BIT(17), 0, 0);
  // The record's write mask has to be x alone, because the channels this opcode writes come from
  // bits 7 to 10 of the destination's flags.
  if (inst.writeMask() != 1) reportEncoderError(call.ctx);
  // Modifier bit 24 is outside the set that checkInstructionFlags tests, so it gets past the check
  // above although no modifier is allowed there.
  bool halfMode = bit(inst.modifiers, 24) != 0;
  *words.hi = 0x90000000 | encodePredicate(call.ctx, inst, true) << 25 |
              bit(inst.control, 0) << 23 | bit(inst.control, 17) << 18 |
              bit(inst.control, 3) << 22;
  const AsmOperand& destination = inst.operands[0];
  checkOperandModifiers(call.ctx, inst, 0,
                        BIT(20) | 0x780 | OPERAND_NO_WRITE | (halfMode ? BIT(24) : 0));
  encodeTwoSourceFields(call, words, halfMode);

  // Without flag 20 the destination is written in full, so all four channel bits are set.
  std::uint32_t channels = 0xF;
  if (bit(destination.flags, 20)) {
    // A mask of 9 (x and w) becomes (0x12 | 1) & 0xF = 3: x moves up to bit 1 and w wraps around
    // to bit 0.
    std::uint32_t m = (destination.flags >> 7) & 0xF;
    checkPartialWriteDestination(call.ctx, destination, m, true);
    // The field counts channels from w: x, y, z, w land in bits 1, 2, 3, 0.
    channels = ((m << 1) | (m >> 3)) & 0xF;
  }
  *words.hi |= channels << 11;

  encodeSelector(call, 3, true, words.hi);
  encodeSelector(call, 4, false, words.hi);
  // The entries are the operation codes 0 to 3 already shifted, to bit 20 for the first operation
  // and to bit 9 for the second.
  static constexpr std::uint32_t FIRST_OPERATION[] = {0, 0x100000, 0x200000, 0x300000};
  static constexpr std::uint32_t SECOND_OPERATION[] = {0, 0x200, 0x400, 0x600};
  int first = operationCode(call, 5);
  if (first >= 0) *words.hi |= FIRST_OPERATION[first];
  int second = operationCode(call, 6);
  if (second >= 0) *words.hi |= SECOND_OPERATION[second];
  return 2;
}

// Two records are merged into one instruction: this one and its paired record of opcode 227, which
// fills the fields that are still free in the same two words.
int encodeOpcode87(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  Words words(call);
  checkInstructionFlags(call.ctx, inst,
                        BIT(0) | BIT(3) | CONTROL_REPEAT | CONTROL_PREDICATE | BIT(17) |
                            CONTROL_PAIRED,
                        0, 0);
  bool halfMode = bit(inst.modifiers, 24) != 0;
  *words.hi = 0x80000000 | encodePredicate(call.ctx, inst, true) << 25 |
              bit(inst.control, 0) << 23 | bit(inst.control, 17) << 18 |
              bit(inst.control, 3) << 22;
  // The limit of 8 keeps the repeat count out of bit 15, which holds the inversion of the second
  // selector.
  encodeRepeat(call, words.hi, 8);
  checkOperandModifiers(call.ctx, inst, 0, OPERAND_NO_WRITE | (halfMode ? BIT(24) : 0));
  encodeTwoSourceFields(call, words, halfMode);

  if (choiceField(call, inst.operands[3], 21, 26)) *words.lo |= BIT(20);
  encodeSelector(call, 4, true, words.hi);
  encodeSelector(call, 5, false, words.hi);
  int operation = operationCode(call, 6);
  // The sign test has to come before the cast: -1 shifted to bit 18 would set every bit above it.
  if (operation >= 0) *words.lo |= static_cast<std::uint32_t>(operation) << 18;

  const AsmInstruction* second = inst.pairSecond;
  // The null test stands before the opcode test, which reads through the pointer. Without a usable
  // partner the function stops here, since everything below reads the second record's operands.
  if ((inst.control & CONTROL_PAIRED) == 0 || !second || second->opcode != 227) {
    reportEncoderError(call.ctx);
    return 2;
  }
  if (choiceField(call, second->operands[0], 21, 26)) *words.lo |= BIT(15);
  // Describes where one selector of the paired record is read from and which high-word bits
  // receive its two-bit code and its inversion.
  struct PairSelector {
    std::uint32_t index;
    std::uint32_t wideValue;  // the selector value 24 or 25 that this operand takes
    std::uint32_t shift;
    std::uint32_t inversionBit;
  };
  // Operand 1 writes its code at bit 20 and its inversion at bit 11; operand 2 uses bits 9 and 2.
  const PairSelector pairSelectors[] = {{1, 24, 20, 11}, {2, 25, 9, 2}};
  for (const PairSelector& selector : pairSelectors) {
    const AsmOperand& operand = second->operands[selector.index];
    // A malformed operand leaves its fields at zero, and the loop goes on so that the other
    // selector is still checked.
    if (!checkFieldOperand(call, operand)) continue;
    // Field 0 is code 0, and field 1 is the same code inverted. Field 9 in operand 1 gives 2 << 20
    // = 0x200000. As in encodeSelector, flag 15 flips the inversion, so field 1 with that flag
    // encodes like plain field 0.
    std::uint32_t code = 0;
    std::uint32_t inverted = 0;
    if (operand.number == 1)
      inverted = 1;
    else if (operand.number == 8)
      code = 1;
    else if (operand.number == 9)
      code = 2;
    else if (operand.number == selector.wideValue)
      code = 3;
    else if (operand.number != 0)
      reportEncoderError(call.ctx);
    *words.hi |= code << selector.shift | (inverted ^ bit(operand.flags, 15)) << selector.inversionBit;
  }
  const AsmOperand& operationOperand = second->operands[3];
  // Starts at -1 because 0 is a real code, for field 18. Field 23 becomes 3 and adds 0x30000 to
  // the low word.
  int pairOperation = -1;
  if (isPlainOperand(operationOperand, OPERAND_FIELD)) {
    switch (operationOperand.number) {
    case 18: pairOperation = 0; break;
    case 19: pairOperation = 1; break;
    case 22: pairOperation = 2; break;
    case 23: pairOperation = 3; break;
    default: break;
    }
  }
  if (pairOperation < 0)
    reportEncoderError(call.ctx);
  else
    *words.lo |= static_cast<std::uint32_t>(pairOperation) << 16;
  // The alternative to 21 is 20 here, not 26 as in the two earlier choices, and it is the number
  // 20 that sets the bit.
  if (choiceField(call, second->operands[4], 21, 20)) *words.lo |= BIT(14);
  return 2;
}

}  // namespace vorna
