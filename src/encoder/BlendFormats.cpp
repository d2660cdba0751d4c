// The blend and selection formats: selector operands, the half mode of their register
// fields and the second record that completes a paired blend.
#include "encoder/BlendFormats.h"

#include <cstdint>
#include <initializer_list>

#include "encoder/FormatChecks.h"
#include "encoder/FormatOperands.h"
#include "encoder/OperandFields.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

constexpr std::uint32_t BIT(unsigned n) { return 1u << n; }

// A selector's inversion flag; the only operand flag a selector may carry.
constexpr std::uint32_t SELECTOR_INVERT = BIT(15);
// Half mode: register fields name one half of a register, the upper with this operand flag.
constexpr std::uint32_t MODIFIER_HALF = BIT(24);
constexpr std::uint32_t HALF_UPPER = BIT(24);

// The toggling value of selectors whose values never toggle.
constexpr std::uint32_t NO_TOGGLE = 0xFFFFFFFFu;

struct Selector {
  std::uint32_t value;
  bool inverted;
};

// One accepted value of a selector: what it writes and whether it toggles the inversion.
struct SelectorValue {
  std::uint32_t value;
  std::uint32_t code;
  bool toggles;
};

constexpr SelectorValue TEN_VALUES[] = {
    {0, 0, false}, {1, 0, true},  {2, 1, false}, {3, 1, true},  {4, 4, false},
    {5, 2, false}, {6, 6, false}, {7, 5, false}, {8, 3, false}, {9, 7, false},
};

class BlendEncoding {
public:
  BlendEncoding(const EncodeCall& call, std::uint32_t base, std::uint32_t control,
                std::uint32_t modifiers)
      : inst(call.inst), target(call.target), ctx(call.ctx), lo(&call.out[0]),
        hi(&call.out[1]), half((call.inst.modifiers & MODIFIER_HALF) != 0) {
    *lo = 0;
    checkInstructionFlags(ctx, inst, control, modifiers, 0);
    *hi = base | wordBit(inst.control, 0) << 23 | wordBit(inst.control, 3) << 22 |
          wordBit(inst.control, 17) << 18 | encodePredicate(ctx, inst, true) << 25;
  }

  void report() { reportEncoderError(ctx); }

  // Repeats up to 8 in high bits 12-14.
  void repeat() {
    const std::uint32_t count = inst.repeatCount();
    if (count == 0) return;
    if (count > 8) report();
    *hi |= ((count - 1) & 7) << 12;
  }

  // The operand's value among `values`; the inversion starts from its flag and is toggled
  // by the values that say so. A value outside the list is reported and taken as the first.
  Selector selector(const AsmInstruction& record, std::uint32_t index,
                    const SelectorValue* values, std::uint32_t count, std::uint32_t* code) {
    const AsmOperand& operand = record.operands[index];
    Selector result{operand.number, (operand.flags & SELECTOR_INVERT) != 0};
    if (operand.kind != OPERAND_FIELD || operand.indexMode != 0 ||
        (operand.flags & ~SELECTOR_INVERT) != 0)
      report();
    for (std::uint32_t i = 0; i < count; ++i) {
      if (values[i].value != operand.number) continue;
      if (values[i].toggles) result.inverted = !result.inverted;
      if (code) *code = values[i].code;
      return result;
    }
    report();
    result.value = values[0].value;
    if (code) *code = values[0].code;
    return result;
  }

  // A selector of a few values, each writing the high bit given (0 for none); `toggling`
  // is the one value that toggles the inversion (the others never do).
  Selector bitSelector(const AsmInstruction& record, std::uint32_t index,
                       std::initializer_list<std::uint32_t> values, std::uint32_t toggling,
                       std::initializer_list<std::uint32_t> highBits) {
    // Both lists come from the formats themselves, one high-bit value per selector value.
    checkInternal(values.size() == highBits.size() && values.size() <= 8);
    SelectorValue table[8] = {};
    const std::uint32_t* bits = highBits.begin();
    std::uint32_t count = 0;
    for (std::uint32_t value : values) {
      table[count] = {value, bits[count], value == toggling};
      ++count;
    }
    std::uint32_t highBit = 0;
    const Selector result = selector(record, index, table, count, &highBit);
    *hi |= highBit;
    return result;
  }

