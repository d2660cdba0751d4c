// Declared types from specifiers and declarators (keyword, record and type-name types,
// matrix orders, arrays and packed vectors), array sizes, and the binding semantics and
// registers written after ':'.
#include <cstdio>
#include <cstring>

#include "diagnostics/CgDialect.h"
#include "frontend/AstContext.h"
#include "frontend/ConstantEvaluator.h"
#include "frontend/DeclarationHead.h"
#include "frontend/Declaration.h"
#include "frontend/DeclarationActions.h"
#include "frontend/DeclarationAnnotation.h"
#include "frontend/Expression.h"
#include "frontend/SemanticNameParsing.h"
#include "preprocessor/IdentifierTable.h"

namespace vorna {

namespace {

// Inclusive test on token numbers. It relies on TokenKind keeping the keywords of a group next to
// each other, so a kind inserted between two bounds joins the ranges that span it.
bool isKindBetween(TokenKind kind, TokenKind first, TokenKind last) {
  return tokenKindValue(kind) >= tokenKindValue(first) &&
         tokenKindValue(kind) <= tokenKindValue(last);
}

// The keywords that "signed" and "unsigned" may qualify.
bool isDirectIntegralKeyword(TokenKind kind) {
  return isKindBetween(kind, TokenKind::KW_CHAR, TokenKind::KW_LONG);
}

}  // namespace

// Finds the struct a declaration stands for, either directly or through a type name whose aliased
// type, with typedefs stripped, is a record. A null declaration, a type name without an aliased
// type and a type that is not a record give null.
RecordDecl* DeclarationActions::getNamedRecord(Declaration* declaration) {
  if (declaration == nullptr) return nullptr;
  if (auto* record = declaration->getAs<RecordDecl>()) return record;
  if (auto* typeName = declaration->getAs<TypeNameDecl>()) {
    AstType* aliased = typeName->getAliasedType();
    if (aliased == nullptr) return nullptr;
    AstType* type = aliased->stripTypedefs();
    if (type->isRecord()) return type->getDeclaration()->getAs<RecordDecl>();
  }
  return nullptr;
}

// Turns the specifiers alone, without array dimensions, into a type. Errors that still leave a
// usable type set *error and carry on, so a caller may get both a type and an error; the string
// keyword gives null instead. *error is never cleared here, so it must start at 0.
AstType* DeclarationActions::buildBaseType(DeclSpec& declSpec, IdentifierInfo* name,
                                           std::uint8_t* error, bool checkMatrixOrder) {
  AstContext& context = *context_;
  TypeQualifier qualifier = qualifierFromToken(declSpec.getTypeQualifier());
  // A qualifier token with no matching TypeQualifier counts as unqualified, which keeps INVALID
  // out of the types built below.
  if (qualifier == TypeQualifier::INVALID) qualifier = TypeQualifier::NONE;
  const TokenKind kind = declSpec.getTypeKind();
  const SourceLocation typeLocation = declSpec.getPosition(DeclSpec::TYPE_POSITION).location;

  // Without a type specifier only a named declaration is an error. The result is void in both
  // cases, so the caller can go on building around it.
  if (kind == TokenKind::UNKNOWN) {
    if (name != nullptr) {
      diagnoseAt(diag::frontend::MISSING_TYPE_SPECIFIER, typeLocation)
          .addString(name->getName())
          .emit();
      *error = 1;
    }
    return context.getTypeContext().getScalarType(ScalarCode::VOID, qualifier);
  }

  const TokenKind signedness = declSpec.getSignedness();
  // The type is still built after this error: "unsigned" on a struct is reported, and the struct
  // type is returned with *error set.
  if (signedness != TokenKind::UNKNOWN && !isDirectIntegralKeyword(kind)) {
    diagnoseAt(diag::frontend::DIRECT_INTEGRAL_TYPES_ONLY,
               declSpec.getPosition(DeclSpec::SIGNEDNESS_POSITION).location)
        .addString(getTokenKindName(signedness))
        .emit();
    *error = 1;
  }

  AstType* type = nullptr;
  // These kinds come with the declaration they name, so a missing one means the DeclSpec was
  // filled wrongly, not that the program being compiled is at fault.
  if (kind == TokenKind::KW_STRUCT || kind == TokenKind::KW_TYPEDEF ||
      kind == TokenKind::TYPE_NAME || kind == TokenKind::KW_UNIFORM) {
    Declaration* declaration = declSpec.getTypeDeclaration();
    checkInternal(declaration != nullptr);
    // The kind of the declaration, not the token, chooses between a typedef type and a record
    // type.
    if (declaration->getKind() == DeclKind::TYPE_NAME)
      type = context.getTypeContext().getTypedefType(declaration, qualifier);
    else if (declaration->isRecord())
      type = context.getTypeContext().getRecordType(declaration, qualifier);
    else
      raiseFatalError(FATAL_INTERNAL_ERROR);
  } else if (isKindBetween(kind, TokenKind::KW_SAMPLER, TokenKind::KW_USAMPLERBUF)) {
    type = context.getTypeContext().getSamplerType(samplerCodeFromToken(kind), nullptr, qualifier);
  } else if (isKindBetween(kind, TokenKind::KW_TEXTURE, TokenKind::KW_TEXTURERECT)) {
    type = context.getTypeContext().getTextureType(textureCodeFromToken(kind), qualifier);
  } else if (kind == TokenKind::KW_STRING) {
    diagnoseAt(diag::frontend::STRING_VARIABLES_NOT_SUPPORTED, typeLocation).emit();
    *error = 1;
    return nullptr;
  } else if (isKindBetween(kind, TokenKind::KW_VOID, TokenKind::KW_DOUBLE)) {
    // Only an explicit "unsigned" changes the scalar code; "signed" and no signedness word are
    // treated alike.
    type = buildNumericType(kind, signedness == TokenKind::KW_UNSIGNED, declSpec.getFirstDimension(),
                            declSpec.getSecondDimension(), declSpec.getMatrixOrder(), qualifier);
  } else {
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }

  // The order is judged on the finished type with typedefs stripped, so a typedef of a matrix is
  // accepted. On a non-matrix it sets *error; column-major on a matrix draws a diagnostic but
  // leaves *error alone.
  if (checkMatrixOrder && declSpec.getMatrixOrder() != TokenKind::UNKNOWN) {
    const SourceLocation orderLocation = declSpec.getPosition(DeclSpec::MATRIX_ORDER_POSITION).location;
    if (!type->stripTypedefs()->isMatrix()) {
      diagnoseAt(diag::frontend::MATRIX_ONLY_SPECIFIER, orderLocation)
          .addString(getTokenKindName(declSpec.getMatrixOrder()))
          .emit();
      *error = 1;
    } else if (declSpec.getMatrixOrder() == TokenKind::KW_COLUMN_MAJOR) {
      diagnoseAt(diag::frontend::COLUMN_MAJOR_STORAGE_EXTENSION, orderLocation).emit();
    }
  }
  return type;
}

// Evaluates one dimension to a positive integer. Each failure is reported here and leaves *value
// untouched, so the caller has only to give up on false.
bool DeclarationActions::evaluateArraySize(Expression* size, std::uint32_t* value) {
  ConstantEvalResult result;
  evaluateConstantExpression(result, size, *engine_);
  if (result.notConstant) {
    diagnoseAtExpression(diag::frontend::ARRAY_SIZE_NOT_CONSTANT, size).emit();
    return false;
  }
  if (result.isFloating) {
    diagnoseAtExpression(diag::frontend::ARRAY_SIZE_IS_FLOAT, size).emit();
    return false;
  }
  const IntegerConstant& integer = result.integer;
  // The sign needs its own test: the raw bits of -1 are not zero and would pass the second check.
  // A constant of unsigned type is never taken as negative, whatever its top bit.
  const bool negative = integer.isSigned != 0 && integer.getSignExtended() < 0;
  if (negative || integer.value == 0) {
    InlineByteVector text;
    integer.appendText(text, 10, integer.isSigned != 0, true);
    diagnoseAtExpression(diag::frontend::BAD_ARRAY_SIZE, size).addString(text.data()).emit();
    return false;
  }
  *value = integer.value;
  return true;
}

// The row count decides first: float4x3 has rows 4 and columns 3 and becomes a matrix, float3 has
// rows 0 and columns 3 and becomes a vector, and float has neither and becomes a scalar. The
// matrix order counts for matrices only; whether it was allowed is for the caller to check.
AstType* DeclarationActions::buildNumericType(TokenKind kind, bool isUnsigned, std::uint32_t rows,
                                              std::uint32_t columns, TokenKind matrixOrder,
                                              TypeQualifier qualifier) {
  AstTypeContext& types = context_->getTypeContext();
  const ScalarCode code = scalarCodeFromToken(kind, isUnsigned);
  if (rows != 0) {
    // The current default holds unless the declaration names an order itself.
    MatrixOrder order = getDefaultMatrixOrder();
    if (matrixOrder == TokenKind::KW_COLUMN_MAJOR)
      order = MatrixOrder::COLUMN_MAJOR;
    else if (matrixOrder == TokenKind::KW_ROW_MAJOR)
      order = MatrixOrder::ROW_MAJOR;
    return types.getMatrixType(code, rows, columns == 0 ? 1 : columns, order, qualifier);
  }
  // A vector size of 1 collapses to the scalar type.
  if (columns >= 2) return types.getVectorType(code, columns, qualifier);
  return types.getScalarType(code, qualifier);
}

// Wraps the base type in the declarator's dimensions or, for a packed declarator with small sizes,
// folds them into a vector or matrix. A failed array size returns null without setting *error, so
// callers must test the pointer as well as the flag.
AstType* DeclarationActions::buildDeclaredType(Declarator& declarator, std::uint8_t* error) {
  DeclSpec& declSpec = declarator.getDeclSpec();
  const auto& dimensions = declarator.getArrayDimensions();
  const bool packed = declSpec.isPacked();
  IdentifierInfo* name = declarator.getName();

  if (dimensions.empty()) {
    AstType* base = buildBaseType(declSpec, name, error);
    if (base == nullptr) return nullptr;
    if (packed) {
      diagnoseAt(diag::frontend::PACKED_ON_NON_ARRAY,
                 declSpec.getPosition(DeclSpec::PACKED_POSITION).location)
          .emit();
      *error = 1;
    }
    return base;
  }

  // For a packed declarator the order check is put off, because only the sizes can tell whether
  // the result is a matrix.
  AstType* base = buildBaseType(declSpec, name, error, !packed);
  if (base == nullptr) return nullptr;

  if (packed) {
    // A packed declarator over a scalar or vector with at most two sizes in all, each 1..4,
    // is the vector or matrix those sizes describe.
    const AstType* stripped = base->stripTypedefs();
    // Empty brackets give no size to fold, so one of them sends the whole declarator down the
    // array path.
    bool allSized = true;
    for (const ArrayDimension& dimension : dimensions)
      if (dimension.size == nullptr) allSized = false;
    // A vector base counts as a size of its own: packed float3 a[2] has a total of 2, while packed
    // float3 a[2][2] has 3 and stays an array. The limit of 2 also keeps the writes to sizes
    // within its two slots.
    const std::size_t total = dimensions.size() + (stripped->isVector() ? 1 : 0);
    if ((stripped->isScalar() || stripped->isVector()) && allSized && total <= 2) {
      std::uint32_t sizes[2] = {0, 0};
      std::uint32_t count = 0;
      for (const ArrayDimension& dimension : dimensions)
        if (!evaluateArraySize(dimension.size, &sizes[count++])) return nullptr;
      // The vector's own size goes last, as the column count: packed float3 a[2] gives sizes {2,
      // 3}, a matrix of 2 rows and 3 columns.
      if (stripped->isVector()) sizes[count++] = stripped->getVectorSize();
      bool small = true;
      // Only the upper bound needs a test, since evaluateArraySize has already refused zero and
      // negative sizes.
      for (std::uint32_t i = 0; i < count; ++i)
        if (sizes[i] > 4) small = false;
      if (small) {
        const ScalarCode code = stripped->getScalarCode();
        const TypeQualifier qualifier = base->getQualifier();
        // One size makes a vector, so packed float a[3] is a float3, and a size of 1 leaves the
        // scalar. A matrix order has nothing to act on here and is an error, though the type is
        // still returned.
        if (count == 1) {
          if (declSpec.getMatrixOrder() != TokenKind::UNKNOWN) {
            diagnoseAt(diag::frontend::MATRIX_ONLY_SPECIFIER,
                       declSpec.getPosition(DeclSpec::MATRIX_ORDER_POSITION).location)
                .addString(getTokenKindName(declSpec.getMatrixOrder()))
                .emit();
            *error = 1;
          }
          return sizes[0] == 1 ? context_->getTypeContext().getScalarType(code, qualifier)
                               : context_->getTypeContext().getVectorType(code, sizes[0], qualifier);
        }
        // The order played no part in building the scalar or vector base, so it is applied here,
        // with the same fallback to the default as in buildNumericType.
        MatrixOrder order = getDefaultMatrixOrder();
        if (declSpec.getMatrixOrder() == TokenKind::KW_COLUMN_MAJOR) {
          order = MatrixOrder::COLUMN_MAJOR;
          diagnoseAt(diag::frontend::COLUMN_MAJOR_STORAGE_EXTENSION,
                     declSpec.getPosition(DeclSpec::MATRIX_ORDER_POSITION).location)
              .emit();
        } else if (declSpec.getMatrixOrder() == TokenKind::KW_ROW_MAJOR) {
          order = MatrixOrder::ROW_MAJOR;
        }
        return context_->getTypeContext().getMatrixType(code, sizes[0], sizes[1], order, qualifier);
      }
    }
    // Any other packed declarator is an ordinary array; the matrix order applies to the
    // base type as it would without "packed".
    if (declSpec.getMatrixOrder() != TokenKind::UNKNOWN) {
      const SourceLocation orderLocation =
          declSpec.getPosition(DeclSpec::MATRIX_ORDER_POSITION).location;
      // This is the check that buildBaseType was told to leave out. A row-major packed float a[5]
      // gets here because 5 is above 4, and is reported since float is no matrix.
      if (!stripped->isMatrix()) {
        diagnoseAt(diag::frontend::MATRIX_ONLY_SPECIFIER, orderLocation)
            .addString(getTokenKindName(declSpec.getMatrixOrder()))
            .emit();
        *error = 1;
      } else if (declSpec.getMatrixOrder() == TokenKind::KW_COLUMN_MAJOR) {
        diagnoseAt(diag::frontend::COLUMN_MAJOR_STORAGE_EXTENSION, orderLocation).emit();
      }
    }
  }

  // The suffixes wrap from the last to the first: float a[2][3] is two arrays of three.
  AstType* type = base;
  // The counter runs one above the index, because an unsigned index could not drop below 0 to end
  // the loop.
  for (std::size_t i = dimensions.size(); i > 0; --i) {
    const ArrayDimension& dimension = dimensions[i - 1];
    if (dimension.size == nullptr) {
      // An open dimension is accepted at any position; nothing here limits it to the first.
      type = context_->getTypeContext().getOpenArrayType(type, packed);
      continue;
    }
    std::uint32_t size = 0;
    if (!evaluateArraySize(dimension.size, &size)) return nullptr;
    type = context_->getTypeContext().getSizedArrayType(type, packed, dimension.size, size);
  }
  return type;
}

// ---- Binding semantics ------------------------------------------------------------------

DeclarationAnnotation* DeclarationActions::processSemantic(Declarator& declarator,
                                                           std::uint8_t* error) {
  // Null with *error untouched means no semantic was written; the rejections below return null and
  // set *error.
  IdentifierInfo* semantic = declarator.getSemantic();
  if (semantic == nullptr) return nullptr;
  const SourceLocation location = declarator.getSemanticLocation();
  const char* text = semantic->getName();
  const char* end = text + semantic->getLength();

  // A register name is only checked by the parse: the error flag is all that is read from the
  // result, and the annotation is made from the text itself.
  if (declarator.getRegisterLocation().isValid()) {
    SemanticNameResult result{};
    parseBindingSemanticName(result, text, end, true, location, *engine_, *dialect_);
    if (result.error != 0) {
      *error = 1;
      return nullptr;
    }
    return RegisterAnnotation::create(*context_, text, end, location);
  }

  bool hasSubscript = false;
  std::uint32_t subscript = 0;
  // The subscript is evaluated before the name is parsed, so a bad one ends the work whatever the
  // name is.
  if (Expression* index = declarator.getSemanticIndex()) {
    ConstantEvalResult value;
    evaluateConstantExpression(value, index, *engine_);
    if (value.notConstant || value.isFloating) {
      diagnoseAt(diag::frontend::BINDING_SEMANTIC_NON_INTEGER_SUBSCRIPT, location, index).emit();
      *error = 1;
      return nullptr;
    }
    hasSubscript = true;
    subscript = value.integer.value;
  }

  SemanticNameResult result{};
  parseBindingSemanticName(result, text, end, false, location, *engine_, *dialect_);
  if (result.error != 0) {
    *error = 1;
    return nullptr;
  }
  if (result.recognised != 0) {
    // An index may come from the name or from the brackets, but having both is refused rather than
    // letting one win.
    if (result.hasIndex != 0 && hasSubscript) {
      diagnoseAt(diag::frontend::BINDING_SEMANTIC_INDEX_AND_SUBSCRIPT, location).emit();
      *error = 1;
      return nullptr;
    }
    const bool hasIndex = result.hasIndex != 0 || hasSubscript;
    const std::uint32_t value = hasSubscript ? subscript : result.index;
    return SemanticAnnotation::create(*context_, static_cast<BindingSemantic>(result.semanticCode),
                                      hasIndex, static_cast<std::uint16_t>(value), location);
  }

  // A name of the program's own: kept as written, with the sub-script in decimal.
  InlineByteVector userText;
  // The subscript is joined on without its brackets, so FOO[2] is kept as FOO2.
  userText.append(text, end);
  if (hasSubscript) {
    // Enough for the largest 32-bit value, 4294967295, which takes 10 digits and a terminator. The
    // terminator is not appended, as length does not count it.
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "%u", subscript);
    userText.append(digits, digits + length);
  }
  return RegisterAnnotation::create(*context_, userText.data(), userText.data() + userText.size(),
                                    location);
}

// Reports BUFFER on a type that is not a uniform block record. The kind test must come before the
// static_cast, which is valid only for a SEMANTIC annotation. The name may be null, the type may
// not.
void DeclarationActions::checkDeprecatedSemantic(const DeclarationAnnotation* annotation,
                                                 const AstType* type, const IdentifierInfo* name,
                                                 SourceLocation location) {
  if (annotation == nullptr || annotation->getKind() != AnnotationKind::SEMANTIC) return;
  const auto* semantic = static_cast<const SemanticAnnotation*>(annotation);
  if (semantic->getSemantic() != BindingSemantic::BUFFER) return;
  if (type->stripTypedefs()->isRecord() && type->stripTypedefs()->isUniformBlockType()) return;
  diagnoseAt(diag::frontend::DEPRECATED_SEMANTIC, location)
      .addString("BUFFER")
      .addString(name != nullptr ? name->getName() : "")
      .emit();
}

}  // namespace vorna
