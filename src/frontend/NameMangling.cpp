// Mangled type and function names, and the signature text of functions.
#include "frontend/NameMangling.h"

#include "frontend/Declaration.h"
#include "preprocessor/IdentifierTable.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Copies up to the NUL but not the NUL itself, so pieces can be joined in one buffer. The text is
// read without a check, so it must not be null.
void appendString(InlineByteVector& buffer, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) buffer.push_back(*p);
}

void appendString(InlineByteVector& buffer, StringRef text) { buffer.append(text.begin(), text.end()); }

void appendDecimal(InlineByteVector& buffer, std::uint32_t value) {
  // Ten digits hold the largest 32-bit value, 4294967295.
  char digits[10];
  std::uint32_t count = 0;
  // The digits come out lowest first and are written back in reverse: 305 is stored as 5, 0, 3 and
  // pushed as "305". Testing at the end of the loop makes zero give "0" rather than nothing.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count != 0) buffer.push_back(digits[--count]);
}

// Steps back over the NUL that a text routine left at the end.
void dropTerminator(InlineByteVector& buffer) {
  checkInternal(!buffer.empty() && buffer.back() == '\0');
  buffer.pop_back();
}

// Appends without a NUL, which lets the array case recurse straight into the same buffer. Typedefs
// are stripped at every level, so an alias and the type it stands for mangle alike.
void appendMangledType(const AstType& original, InlineByteVector& buffer) {
  const AstType& type = *original.stripTypedefs();
  switch (type.getKind()) {
  case AstTypeKind::SCALAR:
  case AstTypeKind::VECTOR:
  case AstTypeKind::MATRIX: {
    const char* letters = getScalarCodeMangling(type.getScalarCode());
    checkInternal(letters != nullptr);
    appendString(buffer, letters);
    // The shape follows the scalar letters directly: a vector of 3 adds "3", and a column-major
    // matrix of 2 rows and 3 columns adds "23colmajor". Matrices that differ only in storage order
    // therefore get different names.
    if (type.isVector()) {
      appendDecimal(buffer, type.getVectorSize());
    } else if (type.isMatrix()) {
      appendDecimal(buffer, type.getRows());
      appendDecimal(buffer, type.getColumns());
      appendString(buffer, type.getMatrixOrder() == MatrixOrder::COLUMN_MAJOR ? "colmajor" : "rowmajor");
    }
    return;
  }
  case AstTypeKind::RECORD: {
    // The prefix keeps a struct and a uniform block of the same name apart. Any other declaration
    // kind behind a record type is a fatal internal error.
    const Declaration* record = type.getDeclaration();
    if (record->getKind() == DeclKind::STRUCT)
      appendString(buffer, "$");
    else if (record->getKind() == DeclKind::UNIFORM_BLOCK)
      appendString(buffer, "$$");
    else
      raiseFatalError(FATAL_INTERNAL_ERROR);
    if (record->getName() != nullptr)
      appendString(buffer, record->getName()->getNameRef());
    else
      appendString(buffer, "$anon");
    return;
  }
  case AstTypeKind::SAMPLER:
    appendString(buffer, getTokenKindName(type.getSamplerTokenKind(), 1));
    return;
  case AstTypeKind::ARRAY:
  case AstTypeKind::OPEN_ARRAY:
    buffer.push_back('[');
    // The size comes before the element type, so nested arrays read from the outside in: 4 arrays
    // of 2 elements give "[4][2]" and then the element, and an array without a size gives "[?]".
    if (type.hasArraySize())
      appendDecimal(buffer, type.getArraySize());
    else
      buffer.push_back('?');
    buffer.push_back(']');
    appendMangledType(*type.getElementType(), buffer);
    return;
  default:
    appendString(buffer, "unknown");
    return;
  }
}

}  // namespace

// Adds to what the buffer already holds and ends it with a NUL. A caller that goes on writing must
// remove that NUL first, as appendMangledFunctionName does.
void AstType::appendMangledName(InlineByteVector& buffer) const {
  appendMangledType(*this, buffer);
  buffer.push_back('\0');
}

void appendMangledFunctionName(const FunctionSignature& signature, InlineByteVector& buffer) {
  checkInternal(signature.resultType != nullptr && !signature.name.empty());
  buffer.clear();
  appendString(buffer, "_F_");
  signature.resultType->appendMangledName(buffer);
  dropTerminator(buffer);
  buffer.push_back('_');
  appendString(buffer, signature.name);
  // A function f in Inner, itself inside Outer, gives "f@Inner@Outer".
  for (const StringRef& record : signature.enclosingRecords) {
    buffer.push_back('@');
    if (record.empty())
      appendString(buffer, "?struct");
    else
      appendString(buffer, record);
  }
  buffer.push_back('_');
  // The separator goes only between parameters, so a function without parameters ends in the '_'
  // written above. Only the parameter types are read here; directions and names leave the mangled
  // name unchanged.
  bool first = true;
  for (const SignatureParameter& parameter : signature.parameters) {
    if (!first) buffer.push_back('_');
    first = false;
    checkInternal(parameter.type != nullptr);
    parameter.type->appendMangledName(buffer);
    dropTerminator(buffer);
  }
  buffer.push_back('\0');
}