  // A ten-value selector of `record`: code at `codeShift`, inversion at `invertBit`.
  void tenValueSelector(const AsmInstruction& record, std::uint32_t index, unsigned codeShift,
                        unsigned invertBit) {
    std::uint32_t code = 0;
    const Selector result = selector(record, index, TEN_VALUES, 10, &code);
    *hi |= code << codeShift | std::uint32_t{result.inverted} << invertBit;
  }

  // A field from {off, on}: sets `highBit` for `on`.
  void flagField(const AsmInstruction& record, std::uint32_t index, std::uint32_t off,
                 std::uint32_t on, unsigned highBit) {
    if (chooseField(ctx, record.operands[index], {off, on}) == 1) *hi |= BIT(highBit);
  }

  // Register fields, in half mode when the first record asks for it.
  std::uint32_t registerFlags(std::uint32_t allowed) const {
    return half ? allowed | HALF_UPPER : allowed;
  }
  void destination() {
    checkOperandModifiers(ctx, inst, 0, registerFlags(0));
    encodeDestinationField(ctx, inst, true, lo, hi, half, HALF_UPPER, target);
  }
  void source0(const AsmInstruction& record, std::uint32_t index, std::uint32_t allowed = 0) {
    checkOperandModifiers(ctx, record, index, registerFlags(allowed));
    encodeSource0Field(ctx, record, index, false, lo, hi, 0x40000, half, HALF_UPPER, target);
  }
  void source1(std::uint32_t index, std::uint32_t allowed = 0) {
    checkOperandModifiers(ctx, inst, index, registerFlags(allowed));
    encodeSource1Field(ctx, inst, index, true, 0x20000, false, lo, hi, false, half, HALF_UPPER,
                       target);
  }
  void source2(std::uint32_t index, std::uint32_t allowed = 0) {
    checkOperandModifiers(ctx, inst, index, registerFlags(allowed));
    encodeSource2Field(ctx, inst, index, true, 0x10000, false, lo, hi, false, half, HALF_UPPER,
                       target);
  }

  // The second record of a pair, reported when the record is not paired or has none.
  const AsmInstruction* second(bool required) {
    const bool paired = (inst.control & CONTROL_PAIRED) != 0;
    if (!paired) {
      if (required) report();
      return nullptr;
    }
    if (!inst.pairSecond) report();
    return inst.pairSecond;
  }

  const AsmInstruction& inst;
  const EncoderCore& target;
  EncoderContext& ctx;
  std::uint32_t* lo;
  std::uint32_t* hi;
  bool half;
};

constexpr std::uint32_t MAJOR_17 = 0x88000000u;
constexpr std::uint32_t MAJOR_17_CONTROL = 0x203E009u;

// The start of opcodes 89, 225 and 226: one channel, no repeat, the four register fields and
// the second record, which must exist.
const AsmInstruction* beginMajor17(BlendEncoding& e) {
  if (e.inst.writeMask() != 1) e.report();
  e.destination();
  e.source0(e.inst, 1);
  e.source1(2);
  e.source2(3);
  return e.second(true);
}

// A 224 second record: two selectors, each with one value of its own.
void secondRecord224(BlendEncoding& e, const AsmInstruction& second) {
  *e.hi |= BIT(10);
  const Selector first = e.bitSelector(second, 0, {0, 1, 8}, 1, {0, 0, BIT(13)});
  const Selector other = e.bitSelector(second, 1, {0, 1, 9}, 1, {0, 0, BIT(12)});
  *e.hi |= std::uint32_t{first.inverted} << 9 | std::uint32_t{other.inverted} << 14;
}

}  // namespace

