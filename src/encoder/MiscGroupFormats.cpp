// The members of the special group (major opcode 31) that have a family encoder of their own.
#include "encoder/MiscGroupFormats.h"

#include <cstdint>

#include "encoder/FormatChecks.h"
#include "encoder/FormatOperands.h"
#include "encoder/OperandFields.h"
#include "encoder/VectorFormats.h"

namespace vorna {

namespace {

// Encodes the special-group opcodes that need their own layouts. Each entry point wraps the call
// in an object that clears both words, checks the permitted flags, assigns the high word's header,
// and then ORs in selectors, immediates and register fields. The header has to come before the
// other fields because it is assigned, not ORed. Several opcodes share an entry point and split on
// the opcode number or on the kind of the first operand. Errors go to the shared context and
// encoding continues, so each entry point returns 2.
constexpr std::uint32_t BIT(unsigned n) { return 1u << n; }

// The operand kind of the small selectors of opcodes 188 and 217.
constexpr std::uint32_t OPERAND_KIND_14 = 14;

// The cleared words and the register fields every member writes the same way.
class GroupEncoding {
public:
  explicit GroupEncoding(const EncodeCall& call)
      : inst(call.inst), target(call.target), ctx(call.ctx), lo(&call.out[0]),
        hi(&call.out[1]) {
    *lo = 0;
    *hi = 0;
  }

  const AsmOperand& at(std::uint32_t index) const { return inst.operands[index]; }
  std::uint32_t control(unsigned n) const { return wordBit(inst.control, n); }
  void report() { reportEncoderError(ctx); }
  // A missing core feature is reported, but the instruction is still encoded.
  void require(bool feature) {
    if (!feature) report();
  }

  std::uint32_t field(std::uint32_t index, std::initializer_list<std::uint32_t> values) {
    return chooseField(ctx, at(index), values);
  }
  std::int32_t immediate(std::uint32_t index, std::int32_t low, std::int32_t high) {
    return immediateWithin(ctx, at(index), low, high);
  }
  // A plain operand of `kind` whose number is at most `largest`.
  std::uint32_t numbered(std::uint32_t index, std::uint32_t kind, std::uint32_t largest) {
    // The number is returned even after a report, so callers that store it mask it.
    if (!isPlainOperand(at(index), kind) || at(index).number > largest) report();
    return at(index).number;
  }

  void destination(bool allowExtension) {
    encodeDestinationField(ctx, inst, allowExtension, lo, hi, false, 0, target);
  }
  // The extension bit passed here is 0x80000, because several headers in this group fill 0x40000
  // from control bit 17.
  void source0(std::uint32_t index) {
    encodeSource0Field(ctx, inst, index, true, lo, hi, 0x80000, false, 0, target);
  }
  void source1(std::uint32_t index, bool allowExtension = true) {
    encodeSource1Field(ctx, inst, index, allowExtension, 0x20000, false, lo, hi, false, false,
                       0, target);
  }
  void source2(std::uint32_t index) {
    encodeSource2Field(ctx, inst, index, true, 0x10000, false, lo, hi, false, false, 0, target);
  }

