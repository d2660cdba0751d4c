// Machine instructions: the record, its life (creation, opcode, argument arrays, clone,
// free) and comparisons of instructions and operands.
#pragma once

#include <cstdint>

#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/HwArgument.h"
#include "machine/IntrusiveList.h"

namespace vorna {

struct HwBlock;
struct InstructionWorklistEntry;

// Bits of HwInstruction::flags that the machine core gives a meaning.
enum HwInstructionFlag : std::uint32_t {
  INST_PREDICATE_NEGATED = 1u << 1,
  INST_PREDICATE_PER_CHANNEL = 1u << 2,
  INST_FLAG3 = 1u << 3,
  INST_FLAG7 = 1u << 7,
  INST_NEW = 1u << 10,
};

struct HwInstruction {
  std::uint32_t opcode;  // 0 before the first opcode; HW_OPCODE_NONE parks it
  std::uint32_t flags;
  HwArgument* destinations;
  ChainEntryPair* destinationEntries;       // kinds 11 and 3
  HwArgument** preservedSources;            // per destination, or null
  ChainEntryPair** preservedSourceEntries;  // kinds 1 and 2, null with the source
  std::uint32_t sourceCount;
  std::uint32_t destinationCount;
  HwArgument* sources;
  ChainEntryPair* sourceEntries;  // kinds 4 and 5
  HwArgument** predicates;        // per predicate slot, or null
  ChainEntry** predicateEntries;  // kind 6
  std::uint32_t predicateCount;   // 0, 1 or 4
  std::uint32_t extraEntryCount;
  std::uint32_t (*extraEntries)[2];
  std::uint32_t passWord0;  // also the registers a memory access moves (its repeat count)
  std::uint32_t passWord1;
  std::uint32_t* writeMasks;
  std::uint32_t* liveMasks;
  void* params;  // the parameter block of the opcode's class (a value for class 19)
  std::uint32_t passWord2;
  std::int32_t dependencyNode;
  std::uint32_t id;
  std::uint32_t passWord3;
  ListLink readyLink;
  void* worklistLink;
  ListLink opcodeLink;  // in BackendState::opcodeLists[opcode]
  HwInstruction* chainedNext;
  std::uint32_t groupDepth;
  std::uint8_t passBytes[4];
  HwInstruction* groupLeader;
  void* groupData;  // an arena block, freed with the instruction
  InstructionWorklistEntry* worklistEntriesHead;
  InstructionWorklistEntry* worklistEntriesTail;
  HwInstruction* blockPrevious;
  HwInstruction* blockNext;
  HwBlock* block;
  // Read through instructionPosition: insertions and removals renumber the block lazily.
  mutable std::int32_t cachedPosition;
  std::uint32_t dependencyFlags;
  // Grows along the block's list (with gaps), so that order is compared without positions.
  std::uint64_t orderKey;
  void* producerLinks;
  void* consumerLinks;
  std::uint32_t passWord4;
  std::uint32_t passWord5;
};

inline HwInstruction* instructionOfOpcodeLink(ListLink* link) {
  return VORNA_LINK_OWNER(link, HwInstruction, opcodeLink);
}

// The parameter block as words (classes with plain word blocks).
inline std::uint32_t* paramWords(const HwInstruction* inst) { return static_cast<std::uint32_t*>(inst->params); }

HwInstruction* createInstruction(BackendState* state);
// The opcode's usual destination count: 5 for 26, 2 for 52 and 185, 1 or 2 for 140 by
// the core, 1 otherwise.
void setOpcode(BackendState* state, HwInstruction* inst, std::uint32_t opcode);
void setOpcodeWithDestinations(BackendState* state, HwInstruction* inst, std::uint32_t opcode,
                               std::uint32_t destinationCount);
void setSourceCount(BackendState* state, HwInstruction* inst, std::uint32_t n);
void setDestinationCount(BackendState* state, HwInstruction* inst, std::uint32_t n);
// Destroys an instruction that is in no block.
void freeInstruction(BackendState* state, HwInstruction* inst);
HwInstruction* cloneInstruction(BackendState* state, const HwInstruction* inst);
HwInstruction* createMoveInstruction(BackendState* state, const HwArgument* destination,
                                     const HwArgument* source);

int compareInstructionParams(BackendState* state, const HwInstruction* a, const HwInstruction* b);
bool haveSameDestinationShape(const HwInstruction* a, const HwInstruction* b);
bool isSameOperation(BackendState* state, const HwInstruction* a, const HwInstruction* b);
std::uint32_t findDestinationWriteMask(const HwInstruction* inst, const HwArgument* operand);
void resolveArrayElementArgument(BackendState* state, HwArgument* argument);


}  // namespace vorna
