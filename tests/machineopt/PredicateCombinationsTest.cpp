// Predicate moves that combine two test results folded into the later test.
#include <gtest/gtest.h>

#include <string>

#include "machine/ChainFixture.h"
#include "machine/Dominators.h"
#include "machine/HwOpcode.h"
#include "machine/OperandEditing.h"
#include "machineopt/predicates/PredicateCombinations.h"

namespace vorna {
namespace {

class PredicateCombinationsTest : public testing::OneBlockChainTest {
protected:
  // p1 = t1 < t2 and p2 = t3 < t4 (subtractions, code 2), then `move` keeping `kept`,
  // read by a move under p3.
  std::uint32_t fold(const char* move, const char* kept, std::uint32_t invertSource = 0,
                     const char* extraReader = nullptr) {
    for (const char* line : {"27 p1 = t1, t2", "27 p2 = t3, t4"}) {
      HwInstruction* test = place(line);
      paramWords(test)[0] = HwOpcode::SUBTRACT;
      paramWords(test)[3] = 2;
    }
    HwInstruction* combination = place(move);
    paramWords(combination)[0] = invertSource;
    HwArgument old = build.argument(kept);
    setPreservedSource(state_, combination, 0, &old);
    place("(p3) 1 r1.7 = t5");
    if (extraReader != nullptr) place(extraReader);
    return foldPredicateCombinations(state_);
  }
  // The folded test keeps p1 where it does not run.
  void expectKeepsP1() const {
    const HwInstruction* folded = block_->firstInstruction->blockNext;
    ASSERT_NE(folded->preservedSources, nullptr);
    ASSERT_NE(folded->preservedSources[0], nullptr);
    EXPECT_EQ(folded->preservedSources[0]->registerType, REG_PREDICATE);
    EXPECT_EQ(folded->preservedSources[0]->registerNumber, 1u);
  }
  std::string line(std::size_t n) const {
    std::string text = instructions();
    for (; n > 0; --n) text.erase(0, text.find('\n') + 1);
    return text.substr(0, text.find('\n'));
  }
};

TEST_F(PredicateCombinationsTest, AConjunctionIsWrittenByTheSecondTestUnderTheFirst) {
  EXPECT_EQ(fold("(p1) 2 p3 = p2", "r31.0"), 1u);
  EXPECT_EQ(line(0), "27 p1 = t1, t2 {w0=7 w3=2}");
  EXPECT_EQ(line(1), "(p1) 27 p3 = t3, t4 {w0=7 w3=2}");
  expectKeepsP1();
  EXPECT_EQ(line(2), "(p3) 1 r1.7 = t5");
}

TEST_F(PredicateCombinationsTest, AConstantTrueSourceMakesADisjunction) {
  // p1 ? true : p2 is p1 or p2: the second test runs where p1 is false.
  EXPECT_EQ(fold("(p1) 2 p3 = r31.1", "p2"), 1u);
  EXPECT_EQ(line(1), "(!p1) 27 p3 = t3, t4 {w0=7 w3=2}");
  expectKeepsP1();
}

TEST_F(PredicateCombinationsTest, AKeptTrueInvertsTheFirstTest) {
  // p1 ? p2 : true is (not p1) or p2: the first test's code is inverted (2 becomes 6).
  EXPECT_EQ(fold("(p1) 2 p3 = p2", "r31.1"), 1u);
  EXPECT_EQ(line(0), "27 p1 = t1, t2 {w0=7 w3=6}");
  EXPECT_EQ(line(1), "(!p1) 27 p3 = t3, t4 {w0=7 w3=2}");
  expectKeepsP1();
}

TEST_F(PredicateCombinationsTest, ALaterTestWithAnotherReaderStays) {
  EXPECT_EQ(fold("(p1) 2 p3 = p2", "r31.0", 0, "(p2) 1 r1.8 = t6"), 0u);
  EXPECT_EQ(line(2), "(p1) 2 p3 = p2");
}

// Tests in two blocks: the later one must run after the other on every path.
class CrossBlockCombinationsTest : public testing::ChainTest {
protected:
  std::uint32_t foldAcross(const char* firstBlock) {
    testing::BuiltFunction f = build.buildFunction("entry: a b; a: join; b: join; join: exit; exit:");
    HwInstruction* first = build("27 p1 = t1, t2");
    HwInstruction* second = build("27 p2 = t3, t4");
    for (HwInstruction* test : {first, second}) {
      paramWords(test)[0] = HwOpcode::SUBTRACT;
      paramWords(test)[3] = 2;
    }
    appendInstruction(state_, f[firstBlock], first);
    appendInstruction(state_, f["join"], second);
    HwInstruction* move = build("(p1) 2 p3 = p2");
    paramWords(move)[0] = 0;
    HwArgument no = build.argument("r31.0");
    setPreservedSource(state_, move, 0, &no);
    appendInstruction(state_, f["join"], move);
    appendInstruction(state_, f["join"], build("(p3) 1 r1.7 = t5"));
    computeDominators(state_, f.function);
    f.function->cfgChanged = 0;
    return foldPredicateCombinations(state_);
  }
};

TEST_F(CrossBlockCombinationsTest, ATestInABlockThatRunsFirstOnEveryPathIsFolded) {
  EXPECT_EQ(foldAcross("entry"), 1u);
}

TEST_F(CrossBlockCombinationsTest, ATestOnOnlyOnePathIsNotReadByTheLaterTest) {
  EXPECT_EQ(foldAcross("a"), 0u);
}

}  // namespace
}  // namespace vorna
