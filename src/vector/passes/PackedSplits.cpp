// Splitting packed results of the two-selector blends into one-selector blends.
#include "vector/passes/PackedSplits.h"

#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/vector/VectorModel.h"

namespace vorna {

namespace {

// Rewrites blends on packed results as simpler blends placed before the instruction they replace.
// Operands first pass, where needed, through steps that spread their alpha or combine them with a
// constant, and these leave their result in a new temporary for a later blend to read. The
// parameter words and sources of the replaced instruction are read until the end, so it must stay
// intact meanwhile; neither split removes it. The last blend takes over its destination and live
// mask. Unwritten channels come from a preserved source, which is also how separate colour and
// alpha blends join into one result.
constexpr std::uint32_t BLEND_ONE_SELECTOR = 119;
constexpr std::uint32_t BLEND_THREE_SOURCES = 121;
constexpr std::uint32_t CHANNEL_W = 8;
// The hardware constant the combine step reads as its first operand.
constexpr std::uint32_t COMBINE_CONSTANT = 112;

// A new instruction carrying the replaced one's predicate; placed later by `place`.
HwInstruction* makeFor(BackendState* state, const HwInstruction* replaced, std::uint32_t opcode) {
  HwInstruction* inst = createInstruction(state);
  setOpcode(state, inst, opcode);
  copyPredicate(state, inst, replaced);
  return inst;
}

// Calls with the same `before` keep their order in the block, so a step that defines a temporary
// has to be placed ahead of the one that reads it.
void place(BackendState* state, HwInstruction* inst, HwInstruction* before) {
  insertInstructionBefore(state, before->block, inst, before);
}

void setImmediateZero(BackendState* state, HwInstruction* inst, std::uint32_t i) {
  setSourceRegister(state, inst, i, REG_IMMEDIATE, 0, FORMAT_WHOLE);
}

void setNewTemporaryDestination(BackendState* state, HwInstruction* inst, std::uint32_t format, HwArgument* out) {
  makeTemporaryArgument(state, format, out);
  setDestination(state, inst, 0, out);
}

// Null covers both an instruction without a table of preserved sources and one whose first entry
// is empty.
const HwArgument* preservedOf(const HwInstruction* inst) {
  return inst->preservedSources != nullptr ? inst->preservedSources[0] : nullptr;
}

// The replaced instruction's destination, live mask (and write mask where given) on `to`.
void takeDestination(BackendState* state, HwInstruction* to, const HwInstruction* from) {
  setDestination(state, to, 0, &from->destinations[0]);
  to->liveMasks[0] = from->liveMasks[0];
}

// Taken from the live mask, not the write mask: a live mask of 11 gives 3, so x and y count as
// colour and w is dealt with apart.
std::uint32_t colourChannels(const HwInstruction* inst) { return inst->liveMasks[0] & 7; }

// Source 4/7 is source 0 of the blend, 5/8 source 1.
const HwArgument* selectedSource(BackendState* state, const HwInstruction* inst, std::uint32_t word) {
  switch (word) {
    case 4: case 7: return &inst->sources[0];
    case 5: case 8: return &inst->sources[1];
    default: raiseVectorInternalError(state);
  }
}

// The combine step of `value` under the two selector words, or the value as it stands.
void combine(BackendState* state, HwInstruction* inst, const HwArgument* value, std::uint32_t colourWord,
             std::uint32_t alphaWord, HwArgument* out) {
  // With both words zero no instruction is made and the result is the operand itself, so callers
  // can use it without asking which case applied.
  if (colourWord == 0 && alphaWord == 0) {
    *out = *value;
    return;
  }
  // The mask limits the step to the parts that ask for it: 15 for both, 7 for colour alone, 8 for
  // alpha alone.
  const std::uint32_t mask = colourWord && alphaWord ? 15 : colourWord ? 7 : 8;
  makeCombinedOperandTemporary(state, inst, value, mask, out);
}

}  // namespace

// Blends the hardware constant with the operand into a new temporary of the operand's format. The
// step goes directly before inst, so inst or a blend placed later can read it.
void makeCombinedOperandTemporary(BackendState* state, HwInstruction* inst, const HwArgument* operand,
                                  std::uint32_t writeMask, HwArgument* out) {
  HwInstruction* blend = makeFor(state, inst, BLEND_ONE_SELECTOR);
  HwArgument result;
  setNewTemporaryDestination(state, blend, operand->dataFormat, &result);
  blend->writeMasks[0] = writeMask;
  blend->liveMasks[0] = 15;
  setSourceRegister(state, blend, 0, REG_HARDWARE_CONSTANT, COMBINE_CONSTANT, FORMAT_WHOLE);
  setSourceArgument(state, blend, 1, operand);
  std::uint32_t* p = paramWords(blend);
  const std::uint32_t words[6] = {0, 0, 1, 1, 19, 19};
  for (std::uint32_t w = 0; w < 6; ++w) p[w] = words[w];
  // A partial mask leaves channels unwritten, and these must still hold the operand's own value:
  // with mask 7, w passes through unchanged. With mask 15 there is nothing to keep.
  if (writeMask != 15) setPreservedSource(state, blend, 0, operand);
  place(state, blend, inst);
  *out = result;
}

// Spreads channel 3 of the operand over a new temporary, for colour channels that need to read
// alpha. A packed operand gives a packed copy; other formats go through a swizzled move and give a
// whole-format one.
void replicateAlphaOperand(BackendState* state, HwInstruction* inst, const HwArgument* operand, HwArgument* out) {
  HwArgument result;
  HwInstruction* copy;
  if (operand->dataFormat == FORMAT_PACKED) {
    copy = makeFor(state, inst, HwOpcode::PACKED_CHANNEL_MOVE);
    setNewTemporaryDestination(state, copy, FORMAT_PACKED, &result);
    // Both slots name the same operand and the same channel, so a written channel gets alpha
    // whichever slot it draws on.
    setSourceArgument(state, copy, 0, operand);
    setSourceArgument(state, copy, 1, operand);
    setPairedOperandWord(state, copy, 0, 3);
    setPairedOperandWord(state, copy, 1, 3);
  } else {
    copy = makeFor(state, inst, HwOpcode::SWIZZLED_MOVE);
    setNewTemporaryDestination(state, copy, FORMAT_WHOLE, &result);
    std::uint32_t* p = paramWords(copy);
    p[VP_SWIZZLE] = replicateSwizzle(3);
    p[VP_FORMAT] = FORMAT_WHOLE;
    setSourceArgument(state, copy, 0, operand);
  }
  copy->writeMasks[0] = 15;
  copy->liveMasks[0] = 15;
  place(state, copy, inst);
  *out = result;
}

void splitPackedOpcode120(BackendState* state, HwInstruction* inst) {
  const std::uint32_t* p = paramWords(inst);
  // These four words are the ones fill passes on as words 0 and 1 of a blend; 24 and 25 are
  // refused in them before anything is built.
  const std::uint32_t selectorWords[4] = {0, 1, 6, 7};
  for (std::uint32_t w : selectorWords)
    if (p[w] == 24 || p[w] == 25) raiseVectorInternalError(state);
  const std::uint32_t c = colourChannels(inst);
  const HwArgument* preserved = preservedOf(inst);

  // A constant's alpha copied beside the colour: one three-source blend.
  if (c != 0 && p[0] == 0 && p[1] == 0 && p[3] == 0 && p[4] == 0 && p[6] == 0 && p[7] == 0 && p[8] == 0 &&
      p[11] == 0 && p[2] != 0 && p[9] != 0) {
    HwInstruction* m = makeFor(state, inst, BLEND_THREE_SOURCES);
    takeDestination(state, m, inst);
    m->writeMasks[0] = inst->writeMasks[0];
    if (preserved) setPreservedSource(state, m, 0, preserved);
    const std::uint32_t words[13] = {0, 0, 1, 0, 0, 18, 224, 0, 0, 0, 1, 0, 18};
    for (std::uint32_t w = 0; w < 13; ++w) paramWords(m)[w] = words[w];
    // The three-source form takes the two operands in the opposite order, with an immediate zero
    // in the third place.
    setSourceArgument(state, m, 0, &inst->sources[1]);
    setSourceArgument(state, m, 1, &inst->sources[0]);
    setImmediateZero(state, m, 2);
    place(state, m, inst);
    return;
  }

  // Sets up a one-selector blend from the four words at base, 0 for colour or 6 for alpha; words 5
  // and 10 go to both alike. A nonzero combine word swaps source 0 for its combined form, which is
  // built once at full mask and then shared by the two blends.
  auto fill = [&](HwInstruction* blend, std::uint32_t base, std::uint32_t combineWord, HwArgument* combined,
                  bool* haveCombined) {
    std::uint32_t* q = paramWords(blend);
    q[0] = p[base + 0];
    q[1] = p[base + 1];
    q[2] = p[base + 2];
    q[3] = p[base + 3];
    q[4] = p[5];
    q[5] = p[10];
    setSourceArgument(state, blend, 1, &inst->sources[1]);
    if (combineWord != 0) {
      if (!*haveCombined) makeCombinedOperandTemporary(state, inst, &inst->sources[0], 15, combined);
      *haveCombined = true;
      setSourceArgument(state, blend, 0, combined);
    } else {
      setSourceArgument(state, blend, 0, &inst->sources[0]);
    }
  };
  HwArgument combined;
  bool haveCombined = false;

  // Colour and alpha select alike: one blend for every channel.
  const bool equalParts = p[0] == p[6] && p[2] == p[8] && p[1] == p[7] && p[3] == p[9] && p[4] == p[11];
  // Words 5 and 10 need no comparison, as fill gives both to either blend. When a combine word is
  // set, a 5 or 8 in word 2 or 3 also rules out the single blend, and the parts are built
  // separately.
  if (equalParts && (p[4] == 0 || (p[2] != 5 && p[2] != 8 && p[3] != 5 && p[3] != 8))) {
    HwInstruction* blend = makeFor(state, inst, BLEND_ONE_SELECTOR);
    takeDestination(state, blend, inst);
    blend->writeMasks[0] = inst->liveMasks[0];
    fill(blend, 0, p[4], &combined, &haveCombined);
    place(state, blend, inst);
    return;
  }

  // The colour part from words 0-3, the alpha part from words 6-9.
  HwInstruction* colour = nullptr;
  HwInstruction* alpha = nullptr;
  if (c != 0) {
    colour = makeFor(state, inst, BLEND_ONE_SELECTOR);
    colour->writeMasks[0] = c;
    // fill may insert the combine step, so it has to run before the blend is placed; the other
    // order would put the blend ahead of the temporary it reads.
    fill(colour, 0, p[4], &combined, &haveCombined);
    place(state, colour, inst);
  }
  if (inst->liveMasks[0] & CHANNEL_W) {
    alpha = makeFor(state, inst, BLEND_ONE_SELECTOR);
    alpha->writeMasks[0] = CHANNEL_W;
    fill(alpha, 6, p[11], &combined, &haveCombined);
    place(state, alpha, inst);
  }
  // When only one part is live it is both first and last, and no chaining is needed. When neither
  // is live, nothing has been built and the function ends.
  HwInstruction* first = colour ? colour : alpha;
  HwInstruction* last = alpha ? alpha : colour;
  if (first == nullptr) return;
  takeDestination(state, last, inst);
  if (colour && alpha) {
    // Colour goes to a temporary that alpha keeps as its preserved source. With all four channels
    // live, colour writes 7, alpha writes 8, and alpha's destination ends up with both.
    HwArgument chained;
    setNewTemporaryDestination(state, colour, FORMAT_PACKED, &chained);
    setPreservedSource(state, alpha, 0, &chained);
    // Asked after alpha has its live mask and preserved source, since the channels alpha passes
    // through are the ones colour must keep live.
    colour->liveMasks[0] = getDestinationPassThroughChannels(state, alpha, 0);
  }
  // The older value enters at the start of the chain and reaches the final destination through the
  // blends that follow.
  if (preserved) setPreservedSource(state, first, 0, preserved);
}

void splitPackedOpcode123(BackendState* state, HwInstruction* inst) {
  const std::uint32_t* p = paramWords(inst);
  if ((p[1] != 8 && p[1] != 5) || (p[2] != 9 && p[2] != 6)) raiseVectorInternalError(state);
  const std::uint32_t c = colourChannels(inst);

  // Source 1: the alpha operand, spread when the colour reads it too.
  HwArgument second = inst->sources[1];
  // If no colour channel is live, the operand's own w is enough and the copy is saved.
  if (p[1] == 8 && c != 0) replicateAlphaOperand(state, inst, &inst->sources[1], &second);
  HwArgument secondCombined;
  combine(state, inst, &second, p[5], p[8], &secondCombined);

  // Source 2: the operand the colour (word 0) and alpha (word 3) parts select.
  const HwArgument* a = selectedSource(state, inst, p[0]);
  const HwArgument* b = selectedSource(state, inst, p[3]);
  HwArgument third;
  // The pointers are equal when both words name the same operand, as 4 and 7 do for source 0; then
  // one value serves colour and alpha. Words 4 and 8 name different operands, which must first be
  // gathered into one.
  if (a == b) {
    HwArgument value = *a;
    if (p[0] == 8 && c != 0) replicateAlphaOperand(state, inst, a, &value);
    combine(state, inst, &value, p[4], p[7], &third);
  } else {
    HwArgument colourValue = *a;
    if (p[0] == 8) replicateAlphaOperand(state, inst, a, &colourValue);
    // One packed operand is enough to make the gathered value packed.
    const std::uint32_t format =
        a->dataFormat == FORMAT_PACKED || b->dataFormat == FORMAT_PACKED ? FORMAT_PACKED : FORMAT_WHOLE;
    HwArgument parts[2];
    const HwArgument* from[2] = {&colourValue, b};
    const std::uint32_t masks[2] = {7, CHANNEL_W};
    // The first pass writes xyz from the colour operand. The second writes w from the alpha
    // operand and keeps the first result, so the second temporary holds all four channels, and it
    // is the one read afterwards.
    for (std::uint32_t k = 0; k < 2; ++k) {
      HwInstruction* gather = makeFor(state, inst, BLEND_ONE_SELECTOR);
      setNewTemporaryDestination(state, gather, format, &parts[k]);
      gather->writeMasks[0] = masks[k];
      gather->liveMasks[0] = k == 0 ? 7 : 15;
      setSourceArgument(state, gather, 0, from[k]);
      setImmediateZero(state, gather, 1);
      std::uint32_t* q = paramWords(gather);
      q[0] = 0;
      q[2] = 1;
      q[3] = 0;
      q[4] = 18;
      q[5] = 18;
      if (k == 1) setPreservedSource(state, gather, 0, &parts[0]);
      place(state, gather, inst);
    }
    combine(state, inst, &parts[1], p[4], p[7], &third);
  }

  HwInstruction* m = makeFor(state, inst, BLEND_THREE_SOURCES);
  takeDestination(state, m, inst);
  m->writeMasks[0] = inst->writeMasks[0];
  if (const HwArgument* preserved = preservedOf(inst)) setPreservedSource(state, m, 0, preserved);
  std::uint32_t* q = paramWords(m);
  // The check at the top leaves 9 or 6 here, so 9 becomes 7 and 6 becomes 4.
  q[0] = p[2] == 9 ? 7 : 4;
  q[1] = 0;
  q[2] = p[6];
  q[3] = 1;
  q[4] = 0;
  q[5] = p[10] == 0 ? 18 : 19;
  q[6] = 222;
  q[7] = 7;
  q[8] = 0;
  q[9] = p[9];
  q[10] = 1;
  q[11] = 0;
  // Repeats word 5, so both places hold 18 when word 10 of the replaced instruction is zero and 19
  // otherwise.
  q[12] = q[5];
  setSourceArgument(state, m, 0, &inst->sources[2]);
  setSourceArgument(state, m, 1, &secondCombined);
  setSourceArgument(state, m, 2, &third);
  // Placed last, after the steps that define its second and third operands.
  place(state, m, inst);
}

}  // namespace vorna
