// The block dependency graph: register, array, lock and memory edges, the ready list and
// scheduling, closure upkeep, node edits and the per-block graph cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/BackendMemory.h"
#include "machine/DependencyGraph.h"
#include "machine/HwFunction.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/SparseArray.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class DependencyGraphTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
    function_ = build.buildFunction("entry: exit; exit:");
    block_ = function_["entry"];
  }

  void fill(std::initializer_list<const char*> lines) {
    for (const char* line : lines) appendInstruction(state_, block_, build(line));
  }

  // "n<-a,b" per node with predecessors (direct edges, or the closure), in node order.
  std::string edges(DependencyGraph* graph, bool closure = false) {
    std::string text;
    for (std::uint32_t b = 0; b < graph->nodeCount; ++b) {
      std::string from;
      for (std::uint32_t a = 0; a < graph->nodeCount; ++a)
        if (dependsOn(graph, b, a, closure ? 1 : 0)) from.append(from.empty() ? "" : ",").append(std::to_string(a));
      if (!from.empty()) text.append(text.empty() ? "" : " ").append(std::to_string(b)).append("<-").append(from);
    }
    return text;
  }

  std::string ready(DependencyGraph* graph) {
    std::string text;
    for (HwInstruction* inst = nextReadyInstruction(graph, nullptr); inst; inst = nextReadyInstruction(graph, inst))
      text.append(text.empty() ? "" : " ").append(std::to_string(inst->dependencyNode));
    return text;
  }

  // The message of the user error the statement raises, or "none".
  template <typename Statement>
  std::string userError(Statement statement) {
    try {
      statement();
    } catch (const BackendUnwind& unwind) {
      EXPECT_EQ(unwind.code, static_cast<std::uint32_t>(BACKEND_ERROR_USER));
      return unwind.message ? unwind.message : "";
    }
    return "none";
  }

  testing::MachineBuilder build{nullptr};
  testing::BuiltFunction function_;
  HwBlock* block_ = nullptr;
};

TEST_F(DependencyGraphTest, EmptyBlockHasNoNodes) {
  DependencyGraph* graph = buildDependencyGraph(state_, block_, 0);
  EXPECT_EQ(graph->nodeCount, 0u);
  EXPECT_EQ(nextReadyInstruction(graph, nullptr), nullptr);
  destroyDependencyGraph(state_, &graph);
  EXPECT_EQ(graph, nullptr);
}

TEST_F(DependencyGraphTest, WritesWaitForEarlierReadersAndWriters) {
  fill({"1 t1 = t2", "1 t3 = t1", "1 t4 = t1", "1 t1 = t5", "(p2) 1 t6 = t1", "1 p2 = #1"});
  DependencyGraph* graph = buildDependencyGraph(state_, block_, 0);
  EXPECT_EQ(edges(graph), "1<-0 2<-0 3<-0,1,2 4<-3 5<-4");
  EXPECT_EQ(ready(graph), "0");
  EXPECT_EQ(getSingleSuccessor(graph, 0), SEVERAL_SUCCESSORS);
  EXPECT_EQ(getSingleSuccessor(graph, 3), 4u);
  EXPECT_EQ(getSingleSuccessor(graph, 5), NO_SINGLE_SUCCESSOR);
  destroyDependencyGraph(state_, &graph);
}

TEST_F(DependencyGraphTest, ArrayElementWrites) {
  createIndexableArray(state_, 4, 0xFFFFFFFFu, 0, 4);
  fill({"1 a0+1 = t1", "1 t2 = a0+2", "1 a0+0[r4.0] = t3", "1 a0+3 = t4", "1 t5 = a0+1", "1 a0+1 = t6"});
  DependencyGraph* graph = buildDependencyGraph(state_, block_, 0);
  // The indexed write follows every earlier access; later element accesses stop at it.
  EXPECT_EQ(edges(graph), "2<-0,1 3<-2 4<-2 5<-2,4");
  destroyDependencyGraph(state_, &graph);

  appendInstruction(state_, block_, build("1 t7 = a1+0"));  // no such array
  EXPECT_BACKEND_INTERNAL_ERROR(buildDependencyGraph(state_, block_, 0));
}

