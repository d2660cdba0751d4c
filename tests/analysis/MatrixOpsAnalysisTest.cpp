// The matrix ops analysis with its product matchers: the three shapes as the library
// spells them, what stops a shape from being recognised, the linking of chained products
// and the order of the roots.
#include <gtest/gtest.h>

#include "MatrixGraphFixture.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::MatrixGraphTest;

class MatrixOpsAnalysisTest : public MatrixGraphTest {};

TEST_F(MatrixOpsAnalysisTest, MatrixTimesVectorIsOneRowDotProduct) {
  std::vector<IrValue*> m = rows("m", 4);
  IrValue* v = row("v");
  use(named(rowDot(m, v), "p"));
  runMatrixOpsAnalysis();
  // The matchers that the second to fourth DOT started hold fewer rows than the pack.
  EXPECT_EQ(graphs(), "{p} <- T(([m0 m1 m2 m3]:4 * T([v]:4):1):1):4\n");
}

TEST_F(MatrixOpsAnalysisTest, RowDotTakesOnlyDotsOfOneWidthAndOneVector) {
  std::vector<IrValue*> m = rows("m", 4);
  IrValue* v = row("v");
  IrValue* other = row("other");
  IrValue* narrow = row("x", 3);
  IrValue* d0 = bin(IrOpcode::DOT4, m[0], v, f32(1));
  bin(IrOpcode::DOT3, narrow, v, f32(1));
  bin(IrOpcode::DOT4, m[1], other, f32(1));
  IrValue* d1 = bin(IrOpcode::DOT4, m[1], v, f32(1));
  IrValue* d2 = bin(IrOpcode::DOT4, m[2], v, f32(1));
  IrValue* d3 = bin(IrOpcode::DOT4, m[3], v, f32(1));
  // A pack of only the first two DOTs completes nothing; the full one does.
  use(pack({d0, d1}));
  use(named(pack({d0, d1, d2, d3}), "p"));
  runMatrixOpsAnalysis();
  EXPECT_EQ(graphs(), "{p} <- T(([m0 m1 m2 m3]:4 * T([v]:4):1):1):4\n");
}

TEST_F(MatrixOpsAnalysisTest, VectorTimesMatrixCompletesAfterItsLastAdd) {
  // Four terms complete at the instruction after the third ADD, whatever it is.
  std::vector<IrValue*> c = rows("c", 4);
  IrValue* v = row("v");
  named(broadcastMad(v, c), "sum4");
  broadcast(v, 0, 4);
  runMatrixOpsAnalysis();
  EXPECT_EQ(graphs(), "{sum4} <- ([v]:4 * [c0 c1 c2 c3]:4):4\n");
}

TEST_F(MatrixOpsAnalysisTest, ShortVectorTimesMatrixWaitsForAnInstructionThatIsNoShuf) {
  std::vector<IrValue*> c = rows("c", 2, 3);
  IrValue* v = row("v", 2);
  IrInstruction* sum = broadcastMad(v, c);
  named(sum, "sum2");
  // A SHUF after the last ADD does not end the pattern; the block ends before anything else.
  broadcast(v, 1, 3);
  runMatrixOpsAnalysis();
  EXPECT_EQ(graphs(), "");

  use(sum);
  runMatrixOpsAnalysis();
  EXPECT_EQ(graphs(), "{sum2} <- ([v]:2 * [c0 c1]:3):3\n");
}

TEST_F(MatrixOpsAnalysisTest, BroadcastShapesThatAreNoProduct) {
  IrValue* v = row("v");
  IrValue* c0 = row("c0");
  IrValue* c1 = row("c1");
  // A single term never completes.
  IrInstruction* alone = bin(IrOpcode::MUL, c0, broadcast(v, 0, 4));
  use(alone);
  // The sum with its operands swapped is not the running sum.
  IrInstruction* first = bin(IrOpcode::MUL, c0, broadcast(v, 0, 4));
  IrInstruction* second = bin(IrOpcode::MUL, c1, broadcast(v, 1, 4));
  use(bin(IrOpcode::ADD, second, first));
  // The second broadcast only needs component 1 in lane 0.
  IrInstruction* p0 = bin(IrOpcode::MUL, c0, broadcast(v, 0, 4));
  IrInstruction* p1 = bin(IrOpcode::MUL, c1, shuf(f32(4), {v}, {{0, 1}, {0, 3}, {0, 0}, {0, 2}}));
  use(named(bin(IrOpcode::ADD, p0, p1), "sum"));
  runMatrixOpsAnalysis();
  EXPECT_EQ(graphs(), "{sum} <- ([v]:2 * [c0 c1]:4):4\n");
}

