// "promote fp16 to fp32 ": narrow half arithmetic between conversions from and back to fp32
// is done in fp32; anything else the region reaches leaves it alone.
#include <gtest/gtest.h>

#include <string>

#include "passes/CgPipelineFixture.h"
#include "targetpasses/PromoteFp16ToFp32Pass.h"
#include "targetpasses/TargetPassFixture.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

// Checks when half arithmetic is widened to fp32 and when it must stay as it is. Most tests build
// the instructions by hand, run the single pass and compare the block's dump or the operands
// afterwards; the last one compiles a source program through the whole level-3 list. The helpers
// give the shapes that matter: input() loads a value from memory, and output() makes an argument
// to store to, so that a result has a reader. Conversions placed between the two mark the edges of
// a region.
class PromoteFp16ToFp32PassTest : public TargetPassTest {
protected:
  static IrVectorType* f16(std::uint32_t count) { return vec(IrScalarKind::FP16, count); }
  IrValue* input(IrType* type, std::uint32_t label) { return load(type, value(ptr(type), label)); }
  IrArgument* output(IrType* type, const char* name) {
    return argument(type, name, ARGUMENT_OUT, SourceLocation());
  }
};

TEST_F(PromoteFp16ToFp32PassTest, TheNameEndsWithABlank) {
  EXPECT_STREQ(createPromoteFp16ToFp32Pass()->getName(), "promote fp16 to fp32 ");
}

// float((half)a + (half)b * 0.5h): the sum and product are fp32 over a and b, the constant
// is 0.5 in fp32 and the up-conversion goes; (half)b also stored keeps that use.
TEST_F(PromoteFp16ToFp32PassTest, ANarrowRegionIsComputedInFp32) {
  makeEntry();
  IrValue* a = input(f32(2), 90);
  IrValue* b = input(f32(2), 91);
  IrInstruction* halfA = conv(f16(2), a);
  IrInstruction* halfB = conv(f16(2), b);
  FloatConstant half;
  // The constant is built in half precision, so the pass has to remake it as an fp32 splat; 0.5 is
  // exact in both kinds, which keeps the expected text simple.
  half.initFromDouble(FloatKind::HALF, 0.5);
  IrInstruction* product =
      op(IrOpcode::MUL, halfB, IrFloatVectorConstant::getSplat(half, 2));
  store(conv(f32(2), op(IrOpcode::ADD, halfA, product)), output(f32(2), "o"));
  // This second reader needs the real half value, so halfB must survive even though the product
  // stops using it.
  store(halfB, output(f16(2), "h"));
  ASSERT_TRUE(runPass(createPromoteFp16ToFp32Pass()));
  // The pass redirects readers and leaves the old down-conversions where they were: %7 stays in
  // the dump although nothing reads it, while %8 still feeds its store. MUL and ADD take the loads
  // %3 and %5 directly.
  EXPECT_EQ(dump(body_), R"(block:1 - body
  <-- block:2
  %3 2/fp32 LD %4
  %5 2/fp32 LD %6
  %7 2/fp16 CONV %3
  %8 2/fp16 CONV %5
  %9 2/fp32 MUL %5, fp32{0.5, 0.5}
  %10 2/fp32 ADD %3, %9
  %11 void ST %10, %12
  %13 void ST %8, %14
  %15 void BR 
  --> block:16

)");
}

TEST_F(PromoteFp16ToFp32PassTest, RegionsThatReachAnythingElseStay) {
  enum Shape { THREE_LANES, STORED, FROM_INTEGER, FROM_DOUBLE, REINTERPRETED, TEXTURE_LIKE };
  struct Case {
    const char* name;
    Shape shape;
  } cases[] = {
      {"three lanes", THREE_LANES},        {"the half result is stored", STORED},
      {"fed from an integer", FROM_INTEGER}, {"fed from fp64", FROM_DOUBLE},
      {"read by a reinterpretation", REINTERPRETED}, {"read by a comparison", TEXTURE_LIKE},
  };
  for (const Case& c : cases) {
    startCase();
    makeEntry();
    // One lane is a width that the pass does promote, so in the other cases only the extra reader
    // or the source type can hold it back. Three lanes tests the width alone.
    const std::uint32_t lanes = c.shape == THREE_LANES ? 3 : 1;
    IrValue* a = input(f32(lanes), 90);
    IrValue* b = c.shape == FROM_INTEGER  ? input(i32(lanes), 91)
                 : c.shape == FROM_DOUBLE ? input(vec(IrScalarKind::FP64, lanes), 91)
                                          : input(f32(lanes), 91);
    IrInstruction* sum = op(IrOpcode::ADD, conv(f16(lanes), a), conv(f16(lanes), b));
    store(conv(f32(lanes), sum), output(f32(lanes), "o"));
    if (c.shape == STORED) store(sum, output(f16(lanes), "h"));
    if (c.shape == REINTERPRETED) {
      auto* bits = cast<IrConvInstruction>(conv(vec(IrScalarKind::INT16, 1), sum));
      // A reinterpretation reads the bit pattern of the half, which would be a different pattern,
      // of a different size, if the sum were fp32.
      bits->setReinterpret(true);
      store(bits, output(vec(IrScalarKind::INT16, 1), "i"));
    }
    // Despite its name, this shape adds a comparison that reads the sum on both sides.
    if (c.shape == TEXTURE_LIKE) {
      IrInstruction* compare = IrCmpInstruction::createBefore(
          body_->getLastInstruction(), IrCompareCondition::LT, SourceLocation());
      compare->setOperand(0, sum);
      compare->setOperand(1, sum);
    }
    // Taken after the extra readers are in place, so that any difference comes from the pass.
    const std::string before = dump(body_);
    // The pass reports success even when it changes nothing; only the comparison of the dumps
    // shows that the region was left alone.
    ASSERT_TRUE(runPass(createPromoteFp16ToFp32Pass())) << c.name;
    EXPECT_EQ(dump(body_), before) << c.name;
  }
}

