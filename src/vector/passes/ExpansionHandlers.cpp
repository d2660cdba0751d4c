// The vector layer's handlers of the table-driven expansion.
#include "vector/passes/ExpansionHandlers.h"

#include "machine/BackendState.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/vector/SwizzleSupport.h"
#include "machine/vector/VectorModel.h"
#include "machine/vector/VectorSources.h"

namespace vorna {

namespace {

// Rewrites vector instructions into sequences of simpler ones, one handler per opcode or opcode
// group, reached through the table at the end. Most handlers place new instructions before the old
// one, hand its destination and predicate to the last of them and then free it; a few edit it in
// place. A result built in pieces is usually chained: a later piece names the previous temporary
// as its preserved source, and live masks follow what is passed along. Handlers raise an internal
// error on an opcode they do not cover.
constexpr Swizzle SWIZZLE_XYXY = 0x208;
constexpr std::uint32_t FORMAT_HALF_SELECT_TEMPORARY = 8;
constexpr std::uint32_t FLAGS_KEPT_BY_HALVES = (1u << 3) | (1u << 11);
// Bit 23 of the first option word: select modes 2 and 3 become a compare and mode 7.
constexpr std::uint32_t OPTION_SELECT_BY_COMPARE = 1u << 23;

std::uint32_t headOf(std::uint32_t k) { return VECTOR_SOURCE_ARGUMENTS * k; }

// A new instruction of the opcode placed just before `before`.
HwInstruction* makeBefore(BackendState* state, HwInstruction* before, std::uint32_t opcode) {
  HwInstruction* inst = createInstruction(state);
  setOpcode(state, inst, opcode);
  insertInstructionBefore(state, before->block, inst, before);
  return inst;
}

void writeNewTemporary(BackendState* state, HwInstruction* inst, std::uint32_t format, ChannelMask write,
                       ChannelMask live, HwArgument* out) {
  makeTemporaryArgument(state, format, out);
  setDestination(state, inst, 0, out);
  inst->writeMasks[0] = write;
  inst->liveMasks[0] = live;
}

// Source k reads the register alone through the swizzle, with no modifiers.

// Source k an immediate vector of `records` channel records holding the value.
void setImmediateVector(BackendState* state, HwInstruction* inst, std::uint32_t k, std::uint32_t value,
                        std::uint32_t format, std::uint32_t records) {
  resetSourceArgument(state, inst, headOf(k));
  // Zero records leave the four slots cleared, which expandOpcode175 and expandOpcode252Vector use
  // to put registers into them afterwards.
  for (std::uint32_t r = 0; r < 4; ++r) {
    if (r < records)
      setSourceRegister(state, inst, headOf(k) + 1 + r, REG_IMMEDIATE, value, format);
    else
      resetSourceArgument(state, inst, headOf(k) + 1 + r);
  }
  std::uint32_t* p = vectorParams(state, inst);
  p[VP_SWIZZLE + k] = SWIZZLE_XYZW;
  p[VP_FORMAT + k] = format;
  p[VP_NEGATE + 2 * k] = 0;
  p[VP_ABSOLUTE + 2 * k] = 0;
  p[VP_UPPER_PAIR] &= ~(1u << k);
}

// The float 0.0 in format 0 (four words) or 1 (two words of halves).
void setFloatZero(BackendState* state, HwInstruction* inst, std::uint32_t k, std::uint32_t format) {
  if (format > 1) raiseVectorInternalError(state);
  setImmediateVector(state, inst, k, 0, format, format == 0 ? 4 : 2);
}

// Source i of `to` a copy of source j of `from`: its records, swizzle, format and,
// when asked, its modifiers; `from` keeps its own.
void copySourceOf(BackendState* state, HwInstruction* to, std::uint32_t i, const HwInstruction* from,
                  std::uint32_t j, bool withModifiers) {
  copyVectorSourceArguments(state, to, i, from, j);
  std::uint32_t* p = vectorParams(state, to);
  const std::uint32_t* q = vectorParams(state, from);
  p[VP_SWIZZLE + i] = q[VP_SWIZZLE + j];
  p[VP_FORMAT + i] = q[VP_FORMAT + j];
  p[VP_NEGATE + 2 * i] = withModifiers ? q[VP_NEGATE + 2 * j] : 0;
  p[VP_ABSOLUTE + 2 * i] = withModifiers ? q[VP_ABSOLUTE + 2 * j] : 0;
  // The flag is one bit per source, so it moves from bit j to bit i: copying source 2 to source 0
  // brings bit 2 down to bit 0 and leaves the other bits of p alone.
  const std::uint32_t upper = (q[VP_UPPER_PAIR] >> j) & 1;
  p[VP_UPPER_PAIR] = (p[VP_UPPER_PAIR] & ~(1u << i)) | (upper << i);
}

// The replacement becomes the definition: the replaced instruction lets go of it first,
// since a temporary under single-definition chains may have only one.
void takeDestination(BackendState* state, HwInstruction* to, HwInstruction* from) {
  // The argument is copied by value and the masks are put back after clearing, so callers can go
  // on reading the old instruction's masks. The receiver gets the whole write mask; a caller that
  // writes only part of it must narrow the mask afterwards.
  const HwArgument destination = from->destinations[0];
  const std::uint32_t writeMask = from->writeMasks[0];
  const std::uint32_t liveMask = from->liveMasks[0];
  clearDestination(state, from, 0);
  from->writeMasks[0] = writeMask;
  from->liveMasks[0] = liveMask;
  setDestination(state, to, 0, &destination);
  to->writeMasks[0] = writeMask;
  to->liveMasks[0] = liveMask;
}

const HwArgument* preservedOf(const HwInstruction* inst) {
  return inst->preservedSources != nullptr ? inst->preservedSources[0] : nullptr;
}

void replace(BackendState* state, HwInstruction* inst) {
  removeInstruction(state, inst->block, inst);
  freeInstruction(state, inst);
}

// Each selector takes three bits, channel c at bit 3 * c: putting selector 3 in channel 2 of 0x208
// gives 0x2C8.
Swizzle withSelector(Swizzle swizzle, std::uint32_t c, SwizzleSelector s) {
  return (swizzle & ~(7u << (3 * c))) | ((s & 7) << (3 * c));
}

}  // namespace

// Works on the magnitude first: t1 is derived from the source with its sign removed, t2 is t1
// negated, and a select in mode 3 chooses between them, testing the source with its own modifiers.
// Only the select carries the predicate and the preserved source, because the first two write new
// temporaries.
void expandOpcode158(BackendState* state, HwInstruction* inst) {
  if (inst->opcode != HwOpcode::OPCODE_158_UNNAMED) raiseVectorInternalError(state);
  const std::uint32_t format = vectorParams(state, inst)[VP_FORMAT];
  if (format > 1) raiseVectorInternalError(state);
  const ChannelMask write = inst->writeMasks[0];

  HwArgument t1;
  HwInstruction* compare = makeBefore(state, inst, HwOpcode::VECTOR_FRACTION);
  writeNewTemporary(state, compare, FORMAT_WORD, write, write, &t1);
  setFloatZero(state, compare, 0, format);
  copySourceOf(state, compare, 1, inst, 0, false);
  vectorParams(state, compare)[VP_ABSOLUTE + 2] = 1;

  HwArgument t2;
  HwInstruction* negated = makeBefore(state, inst, HwOpcode::VECTOR_MOVE);
  writeNewTemporary(state, negated, FORMAT_WORD, write, write, &t2);
  setVectorRegisterSource(state, negated, 0, &t1, SWIZZLE_XYZW, format);
  vectorParams(state, negated)[VP_NEGATE] = 1;

  HwInstruction* select = makeBefore(state, inst, HwOpcode::VECTOR_SELECT);
  vectorParams(state, select)[VP_SELECT_MODE] = 3;
  takeDestination(state, select, inst);
  copyPreservedSource(state, select, 0, inst, 0);
  copyPredicate(state, select, inst);
  copySourceOf(state, select, 0, inst, 0, true);
  vectorParams(state, select)[VP_SWIZZLE] = SWIZZLE_XYZW;
  setVectorRegisterSource(state, select, 1, &t2, SWIZZLE_XYZW, FORMAT_WORD);
  setVectorRegisterSource(state, select, 2, &t1, SWIZZLE_XYZW, format);
  replace(state, inst);
}

// Turns modes 2 and 3 into modes between 4 and 7. Those return at once, so a second run changes
// nothing; other modes raise an error. For opcode 174, or without the option, the instruction is
// edited in place; otherwise a compare with 0.0 is put in front of it.
void expandSelectModes(BackendState* state, HwInstruction* inst) {
  if (inst->opcode != HwOpcode::VECTOR_SELECT && inst->opcode != HwOpcode::OPCODE_174_UNNAMED)
    raiseVectorInternalError(state);
  std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t mode = p[VP_SELECT_MODE];
  if (mode >= 4 && mode <= 7) return;
  if (mode != 2 && mode != 3) raiseVectorInternalError(state);
  if (inst->opcode == HwOpcode::OPCODE_174_UNNAMED || (state->optionBits & OPTION_SELECT_BY_COMPARE) == 0) {
    // Mode 3 becomes 5 and mode 2 becomes 6, and sources 1 and 2 trade places. The two edits
    // belong together: either one alone would change which source a channel gets.
    p[VP_SELECT_MODE] = mode == 3 ? 5 : 6;
    swapVectorSources(state, inst, 1, inst, 2);
    return;
  }
  const std::uint32_t format = p[VP_FORMAT];
  if (format > 1) raiseVectorInternalError(state);
  HwArgument t;
  HwInstruction* compare = makeBefore(state, inst, HwOpcode::VECTOR_TEST_MASK);
  std::uint32_t* q = vectorParams(state, compare);
  q[VP_INNER_OPCODE] = HwOpcode::VECTOR_ADD;
  q[VP_COMPARISON] = mode;
  q[VP_MODE] = 5;
  writeNewTemporary(state, compare, format, inst->writeMasks[0], inst->liveMasks[0], &t);
  // Source 0 is copied out before it is overwritten below. The compare applies its swizzle and
  // modifiers, so channel c of t holds the test for channel c and the select can read it straight,
  // with sources 1 and 2 in their old places.
  copySourceOf(state, compare, 0, inst, 0, true);
  setFloatZero(state, compare, 1, format);
  p[VP_SELECT_MODE] = 7;
  setVectorRegisterSource(state, inst, 0, &t, SWIZZLE_XYZW, format);
}

// Makes each instruction write only the lowest unit of channels: one channel for opcode 202 or
// format 0, two for format 1. Each unit with written channels gets a copy that computes into the
// low channels of a temporary, and a move that puts them where they belong. A write mask that
// already fits is left alone.
void splitByResultChannelLimit(BackendState* state, HwInstruction* inst) {
  const std::uint32_t opcode = inst->opcode;
  if (!((opcode >= HwOpcode::OPCODE_194_UNNAMED && opcode <= HwOpcode::OPCODE_197_UNNAMED) ||
        opcode == HwOpcode::OPCODE_202_UNNAMED))
    raiseVectorInternalError(state);
  const std::uint32_t* p = vectorParams(state, inst);
  if (opcode == HwOpcode::OPCODE_194_UNNAMED && p[VP_RESULT_CHANNELS] != 0) return;
  const std::uint32_t format = inst->destinations[0].dataFormat;
  if (format > 1) raiseVectorInternalError(state);
  // Format 1 with mask 13 gives units of two channels: unit 0 writes x, and unit 1 computes z and
  // w as x and y. Opcode 202 with the same mask uses units 0, 2 and 3 and skips unit 1.
  const std::uint32_t unit = opcode == HwOpcode::OPCODE_202_UNNAMED ? 1 : format + 1;
  const ChannelMask unitMask = (1u << unit) - 1;
  const ChannelMask write = inst->writeMasks[0] & 15;
  if ((write & ~unitMask) == 0) return;

  std::uint32_t lastUnit = 0;
  for (std::uint32_t u = 0; u * unit < 4; ++u)
    if (write & (unitMask << (u * unit))) lastUnit = u;

  // Live channels the instruction does not write come from its preserved source, so each
  // intermediate temporary has to keep them alive as well.
  const ChannelMask notWritten = inst->liveMasks[0] & ~write;
  ChannelMask writtenSoFar = 0;
  HwArgument previous;
  bool first = true;
  for (std::uint32_t u = 0; u <= lastUnit; ++u) {
    const std::uint32_t shift = u * unit;
    const ChannelMask part = write & (unitMask << shift);
    if (part == 0) continue;

    HwArgument partValue;
    HwInstruction* copy = makeBefore(state, inst, opcode);
    std::uint32_t* q = vectorParams(state, copy);
    q[VP_RESULT_CHANNELS] = p[VP_RESULT_CHANNELS];
    writeNewTemporary(state, copy, format, part >> shift, part >> shift, &partValue);
    Swizzle swizzle = 0;
    // The copy computes channel c in position c - shift, so the selector moves down too: for shift
    // 2, the selector of w lands in y. Positions without a written channel keep selector 0.
    for (std::uint32_t c = 0; c < 4; ++c)
      if ((part >> c) & 1) swizzle = withSelector(swizzle, c - shift, swizzleSelector(p[VP_SWIZZLE], c));
    if (opcode == HwOpcode::OPCODE_202_UNNAMED) {
      copySourceOf(state, copy, 0, inst, 0, true);
    } else {
      copySourceArgument(state, copy, 0, inst, 0);
      q[VP_FORMAT] = p[VP_FORMAT];
    }
    q[VP_SWIZZLE] = swizzle;

    writtenSoFar |= part;
    HwInstruction* move = makeBefore(state, inst, HwOpcode::VECTOR_MOVE);
    // The copies run without the predicate since they write new temporaries; guarding the moves is
    // enough to protect the final destination.
    copyPredicate(state, move, inst);
    HwArgument next;
    if (u == lastUnit)
      takeDestination(state, move, inst);
    else
      writeNewTemporary(state, move, format, part, writtenSoFar | notWritten, &next);
    // takeDestination handed over the full write mask; the last move writes its own part only and
    // gets the rest from its preserved source.
    move->writeMasks[0] = part;
    if (!first)
      setPreservedSource(state, move, 0, &previous);
    else if (preservedOf(inst))
      copyPreservedSource(state, move, 0, inst, 0);
    setVectorRegisterSource(state, move, 0, &partValue, unit == 2 ? SWIZZLE_XYXY : 0, format);
    previous = next;
    first = false;
  }
  replace(state, inst);
}

// Reduces a result of three or four channels to two-channel work. One instruction is kept when z
// repeats x and w repeats y, as with swizzle xyxy; with xyzw it becomes a low part writing x and y
// and a high part writing z and w.
void splitTwoChannelInstruction(BackendState* state, HwInstruction* inst) {
  if (inst->opcode != HwOpcode::OPCODE_188_UNNAMED && inst->opcode != HwOpcode::OPCODE_189_UNNAMED)
    raiseVectorInternalError(state);
  std::uint32_t* p = vectorParams(state, inst);
  if (inst->opcode == HwOpcode::OPCODE_188_UNNAMED && p[VP_RESULT_CHANNELS] != 0) return;
  const ChannelMask write = inst->writeMasks[0] & 15;

  bool readsNonZeroConstant = false;
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((write >> c) & 1) && isNonZeroConstantSelector(swizzleSelector(p[VP_SWIZZLE], c))) readsNonZeroConstant = true;
  if (readsNonZeroConstant) {
    // The hardware form cannot read those constants: a move builds the source first.
    HwArgument t;
    HwInstruction* move = makeBefore(state, inst, HwOpcode::VECTOR_MOVE);
    writeNewTemporary(state, move, p[VP_FORMAT], write, write, &t);
    copySourceOf(state, move, 0, inst, 0, true);
    setVectorRegisterSource(state, inst, 0, &t, SWIZZLE_XYZW, p[VP_FORMAT]);
  } else {
    // Unwritten channels may still name a non-zero constant, which the test above ignored;
    // selector 0 removes it.
    for (std::uint32_t c = 0; c < 4; ++c)
      if (!((write >> c) & 1)) p[VP_SWIZZLE] = withSelector(p[VP_SWIZZLE], c, 0);
  }

