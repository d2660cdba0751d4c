// Parsing the translation unit and its declarations: external and local declarations,
// declarator lists with initializers, function bodies, and struct and uniform-block
// bodies whose method bodies are parsed after the closing brace.
#include "frontend/Parser.h"

#include "frontend/SemanticActions.h"
#include "preprocessor/IdentifierTable.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Depends on the assignment operators lying together in TokenKind, from EQUAL to PIPE_EQUAL. Plain
// `=` is included, which lets parseInitDeclaratorList notice `float a += 1` and report the
// operator.
bool isAssignmentOperator(TokenKind kind) {
  return tokenKindValue(kind) >= tokenKindValue(TokenKind::EQUAL) &&
         tokenKindValue(kind) <= tokenKindValue(TokenKind::PIPE_EQUAL);
}

// The CgFX object types (texture, compile, pass, technique), declared for effects only.
bool isEffectObjectType(TokenKind kind) { return (getKeywordFlags(kind) & KEYWORD_EFFECT) != 0; }

// The declarator refers to its DeclSpec, so it is destroyed first. The pointers are then cleared
// because the destructors of the holders call this again for bodies already handled, and must find
// only nulls.
void destroyDeferredBody(DeferredMethodBody& body) {
  destroyObject(body.stream);
  destroyObject(body.declarator);
  destroyObject(body.declSpec);
  body = DeferredMethodBody{nullptr, nullptr, nullptr};
}

// The method bodies of one record body, waiting for its closing brace; whatever is left
// when the record's parsing ends (also by a fatal error) is freed here.
class DeferredBodies {
public:
  DeferredBodies() = default;
  ~DeferredBodies() {
    for (DeferredMethodBody& body : bodies_) destroyDeferredBody(body);
  }
  // A copy would hold the same pointers and free the bodies a second time.
  DeferredBodies(const DeferredBodies&) = delete;
  DeferredBodies& operator=(const DeferredBodies&) = delete;

  InlineVector<DeferredMethodBody, 4>& get() { return bodies_; }
  // Takes the body over; it is freed here if it cannot be stored.
  void add(DeferredMethodBody& body) {
    // Its destructor runs on both ways out of add(). If push_back throws, `body` still holds its
    // pointers and they are freed. If it succeeds, `body` is cleared first, so the stored copy
    // becomes the only owner.
    struct Owner {
      DeferredMethodBody& body;
      ~Owner() { destroyDeferredBody(body); }
    } owner{body};
    bodies_.push_back(body);
    body = DeferredMethodBody{nullptr, nullptr, nullptr};
  }

private:
  InlineVector<DeferredMethodBody, 4> bodies_;
};

// The out-parameter of parseMemberDeclaration, freed unless handed on.
struct DeferredBodyHolder {
  DeferredMethodBody body{nullptr, nullptr, nullptr};
  DeferredBodyHolder() = default;
  ~DeferredBodyHolder() { destroyDeferredBody(body); }
  DeferredBodyHolder(const DeferredBodyHolder&) = delete;
  DeferredBodyHolder& operator=(const DeferredBodyHolder&) = delete;
};

// The warning for a declaration of a CgFX object: at the type, over the declared name.
void warnEffectObject(Parser& parser, const Declarator& declarator) {
  const TokenPosition& type = declarator.getDeclSpec().getPosition(DeclSpec::TYPE_POSITION);
  DiagnosticBuilder::startAt(parser.getDiagnosticEngine(), type.location,
                             diag::frontend::UNSUPPORTED_CGFX_SYNTAX_IGNORED)
      .addSourceRange(SourceRange{declarator.getNameLocation(),
                                  static_cast<std::int32_t>(declarator.getNameLength())});
}

}  // namespace