void appendSignatureText(const FunctionSignature& signature, InlineByteVector& buffer,
                         MatrixOrder defaultOrder, bool withResult, bool withParameterNames) {
  checkInternal(!signature.name.empty());
  buffer.clear();
  if (withResult) {
    checkInternal(signature.resultType != nullptr);
    signature.resultType->appendText(buffer, defaultOrder, false, true);
    dropTerminator(buffer);
    buffer.push_back(' ');
  }
  appendString(buffer, signature.name);
  buffer.push_back('(');
  bool first = true;
  for (const SignatureParameter& parameter : signature.parameters) {
    if (!first) appendString(buffer, ", ");
    first = false;
    // A temporary record serves only to turn the direction code into a token kind whose spelling
    // can be printed, so an empty location is enough.
    QualifierRecord direction;
    direction.init(SourceLocation(), parameter.direction);
    if (parameter.direction != DIRECTION_NONE) {
      appendString(buffer, getTokenKindName(direction.getDirectionTokenKind(), 1));
      buffer.push_back(' ');
    }
    checkInternal(parameter.type != nullptr);
    parameter.type->appendText(buffer, defaultOrder, false, true);
    dropTerminator(buffer);
    if (withParameterNames && !parameter.name.empty()) {
      buffer.push_back(' ');
      appendString(buffer, parameter.name);
    }
  }
  buffer.push_back(')');
  buffer.push_back('\0');
}

// Overwrites the result and name and clears both lists, so a signature object can be filled again
// for another function.
void buildFunctionSignature(const Declaration& declaration, FunctionSignature& signature,
                            bool useAlternateResult, AstType* const* argumentTypes,
                            std::uint32_t argumentCount) {
  const FunctionLikeDecl* function = declaration.castAs<FunctionLikeDecl>();
  checkInternal(function->getName() != nullptr);
  signature.resultType = function->getType();
  if (useAlternateResult) {
    // Any other kind of function, or a texture function with no alternate stored, keeps the
    // declared result set above.
    if (const auto* texture = function->getAs<BuiltinTextureFunctionDecl>()) {
      if (texture->getAlternateResultType() != nullptr)
        signature.resultType = texture->getAlternateResultType();
    }
  }
  signature.name = function->getName()->getNameRef();

  signature.enclosingRecords.clear();
  // Climbs from the function outwards and stops at the first owner that is not a record. An
  // unnamed record still adds an empty entry, which keeps its level in the chain and is later
  // mangled as "?struct".
  for (const DeclContext* owner = function->getOwner();
       owner != nullptr && owner->getTag() == DeclContextTag::RECORD;) {
    const Declaration* record = owner->getOwnerDecl();
    signature.enclosingRecords.push_back(record->getName() != nullptr ? record->getName()->getNameRef()
                                                                      : StringRef());
    owner = record->getOwner();
  }

  signature.parameters.clear();
  // Counts only PARAMETER declarations, as the skip below comes before the increment. With another
  // kind of declaration between two parameters, the second parameter still reads argumentTypes[1].
  std::uint32_t index = 0;
  for (const Declaration* parameter : function->getParameters()) {
    if (parameter->getKind() != DeclKind::PARAMETER) continue;
    const auto* value = parameter->castAs<ParameterDecl>();
    SignatureParameter entry;
    entry.type = value->getType();
    // An unsized array parameter takes the type of the argument it was called with; a
    // list too short for it leaves the parameter's own type.
    if (argumentTypes != nullptr && value->isUnsizedArrayParameter() && index < argumentCount &&
        argumentTypes[index] != nullptr)
      entry.type = argumentTypes[index];
    entry.direction = value->getDirectionCode();
    if (value->getName() != nullptr) entry.name = value->getName()->getNameRef();
    signature.parameters.push_back(entry);
    ++index;
  }
}

void appendMangledName(const Declaration& function, InlineByteVector& buffer,
                       AstType* const* argumentTypes, std::uint32_t argumentCount) {
  // Asks for the declared result, so an alternate texture result never affects this name. Argument
  // types can, through unsized array parameters.
  FunctionSignature signature;
  buildFunctionSignature(function, signature, false, argumentTypes, argumentCount);
  appendMangledFunctionName(signature, buffer);
}

}  // namespace vorna