  if (__builtin_popcount(write) <= 2) return;
  const Swizzle swizzle = p[VP_SWIZZLE];
  const bool xzDiffer = (write & 5) == 5 && swizzleSelector(swizzle, 0) != swizzleSelector(swizzle, 2);
  const bool ywDiffer = (write & 10) == 10 && swizzleSelector(swizzle, 1) != swizzleSelector(swizzle, 3);
  // Widening the mask to 15 overwrites the fourth channel, so no live channel may lie outside the
  // written ones. With mask 7 and live mask 15, w has to keep its earlier value, and the
  // instruction is split instead.
  if (!xzDiffer && !ywDiffer && inst->liveMasks[0] == inst->writeMasks[0]) {
    inst->writeMasks[0] = 15;
    return;
  }

  const ChannelMask low = write & 3;
  const ChannelMask high = write & 12;
  if (low == 0 || high == 0) raiseVectorInternalError(state);
  HwInstruction* lowPart = cloneInstruction(state, inst);
  HwInstruction* highPart = cloneInstruction(state, inst);
  insertInstructionBefore(state, inst->block, lowPart, inst);
  insertInstructionBefore(state, inst->block, highPart, inst);
  HwArgument t;
  makeTemporaryArgument(state, inst->destinations[0].dataFormat, &t);
  setDestination(state, lowPart, 0, &t);
  lowPart->writeMasks[0] = low;
  highPart->writeMasks[0] = high;
  setPreservedSource(state, highPart, 0, &t);
  // highPart must already have its mask and preserved source here, since lowPart is live in
  // exactly what passes through highPart to the final destination.
  lowPart->liveMasks[0] = getDestinationPassThroughChannels(state, highPart, 0);
  replace(state, inst);
}

