// Front-end type records: keyword maps, creation checks, typedef stripping, the
// structural comparisons and the readable type text.
#include "frontend/AstType.h"

#include "frontend/Declaration.h"
#include "preprocessor/IdentifierTable.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Turns keyword tokens into small numeric codes, builds arena-allocated type records from them,
// and then compares, digests and prints those records. The code tables and token offsets are
// shared: the token maps subtract an offset and the printer adds it back. The create functions
// check their arguments before allocating, so later code switches on the kind and reads just the
// fields that kind fills. Comparison, digest and containment look through typedefs first, while
// the printer keeps a typedef's own name. A kind that an operation cannot handle mostly ends in a
// fatal internal error.
struct ScalarCodeEntry {
  const char* name;
  const char* mangling;
};

constexpr ScalarCodeEntry SCALAR_CODES[] = {
#define SCALAR_CODE(NAME, TEXT, MANGLED) {TEXT, MANGLED},
#include "frontend/ScalarCodes.def"
};
// Rows are found by position, so their order in the .def file has to follow the ScalarCode values;
// this assertion catches a wrong count but not a swapped pair.
static_assert(sizeof(SCALAR_CODES) / sizeof(SCALAR_CODES[0]) == SCALAR_CODE_COUNT);

// Dimension index of every sampler code; 0 and 31 belong to no dimension.
constexpr std::uint8_t SAMPLER_DIMENSIONS[32] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5,
    6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0,
};

// Token kind = code + offset, so sampler code 1 is token 78. Renumbering the token kinds means
// changing these offsets as well.
constexpr std::uint32_t SAMPLER_TOKEN_OFFSET = 77;
constexpr std::uint32_t TEXTURE_TOKEN_OFFSET = 107;
constexpr std::uint32_t QUALIFIER_TOKEN_OFFSET = 131;
constexpr std::uint32_t TEXTURE_CODE_COUNT = 6;

std::uint32_t kindValue(TokenKind kind) { return tokenKindValue(kind); }

void appendString(InlineByteVector& buffer, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) buffer.push_back(*p);
}

void appendName(InlineByteVector& buffer, const IdentifierInfo& name) {
  StringRef text = name.getNameRef();
  buffer.append(text.begin(), text.end());
}

// Digits come out lowest first and are then pushed in reverse: 42 is stored as '2', '4' and
// written as "42". Ten places hold the largest 32-bit value, and the do-while makes 0 print as
// "0".
void appendDecimal(InlineByteVector& buffer, std::uint32_t value) {
  char digits[10];
  std::uint32_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count != 0) buffer.push_back(digits[--count]);
}

// Expects a token number, not a code, so callers add the matching offset first. The range check
// stops a bad code from being printed as some unrelated token.
void appendKeyword(InlineByteVector& buffer, std::uint32_t tokenKind) {
  checkInternal(tokenKind >= FIRST_KEYWORD_KIND && tokenKind < TOKEN_KIND_COUNT);
  appendString(buffer, getTokenKindName(static_cast<TokenKind>(tokenKind), 1));
}

// Follows one typedef link. The argument must be a TYPEDEF record whose declaration is a
// TypeNameDecl; a missing target is an internal error.
AstType* aliasedTypeOf(const AstType* typedefType) {
  AstType* aliased = typedefType->getDeclaration()->castAs<TypeNameDecl>()->getAliasedType();
  checkInternal(aliased != nullptr);
  return aliased;
}

// Rejects TypeQualifier::INVALID, which qualifierFromToken returns for an unsuitable token, so it
// has to be dealt with before a type is created.
void checkQualifier(TypeQualifier qualifier) {
  checkInternal(qualifier == TypeQualifier::NONE || qualifier == TypeQualifier::CONST);
}

// Code 0 has a row in SCALAR_CODES and can be named, but no type may be built from it.
void checkScalarCode(ScalarCode code) {
  auto value = static_cast<std::uint32_t>(code);
  checkInternal(value != 0 && value < SCALAR_CODE_COUNT);
}

// The body of appendText without the restart and the NUL.
void appendTypeText(const AstType& type, InlineByteVector& buffer, MatrixOrder defaultOrder,
                    bool withQualifier);

