// Bit matrices, bit vectors and the adjacency graph.
#include "machine/BitMatrix.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"

namespace vorna {

namespace {

// Rows hold the columns of their set entries in 128-word chunks.
SparseBitSet* createRow(BackendState* state) {
  SparseBitSet* row = allocateBackendArray<SparseBitSet>(state, 1);
  // orIntoBitMatrixRow accepts only sets of this chunk size, so rows made here can be combined
  // with them.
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
  // Reading does not create the row: a matrix without rows, a missing slot and a null slot all
  // come back as null, which callers take as an empty row.
  std::uint8_t* slot = getSparseArraySlot(state, matrix->rows, row);
  return slot ? *reinterpret_cast<SparseBitSet**>(slot) : nullptr;
}

SparseBitSet** rowSlot(BackendState* state, BitMatrix* matrix, std::uint32_t row) {
  // The row array is made on the first write, so a matrix that is only tested stays without one.
  if (matrix->rows == nullptr) matrix->rows = createSparseArray(state, matrix->rowChunkLength, 0, sizeof(void*));
  return reinterpret_cast<SparseBitSet**>(getOrCreateSparseArraySlot(state, matrix->rows, row, true));
}

void orderEntry(const BitMatrix* matrix, std::uint32_t* row, std::uint32_t* column) {
  // A symmetric matrix keeps each pair once, under the larger index: (3, 7) and (7, 3) both become
  // row 7, column 3. Testing and setting must both pass through here to meet at the same bit.
  if ((matrix->flags & BIT_MATRIX_SYMMETRIC) && *row < *column) {
    std::uint32_t swap = *row;
    *row = *column;
    *column = swap;
  }
}

// Works on the slot rather than the row, so that clearSparseArray can call it for each element.
// The slot is nulled afterwards, and the row then reads as empty instead of pointing at freed
// memory.
void destroyRowElement(BackendState* state, void* element) {
  auto** slot = static_cast<SparseBitSet**>(element);
  destroyRow(state, *slot);
  *slot = nullptr;
}

// The word holding bit `low` in the given page (1 + its number).
inline std::uint32_t* pageWord(const AdjacencyGraph* graph, std::uint32_t page, std::uint32_t low) {
  // Page numbers start at 1 because 0 in a page table means no page. The slab and the place inside
  // it follow from the number less one; `low` is then reduced to its position within the page.
  // With pages of eight words, low = 300 is bit 44 of its page, so word 1, bit 12.
  const std::uint32_t index = page - 1;
  return graph->pageSlabs[index / ADJACENCY_SLAB_PAGES] + index % ADJACENCY_SLAB_PAGES * ADJACENCY_PAGE_WORDS +
         low % ADJACENCY_PAGE_BITS / 32;
}

// The word holding bit `low` of the row of `high` (low < high), or null where no page is.
const std::uint32_t* adjacencyWord(const AdjacencyGraph* graph, std::uint32_t high, std::uint32_t low) {
  const std::uint32_t* pages = graph->nodes[high].adjacencyPages;
  // A node gets its page table with its first edge to a lower node, so null here means it has had
  // none.
  if (pages == nullptr) return nullptr;
  const std::uint32_t page = pages[low / ADJACENCY_PAGE_BITS];
  if (page == 0) return nullptr;
  return pageWord(graph, page, low);
}

std::uint32_t* adjacencyWord(AdjacencyGraph* graph, std::uint32_t high, std::uint32_t low) {
  return const_cast<std::uint32_t*>(adjacencyWord(static_cast<const AdjacencyGraph*>(graph), high, low));
}

// A zeroed page of the graph's slabs: 1 + its number.
std::uint32_t newAdjacencyPage(BackendState* state, AdjacencyGraph* graph) {
  // Pages are handed out in sequence, so a new slab is needed exactly when the page count has used
  // up the existing ones.
  if (graph->pageCount == graph->slabCount * ADJACENCY_SLAB_PAGES) {
    if (graph->slabCount == graph->slabCapacity) {
      // The capacity runs 8, 16, 32 and so on; a full table of 0x800000 slabs raises an error
      // instead of doubling again.
      if (graph->slabCapacity > 0x7FFFFFu) raiseBackendError(state, BACKEND_ERROR_OUT_OF_MEMORY, nullptr, "", 0);
      const std::uint32_t capacity = graph->slabCapacity == 0 ? 8 : graph->slabCapacity * 2;
      void* grown = nullptr;
      // Only the table of slab pointers is moved. The slabs stay in place, so pointers to words
      // inside pages survive the growth.
      reallocateBuffer(state, graph->pageSlabs, std::size_t{graph->slabCapacity} * sizeof(std::uint32_t*),
                       std::size_t{capacity} * sizeof(std::uint32_t*), &grown);
      graph->pageSlabs = static_cast<std::uint32_t**>(grown);
      graph->slabCapacity = capacity;
    }
    graph->pageSlabs[graph->slabCount] =
        allocateBackendArray<std::uint32_t>(state, ADJACENCY_SLAB_PAGES * ADJACENCY_PAGE_WORDS);
    ++graph->slabCount;
  }
  return ++graph->pageCount;
}

// Gives the row of `high` its page table, or the page that holds `low`.
std::uint32_t* addAdjacencyPage(BackendState* state, AdjacencyGraph* graph, std::uint32_t high, std::uint32_t low) {
  std::uint32_t*& pages = graph->nodes[high].adjacencyPages;
  // The row of `high` only holds lower nodes, so the table ends at the slot of high - 1. Since low
  // < high, high is at least 1 and the subtraction can't wrap. shiftAdjacencyRow works out the
  // table length by the same formula, so the two must change together.
  if (pages == nullptr) pages = allocateBackendArray<std::uint32_t>(state, (high - 1) / ADJACENCY_PAGE_BITS + 1);
  std::uint32_t& page = pages[low / ADJACENCY_PAGE_BITS];
  if (page == 0) page = newAdjacencyPage(state, graph);
  return pageWord(graph, page, low);
}

// As adjacencyWord, making the row's page table and the page when missing.
inline std::uint32_t* createAdjacencyWord(BackendState* state, AdjacencyGraph* graph, std::uint32_t high,
                                          std::uint32_t low) {
  const std::uint32_t* pages = graph->nodes[high].adjacencyPages;
  const std::uint32_t page = pages != nullptr ? pages[low / ADJACENCY_PAGE_BITS] : 0;
  // Zero covers both a missing table and a missing page; the slower path makes whichever is
  // needed.
  if (page == 0) return addAdjacencyPage(state, graph, high, low);
  return pageWord(graph, page, low);
}

}  // namespace

BitMatrix* createBitMatrix(BackendState* state, std::uint32_t rowChunkLength, std::uint32_t defaultBit,
                           std::uint32_t flags) {
  BitMatrix* matrix = allocateBackendArray<BitMatrix>(state, 1);
  // The chunk length is held to 1 through 48: 0 becomes 1 and 100 becomes 48.
  matrix->rowChunkLength = rowChunkLength == 0 ? 1 : rowChunkLength > 48 ? 48 : rowChunkLength;
  matrix->flags = flags;
  matrix->defaultBit = defaultBit;
  return matrix;
}

std::uint32_t testBitMatrix(BackendState* state, BitMatrix* matrix, std::uint32_t row, std::uint32_t column) {
  // The diagonal of a reflexive matrix is answered here and not stored; setBitMatrixEntry drops
  // writes to it for the same reason.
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
  // The row is made even when the value is 0, so clearing an entry of an absent row leaves an
  // empty row behind.
  if (*slot == nullptr) *slot = createRow(state);
  assignSparseBit(state, *slot, column, value != 0 ? 1 : 0);
}

// Lends the stored row, which the matrix still owns, or gives null. In a symmetric matrix
// setBitMatrixEntry files a pair under its larger index, so the row of a node lacks its higher
// partners.
void getBitMatrixRow(BackendState* state, BitMatrix* matrix, std::uint32_t row, SparseBitSet** out) {
  *out = rowAt(state, matrix, row);
}

void copyBitMatrixRow(BackendState* state, BitMatrix* matrix, std::uint32_t from, std::uint32_t to) {
  // Copying a row onto itself must stop here, since the target is cleared before the source is
  // read.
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
  // A set whose chunk size is 0 can't be combined chunk by chunk, so it is replaced by a fresh row
  // that takes a plain copy.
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
  // The old rows pointer is overwritten and not freed, so the destination must come in without
  // rows of its own.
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
      // A slot is made for every index of a source chunk, even where the row is null, so the copy
      // covers the same chunks as the source.
      auto** slot = reinterpret_cast<SparseBitSet**>(
          getOrCreateSparseArraySlot(state, copy, chunk->startIndex + i, true));
      if (row == nullptr) continue;
      SparseBitSet* newRow = allocateBackendArray<SparseBitSet>(state, 1);
      // Each row keeps the chunk size of its source, which need not be the size createRow uses.
      initSparseBitSet(newRow, row->chunkWords, 0);
      copySparseBitSet(state, row, newRow);
      *slot = newRow;
    }
  }
}

