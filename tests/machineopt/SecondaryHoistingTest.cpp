// Hoisting into the secondary update program: the switch, the source test, the size asked
// for, and what a real move and a dry run leave behind.
#include <gtest/gtest.h>

#include "machine/AllocatorServices.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterSet.h"
#include "machine/VectorTestKit.h"
#include "machineopt/hoisting/SecondaryHoisting.h"

namespace vorna {
namespace {

struct Recorded {
  std::uint32_t roomAsked = 0;
  std::uint32_t roomDryRun = 9;
  std::uint32_t bindings = 0;
  std::uint32_t bindingSize = 0;
  std::uint32_t bindingMask = 0;
  std::uint32_t room = 1;
};
Recorded recorded;

std::uint32_t room(BackendState*, std::uint32_t, std::uint32_t count, std::uint32_t dryRun) {
  recorded.roomAsked = count;
  recorded.roomDryRun = dryRun;
  return recorded.room;
}
void bind(BackendState*, std::int32_t, std::uint32_t, std::uint32_t size, std::uint32_t, std::uint32_t mask) {
  ++recorded.bindings;
  recorded.bindingSize = size;
  recorded.bindingMask = mask;
}
const AllocatorServices SERVICES{nullptr, nullptr, bind, nullptr, nullptr, room, nullptr, nullptr, nullptr};

class SecondaryHoistingTest : public testing::VectorTest {
protected:
  void SetUp() override {
    VectorTest::SetUp();
    recorded = Recorded();
    state_->allocatorServices = &SERVICES;
    state_->optionBits |= 0x100;
    main_ = build.buildFunction("entry: exit; exit:", true, "main");
    secondary_ = build.buildFunction("entry: exit; exit:", true, "SECONDARY UPDATE");
    state_->mainFunction = main_.function;
    state_->secondaryUpdateFunction = secondary_.function;
    // Like the update program the back end sets up, the exit has no live-out set yet.
    EXPECT_EQ(secondary_.function->exitBlock->registers, nullptr);
  }
  HwInstruction* move(const std::string& line) {
    HwInstruction* inst = vec(line, {"xyzw"});
    appendInstruction(state_, main_["entry"], inst);
    return inst;
  }
  testing::BuiltFunction main_;
  testing::BuiltFunction secondary_;
};

TEST_F(SecondaryHoistingTest, SwitchAndSources) {
  HwInstruction* immediates = move("171 t1 = v, #1, #2, #3, #4");
  HwInstruction* fromMain = move("171 t2 = v, #1, t9, #3, #4");
  EXPECT_EQ(tryHoistToSecondaryProgram(state_, fromMain, true, false), 0u);
  state_->optionBits &= ~0x100u;
  EXPECT_EQ(tryHoistToSecondaryProgram(state_, immediates, true, false), 0u);
  EXPECT_EQ(tryHoistToSecondaryProgram(state_, immediates, false, false), 0u);
  EXPECT_EQ(recorded.roomDryRun, 9u);
}

TEST_F(SecondaryHoistingTest, DryRunAndMove) {
  HwInstruction* inst = move("171 t1.xy = v, #1, #2, #3, #4");
  inst->liveMasks[0] = 3;
  // A dry run only asks: nothing moves and nothing is bound.
  EXPECT_EQ(tryHoistToSecondaryProgram(state_, inst, true, false), 1u);
  EXPECT_EQ(recorded.roomAsked, 4u);
  EXPECT_EQ(recorded.roomDryRun, 1u);
  EXPECT_EQ(recorded.bindings, 0u);
  EXPECT_EQ(inst->block, main_["entry"]);

  EXPECT_EQ(tryHoistToSecondaryProgram(state_, inst, false, false), 1u);
  EXPECT_EQ(inst->block, secondary_.function->exitBlock);
  EXPECT_EQ(recorded.bindings, 1u);
  EXPECT_EQ(recorded.bindingSize, 4u);
  EXPECT_EQ(recorded.bindingMask, 3u);
  EXPECT_EQ(getRegisterChannels(state_, secondary_.function->exitBlock->registers, REG_TEMPORARY, 1, 0), 3u);

  // A 16-bit result asks for two registers; without room the instruction stays.
  HwInstruction* half = move("171 t3:h = v, #1, #2, #3, #4");
  recorded.room = 0;
  EXPECT_EQ(tryHoistToSecondaryProgram(state_, half, false, false), 0u);
  EXPECT_EQ(recorded.roomAsked, 2u);
  EXPECT_EQ(half->block, main_["entry"]);
  // A packed result has no secondary size.
  EXPECT_BACKEND_INTERNAL_ERROR(hoistInstructionToSecondaryProgram(state_, move("171 t4:p = v, #1, #2, #3, #4"), true));
}

}  // namespace
}  // namespace vorna
