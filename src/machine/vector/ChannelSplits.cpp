// Channel splits of vector instructions.
#include "machine/vector/ChannelSplits.h"

#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/vector/ChannelPairCopies.h"
#include "machine/vector/SwizzleSupport.h"

namespace vorna {

namespace {


// Splits vector instructions into pieces that each write some of the destination channels. A piece
// that follows another names the earlier result as its preserved source, so channels it does not
// write carry over and the final piece holds the whole value. splitInstructionByChannels builds
// such copies by mask, and splitVectorInstructionBySources adds swizzles and pair flags for each
// half. The block-local preparation instead rewrites gradient instructions in place, so that each
// piece reads one channel pair.
const HwArgument* preservedOf(const HwInstruction* inst) {
  return inst->preservedSources != nullptr ? inst->preservedSources[0] : nullptr;
}

// Source 0 of the move reads 0.0 in every channel.
void setZeroVectorSource(BackendState* state, HwInstruction* move) {
  HwArgument head;
  initArgument(&head);
  head.registerType = REG_IMMEDIATE_VECTOR;
  setSourceArgument(state, move, 0, &head);
  // A vector source spans VECTOR_SOURCE_ARGUMENTS places: the head marks it as an immediate vector
  // and the places behind it hold the values, so all of them are set.
  for (std::uint32_t c = 1; c < VECTOR_SOURCE_ARGUMENTS; ++c) setSourceRegister(state, move, c, REG_IMMEDIATE, 0, FORMAT_WORD);
  std::uint32_t* p = vectorParams(state, move);
  p[VP_SWIZZLE] = SWIZZLE_XYZW;
  p[VP_FORMAT] = FORMAT_WORD;
}

}  // namespace

// With masks 3 and 12 and a temporary destination, the first copy writes x and y to a new
// temporary, and the second preserves that temporary, writes z and w and takes over the original
// destination. The copies are not put into a block, and the original is left without its temporary
// destination, so the caller must place the copies and dispose of the original.
void splitInstructionByChannels(BackendState* state, HwInstruction* inst, ChannelMask maskA, HwInstruction** outA,
                                ChannelMask maskB, HwInstruction** outB) {
  if (inst->destinationCount != 1) raiseVectorInternalError(state);
  if (outA) *outA = nullptr;
  if (outB) *outB = nullptr;
  const ChannelMask masks[2] = {maskA, maskB};
  HwInstruction* copies[2] = {};
  const bool temporary = inst->destinations[0].registerType == REG_TEMPORARY;
  for (std::uint32_t h = 0; h < 2; ++h) {
    // An empty mask yields no copy and a null result; the other copy then counts as both first and
    // last and takes the destination directly.
    if (masks[h] == 0) continue;
    HwInstruction* copy = createInstruction(state);
    setOpcode(state, copy, inst->opcode);
    const bool first = h == 0 || maskA == 0;
    const bool last = h == 1 || maskB == 0;
    // A destination that is not a temporary is shared: both copies name the same register and
    // write their own channels of it, so no link between them is needed.
    if (!temporary) {
      if (const HwArgument* kept = preservedOf(inst)) setPreservedSource(state, copy, 0, kept);
      setDestination(state, copy, 0, &inst->destinations[0]);
    } else {
      if (!first) setPreservedSource(state, copy, 0, &copies[0]->destinations[0]);
      else if (const HwArgument* kept = preservedOf(inst)) setPreservedSource(state, copy, 0, kept);
      if (first && !last)
        setDestinationRegister(state, copy, 0, REG_TEMPORARY, newTemporary(state), inst->destinations[0].dataFormat);
      else
        transferDestinationArgument(state, copy, 0, inst, 0);
    }
    copy->writeMasks[0] = masks[h];
    copyPredicate(state, copy, inst);
    copyParamBlockForClone(state, copy, inst);
    for (std::uint32_t s = 0; s < inst->sourceCount; ++s) setSourceArgument(state, copy, s, &inst->sources[s]);
    copies[h] = copy;
  }
  HwInstruction* lastCopy = copies[1] ? copies[1] : copies[0];
  if (lastCopy) lastCopy->liveMasks[0] = inst->liveMasks[0];
  // Of the first copy's result, only the channels the second passes through are needed. This is
  // asked after the second copy has its write mask, predicate and preserved source.
  if (copies[0] && copies[1]) copies[0]->liveMasks[0] = getDestinationPassThroughChannels(state, copies[1], 0);
  if (outA) *outA = copies[0];
  if (outB) *outB = copies[1];
}

// Swizzles and pair flags are set per source, with bit k of upperFlags belonging to source k:
// flags of 5 make sources 0 and 2 read the upper pair and clear the flag of source 1. Placing the
// copies remains with the caller, as in splitInstructionByChannels.
void splitVectorInstructionBySources(BackendState* state, HwInstruction* inst, const VectorSourceHalf* halves,
                                     HwInstruction** first, HwInstruction** second) {
  HwInstruction* copies[2] = {};
  splitInstructionByChannels(state, inst, halves[0].channels, &copies[0], halves[1].channels, &copies[1]);
  const std::uint32_t count = getVectorSourceCount(state, inst);
  for (std::uint32_t h = 0; h < 2; ++h) {
    HwInstruction* copy = copies[h];
    if (copy == nullptr) continue;
    if (copy->opcode == HwOpcode::VECTOR_MULTIPLY_ADD_NARROW)
      changeOpcodeKeepingParams(state, copy, HwOpcode::VECTOR_MULTIPLY_ADD);
    std::uint32_t* p = vectorParams(state, copy);
    for (std::uint32_t k = 0; k < count && k < 4; ++k) {
      p[VP_SWIZZLE + k] = halves[h].swizzles[k];
      if (((halves[h].upperFlags >> k) & 1) != 0) p[VP_UPPER_PAIR] |= 1u << k;
      else p[VP_UPPER_PAIR] &= ~(1u << k);
    }
  }
  *first = copies[0];
  *second = copies[1];
}

void prepareVectorInstructionsForBlockLocal(BackendState* state) {
  const std::uint32_t opcodes[2] = {HwOpcode::VECTOR_GRADIENT_X, HwOpcode::VECTOR_GRADIENT_Y};
  for (std::uint32_t opcode : opcodes) {
    // The pieces join the same list behind the instructions that were there; they read one
    // pair already and are not split again.
    ListLink* const last = state->opcodeLists[opcode].tail;
    ListLink* next = state->opcodeLists[opcode].head;
    for (bool done = next == nullptr; !done;) {
      ListLink* link = next;
      // The end test and the next link are both taken now, because the instruction holding this
      // link may be freed at the end of the pass.
      done = link == last;
      next = link->next;
      HwInstruction* inst = instructionOfOpcodeLink(link);
      if (inst->opcode != HwOpcode::VECTOR_GRADIENT_X && inst->opcode != HwOpcode::VECTOR_GRADIENT_Y)
        raiseVectorInternalError(state);
      std::uint32_t* p = vectorParams(state, inst);
      if (p[VP_FORMAT] != 0) continue;
      HwBlock* block = inst->block;

      // A destination of another format is reached through a conversion move.
      if (inst->destinations[0].dataFormat != FORMAT_WORD) {
        // The move takes the original destination first, and only then is the instruction pointed
        // at the word temporary. From here on the pieces can be chained in word format, and the
        // move alone converts the result.
        HwInstruction* move = createInstruction(state);
        setOpcode(state, move, HwOpcode::VECTOR_MOVE);
        transferDestinationArgument(state, move, 0, inst, 0);
        move->writeMasks[0] = 15;
        move->liveMasks[0] = 15;
        const std::uint32_t t = newTemporary(state);
        setSourceRegister(state, move, 0, REG_TEMPORARY, t, FORMAT_WORD);
        std::uint32_t* q = vectorParams(state, move);
        q[VP_SWIZZLE] = SWIZZLE_XYZW;
        q[VP_FORMAT] = FORMAT_WORD;
        insertInstructionAfter(state, block, move, inst);
        setDestinationRegister(state, inst, 0, REG_TEMPORARY, t, FORMAT_WORD);
      }

      const ChannelMask written = inst->writeMasks[0];
      const Swizzle swizzle = p[VP_SWIZZLE];
      // Sorts the written channels by the source channel they read. A mask of 15 with swizzle
      // 0x688 gives masks 1, 2, 4 and 8 and no constants, so the lower pair covers channels 3 and
      // the upper pair channels 12.
      ChannelMask bySelector[4] = {};
      ChannelMask constants = 0;
      for (std::uint32_t c = 0; c < 4; ++c) {
        if (!((written >> c) & 1)) continue;
        const SwizzleSelector s = swizzleSelector(swizzle, c);
        if (s < 4) bySelector[s] |= 1u << c;
        else constants |= 1u << c;
      }

      // Five is the most there can be: two for the lower pair, two for the upper pair and one for
      // the constants.
      HwInstruction* pieces[5] = {};
      std::uint32_t count = 0;
      auto piece = [&](ChannelMask mask, std::uint32_t half, Swizzle chosen) {
        if (mask != 0) pieces[count++] = cloneInstructionForHalf(state, block, inst, mask, half, chosen);
      };
      // The lower pair, whole or channel by channel.
      const ChannelMask lower = bySelector[0] | bySelector[1];
      if (lower != 0) {
        Swizzle found = 0;
        if (findSupportedSwizzle(state, inst, inst->opcode, 0, swizzle, lower, &found)) {
          piece(lower, 0, found);
        } else {
          piece(bySelector[0], 0, replicateSwizzle(0));
          piece(bySelector[1], 0, replicateSwizzle(1));
        }
      }
      // The upper pair, read as x and y of the registers it starts at.
      const ChannelMask upper = bySelector[2] | bySelector[3];
      if (upper != 0) {
        // Source z becomes selector 0 and w selector 1. If only destination channel w reads source
        // w, bit 9 is set and the swizzle is 0x200; the channels reading z need no bits.
        Swizzle shifted = 0;
        for (std::uint32_t c = 0; c < 4; ++c)
          if ((bySelector[3] >> c) & 1) shifted |= 1u << (3 * c);
        Swizzle found = 0;
        if (findSupportedSwizzle(state, inst, inst->opcode, 0, shifted, upper, &found)) {
          piece(upper, 1, found);
        } else {
          piece(bySelector[2], 1, replicateSwizzle(0));
          piece(bySelector[3], 1, replicateSwizzle(1));
        }
      }
      // Selectors 4 to 7 are constants, whose gradient is 0, so these channels are written by a
      // move of zeros under the same predicate as the instruction.
      if (constants != 0) {
        HwInstruction* move = createInstruction(state);
        setOpcode(state, move, HwOpcode::VECTOR_MOVE);
        copyPredicate(state, move, inst);
        move->writeMasks[0] = constants;
        setZeroVectorSource(state, move);
        // Each piece goes directly before the original, so block order matches the order in the
        // array and every piece follows the one it preserves.
        insertInstructionBefore(state, block, move, inst);
        pieces[count++] = move;
      }

      // Chain the pieces: each keeps what the one before wrote; the last takes the destination.
      for (std::uint32_t k = 0; k < count; ++k) {
        HwInstruction* part = pieces[k];
        const bool last = k + 1 == count;
        // A clone may carry over the original's preserved source; it is cleared first, so the
        // first piece ends up with none when the original had none.
        setPreservedSource(state, part, 0, nullptr);
        if (k == 0) {
          if (const HwArgument* kept = preservedOf(inst)) setPreservedSource(state, part, 0, kept);
        } else {
          setPreservedSource(state, part, 0, &pieces[k - 1]->destinations[0]);
        }
        if (last) transferDestinationArgument(state, part, 0, inst, 0);
        else setDestinationRegister(state, part, 0, REG_TEMPORARY, newTemporary(state), FORMAT_WORD);
        // Inner results count as fully live because the next piece carries them on; the last piece
        // inherits the live channels of the original.
        part->liveMasks[0] = last ? inst->liveMasks[0] : 15;
      }
      removeInstruction(state, block, inst);
      freeInstruction(state, inst);
    }
  }
}

}  // namespace vorna
