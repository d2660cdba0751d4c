// Moving, re-sorting and rewriting chain entries.
#include "machine/ChainEntryMoves.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/AllocatorServices.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"

namespace vorna {

namespace {

// Keeps the register use and definition chains in step when operands move between slots,
// instructions change place, or one register replaces another. Moves take the entry of the old
// slot out of its chain and link the entry of the new one; re-sorting lifts an instruction's
// entries out and puts them back in order; rewriting changes the operand behind an entry before
// relinking it. Substitution applies that rewrite to the uses of a register, after handing over
// its constant binding. Block-local registers need separate handling throughout, because their
// chains belong to a block and are found through the block of the entry.
constexpr std::uint32_t NO_REGISTER = 0xFFFFFFFFu;

// The chain `to` belongs in for an internal register: the local chain of its instruction's
// block, without creating it.
RegisterChain* localChainFor(BackendState* state, std::uint32_t number, const ChainEntry* entry) {
  // The block comes from the entry itself, so its owner must already be in its final block when
  // this is asked.
  return findRegisterChain(state, REG_BLOCK_LOCAL, number, getChainEntryBlock(entry));
}

// Unlinks an entry from its chain's list only: the chain keeps its definition and counts.
void unlinkFromList(RegisterChain* chain, ChainEntry* entry) {
  // The chain's lastLinked pointer steps back before the links are cut, so it never points at an
  // entry outside the list. The entry's own chain pointer stays set, and re-sorting relies on it
  // to find the way back.
  if (chain->lastLinked == entry) chain->lastLinked = entry->previous;
  chain->orderIndexStale = 1;
  if (entry->previous)
    entry->previous->next = entry->next;
  else
    chain->firstEntry = entry->next;
  if (entry->next)
    entry->next->previous = entry->previous;
  else
    chain->lastEntry = entry->previous;
  entry->previous = entry->next = nullptr;
}

// The index entry of a pair for a walk over linked entries: one not made yet is in no
// chain, and is made only when an internal index register would link it.
ChainEntry* indexEntryForWalk(BackendState* state, ChainEntryPair* pair, std::uint32_t indexType) {
  return pair->indexEntry || indexType != REG_BLOCK_LOCAL ? pair->indexEntry : getIndexEntry(state, pair);
}

// Every entry of an instruction with the register it names: destinations (each with its
// preserved source), sources, predicate slots.
template <typename Visit>
void forEachInstructionEntry(BackendState* state, HwInstruction* inst, Visit visit) {
  // The register goes through chainRegisterNumber, while the index register is passed by its plain
  // number.
  auto visitPair = [&](ChainEntryPair* pair, const HwArgument& argument) {
    visit(&pair->registerEntry, argument.registerType, chainRegisterNumber(state, &argument));
    if (ChainEntry* index = indexEntryForWalk(state, pair, argument.indexType))
      visit(index, argument.indexType, argument.indexNumber);
  };
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    visitPair(&inst->destinationEntries[d], inst->destinations[d]);
    // Preserved sources are optional for each destination, but where one exists its entry pair
    // must exist too.
    if (const HwArgument* preserved = inst->preservedSources[d]) visitPair(inst->preservedSourceEntries[d], *preserved);
  }
  for (std::uint32_t s = 0; s < inst->sourceCount; ++s) visitPair(&inst->sourceEntries[s], inst->sources[s]);
  for (std::uint32_t n = 0; n < inst->predicateCount; ++n) {
    if (inst->predicates[n] && inst->predicateEntries[n])
      visit(inst->predicateEntries[n], REG_PREDICATE, chainRegisterNumber(state, inst->predicates[n]));
  }
}

std::uint32_t memberNumberCheckIndex(BackendState* state, const ImplicitRegisterGroup* group, std::uint32_t i) {
  checkBackend(state, i < group->count);
  return group->elementNumbers[i];
}

}  // namespace

