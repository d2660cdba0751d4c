// The per-block clean-up of pack and blend instructions and the sinking of packs below
// joins.
#include "machineopt/vector/VectorSimplification.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/ChainQueries.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machineopt/blend/BlendForms.h"
#include "machineopt/simplify/CopyPropagation.h"
#include "machineopt/simplify/SimplificationEngine.h"
#include "machineopt/vector/PackChannels.h"

namespace vorna {

namespace {

// The immediate whose every 8-bit channel is 1.0.
bool isAllOnes(const HwArgument& argument) { return isImmediateValue(argument, ALL_ONES) && argument.dataFormat == FORMAT_WHOLE; }

// The block is taken from the instruction itself, so it must still be linked. A walk over the
// block has to fetch its next pointer before calling this.
void unlinkAndFree(BackendState* state, HwInstruction* inst) {
  removeInstruction(state, inst->block, inst);
  freeInstruction(state, inst);
}

// A pack's component selector of source slot i.
std::uint32_t componentOf(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  return getPairedOperandWord(state, inst, i);
}

// Opcode 1 writing every channel; the pass-through goes with an unpredicated instruction.
void becomeFullMove(BackendState* state, HwInstruction* inst) {
  setOpcode(state, inst, HwOpcode::MOVE);
  inst->writeMasks[0] = ALL_CHANNELS;
  // A predicated move that does not execute must still yield the old value, so its pass-through
  // stays.
  if (isUnpredicated(inst)) removePreservedSource(state, inst);
}

// The same-format operation of a data format (a move, or the pack of that format).
std::uint32_t sameFormatOpcode(BackendState* state, std::uint32_t format) {
  switch (format) {
    case FORMAT_WORD: return HwOpcode::MOVE;
    case FORMAT_HALF: return HwOpcode::HALF_PACK;
    case FORMAT_PACKED: return HwOpcode::PACKED_CHANNEL_MOVE;
    case FORMAT_WHOLE: return HwOpcode::CHANNEL_MOVE;
    default: raiseBackendErrorInCore(state);
  }
}

// The result is the union of the read masks over the destination register's chain, or 0 when the
// register has no chain.
std::uint32_t readMaskOfDestination(BackendState* state, const HwInstruction* inst) {
  const HwArgument& destination = inst->destinations[0];
  const RegisterChain* chain = findRegisterChainOrNone(state, destination.registerType, destination.registerNumber);
  return chain != nullptr ? unionChainReadMasks(state, chain) : 0;
}

// Rule 3b: a pack that keeps part of an old value takes that value into its free source
// slot and writes every live channel itself.
std::uint32_t completePack(BackendState* state, HwInstruction* inst) {
  struct Pair {
    HwArgument argument;
    std::uint32_t component = 0;
    bool present = false;
  };
  // The caller has already checked that a preserved source exists; it is dereferenced below
  // without another test.
  const HwArgument* preserved = preservedSourceOf(inst);
  const std::uint32_t written = inst->writeMasks[0];
  const std::uint32_t live = inst->liveMasks[0];
  Pair channels[4];
  std::uint32_t slot = 0;
  // Written channels draw on the two source slots in turn, starting with slot 0. With a write mask
  // of 0b1010, channel 1 comes from slot 0 and channel 3 from slot 1. A channel the pack does not
  // write comes from the preserved value, at its own position. The arguments are copied, so the
  // later edits of the sources cannot disturb them.
  for (std::uint32_t k = 0; k < 4; ++k) {
    if ((written >> k & 1u) != 0) {
      channels[k] = {inst->sources[slot], componentOf(state, inst, slot), true};
      slot ^= 1u;
    } else {
      channels[k] = {*preserved, k, true};
    }
  }
  // Three live channels are widened to all four, which changes the slot assignment. For live
  // 0b1011 the dead channel 2 still takes its turn on slot 0, so channels 1 and 3 both fall to
  // slot 1 and have to agree.
  const std::uint32_t mask = channelCount(live) == 3 ? ALL_CHANNELS : live;
  Pair slots[2];
  std::uint32_t index = 0;
  for (std::uint32_t k = 0; k < 4; ++k) {
    if ((mask >> k & 1u) == 0) continue;
    if ((live >> k & 1u) != 0) {
      // Channels that share a slot must want the same argument and the same component, since a
      // slot holds just one of each. A conflict returns before anything in the instruction has
      // been changed.
      Pair& target = slots[index];
      if (!target.present)
        target = channels[k];
      else if (!isSameArgument(&target.argument, &channels[k].argument) || target.component != channels[k].component)
        return 0;
    }
    index ^= 1u;
  }
  inst->writeMasks[0] = mask;
  for (std::uint32_t s = 0; s < 2; ++s) {
    if (slots[s].present) {
      setSourceArgument(state, inst, s, &slots[s].argument);
      setPairedOperandWord(state, inst, s, slots[s].component);
    } else {
      // A slot that no live channel uses gets the constant zero, so it no longer keeps its former
      // register in use.
      setSourceRegister(state, inst, s, REG_IMMEDIATE, 0, FORMAT_WHOLE);
      setPairedOperandWord(state, inst, s, 0);
    }
  }
  // Each live channel is now written by the pack itself, so nothing is left for the preserved
  // source to supply.
  removePreservedSource(state, inst);
  return 1;
}

// Rule 5: a pack whose lowest written channel copies its own register's channel onto
// itself stops writing it; 1 when the instruction was freed.
std::uint32_t dropSelfCopiedChannel(BackendState* state, HwInstruction* inst, std::uint32_t* changed) {
  const HwArgument& destination = inst->destinations[0];
  const HwArgument& source = inst->sources[0];
  // With more than two written channels, slot 0 would feed a second channel as well and could not
  // be given up for the lowest one alone.
  if (destination.registerType != source.registerType || destination.registerNumber != source.registerNumber ||
      source.isIndexed() || channelCount(inst->writeMasks[0]) > 2)
    return 0;
  const std::uint32_t c = lowestChannel(inst->writeMasks[0]);
  if (componentOf(state, inst, 0) != c) return 0;
  inst->writeMasks[0] &= ~(1u << c);
  // When the self-copy was the only channel written, the instruction has no effect left and is
  // freed; the caller must not touch it after a return of 1.
  if (inst->writeMasks[0] == 0) {
    unlinkAndFree(state, inst);
    return 1;
  }
  // The remaining channel is now the lowest one and therefore reads slot 0, so slot 1's argument
  // and selector move down. With mask 0b0110 and channel 1 copied onto itself, the mask becomes
  // 0b0100 and channel 2, fed by slot 1 until now, is fed by slot 0.
  const std::uint32_t component = componentOf(state, inst, 1);
  transferSourceArgument(state, inst, 0, inst, 1);
  setPairedOperandWord(state, inst, 0, component);
  *changed = 1;
  return 0;
}

// Rule 7: minimum or maximum of the constants zero and all ones is one of them.
void foldConstantMinMax(HwInstruction* inst, BackendState* state, std::uint32_t* changed) {
  std::uint32_t* w = paramWords(inst);
  // A zero factor in word 0 or 1 counts as one when its flag in word 2 or 3 is set, so this
  // accepts only blends that use both sources unscaled.
  if (w[0] != 0 || w[1] != 0 || w[2] == 0 || w[3] == 0) return;
  const std::uint32_t mask = inst->writeMasks[0];
  std::uint32_t operation = 0;
  bool agree = true;
  const auto count = [&](std::uint32_t op) {
    if (operation == 0) operation = op;
    agree = agree && op == operation;
  };
  // Word 4 is the operation of channels 0 to 2 and word 5 that of channel 3. The operation of
  // channels that are not written is left out of the comparison.
  if ((mask & 7u) != 0) count(w[4]);
  if ((mask & CHANNEL_3) != 0) count(w[5]);
  if (!agree || (operation != BLEND_MINIMUM && operation != BLEND_MAXIMUM)) return;
  const HwArgument& a = inst->sources[0];
  const HwArgument& b = inst->sources[1];
  const bool aZero = isImmediateValue(a, 0), aOnes = isAllOnes(a);
  const bool bZero = isImmediateValue(b, 0), bOnes = isAllOnes(b);
  if (!(aZero || aOnes) || !(bZero || bOnes)) return;
  // The second source is the answer for min(1, 0) = 0 and for max(0, 1) = 1. In the other
  // combinations, such as min(0, 1) = 0 or two equal constants, the first source already holds the
  // result.
  const bool takeSecond = (aOnes && bZero && operation == BLEND_MINIMUM) || (aZero && bOnes && operation == BLEND_MAXIMUM);
  // `b` refers to source slot 1 itself, so its format is read before the transfer and the
  // overwrite below touch that slot.
  const std::uint32_t format = b.dataFormat;
  if (takeSecond) transferSourceArgument(state, inst, 0, inst, 1);
  // What remains is the first source times one plus zero times zero, which is a plain copy in
  // blend form.
  setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, format);
  w[1] = 0;
  w[3] = 0;
  w[4] = BLEND_ADD;
  w[5] = BLEND_ADD;
  *changed = 1;
}

// The peephole rules of one instruction; 1 when the instruction was freed.
std::uint32_t applyPeepholeRules(BackendState* state, HwInstruction* inst, std::uint32_t* changed,
                                 std::uint32_t* copies, std::uint32_t* rerun) {
  // 1
  if ((inst->opcode == HwOpcode::OPCODE_84_UNNAMED || inst->opcode == HwOpcode::UNPACK_ZERO_KEEPING) &&
      isImmediateValue(inst->sources[0], 0)) {
    // Unpacking the constant zero gives zero, so a move of zero replaces it.
    setOpcode(state, inst, HwOpcode::MOVE);
    setSourceRegister(state, inst, 0, REG_IMMEDIATE, 0, FORMAT_WORD);
    *copies = 1;
  }
  // 2
  if (inst->opcode == HwOpcode::MASKED_MOVE && simplifyBlendInstruction(state, inst, copies, rerun) != 0) *changed = 1;
  // 3
  if (inst->opcode == HwOpcode::CHANNEL_MOVE || inst->opcode == HwOpcode::PACKED_CHANNEL_MOVE) {
    // The rules test the opcode as it stands now, so a blend that rule 2 has just turned into a
    // pack is picked up here in the same visit. Their order therefore matters.
    if (foldIdentityPack(state, inst) != 0) {
      *copies = 1;
      *changed = 1;
    } else {
      if (inst->destinationCount != 1) raiseBackendErrorInCore(state);
      // A predicated pack is left alone: completing it would remove the preserved source, which
      // supplies the result when the predicate is false.
      if (preservedSourceOf(inst) != nullptr && isUnpredicated(inst) && completePack(state, inst) != 0) *changed = 1;
    }
  }
  // 4
  if ((inst->opcode == HwOpcode::CHANNEL_MOVE || inst->opcode == HwOpcode::OPCODE_71_UNNAMED) &&
      inst->writeMasks[0] == ALL_CHANNELS && isImmediateValue(inst->sources[0], 0) && isImmediateValue(inst->sources[1], 0)) {
    // With every channel written from a zero source, the selectors make no difference and the
    // whole result is zero.
    setOpcode(state, inst, HwOpcode::MOVE);
    setSourceRegister(state, inst, 0, REG_IMMEDIATE, 0, FORMAT_WHOLE);
    *copies = 1;
  }
  // 5
  if ((inst->opcode == HwOpcode::CHANNEL_MOVE || inst->opcode == HwOpcode::PACKED_CHANNEL_MOVE) &&
      dropSelfCopiedChannel(state, inst, changed) != 0)
    return 1;
  // 6
  if (inst->opcode == HwOpcode::PACKED_COMBINE) {
    // Source 1 contributes only channel 3 here, so when that channel is dead a move of source 0
    // gives all that is read.
    if ((inst->liveMasks[0] & CHANNEL_3) == 0) {
      setOpcode(state, inst, HwOpcode::MOVE);
      *copies = 1;
    } else if (inst->liveMasks[0] == CHANNEL_3) {
      setOpcode(state, inst, HwOpcode::PACKED_CHANNEL_MOVE);
      transferSourceArgument(state, inst, 0, inst, 1);
      setPairedOperandWord(state, inst, 0, 0);
      setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_PACKED);
      setPairedOperandWord(state, inst, 1, 0);
      *changed = 1;
    }
  }
  // 7
  if (inst->opcode == HwOpcode::MASKED_MOVE) foldConstantMinMax(inst, state, changed);
  return 0;
}

