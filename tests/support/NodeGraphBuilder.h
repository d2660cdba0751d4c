// Test kit for node graphs: a builder that states a graph in a few lines, and a dump of
// the graph (one line per node in id order) for tests to compare.
//
// Dump line:  %<id> = <name>(<inputs>) : <outputs>
//   an input prints as %<producer id>, with ".<output>" when the output is not 0, or "_"
//   when unconnected, then a blank and the node's decoration of that input if it has
//   one; outputs print their types joined by ", ", a chain output as "ch"; a node without
//   outputs has no " : " part.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "nodes/ArithmeticNodes.h"
#include "nodes/BasicNodes.h"
#include "nodes/MemoryNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/TextureNode.h"
#include "nodes/ValueNodes.h"
#include "nodes/VariableNodes.h"
#include "support/IrBuilders.h"

namespace vorna::testing {

// The printed pieces of one node, assembled into a dump line.
std::string printNodeLine(const Node& node);
// Every node of the graph, one line each, in id order, each line ending in "\n".
std::string dumpNodeGraph(const NodeGraph& graph);
// Only the nodes with ids from `firstId` on (leaves out entry and exit with 2).
std::string dumpNodeGraphFrom(const NodeGraph& graph, std::uint32_t firstId);
// The node's printName text alone.
std::string printNodeName(const Node& node);

// Sets an operand's swizzle from four letters of "xyzw" ("wzyx").
void setSwizzle(OperationNode* node, std::uint32_t operand, const char* letters);
// Sets a write mask from four characters, a lane letter for written and "-" for not ("xy--").
void setMask(WriteMaskNode* node, const char* lanes, std::uint32_t output = 0);

class NodeGraphBuilder {
public:
  NodeGraphBuilder() { NodeGraph::create(graph_); }

  NodeGraph* graph() const { return graph_.get(); }
  NodeRef entryChain() const { return NodeRef(graph_->getEntry(), 0); }
  Node* exit() const { return graph_->getExit(); }
  // Drops the graph (and with it every node) before the leak check.
  void release() { graph_ = nullptr; }

  // Connects the node's inputs in order; a null reference leaves a slot unconnected.
  template <typename N>
  N* with(N* node, std::initializer_list<NodeRef> inputs) {
    std::uint32_t i = 0;
    for (NodeRef ref : inputs) {
      if (ref) node->setInput(i, ref);
      ++i;
    }
    return node;
  }

  // A register read chained to the entry.
  ReadRegNode* reg(NodeValueType type, std::uint32_t number);
  // Lanes beyond the list repeat its last value; each lane has the lane type's width.
  IntImmediateNode* intImm(NodeValueType type, std::initializer_list<std::int64_t> lanes);
  FloatImmediateNode* floatImm(NodeValueType type, std::initializer_list<double> lanes);
  UnaryNode* unary(NodeOpcode opcode, NodeValueType type, NodeRef a);
  BinaryNode* binary(NodeOpcode opcode, NodeValueType type, NodeRef a, NodeRef b);
  MadNode* mad(NodeOpcode opcode, NodeValueType type, NodeRef a, NodeRef b, NodeRef c);

  std::string dump() const { return dumpNodeGraph(*graph_); }
  // The nodes the test made (ids from 2 on).
  std::string dumpBody() const { return dumpNodeGraphFrom(*graph_, 2); }

private:
  NodeGraphRef graph_;
};

// An IrTest with a builder over a fresh graph in `g`, released before the leak check.
class NodeGraphTest : public IrTest {
protected:
  void SetUp() override;
  void TearDown() override;

  NodeGraph* graph() const { return g->graph(); }

  NodeGraphBuilder* g = nullptr;
};

}  // namespace vorna::testing
