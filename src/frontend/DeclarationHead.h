// The records a declaration is gathered into while it is parsed: DeclSpec (specifiers,
// qualifiers and the one type specifier), Declarator (one declared name with its array
// dimensions, parameters, binding semantic and attributes) and the lists that travel
// with them.
#pragma once

#include <cstdint>

#include "diagnostics/DiagnosticIds.h"
#include "preprocessor/Token.h"
#include "support/Containers.h"
#include "support/InlineVector.h"
#include "support/SourceLocation.h"

namespace vorna {

class Declaration;
class Expression;
class IdentifierInfo;
class Parser;
enum class StdlibAttributeKind : std::uint32_t;

// Where one specifier was written: the location and length of its token.
struct TokenPosition {
  SourceLocation location;
  std::uint32_t length = 0;

  static TokenPosition of(const Token& token) { return TokenPosition{token.location, token.length}; }
  bool isValid() const { return location.isValid(); }
  SourceRange getRange() const {
    return SourceRange{location, static_cast<std::int32_t>(length)};
  }
};

class DeclSpec {
public:
  // The recorded positions, one per kind of specifier.
  enum PositionSlot : std::uint32_t {
    DIRECTION_POSITION,
    STORAGE_CLASS_POSITION,
    TYPE_POSITION,
    CONST_POSITION,
    INLINE_POSITION,
    NATIVE_COLOR_POSITION,
    MULTISAMPLE_POSITION,
    PACKED_POSITION,
    REG_FORMAT_POSITION,
    NO_STRIP_POSITION,
    SIGNEDNESS_POSITION,
    MATRIX_ORDER_POSITION,
    // Never set by the parser.
    EXTRA_POSITION,
    POSITION_COUNT,
  };

  explicit DeclSpec(Parser& parser) { init(parser); }
  void init(Parser& parser);

  // Specifier setters. A clash is reported at the new token, makes the record invalid and
  // keeps the earlier value. A kind outside a setter's range is an internal error.
  void setDirection(TokenKind kind, TokenPosition position);
  void setStorageClass(TokenKind kind, TokenPosition position);
  void setSignedness(TokenKind kind, TokenPosition position);
  void setConst(TokenKind kind, TokenPosition position);
  void setInline(TokenKind kind, TokenPosition position);
  void setNativeColor(TokenKind kind, TokenPosition position);
  void setMsaaMode(TokenKind kind, TokenPosition position);
  void setPacked(TokenKind kind, TokenPosition position);
  void setRegFormat(TokenKind kind, TokenPosition position);
  void setNoStrip(TokenKind kind, TokenPosition position);
  // The last one wins.
  void setMatrixOrder(TokenKind kind, TokenPosition position);

  // A type keyword (with the dimensions of its suffix); "matrix" and "vector" are
  // recorded as the float types they stand for.
  void setTypeKeyword(const Token& token);
  // A type given by a declaration: a struct (KW_STRUCT), typedef name (KW_TYPEDEF), type
  // name (TYPE_NAME) or uniform block (KW_UNIFORM). False after a clash.
  bool setTypeDeclaration(TokenKind kind, TokenPosition position, Declaration* declaration,
                          bool definesBody);
  // Reports a second type specifier written at `position`; `declaration` is the one the
  // new specifier names (null for a keyword).
  void reportTypeClash(TokenKind kind, std::uint32_t firstDimension, std::uint32_t secondDimension,
                       Declaration* declaration, const TokenPosition& position);

  // The smallest range covering every recorded position.
  SourceRange getSourceRange() const;

