// Allocator nodes: their numbering, their set-up values, and the lookups between operands,
// nodes and the registers the colours stand for.
#include "regalloc/AllocatorState.h"

#include <cstddef>
#include <cstring>

#include "machine/ArgumentQueries.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BitMatrix.h"
#include "machine/CoreDescription.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"
#include "machine/RegisterChain.h"
#include "codegen/RegisterArray.h"
#include "machine/BackendState.h"
#include "machine/HwArgument.h"
#include "machine/IndexableArray.h"
#include "regalloc/RegisterGroup.h"

namespace vorna {

namespace {

// Both a bad index and an empty table entry end in the backend error, so callers use the result
// without a null test.
const IndexableArray* arrayOf(const AllocatorState* allocator, std::uint32_t index) {
  BackendState* state = allocator->state;
  if (index >= state->indexableArrayCount || state->indexableArrays == nullptr ||
      state->indexableArrays[index] == nullptr)
    raiseBackendErrorInCore(state);
  return state->indexableArrays[index];
}

// Nodes are numbered class by class: type 2, type 1, type 7, then the temporaries, so a node is
// the number plus the start of its class. With 20 type 2, 8 type 1 and 4 type 7 registers,
// temporary 3 is node 20 + 8 + 4 + 3 = 35. The final check covers only the total count, so the
// number must already lie within its class.
std::uint32_t registerNode(const AllocatorState* allocator, std::uint32_t type, std::uint32_t number) {
  std::uint32_t node = 0;
  switch (type) {
    case REG_TEMPORARY: node = number + allocator->firstTempNode; break;
    case 1: node = number + allocator->firstType1Node; break;
    case 2: node = number; break;
    case 7: node = number + allocator->firstType7Node; break;
    default: raiseBackendErrorInCore(allocator->state);
  }
  if (node >= allocator->nodeCount) raiseBackendErrorInCore(allocator->state);
  return node;
}

void raiseToAtLeast(std::uint32_t* mark, std::uint32_t value) {
  if (*mark < value) *mark = value;
}

constexpr std::uint32_t OPTION_NO_TYPE2 = 1u << 6;

// A node with one assignment points at its own inline record, which must not be freed; only longer
// lists are blocks of their own. The walk uses the node count in the record, so it has to run
// before the numbering changes. It leaves the pointers stale: the nodes must be reset or freed
// next.
void freeNodeArrays(BackendState* state, AllocatorState* allocator) {
  for (std::uint32_t n = 0; n < allocator->nodeCount; ++n) {
    AllocatorNode& node = allocator->nodes[n];
    if (node.assignmentCount > 1) freeBackendBlock(state, node.assignments);
  }
}

// The order of the appends is the order of preference, because the colour choice walks each table
// from its first range. The tables are cleared first, since the record may be reused and appending
// adds to the count already there.
void fillBankTables(BackendState* state, AllocatorState* allocator, std::uint32_t reducedTemps,
                    std::uint32_t firstSecondary, std::uint32_t usedSecondary) {
  allocator->bankTable = BankTable{};
  allocator->reducedBankTable = BankTable{};
  allocator->type2OnlyTable = BankTable{};
  if (allocator->mode == 0 || hasCoreFeature(state->core, 14)) {
    appendBankRange(state, &allocator->bankTable, BANK_TYPE7, 0, allocator->type7Count);
    appendBankRange(state, &allocator->bankTable, BANK_TYPE2, 0, allocator->type2Count);
    appendBankRange(state, &allocator->bankTable, BANK_TYPE1, 0, allocator->type1Count);
    appendBankRange(state, &allocator->bankTable, BANK_TEMP, 0, allocator->tempCount);
    // The reduced table differs from the full one only in its temporary range. Setting the count
    // back to 3 makes the append fill the fourth entry again; without that it would raise the
    // error for a full table.
    allocator->reducedBankTable = allocator->bankTable;
    BankRange& temps = allocator->reducedBankTable.ranges[3];
    temps = BankRange{};
    allocator->reducedBankTable.count = 3;
    appendBankRange(state, &allocator->reducedBankTable, BANK_TEMP, 0, reducedTemps);
  } else {
    // Type 2 registers up to the end of those already used come first, then temporaries, then the
    // remaining type 2 registers. With a first secondary register of 10, 6 in use and a type 2
    // count of 40, the ranges are type 2 0 to 15, the temporaries, and type 2 16 to 39. The
    // reduced table stays empty on this path.
    const std::uint32_t u = firstSecondary + usedSecondary;
    if (u > allocator->type2Count) raiseBackendErrorInCore(state);
    appendBankRange(state, &allocator->bankTable, BANK_TYPE2, 0, u);
    appendBankRange(state, &allocator->bankTable, BANK_TEMP, 0, allocator->tempCount);
    appendBankRange(state, &allocator->bankTable, BANK_TYPE2, u, allocator->type2Count - u);
  }
  appendBankRange(state, &allocator->type2OnlyTable, BANK_TYPE2, 0, allocator->type2Count);
}

// The bits are positions in BankKind: backing types 2 and 3 give 1, type 1 gives 2, and type 0
// gives 4 + 8 = 12, which leaves a choice between two banks.
std::uint32_t bankMaskOfBacking(BackendState* state, std::uint32_t backingType) {
  switch (backingType) {
    case 2:
    case 3: return 1u << BANK_TYPE2;
    case 1: return 1u << BANK_TYPE1;
    case 0: return (1u << BANK_TYPE7) | (1u << BANK_TEMP);
    default: raiseBackendErrorInCore(state);
  }
}

}  // namespace

// Creates the allocator on the first call and reuses its record later; the node array survives
// only while the node count is unchanged. Returns true only if the adjacency graph of the earlier
// call was kept with its edges; on false the graph is a new one. Node contents are reset either
// way.
bool prepareAllocatorState(BackendState* state, AllocatorState** slot, std::uint32_t mode,
                           const AllocatorBankInputs& inputs, bool keepGraph) {
  const ProgramDescription* description = state->description;
  if (description == nullptr || mode > 1) raiseBackendErrorInCore(state);
  const bool vectorCore = hasCoreFeature(state->core, 27);
  const bool noSecondaryTemps = hasCoreFeature(state->core, 14);
  const std::uint32_t firstSecondary = description->getFirstSecondaryRegister();
  std::uint32_t type2Count = inputs.type2Registers;
  std::uint32_t type1Count = inputs.type1Registers;
  std::uint32_t tempCount = description->getTemporaryRegisterCount();
  // The secondary program takes its type 2 range from the program description instead of the
  // inputs, and has no type 1 registers. The range starts at register 0, so it also covers those
  // below the first secondary register.
  if (mode == 1) {
    type2Count = firstSecondary + description->getSecondaryRegisterCount();
    type1Count = 0;
    if (noSecondaryTemps) tempCount = 0;
  }
  // With core feature 27 each counted type 7 register gives four nodes, so 2 registers become 8.
  const std::uint32_t type7Count = inputs.type7Registers * (vectorCore ? 4 : 1);
  // Stays 0 for programs other than fragment ones, which leaves the reduced table with an empty
  // temporary range. For a fragment program with 32 temporaries and a divisor of 4 it is 8.
  std::uint32_t reducedTemps = 0;
  if (!(mode == 1 && noSecondaryTemps) && description->getProgramKind() == PROGRAM_KIND_FRAGMENT) {
    // A divisor of 0 would divide by zero; it reduces nothing.
    reducedTemps = inputs.kind0Divisor != 0 ? tempCount / inputs.kind0Divisor : tempCount;
  }
  // This must be the same sum that setAllocatorNodeNumbering forms, because it sizes the node
  // array and the graph. It counts the program's temporaries, not the hardware's temporary
  // registers.
  const std::uint32_t nodeCount = type2Count + type1Count + type7Count + state->temporaryCount;

  AllocatorState* allocator = *slot;
  bool keptNodes = false;
  if (allocator == nullptr) {
    // The repeat-run entries, most of the record, are reset by their pass before each use;
    // left unzeroed, their pages stay untouched when that pass does not run.
    allocator = allocateScratchArray<AllocatorState>(state, 1);
    std::memset(static_cast<void*>(allocator), 0, offsetof(AllocatorState, repeatRuns));
    // Set up only when the record is created; a reused record keeps the set as it was.
    initSparseBitSet(&allocator->spillTemporaries, 128, 0);
    *slot = allocator;
  } else if (allocator->nodeCount != nodeCount) {
    // The record still holds the old node count here, which is the one that matches the old array.
    // The assignment lists go first, as their pointers live in the nodes freed below.
    freeNodeArrays(state, allocator);
    destroyAdjacencyGraph(state, allocator->graph);
    allocator->graph = nullptr;
    freeBackendBlock(state, allocator->nodes);
  } else {
    keptNodes = true;
  }
  allocator->state = state;
  // The reset loop below overwrites the assignment pointers, so longer lists would leak if they
  // were not freed first.
  if (keptNodes) freeNodeArrays(state, allocator);
  allocator->mode = mode;
  setAllocatorNodeNumbering(allocator, type2Count, type1Count, type7Count, tempCount, state->temporaryCount);
  // Every node is set up in full below.
  if (!keptNodes) allocator->nodes = allocateScratchArray<AllocatorNode>(state, nodeCount);
  allocator->phaseLiveList = AllocatorNodeList{};
  // Keeps the address of the list head, not its value, so later walks start from whatever the head
  // is then.
  allocator->groupRequests = getRegisterArrayList(state, mode == 0 ? REGISTER_ARRAY_MAIN_PROGRAM
                                                                   : REGISTER_ARRAY_SECONDARY_PROGRAM).head;
  const bool keptGraph = keptNodes && keepGraph && allocator->graph != nullptr;
  if (keptNodes && !keptGraph) {
    destroyAdjacencyGraph(state, allocator->graph);
    allocator->graph = nullptr;
  }
  if (!keptGraph) allocator->graph = createAdjacencyGraph(state, nodeCount);
  // Runs for kept nodes too: colours, hints, flags and bank masks of an earlier call do not carry
  // over.
  for (std::uint32_t n = 0; n < nodeCount; ++n) initialiseAllocatorNode(&allocator->nodes[n]);

  if (mode == 0) {
    // A temporary without a register chain stays unflagged.
    for (std::uint32_t t = 0; t < state->temporaryCount; ++t) {
      const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, t);
      if (chain != nullptr && isChainDefinedInSecondaryProgram(state, chain))
        allocator->nodes[allocator->firstTempNode + t].flags |= NODE_SECONDARY_DEFINED;
    }
  }
  // Elements of register arrays are limited to the banks that suit their backing register. This
  // has to follow the reset loop, which gives every node the full mask of 15.
  for (const RegisterArray* array = *allocator->groupRequests; array; array = array->next) {
    if (array->elementType != REG_TEMPORARY || array->count == 0) continue;
    const std::uint32_t mask = bankMaskOfBacking(state, array->backing.registerType);
    for (std::uint32_t i = 0; i < array->count; ++i) {
      AllocatorNode& node = allocator->nodes[registerNode(allocator, REG_TEMPORARY, array->elementNumbers[i])];
      node.flags |= NODE_REFERENCED;
      node.bankMask = mask;
    }
  }
  allocator->noType2Flag = mode == 0 && (state->optionBits & OPTION_NO_TYPE2) ? 1 : 0;
  fillBankTables(state, allocator, reducedTemps, firstSecondary, inputs.usedSecondaryRegisters);
  return keptGraph;
}

