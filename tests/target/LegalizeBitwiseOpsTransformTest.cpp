// "legalize bitwiseops (t)": packed shifts become 32-bit shifts with lane masks, or one
// 32-bit shift per written lane.
#include <gtest/gtest.h>

#include <functional>

#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"
#include "target/LegalizeBitwiseOpsTransform.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// A shift of register 1 by the amount, read by a register write.
BitwiseNode* shifted(B& g, NodeOpcode opcode, T type, NodeRef amount) {
  // The caller has already built the amount, so the numbers run: amount %2, register %3, shift %4,
  // write %5. A lowered shift is gone from the dump, which is why the expectations have no %4.
  auto* reg1 = g.reg(type, 1);
  BitwiseNode* node =
      g.with(BitwiseNode::create(g.graph(), opcode, type), {reg1, amount});
  // Gives the shift a reader. In the dump, the first operand of %5 shows which node took the
  // shift's place.
  g.with(WriteRegNode::create(g.graph(), 0), {node, g.entryChain()});
  return node;
}

struct Case {
  const char* title;
  // Passed to the transform's factory. It decides whether shifts of 16-bit lanes are lowered;
  // 8-bit lanes are lowered without it.
  bool int16;
  std::function<void(B&)> build;
  const char* expected;  // null: the graph stays as built
};

class LegalizeBitwiseOpsTest : public TransformCaseTest {
protected:
  // Each case gets a transform made with its own int16 value, so one array can mix both settings.
  void runCases(const Case* cases, std::size_t count) {
    runTransformCases(
        cases, count,
        [](NodeTransformRef& t, const Case& c) { createLegalizeBitwiseOpsTransform(t, c.int16); },
        "legalize bitwiseops (t)",
        "legalisebitwise");
  }
};