// Parses the whole program and returns its unit, also when declarations in it had errors. The
// order of the setup matters: the global scope must exist before anything is declared in it, and
// the built-ins and the standard library are declared before the loop starts on the program, which
// can then use their names.
Declaration* Parser::parseTranslationUnit(IdentifierTable& identifiers) {
  pushScope(DECLARATION_SCOPE);
  getActions().declareBuiltinFunctions(getCurrentScope(), identifiers);
  Declaration* unit = getActions().beginTranslationUnit(getCurrentScope());
  getActions().declareStandardLibrary(getCurrentScope(), identifiers);
  // The results of the single declarations are not used here. Stray semicolons are accepted
  // without a message, including the one that parseExternalDeclaration leaves behind after an
  // effect's string variable.
  while (!isToken(TokenKind::END_OF_FILE)) {
    if (isToken(TokenKind::KW_TECHNIQUE))
      parseTechnique();
    else if (isToken(TokenKind::SEMI))
      consumeToken();
    else
      parseExternalDeclaration();
  }
  getActions().endTranslationUnit();
  popScope();
  // Holds only if each scope opened during parsing was closed again, also on the error paths.
  checkInternal(scopeStack_.empty());
  return unit;
}

// Reads specifiers and one declarator, then lets the next token decide: `;`, `,` or `=` continues
// as a declarator list, and `{` after a function declarator starts its body. Null stands for a
// declaration that failed as well as for one that was read and dropped.
Declaration* Parser::parseExternalDeclaration() {
  DeclSpec declSpec(*this);
  parseDeclarationSpecifiers(declSpec);
  if (declSpec.isInvalid()) {
    skipAfterUnexpected(true, true, TokenKind::R_BRACE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE);
    // Skipping can stop at a closing brace. It is consumed here because the loop in
    // parseTranslationUnit would otherwise try to read it as the start of a declaration.
    if (isToken(TokenKind::R_BRACE)) consumeToken();
    return nullptr;
  }
  // A type without declarators, such as `struct S { ... };`, ends here.
  if (isToken(TokenKind::SEMI)) {
    consumeToken();
    return getActions().actOnDeclarationWithoutDeclarator(getCurrentScope(), declSpec);
  }

  Declarator declarator(declSpec, false);
  parseDeclarator(declarator);
  if (isToken(TokenKind::COLON) || isToken(TokenKind::LESS)) parseSemanticAndAnnotations(declarator);
  if (declarator.isInvalid() || declSpec.isInvalid()) return nullptr;

  // A declarator can lack a name and still be valid: in `float S::T;` with T a type,
  // parseQualifiedDeclaratorName finds no function and sets no name.
  if (!declarator.hasName()) {
    skipAfterUnexpected(true, true, TokenKind::R_BRACE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE);
    if (isToken(TokenKind::R_BRACE)) consumeToken();
    return nullptr;
  }

  if (isCgfxEnabled() && declSpec.getTypeKind() == TokenKind::KW_STRING) {
    // An effect's string variable: read and dropped; its ';' is left to the caller.
    if (isToken(TokenKind::EQUAL)) {
      consumeToken();
      if (isToken(TokenKind::STRING_LITERAL)) {
        consumeToken();
      } else {
        const char* found = getTokenKindName(peekToken().kind);
        skipAndDiagnose(peekToken(), diag::frontend::EXPECTED_TOKEN, true, true, TokenKind::END_OF_FILE,
                        TokenKind::END_OF_FILE, TokenKind::END_OF_FILE)
            .addString(getTokenKindName(TokenKind::STRING_LITERAL))
            .addString(found);
      }
    }
    return nullptr;
  }

  // Tested before isFunction(), so a prototype such as `float f(float x);` is also declared
  // through the declarator list.
  if (isToken(TokenKind::SEMI) || isToken(TokenKind::COMMA) || isToken(TokenKind::EQUAL))
    return parseInitDeclaratorList(declarator);

  if (declarator.isFunction()) {
    if (isToken(TokenKind::L_BRACE)) return parseFunctionBody(declarator);
    // An identifier after the parameter list, as in `float4 main() COLOR {`, suggests a semantic
    // without its colon, so the message mentions that possibility.
    const DiagnosticId id = isToken(TokenKind::IDENTIFIER) ? diag::frontend::EXPECTED_FUNCTION_BODY_OR_SEMANTIC_COLON
                                                           : diag::frontend::EXPECTED_FUNCTION_BODY_OR_SEMICOLON;
    skipAndDiagnose(peekToken(), id, true, true, TokenKind::R_BRACE, TokenKind::END_OF_FILE,
                    TokenKind::END_OF_FILE);
    if (isToken(TokenKind::R_BRACE)) consumeToken();
    return nullptr;
  }

  const char* found = getTokenKindName(peekToken().kind);
  skipAndDiagnose(peekToken(), diag::frontend::UNEXPECTED_TOKEN_AFTER_DECLARATOR, true, true,
                  TokenKind::END_OF_FILE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE)
      .addString(found);
  return nullptr;
}

