// Branch targets in the instruction words, the pending-branch list and label placement.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/BranchTargets.h"
#include "encoder/EncoderTestKit.h"
#include "encoder/InstructionEncoder.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using namespace vorna::testing;

// Exercises how a branch gets its target: patched directly, patched at once when its label is
// already placed, or listed as pending until the label opcode places it. A test either calls the
// patch and resolve functions itself or goes through encodeInstruction, and then reads the words
// in the code buffer. The RecordingEncoder supplies the context and keeps the label positions,
// report count and live memory blocks that the checks look at. Positions are instruction indices,
// and an instruction takes two words.
class BranchTargetsTest : public RuntimeTest {
protected:
  // Instruction i of the code buffer.
  std::uint32_t* at(std::uint32_t index) { return &code_[2 * index]; }

  // Places `label` at instruction `index` through the encoder's label opcode.
  int placeThroughEncoder(RecordingEncoder& encoder, std::uint32_t labelNumber,
                          std::uint32_t index) {
    AsmInstruction inst = record(168, {label(labelNumber)});
    return encodeInstruction(core_, inst, code_.data(), at(index), 0, encoder.ctx);
  }

  EncoderCore core_ = sgx543Core();
  std::vector<std::uint32_t> code_ = std::vector<std::uint32_t>(64, 0);
};

TEST_F(BranchTargetsTest, PatchKinds) {
  struct PatchCase {
    const char* what;
    std::uint32_t kind;
    std::uint32_t value;
    std::uint32_t index;
    std::uint32_t baseIndex;
    std::uint32_t alignFlag;
    bool evenTargetsOnly;
    const char* words;
    int reports;
  };
  // A relative target stores its value minus the branch's index, so 3 from index 10 is -7, or
  // 0xFFFF9 in 20 bits. An absolute target stores value plus base, here 10 + 5 = 0xF.
  // Displacements run from -2^19 to 2^19 - 1, and a target that falls outside its range is
  // reported although its low 20 bits are still written.
  const PatchCase cases[] = {
      {"backward relative", PATCH_RELATIVE, 3, 10, 0, 0, false, "0xFFAFFFF9 0x55555555", 0},
      {"forward relative", PATCH_RELATIVE, 17, 10, 0, 0, false, "0xFFA00007 0x55555555", 0},
      {"relative 2^19", PATCH_RELATIVE, 0x80000, 0, 0, 0, false, "0xFFA80000 0x55555555", 1},
      {"relative 2^19 - 1", PATCH_RELATIVE, 0x7FFFF, 0, 0, 0, false, "0xFFA7FFFF 0x55555555", 0},
      {"relative before instruction 0", PATCH_RELATIVE, 0xFFFFFFFE, 1, 0, 0, false, "0xFFAFFFFD 0x55555555", 1},
      {"relative base ignored", PATCH_RELATIVE, 3, 10, 100, 0, false, "0xFFAFFFF9 0x55555555", 0},
      {"absolute", PATCH_ABSOLUTE, 10, 3, 5, 0, false, "0xFFA0000F 0x55555555", 0},
      {"absolute at the limit", PATCH_ABSOLUTE, 0xFFFFF, 3, 0, 0, false, "0xFFAFFFFF 0x55555555", 0},
      {"absolute beyond 20 bits", PATCH_ABSOLUTE, 0x100000, 3, 0, 0, false, "0xFFA00000 0x55555555", 1},
      {"address of an absolute branch", PATCH_ADDRESS_ABSOLUTE_BRANCH, 0x100000, 3, 0, 0, false, "0xFFA00000 0x55555555", 1},
      {"address of a relative branch", PATCH_ADDRESS_RELATIVE_BRANCH, 40, 3, 0, 0, false, "0xFFA00028 0x55555555", 0},
      {"32-bit value", PATCH_VALUE_32, 0x12345678, 3, 0, 0, false, "0xFFB45678 0x55544515", 0},
      // Cores that need even targets check those that ask for alignment.
      {"odd relative, aligned", PATCH_RELATIVE, 3, 10, 0, 1, true, "0xFFAFFFF9 0x55555555", 1},
      {"odd relative, unaligned", PATCH_RELATIVE, 3, 10, 0, 0, true, "0xFFAFFFF9 0x55555555", 0},
      {"odd absolute, aligned", PATCH_ABSOLUTE, 2, 3, 1, 1, true, "0xFFA00003 0x55555555", 1},
      {"odd relative on this core", PATCH_RELATIVE, 3, 10, 0, 1, false, "0xFFAFFFF9 0x55555555", 0},
  };
  for (const PatchCase& c : cases) {
    RecordingEncoder encoder;
    // The even-target rule needs both this core and the align flag. It looks at the final target:
    // the absolute case has the even value 2, but base 1 makes it 3.
    EncoderCore core = c.evenTargetsOnly ? coreWithEvenBranchTargets() : sgx543Core();
    std::vector<std::uint32_t> code(32, 0);
    std::uint32_t* words = &code[2 * c.index];
    // A non-zero background shows which bits a patch leaves alone. Branch targets replace the low
    // 20 bits of the first word and keep its 0xFFA; the 32-bit value is spread over both words.
    words[0] = 0xFFAAAAAA;
    words[1] = 0x55555555;
    patchBranchTarget(core, encoder.ctx, c.kind, c.value, c.baseIndex, code.data(), words,
                      c.alignFlag);
    EXPECT_EQ(hexWords(words), c.words) << c.what;
    EXPECT_EQ(encoder.reports, c.reports) << c.what;
  }
}

