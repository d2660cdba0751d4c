// Parsing declaration specifiers, type specifiers (keywords, structs, uniform blocks,
// qualified type names), declarators, parameter lists, binding semantics and the
// attribute lists of the standard-library text.
#include "frontend/Parser.h"

#include "frontend/SemanticActions.h"
#include "preprocessor/IdentifierTable.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Both ends are inclusive and the test relies on the numeric order of TokenKind. Moving an
// enumerator, or adding one between two ends used in this file, changes which keywords the callers
// accept.
bool inKindRange(TokenKind kind, TokenKind first, TokenKind last) {
  return tokenKindValue(kind) >= tokenKindValue(first) && tokenKindValue(kind) <= tokenKindValue(last);
}

bool isTypeKeyword(TokenKind kind) { return inKindRange(kind, TokenKind::KW_VOID, TokenKind::KW_STRING); }


// Declarator names are limited to what a name position can record.
constexpr std::uint32_t MAX_NAME_LENGTH = 65535;

}  // namespace

// Reads qualifiers, one type specifier and qualifiers again, so `const float x` and `float const
// x` fill the same DeclSpec. The first invalid step ends the reading. Nothing is skipped here for
// that step: the caller sees the invalid DeclSpec and decides how to recover.
void Parser::parseDeclarationSpecifiers(DeclSpec& declSpec) {
  parseSpecifierQualifiers(declSpec, false);
  if (declSpec.isInvalid()) return;
  parseTypeSpecifier(declSpec);
  if (declSpec.isInvalid()) return;
  parseSpecifierQualifiers(declSpec, true);
}

// Takes qualifiers in any order until the first token that is not one, and leaves that token
// unread. The loop does not look for duplicates or clashes itself. It hands each keyword to the
// DeclSpec setter and goes on whatever the setter made of it. With `afterType` set, a type keyword
// is taken here as well.
void Parser::parseSpecifierQualifiers(DeclSpec& declSpec, bool afterType) {
  for (;;) {
    const Token token = peekToken();
    const TokenPosition position = TokenPosition::of(token);
    const TokenKind kind = token.kind;
    if (inKindRange(kind, TokenKind::KW_TYPEDEF, TokenKind::KW_UNIFORM)) {
      declSpec.setStorageClass(kind, position);
    } else if (kind == TokenKind::KW_INLINE) {
      declSpec.setInline(kind, position);
    } else if (inKindRange(kind, TokenKind::KW_MSAA2X, TokenKind::KW_MSAA)) {
      declSpec.setMsaaMode(kind, position);
    } else if (kind == TokenKind::KW_NATIVECOLOR) {
      declSpec.setNativeColor(kind, position);
    } else if (kind == TokenKind::KW_CONST) {
      declSpec.setConst(kind, position);
    } else if (kind == TokenKind::KW_PACKED) {
      declSpec.setPacked(kind, position);
    } else if (kind == TokenKind::KW_REGFORMAT) {
      declSpec.setRegFormat(kind, position);
    } else if (kind == TokenKind::KW_NOSTRIP) {
      declSpec.setNoStrip(kind, position);
    } else if (kind == TokenKind::KW_SIGNED || kind == TokenKind::KW_UNSIGNED) {
      declSpec.setSignedness(kind, position);
    } else if (kind == TokenKind::KW_COLUMN_MAJOR || kind == TokenKind::KW_ROW_MAJOR) {
      declSpec.setMatrixOrder(kind, position);
    } else if (inKindRange(kind, TokenKind::KW_IN, TokenKind::KW_INOUT)) {
      declSpec.setDirection(kind, position);
      // A direction after the type, as in `float in x`, is accepted in both modes; pedantic mode
      // only adds a diagnostic.
      if (afterType && isPedantic())
        diagnoseAtToken(diag::frontend::ARGUMENT_QUALIFIER_AFTER_TYPE_NAME, token);
    } else if (afterType && isTypeKeyword(kind)) {
      // A second type keyword can only clash with the type already read; the clash is
      // reported here rather than as a keyword where a name belongs.
      declSpec.setTypeKeyword(token);
    } else {
      return;
    }
    // Each branch but the last comes here, so every further turn of the loop has used up exactly
    // one token.
    consumeToken();
  }
}

