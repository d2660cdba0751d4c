// Chained instruction builders, splat constants, operand trees and binary chains.
#include <gtest/gtest.h>

#include <string>

#include "IrEditFixture.h"
#include "ir/InstructionBuilders.h"
#include "support/Casting.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::IrEditTest;

// The block under test already ends in a branch, and that branch is the insertion point for the
// builders. New instructions thus land in front of it and the block stays terminated.
class InstructionBuildersTest : public IrEditTest {
protected:
  void SetUp() override {
    IrEditTest::SetUp();
    function_ = makeFunction("f");
    block_ = function_->getEntryBlock();
    end_ = IrBrInstruction::create(block_, SourceLocation());
    link(block_, function_->getExitBlock());
  }

  // Places the instruction before the last one of the chosen block, so that block must already
  // hold an instruction. The result has the type of the first operand.
  IrInstruction* binary(IrOpcode opcode, IrValue* a, IrValue* b, IrBasicBlock* where = nullptr) {
    IrInstruction* instruction = IrBinaryInstruction::createBefore(
        (where != nullptr ? where : block_)->getLastInstruction(), opcode, a->getType(),
        SourceLocation());
    instruction->setOperand(0, a);
    instruction->setOperand(1, b);
    return instruction;
  }
  // Joins the short forms in list order, so a comparison checks the order of the leaves and not
  // just which ones are there.
  static std::string names(const OperandLeafList& values) {
    std::string text;
    for (IrValue* v : values) {
      if (!text.empty()) text += ' ';
      text += printed(v, 0, true);
    }
    return text;
  }

  IrFunction* function_ = nullptr;
  IrBasicBlock* block_ = nullptr;
  IrInstruction* end_ = nullptr;
};

TEST_F(InstructionBuildersTest, SplatConstants) {
  // Fractions are cut off, so 2.7 becomes 2. 1e12 stops at the largest 32-bit value, whereas 300
  // keeps only its low byte, 300 - 256 = 44. For a bool, 3.0 becomes 1.
  struct Case {
    IrType* type;
    double number;
    const char* expected;
  } cases[] = {
      {i32(4), 2.7, "int32{2, 2, 2, 2}"},
      {i32(4), -1.0, "int32{0, 0, 0, 0}"},
      {vec(IrScalarKind::FP16, 2), 0.5, "fp16{0.5, 0.5}"},
      {vec(IrScalarKind::UINT8, 1), 300.0, "uint8{44}"},
      {vec(IrScalarKind::UINT32, 1), 1e12, "uint32{4294967295}"},
      {vec(IrScalarKind::BOOL, 1), 3.0, "bool{1}"},
      {vec(IrScalarKind::FX10, 1), 1.0, "fx10{1.0}"},
  };
  for (const Case& c : cases) {
    BuilderValue out;
    makeSplatConstantAt(out, c.type, end_, c.number);
    EXPECT_EQ(printed(out.value, 0, true), c.expected) << c.number;
    // A constant needs no instruction in the block, so the insertion point comes back as it went
    // in.
    EXPECT_EQ(out.insertionPoint, end_);
  }
  BuilderValue out;
  makeSplatConstantAt(out, i32(4), end_, 2.7);
  // Compares pointers: the builder must return the uniqued constant, not an equal copy.
  EXPECT_EQ(out.value, i32Splat(2, 4));
  EXPECT_INTERNAL_ERROR(makeSplatConstantAt(out, IrPredType::get(), end_, 1.0));
}

TEST_F(InstructionBuildersTest, ChainedCallsInsertInCallOrderBeforeThePoint) {
  IrValue* x = value(f32(2), 1);
  BuilderValue start;
  // Pairs a value with the place where the next instruction goes. Builders that take such a pair
  // read the point from it, while those that take a bare value have it passed separately.
  makeBuilderValue(start, x, end_);
  BuilderValue sum, scaled, absolute, fraction, inverse, choice;
  buildBinaryAt(sum, start, IrOpcode::ADD, f32Splat(1.0, 2));
  buildBinaryAt(scaled, sum, IrOpcode::MUL, f32Splat(0.5, 2));
  buildAbsAt(absolute, scaled.value, end_);
  buildFrcAt(fraction, absolute.value, end_);
  buildRcpAt(inverse, fraction.value, end_);
  BuilderValue zero;
  makeSplatConstantAt(zero, f32(2), end_, 0.0);
  // The first two pairs are compared and the last two are the arms: inverse if scaled < 0,
  // otherwise absolute.
  buildCmovAt(choice, IrCompareCondition::LT, scaled, zero, inverse, absolute);
  BuilderValue negated;
  buildUnaryAt(negated, choice, IrOpcode::NEG);
  // The point is still the branch after all the calls. Each new instruction goes directly before
  // it and so after the earlier ones, which gives call order.
  EXPECT_EQ(negated.insertionPoint, end_);
  EXPECT_EQ(renumbered(printed(block_)),
            "block:1 - entry\n"
            "  <-- \n"
            "  %2 2/fp32 ADD %3, fp32{1.0, 1.0}\n"
            "  %4 2/fp32 MUL %2, fp32{0.5, 0.5}\n"
            "  %5 2/fp32 ABS %4\n"
            "  %6 2/fp32 FRC %5\n"
            "  %7 2/fp32 RCP %6\n"
            "  %8 2/fp32 CMOV.lt (%4, fp32{0.0, 0.0}) %7, %5\n"
            "  %9 2/fp32 NEG %8\n"
            "  %10 void BR \n"
            "  --> block:11\n\n");

  BuilderValue scalar;
  makeBuilderValue(scalar, f32Splat(1.0, 1), end_);
  // First a compare operand with one lane against one with two, then an arm with one lane beside
  // an arm with two. Both mismatches are refused.
  EXPECT_INTERNAL_ERROR(buildCmovAt(choice, IrCompareCondition::LT, scaled, scalar, inverse,
                                    absolute));
  EXPECT_INTERNAL_ERROR(buildCmovAt(choice, IrCompareCondition::LT, scaled, zero, inverse,
                                    scalar));
}

