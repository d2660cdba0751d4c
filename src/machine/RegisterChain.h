// Register use/definition chains: one record per register holding every read and write of
// it in program order, where each register's chain lives, and the state lists of chains.
#pragma once

#include <cstdint>

#include "machine/ChainEntry.h"
#include "machine/HwArgument.h"

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwFunction;
struct HwInstruction;
struct ImplicitRegisterGroup;

enum ChainAccessKind : std::uint32_t {
  ACCESS_UNSET = 0,
  VECTOR_ACCESS = 1,
  SCALAR_ACCESS = 2,
  ACCESS_UNTRACKED = 3,  // every internal-register chain
};

// A flags2 bit: creating and emptying chains does not queue them as changed.
inline constexpr std::uint32_t STATE2_NO_CHANGE_QUEUE = 0x800;
// A flags2 bit: temporaries and predicates have exactly one definition.
inline constexpr std::uint32_t STATE2_SINGLE_DEFINITION = 0x20;

struct RegisterChain {
  HwBlock* block;  // the block of an internal-register chain, else null
  ChainEntry* definition;
  ChainEntry* firstEntry;  // program order
  ChainEntry* lastEntry;
  ChainEntry* lastLinked;  // where the next entry's place is sought from; null: from the end
  // The entries in list order, for a binary search by position (internal-register
  // queries); built on demand and stale after any change to the list.
  ChainEntry** orderIndex;
  RegisterChain* changedPrevious;  // the state's changed-chain queue
  RegisterChain* changedNext;
  RegisterChain* indexUsePrevious;  // the state's list of chains used as index registers
  RegisterChain* indexUseNext;
  RegisterChain* packedPrevious;  // the state's list of chains of format 2
  RegisterChain* packedNext;
  RegisterChain* vectorPrevious;  // the state's list of chains of vector access
  RegisterChain* vectorNext;
  std::uint32_t registerNumber;
  std::uint32_t entryCount;
  std::uint32_t indexUseCount;
  std::uint32_t orderIndexCapacity;
  std::uint32_t dataFormat;  // FORMAT_UNSETTLED until an entry knows it
  // A program holds thousands of chains, all live through register allocation: the small
  // fields share one word.
  std::uint8_t registerType;
  std::uint8_t accessKind;
  std::uint8_t orderIndexStale;
};
static_assert(REG_CONSTANT_PREDICATE <= 0xFF && ACCESS_UNTRACKED <= 0xFF, "the narrow chain fields hold these");

// The ordering class of an entry kind: 1 instructions, 2 block terminators, 3 groups,
// 4 function slots, 0 for kinds outside 1 to 13.
inline std::uint32_t chainEntryClass(std::uint32_t kind) {
  constexpr std::uint8_t classes[14] = {0, 1, 1, 1, 1, 1, 1, 3, 4, 2, 2, 1, 3, 4};
  return kind <= 13 ? classes[kind] : 0;
}
inline bool isDefinitionEntryKind(std::uint32_t kind) { return kind >= ENTRY_DESTINATION && kind <= ENTRY_FUNCTION_INPUT; }
inline bool isUseEntryKind(std::uint32_t kind) { return kind >= ENTRY_PRESERVED_SOURCE && kind <= ENTRY_BRANCH_CONDITION; }
inline bool isIndexUseEntryKind(std::uint32_t kind) {
  return kind == ENTRY_PRESERVED_SOURCE_INDEX || kind == ENTRY_DESTINATION_INDEX || kind == ENTRY_SOURCE_INDEX;
}
inline bool isInstructionEntryKind(std::uint32_t kind) {
  return (kind >= ENTRY_PRESERVED_SOURCE && kind <= ENTRY_PREDICATE) || kind == ENTRY_DESTINATION;
}
inline bool isDefinitionEntry(const ChainEntry* entry) { return isDefinitionEntryKind(entry->kind); }
inline bool isUseEntry(const ChainEntry* entry) { return isUseEntryKind(entry->kind); }

// Chain records and slots.
RegisterChain* findRegisterChain(BackendState* state, std::uint32_t type, std::uint32_t number, HwBlock* block);
RegisterChain* findRegisterChainOrNone(BackendState* state, std::uint32_t type, std::uint32_t number);
RegisterChain* getOrCreateRegisterChain(BackendState* state, std::uint32_t type, std::uint32_t number,
                                        HwBlock* block);
