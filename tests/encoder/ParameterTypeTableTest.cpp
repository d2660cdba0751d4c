// The parameter type table and the sampler query-format bits.
#include <gtest/gtest.h>

#include "encoder/ParameterTypeTable.h"

namespace vorna {
namespace {

TEST(ParameterTypeTableTest, FindFollowsTheConstructionRule) {
  struct Case {
    std::int32_t base, parameterClass, columns, rows;
    std::uint32_t code;
  };
  const Case cases[] = {
      {PARAMETER_FLOAT, PARAMETER_CLASS_VECTOR, 4, 1, 3},          // float4
      {PARAMETER_FLOAT, PARAMETER_CLASS_VECTOR, 1, 1, 0},          // float (one component)
      {PARAMETER_FLOAT, PARAMETER_CLASS_MATRIX, 4, 4, 55},         // float4x4
      {PARAMETER_FLOAT, PARAMETER_CLASS_MATRIX, 4, 3, 51},         // float3x4
      {PARAMETER_UNSIGNED_INT, PARAMETER_CLASS_MATRIX, 2, 3, 193}, // uint3x2
      {PARAMETER_HALF, PARAMETER_CLASS_VECTOR, 2, 1, 5},
      {PARAMETER_FLOAT, PARAMETER_CLASS_SCALAR, 1, 1, PARAMETER_TYPE_UNKNOWN},
      {PARAMETER_FLOAT, PARAMETER_CLASS_MATRIX, 5, 1, PARAMETER_TYPE_UNKNOWN},
      {205, PARAMETER_CLASS_SAMPLER, 1, 1, 205},
      {PARAMETER_TYPE_STRUCT, PARAMETER_CLASS_STRUCT, 1, 1, PARAMETER_TYPE_STRUCT},
      // The unknown row is never found, only given back.
      {PARAMETER_TYPE_UNKNOWN, PARAMETER_CLASS_UNKNOWN, 0, 0, PARAMETER_TYPE_UNKNOWN},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParameterTypeTable::find(c.base, c.parameterClass, c.columns, c.rows), c.code)
        << c.base << "/" << c.parameterClass << "/" << c.columns << "x" << c.rows;
}

TEST(ParameterTypeTableTest, EveryCodeReadsBackItsColumns) {
  for (std::uint32_t code = 0; code < PARAMETER_TYPE_UNKNOWN; ++code) {
    const ParameterTypeTable::Row& row = ParameterTypeTable::getRow(code);
    EXPECT_EQ(ParameterTypeTable::find(row.baseType, row.parameterClass, row.columns, row.rows),
              code);
  }
  EXPECT_EQ(ParameterTypeTable::getClass(229), PARAMETER_CLASS_SAMPLER);
  EXPECT_EQ(ParameterTypeTable::getBaseType(229), 229);
  EXPECT_EQ(ParameterTypeTable::getColumns(PARAMETER_TYPE_UNKNOWN), 0);
}

TEST(ParameterTypeTableTest, MatrixRowsAndColumns) {
  // float3x4: three rows of float4, four columns of float3.
  EXPECT_EQ(ParameterTypeTable::getColumnVectorType(51), 2u);
  EXPECT_EQ(ParameterTypeTable::getRowVectorType(51), 3u);
  // half2x3 (code 40 + 16 + 4 + 2).
  EXPECT_EQ(ParameterTypeTable::getColumnVectorType(62), 5u);
  EXPECT_EQ(ParameterTypeTable::getRowVectorType(62), 6u);
  // One-wide children are asked for with class 0, which no vector has.
  EXPECT_EQ(ParameterTypeTable::getColumnVectorType(43), PARAMETER_TYPE_UNKNOWN);  // float1x4
  EXPECT_EQ(ParameterTypeTable::getRowVectorType(52), PARAMETER_TYPE_UNKNOWN);     // float4x1
}

TEST(ParameterTypeTableTest, QueryFormatBitsInTheOrderOfTheProgramProperties) {
  EXPECT_EQ(countComponentMaskBits(0x1FF), 8u);
  EXPECT_EQ(countComponentMaskBits(0x300), 0u);
  struct Case {
    std::uint32_t mask, n, baseType;
  };
  const Case cases[] = {
      {0x01, 0, PARAMETER_FLOAT},          {0x02, 0, PARAMETER_HALF},
      {0x04, 0, PARAMETER_CHAR},           {0x08, 0, PARAMETER_UNSIGNED_CHAR},
      {0x10, 0, PARAMETER_SHORT},          {0x20, 0, PARAMETER_UNSIGNED_SHORT},
      {0x40, 0, PARAMETER_INT},            {0x80, 0, PARAMETER_UNSIGNED_INT},
      {0x05, 1, PARAMETER_CHAR},           {0x05, 2, PARAMETER_TYPE_UNKNOWN},
      {0x100, 0, PARAMETER_TYPE_UNKNOWN},
  };
  for (const Case& c : cases)
    EXPECT_EQ(getComponentBaseType(c.mask, c.n), c.baseType) << c.mask << "/" << c.n;
}

}  // namespace
}  // namespace vorna
