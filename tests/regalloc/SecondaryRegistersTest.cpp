// The free secondary runs, the register cursor, the update program and load promotion's
// entry checks.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "machine/ChainFixture.h"
#include "machine/HwFunction.h"
#include "machine/ProgramDescription.h"
#include "machine/RegisterSet.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/ConstantLoadPromotion.h"
#include "regalloc/SecondaryRegisters.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class SecondaryRegistersTest : public testing::BackendTest {
protected:
  SecondaryLayout layout(std::uint32_t count, std::initializer_list<SecondaryReservation> records) {
    SecondaryLayout out{};
    out.firstRegister = 0;
    out.registerCount = count;
    for (const SecondaryReservation& r : records) out.records[out.recordCount++] = r;
    return out;
  }
  // "{start,size} ... limit L largest M"
  std::string ranges() {
    SecondaryRegisterFile* file = getSecondaryRegisterFile(state_);
    std::string out;
    for (std::uint32_t i = 0; i < file->rangeCount; ++i)
      out.append("{")
          .append(std::to_string(file->ranges[i].start))
          .append(",")
          .append(std::to_string(file->ranges[i].size))
          .append("} ");
    return out + "limit " + std::to_string(file->limit) + " largest " + std::to_string(file->largestRange);
  }
};

TEST_F(SecondaryRegistersTest, FreeRunsAroundDriverReservedRecords) {
  struct Case {
    const char* name;
    std::uint32_t count;
    std::initializer_list<SecondaryReservation> records;
    const char* expected;
  };
  const Case cases[] = {
      {"nothing reserved", 127, {}, "{0,127} limit 127 largest 127"},
      {"two records, unsorted", 128, {{1, 5, 3}, {1, 0, 2}}, "{2,3} {8,120} limit 123 largest 120"},
      {"record past the end stops the walk", 128, {{1, 120, 20}}, "{0,120} limit 120 largest 120"},
      {"records of kind 2 reserve nothing", 128, {{2, 0, 64}, {0, 10, 4}}, "{0,128} limit 128 largest 128"},
      {"record reaching the end exactly", 16, {{1, 4, 12}}, "{0,4} limit 4 largest 4"},
      {"overlapping records", 32, {{1, 4, 8}, {1, 6, 2}, {1, 10, 4}}, "{0,4} {14,18} limit 22 largest 18"},
  };
  for (const Case& c : cases) {
    createSecondaryUpdateProgramFrom(state_, layout(c.count, c.records));
    EXPECT_EQ(ranges(), c.expected) << c.name;
  }
}

TEST_F(SecondaryRegistersTest, RecordBeforeTheWindowIsIgnored) {
  SecondaryLayout l = layout(16, {{1, 2, 3}});
  l.firstRegister = 8;
  createSecondaryUpdateProgramFrom(state_, l);
  EXPECT_EQ(ranges(), "{8,16} limit 16 largest 16");
  // The registers below the window stay live at the end of the update program.
  EXPECT_EQ(getUpdateProgramLiveOut(state_, REG_HARDWARE_2, 7), 0xFu);
  EXPECT_EQ(getUpdateProgramLiveOut(state_, REG_HARDWARE_2, 8), 0u);
}

TEST_F(SecondaryRegistersTest, UpdateProgramKeepsTheDriverRunsLive) {
  createSecondaryUpdateProgramFrom(state_, layout(128, {{1, 5, 3}, {2, 40, 2}}));
  ASSERT_NE(state_->secondaryUpdateFunction, nullptr);
  EXPECT_STREQ(state_->secondaryUpdateFunction->name, "SECONDARY UPDATE");
  EXPECT_EQ(getSecondaryRegisterFile(state_)->updateBlock->function, state_->secondaryUpdateFunction);
  std::string live;
  for (std::uint32_t n = 0; n < 48; ++n)
    if (getUpdateProgramLiveOut(state_, REG_HARDWARE_2, n)) live += std::to_string(n) + " ";
  EXPECT_EQ(live, "5 6 7 ");
  EXPECT_EQ(state_->secondaryRegistersUsed, 0u);
  // The update program's colouring reads its exit block's set: the driver's runs and a
  // delivered temporary must reach it, or a computed value may be coloured over them.
  markUpdateProgramLiveOut(state_, REG_TEMPORARY, 9, 0b0101);
  addUpdateProgramLiveOutToExitBlock(state_);
  RegisterSet* exitLive = state_->secondaryUpdateFunction->exitBlock->registers;
  ASSERT_NE(exitLive, nullptr);
  EXPECT_EQ(getRegisterChannels(state_, exitLive, REG_HARDWARE_2, 6, 0), 0xFu);
  EXPECT_EQ(getRegisterChannels(state_, exitLive, REG_HARDWARE_2, 8, 0), 0u);
  EXPECT_EQ(getRegisterChannels(state_, exitLive, REG_TEMPORARY, 9, 0), 0b0101u);
  HwFunction* program = state_->secondaryUpdateFunction;
  createSecondaryUpdateProgramFrom(state_, layout(127, {}));
  EXPECT_EQ(state_->secondaryUpdateFunction, program);
  EXPECT_EQ(state_->functionCount, 1u);
  EXPECT_EQ(getUpdateProgramLiveOut(state_, REG_HARDWARE_2, 5), 0u);
}

