// Merging of chained vector moves, and the 16-bit builders and bank search it uses.
#include <gtest/gtest.h>

#include "machine/HardwareConstantBank.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/VectorTestKit.h"
#include "vector/passes/ChainedMoves.h"

namespace vorna {
namespace {

class ChainedMovesTest : public testing::OneBlockVectorTest {
protected:
  HwInstruction* add(const std::string& line, const char* swizzle, std::uint32_t format = 0,
                     const char* preserved = nullptr) {
    HwInstruction* inst = vec(line, {swizzle}, {format});
    inst->liveMasks[0] = 15;
    return appendToEntry(inst, preserved);
  }
  std::string block() { return entryBlock(); }
};

TEST_F(ChainedMovesTest, RegisterChainMerges) {
  add("171 t1.xy = t5, v, v, v, v", "xyzw");
  add("171 t2.zw = t5, v, v, v, v", "xyzw", 0, "t1");
  add("171 t3 = t2, v, v, v, v", "xyzw");
  EXPECT_EQ(mergeChainedVectorMoves(state_), 1u);
  EXPECT_EQ(block(), "171 t2 = t5, v, v, v, v | xyzw/0\n171 t3 = t2, v, v, v, v | xyzw/0\n");
  EXPECT_EQ(mergeChainedVectorMoves(state_), 0u);
}

TEST_F(ChainedMovesTest, UnqualifiedPairsStay) {
  // A second use of the first result, a predicated move, and different source registers.
  add("171 t1.xy = t5, v, v, v, v", "xyzw");
  add("171 t2.zw = t5, v, v, v, v", "xyzw", 0, "t1");
  add("171 t3 = t1, v, v, v, v", "xyzw");
  add("171 t7.xy = t5, v, v, v, v", "xyzw");
  add("(p1) 171 t8.zw = t5, v, v, v, v", "xyzw", 0, "t7");
  add("171 t9.xy = t5, v, v, v, v", "xyzw");
  add("171 t10.zw = t6, v, v, v, v", "xyzw", 0, "t9");
  const std::string before = block();
  EXPECT_EQ(mergeChainedVectorMoves(state_), 0u);
  EXPECT_EQ(block(), before);
}

TEST_F(ChainedMovesTest, NegateMergeMultipliesBySigns) {
  HwInstruction* first = add("171 t1.xy = t5, v, v, v, v", "xyzw");
  HwInstruction* second = add("171 t2.zw = t5, v, v, v, v", "xyzw", 0, "t1");
  paramWords(second)[VP_NEGATE] = 1;
  HwInstruction* merged = mergeVectorMoves(state_, first, second);
  EXPECT_EQ(block(),
            "171 t30 = v, #1065353216, #1065353216, #1065353216, #1065353216 | xyzw/0\n"
            "153 t31.zw = t30, v, v, v, v, v, #1065353216, #1065353216, #1065353216, #1065353216 | -xyzw/0 xyzw/0 <- t30\n"
            "153 t2 = t5, v, v, v, v, t31, v, v, v, v | xyzw/0 xyzw/0\n");
  EXPECT_EQ(merged->opcode, 153u);
}

TEST_F(ChainedMovesTest, LeadingUnreadRecordsOfGatheredChannels) {
  // Channel y from record x of one move, channel z from record x of another: record x of
  // the merged move is unread and takes the temporary below t10 when that one can hold a
  // channel record; one of another format or one read as a whole vector cannot.
  struct Case {
    const char* below;  // an instruction that settles t9's chain first, or null
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "171 t2.yz = v, t9, t10, t20, v | xyzw/0"},
      {"171 t3:h = v, t9:h, v, v, v", "171 t2.yz = v, t30, t10, t20, v | xyzw/0"},
      {"171 t3 = t9, v, v, v, v", "171 t2.yz = v, t30, t10, t20, v | xyzw/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.below ? c.below : "none");
    TearDown();
    SetUp();
    if (c.below) add(c.below, "xyzw", std::string(c.below).find(":h") != std::string::npos ? 1 : 0);
    HwInstruction* a = add("171 t1.y = v, t10, t11, t12, t13", "xxxx");
    HwInstruction* b = add("171 t2.z = v, t20, t21, t22, t23", "xxxx", 0, "t1");
    EXPECT_EQ(dump(mergeVectorMoves(state_, a, b)), c.expected);
  }
}

TEST_F(ChainedMovesTest, HalfImmediates) {
  // No bank row holds these halves: two 32-bit immediates with swizzle xyzw.
  HwInstruction* a = add("171 t1.xy:h = v, #0x12345678:h, v, v, v", "xyzw", 1);
  HwInstruction* b = add("171 t2.zw:h = v, v, #0x9ABCDEF0:h, v, v", "xyzw", 1, "t1:h");
  EXPECT_TRUE(buildHalfImmediateFromConstants(state_, nullptr, a, b));
  HwInstruction* merged = mergeVectorMoves(state_, a, b);
  EXPECT_EQ(dump(merged), "171 t2:h = v, #305419896:h, #-1698898192:h, v, v | xyzw/1");

  // Channels from three different registers cannot be built.
  HwInstruction* c = add("171 t3.xy:h = v, t10:h, v, v, v", "xyzw", 1);
  HwInstruction* d = add("171 t4.zw:h = v, t11:h, t12:h, v, v", "xxxz", 1, "t3:h");
  EXPECT_FALSE(buildHalfVectorFromChannelRegisters(state_, nullptr, c, d));
  HwInstruction* e = add("171 t5.zw:h = v, t11:h, t11:h, v, v", "xxxy", 1, "t3:h");
  EXPECT_TRUE(buildHalfVectorFromChannelRegisters(state_, nullptr, c, e));
}

TEST_F(ChainedMovesTest, HalfImmediatesTakeOnlyEncodableBankRows) {
  // Halves 1.0 sit in a low bank row; 2.0 beside 8.0 only in a row from 32 on, whose
  // numbers (64 and up) have no encoding: such halves stay immediates.
  struct Case {
    const char* first;
    const char* second;
    const char* expected;
  };
  const Case cases[] = {
      {"171 t1.xy:h = v, #0x3C003C00:h, v, v, v", "171 t2.zw:h = v, v, #0x3C003C00:h, v, v",
       "171 t2:h = v, r6.30:h, v, v, v | yyyy/1"},
      {"171 t1.xy:h = v, #0x40004000:h, v, v, v", "171 t2.zw:h = v, v, #0x48004800:h, v, v",
       "171 t2:h = v, #1073758208:h, #1207977984:h, v, v | xyzw/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    TearDown();
    SetUp();
    HwInstruction* a = add(c.first, "xyzw", 1);
    HwInstruction* b = add(c.second, "xyzw", 1, "t1:h");
    EXPECT_EQ(dump(mergeVectorMoves(state_, a, b)), c.expected);
  }
}

TEST_F(ChainedMovesTest, BankRows) {
  std::uint32_t positions[4] = {};
  const std::uint32_t row0[4] = {HARDWARE_CONSTANT_PAIR_BANK[0].values[0], HARDWARE_CONSTANT_PAIR_BANK[0].values[1], 0, 0};
  EXPECT_TRUE(findConstantsInHardwareTable(state_, row0, 3, 0, 0, positions));
  EXPECT_NE(positions[0] & 1u, 0u);
  EXPECT_NE(positions[1] & 2u, 0u);
  // Reserved rows hold nothing.
  EXPECT_FALSE(findConstantsInHardwareTable(state_, row0, 1, 50, 0, positions));
  EXPECT_BACKEND_INTERNAL_ERROR(findConstantsInHardwareTable(state_, row0, 1, 0, 2, positions));
}

}  // namespace
}  // namespace vorna
