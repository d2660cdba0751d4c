// The low-level back end's compile state: one record per compile that every machine-level
// function takes first, with its arena, error exit and virtual-register numbering.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/HwArgument.h"
#include "machine/HwOpcode.h"
#include "machine/IntrusiveList.h"
#include "machine/RangeCandidate.h"

namespace vorna {

struct BitVector;
struct BufferRange;
struct AllocatorServices;
struct CoreDescriptor;
struct CoreRevisionDescriptor;
struct HwBlock;
struct HwFunction;
struct HwInstruction;
struct ImplicitRegisterGroup;
struct IndexableArray;
struct ProgramDescription;
struct ProgramInterface;
struct RegisterChain;
struct SparseArray;
struct SecondaryRegisterFile;

// Machine opcodes are the numbers 0 to 275; 275 parks an instruction outside every list.
inline constexpr std::uint32_t HW_OPCODE_COUNT = 276;
inline constexpr std::uint32_t HW_OPCODE_NONE = HwOpcode::NONE;

inline constexpr std::uint32_t BACKEND_BINDING_COUNT = 20;

// What the back end keeps per temporary or predicate while the information maps exist.
struct RegisterInfo {
  RegisterChain* chain;                // null when the register has none
  void* groupWord;                     // register-group building and allocation
  struct ConstantBinding* binding;     // null when none
};

// One per binding record of the program description.
struct BackendBinding {
  std::uint32_t word0;
  SparseArray* arrayA;  // destroyed by releaseBackendState
  SparseArray* arrayB;
  void* listHead;       // instructions listed per binding slot
  void* listTail;
  HwArgument registerArgument;
  std::uint32_t words[2];
  std::uint32_t lastWord;
};

// The code generator's back-end option query and input-register query.
struct BackendHostCallbacks {
  std::uint32_t (*isOptionEnabled)(void* host, std::uint32_t optionId);
  std::uint32_t (*inputRegister)(void* host, std::uint32_t n);
};

using BackendAllocate = void* (*)(std::size_t size);
using BackendFree = void (*)(void* block);
using BackendPrint = void (*)(const char* format, ...);

// Bits of BackendState::flags that the machine core itself reads or writes.
enum BackendStateFlag : std::uint32_t {
  STATE_MEMORY_TEMPORARIES = 0x4,
  STATE_OUTPUT_WRITE_BLOCK = 0x8,
  STATE_VECTOR_BLOCK_SIMPLIFY = 0x20,
  STATE_ALTERNATE_NUMBERS = 0x80,
  STATE_BLOCK_LOCAL_SOURCES = 0x100,
  STATE_BEFORE_ALLOCATION = 0x400,
  STATE_CONSTANT_RANGES_BUILT = 0x10000,
  STATE_PREDECESSORS_KEPT = 0x20000,
  // Every register operand names one 32-bit register and masks are byte masks: the
  // register-width conversion has run.
  STATE_REGISTER_WIDTH = 0x400000,
  STATE_ERRATA_DONE = 0x2000000,
  // A two-half operand was moved into a source slot of a dual instruction (opcode 26).
  STATE_HALF_IN_DUAL_SLOT = 0x40000000,
};

// Bits of BackendState::flags2.
enum BackendStateFlag2 : std::uint32_t {
  STATE2_ALLOCATED = 0x1,
  STATE2_SPLIT_POINT = 0x2,
  STATE2_TEMPORARY_CHAINS = 0x8,      // chains for register types 0, 24 and 25
  STATE2_PREDICATE_CHAINS = 0x10,     // chains for register type 12
  STATE2_CLONE_WITHOUT_DESTINATIONS = 0x20,
  STATE2_PREDICATED_VECTOR_SPLIT = 0x2000,
};

struct BackendState {
  // The error exit: armed while the code generator's resume point can catch an unwind;
  // retired once a compile finished (later raises become fatal errors).
  std::uint32_t errorJumpArmed;
  std::uint32_t errorExitRetired;

