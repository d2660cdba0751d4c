// The partial-write fix-up: special forms that read the old value as a source, and the
// general copies through fresh temporaries.
#include "regalloc/PartialWriteFixup.h"

#include <initializer_list>

#include "machine/ArgumentQueries.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/OperandRegisterGroups.h"
#include "machineopt/blend/BlendForms.h"
#include "regalloc/AllocatorRewrites.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/RegisterGroupBuilding.h"

namespace vorna {

namespace {

// Removes the mismatch between a destination and the different register its unwritten channels
// come from. The block walk hands each destination group to a check, and a group with a mismatch
// is rewritten as a whole. Unpredicated instructions of some opcodes first try forms that drop the
// preserved source; a form that does not fit returns before changing anything, so the next one can
// be tried. Otherwise the group moves to fresh temporaries: copies before the instruction load old
// values, copies after it deliver the results, and the temporaries become both destination and
// preserved source.
constexpr std::uint32_t REG_PREDICATE_LIKE = 31;
constexpr std::uint32_t IDENTITY_SWIZZLE = 0x688;
// Decides between the two immediate copies of makeMemberCopy: 127 still goes into a move, 128
// needs IMMEDIATE_LOAD.
constexpr std::uint32_t LARGEST_MOVE_IMMEDIATE = 127;

bool vectorCore(const BackendState* state) { return hasCoreFeature(state->core, 27); }

std::uint32_t channelCount(std::uint32_t mask) { return static_cast<std::uint32_t>(__builtin_popcount(mask & 15)); }

bool isPredicateLike(const HwArgument& argument) {
  return argument.registerType == REG_PREDICATE || argument.registerType == REG_PREDICATE_LIKE;
}

// {argument, selector} of one channel of a two-source channel move.
struct ChannelRecord {
  // Points into the instruction's own operand slots, so it must be read before those slots are
  // rewritten.
  const HwArgument* argument;
  // For a channel the instruction does not write, this is the channel's own index.
  std::uint32_t selector;
};

bool sameRecord(const ChannelRecord& a, const ChannelRecord& b) {
  return a.selector == b.selector && isSameArgument(a.argument, b.argument);
}

// Opcodes 63 and 74: a plain copy of source 0, or two slots that cover every live channel.
bool tryChannelMoveForms(BackendState* state, HwInstruction* inst, std::uint32_t first, std::uint32_t count) {
  checkBackend(state, first == 0 && count == 1 && inst->destinationCount == 1);
  const HwArgument* preserved = inst->preservedSources[0];
  ChannelRecord records[4];
  std::uint32_t k = 0;
  // Sources 0 and 1 take turns over the written channels only. Write mask 13 gives x to source 0,
  // z to source 1 and w to source 0 again, while y comes from the preserved source at its own
  // position.
  for (std::uint32_t c = 0; c < 4; ++c) {
    if ((inst->writeMasks[0] >> c) & 1) {
      const std::uint32_t s = k++ % 2;
      records[c] = {&inst->sources[s], getPairedOperandWord(state, inst, s)};
    } else {
      records[c] = {preserved, c};
    }
  }
  const std::uint32_t live = inst->liveMasks[0] & 15;
  // A plain copy reads source 0, so every live channel must come from it unchanged.
  bool plain = true;
  // Dead channels are not compared, so an instruction without live channels also counts as a plain
  // copy.
  for (std::uint32_t c = 0; c < 4 && plain; ++c) {
    if (!((live >> c) & 1)) continue;
    plain = records[c].argument != nullptr && records[c].selector == c &&
            isSameArgument(records[c].argument, &inst->sources[0]);
  }
  if (plain) {
    if (inst->opcode == HwOpcode::CHANNEL_MOVE) setOpcode(state, inst, HwOpcode::MOVE);
    else convertToMaskedMove(state, inst);
    // Writing all four channels is possible because every live one has its value from source 0 and
    // the others are dead; the preserved source is then no longer needed.
    inst->writeMasks[0] = 15;
    setPreservedSource(state, inst, 0, nullptr);
    return true;
  }
  // Three live channels are widened to four, which changes how the slots alternate. Live mask 11
  // becomes 15: x uses slot 0, y slot 1, the dead z passes over slot 0, and w has to share slot 1
  // with y.
  const std::uint32_t m = channelCount(live) == 3 ? 15 : live;
  ChannelRecord slots[2] = {{nullptr, 0}, {nullptr, 0}};
  std::uint32_t pointer = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((m >> c) & 1)) continue;
    // A live channel claims its slot if that is empty, and otherwise must match it in both
    // argument and selector. A live channel that is neither written nor preserved has no argument,
    // so the form fails.
    if ((live >> c) & 1) {
      if (records[c].argument == nullptr) return false;
      if (slots[pointer].argument == nullptr) slots[pointer] = records[c];
      else if (!sameRecord(slots[pointer], records[c])) return false;
    }
    // Dead channels inside m advance the slot too, since the alternation counts every written
    // channel.
    pointer ^= 1;
  }
  HwArgument values[2];
  for (std::uint32_t s = 0; s < 2; ++s) {
    // Copied out before the preserved source is dropped and the sources are replaced, because the
    // slot records still point into the instruction.
    if (slots[s].argument != nullptr) values[s] = *slots[s].argument;
    else {
      // No live channel reads this slot, so an immediate zero fills it.
      initArgument(&values[s]);
      values[s].registerType = REG_IMMEDIATE;
      values[s].registerNumber = 0;
      values[s].dataFormat = FORMAT_WHOLE;
    }
  }
  setPreservedSource(state, inst, 0, nullptr);
  inst->writeMasks[0] = m;
  for (std::uint32_t s = 0; s < 2; ++s) {
    setSourceArgument(state, inst, s, &values[s]);
    setPairedOperandWord(state, inst, s, slots[s].argument != nullptr ? slots[s].selector : 0);
  }
  return true;
}

