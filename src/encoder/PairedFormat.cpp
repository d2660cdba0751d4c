// The dual-issue format: the row tables of both halves, the shared source slots and the
// writing of both instructions into one pair of words.
#include "encoder/PairedFormat.h"

#include <cstdint>

#include "encoder/FormatChecks.h"
#include "encoder/OperandFields.h"
#include "encoder/VectorFormats.h"

namespace vorna {

namespace {

constexpr std::uint32_t bit(std::uint32_t word, unsigned n) { return (word >> n) & 1u; }
constexpr std::uint32_t BIT(unsigned n) { return 1u << n; }

// Operand flag bit 27: the operand is no internal destination of the pair.
constexpr std::uint32_t PAIR_PLAIN_FLAG = BIT(27);

enum PairClass : std::uint8_t { PAIR_ANY, PAIR_ODD, PAIR_EVEN };

struct PairRow {
  PairClass pairClass;
  std::uint8_t code;
  bool extraBit;  // primary: high bit 22; secondary: high bit 11
  std::uint8_t sources;
  bool swizzled;
  bool wide;
  std::uint16_t allowedSecondaries;  // primary rows only: bit n for secondary row n
};

struct PrimaryRow {
  std::uint32_t opcode;
  PairRow row;
};

struct SecondaryRow {
  std::uint32_t oddOpcode;
  std::uint32_t evenOpcode;
  PairRow row;
};

template <typename... Rows>
constexpr std::uint16_t ROWS(Rows... rows) {
  return static_cast<std::uint16_t>(((1u << rows) | ...));
}

constexpr PrimaryRow PRIMARY_ROWS[] = {
#define PAIRED_PRIMARY(opcode, cls, code, bit22, sources, swizzled, wide, allowed) \
  {opcode, {cls, code, bit22 != 0, sources, swizzled != 0, wide != 0, allowed}},
#include "encoder/PairedRows.def"
};

constexpr SecondaryRow SECONDARY_ROWS[] = {
#define PAIRED_SECONDARY(oddOpcode, evenOpcode, cls, code, bit11, sources, swizzled, wide) \
  {oddOpcode, evenOpcode, {cls, code, bit11 != 0, sources, swizzled != 0, wide != 0, 0}},
#include "encoder/PairedRows.def"
};

constexpr std::uint32_t NO_CODE = 0xFFFFFFFFu;

// Selectors as the swizzle operand holds them (three bits per channel); NO_CODE for "".
constexpr std::uint32_t parseSelectors(const char* text) {
  if (text[0] == '\0') return NO_CODE;
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; text[i] != '\0'; ++i) {
    const char c = text[i];
    const std::uint32_t selector = c == 'x'   ? 0
                                   : c == 'y' ? 1
                                   : c == 'z' ? 2
                                   : c == 'w' ? 3
                                              : static_cast<std::uint32_t>(c - '0');
    value |= selector << (3 * i);
  }
  return value;
}

struct PairSwizzle {
  std::uint32_t code;
  std::uint32_t base[2];
  std::uint32_t extension[2];
};

constexpr PairSwizzle PAIR_SWIZZLES[] = {
#define PAIRED_SWIZZLE(code, base0, extension0, base1, extension1) \
  {code, {parseSelectors(base0), parseSelectors(base1)},           \
   {parseSelectors(extension0), parseSelectors(extension1)}},
#include "encoder/PairedRows.def"
};

// Slot lists of the primary's sources by source count and arrangement; NONE_SLOTS where the
// pair cannot be arranged so.
constexpr std::uint8_t NONE = 0xFF;
struct SlotList {
  std::uint8_t slots[3];
};
constexpr SlotList NONE_SLOTS = {{NONE, NONE, NONE}};

constexpr SlotList PRIMARY_SLOTS[3][4] = {
    {{{3}}, {{0}}, {{1}}, {{2}}},
    {{{3, 1}}, {{0, 3}}, {{0, 1}}, NONE_SLOTS},
    {{{3, 1, 2}}, {{0, 3, 2}}, {{0, 1, 3}}, {{0, 1, 2}}},
};

// The secondary's slots by primary sources, secondary sources and arrangement.
constexpr SlotList SECONDARY_SLOTS[3][3][4] = {
    {
        {{{0}}, {{3}}, {{3}}, {{3}}},
        {{{0, 1}}, {{3, 1}}, {{0, 3}}, {{1, 3}}},
        {{{0, 1, 2}}, {{3, 1, 2}}, {{0, 3, 2}}, {{0, 3, 1}}},
    },
    {
        {{{0}}, {{1}}, {{3}}, NONE_SLOTS},
        {{{0, 2}}, {{1, 2}}, {{2, 3}}, NONE_SLOTS},
        {NONE_SLOTS, NONE_SLOTS, NONE_SLOTS, NONE_SLOTS},
    },
    {
        {{{0}}, {{1}}, {{2}}, {{3}}},
        {NONE_SLOTS, NONE_SLOTS, NONE_SLOTS, NONE_SLOTS},
        {NONE_SLOTS, NONE_SLOTS, NONE_SLOTS, NONE_SLOTS},
    },
};

// The code of a swizzle in data format `format`; the extension codes only with
// extensionAllowed, *extended telling which table held it. -1 when none does.
int findPairSwizzle(std::uint32_t swizzle, std::uint32_t format, bool extensionAllowed,
                    std::uint32_t* extended) {
  const std::uint32_t channels = format == 0 ? 0x1FF : 0xFFF;
  swizzle &= channels;
  for (const PairSwizzle& row : PAIR_SWIZZLES)
    if (row.base[format] == swizzle) return static_cast<int>(row.code);
  if (!extensionAllowed) return -1;
  for (const PairSwizzle& row : PAIR_SWIZZLES) {
    if (row.extension[format] == swizzle) {
      *extended = 1;
      return static_cast<int>(row.code);
    }
  }
  return -1;
}

// The predicate codes a pair can carry: none, p0, not-p0 and per channel.
std::uint32_t pairPredicate(EncoderContext& ctx, std::uint32_t predicate) {
  switch (predicate) {
  case PREDICATE_NONE: return 0;
  case PREDICATE_P0: return 1;
  case PREDICATE_NOT_P0: return 2;
  case PREDICATE_PER_CHANNEL: return 3;
  default: reportEncoderError(ctx); return 0;
  }
}

class PairEncoding {
public:
  explicit PairEncoding(const EncodeCall& call)
      : primary(call.inst), target(call.target), ctx(call.ctx), words(call.out) {}