TEST_F(SecondaryRegistersTest, WindowAndReservedRunsComeFromTheDescription) {
  ProgramDescription description{};
  state_->description = &description;
  description.words[ProgramDescription::BOUND_REGISTER_CHECK_WORD] = 0;
  description.words[ProgramDescription::MAX_CONSTANT_REGISTERS_WORD] = 128;
  description.binding(0) = {DescriptionBinding::STORAGE_REGISTERS, 5, 3, -1, 0, 0, 0};
  description.binding(1) = {DescriptionBinding::STORAGE_REGISTERS, 0, 2, -1, 0, 0, 0};
  // Only the first record is in use without option bit 14.
  createSecondaryUpdateProgram(state_);
  EXPECT_EQ(ranges(), "{0,5} {8,120} limit 125 largest 120");
  state_->optionBits |= 1u << 14;
  createSecondaryUpdateProgram(state_);
  EXPECT_EQ(ranges(), "{2,3} {8,120} limit 123 largest 120");
  // A memory buffer's record reserves nothing.
  description.binding(0).storageClass = DescriptionBinding::STORAGE_MEMORY;
  description.words[ProgramDescription::MAX_CONSTANT_REGISTERS_WORD] = 127;
  createSecondaryUpdateProgram(state_);
  EXPECT_EQ(ranges(), "{2,125} limit 125 largest 125");
}

TEST_F(SecondaryRegistersTest, ReserveWalksTheRunsWithPadding) {
  createSecondaryUpdateProgramFrom(state_, layout(128, {{1, 5, 3}, {1, 0, 2}}));  // runs {2,3} {8,120}
  std::uint32_t first = 0;
  std::uint32_t padding = 0;
  ASSERT_EQ(reserveSecondaryRegisters(state_, 1, 0, &first, &padding), 1u);
  EXPECT_EQ(first, 2u);
  // Asking only: an even start at 3 needs one register of padding and still fits.
  ASSERT_EQ(reserveSecondaryRegisters(state_, 1, 2, nullptr, &padding), 1u);
  EXPECT_EQ(padding, 1u);
  EXPECT_EQ(getSecondaryRegisterFile(state_)->cursorUsed, 1u);
  // Two even registers do not fit in {3,4}: the next run is used.
  ASSERT_EQ(reserveSecondaryRegisters(state_, 2, 2, &first, &padding), 1u);
  EXPECT_EQ(first, 8u);
  EXPECT_EQ(padding, 0u);
  // The skipped registers are never given back.
  ASSERT_EQ(reserveSecondaryRegisters(state_, 1, 0, &first, nullptr), 1u);
  EXPECT_EQ(first, 10u);
  EXPECT_EQ(reserveSecondaryRegisters(state_, 117, 0, nullptr, nullptr), 1u);
  EXPECT_EQ(reserveSecondaryRegisters(state_, 118, 0, nullptr, nullptr), 0u);
  EXPECT_BACKEND_INTERNAL_ERROR(reserveSecondaryRegisters(state_, 118, 0, &first, nullptr));
}

TEST_F(SecondaryRegistersTest, FillingARunMovesTheCursorOn) {
  createSecondaryUpdateProgramFrom(state_, layout(8, {{1, 2, 2}}));  // runs {0,2} {4,4}
  std::uint32_t first = 0;
  ASSERT_EQ(reserveSecondaryRegisters(state_, 2, 0, &first, nullptr), 1u);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(getSecondaryRegisterFile(state_)->cursorRange, 1u);
  EXPECT_EQ(getSecondaryRegisterFile(state_)->cursorUsed, 0u);
  ASSERT_EQ(reserveSecondaryRegisters(state_, 4, 2, &first, nullptr), 1u);
  EXPECT_EQ(first, 4u);
  EXPECT_EQ(reserveSecondaryRegisters(state_, 1, 0, nullptr, nullptr), 0u);
}

