// The machine skeleton: functions and blocks per IR function and block, the block
// endings taken from the IR terminators, the discard target, call depths and the
// binding operands' lane rules.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "analysis/CallGraph.h"
#include "codegen/CodeGenerator.h"
#include "diagnostics/BackendCatalogue.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/OptimizerCatalogue.h"
#include "ir/IrAnnotation.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "machine/BackendError.h"
#include "preprocessor/LexerTokenRangeResolver.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "source/SourceManager.h"
#include "support/CapturingConsumer.h"
#include "support/HardwareProgramFixture.h"
#include "support/InternalError.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"
#include "support/MessageLanguage.h"
#include "target/DataLayout.h"
#include "target/Profile.h"
#include "targetpasses/TargetAnnotations.h"

namespace vorna {
namespace {

// The branch-classification mark the optimiser leaves on a block (kind 7 or 8).
class ClassifyMark final : public IrAnnotation {
public:
  ClassifyMark(std::uint32_t kind, IrValue* owner)
      : IrAnnotation(static_cast<IrAnnotationKind>(kind), owner) {}
  IrAnnotation* clone(IrValue* newOwner) const override {
    return makeObject<ClassifyMark>(static_cast<std::uint32_t>(getKind()), newOwner);
  }
};

class BackEndFunctionsTest : public testing::HardwareProgramTest {
protected:
  void SetUp() override {
    HardwareProgramTest::SetUp();
    scope_.emplace();
    manager_ = makeUnique<SourceManager>();
    engine_ = DiagnosticEngine::create(&consumer_, &*scope_, &resolver_, manager_.get());
    engine_->addCatalogue(createOptimizerCatalogue());
    engine_->addCatalogue(createBackEndCatalogue());
    properties_.emplace(gpu_.get());
    registry_.emplace();
  }
  void TearDown() override {
    if (generator_ != nullptr) {
      freeAllBackendMemory(generator_->getBackendState());
      generator_->release();
    }
    properties_.reset();
    registry_.reset();
    engine_.reset();
    manager_.reset();
    scope_.reset();
    HardwareProgramTest::TearDown();
  }

  UsseCodeGenerator& make() {
    facts_.profile = getFragmentProfile();
    facts_.layout = &layout_;
    createUsseCodeGenerator(generator_, module(), &*properties_, &options_, *registry_,
                            engine_.get(), nullptr, facts_);
    BackendState* state = generator_->getBackendState();
    state->allocate = &testing::CountingAllocator::allocate;
    state->free = &testing::CountingAllocator::free;
    state->core = &testing::TEST_CORE;
    for (IntrusiveList& list : state->opcodeLists) initIntrusiveList(&list);
    return *generator_;
  }

  static void link(IrBasicBlock* from, IrBasicBlock* to) {
    from->addSuccessor(to);
    to->addPredecessor(from);
  }
  IrBasicBlock* block(IrFunction* function, const char* name) {
    return IrBasicBlock::create(function, name, SourceLocation());
  }
  void jump(IrBasicBlock* from, IrBasicBlock* to) {
    link(from, to);
    IrBrInstruction::create(from, SourceLocation());
  }
  void branch(IrBasicBlock* from, IrBasicBlock* whenTrue, IrBasicBlock* whenFalse) {
    link(from, whenTrue);
    link(from, whenFalse);
    IrValue* condition = pred(from);
    IrBrcInstruction::create(from, SourceLocation())->setOperand(0, condition);
  }
  void kill(IrBasicBlock* from, IrBasicBlock* to) {
    link(from, to);
    IrKillInstruction::create(from, SourceLocation());
  }
  // Discards on its condition towards `whenKilled`, else goes on to `whenKept`.
  void killc(IrBasicBlock* from, IrBasicBlock* whenKilled, IrBasicBlock* whenKept) {
    link(from, whenKilled);
    link(from, whenKept);
    IrValue* condition = pred(from);
    IrKillcInstruction::create(from, SourceLocation())->setOperand(0, condition);
  }
  // The header line of every block, in array order.
  static std::string headers(const HwFunction* function) {
    std::string text = testing::dumpFunction(function), out;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (text[start] != ' ') out += text.substr(start, end - start) + "\n";
      start = end + 1;
    }
    return out;
  }