// Expects the first declarator already parsed and handles it and those after its commas, reusing
// one Declarator object with the shared DeclSpec. Each is declared before its own initializer is
// read. The result is null if the closing semicolon is absent or the actions refused an
// initializer.
Declaration* Parser::parseInitDeclaratorList(Declarator& declarator) {
  DeclSpec& declSpec = declarator.getDeclSpec();
  Declaration* first = nullptr;
  Declaration* last = nullptr;
  bool failed = false;
  for (;;) {
    if (isEffectObjectType(declSpec.getTypeKind())) {
      warnEffectObject(*this, declarator);
    } else {
      Declaration* declaration = nullptr;
      // An invalid declarator is not declared, but its initializer is still parsed so that the
      // list can go on at the next comma. `declaration` stays null in that case and is passed on
      // as such.
      if (!declarator.isInvalid() && !declSpec.isInvalid()) {
        declaration = getActions().actOnDeclarator(getCurrentScope(), declarator);
        if (first == nullptr) first = declaration;
        last = declaration;
      }
      // onDeclarationEnd is called only for a declarator without an initializer; otherwise the
      // declaration goes to actOnInitializer.
      if (!isAssignmentOperator(peekToken().kind)) {
        getActions().onDeclarationEnd(declaration);
      } else {
        // Copied because its location is still needed after the operator has been consumed. A
        // compound operator is reported and the rest is then read as if it were `=`.
        const Token op = peekToken();
        if (op.isNot(TokenKind::EQUAL))
          diagnoseAtToken(diag::frontend::INVALID_INITIALIZATION_OPERATOR, op).addString(getTokenKindName(op.kind));
        consumeToken();
        Expression* initializer = nullptr;
        if (isToken(TokenKind::L_BRACE))
          initializer = parseInitializerList();
        else if (isToken(TokenKind::KW_SAMPLER_STATE))
          initializer = parseSamplerState();
        else
          initializer = parseBinaryOperatorRhs(1, nullptr);
        // The list cannot be followed further, so the remaining declarators go unread. What the
        // skipping stopped at must still pass the semicolon check below.
        if (initializer == nullptr) {
          skipAfterUnexpected(true, false, TokenKind::R_BRACE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE);
          if (isToken(TokenKind::R_BRACE)) consumeToken();
          break;
        }
        // A refused initializer does not stop the list. The later names are still declared, and
        // the failure shows only in the null result.
        if (!getActions().actOnInitializer(declaration, op.location, initializer)) failed = true;
      }
    }
    if (!isToken(TokenKind::COMMA)) break;
    consumeToken();
    declarator.resetForNext();
    parseDeclarator(declarator);
    if (isToken(TokenKind::COLON) || isToken(TokenKind::LESS)) parseSemanticAndAnnotations(declarator);
  }

  if (!isToken(TokenKind::SEMI)) {
    const char* found = getTokenKindName(peekToken().kind);
    skipAndDiagnose(peekToken(), diag::frontend::EXPECTED_SEMICOLON_AFTER_DECLARATOR_LIST, true, true,
                    TokenKind::R_BRACE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE)
        .addString(found);
    return nullptr;
  }
  consumeToken();
  if (failed) return nullptr;
  // `first` and `last` mark the ends of the declared group: for `float a, b, c;` they are a and c.
  // They are the same for a single name.
  Declaration* result = getActions().finishUniformBlockDeclarators(first, last, declSpec.definesBody() ? 1 : 0);
  // When the specifiers defined a struct, as in `struct S { ... } s;`, the caller gets the
  // declaration of S and not that of `s`.
  return declSpec.definesBody() ? declSpec.getTypeDeclaration() : result;
}

