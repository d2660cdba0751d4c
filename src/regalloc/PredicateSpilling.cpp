// Predicate spilling: the web of a predicate, its test mode by majority of definitions,
// and the rewrites of definitions, uses, branch conditions and implicit group uses.
#include "regalloc/PredicateSpilling.h"

#include "codegen/RegisterArray.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/InstructionPlacement.h"
#include "machine/Liveness.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"
#include "machine/vector/SwizzleSupport.h"
#include "regalloc/ApplyColours.h"
#include "regalloc/PredicateAllocation.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/RegisterGroupBuilding.h"
#include "support/StableSort.h"

namespace vorna {

namespace {

// The parameter class getScalarTestMode insists on before it reads a mode word; a descriptor of
// another class would give the same parameter word another meaning.
constexpr std::uint32_t PARAM_CLASS_TEST = 20;
// Opcode descriptor flag word 1: a test that can write a temporary; a stand-alone flow
// instruction; a test kind whose mode word is not its own.
constexpr std::uint32_t OPCODE1_TEST_DEFINITION = 1u << 12;
constexpr std::uint32_t OPCODE1_FLOW_CONTROL = 1u << 15;
constexpr std::uint32_t OPCODE1_NO_SCALAR_MODE = 1u << 11;
// An inner opcode with this flag makes getVectorTestMode answer TEST_MODE_NO_VOTE: the definition
// has no say in the majority and later adopts whatever mode the web settled on.
constexpr std::uint32_t OPCODE1_MODE_FROM_WEB = 1u << 10;
// Second source of a mode 4 test. buildPredicateTest picks this register on a vector core and the
// scalar one below otherwise.
constexpr std::uint32_t HARDWARE_CONSTANT_VECTOR_ONE = 112;
constexpr std::uint32_t HARDWARE_CONSTANT_SCALAR_ONE = 56;
// Vector test parameter words: the swizzles of sources 0 and 1, the result mode and form.
constexpr std::uint32_t VECTOR_SWIZZLE_0 = 0;
constexpr std::uint32_t VECTOR_SWIZZLE_1 = 1;
constexpr std::uint32_t VECTOR_SOURCE_FORMAT_0 = 12;
constexpr std::uint32_t VECTOR_RESULT_MODE = 21;
constexpr std::uint32_t VECTOR_TEST_FORM = 22;
// Swizzles hold three bits per channel, lowest channel first: 0x688 is 011 010 001 000, which
// reads as channels 0, 1, 2, 3. In the broadcast table the four groups are equal, so 0x492 is
// channel 2 four times, and the low three bits alone tell which channel is broadcast.
constexpr std::uint32_t IDENTITY_SWIZZLE = 0x688;
// xxxx, yyyy, zzzz, wwww.
constexpr std::uint32_t BROADCAST_SWIZZLES[4] = {0x000, 0x249, 0x492, 0x6DB};


// How to turn a spilled temporary back into a truth value in one mode. Modes 0 to 3 look at one
// bit of the byte their channelMask keeps: a left shift by 31, 23, 15 or 7 brings bit 0, 8, 16 or
// 24 up to bit 31. Modes 4 and 5 keep the four channels. The row index is the mode, so the order
// of rows must match the numbers returned by getScalarTestMode and getVectorTestMode.
struct TestModeRow {
  std::uint32_t operation;
  std::uint32_t immediate;
  std::uint32_t comparePlain;
  // Compare code for the opposite outcome. Modes 4 and 5 use the same two codes the other way
  // round: 4 then 7, and 7 then 4.
  std::uint32_t compareNegated;
  // Becomes the live mask of a temporary written in this mode, for example 4 for mode 2, so that
  // liveness sees just the channel the later test reads.
  std::uint32_t channelMask;
};

// Mode 4 reads a hardware constant instead of an immediate.
constexpr TestModeRow TEST_MODES[TEST_MODE_COUNT] = {
    {HwOpcode::SHIFT_LEFT, 31, 9, 8, 1}, {HwOpcode::SHIFT_LEFT, 23, 9, 8, 2}, {HwOpcode::SHIFT_LEFT, 15, 9, 8, 4},
    {HwOpcode::SHIFT_LEFT, 7, 9, 8, 8},  {HwOpcode::XOR, 0, 4, 7, 15},        {HwOpcode::OR, 0, 7, 4, 15},
};

bool isPredicate(const HwArgument* argument) {
  return argument != nullptr && argument->registerType == REG_PREDICATE;
}

bool vectorCore(const BackendState* state) { return hasCoreFeature(state->core, 27); }

// Predicates made while spilling are recorded at once, because the allocator must not choose them
// for spilling again; a predicate made here without its bit could be spilled in a later iteration
// and bring on yet another one.
std::uint32_t newSpillCreatedPredicate(BackendState* state, SpillCreatedPredicates* created) {
  const std::uint32_t p = newPredicateRegister(state);
  assignSparseBit(state, &created->predicates, p, 1);
  return p;
}

// Builds the test but leaves it outside any block; the callers choose the insertion point. With
// writesPredicate it reloads a predicate from the temporary, otherwise it turns one temporary into
// another. Mode 2 without negation, for instance, gives a left shift by 15 with compare code 9,
// which looks at bit 16 of the temporary.
HwInstruction* buildPredicateTest(BackendState* state, bool writesPredicate, std::uint32_t destination,
                                  std::uint32_t temporary, std::uint32_t mode, bool negated) {
  checkBackend(state, mode < TEST_MODE_COUNT);
  const TestModeRow& row = TEST_MODES[mode];
  HwInstruction* test = createInstruction(state);
  setOpcodeWithDestinations(state, test, writesPredicate ? HwOpcode::TEST : HwOpcode::TEST_TO_REGISTER, 1);
  std::uint32_t* params = paramWords(test);
  params[0] = row.operation;
  params[3] = negated ? row.compareNegated : row.comparePlain;
  // Only the register form sets this word, with a value that depends on the core;
  // rewriteTestDefinition makes the same choice when it converts an existing test.
  if (!writesPredicate) params[5] = vectorCore(state) ? 4 : 3;
  setDestinationRegister(state, test, 0, writesPredicate ? REG_PREDICATE : REG_TEMPORARY, destination,
                         writesPredicate ? FORMAT_WORD : FORMAT_UNSETTLED);
  setSourceRegister(state, test, 0, REG_TEMPORARY, temporary, FORMAT_UNSETTLED);
  if (mode == 4)
    setSourceRegister(state, test, 1, REG_HARDWARE_CONSTANT,
                      vectorCore(state) ? HARDWARE_CONSTANT_VECTOR_ONE : HARDWARE_CONSTANT_SCALAR_ONE, FORMAT_WORD);
  else
    setSourceRegister(state, test, 1, REG_IMMEDIATE, row.immediate, FORMAT_WORD);
  return test;
}

// A retest placed into a new block in front of a jump-only block leaves that block's
// live-out set stale.
void refreshLiveOutAfterInsertion(BackendState* state, HwBlock* block, HwInstruction* inserted) {
  // The insertion may have put the test somewhere other than the requested block. If it stayed in
  // the block, that block's live-out set is still right and nothing needs recomputing.
  HwBlock* holder = inserted->block;
  if (holder == nullptr || holder == block) return;
  // Copying one live-in set is enough only because the holder jumps to this block and has no other
  // successor; with a second successor its live-out set would have to be a union.
  checkBackend(state, holder->terminatorKind == TERMINATOR_JUMP && holder->successorCount == 1 &&
                          holder->successors[0].block == block);
  if (holder->registers == nullptr) holder->registers = createRegisterSet(state);
  // The holder's live-out set is its successor's live-in set, which now includes the predicate
  // that the retest writes and the successor reads.
  computeBlockLiveIn(state, block, holder->registers);
}

// One chain entry of the merged walk.
struct WalkEntry {
  // Serves the sort only. The rewrites unlink and relink chain entries, so the walk relies on the
  // owner, kind and index copied below and does not go back to this pointer.
  ChainEntry* entry;
  void* owner;
  std::uint32_t kind;
  std::uint32_t index;
  // Position in SpillContext::webs of the member whose chain held the entry.
  std::uint32_t member;
};

// What the walk gathered at one instruction.
struct OwnerRecord {
  HwInstruction* inst;
  // Indexed by destination; the value is a position in SpillContext::webs, or -1 when that
  // destination is not a predicate being spilled. usedMember does the same for the guard slots.
  std::int32_t definedMember[4];
  std::int32_t usedMember[4];
  bool preservedIsMember[4];
};

// State shared by the rewrites of one spillPredicate call. A web's mode and temporary are fixed
// before the first rewrite, since definitions store and uses reload by them; only
// groupUsePredicate changes during the walk.
struct SpillContext {
  BackendState* state;
  SpillCreatedPredicates* created;
  PredicateSpillWeb* webs;
  std::uint32_t webCount;
};

// Tests that cannot write a temporary, and loop ends, come back as mode 0 and so count as votes
// for mode 0. An opcode outside this list stops the spill here, before any instruction has been
// rewritten.
std::uint32_t modeOfDefinition(BackendState* state, HwInstruction* inst) {
  std::uint32_t canWrite = 0;
  switch (inst->opcode) {
    case HwOpcode::VECTOR_TEST: return getVectorTestMode(state, inst, &canWrite);
    case HwOpcode::PAIR_TEST:
    case HwOpcode::TEST: return getScalarTestMode(state, inst, &canWrite);
    case HwOpcode::FLOW_LOOP_END: return 0;
    default: raiseBackendErrorInCore(state);
  }
}

// The mode with the most votes; a tie keeps the mode that reached the count first.
std::uint32_t chooseWebMode(BackendState* state, std::uint32_t predicate) {
  RegisterChain* chain = findRegisterChainOrNone(state, REG_PREDICATE, predicate);
  std::uint32_t votes[TEST_MODE_COUNT] = {};
  std::uint32_t leader = 0;
  for (ChainEntry* entry = chain != nullptr ? chain->firstEntry : nullptr; entry; entry = entry->next) {
    if (!isDefinitionEntry(entry)) continue;
    checkBackend(state, entry->kind == ENTRY_DESTINATION);
    const std::uint32_t mode = modeOfDefinition(state, static_cast<HwInstruction*>(entry->owner));
    // Such a definition fits whichever mode wins; rewriteTestDefinition replaces the marker with
    // web.mode.
    if (mode == TEST_MODE_NO_VOTE) continue;
    checkBackend(state, mode < TEST_MODE_COUNT);
    if (++votes[mode] > votes[leader]) leader = mode;
  }
  return leader;
}

// Gives a single use its own short-lived predicate, reloaded from the web's temporary right before
// the instruction. Negation of a guard stays on the instruction, so the retest is emitted plain;
// negating both would cancel out.
void rewriteUse(SpillContext& context, HwInstruction* inst, const PredicateSpillWeb& web, bool isSlot,
                std::uint32_t index, bool negated) {
  BackendState* state = context.state;
  const std::uint32_t fresh = newSpillCreatedPredicate(state, context.created);
  if (isSlot) {
    checkBackend(state, index < inst->predicateCount && isPredicate(inst->predicates[index]) &&
                            inst->predicates[index]->registerNumber == web.predicate);
    setPredicate(state, inst, fresh, negated, index);
    // The slot must still stop naming the spilled predicate, but an instruction that ignores the
    // slot needs no reload.
    if (!isPredicateSlotUsed(state, inst, index)) return;
  } else {
    setSourceRegister(state, inst, index, REG_PREDICATE, fresh, FORMAT_WORD);
  }
  emitPredicateRetest(state, inst->block, inst, fresh, &web, false);
}

// Group uses share one reload per web, made on the first such use and remembered in
// groupUsePredicate. These are uses of the reserved predicate, which stays live to the program's
// end, so the reserved number moves along: if 12 is spilled and 40 is created, reserved goes from
// 12 to 40 and later entries also get 40.
void rewriteGroupUse(SpillContext& context, PredicateSpillWeb& web, const WalkEntry& walkEntry) {
  BackendState* state = context.state;
  HwBlock* block = nullptr;
  ImplicitRegisterGroup* group = nullptr;
  if (walkEntry.kind == ENTRY_IMPLICIT_USE) {
    group = static_cast<ImplicitRegisterGroup*>(walkEntry.owner);
    checkBackend(state, group->elementType == REG_PREDICATE && walkEntry.index < group->count &&
                            group->elementNumbers[walkEntry.index] == web.predicate);
    block = getRegisterArrayBlock(state, group, walkEntry.index);
  } else {
    block = state->outputWriteBlock;
  }
  checkBackend(state, block != nullptr);
  if (web.groupUsePredicate < 0) {
    const std::uint32_t fresh = newSpillCreatedPredicate(state, context.created);
    emitPredicateRetest(state, block, nullptr, fresh, &web, false);
    if (block->registers == nullptr) block->registers = createRegisterSet(state);
    // Nothing in the block reads the reload, so it has to be entered as live-out by hand or its
    // register could be given away before the block ends.
    addRegisterChannels(state, block->registers, REG_PREDICATE, fresh, 0, 15);
    // Holds only on the first group use, before the reserved number is replaced; group uses of a
    // predicate that is not the reserved one are refused.
    checkBackend(state, context.created->reserved == static_cast<std::int32_t>(web.predicate));
    context.created->reserved = static_cast<std::int32_t>(fresh);
    web.groupUsePredicate = static_cast<std::int32_t>(fresh);
  }
  const std::uint32_t p = static_cast<std::uint32_t>(web.groupUsePredicate);
  if (group != nullptr) {
    // The entry is taken out while the group still shows the old number and added again under the
    // new one, so the use chains of both predicates stay in step with the group.
    removeImplicitGroupEntry(state, group, walkEntry.index);
    group->elementNumbers[walkEntry.index] = p;
    addImplicitGroupUse(state, group, walkEntry.index);
  } else {
    HwInstruction* inst = static_cast<HwInstruction*>(walkEntry.owner);
    setSourceRegister(state, inst, walkEntry.index, REG_PREDICATE, p, FORMAT_WORD);
  }
}

// The condition belongs to the block and not to an instruction, so the reload has no instruction
// to stand before. The fresh predicate is then added to the live-out set because the branch reads
// it after the block's last instruction.
void rewriteBranchCondition(SpillContext& context, HwBlock* block, const PredicateSpillWeb& web) {
  BackendState* state = context.state;
  checkBackend(state, block->terminatorKind == TERMINATOR_BRANCH && isPredicate(&block->condition) &&
                          block->condition.registerNumber == web.predicate);
  const std::uint32_t fresh = newSpillCreatedPredicate(state, context.created);
  setBlockBranchPredicate(state, block, fresh);
  emitPredicateRetest(state, block, nullptr, fresh, &web, false);
  if (block->registers == nullptr) block->registers = createRegisterSet(state);
  addRegisterChannels(state, block->registers, REG_PREDICATE, fresh, 0, 15);
}

// Destination d gets the wanted temporary with a live mask cut down to the mode's channel. The
// other destinations must still name something, so they receive new temporaries marked as written
// in full but with no live channel.
void writeTemporaryDestinations(BackendState* state, HwInstruction* inst, std::uint32_t d, std::uint32_t temporary,
                                std::uint32_t mode) {
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    if (i == d) {
      setDestinationRegister(state, inst, i, REG_TEMPORARY, temporary, FORMAT_UNSETTLED);
      inst->liveMasks[i] = TEST_MODES[mode].channelMask;
    } else {
      setDestinationRegister(state, inst, i, REG_TEMPORARY, newTemporary(state), FORMAT_UNSETTLED);
      inst->liveMasks[i] = 0;
      inst->writeMasks[i] = 15;
    }
  }
}

// The combining instruction of a self-guarded test: the held value and the new result.
HwInstruction* combineIntoHeldValue(BackendState* state, HwInstruction* after, std::uint32_t heldTemporary,
                                    std::uint32_t resultTemporary, bool guardNegated) {
  HwInstruction* combine = createInstruction(state);
  setOpcode(state, combine, guardNegated ? HwOpcode::OR : HwOpcode::AND);
  setDestinationRegister(state, combine, 0, REG_TEMPORARY, heldTemporary, FORMAT_UNSETTLED);
  setSourceRegister(state, combine, 0, REG_TEMPORARY, heldTemporary, FORMAT_UNSETTLED);
  setSourceRegister(state, combine, 1, REG_TEMPORARY, resultTemporary, FORMAT_UNSETTLED);
  insertInstructionAfter(state, after->block, combine, after);
  return combine;
}

// A vector test that writes temporaries instead: identity swizzles, the grouped form of
// its sources and two destinations.
void convertVectorTest(BackendState* state, HwInstruction* inst, std::uint32_t mode) {
  std::uint32_t* params = paramWords(inst);
  if (!isReplicatedScalarForm(state, inst->opcode, inst)) {
    checkBackend(state, params[VECTOR_SWIZZLE_0] == IDENTITY_SWIZZLE &&
                            (params[VECTOR_SWIZZLE_1] == 0 || params[VECTOR_SWIZZLE_1] == IDENTITY_SWIZZLE));
  } else {
    // The one channel tested must be the channel the mode keeps.
    checkBackend(state, (params[VECTOR_SWIZZLE_1] == params[VECTOR_SWIZZLE_0] || params[VECTOR_SWIZZLE_1] == 0) &&
                            mode < 4 && (params[VECTOR_SWIZZLE_0] & 7) == mode);
    // Once the sources are replicated, the broadcast channel can be widened to the identity, and
    // the result still lands in the channel the mode keeps, as the check above ensures.
    params[VECTOR_SWIZZLE_0] = IDENTITY_SWIZZLE;
    if (params[VECTOR_SWIZZLE_1] != 0) params[VECTOR_SWIZZLE_1] = IDENTITY_SWIZZLE;
  }
  changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_TEST_BYTE_MASK);
  paramWords(inst)[VECTOR_RESULT_MODE] = 1;
  groupInstructionSources(state, inst);
  setDestinationCount(state, inst, 2);
}

