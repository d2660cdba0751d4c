// "select IMAE (t)": 32-bit additions of zero-extended 16-bit products, and 32-bit
// products of 16-bit factors, become Imae (or one Ima32 step when one factor fits).
#include <gtest/gtest.h>

#include <functional>

#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"
#include "target/SelectImaeTransform.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// iAnd(alias i32 of the 16-bit value, mask): a 16-bit value zero-extended, as the earlier
// transforms leave it.
BitwiseNode* zeroExtend(B& g, NodeRef value, std::int64_t mask = 0xFFFF) {
  AliasNode* alias = g.with(AliasNode::create(g.graph(), T::I32, SourceLocation()), {value});
  // The mask is an ordinary i32 immediate node, so it has its own number in a dump and stays there
  // while something reads it.
  IntImmediateNode* ones = g.intImm(T::I32, {mask});
  return g.with(BitwiseNode::create(g.graph(), NodeOp::IAND, T::I32), {alias, ones});
}

// Multiplies registers firstReg and firstReg + 1 as v2i16. Two products in one graph need first
// registers at least two apart to have separate factors, as with 1 and 3 below.
BinaryNode* product16(B& g, std::uint32_t firstReg) {
  // Read in its own statement, so the lower register gets the lower node number.
  ReadRegNode* a = g.reg(T::V2I16, firstReg);
  return g.binary(NodeOp::IUMUL, T::V2I16, a, g.reg(T::V2I16, firstReg + 1));
}

// Gives the value a user. Calling it twice writes register 0 twice, which does no harm because the
// graph is only dumped.
void use(B& g, NodeRef value) {
  g.with(WriteRegNode::create(g.graph(), 0), {value, g.entryChain()});
}

struct Case {
  const char* title;
  std::function<void(B&)> build;
  const char* expected;  // null: unchanged
};

// Binds the shared case runner to this transform, with the display name and key it has to report.
class SelectImaeTest : public TransformCaseTest {
protected:
  void runCases(const Case* cases, std::size_t count) {
    runTransformCases(
        cases, count,
        [](NodeTransformRef& t, const Case&) { createSelectImaeTransform(t); },
        "select IMAE (t)",
        "selectimae");
  }
};

TEST_F(SelectImaeTest, AdditionsOfZeroExtendedProducts) {
  const Case cases[] = {
      // The mask, the alias and the 16-bit product go with the addition.
      {"a product and a 32-bit addend", [](B& g) {
         BitwiseNode* product = zeroExtend(g, product16(g, 1));
         // The addition itself was %9. Imae takes its place as %11 and reads the factors %2 and %3
         // directly, with the whole register 3 as a u32 addend.
         use(g, g.binary(NodeOp::IADD, T::I32, product, g.reg(T::I32, 3)));
       },
       "%2 = read reg 1(%0) : v2i16, ch\n"
       "%3 = read reg 2(%0) : v2i16, ch\n"
       "%8 = read reg 3(%0) : i32, ch\n"
       "%10 = write reg 0(%11, %0) : ch\n"
       "%11 = Imae.usgn(%2 lo, %3 lo, %8 u32) : i32\n"},
      // Operand 1's product multiplies; operand 0's masked value is the 16-bit addend.
      {"two products", [](B& g) {
         BitwiseNode* first = zeroExtend(g, product16(g, 1));
         BitwiseNode* second = zeroExtend(g, product16(g, 3));
         // The product %4 survives because it is now the addend, but its alias and mask are gone:
         // z16lo reads the low half of %4 and extends it with zeros.
         use(g, g.binary(NodeOp::IADD, T::I32, first, second));
       },
       "%2 = read reg 1(%0) : v2i16, ch\n"
       "%3 = read reg 2(%0) : v2i16, ch\n"
       "%4 = iuMul(%2 xyzw, %3 xyzw, _) : v2i16.xy\n"
       "%8 = read reg 3(%0) : v2i16, ch\n"
       "%9 = read reg 4(%0) : v2i16, ch\n"
       "%15 = write reg 0(%16, %0) : ch\n"
       "%16 = Imae.usgn(%8 lo, %9 lo, %4 z16lo) : i32\n"},
      {"a zero-extended value that is no product", [](B& g) {
         // The operand has the right mask, but there is no multiplication under it to merge with
         // the addition.
         BitwiseNode* value = zeroExtend(g, g.reg(T::V2I16, 1));
         use(g, g.binary(NodeOp::IADD, T::I32, value, g.reg(T::I32, 3)));
       },
       nullptr},
      {"a negated product", [](B& g) {
         BitwiseNode* product = zeroExtend(g, product16(g, 1));
         BinaryNode* add = g.binary(NodeOp::IADD, T::I32, product, g.reg(T::I32, 3));
         // The addition now subtracts the product, which the rewrite does not take on.
         add->setNegate(0, true);
         use(g, add);
       },
       nullptr},
      // The mask has a second user, so only the addition goes.
      {"a product used elsewhere", [](B& g) {
         BitwiseNode* product = zeroExtend(g, product16(g, 1));
         use(g, g.binary(NodeOp::IADD, T::I32, product, g.reg(T::I32, 3)));
         // This write still needs the masked product, so %4 to %7 stay and Imae reads the same
         // factors %2 and %3 beside them.
         use(g, product);
       },
       "%2 = read reg 1(%0) : v2i16, ch\n"
       "%3 = read reg 2(%0) : v2i16, ch\n"
       "%4 = iuMul(%2 xyzw, %3 xyzw, _) : v2i16.xy\n"
       "%5 = alias(%4) : i32\n"
       "%6 = imm: 0xFFFF() : i32\n"
       "%7 = iAnd(%5 xyzw, %6 xyzw, _) : i32.x\n"
       "%8 = read reg 3(%0) : i32, ch\n"
       "%10 = write reg 0(%12, %0) : ch\n"
       "%11 = write reg 0(%7, %0) : ch\n"
       "%12 = Imae.usgn(%2 lo, %3 lo, %8 u32) : i32\n"},
  };
  runCases(cases, std::size(cases));
}