// Opcode 193: unwritten channels select themselves so the preserved sources go.
bool trySelectorMoveForm(BackendState* state, HwInstruction* inst, std::uint32_t first, std::uint32_t count) {
  checkBackend(state, first == 0 && (count == 1 || count == 2));
  const std::uint32_t written = inst->writeMasks[0];
  if ((written & 7) && inst->preservedSources[0] != nullptr &&
      !isSameArgument(inst->preservedSources[0], &inst->sources[0]))
    return false;
  if ((written & 8) && count > 1 && inst->preservedSources[1] != nullptr &&
      !isSameArgument(inst->preservedSources[1], &inst->sources[1]))
    return false;
  std::uint32_t* words = paramWords(inst);
  std::uint32_t selectors[4];
  // Word 0 holds three bits for each channel. With write mask 9, x and w keep their selectors,
  // while y and z select themselves, 1 and 2.
  for (std::uint32_t c = 0; c < 4; ++c) selectors[c] = ((written >> c) & 1) ? (words[0] >> (3 * c)) & 7 : c;
  const std::uint32_t live = inst->liveMasks[0];
  // With more than two live channels, x and y must share one selector, and so must z and w. A dead
  // channel takes over its partner's: live mask 7 with selectors 0, 0, 2, 3 ends as 0, 0, 2, 2.
  // More than two live channels also mean that each pair has a live one, so the last branch copies
  // a live selector.
  if (channelCount(live) > 2) {
    for (std::uint32_t a = 0; a < 4; a += 2) {
      const bool aLive = (live >> a) & 1;
      const bool bLive = (live >> (a + 1)) & 1;
      if (aLive && bLive) {
        if (selectors[a] != selectors[a + 1]) return false;
      } else if (aLive) {
        selectors[a + 1] = selectors[a];
      } else {
        selectors[a] = selectors[a + 1];
      }
    }
  }
  // The refusals above come before any edit. From here each live channel is written by the
  // instruction itself, so the old value is not needed.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (inst->preservedSources[first + i] != nullptr) setPreservedSource(state, inst, first + i, nullptr);
    inst->writeMasks[first + i] |= inst->liveMasks[first + i];
  }
  // A mask of three channels is widened to all four, as in the channel-move form.
  if (channelCount(inst->writeMasks[0]) == 3) {
    inst->writeMasks[0] = 15;
    if (inst->destinationCount > 1) inst->writeMasks[1] |= 1;
  }
  // Only the low twelve bits are replaced; the selectors 0, 1, 2, 3 pack to 0x688.
  words[0] = (words[0] & ~0xFFFu) | selectors[0] | (selectors[1] << 3) | (selectors[2] << 6) | (selectors[3] << 9);
  return true;
}

