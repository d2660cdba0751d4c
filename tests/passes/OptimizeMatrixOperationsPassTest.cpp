// "optimize matrix operations": transpositions folded into matrix-vector products, product
// chains regrouped around their constant-buffer factors, protected outputs left alone, and
// the IR never touched.
#include <gtest/gtest.h>

#include "../analysis/MatrixGraphFixture.h"
#include "ir/ProgramBinding.h"
#include "passes/OptimizeMatrixOperationsPass.h"

namespace vorna {
namespace {

using testing::MatrixGraphTest;

class OptimizeMatrixOperationsPassTest : public MatrixGraphTest {
protected:
  std::string optimised() {
    runMatrixOpsAnalysis({createOptimizeMatrixOperationsPass});
    return graphs();
  }
  std::vector<IrValue*> columnsOf(const std::vector<IrValue*>& matrix) {
    std::vector<IrValue*> columns;
    for (std::uint32_t k = 0; k < componentsOf(matrix[0]); ++k)
      columns.push_back(gather(matrix, k));
    return columns;
  }
};

TEST_F(OptimizeMatrixOperationsPassTest, TranspositionsFoldIntoMatrixVectorProducts) {
  std::vector<IrValue*> m = rows("m", 4);
  std::vector<IrValue*> n = rows("n", 4);
  use(named(rowDot(columnsOf(m), row("v")), "p"));
  use(named(broadcastMad(row("w"), columnsOf(n)), "s"));
  // A product of two matrices has nothing to fold.
  std::vector<IrValue*> packs = columnDot(columnsOf(rows("a", 2, 2)), rows("b", 2, 2));
  for (std::size_t i = 0; i < packs.size(); ++i) use(named(packs[i], "q" + std::to_string(i)));
  const std::string before = body();
  runMatrixOpsAnalysis();
  EXPECT_EQ(graphs(),
            "{p} <- T((T([m0 m1 m2 m3]:4):4 * T([v]:4):1):1):4\n"
            "{s} <- ([w]:4 * T([n0 n1 n2 n3]:4):4):4\n"
            "{q0 q1} <- (T([a0 a1]:2):2 * [b0 b1]:2):2\n");
  // transposition(M) * v becomes v * M, and v * transposition(M) becomes M * v.
  EXPECT_EQ(optimised(),
            "{p} <- T((T([v]:4):1 * [m0 m1 m2 m3]:4):1):4\n"
            "{s} <- ([n0 n1 n2 n3]:4 * [w]:4):4\n"
            "{q0 q1} <- (T([a0 a1]:2):2 * [b0 b1]:2):2\n");
  EXPECT_EQ(body(), before);
}

TEST_F(OptimizeMatrixOperationsPassTest, UniformNeighboursOfAChainAreMultipliedFirst) {
  // ((v * U1) * U2) * W with U1 and U2 from constant buffers.
  IrValue* s1 = named(broadcastMad(row("v"), rows("u", 4, 4, true)), "s1");
  IrValue* s2 = named(broadcastMad(s1, rows("k", 4, 4, true)), "s2");
  use(named(broadcastMad(s2, rows("w", 4)), "s3"));
  EXPECT_EQ(optimised(),
            "{s3} <- (([v]:4 * ([u0 u1 u2 u3]:4 * [k0 k1 k2 k3]:4):4):4 * [w0 w1 w2 w3]:4):4\n");
}

TEST_F(OptimizeMatrixOperationsPassTest, UniformMatrixChainsBecomeLeftAssociated) {
  // U1 * (U2 * U3), all from constant buffers; a second user of U2 * U3 keeps it whole.
  std::vector<IrValue*> u2u3 = columnDot(rows("b", 2, 2, true), rows("c", 2, 2, true));
  named(u2u3[0], "r0");
  named(u2u3[1], "r1");
  std::vector<IrValue*> chain = columnDot(rows("a", 2, 2, true), u2u3);
  use(named(chain[0], "p0"));
  use(named(chain[1], "p1"));
  EXPECT_EQ(optimised(), "{p0 p1} <- (([a0 a1]:2 * [b0 b1]:2):2 * [c0 c1]:2):2\n");

  std::vector<IrValue*> other = columnDot(rows("d", 2, 2, true), u2u3);
  use(named(other[0], "o0"));
  use(named(other[1], "o1"));
  EXPECT_EQ(optimised(),
            "{p0 p1} <- ([a0 a1]:2 * ([b0 b1]:2 * [c0 c1]:2):2):2\n"
            "{o0 o1} <- ([d0 d1]:2 * ([b0 b1]:2 * [c0 c1]:2):2):2\n");
}

TEST_F(OptimizeMatrixOperationsPassTest, RootsFeedingAnInvariantOutputAreLeftAlone) {
  IrArgument* position =
      main_->addArgument(ptr(f32(4)), "position", ARGUMENT_OUT, SourceLocation());
  VaryingBinding::create(BindingListAnnotation::create(position, BindingCategory::VARYING),
                         VaryingSemantic::POSITION, 0, 0, SourceLocation(), 0, 0, 1, "position",
                         SourceLocation());
  std::vector<IrValue*> m = rows("m", 4);
  IrValue* p = named(rowDot(columnsOf(m), row("v")), "p");
  store(body_, p, position);
  EXPECT_EQ(optimised(), "{p} <- T((T([m0 m1 m2 m3]:4):4 * T([v]:4):1):1):4\n");
}

}  // namespace
}  // namespace vorna