void destroyAllocatorState(BackendState* state, AllocatorState** slot) {
  AllocatorState* allocator = *slot;
  if (allocator == nullptr) return;
  if (allocator->nodes != nullptr) freeNodeArrays(state, allocator);
  destroyAdjacencyGraph(state, allocator->graph);
  freeBackendBlock(state, allocator->nodes);
  clearSparseBitSet(state, &allocator->spillTemporaries);
  freeBackendBlock(state, *slot);
}

// Overwrites both links of the node, so it must not be in a list at this point.
void appendAllocatorNode(AllocatorNodeList* list, AllocatorNode* node) {
  node->previous = list->tail;
  node->next = nullptr;
  if (list->tail != nullptr)
    list->tail->next = node;
  else
    list->head = node;
  list->tail = node;
}

// A node without a previous link is taken for the head and one without a next link for the tail.
// The node must therefore be in this very list: a node in no list would empty it by setting both
// ends to null.
void unlinkAllocatorNode(AllocatorNodeList* list, AllocatorNode* node) {
  if (node->previous != nullptr)
    node->previous->next = node->next;
  else
    list->head = node->next;
  if (node->next != nullptr)
    node->next->previous = node->previous;
  else
    list->tail = node->previous;
  node->previous = node->next = nullptr;
}