// Picks the form by which channels are read. With no reader of z or w, opcode 203 is enough.
// Otherwise format 0 becomes opcode 205 with a zero second source, and other formats become opcode
// 203 into a temporary, followed by a JOIN_HALVES that puts zeros in z and w.
void expandOpcode254(BackendState* state, HwInstruction* inst) {
  if (inst->opcode != HwOpcode::INDEX_VECTOR) raiseVectorInternalError(state);
  if (RegisterChain* chain = inst->destinationEntries[0].registerEntry.chain)
    inst->liveMasks[0] = unionChainReadMasks(state, chain);
  const ChannelMask live = inst->liveMasks[0];
  if ((live & 0xC) == 0) {
    changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_203_UNNAMED);
    return;
  }
  std::uint32_t* p = vectorParams(state, inst);
  if (p[VP_FORMAT] == 0) {
    changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_205_UNNAMED);
    vectorParams(state, inst)[VP_PART_SELECTORS] = 0x10;
    setFloatZero(state, inst, 1, FORMAT_WORD);
    return;
  }
  changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_203_UNNAMED);
  HwInstruction* high = createInstruction(state);
  setOpcode(state, high, HwOpcode::JOIN_HALVES);
  insertInstructionAfter(state, inst->block, high, inst);
  // The new instruction takes the destination before inst is redirected to t. It goes after inst,
  // because inst stays and still computes x and y.
  setDestination(state, high, 0, &inst->destinations[0]);
  high->writeMasks[0] = 0xC;
  high->liveMasks[0] = live;
  copyPredicate(state, high, inst);
  setSourceRegister(state, high, 0, REG_IMMEDIATE, 0, FORMAT_WORD);
  setSourceRegister(state, high, 1, REG_IMMEDIATE, 0, FORMAT_WORD);
  HwArgument t;
  makeTemporaryArgument(state, inst->destinations[0].dataFormat, &t);
  setDestination(state, inst, 0, &t);
  setPreservedSource(state, high, 0, &t);
  inst->liveMasks[0] = getDestinationPassThroughChannels(state, high, 0);
}

