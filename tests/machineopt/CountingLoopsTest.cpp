// Counting loops rewritten to count down, and the loops left as they are.
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "machine/ChainFixture.h"
#include "machine/Dominators.h"
#include "machine/HwOpcode.h"
#include "machine/OperandEditing.h"
#include "machineopt/predicates/CountingLoops.h"

namespace vorna {
namespace {

std::string bitsOf(float value) { return "#" + std::to_string(std::bit_cast<std::uint32_t>(value)); }

class CountingLoopsTest : public testing::ChainTest {
protected:
  // entry -> head -> latch -> head | exit. The head joins the start (from entry) and the
  // increment (from the latch); the latch adds `step` and tests `test` with `code`.
  void buildLoop(float start, const std::string& add, const std::string& test, std::uint32_t code) {
    // The registers are shared with the loop of an earlier case: its instructions go.
    for (HwBlock* block : {head_, latch_})
      if (block != nullptr) deleteAllInstructions(state_, block);
    loop_ = build.buildFunction("entry: head; head: latch; latch: head exit; exit:");
    head_ = loop_["head"];
    latch_ = loop_["latch"];
    join_ = build("3 t1 = " + bitsOf(start) + ", t2");
    appendInstruction(state_, head_, join_);
    add_ = build(add);
    appendInstruction(state_, latch_, add_);
    test_ = build(test);
    paramWords(test_)[0] = HwOpcode::SUBTRACT;
    paramWords(test_)[3] = code;
    appendInstruction(state_, latch_, test_);
    setBlockBranchPredicate(state_, latch_, 1);
    computeDominators(state_, loop_.function);
    loop_.function->cfgChanged = 0;  // as after the control-flow clean-up
  }
  float entryValue() const { return std::bit_cast<float>(join_->sources[0].registerNumber); }
  bool converted() const { return latch_->firstInstruction == test_ && test_->destinationCount == 2; }

  testing::BuiltFunction loop_;
  HwBlock* head_ = nullptr;
  HwBlock* latch_ = nullptr;
  HwInstruction* join_ = nullptr;
  HwInstruction* add_ = nullptr;
  HwInstruction* test_ = nullptr;
};

TEST_F(CountingLoopsTest, ALoopFromZeroToTenCountsDownFromTheTripCount) {
  struct Case {
    const char* test;
    std::uint32_t code;
    float start;
    float count;
  };
  const Case cases[] = {
      {"27 p1 = t2, #1092616192", 5, 0.0f, 10.0f},   // t2 - 10 below zero
      {"27 p1 = t2, #1092616192", 6, 0.0f, 11.0f},   // at most: inclusive
      {"27 p1 = #1092616192, t2", 2, 0.0f, 10.0f},   // 10 - t2 above zero
      {"27 p1 = t2, #1092616192", 5, 12.0f, 1.0f},   // a start past the limit runs once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    buildLoop(c.start, "6 t2 = t1, " + bitsOf(1.0f), c.test, c.code);
    convertCountingLoops(state_);
    ASSERT_TRUE(converted());
    EXPECT_EQ(entryValue(), c.count);
    EXPECT_EQ(paramWords(test_)[3], 2u);
    EXPECT_EQ(test_->sources[0].registerNumber, 1u);  // the join's counter
    EXPECT_EQ(test_->sources[1].registerNumber, std::bit_cast<std::uint32_t>(1.0f));
    EXPECT_EQ(test_->destinations[1].registerNumber, 2u);  // the next counter
  }
}

TEST_F(CountingLoopsTest, OtherLoopsStay) {
  struct Case {
    const char* why;
    std::string add;
    const char* test;
    const char* extra;
  };
  const Case cases[] = {
      {"a step of 2", "6 t2 = t1, " + bitsOf(2.0f), "27 p1 = t2, #1092616192", nullptr},
      {"a limit in a register", "6 t2 = t1, " + bitsOf(1.0f), "27 p1 = t2, t5", nullptr},
      {"the counter read elsewhere", "6 t2 = t1, " + bitsOf(1.0f), "27 p1 = t2, #1092616192", "1 r1.7 = t2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    buildLoop(0.0f, c.add, c.test, 5);
    if (c.extra != nullptr) appendInstruction(state_, latch_, build(c.extra));
    convertCountingLoops(state_);
    EXPECT_EQ(latch_->firstInstruction, add_);
    EXPECT_EQ(test_->destinationCount, 1u);
  }
}

}  // namespace
}  // namespace vorna