  std::uint32_t flags;
  std::uint32_t flags2;
  std::uint32_t flags3;
  void* arenaHead;  // the arena record (null before the first block)
  std::uint32_t optionBits;
  std::uint32_t optionBits2;
  void* hostFlagBlock;
  const CoreRevisionDescriptor* coreRevision;
  const CoreDescriptor* core;
  const std::uint32_t* coreErrata;  // errata word 0, then errata word 1
  std::uint32_t coreUnitCount;
  std::uint32_t internalRegisterCount;
  std::uint32_t partitionSize;
  std::uint32_t functionCount;
  HwFunction* lastFunction;
  HwFunction* firstFunction;
  ListLink* firstBlock;
  ListLink* lastBlock;
  std::uint32_t temporaryCount;
  std::uint32_t predicateCount;
  SparseArray* temporaryInfo;
  SparseArray* predicateInfo;
  RegisterChain* changedChainsHead;
  RegisterChain* changedChainsTail;
  RegisterChain* chainListHead;
  RegisterChain* chainListTail;
  RegisterChain* packedChainsHead;
  RegisterChain* packedChainsTail;
  RegisterChain* vectorChainsHead;
  RegisterChain* vectorChainsTail;
  std::uint32_t instructionCounter;
  std::uint32_t blockCounter;
  BackendBinding bindings[BACKEND_BINDING_COUNT];
  std::uint32_t bindingLimitA;
  std::uint32_t bindingLimitB;
  HwFunction* mainFunction;
  HwFunction* secondaryUpdateFunction;
  std::int32_t phaseSplitWord;
  const ProgramDescription* description;
  std::uint32_t allocatedCounts[3];
  std::uint32_t registerRangeWords[2];
  BufferRange** bufferRanges;
  std::uint32_t scratchMemorySize;
  std::uint32_t registerBudget;
  std::uint32_t indexableArrayCount;
  IndexableArray** indexableArrays;
  std::uint32_t phaseWord;
  HwBlock* outputWriteBlock;
  HwBlock* outputWriteBlock2;
  HwBlock* splitPointBlock;
  void* outputBase;
  void* secondaryOutputBase;
  std::uint32_t emissionWord;
  void* emissionContext;
  std::uint32_t labelCounter;
  std::int32_t sectionStart[8];
  BackendAllocate allocate;
  BackendFree free;
  BackendPrint print;
  ImplicitRegisterGroup* implicitGroupsHead;
  ImplicitRegisterGroup* implicitGroupsTail;
  std::uint32_t implicitGroupCounter;
  // The offset bias (0, 1 or 2): the register bindings sit this many 4-byte words below
  // their areas (the emitted program records its negative, times 4), so every immediate
  // memory offset has it added; the memory-access lowering may raise it from 1 to 2.
  std::uint32_t registerBaseOffset;
  BitVector* descriptionBits;
  std::uint32_t (*descriptionPairs)[2];
  std::uint32_t divergentBranchCount;
  std::uint32_t bindingCount;
  std::uint32_t maskOverlap;
  std::uint32_t optimizationLevel;
  std::uint32_t descriptionParameterA;
  std::uint32_t bufferCount;
  std::uint32_t (*bufferTable)[2];
  // A word record per program kind, filled by the code generator and the passes; the
  // machine core reads word 36 of the fragment record.
  std::uint32_t* programKindRecord;
  IntrusiveList opcodeLists[HW_OPCODE_COUNT];
  // The constant bank: secondary registers and constant bindings.
  void* constantBindingsHead;
  void* constantBindingsTail;
  void* constantGroupsHead;
  void* constantGroupsTail;
  std::uint32_t secondaryRegistersUsed;
  std::uint32_t descriptionParameterB;
  std::uint32_t descriptionParameterC;
  // The region predication's mode and size limit, from the description's second and third
  // tuning words; the pass settles a mode of 0 or 1 (see RegionPredication.cpp).
  std::uint32_t predicationMode;
  std::uint32_t predicationSizeLimit;
  // Set on the code generator's attempt that keeps the fewest values live: register-group
  // building then copies a grouped source for each reader instead of reusing the copies
  // an earlier reader made (see GroupedSources.cpp).
  std::uint32_t freshGroupCopies;
  // Set on an attempt whose program is kept only when it needs no spill area: the first
  // spill slot it takes ends it as a failure, since the slot makes the area (partitionSize
  // bytes a slot) non-empty and the rest of the attempt could only be thrown away.
  std::uint32_t spillEndsAttempt;
  // Set when such a spill slot ended the attempt.
  std::uint32_t endedAtSpillSlot;
  std::uint32_t partitionRegisterCount;
  void* registerGroups;
  std::uint32_t codeGeneratorWords[3];
  void* host;
  const BackendHostCallbacks* hostCallbacks;
  // The free secondary runs, the cursor and the channel lists (register allocation's).
  SecondaryRegisterFile* secondaryRegisterFile;
  // The uniform arrays that loads index at run time.
  RangeCandidateList rangeCandidates;
  // The constant bank's services for the chain and operand layers (null: none installed).
  const AllocatorServices* allocatorServices;
  // The registers through which the program meets the hardware.
  ProgramInterface* programInterface;
  // Filled by the code generator: a {packing kind, known} pair per texture read (kind 3:
  // one 32-bit register per result channel, 2: two 16-bit channels per register, 0: other
  // results), the reads whose results the back end may repack (one bit each), the entry
  // interface record and the largest colour register count.
  std::uint32_t textureReadCount;
  std::uint32_t (*textureResultFormats)[2];
  BitVector* textureReadBits;
  struct EntryInterfaceRecord* entryInterface;
  std::uint32_t largestColorRegisterCount;
  // The temporary every flow-control instruction reads and writes; meaningful only once
  // `flowControlTemporaryMade` is set (the first flow-control instruction makes it).
  std::uint32_t flowControlTemporary;
  std::uint32_t flowControlTemporaryMade;
  // Left for emission by the finishing of the program phases: the identifiers that
  // opcode-96 instructions name (one bit each), the first placeholder slot at the program
  // end and its slot index in the layout (-1 until the layout walk meets it).
  BitVector* sampleIdentifiers;
  HwInstruction* endPlaceholder;
  std::int32_t endPlaceholderPosition;
  // Register allocation: the type-2 and type-1 register counts the main allocator colours
  // with (the allocator may raise the type-2 count), the spill slots it handed out, the
  // per-instance memory the code generator asked for (words), joins to lower before
  // colouring, and the temporary high-water marks of the main program (all of it and the
  // part under the reduced budget) and of the secondary update program.
  std::uint32_t type2RegisterCount;
  std::uint32_t type1RegisterCount;
  std::uint32_t spillSlotCount;
  std::uint32_t instanceMemorySize;
  std::uint32_t lowerJoinsBeforeAllocation;
  // Non-zero: predicate moves that coalescing leaves become tests (off unless a caller sets it).
  std::uint32_t lowerPredicateMoves;
  std::uint32_t mainTempRegisters;
  std::uint32_t reducedTempRegisters;
  std::uint32_t secondaryTempRegisters;
};

// The next virtual register of type 0 (temporary) or 12 (predicate); with the type's
// information map present a zeroed RegisterInfo is made for it and handed back.
std::uint32_t newRegister(BackendState* state, std::uint32_t registerType, RegisterInfo** info);
std::uint32_t newTemporary(BackendState* state);
// n consecutive temporaries (at least one); the first number.
std::uint32_t newTemporaryRange(BackendState* state, std::uint32_t n);
std::uint32_t newPredicateRegister(BackendState* state);
void makeTemporaryArgument(BackendState* state, std::uint32_t dataFormat, HwArgument* argument);
void makePredicateArgument(BackendState* state, HwArgument* argument);

// The information record kept for a temporary or predicate, null for other types or
// while the state keeps no records.
RegisterInfo* getRegisterInfo(BackendState* state, std::uint32_t registerType, std::uint32_t number);

// An empty map from register numbers to information records (48 per chunk, default null).
SparseArray* createRegisterInfoMap(BackendState* state);

void clearOutputWriteBlock(BackendState* state);

}  // namespace vorna