void clearBitMatrix(BackendState* state, BitMatrix* matrix) {
  if (matrix->rows == nullptr) return;
  // The rows are freed through the callback before the array goes, because the array holds the
  // only pointers to them.
  clearSparseArray(state, matrix->rows, &destroyRowElement);
  destroySparseArray(state, &matrix->rows);
}

void destroyBitMatrix(BackendState* state, BitMatrix** slot) {
  if (*slot == nullptr) return;
  clearBitMatrix(state, *slot);
  freeBackendBlock(state, *slot);
}

BitVector* createBitVector(BackendState* state, std::uint32_t bitCount) {
  // The bit count is rounded up to whole words: 32 bits take one word and 33 take two.
  return reinterpret_cast<BitVector*>(allocateBackendArray<std::uint32_t>(state, (bitCount + 31) / 32));
}

AdjacencyGraph* createAdjacencyGraph(BackendState* state, std::uint32_t nodeCount) {
  AdjacencyGraph* graph = allocateBackendArray<AdjacencyGraph>(state, 1);
  graph->nodeCount = nodeCount;
  graph->nodes = allocateBackendArray<GraphNode>(state, nodeCount);
  for (std::uint32_t n = 0; n < nodeCount; ++n) {
    initWordBlockList(&graph->nodes[n].neighbours);
    // The count is one more than the number of neighbours still present, which leaves 0 free to
    // mean that the node has been removed. An isolated node therefore has 1.
    graph->nodes[n].degreeCount = 1;
  }
  graph->removedNodes = createBitVector(state, nodeCount);
  return graph;
}