  // One source of either half, written to its slot in the pair's data format.
  void source(const AsmInstruction& inst, const PairRow& row, std::uint32_t operandIndex,
              std::uint32_t slot) {
    const bool oneSourcePrimary = primarySources == 1;
    encodePairedSourceModifiers(ctx, inst, operandIndex, slot, !row.swizzled,
                                !oneSourcePrimary, words);
    sourceRegister(inst, row, operandIndex, slot);
    if (row.swizzled) sourceSwizzle(inst, operandIndex + 1, slot);
  }

  void sources(const AsmInstruction& inst, const PairRow& row, const SlotList& slots) {
    for (std::uint32_t i = 0; i < row.sources; ++i) {
      if (slots.slots[i] == NONE) {
        reportEncoderError(ctx);
        return;
      }
      source(inst, row, row.swizzled ? 1 + 2 * i : 1 + i, slots.slots[i]);
    }
  }

  const AsmInstruction& primary;
  const EncoderCore& target;
  EncoderContext& ctx;
  std::uint32_t* words;
  std::uint32_t primarySources = 0;
  std::uint32_t format = 0;

private:
  void sourceRegister(const AsmInstruction& inst, const PairRow& row, std::uint32_t operandIndex,
                      std::uint32_t slot) {
    const AsmOperand& operand = inst.operands[operandIndex];
    if (slot == 3) {
      if (row.swizzled)
        encodeVectorOperand(ctx, inst, false, 0, &words[0], &words[1], 8, 0, 0x7C, SLOT_SOURCE1,
                            operandIndex, target);
      else
        encodeOperandField(ctx, inst, SLOT_SOURCE1, operandIndex, false, 0, false, &words[0],
                           &words[1], false, false, 0, target, 0, 7);
      return;
    }
    if (operand.kind != OPERAND_INTERNAL || operand.indexMode != 0 ||
        operand.number >= target.internalRegisterLimit)
      reportEncoderError(ctx);
    const std::uint32_t number = operand.number & 3;
    if (slot == 2 && primarySources == 1) {
      // The third internal source is fixed to register 2 when the primary reads one source.
      if (operand.number != 2) reportEncoderError(ctx);
      return;
    }
    words[0] |= number << (10 + 2 * slot);
  }

