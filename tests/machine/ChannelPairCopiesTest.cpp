// Channel-pair copies of vector instructions and the duplication of a single source.
#include <gtest/gtest.h>

#include "VectorTestKit.h"
#include "machine/HwFunction.h"
#include "machine/vector/ChannelPairCopies.h"
#include "machine/vector/VectorSources.h"
#include "support/MachineInvariants.h"

namespace vorna {
namespace {

using testing::dumpOpcodeList;
using testing::sw;

// Checks how a vector instruction is copied for one pair of channels and how a one-source
// instruction gets its source repeated. The copying tests link an instruction into a bare block by
// hand, because copies are inserted in front of the original, and then compare printed text, so a
// changed swizzle, flag or operand shows up. The original must print the same after each copy.
// Duplication edits the instruction in place and needs no block.
class ChannelPairCopiesTest : public testing::VectorTest {
protected:
  // The instruction alone in block_.
  HwInstruction* placed(HwInstruction* inst) {
    // The list is overwritten, so whatever the block held before drops out of it.
    inst->block = &block_;
    block_.firstInstruction = block_.lastInstruction = inst;
    return inst;
  }
  std::string blockText() {
    std::string out;
    for (HwInstruction* i = block_.firstInstruction; i; i = i->blockNext) out += dump(i) + "\n";
    return out;
  }
  HwBlock block_{};
};

TEST_F(ChannelPairCopiesTest, HalfCopies) {
  // The lower pair of a register source: only the write mask differs.
  HwInstruction* inst = placed(vec("153 t1 = t2, v, v, v, v, t3, v, v, v, v", {"yxwz", "xyzw"}));
  paramWords(inst)[VP_NEGATE] = 1;
  // The swizzle passed in has no effect on the lower pair: the copy keeps yxwz, not xyzw.
  HwInstruction* lower = cloneInstructionForHalf(state_, &block_, inst, 0x3, 0, sw("xyzw"));
  EXPECT_EQ(blockText(),
            "153 t1.xy = t2, v, v, v, v, t3, v, v, v, v | -yxwz/0 xyzw/0\n"
            "153 t1 = t2, v, v, v, v, t3, v, v, v, v | -yxwz/0 xyzw/0\n");
  EXPECT_EQ(lower->blockNext, inst);
  EXPECT_EQ(inst->blockPrevious, lower);

  // The upper pair of a register source reads registers 2 and 3 through the new swizzle.
  HwInstruction* upper = cloneInstructionForHalf(state_, &block_, inst, 0xC, 1, sw("xxyx"));
  EXPECT_EQ(dump(upper), "153 t1.zw = t2, v, v, v, v, t3, v, v, v, v | -^xxyx/0 xyzw/0");
  // Each copy goes directly before the original, so this one lands between the lower copy and the
  // original.
  EXPECT_EQ(upper->blockPrevious, lower);
  EXPECT_EQ(block_.firstInstruction, lower);
  EXPECT_EQ(dump(inst), "153 t1 = t2, v, v, v, v, t3, v, v, v, v | -yxwz/0 xyzw/0");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(ChannelPairCopiesTest, HalfCopiesOfImmediateVectors) {
  HwInstruction* inst = placed(vec("171 t1 = v, #1, #2, #3, #4", {"xyzw"}));
  HwInstruction* upper = cloneInstructionForHalf(state_, &block_, inst, 0xC, 1, sw("xxxy"));
  // Immediates need no upper-pair flag: #3 and #4 move to the first two slots, where xxxy selects
  // them for z and w.
  EXPECT_EQ(dump(upper), "171 t1.zw = v, #3, #4, v, v | xxxy/0");
  std::uint32_t z = 0, w = 0;
  ASSERT_TRUE(getConstantChannelValue(state_, upper, 0, 2, &z));
  ASSERT_TRUE(getConstantChannelValue(state_, upper, 0, 3, &w));
  EXPECT_EQ(z, 3u);
  EXPECT_EQ(w, 4u);
  HwInstruction* lower = cloneInstructionForHalf(state_, &block_, inst, 0x3, 0, sw("yxzw"));
  EXPECT_EQ(dump(lower), "171 t1.xy = v, #1, #2, v, v | xyzw/0");
  EXPECT_EQ(dump(inst), "171 t1 = v, #1, #2, #3, #4 | xyzw/0");

  // Placed in the block, so the missing block tested next cannot be what causes this error.
  HwInstruction* pair = placed(vec("185 t1, t2 = t3, v, v, v, v, t4, v, v, v, v", {"xyzw", "xyzw"}));
  EXPECT_BACKEND_INTERNAL_ERROR(cloneInstructionForHalf(state_, &block_, pair, 0x3, 0, SWIZZLE_XYZW));
  HwInstruction* unplaced = vec("171 t1 = t2, v, v, v, v", {"xyzw"});
  EXPECT_BACKEND_INTERNAL_ERROR(cloneInstructionForHalf(state_, &block_, unplaced, 0x3, 0, SWIZZLE_XYZW));
}

TEST_F(ChannelPairCopiesTest, DuplicateSingleSource) {
  HwInstruction* half = vec("160 t1:h = v, #0x3C00:h, #0x4000:h, v, v", {"yxwz"}, {1});
  paramWords(half)[VP_ABSOLUTE] = 1;
  duplicateSingleSource(state_, half);
  EXPECT_EQ(dump(half),
            "162 t1:h = v, #15360:h, #16384:h, v, v, v, #15360:h, #16384:h, v, v | |yxwz/1 |yxwz/1");
  EXPECT_EQ(dumpOpcodeList(state_, 160), "");
  // The change of opcode must also move the instruction from the list of 160 to that of 162.
  EXPECT_EQ(dumpOpcodeList(state_, 162), "#0 " + testing::dumpInstruction(half) + "\n");

  HwInstruction* word = vec("159 t2 = t3, v, v, v, v", {"zzzz"});
  paramWords(word)[VP_NEGATE] = 1;
  paramWords(word)[VP_UPPER_PAIR] = 1;
  duplicateSingleSource(state_, word);
  // The repeat reads the same register pair as the source it repeats.
  EXPECT_EQ(dump(word), "161 t2 = t3, v, v, v, v, t3, v, v, v, v | -^zzzz/0 -^zzzz/0");
  EXPECT_MACHINE_VALID(state_);

  EXPECT_BACKEND_INTERNAL_ERROR(duplicateSingleSource(state_, vec("171 t1 = t2", {"xyzw"})));
  // Opcode 159 is accepted above, so it is the 2 in the last list that is refused here.
  EXPECT_BACKEND_INTERNAL_ERROR(duplicateSingleSource(state_, vec("159 t1 = t2", {"xyzw"}, {2})));
}

}  // namespace
}  // namespace vorna