void finishTestDefinition(SpillContext& context, HwInstruction* inst, std::uint32_t d, const PredicateSpillWeb& web,
                          std::uint32_t mode, std::uint32_t written, bool selfGuarded, bool guardNegated,
                          bool droppedPreserved);

// Turns the test into one that writes a temporary, so no predicate register is needed. The guard
// and the preserved source are taken off first and their effect is put back by
// finishTestDefinition: as a combining AND or OR, as a preserved temporary, or on the conversion
// test.
void rewriteTestDefinition(SpillContext& context, HwInstruction* inst, std::uint32_t d,
                           const PredicateSpillWeb& web, std::uint32_t mode) {
  BackendState* state = context.state;
  if (mode == TEST_MODE_NO_VOTE) mode = web.mode;
  checkBackend(state, mode < TEST_MODE_COUNT);
  const bool guardNegated = (inst->flags & INST_PREDICATE_NEGATED) != 0;
  bool selfGuarded = inst->predicateCount == 1 && isPredicate(inst->predicates[0]) &&
                     inst->predicates[0]->registerNumber == web.predicate;
  // In these two cases the guard is kept rather than folded into logic. It then remains in the
  // instruction's slot, and rewriteDefinitionsAndUses reloads it as an ordinary use.
  if (selfGuarded && ((web.mode == 5 && !guardNegated) || (web.mode == 4 && guardNegated))) selfGuarded = false;
  // Removing the guard also brings predicateCount to zero, so the later pass over the slots does
  // not reload a predicate for it.
  if (selfGuarded) clearPredicates(state, inst);
  bool droppedPreserved = false;
  if (inst->preservedSources != nullptr && inst->preservedSources[0] != nullptr) {
    // The old value was held in the spilled predicate, while the rewritten test writes a
    // temporary; finishTestDefinition supplies the web's temporary as the old value where one is
    // still needed.
    setPreservedSource(state, inst, 0, nullptr);
    droppedPreserved = true;
  }
  // The web's temporary is written directly only if the mode matches and no combining step needs
  // its old value. In a web of mode 1, an unguarded mode 1 test writes it at once, whereas a mode
  // 3 test writes a new temporary that is converted afterwards.
  const std::uint32_t written = mode == web.mode && !selfGuarded ? web.temporary : newTemporary(state);
  const bool vectorTest = inst->opcode == HwOpcode::VECTOR_TEST;
  if (vectorTest) {
    convertVectorTest(state, inst, mode);
    checkBackend(state, d < inst->destinationCount);
  } else {
    const std::uint32_t operation = paramWords(inst)[0];
    changeOpcodeKeepingParams(state, inst,
                              inst->opcode == HwOpcode::PAIR_TEST ? HwOpcode::PAIR_TEST_TO_REGISTER
                                                                 : HwOpcode::TEST_TO_REGISTER);
    // For these four operation codes parameter word 5 is 1 on both kinds of core; for the others
    // it is 4 on a vector core and 3 elsewhere.
    const bool wholeWord = operation == 124 || operation == 125 || operation == 229 || operation == 230;
    paramWords(inst)[5] = wholeWord ? 1 : (vectorCore(state) ? 4 : 3);
  }
  writeTemporaryDestinations(state, inst, d, written, mode);
  finishTestDefinition(context, inst, d, web, mode, written, selfGuarded, guardNegated, droppedPreserved);
  // Grouping may split the instruction, so it comes after everything that names it.
  if (vectorTest) groupInstructionOperands(state, nullptr, inst);
}

