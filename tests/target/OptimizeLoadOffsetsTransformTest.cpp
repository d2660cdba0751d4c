// "optimize load offsets (t)": loads of one array element share one address Imae.
#include <gtest/gtest.h>

#include <string>

#include "support/NodeGraphBuilder.h"
#include "target/OptimizeLoadOffsetsTransform.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetMemoryNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// The tests build loads on the fixture's graph and then compare dumps. A load adds a base and an
// offset, and the offset is usually an Imae of index, stride and constant.
class OptimizeLoadOffsetsTest : public NodeGraphTest {
protected:
  // The transform rewrites the graph in place, so a test that expects no change must take its own
  // dump before calling this.
  std::string optimize() {
    NodeTransformRef transform;
    createOptimizeLoadOffsetsTransform(transform);
    EXPECT_TRUE(transform->run(*graph()));
    return g->dumpBody();
  }
  Imae* imae(NodeRef index, NodeRef stride, std::uint32_t constant) {
    // The constant sits in the low bits with bit 16 set as well, so 4 appears as 0x10004 in the
    // dumps. It is this whole word that moves to the load when an Imae is shared.
    auto* imm = g->intImm(T::I32, {constant | 0x10000});
    return g->with(Imae::create(graph(), true, Imae::U32), {index, stride, imm});
  }
  TargetLoadNode* load(NodeRef base, NodeRef offset) {
    TargetLoadNode* node =
        TargetLoadNode::create(graph(), T::F32, 4, MemoryAccessKind::ABSOLUTE, 1, 0, true);
    // Each load hangs on the entry chain and not on the previous load, so the loads are
    // independent of one another.
    return g->with(node, {base, offset, g->entryChain()});
  }
};

TEST_F(OptimizeLoadOffsetsTest, LoadsOfOneElementShareTheFirstImae) {
  // The third load's stride differs, so it keeps its own Imae.
  Node* base = g->reg(T::I32, 1);
  Node* index = g->reg(T::I16, 2);
  // Base + (index * 16 + constant) is regrouped as (index * 16 + base) + constant. The first part
  // is equal for both loads, so %6 takes the base as its addend and the loads keep 0x10000 and
  // 0x10004 as offsets. The second stride %8 and Imae %10 vanish.
  load(base, imae(index, g->intImm(T::I16, {16}), 0));
  load(base, imae(index, g->intImm(T::I16, {16}), 4));
  load(base, imae(index, g->intImm(T::I16, {32}), 8));
  EXPECT_EQ(optimize(),
            "%2 = read reg 1(%0) : i32, ch\n"
            "%3 = read reg 2(%0) : i16, ch\n"
            "%4 = imm: 0x10() : i16\n"
            "%5 = imm: 0x10000() : i32\n"
            "%6 = Imae.sgn(%3 lo, %4 lo, %2 u32) : i32\n"
            "%7 = Ldad.fetch1(%6, %5, %0) : f32\n"
            "%9 = imm: 0x10004() : i32\n"
            "%11 = Ldad.fetch1(%6, %9, %0) : f32\n"
            "%12 = imm: 0x20() : i16\n"
            "%13 = imm: 0x10008() : i32\n"
            "%14 = Imae.sgn(%3 lo, %12 lo, %13 u32) : i32\n"
            "%15 = Ldad.fetch1(%2, %14, %0) : f32\n");
}

TEST_F(OptimizeLoadOffsetsTest, StridesCompareByLaneZeroOnly) {
  // Equal immediates count as equal bases too; the second base and stride go.
  Node* index = g->reg(T::I16, 2);
  // The strides {4, 0} and {4, 7} agree in lane 0, the half the Imae reads, so they count as
  // equal. Creating the Imae before the base makes the base %6, which is why %5 refers to a higher
  // id once the base becomes its addend.
  auto* imae2 = imae(index, g->intImm(T::V2I16, {4, 0}), 0);
  load(g->intImm(T::I32, {64}), imae2);
  auto* imae3 = imae(index, g->intImm(T::V2I16, {4, 7}), 4);
  load(g->intImm(T::I32, {64}), imae3);
  EXPECT_EQ(optimize(),
            "%2 = read reg 2(%0) : i16, ch\n"
            "%3 = imm: 0x4 0x0() : v2i16\n"
            "%4 = imm: 0x10000() : i32\n"
            "%5 = Imae.sgn(%2 lo, %3 lo, %6 u32) : i32\n"
            "%6 = imm: 0x40() : i32\n"
            "%7 = Ldad.fetch1(%5, %4, %0) : f32\n"
            "%9 = imm: 0x10004() : i32\n"
            "%12 = Ldad.fetch1(%5, %9, %0) : f32\n");
}

TEST_F(OptimizeLoadOffsetsTest, DifferentHalfSelectsOrBasesAreNeverGrouped) {
  Node* index = g->reg(T::I16, 2);
  IntImmediateNode* stride = g->intImm(T::I16, {16});
  load(g->reg(T::I32, 1), imae(index, stride, 0));
  Imae* high = imae(index, stride, 4);
  // Index, stride and base match the first load, so only the half read from the index sets this
  // one apart. The third load differs by its base register instead.
  high->setHalfSelect(0, Imae::HIGH_HALF);
  load(g->reg(T::I32, 1), high);
  load(g->reg(T::I32, 3), imae(index, stride, 8));
  std::string before = g->dumpBody();
  EXPECT_EQ(optimize(), before);
}

TEST_F(OptimizeLoadOffsetsTest, ImaeAtTheBaseIsNoCandidate) {
  // Grouping it would make the Imae its own addend.
  Node* index = g->reg(T::I16, 2);
  auto* imm = g->intImm(T::I32, {0x10000});
  // The Imae is the load's base and the immediate its offset, the reverse of the other tests. Both
  // loads match, so only the operand position prevents sharing.
  load(imae(index, g->intImm(T::I16, {16}), 0), imm);
  auto* imm2 = g->intImm(T::I32, {0x10000});
  load(imae(index, g->intImm(T::I16, {16}), 0), imm2);
  std::string before = g->dumpBody();
  EXPECT_EQ(optimize(), before);
}

TEST_F(OptimizeLoadOffsetsTest, OperandsCompareAsTheSameNodeImmediatesOrStructure) {
  Node* read = g->reg(T::I32, 1);
  Node* sameRead = g->reg(T::I32, 1);
  Node* otherRead = g->reg(T::I32, 2);
  // The immediates differ in type and lane count, yet compare equal because lane 0 is 8 in both.
  // The two reads of register 1 are separate nodes and match by structure.
  Node* eight = g->intImm(T::V2I16, {8, 1});
  Node* eightAgain = g->intImm(T::I32, {8});
  Node* nine = g->intImm(T::I32, {9});
  EXPECT_TRUE(areOffsetOperandsEqual(read, read));
  EXPECT_TRUE(areOffsetOperandsEqual(read, sameRead));
  EXPECT_FALSE(areOffsetOperandsEqual(read, otherRead));
  EXPECT_TRUE(areOffsetOperandsEqual(eight, eightAgain));
  EXPECT_FALSE(areOffsetOperandsEqual(eight, nine));
  EXPECT_FALSE(areOffsetOperandsEqual(read, nullptr));
}

}  // namespace
}  // namespace vorna::testing
