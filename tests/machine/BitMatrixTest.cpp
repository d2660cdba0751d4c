// Bit matrices and the adjacency graph: symmetric and reflexive entries, row copies, and
// the degree counts through removal, restoration and merging of nodes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "machine/BackendMemory.h"
#include "machine/BitMatrix.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class BitMatrixTest : public testing::BackendTest {
protected:
  // "n: degree [neighbours] (removed)" for each node.
  std::string dumpGraph(const AdjacencyGraph* graph) {
    std::string out;
    for (std::uint32_t n = 0; n < graph->nodeCount; ++n) {
      out += testing::numbered("", n) + testing::numbered(": ", graph->nodes[n].degreeCount) + " [";
      bool first = true;
      forEachWordInBlockList(&graph->nodes[n].neighbours, [&](std::uint32_t m) {
        out += testing::numbered(first ? "" : " ", m);
        first = false;
      });
      out += "]";
      if (testBitVector(graph->removedNodes, n)) out += " removed";
      out += "\n";
    }
    return out;
  }
};

TEST_F(BitMatrixTest, SymmetricAndReflexiveEntries) {
  BitMatrix* symmetric = createBitMatrix(state_, 100, 0, BIT_MATRIX_SYMMETRIC);
  EXPECT_EQ(symmetric->rowChunkLength, 48u);
  setBitMatrixEntry(state_, symmetric, 3, 7, 1);
  EXPECT_EQ(testBitMatrix(state_, symmetric, 7, 3), 1u);
  EXPECT_EQ(testBitMatrix(state_, symmetric, 3, 7), 1u);
  SparseBitSet* row = nullptr;
  getBitMatrixRow(state_, symmetric, 7, &row);
  ASSERT_NE(row, nullptr);
  EXPECT_NE(testSparseBit(state_, row, 3), 0u);
  getBitMatrixRow(state_, symmetric, 3, &row);
  EXPECT_EQ(row, nullptr);

  BitMatrix* reflexive = createBitMatrix(state_, 8, 0, BIT_MATRIX_REFLEXIVE);
  EXPECT_EQ(testBitMatrix(state_, reflexive, 5, 5), 1u);
  setBitMatrixEntry(state_, reflexive, 5, 5, 0);
  EXPECT_EQ(testBitMatrix(state_, reflexive, 5, 5), 1u);
  EXPECT_EQ(testBitMatrix(state_, reflexive, 5, 6), 0u);
  destroyBitMatrix(state_, &symmetric);
  destroyBitMatrix(state_, &reflexive);
  EXPECT_EQ(symmetric, nullptr);
}

TEST_F(BitMatrixTest, RowCopiesOrsAndWholeCopies) {
  const std::uint32_t arenaBefore = countArenaBlocks(state_);
  BitMatrix* matrix = createBitMatrix(state_, 4, 0, 2);
  setBitMatrixEntry(state_, matrix, 1, 10, 1);
  setBitMatrixEntry(state_, matrix, 1, 5000, 1);
  setBitMatrixEntry(state_, matrix, 9, 3, 1);
  copyBitMatrixRow(state_, matrix, 1, 2);
  EXPECT_EQ(testBitMatrix(state_, matrix, 2, 5000), 1u);
  copyBitMatrixRow(state_, matrix, 77, 9);  // an absent row frees the target
  SparseBitSet* row = nullptr;
  getBitMatrixRow(state_, matrix, 9, &row);
  EXPECT_EQ(row, nullptr);

  SparseBitSet extra;
  initSparseBitSet(&extra, REGISTER_SET_CHUNK_WORDS, 0);
  assignSparseBit(state_, &extra, 11, 1);
  orIntoBitMatrixRow(state_, matrix, 2, &extra);
  orIntoBitMatrixRow(state_, matrix, 30, &extra);  // an absent row becomes a copy
  EXPECT_EQ(testBitMatrix(state_, matrix, 2, 10) + testBitMatrix(state_, matrix, 2, 11), 2u);
  EXPECT_EQ(testBitMatrix(state_, matrix, 30, 11), 1u);
  clearSparseBitSet(state_, &extra);

  BitMatrix* copy = createBitMatrix(state_, 1, 0, 0);
  copyBitMatrix(state_, matrix, copy);
  EXPECT_EQ(copy->rowChunkLength, 4u);
  setBitMatrixEntry(state_, matrix, 1, 10, 0);
  EXPECT_EQ(testBitMatrix(state_, copy, 1, 10), 1u);  // the copy owns its rows
  EXPECT_EQ(testBitMatrix(state_, copy, 30, 11), 1u);
  EXPECT_EQ(testBitMatrix(state_, copy, 9, 3), 0u);
  EXPECT_BACKEND_INTERNAL_ERROR(copyBitMatrix(state_, nullptr, copy));
  destroyBitMatrix(state_, &matrix);
  destroyBitMatrix(state_, &copy);
  EXPECT_EQ(countArenaBlocks(state_), arenaBefore);
}

