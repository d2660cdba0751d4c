// The memoising constant evaluator: one-step and recursive queries, loop-carried and
// undefined PHI operands, compare combination, folding to uniqued constants and memo
// invalidation after an edit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/ConstantFolding.h"
#include "support/InternalError.h"
#include "support/IrBuilders.h"
#include "support/OutputStream.h"

namespace vorna {
namespace {

using testing::IrTest;

// Turns a whole evaluation vector into text so that one string comparison checks its class and
// each lane. A lane without a known value prints as ?, so a two-lane integer vector with nothing
// known reads INT[?, ?].
std::string show(const ConstEvalVector& v) {
  StringOutputStream stream;
  v.print(stream);
  return std::string(stream.str());
}

// Test instructions are appended to the entry block of one function. The helpers create an
// instruction first and fill its operands afterwards, so a test can leave an operand empty or set
// it later to close a loop.
class ConstantFoldingTest : public IrTest {
protected:
  void SetUp() override {
    IrTest::SetUp();
    block_ = makeFunction("f")->getEntryBlock();
  }

  // The result takes the type of the first operand unless a type is passed. DOT3 needs the
  // explicit type, because its operands have three lanes and its result has one. Without an
  // explicit type, a must not be null, since its type is read.
  IrInstruction* binary(IrOpcode opcode, IrValue* a, IrValue* b, IrType* type = nullptr) {
    IrInstruction* instruction = IrBinaryInstruction::create(
        block_, opcode, type != nullptr ? type : a->getType(), SourceLocation());
    instruction->setOperand(0, a);
    instruction->setOperand(1, b);
    return instruction;
  }
  IrInstruction* unary(IrOpcode opcode, IrValue* a) {
    IrInstruction* instruction =
        IrUnaryInstruction::create(block_, opcode, a->getType(), SourceLocation());
    instruction->setOperand(0, a);
    return instruction;
  }
  // Either operand may be null, which leaves that slot empty. The type is therefore passed in and
  // not read from an operand.
  IrInstruction* phi(IrValue* a, IrValue* b, IrType* type) {
    IrInstruction* instruction = IrPhiInstruction::create(block_, type, 2, SourceLocation());
    instruction->setOperand(0, a);
    instruction->setOperand(1, b);
    return instruction;
  }
  IrCmpInstruction* compare(IrCompareCondition condition, IrValue* a, IrValue* b) {
    IrCmpInstruction* cmp = IrCmpInstruction::create(block_, condition, SourceLocation());
    cmp->setOperand(0, a);
    cmp->setOperand(1, b);
    return cmp;
  }
  // Gives the two lanes different values, which a splat cannot do, so a test can tell which lanes
  // took part. A negative number is handed over as its 32-bit pattern.
  static IrValue* pair(std::int32_t a, std::int32_t b) {
    IntegerConstant components[2];
    components[0].initSigned(32, static_cast<std::uint32_t>(a));
    components[1].initSigned(32, static_cast<std::uint32_t>(b));
    return IrIntVectorConstant::get(components, 2);
  }
  // Shows what the evaluator computed, even where no constant of the result type can hold it.
  // Compare with folded, which answers "null" in that case.
  std::string evaluated(ConstEvalMemo& memo, IrValue* value, bool recursive = true) {
    ConstEvalVector out;
    evaluateConstant(out, memo, value, recursive);
    return show(out);
  }
  // Prints the constant in its short form, or "null" when folding yields none, so a table of cases
  // can hold both outcomes as plain strings.
  static std::string folded(ConstEvalMemo& memo, IrValue* value, bool recursive = true) {
    IrVectorConstant* constant = foldToConstant(memo, value, recursive);
    return constant == nullptr ? "null" : printed(constant, 0, true);
  }