  TokenKind getDirection() const { return direction_; }
  TokenKind getStorageClass() const { return storageClass_; }
  TokenKind getTypeKind() const { return typeKind_; }
  TokenKind getTypeQualifier() const { return typeQualifier_; }
  TokenKind getSignedness() const { return signedness_; }
  TokenKind getMatrixOrder() const { return matrixOrder_; }
  TokenKind getMultisampleMode() const { return multisample_; }
  // Vector size or matrix columns.
  std::uint32_t getSecondDimension() const { return secondDimension_; }
  // Matrix rows.
  std::uint32_t getFirstDimension() const { return firstDimension_; }
  bool isInline() const { return (flags_ & INLINE_FLAG) != 0; }
  bool isPacked() const { return (flags_ & PACKED_FLAG) != 0; }
  bool isRegFormat() const { return (flags_ & REG_FORMAT_FLAG) != 0; }
  bool isNativeColor() const { return (flags_ & NATIVE_COLOR_FLAG) != 0; }
  bool isNoStrip() const { return (flags_ & NO_STRIP_FLAG) != 0; }
  bool isInvalid() const { return invalid_ != 0; }
  void setInvalid() { invalid_ = 1; }
  bool definesBody() const { return definesBody_ != 0; }
  Parser* getParser() const { return parser_; }
  Declaration* getTypeDeclaration() const { return typeDeclaration_; }
  const TokenPosition& getPosition(PositionSlot slot) const { return positions_[slot]; }
  bool hasType() const { return typeKind_ != TokenKind::UNKNOWN; }

private:
  enum Flag : std::uint8_t {
    INLINE_FLAG = 0x1,
    PACKED_FLAG = 0x2,
    REG_FORMAT_FLAG = 0x4,
    NATIVE_COLOR_FLAG = 0x8,
    NO_STRIP_FLAG = 0x10,
  };

  // A clash of two keyword specifiers, reported with both kind names and the token range
  // at the earlier position.
  void reportKindClash(DiagnosticId id, TokenKind kind, TokenKind previous,
                       const TokenPosition& position, const TokenPosition& previousPosition);
  // A repeated flag specifier; the previous range is either the earlier position itself
  // or the token range found there.
  void reportRepeat(DiagnosticId id, const TokenPosition& position,
                    const TokenPosition& previousPosition, bool previousAsTokenRange);
  void setFlag(Flag flag, DiagnosticId id, PositionSlot slot, TokenPosition position,
               bool previousAsTokenRange);
  // Sets a keyword specifier that may be written once; a second one is a kind clash.
  void setKindOnce(TokenKind& field, DiagnosticId id, PositionSlot slot, TokenKind kind,
                   TokenPosition position);

  TokenKind direction_;
  TokenKind storageClass_;
  TokenKind typeKind_;
  TokenKind typeQualifier_;
  TokenKind signedness_;
  TokenKind matrixOrder_;
  TokenKind multisample_;
  std::uint8_t secondDimension_;
  std::uint8_t firstDimension_;
  std::uint8_t flags_;
  std::uint8_t invalid_;
  std::uint8_t definesBody_;
  Parser* parser_;
  Declaration* typeDeclaration_;
  TokenPosition positions_[POSITION_COUNT];
};

struct ParameterEntry {
  IdentifierInfo* name;  // null when unnamed
  SourceLocation nameLocation;
  // The ',' that follows; invalid for the last parameter.
  SourceLocation commaLocation;
  Declaration* declaration;
};

struct ArrayDimension {
  SourceLocation openLocation;
  SourceLocation closeLocation;
  Expression* size;  // null for empty brackets
};

// One attribute of an __attribute__ list with its literal arguments.
class DeclAttribute {
public:
  DeclAttribute(IdentifierInfo* name, SourceLocation location) : name_(name), location_(location) {}

  IdentifierInfo* getName() const { return name_; }
  SourceLocation getLocation() const { return location_; }
  StdlibAttributeKind getKind() const;
  // The location is recorded when the token has one; the counts must agree before.
  void appendArgument(Expression* argument, const Token& token);
  const InlineVector<Expression*, 8>& getArguments() const { return arguments_; }
  const InlineVector<SourceLocation, 8>& getArgumentLocations() const { return argumentLocations_; }

private:
  IdentifierInfo* name_;
  SourceLocation location_;
  InlineVector<Expression*, 8> arguments_;
  InlineVector<SourceLocation, 8> argumentLocations_;
};

class Declarator {
public:
  Declarator(DeclSpec& declSpec, bool nameOptional) { init(declSpec, nameOptional); }
  // Clears everything.
  void init(DeclSpec& declSpec, bool nameOptional);

  // A second name, or a name of 65536 bytes or more, is an internal error.
  void setName(IdentifierInfo* name, TokenPosition position);
  // The struct that qualifies an out-of-line method name; needs the name.
  void setQualifier(Declaration* qualifier);
  // A declarator that declares no name; only where the name is optional.
  void setAbstract();
  // Makes the declarator ready for the next one of the same declaration: forgets the
  // name, the array dimensions, the semantic and the function and invalid marks, and
  // keeps the DeclSpec, the parameters and attributes and the rest.
  void resetForNext();

