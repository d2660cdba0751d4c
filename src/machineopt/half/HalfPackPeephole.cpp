// The half-pack peephole of one block. Packs and 16-bit pair operations that write the two
// halves of one register are merged into one instruction writing both; the readers of a
// pack read the packed value directly where their opcode allows; conversions are
// forwarded into their readers.
#include "machineopt/half/HalfPackPeephole.h"

#include "machine/ArgumentQueries.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/ChainQueries.h"
#include "machine/DeadDefinitions.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machineopt/half/HalfConversionForwarding.h"
#include "machineopt/simplify/CopyPropagation.h"
#include "machineopt/simplify/OnlyReaderCombining.h"

namespace vorna {

namespace {

// Numbers within the hardware constant registers. isConstant compares them with a register number
// and accepts no indexed argument.
constexpr std::uint32_t CONSTANT_HALF_ONES = 45;
constexpr std::uint32_t CONSTANT_ZERO = 48;
// A mask has one bit per channel and each half takes two, so complementary halves add up to the
// full mask: 0x3 + 0xC = 0xF. The merge functions test for exactly that sum.
constexpr std::uint32_t LOW_HALF = 0x3;
constexpr std::uint32_t HIGH_HALF = 0xC;
constexpr std::uint32_t ALL_CHANNELS = 0xF;
// The block's OR of its instructions' channel flags tells which steps have work.
constexpr std::uint32_t CLASS_PAIR_SOURCE_FORMS = 1u << 2;  // 16-bit pair operations (136-139)
constexpr std::uint32_t CLASS_FORWARDED = 1u << 6;          // conversions that forwarding removes
constexpr std::uint32_t CLASS_PAIRED = 1u << 7;             // instructions paired with their sole reader

// For a pair operation these words hold one form per source position, indexed like sources; an
// instruction without parameters here is an internal error.
std::uint32_t* words(BackendState* state, const HwInstruction* inst) {
  checkBackend(state, inst->params != nullptr);
  return paramWords(inst);
}

bool isConstant(const HwArgument& a, std::uint32_t number) {
  return a.registerType == REG_HARDWARE_CONSTANT && !a.isIndexed() && a.registerNumber == number;
}
// The two constants that packToMoveWhenCopy accepts at whatever component they are read.
// readThroughPack forwards no other hardware constant out of a HALF_PACK.
bool isHalfConstant(const HwArgument& a) { return isConstant(a, CONSTANT_HALF_ONES) || isConstant(a, CONSTANT_ZERO); }
bool isImmediateZero(const HwArgument& a) { return a.registerType == REG_IMMEDIATE && a.registerNumber == 0; }
bool isPack(std::uint32_t opcode) { return opcode == HwOpcode::HALF_PACK || opcode == HwOpcode::PACK_WITH_ZERO; }
// The range test relies on the pair opcodes being numbered without a gap.
bool isHalfPairOperation(std::uint32_t opcode) {
  return opcode >= HwOpcode::HALF_SINGLE_SOURCE && opcode <= HwOpcode::HALF_MULTIPLY_ADD;
}
// The conversions that forwarding removes.
bool isForwardedConversion(std::uint32_t opcode) {
  return opcode == HwOpcode::HALF_SELECT || isPack(opcode) || opcode == HwOpcode::UNPACK_HALF ||
         opcode == HwOpcode::HALF_SINGLE_SOURCE;
}
// The instructions whose results the pairing step merges or reads through.
bool isPairingCandidate(std::uint32_t opcode) {
  return opcode == HwOpcode::MOVE || isPack(opcode) ||
         (opcode >= HwOpcode::HALF_ADD && opcode <= HwOpcode::HALF_MULTIPLY_ADD);
}
// Exactly one complete half: an empty mask, a partial one such as 0x1 and the full 0xF all fail.
bool isOneHalf(std::uint32_t mask) { return mask == LOW_HALF || mask == HIGH_HALF; }

// An 82 that only copies one half in place: a move, when its result leaves the block.
void packToMoveWhenRead(BackendState* state, HwInstruction* inst, const HwBlock* block) {
  // A result that stays inside the block is left as a pack, so that forwarding can still remove
  // it.
  if (inst->opcode != HwOpcode::HALF_PACK || !isArgumentUsedOutsideBlock(state, &inst->destinations[0], block)) return;
  const std::uint32_t c = getSourceComponent(state, inst, 0);
  const HwArgument& source = inst->sources[0];
  // The live mask must be the written half alone, because the move writes all four channels and
  // would overwrite the other half. With write mask 0x3, component 0 and live mask 0x3 nobody
  // reads channels 2 and 3, so the move is equivalent.
  const bool low = inst->writeMasks[0] == LOW_HALF && c == 0 && inst->liveMasks[0] == LOW_HALF;
  const bool high = inst->writeMasks[0] == HIGH_HALF && inst->liveMasks[0] == HIGH_HALF &&
                    (c == 2 || isHalfConstant(source));
  if (!low && !high) return;
  // Copied by value because source refers into the instruction that the following calls rewrite.
  const HwArgument value = source;
  setOpcodeWithDestinations(state, inst, HwOpcode::MOVE, 1);
  setSourceArgument(state, inst, 0, &value);
  // The move writes the whole register, so there is no old half left to keep.
  setPreservedSource(state, inst, 0, nullptr);
  inst->writeMasks[0] = ALL_CHANNELS;
}

// Step 1; 1 when a conversion was forwarded. The conversions are listed first: a
// forwarding rewrites readers and may remove more than the conversion.
std::uint32_t forwardConversions(BackendState* state, HwBlock* block) {
  InstructionWorklist conversions;
  initInstructionWorklist(&conversions);
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = inst->blockNext)
    if (isUnpredicated(inst) && isForwardedConversion(inst->opcode)) pushInstructionWorklist(state, &conversions, inst);
  std::uint32_t forwarded = 0;
  while (HwInstruction* inst = popInstructionWorklist(state, &conversions)) {
    // An earlier turn may have removed this instruction from the block or changed it since it was
    // listed.
    if (inst->block != block || !isUnpredicated(inst)) continue;
    packToMoveWhenRead(state, inst, block);
    // The opcode is tested again because the call above may have made a move of the pack. Such a
    // move does not count as forwarded; the copy propagation that ends each round deals with it.
    if (isForwardedConversion(inst->opcode) && forwardConversionIntoUsers(state, inst, nullptr) != 0) forwarded = 1;
  }
  return forwarded;
}

// Step 2a: a one-half 82 of the result of the pair operation just before it is that
// operation writing the half itself.
void foldPacksIntoOperations(BackendState* state, HwBlock* block) {
  for (HwInstruction* pack = block->firstInstruction; pack != nullptr;) {
    // Taken before the fold, which frees the pack.
    HwInstruction* next = pack->blockNext;
    // Only the direct predecessor qualifies, so moving the pack's write up into it passes no other
    // instruction.
    HwInstruction* d = pack->blockPrevious;
    if (pack->opcode == HwOpcode::HALF_PACK && isUnpredicated(pack) && d != nullptr && isUnpredicated(d) &&
        isHalfPairOperation(d->opcode) && d->destinationCount == 1) {
      const std::uint32_t c = getSourceComponent(state, pack, 0);
      // A pair operation computes each half in its own lane, so the pack must not move a value
      // across. A pack writing 0xC from component 2 folds; one writing 0xC from component 0 needs
      // the high lane to hold the low result and stays.
      const bool inPlace = (pack->writeMasks[0] == LOW_HALF && c != 2) || (pack->writeMasks[0] == HIGH_HALF && c != 0);
      // With a second reader the operation's full result would still be needed, and the fold gives
      // that destination up.
      if (inPlace && isSoleUseBySource(state, pack, 0, &d->destinations[0]) != 0) {
        transferDestinationArgument(state, d, 0, pack, 0);
        // The operation now writes one half, so it also takes over the old value that supplies the
        // other. This link is what pairInstructions later follows to find the two writers of one
        // register.
        movePreservedSource(state, d, 0, pack, 0);
        d->writeMasks[0] = pack->writeMasks[0];
        d->liveMasks[0] = pack->liveMasks[0];
        removeInstruction(state, block, pack);
        freeInstruction(state, pack);
      }
    }
    pack = next;
  }
}

// The merged instruction stands where the second writer stood.
void replaceSecondWriter(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction* user) {
  // The first writer's own destination can be dropped because its sole use was as the old value
  // kept by the second writer. Readers of the second writer's result now read the merged
  // instruction.
  transferDestinationArgument(state, inst, 0, user, 0);
  setPreservedSource(state, inst, 0, nullptr);
  inst->writeMasks[0] = ALL_CHANNELS;
  inst->liveMasks[0] = user->liveMasks[0];
  removeInstruction(state, block, inst);
  // At the second writer's place the sources of both writers are available. The second writer must
  // still be in the block here, since it marks the position, and is removed afterwards.
  insertInstructionBefore(state, block, inst, user);
  removeInstruction(state, block, user);
  freeInstruction(state, user);
}

// A pack writing both halves that only copies a register (or one constant) is a move.
void packToMoveWhenCopy(BackendState* state, HwInstruction* inst) {
  const HwArgument& a = inst->sources[0];
  const HwArgument& b = inst->sources[1];
  HwArgument value = a;
  // Low half from component 0 and high half from component 2 of one register reproduce that
  // register. With components 2 and 0 the halves would be exchanged, and the pack stays.
  if (inst->opcode == HwOpcode::HALF_PACK) {
    const bool copy = isSameArgument(&a, &b) && ((getSourceComponent(state, inst, 0) == 0 &&
                                                  getSourceComponent(state, inst, 1) == 2) ||
                                                 isHalfConstant(a));
    if (!copy) return;
  } else {
    // A PACK_WITH_ZERO converts its sources, so it is a plain copy only when both are the zero
    // constant; the result is then read as halves.
    if (!isConstant(a, CONSTANT_ZERO) || !isConstant(b, CONSTANT_ZERO)) return;
    value.dataFormat = FORMAT_HALF;
  }
  setOpcodeWithDestinations(state, inst, HwOpcode::MOVE, 1);
  setSourceArgument(state, inst, 0, &value);
}

// Two one-half packs of one register: one pack of both halves.
bool mergePacks(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction* user) {
  // Equal opcodes are required since one instruction cannot convert one half and copy the other.
  // Once inst writes one half, the sum forces user to write the opposite one.
  if (inst->opcode != user->opcode || inst->writeMasks[0] + user->writeMasks[0] != ALL_CHANNELS ||
      !isOneHalf(inst->writeMasks[0]))
    return false;
  const bool instLow = inst->writeMasks[0] == LOW_HALF;
  const bool half = inst->opcode == HwOpcode::HALF_PACK;
  // Both arguments and components are read out before any slot is written, because the first write
  // below may land on the slot that still holds inst's own source.
  const HwArgument mine = inst->sources[0];
  const HwArgument theirs = user->sources[0];
  const std::uint32_t myComponent = half ? getSourceComponent(state, inst, 0) : 0;
  const std::uint32_t theirComponent = half ? getSourceComponent(state, user, 0) : 0;
  // Slot 0 fills the low half and slot 1 the high half. If inst wrote 0xC and user 0x3, inst's
  // source goes to slot 1 and user's to slot 0, whatever their order in the block.
  const std::uint32_t lowSlot = instLow ? 0 : 1;
  setSourceArgument(state, inst, lowSlot == 0 ? 0 : 1, &mine);
  setSourceArgument(state, inst, lowSlot == 0 ? 1 : 0, &theirs);
  if (half) {
    setSourceComponent(state, inst, lowSlot == 0 ? 0 : 1, myComponent);
    setSourceComponent(state, inst, lowSlot == 0 ? 1 : 0, theirComponent);
  }
  replaceSecondWriter(state, block, inst, user);
  packToMoveWhenCopy(state, inst);
  return true;
}

// A move and a one-half pack of the other half: one pack of both halves.
bool mergeMoveAndPack(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction* user) {
  if (user->opcode != HwOpcode::HALF_PACK || !isOneHalf(user->writeMasks[0])) return false;
  // The move's value is read as two halves: it must be one, and the move must write it all.
  const HwArgument& source = inst->sources[0];
  if (inst->preservedSources[0] != nullptr || source.isIndexed() ||
      (source.dataFormat != FORMAT_HALF && !isHalfConstant(source)))
    return false;
  // The pack overrides one half of the moved value and the other survives. If the pack writes 0x3,
  // its source takes slot 0 and the moved register takes slot 1 with component 2, its untouched
  // high half.
  const bool packLow = user->writeMasks[0] == LOW_HALF;
  const HwArgument moved = inst->sources[0];
  const HwArgument packed = user->sources[0];
  const std::uint32_t packedComponent = getSourceComponent(state, user, 0);
  const std::uint32_t writeMask = inst->writeMasks[0];
  setOpcodeWithDestinations(state, inst, HwOpcode::HALF_PACK, 1);
  inst->writeMasks[0] = writeMask;
  setSourceArgument(state, inst, packLow ? 0 : 1, &packed);
  setSourceComponent(state, inst, packLow ? 0 : 1, packedComponent);
  setSourceArgument(state, inst, packLow ? 1 : 0, &moved);
  setSourceComponent(state, inst, packLow ? 1 : 0, packLow ? 2 : 0);
  replaceSecondWriter(state, block, inst, user);
  packToMoveWhenCopy(state, inst);
  return true;
}

// What a source position of two complementary half operations needs in the merged one.
enum class Position { SHARED, DIFFERS, BLOCKS };

// The form that reads through both writers' forms at a shared position (form 0 counting
// as the writer's own half); 4 when no single form does.
std::uint32_t combinedForm(std::uint32_t low, std::uint32_t high) {
  // Forms 1 and 2 read the low and the high half for both lanes, form 0 reads each lane's own
  // half. Low writer 0 with high writer 1 gives 1 and 1, so form 1; low writer 1 with high writer
  // 0 gives 1 and 2, so form 0; form 3 combines only with itself.
  if (low == high) return low;
  const std::uint32_t l = low == 0 ? 1 : low;
  const std::uint32_t h = high == 0 ? 2 : high;
  if (l == 1 && h == 2) return 0;
  if (l == h && l != 3) return l;
  return 4;
}

// Two one-half pair operations of one opcode writing the two halves of one register.
bool mergeHalfOperations(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction* user) {
  if (inst->opcode != user->opcode || inst->writeMasks[0] + user->writeMasks[0] != ALL_CHANNELS ||
      !isOneHalf(inst->writeMasks[0]))
    return false;
  // inst comes first in the block but may write either half, so the sources are compared by half
  // and not by order.
  HwInstruction* low = inst->writeMasks[0] == LOW_HALF ? inst : user;
  HwInstruction* high = low == inst ? user : inst;
  const std::uint32_t* lp = words(state, low);
  const std::uint32_t* hp = words(state, high);
  Position positions[3];
  std::uint32_t forms[3] = {};
  std::uint32_t differing = 0;
  for (std::uint32_t p = 0; p < inst->sourceCount; ++p) {
    const std::uint32_t fl = lp[p], fh = hp[p];
    // The pair 2 and 1 on one register is an exchange of halves that no form expresses. It is kept
    // out of the shared case so that a pack can build the exchanged value instead.
    const bool shared = isSameArgument(&low->sources[p], &high->sources[p]) &&
                        isSourceNegated(state, low, p) == isSourceNegated(state, high, p) &&
                        isSourceAbsolute(state, low, p) == isSourceAbsolute(state, high, p) && !(fl == 2 && fh == 1);
    if (shared) {
      forms[p] = combinedForm(fl, fh);
      positions[p] = forms[p] <= 3 ? Position::SHARED : Position::BLOCKS;
    } else if ((fl == 3) != (fh == 3) || hasSourceModifier(state, low, p) || hasSourceModifier(state, high, p)) {
      // One pack opcode serves both halves, so a form 3 source cannot be packed with a half
      // source. Modifiers are accepted only at shared positions, where both writers agree on them.
      positions[p] = Position::BLOCKS;
    } else {
      positions[p] = Position::DIFFERS;
      ++differing;
    }
    if (positions[p] == Position::BLOCKS) return false;
  }
  // One differing position costs one pack, so two instructions stay two. Two such positions would
  // turn two instructions into three. Up to here nothing has been changed, so every refusal leaves
  // the program as it was.
  if (differing > 1) return false;
  // This aliases either lp or hp, so each turn below must read both forms of position p before it
  // writes ip[p].
  std::uint32_t* ip = words(state, inst);
  for (std::uint32_t p = 0; p < inst->sourceCount; ++p) {
    if (positions[p] == Position::SHARED) {
      ip[p] = forms[p];
      continue;
    }
    // The test above let form 3 through only when both writers have it, so the low writer's form
    // decides for both.
    const bool wide = lp[p] == 3;
    const std::uint32_t t = newTemporary(state);
    HwInstruction* pack = createInstruction(state);
    setOpcodeWithDestinations(state, pack, wide ? HwOpcode::PACK_WITH_ZERO : HwOpcode::HALF_PACK, 1);
    setDestinationRegister(state, pack, 0, REG_TEMPORARY, t, FORMAT_HALF);
    pack->writeMasks[0] = ALL_CHANNELS;
    pack->liveMasks[0] = ALL_CHANNELS;
    // Copied before inst's source is replaced below, as inst is itself the low or the high writer.
    copySourceArgument(state, pack, 0, low, p);
    copySourceArgument(state, pack, 1, high, p);
    if (!wide) {
      // The last argument names the writer's lane, which form 0 needs to be resolved: 0 for the
      // low writer, 1 for the high one.
      setSourceComponent(state, pack, 0, halfComponentOfKind(state, lp[p], 0));
      setSourceComponent(state, pack, 1, halfComponentOfKind(state, hp[p], 1));
    }
    // inst is moved to just before user afterwards and so ends up behind this pack, whose result
    // it reads.
    insertInstructionBefore(state, block, pack, user);
    setSourceRegister(state, inst, p, REG_TEMPORARY, t, FORMAT_HALF);
    // The pack has put each writer's value into that writer's lane, which is what form 0 reads.
    ip[p] = 0;
  }
  replaceSecondWriter(state, block, inst, user);
  return true;
}

// A reader of a pack's result reads what was packed. 1 when the reader changed.
std::uint32_t readThroughPack(BackendState* state, HwInstruction* inst, HwInstruction* user, std::uint32_t i) {
  const std::uint32_t c = getSourceComponent(state, user, i);
  const std::uint32_t mask = inst->writeMasks[0];
  std::int32_t chosen = -1;
  std::uint32_t component = 0;
  // These readers take a single half, so the component alone decides which source of the pack
  // supplied it. For a pack writing 0xF from a and b, a read of component 0 becomes a read of a
  // and a read of component 2 becomes a read of b.
  if (user->opcode == HwOpcode::ADD || user->opcode == HwOpcode::MULTIPLY || user->opcode == HwOpcode::MULTIPLY_ADD) {
    if (c == 0) {
      if (mask == ALL_CHANNELS || mask == LOW_HALF) chosen = 0;
    } else {
      if (c != 2) return 0;
      // A one-half pack fills its half from source 0; source 1 only serves a full write.
      if (mask == HIGH_HALF) chosen = 0;
      else if (mask == ALL_CHANNELS) chosen = 1;
    }
    if (chosen < 0) return 0;
    const std::uint32_t k = static_cast<std::uint32_t>(chosen);
    // A HALF_PACK source is itself one half of a register, and that choice moves along to the
    // reader. For a PACK_WITH_ZERO the component stays 0.
    if (inst->opcode == HwOpcode::HALF_PACK) component = getSourceComponent(state, inst, k);
    const HwArgument value = inst->sources[k];
    if (value.isIndexed()) return 0;
    if (inst->opcode == HwOpcode::HALF_PACK && value.registerType == REG_IMMEDIATE) return 0;
    if (inst->opcode == HwOpcode::HALF_PACK && value.registerType == REG_HARDWARE_CONSTANT && !isHalfConstant(value))
      return 0;
    // Only the reader changes. The pack has lost its sole use and is left for
    // eliminateDeadDefinitions, which the caller runs after a change.
    setSourceArgument(state, user, i, &value);
    setSourceComponent(state, user, i, component);
    if (inst->opcode == HwOpcode::HALF_PACK && value.registerType == REG_HARDWARE_CONSTANT)
      widenHalfConstantSource(state, user, i);
    return 1;
  }
  if (user->opcode != HwOpcode::HALF_PACK || inst->opcode != HwOpcode::HALF_PACK ||
      !isImmediateZero(inst->sources[1]))
    return 0;
  // The immediate zero in source 1 marks a pack that takes its value from source 0 alone, the
  // shape unfoldHalfWrites builds. Such a reader looks through a pack only when the half it reads
  // is the single half that pack writes.
  const bool userOneHalf = isImmediateZero(user->sources[1]) && isOneHalf(user->writeMasks[0]);
  bool reads = false;
  if (userOneHalf) {
    reads = (c == 2 && mask == HIGH_HALF) || (c == 0 && mask == LOW_HALF);
  } else {
    // A reader filling both halves may also look through a full write, but only for its low half,
    // since the high half of that write comes from source 1.
    reads = (c == 0 && (mask == LOW_HALF || mask == ALL_CHANNELS)) || (c == 2 && mask == HIGH_HALF);
  }
  if (!reads) return 0;
  const HwArgument value = inst->sources[0];
  setSourceArgument(state, user, i, &value);
  setSourceComponent(state, user, i, getSourceComponent(state, inst, 0));
  return 1;
}

// Step 2b; 1 when anything changed.
std::uint32_t pairInstructions(BackendState* state, HwBlock* block) {
  std::uint32_t changed = 0;
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr;) {
    HwInstruction* next = inst->blockNext;
    if (!isUnpredicated(inst) || !isPairingCandidate(inst->opcode) || touchesSpecialRegisters(state, inst)) {
      inst = next;
      continue;
    }
    // The walk looks at destination 0 alone, so a second result would be lost in a merge.
    checkBackend(state, inst->destinationCount == 1);
    void* owner = nullptr;
    std::uint32_t kind = 0, index = 0;
    // With more than one use a merge would take the value away from the others. The kind is tested
    // before the cast below because a chain entry can also belong to something that is not an
    // instruction.
    if (getSoleUseOfDestination(state, &inst->destinations[0], &owner, &kind, &index) == 0 ||
        (kind != ENTRY_SOURCE && kind != ENTRY_PRESERVED_SOURCE)) {
      inst = next;
      continue;
    }
    auto* user = static_cast<HwInstruction*>(owner);
    // inst is unpredicated, so equal predicates mean the reader always executes too. Merging
    // across blocks or into a reader with several results is not attempted.
    if (user->block != block || !samePredicates(inst, user) || user->destinationCount != 1 ||
        touchesSpecialRegisters(state, user)) {
      inst = next;
      continue;
    }
    bool merged = false;
    if (kind == ENTRY_SOURCE && inst->opcode == HwOpcode::HALF_MULTIPLY && user->opcode == HwOpcode::HALF_ADD &&
        inst->writeMasks[0] == ALL_CHANNELS && user->writeMasks[0] == ALL_CHANNELS) {
      // The combined operation is built in inst, which then moves to the add's place, where the
      // addend is available.
      if (mergeMultiplyIntoAdd(state, inst, user) != 0) {
        removeInstruction(state, block, inst);
        insertInstructionBefore(state, block, inst, user);
        removeInstruction(state, block, user);
        freeInstruction(state, user);
        merged = true;
      }
    } else if (kind == ENTRY_PRESERVED_SOURCE) {
      if (isPack(inst->opcode)) merged = mergePacks(state, block, inst, user);
      else if (inst->opcode == HwOpcode::MOVE) merged = mergeMoveAndPack(state, block, inst, user);
      else merged = mergeHalfOperations(state, block, inst, user);
    }
    if (merged) {
      // The merged instruction stands where the reader stood; the walk goes on after it.
      changed = 1;
      // The saved next may have been the reader that was just freed. Instructions between the old
      // and the new place are skipped in this walk; the nonzero result sends the caller round
      // again.
      next = inst->blockNext;
    } else if (kind == ENTRY_SOURCE && isPack(inst->opcode)) {
      changed |= readThroughPack(state, inst, user, index);
    }
    inst = next;
  }
  return changed;
}

