// Bit matrices, bit vectors and the adjacency graph.
#include "machine/BitMatrix.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"

namespace vorna {

namespace {

// Rows hold the columns of their set entries in 128-word chunks.
SparseBitSet* createRow(BackendState* state) {
  SparseBitSet* row = allocateBackendArray<SparseBitSet>(state, 1);
  initSparseBitSet(row, REGISTER_SET_CHUNK_WORDS, 0);
  return row;
}

void destroyRow(BackendState* state, SparseBitSet* row) {
  if (row == nullptr) return;
  clearSparseBitSet(state, row);
  freeBackendBlock(state, row);
}

SparseBitSet* rowAt(BackendState* state, BitMatrix* matrix, std::uint32_t row) {
  if (matrix->rows == nullptr) return nullptr;
  std::uint8_t* slot = getSparseArraySlot(state, matrix->rows, row);
  return slot ? *reinterpret_cast<SparseBitSet**>(slot) : nullptr;
}

SparseBitSet** rowSlot(BackendState* state, BitMatrix* matrix, std::uint32_t row) {
  if (matrix->rows == nullptr) matrix->rows = createSparseArray(state, matrix->rowChunkLength, 0, sizeof(void*));
  return reinterpret_cast<SparseBitSet**>(getOrCreateSparseArraySlot(state, matrix->rows, row, true));
}

void orderEntry(const BitMatrix* matrix, std::uint32_t* row, std::uint32_t* column) {
  if ((matrix->flags & BIT_MATRIX_SYMMETRIC) && *row < *column) {
    std::uint32_t swap = *row;
    *row = *column;
    *column = swap;
  }
}

void destroyRowElement(BackendState* state, void* element) {
  auto** slot = static_cast<SparseBitSet**>(element);
  destroyRow(state, *slot);
  *slot = nullptr;
}

// The word holding bit `low` in the given page (1 + its number).
inline std::uint32_t* pageWord(const AdjacencyGraph* graph, std::uint32_t page, std::uint32_t low) {
  const std::uint32_t index = page - 1;
  return graph->pageSlabs[index / ADJACENCY_SLAB_PAGES] + index % ADJACENCY_SLAB_PAGES * ADJACENCY_PAGE_WORDS +
         low % ADJACENCY_PAGE_BITS / 32;
}

// The word holding bit `low` of the row of `high` (low < high), or null where no page is.
const std::uint32_t* adjacencyWord(const AdjacencyGraph* graph, std::uint32_t high, std::uint32_t low) {
  const std::uint32_t* pages = graph->nodes[high].adjacencyPages;
  if (pages == nullptr) return nullptr;
  const std::uint32_t page = pages[low / ADJACENCY_PAGE_BITS];
  if (page == 0) return nullptr;
  return pageWord(graph, page, low);
}

std::uint32_t* adjacencyWord(AdjacencyGraph* graph, std::uint32_t high, std::uint32_t low) {
  return const_cast<std::uint32_t*>(adjacencyWord(static_cast<const AdjacencyGraph*>(graph), high, low));
}

// Gives the row of `high` its page table, or the page that holds `low`.
std::uint32_t* addAdjacencyPage(BackendState* state, AdjacencyGraph* graph, std::uint32_t high, std::uint32_t low) {
  std::uint32_t*& pages = graph->nodes[high].adjacencyPages;
  if (pages == nullptr) pages = allocateBackendArray<std::uint32_t>(state, (high - 1) / ADJACENCY_PAGE_BITS + 1);
  std::uint32_t& page = pages[low / ADJACENCY_PAGE_BITS];
  if (page == 0) {
    if (graph->pageCount == graph->slabCount * ADJACENCY_SLAB_PAGES) {
      if (graph->slabCount == graph->slabCapacity) {
        if (graph->slabCapacity > 0x7FFFFFu) raiseBackendError(state, BACKEND_ERROR_OUT_OF_MEMORY, nullptr, "", 0);
        const std::uint32_t capacity = graph->slabCapacity == 0 ? 8 : graph->slabCapacity * 2;
        void* grown = nullptr;
        reallocateBuffer(state, graph->pageSlabs, std::size_t{graph->slabCapacity} * sizeof(std::uint32_t*),
                         std::size_t{capacity} * sizeof(std::uint32_t*), &grown);
        graph->pageSlabs = static_cast<std::uint32_t**>(grown);
        graph->slabCapacity = capacity;
      }
      graph->pageSlabs[graph->slabCount] =
          allocateBackendArray<std::uint32_t>(state, ADJACENCY_SLAB_PAGES * ADJACENCY_PAGE_WORDS);
      ++graph->slabCount;
    }
    page = ++graph->pageCount;
  }
  return pageWord(graph, page, low);
}

// As adjacencyWord, making the row's page table and the page when missing.
inline std::uint32_t* createAdjacencyWord(BackendState* state, AdjacencyGraph* graph, std::uint32_t high,
                                          std::uint32_t low) {
  const std::uint32_t* pages = graph->nodes[high].adjacencyPages;
  const std::uint32_t page = pages != nullptr ? pages[low / ADJACENCY_PAGE_BITS] : 0;
  if (page == 0) return addAdjacencyPage(state, graph, high, low);
  return pageWord(graph, page, low);
}

}  // namespace

BitMatrix* createBitMatrix(BackendState* state, std::uint32_t rowChunkLength, std::uint32_t defaultBit,
                           std::uint32_t flags) {
  BitMatrix* matrix = allocateBackendArray<BitMatrix>(state, 1);
  matrix->rowChunkLength = rowChunkLength == 0 ? 1 : rowChunkLength > 48 ? 48 : rowChunkLength;
  matrix->flags = flags;
  matrix->defaultBit = defaultBit;
  return matrix;
}

std::uint32_t testBitMatrix(BackendState* state, BitMatrix* matrix, std::uint32_t row, std::uint32_t column) {
  if ((matrix->flags & BIT_MATRIX_REFLEXIVE) && row == column) return 1;
  orderEntry(matrix, &row, &column);
  SparseBitSet* set = rowAt(state, matrix, row);
  if (set == nullptr) return 0;
  return testSparseBit(state, set, column) != 0 ? 1 : 0;
}

void setBitMatrixEntry(BackendState* state, BitMatrix* matrix, std::uint32_t row, std::uint32_t column,
                       std::uint32_t value) {
  if ((matrix->flags & BIT_MATRIX_REFLEXIVE) && row == column) return;
  orderEntry(matrix, &row, &column);
  SparseBitSet** slot = rowSlot(state, matrix, row);
  if (*slot == nullptr) *slot = createRow(state);
  assignSparseBit(state, *slot, column, value != 0 ? 1 : 0);
}

void getBitMatrixRow(BackendState* state, BitMatrix* matrix, std::uint32_t row, SparseBitSet** out) {
  *out = rowAt(state, matrix, row);
}

void copyBitMatrixRow(BackendState* state, BitMatrix* matrix, std::uint32_t from, std::uint32_t to) {
  if (matrix == nullptr || matrix->rows == nullptr || from == to) return;
  SparseBitSet* source = rowAt(state, matrix, from);
  if (source == nullptr) {
    clearBitMatrixRow(state, matrix, to);
    return;
  }
  SparseBitSet** slot = rowSlot(state, matrix, to);
  if (*slot)
    clearSparseBitSet(state, *slot);
  else
    *slot = createRow(state);
  copySparseBitSet(state, source, *slot);
}

void clearBitMatrixRow(BackendState* state, BitMatrix* matrix, std::uint32_t row) {
  if (matrix->rows == nullptr) return;
  std::uint8_t* slot = getSparseArraySlot(state, matrix->rows, row);
  if (slot) destroyRowElement(state, slot);
}

void orIntoBitMatrixRow(BackendState* state, BitMatrix* matrix, std::uint32_t row, SparseBitSet* set) {
  if (matrix == nullptr || set == nullptr) return;
  // Rows are combined chunk by chunk, which needs one chunk size throughout.
  if (set->chunkWords != REGISTER_SET_CHUNK_WORDS) raiseBackendErrorInCore(state);
  SparseBitSet* existing = rowAt(state, matrix, row);
  if (existing == nullptr || existing->chunkWords == 0) {
    SparseBitSet** slot = rowSlot(state, matrix, row);
    destroyRow(state, *slot);
    *slot = createRow(state);
    copySparseBitSet(state, set, *slot);
    return;
  }
  combineSparseBitSets(state, WORD_OP_OR, existing, existing, set);
}

void copyBitMatrix(BackendState* state, const BitMatrix* source, BitMatrix* destination) {
  if (source == nullptr || destination == nullptr) raiseBackendErrorInCore(state);
  destination->rowChunkLength = source->rowChunkLength;
  destination->flags = source->flags;
  destination->defaultBit = source->defaultBit;
  destination->rows = nullptr;
  const SparseArray* rows = source->rows;
  if (rows == nullptr) return;
  if (rows->elementSize != sizeof(void*)) raiseBackendErrorInCore(state);
  SparseArray* copy = createSparseArray(state, rows->elementsPerChunk, rows->defaultValue, rows->elementSize);
  copy->extent = rows->extent;
  destination->rows = copy;
  for (const ArrayChunk* chunk = rows->firstChunk; chunk; chunk = chunk->next) {
    for (std::uint32_t i = 0; i < rows->elementsPerChunk; ++i) {
      SparseBitSet* row = *reinterpret_cast<SparseBitSet* const*>(chunk->data() + sizeof(void*) * i);
      auto** slot = reinterpret_cast<SparseBitSet**>(
          getOrCreateSparseArraySlot(state, copy, chunk->startIndex + i, true));
      if (row == nullptr) continue;
      SparseBitSet* newRow = allocateBackendArray<SparseBitSet>(state, 1);
      initSparseBitSet(newRow, row->chunkWords, 0);
      copySparseBitSet(state, row, newRow);
      *slot = newRow;
    }
  }
}

void clearBitMatrix(BackendState* state, BitMatrix* matrix) {
  if (matrix->rows == nullptr) return;
  clearSparseArray(state, matrix->rows, &destroyRowElement);
  destroySparseArray(state, &matrix->rows);
}

void destroyBitMatrix(BackendState* state, BitMatrix** slot) {
  if (*slot == nullptr) return;
  clearBitMatrix(state, *slot);
  freeBackendBlock(state, *slot);
}

BitVector* createBitVector(BackendState* state, std::uint32_t bitCount) {
  return reinterpret_cast<BitVector*>(allocateBackendArray<std::uint32_t>(state, (bitCount + 31) / 32));
}

AdjacencyGraph* createAdjacencyGraph(BackendState* state, std::uint32_t nodeCount) {
  AdjacencyGraph* graph = allocateBackendArray<AdjacencyGraph>(state, 1);
  graph->nodeCount = nodeCount;
  graph->nodes = allocateBackendArray<GraphNode>(state, nodeCount);
  for (std::uint32_t n = 0; n < nodeCount; ++n) {
    initWordBlockList(&graph->nodes[n].neighbours);
    graph->nodes[n].degreeCount = 1;
  }
  graph->removedNodes = createBitVector(state, nodeCount);
  return graph;
}

void destroyAdjacencyGraph(BackendState* state, AdjacencyGraph* graph) {
  if (graph == nullptr) return;
  for (std::uint32_t n = 0; n < graph->nodeCount; ++n) {
    clearWordBlockList(state, &graph->nodes[n].neighbours);
    freeBackendBlock(state, graph->nodes[n].adjacencyPages);
  }
  for (std::uint32_t k = 0; k < graph->slabCount; ++k) freeBackendBlock(state, graph->pageSlabs[k]);
  freeBackendBlock(state, graph->pageSlabs);
  freeBackendBlock(state, graph->nodes);
  freeBackendBlock(state, graph->removedNodes);
  freeBackendBlock(state, graph);
}

std::uint32_t areNodesAdjacent(const AdjacencyGraph* graph, std::uint32_t a, std::uint32_t b) {
  if (a == b) return 1;
  const std::uint32_t high = a > b ? a : b;
  const std::uint32_t low = a > b ? b : a;
  const std::uint32_t* word = adjacencyWord(graph, high, low);
  return word != nullptr ? (*word >> (low % 32)) & 1 : 0;
}

std::uint32_t setAdjacencyBit(BackendState* state, AdjacencyGraph* graph, std::uint32_t a, std::uint32_t b,
                              std::uint32_t value) {
  if (a >= graph->nodeCount || b >= graph->nodeCount) raiseBackendErrorInCore(state);
  if (a == b) return 0;
  const std::uint32_t high = a > b ? a : b;
  const std::uint32_t low = a > b ? b : a;
  std::uint32_t* word = value ? createAdjacencyWord(state, graph, high, low) : adjacencyWord(graph, high, low);
  const std::uint32_t bit = 1u << (low % 32);
  const std::uint32_t old = word != nullptr && (*word & bit) != 0 ? 1 : 0;
  if (word != nullptr) *word = value ? *word | bit : *word & ~bit;
  return old != (value != 0 ? 1u : 0u) ? 1 : 0;
}

namespace {

void dropDegree(BackendState* state, GraphNode& node) {
  if (node.degreeCount == 0) raiseBackendErrorInCore(state);
  --node.degreeCount;
}

}  // namespace

void addGraphEdge(BackendState* state, AdjacencyGraph* graph, std::uint32_t a, std::uint32_t b) {
  // The interference build offers most edges many times over: an edge already there is
  // answered from its row without the general setter.
  if (a >= graph->nodeCount || b >= graph->nodeCount) raiseBackendErrorInCore(state);
  if (a == b) return;
  const std::uint32_t high = a > b ? a : b;
  const std::uint32_t low = a > b ? b : a;
  std::uint32_t* word = createAdjacencyWord(state, graph, high, low);
  const std::uint32_t bit = 1u << (low % 32);
  if (*word & bit) return;
  *word |= bit;
  ++graph->nodes[a].degreeCount;
  ++graph->nodes[b].degreeCount;
  appendToWordBlockList(state, &graph->nodes[a].neighbours, b);
  appendToWordBlockList(state, &graph->nodes[b].neighbours, a);
}

void addGraphEdges(BackendState* state, AdjacencyGraph* graph, std::uint32_t a, const std::uint32_t* others,
                   std::uint32_t count) {
  if (a >= graph->nodeCount) raiseBackendErrorInCore(state);
  GraphNode& from = graph->nodes[a];
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t b = others[k];
    if (b >= graph->nodeCount) raiseBackendErrorInCore(state);
    if (a == b) continue;
    const std::uint32_t high = a > b ? a : b;
    const std::uint32_t low = a > b ? b : a;
    std::uint32_t* word = createAdjacencyWord(state, graph, high, low);
    const std::uint32_t bit = 1u << (low % 32);
    if (*word & bit) continue;
    *word |= bit;
    GraphNode& to = graph->nodes[b];
    ++from.degreeCount;
    ++to.degreeCount;
    appendToWordBlockList(state, &from.neighbours, b);
    appendToWordBlockList(state, &to.neighbours, a);
  }
}