// Serves free functions directly and methods through the replay in parseDeferredMethodBodies. The
// body flag is set before actOnDeclarator so that the actions can tell a definition from a
// prototype. The function is declared in the surrounding scope, and only then is the block scope
// for its body opened.
Declaration* Parser::parseFunctionBody(Declarator& declarator) {
  checkInternal(isToken(TokenKind::L_BRACE));
  declarator.setHasBody();
  Declaration* declaration = getActions().actOnDeclarator(getCurrentScope(), declarator);
  if (declaration == nullptr) return nullptr;
  ParseScope scope(*this, BLOCK_SCOPE);
  Declaration* function = getActions().enterFunctionBody(getCurrentScope(), declaration);
  Statement* body = parseCompoundStatement();
  if (body != nullptr) return getActions().finishFunctionBody(function, body);
  // Balances enterFunctionBody when the body could not be parsed. On success finishFunctionBody is
  // called instead, so exactly one of the two follows.
  getActions().leaveDeclContext();
  return nullptr;
}

// Parses the members first and the method bodies last, with the record's scope still open. In
// `struct S { float f() { return a; } float a; };` the body of f is therefore read when `a` is
// already declared. Expects the current token to be `{`, and consumes the closing brace before the
// bodies.
void Parser::parseRecordBody(Declaration*& record, bool isUniformBlock) {
  checkInternal(isToken(TokenKind::L_BRACE));
  const SourceLocation openLocation = peekToken().location;
  consumeToken();
  ParseScope scope(*this, DECLARATION_SCOPE);
  getActions().enterRecordBody(getCurrentScope(), record, openLocation);

  if (isToken(TokenKind::R_BRACE))
    diagnoseAtToken(isUniformBlock ? diag::frontend::EMPTY_UNIFORM_BLOCK_DEFINITION
                                   : diag::frontend::EMPTY_STRUCT_DEFINITION,
                    peekToken());

  DeferredBodies deferred;
  while (!isToken(TokenKind::R_BRACE) && !isToken(TokenKind::END_OF_FILE)) {
    // A member consumes its own semicolon in parseMemberDeclaration, so only surplus ones are met
    // here; they are reported but do no further harm to the body.
    if (isToken(TokenKind::SEMI)) {
      diagnoseAtToken(isUniformBlock ? diag::frontend::SEMICOLON_IN_UNIFORM_BLOCK
                                     : diag::frontend::SEMICOLON_IN_STRUCT_BODY,
                      peekToken());
      consumeToken();
      continue;
    }
    // A fresh holder for each member. add() empties it when the body is kept; otherwise its
    // destructor frees what was stored, also if parsing is left by an exception.
    DeferredBodyHolder holder;
    parseMemberDeclaration(holder.body);
    if (holder.body.stream != nullptr) deferred.add(holder.body);
  }

  // The loop above ends only at a brace or at the end of the file, so this case means that the
  // input ran out.
  if (!isToken(TokenKind::R_BRACE)) {
    skipAndDiagnose(peekToken(),
                    isUniformBlock ? diag::frontend::EXPECTED_BRACE_AFTER_UNIFORM_BLOCK_BODY
                                   : diag::frontend::EXPECTED_BRACE_AFTER_STRUCT_BODY,
                    true, false, TokenKind::R_BRACE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE);
  }
  // The record is completed before its method bodies are parsed, and the location has to be read
  // while the closing brace is still the current token.
  getActions().leaveRecordBody(getCurrentScope(), record, peekToken().location);
  consumeToken();
  parseDeferredMethodBodies(deferred.get());
}

