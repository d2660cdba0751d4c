// Operand modes of the mode-switched groups, the mode-setting instruction and the hardware
// source-slot layout with its register-number limits.
#include <gtest/gtest.h>

#include "machine/InstructionPlacement.h"
#include "machine/VectorTestKit.h"
#include "vector/late/OperandModes.h"

namespace vorna {
namespace {

class OperandModesTest : public testing::VectorTest {
protected:
  // A wrapper 27 around opcode 124: a group-1 instruction whose slot 0 is source 1 and
  // slot 1 source 0.
  HwInstruction* blend(const std::string& line) {
    HwInstruction* inst = build(std::string("27 ").append(line));
    paramWords(inst)[0] = 124;
    return inst;
  }
  std::string needs(HwInstruction* inst) {
    std::uint32_t full = 9, format = 9;
    getInstructionModeNeeds(state_, inst, &full, &format);
    std::string out = full ? "full" : "";
    if (format) out += out.empty() ? "format" : "+format";
    return out.empty() ? "none" : out;
  }
  std::string slots(const HwInstruction* inst) {
    std::string out;
    for (std::uint32_t s = 0; s < 3; ++s) {
      const std::uint32_t a = getSourceSlotArgument(state_, inst, s);
      out += s ? " " : "";
      if (a == SOURCE_SLOT_NONE) out += "none";
      else if (a & SOURCE_SLOT_REPEAT_FLAG) out.append("rep").append(std::to_string(a & 3));
      else out += std::to_string(a);
    }
    return out;
  }
  // One main function "entry: exit; exit:"; its blocks.
  testing::BuiltFunction mainFunction() {
    testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
    state_->mainFunction = f.function;
    return f;
  }
  void place(HwBlock* block, std::initializer_list<HwInstruction*> list) {
    for (HwInstruction* inst : list) appendInstruction(state_, block, inst);
  }
};

TEST_F(OperandModesTest, SourceSlotLayouts) {
  useCore(testing::TEST_CORE.featureWord0 | (1u << 4), testing::TEST_CORE.featureWord1);
  struct Case {
    const char* line;
    std::uint32_t wrapped;
    const char* expected;
  } cases[] = {
      {"22 t1 = t2, t3", 0, "0 0 1"},
      {"23 t1 = t2, t3", 0, "0 1 0"},
      {"27 t1 = t2, t3", 125, "1 0 none"},
      {"28 t1 = t2, t3", 243, "1 0 none"},
      {"27 t1 = t2, t3", 238, "0 none 1"},
      {"232 t1 = t2, t3, t4, t5", 229, "2 0 none"},
      {"233 t1 = t2, t3, t4, t5", 230, "2 0 none"},
      // A wrapper around anything else uses its own descriptor.
      {"27 t1 = t2, t3", 6, "none none none"},
      // The two-operand vector opcodes repeat source slot 1 in slot 2.
      {"152 t1 = v, v, v, v, v, v, v, v, v, v", 0, "none none rep2"},
      {"186 t1 = v, v, v, v, v, v, v, v, v, v", 0, "none none rep2"},
      {"171 t1 = v, v, v, v, v", 0, "none none none"},
      // The masked moves encode their value and their second source in slots 1 and 2; the
      // register-pair form reads its sources two by two.
      {"119 t1 = t2, t3", 0, "none 0 1"},
      {"224 t1 = t2, t3, t4, t5", 0, "none 0 2"},
      // The blends likewise: two sources in slots 1 and 2, three in slots 0 to 2.
      {"120 t1 = t2, t3", 0, "none 0 1"},
      {"225 t1 = t2, t3, t4, t5", 0, "none 0 2"},
      {"121 t1 = t2, t3, t4", 0, "0 1 2"},
      {"122 t1 = t2, t3, t4", 0, "0 1 2"},
      {"226 t1 = t2, t3, t4, t5, t6, t7", 0, "0 2 4"},
      {"227 t1 = t2, t3, t4, t5, t6, t7", 0, "0 2 4"},
  };
  for (const Case& c : cases) {
    HwInstruction* inst = build(c.line);
    if (c.wrapped) paramWords(inst)[0] = c.wrapped;
    EXPECT_EQ(slots(inst), c.expected) << c.line << " around " << c.wrapped;
  }
  HwInstruction* odd = build("232 t1 = t2, t3, t4, t5");
  paramWords(odd)[0] = 124;
  EXPECT_BACKEND_INTERNAL_ERROR(getSourceSlotArgument(state_, odd, 0));
  EXPECT_BACKEND_INTERNAL_ERROR(getSourceSlotArgument(state_, build("22 t1 = t2, t3"), 3));

  // Without core feature 4, opcodes 22 and 23 take their descriptor words.
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 4), testing::TEST_CORE.featureWord1);
  EXPECT_EQ(slots(build("22 t1 = t2, t3")), "none none none");
}

