// "optimize logical operations": each fold on a small block whose result is used by a
// holder the pass leaves alone, the block compared as printed after the pass.
#include <gtest/gtest.h>

#include <functional>

#include "PassFixture.h"
#include "ir/IrConstant.h"
#include "passes/OptimizeLogicalOperationsPass.h"

namespace vorna {
namespace {

using testing::PassTest;

// Checks each fold by building a small block, running the pass over the module and comparing the
// block's printed text with the expected one. A case begins with startCase, which replaces body_;
// its build lambda then appends instructions through select and compare, and run adds a holder
// that uses the result before the pass runs. That order matters because the builders insert into
// whichever block body_ names at the time, and x_ must be set before run meets a pred. An expected
// text often still lists the old test, because its use has moved to the replacement while the
// instruction itself remains.
class OptimizeLogicalOperationsPassTest : public PassTest {
protected:
  // Gives the next case a new function and an empty body, so instructions built for earlier cases
  // do not appear in its printed lines.
  void startCase() {
    main_ = function("main");
    body_ = block(main_, "body");
    br(main_->getEntryBlock(), body_);
  }

  IrCmovInstruction* select(IrCompareCondition condition, IrValue* a, IrValue* b, IrValue* yes,
                            IrValue* no) {
    // The result type comes from the yes value, not from the compared operands. A float comparison
    // can therefore yield integers, and the compared lane count may differ from the result's,
    // which the width cases further down depend on.
    IrCmovInstruction* cmov =
        IrCmovInstruction::create(body_, yes->getType(), condition, SourceLocation());
    cmov->setOperand(0, a);
    cmov->setOperand(1, b);
    cmov->setOperand(2, yes);
    cmov->setOperand(3, no);
    return cmov;
  }
  IrCmpInstruction* compare(IrCompareCondition condition, IrValue* a, IrValue* b) {
    IrCmpInstruction* cmp = IrCmpInstruction::create(body_, condition, SourceLocation());
    cmp->setOperand(0, a);
    cmp->setOperand(1, b);
    return cmp;
  }
  // A pred is held by a CMP that combines it (the pass leaves CMPs other than `ne` alone);
  // a vector is stored.
  std::string run(IrValue* result) {
    if (result->getType()->isPred()) {
      // Comparing x_ with itself needs no further value; it is what prints as the repeated
      // operand, such as "CMP.eq %7, %7", at the end of each pred case.
      IrCmpInstruction* holder = compare(IrCompareCondition::EQ, x_, x_);
      // The combine slot is the use that the pass redirects. In the first case the holder ends
      // with AND %4, the new CMP.lt, instead of AND %5, the old CMP.ne.
      holder->setCombine(result, CompareCombine::AND);
    } else {
      // The store target needs an id that no operand of a case has, or renumbering would give both
      // the same number and the expected text would no longer match.
      store(body_, result, value(ptr(result->getType()), 9099));
    }
    // True is expected for the cases that stay unchanged too, so this only shows that the run
    // succeeded; the printed text shows whether a fold took place.
    EXPECT_TRUE(runPass([](PassRef& p) { createOptimizeLogicalOperationsPass(p); }));
    // Numbers follow first appearance in the text, so the 9001-style ids never reach the expected
    // strings, and an extra instruction shifts the numbers of whatever first appears after it.
    return renumbered(lines(body_));
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* body_ = nullptr;
  IrValue* x_ = nullptr;
};

// The build step is a callable because the instructions must not exist until startCase has set up
// the block of the case; the constants and operands it captures are shared by the cases of a test.
struct FoldCase {
  const char* name;
  std::function<IrValue*()> build;
  const char* expected;
};

using C = IrCompareCondition;

TEST_F(OptimizeLogicalOperationsPassTest, TestsOfSelectsAgainstZeroBecomeCompares) {
  IrValue* a = value(f32(1), 9001);
  IrValue* b = value(f32(1), 9002);
  IrValue* c = value(f32(1), 9003);
  IrValue* d = value(f32(1), 9004);
  // Needed by run, since each result in this test is a pred and its holder compares x_ with
  // itself.
  x_ = value(f32(1), 9005);
  IrValue* one = i32Splat(1, 1);
  IrValue* zero = i32Splat(0, 1);
  const FoldCase cases[] = {
      {"ne(sel, 0)",
       [&] { return compare(C::NE, select(C::LT, a, b, one, zero), zero); },
       "%1 1/int32 CMOV.lt (%2, %3) int32{1}, int32{0}\n"
       "%4 pred CMP.lt %2, %3\n"
       "%5 pred CMP.ne %1, int32{0}\n"
       "%6 pred CMP.eq %7, %7 AND %4\n"},
      {"ne(0, sel)",
       [&] { return compare(C::NE, zero, select(C::LT, a, b, one, zero)); },
       "%1 1/int32 CMOV.lt (%2, %3) int32{1}, int32{0}\n"
       "%4 pred CMP.lt %2, %3\n"
       "%5 pred CMP.ne int32{0}, %1\n"
       "%6 pred CMP.eq %7, %7 AND %4\n"},
      {"float 1.0 and 0.0 make a 1/0 select",
       [&] {
         // Against 0.0 the values 1.0 and 0.0 test as true and false, exactly as the lt itself
         // does, so the float select folds like the integer one.
         return compare(C::NE, select(C::LT, a, b, f32Splat(1.0, 1), f32Splat(0.0, 1)),
                        f32Splat(0.0, 1));
       },
       "%1 1/fp32 CMOV.lt (%2, %3) fp32{1.0}, fp32{0.0}\n"
       "%4 pred CMP.lt %2, %3\n"
       "%5 pred CMP.ne %1, fp32{0.0}\n"
       "%6 pred CMP.eq %7, %7 AND %4\n"},
      {"AND of selects is a chain combined by AND, the last leaf first",
       [&] {
         // Separate statements fix the order in which the two selects enter the block. Nested as
         // arguments of one call they could be created in either order, and the expected text
         // depends on it.
         IrValue* lt = select(C::LT, a, b, one, zero);
         IrValue* gt = select(C::GT, c, d, one, zero);
         // The chain is built from the back: CMP.gt for the last leaf comes first, then CMP.lt
         // takes it as its combine input, so %9 means lt AND gt and replaces the whole test.
         return compare(C::NE, binary(body_, IrOpcode::AND, lt, gt), zero);
       },
       "%1 1/int32 CMOV.lt (%2, %3) int32{1}, int32{0}\n"
       "%4 1/int32 CMOV.gt (%5, %6) int32{1}, int32{0}\n"
       "%7 1/int32 AND %1, %4\n"
       "%8 pred CMP.gt %5, %6\n"
       "%9 pred CMP.lt %2, %3 AND %8\n"
       "%10 pred CMP.ne %7, int32{0}\n"
       "%11 pred CMP.eq %12, %12 AND %9\n"},
      {"OR of selects is a chain combined by OR",
       [&] {
         IrValue* lt = select(C::LT, a, b, one, zero);
         IrValue* gt = select(C::GT, c, d, one, zero);
         return compare(C::NE, binary(body_, IrOpcode::OR, lt, gt), zero);
       },
       "%1 1/int32 CMOV.lt (%2, %3) int32{1}, int32{0}\n"
       "%4 1/int32 CMOV.gt (%5, %6) int32{1}, int32{0}\n"
       "%7 1/int32 OR %1, %4\n"
       "%8 pred CMP.gt %5, %6\n"
       "%9 pred CMP.lt %2, %3 OR %8\n"
       "%10 pred CMP.ne %7, int32{0}\n"
       "%11 pred CMP.eq %12, %12 AND %9\n"},
      {"a leaf yielding 2 and 0 keeps the whole test",
       [&] {
         IrValue* lt = select(C::LT, a, b, one, zero);
         // With both comparisons true the leaves give 1 and 2, and 1 & 2 is 0, so the test is
         // false where a chain of lt AND gt would be true. Neither leaf may be folded here.
         IrValue* two = select(C::GT, c, d, i32Splat(2, 1), zero);
         return compare(C::NE, binary(body_, IrOpcode::AND, lt, two), zero);
       },
       "%1 1/int32 CMOV.lt (%2, %3) int32{1}, int32{0}\n"
       "%4 1/int32 CMOV.gt (%5, %6) int32{2}, int32{0}\n"
       "%7 1/int32 AND %1, %4\n"
       "%8 pred CMP.ne %7, int32{0}\n"
       "%9 pred CMP.eq %10, %10 AND %8\n"},
      {"eq(sel, 0) stays",
       [&] { return compare(C::EQ, select(C::LT, a, b, one, zero), zero); },
       "%1 1/int32 CMOV.lt (%2, %3) int32{1}, int32{0}\n"
       "%4 pred CMP.eq %1, int32{0}\n"
       "%5 pred CMP.eq %6, %6 AND %4\n"},
      {"ne(sel, 5) stays",
       [&] { return compare(C::NE, select(C::LT, a, b, one, zero), i32Splat(5, 1)); },
       "%1 1/int32 CMOV.lt (%2, %3) int32{1}, int32{0}\n"
       "%4 pred CMP.ne %1, int32{5}\n"
       "%5 pred CMP.eq %6, %6 AND %4\n"},
      // -0.5 tests unequal to zero, so the test does not follow the select's comparison.
      {"a select yielding 1.5 and -0.5 is no 1/0 select",
       [&] {
         return compare(C::NE, select(C::LT, a, b, f32Splat(1.5, 1), f32Splat(-0.5, 1)),
                        f32Splat(0.0, 1));
       },
       "%1 1/fp32 CMOV.lt (%2, %3) fp32{1.5}, fp32{-0.5}\n"
       "%4 pred CMP.ne %1, fp32{0.0}\n"
       "%5 pred CMP.eq %6, %6 AND %4\n"},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    // The argument c.build() is evaluated before the body of run, so the holder always follows the
    // instructions of the case in the block.
    EXPECT_EQ(run(c.build()), c.expected);
  }
}

// The results here are vectors, so run stores them and x_ stays unset; a case yielding a pred
// would have to set it first.
TEST_F(OptimizeLogicalOperationsPassTest, SelectsDrivenBySelectsAndConstantSelects) {
  IrValue* a = value(f32(4), 9001);
  IrValue* b = value(f32(4), 9002);
  IrValue* x = value(f32(4), 9003);
  IrValue* y = value(f32(4), 9004);
  IrValue* one = i32Splat(1, 4);
  IrValue* zero = i32Splat(0, 4);
  const FoldCase cases[] = {
      {"cmov ne(sel ge, 0, x, y) is driven by the ge",
       [&] { return select(C::NE, select(C::GE, a, b, one, zero), zero, x, y); },
       "%1 4/int32 CMOV.ge (%2, %3) int32{1, 1, 1, 1}, int32{0, 0, 0, 0}\n"
       "%4 4/fp32 CMOV.ge (%2, %3) %5, %6\n"
       "%7 4/fp32 CMOV.ne (%1, int32{0, 0, 0, 0}) %5, %6\n"
       "%8 void ST %4, %9\n"},
      {"a select on constants folds",
       [&] {
         // 1.0 < 2.0 holds in every lane, so the yes value 3.0 is chosen. The store then takes the
         // constant directly and the CMOV is gone from the block.
         return select(C::LT, f32Splat(1.0, 4), f32Splat(2.0, 4), f32Splat(3.0, 4),
                       f32Splat(4.0, 4));
       },
       "%1 void ST fp32{3.0, 3.0, 3.0, 3.0}, %2\n"},
      {"a one-lane SHUF of a CMOV becomes a scalar CMOV of that lane",
       [&] {
         // The yes value is a constant, so its lane becomes the scalar constant 3.0 without a
         // SHUF; a, b and y each need one. The new instructions stand before the vector CMOV,
         // which stays in the block.
         IrCmovInstruction* vector = select(C::LT, a, b, f32Splat(3.0, 4), y);
         IrShufInstruction* lane = IrShufInstruction::create(body_, f32(1), 1, SourceLocation());
         lane->setOperand(0, vector);
         // A selector is an operand index and a component: {0, 2} takes component 2 of operand 0
         // and prints as ".z".
         lane->setSelector(0, ShufSelector{0, 2});
         return lane;
       },
       "%1 1/fp32 SHUF %2.z\n"
       "%3 1/fp32 SHUF %4.z\n"
       "%5 1/fp32 SHUF %6.z\n"
       "%7 1/fp32 CMOV.lt (%1, %3) fp32{3.0}, %5\n"
       "%8 4/fp32 CMOV.lt (%2, %4) fp32{3.0, 3.0, 3.0, 3.0}, %6\n"
       "%9 void ST %7, %10\n"},
      {"a two-lane SHUF stays",
       [&] {
         IrCmovInstruction* vector = select(C::LT, a, b, x, y);
         IrShufInstruction* lanes = IrShufInstruction::create(body_, f32(2), 1, SourceLocation());
         lanes->setOperand(0, vector);
         lanes->setSelector(0, ShufSelector{0, 2});
         lanes->setSelector(1, ShufSelector{0, 3});
         return lanes;
       },
       "%1 4/fp32 CMOV.lt (%2, %3) %4, %5\n"
       "%6 2/fp32 SHUF %1.zw\n"
       "%7 void ST %6, %8\n"},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    EXPECT_EQ(run(c.build()), c.expected);
  }
}

// Each rewrite moves a comparison only where it compares what the test read, and only into
// selects the back end drives by a comparison: the block stays as it was.
TEST_F(OptimizeLogicalOperationsPassTest, ComparisonsStayWhereTheyWouldChangeWidthOrKind) {
  IrValue* a4 = value(f32(4), 9001);
  IrValue* b4 = value(f32(4), 9002);
  IrValue* a2 = value(f32(2), 9003);
  IrValue* b2 = value(f32(2), 9004);
  IrValue* c = value(f32(1), 9005);
  x_ = value(f32(1), 9006);
  const FoldCase cases[] = {
      {"a select of integers keeps its bool select",
       [&] {
         // Lane counts agree throughout, as in the fp32 case that does fold. What differs is the
         // int32 result of the outer select, which has to keep its NE test.
         IrValue* sel = select(C::GE, a4, b4, i32Splat(1, 4), i32Splat(0, 4));
         return select(C::NE, sel, i32Splat(0, 4), value(i32(4), 9007), value(i32(4), 9008));
       },
       "%1 4/int32 CMOV.ge (%2, %3) int32{1, 1, 1, 1}, int32{0, 0, 0, 0}\n"
       "%4 4/int32 CMOV.ne (%1, int32{0, 0, 0, 0}) %5, %6\n"
       "%7 void ST %4, %8\n"},
      {"a one-lane test of a select comparing two lanes",
       [&] {
         // The comparison covers two lanes while the select yields one. A CMP.lt on a2 and b2
         // would compare both lanes, whereas the test reads a single one.
         IrValue* sel = select(C::LT, a2, b2, i32Splat(1, 1), i32Splat(0, 1));
         return compare(C::NE, sel, i32Splat(0, 1));
       },
       "%1 1/int32 CMOV.lt (%2, %3) int32{1}, int32{0}\n"
       "%4 pred CMP.ne %1, int32{0}\n"
       "%5 pred CMP.eq %6, %6 AND %4\n"},
      {"a test of the first lane of a wider select",
       [&] {
         IrValue* sel = select(C::LT, a2, b2, i32Splat(1, 2), i32Splat(0, 2));
         // The select is two lanes wide, but the zero it is tested against has one, so moving the
         // two-lane comparison into the test would widen it.
         return compare(C::NE, sel, i32Splat(0, 1));
       },
       "%1 2/int32 CMOV.lt (%2, %3) int32{1, 1}, int32{0, 0}\n"
       "%4 pred CMP.ne %1, int32{0}\n"
       "%5 pred CMP.eq %6, %6 AND %4\n"},
      {"an AND with a leaf comparing more lanes than the test",
       [&] {
         // This leaf alone would qualify, having one lane and yielding 1 or 0. The wide leaf
         // beside it blocks the whole chain, and no partial CMP is left behind.
         IrValue* narrow = select(C::GT, c, c, i32Splat(1, 1), i32Splat(0, 1));
         IrValue* wide = select(C::LT, a2, b2, i32Splat(1, 1), i32Splat(0, 1));
         return compare(C::NE, binary(body_, IrOpcode::AND, narrow, wide), i32Splat(0, 1));
       },
       "%1 1/int32 CMOV.gt (%2, %2) int32{1}, int32{0}\n"
       "%3 1/int32 CMOV.lt (%4, %5) int32{1}, int32{0}\n"
       "%6 1/int32 AND %1, %3\n"
       "%7 pred CMP.ne %6, int32{0}\n"
       "%8 pred CMP.eq %9, %9 AND %7\n"},
      {"a lane of a select of bools",
       [&] {
         IrType* bools = vec(IrScalarKind::BOOL, 4);
         IrCmovInstruction* sel = select(C::LT, a4, b4, value(bools, 9009), value(bools, 9010));
         IrShufInstruction* lane = IrShufInstruction::create(
             body_, vec(IrScalarKind::BOOL, 1), 1, SourceLocation());
         lane->setOperand(0, sel);
         lane->setSelector(0, ShufSelector{0, 1});
         return lane;
       },
       "%1 4/bool CMOV.lt (%2, %3) %4, %5\n"
       "%6 1/bool SHUF %1.y\n"
       "%7 void ST %6, %8\n"},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    EXPECT_EQ(run(c.build()), c.expected);
  }
}

TEST_F(OptimizeLogicalOperationsPassTest, InstructionsWithoutUsesAreLeftAlone) {
  startCase();
  IrValue* a = value(f32(1), 9001);
  IrValue* zero = i32Splat(0, 1);
  // This select does have a use, the compare that follows, but the compare has none, so there is
  // no user to redirect.
  IrCmovInstruction* sel = select(C::LT, a, a, i32Splat(1, 1), zero);
  compare(C::NE, sel, zero);
  // The same kind of constant select folds in the test above when a store uses it; without a use
  // it must remain.
  select(C::LT, f32Splat(1.0, 1), f32Splat(2.0, 1), a, a);
  const std::string before = renumbered(lines(body_));
  // The pass is run directly because the run helper would add a holder and thereby give the result
  // a use.
  EXPECT_TRUE(runPass([](PassRef& p) { createOptimizeLogicalOperationsPass(p); }));
  EXPECT_EQ(renumbered(lines(body_)), before);
}

}  // namespace
}  // namespace vorna