TEST_F(LegalizeBitwiseOpsTest, UniformShiftsShiftTheWholeWordAndMask) {
  const Case cases[] = {
      {"v4i8 iShl by 3", false, [](B& g) {
         // Bits pushed out of a byte land in the next one, and the mask removes them. A low byte
         // of 0x21 shifted left by 3 gives 0x108: bit 8 now lies in the second lane. The mask byte
         // is 0xFF << 3 cut to eight bits, 0xF8, so the low lane keeps 0x08 and the stray bit
         // goes.
         shifted(g, NodeOp::ISHL, T::V4I8, g.intImm(T::V4I8, {3}));
       },
       "%2 = imm: 0x3 0x3 0x3 0x3() : v4i8\n"
       "%3 = read reg 1(%0) : v4i8, ch\n"
       "%5 = write reg 0(%11, %0) : ch\n"
       "%6 = alias(%3) : i32\n"
       "%7 = imm: 0x3() : i32\n"
       "%8 = iShl(%6 xyzw, %7 xyzw, _) : i32.x\n"
       "%9 = imm: 0xF8F8F8F8() : i32\n"
       "%10 = iAnd(%8 xyzw, %9 xyzw, _) : i32.x\n"
       "%11 = alias(%10) : v4i8\n"},
      {"v4i8 iSrl by 3", false, [](B& g) {
         // To the right, the low bits of the lane above drop into the top of this one. The mask
         // byte 0xFF >> 3 = 0x1F clears those three bits.
         shifted(g, NodeOp::ISRL, T::V4I8, g.intImm(T::V4I8, {3}));
       },
       "%2 = imm: 0x3 0x3 0x3 0x3() : v4i8\n"
       "%3 = read reg 1(%0) : v4i8, ch\n"
       "%5 = write reg 0(%11, %0) : ch\n"
       "%6 = alias(%3) : i32\n"
       "%7 = imm: 0x3() : i32\n"
       "%8 = iSrl(%6 xyzw, %7 xyzw, _) : i32.x\n"
       "%9 = imm: 0x1F1F1F1F() : i32\n"
       "%10 = iAnd(%8 xyzw, %9 xyzw, _) : i32.x\n"
       "%11 = alias(%10) : v4i8\n"},
      {"v4i8 iShl by 8 keeps nothing", false, [](B& g) {
         // The amount equals the lane width, so the word shift moves each byte whole into its
         // neighbour. The mask byte is 0xFF << 8 cut to eight bits, which is 0, and the result is
         // zero.
         shifted(g, NodeOp::ISHL, T::V4I8, g.intImm(T::V4I8, {8}));
       },
       "%2 = imm: 0x8 0x8 0x8 0x8() : v4i8\n"
       "%3 = read reg 1(%0) : v4i8, ch\n"
       "%5 = write reg 0(%11, %0) : ch\n"
       "%6 = alias(%3) : i32\n"
       "%7 = imm: 0x8() : i32\n"
       "%8 = iShl(%6 xyzw, %7 xyzw, _) : i32.x\n"
       "%9 = imm: 0x0() : i32\n"
       "%10 = iAnd(%8 xyzw, %9 xyzw, _) : i32.x\n"
       "%11 = alias(%10) : v4i8\n"},
      {"uniform on the written lane only, merged over the pass-through", false, [](B& g) {
         BitwiseNode* n = shifted(g, NodeOp::ISRL, T::V4I8, g.intImm(T::V4I8, {1, 2, 1, 1}));
         // Lane y asks for 2, but it is not written, so the amount counts as a uniform 1 and the
         // word-wide form applies, with mask byte 0xFF >> 1 = 0x7F.
         setMask(n, "x---");
         // A swizzle needs lanes to pick from, so it becomes a move of its own (%7) before the
         // value is read as one 32-bit word.
         setSwizzle(n, 0, "wzyx");
         // Input 2 supplies the lanes that are not written. The last move writes x over it, since
         // the word shift has changed the other lanes too.
         n->setInput(2, g.reg(T::V4I8, 2));
       },
       "%2 = imm: 0x1 0x2 0x1 0x1() : v4i8\n"
       "%3 = read reg 1(%0) : v4i8, ch\n"
       "%5 = write reg 0(%14, %0) : ch\n"
       "%6 = read reg 2(%0) : v4i8, ch\n"
       "%7 = iMov(%3 wzyx, _) : v4i8.x---\n"
       "%8 = alias(%7) : i32\n"
       "%9 = imm: 0x1() : i32\n"
       "%10 = iSrl(%8 xyzw, %9 xyzw, _) : i32.x\n"
       "%11 = imm: 0x7F7F7F7F() : i32\n"
       "%12 = iAnd(%10 xyzw, %11 xyzw, _) : i32.x\n"
       "%13 = alias(%12) : v4i8\n"
       "%14 = iMov(%13 xyzw, %6) : v4i8.x---\n"},
      {"v2i16 iShl by 4 with the flag", true, [](B& g) {
         // The same scheme with two lanes: 0xFFFF << 4 cut to sixteen bits is 0xFFF0, repeated
         // once.
         shifted(g, NodeOp::ISHL, T::V2I16, g.intImm(T::V2I16, {4}));
       },
       "%2 = imm: 0x4 0x4() : v2i16\n"
       "%3 = read reg 1(%0) : v2i16, ch\n"
       "%5 = write reg 0(%11, %0) : ch\n"
       "%6 = alias(%3) : i32\n"
       "%7 = imm: 0x4() : i32\n"
       "%8 = iShl(%6 xyzw, %7 xyzw, _) : i32.x\n"
       "%9 = imm: 0xFFF0FFF0() : i32\n"
       "%10 = iAnd(%8 xyzw, %9 xyzw, _) : i32.x\n"
       "%11 = alias(%10) : v2i16\n"},
      {"v4i16 with the flag: two halves, each lowered", true, [](B& g) {
         // 64 bits do not fit one word, so the value is cut into xy and zw, and each half is
         // lowered as a v2i16 with lane mask 0xFFFF >> 2 = 0x3FFF. The move %10 joins them: the
         // low half passes through, and xxxy puts the high half's x and y into z and w.
         shifted(g, NodeOp::ISRL, T::V4I16, g.intImm(T::V4I16, {2}));
       },
       "%2 = imm: 0x2 0x2 0x2 0x2() : v4i16\n"
       "%3 = read reg 1(%0) : v4i16, ch\n"
       "%5 = write reg 0(%10, %0) : ch\n"
       "%6 = iMov(%3 xyzw, _) : v2i16.xy\n"
       "%7 = iMov(%3 zwww, _) : v2i16.xy\n"
       "%10 = iMov(%22 xxxy, %16) : v4i16.--zw\n"
       "%11 = alias(%6) : i32\n"
       "%12 = imm: 0x2() : i32\n"
       "%13 = iSrl(%11 xyzw, %12 xyzw, _) : i32.x\n"
       "%14 = imm: 0x3FFF3FFF() : i32\n"
       "%15 = iAnd(%13 xyzw, %14 xyzw, _) : i32.x\n"
       "%16 = alias(%15) : v2i16\n"
       "%17 = alias(%7) : i32\n"
       "%18 = imm: 0x2() : i32\n"
       "%19 = iSrl(%17 xyzw, %18 xyzw, _) : i32.x\n"
       "%20 = imm: 0x3FFF3FFF() : i32\n"
       "%21 = iAnd(%19 xyzw, %20 xyzw, _) : i32.x\n"
       "%22 = alias(%21) : v2i16\n"},
      {"16-bit lanes without the flag stay", false, [](B& g) {
         // Both 16-bit shapes are tried, since with the flag they take different routes: v2i16
         // directly, v4i16 by halves.
         shifted(g, NodeOp::ISHL, T::V4I16, g.intImm(T::V4I16, {2}));
         shifted(g, NodeOp::ISHL, T::V2I16, g.intImm(T::V2I16, {2}));
       },
       nullptr},
      {"32-bit lanes stay", true, [](B& g) {
         // Here the flag is on, which shows that it does not affect lanes that already fill a
         // word.
         shifted(g, NodeOp::ISHL, T::V4I32, g.intImm(T::V4I32, {2}));
       },
       nullptr},
  };
  runCases(cases, std::size(cases));
}

