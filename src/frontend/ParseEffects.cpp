// Parser: the CgFX effect syntax (techniques, passes, state assignments, annotation lists
// and sampler_state blocks). Only sampler_state blocks reach the semantic actions; the
// rest is read for its syntax and dropped, and all of it is reported and skipped when the
// compile does not enable CgFX.
#include <cstdint>

#include "frontend/Parser.h"
#include "frontend/SemanticActions.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// The test is a range check, so it relies on the enumerators from KW_TEXTURE to KW_TEXTURERECT
// standing together in TokenKind. A kind inserted between them would be taken as a texture keyword
// here, and so as a state name too.
bool isTextureKeyword(TokenKind kind) {
  return tokenKindValue(kind) >= tokenKindValue(TokenKind::KW_TEXTURE) &&
         tokenKindValue(kind) <= tokenKindValue(TokenKind::KW_TEXTURERECT);
}

// Some state names are spelled like keywords and arrive with their own token kinds, so a test for
// IDENTIFIER alone would end a state list early at 'texture' or at a shader keyword.
bool isStateName(TokenKind kind) {
  return kind == TokenKind::IDENTIFIER || kind == TokenKind::KW_VERTEXSHADER || kind == TokenKind::KW_PIXELSHADER ||
         isTextureKeyword(kind);
}

// Just these four keywords can open an annotation; parseAnnotation reports any other token, the
// end of the file included.
bool isAnnotationType(TokenKind kind) {
  return kind == TokenKind::KW_STRING || kind == TokenKind::KW_FLOAT || kind == TokenKind::KW_BOOL ||
         kind == TokenKind::KW_INT;
}

// The value of an annotation or state assignment: identifiers stay unresolved and string
// literals are expressions while it is parsed. A value can hold another (a sampler_state
// inside an initializer list); the outermost one sets the mode and ends it.
class ValueModeScope {
public:
  // outermost_ has to be read before the mode is switched on, or each scope would take itself for
  // a nested one. For a sampler_state inside an initializer list, the scope of the inner value
  // finds the mode set and does nothing at either end.
  explicit ValueModeScope(Parser& parser) : parser_(parser), outermost_(!parser.isValueMode()) {
    if (!outermost_) return;
    parser_.setValueMode(true);
    parser_.getActions().setRawIdentifierMode(1);
  }
  // Running in the destructor, this also covers the early returns, so a value that fails to parse
  // does not leave the mode on for the code after it.
  ~ValueModeScope() {
    if (!outermost_) return;
    parser_.setValueMode(false);
    parser_.getActions().setRawIdentifierMode(0);
  }
  // Copying is ruled out because a copy of the outermost scope would clear the mode when it ended,
  // while the original value was still being parsed.
  ValueModeScope(const ValueModeScope&) = delete;
  ValueModeScope& operator=(const ValueModeScope&) = delete;

private:
  Parser& parser_;
  bool outermost_;
};

}  // namespace

// Tests without consuming: on success the caller still has to call consumeToken. On failure the
// mismatch is reported with the expected and the found kind, and no token is skipped, so recovery
// is left to the caller.
bool Parser::expectEffectToken(TokenKind kind) {
  if (isToken(kind)) return true;
  const Token& token = peekToken();
  diagnoseAtToken(diag::frontend::EXPECTED_TOKEN, token)
      .addString(getTokenKindName(kind))
      .addString(getTokenKindName(token.kind));
  return false;
}

// Gives up on a construct by skipping to a '}' and consuming it, or by stopping at the end of the
// file. The strings are added in a fixed order, expected, alternative, found, and must fit the
// placeholders of the message id; a null pointer or a false flag leaves its string out.
void Parser::skipEffectConstruct(DiagnosticId id, const char* expected, const char* alternative,
                                 bool namesFoundToken) {
  // A copy is taken because the kind is still needed for the message after the skip has moved past
  // this token.
  const Token token = peekToken();
  DiagnosticBuilder diagnostic = skipAndDiagnose(token, id, false, false, TokenKind::R_BRACE,
                                                 TokenKind::END_OF_FILE, TokenKind::END_OF_FILE);
  if (expected != nullptr) diagnostic.addString(expected);
  if (alternative != nullptr) diagnostic.addString(alternative);
  if (namesFoundToken) diagnostic.addString(getTokenKindName(token.kind));
  diagnostic.emit();
  if (isToken(TokenKind::R_BRACE)) consumeToken();
}

