// Call inlining: which arguments get private copies, the copied body and its rewiring,
// returns and discards, nested calls, and pointers into other address spaces.
#include <gtest/gtest.h>

#include <string>

#include "IrEditFixture.h"
#include "ir/AliasQuery.h"
#include "ir/CallInlining.h"
#include "support/Casting.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::IrEditTest;

// Answers every alias question the same way.
class FixedAlias final : public AliasQuery {
public:
  explicit FixedAlias(AliasResult answer) : answer_(answer) {}
  // Counts the question before answering, so a test can check how often the inliner had to ask. A
  // null pointer on either side is an internal error.
  AliasResult alias(IrValue* a, IrValue* b) override {
    checkInternal(a != nullptr && b != nullptr);
    ++questions;
    return answer_;
  }
  // Stays false whichever answer was chosen, and is not counted in questions.
  bool pointsToConstantMemory(IrValue*) override { return false; }

  int questions = 0;

private:
  AliasResult answer_;
};

// Tests build a callee with these helpers, place a call to it in a caller, run the inliner and
// compare the result as printed text. SetUp provides the caller main_ and its entry_ block. The
// helpers append to the block they are given, so a block has to be filled in program order with
// its terminator last. Edges are separate from terminators and are added with link().
class CallInliningTest : public IrEditTest {
protected:
  // Location of each call site made by call(). Inlined copies that have none of their own are
  // expected to carry it.
  static constexpr SourceLocation CALL_AT{1, 100};
  // Differs from CALL_AT, so the test can tell a location that was kept from one that was filled
  // in.
  static constexpr SourceLocation LOAD_AT{1, 7};

  void SetUp() override {
    IrEditTest::SetUp();
    main_ = makeFunction("main");
    entry_ = main_->getEntryBlock();
  }