// Chooses the form by the current token. The qualifiers must have been read before this call,
// because an unknown identifier counts as a type only when the storage class is already `uniform`.
// When no form fits, the token stays unread and the DeclSpec becomes invalid.
void Parser::parseTypeSpecifier(DeclSpec& declSpec) {
  const Token& token = peekToken();
  const TokenKind kind = token.kind;
  if (isTypeKeyword(kind)) {
    declSpec.setTypeKeyword(token);
    consumeToken();
    return;
  }
  if (kind == TokenKind::KW_CLASS || kind == TokenKind::KW_STRUCT) {
    parseStructSpecifier(declSpec);
    const Token& next = peekToken();
    // In `struct S { float a; } float b;` the second type cannot belong to the same declaration.
    // It has to be caught here: the qualifier pass that follows would otherwise take `float` as a
    // second type keyword, or `typedef` as a storage class.
    if (isTypeKeyword(next.kind) || next.is(TokenKind::KW_STRUCT) || next.is(TokenKind::KW_CLASS) ||
        next.is(TokenKind::KW_TYPEDEF)) {
      diagnoseAtToken(diag::frontend::UNEXPECTED_TOKEN_AFTER_STRUCT_DECLARATION, next)
          .addString(getTokenKindName(next.kind));
      declSpec.setInvalid();
    }
    return;
  }
  if (kind == TokenKind::TYPE_NAME) {
    parseTypeNameSpecifier(declSpec);
    return;
  }
  // An identifier that names no type is normally an error, but after `uniform` it names a new
  // block, as in `uniform Block { ... }`.
  if (kind == TokenKind::IDENTIFIER && declSpec.getStorageClass() == TokenKind::KW_UNIFORM) {
    parseUniformBlockSpecifier(declSpec);
    return;
  }
  diagnoseAtToken(diag::frontend::EXPECTED_TYPE_SPECIFIER_INSTEAD, token).addString(getTokenKindName(kind));
  declSpec.setInvalid();
}

// Handles both a reference to a known struct and a definition with or without a name. Each way out
// has either put a record into the DeclSpec or made it invalid. Members of a body can contain
// structs again and lead back here, so the guard limits the depth; if it refuses entry, no token
// is consumed.
void Parser::parseStructSpecifier(DeclSpec& declSpec) {
  NestingGuard guard(*this);
  if (!guard.entered()) {
    declSpec.setInvalid();
    return;
  }
  const Token& keyword = peekToken();
  checkInternal(keyword.is(TokenKind::KW_STRUCT) || keyword.is(TokenKind::KW_CLASS));
  const TokenPosition keywordPosition = TokenPosition::of(keyword);
  consumeToken();

  // A name that already stands for a type can only be referred to here, not defined. `struct S s`
  // takes the record behind S, while `struct S {` with a known S is a name clash and leaves the
  // brace unread.
  if (isToken(TokenKind::TYPE_NAME)) {
    const Token name = peekToken();
    // The declaration belongs to the token at lookahead position 0, so it must be fetched before
    // the name is consumed.
    Declaration* record = getActions().getRecordDeclOfTypeName(lookahead_.getTypeNameDecl(0));
    if (record == nullptr) {
      diagnoseAtToken(diag::frontend::NOT_A_STRUCT_NAME, name).addString(getDisplayText(name));
      declSpec.setInvalid();
      return;
    }
    declSpec.setTypeDeclaration(TokenKind::KW_STRUCT, TokenPosition::of(name), record, false);
    consumeToken();
    if (isToken(TokenKind::L_BRACE)) {
      diagnoseAtToken(diag::frontend::STRUCT_NAME_CLASH, peekToken());
      declSpec.setInvalid();
    }
    return;
  }

  IdentifierInfo* name = nullptr;
  TokenPosition namePosition;
  if (isToken(TokenKind::IDENTIFIER)) {
    const Token& token = peekToken();
    name = token.getIdentifierInfo();
    namePosition = TokenPosition::of(token);
    consumeToken();
  }
  // The actions see the struct before the brace is checked. A `struct S;` with an unknown S
  // therefore also reaches them, and is then rejected for its missing body.
  Declaration* record = getActions().beginStructDeclaration(getCurrentScope(), declSpec, keywordPosition.location,
                                                            name, namePosition.location);
  if (!isToken(TokenKind::L_BRACE)) {
    declSpec.setInvalid();
    skipAndDiagnose(peekToken(), diag::frontend::EXPECTED_BRACE_AFTER_STRUCT_DECLARATION, true, false,
                    TokenKind::R_BRACE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE);
    return;
  }
  // This test comes after the one for the brace, so skipBracketedGroup starts at a `{`.
  if (record == nullptr) {
    // The actions rejected the struct and said why; its body goes unread.
    declSpec.setInvalid();
    skipBracketedGroup();
    return;
  }
  // Returns only after the closing brace and the method bodies have been read. In `struct S { ...
  // } s;` the methods of S are therefore parsed before `s` is declared.
  parseRecordBody(record, false);
  // Only this call in the file passes true as the last argument, because only here has a struct
  // body been read. A struct without a name is placed at its keyword instead.
  declSpec.setTypeDeclaration(TokenKind::KW_STRUCT, name != nullptr ? namePosition : keywordPosition, record,
                          true);
}