TEST_F(InstructionBuildersTest, OperandTreesAndChains) {
  IrValue* a = value(f32(1), 1);
  IrValue* b = value(f32(1), 2);
  IrValue* c = value(f32(1), 3);
  IrValue* d = value(f32(1), 4);
  IrInstruction* ab = binary(IrOpcode::ADD, a, b);
  IrInstruction* abc = binary(IrOpcode::ADD, ab, c);
  IrInstruction* root = binary(IrOpcode::ADD, abc, d);

  OperandLeafList leaves;
  collectOperandTree(root, leaves, false);
  // The last operand is visited first, so ((a + b) + c) + d yields d, c, b, a.
  EXPECT_EQ(names(leaves), "%4 %3 %2 %1");
  IrValue* chain = buildBinaryChain(end_, IrOpcode::ADD, f32(1), leaves);
  // ((d + c) + b) + a, in that order just before the point.
  auto* last = cast<IrInstruction>(chain);
  auto* middle = cast<IrInstruction>(last->getOperand(0));
  auto* first = cast<IrInstruction>(middle->getOperand(0));
  EXPECT_EQ(first->getOperand(0), d);
  EXPECT_EQ(first->getOperand(1), c);
  EXPECT_EQ(middle->getOperand(1), b);
  EXPECT_EQ(last->getOperand(1), a);
  EXPECT_EQ(first->getNext(), middle);
  EXPECT_EQ(middle->getNext(), last);
  EXPECT_EQ(last->getNext(), end_);

  // An inner node used twice, or of another opcode, is a leaf.
  IrInstruction* shared = binary(IrOpcode::MUL, a, b);
  IrInstruction* twice = binary(IrOpcode::MUL, shared, c);
  // Exists only to give shared a second user, which makes it a leaf in the tree below.
  binary(IrOpcode::SUB, shared, d);
  IrInstruction* mixed = binary(IrOpcode::MUL, twice, binary(IrOpcode::ADD, c, d));
  leaves.clear();
  collectOperandTree(mixed, leaves, false);
  // The operands of mixed are visited from the right: the ADD is a leaf because of its opcode,
  // then twice opens into c and shared.
  ASSERT_EQ(leaves.size(), 3u);
  EXPECT_EQ(leaves[1], c);
  EXPECT_EQ(leaves[2], shared);
  EXPECT_EQ(cast<IrInstruction>(leaves[0])->getOpcode(), IrOpcode::ADD);

  // An operand with the root's opcode in another block is expanded only across blocks.
  IrBasicBlock* later = IrBasicBlock::create(function_, "later", SourceLocation());
  // The binary helper inserts before the last instruction, so the new block needs one first.
  IrBrInstruction::create(later, SourceLocation());
  IrInstruction* far = binary(IrOpcode::ADD, binary(IrOpcode::ADD, a, b), c, later);
  leaves.clear();
  collectOperandTree(far, leaves, false);
  // The leaves are c and the whole a + b, which sits in the other block and is not opened.
  EXPECT_EQ(leaves.size(), 2u);
  IrInstruction* inner = binary(IrOpcode::ADD, binary(IrOpcode::ADD, a, b), c);
  IrInstruction* outer = binary(IrOpcode::ADD, inner, d, later);
  leaves.clear();
  collectOperandTree(outer, leaves, false);
  EXPECT_EQ(names(leaves), "%4 " + printed(inner, 0, true));
  leaves.clear();
  collectOperandTree(outer, leaves, true);
  EXPECT_EQ(names(leaves), "%4 %3 %2 %1");

  OperandLeafList single;
  single.push_back(a);
  const std::uint32_t before = block_->getInstructionCount();
  // With a single leaf there is nothing to combine, so the leaf itself is returned and the block
  // does not grow. An empty list has no value to return and is an error.
  EXPECT_EQ(buildBinaryChain(end_, IrOpcode::ADD, f32(1), single), a);
  EXPECT_EQ(block_->getInstructionCount(), before);
  EXPECT_INTERNAL_ERROR(buildBinaryChain(end_, IrOpcode::ADD, f32(1), OperandLeafList()));
}

}  // namespace
}  // namespace vorna