  // Without a location argument the load has none, the case in which an inlined copy falls back to
  // that of the call.
  IrInstruction* load(IrBasicBlock* block, IrValue* address, IrType* type,
                      SourceLocation at = SourceLocation()) {
    IrInstruction* instruction = IrLdInstruction::create(block, type, at);
    instruction->setOperand(0, address);
    return instruction;
  }
  // The parameters follow the operand order of ST: the value is operand 0 and the address is
  // operand 1.
  IrInstruction* store(IrBasicBlock* block, IrValue* stored, IrValue* address) {
    IrInstruction* instruction = IrStInstruction::create(block, SourceLocation());
    instruction->setOperand(0, stored);
    instruction->setOperand(1, address);
    return instruction;
  }
  IrInstruction* local(IrType* pointee) {
    return IrInstaInstruction::create(entry_, ptr(pointee), SourceLocation());
  }
  // Operands are set by position and must match the callee's arguments in order. The tests add the
  // callee's arguments before they build a call to it.
  IrCallInstruction* call(IrBasicBlock* block, IrFunction* callee,
                          std::initializer_list<IrValue*> operands) {
    IrCallInstruction* instruction = IrCallInstruction::create(block, callee, CALL_AT);
    std::uint32_t i = 0;
    for (IrValue* operand : operands) instruction->setOperand(i++, operand);
    return instruction;
  }
  // A RET goes together with an edge to the exit block of the function that owns the block, so
  // both are added here.
  void returnFrom(IrBasicBlock* block) {
    link(block, block->getFunction()->getExitBlock());
    IrRetInstruction::create(block, SourceLocation());
  }
  // Ends the block with a BRC on a fresh comparison.
  void branchOn(IrBasicBlock* block, IrBasicBlock* whenTrue, IrBasicBlock* whenFalse) {
    // The comparison is appended first because the BRC has to end the block. The order of the two
    // links matters too: the first successor is the one taken when the condition is true.
    IrValue* condition = pred(block);
    link(block, whenTrue);
    link(block, whenFalse);
    IrBrcInstruction::create(block, SourceLocation())->setOperand(0, condition);
  }
  // Drops the text ahead of "body:", so the function header takes no part in the comparison. If
  // that marker were missing, substr() would throw.
  static std::string bodyOf(const IrFunction* function) {
    std::string text = IrEditTest::dump(function);
    return text.substr(text.find("body:"));
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* entry_ = nullptr;
};

// The callee uses its four pointer arguments in four ways: it reads one, stores to an input, hands
// an input to another function, and stores to an output. Only the third depends on the alias
// answer, so exactly one question is expected.
TEST_F(CallInliningTest, OnlyWrittenInArgumentsAreCopied) {
  IrFunction* writer = makeFunction("writer");
  // The nested call matters only for its output argument, so this function needs no body of its
  // own.
  IrArgument* result = writer->addArgument(ptr(f32(4)), "result", ARGUMENT_OUT, SourceLocation());
  IrFunction* callee = makeFunction("callee");
  IrArgument* read = callee->addArgument(ptr(f32(4)), "read", ARGUMENT_IN, SourceLocation());
  IrArgument* written = callee->addArgument(ptr(f32(4)), "written", ARGUMENT_IN, SourceLocation());
  IrArgument* passed = callee->addArgument(ptr(f32(4)), "passed", ARGUMENT_IN, SourceLocation());
  IrArgument* out = callee->addArgument(ptr(f32(4)), "out", ARGUMENT_OUT, SourceLocation());
  IrBasicBlock* body = IrBasicBlock::create(callee, "body", SourceLocation());
  link(callee->getEntryBlock(), body);
  IrBrInstruction::create(callee->getEntryBlock(), SourceLocation());
  store(body, load(body, read, f32(4)), out);
  // The argument is an input, so this store must not reach the caller's variable. A private copy
  // is needed whatever the alias answer is.
  store(body, f32Splat(1.0, 4), written);
  // The callee does not write this input itself, but the function it calls may. Under MAY_ALIAS it
  // gets a copy, %10 in the first listing; under NO_ALIAS the caller's %3 is passed on.
  call(body, writer, {passed});
  returnFrom(body);
  (void)result;

  struct Case {
    AliasResult answer;
    const char* expected;
  } cases[] = {
      // The nested call may write the caller's variable through its out argument.
      {AliasResult::MAY_ALIAS,
       "%1 *4/fp32 INSTA \n%2 *4/fp32 INSTA \n%3 *4/fp32 INSTA \n%4 *4/fp32 INSTA \n"
       "%5 *4/fp32 INSTA \n%6 *4/fp32 GETELEMPTR %2, uint32{0}\n"
       "%7 *4/fp32 GETELEMPTR %5, uint32{0}\n%8 4/fp32 LD %6\n%9 void ST %8, %7\n"
       "%10 *4/fp32 INSTA \n%11 *4/fp32 GETELEMPTR %3, uint32{0}\n"
       "%12 *4/fp32 GETELEMPTR %10, uint32{0}\n%13 4/fp32 LD %11\n%14 void ST %13, %12\n"
       "%15 void CALL 'callee', %1, %5, %10, %4\n"},
      {AliasResult::NO_ALIAS,
       "%1 *4/fp32 INSTA \n%2 *4/fp32 INSTA \n%3 *4/fp32 INSTA \n%4 *4/fp32 INSTA \n"
       "%5 *4/fp32 INSTA \n%6 *4/fp32 GETELEMPTR %2, uint32{0}\n"
       "%7 *4/fp32 GETELEMPTR %5, uint32{0}\n%8 4/fp32 LD %6\n%9 void ST %8, %7\n"
       "%10 void CALL 'callee', %1, %5, %3, %4\n"},
  };
  for (const Case& c : cases) {
    // Binding adds instructions and changes the operands of the call, so each answer starts from a
    // fresh caller.
    IrFunction* caller = makeFunction("caller");
    IrBasicBlock* block = caller->getEntryBlock();
    IrValue* actuals[4];
    for (IrValue*& actual : actuals)
      actual = IrInstaInstruction::create(block, ptr(f32(4)), SourceLocation());
    IrCallInstruction* site = call(block, callee, {actuals[0], actuals[1], actuals[2], actuals[3]});
    InlineValueMap map;
    FixedAlias aliases(c.answer);
    // Places each private copy ahead of the call: a new variable, then one address pair, load and
    // store for each leaf. The call's operand is then switched to the new variable.
    bindCallArguments(site, map, aliases);
    std::string text;
    for (IrInstruction* instruction : *block) text += printed(instruction) + "\n";
    // Renumbering makes the ids follow the order in the text, so both cases can start at %1.
    EXPECT_EQ(renumbered(text), c.expected);
    EXPECT_EQ(map.lookup(read), actuals[0]);
    // By now operand 1 of the call is the private copy, so this checks that the map and the call
    // agree on it. The untouched arguments map straight to the caller's variables.
    EXPECT_EQ(map.lookup(written), site->getOperand(1));
    EXPECT_EQ(map.lookup(out), actuals[3]);
    EXPECT_EQ(aliases.questions, 1);
  }

  IrFunction* caller = makeFunction("mismatch");
  IrBasicBlock* block = caller->getEntryBlock();
  // Two components where the callee declares four: the pointee types differ, and binding must
  // refuse the call.
  IrValue* narrow = IrInstaInstruction::create(block, ptr(f32(2)), SourceLocation());
  IrCallInstruction* bad = call(block, callee, {narrow, narrow, narrow, narrow});
  InlineValueMap map;
  FixedAlias aliases(AliasResult::NO_ALIAS);
  EXPECT_INTERNAL_ERROR(bindCallArguments(bad, map, aliases));
}

TEST_F(CallInliningTest, InlinesTheBodyWithReturnsDiscardsAndNestedCalls) {
  IrFunction* nested = makeFunction("nested");
  nested->addArgument(ptr(f32(4)), "result", ARGUMENT_OUT, SourceLocation());
  // One edge from entry to exit is enough here, because this function is called but not inlined in
  // the test.
  link(nested->getEntryBlock(), nested->getExitBlock());

  IrFunction* callee = makeFunction("callee");
  IrArgument* read = callee->addArgument(ptr(f32(4)), "read", ARGUMENT_IN, SourceLocation());
  IrArgument* written = callee->addArgument(ptr(f32(4)), "written", ARGUMENT_IN, SourceLocation());
  IrArgument* out = callee->addArgument(ptr(f32(4)), "out", ARGUMENT_OUT, SourceLocation());
  // The callee's code sits in blocks behind its entry, which holds just a branch. The expected
  // listing has no copy of that entry; the caller's block branches straight to the copied body.
  IrBasicBlock* body = IrBasicBlock::create(callee, "body", SourceLocation());
  IrBasicBlock* more = IrBasicBlock::create(callee, "more", SourceLocation());
  IrBasicBlock* done = IrBasicBlock::create(callee, "done", SourceLocation());
  IrBasicBlock* alsoDone = IrBasicBlock::create(callee, "also-done", SourceLocation());
  IrBasicBlock* discard = IrBasicBlock::create(callee, "discard", SourceLocation());
  link(callee->getEntryBlock(), body);
  IrBrInstruction::create(callee->getEntryBlock(), SourceLocation());
  store(body, load(body, read, f32(4), LOAD_AT), out);
  store(body, f32Splat(2.0, 4), written);
  // True leads to the first return; false leads on to the nested call and the second branch. That
  // gives two returns and one discard to rewire.
  branchOn(body, done, more);
  // Passes on the callee's own output argument, so the copied call has to end up with the caller's
  // variable r.
  call(more, nested, {out});
  branchOn(more, alsoDone, discard);
  returnFrom(done);
  returnFrom(alsoDone);
  // A discard ends the whole invocation, so this edge must lead to the exit of the caller after
  // inlining, not to the code behind the call.
  link(discard, callee->getExitBlock());
  IrKillInstruction::create(discard, SourceLocation());
  // Checks the callee before it is used, so a failure after inlining points to the inliner and not
  // to this setup.
  verifyFunction(callee);

  IrValue* a = local(f32(4));
  IrValue* b = local(f32(4));
  IrValue* r = local(f32(4));
  IrCallInstruction* site = call(entry_, callee, {a, b, r});
  // Follows the call, so it has to move to the tail block, where it reads r after either return
  // has been taken.
  IrInstruction* after = load(entry_, r, f32(4));
  link(entry_, main_->getExitBlock());
  IrBrInstruction::create(entry_, SourceLocation());

  FixedAlias aliases(AliasResult::MAY_ALIAS);
  CallInstructionList newCalls;
  // Taken right before the call and compared right after it: inlining must not go through global
  // new.
  const std::int64_t newBefore = testing::globalNewCount();
  EXPECT_TRUE(inlineCall(site, aliases, newCalls));
  EXPECT_EQ(testing::globalNewCount(), newBefore);
  verifyFunction(main_);
  // The written in argument b (%3) is copied into %5 before the body; the returns branch to
  // the tail block that holds the code after the call; the discard goes to main's exit.
  EXPECT_EQ(bodyOf(main_), R"(body:
    block:1 - entry
      <-- 
      %2 *4/fp32 INSTA 
      %3 *4/fp32 INSTA 
      %4 *4/fp32 INSTA 
      %5 *4/fp32 INSTA 
      %6 *4/fp32 GETELEMPTR %3, uint32{0}
      %7 *4/fp32 GETELEMPTR %5, uint32{0}
      %8 4/fp32 LD %6
      %9 void ST %8, %7
      %10 void BR 
      --> block:11

    block:11 - body
      <-- block:1
      %12 4/fp32 LD %2
      %13 void ST %12, %4
      %14 void ST fp32{2.0, 2.0, 2.0, 2.0}, %5
      %15 pred CMP.lt fp32{1.0}, fp32{2.0}
      %16 void BRC %15
      --> block:17, block:18

    block:18 - more
      <-- block:11
      %19 void CALL 'nested', %4
      %20 pred CMP.lt fp32{1.0}, fp32{2.0}
      %21 void BRC %20
      --> block:22, block:23

    block:17 - done
      <-- block:11
      %24 void BR 
      --> block:25

    block:22 - also-done
      <-- block:18
      %26 void BR 
      --> block:25

    block:23 - discard
      <-- block:18
      %27 void KILL 
      --> block:28

    block:25
      <-- block:17, block:22
      %29 4/fp32 LD %4
      %30 void BR 
      --> block:28

    block:28 - exit
      <-- block:25, block:23
      --> 


)");
  // The list reports the copied nested call, so whoever runs the inliner can consider it next. The
  // size is asserted because the following lines index the list.
  ASSERT_EQ(newCalls.size(), 1u);
  EXPECT_EQ(newCalls[0]->getCallee(), nested);
  EXPECT_EQ(newCalls[0]->getOperand(0), r);
  // Copies without a location take the call's; the load keeps its own.
  for (IrBasicBlock* block = main_->getFirstBlock(); block != nullptr; block = block->getNext()) {
    for (IrInstruction* instruction : *block) {
      // The load behind the call is skipped: it belongs to the caller and was built without a
      // location.
      if (!instruction->isLdInstruction() || instruction == after) continue;
      // A load from a is the callee's own load. The other one fills the private copy of b and
      // takes the location of the call.
      EXPECT_EQ(instruction->getLocation(), instruction->getOperand(0) == a ? LOAD_AT : CALL_AT);
    }
  }
  // The callee is untouched.
  verifyFunction(callee);
}

// The callee is written for a pointer in the default address space but called with one in space 1.
// Pointer types computed from the argument must change along with it in the copy.
TEST_F(CallInliningTest, AddressesFollowTheActualPointersSpace) {
  IrType* row = IrArrayType::get(4, f32(1));
  IrFunction* callee = makeFunction("callee");
  IrArgument* table = callee->addArgument(ptr(row), "table", ARGUMENT_IN, SourceLocation());
  IrBasicBlock* body = IrBasicBlock::create(callee, "body", SourceLocation());
  link(callee->getEntryBlock(), body);
  IrBrInstruction::create(callee->getEntryBlock(), SourceLocation());
  // Typed as a pointer in the default space, matching the parameter. The same instruction is
  // expected in space 1 once copied.
  IrInstruction* element = IrGetElemPtrInstruction::create(body, ptr(f32(1)), 2, SourceLocation());
  element->setOperand(0, table);
  element->setOperand(1, i32Splat(0, 1));
  element->setOperand(2, i32Splat(2, 1));
  load(body, element, f32(1));
  returnFrom(body);

  // The second argument of ptr() is the address space. Apart from that, the type matches the
  // parameter.
  IrGlobalConstant* uniform = IrGlobalConstant::create(module()->getFirstConstantBuffer(),
                                                       ptr(row, 1), "uniform", SourceLocation());
  IrCallInstruction* site = call(entry_, callee, {uniform});
  link(entry_, main_->getExitBlock());
  IrBrInstruction::create(entry_, SourceLocation());

  FixedAlias aliases(AliasResult::MAY_ALIAS);
  CallInstructionList newCalls;
  inlineCall(site, aliases, newCalls);
  verifyFunction(main_);
  EXPECT_TRUE(newCalls.empty());
  // The address computation now lies in the constant buffer's space, as its base does.
  EXPECT_EQ(bodyOf(main_), R"(body:
    block:1 - entry
      <-- 
      %2 void BR 
      --> block:3

    block:3 - body
      <-- block:1
      %4 *1/fp32 GETELEMPTR %5, int32{0}, int32{2}
      %6 1/fp32 LD %4
      %7 void BR 
      --> block:8

    block:8
      <-- block:3
      %9 void BR 
      --> block:10

    block:10 - exit
      <-- block:8
      --> 


)");
  // The block behind the entry is the copied body, and the address computation is its first
  // instruction.
  auto* copied = cast<IrInstruction>(main_->getEntryBlock()->getNext()->getFirstInstruction());
  // The input is only read, so the copy works on the constant itself, without a private variable.
  EXPECT_EQ(copied->getOperand(0), uniform);
  EXPECT_EQ(cast<IrPointerType>(copied->getType())->getAddressSpace(), 1u);
}

TEST_F(CallInliningTest, AnEmptyBodyFallsThrough) {
  IrFunction* callee = makeFunction("empty");
  // Entry leads straight to exit with no instruction in between, so there is no block to copy and
  // no return to rewire.
  link(callee->getEntryBlock(), callee->getExitBlock());
  IrCallInstruction* site = call(entry_, callee, {});
  // Stands behind the call and must survive in the tail block. Unlike a load, it needs no variable
  // in the caller.
  IrInstruction* after =
      IrUnaryInstruction::create(entry_, IrOpcode::NEG, f32(1), SourceLocation());
  after->setOperand(0, f32Splat(1.0, 1));
  link(entry_, main_->getExitBlock());
  IrBrInstruction::create(entry_, SourceLocation());

  FixedAlias aliases(AliasResult::NO_ALIAS);
  CallInstructionList newCalls;
  inlineCall(site, aliases, newCalls);
  verifyFunction(main_);
  // Nothing to copy: the call block branches straight to the tail.
  EXPECT_TRUE(newCalls.empty());
  EXPECT_EQ(bodyOf(main_), R"(body:
    block:1 - entry
      <-- 
      %2 void BR 
      --> block:3

    block:3
      <-- block:1
      %4 1/fp32 NEG fp32{1.0}
      %5 void BR 
      --> block:6

    block:6 - exit
      <-- block:3
      --> 


)");
}

// Inlining a function into itself would add blocks to the very body being copied. The call must be
// refused with an internal error, even though the function is otherwise complete.
TEST_F(CallInliningTest, AFunctionIsNeverInlinedIntoItself) {
  IrBasicBlock* body = IrBasicBlock::create(main_, "body", SourceLocation());
  link(entry_, body);
  IrBrInstruction::create(entry_, SourceLocation());
  IrCallInstruction* site = call(body, main_, {});
  returnFrom(body);
  FixedAlias aliases(AliasResult::NO_ALIAS);
  CallInstructionList newCalls;
  EXPECT_INTERNAL_ERROR(inlineCall(site, aliases, newCalls));
}

}  // namespace
}  // namespace vorna