TEST_F(BitMatrixTest, GraphEdgesRemovalRestorationAndMerging) {
  AdjacencyGraph* graph = createAdjacencyGraph(state_, 3);
  EXPECT_EQ(areNodesAdjacent(graph, 1, 1), 1u);
  EXPECT_EQ(areNodesAdjacent(graph, 0, 2), 0u);
  EXPECT_EQ(dumpGraph(graph), "0: 1 []\n1: 1 []\n2: 1 []\n");
  addGraphEdge(state_, graph, 2, 0);
  addGraphEdge(state_, graph, 2, 0);
  addGraphEdge(state_, graph, 1, 1);
  EXPECT_EQ(dumpGraph(graph), "0: 2 [2]\n1: 1 []\n2: 2 [0]\n");
  addGraphEdge(state_, graph, 2, 1);
  EXPECT_EQ(areNodesAdjacent(graph, 0, 2), 1u);

  removeGraphNode(state_, graph, 2);
  EXPECT_EQ(dumpGraph(graph), "0: 1 [2]\n1: 1 [2]\n2: 0 [0 1] removed\n");
  EXPECT_EQ(areNodesAdjacent(graph, 1, 2), 1u);  // removed nodes keep their adjacency
  EXPECT_BACKEND_INTERNAL_ERROR(removeGraphNode(state_, graph, 2));
  restoreGraphNode(state_, graph, 2);
  EXPECT_EQ(dumpGraph(graph), "0: 2 [2]\n1: 2 [2]\n2: 3 [0 1]\n");
  EXPECT_BACKEND_INTERNAL_ERROR(restoreGraphNode(state_, graph, 2));

  mergeGraphNodes(state_, graph, 1, 2);
  EXPECT_EQ(dumpGraph(graph), "0: 2 [1]\n1: 2 [0]\n2: 1 []\n");
  EXPECT_EQ(areNodesAdjacent(graph, 0, 2) + areNodesAdjacent(graph, 1, 2), 0u);
  EXPECT_EQ(areNodesAdjacent(graph, 0, 1), 1u);
  destroyAdjacencyGraph(state_, graph);
}

// Colour choice puts nodes back without their degrees; the graph is counted afresh before
// it is simplified again, and removals then see true counts.
TEST_F(BitMatrixTest, NodesReturnedUncountedAreRecountedWithTheGraph) {
  AdjacencyGraph* graph = createAdjacencyGraph(state_, 3);
  addGraphEdge(state_, graph, 0, 1);
  addGraphEdge(state_, graph, 1, 2);
  for (std::uint32_t n : {0u, 1u, 2u}) removeGraphNode(state_, graph, n);
  returnGraphNodeUncounted(state_, graph, 2);
  returnGraphNodeUncounted(state_, graph, 1);
  EXPECT_EQ(dumpGraph(graph), "0: 0 [1] removed\n1: 1 [0 2]\n2: 1 [1]\n");
  EXPECT_BACKEND_INTERNAL_ERROR(returnGraphNodeUncounted(state_, graph, 1));
  restoreEveryGraphNode(graph);
  EXPECT_EQ(dumpGraph(graph), "0: 2 [1]\n1: 3 [0 2]\n2: 2 [1]\n");
  removeGraphNode(state_, graph, 1);
  EXPECT_EQ(dumpGraph(graph), "0: 1 [1]\n1: 0 [0 2] removed\n2: 1 [1]\n");
  destroyAdjacencyGraph(state_, graph);
}

