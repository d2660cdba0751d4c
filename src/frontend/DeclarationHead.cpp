// DeclSpec, Declarator and the lists that travel with them: the setters with their rules
// for repeated and clashing specifiers.
#include "frontend/DeclarationHead.h"

#include "frontend/Parser.h"
#include "frontend/SemanticActions.h"
#include "frontend/StdlibAttributes.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Collects the specifiers and declarator parts the parser reads, one setter call per token, into
// DeclSpec and Declarator records. A DeclSpec setter first checks that the token kind belongs to
// its group, then stores the kind with its position. In most groups a second specifier is reported
// through the parser and marks the DeclSpec invalid, while the first one stays in force. A
// Declarator borrows its DeclSpec and is filled in order: name before qualifier, and
// beginParameters before parameters, attributes or a body. Breaking that order is an internal
// error, not a diagnostic.
bool inKindRange(TokenKind kind, TokenKind first, TokenKind last) {
  return tokenKindValue(kind) >= tokenKindValue(first) && tokenKindValue(kind) <= tokenKindValue(last);
}

void checkKindRange(TokenKind kind, TokenKind first, TokenKind last) {
  checkInternal(inKindRange(kind, first, last));
}

}  // namespace

// Writes the keyword's spelling followed by its dimensions: 3 and 4 after float give "float3x4", 0
// and 4 give "float4", and two zeros give plain "float". Each dimension prints as one digit. The
// closing NUL is counted in the size, so out.data() can be used as a C string.
void formatTypeKeyword(TokenKind kind, std::uint32_t firstDimension, std::uint32_t secondDimension,
                       InlineByteVector& out) {
  out.clear();
  for (const char* c = getTokenKindName(kind); *c != '\0'; ++c) out.push_back(*c);
  if (firstDimension != 0) {
    out.push_back(static_cast<char>('0' + firstDimension % 10));
    out.push_back('x');
  }
  if (secondDimension != 0) out.push_back(static_cast<char>('0' + secondDimension % 10));
  out.push_back('\0');
}

// ---- DeclSpec ------------------------------------------------------------------------------

void DeclSpec::init(Parser& parser) {
  // UNKNOWN marks a group as not yet given; the setters test for it to tell a first specifier from
  // a repeated one.
  direction_ = TokenKind::UNKNOWN;
  storageClass_ = TokenKind::UNKNOWN;
  typeKind_ = TokenKind::UNKNOWN;
  typeQualifier_ = TokenKind::UNKNOWN;
  signedness_ = TokenKind::UNKNOWN;
  matrixOrder_ = TokenKind::UNKNOWN;
  multisample_ = TokenKind::UNKNOWN;
  secondDimension_ = 1;
  firstDimension_ = 1;
  flags_ = 0;
  invalid_ = 0;
  definesBody_ = 0;
  parser_ = &parser;
  typeDeclaration_ = nullptr;
  // getSourceRange unites whatever valid positions it finds, so positions left from an earlier
  // declaration would stretch the new range.
  for (TokenPosition& position : positions_) position = TokenPosition{};
}

// Names both keywords in the message and points at the earlier one. It changes nothing but
// invalid_, so the first keyword and its position stay in force.
void DeclSpec::reportKindClash(DiagnosticId id, TokenKind kind, TokenKind previous,
                               const TokenPosition& position, const TokenPosition& previousPosition) {
  parser_->diagnoseAt(id, position.location)
      .addString(getTokenKindName(kind))
      .addString(getTokenKindName(previous))
      .addTokenRangeAt(previousPosition.location);
  invalid_ = 1;
}

// For specifiers where naming both keywords would add nothing. The flag picks how the earlier one
// is marked: by its location alone as a token range, or by the full range stored with it.
void DeclSpec::reportRepeat(DiagnosticId id, const TokenPosition& position,
                            const TokenPosition& previousPosition, bool previousAsTokenRange) {
  DiagnosticBuilder builder = parser_->diagnoseAt(id, position.location);
  if (previousAsTokenRange)
    builder.addTokenRangeAt(previousPosition.location);
  else
    builder.addSourceRange(previousPosition.getRange());
  builder.emit();
  invalid_ = 1;
}

