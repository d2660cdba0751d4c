// Predicated moves becoming selects by a value test, and the moves left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/ChainFixture.h"
#include "machine/HwOpcode.h"
#include "machine/OperandEditing.h"
#include "machineopt/predicates/SelectFormation.h"

namespace vorna {
namespace {

class SelectFormationTest : public testing::OneBlockChainTest {
protected:
  // The predicate test p1 = (t1 - t2) code 2 of `operation`, then `lines`; the line marked
  // by `keeps` keeps t5 (or the given register) while its predicate is false.
  HwInstruction* placeTest(std::uint32_t operation = HwOpcode::SUBTRACT, const char* line = "27 p1 = t1, t2") {
    HwInstruction* test = place(line);
    paramWords(test)[0] = operation;
    paramWords(test)[3] = 2;
    return test;
  }
  void keep(HwInstruction* inst, const char* old) {
    HwArgument value = build.argument(old);
    setPreservedSource(state_, inst, 0, &value);
  }
  // The last line (the reader) keeps t3 live.
  std::string formed() {
    place("1 r1.7 = t3");
    formSelects(state_);
    return instructions();
  }
};

TEST_F(SelectFormationTest, APredicatedMoveSelectsBetweenItsSourceAndTheOldValue) {
  placeTest();
  keep(place("(p1) 1 t3 = t4"), "t5");
  EXPECT_EQ(formed(),
            "28 t40 = t1, t2 {w0=7 w3=2 w5=4}\n"
            "134 t3 = t40, t4, t5 {w0=7}\n"
            "1 r1.7 = t3\n");
}

// In single-definition form the select takes the move's definition over instead of adding
// a second one.
TEST_F(SelectFormationTest, TheSelectKeepsASingleDefinition) {
  state_->flags2 |= STATE2_SINGLE_DEFINITION;
  placeTest();
  keep(place("(p1) 1 t3 = t4"), "t5");
  EXPECT_EQ(formed(),
            "28 t40 = t1, t2 {w0=7 w3=2 w5=4}\n"
            "134 t3 = t40, t4, t5 {w0=7}\n"
            "1 r1.7 = t3\n");
}

TEST_F(SelectFormationTest, ANegatedPredicateSelectsTheOldValueWhereTheTestHolds) {
  placeTest();
  keep(place("(!p1) 1 t3 = t4"), "t5");
  const std::string after = formed();
  EXPECT_NE(after.find("134 t3 = t40, t5, t4"), std::string::npos) << after;
}

TEST_F(SelectFormationTest, TwoComplementaryMovesBecomeOneSelect) {
  placeTest();
  place("(!p1) 1 t6 = t7");
  keep(place("(p1) 1 t3 = t4"), "t6");
  const std::string after = formed();
  EXPECT_NE(after.find("134 t3 = t40, t4, t7"), std::string::npos) << after;
  EXPECT_EQ(after.find("1 t6"), std::string::npos) << after;
  EXPECT_EQ(after.find("27 "), std::string::npos) << after;  // nothing reads p1 any more
}

TEST_F(SelectFormationTest, AValueTestOfAPlainValueBecomesTheSelect) {
  HwInstruction* test = placeTest(HwOpcode::SINGLE_SOURCE, "27 p1 = t1, #0");
  paramWords(test)[3] = 3;
  keep(place("(p1) 1 t3 = t4"), "t5");
  const std::string after = formed();
  EXPECT_EQ(after.find("134 "), std::string::npos) << after;
  EXPECT_EQ(after.find("28 "), std::string::npos) << after;
  EXPECT_NE(after.find("131 t3 = t1, t4, t5"), std::string::npos) << after;
}

TEST_F(SelectFormationTest, MovesWhoseTestCannotBeRepeatedAreLeftAlone) {
  struct Case {
    const char* why;
    std::uint32_t operation;
    const char* test;
    const char* move;
  };
  const std::vector<Case> cases = {
      {"wrapped 16-bit add", 124, "27 p1 = t1, t2", "(p1) 1 t3 = t4"},
      {"wrapped 16-bit subtract", 125, "27 p1 = t1, t2", "(p1) 1 t3 = t4"},
      {"predicated test", HwOpcode::SUBTRACT, "(p2) 27 p1 = t1, t2", "(p1) 1 t3 = t4"},
      {"source of another register type", HwOpcode::SUBTRACT, "27 p1 = t1, t2", "(p1) 1 t3 = r2.4"},
      {"packed destination", HwOpcode::SUBTRACT, "27 p1 = t1, t2", "(p1) 1 t8:p = t4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    deleteAllInstructions(state_, block_);
    placeTest(c.operation, c.test);
    keep(place(c.move), "t5");
    EXPECT_EQ(formed().find("134 "), std::string::npos);
  }
}

TEST_F(SelectFormationTest, AnUnpredicatedMoveWithoutPartnerStays) {
  placeTest();
  place("1 t3 = t4");
  EXPECT_EQ(formed().find("134 "), std::string::npos);
}

}  // namespace
}  // namespace vorna
