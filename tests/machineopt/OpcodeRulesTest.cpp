// The per-opcode simplification and constant-folding rules: each rule's rewrite of a
// short fixture, the folds' values and the internal errors.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "machine/ChainFixture.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/vector/SwizzleSupport.h"
#include "machine/vector/VectorSources.h"
#include "machineopt/simplify/OpcodeRules.h"

namespace vorna {
namespace {

// Feeds machine instructions written as text through the simplification rules and compares the
// returned result and the printed block with expected text. Table tests go through runCases, which
// empties the shared block, places the lines, sets parameter words on the last instruction and
// then applies the rule. Cases that need a preserved source, a changed live mask or another core
// build their instructions by hand. The words must be set after an instruction is placed and
// before the rule runs, because they carry negations, test codes and modes that decide the
// rewrite. The vector source queries are process-wide state, so the fixture swaps them in before
// each test and puts the earlier ones back afterwards.
class OpcodeRulesTest : public testing::OneBlockChainTest {
protected:
  void SetUp() override {
    OneBlockChainTest::SetUp();
    // The old table has to be copied before the next statement overwrites it, or TearDown would
    // have nothing to restore.
    saved_ = installableVectorSourceQueries();
    installableVectorSourceQueries() =
        VectorSourceQueries{&getConstantChannelValue, &sourceEqualsConstantInAllChannels, &vectorSourcesEqual,
                          &findSupportedSwizzle};
  }
  void TearDown() override {
    // Restored before the base fixture is torn down, so a later test from another fixture does not
    // inherit these queries.
    installableVectorSourceQueries() = saved_;
    OneBlockChainTest::TearDown();
  }

  // "w0=7 w3=2" sets parameter words.
  static void setWords(HwInstruction* inst, const std::string& text) {
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
      // The text before the equals sign is one letter and an index: "w19=155" has eq at 3, so
      // substr(1, 2) gives 19. An item without an equals sign is not handled.
      const std::size_t eq = item.find('=');
      // The digits after the j are ignored: "j3=1" and "j0=1" would both write w3 of the join
      // parameters.
      if (item[0] == 'j') {  // the flag word of a join's links
        static_cast<JoinParams*>(inst->params)->w3 = static_cast<std::uint32_t>(std::stoul(item.substr(eq + 1)));
        continue;
      }
      // Parsing as a signed 64-bit number accepts both -1, which the cast wraps to 0xFFFFFFFF, and
      // unsigned values above the signed 32-bit range.
      paramWords(inst)[std::stoul(item.substr(1, eq - 1))] = static_cast<std::uint32_t>(std::stoll(item.substr(eq + 1)));
    }
  }
  // A vector instruction with identity swizzles and 32-bit channels on every source.
  HwInstruction* vector(const char* line, const std::string& text = "") {
    HwInstruction* inst = place(line);
    for (std::uint32_t s = 0; s < 4; ++s) {
      // A swizzle holds three bits per channel, channel 0 lowest. 0x688 is 011 010 001 000 in
      // binary, so each channel reads itself; it prints as 1672 in the expected texts.
      paramWords(inst)[s] = 0x688;
      paramWords(inst)[12 + s] = 0;
    }
    // Applied after the defaults, so a case can replace a swizzle, as "w0=1800" does.
    setWords(inst, text);
    return inst;
  }

  struct Case {
    std::vector<const char*> lines;  // the last line is the instruction the rule sees
    const char* words;
    // Compared exactly, so a rule that makes the right rewrite but reports the wrong kind of
    // follow-up still fails.
    RuleResult result;
    const char* after;
  };
  // With vectorLines set, each line is built by vector() and gets default swizzles, which are then
  // part of the expected words. The list of lines must not be empty, since its last entry names
  // the case and supplies the instruction under test.
  void runCases(const std::vector<Case>& cases, bool vectorLines = false) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.lines.back());
      deleteAllInstructions(state_, block_);
      HwInstruction* inst = nullptr;
      // After the loop inst is the last line placed; earlier lines keep their default words and
      // serve as context.
      for (const char* line : c.lines) inst = vectorLines ? vector(line) : place(line);
      setWords(inst, c.words);
      ProducedRange range;
      EXPECT_EQ(applySimplificationRule(state_, inst, &range), c.result) << c.lines.back();
      EXPECT_EQ(instructions(), c.after) << c.lines.back();
    }
  }

  // The queries that were installed before SetUp ran.
  VectorSourceQueries saved_{};
};

