// Folding two half writes into the destination of the pack that reads them.
#include <gtest/gtest.h>

#include "machine/HwFunction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machineopt/ssa/PairedHalfWrites.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Builds blocks of two half writes followed by the pack that reads them, and prints them with
// their live masks, so that a test can see both what the fold rewrote and what it left alone.
class PairedHalfWritesTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    // The builder needs the backend state, which is ready only after the base SetUp has run.
    build = testing::MachineBuilder(state_);
  }

  // Three instructions in a fresh block; the third selects `half` with its paired word.
  HwBlock* blockOf(const char* first, const char* second, const char* third, std::uint32_t half) {
    // A new function for each call keeps the cases of one test from sharing a block.
    testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwBlock* block = f["entry"];
    appendInstruction(state_, block, build(first));
    appendInstruction(state_, block, build(second));
    HwInstruction* pack = build(third);
    // Only opcode 82 gets the paired word; the case whose third instruction is opcode 6 goes in
    // without it.
    if (pack->opcode == 82) setPairedOperandWord(state_, pack, 0, half);
    // 5 matches neither .xy (3) nor .zw (12), so live=5 on the half writes after the fold shows
    // that the mask came from the pack.
    pack->liveMasks[0] = 0x5;
    appendInstruction(state_, block, pack);
    return block;
  }

  // Walks the block's own list, so an instruction that was not unlinked still shows up.
  static std::string lines(const HwBlock* block) {
    std::string text;
    for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
      text.append(testing::dumpInstruction(inst)).append(" live=").append(testing::numbered("", inst->liveMasks[0]));
      text.append("\n");
    }
    return text;
  }

  // Only a placeholder until SetUp assigns the real builder.
  testing::MachineBuilder build{nullptr};
};

TEST_F(PairedHalfWritesTest, TheHalfWritesTakeThePacksDestinationAndLiveMask) {
  // The selector has to name the half that was written: 0 goes with .xy and 2 with .zw.
  for (std::uint32_t half : {0u, 2u}) {
    const char* mask = half == 0 ? ".xy" : ".zw";
    std::string first = std::string("82 t5").append(mask).append(" = t1, #0");
    std::string second = std::string("82 t5").append(mask).append(" = t2, #0");
    HwBlock* block = blockOf(first.c_str(), second.c_str(), "82 t9 = t5, #0", half);
    // One fold is counted for the three instructions together, not one for each half write.
    EXPECT_EQ(foldPairedHalfWrites(state_, block), 1u);
    // The write masks stay: each half write keeps writing its half, now of t9.
    std::string expected = std::string("82 t9").append(mask).append(" = t1, #0 live=5\n82 t9");
    expected.append(mask).append(" = t2, #0 live=5\n");
    EXPECT_EQ(lines(block), expected) << half;
    // The pack is gone, which leaves two of the three instructions.
    EXPECT_EQ(block->instructionCount, 2u);
  }
}

TEST_F(PairedHalfWritesTest, ConditionsThatStopTheFold) {
  struct Case {
    const char* first;
    const char* second;
    const char* third;
    std::uint32_t half;
  } cases[] = {
      {"82 t5.xy = t1, #0", "82 t5.xy = t2, #0", "82 t9 = t5, #0", 1},        // odd selector
      {"82 t5.xy = t1, #0", "82 t5.xy = t2, #0", "82 t9 = t5, #0", 3},
      {"82 t5.xy = t1, #0", "82 t5.xy = t2, #0", "82 t9 = t5, #1", 0},        // source 1 not #0
      {"82 t5.xy = t1, #0", "82 t5.xy = t2, t3", "82 t9 = t5, #0", 0},
      {"82 t5.xy = t1, #0", "82 t5.xy = t2, #0", "82 t9 = t5, #0", 2},        // the other half
      {"82 t5.xy = t1, #0", "82 t5.x = t2, #0", "82 t9 = t5, #0", 0},
      {"82 t5.xy = t1, #0", "82 t6.xy = t2, #0", "82 t9 = t5, #0", 0},        // another register
      {"(p1) 82 t5.xy = t1, #0", "82 t5.xy = t2, #0", "82 t9 = t5, #0", 0},  // predicates differ
      {"82 t5.xy = t1, #0", "82 t5.xy = t2, #0", "6 t9 = t5, #0", 0},         // not a pack
  };
  for (const Case& c : cases) {
    HwBlock* block = blockOf(c.first, c.second, c.third, c.half);
    // The text includes the live masks, so a fold that gave up halfway, after changing only a mask
    // or a destination, would be caught too.
    const std::string before = lines(block);
    EXPECT_EQ(foldPairedHalfWrites(state_, block), 0u) << c.first << " / " << c.second << " / " << c.third;
    EXPECT_EQ(lines(block), before);
  }
}

// The two half writes must agree with each other on their predicate; the pack itself has none here
// and the fold still happens. The unrelated first instruction checks that the walk moves on until
// it finds the pattern.
TEST_F(PairedHalfWritesTest, SamePredicatesStillFoldAndTheWalkGoesOn) {
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwBlock* block = f["entry"];
  appendInstruction(state_, block, build("6 t1 = t2, t3"));
  appendInstruction(state_, block, build("(p1) 82 t5.xy = t1, #0"));
  appendInstruction(state_, block, build("(p1) 82 t5.xy = t2, #0"));
  HwInstruction* pack = build("82 t9 = t5, #0");
  // blockOf is not used here, so the selector for the .xy half is set by hand.
  setPairedOperandWord(state_, pack, 0, 0);
  appendInstruction(state_, block, pack);
  EXPECT_EQ(foldPairedHalfWrites(state_, block), 1u);
  // With the fold done, nothing in the block may write or read t5 any more.
  EXPECT_EQ(testing::dumpBlock(block).find("t5"), std::string::npos) << testing::dumpBlock(block);
  // Four instructions went in and only the pack was removed.
  EXPECT_EQ(block->instructionCount, 3u);
}

}  // namespace
}  // namespace vorna
