// The scalar core's variant of the block-local allocation: its operand checks, the
// splits that write channel w apart, and its transfers.
#include "regalloc/BlockLocalScalarVariant.h"

#include "machine/ArgumentQueries.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChannelUsage.h"
#include "machine/HwArgument.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machineopt/blend/BlendForms.h"
#include "regalloc/BlockLocalVectorVariant.h"

namespace vorna {

namespace {

// Bit 0 of a channel mask is x and bit 3 is w, so the two groups are disjoint and together make
// 15, a whole packed value.
constexpr std::uint32_t CHANNELS_XYZ = 7;
constexpr std::uint32_t CHANNEL_W = 8;
// The blend words of a masked move whose result is its source 0.
constexpr std::uint32_t COPY_FORM_WORDS[6] = {0, 0, 1, 0, 18, 18};

// Builds one instruction of a transfer and inserts it before position under position's predicate.
// Source 1 is filled with immediate zero. The destination, live mask, kept value and parameter
// words are left to emitScalarTransfer.
HwInstruction* newTransferPart(BackendState* state, HwInstruction* position, std::uint32_t opcode,
                               std::uint32_t writeMask, const HwArgument& source) {
  HwInstruction* inst = createInstruction(state);
  setOpcode(state, inst, opcode);
  copyPredicate(state, inst, position);
  setSourceArgument(state, inst, 0, &source);
  setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_WHOLE);
  inst->writeMasks[0] = writeMask;
  insertInstructionBefore(state, position->block, inst, position);
  return inst;
}

// Turns a marker into a combine in place. Destination, source 0 and both masks are saved and put
// back around the opcode change; source 1 is not set here, so the caller must supply it.
void becomeCombine(BackendState* state, HwInstruction* marker, std::uint32_t opcode) {
  const HwArgument destination = marker->destinations[0];
  const HwArgument source = marker->sources[0];
  const std::uint32_t write = marker->writeMasks[0];
  const std::uint32_t live = marker->liveMasks[0];
  clearDestination(state, marker, 0);
  setOpcode(state, marker, opcode);
  setDestination(state, marker, 0, &destination);
  setSourceArgument(state, marker, 0, &source);
  marker->writeMasks[0] = write;
  marker->liveMasks[0] = live;
}

// The blend words of opcode 120 that copy channels x, y, z from source 0 and w from
// source 1.
constexpr std::uint32_t TWO_GROUP_COPY_WORDS[12] = {0, 0, 1, 0, 0, 18, 0, 0, 0, 1, 18, 0};
// The blend words of opcode 121 that multiply x, y, z of source 0 by source 1 and w of
// source 0 by source 2; word 0 is the product's selector.
constexpr std::uint32_t TWO_GROUP_PRODUCT_WORDS[13] = {0, 0, 0, 0, 0, 18, 224, 0, 9, 0, 0, 0, 18};
// Indexed by the selector that matchOpcode119ConstantForm reports, which must therefore be 0 or 1.
// The entry replaces word 0 of the product words.
constexpr std::uint32_t PRODUCT_SELECTOR_WORDS[2] = {4, 7};
// Descriptor bits that narrow which sources may read channel w alone.
constexpr std::uint32_t READS_W_AS_COMPONENT = 1u << 18;
constexpr std::uint32_t SELECTION_PARAM_CLASS = 20;
// Set by acceptsOnlyW on a selection form whose immediates it rewrote, and by fitScalarCandidate
// on a blend it splits. The renumbering requires it on a test that reads a partner, and clears it
// there once the value sits in channel x.
constexpr std::uint32_t INST_SELECTION_BYTES = 1u << 12;

std::uint32_t channelCount(std::uint32_t mask) { return static_cast<std::uint32_t>(__builtin_popcount(mask & 15)); }

// Subtracting one flips the lowest set bit and those below it, so a lone bit leaves nothing: 8 & 7
// is 0, but 10 & 9 is 8. Zero is excluded because lowestBit has no defined result for it.
bool hasSingleBit(std::uint32_t mask) { return mask != 0 && (mask & (mask - 1)) == 0; }

std::uint32_t lowestBit(std::uint32_t mask) { return static_cast<std::uint32_t>(__builtin_ctz(mask)); }

// Reports an operand that does not fit. While only checking this is a plain false; while rewriting
// it raises a backend error, because the instruction was expected to pass by then.
bool refuse(BackendState* state, bool checkOnly) {
  if (!checkOnly) raiseBackendErrorInCore(state);
  return false;
}

// A copy or product form of the masked move whose one masked source reads w beside other
// channels: it becomes a blend that takes w from a second copy of that source.
bool fitsTwoGroupBlend(BackendState* state, HwInstruction* inst, std::uint32_t sourceMask, bool checkOnly,
                       bool* decided) {
  *decided = false;
  // Each false return comes before *decided is set, so the result and *decided agree. Nothing is
  // modified before the checkOnly return.
  if (inst->opcode != HwOpcode::MASKED_MOVE || inst->destinationCount != 1) return false;
  std::uint32_t selector = 0;
  const bool copy = isOpcode119CopyForm(inst);
  const bool product = !copy && matchOpcode119ConstantForm(inst, &selector);
  // Exactly one source may be masked, and it must be source 0 or 1: masks 1 and 2 go on, while 3
  // and 4 are turned down.
  if ((!copy && !product) || !hasSingleBit(sourceMask) || lowestBit(sourceMask) > 1) return false;
  const std::uint32_t s = lowestBit(sourceMask);
  const std::uint32_t read = getSourceReadMask(state, inst, s) & 15;
  // This form is needed just for a read that mixes both groups, such as 9 (x and w). A read of 8
  // or 7 is left to the ordinary source loop of checkScalarInstructionOperands.
  if ((read & CHANNEL_W) == 0 || (read & CHANNELS_XYZ) == 0) return false;
  // The blends below write all four channels, so they cannot be used where a live channel must
  // come through from the kept value. A copy of two channels into a packed destination has another
  // way out: a pack, which leaves the write mask as it is.
  const std::uint32_t passing = getDestinationPassThroughChannels(state, inst, 0) & 15;
  bool fits = false;
  if (copy)
    fits = passing == 0 ||
           (channelCount(inst->writeMasks[0]) == 2 && inst->destinations[0].dataFormat == FORMAT_PACKED);
  else
    fits = passing == 0 && isDirectRegisterOperand(state, inst, &inst->sources[1 - s]);
  if (!fits) return false;
  *decided = true;
  if (checkOnly) return true;
  if (copy) {
    // A copy form takes its result from source 0, so that is the one source that can be masked
    // here.
    if (s != 0) raiseBackendErrorInCore(state);
    if (passing == 0) {
      setOpcode(state, inst, HwOpcode::TWO_SOURCE_BLEND);
      copySourceArgument(state, inst, 1, inst, 0);
      // Widening to all four channels is harmless because passing is 0: no live channel comes from
      // the kept value.
      inst->writeMasks[0] = 15;
      for (std::uint32_t w = 0; w < 12; ++w) paramWords(inst)[w] = TWO_GROUP_COPY_WORDS[w];
    } else {
      // The pack takes its first written channel from source 0 and w from source 1. For write mask
      // 10 (y and w), others is 2, so the paired words become 1 and 3. A mask without w, such as
      // 3, raises an error.
      const std::uint32_t others = inst->writeMasks[0] & CHANNELS_XYZ;
      if ((inst->writeMasks[0] & CHANNEL_W) == 0 || !hasSingleBit(others)) raiseBackendErrorInCore(state);
      setOpcode(state, inst, HwOpcode::PACKED_CHANNEL_MOVE);
      copySourceArgument(state, inst, 1, inst, 0);
      setPairedOperandWord(state, inst, 0, lowestBit(others));
      setPairedOperandWord(state, inst, 1, 3);
    }
    return true;
  }
  // The product words multiply source 0 by source 1 for x, y, z and by source 2 for w. The masked
  // source must therefore stand second, so that its copy can go third and serve w alone.
  if (s != 1) swapSourcesOfInstruction(state, inst, 0, 1);
  setOpcode(state, inst, HwOpcode::THREE_SOURCE_BLEND);
  copySourceArgument(state, inst, 2, inst, 1);
  inst->writeMasks[0] = 15;
  std::uint32_t* words = paramWords(inst);
  for (std::uint32_t w = 0; w < 13; ++w) words[w] = TWO_GROUP_PRODUCT_WORDS[w];
  words[0] = PRODUCT_SELECTOR_WORDS[selector];
  return true;
}

// A source that reads channel w alone: the component forms read it as their component 2,
// the selection forms (other sources immediate) swap their bytes into place.
bool acceptsOnlyW(BackendState* state, HwInstruction* inst, std::uint32_t s, bool checkOnly) {
  // Decides whether source s, which reads w and nothing else, can stay as it is or can be adapted.
  // A false from here becomes an error in the caller when it is rewriting.
  if (inst->opcode == HwOpcode::SELECT_FLOAT || inst->opcode == HwOpcode::OPCODE_132_UNNAMED) return false;
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  if ((descriptor.flags0 & READS_W_AS_COMPONENT) != 0) return getSourceComponent(state, inst, s) == 2;
  // Opcodes without this descriptor bit need no adapting. Those with it must be selection forms
  // whose word 0 is 124 or 125.
  if ((descriptor.flags1 & OPCODE1_COMMUTES_AS_PARAM_OPCODE) == 0) return true;
  if (descriptor.paramClass != SELECTION_PARAM_CLASS || inst->params == nullptr ||
      (paramWords(inst)[0] != 124 && paramWords(inst)[0] != 125))
    return refuse(state, checkOnly);
  if (paramWords(inst)[4] != 3 || inst->destinationCount != 1) return false;
  // The other operands have to be immediates because their bytes are rearranged in the constant
  // itself, which cannot be done to a value in a register.
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i)
    if (i != s && inst->sources[i].registerType != REG_IMMEDIATE) return false;
  if (checkOnly) return true;
  paramWords(inst)[4] = 0;
  inst->flags |= INST_SELECTION_BYTES;
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    if (i == s) continue;
    HwArgument& immediate = inst->sources[i];
    if (immediate.dataFormat != FORMAT_WHOLE) raiseBackendErrorInCore(state);
    // The top byte is copied over the lowest one and the rest stays: 0x3F800001 becomes
    // 0x3F80003F.
    immediate.registerNumber = (immediate.registerNumber & ~0xFFu) | immediate.registerNumber >> 24;
  }
  return true;
}

}  // namespace

