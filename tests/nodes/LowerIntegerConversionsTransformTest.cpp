// "lower integer conversions": integer-to-integer conversions become aliases, lane moves,
// shifts and masks.
#include <gtest/gtest.h>

#include <functional>

#include "nodes/LowerIntegerConversionsTransform.h"
#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// The build function makes one conversion and a register write that uses it. The expected text
// shows what the write reads afterwards; the conversion's own number, usually %3, is missing
// because it was replaced.
struct Case {
  const char* title;
  std::function<void(B&)> build;
  const char* expected;  // null: the graph stays as built
};

class LowerIntegerConversionsTest : public TransformCaseTest {
protected:
  void runCases(const Case* cases, std::size_t count) {
    runTransformCases(
        cases, count,
        [](NodeTransformRef& t, const Case&) { createLowerIntegerConversionsTransform(t); },
        "lower integer conversions",
        "integerconvs");
  }
};

// When the lane type does not change, signedness makes no difference to the bits, so no shift or
// mask is needed. A move appears only where a swizzle, a partial mask or a change of shape has to
// be carried out. With no lane written, the conversion is dropped and its user reads the
// pass-through.
TEST_F(LowerIntegerConversionsTest, SameLaneTypeKeepsTheBits) {
  const Case cases[] = {
      {"plain, every lane written: the users read the operand", [](B& g) {
         converted(g, NodeOp::CONV_SINT_UINT, T::V4I32, T::V4I32);
       },
       "%2 = read reg 1(%0) : v4i32, ch\n"
       "%4 = write reg 0(%2, %0) : ch\n"},
      {"swizzled, part written: a move with the mask and pass-through", [](B& g) {
         ConvertNode* n = converted(g, NodeOp::CONV_UINT_SINT, T::V4I32, T::V4I32);
         // The swizzle gives the source lane for each result lane: with wzyx, x takes w and z
         // takes y. The mask x-z- leaves y and w to the pass-through.
         setSwizzle(n, 0, "wzyx");
         setMask(n, "x-z-");
         n->setInput(1, g.reg(T::V4I32, 2));
       },
       "%2 = read reg 1(%0) : v4i32, ch\n"
       "%4 = write reg 0(%6, %0) : ch\n"
       "%5 = read reg 2(%0) : v4i32, ch\n"
       "%6 = iMov(%2 wzyx, %5) : v4i32.x-z-\n"},
      {"negated immediate: a move merges the folded immediate", [](B& g) {
         auto* imm = g.intImm(T::V4I16, {1, 2, 3, 4});
         ConvertNode* n = g.with(
             ConvertNode::create(g.graph(), NodeOp::CONV_SINT_SINT, T::V4I16, T::V4I16), {imm});
         // The sign is folded into a new immediate in 16 bits, so 1 becomes 0xFFFF and 4 becomes
         // 0xFFFC. The move then carries just the mask.
         n->setNegate(0, true);
         setMask(n, "xy--");
         g.with(WriteRegNode::create(g.graph(), 0), {n, g.entryChain()});
       },
       "%2 = imm: 0x1 0x2 0x3 0x4() : v4i16\n"
       "%4 = write reg 0(%6, %0) : ch\n"
       "%5 = imm: 0xFFFF 0xFFFE 0xFFFD 0xFFFC() : v4i16\n"
       "%6 = iMov(%5 xyzw, _) : v4i16.xy--\n"},
      // The move writes the result type, not the source's.
      {"lane z of a vector to a scalar of the same lane type", [](B& g) {
         // A scalar has only lane x, so the move brings z there.
         setSwizzle(converted(g, NodeOp::CONV_UINT_SINT, T::V4I32, T::I32), 0, "zzzz");
       },
       "%2 = read reg 1(%0) : v4i32, ch\n"
       "%4 = write reg 0(%5, %0) : ch\n"
       "%5 = iMov(%2 zzzz, _) : i32.x\n"},
      {"nothing written: the pass-through", [](B& g) {
         ConvertNode* n = converted(g, NodeOp::CONV_SINT_SINT, T::V4I8, T::V4I32);
         // The lane types differ here, but with nothing written no widening is generated.
         setMask(n, "----");
         n->setInput(1, g.reg(T::V4I32, 2));
       },
       "%2 = read reg 1(%0) : v4i8, ch\n"
       "%4 = write reg 0(%5, %0) : ch\n"
       "%5 = read reg 2(%0) : v4i32, ch\n"},
  };
  runCases(cases, std::size(cases));
}

