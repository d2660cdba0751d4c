// The scalar floating-point formats of cores without the vector forms.
#include "encoder/ScalarFormats.h"

#include <cstdint>

#include "encoder/FormatChecks.h"
#include "encoder/OperandFields.h"

namespace vorna {

namespace {

// Encodes scalar floating-point records into two 32-bit words, low and high. An entry point builds
// a ScalarEncoding, which clears both words, and returns early with an error on a core that has
// the vector forms. It then checks the instruction flags, settles half mode, writes the header and
// adds the register fields. Half mode has to be final before the register fields are encoded,
// because they read it. After other reported errors the encoding carries on, with the values cut
// to their fields where a mask is applied.
constexpr std::uint32_t bit(std::uint32_t word, unsigned n) { return (word >> n) & 1u; }
constexpr std::uint32_t BIT(unsigned n) { return 1u << n; }

// Operand flag: two 16-bit values per register.
constexpr std::uint32_t HALF_FORMAT = BIT(22);
constexpr std::uint32_t WIDE_FORMAT = BIT(24);
constexpr std::uint32_t SOURCE_FLAGS = HALF_FORMAT | OPERAND_NEGATE | OPERAND_ABSOLUTE;

// The fixed bits of one opcode: major goes to high bit 27 and up, subOperation to high bit 9 and
// up, and sources picks the operand layout.
struct ScalarArithmetic {
  std::uint32_t opcode;
  std::uint32_t major;
  std::uint32_t subOperation;
  std::uint32_t sources;
};

// Opcode 13, for example, gives 3 << 27 | 1 << 9, a base of 0x18000200.
constexpr ScalarArithmetic SCALAR_ARITHMETIC[] = {
    {0, 0, 0, 3},  {1, 0, 1, 3},  {2, 0, 2, 3},  {207, 0, 3, 2}, {4, 1, 0, 1},
    {5, 1, 1, 1},  {6, 1, 2, 1},  {7, 1, 3, 1},  {11, 2, 0, 2},  {12, 3, 0, 2},
    {13, 3, 1, 2}, {14, 4, 0, 2}, {15, 4, 1, 2}, {16, 6, 0, 3},
};

const ScalarArithmetic& findArithmetic(std::uint32_t opcode) {
  for (const ScalarArithmetic& row : SCALAR_ARITHMETIC)
    if (row.opcode == opcode) return row;
  // An opcode outside the table gets the row of opcode 0 with no report here.
  return SCALAR_ARITHMETIC[0];
}

// One record in a scalar format: cleared words, and the register fields written in the
// record's half mode.
class ScalarEncoding {
public:
  // The words are cleared first because the header and modifier bits are ORed in.
  explicit ScalarEncoding(const EncodeCall& call)
      : inst(call.inst), target(call.target), ctx(call.ctx), lo(&call.out[0]),
        hi(&call.out[1]) {
    *lo = 0;
    *hi = 0;
  }

  // Cores with the vector forms write these records only as members of a pair.
  bool reportedOnVectorCore() {
    // Callers return at once on true, which leaves both words zero.
    if (!target.hasVectorForms()) return false;
    reportEncoderError(ctx);
    return true;
  }

  // Half mode when any of `count` sources from `first` holds two 16-bit values.
  void detectHalfMode(std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t i = first; i < first + count; ++i)
      if ((inst.operands[i].flags & HALF_FORMAT) != 0) half = true;
  }

  // Predicate, control bits 0, 2, 3 and 17, and half mode.
  void commonHeader(std::uint32_t base) {
    *hi |= base | encodePredicate(ctx, inst, false) << 24 | bit(inst.control, 0) << 23 |
           bit(inst.control, 2) << 20 | bit(inst.control, 17) << 18 |
           bit(inst.control, 3) << 11 | (half ? BIT(22) : 0);
  }

  // The negate and absolute bits of operand `index` at high bit `shift`.
  void modifiersAt(std::uint32_t index, unsigned shift) {
    *hi |= (inst.operands[index].flags & 3) << shift;
  }

  // Handed to the field encoders together with half, so the two agree.
  std::uint32_t halfMask() const { return half ? HALF_FORMAT : 0; }