TEST_F(SecondaryRegistersTest, PromotionWithoutLoadsSetsUpConstants) {
  createSecondaryUpdateProgramFrom(state_, layout(127, {}));
  promoteConstantLoads(state_);
  EXPECT_NE(state_->flags & STATE_CONSTANT_RANGES_BUILT, 0u);
  EXPECT_EQ(getSecondaryRegisterFile(state_)->limit, 127u);

  // Reserved specials under option bit 8 on a core with feature bit 14.
  createSecondaryUpdateProgramFrom(state_, layout(127, {}));
  state_->optionBits |= 1u << 8;
  useCore(testing::TEST_CORE.featureWord0 | (1u << 14), testing::TEST_CORE.featureWord1);
  promoteConstantLoads(state_);
  EXPECT_EQ(getSecondaryRegisterFile(state_)->limit, 126u);
  EXPECT_EQ(getSecondaryRegisterFile(state_)->reservedSpecials, 1u);
}

TEST_F(SecondaryRegistersTest, RoomCountsUsedRegistersAndTheReservationAboveTheBase) {
  createSecondaryUpdateProgramFrom(state_, layout(8, {}));
  state_->secondaryRegistersUsed = 6;
  EXPECT_EQ(hasSecondaryRegisterRoom(state_, 0xFFFFFFFFu, 2, 1), 1u);
  EXPECT_EQ(hasSecondaryRegisterRoom(state_, 0xFFFFFFFFu, 3, 1), 0u);

  // With reserved registers the request reaches index + 5; beyond the base it costs room.
  useCore(core_.featureWord0 | (1u << 14), core_.featureWord1);
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state_);
  file->reservedBase = 4;
  EXPECT_EQ(hasSecondaryRegisterRoom(state_, 2, 2, 1), 1u);  // 6 + 2 + 3 <= 4 + 8
  EXPECT_EQ(file->highestInUse, 0u);                          // only asked
  EXPECT_EQ(hasSecondaryRegisterRoom(state_, 2, 2, 0), 1u);
  EXPECT_EQ(file->highestInUse, 7u);
  EXPECT_EQ(hasSecondaryRegisterRoom(state_, 4, 2, 0), 0u);  // 6 + 2 + 5 > 12
  EXPECT_EQ(hasSecondaryRegisterRoom(state_, 0xFFFFFFFFu, 3, 0), 1u);  // the highest in use: 7
  EXPECT_EQ(file->highestInUse, 7u);
}

// Which bound values the update program's colouring must keep to its end: those that
// something outside the update program reads.
class DeliveredValuesTest : public testing::OneBlockChainTest {};

TEST_F(DeliveredValuesTest, OnlyValuesReadOutsideTheUpdateProgramStayLiveAtItsEnd) {
  SecondaryLayout layout{};
  layout.registerCount = 16;
  createSecondaryUpdateProgramFrom(state_, layout);
  state_->flags |= STATE_CONSTANT_RANGES_BUILT;
  HwBlock* update = state_->secondaryUpdateFunction->entryBlock;
  // t10 and t11 are computed once per draw; the main program reads only t10. t12 and t13
  // are literals; the main program reads t12, and t13 only the update program itself.
  appendInstruction(state_, update, build("1 t10 = t5"));
  appendInstruction(state_, update, build("1 t11 = t5"));
  appendInstruction(state_, update, build("1 t14 = t13"));
  for (std::uint32_t t : {10u, 11u}) {
    createConstantBinding(state_, 0, 0, 0, 1, t, 0xF, BINDING_COMPUTED, 0);
    markUpdateProgramLiveOut(state_, REG_TEMPORARY, t, 0xF);
  }
  for (std::uint32_t t : {12u, 13u})
    createChannelBinding(state_, 7, CHANNEL_LITERAL, 0xFFFFFFFF, 0, 0, 1, 0xF, static_cast<std::int32_t>(t), nullptr,
                         nullptr, nullptr);
  place("1 t20 = t10");
  place("1 t21 = t12");

  addUpdateProgramLiveOutToExitBlock(state_);
  RegisterSet* exitLive = state_->secondaryUpdateFunction->exitBlock->registers;
  ASSERT_NE(exitLive, nullptr);
  std::string live;
  for (std::uint32_t t = 10; t < 15; ++t)
    if (getRegisterChannels(state_, exitLive, REG_TEMPORARY, t, 0)) live += "t" + std::to_string(t) + " ";
  EXPECT_EQ(live, "t10 t12 ");
  // What the update program delivers for the lookups of literals is left as it was.
  EXPECT_EQ(getUpdateProgramLiveOut(state_, REG_TEMPORARY, 11), 0xFu);
  EXPECT_EQ(getUpdateProgramLiveOut(state_, REG_TEMPORARY, 13), 0xFu);
}

}  // namespace
}  // namespace vorna
