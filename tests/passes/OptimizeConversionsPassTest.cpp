// "optimize conversions": dead and identity CONVs, the 32-bit integer guard, and the six
// rewrites, each on a small block whose dump shows the result.
#include <gtest/gtest.h>

#include <functional>

#include "BlockPassFixture.h"
#include "passes/OptimizeConversionsPass.h"

namespace vorna {
namespace {

using testing::BlockPassTest;

PassRef makeOptimizeConversions(std::uint32_t keepInt32 = 1) {
  PassRef pass;
  createOptimizeConversionsPass(pass, keepInt32);
  return pass;
}

class OptimizeConversionsPassTest : public BlockPassTest {
protected:
  static IrVectorType* kind(IrScalarKind scalar, std::uint32_t count = 2) {
    return vec(scalar, count);
  }
};

TEST_F(OptimizeConversionsPassTest, UnusedAndIdentityConversionsGo) {
  IrValue* v = input(f32(2), "v");
  conv(f16(2), v);
  use(conv(f32(2), v));
  use(conv(f32(2), v, true));
  ASSERT_TRUE(run(makeOptimizeConversions()));
  EXPECT_EQ(body(),
            "%1 2/fp32 LD %2\n"
            "%3 void ST %1, %4\n"
            "%5 void ST %1, %6\n");
}

TEST_F(OptimizeConversionsPassTest, ConversionPairs) {
  using K = IrScalarKind;
  struct Case {
    const char* name;
    K source, middle, result;
    bool flooredSource;  // the source is a FLR, known to be whole
    const char* expected;
  };
  const Case cases[] = {
      {"fp16 fp32 fp16: the value", K::FP16, K::FP32, K::FP16, false,
       "%1 2/fp16 LD %2\n%3 void ST %1, %4\n"},
      // The conversion to an integer kind truncates toward zero and saturates, which no FLR
      // stands for: an arbitrary value, even a whole one, keeps its round trip.
      {"fp32 int16 fp32: kept", K::FP32, K::INT16, K::FP32, false,
       "%1 2/fp32 LD %2\n%3 2/int16 CONV %1\n%4 2/fp32 CONV %3\n%5 void ST %4, %6\n"},
      {"fp32 int16 fp32 of a whole value: kept", K::FP32, K::INT16, K::FP32, true,
       "%1 2/fp32 LD %2\n%3 2/fp32 FLR %1\n%4 2/int16 CONV %3\n%5 2/fp32 CONV %4\n"
       "%6 void ST %5, %7\n"},
      {"fp32 int16 fp16: kept", K::FP32, K::INT16, K::FP16, false,
       "%1 2/fp32 LD %2\n%3 2/int16 CONV %1\n%4 2/fp16 CONV %3\n%5 void ST %4, %6\n"},
      {"int16 fp32 int16: the value", K::INT16, K::FP32, K::INT16, false,
       "%1 2/int16 LD %2\n%3 void ST %1, %4\n"},
      // A narrower float kind rounds and saturates; fx10's steps of 1/255 are fp32 values
      // but not fp16 ones; fp16 holds the integers only up to 2048.
      {"fp32 fp16 fp32: kept", K::FP32, K::FP16, K::FP32, false,
       "%1 2/fp32 LD %2\n%3 2/fp16 CONV %1\n%4 2/fp32 CONV %3\n%5 void ST %4, %6\n"},
      {"fp32 fx10 fp32: kept", K::FP32, K::FX10, K::FP32, false,
       "%1 2/fp32 LD %2\n%3 2/fx10 CONV %1\n%4 2/fp32 CONV %3\n%5 void ST %4, %6\n"},
      {"fx10 fp32 fx10: the value", K::FX10, K::FP32, K::FX10, false,
       "%1 2/fx10 LD %2\n%3 void ST %1, %4\n"},
      {"fx10 fp16 fp32: kept", K::FX10, K::FP16, K::FP32, false,
       "%1 2/fx10 LD %2\n%3 2/fp16 CONV %1\n%4 2/fp32 CONV %3\n%5 void ST %4, %6\n"},
      {"int16 fp16 int16: kept", K::INT16, K::FP16, K::INT16, false,
       "%1 2/int16 LD %2\n%3 2/fp16 CONV %1\n%4 2/int16 CONV %3\n%5 void ST %4, %6\n"},
      {"uint8 fp16 int16: one conversion", K::UINT8, K::FP16, K::INT16, false,
       "%1 2/uint8 LD %2\n%3 2/int16 CONV %1\n%4 void ST %3, %5\n"},
      // Integer steps wrap, so a result no wider than the middle drops the same bits.
      {"fp32 int32 int16: one conversion", K::FP32, K::INT32, K::INT16, false,
       "%1 2/fp32 LD %2\n%3 2/int16 CONV %1\n%4 void ST %3, %5\n"},
      {"fp32 int8 int16: kept", K::FP32, K::INT8, K::INT16, false,
       "%1 2/fp32 LD %2\n%3 2/int8 CONV %1\n%4 2/int16 CONV %3\n%5 void ST %4, %6\n"},
      {"fp32 int16 int32: guarded", K::FP32, K::INT16, K::INT32, false,
       "%1 2/fp32 LD %2\n%3 2/int16 CONV %1\n%4 2/int32 CONV %3\n%5 void ST %4, %6\n"},
      {"uint32 fp16 fp32: guarded", K::UINT32, K::FP16, K::FP32, false,
       "%1 2/uint32 LD %2\n%3 2/fp16 CONV %1\n%4 2/fp32 CONV %3\n%5 void ST %4, %6\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    body_ = block(main_, c.name);
    IrValue* source = input(kind(c.source), "s");
    if (c.flooredSource) source = un(IrOpcode::FLR, source);
    use(conv(kind(c.result), conv(kind(c.middle), source)));
    ASSERT_TRUE(run(makeOptimizeConversions()));
    EXPECT_EQ(body(), c.expected);
  }
}

TEST_F(OptimizeConversionsPassTest, WithoutTheGuardInt32ChainsFold) {
  // A float from an int16 survives the trip through int32 (a loaded float would not).
  IrValue* v = conv(f32(2), input(vec(IrScalarKind::INT16, 2), "v"));
  use(conv(f32(2), conv(i32(2), v)));
  ASSERT_TRUE(run(makeOptimizeConversions(0)));
  EXPECT_EQ(body(), "%1 2/int16 LD %2\n%3 2/fp32 CONV %1\n%4 void ST %3, %5\n");
}

// A float-to-integer-to-float trip folds only where it is known to give the value back:
// integral constants within the integer kind's limits, and floats converted from an integer
// kind the middle kind holds. Truncation toward zero (-2.5 gives -2, a FLR -3) and
// saturation (40000 through int16 gives 32767) rule out everything else.
TEST_F(OptimizeConversionsPassTest, RoundTripsThroughAnIntegerKindFoldOnlyWhenTheyKeepTheValue) {
  using K = IrScalarKind;
  struct Case {
    const char* name;
    std::function<IrValue*()> source;
    K middle;
    bool folds;
  };
  auto fromInteger = [&](K kind) { return [&, kind] { return conv(f32(2), input(vec(kind, 2), "i")); }; };
  auto constant = [&](double value) { return [value] { return static_cast<IrValue*>(f32Splat(value, 2)); }; };
  const Case cases[] = {
      {"a loaded float", [&] { return input(f32(2), "v"); }, K::INT32, false},
      {"a floored float may saturate", [&] { return un(IrOpcode::FLR, input(f32(2), "v")); }, K::INT16, false},
      {"from int8 through int16", fromInteger(K::INT8), K::INT16, true},
      {"from int16 through int16", fromInteger(K::INT16), K::INT16, true},
      {"from uint16 through int16", fromInteger(K::UINT16), K::INT16, false},
      {"from uint16 through int32", fromInteger(K::UINT16), K::INT32, true},
      {"from int16 through uint32", fromInteger(K::INT16), K::UINT32, false},
      {"from int32 through int32", fromInteger(K::INT32), K::INT32, true},
      {"whole constant within the limits", constant(-3.0), K::INT16, true},
      {"non-integral constant", constant(-2.5), K::INT32, false},
      {"whole constant past the limits", constant(40000.0), K::INT16, false},
      {"negative constant through an unsigned kind", constant(-1.0), K::UINT8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    body_ = block(main_, c.name);
    IrConvInstruction* trip = conv(f32(2), conv(vec(c.middle, 2), c.source()));
    use(trip);
    const std::string before = body();
    PassRef pass = makeOptimizeConversions(0);
    EXPECT_EQ(static_cast<OptimizeConversionsPass&>(*pass).foldConversionPair(trip), c.folds);
    if (!c.folds) {
      EXPECT_EQ(body(), before);
    }
  }
}

TEST_F(OptimizeConversionsPassTest, ConversionOfAShuffleOfConversions) {
  IrValue* a = input(f16(2), "a");
  IrValue* b = input(f16(2), "b");
  use(conv(f16(3), shuf(f32(3), {conv(f32(2), a), conv(f32(2), b)}, {{1, 1}, {0, 0}, {1, 0}})));
  ASSERT_TRUE(run(makeOptimizeConversions()));
  EXPECT_EQ(body(),
            "%1 2/fp16 LD %2\n"
            "%3 2/fp16 LD %4\n"
            "%5 3/fp16 SHUF %1.-x-,  %3.y-x\n"
            "%6 void ST %5, %7\n");

  // Through an fp16 shuffle the fp32 values are rounded, and stay so.
  body_ = block(main_, "narrowing");
  IrValue* c = input(f32(2), "c");
  use(conv(f32(2), shuf(f16(2), {conv(f16(2), c)}, {{0, 1}, {0, 0}})));
  const std::string narrowing = body();
  ASSERT_TRUE(run(makeOptimizeConversions()));
  EXPECT_EQ(body(), narrowing);

  // Through an integer shuffle the conversion pair truncates toward zero and saturates, which
  // no FLR stands for: a shuffle of arbitrary floats keeps its conversions. The ADD keeps the
  // inner conversion out of a web.
  body_ = block(main_, "integer");
  IrVectorType* i16 = vec(IrScalarKind::INT16, 2);
  IrValue* d = input(f32(2), "d");
  IrValue* truncated = conv(i16, d);
  use(bin(IrOpcode::ADD, truncated, truncated));
  use(conv(f32(2), shuf(i16, {truncated}, {{0, 1}, {0, 0}})));
  ASSERT_TRUE(run(makeOptimizeConversions()));
  EXPECT_EQ(body(),
            "%1 2/fp32 LD %2\n"
            "%3 2/int16 CONV %1\n"
            "%4 2/int16 ADD %3, %3\n"
            "%5 void ST %4, %6\n"
            "%7 2/int16 SHUF %3.yx\n"
            "%8 2/fp32 CONV %7\n"
            "%9 void ST %8, %10\n");

}

TEST_F(OptimizeConversionsPassTest, ConversionOfASelectBetweenConstants) {
  IrValue* a = input(f32(1), "a");
  IrValue* b = input(f32(1), "b");
  use(conv(f16(1), cmov(f32(1), IrCompareCondition::LT, a, b, f32Splat(2.5, 1), f32Splat(-1, 1))));
  ASSERT_TRUE(run(makeOptimizeConversions()));
  EXPECT_EQ(body(),
            "%1 1/fp32 LD %2\n"
            "%3 1/fp32 LD %4\n"
            "%5 1/fp32 CMOV.lt (%1, %3) fp32{2.5}, fp32{-1.0}\n"
            "%6 1/fp16 CMOV.lt (%1, %3) fp16{2.5}, fp16{-1.0}\n"
            "%7 void ST %6, %8\n");
}

// In fp16, 0.50195 * 255 rounds to 128 where the fp32 product, 127.998, truncates to 127; in
// fx10 the product saturates at 2. The scaling stays in the kind the program gave it.
TEST_F(OptimizeConversionsPassTest, ScaledConversionKeepsTheProductWide) {
  for (IrScalarKind narrow : {IrScalarKind::FP16, IrScalarKind::FX10}) {
    SCOPED_TRACE(getScalarKindName(narrow));
    body_ = block(main_, "scaled");
    IrValue* h = input(vec(narrow, 4), "h");
    IrConvInstruction* scaled = conv(vec(IrScalarKind::UINT8, 4),
                                     bin(IrOpcode::MUL, conv(f32(4), h), f32Splat(255.0, 4)));
    use(scaled);
    const std::string before = body();
    PassRef pass = makeOptimizeConversions();
    EXPECT_FALSE(static_cast<OptimizeConversionsPass&>(*pass).narrowScaledConversion(scaled));
    ASSERT_TRUE(run(pass));
    EXPECT_EQ(body(), before);
  }
}

TEST_F(OptimizeConversionsPassTest, OnlyLanesNotAlreadyConvertedAreConverted) {
  IrValue* a = input(f16(1), "a");
  IrValue* b = input(f16(1), "b");
  IrValue* w = input(f32(2), "w");
  use(conv(f16(4), shuf(f32(4), {conv(f32(1), a), conv(f32(1), b), w},
                        {{0, 0}, {1, 0}, {2, 1}, {2, 0}})));
  ASSERT_TRUE(run(makeOptimizeConversions()));
  EXPECT_EQ(body(),
            "%1 1/fp16 LD %2\n"
            "%3 1/fp16 LD %4\n"
            "%5 2/fp32 LD %6\n"
            "%7 1/fp32 CONV %1\n"
            "%8 1/fp32 CONV %3\n"
            "%9 4/fp32 SHUF %7.x---,  %8.-x--,  %5.--yx\n"
            "%10 2/fp32 SHUF %9.zw\n"
            "%11 2/fp16 CONV %10\n"
            "%12 4/fp16 SHUF %1.x---,  %3.-x--,  %11.--xy\n"
            "%13 void ST %12, %14\n");

  // Lanes rounded to fp16 on their way into the shuffle keep the rounding: a vertex program's
  // half4(2 * dx, 2 * dy, 0, dy) added to float texture coordinates.
  body_ = block(main_, "narrowed lanes");
  IrValue* x = input(f32(1), "x");
  IrValue* y = input(f32(1), "y");
  use(conv(f32(4), shuf(f16(4), {conv(f16(1), x), conv(f16(1), y),
                                     IrVectorConstant::getSplatOfType(f16(1), 0, 0, 0.0)},
                        {{0, 0}, {1, 0}, {2, 0}, {1, 0}})));
  const std::string narrowed = body();
  ASSERT_TRUE(run(makeOptimizeConversions()));
  EXPECT_EQ(body(), narrowed);
}

TEST_F(OptimizeConversionsPassTest, WebOfMovesIsRetypedToTheExitKind) {
  // Through fp32 (through an integer kind the web would truncate; see the refusals below).
  IrValue* v = input(f16(2), "v");
  IrValue* moved = shuf(f32(2), {conv(f32(2), v)}, {{0, 1}, {0, 0}});
  use(conv(f16(4), shuf(f32(4), {moved}, {{0, 0}, {0, 0}, {0, 1}, {0, 1}})));
  ASSERT_TRUE(run(makeOptimizeConversions()));
  EXPECT_EQ(body(),
            "%1 2/fp16 LD %2\n"
            "%3 2/fp16 SHUF %1.yx\n"
            "%4 4/fp16 SHUF %3.xxyy\n"
            "%5 void ST %4, %6\n");

  // Arithmetic in the web needs float kinds throughout.
  body_ = block(main_, "arithmetic");
  IrValue* w = input(f16(2), "w");
  use(conv(f16(2), un(IrOpcode::NEG, conv(f32(2), w))));
  ASSERT_TRUE(run(makeOptimizeConversions()));
  EXPECT_EQ(body(), "%1 2/fp16 LD %2\n%3 2/fp16 NEG %1\n%4 void ST %3, %5\n");
}

TEST_F(OptimizeConversionsPassTest, WebsThatLeaveMovesAreRefused) {
  IrVectorType* i16 = vec(IrScalarKind::INT16, 2);
  struct Case {
    const char* name;
    std::function<IrValue*(IrValue*)> build;  // from the entry conversion to the exit's operand
  };
  const Case cases[] = {
      {"arithmetic through an integer kind", [&](IrValue* c) { return un(IrOpcode::NEG, c); }},
      // The entry truncates toward zero and saturates, which no FLR stands for.
      {"moves alone through an integer kind",
       [&](IrValue* c) { return shuf(i16, {c}, {{0, 1}, {0, 0}}); }},
      {"a constant operand",
       [&](IrValue* c) {
         return shuf(i16, {c, IrVectorConstant::getOfTypeFromInt(i16, 3)}, {{0, 0}, {1, 0}});
       }},
      {"an ADD", [&](IrValue* c) { return bin(IrOpcode::ADD, c, c); }},
      {"a load operand",
       [&](IrValue* c) { return shuf(i16, {c, input(i16, "l")}, {{0, 0}, {1, 1}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    body_ = block(main_, c.name);
    IrValue* v = input(f16(2), "v");
    IrConvInstruction* entry = conv(i16, v);
    use(conv(f16(2), c.build(entry)));
    const std::string before = body();
    PassRef pass = makeOptimizeConversions();
    EXPECT_FALSE(static_cast<OptimizeConversionsPass&>(*pass).retypeConversionWeb(entry));
    EXPECT_EQ(body(), before);
  }
}

}  // namespace
}  // namespace vorna
