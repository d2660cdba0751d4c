// "select normalized packs": scaled conversions between floats and small integers become
// normalised conversions, with any factor left over divided by the integer range.
#include <gtest/gtest.h>

#include <functional>

#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"
#include "support/TransformCases.h"
#include "target/SelectNormalizedPacksTransform.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;
using B = NodeGraphBuilder;

// Builds a conversion with `value` as its one connected input. The pass-through slot stays open,
// which the dumps show as `_`. Tests that need a negated input change the returned node
// afterwards.
ConvertNode* convert(B& g, NodeOpcode opcode, T source, T result, NodeRef value) {
  return g.with(ConvertNode::create(g.graph(), opcode, source, result), {value});
}

// A register write that keeps the value alive.
void use(B& g, NodeRef value, std::uint32_t reg = 0) {
  // The write takes the entry chain, not the chain of an earlier write, so a case may call this
  // twice without ordering the two writes.
  g.with(WriteRegNode::create(g.graph(), reg), {value, g.entryChain()});
}

// One row of a table: `build` fills an empty graph and `expected` is the body's dump after the
// transform. Node ids follow creation order and the dump lists nodes by id, so moving a creation
// inside `build` changes the expected text. A missing id belongs to a node that was removed.
struct Case {
  const char* title;
  std::function<void(B&)> build;
  const char* expected;
};

class SelectNormalizedPacksTest : public TransformCaseTest {
protected:
  // The two null arguments leave the transform's name and key unchecked here; the last test of the
  // fixture compares them. The final callback looks at the transform object after the run.
  void runCases(const Case* cases, std::size_t count) {
    runTransformCases(
        cases, count,
        [](NodeTransformRef& t, const Case&) { createSelectNormalizedPacksTransform(t, true, true, false); },
        nullptr, nullptr, [](NodeTransform& t) {
          // The downcast holds because the creation callback above always makes this transform.
          // The list of retired nodes must be empty again once the run ends.
          EXPECT_TRUE(static_cast<SelectNormalizedPacksTransform&>(t).getRetiredNodes().empty());
        });
  }
};