// Deals the two operands out to the written channels in turn, counting written channels and not
// positions: with mask 13, x takes operand 0, z operand 1 and w operand 0 again.
void expandInterleave(BackendState* state, HwInstruction* inst) {
  if (inst->opcode != HwOpcode::CHANNEL_MOVE) raiseVectorInternalError(state);
  const SwizzleSelector pair[2] = {getPairedOperandWord(state, inst, 0) & 7, getPairedOperandWord(state, inst, 1) & 7};
  const ChannelMask write = inst->writeMasks[0] & 15;
  if (isSameArgument(&inst->sources[0], &inst->sources[1])) {
    HwInstruction* part = makeBefore(state, inst, HwOpcode::SWIZZLED_MOVE);
    takeDestination(state, part, inst);
    if (preservedOf(inst)) copyPreservedSource(state, part, 0, inst, 0);
    copyPredicate(state, part, inst);
    copySourceArgument(state, part, 0, inst, 0);
    // With one register behind both operands a single move is enough. Starting from a replicated
    // selector gives unwritten channels a defined one; with mask 13 and selectors 2 and 3, the
    // channels x, z and w get 2, 3 and 2.
    Swizzle swizzle = replicateSwizzle(pair[0]);
    if (pair[0] != pair[1]) {
      std::uint32_t n = 0;
      for (std::uint32_t c = 0; c < 4; ++c)
        if ((write >> c) & 1) swizzle = withSelector(swizzle, c, pair[n++ % 2]);
    }
    vectorParams(state, part)[VP_SWIZZLE] = swizzle;
    replace(state, inst);
    return;
  }
  // A temporary destination is built through a chain of new temporaries, so only the last move
  // defines it. Any other register is written directly by each move, so later moves need no
  // preserved source.
  const bool temporary = inst->destinations[0].registerType == REG_TEMPORARY;
  const ChannelMask notWritten = inst->liveMasks[0] & ~write;
  ChannelMask writtenSoFar = 0;
  HwArgument previous;
  bool first = true;
  std::uint32_t n = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((write >> c) & 1)) continue;
    const std::uint32_t k = n++ % 2;
    writtenSoFar |= 1u << c;
    const bool last = (write >> (c + 1)) == 0;
    HwInstruction* part = makeBefore(state, inst, HwOpcode::SWIZZLED_MOVE);
    copyPredicate(state, part, inst);
    HwArgument next;
    if (last || !temporary) {
      setDestination(state, part, 0, &inst->destinations[0]);
    } else {
      makeTemporaryArgument(state, FORMAT_WHOLE, &next);
      setDestination(state, part, 0, &next);
    }
    part->writeMasks[0] = 1u << c;
    // Only channels already written or passed through from before count as live; those still to
    // come hold nothing yet.
    part->liveMasks[0] = inst->liveMasks[0] & (writtenSoFar | notWritten);
    if (temporary && !first)
      setPreservedSource(state, part, 0, &previous);
    else if (first && preservedOf(inst))
      copyPreservedSource(state, part, 0, inst, 0);
    copySourceArgument(state, part, 0, inst, k);
    vectorParams(state, part)[VP_SWIZZLE] = replicateSwizzle(pair[k]);
    previous = next;
    first = false;
  }
  replace(state, inst);
}