// The `uniform` keyword was already consumed by parseSpecifierQualifiers, so parsing starts at the
// block's name. That is why the name is required and why its location is passed twice, also in the
// place where a struct passes its keyword. The order of the checks is that of
// parseStructSpecifier: begin the record, test the brace, then test for null.
void Parser::parseUniformBlockSpecifier(DeclSpec& declSpec) {
  NestingGuard guard(*this);
  if (!guard.entered()) {
    declSpec.setInvalid();
    return;
  }
  const Token& token = peekToken();
  checkInternal(token.is(TokenKind::IDENTIFIER));
  IdentifierInfo* name = token.getIdentifierInfo();
  const TokenPosition namePosition = TokenPosition::of(token);
  consumeToken();
  Declaration* record = getActions().beginUniformBlockDeclaration(
      getCurrentScope(), declSpec, namePosition.location, name, namePosition.location);
  if (!isToken(TokenKind::L_BRACE)) {
    declSpec.setInvalid();
    skipAndDiagnose(peekToken(), diag::frontend::EXPECTED_BRACE_AFTER_UNIFORM_BLOCK_DECLARATION, true,
                    false, TokenKind::R_BRACE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE);
    return;
  }
  if (record == nullptr) {
    declSpec.setInvalid();
    skipBracketedGroup();
    return;
  }
  parseRecordBody(record, true);
  declSpec.setTypeDeclaration(TokenKind::KW_UNIFORM, namePosition, record, false);
}

// Resolves a name such as `A::B::C` from left to right, looking each part up in the declaration
// found for the part before it. A lookup that returns null ends the loop and makes the DeclSpec
// invalid. Otherwise the DeclSpec gets the last declaration found and the position of the last
// name, here C.
void Parser::parseTypeNameSpecifier(DeclSpec& declSpec) {
  checkInternal(isToken(TokenKind::TYPE_NAME));
  Declaration* declaration = lookahead_.getTypeNameDecl(0);
  TokenPosition position = TokenPosition::of(peekToken());
  consumeToken();
  while (declaration != nullptr && isToken(TokenKind::COLON_COLON)) {
    const SourceLocation scopeLocation = peekToken().location;
    consumeToken();
    const Token name = peekToken();
    if (name.isNot(TokenKind::IDENTIFIER) && name.isNot(TokenKind::TYPE_NAME)) {
      diagnoseAtToken(diag::frontend::EXPECTED_TYPE_AFTER_SCOPE_OPERATOR, name)
          .addString(getTokenKindName(name.kind));
      declSpec.setInvalid();
      // The wrong token is left unread and the loop condition looks at it next. In `A:: ::B` the
      // second `::` is taken as another operator; a token other than `::` ends the loop with the
      // last type found.
      continue;
    }
    declaration = getActions().lookupQualifiedTypeName(declaration, scopeLocation, name, 0);
    position = TokenPosition::of(name);
    consumeToken();
  }
  if (declaration == nullptr) {
    declSpec.setInvalid();
    return;
  }
  // A type reached by its bare name is recorded under KW_TYPEDEF even if it is a struct, whereas
  // `struct S` is recorded under KW_STRUCT.
  declSpec.setTypeDeclaration(TokenKind::KW_TYPEDEF, position, declaration, false);
}

