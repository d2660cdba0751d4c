// Front-end types: immutable arena records, unique per AstTypeContext, with their
// keyword codes and the structural comparisons the language allows.
#pragma once

#include <cstdint>

#include "preprocessor/TokenKinds.h"
#include "support/InlineVector.h"

namespace vorna {

class Arena;
class Declaration;
class Expression;

enum class AstTypeKind : std::uint8_t {
  SCALAR = 0,
  VECTOR = 1,
  MATRIX = 2,
  ARRAY = 3,
  OPEN_ARRAY = 4,
  SAMPLER = 5,
  SAMPLER_STATE = 6,
  TEXTURE = 7,
  FUNCTION_REFERENCE = 8,
  TYPEDEF = 9,
  RECORD = 10,
  STRING = 11,
  INVALID = 12,
};

// Code 0 is never stored; a qualifier prints as the keyword of TokenKind code + 131.
enum class TypeQualifier : std::uint8_t {
  INVALID = 0,
  NONE = 1,
  CONST = 2,
};

enum class ScalarCode : std::uint8_t {
#define SCALAR_CODE(NAME, TEXT, MANGLED) NAME,
#include "frontend/ScalarCodes.def"
};

inline constexpr std::uint32_t SCALAR_CODE_COUNT = 19;

// A sampler keyword's TokenKind - 77: 1..10 the float family, 11..20 the signed and 21..30
// the unsigned family, each in the dimension order sampler, 1D, 1DARRAY, 2D, 2DARRAY, 3D,
// CUBE, CUBEARRAY, RECT, BUF.
using SamplerCode = std::uint8_t;
inline constexpr std::uint32_t SAMPLER_CODE_COUNT = 30;

// A texture keyword's TokenKind - 107: 1 texture, 2 texture1D .. 6 textureRECT.
using TextureCode = std::uint8_t;

enum class MatrixOrder : std::uint8_t {
  ROW_MAJOR = 0,
  COLUMN_MAJOR = 1,
};

// How the equality test treats array sizes.
enum class ArrayEqualityMode : std::uint8_t {
  EXACT = 0,
  IGNORE_SIZE = 1,       // a level without a size on either side matches any size
  ALLOW_OPEN_RIGHT = 2,  // a level without a size on the right matches any size
};

// Keyword maps; an unknown token gives code 0.
TypeQualifier qualifierFromToken(TokenKind kind);
ScalarCode scalarCodeFromToken(TokenKind kind, bool isUnsigned);
ScalarCode makeUnsignedScalarCode(ScalarCode code, bool isUnsigned);
SamplerCode samplerCodeFromToken(TokenKind kind);
TokenKind samplerTokenKindFromCode(SamplerCode code);
TextureCode textureCodeFromToken(TokenKind kind);
// The dimension index 1..10 of a sampler code (0 for codes 0 and 31).
std::uint32_t getSamplerDimension(std::uint32_t code);
// The code of the same dimension in the float, signed or unsigned family.
SamplerCode floatSamplerCodeOf(SamplerCode code);
SamplerCode intSamplerCodeOf(SamplerCode code);
SamplerCode uintSamplerCodeOf(SamplerCode code);

const char* getScalarCodeName(ScalarCode code);
// The letters of a scalar code in mangled names (null for code 0).
const char* getScalarCodeMangling(ScalarCode code);

class AstType {
public:
  // Records are made by the AstTypeContext, which keeps them unique; the creators check
  // the fields and raise an internal error on an impossible one.
  static AstType* createScalar(Arena& arena, ScalarCode code, TypeQualifier qualifier);
  static AstType* createVector(Arena& arena, ScalarCode code, std::uint32_t size,
                               TypeQualifier qualifier);
  static AstType* createMatrix(Arena& arena, ScalarCode code, std::uint32_t rows,
                               std::uint32_t columns, MatrixOrder order, TypeQualifier qualifier);
  // A null state binds the sampler to the default state and marks it as using it.
  static AstType* createSampler(Arena& arena, SamplerCode code, Expression* state,
                                Expression* defaultState, TypeQualifier qualifier);
  static AstType* createTexture(Arena& arena, TextureCode code, TypeQualifier qualifier);
  static AstType* createRecord(Arena& arena, Declaration* record, TypeQualifier qualifier);
  static AstType* createTypedef(Arena& arena, Declaration* typeName, TypeQualifier qualifier);
  static AstType* createSizedArray(Arena& arena, AstType* element, bool packed,
                                   Expression* sizeExpression, std::uint32_t size);
  static AstType* createOpenArray(Arena& arena, AstType* element, bool packed, bool hasSize,
                                  std::uint32_t size);
  static AstType* createString(Arena& arena, TypeQualifier qualifier);
  static AstType* createSamplerState(Arena& arena);
  static AstType* createFunctionReference(Arena& arena);