// The selector of source 0 that a w-only merge tests.
std::uint32_t sourceZeroSelector(BackendState* state, const HwInstruction* inst) {
  // The caller has already required write mask 8. SWIZZLED_MOVE keeps the selector of w in bits 9
  // to 11 of word 0; for the other opcodes the word paired with source 0 serves the first written
  // channel, which is then w.
  if (inst->opcode != HwOpcode::SWIZZLED_MOVE) return getPairedOperandWord(state, inst, 0);
  const std::uint32_t selector = (paramWords(inst)[0] >> 9) & 7;
  // Constant selectors (0, 1.0, 2.0, 0.5) are not a channel of the source.
  checkBackend(state, selector < 4);
  return selector;
}

HwArgument makeImmediate(std::uint32_t value, std::uint32_t format) {
  HwArgument argument;
  argument.registerType = REG_IMMEDIATE;
  argument.registerNumber = value;
  argument.dataFormat = format;
  return argument;
}

// A copy writes just the channels it has to carry, so both masks are the same.
void setCopyMasks(HwInstruction* copy, std::uint32_t d, std::uint32_t mask) {
  copy->writeMasks[d] = mask;
  copy->liveMasks[d] = mask;
}

// The copy of one member: a predicate move, an immediate load, a plain or a masked move.
HwInstruction* makeMemberCopy(BackendState* state, const HwArgument& argument, std::uint32_t mask) {
  // The copy is returned without operands and outside any block: connectCopy supplies the operands
  // and insertCopyNextTo places it.
  HwInstruction* copy = createInstruction(state);
  const bool vector = vectorCore(state);
  bool masked = false;
  // The order of the tests matters: predicates and large immediates get their own opcodes whatever
  // the mask is, and only then does a full mask select the plain move.
  if (isPredicateLike(argument)) setOpcode(state, copy, HwOpcode::PREDICATE_MOVE);
  else if (argument.registerType == REG_IMMEDIATE && argument.registerNumber > LARGEST_MOVE_IMMEDIATE)
    setOpcode(state, copy, HwOpcode::IMMEDIATE_LOAD);
  else if (mask == 15)
    setOpcode(state, copy, HwOpcode::MOVE);
  else {
    setOpcode(state, copy, HwOpcode::MOVE);
    // Only these formats get a masked move for a partial mask. For the others the plain move
    // stays, and the live mask alone tells which channels count.
    masked = (!vector && (argument.dataFormat == FORMAT_PACKED || argument.dataFormat == FORMAT_WHOLE)) ||
             (vector && argument.dataFormat == FORMAT_WHOLE);
  }
  if (masked) {
    convertToMaskedMove(state, copy);
    copy->writeMasks[0] = mask;
  }
  copy->liveMasks[0] = mask;
  return copy;
}

}  // namespace

void connectCopy(BackendState* state, std::uint32_t direction, HwInstruction* inst, std::uint32_t i,
                 HwInstruction* copy, std::uint32_t copyDestination, std::uint32_t copySource,
                 const HwArgument* temporary) {
  // In direction 1 the instruction writes the temporary and the copy carries it to the old
  // destination. In direction 0 the copy loads the temporary from the old preserved source and the
  // instruction preserves the temporary. With a null copy only the instruction's slot changes.
  const HwArgument t = *temporary;
  if (direction == 1) {
    if (copy != nullptr) {
      // The copy takes over the old destination before the slot is overwritten below; in the other
      // order it would receive the temporary.
      transferDestinationArgument(state, copy, copyDestination, inst, i);
      setSourceArgument(state, copy, copySource, &t);
    }
    setDestination(state, inst, i, &t);
  } else {
    if (copy != nullptr) {
      setDestination(state, copy, copyDestination, &t);
      // Likewise the old preserved source moves to the copy before the temporary replaces it.
      movePreservedSourceToSource(state, copy, copySource, inst, i);
    }
    setPreservedSource(state, inst, i, &t);
  }
}

void insertCopyNextTo(BackendState* state, HwInstruction* inst, HwInstruction* copy, std::uint32_t direction) {
  // The copy takes operands over from the instruction, so it also inherits the flag that marks
  // them as untracked.
  copy->flags |= inst->flags & INST_UNTRACKED_OPERANDS;
  // Direction 1 places the copy behind the instruction and 0 in front of it; other values raise an
  // error.
  if (direction == 1) insertInstructionAfter(state, inst->block, copy, inst);
  else if (direction == 0) insertInstructionBefore(state, inst->block, copy, inst);
  else raiseBackendErrorInCore(state);
}

