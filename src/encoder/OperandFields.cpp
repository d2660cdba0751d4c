// Register banks and numbers, split immediates, predicates and repeat counts in the
// instruction words.
#include "encoder/OperandFields.h"

#include "support/FatalError.h"

namespace vorna {

namespace {

// Encodes an operand in two parts: a bank selector, chosen from the operand's kind, its index mode
// and the core, and a number placed in the low word. encodeOperandField runs the bank step and
// then encodeOperandNumber; the destination and source wrappers supply the slot's shift and a
// width of 7. Bank and number have to agree, since some registers are told apart by the bank on
// one core and by the number on another. Bits are only ORed in, so the target fields must still be
// zero on entry. Bad operands are reported and encoding continues, while checkInternal guards the
// encoder's own assumptions.
struct SlotLayout {
  std::uint32_t numberShift;
  std::uint32_t selectorWord;  // 0 low, 1 high
  std::uint32_t selectorShift;
  std::uint32_t selectorWidth;
  std::uint32_t extensionBit;
};

// The OperandSlot enumeration expands the same list, so a slot's value is its row index here and
// both move together when the list is reordered.
constexpr SlotLayout SLOT_LAYOUTS[] = {
#define OPERAND_SLOT(name, shift, selectorWord, selectorShift, selectorWidth, extension) \
  {shift, selectorWord, selectorShift, selectorWidth, extension},
#include "encoder/OperandSlots.def"
};
constexpr std::uint32_t SLOT_COUNT = sizeof(SLOT_LAYOUTS) / sizeof(SLOT_LAYOUTS[0]);

const SlotLayout& getSlotLayout(std::uint32_t slot) {
  // Slots come from the formats themselves, never from the record.
  checkInternal(slot < SLOT_COUNT);
  return SLOT_LAYOUTS[slot];
}

// A selector code, whether it also needs the extension bit, and whether using it is an error.
// REPORTED has no code worth writing; REPORTED_EXT is an error whose code and extension bit still
// go out.
struct BankCode {
  std::uint32_t code = 0;
  bool extended = false;
  bool reported = false;
};

constexpr BankCode BANK(std::uint32_t code) { return {code, false, false}; }
constexpr BankCode BANK_EXT(std::uint32_t code) { return {code, true, false}; }
constexpr BankCode REPORTED_EXT(std::uint32_t code) { return {code, true, true}; }
constexpr BankCode REPORTED = {0, false, true};

// One kind may need a different bank in each role, so a row holds separate codes for the
// destination, for source 0, and for sources 1 and 2 together.
struct KindBanks {
  std::uint32_t kind;
  BankCode destination;
  BankCode source0;
  BankCode source;
};

constexpr KindBanks KIND_BANKS[] = {
#define OPERAND_BANK(kind, destination, source0, source) {kind, destination, source0, source},
#include "encoder/OperandBanks.def"
};

// The row of a plain register kind, or null for a kind no bank holds.
const KindBanks* findKindBanks(std::uint32_t kind) {
  for (const KindBanks& row : KIND_BANKS)
    if (row.kind == kind) return &row;
  return nullptr;
}

// Internal registers: bank 0 where the core codes index banks apart; otherwise bank 3 with
// the extension, or bank 0 when the format gives no extension (the number then says it).
BankCode internalRegisterBank(const EncoderCore& target, bool allowExtension) {
  if (target.hasIndexBankField() || !allowExtension) return BANK(0);
  return BANK_EXT(3);
}

// wordLo is null for the destination and source 0, so the rows of those two slots must place their
// selector in the high word.
void writeBank(EncoderContext& ctx, const BankCode& bank, std::uint32_t slot,
               bool allowExtension, std::uint32_t extensionBit, std::uint32_t* wordLo,
               std::uint32_t* wordHi) {
  if (bank.reported) {
    reportEncoderError(ctx);
    // Plain REPORTED stops here and leaves the words untouched; a reported bank with a code or an
    // extension goes on and is written.
    if (!bank.extended && bank.code == 0) return;
  }
  if (bank.extended && !allowExtension) reportEncoderError(ctx);
  const SlotLayout& layout = getSlotLayout(slot);
  // Code bits above the selector's width are dropped: a one-bit selector has mask 1, so code 3 is
  // written as 1.
  std::uint32_t selectorMask = (1u << layout.selectorWidth) - 1;
  std::uint32_t* selectorWord = layout.selectorWord == 0 ? wordLo : wordHi;
  *selectorWord |= (bank.code & selectorMask) << layout.selectorShift;
  // The extension goes to the high word even when the selector is in the low one, and its bit
  // comes from the caller, not from the slot's row.
  if (bank.extended) *wordHi |= extensionBit;
}

bool isIndexed(const AsmOperand& operand) { return operand.indexMode != 0; }

// Depends on the order of the operand kinds: those up to OPERAND_SECONDARY count as register
// banks, and encodeOperandNumber uses the kind's value itself as the bank number of an indexed
// operand.
bool isRegisterBankKind(std::uint32_t kind) { return kind <= OPERAND_SECONDARY; }

// Width 7 gives 127. Width 32 is handled apart because shifting a 32-bit value by 32 is undefined.
std::uint32_t fieldMask(std::uint32_t width) {
  return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

}  // namespace

std::uint32_t getSlotExtensionBit(std::uint32_t slot) { return getSlotLayout(slot).extensionBit; }

void encodeDestinationBank(EncoderContext& ctx, const EncoderCore& target,
                           const AsmOperand& operand, bool allowExtension,
                           std::uint32_t extensionBit, std::uint32_t* wordHi) {
  // Stays in force for a kind without a table row, and for an index mode above 2 on a core with
  // the index bank field.
  BankCode bank = REPORTED;
  if (isIndexed(operand)) {
    // Without the index bank field both index modes share bank 3, and encodeOperandNumber puts the
    // mode into the number. With the field, the extension bit separates mode 2 from mode 1.
    if (!target.hasIndexBankField())
      bank = BANK(3);
    else if (operand.indexMode == 1)
      bank = BANK(3);
    else if (operand.indexMode == 2)
      bank = BANK_EXT(3);
  } else if (operand.kind == OPERAND_INTERNAL) {
    bank = internalRegisterBank(target, allowExtension);
  } else if (operand.kind == OPERAND_CONSTANT && (operand.flags & OPERAND_NO_WRITE) != 0) {
    // The destination of an instruction whose result nobody reads: the constant bank,
    // which discards what is written to it.
    bank = BANK_EXT(1);
  } else if (const KindBanks* row = findKindBanks(operand.kind)) {
    bank = row->destination;
  }
  writeBank(ctx, bank, SLOT_DESTINATION, allowExtension, extensionBit, nullptr, wordHi);
}

void encodeSource0Bank(EncoderContext& ctx, const AsmOperand& operand, bool allowExtension,
                       std::uint32_t extensionBit, std::uint32_t* wordHi) {
  // Source 0 has no indexed form, so an indexed operand is reported and gets no selector. An
  // internal register uses bank 0 on every core, which is why encodeOperandNumber leaves this slot
  // out of its extended form.
  BankCode bank = REPORTED;
  if (isIndexed(operand))
    bank = REPORTED;
  else if (operand.kind == OPERAND_INTERNAL)
    bank = BANK(0);
  else if (const KindBanks* row = findKindBanks(operand.kind))
    bank = row->source0;
  writeBank(ctx, bank, SLOT_SOURCE0, allowExtension, extensionBit, nullptr, wordHi);
}

void encodeSourceBank(EncoderContext& ctx, const EncoderCore& target, std::uint32_t slot,
                      const AsmOperand& operand, bool allowExtension,
                      std::uint32_t extensionBit, std::uint32_t* wordLo,
                      std::uint32_t* wordHi) {
  checkInternal(slot == SLOT_SOURCE1 || slot == SLOT_SOURCE2);
  BankCode bank = REPORTED;
  if (isIndexed(operand)) {
    if (!target.hasIndexBankField()) {
      // Covers both index modes; the mode is carried in the number field, as for the destination.
      bank = BANK_EXT(0);
    } else {
      // The conversion never builds another index mode; one here is the encoder's own fault.
      checkInternal(operand.indexMode <= 2);
      // Extended bank 3 can mean mode 2 here because internalRegisterBank gives bank 0 on cores
      // with the index bank field. On the other cores that same code names the internal registers.
      bank = operand.indexMode == 1 ? BANK_EXT(0) : BANK_EXT(3);
    }
  } else if (operand.kind == OPERAND_INTERNAL) {
    bank = internalRegisterBank(target, allowExtension);
  } else if (const KindBanks* row = findKindBanks(operand.kind)) {
    bank = row->source;
  }
  writeBank(ctx, bank, slot, allowExtension, extensionBit, wordLo, wordHi);
}

// Tries the half-register form first, then the indexed form, then the plain kinds. A number out of
// range is reported and cut to the field, so the result fits in `width` bits. `limit` is expected
// to be the mask of `width`, as encodeOperandField passes it.
std::uint32_t encodeOperandNumber(EncoderContext& ctx, bool allowExtension, bool halfSelect,
                                  std::uint32_t halfMask, const EncoderCore& target,
                                  std::uint32_t width, std::uint32_t limit, std::uint32_t slot,
                                  bool specialAllowed, bool signedImmediate,
                                  const AsmOperand& operand) {
  // A half-register operand needs a width of at least 3, since the recursive call checks width - 1
  // against the same lower bound.
  checkInternal(width >= 2 && width <= 31);
  std::uint32_t kind = operand.kind;
  std::uint32_t number = operand.number;

  // 16-bit formats take the top bit of the field for the half of the register.
  if (halfSelect && kind != OPERAND_SPECIAL && kind != OPERAND_CONSTANT &&
      kind != OPERAND_IMMEDIATE) {
    // Encodes the register in a field one bit narrower, passing false for halfSelect so the
    // recursion stops after one level. For width 7 and limit 127 the inner call sees width 6 and
    // limit 63; temporary 5 gives 5, and with the half flag set the result is 5 | 64 = 69.
    std::uint32_t value =
        encodeOperandNumber(ctx, allowExtension, false, 0, target, width - 1, limit >> 1,
                            slot, specialAllowed, signedImmediate, operand);
    if ((operand.flags & halfMask) != 0) value |= 1u << (width - 1);
    return value;
  }

  if (isIndexed(operand)) {
    if (!isRegisterBankKind(kind) || operand.indexMode > 2) {
      reportEncoderError(ctx);
      return 0;
    }
    // The kind alone takes two bits; where the index mode has to be stored beside it, three.
    std::uint32_t bankWidth = target.hasIndexBankField() ? 2 : 3;
    // At least one bit must be left for the number itself.
    if (width <= bankWidth) {
      reportEncoderError(ctx);
      return 0;
    }
    std::uint32_t numberWidth = width - bankWidth;
    if (number > fieldMask(numberWidth)) reportEncoderError(ctx);
    // Without the index bank field, mode 1 gives an even bank code and mode 2 the odd one after
    // it. Kind value 1 in mode 2 with number 9 and width 7 gives bank 3 over a 4-bit number: 3 <<
    // 4 | 9 = 57.
    std::uint32_t bank = target.hasIndexBankField()
                             ? kind
                             : kind * 2 + (operand.indexMode == 2 ? 1 : 0);
    return ((bank << numberWidth) | (number & fieldMask(numberWidth))) & fieldMask(width);
  }

  switch (kind) {
  case OPERAND_TEMPORARY:
    // The four highest values name the internal registers.
    if (limit < 4 || number > limit - 4) reportEncoderError(ctx);
    return number & limit;
  case OPERAND_OUTPUT:
  case OPERAND_PRIMARY:
  case OPERAND_SECONDARY:
    if (number > limit) reportEncoderError(ctx);
    return number & limit;
  case OPERAND_INDEX:
    if (number < 1 || number > 3) reportEncoderError(ctx);
    return number & limit;
  case OPERAND_SPECIAL:
    // The marker 0x40 is bit 6, so a field narrower than 7 bits would lose it.
    if (width < 7) reportEncoderError(ctx);
    if (number >= 46) reportEncoderError(ctx);
    // Numbers 27 to 33 are refused in sources 0 and 1 but pass in source 2.
    if ((slot == SLOT_SOURCE0 || slot == SLOT_SOURCE1) && number >= 27 && number <= 33)
      reportEncoderError(ctx);
    if (!specialAllowed && target.isRestrictedSpecialRegister(number)) reportEncoderError(ctx);
    // Numbers below 46 never reach bit 6, so the marker does not disturb them: special register 5
    // becomes 69.
    return (number | 0x40) & fieldMask(width);
  case OPERAND_CONSTANT:
    // A 7-bit field could hold up to 127, so this bound has to be tested apart from the mask.
    if (number >= 64) reportEncoderError(ctx);
    return number & limit;
  case OPERAND_INTERNAL: {
    if (number > 3) reportEncoderError(ctx);
    bool extensible = slot == SLOT_DESTINATION || slot == SLOT_SOURCE1 || slot == SLOT_SOURCE2;
    // Must match internalRegisterBank: where that gives extended bank 3, the bank already
    // identifies the register and the number is just 0 to 3. Otherwise the register takes one of
    // the four highest field values, so number 2 with limit 127 becomes 126.
    if (!target.hasIndexBankField() && extensible && allowExtension) return number & 3;
    return (limit - 3 + (number & 3)) & limit;
  }
  case OPERAND_IMMEDIATE:
    if (signedImmediate) {
      // The number is read as two's complement and compared in 64 bits. Width 7 accepts -64 to 63,
      // and -1 is stored as 0x7F.
      std::int64_t value = static_cast<std::int32_t>(number);
      std::int64_t half = std::int64_t{1} << (width - 1);
      if (value < -half || value >= half) reportEncoderError(ctx);
      return number & fieldMask(width);
    }
    // Any bit above the field counts as an overflow, so a negative value is reported here too.
    if ((number & ~limit) != 0) reportEncoderError(ctx);
    return number & limit;
  // Other kinds give zero with no report of their own; a kind missing from the bank table has
  // already been reported by the bank step.
  default:
    return 0;
  }
}

// The slot selects the bank rules and the limits on special registers, while shift and width place
// the number independently of the slot's row.
void encodeOperandField(EncoderContext& ctx, const AsmInstruction& inst, std::uint32_t slot,
                        std::uint32_t operandIndex, bool allowExtension,
                        std::uint32_t extensionBit, bool signedImmediate,
                        std::uint32_t* wordLo, std::uint32_t* wordHi, bool specialAllowed,
                        bool halfSelect, std::uint32_t halfMask, const EncoderCore& target,
                        std::uint32_t shift, std::uint32_t width) {
  checkInternal(operandIndex < ASM_OPERAND_COUNT);
  const AsmOperand& operand = inst.operands[operandIndex];
  switch (slot) {
  case SLOT_DESTINATION:
    encodeDestinationBank(ctx, target, operand, allowExtension, extensionBit, wordHi);
    break;
  case SLOT_SOURCE0:
    encodeSource0Bank(ctx, operand, allowExtension, extensionBit, wordHi);
    break;
  // encodeSourceBank accepts only sources 1 and 2, so any other slot value fails its check.
  default:
    encodeSourceBank(ctx, target, slot, operand, allowExtension, extensionBit, wordLo, wordHi);
    break;
  }
  std::uint32_t limit = fieldMask(width);
  std::uint32_t value = encodeOperandNumber(ctx, allowExtension, halfSelect, halfMask, target,
                                            width, limit, slot, specialAllowed,
                                            signedImmediate, operand);
  *wordLo |= (value & limit) << shift;
}

// Immediates count as unsigned and restricted special registers are reported, because both
// permissions are passed as false.
void encodeDestinationField(EncoderContext& ctx, const AsmInstruction& inst,
                            bool allowExtension, std::uint32_t* wordLo, std::uint32_t* wordHi,
                            bool halfSelect, std::uint32_t halfMask, const EncoderCore& target) {
  const SlotLayout& layout = SLOT_LAYOUTS[SLOT_DESTINATION];
  encodeOperandField(ctx, inst, SLOT_DESTINATION, 0, allowExtension, layout.extensionBit, false,
                     wordLo, wordHi, false, halfSelect, halfMask, target, layout.numberShift,
                     7);
}

// Gives the same two refusals as the destination. Note that extensionBit comes after the word
// pointers here, but before them for sources 1 and 2.
void encodeSource0Field(EncoderContext& ctx, const AsmInstruction& inst,
                        std::uint32_t operandIndex, bool allowExtension, std::uint32_t* wordLo,
                        std::uint32_t* wordHi, std::uint32_t extensionBit, bool halfSelect,
                        std::uint32_t halfMask, const EncoderCore& target) {
  encodeOperandField(ctx, inst, SLOT_SOURCE0, operandIndex, allowExtension, extensionBit, false,
                     wordLo, wordHi, false, halfSelect, halfMask, target,
                     SLOT_LAYOUTS[SLOT_SOURCE0].numberShift, 7);
}

// Here the caller decides whether an immediate is signed and whether restricted special registers
// are allowed.
void encodeSource1Field(EncoderContext& ctx, const AsmInstruction& inst,
                        std::uint32_t operandIndex, bool allowExtension,
                        std::uint32_t extensionBit, bool signedImmediate, std::uint32_t* wordLo,
                        std::uint32_t* wordHi, bool specialAllowed, bool halfSelect,
                        std::uint32_t halfMask, const EncoderCore& target) {
  encodeOperandField(ctx, inst, SLOT_SOURCE1, operandIndex, allowExtension, extensionBit,
                     signedImmediate, wordLo, wordHi, specialAllowed, halfSelect, halfMask,
                     target, SLOT_LAYOUTS[SLOT_SOURCE1].numberShift, 7);
}

void encodeSource2Field(EncoderContext& ctx, const AsmInstruction& inst,
                        std::uint32_t operandIndex, bool allowExtension,
                        std::uint32_t extensionBit, bool signedImmediate, std::uint32_t* wordLo,
                        std::uint32_t* wordHi, bool specialAllowed, bool halfSelect,
                        std::uint32_t halfMask, const EncoderCore& target) {
  encodeOperandField(ctx, inst, SLOT_SOURCE2, operandIndex, allowExtension, extensionBit,
                     signedImmediate, wordLo, wordHi, specialAllowed, halfSelect, halfMask,
                     target, SLOT_LAYOUTS[SLOT_SOURCE2].numberShift, 7);
}

// Sets the bank bits directly, without writeBank. Call it only for a source whose bank has not
// been encoded, since ORing over another selector would mix the two codes.
void markSourceImmediate(std::uint32_t which, std::uint32_t* wordLo, std::uint32_t* wordHi) {
  if (which == 1) {
    *wordLo |= 1u << 31;
    *wordHi |= 1u << 17;
  } else {
    *wordLo |= 1u << 29;
    *wordHi |= 1u << 16;
  }
}

// Bits 0-6 of the value go to low-word bits 0-6, bits 7-13 to low-word bits 14-20 and, in the wide
// form, bits 14-17 to high-word bits 2-5. The value 0x1234 splits into 52 and 36. Excess bits are
// reported and dropped. Sources 0 and 2 must not be encoded as operands as well.
void encodeImmediateSplit(const EncoderCore& target, std::uint32_t* words, std::uint32_t value,
                          EncoderContext& ctx) {
  std::uint32_t bits = target.hasWideSplitImmediate() ? 18 : 14;
  if ((value >> bits) != 0) reportEncoderError(ctx);
  words[0] |= (value & 0x7F) | ((value >> 7) & 0x7F) << 14;
  if (bits == 18) words[1] |= ((value >> 14) & 0xF) << 2;
  markSourceImmediate(2, &words[0], &words[1]);
}

std::uint32_t encodePredicate(EncoderContext& ctx, const AsmInstruction& inst, bool shortForm) {
  std::uint32_t code = inst.predicate();
  if (shortForm) {
    // The short form writes the enumerator's own value, so the predicates up to PREDICATE_NOT_P0
    // must keep the values of the hardware codes.
    if (code <= PREDICATE_NOT_P0) return code;
    reportEncoderError(ctx);
    return 0;
  }
  switch (code) {
  case PREDICATE_NONE: return 0;
  case PREDICATE_P0: return 1;
  case PREDICATE_P1: return 2;
  case PREDICATE_P2: return 3;
  case PREDICATE_P3: return 4;
  case PREDICATE_NOT_P0: return 5;
  case PREDICATE_NOT_P1: return 6;
  case PREDICATE_PER_CHANNEL: return 7;
  // All eight codes are taken, so not-p2 ends here and is encoded as unpredicated after the
  // report.
  default:
    reportEncoderError(ctx);
    return 0;
  }
}

// The codes from 4 up differ from encodePredicate: not-p0 is 4 here and 5 there, so the two
// results cannot be exchanged.
std::uint32_t encodePredicateAlternate(EncoderContext& ctx, const AsmInstruction& inst) {
  switch (inst.predicate()) {
  case PREDICATE_NONE: return 0;
  case PREDICATE_P0: return 1;
  case PREDICATE_P1: return 2;
  case PREDICATE_P2: return 3;
  case PREDICATE_NOT_P0: return 4;
  case PREDICATE_NOT_P1: return 5;
  case PREDICATE_NOT_P2: return 6;
  case PREDICATE_PER_CHANNEL: return 7;
  default:
    reportEncoderError(ctx);
    return 0;
  }
}

void encodeRepeatOrMask(std::uint32_t* words, const AsmInstruction& inst, EncoderContext& ctx) {
  std::uint32_t repeat = inst.repeatCount();
  std::uint32_t mask = inst.writeMask();
  // These two opcodes refuse a repeat count of 1, and without a repeat they refuse a mask of
  // exactly one channel.
  if (inst.opcode == 196 || inst.opcode == 202) {
    bool singleChannel = mask == 1 || mask == 2 || mask == 4 || mask == 8;
    if (repeat == 1 || (repeat == 0 && singleChannel)) reportEncoderError(ctx);
  }
  // Bit 21 tells that the shared field holds a repeat count and not a mask. The count is stored
  // less one, so 3 is written as 2 and four bits cover 1 to 16.
  if (repeat > 0)
    words[1] |= (1u << 21) | ((repeat - 1) & 0xF) << 12;
  else
    words[1] |= mask << 12;
}

}  // namespace vorna