// Shared by the on/off specifiers. On a repeat the slot still holds the first occurrence, which is
// what the report needs as the previous position, so it must not be overwritten before the check.
void DeclSpec::setFlag(Flag flag, DiagnosticId id, PositionSlot slot, TokenPosition position,
                       bool previousAsTokenRange) {
  if ((flags_ & flag) != 0) {
    reportRepeat(id, position, positions_[slot], previousAsTokenRange);
    return;
  }
  flags_ = static_cast<std::uint8_t>(flags_ | flag);
  positions_[slot] = position;
}

void DeclSpec::setDirection(TokenKind kind, TokenPosition position) {
  checkKindRange(kind, TokenKind::KW_IN, TokenKind::KW_INOUT);
  if (direction_ == TokenKind::UNKNOWN) {
    direction_ = kind;
    positions_[DIRECTION_POSITION] = position;
    return;
  }
  // "in" and "out" in either order merge into "inout", and the position moves to the second
  // keyword. Every other pair clashes, repeats included: for "in out in" the third word is
  // reported against "inout" at the position of "out".
  if ((direction_ == TokenKind::KW_IN && kind == TokenKind::KW_OUT) ||
      (direction_ == TokenKind::KW_OUT && kind == TokenKind::KW_IN)) {
    direction_ = TokenKind::KW_INOUT;
    positions_[DIRECTION_POSITION] = position;
    return;
  }
  reportKindClash(diag::frontend::ARGUMENT_QUALIFIER_CLASH, kind, direction_, position,
                  positions_[DIRECTION_POSITION]);
}

// Sets a group that takes a single keyword. The same keyword given twice counts as a clash too, so
// "const const" is reported with "const" as both names. The field is passed by reference and must
// belong to the same group as the slot, or the report would point at the wrong token.
void DeclSpec::setKindOnce(TokenKind& field, DiagnosticId id, PositionSlot slot, TokenKind kind,
                           TokenPosition position) {
  if (field != TokenKind::UNKNOWN) {
    reportKindClash(id, kind, field, position, positions_[slot]);
    return;
  }
  field = kind;
  positions_[slot] = position;
}

void DeclSpec::setStorageClass(TokenKind kind, TokenPosition position) {
  checkKindRange(kind, TokenKind::KW_TYPEDEF, TokenKind::KW_UNIFORM);
  setKindOnce(storageClass_, diag::frontend::STORAGE_CLASS_CLASH, STORAGE_CLASS_POSITION, kind,
              position);
}

void DeclSpec::setSignedness(TokenKind kind, TokenPosition position) {
  checkKindRange(kind, TokenKind::KW_SIGNED, TokenKind::KW_UNSIGNED);
  setKindOnce(signedness_, diag::frontend::SIGNEDNESS_QUALIFIER_CLASH, SIGNEDNESS_POSITION, kind,
              position);
}

void DeclSpec::setConst(TokenKind kind, TokenPosition position) {
  checkKindRange(kind, TokenKind::KW_CONST, TokenKind::KW_CONST);
  setKindOnce(typeQualifier_, diag::frontend::TYPE_QUALIFIER_CLASH, CONST_POSITION, kind,
              position);
}

void DeclSpec::setInline(TokenKind kind, TokenPosition position) {
  checkKindRange(kind, TokenKind::KW_INLINE, TokenKind::KW_INLINE);
  setFlag(INLINE_FLAG, diag::frontend::MULTIPLE_INLINE_SPECIFIERS, INLINE_POSITION, position, false);
}

void DeclSpec::setNativeColor(TokenKind kind, TokenPosition position) {
  checkKindRange(kind, TokenKind::KW_NATIVECOLOR, TokenKind::KW_NATIVECOLOR);
  setFlag(NATIVE_COLOR_FLAG, diag::frontend::MULTIPLE_NATIVECOLOR_SPECIFIERS, NATIVE_COLOR_POSITION,
          position, false);
}

