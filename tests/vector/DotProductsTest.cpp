// Dot-product formation: chains of one-channel products and the additions that add one
// more term become dot products of two to four terms.
#include <gtest/gtest.h>

#include "machine/AllocatorServices.h"
#include "machine/HwFunction.h"
#include "machine/VectorTestKit.h"
#include "vector/passes/DotProducts.h"

namespace vorna {
namespace {

// Each test writes a short chain of instructions as text, runs formDotProducts over the entry
// block and compares the whole block's text, so an instruction left behind or changed by mistake
// shows up too. In that text a vector source takes five arguments, a register and then four
// immediates, with v where nothing is given. After the bar come the swizzle and format word of
// each source, then the live mask.
class DotProductsTest : public testing::OneBlockVectorTest {
protected:
  // The default live mask 1 means that channel x alone is live, which suits the one-channel
  // products and sums. Readers of all four channels pass 15.
  HwInstruction* add(const std::string& line, std::initializer_list<const char*> swizzles, std::uint32_t live = 1) {
    HwInstruction* inst = vec(line, swizzles);
    inst->liveMasks[0] = live;
    return appendToEntry(inst);
  }
  std::string block() { return entryBlock(testing::appendLiveMask0); }
};

// The product gives the dot's channel x and the multiply-add its channel y, so factors xxxx and
// yyyy join as xyxx. Channels past the last term keep the product's letter. The result stays in
// t2, so the reader needs no change.
TEST_F(DotProductsTest, ProductAndMultiplyAddBecomeTwoTermDotProduct) {
  add("153 t1.x = t5, v, v, v, v, t6, v, v, v, v", {"xxxx", "xxxx"});
  add("151 t2.x = t5, v, v, v, v, t6, v, v, v, v, t1, v, v, v, v", {"yyyy", "yyyy", "xxxx"});
  add("171 t3 = t2, v, v, v, v", {"xxxx"}, 15);
  formDotProducts(state_);
  EXPECT_EQ(block(),
            "166 t2.x = t5, v, v, v, v, t6, v, v, v, v | xyxx/0 xyxx/0 live 1\n"
            "171 t3 = t2, v, v, v, v | xxxx/0 live 15\n");
}

// The product comes first and each multiply-add takes the next channel. The first factors w, z, y,
// x give wzyx and the second factors x, y, z, w give xyzw. The intermediate sums t1 to t3 vanish,
// and the last sum's register t4 receives the dot product.
TEST_F(DotProductsTest, FourChainedTermsBecomeOneDotProduct) {
  add("153 t1.x = t5, v, v, v, v, t6, v, v, v, v", {"wwww", "xxxx"});
  add("151 t2.x = t5, v, v, v, v, t6, v, v, v, v, t1, v, v, v, v", {"zzzz", "yyyy", "xxxx"});
  add("151 t3.x = t5, v, v, v, v, t6, v, v, v, v, t2, v, v, v, v", {"yyyy", "zzzz", "xxxx"});
  add("151 t4.x = t5, v, v, v, v, t6, v, v, v, v, t3, v, v, v, v", {"xxxx", "wwww", "xxxx"});
  add("171 t7 = t4, v, v, v, v", {"xxxx"}, 15);
  formDotProducts(state_);
  EXPECT_EQ(block(),
            "165 t4.x = t5, v, v, v, v, t6, v, v, v, v | wzyx/0 xyzw/0 live 1\n"
            "171 t7 = t4, v, v, v, v | xxxx/0 live 15\n");
}

TEST_F(DotProductsTest, AddedValueIsATermWithFactorOne) {
  // t7.y + t5.x * t7.x: the addition's term multiplies 1.0 by t7.y.
  add("153 t1.x = t5, v, v, v, v, t7, v, v, v, v", {"xxxx", "xxxx"});
  // t7 is also the product's second factor, so one register supplies both terms: t7.x for the
  // product and t7.y for the added value. The factor 1.0 is a selector in t5's swizzle, hence
  // x1xx, and needs no register.
  add("155 t2.x = t1, v, v, v, v, t7, v, v, v, v", {"xxxx", "yyyy"});
  add("171 t3 = t2, v, v, v, v", {"xxxx"}, 15);
  formDotProducts(state_);
  EXPECT_EQ(block(),
            "166 t2.x = t5, v, v, v, v, t7, v, v, v, v | x1xx/0 xyxx/0 live 1\n"
            "171 t3 = t2, v, v, v, v | xxxx/0 live 15\n");
}

TEST_F(DotProductsTest, GrowsOnlyWhereAFactorSwizzleFits) {
  // The two-term dot reads one of its factors through xy only; the other may be read in
  // any order. Where neither factor's swizzle is xy, a product and a multiply-add are
  // cheaper than a dot product whose factor must first be copied into place.
  struct Case {
    const char* why;
    const char* product;
    const char* user;
    const char* productSwizzles[2];
    const char* userSwizzles[2];
    const char* grown;  // the dot's swizzles, or null when the chain stays
  };
  // In the first row the factors join as yx and xy, so the second is in order and the dot is
  // formed. In the third both join as xx. In the last, the added value gives t7 the order xz
  // beside x1 for t5, so neither factor reads xy.
  const Case cases[] = {
      {"second factor in order", "153", "151", {"yyyy", "xxxx"}, {"xxxx", "yyyy"}, "yxyy/0 xyxx/0"},
      {"first factor in order", "153", "151", {"xxxx", "yyyy"}, {"yyyy", "xxxx"}, "xyxx/0 yxyy/0"},
      {"both terms read channel x", "153", "151", {"xxxx", "xxxx"}, {"xxxx", "xxxx"}, nullptr},
      {"factors out of order", "153", "151", {"yyyy", "zzzz"}, {"xxxx", "xxxx"}, nullptr},
      {"added value through z", "153", "155", {"xxxx", "xxxx"}, {"xxxx", "zzzz"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Rebuilding the fixture empties the block and restarts the state, so the rows do not see each
    // other's instructions.
    TearDown();
    SetUp();
    add(std::string(c.product) + " t1.x = t5, v, v, v, v, t7, v, v, v, v", {c.productSwizzles[0], c.productSwizzles[1]});
    // A multiply-add reads the product as its third source, through xxxx in each row. An addition
    // reads it as its first source, so there the first user swizzle belongs to the product and the
    // second to the added value.
    if (std::string(c.user) == "151")
      add("151 t2.x = t5, v, v, v, v, t7, v, v, v, v, t1, v, v, v, v", {c.userSwizzles[0], c.userSwizzles[1], "xxxx"});
    else
      add("155 t2.x = t1, v, v, v, v, t7, v, v, v, v", {c.userSwizzles[0], c.userSwizzles[1]});
    add("171 t3 = t2, v, v, v, v", {"xxxx"}, 15);
    const std::string before = block();
    formDotProducts(state_);
    if (c.grown == nullptr)
      EXPECT_EQ(block(), before);
    else
      EXPECT_EQ(block(), std::string("166 t2.x = t5, v, v, v, v, t7, v, v, v, v | ") + c.grown +
                             " live 1\n171 t3 = t2, v, v, v, v | xxxx/0 live 15\n");
  }
}

// A product feeding a multiply-add stays as it is when the sum reads, changes or guards it in a
// way that one dot product would not reproduce, or when its factors cannot be brought together.
TEST_F(DotProductsTest, ChainsLeftAlone) {
  struct Case {
    const char* why;
    const char* product;
    const char* user;
    const char* userSwizzle2;  // the swizzle through which the user reads the product
    std::uint32_t negate;      // on the user's accumulating source
  };
  const Case cases[] = {
      {"read through y", "153 t1.x = t5, v, v, v, v, t6, v, v, v, v",
       "151 t2.x = t5, v, v, v, v, t6, v, v, v, v, t1, v, v, v, v", "yyyy", 0},
      {"negated", "153 t1.x = t5, v, v, v, v, t6, v, v, v, v",
       "151 t2.x = t5, v, v, v, v, t6, v, v, v, v, t1, v, v, v, v", "xxxx", 1},
      {"two channels", "153 t1.xy = t5, v, v, v, v, t6, v, v, v, v",
       "151 t2.xy = t5, v, v, v, v, t6, v, v, v, v, t1, v, v, v, v", "xyzw", 0},
      {"product as a factor", "153 t1.x = t5, v, v, v, v, t6, v, v, v, v",
       "151 t2.x = t1, v, v, v, v, t6, v, v, v, v, t5, v, v, v, v", "xxxx", 0},
      // Other factors that only moves could gather, with no secondary update program to
      // hold them.
      {"other factors", "153 t1.x = t5, v, v, v, v, t6, v, v, v, v",
       "151 t2.x = t8, v, v, v, v, t6, v, v, v, v, t1, v, v, v, v", "xxxx", 0},
      {"predicated sum", "153 t1.x = t5, v, v, v, v, t6, v, v, v, v",
       "(p1) 151 t2.x = t5, v, v, v, v, t6, v, v, v, v, t1, v, v, v, v", "xxxx", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TearDown();
    SetUp();
    add(c.product, {"xxxx", "xxxx"});
    // The factor swizzles are the ones that merge in ProductAndMultiplyAddBecomeTwoTermDotProduct,
    // so a refusal comes from what the row changes.
    HwInstruction* user = add(c.user, {"yyyy", "yyyy", c.userSwizzle2});
    // Source 0's negate word is at VP_NEGATE itself; the one for source 2, through which a
    // multiply-add accumulates, lies four words further.
    paramWords(user)[VP_NEGATE + 4] = c.negate;
    add("171 t3 = t2, v, v, v, v", {"xyzw"}, 15);
    const std::string before = block();
    formDotProducts(state_);
    EXPECT_EQ(block(), before);
  }
}

// The last instruction reads t1 as well as t2. Folding the product into a dot product would remove
// the write of t1 that this second reader needs.
TEST_F(DotProductsTest, SecondReaderKeepsTheProduct) {
  add("153 t1.x = t5, v, v, v, v, t6, v, v, v, v", {"xxxx", "xxxx"});
  add("151 t2.x = t5, v, v, v, v, t6, v, v, v, v, t1, v, v, v, v", {"yyyy", "yyyy", "xxxx"});
  add("155 t3 = t2, v, v, v, v, t1, v, v, v, v", {"xxxx", "xxxx"}, 15);
  const std::string before = block();
  formDotProducts(state_);
  EXPECT_EQ(block(), before);
}

TEST_F(DotProductsTest, GatheringMovesForDifferingFactors) {
  // a reads t5.x, u reads t8.x: t8.x goes into the free channel y of a copy of t5.
  HwInstruction* a = add("153 t1.x = t5, v, v, v, v, t6, v, v, v, v", {"xxxx", "xxxx"});
  HwInstruction* u = add("151 t2.x = t8, v, v, v, v, t6, v, v, v, v, t1, v, v, v, v", {"xxxx", "yyyy", "xxxx"});
  OperandMergeChannel plan{0, 0, 0};
  OperandMergeMoves moves;
  // The builder is called directly here, so its moves and the channel it picks can be checked
  // apart from the decision to form a dot product.
  buildOperandMergeMoves(state_, a, u, 0, &plan, 1, &moves);
  // t5 is already a register, so no first move is needed: the second move names it as its
  // preserved source and adds one channel to it.
  EXPECT_EQ(moves.first, nullptr);
  ASSERT_NE(moves.second, nullptr);
  // The first instruction goes on reading channel 0, which holds t5.x, while the second must now
  // read channel 1, where t8.x was put.
  EXPECT_EQ(plan.selector, 0u);
  EXPECT_EQ(plan.chosen, 1u);
  EXPECT_EQ(dump(moves.second), "171 t30.y = t8, v, v, v, v | xxzw/0");
  EXPECT_EQ(testing::dumpArgument(*moves.second->preservedSources[0]), "t5");
  // Mask 3 covers x, kept from t5, and y, written from t8.x. Without the x bit the preserved value
  // would count as dead after the move.
  EXPECT_EQ(moves.second->liveMasks[0], 3u);
  // These moves were not put into a block, so the test has to free them itself.
  freeInstruction(state_, moves.second);

  // An immediate vector is copied first; a constant selector needs no move.
  HwInstruction* b = add("153 t3.x = v, #1, #2, #3, #4, t6, v, v, v, v", {"xxxx", "xxxx"});
  HwInstruction* w = add("151 t4.x = t8, v, v, v, v, t6, v, v, v, v, t3, v, v, v, v", {"zzzz", "yyyy", "xxxx"});
  buildOperandMergeMoves(state_, b, w, 0, &plan, 1, &moves);
  ASSERT_NE(moves.first, nullptr);
  EXPECT_EQ(dump(moves.first), "171 t31.x = v, #1, #2, #3, #4 | xyzw/0");
  // t8.z can stay in its own channel, because the first factor occupies x alone. In the case above
  // t8.x had to go to y, since x was taken.
  EXPECT_EQ(dump(moves.second), "171 t32.z = t8, v, v, v, v | xyzw/0");
  EXPECT_EQ(testing::dumpArgument(*moves.second->preservedSources[0]), "t31");
  freeInstruction(state_, moves.first);
  freeInstruction(state_, moves.second);
  paramWords(w)[VP_SWIZZLE] = testing::sw("1111");
  buildOperandMergeMoves(state_, b, w, 0, &plan, 1, &moves);
  EXPECT_EQ(moves.first, nullptr);
  EXPECT_EQ(moves.second, nullptr);
  // Real channels are 0 to 3. Here 5 is the selector of the constant one, which can be read
  // through any register.
  EXPECT_EQ(plan.chosen, 5u);
}

std::uint32_t alwaysRoom(BackendState*, std::uint32_t, std::uint32_t, std::uint32_t) { return 1; }
// The allocator services are plain functions without a context argument, so the count lives
// outside the fixture and a test that uses it must reset it first.
std::uint32_t bindings = 0;
void countBinding(BackendState*, std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  ++bindings;
}
// The services left null are ones this test does not expect the pass to call.
const AllocatorServices HOISTING{nullptr, nullptr, countBinding, nullptr, nullptr, alwaysRoom, nullptr, nullptr, nullptr};

TEST_F(DotProductsTest, FactorsFixedForTheProgramAreGatheredInTheUpdateProgram) {
  testing::BuiltFunction secondary = build.buildFunction("entry: exit; exit:", true, "SECONDARY UPDATE");
  // The gathering moves go into this function. The row "other factors" in ChainsLeftAlone has no
  // such function and keeps its chain.
  state_->secondaryUpdateFunction = secondary.function;
  state_->allocatorServices = &HOISTING;
  bindings = 0;
  add("153 t1.x = v, #1, #2, #3, #4, t6, v, v, v, v", {"xxxx", "xxxx"});
  add("151 t2.x = v, #5, #6, #7, #8, t6, v, v, v, v, t1, v, v, v, v", {"xxxx", "yyyy", "xxxx"});
  add("171 t3 = t2, v, v, v, v", {"xxxx"}, 15);
  // Without the hoisting switch the gathering moves have nowhere to go.
  const std::string before = block();
  formDotProducts(state_);
  EXPECT_EQ(block(), before);

  // (The refused attempt's moves took t30 and t31.)
  state_->optionBits |= 0x100;
  formDotProducts(state_);
  EXPECT_EQ(block(),
            "166 t2.x = t33, v, v, v, v, t6, v, v, v, v | xyxx/0 xyxx/0 live 1\n"
            "171 t3 = t2, v, v, v, v | xxxx/0 live 15\n");
  std::string update;
  // The hoisted moves are looked for in the exit block of the update program, in the order they
  // will run: t33 is built on top of t32.
  for (const HwInstruction* i = secondary.function->exitBlock->firstInstruction; i; i = i->blockNext)
    update += dump(i) + "\n";
  // The first move puts 1 into t32.x. The second puts 5, the x of its own vector, into channel y.
  // Reading t33 as xyxx, the dot product then computes 1 * t6.x + 5 * t6.y.
  EXPECT_EQ(update,
            "171 t32.x = v, #1, #2, #3, #4 | xyzw/0\n"
            "171 t33.y = v, #5, #6, #7, #8 | xxzw/0\n");
  EXPECT_EQ(bindings, 2u);
}

}  // namespace
}  // namespace vorna
