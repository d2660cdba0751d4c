// The pair-combining pass of one block: merged pairs, the order the block is re-emitted in
// and the blocks it leaves alone.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "machine/ChainFixture.h"
#include "machineopt/simplify/InstructionPairCombining.h"

namespace vorna {
namespace {

class InstructionPairCombiningTest : public testing::OneBlockChainTest {
protected:
  std::string combine(const std::vector<const char*>& lines) {
    deleteAllInstructions(state_, block_);
    for (const char* line : lines) {
      // "8 t2 = t1, t3 {w0=2 w2=1}" sets parameter words.
      std::string text = line;
      const std::size_t brace = text.find(" {");
      HwInstruction* inst = place(text.substr(0, brace).c_str());
      if (brace == std::string::npos) continue;
      std::istringstream in(text.substr(brace + 2, text.size() - brace - 3));
      std::string item;
      while (in >> item) {
        const std::size_t eq = item.find('=');
        paramWords(inst)[std::stoul(item.substr(1, eq - 1))] = static_cast<std::uint32_t>(std::stoul(item.substr(eq + 1)));
      }
    }
    combineInstructionPairsInBlock(state_, block_);
    return instructions();
  }
};

TEST_F(InstructionPairCombiningTest, MergedPairStandsAfterWhatItNowReads) {
  // The add reads a value defined after the multiply: the multiply-add must follow it.
  EXPECT_EQ(combine({"8 t2 = t1, t3", "1 t5 = t6", "6 t4 = t5, t2", "1 r1.7 = t4"}),
            "1 t5 = t6\n9 t4 = t1, t3, t5\n1 r1.7 = t4\n");
}

TEST_F(InstructionPairCombiningTest, ChainsOfPairsMergeOverSeveralPasses) {
  // a * b + c, then its result twice read by one add: (a * b + c) is read twice, so it is
  // left; the product merges into the first add.
  EXPECT_EQ(combine({"8 t2 = t1, t3", "6 t4 = t2, t5", "6 t6 = t4, t4", "1 r1.7 = t6"}),
            "9 t4 = t1, t3, t5\n6 t6 = t4, t4\n1 r1.7 = t6\n");
}

TEST_F(InstructionPairCombiningTest, BlocksWithoutSingleReadersKeepTheirOrder) {
  const std::vector<const char*> lines = {"8 t2 = t1, t3", "6 t4 = t2, t5", "6 t6 = t2, t4", "1 r1.7 = t6",
                                          "1 r1.8 = t4"};
  EXPECT_EQ(combine(lines), "8 t2 = t1, t3\n6 t4 = t2, t5\n6 t6 = t2, t4\n1 r1.7 = t6\n1 r1.8 = t4\n");
}

TEST_F(InstructionPairCombiningTest, SelectsOfConstantsFoldIntoTheirReaders) {
  struct Case {
    std::vector<const char*> lines;
    const char* after;
  };
  const Case cases[] = {
      // (t1 > 0 ? 0.0 : 1.0) != 0 selects the other way round: one select, its test negated.
      {{"131 t2 = t1, r6.48, r6.52 {w0=2}", "131 t4 = t2, t5, t6 {w0=7}", "1 r1.7 = t4"},
       "131 t4 = t1, t5, t6 {w0=6}\n1 r1.7 = t4\n"},
      // 1.0 and 2.0 are both above zero, and neither is below it: the outer select's value.
      {{"131 t2 = t1, r6.52, #1073741824 {w0=2}", "131 t4 = t2, t5, t6 {w0=2}", "1 r1.7 = t4"},
       "1 r1.7 = t5\n"},
      {{"131 t2 = t1, r6.52, #1073741824 {w0=2}", "131 t4 = t2, t5, t6 {w0=5}", "1 r1.7 = t4"},
       "1 r1.7 = t6\n"},
      // A select of 0.0 and 1.0 as a factor selects between zero and the other factor.
      {{"131 t2 = t1, r6.48, r6.52 {w0=3}", "8 t4 = t2, t5", "1 r1.7 = t4"},
       "131 t4 = t1, r6.48, t5 {w0=3}\n1 r1.7 = t4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    EXPECT_EQ(combine(c.lines), c.after);
  }
}

TEST_F(InstructionPairCombiningTest, ConversionsAndTestsAbsorbWhatTheirReaderComputes) {
  struct Case {
    const char* what;
    std::vector<const char*> lines;
    const char* after;
  };
  const Case cases[] = {
      {"x * 2.0 - 1.0 of a [0, 1] unpack is the signed unpack",
       {"86 t2 = t1 {w2=1}", "9 t4 = t2, r6.4, r6.52 {w6=1}", "1 r1.7 = t4"}, "85 t4 = t1 {w2=1}\n1 r1.7 = t4\n"},
      {"(x - 0.5) * 2.0 likewise",
       {"86 t2 = t1 {w2=1}", "10 t4 = t2, r6.14, r6.4 {w3=1}", "1 r1.7 = t4"}, "85 t4 = t1 {w2=1}\n1 r1.7 = t4\n"},
      {"x * 2.0 + 1.0 is not signed",
       {"86 t2 = t1 {w2=1}", "9 t4 = t2, r6.4, r6.52", "1 r1.7 = t4"},
       "86 t2 = t1 {w2=1}\n9 t4 = t2, r6.4, r6.52\n1 r1.7 = t4\n"},
      {"a clamp to 1.0 before a saturating conversion is a copy",
       {"22 t2 = t1, r6.52", "71 t4 = t2 {w2=1}", "1 r1.7 = t4"}, "71 t4 = t1, - {w2=1}\n1 r1.7 = t4\n"},
      {"so is a clamp to 0.0", {"23 t2 = r6.48, t1", "71 t4 = t2 {w2=1}", "1 r1.7 = t4"},
       "71 t4 = t1, - {w2=1}\n1 r1.7 = t4\n"},
      {"a clamp to 1.0 from below is not",
       {"23 t2 = r6.52, t1", "71 t4 = t2 {w2=1}", "1 r1.7 = t4"},
       "23 t2 = r6.52, t1\n71 t4 = t2, - {w2=1}\n1 r1.7 = t4\n"},
      {"(t1 > 0 ? 0.0 : 1.0) != 0 is t1 <= 0",
       {"131 t2 = t1, r6.48, r6.52 {w0=2}", "27 p1 = t2 {w0=5 w3=7}", "(p1) 1 r1.7 = t4"},
       "27 p1 = t1, r6.48 {w0=5 w3=6}\n(p1) 1 r1.7 = t4\n"},
      {"(t1 == 0 ? 0 : 5) | 0 != 0 is t1 | 0 != 0",
       {"134 t2 = t1, #0, #5 {w0=4}", "27 p1 = t2, #0 {w0=103 w3=7}", "(p1) 1 r1.7 = t4"},
       "27 p1 = t1, #0 {w0=103 w3=7}\n(p1) 1 r1.7 = t4\n"},
      {"a register test likewise",
       {"131 t2 = t1, r6.48, r6.52 {w0=2}", "28 t4 = t2 {w0=5 w3=7 w5=3}", "1 r1.7 = t4"},
       "28 t4 = t1, r6.48 {w0=5 w3=6 w5=3}\n1 r1.7 = t4\n"},
      {"but not when its outcome is known, which no predicate can carry",
       {"131 t2 = t1, r6.52, #1073741824 {w0=2}", "28 t4 = t2 {w0=5 w3=2 w5=3}", "1 r1.7 = t4"},
       "131 t2 = t1, r6.52, #1073741824 {w0=2}\n28 t4 = t2, - {w0=5 w3=2 w5=3}\n1 r1.7 = t4\n"},
      {"a test true for both values is the constant predicate, which the move then drops",
       {"131 t2 = t1, r6.52, #1073741824 {w0=2}", "27 p1 = t2 {w0=5 w3=2}", "(p1) 1 r1.7 = t4"},
       "1 r1.7 = t4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(combine(c.lines), c.after);
  }
}

TEST_F(InstructionPairCombiningTest, VectorTestsReadAsMasksWriteNumbers) {
  // Swizzles: identity 0x688 = 1672, all 1.0 = 2925, all 0.0 = 2340. The test t1 + t2 > 0
  // read as the mask of a select of 1.0 and 0 writes those numbers itself.
  const char* test = "184 t9 = t1, v, v, v, v, t2, v, v, v, v {w0=1672 w1=1672 w19=155 w20=2 w21=4}";
  const char* reader = "171 r1.7 = t10, v, v, v, v {w0=1672}";
  // The words the builder leaves unset read -1; they are left out.
  const auto run = [&](const char* select) {
    std::string text = combine({test, select, reader});
    for (std::size_t at; (at = text.find("=-1")) != std::string::npos;) {
      const std::size_t start = text.rfind(" w", at);
      text.erase(start, at + 3 - start);
    }
    return text;
  };
  const std::string read = "171 r1.7 = t10, v, v, v, v {w0=1672 w22=1 w25=4}\n";
  EXPECT_EQ(run("175 t10.xy = t9, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v {w0=1672 w1=2925 w2=2340 w12=0 w13=0 w14=0}"),
            "184 t10.xy = t1, v, v, v, v, t2, v, v, v, v {w0=1672 w1=1672 w19=155 w20=2 w21=5 w22=1 w25=4}\n" + read);
  // 0 where the test holds: the test is negated.
  EXPECT_EQ(run("175 t10.xy = t9, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v {w0=1672 w1=2340 w2=2925 w12=0 w13=0 w14=0}"),
            "184 t10.xy = t1, v, v, v, v, t2, v, v, v, v {w0=1672 w1=1672 w19=155 w20=6 w21=5 w22=1 w25=4}\n" + read);
  // Other values: the select picks by the numbers, which reads the same as by the mask.
  EXPECT_EQ(run("175 t10.xy = t9, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v {w0=1672 w1=1672 w2=1672 w12=0 w13=0 w14=0}"),
            "184 t9 = t1, v, v, v, v, t2, v, v, v, v {w0=1672 w1=1672 w19=155 w20=2 w21=5 w22=1 w25=4}\n"
            "173 t10.xy = t9, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v {w0=1672 w1=1672 w2=1672 w22=1 w23=7 w25=4}\n" +
                read);
  // A test of t1 + 0 (all 0.0 through its swizzle) only selects: the select tests t1, and
  // a negated t1 exchanges the sides of the test.
  const char* values = "175 t10.xy = t9, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v {w0=1672 w1=1672 w2=1672 w12=0 w13=0 w14=0}";
  const char* selectsOnT1 =
      "173 t10.xy = t1, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v {w0=1672 w1=1672 w2=1672 w22=1 w23=";
  test = "184 t9 = t1, v, v, v, v, t2, v, v, v, v {w0=1672 w1=2340 w12=0 w13=0 w19=155 w20=2 w21=4}";
  EXPECT_EQ(run(values), selectsOnT1 + std::string("2 w25=4}\n") + read);
  test = "184 t9 = t2, v, v, v, v, t1, v, v, v, v {w0=2340 w1=1672 w6=1 w12=0 w13=0 w19=155 w20=2 w21=4}";
  EXPECT_EQ(run(values), selectsOnT1 + std::string("5 w25=4}\n") + read);
}

TEST_F(InstructionPairCombiningTest, SelectsOfAConstantAndZeroReadAsMasksPickTheValuesThemselves) {
  // Swizzles as above; 0x69A = 1690 reads (z, w, z, w).
  const auto run = [&](const char* values, const char* maskSwizzle) {
    const std::string select = std::string("173 t9 = t1, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v {w0=1672 ") + values +
                               " w12=0 w13=0 w14=0 w23=2}";
    const std::string reader = std::string("175 t10.xy = t9, v, v, v, v, t5, v, v, v, v, t6, v, v, v, v {w0=") +
                               maskSwizzle + " w1=1672 w2=1672 w12=0 w13=0 w14=0}";
    std::string text = combine({select.c_str(), reader.c_str(), "171 r1.7 = t10, v, v, v, v {w0=1672}"});
    for (std::size_t at; (at = text.find("=-1")) != std::string::npos;) {
      const std::size_t start = text.rfind(" w", at);
      text.erase(start, at + 3 - start);
    }
    return text.substr(0, text.find('\n'));
  };
  EXPECT_EQ(run("w1=2925 w2=2340", "1672"),
            "173 t10.xy = t1, v, v, v, v, t5, v, v, v, v, t6, v, v, v, v {w0=1672 w1=1672 w2=1672 w22=1 w23=2 w25=4}");
  // Zero where the condition holds: the reader's values the other way round.
  EXPECT_EQ(run("w1=2340 w2=2925", "1672"),
            "173 t10.xy = t1, v, v, v, v, t5, v, v, v, v, t6, v, v, v, v {w0=1672 w1=1672 w2=1672 w22=1 w23=6 w25=4}");
  // Two non-zero values, or a mask read through another swizzle: left alone.
  EXPECT_EQ(run("w1=2925 w2=2925", "1672").substr(0, 6), "173 t9");
  EXPECT_EQ(run("w1=2925 w2=2340", "1690").substr(0, 6), "173 t9");
}

TEST_F(InstructionPairCombiningTest, IndependentByteUnpacksShareOneRegister) {
  EXPECT_EQ(combine({"84 t2 = t1 {w0=1 w2=1}", "84 t3 = t5 {w0=2 w2=1}", "6 t4 = t2, t3", "1 r1.7 = t4"}),
            "76 t40:h = t1, t5 {w0=1 w1=2 w2=1}\n6 t4 = t40:h, t40:h {w5=2}\n1 r1.7 = t4\n");
  // Unpacks of different kinds, or one read by an instruction without 16-bit sources, stay.
  EXPECT_EQ(combine({"84 t2 = t1 {w2=1}", "84 t3 = t5", "6 t4 = t2, t3", "1 r1.7 = t4"}),
            "84 t2 = t1 {w2=1}\n84 t3 = t5\n6 t4 = t2, t3\n1 r1.7 = t4\n");
  EXPECT_EQ(combine({"84 t2 = t1", "84 t3 = t5", "6 t4 = t2, t3", "101 r1.7 = t4, t3"}),
            "84 t2 = t1\n84 t3 = t5\n6 t4 = t2, t3\n101 r1.7 = t4, t3\n");
}

TEST_F(InstructionPairCombiningTest, VectorProductsAddedOnceBecomeMultiplyAdds) {
  // Swizzles: identity xyzw 0x688 = 1672, yzxw = 1553 (listed for the multiply-add's first
  // factor, not for its second), xyz with 2.0 in w = 3208.
  const auto run = [&](const char* addSwizzles) {
    const std::string add = std::string("155 t4 = t2, v, v, v, v, t5, v, v, v, v {") + addSwizzles + " w12=0 w13=0}";
    std::string text = combine({"153 t2 = t1, v, v, v, v, t3, v, v, v, v {w0=1672 w1=1672 w12=0 w13=0}", add.c_str(),
                                "171 r1.7 = t4, v, v, v, v {w0=1672}"});
    for (std::size_t at; (at = text.find("=-1")) != std::string::npos;) {
      const std::size_t start = text.rfind(" w", at);
      text.erase(start, at + 3 - start);
    }
    return text.substr(0, text.find('\n'));
  };
  EXPECT_EQ(run("w0=1672 w1=1672"),
            "151 t4 = t1, v, v, v, v, t3, v, v, v, v, t5, v, v, v, v {w0=1672 w1=1672 w2=1672 w22=1 w25=4}");
  // -(a * b) + c negates a; a * b - c negates the addend.
  EXPECT_EQ(run("w0=1672 w1=1672 w4=1"),
            "151 t4 = t1, v, v, v, v, t3, v, v, v, v, t5, v, v, v, v {w0=1672 w1=1672 w2=1672 w4=1 w22=1 w25=4}");
  EXPECT_EQ(run("w0=1672 w1=1672 w6=1"),
            "151 t4 = t1, v, v, v, v, t3, v, v, v, v, t5, v, v, v, v {w0=1672 w1=1672 w2=1672 w8=1 w22=1 w25=4}");
  // A swizzle on the product that the second factor cannot encode, or one that reads 2.0
  // where 2.0 x 2.0 would be multiplied: the pair stays.
  EXPECT_EQ(run("w0=1553 w1=1672").substr(0, 6), "153 t2");
  EXPECT_EQ(run("w0=3208 w1=1672").substr(0, 6), "153 t2");
}

TEST_F(InstructionPairCombiningTest, FloatToIntegerNarrowedOnceConvertsDirectly) {
  useCore(0, 0);
  EXPECT_EQ(combine({"252 t2 = t1 {w0=0}", "253 t4 = t2", "1 r1.7 = t4"}), "60 t4 = t1, #0\n1 r1.7 = t4\n");
  EXPECT_EQ(combine({"252 t2 = t1 {w0=1}", "253 t4 = t2", "1 r1.7 = t4"}), "62 t4 = t1, #0\n1 r1.7 = t4\n");
  // A predicated narrowing keeps the old value where it does not write: left alone.
  EXPECT_EQ(combine({"252 t2 = t1 {w0=0}", "(p1) 253 t4 = t2", "1 r1.7 = t4"}).substr(0, 3), "252");
  // The vector cores convert in the vector form, reading the operand from its first record
  // with the identity swizzle.
  useCore(1u << 27, 0);
  for (const char* flag : {"0", "1"}) {
    const std::string conversion = std::string("252 t2 = t1 {w0=") + flag + "}";
    const std::string text = combine({conversion.c_str(), "253 t4 = t2", "1 r1.7 = t4"});
    EXPECT_EQ(text.substr(0, text.find(" {w0=1672 ")), flag[0] == '0' ? "204 t4 = v, t1, v, v, v" : "203 t4 = v, t1, v, v, v");
  }
}

TEST_F(InstructionPairCombiningTest, TestsOfAConditionsNumbersTestTheConditionItself) {
  // Swizzles: identity 1672, all 0.5 = 4095, all 2.0 = 3510, all 1.0 = 2925, all 0.0 = 2340.
  const auto run = [&](const char* first, const char* reader) {
    std::string text = combine({first, reader, "171 r1.7 = t10, v, v, v, v {w0=1672}"});
    for (std::size_t at; (at = text.find("=-1")) != std::string::npos;) {
      const std::size_t start = text.rfind(" w", at);
      text.erase(start, at + 3 - start);
    }
    return text.substr(0, text.find('\n'));
  };
  // t1 + t2 > 0 as 1.0 or 0, tested by (that - 0.5) > 0: the first test alone; tested by
  // (that - 0.5) < 0: the first test negated; tested by (that + 2.0) > 0: always true, so
  // the two stay.
  const char* numbers = "184 t9 = t1, v, v, v, v, t2, v, v, v, v {w0=1672 w1=1672 w19=155 w20=2 w21=5}";
  const std::string reader = "184 t10 = t9, v, v, v, v, t3, v, v, v, v {w0=1672 w12=0 w13=0 w19=155 w21=5 ";
  EXPECT_EQ(run(numbers, (reader + "w1=4095 w6=1 w20=2}").c_str()),
            "184 t10 = t1, v, v, v, v, t2, v, v, v, v {w0=1672 w1=1672 w19=155 w20=2 w21=5 w22=1 w25=4}");
  EXPECT_EQ(run(numbers, (reader + "w1=4095 w6=1 w20=5}").c_str()),
            "184 t10 = t1, v, v, v, v, t2, v, v, v, v {w0=1672 w1=1672 w19=155 w20=6 w21=5 w22=1 w25=4}");
  EXPECT_EQ(run(numbers, (reader + "w1=3510 w20=2}").c_str()).substr(0, 6), "184 t9");
  // A select of 1.0 and 0 tested the same way tests the select's condition plus zero.
  const char* select =
      "173 t9 = t1, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v {w0=1672 w1=2925 w2=2340 w12=0 w13=0 w14=0 w23=3}";
  const std::string merged = run(select, (reader + "w1=4095 w6=1 w20=5}").c_str());
  EXPECT_EQ(merged.substr(0, merged.find(" {")), "184 t10 = t1, v, v, v, v, v, #0, #0, #0, #0");
  EXPECT_NE(merged.find("w19=155 w20=5 w21=5"), std::string::npos) << merged;
  // A select of 1.0 and 2.0 is above zero either way.
  EXPECT_EQ(run("173 t9 = t1, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v {w0=1672 w1=2925 w2=3510 w12=0 w13=0 w14=0 "
                "w23=3}",
                (reader + "w1=2340 w20=2}").c_str())
                .substr(0, 6),
            "173 t9");
}

TEST_F(InstructionPairCombiningTest, FractionsAddedToTheirOperandKeepTheWholePart) {
  const auto run = [&](const char* fraction, const char* add) {
    std::string text = combine({fraction, add, "171 r1.7 = t4, v, v, v, v {w0=1672}"});
    for (std::size_t at; (at = text.find("=-1")) != std::string::npos;) {
      const std::size_t start = text.rfind(" w", at);
      text.erase(start, at + 3 - start);
    }
    return text;
  };
  // (x - floor(x)) - x is 0 - floor(x). Read through the add's negated slot it would be
  // floor(x), a negated move that no reader takes over: left alone.
  const char* fraction = "157 t2 = t1, v, v, v, v, t1, v, v, v, v {w0=1672 w1=1672 w12=0 w13=0}";
  EXPECT_EQ(run(fraction, "155 t4 = t2, v, v, v, v, t1, v, v, v, v {w0=1672 w1=1672 w6=1 w12=0 w13=0}"),
            "157 t2 = v, #0, #0, #0, #0, t1, v, v, v, v {w0=1672 w1=1672 w22=1 w25=4}\n"
            "171 r1.7 = t2, v, v, v, v {w0=1672 w22=1 w25=4}\n");
  EXPECT_EQ(run(fraction, "155 t4 = t2, v, v, v, v, t1, v, v, v, v {w0=1672 w1=1672 w4=1 w12=0 w13=0}").substr(0, 6),
            "157 t2");
  // (x - floor(x)) + x: nothing cancels.
  EXPECT_EQ(run(fraction, "155 t4 = t2, v, v, v, v, t1, v, v, v, v {w0=1672 w1=1672 w12=0 w13=0}").substr(0, 6),
            "157 t2");
  // (0 - floor(y)) + c is c - floor(y), when c holds its value where the fraction stands:
  // defined in another block, not in this one.
  HwInstruction* definition = build("171 t5 = t6, v, v, v, v");
  paramWords(definition)[0] = 1672;
  appendInstruction(state_, function_["entry"], definition);
  const char* whole = "157 t2 = v, #0, #0, #0, #0, t3, v, v, v, v {w0=1672 w1=1672 w12=0 w13=0}";
  EXPECT_EQ(run(whole, "155 t4 = t2, v, v, v, v, t5, v, v, v, v {w0=1672 w1=1672 w12=0 w13=0}"),
            "157 t2 = t5, v, v, v, v, t3, v, v, v, v {w0=1672 w1=1672 w22=1 w25=4}\n"
            "171 r1.7 = t2, v, v, v, v {w0=1672 w22=1 w25=4}\n");
  EXPECT_EQ(run(whole, "155 t4 = t2, v, v, v, v, t7, v, v, v, v {w0=1672 w1=1672 w12=0 w13=0}").substr(0, 15),
            "157 t2 = v, #0,");
}

TEST_F(InstructionPairCombiningTest, MultiplyAddsReassociateSoTheAddRunsFirst) {
  // (a * b + c) + x with x defined after the multiply-add: x + c follows x's definition.
  const std::vector<const char*> lines = {"9 t2 = t1, t3, t5", "101 t7 = t8, t9", "6 t4 = t7, t2", "1 r1.7 = t4"};
  EXPECT_EQ(combine(lines), "101 t7 = t8, t9\n6 t2 = t7, t5\n9 t4 = t1, t3, t2\n1 r1.7 = t4\n");
  // A negated read of the sum negates a and c.
  EXPECT_EQ(combine({"9 t2 = t1, t3, t5", "101 t7 = t8, t9", "6 t4 = t7, t2 {w3=1}", "1 r1.7 = t4"}),
            "101 t7 = t8, t9\n6 t2 = t7, t5 {w3=1}\n9 t4 = t1, t3, t2 {w0=1}\n1 r1.7 = t4\n");
  // Sums kept in the program's order are left alone.
  state_->optionBits |= 1u << 23;
  EXPECT_EQ(combine(lines), "9 t2 = t1, t3, t5\n101 t7 = t8, t9\n6 t4 = t7, t2\n1 r1.7 = t4\n");
}

}  // namespace
}  // namespace vorna