  std::optional<MessageLanguageScope> scope_;
  LexerTokenRangeResolver resolver_;
  testing::CapturingConsumer consumer_;
  UniquePtr<SourceManager> manager_;
  UniquePtr<DiagnosticEngine> engine_;
  std::optional<ProgramProperties> properties_;
  std::optional<FeatureRegistry> registry_;
  CodeGenOptionWords options_{};
  CodeGenModuleFacts facts_;
  DataLayout layout_;
  UsseCodeGenerator* generator_ = nullptr;
};

// if (c) discard; else ...: the KILL jumps to the other arm of the guarding branch, the
// branch carries the placeholder predicate, and nothing is reported.
TEST_F(BackEndFunctionsTest, GuardedKillJumpsToTheOtherArm) {
  IrBasicBlock* entry = function_->getEntryBlock();
  IrBasicBlock* exit = function_->getExitBlock();
  IrBasicBlock* then = block(function_, "then");
  IrBasicBlock* other = block(function_, "else");
  branch(entry, then, other);
  kill(then, exit);
  jump(other, exit);
  UsseCodeGenerator& generator = make();
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  HwFunction* main = generator.getFunction(function_);
  EXPECT_EQ(generator.getBackendState()->mainFunction, main);
  EXPECT_STREQ(main->name, "main");
  EXPECT_EQ(generator.getBlock(then)->successors[0].block, generator.getBlock(other));
  EXPECT_EQ(generator.getBlock(entry)->terminatorKind, TERMINATOR_BRANCH);
  EXPECT_EQ(generator.getBlock(entry)->condition.registerNumber, 0x12345678u);
  EXPECT_EQ(generator.getBlock(exit), main->exitBlock);
  EXPECT_FALSE(generator.isBlockConditional(entry));
  EXPECT_TRUE(generator.isBlockConditional(then));
  EXPECT_FALSE(generator.isBlockConditional(exit));
  EXPECT_EQ(consumer_.size(), 0u);
  EXPECT_EQ(headers(main),
            "b0 exit preds#1 exit\n"
            "b1 entry branch p305419896 b2 b3\n"
            "b2 preds#1 jump b3\n"
            "b3 preds#2 jump b0\n");
}

// Every unguarded KILL is reported at the engine and ends at the function's exit.
TEST_F(BackEndFunctionsTest, UnguardedKillsReportEachAndJumpToExit) {
  IrBasicBlock* entry = function_->getEntryBlock();
  IrBasicBlock* exit = function_->getExitBlock();
  IrBasicBlock* second = block(function_, "second");
  kill(entry, second);
  kill(second, exit);
  UsseCodeGenerator& generator = make();
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  HwFunction* main = generator.getFunction(function_);
  EXPECT_EQ(generator.getBlock(entry)->successors[0].block, main->exitBlock);
  EXPECT_EQ(generator.getBlock(second)->successors[0].block, main->exitBlock);
  ASSERT_EQ(consumer_.size(), 2u);
  EXPECT_EQ(consumer_[0].number, 8210u);
  EXPECT_EQ(consumer_[1].number, 8210u);
}

// A branch whose arms both end in the same KILL does not guard it: the walk passes such
// branches by, and when every branch up to the entry is one of them the discard is always
// executed. (Jumping to the other arm would come back to the KILL for ever.)
TEST_F(BackEndFunctionsTest, KillReachedFromBothArmsIsNotGuardedByThatBranch) {
  IrBasicBlock* entry = function_->getEntryBlock();
  IrBasicBlock* exit = function_->getExitBlock();
  IrBasicBlock* test = block(function_, "test");
  IrBasicBlock* left = block(function_, "left");
  IrBasicBlock* right = block(function_, "right");
  IrBasicBlock* join = block(function_, "join");
  IrBasicBlock* first = block(function_, "first");
  IrBasicBlock* second = block(function_, "second");
  IrBasicBlock* discard = block(function_, "discard");
  jump(entry, test);
  branch(test, left, right);
  jump(left, join);
  jump(right, join);
  branch(join, first, second);
  jump(first, discard);
  jump(second, discard);
  kill(discard, exit);
  UsseCodeGenerator& generator = make();
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  EXPECT_EQ(generator.getBlock(discard)->successors[0].block, generator.getFunction(function_)->exitBlock);
  ASSERT_EQ(consumer_.size(), 1u);
  EXPECT_EQ(consumer_[0].number, 8210u);
}

// The same diamond below a branch that does leave the KILL aside: the KILL goes there. A
// loop that comes back to the guarding branch keeps it as the guard.
TEST_F(BackEndFunctionsTest, KillBelowADiamondJumpsToTheBranchThatAvoidsIt) {
  IrBasicBlock* entry = function_->getEntryBlock();
  IrBasicBlock* exit = function_->getExitBlock();
  IrBasicBlock* header = block(function_, "header");
  IrBasicBlock* guard = block(function_, "guard");
  IrBasicBlock* left = block(function_, "left");
  IrBasicBlock* right = block(function_, "right");
  IrBasicBlock* discard = block(function_, "discard");
  IrBasicBlock* next = block(function_, "next");
  IrBasicBlock* done = block(function_, "done");
  jump(entry, header);
  branch(header, guard, done);
  branch(guard, left, next);
  branch(left, discard, right);
  jump(right, discard);
  kill(discard, exit);
  jump(next, header);
  jump(done, exit);
  UsseCodeGenerator& generator = make();
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  EXPECT_EQ(generator.getBlock(discard)->successors[0].block, generator.getBlock(next));
  EXPECT_EQ(consumer_.size(), 0u);
}

// A loop whose only way out is the KILL does not guard it either: the loop's other arm
// comes back to it, and a jump there after the discard ran the loop for ever.
TEST_F(BackEndFunctionsTest, LoopLeftOnlyThroughTheKillDoesNotGuardIt) {
  IrBasicBlock* entry = function_->getEntryBlock();
  IrBasicBlock* exit = function_->getExitBlock();
  IrBasicBlock* header = block(function_, "header");
  IrBasicBlock* body = block(function_, "body");
  IrBasicBlock* discard = block(function_, "discard");
  jump(entry, header);
  branch(header, body, discard);
  jump(body, header);
  kill(discard, exit);
  UsseCodeGenerator& generator = make();
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  EXPECT_EQ(generator.getBlock(discard)->successors[0].block, generator.getFunction(function_)->exitBlock);
  ASSERT_EQ(consumer_.size(), 1u);
  EXPECT_EQ(consumer_[0].number, 8210u);
}

// A loop whose other way out is a conditional discard does not guard a KILL below it
// either: the machine program goes on past the conditional discard, round the loop and
// back to the KILL. The branch above the loop, whose other arm returns, guards it.
TEST_F(BackEndFunctionsTest, LoopLeftThroughAConditionalDiscardDoesNotGuardAKill) {
  IrBasicBlock* entry = function_->getEntryBlock();
  IrBasicBlock* exit = function_->getExitBlock();
  IrBasicBlock* guard = block(function_, "guard");
  IrBasicBlock* header = block(function_, "header");
  IrBasicBlock* body = block(function_, "body");
  IrBasicBlock* latch = block(function_, "latch");
  IrBasicBlock* discard = block(function_, "discard");
  IrBasicBlock* done = block(function_, "done");
  jump(entry, guard);
  branch(guard, header, done);
  branch(header, body, discard);
  killc(body, exit, latch);
  jump(latch, header);
  kill(discard, exit);
  jump(done, exit);
  UsseCodeGenerator& generator = make();
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  EXPECT_EQ(generator.getBlock(discard)->successors[0].block, generator.getBlock(done));
  EXPECT_EQ(consumer_.size(), 0u);
}

// The sense of a two-way branch: 1 unless the block is classified, 0 for kind 7, 1 for 8.
TEST_F(BackEndFunctionsTest, BranchSenseFollowsTheClassification) {
  IrBasicBlock* entry = function_->getEntryBlock();
  IrBasicBlock* exit = function_->getExitBlock();
  IrBasicBlock* a = block(function_, "a");
  IrBasicBlock* b = block(function_, "b");
  IrBasicBlock* c = block(function_, "c");
  branch(entry, a, exit);
  branch(a, b, exit);
  branch(b, c, exit);
  jump(c, exit);
  makeObject<ClassifyMark>(7, a);
  makeObject<ClassifyMark>(8, b);
  UsseCodeGenerator& generator = make();
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  EXPECT_EQ(generator.getBlock(entry)->isUniform, 1u);
  EXPECT_EQ(generator.getBlock(a)->isUniform, 0u);
  EXPECT_EQ(generator.getBlock(b)->isUniform, 1u);
}

// The flatten pragma on the BRC: flatten gives mode 1, branch mode 2, default and none 0.
TEST_F(BackEndFunctionsTest, FlattenModeFollowsTheBranchPragma) {
  IrBasicBlock* entry = function_->getEntryBlock();
  IrBasicBlock* exit = function_->getExitBlock();
  IrBasicBlock* a = block(function_, "a");
  IrBasicBlock* b = block(function_, "b");
  IrBasicBlock* c = block(function_, "c");
  branch(entry, a, exit);
  branch(a, b, exit);
  branch(b, c, exit);
  jump(c, exit);
  BranchFlattenAnnotation::create(entry->getLastInstruction())->setPolicy(PragmaPolicy::ALWAYS);
  BranchFlattenAnnotation::create(a->getLastInstruction())->setPolicy(PragmaPolicy::NEVER);
  BranchFlattenAnnotation::create(b->getLastInstruction())->setPolicy(PragmaPolicy::DEFAULT);
  UsseCodeGenerator& generator = make();
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  EXPECT_EQ(generator.getBlock(entry)->flattenMode, 1u);
  EXPECT_EQ(generator.getBlock(a)->flattenMode, 2u);
  EXPECT_EQ(generator.getBlock(b)->flattenMode, 0u);
  EXPECT_EQ(generator.getBlock(c)->flattenMode, 0u);
}

// A KILLC block continues at its second successor.
TEST_F(BackEndFunctionsTest, ConditionalKillContinuesAtTheSecondSuccessor) {
  IrBasicBlock* entry = function_->getEntryBlock();
  IrBasicBlock* exit = function_->getExitBlock();
  IrBasicBlock* rest = block(function_, "rest");
  link(entry, exit);
  link(entry, rest);
  IrKillcInstruction::create(entry, SourceLocation());
  jump(rest, exit);
  UsseCodeGenerator& generator = make();
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  HwBlock* hw = generator.getBlock(entry);
  EXPECT_EQ(hw->terminatorKind, TERMINATOR_JUMP);
  EXPECT_EQ(hw->successors[0].block, generator.getBlock(rest));
  EXPECT_EQ(consumer_.size(), 0u);
}

// The block marked as the phase split becomes the back end's split point.
TEST_F(BackEndFunctionsTest, PhaseSplitMarkSetsTheSplitPoint) {
  IrBasicBlock* entry = function_->getEntryBlock();
  IrBasicBlock* exit = function_->getExitBlock();
  IrBasicBlock* body = block(function_, "body");
  IrBasicBlock* late = block(function_, "late");
  jump(entry, body);
  jump(body, late);
  jump(late, exit);
  PhaseSplitAnnotation::create(late);
  UsseCodeGenerator& generator = make();
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  BackendState* state = generator.getBackendState();
  EXPECT_EQ(state->splitPointBlock, generator.getBlock(late));
  EXPECT_NE(state->flags2 & STATE2_SPLIT_POINT, 0u);
}

TEST_F(BackEndFunctionsTest, TwoWayBranchMustEndInBrc) {
  IrBasicBlock* entry = function_->getEntryBlock();
  IrBasicBlock* exit = function_->getExitBlock();
  IrBasicBlock* then = block(function_, "then");
  link(entry, then);
  link(entry, exit);
  IrBrInstruction::create(entry, SourceLocation());
  jump(then, exit);
  UsseCodeGenerator& generator = make();
  EXPECT_INTERNAL_ERROR(generator.createBackEndFunctions());
}

TEST_F(BackEndFunctionsTest, CallDepthIsTheLongestCallChain) {
  IrFunction* f = makeFunction("f");
  IrFunction* g = makeFunction("g");
  IrFunction* h = makeFunction("h");
  auto callAndReturn = [&](IrFunction* caller, std::initializer_list<IrFunction*> callees) {
    IrBasicBlock* entry = caller->getEntryBlock();
    for (IrFunction* callee : callees) IrCallInstruction::create(entry, callee, SourceLocation());
    jump(entry, caller->getExitBlock());
  };
  callAndReturn(function_, {h, f});
  callAndReturn(f, {g});
  callAndReturn(g, {});
  callAndReturn(h, {});
  UsseCodeGenerator& generator = make();
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  EXPECT_EQ(generator.getFunctionCallDepth(function_), 2u);
  EXPECT_EQ(generator.getFunctionCallDepth(f), 1u);
  EXPECT_EQ(generator.getFunctionCallDepth(g), 0u);
  EXPECT_EQ(generator.getFunction(f)->name, nullptr);
  // The depth is the machine function's sort key: the prepared list puts every callee
  // before its callers, which the liveness of calls depends on.
  EXPECT_EQ(generator.getFunction(function_)->sortKey, 2u);
  EXPECT_EQ(generator.getFunction(h)->sortKey, 0u);
}

TEST_F(BackEndFunctionsTest, BindingOperandLanes) {
  UsseCodeGenerator& generator = make();
  HwArgument argument;
  argument.registerType = 0;
  argument.registerNumber = 40;
  const BindingRecordKey key{7, 0};
  generator.recordBindingOperand(key, argument);
  struct Case {
    IrScalarKind kind;
    std::uint32_t mask;
    std::int32_t number;  // -1: internal error
  } cases[] = {
      {IrScalarKind::FP32, 0xC, 40}, {IrScalarKind::INT32, 0x1, 40},
      {IrScalarKind::UINT32, 0x4, 42}, {IrScalarKind::INT32, 0x3, -1},
      {IrScalarKind::INT32, 0x0, -1}, {IrScalarKind::INT16, 0xC, 41},
      {IrScalarKind::UINT16, 0x3, 40}, {IrScalarKind::INT16, 0x6, -1},
      {IrScalarKind::INT16, 0x4, -1},
  };
  for (const Case& c : cases) {
    auto kind = static_cast<std::uint32_t>(c.kind);
    if (c.number < 0) {
      EXPECT_INTERNAL_ERROR(generator.getBindingOperand(key, kind, c.mask));
    } else {
      EXPECT_EQ(generator.getBindingOperand(key, kind, c.mask).registerNumber,
                static_cast<std::uint32_t>(c.number))
          << c.mask;
    }
  }
  EXPECT_INTERNAL_ERROR(generator.recordBindingOperand(key, argument));
  EXPECT_INTERNAL_ERROR(generator.getBindingOperand(BindingRecordKey{8, 0}, 0, 1));
}

}  // namespace
}  // namespace vorna
