// "kest legalize derivatives": a derivative source computed under a divergent branch moves,
// whole, to the end of the closest dominator that every thread runs, or not at all.
#include <gtest/gtest.h>

#include "targetpasses/DivergentShapeFixture.h"
#include "targetpasses/LegalizeDerivativesPass.h"

namespace vorna {
namespace {

using testing::DivergentShapeTest;

// Puts a derivative or a texture sample with computed operands into a block under a divergent
// branch, runs the pass and compares the printed IR. In the moving case the whole operand
// computation goes to the head block, while the derivative or sample itself stays behind. The
// other tests hold what must leave the function unchanged: a chain with a part that cannot move, a
// biased sample, the entry block as destination, and a vertex profile.
class LegalizeDerivativesPassTest : public DivergentShapeTest {
public:
  bool run() { return runPassWithAnalyses(createLegalizeDerivativesPass(context_)); }

  // (input + 1) * 2 in the block, differentiated there by DDX.
  IrInstruction* differentiateScaledInput(IrBasicBlock* block) {
    // Operands are created before their users, so the block receives LD, ADD, MUL and DDX in that
    // order, and the first three form the part that can move.
    IrInstruction* sum = binary(block, IrOpcode::ADD, loadInput(block), f32Splat(1.0, 4));
    IrInstruction* product = binary(block, IrOpcode::MUL, sum, f32Splat(2.0, 4));
    return unary(block, IrOpcode::DDX, product);
  }
  // The opcode is a parameter because the pass treats TEXLD and TEXLDB differently; the operands
  // are the same for both.
  IrInstruction* sample(IrBasicBlock* block, IrOpcode opcode, IrValue* coordinates) {
    IrInstruction* read = IrTexLdInstruction::createBefore(block->getLastInstruction(), opcode,
                                                           f32(4), 0, 0, SourceLocation());
    read->setOperand(0, value(IrSamplerType::get(SamplerDimension::DIM_2D), 70));
    read->setOperand(1, coordinates);
    return read;
  }
};

TEST_F(LegalizeDerivativesPassTest, SourcesMoveToTheEndOfTheClosestUniformDominator) {
  buildShape();
  IrInstruction* derivative = differentiateScaledInput(then_);
  // A sample two divergent levels down goes to the same block.
  sample(inner_, IrOpcode::TEXLD,
         binary(inner_, IrOpcode::MUL, loadInput(inner_), f32Splat(0.5, 4)));
  ASSERT_TRUE(run());
  // The moved instructions stand after the head's own compare and before its BRC. %6 to %8 come
  // from then_, %9 and %10 from inner_. Each chain brings its own load of %4, and the loads are
  // not merged.
  EXPECT_EQ(dump(main_->getFirstBlock()->getNext()), R"(block:1 - head
  <-- block:2
  %3 4/fp32 LD %4
  %5 pred CMP.lt %3, fp32{0.5, 0.5, 0.5, 0.5}
  %6 4/fp32 LD %4
  %7 4/fp32 ADD %6, fp32{1.0, 1.0, 1.0, 1.0}
  %8 4/fp32 MUL %7, fp32{2.0, 2.0, 2.0, 2.0}
  %9 4/fp32 LD %4
  %10 4/fp32 MUL %9, fp32{0.5, 0.5, 0.5, 0.5}
  %11 void BRC %5
  --> block:12, block:13

)");
  // The derivatives stay where they were.
  EXPECT_EQ(derivative->getBlock(), then_);
  // The sample is now first in inner_ because the LD and MUL that stood ahead of it have left.
  EXPECT_EQ(inner_->getFirstInstruction()->getOpcode(), IrOpcode::TEXLD);
}

TEST_F(LegalizeDerivativesPassTest, NothingMovesWhenAnyPartCannot) {
  struct Case {
    const char* title;
    // A plain function pointer is enough, as the lambdas capture nothing. They reach the fixture
    // through a reference to the base of the generated test class, so the helpers they call have
    // to be public.
    void (*build)(LegalizeDerivativesPassTest& test);
  };
  const Case cases[] = {
      {"a PHI in the computation",
       [](LegalizeDerivativesPassTest& t) {
         // A PHI depends on the edges into its block and cannot be moved out of it. The load that
         // feeds the same ADD could move, and the unchanged dump shows that it does not go alone.
         IrInstruction* phi = IrPhiInstruction::create(t.then_, t.f32(4), 1, SourceLocation());
         phi->setOperand(0, t.head_->getFirstInstruction());
         t.unary(t.then_, IrOpcode::DDX,
                 t.binary(t.then_, IrOpcode::ADD, t.loadInput(t.then_), phi));
       }},
      {"an intrinsic in the computation",
       [](LegalizeDerivativesPassTest& t) {
         IrInstruction* call = IrIntrinInstruction::createBefore(
             t.then_->getLastInstruction(), 1, "f", 0, 0, 1, t.f32(4), SourceLocation());
         call->setOperand(0, t.loadInput(t.then_));
         t.unary(t.then_, IrOpcode::DDX,
                 t.binary(t.then_, IrOpcode::ADD, t.loadInput(t.then_), call));
       }},
      {"a biased sample reports no derivative",
       [](LegalizeDerivativesPassTest& t) {
         // The same MUL by 0.5 moved for a TEXLD in the test above; here the opcode keeps it in
         // place.
         t.sample(t.then_, IrOpcode::TEXLDB,
                  t.binary(t.then_, IrOpcode::MUL, t.loadInput(t.then_), t.f32Splat(0.5, 4)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    startCase();
    buildShape();
    c.build(*this);
    const std::string before = dump(main_);
    ASSERT_TRUE(run());
    EXPECT_EQ(dump(main_), before);
  }
}

TEST_F(LegalizeDerivativesPassTest, NothingMovesIntoTheEntryBlockNorInVertexPrograms) {
  buildShape(true);
  differentiateScaledInput(then_);
  std::string before = dump(main_);
  ASSERT_TRUE(run());
  EXPECT_EQ(dump(main_), before);

  startCase();
  buildShape();
  differentiateScaledInput(then_);
  // run() creates the pass from context_, so the profile has to be changed before that call.
  context_.profile = getVertexProfile();
  before = dump(main_);
  ASSERT_TRUE(run());
  EXPECT_EQ(dump(main_), before);
}

}  // namespace
}  // namespace vorna
