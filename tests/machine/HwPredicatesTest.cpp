// Predicates, source modifiers, per-source values and commutation.
#include <gtest/gtest.h>

#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::dumpInstruction;

// The builder starts over a null state. SetUp replaces it with one over state_ after the base
// SetUp has run, so each test builds its instructions in its own state.
class HwPredicatesTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
  }
  testing::MachineBuilder build{nullptr};
};

TEST_F(HwPredicatesTest, ScalarAndPerChannelPredicates) {
  HwInstruction* inst = build("1 t1 = t2");
  setScalarPredicate(state_, inst, 3, true);
  EXPECT_EQ(dumpInstruction(inst), "(!p3) 1 t1 = t2");
  EXPECT_TRUE(isPredicateNegated(state_, inst));
  // The per-channel form can be chosen only while no predicate is set. That is why the scalar one
  // is removed before the conversion is tried again.
  EXPECT_BACKEND_INTERNAL_ERROR(makePredicatePerChannel(state_, inst));
  setPredicate(state_, inst, 0xFFFFFFFFu, false, 0);  // removing the only predicate
  EXPECT_TRUE(isUnpredicated(inst));
  EXPECT_FALSE(isPredicateNegated(state_, inst));  // the flag stays, but counts only when predicated
  // Removing the predicate left the negation flag set, so it is cleared by hand and the
  // per-channel part starts without it.
  inst->flags &= ~std::uint32_t{INST_PREDICATE_NEGATED};

  makePredicatePerChannel(state_, inst);
  setPredicate(state_, inst, 5, false, 2);
  EXPECT_EQ(dumpInstruction(inst), "(-,-,p5,-) 1 t1 = t2");
  // The two forms exclude each other: once predicates are per channel, the scalar setter raises an
  // error. Channel 4 does too, as the channels are 0 to 3.
  EXPECT_BACKEND_INTERNAL_ERROR(setScalarPredicate(state_, inst, 1, false));
  EXPECT_BACKEND_INTERNAL_ERROR(setPredicate(state_, inst, 1, false, 4));
  std::uint32_t p;
  bool negate, perChannel;
  getPredicate(inst, &p, &negate, &perChannel, 2);
  EXPECT_EQ(p, 5u);
  EXPECT_TRUE(perChannel);
  // Reading is more lenient than writing: channel 7 raises no error and gives the "no predicate"
  // number, with perChannel false even on this per-channel instruction.
  getPredicate(inst, &p, &negate, &perChannel, 7);
  EXPECT_EQ(p, 0xFFFFFFFFu);
  EXPECT_FALSE(perChannel);

  HwInstruction* copy = build("1 t3 = t4");
  // The target has no predicate and is not per channel beforehand; the copy brings the form along
  // with the numbers.
  copyPredicate(state_, copy, inst);
  EXPECT_EQ(dumpInstruction(copy), "(-,-,p5,-) 1 t3 = t4");
  EXPECT_TRUE(isPredicatePerChannel(state_, copy));
  EXPECT_EQ(comparePredicates(copy, inst), 0);
  clearPredicates(state_, copy);
  EXPECT_TRUE(isUnpredicated(copy));
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(HwPredicatesTest, PredicateOrder) {
  HwInstruction* none = build("1 t1 = t2");
  HwInstruction* alsoNone = build("1 t1 = t2");
  HwInstruction* onThree = build("(p3) 1 t1 = t2");
  HwInstruction* onThreeNegated = build("(!p3) 1 t1 = t2");
  EXPECT_EQ(comparePredicates(none, alsoNone), 0);
  EXPECT_NE(comparePredicates(none, onThree), 0);
  // The result is the unsigned difference of the predicate numbers cast to int. 3 - 0xFFFFFFFF
  // wraps to 4, so a predicated instruction orders after an unpredicated one although its number
  // is smaller.
  EXPECT_EQ(comparePredicates(onThree, none), static_cast<int>(3u - 0xFFFFFFFFu));
  // With equal numbers the negation decides, and the plain predicate comes first.
  EXPECT_EQ(comparePredicates(onThree, onThreeNegated), -1);
  EXPECT_FALSE(samePredicates(onThree, onThreeNegated));
}

TEST_F(HwPredicatesTest, CombiningModifiers) {
  struct Case {
    // The fields are negate, absolute and component, in that order; outer is applied on top of
    // what inner already does to the source.
    SourceModifiers inner, outer, result;
  } cases[] = {
      {{1, 0, 0}, {1, 0, 0}, {0, 0, 0}},  // -(-x) = x
      {{0, 0, 2}, {1, 1, 0}, {1, 1, 2}},  // -|x|, the component kept
      {{0, 1, 0}, {1, 0, 0}, {0, 1, 0}},  // an inner absolute value ignores the outer negate
      {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
  };
  for (const Case& c : cases) {
    // combineSourceModifiers writes its result into the first record, so it works on a copy of the
    // table's inner value.
    SourceModifiers record = c.inner;
    combineSourceModifiers(&record, &c.outer);
    EXPECT_EQ(record.negate, c.result.negate);
    EXPECT_EQ(record.absolute, c.result.absolute);
    EXPECT_EQ(record.component, c.result.component);
  }
  HwInstruction* add = build("6 t1 = t2, t3");
  SourceModifiers outer{1, 0, 0};
  applySourceModifiers(state_, add, 1, &outer);
  EXPECT_EQ(isSourceNegated(state_, add, 1), 1u);
  EXPECT_TRUE(hasSourceModifier(state_, add, 1));
  EXPECT_FALSE(hasSourceModifier(state_, add, 0));
  EXPECT_BACKEND_INTERNAL_ERROR(hasSourceModifier(state_, add, 2));
  HwInstruction* move = build("1 t1 = t2");
  // Opcode 1 keeps no modifiers for its source. The getter reports that with null, but the calls
  // that would store a modifier raise an error.
  EXPECT_EQ(getSourceModifiers(state_, move, 0), nullptr);
  EXPECT_BACKEND_INTERNAL_ERROR(applySourceModifiers(state_, move, 0, &outer));
  EXPECT_BACKEND_INTERNAL_ERROR(setSourceAbsolute(state_, move, 0, 1));
  HwInstruction* five = build("26 t1, _, _, _, _ = t2, t3, t4, v, v");
  // A record depends on the slot as well as the opcode: source 2 of opcode 26 has one, while
  // source 3 is a valid index without one.
  EXPECT_EQ(getSourceModifiers(state_, five, 3), nullptr);
  EXPECT_NE(getSourceModifiers(state_, five, 2), nullptr);
}

TEST_F(HwPredicatesTest, ComponentsByClass) {
  HwInstruction* halves = build("52 t1, _ = t2, t3, t4");
  setSourceComponent(state_, halves, 1, 2);
  EXPECT_EQ(getSourceComponent(state_, halves, 1), 2u);
  // The instruction is built with sources 0 to 2, yet index 3 still reads as 0; the error starts
  // at index 4.
  EXPECT_EQ(getSourceComponent(state_, halves, 3), 0u);
  EXPECT_BACKEND_INTERNAL_ERROR(getSourceComponent(state_, halves, 4));
  HwInstruction* wrapper = build("232 t1 = t2, t3, t4, t5");
  setSourceComponent(state_, wrapper, 1, 2);
  EXPECT_EQ(getSourceComponent(state_, wrapper, 1), 0u);  // read as 0 for 232 and 233
  HwInstruction* paired = build("53 t1 = t2, t3");
  // For opcode 53 the component of a source is its paired operand word, so the 6 stored here comes
  // back through getSourceComponent.
  setPairedOperandWord(state_, paired, 1, 6);
  EXPECT_EQ(getSourceComponent(state_, paired, 1), 6u);
  EXPECT_BACKEND_INTERNAL_ERROR(setPairedOperandWord(state_, paired, 2, 0));
  EXPECT_BACKEND_INTERNAL_ERROR(getPairedOperandWord(state_, halves, 0));
  EXPECT_EQ(getSourceComponent(state_, build("1 t1 = t2"), 0), 0u);

  HwInstruction* add = build("6 t1 = t2, t3");
  SourceModifiers outer{1, 1, 0};
  applySourceModifiers(state_, add, 0, &outer);
  setSourceComponent(state_, add, 0, 2);
  // Clearing the component resets the source's whole modifier record: the negate and absolute
  // applied above go together with component 2, which leaves the dumped braces empty.
  clearSourceComponent(state_, add, 0);
  EXPECT_EQ(dumpInstruction(add, true), "6 t1 = t2, t3 {}");
  EXPECT_BACKEND_INTERNAL_ERROR(clearSourceComponent(state_, add, 3));
}

TEST_F(HwPredicatesTest, SwapsCopiesAndComparisons) {
  HwInstruction* a = build("6 t1 = t2, t3[r4.0]");
  SourceModifiers negate{1, 0, 0};
  applySourceModifiers(state_, a, 0, &negate);
  // A swap carries everything that belongs to a source. The index [r4.0] moves to slot 0 with t3,
  // and the negate follows t2 to slot 1, where it is parameter word 3.
  swapSourcesOfInstruction(state_, a, 0, 1);
  EXPECT_EQ(dumpInstruction(a, true), "6 t1 = t3[r4.0], t2 {w3=1}");
  HwInstruction* b = build("6 t9 = t2, t3");
  // Both operands are t2, but only the one in a is negated. The strict comparison therefore fails,
  // while the next one accepts the pair and reports the difference through its out parameter.
  EXPECT_FALSE(sameSourceOperand(state_, a, 1, b, 0));
  bool negateDiffers = false;
  EXPECT_TRUE(sameSourceIgnoringNegate(state_, a, 1, b, 0, &negateDiffers));
  EXPECT_TRUE(negateDiffers);
  EXPECT_EQ(orderSourceParams(state_, a, 1, b, 0), 1);
  copySourceWithParams(state_, b, 1, a, 1);
  EXPECT_EQ(dumpInstruction(b, true), "6 t9 = t2, t2 {w3=1}");
  EXPECT_TRUE(sameSourceOperand(state_, a, 1, b, 1));
  // Unlike the copy above, a move empties the slot it takes from, so source 0 of a dumps as "-".
  moveSourceWithParams(state_, b, 0, a, 0);
  EXPECT_EQ(dumpInstruction(a), "6 t1 = -, t2");
  EXPECT_EQ(dumpInstruction(b), "6 t9 = t3[r4.0], t2");
  EXPECT_BACKEND_INTERNAL_ERROR(swapSourcesWithParams(state_, a, 0, build("1 t1 = t2"), 0));
  EXPECT_BACKEND_INTERNAL_ERROR(sameSourceOperand(state_, a, 2, b, 0));

  HwInstruction* paired = build("53 t1 = t4, t4");
  EXPECT_TRUE(hasSymmetricSources(state_, paired));
  // Symmetry needs equal paired words as well as equal operands: t4 with word 2 no longer matches
  // t4 with word 0.
  setPairedOperandWord(state_, paired, 0, 2);
  EXPECT_FALSE(hasSymmetricSources(state_, paired));
  // Both operands are t4, so the swap shows only in the words: the 2 goes from source 0 to source
  // 1.
  swapClass26Sources(state_, paired);
  EXPECT_EQ(getPairedOperandWord(state_, paired, 1), 2u);
  HwInstruction* other = build("54 t1 = t5, t6");
  copySourceWithComponent(state_, other, 0, paired, 1);
  EXPECT_EQ(dumpInstruction(other, true), "54 t1 = t4, t6 {w0=2}");
  EXPECT_BACKEND_INTERNAL_ERROR(hasSymmetricSources(state_, a));
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(HwPredicatesTest, Commutation) {
  // A class-20 wrapper of a commutative opcode swaps the operands and params 1 and 2.
  HwInstruction* wrapper = build("27 t1 = t2, t3");
  std::uint32_t* w = paramWords(wrapper);
  // Word 0 holds the wrapped opcode, and it decides whether the wrapper commutes: 6 does, 7 does
  // not. Words 1 and 2 get different values so that their exchange shows in the dump.
  w[0] = 6;
  w[1] = 11;
  w[2] = 22;
  EXPECT_TRUE(hasCommutativeFirstSources(state_, wrapper));
  commuteSources(state_, wrapper);
  EXPECT_EQ(dumpInstruction(wrapper, true), "27 t1 = t3, t2 {w0=6 w1=22 w2=11}");
  w[0] = 7;
  EXPECT_FALSE(hasCommutativeFirstSources(state_, wrapper));
  EXPECT_BACKEND_INTERNAL_ERROR(commuteSources(state_, wrapper));

  // Opcode 13 (class 28) exchanges only the operands.
  HwInstruction* wide = build("13 t1 = t2, t3");
  // A marker in the parameters, which must still be in word 8 after the operands have changed
  // places.
  paramWords(wide)[8] = 5;
  commuteSources(state_, wide);
  // Only the first 20 characters are compared, which end after two of the empty source slots that
  // follow the given operands.
  EXPECT_EQ(dumpInstruction(wide, true).substr(0, 20), "13 t1 = t3, t2, -, -");
  EXPECT_EQ(paramWords(wide)[8], 5u);

  // Class 33 counts only with parameter words 0 (inverted source 1) and 1 (its immediate
  // spread over both halves) clear, though the opcode's own pair is still handed out.
  HwInstruction* spread = build("103 t1 = t2, #255");
  EXPECT_TRUE(hasCommutativeFirstSources(state_, spread));
  paramWords(spread)[1] = 1;
  EXPECT_FALSE(hasCommutativeFirstSources(state_, spread));
  HwInstruction* bits = build("101 t1 = t2, t3");
  paramWords(bits)[0] = 1;
  const std::uint32_t* pair = nullptr;
  EXPECT_FALSE(hasCommutativeFirstSources(state_, bits));
  // getCommutablePair goes by the opcode here and ignores word 0, so a caller that needs to know
  // whether this instruction may commute must ask hasCommutativeFirstSources.
  EXPECT_TRUE(getCommutablePair(state_, bits, &pair));
  EXPECT_EQ(pair[1], 1u);
  EXPECT_FALSE(getCommutablePair(state_, build("7 t1 = t2, t3"), &pair));
  EXPECT_BACKEND_INTERNAL_ERROR(getCommutablePair(state_, nullptr, &pair));

  // Class 18 with flags1 bit 12 commutes as the opcode in parameter word 19.
  HwInstruction* vector = build("183 t1 = t2");
  paramWords(vector)[19] = 6;
  EXPECT_TRUE(hasCommutativeFirstSources(state_, vector));
  paramWords(vector)[19] = 7;
  EXPECT_FALSE(hasCommutativeFirstSources(state_, vector));
  EXPECT_FALSE(getCommutablePair(state_, vector, &pair));  // and 183 has no pair of its own
}

}  // namespace
}  // namespace vorna