TEST_F(LegalizeBitwiseOpsTest, OtherShiftsSplitPerLane) {
  const Case cases[] = {
      {"v4i8 iSra by a uniform immediate, lanes x and y", false, [](B& g) {
         // An arithmetic shift must fill with each lane's own sign, which one mask over the word
         // cannot do, so even a uniform amount is split. Shifting left and back by 0x18 = 24
         // sign-extends the low byte: 0x84 becomes 0xFFFFFF84, and a further 2 gives 0xFFFFFFE1,
         // whose low byte 0xE1 is -124 / 4 = -31. Lane y is first moved to x, and its result is
         // written over that of lane x.
         setMask(shifted(g, NodeOp::ISRA, T::V4I8, g.intImm(T::V4I8, {2})), "xy--");
       },
       "%2 = imm: 0x2 0x2 0x2 0x2() : v4i8\n"
       "%3 = read reg 1(%0) : v4i8, ch\n"
       "%5 = write reg 0(%22, %0) : ch\n"
       "%6 = alias(%3) : i32\n"
       "%7 = imm: 0x18() : i32\n"
       "%8 = iShl(%6 xyzw, %7 xyzw, _) : i32.x\n"
       "%9 = iSra(%8 xyzw, %7 xyzw, _) : i32.x\n"
       "%10 = imm: 0x2() : i32\n"
       "%11 = iSra(%9 xyzw, %10 xyzw, _) : i32.x\n"
       "%12 = alias(%11) : v4i8\n"
       "%13 = iMov(%12 xxxx, _) : v4i8.x---\n"
       "%14 = iMov(%3 yyyy, _) : v4i8.x---\n"
       "%15 = alias(%14) : i32\n"
       "%16 = imm: 0x18() : i32\n"
       "%17 = iShl(%15 xyzw, %16 xyzw, _) : i32.x\n"
       "%18 = iSra(%17 xyzw, %16 xyzw, _) : i32.x\n"
       "%19 = imm: 0x2() : i32\n"
       "%20 = iSra(%18 xyzw, %19 xyzw, _) : i32.x\n"
       "%21 = alias(%20) : v4i8\n"
       "%22 = iMov(%21 xxxx, %13) : v4i8.-y--\n"},
      {"differing amounts, lanes y and z over the pass-through", false, [](B& g) {
         // Lanes y and z take their own amounts, 2 and 3. A logical shift must bring in zeros, so
         // the And with 0xFF clears the neighbouring bytes before the word is shifted.
         BitwiseNode* n = shifted(g, NodeOp::ISRL, T::V4I8, g.intImm(T::V4I8, {1, 2, 3, 4}));
         setMask(n, "-yz-");
         // The per-lane moves form a chain: y is written over this register, then z over that
         // result, so x and w come through unchanged.
         n->setInput(2, g.reg(T::V4I8, 2));
       },
       "%2 = imm: 0x1 0x2 0x3 0x4() : v4i8\n"
       "%3 = read reg 1(%0) : v4i8, ch\n"
       "%5 = write reg 0(%22, %0) : ch\n"
       "%6 = read reg 2(%0) : v4i8, ch\n"
       "%7 = iMov(%3 yyyy, _) : v4i8.x---\n"
       "%8 = alias(%7) : i32\n"
       "%9 = imm: 0xFF() : i32\n"
       "%10 = iAnd(%8 xyzw, %9 xyzw, _) : i32.x\n"
       "%11 = imm: 0x2() : i32\n"
       "%12 = iSrl(%10 xyzw, %11 xyzw, _) : i32.x\n"
       "%13 = alias(%12) : v4i8\n"
       "%14 = iMov(%13 xxxx, %6) : v4i8.-y--\n"
       "%15 = iMov(%3 zzzz, _) : v4i8.x---\n"
       "%16 = alias(%15) : i32\n"
       "%17 = imm: 0xFF() : i32\n"
       "%18 = iAnd(%16 xyzw, %17 xyzw, _) : i32.x\n"
       "%19 = imm: 0x3() : i32\n"
       "%20 = iSrl(%18 xyzw, %19 xyzw, _) : i32.x\n"
       "%21 = alias(%20) : v4i8\n"
       "%22 = iMov(%21 xxxx, %14) : v4i8.--z-\n"},
      {"an amount in a register, lanes x and w", false, [](B& g) {
         // The amount is picked from the same lane as the value and cut to 0xFF, or the word shift
         // would take the other lanes' amounts as part of it. The value needs no mask: a left
         // shift moves the neighbours' bits further up, away from the low byte that is kept.
         BitwiseNode* n = shifted(g, NodeOp::ISHL, T::V4I8, g.reg(T::V4I8, 3));
         setMask(n, "x--w");
       },
       "%2 = read reg 3(%0) : v4i8, ch\n"
       "%3 = read reg 1(%0) : v4i8, ch\n"
       "%5 = write reg 0(%21, %0) : ch\n"
       "%6 = alias(%3) : i32\n"
       "%7 = alias(%2) : i32\n"
       "%8 = imm: 0xFF() : i32\n"
       "%9 = iAnd(%7 xyzw, %8 xyzw, _) : i32.x\n"
       "%10 = iShl(%6 xyzw, %9 xyzw, _) : i32.x\n"
       "%11 = alias(%10) : v4i8\n"
       "%12 = iMov(%11 xxxx, _) : v4i8.x---\n"
       "%13 = iMov(%3 wwww, _) : v4i8.x---\n"
       "%14 = alias(%13) : i32\n"
       "%15 = iMov(%2 wwww, _) : v4i8.x---\n"
       "%16 = alias(%15) : i32\n"
       "%17 = imm: 0xFF() : i32\n"
       "%18 = iAnd(%16 xyzw, %17 xyzw, _) : i32.x\n"
       "%19 = iShl(%14 xyzw, %18 xyzw, _) : i32.x\n"
       "%20 = alias(%19) : v4i8\n"
       "%21 = iMov(%20 xxxx, %12) : v4i8.---w\n"},
      {"nothing written: the pass-through", false, [](B& g) {
         BitwiseNode* n = shifted(g, NodeOp::ISRA, T::V4I8, g.reg(T::V4I8, 3));
         // With no lane to write, no shift is built, and the write reads input 2 directly.
         setMask(n, "----");
         n->setInput(2, g.reg(T::V4I8, 2));
       },
       "%2 = read reg 3(%0) : v4i8, ch\n"
       "%3 = read reg 1(%0) : v4i8, ch\n"
       "%5 = write reg 0(%6, %0) : ch\n"
       "%6 = read reg 2(%0) : v4i8, ch\n"},
  };
  runCases(cases, std::size(cases));
}

TEST_F(LegalizeBitwiseOpsTest, AmountLanesOfDifferentWidthsAreAnInternalError) {
  IntImmediateNode* amount = g->intImm(T::V4I8, {1});
  // The lane's value stays 1 like the others and its width alone differs, so the error cannot come
  // from differing amounts.
  amount->getLane(1).assign(16, 1);
  shifted(*g, NodeOp::ISHL, T::V4I8, amount);
  NodeTransformRef transform;
  // The flag is off because the shift has 8-bit lanes, which are lowered without it.
  createLegalizeBitwiseOpsTransform(transform, false);
  EXPECT_INTERNAL_ERROR(transform->run(*graph()));
}

}  // namespace
}  // namespace vorna::testing
