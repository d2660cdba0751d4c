// The block dependency graph: its build from the register, array, lock and memory rules,
// the edge and closure bookkeeping, the ready list and the node edits.
#include "machine/DependencyGraph.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BitMatrix.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/IndexableArray.h"
#include "machine/PagedStack.h"
#include "machine/SparseArray.h"
#include "machine/SparseBitSet.h"
#include "machine/WordBlockList.h"

namespace vorna {

namespace {

// Builds, for one block, a graph whose nodes are the instructions in block order and whose edges
// say which must come first, and updates it as instructions are scheduled, merged or split.
// addBlockEdges numbers the nodes, then derives edges from register, array, lock and memory use;
// edge sends each into the matrices, counts and lists, or into a log that buildDependencyEdges
// sorts for dependsThroughEdges. In both matrices row b, column a means that b depends on a. A
// node is ready when its satisfied count equals its predecessor count. The builds fill direct
// edges only; the closure needs rebuildDependencyClosure.
constexpr std::uint32_t CHUNK = 48;
// Stands for "no node", because 0 is a valid node number. The array writer maps use it as their
// default value.
constexpr std::uint32_t NONE = 0xFFFFFFFFu;
// The position of a type here is the index of its record array in accessRecords. Type 7 sits at
// position 3, and addRegisterEdges uses that 3 directly, so the order must not change without it.
constexpr std::uint32_t ACCESS_TYPES[DEPENDENCY_ACCESS_TYPE_COUNT] = {0, 2, 1, 7, 12, 4};

// Channel-flag bits the graph reads: ordered memory operations and memory accesses.
constexpr std::uint32_t CHANNEL_ORDERED_MEMORY = 1u << 3;
constexpr std::uint32_t CHANNEL_MEMORY_ACCESS = 1u << 20;

// The descriptor's channel flags, with the two bits the graph reads for the memory
// opcodes while the channel-flag column of the table is not filled in.
std::uint32_t channelFlagsOf(BackendState* state, std::uint32_t opcode) {
  std::uint32_t flags = getOpcodeDescriptor(state, opcode).channelFlags;
  switch (opcode) {
    case HwOpcode::LOCAL_LOAD_1: case HwOpcode::LOCAL_STORE_1: case HwOpcode::LOCAL_LOAD_2:
    case HwOpcode::LOCAL_STORE_2: case HwOpcode::LOCAL_LOAD_4: case HwOpcode::LOCAL_STORE_4:
    case HwOpcode::REPEATED_LOAD:
      flags |= CHANNEL_ORDERED_MEMORY;
      break;
    case HwOpcode::MEMORY_ACCESS: case HwOpcode::ABSOLUTE_LOAD_1: case HwOpcode::ABSOLUTE_STORE_1:
    case HwOpcode::ABSOLUTE_LOAD_2: case HwOpcode::ABSOLUTE_STORE_2: case HwOpcode::ABSOLUTE_LOAD_4:
    case HwOpcode::ABSOLUTE_STORE_4:
      flags |= CHANNEL_MEMORY_ACCESS;
      break;
    default:
      break;
  }
  return flags;
}

// Pointer-valued sparse-array elements.
template <typename T>
T* loadPointer(BackendState* state, SparseArray* array, std::uint32_t index) {
  // The slot holds the bytes of a pointer, hence the memcpy. An element without a slot reads as
  // null, which callers take as "nothing recorded yet" or, for nodeInstructions, as "retired".
  std::uint8_t* slot = getSparseArraySlot(state, array, index);
  if (slot == nullptr) return nullptr;
  T* value = nullptr;
  std::memcpy(&value, slot, sizeof value);
  return value;
}
template <typename T>
void storePointer(BackendState* state, SparseArray* array, std::uint32_t index, T* value) {
  std::uint8_t* slot = getOrCreateSparseArraySlot(state, array, index, true);
  std::memcpy(slot, &value, sizeof value);
}

SparseArray* createPointerArray(BackendState* state) { return createSparseArray(state, CHUNK, 0, sizeof(void*)); }
SparseArray* createWordArray(BackendState* state, std::uint32_t defaultValue) {
  return createSparseArray(state, CHUNK, defaultValue, sizeof(std::uint32_t));
}

std::uint32_t word(DependencyGraph* g, SparseArray* array, std::uint32_t node) {
  return getSparseArrayElement(g->state, array, node);
}
void setWord(DependencyGraph* g, SparseArray* array, std::uint32_t node, std::uint32_t value) {
  setSparseArrayElement(g->state, array, node, value);
}

// Scheduling, merging with retirement and splitting all clear the instruction pointer of the node
// they finish with, so a null pointer is the only mark of retirement. The node keeps its number.
bool isRetired(DependencyGraph* g, std::uint32_t node) {
  return loadPointer<HwInstruction>(g->state, g->nodeInstructions, node) == nullptr;
}

// Lists are made on the first edge out of a node. With `create` false the result may be null,
// which means that the node never had a successor.
WordBlockList* successorList(DependencyGraph* g, std::uint32_t node, bool create) {
  WordBlockList* list = loadPointer<WordBlockList>(g->state, g->successors, node);
  if (list == nullptr && create) {
    list = allocateBackendArray<WordBlockList>(g->state, 1);
    initWordBlockList(list);
    storePointer(g->state, g->successors, node, list);
  }
  return list;
}

// The successors of a node as a word array (copied, so the list may change during a walk).
std::uint32_t* copySuccessors(DependencyGraph* g, std::uint32_t node, std::uint32_t* count) {
  *count = 0;
  WordBlockList* list = successorList(g, node, false);
  if (list == nullptr) return nullptr;
  // The list is walked twice, first to learn the size and then to fill the array. The caller frees
  // the array; a node without a list gives null and a count of 0.
  forEachWordInBlockList(list, [&](std::uint32_t) { ++*count; });
  std::uint32_t* words = allocateBackendArray<std::uint32_t>(g->state, *count);
  std::uint32_t i = 0;
  forEachWordInBlockList(list, [&](std::uint32_t w) { words[i++] = w; });
  return words;
}

// Ready list through HwInstruction::readyLink.
HwInstruction* readyNext(HwInstruction* inst) {
  return inst->readyLink.next ? VORNA_LINK_OWNER(inst->readyLink.next, HwInstruction, readyLink) : nullptr;
}
HwInstruction* readyPrevious(HwInstruction* inst) {
  return inst->readyLink.previous ? VORNA_LINK_OWNER(inst->readyLink.previous, HwInstruction, readyLink)
                                  : nullptr;
}
// A null `before` appends at the tail. Only the links and the two list ends change here;
// readyCount is left to the caller, which must adjust it in step.
void linkReadyBefore(DependencyGraph* g, HwInstruction* inst, HwInstruction* before) {
  HwInstruction* previous = before ? readyPrevious(before) : g->readyTail;
  inst->readyLink.previous = previous ? &previous->readyLink : nullptr;
  inst->readyLink.next = before ? &before->readyLink : nullptr;
  if (previous) previous->readyLink.next = &inst->readyLink; else g->readyHead = inst;
  if (before) before->readyLink.previous = &inst->readyLink; else g->readyTail = inst;
}
void unlinkReady(DependencyGraph* g, HwInstruction* inst) {
  HwInstruction* previous = readyPrevious(inst);
  HwInstruction* next = readyNext(inst);
  if (previous) previous->readyLink.next = inst->readyLink.next; else g->readyHead = next;
  if (next) next->readyLink.previous = inst->readyLink.previous; else g->readyTail = previous;
  // Cleared links mean that the next instruction can no longer be found from this one, so a walk
  // over the ready list has to fetch its successor before the current instruction leaves the list.
  inst->readyLink.previous = inst->readyLink.next = nullptr;
}
void leaveReadyList(DependencyGraph* g, HwInstruction* inst) {
  checkBackend(g->state, g->readyCount != 0);
  --g->readyCount;
  unlinkReady(g, inst);
}

// Keeps the ready list in ascending node order, so instructions come up in block order whatever
// order they became ready in. With 1, 4 and 7 in the list, 5 stops at 7 and goes in before it.
// Finding the same number means the instruction is already listed, which the check rejects. The
// caller has already raised readyCount.
void insertReadyInstruction(DependencyGraph* g, HwInstruction* inst) {
  HwInstruction* at = g->readyHead;
  while (at != nullptr && at->dependencyNode <= inst->dependencyNode) {
    checkBackend(g->state, at->dependencyNode != inst->dependencyNode);
    at = readyNext(at);
  }
  linkReadyBefore(g, inst, at);
}

// Records that b depends on a in the matrix and the counts, but leaves a's successor list to the
// caller: addDirectDependency appends to it, while mergeDependencyNodes replaces an entry in
// place.
void linkDependencyEdge(DependencyGraph* g, std::uint32_t a, std::uint32_t b) {
  BackendState* state = g->state;
  // Refuses the edge when a already depends directly on b, since the two would then wait for each
  // other.
  checkBackend(state, testBitMatrix(state, g->directEdges, a, b) == 0);
  setBitMatrixEntry(state, g->directEdges, b, a, 1);
  std::uint32_t predecessors = word(g, g->predecessorCounts, b);
  std::uint32_t satisfied = word(g, g->satisfiedCounts, b);
  // Readiness has to be judged on the old counts, before the new edge changes them.
  bool wasReady = predecessors == satisfied && !isRetired(g, b);
  ++predecessors;
  setWord(g, g->predecessorCounts, b, predecessors);
  // A retired predecessor will not be scheduled again, so its edge counts as satisfied at once. A
  // ready b at 2 of 2 goes to 3 of 3 and stays ready; with a live predecessor it goes to 2 of 3
  // and leaves the list.
  if (isRetired(g, a)) setWord(g, g->satisfiedCounts, b, ++satisfied);
  if (wasReady && predecessors == satisfied + 1)
    leaveReadyList(g, loadPointer<HwInstruction>(state, g->nodeInstructions, b));
}

void orClosureRow(DependencyGraph* g, std::uint32_t into, std::uint32_t from) {
  SparseBitSet* row = nullptr;
  getBitMatrixRow(g->state, g->closureEdges, from, &row);
  if (row != nullptr) orIntoBitMatrixRow(g->state, g->closureEdges, into, row);
}

// Spreads a new edge through the closure: b inherits all that a depends on, and each node x that
// already depends on b gains a and a's row as well. The caller sets the bit for b and a itself.
// The cost is one pass over all nodes per edge.
void extendDependencyClosure(DependencyGraph* g, std::uint32_t b, std::uint32_t a) {
  orClosureRow(g, b, a);
  for (std::uint32_t x = 0; x < g->nodeCount; ++x) {
    if (testBitMatrix(g->state, g->closureEdges, x, b) == 0) continue;
    setBitMatrixEntry(g->state, g->closureEdges, x, a, 1);
    orClosureRow(g, x, a);
  }
}

// Hands the closure row of a node to its direct successors. The result is complete only if the
// node's own row is, so nodes must be visited with predecessors before successors.
void propagateClosureRow(DependencyGraph* g, std::uint32_t node) {
  std::uint32_t count = 0;
  std::uint32_t* successors = copySuccessors(g, node, &count);
  for (std::uint32_t i = 0; i < count; ++i) orClosureRow(g, successors[i], node);
  freeBackendBlock(g->state, successors);
}

RegisterAccessRecord* accessRecord(DependencyGraph* g, std::uint32_t registerType, std::uint32_t number) {
  std::uint32_t t = 0;
  while (t < DEPENDENCY_ACCESS_TYPE_COUNT && ACCESS_TYPES[t] != registerType) ++t;
  // Callers test isRecordedType first; a type outside the table stops here instead of indexing
  // past accessRecords.
  checkBackend(g->state, t < DEPENDENCY_ACCESS_TYPE_COUNT);
  RegisterAccessRecord* record = loadPointer<RegisterAccessRecord>(g->state, g->accessRecords[t], number);
  if (record == nullptr) {
    record = allocateBackendArray<RegisterAccessRecord>(g->state, 1);
    // Must be set by hand, because 0 would name the first node of the block as the writer.
    record->lastWriter = -1;
    storePointer(g->state, g->accessRecords[t], number, record);
  }
  return record;
}

bool isRecordedType(std::uint32_t registerType) {
  for (std::uint32_t type : ACCESS_TYPES)
    if (type == registerType) return true;
  return false;
}

// Pops cell after cell and leaves the record with an empty reader list, ready for the readers of
// the next value.
void freeReaders(BackendState* state, RegisterAccessRecord* record) {
  while (record->readers) {
    RegisterReaderCell* next = record->readers->next;
    freeBackendBlock(state, record->readers);
    record->readers = next;
  }
}

SparseArray* arrayWriterMap(DependencyGraph* g, std::uint32_t array) {
  // The number is checked against the current array count and against the count taken when the
  // graph was created, so an array added after that is rejected.
  checkBackend(g->state, array < g->state->indexableArrayCount && g->arrayWriters != nullptr &&
                             array < g->arrayWriterCount);
  return g->arrayWriters[array];
}

// An array slot without a record counts as having no elements, so the loops over all elements do
// nothing for it.
std::uint32_t arrayElementCount(BackendState* state, std::uint32_t array) {
  const IndexableArray* record = state->indexableArrays[array];
  return record ? record->elementCount : 0;
}

void logEdge(DependencyGraph* g, std::uint32_t a, std::uint32_t b) {
  if (g->edgeLogCount == g->edgeLogCapacity) {
    // Capacity counts pairs, not words: the first growth makes room for 64 pairs, which is 128
    // words, and each later one doubles that.
    const std::uint32_t capacity = g->edgeLogCapacity == 0 ? 64 : g->edgeLogCapacity * 2;
    void* log = g->edgeLog;
    resizeBufferInPlace(g->state, std::size_t{g->edgeLogCapacity} * 2 * sizeof(std::uint32_t),
                        std::size_t{capacity} * 2 * sizeof(std::uint32_t), &log);
    g->edgeLog = static_cast<std::uint32_t*>(log);
    g->edgeLogCapacity = capacity;
  }
  g->edgeLog[2 * g->edgeLogCount] = a;
  g->edgeLog[2 * g->edgeLogCount + 1] = b;
  ++g->edgeLogCount;
}

// The one way by which the build rules add edges, so that they serve both forms of the result. The
// graph form drops duplicates in addDirectDependency; the log keeps them, which the search over it
// tolerates because it visits a node once.
void edge(DependencyGraph* g, std::uint32_t a, std::uint32_t b) {
  if (g->logsEdges != 0)
    logEdge(g, a, b);
  else
    addDirectDependency(g, a, b);
}

// A node of a graph that only logs its edges: the instruction's number and nothing else.
void addLoggedNode(DependencyGraph* g, HwInstruction* instruction) {
  const std::uint32_t node = g->nodeCount++;
  instruction->dependencyNode = static_cast<std::int32_t>(node);
  storePointer(g->state, g->nodeInstructions, node, instruction);
}

// A read depends on the last writer of what it reads. For recorded types the node is then added to
// the reader cells, from which a later write finds whom it has to wait for. Types that are neither
// recorded nor array elements make no edges.
void recordRegisterRead(DependencyGraph* g, std::uint32_t node, std::uint32_t registerType, std::uint32_t number,
                        std::uint32_t elementOffset, std::uint32_t indexType) {
  if (isRecordedType(registerType)) {
    RegisterAccessRecord* record = accessRecord(g, registerType, number);
    if (record->lastWriter >= 0) edge(g, static_cast<std::uint32_t>(record->lastWriter), node);
    auto* cell = allocateBackendArray<RegisterReaderCell>(g->state, 1);
    cell->node = node;
    cell->next = record->readers;
    record->readers = cell;
  } else if (registerType == REG_ARRAY_ELEMENT) {
    SparseArray* writers = arrayWriterMap(g, number);
    if (indexType == NO_INDEX_REGISTER) {
      std::uint32_t writer = word(g, writers, elementOffset);
      if (writer != NONE) edge(g, writer, node);
    } else {
      // An indexed read may touch any element, so it waits for the last writer of each. If
      // elements 0 and 2 were written by nodes 4 and 6, the read gets edges from both.
      std::uint32_t count = arrayElementCount(g->state, number);
      for (std::uint32_t e = 0; e < count; ++e) {
        std::uint32_t writer = word(g, writers, e);
        if (writer != NONE) edge(g, writer, node);
      }
    }
  }
}

// `withIndex` adds the register that indexes the operand as a read of its own. Preserved sources
// pass false, and addRegisterEdges records the index register of an indexed destination
// separately.
void readOperand(DependencyGraph* g, std::uint32_t node, const HwArgument* argument, bool withIndex) {
  recordRegisterRead(g, node, argument->registerType, argument->registerNumber, argument->elementOffset,
                     argument->indexType);
  if (withIndex && argument->isIndexed())
    recordRegisterRead(g, node, argument->indexType, argument->indexNumber, 0, NO_INDEX_REGISTER);
}

HwInstruction* nodeInstruction(DependencyGraph* g, std::uint32_t node) {
  return loadPointer<HwInstruction>(g->state, g->nodeInstructions, node);
}

// Orders a write to an array element after earlier reads and writes that may touch the same
// element. The walk goes backwards and stops at the first write that covers all this one can
// reach, since older accesses are already ordered before that write. If nodes 0 and 2 write
// element 3, node 4 reads it and node 5 writes it, node 5 gets edges from 4 and 2 and never looks
// at 0.
void writeArrayElement(DependencyGraph* g, std::uint32_t i, const HwArgument* destination) {
  BackendState* state = g->state;
  std::uint32_t array = destination->registerNumber;
  SparseArray* writers = arrayWriterMap(g, array);
  bool indexed = destination->isIndexed();
  bool done = false;
  for (std::uint32_t j = i; j-- > 0 && !done;) {
    HwInstruction* other = nodeInstruction(g, j);
    if (other == nullptr) continue;
    // Sources come before destinations so that an instruction which both reads and writes the
    // array is seen as a reader even when its write ends the walk.
    for (std::uint32_t s = 0; s < other->sourceCount; ++s) {
      const HwArgument* source = &other->sources[s];
      if (source->registerType != REG_ARRAY_ELEMENT || source->registerNumber != array) continue;
      if (indexed || source->isIndexed() || source->elementOffset == destination->elementOffset) edge(g, j, i);
    }
    for (std::uint32_t d = 0; d < other->destinationCount && !done; ++d) {
      const HwArgument* written = &other->destinations[d];
      if (written->registerType != REG_ARRAY_ELEMENT || written->registerNumber != array) continue;
      if (!indexed) {
        // A plain write is covered by an earlier write to the same element, or by an indexed one,
        // which may have hit any element and was itself ordered after the accesses before it.
        if (written->isIndexed() || written->elementOffset == destination->elementOffset) {
          edge(g, j, i);
          done = true;
        }
      } else {
        edge(g, j, i);
        // An indexed write may hit any element, so a plain write gives an edge but covers only its
        // own element. The walk goes on until an earlier indexed write.
        if (written->isIndexed()) done = true;
      }
    }
  }
  if (!indexed) {
    setWord(g, writers, destination->elementOffset, i);
  } else {
    std::uint32_t count = arrayElementCount(state, array);
    // Any element may now hold the value of this node, so later reads of each element must wait
    // for it.
    for (std::uint32_t e = 0; e < count; ++e) setWord(g, writers, e, i);
  }
}

// Adds the edges that the operands of node i require. Nodes must come in block order, because the
// access records describe the state just before i. Sources, predicates and preserved sources are
// handled before destinations, so an instruction that reads and writes one register depends on the
// earlier writer and not on itself. Only mode 0 adds the edges between instructions that
// mustKeepOrder reports and the block-local registers.
void addRegisterEdges(DependencyGraph* g, HwInstruction* inst, std::uint32_t i, std::uint32_t mode) {
  BackendState* state = g->state;
  for (std::uint32_t s = 0; s < inst->sourceCount; ++s) readOperand(g, i, &inst->sources[s], true);

  if (mode == 0 && state->internalRegisterCount != 0 && mustKeepOrder(state, inst)) {
    for (std::uint32_t r = 0; r < state->internalRegisterCount; ++r) {
      // Looks the record up without creating one: a register that no earlier operand touched has
      // nothing to wait for.
      RegisterAccessRecord* record =
          loadPointer<RegisterAccessRecord>(state, g->accessRecords[3], r);  // type 7
      if (record == nullptr) continue;
      if (record->lastWriter >= 0) edge(g, static_cast<std::uint32_t>(record->lastWriter), i);
      for (RegisterReaderCell* cell = record->readers; cell; cell = cell->next)
        if (cell->node != i) edge(g, cell->node, i);
    }
  }

  for (std::uint32_t p = 0; p < inst->predicateCount; ++p) {
    const HwArgument* predicate = inst->predicates ? inst->predicates[p] : nullptr;
    if (predicate == nullptr) continue;
    checkBackend(state, predicate->registerType == REG_PREDICATE);
    readOperand(g, i, predicate, true);
  }

  if (inst->preservedSources) {
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
      if (inst->preservedSources[d]) readOperand(g, i, inst->preservedSources[d], false);
  }

  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const HwArgument* destination = &inst->destinations[d];
    std::uint32_t type = destination->registerType;
    if (isRecordedType(type)) {
      RegisterAccessRecord* record = accessRecord(g, type, destination->registerNumber);
      // A write waits for the readers of the old value and for its writer, and then starts a fresh
      // record. If node 0 writes a register, 1 and 2 read it and 3 writes it, node 3 gets edges
      // from 1, 2 and 0. After that the record names 3 as writer with no readers, and later nodes
      // reach the older ones through 3.
      for (RegisterReaderCell* cell = record->readers; cell; cell = cell->next)
        if (cell->node != i) edge(g, cell->node, i);
      if (record->lastWriter >= 0) edge(g, static_cast<std::uint32_t>(record->lastWriter), i);
      freeReaders(state, record);
      record->lastWriter = static_cast<std::int32_t>(i);
      if (mode == 0 && type == REG_BLOCK_LOCAL) {
        // The opposite direction of the mode 0 rule above: a block-local write may not move ahead
        // of an earlier instruction that has to keep its place.
        for (HwInstruction* earlier = inst->blockPrevious; earlier; earlier = earlier->blockPrevious)
          if (mustKeepOrder(state, earlier) && earlier->dependencyNode >= 0)
            edge(g, static_cast<std::uint32_t>(earlier->dependencyNode), i);
      }
    } else if (type == REG_ARRAY_ELEMENT) {
      writeArrayElement(g, i, destination);
    }
    // Writing through an index reads the index register, so that register needs an edge from its
    // writer and a reader cell of its own.
    if (destination->isIndexed())
      recordRegisterRead(g, i, destination->indexType, destination->indexNumber, 0, NO_INDEX_REGISTER);
  }
}

// Pairs each LOCK with the RELEASE that follows it, in block order, and holds the instructions
// from the one through the other behind the LOCK. Locks do not nest, and a pair must begin and end
// in the same block: a RELEASE with no open LOCK, a second LOCK inside a pair, or a LOCK still
// open at the end raises a user error.
void addLockEdges(DependencyGraph* g) {
  BackendState* state = g->state;
  bool open = false;
  std::uint32_t lock = 0;
  for (std::uint32_t i = 0; i < g->nodeCount; ++i) {
    std::uint32_t opcode = nodeInstruction(g, i)->opcode;
    if (!open) {
      if (opcode == HwOpcode::RELEASE)
        raiseBackendError(state, BACKEND_ERROR_USER, LOCK_RELEASE_WITHOUT_ACQUIRE, nullptr, 0);
      if (opcode == HwOpcode::LOCK) {
        open = true;
        lock = i;
      }
      continue;
    }
    if (opcode == HwOpcode::LOCK) raiseBackendError(state, BACKEND_ERROR_USER, LOCK_NESTED, nullptr, 0);
    edge(g, lock, i);
    if (opcode == HwOpcode::RELEASE) {
      for (std::uint32_t k = lock + 1; k + 1 < i; ++k) edge(g, k, i);
      if (i + 1 < g->nodeCount) edge(g, i, i + 1);
      open = false;
    }
  }
  if (open) raiseBackendError(state, BACKEND_ERROR_USER, LOCK_NOT_RELEASED, nullptr, 0);
}

// One earlier store in the block. baseOverwritten is set once an instruction without a memory
// access writes the register that held the store's base address. From then on, equal base
// registers no longer mean equal addresses, and the offsets are not compared.
struct StoreRecord {
  std::uint32_t node;
  HwInstruction* instruction;
  std::uint32_t baseOverwritten;
  StoreRecord* next;
};

// `repeat` counts the repetitions after the first access, so size 4 with repeat 2 covers 12 bytes.
struct MemoryAccess {
  const HwArgument* base;
  const HwArgument* offset;
  std::uint32_t size;
  std::uint32_t repeat;
  std::uint32_t flagByte;
};

// Brings the two encodings of a memory access into one form. MEMORY_ACCESS carries size, repeat
// and flag byte in its parameters, which must be present; the absolute loads and stores take the
// size from the opcode, the repeat from passWord0, and a flag byte of 0 when they have no
// parameters. Another opcode raises an error.
MemoryAccess describeAccess(BackendState* state, HwInstruction* inst) {
  checkBackend(state, inst->sourceCount >= 2);
  MemoryAccess access{&inst->sources[0], &inst->sources[1], 0, inst->passWord0, 0};
  const auto* bytes = static_cast<const std::uint8_t*>(inst->params);
  switch (inst->opcode) {
    case HwOpcode::MEMORY_ACCESS:
      checkBackend(state, inst->params != nullptr);
      access.size = paramWords(inst)[4];
      access.repeat = paramWords(inst)[2];
      access.flagByte = bytes[28];
      return access;
    case HwOpcode::ABSOLUTE_LOAD_1: case HwOpcode::ABSOLUTE_STORE_1: access.size = 1; break;
    case HwOpcode::ABSOLUTE_LOAD_2: case HwOpcode::ABSOLUTE_STORE_2: access.size = 2; break;
    case HwOpcode::ABSOLUTE_LOAD_4: case HwOpcode::ABSOLUTE_STORE_4: access.size = 4; break;
    default: raiseBackendErrorInCore(state);
  }
  access.flagByte = bytes ? bytes[12] : 0;
  return access;
}

bool sameRegister(const HwArgument* a, const HwArgument* b) {
  return a->registerType == b->registerType && a->registerNumber == b->registerNumber;
}

bool accessesIndependent(const MemoryAccess& current, const MemoryAccess& store, bool baseOverwritten) {
  // Any one of three rules is enough. The first needs bit 0 in at least one of the flag bytes and
  // two different base registers.
  if (((current.flagByte | store.flagByte) & 1) != 0 && !sameRegister(current.base, store.base)) return true;
  // Offsets can be compared only while both accesses use the same base value. An immediate operand
  // keeps its value in registerNumber.
  if (!baseOverwritten && sameRegister(current.base, store.base) && current.offset->registerType == REG_IMMEDIATE &&
      store.offset->registerType == REG_IMMEDIATE &&
      areMemoryAccessesSeparate(current.offset->registerNumber, current.size, current.repeat,
                                store.offset->registerNumber, store.size, store.repeat) != 0)
    return true;
  // The last rule compares the flag bytes without bit 0: 0x02 and 0x04 differ and make the
  // accesses independent, while 0x02 and 0x03 do not.
  return ((current.flagByte ^ store.flagByte) & 0xFE) != 0;
}

// Compares each memory access with the stores recorded before it and adds an edge unless
// accessesIndependent rules out an overlap. The records form a list in block order and are freed
// at the end.
void addMemoryEdges(DependencyGraph* g) {
  BackendState* state = g->state;
  StoreRecord* head = nullptr;
  StoreRecord* tail = nullptr;
  for (std::uint32_t i = 0; i < g->nodeCount; ++i) {
    HwInstruction* inst = nodeInstruction(g, i);
    if ((channelFlagsOf(state, inst->opcode) & CHANNEL_MEMORY_ACCESS) != 0) {
      MemoryAccess access = describeAccess(state, inst);
      for (StoreRecord* store = head; store; store = store->next) {
        MemoryAccess stored = describeAccess(state, store->instruction);
        if (!accessesIndependent(access, stored, store->baseOverwritten != 0)) edge(g, store->node, i);
      }
      // The record is made after the comparison, so a store is not compared with itself.
      if ((getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_ORDERING_EFFECT) != 0) {  // a store
        auto* record = allocateBackendArray<StoreRecord>(state, 1);
        *record = StoreRecord{i, inst, 0, nullptr};
        if (tail) tail->next = record; else head = record;
        tail = record;
      }
      continue;
    }
    for (StoreRecord* store = head; store; store = store->next) {
      const HwArgument* base = &store->instruction->sources[0];
      for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
        if (sameRegister(&inst->destinations[d], base)) store->baseOverwritten = 1;
    }
  }
  while (head) {
    StoreRecord* next = head->next;
    freeBackendBlock(state, head);
    head = next;
  }
}

// Callback for clearSparseArray: the element holds the bytes of a pointer. The readers go before
// the record that leads to them, and the element is zeroed so that no stale pointer stays behind.
void freeAccessRecord(BackendState* state, void* element) {
  RegisterAccessRecord* record = nullptr;
  std::memcpy(&record, element, sizeof record);
  if (record == nullptr) return;
  freeReaders(state, record);
  freeBackendBlock(state, record);
  std::memset(element, 0, sizeof record);
}

void freeSuccessorList(BackendState* state, void* element) {
  WordBlockList* list = nullptr;
  std::memcpy(&list, element, sizeof list);
  if (list == nullptr) return;
  destroyWordBlockList(state, &list);
  std::memset(element, 0, sizeof list);
}

}  // namespace

