// Removal of duplicate channels, reuse of the preserved-source definer's values and the
// regrouping of products of program constants.
#include <gtest/gtest.h>

#include "machine/BackendState.h"
#include "machine/VectorTestKit.h"
#include "machineopt/simplify/SimplificationEngine.h"
#include "vector/passes/ConstantProducts.h"
#include "vector/passes/DuplicateChannels.h"
#include "vector/passes/PreservedSourceReuse.h"

namespace vorna {
namespace {

// Exercises three rewrites of vector instructions in a one-block function: computing equal
// channels once, reading values that the preserved source's definer already holds, and multiplying
// two constant vectors before the variable factor. add builds an instruction from text and
// swizzles, sets its live mask and appends it to the entry block. The pass then runs on that
// block, and block() prints the outcome; where nothing may change, it is compared with the text
// printed before. The fixture for constant products reuses these helpers.
class DuplicateChannelsTest : public testing::OneBlockVectorTest {
protected:
  HwInstruction* add(const std::string& line, std::initializer_list<const char*> swizzles,
                     const char* preserved = nullptr, std::uint32_t live = 15) {
    HwInstruction* inst = vec(line, swizzles);
    inst->liveMasks[0] = live;
    return appendToEntry(inst, preserved);
  }
  std::string block() { return entryBlock(testing::appendLiveMask0); }
};

TEST_F(DuplicateChannelsTest, PairsOfEqualChannelsAreComputedOnce) {
  // Channels x and y both combine t5.x with t6.y, and z and w both combine t5.z with t6.w.
  // Computing x and z is enough, which gives the live mask 1 + 4 = 5.
  add("155 t1 = t5, v, v, v, v, t6, v, v, v, v", {"xxzz", "yyww"});
  add("155 t2 = t1, v, v, v, v, t7, v, v, v, v", {"xyzw", "xyzw"});
  removeDuplicateChannelsInBlock(state_, f_["entry"]);
  // The copies are folded into the reader of t1, which reads t30 through xxzz.
  EXPECT_EQ(block(),
            "155 t30.xz = t5, v, v, v, v, t6, v, v, v, v | xxzz/0 yyww/0 live 5\n"
            "155 t2 = t30, v, v, v, v, t7, v, v, v, v | xxzz/0 xyzw/0 live 15\n");
}

// The negation and absolute value are applied once, where t30 is computed. Repeating them on the
// read of t30 would change the sign or size of the finished value.
TEST_F(DuplicateChannelsTest, TheCopyReadsTheComputedValueWithoutModifiers) {
  HwInstruction* inst = add("155 t1 = t5, v, v, v, v, t6, v, v, v, v", {"xxzz", "yyww"});
  paramWords(inst)[VP_NEGATE] = 1;
  paramWords(inst)[VP_ABSOLUTE] = 1;
  add("155 t2 = t1, v, v, v, v, t7, v, v, v, v", {"xyzw", "xyzw"});
  removeDuplicateChannelsInBlock(state_, f_["entry"]);
  EXPECT_EQ(block(),
            "155 t30.xz = t5, v, v, v, v, t6, v, v, v, v | -|xxzz/0 yyww/0 live 5\n"
            "155 t2 = t30, v, v, v, v, t7, v, v, v, v | xxzz/0 xyzw/0 live 15\n");
}

TEST_F(DuplicateChannelsTest, ChannelMaps) {
  struct Case {
    const char* line;
    const char* swizzle0;
    const char* swizzle1;
    const char* map;  // "" when nothing changes
  };
  // Each map entry names the first channel with the same operands in both sources. For 1xy1
  // channels x and w both read the constant 1, so w maps to x and the map is xyzx. With xxzw
  // against xyzw the first source matches in x and y but the second does not, so nothing is
  // merged.
  const Case cases[] = {
      {"155 t1 = t5, v, v, v, v, t6, v, v, v, v", "xxzw", "xxzw", "xxzw"},
      {"155 t1 = t5, v, v, v, v, t6, v, v, v, v", "xyxy", "zwzw", "xyxy"},
      {"155 t1 = t5, v, v, v, v, t6, v, v, v, v", "xxzw", "xyzw", ""},
      {"155 t1 = t5, v, v, v, v, t6, v, v, v, v", "1xy1", "1xy1", "xyzx"},
      // Two channel records of an immediate vector are two operands, even when equal.
      {"155 t1 = v, #7, #7, v, v, t6, v, v, v, v", "xyzz", "xxxx", "xyzz"},
      // Within one instruction only equal selectors match, whatever the records hold.
      {"155 t9:h = v, #7:h, v, v, v, t8:h, v, v, v, v", "xyxx", "xxxx", "xyxx"},
      // A channel that is not written maps to itself.
      {"155 t1.xz = t5, v, v, v, v, t6, v, v, v, v", "xxxx", "yyyy", "xyxw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + std::string(" ") + c.swizzle0);
    HwInstruction* inst = vec(c.line, {c.swizzle0, c.swizzle1});
    if (std::string(c.line).find(":h") != std::string::npos) paramWords(inst)[VP_FORMAT] = paramWords(inst)[VP_FORMAT + 1] = 1;
    ChannelMap map;
    const bool changed = buildDuplicateChannelMap(state_, inst, &map);
    std::string text;
    for (std::uint32_t ch : map.channels) text += "xyzw"[ch];
    EXPECT_EQ(changed ? text : std::string(), c.map);
    // These instructions were never put into a block, so the test has to free them itself.
    freeInstruction(state_, inst);
  }
}

TEST_F(DuplicateChannelsTest, InstructionsLeftAlone) {
  // A vector move, per-channel predicates, a different negate between the sources of
  // two channels is impossible within one instruction, so a second source tells them apart.
  add("171 t1 = t5, v, v, v, v", {"xxxx"});
  // All four channels read the same operands, but under two predicates, and even x and y, which
  // share p1, are not merged.
  add("(p1,p1,p2,p2) 155 t2 = t5, v, v, v, v, t6, v, v, v, v", {"xxxx", "xxxx"});
  add("155 t3 = t5, v, v, v, v, t6, v, v, v, v", {"xxxx", "xyzw"});
  const std::string before = block();
  removeDuplicateChannelsInBlock(state_, f_["entry"]);
  EXPECT_EQ(block(), before);
}

TEST_F(DuplicateChannelsTest, ComputedValuesOfThePreservedSourceDefinerAreReused) {
  // t2 keeps x and y from t1 and computes z and w from the operands t1 used for x and y. All of t2
  // is thus t1 read through xyxy, so its reader can use t1 and t2 disappears.
  add("155 t1.xy = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "xyzw"});
  add("155 t2.zw = t5, v, v, v, v, t6, v, v, v, v", {"xyxy", "xyxy"}, "t1");
  add("155 t3 = t2, v, v, v, v, t7, v, v, v, v", {"xyzw", "xyzw"});
  std::uint32_t changed = 0;
  reusePreservedSourceValuesInBlock(state_, f_["entry"], &changed);
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(block(),
            "155 t1.xy = t5, v, v, v, v, t6, v, v, v, v | xyzw/0 xyzw/0 live 15\n"
            "155 t3 = t1, v, v, v, v, t7, v, v, v, v | xyxy/0 xyzw/0 live 15\n");
}

TEST_F(DuplicateChannelsTest, SourcesInTheOtherOrderAreExchangedWhenTheOpcodeCommutes) {
  struct Case {
    const char* first;
    const char* second;
    bool reused;
  };
  const Case cases[] = {
      {"155 t1.xy = t5, v, v, v, v, t6, v, v, v, v", "155 t2.zw = t6, v, v, v, v, t5, v, v, v, v", true},
      {"157 t1.xy = t5, v, v, v, v, t6, v, v, v, v", "157 t2.zw = t6, v, v, v, v, t5, v, v, v, v", false},
      // One differing source, another opcode, other predicates.
      {"155 t1.xy = t5, v, v, v, v, t6, v, v, v, v", "155 t2.zw = t5, v, v, v, v, t7, v, v, v, v", false},
      {"153 t1.xy = t5, v, v, v, v, t6, v, v, v, v", "155 t2.zw = t5, v, v, v, v, t6, v, v, v, v", false},
      {"(p1) 155 t1.xy = t5, v, v, v, v, t6, v, v, v, v", "155 t2.zw = t5, v, v, v, v, t6, v, v, v, v", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    // Rebuilding the fixture gives the case an empty entry block and fresh register numbers.
    TearDown();
    SetUp();
    add(c.first, {"xyzw", "xyzw"});
    add(c.second, {"xyxy", "xyxy"}, "t1");
    std::uint32_t changed = 0;
    reusePreservedSourceValuesInBlock(state_, f_["entry"], &changed);
    EXPECT_EQ(changed, c.reused ? 1u : 0u);
  }
}

// The second instruction negates t5 and the first does not, so its z and w are not the x and y
// already held in t1.
TEST_F(DuplicateChannelsTest, ModifiersMustAgreeForReuse) {
  add("155 t1.xy = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "xyzw"});
  HwInstruction* second = add("155 t2.zw = t5, v, v, v, v, t6, v, v, v, v", {"xyxy", "xyxy"}, "t1");
  paramWords(second)[VP_NEGATE] = 1;
  std::uint32_t changed = 0;
  reusePreservedSourceValuesInBlock(state_, f_["entry"], &changed);
  EXPECT_EQ(changed, 0u);
}

TEST_F(DuplicateChannelsTest, DifferingSourcesAreCounted) {
  HwInstruction* a = vec("155 t1 = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "xyzw"});
  HwInstruction* b = vec("155 t2 = t6, v, v, v, v, t5, v, v, v, v", {"xyzw", "xyzw"});
  std::uint32_t count = 0;
  // With last argument 0 the sources are compared in place, and t5 against t6 and t6 against t5
  // make two differences. With 1 the sources of b are exchanged for the comparison and stay
  // exchanged, so the count is 0 and b then reads t5 first.
  EXPECT_EQ(countDifferingSources(state_, a, b, &count, 0), 1u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(countDifferingSources(state_, a, b, &count, 1), 2u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(testing::dumpArgument(b->sources[0]), "t5");
  HwInstruction* c = vec("171 t3 = t5, v, v, v, v", {"xyzw"});
  EXPECT_BACKEND_INTERNAL_ERROR(countDifferingSources(state_, a, c, &count, 0));
  for (HwInstruction* inst : {a, b, c}) freeInstruction(state_, inst);
}

class ConstantProductsTest : public DuplicateChannelsTest {
protected:
  // t1 = c0 * t5; t2 = t1.<reads> * c1 (c0 and c1 immediate vectors unless replaced).
  void buildPair(const char* reads, const char* first = "153 t1 = v, #1, #2, #3, #4, t5, v, v, v, v",
                 const char* second = "153 t2 = t1, v, v, v, v, v, #5, #6, #7, #8") {
    add(first, {"xyzw", "xyzw"});
    add(second, {reads, "xyzw"});
  }
  // The pass is handed the inner product, the definer of t1, and has to find the outer product
  // through its reader.
  void regroup() { regroupConstantProduct(state_, f_["entry"]->firstInstruction); }
};

// Channel x was (#2 * t5.y) * #5 and becomes (#2 * #5) * t5.y. The swizzle yyyy moves from the
// read of t1 to both of its factors, and t30 depends on constants alone.
TEST_F(ConstantProductsTest, FixedValuesAreMultipliedFirst) {
  buildPair("yyyy");
  regroup();
  EXPECT_EQ(block(),
            "153 t30 = v, #1, #2, #3, #4, v, #5, #6, #7, #8 | yyyy/0 xyzw/0 live 15\n"
            "153 t2 = t30, v, v, v, v, t5, v, v, v, v | xyzw/0 yyyy/0 live 15\n");
}

TEST_F(ConstantProductsTest, TheOptimiserHoldsTheRegrouping) {
  buildPair("yyyy");
  simplificationSteps().regroupConstantProduct(state_, f_["entry"]->firstInstruction, nullptr);
  EXPECT_EQ(block(),
            "153 t30 = v, #1, #2, #3, #4, v, #5, #6, #7, #8 | yyyy/0 xyzw/0 live 15\n"
            "153 t2 = t30, v, v, v, v, t5, v, v, v, v | xyzw/0 yyyy/0 live 15\n");
}

TEST_F(ConstantProductsTest, PairsLeftAlone) {
  struct Case {
    const char* reads;
    const char* first;
    const char* second;
  };
  // In order: channel y reads the constant 1 instead of t1, so t5 is not a factor of every
  // channel; the inner product has no variable factor; it has no constant one; the outer product
  // has no constant factor; the outer opcode is not a product.
  const Case cases[] = {
      {"x1zw", "153 t1 = v, #1, #2, #3, #4, t5, v, v, v, v", "153 t2 = t1, v, v, v, v, v, #5, #6, #7, #8"},
      {"xyzw", "153 t1 = v, #1, #2, #3, #4, v, #1, #2, #3, #4", "153 t2 = t1, v, v, v, v, v, #5, #6, #7, #8"},
      {"xyzw", "153 t1 = t6, v, v, v, v, t5, v, v, v, v", "153 t2 = t1, v, v, v, v, v, #5, #6, #7, #8"},
      {"xyzw", "153 t1 = v, #1, #2, #3, #4, t5, v, v, v, v", "153 t2 = t1, v, v, v, v, t6, v, v, v, v"},
      {"xyzw", "153 t1 = v, #1, #2, #3, #4, t5, v, v, v, v", "155 t2 = t1, v, v, v, v, v, #5, #6, #7, #8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second + " " + c.reads);
    TearDown();
    SetUp();
    buildPair(c.reads, c.first, c.second);
    const std::string before = block();
    regroup();
    EXPECT_EQ(block(), before);
  }
}

TEST_F(ConstantProductsTest, SecondReaderOrOptionKeepsTheOrder) {
  buildPair("yyyy");
  // With this second reader t1 would still be needed, so regrouping would add a product instead of
  // replacing one.
  add("171 t3 = t1, v, v, v, v", {"xyzw"});
  std::string before = block();
  regroup();
  EXPECT_EQ(block(), before);

  TearDown();
  SetUp();
  buildPair("yyyy");
  // This option bit turns the regrouping off for a pair that is otherwise accepted.
  state_->optionBits |= 1u << 23;
  before = block();
  regroup();
  EXPECT_EQ(block(), before);

  // |c0 * t5| * c1 is not |c0 * c1| * t5.
  TearDown();
  SetUp();
  buildPair("yyyy");
  // With 2 and 5 as the constants and -3 in t5, the value is |2 * -3| * 5 = 30, while the
  // regrouped form would give |2 * 5| * -3 = -30.
  paramWords(f_["entry"]->lastInstruction)[VP_ABSOLUTE] = 1;
  before = block();
  regroup();
  EXPECT_EQ(block(), before);
}

}  // namespace
}  // namespace vorna
