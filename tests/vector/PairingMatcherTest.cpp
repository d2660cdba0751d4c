// The pairing matcher over whole blocks: the block computes the same values afterwards,
// with fewer instructions wherever a pair, a chain or producers fit.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "machine/HwPredicates.h"
#include "machine/ScalarCoreFixture.h"
#include "vector/DualEvaluation.h"
#include "vector/pairing/PairingMatcher.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {
namespace {

class PairingMatcherTest : public testing::ScalarCoreTest {
protected:
  void TearDown() override {
    releasePairingContext(state_, &context_);
    ScalarCoreTest::TearDown();
  }
  void setUpBlock(const std::vector<const char*>& lines, bool secondLayout, std::uint32_t limit) {
    useSecondSlotLayout(secondLayout);
    useSecondaryRegisters(16);
    for (const char* line : lines) attachPairingInfo(state_, place(line));
    initPairingContext(state_, block_, &context_);
    context_.distanceLimit = limit;
    buildGraph();
  }
  void clearBlock() {
    releasePairingContext(state_, &context_);
    releaseBlockDependencyGraph(state_, block_);
    deleteAllInstructions(state_, block_);
  }
  // Runs the block in its order over t1 to t9 and gives the temporaries it writes.
  std::map<std::uint32_t, double> run() {
    testing::DualValues values;
    for (std::uint32_t t = 1; t <= 9; ++t) values.temporaries[t] = 1 + 2 * t;
    std::map<std::uint32_t, double> written;
    for (const HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext) {
      if (inst->opcode != DUAL_OPCODE) {
        values.write(inst->destinations[0], written, values.operation(state_, inst));
        continue;
      }
      values.runDual(state_, inst, written);
    }
    return written;
  }

  PairingContext context_{};
};

TEST_F(PairingMatcherTest, BlocksKeepTheirValues) {
  struct Case {
    const char* name;
    std::vector<const char*> lines;
    std::uint32_t instructionsAfter;
    // On the second slot layout only the pattern tables pair: the chain rewrites and the
    // producer forms would leave duals that no operation pattern encodes.
    bool pairedOnSecondLayout = false;
  };
  const Case cases[] = {
      {"two products", {"8 t20 = t1, t2", "8 t21 = t1, t3"}, 1, true},
      {"a product and its multiply-add reader", {"8 t10 = t1, t2", "9 t20 = t1, t3, t10"}, 1},
      {"products fed by producers",
       {"6 t10 = t1, t2", "6 t11 = t3, t4", "8 t20 = t5, t10", "8 t21 = t11, t6"}, 3},
      {"multiply-adds fed by producers",
       {"6 t10 = t1, t2", "6 t11 = t3, t4", "9 t20 = t5, t6, t10", "9 t21 = t7, t5, t11"}, 3},
      {"a sum fed twice", {"6 t10 = t1, t2", "6 t20 = t10, t3", "6 t21 = t10, t4"}, 2, true},
      {"a multiply-add, its reader and an unrelated multiply-add to finish",
       {"9 t10 = t1, t2, t3", "9 t20 = t3, t1, t10", "9 t22 = t4, t5, t6"}, 2},
  };
  for (bool second : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (second ? ", second layout" : ""));
      setUpBlock(c.lines, second, NO_PAIRING_DISTANCE_LIMIT);
      const auto before = run();
      const bool pairs = !second || c.pairedOnSecondLayout;
      EXPECT_EQ(matchPairsInBlock(state_, block_, &context_), pairs);
      SCOPED_TRACE(instructions());
      const auto after = run();
      for (auto [t, v] : before)
        if (t >= 20) {
          EXPECT_EQ(after.count(t) ? after.at(t) : -1.0, v) << "t" << t;
        }
      EXPECT_LE(count(), pairs ? c.instructionsAfter : c.lines.size());
      // Every group's members carry its number.
      for (std::uint32_t g = 0; g < context_.groupCount; ++g)
        for (const HwInstruction* m = context_.groups[g].firstMember; m; m = requirePairingInfo(state_, m)->nextMember)
          EXPECT_EQ(requirePairingInfo(state_, m)->group, static_cast<std::int32_t>(g));
      clearBlock();
    }
  }
}

TEST_F(PairingMatcherTest, BlocksLeftAlone) {
  const std::vector<const char*> cases[] = {
      {"8 t20 = t1, t2", "11 t21 = t3, t4, t5"},       // no table and no rewrite
      {"8 t20 = t1, t2", "8 t21 = t20, t3"},            // ordered, and a product reads the product
      {"(p1) 8 t20 = t1, t2", "8 t21 = t1, t3"},         // predicated
      {"8 t20 = t1, t2"},
      // The product's only reader must also follow the move, which must follow the product:
      // the two cannot become one instruction.
      {"8 t10 = t1, t2", "1 t1 = t5", "9 t20 = t1, t3, t10"},
  };
  for (const auto& lines : cases) {
    SCOPED_TRACE(lines[0]);
    setUpBlock(lines, false, NO_PAIRING_DISTANCE_LIMIT);
    const std::string before = instructions();
    EXPECT_FALSE(matchPairsInBlock(state_, block_, &context_));
    EXPECT_EQ(instructions(), before);
    EXPECT_EQ(context_.groupCount, 0u);
    clearBlock();
  }
}

// A partner three positions on is beyond a limit of 2 and within a limit of 3.
TEST_F(PairingMatcherTest, DistanceLimitBoundsTheSearch) {
  const std::vector<const char*> lines = {"8 t20 = t1, t2", "11 t30 = t4, t5, t6", "11 t31 = t4, t5, t7",
                                          "8 t21 = t1, t3"};
  for (std::uint32_t limit : {2u, 3u}) {
    SCOPED_TRACE(limit);
    setUpBlock(lines, false, limit);
    EXPECT_EQ(matchPairsInBlock(state_, block_, &context_), limit == 3);
    EXPECT_EQ(count(DUAL_OPCODE), limit == 3 ? 1u : 0u);
    clearBlock();
  }
}

// A dual that reads the results of a group's last dual joins its group and marks the
// results it reads for routing.
TEST_F(PairingMatcherTest, ChainedPairJoinsTheGroup) {
  setUpBlock({"8 t20 = t1, t2", "8 t21 = t1, t3", "8 t22 = t20, t4", "8 t23 = t21, t5"}, false,
             NO_PAIRING_DISTANCE_LIMIT);
  const auto before = run();
  ASSERT_TRUE(matchPairsInBlock(state_, block_, &context_));
  SCOPED_TRACE(instructions());
  const auto after = run();
  for (std::uint32_t t = 20; t <= 23; ++t) {
    EXPECT_EQ(after.count(t) ? after.at(t) : -1.0, before.at(t)) << "t" << t;
  }
  ASSERT_EQ(count(), 2u);
  HwInstruction* first = block_->firstInstruction;
  HwInstruction* second = first->blockNext;
  const PairingInfo* firstInfo = requirePairingInfo(state_, first);
  EXPECT_EQ(firstInfo->group, requirePairingInfo(state_, second)->group);
  EXPECT_EQ(firstInfo->firstFollower, second);
  EXPECT_EQ(firstInfo->nextMember, second);
  EXPECT_NE(firstInfo->routesResult1 | firstInfo->routesResult2, 0u);
}

}  // namespace
}  // namespace vorna
