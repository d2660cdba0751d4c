// "eliminate dead node": unread nodes without side effects go, and what they alone read.
#include <gtest/gtest.h>

#include <functional>

#include "nodes/EliminateDeadNodeTransform.h"
#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// The expected text is the graph's body after the transform. Node numbers survive the removal, so
// a gap in them shows which node went.
struct Case {
  const char* title;
  std::function<void(B&)> build;
  const char* expected;  // null: unchanged
};

class EliminateDeadNodeTest : public TransformCaseTest {
protected:
  void run(const Case* cases, std::size_t count) {
    runTransformCases(
        cases, count, [](NodeTransformRef& out, const Case&) { createEliminateDeadNodeTransform(out); },
        "eliminate dead node", "dce");
  }
};

// Removal has to cascade. Dropping the unread product leaves the sum unread, and dropping the sum
// frees its immediate. The register reads stay even when nothing uses their value any more.
TEST_F(EliminateDeadNodeTest, UnreadNodesAndWhatTheyAloneReadGo) {
  const Case cases[] = {
      {"an unread product of a sum, immediates included",
       [](B& g) {
         // The immediate is created in its own statement because C++ does not fix the order in
         // which function arguments are evaluated. This pins it to %2 and the register read to %3.
         auto* imm = g.floatImm(T::F32, {1.0});
         BinaryNode* sum = g.binary(NodeOp::FADD, T::F32, g.reg(T::F32, 1), imm);
         g.binary(NodeOp::FMUL, T::F32, sum, g.floatImm(T::F32, {2.0}));
       },
       "%3 = read reg 1(%0) : f32, ch\n"},
      // The load's chain input is the register read, which stays for its chain output.
      {"an unread load",
       [](B& g) {
         MemLoadNode* load = MemLoadNode::create(g.graph(), NodeOp::LOAD_THREAD_MEM, T::I32, 0, 4);
         // The braces evaluate from left to right, so the immediate is %3 and the read %4. Output
         // 1 of the read is its chain.
         g.with(load, {g.intImm(T::I32, {0}), NodeRef(g.reg(T::I32, 1), 1)});
       },
       "%4 = read reg 1(%0) : i32, ch\n"},
      {"a node read twice by one unread reader",
       [](B& g) {
         auto* reg2 = g.reg(T::I32, 2);
         BinaryNode* sum = g.binary(NodeOp::IADD, T::I32, g.reg(T::I32, 1), reg2);
         // One reader holds two uses of the sum, and both must be gone before the sum counts as
         // unread.
         g.binary(NodeOp::IUMUL, T::I32, sum, sum);
       },
       "%2 = read reg 2(%0) : i32, ch\n"
       "%3 = read reg 1(%0) : i32, ch\n"},
  };
  run(cases, std::size(cases));
}

// A register write and a store act without being read, so they stay and hold on to the values and
// immediates they use.
TEST_F(EliminateDeadNodeTest, SideEffectsAndReadNodesStay) {
  const Case cases[] = {
      {"register writes and the chain they order",
       [](B& g) {
         auto* imm = g.floatImm(T::F32, {1.0});
         BinaryNode* sum = g.binary(NodeOp::FADD, T::F32, g.reg(T::F32, 1), imm);
         g.with(WriteRegNode::create(g.graph(), 0), {sum, g.entryChain()});
       },
       nullptr},
      {"a store nobody reads",
       [](B& g) {
         MemStoreNode* store = MemStoreNode::create(g.graph(), NodeOp::STORE_THREAD_MEM, 0, 4);
         g.with(store, {g.reg(T::I32, 1), g.intImm(T::I32, {0}), g.entryChain()});
       },
       nullptr},
  };
  run(cases, std::size(cases));
}

TEST_F(EliminateDeadNodeTest, EntryAndExitStayInAnEmptyGraph) {
  NodeTransformRef transform;
  createEliminateDeadNodeTransform(transform);
  // The result is true although there was nothing to remove, so it does not report a change.
  EXPECT_TRUE(transform->run(*graph()));
  EXPECT_EQ(graph()->getNodeCount(), 2u);
}

}  // namespace
}  // namespace vorna::testing
