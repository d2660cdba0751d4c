// Sizes and alignments of IR types in the target's memory and constant buffers.
#pragma once

#include <cstdint>

#include "ir/IrVocabulary.h"

namespace vorna {

class IrType;

// Stateless: every instance answers alike, so users make their own where they need one.
class DataLayout {
public:
  DataLayout() = default;
  DataLayout(const DataLayout&) = delete;
  DataLayout& operator=(const DataLayout&) = delete;
  virtual ~DataLayout() = default;

  // Either count may be null. Arrays pad every element (the last included) to the element
  // alignment; structs place each member at its alignment and add no tail padding.
  virtual std::uint32_t getTypeSize(const IrType* type, std::uint32_t* leafCount = nullptr,
                                    std::uint32_t* componentCount = nullptr) const;
  virtual std::uint32_t getTypeAlignment(const IrType* type) const;
  virtual std::uint32_t getVectorSize(IrScalarKind kind, std::uint32_t laneCount) const;
  virtual std::uint32_t getVectorAlignment(IrScalarKind kind, std::int32_t laneCount) const;
};

}  // namespace vorna
