// Move coalescing: copies between temporaries that may share a register disappear, their
// nodes merged; copies between interfering values stay.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "AllocatorFixture.h"
#include "regalloc/InterferenceGraph.h"
#include "regalloc/MoveCoalescing.h"
#include "regalloc/RegisterGroup.h"

namespace vorna {
namespace {

class MoveCoalescingTest : public testing::AllocatorTest {
protected:
  void SetUp() override {
    AllocatorTest::SetUp();
    createRegisterGroupMap(state_);
    state_->internalRegisterCount = 0;
  }

  std::uint32_t coalesce() {
    prepare();
    buildInterferenceGraph(state_, allocator_, 0);
    CoalescingContext context{allocator_, 0};
    coalesceBlockMoves(state_, block_, &context);
    return context.changed;
  }

  // The register runs of two or more members, one per line in sorted order, e.g. "t1 t2 t3".
  std::string runs() const {
    std::string text;
    forEachGroupHead(
        state_,
        [](BackendState*, RegisterGroup* head, void* context) {
          if (head->next == nullptr) return;
          std::string& out = *static_cast<std::string*>(context);
          for (const RegisterGroup* g = head; g; g = g->next)
            out.append("t").append(std::to_string(g->registerNumber)).append(g->next ? " " : "\n");
        },
        &text);
    std::multiset<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.insert(text.substr(at, end + 1 - at));
      at = end + 1;
    }
    std::string sorted;
    for (const std::string& line : lines) sorted.append(line);
    return sorted;
  }