  IrBasicBlock* block_ = nullptr;
};

TEST_F(ConstantFoldingTest, OneStepAndRecursiveQueries) {
  IrValue* two = i32Splat(2, 1);
  IrValue* three = i32Splat(3, 1);
  IrInstruction* inner = binary(IrOpcode::ADD, two, three);
  IrInstruction* outer = binary(IrOpcode::ADD, two, inner);

  ConstEvalMemo memo;
  // The addend inner is not in the memo, and a one-step query does not go on to evaluate it, so
  // the sum stays unknown. The failed query also stores nothing, as the next check shows.
  EXPECT_EQ(folded(memo, outer, false), "null");
  EXPECT_TRUE(memo.empty());
  // A constant given directly is no instruction: a one-step query leaves it undetermined.
  EXPECT_EQ(evaluated(memo, two, false), "INT[?]");
  EXPECT_TRUE(memo.empty());
  // Both operands of inner are constants, so a single step is enough: 2 + 3 = 5.
  EXPECT_EQ(folded(memo, inner, false), "int32{5}");
  // The three entries are inner and its two constant operands.
  EXPECT_EQ(memo.size(), 3u);

  ConstEvalMemo deep;
  EXPECT_EQ(folded(deep, outer), "int32{7}");
  // The entries are two, three, inner and outer. The constant two is an operand of both sums but
  // is counted once, since the memo is keyed by value.
  EXPECT_EQ(deep.size(), 4u);
  // Folding hands back the uniqued constant of the context.
  EXPECT_EQ(foldToConstant(deep, outer, true), i32Splat(7, 1));
}

TEST_F(ConstantFoldingTest, FoldsEachClassOfInstruction) {
  // A plain value that is neither a constant nor an instruction, so nothing can be learned about
  // its lanes.
  IrValue* unknown = value(f32(2), 1);
  IrConvInstruction* conv =
      IrConvInstruction::create(block_, vec(IrScalarKind::UINT8, 1), SourceLocation());
  // 300 does not fit a byte and wraps: 300 - 256 = 44.
  conv->setOperand(0, f32Splat(300.0, 1));
  IrConvInstruction* widen =
      IrConvInstruction::create(block_, vec(IrScalarKind::INT16, 1), SourceLocation());
  widen->setOperand(0, IrVectorConstant::getOfTypeFromInt(vec(IrScalarKind::UINT8, 1), 200));

  IrShufInstruction* shuf = IrShufInstruction::create(block_, f32(2), 2, SourceLocation());
  shuf->setOperand(0, f32Splat(1.0, 2));
  shuf->setOperand(1, unknown);
  // A selector names the operand first and the lane second. Lane 1 of this result comes from the
  // unknown operand, and one undetermined lane is enough to prevent a constant.
  shuf->setSelector(0, {0, 0});
  shuf->setSelector(1, {1, 1});
  IrShufInstruction* known = IrShufInstruction::create(block_, f32(2), 2, SourceLocation());
  known->setOperand(0, f32Splat(1.0, 2));
  known->setOperand(1, f32Splat(4.0, 2));
  // Lane 0 takes lane 0 of operand 1, which is 4.0, and lane 1 takes lane 1 of operand 0, which is
  // 1.0. The expected {4.0, 1.0} would come out reversed if the two selector fields were swapped.
  known->setSelector(0, {1, 0});
  known->setSelector(1, {0, 1});

  // The operands are the vector, the new coefficient and its index: {1, 1, 1} with 9 put at index
  // 1 gives {1, 9, 1}.
  IrInstruction* insert = IrInsCoeffInstruction::create(block_, i32(3), SourceLocation());
  insert->setOperand(0, i32Splat(1, 3));
  insert->setOperand(1, i32Splat(9, 1));
  insert->setOperand(2, i32Splat(1, 1));
  IrInstruction* extract = IrExtrCoeffInstruction::create(block_, f32(1), SourceLocation());
  extract->setOperand(0, f32Splat(6.0, 4));
  // The index is unknown, but all four lanes hold 6.0, so the result is the same whichever lane is
  // read.
  extract->setOperand(1, value(i32(1), 2));

  IrCmovInstruction* cmov =
      IrCmovInstruction::create(block_, f32(1), IrCompareCondition::GT, SourceLocation());
  cmov->setOperand(0, i32Splat(3, 1));
  cmov->setOperand(1, i32Splat(2, 1));
  cmov->setOperand(2, f32Splat(0.5, 1));
  // The arm not taken is unknown. As 3 > 2 is settled, only operand 2 matters and the result is
  // still 0.5.
  cmov->setOperand(3, unknown);

  // The shift count 40 acts as 31, giving the sign bit; taken modulo 32 it would be 8 and give
  // 256. Division by zero yields no constant. A zero factor settles a product whose other factor
  // is unknown. DOT3 adds 2 * 3 three times, which is 18. FRC keeps the sign of its operand, so
  // -1.25 gives -0.25 and not 0.75.
  struct Case {
    IrValue* instruction;
    const char* expected;
  } cases[] = {
      {binary(IrOpcode::SHL, i32Splat(1, 1), i32Splat(40, 1)), "int32{-2147483648}"},
      {binary(IrOpcode::DIV, i32Splat(1, 2), i32Splat(0, 2)), "null"},
      {binary(IrOpcode::MUL, unknown, f32Splat(0.0, 2)), "fp32{0.0, 0.0}"},
      {binary(IrOpcode::DOT3, f32Splat(2.0, 3), f32Splat(3.0, 3), f32(1)), "fp32{18.0}"},
      {unary(IrOpcode::FRC, f32Splat(-1.25, 1)), "fp32{-0.25}"},
      {unary(IrOpcode::DDX, f32Splat(1.0, 1)), "null"},
      {conv, "uint8{44}"},
      {widen, "int16{-56}"},
      {shuf, "null"},
      {known, "fp32{4.0, 1.0}"},
      {insert, "int32{1, 9, 1}"},
      {extract, "fp32{6.0}"},
      {cmov, "fp32{0.5}"},
      {IrInstaInstruction::create(block_, ptr(f32(1)), SourceLocation()), "null"},
  };
  for (const Case& c : cases) {
    // A new memo for each case keeps results of earlier cases from answering for this one.
    ConstEvalMemo memo;
    EXPECT_EQ(folded(memo, c.instruction), c.expected) << printed(c.instruction);
  }
}

// Bools compute in their byte lanes: true + true + true is 3, which no bool constant holds,
// so the sum stays computed while what is computed from it folds; a difference wraps, and
// a bool widens as an unsigned byte.
TEST_F(ConstantFoldingTest, BoolsFoldOnTheirByteLanes) {
  IrVectorType* bool2 = vec(IrScalarKind::BOOL, 2);
  // Builds two-lane bool constants from one-bit components and checks that they get the BOOL
  // vector type, on which the expected values below rest.
  auto bools = [bool2](std::uint32_t a, std::uint32_t b) {
    IntegerConstant components[2];
    components[0].initUnsigned(1, a);
    components[1].initUnsigned(1, b);
    IrValue* constant = IrIntVectorConstant::get(components, 2);
    EXPECT_EQ(constant->getType(), bool2);
    return constant;
  };
  // Lane 0 adds 1 + 1 + 1 = 3 and lane 1 adds 1 + 0 + 0 = 1. The 3 in lane 0 alone keeps the whole
  // vector from becoming a bool constant.
  IrInstruction* count = binary(IrOpcode::ADD, binary(IrOpcode::ADD, bools(1, 1), bools(1, 0)),
                                bools(1, 0));
  // Lane 0 is 0 - 1, which wraps to 255 in a byte; lane 1 is 1 - 1 = 0.
  IrInstruction* difference = binary(IrOpcode::SUB, bools(0, 1), bools(1, 1));
  IrCmovInstruction* more =
      IrCmovInstruction::create(block_, f32(2), IrCompareCondition::GT, SourceLocation());
  more->setOperand(0, count);
  // Both lanes of this sum are 2, so the comparison with count is 3 > 2 and 1 > 2, and the result
  // is {1.0, 0.0}. If sums were cut down to one bit, lane 0 would compare 1 with 0 and hide the
  // difference.
  more->setOperand(1, binary(IrOpcode::ADD, bools(1, 1), bools(1, 1)));
  more->setOperand(2, f32Splat(1.0, 2));
  more->setOperand(3, f32Splat(0.0, 2));
  IrConvInstruction* asFloat = IrConvInstruction::create(block_, f32(2), SourceLocation());
  asFloat->setOperand(0, count);
  IrConvInstruction* asInt = IrConvInstruction::create(block_, i32(2), SourceLocation());
  // The wrapped 255 must arrive as 255 and not as -1, which is what a signed reading of the byte
  // would give.
  asInt->setOperand(0, difference);

  // Two expectations per case, because a vector may be fully computed and still have no constant
  // that can represent it.
  struct Case {
    IrValue* instruction;
    const char* evaluated;
    const char* folded;
  } cases[] = {
      {count, "INT[u8 3, u8 1]", "null"},
      {difference, "INT[u8 255, u8 0]", "null"},
      {binary(IrOpcode::MUL, bools(1, 0), bools(1, 1)), "INT[u8 1, u8 0]", "bool{1, 0}"},
      {more, "FLOAT[f32 1.0, f32 0.0]", "fp32{1.0, 0.0}"},
      {asFloat, "FLOAT[f32 3.0, f32 1.0]", "fp32{3.0, 1.0}"},
      {asInt, "INT[s32 255, s32 0]", "int32{255, 0}"},
  };
  for (const Case& c : cases) {
    ConstEvalMemo memo;
    // The second query uses the memo filled by this one, so folding is also checked on an entry
    // that already exists.
    EXPECT_EQ(evaluated(memo, c.instruction), c.evaluated) << printed(c.instruction);
    EXPECT_EQ(folded(memo, c.instruction), c.folded) << printed(c.instruction);
  }
}

TEST_F(ConstantFoldingTest, CompareAnswersAreNeverFolded) {
  ConstEvalMemo memo;
  // Only the first lanes are compared: 1 < 2 decides, whatever the other lanes say.
  IrCmpInstruction* less = compare(IrCompareCondition::LT, pair(1, 5), pair(2, 0));
  EXPECT_EQ(evaluated(memo, less), "BOOL[true]");
  EXPECT_EQ(folded(memo, less), "null");

  // The first lane of the right operand is unknown, so knowing all of the left operand does not
  // help.
  IrCmpInstruction* firstLanes =
      compare(IrCompareCondition::EQ, f32Splat(1.0, 2), value(f32(2), 1));
  EXPECT_EQ(evaluated(memo, firstLanes), "BOOL[?]");

  // A determined false ANDed with an undetermined pred stays undetermined.
  IrCmpInstruction* falseAnd = compare(IrCompareCondition::GT, i32Splat(1, 1), i32Splat(2, 1));
  falseAnd->setCombine(value(IrPredType::get(), 3), CompareCombine::AND);
  EXPECT_EQ(evaluated(memo, falseAnd), "BOOL[?]");
  IrCmpInstruction* trueOr = compare(IrCompareCondition::LT, i32Splat(1, 1), i32Splat(2, 1));
  // The comparison itself is true, but the pred it is ORed with is undetermined, and that leaves
  // the whole answer undetermined, just as with AND.
  trueOr->setCombine(falseAnd, CompareCombine::OR);
  EXPECT_EQ(evaluated(memo, trueOr), "BOOL[?]");
  IrCmpInstruction* both = compare(IrCompareCondition::LE, i32Splat(1, 1), i32Splat(1, 1));
  // Both sides are determined here: 1 <= 1 holds, and less was found true above.
  both->setCombine(less, CompareCombine::AND);
  EXPECT_EQ(evaluated(memo, both), "BOOL[true]");
}

TEST_F(ConstantFoldingTest, LoopCarriedAndUndefinedPhiOperands) {
  IrValue* zero = i32Splat(0, 1);
  IrValue* one = i32Splat(1, 1);
  // The PHI and the addition use each other, so the PHI is created with an empty second slot that
  // is filled once next exists.
  IrInstruction* counter = phi(zero, nullptr, i32(1));
  IrInstruction* next = binary(IrOpcode::ADD, counter, one);
  counter->setOperand(1, next);

  ConstEvalMemo memo;
  // Finding counter needs next, and next needs counter. The evaluator has to stop at the cycle and
  // report the lane as undetermined instead of looping or settling on the start value 0.
  EXPECT_EQ(evaluated(memo, counter), "INT[?]");
  EXPECT_EQ(evaluated(memo, next), "INT[?]");

  // Seeding the PHI with its value in one trip gives the next trip's values.
  ConstEvalMemo trip;
  ConstEvalVector four;
  constEvalVectorFromConstant(four, i32Splat(4, 1));
  // The stored entry is taken in place of evaluating the PHI, which would be undetermined. With
  // counter at 4, next is 4 + 1 = 5.
  trip.assign(counter, four);
  EXPECT_EQ(folded(trip, next), "int32{5}");

  // An empty operand is an undefined edge: the PHI is undetermined though the other agrees.
  struct Case {
    IrValue* first;
    IrValue* second;
    const char* expected;
  } cases[] = {
      {one, one, "int32{1}"},
      {one, nullptr, "null"},
      {nullptr, one, "null"},
      {one, i32Splat(2, 1), "null"},
  };
  // Edges agree when their values do: 1 and 1 give 1, while 1 and 2 give no constant, because the
  // result depends on the edge taken.
  for (const Case& c : cases) {
    ConstEvalMemo fresh;
    EXPECT_EQ(folded(fresh, phi(c.first, c.second, i32(1))), c.expected);
  }
}

TEST_F(ConstantFoldingTest, EditsNeedTheUsersErased) {
  // The values are sum = 5, product = 5 * 2 = 10 and twice = 10 + 5 = 15. The last uses sum both
  // directly and through product, so a walk over users reaches it by two paths.
  IrInstruction* sum = binary(IrOpcode::ADD, i32Splat(2, 1), i32Splat(3, 1));
  IrInstruction* product = binary(IrOpcode::MUL, sum, i32Splat(2, 1));
  IrInstruction* twice = binary(IrOpcode::ADD, product, sum);
  IrInstruction* unrelated = unary(IrOpcode::NEG, i32Splat(8, 1));

  ConstEvalMemo memo;
  EXPECT_EQ(folded(memo, twice), "int32{15}");
  EXPECT_EQ(folded(memo, unrelated), "int32{-8}");
  sum->setOperand(1, i32Splat(4, 1));
  // The memo still answers from before the edit.
  EXPECT_EQ(folded(memo, twice), "int32{15}");

  // Must follow the edit of an operand before the memo is asked again. It drops the value and
  // those that depend on it, directly or through others, and leaves the rest in place.
  eraseValueAndUsersFromSet(memo, sum);
  EXPECT_EQ(memo.find(sum), nullptr);
  EXPECT_EQ(memo.find(product), nullptr);
  EXPECT_EQ(memo.find(twice), nullptr);
  EXPECT_NE(memo.find(unrelated), nullptr);
  // Computed afresh with sum = 2 + 4 = 6: product is 12 and twice is 18.
  EXPECT_EQ(folded(memo, twice), "int32{18}");
  // A later walk from the same value meets the same users again.
  eraseValueAndUsersFromSet(memo, sum);
  // The refold above had put twice back in the memo, so this shows that the second walk is as
  // thorough as the first and is not cut short by anything the first one left behind.
  EXPECT_EQ(memo.find(twice), nullptr);

  // A cycle through a PHI ends.
  IrInstruction* loop = phi(i32Splat(0, 1), nullptr, i32(1));
  // step uses loop and loop uses step, so following users from either one leads back to it.
  IrInstruction* step = binary(IrOpcode::ADD, loop, i32Splat(1, 1));
  loop->setOperand(1, step);
  evaluated(memo, step);
  eraseValueAndUsersFromSet(memo, loop);
  EXPECT_EQ(memo.find(step), nullptr);
}

TEST_F(ConstantFoldingTest, MemoKeepsEveryEntryThroughGrowthAndErasure) {
  // Enough entries to grow the table several times and to make probe runs that erasing
  // from their middle must close up.
  constexpr std::uint32_t COUNT = 600;
  std::vector<IrValue*> values;
  ConstEvalMemo memo;
  for (std::uint32_t i = 0; i < COUNT; ++i) {
    // Each value gets its own number and serves as a separate key.
    values.push_back(value(i32(1), i));
    ConstEvalVector vector;
    constEvalVectorFromConstant(vector, i32Splat(static_cast<std::int32_t>(i), 1));
    memo.assign(values.back(), vector);
  }
  // Checks one key, either for absence or for its number. The ASSERT returns from the lambda only,
  // so the calling loop goes on to the next key; it also keeps a null pointer from being read
  // below.
  auto expect = [&](std::uint32_t i, bool present, std::int32_t number) {
    const ConstEvalVector* found = memo.find(values[i]);
    if (!present) {
      EXPECT_EQ(found, nullptr) << i;
      return;
    }
    ASSERT_NE(found, nullptr) << i;
    ConstEvalVector want;
    constEvalVectorFromConstant(want, i32Splat(number, 1));
    EXPECT_EQ(show(*found), show(want)) << i;
  };
  for (std::uint32_t i = 0; i < COUNT; i += 3) memo.erase(values[i]);
  // Erasing what is absent changes nothing.
  memo.erase(values[0]);
  // Of 600 entries, 200 had an index divisible by 3 and are gone, leaving 400. The repeated erase
  // of index 0 must not lower the count again.
  EXPECT_EQ(memo.size(), COUNT - COUNT / 3);
  for (std::uint32_t i = 0; i < COUNT; ++i) expect(i, i % 3 != 0, static_cast<std::int32_t>(i));

  // Reassigning keeps one entry; the erased come back with their new vectors.
  for (std::uint32_t i = 0; i < COUNT; i += 2) {
    ConstEvalVector vector;
    constEvalVectorFromConstant(vector, i32Splat(-static_cast<std::int32_t>(i), 1));
    memo.assign(values[i], vector);
  }
  // The loop assigns 300 even indexes. Of these, 200 were still present and are overwritten, and
  // the 100 divisible by 6 are added again: 400 + 100 = 500.
  EXPECT_EQ(memo.size(), COUNT - COUNT / 3 + COUNT / 6);
  // Even indexes hold the negated number, odd ones not divisible by 3 keep the original, and odd
  // multiples of 3 stay absent. So 6 holds -6, 5 holds 5, and 9 is missing.
  for (std::uint32_t i = 0; i < COUNT; ++i)
    expect(i, i % 2 == 0 || i % 3 != 0,
           i % 2 == 0 ? -static_cast<std::int32_t>(i) : static_cast<std::int32_t>(i));

  // An entry's own vector may be handed back to it.
  memo.assign(values[1], *memo.find(values[1]));
  expect(1, true, 1);

  memo.clear();
  EXPECT_TRUE(memo.empty());
  for (std::uint32_t i = 0; i < COUNT; ++i) expect(i, false, 0);
  // A cleared memo must take new entries, and old ones must not reappear beside them.
  ConstEvalVector vector;
  constEvalVectorFromConstant(vector, i32Splat(7, 1));
  memo.assign(values[5], vector);
  expect(5, true, 7);
  EXPECT_EQ(memo.size(), 1u);
}

TEST_F(ConstantFoldingTest, LongChainsDoNotRecurse) {
  // Distinct addends keep every use list short, so that building and tearing down the
  // chain stays cheap.
  IrValue* running = i32Splat(0, 1);
  // The true sum, 5000050000, is beyond 32 bits. Adding unsigned wraps it in a defined way to
  // 705082704, which is what the fold must produce as well.
  std::uint32_t expected = 0;
  for (std::int32_t i = 1; i <= 100000; ++i) {
    running = binary(IrOpcode::ADD, running, i32Splat(i, 1));
    expected += static_cast<std::uint32_t>(i);
  }
  ConstEvalMemo memo;
  // Read after the memo is constructed and compared before the expected constant is requested, so
  // the count covers the fold alone. The fold must not go through the global operator new, even
  // with 100000 links.
  const std::int64_t newBefore = testing::globalNewCount();
  IrVectorConstant* constant = foldToConstant(memo, running, true);
  EXPECT_EQ(testing::globalNewCount(), newBefore);
  EXPECT_EQ(constant, i32Splat(static_cast<std::int32_t>(expected), 1));
}

TEST_F(ConstantFoldingTest, InternalErrors) {
  ConstEvalMemo memo;
  ConstEvalVector out;
  EXPECT_INTERNAL_ERROR(evaluateConstant(out, memo, nullptr, true));
  EXPECT_INTERNAL_ERROR(evaluateAsUnknown(out, memo, nullptr));
  // A PHI without operands is refused, unlike one with an empty slot, which merely evaluates to
  // undetermined.
  IrInstruction* empty = IrPhiInstruction::create(block_, i32(1), 0, SourceLocation());
  EXPECT_INTERNAL_ERROR(evaluateConstant(out, memo, empty, true));
  // An operand that was not set is an error for any opcode tried here other than PHI.
  IrInstruction* hole = IrUnaryInstruction::create(block_, IrOpcode::NEG, i32(1), SourceLocation());
  EXPECT_INTERNAL_ERROR(evaluateConstant(out, memo, hole, true));

  // The value 3 is ignored on purpose: the result takes only the class and the number of lanes
  // from the value given.
  evaluateAsUnknown(out, memo, i32Splat(3, 2));
  EXPECT_EQ(show(out), "INT[?, ?]");
}

}  // namespace
}  // namespace vorna