// Reads one name, then array dimensions, then a parameter list, and reports failure only through
// the declarator's invalid flag. A token that cannot be a name is not consumed. The checks for `[`
// and `(` still run after such a failure, so callers must test the flag before they use the
// declarator.
void Parser::parseDeclarator(Declarator& declarator) {
  const Token& token = peekToken();
  // A longer identifier is treated as if no name were there. One of 65536 characters fails this
  // test and, where a name is required, ends in the EXPECTED_IDENTIFIER diagnostic.
  if (token.is(TokenKind::IDENTIFIER) && token.length <= MAX_NAME_LENGTH) {
    checkInternal(!declarator.hasName());
    declarator.setName(token.getIdentifierInfo(), TokenPosition::of(token));
    consumeToken();
  } else if (token.is(TokenKind::TYPE_NAME) && isToken(TokenKind::COLON_COLON, 1)) {
    parseQualifiedDeclaratorName(declarator);
  } else if (!declarator.isNameOptional()) {
    DeclSpec& declSpec = declarator.getDeclSpec();
    // Nothing is reported when the declarator or its specifiers are already invalid, which avoids
    // a second message for the same mistake. After a struct body the wording changes, since the
    // stray token then follows a finished struct declaration.
    if (!declarator.isInvalid() && !declSpec.isInvalid()) {
      if (isKeywordKind(token.kind)) {
        diagnoseAtToken(diag::frontend::KEYWORD_INSTEAD_OF_IDENTIFIER, token).addString(getDisplayText(token));
      } else if (declSpec.definesBody()) {
        diagnoseAtToken(diag::frontend::UNEXPECTED_TOKEN_AFTER_STRUCT_DECLARATION, token)
            .addString(getTokenKindName(token.kind));
      } else {
        diagnoseAtToken(diag::frontend::EXPECTED_IDENTIFIER, token).addString(getTokenKindName(token.kind));
      }
    }
    declarator.setInvalid();
  } else {
    declarator.setAbstract();
  }

  if (isToken(TokenKind::L_SQUARE)) parseArrayDimensions(declarator);
  if (isToken(TokenKind::L_PAREN)) {
    // Without a name there is nothing for the parameters to belong to. This also catches `S::T(`
    // where T is a type, because parseQualifiedDeclaratorName sets no name in that case. The
    // parenthesis stays unread.
    if (!declarator.hasName()) {
      const Token& open = peekToken();
      diagnoseAtToken(diag::frontend::UNEXPECTED_TOKEN_AFTER_UNNAMED_DECLARATOR, open)
          .addString(getTokenKindName(open.kind));
      declarator.setInvalid();
      return;
    }
    parseParameterList(declarator);
    // Attribute lists are read only in the library's text; in a program the keyword is left for
    // the caller to meet.
    if (isToken(TokenKind::KW_GNU_ATTRIBUTE) && isInLibraryText(peekToken())) parseAttributeList(declarator);
  }
}

// Walks `A::B::f` by trying each part as a member type first. B becomes the new qualifier, and f,
// which is no type, is then looked up as a function of B. The declarator ends up with the name f
// and the qualifier B. If the chain ends on a type, no name is set and the declarator is not
// marked invalid, so callers have to test hasName() as well.
void Parser::parseQualifiedDeclaratorName(Declarator& declarator) {
  checkInternal(isToken(TokenKind::TYPE_NAME));
  Declaration* declaration = lookahead_.getTypeNameDecl(0);
  consumeToken();
  while (declaration != nullptr && isToken(TokenKind::COLON_COLON)) {
    const SourceLocation scopeLocation = peekToken().location;
    consumeToken();
    const Token name = peekToken();
    if (name.isNot(TokenKind::IDENTIFIER) && name.isNot(TokenKind::TYPE_NAME)) {
      diagnoseAtToken(diag::frontend::EXPECTED_TYPE_OR_METHOD_AFTER_SCOPE_OPERATOR, name)
          .addString(getTokenKindName(name.kind));
      declarator.setInvalid();
      continue;
    }
    if (Declaration* type = getActions().lookupQualifiedTypeName(declaration, scopeLocation, name, 1)) {
      declaration = type;
      consumeToken();
      continue;
    }
    // A type name that is no member type of the qualifier may still name a method.
    Declaration* method = getActions().lookupQualifiedFunction(declaration, scopeLocation, name);
    // The name is consumed whether or not a method was found, so the parser stands behind the
    // whole qualified name in both cases.
    if (method != nullptr && name.length <= MAX_NAME_LENGTH) {
      declarator.setName(name.getIdentifierInfo(), TokenPosition::of(name));
      declarator.setQualifier(declaration);
    } else {
      declarator.setInvalid();
    }
    consumeToken();
    return;
  }
}

