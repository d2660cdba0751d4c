// The fold and form passes of the vector instructions.
#include <gtest/gtest.h>

#include "machine/VectorTestKit.h"
#include "machine/BackendCallees.h"
#include "machine/HwPredicates.h"
#include "support/OutputStream.h"
#include "vector/passes/PreAllocationCallees.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/OperandRegisterGroups.h"
#include "machine/RegisterChain.h"
#include "vector/passes/FoldAndFormPasses.h"

namespace vorna {
namespace {

// Builds a few instructions in one block, runs a single pass over the function and compares the
// printed block with the expected text. The instructions are linked through preserved values or
// ordinary sources, since the passes look for such pairs. Where a pass must decline, the test
// prints the block beforehand and expects the same text afterwards. The last test leaves
// instructions aside and checks the global table through which the passes are installed.
class FoldAndFormPassesTest : public testing::OneBlockVectorTest {
protected:
  // Without swizzles the line goes through build() and formats is ignored; otherwise vec()
  // attaches both. The live mask starts as the write mask, so a test whose instruction must also
  // keep preserved channels alive has to raise it afterwards.
  HwInstruction* add(const std::string& line, std::initializer_list<const char*> swizzles,
                     std::initializer_list<std::uint32_t> formats = {}, const char* preserved = nullptr) {
    HwInstruction* inst = swizzles.size() ? vec(line, swizzles, formats) : build(line);
    inst->liveMasks[0] = inst->writeMasks[0];
    return appendToEntry(inst, preserved);
  }
  std::string block() { return entryBlock(testing::appendLiveMask0); }
};

// The 63 fills y and w of the value that the 188 leaves in x and z. Since 255 and 0 can be
// expressed as the swizzle constants 1 and 0, the 188 can write all four channels itself as x1z0.
// It takes over the result t10 and the live mask 15, and the 63 disappears.
TEST_F(FoldAndFormPassesTest, ConstantChannelWritesFold) {
  add("188 t9.xz = t1, v, v, v, v", {"xyzw"});
  HwInstruction* user = add("63 t10.yw = #255, #0", {}, {}, "t9");
  user->liveMasks[0] = 15;
  f_["entry"]->firstInstruction->liveMasks[0] = 5;
  setPairedOperandWord(state_, user, 0, 0);
  setPairedOperandWord(state_, user, 1, 1);
  foldConstantChannelWrites(state_);
  EXPECT_EQ(block(), "188 t10 = t1, v, v, v, v | x1z0/0 live 15\n");
}

// The value 128 is neither 0 nor 255, so no swizzle constant stands for it and the pair must
// remain.
TEST_F(FoldAndFormPassesTest, ConstantChannelWritesNeedFullBytes) {
  add("188 t9.xz = t1, v, v, v, v", {"xyzw"});
  HwInstruction* user = add("63 t10.yw = #128, #0", {}, {}, "t9");
  user->liveMasks[0] = 15;
  f_["entry"]->firstInstruction->liveMasks[0] = 5;
  const std::string before = block();
  foldConstantChannelWrites(state_);
  EXPECT_EQ(block(), before);
}

// The move copies t2.x and t2.y into z and w, and t2 is already a source of the 155. Reading the
// constant 0 from t1 in those channels turns the addition into a copy, giving xy00 and yxxy.
TEST_F(FoldAndFormPassesTest, CopiesFoldIntoOpcode155) {
  add("155 t9.xy = t1, v, v, v, v, t2, v, v, v, v", {"xyzw", "yxwz"});
  HwInstruction* move = add("171 t10.zw = t2, v, v, v, v", {"xxxy"}, {}, "t9");
  move->liveMasks[0] = 15;
  foldCopiesIntoOpcode155(state_);
  EXPECT_EQ(block(), "155 t10 = t1, v, v, v, v, t2, v, v, v, v | xy00/0 yxxy/0 live 15\n");
}

// A negate applies to a whole source, not to one channel. Folding this move would also negate t2
// in x and y, so the pair has to stay.
TEST_F(FoldAndFormPassesTest, CopiesWithOtherModifiersStay) {
  add("155 t9.xy = t1, v, v, v, v, t2, v, v, v, v", {"xyzw", "yxwz"});
  HwInstruction* move = add("171 t10.zw = t2, v, v, v, v", {"xxxy"}, {}, "t9");
  move->liveMasks[0] = 15;
  paramWords(move)[VP_NEGATE] = 1;
  const std::string before = block();
  foldCopiesIntoOpcode155(state_);
  EXPECT_EQ(block(), before);
}

// The 184 becomes a 185 with two results, and the select becomes a 174 that tests the first of
// them. The user's swizzle xyzz is acceptable because it writes only x and y, and both of those
// read their own channel.
TEST_F(FoldAndFormPassesTest, Opcode184ForSelectUsers) {
  HwInstruction* compare = add("184 t9 = t1, v, v, v, v, t2, v, v, v, v", {"xyzw", "xyzw"});
  paramWords(compare)[VP_MODE] = 5;
  add("173 t10.xy = t9, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v", {"xyzz", "xyzw", "xyzw"});
  convertOpcode184ForOpcode173Users(state_);
  EXPECT_EQ(block(),
            "185 t30, t31 = t1, v, v, v, v, t2, v, v, v, v | xyzw/0 xyzw/0 live 15\n"
            "174 t10.xy = v, t30, v, v, v, t3, v, v, v, v, t4, v, v, v, v | xyzw/0 xyzw/0 xyzw/0 live 3\n");
  // The compare is changed in place, so the old pointer still reaches it; its mode goes from 5 to
  // 1.
  EXPECT_EQ(paramWords(compare)[VP_MODE], 1u);
}

// Here x reads y and y reads x, so written channels change places and the conversion must not
// happen.
TEST_F(FoldAndFormPassesTest, Opcode184WithAMovingSwizzleStays) {
  HwInstruction* compare = add("184 t9 = t1, v, v, v, v, t2, v, v, v, v", {"xyzw", "xyzw"});
  paramWords(compare)[VP_MODE] = 5;
  add("173 t10.xy = t9, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v", {"yxzw", "xyzw", "xyzw"});
  const std::string before = block();
  convertOpcode184ForOpcode173Users(state_);
  EXPECT_EQ(block(), before);
}

// Both sources have to be in half format. The first instruction qualifies and becomes a 167 with
// rewritten swizzles, while the second reads t3 in format 0 and stays a 166.
TEST_F(FoldAndFormPassesTest, HalfOpcode166) {
  add("166 t9:h = t1:h, v, v, v, v, t2:h, v, v, v, v", {"xyxy", "xyxy"}, {1, 1});
  add("166 t10:h = t1:h, v, v, v, v, t3, v, v, v, v", {"xyxy", "xyxy"}, {1, 0});
  convertHalfOpcode166(state_);
  EXPECT_EQ(block(),
            "167 t9:h = t1:h, v, v, v, v, t2:h, v, v, v, v | xyz1/1 xy00/1 live 15\n"
            "166 t10:h = t1:h, v, v, v, v, t3, v, v, v, v | xyxy/1 xyxy/0 live 15\n");
}

TEST_F(FoldAndFormPassesTest, HardwareWriteMasks) {
  // Opcode 166 writing w: the result goes through a temporary and an x-replicating move.
  add("166 t9.xw = t1, v, v, v, v, t2, v, v, v, v", {"xyzw", "xyzw"}, {}, "t8");
  enforceHardwareWriteMasks(state_);
  EXPECT_NE(state_->flags & (1u << 26), 0u);
  EXPECT_EQ(block(),
            "166 t30.x = t1, v, v, v, v, t2, v, v, v, v | xyzw/0 xyzw/0 live 1\n"
            "171 t9.xw = t30, v, v, v, v | xxxx/0 live 9 <- t8\n");
  // The first instruction is now the 166 that writes x alone, and asking to isolate it again is an
  // internal error.
  EXPECT_BACKEND_INTERNAL_ERROR(isolateWideWrite(state_, f_["entry"], f_["entry"]->firstInstruction, 1));
}

// A multiply-add that reads a 16-bit source is issued in the 16-bit form, which writes
// whole channel pairs also of a 32-bit result; a 32-bit multiply-add writes channel by
// channel. Kept channels of a widened pair go through a move.
TEST_F(FoldAndFormPassesTest, HardwareWriteMasksOfThe16BitForm) {
  // The half source t1:h widens the write from x to xy. The live mask stays 1, so y is merely
  // overwritten and no move is needed. The next instruction reads 32-bit sources throughout and
  // keeps its single channel.
  add("151 t9.x = t1:h, v, v, v, v, t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw", "xyzw"}, {1, 0, 0});
  add("151 t10.x = t4, v, v, v, v, t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw", "xyzw"}, {0, 0, 0});
  HwInstruction* kept =
      add("151 t11.w = t1:h, v, v, v, v, t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw", "xyzw"}, {1, 0, 0}, "t8");
  // Now z is live and comes from t8, so widening w to zw in place would destroy it. The result
  // goes to t30 instead, and a move brings over w alone.
  kept->liveMasks[0] = 15;
  enforceHardwareWriteMasks(state_);
  EXPECT_EQ(block(),
            "151 t9.xy = t1:h, v, v, v, v, t2, v, v, v, v, t3, v, v, v, v | xyzw/1 xyzw/0 xyzw/0 live 1\n"
            "151 t10.x = t4, v, v, v, v, t2, v, v, v, v, t3, v, v, v, v | xyzw/0 xyzw/0 xyzw/0 live 1\n"
            "151 t30.zw = t1:h, v, v, v, v, t2, v, v, v, v, t3, v, v, v, v | xyzw/1 xyzw/0 xyzw/0 live 8\n"
            "171 t11.w = t30, v, v, v, v | xyzw/0 live 15 <- t8\n");
  // Once registers are 32 bits wide, the two registers of such a pair stay written even
  // where one of them is no longer needed.
  state_->flags |= 1u << 22;
  // The mask is asked for the second result with no channel needed. The pair with the half source
  // still reports 15, since the hardware writes that register anyway; the plain form below reports
  // 0.
  HwInstruction* pair = vec("151 t12, t13 = v, t20:h, v, v, v, v, t21, v, v, v, v, t22, v, v, v",
                            {"xyzw", "xyzw", "xyzw"}, {1, 0, 0});
  EXPECT_EQ(getVectorOperandChannelMask(state_, pair, 1, 0), 15);
  HwInstruction* plain = vec("151 t14, t15 = v, t23, v, v, v, v, t24, v, v, v, v, t25, v, v, v",
                             {"xyzw", "xyzw", "xyzw"}, {0, 0, 0});
  EXPECT_EQ(getVectorOperandChannelMask(state_, plain, 1, 0), 0);
}