void DeclSpec::setMsaaMode(TokenKind kind, TokenPosition position) {
  checkKindRange(kind, TokenKind::KW_MSAA2X, TokenKind::KW_MSAA);
  // Any second multisample keyword is reported as a repeat, whether or not it equals the first.
  if (multisample_ != TokenKind::UNKNOWN) {
    reportRepeat(diag::frontend::MULTIPLE_MSAA_MODE_SPECIFIERS, position,
                 positions_[MULTISAMPLE_POSITION], false);
    return;
  }
  multisample_ = kind;
  positions_[MULTISAMPLE_POSITION] = position;
}

void DeclSpec::setPacked(TokenKind kind, TokenPosition position) {
  checkKindRange(kind, TokenKind::KW_PACKED, TokenKind::KW_PACKED);
  setFlag(PACKED_FLAG, diag::frontend::MULTIPLE_PACKED_SPECIFIERS, PACKED_POSITION, position, true);
}

void DeclSpec::setRegFormat(TokenKind kind, TokenPosition position) {
  checkKindRange(kind, TokenKind::KW_REGFORMAT, TokenKind::KW_REGFORMAT);
  setFlag(REG_FORMAT_FLAG, diag::frontend::MULTIPLE_REGFORMAT_SPECIFIERS, REG_FORMAT_POSITION,
          position, true);
}

void DeclSpec::setNoStrip(TokenKind kind, TokenPosition position) {
  checkKindRange(kind, TokenKind::KW_NOSTRIP, TokenKind::KW_NOSTRIP);
  setFlag(NO_STRIP_FLAG, diag::frontend::MULTIPLE_NOSTRIP_SPECIFIERS, NO_STRIP_POSITION, position,
          true);
}

// Unlike the other setters, this one accepts a repeat: the last keyword wins, with its position,
// and nothing is reported.
void DeclSpec::setMatrixOrder(TokenKind kind, TokenPosition position) {
  checkKindRange(kind, TokenKind::KW_COLUMN_MAJOR, TokenKind::KW_ROW_MAJOR);
  matrixOrder_ = kind;
  positions_[MATRIX_ORDER_POSITION] = position;
}

void DeclSpec::setTypeKeyword(const Token& token) {
  checkKindRange(token.kind, TokenKind::KW_VOID, TokenKind::KW_STRING);
  // The token packs both dimensions into one value, the first above the low four bits: 0x34 gives
  // 3 and 4, and 0x04 gives 0 and 4, a vector without a first dimension.
  std::uint32_t first = token.dimension >> 4;
  std::uint32_t second = token.dimension & 0xF;
  TokenKind kind = token.kind;
  // The bare "matrix" and "vector" keywords become float 4x4 and float 4, replacing the token's
  // own dimensions. This comes before the clash check so that a report spells the type as
  // "float4x4" or "float4".
  if (kind == TokenKind::KW_MATRIX) {
    kind = TokenKind::KW_FLOAT;
    first = 4;
    second = 4;
  } else if (kind == TokenKind::KW_VECTOR) {
    kind = TokenKind::KW_FLOAT;
    first = 0;
    second = 4;
  }
  if (hasType()) {
    reportTypeClash(kind, first, second, nullptr, TokenPosition::of(token));
    return;
  }
  typeKind_ = kind;
  firstDimension_ = static_cast<std::uint8_t>(first);
  secondDimension_ = static_cast<std::uint8_t>(second);
  positions_[TYPE_POSITION] = TokenPosition::of(token);
  typeDeclaration_ = nullptr;
}

// Takes a struct, typedef, type name or uniform block as the type. Returns false after a clash, in
// which case the earlier type is kept and neither the declaration nor definesBody is recorded.
bool DeclSpec::setTypeDeclaration(TokenKind kind, TokenPosition position, Declaration* declaration,
                                  bool definesBody) {
  checkInternal(kind == TokenKind::KW_STRUCT || kind == TokenKind::KW_TYPEDEF ||
                kind == TokenKind::TYPE_NAME || kind == TokenKind::KW_UNIFORM);
  checkInternal(declaration != nullptr);
  if (hasType()) {
    reportTypeClash(kind, 0, 0, declaration, position);
    return false;
  }
  typeKind_ = kind;
  positions_[TYPE_POSITION] = position;
  firstDimension_ = 0;
  secondDimension_ = 0;
  definesBody_ = definesBody ? 1 : 0;
  typeDeclaration_ = declaration;
  return true;
}