// The innermost element is written first and the sizes follow from the outside in, as in a C
// declaration: an array of 3 arrays of 4 floats gives "float[3][4]". Only the outermost level's
// packed flag is printed.
void appendArrayText(const AstType& type, InlineByteVector& buffer, MatrixOrder defaultOrder) {
  if (type.isPacked()) appendString(buffer, "packed ");
  const AstType* element = type.getElementType();
  while (element->isArray()) element = element->getElementType();
  // Arrays are created without a qualifier, so a const sits on the element and is printed here
  // even if the caller asked for no qualifier.
  appendTypeText(*element, buffer, defaultOrder, true);
  for (const AstType* level = &type; level->isArray(); level = level->getElementType()) {
    buffer.push_back('[');
    // A level without a size prints as "[]".
    if (level->hasArraySize()) appendDecimal(buffer, level->getArraySize());
    buffer.push_back(']');
  }
}

void appendTypeText(const AstType& type, InlineByteVector& buffer, MatrixOrder defaultOrder,
                    bool withQualifier) {
  if (withQualifier && type.getQualifier() != TypeQualifier::NONE) {
    appendKeyword(buffer, static_cast<std::uint32_t>(type.getQualifier()) + QUALIFIER_TOKEN_OFFSET);
    buffer.push_back(' ');
  }
  switch (type.getKind()) {
  case AstTypeKind::SCALAR:
    appendString(buffer, type.getScalarName());
    return;
  case AstTypeKind::VECTOR:
    appendString(buffer, type.getScalarName());
    appendDecimal(buffer, type.getVectorSize());
    return;
  case AstTypeKind::MATRIX:
    // The order is spelled out only where it differs from the caller's default, so one matrix type
    // can have two texts. With a column-major default, a row-major 3 by 4 float matrix gives
    // "row_major float3x4".
    if (type.getMatrixOrder() != defaultOrder)
      appendString(buffer, type.getMatrixOrder() == MatrixOrder::ROW_MAJOR ? "row_major " : "column_major ");
    appendString(buffer, type.getScalarName());
    appendDecimal(buffer, type.getRows());
    buffer.push_back('x');
    appendDecimal(buffer, type.getColumns());
    return;
  case AstTypeKind::ARRAY:
  case AstTypeKind::OPEN_ARRAY:
    appendArrayText(type, buffer, defaultOrder);
    return;
  case AstTypeKind::SAMPLER:
    appendKeyword(buffer, type.getSamplerCode() + SAMPLER_TOKEN_OFFSET);
    return;
  case AstTypeKind::TEXTURE:
    appendKeyword(buffer, type.getTextureCode() + TEXTURE_TOKEN_OFFSET);
    return;
  case AstTypeKind::SAMPLER_STATE:
    appendString(buffer, "sampler_state");
    return;
  case AstTypeKind::FUNCTION_REFERENCE:
    appendString(buffer, "function reference");
    return;
  case AstTypeKind::STRING:
    appendString(buffer, "string");
    return;
  // The alias name is printed without looking through it. Unlike a record, a typedef must have a
  // name.
  case AstTypeKind::TYPEDEF: {
    const IdentifierInfo* name = type.getDeclaration()->getName();
    checkInternal(name != nullptr);
    appendName(buffer, *name);
    return;
  }
  case AstTypeKind::RECORD: {
    const IdentifierInfo* name = type.getDeclaration()->getName();
    if (name != nullptr)
      appendName(buffer, *name);
    else
      appendString(buffer, "unnamed-struct");
    return;
  }
  case AstTypeKind::INVALID:
    break;
  }
  // Reached only for INVALID or a value outside the enum, since the other cases return.
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

}  // namespace

// ---- Keyword maps ----

TypeQualifier qualifierFromToken(TokenKind kind) {
  // Kind value 0 stands for an absent qualifier, which is valid, whereas any other token except
  // const gives INVALID.
  if (kindValue(kind) == 0) return TypeQualifier::NONE;
  if (kind == TokenKind::KW_CONST) return TypeQualifier::CONST;
  return TypeQualifier::INVALID;
}

// Relies on the keywords CHAR to LONG and DWORD to DOUBLE being in the same order as their scalar
// codes, so the distance from the first keyword carries over. The isUnsigned flag affects only the
// CHAR to LONG range and is ignored for the rest.
ScalarCode scalarCodeFromToken(TokenKind kind, bool isUnsigned) {
  if (kind == TokenKind::KW_VOID) return ScalarCode::VOID;
  if (kind == TokenKind::KW_BOOL) return ScalarCode::BOOL;
  std::uint32_t value = kindValue(kind);
  if (kind >= TokenKind::KW_CHAR && kind <= TokenKind::KW_LONG) {
    std::uint32_t code = value - kindValue(TokenKind::KW_CHAR) + static_cast<std::uint32_t>(ScalarCode::CHAR);
    // Each unsigned integer code lies five after its signed one; makeUnsignedScalarCode uses the
    // same distance.
    return static_cast<ScalarCode>(isUnsigned ? code + 5 : code);
  }
  if (kind >= TokenKind::KW_DWORD && kind <= TokenKind::KW_DOUBLE)
    return static_cast<ScalarCode>(value - kindValue(TokenKind::KW_DWORD) +
                                   static_cast<std::uint32_t>(ScalarCode::DWORD));
  return ScalarCode::INVALID;
}

