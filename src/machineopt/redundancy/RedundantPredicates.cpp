// Dropping predicates that only guard readers under the same predicate. The preserved
// value of a full write then has no reader left, and the dead-definition clean-up removes
// whatever produced it.
#include "machineopt/redundancy/RedundantPredicates.h"

#include "machine/BlockWalkers.h"
#include "machine/ChainEntry.h"
#include "machine/DeadDefinitions.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"

namespace vorna {

namespace {

constexpr std::uint32_t ALL_CHANNELS = 15;
// Descriptor word 0 marks memory accesses with bit 4 (ordering effect) or bit 5.
constexpr std::uint32_t OPCODE_MEMORY_ACCESS_FLAGS = OPCODE_ORDERING_EFFECT | (1u << 5);

// Memory accesses keep their predicate: running one unconditionally is itself visible.
bool isMemoryAccess(BackendState* state, const HwInstruction* inst) {
  const std::uint32_t flags0 = getOpcodeDescriptor(state, inst->opcode).flags0;
  return (flags0 & OPCODE_MEMORY_ACCESS_FLAGS) != 0;
}

// Every reader of the destination runs under the instruction's own predicate and none
// takes the result as its own old value.
bool onlyEquallyGuardedReaders(BackendState* state, const HwInstruction* inst, std::uint32_t d) {
  const RegisterChain* chain = inst->destinationEntries ? inst->destinationEntries[d].registerEntry.chain : nullptr;
  if (chain == nullptr || !chainsKeptForType(state, inst->destinations[d].registerType)) return false;
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next) {
    if (entry == chain->definition) continue;
    if (!isInstructionEntryKind(entry->kind)) return false;
    if (entry->kind == ENTRY_PRESERVED_SOURCE) return false;
    const HwInstruction* reader = getChainEntryInstruction(entry);
    if (reader == nullptr || !samePredicates(reader, inst)) return false;
  }
  return true;
}

bool canDropPredicate(BackendState* state, const HwInstruction* inst) {
  if (inst->predicateCount == 0 || isMemoryAccess(state, inst)) return false;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    if (inst->preservedSources == nullptr || inst->preservedSources[d] == nullptr) continue;
    if (inst->destinations[d].registerType == REG_NO_CHANNELS) continue;
    if (!onlyEquallyGuardedReaders(state, inst, d)) return false;
  }
  return true;
}

void removeInBlock(BackendState* state, HwBlock* block, void* context) {
  removeRedundantPredicatesInBlock(state, block, static_cast<std::uint32_t*>(context));
}

}  // namespace

void removeRedundantPredicatesInBlock(BackendState* state, HwBlock* block, std::uint32_t* changed) {
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = inst->blockNext) {
    if (!canDropPredicate(state, inst)) continue;
    clearPredicates(state, inst);
    inst->flags &= ~(INST_PREDICATE_NEGATED | INST_PREDICATE_PER_CHANNEL);
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
      if (inst->writeMasks[d] == ALL_CHANNELS) setPreservedSource(state, inst, d, nullptr);
    *changed |= 1;
  }
}

void removeRedundantPredicates(BackendState* state) {
  std::uint32_t changed = 0;
  forEachBlock(state, nullptr, &removeInBlock, 0, &changed);
  if (changed != 0) eliminateDeadDefinitions(state);
}

}  // namespace vorna
