// Register-pair fields, vector write masks, and the vector three-source, two-source, move
// and opcode 261-264 formats.
#include "encoder/VectorFormats.h"

#include "encoder/FormatChecks.h"
#include "encoder/OperandFields.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

constexpr std::uint32_t bit(std::uint32_t word, unsigned n) { return (word >> n) & 1u; }

// Packs selector letters at three bits each, the first letter lowest: "xyzw" gives 0 + 8 + 128 +
// 1536 = 0x688. Any letter other than x, y or z counts as selector 3, so a typing error in the
// table does not stop compilation.
constexpr std::uint32_t parseSelectors(const char* text) {
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; text[i] != '\0'; ++i) {
    std::uint32_t selector = text[i] == 'x' ? 0 : text[i] == 'y' ? 1 : text[i] == 'z' ? 2 : 3;
    value |= selector << (3 * i);
  }
  return value;
}

// One row of the lookup from source position and swizzle to code. The same swizzle can have
// different codes in different source positions, so both parts form the key.
struct ThreeSourceSwizzle {
  std::uint32_t source;
  std::uint32_t code;
  std::uint32_t swizzle;
};

// The rows come from the .def file, each expanded by the macro defined just inside the braces. The
// selector text is parsed at compile time.
constexpr ThreeSourceSwizzle THREE_SOURCE_SWIZZLES[] = {
#define THREE_SOURCE_SWIZZLE(source, code, selectors) {source, code, parseSelectors(selectors)},
#include "encoder/VectorSwizzleCodes.def"
};

// The code of a swizzle operand through one of the tables, 0 (after a report) when the
// operand is no plain swizzle or the table lacks it.
template <typename Lookup>
std::uint32_t swizzleCode(const EncodeCall& call, std::uint32_t operandIndex, Lookup lookup) {
  if (!checkSwizzleOperand(call.inst, operandIndex, call.ctx)) return 0;
  // A lookup answers with a negative number when it has no code. That must be caught before the
  // cast, or its bits would spread over the whole instruction word.
  int code = lookup(call.inst.operands[operandIndex].number);
  if (code < 0) {
    reportEncoderError(call.ctx);
    return 0;
  }
  return static_cast<std::uint32_t>(code);
}

// Uses the form without an extension bit. encodeOpcodes261To264 calls the same table with the
// extension enabled, because its layout has a bit for it.
std::uint32_t standardCode4(const EncodeCall& call, std::uint32_t operandIndex) {
  return swizzleCode(call, operandIndex, [](std::uint32_t swizzle) {
    return encodeSwizzleCode4(swizzle, false, nullptr);
  });
}

void requireVectorForms(const EncodeCall& call) {
  if (!call.target.hasVectorForms()) reportEncoderError(call.ctx);
}

// High bits 12-13 of the formats whose repeat count goes up to 4.
void encodeShortRepeat(const EncodeCall& call, std::uint32_t* high) {
  // The field stores the count less one, so 4 becomes 3 in bits 12 and 13. A count of 0 leaves the
  // field clear, the same as a count of 1, and returns before the subtraction could wrap.
  std::uint32_t repeat = call.inst.repeatCount();
  if (repeat == 0) return;
  if (repeat > 4) reportEncoderError(call.ctx);
  *high |= ((repeat - 1) & 3u) << 12;
}

}  // namespace

bool isWholeRegisterOperand(const AsmOperand& operand) {
  // An indexed operand never qualifies. encodeVectorWriteMask uses this test to allow free masks,
  // and encodeVectorTwoSource to limit its second source.
  return operand.indexMode == 0 &&
         (operand.kind <= OPERAND_SECONDARY || operand.kind == OPERAND_INTERNAL);
}

// Compares the low twelve bits, the four selectors, and returns -1 if the table has no row for
// that source position. swizzleCode turns that result into a report.
int encodeThreeSourceSwizzle(std::uint32_t table, std::uint32_t swizzle) {
  for (const ThreeSourceSwizzle& row : THREE_SOURCE_SWIZZLES)
    if (row.source == table && row.swizzle == (swizzle & 0xFFF)) return static_cast<int>(row.code);
  return -1;
}