// Returns 1 after turning the instruction into a blend that writes all four channels, and 0 with
// the instruction unchanged. Mode 0 serves the masked moves and mode 1 the channel moves.
std::uint32_t convertToMergeForm(BackendState* state, HwInstruction* inst, std::uint32_t mode) {
  if (inst->opcode == HwOpcode::PAIR_MASKED_MOVE && inst->destinationCount > 0 &&
      inst->destinations[0].dataFormat == FORMAT_PACKED)
    return 0;
  checkBackend(state, inst->destinationCount == 1 && inst->preservedSources[0] != nullptr);
  const HwArgument preserved = *inst->preservedSources[0];
  // Stays -1 while the preserved value can be used as it is. An immediate that cannot be encoded
  // needs an encodable hardware constant of the same value, or the form fails.
  std::int32_t constant = -1;
  if (preserved.registerType == REG_IMMEDIATE &&
      !canEncodeImmediateOperand(state, inst, 0, 0, preserved.registerNumber)) {
    constant = findHardwareConstantIndex(state, preserved.registerNumber, false);
    if (!isEncodableHardwareConstant(constant)) return 0;
  }
  const std::uint32_t wm = inst->writeMasks[0] & 15;
  // Unless w alone is written, the blend takes x, y and z all from the new value, so a live one
  // among them that is not written rules the form out. Write mask 3 passes with live mask 11 but
  // fails with 7.
  if (mode == 0) {
    if (!isOpcode119CopyForm(inst) || paramWords(inst)[6] != 0) return 0;
    if ((inst->destinations[0].dataFormat == FORMAT_PACKED) != (inst->sources[0].dataFormat == FORMAT_PACKED))
      return 0;
    // Channel w alone, or x, y, z written wherever they are live.
    if (wm != 8 && ((wm & 8) != 0 || (inst->liveMasks[0] & 7 & ~wm) != 0)) return 0;
  } else {
    // Only a write of w alone qualifies here, and its value must come from channel w of source 0,
    // selector 3. Immediate zero and the hardware constants 48 and 56 are accepted whatever the
    // selector.
    if (wm != 8) return 0;
    const HwArgument& value = inst->sources[0];
    const bool zeroOrOnes = value.registerType == REG_HARDWARE_CONSTANT &&
                            (value.registerNumber == 48 || value.registerNumber == 56);
    const bool zero = value.registerType == REG_IMMEDIATE && value.registerNumber == 0;
    if (!zeroOrOnes && !zero && sourceZeroSelector(state, inst) != 3) return 0;
  }

  const bool vector = vectorCore(state);
  // On a vector core each side of the blend takes two source slots, elsewhere one.
  const std::uint32_t n = vector ? 2 : 1;
  HwArgument values[2];
  for (std::uint32_t s = 0; s < n; ++s) {
    // Saved before the opcode changes and the slots are refilled. The second source of a
    // SWIZZLED_MOVE is not taken over as a value, so its place stays empty.
    if (s < inst->sourceCount && !(s == 1 && inst->opcode == HwOpcode::SWIZZLED_MOVE)) values[s] = inst->sources[s];
    else initArgument(&values[s]);
  }
  HwArgument kept = preserved;
  if (constant >= 0) {
    // The constant stands in for the immediate but keeps the data format of the preserved value.
    initArgument(&kept);
    kept.registerType = REG_HARDWARE_CONSTANT;
    kept.registerNumber = static_cast<std::uint32_t>(constant);
    kept.dataFormat = preserved.dataFormat;
  }
  setPreservedSource(state, inst, 0, nullptr);
  setOpcodeWithDestinations(state, inst, vector ? HwOpcode::PAIR_TWO_SOURCE_BLEND : HwOpcode::TWO_SOURCE_BLEND, 1);
  static const std::uint32_t WORDS[12] = {0, 0, 1, 0, 0, 18, 0, 0, 0, 1, 18, 0};
  for (std::uint32_t w = 0; w < 12; ++w) paramWords(inst)[w] = WORDS[w];
  // The preserved value first for w-only writes, else after the value registers.
  const std::uint32_t keptAt = wm == 8 ? 0 : n;
  // On a vector core a write of w alone puts the kept value in source 0, clears source 1 and puts
  // the values in 2 and 3. Otherwise the values go to 0 and 1, the kept value to 2, and source 3
  // is cleared.
  const std::uint32_t valuesAt = wm == 8 ? n : 0;
  setSourceArgument(state, inst, keptAt, &kept);
  if (n == 2) resetSourceArgument(state, inst, keptAt + 1);
  for (std::uint32_t s = 0; s < n; ++s) {
    if (values[s].registerType == REG_NONE) resetSourceArgument(state, inst, valuesAt + s);
    else setSourceArgument(state, inst, valuesAt + s, &values[s]);
  }
  // The blend now supplies the kept channels too, so it writes the whole register.
  inst->writeMasks[0] = 15;
  return 1;
}

