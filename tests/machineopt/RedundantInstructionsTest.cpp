// Removal of repeated computations inside one block: which repeats go, which stay, and
// what the readers of a removed result read afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/ChainFixture.h"
#include "machine/OperandEditing.h"
#include "machineopt/redundancy/RedundantInstructions.h"

namespace vorna {
namespace {

class RedundantInstructionsTest : public testing::OneBlockChainTest {
protected:
  std::string eliminate(const std::vector<const char*>& lines) {
    deleteAllInstructions(state_, block_);
    for (const char* line : lines) place(line);
    eliminateRedundantInstructionsInBlock(state_, block_);
    return instructions();
  }
};

TEST_F(RedundantInstructionsTest, RepeatsGoAndTheirReadersReadTheFirstResult) {
  struct Case {
    std::vector<const char*> lines;
    const char* after;
  };
  const Case cases[] = {
      {{"6 t2 = t3, t1", "6 t4 = t3, t1", "1 r1.7 = t4"}, "6 t2 = t3, t1\n1 r1.7 = t2\n"},
      // Exchangeable sources are put in one order first: the higher register leads.
      {{"6 t2 = t1, t3", "6 t4 = t3, t1", "8 t5 = t2, t4", "1 r1.7 = t5"},
       "6 t2 = t3, t1\n8 t5 = t2, t2\n1 r1.7 = t5\n"},
      // A second repeat finds the first too.
      {{"8 t2 = t1, t3", "8 t4 = t1, t3", "8 t5 = t1, t3", "6 t6 = t4, t5", "1 r1.7 = t6"},
       "8 t2 = t3, t1\n6 t6 = t2, t2\n1 r1.7 = t6\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines[1]);
    EXPECT_EQ(eliminate(c.lines), c.after);
  }
}

TEST_F(RedundantInstructionsTest, TheFirstResultStaysLiveWhereTheRepeatWas) {
  HwInstruction* first = place("6 t2.x = t1, t3");
  HwInstruction* repeat = place("6 t4.x = t1, t3");
  place("1 r1.7 = t4");
  first->liveMasks[0] = 0;
  repeat->liveMasks[0] = 1;
  eliminateRedundantInstructionsInBlock(state_, block_);
  EXPECT_EQ(block_->firstInstruction, first);
  EXPECT_EQ(first->liveMasks[0], 1u);
}

TEST_F(RedundantInstructionsTest, DifferentComputationsAndSpecialWritesStay) {
  const std::vector<std::vector<const char*>> kept = {
      {"6 t2 = t1, t3", "6 t4 = t1, t5"},                  // another source
      {"6 t2.x = t1, t3", "6 t4.xy = t1, t3"},             // another write mask
      {"(p1) 6 t2 = t1, t3", "(!p1) 6 t4 = t1, t3"},       // another predicate
      {"6 t2 = t1, t3", "(p1) 6 t4 = t1, t3"},             // only one predicated
      {"6 r1.7 = t1, t3", "6 r1.8 = t1, t3"},              // writes neither temporary nor predicate
      {"8 t2 = t1, t3", "6 t4 = t1, t3"},                  // another opcode
  };
  for (const auto& lines : kept) {
    SCOPED_TRACE(lines[1]);
    eliminate(lines);
    EXPECT_EQ(block_->instructionCount, lines.size());
  }
}

// Vector operations repeat only with the same swizzles, formats and modifiers: the
// parameter words are part of the computation.
TEST_F(RedundantInstructionsTest, VectorRepeatsGoWhenTheirParametersAgree) {
  struct Case {
    const char* why;
    std::uint32_t secondSwizzle;
    std::uint32_t secondNegate;
    std::uint32_t kept;
  };
  for (const Case& c : {Case{"the same", 0x688, 0, 3}, Case{"another swizzle", 0x5C1, 0, 4},
                        Case{"a negated source", 0x688, 1, 4}}) {
    SCOPED_TRACE(c.why);
    deleteAllInstructions(state_, block_);
    HwInstruction* first = place("155 t2 = t11, v, v, v, v, t12, v, v, v, v");
    HwInstruction* second = place("155 t4 = t11, v, v, v, v, t12, v, v, v, v");
    for (HwInstruction* inst : {first, second}) {
      std::uint32_t* p = paramWords(inst);
      p[0] = p[1] = 0x688;
      p[12] = p[13] = FORMAT_WORD;
    }
    paramWords(second)[0] = c.secondSwizzle;
    paramWords(second)[4] = c.secondNegate;
    place("155 t5 = t2, v, v, v, v, t4, v, v, v, v");
    place("171 r1.7 = t5, v, v, v, v");
    eliminateRedundantInstructionsInBlock(state_, block_);
    EXPECT_EQ(block_->instructionCount, c.kept);
    if (c.kept == 3) {
      EXPECT_NE(instructions().find("155 t5 = t2, v, v, v, v, t2,"), std::string::npos) << instructions();
    }
  }
}

TEST_F(RedundantInstructionsTest, PreservedSourcesMustAgree) {
  deleteAllInstructions(state_, block_);
  HwInstruction* a = place("(p1) 6 t2 = t1, t3");
  HwInstruction* b = place("(p1) 6 t4 = t1, t3");
  HwArgument five = build.argument("t5");
  HwArgument six = build.argument("t6");
  setPreservedSource(state_, a, 0, &five);
  setPreservedSource(state_, b, 0, &six);
  eliminateRedundantInstructionsInBlock(state_, block_);
  EXPECT_EQ(block_->instructionCount, 2u);
  setPreservedSource(state_, b, 0, &five);
  eliminateRedundantInstructionsInBlock(state_, block_);
  EXPECT_EQ(block_->instructionCount, 1u);
}

TEST_F(RedundantInstructionsTest, ATestGuardedByItsOwnEarlierResultRepeatsIt) {
  deleteAllInstructions(state_, block_);
  place("27 p1 = t1, t3");
  HwInstruction* guarded = place("(p1) 27 p2 = t1, t3");
  HwArgument p1 = build.argument("p1");
  setPreservedSource(state_, guarded, 0, &p1);
  place("(p2) 1 r1.7 = t1");
  eliminateRedundantInstructionsInBlock(state_, block_);
  EXPECT_EQ(instructions(), "27 p1 = t1, t3\n(p1) 1 r1.7 = t1\n");
}

// Immediates differ by their raw difference, which is no order for values far apart: the
// ordered list then stops before an earlier copy, and the pass keeps the repeat as the
// list finds it, however many instructions of the opcode it holds.
TEST_F(RedundantInstructionsTest, RepeatsAreFoundAsTheOrderedListFindsThem) {
  const std::string one = "124 t9 = #1065353216, t1";   // 1.0
  const std::string two = "124 t9 = #1073741824, t1";   // 2.0
  const std::string minusTwo = "124 t9 = #3221225472, t1";  // -2.0
  const std::string three = "124 t9 = #1077936128, t1";  // 3.0
  struct Case {
    const char* why;
    std::vector<std::string> lines;
    std::uint32_t kept;
  };
  std::vector<std::string> many;
  for (int k = 0; k < 24; ++k) many.push_back("124 t9 = #" + std::to_string(100 + k) + ", t1");
  many.push_back("124 t9 = #105, t1");
  many.push_back("124 t9 = #3221225472, t1");
  many.push_back("124 t9 = #123, t1");
  many.push_back(three);
  many.push_back("124 t9 = #120, t1");
  const Case cases[] = {
      {"ordered values", {one, two, one}, 2},
      {"values that order in a circle", {one, minusTwo, three, one}, 4},
      {"many of one opcode", many, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    deleteAllInstructions(state_, block_);
    std::uint32_t number = 10;  // the fixture has t0 to t39
    for (std::string line : c.lines) place(line.replace(5, 1, std::to_string(number++)).c_str());
    eliminateRedundantInstructionsInBlock(state_, block_);
    EXPECT_EQ(block_->instructionCount, c.kept) << instructions();
  }
}

TEST_F(RedundantInstructionsTest, AnEmptyBlockIsLeftAlone) {
  EXPECT_EQ(eliminate({}), "");
}

}  // namespace
}  // namespace vorna