void finishTestDefinition(SpillContext& context, HwInstruction* inst, std::uint32_t d, const PredicateSpillWeb& web,
                          std::uint32_t mode, std::uint32_t written, bool selfGuarded, bool guardNegated,
                          bool droppedPreserved) {
  BackendState* state = context.state;
  // Equal modes need no conversion: the result is already in the web's temporary, or one combining
  // step away from it. Otherwise a conversion test reads `written` in the definition's own mode
  // and passes the outcome on.
  const bool sameMode = mode == web.mode;
  HwArgument held;
  makeRegisterArgument(state, REG_TEMPORARY, web.temporary, FORMAT_UNSETTLED, &held);
  if (sameMode) {
    if (selfGuarded)
      combineIntoHeldValue(state, inst, web.temporary, written, guardNegated);
    else if (droppedPreserved)
      setPreservedSource(state, inst, d, &held);
    return;
  }
  // A self-guarded test in a foreign mode uses three temporaries: the raw result, its converted
  // form, and the held value. Converting straight into the held value would destroy the operand
  // that the combining step still has to read.
  const std::uint32_t target = selfGuarded ? newTemporary(state) : web.temporary;
  HwInstruction* conversion = emitPredicateTestAfter(state, inst->block, inst, false, target, written, mode, false);
  if (selfGuarded) {
    combineIntoHeldValue(state, conversion, web.temporary, target, guardNegated);
    return;
  }
  // The conversion needs the same guard as the test. Where the guard is false the test leaves
  // `written` unset, and an unguarded conversion would overwrite the held value with it.
  copyPredicate(state, conversion, inst);
  if (droppedPreserved) setPreservedSource(state, conversion, 0, &held);
}

