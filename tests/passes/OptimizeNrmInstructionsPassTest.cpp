// "optimize NRM instructions": shared and negated normalized differences, cancelling sums
// under matching wrapper chains, and double negations.
#include <gtest/gtest.h>

#include <functional>

#include "BlockPassFixture.h"
#include "passes/OptimizeNrmInstructionsPass.h"

namespace vorna {
namespace {

using testing::BlockPassTest;

// Builds expressions from normalized differences, keeps each result alive with a store, runs the
// pass and inspects what the stores then hold. Two tests compare the printed body, while the sums
// test builds all its cases first, runs the pass once and looks at each store's operand. The
// helpers n, neg, add and lanes make new instructions on each call, so repeated subexpressions are
// separate instructions until the pass shares them.
PassRef makeOptimizeNrm() {
  PassRef pass;
  createOptimizeNrmInstructionsPass(pass);
  return pass;
}

class OptimizeNrmInstructionsPassTest : public BlockPassTest {
protected:
  // normalize(a - b)
  IrInstruction* n(IrValue* a, IrValue* b) {
    // Two calls with the same operands give two SUB and NRM pairs, which is what leaves the pass
    // something to share.
    return un(IrOpcode::NRM, bin(IrOpcode::SUB, a, b));
  }
  IrInstruction* neg(IrValue* v) { return un(IrOpcode::NEG, v); }
  IrInstruction* add(IrValue* p, IrValue* q) { return bin(IrOpcode::ADD, p, q); }
  IrInstruction* lanes(IrValue* v, std::initializer_list<ShufSelector> selectors) {
    return shuf(f32(static_cast<std::uint32_t>(selectors.size())), {v}, selectors);
  }
};

TEST_F(OptimizeNrmInstructionsPassTest, RepeatedAndReversedDifferencesShareTheFirstNrm) {
  IrValue* a = input(f32(3), "a");
  IrValue* b = input(f32(3), "b");
  use(n(b, a));
  // The reversed difference turns into a NEG of the first NRM, while its own SUB stays in the
  // block without a use.
  use(n(a, b));
  use(n(b, a));
  // Sharing is limited to normalized differences: both NRMs of the plain value a remain, as %16
  // and %19.
  use(un(IrOpcode::NRM, a));
  use(un(IrOpcode::NRM, a));
  ASSERT_TRUE(run(makeOptimizeNrm()));
  EXPECT_EQ(body(),
            "%1 3/fp32 LD %2\n"
            "%3 3/fp32 LD %4\n"
            "%5 3/fp32 SUB %3, %1\n"
            "%6 3/fp32 NRM %5\n"
            "%7 void ST %6, %8\n"
            "%9 3/fp32 SUB %1, %3\n"
            "%10 3/fp32 NEG %6\n"
            "%11 void ST %10, %12\n"
            "%13 3/fp32 SUB %3, %1\n"
            "%14 void ST %6, %15\n"
            "%16 3/fp32 NRM %1\n"
            "%17 void ST %16, %18\n"
            "%19 3/fp32 NRM %1\n"
            "%20 void ST %19, %21\n");
}

TEST_F(OptimizeNrmInstructionsPassTest, SumsOfADifferenceAndItsNegation) {
  using Build = std::function<IrValue*(IrValue*, IrValue*)>;
  struct Case {
    const char* name;
    Build build;
    // True when the stored sum must become an all-zero constant, false when the ADD must survive.
    bool zero;
  };
  auto X = ShufSelector{0, 0};
  auto Y = ShufSelector{0, 1};
  const Case cases[] = {
      {"n(a-b) + n(b-a)", [&](IrValue* a, IrValue* b) { return add(n(a, b), n(b, a)); }, true},
      {"n(a-b) + -n(a-b)", [&](IrValue* a, IrValue* b) { return add(n(a, b), neg(n(a, b))); },
       true},
      {"-n(a-b) + n(a-b)", [&](IrValue* a, IrValue* b) { return add(neg(n(a, b)), n(a, b)); },
       true},
      {"n(a-b).x + n(b-a).x",
       [&](IrValue* a, IrValue* b) { return add(lanes(n(a, b), {X}), lanes(n(b, a), {X})); },
       true},
      {"-n(a-b) + -n(b-a)",
       [&](IrValue* a, IrValue* b) { return add(neg(n(a, b)), neg(n(b, a))); }, true},
      {"rcp(n(a-b)) + rcp(n(b-a))",
       [&](IrValue* a, IrValue* b) {
         // A reciprocal keeps the sign: for a component of 0.5 the sum is 2 + (-2) = 0, so the
         // wrapper does not hinder cancelling.
         return add(un(IrOpcode::RCP, n(a, b)), un(IrOpcode::RCP, n(b, a)));
       },
       true},
      {"-n(a-b) + n(b-a)", [&](IrValue* a, IrValue* b) { return add(neg(n(a, b)), n(b, a)); },
       false},
      {"n(a-b).xy + n(b-a).yx",
       [&](IrValue* a, IrValue* b) {
         // The lanes are swapped on one side, so unlike components meet. With n(a-b) starting 0.6,
         // 0.8 the first lane is 0.6 - 0.8 = -0.2, not zero.
         return add(lanes(n(a, b), {X, Y}), lanes(n(b, a), {Y, X}));
       },
       false},
      // ABS is even: |n(a-b)| + |n(b-a)| is twice the length, not zero.
      {"abs(n(a-b)) + abs(n(b-a))",
       [&](IrValue* a, IrValue* b) {
         return add(un(IrOpcode::ABS, n(a, b)), un(IrOpcode::ABS, n(b, a)));
       },
       false},
      // Reinterpreting the bits, or converting to an unsigned kind, does not commute with
      // negation either.
      {"bits(n(a-b)) + bits(n(b-a))",
       [&](IrValue* a, IrValue* b) {
         // Negation flips only the sign bit: 0.5 is 0x3F000000 and -0.5 is 0xBF000000, which add
         // up to 0xFE000000 as integers.
         return add(conv(i32(3), n(a, b), true), conv(i32(3), n(b, a), true));
       },
       false},
      {"uint(n(a-b)) + uint(n(b-a))",
       [&](IrValue* a, IrValue* b) {
         IrVectorType* u32 = vec(IrScalarKind::UINT32, 3);
         return add(conv(u32, n(a, b)), conv(u32, n(b, a)));
       },
       false},
      {"int(n(a-b)) + int(n(b-a))",
       [&](IrValue* a, IrValue* b) { return add(conv(i32(3), n(a, b)), conv(i32(3), n(b, a))); },
       true},
      {"n(a-b) + n(a-c)",
       [&](IrValue* a, IrValue*) { return add(n(a, input(f32(3), "c")), n(a, input(f32(3), "d"))); },
       false},
  };
  IrInstruction* stores[std::size(cases)];
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each case gets its own block with its own inputs, so its differences share no operands with
    // those of another case.
    body_ = block(main_, cases[i].name);
    IrValue* a = input(f32(3), "a");
    IrValue* b = input(f32(3), "b");
    stores[i] = use(cases[i].build(a, b));
  }
  ASSERT_TRUE(run(makeOptimizeNrm()));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Read only after the pass, since the store then holds whatever replaced the sum.
    IrValue* stored = stores[i]->getOperand(0);
    // The kind is checked first because the cast is valid only for a vector constant.
    const bool zero = stored->isVectorConstant() &&
                      static_cast<IrVectorConstant*>(stored)->allComponentsAre(SpecialConstant::ZERO);
    EXPECT_EQ(zero, cases[i].zero) << printed(stored);
    if (!cases[i].zero) {
      EXPECT_EQ(static_cast<IrInstruction*>(stored)->getOpcode(), IrOpcode::ADD);
    }
  }
}

TEST_F(OptimizeNrmInstructionsPassTest, DoubleNegationsGoWhateverTheirOperand) {
  IrValue* v = input(i32(2), "v");
  // Working outwards, the second NEG gives back v, the third becomes a NEG of v, and the fourth
  // gives back v again. The store therefore takes %1, and the first and third NEG remain without
  // uses.
  use(neg(neg(neg(neg(v)))));
  ASSERT_TRUE(run(makeOptimizeNrm()));
  EXPECT_EQ(body(),
            "%1 2/int32 LD %2\n"
            "%3 2/int32 NEG %1\n"
            "%4 2/int32 NEG %1\n"
            "%5 void ST %1, %6\n");
}

}  // namespace
}  // namespace vorna
