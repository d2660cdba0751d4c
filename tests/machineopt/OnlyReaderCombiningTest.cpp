// Combining an instruction with its only reader: each pattern's rewrite of a two-line
// fixture, the pairs left alone and the internal errors.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "machine/ChainFixture.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machineopt/simplify/OnlyReaderCombining.h"

namespace vorna {
namespace {

class OnlyReaderCombiningTest : public testing::OneBlockChainTest {
protected:
  // "w0=7 w3=2" sets parameter words.
  static void setWords(HwInstruction* inst, const std::string& text) {
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
      const std::size_t eq = item.find('=');
      paramWords(inst)[std::stoul(item.substr(1, eq - 1))] = static_cast<std::uint32_t>(std::stoll(item.substr(eq + 1)));
    }
  }

  struct Case {
    const char* first;  // I, then its words
    const char* firstWords;
    const char* user;  // U, then its words
    const char* userWords;
    std::uint32_t result;
    const char* after;  // both instructions afterwards
  };
  void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.first) + " / " + c.user);
      deleteAllInstructions(state_, block_);
      HwInstruction* inst = place(c.first);
      setWords(inst, c.firstWords);
      HwInstruction* user = place(c.user);
      setWords(user, c.userWords);
      InstructionWorklist list;
      initInstructionWorklist(&list);
      CombineFlags flags;
      EXPECT_EQ(combineWithOnlyUser(state_, inst, user, &list, &flags), c.result);
      EXPECT_EQ(instructions(), c.after);
      while (popInstructionWorklist(state_, &list) != nullptr) {
      }
    }
  }
};

TEST_F(OnlyReaderCombiningTest, ScalarArithmeticPairsBecomeOneInstruction) {
  runCases({
      // (a + b) + (-a) is b, written where the second add wrote.
      {"6 t2 = t1, t3", "", "6 t4 = t2, t1", "w3=1", 1, "1 t4 = t3\n6 - = t2, t1 {w3=1}\n"},
      // (a + b) + a: nothing cancels.
      {"6 t2 = t1, t3", "", "6 t4 = t2, t1", "", 0, "6 t2 = t1, t3\n6 t4 = t2, t1\n"},
      // -((a + b)) + a is -b: a single-source negation.
      {"6 t2 = t1, t3", "", "6 t4 = t2, t1", "w0=1", 1, "5 t4 = t3 {w0=1}\n6 - = t2, t1 {w0=1}\n"},
      // a * b + c.
      {"8 t2 = t1, t3", "", "6 t4 = t5, t2", "", 1, "9 t4 = t1, t3, t5\n6 - = t5, t2\n"},
      // -(a * b) + c negates a factor.
      {"8 t2 = t1, t3", "", "6 t4 = t2, t5", "w0=1", 1, "9 t4 = t1, t3, t5 {w0=1}\n6 - = t2, t5 {w0=1}\n"},
      // a * b read as the addend of x * x + .: x * x + a * b.
      {"8 t2 = t1, t3", "", "9 t4 = t5, t5, t2", "", 1, "11 t4 = t5, t1, t3\n9 - = t5, t5, t2\n"},
      // a * a read as the addend of c * d + .: a * a + c * d.
      {"8 t2 = t1, t1", "", "9 t4 = t5, t6, t2", "", 1, "11 t4 = t1, t5, t6\n9 - = t5, t6, t2\n"},
      {"8 t2 = t1, t3", "", "9 t4 = t5, t6, t2", "", 0, "8 t2 = t1, t3\n9 t4 = t5, t6, t2\n"},
      // (a * b) * 2.0 is (a + a) * b.
      {"8 t2 = t1, t3", "", "8 t4 = t2, r6.4", "", 1, "10 t4 = t1, t1, t3\n8 - = t2, r6.4\n"},
      // (a + b) + (a + b) is (a + b) * 2.0, negated when both reads are.
      {"6 t2 = t1, t3", "", "6 t4 = t2, t2", "", 1, "10 t4 = t1, t3, r6.4\n6 - = t2, t2\n"},
      {"7 t2 = t1, t3", "", "6 t4 = t2, t2", "w0=1 w3=1", 1,
       "10 t4 = t1, t3, r6.4 {w3=1 w6=1}\n6 - = t2, t2 {w0=1 w3=1}\n"},
      {"6 t2 = t1, t3", "", "6 t4 = t2, t2", "w0=1", 0, "6 t2 = t1, t3\n6 t4 = t2, t2 {w0=1}\n"},
  });
}

TEST_F(OnlyReaderCombiningTest, PredicatesMustAgree) {
  runCases({
      {"(p1) 8 t2 = t1, t3", "", "6 t4 = t5, t2", "", 0, "(p1) 8 t2 = t1, t3\n6 t4 = t5, t2\n"},
      // An unpredicated first instruction takes the reader's predicate.
      {"8 t2 = t1, t3", "", "(p1) 6 t4 = t5, t2", "", 1, "(p1) 9 t4 = t1, t3, t5\n(p1) 6 - = t5, t2\n"},
  });
}

