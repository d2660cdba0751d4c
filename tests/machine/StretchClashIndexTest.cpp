// The walk that finds each instruction's last clashing stretch: for every pair of
// instructions of a block it must answer what gathering the stretch between them answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/RegisterUseSet.h"
#include "machine/StretchClashIndex.h"
#include "support/MachineBuilder.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class StretchClashIndexTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
    state_->internalRegisterCount = 4;
    initStretchClashIndex(&index);
  }
  void TearDown() override {
    releaseStretchClashIndex(state_, &index);
    BackendTest::TearDown();
  }

  HwBlock* blockOf(const std::vector<const char*>& lines) {
    testing::BuiltFunction f = build.buildFunction("entry: body; body: exit; exit:");
    HwBlock* block = f["body"];
    for (const char* line : lines) appendInstruction(state_, block, build(line));
    return block;
  }

  // What the repeat step asked before the walk: the stretch after `head` gathered whole.
  bool blockedByGatheredStretch(HwInstruction* head, HwInstruction* candidate) {
    ReadWriteUseSets between;
    initReadWriteUseSets(&between);
    if (head->blockNext != candidate) collectRangeReadsAndWrites(state_, &between, head->blockNext, candidate);
    const bool blocked = instructionReadsAnyOf(state_, &between.writes, candidate) ||
                         instructionWritesAnyOf(state_, &between.reads, candidate) ||
                         instructionWritesAnyOf(state_, &between.writes, candidate);
    clearReadWriteUseSets(state_, &between);
    return blocked;
  }

  // What canMoveInstructionUp asks: the stretch from `first` on against the candidate's
  // uses with its chained instructions'.
  bool blockedFromFirst(HwInstruction* first, HwInstruction* candidate) {
    ReadWriteUseSets passed;
    ReadWriteUseSets own;
    initReadWriteUseSets(&passed);
    initReadWriteUseSets(&own);
    collectRangeReadsAndWrites(state_, &passed, first, candidate);
    for (const HwInstruction* member = candidate; member; member = member->chainedNext) {
      collectReadRegisters(state_, member, &own.reads);
      collectWrittenRegisters(state_, member, &own.writes);
    }
    auto clashes = [&](RegisterUseSet* a, RegisterUseSet* b) {
      return !areRegisterUsesDisjoint(state_, a, b) || (a->keepsOrder && touchesAnyType7Register(state_, b)) ||
             (b->keepsOrder && touchesAnyType7Register(state_, a));
    };
    const bool blocked =
        !areRegisterUsesDisjoint(state_, &own.reads, &passed.writes) ||
        (passed.writes.keepsOrder && touchesAnyType7Register(state_, &own.reads)) ||
        clashes(&own.writes, &passed.reads) || clashes(&own.writes, &passed.writes);
    clearReadWriteUseSets(state_, &passed);
    clearReadWriteUseSets(state_, &own);
    return blocked;
  }

  // One walk from the block's first instruction answers every later pair, asked head by
  // head with the candidates in order, as the repeat step asks.
  void expectEveryPairAnswered(HwBlock* block, const std::string& label) {
    restartStretchClashWalk(state_, &index, block->firstInstruction);
    for (HwInstruction* head = block->firstInstruction; head; head = head->blockNext) {
      for (HwInstruction* candidate = head->blockNext; candidate; candidate = candidate->blockNext) {
        std::int32_t clashAt = -2;
        ASSERT_TRUE(findStretchClash(state_, &index, candidate, &clashAt)) << label;
        EXPECT_EQ(clashAt > instructionPosition(head), blockedByGatheredStretch(head, candidate))
            << label << ": head at " << instructionPosition(head) << ", candidate at " << instructionPosition(candidate);
        ASSERT_TRUE(findStretchClash(state_, &index, candidate, &clashAt, true)) << label;
        EXPECT_EQ(clashAt >= instructionPosition(head), blockedFromFirst(head, candidate))
            << label << ": first at " << instructionPosition(head) << ", candidate at " << instructionPosition(candidate);
      }
    }
  }

  testing::MachineBuilder build{nullptr};
  StretchClashIndex index{};
};

TEST_F(StretchClashIndexTest, EveryPairAsTheGatheredStretch) {
  const std::vector<std::vector<const char*>> blocks = {
      // Reads after writes, writes after reads and after writes, on some channels only.
      {"1 t1.xy = t2", "1 t3 = t1", "1 t1.zw = t4", "1 t5 = t6", "1 t2 = t7", "1 t6.x = t8", "1 t9 = t6",
       "1 t1.x = t9", "1 t10 = t11"},
      // Format 2 and another format meeting in one register from different instructions.
      {"1 t5.x:p = t6", "1 t7.y = t5", "1 t5.y = t8", "1 t10 = t5:p", "1 t11.z:p = t12", "1 t12.w = t11",
       "1 t5.z:p = t13", "1 t14 = t5"},
      // Predicates written, read by predicated instructions and read again.
      {"1 p1 = #1", "(p1) 1 t4 = t2", "2 p2 = #1", "(!p2) 1 t2 = t5", "(p1) 1 t3.x = t4", "1 p1 = #1",
       "(p2) 1 t6 = t3"},
      // Indexed operands and internal registers.
      {"6 t1 = t2, t3[r4.0]", "1 r4.0 = t9", "52 t1, r7.0 = t2, t3, t4", "5 t1 = r7.0", "1 r7.2 = t1",
       "6 t8 = t1, t9[r4.1]", "1 t3 = t8"},
      // Loads, stores and a fence touch memory; one register read twice in two formats.
      {"36 t1 = t2, t3, t8, t9", "1 t5 = t1", "37 t2, t3, t4", "1 t6 = t4:p, t4", "36 t7 = t12, t13, t8, t9",
       "1 t4.y:p = t7", "37 t12, t13, t7", "1 t10 = t11"},
  };
  for (std::size_t b = 0; b < blocks.size(); ++b)
    expectEveryPairAnswered(blockOf(blocks[b]), "block " + std::to_string(b));
}

