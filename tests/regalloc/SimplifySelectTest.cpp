// Simplify and select: the removal order, fixed register arrays that meet a conflict, and
// values live across the split point that need more type-2 registers.
#include <gtest/gtest.h>

#include <string>

#include "AllocatorFixture.h"
#include "codegen/RegisterArray.h"
#include "regalloc/ColourChoice.h"
#include "regalloc/InterferenceGraph.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/SimplifySelect.h"

namespace vorna {
namespace {

class SimplifySelectTest : public testing::AllocatorTest {
protected:
  void SetUp() override {
    AllocatorTest::SetUp();
    createRegisterGroupMap(state_);
  }
};

TEST_F(SimplifySelectTest, LowDegreeFirstThenHighDegreeUntilNoneIsLeft) {
  // Node 0 alone; nodes 1, 2, 3 a triangle; three colours.
  AllocatorState allocator{};
  AllocatorNode nodes[4]{};
  allocator.state = state_;
  allocator.nodes = nodes;
  allocator.nodeCount = 4;
  allocator.colourCount = 3;
  allocator.graph = createAdjacencyGraph(state_, 4);
  addGraphEdge(state_, allocator.graph, 1, 2);
  addGraphEdge(state_, allocator.graph, 2, 3);
  addGraphEdge(state_, allocator.graph, 1, 3);
  AllocatorNode* sorted[4] = {&nodes[1], &nodes[2], &nodes[3], &nodes[0]};
  std::uint32_t stack[4] = {};
  std::uint32_t depth = 0;
  EXPECT_EQ(simplifyStep(&allocator, sorted, 4, 0, stack, &depth), 1u);  // node 0: counter 1
  EXPECT_EQ(simplifyStep(&allocator, sorted, 4, 0, stack, &depth), 0u);  // the rest have counter 3
  EXPECT_EQ(simplifyStep(&allocator, sorted, 4, 1, stack, &depth), 1u);  // node 1
  // Nodes 2 and 3 dropped below three colours: mode 1 finds nothing more.
  EXPECT_EQ(simplifyStep(&allocator, sorted, 4, 1, stack, &depth), 0u);
  EXPECT_EQ(simplifyStep(&allocator, sorted, 4, 0, stack, &depth), 1u);
  EXPECT_EQ(simplifyStep(&allocator, sorted, 4, 0, stack, &depth), 1u);
  ASSERT_EQ(depth, 4u);
  std::string order;
  for (std::uint32_t n : stack) order.append(std::to_string(n));
  EXPECT_EQ(order, "0123");
  destroyAdjacencyGraph(state_, allocator.graph);
}

TEST_F(SimplifySelectTest, RemovingUntilStuckTakesTheNodesOneStepAtATimeWould) {
  // A scrambled graph of 48 nodes and a scrambled array order, for three colour counts:
  // both ways must empty the graph in the same order.
  constexpr std::uint32_t COUNT = 48;
  for (std::uint32_t colours : {2u, 4u, 7u}) {
    std::string orders[2];
    for (int way = 0; way < 2; ++way) {
      AllocatorState allocator{};
      AllocatorNode nodes[COUNT]{};
      allocator.state = state_;
      allocator.nodes = nodes;
      allocator.nodeCount = COUNT;
      allocator.colourCount = colours;
      allocator.graph = createAdjacencyGraph(state_, COUNT);
      std::uint32_t seed = 12345;
      auto next = [&]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
      for (std::uint32_t e = 0; e < 160; ++e) {
        const std::uint32_t a = next() % COUNT;
        const std::uint32_t b = next() % COUNT;
        if (a != b) addGraphEdge(state_, allocator.graph, a, b);
      }
      AllocatorNode* sorted[COUNT];
      for (std::uint32_t k = 0; k < COUNT; ++k) sorted[k] = &nodes[(k * 29 + 5) % COUNT];
      std::uint32_t stack[COUNT] = {};
      std::uint32_t depth = 0;
      while (depth < COUNT) {
        const std::uint32_t before = depth;
        for (std::uint32_t mode : {0u, 1u}) {
          if (way == 0)
            while (simplifyStep(&allocator, sorted, COUNT, mode, stack, &depth)) {}
          else
            simplifyWhilePossible(&allocator, sorted, COUNT, mode, stack, &depth);
        }
        ASSERT_NE(depth, before);
      }
      for (std::uint32_t n : stack) orders[way].append(std::to_string(n)).append(" ");
      destroyAdjacencyGraph(state_, allocator.graph);
    }
    EXPECT_EQ(orders[1], orders[0]) << colours << " colours";
  }
}

TEST_F(SimplifySelectTest, AnArrayElementThatMeetsAConflictIsCopiedAndRetried) {
  inputs_.type2Registers = 12;
  state_->type2RegisterCount = 12;
  liveOut(function_["exit"], "t1 t2 t3");
  RegisterArray* array = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, REG_HARDWARE_2, 8, 3);
  array->elementType = REG_TEMPORARY;
  for (std::uint32_t i = 0; i < 3; ++i) {
    array->elementNumbers[i] = 1 + i;
    addImplicitGroupUse(state_, array, i);
    RegisterGroup* g = findOrCreateRegisterGroupNode(state_, 1 + i);
    g->array = array;
    g->arrayIndex = static_cast<std::int32_t>(i);
  }
  prepare();
  // Element 1 (wanted r2.9) interferes with type-2 register 9.
  addGraphEdge(state_, allocator_->graph, node(2), 9);
  std::uint32_t retry = 0;
  std::uint32_t raised = 0;
  colourNodes(state_, allocator_, &retry, &raised);
  EXPECT_EQ(retry, RETRY_PROGRAM_EDITED);  // the copy changed the program
  EXPECT_EQ(raised, 0u);
  EXPECT_EQ(array->elementNumbers[0], 1u);
  EXPECT_EQ(array->elementNumbers[1], 40u);  // a fresh temporary for the element
  EXPECT_EQ(array->elementNumbers[2], 3u);
  EXPECT_EQ(nodeOf(1).assignments[0].kind, static_cast<std::uint32_t>(BANK_UNASSIGNED));
  EXPECT_EQ(nodeOf(3).assignments[0].kind, static_cast<std::uint32_t>(BANK_UNASSIGNED));
}

// The fragment program's output array, of no given registers yet, finds no type-2 register:
// the count grows by the array, past the registers an input array already holds, which the
// count does not cover yet.
TEST_F(SimplifySelectTest, AnOutputArrayWithoutRoomRaisesTheType2CountPastTheInputs) {
  auto array = [&](std::uint32_t usesFlag, std::uint32_t backing, std::uint32_t first) {
    RegisterArray* a = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, usesFlag, REG_HARDWARE_2, backing, 2);
    a->elementType = REG_TEMPORARY;
    for (std::uint32_t i = 0; i < 2; ++i) a->elementNumbers[i] = first + i;
    return a;
  };
  inputs_.type2Registers = 0;
  state_->type2RegisterCount = 0;
  array(0, 0, 1);                // the inputs in type-2 registers 0 and 1
  array(1, UNSET_REGISTER, 3);  // the output
  prepare();
  for (std::uint32_t t : {1u, 2u, 3u, 4u}) nodeOf(t).flags |= NODE_REFERENCED;
  std::uint32_t retry = 0;
  std::uint32_t raised = 0;
  colourNodes(state_, allocator_, &retry, &raised);
  EXPECT_EQ(state_->type2RegisterCount, 4u);
  EXPECT_EQ(retry, RETRY_TYPE2_RAISED);
  EXPECT_EQ(raised, 1u);
}

