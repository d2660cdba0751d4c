// Conversion of front-end types into the uniqued IR types of the current context.
#include "diagnostics/FrontEndCatalogue.h"
#include "frontend/AstType.h"
#include "frontend/Declaration.h"
#include "ir/IrContext.h"
#include "ir/IrType.h"
#include "irgen/IrGenerator.h"
#include "preprocessor/IdentifierTable.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// A matrix stores at most four row or column vectors.
constexpr std::uint32_t MAXIMUM_MATRIX_VECTORS = 4;

// Also covers vectors and matrices, whose scalar code is that of their components. The code is
// read only once the type is known to be numeric.
bool isLongScalar(const AstType* type) {
  if (!type->isNumeric()) return false;
  const ScalarCode code = type->getScalarCode();
  return code == ScalarCode::LONG || code == ScalarCode::UNSIGNED_LONG;
}

}  // namespace

// Several front-end codes share one IR kind, such as INT with CINT, or UNSIGNED_INT with DWORD, so
// the original code cannot be recovered from the IR type. A code without a kind is an internal
// error.
IrScalarKind IrGenerator::convertScalarCode(std::uint32_t code) {
  switch (static_cast<ScalarCode>(code)) {
  case ScalarCode::BOOL: return IrScalarKind::BOOL;
  case ScalarCode::CHAR: return IrScalarKind::INT8;
  case ScalarCode::SHORT: return IrScalarKind::INT16;
  case ScalarCode::INT:
  case ScalarCode::CINT: return IrScalarKind::INT32;
  case ScalarCode::LONG: return IrScalarKind::INT64;
  case ScalarCode::UNSIGNED_CHAR: return IrScalarKind::UINT8;
  case ScalarCode::UNSIGNED_SHORT: return IrScalarKind::UINT16;
  case ScalarCode::UNSIGNED_INT:
  case ScalarCode::UNSIGNED_CINT:
  case ScalarCode::DWORD: return IrScalarKind::UINT32;
  case ScalarCode::UNSIGNED_LONG: return IrScalarKind::UINT64;
  case ScalarCode::FIXED: return IrScalarKind::FX10;
  case ScalarCode::HALF: return IrScalarKind::FP16;
  case ScalarCode::FLOAT:
  case ScalarCode::CFLOAT: return IrScalarKind::FP32;
  case ScalarCode::DOUBLE: return IrScalarKind::FP64;
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

SamplerDimension IrGenerator::convertSamplerCode(std::uint32_t code) {
  // The dimension order of the keywords differs from the order of the dimension numbers.
  static constexpr SamplerDimension DIMENSIONS[10] = {
      SamplerDimension::ABSTRACT,   SamplerDimension::DIM_1D,   SamplerDimension::DIM_1D_ARRAY,
      SamplerDimension::DIM_2D,     SamplerDimension::DIM_2D_ARRAY, SamplerDimension::DIM_3D,
      SamplerDimension::CUBE,       SamplerDimension::CUBE_ARRAY,   SamplerDimension::RECT,
      SamplerDimension::BUF};
  // Codes start at 1. Without this check, code 0 would wrap to 4294967295, whose remainder by 10
  // is 5, and quietly come out as DIM_3D.
  checkInternal(code >= 1 && code <= SAMPLER_CODE_COUNT);
  // The ten dimensions repeat: code 1 maps to ABSTRACT, code 10 to BUF, and a code of 11 would
  // start again at ABSTRACT.
  return DIMENSIONS[(code - 1) % 10];
}

// A null result means that the problem has been reported, so callers just pass it on. Arrays and
// records recurse with the same location, which places an error about a nested element or member
// at the location first passed in.
IrType* IrGenerator::convertType(const AstType* type, SourceLocation location) {
  checkInternal(type != nullptr);
  type = type->stripTypedefs();
  checkInternal(type != nullptr);
  switch (type->getKind()) {
  case AstTypeKind::SCALAR:
  case AstTypeKind::VECTOR:
  case AstTypeKind::MATRIX:
    // 64-bit integers have no lowering on the target: the program is refused here instead
    // of failing inside the back end.
    if (isLongScalar(type)) {
      reportAt(diag::frontend::LONG_VARIABLE_NOT_SUPPORTED, location).emit();
      return nullptr;
    }
    return convertNumericType(type);
  case AstTypeKind::ARRAY:
  case AstTypeKind::OPEN_ARRAY: {
    // The size decides, not the kind: an OPEN_ARRAY that has a size converts just like an ARRAY.
    if (!type->hasArraySize()) {
      reportAt(diag::frontend::UNSIZED_ARRAY_INSTANTIATION, location).emit();
      return nullptr;
    }
    IrType* element = convertType(type->getElementType(), location);
    if (element == nullptr) return nullptr;
    return IrArrayType::get(type->getArraySize(), element, ArrayLayout::PLAIN);
  }
  case AstTypeKind::SAMPLER:
    return IrSamplerType::get(convertSamplerCode(type->getSamplerCode()));
  case AstTypeKind::RECORD:
    return convertRecordType(type, location);
  default:
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// A scalar becomes a vector of one component, so code working on the leaves of a value can treat
// each numeric leaf as a vector.
IrType* IrGenerator::convertNumericType(const AstType* type) {
  const IrScalarKind kind = convertScalarCode(static_cast<std::uint32_t>(type->getScalarCode()));
  switch (type->getKind()) {
  case AstTypeKind::SCALAR: return IrVectorType::get(kind, 1);
  case AstTypeKind::VECTOR: return IrVectorType::get(kind, type->getVectorSize());
  case AstTypeKind::MATRIX: {
    const std::uint32_t rows = type->getRows();
    const std::uint32_t columns = type->getColumns();
    // The layout decides which dimension becomes the array. With 2 rows and 3 columns, row-major
    // gives 2 vectors of 3 components and column-major gives 3 vectors of 2. The check applies to
    // the number of vectors, not to their width.
    if (type->getMatrixOrder() == MatrixOrder::ROW_MAJOR) {
      checkInternal(rows <= MAXIMUM_MATRIX_VECTORS);
      return IrArrayType::get(rows, IrVectorType::get(kind, columns), ArrayLayout::ROW_MAJOR);
    }
    checkInternal(columns <= MAXIMUM_MATRIX_VECTORS);
    return IrArrayType::get(columns, IrVectorType::get(kind, rows), ArrayLayout::COLUMN_MAJOR);
  }
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Collects types and names in two parallel arrays, one entry per data member in declaration order.
// A single member that fails to convert fails the whole record.
IrType* IrGenerator::convertRecordType(const AstType* type, SourceLocation location) {
  const Declaration* record = type->getDeclaration();
  checkInternal(record != nullptr && record->isRecord());
  InlineVector<IrType*, 8> memberTypes;
  InlineVector<const char*, 8> memberNames;
  for (Declaration* member : cast<RecordDecl>(record)->getMembers().getDecls(true)) {
    // Other declarations in the record take up no storage. IrGenerator::convertToRecord applies
    // the same filter, so its members line up with the fields built here; change both together.
    if (member->getKind() != DeclKind::MEMBER) continue;
    const IdentifierInfo* name = member->getName();
    StringRef interned = IrContext::getCurrent().internString(name ? name->getName() : nullptr);
    IrType* memberType = convertType(member->getType(), location);
    if (memberType == nullptr) return nullptr;
    memberTypes.push_back(memberType);
    memberNames.push_back(interned.data());
  }
  // A record without data members becomes void instead of a struct with no fields.
  if (memberTypes.empty()) return IrVoidType::get();
  return IrStructType::get(static_cast<std::uint32_t>(memberTypes.size()), memberTypes.data(),
                           memberNames.data());
}

}  // namespace vorna
