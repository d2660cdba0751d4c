// Register base offsets: the operand slots, the runs of instructions under one set of
// offsets, the offset instructions and the rebased register numbers.
#include <gtest/gtest.h>

#include "machine/InstructionPlacement.h"
#include "machine/VectorTestKit.h"
#include "vector/late/BaseOffsets.h"

namespace vorna {
namespace {

class BaseOffsetsTest : public testing::VectorTest {
protected:
  std::string rebase(std::initializer_list<HwInstruction*> list) {
    testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
    state_->mainFunction = f.function;
    HwBlock* block = f["entry"];
    for (HwInstruction* inst : list) appendInstruction(state_, block, inst);
    insertBaseOffsetInstructions(state_, block, nullptr);
    return lines(block);
  }
  static std::string lines(const HwBlock* block) {
    std::string out;
    for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
      out.append(testing::dumpInstruction(inst)).append("\n");
    return out;
  }
  // A wrapper 27 around opcode 124: hardware slot 0 is source 1, slot 1 source 0.
  HwInstruction* blend(const std::string& line) {
    HwInstruction* inst = build(std::string("27 ").append(line));
    paramWords(inst)[0] = 124;
    return inst;
  }
};

TEST_F(BaseOffsetsTest, OperandSlots) {
  OperandSlots slots;
  HwInstruction* inst = blend("t1 = t2, #3");
  getOperandSlots(state_, inst, &slots);
  // The wrapper's counted destination is its second; then source 1 (an immediate: not
  // recorded) and source 0.
  EXPECT_EQ(slots.arguments[0], nullptr);
  EXPECT_EQ(slots.arguments[1], nullptr);
  EXPECT_EQ(slots.sourceIndices[1], 1);
  EXPECT_EQ(slots.arguments[2], &inst->sources[0]);
  EXPECT_EQ(slots.sourceIndices[2], 0);
  EXPECT_EQ(slots.arguments[3], nullptr);
  EXPECT_EQ(slots.repeats[3], -1);

  // A two-operand vector opcode repeats source slot 1 in slot 2 (operand slot 3).
  HwInstruction* dot = build("152 t1 = v, v, v, v, v, v, v, v, v, v");
  getOperandSlots(state_, dot, &slots);
  EXPECT_EQ(slots.repeats[3], -1);  // slot 2 of the descriptor names nothing to repeat
}

TEST_F(BaseOffsetsTest, RegistersThatFitNeedNoOffsets) {
  EXPECT_EQ(rebase({build("9 t120 = t1, t2, t3"), blend("t3 = t4, t5")}),
            "9 t120 = t1, t2, t3\n27 t3 = t4, t5\n");
}

TEST_F(BaseOffsetsTest, LargeDestinationGetsAnOffsetAndAReset) {
  // A packed destination of opcode 119 halves the 7-bit field: at most 59 for a
  // temporary, so register 130 takes offset 71 and becomes 59.
  EXPECT_EQ(rebase({build("119 t130:p = t1, t2")}),
            "117 = #71, #0, #0, #0\n119 t59:p = t1, t2\n117 = #0, #0, #0, #0\n");
}

TEST_F(BaseOffsetsTest, NumbersBeyondTheLargestOffsetStopTheBackEnd) {
  EXPECT_BACKEND_INTERNAL_ERROR(rebase({build("9 t3500 = t1, t2, t3")}));
}

TEST_F(BaseOffsetsTest, OverlappingWindowsShareOneOffset) {
  // Opcode 9 holds up to 123: t130 accepts [7, 130], t140 [17, 140], together [17, 130];
  // t10 ([0, 10]) starts a new run that returns to 0, so no reset is needed.
  EXPECT_EQ(rebase({build("9 t130 = t1, t2, t3"), build("9 t140 = t1, t2, t3"), build("9 t10 = t1, t2, t3")}),
            "117 = #17, #0, #0, #0\n9 t113 = t1, t2, t3\n9 t123 = t1, t2, t3\n"
            "117 = #0, #0, #0, #0\n9 t10 = t1, t2, t3\n");
}

TEST_F(BaseOffsetsTest, InternalRegistersOfVectorInstructionsTakeEvenOffsets) {
  // A vector instruction names internal registers by pairs. t124 accepts [1, 124] and the
  // internal destination [0, 2]: offset 1 would leave it at the odd 1, so the run takes 2.
  EXPECT_EQ(rebase({build("9 t124 = t1, t2, t3"), build("164 r7.2 = v, t2, v, v, v, v, t4, v, v, v")}),
            "117 = #2, #0, #0, #0\n9 t122 = t1, t2, t3\n164 r7.0 = v, t2, v, v, v, v, t4, v, v, v\n"
            "117 = #0, #0, #0, #0\n");
  // Where only odd offsets fit the run, the vector instruction starts a run of its own,
  // and the odd offset then current is not kept for it.
  EXPECT_EQ(rebase({build("9 t124 = t1, t2, t3"), build("9 r7.1 = t1, t2, t3"),
                    build("164 r7.2 = v, t2, v, v, v, v, t4, v, v, v")}),
            "117 = #1, #0, #0, #0\n9 t123 = t1, t2, t3\n9 r7.0 = t1, t2, t3\n"
            "117 = #0, #0, #0, #0\n164 r7.2 = v, t2, v, v, v, v, t4, v, v, v\n");
}

TEST_F(BaseOffsetsTest, SourceSlotsKeepTheirOrder) {
  // Source 1 sits in hardware slot 0 (offset word 1), source 0 in slot 1 (word 2).
  EXPECT_EQ(rebase({blend("t1 = t200, t300")}),
            "117 = #0, #177, #77, #0\n27 t1 = t123, t123\n117 = #0, #0, #0, #0\n");
}

TEST_F(BaseOffsetsTest, KeptRegisterUnitsAreNotRebased) {
  HwInstruction* kept = build("9 t140 = t1, t2, t3");
  kept->flags |= 1u << 11;
  EXPECT_EQ(rebase({build("9 t130 = t1, t2, t3"), kept}),
            "117 = #17, #0, #0, #0\n9 t113 = t1, t2, t3\n9 t140 = t1, t2, t3\n117 = #0, #0, #0, #0\n");
}

TEST_F(BaseOffsetsTest, TheMainExitKeepsItsOffsetsWhenAsked) {
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  state_->mainFunction = f.function;
  state_->optionBits |= 1u << 10;
  appendInstruction(state_, f["exit"], build("119 t130:p = t1, t2"));
  insertBaseOffsetInstructions(state_, f["exit"], nullptr);
  EXPECT_EQ(lines(f["exit"]), "117 = #71, #0, #0, #0\n119 t59:p = t1, t2\n");
}

}  // namespace
}  // namespace vorna
