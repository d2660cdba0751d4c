// "demote vector operations to scalar": operations on splats become one-component
// operations replicated by a SHUF; everything else is left as it was.
#include <gtest/gtest.h>

#include "BlockPassFixture.h"
#include "support/InternalError.h"
#include "passes/DemoteVectorOperationsPass.h"

namespace vorna::testing {
namespace {

// The creator hands the pass back through its reference argument; this wrapper turns that into a
// value, so each run gets a newly made pass.
PassRef makePass() {
  PassRef pass;
  createDemoteVectorOperationsPass(pass);
  return pass;
}

class DemoteVectorOperationsPassTest : public BlockPassTest {
public:
  // The case tables build through a reference to the fixture.
  using BlockPassTest::bin;
  using BlockPassTest::conv;
  using BlockPassTest::shuf;
  using BlockPassTest::un;
  using BlockPassTest::use;

  // A SHUF of the value with every lane on one component.
  IrShufInstruction* splat(IrValue* value, std::uint32_t component, std::uint32_t count = 4) {
    // Each pair names an operand and a component of it, so {0, 1} in every lane reads y of value.
    // Four pairs are given even when count is 1 or 2; the result type f32(count) carries the
    // width.
    return shuf(f32(count), {value}, {{0, component}, {0, component}, {0, component}, {0, component}});
  }
};

TEST_F(DemoteVectorOperationsPassTest, OperationsOnSplatsBecomeScalar) {
  IrValue* a = input(f32(4), "a");
  IrValue* b = input(f32(4), "b");
  IrValue* x = splat(a, 0);
  IrValue* y = splat(b, 1);
  // The store gives the ADD a use; without one the pass would leave it a vector, as the "no uses"
  // case below shows.
  use(bin(IrOpcode::ADD, x, y));
  // The one-component ADD is replicated by %9, so the store still receives four lanes. The old
  // splats %5 and %7 stay in the block although nothing reads them any more.
  ASSERT_TRUE(run(makePass()));
  // Component x is read straight from a; component y of b gets a SHUF of its own, placed
  // before the SHUF it stands for.
  EXPECT_EQ(body(),
            "%1 4/fp32 LD %2\n"
            "%3 4/fp32 LD %4\n"
            "%5 4/fp32 SHUF %1.xxxx\n"
            "%6 1/fp32 SHUF %3.y\n"
            "%7 4/fp32 SHUF %3.yyyy\n"
            "%8 1/fp32 ADD %1, %6\n"
            "%9 4/fp32 SHUF %8.xxxx\n"
            "%10 void ST %9, %11\n");
}

// Each demoted result is followed by a SHUF of its component x, which is itself a splat. The next
// operation therefore qualifies in the same run and reads past that SHUF: RSQ takes %4 rather than
// %5, and CONV takes %6 rather than %7.
TEST_F(DemoteVectorOperationsPassTest, ChainsCollapseAndSplatConstantsAreReadAsTheyAre) {
  IrValue* a = input(f32(4), "a");
  // The constant keeps its four-component type as an operand of the one-component MUL; no SHUF is
  // made for it.
  IrInstruction* product = bin(IrOpcode::MUL, splat(a, 0), f32Splat(2, 4));
  IrInstruction* root = un(IrOpcode::RSQ, product);
  // An ordinary CONV is demoted too. Only the width drops to one, so both the CONV and the SHUF
  // that replicates it are fp16.
  use(conv(f16(4), root));
  ASSERT_TRUE(run(makePass()));
  EXPECT_EQ(body(),
            "%1 4/fp32 LD %2\n"
            "%3 4/fp32 SHUF %1.xxxx\n"
            "%4 1/fp32 MUL %1, fp32{2.0, 2.0, 2.0, 2.0}\n"
            "%5 4/fp32 SHUF %4.xxxx\n"
            "%6 1/fp32 RSQ %4\n"
            "%7 4/fp32 SHUF %6.xxxx\n"
            "%8 1/fp16 CONV %6\n"
            "%9 4/fp16 SHUF %8.xxxx\n"
            "%10 void ST %9, %11\n");
}

TEST_F(DemoteVectorOperationsPassTest, WhatStaysVector) {
  struct Case {
    const char* title;
    // A plain function pointer holds lambdas without captures only, so the fixture and the input
    // come in as arguments.
    IrInstruction* (*build)(DemoteVectorOperationsPassTest&, IrValue*);
  };
  const Case cases[] = {
      {"lanes x and y of a two-component operand",
       [](DemoteVectorOperationsPassTest& t, IrValue* a) {
         // Both lanes read a, but one takes x and the other y, so no single component can stand
         // for the operand.
         return t.use(t.un(IrOpcode::ABS, t.shuf(f32(2), {a}, {{0, 0}, {0, 1}})));
       }},
      {"a constant that is no splat",
       [](DemoteVectorOperationsPassTest& t, IrValue* a) {
         // The lanes are 1 and 2. The splat beside this constant is two wide to match it, which
         // leaves the constant as the only obstacle.
         const FloatConstant parts[2] = {FloatConstant{FloatKind::FLOAT, {.asFloat = 1}},
                                         FloatConstant{FloatKind::FLOAT, {.asFloat = 2}}};
         return t.use(t.bin(IrOpcode::ADD, t.splat(a, 0, 2), IrFloatVectorConstant::get(parts, 2)));
       }},
      {"an operand that is no SHUF",
       [](DemoteVectorOperationsPassTest& t, IrValue* a) {
         // One splat is not enough: the lanes of a may all differ, so the sum may differ per lane.
         return t.use(t.bin(IrOpcode::ADD, t.splat(a, 0), a));
       }},
      {"no uses", [](DemoteVectorOperationsPassTest& t, IrValue* a) {
         return t.un(IrOpcode::ABS, t.splat(a, 2));
       }},
      {"one component", [](DemoteVectorOperationsPassTest& t, IrValue* a) {
         return t.use(t.un(IrOpcode::ABS, t.splat(a, 2, 1)));
       }},
      {"a DOT3", [](DemoteVectorOperationsPassTest& t, IrValue* a) {
         // A dot product sums over three components of its operands, so it is no lane-by-lane
         // operation even when both are splats.
         return t.use(t.bin(IrOpcode::DOT3, t.splat(a, 0), t.splat(a, 1)));
       }},
      {"a NRM", [](DemoteVectorOperationsPassTest& t, IrValue* a) {
         // Normalising mixes the lanes: three lanes of 2 give 2 / sqrt(12), about 0.577 each,
         // while a lone 2 would give 1.
         return t.use(t.un(IrOpcode::NRM, t.splat(a, 0, 3)));
       }},
      {"a reinterpreting CONV", [](DemoteVectorOperationsPassTest& t, IrValue* a) {
         // The final true makes the CONV reinterpret its operand; the CONV of the chain test,
         // built without it, is demoted.
         return t.use(t.conv(vec(IrScalarKind::UINT32, 4), t.splat(a, 0), true));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A new block for each case keeps the text of earlier cases out of the comparison.
    body_ = block(main_, c.title);
    c.build(*this, input(f32(4), "a"));
    const std::string before = body();
    // The run has to return true here as well, so true does not mean that something changed.
    ASSERT_TRUE(run(makePass()));
    EXPECT_EQ(body(), before);
  }
}

TEST_F(DemoteVectorOperationsPassTest, PhisOfSplatsBecomeScalarPhis) {
  // body branches to left and right, which join; the first and last blocks stay untouched
  // even when they hold eligible operations.
  IrBasicBlock* left = block(main_, "left");
  IrBasicBlock* right = block(main_, "right");
  IrBasicBlock* join = block(main_, "join");
  IrValue* a = input(f32(4), "a");
  // The ABS starts without its operand, which is set once the splat in front of it exists.
  IrInstruction* inEntry = IrUnaryInstruction::create(main_->getEntryBlock(), IrOpcode::ABS,
                                                      f32(4), SourceLocation());
  IrShufInstruction* entrySplat = IrShufInstruction::createSplatBefore(
      main_->getEntryBlock()->getFirstInstruction(), f32(4), {f32Splat(1, 4), 0}, SourceLocation());
  inEntry->setOperand(0, entrySplat);
  // The entry's BR was made by the fixture; put the ABS before it.
  main_->getEntryBlock()->removeInstruction(inEntry);
  main_->getEntryBlock()->insertInstructionBefore(main_->getEntryBlock()->getLastInstruction(),
                                                  inEntry);
  // The two edges carry different components of a. Component y needs a one-component SHUF, %4 in
  // the expected text, while x is read from a itself, %2.
  IrShufInstruction* fromLeft = splat(a, 1);
  IrShufInstruction* fromRight = splat(a, 0);
  // Comparing a with itself is enough, since only the shape of the graph matters. Left is linked
  // to join before right, in the same order as the PHI operands below.
  brc(body_, left, right, a, a);
  br(left, join);
  br(right, join);
  // This PHI takes a itself on both edges, not a splat, so it has to stay four wide beside the one
  // that is demoted.
  IrPhiInstruction* other = IrPhiInstruction::create(join, f32(4), 2, SourceLocation());
  other->setOperand(0, a);
  other->setOperand(1, a);
  IrPhiInstruction* phi = IrPhiInstruction::create(join, f32(4), 2, SourceLocation());
  phi->setOperand(0, fromLeft);
  phi->setOperand(1, fromRight);
  IrInstruction* user = store(join, phi, IrTemp::create(module(), ptr(f32(4), 2), "out",
                                                       SourceLocation()));
  store(join, other, IrTemp::create(module(), ptr(f32(4), 2), "out", SourceLocation()));
  // This use makes the entry's ABS eligible in every respect but its block.
  store(join, inEntry, IrTemp::create(module(), ptr(f32(4), 2), "out", SourceLocation()));
  ret(join);
  ASSERT_TRUE(run(makePass()));
  EXPECT_EQ(inEntry->getBlock(), main_->getEntryBlock());
  // The replicating SHUF follows both PHIs, because PHIs have to stay together at the head of
  // their block.
  EXPECT_EQ(renumbered(lines(join)),
            "%1 4/fp32 PHI %2, %2\n"
            "%3 1/fp32 PHI %4, %2\n"
            "%5 4/fp32 SHUF %3.xxxx\n"
            "%6 void ST %5, %7\n"
            "%8 void ST %1, %9\n"
            "%10 void ST %11, %12\n"
            "%13 void RET \n");
  EXPECT_EQ(user->getOperand(0)->getKind(), IrValueKind::SHUF);
}

// The second argument limits how many leading components are compared. For {1, 1, 2} a count of 2
// sees equal values and 3 reaches the odd one; a count of 0 compares nothing and gives true.
TEST_F(DemoteVectorOperationsPassTest, SplatConstants) {
  const FloatConstant one{FloatKind::FLOAT, {.asFloat = 1}};
  const FloatConstant two{FloatKind::FLOAT, {.asFloat = 2}};
  const FloatConstant ones[3] = {one, one, two};
  IntegerConstant five;
  five.initSigned(32, 5);
  IntegerConstant six;
  six.initSigned(32, 6);
  const IntegerConstant integers[3] = {five, five, six};
  EXPECT_TRUE(isSplatConstant(IrFloatVectorConstant::get(ones, 3), 2));
  EXPECT_FALSE(isSplatConstant(IrFloatVectorConstant::get(ones, 3), 3));
  EXPECT_TRUE(isSplatConstant(IrFloatVectorConstant::get(ones, 3), 0));
  EXPECT_TRUE(isSplatConstant(IrIntVectorConstant::get(integers, 3), 2));
  EXPECT_FALSE(isSplatConstant(IrIntVectorConstant::get(integers, 3), 3));
  // A value that is no constant raises an internal error instead of giving false, so callers must
  // check the kind first.
  EXPECT_INTERNAL_ERROR(isSplatConstant(input(f32(2)), 2));
}

}  // namespace
}  // namespace vorna::testing
