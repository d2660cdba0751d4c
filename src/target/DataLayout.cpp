// Sizes, alignments, leaf and lane counts of IR types on the target.
#include "target/DataLayout.h"

#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// The mask works for powers of two only: 6 aligned to 4 gives 9 & ~3 = 8. Alignment 0 comes from a
// struct without members; without the early return the mask would be 0 and wipe out the offset.
std::uint32_t roundUp(std::uint32_t value, std::uint32_t alignment) {
  if (alignment == 0) return value;
  return (value + alignment - 1) & ~(alignment - 1);
}

// Lets callers pass null for a count they do not need.
void report(std::uint32_t* out, std::uint32_t value) {
  if (out != nullptr) *out = value;
}

}  // namespace

std::uint32_t DataLayout::getVectorSize(IrScalarKind kind, std::uint32_t laneCount) const {
  switch (kind) {
  case IrScalarKind::BOOL:
  case IrScalarKind::INT8:
  case IrScalarKind::UINT8: return laneCount;
  case IrScalarKind::FP32:
  case IrScalarKind::INT32:
  case IrScalarKind::UINT32: return 4 * laneCount;
  case IrScalarKind::FP16:
  case IrScalarKind::INT16:
  case IrScalarKind::UINT16: return 2 * laneCount;
  // Not proportional to the lane count: four lanes take 8 bytes, any other count takes 4.
  case IrScalarKind::FX10: return laneCount == 4 ? 8 : 4;
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

std::uint32_t DataLayout::getVectorAlignment(IrScalarKind kind, std::int32_t laneCount) const {
  switch (kind) {
  case IrScalarKind::FP32:
  // Only the float kinds gain alignment with more lanes; an FP32 pair aligns to 8, an INT32 pair
  // to 4.
  case IrScalarKind::FP16: return laneCount > 1 ? 8 : 4;
  case IrScalarKind::BOOL:
  case IrScalarKind::FX10:
  case IrScalarKind::INT32:
  case IrScalarKind::INT16:
  case IrScalarKind::INT8:
  case IrScalarKind::UINT32:
  case IrScalarKind::UINT16:
  case IrScalarKind::UINT8: return 4;
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

std::uint32_t DataLayout::getTypeSize(const IrType* type, std::uint32_t* leafCount,
                                      std::uint32_t* componentCount) const {
  checkInternal(type != nullptr);
  switch (type->getKind()) {
  case IrTypeKind::ARRAY: {
    const auto* array = cast<IrArrayType>(type);
    std::uint32_t leaves = 0;
    std::uint32_t components = 0;
    // Collects the counts in locals because the caller's pointers may be null and the element's
    // counts still have to be multiplied.
    std::uint32_t size = getTypeSize(array->getElement(), &leaves, &components);
    // Each element is padded to its alignment, the last one included. Three FP32 lanes take 12
    // bytes aligned to 8, so the stride is 16 and five elements take 80 bytes, with 5 leaves and
    // 15 components.
    std::uint32_t stride = roundUp(size, getTypeAlignment(array->getElement()));
    std::uint32_t count = array->getElementCount();
    report(leafCount, leaves * count);
    report(componentCount, components * count);
    return stride * count;
  }
  case IrTypeKind::STRUCT: {
    const auto* record = cast<IrStructType>(type);
    std::uint32_t offset = 0;
    std::uint32_t leaves = 0;
    std::uint32_t components = 0;
    for (std::uint32_t i = 0; i < record->getMemberCount(); ++i) {
      const IrType* member = record->getMemberType(i);
      std::uint32_t memberLeaves = 0;
      std::uint32_t memberComponents = 0;
      // Padding goes in front of a member: after one FP32, an FP32 pair moves from offset 4 to 8
      // and ends at 16.
      offset = roundUp(offset, getTypeAlignment(member));
      offset += getTypeSize(member, &memberLeaves, &memberComponents);
      leaves += memberLeaves;
      components += memberComponents;
    }
    report(leafCount, leaves);
    report(componentCount, components);
    // No padding follows the last member: an FP32 pair and then one FP32 give 12, though the
    // struct aligns to 8. An array of such structs adds the padding through its stride, 16.
    return offset;
  }
  case IrTypeKind::POINTER:
    report(leafCount, 1);
    report(componentCount, 1);
    return 4;
  case IrTypeKind::VECTOR: {
    const auto* vector = cast<IrVectorType>(type);
    report(leafCount, 1);
    report(componentCount, vector->getComponentCount());
    return getVectorSize(vector->getScalarKind(), vector->getComponentCount());
  }
  case IrTypeKind::SAMPLER:
    // A sampler counts as a leaf but has no components, so the two totals can differ in either
    // direction.
    report(leafCount, 1);
    report(componentCount, 0);
    return 16;
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

std::uint32_t DataLayout::getTypeAlignment(const IrType* type) const {
  checkInternal(type != nullptr);
  switch (type->getKind()) {
  case IrTypeKind::ARRAY: return getTypeAlignment(cast<IrArrayType>(type)->getElement());
  case IrTypeKind::STRUCT: {
    const auto* record = cast<IrStructType>(type);
    // Stays 0 for a struct without members, a case roundUp accepts. Otherwise the strictest member
    // decides.
    std::uint32_t alignment = 0;
    for (std::uint32_t i = 0; i < record->getMemberCount(); ++i) {
      std::uint32_t member = getTypeAlignment(record->getMemberType(i));
      if (member > alignment) alignment = member;
    }
    return alignment;
  }
  case IrTypeKind::POINTER:
  case IrTypeKind::SAMPLER: return 4;
  case IrTypeKind::VECTOR: {
    const auto* vector = cast<IrVectorType>(type);
    return getVectorAlignment(vector->getScalarKind(),
                              static_cast<std::int32_t>(vector->getComponentCount()));
  }
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

}  // namespace vorna