// The product forms of opcode 119 keep their unwritten channels by reading the preserved
// value as a third source (opcodes 121 and 122).
static bool convertConstantProduct(BackendState* state, HwInstruction* inst) {
  HwArgument* preserved = inst->preservedSources[0];
  if (preserved == nullptr) return false;
  std::int32_t constant = -1;
  if (preserved->registerType == REG_IMMEDIATE &&
      !canEncodeImmediateOperand(state, inst, 0, 0, preserved->registerNumber)) {
    constant = findHardwareConstantIndex(state, preserved->registerNumber, false);
    if (!isEncodableHardwareConstant(constant)) return false;
  }
  std::uint32_t value = 0;
  if (!matchOpcode119ConstantForm(inst, &value)) return false;
  const std::uint32_t wm = inst->writeMasks[0] & 15;
  // Only a write of x, y and z together or of w alone has a product form.
  if (wm != 7 && wm != 8) return false;
  // For w alone the matched constant must not influence the operand order or the parameter words,
  // so it is reset.
  if (wm == 8) value = 0;
  // Slot 0 needs a direct register operand. The sources change places when the constant is 1 or
  // source 0 is not direct; if source 1 is then not direct either, the form fails with nothing
  // changed.
  const bool swapped = value == 1 || !isDirectRegisterOperand(state, inst, &inst->sources[0]);
  if (swapped && !isDirectRegisterOperand(state, inst, &inst->sources[1])) return false;

  // Kept as values, because the slots are refilled in a different order after the opcode change.
  const HwArgument first = inst->sources[0];
  const HwArgument second = inst->sources[1];
  HwArgument kept = *preserved;
  if (constant >= 0) {
    initArgument(&kept);
    kept.registerType = REG_HARDWARE_CONSTANT;
    kept.registerNumber = static_cast<std::uint32_t>(constant);
    kept.dataFormat = preserved->dataFormat;
  }
  setPreservedSource(state, inst, 0, nullptr);
  if (wm == 8) {
    setOpcodeWithDestinations(state, inst, HwOpcode::THREE_SOURCE_BLEND, 1);
    static const std::uint32_t WORDS[13] = {0, 0, 1, 0, 0, 18, 0xE0, 0, 9, 0, 0, 0, 18};
    for (std::uint32_t w = 0; w < 13; ++w) paramWords(inst)[w] = WORDS[w];
  } else {
    setOpcodeWithDestinations(state, inst, HwOpcode::THREE_SOURCE_PRODUCT, 1);
    // Built anew on each call, unlike the table above, because word 4 depends on the matched
    // constant.
    const std::uint32_t WORDS[10] = {0, 0, 6, 0, value == 1 ? 7u : 4u, 0, 1, 0, 0, 18};
    for (std::uint32_t w = 0; w < 10; ++w) paramWords(inst)[w] = WORDS[w];
  }
  checkBackend(state, inst->sourceCount >= 3);
  setSourceArgument(state, inst, 0, swapped ? &second : &first);
  // The kept value goes between the two factors, in slot 1, whichever way round they are.
  setSourceArgument(state, inst, 1, &kept);
  setSourceArgument(state, inst, 2, swapped ? &first : &second);
  inst->writeMasks[0] = 15;
  return true;
}

