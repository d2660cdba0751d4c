// The renaming walk of single-definition form: every definition of a temporary or
// predicate gets a new number and every use the number of the definition that reaches it,
// following the dominator tree with explicit stacks.
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/IndexableArray.h"
#include "machine/OperandEditing.h"
#include "machine/PagedStack.h"
#include "machine/RegisterChain.h"
#include "machine/ChainEntryMoves.h"
#include "machineopt/ssa/SingleDefinitionForm.h"

namespace vorna {
namespace {

// Walks the dominator tree below a block and gives registers their new names. A record's names
// stack has the name now in force on top: definitions push, reads take the top, and leaving a
// block pops what it pushed, so sibling subtrees do not see each other's definitions. renameBlock
// drives the walk, renameBlockOperands handles one block in the order in which values are read and
// written, and popBlockNames undoes its pushes. Joins must be placed and chains enabled
// beforehand, since names are written through chain entries and join sources are filled from the
// predecessors' side.
bool isWholeOperandEntry(std::uint32_t kind) {
  return kind == ENTRY_PRESERVED_SOURCE || kind == ENTRY_SOURCE || kind == ENTRY_PREDICATE ||
         kind == ENTRY_SWITCH_SELECTOR || kind == ENTRY_BRANCH_CONDITION || kind == ENTRY_DESTINATION;
}

bool isIndexEntry(std::uint32_t kind) {
  return kind == ENTRY_PRESERVED_SOURCE_INDEX || kind == ENTRY_DESTINATION_INDEX || kind == ENTRY_SOURCE_INDEX;
}

// Rewrites the register an entry stands for; the operand keeps its index part and
// position, which are renamed through their own entries.
void rewriteEntry(BackendState* state, ChainEntry* entry, std::uint32_t type, std::uint32_t number) {
  HwArgument renamed;
  makeRegisterArgument(state, type, number, getChainEntryFormat(entry), &renamed);
  HwArgument* operand = nullptr;
  if (isWholeOperandEntry(entry->kind) || isIndexEntry(entry->kind))
    operand = getChainEntryArgument(state, entry, nullptr);
  // Copied before the rewrite, since the fields put back below come from it. An entry for a whole
  // operand gets its full index part back; an index entry gets back only the two index words,
  // because its index register is what was just renamed. Interface slots and group elements have
  // no operand here and stop early.
  const HwArgument saved = operand ? *operand : HwArgument();
  if (operand != nullptr && isWholeOperandEntry(entry->kind)) renamed.elementOffset = saved.elementOffset;
  rewriteArgumentRegister(state, entry->chain, entry, &renamed);
  if (operand == nullptr) return;
  if (isWholeOperandEntry(entry->kind)) {
    operand->indexType = saved.indexType;
    operand->indexNumber = saved.indexNumber;
    operand->indexRegisterInfo = saved.indexRegisterInfo;
  }
  operand->indexWord0 = saved.indexWord0;
  operand->indexWord1 = saved.indexWord1;
}

std::uint32_t newName(BackendState* state, std::uint32_t kind) {
  if (kind == REG_TEMPORARY) return newTemporary(state);
  checkBackend(state, kind == REG_PREDICATE);
  return newPredicateRegister(state);
}

void renameDefinition(BackendState* state, SingleDefinitionContext* context, std::uint32_t type,
                      std::uint32_t number, std::uint32_t offset, ChainEntry* entry, PagedStack* local) {
  std::uint32_t kind = REG_NONE;
  VariableRecord* record = context->lookupVariable(state, context, type, number, offset, &kind);
  if (record == nullptr) {
    // Arrays are not renamed: they keep their number and only gain a definition on their chain.
    // Other types without a record are left alone.
    if (type == REG_ARRAY_ELEMENT || type == REG_ARRAY_IMMEDIATE) {
      checkBackend(state, entry->kind != 0);
      addChainDefinition(state, entry, type, number);
    }
    return;
  }
  if (record->names == nullptr) record->names = createStack(state, sizeof(std::uint32_t));
  const std::uint32_t name = newName(state, kind);
  pushStack(state, record->names, &name);
  rewriteEntry(state, entry, kind, name);
  // One note per pushed name, so a block that defines a register twice notes it twice and
  // popBlockNames pops it twice.
  pushStack(state, local, &record);
}

// Returns 0 only for an optional read that finds no name, leaving its entry untouched so that the
// caller can drop the operand. Otherwise the result is 1, also for types that are not renamed.
std::uint32_t renameUse(BackendState* state, SingleDefinitionContext* context, std::uint32_t type,
                        std::uint32_t number, std::uint32_t offset, ChainEntry* entry, bool optional) {
  std::uint32_t kind = REG_NONE;
  VariableRecord* record = context->lookupVariable(state, context, type, number, offset, &kind);
  if (record == nullptr) {
    if (type == REG_ARRAY_ELEMENT || type == REG_ARRAY_IMMEDIATE) {
      checkBackend(state, entry->kind != 0);
      addChainUse(state, entry, type, number);
    }
    return 1;
  }
  if (optional && (record->names == nullptr || isStackEmpty(record->names))) return 0;
  if (record->names == nullptr) record->names = createStack(state, sizeof(std::uint32_t));
  if (isStackEmpty(record->names)) {
    // A read no definition reaches: one name for every such read of the function.
    const std::uint32_t name = newName(state, kind);
    // This name is not noted on a block's `local`, so it outlives the block. It is pushed only on
    // an empty stack and therefore lies below later definitions, ready again once those are
    // popped.
    pushStack(state, record->names, &name);
  }
  rewriteEntry(state, entry, kind, *static_cast<std::uint32_t*>(peekStack(record->names)));
  return 1;
}

void useOperand(BackendState* state, SingleDefinitionContext* context, HwArgument* argument, ChainEntryPair* pair) {
  // Renaming the register part already changes the operand, so both lookups take their old numbers
  // from a copy.
  const HwArgument snapshot = *argument;
  renameUse(state, context, snapshot.registerType, snapshot.registerNumber, snapshot.elementOffset,
            &pair->registerEntry, false);
  if (snapshot.isIndexed())
    renameUse(state, context, snapshot.indexType, snapshot.indexNumber, snapshot.indexWord0,
              getIndexEntry(state, pair), false);
}

void renameImplicitGroups(BackendState* state, SingleDefinitionContext* context, std::uint32_t isUse,
                          PagedStack* local) {
  for (ImplicitRegisterGroup* group = state->implicitGroupsHead; group != nullptr; group = group->next) {
    if (group->usesFlag != isUse) continue;
    if (group->indexableArrayIndex < 0) {
      for (std::uint32_t u = 0; u < group->count; ++u) {
        ChainEntry* entry = &group->elementEntries[u];
        if (isUse)
          renameUse(state, context, group->elementType, group->elementNumbers[u], 0xFFFFFFFFu, entry, false);
        else
          renameDefinition(state, context, group->elementType, group->elementNumbers[u], 0xFFFFFFFFu, entry, local);
      }
      continue;
    }
    const auto arrayIndex = static_cast<std::uint32_t>(group->indexableArrayIndex);
    checkBackend(state, arrayIndex < state->indexableArrayCount && state->indexableArrays[arrayIndex] != nullptr);
    const IndexableArray* array = state->indexableArrays[arrayIndex];
    const auto offset = static_cast<std::uint32_t>(group->indexableArrayOffset);
    checkBackend(state, group->indexableArrayOffset >= 0 && offset + group->count <= array->elementCount);
    // Elements get fixed places in the range reserved for the array: with firstTemporary 8 and
    // offset 2, a group of 3 becomes 10, 11 and 12. The chain is that of the array, not of the
    // element, and nothing goes on `local` because no name was pushed.
    for (std::uint32_t u = 0; u < group->count; ++u) {
      group->elementNumbers[u] = offset + array->firstTemporary + u;
      if (isUse)
        addChainUse(state, &group->elementEntries[u], REG_ARRAY_ELEMENT, arrayIndex);
      else
        addChainDefinition(state, &group->elementEntries[u], REG_ARRAY_ELEMENT, arrayIndex);
    }
  }
}

// Steps 1 to 6 of one block: its own operands, its end, and the join sources of its
// successors; the names it pushed go on `local`.
void renameBlockOperands(BackendState* state, SingleDefinitionContext* context, HwBlock* block, PagedStack* local) {
  HwFunction* function = owningFunction(block);
  const bool isMain = function == state->mainFunction;
  if (block == function->entryBlock) {
    if (isMain) {
      renameImplicitGroups(state, context, 0, local);
    } else {
      // Inputs are defined ahead of the first instruction, so reads in the body find their names
      // on the stacks.
      for (std::uint32_t i = 0; i < function->inputCount; ++i) {
        const HwInterfaceSlot slot = function->inputRegisters[i];
        renameDefinition(state, context, slot.registerType, slot.registerNumber, 0xFFFFFFFFu,
                         &function->inputEntries[i], local);
      }
    }
  }
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = inst->blockNext) {
    // A join's sources belong to its incoming edges and are filled at the end of each predecessor.
    // Renaming them here would give them the names in force in the wrong block. The destination is
    // renamed below like any other.
    if (inst->opcode != HwOpcode::JOIN) {
      for (std::uint32_t s = 0; s < inst->sourceCount; ++s)
        useOperand(state, context, &inst->sources[s], &inst->sourceEntries[s]);
      for (std::uint32_t p = 0; inst->predicates != nullptr && p < inst->predicateCount; ++p) {
        if (inst->predicates[p] == nullptr) continue;
        const HwArgument predicate = *inst->predicates[p];
        renameUse(state, context, predicate.registerType, predicate.registerNumber, predicate.elementOffset,
                  inst->predicateEntries[p], false);
      }
      for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
        if (inst->preservedSources != nullptr && inst->preservedSources[d] != nullptr) {
          const HwArgument preserved = *inst->preservedSources[d];
          ChainEntryPair* pair = inst->preservedSourceEntries[d];
          if (renameUse(state, context, preserved.registerType, preserved.registerNumber, preserved.elementOffset,
                        &pair->registerEntry, true) == 0) {
            // No name is in force for the preserved operand, so it is dropped instead of being
            // given a made-up one. Its index needs renaming only if it stays.
            setPreservedSource(state, inst, d, nullptr);
          } else if (preserved.isIndexed()) {
            renameUse(state, context, preserved.indexType, preserved.indexNumber, preserved.indexWord0,
                      getIndexEntry(state, pair), false);
          }
        }
        const HwArgument& destination = inst->destinations[d];
        if (destination.isIndexed())
          renameUse(state, context, destination.indexType, destination.indexNumber, destination.indexWord0,
                    getIndexEntry(state, &inst->destinationEntries[d]), false);
      }
    }
    // Destinations wait until the reads of the instruction are done. For r1 = r1 + 1 with r1 now
    // named 7, the source becomes 7 and the destination gets a new number; the other order would
    // make the instruction read its own result.
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      const HwArgument destination = inst->destinations[d];
      renameDefinition(state, context, destination.registerType, destination.registerNumber,
                       destination.elementOffset, &inst->destinationEntries[d].registerEntry, local);
    }
  }
  // The block's end reads after its last instruction, so it must see the names the block leaves
  // behind.
  if (block->terminatorKind == TERMINATOR_BRANCH) {
    const HwArgument condition = block->condition;
    renameUse(state, context, condition.registerType, condition.registerNumber, condition.elementOffset,
              &block->conditionEntry, false);
  } else if (block->terminatorKind == TERMINATOR_SWITCH && block->selector != nullptr) {
    useOperand(state, context, block->selector, &block->selectorEntries);
  }
  if (block == function->exitBlock) {
    if (isMain) {
      renameImplicitGroups(state, context, 1, local);
    } else {
      // Outputs are read last, with the exit block's own definitions already on the stacks.
      for (std::uint32_t j = 0; j < function->outputCount; ++j) {
        const HwInterfaceSlot slot = function->outputRegisters[j];
        renameUse(state, context, slot.registerType, slot.registerNumber, 0xFFFFFFFFu, &function->outputEntries[j],
                  false);
      }
    }
  }
  for (std::uint32_t e = 0; e < block->successorCount; ++e) {
    HwBlock* successor = block->successors[e].block;
    // This is the edge's place among the successor's predecessors, so it selects the same source
    // in each of its joins. The sources must be filled while this block's names are still on the
    // stacks. It works for back edges too, because a join source keeps its old number until its
    // predecessor is walked.
    const std::uint32_t k = block->successors[e].slot;
    for (JoinParams* params = successor->joinHead; params != nullptr; params = params->next) {
      HwInstruction* join = params->owner;
      checkBackend(state, join->opcode == HwOpcode::JOIN && join->sourceCount == successor->predecessorCount &&
                              k < join->sourceCount);
      useOperand(state, context, &join->sources[k], &join->sourceEntries[k]);
    }
  }
}