TEST_F(DependencyGraphTest, LockSections) {
  fill({"273", "1 t1 = t2", "274", "1 t3 = t4"});
  DependencyGraph* graph = buildDependencyGraph(state_, block_, 0);
  EXPECT_EQ(edges(graph), "1<-0 2<-0 3<-2");  // nothing from the node right before the release
  destroyDependencyGraph(state_, &graph);

  struct Case {
    std::initializer_list<const char*> lines;
    const char* message;
  };
  const Case cases[] = {{{"1 t1 = t2", "274"}, LOCK_RELEASE_WITHOUT_ACQUIRE},
                        {{"273", "273", "274"}, LOCK_NESTED},
                        {{"273", "1 t1 = t2"}, LOCK_NOT_RELEASED}};
  for (const Case& c : cases) {
    deleteAllInstructions(state_, block_);
    fill(c.lines);
    EXPECT_EQ(userError([&] { buildDependencyGraph(state_, block_, 0); }), c.message);
  }
}

TEST_F(DependencyGraphTest, MemoryAccessesFollowEarlierStores) {
  struct Case {
    const char* load;
    std::uint32_t storeFlag;
    std::uint32_t loadFlag;
    const char* expected;
  };
  const Case cases[] = {
      {"34 t5 = t2, #0", 0, 0, "1<-0"},           // another base, no flag: ordered
      {"34 t5 = t2, #0", 1, 0, ""},               // bit 0 with different bases: free
      {"34 t5 = t2, #0", 0, 2, ""},               // flag bytes differ in bits 1-7
      {"34 t5 = t1, #0", 0, 1, "1<-0"},           // same base, only bit 0 differs, same bytes
      {"34 t5 = t1, #8", 0, 0, ""},               // same base, separate immediates
      {"42 t5 = t1, #2", 0, 0, "1<-0"},           // same base, overlapping words
  };
  for (const Case& c : cases) {
    deleteAllInstructions(state_, block_);
    fill({"43 _ = t1, #0, t9", c.load});
    reinterpret_cast<std::uint8_t*>(block_->firstInstruction->params)[12] = static_cast<std::uint8_t>(c.storeFlag);
    reinterpret_cast<std::uint8_t*>(block_->lastInstruction->params)[12] = static_cast<std::uint8_t>(c.loadFlag);
    DependencyGraph* graph = buildDependencyGraph(state_, block_, 0);
    EXPECT_EQ(edges(graph), c.expected) << c.load << " flags " << c.storeFlag << "/" << c.loadFlag;
    destroyDependencyGraph(state_, &graph);
  }
  // A write of the store's base between the two makes the immediates incomparable.
  deleteAllInstructions(state_, block_);
  fill({"43 _ = t1, #0, t9", "1 t1 = t3", "34 t5 = t1, #8"});
  DependencyGraph* graph = buildDependencyGraph(state_, block_, 0);
  EXPECT_EQ(edges(graph), "1<-0 2<-0,1");
  destroyDependencyGraph(state_, &graph);
  EXPECT_EQ(areMemoryAccessesSeparate(0, 4, 0, 4, 4, 0), 1u);
  EXPECT_EQ(areMemoryAccessesSeparate(0, 4, 1, 4, 4, 0), 0u);  // a repeat reaches the next word
  EXPECT_EQ(areMemoryAccessesSeparate(0x10000, 4, 0, 4, 4, 0), 0u);
}

TEST_F(DependencyGraphTest, SchedulingRetiresEveryNodeInDependencyOrder) {
  fill({"1 t1 = t2", "1 t3 = t1", "1 t4 = t5", "1 t6 = t3, t4"});
  DependencyGraph* graph = buildDependencyGraph(state_, block_, 0);
  EXPECT_EQ(ready(graph), "0 2");
  std::string order;
  while (HwInstruction* inst = nextReadyInstruction(graph, nullptr)) {
    order.append(std::to_string(inst->dependencyNode));
    markInstructionScheduled(graph, inst);
  }
  EXPECT_EQ(order, "0123");
  EXPECT_EQ(graph->retiredCount, graph->nodeCount);
  destroyDependencyGraph(state_, &graph);
}

