// The sweeps of the interference build: live-out seeding, the marks of values live across
// the split or feedback point, format-2 marks and the needs of register runs.
#include <gtest/gtest.h>

#include "AllocatorFixture.h"
#include "machine/Dominators.h"
#include "machine/IndexableArray.h"
#include "regalloc/InterferenceBlockWalks.h"
#include "regalloc/InterferenceGraph.h"
#include "regalloc/RegisterGroup.h"

namespace vorna {
namespace {

class InterferenceBlockWalksTest : public testing::AllocatorTest {
protected:
  void buildGraph() {
    prepare();
    buildInterferenceGraph(state_, allocator_, 0);
  }

  std::string phaseList() const {
    std::string text;
    for (const AllocatorNode* n = allocator_->phaseLiveList.head; n; n = n->next)
      text.append(text.empty() ? "" : " ").append(nodeName(static_cast<std::uint32_t>(n - allocator_->nodes)));
    return text;
  }

  void linkRun(std::initializer_list<std::uint32_t> temporaries) {
    if (state_->registerGroups == nullptr) createRegisterGroupMap(state_);
    linkRegisterRun(state_, temporaries.begin(), static_cast<std::uint32_t>(temporaries.size()), GROUP_ALIGN_NONE);
  }
};

TEST_F(InterferenceBlockWalksTest, ValuesLiveOutOfTheSplitBlockStayInType2Registers) {
  state_->flags2 |= STATE2_SPLIT_POINT;
  state_->splitPointBlock = block_;
  computeDominators(state_, function_.function);
  function_.function->cfgChanged = 0;
  place("101 t1 = t0, t0");
  HwInstruction* after = build("101 t5 = t1, t2");
  appendInstruction(state_, function_["exit"], after);
  linkRun({2, 3});
  liveOut(block_, "t1 t2");
  buildGraph();
  EXPECT_EQ(nodeOf(1).bankMask, 1u);
  EXPECT_EQ(nodeOf(1).flags & (NODE_PHASE_LIVE | NODE_ON_PHASE_LIST),
            static_cast<std::uint32_t>(NODE_PHASE_LIVE | NODE_ON_PHASE_LIST));
  // The whole run keeps type-2 registers; only its first member is listed.
  EXPECT_EQ(nodeOf(3).bankMask, 1u);
  EXPECT_EQ(nodeOf(3).flags & NODE_ON_PHASE_LIST, 0u);
  markLiveAcrossPhasePoint(allocator_, node(1), 1);
  EXPECT_EQ(phaseList(), "t1 t2");
  // Definitions after the split point take the reduced temporaries and no type-2 register.
  EXPECT_EQ(nodeOf(5).flags & NODE_REDUCED_TEMPS, static_cast<std::uint32_t>(NODE_REDUCED_TEMPS));
  EXPECT_EQ(nodeOf(5).bankMask & 1u, 0u);
  EXPECT_EQ(nodeOf(0).flags & NODE_REDUCED_TEMPS, 0u);
  // Only temporaries can be kept so.
  EXPECT_BACKEND_INTERNAL_ERROR(markLiveAcrossPhasePoint(allocator_, 0, 1));
}

TEST_F(InterferenceBlockWalksTest, ValuesLiveAfterTheFeedbackBlockOnlySortLastWithoutCodeAfterTheSplit) {
  // Cores whose secondary program takes no temporaries mark nothing here.
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 14), testing::TEST_CORE.featureWord1);
  state_->flags |= STATE_OUTPUT_WRITE_BLOCK;
  state_->outputWriteBlock = function_["entry"];
  state_->outputWriteBlock2 = block_;
  computeDominators(state_, function_.function);
  function_.function->cfgChanged = 0;
  place("101 t1 = t0, t0")->flags |= INST_FLAG3;
  liveOut(block_, "t1");
  buildGraph();
  EXPECT_EQ(nodeOf(1).flags & (NODE_SORT_LAST | NODE_PHASE_LIVE), static_cast<std::uint32_t>(NODE_SORT_LAST));
  // After the feedback point not even a flagged write may take an output register.
  EXPECT_EQ(nodeOf(1).bankMask, 13u);
  EXPECT_EQ(phaseList(), "");
}

TEST_F(InterferenceBlockWalksTest, OneReferencedMemberMakesTheWholeRunReferenced) {
  linkRun({4, 5, 6});
  linkRun({1, 2});
  place("101 t5 = t0, t0");
  liveOut(block_, "t5");
  buildGraph();
  for (std::uint32_t t : {4u, 5u, 6u}) EXPECT_NE(nodeOf(t).flags & NODE_REFERENCED, 0u) << "t" << t;
  EXPECT_EQ(nodeOf(1).flags & NODE_REFERENCED, 0u);
  EXPECT_EQ(nodeOf(2).flags & NODE_REFERENCED, 0u);
}

TEST_F(InterferenceBlockWalksTest, Format2MarksReachEveryElementAnIndexMayReach) {
  struct Case {
    const char* line;
    std::uint32_t element0, element1;
  };
  const Case cases[] = {
      {"101 t1 = a0+1:p[r4.0], t0", NODE_FORMAT2, NODE_FORMAT2},
      {"101 t1 = a0+1:p, t0", 0, NODE_FORMAT2},
      {"101 t1 = a0+1[r4.0], t0", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    createIndexableArray(state_, 4, 0, 1, 2);  // t40, t41
    place(c.line);
    prepare();
    markFormat2Operands(state_, block_, allocator_);
    EXPECT_EQ(nodeOf(40).flags, c.element0);
    EXPECT_EQ(nodeOf(41).flags, c.element1);
    restart();
  }
}

TEST_F(InterferenceBlockWalksTest, TemporariesOfTheSecondaryProgramAreNotSeeded) {
  for (bool secondary : {false, true}) {
    SCOPED_TRACE(secondary);
    place("101 t1 = t0, t0");
    liveOut(block_, "t1 t2 r2.3 r1.1 r2.9");  // r2.9 lies past the type-2 bank
    prepare();
    if (secondary) nodeOf(2).flags |= NODE_SECONDARY_DEFINED;
    buildInterferenceGraph(state_, allocator_, 0);
    EXPECT_EQ(edges(), secondary ? "r2.3-t1 r1.1-t1" : "r2.3-t1 r1.1-t1 t1-t2");
    restart();
  }
}

}  // namespace
}  // namespace vorna