// Fallback for definitions that cannot write a temporary. The instruction keeps defining a
// predicate, now a fresh one, and a second instruction right after it stores that predicate into
// the web's temporary. If the old value matters, as a preserved source or as the guard, the fresh
// predicate is first loaded from the temporary.
void rewriteOtherDefinition(SpillContext& context, HwInstruction* inst, std::uint32_t d, const PredicateSpillWeb& web,
                            OwnerRecord& record) {
  BackendState* state = context.state;
  const std::uint32_t fresh = newSpillCreatedPredicate(state, context.created);
  HwArgument freshArgument;
  makeRegisterArgument(state, REG_PREDICATE, fresh, FORMAT_WORD, &freshArgument);
  bool needsRetest = false;
  if (inst->preservedSources != nullptr && inst->preservedSources[d] != nullptr) {
    // Must run before the destination is renamed below, since it compares the preserved source
    // with the old destination.
    checkBackend(state, isSameArgument(inst->preservedSources[d], &inst->destinations[d]));
    setPreservedSource(state, inst, d, &freshArgument);
    needsRetest = true;
  }
  if (inst->predicateCount == 1) {
    checkBackend(state, isPredicate(inst->predicates[0]));
    if (inst->predicates[0]->registerNumber == web.predicate) {
      setScalarPredicate(state, inst, fresh, (inst->flags & INST_PREDICATE_NEGATED) != 0);
      checkBackend(state, record.usedMember[0] >= 0 &&
                              context.webs[record.usedMember[0]].predicate == web.predicate);
      // Marks the guard as dealt with, so that the pass over the slots does not look for the
      // spilled predicate in a slot that now names the fresh one.
      record.usedMember[0] = -1;
      needsRetest = true;
    }
  }
  if (needsRetest) emitPredicateRetest(state, inst->block, inst, fresh, &web, false);
  setDestinationRegister(state, inst, d, REG_PREDICATE, fresh, FORMAT_WORD);
  HwInstruction* pair = createInstruction(state);
  setOpcodeWithDestinations(state, pair, HwOpcode::RLP, 2);
  setDestinationRegister(state, pair, 0, REG_PREDICATE, fresh, FORMAT_WORD);
  setDestinationRegister(state, pair, 1, REG_TEMPORARY, web.temporary, FORMAT_UNSETTLED);
  setSourceRegister(state, pair, 0, REG_IMMEDIATE, 0, FORMAT_WORD);
  setSourceRegister(state, pair, 1, REG_PREDICATE, fresh, FORMAT_WORD);
  HwBlock* block = inst->block;
  insertInstructionAfter(state, block, pair, inst);
  // A flow instruction may force the storing instruction into a different block. The original
  // block then reaches it by a jump, and its live-out set is rebuilt from that block's live-in
  // set, which contains the fresh predicate.
  if (getOpcodeDescriptor(state, inst->opcode).flags1 & OPCODE1_FLOW_CONTROL) {
    checkBackend(state, block->terminatorKind == TERMINATOR_JUMP && block->successorCount == 1);
    if (pair->block != block) {
      if (block->registers == nullptr) block->registers = createRegisterSet(state);
      computeBlockLiveIn(state, pair->block, block->registers);
    }
  }
}