// Rows are kept in pages of 256 nodes: edges on both sides of a page boundary, at the far
// ends of a long row, and enough pages that they fill several slabs.
TEST_F(BitMatrixTest, AdjacencyAcrossPagesOfALargeGraph) {
  const std::size_t arenaBefore = countArenaBlocks(state_);
  constexpr std::uint32_t N = 1100;
  AdjacencyGraph* graph = createAdjacencyGraph(state_, N);
  for (std::uint32_t n = 256; n < N; ++n) addGraphEdge(state_, graph, n - 256, n);
  addGraphEdge(state_, graph, 0, N - 1);
  addGraphEdge(state_, graph, 255, 256);
  addGraphEdge(state_, graph, 511, 1000);
  struct Case {
    std::uint32_t a, b, adjacent;
  };
  const Case cases[] = {{N - 1, 0, 1},   {0, N - 1, 1},   {N - 1, 1, 0},   {256, 255, 1},  {256, 0, 1},
                        {257, 256, 0},   {512, 256, 1},   {512, 255, 0},   {1000, 511, 1}, {1000, 512, 0},
                        {1000, 744, 1},  {1099, 843, 1},  {1099, 842, 0},  {3, 3, 1},      {1, 2, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(areNodesAdjacent(graph, c.a, c.b), c.adjacent) << c.a << " " << c.b;
  EXPECT_EQ(graph->nodes[256].degreeCount, 4u);  // 0, 255 and 512 as neighbours
  EXPECT_EQ(graph->nodes[N - 1].degreeCount, 3u);
  EXPECT_GE(graph->slabCount, 3u);

  // A cleared bit reads 0 afterwards while the rest of its page stays.
  EXPECT_EQ(setAdjacencyBit(state_, graph, 256, 255, 0), 1u);
  EXPECT_EQ(setAdjacencyBit(state_, graph, 256, 255, 0), 0u);
  EXPECT_EQ(areNodesAdjacent(graph, 255, 256) * 10 + areNodesAdjacent(graph, 0, 256), 1u);
  EXPECT_EQ(setAdjacencyBit(state_, graph, 900, 3, 0), 0u);  // no page there
  EXPECT_EQ(setAdjacencyBit(state_, graph, 900, 3, 1), 1u);
  EXPECT_EQ(areNodesAdjacent(graph, 3, 900), 1u);

  mergeGraphNodes(state_, graph, 1000, N - 1);
  EXPECT_EQ(areNodesAdjacent(graph, 0, 1000) * 10 + areNodesAdjacent(graph, 0, N - 1), 10u);
  EXPECT_EQ(areNodesAdjacent(graph, 843, 1000), 1u);
  destroyAdjacencyGraph(state_, graph);
  EXPECT_EQ(countArenaBlocks(state_), arenaBefore);
}

// Nodes put in at a place read as a graph built with the numbers they make: the same
// lists in the same order, the same adjacency both sides of every page boundary, every
// node present. Shifts below a word, of whole words and past a page are tried.
TEST_F(BitMatrixTest, InsertedNodesReadAsAGraphBuiltWithTheirNumbers) {
  constexpr std::uint32_t N = 700;
  // Edges in one fixed order: near neighbours, long ones across pages, and some ending
  // below the insertion place.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t n = 1; n < N; n += 3) edges.emplace_back(n, n - 1);
  for (std::uint32_t n = 0; n + 300 < N; n += 7) edges.emplace_back(n, n + 300);
  for (std::uint32_t n = 10; n < N; n += 37) edges.emplace_back(n, 2);
  edges.emplace_back(255, 256);
  edges.emplace_back(N - 1, 0);
  struct Case {
    std::uint32_t at, count;
  };
  const Case cases[] = {{0, 4}, {4, 12}, {3, 32}, {5, 40}, {2, 300}, {N, 3}, {256, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::numbered("at ", c.at) + testing::numbered(" count ", c.count));
    auto moved = [&](std::uint32_t n) { return n < c.at ? n : n + c.count; };
    AdjacencyGraph* grown = createAdjacencyGraph(state_, N);
    AdjacencyGraph* built = createAdjacencyGraph(state_, N + c.count);
    for (const auto& [a, b] : edges) {
      addGraphEdge(state_, grown, a, b);
      addGraphEdge(state_, built, moved(a), moved(b));
    }
    // A colouring round leaves nodes out.
    removeGraphNode(state_, grown, 1);
    removeGraphNode(state_, grown, N - 1);
    insertGraphNodes(state_, grown, c.at, c.count);
    ASSERT_EQ(grown->nodeCount, N + c.count);
    EXPECT_EQ(dumpGraph(grown), dumpGraph(built));
    std::uint32_t differing = 0;
    for (std::uint32_t a = 0; a < N + c.count; ++a)
      for (std::uint32_t b = 0; b < a; ++b) differing += areNodesAdjacent(grown, a, b) != areNodesAdjacent(built, a, b);
    EXPECT_EQ(differing, 0u);
    // Edges still go in and come out as in any graph.
    addGraphEdge(state_, grown, moved(N - 1), c.at);
    EXPECT_EQ(areNodesAdjacent(grown, c.at, moved(N - 1)), 1u);
    removeGraphNode(state_, grown, c.at);
    destroyAdjacencyGraph(state_, built);
    destroyAdjacencyGraph(state_, grown);
  }
  AdjacencyGraph* graph = createAdjacencyGraph(state_, 2);
  EXPECT_BACKEND_INTERNAL_ERROR(insertGraphNodes(state_, graph, 3, 1));
  destroyAdjacencyGraph(state_, graph);
}

TEST_F(BitMatrixTest, RemovingANodeWhoseCountsDisagreeIsAnInternalError) {
  AdjacencyGraph* graph = createAdjacencyGraph(state_, 2);
  addGraphEdge(state_, graph, 0, 1);
  graph->nodes[1].degreeCount = 0;  // a count that would drop below 0
  EXPECT_BACKEND_INTERNAL_ERROR(removeGraphNode(state_, graph, 0));
}

}  // namespace
}  // namespace vorna
