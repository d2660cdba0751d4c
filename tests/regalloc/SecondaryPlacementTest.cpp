// Placement of secondary registers: packing, padding, look-ahead and the fallback.
#include <gtest/gtest.h>

#include "machine/BackendMemory.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterChain.h"
#include "support/MachineBuilder.h"

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "regalloc/ConstantBindings.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/SecondaryPlacement.h"
#include "regalloc/SecondaryRegisters.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

template <typename... Parts>
std::string joined(const Parts&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

class SecondaryPlacementTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    state_->temporaryInfo = createRegisterInfoMap(state_);
    createRegisterGroupMap(state_);
    state_->flags2 |= 1u << 2;
    state_->flags |= STATE_CONSTANT_RANGES_BUILT;
    enableRegisterChains(state_);
  }
  void ranges(std::uint32_t count, std::initializer_list<SecondaryReservation> reserved) {
    SecondaryLayout layout{};
    layout.registerCount = count;
    for (const SecondaryReservation& r : reserved) layout.records[layout.recordCount++] = r;
    createSecondaryUpdateProgramFrom(state_, layout);
  }
  // A run of `count` literals linked as one group; the head's temporary.
  std::uint32_t group(std::uint32_t count, std::uint32_t alignment, std::uint32_t firstValue) {
    std::uint32_t numbers[8];
    for (std::uint32_t i = 0; i < count; ++i)
      createChannelBinding(state_, static_cast<std::int32_t>(firstValue + i), CHANNEL_LITERAL, 0xFFFFFFFF, 0, 0, 1,
                           0xF, -1, nullptr, nullptr, &numbers[i]);
    if (count > 1) linkRegisterRun(state_, numbers, count, alignment);
    else if (alignment) setGroupAlignment(state_, findRegisterGroupNode(state_, numbers[0]), alignment, true);
    return numbers[0];
  }
  // "value@register" in channel-list order; fillers show as f.
  std::string placed() {
    std::string out;
    for (ConstantChannel* c = getSecondaryRegisterFile(state_)->channelHead; c; c = c->next) {
      out += out.empty() ? "" : " ";
      out += (c->element == -1 ? std::string("f") : std::to_string(c->element)) + "@" +
             std::to_string(c->binding->array->backing.registerNumber);
    }
    return out;
  }
};

TEST_F(SecondaryPlacementTest, EvenGroupAtAnOddCursorGetsOneFiller) {
  ranges(16, {{1, 0, 1}, {1, 5, 3}});  // runs {1,4} {8,8}
  group(3, GROUP_ALIGN_EVEN, 100);
  placeSecondaryRegisters(state_);
  EXPECT_EQ(placed(), "f@1 100@2 101@3 102@4");
  EXPECT_NE(state_->flags & (1u << 31), 0u);
  // The filler joined the run below the group.
  RegisterGroup* filler = findRegisterGroupNode(state_, 3);
  ASSERT_NE(filler, nullptr);
  EXPECT_EQ(filler->next, findRegisterGroupNode(state_, 0));
}

TEST_F(SecondaryPlacementTest, GroupThatDoesNotFitMovesToTheNextRun) {
  ranges(12, {{1, 2, 2}});  // runs {0,2} {4,8}
  group(3, GROUP_ALIGN_NONE, 100);
  placeSecondaryRegisters(state_);
  EXPECT_EQ(placed(), "f@0 f@1 100@4 101@5 102@6");
  EXPECT_EQ(state_->secondaryRegistersUsed, 5u);
}

TEST_F(SecondaryPlacementTest, LongestFirstAndSingletonsFillTheGaps) {
  ranges(8, {});
  group(1, GROUP_ALIGN_NONE, 1);
  group(2, GROUP_ALIGN_NONE, 10);
  group(3, GROUP_ALIGN_ODD, 20);
  placeSecondaryRegisters(state_);
  // At 0 (even) the unaligned buckets offer the pair (even length) before the single; at
  // 2 the single; the odd group then starts at 3.
  EXPECT_EQ(placed(), "10@0 11@1 1@2 20@3 21@4 22@5");
}

TEST_F(SecondaryPlacementTest, ExhaustedRangesPlaceOutOfAlignment) {
  ranges(3, {{1, 0, 1}});  // one run {1,2}
  const std::uint32_t head = group(2, GROUP_ALIGN_EVEN, 100);
  placeSecondaryRegisters(state_);
  EXPECT_EQ(placed(), "100@1 101@2");
  EXPECT_EQ(findRegisterGroupNode(state_, head)->alignment, static_cast<std::uint32_t>(GROUP_ALIGN_ODD));
}