void rewriteDefinition(SpillContext& context, HwInstruction* inst, std::uint32_t d, const PredicateSpillWeb& web,
                       OwnerRecord& record) {
  BackendState* state = context.state;
  checkBackend(state, (getOpcodeDescriptor(state, inst->opcode).flags1 & OPCODE1_TEST_DEFINITION) != 0 ||
                          inst->opcode == HwOpcode::FLOW_LOOP_END);
  checkBackend(state, d < inst->destinationCount && isPredicate(&inst->destinations[d]) &&
                          inst->destinations[d].registerNumber == web.predicate);
  std::uint32_t canWrite = 0;
  std::uint32_t mode = 0;
  if (inst->opcode == HwOpcode::VECTOR_TEST)
    mode = getVectorTestMode(state, inst, &canWrite);
  else if (inst->opcode == HwOpcode::TEST || inst->opcode == HwOpcode::PAIR_TEST)
    mode = getScalarTestMode(state, inst, &canWrite);
  // Rewriting to a temporary handles at most one guard; a test with one guard per channel keeps
  // its predicates and takes the fallback.
  if (canWrite != 0 && inst->predicateCount <= 1)
    rewriteTestDefinition(context, inst, d, web, mode);
  else
    rewriteOtherDefinition(context, inst, d, web, record);
}