  void sourceSwizzle(const AsmInstruction& inst, std::uint32_t operandIndex, std::uint32_t slot) {
    if (slot == 2) return;
    if (!checkSwizzleOperand(inst, operandIndex, ctx)) return;
    const bool extensionAllowed = slot == 1 || (slot == 3 && primarySources == 1);
    std::uint32_t extended = 0;
    const int found =
        findPairSwizzle(inst.operands[operandIndex].number, format, extensionAllowed, &extended);
    if (found < 0) {
      reportEncoderError(ctx);
      return;
    }
    const std::uint32_t code = static_cast<std::uint32_t>(found);
    switch (slot) {
    case 0: words[1] |= code << 6; break;
    case 1: words[1] |= code << 2 | extended << 20; break;
    default: words[1] |= code << 16; words[0] |= extended << 15; break;
    }
  }
};

const PrimaryRow* findPrimaryRow(std::uint32_t opcode) {
  for (const PrimaryRow& row : PRIMARY_ROWS)
    if (row.opcode == opcode) return &row;
  return nullptr;
}

// The secondary row of `opcode` and its index; the class follows the opcode matched.
const SecondaryRow* findSecondaryRow(std::uint32_t opcode, std::uint32_t* index,
                                     PairClass* pairClass) {
  std::uint32_t i = 0;
  for (const SecondaryRow& row : SECONDARY_ROWS) {
    if (row.oddOpcode == opcode || row.evenOpcode == opcode) {
      *index = i;
      *pairClass = row.row.pairClass == PAIR_ANY ? PAIR_ANY
                   : row.oddOpcode == opcode     ? PAIR_ODD
                                                 : PAIR_EVEN;
      return &row;
    }
    ++i;
  }
  return nullptr;
}

bool isInternalDestination(const AsmOperand& operand) {
  return operand.kind == OPERAND_INTERNAL && (operand.flags & PAIR_PLAIN_FLAG) == 0;
}

// The write mask the record of the main destination must carry.
std::uint32_t requiredMainMask(const AsmInstruction& main, const AsmInstruction& primary,
                               bool wide, std::uint32_t format) {
  if (main.operands[0].kind == OPERAND_INTERNAL) return format == 1 ? 15 : 7;
  const bool fullWidth = bit(primary.control, 26) != 0;
  if (wide) return fullWidth ? 15 : 3;
  return fullWidth ? 3 : 1;
}

}  // namespace