TEST_F(FoldAndFormPassesTest, InstalledPassesLeaveThePlaceholderList) {
  // Installing changes a table shared by the whole process, so a copy is kept and put back at the
  // end. The EXPECT checks in between do not stop the test, so a failed one cannot skip the
  // restore.
  BackendCallees saved = backendCallees();
  installPreAllocationVectorCallees(installableBackendCallees());
  StringOutputStream os;
  printBackendCalleePlaceholders(os);
  const std::string list(os.str());
  // The list names callees that still have placeholders, so an installed pass must be absent from
  // it. The printed name tells which one was missed.
  for (const char* name : {"fold index addends", "lower per-channel predicates", "fold constant channel writes", "clear unread sources", "convert moves for vector uses", "fold copies into opcode 155",
                           "convert opcode 184 for opcode 173 users", "convert half opcode 166",
                           "use hardware constants for immediates", "enforce hardware write masks",
                           "pair instructions in block",
                           "merge vector instructions in blocks", "form dual-issue pairs"})
    EXPECT_EQ(list.find(name), std::string::npos) << name;
  // The line break in the search text keeps a longer name that begins with W38 from matching.
  EXPECT_EQ(list.find("W38\n"), std::string::npos);
  installableBackendCallees() = saved;
}

}  // namespace
}  // namespace vorna
