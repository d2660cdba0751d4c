// Parser: expressions, from comma expressions through the operator-precedence loop down to
// casts, prefix and postfix operators, calls, constructors, literals and initializer lists.
#include <cstdint>

#include "diagnostics/CgDialect.h"
#include "frontend/Parser.h"
#include "frontend/SemanticActions.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Conditional and assignment operators group to the right.
constexpr std::uint32_t ASSIGNMENT_PRECEDENCE = 1;
// Both constants have to agree with OperatorPrecedence.def, because the loop compares them with
// numbers from that table. A comma must rank below 1 there, or the loop would swallow the commas
// that parseExpression and the list parsers look for.
constexpr std::uint32_t CONDITIONAL_PRECEDENCE = 2;

// The furthest lookahead a cast's type may reach: '(' and then at most 13 specifier tokens
// before the ')'.
constexpr std::uint32_t LAST_CAST_LOOKAHEAD = 14;

// Tokens that are not binary operators give 0. The minimum passed to the loop is 1 or more, so
// such a token ends an expression without a special test.
std::uint32_t getTokenPrecedence(TokenKind kind) {
  switch (kind) {
#define OPERATOR_PRECEDENCE(KIND, PRECEDENCE) \
  case TokenKind::KIND:                       \
    return PRECEDENCE;
#include "frontend/OperatorPrecedence.def"
  default:
    return 0;
  }
}

// Takes the precedence and not the token, so operators that share a level also share their
// grouping.
bool isRightAssociative(std::uint32_t precedence) {
  return precedence == ASSIGNMENT_PRECEDENCE || precedence == CONDITIONAL_PRECEDENCE;
}

bool isPrefixOperator(TokenKind kind) {
  switch (kind) {
  case TokenKind::PLUS_PLUS:
  case TokenKind::MINUS_MINUS:
  case TokenKind::TILDE:
  case TokenKind::EXCLAIM:
  case TokenKind::PLUS:
  case TokenKind::MINUS:
    return true;
  default:
    return false;
  }
}

SourceRange rangeOf(const Token& token) {
  return SourceRange{token.location, static_cast<std::int32_t>(token.length)};
}

}  // namespace

// Builds comma chains from the left: 'a, b, c' becomes '(a, b), c'. Each operand is parsed from
// assignment level up, so 'a = 1, b' splits at the comma. A trailing comma fails, because an
// operand must follow it.
Expression* Parser::parseExpression() {
  Expression* accumulated = nullptr;
  SourceLocation commaLocation;
  for (;;) {
    Expression* operand = parseBinaryOperatorRhs(ASSIGNMENT_PRECEDENCE, nullptr);
    if (operand == nullptr) return nullptr;
    // A rejected comma operation leaves the next operand to start the chain afresh.
    if (accumulated != nullptr)
      accumulated = actions_->actOnBinaryOperator(getCurrentScope(), TokenKind::COMMA, commaLocation,
                                                  accumulated, operand);
    else
      accumulated = operand;
    if (!isToken(TokenKind::COMMA)) return accumulated;
    commaLocation = peekToken().location;
    consumeToken();
  }
}

// Starts one level above assignment, so in 'a = b' just 'a' is read and the '=' is left for the
// caller to reject. Array sizes and state indices use this form.
Expression* Parser::parseConditionalExpression() {
  return parseBinaryOperatorRhs(CONDITIONAL_PRECEDENCE, nullptr);
}

