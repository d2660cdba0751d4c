// Vector constants: printed forms, uniquing, typed splats, component queries, prefix
// comparison, constant indices, and the literal records of the literal buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ir/IrAnnotation.h"
#include "support/Casting.h"
#include "support/IrBuilders.h"

namespace vorna {
namespace {

using testing::IrTest;

// Builds small integer and floating-point vector constants and checks how they print, compare and
// answer queries. Free helpers make single components, and the fixture's helpers gather them into
// vectors through the get functions. These hand back the same object for equal components, NaN
// aside, so identity is tested by comparing pointers. Invalid requests are expected to throw
// FatalErrorSignal. The last test turns to literal records and follows them from creation in an
// annotation to copies on a second global.
IntegerConstant integer(std::uint32_t width, bool isSigned, std::uint32_t value) {
  IntegerConstant c;
  if (isSigned)
    c.initSigned(width, value);
  else
    c.initUnsigned(width, value);
  return c;
}

FloatConstant number(FloatKind kind, double value) {
  FloatConstant c;
  c.initFromDouble(kind, value);
  return c;
}

class IrConstantTest : public IrTest {
protected:
  IrIntVectorConstant* ints(std::initializer_list<IntegerConstant> values) {
    return IrIntVectorConstant::get(values.begin(), static_cast<std::uint32_t>(values.size()));
  }
  IrFloatVectorConstant* floats(std::initializer_list<FloatConstant> values) {
    return IrFloatVectorConstant::get(values.begin(), static_cast<std::uint32_t>(values.size()));
  }
  // The components go through a local array of four, so a list may hold at most four values.
  IrFloatVectorConstant* fp32(std::initializer_list<double> values) {
    FloatConstant components[4];
    std::uint32_t count = 0;
    for (double v : values) components[count++] = number(FloatKind::FLOAT, v);
    return IrFloatVectorConstant::get(components, count);
  }
  // Same limit of four values as fp32. Negative values pass through their unsigned bit pattern, so
  // -1 is stored as 0xFFFFFFFF with the signed flag set.
  IrIntVectorConstant* int32(std::initializer_list<std::int32_t> values) {
    IntegerConstant components[4];
    std::uint32_t count = 0;
    for (std::int32_t v : values)
      components[count++] = integer(32, true, static_cast<std::uint32_t>(v));
    return IrIntVectorConstant::get(components, count);
  }
};

TEST_F(IrConstantTest, PrintedForms) {
  IrType* half4 = vec(IrScalarKind::FP16, 4);
  // The three numbers given to getSplatOfType are alternatives picked by the scalar kind: the bool
  // row takes the middle one, where 3 becomes 1, and the floating and fixed rows take the last. In
  // the fx10 rows 0.5 prints as 0.501961, which is 128/255, and 3.0 is limited to 2.0.
  struct Case {
    const IrValue* constant;
    const char* text;
  } cases[] = {
      {f32Splat(1.0, 3), "fp32{1.0, 1.0, 1.0}"},
      {int32({4, -1}), "int32{4, -1}"},
      {ints({integer(1, false, 1)}), "bool{1}"},
      {ints({integer(8, false, 255), integer(8, false, 7)}), "uint8{255, 7}"},
      {ints({integer(16, true, 0xFFFF)}), "int16{-1}"},
      {IrVectorConstant::getOfTypeFromInt(vec(IrScalarKind::UINT32, 2), -1),
       "uint32{4294967295, 4294967295}"},
      {IrVectorConstant::getSpecialOfType(half4, SpecialConstant::VALUE_255),
       "fp16{255.0, 255.0, 255.0, 255.0}"},
      // Half and fixed values are stored rounded to their precision.
      {IrVectorConstant::getSplatOfType(vec(IrScalarKind::FP16, 1), 0, 0, 0.1), "fp16{0.099976}"},
      {IrVectorConstant::getSplatOfType(vec(IrScalarKind::FX10, 2), 0, 0, 0.5),
       "fx10{0.501961, 0.501961}"},
      {IrVectorConstant::getSplatOfType(vec(IrScalarKind::FX10, 1), 0, 0, 3.0), "fx10{2.0}"},
      {IrVectorConstant::getSplatOfType(vec(IrScalarKind::FP64, 1), 0, 0, 0.25), "fp64{0.25}"},
      {IrVectorConstant::getSplatOfType(vec(IrScalarKind::BOOL, 2), 0, 3, 0), "bool{1, 1}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printed(c.constant), c.text);
    // Indentation and the short form change nothing.
    EXPECT_EQ(printed(c.constant, 2, true), c.text);
  }
}

TEST_F(IrConstantTest, UniquingByComponents) {
  IrIntVectorConstant* pair = int32({4, -1});
  EXPECT_EQ(int32({4, -1}), pair);
  // A shared prefix is not enough; the component count is part of the identity.
  EXPECT_NE(int32({4, -1, 0}), pair);
  // Same stored bits as the signed pair, but signedness is part of the type and so gives a
  // separate constant.
  IrIntVectorConstant* unsignedPair = ints({integer(32, false, 4), integer(32, false, 0xFFFFFFFF)});
  EXPECT_NE(unsignedPair, pair);
  EXPECT_EQ(unsignedPair->getVectorType()->getScalarKind(), IrScalarKind::UINT32);
  EXPECT_EQ(pair->getType(), i32(2));
  // Splats, special constants and explicit component lists all lead to the same object when type
  // and values agree.
  EXPECT_EQ(f32Splat(0.5, 2), fp32({0.5, 0.5}));
  EXPECT_EQ(IrVectorConstant::getSpecialOfType(f32(4), SpecialConstant::ZERO), f32Splat(0, 4));
  // 1.0 is exact in both kinds, so only the kind can keep these two apart.
  EXPECT_NE(floats({number(FloatKind::HALF, 1.0)}), floats({number(FloatKind::FLOAT, 1.0)}));

  // NaN never equals itself, so every request makes a new constant.
  double nan = std::numeric_limits<double>::quiet_NaN();
  IrFloatVectorConstant* first = fp32({nan});
  IrFloatVectorConstant* second = fp32({nan});
  EXPECT_NE(first, second);
  // Ids grow with creation, which shows that the second request really made a new constant and did
  // not find an older one.
  EXPECT_GT(second->getId(), first->getId());
}

TEST_F(IrConstantTest, InvalidComponentsAreInternalErrors) {
  // The components of one vector must agree in sign and width. A width of 12 matches no scalar
  // kind, and a 1-bit integer is accepted only as unsigned, where it is bool.
  IntegerConstant mixedSign[2] = {integer(32, true, 1), integer(32, false, 1)};
  IntegerConstant mixedWidth[2] = {integer(32, true, 1), integer(16, true, 1)};
  IntegerConstant oddWidth[1] = {integer(12, false, 1)};
  IntegerConstant signedBit[1] = {integer(1, true, 1)};
  FloatConstant mixedKind[2] = {number(FloatKind::FLOAT, 1), number(FloatKind::HALF, 1)};
  EXPECT_THROW(IrIntVectorConstant::get(mixedSign, 2), FatalErrorSignal);
  EXPECT_THROW(IrIntVectorConstant::get(mixedWidth, 2), FatalErrorSignal);
  EXPECT_THROW(IrIntVectorConstant::get(oddWidth, 1), FatalErrorSignal);
  EXPECT_THROW(IrIntVectorConstant::get(signedBit, 1), FatalErrorSignal);
  EXPECT_THROW(IrFloatVectorConstant::get(mixedKind, 2), FatalErrorSignal);
  EXPECT_THROW(IrIntVectorConstant::get(nullptr, 1), FatalErrorSignal);
  // The pointer is valid here, so it is the count of zero that is refused.
  EXPECT_THROW(IrIntVectorConstant::get(mixedSign, 0), FatalErrorSignal);

  // A splat needs a scalar or vector type; a pointer to a vector does not count as one.
  EXPECT_THROW(IrVectorConstant::getSplatOfType(ptr(f32(4)), 0, 0, 0), FatalErrorSignal);
  // The integer form refuses both 64-bit integer kinds, even for a value as small as 1.
  EXPECT_THROW(IrVectorConstant::getOfTypeFromInt(vec(IrScalarKind::INT64, 1), 1),
               FatalErrorSignal);
  EXPECT_THROW(IrVectorConstant::getOfTypeFromInt(vec(IrScalarKind::UINT64, 1), 1),
               FatalErrorSignal);
  EXPECT_THROW(IrVectorConstant::getSpecialOfType(f32(1), static_cast<SpecialConstant>(6)),
               FatalErrorSignal);
}

TEST_F(IrConstantTest, ComponentQueries) {
  // The row with 0.0 and -0.0 holds because components are compared as numbers; a comparison of
  // bits would tell the two zeros apart.
  struct Case {
    IrVectorConstant* constant;
    SpecialConstant special;
    bool all;
  } cases[] = {
      {IrVectorConstant::getSpecialOfType(i32(3), SpecialConstant::VALUE_32767),
       SpecialConstant::VALUE_32767, true},
      {IrVectorConstant::getSpecialOfType(f32(2), SpecialConstant::VALUE_65535),
       SpecialConstant::VALUE_65535, true},
      {int32({1, 1, 0}), SpecialConstant::ONE, false},
      {fp32({127.0, 127.0}), SpecialConstant::VALUE_127, true},
      {fp32({0.0, -0.0}), SpecialConstant::ZERO, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.constant->allComponentsAre(c.special), c.all) << printed(c.constant);
  EXPECT_TRUE(int32({1, 1, 0})->isComponent(1, SpecialConstant::ONE));
  // Component 2 is the 0 that also makes allComponentsAre fail for the same vector above.
  EXPECT_FALSE(int32({1, 1, 0})->isComponent(2, SpecialConstant::ONE));
  EXPECT_THROW(int32({1})->isComponent(0, static_cast<SpecialConstant>(6)), FatalErrorSignal);

  // All ones is judged at the width of the component: 1 suffices for bool and 0xFFFF for 16 bits,
  // while 254 in 8 bits lacks its lowest bit.
  struct Ones {
    IrIntVectorConstant* constant;
    bool allOnes;
  } ones[] = {
      {ints({integer(1, false, 1)}), true},
      {int32({-1, -1}), true},
      {int32({-1, 0}), false},
      {ints({integer(16, true, 0xFFFF)}), true},
      {ints({integer(8, false, 255), integer(8, false, 254)}), false},
  };
  for (const Ones& c : ones) EXPECT_EQ(c.constant->isAllOnes(), c.allOnes) << printed(c.constant);
  // The value field holds the raw unsigned pattern; the sign comes from the component's flag.
  EXPECT_EQ(cast<IrIntVectorConstant>(int32({-1}))->getComponent(0)->value, 0xFFFFFFFFu);
}

TEST_F(IrConstantTest, EqualsPrefix) {
  // An integer and a float compare by numeric value in either order, so -2 equals -2.0, and 1
  // differs from 1.5 because nothing is truncated. A prefix longer than one of the vectors is
  // unequal, as with n = 3 against two components, and an empty prefix is equal whatever the
  // values.
  struct Case {
    IrVectorConstant* a;
    IrVectorConstant* b;
    std::uint32_t n;
    bool equal;
  } cases[] = {
      {int32({1, 2}), fp32({1.0, 3.0}), 1, true},
      {int32({1, 2}), fp32({1.0, 3.0}), 2, false},
      {fp32({1.0, 3.0}), int32({1, 2}), 1, true},
      {int32({-2}), fp32({-2.0}), 1, true},
      {int32({1}), fp32({1.5}), 1, false},
      {int32({1, 2}), int32({1, 2, 3}), 3, false},
      {int32({1, 2}), int32({1, 2, 3}), 2, true},
      {int32({7}), fp32({9.0}), 0, true},
      // Integers compare their stored values only.
      {int32({-1}), ints({integer(32, false, 0xFFFFFFFF)}), 1, true},
      {fp32({0.5, 0.25}), fp32({0.5, 0.5}), 1, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.a->equalsPrefix(c.b, c.n), c.equal)
        << printed(c.a) << " " << printed(c.b) << " " << c.n;
  // Unlike integers of different sign, floats of different kinds may not be compared at all, even
  // when both hold 1.0.
  EXPECT_THROW(fp32({1.0})->equalsPrefix(floats({number(FloatKind::HALF, 1.0)}), 1),
               FatalErrorSignal);
}

TEST_F(IrConstantTest, ConstantIndexValues) {
  // Only the first component counts, so {7, 9} gives 7. Integers keep their bits, which turns -1
  // into 0xFFFFFFFF. Floats lose their fraction and are limited to the unsigned 32-bit range: 2.9
  // gives 2, -3.0 gives 0 and 5e9 gives 0xFFFFFFFF.
  struct Case {
    IrValue* index;
    std::uint32_t value;
  } cases[] = {
      {int32({7, 9}), 7}, {int32({-1}), 0xFFFFFFFF}, {fp32({2.9}), 2},
      {fp32({-3.0}), 0},  {fp32({5e9}), 0xFFFFFFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(getConstantIndexValue(c.index), c.value) << printed(c.index);
  // An instruction needs a block to live in, so a function is made just to obtain a value that is
  // not a constant.
  IrBasicBlock* block = makeFunction("f")->getEntryBlock();
  IrValue* notConstant = IrInstaInstruction::create(block, ptr(f32(1)), SourceLocation());
  EXPECT_THROW(getConstantIndexValue(notConstant), FatalErrorSignal);
}

TEST_F(IrConstantTest, LiteralRecords) {
  IrModule* m = module();
  IrConstantBuffer* buffer =
      IrConstantBuffer::create(m, IrConstantBuffer::LITERAL_INDEX, 0, 0, 1, 0);
  IrGlobalConstant* global =
      IrGlobalConstant::create(buffer, ptr(f32(4), 1), "literals", SourceLocation());
  LiteralBufferAnnotation* literals = LiteralBufferAnnotation::create(global);
  FloatConstant floatValues[2] = {number(FloatKind::FLOAT, 1.5), number(FloatKind::FLOAT, 2.0)};
  IntegerConstant intValues[1] = {integer(32, true, 5)};
  // Creating a record also appends it to the annotation, so the order of these two calls fixes the
  // indices 0 and 1 used below.
  FloatLiteralRecord::create(floatValues, 2, literals);
  IntLiteralRecord::create(intValues, 1, literals);
  EXPECT_EQ(literals->getRecordCount(), 2u);
  EXPECT_TRUE(isFloatLiteralRecord(literals->getRecordAt(0)));
  EXPECT_TRUE(isIntLiteralRecord(literals->getRecordAt(1)));

  IrGlobalConstant* other =
      IrGlobalConstant::create(buffer, ptr(f32(4), 1), "copy", SourceLocation());
  auto* copy = cast<LiteralBufferAnnotation>(literals->clone(other));
  // Stops the test here if the copy is short, since the lines below index its records.
  ASSERT_EQ(copy->getRecordCount(), 2u);
  const auto* floats = cast<FloatLiteralRecord>(copy->getRecordAt(0));
  EXPECT_EQ(floats->getCount(), 2u);
  EXPECT_EQ(floats->getValue(1).toDouble(), 2.0);
  // Reading past the two stored values yields 0.0 instead of an error.
  EXPECT_EQ(floats->getValue(2).toDouble(), 0.0);
  EXPECT_EQ(floats->getLiteralKind(), 0u);
  const auto* ints = cast<IntLiteralRecord>(copy->getRecordAt(1));
  EXPECT_EQ(ints->getValue(0).getSignExtended(), 5);
  EXPECT_EQ(ints->getLiteralKind(), 1u);

  // Copies just the record at index 1, which becomes the first record of the new list.
  IrListAnnotation* tail = literals->cloneRange(other, 1, 1);
  ASSERT_EQ(tail->getRecordCount(), 1u);
  EXPECT_TRUE(isIntLiteralRecord(tail->getFirstRecord()));
  EXPECT_EQ(literals->indexOf(literals->getLastRecord()), 1u);
  // Records are looked up by identity: the tail holds a copy, so its record is foreign to the
  // original list even though the contents match.
  EXPECT_THROW(literals->indexOf(tail->getFirstRecord()), FatalErrorSignal);
  EXPECT_THROW(literals->getRecordAt(2), FatalErrorSignal);
  // The array holds a single value, so the count of 5 has to be refused before the values are
  // read.
  EXPECT_THROW(IntLiteralRecord::create(intValues, 5, literals), FatalErrorSignal);
}

}  // namespace
}  // namespace vorna