// The definition behind one incoming value of a join, and which of its destinations the join
// reads.
struct JoinPack {
  HwInstruction* definition;
  std::uint32_t index;
};

// One join whose every incoming value is a single-channel pack of one component.
std::uint32_t sinkPacksOfJoin(BackendState* state, HwInstruction* join) {
  // The first half only checks and records, so each return of 0 leaves the program as it was.
  // After that the join is made to write a fresh temporary, and one new pack below it produces the
  // join's old destination from that temporary.
  const std::uint32_t count = join->sourceCount;
  if (count == 0 || channelCount(join->writeMasks[0]) != 1 || join->destinationCount != 1) return 0;
  auto* packs = allocateBackendArray<JoinPack>(state, count);
  struct Release {
    BackendState* state;
    JoinPack* packs;
    ~Release() { freeBackendBlock(state, packs); }
  } release{state, packs};
  std::uint32_t component = 0, format = 0, word2 = 0, opcode = 0;
  bool uniform = true;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t index = 0;
    HwInstruction* d = getSourceDefinition(state, join, i, &index);
    if (d == nullptr || !isPackOpcode(d->opcode) || d->writeMasks[index] != join->writeMasks[0]) return 0;
    // The join's mask has one channel and the definition's mask equals it, so slot 0 is the slot
    // in use and its selector is the one to compare.
    const std::uint32_t c = componentOf(state, d, 0);
    if (i == 0) {
      opcode = d->opcode;
      component = c;
      format = d->sources[0].dataFormat;
      word2 = paramWords(d)[2];
    } else if (c != component) {
      return 0;
    }
    // A mismatch here does not stop the rewrite. It means that the predecessors keep their packs
    // and the sunk instruction only repeats the channel in the same format. A value with another
    // reader must not change its format, hence the sole-use test.
    if (d->sources[0].dataFormat != format || paramWords(d)[2] != word2 ||
        isSoleUseBySource(state, join, i, &d->destinations[index]) == 0)
      uniform = false;
    packs[i] = {d, index};
  }
  // The packs write the channel their component selects; a join of another channel would
  // leave the sunk pack reading a channel the join no longer writes.
  if (join->writeMasks[0] != 1u << component) return 0;
  // The rewrite below edits destination 0 of each definition, so a value from another destination
  // is refused.
  for (std::uint32_t i = 0; i < count; ++i)
    if (packs[i].index != 0) return 0;

  HwBlock* block = join->block;
  HwInstruction* sunk = createInstruction(state);
  // This is the format of the value that passes through the join. In the uniform case it is the
  // format the packs read, because packing now happens after the join; otherwise the packs still
  // run before it and the value already has the join's format.
  std::uint32_t working = join->destinations[0].dataFormat;
  if (uniform && format <= FORMAT_WHOLE) working = format;
  if (uniform) {
    setOpcode(state, sunk, opcode);
    paramWords(sunk)[2] = word2;
  } else {
    setOpcode(state, sunk, sameFormatOpcode(state, working));
  }
  // A same-format operation on words is a plain move, which copy propagation may be able to
  // remove, so the block is flagged for it.
  if (sunk->opcode == HwOpcode::MOVE) block->flags |= BLOCK_COPY_PROPAGATION;
  copyPredicate(state, sunk, join);
  const std::uint32_t t = newTemporary(state);
  setSourceRegister(state, sunk, 0, REG_TEMPORARY, t, working);
  if (sunk->opcode != HwOpcode::MOVE) {
    // The selector names the one channel the join writes into the temporary. Slot 1 feeds nothing
    // in a single-channel pack and gets zero.
    setPairedOperandWord(state, sunk, 0, component);
    setSourceRegister(state, sunk, 1, REG_IMMEDIATE, 0, working);
    setPairedOperandWord(state, sunk, 1, 0);
  }
  // The old destination moves to the sunk pack, so its readers need no edit. This has to happen
  // before the join receives its new destination. The preserved source goes along, as it belongs
  // to the old register's value.
  transferDestinationArgument(state, sunk, 0, join, 0);
  if (preservedSourceOf(join) != nullptr) movePreservedSource(state, sunk, 0, join, 0);
  setDestinationRegister(state, join, 0, REG_TEMPORARY, t, working);
  sunk->writeMasks[0] = join->liveMasks[0];
  // Joins stay together at the head of their block.
  HwInstruction* place = join;
  while (place->blockNext != nullptr && place->blockNext->opcode == HwOpcode::JOIN) place = place->blockNext;
  insertInstructionAfter(state, block, sunk, place);
  // A reader's channel rule may claim channels the instruction never writes; those are
  // not live.
  sunk->liveMasks[0] = readMaskOfDestination(state, sunk) & sunk->writeMasks[0];
  // The join's readers have changed: its new temporary is read by the sunk pack alone, so the live
  // mask is worked out afresh.
  join->liveMasks[0] = readMaskOfDestination(state, join) & join->writeMasks[0];

  for (std::uint32_t i = 0; i < count; ++i) {
    HwInstruction* d = packs[i].definition;
    d->writeMasks[0] = 1u << component;
    // In the mixed case the definitions stay packs and keep feeding the join under their old
    // registers; only their live masks are refreshed.
    if (!uniform) {
      d->liveMasks[0] = readMaskOfDestination(state, d);
      continue;
    }
    // From here on each definition has the join as its sole reader, which is what allows its
    // opcode, destination and format to change.
    const std::uint32_t same = sameFormatOpcode(state, working);
    if (same == HwOpcode::MOVE) {
      setOpcode(state, d, HwOpcode::MOVE);
      // The definition usually sits in a different block from the join, so it is its own block
      // that needs the flag.
      d->block->flags |= BLOCK_COPY_PROPAGATION;
    } else {
      changeOpcodeKeepingParams(state, d, same);
      // Word 2 was handed to the sunk pack; left here as well, it would apply a second time.
      paramWords(d)[2] = 0;
    }
    // The new temporary's other channels are never read.
    removePreservedSource(state, d);
    const std::uint32_t value = newTemporary(state);
    setDestinationRegister(state, d, 0, REG_TEMPORARY, value, working);
    // Linking the join to the new temporary comes before the read mask is taken, because until
    // then nothing reads that temporary and the mask would be 0.
    setSourceRegister(state, join, i, REG_TEMPORARY, value, working);
    const std::uint32_t read = readMaskOfDestination(state, d);
    d->writeMasks[0] = read;
    d->liveMasks[0] = read;
  }
  return 1;
}

}  // namespace

