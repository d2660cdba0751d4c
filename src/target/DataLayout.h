// The target's storage layout of IR types in memory and constant buffers.
#pragma once

#include "ir/TypeLayout.h"

namespace vorna {

// Stateless: every instance answers alike. The 64-bit kinds, void and pred have no layout
// (internal error).
class DataLayout final : public TypeLayout {
public:
  using TypeLayout::getTypeSize;
  std::uint32_t getTypeSize(const IrType* type, std::uint32_t* leafCount,
                            std::uint32_t* componentCount) const override;
  std::uint32_t getTypeAlignment(const IrType* type) const override;
  std::uint32_t getVectorSize(IrScalarKind kind, std::uint32_t laneCount) const override;
  std::uint32_t getVectorAlignment(IrScalarKind kind, std::int32_t laneCount) const override;
};

}  // namespace vorna