  void destination(bool allowExtension) {
    checkOperandModifiers(ctx, inst, 0, 0);
    encodeDestinationField(ctx, inst, allowExtension, lo, hi, half, halfMask(), target);
  }
  // The modifier shifts 7, 5 and 3 of the three sources give them separate bit pairs in high bits
  // 3 to 8, just below the sub-operation at bit 9.
  void source0(std::uint32_t index, std::uint32_t allowed) {
    checkOperandModifiers(ctx, inst, index, allowed);
    encodeSource0Field(ctx, inst, index, false, lo, hi, 0x40000, half, halfMask(), target);
    modifiersAt(index, 7);
  }
  void source1(std::uint32_t index, std::uint32_t allowed, bool allowExtension) {
    checkOperandModifiers(ctx, inst, index, allowed);
    encodeSource1Field(ctx, inst, index, allowExtension, 0x20000, false, lo, hi, false, half,
                       halfMask(), target);
    modifiersAt(index, 5);
  }
  void source2(std::uint32_t index, std::uint32_t allowed, bool allowExtension) {
    checkOperandModifiers(ctx, inst, index, allowed);
    encodeSource2Field(ctx, inst, index, allowExtension, 0x10000, false, lo, hi, false, half,
                       halfMask(), target);
    modifiersAt(index, 3);
  }

  const AsmInstruction& inst;
  const EncoderCore& target;
  EncoderContext& ctx;
  std::uint32_t* lo;
  std::uint32_t* hi;
  // Set by detectHalfMode, or directly for opcode 19, before any register field is encoded.
  bool half = false;
};

// The component select of a one-source operation's source, by its data format.
void encodeComponentSelect(ScalarEncoding& e) {
  // One-source operations fill just the source 1 field, so high bits 3, 4, 7 and 8, where the
  // other two sources keep their modifiers, are free for the format and select. A wide source with
  // select 3 gives 0x118.
  const std::uint32_t flags = e.inst.operands[1].flags;
  const std::uint32_t select = (flags >> 5) & 3;
  if ((flags & WIDE_FORMAT) != 0) {
    *e.hi |= BIT(8) | select << 3;
  } else if ((flags & HALF_FORMAT) != 0) {
    *e.hi |= BIT(7);
    // This format has one select bit, so 0 and 2 can be expressed and 1 and 3 are reported.
    if (select != 0 && select != 2) reportEncoderError(e.ctx);
    if (select == 2) *e.hi |= BIT(3);
  } else if (select != 0) {
    // Without a format flag there is no field to hold a select, so it must be zero.
    reportEncoderError(e.ctx);
  }
}

}  // namespace

int encodeScalarArithmetic(const EncodeCall& call) {
  ScalarEncoding e(call);
  if (e.reportedOnVectorCore()) return 2;
  const ScalarArithmetic& row = findArithmetic(call.inst.opcode);
  const bool oneSource = row.sources == 1;
  // Opcode 16 on cores with feature A 15 loses control bit 17 from the allowed set; bit 1 is
  // outside both masks.
  const std::uint32_t control =
      row.opcode == 16 && e.target.hasFeatureA(15) ? 0x1FFFD : 0x3FFFD;
  checkInstructionFlags(e.ctx, e.inst, control, oneSource ? BIT(22) : 0, 0);
  // One-source operations express 16-bit data through the component select instead, so half stays
  // false for them and for opcode 16.
  const bool halfCapable = row.opcode != 16 && !oneSource;
  if (halfCapable) e.detectHalfMode(1, row.sources);
  e.commonHeader(row.major << 27 | row.subOperation << 9);
  encodeRepeatOrMask(call.out, e.inst, e.ctx);

  // The 16-bit flag is accepted on a source just in half mode; otherwise negate and absolute are
  // all that may be set.
  const std::uint32_t sourceFlags = halfCapable && e.half ? SOURCE_FLAGS : 3;
  switch (row.sources) {
  case 3:
    e.source0(1, sourceFlags);
    e.source1(2, sourceFlags, true);
    e.source2(3, sourceFlags, true);
    break;
  case 2:
    // Two-source operations leave the source 0 field unused: operand 1 goes to source 1 and
    // operand 2 to source 2.
    e.source1(1, sourceFlags, true);
    e.source2(2, sourceFlags, true);
    break;
  default:
    // The mask admits bits 0, 1, 5, 6, 22 and 24: the modifiers, the select and the two format
    // flags that encodeComponentSelect reads.
    e.source1(1, 0x1400063, true);
    *e.hi |= bit(e.inst.modifiers, 22) << 2;
    encodeComponentSelect(e);
    break;
  }
  e.destination(true);
  return 2;
}