// Step 2c: each pair operation writes a whole register; a pack moves its half into place.
void unfoldHalfWrites(BackendState* state, HwBlock* block) {
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = inst->blockNext) {
    // A write through an index stays as it is. The others are split whether
    // foldPacksIntoOperations made the half write or it was there before.
    if (!isHalfPairOperation(inst->opcode) || !isUnpredicated(inst) || inst->destinationCount != 1 ||
        inst->writeMasks[0] == ALL_CHANNELS || inst->destinations[0].isIndexed())
      continue;
    const std::uint32_t mask = inst->writeMasks[0];
    // The operation keeps computing in the same lane. A write of 0xC becomes a full write of t
    // with live mask 0xC, followed by a pack writing 0xC from component 2 of t.
    const std::uint32_t component = mask == HIGH_HALF ? 2 : 0;
    const std::uint32_t t = newTemporary(state);
    HwInstruction* pack = createInstruction(state);
    setOpcodeWithDestinations(state, pack, HwOpcode::HALF_PACK, 1);
    insertInstructionAfter(state, block, pack, inst);
    // The old destination and its kept value must move to the pack before the operation is given
    // the temporary, or the link to the register's readers would be lost.
    transferDestinationArgument(state, pack, 0, inst, 0);
    movePreservedSource(state, pack, 0, inst, 0);
    pack->writeMasks[0] = mask;
    pack->liveMasks[0] = inst->liveMasks[0];
    setDestinationRegister(state, inst, 0, REG_TEMPORARY, t, FORMAT_HALF);
    inst->writeMasks[0] = ALL_CHANNELS;
    inst->liveMasks[0] = component == 2 ? HIGH_HALF : LOW_HALF;
    setSourceRegister(state, pack, 0, REG_TEMPORARY, t, FORMAT_HALF);
    setSourceComponent(state, pack, 0, component);
    setSourceRegister(state, pack, 1, REG_IMMEDIATE, 0, FORMAT_HALF);
    // Continues behind the new pack, which needs no visit.
    inst = pack;
  }
}

}  // namespace