// A result of 0 means "not shown to be separate", which also covers a size of 0 and different
// upper halves. Ranges are half open: offset 0, size 4, repeat 1 covers 0 to 8, so an access at
// offset 8 is separate and one at offset 4 is not.
std::uint32_t areMemoryAccessesSeparate(std::uint32_t offsetA, std::uint32_t sizeA, std::uint32_t repeatA,
                                        std::uint32_t offsetB, std::uint32_t sizeB, std::uint32_t repeatB) {
  // Only accesses over the same upper half are compared; their byte ranges must not meet.
  if ((offsetA >> 16) != (offsetB >> 16) || sizeA == 0 || sizeB == 0) return 0;
  // Sums and products are taken in 64 bits, since a 32-bit size times a repeat could wrap and make
  // an overlapping range look short.
  std::uint64_t startA = offsetA & 0xFFFFu;
  std::uint64_t startB = offsetB & 0xFFFFu;
  std::uint64_t endA = startA + std::uint64_t{sizeA} * (std::uint64_t{repeatA} + 1);
  std::uint64_t endB = startB + std::uint64_t{sizeB} * (std::uint64_t{repeatB} + 1);
  return endA <= startB || endB <= startA ? 1 : 0;
}

DependencyGraph* createDependencyGraph(BackendState* state) {
  auto* g = allocateBackendArray<DependencyGraph>(state, 1);
  g->state = state;
  g->nodeInstructions = createPointerArray(state);
  for (SparseArray*& records : g->accessRecords) records = createPointerArray(state);
  // The number of arrays is fixed here for the life of the graph; arrayWriterMap checks against
  // it, and the destructor frees that many maps.
  g->arrayWriterCount = state->indexableArrayCount;
  g->arrayWriters = allocateBackendArray<SparseArray*>(state, g->arrayWriterCount);
  // The default has to be NONE, because an element that reads as 0 would seem to be written by the
  // first node.
  for (std::uint32_t i = 0; i < g->arrayWriterCount; ++i) g->arrayWriters[i] = createWordArray(state, NONE);
  g->singleSuccessor = createWordArray(state, NO_SINGLE_SUCCESSOR);
  g->directEdges = createBitMatrix(state, CHUNK, 0, 2);
  g->closureEdges = createBitMatrix(state, CHUNK, 0, 2);
  g->predecessorCounts = createWordArray(state, 0);
  g->satisfiedCounts = createWordArray(state, 0);
  g->successors = createPointerArray(state);
  return g;
}