// Divides a definition so that split writes w and inst keeps x, y, z. The split arrives with
// opcode, sources and predicate set, takes over the original destination, and keeps the other
// channels from a new temporary that inst now writes. With write and live masks of 15, split
// writes 8 with live mask 15, and inst is left with live mask 7. The write mask of inst is not
// narrowed here.
void splitOffChannelW(BackendState* state, HwInstruction* inst, HwInstruction* split) {
  transferDestinationArgument(state, split, 0, inst, 0);
  split->writeMasks[0] = CHANNEL_W;
  split->liveMasks[0] = inst->liveMasks[0];
  insertInstructionAfter(state, inst->block, split, inst);
  // A definition that wrote just w has nothing left to do, so the split inherits its kept value
  // and replaces it. Here inst is freed, and a caller must not touch it afterwards.
  if ((inst->writeMasks[0] & CHANNELS_XYZ) == 0) {
    const HwArgument* kept = inst->preservedSources != nullptr ? inst->preservedSources[0] : nullptr;
    const HwArgument copy = kept != nullptr ? *kept : HwArgument();
    setPreservedSource(state, split, 0, kept != nullptr ? &copy : nullptr);
    removeInstruction(state, inst->block, inst);
    freeInstruction(state, inst);
    return;
  }
  setDestinationRegister(state, inst, 0, REG_TEMPORARY, newTemporary(state), FORMAT_PACKED);
  setPreservedSource(state, split, 0, &inst->destinations[0]);
  // What inst still has to deliver is what the split passes through, so the split's masks must be
  // set before this query.
  inst->liveMasks[0] = getDestinationPassThroughChannels(state, split, 0) & CHANNELS_XYZ;
}