void DeclSpec::reportTypeClash(TokenKind kind, std::uint32_t firstDimension,
                               std::uint32_t secondDimension, Declaration* declaration,
                               const TokenPosition& position) {
  // Set before the texture case returns early, so that both kinds of report leave the DeclSpec
  // invalid.
  invalid_ = 1;
  // A "texture" keyword after a complete type is reported as an attempt to use it as an
  // identifier, as in "float4 texture", rather than as two clashing types.
  if (kind == TokenKind::KW_TEXTURE) {
    parser_->diagnoseAt(diag::frontend::TEXTURE_KEYWORD_AS_IDENTIFIER, position.location).emit();
    return;
  }
  // Two buffers are needed because the returned names may point into them, and both names must
  // stay readable until the diagnostic is built.
  InlineByteVector newText;
  InlineByteVector oldText;
  auto describe = [this](TokenKind typeKind, std::uint32_t first, std::uint32_t second,
                         Declaration* typeDeclaration, InlineByteVector& out) -> const char* {
    if (typeKind == TokenKind::KW_STRUCT || typeKind == TokenKind::KW_TYPEDEF)
      return parser_->getActions().getDeclarationName(typeDeclaration);
    formatTypeKeyword(typeKind, first, second, out);
    return out.data();
  };
  const char* newName = describe(kind, firstDimension, secondDimension, declaration, newText);
  const char* oldName = describe(typeKind_, firstDimension_, secondDimension_, typeDeclaration_, oldText);
  parser_->diagnoseAt(diag::frontend::TYPE_SPECIFIER_CLASH, position.location)
      .addString(newName)
      .addString(oldName)
      .addTokenRangeAt(positions_[TYPE_POSITION].location)
      .emit();
}

SourceRange DeclSpec::getSourceRange() const {
  SourceRange range;
  for (const TokenPosition& position : positions_)
    if (position.isValid()) range = SourceRange::unite(range, position.getRange());
  return range;
}

// ---- DeclAttribute, ExpressionList ----------------------------------------------------------

StdlibAttributeKind DeclAttribute::getKind() const { return getStdlibAttributeKind(name_); }

void DeclAttribute::appendArgument(Expression* argument, const Token& token) {
  // Each earlier argument must have brought a valid location. One appended without it leaves the
  // lists uneven, so it has to be the last; another append would fail here.
  checkInternal(arguments_.size() == argumentLocations_.size());
  arguments_.push_back(argument);
  if (token.location.isValid()) argumentLocations_.push_back(token.location);
}

void ExpressionList::append(Expression* expression, SourceLocation commaLocation) {
  // Every expression but the last needs its comma: after "a, b" there are two expressions and one
  // comma, and a further append fails this check.
  checkInternal(expressions_.size() == commas_.size());
  expressions_.push_back(expression);
  if (commaLocation.isValid()) commas_.push_back(commaLocation);
}

// ---- Declarator ------------------------------------------------------------------------------

void Declarator::init(DeclSpec& declSpec, bool nameOptional) {
  nameOptional_ = nameOptional ? 1 : 0;
  isFunction_ = 0;
  isArray_ = 0;
  invalid_ = 0;
  nameLocation_ = SourceLocation();
  nameLength_ = 0;
  name_ = nullptr;
  declSpec_ = &declSpec;
  qualifier_ = nullptr;
  semantic_ = nullptr;
  semanticLocation_ = SourceLocation();
  registerLocation_ = SourceLocation();
  semanticIndex_ = nullptr;
  parametersOpen_ = SourceLocation();
  parametersClose_ = SourceLocation();
  parameters_.clear();
  attributes_.clear();
  hasBody_ = 0;
  dimensions_.clear();
}

