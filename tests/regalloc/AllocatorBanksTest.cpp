// Bank ranges: parity splits into pairs and singles, and table building.
#include <gtest/gtest.h>

#include "regalloc/AllocatorBanks.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Checks how a register range is split by parity into pairs and singles, and how ranges with their
// even and odd splits collect in a bank table. The first test fixes the numbers of the split; the
// second reads the same kind of split back from the ranges of a table.
class AllocatorBanksTest : public testing::BackendTest {};

TEST_F(AllocatorBanksTest, ParitySplits) {
  struct Case {
    std::uint32_t first, count, parity;
    // The firsts count in steps of two registers: index k stands for register 2k + parity, so [3,
    // 7) with parity 1 has pairFirst 1, the pair 3-4. An empty set has first -1 and count 0.
    ParityRange expected;
  };
  const Case cases[] = {
      {0, 5, 0, {0, 2, 0, 3}},    // pairs 0-1, 2-3; singles 0, 2, 4
      {0, 5, 1, {0, 2, 0, 2}},    // pairs 1-2, 3-4; singles 1, 3
      {0, 1, 1, {-1, 0, -1, 0}},  // no odd register at all
      {0, 1, 0, {-1, 0, 0, 1}},   // one single, no pair
      {3, 0, 0, {-1, 0, -1, 0}},  // an empty range
      {3, 4, 0, {2, 1, 2, 2}},    // [3, 7): pair 4-5; singles 4, 6
      {3, 4, 1, {1, 2, 1, 2}},    // pairs 3-4, 5-6; singles 3, 5
  };
  for (const Case& c : cases) {
    ParityRange out{};
    computeParityRanges(state_, &out, c.first, c.count, c.parity);
    SCOPED_TRACE(::testing::Message() << c.first << "+" << c.count << " parity " << c.parity);
    EXPECT_EQ(out.pairFirst, c.expected.pairFirst);
    EXPECT_EQ(out.pairCount, c.expected.pairCount);
    EXPECT_EQ(out.singleFirst, c.expected.singleFirst);
    EXPECT_EQ(out.singleCount, c.expected.singleCount);
  }
  ParityRange out{};
  EXPECT_BACKEND_INTERNAL_ERROR(computeParityRanges(state_, &out, 0, 4, 2));
}

TEST_F(AllocatorBanksTest, TablesHoldUpToFourRanges) {
  BankTable table{};
  appendBankRange(state_, &table, BANK_TYPE7, 0, 4);
  appendBankRange(state_, &table, BANK_TEMP, 2, 3);
  EXPECT_EQ(table.count, 2u);
  EXPECT_EQ(table.ranges[1].mask, 8u);
  EXPECT_EQ(table.ranges[1].workingFirst, 2u);
  EXPECT_EQ(table.ranges[1].even.pairFirst, 1);  // pair 2-3
  EXPECT_EQ(table.ranges[1].odd.singleCount, 1u);
  EXPECT_BACKEND_INTERNAL_ERROR(appendBankRange(state_, &table, BANK_NONE, 0, 1));
  appendBankRange(state_, &table, BANK_TYPE2, 0, 1);
  appendBankRange(state_, &table, BANK_TYPE1, 0, 1);
  // The refused BANK_NONE took no place, so this would be the fifth range.
  EXPECT_BACKEND_INTERNAL_ERROR(appendBankRange(state_, &table, BANK_TYPE2, 0, 1));
}

}  // namespace
}  // namespace vorna
