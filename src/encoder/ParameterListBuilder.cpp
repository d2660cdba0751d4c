// The parameter records of the analysed program.
#include "encoder/ParameterListBuilder.h"

#include <cstring>

#include "frontend/AstType.h"
#include "frontend/BindingSemantics.h"
#include "frontend/Declaration.h"
#include "frontend/DeclarationAnnotation.h"
#include "frontend/QualifierRecord.h"
#include "platform/Platform.h"
#include "preprocessor/IdentifierTable.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"

namespace vorna {

namespace {

// The result serves both as the type code of a scalar and as the key by which getParameterTypeCode
// finds vector and matrix types. Codes that share a result therefore share those types too: a
// vector of DOUBLE is reported as a vector of FLOAT.
std::uint32_t getBaseTypeOfScalar(ScalarCode code) {
  switch (code) {
    case ScalarCode::FLOAT: return PARAMETER_FLOAT;
    case ScalarCode::HALF: return PARAMETER_HALF;
    case ScalarCode::FIXED: return PARAMETER_FIXED;
    case ScalarCode::BOOL: return PARAMETER_BOOL;
    case ScalarCode::CHAR: return PARAMETER_CHAR;
    case ScalarCode::UNSIGNED_CHAR: return PARAMETER_UNSIGNED_CHAR;
    case ScalarCode::SHORT: return PARAMETER_SHORT;
    case ScalarCode::UNSIGNED_SHORT: return PARAMETER_UNSIGNED_SHORT;
    case ScalarCode::INT: return PARAMETER_INT;
    case ScalarCode::UNSIGNED_INT: return PARAMETER_UNSIGNED_INT;
    // The program computes these in the nearest type the target has, and reports them so.
    case ScalarCode::CFLOAT:
    case ScalarCode::DOUBLE: return PARAMETER_FLOAT;
    case ScalarCode::CINT: return PARAMETER_INT;
    case ScalarCode::UNSIGNED_CINT:
    case ScalarCode::DWORD: return PARAMETER_UNSIGNED_INT;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Sampler codes run 1-30: the float, signed and unsigned families of ten shapes, each
// starting with the plain sampler.
std::uint32_t getSamplerTypeCode(SamplerCode code) {
  checkInternal(code >= 1 && code <= 30);
  const std::uint32_t family = (code - 1u) / 10u;
  const std::uint32_t shape = (code - 1u) % 10u;
  // The three plain samplers come first in the type codes, followed by nine further shapes for
  // each family. Code 11 is family 1, shape 0 and lands at first + 1, code 12 is family 1, shape 1
  // and lands at first + 12, and code 30 lands at first + 29.
  if (shape == 0) return PARAMETER_TYPE_FIRST_SAMPLER + family;
  return PARAMETER_TYPE_FIRST_SAMPLER + 3 + 9 * family + (shape - 1);
}

// The type must come with its typedefs stripped, as buildParameterFromType passes it, because the
// class is chosen by the kind of the type itself.
std::uint32_t getClassOfType(const AstType* type) {
  switch (type->getKind()) {
    case AstTypeKind::SCALAR: return PARAMETER_CLASS_SCALAR;
    case AstTypeKind::VECTOR: return PARAMETER_CLASS_VECTOR;
    case AstTypeKind::MATRIX: return PARAMETER_CLASS_MATRIX;
    // An array whose size the program leaves open is an array without elements here.
    case AstTypeKind::ARRAY:
    case AstTypeKind::OPEN_ARRAY: return PARAMETER_CLASS_ARRAY;
    case AstTypeKind::SAMPLER: return PARAMETER_CLASS_SAMPLER;
    case AstTypeKind::RECORD:
      return type->isUniformBlockType() ? PARAMETER_CLASS_UNIFORM_BLOCK : PARAMETER_CLASS_STRUCT;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Array elements and matrix rows or columns are named by their decimal index.
void setDecimalName(ParameterRecord& record, std::uint32_t index) {
  // Twelve bytes hold the ten digits of the largest 32-bit index and the terminator.
  char text[12];
  platform::formatText(text, sizeof text, "%u", index);
  record.setName(text);
}

void setSemanticFromAnnotation(ParameterRecord& record, const DeclarationAnnotation* annotation) {
  // Without an annotation the record's semantic is left untouched.
  if (annotation == nullptr) return;
  if (const auto* semantic = dyn_cast<SemanticAnnotation>(annotation)) {
    setSemanticWithIndex(record, *semantic);
    return;
  }
  // A name after ':' that is no binding semantic is kept as it was written.
  InlineByteVector text;
  annotation->appendText(text, true);
  record.setSemantic(reinterpret_cast<const char*>(text.data()));
}

const char* getDeclarationName(const Declaration* declaration) {
  IdentifierInfo* name = declaration->getName();
  // Records are found by name later on, so a declaration that needs a record must have one.
  checkInternal(name != nullptr);
  return name->getName();
}

// Buffers that the pragmas mark as not reflected get no record.
bool isBufferLeftOut(const DeclarationAnnotation* annotation, const BufferPragmaMap& settings) {
  // Only the BUFFER semantic can leave a declaration out. Any other annotation, or none, keeps its
  // record.
  const auto* semantic = annotation != nullptr ? dyn_cast<SemanticAnnotation>(annotation) : nullptr;
  if (semantic == nullptr || semantic->getSemantic() != BindingSemantic::BUFFER) return false;
  char key[12];
  // The settings are keyed by the buffer index in decimal text, so index 3 is looked up as "3". A
  // buffer without settings is kept.
  platform::formatText(key, sizeof key, "%u", static_cast<unsigned>(semantic->getIndex()));
  const auto found = settings.find(String(key));
  if (found == settings.end()) return false;
  const BufferPragmaSettings& words = found->second;
  // The symbols word decides first, and readWrite counts only while symbols is 0. The pair (2, 1)
  // leaves the buffer out, (0, 2) does too, and (1, 2) keeps it.
  return words.symbols == 2 || (words.symbols == 0 && words.readWrite == 2);
}

struct CategoryAndFlag {
  std::uint32_t category;
  std::uint8_t flag;
};

// Chooses the category from storage class, kind of declaration and direction, in that order. The
// flag records a register format and is passed on for varyings only; uniforms always carry 0.
CategoryAndFlag getCategory(const ValueDecl* declaration) {
  const std::uint8_t flag = declaration->hasRegFormat() ? 1 : 0;
  // Only DIRECTION_OUT makes an output. Each other direction falls to the input side wherever a
  // varying is chosen.
  const bool out = declaration->getDirectionCode() == DIRECTION_OUT;
  switch (declaration->getStorageClassCode()) {
    case STORAGE_VARYING:
      return {out ? PARAMETER_OUTPUT_VARYING : PARAMETER_INPUT_VARYING, flag};
    case STORAGE_UNIFORM:
      return {PARAMETER_UNIFORM, 0};
    // An extern global is an ordinary global whose value comes from outside the program.
    case STORAGE_NONE:
    case STORAGE_EXTERN:
      // Parameters are tested before the direction is, because a parameter without a direction is
      // an input while a global without one is a uniform.
      if (declaration->getKind() == DeclKind::PARAMETER)
        return {out ? PARAMETER_OUTPUT_VARYING : PARAMETER_INPUT_VARYING, flag};
      // A function stands here for its result, which leaves the program and so is an output
      // whatever its direction code.
      if (declaration->isFunctionLike()) return {PARAMETER_OUTPUT_VARYING, flag};
      if (declaration->getDirectionCode() == DIRECTION_NONE) return {PARAMETER_UNIFORM, 0};
      return {out ? PARAMETER_OUTPUT_VARYING : PARAMETER_INPUT_VARYING, flag};
    // Static declarations have no category. addDeclarationParameter turns them away before this is
    // called.
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

bool hasNonVoidResult(const Declaration* function) {
  const AstType* type = function->getType();
  // A missing type counts as a result, so the function goes on to buildParameterFromType, whose
  // check reports the missing type instead of the result being dropped in silence.
  if (type == nullptr) return true;
  const AstType* stripped = type->stripTypedefs();
  return stripped == nullptr || !stripped->isVoid();
}

}  // namespace

std::uint32_t getParameterTypeCode(const AstType* type) {
  checkInternal(type != nullptr);
  // Typedefs are removed first, so a named type gets the same code as the type it stands for. The
  // name itself is kept apart, as the record's user type.
  type = type->stripTypedefs();
  checkInternal(type != nullptr);
  switch (type->getKind()) {
    case AstTypeKind::SCALAR: return getBaseTypeOfScalar(type->getScalarCode());
    case AstTypeKind::VECTOR:
      // A vector is looked up by its size with a second dimension of 1; a matrix gives its columns
      // first and then its rows.
      return ParameterTypeTable::find(getBaseTypeOfScalar(type->getScalarCode()),
                                      PARAMETER_CLASS_VECTOR, type->getVectorSize(), 1);
    case AstTypeKind::MATRIX:
      return ParameterTypeTable::find(getBaseTypeOfScalar(type->getScalarCode()),
                                      PARAMETER_CLASS_MATRIX, type->getColumns(), type->getRows());
    case AstTypeKind::SAMPLER: return getSamplerTypeCode(type->getSamplerCode());
    case AstTypeKind::RECORD:
      return type->isUniformBlockType() ? PARAMETER_TYPE_UNIFORM_BLOCK : PARAMETER_TYPE_STRUCT;
    case AstTypeKind::ARRAY:
    case AstTypeKind::OPEN_ARRAY: return PARAMETER_TYPE_ARRAY;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

void setSemanticWithIndex(ParameterRecord& record, const SemanticAnnotation& semantic) {
  InlineByteVector text;
  // An index of -1 stands for a semantic written without one, which differs from a written index
  // of 0.
  appendBindingSemanticText(text, semantic.getSemantic(),
                            semantic.hasIndex() ? semantic.getIndex() : -1, false, true);
  checkInternal(text.size() > 1);
  record.setSemantic(reinterpret_cast<const char*>(text.data()));
}

// Creates the record for a type and, by recursion, those of its elements and members. The record
// comes back without a name, which the caller sets: an index for elements, the member's name for
// members, the declaration's name at the top. A null parent makes a top-level record.
ParameterRecord* buildParameterFromType(ParameterList& list, const AstType* declared,
                                        ParameterRecord* parent) {
  checkInternal(declared != nullptr);
  const AstType* type = declared->stripTypedefs();
  checkInternal(type != nullptr);
  ParameterRecord* record = ParameterRecord::createChild(list, parent);
  record->setClass(getClassOfType(type));
  record->setTypeCode(getParameterTypeCode(type));
  // The name is read from the type as declared, before typedefs are stripped, so a typedef's name
  // wins over that of the record behind it. A plain vector or scalar gets no user type.
  if ((declared->isTypedef() || declared->isRecord()) && declared->getDeclaration() != nullptr &&
      declared->getDeclaration()->getName() != nullptr)
    record->setUserType(declared->getDeclaration()->getName()->getName());

  switch (type->getKind()) {
    case AstTypeKind::MATRIX: {
      const std::uint32_t code = record->getTypeCode();
      const bool columnMajor = type->getMatrixOrder() == MatrixOrder::COLUMN_MAJOR;
      record->setOrdering(columnMajor ? PARAMETER_COLUMN_MAJOR : PARAMETER_ROW_MAJOR);
      // The children are the vectors of the major order. A matrix of 4 columns and 3 rows has four
      // column vectors when column major and three row vectors otherwise.
      const std::uint32_t count = columnMajor ? type->getColumns() : type->getRows();
      const std::uint32_t childType = columnMajor ? ParameterTypeTable::getColumnVectorType(code)
                                                  : ParameterTypeTable::getRowVectorType(code);
      // Made from the last index down, so that the children read 0, 1, 2, ...
      for (std::uint32_t i = count; i > 0; --i) {
        ParameterRecord* child = ParameterRecord::createChild(list, record);
        child->setClass(PARAMETER_CLASS_VECTOR);
        child->setTypeCode(childType);
        setDecimalName(*child, i - 1);
      }
      break;
    }
    case AstTypeKind::OPEN_ARRAY:
      // An open array sized by its initializer has its elements like any other array.
      if (!type->hasArraySize()) break;
      [[fallthrough]];
    case AstTypeKind::ARRAY: {
      checkInternal(type->hasArraySize());
      // Each element gets a full subtree of its own, so an array of 4 structs with two scalar
      // members adds 4 + 8 = 12 records. As with matrices, the last element is made first.
      for (std::uint32_t i = type->getArraySize(); i > 0; --i)
        setDecimalName(*buildParameterFromType(list, type->getElementType(), record), i - 1);
      break;
    }
    case AstTypeKind::RECORD: {
      const auto* recordDecl = dyn_cast<RecordDecl>(type->getDeclaration());
      checkInternal(recordDecl != nullptr);
      // The declarations are collected first because the children must be made from the last
      // member to the first.
      InlineVector<const Declaration*, 16> members;
      for (const Declaration* member : recordDecl->getMembers().getDecls(true))
        members.push_back(member);
      // The unsigned counter stops at 0 and the index is i - 1, so a struct without members makes
      // no pass and nothing wraps around.
      for (std::size_t i = members.size(); i > 0; --i) {
        const Declaration* member = members[i - 1];
        ParameterRecord* child = buildParameterFromType(list, member->getType(), record);
        child->setName(getDeclarationName(member));
        // Members and values each have an annotation of their own to read. A declaration that is
        // neither gets a name but no semantic.
        if (const auto* field = dyn_cast<MemberDecl>(member))
          setSemanticFromAnnotation(*child, field->getAnnotation());
        else if (const auto* value = dyn_cast<ValueDecl>(member))
          setSemanticFromAnnotation(*child, value->getAnnotation());
      }
      break;
    }
    // Scalars, vectors and samplers are leaves and have no children.
    default:
      break;
  }
  return record;
}

void addDeclarationParameter(ParameterList& list, const Declaration* declaration,
                             const BufferPragmaMap& bufferSettings) {
  const auto* value = dyn_cast<ValueDecl>(declaration);
  checkInternal(value != nullptr);
  // A static global gets no value from outside the program, so it has no record.
  if (value->getStorageClassCode() == STORAGE_STATIC) return;
  // This must be settled before the record is built, since createChild puts the record into the
  // list at once.
  if (isBufferLeftOut(value->getAnnotation(), bufferSettings)) return;
  ParameterRecord* record = buildParameterFromType(list, value->getType(), nullptr);
  record->setName(getDeclarationName(value));
  setSemanticFromAnnotation(*record, value->getAnnotation());
  const CategoryAndFlag category = getCategory(value);
  // The category is spread over the whole tree, so it has to come after the children have been
  // made.
  setParameterCategoryRecursively(record, category.category, category.flag);
}

void buildParameterList(ParameterList& list, const Declaration* translationUnit,
                        const char* entryName, const BufferPragmaMap& bufferSettings) {
  // Lists the parameters and result of the entry function and the global variables. Other
  // functions add nothing, and with a null entry name only the globals are listed.
  const auto* unit = dyn_cast<TranslationUnitDecl>(translationUnit);
  checkInternal(unit != nullptr);
  for (const Declaration* declaration : unit->getContext().getDecls(true)) {
    if (const auto* function = dyn_cast<FunctionDecl>(declaration)) {
      // A prototype and its definition are both in the unit: the definition stands for the
      // entry, so that its parameters are listed once.
      if (function->isPrototype() || function->getName() == nullptr || entryName == nullptr ||
          std::strcmp(function->getName()->getName(), entryName) != 0)
        continue;
      for (const Declaration* parameter : function->getParameters())
        addDeclarationParameter(list, parameter, bufferSettings);
      // The result is listed after the parameters, as a record under the function's own name. A
      // void function, also one void through a typedef, adds none.
      if (hasNonVoidResult(function)) addDeclarationParameter(list, function, bufferSettings);
    } else if (declaration->getKind() == DeclKind::VARIABLE) {
      // Type declarations and other kinds add no record of their own; a type is described only
      // below a variable, parameter or result that uses it.
      addDeclarationParameter(list, declaration, bufferSettings);
    }
  }
}

}  // namespace vorna
