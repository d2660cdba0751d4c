// "coalesce shuffle combine": coefficient accesses as SHUFs, operands past identity SHUFs,
// and SHUF chains merged, with and without the coefficients-only flag.
#include <gtest/gtest.h>

#include "BlockPassFixture.h"
#include "passes/CoalesceShuffleCombinePass.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::BlockPassTest;

// Runs the pass over one block of loads, shuffles, coefficient accesses and stores, then compares
// the whole printed block, so an instruction left over or missing fails a case as well as a wrong
// one. Inputs are loads, and use() ends each value in a store that keeps it alive. In the printed
// text a SHUF operand shows a dash in the lanes that the other operand supplies. The flag passed
// to makeCoalesce limits the pass to coefficient accesses; at its default of 0 the other shuffles
// are merged or bypassed too.
PassRef makeCoalesce(std::uint32_t coefficientsOnly = 0) {
  PassRef pass;
  createCoalesceShuffleCombinePass(pass, coefficientsOnly);
  return pass;
}

class CoalesceShuffleCombinePassTest : public BlockPassTest {
protected:
  // Operands are the vector, the new value and the index, in that order; the result has the
  // vector's type.
  IrInstruction* insert(IrValue* vector, IrValue* value, IrValue* index) {
    IrInstruction* made = IrInsCoeffInstruction::create(body_, vector->getType(), SourceLocation());
    made->setOperand(0, vector);
    made->setOperand(1, value);
    made->setOperand(2, index);
    return made;
  }
  // Without a type the result is one float, so an extract from a vector of another kind has to
  // pass its own.
  IrInstruction* extract(IrValue* vector, IrValue* index, IrType* type = nullptr) {
    IrInstruction* made = IrExtrCoeffInstruction::create(
        body_, type != nullptr ? type : f32(1), SourceLocation());
    made->setOperand(0, vector);
    made->setOperand(1, index);
    return made;
  }
};

TEST_F(CoalesceShuffleCombinePassTest, ConstantIndexInsertBecomesATwoOperandShuffle) {
  IrValue* v = input(f32(4), "v");
  IrValue* s = input(f32(1), "s");
  use(insert(v, s, i32Splat(2, 1)));
  ASSERT_TRUE(run(makeCoalesce()));
  EXPECT_EQ(body(),
            "%1 4/fp32 LD %2\n"
            "%3 1/fp32 LD %4\n"
            "%5 4/fp32 SHUF %1.xy-w,  %3.--x-\n"
            "%6 void ST %5, %7\n");
  // The two loads come first, so the shuffle is the third instruction. Its selectors are {operand,
  // component} pairs: index 2 turns lane 2 into {1, 0}, the scalar's x, while the other lanes keep
  // reading their own component of v.
  auto* made = static_cast<IrShufInstruction*>(body_->getFirstInstruction()->getNext()->getNext());
  const ShufSelector expected[] = {{0, 0}, {0, 1}, {1, 0}, {0, 3}};
  for (std::uint32_t lane = 0; lane < 4; ++lane)
    EXPECT_EQ(made->getSelector(lane), expected[lane]) << lane;
}

TEST_F(CoalesceShuffleCombinePassTest, CoefficientAccesses) {
  IrValue* v = input(f32(3), "v");
  IrValue* one = input(f32(1), "one");
  IrValue* s = input(f32(1), "s");
  IrValue* n = input(i32(1), "n");
  // With a one-component vector the unknown index n does not matter: the insert gives s and the
  // extract below gives the vector itself. The same index on the three-component v has to stay a
  // real access.
  use(insert(one, s, n));                                               // the value
  use(extract(one, n));                                                 // the vector
  IrValue* splat = shuf(f32(3), {v}, {{0, 2}, {0, 2}, {0, 2}});
  use(extract(splat, i32Splat(1, 1)));                                  // the splat
  use(extract(v, f32Splat(1.0, 1)));                                    // a float index
  use(insert(v, s, n));                                                 // kept
  use(extract(v, n));                                                   // kept
  ASSERT_TRUE(run(makeCoalesce()));
  EXPECT_EQ(body(),
            "%1 3/fp32 LD %2\n"
            "%3 1/fp32 LD %4\n"
            "%5 1/fp32 LD %6\n"
            "%7 1/int32 LD %8\n"
            "%9 void ST %5, %10\n"
            "%11 void ST %3, %12\n"
            "%13 3/fp32 SHUF %1.zzz\n"
            "%14 void ST %13, %15\n"
            "%16 1/fp32 SHUF %1.y\n"
            "%17 void ST %16, %18\n"
            "%19 3/fp32 INSCOEFF %1, %5, %7\n"
            "%20 void ST %19, %21\n"
            "%22 1/fp32 EXTRCOEFF %1, %7\n"
            "%23 void ST %22, %24\n");
}

