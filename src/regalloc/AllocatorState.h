// The main register allocator's records: colours, nodes and the per-iteration state, with
// the lookups between operands, graph nodes and assigned hardware registers.
#pragma once

#include <cstdint>

#include "machine/SparseBitSet.h"
#include "regalloc/AllocatorBanks.h"

namespace vorna {

struct AdjacencyGraph;
struct HwArgument;
struct HwInstruction;
struct ImplicitRegisterGroup;
struct RegisterGroup;
struct SpillArea;

struct RegisterAssignment {
  std::uint32_t kind;  // BankKind
  std::uint32_t number;
};

inline constexpr std::uint32_t UNSET_REGISTER = 0xFFFFFFFFu;

enum AllocatorNodeFlag : std::uint32_t {
  NODE_OPERAND = 0x1,
  NODE_REFERENCED = 0x2,
  NODE_UNCOLOURED = 0x4,
  NODE_SPILL_CHOSEN = 0x8,
  NODE_SORT_LAST = 0x10,
  NODE_PHASE_LIVE = 0x20,
  NODE_FORMAT2 = 0x40,
  NODE_REDUCED_TEMPS = 0x80,
  NODE_SECONDARY_DEFINED = 0x100,
  NODE_ON_PHASE_LIST = 0x200,
};

struct AllocatorNode {
  std::uint32_t flags;
  std::int32_t spillSlot;
  std::uint32_t assignmentCount;  // above 1: an array allocated apart
  RegisterAssignment* assignments;  // the inline slot while the count is at most 1
  RegisterAssignment inlineAssignment;
  RegisterAssignment hint;
  std::uint32_t degree;
  AllocatorNode* previous;  // on the uncoloured, spill or phase-live list
  AllocatorNode* next;
  std::uint32_t bankMask;
  std::uint32_t priority;
};

struct AllocatorNodeList {
  AllocatorNode* head;
  AllocatorNode* tail;
};

// A node is on at most one list at a time, linked through its previous and next fields.
void appendAllocatorNode(AllocatorNodeList* list, AllocatorNode* node);
void unlinkAllocatorNode(AllocatorNodeList* list, AllocatorNode* node);

// The run of like instructions one opcode has in the block being walked by the repeat-run
// hint pass: its last instruction, that instruction's operands for destination 0 and the
// sources of parts 0-2, the nodes linked for them (-1 none) and the run's length.
struct RepeatRunEntry {
  HwInstruction* last;
  const HwArgument* operands[4];
  std::int32_t nodes[4];
  std::uint32_t length;
};

inline constexpr std::uint32_t REPEAT_RUN_OPCODES = 276;

struct Type7Answers;

// One per allocation mode and iteration. Nodes are numbered type-2 registers first, then
// type 1, type 7, and the program's temporaries.
struct AllocatorState {
  BackendState* state;
  std::uint32_t mode;  // 0 every function but the secondary update program, 1 that program
  std::uint32_t type2Count;
  std::uint32_t type1Count;
  std::uint32_t type7Count;
  std::uint32_t tempCount;
  std::uint32_t colourCount;
  std::uint32_t nodeCount;
  std::uint32_t firstType1Node;
  std::uint32_t firstType7Node;
  std::uint32_t firstTempNode;
  ImplicitRegisterGroup** groupRequests;  // the mode's register-array list
  std::uint32_t maxBankCount;
  AllocatorNode* nodes;
  AdjacencyGraph* graph;
  SparseBitSet spillTemporaries;  // made once, kept across iterations
  AllocatorNodeList uncolouredList;
  AllocatorNodeList spillList;
  AllocatorNodeList phaseLiveList;
  SpillArea* result;
  std::uint32_t tempHighWater;
  std::uint32_t reducedTempHighWater;
  std::uint32_t type2HighWater;
  BankTable bankTable;
  BankTable reducedBankTable;
  BankTable type2OnlyTable;
  std::uint32_t noType2Flag;
  std::uint32_t colourNodeCount;
  // The last walk of the program met a type-2 register at or past the bank's end (an
  // operand or a live-out channel): a larger bank would give it a node.
  std::uint32_t type2PastBank;
  // Per temporary, what the choices of earlier colourings learnt of the block-local
  // registers it cannot take; kept by the colouring rounds while the program stays as it
  // is (null: nothing kept).
  Type7Answers* type7Answers;
  RepeatRunEntry repeatRuns[REPEAT_RUN_OPCODES];
};

// The bank sizes the allocator reads from records that do not carry them yet: the
// state's type-2 and type-1 register counts (mode 0), the core's type-7 register count,
// the interface's kind-0 divisor of a fragment program's temporaries, and the secondary
// registers in use (mode 1).
struct AllocatorBankInputs {
  std::uint32_t type2Registers;
  std::uint32_t type1Registers;
  std::uint32_t type7Registers;
  std::uint32_t kind0Divisor = 1;
  std::uint32_t usedSecondaryRegisters;
};

// Builds the state in *slot (null before the first iteration) or refreshes it for another
// iteration: counts, numbering, fresh nodes and graph, set-up marks and bank tables. With
// `keepGraph`, a graph of the same node count stays as it is (the caller knows its edges
// still hold); returns whether it stayed.
bool prepareAllocatorState(BackendState* state, AllocatorState** slot, std::uint32_t mode,
                           const AllocatorBankInputs& inputs, bool keepGraph = false);
void destroyAllocatorState(BackendState* state, AllocatorState** slot);

// The node record as set-up leaves it: no colour, no hint, every bank allowed.
void initialiseAllocatorNode(AllocatorNode* node);
// Fixes the node bases and counts from the four bank counts and the temporaries.
void setAllocatorNodeNumbering(AllocatorState* allocator, std::uint32_t type2Count, std::uint32_t type1Count,
                               std::uint32_t type7Count, std::uint32_t tempCount, std::uint32_t temporaryCount);

// numberOut may be null.
void nodeToRegister(const AllocatorState* allocator, std::uint32_t node, std::uint32_t* typeOut,
                    std::uint32_t* numberOut);
std::uint32_t argumentToNode(const AllocatorState* allocator, const HwArgument* argument);
// The nodes [first, end) of the whole array an indexed array element may reach.
void getArrayNodeRange(const AllocatorState* allocator, const HwArgument* argument, std::uint32_t* firstOut,
                       std::uint32_t* endOut);
bool isAllocatableOperand(const AllocatorState* allocator, const HwArgument* argument);
// The register an operand was coloured with; `track` raises the high-water marks.
void resolveAssignedRegister(AllocatorState* allocator, std::uint32_t* type, std::uint32_t* number, bool track);
// The type-2 register the one temporary element of the array was coloured with.
std::uint32_t getSingleElementArrayRegister(const AllocatorState* allocator, const ImplicitRegisterGroup* array);
// The first array of the mode's list with an element on the node; indexOut may be null.
void findRegisterArrayOfNode(BackendState* state, const AllocatorState* allocator, std::uint32_t node,
                             ImplicitRegisterGroup** arrayOut, std::uint32_t* indexOut);
RegisterGroup* findNodeRegisterGroup(const AllocatorState* allocator, std::uint32_t node);
RegisterGroup* getNodeRegisterGroup(const AllocatorState* allocator, std::uint32_t node);

}  // namespace vorna