TEST_F(StretchClashIndexTest, ChainedInstructionsAndARestartAfterAnEdit) {
  HwBlock* block =
      blockOf({"1 t1 = t2", "1 t3 = t4", "1 t5 = t6", "1 t2 = t7", "1 t8 = t3", "1 t6 = t9", "1 t10 = t5", "1 t4 = t9"});
  // The third instruction goes under the first and the seventh under the fifth: their uses
  // count where the first and the fifth stand.
  HwInstruction* first = block->firstInstruction;
  HwInstruction* fifth = first->blockNext->blockNext->blockNext->blockNext;
  appendToInstructionGroup(state_, fifth, fifth, fifth->blockNext->blockNext);
  appendToInstructionGroup(state_, first, first, first->blockNext->blockNext);
  expectEveryPairAnswered(block, "chained");
  // The walk holds positions: after an edit it starts again and answers the new block.
  HwInstruction* removed = first->blockNext;
  removeInstruction(state_, block, removed);
  expectEveryPairAnswered(block, "after the edit");
  insertInstructionAfter(state_, block, removed, block->lastInstruction);
  expectEveryPairAnswered(block, "appended again");
}

TEST_F(StretchClashIndexTest, TheWalkGoesOnPastEditsInFrontOfWhatItTookIn) {
  HwBlock* block = blockOf({"1 t1 = t2", "1 t3 = t1", "1 t5 = t6", "1 t2 = t7", "1 t8 = t3", "1 t6 = t9",
                            "1 t10 = t5", "1 t4 = t9", "1 t9 = t10", "1 t5 = t4"});
  HwInstruction* first = block->firstInstruction;
  HwInstruction* boundary = first->blockNext->blockNext->blockNext->blockNext;
  restartStretchClashWalk(state_, &index, first);
  EXPECT_FALSE(hasTakenIn(&index, boundary));
  std::int32_t clashAt = 0;
  ASSERT_TRUE(findStretchClash(state_, &index, block->lastInstruction, &clashAt));
  ASSERT_TRUE(hasTakenIn(&index, boundary));
  // Every head from the boundary on, with the block as it stands after an edit in front.
  auto expectAnsweredFromBoundary = [&](const char* label) {
    for (HwInstruction* head = boundary; head; head = head->blockNext)
      for (HwInstruction* candidate = head->blockNext; candidate; candidate = candidate->blockNext) {
        ASSERT_TRUE(findStretchClash(state_, &index, candidate, &clashAt)) << label;
        EXPECT_EQ(clashAt > instructionPosition(head), blockedByGatheredStretch(head, candidate))
            << label << ": head at " << instructionPosition(head) << ", candidate at "
            << instructionPosition(candidate);
      }
  };
  // The second instruction goes under the first and two come in after it: one position on.
  std::int32_t before = instructionPosition(boundary);
  appendToInstructionGroup(state_, first, first, first->blockNext);
  insertInstructionAfter(state_, block, build("1 t8 = t10"), first);
  insertInstructionAfter(state_, block, build("1 t11 = t12"), first);
  shiftStretchClashWalk(&index, instructionPosition(boundary) - before);
  EXPECT_TRUE(hasTakenIn(&index, boundary));
  expectAnsweredFromBoundary("one on");
  // Then three go: two positions back from the first walk's.
  before = instructionPosition(boundary);
  for (int n = 0; n < 3; ++n) {
    HwInstruction* gone = first->blockNext;
    removeInstruction(state_, block, gone);
    freeInstruction(state_, gone);
  }
  shiftStretchClashWalk(&index, instructionPosition(boundary) - before);
  expectAnsweredFromBoundary("two back");
}

TEST_F(StretchClashIndexTest, AnInstructionOutsideTheWalkIsNotAnswered) {
  HwBlock* block = blockOf({"1 t1 = t2", "1 t3 = t1", "1 t4 = t3"});
  restartStretchClashWalk(state_, &index, block->lastInstruction);
  std::int32_t clashAt = 0;
  EXPECT_FALSE(findStretchClash(state_, &index, block->firstInstruction->blockNext, &clashAt));
  EXPECT_TRUE(findStretchClash(state_, &index, block->lastInstruction, &clashAt));
  EXPECT_EQ(clashAt, -1);  // nothing walked comes before the third instruction
}

}  // namespace
}  // namespace vorna
