// Predicated moves becoming selects by a value test, and the moves left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/ChainFixture.h"
#include "machineopt/VectorBlockFixture.h"
#include "machine/HwOpcode.h"
#include "machine/OperandEditing.h"
#include "machineopt/predicates/SelectFormation.h"

namespace vorna {
namespace {

// Checks that formSelects replaces a predicated move by a select: the test behind the predicate is
// repeated as a value test into a new temporary, and opcode 134 (173 for vectors) then picks
// between the moved source and the preserved old value. Both fixtures follow one sequence:
// placeTest defines the predicates, a move is added with the register it keeps, and formed()
// appends a reader, runs the pass and returns the block as text. Setup must be complete before
// formed(), because the pass runs inside it. Refusals are checked by the absence of the select
// opcode.
class SelectFormationTest : public testing::OneBlockChainTest {
protected:
  // The predicate test p1 = (t1 - t2) code 2 of `operation`, then `lines`; the line marked
  // by `keeps` keeps t5 (or the given register) while its predicate is false.
  HwInstruction* placeTest(std::uint32_t operation = HwOpcode::SUBTRACT, const char* line = "27 p1 = t1, t2") {
    HwInstruction* test = place(line);
    // Word 0 holds the operation and word 3 the comparison code. The repeated value test has to
    // carry both over, which is why the dumps show w0=7 and w3=2 on opcode 28.
    paramWords(test)[0] = operation;
    paramWords(test)[3] = 2;
    return test;
  }
  void keep(HwInstruction* inst, const char* old) {
    // The old value is attached to destination 0 instead of being listed among the sources. It is
    // what the destination must hold where the predicate is false, so it becomes the select's
    // other choice.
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

// t40 is named by no input line: it is the temporary made for the repeated test. Where it holds,
// t3 gets t4, otherwise t5. The 27 disappears because its only reader was the predicated move.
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
  // The flag must be set before the pass runs. The expected text equals that of the previous test,
  // so the form changes how t3 is handed over, not the resulting code.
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
  // With !p1 the move happens where the test fails. The comparison itself stays as it is and the
  // two choices swap places: t5 comes first, t4 second.
  keep(place("(!p1) 1 t3 = t4"), "t5");
  const std::string after = formed();
  EXPECT_NE(after.find("134 t3 = t40, t5, t4"), std::string::npos) << after;
}

TEST_F(SelectFormationTest, TwoComplementaryMovesBecomeOneSelect) {
  placeTest();
  place("(!p1) 1 t6 = t7");
  // Keeping t6 links the two moves: where p1 is false, t3 takes t6, which the first move has just
  // set to t7 under !p1. The select can therefore read t7 directly, and t6 loses its last reader.
  keep(place("(p1) 1 t3 = t4"), "t6");
  const std::string after = formed();
  EXPECT_NE(after.find("134 t3 = t40, t4, t7"), std::string::npos) << after;
  EXPECT_EQ(after.find("1 t6"), std::string::npos) << after;
  EXPECT_EQ(after.find("27 "), std::string::npos) << after;  // nothing reads p1 any more
}

TEST_F(SelectFormationTest, AValueTestOfAPlainValueBecomesTheSelect) {
  HwInstruction* test = placeTest(HwOpcode::SINGLE_SOURCE, "27 p1 = t1, #0");
  // The comparison code differs from the usual 2, so it replaces the word placeTest has set. Since
  // t1 is compared with zero as it is, no separate 28 is needed: opcode 131 tests t1 and chooses
  // between t4 and t5 in one instruction.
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
  // Each row departs in one respect from the shape that does become a select, so a failure points
  // at a single condition. The first column only labels the trace.
  const std::vector<Case> cases = {
      {"wrapped 16-bit add", 124, "27 p1 = t1, t2", "(p1) 1 t3 = t4"},
      {"wrapped 16-bit subtract", 125, "27 p1 = t1, t2", "(p1) 1 t3 = t4"},
      {"predicated test", HwOpcode::SUBTRACT, "(p2) 27 p1 = t1, t2", "(p1) 1 t3 = t4"},
      {"source of another register type", HwOpcode::SUBTRACT, "27 p1 = t1, t2", "(p1) 1 t3 = r2.4"},
      {"packed destination", HwOpcode::SUBTRACT, "27 p1 = t1, t2", "(p1) 1 t8:p = t4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // All rows share one block. Without emptying it, p1 would still have the test of the previous
    // row as a definition, and the row would no longer check its own condition.
    deleteAllInstructions(state_, block_);
    placeTest(c.operation, c.test);
    keep(place(c.move), "t5");
    EXPECT_EQ(formed().find("134 "), std::string::npos);
  }
}

TEST_F(SelectFormationTest, AnUnpredicatedMoveWithoutPartnerStays) {
  placeTest();
  // There is neither a predicate nor a preserved source here, so the move has no second value to
  // choose from, although a usable test stands in front of it.
  place("1 t3 = t4");
  EXPECT_EQ(formed().find("134 "), std::string::npos);
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

// Swizzles hold three bits per channel with x lowest, so they read best in octal: 0x688 is 3210,
// the identity, and shows up as 1672 in the dumps. ZEROS is 4444 and ONES is 5555, selectors that
// give a constant and read no source channel.
constexpr std::uint32_t XYZW = 0x688, ZEROS = 0x924, ONES = 0xB6D;

// A vector test of t1 against t2 (comparison 2) writing p1-p4, then predicated vector moves.
class VectorSelectFormationTest : public testing::VectorBlockTest {
protected:
  // `form` 2: one predicate per channel; 1: p1 holds the test of channel x for all channels.
  HwInstruction* placeTest(std::uint32_t form, const char* line = "183 p1, p2, p3, p4 = t1, v, v, v, v, t2, v, v, v, v") {
    HwInstruction* test = add({line, {}, 15});
    std::uint32_t* p = paramWords(test);
    p[0] = p[1] = XYZW;
    p[19] = 155;
    p[20] = 2;
    // The form decides how many predicates a move must name: four for form 2, one for form 1. The
    // refusal table below mixes the two on purpose.
    p[22] = form;
    p[12] = p[13] = FORMAT_WORD;
    return test;
  }
  // The live mask has one bit per channel and must fit the destination: a move writing only .xy
  // passes 3, while the default 15 says that all four channels are needed afterwards.
  HwInstruction* move(const char* line, std::uint32_t swizzle = XYZW, const char* keep = "", std::uint32_t live = 15) {
    HwInstruction* inst = add({line, {swizzle}, live, keep});
    paramWords(inst)[12] = FORMAT_WORD;
    return inst;
  }
  std::string formed() {
    add({"171 r1.7 = t3, v, v, v, v", {XYZW}});
    formSelects(state_);
    return dump();
  }
};

TEST_F(VectorSelectFormationTest, APerChannelPredicatedMoveSelectsBetweenItsSourceAndTheOldValue) {
  placeTest(2);
  move("(p1,p2,p3,p4) 171 t3 = t4, v, v, v, v", XYZW, "t5");
  const std::string after = formed();
  // Words 19 and 20 are copied from the predicate test, so the value test makes the same
  // comparison with the same code 2.
  EXPECT_NE(after.find("184 t40 = t1, v, v, v, v, t2, v, v, v, v {w0=1672 w1=1672 w2=-1 w3=-1 w14=-1 w15=-1 w19=155 w20=2 w21=5 w24=-1 w25=4 w46=-1}"),
            std::string::npos)
      << after;
  EXPECT_NE(after.find("173 t3 = t40, v, v, v, v, t4, v, v, v, v, t5, v, v, v, v {w0=1672 w1=1672 w2=1672 w3=-1 w15=-1 w22=1 w23=7 w24=-1 w25=4 w46=-1}"),
            std::string::npos)
      << after;
  EXPECT_EQ(after.find("183 "), std::string::npos) << after;  // nothing reads p1-p4 any more
  EXPECT_EQ(after.find("171 t3"), std::string::npos) << after;
}

TEST_F(VectorSelectFormationTest, AScalarPredicateRepeatsTheTestOfChannelX) {
  placeTest(1);
  // Swizzle 0x4C1 is octal 2301, so x reads y and y reads x. A swizzle other than the identity
  // shows whether it follows its source when the choices swap.
  move("(!p1) 171 t3.xy = t4, v, v, v, v", 0x4C1, "t5", 3);
  const std::string after = formed();
  // Channel x of both tested sources in every channel; the negated predicate picks the
  // old value where the test holds; the moved source keeps its swizzle.
  EXPECT_NE(after.find("184 t40.xy = t1, v, v, v, v, t2, v, v, v, v {w2=-1 w3=-1 w14=-1 w15=-1 w19=155 w20=2 w21=5 w24=-1 w25=4 w46=-1} live=3"),
            std::string::npos)
      << after;
  // The negation puts t5 second and t4 third, so t4's swizzle lands in word 2: 0x4C1 is 1217.
  // Words 0 and 1 keep the identity, 1672.
  EXPECT_NE(after.find("173 t3.xy = t40, v, v, v, v, t5, v, v, v, v, t4, v, v, v, v {w0=1672 w1=1672 w2=1217 w3=-1 w15=-1 w22=1 w23=7 w24=-1 w25=4 w46=-1}"),
            std::string::npos)
      << after;
}

TEST_F(VectorSelectFormationTest, TwoComplementaryMovesBecomeOneSelect) {
  placeTest(2);
  // Unlike the scalar pair, the first move carries no predicate. Its value counts only where the
  // second move does not write, so t7 still becomes the second choice.
  move("171 t6 = t7, v, v, v, v");
  move("(p1,p2,p3,p4) 171 t3 = t4, v, v, v, v", XYZW, "t6");
  const std::string after = formed();
  EXPECT_NE(after.find("173 t3 = t40, v, v, v, v, t4, v, v, v, v, t7, v, v, v, v"), std::string::npos) << after;
  EXPECT_EQ(after.find("171 t6"), std::string::npos) << after;
}

// Picking 1.0 where the test holds and 0.0 elsewhere is the value test itself.
TEST_F(VectorSelectFormationTest, ASelectOfOneAndZeroBecomesTheValueTest) {
  placeTest(2);
  move("171 t6 = v, #0, #0, #0, #0", ZEROS);
  move("(p1,p2,p3,p4) 171 t3 = v, #0, #0, #0, #0", ONES, "t6");
  const std::string after = formed();
  // The whole block is compared: the value test writes t3 itself, so neither the temporary t40 nor
  // a 173 remains, and both constant moves are gone.
  EXPECT_EQ(after,
            "184 t3 = t1, v, v, v, v, t2, v, v, v, v {w0=1672 w1=1672 w2=-1 w3=-1 w14=-1 w15=-1 w19=155 w20=2 w21=5 w24=-1 w25=4 w46=-1} live=15\n"
            "171 r1.7 = t3, v, v, v, v {w0=1672 w1=-1 w2=-1 w3=-1 w12=-1 w13=-1 w14=-1 w15=-1 w22=1 w24=-1 w25=4 w46=-1} live=15\n");
}

TEST_F(VectorSelectFormationTest, MovesWhosePredicatesNoSingleTestDefinesAreLeftAlone) {
  struct Case {
    const char* why;
    std::uint32_t form;
    const char* test;
    const char* move;
  };
  const std::vector<Case> cases = {
      {"scalar predicate of a per-channel test", 2, "183 p1, p2, p3, p4 = t1, v, v, v, v, t2, v, v, v, v",
       "(p1) 171 t3 = t4, v, v, v, v"},
      {"per-channel predicates of a scalar test", 1, "183 p1, p2, p3, p4 = t1, v, v, v, v, t2, v, v, v, v",
       "(p1,p2,p3,p4) 171 t3 = t4, v, v, v, v"},
      {"two tests", 2, "183 p1, p2, p3, p0 = t1, v, v, v, v, t2, v, v, v, v",
       "(p1,p2,p3,p4) 171 t3 = t4, v, v, v, v"},
      {"predicated test", 2, "(p5) 183 p1, p2, p3, p4 = t1, v, v, v, v, t2, v, v, v, v",
       "(p1,p2,p3,p4) 171 t3 = t4, v, v, v, v"},
      {"channels kept beside the written ones", 2, "183 p1, p2, p3, p4 = t1, v, v, v, v, t2, v, v, v, v",
       "(p1,p2,p3,p4) 171 t3.xy = t4, v, v, v, v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    restart();
    // This extra test is the only one that defines p4, because the row's own test writes p0 in the
    // fourth place. The move's four predicates then come from two instructions, and no single
    // value test can stand for them.
    if (std::string(c.why) == "two tests") placeTest(2, "183 p5, p6, p7, p4 = t1, v, v, v, v, t6, v, v, v, v");
    placeTest(c.form, c.test);
    // The live mask stays at 15 here, also for the row that writes only t3.xy. There z and w must
    // come from t5, which a select writing just .xy would not deliver.
    move(c.move, XYZW, "t5");
    EXPECT_EQ(formed().find("173 "), std::string::npos);
  }
}

}  // namespace
}  // namespace vorna
