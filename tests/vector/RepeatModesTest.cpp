// Repeated instructions: group formation, the operand repeat modes, the mode instructions
// and the predicates of repeated instructions.
#include <gtest/gtest.h>

#include "machine/BackendMemory.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/VectorTestKit.h"
#include "vector/late/RepeatModes.h"

namespace vorna {
namespace {

class RepeatModesTest : public testing::VectorTest {
protected:
  void SetUp() override {
    VectorTest::SetUp();
    workspace = allocateBackendArray<LateFixupWorkspace>(state_, 1);
    initReadWriteUseSets(&workspace->useSets);
  }
  void TearDown() override {
    clearReadWriteUseSets(state_, &workspace->useSets);
    VectorTest::TearDown();
  }
  // Runs the step over the body block of a new main function; one line per instruction, a
  // group's head with its repeat count and followers as "+ line".
  std::string repeat(std::initializer_list<HwInstruction*> list, const char* blockName = "body") {
    testing::BuiltFunction f = build.buildFunction("entry: body; body: exit; exit:");
    state_->mainFunction = f.function;
    HwBlock* block = f[blockName];
    for (HwInstruction* inst : list) appendInstruction(state_, block, inst);
    insertRepeatModeInstructions(state_, block, workspace);
    std::string out;
    for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
      out.append(testing::dumpInstruction(inst));
      if (inst->passWord0 != 0) out.append(" x").append(std::to_string(inst->passWord0));
      out.append("\n");
      for (HwInstruction* member = inst->chainedNext; member; member = member->chainedNext)
        out.append("+ ").append(testing::dumpInstruction(member)).append("\n");
    }
    return out;
  }
  LateFixupWorkspace* workspace = nullptr;
};

HwInstruction* madd(testing::MachineBuilder& build, int destination) {
  return build(std::string("9 t").append(std::to_string(destination)).append(" = t1, t2, t3"));
}

TEST_F(RepeatModesTest, DestinationPatterns) {
  struct Case {
    int registers[3];
    const char* expected;
  } cases[] = {
      // Increment 1 is the default: one group and no mode instruction.
      {{10, 11, 12}, "9 t10 = t1, t2, t3 x3\n+ 9 t11 = t1, t2, t3\n+ 9 t12 = t1, t2, t3\n"},
      // Increment 2 needs a mode instruction, and the block returns to the default.
      {{10, 12, 14},
       "114 - = #2, #1, #1, #1, #0, #0, #0, #0\n9 t10 = t1, t2, t3 x3\n+ 9 t12 = t1, t2, t3\n"
       "+ 9 t14 = t1, t2, t3\n114 - = #1, #1, #1, #1, #0, #0, #0, #0\n"},
      {{12, 11, 10},
       "114 - = #-1, #1, #1, #1, #0, #0, #0, #0\n9 t12 = t1, t2, t3 x3\n+ 9 t11 = t1, t2, t3\n"
       "+ 9 t10 = t1, t2, t3\n114 - = #1, #1, #1, #1, #0, #0, #0, #0\n"},
      // Strides 1 then 2: the swizzle of offsets 0, 1, 3 (0 | 1 << 3 | 3 << 6 = 200).
      {{10, 11, 13},
       "114 - = r15.200, #1, #1, #1, #1, #0, #0, #0\n9 t10 = t1, t2, t3 x3\n+ 9 t11 = t1, t2, t3\n"
       "+ 9 t13 = t1, t2, t3\n114 - = #1, #1, #1, #1, #0, #0, #0, #0\n"},
      // 11, 10, 12: repetition 0 reads at offset 1 (1 | 0 << 3 | 2 << 6 = 129), so the head
      // names the window's base t10, and the modes end with the group.
      {{11, 10, 12},
       "114 - = r15.129, #1, #1, #1, #1, #0, #0, #0\n9 t10 = t1, t2, t3 x3\n+ 9 t10 = t1, t2, t3\n"
       "+ 9 t12 = t1, t2, t3\n114 - = #1, #1, #1, #1, #0, #0, #0, #0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(repeat({madd(build, c.registers[0]), madd(build, c.registers[1]), madd(build, c.registers[2])}),
              c.expected);
  }
}

TEST_F(RepeatModesTest, SourceSlotsRepeatToo) {
  // Wrappers around opcode 124 encode source 1 in hardware slot 0 and source 0 in slot 1;
  // here source 0 advances by 2.
  auto blend = [&](int d, int s0, int s1) {
    HwInstruction* inst = build(std::string("27 t0, t")
                                    .append(std::to_string(d))
                                    .append(" = t")
                                    .append(std::to_string(s0))
                                    .append(", t")
                                    .append(std::to_string(s1)));
    paramWords(inst)[0] = 124;
    return inst;
  };
  EXPECT_EQ(repeat({blend(10, 20, 30), blend(11, 22, 31)}),
            "114 - = #1, #1, #2, #1, #0, #0, #0, #0\n27 t0, t10 = t20, t30 x2\n+ 27 t0, t11 = t22, t31\n"
            "114 - = #1, #1, #1, #1, #0, #0, #0, #0\n");
}

TEST_F(RepeatModesTest, WhatDoesNotGroup) {
  // A stride of 40 is out of reach of an increment.
  EXPECT_EQ(repeat({madd(build, 10), madd(build, 50)}), "9 t10 = t1, t2, t3\n9 t50 = t1, t2, t3\n");
  // A different source that no slot carries, and kept register units, keep instructions
  // apart.
  HwInstruction* kept = madd(build, 11);
  kept->flags |= 1u << 11;
  EXPECT_EQ(repeat({madd(build, 10), build("9 t11 = t1, t2, t4"), kept}),
            "9 t10 = t1, t2, t3\n9 t11 = t1, t2, t4\n9 t11 = t1, t2, t3\n");
  // A reader of the group's first result between the two stays between them.
  EXPECT_EQ(repeat({madd(build, 10), build("6 t1 = t10, t4"), madd(build, 11)}),
            "9 t10 = t1, t2, t3\n6 t1 = t10, t4\n9 t11 = t1, t2, t3\n");
}

TEST_F(RepeatModesTest, ABlockedCandidateJoinsALaterHead) {
  // Each write of t1 blocks the instructions after it from every head before it, but not
  // from the heads after it. A group takes its followers out of the block, so the walk
  // begins again and what it found for the later candidates is found afresh.
  EXPECT_EQ(repeat({madd(build, 10), build("6 t1 = t10, t4"), madd(build, 11), madd(build, 12), madd(build, 13),
                    build("6 t1 = t13, t4"), madd(build, 14), madd(build, 15), madd(build, 16)}),
            "9 t10 = t1, t2, t3\n6 t1 = t10, t4\n9 t11 = t1, t2, t3 x3\n+ 9 t12 = t1, t2, t3\n"
            "+ 9 t13 = t1, t2, t3\n6 t1 = t13, t4\n9 t14 = t1, t2, t3 x3\n+ 9 t15 = t1, t2, t3\n"
            "+ 9 t16 = t1, t2, t3\n");
}

TEST_F(RepeatModesTest, SwizzleRepeats) {
  OperandRepeatMode mode{};
  HwArgument first, follower;
  initArgument(&first);
  initArgument(&follower);
  first.registerType = follower.registerType = REG_TEMPORARY;
  first.registerNumber = 10;
  // 10, 11, 13: then a fifth repetition must come back to the first offset.
  const std::uint32_t numbers[] = {11, 13, 10, 10};
  const std::uint32_t fits[] = {1, 1, 1, 1};
  for (std::uint32_t k = 1; k <= 4; ++k) {
    follower.registerNumber = numbers[k - 1];
    if (k < 4) {
      ASSERT_EQ(extendRepeatMode(&first, &follower, 0, k, &mode), fits[k - 1]) << k;
    } else {
      EXPECT_EQ(extendRepeatMode(&first, &follower, 0, k, &mode), 1u);
      follower.registerNumber = 11;
      EXPECT_EQ(extendRepeatMode(&first, &follower, 0, k, &mode), 0u);
    }
  }
  EXPECT_EQ(mode.kind, REPEAT_SWIZZLE);
  // A follower below the window moves it down: every earlier offset grows.
  OperandRepeatMode down{REPEAT_SWIZZLE, 0, {1, 0, 0}, 1};
  EXPECT_EQ(addSwizzleRepeat(10, 9, 2, &down), 1u);
  EXPECT_EQ(down.value, 1);
  EXPECT_EQ(down.offsets[0], 2);
  EXPECT_EQ(down.offsets[1], 0);
  EXPECT_EQ(down.largest, 2);
  // Beyond four registers the window cannot stretch.
  EXPECT_EQ(addSwizzleRepeat(10, 14, 2, &down), 0u);
}

TEST_F(RepeatModesTest, PredicatedGroups) {
  // A head on p0 with followers on p1, p2 and p3: the predicate advances with the repeat
  // and the head reads predicate -2.
  EXPECT_EQ(repeat({build("(p0) 9 t10 = t1, t2, t3"), build("(p1) 9 t11 = t1, t2, t3"),
                    build("(p2) 9 t12 = t1, t2, t3"), build("(p3) 9 t13 = t1, t2, t3")}),
            "(p4294967294) 9 t10 = t1, t2, t3 x4\n+ (p1) 9 t11 = t1, t2, t3\n+ (p2) 9 t12 = t1, t2, t3\n"
            "+ (p3) 9 t13 = t1, t2, t3\n");
  // One predicate for all: a fixed predicate.
  EXPECT_EQ(repeat({build("(p0) 9 t10 = t1, t2, t3"), build("(p0) 9 t11 = t1, t2, t3")}),
            "(p0) 9 t10 = t1, t2, t3 x2\n+ (p0) 9 t11 = t1, t2, t3\n");
  // A negation that differs ends the group.
  EXPECT_EQ(repeat({build("(p0) 9 t10 = t1, t2, t3"), build("(!p0) 9 t11 = t1, t2, t3")}),
            "(p0) 9 t10 = t1, t2, t3\n(!p0) 9 t11 = t1, t2, t3\n");
}

TEST_F(RepeatModesTest, TheDefaultReturnsRightAfterTheLastGroup) {
  EXPECT_EQ(repeat({madd(build, 10), madd(build, 12), build("6 t1 = t2, t3")}),
            "114 - = #2, #1, #1, #1, #0, #0, #0, #0\n9 t10 = t1, t2, t3 x2\n+ 9 t12 = t1, t2, t3\n"
            "114 - = #1, #1, #1, #1, #0, #0, #0, #0\n6 t1 = t2, t3\n");
}

TEST_F(RepeatModesTest, TheMainExitKeepsItsModes) {
  EXPECT_EQ(repeat({madd(build, 10), madd(build, 12)}, "exit"),
            "114 - = #2, #1, #1, #1, #0, #0, #0, #0\n9 t10 = t1, t2, t3 x2\n+ 9 t12 = t1, t2, t3\n");
  // A first offset other than zero is undone there too, unless the option keeps it.
  const char* shifted = "114 - = r15.129, #1, #1, #1, #1, #0, #0, #0\n9 t10 = t1, t2, t3 x3\n+ 9 t10 = t1, t2, t3\n"
                        "+ 9 t12 = t1, t2, t3\n";
  EXPECT_EQ(repeat({madd(build, 11), madd(build, 10), madd(build, 12)}, "exit"),
            std::string(shifted).append("114 - = #1, #1, #1, #1, #0, #0, #0, #0\n"));
  state_->optionBits |= 1u << 10;
  EXPECT_EQ(repeat({madd(build, 11), madd(build, 10), madd(build, 12)}, "exit"), shifted);
}

TEST_F(RepeatModesTest, SelfRepeatingProductsSetTheirModes) {
  // Opcode 13 carries two operands per repetition; the second repetition's operands
  // advance by 4 and 1.
  HwInstruction* product = build("13 t20 = t1, t8, t5, t9");
  paramWords(product)[0] = 2;
  EXPECT_EQ(repeat({product}).substr(0, 44), "114 - = #1, #4, #1, #1, #0, #0, #0, #0\n13 t2");
  HwInstruction* broken = build("13 t20 = t1, t8, #5, t9");
  paramWords(broken)[0] = 2;
  EXPECT_BACKEND_INTERNAL_ERROR(repeat({broken}));
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

TEST_F(RepeatModesTest, ImmediatesAndConstantsInSourceSlots) {
  auto blend = [&](const char* sources) {
    HwInstruction* inst = build(std::string("27 t0, t10 = ").append(sources));
    paramWords(inst)[0] = 124;
    return inst;
  };
  // An immediate in a slot repeats only unchanged.
  EXPECT_EQ(repeat({blend("t20, #3"), blend("t20, #4")}), "27 t0, t10 = t20, #3\n27 t0, t10 = t20, #4\n");
  // The constant 1.0 (52) may step within its group of four, never beyond it.
  EXPECT_EQ(repeat({blend("t20, r6.55"), blend("t20, r6.56")}),
            "27 t0, t10 = t20, r6.55\n27 t0, t10 = t20, r6.56\n");
  EXPECT_EQ(repeat({blend("t20, r6.52"), blend("t20, r6.53")}).substr(0, 40),
            "114 - = #0, #1, #0, #1, #0, #0, #0, #0\n2");
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

TEST_F(RepeatModesTest, VectorOpcodesRepeatRecordByRecord) {
  state_->flags |= 0x400000;
  auto dot = [&](int d, const char* first) {
    return vec(std::string("154 t")
                   .append(std::to_string(d))
                   .append(" = v, ")
                   .append(first)
                   .append(", v, v, r7.0, v, v, v"),
               {"xyzx", "xyzx"});
  };
  // Every record of source 0 advances by 4: one increment for its slot.
  HwInstruction* head = dot(10, "t20, t21, t22");
  EXPECT_EQ(repeat({head, dot(11, "t24, t25, t26")}),
            "114 - = #1, #4, #0, #1, #0, #0, #0, #0\n"
            "154 t10 = v, t20, t21, t22, v, v, r7.0, v, v, v x2\n"
            "+ 154 t11 = v, t24, t25, t26, v, v, r7.0, v, v, v\n"
            "114 - = #1, #1, #1, #1, #0, #0, #0, #0\n");
  EXPECT_EQ(vectorParams(state_, head)[25], 2u);
  // Records that would need two modes in one slot keep the instructions apart.
  EXPECT_EQ(repeat({dot(10, "t20, t21, t22"), dot(11, "t24, t25, t27")}),
            "154 t10 = v, t20, t21, t22, v, v, r7.0, v, v, v\n154 t11 = v, t24, t25, t27, v, v, r7.0, v, v, v\n");
}

}  // namespace
}  // namespace vorna