void destroyAdjacencyGraph(BackendState* state, AdjacencyGraph* graph) {
  if (graph == nullptr) return;
  for (std::uint32_t n = 0; n < graph->nodeCount; ++n) {
    clearWordBlockList(state, &graph->nodes[n].neighbours);
    // This frees just the table of page numbers. The pages themselves lie in slabs shared by all
    // rows and go with the slabs below.
    freeBackendBlock(state, graph->nodes[n].adjacencyPages);
  }
  for (std::uint32_t k = 0; k < graph->slabCount; ++k) freeBackendBlock(state, graph->pageSlabs[k]);
  freeBackendBlock(state, graph->pageSlabs);
  freeBackendBlock(state, graph->nodes);
  freeBackendBlock(state, graph->removedNodes);
  freeBackendBlock(state, graph);
}

std::uint32_t areNodesAdjacent(const AdjacencyGraph* graph, std::uint32_t a, std::uint32_t b) {
  // A node counts as adjacent to itself. This also keeps equal numbers from the row lookup, which
  // needs low < high. Neither number is checked against nodeCount, so both must be in range.
  if (a == b) return 1;
  const std::uint32_t high = a > b ? a : b;
  const std::uint32_t low = a > b ? b : a;
  const std::uint32_t* word = adjacencyWord(graph, high, low);
  return word != nullptr ? (*word >> (low % 32)) & 1 : 0;
}