TEST_F(OperandModesTest, PartialWritesAndTheAllocatorsSlotZero) {
  useCore(testing::TEST_CORE.featureWord0 | (1u << 4), testing::TEST_CORE.featureWord1);
  // The wrappers count one destination as whole whatever its mask.
  EXPECT_EQ(writesPartialDestination(state_, blend("t1.xy = t2, t3")), 0u);
  // Opcode 22 encodes source 0 in slot 0: asked of a partial write, that is an error.
  HwInstruction* whole = build("22 t1 = t2, t3");
  HwInstruction* part = build("22 t1.xy = t2, t3");
  EXPECT_EQ(writesPartialDestination(state_, whole), 0u);
  EXPECT_EQ(writesPartialDestination(state_, part), 1u);
  EXPECT_EQ(getAllocatorSlotArgument(state_, whole, 0), 0u);
  EXPECT_BACKEND_INTERNAL_ERROR(getAllocatorSlotArgument(state_, part, 0));
  EXPECT_EQ(getAllocatorSlotArgument(state_, part, 2), 1u);
  // With slot 0 unused the destination is repeated there.
  EXPECT_EQ(getAllocatorSlotArgument(state_, build("119 t1.xyz = t2, t3"), 0), SOURCE_SLOT_DESTINATION);
  EXPECT_EQ(getAllocatorSlotArgument(state_, build("119 t1 = t2, t3"), 0), SOURCE_SLOT_NONE);

  // A vector destination that keeps channels, with slot 0 unused: the destination repeats.
  HwInstruction* vector = build("152 t1.xy = v, v, v, v, v, v, v, v, v, v");
  EXPECT_EQ(writesPartialDestination(state_, vector), 1u);
  EXPECT_EQ(getAllocatorSlotArgument(state_, vector, 0), SOURCE_SLOT_DESTINATION);
  vector->writeMasks[0] = 15;
  EXPECT_EQ(writesPartialDestination(state_, vector), 0u);
  EXPECT_EQ(getAllocatorSlotArgument(state_, vector, 0), SOURCE_SLOT_NONE);
}

TEST_F(OperandModesTest, LargestEncodableNumbers) {
  struct Case {
    const char* line;
    bool isDestination;
    std::uint32_t index;
    bool formatAware;
    bool group0;
    std::uint32_t expected;
  } cases[] = {
      {"6 t1 = t2, t3", false, 0, false, false, 123},      // 7 bits, temporaries lose 4 numbers
      {"6 t1 = r1.2, t3", false, 0, false, false, 127},    // other types keep the whole field
      {"6 t1 = t2, t3", false, 0, true, false, 59},        // halved
      {"6 t1 = r6.2, t3", false, 0, true, false, 127},     // constants have no format bit
      {"6 t1 = t2, t3", true, 0, true, true, 123},         // a group-0 destination is never halved
      {"6 t1 = t2, t3", true, 0, true, false, 59},
      {"6 t1 = t2[r4.0], t3", false, 0, true, false, 7},   // indexed
      {"6 t1 = t2[r4.0], t3", false, 0, false, false, 15},
      {"152 t1 = v, v, v, v, v, t2, v, v, v, v", false, 1, false, false, 59},  // 6 bits
      {"152 t1 = v, r1.2, v, v, v, r1.2, v, v, v, v", false, 1, false, false, 62},  // capped
      {"152 t1 = v, r1.2, v, v, v, r1.2, v, v, v, v", false, 0, false, false, 63},
  };
  for (const Case& c : cases) {
    HwInstruction* inst = build(c.line);
    const HwArgument* arg = c.isDestination ? &inst->destinations[0] : &inst->sources[c.index == 1 ? 5 : 0];
    EXPECT_EQ(getMaxEncodableRegisterNumber(state_, inst, c.isDestination, c.index, arg, c.formatAware, c.group0),
              c.expected)
        << c.line;
  }
}