// The assignment pointer refers to a field of the node itself, so a node must not be copied or
// moved by plain assignment afterwards: the copy would point into the original.
void initialiseAllocatorNode(AllocatorNode* node) {
  *node = AllocatorNode{};
  node->spillSlot = -1;
  node->assignmentCount = 1;
  node->assignments = &node->inlineAssignment;
  node->inlineAssignment = RegisterAssignment{BANK_UNASSIGNED, UNSET_REGISTER};
  node->hint = RegisterAssignment{BANK_UNASSIGNED, UNSET_REGISTER};
  // Bits 0 to 3 are the four real banks, so a new node may go to any of them.
  node->bankMask = 15;
}

// With 20 type 2, 8 type 1, 4 type 7, 16 hardware temporaries and 50 program temporaries, the
// classes start at 0, 20, 28 and 32. That gives 32 + 50 = 82 nodes but 32 + 16 = 48 colours, since
// colours count the hardware's temporaries in place of the program's.
void setAllocatorNodeNumbering(AllocatorState* allocator, std::uint32_t type2Count, std::uint32_t type1Count,
                               std::uint32_t type7Count, std::uint32_t tempCount, std::uint32_t temporaryCount) {
  allocator->type2Count = type2Count;
  allocator->type1Count = type1Count;
  allocator->type7Count = type7Count;
  allocator->tempCount = tempCount;
  allocator->firstType1Node = type2Count;
  allocator->firstType7Node = type2Count + type1Count;
  allocator->firstTempNode = allocator->firstType7Node + type7Count;
  allocator->nodeCount = allocator->firstTempNode + temporaryCount;
  allocator->colourCount = allocator->firstTempNode + tempCount;
  std::uint32_t most = type2Count > type1Count ? type2Count : type1Count;
  allocator->maxBankCount = most > tempCount ? most : tempCount;
}

