// The call graph: nodes and edges in the orders they are built, added and removed.
#include <gtest/gtest.h>

#include "analysis/CallGraphAnalysis.h"
#include "support/InternalError.h"
#include "support/IrBuilders.h"

namespace vorna {
namespace {

using testing::IrTest;

class CallGraphTest : public IrTest {
protected:
  IrFunction* function(const char* name) { return makeFunction(name); }
  // A named call at the end of the caller's entry block.
  IrInstruction* call(IrFunction* caller, IrFunction* callee, const char* name) {
    IrInstruction* instruction =
        IrCallInstruction::create(caller->getEntryBlock(), callee, SourceLocation());
    instruction->setName(name);
    return instruction;
  }
  static std::string calls(const CallGraphEdgeList& edges) {
    std::string text;
    for (const CallGraphEdge* edge : edges) {
      text += text.empty() ? "" : " ";
      text += std::string(edge->caller->getFunction()->getName()) + ">" +
              edge->callee->getFunction()->getName() + ":" + edge->call->getName();
    }
    return text;
  }
  static std::string nodes(const CallGraph& graph) {
    std::string text;
    for (const auto& entry : graph.getNodes()) {
      text += text.empty() ? "" : " ";
      text += entry.second->getFunction()->getName();
    }
    return text;
  }
};

TEST_F(CallGraphTest, BuildsEdgesGroupedByCalleeInUseListOrder) {
  IrFunction* main = function("main");
  IrFunction* f = function("f");
  IrFunction* g = function("g");
  function("lonely");
  call(main, f, "c1");
  call(f, g, "c2");
  call(f, g, "c3");
  call(main, g, "c4");

  PassRef holder;
  createCallGraphAnalysis(holder);
  auto& analysis = static_cast<CallGraphAnalysis&>(*holder);
  EXPECT_STREQ(analysis.getName(), "call graph analysis");
  EXPECT_TRUE(analysis.runOnModule(*module()));
  const CallGraph& graph = analysis.getCallGraph();
  EXPECT_EQ(nodes(graph), "main f g lonely");
  // The newest use of a function comes first in its use list.
  EXPECT_EQ(calls(graph.getEdges()), "main>f:c1 main>g:c4 f>g:c3 f>g:c2");
  EXPECT_EQ(calls(graph.findNode(g)->getCallers()), "main>g:c4 f>g:c3 f>g:c2");
  EXPECT_EQ(calls(graph.findNode(f)->getCallees()), "f>g:c3 f>g:c2");
  EXPECT_EQ(calls(graph.findNode(main)->getCallees()), "main>f:c1 main>g:c4");
  EXPECT_EQ(calls(graph.findNode(f)->getCallers()), "main>f:c1");
}

TEST_F(CallGraphTest, EditsKeepEveryListInStep) {
  IrFunction* main = function("main");
  IrFunction* f = function("f");
  IrFunction* g = function("g");
  call(main, f, "c1");
  call(f, g, "c2");
  call(f, g, "c3");
  CallGraph graph(*module());
  EXPECT_EQ(calls(graph.getEdges()), "main>f:c1 f>g:c3 f>g:c2");

  // A call copied into a caller goes to the end of all three lists.
  graph.addCall(call(f, g, "c4"));
  EXPECT_EQ(calls(graph.getEdges()), "main>f:c1 f>g:c3 f>g:c2 f>g:c4");
  EXPECT_EQ(calls(graph.findNode(f)->getCallees()), "f>g:c3 f>g:c2 f>g:c4");
  EXPECT_EQ(calls(graph.findNode(g)->getCallers()), "f>g:c3 f>g:c2 f>g:c4");

  graph.removeEdge(graph.findNode(f)->getCallees()[1]);
  EXPECT_EQ(calls(graph.getEdges()), "main>f:c1 f>g:c3 f>g:c4");
  EXPECT_EQ(calls(graph.findNode(f)->getCallees()), "f>g:c3 f>g:c4");
  EXPECT_EQ(calls(graph.findNode(g)->getCallers()), "f>g:c3 f>g:c4");

  graph.removeNode(graph.findNode(g));
  EXPECT_EQ(graph.findNode(g), nullptr);
  EXPECT_EQ(nodes(graph), "main f");
  EXPECT_EQ(calls(graph.getEdges()), "main>f:c1");
  EXPECT_TRUE(graph.findNode(f)->getCallees().empty());
  EXPECT_EQ(calls(graph.findNode(f)->getCallers()), "main>f:c1");

  // Edges and nodes the graph does not hold.
  CallGraphEdge stray{graph.findNode(main), graph.findNode(f), nullptr};
  EXPECT_INTERNAL_ERROR(graph.removeEdge(&stray));
  CallGraphNode foreign(g);
  EXPECT_INTERNAL_ERROR(graph.removeNode(&foreign));
}

TEST_F(CallGraphTest, SmallAndOddGraphs) {
  IrFunction* main = function("main");
  CallGraph single(*module());
  EXPECT_EQ(nodes(single), "main");
  EXPECT_TRUE(single.getEdges().empty());

  // A function that calls itself loses the call once with its node.
  IrFunction* self = function("self");
  call(self, self, "again");
  call(main, self, "first");
  CallGraph recursive(*module());
  EXPECT_EQ(calls(recursive.getEdges()), "main>self:first self>self:again");
  recursive.removeNode(recursive.findNode(self));
  EXPECT_TRUE(recursive.getEdges().empty());
  EXPECT_TRUE(recursive.findNode(main)->getCallees().empty());

  // A function used other than as a callee is outside the graph's model.
  auto* store = IrStInstruction::create(main->getEntryBlock(), SourceLocation());
  store->setOperand(0, self);
  CallGraph broken;
  EXPECT_INTERNAL_ERROR(broken.build(*module()));
}

}  // namespace
}  // namespace vorna