// Appends one dimension for each bracket pair in source order: `a[2][]` gives a dimension of size
// 2 and then an unsized one. On an error the dimensions already appended stay in the declarator,
// which is marked invalid.
void Parser::parseArrayDimensions(Declarator& declarator) {
  while (isToken(TokenKind::L_SQUARE)) {
    const SourceLocation openLocation = peekToken().location;
    consumeToken();
    // Empty brackets must be recognized before an expression is attempted, since `]` cannot begin
    // one.
    if (isToken(TokenKind::R_SQUARE)) {
      declarator.appendUnsizedArrayDimension(openLocation, peekToken().location);
      consumeToken();
      continue;
    }
    Expression* size = parseConditionalExpression();
    if (size == nullptr) {
      declarator.setInvalid();
      return;
    }
    if (!isToken(TokenKind::R_SQUARE)) {
      declarator.setInvalid();
      skipMissingArrayBracket();
      return;
    }
    declarator.appendArrayDimension(openLocation, peekToken().location, size);
    consumeToken();
  }
}

// Parses the parameters in a scope of their own that closes when this method returns. A bad
// parameter makes the whole declarator invalid, but reading continues after the next comma so that
// later parameters are still checked. Each accepted parameter is passed to the actions together
// with the accepted one before it.
void Parser::parseParameterList(Declarator& declarator) {
  checkInternal(isToken(TokenKind::L_PAREN));
  // Comes before the test for an empty list, so `f()` is also recorded as a parameter list, one
  // without entries.
  declarator.beginParameters(peekToken().location);
  consumeToken();
  if (isToken(TokenKind::R_PAREN)) {
    declarator.endParameters(peekToken().location);
    consumeToken();
    return;
  }
  ParseScope scope(*this, DECLARATION_SCOPE);
  Declaration* previous = nullptr;
  for (;;) {
    DeclSpec declSpec(*this);
    parseDeclarationSpecifiers(declSpec);
    Declarator parameter(declSpec, true);

    const Token& token = peekToken();
    // The name is read here and not through parseDeclarator, so a `(` after it does not start a
    // nested parameter list. A token that is neither an identifier nor a keyword makes the
    // parameter abstract, which covers `float` followed by a comma or `)`.
    if (token.is(TokenKind::IDENTIFIER) && token.length <= MAX_NAME_LENGTH) {
      parameter.setName(token.getIdentifierInfo(), TokenPosition::of(token));
      consumeToken();
      if (isToken(TokenKind::L_SQUARE)) parseArrayDimensions(parameter);
    } else if (isKeywordKind(token.kind)) {
      // The text is fetched first because `token` refers to the lookahead, which the skipping
      // moves on.
      const char* text = getDisplayText(token);
      skipAndDiagnose(token, diag::frontend::KEYWORD_INSTEAD_OF_IDENTIFIER, true, false, TokenKind::R_PAREN,
                      TokenKind::COMMA, TokenKind::R_BRACE)
          .addString(text);
      parameter.setInvalid();
    } else {
      parameter.setAbstract();
      if (isToken(TokenKind::L_SQUARE)) parseArrayDimensions(parameter);
    }
    if (isToken(TokenKind::COLON) || isToken(TokenKind::LESS)) parseSemanticAndAnnotations(parameter);

    // Tested only after dimensions and semantic have been read, so that the next token is likely
    // to be the comma or the closing parenthesis. A broken parameter does not reach the actions,
    // and `previous` keeps pointing to the last accepted one.
    if (parameter.isInvalid() || declSpec.isInvalid()) {
      declarator.setInvalid();
      if (isToken(TokenKind::COMMA)) {
        consumeToken();
        continue;
      }
      // Goes to the check for the closing parenthesis, so a list whose last parameter is bad still
      // ends at its `)` as usual.
      break;
    }

    // The parameter must be declared before its default value is read, because actOnInitializer
    // attaches the value to this declaration.
    Declaration* declaration = getActions().actOnParameterDeclaration(getCurrentScope(), parameter, previous);
    if (declaration == nullptr) {
      skipAfterUnexpected(true, false, TokenKind::R_BRACE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE);
      declarator.setInvalid();
      // Uses up the token at which the skipping stopped; the list is given up without a call to
      // endParameters.
      consumeToken();
      return;
    }
    previous = declaration;

    if (isToken(TokenKind::EQUAL)) {
      const SourceLocation location = peekToken().location;
      consumeToken();
      Expression* value = nullptr;
      if (isToken(TokenKind::L_BRACE))
        value = parseInitializerList();
      else if (isToken(TokenKind::KW_SAMPLER_STATE))
        value = parseSamplerState();
      else
        value = parseBinaryOperatorRhs(1, nullptr);
      if (value != nullptr && !getActions().actOnInitializer(declaration, location, value))
        declarator.setInvalid();
    }

    // The comma is recorded with the parameter before it, and the last parameter gets an empty
    // location. Once the declarator is invalid nothing more is appended: in `f(float a, <bad>,
    // float c)` the entries stop at `a`, although `c` is still parsed and declared.
    const bool comma = isToken(TokenKind::COMMA);
    if (!declarator.isInvalid() && !declarator.getDeclSpec().isInvalid()) {
      declarator.appendParameter(ParameterEntry{parameter.getName(), parameter.getNameLocation(),
                                                comma ? peekToken().location : SourceLocation(), declaration});
    }
    if (!comma) break;
    consumeToken();
  }

  if (isToken(TokenKind::R_PAREN)) {
    declarator.endParameters(peekToken().location);
    consumeToken();
    return;
  }
  declarator.setInvalid();
  // Fetched before the skipping below, which changes the current token.
  const char* found = getTokenKindName(peekToken().kind);
  skipAndDiagnose(peekToken(), diag::frontend::EXPECTED_PAREN_OR_COMMA_IN_PARAMETER_LIST, true, false,
                  TokenKind::R_BRACE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE)
      .addString(found);
  consumeToken();
}