// An alias only gives the same bits another type, which is enough to narrow. Widening must also
// set the upper bits. Unsigned sources use a mask. Signed ones shift left by the difference in
// width and back arithmetically: for i8 to i32 that is 32 - 8 = 0x18, and 0x80 becomes 0x80000000,
// then 0xFFFFFF80, which is still -128.
TEST_F(LowerIntegerConversionsTest, ScalarsTruncateOrExtend) {
  const Case cases[] = {
      {"i8 to i32 signed", [](B& g) { converted(g, NodeOp::CONV_SINT_SINT, T::I8, T::I32); }, 
       "%2 = read reg 1(%0) : i8, ch\n"
       "%4 = write reg 0(%8, %0) : ch\n"
       "%5 = alias(%2) : i32\n"
       "%6 = imm: 0x18() : i32\n"
       "%7 = iShl(%5 xyzw, %6 xyzw, _) : i32.x\n"
       "%8 = iSra(%7 xyzw, %6 xyzw, _) : i32.x\n"},
      {"i8 to i32 unsigned", [](B& g) { converted(g, NodeOp::CONV_UINT_UINT, T::I8, T::I32); },
       "%2 = read reg 1(%0) : i8, ch\n"
       "%4 = write reg 0(%7, %0) : ch\n"
       "%5 = alias(%2) : i32\n"
       "%6 = imm: 0xFF() : i32\n"
       "%7 = iAnd(%5 xyzw, %6 xyzw, _) : i32.x\n"},
      {"i16 to i32 unsigned", [](B& g) { converted(g, NodeOp::CONV_UINT_UINT, T::I16, T::I32); },
       "%2 = read reg 1(%0) : i16, ch\n"
       "%4 = write reg 0(%7, %0) : ch\n"
       "%5 = alias(%2) : i32\n"
       "%6 = imm: 0xFFFF() : i32\n"
       "%7 = iAnd(%5 xyzw, %6 xyzw, _) : i32.x\n"},
      {"i32 to i16", [](B& g) { converted(g, NodeOp::CONV_UINT_UINT, T::I32, T::I16); }, 
       "%2 = read reg 1(%0) : i32, ch\n"
       "%4 = write reg 0(%5, %0) : ch\n"
       "%5 = alias(%2) : i16\n"},
      // Widening follows the source's signedness, so every source value keeps its meaning.
      {"unsigned i8 to signed i16", [](B& g) {
         // The i8 value 200 is 0xC8. The mask keeps it at 200 in i16, while a pair of shifts would
         // turn it into -56.
         converted(g, NodeOp::CONV_UINT_SINT, T::I8, T::I16);
       },
       "%2 = read reg 1(%0) : i8, ch\n"
       "%4 = write reg 0(%7, %0) : ch\n"
       "%5 = alias(%2) : i16\n"
       "%6 = imm: 0xFF() : i16\n"
       "%7 = iAnd(%5 xyzw, %6 xyzw, _) : i16.x\n"},
      {"signed i16 to unsigned i32", [](B& g) {
         // The value -1 in i16 must arrive as 0xFFFFFFFF, so the shifts are used although the
         // result is unsigned. The amount is 32 - 16 = 0x10.
         converted(g, NodeOp::CONV_SINT_UINT, T::I16, T::I32);
       },
       "%2 = read reg 1(%0) : i16, ch\n"
       "%4 = write reg 0(%8, %0) : ch\n"
       "%5 = alias(%2) : i32\n"
       "%6 = imm: 0x10() : i32\n"
       "%7 = iShl(%5 xyzw, %6 xyzw, _) : i32.x\n"
       "%8 = iSra(%7 xyzw, %6 xyzw, _) : i32.x\n"},
      {"lane z of a vector", [](B& g) {
         // The alias takes its scalar from lane x, so z is moved there first and then narrowed.
         setSwizzle(converted(g, NodeOp::CONV_SINT_SINT, T::V4I32, T::I8), 0, "zzzz");
       },
       "%2 = read reg 1(%0) : v4i32, ch\n"
       "%4 = write reg 0(%6, %0) : ch\n"
       "%5 = iMov(%2 zzzz, _) : v4i32.xyzw\n"
       "%6 = alias(%5) : i8\n"},
  };
  runCases(cases, std::size(cases));
}

