// "fold load store offset (t)": x * 2^k + c terms of base addresses become x << k, and c
// moves into the access's offset immediate.
#include <gtest/gtest.h>

#include <string>

#include "support/NodeGraphBuilder.h"
#include "target/FoldLoadStoreOffsetTransform.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetMemoryNodes.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

class FoldLoadStoreOffsetTest : public NodeGraphTest {
protected:
  // Runs the transform once and returns the dump. The transform leaves immediates without users in
  // place, so they still show up in the expected text.
  std::string fold() {
    NodeTransformRef transform;
    createFoldLoadStoreOffsetTransform(transform);
    EXPECT_TRUE(transform->run(*graph()));
    return g->dumpBody();
  }
  // Operand 0 is the base, operand 1 the offset and operand 2 the chain. The fold rewrites the sum
  // behind the base and adds to the immediate in the offset.
  TargetLoadNode* load(NodeRef base, NodeRef offset) {
    TargetLoadNode* node =
        TargetLoadNode::create(graph(), T::I32, 4, MemoryAccessKind::ABSOLUTE, 1, 0, true);
    return g->with(node, {base, offset, g->entryChain()});
  }
  // x * factor + addend.
  MadNode* mad(NodeOpcode opcode, std::int64_t factor, std::int64_t addend) {
    IntImmediateNode* addendNode = g->intImm(T::I32, {addend});
    IntImmediateNode* factorNode = g->intImm(T::I32, {factor});
    return g->mad(opcode, T::I32, g->reg(T::I32, 1), factorNode, addendNode);
  }
  BinaryNode* add(NodeRef a, NodeRef b) { return g->binary(NodeOp::IADD, T::I32, a, b); }
};

TEST_F(FoldLoadStoreOffsetTest, PowerOfTwoMadTermBecomesAShiftAndItsAddendMovesToTheOffset) {
  // (8 + 32) | 0x10000; the iuMad goes, its immediates are left to the dead-node removal.
  IntImmediateNode* offset = g->intImm(T::I32, {8 | 0x10000});
  // The factor 4 is 2^2, so the term becomes x << 2, built from the new nodes %10 and %11. The
  // addend goes to the offset: 8 + 32 = 40, or 0x28, while the bit 0x10000 is kept, which gives
  // 0x10028.
  MadNode* term = mad(NodeOp::IUMAD, 4, 32);
  load(add(g->reg(T::I32, 2), term), offset);
  EXPECT_EQ(fold(),
            "%2 = imm: 0x10028() : i32\n"
            "%3 = imm: 0x20() : i32\n"
            "%4 = imm: 0x4() : i32\n"
            "%5 = read reg 1(%0) : i32, ch\n"
            "%7 = read reg 2(%0) : i32, ch\n"
            "%8 = iAdd(%7 xyzw, %10 xyzw, _) : i32.x\n"
            "%9 = Ldad.fetch1(%8, %2, %0) : i32\n"
            "%10 = iShl(%5 xyzw, %11 xyzw, _) : i32.x\n"
            "%11 = imm: 0x2() : i32\n");
}