// The result is null on success as well as on failure, so a caller cannot tell the two apart by
// it. A bad header is skipped through a '}', whereas an error deeper inside leaves the parser at
// the point where the inner method stopped.
Declaration* Parser::parseTechnique() {
  checkInternal(isToken(TokenKind::KW_TECHNIQUE));
  if (!isCgfxEnabled()) {
    skipEffectConstruct(diag::frontend::CGFX_SUPPORT_NOT_ENABLED, nullptr, nullptr, false);
    return nullptr;
  }
  consumeToken();
  if (!isToken(TokenKind::IDENTIFIER) && !isToken(TokenKind::LESS) && !isToken(TokenKind::L_BRACE)) {
    skipEffectConstruct(diag::frontend::FOUND_UNEXPECTED_TOKEN_SKIPPED, nullptr, nullptr, true);
    return nullptr;
  }
  // The technique's name is read and dropped.
  if (isToken(TokenKind::IDENTIFIER)) consumeToken();
  if (!isToken(TokenKind::LESS) && !isToken(TokenKind::L_BRACE)) {
    skipEffectConstruct(diag::frontend::EXPECTED_ONE_OF_TWO_TOKENS, getTokenKindName(TokenKind::LESS),
                        getTokenKindName(TokenKind::L_BRACE), true);
    return nullptr;
  }
  if (isToken(TokenKind::LESS) && !parseAnnotationList()) return nullptr;
  if (!expectEffectToken(TokenKind::L_BRACE)) return nullptr;
  consumeToken();
  // The '}' is looked for only after a good body. A failed body has reported its error already and
  // may have consumed a '}' while skipping, so a second check would add a misleading message.
  if (parseTechniqueBody() && expectEffectToken(TokenKind::R_BRACE)) consumeToken();
  return nullptr;
}

// Needs at least one pass, so an empty technique is reported. A pass with a bad header is skipped
// and the loop goes on with the next one, but an error in its annotations or states ends the whole
// body with false. The technique's own '}' is left to parseTechnique.
bool Parser::parseTechniqueBody() {
  if (!isToken(TokenKind::KW_PASS)) {
    skipEffectConstruct(diag::frontend::EXPECTED_TOKEN, getTokenKindName(TokenKind::KW_PASS), nullptr, true);
    return false;
  }
  while (isToken(TokenKind::KW_PASS)) {
    consumeToken();
    if (!isToken(TokenKind::IDENTIFIER) && !isToken(TokenKind::LESS) && !isToken(TokenKind::L_BRACE)) {
      // The skip consumes the '}' it finds, so the loop condition next looks at the token after
      // it: another 'pass' continues the loop, and anything else ends it with true.
      skipEffectConstruct(diag::frontend::FOUND_UNEXPECTED_TOKEN_SKIPPED, nullptr, nullptr, true);
      continue;
    }
    // The pass's name is read and dropped.
    if (isToken(TokenKind::IDENTIFIER)) consumeToken();
    if (!isToken(TokenKind::LESS) && !isToken(TokenKind::L_BRACE)) {
      skipEffectConstruct(diag::frontend::EXPECTED_ONE_OF_TWO_TOKENS, getTokenKindName(TokenKind::LESS),
                        getTokenKindName(TokenKind::L_BRACE), true);
      continue;
    }
    if (isToken(TokenKind::LESS) && !parseAnnotationList()) return false;
    if (!expectEffectToken(TokenKind::L_BRACE)) return false;
    consumeToken();
    if (!parseStateAssignments()) return false;
    if (!expectEffectToken(TokenKind::R_BRACE)) return false;
    consumeToken();
  }
  return true;
}