TEST_F(OnlyReaderCombiningTest, TestsMergeIntoTheirReaders) {
  runCases({
      // A register test read by "x | 0 != 0" is the predicate test; "== 0" negates it.
      {"28 t2 = t1", "w0=5 w3=2 w5=3", "27 p1 = t2, #0", "w0=103 w3=7", 1,
       "27 p1 = t1, - {w0=5 w3=2}\n27 - = t2, #0 {w0=103 w3=7}\n"},
      {"28 t2 = t1", "w0=5 w3=2 w5=3", "27 p1 = t2, #0", "w0=103 w3=4", 1,
       "27 p1 = t1, - {w0=5 w3=6}\n27 - = t2, #0 {w0=103 w3=4}\n"},
      // A register test selecting between two values is one select.
      {"28 t2 = t1, #0", "w0=103 w3=3", "134 t4 = t2, t5, t6", "w0=7", 1,
       "134 t4 = t1, t5, t6 {w0=3}\n134 - = t2, t5, t6 {w0=7}\n"},
      {"28 t2 = t1", "w0=5 w3=4", "134 t4 = t2, t5, t6", "w0=4", 1,
       "131 t4 = t1, t5, t6 {w0=7}\n134 - = t2, t5, t6 {w0=4}\n"},
      {"28 t2 = t1", "w0=5 w3=2", "134 t4 = t2, t5, t6", "w0=4", 0,
       "28 t2 = t1, - {w0=5 w3=2}\n134 t4 = t2, t5, t6 {w0=4}\n"},
      // A test of a difference is not offered to the select merge.
      {"28 t2 = t1, t3", "w0=7 w3=4", "134 t4 = t2, t5, t6", "w0=4", 0,
       "28 t2 = t1, t3 {w0=7 w3=4}\n134 t4 = t2, t5, t6 {w0=4}\n"},
  });
}

TEST_F(OnlyReaderCombiningTest, AlwaysTrueOrFalseTestsFoldIntoTheTestTheyArePredicatedOn) {
  // p := t(x); (p) d := [1.0 > 0] keeping q is d := q or t(x).
  HwInstruction* test = place("27 p1 = t1");
  setWords(test, "w0=5 w3=2");
  HwInstruction* user = place("(p1) 27 p2 = #1065353216");
  setWords(user, "w0=5 w3=2");
  HwArgument q = build.argument("p3");
  setPreservedSource(state_, user, 0, &q);
  InstructionWorklist list;
  initInstructionWorklist(&list);
  CombineFlags flags;
  EXPECT_EQ(combineWithOnlyUser(state_, test, user, &list, &flags), 1u);
  EXPECT_EQ(testing::dumpInstruction(test, true), "(!p3) 27 p2 = t1, - {w0=5 w3=2}");
  // (p) d := [1.0 < 0] keeping q is d := q and not t(x).
  deleteAllInstructions(state_, block_);
  test = place("27 p1 = t1");
  setWords(test, "w0=5 w3=2");
  user = place("(p1) 27 p2 = #1065353216");
  setWords(user, "w0=5 w3=5");
  setPreservedSource(state_, user, 0, &q);
  EXPECT_EQ(combineWithOnlyUser(state_, test, user, &list, &flags), 1u);
  EXPECT_EQ(testing::dumpInstruction(test, true), "(p3) 27 p2 = t1, - {w0=5 w3=6}");
}

TEST_F(OnlyReaderCombiningTest, VectorTestsWriteTheNumbersTheirSelectPicks) {
  // Swizzles: identity, all 0.0, all 1.0.
  constexpr std::uint32_t XYZW = 0x688, ZEROS = 0x924, ONES = 0xB6D;
  struct Case {
    std::uint32_t picked, otherwise, selectCode, result, testCode;
  };
  // (0, 1.0) on "not zero" picks 1.0 where the test fails: the test is negated. (1.0, 0)
  // picks the test's own numbers. A select of (1.0, 1.0) is not a test's numbers.
  for (const Case& c : {Case{ZEROS, ONES, 7, 1, 6}, Case{ONES, ZEROS, 7, 1, 2}, Case{ONES, ZEROS, 4, 1, 6},
                        Case{ONES, ONES, 7, 0, 2}}) {
    SCOPED_TRACE(c.selectCode);
    deleteAllInstructions(state_, block_);
    HwInstruction* test = place("184 t9 = t1, v, v, v, v, t2, v, v, v, v");
    std::uint32_t* p = paramWords(test);
    p[0] = p[1] = XYZW;
    p[19] = 155;
    p[20] = 2;
    p[21] = 5;
    HwInstruction* select = place("173 t10.xy = t9, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v");
    std::uint32_t* u = paramWords(select);
    u[0] = XYZW;
    u[1] = c.picked;
    u[2] = c.otherwise;
    u[23] = c.selectCode;
    u[12] = u[13] = u[14] = FORMAT_WORD;
    EXPECT_EQ(mergeTestIntoVectorSelect(state_, test, select), c.result);
    EXPECT_EQ(testing::dumpInstruction(test), c.result != 0 ? "184 t10.xy = t1, v, v, v, v, t2, v, v, v, v"
                                                            : "184 t9 = t1, v, v, v, v, t2, v, v, v, v");
    EXPECT_EQ(p[20], c.testCode);
    EXPECT_EQ(p[0], XYZW);
    EXPECT_EQ(p[1], XYZW);
  }
}