// Accepts `: NAME`, `: NAME[n]` and `: register(NAME)`, each optionally followed by annotations in
// `<...>`, or annotations alone. Callers must have seen a `:` or `<`. The errors inside a
// subscript or a register binding return at once, so annotations after them are not read here.
void Parser::parseSemanticAndAnnotations(Declarator& declarator) {
  checkInternal(isToken(TokenKind::COLON) || isToken(TokenKind::LESS));
  if (isToken(TokenKind::COLON)) {
    consumeToken();
    const Token& token = peekToken();
    if (token.is(TokenKind::IDENTIFIER)) {
      IdentifierInfo* name = token.getIdentifierInfo();
      const SourceLocation location = token.location;
      consumeToken();
      if (!isToken(TokenKind::L_SQUARE)) {
        // The plain form passes an empty location where the register form below passes that of its
        // `register` keyword.
        declarator.setSemantic(name, location, SourceLocation());
      } else {
        consumeToken();
        if (!isToken(TokenKind::NUMERIC_CONSTANT)) {
          const char* found = getTokenKindName(peekToken().kind);
          skipAndDiagnose(peekToken(), diag::frontend::EXPECTED_SUBSCRIPT_INDEX, true, false,
                          TokenKind::END_OF_FILE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE)
              .addString(found);
          declarator.setInvalid();
          return;
        }
        // The result is tested only after the `]` has been consumed. A rejected constant such as
        // the one in `NAME[n]` thus still leaves the parser behind the complete subscript.
        Expression* index = getActions().actOnNumericLiteral(getCurrentScope(), peekToken());
        consumeToken();
        if (!isToken(TokenKind::R_SQUARE)) {
          const char* found = getTokenKindName(peekToken().kind);
          skipAndDiagnose(peekToken(), diag::frontend::EXPECTED_BRACKET_AFTER_ARRAY_INDEX, true, false,
                          TokenKind::END_OF_FILE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE)
              .addString(found);
          declarator.setInvalid();
          return;
        }
        consumeToken();
        // A rejected index constant has been reported by the actions.
        if (index == nullptr)
          declarator.setInvalid();
        else
          declarator.setIndexedSemantic(name, location, index);
      }
    } else if (token.is(TokenKind::KW_REGISTER)) {
      const SourceLocation registerLocation = token.location;
      consumeToken();
      // Only tests the token and does not consume it, so that the name and its location can still
      // be read from the identifier. On a mismatch it reports, skips and invalidates the
      // declarator, and each caller must then return without touching further tokens.
      auto expect = [this, &declarator](TokenKind kind, const char* expected) {
        if (isToken(kind)) return true;
        const char* found = getTokenKindName(peekToken().kind);
        skipAndDiagnose(peekToken(), diag::frontend::EXPECTED_TOKEN_IN_REGISTER_BINDING, true, false,
                        TokenKind::R_BRACE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE)
            .addString(expected)
            .addString(found);
        declarator.setInvalid();
        return false;
      };
      if (!expect(TokenKind::L_PAREN, "(")) return;
      consumeToken();
      if (!expect(TokenKind::IDENTIFIER, "identifier")) return;
      IdentifierInfo* name = peekToken().getIdentifierInfo();
      const SourceLocation location = peekToken().location;
      consumeToken();
      if (!expect(TokenKind::R_PAREN, ")")) return;
      consumeToken();
      declarator.setSemantic(name, location, registerLocation);
    } else {
      // An abstract parameter has no name to show; it is given the text the actions use
      // for unnamed declarations.
      const char* name = declarator.hasName() ? declarator.getName()->getName() : "<unnamed declaration>";
      skipAndDiagnose(token, diag::frontend::EXPECTED_BINDING_SEMANTIC_AFTER_COLON, true, false,
                      TokenKind::R_BRACE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE)
          .addString(name);
    }
  }
  // The annotation list is parsed only when `<` is present; its absence is no error.
  if (isToken(TokenKind::LESS) && !parseAnnotationList()) declarator.setInvalid();
}