void renameSourcesOfPreserved(BackendState* state, HwInstruction* inst, const RegisterGroupEntry* given,
                              PartialWriteCopyContext* context) {
  // Where a source group reads the same registers as the preserved sources, it is switched to the
  // temporaries. The copies in front of the instruction give these the same values, so the old
  // registers need not be read here.
  RegisterGroupEntry group = *given;
  // The index passed on is 0 for a group starting at argument 1 and 1 for one starting at argument
  // 6.
  if (getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS)
    group = relaxVectorSourceAlignment(state, inst, (group.firstArgument - 1) / 5, group);
  if (group.registerCount > context->count || context->preserved[0] == nullptr) return;
  if (group.firstArgument + group.registerCount > inst->sourceCount) return;
  std::uint32_t alignment = group.flag;
  std::uint32_t k = 0;
  bool found = false;
  // k becomes the position in the preserved run at which the source group starts, and each step
  // flips the alignment. A group starting with t5, against preserved t4 and t5, gives k = 1 and
  // one flip, and the result must agree with the destination group's alignment.
  for (; k < context->count && context->preserved[k] != nullptr; ++k) {
    if (isSameArgument(context->preserved[k], &inst->sources[group.firstArgument])) {
      found = true;
      break;
    }
    alignment = GROUP_ALIGNMENT_FLIP[alignment & 3];
  }
  if (!found || !alignmentsAgree(alignment, context->alignment)) return;
  const std::uint32_t n = context->count - k < group.registerCount ? context->count - k : group.registerCount;
  // All members are compared before one is renamed, so a mismatch leaves the whole group as it
  // was.
  for (std::uint32_t j = 0; j < n; ++j) {
    const HwArgument* preserved = context->preserved[k + j];
    if (preserved == nullptr || !isSameArgument(&inst->sources[group.firstArgument + j], preserved)) return;
  }
  for (std::uint32_t j = 0; j < n; ++j) {
    const std::uint32_t s = group.firstArgument + j;
    // The copy in front must also carry the channels this source reads, not just those passed
    // through: a pass-through mask of 8 and a read of mask 3 make 11.
    context->beforeMasks[k + j] |= getSourceReadMask(state, inst, s);
    const HwArgument& t = context->temporaries[k + j];
    setSourceRegister(state, inst, s, t.registerType, t.registerNumber, t.dataFormat);
  }
  groupArgumentRegisters(state, &inst->sources[group.firstArgument], n, group.flag);
}

