// The records through which each operand slot takes part in the register use/definition
// chains, and the entry operations the instruction layer needs.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;
struct HwArgument;
struct RegisterChain;

// What a chain entry stands for.
enum ChainEntryKind : std::uint32_t {
  ENTRY_PRESERVED_SOURCE = 1,
  ENTRY_PRESERVED_SOURCE_INDEX = 2,
  ENTRY_DESTINATION_INDEX = 3,
  ENTRY_SOURCE = 4,
  ENTRY_SOURCE_INDEX = 5,
  ENTRY_PREDICATE = 6,
  ENTRY_IMPLICIT_USE = 7,
  ENTRY_FUNCTION_OUTPUT = 8,
  ENTRY_SWITCH_SELECTOR = 9,
  ENTRY_BRANCH_CONDITION = 10,
  ENTRY_DESTINATION = 11,
  ENTRY_IMPLICIT_DEFINITION = 12,
  ENTRY_FUNCTION_INPUT = 13,
};

struct ChainEntry {
  void* owner;  // the instruction (or group) whose slot this is
  std::uint32_t kind;
  std::uint32_t index;  // the slot index
  RegisterChain* chain;  // null while the entry is in no chain
  ChainEntry* previous;
  ChainEntry* next;
};

// The entries of one operand slot: the register's, and the index register's. Few operands
// are indexed, so the index entry is a block of its own, made on first need; it stays at its
// address while the pair moves.
struct ChainEntryPair {
  ChainEntry registerEntry;
  ChainEntry* indexEntry;  // null until made
};

inline void initChainEntry(ChainEntry* entry, void* owner, std::uint32_t kind, std::uint32_t index) {
  *entry = ChainEntry{owner, kind, index, nullptr, nullptr, nullptr};
}

// The pair's index entry, made unlinked on first need with the register entry's owner and
// slot and the matching index kind.
ChainEntry* getIndexEntry(BackendState* state, ChainEntryPair* pair);
// Takes both entries of a pair out of their chains and frees the index entry, before the
// pair's storage goes.
void releaseEntryPair(BackendState* state, ChainEntryPair* pair);

// Whether chains are kept for a register type: temporaries and array elements under
// flags2 0x8, predicates under flags2 0x10 (internal registers keep theirs per block).
bool chainsKeptForType(const BackendState* state, std::uint32_t registerType);

// An entry leaves its chain (nothing for an entry in none): a use queues the chain as
// changed, a definition leaves as removeDefinitionEntry says.
void removeChainEntry(BackendState* state, ChainEntry* entry);
// Enters a use or definition of the operand's register (or, for an index entry, of its
// index register) into that register's chain while chains are kept for its type.
void addChainUse(BackendState* state, ChainEntry* entry, std::uint32_t registerType, std::uint32_t number);
void addChainDefinition(BackendState* state, ChainEntry* entry, std::uint32_t registerType,
                        std::uint32_t number);

// Takes an entry out of its chain and queues the chain as changed.
void removeChainEntryAndQueue(BackendState* state, ChainEntry* entry);
// Re-establishes program order for every entry of an instruction after it was placed
// into, moved within or removed from a block (previousBlock: the block it left, or null).
void resortInstructionEntries(BackendState* state, HwInstruction* inst, HwBlock* previousBlock);
// Detaches every entry of a chain and frees it.
void destroyRegisterChain(BackendState* state, RegisterChain* chain);

}  // namespace vorna