// Builds a masked move that computes what the second group of a three-source blend computes for w.
// The result has no destination and is in no block yet; splitOffChannelW supplies both.
HwInstruction* convertToOpcode119(BackendState* state, const HwInstruction* inst) {
  if (inst->opcode != HwOpcode::THREE_SOURCE_BLEND) raiseBackendErrorInCore(state);
  HwInstruction* converted = createInstruction(state);
  setOpcode(state, converted, HwOpcode::MASKED_MOVE);
  copyPredicate(state, converted, inst);
  const std::uint32_t* old = paramWords(inst);
  // Words 7 to 10 of the blend become words 0 to 3 of the masked move, and word 12 fills both
  // words 4 and 5.
  const std::uint32_t from[6] = {7, 8, 9, 10, 12, 12};
  for (std::uint32_t w = 0; w < 6; ++w) paramWords(converted)[w] = old[from[w]];
  std::uint32_t next = 0;
  for (std::uint32_t i = 0; i < inst->sourceCount && next < converted->sourceCount; ++i) {
    const HwArgument& source = inst->sources[i];
    // Immediates numbered 8 are dropped and the remaining sources close up: a register, immediate
    // 8 and a second register give sources 0 and 1.
    if (source.registerType == REG_IMMEDIATE && source.registerNumber == 8) continue;
    copySourceArgument(state, converted, next++, inst, i);
  }
  return converted;
}