  std::string blockText() const {
    std::string text;
    for (HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext)
      text.append(testing::dumpInstruction(inst)).append("\n");
    return text;
  }
};

TEST_F(MoveCoalescingTest, ACopyOfAValueThatDiesThereDisappears) {
  place("101 t1 = t10, t10");
  place("1 t2 = t1");
  place("101 t3 = t2, t10");
  liveOut(block_, "t3");
  liveOut(function_["entry"], "t10");
  EXPECT_EQ(coalesce(), 1u);
  // The source's node is kept: t2's operands now name t1.
  EXPECT_EQ(blockText(), "101 t1 = t10, t10\n101 t3 = t1, t10\n");
  const RegisterChain* merged = findRegisterChainOrNone(state_, REG_TEMPORARY, 2);
  EXPECT_TRUE(merged == nullptr || merged->entryCount == 0);
}

TEST_F(MoveCoalescingTest, ASelfCopyGoesAndACopyOfALiveValueStays) {
  place("101 t1 = t10, t10");
  place("1 t1 = t1");
  place("1 t2 = t1");
  place("101 t2 = t2, t10");
  place("101 t3 = t2, t1");  // t1 is still read after t2 changes: they interfere
  liveOut(block_, "t3");
  liveOut(function_["entry"], "t10");
  EXPECT_EQ(coalesce(), 1u);
  EXPECT_EQ(blockText(), "101 t1 = t10, t10\n1 t2 = t1\n101 t2 = t2, t10\n101 t3 = t2, t1\n");
}

TEST_F(MoveCoalescingTest, LiveOutChannelsFollowTheKeptNode) {
  place("101 t1 = t10, t10");
  place("1 t2 = t1");
  liveOut(block_, "t2");
  liveOut(function_["entry"], "t10");
  EXPECT_EQ(coalesce(), 1u);
  EXPECT_EQ(blockText(), "101 t1 = t10, t10\n");
  EXPECT_EQ(getRegisterChannels(state_, block_->registers, REG_TEMPORARY, 1, 0), 15u);
  EXPECT_EQ(getRegisterChannels(state_, block_->registers, REG_TEMPORARY, 2, 0), 0u);
}

// Opcode 120 instructions that choose between two reads of one value become plain moves and
// then go like any copy; another parameter form, or two different values, stay.
TEST_F(MoveCoalescingTest, TwoSourceCopiesOfOneValueBecomeMoves) {
  struct Case {
    const char* copy;
    std::uint32_t brokenWord;  // 12: the copy form's parameters as they are
    const char* expected;
  };
  const Case cases[] = {
      {"120 t2 = t1, t1", 12, "101 t1 = t10, t10\n101 t3 = t1, t10\n"},
      {"120 t2 = t1, t1", 0, "101 t1 = t10, t10\n120 t2 = t1, t1\n101 t3 = t2, t10\n"},
      {"120 t2 = t1, t10", 12, "101 t1 = t10, t10\n120 t2 = t1, t10\n101 t3 = t2, t10\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copy);
    restart();
    place("101 t1 = t10, t10");
    HwInstruction* copy = place(c.copy);
    std::uint32_t* p = paramWords(copy);
    for (std::uint32_t k = 0; k < 12; ++k) p[k] = 0;
    p[5] = p[10] = 18;
    p[2] = p[9] = 1;
    if (c.brokenWord < 12) p[c.brokenWord] = 1;
    place("101 t3 = t2, t10");
    liveOut(block_, "t3");
    liveOut(function_["entry"], "t10 t11");
    coalesce();
    EXPECT_EQ(blockText(), c.expected);
  }
}

// Merging a node of a run carries the run: merge's members in front of keep's head move in
// front of it, members at the same positions merge, and a longer tail joins keep's run.
TEST_F(MoveCoalescingTest, MergingRunMembersCarriesTheRuns) {
  struct Case {
    const char* copy;
    const char* runs;
    const char* expected;
  };
  // Run A is t1 t2, run B is t4 t5 t6.
  const Case cases[] = {
      // t5 into t1: t4 goes in front of t1, and t6 merges into t2.
      {"1 t5 = t1", "t4 t1 t2\n",
       "101 t2 = t10, t10\n101 t3 = t2, t10\n101 t1 = t10, t10\n101 t4 = t10, t10\n101 t2 = t10, t10\n"
       "101 t7 = t4, t1\n101 t8 = t7, t2\n"},
      // t4 into t2: keep's run ends first, so t5 t6 follow t2.
      {"1 t4 = t2", "t1 t2 t5 t6\n",
       "101 t1 = t10, t10\n101 t2 = t10, t10\n101 t3 = t1, t10\n101 t5 = t10, t10\n101 t6 = t10, t10\n"
       "101 t7 = t2, t5\n101 t8 = t7, t6\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copy);
    restart();
    if (c.copy[3] == '5') {
      place("101 t2 = t10, t10");
      place("101 t3 = t2, t10");
      place("101 t1 = t10, t10");
      place(c.copy);
      place("101 t4 = t10, t10");
      place("101 t6 = t10, t10");
    } else {
      place("101 t1 = t10, t10");
      place("101 t2 = t10, t10");
      place("101 t3 = t1, t10");
      place(c.copy);
      place("101 t5 = t10, t10");
      place("101 t6 = t10, t10");
    }
    place("101 t7 = t4, t5");
    place("101 t8 = t7, t6");
    liveOut(block_, "t3 t8");
    liveOut(function_["entry"], "t10");
    const std::uint32_t runA[] = {1, 2};
    const std::uint32_t runB[] = {4, 5, 6};
    linkRegisterRun(state_, runA, 2, GROUP_ALIGN_NONE);
    linkRegisterRun(state_, runB, 3, GROUP_ALIGN_NONE);
    EXPECT_EQ(coalesce(), 1u);
    EXPECT_EQ(blockText(), c.expected);
    EXPECT_EQ(runs(), c.runs);
  }
}

// A vector move copying consecutive sources goes once the first pair merged and the runs of
// both sides merged the rest; without runs the other copies stay, and crossed sources keep
// the move whole.
TEST_F(MoveCoalescingTest, AVectorMoveOfConsecutiveSourcesGoesWithItsRuns) {
  struct Case {
    const char* name;
    std::uint32_t swizzle;
    bool runs;
    const char* expected;
  };
  const Case cases[] = {
      {"in order", 0x688, true, "101 t5 = t10, t10\n101 t6 = t10, t10\n"},
      {"in order without runs", 0x688, false,
       "101 t5 = t10, t10\n101 t6 = t10, t10\n171 t5, t2 = v, t5, t6, v, v\n"},
      {"crossed", 0x681, true, "101 t5 = t10, t10\n101 t6 = t10, t10\n171 t1, t2 = v, t5, t6, v, v\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    // By allocation chains no longer tell vector accesses apart (flag word B bit 7).
    state_->flags2 |= 0x80;
    place("101 t5 = t10, t10");
    place("101 t6 = t10, t10");
    HwInstruction* move = place("171 t1, t2 = v, t5, t6, v, v");
    paramWords(move)[0] = c.swizzle;
    paramWords(move)[12] = FORMAT_WORD;
    liveOut(block_, "t1 t2");
    liveOut(function_["entry"], "t10");
    if (c.runs) {
      const std::uint32_t destinations[] = {1, 2};
      const std::uint32_t sources[] = {5, 6};
      linkRegisterRun(state_, destinations, 2, GROUP_ALIGN_NONE);
      linkRegisterRun(state_, sources, 2, GROUP_ALIGN_NONE);
    }
    coalesce();
    EXPECT_EQ(blockText(), c.expected);
  }
}

class RepeatRunHintTest : public MoveCoalescingTest {
protected:
  std::string hint() {
    prepare();
    linkRepeatRunOperands(state_, block_, allocator_);
    return runs();
  }
};

TEST_F(RepeatRunHintTest, IndependentInstructionsOfOneOpcodeLinkTheirOperands) {
  place("101 t1 = t10, t11");
  place("101 t2 = t12, t13");
  place("101 t3 = t14, t15");
  liveOut(block_, "t1 t2 t3");
  liveOut(function_["entry"], "t10 t11 t12 t13 t14 t15");
  EXPECT_EQ(hint(), "t1 t2 t3\nt10 t12 t14\nt11 t13 t15\n");
}

// A run of two leaves no links once a third instruction ends it; a dependent instruction
// ends a run and starts the next.
TEST_F(RepeatRunHintTest, RunsOfTwoLeaveNoLinks) {
  place("101 t1 = t10, t11");
  place("101 t2 = t12, t13");
  place("101 t3 = t1, t2");
  place("101 t4 = t14, t15");
  place("101 t5 = t16, t17");
  liveOut(block_, "t3 t4 t5");
  liveOut(function_["entry"], "t10 t11 t12 t13 t14 t15 t16 t17");
  EXPECT_EQ(hint(), "t1 t14 t16\nt2 t15 t17\nt3 t4 t5\n");
}

// A dependence through an instruction of another opcode ends a run as a direct one does.
TEST_F(RepeatRunHintTest, ADependenceThroughAnotherInstructionEndsARun) {
  place("101 t1 = t10, t11");
  place("101 t2 = t12, t13");
  place("1 t3 = t2");
  place("101 t4 = t3, t14");
  place("101 t5 = t15, t16");
  place("101 t6 = t17, t18");
  liveOut(block_, "t1 t4 t5 t6");
  liveOut(function_["entry"], "t10 t11 t12 t13 t14 t15 t16 t17 t18");
  EXPECT_EQ(hint(), "t14 t16 t18\nt3 t15 t17\nt4 t5 t6\n");
}

TEST_F(RepeatRunHintTest, AThirtySecondInstructionStartsANewRun) {
  std::string all;
  std::string first;
  for (std::uint32_t i = 1; i <= 33; ++i) {
    const std::string name = std::string("t").append(std::to_string(i));
    place(std::string("101 ").append(name).append(" = t34, t35").c_str());
    all.append(name).append(" ");
    if (i <= 31) first.append(name).append(i < 31 ? " " : "\n");
  }
  liveOut(block_, all.substr(0, all.size() - 1));
  liveOut(function_["entry"], "t34 t35");
  EXPECT_EQ(hint(), first.append("t32 t33\n"));
}

// A run continued from a temporary of required parity passes that parity on to the members
// the hints append; once colouring goes on without hints, a member left alone no longer has
// to take it (an odd-only temporary found every odd register taken with even ones free),
// while a parity of the temporary's own stays.
TEST_F(RepeatRunHintTest, DroppedHintsTakeTheParityTheyGaveWithThem) {
  setGroupAlignment(state_, findOrCreateRegisterGroupNode(state_, 1), GROUP_ALIGN_EVEN, true);
  setGroupAlignment(state_, findOrCreateRegisterGroupNode(state_, 20), GROUP_ALIGN_ODD, false);
  place("101 t1 = t10, t11");
  place("101 t2 = t12, t13");
  place("101 t3 = t14, t15");
  place("101 t20 = t16, t17");
  liveOut(block_, "t1 t2 t3 t20");
  liveOut(function_["entry"], "t10 t11 t12 t13 t14 t15 t16 t17");
  EXPECT_EQ(hint(), "t1 t2 t3\nt10 t12 t14 t16\nt11 t13 t15 t17\n");
  EXPECT_EQ(getGroupNodeAlignment(findRegisterGroupNode(state_, 2)), GROUP_ALIGN_ODD);

  dropRepeatRunHints(state_);
  EXPECT_EQ(runs(), "");
  const struct {
    std::uint32_t temporary;
    std::uint32_t alignment;
  } cases[] = {{1, GROUP_ALIGN_EVEN}, {2, GROUP_ALIGN_NONE}, {3, GROUP_ALIGN_NONE}, {20, GROUP_ALIGN_ODD}};
  for (const auto& c : cases)
    EXPECT_EQ(getGroupNodeAlignment(findRegisterGroupNode(state_, c.temporary)), c.alignment) << "t" << c.temporary;
}

}  // namespace
}  // namespace vorna