// If lane widths differ by a factor of two, the conversion works on pairs of lanes. Narrowing
// views the 32-bit lanes as 16-bit halves and gathers the low ones. Widening spreads the narrow
// lanes to every second position, views each pair as one wide lane and then repairs the upper
// half.
TEST_F(LowerIntegerConversionsTest, PackedVectorsMoveTwoLanesAtATime) {
  const Case cases[] = {
      {"v4i32 to v4i16, every lane", [](B& g) {
         // Seen as v4i16, source lanes x and y have their low halves in x and z, which the swizzle
         // xzzz collects into xy. Lanes z and w are first moved down to xy and treated alike, then
         // written to zw over the first pair: in xxxz, result z takes x and result w takes z.
         converted(g, NodeOp::CONV_SINT_SINT, T::V4I32, T::V4I16);
       },
       "%2 = read reg 1(%0) : v4i32, ch\n"
       "%4 = write reg 0(%9, %0) : ch\n"
       "%5 = alias(%2) : v4i16\n"
       "%6 = iMov(%5 xzzz, _) : v4i16.xy--\n"
       "%7 = iMov(%2 zwww, _) : v4i32.xy--\n"
       "%8 = alias(%7) : v4i16\n"
       "%9 = iMov(%8 xxxz, %6) : v4i16.--zw\n"},
      {"v4i32 to v4i16, lanes x and w over the pass-through", [](B& g) {
         // The pass-through slot of %10 is already needed to join the two pairs. The full vector
         // is therefore built first, and a last move applies the mask x--w over the caller's
         // value.
         ConvertNode* n = converted(g, NodeOp::CONV_SINT_SINT, T::V4I32, T::V4I16);
         setMask(n, "x--w");
         n->setInput(1, g.reg(T::V4I16, 2));
       },
       "%2 = read reg 1(%0) : v4i32, ch\n"
       "%4 = write reg 0(%11, %0) : ch\n"
       "%5 = read reg 2(%0) : v4i16, ch\n"
       "%6 = alias(%2) : v4i16\n"
       "%7 = iMov(%6 xzzz, _) : v4i16.xy--\n"
       "%8 = iMov(%2 zwww, _) : v4i32.xy--\n"
       "%9 = alias(%8) : v4i16\n"
       "%10 = iMov(%9 xxxz, %7) : v4i16.--zw\n"
       "%11 = iMov(%10 xyzw, %5) : v4i16.x--w\n"},
      {"v4i32 to v2i16", [](B& g) {
         // Two result lanes need only one gathering move, so the mask and the pass-through go
         // straight onto it.
         ConvertNode* n = converted(g, NodeOp::CONV_UINT_UINT, T::V4I32, T::V2I16);
         setMask(n, "x---");
         n->setInput(1, g.reg(T::V2I16, 2));
       },
       "%2 = read reg 1(%0) : v4i32, ch\n"
       "%4 = write reg 0(%7, %0) : ch\n"
       "%5 = read reg 2(%0) : v2i16, ch\n"
       "%6 = alias(%2) : v4i16\n"
       "%7 = iMov(%6 xzzz, %5) : v2i16.x-\n"},
      {"v4i8 to v4i16 unsigned", [](B& g) {
         // Bytes x and y land in byte lanes x and z, which are the low bytes of two 16-bit lanes.
         // The bytes between them are not written, so the final mask with 0xFF is what makes the
         // upper halves zero.
         converted(g, NodeOp::CONV_UINT_UINT, T::V4I8, T::V4I16);
       },
       "%2 = read reg 1(%0) : v4i8, ch\n"
       "%4 = write reg 0(%11, %0) : ch\n"
       "%5 = iMov(%2 xxyy, _) : v4i8.x-z-\n"
       "%6 = alias(%5) : v4i16\n"
       "%7 = iMov(%2 zzww, _) : v4i8.x-z-\n"
       "%8 = alias(%7) : v4i16\n"
       "%9 = iMov(%8 xxxy, %6) : v4i16.--zw\n"
       "%10 = imm: 0xFF 0xFF 0xFF 0xFF() : v4i16\n"
       "%11 = iAnd(%9 xyzw, %10 xyzw, _) : v4i16.xyzw\n"},
      {"v2i16 to v4i32 signed, lane x over the pass-through", [](B& g) {
         // The two 16-bit lanes go to x and z so that each is the low half of a 32-bit lane. The
         // shifts by 0x10 work on the whole vector, and only the last move brings in the mask and
         // the pass-through.
         ConvertNode* n = converted(g, NodeOp::CONV_SINT_SINT, T::V2I16, T::V4I32);
         setMask(n, "x---");
         n->setInput(1, g.reg(T::V4I32, 2));
       },
       "%2 = read reg 1(%0) : v2i16, ch\n"
       "%4 = write reg 0(%11, %0) : ch\n"
       "%5 = read reg 2(%0) : v4i32, ch\n"
       "%6 = iMov(%2 xxyy, _) : v4i16.x-z-\n"
       "%7 = alias(%6) : v4i32\n"
       "%8 = imm: 0x10 0x10 0x10 0x10() : v4i32\n"
       "%9 = iShl(%7 xyzw, %8 xyzw, _) : v4i32.xyzw\n"
       "%10 = iSra(%9 xyzw, %8 xyzw, _) : v4i32.xyzw\n"
       "%11 = iMov(%10 xyzw, %5) : v4i32.x---\n"},
  };
  runCases(cases, std::size(cases));
}

