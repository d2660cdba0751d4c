// "mad folding (t)": Imae(iuMad(a, d1, d2), c1, c2) becomes Imae(a, d1 * c1, d2 * c1 + c2).
#include <gtest/gtest.h>

#include <string>

#include "support/NodeGraphBuilder.h"
#include "target/MadFoldingTransform.h"
#include "target/TargetIntegerNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// Each test builds an Imae fed by a mad, runs the pass and reads the result from the printed body
// or from the Imae itself, which is rewired in place and keeps its id.
class MadFoldingTest : public NodeGraphTest {
protected:
  std::string fold() {
    NodeTransformRef transform;
    createMadFoldingTransform(transform);
    EXPECT_TRUE(transform->run(*graph()));
    return g->dumpBody();
  }
  // The register write gives the Imae a reader. It hangs on the entry chain and is not tied to the
  // exit, which is enough for this pass.
  Imae* imae(NodeRef a, NodeRef factor, NodeRef addend) {
    Imae* node = g->with(Imae::create(graph(), false, Imae::U32), {a, factor, addend});
    g->with(WriteRegNode::create(graph(), 9), {node, g->entryChain()});
    return node;
  }
};

TEST_F(MadFoldingTest, NestedConstantMadFoldsIntoTheImae) {
  // (a * 4 + 8) * 3 + 1 = a * 12 + 25; the iuMad and its four immediates go.
  auto* imm = g->intImm(T::I32, {8});
  auto* imm2 = g->intImm(T::I32, {4});
  MadNode* inner = g->mad(NodeOp::IUMAD, T::I32, g->reg(T::I32, 1), imm2, imm);
  auto* imm3 = g->intImm(T::I32, {1});
  // The new factor takes the type of the old one, so 4 * 3 = 12 prints as an i16 0xC, while the
  // addend 8 * 3 + 1 = 25 is an i32 0x19.
  imae(inner, g->intImm(T::I16, {3}), imm3);
  EXPECT_EQ(fold(),
            "%4 = read reg 1(%0) : i32, ch\n"
            "%8 = Imae.usgn(%4 lo, %10 lo, %11 u32) : i32\n"
            "%9 = write reg 9(%8, %0) : ch\n"
            "%10 = imm: 0xC() : i16\n"
            "%11 = imm: 0x19() : i32\n");
}

TEST_F(MadFoldingTest, SharedMadStaysForItsOtherReader) {
  // (a * 4 + 4) * 4 + 4 = a * 16 + 20.
  IntImmediateNode* four = g->intImm(T::I32, {4});
  MadNode* inner = g->mad(NodeOp::IUMAD, T::I32, g->reg(T::I32, 1), four, four);
  // A second reader of the mad. Folding still rewires the Imae to register 1, but the mad and its
  // immediate have to stay for this write.
  g->with(WriteRegNode::create(graph(), 5), {inner, g->entryChain()});
  imae(inner, four, four);
  EXPECT_EQ(fold(),
            "%2 = imm: 0x4() : i32\n"
            "%3 = read reg 1(%0) : i32, ch\n"
            "%4 = iuMad(%3 xyzw, %2 xyzw, %2 xyzw, _) : i32.x\n"
            "%5 = write reg 5(%4, %0) : ch\n"
            "%6 = Imae.usgn(%3 lo, %8 lo, %9 u32) : i32\n"
            "%7 = write reg 9(%6, %0) : ch\n"
            "%8 = imm: 0x10() : i32\n"
            "%9 = imm: 0x14() : i32\n");
}

TEST_F(MadFoldingTest, ImmediateStandingForSeveralConstantsIsDeletedOnce) {
  IntImmediateNode* two = g->intImm(T::I32, {2});
  // The one immediate serves as both constants of the mad and, below, both of the Imae. (a * 2 +
  // 2) * 2 + 2 gives a * 4 + 6, and the node loses all four uses in one fold.
  MadNode* inner = g->mad(NodeOp::IUMAD, T::I32, g->reg(T::I32, 1), two, two);
  imae(inner, two, two);
  EXPECT_EQ(fold(),
            "%3 = read reg 1(%0) : i32, ch\n"
            "%5 = Imae.usgn(%3 lo, %7 lo, %8 u32) : i32\n"
            "%6 = write reg 9(%5, %0) : ch\n"
            "%7 = imm: 0x4() : i32\n"
            "%8 = imm: 0x6() : i32\n");
}

TEST_F(MadFoldingTest, ProductIsTruncatedToTheFactorWidth) {
  auto* imm = g->intImm(T::I32, {0});
  auto* imm2 = g->intImm(T::I32, {0x300});
  MadNode* inner = g->mad(NodeOp::IUMAD, T::I32, g->reg(T::I32, 1), imm2, imm);
  auto* imm3 = g->intImm(T::I32, {0});
  // 0x300 * 0x100 is 0x30000, whose low sixteen bits are zero, so the new i16 factor is 0.
  Imae* node = imae(inner, g->intImm(T::I16, {0x100}), imm3);
  fold();
  EXPECT_EQ(cast<IntImmediateNode>(node->getInputNode(1))->getLane(0).value, 0u);
}

// Each row breaks one condition and keeps the others foldable. Constants count by their sign in
// their own type: 0x8000 is negative as an i16, and 0xFFFFFFFF is -1 as an i32.
TEST_F(MadFoldingTest, NegativeOrNonConstantTermsLeaveTheNodesAlone) {
  // c1 and c2 are the factor and addend of the Imae, d1 and d2 those of the mad. With
  // computedAddend set, a register read takes the place of d2.
  struct Case {
    const char* title;
    NodeOpcode opcode;
    T factorType;
    std::int64_t c1;
    std::int64_t c2;
    std::int64_t d1;
    std::int64_t d2;
    bool computedAddend;
  };
  const Case cases[] = {
      {"16-bit 0x8000 factor", NodeOp::IUMAD, T::I16, 0x8000, 1, 4, 8, false},
      {"32-bit addend 0x80000000", NodeOp::IUMAD, T::I16, 3, 0x80000000, 4, 8, false},
      {"inner factor 0xFFFFFFFF", NodeOp::IUMAD, T::I16, 3, 1, 0xFFFFFFFF, 8, false},
      {"inner addend -1", NodeOp::IUMAD, T::I16, 3, 1, 4, -1, false},
      {"signed mad", NodeOp::ISMAD, T::I16, 3, 1, 4, 8, false},
      {"computed inner addend", NodeOp::IUMAD, T::I16, 3, 1, 4, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    destroyObject(g);
    g = makeObject<NodeGraphBuilder>();
    NodeRef addend =
        c.computedAddend ? NodeRef(g->reg(T::I32, 2)) : NodeRef(g->intImm(T::I32, {c.d2}));
    auto* imm = g->intImm(T::I32, {c.d1});
    MadNode* inner = g->mad(c.opcode, T::I32, g->reg(T::I32, 1), imm, addend);
    auto* imm2 = g->intImm(T::I32, {c.c2});
    Imae* node = imae(inner, g->intImm(c.factorType, {c.c1}), imm2);
    std::string before = g->dumpBody();
    EXPECT_EQ(fold(), before);
    // The equal dump already shows that nothing changed; this check also names the link that a
    // fold would have cut.
    EXPECT_EQ(node->getInputNode(0), inner);
  }
}

}  // namespace
}  // namespace vorna::testing