// Tests, or with checkOnly false adapts, an instruction whose sources in sourceMask are to be
// block-local. Such a value holds w in the next register, so one operand cannot read w together
// with x, y or z. The mixed blend is tried first because it lifts that limit by duplicating the
// source.
bool checkScalarInstructionOperands(BackendState* state, BlockLocalAllocationContext*, BlockLocalBlockLists*,
                                    std::uint32_t*, HwInstruction* inst, std::uint32_t sourceMask, bool checkOnly) {
  if (inst->opcode == HwOpcode::OPCODE_257_UNNAMED) return true;
  bool decided = false;
  if (fitsTwoGroupBlend(state, inst, sourceMask, checkOnly, &decided) || decided) return true;
  if (inst->opcode == HwOpcode::MOVE) {
    if (checkOnly) return true;
    if (sourceMask != 1) raiseBackendErrorInCore(state);
    // A copy of the source goes into the second slot, so that x, y, z and w are read through
    // separate operands. The renumbering later makes this opcode a packed combine, when its second
    // source reads a partner or nothing.
    setOpcode(state, inst, HwOpcode::OPCODE_93_UNNAMED);
    copySourceArgument(state, inst, 1, inst, 0);
    return true;
  }
  // The bound of 32 matches the width of sourceMask; a larger shift would be undefined.
  for (std::uint32_t s = 0; s < inst->sourceCount && s < 32; ++s) {
    if (((sourceMask >> s) & 1) == 0) continue;
    const std::uint32_t read = getSourceReadMask(state, inst, s) & 15;
    if ((read & CHANNEL_W) == 0) continue;
    // A read mask of 7 was passed over above, 8 depends on acceptsOnlyW, and 9 or 15 is refused.
    if ((read & CHANNELS_XYZ) != 0 || !acceptsOnlyW(state, inst, s, checkOnly)) return refuse(state, checkOnly);
  }
  return true;
}

