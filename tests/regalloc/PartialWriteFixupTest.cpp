// The partial-write fix-up: copies through fresh temporaries, renamed sources, the
// channel-move forms and register runs of destination groups.
#include <gtest/gtest.h>

#include <string>

#include "../machine/ChainFixture.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/OperandRegisterGroups.h"
#include "regalloc/AllocatorRewrites.h"
#include "regalloc/PartialWriteFixup.h"
#include "regalloc/RegisterGroup.h"
#include "vector/passes/RegisterWidth.h"

namespace vorna {
namespace {

class PartialWriteFixupTest : public testing::OneBlockChainTest {
protected:
  void SetUp() override {
    OneBlockChainTest::SetUp();
    createRegisterGroupMap(state_);
  }

  // `line` with the preserved source `kept` for destination 0 and live mask `live`.
  HwInstruction* partial(const char* line, const char* kept, std::uint32_t live) {
    HwInstruction* inst = place(line);
    const HwArgument preserved = build.argument(kept);
    setPreservedSource(state_, inst, 0, &preserved);
    inst->liveMasks[0] = live;
    return inst;
  }

  // The block, one instruction a line, with " keep X" for preserved sources and " live M"
  // where the live mask is not 15.
  std::string dump() {
    std::string out;
    for (HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext) {
      out.append(testing::dumpInstruction(inst));
      for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
        if (inst->preservedSources[d] != nullptr) out.append(" keep ").append(testing::dumpArgument(*inst->preservedSources[d]));
        if (inst->liveMasks[d] != 15) out += testing::numbered(" live ", inst->liveMasks[d]);
      }
      if (inst->flags & INST_UNTRACKED_OPERANDS) out += " untracked";
      out += "\n";
    }
    return out;
  }
};

TEST_F(PartialWriteFixupTest, AGeneralPartialWriteGoesThroughAFreshTemporary) {
  HwInstruction* inst = partial("6 t1.x = t2, t3", "t0", 15);
  inst->flags |= INST_UNTRACKED_OPERANDS;
  fixPartialWritesInBlock(state_, block_, nullptr);
  EXPECT_EQ(dump(),
            "1 t40 = t0 live 14 untracked\n"
            "6 t40.x = t2, t3 keep t40 untracked\n"
            "1 t1 = t40 untracked\n");
  // An instruction whose preserved source is its destination is left alone.
  fixPartialWritesInBlock(state_, block_, nullptr);
  EXPECT_EQ(dump().size(), std::string("1 t40 = t0 live 14 untracked\n6 t40.x = t2, t3 keep t40 untracked\n"
                                       "1 t1 = t40 untracked\n")
                               .size());
}

TEST_F(PartialWriteFixupTest, ASourceReadingTheOldValueReadsTheTemporary) {
  partial("1 t1.x = t0", "t0", 9);
  fixPartialWritesInBlock(state_, block_, nullptr);
  // The before-copy supplies w (passed through) and x (read by the move).
  EXPECT_EQ(dump(),
            "1 t40 = t0 live 9\n"
            "1 t40.x = t40 keep t40 live 9\n"
            "1 t1 = t40 live 9\n");
}

TEST_F(PartialWriteFixupTest, ChannelMovesTakeAFormWithoutPreservedSource) {
  // y written from source 0's y; x, z, w live from the same register: a plain move.
  HwInstruction* plain = partial("63 t1.y = t0, #0", "t0", 15);
  setPairedOperandWord(state_, plain, 0, 1);
  fixPartialWritesInBlock(state_, block_, nullptr);
  EXPECT_EQ(dump(), "1 t1 = t0\n");
}

TEST_F(PartialWriteFixupTest, ThreeLiveChannelsUseTwoSlotsOrFallBackToCopies) {
  // x and z both read t2's x, y comes from the kept register: with write mask 15 slot 0
  // (x, z) and slot 1 (y, w) each hold one record.
  HwInstruction* fits = partial("74 t1.xz:p = t2:p, t2:p", "t4:p", 7);
  setPairedOperandWord(state_, fits, 0, 0);
  setPairedOperandWord(state_, fits, 1, 0);
  fixPartialWritesInBlock(state_, block_, nullptr);
  EXPECT_EQ(dump(), "74 t1:p = t2:p, t4:p live 7\n");
  EXPECT_EQ(getPairedOperandWord(state_, fits, 0), 0u);
  EXPECT_EQ(getPairedOperandWord(state_, fits, 1), 1u);
  removeInstruction(state_, block_, fits);

  // x from source 0 (x) and z from source 1 (x): slot 0 would need two records.
  HwInstruction* clash = partial("74 t5.xz:p = t6:p, t7:p", "t8:p", 7);
  setPairedOperandWord(state_, clash, 0, 0);
  setPairedOperandWord(state_, clash, 1, 0);
  fixPartialWritesInBlock(state_, block_, nullptr);
  EXPECT_EQ(dump(),
            "1 t40:p = t8:p live 2\n"
            "74 t40:p.xz = t6:p, t7:p keep t40:p live 7\n"
            "1 t5:p = t40:p live 7\n");
}

TEST_F(PartialWriteFixupTest, SelectorMovesSelectTheirOwnChannelsWhereUnwritten) {
  HwInstruction* fits = partial("193 t1.x = t0, t2", "t0", 3);
  paramWords(fits)[0] = 2;  // x takes z
  fixPartialWritesInBlock(state_, block_, nullptr);
  EXPECT_EQ(dump(), "193 t1.xy = t0, t2 live 3\n");
  EXPECT_EQ(paramWords(fits)[0], 2u | (1u << 3) | (2u << 6) | (3u << 9));
  removeInstruction(state_, block_, fits);

  // x and y both live but selecting different channels: copies instead.
  HwInstruction* clash = partial("193 t3.x = t0, t2", "t0", 7);
  paramWords(clash)[0] = 2;
  fixPartialWritesInBlock(state_, block_, nullptr);
  EXPECT_EQ(dump(), "1 t40 = t0 live 6\n193 t40.x = t40, t2 keep t40 live 7\n1 t3 = t40 live 7\n");
}

TEST_F(PartialWriteFixupTest, AWOnlyWriteOfZeroBecomesAMerge) {
  partial("74 t1.w:p = #0, #0", "t0:p", 15);
  fixPartialWritesInBlock(state_, block_, nullptr);
  // The kept value first, then the value registers (the vector core's two-source form).
  EXPECT_EQ(dump(), "225 t1:p = t0:p, v, #0, #0\n");
}

struct BlendCase {
  const char* line;
  std::uint32_t words[6];
  const char* expected;
};

class BlendPartialWriteTest : public PartialWriteFixupTest, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(BlendPartialWriteTest, CopiesAndProductsKeepTheOldValueAsASource) {
  const BlendCase& c = GetParam();
  HwInstruction* inst = partial(c.line, "t0", 15);
  for (std::uint32_t w = 0; w < 6; ++w) paramWords(inst)[w] = c.words[w];
  fixPartialWritesInBlock(state_, block_, nullptr);
  EXPECT_EQ(dump(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BlendPartialWriteTest,
    ::testing::Values(
        // Copy form writing w: the kept value first.
        BlendCase{"119 t1.w = t2, t3", {0, 0, 1, 0, 18, 18}, "225 t1 = t0, v, t2, t3\n"},
        // Copy form writing every live channel of x, y, z: the kept value after the values.
        BlendCase{"119 t1.xyz = t2, t3", {0, 0, 1, 0, 18, 18}, "225 t1 = t2, t3, t0, v\n"},
        // A live channel that is neither written nor w: general copies.
        BlendCase{"119 t1.x = t2, t3", {0, 0, 1, 0, 18, 18},
                  "1 t40 = t0 live 14\n119 t40.x = t2, t3 keep t40\n1 t1 = t40\n"},
        // The sum form is no copy.
        BlendCase{"119 t1.w = t2, t3", {0, 0, 1, 1, 18, 18},
                  "1 t40 = t0 live 7\n119 t40.w = t2, t3 keep t40\n1 t1 = t40\n"},
        // Product forms: the kept value becomes the middle source.
        BlendCase{"119 t1.xyz = t2, t3", {6, 0, 0, 0, 18, 18}, "122 t1 = t2, t0, t3\n"},
        BlendCase{"119 t1.xyz = t2, t3", {9, 0, 0, 0, 18, 18}, "122 t1 = t3, t0, t2\n"},
        BlendCase{"119 t1.w = t2, t3", {6, 0, 0, 0, 18, 18}, "121 t1 = t2, t0, t3\n"}));

TEST_F(PartialWriteFixupTest, PredicatedWritesNeverTakeASpecialForm) {
  HwInstruction* inst = partial("(p1) 63 t1.y = t0, #0", "t0", 15);
  setPairedOperandWord(state_, inst, 0, 1);
  fixPartialWritesInBlock(state_, block_, nullptr);
  EXPECT_EQ(dump(),
            "1 t40 = t0\n"
            "(p1) 63 t40.y = t40, #0 keep t40\n"
            "1 t1 = t40\n");
}

TEST_F(PartialWriteFixupTest, AGroupOfTwoEndsAsOneRun) {
  HwInstruction* inst = place("52 t1.x, t2.x = t3, t4, t5");
  const HwArgument kept = build.argument("t6");
  setPreservedSource(state_, inst, 0, &kept);
  inst->liveMasks[0] = inst->liveMasks[1] = 1;
  fixPartialWriteGroup(state_, inst, 0, 2, GROUP_ALIGN_NONE);
  const RegisterGroup* head = findRegisterGroupNode(state_, inst->destinations[0].registerNumber);
  ASSERT_NE(head, nullptr);
  ASSERT_NE(head->next, nullptr);
  EXPECT_EQ(head->next->registerNumber, inst->destinations[1].registerNumber);
  EXPECT_EQ(inst->destinations[1].registerNumber, 41u);
  EXPECT_BACKEND_INTERNAL_ERROR(fixPartialWriteGroup(state_, inst, 0, 65, GROUP_ALIGN_NONE));
}

// A vector test in its inner-opcode form keeps the alignment of its source group; the
// sources that read the preserved values read the members' temporaries as one run.
TEST_F(PartialWriteFixupTest, AnInnerOpcodeTestReadsThePreservedRunThroughTheTemporaries) {
  state_->flags2 |= STATE2_REGISTER_CLASS_CHAINS;
  HwInstruction* test = place("183 p1, _, _, _ = v, t2, t3, t4, t5, v, t6, t6, t6, t6");
  std::uint32_t* words = paramWords(test);
  words[0] = words[1] = 0x688;
  words[12] = words[13] = 0;
  words[19] = 165;
  words[22] = 1;
  HwArgument preserved[4];
  HwArgument temporaries[4];
  PartialWriteCopyContext context{};
  context.count = 4;
  context.alignment = GROUP_ALIGN_EVEN;
  context.temporaries = temporaries;
  for (std::uint32_t k = 0; k < 4; ++k) {
    preserved[k] = test->sources[1 + k];
    context.preserved[k] = &preserved[k];
    temporaries[k] = build.argument(("t" + std::to_string(20 + k)).c_str());
  }
  const RegisterGroupEntry group{1, 4, GROUP_ALIGN_EVEN};
  renameSourcesOfPreserved(state_, test, &group, &context);
  for (std::uint32_t k = 0; k < 4; ++k) EXPECT_EQ(test->sources[1 + k].registerNumber, 20 + k) << k;
  const RegisterGroup* node = findRegisterGroupNode(state_, 20);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->alignment, static_cast<std::uint32_t>(GROUP_ALIGN_EVEN));
  ASSERT_NE(node->next, nullptr);
  EXPECT_EQ(node->next->registerNumber, 21u);
}

}  // namespace
}  // namespace vorna