void removeGraphNode(BackendState* state, AdjacencyGraph* graph, std::uint32_t n) {
  removeGraphNodeVisiting(state, graph, n, [](std::uint32_t) {});
}

void restoreEveryGraphNode(AdjacencyGraph* graph) {
  for (std::uint32_t n = 0; n < graph->nodeCount; ++n) {
    const WordBlockList& list = graph->nodes[n].neighbours;
    std::uint32_t count = 1;
    for (const WordBlock* block = list.firstBlock; block; block = block->next)
      count += block == list.lastBlock ? list.countInLastBlock : WORD_BLOCK_WORDS;
    graph->nodes[n].degreeCount = count;
  }
  std::uint32_t* removed = bitVectorWords(graph->removedNodes);
  for (std::uint32_t w = 0; w < (graph->nodeCount + 31) / 32; ++w) removed[w] = 0;
}

void restoreGraphNode(BackendState* state, AdjacencyGraph* graph, std::uint32_t n) {
  if (n >= graph->nodeCount) raiseBackendErrorInCore(state);
  GraphNode& node = graph->nodes[n];
  if (node.degreeCount != 0) raiseBackendErrorInCore(state);
  node.degreeCount = 1;
  if (!testBitVector(graph->removedNodes, n)) raiseBackendErrorInCore(state);
  clearBitVectorBit(graph->removedNodes, n);
  forEachWordInBlockList(&node.neighbours, [&](std::uint32_t m) {
    if (testBitVector(graph->removedNodes, m)) return;
    ++node.degreeCount;
    ++graph->nodes[m].degreeCount;
  });
}

void mergeGraphNodes(BackendState* state, AdjacencyGraph* graph, std::uint32_t a, std::uint32_t b) {
  if (a >= graph->nodeCount || b >= graph->nodeCount || a == b) raiseBackendErrorInCore(state);
  // b's list loses no entry while it is walked: removals edit the neighbours' lists.
  forEachWordInBlockList(&graph->nodes[b].neighbours, [&](std::uint32_t x) {
    if (setAdjacencyBit(state, graph, a, x, 1)) {
      ++graph->nodes[x].degreeCount;
      ++graph->nodes[a].degreeCount;
      appendToWordBlockList(state, &graph->nodes[a].neighbours, x);
      appendToWordBlockList(state, &graph->nodes[x].neighbours, a);
    }
    if (setAdjacencyBit(state, graph, b, x, 0)) {
      dropDegree(state, graph->nodes[b]);
      dropDegree(state, graph->nodes[x]);
      removeFromWordBlockList(state, &graph->nodes[x].neighbours, b);
    }
  });
  clearWordBlockList(state, &graph->nodes[b].neighbours);
  if (graph->nodes[b].degreeCount != 1) raiseBackendErrorInCore(state);
}

}  // namespace vorna
