// The target's data layout: sizes, alignments, leaf and lane counts of IR types.
#include <gtest/gtest.h>

#include <string>

#include "support/InternalError.h"
#include "support/IrBuilders.h"
#include "target/DataLayout.h"

namespace vorna {
namespace {

using testing::IrTest;

class DataLayoutTest : public IrTest {
protected:
  DataLayout layout_;
};

TEST_F(DataLayoutTest, SizesAlignmentsAndCounts) {
  IrType* float4 = f32(4);
  IrType* float3 = f32(3);
  IrType* half2 = vec(IrScalarKind::FP16, 2);
  IrType* sampler = IrSamplerType::get(SamplerDimension::DIM_2D);
  IrType* members41[] = {float4, f32(1)};
  IrType* members14[] = {f32(1), float4};
  IrType* withSampler[] = {sampler, ptr(float4), half2};
  const char* names[] = {"a", "b", "c"};
  IrType* struct41 = IrStructType::get(2, members41, names);
  // Size and alignment are in bytes. A vector, sampler or pointer is one leaf, and aggregates add
  // up the leaves of their members. Components count lanes: a sampler adds none and a pointer one,
  // so the struct of sampler, pointer and two halves has 0 + 1 + 2 = 3.
  struct Case {
    // A struct's size has no tail padding, but an array rounds its element up to the alignment:
    // {float4, float} is 16 + 4 = 20 bytes, and three of them take 3 * 24 = 72. Padding before a
    // member does count: in {float, float4} the vector starts at 8, which gives 24. The scalar
    // kind matters too, since two FP16 lanes align to 8 and two INT32 lanes to 4.
    IrType* type;
    std::uint32_t size, alignment, leaves, components;
  } cases[] = {
      {float4, 16, 8, 1, 4},
      {float3, 12, 8, 1, 3},
      {struct41, 20, 8, 2, 5},
      {IrArrayType::get(3, struct41), 72, 8, 6, 15},
      {half2, 4, 8, 1, 2},
      {vec(IrScalarKind::FP16, 1), 2, 4, 1, 1},
      {f32(1), 4, 4, 1, 1},
      {vec(IrScalarKind::FX10, 3), 4, 4, 1, 3},
      {vec(IrScalarKind::FX10, 4), 8, 4, 1, 4},
      {vec(IrScalarKind::BOOL, 4), 4, 4, 1, 4},
      {vec(IrScalarKind::INT32, 2), 8, 4, 1, 2},
      {vec(IrScalarKind::UINT16, 3), 6, 4, 1, 3},
      {vec(IrScalarKind::INT8, 3), 3, 4, 1, 3},
      {IrArrayType::get(2, float3), 32, 8, 2, 6},
      {IrStructType::get(2, members14, names), 24, 8, 2, 5},
      {IrStructType::get(3, withSampler, names), 28, 8, 3, 3},
      {sampler, 16, 4, 1, 0},
      {ptr(float4), 4, 4, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printed(c.type));
    std::uint32_t leaves = 0;
    std::uint32_t components = 0;
    EXPECT_EQ(layout_.getTypeSize(c.type, &leaves, &components), c.size);
    // Both count pointers are optional, and leaving them out must not change the size.
    EXPECT_EQ(layout_.getTypeSize(c.type, nullptr, nullptr), c.size);
    EXPECT_EQ(leaves, c.leaves);
    EXPECT_EQ(components, c.components);
    EXPECT_EQ(layout_.getTypeAlignment(c.type), c.alignment);
  }
  IrType* noMember = nullptr;
  const char* noName = nullptr;
  // The count of 0 makes the struct empty; the arrays behind it hold one null each. Its alignment
  // is 0 and not 1, so code that rounds up to an alignment has to allow for zero.
  IrType* empty = IrStructType::get(0, &noMember, &noName);
  EXPECT_EQ(layout_.getTypeSize(empty, nullptr, nullptr), 0u);
  EXPECT_EQ(layout_.getTypeAlignment(empty), 0u);
}

TEST_F(DataLayoutTest, TypesWithoutLayoutAreInternalErrors) {
  // The array shows that an element type without a layout makes the whole aggregate fail.
  IrType* types[] = {vec(IrScalarKind::FP64, 1), vec(IrScalarKind::INT64, 2),
                     vec(IrScalarKind::UINT64, 4), IrVoidType::get(), IrPredType::get(),
                     IrArrayType::get(2, vec(IrScalarKind::FP64, 1))};
  for (IrType* type : types) {
    SCOPED_TRACE(printed(type));
    EXPECT_INTERNAL_ERROR(layout_.getTypeSize(type, nullptr, nullptr));
    EXPECT_INTERNAL_ERROR(layout_.getTypeAlignment(type));
  }
  // The vector queries take a scalar kind directly, so a kind they do not handle has to be
  // rejected there as well, without an IrType to stop it earlier.
  EXPECT_INTERNAL_ERROR(layout_.getVectorSize(static_cast<IrScalarKind>(13), 1));
  EXPECT_INTERNAL_ERROR(layout_.getVectorAlignment(static_cast<IrScalarKind>(13), 1));
}

}  // namespace
}  // namespace vorna
