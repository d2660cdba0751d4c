// Uniform values, divergent branches and the blocks they influence.
#include <gtest/gtest.h>

#include "analysis/DivergenceAnalysis.h"
#include "CfgFixture.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::CfgTest;

// Checks which values are uniform, which branches are divergent and which blocks those branches
// influence. The tests build a graph with makeCfg, give its branches a condition loaded from a
// uniform global or from an argument, run the analysis through a pass manager and compare the
// printed sets. The two kinds of result feed each other: a non-uniform condition makes a branch
// divergent, its influenced blocks become divergent, and values in or joined from those blocks
// stop being uniform. Conditions must therefore be set before the run, while isUniformValue also
// answers for values created later.
class DivergenceAnalysisTest : public CfgTest {
protected:
  // A global constant of the default buffer: a uniform.
  IrValue* uniform() {
    return IrGlobalConstant::create(module()->getFirstConstantBuffer(), ptr(f32(1)), "u",
                                    SourceLocation());
  }
  // No binding is attached. The analysis counts the argument, and a load through it, as not
  // uniform, which makes it the source of divergence in these tests.
  IrValue* argument(IrFunction* function) {
    return function->addArgument(ptr(f32(1)), "a", ARGUMENT_IN, SourceLocation());
  }
  // A load placed before the block's terminator.
  IrInstruction* load(const char* name, IrValue* address) {
    auto* ld = IrLdInstruction::createBefore(block(name)->getLastInstruction(), f32(1),
                                             SourceLocation());
    ld->setOperand(0, address);
    return ld;
  }
  // Makes the block's BRC test a value loaded from the address.
  void branchOn(const char* name, IrValue* address) {
    IrInstruction* brc = block(name)->getLastInstruction();
    auto* cmp = IrCmpInstruction::createBefore(brc, IrCompareCondition::LT, SourceLocation());
    cmp->setOperand(0, load(name, address));
    cmp->setOperand(1, f32Splat(0.5, 1));
    brc->setOperand(0, cmp);
  }
  // Incoming values are given in the order of the block's predecessors. A null entry leaves a slot
  // to be filled later, as a loop-carried value needs.
  IrInstruction* phi(const char* name, std::initializer_list<IrValue*> incoming) {
    auto* instruction = IrPhiInstruction::create(block(name), f32(1),
                                                 static_cast<std::uint32_t>(incoming.size()),
                                                 SourceLocation());
    std::uint32_t i = 0;
    for (IrValue* value : incoming) instruction->setOperand(i++, value);
    return instruction;
  }
  // Names appear in the order of the analysis's sets, which follows value ids. makeCfg creates the
  // last block first, so the exit leads the list when it is divergent, as in "blocks:S,P,Q,R". Two
  // empty sets print as "blocks: branches:".
  static std::string sets(const DivergenceAnalysis& analysis) {
    std::string text = "blocks:";
    text += names(analysis.getDivergentBlocks());
    text += " branches:";
    text += names(analysis.getDivergentBranchBlocks());
    return text;
  }
};

TEST_F(DivergenceAnalysisTest, SingleBlockIsDivergent) {
  makeCfg("B");
  IrInstruction* ld = load("B", uniform());
  const DivergenceAnalysis& analysis = runAnalysis<DivergenceAnalysis>();
  // A function whose last block has no predecessors is not analysed.
  EXPECT_EQ(sets(analysis), "blocks:B branches:");
  // The address is a uniform, but the load sits in a divergent block, and that is enough to make
  // its value non-uniform.
  EXPECT_FALSE(analysis.isUniformValue(ld));
}

TEST_F(DivergenceAnalysisTest, LaterFunctionsAreDivergent) {
  makeCfg("E>X X", "main");
  makeCfg("P>Q,R Q>S R>S S", "other");
  // The condition comes from a uniform, yet P is expected among the divergent branches: "other" is
  // not the module's first function, so its blocks are all divergent, and so is the value loaded
  // in P. The blocks of "main" do not appear.
  branchOn("P", uniform());
  EXPECT_EQ(sets(runAnalysis<DivergenceAnalysis>()), "blocks:S,P,Q,R branches:P");
}