namespace {

// The nodes and edges of the block's instructions: into the graph's bookkeeping, or only
// into its edge log while it logs them.
void addBlockEdges(DependencyGraph* g, HwBlock* block, std::uint32_t mode) {
  BackendState* state = g->state;
  const bool logs = g->logsEdges != 0;
  // All nodes get their numbers before any edge is made, because the rules below find earlier
  // instructions by dependencyNode. In the graph form each node starts out ready, and leaves the
  // ready list with its first unsatisfied edge.
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    if (logs)
      addLoggedNode(g, inst);
    else
      addDependencyNode(g, inst);
  }
  for (std::uint32_t i = 0; i < g->nodeCount; ++i) {
    HwInstruction* inst = nodeInstruction(g, i);
    // Resetting the word here loses nothing: the edges that leave node i are made only when later
    // nodes are handled.
    if (!logs) setWord(g, g->singleSuccessor, i, NO_SINGLE_SUCCESSOR);
    addRegisterEdges(g, inst, i, mode);
    if ((channelFlagsOf(state, inst->opcode) & CHANNEL_ORDERED_MEMORY) != 0) {
      // One edge from the nearest earlier ordered access is enough, because that one has its own
      // edge from the access before it. Ordered accesses at nodes 1, 4 and 6 give 1 to 4 and 4 to
      // 6.
      for (HwInstruction* earlier = inst->blockPrevious; earlier; earlier = earlier->blockPrevious) {
        if ((channelFlagsOf(state, earlier->opcode) & CHANNEL_ORDERED_MEMORY) == 0) continue;
        edge(g, static_cast<std::uint32_t>(earlier->dependencyNode), i);
        break;
      }
    }
  }
  addLockEdges(g);
  addMemoryEdges(g);
}

}  // namespace