// Step by step: each member destination's definition, then each member slot's use.
void rewriteDefinitionsAndUses(SpillContext& context, HwInstruction* inst, OwnerRecord& record) {
  BackendState* state = context.state;
  // Read up front, because rewriting a definition may clear the guard and the flag with it, while
  // the uses below still need the original sense.
  const bool negated = (inst->flags & INST_PREDICATE_NEGATED) != 0;
  std::uint32_t predicateDestinations = 0;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
    if (isPredicate(&inst->destinations[d])) ++predicateDestinations;
  checkBackend(state, predicateDestinations != 2 && predicateDestinations != 3);
  // Definitions go first because they may absorb the guard; the loop over slots then sees the
  // reduced predicateCount or a usedMember of -1 and skips it.
  for (std::uint32_t k = 0; k < 4; ++k) {
    if (record.definedMember[k] < 0) continue;
    checkBackend(state, inst->destinationCount > k);
    rewriteDefinition(context, inst, k, context.webs[record.definedMember[k]], record);
  }
  for (std::uint32_t k = 0; k < 4 && k < inst->predicateCount; ++k)
    if (record.usedMember[k] >= 0) rewriteUse(context, inst, context.webs[record.usedMember[k]], true, k, negated);
}

// A per-channel vector test of four predicates that keeps some of their old values: the
// test writes the channels of one temporary, and a guarded test per live channel moves
// each result into its predicate.
void rewriteFourDestinationTest(SpillContext& context, OwnerRecord& record) {
  BackendState* state = context.state;
  HwInstruction* inst = record.inst;
  HwBlock* block = inst->block;
  const bool negated = (inst->flags & INST_PREDICATE_NEGATED) != 0;
  HwArgument channels;
  makeTemporaryArgument(state, FORMAT_WORD, &channels);
  HwInstruction* tests[4] = {};
  HwInstruction* after = inst;
  std::uint32_t read = 0;
  // One test per live channel, each inserted after the previous one. Test k reads channel k
  // through mode k and takes over guard k and preserved source k, so a false guard leaves just
  // that predicate unchanged.
  for (std::uint32_t k = 0; k < 4; ++k) {
    if (inst->liveMasks[k] == 0) continue;
    HwInstruction* test = emitPredicateTestAfter(state, block, after, true, inst->destinations[k].registerNumber,
                                                 channels.registerNumber, k, false);
    setScalarPredicate(state, test, inst->predicates[k]->registerNumber, negated);
    if (inst->preservedSources[k] != nullptr) setPreservedSource(state, test, 0, inst->preservedSources[k]);
    tests[k] = test;
    after = test;
    // Collects the channels the tests read: with channels 0 and 2 live this ends as 5 and becomes
    // the live mask of the shared temporary.
    read |= 1u << k;
  }
  for (std::uint32_t k = 0; k < 4; ++k) {
    if (tests[k] == nullptr) continue;
    // Each new test has one destination and one guard, so entry k of the original record moves to
    // position 0, and the normal single-destination rewrite applies.
    OwnerRecord single{tests[k], {record.definedMember[k], -1, -1, -1}, {record.usedMember[k], -1, -1, -1},
                       {false, false, false, false}};
    rewriteDefinitionsAndUses(context, tests[k], single);
  }
  // The vector test now runs unguarded and fills the whole temporary; the guards and old values
  // live on in the tests copied above, which is why they are removed only after that copying.
  clearPredicates(state, inst);
  for (std::uint32_t k = 0; k < inst->destinationCount; ++k) setPreservedSource(state, inst, k, nullptr);
  changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_TEST_BYTE_MASK);
  paramWords(inst)[VECTOR_RESULT_MODE] = 1;
  setDestinationCount(state, inst, 2);
  setDestination(state, inst, 0, &channels);
  inst->writeMasks[0] = 15;
  inst->liveMasks[0] = read;
  setDestinationRegister(state, inst, 1, REG_TEMPORARY, newTemporary(state), FORMAT_WORD);
  inst->writeMasks[1] = 15;
  inst->liveMasks[1] = 0;
  groupInstructionOperands(state, nullptr, inst);
}

void processInstruction(SpillContext& context, OwnerRecord& record) {
  BackendState* state = context.state;
  HwInstruction* inst = record.inst;
  std::uint32_t predicateDestinations = 0;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
    if (isPredicate(&inst->destinations[d])) ++predicateDestinations;
  // Only a per-channel test needs the split, and only if some guard differs from its own
  // destination while some old value is kept. If guards and destinations pair up, or no old value
  // is kept, the common path handles it.
  if (predicateDestinations == 4 && (inst->flags & INST_PREDICATE_PER_CHANNEL)) {
    checkBackend(state,
                 inst->opcode == HwOpcode::VECTOR_TEST && inst->destinationCount == 4 && inst->predicateCount == 4);
    bool differs = false;
    bool keepsOldValue = false;
    for (std::uint32_t k = 0; k < 4; ++k) {
      checkBackend(state, isPredicate(inst->predicates[k]));
      differs = differs || inst->predicates[k]->registerNumber != inst->destinations[k].registerNumber;
      keepsOldValue = keepsOldValue || inst->preservedSources[k] != nullptr;
    }
    if (differs && keepsOldValue) {
      rewriteFourDestinationTest(context, record);
      return;
    }
  }
  rewriteDefinitionsAndUses(context, inst, record);
}