constexpr auto SAME = RuleResult::FOLLOW_UP_INSTRUCTION;
// Does not mean that nothing changed. A rule may drop a source or change the opcode in place and
// still return this, as when "27 p1 = t1, r6.48" loses its zero, so the expected text has to be
// checked too.
constexpr auto NONE = RuleResult::NO_FOLLOW_UP;
constexpr auto RANGE = RuleResult::FOLLOW_UP_RANGE;

// A join whose inputs are all the same value is a copy: opcode 1 for registers, 2 for predicates,
// 171 when the links' flag word is set. For opcode 5, w0 negates and w1 takes the absolute value.
// On constants the absolute value can be dropped, since 1.0 (r6.52) and 0 (r6.48) are not
// negative; the negation can be dropped for the zero alone.
TEST_F(OpcodeRulesTest, JoinsAndSingleSourceOperationsBecomeMoves) {
  runCases({
      {{"3 t2 = t1"}, "", SAME, "1 t2 = t1\n"},
      {{"3 p2 = p1, p1"}, "", SAME, "2 p2 = p1\n"},
      {{"3 t2 = t1, t1"}, "j3=1", SAME, "171 t2 = t1, -, -, -, - {w0=1672 w1=-1 w2=-1 w3=-1 w13=-1 w14=-1 w15=-1 w22=1 w24=-1 w25=4 w46=-1}\n"},
      {{"3 t2 = t1, t3"}, "", NONE, "3 t2 = t1, t3\n"},
      {{"5 t2 = t1"}, "", SAME, "1 t2 = t1\n"},
      // A 16-bit source is a conversion, not a copy.
      {{"5 t2 = t21:h"}, "", NONE, "5 t2 = t21:h\n"},
      {{"5 t2 = r6.52"}, "w1=1", SAME, "1 t2 = r6.52\n"},
      {{"5 t2 = r6.48"}, "w0=1 w1=1", SAME, "1 t2 = r6.48\n"},
      // -c keeps its negation, loses the absolute value.
      {{"5 t2 = r6.52"}, "w0=1 w1=1", NONE, "5 t2 = r6.52 {w0=1}\n"},
      {{"5 t2 = t1"}, "w0=1", NONE, "5 t2 = t1 {w0=1}\n"},
      {{"5 t2 = r6.45:h"}, "w1=1", NONE, "5 t2 = r6.45:h {w1=1}\n"},
      {{"136 t2 = t21:h"}, "", SAME, "1 t2 = t21:h\n"},
      {{"136 t2 = t21:h"}, "w0=1", NONE, "136 t2 = t21:h {w0=1}\n"},
  });
}

// Opcode 6 adds, 8 multiplies and 9 multiplies and adds, with r6.48 reading as 0, r6.52 as 1.0 and
// r6.4 as 2.0. So 1.0 + 1.0 becomes a move of r6.4, and with w3 negating the second source it
// becomes a move of r6.48. A multiply-add loses one step at a time: a zero addend leaves the
// product, a factor of one leaves the sum, and a zero factor leaves the addend with its own
// negation.
TEST_F(OpcodeRulesTest, AlgebraicIdentitiesDropZerosAndOnes) {
  runCases({
      {{"6 t2 = t1, r6.48"}, "", SAME, "1 t2 = t1\n"},
      {{"6 t2 = r6.52, r6.52"}, "", SAME, "1 t2 = r6.4\n"},
      {{"6 t2 = r6.52, r6.52"}, "w3=1", SAME, "1 t2 = r6.48\n"},
      {{"6 t2 = t1, r6.52"}, "", NONE, "6 t2 = t1, r6.52\n"},
      // x * -1 is -x: a single-source operation with the negation toggled.
      {{"8 t2 = t1, r6.52"}, "w3=1", SAME, "5 t2 = t1 {w0=1}\n"},
      {{"8 t2 = t1, r6.48"}, "", SAME, "1 t2 = r6.48\n"},
      {{"8 t2 = t21:h, r6.52"}, "", SAME, "90 t2 = t21:h\n"},
      {{"9 t2 = t1, t3, r6.48"}, "", SAME, "8 t2 = t1, t3\n"},
      {{"9 t2 = t1, r6.52, t3"}, "", SAME, "6 t2 = t1, t3\n"},
      {{"9 t2 = r6.48, t1, t3"}, "w6=1", SAME, "5 t2 = t3 {w0=1}\n"},
      // The conversion mode of the remaining 16-bit operation decides: 2 takes the upper half.
      {{"138 t2 = t21:h, r6.45"}, "w0=2", SAME, "82 t2 = t21:h, #0:h {w0=2}\n"},
  });
  // Mode 3 packs into the half that is live; a live mask over both halves cannot be.
  deleteAllInstructions(state_, block_);
  HwInstruction* add = place("137 t2 = t21:h, r6.48");
  paramWords(add)[0] = 3;
  // 0xC has bits 2 and 3 set, so just the upper half of t2 is live, which prints as ".zw" in the
  // result.
  add->liveMasks[0] = 0xC;
  EXPECT_EQ(simplifyAlgebraicIdentities(state_, add), 1u);
  EXPECT_EQ(instructions(), "83 t2.zw = t21:h, #0:h\n");
  // The live mask is left as place() made it, covering both halves, so mode 3 has no single half
  // to write.
  add = place("137 t3 = t21:h, r6.48");
  paramWords(add)[0] = 3;
  EXPECT_BACKEND_INTERNAL_ERROR(simplifyAlgebraicIdentities(state_, add));
}

