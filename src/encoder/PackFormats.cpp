// The vector and scalar pack formats.
#include "encoder/PackFormats.h"

#include <bit>

#include "encoder/FormatChecks.h"
#include "encoder/OperandFields.h"
#include "encoder/VectorFormats.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Builds the two instruction words of the pack opcodes. encodeVectorPack derives its formats from
// the opcode by arithmetic and encodeScalarPack looks them up in a table; the first reports a core
// without vector forms, the second a core with them. Each clears both words before ORing in
// control bits, formats, masks and operands, because the shared operand routines never clear a
// field. Unencodable combinations are reported through the context, and both encoders return 2
// even then.
constexpr std::uint32_t bit(std::uint32_t word, unsigned n) { return (word >> n) & 1u; }
constexpr std::uint32_t BIT(unsigned n) { return 1u << n; }

// The groups differ in what encodeScalarPack accepts: A may take modifier bit 8 but not control
// bit 24, B takes neither, and C refuses the modifier and needs field 58 as operand 3.
enum PackGroup : std::uint32_t { A, B, C };

// destination and source are format codes written to the high word; a nonzero signedSources makes
// immediates signed in both sources.
struct ScalarPack {
  std::uint32_t opcode;
  std::uint32_t destination;
  std::uint32_t source;
  std::uint32_t signedSources;
  PackGroup group;
};

constexpr ScalarPack SCALAR_PACKS[] = {
#define SCALAR_PACK(opcode, destination, source, signedSources, group) \
  {opcode, destination, source, signedSources, group},
#include "encoder/ScalarPackOpcodes.def"
};

bool isPairFormat(std::uint32_t format) { return format == 5 || format == 6; }

// The low-word place of the selector written at a packed position.
void writeSelector(std::uint32_t* lo, std::uint32_t position, std::uint32_t selector,
                   bool secondSource) {
  // The places do not ascend with the position. With a second source, position 0 is split between
  // bits 0 and 7, so selector 2 sets only bit 7.
  switch (position) {
  case 0:
    if (secondSource)
      *lo |= (selector & 1) | bit(selector, 1) << 7;
    else
      *lo |= selector & 3;
    break;
  case 1: *lo |= (selector & 3) << 16; break;
  case 2: *lo |= (selector & 3) << 14; break;
  default: *lo |= (selector & 3) << 19; break;
  }
}

}  // namespace

// The 54 opcodes run through the pairs in order: destinations 0-4 with sources 0-6, destinations 5
// and 6 with sources 0-7, then destination 7 with sources 5-7. Opcode 320 has offset 18 and gives
// destination 2, source 4; opcode 345 gives destination 6, source 0.
void getVectorPackFormats(std::uint32_t opcode, std::uint32_t* destination,
                          std::uint32_t* source) {
  checkInternal(opcode >= 302 && opcode <= 355);
  std::uint32_t offset = opcode - 302;
  if (offset < 35) {
    *destination = offset / 7;
    *source = offset % 7;
  } else if (offset < 51) {
    *destination = 5 + (offset - 35) / 8;
    *source = (offset - 35) % 8;
  } else {
    *destination = 7;
    *source = 5 + (offset - 51);
  }
}