// Changes the bit alone and returns 1 only if its value changed. Neighbour lists and degree counts
// are left to the caller, which uses the result to update them once per real change.
std::uint32_t setAdjacencyBit(BackendState* state, AdjacencyGraph* graph, std::uint32_t a, std::uint32_t b,
                              std::uint32_t value) {
  if (a >= graph->nodeCount || b >= graph->nodeCount) raiseBackendErrorInCore(state);
  if (a == b) return 0;
  const std::uint32_t high = a > b ? a : b;
  const std::uint32_t low = a > b ? b : a;
  // Clearing a bit makes no page: a missing word already reads as 0, so the result is then
  // "unchanged".
  std::uint32_t* word = value ? createAdjacencyWord(state, graph, high, low) : adjacencyWord(graph, high, low);
  const std::uint32_t bit = 1u << (low % 32);
  const std::uint32_t old = word != nullptr && (*word & bit) != 0 ? 1 : 0;
  if (word != nullptr) *word = value ? *word | bit : *word & ~bit;
  return old != (value != 0 ? 1u : 0u) ? 1 : 0;
}

namespace {

void dropDegree(BackendState* state, GraphNode& node) {
  // A count of 0 marks a removed node; taking one from it would wrap to 0xFFFFFFFF.
  if (node.degreeCount == 0) raiseBackendErrorInCore(state);
  --node.degreeCount;
}

}  // namespace

void addGraphEdge(BackendState* state, AdjacencyGraph* graph, std::uint32_t a, std::uint32_t b) {
  // The interference build offers most edges many times over: an edge already there is
  // answered from its row without the general setter.
  if (a >= graph->nodeCount || b >= graph->nodeCount) raiseBackendErrorInCore(state);
  // A node has no edge to itself, and its row has no place for its own number.
  if (a == b) return;
  const std::uint32_t high = a > b ? a : b;
  const std::uint32_t low = a > b ? b : a;
  std::uint32_t* word = createAdjacencyWord(state, graph, high, low);
  const std::uint32_t bit = 1u << (low % 32);
  // The bit decides whether the edge is new. Without this test a repeated edge would enter both
  // lists again and raise both degrees, and the counts would no longer match the rows.
  if (*word & bit) return;
  *word |= bit;
  ++graph->nodes[a].degreeCount;
  ++graph->nodes[b].degreeCount;
  appendToWordBlockList(state, &graph->nodes[a].neighbours, b);
  appendToWordBlockList(state, &graph->nodes[b].neighbours, a);
}