// Tests whether a definition can write its value with w apart from x, y, z, and with checkOnly
// false performs the split. A rewritten definition may be removed and freed, so the caller must
// not rely on the pointer afterwards.
bool fitScalarCandidate(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                        std::uint32_t* reservation, HwInstruction* definition, std::uint32_t destination,
                        std::uint32_t sourceMask, bool checkOnly, std::uint32_t* bothGroups) {
  if (destination >= definition->destinationCount) raiseBackendErrorInCore(state);
  // Channels that merely pass through from the kept value are not counted, since this instruction
  // does not write them.
  const std::uint32_t live = definition->liveMasks[destination] & definition->writeMasks[destination];
  const std::uint32_t opcode = definition->opcode;
  if ((live & CHANNEL_W) == 0) {
    if (sourceMask != 0 &&
        !checkScalarInstructionOperands(state, context, lists, reservation, definition, sourceMask, checkOnly))
      return false;
    // Without w, a load marker is a plain copy of x, y, z and becomes one masked move restricted
    // to the live channels.
    if (!checkOnly && opcode == HwOpcode::LOAD_MARKER) {
      if (sourceMask != 0) raiseBackendErrorInCore(state);
      setOpcode(state, definition, HwOpcode::MASKED_MOVE);
      definition->writeMasks[0] = definition->liveMasks[0];
      for (std::uint32_t w = 0; w < 6; ++w) paramWords(definition)[w] = COPY_FORM_WORDS[w];
      setSourceRegister(state, definition, 1, REG_IMMEDIATE, 0, FORMAT_WHOLE);
    }
    return true;
  }
  // Counts definitions that write both groups. The count is raised before the fit is known, so a
  // definition refused below is included, and it rises when checking as well as when rewriting.
  if (opcode != HwOpcode::LOAD_MARKER && (live & CHANNELS_XYZ) != 0 && bothGroups != nullptr) ++*bothGroups;
  const std::uint32_t* words = definition->params != nullptr ? paramWords(definition) : nullptr;
  bool fits = false;
  switch (opcode) {
    case HwOpcode::LOAD_MARKER: case HwOpcode::MOVE: case HwOpcode::PACKED_COMBINE: fits = true; break;
    case HwOpcode::PACKED_CHANNEL_MOVE: case HwOpcode::OPCODE_75_UNNAMED: case HwOpcode::OPCODE_91_UNNAMED:
      fits = true;
      break;
    case HwOpcode::MASKED_MOVE: case HwOpcode::OPCODE_123_UNNAMED: case HwOpcode::OPCODE_129_UNNAMED:
      // These opcodes are split by cloning, which would repeat the same sources in the w half, so
      // none of them may be block-local.
      fits = sourceMask == 0;
      break;
    case HwOpcode::TWO_SOURCE_BLEND:
      // Its parameter block ends at word 11, short of the operation word a masked move of
      // its second group would take (word 12 of the three-source blend): w stays where it
      // is written, and the value keeps its marker.
      break;
    case HwOpcode::THREE_SOURCE_BLEND:
      if (sourceMask != 0 || words == nullptr) break;
      if (words[6] == 222) {
        std::uint32_t selected = 0;
        // What each source gives channel w: its reads while only w is needed.
        const std::uint32_t live = definition->liveMasks[0];
        // The live mask is narrowed to w for the moment so that the read masks answer for that
        // channel alone. It must be restored even when only checking.
        definition->liveMasks[0] = CHANNEL_W;
        for (std::uint32_t i = 0; i < 3; ++i)
          if ((getSourceReadMask(state, definition, i) & 15) != 0) ++selected;
        definition->liveMasks[0] = live;
        // The w half becomes a masked move, which has two source slots, so a w fed by all three
        // sources does not fit.
        fits = words[11] == 0 && selected < 3;
      } else if (words[6] == 224) {
        fits = true;
        // Sources 1 and 2 must stay ordinary packed temporaries, because fitPartnerDefinition
        // later raises an error if either is block-local.
        for (std::uint32_t i = 1; i < 3; ++i) {
          const HwArgument& source = definition->sources[i];
          if (source.registerType != REG_TEMPORARY || source.dataFormat != FORMAT_PACKED ||
              isBlockLocalArgument(state, context, &source, nullptr))
            fits = false;
        }
      }
      break;
    default: break;
  }
  if (!fits) return refuse(state, checkOnly);
  if (destination != 0) raiseBackendErrorInCore(state);
  if (checkOnly) return true;
  switch (opcode) {
    case HwOpcode::LOAD_MARKER: case HwOpcode::MOVE: case HwOpcode::PACKED_COMBINE: {
      const HwArgument written = definition->destinations[0];
      const HwArgument* kept = definition->preservedSources != nullptr ? definition->preservedSources[0] : nullptr;
      const HwArgument keptCopy = kept != nullptr ? *kept : HwArgument();
      const HwArgument source = definition->sources[0];
      const bool combine = opcode == HwOpcode::PACKED_COMBINE;
      // A combine takes w from channel x of its second source, hence paired word 0 below; a move
      // or marker takes it from channel w of its one source, hence 3.
      const HwArgument wSource = combine ? definition->sources[1] : source;
      const std::uint32_t mask = definition->liveMasks[0];
      // The old definition gives up its destination before the transfer is emitted, so the value
      // does not have two definitions at once. The instruction itself stays until afterwards, as
      // the transfer needs its position and predicate.
      setPreservedSource(state, definition, 0, nullptr);
      clearDestination(state, definition, 0);
      emitScalarTransfer(state, definition, written, mask, kept != nullptr ? &keptCopy : nullptr, source, wSource,
                         combine ? 0 : 3);
      removeInstruction(state, definition->block, definition);
      freeInstruction(state, definition);
      return true;
    }
    case HwOpcode::PACKED_CHANNEL_MOVE: case HwOpcode::OPCODE_75_UNNAMED: case HwOpcode::OPCODE_91_UNNAMED: {
      const std::uint32_t others = channelCount(definition->writeMasks[0] & CHANNELS_XYZ);
      // Written channels take the two sources in turn, so the number of channels before w tells
      // which one feeds it. Mask 8 gives source 0; mask 9 has one channel before w and gives
      // source 1; mask 15 has three and also gives source 1.
      const std::uint32_t k = others % 2;
      HwInstruction* split = createInstruction(state);
      setOpcode(state, split, opcode);
      paramWords(split)[2] = paramWords(definition)[2];
      copyPredicate(state, split, definition);
      copySourceArgument(state, split, 0, definition, k);
      setPairedOperandWord(state, split, 0, getPairedOperandWord(state, definition, k));
      setSourceRegister(state, split, 1, REG_IMMEDIATE, 0, FORMAT_WHOLE);
      const std::uint32_t write = definition->writeMasks[0];
      // Accepted write masks are w alone, w with one other channel, or all four. Three channels,
      // such as 11, raise an error.
      if (others != 0 && write != 15 && channelCount(write) != 2) raiseBackendErrorInCore(state);
      // If w was the sole channel written, this call frees the definition; the test of others that
      // follows keeps the code from touching it then.
      splitOffChannelW(state, definition, split);
      // A pack that writes all four channels keeps its mask; w now goes to the temporary.
      if (others != 0 && write != 15) definition->writeMasks[0] = write & CHANNELS_XYZ;
      return true;
    }
    case HwOpcode::MASKED_MOVE: case HwOpcode::OPCODE_123_UNNAMED: case HwOpcode::OPCODE_129_UNNAMED:
      splitOffChannelW(state, definition, cloneInstruction(state, definition));
      return true;
    case HwOpcode::THREE_SOURCE_BLEND:
      if (paramWords(definition)[6] == 224) {
        // The flag is set before cloning, so the clone is made from an instruction that already
        // has it.
        definition->flags |= INST_SELECTION_BYTES;
        splitOffChannelW(state, definition, cloneInstruction(state, definition));
      } else {
        splitOffChannelW(state, definition, convertToOpcode119(state, definition));
      }
      return true;
    default:
      raiseBackendErrorInCore(state);
  }
}

