// "rewrite matrix ops": each recognised product becomes new DOT, SHUF, MUL and ADD
// instructions in front of its results, the results lose their uses, and the values the
// program computes stay the same.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "../analysis/MatrixGraphFixture.h"
#include "passes/OptimizeMatrixOperationsPass.h"
#include "passes/RewriteMatrixOpsPass.h"
#include "support/Casting.h"

namespace vorna {
namespace {

using testing::MatrixGraphTest;

class RewriteMatrixOpsPassTest : public MatrixGraphTest {
protected:
  // Opcode names of the instructions that the pass added, with their counts.
  std::string added(const std::set<IrInstruction*>& before) const {
    std::map<std::string, int> counts;
    for (IrInstruction* instruction : *body_)
      if (before.count(instruction) == 0) ++counts[getOpcodeName(instruction->getOpcode())];
    std::string text;
    for (const auto& [name, count] : counts) text += std::to_string(count) + " " + name + " ";
    return text;
  }
  std::set<IrInstruction*> instructions() const {
    std::set<IrInstruction*> all;
    for (IrInstruction* instruction : *body_) all.insert(instruction);
    return all;
  }
  // The folded lanes of what each store writes.
  static std::vector<double> written(const std::vector<IrInstruction*>& stores,
                                     std::uint32_t lanes) {
    std::vector<double> values;
    for (IrInstruction* st : stores)
      for (std::uint32_t lane = 0; lane < lanes; ++lane) values.push_back(folded(st, lane));
    return values;
  }
  // A 4x4 matrix of constants, row i holding i*4+1 .. i*4+4.
  std::vector<IrValue*> constantMatrix(const char* prefix, double offset = 0) {
    std::vector<IrValue*> made;
    for (int i = 0; i < 4; ++i) {
      double base = offset + i * 4;
      made.push_back(
          constantRow(prefix + std::to_string(i), {base + 1, base + 2, base + 3, base + 4}));
    }
    return made;
  }
};

TEST_F(RewriteMatrixOpsPassTest, MatrixTimesVectorBecomesFourDotsAndOnePack) {
  IrValue* v = constantRow("v", {1, -2, 3, 0.5});
  IrShufInstruction* old = rowDot(constantMatrix("m"), v);
  IrInstruction* out = use(old);
  const std::set<IrInstruction*> before = instructions();
  const std::vector<double> expected = written({out}, 4);
  ASSERT_TRUE(run(PassRef(makeObject<RewriteMatrixOpsPass>())));
  EXPECT_EQ(added(before), "4 DOT4 1 SHUF ");
  EXPECT_FALSE(old->hasUses());
  // The new code stands in front of the old result.
  EXPECT_EQ(old->getPrevious(), out->getOperand(0));
  EXPECT_EQ(written({out}, 4), expected);
}

TEST_F(RewriteMatrixOpsPassTest, VectorTimesMatrixBecomesSplatsProductsAndSums) {
  IrInstruction* old = broadcastMad(constantRow("v", {2, 0.5, -1, 3}), constantMatrix("c"));
  IrInstruction* out = use(old);
  const std::set<IrInstruction*> before = instructions();
  const std::vector<double> expected = written({out}, 4);
  ASSERT_TRUE(run(PassRef(makeObject<RewriteMatrixOpsPass>())));
  EXPECT_EQ(added(before), "3 ADD 4 MUL 4 SHUF ");
  EXPECT_FALSE(old->hasUses());
  EXPECT_EQ(written({out}, 4), expected);
}

TEST_F(RewriteMatrixOpsPassTest, MatrixTimesMatrixBecomesOneSumOfProductsPerRow) {
  std::vector<IrValue*> packs = columnDot(constantMatrix("a"), constantMatrix("b", 0.25));
  std::vector<IrInstruction*> outs;
  for (IrValue* p : packs) outs.push_back(use(p));
  const std::set<IrInstruction*> before = instructions();
  const std::vector<double> expected = written(outs, 4);
  ASSERT_TRUE(run(PassRef(makeObject<RewriteMatrixOpsPass>())));
  EXPECT_EQ(added(before), "12 ADD 16 MUL 16 SHUF ");
  for (IrValue* p : packs) EXPECT_FALSE(p->hasUses());
  EXPECT_EQ(written(outs, 4), expected);
}

TEST_F(RewriteMatrixOpsPassTest, ReshapedGraphsKeepTheirValues) {
  // A transposed matrix times a vector and a vector times a transposed matrix, with the
  // transpositions folded away: the folded results do not change.
  std::vector<IrValue*> m = constantMatrix("m");
  std::vector<IrValue*> columns;
  for (std::uint32_t k = 0; k < 4; ++k) columns.push_back(gather(m, k));
  std::vector<IrInstruction*> outs;
  outs.push_back(use(rowDot(columns, constantRow("v", {1, 2, -1, 0.5}))));
  outs.push_back(use(broadcastMad(constantRow("w", {0.5, -3, 2, 1}), columns)));
  const std::vector<double> expected = written(outs, 4);
  runMatrixOpsAnalysis({createOptimizeMatrixOperationsPass, createRewriteMatrixOpsPass});
  EXPECT_EQ(written(outs, 4), expected);
}

TEST_F(RewriteMatrixOpsPassTest, AProductSharedByTwoGraphsIsDefinedBeforeBothUseIt) {
  // u = M * v feeds B = N * u and A = u * C. A's sum ends before B's pack, but A completes
  // after it (at the store that follows), so B's root comes first: u's new code must still
  // stand before A's.
  IrValue* u = rowDot({constantRow("m0", {1, 2}), constantRow("m1", {-1, 3})},
                      constantRow("v", {0.5, 2}));
  IrInstruction* s0 = broadcast(u, 0, 2);
  IrInstruction* p0 = bin(IrOpcode::MUL, constantRow("c0", {2, 1}), s0);
  IrInstruction* s1 = broadcast(u, 1, 2);
  IrInstruction* p1 = bin(IrOpcode::MUL, constantRow("c1", {-1, 4}), s1);
  IrValue* d0 = bin(IrOpcode::DOT2, constantRow("n0", {1, 1}), u, f32(1));
  IrValue* d1 = bin(IrOpcode::DOT2, constantRow("n1", {2, -1}), u, f32(1));
  IrInstruction* a = bin(IrOpcode::ADD, p0, p1);
  IrShufInstruction* b = pack({d0, d1});
  std::vector<IrInstruction*> outs = {use(a), use(b)};
  const std::vector<double> expected = written(outs, 2);
  ASSERT_TRUE(run(PassRef(makeObject<RewriteMatrixOpsPass>())));
  for (IrInstruction* instruction : *body_)
    for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
      auto* operand = vorna::dyn_cast<IrInstruction>(instruction->getOperand(i));
      if (operand == nullptr || operand->getBlock() != body_) continue;
      bool before = false;
      for (IrInstruction* earlier = instruction->getPrevious(); earlier != nullptr && !before;
           earlier = earlier->getPrevious())
        before = earlier == operand;
      EXPECT_TRUE(before) << printed(instruction) << " uses " << printed(operand, 0, true);
    }
  EXPECT_EQ(written(outs, 2), expected);
}

}  // namespace
}  // namespace vorna
