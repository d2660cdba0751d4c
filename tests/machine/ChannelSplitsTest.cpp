// Channel splits: copies for two channel sets, and the pair-by-pair split of the one-source
// opcodes 159 and 160.
#include <gtest/gtest.h>

#include "VectorTestKit.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/vector/ChannelSplits.h"

namespace vorna {
namespace {

using testing::sw;

class ChannelSplitsTest : public testing::VectorTest {
protected:
  std::string line(const HwInstruction* inst) {
    std::string out = dump(inst);
    if (inst->preservedSources && inst->preservedSources[0])
      out.append(" <- ").append(testing::dumpArgument(*inst->preservedSources[0]));
    return out.append(" live=").append(std::to_string(inst->liveMasks[0]));
  }
  std::string block(const HwBlock* b) {
    std::string out;
    for (const HwInstruction* i = b->firstInstruction; i; i = i->blockNext) out.append(line(i)).append("\n");
    return out;
  }
};

TEST_F(ChannelSplitsTest, SplitByChannels) {
  state_->temporaryCount = 50;
  // Only mask B: one copy taking the destination, its preserved source and live mask.
  HwInstruction* only = vec("153 t1.xyzw = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "yyyy"});
  const HwArgument old = build.argument("t9");
  setPreservedSource(state_, only, 0, &old);
  only->liveMasks[0] = 15;
  HwInstruction* a = reinterpret_cast<HwInstruction*>(1);
  HwInstruction* b = nullptr;
  splitInstructionByChannels(state_, only, 0, &a, 12, &b);
  EXPECT_EQ(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(line(b), "153 t1.zw = t2, v, v, v, v, t3, v, v, v, v | xyzw/0 yyyy/0 <- t9 live=15");

  // Both masks on a temporary: A writes a fresh temporary kept by B in its unwritten channels.
  HwInstruction* both = vec("153 t4.xyzw = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "yyyy"});
  both->liveMasks[0] = 15;
  splitInstructionByChannels(state_, both, 3, &a, 12, &b);
  EXPECT_EQ(line(a), "153 t50.xy = t2, v, v, v, v, t3, v, v, v, v | xyzw/0 yyyy/0 live=3");
  EXPECT_EQ(line(b), "153 t4.zw = t2, v, v, v, v, t3, v, v, v, v | xyzw/0 yyyy/0 <- t50 live=15");

  // A destination that is not a temporary is written by both copies.
  HwInstruction* hardware = vec("153 r7.1 = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "yyyy"});
  splitInstructionByChannels(state_, hardware, 1, &a, 2, &b);
  EXPECT_EQ(testing::dumpArgument(a->destinations[0]), "r7.1");
  EXPECT_EQ(testing::dumpArgument(b->destinations[0]), "r7.1");

  EXPECT_BACKEND_INTERNAL_ERROR(
      splitInstructionByChannels(state_, build("26 t1, _, _, _, _ = t2, t3, t4, v, v"), 1, &a, 2, &b));
}

TEST_F(ChannelSplitsTest, HalfRegisterReads) {
  state_->temporaryCount = 60;
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  // 159 with xyzw over xyzw: one lower piece, one upper piece through xyxy.
  HwInstruction* first = vec("159 t1 = t2, v, v, v, v", {"xyzw"});
  appendInstruction(state_, f["entry"], first);
  prepareVectorInstructionsForBlockLocal(state_);
  EXPECT_EQ(block(f["entry"]),
            "159 t60.xy = t2, v, v, v, v | xyzw/0 live=15\n"
            "159 t1.zw = t2, v, v, v, v | ^xyxy/0 <- t60 live=15\n");
}

// Each gradient is split once: the pieces of the first join the list behind the second
// and must not be split again, and the block counts every piece.
TEST_F(ChannelSplitsTest, HalfRegisterReadsOfSeveralGradients) {
  state_->temporaryCount = 60;
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  appendInstruction(state_, f["entry"], vec("159 t1 = t2, v, v, v, v", {"xyzw"}));
  appendInstruction(state_, f["entry"], vec("159 t3 = t4, v, v, v, v", {"xyzw"}));
  prepareVectorInstructionsForBlockLocal(state_);
  EXPECT_EQ(block(f["entry"]),
            "159 t60.xy = t2, v, v, v, v | xyzw/0 live=15\n"
            "159 t1.zw = t2, v, v, v, v | ^xyxy/0 <- t60 live=15\n"
            "159 t61.xy = t4, v, v, v, v | xyzw/0 live=15\n"
            "159 t3.zw = t4, v, v, v, v | ^xyxy/0 <- t61 live=15\n");
  EXPECT_EQ(f["entry"]->instructionCount, 4u);
}

TEST_F(ChannelSplitsTest, HalfRegisterReadsByChannel) {
  state_->temporaryCount = 60;
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  // 160 with wzy1: a lower piece for z (keeping the swizzle, which selects y there), two
  // upper pieces for y and x, a zero move for w.
  HwInstruction* inst = vec("160 t1 = t2, v, v, v, v", {"wzy1"});
  appendInstruction(state_, f["entry"], inst);
  prepareVectorInstructionsForBlockLocal(state_);
  EXPECT_EQ(block(f["entry"]),
            "160 t60.z = t2, v, v, v, v | wzy1/0 live=15\n"
            "160 t61.y = t2, v, v, v, v | ^xxxx/0 <- t60 live=15\n"
            "160 t62.x = t2, v, v, v, v | ^yyyy/0 <- t61 live=15\n"
            "171 t1.w = v, #0, #0, #0, #0 | xyzw/0 <- t62 live=15\n");
}

}  // namespace
}  // namespace vorna