void fixPartialWriteGroup(BackendState* state, HwInstruction* inst, std::uint32_t first, std::uint32_t count,
                          std::uint32_t alignment) {
  checkBackend(state, count <= MAX_GROUP_ARGUMENTS && first + count <= inst->destinationCount);
  // The special forms write their channels unconditionally and drop the preserved source, while an
  // instruction whose predicate fails still has to leave the old value. Predicated instructions
  // therefore go straight to the copies.
  if (isUnpredicated(inst)) {
    switch (inst->opcode) {
      case HwOpcode::CHANNEL_MOVE:
      case HwOpcode::PACKED_CHANNEL_MOVE:
        if (tryChannelMoveForms(state, inst, first, count)) return;
        break;
      case HwOpcode::SELECTOR_MOVE:
        if (trySelectorMoveForm(state, inst, first, count)) return;
        break;
      default: break;
    }
    // A form that failed above has not changed the opcode, so a channel move that does not fit two
    // slots can still become a blend.
    switch (inst->opcode) {
      case HwOpcode::PACKED_CHANNEL_MOVE:
      case HwOpcode::SWIZZLED_MOVE:
      case HwOpcode::CHANNEL_MOVE:
        if (convertToMergeForm(state, inst, 1)) return;
        break;
      case HwOpcode::MASKED_MOVE:
      case HwOpcode::PAIR_MASKED_MOVE:
        if (convertToMergeForm(state, inst, 0)) return;
        if (inst->opcode == HwOpcode::MASKED_MOVE) {
          checkBackend(state, inst->destinationCount == 1);
          if (convertConstantProduct(state, inst)) return;
        }
        break;
      default: break;
    }
  }

  PartialWriteCopyContext context{};
  context.first = first;
  context.count = count;
  context.alignment = alignment;
  HwArgument temporaries[MAX_GROUP_ARGUMENTS];
  context.temporaries = temporaries;
  std::uint32_t liveMasks[MAX_GROUP_ARGUMENTS];
  HwArgument oldDestinations[MAX_GROUP_ARGUMENTS];
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t d = first + i;
    const HwArgument& destination = inst->destinations[d];
    HwArgument* preserved = inst->preservedSources[d];
    if (destination.registerType == REG_PREDICATE) {
      makePredicateArgument(state, &temporaries[i]);
      if (preserved != nullptr) {
        checkBackend(state, isPredicateLike(*preserved));
        if (preserved->registerType == REG_PREDICATE) {
          // A predicate of the instruction that is also its preserved source is renamed to the
          // temporary, which the copy in front loads with the same value. The negation is passed
          // along so that the condition keeps its sense.
          const bool negate = (inst->flags & INST_PREDICATE_NEGATED) != 0;
          for (std::uint32_t p = 0; p < inst->predicateCount; ++p)
            if (inst->predicates[p] != nullptr && isSameArgument(inst->predicates[p], preserved))
              setPredicate(state, inst, temporaries[i].registerNumber, negate, p);
        }
      }
    } else {
      makeTemporaryArgument(state, destination.dataFormat, &temporaries[i]);
    }
    // Masks and old operands are recorded now, because connecting the copies rewrites the slots
    // they are taken from.
    liveMasks[i] = inst->liveMasks[d];
    context.beforeMasks[i] = preserved != nullptr ? getDestinationPassThroughChannels(state, inst, d) : 0;
    context.preserved[i] = preserved;
    oldDestinations[i] = destination;
  }

  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  // Sources are renamed only when the first old value is in a temporary and the opcode's
  // descriptor permits it. This has to come before the copies are built: it compares with the
  // untouched preserved slots and widens beforeMasks.
  if (context.preserved[0] != nullptr && context.preserved[0]->registerType == REG_TEMPORARY &&
      !(descriptor.flags1 & (1u << 2)))
    forEachSourceRegisterGroup(
        state, inst,
        [](BackendState* s, HwInstruction* i, const RegisterGroupEntry* g, void* data) {
          renameSourcesOfPreserved(s, i, g, static_cast<PartialWriteCopyContext*>(data));
        },
        &context);

  // Results come first, then old values. Take t3 = op over t1 with the fresh temporary v: the
  // first pass gives v = op over t1 followed by t3 = v, and the second puts v = t1 in front and
  // makes v the preserved source. Destination and preserved source then agree.
  for (std::uint32_t direction : {1u, 0u}) {
    const std::uint32_t* masks = direction == 1 ? liveMasks : context.beforeMasks;
    // A member without the pass's argument keeps its slot as it is: before the
    // instruction that is a member without a preserved source.
    bool has[MAX_GROUP_ARGUMENTS];
    const HwArgument* arguments[MAX_GROUP_ARGUMENTS];
    for (std::uint32_t i = 0; i < count; ++i) {
      arguments[i] = direction == 1 ? &oldDestinations[i] : inst->preservedSources[first + i];
      has[i] = direction == 1 || arguments[i] != nullptr;
    }
    bool done = false;
    // Two members can share one copy only if both have an argument in this pass. When no paired
    // form fits, done stays false and each member gets a copy of its own.
    if (count == 2 && has[0] && has[1]) {
      if (vectorCore(state) && (descriptor.flags0 & (1u << 27))) {
        checkBackend(state, first == 0);
        // One instruction reads both members as a register pair, so the old registers must be able
        // to form an even-aligned one.
        if (canArgumentListFormGroup(state, arguments, 2, GROUP_ALIGN_EVEN)) {
          HwInstruction* copy = createInstruction(state);
          setOpcodeWithDestinations(state, copy, HwOpcode::PAIR_MASKED_MOVE, 2);
          const HwArgument zero = makeImmediate(0, FORMAT_WHOLE);
          setSourceArgument(state, copy, 2, &zero);
          setSourceArgument(state, copy, 3, &zero);
          static const std::uint32_t WORDS[6] = {0, 0, 1, 0, 18, 18};
          for (std::uint32_t w = 0; w < 6; ++w) paramWords(copy)[w] = WORDS[w];
          for (std::uint32_t i = 0; i < 2; ++i) {
            setCopyMasks(copy, i, masks[i]);
            connectCopy(state, direction, inst, first + i, copy, i, i, &temporaries[i]);
          }
          insertCopyNextTo(state, inst, copy, direction);
          groupArgumentRegisters(state, temporaries, 2, GROUP_ALIGN_EVEN);
          groupArgumentRegisters(state, &copy->sources[0], 2, GROUP_ALIGN_EVEN);
          done = true;
        }
      } else if (descriptor.flags0 & OPCODE_VECTOR_FORMAT) {
        checkBackend(state, first == 0);
        const std::uint32_t f0 = arguments[0]->dataFormat;
        const std::uint32_t f1 = arguments[1]->dataFormat;
        // The two members are read through sources 1 and 6, which are not grouped with each other,
        // so this form needs no pairing test on the old registers.
        if (f0 == FORMAT_WORD && f1 == FORMAT_WORD) {
          HwInstruction* copy = createInstruction(state);
          setOpcodeWithDestinations(state, copy, HwOpcode::OPCODE_201_UNNAMED, 2);
          std::uint32_t* words = paramWords(copy);
          words[46] = 0x10;
          words[0] = words[1] = IDENTITY_SWIZZLE;
          words[12] = temporaries[0].dataFormat;
          words[13] = temporaries[1].dataFormat;
          // Each source slot other than the two that carry members is cleared.
          for (std::uint32_t s : {0u, 2u, 3u, 4u, 5u, 7u, 8u, 9u}) resetSourceArgument(state, copy, s);
          const std::uint32_t sources[2] = {1, 6};
          for (std::uint32_t i = 0; i < 2; ++i) {
            setCopyMasks(copy, i, masks[i]);
            connectCopy(state, direction, inst, first + i, copy, i, sources[i], &temporaries[i]);
          }
          insertCopyNextTo(state, inst, copy, direction);
          groupArgumentRegisters(state, temporaries, 2, GROUP_ALIGN_EVEN);
          done = true;
        } else if (f0 == FORMAT_HALF && f1 == FORMAT_HALF &&
                   canArgumentListFormGroup(state, arguments, 2, GROUP_ALIGN_EVEN)) {
          HwInstruction* copy = createInstruction(state);
          setOpcodeWithDestinations(state, copy, HwOpcode::VECTOR_MOVE, 2);
          paramWords(copy)[0] = IDENTITY_SWIZZLE;
          paramWords(copy)[12] = FORMAT_HALF;
          for (std::uint32_t s : {0u, 3u, 4u}) resetSourceArgument(state, copy, s);
          for (std::uint32_t i = 0; i < 2; ++i) {
            setCopyMasks(copy, i, masks[i]);
            connectCopy(state, direction, inst, first + i, copy, i, 1 + i, &temporaries[i]);
          }
          insertCopyNextTo(state, inst, copy, direction);
          // Sources 1 and 2 are tied into an even pair, which is why this form was tested for one
          // first.
          groupArgumentRegisters(state, &copy->sources[1], 2, GROUP_ALIGN_EVEN);
          groupArgumentRegisters(state, temporaries, 2, GROUP_ALIGN_EVEN);
          done = true;
        }
      }
    }
    if (done) continue;
    // Each copy behind the instruction goes directly after it, so these copies end up in reverse
    // member order. That does not matter, because each reads only its own fresh temporary.
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!has[i]) continue;
      HwInstruction* copy = makeMemberCopy(state, *arguments[i], masks[i]);
      connectCopy(state, direction, inst, first + i, copy, 0, 0, &temporaries[i]);
      insertCopyNextTo(state, inst, copy, direction);
    }
  }
  // The temporaries replace the group's destinations, so they must form a run with the same
  // alignment. A single member without an alignment needs no link.
  if (alignment != GROUP_ALIGN_NONE || count > 1) groupArgumentRegisters(state, temporaries, count, alignment);
}

void checkPreservedSources(BackendState* state, HwInstruction* inst, const RegisterGroupEntry* group, void*) {
  const std::uint32_t first = group->firstArgument;
  const std::uint32_t count = group->registerCount;
  checkBackend(state, first + count <= inst->destinationCount);
  // One mismatch is enough to rewrite the whole group, including its matching members. The loop
  // must stop then, because the operands it was comparing have been replaced.
  for (std::uint32_t j = 0; j < count; ++j) {
    const HwArgument* preserved = inst->preservedSources[first + j];
    if (preserved != nullptr && !isSameArgument(preserved, &inst->destinations[first + j])) {
      fixPartialWriteGroup(state, inst, first, count, group->flag);
      return;
    }
  }
}

void fixPartialWritesInBlock(BackendState* state, HwBlock* block, void*) {
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    // Copies go in around the instruction; the walk continues after them.
    HwInstruction* next = inst->blockNext;
    // The instruction is rewritten in place and stays in the block between its copies, whichever
    // form is chosen.
    forEachDestinationRegisterGroup(state, inst, &checkPreservedSources, nullptr);
    inst = next;
  }
}

}  // namespace vorna