// Codes outside CHAR to LONG come back unchanged, so applying it to an already unsigned code does
// not shift it twice.
ScalarCode makeUnsignedScalarCode(ScalarCode code, bool isUnsigned) {
  if (isUnsigned && code >= ScalarCode::CHAR && code <= ScalarCode::LONG)
    return static_cast<ScalarCode>(static_cast<std::uint32_t>(code) + 5);
  return code;
}

// Returns 0 for a token that is no sampler keyword; createSampler refuses that code.
SamplerCode samplerCodeFromToken(TokenKind kind) {
  if (kind >= TokenKind::KW_SAMPLER && kind <= TokenKind::KW_USAMPLERBUF)
    return static_cast<SamplerCode>(kindValue(kind) - SAMPLER_TOKEN_OFFSET);
  return 0;
}

// Undoes samplerCodeFromToken. Only 0 is handled specially; the upper end is not checked, so the
// caller must pass a real sampler code.
TokenKind samplerTokenKindFromCode(SamplerCode code) {
  if (code == 0) return TokenKind::UNKNOWN;
  return static_cast<TokenKind>(code + SAMPLER_TOKEN_OFFSET);
}

TextureCode textureCodeFromToken(TokenKind kind) {
  if (kind >= TokenKind::KW_TEXTURE && kind <= TokenKind::KW_TEXTURERECT)
    return static_cast<TextureCode>(kindValue(kind) - TEXTURE_TOKEN_OFFSET);
  return 0;
}

std::uint32_t getSamplerDimension(std::uint32_t code) {
  checkInternal(code < 32);
  return SAMPLER_DIMENSIONS[code];
}

namespace {

// Moves a sampler code to another family while keeping its dimension. The families are blocks of
// ten codes: code 13 has dimension 3, and with offset 20 it becomes 23.
SamplerCode samplerCodeInFamily(SamplerCode code, std::uint32_t familyOffset) {
  std::uint32_t dimension = getSamplerDimension(code);
  // Stops codes 0 and 31, whose table entry is 0 and which have no counterpart in another family.
  checkInternal(dimension >= 1 && dimension <= 10);
  std::uint32_t result = dimension + familyOffset;
  // Confirms that the table and the block layout still agree, should either be edited alone.
  checkInternal(SAMPLER_DIMENSIONS[result] == dimension);
  return static_cast<SamplerCode>(result);
}

}  // namespace

SamplerCode floatSamplerCodeOf(SamplerCode code) { return samplerCodeInFamily(code, 0); }
SamplerCode intSamplerCodeOf(SamplerCode code) { return samplerCodeInFamily(code, 10); }
SamplerCode uintSamplerCodeOf(SamplerCode code) { return samplerCodeInFamily(code, 20); }

const char* getScalarCodeName(ScalarCode code) {
  auto value = static_cast<std::uint32_t>(code);
  checkInternal(value < SCALAR_CODE_COUNT);
  return SCALAR_CODES[value].name;
}

const char* getScalarCodeMangling(ScalarCode code) {
  auto value = static_cast<std::uint32_t>(code);
  checkInternal(value < SCALAR_CODE_COUNT);
  return SCALAR_CODES[value].mangling;
}

// ---- Creation ----

AstType* AstType::createScalar(Arena& arena, ScalarCode code, TypeQualifier qualifier) {
  checkQualifier(qualifier);
  checkScalarCode(code);
  AstType* type = arena.make<AstType>(AstTypeKind::SCALAR, qualifier);
  type->code_ = static_cast<std::uint8_t>(code);
  return type;
}

AstType* AstType::createVector(Arena& arena, ScalarCode code, std::uint32_t size,
                               TypeQualifier qualifier) {
  checkQualifier(qualifier);
  checkScalarCode(code);
  // A single component is not a vector here, though a matrix below may have one row or one column.
  checkInternal(size >= 2 && size <= 4);
  AstType* type = arena.make<AstType>(AstTypeKind::VECTOR, qualifier);
  type->code_ = static_cast<std::uint8_t>(code);
  type->size_ = static_cast<std::uint8_t>(size);
  return type;
}