void encodeVectorOperand(EncoderContext& ctx, const AsmInstruction& inst, bool bankArg,
                         std::uint32_t extensionBit, std::uint32_t* lowWord,
                         std::uint32_t* highWord, std::uint32_t width, std::uint32_t shift,
                         std::uint32_t mask, std::uint32_t slot, std::uint32_t operandIndex,
                         const EncoderCore& target) {
  checkInternal(operandIndex < ASM_OPERAND_COUNT);
  const AsmOperand& operand = inst.operands[operandIndex];
  // Special registers are not halved below, so they need the full eight bits. Narrower fields
  // report an error and leave both words as they are.
  if (operand.kind == OPERAND_SPECIAL && width < 8) {
    reportEncoderError(ctx);
    return;
  }
  // Register numbers are encoded at full width and halved afterwards, so a width of 7 ends up in
  // six bits. An immediate is not halved and must fit into those six bits at once.
  if (operand.kind == OPERAND_IMMEDIATE) --width;
  switch (slot) {
  case SLOT_DESTINATION:
    encodeDestinationBank(ctx, target, operand, bankArg, extensionBit, highWord);
    break;
  case SLOT_SOURCE0:
    encodeSource0Bank(ctx, operand, bankArg, extensionBit, highWord);
    break;
  default:
    encodeSourceBank(ctx, target, slot, operand, bankArg, extensionBit, lowWord, highWord);
    break;
  }
  std::uint32_t value = encodeOperandNumber(ctx, bankArg, false, 0, target, width, mask, slot,
                                            false, false, operand);
  // A field names a register pair, so the register number must be even and its lowest bit is
  // dropped: 10 is stored as 5, while 11 is reported.
  bool halved = operand.kind != OPERAND_SPECIAL && operand.kind != OPERAND_CONSTANT &&
                operand.kind != OPERAND_IMMEDIATE;
  if (halved) {
    if ((value & 1) != 0) reportEncoderError(ctx);
    value >>= 1;
  }
  *lowWord |= value << shift;
}

// Builds the number mask from the width, 7 giving 0x7F. The check keeps the shift below 32 and the
// width above 0.
void encodeVectorOperandFull(EncoderContext& ctx, const AsmInstruction& inst, bool bankArg,
                             std::uint32_t extensionBit, std::uint32_t* lowWord,
                             std::uint32_t* highWord, std::uint32_t width, std::uint32_t shift,
                             std::uint32_t slot, std::uint32_t operandIndex,
                             const EncoderCore& target) {
  checkInternal(width >= 1 && width <= 31);
  encodeVectorOperand(ctx, inst, bankArg, extensionBit, lowWord, highWord, width, shift,
                      (1u << width) - 1, slot, operandIndex, target);
}

std::uint32_t encodeVectorWriteMask(EncoderContext& ctx, const AsmOperand& operand,
                                    std::uint32_t writeMask, std::uint32_t format,
                                    bool allowFull) {
  // Returns the bits for the mask field and leaves their placement to the caller. Internal
  // registers accept any combination of the four channels; other registers do so just with
  // allowFull and a nonzero format.
  writeMask &= 0xF;
  if (operand.kind == OPERAND_INTERNAL ||
      (allowFull && format != 0 && isWholeRegisterOperand(operand)))
    return writeMask;
  switch (format) {
  // Format 0 writes one register pair, so only the first two channels can be selected.
  case 0:
    if ((writeMask & 0xC) != 0) reportEncoderError(ctx);
    return writeMask & 3;
  case 2:
    if (writeMask != 15) reportEncoderError(ctx);
    return 15;
  default: {
    // The remaining formats write whole pairs: channels 0 and 1 must agree, and so must 2 and 3.
    // One bit then stands for each pair, so 15 becomes 5 and 12 becomes 4, while 1 is reported.
    bool firstPairSplit = bit(writeMask, 0) != bit(writeMask, 1);
    bool secondPairSplit = bit(writeMask, 2) != bit(writeMask, 3);
    if (firstPairSplit || secondPairSplit) reportEncoderError(ctx);
    return (writeMask & 1) | (writeMask & 4);
  }
  }
}

// Operand 0 is the destination; operands 1, 3 and 5 are the sources, each followed by its swizzle.
// Fields are combined with OR, so both words must be cleared first. An error report does not stop
// the function, which still returns a length of two words.
int encodeVectorThreeSource(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  EncoderContext& ctx = call.ctx;
  std::uint32_t* lo = &call.out[0];
  std::uint32_t* hi = &call.out[1];
  *lo = 0;
  *hi = 0;
  requireVectorForms(call);
  std::uint32_t format = inst.opcode == 288 ? 1 : 0;
  checkInstructionFlags(ctx, inst, 0x1FE0D, 0, 0);

  std::uint32_t predicate = 0;
  switch (inst.predicate()) {
  case PREDICATE_NONE: predicate = 0; break;
  case PREDICATE_P0: predicate = 1; break;
  case PREDICATE_NOT_P0: predicate = 2; break;
  case PREDICATE_PER_CHANNEL: predicate = 3; break;
  default: reportEncoderError(ctx); break;
  }
  *hi |= predicate << 24 | bit(inst.control, 0) << 23 | bit(inst.control, 2) << 20 |
         bit(inst.control, 3) << 11 | format << 26;
  *hi |= encodeVectorWriteMask(ctx, inst.operands[0], inst.writeMask(), format, false) << 7;

  encodeVectorOperandFull(ctx, inst, true, 0x80000, lo, hi, 7, 22, SLOT_DESTINATION, 0,
                          call.target);
  checkOperandModifiers(ctx, inst, 1, 3);
  // Source 0 passes no extension bit and a false bank argument, unlike the other two sources, so
  // it can reach fewer kinds of operand.
  encodeVectorOperandFull(ctx, inst, false, 0, lo, hi, 7, 12, SLOT_SOURCE0, 1, call.target);
  // The three-bit code is split: the two low bits go to low bits 18 and 19, the top bit to high
  // bit 21. The second source's code is split in the same way, while the third one's stays whole
  // in the high word.
  std::uint32_t code = swizzleCode(call, 2, [](std::uint32_t s) {
    return encodeThreeSourceSwizzle(0, s);
  });
  *lo |= (code & 3) << 18;
  *hi |= bit(code, 2) << 21;

  checkOperandModifiers(ctx, inst, 3, 3);
  encodeVectorOperandFull(ctx, inst, true, 0x20000, lo, hi, 7, 6, SLOT_SOURCE1, 3, call.target);
  code = swizzleCode(call, 4, [](std::uint32_t s) { return encodeThreeSourceSwizzle(1, s); });
  *lo |= (code & 3) << 20;
  *hi |= bit(code, 2) << 12;

  checkOperandModifiers(ctx, inst, 5, 3);
  encodeVectorOperandFull(ctx, inst, true, 0x10000, lo, hi, 7, 0, SLOT_SOURCE2, 5, call.target);
  code = swizzleCode(call, 6, [](std::uint32_t s) { return encodeThreeSourceSwizzle(2, s); });
  *hi |= code << 13;

  // The negation of source 0 is carried by source 1: -(a) * b == a * -(b).
  std::uint32_t flags1 = inst.operands[1].flags;
  // Exclusive OR lets two negations cancel out: if operands 1 and 3 are both negated, the encoded
  // product carries no sign. Bit 1 of operand 1's flags cannot move like this and has its own
  // place at high bit 18.
  std::uint32_t flags3 = inst.operands[3].flags ^ (flags1 & OPERAND_NEGATE);
  std::uint32_t flags5 = inst.operands[5].flags;
  *hi |= bit(flags1, 1) << 18 | (flags3 & 3) << 5 | (flags5 & 3) << 3;
  return 2;
}