void addGraphEdges(BackendState* state, AdjacencyGraph* graph, std::uint32_t a, const std::uint32_t* others,
                   std::uint32_t count) {
  // The shared node is checked once, the others one by one as they come. Duplicates and `a` itself
  // are skipped, and when a number out of range raises the error, the edges before it have already
  // been added.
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

// Puts back every node at once by counting the neighbour lists afresh, instead of undoing removals
// one by one. This relies on the lists keeping removed neighbours. A list of two full blocks and a
// last one with 3 entries gives 1 + 2 * WORD_BLOCK_WORDS + 3.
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

namespace {

// Word w of a row's bits as its page table holds them, 0 past the table or in a missing page.
std::uint32_t rowWord(const AdjacencyGraph* graph, const std::uint32_t* pages, std::uint32_t slots, std::int64_t w) {
  // The word number is signed so that a position before the row can be asked for and reads as 0.
  if (w < 0 || w / ADJACENCY_PAGE_WORDS >= slots) return 0;
  const std::uint32_t page = pages[w / ADJACENCY_PAGE_WORDS];
  if (page == 0) return 0;
  return *pageWord(graph, page, static_cast<std::uint32_t>(w % ADJACENCY_PAGE_WORDS) * 32);
}

// The bits of a word below bit `n` of the row, for the word starting at bit `first`.
std::uint32_t bitsBelow(std::uint64_t n, std::uint64_t first) {
  // The two tests leave a shift of 1 to 31 for the last line. For the word starting at bit 32, n =
  // 40 gives 0xFF, n = 32 gives 0 and n = 64 gives all ones. The 64-bit arguments keep first + 32
  // and the caller's sum from wrapping.
  if (n <= first) return 0;
  if (n >= first + 32) return 0xFFFFFFFFu;
  return (1u << (n - first)) - 1;
}

// The row of a node moving from `high` to `high + count`: its bits from `at` on move up by
// `count`. The new slots are marked from the old pages first, so a long row with few pages
// costs its pages, not its length. A page is rewritten from pages at or below its own slot:
// going down the slots, each old page is read before its slot is written over.
void shiftAdjacencyRow(BackendState* state, AdjacencyGraph* graph, GraphNode& node, std::uint32_t high,
                       std::uint32_t at, std::uint32_t count) {
  std::uint32_t* oldPages = node.adjacencyPages;
  // Without a table the node has no lower neighbours, so there are no bits to move.
  if (oldPages == nullptr) return;
  const std::uint32_t oldSlots = (high - 1) / ADJACENCY_PAGE_BITS + 1;
  const std::uint32_t slots = (high + count - 1) / ADJACENCY_PAGE_BITS + 1;
  std::uint32_t* pages = allocateBackendArray<std::uint32_t>(state, slots);
  constexpr std::uint32_t MARKED = 0xFFFFFFFFu;
  const std::uint32_t wordShift = count / 32;
  const std::uint32_t bitShift = count % 32;
  // An old page's words land in the slot of its first word moved and, with the carry of
  // its last word, the slot after; a slot holding bits below `at` keeps them.
  for (std::uint32_t j = 0; j < oldSlots; ++j) {
    if (oldPages[j] == 0) continue;
    // With eight-word pages and count = 40, wordShift is 1 and bitShift 8. Page 0 then starts in
    // slot 0, and its last word lands in word 8, so slots 0 and 1 are marked.
    const std::uint64_t first = (std::uint64_t{j} * ADJACENCY_PAGE_WORDS + wordShift) / ADJACENCY_PAGE_WORDS;
    // The last word's top bits carry into the word after it.
    const std::uint32_t lastWord = pageWord(graph, oldPages[j], 0)[ADJACENCY_PAGE_WORDS - 1];
    // The test of bitShift comes first because a shift by 32 is undefined when count is a multiple
    // of 32.
    const bool carries = bitShift != 0 && (lastWord >> (32 - bitShift)) != 0;
    const std::uint64_t last = (std::uint64_t{j} * ADJACENCY_PAGE_WORDS + ADJACENCY_PAGE_WORDS - 1 + wordShift +
                                (carries ? 1 : 0)) /
                               ADJACENCY_PAGE_WORDS;
    for (std::uint64_t t = first; t <= last && t < slots; ++t) pages[t] = MARKED;
    if (std::uint64_t{j} * ADJACENCY_PAGE_BITS < at) pages[j] = MARKED;
  }
  for (std::uint32_t k = slots; k-- > 0;) {
    if (pages[k] != MARKED) continue;
    // The mark is taken off before the words are known, so a slot that turns out empty is left as
    // "no page".
    pages[k] = 0;
    // The nine old words this slot is made from (the one below for the carry) lie in two
    // old slots: from word `offset` of the lower one on.
    const std::int64_t firstWord = std::int64_t{k} * ADJACENCY_PAGE_WORDS - wordShift - 1;
    // Division in C++ rounds towards zero, but a negative word number must round down. With
    // eight-word pages, firstWord = -1 gives slot -1 and offset 7; plain division would give slot
    // 0 and offset -1.
    const std::int64_t lowSlot = firstWord >= 0 ? firstWord / ADJACENCY_PAGE_WORDS
                                                : -((ADJACENCY_PAGE_WORDS - 1 - firstWord) / ADJACENCY_PAGE_WORDS);
    const std::uint32_t offset = static_cast<std::uint32_t>(firstWord - lowSlot * ADJACENCY_PAGE_WORDS);
    auto oldPage = [&](std::int64_t slot) -> const std::uint32_t* {
      return slot >= 0 && slot < oldSlots && oldPages[slot] != 0 ? pageWord(graph, oldPages[slot], 0) : nullptr;
    };
    const std::uint32_t* lower = oldPage(lowSlot);
    const std::uint32_t* upper = oldPage(lowSlot + 1);
    // The words are copied out first because the page about to be written may itself be one of the
    // two sources.
    std::uint32_t source[2 * ADJACENCY_PAGE_WORDS] = {};
    for (std::uint32_t i = 0; i < ADJACENCY_PAGE_WORDS; ++i) {
      if (lower != nullptr) source[i] = lower[i];
      if (upper != nullptr) source[ADJACENCY_PAGE_WORDS + i] = upper[i];
    }
    std::uint32_t words[ADJACENCY_PAGE_WORDS];
    std::uint32_t any = 0;
    for (std::uint32_t i = 0; i < ADJACENCY_PAGE_WORDS; ++i) {
      // The source starts one word early for the carry, hence the + 1. With eight-word pages and
      // count = 40, slot 1 has offset 6, so its first word is source[7] << 8 joined with source[6]
      // >> 24. Old bit 230 (word 7, bit 6) lands at word 8, bit 14, which is 270.
      std::uint32_t moved = source[offset + i + 1] << bitShift;
      if (bitShift != 0) moved |= source[offset + i] >> (32 - bitShift);
      const std::int64_t w = std::int64_t{k} * ADJACENCY_PAGE_WORDS + i;
      const std::uint64_t first = static_cast<std::uint64_t>(w) * 32;
      // Bits below `at` stay and the new nodes' bits are clear: only the first words.
      if (first < std::uint64_t{at} + count) {
        // For at = 10 and count = 3 in word 0, the old bits 0 to 9 are kept, bits 10 to 12 are
        // cleared and the shifted bits stay from 13 on. The kept bits come from the old page,
        // which is not overwritten until the whole slot has been worked out.
        const std::uint32_t kept = bitsBelow(at, first);
        moved = (moved & ~bitsBelow(std::uint64_t{at} + count, first)) |
                (kept != 0 ? rowWord(graph, oldPages, oldSlots, w) & kept : 0);
      }
      words[i] = moved;
      any |= moved;
    }
    if (any == 0) continue;
    // The slot's own old page is used again where there is one; otherwise a new page is taken from
    // the slabs.
    std::uint32_t targetPage = k < oldSlots ? oldPages[k] : 0;
    if (targetPage == 0) targetPage = newAdjacencyPage(state, graph);
    pages[k] = targetPage;
    std::uint32_t* target = pageWord(graph, targetPage, 0);
    for (std::uint32_t i = 0; i < ADJACENCY_PAGE_WORDS; ++i) target[i] = words[i];
  }
  freeBackendBlock(state, node.adjacencyPages);
  node.adjacencyPages = pages;
}

}  // namespace

// Opens a gap of `count` isolated nodes at `at`; a node n at or above it becomes n + count, so
// with at = 2 and count = 3 node 4 becomes 7. Removals are forgotten, since the degrees are
// recounted from the lists and the removed set starts empty. Node numbers held outside the graph
// must be shifted by the caller.
void insertGraphNodes(BackendState* state, AdjacencyGraph* graph, std::uint32_t at, std::uint32_t count) {
  const std::uint32_t oldCount = graph->nodeCount;
  // at == oldCount is allowed and appends. The second test keeps the new node count from wrapping.
  if (at > oldCount || count > 0xFFFFFFFFu - oldCount) raiseBackendErrorInCore(state);
  const std::uint32_t nodeCount = oldCount + count;
  GraphNode* nodes = allocateBackendArray<GraphNode>(state, nodeCount);
  for (std::uint32_t n = 0; n < oldCount; ++n) {
    GraphNode& node = nodes[n < at ? n : n + count];
    // The record's copy takes over the list blocks and the page table, which is why the old array
    // is later freed without clearing its nodes.
    node = graph->nodes[n];
    // Rows below `at` hold only nodes below it, which stay where they are.
    if (n >= at) shiftAdjacencyRow(state, graph, node, n, at, count);
    std::uint32_t listed = 0;
    for (WordBlock* block = node.neighbours.firstBlock; block; block = block->next) {
      const std::uint32_t used = block == node.neighbours.lastBlock ? node.neighbours.countInLastBlock : WORD_BLOCK_WORDS;
      listed += used;
      for (std::uint32_t i = 0; i < used; ++i)
        if (block->words[i] >= at) block->words[i] += count;
    }
    node.degreeCount = listed + 1;
  }
  for (std::uint32_t n = at; n < at + count; ++n) {
    initWordBlockList(&nodes[n].neighbours);
    nodes[n].degreeCount = 1;
  }
  freeBackendBlock(state, graph->nodes);
  freeBackendBlock(state, graph->removedNodes);
  graph->nodes = nodes;
  graph->nodeCount = nodeCount;
  graph->removedNodes = createBitVector(state, nodeCount);
}

// Undoes the removal of one node. Only neighbours present now are counted, and each gains one in
// turn; a neighbour still removed will count this node when it is restored itself, so each edge is
// counted once on both sides.
void restoreGraphNode(BackendState* state, AdjacencyGraph* graph, std::uint32_t n) {
  if (n >= graph->nodeCount) raiseBackendErrorInCore(state);
  GraphNode& node = graph->nodes[n];
  // The count of 0 and the bit in removedNodes must agree; restoring a node that is present would
  // count its edges twice.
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

void returnGraphNodeUncounted(BackendState* state, AdjacencyGraph* graph, std::uint32_t n) {
  if (n >= graph->nodeCount) raiseBackendErrorInCore(state);
  GraphNode& node = graph->nodes[n];
  if (node.degreeCount != 0 || !testBitVector(graph->removedNodes, n)) raiseBackendErrorInCore(state);
  // The node is marked present with the count of an isolated one, while its edges stay and its
  // neighbours' counts are left alone. Its count then no longer tells its degree until
  // restoreEveryGraphNode recounts the lists.
  node.degreeCount = 1;
  clearBitVectorBit(graph->removedNodes, n);
}

// Moves b's edges to a and leaves b isolated. If b has neighbours x and y and a has only y, a
// gains x, and both x and y lose b. An edge between a and b just disappears, since setAdjacencyBit
// reports no change for a node with itself.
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
  // The list is emptied only after the walk, which reads it; its entries are stale by then because
  // each bit has been cleared.
  clearWordBlockList(state, &graph->nodes[b].neighbours);
  // Each edge took one from b's count, so 1 remains only if the count matched the list on entry. A
  // neighbour removed beforehand and no longer counted would show up as an error.
  if (graph->nodes[b].degreeCount != 1) raiseBackendErrorInCore(state);
}

}  // namespace vorna