// w0 says how the sources are combined (6 sum, 7 difference, 5 the first source alone) and w3
// holds the condition on the result. 1.0 - 2.0 is -1.0, so code 5 (below zero) gives the true
// predicate r31.1 and code 2 (above zero) the false one r31.0. With a zero second source and an
// unknown first one the test cannot fold, but it shrinks to the one-source form.
TEST_F(OpcodeRulesTest, TestsOfKnownValuesBecomePredicateConstants) {
  runCases({
      // 1.0 - 2.0 < 0.
      {{"27 p1 = #1065353216, #1073741824"}, "w0=7 w3=5", SAME, "2 p1 = r31.1\n"},
      {{"27 p1 = #1065353216, #1073741824"}, "w0=7 w3=2", SAME, "2 p1 = r31.0\n"},
      // 0x0F & 0xF0 == 0.
      {{"27 p1 = #15, #240"}, "w0=101 w3=4", SAME, "2 p1 = r31.1\n"},
      {{"27 p1 = #15, #240"}, "w0=103 w3=9", SAME, "2 p1 = r31.0\n"},
      {{"27 p1 = t1, r6.48"}, "w0=6 w3=2", NONE, "27 p1 = t1, - {w0=5 w3=2}\n"},
      {{"27 p1 = t1, #0"}, "w0=7 w3=2", NONE, "27 p1 = t1, - {w0=5 w3=2}\n"},
      {{"27 p1 = t1, t2"}, "w0=6 w3=2", NONE, "27 p1 = t1, t2 {w0=6 w3=2}\n"},
  });
}

// t2 is 1.0 when p3 holds and the preserved value otherwise, so the test is evaluated for both.
// Equal outcomes give a constant predicate, different ones give p3 or its negation. For a
// preserved -1.0 and "below zero", 1.0 fails and -1.0 passes, so the result is p3 negated.
TEST_F(OpcodeRulesTest, TestsOfAPredicatedConstantFollowItsPredicate) {
  struct Case {
    std::uint32_t preserved;  // float bits
    std::uint32_t code;
    const char* after;
  } cases[] = {
      {0, 2, "2 p1 = p3\n"},                    // 1.0 > 0, 0 > 0: true only when taken
      {1065353216, 2, "2 p1 = r31.1\n"},        // both 1.0
      {3212836864u, 5, "2 p1 = p3 {w0=1}\n"},   // -1.0 < 0 only when kept
      {3212836864u, 1, "2 p1 = r31.1\n"},
  };
  for (const Case& c : cases) {
    deleteAllInstructions(state_, block_);
    HwInstruction* definition = place("(p3) 5 t2 = #1065353216");
    HwArgument kept = build.argument(std::string("#").append(std::to_string(c.preserved)));
    // Without this preserved source the value of t2 on the path where p3 is false would be
    // unknown.
    setPreservedSource(state_, definition, 0, &kept);
    HwInstruction* test = place("27 p1 = t2");
    setWords(test, std::string("w0=5 w3=").append(std::to_string(c.code)));
    EXPECT_EQ(simplifyPredicateTest(state_, test), 1u);
    // The definition of t2 stays in the block, so the text up to the first newline is cut off and
    // the test's replacement is compared alone.
    EXPECT_EQ(instructions().substr(instructions().find('\n') + 1), c.after) << c.code;
  }
}