TEST_F(BranchTargetsTest, FarRelativeTargets) {
  // From instruction 2^19 back to 0 is the farthest backward displacement; one further is
  // out of range.
  std::vector<std::uint32_t> code(2 * 0x80002, 0);
  RecordingEncoder encoder;
  std::uint32_t* words = &code[2 * 0x80000];
  // The displacement is -0x80000, the lowest that 20 signed bits can hold, and is stored as
  // 0x80000.
  patchBranchTarget(core_, encoder.ctx, PATCH_RELATIVE, 0, 0, code.data(), words, 0);
  EXPECT_EQ(hexWords(words), "0x00080000 0x00000000");
  EXPECT_EQ(encoder.reports, 0);
  // Two words further is the next instruction, whose displacement of -0x80001 no longer fits.
  patchBranchTarget(core_, encoder.ctx, PATCH_RELATIVE, 0, 0, code.data(), words + 2, 0);
  EXPECT_EQ(encoder.reports, 1);
}

// The kind is chosen by the caller's code and not by the program being encoded, so an unknown one
// raises an internal error instead of a report.
TEST_F(BranchTargetsTest, UnknownPatchKindIsAnInternalFault) {
  RecordingEncoder encoder;
  EXPECT_INTERNAL_ERROR(
      patchBranchTarget(core_, encoder.ctx, 5, 0, 0, code_.data(), at(1), 0));
}

TEST_F(BranchTargetsTest, PlacingALabelPatchesItsBranches) {
  RecordingEncoder encoder;
  // Three branches wait for label 7 (offsets 0, +1, -1), one for label 8.
  ASSERT_TRUE(resolveLabelTarget(core_, encoder.ctx, 7, 0, PATCH_RELATIVE, 0, 0, code_.data(), at(2)));
  ASSERT_TRUE(resolveLabelTarget(core_, encoder.ctx, 8, 0, PATCH_ABSOLUTE, 0, 0, code_.data(), at(5)));
  ASSERT_TRUE(resolveLabelTarget(core_, encoder.ctx, 7, 1, PATCH_RELATIVE, 0, 0, code_.data(), at(4)));
  ASSERT_TRUE(resolveLabelTarget(core_, encoder.ctx, 7, 0xFFFFFFFF, PATCH_RELATIVE, 0, 0,
                                 code_.data(), at(6)));
  ASSERT_EQ(getPendingBranchCount(encoder.ctx), 4u);
  // While a label is unplaced, resolving only lists the branch and leaves its words untouched.
  for (std::uint32_t i : {2u, 4u, 5u, 6u}) EXPECT_EQ(hexWords(at(i)), hexWords(0, 0)) << i;

  at(10)[0] = 0x12345678;
  EXPECT_EQ(placeThroughEncoder(encoder, 7, 10), 0);
  EXPECT_EQ(at(10)[0], 0x12345678u) << "a label writes no word";
  EXPECT_EQ(encoder.labels.at(7), 10u);
  // The label's index plus the stored offset, minus the branch's index, gives the displacement: 10
  // - 2 = 8, 11 - 4 = 7 and 9 - 6 = 3.
  EXPECT_EQ(hexWords(at(2)), "0x00000008 0x00000000");
  EXPECT_EQ(hexWords(at(4)), "0x00000007 0x00000000");
  EXPECT_EQ(hexWords(at(6)), "0x00000003 0x00000000");
  // The entries for label 7 were not adjacent in the list, so removing them has to close the gaps
  // and bring label 8 to the front.
  ASSERT_EQ(getPendingBranchCount(encoder.ctx), 1u);
  EXPECT_EQ(getPendingBranch(encoder.ctx, 0).label, 8u);
  EXPECT_EQ(getPendingBranch(encoder.ctx, 0).words, at(5));

  // A label nobody waits for leaves the list alone.
  int reallocations = encoder.reallocations;
  EXPECT_EQ(placeThroughEncoder(encoder, 9, 11), 0);
  EXPECT_EQ(encoder.reallocations, reallocations);

  EXPECT_EQ(placeThroughEncoder(encoder, 8, 12), 0);
  EXPECT_EQ(hexWords(at(5)), "0x0000000C 0x00000000");
  // Taking out the last entry also frees the block and clears the pointer, so no release call is
  // needed here.
  EXPECT_EQ(encoder.ctx.pendingBranches, nullptr);
  EXPECT_TRUE(encoder.liveBlocks.empty());
  EXPECT_EQ(encoder.reports, 0);
}

