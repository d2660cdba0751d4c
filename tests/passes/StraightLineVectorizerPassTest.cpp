// "straight line vectorizer": SHUFs gathering the lanes of like instructions, and like
// instructions on lanes of the same sources, each on a small block whose dump shows the
// result.
#include <gtest/gtest.h>

#include "BlockPassFixture.h"
#include "passes/StraightLineVectorizerPass.h"
#include "support/Casting.h"

namespace vorna::testing {
namespace {

// Tests the pass on short blocks and, at the end, the helper getShuffleLaneSource on its own. The
// fixture builds the typical input: lane picks one component, laneByLane applies an opcode to each
// pair of lanes, and gatherOf collects the four results in one SHUF. Each run gets a new pass from
// makePass. Gathering is judged by what the final use reads, merging by the text of the block.
// Tables of cases move body_ to a new block for each case, so that earlier cases do not show up in
// the text.
PassRef makePass() {
  PassRef pass;
  createStraightLineVectorizerPass(pass);
  return pass;
}

// The using lines make the helpers public here. The case lambdas live in classes that TEST_F
// derives from this one and call through a reference to this class, which protected access would
// not allow.
class StraightLineVectorizerPassTest : public BlockPassTest {
public:
  using BlockPassTest::bin;
  using BlockPassTest::conv;
  using BlockPassTest::shuf;
  using BlockPassTest::use;

  // Component k of the value, as a one-component SHUF.
  IrShufInstruction* lane(IrValue* value, std::uint32_t k) { return shuf(f32(1), {value}, {{0, k}}); }
  // A SHUF of four one-component values.
  IrShufInstruction* gatherOf(IrValue* x, IrValue* y, IrValue* z, IrValue* w) {
    // A selector is a pair of operand and component, so lane k of the result is component 0 of
    // operand k.
    return shuf(f32(4), {x, y, z, w}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}});
  }
  // Per lane k, the opcode on component k of a and of b; the SHUF of the four results.
  IrShufInstruction* laneByLane(IrOpcode opcode, IrValue* a, IrValue* b) {
    IrValue* parts[4];
    for (std::uint32_t k = 0; k < 4; ++k) {
      // The two picks are separate statements because C++ does not fix the order in which
      // arguments are evaluated; nested calls could put them in the block in either order.
      IrValue* x = lane(a, k);
      IrValue* y = lane(b, k);
      parts[k] = bin(opcode, x, y);
    }
    return gatherOf(parts[0], parts[1], parts[2], parts[3]);
  }
};

TEST_F(StraightLineVectorizerPassTest, LaneByLaneResultsAreGathered) {
  IrValue* a = input(f32(4), "a");
  IrValue* b = input(f32(4), "b");
  IrInstruction* out = use(laneByLane(IrOpcode::ADD, a, b));
  ASSERT_TRUE(run(makePass()));
  // One four-component ADD of two gathering SHUFs; the lane ADDs wait for "remove dead code".
  auto* wide = cast<IrInstruction>(out->getOperand(0));
  EXPECT_EQ(renumbered(printed(wide, 0)), "%1 4/fp32 ADD %2, %3");
  // Operand j of the ADD gathers the lanes of a for 0 and of b for 1. The one-component picks are
  // reused as they are: lane k reads component 0 of pick k, which in turn reads component k of the
  // source.
  for (std::uint32_t j = 0; j < 2; ++j) {
    auto* gathered = cast<IrShufInstruction>(wide->getOperand(j));
    ASSERT_EQ(gathered->getOperandCount(), 4u);
    for (std::uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(gathered->getSelector(k), (ShufSelector{k, 0}));
      auto* pick = cast<IrShufInstruction>(gathered->getOperand(k));
      EXPECT_EQ(pick->getOperand(0), j == 0 ? a : b);
      EXPECT_EQ(pick->getSelector(0).component, k);
    }
  }
}