std::uint32_t foldIdentityPack(BackendState* state, HwInstruction* inst) {
  const std::uint32_t written = inst->writeMasks[0];
  const std::uint32_t count = channelCount(written);
  // With three or four written channels a slot serves more than one channel with a single
  // selector, so at least one of them cannot be a copy of itself.
  if (count > 2) return 0;
  std::uint32_t slot = 0;
  for (std::uint32_t k = 0; k < 4; ++k) {
    if ((written >> k & 1u) == 0) continue;
    // An immediate that repeats the same byte gives the same value in each channel, so its
    // selector does not matter.
    if (!isByteReplicatedImmediate(&inst->sources[slot]) && componentOf(state, inst, slot) != k) return 0;
    slot ^= 1u;
  }
  // A move has one source, so a two-channel pack qualifies only when both slots hold the same
  // argument.
  if (count == 2 && !isSameArgument(&inst->sources[0], &inst->sources[1])) return 0;
  // The move will write all channels, including live ones that the pack passed through. With
  // written 0b0001 and live 0b0011, channel 1 comes from the preserved value, so that value must
  // be the same argument as source 0.
  if ((inst->liveMasks[0] & ~written) != 0) {
    const HwArgument* preserved = preservedSourceOf(inst);
    if (preserved == nullptr || !isSameArgument(preserved, &inst->sources[0])) return 0;
  }
  becomeFullMove(state, inst);
  return 1;
}

