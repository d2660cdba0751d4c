// Hazard spacing in layout order over blocks with block-local values: the flag two slots
// back, instructions moved up or no-operations inserted, the paired-slot variant, even
// branch targets and the end placeholder's slot.
#include <gtest/gtest.h>

#include "../machine/ChainFixture.h"
#include "machine/HwFunction.h"
#include "machine/ProgramLayout.h"
#include "machineopt/phases/HazardSpacing.h"

namespace vorna {
namespace {

class HazardSpacingTest : public testing::OneBlockChainTest {
protected:
  void SetUp() override {
    OneBlockChainTest::SetUp();
    state_->internalRegisterCount = 4;
    walker_.context = &layout_;
    walker_.lastTransfer = 118;
  }
  // One line per instruction, "H" for the hazard flag.
  std::string dump() const {
    std::string out;
    for (const HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext) {
      out.append(testing::dumpInstruction(inst));
      if (inst->flags & INST_HAZARD_SYNC) out.append("  H");
      out.append("\n");
    }
    return out;
  }

  HazardLayout layout_{0, 0};
  LayoutWalker walker_{};
};

TEST_F(HazardSpacingTest, TheInstructionTwoSlotsBackCarriesTheFlag) {
  place("1 t1 = t2");
  place("1 t3 = t4");
  place("1 r7.0 = t5");
  place("1 t6 = r7.0");
  EXPECT_EQ(padLayoutHazardsInBlock(state_, block_, 16, &walker_), 48u);
  EXPECT_EQ(dump(), "1 t1 = t2\n1 t3 = t4  H\n1 r7.0 = t5\n1 t6 = r7.0\n");
  EXPECT_EQ(walker_.lastTransfer, 1u);
}

TEST_F(HazardSpacingTest, AtABlockStartAnInstructionMovesUpOrANoOperationIsInserted) {
  place("1 r7.0 = t5");
  place("1 t6 = r7.0");
  HwInstruction* later = place("1 t7 = t8");
  state_->endPlaceholder = later;
  EXPECT_EQ(padLayoutHazardsInBlock(state_, block_, 0, &walker_), 24u);
  EXPECT_EQ(dump(), "1 t7 = t8  H\n1 r7.0 = t5\n1 t6 = r7.0\n");
  EXPECT_EQ(state_->endPlaceholderPosition, 0);

  // Nothing movable after the hazard: a no-operation, and every later slot moves by one.
  testing::BuiltFunction g = build.buildFunction("entry: a; a: exit; exit:", true, "g");
  block_ = g["a"];
  place("1 r7.1 = t5");
  place("1 t6 = r7.1");
  HwInstruction* end = place("112");
  state_->endPlaceholder = end;
  EXPECT_EQ(padLayoutHazardsInBlock(state_, block_, 8, &walker_), 40u);
  EXPECT_EQ(dump(), "118 - =  H\n1 r7.1 = t5\n1 t6 = r7.1\n112 - =\n");
  EXPECT_EQ(state_->endPlaceholderPosition, 4);
}

// Both placeholder forms are later replaced by exact match, so a placeholder two slots
// before the hazard keeps its word and is never moved into the hazard slot.
TEST_F(HazardSpacingTest, PlaceholderNoOperationsNeverCarryTheFlag) {
  for (const char* placeholder : {"112", "113"}) {
    SCOPED_TRACE(placeholder);
    testing::BuiltFunction g = build.buildFunction("entry: a; a: exit; exit:", true, "g");
    block_ = g["a"];
    place(placeholder);
    place("1 r7.0 = t5");
    place("1 t6 = r7.0");
    place("1 t7 = t8");
    EXPECT_EQ(padLayoutHazardsInBlock(state_, block_, 0, &walker_), 32u);
    EXPECT_EQ(dump(), std::string(placeholder) + " - =\n1 t7 = t8  H\n1 r7.0 = t5\n1 t6 = r7.0\n");

    g = build.buildFunction("entry: a; a: exit; exit:", true, "g");
    block_ = g["a"];
    place("1 r7.1 = t5");
    place("1 t6 = r7.1");
    place(placeholder);
    EXPECT_EQ(padLayoutHazardsInBlock(state_, block_, 0, &walker_), 32u);
    EXPECT_EQ(dump(), "118 - =  H\n1 r7.1 = t5\n1 t6 = r7.1\n" + std::string(placeholder) + " - =\n");
  }
}

TEST_F(HazardSpacingTest, BrokenHazardsStopTheBackEnd) {
  // A hazard right after a wait for a data fence.
  place("1 r7.0 = t5");
  place("50 - = r10.0");
  place("1 t6 = r7.0");
  EXPECT_BACKEND_INTERNAL_ERROR(padLayoutHazardsInBlock(state_, block_, 0, &walker_));
  // An instruction that needs the flag by itself but has nothing before it.
  testing::BuiltFunction g = build.buildFunction("entry: a; a: exit; exit:", true, "g");
  block_ = g["a"];
  place("1 t6 = t7")->flags |= INST_NEEDS_HAZARD_SYNC;
  EXPECT_BACKEND_INTERNAL_ERROR(padLayoutHazardsInBlock(state_, block_, 0, &walker_));
}

TEST_F(HazardSpacingTest, PairedSlotsMarkTwoPairsEarlier) {
  useCore(testing::TEST_CORE.featureWord0 & ~1u, testing::TEST_CORE.featureWord1);
  place("1 t1 = t2");
  place("1 t3 = t4");
  place("1 t5 = t6");
  place("1 r7.0 = t7");
  place("1 t8 = r7.0");
  EXPECT_EQ(padLayoutHazardsPaired(state_, block_, 0, &walker_), 40u);
  EXPECT_EQ(dump(), "1 t1 = t2\n1 t3 = t4  H\n1 t5 = t6\n1 r7.0 = t7\n1 t8 = r7.0\n");

  // A hazard in the second pair with nothing earlier to carry the flag: two slots are made
  // in front, and as no-operations cannot carry it in this layout two more go between
  // them, the second of which is two pairs before the hazard.
  testing::BuiltFunction g = build.buildFunction("entry: a; a: exit; exit:", true, "g");
  block_ = g["a"];
  place("1 t1 = t2");
  place("1 r7.0 = t7");
  place("1 t8 = r7.0");
  EXPECT_EQ(padLayoutHazardsPaired(state_, block_, 0, &walker_), 56u);
  EXPECT_EQ(dump(), "118 - =\n118 - =\n118 - =  H\n118 - =\n1 t1 = t2\n1 r7.0 = t7\n1 t8 = r7.0\n");
  // The paired walk counts from a layout base of 0 only.
  layout_.base = 8;
  EXPECT_BACKEND_INTERNAL_ERROR(padLayoutHazardsPaired(state_, block_, 8, &walker_));
}

TEST_F(HazardSpacingTest, LabelsStartAtEvenSlots) {
  layout_.position = 8;
  alignLayoutLabel(state_, &walker_, 3, 0);
  EXPECT_EQ(layout_.position, 16u);
  EXPECT_EQ(walker_.lastTransfer, 118u);
  walker_.lastTransfer = 106;
  alignLayoutLabel(state_, &walker_, 4, 0);
  EXPECT_EQ(layout_.position, 16u);
  EXPECT_EQ(walker_.lastTransfer, 106u);
}

TEST_F(HazardSpacingTest, TheWholeProgramIsWalkedInLayoutOrder) {
  // entry branches to a or falls into b; the target a is reached at an odd slot.
  testing::BuiltFunction f = build.buildFunction("entry: a b; a: exit; b: exit; exit:", true, "main");
  f.function->index = state_->functionCount++;
  state_->mainFunction = f.function;
  appendInstruction(state_, f["entry"], build("1 t1 = t2"));
  appendInstruction(state_, f["b"], build("1 t3 = t4"));
  appendInstruction(state_, f["b"], build("1 t5 = t6"));
  HwInstruction* end = build("112");
  appendInstruction(state_, f["exit"], end);
  state_->endPlaceholder = end;
  padLayoutHazards(state_);
  // entry (0), its branch (1), b (2, 3), b's jump (4), the label of a at slot 5 gets a
  // no-operation, a's empty block, exit's label at 6, the placeholder at slot 6.
  EXPECT_EQ(state_->endPlaceholderPosition, 6);
}

}  // namespace
}  // namespace vorna
