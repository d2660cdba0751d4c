// Liveness of internal registers stepped through a block, and whether a register is free
// between two instructions.
#include <gtest/gtest.h>

#include "ChainFixture.h"
#include "machine/InstructionPlacement.h"
#include "machine/InternalRegisterLiveness.h"

namespace vorna {
namespace {

class InternalRegisterLivenessTest : public testing::ChainTest {
protected:
  void SetUp() override {
    ChainTest::SetUp();
    state_->internalRegisterCount = 4;
    function_ = build.buildFunction("entry: a; a: exit; exit:");
    block_ = function_["a"];
  }
  HwInstruction* place(const char* line) {
    HwInstruction* inst = build(line);
    appendInstruction(state_, block_, inst);
    return inst;
  }
  // The live masks before each instruction of the block, stepping from its start.
  std::string stepLiveMasks() {
    InternalRegisterLiveness record;
    initInternalRegisterLivenessAtBlockStart(state_, block_, &record);
    std::string masks;
    for (HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext) {
      masks.append(std::to_string(record.liveMask)).append(" ");
      collectRegisterDefinitionBits(state_, &record, inst);
    }
    return masks.append(std::to_string(record.liveMask));
  }

  testing::BuiltFunction function_;
  HwBlock* block_ = nullptr;
};

TEST_F(InternalRegisterLivenessTest, AValueLivesFromItsWriteToItsRead) {
  HwInstruction* write = place("1 r7.2:p = t1");
  HwInstruction* middle = place("1 t2 = t3");
  HwInstruction* read = place("1 t4 = r7.2:p");
  EXPECT_EQ(stepLiveMasks(), "0 4 4 0");
  std::uint32_t live = 0, packed = 0, flagged = 0;
  getInternalRegisterLiveMasks(state_, middle, &live, &packed, &flagged);
  EXPECT_EQ(live, 4u);
  EXPECT_EQ(packed, 4u);
  EXPECT_EQ(flagged, 0u);
  const HwInstruction* start = nullptr;
  const HwInstruction* end = nullptr;
  findInternalRegisterLiveRange(state_, middle, read, 2, &start, &end);
  EXPECT_EQ(start, write);
  EXPECT_EQ(end, read);

  EXPECT_EQ(isInternalRegisterBusyBetween(state_, 2, write, nullptr), 1u);  // A writes it
  EXPECT_EQ(isInternalRegisterBusyBetween(state_, 2, middle, read), 1u);     // read after A
  EXPECT_EQ(isInternalRegisterBusyBetween(state_, 1, middle, read), 0u);     // never used
}

TEST_F(InternalRegisterLivenessTest, DeadOrOverwrittenValuesAreNotLive) {
  HwInstruction* unused = place("1 r7.1 = t1");
  unused->liveMasks[0] = 0;
  place("1 t3 = r7.1");
  place("1 r7.2 = t1");
  HwInstruction* rewrite = place("1 r7.2 = t2");
  place("1 t5 = r7.2");
  EXPECT_EQ(stepLiveMasks(), "0 0 0 0 4 0");
  // The register is next written at B's own position: free up to B.
  EXPECT_EQ(isInternalRegisterBusyBetween(state_, 3, unused, rewrite), 0u);
  HwInstruction* write3 = place("1 r7.3 = t1");
  place("1 t6 = t7");
  HwInstruction* last = place("1 t8 = r7.3");
  EXPECT_EQ(isInternalRegisterBusyBetween(state_, 3, rewrite, write3), 0u);
  EXPECT_EQ(isInternalRegisterBusyBetween(state_, 3, rewrite, last), 1u);
}

TEST_F(InternalRegisterLivenessTest, ReadersDecideLiveness) {
  place("1 r7.0 = t1");
  HwInstruction* middle = place("1 t2 = t3");
  HwInstruction* reader = place("1 t4 = r7.0");
  InternalRegisterLiveness record;
  initInternalRegisterLiveness(state_, middle, &record);
  EXPECT_EQ(record.liveMask, 1u);
  // Without its reader the value is dead, and the block's last instruction carries nothing.
  removeInstruction(state_, block_, reader);
  initInternalRegisterLiveness(state_, middle, &record);
  EXPECT_EQ(record.liveMask, 0u);
  EXPECT_EQ(stepLiveMasks(), "0 0 0");
  initInternalRegisterLiveness(state_, nullptr, &record);
  EXPECT_EQ(record.liveMask, 0u);
  EXPECT_BACKEND_INTERNAL_ERROR(initInternalRegisterLiveness(state_, reader, &record));  // in no block
}

}  // namespace
}  // namespace vorna