TEST_F(FoldLoadStoreOffsetTest, TermsThatDoNotFoldStay) {
  struct Case {
    const char* title;
    NodeOpcode opcode;
    std::int64_t factor;
    std::int64_t addend;
  };
  // A factor of 3, 0 or -4 is not a power of two and has no equivalent shift. The other three have
  // a usable factor of 4 and fail for another reason: an addend that is not positive, or the
  // signed opcode.
  const Case cases[] = {
      {"factor 3", NodeOp::IUMAD, 3, 32},    {"factor 0", NodeOp::IUMAD, 0, 32},
      {"factor -4", NodeOp::IUMAD, -4, 32},  {"addend 0", NodeOp::IUMAD, 4, 0},
      {"addend -8", NodeOp::IUMAD, 4, -8},   {"signed mad", NodeOp::ISMAD, 4, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Each case needs a new graph, or the accesses of earlier cases would be visited again. Node
    // pointers from the previous round are invalid after this.
    destroyObject(g);
    g = makeObject<NodeGraphBuilder>();
    MadNode* term = mad(c.opcode, c.factor, c.addend);
    BinaryNode* base = add(g->reg(T::I32, 2), term);
    TargetLoadNode* access = load(base, g->intImm(T::I32, {8 | 0x10000}));
    // The dump is not needed here; the checks below look at the nodes directly.
    fold();
    // The sum must still read the original mad and not a shift.
    EXPECT_EQ(base->getInputNode(1), term);
    // A fold of the addend 32 would have turned 0x10008 into 0x10028. Checking both places catches
    // a term that is rewritten on one side only.
    EXPECT_EQ(cast<IntImmediateNode>(access->getInputNode(1))->getLane(0).value, 0x10008u);
  }
}

TEST_F(FoldLoadStoreOffsetTest, MadUsedAsTheBaseItselfIsNotFolded) {
  IntImmediateNode* offset = g->intImm(T::I16, {8});
  // Without an addition above it, the mad is the whole base. The transform looks for terms among
  // the operands of a sum, so this one stays, although its factor and addend would qualify.
  load(mad(NodeOp::IUMAD, 4, 32), offset);
  EXPECT_EQ(fold(),
            "%2 = imm: 0x8() : i16\n"
            "%3 = imm: 0x20() : i32\n"
            "%4 = imm: 0x4() : i32\n"
            "%5 = read reg 1(%0) : i32, ch\n"
            "%6 = iuMad(%5 xyzw, %4 xyzw, %3 xyzw, _) : i32.x\n"
            "%7 = Ldad.fetch1(%6, %2, %0) : i32\n");
}

TEST_F(FoldLoadStoreOffsetTest, NestedSumsAreFollowed) {
  // 4 + 64 from two terms at depths 3 and 1; a factor of 1 shifts by 0.
  ReadRegNode* reg3 = g->reg(T::I32, 3);
  // The term is operand 0 of this sum and operand 1 of the outermost one, so both sides have to be
  // searched. Its factor 1 is 2^0 and still becomes a shift, by the immediate 0.
  BinaryNode* inner = add(mad(NodeOp::IUMAD, 1, 4), reg3);
  BinaryNode* middle = add(g->reg(T::I32, 4), inner);
  IntImmediateNode* offset = g->intImm(T::I32, {0x10000});
  // The second term turns 16 into a shift by 4. Both addends end up in the same immediate: 0x10000
  // + 4 + 64 = 0x10044. The two mads, %6 and %14, are gone from the dump.
  load(add(middle, mad(NodeOp::IUMAD, 16, 64)), offset);
  EXPECT_EQ(fold(),
            "%2 = read reg 3(%0) : i32, ch\n"
            "%3 = imm: 0x4() : i32\n"
            "%4 = imm: 0x1() : i32\n"
            "%5 = read reg 1(%0) : i32, ch\n"
            "%7 = iAdd(%17 xyzw, %2 xyzw, _) : i32.x\n"
            "%8 = read reg 4(%0) : i32, ch\n"
            "%9 = iAdd(%8 xyzw, %7 xyzw, _) : i32.x\n"
            "%10 = imm: 0x10044() : i32\n"
            "%11 = imm: 0x40() : i32\n"
            "%12 = imm: 0x10() : i32\n"
            "%13 = read reg 1(%0) : i32, ch\n"
            "%15 = iAdd(%9 xyzw, %19 xyzw, _) : i32.x\n"
            "%16 = Ldad.fetch1(%15, %10, %0) : i32\n"
            "%17 = iShl(%5 xyzw, %18 xyzw, _) : i32.x\n"
            "%18 = imm: 0x0() : i32\n"
            "%19 = iShl(%13 xyzw, %20 xyzw, _) : i32.x\n"
            "%20 = imm: 0x4() : i32\n");
}

TEST_F(FoldLoadStoreOffsetTest, SharedOffsetImmediateIsCopiedForEachAccess) {
  // Accesses are visited from the highest id: the second load takes the copy (%12).
  IntImmediateNode* offset = g->intImm(T::I32, {0x10000});
  // The factor 2 becomes a shift by 1, and only the first load may receive the addend 4.
  MadNode* term = mad(NodeOp::IUMAD, 2, 4);
  load(add(g->reg(T::I32, 2), term), offset);
  // This load has no term to fold, but it shares the immediate. If the immediate were changed in
  // place while shared, this access would move by 4 bytes too. With its own copy of 0x10000 it
  // keeps its address, and %2 can become 0x10004 for the first load.
  load(g->reg(T::I32, 5), offset);
  EXPECT_EQ(fold(),
            "%2 = imm: 0x10004() : i32\n"
            "%3 = imm: 0x4() : i32\n"
            "%4 = imm: 0x2() : i32\n"
            "%5 = read reg 1(%0) : i32, ch\n"
            "%7 = read reg 2(%0) : i32, ch\n"
            "%8 = iAdd(%7 xyzw, %13 xyzw, _) : i32.x\n"
            "%9 = Ldad.fetch1(%8, %2, %0) : i32\n"
            "%10 = read reg 5(%0) : i32, ch\n"
            "%11 = Ldad.fetch1(%10, %12, %0) : i32\n"
            "%12 = imm: 0x10000() : i32\n"
            "%13 = iShl(%5 xyzw, %14 xyzw, _) : i32.x\n"
            "%14 = imm: 0x1() : i32\n");
}

TEST_F(FoldLoadStoreOffsetTest, AccessWithAComputedOffsetIsLeftAlone) {
  ReadRegNode* index = g->reg(T::I16, 6);
  IntImmediateNode* scale = g->intImm(T::I16, {4});
  IntImmediateNode* constant = g->intImm(T::I32, {0x10000});
  // The offset is computed from a register, so there is no immediate into which the addend could
  // go. Without a place for the 32, the mad has to stay whole.
  Imae* offset = g->with(Imae::create(graph(), true, Imae::U32), {index, scale, constant});
  MadNode* term = mad(NodeOp::IUMAD, 4, 32);
  // The base has the same shape as in the first test, so the offset is what prevents the fold.
  load(add(g->reg(T::I32, 2), term), offset);
  EXPECT_EQ(fold(),
            "%2 = read reg 6(%0) : i16, ch\n"
            "%3 = imm: 0x4() : i16\n"
            "%4 = imm: 0x10000() : i32\n"
            "%5 = Imae.sgn(%2 lo, %3 lo, %4 u32) : i32\n"
            "%6 = imm: 0x20() : i32\n"
            "%7 = imm: 0x4() : i32\n"
            "%8 = read reg 1(%0) : i32, ch\n"
            "%9 = iuMad(%8 xyzw, %7 xyzw, %6 xyzw, _) : i32.x\n"
            "%10 = read reg 2(%0) : i32, ch\n"
            "%11 = iAdd(%10 xyzw, %9 xyzw, _) : i32.x\n"
            "%12 = Ldad.fetch1(%11, %5, %0) : i32\n");
}

TEST_F(FoldLoadStoreOffsetTest, BaseSharedByTwoStoresIsNotRewritten) {
  // Folding the sum for the first store would change the second store's address without
  // giving it the constant.
  MadNode* term = mad(NodeOp::IUMAD, 4, 32);
  // One sum serves both stores. Were it rewritten for the store with offset 4, that store would
  // get 4 + 32 = 36, while the other would keep 8 and write 32 bytes too low.
  BinaryNode* base = add(g->reg(T::I32, 2), term);
  for (std::int64_t low : {4, 8}) {
    // The store is created before its value and offset, so it has the lowest id of the three: %8,
    // then %9 and %10.
    TargetStoreNode* store =
        TargetStoreNode::create(graph(), 4, MemoryAccessKind::ABSOLUTE, 1, 8);
    // The elements of a braced list are evaluated from left to right, so the register read
    // reliably gets its id before the immediate. Each store has an offset immediate of its own,
    // which leaves the shared base as the only obstacle to folding.
    g->with(store, {g->reg(T::F32, 7), base, g->intImm(T::I32, {low | 0x10000}), g->entryChain()});
  }
  EXPECT_EQ(fold(),
            "%2 = imm: 0x20() : i32\n"
            "%3 = imm: 0x4() : i32\n"
            "%4 = read reg 1(%0) : i32, ch\n"
            "%5 = iuMad(%4 xyzw, %3 xyzw, %2 xyzw, _) : i32.x\n"
            "%6 = read reg 2(%0) : i32, ch\n"
            "%7 = iAdd(%6 xyzw, %5 xyzw, _) : i32.x\n"
            "%8 = Stad.fetch1(%9, %7, %10, %0) : ch\n"
            "%9 = read reg 7(%0) : f32, ch\n"
            "%10 = imm: 0x10004() : i32\n"
            "%11 = Stad.fetch1(%12, %7, %13, %0) : ch\n"
            "%12 = read reg 7(%0) : f32, ch\n"
            "%13 = imm: 0x10008() : i32\n");
}

}  // namespace
}  // namespace vorna::testing
