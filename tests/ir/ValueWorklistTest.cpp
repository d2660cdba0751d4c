// The id-ordered value worklist against an ordered set doing the same edits.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "ir/ValueWorklist.h"
#include "support/InternalError.h"
#include "support/IrBuilders.h"

namespace vorna {
namespace {

using testing::IrTest;

class ValueWorklistTest : public IrTest {};

TEST_F(ValueWorklistTest, HandsOutLowestIdFirstThroughEraseAndReinsert) {
  std::vector<IrValue*> values;
  for (std::uint32_t i = 0; i < 40; ++i) values.push_back(value(f32(1), i));

  ValueWorklist worklist;
  std::set<std::uint32_t> reference;
  auto insert = [&](std::uint32_t i) {
    EXPECT_EQ(worklist.insert(values[i]), reference.insert(values[i]->getId()).second) << i;
  };
  auto erase = [&](std::uint32_t i) {
    worklist.erase(values[i]);
    reference.erase(values[i]->getId());
  };
  auto takeFirst = [&]() {
    ASSERT_FALSE(reference.empty());
    IrValue* taken = worklist.takeFirst();
    EXPECT_EQ(taken->getId(), *reference.begin());
    reference.erase(reference.begin());
  };

  // Out of order, with repeats.
  for (std::uint32_t i : {30u, 4u, 17u, 4u, 39u, 0u, 22u, 30u, 9u}) insert(i);
  EXPECT_EQ(worklist.size(), reference.size());
  takeFirst();
  // Erased members stay in the heap; one erased and inserted again is handed out once.
  erase(9);
  erase(17);
  insert(17);
  erase(33);  // never a member
  EXPECT_FALSE(worklist.contains(values[9]));
  EXPECT_TRUE(worklist.contains(values[17]));
  takeFirst();
  // Lower ids than those taken can still come in.
  insert(1);
  insert(9);
  while (!reference.empty()) {
    EXPECT_EQ(worklist.size(), reference.size());
    takeFirst();
  }
  EXPECT_TRUE(worklist.empty());
  EXPECT_INTERNAL_ERROR(worklist.takeFirst());
  // The worklist serves again after emptying, the erased entries long gone.
  insert(2);
  takeFirst();
  EXPECT_TRUE(worklist.empty());
}

// Members put in at once are ordered together when first taken, a few put in between takes
// one at a time; ids spread over many words of the membership bits.
TEST_F(ValueWorklistTest, KeepsOrderForBatchesAndSingleInsertsBetweenTakes) {
  std::vector<IrValue*> values;
  for (std::uint32_t i = 0; i < 300; ++i) values.push_back(value(f32(1), i));
  ValueWorklist worklist;
  std::set<std::uint32_t> reference;
  auto insert = [&](std::uint32_t i) {
    worklist.insert(values[i]);
    reference.insert(values[i]->getId());
  };
  auto takeFirst = [&]() {
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(worklist.takeFirst()->getId(), *reference.begin());
    reference.erase(reference.begin());
  };
  for (std::uint32_t i = 300; i-- > 0;)
    if (i % 3 != 0) insert(i);
  takeFirst();
  for (std::uint32_t round = 0; round < 60; ++round) {
    // A lower id than the next one out, and one far above it.
    insert(round * 3);
    insert(299 - round);
    takeFirst();
    takeFirst();
  }
  while (!reference.empty()) takeFirst();
  EXPECT_TRUE(worklist.empty());
}

// Large batches sorted into the run and merged with what is left of it, small ones kept in
// the heap, erasures of members in either, over ids that need more than one sorting digit.
TEST_F(ValueWorklistTest, MatchesOrderedSetOverLargeBatchesAndErasures) {
  std::vector<IrValue*> values;
  for (std::uint32_t i = 0; i < 6000; ++i) values.push_back(value(f32(1), i));
  // The builders may number from any start; the ids only need to reach past one digit.
  ASSERT_GT(values.back()->getId(), 4096u);
  std::mt19937 random(7);
  ValueWorklist worklist;
  std::set<std::uint32_t> reference;
  auto pick = [&]() { return values[random() % values.size()]; };
  for (std::uint32_t round = 0; round < 40; ++round) {
    const std::uint32_t inserts = round % 4 == 0 ? 1500 : round % 4 == 1 ? 40 : round % 4 == 2 ? 5 : 300;
    for (std::uint32_t i = 0; i < inserts; ++i) {
      IrValue* inserted = pick();
      ASSERT_EQ(worklist.insert(inserted), reference.insert(inserted->getId()).second);
    }
    for (std::uint32_t i = 0; i < inserts / 5; ++i) {
      IrValue* erased = pick();
      worklist.erase(erased);
      reference.erase(erased->getId());
    }
    for (std::uint32_t i = 0; i < 200 && !reference.empty(); ++i) {
      ASSERT_EQ(worklist.takeFirst()->getId(), *reference.begin());
      reference.erase(reference.begin());
    }
    ASSERT_EQ(worklist.size(), reference.size());
  }
  while (!reference.empty()) {
    ASSERT_EQ(worklist.takeFirst()->getId(), *reference.begin());
    reference.erase(reference.begin());
  }
  EXPECT_TRUE(worklist.empty());
}

}  // namespace
}  // namespace vorna