// The all-ones marker, and any index past the four lanes a SHUF can name.
TEST_F(CoalesceShuffleCombinePassTest, ConstantIndexBeyondTheLanesIsAnInternalError) {
  // As an unsigned number -1 is the all-ones marker; 4 is the first index after lane w, which is
  // 3.
  for (std::int32_t index : {-1, 4}) {
    SCOPED_TRACE(index);
    body_ = block(main_, "insert");
    use(insert(input(f32(4), "v"), input(f32(1), "s"), i32Splat(index, 1)));
    EXPECT_INTERNAL_ERROR(run(makeCoalesce()));
    // The failed run leaves the bad access in the function, where the next run would meet it
    // again. The store goes first because it uses the access erased after it.
    body_->getLastInstruction()->eraseFromBlock();
    body_->getLastInstruction()->eraseFromBlock();
    body_ = block(main_, "extract");
    use(extract(input(f32(4), "v"), i32Splat(index, 1)));
    EXPECT_INTERNAL_ERROR(run(makeCoalesce()));
    body_->getLastInstruction()->eraseFromBlock();
    body_->getLastInstruction()->eraseFromBlock();
  }
}

TEST_F(CoalesceShuffleCombinePassTest, CoefficientsOnlyTouchesNoOtherShuffle) {
  IrValue* v = input(f32(4), "v");
  // Lane 0 of this shuffle reads v.y, which is why the extract of index 0 below becomes %1.y.
  IrValue* swapped = shuf(f32(4), {v}, {{0, 1}, {0, 0}, {0, 2}, {0, 3}});
  shuf(f32(2), {v}, {{0, 0}, {0, 1}});  // unused, and kept
  // The extract's SHUF reads a SHUF, so it is traced to v at once.
  use(extract(swapped, i32Splat(0, 1)));
  // An identity shuffle, which a run without the flag would bypass; here the ADD still reads it.
  use(bin(IrOpcode::ADD, shuf(f32(4), {v}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}), v));
  ASSERT_TRUE(run(makeCoalesce(1)));
  EXPECT_EQ(body(),
            "%1 4/fp32 LD %2\n"
            "%3 4/fp32 SHUF %1.yxzw\n"
            "%4 2/fp32 SHUF %1.xy\n"
            "%5 1/fp32 SHUF %1.y\n"
            "%6 void ST %5, %7\n"
            "%8 4/fp32 SHUF %1.xyzw\n"
            "%9 4/fp32 ADD %8, %1\n"
            "%10 void ST %9, %11\n");
}

TEST_F(CoalesceShuffleCombinePassTest, OperandsReadTheSourceOfIdentityShuffles) {
  IrValue* v = input(f32(4), "v");
  IrValue* identity = shuf(f32(4), {v}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}});
  // The last lane repeats x, so this is no identity for a whole vector. DOT3 reads just the first
  // three lanes, and those are in place, so its operands can still become v.
  IrValue* xyzx = shuf(f32(4), {v}, {{0, 0}, {0, 1}, {0, 2}, {0, 0}});
  // Both lanes are swapped, so the ADD of this value has to keep its shuffle.
  IrValue* yx = shuf(f32(2), {v}, {{0, 1}, {0, 0}});
  use(bin(IrOpcode::ADD, identity, v));
  use(bin(IrOpcode::DOT3, xyzx, xyzx, f32(1)));
  use(bin(IrOpcode::ADD, yx, yx));
  ASSERT_TRUE(run(makeCoalesce()));
  EXPECT_EQ(body(),
            "%1 4/fp32 LD %2\n"
            "%3 2/fp32 SHUF %1.yx\n"
            "%4 4/fp32 ADD %1, %1\n"
            "%5 void ST %4, %6\n"
            "%7 1/fp32 DOT3 %1, %1\n"
            "%8 void ST %7, %9\n"
            "%10 2/fp32 ADD %3, %3\n"
            "%11 void ST %10, %12\n");
}

TEST_F(CoalesceShuffleCombinePassTest, ChainsOfShufflesCollapse) {
  IrValue* a = input(f32(4), "a");
  IrValue* b = input(f32(4), "b");
  IrValue* first = shuf(f32(4), {a, b}, {{0, 3}, {1, 2}, {0, 1}, {1, 0}});
  // The first shuffle holds a.w, b.z, a.y, b.x. Lanes 1, 0 and 3 of it are b.z, a.w and b.x, which
  // one SHUF can read straight from the two loads; b is printed first, as the operand of lane 0.
  IrValue* second = shuf(f32(3), {first}, {{0, 1}, {0, 0}, {0, 3}});
  use(un(IrOpcode::ABS, second));
  ASSERT_TRUE(run(makeCoalesce()));
  EXPECT_EQ(body(),
            "%1 4/fp32 LD %2\n"
            "%3 4/fp32 LD %4\n"
            "%5 3/fp32 SHUF %3.z-x,  %1.-w-\n"
            "%6 3/fp32 ABS %5\n"
            "%7 void ST %6, %8\n");
}

}  // namespace
}  // namespace vorna