// Outside block-local registers the target is whatever chain the old entry was on, and the number
// is not consulted; an unlinked old entry leaves the new one unlinked. A block-local register is
// looked up in the block of the new entry, so a move across blocks changes chains, and a local
// chain that does not exist is not created.
void moveChainEntry(BackendState* state, std::uint32_t type, std::uint32_t number, ChainEntry* from, ChainEntry* to) {
  RegisterChain* previous = from->chain;
  if (previous) removeChainEntryFrom(state, previous, from);
  RegisterChain* chain = type == REG_BLOCK_LOCAL ? localChainFor(state, number, to) : previous;
  if (chain == nullptr) return;
  if (type != REG_BLOCK_LOCAL) {
    const std::uint32_t format = getChainEntryFormat(to);
    // An unsettled format on either side is compatible with anything, and array elements may
    // differ from their chain; any other mismatch is an error.
    if (format != FORMAT_UNSETTLED && chain->dataFormat != FORMAT_UNSETTLED && format != chain->dataFormat &&
        type != REG_ARRAY_ELEMENT)
      raiseBackendErrorInCore(state);
  }
  insertChainEntry(state, chain, to);
}

namespace {

// The index half of a pair's move: nothing when no entry was made and none would link.
void moveIndexEntry(BackendState* state, std::uint32_t type, std::uint32_t number, ChainEntryPair* from,
                    ChainEntryPair* to) {
  // Other register types follow the old entry's chain, so without an old entry there is nothing to
  // follow. A block-local index can still join the chain of its new block, and the empty entry
  // below lets it take the ordinary path with no removal.
  if (from->indexEntry == nullptr && type != REG_BLOCK_LOCAL) return;
  ChainEntry unmade{};
  moveChainEntry(state, type, number, from->indexEntry ? from->indexEntry : &unmade, getIndexEntry(state, to));
}

}  // namespace

// One operand describes both halves, so its register and index fields must still be those the old
// entries were linked under.
void moveArgumentEntries(BackendState* state, const HwArgument* argument, ChainEntryPair* from, ChainEntryPair* to) {
  moveChainEntry(state, argument->registerType, argument->registerNumber, &from->registerEntry, &to->registerEntry);
  moveIndexEntry(state, argument->indexType, argument->indexNumber, from, to);
}

// Unlike moveChainEntry, this looks the chain up by type and number instead of following the old
// entry, so the definition lands on the chain of the register the operand names now. The lookup is
// repeated for the new entry, whose block can differ; if no chain is found there, the entry stays
// unlinked.
void moveDefinitionEntry(BackendState* state, std::uint32_t type, std::uint32_t number, ChainEntry* from,
                         ChainEntry* to) {
  RegisterChain* chain = findRegisterChain(state, type, number, getChainEntryBlock(from));
  if (chain && from->chain == chain) {
    // For a register type with a single definition, the entry being moved must be the one the
    // chain records as its definition.
    if (isSingleDefinitionRegister(state, type) && chain->definition != from) raiseBackendErrorInCore(state);
    removeChainEntryFrom(state, chain, from);
  } else if (from->chain != nullptr && (from->chain->registerType != type || from->chain->registerNumber != number)) {
    // Colouring renames a temporary operand in place and leaves its entry on the
    // temporary's chain: the entry leaves that chain with the operand.
    removeChainEntryFrom(state, from->chain, from);
  }
  // An old entry still linked here sits on another chain for the same type and number, such as
  // that of a different block, and cannot be moved as this definition.
  checkBackend(state, from->chain == nullptr);
  RegisterChain* target = findRegisterChain(state, type, number, getChainEntryBlock(to));
  if (target) insertChainEntry(state, target, to);
}

// Reads the operand from the other instruction, so it must run while that destination still holds
// it. Only the chain entries move; copying the operand itself is left to the caller.
void transferDestinationEntries(BackendState* state, HwInstruction* inst, std::uint32_t i, HwInstruction* other,
                                std::uint32_t j) {
  checkBackend(state, i < inst->destinationCount && j < other->destinationCount);
  const HwArgument& moved = other->destinations[j];
  moveDefinitionEntry(state, moved.registerType, chainRegisterNumber(state, &moved),
                      &other->destinationEntries[j].registerEntry, &inst->destinationEntries[i].registerEntry);
  moveIndexEntry(state, moved.indexType, moved.indexNumber, &other->destinationEntries[j], &inst->destinationEntries[i]);
}