// Precedence climbing: operators below minPrecedence are left for the caller. A null lhs asks for
// the first operand to be read here, while the recursive call passes in an operand that is already
// parsed. Null comes back on an error or when the nesting limit is reached.
Expression* Parser::parseBinaryOperatorRhs(std::uint32_t minPrecedence, Expression* lhs) {
  NestingGuard guard(*this);
  if (!guard.entered()) return nullptr;
  if (lhs == nullptr) {
    lhs = parseCastExpression();
    if (lhs == nullptr) return nullptr;
  }
  std::uint32_t next = getTokenPrecedence(peekToken().kind);
  for (;;) {
    // With minimum 1, 'a ? b : c = d' first completes the conditional at level 2, then meets '='
    // at level 1 and goes round again with the conditional as its left side. With minimum 2 it
    // would return at the '='.
    if (minPrecedence > next) return lhs;
    // Kind and location are saved now because both are needed for the semantic action, long after
    // the operator token is gone.
    const TokenKind op = peekToken().kind;
    const SourceLocation opLocation = peekToken().location;
    consumeToken();

    Expression* middle = nullptr;
    SourceLocation colonLocation;
    if (next == CONDITIONAL_PRECEDENCE) {
      // The middle operand is a full expression: commas are allowed between '?' and ':'.
      middle = parseExpression();
      if (middle == nullptr) return nullptr;
      if (!isToken(TokenKind::COLON)) {
        const Token& token = peekToken();
        diagnoseAtToken(diag::frontend::EXPECTED_COLON_IN_CONDITIONAL, token)
            .addString(getTokenKindName(token.kind));
        return nullptr;
      }
      colonLocation = peekToken().location;
      consumeToken();
    }
    // Just one operand is read here; whether it belongs to this operator or to the next one is
    // decided below by looking at the operator after it.
    Expression* rhs = parseCastExpression();
    if (rhs == nullptr) return nullptr;

    const std::uint32_t current = next;
    next = getTokenPrecedence(peekToken().kind);
    const bool rightAssociative = isRightAssociative(current);
    // The next operator takes rhs first if it binds tighter, or equally tight and groups to the
    // right. In 'a = b = c' both levels are 1, so the call runs with minimum 1 and returns 'b = c'
    // as rhs. In 'a - b - c' the levels are equal but group to the left, so 'a - b' is built
    // first.
    if (current < next || (current == next && rightAssociative)) {
      // Adding 1 for left-grouping operators stops the inner call at an operator of the current
      // level, which this loop then handles itself.
      rhs = parseBinaryOperatorRhs(current + (rightAssociative ? 0 : 1), rhs);
      if (rhs == nullptr) return nullptr;
      next = getTokenPrecedence(peekToken().kind);
      // The inner call returns only when the next operator is below its minimum. That minimum was
      // at most current + 1, so next cannot exceed current.
      checkInternal(next <= current);
    }

    if (middle != nullptr)
      lhs = actions_->actOnConditionalOperator(getCurrentScope(), lhs, opLocation, middle, colonLocation, rhs);
    else
      lhs = actions_->actOnBinaryOperator(getCurrentScope(), op, opLocation, lhs, rhs);
    // A rejected operation ends the expression, since the next operator would otherwise have no
    // left side to work on.
    if (lhs == nullptr) return nullptr;
  }
}