int encodePairedInstruction(const EncodeCall& call) {
  PairEncoding e(call);
  const AsmInstruction& primary = call.inst;
  std::uint32_t* lo = &call.out[0];
  std::uint32_t* hi = &call.out[1];
  *lo = 0;
  *hi = 0;

  // 1. The core and both headers. The primary's write mask and predicate are checked by
  // their own rules below.
  if (!e.target.hasVectorForms()) reportEncoderError(e.ctx);
  checkInstructionFlags(e.ctx, primary,
                        0x6020009u | CONTROL_WRITE_MASK_MASK | CONTROL_PREDICATE_MASK, 0, 0);
  const AsmInstruction* secondPtr = primary.pairSecond;
  if (!secondPtr) {
    reportEncoderError(e.ctx);
    return 2;
  }
  const AsmInstruction& second = *secondPtr;
  checkInstructionFlags(e.ctx, second, CONTROL_WRITE_MASK_MASK, 0, 0);

  // 2. The header of the pair.
  *hi = bit(primary.control, 0) << 23 | pairPredicate(e.ctx, primary.predicate()) << 24 |
        bit(primary.control, 26) << 21;

  // 3. The rows of both halves, of one class.
  const PrimaryRow* primaryRow = findPrimaryRow(primary.opcode);
  std::uint32_t secondaryIndex = 0;
  PairClass secondClass = PAIR_ANY;
  const SecondaryRow* secondaryRow = findSecondaryRow(second.opcode, &secondaryIndex,
                                                      &secondClass);
  if (!primaryRow || !secondaryRow) {
    reportEncoderError(e.ctx);
    return 2;
  }
  const PairRow& first = primaryRow->row;
  const PairRow& other = secondaryRow->row;
  if ((first.pairClass == PAIR_ODD && secondClass == PAIR_EVEN) ||
      (first.pairClass == PAIR_EVEN && secondClass == PAIR_ODD))
    reportEncoderError(e.ctx);

  // 4. The data format.
  if (bit(primary.options, 26)) {
    e.format = 0;
    if (first.pairClass == PAIR_EVEN || secondClass == PAIR_EVEN) reportEncoderError(e.ctx);
  } else {
    e.format = 1;
    const std::uint32_t primaryIndex = static_cast<std::uint32_t>(primaryRow - PRIMARY_ROWS);
    if (first.pairClass == PAIR_ODD || secondClass == PAIR_ODD || primaryIndex >= 14)
      reportEncoderError(e.ctx);
  }

  // 5. The combination.
  if ((first.allowedSecondaries & BIT(secondaryIndex)) == 0) reportEncoderError(e.ctx);

  // 6. The opcodes.
  *lo |= std::uint32_t{other.code} << 18;
  *hi |= (other.extraBit ? BIT(11) : 0) | (first.extraBit ? BIT(22) : 0) |
         std::uint32_t{first.code} << 12 | (e.format == 0 ? 4u : 5u) << 27;

  // 7. Which half writes the internal register.
  const AsmInstruction* internalRecord = &primary;
  const AsmInstruction* mainRecord = &second;
  bool wide = other.wide;
  if (!isInternalDestination(primary.operands[0])) {
    if (!isInternalDestination(second.operands[0])) reportEncoderError(e.ctx);
    *hi |= BIT(10);
    internalRecord = &second;
    mainRecord = &primary;
    wide = first.wide;
  }

  // 8. The main destination's write mask.
  if (mainRecord->writeMask() != requiredMainMask(*mainRecord, primary, wide, e.format))
    reportEncoderError(e.ctx);

  // 9. The internal destination.
  const AsmOperand& internal = internalRecord->operands[0];
  if (internal.flags != 0) reportEncoderError(e.ctx);
  if (internal.number >= e.target.internalRegisterLimit) reportEncoderError(e.ctx);
  *lo |= (internal.number & 0xF) << 28;

  // 10. The main destination.
  checkOperandModifiers(e.ctx, *mainRecord, 0, PAIR_PLAIN_FLAG);
  if (wide)
    encodeVectorOperand(e.ctx, *mainRecord, false, 0, lo, hi, 8, 21, 0xFF, SLOT_DESTINATION, 0,
                        e.target);
  else
    encodeOperandField(e.ctx, *mainRecord, SLOT_DESTINATION, 0, true, 0x80000, false, lo, hi,
                       false, false, 0, e.target, 21, 7);

  // 11. The internal destination's channels.
  const std::uint32_t mask = internalRecord->writeMask();
  *lo |= (mask & 7) << 7;
  if (bit(mask, 3)) {
    if (e.format == 1)
      *hi |= BIT(22);
    else
      reportEncoderError(e.ctx);
  }

  // 12-14. The arrangement and the sources of both halves.
  const std::uint32_t arrangement = (primary.options >> 24) & 3;
  *lo |= arrangement << 16;
  e.primarySources = first.sources;
  e.sources(primary, first, PRIMARY_SLOTS[first.sources - 1][arrangement]);
  e.sources(second, other, SECONDARY_SLOTS[first.sources - 1][other.sources - 1][arrangement]);
  return 2;
}

}  // namespace vorna