// Moving slot 3 to slot 1 copies the register into slot 1 and sets both words of slot 3 to
// 0xFFFFFFFF; the input count stays the same. Nothing here unlinks what the target slot held, so
// it must be free beforehand.
void moveFunctionInputSlot(BackendState* state, HwFunction* function, std::uint32_t to, std::uint32_t from) {
  if (to == from) return;
  checkBackend(state, from < function->inputCount && to < function->inputCount);
  HwInterfaceSlot& slot = function->inputRegisters[from];
  RegisterChain* chain = findRegisterChainOrNone(state, slot.registerType, slot.registerNumber);
  checkBackend(state, chain != nullptr);
  if (function->inputEntries[from].chain == chain) removeChainEntryFrom(state, chain, &function->inputEntries[from]);
  // The slot variable is a reference into the array, so the copy has to come before the clearing.
  // The new entry is linked last, when its slot already names the register.
  function->inputRegisters[to] = slot;
  slot.registerType = NO_REGISTER;
  slot.registerNumber = NO_REGISTER;
  insertChainEntry(state, chain, &function->inputEntries[to]);
}

// Works in two passes over the instruction's entries: lift them out, then put them back by the
// instruction's present place. Entries of ordinary registers stay on the same chain and only
// change position, while block-local ones leave the old block's chain and join the new block's.
// The instruction must already be placed or removed when this runs.
void resortInstructionEntries(BackendState* state, HwInstruction* inst, HwBlock* previousBlock) {
  // Most slots name registers that keep no chain: the first pass notes the entries to put
  // back, so the second visits only them (all of them again when there are too many).
  constexpr std::uint32_t NOTED_LIMIT = 32;
  struct Noted {
    ChainEntry* entry;
    std::uint32_t type;
    std::uint32_t number;
  } noted[NOTED_LIMIT];
  std::uint32_t notedCount = 0;
  bool overflow = false;
  auto note = [&](ChainEntry* entry, std::uint32_t type, std::uint32_t number) {
    // The 33rd entry sets the flag, and the notes are then ignored in favour of a full second
    // walk; the unlinking pass itself still covers every entry.
    if (notedCount == NOTED_LIMIT) overflow = true;
    else noted[notedCount++] = Noted{entry, type, number};
  };
  // Take every linked entry out of its chain's list first, so that each goes back against
  // the other entries' settled order.
  forEachInstructionEntry(state, inst, [&](ChainEntry* entry, std::uint32_t type, std::uint32_t number) {
    RegisterChain* chain = entry->chain;
    // Noted before the chain test, because a block-local entry in no chain yet must still be
    // linked once the instruction has a block. Other types without a chain have nothing to return
    // to.
    if (type == REG_BLOCK_LOCAL) note(entry, type, number);
    if (chain == nullptr) return;
    if (type == REG_BLOCK_LOCAL) {
      // A linked block-local entry must be on the chain that the previous block holds for that
      // number, so passing null is valid only when the instruction has no such entries.
      checkBackend(state, previousBlock != nullptr && number < BLOCK_LOCAL_CHAIN_COUNT &&
                              previousBlock->localChains[number] == chain);
      // An internal register changes chains with the block: leave the old one properly.
      removeChainEntryFrom(state, chain, entry);
      return;
    }
    unlinkFromList(chain, entry);
    note(entry, type, number);
  });
  // A grouped instruction is placed by its leader, so the leader's block decides which local
  // chains apply.
  const HwInstruction* leader = inst->groupLeader ? inst->groupLeader : inst;
  HwBlock* current = leader->block;
  auto putBack = [&](ChainEntry* entry, std::uint32_t type, std::uint32_t number) {
    if (type == REG_BLOCK_LOCAL) {
      // An instruction outside any block leaves its block-local entries unlinked.
      if (current == nullptr) return;
      RegisterChain* chain = getOrCreateRegisterChain(state, REG_BLOCK_LOCAL, number, current);
      insertChainEntry(state, chain, entry);
      return;
    }
    // Unlinking left this pointer set, so it names the chain to return to. On the full second
    // walk, entries that were never linked fail the test and are skipped.
    if (entry->chain) linkChainEntrySorted(entry->chain, entry);
  };
  if (overflow) {
    forEachInstructionEntry(state, inst, putBack);
    return;
  }
  for (std::uint32_t k = 0; k < notedCount; ++k) putBack(noted[k].entry, noted[k].type, noted[k].number);
}

