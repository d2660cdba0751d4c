// Block reordering that keeps guarded instructions beside the tests of their predicates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "machine/ChainFixture.h"
#include "machineopt/predicates/PredicateReordering.h"

namespace vorna {
namespace {

class PredicateReorderingTest : public testing::OneBlockChainTest {
protected:
  std::vector<HwInstruction*> placeAll(const std::vector<const char*>& lines) {
    std::vector<HwInstruction*> placed;
    for (const char* line : lines) placed.push_back(place(line));
    return placed;
  }
  // The new place of each instruction, in the old order.
  std::vector<int> newPlaces(const std::vector<HwInstruction*>& old) {
    std::vector<int> places;
    for (const HwInstruction* inst : old) {
      int at = 0;
      for (const HwInstruction* i = block_->firstInstruction; i != inst; i = i->blockNext) ++at;
      places.push_back(at);
    }
    return places;
  }
};

TEST_F(PredicateReorderingTest, GuardedInstructionsFollowTheirTest) {
  state_->descriptionParameterA = 0xFFFFFFFFu;
  const auto old = placeAll({"27 p1 = t1, t2", "6 t3 = t4, t5", "6 t6 = t4, t5", "(p1) 1 t7 = t8",
                             "(p1) 6 t9 = t7, t3"});
  reorderBlockForPredicates(state_, block_);
  // The second guarded add waits for t3: the test waits until both can follow it.
  EXPECT_EQ(newPlaces(old), (std::vector<int>{2, 0, 1, 3, 4}));
}

TEST_F(PredicateReorderingTest, NoInstructionMovesFurtherThanTheDistanceLimit) {
  state_->descriptionParameterA = 4;
  std::vector<const char*> lines = {"27 p1 = t1, t2"};
  for (int n = 0; n < 8; ++n) lines.push_back("6 t3 = t4, t5");
  lines.push_back("(p1) 1 t7 = t8");
  lines.push_back("(p1) 1 t9 = t8");
  const auto old = placeAll(lines);
  reorderBlockForPredicates(state_, block_);
  const std::vector<int> places = newPlaces(old);
  for (std::size_t n = 0; n < places.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_LE(std::abs(places[n] - static_cast<int>(n)), 4);
  }
  EXPECT_EQ(places[9], 5);  // the guarded moves still came forward as far as allowed
  EXPECT_EQ(places[10], 6);
}

TEST_F(PredicateReorderingTest, ABlockWithoutPredicatesKeepsItsOrderAndAnEmptyBlockStaysEmpty) {
  state_->descriptionParameterA = 0xFFFFFFFFu;
  const auto old = placeAll({"6 t3 = t4, t5", "6 t6 = t3, t5", "8 t7 = t4, t4"});
  reorderBlockForPredicates(state_, block_);
  EXPECT_EQ(newPlaces(old), (std::vector<int>{0, 1, 2}));
  deleteAllInstructions(state_, block_);
  reorderBlockForPredicates(state_, block_);
  EXPECT_EQ(block_->firstInstruction, nullptr);
}

}  // namespace
}  // namespace vorna
