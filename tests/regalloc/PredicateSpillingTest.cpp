// Predicate spilling: the held mode chosen by the definitions' votes, conversions of the
// other modes, fresh predicates before every use and at a branch, and self-guarded tests.
#include <gtest/gtest.h>

#include <string>

#include "AllocatorFixture.h"
#include "machine/BlockEdges.h"
#include "regalloc/PredicateAllocation.h"
#include "regalloc/PredicateSpilling.h"

namespace vorna {
namespace {

class PredicateSpillingTest : public testing::AllocatorTest {
protected:
  void SetUp() override {
    AllocatorTest::SetUp();
    initSparseBitSet(&created_.predicates, REGISTER_SET_CHUNK_WORDS, 0);
    created_.reserved = -1;
  }
  void TearDown() override {
    clearSparseBitSet(state_, &created_.predicates);
    AllocatorTest::TearDown();
  }
  HwInstruction* test(const char* line, std::uint32_t mode) {
    HwInstruction* inst = place(line);
    paramWords(inst)[4] = mode;
    return inst;
  }
  std::string block() const { return testing::dumpBlock(block_); }
  bool isSpillCreated(std::uint32_t p) { return testSparseBit(state_, &created_.predicates, p) != 0; }

  SpillCreatedPredicates created_{};
};

TEST_F(PredicateSpillingTest, TheMajorityModeIsHeldAndOtherModesAreConverted) {
  test("27 p1 = t1, t2", 0);
  test("(p2) 27 p1 = t1, t3", 5);
  test("(p3) 27 p1 = t1, t4", 0);
  place("(p1) 6 t10 = t1, t2");
  place("(!p1) 6 t11 = t1, t2");
  place("6 t12 = p1, t2");
  EXPECT_EQ(spillPredicate(state_, &created_, 1), 1u);
  // Three uses, three fresh predicates, each tested from t40 just before its use.
  EXPECT_EQ(block(),
            "b2 preds(b1/0) jump b0\n"
            "  28 t40 = t1, t2\n"
            "  (p2) 28 t41 = t1, t3\n"
            "  (p2) 28 t40 = t41, #0\n"
            "  (p3) 28 t40 = t1, t4\n"
            "  27 p8 = t40, #31\n"
            "  (p8) 6 t10 = t1, t2\n"
            "  27 p9 = t40, #31\n"
            "  (!p9) 6 t11 = t1, t2\n"
            "  27 p10 = t40, #31\n"
            "  6 t12 = p10, t2\n");
  for (std::uint32_t p : {8u, 9u, 10u}) EXPECT_TRUE(isSpillCreated(p)) << p;
}

TEST_F(PredicateSpillingTest, ABranchConditionIsTestedAgainAtTheEndOfItsBlock) {
  testing::BuiltFunction function = build.buildFunction("entry: c; c: x y; x: exit; y: exit; exit:");
  HwBlock* c = function["c"];
  HwInstruction* def = build("27 p4 = t1, t2");
  appendInstruction(state_, c, def);
  setBlockPredicatedBranch(state_, c, 4, function["x"], function["y"], 0);
  EXPECT_EQ(spillPredicate(state_, &created_, 4), 1u);
  EXPECT_EQ(testing::dumpInstruction(c->lastInstruction), "27 p8 = t40, #31");
  EXPECT_EQ(c->condition.registerNumber, 8u);
  EXPECT_NE(getRegisterChannels(state_, c->registers, REG_PREDICATE, 8, 0), 0u);
}

TEST_F(PredicateSpillingTest, ASelfGuardedTestIsCombinedIntoTheHeldValue) {
  test("27 p1 = t1, t2", 0);
  test("(p1) 27 p1 = t1, t3", 0);
  place("(p1) 6 t10 = t1, t2");
  spillPredicate(state_, &created_, 1);
  EXPECT_EQ(block(),
            "b2 preds(b1/0) jump b0\n"
            "  28 t40 = t1, t2\n"
            "  28 t41 = t1, t3\n"
            "  101 t40 = t40, t41\n"
            "  27 p8 = t40, #31\n"
            "  (p8) 6 t10 = t1, t2\n");
}

TEST_F(PredicateSpillingTest, ATestThatCannotWriteATemporaryCopiesItsPredicateOut) {
  // Two destinations: the test keeps writing a predicate, a fresh one, copied into t40.
  place("(p1) 27 p1, t5 = t1, t2");
  place("(p1) 6 t10 = t1, t2");
  spillPredicate(state_, &created_, 1);
  EXPECT_EQ(block(),
            "b2 preds(b1/0) jump b0\n"
            "  27 p8 = t40, #31\n"
            "  (p8) 27 p8, t5 = t1, t2\n"
            "  105 p8, t40 = #0, p8\n"
            "  27 p9 = t40, #31\n"
            "  (p9) 6 t10 = t1, t2\n");
}

TEST_F(PredicateSpillingTest, ADefinitionOtherThanATestIsAnInternalError) {
  place("6 p1 = t1, t2");
  place("(p1) 6 t10 = t1, t2");
  EXPECT_BACKEND_INTERNAL_ERROR(spillPredicate(state_, &created_, 1));
}

}  // namespace
}  // namespace vorna