TEST_F(OperandModesTest, NeedsOfGroupInstructions) {
  struct Case {
    const char* line;
    const char* expected;
  } cases[] = {
      {"t1 = t2, t59", "none"},      // slot 0 is source 1: 59 fits the halved field
      {"t1 = t2, t60", "full"},
      {"t1 = t60, t2", "full"},      // slot 1
      {"t1 = t2, r1.63", "none"},    // other types keep four more numbers
      {"t1 = t2, r1.64", "full"},
      {"t1 = t2, t3[r4.0]", "none"},
      {"t1 = t2, t8[r4.0]", "full"}, // an indexed operand above 7
      {"t1 = t2, t3:p", "format"},   // the group's own format
      {"t1 = t2, t70:h", "full"},    // another format is only tested against the limit
      {"t1 = t2, r6.100", "none"},   // constants have no mode-dependent range
      {"t1:p = t2, t3", "format"},   // a packed destination
      {"t60 = t2, t3", "full"},
      {"t1:p = t2, t60", "full+format"},
  };
  for (const Case& c : cases) EXPECT_EQ(needs(blend(c.line)), c.expected) << c.line;
  // Instructions of neither group need nothing, whatever their operands.
  EXPECT_EQ(needs(build("6 t1 = t100, t3:p")), "none");
  // A masked move keeping channels: its value in slot 1 must fit the halved field.
  EXPECT_EQ(needs(build("119 t1.x = r3.63, t3")), "none");
  EXPECT_EQ(needs(build("119 t1.x = r3.81, t3")), "full");
  // So must every source of a blend, in whichever slot it is encoded.
  const Case sources[] = {
      {"120 t1.x = r3.63, t3", "none"},          {"120 t1.x = t2, r3.81", "full"},
      {"225 t1 = t2, v, r3.81, v", "full"},      {"121 t1 = r3.81, t3, t4", "full"},
      {"122 t1 = t2, t3, r3.81", "full"},        {"226 t1 = t2, v, t3, v, r3.81, v", "full"},
      {"227 t1 = r3.81, v, t3, v, t4, v", "full"}, {"227 t1 = t2, v, t3, v, t4, v", "none"},
  };
  for (const Case& c : sources) EXPECT_EQ(needs(build(c.line)), c.expected) << c.line;
  // Group 0's format is the half format; opcode 26's descriptor names no source slot yet,
  // so only the destination rule of group 1 could apply, and it does not.
  EXPECT_EQ(needs(build("26 t100, _, _, _, _ = t2:h, t3, t4, v, v")), "none");
}