TEST_F(SecondaryPlacementTest, ComputedValuesGetTheirBankAndNewBindingsArePlacedAtOnce) {
  ranges(8, {});
  HwArgument value;
  ConstantBinding* computed = createValueBinding(state_, 0, 0, 1, &value);
  group(1, GROUP_ALIGN_NONE, 5);
  placeSecondaryRegisters(state_);
  EXPECT_EQ(computed->array->backing.registerType, REG_HARDWARE_3);
  ConstantChannel* later = nullptr;
  const std::uint32_t seven = 7;
  findOrCreateLiteralChannel(state_, &seven, &later);
  EXPECT_EQ(later->binding->array->backing.registerNumber, 1u);
}

TEST_F(SecondaryPlacementTest, NoRoomAtAllIsAnInternalError) {
  ranges(2, {});
  group(3, GROUP_ALIGN_NONE, 1);
  EXPECT_BACKEND_INTERNAL_ERROR(placeSecondaryRegisters(state_));
}

TEST_F(SecondaryPlacementTest, AConstantRangeIsPlacedWholeAndItsPositionsResolved) {
  ranges(16, {{1, 0, 10}});  // one run {10,6}
  // A range of four elements of scale 4, linked as one group as the group builder does.
  const std::uint32_t arrayIndex = createIndexableArray(state_, 5, 0xFFFFFFFFu, 4, 4);
  IndexableArray* array = getIndexableArray(state_, arrayIndex);
  auto* range = allocateBackendArray<ConstantRange>(state_, 1);
  range->indexableArrayIndex = static_cast<std::int32_t>(arrayIndex);
  getSecondaryRegisterFile(state_)->rangeHead = getSecondaryRegisterFile(state_)->rangeTail = range;
  std::uint32_t numbers[4];
  for (std::uint32_t k = 0; k < 4; ++k) {
    numbers[k] = array->firstTemporary + k;
    createChannelBinding(state_, static_cast<std::int32_t>(4 * k), 0, 1, 0, 0, 1, 0xF,
                         static_cast<std::int32_t>(numbers[k]), range, nullptr, nullptr);
  }
  linkRegisterRun(state_, numbers, 4, GROUP_ALIGN_NONE);
  group(1, GROUP_ALIGN_NONE, 500);
  // An immediate read of element 2 (a base term of the array's offset table: register units,
  // lowest base 2, factor 1), and a placeholder that wants the range's first register + 2.
  const std::uint32_t term = findOrAddArrayOffset(state_, arrayIndex, 4, 2, 1);
  HwInstruction* read = testing::MachineBuilder(state_)(
      joined("2 t1 = i", std::to_string(arrayIndex), "+" + std::to_string(term) + ", #0"));
  testing::BuiltFunction f = testing::MachineBuilder(state_).buildFunction("exit:");
  appendInstruction(state_, f["exit"], read);
  ConstantChannel* placeholder = nullptr;
  ASSERT_TRUE(createPlaceholderChannel(state_, &placeholder));
  findOrCreateRegisterGroupNode(state_, placeholder->binding->array->elementNumbers[0]);
  addConstantRangePending(state_, range, placeholder, nullptr, 1, 4, 2);
  placeSecondaryRegisters(state_);
  // The range's head goes last among the classes but is placed whole.
  EXPECT_EQ(placed(), "500@10 14@11 0@12 4@13 8@14 12@15");
  EXPECT_EQ(read->sources[0].registerType, REG_IMMEDIATE);
  EXPECT_EQ(read->sources[0].registerNumber, 14u);
  EXPECT_EQ(placeholder->format, static_cast<std::uint32_t>(CHANNEL_LITERAL));
  EXPECT_EQ(placeholder->element, 14);
}

TEST_F(SecondaryPlacementTest, AValueReadForAHalfPrecisionResultGoesFirst) {
  ranges(8, {});
  group(1, GROUP_ALIGN_NONE, 100);
  const std::uint32_t read = group(1, GROUP_ALIGN_NONE, 200);
  testing::BuiltFunction f = testing::MachineBuilder(state_).buildFunction("exit:");
  appendInstruction(state_, f["exit"],
                    testing::MachineBuilder(state_)(
                        joined("6 t", std::to_string(newTemporary(state_)), ":h = t", std::to_string(read), ", #0")));
  placeSecondaryRegisters(state_);
  EXPECT_EQ(placed(), "200@0 100@1");
}

class CappedFieldPlacementTest : public SecondaryPlacementTest {
protected:
  // `plainValues` literals, then the value 500 read through the first channel of vector
  // source 0 of a vector multiply, a field that names 64-bit registers up to 62 (32-bit
  // register 124).
  std::string placeBesideACappedRead(std::uint32_t plainValues) {
    ranges(128, {});
    for (std::uint32_t v = 0; v < plainValues; ++v) group(1, GROUP_ALIGN_NONE, v);
    const std::uint32_t read = group(1, GROUP_ALIGN_NONE, 500);
    testing::BuiltFunction f = testing::MachineBuilder(state_).buildFunction("exit:");
    appendInstruction(state_, f["exit"],
                      testing::MachineBuilder(state_)(joined("155 t", std::to_string(newTemporary(state_)), " = v, t",
                                                             std::to_string(read), ", v, v, v, v, v, v, v, v")));
    placeSecondaryRegisters(state_);
    return placed();
  }
};