TEST_F(SimplifySelectTest, APhaseLiveRunWithoutRoomRaisesTheType2CountOnce) {
  inputs_.type2Registers = 10;
  state_->type2RegisterCount = 10;
  ASSERT_TRUE(linkGroupNodes(state_, 1, nullptr, 2, nullptr, false, false));
  setGroupAlignment(state_, findRegisterGroupNode(state_, 1), GROUP_ALIGN_ODD, true);
  prepare();
  for (std::uint32_t t : {1u, 2u}) {
    nodeOf(t).flags |= NODE_REFERENCED | NODE_PHASE_LIVE;
    nodeOf(t).bankMask = 1u << BANK_TYPE2;
    // Every type-2 register is taken around the value.
    for (std::uint32_t r = 0; r < 10; ++r) addGraphEdge(state_, allocator_->graph, node(t), r);
  }
  nodeOf(1).flags |= NODE_ON_PHASE_LIST;
  appendAllocatorNode(&allocator_->phaseLiveList, &nodeOf(1));
  std::uint32_t retry = 0;
  std::uint32_t raised = 0;
  colourNodes(state_, allocator_, &retry, &raised);
  // 10 registers, one to reach an odd start, two for the run.
  EXPECT_EQ(state_->type2RegisterCount, 13u);
  EXPECT_EQ(retry, RETRY_TYPE2_RAISED);
  EXPECT_EQ(raised, 1u);
  // A second raise within one colouring is an internal error.
  prepare();
  for (std::uint32_t t : {1u, 2u}) {
    nodeOf(t).flags |= NODE_REFERENCED | NODE_PHASE_LIVE;
    nodeOf(t).bankMask = 1u << BANK_TYPE2;
    for (std::uint32_t r = 0; r < 10; ++r) addGraphEdge(state_, allocator_->graph, node(t), r);
  }
  nodeOf(1).flags |= NODE_ON_PHASE_LIST;
  appendAllocatorNode(&allocator_->phaseLiveList, &nodeOf(1));
  EXPECT_BACKEND_INTERNAL_ERROR(colourNodes(state_, allocator_, &retry, &raised));
}

}  // namespace
}  // namespace vorna
