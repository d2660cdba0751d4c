// The owner of a compile's front-end types: one uniquing map per kind, so that equal
// requests give one object and types compare by identity.
#pragma once

#include <cstdint>

#include "frontend/AstType.h"
#include "support/Containers.h"

namespace vorna {

class AstContext;

class AstTypeContext {
public:
  // The types live in the context's arena; the maps come from the current allocator.
  static AstTypeContext* create(AstContext* context);
  static void destroy(AstTypeContext* typeContext);

  explicit AstTypeContext(AstContext& context);
  AstTypeContext(const AstTypeContext&) = delete;
  AstTypeContext& operator=(const AstTypeContext&) = delete;

  AstType* getScalarType(ScalarCode code, TypeQualifier qualifier = TypeQualifier::NONE);
  AstType* getVectorType(ScalarCode code, std::uint32_t size,
                         TypeQualifier qualifier = TypeQualifier::NONE);
  AstType* getMatrixType(ScalarCode code, std::uint32_t rows, std::uint32_t columns,
                         MatrixOrder order, TypeQualifier qualifier = TypeQualifier::NONE);
  // A null state asks for the sampler bound to the context's default state; such requests
  // share one type per code and qualifier with requests that name the default state.
  AstType* getSamplerType(SamplerCode code, Expression* state,
                          TypeQualifier qualifier = TypeQualifier::NONE);
  AstType* getTextureType(TextureCode code, TypeQualifier qualifier = TypeQualifier::NONE);
  AstType* getRecordType(Declaration* record, TypeQualifier qualifier = TypeQualifier::NONE);
  AstType* getTypedefType(Declaration* typeName, TypeQualifier qualifier = TypeQualifier::NONE);
  // The size expression is part of the identity: equal sizes from two expressions give two
  // types (equal under AstType::equalsExactly).
  AstType* getSizedArrayType(AstType* element, bool packed, Expression* sizeExpression,
                             std::uint32_t size);
  AstType* getOpenArrayType(AstType* element, bool packed);
  AstType* getOpenArrayTypeWithSize(AstType* element, bool packed, std::uint32_t size);
  AstType* getStringType(TypeQualifier qualifier = TypeQualifier::NONE);
  AstType* getFunctionReferenceType() const { return functionReferenceType_; }
  AstType* getSamplerStateType() const { return samplerStateType_; }

  // The unique type with the same fields and the qualifier; arrays, sampler_state,
  // textures and function references come back unchanged.
  AstType* getQualifiedType(AstType* type, TypeQualifier qualifier);

  // Number of types in each uniquing map (for tests and statistics).
  std::uint32_t getUniquedCount(AstTypeKind kind) const;

  // The keys of the uniquing maps; colliding requests probe to the following keys.
  static std::uint32_t scalarTypeKey(ScalarCode code, TypeQualifier qualifier);
  static std::uint32_t vectorTypeKey(ScalarCode code, std::uint32_t size, TypeQualifier qualifier);
  static std::uint32_t matrixTypeKey(ScalarCode code, std::uint32_t rows, std::uint32_t columns,
                                     MatrixOrder order, TypeQualifier qualifier);
  static std::uint32_t samplerTypeKey(SamplerCode code, const Expression* state,
                                      TypeQualifier qualifier);
  static std::uint32_t textureTypeKey(TextureCode code, TypeQualifier qualifier);
  static std::uint32_t recordTypeKey(const Declaration* record, TypeQualifier qualifier);
  static std::uint32_t typedefTypeKey(const Declaration* typeName, TypeQualifier qualifier);
  static std::uint32_t sizedArrayTypeKey(const AstType* element, bool packed,
                                         const Expression* sizeExpression, std::uint32_t size);
  static std::uint32_t openArrayTypeKey(const AstType* element, bool packed, bool hasSize,
                                        std::uint32_t size);
  static std::uint32_t stringTypeKey(TypeQualifier qualifier);

  // The uniqued types of one kind by key: an open-addressed table, so that a compile's few
  // hundred types take a handful of blocks instead of one each.
  class TypeMap {
  public:
    AstType* find(std::uint32_t key) const;
    // The key must be new.
    void insert(std::uint32_t key, AstType* type);
    std::uint32_t size() const { return count_; }

  private:
    struct Slot {
      std::uint32_t key;
      AstType* type;  // null: free
    };
    // Keys pack their fields at fixed bit positions (a matrix's sizes from bit 16 up), so
    // every bit of the key is mixed into the slot's.
    static std::uint32_t home(std::uint32_t key, std::uint32_t mask) {
      key ^= key >> 16;
      key *= 0x85EBCA6Bu;
      key ^= key >> 13;
      key *= 0xC2B2AE35u;
      key ^= key >> 16;
      return key & mask;
    }
    void grow();

    Vector<Slot> slots_;  // a power of two of them, or none
    std::uint32_t count_ = 0;
  };

private:
  enum MapIndex : std::uint32_t {
    SCALAR_MAP,
    VECTOR_MAP,
    MATRIX_MAP,
    SAMPLER_MAP,
    TEXTURE_MAP,
    RECORD_MAP,
    TYPEDEF_MAP,
    SIZED_ARRAY_MAP,
    OPEN_ARRAY_MAP,
    STRING_MAP,
    MAP_COUNT,
  };

  // Probes from the key: a type that `matches` accepts is returned, otherwise `create`
  // makes one, stored at the first free key.
  template <typename Matches, typename Create>
  AstType* unique(MapIndex map, std::uint32_t key, Matches matches, Create create);
  Arena& getArena() const;

  AstContext& context_;
  TypeMap maps_[MAP_COUNT];
  AstType* functionReferenceType_ = nullptr;
  AstType* samplerStateType_ = nullptr;
};

}  // namespace vorna