// Spills k together with the predicates that share a negated per-channel guard with it. Only the
// chain of k is followed, so a predicate linked merely through another member is left out, and
// once capacity is reached further ones are skipped. k itself is the first entry, so the web has
// at least one member.
void collectWeb(BackendState* state, std::uint32_t k, std::uint32_t* members, std::uint32_t* count,
                std::uint32_t capacity) {
  members[(*count)++] = k;
  RegisterChain* chain = findRegisterChainOrNone(state, REG_PREDICATE, k);
  for (ChainEntry* entry = chain != nullptr ? chain->firstEntry : nullptr; entry; entry = entry->next) {
    if (entry->kind != ENTRY_PREDICATE) continue;
    const auto* inst = static_cast<const HwInstruction*>(entry->owner);
    const std::uint32_t both = INST_PREDICATE_NEGATED | INST_PREDICATE_PER_CHANNEL;
    if ((inst->flags & both) != both) continue;
    for (std::uint32_t slot = 0; slot < inst->predicateCount; ++slot) {
      if (slot == entry->index || inst->predicates[slot] == nullptr) continue;
      checkBackend(state, isPredicate(inst->predicates[slot]));
      const std::uint32_t other = inst->predicates[slot]->registerNumber;
      bool known = false;
      for (std::uint32_t i = 0; i < *count; ++i) known = known || members[i] == other;
      if (!known && *count < capacity) members[(*count)++] = other;
    }
  }
}

// Source 0 broadcasts one channel: its channel arguments turn so that the channel read
// comes first, and the swizzle broadcasts from there.
void normaliseBroadcastSource(BackendState* state, HwInstruction* inst) {
  std::uint32_t* params = paramWords(inst);
  std::uint32_t channel = 4;
  for (std::uint32_t c = 0; c < 4; ++c)
    if (params[VECTOR_SWIZZLE_0] == BROADCAST_SWIZZLES[c]) channel = c;
  const std::uint32_t format = params[VECTOR_SOURCE_FORMAT_0];
  checkBackend(state, channel < 4 && format <= 1 && inst->sourceCount >= VECTOR_SOURCE_ARGUMENTS);
  // A channel argument holds one channel of a 32-bit source and two of a 16-bit one.
  const std::uint32_t turns = format == 0 ? channel : channel / 2;
  for (std::uint32_t t = 0; t < turns; ++t)
    for (std::uint32_t i = 1; i + 1 < VECTOR_SOURCE_ARGUMENTS; ++i) swapSourceArguments(state, inst, i, inst, i + 1);
  params[VECTOR_SWIZZLE_0] = BROADCAST_SWIZZLES[format == 0 ? 0 : channel % 2];
}

}  // namespace

HwInstruction* emitPredicateTest(BackendState* state, HwBlock* block, HwInstruction* before, bool writesPredicate,
                                 std::uint32_t destination, std::uint32_t temporary, std::uint32_t mode,
                                 bool negated) {
  HwInstruction* test = buildPredicateTest(state, writesPredicate, destination, temporary, mode, negated);
  insertInstructionBefore(state, block, test, before);
  return test;
}

HwInstruction* emitPredicateTestAfter(BackendState* state, HwBlock* block, HwInstruction* after,
                                      bool writesPredicate, std::uint32_t destination, std::uint32_t temporary,
                                      std::uint32_t mode, bool negated) {
  HwInstruction* test = buildPredicateTest(state, writesPredicate, destination, temporary, mode, negated);
  insertInstructionAfter(state, block, test, after);
  return test;
}

// Reloads a predicate in the web's own mode. It goes through the live-out refresh because the
// insertion can create a new block in front of a jump-only one.
HwInstruction* emitPredicateRetest(BackendState* state, HwBlock* block, HwInstruction* before,
                                   std::uint32_t predicate, const PredicateSpillWeb* web, bool negated) {
  HwInstruction* test = emitPredicateTest(state, block, before, true, predicate, web->temporary, web->mode, negated);
  refreshLiveOutAfterInsertion(state, block, test);
  return test;
}

std::uint32_t getScalarTestMode(BackendState* state, const HwInstruction* inst, std::uint32_t* canWriteTemporary) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  checkBackend(state, descriptor.paramClass == PARAM_CLASS_TEST && (descriptor.flags1 & OPCODE1_NO_SCALAR_MODE) == 0);
  // Without exactly one destination the test cannot be turned into a register write; the returned
  // 0 is then a filler, and callers decide by the flag.
  if (inst->destinationCount != 1) {
    *canWriteTemporary = 0;
    return 0;
  }
  *canWriteTemporary = 1;
  const std::uint32_t mode = paramWords(inst)[4];
  checkBackend(state, mode < TEST_MODE_COUNT);
  return mode;
}

// May rewrite the instruction's sources and swizzle before answering, so the mode describes the
// normalised form that convertVectorTest will later see.
std::uint32_t getVectorTestMode(BackendState* state, HwInstruction* inst, std::uint32_t* canWriteTemporary) {
  const std::uint32_t* params = paramWords(inst);
  if (params[VECTOR_TEST_FORM] == 1 && params[VECTOR_SWIZZLE_1] == 0 && inst->sourceCount > VECTOR_SOURCE_ARGUMENTS &&
      getArgumentAlignment(state, &inst->sources[VECTOR_SOURCE_ARGUMENTS]) == GROUP_ALIGN_ODD)
    normaliseBroadcastSource(state, inst);
  const std::uint32_t form = params[22];
  if (form == 2 || inst->destinationCount != 4) {
    *canWriteTemporary = 0;
    return 0;
  }
  *canWriteTemporary = 1;
  switch (form) {
    case 3: return 4;
    case 4: return 5;
    case 1: {
      const std::uint32_t inner = params[19];
      checkBackend(state, inner <= HwOpcode::NONE);
      if (getOpcodeDescriptor(state, inner).flags1 & OPCODE1_MODE_FROM_WEB) return TEST_MODE_NO_VOTE;
      // The channel comes from the first swizzle field: 0x249 & 7 is 1, hence mode 1. It is read
      // after the normalising step, since that can change the swizzle.
      const std::uint32_t selector = params[0] & 7;
      checkBackend(state, selector < 4);
      return selector;
    }
    default: raiseBackendErrorInCore(state);
  }
}