// Replays the collected tokens of each body in turn and parses them as an ordinary function body.
// Every body is destroyed here, read or not, and the list is cleared, so DeferredBodies has
// nothing left to free afterwards.
void Parser::parseDeferredMethodBodies(InlineVector<DeferredMethodBody, 4>& bodies) {
  for (DeferredMethodBody& body : bodies) {
    // Unwinding from the nesting limit: the bodies go unread.
    if (unwinding_) {
      destroyDeferredBody(body);
      continue;
    }
    lookahead_.beginReplay(*body.stream);
    Declaration* function = parseFunctionBody(*body.declarator);
    // A null function means that the body failed or its declaration was refused. Leftover tokens
    // are then dropped without a further message.
    if (function != nullptr && !lookahead_.isReplayExhausted()) {
      // Recovery inside the body can end it early; what is left of it is reported once
      // and dropped.
      if (recoveryErrorCount_ == engine_->getErrorCount()) {
        const Token& token = peekToken();
        diagnoseAtToken(diag::frontend::FOUND_UNEXPECTED_TOKEN_SKIPPED, token)
            .addString(getTokenKindName(token.kind));
      }
    }
    // The replay must end before the body is destroyed, because the lookahead has been reading
    // from that stream.
    lookahead_.endReplay();
    destroyDeferredBody(body);
  }
  bodies.clear();
}

// Reads one member declaration: either a single method, or a list of fields separated by commas. A
// method's body is not parsed but only collected as tokens, and `deferred` is filled in that case
// alone. The caller then owns the stream, the declarator and the DeclSpec.
Declaration* Parser::parseMemberDeclaration(DeferredMethodBody& deferred) {
  deferred = DeferredMethodBody{nullptr, nullptr, nullptr};
  // On the heap: a method's records outlive this call until its body is parsed.
  UniquePtr<DeclSpec> ownedSpec = makeUnique<DeclSpec>(*this);
  DeclSpec& declSpec = *ownedSpec;
  parseDeclarationSpecifiers(declSpec);
  if (isToken(TokenKind::SEMI)) {
    consumeToken();
    return getActions().actOnDeclarationWithoutDeclarator(getCurrentScope(), declSpec);
  }

  // The declarator refers to `declSpec`, so the two must be handed over or freed together.
  UniquePtr<Declarator> declarator = makeUnique<Declarator>(declSpec, false);
  Declaration* first = nullptr;
  Declaration* last = nullptr;
  bool failed = false;
  bool methodWithBody = false;
  for (bool firstDeclarator = true;; firstDeclarator = false) {
    parseDeclarator(*declarator);
    if (isToken(TokenKind::COLON) || isToken(TokenKind::LESS)) parseSemanticAndAnnotations(*declarator);

    // Only the first declarator may be a method. In `float a, f();` the second one is reported
    // below as an unexpected function declarator.
    if (declarator->isFunction() && firstDeclarator) {
      // The method is declared now and its body parsed later, so the methods of a record can call
      // each other whatever their order.
      Declaration* method = getActions().actOnMemberFunctionDeclaration(getCurrentScope(), *declarator, nullptr);
      first = method;
      last = method;
      if (isToken(TokenKind::L_BRACE)) {
        const SourceLocation openLocation = peekToken().location;
        UniquePtr<CachedTokenStream> stream = makeUnique<CachedTokenStream>();
        // On success both objects change owner by release(). On failure the end of the file came
        // before the matching brace; the stream is then freed by its UniquePtr and `deferred`
        // stays empty.
        if (lookahead_.collectBraceBlock(*stream)) {
          deferred.stream = stream.release();
          deferred.declarator = declarator.release();
          methodWithBody = true;
        } else {
          diagnoseAt(diag::frontend::EOF_IN_METHOD_DEFINITION, openLocation).setFlagUnless(false);
          diagnoseAt(diag::frontend::UNMATCHED_OPEN_BRACE, openLocation);
          failed = true;
        }
      }
      break;
    }
    if (declarator->isFunction()) {
      diagnoseAt(diag::frontend::UNEXPECTED_FUNCTION_DECLARATOR, declarator->getNameLocation());
      failed = true;
      break;
    }
    if (!declarator->hasName()) {
      failed = true;
      break;
    }
    if (isEffectObjectType(declSpec.getTypeKind())) {
      warnEffectObject(*this, *declarator);
    } else {
      // `last` links the new member to the one before it; it is null for the first.
      Declaration* member = getActions().actOnMemberDeclaration(getCurrentScope(), *declarator, last);
      if (member == nullptr) {
        failed = true;
        break;
      }
      if (first == nullptr) first = member;
      last = member;
    }
    if (!isToken(TokenKind::COMMA)) break;
    declarator->resetForNext();
    consumeToken();
  }
  // Frees the declarator of a field or a method without a body. After release() the pointer is
  // empty and nothing happens.
  declarator.reset();
  // Handed out, the DeclSpec lives on with the body (`declSpec` stays valid here either way).
  if (methodWithBody) deferred.declSpec = ownedSpec.release();

  if (failed) {
    skipAfterUnexpected(true, false, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE);
    return nullptr;
  }
  if (methodWithBody) {
    // A semicolon after a method's body is reported and consumed here, so that parseRecordBody
    // does not report it again as a stray one.
    if (isToken(TokenKind::SEMI)) {
      diagnoseAtToken(diag::frontend::SEMICOLON_AFTER_METHOD_DEFINITION, peekToken());
      consumeToken();
    }
  } else if (isToken(TokenKind::SEMI)) {
    consumeToken();
  } else if (isToken(TokenKind::R_BRACE)) {
    // The last member lacks its semicolon. The brace stays unread because parseRecordBody needs it
    // to end the body.
    diagnoseAtToken(diag::frontend::UNEXPECTED_BRACE_AFTER_STRUCT_MEMBER, peekToken());
  } else {
    // With invalid specifiers an error is already known, so only the skipping is done and no
    // message added.
    if (!declSpec.isInvalid()) diagnoseAtToken(diag::frontend::MISSING_SEMICOLON_AFTER_STRUCT_MEMBER, peekToken());
    skipAfterUnexpected(true, true, TokenKind::R_BRACE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE);
  }
  return getActions().finishUniformBlockDeclarators(first, last, declSpec.definesBody() ? 1 : 0);
}