// The recursion bound is taken only on the paths that recurse (a cast's operand, a prefix
// operator's operand): a plain operand passes through without spending nesting depth, so
// parentheses nest as deep as the precedence loop allows.
Expression* Parser::parseCastExpression() {
  // Counts specifier tokens after the '(' without consuming them, and treats the group as a cast
  // only if a ')' follows directly. For '(float)x' n stops at 2 on the ')'. For '(float4(v))' it
  // stops at 2 on a '(', so the group is read as a parenthesized expression.
  if (isToken(TokenKind::L_PAREN)) {
    // Only type names already classified (at lookahead 0 and 1) count here, so '(T)x' is
    // a cast while '(const T)x' is not.
    std::uint32_t n = 1;
    while (n <= LAST_CAST_LOOKAHEAD && isDeclarationStart(peekToken(n).kind)) ++n;
    // Thirteen specifiers fill lookahead 1 to 13, n stops at 14 and the ')' can still be seen
    // there. With fourteen, n reaches 15 and the cast is reported over the range from the first
    // specifier to the last one examined.
    if (n > LAST_CAST_LOOKAHEAD) {
      const Token first = peekToken(1);
      const Token last = peekToken(LAST_CAST_LOOKAHEAD);
      DiagnosticBuilder::startAt(*engine_, first.location, diag::frontend::TOO_MANY_DECLARATION_SPECIFIERS)
          .addSourceRange(SourceRange::unite(rangeOf(first), rangeOf(last)));
      return nullptr;
    }
    if (isToken(TokenKind::R_PAREN, n)) {
      NestingGuard guard(*this);
      if (!guard.entered()) return nullptr;
      const SourceLocation openLocation = peekToken().location;
      consumeToken();
      DeclSpec declSpec(*this);
      parseDeclarationSpecifiers(declSpec);
      if (declSpec.isInvalid()) return nullptr;
      if (!isToken(TokenKind::R_PAREN)) {
        diagnoseAtToken(diag::frontend::EXPECTED_PAREN_AFTER_SUBEXPRESSION, peekToken());
        diagnoseAt(diag::frontend::OPENING_PAREN_WAS_HERE, openLocation);
      }
      // Whatever stands here is taken as the ')'.
      const SourceLocation closeLocation = peekToken().location;
      consumeToken();
      // The operand is itself a cast expression, so '(int)(float)x' converts to float first and to
      // int second. It takes no binary operator: '(int)a + b' casts 'a' alone.
      Expression* operand = parseCastExpression();
      if (operand == nullptr) return nullptr;
      return actions_->actOnCastExpression(getCurrentScope(), openLocation, declSpec, closeLocation, operand);
    }
  }
  return parseUnaryExpression();
}

// Handles prefix operators by recursion, so in '-!x' the '!' is applied first. Without a prefix
// operator it goes straight on to the postfix level and spends no nesting depth.
Expression* Parser::parseUnaryExpression() {
  const TokenKind kind = peekToken().kind;
  if (!isPrefixOperator(kind)) return parsePostfixExpression();
  NestingGuard guard(*this);
  if (!guard.entered()) return nullptr;
  const SourceLocation location = peekToken().location;
  consumeToken();
  const bool isStep = kind == TokenKind::PLUS_PLUS || kind == TokenKind::MINUS_MINUS;
  // The operand of '++' and '--' may not be a cast, but that of the other operators may:
  // '-(float)x' is accepted, while in '++(float)x' the parentheses are read as an ordinary group
  // and the type inside fails for want of a '('.
  Expression* operand = isStep ? parseUnaryExpression() : parseCastExpression();
  if (operand == nullptr) return nullptr;
  // The last argument tells the two forms apart: 0 here for prefix, 1 in parsePostfixExpression
  // for postfix.
  return actions_->actOnUnaryOperator(getCurrentScope(), kind, location, operand, 0);
}