// Reads 'name = value;' or 'name[index] = value;' for both passes and sampler_state blocks. At
// least one assignment is required, so '{ }' is reported at its '}'. The list ends at the first
// token that is not a state name, which the caller then checks to be '}'.
bool Parser::parseStateAssignments() {
  {
    const Token& first = peekToken();
    if (first.isNot(TokenKind::IDENTIFIER) && !isTextureKeyword(first.kind)) {
      diagnoseAtToken(diag::frontend::EXPECTED_ONE_OF_TWO_TOKENS, first)
          .addString(getTokenKindName(TokenKind::IDENTIFIER))
          .addString(getTokenKindName(TokenKind::KW_TEXTURE))
          .addString(getTokenKindName(first.kind));
      return false;
    }
  }
  while (isStateName(peekToken().kind)) {
    consumeToken();
    if (isToken(TokenKind::L_SQUARE)) {
      consumeToken();
      // The index stops before a comma or an assignment operator, so 'name[a, b]' fails at the
      // comma, where ']' is expected.
      if (parseConditionalExpression() == nullptr) return false;
      if (!isToken(TokenKind::R_SQUARE)) {
        skipMissingArrayBracket();
        return false;
      }
      consumeToken();
    }
    if (!expectEffectToken(TokenKind::EQUAL)) return false;
    consumeToken();
    if (!parseStateValue()) return false;
    if (!expectEffectToken(TokenKind::SEMI)) return false;
    consumeToken();
  }
  return true;
}

// Chooses the form of the value by its first token and stops before the ';', which
// parseStateAssignments consumes. False means that the enclosing list is given up.
bool Parser::parseStateValue() {
  switch (peekToken().kind) {
  case TokenKind::KW_COMPILE: {
    // compile profile entry(arguments): the profile and the entry function are names only.
    consumeToken();
    if (!expectEffectToken(TokenKind::IDENTIFIER)) return false;
    consumeToken();
    if (!expectEffectToken(TokenKind::IDENTIFIER)) return false;
    consumeToken();
    if (!expectEffectToken(TokenKind::L_PAREN)) return false;
    consumeToken();
    // An empty '()' has to be passed over here, because parseArgumentList demands at least one
    // argument. It also leaves the ')' in place, so both routes meet at the same check below.
    if (!isToken(TokenKind::R_PAREN)) {
      ExpressionList arguments;
      {
        ValueModeScope valueMode(*this);
        parseArgumentList(arguments);
      }
      if (arguments.isInvalid()) return false;
    }
    if (!expectEffectToken(TokenKind::R_PAREN)) return false;
    consumeToken();
    return true;
  }
  case TokenKind::KW_ASM: {
    consumeToken();
    if (!expectEffectToken(TokenKind::L_BRACE)) return false;
    consumeToken();
    // The assembly text ends at the first '}'; braces inside it are not counted.
    while (!isToken(TokenKind::R_BRACE)) {
      // Without this test a missing '}' would leave the loop with no way to end.
      if (isToken(TokenKind::END_OF_FILE)) {
        diagnoseAtToken(diag::frontend::EOF_IN_ASSEMBLY_CODE, peekToken());
        return false;
      }
      consumeToken();
    }
    consumeToken();
    return true;
  }
  case TokenKind::L_BRACE: {
    Expression* value = nullptr;
    {
      ValueModeScope valueMode(*this);
      value = parseInitializerList();
    }
    if (value != nullptr) return true;
    // This message comes in addition to what the list parser itself reported, and is placed at the
    // token where that parser stopped.
    diagnoseAtToken(diag::frontend::INVALID_CGFX_ATTRIBUTE_VALUE, peekToken());
    return false;
  }
  case TokenKind::LESS: {
    // <texture>: a texture object by name.
    consumeToken();
    // The '<' form needs a case of its own because an expression cannot start with '<'. The name
    // is not looked up.
    if (!expectEffectToken(TokenKind::IDENTIFIER)) return false;
    consumeToken();
    if (!expectEffectToken(TokenKind::GREATER)) return false;
    consumeToken();
    return true;
  }
  default: {
    ValueModeScope valueMode(*this);
    return parseExpression() != nullptr;
  }
  }
}

