// The tests' IR verifier: where it finds a graph broken, the PHI rules it adds to "validate
// graph", and the watcher that names the pass of a list that broke the IR.
#include "support/IrVerification.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/CompileJob.h"
#include "driver/OptimizationPasses.h"
#include "ir/PassManager.h"
#include "ir/PassOptions.h"
#include "passes/PassFactories.h"
#include "passes/PassListFixture.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::PassListVerification;
using testing::verifyIr;

// Builds small IR functions, breaks them one rule at a time and, in the first two tests, compares
// the verifier's whole message, so that the place it names is checked along with the rule. SetUp
// gives each test a main whose entry branches to its exit; link and negate extend that graph, and
// at spells the location a message should start with. The last two tests turn to passes: one hands
// a broken module straight to the watcher, the other runs the optimisation list and records what
// its two hooks report.
class IrVerificationTest : public testing::PassListTest {
protected:
  // main: entry -> exit, the entry block holding only its branch.
  void SetUp() override {
    PassListTest::SetUp();
    main_ = IrFunction::create(module(), "main", 0, nullptr, SourceLocation());
    main_->createEntryAndExitBlocks();
    entry_ = main_->getEntryBlock();
    IrBrInstruction::create(entry_, SourceLocation());
    link(entry_, main_->getExitBlock());
  }

  // Records the edge at both ends. The branch instructions here are created without targets, so a
  // block's edges exist only through these lists, and an edge entered at one end alone is what the
  // verifier reports as a disagreement.
  static void link(IrBasicBlock* from, IrBasicBlock* to) {
    from->addSuccessor(to);
    to->addPredecessor(from);
  }

  // Inserts a one-component NEG directly before `before`. Two calls with the same `before`
  // therefore leave the first NEG ahead of the second, the order that the use-before-definition
  // cases rely on.
  IrInstruction* negate(IrValue* operand, IrInstruction* before) {
    IrInstruction* neg = IrUnaryInstruction::createBefore(before, IrOpcode::NEG, f32(1), SourceLocation());
    neg->setOperand(0, operand);
    return neg;
  }