// Applies suffixes from left to right, each taking the result so far as its base, so 'a[i].x++'
// subscripts, then selects, then increments. The loop ends at a token that is no suffix, or with
// null as soon as a step is rejected.
Expression* Parser::parsePostfixExpression() {
  Expression* base = parsePrimaryExpression();
  while (base != nullptr) {
    const Token& token = peekToken();
    switch (token.kind) {
    case TokenKind::L_SQUARE: {
      // token refers to the parser's lookahead, so what is needed from it is copied before
      // consumeToken moves on.
      const SourceLocation openLocation = token.location;
      consumeToken();
      // A full expression is allowed between the brackets, so 'a[i, j]' is one subscript with a
      // comma expression and not two indices.
      Expression* index = parseExpression();
      if (index == nullptr) return nullptr;
      if (!isToken(TokenKind::R_SQUARE)) {
        const Token& found = peekToken();
        diagnoseAtToken(diag::frontend::EXPECTED_BRACKET_AFTER_SUBSCRIPT, found)
            .addString(getTokenKindName(found.kind));
        diagnoseAt(diag::frontend::OPENING_BRACKET_WAS_HERE, openLocation);
        return nullptr;
      }
      const SourceLocation closeLocation = peekToken().location;
      consumeToken();
      base = actions_->actOnSubscript(getCurrentScope(), base, openLocation, index, closeLocation);
      break;
    }
    case TokenKind::PERIOD: {
      const SourceLocation dotLocation = token.location;
      consumeToken();
      const Token member = peekToken();
      if (member.isNot(TokenKind::IDENTIFIER)) {
        diagnoseAtToken(diag::frontend::EXPECTED_SWIZZLE_OR_FIELD_NAME, member)
            .addString(getTokenKindName(member.kind));
        return nullptr;
      }
      base = actions_->actOnMemberAccess(getCurrentScope(), base, dotLocation, member);
      consumeToken();
      break;
    }
    case TokenKind::PLUS_PLUS:
    case TokenKind::MINUS_MINUS: {
      const TokenKind kind = token.kind;
      const SourceLocation location = token.location;
      consumeToken();
      base = actions_->actOnUnaryOperator(getCurrentScope(), kind, location, base, 1);
      break;
    }
    // A '<' is usually the less-than operator. Unless the base names a function and a type
    // follows, base is returned with the '<' unread, and the precedence loop takes it as a
    // comparison.
    case TokenKind::LESS:
      // 'f<float4>(...)': a template-style result format, only after a function name.
      if (actions_->getReferencedFunction(base) == nullptr || !isDeclarationStart(peekToken(1).kind))
        return base;
      base = parseCallSuffix(base);
      break;
    case TokenKind::L_PAREN:
      base = parseCallSuffix(base);
      break;
    default:
      return base;
    }
  }
  return nullptr;
}

// Cases that break stand for exactly one token, which is consumed at the end even if the action
// returned null. Cases that return directly leave the consuming to the method they call; the error
// case consumes nothing.
Expression* Parser::parsePrimaryExpression() {
  const Token token = peekToken();
  Scope* scope = getCurrentScope();
  Expression* result = nullptr;
  switch (token.kind) {
  case TokenKind::L_PAREN:
    return parseParenExpression();
  case TokenKind::IDENTIFIER:
    result = actions_->actOnIdentifierExpression(scope, token.getIdentifierInfo(), token.location);
    break;
  case TokenKind::NUMERIC_CONSTANT:
    result = actions_->actOnNumericLiteral(scope, token);
    break;
  case TokenKind::CHAR_CONSTANT:
    result = actions_->actOnCharLiteral(scope, token);
    break;
  case TokenKind::KW_TRUE:
  case TokenKind::KW_FALSE:
    result = actions_->actOnBoolLiteral(scope, token);
    break;
  default:
    // A type name in operand position can only begin a constructor such as 'float2(a, b)', since
    // casts were recognized earlier by their parenthesis.
    if (isDeclarationStart(token.kind)) return parseConstructorExpression();
    if (token.is(TokenKind::KW_BIT_CAST)) return parseNamedCast();
    // Outside a value, a string literal falls through to the unexpected-token report below.
    if (token.is(TokenKind::STRING_LITERAL) && isValueMode()) {
      result = actions_->actOnStringLiteral(scope, token);
      break;
    }
    // Among them the cast keywords other than bit_cast, and the statement keywords that
    // Cg does not have (switch, case, goto).
    diagnoseAtToken(diag::frontend::FOUND_UNEXPECTED_TOKEN_IN_EXPRESSION, token)
        .addString(getTokenKindName(token.kind));
    return nullptr;
  }
  consumeToken();
  return result;
}

// Reached after parseCastExpression has ruled out a cast. The inside is a full expression, so the
// comma in '(a, b)' is an operator, unlike the one in an argument list. A missing ')' is reported
// together with the place of its '('.
Expression* Parser::parseParenExpression() {
  checkInternal(isToken(TokenKind::L_PAREN));
  const SourceLocation openLocation = peekToken().location;
  consumeToken();
  Expression* inner = parseExpression();
  if (inner == nullptr) return nullptr;
  if (!isToken(TokenKind::R_PAREN)) {
    diagnoseAtToken(diag::frontend::EXPECTED_PAREN_AFTER_SUBEXPRESSION, peekToken());
    diagnoseAt(diag::frontend::OPENING_PAREN_WAS_HERE, openLocation);
    return nullptr;
  }
  const SourceLocation closeLocation = peekToken().location;
  consumeToken();
  return actions_->actOnParenExpression(getCurrentScope(), openLocation, inner, closeLocation);
}