// The inverse of registerNode. The classes are tested from the highest start down, so one
// comparison each is enough: with starts 20, 28 and 32, node 30 is type 7 number 2. The number
// output may be null, the type output may not.
void nodeToRegister(const AllocatorState* allocator, std::uint32_t node, std::uint32_t* typeOut,
                    std::uint32_t* numberOut) {
  if (node >= allocator->nodeCount) raiseBackendErrorInCore(allocator->state);
  std::uint32_t type = 2;
  std::uint32_t number = node;
  if (node >= allocator->firstTempNode) {
    type = REG_TEMPORARY;
    number = node - allocator->firstTempNode;
  } else if (node >= allocator->firstType7Node) {
    type = 7;
    number = node - allocator->firstType7Node;
  } else if (node >= allocator->firstType1Node) {
    type = 1;
    number = node - allocator->firstType1Node;
  }
  *typeOut = type;
  if (numberOut != nullptr) *numberOut = number;
}

// An array element stands for a temporary: offset 3 in an array whose first temporary is 12 gives
// temporary 15. For an indexed operand this is one node only; getArrayNodeRange gives the whole
// array.
std::uint32_t argumentToNode(const AllocatorState* allocator, const HwArgument* argument) {
  if (argument->registerType == REG_ARRAY_ELEMENT) {
    const IndexableArray* array = arrayOf(allocator, argument->registerNumber);
    return registerNode(allocator, REG_TEMPORARY, array->firstTemporary + argument->elementOffset);
  }
  return registerNode(allocator, argument->registerType, argument->registerNumber);
}

// An index known only at run time can reach any element, so the range covers the whole array and
// ignores the operand's own offset. The end is exclusive.
void getArrayNodeRange(const AllocatorState* allocator, const HwArgument* argument, std::uint32_t* firstOut,
                       std::uint32_t* endOut) {
  if (argument->registerType != REG_ARRAY_ELEMENT || !argument->isIndexed())
    raiseBackendErrorInCore(allocator->state);
  const IndexableArray* array = arrayOf(allocator, argument->registerNumber);
  *firstOut = allocator->firstTempNode + array->firstTemporary;
  *endOut = *firstOut + array->elementCount;
}

