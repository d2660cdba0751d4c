// "convert cmovs": non-float CMOVs expanded into diamonds, float CMOVs kept or widened.
#include <gtest/gtest.h>

#include "PassFixture.h"
#include "analysis/AnalysisAccess.h"
#include "analysis/DominanceAnalysis.h"
#include "analysis/DominatorInfo.h"
#include "ir/AnalysisUsage.h"
#include "passes/ConvertCmovsPass.h"
#include "support/Casting.h"

namespace vorna {
namespace {

using testing::PassTest;

// Builds CMOVs in a body block, runs the pass with one of two flag settings and follows each
// select through its user, since the select itself may be replaced. With the first setting,
// integer comparisons become branches that meet in a PHI, one diamond per component, unless
// constants decide them; float ones stay. With the second, a float CMOV whose compared and
// selected kinds differ is done in the wider one. The last case runs the pass between two readers
// of the dominator tree, to check that the added blocks do not leave an old tree in use.
void createPipelineConvertCmovs(PassRef& out) { createConvertCmovsPass(out, 1, 0); }
void createWideningConvertCmovs(PassRef& out) { createConvertCmovsPass(out, 0, 1); }

class ConvertCmovsPassTest : public PassTest {
protected:
  // The CMOVs need a block of their own, because the pass leaves those in the entry block alone.
  void SetUp() override {
    PassTest::SetUp();
    main_ = function("main");
    body_ = block(main_, "body");
    br(main_->getEntryBlock(), body_);
  }
  // Loading from a fresh temporary gives a value that is not a constant, so the pass cannot decide
  // a comparison on it early.
  IrValue* input(IrType* type) {
    return load(body_, IrTemp::create(module(), ptr(type, 2), "in", SourceLocation()));
  }
  // Each lane of the result is c where a >= b holds and d where it does not.
  IrCmovInstruction* cmov(IrBasicBlock* where, IrType* type, IrValue* a, IrValue* b, IrValue* c,
                          IrValue* d) {
    IrCmovInstruction* made =
        IrCmovInstruction::create(where, type, IrCompareCondition::GE, SourceLocation());
    made->setOperand(0, a);
    made->setOperand(1, b);
    made->setOperand(2, c);
    made->setOperand(3, d);
    return made;
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* body_ = nullptr;
};

// The expansion adds blocks and edges, so a pass that claimed to preserve everything would leave
// later passes with an outdated dominator tree.
TEST_F(ConvertCmovsPassTest, PreservesNoAnalysis) {
  PassRef pass;
  createConvertCmovsPass(pass, 1, 0);
  AnalysisUsage usage;
  pass->getAnalysisUsage(usage);
  EXPECT_FALSE(usage.getPreservesAll());
}

TEST_F(ConvertCmovsPassTest, IntCmovBecomesADiamondWithAPhi) {
  IrValue* a = input(i32(1));
  IrValue* b = input(i32(1));
  IrValue* x = input(f32(1));
  IrValue* y = input(f32(1));
  // The compared values are integers and the selected ones floats: it is the comparison that makes
  // this CMOV expand.
  IrCmovInstruction* select = cmov(body_, f32(1), a, b, x, y);
  IrInstruction* after = unary(body_, IrOpcode::ABS, select);
  ret(body_);
  const std::uint32_t blocks = main_->getBlockCount();
  ASSERT_TRUE(runPass(createPipelineConvertCmovs));

  // Two arms and the join.
  EXPECT_EQ(main_->getBlockCount(), blocks + 3);
  IrInstruction* branch = body_->getLastInstruction();
  ASSERT_TRUE(branch->isBrcInstruction());
  auto* compare = static_cast<IrCmpInstruction*>(branch->getOperand(0));
  ASSERT_TRUE(compare->isCmpInstruction());
  EXPECT_EQ(compare->getCondition(), IrCompareCondition::GE);
  EXPECT_EQ(compare->getOperand(0), a);
  EXPECT_EQ(compare->getOperand(1), b);
  IrBasicBlock* taken = body_->getSuccessor(0);
  IrBasicBlock* other = body_->getSuccessor(1);
  // The arms compute nothing; a single instruction in each leaves the choice between x and y to
  // the PHI in the join.
  EXPECT_EQ(taken->getInstructionCount(), 1u);
  EXPECT_EQ(other->getInstructionCount(), 1u);
  // The code after the select has moved to the join, so the block of its user is where the PHI is
  // found.
  IrInstruction* phi = after->getBlock()->getFirstInstruction();
  ASSERT_TRUE(phi->isPhiInstruction());
  EXPECT_EQ(after->getOperand(0), phi);
  IrBasicBlock* join = phi->getBlock();
  // PHI operands go by predecessor, and the order of the join's predecessors is left open here, so
  // each operand is matched to the arm it comes from.
  for (std::uint32_t i = 0; i < 2; ++i)
    EXPECT_EQ(phi->getOperand(i), join->getPredecessor(i) == taken ? x : y);
  EXPECT_TRUE(main_->getExitBlock()->verifyEdges());
}

TEST_F(ConvertCmovsPassTest, IntVectorBecomesOneDiamondPerComponentFloatStays) {
  IrValue* a = input(i32(3));
  IrCmovInstruction* ints = cmov(body_, i32(3), a, input(i32(3)), a, a);
  IrValue* f = input(f32(4));
  IrCmovInstruction* floats = cmov(body_, f32(4), f, f, f, f);
  IrInstruction* useInts = unary(body_, IrOpcode::ABS, ints);
  unary(body_, IrOpcode::ABS, floats);
  ret(body_);
  const std::uint32_t blocks = main_->getBlockCount();
  ASSERT_TRUE(runPass(createPipelineConvertCmovs));
  // Three components at three blocks each; the float CMOV adds none.
  EXPECT_EQ(main_->getBlockCount(), blocks + 9);
  EXPECT_TRUE(floats->isCmovInstruction());
  EXPECT_NE(floats->getBlock(), nullptr);
  EXPECT_FALSE(useInts->getOperand(0)->isCmovInstruction());
}

// Compared constants decide each lane at compile time: no branch, the lanes picked from the
// two candidates in place of the select.
TEST_F(ConvertCmovsPassTest, ConstantComparisonsPickTheirLanesWithoutBranches) {
  // Takes at most four values, the size of the component array.
  const auto ints = [](std::initializer_list<std::uint32_t> values) {
    IntegerConstant components[4];
    std::uint32_t count = 0;
    for (std::uint32_t value : values) components[count++].initSigned(32, value);
    return IrIntVectorConstant::get(components, count);
  };
  IrValue* x = input(f32(3));
  IrValue* y = input(f32(3));
  // ge per lane: 1 >= 3 fails, 5 >= 5 and 2 >= 0 hold.
  IrCmovInstruction* mixed = cmov(body_, f32(3), ints({1, 5, 2}), ints({3, 5, 0}), x, y);
  IrInstruction* useMixed = unary(body_, IrOpcode::ABS, mixed);
  // 0 >= 1 fails in every lane, so the whole result comes from y and the shuffle needs one
  // operand, unlike the mixed case, which reads two.
  IrCmovInstruction* whole = cmov(body_, f32(3), i32Splat(0, 3), i32Splat(1, 3), x, y);
  IrInstruction* useWhole = unary(body_, IrOpcode::ABS, whole);
  ret(body_);
  const std::uint32_t blocks = main_->getBlockCount();
  ASSERT_TRUE(runPass(createPipelineConvertCmovs));

  EXPECT_EQ(main_->getBlockCount(), blocks);
  for (IrInstruction* instruction : *body_) EXPECT_FALSE(instruction->isCmovInstruction());
  auto* picked = dyn_cast<IrShufInstruction>(useMixed->getOperand(0));
  ASSERT_NE(picked, nullptr);
  // The check goes through the selector's operand number, so it holds whichever of x and y the
  // shuffle lists first. Lane 0 failed its comparison and comes from y, lanes 1 and 2 from x, each
  // from its own component.
  for (std::uint32_t lane = 0; lane < 3; ++lane) {
    const ShufSelector selector = picked->getSelector(lane);
    EXPECT_EQ(picked->getOperand(selector.operand), lane == 0 ? y : x) << lane;
    EXPECT_EQ(selector.component, lane);
  }
  auto* otherwise = dyn_cast<IrShufInstruction>(useWhole->getOperand(0));
  ASSERT_NE(otherwise, nullptr);
  EXPECT_EQ(otherwise->getOperandCount(), 1u);
  EXPECT_EQ(otherwise->getOperand(0), y);
}

TEST_F(ConvertCmovsPassTest, CmovsInTheEntryBlockStay) {
  IrFunction* f = function("f", 1);
  IrBasicBlock* entry = f->getEntryBlock();
  // 1 >= 2 could be decided at compile time, and the select stays all the same because of its
  // block.
  IrCmovInstruction* made = cmov(entry, i32(1), i32Splat(1, 1), i32Splat(2, 1),
                                 i32Splat(3, 1), i32Splat(4, 1));
  br(entry, f->getExitBlock());
  ret(body_);
  ASSERT_TRUE(runPass(createPipelineConvertCmovs));
  EXPECT_EQ(made->getBlock(), entry);
  EXPECT_EQ(f->getBlockCount(), 2u);
}

TEST_F(ConvertCmovsPassTest, WideningComparesOrSelectsInTheWiderKind) {
  IrValue* h = input(vec(IrScalarKind::FP16, 1));
  IrValue* x = input(f32(1));
  // Compares in fp16 but selects fp32 values, so the operands of the comparison are the ones to
  // widen.
  IrCmovInstruction* narrowCompare =
      cmov(body_, f32(1), h, IrVectorConstant::getSpecialOfType(h->getType(), SpecialConstant::ZERO), x, x);
  // The reverse: an fp32 comparison choosing between fp16 values, which are widened before the
  // select, with a CONV on the result.
  IrCmovInstruction* narrowResult = cmov(body_, vec(IrScalarKind::FP16, 1), x, x, h, h);
  IrInstruction* useCompare = unary(body_, IrOpcode::ABS, narrowCompare);
  IrInstruction* useResult = unary(body_, IrOpcode::ABS, narrowResult);
  ret(body_);
  ASSERT_TRUE(runPass(createWideningConvertCmovs));

  auto* wide = static_cast<IrInstruction*>(useCompare->getOperand(0));
  ASSERT_TRUE(wide->isCmovInstruction());
  EXPECT_TRUE(wide->getOperand(0)->isConvInstruction());
  EXPECT_EQ(printed(wide->getOperand(0)->getType()), "1/fp32");
  EXPECT_NE(dyn_cast<IrVectorConstant>(wide->getOperand(1)), nullptr);  // folded, no CONV left
  EXPECT_EQ(printed(wide->getOperand(1)->getType()), "1/fp32");

  auto* conv = static_cast<IrInstruction*>(useResult->getOperand(0));
  ASSERT_TRUE(conv->isConvInstruction());
  auto* select = static_cast<IrInstruction*>(conv->getOperand(0));
  ASSERT_TRUE(select->isCmovInstruction());
  EXPECT_EQ(printed(select->getType()), "1/fp32");
  EXPECT_TRUE(select->getOperand(2)->isConvInstruction());
  // Entry, body and exit: widening makes no branches.
  EXPECT_EQ(main_->getBlockCount(), 3u);
}

// Reads the dominator tree, as the discard legalisation does at level 0; a stale tree
// misses the blocks that the expansion added (an internal error).
class DominanceReader final : public FunctionPass {
public:
  DominanceReader() : FunctionPass("dominance reader") {}
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.addRequired(DominanceAnalysis::ID);
    // Keeps the first reader from discarding the tree it asked for, so a tree can still be there
    // when the conversion runs.
    usage.setPreservesAll();
  }
  bool runOnFunction(IrFunction& function) override {
    DominatorInfoRef info = getRequiredAnalysis<DominanceAnalysis>(*this).getDominatorInfo(function);
    // Walks the blocks as they are now, so blocks added by the conversion are asked about too. One
    // failure keeps the flag false for the rest of the run.
    for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext())
      covered = covered && info->dominates(function.getEntryBlock(), block);
    return true;
  }
  bool covered = true;
};

TEST_F(ConvertCmovsPassTest, AnIntCmovBeforeAConditionalDiscardLeavesNoStaleDominators) {
  IrValue* a = input(i32(1));
  IrCmovInstruction* select = cmov(body_, i32(1), a, i32Splat(0, 1), a, i32Splat(1, 1));
  IrBasicBlock* rest = block(main_, "rest");
  IrCmpInstruction* condition = IrCmpInstruction::create(body_, IrCompareCondition::LT, SourceLocation());
  condition->setOperand(0, select);
  condition->setOperand(1, i32Splat(0, 1));
  link(body_, main_->getExitBlock());
  link(body_, rest);
  IrKillcInstruction::create(body_, SourceLocation())->setOperand(0, condition);
  ret(rest);

  // All three passes share one manager, since an analysis result can outlive a pass only within
  // it. The first reader has the tree computed before the conversion; without it there would be
  // nothing to go stale.
  PassManagerRef manager = PassManager::create(nullptr, nullptr);
  PassRef first(makeObject<DominanceReader>());
  PassRef convert;
  createConvertCmovsPass(convert, 1, 0);
  PassRef second(makeObject<DominanceReader>());
  manager->addPass(first.get());
  manager->addPass(convert.get());
  manager->addPass(second.get());
  registerAllAnalysisFactories(*manager);
  manager->prepare();
  ASSERT_TRUE(manager->run(*module()));
  // Entry, body, rest and exit make four, so a higher count shows that the select was expanded and
  // the second reader had new blocks to cover.
  EXPECT_GT(main_->getBlockCount(), 4u);
  EXPECT_TRUE(static_cast<DominanceReader&>(*second).covered);
}

}  // namespace
}  // namespace vorna