// In the opcode 78 cases w0 picks the byte and w2 asks for normalising: byte 1 of 0xFF00 is 0xFF,
// and 255 / 255 is 1.0. Byte 0 is zero and an unnormalised 255 is not 1.0, so those cases stay. A
// live upper half needs its own constant in the second source. Opcode 88 on 512 gives the bits of
// 512.0. Packing with opcode 82 is a plain copy when w1=2 takes the upper half of the same
// register, or when both halves are the same constant, provided the whole destination is live.
TEST_F(OpcodeRulesTest, ConversionsOfConstants) {
  runCases({
      {{"90 t2 = r6.48"}, "", SAME, "1 t2 = r6.48\n"},
      {{"86 t22:h = #0"}, "", SAME, "1 t22:h = #0:h\n"},
      {{"90 t2 = r6.45"}, "", SAME, "1 t2 = r6.52\n"},
      {{"90 t2 = t21:h"}, "", NONE, "90 t2 = t21:h\n"},
      // A normalised byte 0xFF (byte 1 of 0xFF00) is 1.0 in the half written.
      {{"78 t2.xy = #65280"}, "w0=1 w2=1", SAME, "82 t2.xy = r6.45:h, r6.45:h\n"},
      {{"78 t2.zw = #65280, #65280"}, "w0=1 w1=1 w2=1", SAME, "82 t2.zw = r6.45:h, r6.45:h\n"},
      {{"78 t2.zw = #65280"}, "w0=1 w2=1", NONE, "78 t2.zw = #65280, - {w0=1 w2=1}\n"},
      {{"78 t2.xy = #65280"}, "w0=0 w2=1", NONE, "78 t2.xy = #65280, - {w2=1}\n"},
      {{"78 t2.xy = #65280"}, "w0=1", NONE, "78 t2.xy = #65280, - {w0=1}\n"},
      // 65535 normalised is 1.0; the upper half of 0xFFFF0000 is 65535.
      {{"88 t2 = #4294901760"}, "w0=2 w2=1", RANGE, "1 t2 = #1065353216\n"},
      {{"88 t2 = #512"}, "", RANGE, "1 t2 = #1140850688\n"},
      {{"82 t2 = t21:h, t21:h"}, "w1=2", SAME, "1 t2 = t21:h\n"},
      {{"82 t2 = r6.45:h, r6.45:h"}, "", SAME, "1 t2 = r6.45:h\n"},
      {{"82 t2 = t21:h, t21:h"}, "", NONE, "82 t2 = t21:h, t21:h\n"},
      {{"82 t2.xy = t21:h, t21:h"}, "w1=2", NONE, "82 t2.xy = t21:h, t21:h {w1=2}\n"},
  });
}

// The count is cut to its low byte, not to five bits: 258 is 0x102, so the shift is by 2 and 3
// becomes 12, while a count of 32 clears the word. The right shift brings in zeros, so 0x80000000
// by 31 is 1 and not all ones. A zero value folds even when the count is unknown, and a zero count
// returns the value even when that is unknown.
TEST_F(OpcodeRulesTest, ShiftsFoldAsLogicalShiftsOfTheCountsLowByte) {
  runCases({
      {{"99 t2 = #2147483648, #31"}, "", RANGE, "1 t2 = #1\n"},
      {{"99 t2 = #2147483648, #32"}, "", RANGE, "1 t2 = #0\n"},
      {{"98 t2 = #3, #258"}, "", RANGE, "1 t2 = #12\n"},
      {{"98 t2 = #0, t1"}, "", RANGE, "1 t2 = #0\n"},
      {{"99 t2 = t1, #0"}, "", RANGE, "1 t2 = t1\n"},
      {{"99 t2 = t1, #1"}, "", NONE, "99 t2 = t1, #1\n"},
  });
}

