// "inline function calls": every call above level 0, only sampler-passing or discarding
// callees at level 0, innermost first, and the deletion of callees left without callers.
#include <gtest/gtest.h>

#include <string>

#include "PassFixture.h"
#include "passes/InlineFunctionCallsPass.h"

namespace vorna {
namespace {

using testing::PassTest;

class InlineFunctionCallsPassTest : public PassTest {
protected:
  void SetUp() override {
    PassTest::SetUp();
    main_ = function("main");
    body_ = block(main_, "body");
    br(main_->getEntryBlock(), body_);
  }

  // A callee (flag word 1) with one in argument of the type; its body loads the argument
  // and, when asked, ends in a discard.
  IrFunction* callee(const char* name, IrType* argumentType, bool discards = false) {
    IrFunction* f = function(name, 1);
    IrArgument* argument = f->addArgument(argumentType, "a", ARGUMENT_IN, SourceLocation());
    IrBasicBlock* code = block(f, "code");
    br(f->getEntryBlock(), code);
    if (argumentType == floatArgument()) load(code, argument);
    if (discards) {
      link(code, f->getExitBlock());
      IrKillInstruction::create(code, SourceLocation());
    } else {
      ret(code);
    }
    return f;
  }
  IrCallInstruction* call(IrBasicBlock* where, IrFunction* f, IrValue* operand) {
    IrCallInstruction* made = IrCallInstruction::create(where, f, SourceLocation());
    made->setOperand(0, operand);
    return made;
  }
  static IrType* floatArgument() { return ptr(f32(4)); }

  std::string calleesCalledFrom(const IrFunction* f) {
    std::string names;
    for (IrBasicBlock* b = f->getFirstBlock(); b != nullptr; b = b->getNext())
      for (IrInstruction* instruction : *b)
        if (instruction->isCallInstruction()) {
          names += static_cast<IrCallInstruction*>(instruction)->getCallee()->getName();
          names += ' ';
        }
    return names;
  }
  std::string functionNames() {
    std::string names;
    for (IrFunction* f = module()->getFirstFunction(); f != nullptr; f = f->getNext()) {
      names += f->getName();
      names += ' ';
    }
    return names;
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* body_ = nullptr;
};

TEST_F(InlineFunctionCallsPassTest, LevelZeroInlinesOnlySamplerPassingAndDiscardingCallees) {
  IrType* samplerType = IrSamplerType::get(SamplerDimension::DIM_1D);
  IrSampler* sampler = IrSampler::create(module(), ptr(samplerType, 1), "s", SourceLocation());
  IrFunction* takesSampler = callee("takesSampler", ptr(samplerType));
  IrFunction* discards = callee("discards", floatArgument(), true);
  IrFunction* plain = callee("plain", floatArgument());
  IrInstruction* v = local(main_->getEntryBlock(), f32(4));
  call(body_, takesSampler, sampler);
  call(body_, discards, v);
  call(body_, plain, v);
  ret(body_);

  ASSERT_TRUE(runPass(createInlineMandatoryFunctionCallsPass));
  EXPECT_EQ(calleesCalledFrom(main_), "plain ");
  EXPECT_EQ(functionNames(), "main plain ");
  // The discard of the inlined copy leaves for main's exit block.
  std::uint32_t kills = 0;
  for (IrBasicBlock* b : main_->getExitBlock()->getPredecessors())
    kills += b->getLastInstruction()->isKillInstruction() ? 1 : 0;
  EXPECT_EQ(kills, 1u);
}

TEST_F(InlineFunctionCallsPassTest, AboveLevelZeroEveryCallIsInlinedInnermostFirst) {
  IrFunction* inner = callee("inner", floatArgument(), true);
  IrFunction* outer = function("outer", 1);
  IrArgument* argument = outer->addArgument(floatArgument(), "a", ARGUMENT_IN, SourceLocation());
  IrBasicBlock* code = block(outer, "code");
  br(outer->getEntryBlock(), code);
  call(code, inner, argument);
  ret(code);
  // A function nobody calls goes too, though it calls others; an entry function stays.
  IrFunction* orphan = callee("orphan", floatArgument());
  IrFunction* second = function("second", 0);
  IrInstruction* v = local(main_->getEntryBlock(), f32(4));
  call(body_, outer, v);
  ret(body_);
  br(second->getEntryBlock(), second->getExitBlock());
  (void)orphan;

  // Before: the discard sits two calls deep, so mandatory inlining takes both.
  ASSERT_TRUE(runPass(createInlineFunctionCallsPass));
  EXPECT_EQ(calleesCalledFrom(main_), "");
  EXPECT_EQ(functionNames(), "main second ");
  EXPECT_EQ(main_->getExitBlock()->getPredecessorCount(), 2u);
}

// A callee goes as soon as its last call is inlined; one still called from a frame further
// out, or twice from one frame, must outlive the first copies.
TEST_F(InlineFunctionCallsPassTest, ACalleeSharedByCallersAtTwoDepthsIsCopiedIntoEach) {
  IrFunction* inner = callee("inner", floatArgument());
  IrFunction* outer = function("outer", 1);
  IrArgument* argument = outer->addArgument(floatArgument(), "a", ARGUMENT_IN, SourceLocation());
  IrBasicBlock* code = block(outer, "code");
  br(outer->getEntryBlock(), code);
  call(code, inner, argument);
  call(code, inner, argument);
  ret(code);
  IrInstruction* v = local(main_->getEntryBlock(), f32(4));
  call(body_, outer, v);
  call(body_, inner, v);
  call(body_, outer, v);
  ret(body_);

  ASSERT_TRUE(runPass(createInlineFunctionCallsPass));
  EXPECT_EQ(calleesCalledFrom(main_), "");
  EXPECT_EQ(functionNames(), "main ");
  std::uint32_t loads = 0;
  for (IrBasicBlock* b = main_->getFirstBlock(); b != nullptr; b = b->getNext())
    for (IrInstruction* instruction : *b) loads += instruction->isLdInstruction() ? 1 : 0;
  EXPECT_EQ(loads, 5u);
}

TEST_F(InlineFunctionCallsPassTest, AModuleWithoutFunctionsIsFine) {
  module()->removeFunction(main_);
  destroyObject(main_);
  EXPECT_TRUE(runPass(createInlineFunctionCallsPass));
  EXPECT_EQ(module()->getFunctionCount(), 0u);
}

}  // namespace
}  // namespace vorna
