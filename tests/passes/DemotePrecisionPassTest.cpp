// "demote precision (fp32 -> fp16)": what narrows behind a narrowing CONV, what keeps its
// precision, and where the conversions of values that keep it go.
#include <gtest/gtest.h>

#include "BlockPassFixture.h"
#include "ir/ProgramBinding.h"
#include "passes/DemotePrecisionPass.h"

namespace vorna::testing {
namespace {

// The pipeline's flags: fragment colour and texture-coordinate inputs may narrow.
PassRef makePass(std::uint32_t admitFragmentVaryings = 1, std::uint32_t admitVertexInputs = 0) {
  PassRef pass;
  createDemotePrecisionPass(pass, admitFragmentVaryings, admitVertexInputs);
  return pass;
}

// The using declarations make these helpers public, because the case builders call them through a
// reference from captureless lambdas.
class DemotePrecisionPassTest : public BlockPassTest {
public:
  using BlockPassTest::bin;
  using BlockPassTest::conv;
  using BlockPassTest::input;
  using BlockPassTest::un;
  using BlockPassTest::use;

  // Equal values have to give one shared constant: two tests below call this twice with the same
  // value to give a constant a second reader.
  IrVectorConstant* constant(double value) { return f32Splat(value, 2); }
  // An entry input with one binding record of the semantic.
  IrArgument* varying(VaryingSemantic semantic, std::uint32_t flags = ARGUMENT_IN) {
    IrArgument* argument = main_->addArgument(ptr(f32(2)), "v", flags, SourceLocation());
    auto* list = BindingListAnnotation::create(argument, BindingCategory::VARYING);
    VaryingBinding::create(list, semantic, 0, 0, SourceLocation(), 0, 0, 0, "v",
                           SourceLocation());
    return argument;
  }
};

TEST_F(DemotePrecisionPassTest, ComputationBehindANarrowingConversionNarrows) {
  // LOG2 keeps fp32 and serves in these tests as a boundary: what is computed from it can narrow,
  // but its own result has to be converted first.
  IrValue* a = un(IrOpcode::LOG2, input(f32(2), "a"));
  IrValue* b = un(IrOpcode::LOG2, input(f32(2), "b"));
  // The CONV to fp16 is the seed. It is the only reader of the ADD, so the ADD itself can be
  // computed in fp16. Afterwards the store takes the ADD directly, and the seed remains as a CONV
  // from fp16 to fp16.
  use(conv(f16(2), bin(IrOpcode::ADD, a, b)));
  ASSERT_TRUE(run(makePass()));
  // The LOG2 results keep fp32 and are converted where the ADD reads them; the seed has lost
  // its users.
  EXPECT_EQ(body(),
            "%1 2/fp32 LD %2\n"
            "%3 2/fp32 LOG2 %1\n"
            "%4 2/fp32 LD %5\n"
            "%6 2/fp32 LOG2 %4\n"
            "%7 2/fp16 CONV %3\n"
            "%8 2/fp16 CONV %6\n"
            "%9 2/fp16 ADD %7, %8\n"
            "%10 2/fp16 CONV %9\n"
            "%11 void ST %9, %12\n");
}

TEST_F(DemotePrecisionPassTest, WhatKeepsItsPrecision) {
  struct Case {
    const char* title;
    void (*build)(DemotePrecisionPassTest&, IrValue*);
  };
  const Case cases[] = {
      {"no narrowing conversion",
       [](DemotePrecisionPassTest& t, IrValue* a) {
         // Widening to fp64 and converting to an integer are not narrowing float conversions, so
         // neither acts as a seed.
         t.use(t.conv(vec(IrScalarKind::FP64, 2), t.bin(IrOpcode::ADD, a, a)));
         t.use(t.conv(vec(IrScalarKind::INT16, 2), t.bin(IrOpcode::MUL, a, a)));
       }},
      {"a value also stored",
       [](DemotePrecisionPassTest& t, IrValue* a) {
         // The second use stores the sum as fp32, so the CONV is not its only reader.
         IrInstruction* sum = t.bin(IrOpcode::ADD, a, a);
         t.use(t.conv(f16(2), sum));
         t.use(sum);
       }},
      {"a value narrowed to two kinds",
       [](DemotePrecisionPassTest& t, IrValue*) {
         // One reader wants fp16 and the other fp32, so no single narrower kind suits the fp64
         // sum.
         IrValue* wide = t.input(vec(IrScalarKind::FP64, 2), "w");
         IrInstruction* sum = t.bin(IrOpcode::ADD, wide, wide);
         t.use(t.conv(f16(2), sum));
         t.use(t.conv(f32(2), sum));
       }},
      {"operations that keep their precision",
       [](DemotePrecisionPassTest& t, IrValue* a) {
         t.use(t.conv(f16(2), t.un(IrOpcode::RSQ, a)));
         t.use(t.conv(f16(2), t.bin(IrOpcode::DIV, a, a)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    body_ = block(main_, c.title);
    IrValue* a = un(IrOpcode::LOG2, input(f32(2), "a"));
    c.build(*this, a);
    // Comparing the printed block before and after also catches a stray CONV, not just a changed
    // type.
    const std::string before = body();
    ASSERT_TRUE(run(makePass()));
    EXPECT_EQ(body(), before);
  }
}

TEST_F(DemotePrecisionPassTest, ConstantsNarrowWhenNothingElseReadsThem) {
  IrValue* a = un(IrOpcode::LOG2, input(f32(2), "a"));
  use(conv(f16(2), bin(IrOpcode::MUL, a, constant(0.25))));
  IrValue* b = un(IrOpcode::LOG2, input(f32(2), "b"));
  use(conv(f16(2), bin(IrOpcode::ADD, b, constant(3))));
  // This SUB reads both b and 3.0 in fp32, so the constant cannot be replaced, and the ADD gets a
  // CONV of it (%13) beside the one for b (%12). The 0.25 above has the MUL as its only reader and
  // becomes an fp16 constant.
  use(bin(IrOpcode::SUB, b, constant(3)));
  ASSERT_TRUE(run(makePass()));
  EXPECT_EQ(body(),
            "%1 2/fp32 LD %2\n"
            "%3 2/fp32 LOG2 %1\n"
            "%4 2/fp16 CONV %3\n"
            "%5 2/fp16 MUL %4, fp16{0.25, 0.25}\n"
            "%6 2/fp16 CONV %5\n"
            "%7 void ST %5, %8\n"
            "%9 2/fp32 LD %10\n"
            "%11 2/fp32 LOG2 %9\n"
            "%12 2/fp16 CONV %11\n"
            "%13 2/fp16 CONV fp32{3.0, 3.0}\n"
            "%14 2/fp16 ADD %12, %13\n"
            "%15 2/fp16 CONV %14\n"
            "%16 void ST %14, %17\n"
            "%18 2/fp32 SUB %11, fp32{3.0, 3.0}\n"
            "%19 void ST %18, %20\n");
}

TEST_F(DemotePrecisionPassTest, LocalsNarrowWithTheirLoads) {
  IrInstruction* narrowed = local(body_, f32(2), "n");
  IrInstruction* stored = local(body_, f32(2), "s");
  // The store of an fp32 value pins s, and its load y stays fp32 with it. Only a load touches n,
  // so the type of n can change together with that load.
  store(body_, f32Splat(1, 2), stored);
  IrConstantBuffer* uniforms = IrConstantBuffer::create(module(), 0, 0, 1, 0, 1);
  auto* uniform = IrGlobalConstant::create(uniforms, ptr(f32(2), 1), "u", SourceLocation());
  IrValue* x = load(body_, narrowed);
  IrValue* y = load(body_, stored);
  IrValue* z = load(body_, uniform);
  IrValue* sum = bin(IrOpcode::ADD, bin(IrOpcode::ADD, x, y), z);
  use(conv(f16(2), sum));
  ASSERT_TRUE(run(makePass()));
  EXPECT_EQ(printed(narrowed->getType()), "*2/fp16");
  EXPECT_EQ(printed(x->getType()), "2/fp16");
  EXPECT_EQ(printed(stored->getType()), "*2/fp32");
  EXPECT_EQ(printed(y->getType()), "2/fp32");
  EXPECT_EQ(printed(z->getType()), "2/fp32");
  EXPECT_EQ(printed(sum->getType()), "2/fp16");
}

TEST_F(DemotePrecisionPassTest, EntryInputsByProgramKindAndSemantic) {
  struct Case {
    const char* title;
    std::uint32_t profileKind;
    VaryingSemantic semantic;
    std::uint32_t flags;
    std::uint32_t admitVertexInputs;
    bool narrows;
  };
  // The profile kind is 0 for fragment, 1 for vertex and 2 for neither. The last row keeps
  // admitVertexInputs at 1 to show that the flag alone is not enough. The out-argument keeps fp32
  // although its semantic is admitted.
  const Case cases[] = {
      {"fragment colour", 0, VaryingSemantic::COLOR, ARGUMENT_IN, 0, true},
      {"fragment texcoord", 0, VaryingSemantic::TEXCOORD, ARGUMENT_IN, 0, true},
      {"fragment fog", 0, VaryingSemantic::FOG, ARGUMENT_IN, 0, false},
      {"fragment out-argument", 0, VaryingSemantic::COLOR, ARGUMENT_IN | ARGUMENT_OUT, 0, false},
      {"vertex input", 1, VaryingSemantic::TEXCOORD, ARGUMENT_IN, 0, false},
      {"vertex input admitted", 1, VaryingSemantic::TEXCOORD, ARGUMENT_IN, 1, true},
      {"no profile", 2, VaryingSemantic::TEXCOORD, ARGUMENT_IN, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    body_ = block(main_, c.title);
    // The kind has to be set before the run. Arguments of earlier cases stay on the function while
    // later cases change the profile, so each result is checked inside its own iteration.
    target_.profileKind = c.profileKind;
    IrArgument* argument = varying(c.semantic, c.flags);
    use(conv(f16(2), bin(IrOpcode::MUL, load(body_, argument), constant(2))));
    ASSERT_TRUE(run(makePass(1, c.admitVertexInputs)));
    EXPECT_EQ(printed(argument->getType()), c.narrows ? "*2/fp16" : "*2/fp32");
  }
}

TEST_F(DemotePrecisionPassTest, PhisNarrowUnlessTheyCarryALoop) {
  // body branches to left and right, which join; the PHI's input from the right is a constant
  // that other code reads too, so its CONV ends the right block.
  IrBasicBlock* left = block(main_, "left");
  IrBasicBlock* right = block(main_, "right");
  IrBasicBlock* join = block(main_, "join");
  IrValue* a = un(IrOpcode::LOG2, input(f32(2), "a"));
  // Gives the constant 5 a second reader in fp32, so it cannot simply be rewritten as fp16 for the
  // PHI.
  use(bin(IrOpcode::MUL, a, constant(5)));
  brc(body_, left, right, a, a);
  IrInstruction* leftValue = binary(left, IrOpcode::ADD, a, a);
  br(left, join);
  br(right, join);
  // Operands follow the order of the predecessors: left branched to join first, so operand 0 comes
  // from left and operand 1 from right.
  IrInstruction* phi = IrPhiInstruction::create(join, f32(2), 2, SourceLocation());
  phi->setOperand(0, leftValue);
  phi->setOperand(1, constant(5));
  IrInstruction* seed = IrConvInstruction::create(join, f16(2), SourceLocation());
  seed->setOperand(0, phi);
  store(join, seed, IrTemp::create(module(), ptr(f16(2), 2), "out", SourceLocation()));
  ret(join);

  // A loop: header's PHI takes the loop's own sum back, and only the narrowing CONV after
  // the loop reads it.
  IrFunction* looping = function("looping");
  IrBasicBlock* top = block(looping, "top");
  IrBasicBlock* header = block(looping, "header");
  IrBasicBlock* after = block(looping, "after");
  br(looping->getEntryBlock(), top);
  IrValue* start = load(top, IrTemp::create(module(), ptr(f32(2), 2), "s", SourceLocation()));
  br(top, header);
  // The PHI is created before its operands are set, since the ADD reads the PHI and the PHI takes
  // the ADD back. Operand 0 enters from top, operand 1 over the loop's own edge.
  IrInstruction* carried = IrPhiInstruction::create(header, f32(2), 2, SourceLocation());
  IrInstruction* next = binary(header, IrOpcode::ADD, carried, constant(1));
  carried->setOperand(0, start);
  carried->setOperand(1, next);
  brc(header, header, after, start, start);
  // This seed would ask for fp16, but narrowing the PHI and its ADD would round the running sum on
  // every trip through the loop.
  IrInstruction* loopSeed = IrConvInstruction::create(after, f16(2), SourceLocation());
  loopSeed->setOperand(0, carried);
  store(after, loopSeed, IrTemp::create(module(), ptr(f16(2), 2), "out", SourceLocation()));
  ret(after);

  ASSERT_TRUE(run(makePass()));
  EXPECT_EQ(printed(phi->getType()), "2/fp16");
  EXPECT_EQ(printed(leftValue->getType()), "2/fp16");
  // The right block ends in its branch, so the instruction before that must be the new CONV;
  // without one the block holds only the branch and this is null. The CONV cannot go ahead of the
  // PHI in join, because PHIs come first in a block.
  const IrInstruction* rightConv = right->getLastInstruction()->getPrevious();
  ASSERT_NE(rightConv, nullptr);
  EXPECT_EQ(renumbered(printed(rightConv, 0)), "%1 2/fp16 CONV fp32{5.0, 5.0}");
  EXPECT_EQ(phi->getOperand(1), rightConv);
  EXPECT_EQ(printed(carried->getType()), "2/fp32");
  EXPECT_EQ(printed(next->getType()), "2/fp32");
}

}  // namespace
}  // namespace vorna::testing