// Splits a masked move into an x, y, z half and a w half so that each can read a marker's operands
// directly. It declines the first attempt, and it declines before changing anything, so a false
// leaves the instruction intact.
bool tryScalarMarkerPairing(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                            HwInstruction* inst, std::uint32_t sourceMask, bool firstAttempt) {
  if (firstAttempt || inst->opcode != HwOpcode::MASKED_MOVE || inst->destinationCount != 1) return false;
  // A masked move has no vector operands to take an operand load's copies.
  if (getMarkerFedSourceMask(state, inst, true, sourceMask) != getMarkerFedSourceMask(state, inst, false, sourceMask))
    return false;
  HwInstruction* split = cloneInstruction(state, inst);
  transferDestinationArgument(state, split, 0, inst, 0);
  // The w half takes the original destination and its full live mask; the other channels reach it
  // through the new temporary as its kept value.
  split->writeMasks[0] = CHANNEL_W;
  split->liveMasks[0] = inst->liveMasks[0];
  insertInstructionAfter(state, inst->block, split, inst);
  const std::uint32_t temporary = newTemporary(state);
  setDestinationRegister(state, inst, 0, REG_TEMPORARY, temporary, FORMAT_PACKED);
  setPreservedSource(state, split, 0, &inst->destinations[0]);
  inst->liveMasks[0] = getDestinationPassThroughChannels(state, split, 0) & 15;
  RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, temporary);
  if (chain == nullptr) raiseBackendErrorInCore(state);
  // The temporary made by the split is itself a possible block-local value, so it gets a candidate
  // and joins the pending ones at once. A candidate that is already listed would mean the
  // temporary was not new.
  BlockLocalCandidate* candidate = createBlockCandidate(state, context, lists, chain, chain);
  if (candidate->state != CANDIDATE_UNLISTED) raiseBackendErrorInCore(state);
  addPendingCandidate(state, lists, candidate);
  // The fed sources are worked out again for each half, because the masks have changed since the
  // instruction was whole.
  for (HwInstruction* half : {inst, split})
    readMarkerOperandsDirectly(state, half, getMarkerFedSourceMask(state, half, true, sourceMask));
  return true;
}