std::uint32_t turnBlendIntoMove(BackendState* state, HwInstruction* inst, std::uint32_t i,
                                std::uint32_t* needsCopyPropagation) {
  const std::uint32_t mask = inst->writeMasks[0];
  // A packed destination that takes channel 3 from something other than a temporary cannot use a
  // plain move. Channel 3 alone can go through the packed channel move; with further channels
  // written, the blend stays as it is.
  if (inst->sources[i].registerType != REG_TEMPORARY && (mask & CHANNEL_3) != 0 &&
      inst->destinations[0].dataFormat == FORMAT_PACKED) {
    if (mask != CHANNEL_3) return 0;
    transferSourceArgument(state, inst, 0, inst, i);
    setOpcode(state, inst, HwOpcode::PACKED_CHANNEL_MOVE);
    return 1;
  }
  transferSourceArgument(state, inst, 0, inst, i);
  setOpcode(state, inst, HwOpcode::MOVE);
  // Writing all channels is harmless only if no unwritten channel is live; the caller in this file
  // checks that the write and live masks are equal first.
  inst->writeMasks[0] = ALL_CHANNELS;
  *needsCopyPropagation = 1;
  return 1;
}

std::uint32_t simplifyBlendInstruction(BackendState* state, HwInstruction* inst,
                                       std::uint32_t* needsCopyPropagation, std::uint32_t* needsRerun) {
  if (inst->opcode != HwOpcode::MASKED_MOVE) raiseBackendErrorInCore(state);
  std::uint32_t* w = paramWords(inst);
  std::uint32_t result = 0;
  // 1: source 0 x 0 + source 1 x source 0 is source 0 x source 1.
  if (w[0] == BLEND_ZERO && w[1] == BLEND_SOURCE0 && w[2] == 0 && w[3] == 0) {
    w[0] = BLEND_SOURCE1;
    w[1] = BLEND_ZERO;
  }
  const HwArgument& destination = inst->destinations[0];
  const bool fullyLive = inst->writeMasks[0] == inst->liveMasks[0];
  // 2
  if (w[0] == 0 && w[1] == 0 && w[2] != 0 && w[3] != 0 && w[4] == BLEND_ADD && w[5] == BLEND_ADD && fullyLive) {
    if (isImmediateValue(inst->sources[1], 0) && destination.dataFormat == inst->sources[0].dataFormat)
      return turnBlendIntoMove(state, inst, 0, needsCopyPropagation);
    if (isImmediateValue(inst->sources[0], 0) && destination.dataFormat == inst->sources[1].dataFormat)
      return turnBlendIntoMove(state, inst, 1, needsCopyPropagation);
  }
  // 3: on channel 3 alone a channel-3 factor is the factor itself.
  if (inst->writeMasks[0] == CHANNEL_3) {
    for (std::uint32_t k = 0; k < 2; ++k) {
      if (w[k] == BLEND_SOURCE0_ALPHA || w[k] == BLEND_SOURCE1_ALPHA) {
        // The subtraction relies on each channel-3 factor's value lying exactly three above that
        // of the plain factor for the same source.
        w[k] -= 3;
        result = 1;
      }
    }
  }
  // 4
  std::uint32_t selector = 0;
  if (matchOpcode119ConstantForm(inst, &selector) && fullyLive) {
    const std::uint32_t oldWord0 = w[0];
    // Source 0 times all ones is source 0, and it makes no difference whether the factor was the
    // whole of source 1 or its channel 3. It is rewritten as source 0 times one plus zero.
    if (isImmediateValue(inst->sources[1], ALL_ONES)) {
      setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_WHOLE);
      w[0] = 0;
      w[2] = 1;
      result = 1;
    } else if (isImmediateValue(inst->sources[0], ALL_ONES)) {
      // Here the all-ones value is source 0, so the result is the factor taken from source 1,
      // which moves into slot 0.
      transferSourceArgument(state, inst, 0, inst, 1);
      setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_WHOLE);
      w[0] = 0;
      w[2] = 1;
      // The saved word is tested because word 0 has been overwritten by now.
      if (oldWord0 == BLEND_SOURCE1_ALPHA) {
        // The copy now yields channel 3 of the value; a pack spreads it.
        const std::uint32_t format = destination.dataFormat;
        const std::uint32_t t = newTemporary(state);
        HwInstruction* pack = createInstruction(state);
        setOpcode(state, pack, format == FORMAT_PACKED ? HwOpcode::PACKED_CHANNEL_MOVE : HwOpcode::CHANNEL_MOVE);
        // The pack takes over the destination, the preserved source and both masks, so readers see
        // the same register as before. The blend is left with a fresh temporary of which only
        // channel 3 is written and read.
        transferDestinationArgument(state, pack, 0, inst, 0);
        if (preservedSourceOf(inst) != nullptr) movePreservedSource(state, pack, 0, inst, 0);
        pack->writeMasks[0] = inst->writeMasks[0];
        pack->liveMasks[0] = inst->liveMasks[0];
        for (std::uint32_t s = 0; s < 2; ++s) {
          setSourceRegister(state, pack, s, REG_TEMPORARY, t, format);
          setPairedOperandWord(state, pack, s, 3);
        }
        setDestinationRegister(state, inst, 0, REG_TEMPORARY, t, format);
        inst->writeMasks[0] = CHANNEL_3;
        inst->liveMasks[0] = CHANNEL_3;
        insertInstructionAfter(state, inst->block, pack, inst);
      }
      result = 1;
    }
  }
  // 5
  if (isOpcode119CopyForm(inst) &&
      (inst->destinations[0].dataFormat == inst->sources[0].dataFormat || isImmediateValue(inst->sources[0], 0))) {
    const HwArgument* preserved = preservedSourceOf(inst);
    // Widening to a full move is allowed if no channel beyond the written ones is live, or if the
    // passed-through value is the same as the copied one.
    if (inst->writeMasks[0] == inst->liveMasks[0] ||
        (preserved != nullptr && isSameArgument(preserved, &inst->sources[0]))) {
      becomeFullMove(state, inst);
      *needsCopyPropagation = 1;
      return 1;
    }
    if (channelCount(inst->writeMasks[0]) == 1) {
      const std::uint32_t format = inst->destinations[0].dataFormat;
      std::uint32_t opcode = 0;
      if (format == FORMAT_WHOLE || format == 4)
        opcode = HwOpcode::CHANNEL_MOVE;
      else if (format == FORMAT_PACKED)
        opcode = HwOpcode::PACKED_CHANNEL_MOVE;
      else
        raiseBackendErrorInCore(state);
      setOpcode(state, inst, opcode);
      // The channel is copied from the same position, so mask 0b0100 gives selector 2. The new
      // pack did not exist when the block's pack pass ran, hence the request for a rerun.
      setPairedOperandWord(state, inst, 0, lowestChannel(inst->writeMasks[0]));
      *needsCopyPropagation = 1;
      *needsRerun = 1;
      return 1;
    }
  }
  return result;
}