// Source 0 makes channels x and y and source 1 makes z and w, each through its own one-source
// instruction; a half with no written channel is skipped. When both halves go to a temporary they
// are joined through low, so the destination gets one definition.
void expandHalfSelectOps(BackendState* state, HwInstruction* inst) {
  std::uint32_t opcode = 0;
  switch (inst->opcode) {
    case HwOpcode::OPCODE_54_UNNAMED: opcode = HwOpcode::OPCODE_211_UNNAMED; break;
    case HwOpcode::OPCODE_55_UNNAMED: opcode = HwOpcode::OPCODE_214_UNNAMED; break;
    case HwOpcode::JOIN_HALVES: opcode = HwOpcode::OPCODE_207_UNNAMED; break;
    default: raiseVectorInternalError(state);
  }
  const ChannelMask write = inst->writeMasks[0] & 15;
  const ChannelMask halves[2] = {write & 3, write & 12};
  const bool temporary = inst->destinations[0].registerType == REG_TEMPORARY;
  const bool both = halves[0] != 0 && halves[1] != 0;
  HwArgument low;
  bool first = true;
  for (std::uint32_t h = 0; h < 2; ++h) {
    if (halves[h] == 0) continue;
    const SwizzleSelector selector = getPairedOperandWord(state, inst, h);
    if (inst->opcode == HwOpcode::JOIN_HALVES && selector != 0 && selector != 2)
      raiseVectorInternalError(state);
    HwInstruction* part = makeBefore(state, inst, opcode);
    part->flags |= inst->flags & FLAGS_KEPT_BY_HALVES;
    copyPredicate(state, part, inst);
    std::uint32_t* p = vectorParams(state, part);
    p[VP_FORMAT] = ~0u;
    if (temporary && both && h == 0) {
      makeTemporaryArgument(state, FORMAT_HALF_SELECT_TEMPORARY, &low);
      setDestination(state, part, 0, &low);
    } else {
      setDestination(state, part, 0, &inst->destinations[0]);
    }
    part->writeMasks[0] = halves[h];
    // The low part runs first, so high channels about to be written are not live after it, while
    // those the instruction leaves alone still are.
    part->liveMasks[0] = h == 0 ? inst->liveMasks[0] & ~halves[1] : inst->liveMasks[0];
    if (temporary && both && h == 1)
      setPreservedSource(state, part, 0, &low);
    else if (first && preservedOf(inst))
      copyPreservedSource(state, part, 0, inst, 0);
    copySourceArgument(state, part, 0, inst, h);
    // JOIN_HALVES allows selectors 0 and 2 only, and the new opcode takes half of that: 2 becomes
    // swizzle yyyy. The other opcodes pass their selector on unchanged.
    p[VP_SWIZZLE] = replicateSwizzle(inst->opcode == HwOpcode::JOIN_HALVES ? selector / 2 : selector);
    first = false;
  }
  replace(state, inst);
}