  const AsmInstruction& inst;
  const EncoderCore& target;
  EncoderContext& ctx;
  std::uint32_t* lo;
  std::uint32_t* hi;
};

// Control bit 3 is allowed only on cores with odd branch targets.
std::uint32_t withBit3(const EncoderCore& target, std::uint32_t mask) {
  return target.hasFeatureA(0) ? mask | 8u : mask;
}

// Opcodes 188 to 192: the shared header and the register form. True when operand 0 takes
// the immediate form.
bool beginImmediateGroup(GroupEncoding& e, std::uint32_t code, bool immediateForm) {
  // The code, opcode minus 188, lands at high bit 24, so opcode 192 turns 0xF8100000 into
  // 0xFC100000. This assigns the high word and must run before any other field is written.
  checkInstructionFlags(e.ctx, e.inst, withBit3(e.target, 0), 0, 0);
  *e.hi = 0xF8100000u | e.control(3) << 18 | code << 24;
  if (immediateForm) return true;
  // In the register form the first two operands go to sources 1 and 2 and high bit 19 marks the
  // form. The false result tells the caller to stop there.
  e.require(e.target.hasFeatureA(2));
  *e.hi |= BIT(19);
  e.source1(0);
  e.source2(1);
  return false;
}

// A swizzle operand as four two-bit selectors, or an immediate byte.
std::uint32_t selectorByte(GroupEncoding& e, std::uint32_t index) {
  const AsmOperand& operand = e.at(index);
  if (operand.kind == OPERAND_SWIZZLE) {
    if (!checkSwizzleOperand(e.inst, index, e.ctx)) return 0;
    std::uint32_t byte = 0;
    for (unsigned channel = 0; channel < 4; ++channel) {
      // The swizzle holds three bits per channel and the output two. A value of 0x688 holds
      // selectors 0, 1, 2, 3 and becomes 0xE4. Selectors 4 to 7 have no two-bit form and are
      // reported.
      const std::uint32_t selector = (operand.number >> (3 * channel)) & 7;
      if (selector > 3) e.report();
      byte |= (selector & 3) << (2 * channel);
    }
    return byte;
  }
  // A negative immediate keeps its two's complement byte, so -1 becomes 0xFF.
  return static_cast<std::uint32_t>(e.immediate(index, -128, 127)) & 0xFF;
}

// An immediate that is a multiple of 4 up to `largest`, divided by 4.
std::uint32_t quarterImmediate(GroupEncoding& e, std::uint32_t index, std::int32_t largest) {
  const std::int32_t value = e.immediate(index, 0, largest);
  // The remainder is reported and then lost in the division. A limit of 60 gives at most 15, which
  // fits four bits; 0x3FC gives at most 255.
  if (value % 4 != 0) e.report();
  return static_cast<std::uint32_t>(value) / 4;
}

// The condition of opcodes 361 to 364: a predicate or fields 85 and 86, each maybe negated.
std::uint32_t conditionCode(GroupEncoding& e, std::uint32_t index) {
  const AsmOperand& operand = e.at(index);
  // Flag bit 28 is the negation, and other flags are rejected. Predicates give 0 to 3, plus 4 when
  // negated, so negated predicate 2 gives 6. Fields 85 and 86 give 8 and 15, and negation swaps
  // them.
  const bool negated = (operand.flags & BIT(28)) != 0;
  if ((operand.flags & ~BIT(28)) != 0 || operand.indexMode != 0) e.report();
  if (operand.kind == OPERAND_PREDICATE) {
    if (operand.number > 3) e.report();
    return (operand.number & 3) + (negated ? 4 : 0);
  }
  if (operand.kind == OPERAND_FIELD && operand.number == 85) return negated ? 15 : 8;
  if (operand.kind == OPERAND_FIELD && operand.number == 86) return negated ? 8 : 15;
  e.report();
  return 0;
}

// One member of opcodes 156 to 162.
struct GroupSourceRow {
  // Written to high bits 14-15. Opcodes 159 to 161 share the value 1 and are told apart by high
  // bits 12 and 13.
  std::uint32_t kind;
  std::uint8_t sourceSlots[3];  // slot (1-3) of operands 1, 2, 3; 0 where none
  // This numbering differs from the slots above: 2 here means source 2, which is slot 3 there.
  // Opcode 160 thus puts operand 1 in slot 3 and marks source 1 immediate.
  std::uint8_t immediateSlot;   // 1 or 2: the source set to an immediate; 0 none
  std::uint8_t longImmediate;   // the operand of the 14-bit immediate; 0 none
};

// Indexed by opcode minus 156, so the rows must stay in opcode order.
constexpr GroupSourceRow SOURCE_ROWS[] = {
    {0, {1, 2, 0}, 2, 0},  // 156
    {0, {1, 2, 3}, 0, 4},  // 157
    {0, {1, 2, 3}, 0, 4},  // 158
    {1, {2, 0, 0}, 2, 0},  // 159
    {1, {3, 0, 0}, 1, 0},  // 160
    {1, {2, 3, 0}, 0, 3},  // 161
    {2, {1, 2, 3}, 0, 4},  // 162
};

}  // namespace

int encodeOpcodes156To162(const EncodeCall& call) {
  GroupEncoding e(call);
  const std::uint32_t opcode = e.inst.opcode;
  const GroupSourceRow& row = SOURCE_ROWS[opcode - 156];
  const bool vector = e.target.hasVectorForms();
  // Modifier bits 4 and 5 are permitted for opcode 162 only, which copies them to high bits 13 and
  // 12.
  checkInstructionFlags(e.ctx, e.inst, withBit3(e.target, 0x20000), opcode == 162 ? 0x30 : 0,
                        0);
  // Opcodes 156 and 157 need a core without vector forms, while 158 needs one with them.
  if ((opcode == 156 || opcode == 157) && vector) e.report();
  if (opcode == 158 && !vector) e.report();

  *e.hi = 0xFB200000u | e.control(17) << 18 | row.kind << 14 |
          encodePredicate(e.ctx, e.inst, false) << 24 | e.control(3) << 11;
  if (opcode == 160) *e.hi |= BIT(12);
  if (opcode == 161) *e.hi |= BIT(13);
  if (opcode == 162) *e.hi |= wordBit(e.inst.modifiers, 4) << 13 | wordBit(e.inst.modifiers, 5) << 12;
  *e.hi |= static_cast<std::uint32_t>(e.immediate(0, 0, 3)) & 3;

  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint32_t slot = row.sourceSlots[i];
    if (slot == 0) continue;
    const std::uint32_t index = i + 1;
    if (vector) {
      // Indexed by slot. Entry 0 is a filler, as slot 0 was skipped above.
      static constexpr std::uint32_t SHIFTS[] = {0, 14, 7, 0};
      encodeVectorOperandFull(e.ctx, e.inst, true, getSlotExtensionBit(slot), e.lo, e.hi, 8,
                              SHIFTS[slot], slot, index, e.target);
    } else if (slot == 1) {
      e.source0(index);
    } else if (slot == 2) {
      e.source1(index);
    } else {
      e.source2(index);
    }
  }
  if (row.immediateSlot != 0) markSourceImmediate(row.immediateSlot, e.lo, e.hi);
  if (row.longImmediate != 0) {
    // The 14-bit immediate is split in three. For 0x1234 the low six bits, 0x34, go to low bit 22,
    // the next six, 0x08, to high bit 3, and the top two, 1, to high bit 22.
    const std::uint32_t v = static_cast<std::uint32_t>(e.immediate(row.longImmediate, 0, 0x3FFF));
    *e.lo |= (v & 0x3F) << 22;
    *e.hi |= ((v >> 6) & 0x3F) << 3 | ((v >> 12) & 3) << 22;
  }
  return 2;
}

