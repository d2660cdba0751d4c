// "legalize memory loads (t)": single uniform fetches move up a word, other multiple
// fetches of kind "a" move down one.
#include <gtest/gtest.h>

#include <string>

#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "target/LegalizeMemoryLoadsTransform.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetMemoryNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// Builds small graphs of target loads, runs the transform over them in place, then checks either
// the offset immediate of a load or the dump of the whole graph. The tests cover a move that fits
// in the immediate, a move that has to go to the base register instead, and a load that the
// transform rejects.
class LegalizeMemoryLoadsTest : public NodeGraphTest {
protected:
  std::string legalize() {
    NodeTransformRef transform;
    createLegalizeMemoryLoadsTransform(transform);
    EXPECT_TRUE(transform->run(*graph()));
    return g->dumpBody();
  }
  // The inputs are base, offset and chain in that order, and offsetOf relies on the offset being
  // input 1. Each call makes its own read of register 1, so the dumps show which base belongs to
  // which load.
  TargetLoadNode* load(std::uint32_t count, bool uniform, NodeRef offset,
                       MemoryAccessKind kind = MemoryAccessKind::ABSOLUTE,
                       std::uint32_t elementSize = 4) {
    auto* reg1 = g->reg(T::I32, 1);
    return g->with(TargetLoadNode::create(graph(), T::F32, elementSize, kind, count, 0, uniform),
                   {reg1, offset, g->entryChain()});
  }
  // Works only while input 1 is still an immediate. It returns the full 32-bit value, so a change
  // in the high half would show as well.
  std::uint32_t offsetOf(const TargetLoadNode* node) const {
    return cast<IntImmediateNode>(node->getInputNode(1))->getLane(0).value;
  }
};