AstType* AstType::createMatrix(Arena& arena, ScalarCode code, std::uint32_t rows,
                               std::uint32_t columns, MatrixOrder order, TypeQualifier qualifier) {
  checkQualifier(qualifier);
  checkScalarCode(code);
  checkInternal(rows >= 1 && rows <= 4 && columns >= 1 && columns <= 4);
  checkInternal(order == MatrixOrder::ROW_MAJOR || order == MatrixOrder::COLUMN_MAJOR);
  AstType* type = arena.make<AstType>(AstTypeKind::MATRIX, qualifier);
  type->code_ = static_cast<std::uint8_t>(code);
  // For a matrix size_ holds the row count; comparison, digest and component count all read it
  // that way.
  type->size_ = static_cast<std::uint8_t>(rows);
  type->columns_ = static_cast<std::uint8_t>(columns);
  type->order_ = order;
  return type;
}

AstType* AstType::createSampler(Arena& arena, SamplerCode code, Expression* state,
                                Expression* defaultState, TypeQualifier qualifier) {
  checkQualifier(qualifier);
  checkInternal(code != 0 && code <= SAMPLER_CODE_COUNT);
  // An explicit state wins over the default, and at least one of them must be present.
  Expression* effective = state != nullptr ? state : defaultState;
  checkInternal(effective != nullptr);
  AstType* type = arena.make<AstType>(AstTypeKind::SAMPLER, qualifier);
  type->code_ = code;
  type->expression_ = effective;
  // Decided by pointer identity, so passing the default state explicitly also counts as using the
  // default.
  type->usesDefaultState_ = effective == defaultState ? 1 : 0;
  return type;
}

AstType* AstType::createTexture(Arena& arena, TextureCode code, TypeQualifier qualifier) {
  checkQualifier(qualifier);
  checkInternal(code != 0 && code <= TEXTURE_CODE_COUNT);
  AstType* type = arena.make<AstType>(AstTypeKind::TEXTURE, qualifier);
  type->code_ = code;
  return type;
}

AstType* AstType::createRecord(Arena& arena, Declaration* record, TypeQualifier qualifier) {
  checkQualifier(qualifier);
  checkInternal(record != nullptr);
  AstType* type = arena.make<AstType>(AstTypeKind::RECORD, qualifier);
  type->declaration_ = record;
  return type;
}

AstType* AstType::createTypedef(Arena& arena, Declaration* typeName, TypeQualifier qualifier) {
  checkQualifier(qualifier);
  checkInternal(typeName != nullptr);
  AstType* type = arena.make<AstType>(AstTypeKind::TYPEDEF, qualifier);
  type->declaration_ = typeName;
  return type;
}

AstType* AstType::createSizedArray(Arena& arena, AstType* element, bool packed,
                                   Expression* sizeExpression, std::uint32_t size) {
  checkInternal(element != nullptr);
  // Arrays take no qualifier argument; constness belongs to the element type.
  AstType* type = arena.make<AstType>(AstTypeKind::ARRAY, TypeQualifier::NONE);
  type->hasSize_ = 1;
  type->packed_ = packed ? 1 : 0;
  type->element_ = element;
  type->arraySize_ = size;
  type->expression_ = sizeExpression;
  return type;
}

AstType* AstType::createOpenArray(Arena& arena, AstType* element, bool packed, bool hasSize,
                                  std::uint32_t size) {
  checkInternal(element != nullptr);
  AstType* type = arena.make<AstType>(AstTypeKind::OPEN_ARRAY, TypeQualifier::NONE);
  type->packed_ = packed ? 1 : 0;
  type->element_ = element;
  // An open array may still carry a size. From then on it prints and compares like a sized one,
  // though its kind stays OPEN_ARRAY.
  if (hasSize) {
    type->hasSize_ = 1;
    type->arraySize_ = size;
  }
  return type;
}

AstType* AstType::createString(Arena& arena, TypeQualifier qualifier) {
  checkQualifier(qualifier);
  return arena.make<AstType>(AstTypeKind::STRING, qualifier);
}

AstType* AstType::createSamplerState(Arena& arena) {
  return arena.make<AstType>(AstTypeKind::SAMPLER_STATE, TypeQualifier::NONE);
}