// Consumes the token on success, in contrast to expectEffectToken. The location is written only
// then; on failure it keeps its old value and the parser stays at the wrong token.
bool Parser::expectNamedCastToken(TokenKind kind, SourceLocation& location) {
  const Token& token = peekToken();
  if (token.isNot(kind)) {
    diagnoseAt(diag::frontend::EXPECTED_TOKEN, token.location)
        .addString(getTokenKindName(kind))
        .addString(getDisplayText(token));
    return false;
  }
  location = token.location;
  consumeToken();
  return true;
}

// Reads 'keyword<type>(expression)'. The location of each punctuation mark is collected on the way
// because the action takes them all.
Expression* Parser::parseNamedCast() {
  const TokenKind keyword = peekToken().kind;
  checkInternal(keyword == TokenKind::KW_BIT_CAST || keyword == TokenKind::KW_STATIC_CAST);
  const SourceLocation keywordLocation = peekToken().location;
  consumeToken();
  SourceLocation lessLocation;
  if (!expectNamedCastToken(TokenKind::LESS, lessLocation)) return nullptr;
  DeclSpec declSpec(*this);
  // The type is read as declaration specifiers and not as an expression, so the '>' after it is
  // left to close the type and is not taken as a comparison.
  parseDeclarationSpecifiers(declSpec);
  if (declSpec.isInvalid()) return nullptr;
  SourceLocation greaterLocation;
  SourceLocation openLocation;
  if (!expectNamedCastToken(TokenKind::GREATER, greaterLocation)) return nullptr;
  if (!expectNamedCastToken(TokenKind::L_PAREN, openLocation)) return nullptr;
  Expression* operand = parseExpression();
  if (operand == nullptr) return nullptr;
  SourceLocation closeLocation;
  if (!expectNamedCastToken(TokenKind::R_PAREN, closeLocation)) return nullptr;
  return actions_->actOnNamedCast(getCurrentScope(), keyword, keywordLocation, lessLocation, declSpec,
                                  greaterLocation, openLocation, operand, closeLocation);
}

// Reads a type, any number of array dimensions and a non-empty argument list, as in 'float[2](a,
// b)'. The type and dimensions are gathered in the declarator, which is handed to the action as a
// whole.
Expression* Parser::parseConstructorExpression() {
  checkInternal(isDeclarationStart(peekToken().kind));
  DeclSpec declSpec(*this);
  Declarator declarator(declSpec, true);
  parseDeclarationSpecifiers(declSpec);
  if (declSpec.isInvalid()) return nullptr;

  // Dimensions are appended in source order, and an empty '[]' is recorded as unsized. So 'T[2][]'
  // gives first a sized and then an unsized dimension.
  while (isToken(TokenKind::L_SQUARE)) {
    const SourceLocation openLocation = peekToken().location;
    consumeToken();
    if (isToken(TokenKind::R_SQUARE)) {
      declarator.appendUnsizedArrayDimension(openLocation, peekToken().location);
      consumeToken();
      continue;
    }
    Expression* size = parseExpression();
    if (size == nullptr) {
      declarator.setInvalid();
      return nullptr;
    }
    if (!isToken(TokenKind::R_SQUARE)) {
      diagnoseAtToken(diag::frontend::EXPECTED_BRACKET_AFTER_SUBSCRIPT, peekToken());
      declarator.setInvalid();
      return nullptr;
    }
    declarator.appendArrayDimension(openLocation, peekToken().location, size);
    consumeToken();
  }
  // The results of the append calls are not tested in the loop, so a dimension that made the
  // declarator or the specifiers invalid is caught here, before any arguments are parsed.
  if (declarator.isInvalid() || declSpec.isInvalid()) return nullptr;

  if (!isToken(TokenKind::L_PAREN)) {
    diagnoseAtToken(diag::frontend::EXPECTED_PAREN_FOR_CONSTRUCTOR_PARAMETERS, peekToken());
    declarator.setInvalid();
    return nullptr;
  }
  const Token open = peekToken();
  consumeToken();
  // An empty list gets its own message, placed at the type with both parentheses marked. It also
  // has to be caught before parseArgumentList, which would try to read an argument at the ')'.
  if (isToken(TokenKind::R_PAREN)) {
    DiagnosticBuilder::startAt(*engine_, declSpec.getPosition(DeclSpec::TYPE_POSITION).location,
                               diag::frontend::DEFAULT_CONSTRUCTOR_NOT_SUPPORTED)
        .addSourceRange(rangeOf(open))
        .addSourceRange(rangeOf(peekToken()));
    declarator.setInvalid();
    return nullptr;
  }
  ExpressionList arguments;
  parseArgumentList(arguments);
  if (arguments.isInvalid()) {
    declarator.setInvalid();
    return nullptr;
  }
  // parseArgumentList either marks the list invalid or stops at the ')', so no message is needed
  // here.
  checkInternal(isToken(TokenKind::R_PAREN));
  const SourceLocation closeLocation = peekToken().location;
  consumeToken();
  return actions_->actOnConstructorCall(declarator, open.location, arguments, closeLocation);
}