// The result has its ready list and direct edges filled in, while the closure matrix is still
// empty. Queries on the closure, and addDependency, need rebuildDependencyClosure first.
DependencyGraph* buildDependencyGraph(BackendState* state, HwBlock* block, std::uint32_t mode) {
  DependencyGraph* g = createDependencyGraph(state);
  addBlockEdges(g, block, mode);
  return g;
}

// Makes the compact form of the same edges, for path questions only. A temporary graph runs the
// build rules with logging on, and the log is then sorted into one predecessor array, where the
// entries of node b lie from firstPredecessor[b] up to firstPredecessor[b + 1].
DependencyEdges* buildDependencyEdges(BackendState* state, HwBlock* block, std::uint32_t mode) {
  DependencyGraph* g = createDependencyGraph(state);
  g->logsEdges = 1;
  addBlockEdges(g, block, mode);
  auto* edges = allocateBackendArray<DependencyEdges>(state, 1);
  const std::uint32_t n = g->nodeCount;
  edges->nodeCount = n;
  edges->firstPredecessor = allocateBackendArray<std::uint32_t>(state, std::size_t{n} + 1);
  edges->predecessors = allocateScratchArray<std::uint32_t>(state, g->edgeLogCount);
  edges->visitStamps = allocateBackendArray<std::uint32_t>(state, n);
  // One slot per node is enough, since a search puts a node on this stack at most once.
  edges->pending = allocateScratchArray<std::uint32_t>(state, n);
  // Counting sort of the log by the dependent node.
  std::uint32_t* first = edges->firstPredecessor;
  for (std::uint32_t e = 0; e < g->edgeLogCount; ++e) {
    const std::uint32_t b = g->edgeLog[2 * e + 1];
    // The order checked here is what dependsThroughEdges relies on when it drops nodes by number.
    checkBackend(state, b < n && g->edgeLog[2 * e] <= b);
    // Counts go one place too far to the right, so that the running sum turns them into start
    // positions. For three nodes and the edges 0 to 2, 1 to 2 and 0 to 1, the counts 0, 0, 1, 2
    // become the starts 0, 0, 1, 3.
    ++first[b + 1];
  }
  for (std::uint32_t k = 0; k < n; ++k) first[k + 1] += first[k];
  for (std::uint32_t e = 0; e < g->edgeLogCount; ++e) {
    const std::uint32_t b = g->edgeLog[2 * e + 1];
    // Placing an entry moves the start of its node forward, so at the end each start has reached
    // the start of the next node.
    edges->predecessors[first[b]++] = g->edgeLog[2 * e];
  }
  // Shifts the starts back by one place, from the top down so that none is overwritten before it
  // is copied. In the example 0, 1, 3, 3 becomes 0, 0, 1, 3 again.
  for (std::uint32_t k = n; k > 0; --k) first[k] = first[k - 1];
  first[0] = 0;
  // The log has to be freed here, because destroyDependencyGraph does not release it.
  freeBackendBlock(state, g->edgeLog);
  destroyDependencyGraph(state, &g);
  return edges;
}