TEST_F(MatrixOpsAnalysisTest, SquareMatrixProductIsOneColumnDotProduct) {
  std::vector<IrValue*> a = rows("a", 2, 3);
  std::vector<IrValue*> b = rows("b", 3, 2);
  std::vector<IrValue*> packs = columnDot(a, b);
  named(packs[0], "p0");
  named(packs[1], "p1");
  for (IrValue* p : packs) use(p);
  MatrixOpsAnalysis& analysis = runMatrixOpsAnalysis();
  EXPECT_EQ(graphs(), "{p0 p1} <- ([a0 a1]:3 * [b0 b1 b2]:2):2\n");
  // The code of the product goes before its first result.
  MatrixOpBlockInfoRef info;
  analysis.getBlockInfo(info, *body_);
  EXPECT_EQ(info->getInsertionPoint(0), packs[0]);
}

TEST_F(MatrixOpsAnalysisTest, ColumnDotNeedsAsManyLeftRowsAsResultColumns) {
  // Two left rows against three result columns, and one left row (a vector): neither
  // reaches the packs.
  std::vector<IrValue*> b = rows("b", 2, 3);
  for (IrValue* p : columnDot(rows("a", 2, 2), b)) use(p);
  for (IrValue* p : columnDot({row("x", 2)}, b)) use(p);
  runMatrixOpsAnalysis();
  EXPECT_EQ(graphs(), "");
}

TEST_F(MatrixOpsAnalysisTest, MoreLeftRowsThanColumnsGiveOverlappingSquareProducts) {
  // Each matcher stops at the square of rows it started with: rows 0-1 and rows 1-2, each
  // a true product of its own rows.
  std::vector<IrValue*> a = rows("a", 3, 2);
  std::vector<IrValue*> packs = columnDot(a, rows("b", 2, 2));
  for (std::size_t i = 0; i < packs.size(); ++i) use(named(packs[i], "p" + std::to_string(i)));
  runMatrixOpsAnalysis();
  EXPECT_EQ(graphs(),
            "{p0 p1} <- ([a0 a1]:2 * [b0 b1]:2):2\n"
            "{p1 p2} <- ([a1 a2]:2 * [b0 b1]:2):2\n");
}

TEST_F(MatrixOpsAnalysisTest, RowsThatGatherColumnsAreATransposition) {
  std::vector<IrValue*> m = rows("m", 4);
  std::vector<IrValue*> columns;
  for (std::uint32_t k = 0; k < 4; ++k) columns.push_back(gather(m, k));
  use(named(rowDot(columns, row("v")), "p"));
  runMatrixOpsAnalysis();
  EXPECT_EQ(graphs(), "{p} <- T((T([m0 m1 m2 m3]:4):4 * T([v]:4):1):1):4\n");
}

TEST_F(MatrixOpsAnalysisTest, GathersInAnotherLaneOrderStayPlainRows) {
  // Lane 0 takes the second operand: the values are not the columns of [m0 m1].
  std::vector<IrValue*> m = rows("m", 2, 2);
  IrValue* g0 = named(shuf(f32(2), {m[0], m[1]}, {{1, 0}, {0, 0}}), "g0");
  IrValue* g1 = named(shuf(f32(2), {m[0], m[1]}, {{1, 1}, {0, 1}}), "g1");
  use(named(rowDot({g0, g1}, row("v", 2)), "p"));
  runMatrixOpsAnalysis();
  EXPECT_EQ(graphs(), "{p} <- T(([g0 g1]:2 * T([v]:2):1):1):2\n");
}