// Step 8: the names the block pushed leave their stacks.
void popBlockNames(BackendState* state, PagedStack* local) {
  // Each note stands for one pushed name, so the stacks return to where they were when the block
  // was entered, apart from names made for reads without a definition.
  while (!isStackEmpty(local)) {
    VariableRecord* record = *static_cast<VariableRecord**>(peekStack(local));
    popStack(state, local);
    checkBackend(state, record->names != nullptr);
    popStack(state, record->names);
  }
  destroyStack(state, local);
}

}  // namespace

void renameBlock(BackendState* state, SingleDefinitionContext* context, HwBlock* block) {
  struct Visit {
    HwBlock* block;
    PagedStack* local;
    std::uint32_t nextChild;
  };
  PagedStack* walk = createStack(state, sizeof(Visit));
  Visit root{block, createStack(state, sizeof(VariableRecord*)), 0};
  // A block's operands are renamed before its children are visited, so the children start with its
  // names in force.
  renameBlockOperands(state, context, block, root.local);
  pushStack(state, walk, &root);
  while (!isStackEmpty(walk)) {
    auto* top = static_cast<Visit*>(peekStack(walk));
    if (top->nextChild < top->block->dominatorChildCount) {
      // The counter advances in the stack's own copy of the visit before the child goes on top, so
      // the parent later resumes with its next child.
      HwBlock* child = top->block->dominatorChildren[top->nextChild++];
      Visit visit{child, createStack(state, sizeof(VariableRecord*)), 0};
      renameBlockOperands(state, context, child, visit.local);
      pushStack(state, walk, &visit);
      continue;
    }
    // `top` points into the walk stack, so `local` is copied out before the pop. The whole subtree
    // is done by now, and the next sibling must not see these names: if two branches each define
    // r1, each reads its own, and only a join brings them together.
    PagedStack* local = top->local;
    popStack(state, walk);
    popBlockNames(state, local);
  }
  destroyStack(state, walk);
}

}  // namespace vorna