int encodeOpcode188(const EncodeCall& call) {
  GroupEncoding e(call);
  // In the register form the helper has already written both sources, and the remaining operands
  // are not read.
  if (!beginImmediateGroup(e, 0, e.at(0).kind == OPERAND_IMMEDIATE)) return 2;
  std::uint32_t values[4];
  // Four signed ten-bit values need 40 bits, so the first one straddles the words. For -512,
  // masked to 0x200, its low two bits are 0 at low bit 30 and the rest puts 0x80 in the high
  // word's bottom byte.
  for (std::uint32_t i = 0; i < 4; ++i)
    values[i] = static_cast<std::uint32_t>(e.immediate(i, -512, 511)) & 0x3FF;
  *e.lo |= (values[0] & 3) << 30 | values[1] << 20 | values[2] << 10 | values[3];
  *e.hi |= values[0] >> 2;
  // Operands 4 to 7 take two bits each, downwards from high bits 14-15 to bits 8-9.
  for (std::uint32_t i = 0; i < 4; ++i)
    *e.hi |= (e.numbered(4 + i, OPERAND_KIND_14, 3) & 3) << (14 - 2 * i);
  return 2;
}

int encodeOpcodes189To192(const EncodeCall& call) {
  GroupEncoding e(call);
  const std::uint32_t opcode = e.inst.opcode;
  // Opcode 192 has no register form, so it takes the immediate path whatever operand 0 is.
  const bool immediateForm = opcode == 192 || e.at(0).kind == OPERAND_IMMEDIATE;
  if (!beginImmediateGroup(e, opcode - 188, immediateForm)) return 2;
  // Opcode 192 takes signed values that fill the same 12-bit fields, so -1 is stored as 0xFFF.
  const std::int32_t low = opcode == 192 ? -32 : 0;
  const std::int32_t high = opcode == 192 ? 31 : 0xFFF;
  std::uint32_t values[4];
  // Value 1 straddles the words: its low byte goes to low bits 24-31 and its top four bits to high
  // bits 0-3, just below value 0.
  for (std::uint32_t i = 0; i < 4; ++i)
    values[i] = static_cast<std::uint32_t>(e.immediate(i, low, high)) & 0xFFF;
  *e.lo |= (values[1] & 0xFF) << 24 | values[2] << 12 | values[3];
  *e.hi |= values[0] << 4 | values[1] >> 8;
  return 2;
}