TEST_F(MatrixOpsAnalysisTest, ChainedProductsOfOneBlockBecomeOneGraph) {
  std::vector<IrValue*> m = rows("m", 4);
  std::vector<IrValue*> n = rows("n", 4);
  std::vector<IrValue*> c = rows("c", 3);
  IrValue* u = named(rowDot(m, row("v")), "u");
  use(named(rowDot(n, u), "w"));
  // Three rows take three components of u: another width, not linked.
  use(named(broadcastMad(u, c), "s"));
  runMatrixOpsAnalysis();
  EXPECT_EQ(graphs(),
            "{w} <- T(([n0 n1 n2 n3]:4 * T(T(([m0 m1 m2 m3]:4 * T([v]:4):1):1):4):1):1):4\n"
            "{s} <- ([u]:3 * [c0 c1 c2]:4):4\n");
}

TEST_F(MatrixOpsAnalysisTest, ProductsInDifferentBlocksAreNeverLinked) {
  std::vector<IrValue*> m = rows("m", 2, 2);
  IrValue* u = named(rowDot(m, row("v", 2)), "u");
  IrBasicBlock* next = block(main_, "next");
  br(body_, next);
  IrInstruction* d0 = binary(next, IrOpcode::DOT2, m[0], u, f32(1));
  IrInstruction* d1 = binary(next, IrOpcode::DOT2, m[1], u, f32(1));
  IrShufInstruction* w = IrShufInstruction::create(next, f32(2), 2, SourceLocation());
  w->setOperand(0, d0);
  w->setOperand(1, d1);
  w->setSelector(1, {1, 0});
  named(w, "w");
  ret(next);
  runMatrixOpsAnalysis();
  EXPECT_EQ(graphs(), "{u} <- T(([m0 m1]:2 * T([v]:2):1):1):2\n");
  EXPECT_EQ(graphs(next), "{w} <- T(([m0 m1]:2 * T([u]:2):1):1):2\n");
  // The entry block holds no product but has its entry.
  EXPECT_EQ(graphs(main_->getEntryBlock()), "");
}

TEST_F(MatrixOpsAnalysisTest, UnfinishedPatternsLeaveNoTrace) {
  std::vector<IrValue*> m = rows("m", 4);
  IrValue* v = row("v");
  for (IrValue* r : m) bin(IrOpcode::DOT4, r, v, f32(1));
  MatrixOpsAnalysis& analysis = runMatrixOpsAnalysis();
  EXPECT_EQ(graphs(), "");
  IrBasicBlock* unwalked = block(main_, "late");
  MatrixOpBlockInfoRef info;
  EXPECT_INTERNAL_ERROR(analysis.getBlockInfo(info, *unwalked));
}

TEST_F(MatrixOpsAnalysisTest, RootsFollowTheTwoEndedPartitionOfTheMatchers) {
  // Started in this order: a row DOT that never packs, the vector-matrix product A,
  // another row DOT that never packs, the matrix-vector product B (and one more row DOT
  // from B's second DOT). A and B complete on the same SHUF; the partition swaps B with
  // the first unfinished matcher, so B's root comes first.
  IrValue* x = row("x");
  IrValue* y = row("y");
  bin(IrOpcode::DOT4, x, y, f32(1));
  std::vector<IrValue*> c = rows("c", 4);
  IrValue* v = row("v");
  IrInstruction* sum = bin(IrOpcode::MUL, c[0], broadcast(v, 0, 4));
  for (std::uint32_t k = 1; k < 4; ++k) {
    IrInstruction* scaled = broadcast(v, k, 4);
    if (k == 3) {
      bin(IrOpcode::DOT4, y, x, f32(1));
      IrValue* w = row("w", 2);
      IrValue* b0 = bin(IrOpcode::DOT2, row("n0", 2), w, f32(1));
      IrValue* b1 = bin(IrOpcode::DOT2, row("n1", 2), w, f32(1));
      IrInstruction* product = bin(IrOpcode::MUL, c[k], scaled);
      sum = named(bin(IrOpcode::ADD, sum, product), "a");
      use(named(pack({b0, b1}), "b"));
    } else {
      sum = bin(IrOpcode::ADD, sum, bin(IrOpcode::MUL, c[k], scaled));
    }
  }
  use(sum);
  runMatrixOpsAnalysis();
  EXPECT_EQ(graphs(),
            "{b} <- T(([n0 n1]:2 * T([w]:2):1):1):2\n"
            "{a} <- ([v]:4 * [c0 c1 c2 c3]:4):4\n");
}

}  // namespace
}  // namespace vorna