std::uint32_t simplifyBlendStep(BackendState* state, HwInstruction* inst, InstructionWorklist*) {
  std::uint32_t changed = 0, copies = 0, rerun = 0;
  // The return value and both requests are dropped, since the move or pack that comes out is
  // handed straight to its own step below.
  simplifyBlendInstruction(state, inst, &copies, &rerun);
  if (inst->opcode == HwOpcode::MOVE) {
    simplifyMoveStep(state, inst, &changed);
  } else if (inst->opcode == HwOpcode::CHANNEL_MOVE && channelCount(inst->writeMasks[0]) == 1 && isUnpredicated(inst) &&
             inst->destinations[0].registerType != REG_BLOCK_LOCAL && inst->sources[0].registerType != REG_BLOCK_LOCAL) {
    if (simplificationSteps().forwardSingleChannelPackStep(state, inst, nullptr) != 0) changed = 1;
  }
  return changed;
}

std::uint32_t simplifyVectorInstructionsInBlock(BackendState* state, HwBlock* block,
                                                std::uint32_t* needsCopyPropagation) {
  const SimplificationSteps& steps = simplificationSteps();
  std::uint32_t changed = 0, copies = 0, rerun = 0;
  *needsCopyPropagation = 0;
  // This works on the whole program state rather than on the block alone, and runs before the pack
  // pass looks at the block.
  steps.demoteFormat2Temporaries(state);
  const std::uint32_t prePass = steps.simplifyPacksInBlock(state, block, needsCopyPropagation);
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr;) {
    // The successor is fetched first because rule 5 may free the instruction. A pack that rule 2
    // inserts right behind it is therefore not visited in this walk.
    HwInstruction* next = inst->blockNext;
    applyPeepholeRules(state, inst, &changed, &copies, &rerun);
    inst = next;
  }
  // Copy requests of the second run go into the local flag, so the propagation on the next line
  // covers them. Those of the first run went to the caller.
  if (rerun != 0) steps.simplifyPacksInBlock(state, block, &copies);
  if (copies != 0) propagateCopiesInBlock(state, block);
  if (changed == 0 && prePass != 0) changed = 1;
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr;) {
    HwInstruction* next = inst->blockNext;
    HwInstruction* partner = nullptr;
    std::uint32_t replacePartner = 1;
    if (steps.mergeWithSoleUser(state, inst, &partner, &replacePartner, needsCopyPropagation) != 0) {
      changed = 1;
      // The merged instruction takes over its user's place: it moves in front of the user, which
      // is then freed. That keeps it behind everything the user depended on.
      if (replacePartner != 0 && partner != nullptr) {
        removeInstruction(state, block, inst);
        insertInstructionBefore(state, block, inst, partner);
        unlinkAndFree(state, partner);
        // If the user was the next instruction, the saved pointer now refers to freed memory.
        // Continuing with the merged instruction avoids that and lets it merge again with its new
        // sole user.
        if (partner == next) next = inst;
      }
    }
    inst = next;
  }
  return changed;
}

std::uint32_t sinkPacksBelowJoins(BackendState* state) {
  std::uint32_t changed = 0;
  forEachInstructionOfOpcode(
      state, HwOpcode::JOIN,
      [](BackendState* s, HwInstruction* join, void* data) {
        // The sunk pack is placed in the join's block, so a join that is linked into no block is
        // skipped.
        if (join->block != nullptr && sinkPacksOfJoin(s, join) != 0) *static_cast<std::uint32_t*>(data) = 1;
      },
      &changed);
  return changed;
}

}  // namespace vorna
