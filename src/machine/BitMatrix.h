// Relation containers of the back end: sparse bit matrices, plain bit vectors and the
// undirected adjacency graph that graph-colouring allocation simplifies and coalesces.
#pragma once

#include <cstdint>

#include "machine/BackendError.h"
#include "machine/SparseArray.h"
#include "machine/SparseBitSet.h"
#include "machine/WordBlockList.h"

namespace vorna {

struct BackendState;

enum BitMatrixFlag : std::uint32_t {
  BIT_MATRIX_SYMMETRIC = 0x4,  // only row >= column is stored
  BIT_MATRIX_REFLEXIVE = 0x8,  // the diagonal reads 1 and ignores writes
};

struct BitMatrix {
  std::uint32_t rowChunkLength;  // at most 48
  std::uint32_t flags;
  std::uint32_t defaultBit;
  SparseArray* rows;  // row number -> SparseBitSet*, null until the first entry
};

// A plain zeroed word array whose length its owner knows; the type only tells it apart.
struct BitVector;
inline std::uint32_t* bitVectorWords(BitVector* vector) { return reinterpret_cast<std::uint32_t*>(vector); }
inline const std::uint32_t* bitVectorWords(const BitVector* vector) {
  return reinterpret_cast<const std::uint32_t*>(vector);
}

BitMatrix* createBitMatrix(BackendState* state, std::uint32_t rowChunkLength, std::uint32_t defaultBit,
                           std::uint32_t flags);
std::uint32_t testBitMatrix(BackendState* state, BitMatrix* matrix, std::uint32_t row, std::uint32_t column);
void setBitMatrixEntry(BackendState* state, BitMatrix* matrix, std::uint32_t row, std::uint32_t column,
                       std::uint32_t value);
void getBitMatrixRow(BackendState* state, BitMatrix* matrix, std::uint32_t row, SparseBitSet** out);
void copyBitMatrixRow(BackendState* state, BitMatrix* matrix, std::uint32_t from, std::uint32_t to);
void clearBitMatrixRow(BackendState* state, BitMatrix* matrix, std::uint32_t row);
void orIntoBitMatrixRow(BackendState* state, BitMatrix* matrix, std::uint32_t row, SparseBitSet* set);
// The destination must be empty: its old rows are not freed.
void copyBitMatrix(BackendState* state, const BitMatrix* source, BitMatrix* destination);
void clearBitMatrix(BackendState* state, BitMatrix* matrix);
void destroyBitMatrix(BackendState* state, BitMatrix** slot);

BitVector* createBitVector(BackendState* state, std::uint32_t bitCount);
inline std::uint32_t testBitVector(const BitVector* vector, std::uint32_t i) {
  return (bitVectorWords(vector)[i / 32] >> (i % 32)) & 1;
}
inline void setBitVectorBit(BitVector* vector, std::uint32_t i) { bitVectorWords(vector)[i / 32] |= 1u << (i % 32); }
inline void clearBitVectorBit(BitVector* vector, std::uint32_t i) {
  bitVectorWords(vector)[i / 32] &= ~(1u << (i % 32));
}

struct GraphNode {
  WordBlockList neighbours;  // in the order the edges were added
  // The bits of the neighbours below this node in pages of ADJACENCY_PAGE_BITS: entry k
  // is 1 + the graph's page for nodes [256k, 256k + 256), or 0 while none is set there.
  // Null until needed.
  std::uint32_t* adjacencyPages;
  std::uint32_t degreeCount;  // 1 + present neighbours while present; 0 while removed
};

// A node's neighbours are mostly values live beside it, numbered near it: paged rows keep
// a long program's graph (ten thousand nodes, a hundred thousand edges) to about a fifth of
// the bytes of a triangular bit matrix.
inline constexpr std::uint32_t ADJACENCY_PAGE_BITS = 256;
inline constexpr std::uint32_t ADJACENCY_PAGE_WORDS = ADJACENCY_PAGE_BITS / 32;

// The pages of every row are carved from zeroed slabs of ADJACENCY_SLAB_PAGES pages: one
// growing array of pages would hold its doubled capacity, and while it grows the old and the
// new copy, at the very point where the graph is largest.
inline constexpr std::uint32_t ADJACENCY_SLAB_PAGES = 256;

struct AdjacencyGraph {
  std::uint32_t nodeCount;
  GraphNode* nodes;
  BitVector* removedNodes;
  std::uint32_t** pageSlabs;  // ADJACENCY_SLAB_PAGES pages of ADJACENCY_PAGE_WORDS words each
  std::uint32_t slabCount;
  std::uint32_t slabCapacity;  // entries of pageSlabs
  std::uint32_t pageCount;
};

AdjacencyGraph* createAdjacencyGraph(BackendState* state, std::uint32_t nodeCount);
void destroyAdjacencyGraph(BackendState* state, AdjacencyGraph* graph);
std::uint32_t areNodesAdjacent(const AdjacencyGraph* graph, std::uint32_t a, std::uint32_t b);
// 1 when the bit changed (never for a == b).
std::uint32_t setAdjacencyBit(BackendState* state, AdjacencyGraph* graph, std::uint32_t a, std::uint32_t b,
                              std::uint32_t value);
void addGraphEdge(BackendState* state, AdjacencyGraph* graph, std::uint32_t a, std::uint32_t b);
// As addGraphEdge(a, others[k]) for each k in order.
void addGraphEdges(BackendState* state, AdjacencyGraph* graph, std::uint32_t a, const std::uint32_t* others,
                   std::uint32_t count);
void removeGraphNode(BackendState* state, AdjacencyGraph* graph, std::uint32_t n);
// Puts every node back with its whole neighbour list counted, as the graph stood when its
// edges were added.
void restoreEveryGraphNode(AdjacencyGraph* graph);
// Makes room for `count` nodes without edges at node `at`: the nodes from `at` on move up
// by `count`, each list keeping its order, and every node is present.
void insertGraphNodes(BackendState* state, AdjacencyGraph* graph, std::uint32_t at, std::uint32_t count);
// As removeGraphNode, calling `visit(m)` for each neighbour still present once its count
// has dropped: a caller that reacts to the new counts walks the list once.
template <typename Visit>
void removeGraphNodeVisiting(BackendState* state, AdjacencyGraph* graph, std::uint32_t n, Visit visit);
void restoreGraphNode(BackendState* state, AdjacencyGraph* graph, std::uint32_t n);
// Puts a removed node back without counting it into its own or its neighbours' degrees,
// which stay stale until restoreEveryGraphNode. For the select phase of graph colouring:
// once every node has left, no count is read again before the graph is recounted or
// rebuilt, and walking each neighbour list once more to keep them would be wasted.
void returnGraphNodeUncounted(BackendState* state, AdjacencyGraph* graph, std::uint32_t n);
// Moves every edge of b to a.
void mergeGraphNodes(BackendState* state, AdjacencyGraph* graph, std::uint32_t a, std::uint32_t b);

template <typename Visit>
void removeGraphNodeVisiting(BackendState* state, AdjacencyGraph* graph, std::uint32_t n, Visit visit) {
  if (n >= graph->nodeCount) raiseBackendErrorInCore(state);
  GraphNode& node = graph->nodes[n];
  BitVector* removed = graph->removedNodes;
  if (testBitVector(removed, n)) raiseBackendErrorInCore(state);
  std::uint32_t present = 0;
  forEachWordInBlockList(&node.neighbours, [&](std::uint32_t m) {
    if (testBitVector(removed, m)) return;
    GraphNode& neighbour = graph->nodes[m];
    if (neighbour.degreeCount == 0) raiseBackendErrorInCore(state);
    --neighbour.degreeCount;
    ++present;
    visit(m);
  });
  // The count holds the node itself and each present neighbour once.
  if (node.degreeCount != present + 1) raiseBackendErrorInCore(state);
  node.degreeCount = 0;
  setBitVectorBit(removed, n);
}

}  // namespace vorna