// Returns true with the parser just past the '>'. On false the list has been skipped, through its
// '>' if one was found, and the callers here give up their construct.
bool Parser::parseAnnotationList() {
  checkInternal(isToken(TokenKind::LESS));
  // parseTechnique tests the same switch before it reads a list, so this branch matters just for a
  // list reached by another route.
  if (!isCgfxEnabled()) {
    const Token token = peekToken();
    skipAndDiagnose(token, diag::frontend::CGFX_SUPPORT_NOT_ENABLED, false, false, TokenKind::GREATER,
                    TokenKind::END_OF_FILE, TokenKind::END_OF_FILE);
    if (isToken(TokenKind::GREATER)) consumeToken();
    return false;
  }
  consumeToken();
  // Each annotation ends with its own ';', so the closing '>' is looked for only between
  // annotations and never inside a value. An empty '<>' is accepted.
  while (!isToken(TokenKind::GREATER)) {
    if (!parseAnnotation()) {
      skipUntil(false, false, TokenKind::GREATER, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE, false);
      if (isToken(TokenKind::GREATER)) consumeToken();
      return false;
    }
  }
  consumeToken();
  return true;
}

// Reads 'type name = value;' or 'type name[size] = { ... };'. Errors return false without
// skipping, since parseAnnotationList does the recovery for all of them.
bool Parser::parseAnnotation() {
  if (!isAnnotationType(peekToken().kind)) {
    diagnoseAtToken(diag::frontend::INVALID_CGFX_BINDING_TYPE, peekToken());
    return false;
  }
  consumeToken();
  if (!expectEffectToken(TokenKind::IDENTIFIER)) return false;
  consumeToken();

  Expression* value = nullptr;
  if (isToken(TokenKind::L_SQUARE)) {
    consumeToken();
    // The size may be left out, as in 'name[]'; if present it is parsed but not compared with the
    // number of elements.
    if (!isToken(TokenKind::R_SQUARE)) {
      if (parseConditionalExpression() == nullptr) return false;
      if (!isToken(TokenKind::R_SQUARE)) {
        skipMissingArrayBracket();
        return false;
      }
    }
    consumeToken();
    if (!expectEffectToken(TokenKind::EQUAL)) return false;
    consumeToken();
    // An array annotation takes an initializer list and nothing else.
    if (!expectEffectToken(TokenKind::L_BRACE)) return false;
    // The scope ends with this block, so the value mode is off again before the ';' is checked.
    // The '{' was tested first because parseInitializerList asserts it.
    ValueModeScope valueMode(*this);
    value = parseInitializerList();
  } else {
    if (!expectEffectToken(TokenKind::EQUAL)) return false;
    consumeToken();
    ValueModeScope valueMode(*this);
    value = parseExpression();
  }
  // The value is checked for its syntax only and then dropped.
  if (value == nullptr) return false;
  if (!expectEffectToken(TokenKind::SEMI)) return false;
  consumeToken();
  return true;
}

// Unlike the technique parser, this one skips nothing on an error: it returns null and the
// surrounding initializer list fails with it.
Expression* Parser::parseSamplerState() {
  checkInternal(isToken(TokenKind::KW_SAMPLER_STATE));
  if (!isCgfxEnabled()) {
    diagnoseAtToken(diag::frontend::CGFX_SUPPORT_NOT_ENABLED, peekToken());
    return nullptr;
  }
  // Locations are saved before each consumeToken, since peekToken moves on to the next token
  // afterwards.
  const SourceLocation keywordLocation = peekToken().location;
  consumeToken();
  if (!isToken(TokenKind::L_BRACE)) {
    const Token& token = peekToken();
    diagnoseAtToken(diag::frontend::EXPECTED_TOKEN_AFTER_TOKEN, token)
        .addString(getTokenKindName(TokenKind::L_BRACE))
        .addString(getTokenKindName(TokenKind::KW_SAMPLER_STATE))
        .addString(getTokenKindName(token.kind));
    return nullptr;
  }
  const SourceLocation openLocation = peekToken().location;
  consumeToken();
  if (!parseStateAssignments()) return nullptr;
  if (!expectEffectToken(TokenKind::R_BRACE)) return nullptr;
  const SourceLocation closeLocation = peekToken().location;
  consumeToken();
  // The action receives the three locations and nothing about the states, whose names and values
  // were dropped while the block was parsed.
  return actions_->actOnSamplerStateBlock(keywordLocation, openLocation, closeLocation);
}

}  // namespace vorna