TEST_F(DependencyGraphTest, ClosureEdgesAndCycles) {
  fill({"1 t1 = t2", "1 t3 = t4", "1 t5 = t6"});
  DependencyGraph* graph = buildDependencyGraph(state_, block_, 0);
  EXPECT_EQ(addDependency(state_, graph, 0, 1), 0u);
  EXPECT_EQ(addDependency(state_, graph, 1, 2), 0u);
  EXPECT_EQ(edges(graph, true), "1<-0 2<-0,1");
  EXPECT_EQ(addDependency(state_, graph, 0, 2), 1u);  // already implied: no direct edge
  EXPECT_EQ(edges(graph), "1<-0 2<-1");
  EXPECT_BACKEND_INTERNAL_ERROR(addDependency(state_, graph, 2, 0));
  EXPECT_BACKEND_INTERNAL_ERROR(addDependency(state_, graph, 1, 1));
  for (std::uint32_t onlyReachable : {0u, 1u}) {
    rebuildDependencyClosure(graph, onlyReachable);
    EXPECT_EQ(edges(graph, true), "1<-0 2<-0,1") << onlyReachable;
  }
  EXPECT_EQ(ready(graph), "0");
  removeDependency(graph, 0, getDependencyNodeInstruction(graph, 1));
  EXPECT_EQ(ready(graph), "0 1");
  destroyDependencyGraph(state_, &graph);
}

TEST_F(DependencyGraphTest, ScheduledGraphThatRunsDryIsAnInternalError) {
  fill({"1 t1 = t2", "1 t3 = t4", "1 t5 = t6", "1 t7 = t8"});
  DependencyGraph* graph = buildDependencyGraph(state_, block_, 0);
  EXPECT_EQ(addDirectDependency(graph, 1, 2), 0u);
  EXPECT_EQ(addDirectDependency(graph, 1, 2), 1u);  // already there
  EXPECT_BACKEND_INTERNAL_ERROR(addDirectDependency(graph, 2, 1));  // the reverse edge exists
  addDirectDependency(graph, 2, 3);
  addDirectDependency(graph, 3, 1);  // a cycle the direct edges do not check for
  EXPECT_EQ(ready(graph), "0");
  EXPECT_BACKEND_INTERNAL_ERROR(markInstructionScheduled(graph, getDependencyNodeInstruction(graph, 0)));
  destroyDependencyGraph(state_, &graph);
}

TEST_F(DependencyGraphTest, MergeAndSplit) {
  fill({"1 t1 = t2", "1 t3 = t4", "1 t5 = t1, t3"});
  DependencyGraph* graph = buildDependencyGraph(state_, block_, 0);
  rebuildDependencyClosure(graph, 0);
  mergeDependencyNodes(graph, 0, 1, 1);  // node 0 now stands for both producers
  EXPECT_EQ(edges(graph), "2<-0");
  EXPECT_EQ(getPredecessorCount(graph, 2), 1u);
  EXPECT_EQ(ready(graph), "0");
  EXPECT_EQ(graph->retiredCount, 1u);

  HwInstruction* x = build("1 t6 = t2");
  HwInstruction* y = build("1 t7 = t2");
  std::uint32_t pair[2] = {graph->nodeCount, graph->nodeCount + 1};
  graph->nodeCount += 2;
  for (std::uint32_t i = 0; i < 2; ++i) {
    HwInstruction* half = i == 0 ? x : y;
    half->dependencyNode = static_cast<std::int32_t>(pair[i]);
    setSparseArrayElement(state_, graph->predecessorCounts, pair[i], 0);
    std::uint8_t* slot = getOrCreateSparseArraySlot(state_, graph->nodeInstructions, pair[i], true);
    std::memcpy(slot, &half, sizeof half);
  }
  splitDependencyNode(graph, pair, 0);
  EXPECT_EQ(edges(graph), "2<-3,4");
  EXPECT_EQ(getPredecessorCount(graph, 2), 2u);
  EXPECT_EQ(ready(graph), "3 4");
  std::uint32_t successors[4];
  EXPECT_EQ(getDependencySuccessors(graph, 3, successors, 4), 1u);
  EXPECT_EQ(successors[0], 2u);
  destroyDependencyGraph(state_, &graph);
  freeInstruction(state_, x);
  freeInstruction(state_, y);
}

