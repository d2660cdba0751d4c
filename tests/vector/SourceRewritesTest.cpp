// The source rewrite passes of the vector instructions.
#include <gtest/gtest.h>

#include "VectorTestKit.h"
#include "machine/HardwareConstantBank.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterChain.h"
#include "vector/passes/SourceRewrites.h"

namespace vorna {
namespace {

class SourceRewritesTest : public testing::VectorTest {
protected:
  void SetUp() override {
    VectorTest::SetUp();
    f_ = build.buildFunction("entry: exit; exit:");
  }
  testing::BuiltFunction f_;
};

TEST_F(SourceRewritesTest, UnreadSourcesBecomeZeros) {
  // A source whose swizzle reads only constants, of either format,
  // becomes zeros, while immediate vectors and read sources stay.
  HwInstruction* product = vec("153 t9.x = t1, v, v, v, v, t2, v, v, v, v", {"xyzw", "0000"});
  appendInstruction(state_, f_["entry"], product);
  HwInstruction* half = vec("153 t10.x:h = t3:h, v, v, v, v, t4:h, v, v, v, v", {"xyzw", "1111"}, {1, 1});
  appendInstruction(state_, f_["entry"], half);
  clearUnreadSources(state_);
  EXPECT_EQ(dump(product), "153 t9.x = t1, v, v, v, v, v, #0, #0, #0, #0 | xyzw/0 0000/0");
  EXPECT_EQ(dump(half), "153 t10:h.x = t3:h, v, v, v, v, v, #0:h, #0:h, v, v | xyzw/1 1111/1");

  HwInstruction* packed = vec("153 t11.x = t5, v, v, v, v, t6:p, v, v, v, v", {"xyzw", "0000"}, {0, 2});
  appendInstruction(state_, f_["entry"], packed);
  EXPECT_BACKEND_INTERNAL_ERROR(clearUnreadSources(state_));
}

TEST_F(SourceRewritesTest, ImmediatesComeFromTheConstantBank) {
  constexpr std::uint32_t ONE = 0x3F800000;
  std::uint32_t row = 0;
  std::uint32_t position = 0;
  bool found = false;
  for (; row < HARDWARE_CONSTANT_PAIR_ROWS && !found; ++row)
    for (position = 0; position < 2 && !found; ++position)
      found = HARDWARE_CONSTANT_PAIR_BANK[row].reserved == 0 && HARDWARE_CONSTANT_PAIR_BANK[row].values[position] == ONE;
  ASSERT_TRUE(found);
  --row;
  --position;

  std::string line("153 t9 = t1, v, v, v, v, v");
  for (int r = 0; r < 4; ++r) line.append(", #").append(std::to_string(ONE));
  HwInstruction* inst = vec(line, {"xyzw", "xyzw"});
  appendInstruction(state_, f_["entry"], inst);
  useHardwareConstantsForImmediates(state_);
  for (std::uint32_t r = 0; r < 4; ++r) {
    EXPECT_EQ(inst->sources[6 + r].registerType, static_cast<std::uint32_t>(REG_HARDWARE_CONSTANT));
    EXPECT_EQ(inst->sources[6 + r].registerNumber, 2 * row + r);
  }
  EXPECT_EQ(paramWords(inst)[VP_SWIZZLE + 1], replicateSwizzle(position));

  // Values the bank holds nowhere stay immediates.
  HwInstruction* odd = vec("153 t10 = t1, v, v, v, v, v, #12345, #12345, #12345, #12345", {"xyzw", "xyzw"});
  appendInstruction(state_, f_["entry"], odd);
  useHardwareConstantsForImmediates(state_);
  EXPECT_EQ(dump(odd), "153 t10 = t1, v, v, v, v, v, #12345, #12345, #12345, #12345 | xyzw/0 xyzw/0");
}

TEST_F(SourceRewritesTest, MovesFeedingFirstRecordsBecomeVectorMoves) {
  state_->temporaryInfo = createRegisterInfoMap(state_);
  for (int i = 0; i < 30; ++i) newTemporary(state_);
  enableRegisterChains(state_);
  HwInstruction* move = build("1 t9 = t5");
  appendInstruction(state_, f_["entry"], move);
  HwInstruction* user = vec("153 t10 = v, t9, v, v, v, t2, v, v, v, v", {"xxxx", "xyzw"});
  appendInstruction(state_, f_["entry"], user);
  // A move whose result is channel record 0 of source 1 stays.
  HwInstruction* other = build("1 t11 = t6");
  appendInstruction(state_, f_["entry"], other);
  HwInstruction* second = vec("153 t12 = t2, v, v, v, v, v, t11, v, v, v", {"xyzw", "xxxx"});
  appendInstruction(state_, f_["entry"], second);
  EXPECT_TRUE(convertMoveToVectorMove(state_, move, true));
  EXPECT_FALSE(convertMoveToVectorMove(state_, other, true));
  convertMoveToVectorMove(state_, move, false);
  const HwInstruction* first = f_["entry"]->firstInstruction;
  EXPECT_EQ(dump(first), "171 t30.x = v, t5, v, v, v | xyzw/0");
  EXPECT_EQ(dump(user), "153 t10 = t30, v, v, v, v, t2, v, v, v, v | xxxx/0 xyzw/0");
  EXPECT_EQ(testing::dumpInstruction(other), "1 t11 = t6");
}

TEST_F(SourceRewritesTest, BankEntrySearch) {
  const std::uint32_t masks[4] = {~0u, 0, ~0u, 0};
  std::uint32_t row = 0;
  Swizzle swizzle = 0;
  // Channels taking part must agree; channels with no mask do not count.
  const std::uint32_t disagree[4] = {1, 7, 2, 7};
  EXPECT_FALSE(findHardwareConstantEntry(disagree, masks, &row, &swizzle, 0));
  const std::uint32_t none[4] = {};
  EXPECT_FALSE(findHardwareConstantEntry(none, none, &row, &swizzle, 0));
  const std::uint32_t held[4] = {HARDWARE_CONSTANT_PAIR_BANK[0].values[1], 9, HARDWARE_CONSTANT_PAIR_BANK[0].values[1], 9};
  ASSERT_TRUE(findHardwareConstantEntry(held, masks, &row, &swizzle, 0));
  EXPECT_EQ(HARDWARE_CONSTANT_PAIR_BANK[row].values[swizzleSelector(swizzle, 0)], held[0]);
}

}  // namespace
}  // namespace vorna