void destroyDependencyEdges(BackendState* state, DependencyEdges** slot) {
  DependencyEdges* edges = *slot;
  if (edges == nullptr) return;
  freeBackendBlock(state, edges->firstPredecessor);
  freeBackendBlock(state, edges->predecessors);
  freeBackendBlock(state, edges->visitStamps);
  freeBackendBlock(state, edges->pending);
  freeBackendBlock(state, edges);
  *slot = nullptr;
}

// Answers whether b depends on a through any chain of edges, without a closure matrix. With the
// edges 1 to 3 and 3 to 5, asking for 5 and 1 goes from 5 to 3 and finds 1; asking for 5 and 2
// drops 1 as too early and gives 0. A number out of range gives 0, and so does a node asked about
// itself.
std::uint32_t dependsThroughEdges(DependencyEdges* edges, std::uint32_t b, std::uint32_t a) {
  if (a >= edges->nodeCount || b >= edges->nodeCount || a >= b) return 0;
  // Every edge runs forward in the block, so a path from a to b passes only nodes between
  // the two: the search goes back from b and drops every node before a.
  if (++edges->searches == 0) {
    // Stamps save clearing the visited marks before each search. When the counter wraps to 0, old
    // stamps could equal new ones, so they are cleared and counting starts again at 1.
    for (std::uint32_t k = 0; k < edges->nodeCount; ++k) edges->visitStamps[k] = 0;
    edges->searches = 1;
  }
  const std::uint32_t stamp = edges->searches;
  std::uint32_t depth = 0;
  edges->pending[depth++] = b;
  edges->visitStamps[b] = stamp;
  while (depth != 0) {
    const std::uint32_t node = edges->pending[--depth];
    for (std::uint32_t k = edges->firstPredecessor[node]; k < edges->firstPredecessor[node + 1]; ++k) {
      const std::uint32_t p = edges->predecessors[k];
      if (p == a) return 1;
      // Duplicate edges from the log end here too, since the second one finds its node already
      // stamped.
      if (p < a || edges->visitStamps[p] == stamp) continue;
      edges->visitStamps[p] = stamp;
      edges->pending[depth++] = p;
    }
  }
  return 0;
}