// The first source is compared with zero, and the condition in w0 picks the second source if it
// passes and the third if it fails. Opcode 131 compares as float, 134 as integer. Two equal
// choices make the test irrelevant, so that case folds with t1 unknown.
TEST_F(OpcodeRulesTest, SelectsOfAKnownTestPickOneSource) {
  runCases({
      {{"131 t2 = t1, t3, t3"}, "w0=2", SAME, "1 t2 = t3\n"},
      {{"131 t2 = #1065353216, t3, t4"}, "w0=2", SAME, "1 t2 = t3\n"},
      // A NaN passes only the not-equal (and the always) test.
      {{"131 t2 = #2143289344, t3, t4"}, "w0=7", SAME, "1 t2 = t3\n"},
      {{"131 t2 = #2143289344, t3, t4"}, "w0=6", SAME, "1 t2 = t4\n"},
      {{"131 t2 = #2143289344, t3, t4"}, "w0=1", SAME, "1 t2 = t3\n"},
      // Integer code 8 is code 3: -1 >= 0 fails.
      {{"134 t2 = #4294967295, t3, t4"}, "w0=8", SAME, "1 t2 = t4\n"},
      {{"134 t2 = #0, t3, t4"}, "w0=8", SAME, "1 t2 = t3\n"},
      {{"134 t2 = t1, t3, t4"}, "w0=8", NONE, "134 t2 = t1, t3, t4 {w0=8}\n"},
  });
  deleteAllInstructions(state_, block_);
  ProducedRange range;
  HwInstruction* select = place("131 t2 = #0, t3, t4");
  // Code 8 is accepted by the integer select above; on the float select it is an internal error,
  // even with a constant operand.
  paramWords(select)[0] = 8;
  EXPECT_BACKEND_INTERNAL_ERROR(applySimplificationRule(state_, select, &range));
}

// The first destination takes the low word of the 64-bit result and the second the high word. 5 x
// -3 is -15, whose high word is all ones, hence -15 and -1. w0 makes the operation signed and w1
// is the step, which is 1 unless a case sets it. An unknown t1 times one folds when unsigned
// because the high word is then known to be 0.
TEST_F(OpcodeRulesTest, WideMultiplyAddFoldsIntoItsTwoWords) {
  runCases({
      // Signed -1 x 1 + 0: both words all ones.
      {{"140 t2, t3 = #4294967295, #1, #0"}, "w0=1", RANGE, "1 t2 = #-1\n1 t3 = #-1\n"},
      // Unsigned: 0xFFFFFFFF x 2 + 3 = 0x2_0000_0001.
      {{"140 t2, t3 = #4294967295, #2, #3"}, "", RANGE, "1 t2 = #1\n1 t3 = #2\n"},
      // A negate flag negates its operand: 5 x -3 + 0.
      {{"140 t2, t3 = #5, #3, #0"}, "w0=1 w3=1", RANGE, "1 t2 = #-15\n1 t3 = #-1\n"},
      {{"140 t2, t3 = t1, #1, #0"}, "", RANGE, "1 t2 = t1\n1 t3 = #0\n"},
      // Step 1 multiplies by the low 16 bits of source 1 only: 1 x t1 is t1's low half.
      {{"140 t2, t3 = #1, t1, r6.48"}, "", NONE, "140 t2, t3 = #1, t1, r6.48 {w1=1}\n"},
      // A constant factor beyond its low 16 bits (65536 unsigned, 0x8000 signed) is not a
      // step-1 product, and step 2 (the rest of the factor plus step 1) never is.
      {{"140 t2, t3 = #3, #65536, #0"}, "", NONE, "140 t2, t3 = #3, #65536, #0 {w1=1}\n"},
      {{"140 t2, t3 = #3, #32768, #0"}, "w0=1", NONE, "140 t2, t3 = #3, #32768, #0 {w0=1 w1=1}\n"},
      {{"140 t2, t3 = #3, #5, #15"}, "w1=2", NONE, "140 t2, t3 = #3, #5, #15 {w1=2}\n"},
      {{"140 t2, t3 = t1, #1, #0"}, "w1=2", NONE, "140 t2, t3 = t1, #1, #0 {w1=2}\n"},
      // Signed with a live high word: its sign is unknown.
      {{"140 t2, t3 = t1, #1, #0"}, "w0=1", NONE, "140 t2, t3 = t1, #1, #0 {w0=1 w1=1}\n"},
      // A negated constant one is minus one.
      {{"140 t2, t3 = t1, #1, #0"}, "w3=1", NONE, "140 t2, t3 = t1, #1, #0 {w1=1 w3=1}\n"},
  });
  deleteAllInstructions(state_, block_);
  HwInstruction* dead = place("140 t2, t3 = #2, #3, #0");
  // With the high word dead, a single move of 2 x 3 + 0 is expected and no write of t3.
  dead->liveMasks[1] = 0;
  ProducedRange range;
  EXPECT_EQ(applySimplificationRule(state_, dead, &range), RANGE);
  EXPECT_EQ(instructions(), "1 t2 = #6\n");
  // A third destination has no meaning for a two-word result, so the rule must raise an internal
  // error instead of folding two of them.
  HwInstruction* wide = place("140 t2, t3, t4 = t1, #1, #0");
  EXPECT_BACKEND_INTERNAL_ERROR(applySimplificationRule(state_, wide, &range));
  // A core without the single-destination form keeps the instruction as it is.
  deleteAllInstructions(state_, block_);
  // Clears a single feature bit and keeps the rest of the test core. This comes last in the test
  // because the cases before it rely on the full feature set.
  useCore(testing::TEST_CORE.featureWord0, testing::TEST_CORE.featureWord1 & ~(1u << 12));
  place("140 t2, t3 = #2, #3, #0");
  EXPECT_EQ(applySimplificationRule(state_, block_->firstInstruction, &range), NONE);
}