int encodeOpcode89(const EncodeCall& call) {
  BlendEncoding e(call, MAJOR_17, MAJOR_17_CONTROL, 0);
  const AsmInstruction* second = beginMajor17(e);
  e.tenValueSelector(e.inst, 4, 6, 24);
  std::uint32_t code5 = 0;
  const Selector fifth = e.selector(e.inst, 5, TEN_VALUES, 10, &code5);
  *e.hi |= code5 << 3 | std::uint32_t{fifth.inverted} << 15;
  e.flagField(e.inst, 6, 18, 19, 20);
  const std::uint32_t secondOpcode = second ? second->opcode : 0;
  if (chooseField(e.ctx, e.inst.operands[7], {21, 20}) == 1) {
    *e.hi |= BIT(11);
    if (secondOpcode != 224) e.report();
  }
  if (!second) return 2;
  switch (secondOpcode) {
  case 224: secondRecord224(e, *second); break;
  case 222:
  case 223: {
    const Selector choice = e.bitSelector(*second, 0, {0, 1, 7, 8, 9}, 1,
                                          {0, 0, 1u << 12, 2u << 12, 3u << 12});
    *e.hi |= std::uint32_t{choice.inverted} << 14;
    e.flagField(*second, 1, 18, 19, 9);
    if (secondOpcode == 223) {
      *e.hi |= BIT(11);
      if (e.target.hasErratum(9) && fifth.inverted && code5 != 1) e.report();
    }
    break;
  }
  default: break;
  }
  return 2;
}

int encodeOpcode225(const EncodeCall& call) {
  BlendEncoding e(call, MAJOR_17, MAJOR_17_CONTROL, 0);
  const AsmInstruction* second = beginMajor17(e);
  const Selector fourth = e.bitSelector(e.inst, 4, {0, 1, 5}, 1, {0, 0, BIT(13)});
  *e.hi |= BIT(21) | std::uint32_t{fourth.inverted} << 20;
  const Selector fifth = e.bitSelector(e.inst, 5, {0, 1, 6}, 1, {0, 0, BIT(12)});
  *e.hi |= std::uint32_t{fifth.inverted} << 14;
  e.flagField(e.inst, 6, 4, 7, 11);
  if (!second) return 2;
  if (second->opcode != 222) {
    e.report();
    return 2;
  }
  e.tenValueSelector(*second, 0, 6, 24);
  e.tenValueSelector(*second, 1, 3, 15);
  e.flagField(*second, 2, 18, 19, 9);
  return 2;
}

int encodeOpcode226(const EncodeCall& call) {
  BlendEncoding e(call, MAJOR_17, MAJOR_17_CONTROL, 0);
  const AsmInstruction* second = beginMajor17(e);
  e.tenValueSelector(e.inst, 4, 6, 24);
  e.tenValueSelector(e.inst, 5, 3, 15);
  const Selector sixth = e.bitSelector(e.inst, 6, {5, 1}, NO_TOGGLE, {0, 0});
  const Selector seventh = e.bitSelector(e.inst, 7, {6}, NO_TOGGLE, {0});
  // Four combinations: 5 with 6, 5 with an inverted 6, an inverted 5 with 6, and 1 with 6.
  std::uint32_t mode = 2;
  std::uint32_t swapped = 0;
  if (sixth.value == 5 && !sixth.inverted) {
    swapped = seventh.inverted;
  } else if (sixth.value == 5 && !seventh.inverted) {
    mode = 3;
    swapped = 1;
  } else if (sixth.value == 1 && !sixth.inverted && !seventh.inverted) {
    mode = 3;
  } else {
    e.report();
  }
  *e.hi |= mode << 20 | swapped << 11;
  if (!second) return 2;
  if (second->opcode != 224) {
    e.report();
    return 2;
  }
  secondRecord224(e, *second);
  return 2;
}