// Between 8 and 32 bits the conversion goes lane by lane, using the same scalar steps as above.
// The moves form a chain, each writing one lane and passing the earlier ones through, so the last
// move holds the full result. Lane x can be aliased directly; the others are first moved to lane x
// of a temporary vector.
TEST_F(LowerIntegerConversionsTest, OtherVectorsSplitIntoLanes) {
  const Case cases[] = {
      {"v4i8 to v4i32", [](B& g) { converted(g, NodeOp::CONV_SINT_SINT, T::V4I8, T::V4I32); },
       "%2 = read reg 1(%0) : v4i8, ch\n"
       "%4 = write reg 0(%12, %0) : ch\n"
       "%6 = iMov(%16 xxxx, _) : v4i32.x---\n"
       "%8 = iMov(%21 xxxx, %6) : v4i32.-y--\n"
       "%10 = iMov(%26 xxxx, %8) : v4i32.--z-\n"
       "%12 = iMov(%31 xxxx, %10) : v4i32.---w\n"
       "%13 = alias(%2) : i32\n"
       "%14 = imm: 0x18() : i32\n"
       "%15 = iShl(%13 xyzw, %14 xyzw, _) : i32.x\n"
       "%16 = iSra(%15 xyzw, %14 xyzw, _) : i32.x\n"
       "%17 = iMov(%2 yyyy, _) : v4i8.x---\n"
       "%18 = alias(%17) : i32\n"
       "%19 = imm: 0x18() : i32\n"
       "%20 = iShl(%18 xyzw, %19 xyzw, _) : i32.x\n"
       "%21 = iSra(%20 xyzw, %19 xyzw, _) : i32.x\n"
       "%22 = iMov(%2 zzzz, _) : v4i8.x---\n"
       "%23 = alias(%22) : i32\n"
       "%24 = imm: 0x18() : i32\n"
       "%25 = iShl(%23 xyzw, %24 xyzw, _) : i32.x\n"
       "%26 = iSra(%25 xyzw, %24 xyzw, _) : i32.x\n"
       "%27 = iMov(%2 wwww, _) : v4i8.x---\n"
       "%28 = alias(%27) : i32\n"
       "%29 = imm: 0x18() : i32\n"
       "%30 = iShl(%28 xyzw, %29 xyzw, _) : i32.x\n"
       "%31 = iSra(%30 xyzw, %29 xyzw, _) : i32.x\n"},
      {"v4i32 to v4i8, lanes y and w", [](B& g) {
         ConvertNode* n = converted(g, NodeOp::CONV_UINT_UINT, T::V4I32, T::V4I8);
         // Only the written lanes y and w produce code. The first move of the chain takes the
         // caller's pass-through, so x and z keep their values without a final masked move.
         setMask(n, "-y-w");
         n->setInput(1, g.reg(T::V4I8, 2));
       },
       "%2 = read reg 1(%0) : v4i32, ch\n"
       "%4 = write reg 0(%9, %0) : ch\n"
       "%5 = read reg 2(%0) : v4i8, ch\n"
       "%7 = iMov(%11 xxxx, %5) : v4i8.-y--\n"
       "%9 = iMov(%13 xxxx, %7) : v4i8.---w\n"
       "%10 = iMov(%2 yyyy, _) : v4i32.x---\n"
       "%11 = alias(%10) : i8\n"
       "%12 = iMov(%2 wwww, _) : v4i32.x---\n"
       "%13 = alias(%12) : i8\n"},
  };
  runCases(cases, std::size(cases));
}

}  // namespace
}  // namespace vorna::testing