TEST_F(LegalizeMemoryLoadsTest, OffsetImmediateMovesByOneWord) {
  struct Case {
    const char* title;
    std::uint32_t count;
    bool uniform;
    MemoryAccessKind kind;
    std::uint32_t before;
    std::uint32_t after;
  };
  // The limit applies to the low 16 bits: 0x1FFFA has the low half 0xFFFA, and adding 4 gives
  // 0xFFFE, the highest result that still stays in the immediate.
  const Case cases[] = {
      {"uniform single fetch", 1, true, MemoryAccessKind::ABSOLUTE, 0x10010, 0x10014},
      {"uniform triple fetch", 3, true, MemoryAccessKind::ABSOLUTE, 0x10010, 0x10010},
      {"uniform grouped fetch", 4, true, MemoryAccessKind::ABSOLUTE, 0x10010, 0x10010},
      {"other double fetch", 2, false, MemoryAccessKind::ABSOLUTE, 0x10008, 0x10004},
      {"other single fetch", 1, false, MemoryAccessKind::ABSOLUTE, 0x10008, 0x10008},
      {"low half at the limit", 1, true, MemoryAccessKind::ABSOLUTE, 0x1FFFA, 0x1FFFE},
      {"per-thread", 2, false, MemoryAccessKind::LOCAL, 0x10008, 0x10008},
      {"texture", 1, true, MemoryAccessKind::TEXTURE, 0x10008, 0x10008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The graph is not rebuilt between rows, so only the load made for the current row is checked.
    TargetLoadNode* node = load(c.count, c.uniform, g->intImm(T::I32, {c.before}), c.kind);
    legalize();
    EXPECT_EQ(offsetOf(node), c.after);
  }
}

TEST_F(LegalizeMemoryLoadsTest, ReplacedImmediateGoesWhenNothingElseReadsIt) {
  IntImmediateNode* shared = g->intImm(T::I32, {0x10010});
  load(1, true, shared);
  load(1, true, g->intImm(T::I32, {0x10020}));
  // This second reader keeps %2 in the dump, while 0x10020, read by its load alone, disappears.
  // The moved value needs a new immediate, since changing %2 in place would also change what
  // register 9 receives.
  g->with(WriteRegNode::create(graph(), 9), {shared, g->entryChain()});
  EXPECT_EQ(legalize(),
            "%2 = imm: 0x10010() : i32\n"
            "%3 = read reg 1(%0) : i32, ch\n"
            "%4 = Ldad.fetch1(%3, %9, %0) : f32\n"
            "%6 = read reg 1(%0) : i32, ch\n"
            "%7 = Ldad.fetch1(%6, %10, %0) : f32\n"
            "%8 = write reg 9(%2, %0) : ch\n"
            "%9 = imm: 0x10014() : i32\n"
            "%10 = imm: 0x10024() : i32\n");
}

TEST_F(LegalizeMemoryLoadsTest, OutOfRangeDisplacementGoesThroughAnImaeOnTheBase) {
  // 0xFFFB + 4 passes 0xFFFE; 0 - 4 passes 0; an Imae offset has no low half to move.
  load(1, true, g->intImm(T::I32, {0x1FFFB}));
  // The low half is 0, so moving down by 4 would leave the range. The displacement appears as
  // 0xFFFC, which is -4 in 16 signed bits, hence the sgn form here and usgn for +4.
  load(2, false, g->intImm(T::I32, {0x10000}));
  auto* reg2 = g->reg(T::I16, 2);
  auto* imm = g->intImm(T::I16, {4});
  auto* imm2 = g->intImm(T::I32, {0x10000});
  Imae* computed =
      g->with(Imae::create(graph(), true, Imae::U32), {reg2, imm, imm2});
  load(1, true, computed);
  // The offsets %2, %5 and %11 stay as they were; what changes is input 0 of each load, now an
  // Imae over the displacement, a 1 and the old base.
  EXPECT_EQ(legalize(),
            "%2 = imm: 0x1FFFB() : i32\n"
            "%3 = read reg 1(%0) : i32, ch\n"
            "%4 = Ldad.fetch1(%16, %2, %0) : f32\n"
            "%5 = imm: 0x10000() : i32\n"
            "%6 = read reg 1(%0) : i32, ch\n"
            "%7 = Ldad.fetch2(%19, %5, %0) : f32, f32\n"
            "%8 = read reg 2(%0) : i16, ch\n"
            "%9 = imm: 0x4() : i16\n"
            "%10 = imm: 0x10000() : i32\n"
            "%11 = Imae.sgn(%8 lo, %9 lo, %10 u32) : i32\n"
            "%12 = read reg 1(%0) : i32, ch\n"
            "%13 = Ldad.fetch1(%22, %11, %0) : f32\n"
            "%14 = imm: 0x1 0x0() : v2i16\n"
            "%15 = imm: 0x4 0x0() : v2i16\n"
            "%16 = Imae.usgn(%15 lo, %14 lo, %3 u32) : i32\n"
            "%17 = imm: 0x1 0x0() : v2i16\n"
            "%18 = imm: 0xFFFC 0x0() : v2i16\n"
            "%19 = Imae.sgn(%18 lo, %17 lo, %6 u32) : i32\n"
            "%20 = imm: 0x1 0x0() : v2i16\n"
            "%21 = imm: 0x4 0x0() : v2i16\n"
            "%22 = Imae.usgn(%21 lo, %20 lo, %12 u32) : i32\n");
}

TEST_F(LegalizeMemoryLoadsTest, MultipleFetchOfNonWordElementsIsAnInternalError) {
  // Apart from the element size of 2, this is the "other double fetch" row of the table above, so
  // the size alone causes the error.
  load(2, false, g->intImm(T::I32, {0x10008}), MemoryAccessKind::ABSOLUTE, 2);
  NodeTransformRef transform;
  createLegalizeMemoryLoadsTransform(transform);
  EXPECT_INTERNAL_ERROR(transform->run(*graph()));
}

}  // namespace
}  // namespace vorna::testing