// Works channel by channel: three picks bring the channel's operands into x of temporaries, a
// select combines them, and one move gathers the channel results into the old destination. Four
// written channels give 12 picks, 4 selects and the move, 17 instructions in all.
void expandOpcode175(BackendState* state, HwInstruction* inst) {
  if (inst->opcode != HwOpcode::OPCODE_175_UNNAMED) raiseVectorInternalError(state);
  const std::uint32_t* p = vectorParams(state, inst);
  if (inst->destinations[0].dataFormat != FORMAT_WORD) raiseVectorInternalError(state);
  for (std::uint32_t k = 0; k < 3; ++k)
    if (p[VP_FORMAT + k] != 0) raiseVectorInternalError(state);
  const ChannelMask write = inst->writeMasks[0] & 15;
  HwArgument channels[4];
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((write >> c) & 1)) continue;
    makeTemporaryArgument(state, FORMAT_WORD, &channels[c]);
    HwArgument picked[3];
    for (std::uint32_t k = 0; k < 3; ++k) {
      HwInstruction* copy = makeBefore(state, inst, HwOpcode::VECTOR_PICK);
      writeNewTemporary(state, copy, FORMAT_WORD, 1, 1, &picked[k]);
      copySourceOf(state, copy, 0, inst, k, true);
      vectorParams(state, copy)[VP_SWIZZLE] = replicateSwizzle(swizzleSelector(p[VP_SWIZZLE + k], c));
    }
    HwInstruction* combine = makeBefore(state, inst, HwOpcode::SELECT_INTEGER);
    paramWords(combine)[0] = 7;
    setDestination(state, combine, 0, &channels[c]);
    combine->writeMasks[0] = 1;
    combine->liveMasks[0] = 1;
    for (std::uint32_t k = 0; k < 3; ++k) setSourceArgument(state, combine, k, &picked[k]);
  }
  HwInstruction* move = makeBefore(state, inst, HwOpcode::VECTOR_MOVE);
  takeDestination(state, move, inst);
  if (preservedOf(inst)) movePreservedSource(state, move, 0, inst, 0);
  copyPredicate(state, move, inst);
  // Empties the channel slots first; slot 1 + c then receives the register of each written channel
  // c, and the others stay cleared.
  setImmediateVector(state, move, 0, 0, FORMAT_WORD, 0);
  for (std::uint32_t c = 0; c < 4; ++c)
    if ((write >> c) & 1) setSourceArgument(state, move, 1 + c, &channels[c]);
  replace(state, inst);
}