int encodeOpcodes90To97(const EncodeCall& call) {
  BlendEncoding e(call, 0xC0000000u, 0x203E1F9u, 0);
  const std::uint32_t opcode = e.inst.opcode;
  e.repeat();
  const std::uint32_t member = opcode - 90;
  if (member & 1) *e.hi |= BIT(24);
  if (member & 2) *e.hi |= 3u << 20;
  if (member & 4) *e.hi |= BIT(6);

  if ((member & 2) == 0) {
    const bool canPair = (member & 1) == 0;
    const AsmInstruction* second = e.second(false);
    if ((e.inst.control & CONTROL_PAIRED) == 0) {
      *e.hi |= 3u << 9;
      *e.lo |= chooseField(e.ctx, e.inst.operands[2], {14, 15, 16, 17}) << 16;
    } else {
      if (!canPair) e.report();
      if (second && (second->opcode == 218 || second->opcode == 219)) {
        *e.hi |= (second->opcode == 218 ? 2u : 3u) << 4;
        e.source0(*second, 0);
        static constexpr std::uint32_t SOURCE_BITS[] = {0, BIT(20), BIT(21)};
        *e.hi |= SOURCE_BITS[chooseField(e.ctx, second->operands[1], {0, 8, 9})];
        const Selector select = e.bitSelector(*second, 2, {0, 1, 8, 9}, 1, {0, 0, BIT(9), BIT(10)});
        *e.hi |= std::uint32_t{select.inverted} << 3;
      } else if (second && (second->opcode == 220 || second->opcode == 221)) {
        *e.hi |= (second->opcode == 220 ? 0u : 1u) << 4;
        *e.lo |= chooseField(e.ctx, second->operands[0], {14, 15, 16, 17}) << 16;
        const Selector first =
            e.bitSelector(*second, 1, {0, 1, 8, 9}, 1, {0, 0, BIT(20), BIT(21)});
        *e.hi |= std::uint32_t{first.inverted} << 2;
        const Selector fixed = e.bitSelector(*second, 2, {8}, NO_TOGGLE, {0});
        *e.lo |= std::uint32_t{fixed.inverted} << 15;
        const Selector other = e.bitSelector(*second, 3, {0, 1, 8, 9}, 1, {0, 0, BIT(9), BIT(10)});
        *e.hi |= std::uint32_t{other.inverted} << 3;
        if (!isFieldOperand(second->operands[4], 9)) e.report();
      }
    }
  }

  e.destination();
  *e.hi |= chooseField(e.ctx, e.inst.operands[1], {10, 11, 12, 13}) << 7;
  e.source1(3, SELECTOR_INVERT);
  *e.hi |= wordBit(e.inst.operands[3].flags, 15) << 11;
  e.source2(4, SELECTOR_INVERT);
  *e.hi |= wordBit(e.inst.operands[4].flags, 15) << 15;
  return 2;
}

int encodeOpcode98(const EncodeCall& call) {
  const bool is244 = call.inst.opcode == 244;
  BlendEncoding e(call, is244 ? 0xC8000000u : 0x98000000u, 0x3E1F9u, BIT(10));
  e.repeat();
  *e.hi |= wordBit(e.inst.modifiers, 10) << 11;
  *e.hi |= wordBit(e.inst.operands[1].flags, 0) << 3;
  e.destination();
  e.source0(e.inst, 1, OPERAND_NEGATE);
  e.source1(2);
  e.source2(3);

  // Each selector's flag goes to a high bit of its own; no value toggles it.
    const Selector selectors[] = {
      e.bitSelector(e.inst, 4, {4, 5, 7, 8}, NO_TOGGLE, {0, 1u << 20, 2u << 20, 3u << 20}),
      e.bitSelector(e.inst, 5, {5, 8}, NO_TOGGLE, {0, BIT(5)}),
      e.bitSelector(e.inst, 6, {6, 9}, NO_TOGGLE, {0, BIT(4)}),
      e.bitSelector(e.inst, 7, {7, 8}, NO_TOGGLE, {0, BIT(9)}),
      e.bitSelector(e.inst, 8, {8}, NO_TOGGLE, {0}),
      e.bitSelector(e.inst, 9, {9}, NO_TOGGLE, {0}),
  };
  static constexpr unsigned INVERT_BITS[] = {10, 24, 15, 6, 7, 8};
  for (std::uint32_t i = 0; i < 6; ++i)
    *e.hi |= std::uint32_t{selectors[i].inverted} << INVERT_BITS[i];
  return 2;
}

}  // namespace vorna