TEST_F(BranchTargetsTest, PlacedLabelsArePatchedAtOnce) {
  RecordingEncoder encoder;
  EXPECT_EQ(placeThroughEncoder(encoder, 4, 3), 0);
  ASSERT_TRUE(resolveLabelTarget(core_, encoder.ctx, 4, 0, PATCH_RELATIVE, 0, 0, code_.data(), at(10)));
  // The label sits at 3 and the branch at 10, so the displacement is -7; nothing is listed and no
  // memory is requested.
  EXPECT_EQ(at(10)[0] & 0xFFFFF, 0xFFFF9u);
  EXPECT_EQ(encoder.ctx.pendingBranches, nullptr);
  EXPECT_EQ(encoder.reallocations, 0);
}

TEST_F(BranchTargetsTest, FailedReallocationLosesNoMemory) {
  RecordingEncoder encoder;
  // Makes the next reallocation fail; the ones after it succeed again, so the value is set anew
  // before each failure.
  encoder.failAt = 1;
  EXPECT_FALSE(addPendingBranch(1, at(0), 0, PATCH_RELATIVE, 0, encoder.ctx));
  EXPECT_EQ(encoder.ctx.pendingBranches, nullptr);

  // Growing a list of two fails: the list is gone, its block returned.
  ASSERT_TRUE(addPendingBranch(1, at(0), 0, PATCH_RELATIVE, 0, encoder.ctx));
  ASSERT_TRUE(addPendingBranch(2, at(1), 0, PATCH_RELATIVE, 0, encoder.ctx));
  // After this failure the two older entries are lost as well, so a caller that gets false cannot
  // expect those branches to be patched later.
  encoder.failAt = 1;
  EXPECT_FALSE(resolveLabelTarget(core_, encoder.ctx, 3, 0, PATCH_RELATIVE, 0, 0, code_.data(), at(2)));
  EXPECT_EQ(encoder.ctx.pendingBranches, nullptr);
  EXPECT_TRUE(encoder.liveBlocks.empty());

  // Shrinking after a placement fails: -1, the branch itself is still patched.
  ASSERT_TRUE(addPendingBranch(1, at(0), 0, PATCH_RELATIVE, 0, encoder.ctx));
  ASSERT_TRUE(addPendingBranch(2, at(1), 0, PATCH_RELATIVE, 0, encoder.ctx));
  encoder.failAt = 1;
  // Patching comes before the list is shrunk, so the branch at 0 already holds 5 when -1 is
  // returned. The entry for label 2 is dropped with the list.
  EXPECT_EQ(placeThroughEncoder(encoder, 1, 5), -1);
  EXPECT_EQ(at(0)[0], 5u);
  EXPECT_EQ(encoder.ctx.pendingBranches, nullptr);
  EXPECT_TRUE(encoder.liveBlocks.empty());
  EXPECT_EQ(encoder.reports, 0);
}

TEST_F(BranchTargetsTest, NeverPlacedLabelsStayListedUntilReleased) {
  RecordingEncoder encoder;
  ASSERT_TRUE(resolveLabelTarget(core_, encoder.ctx, 3, 0, PATCH_ABSOLUTE, 0, 0, code_.data(), at(1)));
  EXPECT_EQ(getPendingBranchCount(encoder.ctx), 1u);
  // Neither listing a branch nor releasing the list reports a label that was never placed; a
  // caller that cares has to look at the pending count before the release.
  EXPECT_EQ(encoder.reports, 0);
  releasePendingBranches(encoder.ctx);
  EXPECT_EQ(encoder.ctx.pendingBranches, nullptr);
  // A second release finds the list already empty and must accept that.
  releasePendingBranches(encoder.ctx);
}

}  // namespace
}  // namespace vorna
