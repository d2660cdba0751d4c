// The storage layout of IR types as a target defines it: sizes, alignments, and the leaves
// and lanes a type holds. The target implements it; passes only ask.
#pragma once

#include <cstdint>

#include "ir/IrVocabulary.h"

namespace vorna {

class IrType;

class TypeLayout {
public:
  TypeLayout() = default;
  TypeLayout(const TypeLayout&) = delete;
  TypeLayout& operator=(const TypeLayout&) = delete;
  virtual ~TypeLayout() = default;

  // Either count may be left unasked (null).
  virtual std::uint32_t getTypeSize(const IrType* type, std::uint32_t* leafCount,
                                    std::uint32_t* componentCount) const = 0;
  std::uint32_t getTypeSize(const IrType* type) const { return getTypeSize(type, nullptr, nullptr); }
  virtual std::uint32_t getTypeAlignment(const IrType* type) const = 0;
  virtual std::uint32_t getVectorSize(IrScalarKind kind, std::uint32_t laneCount) const = 0;
  virtual std::uint32_t getVectorAlignment(IrScalarKind kind, std::int32_t laneCount) const = 0;
};

}  // namespace vorna