int encodeOpcode190(const EncodeCall& call) {
  GroupEncoding e(call);
  const std::uint32_t kind = e.at(0).kind;
  // Operand 0 may be a swizzle as well as an immediate here, since each of the first four operands
  // becomes a selector byte.
  if (!beginImmediateGroup(e, 2, kind == OPERAND_IMMEDIATE || kind == OPERAND_SWIZZLE))
    return 2;
  // Operand 0 fills the top byte of the low word and operand 3 the bottom one.
  for (std::uint32_t i = 0; i < 4; ++i) *e.lo |= selectorByte(e, i) << (24 - 8 * i);
  // Each of operands 4 to 7 becomes one bit: whatever its value, nonzero sets it. Operand 4 sets
  // high bit 3 and operand 7 sets bit 0.
  for (std::uint32_t i = 0; i < 4; ++i)
    if (e.immediate(4 + i, INT32_MIN, INT32_MAX) != 0) *e.hi |= BIT(3 - i);
  // Multiples of 4 up to 60 become four-bit fields at high bits 12, 8 and 4.
  for (std::uint32_t i = 0; i < 3; ++i)
    *e.hi |= (quarterImmediate(e, 8 + i, 60) & 0xF) << (12 - 4 * i);
  return 2;
}

int encodeOpcodes208And209(const EncodeCall& call) {
  GroupEncoding e(call);
  const bool is209 = e.inst.opcode == 209;
  const bool repeats = e.target.hasFeatureB(4);
  const bool predicated = is209 && e.target.hasFeatureB(5);
  // Control bits 4-8 are permitted only with the repeat feature, and bits 13-16 only when opcode
  // 209 can be predicated.
  checkInstructionFlags(e.ctx, e.inst,
                        withBit3(e.target, 1) | (repeats ? 0x1F0 : 0) | (predicated ? 0x1E000 : 0),
                        0, 0);
  *e.hi = 0xFE200000u | e.control(0) << 23 | e.control(3) << 11;
  const std::uint32_t repeat = e.inst.repeatCount();
  // The test for zero keeps the subtraction below from wrapping; 16 is stored as 15.
  if (repeats && repeat != 0) {
    // The field holds four bits.
    if (repeat > 16) e.report();
    *e.hi |= ((repeat - 1) & 0xF) << 12;
  }
  if (predicated) *e.hi |= encodePredicate(e.ctx, e.inst, true) << 9;

  // Opcode 208 has its destination first, which moves the value to operand 1. An immediate value
  // is split over the words; a register goes to source 2.
  const std::uint32_t valueIndex = is209 ? 0 : 1;
  if (e.at(valueIndex).kind == OPERAND_IMMEDIATE)
    encodeImmediateSplit(e.target, call.out, e.at(valueIndex).number, e.ctx);
  else
    e.source2(valueIndex);
  // Opcode 209 has no register destination or mode, so it ends after its second source.
  if (is209) {
    *e.hi |= BIT(19);
    e.source1(1);
    return 2;
  }
  const AsmOperand& target = e.at(0);
  if (target.indexMode != 0 ||
      (target.kind != OPERAND_TEMPORARY && target.kind != OPERAND_PRIMARY) || target.number > 127)
    e.report();
  if (target.kind == OPERAND_PRIMARY) *e.hi |= BIT(7);
  *e.lo |= (target.number & 0x7F) << 21;
  const AsmOperand& mode = e.at(2);
  if (mode.kind != OPERAND_MODE || mode.number > 1) e.report();
  *e.hi |= mode.number & 1;
  return 2;
}

int encodeOpcodes210And211(const EncodeCall& call) {
  GroupEncoding e(call);
  checkInstructionFlags(e.ctx, e.inst, withBit3(e.target, 0x20000), 0, 0);
  *e.hi = 0xF8300000u | e.control(17) << 18 | e.control(3) << 11;
  // Opcode 211 takes no operands, so its low word stays zero.
  if (e.inst.opcode == 211) {
    *e.hi |= BIT(15);
    return 2;
  }
  e.source0(0);
  e.source1(1);
  e.source2(2);
  return 2;
}

