// Instruction selection on graphs that the node graph builder made from IR, with the
// target's own built-in lowering.
#include <gtest/gtest.h>

#include <string>

#include "ir/IrAnnotation.h"
#include "ir/ProgramBinding.h"
#include "nodes/NodeGraphBuilder.h"
#include "nodes/ProgramVariableTable.h"
#include "support/NodeGraphBuilder.h"
#include "target/SelectInstructionsTransform.h"
#include "target/TargetBuiltinLowering.h"

namespace vorna::testing {
namespace {

// Writes a little IR into a block, lets the real node graph builder turn that block into a graph,
// runs instruction selection on it and compares the dump. The variable table is filled from the
// module and the lowering before the builder is made, and the builder then fills the graph that
// the transform rewrites. The members keep these objects until TearDown, which drops them in
// reverse order of creation. A test calls buildAndSelect() once, after its IR is complete, because
// a second call would overwrite the table and builder pointers.
class SelectFromIrTest : public IrTest {
protected:
  void SetUp() override {
    // The base class goes first, since makeFunction() and module() are used right after it.
    IrTest::SetUp();
    function = makeFunction("main");
    // Only the pointer's presence is checked.
    lowering = createTargetBuiltinLowering(module(), nullptr, reinterpret_cast<BackendState*>(this));
  }
  void TearDown() override {
    // Drops the graph reference before the builder, table and lowering it was built with are
    // destroyed.
    graph = nullptr;
    destroyObject(builder);
    destroyObject(table);
    destroyObject(lowering);
    IrTest::TearDown();
  }

  // Builds the block's graph, selects it and dumps it; `expected` names an operation the
  // built graph must hold.
  std::string buildAndSelect(IrBasicBlock* block, NodeOpcode expected) {
    table = createProgramVariableTable(module(), lowering);
    table->fill();
    builder = createNodeGraphBuilder(module(), table, lowering, nullptr);
    // The returned word matches no dump, so a failed build shows up in the caller's comparison.
    if (!builder->buildBlockGraph(graph, block)) return "failed";
    bool found = false;
    // Looks for the opcode before selection replaces it. This shows that the dump results from
    // selecting that operation; a miss is reported, but the run goes on.
    for (const auto& entry : graph->getNodes()) found = found || entry.second->getOpcode() == expected;
    EXPECT_TRUE(found) << getNodeOpcodeName(expected);
    NodeTransformRef transform;
    // No resource queries are passed, as the graphs here hold no texture reads.
    createSelectInstructionsTransform(transform, nullptr, false);
    EXPECT_TRUE(transform->run(*graph));
    return dumpNodeGraph(*graph);
  }

  IrFunction* function = nullptr;
  TargetBuiltinLowering* lowering = nullptr;
  ProgramVariableTable* table = nullptr;
  vorna::NodeGraphBuilder* builder = nullptr;
  NodeGraphRef graph;
};

TEST_F(SelectFromIrTest, SignedIntegerProductBecomesTwoMultiplyAddSteps) {
  // int a * b: the signed product keeps only its low word, which the unsigned one gives.
  IrBasicBlock* body = IrBasicBlock::create(function, "body", SourceLocation());
  // The loads sit in the entry block and only body is built, so both factors arrive as register
  // reads.
  IrInstruction* a = IrLdInstruction::create(function->getEntryBlock(), i32(1), SourceLocation());
  IrInstruction* b = IrLdInstruction::create(function->getEntryBlock(), i32(1), SourceLocation());
  IrBinaryInstruction* product = IrBinaryInstruction::create(body, IrOpcode::MUL, i32(1), SourceLocation());
  product->setOperand(0, a);
  product->setOperand(1, b);
  IrRetInstruction::create(body, SourceLocation());
  // Step 1 adds the zero %6, and step 2 takes the result of step 1 as its addend, so %8 is the
  // finished product.
  EXPECT_EQ(buildAndSelect(body, NodeOp::ISMUL),
            "%0 = entry() : ch\n"
            "%1 = exit(%5)\n"
            "%2 = read reg 0(%0) : i32, ch\n"
            "%3 = read reg 4(%0) : i32, ch\n"
            "%5 = ret(_) : ch\n"
            "%6 = imm: 0x0() : i32\n"
            "%7 = Ima32.step1 usgn(%2, %3, %6) : i32\n"
            "%8 = Ima32.step2 usgn(%2, %3, %7) : i32\n");
}

TEST_F(SelectFromIrTest, FloatFragmentOutputIsWrittenThroughVMovs) {
  // The colour assembled from two halves: one move per half, each a VMov once selected.
  IrTemp* output = IrTemp::create(module(), ptr(f32(4)), "color", SourceLocation());
  // This binding is why the store shows up as a write of 'color0'.
  FragmentOutputBinding::create(BindingListAnnotation::create(output, BindingCategory::FRAGMENT_OUTPUT),
                                FragmentOutputSemantic::COLOR, 0, 0, SourceLocation(), 0, "color",
                                SourceLocation());
  IrBasicBlock* body = IrBasicBlock::create(function, "body", SourceLocation());
  IrInstruction* low = IrLdInstruction::create(function->getEntryBlock(), f32(2), SourceLocation());
  IrInstruction* high = IrLdInstruction::create(function->getEntryBlock(), f32(2), SourceLocation());
  IrShufInstruction* color = IrShufInstruction::create(body, f32(4), 2, SourceLocation());
  color->setOperand(0, low);
  color->setOperand(1, high);
  // A selector holds an operand and a lane of it: lanes 0 and 1 become {0, 0} and {0, 1}, lanes 2
  // and 3 become {1, 0} and {1, 1}.
  for (std::uint32_t lane = 0; lane < 4; ++lane) color->setSelector(lane, {lane / 2, lane % 2});
  IrStInstruction* store = IrStInstruction::create(body, SourceLocation());
  store->setOperand(0, color);
  store->setOperand(1, output);
  IrRetInstruction::create(body, SourceLocation());
  // %8 writes xy from the low half. %9 writes zw from the high half, where positions 2 and 3 of
  // xxxy pick x and y, and takes xy from %8 through its pass-through input.
  EXPECT_EQ(buildAndSelect(body, NodeOp::FMOV),
            "%0 = entry() : ch\n"
            "%1 = exit(%7)\n"
            "%3 = read reg 0(%0) : v4f32, ch\n"
            "%5 = read reg 4(%0) : v4f32, ch\n"
            "%6 = write 'color0'.xyzw(%9, _) : ch\n"
            "%7 = ret(%6) : ch\n"
            "%8 = VMov(%3 v4f32.xyxx, _) : v4f32.xy--\n"
            "%9 = VMov(%5 v4f32.xxxy, %8) : v4f32.--zw\n");
}

}  // namespace
}  // namespace vorna::testing