bool isAllocatableOperand(const AllocatorState* allocator, const HwArgument* argument) {
  BackendState* state = allocator->state;
  switch (argument->registerType) {
    case REG_TEMPORARY:
    case REG_ARRAY_ELEMENT: {
      if (allocator->mode == 1) return true;
      const RegisterGroup* node =
          argument->registerType == REG_TEMPORARY
              ? findRegisterGroupNode(state, argument->registerNumber)
              : findRegisterGroupNode(state, arrayOf(allocator, argument->registerNumber)->firstTemporary);
      // Temporaries placed in secondary registers are not the allocator's to colour.
      return !isGroupNodeInType3Or29Array(node);
    }
    // The bound keeps a number past its class from reaching registerNode, where it would land on
    // the next class: with 20 type 2 registers, number 20 would be the first type 1 node. Type 7
    // operands are refused although type 7 registers have nodes.
    case 2: return argument->registerNumber < allocator->type2Count;
    case 1: return argument->registerNumber < allocator->type1Count;
    default: return false;
  }
}

// Type and number are read as the uncoloured operand and then overwritten with its register, so a
// second call on the same pair would look up a different node. Only the first assignment is used,
// and a node still unassigned raises the error.
void resolveAssignedRegister(AllocatorState* allocator, std::uint32_t* type, std::uint32_t* number, bool track) {
  const std::uint32_t index = registerNode(allocator, *type, *number);
  const AllocatorNode& node = allocator->nodes[index];
  if (node.assignmentCount == 0 || node.assignments == nullptr) raiseBackendErrorInCore(allocator->state);
  const RegisterAssignment colour = node.assignments[0];
  switch (colour.kind) {
    case BANK_TYPE2: *type = 2; break;
    case BANK_TYPE1: *type = 1; break;
    case BANK_TYPE7: *type = 7; break;
    case BANK_TEMP: *type = REG_TEMPORARY; break;
    case BANK_NONE:
      *type = REG_NO_CHANNELS;
      *number = 0;
      return;
    default: raiseBackendErrorInCore(allocator->state);
  }
  *number = colour.number;
  if (!track) return;
  // The marks are counts, hence the + 1: register 5 raises a mark to 6. Type 1 and type 7
  // registers leave no mark.
  if (*type == REG_TEMPORARY)
    raiseToAtLeast((node.flags & NODE_REDUCED_TEMPS) ? &allocator->reducedTempHighWater : &allocator->tempHighWater,
                   *number + 1);
  else if (*type == 2)
    raiseToAtLeast(&allocator->type2HighWater, *number + 1);
}

// Valid only once the element is coloured, and only with a type 2 colour: an unassigned node fails
// the bank test.
std::uint32_t getSingleElementArrayRegister(const AllocatorState* allocator, const ImplicitRegisterGroup* array) {
  if (array->count != 1 || array->elementType != REG_TEMPORARY) raiseBackendErrorInCore(allocator->state);
  const AllocatorNode& node = allocator->nodes[registerNode(allocator, REG_TEMPORARY, array->elementNumbers[0])];
  if (node.assignmentCount != 1 || node.assignments[0].kind != BANK_TYPE2) raiseBackendErrorInCore(allocator->state);
  return node.assignments[0].number;
}

// Searches every element of every temporary array and stops at the first match. A node in no array
// is an error, so callers must know that it belongs to one.
void findRegisterArrayOfNode(BackendState* state, const AllocatorState* allocator, std::uint32_t node,
                             ImplicitRegisterGroup** arrayOut, std::uint32_t* indexOut) {
  for (RegisterArray* array = allocator->groupRequests ? *allocator->groupRequests : nullptr; array;
       array = array->next) {
    if (array->elementType != REG_TEMPORARY) continue;
    for (std::uint32_t i = 0; i < array->count; ++i) {
      if (array->elementNumbers[i] + allocator->firstTempNode != node) continue;
      *arrayOut = array;
      if (indexOut != nullptr) *indexOut = i;
      return;
    }
  }
  raiseBackendErrorInCore(state);
}

// Only temporaries have group nodes here, so a node of a fixed register is an error. Unlike
// getNodeRegisterGroup, this creates nothing when the temporary has no group node yet.
RegisterGroup* findNodeRegisterGroup(const AllocatorState* allocator, std::uint32_t node) {
  if (node < allocator->firstTempNode || node >= allocator->nodeCount) raiseBackendErrorInCore(allocator->state);
  return findRegisterGroupNode(allocator->state, node - allocator->firstTempNode);
}

RegisterGroup* getNodeRegisterGroup(const AllocatorState* allocator, std::uint32_t node) {
  if (node < allocator->firstTempNode || node >= allocator->nodeCount) raiseBackendErrorInCore(allocator->state);
  return findOrCreateRegisterGroupNode(allocator->state, node - allocator->firstTempNode);
}

}  // namespace vorna
