// The owner and uniquer of every IR type of one IrContext.
#pragma once

#include <cstdint>

#include "ir/IrType.h"
#include "support/Containers.h"

namespace vorna {

// Keeps one object for each distinct IR type, so that types of one context can be compared by
// address. A lookup packs or hashes the defining fields into a 32-bit key, and a miss creates the
// type and stores it. The context owns the pointers it hands out and destroys the types with
// itself.
class IrTypeContext {
public:
  static IrTypeContext* create();
  IrTypeContext();
  ~IrTypeContext();
  IrTypeContext(const IrTypeContext&) = delete;
  IrTypeContext& operator=(const IrTypeContext&) = delete;

  IrVoidType* getVoidType() const { return voidType_; }
  IrPredType* getPredType() const { return predType_; }
  IrVectorType* getVectorType(IrScalarKind kind, std::uint32_t componentCount);
  IrSamplerType* getSamplerType(SamplerDimension dimension);
  IrStructType* getStructType(std::uint32_t memberCount, IrType* const* memberTypes,
                              const char* const* memberNames);
  IrPointerType* getPointerType(IrType* pointee, std::uint32_t addressSpace, std::uint8_t aliasing);
  IrArrayType* getArrayType(std::uint32_t elementCount, IrType* element, ArrayLayout layout);

private:
  template <typename T, typename Match, typename Make>
  static T* findOrAppend(Map<std::uint32_t, T*>& map, std::uint32_t key, Match matches, Make make);
  template <typename T>
  static void destroyChains(Map<std::uint32_t, T*>& map);

  // Made in the constructor like predType_, so their getters need no lookup.
  IrVoidType* voidType_;
  // The key holds the scalar kind in bits 8 to 15 and the component count in bits 0 to 7.
  Map<std::uint32_t, IrVectorType*> vectorTypes_;
  IrPredType* predType_;
  // Keys of these three hash the defining fields; collisions chain through the types.
  Map<std::uint32_t, IrPointerType*> pointerTypes_;
  Map<std::uint32_t, IrArrayType*> arrayTypes_;
  Map<std::uint32_t, IrStructType*> structTypes_;
  Map<std::uint32_t, IrSamplerType*> samplerTypes_;
};

}  // namespace vorna
