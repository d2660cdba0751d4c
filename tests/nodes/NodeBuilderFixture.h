// The fixture of the node graph builder's tests: a module with one function, a lowering
// stand-in whose addresses are constant, the variable table and the builder.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ir/AggregateAddressing.h"
#include "ir/IrAnnotation.h"
#include "ir/ProgramBinding.h"
#include "nodes/NodeGraphBuilder.h"
#include "nodes/ProgramVariableTable.h"
#include "support/NodeGraphBuilder.h"
#include "target/DataLayout.h"

namespace vorna::testing {

// Sizes from the data layout; a constant address lies 16 bytes per index step of its last
// index; built-in calls become a bundle of two immediates.
class TestLowering final : public NodeGraphLowering {
public:
  NodeValueType getPointerNodeType() const override { return NodeValueType::I32; }
  std::uint32_t getPointerSize() const override { return 4; }
  std::uint32_t getTypeSize(const IrType* type) const override { return layout_.getTypeSize(type); }
  std::uint32_t getTypeAlignment(const IrType* type) const override { return layout_.getTypeAlignment(type); }
  void lowerValue(LoweredAddress& out, NodeGraph&, IrValue* root, const IrValueList& indices,
                  ValueNodeMap&, ProgramVariableTable&, SourceLocation) override {
    std::uint32_t last = indices.size() > 1
                             ? cast<IrIntVectorConstant>(indices[indices.size() - 1])->getComponent(0)->value
                             : 0;
    out.init(cast<IrPointerType>(root->getType())->getPointee(), 16 * last, NodeRef());
  }
  NodeRef lowerBuiltinCall(NodeGraph& graph, IrInstruction* instruction, ValueNodeMap&,
                           ProgramVariableTable&) override {
    BundleNode* bundle = BundleNode::create(&graph, 2);
    for (std::uint32_t i = 0; i < 2; ++i) {
      IntImmediateNode* value = IntImmediateNode::create(&graph, NodeValueType::I32, instruction->getLocation());
      IntegerConstant lane;
      lane.assign(32, 10 + i);
      value->setAllLanes(lane);
      bundle->setInput(i, NodeRef(value, 0));
    }
    return NodeRef(bundle, 0);
  }

private:
  DataLayout layout_;
};

class NodeBuilderTest : public IrTest {
protected:
  void SetUp() override {
    IrTest::SetUp();
    function = makeFunction("main");
    entry = function->getEntryBlock();
  }
  void TearDown() override {
    destroyObject(builder);
    destroyObject(table);
    graph = nullptr;
    IrTest::TearDown();
  }

  // Fills the table and makes the builder; the IR must be complete.
  void prepare(DiagnosticEngine* diagnostics = nullptr) {
    table = createProgramVariableTable(module(), &lowering);
    table->fill();
    builder = createNodeGraphBuilder(module(), table, &lowering, diagnostics);
  }

  // Builds the block and returns the dump of its graph ("failed" when none).
  std::string build(IrBasicBlock* block) {
    if (builder == nullptr) prepare();
    if (!builder->buildBlockGraph(graph, block)) return "failed";
    return dumpNodeGraph(*graph);
  }

  IrBasicBlock* block(const char* name) { return IrBasicBlock::create(function, name, SourceLocation()); }
  static void link(IrBasicBlock* from, IrBasicBlock* to) {
    from->addSuccessor(to);
    to->addPredecessor(from);
  }

  IrFunction* function = nullptr;
  IrBasicBlock* entry = nullptr;
  TestLowering lowering;
  ProgramVariableTable* table = nullptr;
  vorna::NodeGraphBuilder* builder = nullptr;
  NodeGraphRef graph;
};

}  // namespace vorna::testing