  AstTypeKind getKind() const { return kind_; }
  TypeQualifier getQualifier() const { return qualifier_; }
  bool isScalar() const { return kind_ == AstTypeKind::SCALAR; }
  bool isVector() const { return kind_ == AstTypeKind::VECTOR; }
  bool isMatrix() const { return kind_ == AstTypeKind::MATRIX; }
  bool isNumeric() const { return kind_ <= AstTypeKind::MATRIX; }
  bool isArray() const { return kind_ == AstTypeKind::ARRAY || kind_ == AstTypeKind::OPEN_ARRAY; }
  bool isSampler() const { return kind_ == AstTypeKind::SAMPLER; }
  bool isTexture() const { return kind_ == AstTypeKind::TEXTURE; }
  bool isTypedef() const { return kind_ == AstTypeKind::TYPEDEF; }
  bool isRecord() const { return kind_ == AstTypeKind::RECORD; }
  bool isString() const { return kind_ == AstTypeKind::STRING; }

  // Scalars, vectors and matrices.
  ScalarCode getScalarCode() const { return static_cast<ScalarCode>(code_); }
  const char* getScalarName() const { return getScalarCodeName(getScalarCode()); }
  bool isVoid() const { return kind_ == AstTypeKind::SCALAR && getScalarCode() == ScalarCode::VOID; }
  // The size of a vector.
  std::uint32_t getVectorSize() const { return size_; }
  std::uint32_t getRows() const { return size_; }
  std::uint32_t getColumns() const { return columns_; }
  MatrixOrder getMatrixOrder() const { return order_; }

  // Arrays (both kinds).
  AstType* getElementType() const { return element_; }
  bool hasArraySize() const { return hasSize_ != 0; }
  std::uint32_t getArraySize() const { return arraySize_; }
  bool isPacked() const { return packed_ != 0; }
  // The constant expression a sized array's size came from (may be null).
  Expression* getSizeExpression() const { return kind_ == AstTypeKind::ARRAY ? expression_ : nullptr; }

  // Samplers and textures.
  SamplerCode getSamplerCode() const { return code_; }
  TokenKind getSamplerTokenKind() const { return samplerTokenKindFromCode(code_); }
  Expression* getSamplerState() const { return kind_ == AstTypeKind::SAMPLER ? expression_ : nullptr; }
  bool usesDefaultState() const { return usesDefaultState_ != 0; }
  TextureCode getTextureCode() const { return code_; }

  // The struct or uniform-block declaration of a record, the type-name declaration of a
  // typedef name.
  Declaration* getDeclaration() const { return declaration_; }

  // The first type that is not a typedef name, following the aliases.
  AstType* stripTypedefs();
  const AstType* stripTypedefs() const;
  // Const on the type itself or on any typedef name met on the way to the aliased type.
  bool isConst() const;
  // Whether the type, or anything it is built of, is of the kind.
  bool containsKind(AstTypeKind kind) const;
  // 1 for a scalar, the size of a vector, rows x columns of a matrix.
  std::uint32_t getComponentCount() const;
  bool isStructType() const;
  bool isUniformBlockType() const;

  // Structural equality after stripping typedefs; qualifiers are never compared.
  static bool equalsWithModes(const AstType* a, const AstType* b, ArrayEqualityMode mode,
                              bool compareOrder);
  static bool equalsExactly(const AstType* a, const AstType* b) {
    return equalsWithModes(a, b, ArrayEqualityMode::EXACT, true);
  }
  static bool equalsIgnoringArraySize(const AstType* a, const AstType* b) {
    return equalsWithModes(a, b, ArrayEqualityMode::IGNORE_SIZE, true);
  }
  // A hash that types equal under equalsIgnoringArraySize share (typedefs stripped,
  // qualifiers and array sizes left out); 0 for the kinds it cannot hash, which only the
  // full comparison may judge.
  std::uint64_t getEqualityDigest() const;
  static bool equalsAllowingOpenArray(const AstType* a, const AstType* b) {
    return equalsWithModes(a, b, ArrayEqualityMode::ALLOW_OPEN_RIGHT, true);
  }
  static bool equalsIgnoringMatrixOrder(const AstType* a, const AstType* b) {
    return equalsWithModes(a, b, ArrayEqualityMode::EXACT, false);
  }

  // The readable text of diagnostics and signatures: a matrix whose order differs from
  // the default order is prefixed with its order. With clear the buffer restarts; the
  // text ends in a NUL that counts in the buffer's size.
  void appendText(InlineByteVector& buffer, MatrixOrder defaultOrder, bool clear,
                  bool withQualifier) const;
  // The text of an array element: no restart, with the qualifier.
  void appendElementText(InlineByteVector& buffer, MatrixOrder defaultOrder) const;
  // The mangled text of the type (typedef names stripped), followed by a NUL.
  void appendMangledName(InlineByteVector& buffer) const;

private:
  friend class Arena;
  AstType(AstTypeKind kind, TypeQualifier qualifier) : kind_(kind), qualifier_(qualifier) {}

  AstTypeKind kind_;
  TypeQualifier qualifier_;
  std::uint8_t code_ = 0;     // scalar, sampler or texture code
  std::uint8_t size_ = 0;     // vector size, matrix rows
  std::uint8_t columns_ = 0;  // matrix columns
  MatrixOrder order_ = MatrixOrder::ROW_MAJOR;
  std::uint8_t hasSize_ = 0;
  std::uint8_t packed_ = 0;
  std::uint8_t usesDefaultState_ = 0;
  std::uint32_t arraySize_ = 0;
  AstType* element_ = nullptr;
  Expression* expression_ = nullptr;  // array size expression or sampler state
  Declaration* declaration_ = nullptr;
};

}  // namespace vorna