// Emits a copy of the channels in mask before position: a masked move for x, y, z and a pack for
// w. Mask 7 needs the move alone, 8 the pack alone, and 15 both, linked by a temporary; an empty
// mask is an error. The caller must first detach the destination from its old definition, and
// pairedWord says which channel of wSource holds w.
void emitScalarTransfer(BackendState* state, HwInstruction* position, const HwArgument& destination,
                        std::uint32_t mask, const HwArgument* preserved, const HwArgument& source,
                        const HwArgument& wSource, std::uint32_t pairedWord) {
  HwInstruction* first = nullptr;
  HwInstruction* second = nullptr;
  if ((mask & CHANNELS_XYZ) != 0) {
    first = newTransferPart(state, position, HwOpcode::MASKED_MOVE, mask & CHANNELS_XYZ, source);
    for (std::uint32_t w = 0; w < 6; ++w) paramWords(first)[w] = COPY_FORM_WORDS[w];
  }
  if ((mask & CHANNEL_W) != 0) {
    second = newTransferPart(state, position, HwOpcode::PACKED_CHANNEL_MOVE, CHANNEL_W, wSource);
    setPairedOperandWord(state, second, 0, pairedWord);
  }
  if (first == nullptr && second == nullptr) raiseBackendErrorInCore(state);
  HwInstruction* last = second != nullptr ? second : first;
  if (first != nullptr && second != nullptr) {
    // x, y and z reach the destination through a temporary that the w pack keeps.
    setDestinationRegister(state, first, 0, REG_TEMPORARY, newTemporary(state), FORMAT_PACKED);
    // The outer kept value enters at the first part and the second keeps the first's result, so
    // the two form one chain ending in the destination.
    setPreservedSource(state, first, 0, preserved);
    setPreservedSource(state, second, 0, &first->destinations[0]);
  } else {
    setPreservedSource(state, last, 0, preserved);
  }
  setDestination(state, last, 0, &destination);
  last->liveMasks[0] = mask;
  // This must follow the setting of the last part's live mask, as the first part has to supply
  // what the second passes through: 3 for a mask of 11.
  if (first != nullptr && second != nullptr) first->liveMasks[0] = getDestinationPassThroughChannels(state, second, 0);
}