int encodeOpcode212(const EncodeCall& call) {
  GroupEncoding e(call);
  checkInstructionFlags(e.ctx, e.inst, 0x3E00C, BIT(25), 0);
  *e.hi = 0xF9300000u | e.control(2) << 23 | e.control(17) << 18 | e.control(3) << 11 |
          wordBit(e.inst.modifiers, 25) << 22;
  // Operand 1 is a second destination, a predicate 0 to 3. High bit 6 is set when it is written
  // and clear under the no-write flag.
  const AsmOperand& predicate = e.at(1);
  if (predicate.kind != OPERAND_PREDICATE || predicate.indexMode != 0 || predicate.number > 3 ||
      (predicate.flags & ~OPERAND_NO_WRITE) != 0)
    e.report();
  *e.hi |= (predicate.number & 3) << 7;
  if ((predicate.flags & OPERAND_NO_WRITE) == 0) *e.hi |= BIT(6);
  e.destination(false);
  e.source0(2);
  e.source1(3);
  e.source2(4);
  if (e.field(5, {21, 52}) == 1) *e.hi |= BIT(5);
  // Indexed by field choice: 53 writes nothing, 54 sets high bit 3 and 55 sets high bit 4.
  static constexpr std::uint32_t TEST_BITS[] = {0, BIT(3), BIT(4)};
  *e.hi |= TEST_BITS[e.field(6, {53, 54, 55})];
  return 2;
}

int encodeOpcode213(const EncodeCall& call) {
  GroupEncoding e(call);
  checkInstructionFlags(e.ctx, e.inst, 0x3E00C, 0, 0);
  *e.hi = 0xFB300000u | encodePredicate(e.ctx, e.inst, true) << 9 | e.control(2) << 23 |
          e.control(17) << 18 | e.control(3) << 11;
  // With no destination to encode, the sources start at operand 0.
  e.source0(0);
  e.source1(1);
  e.source2(2);
  if (e.field(3, {21, 52}) == 1) *e.hi |= BIT(5);
  // Field 54 is not accepted here; 55 sets the same high bit 4 as in opcode 212.
  if (e.field(4, {53, 55}) == 1) *e.hi |= BIT(4);
  return 2;
}

int encodeOpcodes216And217(const EncodeCall& call) {
  GroupEncoding e(call);
  const bool is217 = e.inst.opcode == 217;
  e.require(e.target.hasFeatureA(12));
  // Control bit 17 goes to high bit 19 for both opcodes, because bit 18 marks opcode 217. Bit 3 is
  // permitted for 216 only.
  checkInstructionFlags(e.ctx, e.inst, is217 ? 0x20000 : 0x20008, 0, 0);
  *e.hi = 0xFA400000u | e.control(17) << 19;
  if (!is217) {
    *e.hi |= e.control(3) << 11;
    e.source1(0);
    e.source2(1);
    return 2;
  }
  *e.hi |= BIT(18);
  const std::uint32_t width = e.target.branchFieldWidth;
  const AsmOperand& address = e.at(0);
  // The width test must precede the shift, since shifting a 32-bit value by 32 or more is
  // undefined. The address then takes the whole low word.
  if (!isPlainOperand(address, OPERAND_IMMEDIATE) || (width < 32 && (address.number >> width) != 0))
    e.report();
  *e.lo |= address.number;
  *e.hi |= quarterImmediate(e, 1, 0x3FC) & 0xFF;
  // The codes do not follow field order: 60 gives 0, 61 gives 2 and 62 gives 1.
  static constexpr std::uint32_t MODES[] = {0, 2, 1};
  *e.hi |= MODES[e.field(2, {60, 61, 62})] << 11;
  const AsmOperand& size = e.at(3);
  // The kind-14 form must have number 0 and leaves the size code at 0. Otherwise fields 63, 64 and
  // 65 give codes 1, 2 and 7.
  if (size.kind == OPERAND_KIND_14) {
    e.numbered(3, OPERAND_KIND_14, 0);
  } else {
    static constexpr std::uint32_t SIZES[] = {1, 2, 7};
    *e.hi |= SIZES[e.field(3, {63, 64, 65})] << 8;
  }
  *e.hi |= e.field(4, {66, 67}) << 13;
  return 2;
}