int encodeVectorPack(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  const EncoderCore& target = call.target;
  EncoderContext& ctx = call.ctx;
  std::uint32_t* lo = &call.out[0];
  std::uint32_t* hi = &call.out[1];
  *lo = 0;
  *hi = 0;
  std::uint32_t d = 0;
  std::uint32_t s = 0;
  getVectorPackFormats(inst.opcode, &d, &s);
  if (!target.hasVectorForms()) reportEncoderError(ctx);
  // Modifier bit 8 is the format's own input (low bit 18).
  checkInstructionFlags(ctx, inst, 0x3FFFD, BIT(8), 0);

  const std::uint32_t mask = inst.writeMask();
  *hi = 0x40000000 | encodePredicate(ctx, inst, false) << 24 | bit(inst.control, 0) << 23 |
        bit(inst.control, 2) << 20 | bit(inst.control, 17) << 18 | bit(inst.control, 3) << 22 |
        d << 6 | s << 9 | mask << 2;
  // The mask has its own place in bits 2-5, so no flag is needed to tell the two apart; counts 0
  // and 1 both leave this field zero.
  if (inst.repeatCount() != 0) *hi |= ((inst.repeatCount() - 1) & 0xF) << 12;

  const bool separate = bit(inst.modifiers, 8) != 0;
  if (separate) {
    *lo |= BIT(18);
    // Exactly one side must have format 5 or 6: destination 5 with source 0 passes, destination 5
    // with source 6 does not.
    if (isPairFormat(d) == isPairFormat(s)) reportEncoderError(ctx);
  }

  // Whether each channel keeps its position or the written channels are packed.
  const bool inPlace = (isPairFormat(d) && isPairFormat(s)) || (isPairFormat(d) && s == 7) ||
                       (isPairFormat(s) && d == 7) ||
                       (separate && ((isPairFormat(d) && s == 0) || (isPairFormat(s) && d == 0)));
  const std::uint32_t channelCount = static_cast<std::uint32_t>(std::popcount(mask));
  // In place, destination format 6 needs an internal register once channel 2 or 3 is written.
  // Packed, format 6 takes channel 0 only, formats 3 to 5 take channels 0 and 1, and the rest take
  // any mask but one of three channels.
  if (inPlace) {
    if (d == 6 && inst.operands[0].kind != OPERAND_INTERNAL && (mask & 0xC) != 0)
      reportEncoderError(ctx);
  } else if (d == 6) {
    if ((mask & ~1u) != 0) reportEncoderError(ctx);
  } else if (d >= 3 && d <= 5) {
    if ((mask & ~3u) != 0) reportEncoderError(ctx);
  } else if (channelCount == 3) {
    reportEncoderError(ctx);
  }

  encodeDestinationField(ctx, inst, true, lo, hi, false, 0, target);
  if (s >= 5) {
    encodeVectorOperandFull(ctx, inst, true, 0x20000, lo, hi, 7, 8, SLOT_SOURCE1, 1, target);
    if (s == 6) {
      encodeVectorOperandFull(ctx, inst, true, 0x10000, lo, hi, 7, 1, SLOT_SOURCE2, 2, target);
      // An internal second source is accepted only beside an internal first one; the reverse is
      // allowed.
      if (inst.operands[2].kind == OPERAND_INTERNAL && inst.operands[1].kind != OPERAND_INTERNAL)
        reportEncoderError(ctx);
    }
  } else {
    encodeSource1Field(ctx, inst, 1, true, 0x20000, false, lo, hi, false, false, 0, target);
  }
  // With source format 6 the bank of source 2 was written just above and must not be ORed over.
  if (s != 6) markSourceImmediate(2, lo, hi);

  // The swizzle follows the sources, so a second source moves it from operand 2 to operand 3.
  const std::uint32_t swizzleIndex = s == 6 ? 3 : 2;
  if (!checkSwizzleOperand(inst, swizzleIndex, ctx)) return 2;
  const std::uint32_t swizzle = inst.operands[swizzleIndex].number;
  auto selectorOf = [swizzle](std::uint32_t channel) { return (swizzle >> (3 * channel)) & 7; };
  // Four packed channels must repeat their first pair: selectors 0,1,0,1 pass, 0,1,2,3 are
  // reported.
  if (!inPlace && !(d >= 3 && d <= 6) && mask == 15 &&
      (selectorOf(2) != selectorOf(0) || selectorOf(3) != selectorOf(1)))
    reportEncoderError(ctx);
  // Source formats 3 and 4 offer two elements to select, the others four.
  const std::uint32_t largest = s == 3 || s == 4 ? 1 : 3;
  std::uint32_t position = 0;
  // Mask 1010 in binary writes channels 1 and 3: packed they take positions 0 and 1, in place they
  // keep 1 and 3.
  for (std::uint32_t channel = 0; channel < 4; ++channel) {
    if (!bit(mask, channel)) continue;
    std::uint32_t selector = selectorOf(channel);
    if (selector > largest) reportEncoderError(ctx);
    writeSelector(lo, inPlace ? channel : position, selector, s == 6);
    ++position;
  }
  return 2;
}