void destroyDependencyGraph(BackendState* state, DependencyGraph** slot) {
  DependencyGraph* g = *slot;
  if (g == nullptr) return;
  // The ready links live in the instructions, which may be gone by now (a spare graph
  // outlives edits of its block); the next build writes them afresh.
  clearSparseArray(state, g->successors, freeSuccessorList);
  destroySparseArray(state, &g->successors);
  // The callback frees each record with its reader cells while the array can still lead to them;
  // destroying the array comes second.
  for (SparseArray*& records : g->accessRecords) {
    clearSparseArray(state, records, freeAccessRecord);
    destroySparseArray(state, &records);
  }
  for (std::uint32_t i = 0; i < g->arrayWriterCount; ++i) destroySparseArray(state, &g->arrayWriters[i]);
  freeBackendBlock(state, g->arrayWriters);
  destroySparseArray(state, &g->nodeInstructions);
  destroySparseArray(state, &g->singleSuccessor);
  destroySparseArray(state, &g->predecessorCounts);
  destroySparseArray(state, &g->satisfiedCounts);
  destroyBitMatrix(state, &g->directEdges);
  destroyBitMatrix(state, &g->closureEdges);
  freeBackendBlock(state, g);
  *slot = nullptr;
}

HwInstruction* getDependencyNodeInstruction(DependencyGraph* graph, std::uint32_t node) {
  return nodeInstruction(graph, node);
}
std::uint32_t getPredecessorCount(DependencyGraph* graph, std::uint32_t node) {
  return word(graph, graph->predecessorCounts, node);
}
std::uint32_t getSatisfiedCount(DependencyGraph* graph, std::uint32_t node) {
  return word(graph, graph->satisfiedCounts, node);
}
std::uint32_t getSingleSuccessor(DependencyGraph* graph, std::uint32_t node) {
  return word(graph, graph->singleSuccessor, node);
}
// The order of arguments is dependent first: b is the node that waits and a the one it waits for.
std::uint32_t dependsOn(DependencyGraph* graph, std::uint32_t b, std::uint32_t a, std::uint32_t closure) {
  return testBitMatrix(graph->state, closure ? graph->closureEdges : graph->directEdges, b, a);
}
// Returns the full number of dependencies even when it exceeds `capacity`, and writes only as many
// as fit. A caller can therefore detect a short buffer, or ask with capacity 0 just to count.
std::uint32_t getDependencies(DependencyGraph* graph, std::uint32_t b, std::uint32_t closure, std::uint32_t* out,
                              std::uint32_t capacity) {
  BackendState* state = graph->state;
  BitMatrix* matrix = closure ? graph->closureEdges : graph->directEdges;
  SparseBitSet* row = nullptr;
  getBitMatrixRow(state, matrix, b, &row);
  std::uint32_t count = 0;
  const auto take = [&](std::uint32_t a) {
    if (count < capacity) out[count] = a;
    ++count;
  };
  if (row == nullptr) return 0;
  if (row->fillWord != 0) {
    // Every bit outside the chunks reads as set: no walk of the chunks lists those.
    for (std::uint32_t a = 0; a < graph->nodeCount; ++a)
      if (testBitMatrix(state, matrix, b, a) != 0) take(a);
    return count;
  }
  // Bits past the extent read as the fill word whatever a chunk holds there.
  const std::uint64_t end =
      std::min<std::uint64_t>(graph->nodeCount, (std::uint64_t{row->extent} + 1) * 32 * row->chunkWords);
  BitSetIterator it;
  for (beginBitIteration(state, row, 1, &it); isBitIteratorValid(&it); advanceBitIterator(&it)) {
    const std::uint32_t a = bitIteratorPosition(&it);
    if (a >= end) break;
    take(a);
  }
  return count;
}

std::uint32_t getDependencySuccessors(DependencyGraph* graph, std::uint32_t node, std::uint32_t* out,
                                      std::uint32_t capacity) {
  std::uint32_t count = 0;
  WordBlockList* list = successorList(graph, node, false);
  if (list)
    forEachWordInBlockList(list, [&](std::uint32_t w) {
      // As in getDependencies, the count goes on past the capacity, so the result is the true
      // number of successors.
      if (count < capacity) out[count] = w;
      ++count;
    });
  return count;
}

// Gives out the graph's own list, not a copy, so edits to the graph change it under the caller. It
// is null for a node that never had a successor.
const WordBlockList* getDependencySuccessorList(DependencyGraph* graph, std::uint32_t node) {
  return successorList(graph, node, false);
}

// A new node has no predecessors and is therefore ready at once. It has the highest number so far,
// so appending it at the tail keeps the ready list sorted.
std::uint32_t addDependencyNode(DependencyGraph* graph, HwInstruction* instruction) {
  BackendState* state = graph->state;
  std::uint32_t node = graph->nodeCount++;
  instruction->dependencyNode = static_cast<std::int32_t>(node);
  storePointer(state, graph->nodeInstructions, node, instruction);
  clearBitMatrixRow(state, graph->directEdges, node);
  clearBitMatrixRow(state, graph->closureEdges, node);
  setWord(graph, graph->predecessorCounts, node, 0);
  setWord(graph, graph->satisfiedCounts, node, 0);
  linkReadyBefore(graph, instruction, nullptr);
  ++graph->readyCount;
  return node;
}