// Parses the rest of a call after its callee, with or without a '<type>' before the '('. Any
// failure gives null, which ends the postfix loop.
Expression* Parser::parseCallSuffix(Expression* callee) {
  checkInternal(isToken(TokenKind::L_PAREN) || isToken(TokenKind::LESS));
  DeclSpec format(*this);
  bool hasFormat = false;
  if (isToken(TokenKind::LESS)) {
    // In the standard dialect the template form is reported, but parsing goes on, so the rest of
    // the call is still checked.
    if (dialect_->getFamily() == DIALECT_STANDARD)
      diagnoseAtToken(diag::frontend::TEMPLATE_SYNTAX_FUNCTION_CALL, peekToken());
    consumeToken();
    parseDeclarationSpecifiers(format);
    if (format.isInvalid()) return nullptr;
    if (!isToken(TokenKind::GREATER)) {
      const Token& token = peekToken();
      diagnoseAtToken(diag::frontend::EXPECTED_TOKEN, token)
          .addString(getTokenKindName(TokenKind::GREATER))
          .addString(getTokenKindName(token.kind));
      return nullptr;
    }
    consumeToken();
    hasFormat = true;
  }
  // Without a format the '(' is certain from the check on entry, so this test concerns what
  // follows the '>'.
  if (!isToken(TokenKind::L_PAREN)) {
    const Token& token = peekToken();
    diagnoseAtToken(diag::frontend::EXPECTED_TOKEN, token)
        .addString(getTokenKindName(TokenKind::L_PAREN))
        .addString(getTokenKindName(token.kind));
    return nullptr;
  }
  const SourceLocation openLocation = peekToken().location;
  consumeToken();
  ExpressionList arguments;
  if (!isToken(TokenKind::R_PAREN)) {
    parseArgumentList(arguments);
    if (arguments.isInvalid()) return nullptr;
  }
  if (!isToken(TokenKind::R_PAREN)) {
    diagnoseAt(diag::frontend::EXPECTED_CLOSE_PAREN, peekToken().location);
    return nullptr;
  }
  const SourceLocation closeLocation = peekToken().location;
  consumeToken();
  // The action gets a null format for a plain call. Otherwise the pointer refers to a local of
  // this method, so it must not be kept after the action returns.
  return actions_->actOnFunctionCall(getCurrentScope(), callee, openLocation, arguments, closeLocation,
                                     hasFormat ? &format : nullptr);
}