// Repeats until a round neither pairs nor forwards anything, because each merge or forwarding can
// expose another.
void simplifyHalfConversionsInBlock(BackendState* state, HwBlock* block) {
  for (;;) {
    // Read afresh in each round, since the rewrites change which opcodes the block holds.
    const std::uint32_t classes = block->opcodeClassBits;
    const std::uint32_t forwarded = (classes & CLASS_FORWARDED) != 0 ? forwardConversions(state, block) : 0;
    if ((classes & CLASS_PAIRED) != 0) {
      const bool pairOperations = (classes & CLASS_PAIR_SOURCE_FORMS) != 0;
      // Folding gives pair operations the half writes that pairInstructions can merge. The
      // unfolding must follow even when nothing was paired, since the fold has already changed the
      // operations.
      if (pairOperations) foldPacksIntoOperations(state, block);
      const std::uint32_t changed = pairInstructions(state, block);
      if (pairOperations) unfoldHalfWrites(state, block);
      if (changed != 0) {
        // Packs that were read through now have no readers. They go first, so that they no longer
        // count as uses when the next round looks for sole readers.
        eliminateDeadDefinitions(state);
        propagateCopiesInBlock(state, block);
        continue;
      }
    }
    propagateCopiesInBlock(state, block);
    // A forwarding alone is also reason for another round, as the rewritten readers may now be
    // forwardable or pair up.
    if (forwarded == 0) return;
  }
}

}  // namespace vorna