// A PHI of two narrow halves, each made by a down-conversion in its own block, read only by
// an up-conversion: the PHI is fp32 and the conversions around it go.
TEST_F(PromoteFp16ToFp32PassTest, APhiIsPromotedAcrossBlocks) {
  makeEntry();
  IrArgument* out = output(f32(1), "o");
  IrValue* a = input(f32(1), 90);
  IrValue* b = input(f32(1), 91);
  // body -> left | right -> join -> exit, replacing body's BR.
  IrBasicBlock* exit = main_->getExitBlock();
  // The block made by makeEntry already ends in a BR to the exit. The branch and both directions
  // of the edge must go before new edges are linked, or body would keep a stale successor.
  body_->getLastInstruction()->eraseFromBlock();
  body_->removeSuccessor(exit);
  exit->removePredecessor(body_);
  IrBasicBlock* left = IrBasicBlock::create(main_, "left", SourceLocation());
  IrBasicBlock* right = IrBasicBlock::create(main_, "right", SourceLocation());
  IrBasicBlock* join = IrBasicBlock::create(main_, "join", SourceLocation());
  IrInstruction* compare =
      IrCmpInstruction::create(body_, IrCompareCondition::LT, SourceLocation());
  compare->setOperand(0, a);
  compare->setOperand(1, b);
  link(body_, left);
  link(body_, right);
  IrBrcInstruction::create(body_, SourceLocation())->setOperand(0, compare);
  IrInstruction* halfA = IrConvInstruction::create(left, f16(1), SourceLocation());
  halfA->setOperand(0, a);
  // BR carries no target operand; the edge comes from link() alone.
  link(left, join);
  IrBrInstruction::create(left, SourceLocation());
  IrInstruction* halfB = IrConvInstruction::create(right, f16(1), SourceLocation());
  halfB->setOperand(0, b);
  link(right, join);
  IrBrInstruction::create(right, SourceLocation());
  IrInstruction* merged = IrPhiInstruction::create(join, f16(1), 2, SourceLocation());
  // Operand 0 is the value made in left, which was linked to join first, and operand 1 the one
  // made in right. Keep the operands and the links in the same order.
  merged->setOperand(0, halfA);
  merged->setOperand(1, halfB);
  IrInstruction* wide = IrConvInstruction::create(join, f32(1), SourceLocation());
  wide->setOperand(0, merged);
  IrInstruction* st = IrStInstruction::create(join, SourceLocation());
  st->setOperand(0, wide);
  st->setOperand(1, out);
  link(join, exit);
  IrBrInstruction::create(join, SourceLocation());
  ASSERT_TRUE(runPass(createPromoteFp16ToFp32Pass()));
  // The PHI is retyped in place, so the pointer held from before the pass is still the one to
  // inspect. The up-conversion is not looked at again, because the pass may have erased it.
  EXPECT_EQ(printed(merged->getType()), "1/fp32");
  EXPECT_EQ(merged->getOperand(0), a);
  EXPECT_EQ(merged->getOperand(1), b);
  EXPECT_EQ(st->getOperand(0), merged);
  // The down-conversions are expected to lose their readers, not to disappear, so the test may
  // still call them here.
  EXPECT_FALSE(halfA->hasUses());
  EXPECT_FALSE(halfB->hasUses());
}

class PromoteFp16ToFp32ProgramTest : public testing::CgPipelineTest {};

// Through the level-3 list: two-lane and one-lane half arithmetic written to a float output
// is done in fp32 without conversions.
TEST_F(PromoteFp16ToFp32ProgramTest, HalfArithmeticBetweenFloatsIsDoneInFp32) {
  const testing::OptimisedProgram result = optimise(
      "void main(float4 p : POSITION, float2 v : TEXCOORD0, float2 w : TEXCOORD1,\n"
      "          out float4 op : POSITION, out float4 t : TEXCOORD0) {\n"
      "  float s = (half)p.x + (half)p.y;\n"
      "  float2 u = (half2)v * (half2)w + (half)0.5;\n"
      "  op = p;\n"
      "  t = float4(s, u, 1);\n}\n",
      3, false);
  ASSERT_TRUE(result.succeeded);
  // No half may remain anywhere in the module, which is stricter than the single-pass dump above:
  // there an unread down-conversion stays behind.
  EXPECT_EQ(result.module.find("fp16"), std::string::npos) << result.module;
  EXPECT_EQ(result.module.find("CONV"), std::string::npos) << result.module;
  EXPECT_NE(result.module.find("2/fp32 ADD"), std::string::npos) << result.module;
  EXPECT_NE(result.module.find("fp32{0.5, 0.5}"), std::string::npos) << result.module;
}

}  // namespace
}  // namespace vorna