TEST_F(DivergenceAnalysisTest, DiamondWithUniformOrVaryingCondition) {
  struct Case {
    const char* title;
    bool varying;
    const char* sets;
    bool phiUniform;
    bool loadInTUniform;
  };
  // With a uniform condition nothing diverges. With an argument, E gets a divergent branch and T
  // and F become divergent, so the PHI in J loses its uniformity although both incoming values are
  // constants, and the load in T loses it although its address is uniform.
  const Case cases[] = {
      {"uniform condition", false, "blocks: branches:", true, true},
      {"condition from an argument", true, "blocks:T,F branches:E", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Each case needs a clean start. makeCfg reports a block name that is already in blocks_, and
    // a second function in the same module would count as a later one and be divergent throughout.
    blocks_.clear();
    if (module_ != nullptr) module_->release();
    module_ = nullptr;
    IrFunction* function = makeCfg("E>T,F T>J F>J J>X X");
    branchOn("E", c.varying ? argument(function) : uniform());
    IrValue* global = uniform();
    IrInstruction* inT = load("T", global);
    IrInstruction* inJ = load("J", global);
    IrInstruction* join = phi("J", {f32Splat(1.0, 1), f32Splat(2.0, 1)});
    const DivergenceAnalysis& analysis = runAnalysis<DivergenceAnalysis>();
    EXPECT_EQ(sets(analysis), c.sets);
    EXPECT_EQ(analysis.isUniformValue(join), c.phiUniform);
    EXPECT_EQ(analysis.isUniformValue(inT), c.loadInTUniform);
    // Holds in both cases: J is reached whichever way E branches, so it is not divergent itself,
    // and only its PHI is affected by the divergent predecessors.
    EXPECT_TRUE(analysis.isUniformValue(inJ));
    EXPECT_EQ(analysis.hasDivergentBranch(block("E")), c.varying);
    EXPECT_FALSE(analysis.isDivergentBlock(block("J")));
    EXPECT_EQ(analysis.hasDivergentPredecessor(block("J")), c.varying);
    // The pass manager and its user go before the next round releases the module they ran on, the
    // same order as in TearDown.
    manager_.reset();
    user_.reset();
  }
}

TEST_F(DivergenceAnalysisTest, IfWithoutElse) {
  IrFunction* function = makeCfg("E>T,J T>J J>X X");
  branchOn("E", argument(function));
  IrInstruction* join = phi("J", {f32Splat(1.0, 1), f32Splat(2.0, 1)});
  const DivergenceAnalysis& ifOnly = runAnalysis<DivergenceAnalysis>();
  // Only T depends on the outcome of E. J is reached either way and stays out, but its PHI still
  // picks between the edges from E and T and so is not uniform.
  EXPECT_EQ(sets(ifOnly), "blocks:T branches:E");
  EXPECT_FALSE(ifOnly.isUniformValue(join));
}

TEST_F(DivergenceAnalysisTest, LoopWithVaryingExitTest) {
  IrFunction* function = makeCfg("E>H H>B,X B>H X");
  branchOn("H", argument(function));
  // Everything from the header on runs under the divergent exit test.
  EXPECT_EQ(sets(runAnalysis<DivergenceAnalysis>()), "blocks:X,H,B branches:H");
}

TEST_F(DivergenceAnalysisTest, LoopCarriedPhiWithUniformExitTest) {
  makeCfg("E>H H>B,X B>H X");
  IrValue* global = uniform();
  // The second slot stays null until step exists, because the two instructions refer to each
  // other.
  IrInstruction* counter = phi("H", {f32Splat(0.0, 1), nullptr});
  auto* step = IrBinaryInstruction::createBefore(block("B")->getLastInstruction(), IrOpcode::ADD,
                                                 f32(1), SourceLocation());
  step->setOperand(0, counter);
  step->setOperand(1, load("B", global));
  // This has to happen before the analysis runs: an operand slot left empty makes an instruction
  // non-uniform.
  counter->setOperand(1, step);
  IrInstruction* brc = block("H")->getLastInstruction();
  auto* test = IrCmpInstruction::createBefore(brc, IrCompareCondition::LT, SourceLocation());
  test->setOperand(0, counter);
  test->setOperand(1, f32Splat(4.0, 1));
  brc->setOperand(0, test);
  const DivergenceAnalysis& analysis = runAnalysis<DivergenceAnalysis>();
  EXPECT_EQ(sets(analysis), "blocks: branches:");
  // Each of the two is uniform only if the other is, so the analysis must not take the cycle
  // itself as a reason for divergence. The other inputs are constants and a load of a uniform.
  EXPECT_TRUE(analysis.isUniformValue(counter));
  EXPECT_TRUE(analysis.isUniformValue(step));
}

TEST_F(DivergenceAnalysisTest, BranchesSharingOperandsAnswerForEachRound) {
  // J and M both test values reached from the PHI of J. The first round finds the PHI
  // uniform; once the branch of E has made T and F divergent the PHI is not, and neither
  // test may keep the first round's answer.
  IrFunction* function = makeCfg("E>T,F T>J F>J J>K,L K>M L>M M>P,Q P>X Q>X X");
  branchOn("E", argument(function));
  IrInstruction* join = phi("J", {f32Splat(1.0, 1), f32Splat(2.0, 1)});
  IrInstruction* testJ = block("J")->getLastInstruction();
  auto* cmpJ = IrCmpInstruction::createBefore(testJ, IrCompareCondition::LT, SourceLocation());
  cmpJ->setOperand(0, join);
  cmpJ->setOperand(1, f32Splat(0.5, 1));
  testJ->setOperand(0, cmpJ);
  IrInstruction* testM = block("M")->getLastInstruction();
  auto* sum = IrBinaryInstruction::createBefore(testM, IrOpcode::ADD, f32(1), SourceLocation());
  sum->setOperand(0, load("M", uniform()));
  // The PHI reaches the test of M through this ADD, while cmpJ reads it directly, so the two
  // conditions share one operand at different depths.
  sum->setOperand(1, join);
  auto* cmpM = IrCmpInstruction::createBefore(testM, IrCompareCondition::LT, SourceLocation());
  cmpM->setOperand(0, sum);
  cmpM->setOperand(1, f32Splat(0.5, 1));
  testM->setOperand(0, cmpM);

  const DivergenceAnalysis& analysis = runAnalysis<DivergenceAnalysis>();
  // The divergence spreads in steps: E makes T and F divergent, the PHI in J then makes J's branch
  // divergent and with it K and L, and through sum M's branch follows with P and Q. The meeting
  // points J, M and X are not divergent.
  EXPECT_EQ(sets(analysis), "blocks:T,F,K,L,P,Q branches:E,J,M");
  EXPECT_FALSE(analysis.isUniformValue(sum));
  // A non-uniform sum does not taint its other operand: this is the load of a uniform in M, which
  // is not a divergent block.
  EXPECT_TRUE(analysis.isUniformValue(sum->getOperand(0)));
}

TEST_F(DivergenceAnalysisTest, WhatIsUniform) {
  IrFunction* function = makeCfg("E>X X");
  IrFunction* callee = IrFunction::create(module(), "g", 1, nullptr, SourceLocation());
  IrBasicBlock* e = block("E");
  IrInstruction* end = e->getLastInstruction();
  IrValue* c = f32Splat(1.0, 1);
  IrValue* global = uniform();
  IrInstruction* fromGlobal = load("E", global);

  // Called from the case table below as well, after the analysis has run, so those instructions
  // are judged when they are queried.
  auto unary = [&](IrOpcode opcode, IrValue* operand) {
    auto* instruction = IrUnaryInstruction::createBefore(end, opcode, f32(1), SourceLocation());
    instruction->setOperand(0, operand);
    return instruction;
  };
  auto* cmp = IrCmpInstruction::createBefore(end, IrCompareCondition::LT, SourceLocation());
  cmp->setOperand(0, fromGlobal);
  cmp->setOperand(1, c);
  auto* shuf = IrShufInstruction::createSplatBefore(end, f32(2), {fromGlobal, 0}, SourceLocation());
  auto* conv = IrConvInstruction::createBefore(end, i32(1), SourceLocation());
  conv->setOperand(0, fromGlobal);
  auto* cmov = IrCmovInstruction::createBefore(end, f32(1), IrCompareCondition::LT, SourceLocation());
  // Operand 2 is the loaded uniform and the other three are constants, so the expected result
  // needs both kinds accepted.
  for (std::uint32_t i = 0; i < 4; ++i) cmov->setOperand(i, i == 2 ? fromGlobal : c);
  auto* call = IrCallInstruction::createBefore(end, callee, SourceLocation());
  // The inputs of the INTRIN and of the texture load are constants, so the expected false comes
  // from the opcode and not from what they read.
  auto* intrin = IrIntrinInstruction::createBefore(end, 1, "x", 0, 0, 1, f32(1), SourceLocation());
  intrin->setOperand(0, c);
  auto* sample = IrTexLdInstruction::createBefore(end, IrOpcode::TEXLD, f32(4), 0, 0,
                                                  SourceLocation());
  sample->setOperand(0, c);
  sample->setOperand(1, c);
  // Operand 1 is deliberately never set; the query has to answer false for it instead of failing.
  auto* unset = IrBinaryInstruction::createBefore(end, IrOpcode::ADD, f32(1), SourceLocation());
  unset->setOperand(0, c);
  IrValue* temp = IrTemp::create(module(), ptr(f32(1)), "t", SourceLocation());
  auto* fromArgument = load("E", argument(function));

  const DivergenceAnalysis& analysis = runAnalysis<DivergenceAnalysis>();
  struct Case {
    const char* title;
    IrValue* value;
    bool uniform;
  };
  // E is not divergent here, so no answer is due to the block. DDX and DDY are false even for
  // uniform or constant operands, while NEG follows its operand, as its two rows show.
  const Case cases[] = {
      {"constant", c, true},
      {"global constant", global, true},
      {"load of a uniform", fromGlobal, true},
      {"negation of a uniform", unary(IrOpcode::NEG, fromGlobal), true},
      {"CMP of uniforms", cmp, true},
      {"SHUF of a uniform", shuf, true},
      {"CONV of a uniform", conv, true},
      {"CMOV of uniforms", cmov, true},
      {"DDX of a uniform", unary(IrOpcode::DDX, fromGlobal), false},
      {"DDY", unary(IrOpcode::DDY, c), false},
      {"CALL", call, false},
      {"INTRIN of a constant", intrin, false},
      {"texture load", sample, false},
      {"argument", function->getFirstArgument(), false},
      {"temp", temp, false},
      {"null", nullptr, false},
      {"load from an argument", fromArgument, false},
      {"an operand slot left empty", unset, false},
      {"negation of a non-uniform", unary(IrOpcode::NEG, fromArgument), false},
  };
  for (const Case& t : cases) EXPECT_EQ(analysis.isUniformValue(t.value), t.uniform) << t.title;
}

TEST_F(DivergenceAnalysisTest, BranchToOneBlockTwiceDecidesNothing) {
  IrFunction* function = makeCfg("E>J,J J>X X");
  branchOn("E", argument(function));
  // The branch itself is divergent, but both of its edges lead to J, so no block depends on the
  // outcome and the block set stays empty.
  EXPECT_EQ(sets(runAnalysis<DivergenceAnalysis>()), "blocks: branches:E");
}

TEST_F(DivergenceAnalysisTest, BranchThatCannotReachTheExitIsAnInternalError) {
  // L and M loop for ever once entered.
  IrFunction* function = makeCfg("E>A,X A>L L>M,L M>L X");
  // E tests a uniform, which leaves L as the only branch with a varying condition, and L has no
  // path to the exit X.
  branchOn("E", uniform());
  branchOn("L", argument(function));
  // A local manager is used because runAnalysis expects the run to succeed, whereas here the run
  // itself must raise the error.
  PassManagerRef manager = PassManager::create(nullptr, nullptr);
  manager->addPass(PassRef(makeObject<testing::RequiringPass>(DIVERGENCE_ANALYSIS_ID)).get());
  registerAllAnalysisFactories(*manager);
  manager->prepare();
  EXPECT_INTERNAL_ERROR(manager->run(*module()));
}

}  // namespace
}  // namespace vorna