// Converts one float by way of 16-bit halves: clamp from below, test against the upper limit, drop
// the fraction, divide by 65536, and convert the halves. The final select uses the test to choose
// between the largest integer and the converted value. It alone carries the predicate, as the
// earlier steps write temporaries.
void expandOpcode252Vector(BackendState* state, HwInstruction* inst) {
  if (inst->opcode != HwOpcode::FLOAT_TO_INTEGER) raiseVectorInternalError(state);
  const std::uint32_t format = inst->sources[0].dataFormat;
  const bool isSigned = paramWords(inst)[0] != 0;
  HwArgument t[9];
  for (std::uint32_t n = 1; n <= 8; ++n) makeTemporaryArgument(state, FORMAT_WORD, &t[n]);
  auto emit = [&](std::uint32_t opcode, const HwArgument& to, ChannelMask write, ChannelMask live) {
    HwInstruction* made = makeBefore(state, inst, opcode);
    setDestination(state, made, 0, &to);
    made->writeMasks[0] = write;
    made->liveMasks[0] = live;
    return made;
  };
  auto floatOperand = [&](HwInstruction* made, std::uint32_t k, std::uint32_t bits) {
    setImmediateVector(state, made, k, bits, FORMAT_WORD, 4);
  };

  HwInstruction* widen = emit(HwOpcode::VECTOR_MOVE, t[8], 1, 1);
  // The source goes into the x slot of an otherwise empty vector and is read in its own format;
  // t[8] is a word, so the later steps work in one format.
  setImmediateVector(state, widen, 0, 0, format, 0);
  copySourceArgument(state, widen, 1, inst, 0);

  HwInstruction* clamp = emit(HwOpcode::VECTOR_MAXIMUM, t[1], 1, 1);
  setVectorRegisterSource(state, clamp, 0, &t[8], SWIZZLE_XYZW, FORMAT_WORD);
  // The bits are the float -2147483648.0 for signed and 0.0 for unsigned, the lowest value the
  // integer type holds.
  floatOperand(clamp, 1, isSigned ? 0xCF000000u : 0);

  HwInstruction* range = emit(HwOpcode::VECTOR_TEST_BYTE_MASK, t[2], 1, 1);
  std::uint32_t* q = vectorParams(state, range);
  q[VP_INNER_OPCODE] = HwOpcode::VECTOR_ADD;
  q[VP_COMPARISON] = 3;
  q[VP_MODE] = 1;
  HwArgument unused;
  makeTemporaryArgument(state, FORMAT_WORD, &unused);
  setDestination(state, range, 1, &unused);
  range->writeMasks[1] = 1;
  range->liveMasks[1] = 0;
  setVectorRegisterSource(state, range, 0, &t[1], SWIZZLE_XYZW, FORMAT_WORD);
  // The limit is 2147483648.0 for signed and 4294967296.0 for unsigned, one above the largest
  // integer. It is negated below, so the inner add works on t[1] minus the limit.
  floatOperand(range, 1, isSigned ? 0x4F000000u : 0x4F800000u);
  q[VP_NEGATE + 2] = 1;

  // The halves below are split with the fraction x - floor(x), which rounds a negative value
  // down; a conversion to a signed integer truncates toward zero, so a signed value is made
  // whole first: with f the fraction of |x|, x - f is the answer for x >= 0 and x + f for
  // x < 0, and max(x - f, min(x + f, 0)) picks it. An unsigned value is clamped at 0 already.
  HwArgument whole = t[1];
  if (isSigned) {
    HwArgument fraction, down, up, upToZero;
    makeTemporaryArgument(state, FORMAT_WORD, &fraction);
    makeTemporaryArgument(state, FORMAT_WORD, &down);
    makeTemporaryArgument(state, FORMAT_WORD, &up);
    makeTemporaryArgument(state, FORMAT_WORD, &upToZero);
    makeTemporaryArgument(state, FORMAT_WORD, &whole);
    // For -2.75, the fraction is 0.75, down is -3.5 and up is -2.0, so the maximum gives -2.0. For
    // 2.75, down is 2.0 and up is 3.5, capped to 0, so it gives 2.0.
    HwInstruction* part = emit(HwOpcode::VECTOR_FRACTION, fraction, 1, 1);
    for (std::uint32_t k = 0; k < 2; ++k) {
      setVectorRegisterSource(state, part, k, &t[1], SWIZZLE_XYZW, FORMAT_WORD);
      vectorParams(state, part)[VP_ABSOLUTE + 2 * k] = 1;
    }
    HwInstruction* lower = emit(HwOpcode::VECTOR_ADD, down, 1, 1);
    setVectorRegisterSource(state, lower, 0, &t[1], SWIZZLE_XYZW, FORMAT_WORD);
    setVectorRegisterSource(state, lower, 1, &fraction, SWIZZLE_XYZW, FORMAT_WORD);
    vectorParams(state, lower)[VP_NEGATE + 2] = 1;
    HwInstruction* upper = emit(HwOpcode::VECTOR_ADD, up, 1, 1);
    setVectorRegisterSource(state, upper, 0, &t[1], SWIZZLE_XYZW, FORMAT_WORD);
    setVectorRegisterSource(state, upper, 1, &fraction, SWIZZLE_XYZW, FORMAT_WORD);
    HwInstruction* capped = emit(HwOpcode::VECTOR_MINIMUM, upToZero, 1, 1);
    setVectorRegisterSource(state, capped, 0, &up, SWIZZLE_XYZW, FORMAT_WORD);
    floatOperand(capped, 1, 0);
    HwInstruction* chosen = emit(HwOpcode::VECTOR_MAXIMUM, whole, 1, 1);
    setVectorRegisterSource(state, chosen, 0, &down, SWIZZLE_XYZW, FORMAT_WORD);
    setVectorRegisterSource(state, chosen, 1, &upToZero, SWIZZLE_XYZW, FORMAT_WORD);
  }

  // The factor is 2^-16. For 196613.0 the quotient's fraction is 5/65536; the add below then
  // leaves 3, the high half, in y of t[6], and the multiply by 65536.0 leaves 5, the low half, in
  // x of t[5].
  HwInstruction* high = emit(HwOpcode::VECTOR_MULTIPLY, t[3], 1, 1);
  setVectorRegisterSource(state, high, 0, &whole, SWIZZLE_XYZW, FORMAT_WORD);
  floatOperand(high, 1, 0x37800000u);

  HwInstruction* truncated = emit(HwOpcode::VECTOR_FRACTION, t[4], 1, 1);
  setVectorRegisterSource(state, truncated, 0, &t[3], SWIZZLE_XYZW, FORMAT_WORD);
  setVectorRegisterSource(state, truncated, 1, &t[3], SWIZZLE_XYZW, FORMAT_WORD);

  HwInstruction* low = emit(HwOpcode::VECTOR_ADD, t[6], 2, 2);
  setVectorRegisterSource(state, low, 0, &t[3], replicateSwizzle(0), FORMAT_WORD);
  setVectorRegisterSource(state, low, 1, &t[4], replicateSwizzle(0), FORMAT_WORD);
  vectorParams(state, low)[VP_NEGATE + 2] = 1;

  HwInstruction* scaled = emit(HwOpcode::VECTOR_MULTIPLY, t[5], 1, 3);
  // Carries y of t[6] into t[5], so that one register holds both halves for the conversion; hence
  // live mask 3 with write mask 1.
  setPreservedSource(state, scaled, 0, &t[6]);
  setVectorRegisterSource(state, scaled, 0, &t[4], replicateSwizzle(0), FORMAT_WORD);
  floatOperand(scaled, 1, 0x47800000u);

  if (!isSigned) {
    HwInstruction* convert = emit(HwOpcode::OPCODE_204_UNNAMED, t[7], 1, 1);
    setVectorRegisterSource(state, convert, 0, &t[5], SWIZZLE_XYZW, FORMAT_WORD);
  } else {
    // For -2.0 the halves are 65534 and -1, as the quotient is rounded down: the low half is not
    // negative but the high one can be, so each gets its own conversion opcode. Joined, 0xFFFE and
    // 0xFFFF make 0xFFFFFFFE, which is -2.
    HwArgument lowHalf;
    makeTemporaryArgument(state, FORMAT_WORD, &lowHalf);
    HwInstruction* convertLow = emit(HwOpcode::OPCODE_204_UNNAMED, lowHalf, 3, 3);
    setVectorRegisterSource(state, convertLow, 0, &t[5], replicateSwizzle(0), FORMAT_WORD);
    HwInstruction* convertHigh = emit(HwOpcode::OPCODE_203_UNNAMED, t[7], 0xC, 0xF);
    setPreservedSource(state, convertHigh, 0, &lowHalf);
    setVectorRegisterSource(state, convertHigh, 0, &t[5], replicateSwizzle(1), FORMAT_WORD);
  }

  HwInstruction* select = makeBefore(state, inst, HwOpcode::OPCODE_178_UNNAMED);
  paramWords(select)[0] = 7;
  takeDestination(state, select, inst);
  copyPredicate(state, select, inst);
  setSourceArgument(state, select, 0, &t[2]);
  setSourceRegister(state, select, 1, REG_IMMEDIATE, isSigned ? 0x7FFFFFFFu : 0xFFFFFFFFu, FORMAT_WORD);
  setSourceArgument(state, select, 2, &t[7]);
  replace(state, inst);
}