// Unlike parseExternalDeclaration this has no branch for a function body, so a valid declarator
// goes straight to the declarator list. If the specifiers or the first declarator are invalid, the
// whole declaration is reported as ignored and skipped.
Declaration* Parser::parseLocalDeclaration() {
  DeclSpec declSpec(*this);
  parseDeclarationSpecifiers(declSpec);
  if (isToken(TokenKind::SEMI)) {
    consumeToken();
    return getActions().actOnDeclarationWithoutDeclarator(getCurrentScope(), declSpec);
  }
  Declarator declarator(declSpec, false);
  parseDeclarator(declarator);
  if (isToken(TokenKind::COLON) || isToken(TokenKind::LESS)) parseSemanticAndAnnotations(declarator);
  if (!declarator.isInvalid() && !declSpec.isInvalid()) return parseInitDeclaratorList(declarator);

  const Token& token = peekToken();
  // Joins the specifiers and the current token into one range. It is computed before the skipping,
  // while `token` still shows where parsing stopped.
  const SourceRange range = SourceRange::unite(declSpec.getSourceRange(),
                                               SourceRange{token.location, static_cast<std::int32_t>(token.length)});
  skipAndDiagnose(token, diag::frontend::INVALID_DECLARATION_IGNORED, true, true, TokenKind::R_BRACE,
                  TokenKind::END_OF_FILE, TokenKind::END_OF_FILE)
      .addSourceRange(range);
  return nullptr;
}

}  // namespace vorna