// Works in three stages: fix mode and temporary for the web's members, take a sorted snapshot of
// their chain entries, then rewrite owner by owner. The result is 1 if there was an entry to
// rewrite and 0 if the chains were empty, so a caller can tell that nothing changed.
std::uint32_t spillPredicate(BackendState* state, SpillCreatedPredicates* created, std::uint32_t k) {
  constexpr std::uint32_t MAX_WEB = 16;
  std::uint32_t members[MAX_WEB];
  std::uint32_t memberCount = 0;
  collectWeb(state, k, members, &memberCount, MAX_WEB);

  SpillContext context{state, created, allocateBackendArray<PredicateSpillWeb>(state, memberCount), memberCount};
  std::uint32_t entryCount = 0;
  for (std::uint32_t m = 0; m < memberCount; ++m) {
    PredicateSpillWeb& web = context.webs[m];
    web.predicate = members[m];
    web.info = getRegisterInfo(state, REG_PREDICATE, members[m]);
    web.mode = chooseWebMode(state, members[m]);
    web.temporary = newTemporary(state);
    web.groupUsePredicate = -1;
    LiveOutRename rename{REG_PREDICATE, members[m], REG_TEMPORARY, web.temporary, nullptr};
    // The live-out sets switch from predicate to temporary for the whole web before rewriting
    // starts, so sets recomputed during the walk build on the new names, and the fresh predicates
    // added later are not disturbed.
    forEachBlock(state, nullptr, &transferLiveOutChannels, 1, &rename);
    if (RegisterChain* chain = findRegisterChainOrNone(state, REG_PREDICATE, members[m])) entryCount += chain->entryCount;
  }

  // A snapshot of every member's entries in program order: the rewrites edit the chains.
  WalkEntry* entries = allocateBackendArray<WalkEntry>(state, entryCount);
  std::uint32_t taken = 0;
  for (std::uint32_t m = 0; m < memberCount; ++m) {
    RegisterChain* chain = findRegisterChainOrNone(state, REG_PREDICATE, members[m]);
    for (ChainEntry* entry = chain != nullptr ? chain->firstEntry : nullptr; entry && taken < entryCount;
         entry = entry->next)
      entries[taken++] = WalkEntry{entry, entry->owner, entry->kind, entry->index, m};
  }
  // Sorting brings the entries of one instruction together even when they come from different
  // members, which the grouping by owner below depends on.
  stableSort(entries, entries + taken, [](const WalkEntry& a, const WalkEntry& b) {
    return compareChainEntries(a.entry, b.entry) < 0;
  });

  std::uint32_t i = 0;
  while (i < taken) {
    void* owner = entries[i].owner;
    OwnerRecord record{nullptr, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {false, false, false, false}};
    // Source, group and branch uses are rewritten as they are met. Destinations, guards and
    // preserved sources are only recorded, because their rewrite depends on how they combine, such
    // as a guard that equals the destination.
    for (; i < taken && entries[i].owner == owner; ++i) {
      const WalkEntry& walkEntry = entries[i];
      PredicateSpillWeb& web = context.webs[walkEntry.member];
      switch (walkEntry.kind) {
        case ENTRY_PRESERVED_SOURCE:
        case ENTRY_PREDICATE:
        case ENTRY_DESTINATION: {
          auto* inst = static_cast<HwInstruction*>(owner);
          checkBackend(state, record.inst == nullptr || record.inst == inst);
          record.inst = inst;
          checkBackend(state, walkEntry.index < 4);
          if (walkEntry.kind == ENTRY_DESTINATION) {
            checkBackend(state, record.definedMember[walkEntry.index] < 0);
            record.definedMember[walkEntry.index] = static_cast<std::int32_t>(walkEntry.member);
          } else if (walkEntry.kind == ENTRY_PREDICATE) {
            checkBackend(state, record.usedMember[walkEntry.index] < 0);
            record.usedMember[walkEntry.index] = static_cast<std::int32_t>(walkEntry.member);
          } else {
            // A preserved source must be the destination's own old value; the rewrites replace it
            // with the held temporary or the fresh predicate and could not express another
            // register.
            checkBackend(state, !record.preservedIsMember[walkEntry.index] &&
                                    isSameArgument(inst->preservedSources[walkEntry.index],
                                                   &inst->destinations[walkEntry.index]));
            record.preservedIsMember[walkEntry.index] = true;
          }
          break;
        }
        case ENTRY_SOURCE: {
          auto* inst = static_cast<HwInstruction*>(owner);
          if (inst->opcode == HwOpcode::GROUPED_OUTPUT)
            rewriteGroupUse(context, web, walkEntry);
          else
            rewriteUse(context, inst, web, false, walkEntry.index, false);
          break;
        }
        case ENTRY_IMPLICIT_USE: rewriteGroupUse(context, web, walkEntry); break;
        case ENTRY_BRANCH_CONDITION: rewriteBranchCondition(context, static_cast<HwBlock*>(owner), web); break;
        default: raiseBackendErrorInCore(state);
      }
    }
    // Runs once the owner's entries are complete, so the record shows the instruction's full set
    // of spilled destinations and guards. Owners that are groups or blocks leave inst null and
    // were finished inside the loop.
    if (record.inst != nullptr) processInstruction(context, record);
  }
  freeBackendBlock(state, entries);
  freeBackendBlock(state, context.webs);
  return taken != 0 ? 1 : 0;
}

}  // namespace vorna