TEST_F(OpcodeRulesTest, VectorArithmeticWithZerosAndOnesBecomesAMove) {
  // Each vector source takes five operands: a register followed by dashes, or "v" and four channel
  // values. Opcode 153 multiplies, 155 adds, 151 multiplies and adds, and 171 moves. A
  // multiply-add that loses one operand is turned into 155 or 153 in place and returns NONE; a
  // move returns SAME. When source 1 survives as the move's source 0, its negation is copied from
  // w6 to w4, while w6 itself stays set in the printed words.
  runCases(
      {
          {{"153 t2 = v, #1065353216, #1065353216, #1065353216, #1065353216, t1"}, "w4=1", SAME,
           "171 t2 = t1, -, -, -, - {w0=1672 w1=1672 w2=1672 w3=1672 w4=1 w22=1 w24=-1 w25=4 w46=-1}\n"},
          // Source 1 is one, negated: the negation moves to source 0.
          {{"153 t2 = t1, -, -, -, -, v, #1065353216, #1065353216, #1065353216, #1065353216"}, "w6=1", SAME,
           "171 t2 = t1, -, -, -, - {w0=1672 w1=1672 w2=1672 w3=1672 w4=1 w6=1 w22=1 w24=-1 w25=4 w46=-1}\n"},
          {{"153 t2 = t1, -, -, -, -, v, #0, #0, #0, #0"}, "", SAME,
           "171 t2 = v, #0, #0, #0, #0 {w0=1672 w1=1672 w2=1672 w3=1672 w22=1 w24=-1 w25=4 w46=-1}\n"},
          // Source 0 is one: 1 * t1 + t3 becomes t1 + t3.
          {{"151 t2 = v, #1065353216, #1065353216, #1065353216, #1065353216, t1, -, -, -, -, t3"}, "", NONE,
           "155 t2 = t1, -, -, -, -, t3, -, -, -, - {w0=1672 w1=1672 w2=1672 w3=1672 w22=1 w24=-1 w25=4 w46=-1}\n"},
          {{"151 t2 = t1, -, -, -, -, t3, -, -, -, -, v, #0, #0, #0, #0"}, "", NONE,
           "153 t2 = t1, -, -, -, -, t3, -, -, -, - {w0=1672 w1=1672 w2=1672 w3=1672 w22=1 w24=-1 w25=4 w46=-1}\n"},
          {{"151 t2 = v, #0, #0, #0, #0, t1, -, -, -, -, t3"}, "", SAME,
           "171 t2 = t3, -, -, -, - {w0=1672 w1=1672 w2=1672 w3=1672 w22=1 w24=-1 w25=4 w46=-1}\n"},
          {{"155 t2 = v, #0, #0, #0, #0, t1"}, "w6=1", SAME,
           "171 t2 = t1, -, -, -, - {w0=1672 w1=1672 w2=1672 w3=1672 w4=1 w6=1 w22=1 w24=-1 w25=4 w46=-1}\n"},
          {{"155 t2 = t1, -, -, -, -, t3"}, "", NONE,
           "155 t2 = t1, -, -, -, -, t3, -, -, -, - {w0=1672 w1=1672 w2=1672 w3=1672 w22=1 w24=-1 w25=4 w46=-1}\n"},
          {{"173 t2 = t1, -, -, -, -, t3, -, -, -, -, t3"}, "", SAME,
           "171 t2 = t3, -, -, -, - {w0=1672 w1=1672 w2=1672 w3=1672 w22=1 w24=-1 w25=4 w46=-1}\n"},
      },
      true);
}