void setRegisterChainSlot(BackendState* state, std::uint32_t type, std::uint32_t number, HwBlock* block,
                          RegisterChain* chain);
bool isSingleDefinitionRegister(const BackendState* state, std::uint32_t type);
void enableRegisterChains(BackendState* state);
void dropRegisterChains(BackendState* state, std::uint32_t type);
void dropTemporaryAndArrayChains(BackendState* state);

// Linking entries in program order.
void insertChainEntry(BackendState* state, RegisterChain* chain, ChainEntry* entry);
void removeChainEntryFrom(BackendState* state, RegisterChain* chain, ChainEntry* entry);
int compareChainEntries(const ChainEntry* a, const ChainEntry* b);
// Links the entry into the chain's list after every entry that does not sort after it;
// the entry count is the caller's.
void linkChainEntrySorted(RegisterChain* chain, ChainEntry* entry);
int compareInstructionOrder(const HwInstruction* a, const HwInstruction* b);

// The changed-chain queue (consumed by dead-definition elimination).
bool isChainQueued(const BackendState* state, const RegisterChain* chain);
// Queues a chain of a temporary or predicate unless queueing is off or it is queued.
void queueChangedChain(BackendState* state, RegisterChain* chain);
RegisterChain* popChangedChain(BackendState* state);

// Adding entries of function slots and groups.
void addFunctionInputDefinition(BackendState* state, HwFunction* function, std::uint32_t i);
void addFunctionOutputUse(BackendState* state, HwFunction* function, std::uint32_t i);
void addImplicitGroupDefinition(BackendState* state, ImplicitRegisterGroup* group, std::uint32_t i);
void addImplicitGroupUse(BackendState* state, ImplicitRegisterGroup* group, std::uint32_t i);
// Both entries of an operand's pair: the register, then the index register.
void addArgumentUses(BackendState* state, const HwArgument* argument, ChainEntryPair* pair);
void setTemporaryChainFormat(BackendState* state, std::uint32_t number, std::uint32_t format);

// Removing entries.
void removeArgumentEntries(BackendState* state, ChainEntryPair* pair);
void removeFunctionOutputEntry(BackendState* state, HwFunction* function, std::uint32_t i);
void removeImplicitGroupEntry(BackendState* state, ImplicitRegisterGroup* group, std::uint32_t i);
void removeDefinitionEntry(BackendState* state, ChainEntry* entry);
void removeFunctionInputEntry(BackendState* state, HwFunction* function, std::uint32_t i);
void removeImplicitGroupMemberEntry(BackendState* state, ImplicitRegisterGroup* group, std::uint32_t i);
void removeDestinationEntries(BackendState* state, HwInstruction* inst, std::uint32_t i);

// Entry information.
HwInstruction* getChainEntryInstruction(const ChainEntry* entry);
// The block an entry's internal register is local to: its instruction's group leader's
// block (or its own); null for other owners.
HwBlock* getChainEntryBlock(const ChainEntry* entry);
std::uint32_t getChainEntryFormat(const ChainEntry* entry);
HwArgument* getChainEntryArgument(BackendState* state, const ChainEntry* entry, ChainEntry** indexEntry);
std::uint32_t getChainEntryAccessKind(BackendState* state, const ChainEntry* entry);
// The register number an operand names for the chains (the alternate number while
// emission runs).
std::uint32_t chainRegisterNumber(const BackendState* state, const HwArgument* argument);

// Settles the chain's format and access kind with a newly joined entry's.
void settleChainFormat(BackendState* state, RegisterChain* chain, std::uint32_t format);
void settleChainAccessKind(BackendState* state, RegisterChain* chain, std::uint32_t accessKind);

// Entry arrays whose linked entries stay linked at their new addresses.
ChainEntry* growChainEntryArray(BackendState* state, ChainEntry* array, std::uint32_t oldCount,
                                std::uint32_t newCount);
void moveChainEntryRecord(ChainEntry* from, ChainEntry* to);

}  // namespace vorna
