// Merging vector instructions that write parts of one register group: upward and
// downward merges, the compatibility test and the movability rule.
#include <gtest/gtest.h>

#include <vector>

#include "machine/InstructionPlacement.h"
#include "machine/VectorTestKit.h"
#include "vector/late/PartialWriteMerges.h"

namespace vorna {
namespace {

// Half-format sources: one register holds two channels, so one source may be read in all
// four channels.
constexpr const char* SOURCES = "v, t5:h, t5:h, t6:h, t6:h";

class PartialWriteMergesTest : public testing::VectorTest {
protected:
  void SetUp() override {
    VectorTest::SetUp();
    state_->flags |= 0x400000;
  }
  // Opcode 160 writing the channels of `masks` (x y of the first register, z w of the
  // second) from the shared source.
  HwInstruction* add(const char* targets, std::uint32_t first, std::uint32_t second, const char* swizzle = "xyzw",
                     const char* sources = SOURCES) {
    HwInstruction* inst = vec(std::string("160 ").append(targets).append(" = ").append(sources), {swizzle}, {1});
    inst->writeMasks[0] = inst->liveMasks[0] = first;
    inst->writeMasks[1] = inst->liveMasks[1] = second;
    return inst;
  }
  std::string merge(std::initializer_list<HwInstruction*> list, std::uint32_t expectChanged) {
    testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwBlock* block = f["entry"];
    for (HwInstruction* inst : list) appendInstruction(state_, block, inst);
    std::uint32_t changed = 0;
    mergeVectorPairsInBlock(state_, block, &changed);
    EXPECT_EQ(changed, expectChanged);
    std::string out;
    for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
      out.append(out.empty() ? "" : "\n").append(inst->opcode == 160 ? dump(inst) : testing::dumpInstruction(inst));
    return out;
  }
};

TEST_F(PartialWriteMergesTest, ParallelWritesMergeIntoOne) {
  // x and y, then z, of the register pair t1 t2 from the same source: one instruction
  // writing x, y and z.
  EXPECT_EQ(merge({add("t1:h, t2:h", 15, 0), add("t1:h, t2:h", 0, 3)}, 1),
            "160 t1:h, t2:h.xy = v, t5:h, t5:h, t6:h, t6:h | xyzw/1");
}

TEST_F(PartialWriteMergesTest, IncompatibleSelectorsStayApart) {
  struct Case {
    std::uint32_t first, second;
    const char* secondSwizzle;
  } cases[] = {
      // The same channel x read through different selectors.
      {0, 3, "yyzw"},
      // A combined swizzle (y x for the first two channels) that the opcode cannot encode.
      {0, 12, "xxzw"},
  };
  for (const Case& c : cases) {
    HwInstruction* first = add("t1:h, t2:h", 3, 0, "yyzw");
    HwInstruction* second = add("t1:h, t2:h", c.first, c.second, c.secondSwizzle);
    if (c.second == 3) {
      second->writeMasks[0] = second->liveMasks[0] = 3;
      second->writeMasks[1] = second->liveMasks[1] = 0;
    } else {
      second->writeMasks[0] = second->liveMasks[0] = 12;
      second->writeMasks[1] = second->liveMasks[1] = 0;
    }
    const std::string before = dump(first).append("\n").append(dump(second));
    EXPECT_EQ(merge({first, second}, 0), before) << c.secondSwizzle;
  }
}

TEST_F(PartialWriteMergesTest, UpwardMergeAcrossAnIndependentInstruction) {
  // The later instruction moves up past an instruction that does not touch the pair; its
  // channels that stay live pass through the earlier write, which now keeps its old value.
  HwInstruction* later = add("t1:h, t2:h", 0, 3);
  later->liveMasks[1] = 15;
  HwInstruction* first = add("t1:h, t2:h", 15, 0);
  EXPECT_EQ(merge({first, build("6 t20 = t9, t10"), later}, 1),
            "160 t1:h, t2:h.xy = v, t5:h, t5:h, t6:h, t6:h | xyzw/1\n6 t20 = t9, t10");
  EXPECT_EQ(first->liveMasks[1], 15u);
  ASSERT_NE(first->preservedSources[1], nullptr);
  EXPECT_EQ(testing::dumpArgument(*first->preservedSources[1]), "t2:h");
}

TEST_F(PartialWriteMergesTest, UpwardPartnerFoundAcrossALongStretch) {
  // More independent instructions between the pair than one search index holds at first,
  // and a same-opcode instruction on the way that cannot join: the later instruction of
  // the pair still moves up to the first one.
  HwInstruction* first = add("t1:h, t2:h", 15, 0);
  HwInstruction* apart = add("t3:h, t4:h", 12, 0, "xxzw");
  std::vector<HwInstruction*> list{first};
  std::string expected = "160 t1:h, t2:h.xy = v, t5:h, t5:h, t6:h, t6:h | xyzw/1";
  for (int n = 0; n < 90; ++n) {
    if (n == 40) {
      list.push_back(apart);
      expected.append("\n").append(dump(apart));
      continue;
    }
    list.push_back(build("6 t20 = t9, t10"));
    expected.append("\n6 t20 = t9, t10");
  }
  list.push_back(add("t1:h, t2:h", 0, 3));
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwBlock* block = f["entry"];
  for (HwInstruction* inst : list) appendInstruction(state_, block, inst);
  std::uint32_t changed = 0;
  mergeVectorPairsInBlock(state_, block, &changed);
  EXPECT_EQ(changed, 1u);
  std::string out;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
    out.append(out.empty() ? "" : "\n").append(inst->opcode == 160 ? dump(inst) : testing::dumpInstruction(inst));
  EXPECT_EQ(out, expected);
}

TEST_F(PartialWriteMergesTest, DownwardMergeAndItsLimits) {
  // The reader of t2 keeps the later instruction below it: the earlier one moves down.
  EXPECT_EQ(merge({add("t1:h, t2:h", 15, 0), build("6 t20 = t2, t4"), add("t1:h, t2:h", 0, 3)}, 1),
            "6 t20 = t2, t4\n160 t1:h, t2:h.xy = v, t5:h, t5:h, t6:h, t6:h | xyzw/1");
  // A reader of t1 as well stops the scan: nothing merges.
  HwInstruction* first = add("t1:h, t2:h", 15, 0);
  HwInstruction* second = add("t1:h, t2:h", 0, 3);
  const std::string before = dump(first).append("\n6 t20 = t2, t1\n").append(dump(second));
  EXPECT_EQ(merge({first, build("6 t20 = t2, t1"), second}, 0), before);
}

TEST_F(PartialWriteMergesTest, DownwardMergePastInstructionsThatClashOnlyWithEachOther) {
  // The two instructions between the pair write one register, and the second reads t2,
  // which keeps the later one below: the earlier one still moves down to it unless the
  // second also reads t1.
  struct Case {
    const char* between;
    std::uint32_t changed;
  } cases[] = {{"6 t21 = t2, t4", 1}, {"6 t21 = t2, t1", 0}};
  for (const Case& c : cases) {
    HwInstruction* first = add("t1:h, t2:h", 15, 0);
    HwInstruction* second = add("t1:h, t2:h", 0, 3);
    const std::string middle = std::string("6 t21 = t9, t10\n").append(c.between);
    const std::string expected = c.changed != 0
                                     ? std::string(middle).append("\n160 t1:h, t2:h.xy = v, t5:h, t5:h, t6:h, t6:h | xyzw/1")
                                     : dump(first).append("\n").append(middle).append("\n").append(dump(second));
    EXPECT_EQ(merge({first, build("6 t21 = t9, t10"), build(c.between), second}, c.changed), expected) << c.between;
  }
}

// Half format: a record holds two channels, channels z and w are read through the second
// record. Two instructions whose second records name other registers stay apart: merged,
// the later one's z would read the earlier one's register.
TEST_F(PartialWriteMergesTest, HalfSourcesWithOtherSecondRecordsStayApart) {
  HwInstruction* first = add("t1:h, t2:h", 3, 0, "zzzz", "v, t5:h, t6:h, v, v");
  HwInstruction* second = add("t1:h, t2:h", 0, 3, "zzzz", "v, t5:h, t7:h, v, v");
  const std::string before = dump(first).append("\n").append(dump(second));
  EXPECT_EQ(merge({first, second}, 0), before);
  // The same second record: one instruction.
  EXPECT_EQ(merge({add("t1:h, t2:h", 3, 0, "zzzz", "v, t5:h, t6:h, v, v"),
                   add("t1:h, t2:h", 0, 3, "zzzz", "v, t5:h, t6:h, v, v")},
                  1),
            "160 t1:h.xy, t2:h.xy = v, t5:h, t6:h, v, v | zzzz/1");
}

// The 32-bit source of a pack reaches only the register pair its x names (a read of z or w
// has been split into the two-pair form by then): two packs into one register whose sources
// lie one register apart merge, two registers apart they stay apart.
TEST_F(PartialWriteMergesTest, PackOfAWordSourceReachesOnlyOnePair) {
  auto pack = [&](const char* sources, std::uint32_t mask) {
    HwInstruction* inst = vec(std::string("200 t1:h = ").append(sources), {"xxxx"}, {0});
    inst->writeMasks[0] = inst->liveMasks[0] = mask;
    return inst;
  };
  merge({pack("v, t5, v, v, v", 3), pack("v, t6, v, v, v", 12)}, 1);
  merge({pack("v, t5, v, v, v", 3), pack("v, t7, v, v, v", 12)}, 0);
}

TEST_F(PartialWriteMergesTest, MovingUpPastADestinationWithoutChannels) {
  // The unused second results of opcode 52 name no register, whatever their write masks:
  // moving one instruction up past another leaves both alone.
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwBlock* block = f["entry"];
  HwInstruction* list[] = {build("52 t10, _ = t1, #48, #0, v"), build("52 t30, _ = t2, #7, #1, v"),
                           build("52 t11, _ = t1, #48, #0, v")};
  for (HwInstruction* inst : list) {
    inst->writeMasks[1] = 15;
    inst->liveMasks[1] = 0;
    appendInstruction(state_, block, inst);
  }
  extendLiveMasksForMovedInstruction(state_, list[2], list[0]);
  for (HwInstruction* inst : list) {
    EXPECT_EQ(inst->liveMasks[0], 15u) << testing::dumpInstruction(inst);
    EXPECT_EQ(inst->liveMasks[1], 0u) << testing::dumpInstruction(inst);
    EXPECT_EQ(inst->preservedSources[1], nullptr) << testing::dumpInstruction(inst);
  }
}

TEST_F(PartialWriteMergesTest, MovingUpADestinationThatOnlyPassesThrough) {
  // The moved instruction writes t11 and passes t10 through untouched: the partial write
  // of t10 in between is no clash, and nothing about t10 changes.
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwBlock* block = f["entry"];
  HwInstruction* list[] = {build("52 t10, _ = t1, #48, #0, v"), build("52 t10, _ = t2, #7, #1, v"),
                           build("52 t10, t11 = t1, #48, #0, v")};
  list[1]->writeMasks[0] = 2;
  list[1]->liveMasks[1] = 0;
  HwInstruction* moved = list[2];
  moved->writeMasks[0] = 0;
  const HwArgument passed = moved->destinations[0];
  setPreservedSource(state_, moved, 0, &passed);
  for (HwInstruction* inst : list) appendInstruction(state_, block, inst);
  extendLiveMasksForMovedInstruction(state_, moved, list[0]);
  EXPECT_EQ(list[1]->liveMasks[0], 15u);
  EXPECT_EQ(list[1]->preservedSources[0], nullptr);
  EXPECT_EQ(moved->liveMasks[0], 15u);
}

TEST_F(PartialWriteMergesTest, MovingUpPastAReaderOfThePassedThroughChannels) {
  // The moved instruction writes x, y of t10 and keeps z, w; the move in between reads z, w,
  // which hold the same value on both sides of it: no clash, and they stay live through it.
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwBlock* block = f["entry"];
  HwInstruction* list[] = {build("52 t10, _ = t1, #48, #0, v"), build("1 t20 = t10"),
                           build("52 t10, _ = t1, #48, #0, v")};
  list[1]->writeMasks[0] = 12;
  HwInstruction* moved = list[2];
  moved->writeMasks[0] = 3;
  moved->liveMasks[0] = 15;
  const HwArgument kept = moved->destinations[0];
  setPreservedSource(state_, moved, 0, &kept);
  for (HwInstruction* inst : list) appendInstruction(state_, block, inst);
  ASSERT_EQ(getSourceReadMask(state_, list[1], 0), 12u);
  extendLiveMasksForMovedInstruction(state_, moved, list[0]);
  EXPECT_EQ(moved->liveMasks[0], 15u);
  EXPECT_EQ(moved->writeMasks[0], 3u);
}

TEST_F(PartialWriteMergesTest, MovingUpPastAWriterOfThePassedThroughChannels) {
  // The moved instruction writes x, y of t10 and keeps z, w; the move in between writes z, w
  // only. Either order leaves that move's z, w and the moved instruction's x, y in t10, so
  // the move is no clash: it keeps x, y from now on.
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwBlock* block = f["entry"];
  HwInstruction* list[] = {build("52 t10, _ = t1, #48, #0, v"), build("1 t10 = t2"),
                           build("52 t10, _ = t1, #48, #0, v")};
  list[1]->writeMasks[0] = 12;
  list[1]->liveMasks[0] = 12;
  HwInstruction* moved = list[2];
  moved->writeMasks[0] = 3;
  moved->liveMasks[0] = 15;
  const HwArgument kept = moved->destinations[0];
  setPreservedSource(state_, moved, 0, &kept);
  for (HwInstruction* inst : list) appendInstruction(state_, block, inst);
  extendLiveMasksForMovedInstruction(state_, moved, list[0]);
  EXPECT_EQ(list[1]->writeMasks[0], 12u);
  EXPECT_EQ(list[1]->liveMasks[0], 15u);
  ASSERT_NE(list[1]->preservedSources[0], nullptr);
  EXPECT_EQ(list[1]->preservedSources[0]->registerNumber, 10u);
  EXPECT_EQ(moved->liveMasks[0], 15u);
  EXPECT_EQ(moved->writeMasks[0], 3u);
}

TEST_F(PartialWriteMergesTest, Movability) {
  struct Case {
    std::uint32_t opcode;
    std::uint32_t word6;
    bool movable;
  } cases[] = {{33, 0, true},   {34, 0, true},   {34, 1, false}, {49, 0, false}, {105, 0, true},
               {106, 0, false}, {111, 0, true},  {114, 0, false}, {117, 0, false}, {118, 0, true},
               {222, 1, false}, {223, 0, true}};
  // The rule reads only the opcode, the repeat count and parameter word 6.
  HwInstruction probe{};
  std::uint32_t words[8] = {};
  probe.params = words;
  for (const Case& c : cases) {
    probe.opcode = c.opcode;
    words[6] = c.word6;
    EXPECT_EQ(isMovableInstruction(&probe), c.movable) << c.opcode;
  }
  EXPECT_FALSE(isMovableInstruction(nullptr));
  // The head of a repeat group never moves again.
  HwInstruction* head = build("9 t1 = t2, t3, t4");
  head->passWord0 = 2;
  EXPECT_FALSE(isMovableInstruction(head));
}

}  // namespace
}  // namespace vorna