// Reads one or more arguments up to the ')', which it leaves for the caller. Arguments start at
// assignment level, so a comma separates them. An error marks the list invalid instead of
// returning a value, and the callers have to test for that. In 'f(a, )' the operand missing after
// the comma is such an error.
void Parser::parseArgumentList(ExpressionList& list) {
  for (;;) {
    Expression* argument = parseBinaryOperatorRhs(ASSIGNMENT_PRECEDENCE, nullptr);
    if (argument == nullptr) {
      list.setInvalid();
      return;
    }
    if (isToken(TokenKind::R_PAREN)) {
      // Each argument is stored with the location of the comma after it; the last one has none and
      // gets a default location.
      list.append(argument, SourceLocation());
      return;
    }
    if (!isToken(TokenKind::COMMA)) {
      const Token& token = peekToken();
      diagnoseAtToken(diag::frontend::EXPECTED_COMMA_IN_ARGUMENT_LIST, token).addString(getDisplayText(token));
      list.setInvalid();
      return;
    }
    const SourceLocation commaLocation = peekToken().location;
    consumeToken();
    list.append(argument, commaLocation);
  }
}

// Gets past every initializer list that is still open when the nesting limit is hit. With three
// lists open and a fourth starting, the fourth is skipped as a group, then three '}' bring the
// count to 0. The end of the file stops it early.
void Parser::skipInitializerListsPastNestingLimit() {
  // Counts down a copy, because the member is lowered by each open parseInitializerList as it
  // returns.
  std::uint32_t open = openInitializerLists_;
  while (open > 0 && !isToken(TokenKind::END_OF_FILE)) {
    if (isToken(TokenKind::R_BRACE)) {
      consumeToken();
      --open;
      continue;
    }
    skipBracketedGroup();
  }
}

Expression* Parser::parseInitializerList() {
  NestingGuard guard(*this);
  // The guard comes before the count is raised, so the list that was refused is not among the open
  // ones; its '{' is still unread and is skipped as part of a group.
  if (!guard.entered()) {
    skipInitializerListsPastNestingLimit();
    return nullptr;
  }
  checkInternal(isToken(TokenKind::L_BRACE));
  ++openInitializerLists_;
  // Lowers the count on every way out, including the error returns, so that it matches the lists
  // really open when a later one hits the limit.
  struct ListCloser {
    std::uint32_t& count;
    ~ListCloser() { --count; }
  } closer{openInitializerLists_};
  const SourceLocation openLocation = peekToken().location;
  consumeToken();
  ExpressionList elements;
  // Elements may be nested lists, sampler_state blocks or expressions without a top-level comma.
  // Since the condition is tested again after each comma, '{a, }' ends normally at the '}'.
  while (!isToken(TokenKind::R_BRACE)) {
    Expression* element = nullptr;
    if (isToken(TokenKind::L_BRACE))
      element = parseInitializerList();
    else if (isToken(TokenKind::KW_SAMPLER_STATE))
      element = parseSamplerState();
    else
      element = parseBinaryOperatorRhs(ASSIGNMENT_PRECEDENCE, nullptr);
    // A failed element ends this list and, through the same test, each list around it.
    if (element == nullptr) return nullptr;
    // A comma after the last element is allowed.
    if (!isToken(TokenKind::COMMA)) {
      elements.append(element, SourceLocation());
      break;
    }
    elements.append(element, peekToken().location);
    consumeToken();
  }
  // Only '{}' gets here with no elements, because any element that parsed has been appended.
  if (elements.empty()) {
    diagnoseAtToken(diag::frontend::EMPTY_INITIALIZER_LIST, peekToken());
    return nullptr;
  }
  // Reached when an element is followed by neither a comma nor a '}', as in '{a b}', where the
  // error is placed at 'b'.
  if (!isToken(TokenKind::R_BRACE)) {
    diagnoseAtToken(diag::frontend::EXPECTED_BRACE_AFTER_INITIALIZER_LIST, peekToken());
    return nullptr;
  }
  const SourceLocation closeLocation = peekToken().location;
  consumeToken();
  return actions_->actOnInitializerList(getCurrentScope(), openLocation, elements, closeLocation);
}

}  // namespace vorna