int encodeScalarPack(const EncodeCall& call) {
  const AsmInstruction& inst = call.inst;
  const EncoderCore& target = call.target;
  EncoderContext& ctx = call.ctx;
  std::uint32_t* lo = &call.out[0];
  std::uint32_t* hi = &call.out[1];
  *lo = 0;
  *hi = 0;
  const ScalarPack* row = nullptr;
  for (const ScalarPack& candidate : SCALAR_PACKS)
    if (candidate.opcode == inst.opcode) row = &candidate;
  // The dispatch table sends only the opcodes of the table here.
  checkInternal(row != nullptr);
  if (target.hasVectorForms()) reportEncoderError(ctx);
  checkInstructionFlags(ctx, inst, 0x103FFFD, BIT(8), 0);

  const AsmOperand& destination = inst.operands[0];
  // Bits 7-10 of the flags, the same bits that the 0x780 in the destination's modifier check
  // covers.
  const std::uint32_t byteMask = (destination.flags >> 7) & 0xF;
  *hi = 0x40000000 | encodePredicate(ctx, inst, false) << 24 | bit(inst.control, 0) << 23 |
        bit(inst.control, 3) << 22 | bit(inst.control, 2) << 20 | bit(inst.control, 17) << 18 |
        row->destination << 6 | row->source << 9 | byteMask << 2;
  encodeRepeatOrMask(call.out, inst, ctx);
  *lo |= bit(inst.modifiers, 8) << 18 | ((inst.operands[1].flags >> 5) & 3) << 16 |
         ((inst.operands[2].flags >> 5) & 3) << 14;

  checkOperandModifiers(ctx, inst, 1, 0x60);
  checkOperandModifiers(ctx, inst, 2, 0x60);
  checkOperandModifiers(ctx, inst, 0, 0x780 | OPERAND_NO_WRITE);
  const bool signedSources = row->signedSources != 0;
  encodeSource1Field(ctx, inst, 1, true, 0x20000, signedSources, lo, hi, false, false, 0, target);
  encodeSource2Field(ctx, inst, 2, true, 0x10000, signedSources, lo, hi, false, false, 0, target);
  encodeDestinationField(ctx, inst, true, lo, hi, false, 0, target);

  checkPartialWriteDestination(ctx, destination, byteMask, row->destination == 7);
  // Destination formats 3 to 5 are written by halves, so only byte masks 3, 12 and 15 pass; format
  // 6 needs all four bytes.
  if (row->destination >= 3 && row->destination <= 5 && byteMask != 3 && byteMask != 12 &&
      byteMask != 15)
    reportEncoderError(ctx);
  if (row->destination == 6 && byteMask != 15) reportEncoderError(ctx);

  const bool separate = bit(inst.modifiers, 8) != 0;
  const bool control24 = bit(inst.control, 24) != 0;
  const AsmOperand& fixed = inst.operands[3];
  const bool fixedIsField58 = fixed.kind == OPERAND_FIELD && fixed.number == 58 &&
                              fixed.flags == 0 && fixed.indexMode == 0;
  switch (row->group) {
  case A:
    if (control24) reportEncoderError(ctx);
    // Opcode 78 is exempt from the field 58 rule and has its own condition at the end.
    if (separate && inst.opcode != 78 && !fixedIsField58) reportEncoderError(ctx);
    break;
  case B:
    if (separate) reportEncoderError(ctx);
    if (control24) reportEncoderError(ctx);
    break;
  case C:
    if (separate) reportEncoderError(ctx);
    if (!fixedIsField58) reportEncoderError(ctx);
    break;
  }
  // Groups A and B have already refused control bit 24, so only C depends on the feature.
  if (!target.hasFeatureA(11) && control24 && row->group == C) reportEncoderError(ctx);
  if (inst.opcode == 78 && separate &&
      (byteMask != 15 || destination.kind != OPERAND_INTERNAL))
    reportEncoderError(ctx);
  return 2;
}

}  // namespace vorna
