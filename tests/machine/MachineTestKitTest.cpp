// The machine-IR test kit: the builder and the dump agree, and the invariant checker
// sees broken records.
#include <gtest/gtest.h>

#include "machine/HwInstruction.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Builds instructions from text and dumps them back to show that both directions agree, then
// damages records by hand to see what the invariant checker reports. Writing fields directly
// bypasses setOpcode, which is how a record and its list fall out of step.
class MachineTestKitTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
  }
  testing::MachineBuilder build{nullptr};
};

TEST_F(MachineTestKitTest, LinesRoundTrip) {
  const char* lines[] = {
      "6 t120.xy = t121, #5",
      "(!p2) 1 r7.3:h = t120[r4.0]",
      "(p1,-,p2,p3) 5 t1.w = a3+7:p",
      "26 t1, _, _, r7.1, r7.2 = t2, t3, t4, v, i2+4",
      "49 = t1, #-1",
      "3 t4 =",
      "9 t1 = t2, -, t3:w",
  };
  for (const char* line : lines) EXPECT_EQ(testing::dumpInstruction(build(line)), line);
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(MachineTestKitTest, CheckerReportsBrokenRecords) {
  HwInstruction* a = build("6 t1 = t2, t3");
  HwInstruction* b = build("6 t4 = t5, t6");
  a->opcode = 7;  // listed under 6
  // Slot 1 now claims index 0, which gives the second problem.
  b->sourceEntries[1].registerEntry.index = 0;
  std::vector<std::string> problems = testing::checkMachineInvariants(state_);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0], "instruction #0: in the list of opcode 6");
  EXPECT_EQ(problems[1], "instruction #1: source 1: entry pair does not name its slot");
  // Both fields are put back so that the next check reports the stray alone.
  a->opcode = 6;
  b->sourceEntries[1].registerEntry.index = 1;

  HwInstruction* stray = createInstruction(state_);
  stray->opcode = 1;
  // No opcode list leads to the stray, so it is handed to the checker explicitly.
  problems = testing::checkMachineInvariants(state_, {stray});
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], "instruction #2: has an opcode but is in no per-opcode list");
  stray->opcode = 0;
}

}  // namespace
}  // namespace vorna
