// The late vector fix-up pass as a whole: its order of steps, the register snapshot, the
// conversion of register numbers into hardware units and the entry operand modes.
#include <gtest/gtest.h>

#include <utility>

#include "machine/BackendCallees.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/VectorTestKit.h"
#include "vector/late/LateFixups.h"

namespace vorna {
namespace {

class LateFixupsTest : public testing::VectorTest {
protected:
  // A main function whose entry block holds the instructions; the pass runs over the
  // program and the entry block is printed, one instruction a line.
  std::string run(std::initializer_list<HwInstruction*> list) {
    testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
    state_->mainFunction = f.function;
    entry = f["entry"];
    for (HwInstruction* inst : list) appendInstruction(state_, entry, inst);
    runLateVectorFixups(state_);
    std::string out;
    for (HwInstruction* inst = entry->firstInstruction; inst; inst = inst->blockNext)
      out.append(testing::dumpInstruction(inst)).append("\n");
    return out;
  }
  HwBlock* entry = nullptr;
};

TEST_F(LateFixupsTest, StepsRunInOrderOverTheProgram) {
  // The move takes its hardware form with the constant registers, whose numbers the unit
  // step leaves alone; the vector move's registers count in 64-bit units.
  HwInstruction* move = build("5 t1 = t2");
  HwInstruction* vectorMove = vec("172 t10 = v, t6, t7, v, v", {"xyzw"});
  EXPECT_EQ(run({move, vectorMove}), "9 t1 = t2, r6.52, r6.48\n172 t5 = v, t3, t7, v, v\n");
  EXPECT_NE(state_->flags & STATE_ALTERNATE_NUMBERS, 0u);
  EXPECT_EQ(vectorMove->destinations[0].alternateNumber, 10u);
  EXPECT_EQ(vectorMove->sources[1].alternateNumber, 6u);
  EXPECT_EQ(move->sources[1].alternateNumber, 52u);
}

TEST_F(LateFixupsTest, RegisterUnits) {
  // A half source of a scalar opcode counts in 16-bit units: the upper half of t2 is 5.
  HwInstruction* half = build("9 t1 = t2:h, t3, t4");
  setSourceComponent(state_, half, 0, 2);
  // Kept units stay in 32-bit registers.
  HwInstruction* kept = vec("172 t10 = v, t6, t7, v, v", {"xyzw"});
  kept->flags |= 1u << 11;
  EXPECT_EQ(run({half, kept}), "9 t1 = t5:h, t3, t4\n172 t10 = v, t6, t7, v, v\n");

  // A half-format vector written to a register pair is one group: the pair's first
  // register takes the 64-bit number and the second, never encoded, is left alone.
  HwInstruction* pair = vec("172 t10:h, t11:h = v, t6:h, t7:h, v, v", {"xyzw"}, {1});
  EXPECT_EQ(run({pair}), "172 t5:h, t11:h = v, t3:h, t7:h, v, v\n");

  // A 64-bit source on an odd register stops the back end.
  EXPECT_BACKEND_INTERNAL_ERROR(run({vec("172 t10 = v, t7, t8, v, v", {"xyzw"})}));
}

TEST_F(LateFixupsTest, EntryOperandModes) {
  // No instruction of the two groups: no mode instruction.
  EXPECT_EQ(run({build("6 t1 = t2, t3")}), "9 t1 = t2, r6.52, t3\n");
  // A group-1 destination beyond the format mode's range and no format need: the program
  // starts in the full-range mode, set before everything else.
  EXPECT_EQ(run({build("119 t100 = t1, t2")}), "116 - = #0, #0\n119 t100 = t1, t2\n");
}

TEST_F(LateFixupsTest, CoresWithoutVectorFormsSkipTheMerges) {
  // Two writes of one register pair that the merge joins on the vector core.
  auto pair = [&] {
    HwInstruction* a = vec("160 t1:h, t2:h = v, t5:h, t5:h, t6:h, t6:h", {"xyzw"}, {1});
    HwInstruction* b = vec("160 t1:h, t2:h = v, t5:h, t5:h, t6:h, t6:h", {"xyzw"}, {1});
    a->writeMasks[1] = a->liveMasks[1] = 0;
    b->writeMasks[0] = b->liveMasks[0] = 0;
    b->writeMasks[1] = b->liveMasks[1] = 3;
    a->flags |= 1u << 11;
    b->flags |= 1u << 11;
    return std::make_pair(a, b);
  };
  auto joined = pair();
  run({joined.first, joined.second, build("5 t3 = t4")});
  EXPECT_EQ(entry->instructionCount, 2u);

  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  auto apart = pair();
  const std::string out = run({apart.first, apart.second, build("5 t3 = t4")});
  EXPECT_EQ(entry->instructionCount, 3u);
  EXPECT_EQ(out.substr(out.rfind("9 ")), "9 t3 = t4, r6.52, r6.48\n");
}

// After the snapshot the repeat step sees registers by their kept numbers, predicates
// included: the second write of p1 must not join the first while an instruction between
// them still reads the first's p1.
TEST_F(LateFixupsTest, APredicateReaderKeepsTheNextWriterOutOfTheGroup) {
  auto blend = [&](const char* line) {
    HwInstruction* inst = build(line);
    paramWords(inst)[0] = 124;
    return inst;
  };
  HwInstruction* reader = build("(p1) 5 t2 = t3");
  EXPECT_EQ(run({blend("27 p1, t10 = t20, t30"), reader, blend("27 p1, t11 = t22, t31")}),
            "27 p1, t10 = t20, t30\n(p1) 9 t2 = t3, r6.52, r6.48\n27 p1, t11 = t22, t31\n");
}

TEST_F(LateFixupsTest, InstalledAsTheBackEndStep) {
  BackendCallees saved = backendCallees();
  installLateVectorCallees(installableBackendCallees());
  EXPECT_EQ(isBackendCalleePlaceholder(BackendCalleeId::runLateVectorFixups), 0u);
  EXPECT_EQ(isBackendCalleeBuilt(BackendCalleeId::runLateVectorFixups), 1u);
  installableBackendCallees() = saved;
}

}  // namespace
}  // namespace vorna
