// Node value types: the code table and the scalar/vector conversions.
#include <gtest/gtest.h>

#include <string>

#include "nodes/NodeTypes.h"
#include "support/CountingAllocator.h"
#include "support/InternalError.h"

namespace vorna::testing {
namespace {

using T = NodeValueType;

// Checks the functions that describe a node value type and convert between its scalar and vector
// forms. The first test compares each query with a row of expected values, the next two cover the
// conversions, and the last covers requests that have no answer. Conversions work on the lane
// type, so a vector argument first loses its own lane count.
class NodeTypesTest : public RuntimeTest {};

TEST_F(NodeTypesTest, TableColumns) {
  struct Case {
    T type;
    const char* name;
    std::uint32_t bits;
    std::uint32_t lanes;
    T lane;
    bool isFloat;
    bool isInteger;
  };
  // Widths are those of the whole type without padding: v3x10 is 3 * 10 = 30 bits. A type that is
  // not a vector is its own lane type, and x10 counts as floating point. Void has no lanes, while
  // pred and sampler have one but are not numeric.
  const Case cases[] = {
      {T::INVALID, "invalid", 0, 0, T::INVALID, false, false},
      {T::VOID, "void", 0, 0, T::VOID, false, false},
      {T::PRED, "pred", 1, 1, T::PRED, false, false},
      {T::SAMPLER, "sampler", 1, 1, T::SAMPLER, false, false},
      {T::I8, "i8", 8, 1, T::I8, false, true},
      {T::X10, "x10", 10, 1, T::X10, true, false},
      {T::F64, "f64", 64, 1, T::F64, true, false},
      {T::V2I16, "v2i16", 32, 2, T::I16, false, true},
      {T::V4I64, "v4i64", 256, 4, T::I64, false, true},
      {T::V3X10, "v3x10", 30, 3, T::X10, true, false},
      {T::V4X10, "v4x10", 40, 4, T::X10, true, false},
      {T::V2F16, "v2f16", 32, 2, T::F16, true, false},
      {T::V4F32, "v4f32", 128, 4, T::F32, true, false},
      {T::V4F64, "v4f64", 256, 4, T::F64, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(getNodeTypeName(c.type)), c.name);
    EXPECT_EQ(getNodeTypeBitWidth(c.type), c.bits);
    EXPECT_EQ(getNodeTypeLaneCount(c.type), c.lanes);
    EXPECT_EQ(getScalarNodeType(c.type), c.lane);
    EXPECT_EQ(isFloatNodeType(c.type), c.isFloat);
    EXPECT_EQ(isIntegerNodeType(c.type), c.isInteger);
    // Numeric is exactly float or integer, so it needs no column of its own.
    EXPECT_EQ(isNumericNodeType(c.type), c.isFloat || c.isInteger);
  }
}

TEST_F(NodeTypesTest, VectorTypesRoundUpToTheNextExistingWidth) {
  struct Case {
    T type;
    std::uint32_t lanes;
    T expected;
  };
  // The lane count is a minimum. Two f32 lanes become v4f32, as no narrower f32 vector exists,
  // while two x10 lanes stop at v3x10. The lanes of the argument do not matter: v4f32 with 1 gives
  // f32, and v2i64 with 3 gives v4i64.
  const Case cases[] = {
      {T::F32, 2, T::V4F32}, {T::F16, 3, T::V4F16}, {T::X10, 3, T::V3X10},
      {T::X10, 2, T::V3X10}, {T::I16, 2, T::V2I16}, {T::I16, 3, T::V4I16},
      {T::I8, 1, T::I8},     {T::V4F32, 1, T::F32}, {T::V2I64, 3, T::V4I64},
      {T::F64, 2, T::V2F64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(getNodeTypeName(c.type) + std::string("/") + std::to_string(c.lanes));
    EXPECT_EQ(getVectorNodeType(c.type, c.lanes), c.expected);
  }
}

TEST_F(NodeTypesTest, FullVectorKeepsTheLaneType) {
  EXPECT_EQ(getFullVectorNodeType(T::I32), T::V4I32);
  EXPECT_EQ(getFullVectorNodeType(T::V2I16), T::V4I16);
  EXPECT_EQ(getFullVectorNodeType(T::V3X10), T::V4X10);
  EXPECT_EQ(getFullVectorNodeType(T::V2F64), T::V4F64);
  // Types without a vector form come back unchanged. `getVectorNodeType` is stricter and refuses
  // pred even for a single lane.
  EXPECT_EQ(getFullVectorNodeType(T::PRED), T::PRED);
  EXPECT_EQ(getFullVectorNodeType(T::VOID), T::VOID);
}

TEST_F(NodeTypesTest, CodesOutsideTheTableAndBadVectorRequestsAreInternalErrors) {
  // The casts make codes that have no row in the table. The queries must report them instead of
  // returning a neighbour's data.
  EXPECT_INTERNAL_ERROR(getNodeTypeName(static_cast<T>(4)));
  EXPECT_INTERNAL_ERROR(getNodeTypeLaneCount(static_cast<T>(18)));
  EXPECT_INTERNAL_ERROR(isFloatNodeType(static_cast<T>(33)));
  EXPECT_INTERNAL_ERROR(getVectorNodeType(T::PRED, 1));
  // Lane counts outside 1 to 4 are refused, not clamped to the nearest valid one.
  EXPECT_INTERNAL_ERROR(getVectorNodeType(T::F32, 5));
  EXPECT_INTERNAL_ERROR(getVectorNodeType(T::F32, 0));
}

}  // namespace
}  // namespace vorna::testing
