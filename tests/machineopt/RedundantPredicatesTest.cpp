// Dropping predicates whose readers all run under the same predicate, and the readers
// that keep an instruction predicated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/ChainFixture.h"
#include "machine/OperandEditing.h"
#include "machineopt/redundancy/RedundantPredicates.h"

namespace vorna {
namespace {

class RedundantPredicatesTest : public testing::OneBlockChainTest {
protected:
  // The first line is the candidate; it keeps t9 while its predicate is false.
  std::string removeIn(const std::vector<const char*>& lines) {
    deleteAllInstructions(state_, block_);
    HwInstruction* candidate = nullptr;
    for (const char* line : lines) {
      HwInstruction* inst = place(line);
      if (candidate == nullptr) candidate = inst;
    }
    HwArgument old = build.argument("t9");
    setPreservedSource(state_, candidate, 0, &old);
    std::uint32_t changed = 0;
    removeRedundantPredicatesInBlock(state_, block_, &changed);
    EXPECT_EQ(changed, 1u);  // the readers write nothing kept: they lose their predicates
    return instructions();
  }
};

TEST_F(RedundantPredicatesTest, InstructionsReadOnlyUnderTheirOwnPredicateRunAlways) {
  const std::string after = removeIn({"(p1) 6 t2 = t1, t3", "(p1) 6 t4 = t2, t3", "(p1) 1 r1.7 = t2"});
  EXPECT_EQ(after.substr(0, after.find('\n')), "6 t2 = t1, t3");
  EXPECT_EQ(block_->firstInstruction->preservedSources[0], nullptr);
}

TEST_F(RedundantPredicatesTest, APartialWriteKeepsItsOldValue) {
  removeIn({"(p1) 6 t2.xy = t1, t3", "(p1) 1 r1.7 = t2"});
  EXPECT_EQ(block_->firstInstruction->predicateCount, 0u);
  ASSERT_NE(block_->firstInstruction->preservedSources[0], nullptr);
  EXPECT_EQ(block_->firstInstruction->preservedSources[0]->registerNumber, 9u);
}

TEST_F(RedundantPredicatesTest, ReadersThatCanSeeTheOldValueKeepThePredicate) {
  const std::vector<std::vector<const char*>> kept = {
      {"(p1) 6 t2 = t1, t3", "(!p1) 1 r1.7 = t2"},                  // the negated predicate
      {"(p1) 6 t2 = t1, t3", "(p2) 1 r1.7 = t2"},                   // another predicate
      {"(p1) 6 t2 = t1, t3", "(p1) 1 r1.7 = t2", "1 r1.8 = t2"},    // one reader unguarded
      {"(p1) 6 t2 = t1, t3", "(p1,p1,p1,p1) 1 r1.7 = t2"},          // per channel
  };
  for (const auto& lines : kept) {
    SCOPED_TRACE(lines[1]);
    removeIn(lines);
    EXPECT_EQ(block_->firstInstruction->predicateCount, 1u);
  }
}

TEST_F(RedundantPredicatesTest, AReaderKeepingTheResultAsItsOldValueSeesIt) {
  deleteAllInstructions(state_, block_);
  HwInstruction* candidate = place("(p1) 6 t2 = t1, t3");
  HwInstruction* reader = place("(p1) 6 t4 = t1, t5");
  HwArgument nine = build.argument("t9");
  HwArgument two = build.argument("t2");
  setPreservedSource(state_, candidate, 0, &nine);
  setPreservedSource(state_, reader, 0, &two);
  std::uint32_t changed = 0;
  removeRedundantPredicatesInBlock(state_, block_, &changed);
  EXPECT_EQ(candidate->predicateCount, 1u);
  EXPECT_EQ(reader->predicateCount, 0u);  // nothing reads t4
  EXPECT_EQ(changed, 1u);
}

}  // namespace
}  // namespace vorna