TEST_F(CappedFieldPlacementTest, AValueReadThroughTheCappedFieldTakesItsTurnBeforeTheCap) {
  // In creation order it would take register 126; without an alignment it needs no padding
  // and goes in when only its own register is left below the cap.
  const std::string order = placeBesideACappedRead(126);
  EXPECT_EQ(order.substr(0, 8), "0@0 1@1 ");
  EXPECT_EQ(order.substr(order.size() - 39), "122@122 123@123 500@124 124@125 125@126");
}

TEST_F(CappedFieldPlacementTest, PlacementKeepsItsOrderWhileEveryRegisterFitsTheField) {
  EXPECT_EQ(placeBesideACappedRead(2), "0@0 1@1 500@2");
}

// A constant range read by an index that counts its registers in pairs must start at an even
// register: its base term, (first register x 4 / 8 + 1), has no value at an odd one.
struct PairAddressedCase {
  const char* name;
  std::uint32_t registers;
  std::vector<SecondaryReservation> reserved;
  std::uint32_t singles;
  const char* placed;
  std::uint32_t baseTerm;
};

void PrintTo(const PairAddressedCase& c, std::ostream* out) { *out << c.name; }

class PairAddressedRangeTest : public SecondaryPlacementTest,
                               public ::testing::WithParamInterface<PairAddressedCase> {};

TEST_P(PairAddressedRangeTest, StartsEvenWhereverItGoes) {
  const PairAddressedCase& c = GetParam();
  SecondaryLayout layout{};
  layout.registerCount = c.registers;
  for (const SecondaryReservation& r : c.reserved) layout.records[layout.recordCount++] = r;
  createSecondaryUpdateProgramFrom(state_, layout);
  const std::uint32_t arrayIndex = createIndexableArray(state_, 5, 0xFFFFFFFFu, 4, 4);
  IndexableArray* array = getIndexableArray(state_, arrayIndex);
  array->pairAddressed = 1;
  auto* range = allocateBackendArray<ConstantRange>(state_, 1);
  range->indexableArrayIndex = static_cast<std::int32_t>(arrayIndex);
  getSecondaryRegisterFile(state_)->rangeHead = getSecondaryRegisterFile(state_)->rangeTail = range;
  std::uint32_t numbers[4];
  for (std::uint32_t k = 0; k < 4; ++k) {
    numbers[k] = array->firstTemporary + k;
    createChannelBinding(state_, static_cast<std::int32_t>(4 * k), 0, 0xFFFFFFFF, 0, 0, 1, 0xF,
                         static_cast<std::int32_t>(numbers[k]), range, nullptr, nullptr);
  }
  linkRegisterRun(state_, numbers, 4, GROUP_ALIGN_EVEN);
  for (std::uint32_t v = 0; v < c.singles; ++v) group(1, GROUP_ALIGN_NONE, 100 + v);
  const std::uint32_t term = findOrAddArrayOffset(state_, arrayIndex, 8, 1, 1);
  HwInstruction* read = testing::MachineBuilder(state_)(
      joined("2 t1 = i", std::to_string(arrayIndex), "+" + std::to_string(term) + ", #0"));
  testing::BuiltFunction f = testing::MachineBuilder(state_).buildFunction("exit:");
  appendInstruction(state_, f["exit"], read);
  placeSecondaryRegisters(state_);
  EXPECT_EQ(placed(), c.placed);
  EXPECT_EQ(read->sources[0].registerType, REG_IMMEDIATE);
  EXPECT_EQ(read->sources[0].registerNumber, c.baseTerm);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairAddressedRangeTest,
    ::testing::Values(
        // No spare register for padding: the range goes first, at the even start.
        PairAddressedCase{"FullFile", 7, {}, 3, "0@0 4@1 8@2 12@3 100@4 101@5 102@6", 1},
        // A spare register pays for the padding, and the usual order stands.
        PairAddressedCase{"OneSpare", 8, {}, 3, "100@0 101@1 102@2 f@3 0@4 4@5 8@6 12@7", 3},
        // Two runs, the first starting odd: the longest range does not take it unpadded.
        PairAddressedCase{"OddFirstRun", 16, {{1, 0, 1}, {1, 5, 3}}, 0, "f@1 f@2 f@3 f@4 0@8 4@9 8@10 12@11", 5}),
    [](const ::testing::TestParamInfo<PairAddressedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorna
