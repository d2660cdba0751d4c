// Record and operand checks of the formats, and the shared swizzle and modifier codes.
#include "encoder/FormatChecks.h"

#include "support/FatalError.h"

namespace vorna {

namespace {

// The bits of `modifiers` and `options` that checkInstructionFlags tests; the others belong
// to the encoder itself or to the conversion and pass unchecked.
constexpr std::uint32_t TESTED_MODIFIERS = 0xF6F8073Du;  // 0, 2-5, 8-10, 19-23, 25, 26, 28-31
constexpr std::uint32_t TESTED_OPTIONS = 0x00D9FFFFu;    // 0-16, 19, 20, 22, 23

// Operand flag bits whose presence outside the allowed mask is always a fault.
constexpr std::uint32_t REPORTED_OPERAND_FLAGS = 0x19E1FFE3u;  // 0, 1, 5-16, 21-24, 27, 28
// These bits are missing from the reported set above, so checkOperandModifiers needs a separate
// test to catch them.
constexpr std::uint32_t SECOND_SELECT_FLAGS = 0x6000000u;      // 25, 26

const AsmOperand& operandAt(const AsmInstruction& inst, std::uint32_t index) {
  checkInternal(index < ASM_OPERAND_COUNT);
  return inst.operands[index];
}

// Digits stand for constant selectors and keep their own value. The digits 0 to 3 would be
// indistinguishable from x, y, z and w.
constexpr std::uint32_t selectorValue(char c) {
  switch (c) {
  case 'x': return 0;
  case 'y': return 1;
  case 'z': return 2;
  case 'w': return 3;
  default: return static_cast<std::uint32_t>(c - '0');
  }
}

// "xy5" -> x in bits 0-2, y in 3-5, constant 5 in 6-8.
constexpr std::uint32_t parseSwizzle(const char* selectors) {
  // For "xy5" the sum is 0 | 1 << 3 | 5 << 6 = 0x148. Operand numbers of swizzles are compared
  // with this packed form, so both have to use the same three-bit layout.
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; selectors[i] != '\0'; ++i) value |= selectorValue(selectors[i]) << (3 * i);
  return value;
}

struct SwizzleEntry {
  std::uint32_t code;
  std::uint32_t swizzle;
};

// The definition file is included once for each table, with a different macro defined each time,
// so that each table collects its own rows.
constexpr SwizzleEntry SWIZZLES3[] = {
#define SWIZZLE3(code, selectors) {code, parseSwizzle(selectors)},
#include "encoder/SwizzleCodes.def"
};
constexpr SwizzleEntry SWIZZLES3_EXTENDED[] = {
#define SWIZZLE3_EXTENDED(code, selectors) {code, parseSwizzle(selectors)},
#include "encoder/SwizzleCodes.def"
};
constexpr SwizzleEntry SWIZZLES4[] = {
#define SWIZZLE4(code, selectors) {code, parseSwizzle(selectors)},
#include "encoder/SwizzleCodes.def"
};
constexpr SwizzleEntry SWIZZLES4_EXTENDED[] = {
#define SWIZZLE4_EXTENDED(code, selectors) {code, parseSwizzle(selectors)},
#include "encoder/SwizzleCodes.def"
};

template <std::size_t N>
int findSwizzle(const SwizzleEntry (&table)[N], std::uint32_t swizzle) {
  // The search is linear and the first match wins. Code 0 counts as found, which is why a miss is
  // -1.
  for (const SwizzleEntry& entry : table)
    if (entry.swizzle == swizzle) return static_cast<int>(entry.code);
  return -1;
}

template <std::size_t N, std::size_t M>
int encodeSwizzleCode(const SwizzleEntry (&standard)[N], const SwizzleEntry (&extendedTable)[M],
                      std::uint32_t swizzle, bool extendedAllowed, std::uint32_t* extended) {
  // The standard table has priority, and the extended one is searched only on a miss and only if
  // allowed. *extended is set to 1 on an extended match but never cleared, so the caller has to
  // start it at 0.
  int code = findSwizzle(standard, swizzle);
  if (code >= 0 || !extendedAllowed) return code;
  code = findSwizzle(extendedTable, swizzle);
  if (code >= 0 && extended) *extended = 1;
  return code;
}

}  // namespace

void checkInstructionFlags(EncoderContext& ctx, const AsmInstruction& inst,
                           std::uint32_t allowedControl, std::uint32_t allowedModifiers,
                           std::uint32_t allowedOptions) {
  // The three words are checked with different strictness: every disallowed control bit is a
  // fault, apart from a write mask of 1, while modifiers and options are compared only within
  // their tested sets. A new flag outside those sets would pass unnoticed until its bit is added
  // there.
  std::uint32_t badControl = inst.control & ~allowedControl;
  // A write mask of x alone is what a scalar record carries; formats without a mask take it.
  std::uint32_t badMask = (badControl & CONTROL_WRITE_MASK_MASK) >> CONTROL_WRITE_MASK_SHIFT;
  // When the format does not allow a mask, mask values 0 and 1 pass and 2 or more, such as 3 for x
  // and y, is reported.
  if ((badControl & ~std::uint32_t{CONTROL_WRITE_MASK_MASK}) != 0 || badMask > 1)
    reportEncoderError(ctx);
  if ((inst.modifiers & ~allowedModifiers & TESTED_MODIFIERS) != 0) reportEncoderError(ctx);
  if ((inst.options & ~allowedOptions & TESTED_OPTIONS) != 0) reportEncoderError(ctx);
}

void checkOperandModifiers(EncoderContext& ctx, const AsmInstruction& inst,
                           std::uint32_t operandIndex, std::uint32_t allowed) {
  const AsmOperand& operand = operandAt(inst, operandIndex);
  // Disallowed flags that belong to neither constant set pass without a report, so a format cannot
  // rely on this check to refuse them.
  std::uint32_t bad = operand.flags & ~allowed;
  if (bad == 0) return;
  if ((bad & REPORTED_OPERAND_FLAGS) != 0) reportEncoderError(ctx);
  if ((allowed & OPERAND_FORMAT_MASK) != 0) {
    std::uint32_t formats = operand.flags & OPERAND_FORMAT_MASK;
    if (formats != 0 && (formats & (formats - 1)) != 0) reportEncoderError(ctx);
  }
  if ((bad & SECOND_SELECT_FLAGS) != 0) reportEncoderError(ctx);
}

void checkPartialWriteDestination(EncoderContext& ctx, const AsmOperand& operand,
                                  std::uint32_t mask, bool internalAllowed) {
  // A mask of 15 writes all four channels, which places no limits on the destination. The tests
  // below apply to partial writes only.
  if (mask == 15) return;
  if (operand.kind == OPERAND_INDEX) reportEncoderError(ctx);
  if (operand.indexMode != 0) reportEncoderError(ctx);
  if (operand.kind == OPERAND_INTERNAL && !internalAllowed) reportEncoderError(ctx);
}

bool checkSwizzleOperand(const AsmInstruction& inst, std::uint32_t operandIndex,
                         EncoderContext& ctx) {
  const AsmOperand& operand = operandAt(inst, operandIndex);
  // The result tells the caller whether the operand's number may be read as a swizzle.
  if (operand.kind == OPERAND_SWIZZLE && operand.flags == 0 && operand.indexMode == 0)
    return true;
  reportEncoderError(ctx);
  return false;
}

void checkIdentitySwizzle(const AsmInstruction& inst, std::uint32_t operandIndex,
                          bool fourChannels, EncoderContext& ctx) {
  const AsmOperand& operand = operandAt(inst, operandIndex);
  if (operand.kind != OPERAND_SWIZZLE) reportEncoderError(ctx);
  if (operand.indexMode != 0) reportEncoderError(ctx);
  if (operand.flags != 0) reportEncoderError(ctx);
  // For three channels the fourth selector is masked off and may hold anything. For four channels
  // the whole number is compared, so stray higher bits also fail.
  bool identity = fourChannels ? operand.number == SWIZZLE_XYZW
                               : (operand.number & 0x1FF) == SWIZZLE_XYZ;
  if (!identity) reportEncoderError(ctx);
}

void checkFirstSourceRegister(EncoderContext& ctx, const AsmOperand& operand,
                              const EncoderCore& target) {
  if (operand.indexMode != 0) reportEncoderError(ctx);
  // This depends on the order of the operand kinds: every kind numbered above OPERAND_SECONDARY is
  // refused, so a new kind placed before it would be accepted.
  if (operand.kind > OPERAND_SECONDARY) reportEncoderError(ctx);
  // On cores with this erratum only temporary register 0 qualifies.
  if (target.hasErratum(25) && (operand.kind != OPERAND_TEMPORARY || operand.number != 0))
    reportEncoderError(ctx);
}