void Declarator::setName(IdentifierInfo* name, TokenPosition position) {
  checkInternal(name_ == nullptr && name != nullptr && position.length < 65536);
  name_ = name;
  nameLocation_ = position.location;
  nameLength_ = position.length;
}

void Declarator::setQualifier(Declaration* qualifier) {
  // The name has to be set first; setName itself leaves the qualifier alone.
  checkInternal(name_ != nullptr);
  qualifier_ = qualifier;
}

// Stores nothing: a null name_ already means abstract. It only checks that no name was set and
// that init allowed leaving it out.
void Declarator::setAbstract() { checkInternal(name_ == nullptr && nameOptional_ != 0); }

// Prepares for the next declarator of the same declaration. In "float a[2], b" the dimensions and
// semantic of a must not reach b, while declSpec_ and nameOptional_ stay because both share the
// specifiers.
void Declarator::resetForNext() {
  isFunction_ = 0;
  isArray_ = 0;
  invalid_ = 0;
  name_ = nullptr;
  nameLocation_ = SourceLocation();
  nameLength_ = 0;
  semantic_ = nullptr;
  semanticLocation_ = SourceLocation();
  registerLocation_ = SourceLocation();
  dimensions_.clear();
}

void Declarator::setSemantic(IdentifierInfo* name, SourceLocation location,
                             SourceLocation registerLocation) {
  checkInternal(semantic_ == nullptr && name != nullptr && location.isValid());
  semantic_ = name;
  semanticLocation_ = location;
  registerLocation_ = registerLocation;
  // resetForNext does not touch the index, so a plain semantic clears it here; otherwise it could
  // pick up the index of an earlier declarator.
  semanticIndex_ = nullptr;
}

void Declarator::setIndexedSemantic(IdentifierInfo* name, SourceLocation location, Expression* index) {
  // A declarator takes one semantic, plain or indexed; a second call before a reset is an internal
  // error.
  checkInternal(semantic_ == nullptr && name != nullptr && location.isValid() && index != nullptr);
  semantic_ = name;
  semanticLocation_ = location;
  registerLocation_ = SourceLocation();
  semanticIndex_ = index;
}

void Declarator::beginParameters(SourceLocation openLocation) {
  // This mark is what setHasBody and the parameter and attribute appends check for, so an empty
  // list such as "f()" must still pass through here.
  isFunction_ = 1;
  parametersOpen_ = openLocation;
}

void Declarator::endParameters(SourceLocation closeLocation) { parametersClose_ = closeLocation; }

void Declarator::setHasBody() {
  checkInternal(isFunction_ != 0);
  hasBody_ = 1;
}

void Declarator::appendParameter(const ParameterEntry& entry) {
  checkInternal(isFunction_ != 0);
  parameters_.push_back(entry);
}

void Declarator::appendAttribute(const DeclAttribute& attribute) {
  checkInternal(isFunction_ != 0);
  attributes_.push_back(attribute);
}

void Declarator::appendArrayDimension(SourceLocation openLocation, SourceLocation closeLocation,
                                      Expression* size) {
  checkInternal(openLocation.isValid() && closeLocation.isValid() && size != nullptr);
  // Dimensions are kept in the order they are appended, so "a[2][3]" read left to right stores 2
  // before 3.
  dimensions_.push_back(ArrayDimension{openLocation, closeLocation, size});
  isArray_ = 1;
}

void Declarator::appendUnsizedArrayDimension(SourceLocation openLocation, SourceLocation closeLocation) {
  checkInternal(openLocation.isValid() && closeLocation.isValid());
  // A null size is what tells "[]" from a sized dimension, which is why the sized version insists
  // on an expression.
  dimensions_.push_back(ArrayDimension{openLocation, closeLocation, nullptr});
  isArray_ = 1;
}

bool Declarator::hasIntrinsicAttribute() const {
  // resetForNext clears isFunction_ but keeps attributes_, so this test stops a later non-function
  // declarator from answering with an earlier function's attributes.
  if (!isFunction_) return false;
  for (const DeclAttribute& attribute : attributes_)
    if (attribute.getKind() == StdlibAttributeKind::INTRINSIC) return true;
  return false;
}

}  // namespace vorna