TEST_F(OperandModesTest, ModeInstructionOperands) {
  testing::BuiltFunction f = mainFunction();
  struct Case {
    OperandModePair pair;
    const char* expected;
  } cases[] = {
      {{{1, 0}}, "116 - = #0, #1"},
      {{{0, 1}}, "116 - = #1, #0"},
      {{{1, 1}}, "116 - = #0, #0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(testing::dumpInstruction(insertOperandModeInstruction(state_, f["exit"], nullptr, &c.pair)), c.expected);
  const OperandModePair bad = {{2, 0}};
  EXPECT_BACKEND_INTERNAL_ERROR(insertOperandModeInstruction(state_, f["exit"], nullptr, &bad));
  state_->mainFunction->entryBlock = nullptr;
  EXPECT_BACKEND_INTERNAL_ERROR(insertOperandModeInstruction(state_, f["exit"], nullptr, &DEFAULT_OPERAND_MODES));
}

TEST_F(OperandModesTest, SwitchesAroundInstructionsThatNeedAnotherMode) {
  testing::BuiltFunction f = mainFunction();
  HwBlock* entry = f["entry"];
  // Two full-range needs of group 1: one switch before the first, a restoring switch at
  // the end; an instruction with no need in between runs in the mode already set.
  HwInstruction* a = blend("t1 = t2, t60");
  HwInstruction* b = blend("t1 = t2, t3");
  HwInstruction* c = blend("t1 = t2, t61");
  place(entry, {a, b, c});
  insertOperandModeSwitches(state_, entry, &DEFAULT_OPERAND_MODES);
  EXPECT_EQ(testing::dumpBlock(entry).substr(testing::dumpBlock(entry).find('\n') + 1),
            "  116 - = #0, #0\n"
            "  27 t1 = t2, t60\n"
            "  27 t1 = t2, t3\n"
            "  27 t1 = t2, t61\n"
            "  116 - = #0, #1\n");
  EXPECT_EQ(a->flags & INST_FORMAT_MODE, 0u);
  EXPECT_EQ(b->flags & INST_FORMAT_MODE, 0u);

  // A block ending the main function keeps the mode it reached; instructions running in
  // mode 0 carry the format-mode flag.
  HwBlock* exit = f["exit"];
  HwInstruction* d = blend("t1 = t2:p, t3");
  HwInstruction* e = blend("t1 = t2, t70");
  place(exit, {d, e});
  insertOperandModeSwitches(state_, exit, &DEFAULT_OPERAND_MODES);
  EXPECT_EQ(testing::dumpBlock(exit).substr(testing::dumpBlock(exit).find('\n') + 1),
            "  27 t1 = t2:p, t3\n"
            "  116 - = #0, #0\n"
            "  27 t1 = t2, t70\n");
  EXPECT_NE(d->flags & INST_FORMAT_MODE, 0u);
  EXPECT_EQ(e->flags & INST_FORMAT_MODE, 0u);

  // Both needs at once cannot be met.
  testing::BuiltFunction g = build.buildFunction("entry: exit; exit:", true, "g");
  place(g["entry"], {blend("t1:p = t2, t60")});
  EXPECT_BACKEND_INTERNAL_ERROR(insertOperandModeSwitches(state_, g["entry"], &DEFAULT_OPERAND_MODES));
}

TEST_F(OperandModesTest, SwitchesUnderAnotherProgramPair) {
  testing::BuiltFunction f = mainFunction();
  // The program runs group 1 in full-range mode: a packed source switches to mode 0 and
  // the block ends back in the program pair.
  const OperandModePair program = {{1, 1}};
  HwInstruction* a = blend("t1 = t2, t3:p");
  place(f["entry"], {a});
  insertOperandModeSwitches(state_, f["entry"], &program);
  EXPECT_EQ(testing::dumpBlock(f["entry"]).substr(testing::dumpBlock(f["entry"]).find('\n') + 1),
            "  116 - = #0, #1\n"
            "  27 t1 = t2, t3:p\n"
            "  116 - = #0, #0\n");
  EXPECT_NE(a->flags & INST_FORMAT_MODE, 0u);

  // The secondary-update program starts in the default pair whatever the program's pair.
  testing::BuiltFunction s = build.buildFunction("entry: exit; exit:", true, "SECONDARY UPDATE");
  state_->secondaryUpdateFunction = s.function;
  HwInstruction* b = blend("t1 = t2, t3");
  place(s["entry"], {b});
  insertOperandModeSwitches(state_, s["entry"], &program);
  EXPECT_NE(b->flags & INST_FORMAT_MODE, 0u);
  EXPECT_EQ(testing::dumpBlock(s["entry"]).substr(testing::dumpBlock(s["entry"]).find('\n') + 1),
            "  27 t1 = t2, t3\n"
            "  116 - = #0, #0\n");
}

TEST_F(OperandModesTest, CollectedNeeds) {
  testing::BuiltFunction f = build.buildFunction("entry: a; a: b; b: exit; exit:");
  state_->mainFunction = f.function;
  place(f["entry"], {blend("t1 = t2, t3:p")});
  place(f["b"], {blend("t1 = t2, t60")});
  OperandModeNeeds needs{};
  for (const char* name : {"entry", "a", "b", "exit"}) collectOperandModeNeeds(state_, f[name], &needs);
  EXPECT_EQ(needs.need[0] + needs.need[1] + needs.need[4], 0u);
  EXPECT_EQ(needs.need[2], 1u);
  EXPECT_EQ(needs.need[3], 1u);

  // With the feedback point set, a need in a block after the feedback successor sets need 5.
  state_->flags |= STATE_OUTPUT_WRITE_BLOCK;
  state_->outputWriteBlock = f["entry"];
  state_->outputWriteBlock2 = f["a"];
  OperandModeNeeds later{};
  collectOperandModeNeeds(state_, f["entry"], &later);
  EXPECT_EQ(later.need[4], 0u);
  collectOperandModeNeeds(state_, f["b"], &later);
  EXPECT_EQ(later.need[4], 1u);

  // Blocks of the secondary-update program are not counted.
  testing::BuiltFunction s = build.buildFunction("entry: exit; exit:", true, "SECONDARY UPDATE");
  state_->secondaryUpdateFunction = s.function;
  place(s["entry"], {blend("t1 = t2, t60")});
  OperandModeNeeds secondary{};
  collectOperandModeNeeds(state_, s["entry"], &secondary);
  EXPECT_EQ(secondary.need[2], 0u);
}

}  // namespace
}  // namespace vorna
