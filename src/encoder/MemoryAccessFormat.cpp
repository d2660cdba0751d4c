// The memory load and store format: three sizes, four addressing forms each, loads into a
// register and stores from three sources.
#include "encoder/MemoryAccessFormat.h"

#include "encoder/FormatChecks.h"
#include "encoder/OperandFields.h"

namespace vorna {

namespace {

// Encodes loads and stores into two words by deriving size, direction and addressing form from the
// opcode's position in its range. The header and mode bits are built first, then stores encode
// three sources and return, while loads go on to a destination, two or three sources and a final
// mode bit. Illegal combinations are reported through the context without stopping the encoding.
constexpr std::uint32_t bit(std::uint32_t word, unsigned n) { return (word >> n) & 1u; }
constexpr std::uint32_t BIT(unsigned n) { return 1u << n; }

// The addressing code of each position within a group of four opcodes.
constexpr std::uint32_t ADDRESSING_CODES[] = {2, 1, 0, 3};

}  // namespace

int encodeMemoryAccess(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  const EncoderCore& target = call.target;
  EncoderContext& ctx = call.ctx;
  std::uint32_t* lo = &call.out[0];
  std::uint32_t* hi = &call.out[1];
  *lo = 0;
  *hi = 0;
  // Each size spans eight opcodes, four loads then four stores. Opcode 137 is position 14: size 1,
  // a store (14 % 8 = 6), and addressing code 0 from table entry 2.
  const std::uint32_t position = inst.opcode - 123;
  const std::uint32_t size = position / 8;
  const bool load = position % 8 < 4;
  const std::uint32_t addressing = ADDRESSING_CODES[position % 4];
  if (addressing == 3 && !target.hasFeatureB(1)) reportEncoderError(ctx);

  const bool writeSwitch = target.hasFeatureB(9);
  // The two control masks differ only in bit 3. Option bit 9 is permitted only with the write
  // switch feature.
  checkInstructionFlags(ctx, inst, target.hasFeatureA(0) ? 0xB801E1FD : 0xB801E1F5, 0x20C,
                        writeSwitch ? 0x200 : 0);

  const std::uint32_t control = inst.control;
  *hi = (load ? 0xE8000000u : 0xF0000000u) | size << 10 | addressing << 4 |
        encodePredicate(ctx, inst, false) << 24 | bit(control, 0) << 23 | bit(control, 2) << 20 |
        bit(control, 3) << 22 | bit(control, 29) << 6 | (bit(control, 31) ^ 1u) << 21 |
        bit(inst.modifiers, 9) << 3;
  // The guard keeps a zero count from wrapping to 15.
  if (inst.repeatCount() != 0) *hi |= ((inst.repeatCount() - 1) & 0xF) << 12;

  const bool modifier2 = bit(inst.modifiers, 2) != 0;
  const bool modifier3 = bit(inst.modifiers, 3) != 0;
  const bool option9 = bit(inst.options, 9) != 0;
  // At most one of the three may be set, since they share high bits 1 and 19.
  if ((modifier2 && modifier3) || (modifier2 && option9) || (modifier3 && option9))
    reportEncoderError(ctx);
  if (writeSwitch) {
    if (modifier2)
      *hi |= BIT(1);
    else if (option9)
      *hi |= BIT(1) | BIT(19);
    else if (modifier3)
      *hi |= BIT(19);
  } else {
    // Without the feature the two modifiers swap places: modifier 3 sets bit 1 and modifier 2 sets
    // bit 19.
    if (modifier3) *hi |= BIT(1);
    if (modifier2) *hi |= BIT(19);
  }

  const bool offsetForm27 = bit(control, 27) != 0;
  const bool offsetForm28 = bit(control, 28) != 0;
  *hi |= (offsetForm27 ? BIT(8) : 0) | (offsetForm28 ? BIT(9) : 0);
  if (offsetForm27 && offsetForm28) reportEncoderError(ctx);
  // Loads carry their destination as operand 0, which moves the offset from operand 1 to operand
  // 2.
  const bool offsetImmediate = inst.operands[load ? 2 : 1].kind == OPERAND_IMMEDIATE;
  // Size 2 takes neither offset form nor an immediate offset. With erratum 8, size 1 accepts an
  // immediate offset only together with one of the forms.
  if (size == 2) {
    if (offsetForm27 || offsetForm28) reportEncoderError(ctx);
    if (offsetImmediate) reportEncoderError(ctx);
  } else if (size == 1 && target.hasErratum(8) && !offsetForm27 && !offsetForm28 &&
             offsetImmediate) {
    reportEncoderError(ctx);
  }

  if (!load) {
    encodeSource0Field(ctx, inst, 0, true, lo, hi, 0x40000, false, 0, target);
    encodeSource1Field(ctx, inst, 1, true, 0x20000, false, lo, hi, false, false, 0, target);
    encodeSource2Field(ctx, inst, 2, true, 0x10000, false, lo, hi, false, false, 0, target);
    return 2;
  }

  const AsmOperand& destination = inst.operands[0];
  if (destination.indexMode != 0 ||
      (destination.kind != OPERAND_TEMPORARY && destination.kind != OPERAND_PRIMARY) ||
      destination.number > 127)
    reportEncoderError(ctx);
  if (destination.kind == OPERAND_PRIMARY) *hi |= BIT(7);
  *lo |= (destination.number & 0x7F) << 21;
  encodeSource0Field(ctx, inst, 1, true, lo, hi, 0x40000, false, 0, target);
  encodeSource1Field(ctx, inst, 2, true, 0x20000, false, lo, hi, false, false, 0, target);
  // Control bit 29 says operand 3 is a real third source; otherwise that source is marked
  // immediate.
  if (bit(control, 29))
    encodeSource2Field(ctx, inst, 3, true, 0x10000, false, lo, hi, false, false, 0, target);
  else
    markSourceImmediate(2, lo, hi);

  const AsmOperand& mode = inst.operands[4];
  if (mode.kind != OPERAND_MODE || mode.flags != 0 || mode.indexMode != 0 || mode.number > 1)
    reportEncoderError(ctx);
  *hi |= mode.number & 1;
  return 2;
}

}  // namespace vorna