// Float to integer: the multiplication stands before the conversion, so the constant is divided by
// the integer maximum. A quotient of 1 in the lanes leaves no multiplication; otherwise a new
// product with the quotient feeds the conversion.
TEST_F(SelectNormalizedPacksTest, FloatToIntegerScalesBecomeTheNormaliseFlag) {
  const Case cases[] = {
      {"the whole range", [](B& g) {
         ReadRegNode* x = g.reg(T::V4F32, 1);
         // One value given to `floatImm` fills the four lanes. Unsigned 8-bit lanes reach 255, and
         // 255 / 255 = 1, so the conversion reads register 1 directly. The product (%4) disappears
         // while its immediate stays in the dump.
         BinaryNode* scaled = g.binary(NodeOp::FMUL, T::V4F32, x, g.floatImm(T::V4F32, {255.0}));
         use(g, convert(g, NodeOp::CONV_FLT_UINT, T::V4F32, T::V4I8, scaled));
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%3 = imm: 255.0 255.0 255.0 255.0() : v4f32\n"
       "%5 = convFltUint.norm (v4f32 -> v4i8)(%2 xyzw, _) : v4i8.xyzw\n"
       "%6 = write reg 0(%5, %0) : ch\n"},
      {"a factor left over, the constant first", [](B& g) {
         // The factor is created first and therefore gets id 2. Signed 8-bit lanes reach 127, so
         // 254 / 127 leaves 2.0, which becomes the new immediate %7 of the product %8.
         FloatImmediateNode* factor = g.floatImm(T::V4F32, {254.0});
         BinaryNode* scaled = g.binary(NodeOp::FMUL, T::V4F32, factor, g.reg(T::V4F32, 1));
         use(g, convert(g, NodeOp::CONV_FLT_SINT, T::V4F32, T::V4I8, scaled));
       },
       "%2 = imm: 254.0 254.0 254.0 254.0() : v4f32\n"
       "%3 = read reg 1(%0) : v4f32, ch\n"
       "%5 = convFltSint.norm (v4f32 -> v4i8)(%8 xyzw, _) : v4i8.xyzw\n"
       "%6 = write reg 0(%5, %0) : ch\n"
       "%7 = imm: 2.0 2.0 2.0 2.0() : v4f32\n"
       "%8 = fMul(%3 xyzw, %7 xyzw, _) : v4f32.xyzw\n"},
      {"16-bit lanes, through a plain move and a product of two values", [](B& g) {
         ReadRegNode* x = g.reg(T::V4F32, 1);
         // The 16-bit range is 65535, which divides out completely. This product sits two nodes
         // above the conversion, so the search has to pass the move and the outer product. The
         // outer product stays and reads register 1 in place of the scaled value.
         BinaryNode* scaled = g.binary(NodeOp::FMUL, T::V4F32, x, g.floatImm(T::V4F32, {65535.0}));
         BinaryNode* product = g.binary(NodeOp::FMUL, T::V4F32, scaled, g.reg(T::V4F32, 2));
         UnaryNode* move = g.unary(NodeOp::FMOV, T::V4F32, product);
         use(g, convert(g, NodeOp::CONV_FLT_UINT, T::V4F32, T::V4I16, move));
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%3 = imm: 65535.0 65535.0 65535.0 65535.0() : v4f32\n"
       "%5 = read reg 2(%0) : v4f32, ch\n"
       "%6 = fMul(%2 xyzw, %5 xyzw, _) : v4f32.xyzw\n"
       "%7 = fMov(%6 xyzw, _) : v4f32.xyzw\n"
       "%8 = convFltUint.norm (v4f32 -> v4i16)(%7 xyzw, _) : v4i16.xyzw\n"
       "%9 = write reg 0(%8, %0) : ch\n"},
      {"the constant through a swizzled, negated move", [](B& g) {
         // The fourth lane is not given and becomes 0.0. Swizzle xyxy picks 255, 510, 255, 510 and
         // the negation flips the signs, so dividing by 255 gives -1, -2, -1, -2. The constant
         // must be read with the move's modifiers applied, not straight from the immediate.
         UnaryNode* move = g.unary(NodeOp::FMOV, T::V4F32, g.floatImm(T::V4F32, {255.0, 510.0, 0.0}));
         setSwizzle(move, 0, "xyxy");
         move->setNegate(0, true);
         BinaryNode* scaled = g.binary(NodeOp::FMUL, T::V4F32, g.reg(T::V4F32, 1), move);
         use(g, convert(g, NodeOp::CONV_FLT_UINT, T::V4F32, T::V4I8, scaled));
       },
       "%2 = imm: 255.0 510.0 0.0 0.0() : v4f32\n"
       "%3 = fMov(%2 -xyxy, _) : v4f32.xyzw\n"
       "%4 = read reg 1(%0) : v4f32, ch\n"
       "%6 = convFltUint.norm (v4f32 -> v4i8)(%9 xyzw, _) : v4i8.xyzw\n"
       "%7 = write reg 0(%6, %0) : ch\n"
       "%8 = imm: -1.0 -2.0 -1.0 -2.0() : v4f32\n"
       "%9 = fMul(%4 xyzw, %8 xyzw, _) : v4f32.xyzw\n"},
      {"unwritten lanes: 0.0 in lane x, else the lane before", [](B& g) {
         ReadRegNode* x = g.reg(T::V4F32, 1);
         BinaryNode* scaled =
             g.binary(NodeOp::FMUL, T::V4F32, x, g.floatImm(T::V4F32, {3.0, 510.0, 7.0, 765.0}));
         // Only y and w are written, so 3.0 and 7.0 play no part. 510 / 255 = 2 and 765 / 255 = 3;
         // lane x is filled with 0.0 and lane z repeats the 2.0 of lane y. The new product keeps
         // the mask -y-w.
         setMask(scaled, "-y-w");
         use(g, convert(g, NodeOp::CONV_FLT_UINT, T::V4F32, T::V4I8, scaled));
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%3 = imm: 3.0 510.0 7.0 765.0() : v4f32\n"
       "%5 = convFltUint.norm (v4f32 -> v4i8)(%8 xyzw, _) : v4i8.xyzw\n"
       "%6 = write reg 0(%5, %0) : ch\n"
       "%7 = imm: 0.0 2.0 2.0 3.0() : v4f32\n"
       "%8 = fMul(%2 xyzw, %7 xyzw, _) : v4f32.-y-w\n"},
  };
  runCases(cases, std::size(cases));
}

// The expected text in this table is the graph as it was built: the product keeps its id, the
// conversion has no `.norm`, and no new nodes follow the register writes.
TEST_F(SelectNormalizedPacksTest, ConversionsThatCannotNormaliseStayAsTheyAre) {
  const Case cases[] = {
      // The code generator leaves 32-bit conversions alone.
      {"32-bit lanes", [](B& g) {
         ReadRegNode* x = g.reg(T::V4F32, 1);
         BinaryNode* scaled =
             g.binary(NodeOp::FMUL, T::V4F32, x, g.floatImm(T::V4F32, {4294967296.0}));
         use(g, convert(g, NodeOp::CONV_FLT_UINT, T::V4F32, T::V4I32, scaled));
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%3 = imm: 4.294967e+09 4.294967e+09 4.294967e+09 4.294967e+09() : v4f32\n"
       "%4 = fMul(%2 xyzw, %3 xyzw, _) : v4f32.xyzw\n"
       "%5 = convFltUint (v4f32 -> v4i32)(%4 xyzw, _) : v4i32.xyzw\n"
       "%6 = write reg 0(%5, %0) : ch\n"},
      {"a scaling with a second user", [](B& g) {
         ReadRegNode* x = g.reg(T::V4F32, 1);
         BinaryNode* scaled = g.binary(NodeOp::FMUL, T::V4F32, x, g.floatImm(T::V4F32, {255.0}));
         use(g, convert(g, NodeOp::CONV_FLT_UINT, T::V4F32, T::V4I8, scaled));
         // Register 4 needs the scaled value itself, so the product has to survive whatever
         // happens to the conversion.
         use(g, scaled, 4);
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%3 = imm: 255.0 255.0 255.0 255.0() : v4f32\n"
       "%4 = fMul(%2 xyzw, %3 xyzw, _) : v4f32.xyzw\n"
       "%5 = convFltUint (v4f32 -> v4i8)(%4 xyzw, _) : v4i8.xyzw\n"
       "%6 = write reg 0(%5, %0) : ch\n"
       "%7 = write reg 4(%4, %0) : ch\n"},
      {"a negated scaling", [](B& g) {
         ReadRegNode* x = g.reg(T::V4F32, 1);
         BinaryNode* scaled = g.binary(NodeOp::FMUL, T::V4F32, x, g.floatImm(T::V4F32, {255.0}));
         ConvertNode* conversion = convert(g, NodeOp::CONV_FLT_UINT, T::V4F32, T::V4I8, scaled);
         // The negation sits on the conversion's own input, between the scaling and the
         // conversion. This differs from the negated constant in the table above, whose sign can
         // go into the new factor.
         conversion->setNegate(0, true);
         use(g, conversion);
       },
       "%2 = read reg 1(%0) : v4f32, ch\n"
       "%3 = imm: 255.0 255.0 255.0 255.0() : v4f32\n"
       "%4 = fMul(%2 xyzw, %3 xyzw, _) : v4f32.xyzw\n"
       "%5 = convFltUint (v4f32 -> v4i8)(%4 -xyzw, _) : v4i8.xyzw\n"
       "%6 = write reg 0(%5, %0) : ch\n"},
      // 18.875 / 127 in half precision, scaled back, does not give 18.875.
      {"a quotient the precision cannot hold", [](B& g) {
         ReadRegNode* x = g.reg(T::V4F16, 1);
         // 18.875 is exact in half precision (1208 / 64), but 18.875 / 127 is about 1217.5 / 8192
         // and falls between two half values. The left-over factor therefore cannot be stored
         // exactly.
         BinaryNode* scaled = g.binary(NodeOp::FMUL, T::V4F16, x, g.floatImm(T::V4F16, {18.875}));
         use(g, convert(g, NodeOp::CONV_FLT_SINT, T::V4F16, T::V4I8, scaled));
       },
       "%2 = read reg 1(%0) : v4f16, ch\n"
       "%3 = imm: 18.875 18.875 18.875 18.875() : v4f16\n"
       "%4 = fMul(%2 xyzw, %3 xyzw, _) : v4f16.xyzw\n"
       "%5 = convFltSint (v4f16 -> v4i8)(%4 xyzw, _) : v4i8.xyzw\n"
       "%6 = write reg 0(%5, %0) : ch\n"},
  };
  runCases(cases, std::size(cases));
}

// Integer to float: the multiplication comes after the conversion, so the factor is multiplied by
// the integer maximum. When 1 is left, the conversion takes the product's place for its readers.
TEST_F(SelectNormalizedPacksTest, IntegerToFloatFactorsBecomeTheNormaliseFlag) {
  const Case cases[] = {
      // The multiplication's mask and pass-through move to the conversion.
      {"the reciprocal of the range", [](B& g) {
         ConvertNode* conversion =
             convert(g, NodeOp::CONV_UINT_FLT, T::V4I8, T::V4F32, g.reg(T::V4I8, 1));
         BinaryNode* scaled = g.binary(NodeOp::FMUL, T::V4F32, conversion,
                                       g.floatImm(T::V4F32, {1.0 / 255.0}));
         setMask(scaled, "xy--");
         // Register 2 is created after the product and gets id 6, so %3 refers to a node printed
         // below it. It supplies lanes z and w, which the mask leaves unwritten.
         scaled->setInput(scaled->getPassThroughIndex(), g.reg(T::V4F32, 2));
         use(g, scaled);
       },
       "%2 = read reg 1(%0) : v4i8, ch\n"
       "%3 = convUintFlt.norm (v4i8 -> v4f32)(%2 xyzw, %6) : v4f32.xy--\n"
       "%4 = imm: 0.003922 0.003922 0.003922 0.003922() : v4f32\n"
       "%6 = read reg 2(%0) : v4f32, ch\n"
       "%7 = write reg 0(%3, %0) : ch\n"},
      // A partial product keeps its pass-through value in the new product.
      {"a factor left over", [](B& g) {
         ConvertNode* conversion =
             convert(g, NodeOp::CONV_SINT_FLT, T::V4I16, T::V4F32, g.reg(T::V4I16, 1));
         // Signed 16-bit lanes reach 32767, and 2 / 32767 * 32767 leaves 2.0. The conversion keeps
         // its full mask and takes no pass-through, since the new product %9 carries the mask x-z-
         // and register 2.
         FloatImmediateNode* factor = g.floatImm(T::V4F32, {2.0 / 32767.0});
         BinaryNode* scaled = g.binary(NodeOp::FMUL, T::V4F32, factor, conversion);
         setMask(scaled, "x-z-");
         scaled->setInput(scaled->getPassThroughIndex(), g.reg(T::V4F32, 2));
         use(g, scaled);
       },
       "%2 = read reg 1(%0) : v4i16, ch\n"
       "%3 = convSintFlt.norm (v4i16 -> v4f32)(%2 xyzw, _) : v4f32.xyzw\n"
       "%6 = read reg 2(%0) : v4f32, ch\n"
       "%7 = write reg 0(%9, %0) : ch\n"
       "%8 = imm: 2.0 2.0 2.0 2.0() : v4f32\n"
       "%9 = fMul(%3 xyzw, %8 xyzw, %6) : v4f32.x-z-\n"},
      {"a conversion with two users", [](B& g) {
         ConvertNode* conversion =
             convert(g, NodeOp::CONV_UINT_FLT, T::V4I8, T::V4F32, g.reg(T::V4I8, 1));
         use(g, g.binary(NodeOp::FMUL, T::V4F32, conversion, g.floatImm(T::V4F32, {1.0 / 255.0})));
         // Register 4 reads the conversion without the factor. Setting the flag on the shared node
         // would change this value too, so both nodes stay.
         use(g, conversion, 4);
       },
       "%2 = read reg 1(%0) : v4i8, ch\n"
       "%3 = convUintFlt (v4i8 -> v4f32)(%2 xyzw, _) : v4f32.xyzw\n"
       "%4 = imm: 0.003922 0.003922 0.003922 0.003922() : v4f32\n"
       "%5 = fMul(%3 xyzw, %4 xyzw, _) : v4f32.xyzw\n"
       "%6 = write reg 0(%5, %0) : ch\n"
       "%7 = write reg 4(%3, %0) : ch\n"},
  };
  runCases(cases, std::size(cases));
}

// Built without the table runner, because the run is expected to fail and there is no dump to
// compare.
TEST_F(SelectNormalizedPacksTest, FactorLanesOfMixedPrecisionAreAnInternalError) {
  ConvertNode* conversion = convert(*g, NodeOp::CONV_UINT_FLT, T::V4I8, T::V4F32, g->reg(T::V4I8, 1));
  FloatImmediateNode* factor = g->floatImm(T::V4F32, {1.0 / 255.0});
  // Lane z now holds a half value inside a v4f32 immediate. The product below has no mask set, so
  // lane z is among the lanes whose factor is needed.
  factor->getLane(2).initFromDouble(FloatKind::HALF, 1.0 / 255.0);
  use(*g, g->binary(NodeOp::FMUL, T::V4F32, conversion, factor));
  NodeTransformRef transform;
  createSelectNormalizedPacksTransform(transform, true, true, false);
  // The table runner of this file is given no name or key, so they are compared here, before the
  // failing run.
  EXPECT_STREQ(transform->getDisplayName(), "select normalized packs");
  EXPECT_STREQ(transform->getKey(), "normpacks");
  EXPECT_INTERNAL_ERROR(transform->run(*graph()));
}

}  // namespace
}  // namespace vorna::testing