int encodeVectorTwoSource(const EncodeCall& call) {
  // Reorders the operations of opcodes 279 to 286 into the codes of format 0: opcode 282 is
  // operation 3 and gets code 5. Opcodes from 289 on already follow the order of their codes.
  static constexpr std::uint32_t FORMAT0_CODES[] = {0, 1, 2, 5, 6, 3, 4, 7};
  const AsmInstruction& inst = call.inst;
  EncoderContext& ctx = call.ctx;
  std::uint32_t* lo = &call.out[0];
  std::uint32_t* hi = &call.out[1];
  *lo = 0;
  *hi = 0;
  requireVectorForms(call);
  bool format1 = inst.opcode >= 289;
  std::uint32_t first = format1 ? 289 : 279;
  // Both ranges hold eight opcodes. The check keeps the table index in bounds and the operation
  // within its three bits.
  checkInternal(inst.opcode >= first && inst.opcode <= first + 7);
  std::uint32_t operation = inst.opcode - first;
  std::uint32_t code = format1 ? operation : FORMAT0_CODES[operation];
  // Operation 0 covers the multiply, opcode 289 among them. For a product the sign of the second
  // source can be moved to the first, which has a bit for it.
  bool foldsNegate = operation == 0;
  checkInstructionFlags(ctx, inst, 0x1FE0D, 0, 0);

  *hi |= encodePredicateAlternate(ctx, inst) << 24 | bit(inst.control, 0) << 23 |
         bit(inst.control, 2) << 20 | bit(inst.control, 3) << 11 | (format1 ? 2u : 1u) << 27;
  *hi |= encodeVectorWriteMask(ctx, inst.operands[0], inst.writeMask(), format1 ? 1 : 0, true)
         << 7;
  *lo |= code << 12;

  encodeVectorOperandFull(ctx, inst, true, 0x80000, lo, hi, 7, 22, SLOT_DESTINATION, 0,
                          call.target);
  checkOperandModifiers(ctx, inst, 1, 3);
  encodeVectorOperand(ctx, inst, true, 0x20000, lo, hi, 7, 6, 0x7C, SLOT_SOURCE1, 1,
                      call.target);
  if (checkSwizzleOperand(inst, 2, ctx)) {
    // The first source keeps all twelve swizzle bits, scattered over both words. Identity, 0x688,
    // splits into 8 for the low word and 1, 1 and 1 for the three parts in the high word.
    std::uint32_t v = inst.operands[2].number & 0xFFF;
    *lo |= (v & 0x7F) << 15;
    *hi |= ((v >> 7) & 3) << 2 | bit(v, 9) << 18 | ((v >> 10) & 3) << 21;
  }

  std::uint32_t flags1 = inst.operands[1].flags;
  std::uint32_t flags3 = inst.operands[3].flags;
  // A negated second source has no field of its own. For operation 0 its sign is folded into the
  // first source here; for the others the check below allows just flag bit 1, which is stored in
  // high bit 4.
  if (foldsNegate) flags1 ^= flags3 & OPERAND_NEGATE;
  *hi |= (flags1 & 3) << 5;
  checkOperandModifiers(ctx, inst, 3, foldsNegate ? 3 : 2);

  const AsmOperand& source1 = inst.operands[3];
  if (isWholeRegisterOperand(source1) || source1.kind == OPERAND_CONSTANT)
    encodeVectorOperandFull(ctx, inst, true, 0x10000, lo, hi, 7, 0, SLOT_SOURCE2, 3,
                            call.target);
  else
    reportEncoderError(ctx);
  *hi |= standardCode4(call, 4) << 12;
  *hi |= bit(flags3, 1) << 4;
  return 2;
}

