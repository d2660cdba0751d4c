// "legalize pass-thru": which write-mask nodes get a private copy of their pass-through
// value, and the move that makes it.
#include <gtest/gtest.h>

#include "ir/ProgramBinding.h"
#include "nodes/LegalizePassThruTransform.h"
#include "support/NodeGraphBuilder.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// Each test builds a graph through g, calls legalize() once and then inspects what was added.
class LegalizePassThruTest : public NodeGraphTest {
protected:
  void legalize() {
    NodeTransformRef transform;
    createLegalizePassThruTransform(transform);
    EXPECT_STREQ(transform->getDisplayName(), "legalize pass-thru");
    EXPECT_STREQ(transform->getKey(), "legalizepassthru");
    EXPECT_TRUE(transform->run(*graph()));
  }

  // An fAdd of a register with itself writing lane x only, with the given pass-through.
  BinaryNode* partialAdd(NodeRef passThrough) {
    ReadRegNode* operand = g->reg(T::V4F32, 1);
    BinaryNode* add = g->binary(NodeOp::FADD, T::V4F32, operand, operand);
    setMask(add, "x---");
    // The pass-through is an ordinary input whose position depends on the node, so the index is
    // asked for and not assumed.
    add->setInput(add->getPassThroughIndex(), passThrough);
    return add;
  }
};

// What counts is the number of reading nodes, not of uses. %3 has one reader and stays. %6 has
// two, so %8 and %10 get the moves %14 and %15, and neither keeps the original. %11 is used three
// times, but only by %12, so it needs no copy.
TEST_F(LegalizePassThruTest, PrivatePassThroughStaysAndASharedOneIsCopiedPerReader) {
  ReadRegNode* operand = g->reg(T::V4F32, 3);
  BinaryNode* product = g->binary(NodeOp::FMUL, T::V4F32, operand, operand);
  partialAdd(product);
  BinaryNode* shared = g->binary(NodeOp::FMUL, T::V4F32, operand, operand);
  partialAdd(shared);
  partialAdd(shared);
  // The pass-through is also an operand of the same node, and nothing else reads it.
  BinaryNode* both = g->binary(NodeOp::FMUL, T::V4F32, operand, operand);
  BinaryNode* self = g->binary(NodeOp::FADD, T::V4F32, both, both);
  setMask(self, "-y--");
  self->setInput(self->getPassThroughIndex(), both);
  // No pass-through at all.
  g->binary(NodeOp::FADD, T::V4F32, operand, operand);
  legalize();
  EXPECT_EQ(g->dumpBody(),
            "%2 = read reg 3(%0) : v4f32, ch\n"
            "%3 = fMul(%2 xyzw, %2 xyzw, _) : v4f32.xyzw\n"
            "%4 = read reg 1(%0) : v4f32, ch\n"
            "%5 = fAdd(%4 xyzw, %4 xyzw, %3) : v4f32.x---\n"
            "%6 = fMul(%2 xyzw, %2 xyzw, _) : v4f32.xyzw\n"
            "%7 = read reg 1(%0) : v4f32, ch\n"
            "%8 = fAdd(%7 xyzw, %7 xyzw, %14) : v4f32.x---\n"
            "%9 = read reg 1(%0) : v4f32, ch\n"
            "%10 = fAdd(%9 xyzw, %9 xyzw, %15) : v4f32.x---\n"
            "%11 = fMul(%2 xyzw, %2 xyzw, _) : v4f32.xyzw\n"
            "%12 = fAdd(%11 xyzw, %11 xyzw, %11) : v4f32.-y--\n"
            "%13 = fAdd(%2 xyzw, %2 xyzw, _) : v4f32.xyzw\n"
            "%14 = fMov(%6 xyzw, _) : v4f32.xyzw\n"
            "%15 = fMov(%6 xyzw, _) : v4f32.xyzw\n");
}

// For variable reads, register reads and immediates a single reader is not enough to avoid the
// copy. The move takes the producer's own type, fMov for floats and iMov for integers, and writes
// all of its lanes even though the reader writes only x.
TEST_F(LegalizePassThruTest, ReadsAndImmediatesAreAlwaysCopiedWithAMoveOfTheirType) {
  auto* function = makeFunction("helper");
  IrArgument* arg = function->addArgument(ptr(f32(4)), "v", 1, SourceLocation());
  auto* list = BindingListAnnotation::create(arg, BindingCategory::VARYING);
  // The variable read needs a binding to name, and this varying on a helper argument supplies one.
  ProgramBinding* binding = VaryingBinding::create(list, VaryingSemantic(0), 0, 0, SourceLocation(),
                                                   0, 0, 0, "v", SourceLocation());
  struct Case {
    const char* title;
    Node* producer;
    const char* copy;
  };
  const Case cases[] = {
      {"variable read",
       g->with(ReadVariableNode::create(graph(), T::V2F16, binding, 3), {g->entryChain()}),
       "fMov(%2 xyzw, _) : v2f16.xy"},
      {"register read", g->reg(T::V4I32, 1), "iMov(%3 xyzw, _) : v4i32.xyzw"},
      {"integer immediate", g->intImm(T::I32, {3}), "iMov(%4 xyzw, _) : i32.x"},
      {"float immediate", g->floatImm(T::V4F32, {1.0}), "fMov(%5 xyzw, _) : v4f32.xyzw"},
  };
  for (const Case& c : cases) {
    NodeValueType type = c.producer->getOutputType(0);
    UnaryNode* move = g->unary(isFloatNodeType(type) ? NodeOp::FMOV : NodeOp::IMOV, type,
                               g->reg(type, 7));
    setMask(move, "x---");
    // For a one-operand move the pass-through is input 1, after the operand.
    move->setInput(1, c.producer);
  }
  // The copies get the next free numbers in the order of their readers, so copy i is found at
  // firstNew + i.
  std::uint32_t firstNew = graph()->getNextId();
  legalize();
  for (std::uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].title);
    const Node* copy = graph()->findNode(firstNew + i);
    // The lines below dereference the copy, so a missing one has to end the test here.
    ASSERT_NE(copy, nullptr);
    std::string line = printNodeLine(*copy);
    // The text up to the equals sign holds the node's number, which is left out of the comparison.
    EXPECT_EQ(line.substr(line.find('=') + 2), cases[i].copy);
    // The reader that got it is the i-th move made above.
    EXPECT_EQ(copy->getFirstUse()->getOwner()->getId(), 7 + 2 * i);
  }
}

}  // namespace
}  // namespace vorna::testing