  // A binding semantic, or a register binding when registerLocation is valid.
  void setSemantic(IdentifierInfo* name, SourceLocation location, SourceLocation registerLocation);
  // A semantic written with a bracketed index.
  void setIndexedSemantic(IdentifierInfo* name, SourceLocation location, Expression* index);

  void beginParameters(SourceLocation openLocation);
  void endParameters(SourceLocation closeLocation);
  void setHasBody();
  void appendParameter(const ParameterEntry& entry);
  void appendAttribute(const DeclAttribute& attribute);
  void appendArrayDimension(SourceLocation openLocation, SourceLocation closeLocation, Expression* size);
  void appendUnsizedArrayDimension(SourceLocation openLocation, SourceLocation closeLocation);
  // Whether a function declarator carries the "Intrinsic" attribute.
  bool hasIntrinsicAttribute() const;

  DeclSpec& getDeclSpec() const { return *declSpec_; }
  bool isNameOptional() const { return nameOptional_ != 0; }
  bool isFunction() const { return isFunction_ != 0; }
  bool isArray() const { return isArray_ != 0; }
  bool isInvalid() const { return invalid_ != 0; }
  void setInvalid() { invalid_ = 1; }
  bool hasName() const { return name_ != nullptr; }
  IdentifierInfo* getName() const { return name_; }
  SourceLocation getNameLocation() const { return nameLocation_; }
  std::uint32_t getNameLength() const { return nameLength_; }
  Declaration* getQualifier() const { return qualifier_; }
  IdentifierInfo* getSemantic() const { return semantic_; }
  SourceLocation getSemanticLocation() const { return semanticLocation_; }
  SourceLocation getRegisterLocation() const { return registerLocation_; }
  Expression* getSemanticIndex() const { return semanticIndex_; }
  SourceLocation getParametersOpenLocation() const { return parametersOpen_; }
  SourceLocation getParametersCloseLocation() const { return parametersClose_; }
  const InlineVector<ParameterEntry, 4>& getParameters() const { return parameters_; }
  const Vector<DeclAttribute>& getAttributes() const { return attributes_; }
  bool hasBody() const { return hasBody_ != 0; }
  const InlineVector<ArrayDimension, 2>& getArrayDimensions() const { return dimensions_; }

private:
  std::uint8_t nameOptional_;
  std::uint8_t isFunction_;
  std::uint8_t isArray_;
  std::uint8_t invalid_;
  SourceLocation nameLocation_;
  std::uint32_t nameLength_;
  IdentifierInfo* name_;
  DeclSpec* declSpec_;
  Declaration* qualifier_;
  IdentifierInfo* semantic_;
  SourceLocation semanticLocation_;
  SourceLocation registerLocation_;
  Expression* semanticIndex_;
  SourceLocation parametersOpen_;
  SourceLocation parametersClose_;
  InlineVector<ParameterEntry, 4> parameters_;
  Vector<DeclAttribute> attributes_;
  std::uint8_t hasBody_;
  InlineVector<ArrayDimension, 2> dimensions_;
};

// Argument and initializer lists with the commas between their elements.
class ExpressionList {
public:
  // The comma location is recorded when valid; the counts must agree before.
  void append(Expression* expression, SourceLocation commaLocation);

  bool isInvalid() const { return invalid_ != 0; }
  void setInvalid() { invalid_ = 1; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(expressions_.size()); }
  bool empty() const { return expressions_.empty(); }
  Expression* operator[](std::uint32_t index) const { return expressions_[index]; }
  const InlineVector<Expression*, 8>& getExpressions() const { return expressions_; }
  const InlineVector<SourceLocation, 8>& getCommaLocations() const { return commas_; }

private:
  std::uint32_t invalid_ = 0;
  InlineVector<Expression*, 8> expressions_;
  InlineVector<SourceLocation, 8> commas_;
};

// "float", "float3", "float4x4": a type keyword's name with its dimensions.
void formatTypeKeyword(TokenKind kind, std::uint32_t firstDimension, std::uint32_t secondDimension,
                       InlineByteVector& out);

}  // namespace vorna
