// Storage sizes and alignments of IR types on the target.
#include <gtest/gtest.h>

#include <cstdint>

#include "ir/IrType.h"
#include "support/InternalError.h"
#include "support/IrBuilders.h"
#include "target/DataLayout.h"

namespace vorna {
namespace {

using testing::IrTest;

class DataLayoutTest : public IrTest {
protected:
  static IrType* structOf(std::initializer_list<IrType*> members) {
    IrType* types[8] = {};
    const char* names[8] = {};
    std::uint32_t count = 0;
    for (IrType* member : members) types[count++] = member;
    return IrStructType::get(count, types, names);
  }
  DataLayout layout_;
};

TEST_F(DataLayoutTest, SizesAlignmentsAndCounts) {
  IrType* f4f = structOf({f32(4), f32(1)});
  struct Case {
    IrType* type;
    std::uint32_t size;
    std::uint32_t alignment;
    std::uint32_t leaves;
    std::uint32_t components;
  } cases[] = {
      {f32(4), 16, 8, 1, 4},
      {f32(3), 12, 8, 1, 3},
      {f32(1), 4, 4, 1, 1},
      {vec(IrScalarKind::FP16, 2), 4, 8, 1, 2},
      {vec(IrScalarKind::FP16, 1), 2, 4, 1, 1},
      {vec(IrScalarKind::FX10, 3), 4, 4, 1, 3},
      {vec(IrScalarKind::FX10, 4), 8, 4, 1, 4},
      {vec(IrScalarKind::BOOL, 4), 4, 4, 1, 4},
      {vec(IrScalarKind::UINT16, 3), 6, 4, 1, 3},
      {IrArrayType::get(2, f32(3)), 32, 8, 2, 6},
      {structOf({f32(1), f32(4)}), 24, 8, 2, 5},
      {f4f, 20, 8, 2, 5},
      {IrArrayType::get(3, f4f), 72, 8, 6, 15},
      {ptr(f32(4)), 4, 4, 1, 1},
      {IrSamplerType::get(SamplerDimension::DIM_2D), 16, 4, 1, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t leaves = 0;
    std::uint32_t components = 0;
    EXPECT_EQ(layout_.getTypeSize(c.type, &leaves, &components), c.size) << printed(c.type);
    EXPECT_EQ(layout_.getTypeAlignment(c.type), c.alignment) << printed(c.type);
    EXPECT_EQ(leaves, c.leaves) << printed(c.type);
    EXPECT_EQ(components, c.components) << printed(c.type);
  }
  EXPECT_EQ(layout_.getTypeSize(f32(2)), 8u);
}

TEST_F(DataLayoutTest, TypesWithoutLayoutAreInternalErrors) {
  EXPECT_INTERNAL_ERROR(layout_.getTypeSize(vec(IrScalarKind::FP64, 1)));
  EXPECT_INTERNAL_ERROR(layout_.getTypeAlignment(vec(IrScalarKind::INT64, 2)));
  EXPECT_INTERNAL_ERROR(layout_.getVectorSize(IrScalarKind::UINT64, 1));
  EXPECT_INTERNAL_ERROR(layout_.getVectorSize(static_cast<IrScalarKind>(13), 1));
  EXPECT_INTERNAL_ERROR(layout_.getTypeSize(IrVoidType::get()));
  EXPECT_INTERNAL_ERROR(layout_.getTypeAlignment(IrPredType::get()));
}

TEST_F(DataLayoutTest, EmptyStructTakesNoRoomBesideOthers) {
  IrType* empty = structOf({});
  EXPECT_EQ(layout_.getTypeSize(empty), 0u);
  EXPECT_EQ(layout_.getTypeAlignment(empty), 0u);
  // Alignment 0 leaves the running offset alone instead of resetting it.
  EXPECT_EQ(layout_.getTypeSize(structOf({f32(3), empty, f32(1)})), 16u);
}

}  // namespace
}  // namespace vorna
