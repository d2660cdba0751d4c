// Predicate spilling: the held mode chosen by the definitions' votes, conversions of the
// other modes, fresh predicates before every use and at a branch, and self-guarded tests.
#include <gtest/gtest.h>

#include <string>

#include "AllocatorFixture.h"
#include "machine/BlockEdges.h"
#include "machine/OperandEditing.h"
#include "regalloc/PredicateAllocation.h"
#include "regalloc/PredicateSpilling.h"
#include "regalloc/RegisterGroup.h"

namespace vorna {
namespace {

class PredicateSpillingTest : public testing::AllocatorTest {
protected:
  void SetUp() override {
    AllocatorTest::SetUp();
    // Spilling runs inside allocation, where the register groups exist: the two results of
    // a byte-mask test form one.
    createRegisterGroupMap(state_);
    initSparseBitSet(&created_.predicates, REGISTER_SET_CHUNK_WORDS, 0);
    created_.reserved = -1;
  }
  void TearDown() override {
    clearSparseBitSet(state_, &created_.predicates);
    AllocatorTest::TearDown();
  }
  // Inner opcodes of vector tests: one that replicates a single channel, one that does not.
  static constexpr std::uint32_t REPLICATED_INNER = 155;
  static constexpr std::uint32_t WIDE_INNER = 165;
  HwInstruction* vectorTest(const std::string& line, std::uint32_t inner, std::uint32_t form, std::uint32_t swizzle0,
                            std::uint32_t swizzle1) {
    HwInstruction* inst = place(line.c_str());
    std::uint32_t* words = paramWords(inst);
    words[0] = swizzle0;
    words[1] = swizzle1;
    words[12] = 0;
    words[13] = 0;
    words[19] = inner;
    words[22] = form;
    return inst;
  }
  // The block's instructions with their parameter words other than the unset (-1) ones.
  std::string blockWithParams() const {
    std::string text;
    for (const HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext)
      text.append(withoutUnsetWords(testing::dumpInstruction(inst, true))).append("\n");
    return text;
  }
  static std::string withoutUnsetWords(std::string line) {
    for (std::size_t at = line.find("=-1"); at != std::string::npos; at = line.find("=-1")) {
      std::size_t start = line.rfind('w', at);
      std::size_t end = at + 3;
      if (line[end] == ' ') ++end;
      else if (line[start - 1] == ' ') --start;
      line.erase(start, end - start);
    }
    return line;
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

// Vector tests write temporaries through the grouped form: the held mode's definition
// writes the held temporary, a self-guarded one is combined, another mode is converted.
TEST_F(PredicateSpillingTest, VectorTestsWriteTemporariesInTheirGroupedForm) {
  vectorTest("183 p1, _, _, _ = t1, v, v, v, v, t2, v, v, v, v", REPLICATED_INNER, 1, 0x249, 0);
  vectorTest("(p1) 183 p1, _, _, _ = t3, v, v, v, v, t4, v, v, v, v", WIDE_INNER, 1, 0x688, 0x688);
  vectorTest("(p2) 183 p1, _, _, _ = t3, v, v, v, v, t4, v, v, v, v", WIDE_INNER, 3, 0x688, 0);
  place("(p1) 6 t10 = t5, t6");
  EXPECT_EQ(spillPredicate(state_, &created_, 1), 1u);
  // Modes 1 (y broadcast), 7 (no vote) and 4: the tie between 1 and 4 keeps 1.
  EXPECT_EQ(blockWithParams(),
            "185 t40, t41 = t1, v, v, v, v, t2, v, v, v, v {w0=1672 w19=155 w21=1 w22=1 w25=4}\n"
            "185 t42, t43 = t3, v, v, v, v, t4, v, v, v, v {w0=1672 w1=1672 w19=165 w21=1 w22=1 w25=4}\n"
            "101 t40 = t40, t42 {}\n"
            "(p2) 185 t44, t45 = t3, v, v, v, v, t4, v, v, v, v {w0=1672 w19=165 w21=1 w22=3 w25=4}\n"
            "(p2) 28 t40 = t44, r6.112 {w0=102 w3=4 w5=4}\n"
            "27 p8 = t40, #23 {w0=98 w3=9}\n"
            "(p8) 6 t10 = t5, t6 {}\n");
  EXPECT_EQ(block_->firstInstruction->liveMasks[0], 2u);
}

// A replicated test must test the channel its mode keeps; other tests need identity swizzles.
TEST_F(PredicateSpillingTest, VectorTestsWithOtherSwizzlesAreInternalErrors) {
  struct Case {
    std::uint32_t inner, swizzle0, swizzle1;
  } const cases[] = {{WIDE_INNER, 0x60A, 0}, {WIDE_INNER, 0x688, 0x249}, {REPLICATED_INNER, 0x249, 0x492}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.swizzle0);
    restart();
    vectorTest("183 p1, _, _, _ = t1, v, v, v, v, t2, v, v, v, v", c.inner, 1, c.swizzle0, c.swizzle1);
    place("(p1) 6 t10 = t5, t6");
    EXPECT_BACKEND_INTERNAL_ERROR(spillPredicate(state_, &created_, 1));
  }
}

// A per-channel test of four predicates that keeps an old value writes one temporary, and
// guarded tests move its live channels into the predicates.
TEST_F(PredicateSpillingTest, AFourPredicateTestKeepingOldValuesGoesThroughATemporary) {
  HwInstruction* four =
      vectorTest("(p0,p1,p2,p3) 183 p4, p5, p6, p7 = t1, v, v, v, v, t2, v, v, v, v", REPLICATED_INNER, 1, 0x688, 0x688);
  const HwArgument old = four->destinations[0];
  setPreservedSource(state_, four, 0, &old);
  four->liveMasks[2] = 0;
  place("(p4) 6 t10 = t5, t6");
  place("(p5) 6 t11 = t5, t6");
  EXPECT_EQ(spillPredicate(state_, &created_, 4), 1u);
  // Channel z is not live and gets no test; p4's test writes the held temporary t40.
  EXPECT_EQ(blockWithParams(),
            "185 t41, t42 = t1, v, v, v, v, t2, v, v, v, v {w0=1672 w1=1672 w19=155 w21=1 w22=1 w25=4}\n"
            "(p0) 28 t40 = t41, #31 {w0=98 w3=9 w5=4}\n"
            "(p1) 27 p5 = t41, #23 {w0=98 w3=9}\n"
            "(p3) 27 p7 = t41, #7 {w0=98 w3=9}\n"
            "27 p8 = t40, #31 {w0=98 w3=9}\n"
            "(p8) 6 t10 = t5, t6 {}\n"
            "(p5) 6 t11 = t5, t6 {}\n");
  EXPECT_EQ(four->liveMasks[0], 0xBu);
  ASSERT_NE(block_->firstInstruction->blockNext->preservedSources[0], nullptr);
  EXPECT_EQ(testing::dumpArgument(*block_->firstInstruction->blockNext->preservedSources[0]), "t40");
}

// Source 1 in an odd register read as xxxx: a broadcast source 0 turns its channel
// arguments so that the channel read comes first.
TEST_F(PredicateSpillingTest, ABroadcastBesideAnOddSourceIsNormalised) {
  struct Case {
    std::uint32_t format, swizzle0;
    const char* source1;
    const char* after;
  } const cases[] = {
      {0, 0x492, "r6.1", "183 p1, _, _, _ = v, #3, #4, #1, #2, r6.1, v, v, v, v {w19=155 w22=1 w25=4}"},
      {1, 0x6DB, "r6.1", "183 p1, _, _, _ = v, #2, #3, #4, #1, r6.1, v, v, v, v {w0=585 w12=1 w19=155 w22=1 w25=4}"},
      {0, 0x492, "r6.2", "183 p1, _, _, _ = v, #1, #2, #3, #4, r6.2, v, v, v, v {w0=1170 w19=155 w22=1 w25=4}"},
  };
  for (const Case& c : cases) {
    restart();
    HwInstruction* t = vectorTest(std::string("183 p1, _, _, _ = v, #1, #2, #3, #4, ").append(c.source1).append(", v, v, v, v"),
                                  REPLICATED_INNER, 1, c.swizzle0, 0);
    paramWords(t)[12] = c.format;
    std::uint32_t canWrite = 0;
    getVectorTestMode(state_, t, &canWrite);
    EXPECT_EQ(canWrite, 1u);
    EXPECT_EQ(withoutUnsetWords(testing::dumpInstruction(t, true)), c.after);
  }
  restart();
  HwInstruction* t = vectorTest("183 p1, _, _, _ = v, #1, #2, #3, #4, r6.1, v, v, v, v", REPLICATED_INNER, 1, 0x688, 0);
  std::uint32_t canWrite = 0;
  EXPECT_BACKEND_INTERNAL_ERROR(getVectorTestMode(state_, t, &canWrite));
}

}  // namespace
}  // namespace vorna