// The byte-mask test writes the mask its mask selects read through their argument 1; a
// mask select of 0 and 1.0 merges like the select it was, the test becoming the number test
// again with the select's destination, in that destination's format.
TEST_F(OnlyReaderCombiningTest, ByteMaskTestsWriteTheNumbersTheirMaskSelectPicks) {
  constexpr std::uint32_t XYZW = 0x688, ZEROS = 0x924, ONES = 0xB6D;
  struct Case {
    const char* select;
    std::uint32_t picked, otherwise, selectCode;
    bool secondHalfRead;
    std::uint32_t result, testCode;
    const char* after;
  };
  const char* const untouched = "185 t9, t11 = t1, v, v, v, v, t2, v, v, v, v";
  for (const Case& c : {
           Case{"174 t10.xy = v, t9, v, v, v, t3, v, v, v, v, t4, v, v, v, v", ZEROS, ONES, 7, false, 1, 6,
                "184 t10.xy = t1, v, v, v, v, t2, v, v, v, v"},
           Case{"174 t10.xy = v, t9, v, v, v, t3, v, v, v, v, t4, v, v, v, v", ONES, ZEROS, 7, false, 1, 2,
                "184 t10.xy = t1, v, v, v, v, t2, v, v, v, v"},
           Case{"174 t10.xy = v, t9, v, v, v, t3, v, v, v, v, t4, v, v, v, v", ONES, ZEROS, 4, false, 1, 6,
                "184 t10.xy = t1, v, v, v, v, t2, v, v, v, v"},
           // Half numbers: one is the half 1.0.
           Case{"174 t13.xy:h = v, t9, v, v, v, t3, v, v, v, v, t4, v, v, v, v", ONES, ZEROS, 7, false, 1, 2,
                "184 t13:h.xy = t1, v, v, v, v, t2, v, v, v, v"},
           // Values that are not the test's numbers: a mask select has no other rewrite.
           Case{"174 t10.xy = v, t9, v, v, v, t3, v, v, v, v, t4, v, v, v, v", ONES, ONES, 7, false, 0, 2,
                untouched},
           // The second half of the mask read as well.
           Case{"174 t10.xy = v, t9, v, v, v, t3, v, v, v, v, t4, v, v, v, v", ONES, ZEROS, 7, true, 0, 2,
                untouched},
           // A plain select is not a reader of the mask.
           Case{"173 t10.xy = v, t9, v, v, v, t3, v, v, v, v, t4, v, v, v, v", ONES, ZEROS, 7, false, 0, 2,
                untouched},
       }) {
    SCOPED_TRACE(c.select);
    deleteAllInstructions(state_, block_);
    HwInstruction* test = place(untouched);
    std::uint32_t* p = paramWords(test);
    p[0] = p[1] = XYZW;
    p[19] = 155;
    p[20] = 2;
    p[21] = 1;
    test->liveMasks[1] = 0;
    HwInstruction* select = place(c.select);
    std::uint32_t* u = paramWords(select);
    u[0] = XYZW;
    u[1] = c.picked;
    u[2] = c.otherwise;
    u[23] = c.selectCode;
    const std::uint32_t valueFormat = select->destinations[0].dataFormat;
    u[12] = FORMAT_WORD;
    u[13] = u[14] = valueFormat;
    if (c.secondHalfRead) place("171 t12 = v, t11, v, v, v");
    EXPECT_EQ(mergeTestIntoVectorSelect(state_, test, select), c.result);
    EXPECT_EQ(testing::dumpInstruction(test), c.after);
    p = paramWords(test);
    EXPECT_EQ(p[20], c.testCode);
    EXPECT_EQ(p[21], c.result != 0 ? 5u : 1u);
    EXPECT_EQ(p[0], XYZW);
  }
}

TEST_F(OnlyReaderCombiningTest, ComponentSelectorsOfSourceForms) {
  struct Row {
    std::uint32_t form, high, component;
  };
  for (const Row& r : {Row{0, 0, 0}, Row{0, 1, 2}, Row{1, 1, 0}, Row{2, 0, 2}})
    EXPECT_EQ(halfComponentOfKind(state_, r.form, r.high), r.component);
  EXPECT_BACKEND_INTERNAL_ERROR(halfComponentOfKind(state_, 3, 0));
  EXPECT_EQ(composeComponentSelectors(state_, 0, 2), 2u);
  EXPECT_EQ(composeComponentSelectors(state_, 1, 2), 1u);
  EXPECT_BACKEND_INTERNAL_ERROR(composeComponentSelectors(state_, 1, 3));
  EXPECT_BACKEND_INTERNAL_ERROR(composeComponentSelectors(state_, 4, 0));
}

}  // namespace
}  // namespace vorna