// Changes the operand behind the entry first, then merges its format and access kind into the new
// chain, and only then moves the entry across. The new chain can be null for a register that keeps
// none, and the entry then ends up unlinked.
void rewriteChainEntryRegister(BackendState* state, RegisterChain* oldChain, ChainEntry* entry,
                               const HwArgument* newArgument, bool keepFormat) {
  const std::uint32_t newType = newArgument->registerType;
  const std::uint32_t newNumber = chainRegisterNumber(state, newArgument);
  RegisterChain* newChain = getOrCreateRegisterChain(state, newType, newNumber, getChainEntryBlock(entry));
  switch (entry->kind) {
    case ENTRY_FUNCTION_OUTPUT:
    case ENTRY_FUNCTION_INPUT: {
      auto* function = static_cast<HwFunction*>(entry->owner);
      // Interface slots hold only temporaries and predicates, and they take their register from
      // the chain, so one must exist.
      checkBackend(state, (newType == REG_TEMPORARY || newType == REG_PREDICATE) && newChain != nullptr);
      const bool input = entry->kind == ENTRY_FUNCTION_INPUT;
      checkBackend(state, entry->index < (input ? function->inputCount : function->outputCount));
      HwInterfaceSlot& slot = input ? function->inputRegisters[entry->index] : function->outputRegisters[entry->index];
      slot.registerType = newChain->registerType;
      slot.registerNumber = newChain->registerNumber;
      break;
    }
    case ENTRY_IMPLICIT_USE:
    case ENTRY_IMPLICIT_DEFINITION: {
      auto* group = static_cast<ImplicitRegisterGroup*>(entry->owner);
      // The members of a group share one element type, so a substitute can change a member's
      // number but not its type.
      checkBackend(state, newType == group->elementType);
      const std::uint32_t member = memberNumberCheckIndex(state, group, entry->index);
      if (oldChain) checkBackend(state, member == oldChain->registerNumber);
      group->elementNumbers[entry->index] = newNumber;
      break;
    }
    case ENTRY_PRESERVED_SOURCE_INDEX:
    case ENTRY_DESTINATION_INDEX:
    case ENTRY_SOURCE_INDEX: {
      HwArgument* operand = getChainEntryArgument(state, entry, nullptr);
      // An index cannot itself be indexed, as the operand has room for one index register.
      checkBackend(state, !newArgument->isIndexed());
      if (newType == REG_IMMEDIATE) {
        // A constant index folds into the operand's own position.
        const std::uint32_t step = newArgument->registerNumber * operand->indexWord1;
        // The step above must be computed before these lines, since it multiplies by indexWord1,
        // which is cleared here.
        operand->indexType = NO_INDEX_REGISTER;
        operand->indexNumber = NO_REGISTER;
        operand->indexRegisterInfo = nullptr;
        operand->indexWord0 = NO_REGISTER;
        operand->indexWord1 = NO_REGISTER;
        // With an immediate of 3 and an indexWord1 of 4, the step is 12: an array element at
        // offset 2 moves to offset 14, and any other register number 8 becomes 20.
        if (operand->registerType == REG_ARRAY_ELEMENT)
          operand->elementOffset += step;
        else
          operand->registerNumber += step;
      } else {
        // The multiplier in indexWord1 is left alone, so the new index register is scaled as the
        // old one was.
        operand->indexType = newType;
        operand->indexNumber = newArgument->registerNumber;
        operand->indexRegisterInfo = newArgument->registerInfo;
        operand->indexWord0 = newArgument->elementOffset;
      }
      break;
    }
    case ENTRY_PRESERVED_SOURCE:
    case ENTRY_SOURCE:
    case ENTRY_PREDICATE:
    case ENTRY_SWITCH_SELECTOR:
    case ENTRY_BRANCH_CONDITION:
    case ENTRY_DESTINATION: {
      // An indexed replacement brings a second register use with it. The index entry is requested
      // only then, and its use is recorded separately from the main entry.
      ChainEntry* indexEntry = nullptr;
      HwArgument* operand = getChainEntryArgument(state, entry, newArgument->isIndexed() ? &indexEntry : nullptr);
      if (newArgument->isIndexed()) {
        checkBackend(state, indexEntry != nullptr);
        addChainUse(state, indexEntry, newArgument->indexType, newArgument->indexNumber);
      }
      const std::uint32_t oldFormat = operand->dataFormat;
      *operand = *newArgument;
      // The assignment replaces the whole operand; a replacement with an unsettled format would
      // otherwise erase the format already known for this slot.
      if (newArgument->dataFormat == FORMAT_UNSETTLED) operand->dataFormat = oldFormat;
      break;
    }
    default: raiseBackendErrorInCore(state);
  }
  if (newChain) {
    // The format is read after the rewrite, so it is that of the new operand, or the old one where
    // that was kept.
    if (!keepFormat) {
      settleChainFormat(state, newChain, getChainEntryFormat(entry));
    }
    settleChainAccessKind(state, newChain, getChainEntryAccessKind(state, entry));
  }
  // The entry is unlinked only if it really is on the old chain; a caller may pass a chain the
  // entry has already left, or none.
  if (oldChain && entry->chain == oldChain) removeChainEntryFrom(state, oldChain, entry);
  if (newChain)
    insertChainEntry(state, newChain, entry);
  else
    entry->chain = nullptr;
}