// Reads a list of the form `((a, b(1, "x")))` that follows the attribute keyword. An error is
// reported and ends the reading, but nothing is skipped and the declarator is not marked invalid.
// Attributes appended before the error stay in place.
void Parser::parseAttributeList(Declarator& declarator) {
  checkInternal(isToken(TokenKind::KW_GNU_ATTRIBUTE));
  auto expected = [this](const char* text) {
    const Token& token = peekToken();
    diagnoseAtToken(diag::frontend::EXPECTED_TOKEN, token).addString(text).addString(getTokenKindName(token.kind));
  };
  consumeToken();
  // Both opening parentheses are required, and the two closing ones are taken together at the top
  // of the loop below.
  for (int open = 0; open < 2; ++open) {
    if (!isToken(TokenKind::L_PAREN)) {
      expected("(");
      return;
    }
    consumeToken();
  }
  for (;;) {
    // Step 1: the list may close here.
    if (isToken(TokenKind::R_PAREN)) {
      // This `)` closes the inner pair and the next one must close the outer. An empty list `(())`
      // arrives here on the first turn.
      consumeToken();
      if (!isToken(TokenKind::R_PAREN)) {
        expected(")");
        return;
      }
      consumeToken();
      return;
    }
    // Attributes separated by commas.
    for (;;) {
      if (!isToken(TokenKind::IDENTIFIER)) {
        expected("identifier");
        return;
      }
      DeclAttribute attribute(peekToken().getIdentifierInfo(), peekToken().location);
      consumeToken();
      if (isToken(TokenKind::L_PAREN)) {
        // The consumeToken at the top takes the `(` on the first turn and a comma on later ones.
        // For `b(1, 2)` the first turn takes `(` and reads 1, the second takes the comma and reads
        // 2, and the loop ends at `)`.
        do {
          consumeToken();
          const Token argument = peekToken();
          Expression* value = nullptr;
          if (argument.is(TokenKind::NUMERIC_CONSTANT)) {
            value = getActions().actOnNumericLiteral(getCurrentScope(), argument);
          } else if (argument.is(TokenKind::STRING_LITERAL)) {
            value = getActions().actOnStringLiteral(getCurrentScope(), argument);
          } else {
            // Empty parentheses, as in `b()`, come here too: the `)` is reported as the wrong
            // token, then consumed by the check after the loop.
            diagnoseAtToken(diag::frontend::EXPECTED_ONE_OF_TWO_TOKENS, argument)
                .addString(getTokenKindName(TokenKind::NUMERIC_CONSTANT))
                .addString(getTokenKindName(TokenKind::STRING_LITERAL))
                .addString(getTokenKindName(argument.kind));
            break;
          }
          attribute.appendArgument(value, argument);
          consumeToken();
        } while (isToken(TokenKind::COMMA));
        if (isToken(TokenKind::R_PAREN))
          consumeToken();
        else
          expected(")");
      }
      // The attribute is kept with the arguments read so far, even if one of them was reported as
      // wrong.
      declarator.appendAttribute(attribute);
      if (!isToken(TokenKind::COMMA)) break;
      consumeToken();
    }
    // The parenthesis is only tested here. The outer loop then consumes it at its top and returns,
    // so that loop runs at most twice.
    if (!isToken(TokenKind::R_PAREN)) {
      expected(")");
      return;
    }
  }
}

}  // namespace vorna
