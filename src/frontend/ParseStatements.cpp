// Parser: the statements of function bodies (blocks, declarations, expressions, if, loops,
// return, discard, break and continue).
#include <cstdint>

#include "frontend/Parser.h"
#include "frontend/SemanticActions.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"

namespace vorna {

namespace {

// A statement Scope for the lifetime of one parsing routine, popped on every path.
class StatementScope {
public:
  // The destructor pops whatever Scope is on top of the stack, so instances have to nest strictly;
  // a copy would pop a second Scope, hence the deleted copy operations.
  explicit StatementScope(Parser& parser) : parser_(parser) { parser_.pushScope(BLOCK_SCOPE); }
  ~StatementScope() { parser_.popScope(); }
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;

private:
  Parser& parser_;
};

}  // namespace

// The .def file expands into a chain of inclusive range tests on the numeric kind, so the answer
// depends on the order of the TokenKind enumerators: a kind inserted between a FIRST and its LAST
// counts as a declaration start with no change here.
bool Parser::isDeclarationStart(TokenKind kind) {
  const std::uint32_t value = tokenKindValue(kind);
#define DECLARATION_START(FIRST, LAST) \
  if (value >= tokenKindValue(TokenKind::FIRST) && value <= tokenKindValue(TokenKind::LAST)) return true;
#include "frontend/DeclarationStartTokens.def"
  return false;
}

void Parser::skipStatementPastNestingLimit() {
  // The statements around this one then fail without leaving their own tails behind.
  for (;;) {
    while (!isToken(TokenKind::SEMI) && !isToken(TokenKind::R_BRACE) && !isToken(TokenKind::END_OF_FILE))
      skipBracketedGroup();
    if (isToken(TokenKind::SEMI)) consumeToken();
    if (!isToken(TokenKind::KW_ELSE)) return;
    consumeToken();
  }
}

// Only peeks at the first token; the keyword routines check and consume it themselves. Bodies of
// blocks, branches and loops come back through here, so the guard bounds the recursion. Null means
// the statement failed, and callers pass that on or record it.
Statement* Parser::parseStatement() {
  NestingGuard guard(*this);
  if (!guard.entered()) {
    skipStatementPastNestingLimit();
    return nullptr;
  }
  switch (peekToken().kind) {
  case TokenKind::L_BRACE: {
    // Opened here because parseCompoundStatement pushes no Scope of its own; code that calls it
    // directly has to arrange the Scope itself.
    StatementScope scope(*this);
    return parseCompoundStatement();
  }
  case TokenKind::KW_BREAK:
    return parseBreakStatement();
  case TokenKind::KW_CONTINUE:
    return parseContinueStatement();
  case TokenKind::KW_DISCARD:
    return parseDiscardStatement();
  case TokenKind::KW_DO:
    return parseDoStatement();
  case TokenKind::KW_FOR:
    return parseForStatement();
  case TokenKind::KW_IF:
    return parseIfStatement();
  case TokenKind::KW_RETURN:
    return parseReturnStatement();
  case TokenKind::KW_WHILE:
    return parseWhileStatement();
  default:
    return parseDeclarationOrExpressionStatement();
  }
}

// A failed statement is left out, but the block is still built from the others. For `{ a; b c; d;
// }` the second statement fails at `c` and recovery takes its ';', so the block gets two
// statements and an error flag of 1.
Statement* Parser::parseCompoundStatement() {
  checkInternal(isToken(TokenKind::L_BRACE));
  const SourceLocation openLocation = peekToken().location;
  consumeToken();
  InlineVector<Statement*, 8> statements;
  bool hadErrors = false;
  // Nothing in this loop forces an advance: a statement routine that returned null without
  // consuming a token would make it spin.
  while (!isToken(TokenKind::R_BRACE) && !isToken(TokenKind::END_OF_FILE)) {
    if (Statement* statement = parseStatement())
      statements.push_back(statement);
    else
      hadErrors = true;
  }
  if (isToken(TokenKind::END_OF_FILE)) {
    // Points at the saved '{', since the current token is only the end of input. The lookahead
    // also answers END_OF_FILE while the parser unwinds from the nesting limit, so open blocks
    // leave through here then too.
    diagnoseAt(diag::frontend::UNMATCHED_OPEN_BRACE, openLocation);
    return nullptr;
  }
  const SourceLocation closeLocation = peekToken().location;
  consumeToken();
  return actions_->makeCompoundStatement(openLocation, static_cast<std::uint32_t>(statements.size()),
                                         statements.data(), closeLocation, hadErrors ? 1 : 0);
}

// Also reads the first clause of a for loop, which is why the empty statement yields a node: null
// stays reserved for failure.
Statement* Parser::parseDeclarationOrExpressionStatement() {
  const Token& token = peekToken();
  if (isDeclarationStart(token.kind)) {
    Declaration* declaration = parseLocalDeclaration();
    return declaration != nullptr ? actions_->makeDeclarationStatement(declaration) : nullptr;
  }
  if (token.is(TokenKind::SEMI)) {
    // The location is used before the token is consumed, because `token` refers to a lookahead
    // slot that later reads may fill again.
    Statement* statement = actions_->makeNullStatement(token.location);
    consumeToken();
    return statement;
  }
  return parseExpressionStatement();
}

// Consumes the ';' on success. The condition clause of a for loop is read through here as well, so
// that clause takes its own ';'.
Statement* Parser::parseExpressionStatement() {
  Expression* expression = parseExpression();
  if (expression != nullptr) {
    if (isToken(TokenKind::SEMI)) {
      const SourceLocation semiLocation = peekToken().location;
      consumeToken();
      return actions_->makeExpressionStatement(expression, semiLocation);
    }
    const Token& token = peekToken();
    diagnoseAtToken(diag::frontend::EXPECTED_SEMICOLON_AFTER_EXPRESSION, token)
        .addString(getTokenKindName(token.kind));
  }
  // Reached both when parseExpression failed and when the ';' is missing. In the second case the
  // error was just reported above; in the first, skipAfterUnexpected reports one if none has been
  // counted since the last recovery. The skip leaves a ';' in place, to be consumed below.
  skipAfterUnexpected(true, false, TokenKind::R_BRACE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE);
  // This may take the '}' that closes the enclosing block.
  if (isToken(TokenKind::R_BRACE) || isToken(TokenKind::SEMI)) consumeToken();
  return nullptr;
}

// True means that the '(' was missing, the error is reported and the caller has to give up. For
// `if x > (a) b;` the skip runs to the ')' after `a`, which is consumed here, so `b;` is then read
// as a statement of its own.
bool Parser::recoverFromMissingParen(DiagnosticId id) {
  if (isToken(TokenKind::L_PAREN)) return false;
  // Copied, not referenced: the skip reads on through the lookahead slots, and the kind is still
  // needed for the message.
  const Token token = peekToken();
  skipAndDiagnose(token, id, true, true, TokenKind::R_PAREN, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE)
      .addString(getTokenKindName(token.kind));
  if (isToken(TokenKind::R_PAREN)) consumeToken();
  return true;
}

// An `else` goes to the nearest `if`: in `if (a) if (b) x; else y;` the inner call looks for the
// `else` before it returns, so the outer one no longer sees it.
Statement* Parser::parseIfStatement() {
  checkInternal(isToken(TokenKind::KW_IF));
  const SourceLocation ifLocation = peekToken().location;
  consumeToken();
  if (recoverFromMissingParen(diag::frontend::EXPECTED_PAREN_AFTER_IF)) return nullptr;
  Expression* condition = parseParenExpression();
  if (condition == nullptr) return nullptr;
  // May be null for a rejected condition. That is checked only after both branches are read, so
  // that their tokens are not left behind as stray statements.
  Statement* ifStatement = actions_->makeIfStatement(ifLocation, condition);
  Statement* thenStatement = nullptr;
  {
    // Each branch gets a Scope of its own, even without braces, so a declaration that forms the
    // whole branch is not visible in the other branch or after the `if`.
    StatementScope scope(*this);
    thenStatement = parseStatement();
  }
  if (thenStatement == nullptr) return nullptr;
  SourceLocation elseLocation;
  Statement* elseStatement = nullptr;
  if (isToken(TokenKind::KW_ELSE)) {
    elseLocation = peekToken().location;
    consumeToken();
    StatementScope scope(*this);
    elseStatement = parseStatement();
    if (elseStatement == nullptr) return nullptr;
  }
  // A rejected condition leaves no statement to complete; the branches were still read.
  if (ifStatement == nullptr) return nullptr;
  return actions_->setIfBranches(ifStatement, thenStatement, elseLocation, elseStatement) ? ifStatement
                                                                                          : nullptr;
}

Statement* Parser::parseWhileStatement() {
  checkInternal(isToken(TokenKind::KW_WHILE));
  const SourceLocation whileLocation = peekToken().location;
  consumeToken();
  // Pushed before the condition is read, so the condition and the body share this Scope, unlike in
  // parseIfStatement, where the condition is read outside the Scopes of the branches.
  StatementScope scope(*this);
  if (recoverFromMissingParen(diag::frontend::EXPECTED_PAREN_AFTER_WHILE)) return nullptr;
  Expression* condition = parseParenExpression();
  if (condition == nullptr) return nullptr;
  Statement* whileStatement = actions_->makeWhileStatement(whileLocation, condition);
  Statement* body = parseStatement();
  // The body has been read by now even if the condition was rejected, so parsing goes on after the
  // loop.
  if (body == nullptr || whileStatement == nullptr) return nullptr;
  return actions_->setWhileBody(whileStatement, body) ? whileStatement : nullptr;
}

Statement* Parser::parseDoStatement() {
  checkInternal(isToken(TokenKind::KW_DO));
  const SourceLocation doLocation = peekToken().location;
  consumeToken();
  // Made before the body and completed by finishDoStatement once the condition and the closing ';'
  // are known.
  Statement* doStatement = actions_->makeDoStatement(doLocation);
  if (doStatement == nullptr) return nullptr;
  Statement* body = nullptr;
  {
    // Closed before the condition is read, so names declared in the body are not in scope there.
    StatementScope scope(*this);
    body = parseStatement();
  }
  if (body == nullptr) return nullptr;
  if (!isToken(TokenKind::KW_WHILE)) {
    // Left in place: it starts the next statement.
    const Token& token = peekToken();
    diagnoseAtToken(diag::frontend::EXPECTED_TOKEN, token)
        .addString(getTokenKindName(TokenKind::KW_WHILE))
        .addString(getTokenKindName(token.kind));
    return nullptr;
  }
  const SourceLocation whileLocation = peekToken().location;
  consumeToken();
  if (recoverFromMissingParen(diag::frontend::EXPECTED_PAREN_AFTER_WHILE)) return nullptr;
  Expression* condition = parseParenExpression();
  if (condition == nullptr) return nullptr;
  // No tokens are skipped here: the token found instead of the ';' is left to start the next
  // statement.
  if (!isToken(TokenKind::SEMI)) {
    const Token& token = peekToken();
    diagnoseAt(diag::frontend::EXPECTED_SEMICOLON_AFTER_PAREN, token.location)
        .addString(getTokenKindName(token.kind));
    return nullptr;
  }
  const SourceLocation semiLocation = peekToken().location;
  consumeToken();
  return actions_->finishDoStatement(doStatement, body, whileLocation, condition, semiLocation) ? doStatement
                                                                                                : nullptr;
}

Statement* Parser::parseForStatement() {
  checkInternal(isToken(TokenKind::KW_FOR));
  const SourceLocation forLocation = peekToken().location;
  consumeToken();
  // Covers the clauses and the body, so a variable declared in the first clause is visible
  // throughout the loop and goes out of scope with it.
  StatementScope scope(*this);
  if (!isToken(TokenKind::L_PAREN)) {
    diagnoseAt(diag::frontend::EXPECTED_OPEN_PAREN, peekToken().location);
    return nullptr;
  }
  const SourceLocation openLocation = peekToken().location;
  consumeToken();

  // In `for (;;)` this call takes the first ';' as a null statement, the branch below takes the
  // second, and the increment stays null because ')' follows at once.
  Statement* init = parseDeclarationOrExpressionStatement();
  if (init == nullptr) return nullptr;
  Statement* condition = nullptr;
  if (isToken(TokenKind::SEMI)) {
    // An empty condition becomes a null statement, so that a null pointer can only mean a failed
    // parse.
    condition = actions_->makeNullStatement(peekToken().location);
    consumeToken();
  } else {
    condition = parseExpressionStatement();
  }
  if (condition == nullptr) return nullptr;
  Expression* increment = nullptr;
  if (!isToken(TokenKind::R_PAREN)) {
    increment = parseExpression();
    if (increment == nullptr) return nullptr;
  }
  if (!isToken(TokenKind::R_PAREN)) {
    diagnoseAt(diag::frontend::EXPECTED_CLOSE_PAREN, peekToken().location);
    return nullptr;
  }
  const SourceLocation closeLocation = peekToken().location;
  consumeToken();

  Statement* forStatement =
      actions_->makeForStatement(forLocation, openLocation, init, condition, increment, closeLocation);
  // Read even when makeForStatement returned null, so that the body is not taken for a separate
  // statement.
  Statement* body = parseStatement();
  if (body == nullptr || forStatement == nullptr) return nullptr;
  return actions_->setForBody(forStatement, body) ? forStatement : nullptr;
}

Statement* Parser::parseReturnStatement() {
  checkInternal(isToken(TokenKind::KW_RETURN));
  // Told before the operand is parsed, so a return whose value turns out to be malformed is noted
  // as well.
  actions_->noteReturnStatement(getCurrentScope());
  const SourceLocation returnLocation = peekToken().location;
  consumeToken();
  if (isToken(TokenKind::SEMI)) {
    const SourceLocation semiLocation = peekToken().location;
    consumeToken();
    return actions_->makeReturnStatement(returnLocation, nullptr, semiLocation);
  }
  Expression* value = parseExpression();
  if (value == nullptr) {
    // Stops in front of a '}', which parseCompoundStatement still needs to close the block.
    skipAfterUnexpected(true, true, TokenKind::R_BRACE, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE);
    return nullptr;
  }
  if (!isToken(TokenKind::SEMI)) {
    const Token token = peekToken();
    skipAndDiagnose(token, diag::frontend::EXPECTED_SEMICOLON_AFTER_EXPRESSION, true, true, TokenKind::R_BRACE,
                    TokenKind::END_OF_FILE, TokenKind::END_OF_FILE)
        .addString(getTokenKindName(token.kind));
    return nullptr;
  }
  const SourceLocation semiLocation = peekToken().location;
  consumeToken();
  return actions_->makeReturnStatement(returnLocation, value, semiLocation);
}

Statement* Parser::parseDiscardStatement() {
  checkInternal(isToken(TokenKind::KW_DISCARD));
  const SourceLocation discardLocation = peekToken().location;
  consumeToken();
  Expression* condition = nullptr;
  // The condition is optional: `discard;` passes null to makeDiscardStatement, while `discard x;`
  // passes the parsed expression.
  if (!isToken(TokenKind::SEMI)) {
    condition = parseExpression();
    if (condition == nullptr) return nullptr;
    if (!isToken(TokenKind::SEMI)) {
      const Token token = peekToken();
      skipAndDiagnose(token, diag::frontend::EXPECTED_SEMICOLON_AFTER_DISCARD, true, true, TokenKind::END_OF_FILE,
                      TokenKind::END_OF_FILE, TokenKind::END_OF_FILE)
          .addString(getTokenKindName(token.kind));
      return nullptr;
    }
  }
  const SourceLocation semiLocation = peekToken().location;
  consumeToken();
  return actions_->makeDiscardStatement(discardLocation, condition, semiLocation);
}

// Shared end of break and continue. When the ';' is missing, recovery goes past the next ';' or
// stops before a '}', and the false result keeps the caller from building a node.
bool Parser::parseJumpStatementEnd() {
  if (isToken(TokenKind::SEMI)) {
    consumeToken();
    return true;
  }
  const Token token = peekToken();
  skipAndDiagnose(token, diag::frontend::EXPECTED_TOKEN, true, true, TokenKind::R_BRACE, TokenKind::END_OF_FILE,
                  TokenKind::END_OF_FILE)
      .addString(getTokenKindName(TokenKind::SEMI))
      .addString(getTokenKindName(token.kind));
  return false;
}

Statement* Parser::parseBreakStatement() {
  checkInternal(isToken(TokenKind::KW_BREAK));
  const SourceLocation location = peekToken().location;
  consumeToken();
  // The node gets the location of the keyword, saved before it was consumed.
  return parseJumpStatementEnd() ? actions_->makeBreakStatement(location) : nullptr;
}

Statement* Parser::parseContinueStatement() {
  checkInternal(isToken(TokenKind::KW_CONTINUE));
  const SourceLocation location = peekToken().location;
  consumeToken();
  return parseJumpStatementEnd() ? actions_->makeContinueStatement(location) : nullptr;
}

}  // namespace vorna