// Adds the edge without touching the closure, and returns 1 without a change when it already
// exists. A caller that uses the closure goes through addDependency or rebuilds the closure
// afterwards.
std::uint32_t addDirectDependency(DependencyGraph* graph, std::uint32_t a, std::uint32_t b) {
  BackendState* state = graph->state;
  if (testBitMatrix(state, graph->directEdges, b, a) != 0) return 1;
  std::uint32_t single = word(graph, graph->singleSuccessor, a);
  // Goes from none to one successor to several: after edges to 3 and then 5 the word is
  // SEVERAL_SUCCESSORS. The test against b covers an edge that was removed and is now added again,
  // since removal leaves this word alone.
  setWord(graph, graph->singleSuccessor, a, single == NO_SINGLE_SUCCESSOR || single == b ? b : SEVERAL_SUCCESSORS);
  linkDependencyEdge(graph, a, b);
  appendToWordBlockList(state, successorList(graph, a, true), b);
  return 0;
}

// Adds an edge to a graph whose closure is up to date and keeps it so. If b already depends on a,
// directly or through others, nothing is added and the result is 1. Both nodes must exist and
// differ.
std::uint32_t addDependency(BackendState* state, DependencyGraph* graph, std::uint32_t a, std::uint32_t b) {
  checkBackend(state, a != NONE && b != NONE && a != b);
  // If a already depended on b, the new edge would close a cycle and neither node could become
  // ready.
  checkBackend(state, testBitMatrix(state, graph->closureEdges, a, b) == 0);
  if (testBitMatrix(state, graph->closureEdges, b, a) != 0) return 1;
  addDirectDependency(graph, a, b);
  setBitMatrixEntry(state, graph->closureEdges, b, a, 1);
  extendDependencyClosure(graph, b, a);
  return 0;
}

// Takes out the direct edge from a to the instruction and does nothing if there is none. The
// closure keeps what it derived from the edge until it is rebuilt. With a still live, a node at 1
// of 2 satisfied drops to 1 of 1 and enters the ready list.
void removeDependency(DependencyGraph* graph, std::uint32_t a, HwInstruction* instruction) {
  BackendState* state = graph->state;
  std::uint32_t b = static_cast<std::uint32_t>(instruction->dependencyNode);
  if (testBitMatrix(state, graph->directEdges, b, a) == 0) return;
  setBitMatrixEntry(state, graph->directEdges, b, a, 0);
  WordBlockList* list = successorList(graph, a, false);
  checkBackend(state, list != nullptr);
  removeFromWordBlockList(state, list, b);
  std::uint32_t predecessors = word(graph, graph->predecessorCounts, b) - 1;
  setWord(graph, graph->predecessorCounts, b, predecessors);
  std::uint32_t satisfied = word(graph, graph->satisfiedCounts, b);
  // The edge of a retired node had been counted as satisfied, so that count has to drop together
  // with the predecessor count.
  if (isRetired(graph, a)) setWord(graph, graph->satisfiedCounts, b, --satisfied);
  if (predecessors == satisfied) {
    ++graph->readyCount;
    insertReadyInstruction(graph, instruction);
  }
}

// A null instruction starts the walk at the head. Fetch the next one before scheduling the current
// one, because leaving the list clears its links.
HwInstruction* nextReadyInstruction(DependencyGraph* graph, HwInstruction* instruction) {
  return instruction ? readyNext(instruction) : graph->readyHead;
}

// Retires a ready instruction and counts its edges as satisfied; successors whose last open
// predecessor this was join the ready list. The instruction must be in the ready list. The edges
// stay in the matrices, so dependsOn still answers for the retired node.
void markInstructionScheduled(DependencyGraph* graph, HwInstruction* instruction) {
  BackendState* state = graph->state;
  std::uint32_t n = static_cast<std::uint32_t>(instruction->dependencyNode);
  leaveReadyList(graph, instruction);
  std::uint32_t count = 0;
  std::uint32_t* successors = copySuccessors(graph, n, &count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t s = successors[i];
    std::uint32_t predecessors = word(graph, graph->predecessorCounts, s);
    std::uint32_t satisfied = word(graph, graph->satisfiedCounts, s);
    // The node being scheduled was still open for s, so a full count here means that the counts
    // and the edges have drifted apart.
    checkBackend(state, predecessors > satisfied);
    setWord(graph, graph->satisfiedCounts, s, ++satisfied);
    if (satisfied == predecessors) {
      ++graph->readyCount;
      insertReadyInstruction(graph, nodeInstruction(graph, s));
    }
  }
  freeBackendBlock(state, successors);
  storePointer<HwInstruction>(state, graph->nodeInstructions, n, nullptr);
  ++graph->retiredCount;
  // If nothing is ready while nodes remain, they wait for each other in a cycle and scheduling
  // could not go on.
  checkBackend(state, graph->readyHead != nullptr || graph->retiredCount == graph->nodeCount);
}

// Folds node b into node a: a takes over the predecessors and successors of b. With `retire` set,
// b itself then leaves the graph. The closure must be up to date on entry, as its rows are merged,
// not recomputed.
void mergeDependencyNodes(DependencyGraph* graph, std::uint32_t a, std::uint32_t b, std::uint32_t retire) {
  BackendState* state = graph->state;
  BitMatrix* closure = graph->closureEdges;
  BitMatrix* direct = graph->directEdges;
  // If b depended on a, that bit has to go before the rows are joined, or a would come to depend
  // on itself.
  setBitMatrixEntry(state, closure, b, a, 0);
  orClosureRow(graph, a, b);
  for (std::uint32_t k = 0; k < graph->nodeCount; ++k) {
    if (testBitMatrix(state, closure, k, a) != 0) {
      // This node already waited for a, which now also needs all that b needed, so it inherits b's
      // row.
      if (testBitMatrix(state, closure, k, b) == 0) orClosureRow(graph, k, b);
    } else if (testBitMatrix(state, closure, k, b) != 0) {
      // This node waited only for b. It now waits for a, whose row already includes b's from the
      // join above, and its bit for b is moved to a.
      orClosureRow(graph, k, a);
      setBitMatrixEntry(state, closure, k, a, 1);
      setBitMatrixEntry(state, closure, k, b, 0);
    }
    if (testBitMatrix(state, direct, b, k) != 0) {
      WordBlockList* list = successorList(graph, k, false);
      checkBackend(state, list != nullptr);
      // The predecessor k would either be a itself or point at a twice, so its entry for b is
      // dropped rather than renamed.
      if (k == a || testBitMatrix(state, direct, a, k) != 0) {
        removeFromWordBlockList(state, list, b);
      } else {
        // Here a gains a new predecessor. The matrix and counts are updated first, which may take
        // a off the ready list, and then k's entry for b is renamed to a.
        linkDependencyEdge(graph, k, a);
        replaceInWordBlockList(state, list, b, a);
      }
    }
  }
  std::uint32_t count = 0;
  std::uint32_t* successors = copySuccessors(graph, b, &count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t s = successors[i];
    if (testBitMatrix(state, direct, s, a) != 0) {
      // The two edges, from a and from b, become one. A successor shared by both goes from 3
      // predecessors to 2, while one that only b had keeps its count, as its edge just changes its
      // source.
      setWord(graph, graph->predecessorCounts, s, word(graph, graph->predecessorCounts, s) - 1);
    } else {
      setBitMatrixEntry(state, direct, s, a, 1);
      appendToWordBlockList(state, successorList(graph, a, true), s);
    }
    setBitMatrixEntry(state, direct, s, b, 0);
  }
  freeBackendBlock(state, successors);
  if (retire != 0) {
    clearBitMatrixRow(state, direct, b);
    clearBitMatrixRow(state, closure, b);
    ++graph->retiredCount;
    HwInstruction* inst = nodeInstruction(graph, b);
    // The counts tell whether b is in the ready list; taking out an instruction that is not there
    // would damage the links and the count.
    if (inst != nullptr && word(graph, graph->predecessorCounts, b) == word(graph, graph->satisfiedCounts, b))
      leaveReadyList(graph, inst);
    storePointer<HwInstruction>(state, graph->nodeInstructions, b, nullptr);
  }
}