// Replaces a store marker with a scalar transfer. Its operands are copied out first, because the
// marker is stripped before the transfer is emitted and freed after it.
void lowerScalarStoreMarker(BackendState* state, HwInstruction* marker) {
  if (marker->destinationCount != 1) raiseBackendErrorInCore(state);
  const HwArgument destination = marker->destinations[0];
  const bool keeps = marker->preservedSources != nullptr && marker->preservedSources[0] != nullptr;
  const HwArgument preserved = keeps ? *marker->preservedSources[0] : HwArgument();
  const HwArgument source = marker->sources[0];
  // Dead channels are not transferred. A marker with no channel both written and live would give
  // 0, which emitScalarTransfer rejects.
  const std::uint32_t mask = marker->writeMasks[0] & marker->liveMasks[0];
  setPreservedSource(state, marker, 0, nullptr);
  clearDestination(state, marker, 0);
  emitScalarTransfer(state, marker, destination, mask, keeps ? &preserved : nullptr, source, source, 3);
  removeInstruction(state, marker->block, marker);
  freeInstruction(state, marker);
}

// Turns a load marker into a combine in place. With w dead the second source is zero; with w live
// it repeats the first source, so that w has an operand of its own, which the renumbering can
// point at a partner.
void lowerScalarLoadMarker(BackendState* state, HwInstruction* marker) {
  if (marker->destinationCount != 1) raiseBackendErrorInCore(state);
  if ((marker->liveMasks[0] & CHANNEL_W) == 0) {
    becomeCombine(state, marker, HwOpcode::PACKED_COMBINE);
    setSourceRegister(state, marker, 1, REG_IMMEDIATE, 0, FORMAT_PACKED);
  } else {
    becomeCombine(state, marker, HwOpcode::OPCODE_93_UNNAMED);
    copySourceArgument(state, marker, 1, marker, 0);
  }
}

namespace {

bool isBlockLocalPacked(const HwArgument& argument) {
  return argument.registerType == REG_BLOCK_LOCAL && argument.dataFormat == FORMAT_PACKED;
}

// Rewrites a move that reads or writes a packed block-local register as a copying masked move with
// the same masks. Instructions already taken out of their block are skipped.
void fixBlockLocalFormat2Move(BackendState* state, HwInstruction* move, void*) {
  if (move->block == nullptr || move->destinationCount != 1 || move->sourceCount == 0) return;
  if (!isBlockLocalPacked(move->destinations[0]) && !isBlockLocalPacked(move->sources[0])) return;
  if (isSameArgument(&move->destinations[0], &move->sources[0])) {
    // The value is already where the move would put it; what the move kept passes through.
    removeInstruction(state, move->block, move);
    freeInstruction(state, move);
    return;
  }
  const std::uint32_t write = move->writeMasks[0];
  const std::uint32_t live = move->liveMasks[0];
  setOpcode(state, move, HwOpcode::MASKED_MOVE);
  move->writeMasks[0] = write;
  move->liveMasks[0] = live;
  for (std::uint32_t w = 0; w < 6; ++w) paramWords(move)[w] = COPY_FORM_WORDS[w];
  setSourceRegister(state, move, 1, REG_IMMEDIATE, 0, FORMAT_WHOLE);
}

}  // namespace

// The renumbering calls this after channel w has moved to the partners and before it forwards the
// carrier moves.
void finishScalarBlockLocalAllocation(BackendState* state) {
  forEachInstructionOfOpcode(state, HwOpcode::MOVE, &fixBlockLocalFormat2Move, nullptr);
}

// Accepts the chain of a temporary unchanged; null or a chain of another register type gives null.
RegisterChain* isScalarCandidateChain(BackendState*, RegisterChain* chain) {
  return chain != nullptr && chain->registerType == REG_TEMPORARY ? chain : nullptr;
}

// The scalar entry points handed to the shared allocation. Values are handled in two channel
// groups, x, y, z and w, matching the split that the functions above perform.
const BlockLocalVariant SCALAR_BLOCK_LOCAL_VARIANT = {
    &checkScalarInstructionOperands, &fitScalarCandidate, &tryScalarMarkerPairing, &lowerScalarStoreMarker, &lowerScalarLoadMarker,
    {CHANNELS_XYZ, CHANNEL_W}, HwOpcode::MASKED_MOVE, false, &isScalarCandidateChain,
    [](BackendState*, const HwInstruction* move) { return isOpcode119CopyForm(move); },
};

}  // namespace vorna