int encodeVectorMove(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  EncoderContext& ctx = call.ctx;
  std::uint32_t* lo = &call.out[0];
  std::uint32_t* hi = &call.out[1];
  *lo = 0;
  *hi = 0;
  requireVectorForms(call);
  // Opcodes 276 and 277 have three sources and carry a test; the other moves have one source. This
  // changes the permitted control bits, the place of the swizzle and the list of operand fields.
  bool threeSources = inst.opcode == 276 || inst.opcode == 277;
  // The data-type modifiers are the format's own input; a check that refused them would
  // refuse every move.
  constexpr std::uint32_t TYPE_MODIFIERS = 1u << 19 | 1u << 20 | 1u << 21 | 1u << 23;
  checkInstructionFlags(ctx, inst, threeSources ? 0x4403FFFFu : 0x403FFFFu, TYPE_MODIFIERS, 0);

  *hi |= 7u << 27 | encodePredicate(ctx, inst, false) << 24 | bit(inst.control, 0) << 23 |
         bit(inst.control, 2) << 20 | bit(inst.control, 17) << 18 | bit(inst.control, 3) << 11;
  encodeShortRepeat(call, hi);
  if (inst.opcode == 276) *hi |= 1u << 14;
  if (inst.opcode == 277) *hi |= 1u << 15;

  if (threeSources) {
    if ((inst.control & CONTROL_TEST) == 0) reportEncoderError(ctx);
    // The subop holds three parts: a in bits 0 and 1, b in bits 2 and 3, c in bit 4. Subop 5 (a 1,
    // b 1, c 0) sets high bits 22 and 7; subop 25 (a 1, b 2, c 1) sets bit 22 alone. Other
    // combinations with a equal to 1 are reported.
    std::uint32_t a = inst.subop & 3;
    std::uint32_t b = (inst.subop >> 2) & 3;
    std::uint32_t c = bit(inst.subop, 4);
    if (a == 0) {
      if (b != 1) *hi |= 1u << 7;
    } else if (a == 1) {
      *hi |= 1u << 22;
      if (b == 1 && c == 0)
        *hi |= 1u << 7;
      else if (!(b == 2 && c == 1))
        reportEncoderError(ctx);
    } else {
      reportEncoderError(ctx);
    }
  }

  // The data type: the first of these tests that holds decides.
  std::uint32_t type = 0;
  // Selects register-pair encoding for the operands, used by types 3 to 5. Types 0 to 2 encode
  // ordinary register numbers.
  bool pairPath = false;
  std::uint32_t maskField = 15;
  bool wholeMask = true;
  if (bit(inst.control, 1)) {
    type = 0;
  } else if (bit(inst.modifiers, 19)) {
    type = 1;
  } else if (bit(inst.modifiers, 20)) {
    type = 2;
  } else if (bit(inst.control, 26)) {
    type = 4;
    pairPath = true;
    wholeMask = false;
    // Types 4 and 5 can write part of the destination, so their mask goes through the pair rules.
    // The remaining types keep the field at 15 and demand a full write mask below.
    maskField = encodeVectorWriteMask(ctx, inst.operands[0], inst.writeMask(), 1, false);
  } else if (bit(inst.modifiers, 21)) {
    type = 5;
    pairPath = true;
    wholeMask = false;
    maskField = encodeVectorWriteMask(ctx, inst.operands[0], inst.writeMask(), 0, false);
  } else if (bit(inst.modifiers, 23)) {
    type = 3;
    pairPath = true;
  } else {
    // Without a type the remaining fields cannot be chosen, so encoding stops after the report
    // with the words partly filled.
    reportEncoderError(ctx);
    return 2;
  }
  if (wholeMask && inst.writeMask() != 15) reportEncoderError(ctx);
  *hi |= type << 8;
  *lo |= maskField << 24;

  std::uint32_t swizzleIndex = threeSources ? 4 : 2;
  // Types 0 to 3 move the value as it is and accept identity alone. Types 4 and 5 may use any
  // swizzle that has a standard code, which is looked up below.
  if (type <= 3 && checkSwizzleOperand(inst, swizzleIndex, ctx) &&
      inst.operands[swizzleIndex].number != SWIZZLE_XYZW)
    reportEncoderError(ctx);
  *hi |= standardCode4(call, swizzleIndex) << 3;

  struct Field {
    std::uint32_t slot;
    std::uint32_t operandIndex;
    std::uint32_t shift;
    std::uint32_t extensionBit;
  };
  // The single source of a plain move goes into the source 1 position at bit 6, not into source 0.
  // The three-source forms fill the positions in order.
  const Field moveFields[] = {{SLOT_DESTINATION, 0, 18, 0x80000}, {SLOT_SOURCE1, 1, 6, 0x20000}};
  const Field testFields[] = {{SLOT_DESTINATION, 0, 18, 0x80000},
                              {SLOT_SOURCE0, 1, 12, 0x40000},
                              {SLOT_SOURCE1, 2, 6, 0x20000},
                              {SLOT_SOURCE2, 3, 0, 0x10000}};
  const Field* fields = threeSources ? testFields : moveFields;
  std::uint32_t fieldCount = threeSources ? 4 : 2;
  for (std::uint32_t i = 0; i < fieldCount; ++i) {
    const Field& field = fields[i];
    // Both ways fill six bits at the same shift: a pair is encoded with width 7 and halved, an
    // ordinary register with width 6. This is why one list of shifts serves both.
    if (pairPath)
      encodeVectorOperand(ctx, inst, true, field.extensionBit, lo, hi, 7, field.shift, 0x7F,
                          field.slot, field.operandIndex, call.target);
    else
      encodeOperandField(ctx, inst, field.slot, field.operandIndex, true, field.extensionBit,
                         false, lo, hi, false, false, 0, call.target, field.shift, 6);
  }

  if (threeSources) {
    // Flag bits 5 and 6 of the first source hold its component select. The format has one bit for
    // it, so just the values 0 and 2 can be written.
    std::uint32_t select = (inst.operands[1].flags >> 5) & 3;
    if (select == 2)
      *hi |= 1u << 21;
    else if (select != 0)
      reportEncoderError(ctx);
  }
  return 2;
}