int encodeSwizzleCode3(std::uint32_t swizzle, bool extendedAllowed, std::uint32_t* extended) {
  // The mask keeps three selectors of three bits each, so a fourth one in the operand does not
  // affect the search.
  return encodeSwizzleCode(SWIZZLES3, SWIZZLES3_EXTENDED, swizzle & 0x1FF, extendedAllowed,
                           extended);
}

int encodeSwizzleCode4(std::uint32_t swizzle, bool extendedAllowed, std::uint32_t* extended) {
  return encodeSwizzleCode(SWIZZLES4, SWIZZLES4_EXTENDED, swizzle & 0xFFF, extendedAllowed,
                           extended);
}

void encodeInternalSourceWithSwizzle(const AsmInstruction& inst, std::uint32_t operandIndex,
                                     bool first, std::uint32_t* words, bool fourChannels,
                                     bool extendedAllowed, EncoderContext& ctx,
                                     const EncoderCore& target) {
  const AsmOperand& operand = operandAt(inst, operandIndex);
  // Called only for its bounds check: the swizzle is the operand after the register and is read by
  // direct index below.
  operandAt(inst, operandIndex + 1);
  if (operand.kind != OPERAND_INTERNAL || operand.indexMode != 0) reportEncoderError(ctx);
  // Negation is accepted here, but this function writes no bit for it; only the absolute flag is
  // encoded.
  if ((operand.flags & ~(OPERAND_NEGATE | OPERAND_ABSOLUTE)) != 0) reportEncoderError(ctx);
  if (operand.number >= target.internalRegisterLimit) reportEncoderError(ctx);

  // Both stay 0 when the swizzle operand is malformed or has no code, so the fields written below
  // hold defined values after a report.
  std::uint32_t code = 0;
  std::uint32_t extended = 0;
  if (checkSwizzleOperand(inst, operandIndex + 1, ctx)) {
    std::uint32_t swizzle = inst.operands[operandIndex + 1].number;
    int found = fourChannels ? encodeSwizzleCode4(swizzle, extendedAllowed, &extended)
                             : encodeSwizzleCode3(swizzle, extendedAllowed, &extended);
    if (found < 0)
      reportEncoderError(ctx);
    else
      code = static_cast<std::uint32_t>(found);
  }

  // Two bits are kept so that a register number already reported as out of range cannot run into
  // the swizzle code next to it.
  std::uint32_t number = operand.number & 3;
  bool absolute = (operand.flags & OPERAND_ABSOLUTE) != 0;
  // Register 1 with code 5 as first source gives 0x1000 | 0x14000 = 0x15000 in the low word. The
  // second source uses bit 28 for the register and bit 18 for the code, and its extended and
  // absolute bits are at other places in the high word.
  if (first) {
    words[0] |= number << 12 | code << 14;
    if (extended) words[1] |= 1u << 22;
    if (absolute) words[1] |= 1u << 3;
  } else {
    words[0] |= number << 28 | code << 18;
    if (extended) words[1] |= 1u << 2;
    if (absolute) words[1] |= 1u << 14;
  }
}

void encodePairedSourceModifiers(EncoderContext& ctx, const AsmInstruction& inst,
                                 std::uint32_t operandIndex, std::uint32_t slot,
                                 bool formatAllowed, bool absoluteAllowed, std::uint32_t* words) {
  // Only slots 1 and 3 have modifier bits to write; in slots 0 and 2 a negate or absolute flag is
  // outside the allowed mask.
  checkInternal(slot <= 3);
  std::uint32_t modifierBits = 0;
  if (slot == 1) modifierBits = OPERAND_NEGATE;
  if (slot == 3) modifierBits = absoluteAllowed ? OPERAND_NEGATE : OPERAND_NEGATE | OPERAND_ABSOLUTE;
  // Flag 27 is accepted in every slot and flags 5 and 6 only with formatAllowed. None of them is
  // encoded in this function.
  std::uint32_t allowed = (1u << 27) | modifierBits | (formatAllowed ? 0x60u : 0u);
  checkOperandModifiers(ctx, inst, operandIndex, allowed);

  std::uint32_t flags = inst.operands[operandIndex].flags;
  // The same negate flag lands in high-word bit 26 for slot 1 and in bit 15 for slot 3.
  if (slot == 1 && (flags & OPERAND_NEGATE) != 0) words[1] |= 1u << 26;
  if (slot == 3) {
    if ((flags & OPERAND_NEGATE) != 0) words[1] |= 1u << 15;
    if ((flags & OPERAND_ABSOLUTE) != 0) words[0] |= 1u << 14;
  }
}

}  // namespace vorna