TEST_F(OpcodeRulesTest, OnesAreProvedThroughUnmodifiedVectorMoves) {
  // t5.xy from an immediate 1.0 vector, t5.zw kept from t4 whose channels are 1.0 too.
  vector("171 t4 = v, #1065353216, #1065353216, #1065353216, #1065353216");
  // The zeros in the last two channels are not written, because the destination covers just x and
  // y; z and w come from the preserved t4.
  HwInstruction* partial = vector("171 t5.xy = v, #1065353216, #1065353216, #0, #0");
  HwArgument kept = build.argument("t4");
  setPreservedSource(state_, partial, 0, &kept);
  HwInstruction* multiply = vector("153 t6 = t5, -, -, -, -, t1");
  // Mask 15 asks about all four channels. The proof has to follow t5 to the immediate for x and y
  // and through the preserved source to t4 for z and w.
  EXPECT_EQ(provesSourceChannelsConstant(state_, multiply, 0, 15, 0x3F800000), 1u);
  // The unwritten zeros of the immediate must not count as values of t5.
  EXPECT_EQ(provesSourceChannelsConstant(state_, multiply, 0, 15, 0), 0u);
  paramWords(partial)[4] = 1;  // a negated move proves nothing
  EXPECT_EQ(provesSourceChannelsConstant(state_, multiply, 0, 15, 0x3F800000), 0u);
  paramWords(partial)[4] = 0;
  setPreservedSource(state_, partial, 0, nullptr);
  // Mask 3 covers x and y, which the move writes itself, so the proof still holds once the
  // preserved source is gone; z and w are then unknown and mask 15 fails.
  EXPECT_EQ(provesSourceChannelsConstant(state_, multiply, 0, 3, 0x3F800000), 1u);
  EXPECT_EQ(provesSourceChannelsConstant(state_, multiply, 0, 15, 0x3F800000), 0u);
}

TEST_F(OpcodeRulesTest, NarrowingAndSelectsOfVectorOperations) {
  // Selector 4 in a swizzle reads as 0.0. 1800 is 011 100 001 000 in binary, which zeroes channel
  // 2; 2184 is 100 010 001 000, which zeroes channel 3. With both zeroed, even in different
  // sources, 165 becomes 166; with channel 3 alone it becomes 167. A zero in channel 2 alone
  // changes nothing, because channel 3 is still needed.
  runCases(
      {
          // Channel 2 zero in one source, channel 3 in the other.
          {{"165 t2 = t1, -, -, -, -, t3"}, "w0=1800 w1=2184", NONE,
           "166 t2 = t1, -, -, -, -, t3, -, -, -, - {w0=1800 w1=2184 w2=1672 w3=1672 w22=1 w24=-1 w25=4 w46=-1}\n"},
          {{"165 t2 = t1, -, -, -, -, t3"}, "w1=2184", NONE,
           "167 t2 = t1, -, -, -, -, t3, -, -, -, - {w0=1672 w1=2184 w2=1672 w3=1672 w22=1 w24=-1 w25=4 w46=-1}\n"},
          {{"165 t2 = t1, -, -, -, -, t3"}, "w1=1800", NONE,
           "165 t2 = t1, -, -, -, -, t3, -, -, -, - {w0=1672 w1=1800 w2=1672 w3=1672 w22=1 w24=-1 w25=4 w46=-1}\n"},
      },
      true);
}