  // Gives the prefix of a report about an instruction: block 3, instruction 7 and "NEG" make "in
  // main, block %3, at %7 NEG".
  static std::string at(const IrBasicBlock* block, const IrInstruction* instruction, const char* opcode) {
    return "in main, block %" + std::to_string(block->getId()) + ", at %" +
           std::to_string(instruction->getId()) + " " + opcode;
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* entry_ = nullptr;
};

TEST_F(IrVerificationTest, SaysWhereTheGraphBreaks) {
  IrInstruction* branch = entry_->getLastInstruction();
  IrInstruction* first = negate(f32Splat(1, 1), branch);
  IrInstruction* second = negate(first, branch);
  EXPECT_EQ(verifyIr(*module()), "");

  // Used before it is computed.
  first->setOperand(0, second);
  // The two NEGs now read each other; the report names the earlier one, whose operand is defined
  // further down the same block.
  EXPECT_EQ(verifyIr(*module()), at(entry_, first, "NEG") + ": operand 0 (%" +
                                     std::to_string(second->getId()) +
                                     " NEG) has no definition on a path before it");
  first->setOperand(0, nullptr);
  EXPECT_EQ(verifyIr(*module()), at(entry_, first, "NEG") + ": operand 0 is missing");
  // An integer constant under a float NEG is present and needs no earlier definition, so only the
  // check of the instruction class is left to object.
  first->setOperand(0, i32Splat(1, 1));
  EXPECT_EQ(verifyIr(*module()), at(entry_, first, "NEG") + ": fails the checks of its instruction class");
  // Mends the operand, so that the edge added below is the only fault in the graph.
  first->setOperand(0, f32Splat(1, 1));

  // An edge that only one of its ends knows of.
  IrBasicBlock* stray = IrBasicBlock::create(main_, "stray", SourceLocation());
  // Only the exit learns of this edge: stray has no successor, and the report falls on the exit.
  main_->getExitBlock()->addPredecessor(stray);
  EXPECT_EQ(verifyIr(*module()), "in main, block %" + std::to_string(main_->getExitBlock()->getId()) +
                                     ": the block's edges disagree with its neighbours'");
}

// entry -> (left | right) -> join, with a PHI at the join.
TEST_F(IrVerificationTest, PhiOperandsComeFromTheirEdge) {
  IrBasicBlock* left = IrBasicBlock::create(main_, "left", SourceLocation());
  IrBasicBlock* right = IrBasicBlock::create(main_, "right", SourceLocation());
  IrBasicBlock* join = IrBasicBlock::create(main_, "join", SourceLocation());
  IrBasicBlock* exit = main_->getExitBlock();
  // The edge that SetUp made is undone at both ends along with its branch; a leftover half would
  // be reported as a disagreement before the PHI rules could be tested.
  entry_->getLastInstruction()->eraseFromBlock();
  entry_->clearSuccessors();
  exit->removePredecessor(entry_);
  IrValue* condition = pred(entry_);
  IrBrcInstruction::create(entry_, SourceLocation())->setOperand(0, condition);
  link(entry_, left);
  link(entry_, right);
  // The branch is created first, as the argument, and the NEG goes in before it, so that the block
  // still ends with its branch.
  IrInstruction* fromLeft = negate(f32Splat(1, 1), IrBrInstruction::create(left, SourceLocation()));
  IrInstruction* fromRight = negate(f32Splat(2, 1), IrBrInstruction::create(right, SourceLocation()));
  link(left, join);
  link(right, join);
  // PHI operands go by the order of the join's predecessors: left was linked first, so operand 0
  // belongs to left and operand 1 to right.
  IrPhiInstruction* phi = IrPhiInstruction::create(join, f32(1), 2, SourceLocation());
  phi->setOperand(0, fromLeft);
  IrRetInstruction::create(join, SourceLocation());
  link(join, exit);
  // An empty operand is an undefined value.
  EXPECT_EQ(verifyIr(*module()), "");

  // The value of the other arm never reaches the end of this one.
  phi->setOperand(1, fromLeft);
  EXPECT_EQ(verifyIr(*module()), at(join, phi, "PHI") + ": operand 1 (%" + std::to_string(fromLeft->getId()) +
                                     " NEG) is not computed on a path to the end of block %" +
                                     std::to_string(right->getId()));
  phi->setOperand(1, fromRight);
  EXPECT_EQ(verifyIr(*module()), "");

  // A PHI that follows another instruction.
  negate(f32Splat(3, 1), phi);
  EXPECT_EQ(verifyIr(*module()), at(join, phi, "PHI") + ": a PHI after a non-PHI instruction");
}

TEST_F(IrVerificationTest, TheWatcherNamesThePassThatBrokeTheIr) {
  IrInstruction* branch = entry_->getLastInstruction();
  IrInstruction* first = negate(f32Splat(1, 1), branch);
  // The inner call makes a second NEG that reads the first, and the first is then made to read the
  // second, which breaks the definition order. The pass itself never runs: afterPass is called
  // with a place of 12.
  first->setOperand(0, negate(first, branch));
  PassRef pass;
  createRemoveDeadCodePass(pass);
  PassListVerification verification;
  // The expected text is matched as a substring, so it stops before the block's id.
  EXPECT_NONFATAL_FAILURE(EXPECT_INTERNAL_ERROR(verification.afterPass(*pass, 12, *module())),
                          "#12 remove dead code: verifier says in main, block %");
}

// Records what the hook of the optimisation list reports.
class RecordingWatcher final : public OptimizationListWatcher, public PassObserver {
public:
  void afterPass(const Pass& pass, std::uint32_t position, IrModule&) override {
    watched.emplace_back(position, pass.getName());
  }
  void afterPass(const Pass& pass, IrModule&) override { observed.push_back(pass.getName()); }

  std::vector<std::pair<std::uint32_t, std::string>> watched;
  std::vector<std::string> observed;
};

TEST_F(IrVerificationTest, TheListReportsEachPassWithItsPlaceToTheWatcherAndTheObserver) {
  RecordingWatcher recorder;
  OptimizationListWatcher* previous = getOptimizationListWatcher();
  setOptimizationListWatcher(&recorder);
  PassOptions options;
  PipelineSettings settings{};
  settings.optimizationLevel = 0;
  settings.fastmath = 1;
  const bool ran = runOptimizationPasses(*module(), &options, engine_.get(), settings, context_, &recorder);
  // Put back before the assertions: a failing ASSERT leaves the test at once, and the list would
  // keep a pointer to a recorder that no longer exists.
  setOptimizationListWatcher(previous);
  ASSERT_TRUE(ran);
  ASSERT_EQ(recorder.watched.size(), recorder.observed.size());
  ASSERT_FALSE(recorder.watched.empty());
  for (std::uint32_t i = 0; i < recorder.watched.size(); ++i) {
    // Places count from 1, and both hooks must have seen the same passes in the same order.
    EXPECT_EQ(recorder.watched[i].first, i + 1);
    EXPECT_EQ(recorder.watched[i].second, recorder.observed[i]);
  }
  EXPECT_EQ(recorder.observed.back(), "validate graph");
}

}  // namespace
}  // namespace vorna