// The lane instructions may still merge among themselves; the gathering SHUF stays.
TEST_F(StraightLineVectorizerPassTest, GathersThatStay) {
  struct Case {
    const char* title;
    // Returns the gathering SHUF, so that the loop can check that the use still reads this very
    // instruction.
    IrShufInstruction* (*build)(StraightLineVectorizerPassTest&, IrValue*, IrValue*);
  };
  const Case cases[] = {
      {"dot products",
       [](StraightLineVectorizerPassTest& t, IrValue* a, IrValue* b) {
         return t.laneByLane(IrOpcode::DOT3, a, b);
       }},
      {"one source component twice",
       [](StraightLineVectorizerPassTest& t, IrValue* a, IrValue* b) {
         IrValue* x = t.bin(IrOpcode::ADD, t.lane(a, 0), t.lane(b, 0));
         IrValue* y = t.bin(IrOpcode::ADD, t.lane(a, 1), t.lane(b, 1));
         // Four lanes from two sums: x and y each appear twice, in the order x, y, y, x.
         return t.gatherOf(x, y, y, x);
       }},
      {"later lanes used elsewhere",
       [](StraightLineVectorizerPassTest& t, IrValue* a, IrValue* b) {
         IrShufInstruction* gather = t.laneByLane(IrOpcode::MUL, a, b);
         // Starts at lane 1 on purpose. Extra uses of lane 0 do not prevent gathering, as the test
         // after this one shows.
         for (std::uint32_t k = 1; k < 4; ++k) t.use(gather->getOperand(k));
         return gather;
       }},
      {"different opcodes",
       [](StraightLineVectorizerPassTest& t, IrValue* a, IrValue* b) {
         IrValue* x = t.bin(IrOpcode::ADD, t.lane(a, 0), t.lane(b, 0));
         IrValue* y = t.bin(IrOpcode::SUB, t.lane(a, 1), t.lane(b, 1));
         return t.shuf(f32(2), {x, y}, {{0, 0}, {1, 0}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    body_ = block(main_, c.title);
    IrValue* a = input(f32(4), "a");
    IrValue* b = input(f32(4), "b");
    IrShufInstruction* gather = c.build(*this, a, b);
    IrInstruction* out = use(gather);
    ASSERT_TRUE(run(makePass()));
    // Just the operand of the use is compared, since the lane instructions may change. The block
    // is printed when the check fails.
    EXPECT_EQ(out->getOperand(0), gather) << body();
  }
}

TEST_F(StraightLineVectorizerPassTest, TheFirstLaneMayHaveOtherUses) {
  IrValue* a = input(f32(4), "a");
  IrValue* b = input(f32(4), "b");
  IrShufInstruction* gather = laneByLane(IrOpcode::MUL, a, b);
  IrValue* firstLane = gather->getOperand(0);
  IrInstruction* out = use(gather);
  use(firstLane);
  use(firstLane);
  ASSERT_TRUE(run(makePass()));
  // The use now reads the wide MUL itself in place of the SHUF, despite the two extra uses of lane
  // 0.
  EXPECT_EQ(out->getOperand(0)->getKind(), IrValueKind::BINARY);
}

TEST_F(StraightLineVectorizerPassTest, SourcesInAnotherBlockStay) {
  IrValue* a = input(f32(4), "a");
  IrValue* b = input(f32(4), "b");
  IrValue* parts[4];
  for (std::uint32_t k = 0; k < 4; ++k) {
    IrValue* x = lane(a, k);
    IrValue* y = lane(b, k);
    parts[k] = bin(IrOpcode::ADD, x, y);
  }
  IrBasicBlock* later = block(main_, "later");
  br(body_, later);
  // From here on instructions go to the new block, so the SHUF and the four ADDs it gathers are in
  // different blocks.
  body_ = later;
  use(gatherOf(parts[0], parts[1], parts[2], parts[3]));
  const std::string before = body();
  ASSERT_TRUE(run(makePass()));
  EXPECT_EQ(body(), before);
}

TEST_F(StraightLineVectorizerPassTest, LaneGroupsMerge) {
  struct Case {
    const char* title;
    void (*build)(StraightLineVectorizerPassTest&, IrValue*, IrValue*);
    // Null means that the block must read the same after the run as before it.
    const char* expected;
  };
  const Case cases[] = {
      {"lane x and lanes x, y of the same product",
       [](StraightLineVectorizerPassTest& t, IrValue* a, IrValue* b) {
         // A one-component product of whole vectors works on lane x. The product of the xy SHUFs
         // covers that lane too, so both stores end up with one two-component MUL, which reads a
         // and b directly and leaves the SHUFs unused.
         t.use(t.bin(IrOpcode::MUL, a, b, f32(1)));
         IrValue* x = t.shuf(f32(2), {a}, {{0, 0}, {0, 1}});
         IrValue* y = t.shuf(f32(2), {b}, {{0, 0}, {0, 1}});
         t.use(t.bin(IrOpcode::MUL, x, y));
       },
       "%1 4/fp32 LD %2\n%3 4/fp32 LD %4\n%5 2/fp32 MUL %1, %3\n%6 void ST %5, %7\n"
       "%8 2/fp32 SHUF %1.xy\n%9 2/fp32 SHUF %3.xy\n%10 void ST %5, %11\n"},
      {"lanes y and x: the second reads its lane through a SHUF",
       [](StraightLineVectorizerPassTest& t, IrValue* a, IrValue* b) {
         IrValue* x = t.lane(a, 1);
         IrValue* y = t.lane(b, 1);
         // This sum is on lane y and the next one on lane x. The merged ADD has x in component 0
         // and y in component 1, so the store of x can take it as it is, while the store of y
         // needs a SHUF of component y.
         t.use(t.bin(IrOpcode::ADD, x, y));
         t.use(t.bin(IrOpcode::ADD, a, b, f32(1)));
       },
       "%1 4/fp32 LD %2\n%3 4/fp32 LD %4\n%5 1/fp32 SHUF %1.y\n%6 1/fp32 SHUF %3.y\n"
       "%7 2/fp32 ADD %1, %3\n%8 1/fp32 SHUF %7.y\n%9 void ST %8, %10\n%11 void ST %7, %12\n"},
      {"lanes x and z stay apart",
       [](StraightLineVectorizerPassTest& t, IrValue* a, IrValue* b) {
         t.use(t.bin(IrOpcode::ADD, a, b, f32(1)));
         // Lanes 0 and 2 leave a gap at lane 1, so no merged instruction is made.
         t.use(t.bin(IrOpcode::ADD, t.lane(a, 2), t.lane(b, 2)));
       },
       nullptr},
      {"a lone instruction stays",
       [](StraightLineVectorizerPassTest& t, IrValue* a, IrValue* b) {
         t.use(t.bin(IrOpcode::ADD, a, b, f32(1)));
       },
       nullptr},
      {"two conversions of one value",
       [](StraightLineVectorizerPassTest& t, IrValue* a, IrValue*) {
         // b is not used in this case, but the loop loads it for each case, which is why the
         // expected text has a second LD.
         t.use(t.conv(f16(2), a));
         t.use(t.conv(f16(2), a));
       },
       "%1 4/fp32 LD %2\n%3 4/fp32 LD %4\n%5 2/fp16 CONV %1\n%6 void ST %5, %7\n"
       "%8 void ST %5, %9\n"},
      {"merges repeat until none is left",
       [](StraightLineVectorizerPassTest& t, IrValue* a, IrValue* b) {
         // The two sums merge first; the products of the merged sum then merge in turn.
         IrValue* s1 = t.bin(IrOpcode::ADD, a, b, f32(2));
         IrValue* s2 = t.bin(IrOpcode::ADD, a, b, f32(2));
         // The products have different operands until s1 and s2 become one value. After that they
         // are lane x and lanes x, y of the same product and merge like the first case of the
         // table.
         t.use(t.bin(IrOpcode::MUL, s1, s1, f32(1)));
         t.use(t.bin(IrOpcode::MUL, s2, s2, f32(2)));
       },
       "%1 4/fp32 LD %2\n%3 4/fp32 LD %4\n%5 2/fp32 ADD %1, %3\n%6 2/fp32 MUL %5, %5\n"
       "%7 void ST %6, %8\n%9 void ST %6, %10\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    body_ = block(main_, c.title);
    IrValue* a = input(f32(4), "a");
    IrValue* b = input(f32(4), "b");
    c.build(*this, a, b);
    const std::string before = body();
    ASSERT_TRUE(run(makePass()));
    EXPECT_EQ(body(), c.expected != nullptr ? c.expected : before);
  }
}

TEST_F(StraightLineVectorizerPassTest, LaneSources) {
  IrValue* a = input(f32(4), "a");
  struct Case {
    std::initializer_list<ShufSelector> lanes;
    std::uint32_t count;
    // True when the result is the source of the SHUF, false when it is the SHUF itself.
    bool throughShuf;
    std::uint32_t expected[4];
  };
  // Lanes in rising order lead through to the source, gaps allowed: y and w give lanes 1 and 3 of
  // a. Falling or repeated lanes, such as w then y, or y twice, return the SHUF itself with its
  // own lanes 0 and 1.
  const Case cases[] = {
      {{{0, 1}, {0, 3}}, 2, true, {1, 3}},
      {{{0, 0}, {0, 1}, {0, 2}}, 3, true, {0, 1, 2}},
      {{{0, 3}, {0, 1}}, 2, false, {0, 1}},
      {{{0, 1}, {0, 1}}, 2, false, {0, 1}},
  };
  for (const Case& c : cases) {
    IrShufInstruction* s = shuf(f32(c.count), {a}, c.lanes);
    // No vector here has a component 9, so a lane that the call fails to write shows up in the
    // check.
    std::uint32_t lanes[4] = {9, 9, 9, 9};
    EXPECT_EQ(getShuffleLaneSource(s, c.count, lanes), c.throughShuf ? a : s);
    for (std::uint32_t k = 0; k < c.count; ++k) EXPECT_EQ(lanes[k], c.expected[k]);
  }
  IrValue* b = input(f32(4), "b");
  std::uint32_t lanes[4];
  IrShufInstruction* twoSources = shuf(f32(2), {a, b}, {{0, 0}, {1, 1}});
  // One lane comes from a and one from b, so there is no single source to lead through to. Just
  // the returned value is checked.
  EXPECT_EQ(getShuffleLaneSource(twoSources, 2, lanes), twoSources);
}

}  // namespace
}  // namespace vorna::testing