TEST_F(SelectImaeTest, ProductsOf16BitFactors) {
  const Case cases[] = {
      {"one factor fits", [](B& g) {
         ReadRegNode* wide = g.reg(T::I32, 1);
         // 65535 is the largest factor that fits in 16 bits. The other factor is a full word, so
         // one Ima32 step with a zero addend is used instead of Imae.
         use(g, g.binary(NodeOp::IUMUL, T::I32, wide, g.intImm(T::I32, {65535})));
       },
       "%2 = read reg 1(%0) : i32, ch\n"
       "%3 = imm: 0xFFFF() : i32\n"
       "%5 = write reg 0(%6, %0) : ch\n"
       "%6 = Ima32.step1 usgn(%2, %3, %7) : i32\n"
       "%7 = imm: 0x0() : i32\n"},
      {"no factor fits", [](B& g) {
         ReadRegNode* wide = g.reg(T::I32, 1);
         // 65536 is 0x10000, one past the limit. Together with the case before, it fixes the
         // boundary.
         use(g, g.binary(NodeOp::IUMUL, T::I32, wide, g.intImm(T::I32, {65536})));
       },
       nullptr},
      {"two small immediates", [](B& g) {
         IntImmediateNode* three = g.intImm(T::I32, {3});
         // Both factors fit, so Imae reads their low halves and adds a new zero immediate, %6.
         use(g, g.binary(NodeOp::IUMUL, T::I32, three, g.intImm(T::I32, {5})));
       },
       "%2 = imm: 0x3() : i32\n"
       "%3 = imm: 0x5() : i32\n"
       "%5 = write reg 0(%7, %0) : ch\n"
       "%6 = imm: 0x0() : i32\n"
       "%7 = Imae.usgn(%2 lo, %3 lo, %6 u32) : i32\n"},
      // Only the mask's low 16 bits count; the addend of a multiply-add is masked too.
      {"a multiply-add of zero-extended values", [](B& g) {
         BitwiseNode* a = zeroExtend(g, g.reg(T::V2I16, 1), 0xFFFFFFFF);
         BitwiseNode* b = zeroExtend(g, g.reg(T::V2I16, 2));
         BitwiseNode* c = zeroExtend(g, g.reg(T::V2I16, 3));
         // The three aliases and masks drop out: the factors are read as lo and the addend as
         // z16lo, straight from the registers.
         use(g, g.mad(NodeOp::IUMAD, T::I32, a, b, c));
       },
       "%2 = read reg 1(%0) : v2i16, ch\n"
       "%6 = read reg 2(%0) : v2i16, ch\n"
       "%10 = read reg 3(%0) : v2i16, ch\n"
       "%15 = write reg 0(%16, %0) : ch\n"
       "%16 = Imae.usgn(%2 lo, %6 lo, %10 z16lo) : i32\n"},
      {"a multiply-add with one small factor", [](B& g) {
         ReadRegNode* wide = g.reg(T::I32, 1);
         IntImmediateNode* small = g.intImm(T::I32, {9});
         // The small factor is operand 0 here, yet the step lists the wide one first (%2, then
         // %3). The transform has to swap the factors so that the small one comes second.
         use(g, g.mad(NodeOp::IUMAD, T::I32, small, wide, g.reg(T::I32, 2)));
       },
       "%2 = read reg 1(%0) : i32, ch\n"
       "%3 = imm: 0x9() : i32\n"
       "%4 = read reg 2(%0) : i32, ch\n"
       "%6 = write reg 0(%7, %0) : ch\n"
       "%7 = Ima32.step1 usgn(%2, %3, %4) : i32\n"},
  };
  runCases(cases, std::size(cases));
}

TEST_F(SelectImaeTest, OnlyWordResultsAreTaken) {
  ReadRegNode* a = g->reg(T::I32, 1);
  BinaryNode* add = g->binary(NodeOp::IADD, T::I32, a, g->reg(T::I32, 2));
  NodeTransformRef transform;
  createSelectImaeTransform(transform);
  // The cast reaches the two selection methods directly, without going through run().
  auto& select = static_cast<SelectImaeTransform&>(*transform);
  // Changes the result type after the node is built, so the methods meet an addition whose result
  // is not a 32-bit word.
  add->setOutputType(0, T::V2I16);
  EXPECT_INTERNAL_ERROR(select.selectImaeFromAdd(*add));
  EXPECT_INTERNAL_ERROR(select.selectImaeFromMultiply(*add));
}

}  // namespace
}  // namespace vorna::testing