int encodeOpcodes356And357(const EncodeCall& call) {
  GroupEncoding e(call);
  const bool is356 = e.inst.opcode == 356;
  e.require(e.target.hasFeatureB(2));
  checkInstructionFlags(e.ctx, e.inst, 9, 0, 0);
  *e.hi = (is356 ? 0xFB400000u : 0xFC400000u) | e.control(0) << 23 | e.control(3) << 11;
  const AsmOperand& index = e.at(1);
  // Only index values 1 and 2 are accepted; 2 sets high bit 3 and 1 leaves it clear.
  if (!isPlainOperand(index, OPERAND_INDEX) || (index.number != 1 && index.number != 2))
    e.report();
  if (index.number == 2) *e.hi |= BIT(3);

  const AsmOperand& width = e.at(4);
  std::uint32_t widthCode = 0;
  // An operand that is not a plain immediate is turned into 0, which lands in the default case and
  // is reported. The code then stays 0, so encoding continues as for eight-bit data.
  switch (isPlainOperand(width, OPERAND_IMMEDIATE) ? width.number : 0) {
  case 8: widthCode = 0; break;
  case 10: widthCode = 1; break;
  case 16: widthCode = 2; break;
  case 32: widthCode = 3; break;
  default: e.report(); break;
  }
  *e.hi |= widthCode << 8;
  // Eight-bit data names a single register; wider data a register pair.
  const bool single = widthCode == 0;
  // Opcode 356 writes a register and reads data from operand 2. Opcode 357 instead puts its data
  // operand in the destination slot and reads operand 2 as source 1.
  if (is356) {
    e.destination(true);
    checkFirstSourceRegister(e.ctx, e.at(2), e.target);
    if (single)
      encodeOperandField(e.ctx, e.inst, SLOT_SOURCE1, 2, true, 0x20000, false, e.lo, e.hi, false,
                         false, 0, e.target, 7, 7);
    else
      encodeVectorOperandFull(e.ctx, e.inst, true, 0x20000, e.lo, e.hi, 8, 0, SLOT_SOURCE1, 2,
                              e.target);
  } else {
    checkFirstSourceRegister(e.ctx, e.at(0), e.target);
    if (single)
      encodeOperandField(e.ctx, e.inst, SLOT_DESTINATION, 0, true, 0x80000, false, e.lo, e.hi,
                         false, false, 0, e.target, 21, 7);
    else
      encodeVectorOperandFull(e.ctx, e.inst, true, 0x80000, e.lo, e.hi, 8, 0, SLOT_DESTINATION, 0,
                              e.target);
    e.source1(2);
  }
  if (e.immediate(5, 1, 2) == 2) *e.hi |= BIT(10);
  return 2;
}

int encodeOpcodes361To365(const EncodeCall& call) {
  GroupEncoding e(call);
  const std::uint32_t opcode = e.inst.opcode;
  // Both conditions must hold: the feature is present and erratum 22 is absent.
  e.require(e.target.hasFeatureB(27) && !e.target.hasErratum(22));
  checkInstructionFlags(e.ctx, e.inst, 0x20008, 0, 0);
  *e.hi = 0xF8500000u | (opcode - 361) << 6 | e.control(3) << 11 | e.control(17) << 18;
  e.destination(false);
  // Running operand index. Opcode 364 has an extra predicate as operand 1, which shifts its
  // source, condition and immediate to operands 2, 3 and 4.
  std::uint32_t next = 1;
  if (opcode == 364) {
    const AsmOperand& predicate = e.at(1);
    if (predicate.kind != OPERAND_PREDICATE || predicate.indexMode != 0 || predicate.number > 3)
      e.report();
    *e.lo |= (predicate.number & 3) << 19;
    next = 2;
  }
  e.source1(next++, false);
  // Opcode 365 has no condition, so its immediate follows the source directly as operand 2.
  if (opcode != 365) *e.hi |= conditionCode(e, next++) << 2;
  // The last operand is a register for opcode 363 and an immediate from 0 to 2 for the others.
  if (opcode == 363)
    e.source2(next);
  else
    *e.lo |= static_cast<std::uint32_t>(e.immediate(next, 0, 2));
  return 2;
}

}  // namespace vorna