// Lets channel target compute what channel c did: each source's selector for c is replicated, and
// a supported swizzle delivering it in target is looked up. With selector 2 in channel y, moving
// to x asks for zzzz under mask 1. With checkOnly nothing changes and a missing swizzle returns
// false; without it the same case raises an error, so ask first.
bool retargetSourceChannels(BackendState* state, HwInstruction* inst, std::uint32_t c, std::uint32_t target,
                            bool checkOnly) {
  const std::uint32_t opcode = inst->opcode;
  if ((opcode >= HwOpcode::VECTOR_DOT_PRODUCT && opcode <= HwOpcode::VECTOR_CLIP_DOT_PRODUCT) ||
      (opcode >= HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT && opcode <= HwOpcode::VECTOR_EXP2))
    return true;
  const bool retargets = (opcode >= HwOpcode::VECTOR_MULTIPLY_ADD && opcode <= HwOpcode::VECTOR_FRACTION) ||
                         (opcode >= HwOpcode::VECTOR_GRADIENT_X && opcode <= HwOpcode::VECTOR_MAXIMUM) ||
                         opcode == HwOpcode::VECTOR_MOVE;
  if (!retargets) return false;
  std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t count = getVectorSourceCount(state, inst);
  Swizzle found[4] = {};
  for (std::uint32_t k = 0; k < count && k < 4; ++k) {
    const Swizzle wanted = replicateSwizzle(swizzleSelector(p[VP_SWIZZLE + k], c));
    if (!findSupportedSwizzle(state, inst, opcode, k, wanted, 1u << target, &found[k])) {
      if (checkOnly) return false;
      raiseVectorInternalError(state);
    }
  }
  // Applied only once each source has its swizzle, so a failed lookup does not leave the sources
  // half changed.
  if (!checkOnly)
    for (std::uint32_t k = 0; k < count && k < 4; ++k) p[VP_SWIZZLE + k] = found[k];
  return true;
}

// The table is built on the first call and shared from then on; slots not set here stay
// value-initialised. Some handlers free the instruction they are given and others keep it, so a
// caller must not count on it afterwards.
const ExpansionHandlers& getVectorExpansionHandlers() {
  static const ExpansionHandlers handlers = [] {
    ExpansionHandlers h{};
    h.handlers[EXPAND_VECTOR_158] = [](BackendState* s, HwInstruction* i, void*) { expandOpcode158(s, i); };
    h.handlers[EXPAND_VECTOR_SELECT] = [](BackendState* s, HwInstruction* i, void*) { expandSelectModes(s, i); };
    h.handlers[EXPAND_VECTOR_SINGLE_SOURCE] = [](BackendState* s, HwInstruction* i, void*) {
      splitByResultChannelLimit(s, i);
    };
    h.handlers[EXPAND_VECTOR_188_189] = [](BackendState* s, HwInstruction* i, void*) {
      splitTwoChannelInstruction(s, i);
    };
    h.handlers[EXPAND_VECTOR_254] = [](BackendState* s, HwInstruction* i, void*) { expandOpcode254(s, i); };
    h.handlers[EXPAND_PACK_63] = [](BackendState* s, HwInstruction* i, void*) { expandInterleave(s, i); };
    h.handlers[EXPAND_PAIRED_OPERANDS] = [](BackendState* s, HwInstruction* i, void*) { expandHalfSelectOps(s, i); };
    h.handlers[EXPAND_VECTOR_175] = [](BackendState* s, HwInstruction* i, void*) { expandOpcode175(s, i); };
    h.handlers[EXPAND_VECTOR_FLOAT_TO_INTEGER] = [](BackendState* s, HwInstruction* i, void*) {
      expandOpcode252Vector(s, i);
    };
    return h;
  }();
  return handlers;
}

}  // namespace vorna