AstType* AstType::createFunctionReference(Arena& arena) {
  return arena.make<AstType>(AstTypeKind::FUNCTION_REFERENCE, TypeQualifier::NONE);
}

// ---- Structure ----

AstType* AstType::stripTypedefs() {
  // Walks the whole chain, so the result is never a TYPEDEF. Qualifiers placed on the aliases are
  // lost on the way.
  AstType* type = this;
  while (type->kind_ == AstTypeKind::TYPEDEF) type = aliasedTypeOf(type);
  return type;
}

const AstType* AstType::stripTypedefs() const { return const_cast<AstType*>(this)->stripTypedefs(); }

// Checks the qualifier at every typedef link, because stripping first would miss a const on an
// alias. It does not look into array elements.
bool AstType::isConst() const {
  const AstType* type = this;
  while (true) {
    if (type->qualifier_ == TypeQualifier::CONST) return true;
    if (type->kind_ != AstTypeKind::TYPEDEF) return false;
    type = aliasedTypeOf(type);
  }
}

// Typedefs are stripped before the test, so asking for TYPEDEF never succeeds. Arrays and record
// members are searched recursively, but a vector or matrix does not count as containing SCALAR.
bool AstType::containsKind(AstTypeKind kind) const {
  const AstType* type = stripTypedefs();
  if (type->kind_ == kind) return true;
  switch (type->kind_) {
  case AstTypeKind::SCALAR:
  case AstTypeKind::VECTOR:
  case AstTypeKind::MATRIX:
  case AstTypeKind::SAMPLER:
  case AstTypeKind::SAMPLER_STATE:
  case AstTypeKind::TEXTURE:
  case AstTypeKind::FUNCTION_REFERENCE:
  case AstTypeKind::STRING:
    return false;
  case AstTypeKind::RECORD: {
    const RecordDecl* record = type->declaration_->castAs<RecordDecl>();
    for (const Declaration* member : record->getMembers().getDecls(true)) {
      // Other declarations inside a record are skipped, so only real members decide the answer.
      if (member->getKind() == DeclKind::MEMBER && member->getType()->containsKind(kind)) return true;
    }
    return false;
  }
  case AstTypeKind::ARRAY:
  case AstTypeKind::OPEN_ARRAY:
    return type->element_->containsKind(kind);
  case AstTypeKind::TYPEDEF:
  case AstTypeKind::INVALID:
    break;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// Does not strip typedefs: call it on a stripped scalar, vector or matrix, as other kinds are
// fatal. A 3 by 4 matrix gives 12.
std::uint32_t AstType::getComponentCount() const {
  switch (kind_) {
  case AstTypeKind::SCALAR:
    return 1;
  case AstTypeKind::VECTOR:
    return size_;
  case AstTypeKind::MATRIX:
    return static_cast<std::uint32_t>(size_) * columns_;
  default:
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Structs and uniform blocks share the RECORD kind; the kind of their declaration tells them
// apart.
bool AstType::isStructType() const {
  const AstType* type = stripTypedefs();
  return type->kind_ == AstTypeKind::RECORD && type->declaration_->getKind() == DeclKind::STRUCT;
}

bool AstType::isUniformBlockType() const {
  const AstType* type = stripTypedefs();
  return type->kind_ == AstTypeKind::RECORD &&
         type->declaration_->getKind() == DeclKind::UNIFORM_BLOCK;
}

// Qualifiers, typedef names and sampler states play no part in the result. The mode applies at
// every array level, since it is handed down to the elements.
bool AstType::equalsWithModes(const AstType* a, const AstType* b, ArrayEqualityMode mode,
                              bool compareOrder) {
  checkInternal(a != nullptr && b != nullptr);
  a = a->stripTypedefs();
  b = b->stripTypedefs();
  // A sized and an open array may still match, so differing kinds are accepted when both are
  // arrays.
  if (a->kind_ != b->kind_ && !(a->isArray() && b->isArray())) return false;
  switch (a->kind_) {
  case AstTypeKind::SCALAR:
    return a->code_ == b->code_;
  case AstTypeKind::VECTOR:
    return a->code_ == b->code_ && a->size_ == b->size_;
  case AstTypeKind::MATRIX:
    return a->code_ == b->code_ && a->size_ == b->size_ && a->columns_ == b->columns_ &&
           (!compareOrder || a->order_ == b->order_);
  case AstTypeKind::ARRAY:
  case AstTypeKind::OPEN_ARRAY:
    if (!equalsWithModes(a->element_, b->element_, mode, compareOrder)) return false;
    if (a->packed_ != b->packed_) return false;
    if (!a->hasSize_ && !b->hasSize_) return true;
    // IGNORE_SIZE forgives a missing size, not a different one: float[3] equals float[] but not
    // float[4].
    if (mode == ArrayEqualityMode::IGNORE_SIZE && (!a->hasSize_ || !b->hasSize_)) return true;
    // This mode is one-sided, so the argument order matters: a = float[3] with b = float[] is
    // equal, but the reverse falls through to the strict test and fails.
    if (mode == ArrayEqualityMode::ALLOW_OPEN_RIGHT && !b->hasSize_) return true;
    return a->hasSize_ == b->hasSize_ && a->arraySize_ == b->arraySize_;
  case AstTypeKind::SAMPLER:
  case AstTypeKind::TEXTURE:
    return a->code_ == b->code_;
  case AstTypeKind::RECORD:
    // Records are equal by identity; two structs with the same members but separate declarations
    // differ.
    return a->declaration_ == b->declaration_;
  case AstTypeKind::STRING:
    return true;
  // Comparing two sampler states or two function references is an internal error, not a false
  // result.
  case AstTypeKind::SAMPLER_STATE:
  case AstTypeKind::FUNCTION_REFERENCE:
  case AstTypeKind::TYPEDEF:
  case AstTypeKind::INVALID:
    break;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// Types that compare equal with compareOrder set get the same digest, so differing nonzero digests
// rule equality out, while equal ones still need the full comparison. Zero means that no digest
// exists.
std::uint64_t AstType::getEqualityDigest() const {
  const AstType* type = stripTypedefs();
  // Both array kinds compare alike, so they share one tag.
  const std::uint64_t tag = type->isArray() ? static_cast<std::uint64_t>(AstTypeKind::ARRAY)
                                            : static_cast<std::uint64_t>(type->kind_);
  std::uint64_t fields = 0;
  switch (type->kind_) {
  // Only the fields that equalsWithModes compares for the kind.
  case AstTypeKind::SCALAR:
    fields = type->code_;
    break;
  case AstTypeKind::VECTOR:
    fields = type->code_ | static_cast<std::uint64_t>(type->size_) << 8;
    break;
  case AstTypeKind::MATRIX:
    // One byte per field: 3 rows and 4 columns add 0x040300 above the scalar code. Because the
    // order is included, digests must not be used to reject matches that ignore it.
    fields = type->code_ | static_cast<std::uint64_t>(type->size_) << 8 |
             static_cast<std::uint64_t>(type->columns_) << 16 |
             static_cast<std::uint64_t>(type->order_) << 24;
    break;
  case AstTypeKind::ARRAY:
  case AstTypeKind::OPEN_ARRAY: {
    // The array size is left out because some modes treat sized and unsized arrays as equal. An
    // element without a digest leaves the array without one too.
    const std::uint64_t element = type->element_->getEqualityDigest();
    if (element == 0) return 0;
    fields = element * 31 + type->packed_;
    break;
  }
  case AstTypeKind::SAMPLER:
  case AstTypeKind::TEXTURE:
    fields = type->code_;
    break;
  case AstTypeKind::RECORD:
    // Built from the declaration's address, so the digest is meaningful only while that
    // declaration lives and must not be stored across runs.
    fields = reinterpret_cast<std::uintptr_t>(type->declaration_);
    break;
  case AstTypeKind::STRING:
    break;
  default:
    return 0;
  }
  const std::uint64_t digest = (fields ^ tag << 56) * 0x9E3779B97F4A7C15ull;
  // Keeps 0 reserved for "no digest" by moving a computed 0 to 1.
  return digest != 0 ? digest : 1;
}

// ---- Text ----

void AstType::appendText(InlineByteVector& buffer, MatrixOrder defaultOrder, bool clear,
                         bool withQualifier) const {
  // Without clear the text goes after whatever the buffer holds, including the NUL of an earlier
  // call, which the caller has to remove if one continuous string is wanted.
  if (clear) buffer.clear();
  appendTypeText(*this, buffer, defaultOrder, withQualifier);
  buffer.push_back('\0');
}

// Keeps the buffer's contents and includes the qualifier; like appendText it ends with a NUL.
void AstType::appendElementText(InlineByteVector& buffer, MatrixOrder defaultOrder) const {
  appendText(buffer, defaultOrder, false, true);
}

}  // namespace vorna