// w19=155 adds the two sources and w20=2 tests each sum for being above zero, giving true, false,
// false, true. Mode 2 writes one predicate per channel and skips an unused destination, so p3
// receives channel 3. Modes 1, 3 and 4 write a single predicate for the whole vector.
TEST_F(OpcodeRulesTest, ConstantVectorTestsFoldIntoPredicateMoves) {
  struct Case {
    std::uint32_t mode;
    const char* destinations;
    const char* after;
  } cases[] = {
      // Sums per channel: 1, -1, 0, 3; test "greater than".
      {2, "p1, p2, _, p3", "2 p1 = r31.1 {}\n2 p2 = r31.0 {}\n2 p3 = r31.1 {}\n"},
      {1, "p1, _, _, _", "2 p1 = r31.1 {}\n"},
      {3, "p1, _, _, _", "2 p1 = r31.0 {}\n"},
      {4, "p1, _, _, _", "2 p1 = r31.1 {}\n"},
  };
  for (const Case& c : cases) {
    deleteAllInstructions(state_, block_);
    std::string line = "183 ";
    line.append(c.destinations)
        .append(" = v, #1065353216, #0, #0, #1073741824, v, #0, #3212836864, #0, #1065353216");
    HwInstruction* test = vector(line.c_str(), "w19=155 w20=2");
    paramWords(test)[22] = c.mode;
    ProducedRange range;
    EXPECT_EQ(applySimplificationRule(state_, test, &range), RANGE) << c.mode;
    std::string text = instructions();
    // Empty word lists are removed from both texts, so the comparison does not depend on whether
    // the dump prints them.
    for (std::size_t at; (at = text.find(" {}")) != std::string::npos;) text.erase(at, 3);
    std::string expected = c.after;
    for (std::size_t at; (at = expected.find(" {}")) != std::string::npos;) expected.erase(at, 3);
    EXPECT_EQ(text, expected) << c.mode;
  }
  deleteAllInstructions(state_, block_);
  // Mode 1 yields one predicate, so a second destination is an internal error.
  HwInstruction* test = vector("183 p1, p2, _, _ = v, #0, #0, #0, #0, v, #0, #0, #0, #0", "w19=155 w20=2 w22=1");
  ProducedRange range;
  EXPECT_BACKEND_INTERNAL_ERROR(applySimplificationRule(state_, test, &range));
}

// An immediate vector that gathers registers is no constant: the test stays.
TEST_F(OpcodeRulesTest, AVectorTestOnGatheredRegistersStays) {
  HwInstruction* test =
      vector("183 p1, _, _, _ = v, t17, t18, t16, t19, v, #0, #0, #0, #0", "w0=2 w19=155 w20=4 w22=1");
  ProducedRange range;
  EXPECT_EQ(applySimplificationRule(state_, test, &range), NONE);
  // The instruction must still be linked into its block, since a fold would have replaced it with
  // predicate moves.
  EXPECT_EQ(test->block, block_);
  EXPECT_EQ(test->opcode, 183u);
}

// The bytes are packed with channel 0 lowest: 255, 255, 128 and 0 give 0x0080FFFF, which is
// 8454143. The fold needs the whole destination live and constant channels, so the ".xy" and
// register cases stay.
TEST_F(OpcodeRulesTest, ChannelsConvertToRoundedClampedBytes) {
  struct Case {
    const char* line;
    const char* words;
    RuleResult result;
    const char* after;
  } cases[] = {
      // 0.999 x 255 = 254.745 rounds to 255; 1.5 x 255 clamps; 0.5 x 255 + 0.5 = 128; -1 gives 0.
      {"188 t2 = v, #1065336439, #1069547520, #1056964608, #3212836864", "w45=1", SAME,
       "1 t2 = #8454143:w\n"},
      {"188 t2.xy = v, #1065336439, #1069547520, #1056964608, #3212836864", "w45=1", NONE, ""},
      {"188 t2 = t1", "", NONE, ""},
  };
  for (const Case& c : cases) {
    deleteAllInstructions(state_, block_);
    HwInstruction* inst = vector(c.line, c.words);
    ProducedRange range;
    EXPECT_EQ(applySimplificationRule(state_, inst, &range), c.result) << c.line;
    // The block text is compared for folded cases alone; the empty strings in the other rows are
    // not expected dumps.
    if (c.result == SAME) {
      EXPECT_EQ(instructions(), c.after) << c.line;
    }
  }
}

}  // namespace
}  // namespace vorna