int encodeOpcodes261To264(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  EncoderContext& ctx = call.ctx;
  std::uint32_t* lo = &call.out[0];
  std::uint32_t* hi = &call.out[1];
  *lo = 0;
  *hi = 0;
  requireVectorForms(call);
  checkInternal(inst.opcode >= 261 && inst.opcode <= 264);
  std::uint32_t variant = inst.opcode - 261;
  // Opcodes 263 and 264 take two internal sources, and 261 and 262 take one. This moves the later
  // operands and leaves less room for the swizzle of the first source.
  bool twoInternal = inst.opcode >= 263;
  checkInstructionFlags(ctx, inst, 0x3FFF9, 0, 0);

  *hi |= 3u << 27 | variant << 20 | encodePredicateAlternate(ctx, inst) << 24 |
         bit(inst.control, 0) << 23 | bit(inst.control, 17) << 18 | bit(inst.control, 3) << 11;
  encodeShortRepeat(call, hi);

  encodeVectorOperandFull(ctx, inst, true, 0x80000, lo, hi, 7, 22, SLOT_DESTINATION, 0,
                          call.target);
  *hi |= inst.writeMask() << 7;
  // The write mask is stored unchanged here, but opcode 261 cannot write the fourth channel.
  if (inst.opcode == 261 && bit(inst.writeMask(), 3)) reportEncoderError(ctx);

  encodeVectorOperand(ctx, inst, true, 0x20000, lo, hi, 7, 0, 0x7C, SLOT_SOURCE1, 1,
                      call.target);
  std::uint32_t flags1 = inst.operands[1].flags;
  *hi |= bit(flags1, 1) << 5 | (bit(flags1, 0) ^ bit(inst.operands[3].flags, 0)) << 6;

  if (checkSwizzleOperand(inst, 2, ctx)) {
    std::uint32_t swizzle = inst.operands[2].number;
    // With one internal source there is room for the complete twelve-bit swizzle. With two, a code
    // at low bit 6 and an extension flag at low bit 10 replace it, so swizzles outside the code
    // table are reported.
    if (!twoInternal) {
      *lo |= (swizzle & 0xFFF) << 6;
    } else {
      std::uint32_t extended = 0;
      int code = inst.opcode == 263 ? encodeSwizzleCode3(swizzle, true, &extended)
                                    : encodeSwizzleCode4(swizzle, true, &extended);
      if (code < 0)
        reportEncoderError(ctx);
      else
        *lo |= static_cast<std::uint32_t>(code) << 6 | extended << 10;
    }
  }

  // With one internal source the swizzle selectors fill low bits 6-17, so the source takes
  // the second internal position. The odd opcodes are the three-channel forms: their
  // internal sources take the three-channel codes.
  bool fourChannels = inst.opcode == 262 || inst.opcode == 264;
  encodeInternalSourceWithSwizzle(inst, 3, twoInternal, call.out, fourChannels, true, ctx,
                                  call.target);
  std::uint32_t lastIndex = 6;
  if (twoInternal) {
    encodeInternalSourceWithSwizzle(inst, 5, false, call.out, fourChannels, true, ctx,
                                    call.target);
    *hi |= bit(inst.operands[5].flags, 0) << 4;
    lastIndex = 7;
  } else {
    const AsmOperand& selector = inst.operands[5];
    // A selector is stored with an enabling bit: number 5 sets high bit 22 and 5 << 2. Field 21 is
    // accepted as the form without a selector and leaves these bits clear.
    if (selector.kind == OPERAND_SELECTOR && selector.number <= 7)
      *hi |= 1u << 22 | selector.number << 2;
    else if (!(selector.kind == OPERAND_FIELD && selector.number == 21))
      reportEncoderError(ctx);
  }

  const AsmOperand& last = inst.operands[lastIndex];
  // The last operand must be a plain field from 0x46 to 0x49, stored as 0 to 3 from high bit 15.
  // vectorArithmeticRule produces it as 69 plus a selector of 1 to 4, so selector 3 arrives as
  // 0x48 and is stored as 2.
  if (last.kind == OPERAND_FIELD && last.flags == 0 && last.indexMode == 0 &&
      last.number >= 0x46 && last.number <= 0x49)
    *hi |= (last.number - 0x46) << 15;
  else
    reportEncoderError(ctx);
  return 2;
}

}  // namespace vorna