void rewriteArgumentRegister(BackendState* state, RegisterChain* oldChain, ChainEntry* entry,
                             const HwArgument* newArgument) {
  // An array element with an unsettled format must not have its chain's format settled by this one
  // use.
  rewriteChainEntryRegister(state, oldChain, entry, newArgument,
                            newArgument->registerType == REG_ARRAY_ELEMENT &&
                                newArgument->dataFormat == FORMAT_UNSETTLED);
}

// Returns 0 only when a refused kind of use is found, and 1 otherwise, including when the register
// has no chain. Refusals are decided before anything changes, so a result of 0 leaves the chains
// and bindings as they were.
std::uint32_t substituteRegisterUses(BackendState* state, const HwArgument* oldArgument,
                                     const HwArgument* newArgument, bool refuseImplicitGroupUses,
                                     bool refuseConstantBindingUses, bool checkOnly) {
  const std::uint32_t oldType = oldArgument->registerType;
  checkBackend(state, oldType == REG_TEMPORARY || oldType == REG_PREDICATE);
  RegisterInfo* info = getRegisterInfo(state, oldType, oldArgument->registerNumber);
  RegisterChain* chain = info ? info->chain : nullptr;
  ConstantBinding* binding = info ? info->binding : nullptr;
  if ((refuseImplicitGroupUses || refuseConstantBindingUses) && chain) {
    for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
      if (entry->kind != ENTRY_IMPLICIT_USE) continue;
      // Both kinds of group produce implicit uses; a non-zero program puts the group on the
      // implicit list, and zero makes it a constant binding's group.
      const bool onImplicitList = static_cast<const ImplicitRegisterGroup*>(entry->owner)->program != 0;
      if (refuseImplicitGroupUses && onImplicitList) return 0;
      if (refuseConstantBindingUses && !onImplicitList) return 0;
    }
  }
  // The answer is ready before the first change, so a caller can ask without committing to the
  // substitution.
  if (checkOnly) return 1;
  if (binding) {
    const AllocatorServices* services = getAllocatorServices(state, true);
    ConstantBindingFacts facts{};
    services->describe(binding, &facts);
    // Only a binding of kind 1 with no following word can be handed over; any other is an error at
    // this point, not a refusal.
    checkBackend(state, facts.kind == 1 && facts.followingWord == 0);
    // Read before the binding is removed, because the removal takes an entry out of this chain;
    // the new binding is created with the same access kind.
    const bool vector = chain != nullptr && chain->accessKind == VECTOR_ACCESS;
    services->remove(state, binding);
    // The update program's live-out channels follow the value to its new register.
    std::uint32_t delivered = 0;
    HwFunction* update = state->secondaryUpdateFunction;
    if (update && update->exitBlock && update->exitBlock->registers) {
      RegisterSet* live = update->exitBlock->registers;
      const std::uint32_t channels = getRegisterChannels(state, live, oldType, oldArgument->registerNumber, 0);
      // The old register loses its channels in the same step, so the exit set does not list the
      // value under both registers.
      setRegisterChannels(state, live, oldType, oldArgument->registerNumber, 0, 0);
      addRegisterChannels(state, live, newArgument->registerType, newArgument->registerNumber,
                          newArgument->elementOffset, channels);
      delivered = channels;
    }
    // So do they in the bindings' own record, which their conversion to 32-bit registers
    // and their placement read: left behind, the new binding would deliver nothing.
    const bool recorded = oldType == REG_TEMPORARY && services->updateProgramLiveOut != nullptr &&
                          services->setUpdateProgramLiveOut != nullptr;
    if (recorded) {
      // The two records may hold different channels, so they are combined: 0x3 from the exit set
      // and 0x4 from the bindings' record give 0x7.
      delivered |= services->updateProgramLiveOut(state, REG_TEMPORARY, oldArgument->registerNumber);
      services->setUpdateProgramLiveOut(state, REG_TEMPORARY, oldArgument->registerNumber, 0);
    }
    if (newArgument->registerType == REG_TEMPORARY) {
      RegisterInfo* newInfo = getRegisterInfo(state, REG_TEMPORARY, newArgument->registerNumber);
      // A binding already present on the new register is kept, and no second one is created.
      if (newInfo == nullptr || newInfo->binding == nullptr)
        services->createValueBinding(state, static_cast<std::int32_t>(newArgument->dataFormat), vector ? 1 : 0,
                                     facts.size, newArgument->registerNumber, facts.channelMask);
      // Only the low four bits decide whether there is anything to record. The channels are added
      // to those the new register already has, so 0x8 there and 0x7 delivered give 0xF.
      if (recorded && (delivered & 0xFu) != 0) {
        const std::uint32_t number = newArgument->registerNumber;
        services->setUpdateProgramLiveOut(state, REG_TEMPORARY, number,
                                          services->updateProgramLiveOut(state, REG_TEMPORARY, number) | delivered);
      }
    }
    // Removing the binding took its group's entry out of the chain; read the chain anew.
    chain = info->chain;
  }
  // Reached after the binding has been handed over, so a register without a chain still gets that
  // part of the substitution.
  if (chain == nullptr) return 1;
  const bool keepFormat =
      newArgument->registerType == REG_ARRAY_ELEMENT && newArgument->dataFormat == FORMAT_UNSETTLED;
  for (ChainEntry* entry = chain->firstEntry; entry;) {
    // The rewrite moves the entry to another chain and changes its links, so the successor must be
    // read first.
    ChainEntry* next = entry->next;
    // The recorded definition is skipped: the old register goes on being written where it was, and
    // only the other entries switch to the new one.
    if (entry != chain->definition) rewriteChainEntryRegister(state, chain, entry, newArgument, keepFormat);
    entry = next;
  }
  return 1;
}

}  // namespace vorna