// Replaces node n by the two nodes in `pair`, which must already have their numbers. Each half
// gets all predecessors and all successors of n, and no edge is made between the halves here.
void splitDependencyNode(DependencyGraph* graph, const std::uint32_t* pair, std::uint32_t n) {
  BackendState* state = graph->state;
  std::uint32_t predecessors = word(graph, graph->predecessorCounts, n);
  for (std::uint32_t half = 0; half < 2; ++half) {
    std::uint32_t x = pair[half];
    setWord(graph, graph->predecessorCounts, x, predecessors);
    setWord(graph, graph->satisfiedCounts, x, 0);
    if (predecessors == 0) {
      ++graph->readyCount;
      linkReadyBefore(graph, nodeInstruction(graph, x), nullptr);
    }
    copyBitMatrixRow(state, graph->directEdges, n, x);
    copyBitMatrixRow(state, graph->closureEdges, n, x);
  }
  WordBlockList* list = successorList(graph, n, false);
  // The first half takes over the list itself and the second gets a copy, so each owns its own.
  // The slot of n is cleared next, or the same list would be freed twice when the graph is
  // destroyed.
  storePointer(state, graph->successors, pair[0], list);
  storePointer(state, graph->successors, pair[1], list ? copyWordBlockList(state, list) : nullptr);
  storePointer<WordBlockList>(state, graph->successors, n, nullptr);
  for (std::uint32_t k = 0; k < graph->nodeCount; ++k) {
    if (k == pair[0] || k == pair[1] || k == n) continue;
    if (testBitMatrix(state, graph->directEdges, n, k) != 0) {
      WordBlockList* predecessorList = successorList(graph, k, false);
      checkBackend(state, predecessorList != nullptr);
      // A predecessor of n now has two successors in its place, so one entry is renamed and one is
      // appended.
      replaceInWordBlockList(state, predecessorList, n, pair[0]);
      appendToWordBlockList(state, predecessorList, pair[1]);
    }
    for (BitMatrix* matrix : {graph->directEdges, graph->closureEdges}) {
      // The bit has to be read before it is cleared, since it decides what both halves receive.
      bool set = testBitMatrix(state, matrix, k, n) != 0;
      setBitMatrixEntry(state, matrix, k, n, 0);
      setBitMatrixEntry(state, matrix, k, pair[0], set ? 1 : 0);
      setBitMatrixEntry(state, matrix, k, pair[1], set ? 1 : 0);
      if (set && matrix == graph->directEdges)
        setWord(graph, graph->predecessorCounts, k, word(graph, graph->predecessorCounts, k) + 1);
    }
  }
  // The instruction is fetched before its slot is cleared, because it is still needed to take n
  // off the ready list.
  HwInstruction* inst = nodeInstruction(graph, n);
  storePointer<HwInstruction>(state, graph->nodeInstructions, n, nullptr);
  clearBitMatrixRow(state, graph->directEdges, n);
  clearBitMatrixRow(state, graph->closureEdges, n);
  if (predecessors == 0 && inst != nullptr) leaveReadyList(graph, inst);
  setWord(graph, graph->predecessorCounts, n, 0);
  ++graph->retiredCount;
}

// Recomputes the closure from the direct edges: each node hands its row to its successors, with
// predecessors first. For 0 to 1 to 2, node 1 passes its dependency on 0 to 2, which then has
// both. With `onlyReachable` set, only nodes reachable from the ready list pass on their rows.
void rebuildDependencyClosure(DependencyGraph* graph, std::uint32_t onlyReachable) {
  BackendState* state = graph->state;
  clearBitMatrix(state, graph->closureEdges);
  copyBitMatrix(state, graph->directEdges, graph->closureEdges);
  if (onlyReachable == 0) {
    // Number order is enough only while each edge runs from a lower to a higher node, as it does
    // after a build. The other branch works out an order from the edges themselves.
    for (std::uint32_t n = 0; n < graph->nodeCount; ++n) propagateClosureRow(graph, n);
    return;
  }
  // The depth-first search keeps its own stack, so a long chain of instructions does not become
  // deep recursion. `position` remembers which successor to try next when the search comes back to
  // the node.
  struct Frame {
    std::uint32_t node;
    std::uint32_t position;
  };
  BitVector* visited = createBitVector(state, graph->nodeCount);
  PagedStack* frames = createStack(state, sizeof(Frame));
  PagedStack* finished = createStack(state, sizeof(std::uint32_t));
  for (HwInstruction* inst = graph->readyHead; inst; inst = readyNext(inst)) {
    auto root = static_cast<std::uint32_t>(inst->dependencyNode);
    if (testBitVector(visited, root)) continue;
    setBitVectorBit(visited, root);
    Frame start{root, 0};
    pushStack(state, frames, &start);
    while (!isStackEmpty(frames)) {
      auto* top = static_cast<Frame*>(peekStack(frames));
      std::uint32_t count = 0;
      std::uint32_t* successors = copySuccessors(graph, top->node, &count);
      std::uint32_t next = NONE;
      while (top->position < count && next == NONE) {
        std::uint32_t s = successors[top->position++];
        if (!testBitVector(visited, s)) next = s;
      }
      freeBackendBlock(state, successors);
      if (next != NONE) {
        setBitVectorBit(visited, next);
        Frame frame{next, 0};
        pushStack(state, frames, &frame);
      } else {
        // A node is finished after all that can be reached from it. Its number is pushed before
        // the frame is popped, because `top` points into that frame.
        pushStack(state, finished, &top->node);
        popStack(state, frames);
      }
    }
  }
  // Popping reverses the order of finishing, so each node comes before its successors and its row
  // is complete when it is passed on.
  while (!isStackEmpty(finished)) {
    std::uint32_t node = *static_cast<std::uint32_t*>(peekStack(finished));
    popStack(state, finished);
    propagateClosureRow(graph, node);
  }
  destroyStack(state, frames);
  destroyStack(state, finished);
  void* bits = visited;
  freeBackendMemory(state, &bits);
}

}  // namespace vorna

namespace vorna {

// Builds the graph and stores it in the block, which must not hold one already;
// releaseBlockDependencyGraph has to come first. The changed flag is cleared because the new graph
// reflects the current instructions.
DependencyGraph* getBlockDependencyGraph(BackendState* state, HwBlock* block, std::uint32_t mode) {
  checkBackend(state, block->dependencyGraph == nullptr);
  block->flags &= ~std::uint32_t{BLOCK_INSTRUCTIONS_CHANGED};
  block->dependencyGraph = buildDependencyGraph(state, block, mode);
  return block->dependencyGraph;
}

// Works on the block's own pointer, which ends up null, so a new graph can be requested
// afterwards. A block without a graph is left as it is.
void releaseBlockDependencyGraph(BackendState* state, HwBlock* block) {
  destroyDependencyGraph(state, &block->dependencyGraph);
}

// Only sets the flag; a graph the block already holds is neither updated nor freed here.
void markBlockInstructionsChanged(BackendState*, HwBlock* block) {
  block->flags |= BLOCK_INSTRUCTIONS_CHANGED;
}

}  // namespace vorna