// A node's dependencies listed from its row are the nodes dependsOn names, in order, over
// rows that reach past one chunk of the row's bit set.
TEST_F(DependencyGraphTest, DependencyListsFollowTheRows) {
  for (std::uint32_t k = 0; k < 700; ++k)
    appendInstruction(state_, block_, build(k % 3 == 2 ? "1 t2 = t3" : "1 t1 = t1"));
  DependencyGraph* graph = buildDependencyGraph(state_, block_, 0);
  rebuildDependencyClosure(graph, 0);
  std::uint32_t listed[700];
  for (std::uint32_t closure : {0u, 1u}) {
    for (std::uint32_t b = 0; b < graph->nodeCount; ++b) {
      const std::uint32_t count = getDependencies(graph, b, closure, listed, 700);
      std::uint32_t expected = 0;
      for (std::uint32_t a = 0; a < graph->nodeCount; ++a) {
        if (dependsOn(graph, b, a, closure) == 0) continue;
        ASSERT_LT(expected, count) << "node " << b << " closure " << closure;
        ASSERT_EQ(listed[expected], a) << "node " << b << " closure " << closure;
        ++expected;
      }
      ASSERT_EQ(count, expected) << "node " << b << " closure " << closure;
    }
  }
  // 699 follows the 466 other writers of t1 through the closure, its one predecessor directly.
  EXPECT_EQ(getDependencies(graph, 699, 1, nullptr, 0), 466u);
  EXPECT_EQ(getDependencies(graph, 699, 0, listed, 1), 1u);
  EXPECT_EQ(listed[0], 697u);
  EXPECT_EQ(getDependencies(graph, 0, 1, listed, 700), 0u);
  destroyDependencyGraph(state_, &graph);
}

// The direct edges alone answer "depends on" as the closure of the full graph does, over
// register, array, lock and memory rules, and free everything they took.
TEST_F(DependencyGraphTest, DirectEdgesAloneAnswerAsTheClosure) {
  createIndexableArray(state_, 4, 0xFFFFFFFFu, 0, 4);
  fill({"1 t1 = t2", "1 t3 = t1", "1 t4 = t5", "1 t6 = t3, t4", "1 a0+1 = t6", "273", "1 t7 = a0+1", "274",
        "43 _ = t1, #0, t9", "1 t1 = t8", "34 t10 = t1, #0", "1 t11 = t10, t4"});
  const std::uint32_t blocksBefore = countArenaBlocks(state_);
  for (std::uint32_t mode : {0u, 1u}) {
    DependencyGraph* graph = buildDependencyGraph(state_, block_, mode);
    rebuildDependencyClosure(graph, 0);
    const std::string closure = edges(graph, true);
    destroyDependencyGraph(state_, &graph);
    DependencyEdges* direct = buildDependencyEdges(state_, block_, mode);
    std::string answered;
    for (std::uint32_t b = 0; b < direct->nodeCount; ++b) {
      std::string from;
      for (std::uint32_t a = 0; a < direct->nodeCount; ++a)
        if (dependsThroughEdges(direct, b, a)) from.append(from.empty() ? "" : ",").append(std::to_string(a));
      if (!from.empty()) answered.append(answered.empty() ? "" : " ").append(std::to_string(b)).append("<-").append(from);
    }
    EXPECT_EQ(answered, closure) << "mode " << mode;
    EXPECT_EQ(direct->nodeCount, 12u);
    EXPECT_EQ(dependsThroughEdges(direct, 11, 0), 1u);  // through t1, t3, t6, the array and the lock
    EXPECT_EQ(dependsThroughEdges(direct, 2, 0), 0u);
    EXPECT_EQ(dependsThroughEdges(direct, 0, 11), 0u);
    destroyDependencyEdges(state_, &direct);
    EXPECT_EQ(direct, nullptr);
    EXPECT_EQ(countArenaBlocks(state_), blocksBefore);
  }
}

TEST_F(DependencyGraphTest, BlockGraphLifetime) {
  fill({"1 t1 = t2"});
  const std::uint32_t blocksBefore = countArenaBlocks(state_);
  DependencyGraph* first = getBlockDependencyGraph(state_, block_, 0);
  EXPECT_BACKEND_INTERNAL_ERROR(getBlockDependencyGraph(state_, block_, 0));  // not released
  EXPECT_EQ(first->nodeCount, 1u);
  // Released graphs are freed, not kept per block for a later request.
  releaseBlockDependencyGraph(state_, block_);
  EXPECT_EQ(block_->dependencyGraph, nullptr);
  EXPECT_EQ(countArenaBlocks(state_), blocksBefore);
  // A request after a change sees the change.
  appendInstruction(state_, block_, build("1 t3 = t1"));
  EXPECT_NE(block_->flags & BLOCK_INSTRUCTIONS_CHANGED, 0u);
  EXPECT_EQ(getBlockDependencyGraph(state_, block_, 1)->nodeCount, 2u);
  releaseBlockDependencyGraph(state_, block_);
  // Deleting a block frees the graph it holds.
  HwBlock* other = createBlock(state_, function_.function);
  appendInstruction(state_, other, build("1 t1 = t2"));
  getBlockDependencyGraph(state_, other, 0);
  removeBlockFromFunction(state_, other, function_.function);
  deleteBlock(state_, other);
}

}  // namespace
}  // namespace vorna