int encodeOpcode196(const EncodeCall& call) {
  ScalarEncoding e(call);
  if (e.reportedOnVectorCore()) return 2;
  checkInstructionFlags(e.ctx, e.inst, 0x3FFFD, 0, 0);
  e.detectHalfMode(2, 2);
  // The same base as opcode 11 (2 << 27); the selector bits below are what this form adds.
  e.commonHeader(0x10000000);
  encodeRepeatOrMask(call.out, e.inst, e.ctx);
  // The selector sits in low bits 14 to 17, where other forms keep source 0. Number 5 gives 0x4000
  // | 0x28000, or 0x2C000.
  const AsmOperand& selector = e.inst.operands[1];
  if (selector.kind != OPERAND_SELECTOR || selector.flags != 0 || selector.indexMode != 0 ||
      selector.number > 7)
    reportEncoderError(e.ctx);
  *e.lo |= BIT(14) | (selector.number & 7) << 15;
  e.source1(2, SOURCE_FLAGS, true);
  e.source2(3, SOURCE_FLAGS, true);
  e.destination(true);
  return 2;
}

int encodeOpcode199(const EncodeCall& call) {
  ScalarEncoding e(call);
  if (e.reportedOnVectorCore()) return 2;
  checkInstructionFlags(e.ctx, e.inst, 0x3FFFD, 0, 0);
  e.detectHalfMode(2, 3);
  e.commonHeader(0x10000200);
  encodeRepeatOrMask(call.out, e.inst, e.ctx);
  // Operand 1 is an internal register, 0 or 1, kept in high bit 19, so the three real sources
  // start at operand 2.
  const AsmOperand& internal = e.inst.operands[1];
  if (internal.kind != OPERAND_INTERNAL || internal.flags != 0 || internal.indexMode != 0 ||
      internal.number > 1)
    reportEncoderError(e.ctx);
  *e.hi |= (internal.number & 1) << 19;
  e.source0(2, SOURCE_FLAGS);
  e.source1(3, SOURCE_FLAGS, true);
  e.source2(4, SOURCE_FLAGS, true);
  e.destination(false);
  return 2;
}

int encodeOpcode19(const EncodeCall& call) {
  ScalarEncoding e(call);
  if (e.reportedOnVectorCore()) return 2;
  const AsmInstruction& inst = e.inst;
  // Control bits 2 and 17, which the common header would write, are not allowed here, and the
  // header below leaves them out.
  checkInstructionFlags(e.ctx, inst, 0x1E1F9, BIT(24), 0);
  e.detectHalfMode(1, 3);
  // This modifier forces half mode even when no source carries the flag. The header has no half
  // bit here, so the mode acts through the field encoders.
  if (bit(inst.modifiers, 24)) e.half = true;
  // The operation arrives already placed as high-word bits and is ORed in unshifted.
  const std::uint32_t operation = inst.operands[4].number;
  *e.hi = 0x38000000 | encodePredicate(e.ctx, inst, false) << 24 | bit(inst.control, 0) << 23 |
          bit(inst.control, 3) << 11 | operation;
  const std::uint32_t repeat = inst.repeatCount();
  if (repeat != 0) {
    // The count is stored less one in two bits: 4 becomes 0x3000, and no repeat leaves the same
    // zero as a repeat of 1.
    if (repeat > 4) reportEncoderError(e.ctx);
    *e.hi |= ((repeat - 1) & 3) << 12;
  }

  const AsmOperand& first = inst.operands[1];
  if (e.target.hasErratum(0) && (first.flags & HALF_FORMAT) != 0 &&
      first.kind != OPERAND_INTERNAL && first.number != 0 && bit(operation, 10))
    reportEncoderError(e.ctx);
  // Matches operations whose bits 14 to 17 are 0x18000.
  if (e.target.hasErratum(6) && ((operation >> 16) & 3) == 1 && ((operation >> 14) & 3) == 2)
    reportEncoderError(e.ctx);

  e.source0(1, SOURCE_FLAGS);
  e.source1(2, SOURCE_FLAGS, false);
  e.source2(3, SOURCE_FLAGS, false);
  e.destination(false);
  return 2;
}

}  // namespace vorna
