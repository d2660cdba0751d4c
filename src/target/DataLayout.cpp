// The target's storage sizes and alignments of IR types.
#include "target/DataLayout.h"

#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// An alignment of 0 (a struct without members) leaves the offset as it is rather than
// collapsing it, so that such a member takes no room instead of erasing its neighbours.
std::uint32_t roundUp(std::uint32_t value, std::uint32_t alignment) {
  if (alignment == 0) return value;
  return (value + alignment - 1) & ~(alignment - 1);
}

}  // namespace

std::uint32_t DataLayout::getVectorSize(IrScalarKind kind, std::uint32_t laneCount) const {
  switch (kind) {
    case IrScalarKind::BOOL:
    case IrScalarKind::INT8:
    case IrScalarKind::UINT8:
      return laneCount;
    case IrScalarKind::FP32:
    case IrScalarKind::INT32:
    case IrScalarKind::UINT32:
      return 4 * laneCount;
    case IrScalarKind::FP16:
    case IrScalarKind::INT16:
    case IrScalarKind::UINT16:
      return 2 * laneCount;
    case IrScalarKind::FX10:
      return laneCount == 4 ? 8 : 4;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

std::uint32_t DataLayout::getVectorAlignment(IrScalarKind kind, std::int32_t laneCount) const {
  switch (kind) {
    case IrScalarKind::FP32:
    case IrScalarKind::FP16:
      return laneCount > 1 ? 8 : 4;
    case IrScalarKind::BOOL:
    case IrScalarKind::FX10:
    case IrScalarKind::INT32:
    case IrScalarKind::INT16:
    case IrScalarKind::INT8:
    case IrScalarKind::UINT32:
    case IrScalarKind::UINT16:
    case IrScalarKind::UINT8:
      return 4;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

std::uint32_t DataLayout::getTypeSize(const IrType* type, std::uint32_t* leafCount,
                                      std::uint32_t* componentCount) const {
  checkInternal(type != nullptr);
  std::uint32_t size = 0;
  std::uint32_t leaves = 0;
  std::uint32_t components = 0;
  if (const auto* array = dyn_cast<IrArrayType>(type)) {
    std::uint32_t elementLeaves = 0;
    std::uint32_t elementComponents = 0;
    std::uint32_t elementSize = getTypeSize(array->getElement(), &elementLeaves, &elementComponents);
    std::uint32_t stride = roundUp(elementSize, getTypeAlignment(array->getElement()));
    size = stride * array->getElementCount();
    leaves = elementLeaves * array->getElementCount();
    components = elementComponents * array->getElementCount();
  } else if (const auto* structure = dyn_cast<IrStructType>(type)) {
    for (std::uint32_t i = 0; i < structure->getMemberCount(); ++i) {
      const IrType* member = structure->getMemberType(i);
      std::uint32_t memberLeaves = 0;
      std::uint32_t memberComponents = 0;
      std::uint32_t memberSize = getTypeSize(member, &memberLeaves, &memberComponents);
      size = roundUp(size, getTypeAlignment(member)) + memberSize;
      leaves += memberLeaves;
      components += memberComponents;
    }
  } else if (type->isPointer()) {
    size = 4;
    leaves = 1;
    components = 1;
  } else if (const auto* vector = dyn_cast<IrVectorType>(type)) {
    size = getVectorSize(vector->getScalarKind(), vector->getComponentCount());
    leaves = 1;
    components = vector->getComponentCount();
  } else if (type->isSampler()) {
    size = 16;
    leaves = 1;
  } else {
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  if (leafCount != nullptr) *leafCount = leaves;
  if (componentCount != nullptr) *componentCount = components;
  return size;
}

std::uint32_t DataLayout::getTypeAlignment(const IrType* type) const {
  checkInternal(type != nullptr);
  if (const auto* array = dyn_cast<IrArrayType>(type))
    return getTypeAlignment(array->getElement());
  if (const auto* structure = dyn_cast<IrStructType>(type)) {
    std::uint32_t alignment = 0;
    for (std::uint32_t i = 0; i < structure->getMemberCount(); ++i) {
      std::uint32_t member = getTypeAlignment(structure->getMemberType(i));
      if (member > alignment) alignment = member;
    }
    return alignment;
  }
  if (type->isPointer() || type->isSampler()) return 4;
  if (const auto* vector = dyn_cast<IrVectorType>(type))
    return getVectorAlignment(vector->getScalarKind(),
                              static_cast<std::int32_t>(vector->getComponentCount()));
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

}  // namespace vorna
