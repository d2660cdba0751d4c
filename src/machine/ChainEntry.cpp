// Chain entries of operand slots. The register chains themselves are kept by the chain
// layer; until it is built, a compile that turns chains on fails loudly here.
#include "machine/ChainEntry.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/HwInstruction.h"

namespace vorna {

bool chainsKeptForType(const BackendState* state, std::uint32_t registerType) {
  switch (registerType) {
    case REG_TEMPORARY:
    case REG_ARRAY_ELEMENT:
    case REG_ARRAY_IMMEDIATE: return (state->flags2 & STATE2_TEMPORARY_CHAINS) != 0;
    case REG_PREDICATE: return (state->flags2 & STATE2_PREDICATE_CHAINS) != 0;
    default: return false;
  }
}

void removeChainEntry(BackendState* state, ChainEntry* entry) {
  if (entry == nullptr || entry->chain == nullptr) return;
  // Only the chain layer links entries; a linked entry without it is a broken record.
  raiseBackendErrorInCore(state);
}

void removeChainEntryAndQueue(BackendState* state, ChainEntry* entry) { removeChainEntry(state, entry); }

void resortInstructionEntries(BackendState* state, HwInstruction* inst, HwBlock*) {
  // Entries enter chains only through the chain layer; an instruction with a linked
  // entry cannot be re-sorted without it.
  auto check = [&](const ChainEntry* entry) { checkBackend(state, entry == nullptr || entry->chain == nullptr); };
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i)
    for (const ChainEntry& entry : inst->sourceEntries[i].entries) check(&entry);
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    for (const ChainEntry& entry : inst->destinationEntries[i].entries) check(&entry);
    if (inst->preservedSourceEntries[i])
      for (const ChainEntry& entry : inst->preservedSourceEntries[i]->entries) check(&entry);
  }
  for (std::uint32_t n = 0; n < inst->predicateCount; ++n) check(inst->predicateEntries[n]);
}

void destroyRegisterChain(BackendState* state, RegisterChain* chain) {
  if (chain != nullptr) raiseBackendErrorInCore(state);
}

void addChainUse(BackendState* state, ChainEntry*, std::uint32_t registerType, std::uint32_t) {
  if (chainsKeptForType(state, registerType)) raiseBackendErrorInCore(state);
}

void addChainDefinition(BackendState* state, ChainEntry*, std::uint32_t registerType, std::uint32_t) {
  if (chainsKeptForType(state, registerType)) raiseBackendErrorInCore(state);
}

void resizeEntryPairs(BackendState* state, ChainEntryPair** pairs, std::uint32_t oldCount,
                      std::uint32_t newCount, void* owner, std::uint32_t registerKind,
                      std::uint32_t indexKind) {
  if (newCount == oldCount) return;
  for (std::uint32_t i = newCount; i < oldCount; ++i)
    for (ChainEntry& entry : (*pairs)[i].entries) checkBackend(state, entry.chain == nullptr);
  void* block = *pairs;
  reallocateBuffer(state, block, sizeof(ChainEntryPair) * oldCount, sizeof(ChainEntryPair) * newCount, &block);
  *pairs = static_cast<ChainEntryPair*>(block);
  for (std::uint32_t i = oldCount; i < newCount; ++i) {
    initChainEntry(&(*pairs)[i].entries[0], owner, registerKind, i);
    initChainEntry(&(*pairs)[i].entries[1], owner, indexKind, i);
  }
}

}  // namespace vorna
