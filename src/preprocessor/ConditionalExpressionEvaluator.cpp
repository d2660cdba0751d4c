// The #if expression evaluator.
#include "preprocessor/ConditionalExpressionEvaluator.h"

#include <cinttypes>
#include <cstring>

#include "diagnostics/DiagnosticEngine.h"
#include "platform/Platform.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/LiteralParsers.h"
#include "preprocessor/MacroDefinition.h"
#include "preprocessor/Preprocessor.h"

namespace vorna {

namespace {

// Computes a directive's expression by recursive descent, with precedence climbing for the binary
// operators, on 32-bit values that carry a signed flag. token_ is the single token of lookahead:
// each parsing step starts with its first token there and, on success, leaves the token that
// follows. The evaluating flag is passed down so that operands which do not count are still parsed
// and computed, but with fewer diagnostics. A false result from any step unwinds to evaluate(),
// which drops the rest of the line.
std::int32_t asSigned(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// The same bits 0xFFFFFFFF are negative when signed and 4294967295 when not.
bool isNegative(const IntegerConstant& value) { return value.isSigned && asSigned(value.value) < 0; }

SourceRange tokenRange(const Token& token) {
  return SourceRange{token.location, static_cast<std::int32_t>(token.length)};
}

// The range is left alone, so callers can still unite the old one with the operator's.
void setValue(ExpressionValue& result, std::uint32_t value, bool isSigned) {
  result.value.assign(32, value);
  result.value.isSigned = isSigned ? 1 : 0;
}

}  // namespace

bool Preprocessor::evaluateDirectiveExpression() {
  ConditionalExpressionEvaluator evaluator(*this);
  return evaluator.evaluate();
}

ConditionalExpressionEvaluator::ConditionalExpressionEvaluator(Preprocessor& preprocessor)
    : preprocessor_(preprocessor) {
  token_.clear();
}

// A higher number binds tighter. 0 ends the expression without complaint and leaves the token to
// the caller; -1 marks a token that cannot follow an operand, which evaluateBinary reports.
int ConditionalExpressionEvaluator::getPrecedence(TokenKind kind) {
  switch (kind) {
  case TokenKind::STAR:
  case TokenKind::SLASH:
  case TokenKind::PERCENT:
    return 11;
  case TokenKind::PLUS:
  case TokenKind::MINUS:
    return 10;
  case TokenKind::LESS_LESS:
  case TokenKind::GREATER_GREATER:
    return 9;
  case TokenKind::LESS:
  case TokenKind::GREATER:
  case TokenKind::LESS_EQUAL:
  case TokenKind::GREATER_EQUAL:
    return 8;
  case TokenKind::EQUAL_EQUAL:
  case TokenKind::EXCLAIM_EQUAL:
    return 7;
  case TokenKind::AMP:
    return 6;
  case TokenKind::CARET:
    return 5;
  case TokenKind::PIPE:
    return 4;
  case TokenKind::AMP_AMP:
    return 3;
  case TokenKind::PIPE_PIPE:
    return 2;
  // Above 0 so that a stray colon is taken as an operator and rejected in applyOperator. The
  // middle branch of a conditional climbs from 2 and therefore stops at its colon.
  case TokenKind::COLON:
    return 1;
  case TokenKind::END_OF_DIRECTIVE:
  case TokenKind::QUESTION:
  case TokenKind::R_PAREN:
    return 0;
  default:
    // Relies on the order of the TokenKind enumeration: kinds from L_BRACE on end the expression,
    // earlier ones are errors. Moving a kind across L_BRACE changes how it is treated here.
    return tokenKindValue(kind) >= tokenKindValue(TokenKind::L_BRACE) ? 0 : -1;
  }
}

void ConditionalExpressionEvaluator::next() {
  do {
    preprocessor_.lexToken(token_);
  } while (token_.is(TokenKind::COMMENT) || token_.is(TokenKind::WHITE_SPACE));
}

// A failed expression answers false, just as the value 0 does; only the diagnostics tell them
// apart.
bool ConditionalExpressionEvaluator::evaluate() {
  next();
  ExpressionValue value;
  setValue(value, 0, true);
  value.range = SourceRange();
  if (!evaluateExpression(value, true, false)) {
    preprocessor_.discardRestOfLine(token_);
    return false;
  }
  // Leftover tokens are reported and dropped, but the value computed before them still decides the
  // result.
  if (!token_.is(TokenKind::END_OF_DIRECTIVE)) {
    DiagnosticBuilder::startAt(preprocessor_.getDiagnosticEngine(), token_.location,
                               diag::frontend::EXPECTED_END_OF_LINE)
        .addString(getTokenKindName(token_.kind))
        .emit();
    preprocessor_.discardRestOfLine(token_);
  }
  return value.value.value != 0;
}

// Parentheses and conditionals recurse, so their common depth is limited to bound the stack. Each
// true answer must be matched by one decrement of nesting_; a false one has changed nothing.
bool ConditionalExpressionEvaluator::enterNesting() {
  if (nesting_ < Preprocessor::MAX_EXPRESSION_NESTING) {
    ++nesting_;
    return true;
  }
  DiagnosticBuilder::startAt(preprocessor_.getDiagnosticEngine(), token_.location,
                             diag::frontend::ERROR_DIRECTIVE_MESSAGE)
      .addString("pre-processor expression nested too deeply")
      .emit();
  return false;
}

void ConditionalExpressionEvaluator::reportUnexpected(const Token& token) {
  DiagnosticBuilder::startAt(preprocessor_.getDiagnosticEngine(), token.location,
                             diag::frontend::UNEXPECTED_TOKEN_IN_PREPROCESSOR_EXPRESSION)
      .addString(getTokenKindName(token.kind))
      .emit();
}

void ConditionalExpressionEvaluator::reportAt(const Token& op, std::uint32_t id, const ExpressionValue& left,
                                              const ExpressionValue& right) {
  DiagnosticBuilder::startAt(preprocessor_.getDiagnosticEngine(), op.location, id)
      .addSourceRange(left.range)
      .addSourceRange(right.range)
      .emit();
}

bool ConditionalExpressionEvaluator::evaluateExpression(ExpressionValue& value, bool evaluating, bool inParentheses) {
  if (!evaluateUnary(value, evaluating)) return false;
  const TokenKind end = inParentheses ? TokenKind::R_PAREN : TokenKind::END_OF_DIRECTIVE;
  // Anything but the expected end or a question mark goes to evaluateBinary, even when it is no
  // operator, since that is where an unexpected token gets reported.
  if (!token_.is(end) && !token_.is(TokenKind::QUESTION) && !evaluateBinary(value, 1, evaluating)) return false;
  // The question mark has precedence 0, so the binary loop stops before it and the whole of 1 + 1
  // becomes the condition in 1 + 1 ? 2 : 3.
  if (token_.is(TokenKind::QUESTION) && !evaluateConditional(value, evaluating)) return false;
  return true;
}

bool ConditionalExpressionEvaluator::evaluateUnary(ExpressionValue& value, bool evaluating) {
  // Copied, because next() overwrites token_ while the operator is still needed after the operand.
  const Token op = token_;
  switch (op.kind) {
  case TokenKind::TILDE:
  case TokenKind::EXCLAIM:
  case TokenKind::PLUS:
  case TokenKind::MINUS:
    break;
  default:
    return evaluatePrimary(value, evaluating);
  }
  next();
  if (!evaluatePrimary(value, evaluating)) return false;
  IntegerConstant& operand = value.value;
  switch (op.kind) {
  case TokenKind::TILDE:
    setValue(value, ~operand.value, operand.isSigned);
    break;
  case TokenKind::EXCLAIM:
    // The result is signed even for an unsigned operand, whereas ~ and - keep the operand's
    // signedness.
    setValue(value, operand.value == 0 ? 1 : 0, true);
    break;
  case TokenKind::MINUS:
    // Subtracting in unsigned arithmetic wraps instead of overflowing: 1 becomes 0xFFFFFFFF, read
    // as -1 when signed, and -2147483648 stays itself.
    setValue(value, 0u - operand.value, operand.isSigned);
    break;
  default:
    break;
  }
  value.range = SourceRange::unite(tokenRange(op), value.range);
  return true;
}

bool ConditionalExpressionEvaluator::evaluatePrimary(ExpressionValue& value, bool evaluating) {
  DiagnosticEngine& engine = preprocessor_.getDiagnosticEngine();
  SourceManager& sourceManager = preprocessor_.getSourceManager();
  const Token token = token_;

  if (token.isIdentifierLike()) {
    const IdentifierInfo* info = token.getIdentifierInfo();
    // Must come before names are turned into 0, or defined would itself count as an unknown name.
    if (info != nullptr && lookupDirectiveKind(*info) == DirectiveKind::DEFINED)
      return evaluateDefined(value, evaluating);
    // Names left after expansion are 0; the keyword true is 1.
    const bool isTrue = token.is(TokenKind::KW_TRUE) || (info != nullptr && info->getTokenKind() == TokenKind::KW_TRUE);
    // The value is unsigned, which pulls the other operand along: with FOO unknown, -1 < FOO
    // compares 4294967295 with 0 and gives 0.
    setValue(value, isTrue ? 1 : 0, false);
    if (isTrue)
      DiagnosticBuilder::startAt(engine, token.location, diag::frontend::TRUE_KEYWORD_IN_PREPROCESSOR_EXTENSION)
          .emit();
    value.range = tokenRange(token);
    next();
    return true;
  }

  switch (token.kind) {
  case TokenKind::NUMERIC_CONSTANT: {
    InlineByteVector spelling;
    const std::uint32_t length = token.getSpellingInto(spelling, sourceManager);
    NumericLiteralParser literal(spelling.data(), spelling.data() + length, token.location, &engine);
    if (literal.hadError()) return false;
    if (literal.isFloating()) {
      DiagnosticBuilder::startAt(engine, token.location, diag::frontend::FLOAT_IN_PREPROCESSOR_EXPRESSION).emit();
      return false;
    }
    // Sets the 32-bit width before the parser fills in the value, so a literal is measured against
    // 32 bits.
    value.value.assign(32, 0);
    if (literal.getIntegerValue(value.value)) {
      // Hexadecimal literals and those with a u suffix are unsigned.
      value.value.isSigned = literal.hasSuffixU() || literal.isHexadecimal() ? 0 : 1;
    } else {
      // A literal that is too large does not stop the evaluation; it goes on as unsigned, and is
      // reported only where the operand counts.
      if (evaluating)
        DiagnosticBuilder::startAt(engine, token.location, diag::frontend::INTEGER_LITERAL_TOO_LARGE).emit();
      value.value.isSigned = 0;
    }
    value.range = tokenRange(token);
    next();
    return true;
  }
  case TokenKind::CHAR_CONSTANT: {
    InlineByteVector spelling;
    const std::uint32_t length = token.getSpellingInto(spelling, sourceManager);
    CharLiteralParser literal(spelling.data(), spelling.data() + length, token, &engine);
    if (literal.hadError()) return false;
    setValue(value, literal.getValue(), true);
    value.range = tokenRange(token);
    next();
    return true;
  }
  case TokenKind::L_PAREN: {
    if (!enterNesting()) return false;
    next();
    const bool ok = evaluateExpression(value, evaluating, true);
    // Released before the result is looked at, so the depth is balanced on failure too.
    --nesting_;
    if (!ok) return false;
    // The inner expression may also stop at another token of precedence 0, such as the end of the
    // directive.
    if (!token_.is(TokenKind::R_PAREN)) {
      DiagnosticBuilder::startAt(engine, token_.location, diag::frontend::EXPECTED_PAREN_TOKEN)
          .addSourceRange(tokenRange(token))
          .emit();
      return false;
    }
    // Covers both parentheses, so that later diagnostics underline the whole group.
    value.range = SourceRange::unite(tokenRange(token), tokenRange(token_));
    next();
    return true;
  }
  case TokenKind::END_OF_DIRECTIVE:
    DiagnosticBuilder::startAt(engine, token.location, diag::frontend::UNEXPECTED_END_OF_PREPROCESSOR_EXPRESSION)
        .emit();
    return false;
  default:
    reportUnexpected(token);
    return false;
  }
}

bool ConditionalExpressionEvaluator::evaluateDefined(ExpressionValue& value, bool evaluating) {
  DiagnosticEngine& engine = preprocessor_.getDiagnosticEngine();
  const Token definedToken = token_;
  Token name;
  // Read without expansion, as the question is about the name itself; expanded, a macro would be
  // replaced by its body before it could be looked up.
  preprocessor_.lexUnexpanded(name);
  Token leftParen;
  leftParen.clear();
  const bool parenthesized = name.is(TokenKind::L_PAREN);
  if (parenthesized) {
    leftParen = name;
    preprocessor_.lexUnexpanded(name);
  }
  IdentifierInfo* info = name.getIdentifierInfo();
  if (info == nullptr) {
    // evaluate() passes token_ to discardRestOfLine after a failure, so it has to be the last
    // token read, which may already be the end of the directive.
    token_ = name;
    DiagnosticBuilder::startAt(engine, name.location, diag::frontend::DEFINED_REQUIRES_IDENTIFIER).emit();
    return false;
  }
  Token last = name;
  if (parenthesized) {
    preprocessor_.lexUnexpanded(last);
    if (!last.is(TokenKind::R_PAREN)) {
      token_ = last;
      DiagnosticBuilder::startAt(engine, last.location, diag::frontend::EXPECTED_PAREN_AFTER_IDENTIFIER)
          .addSourceRange(tokenRange(leftParen))
          .emit();
      return false;
    }
  }
  MacroDefinition* definition = info->hasMacro() ? info->getMacroDefinition() : nullptr;
  setValue(value, info->hasMacro() ? 1 : 0, false);
  // Only a test that counts marks the macro as used: in 0 && defined(X), X stays as it was.
  if (evaluating && definition != nullptr) definition->setUsed(true);
  value.range = SourceRange::unite(tokenRange(definedToken), tokenRange(last));
  next();
  return true;
}

// Folds operators of at least minimumPrecedence into left. For 2 + 3 * 4 - 1, the * binds tighter
// than +, so a nested call makes the right side 12; left becomes 14, and the loop goes on with -
// to reach 13.
bool ConditionalExpressionEvaluator::evaluateBinary(ExpressionValue& left, int minimumPrecedence, bool evaluating) {
  int precedence = getPrecedence(token_.kind);
  if (precedence < 0) {
    reportUnexpected(token_);
    return false;
  }
  while (precedence >= minimumPrecedence) {
    const Token op = token_;
    next();
    // The right side of a decided && or || is parsed all the same, to reach the token after it,
    // but quietly: in 0 && 0xFFFFFFFF + 1 the wrap to 0 is not reported.
    bool evaluateRight = evaluating;
    if (op.is(TokenKind::AMP_AMP) && left.value.value == 0) evaluateRight = false;
    if (op.is(TokenKind::PIPE_PIPE) && left.value.value != 0) evaluateRight = false;

    ExpressionValue right;
    if (!evaluateUnary(right, evaluateRight)) return false;
    int nextPrecedence = getPrecedence(token_.kind);
    if (nextPrecedence < 0) {
      reportUnexpected(token_);
      return false;
    }
    if (nextPrecedence > precedence) {
      // The + 1 keeps operators of equal precedence out of the right side, which makes them group
      // to the left: 8 - 4 - 2 is 2, not 6.
      if (!evaluateBinary(right, precedence + 1, evaluateRight)) return false;
      nextPrecedence = getPrecedence(token_.kind);
    }
    // Takes evaluating, not evaluateRight: the operator itself counts whenever the expression
    // around it does.
    if (!applyOperator(op, left, right, evaluating)) return false;
    precedence = nextPrecedence;
  }
  return true;
}

bool ConditionalExpressionEvaluator::applyOperator(const Token& op, ExpressionValue& left, const ExpressionValue& right,
                                                   bool evaluating) {
  DiagnosticEngine& engine = preprocessor_.getDiagnosticEngine();
  const std::uint32_t l = left.value.value;
  const std::uint32_t r = right.value.value;
  std::uint32_t result = 0;
  bool isSigned = false;
  bool overflow = false;

  switch (op.kind) {
  case TokenKind::COLON:
    reportAt(op, diag::frontend::COLON_WITHOUT_QUESTION_MARK, left, right);
    return false;
  case TokenKind::LESS_LESS: {
    isSigned = left.value.isSigned;
    // A shift by 32 or more is undefined in C++, hence the limit. r is unsigned, so a negative
    // count such as -1 arrives as 4294967295 and is limited and flagged as well.
    const std::uint32_t amount = r < 31 ? r : 31;
    result = l << amount;
    // A signed value must not reach its sign bit: 1 has 31 leading zeros, so shifting by 30 fits
    // and by 31 overflows. Unsigned 1 may shift by 31, and so may -1, whose 32 leading ones leave
    // the sign intact.
    if (r >= 32) overflow = true;
    else if (isNegative(left.value)) overflow = static_cast<std::uint32_t>(left.value.countLeadingOnes()) <= r;
    else if (isSigned) overflow = static_cast<std::uint32_t>(left.value.countLeadingZeros()) <= r;
    else overflow = static_cast<std::uint32_t>(left.value.countLeadingZeros()) < r;
    break;
  }
  case TokenKind::GREATER_GREATER:
    // Zeros come in from the left, also for negative values.
    isSigned = left.value.isSigned;
    // -8 >> 1 thus gives 2147483644. The count is limited to 31 as for the left shift.
    result = l >> (r < 31 ? r : 31);
    overflow = r >= 32;
    break;
  case TokenKind::AMP_AMP:
    isSigned = true;
    result = l != 0 && r != 0;
    break;
  case TokenKind::PIPE_PIPE:
    isSigned = true;
    result = l != 0 || r != 0;
    break;
  default: {
    // The usual conversion: signed only when both operands are.
    isSigned = left.value.isSigned && right.value.isSigned;
    if (!isSigned && evaluating) {
      const IntegerConstant* operands[2] = {&left.value, &right.value};
      const std::uint32_t ids[2] = {diag::frontend::IMPLICIT_CONVERSION_OF_LEFT_OPERAND,
                                    diag::frontend::IMPLICIT_CONVERSION_OF_RIGHT_OPERAND};
      for (int i = 0; i < 2; ++i) {
        // Only a negative operand changes its meaning in the conversion; -1 is reported as turning
        // from -1 into 4294967295.
        if (!isNegative(*operands[i])) continue;
        char from[16];
        char to[16];
        platform::formatText(from, sizeof from, "%" PRId32, asSigned(operands[i]->value));
        platform::formatText(to, sizeof to, "%" PRIu32, operands[i]->value);
        DiagnosticBuilder::startAt(engine, op.location, ids[i])
            .addString(from)
            .addString(to)
            .addSourceRange(left.range)
            .addSourceRange(right.range)
            .emit();
      }
    }
    // Widened after the conversion, so one 64-bit comparison or division serves both signed and
    // unsigned operands.
    const std::int64_t sl = isSigned ? std::int64_t{asSigned(l)} : std::int64_t{l};
    const std::int64_t sr = isSigned ? std::int64_t{asSigned(r)} : std::int64_t{r};
    switch (op.kind) {
    case TokenKind::PLUS:
      result = l + r;
      // A signed sum overflows when both operands share a sign that the result lacks: 2147483647 +
      // 1 gives -2147483648. An unsigned sum has wrapped when it is below an operand.
      overflow = isSigned ? (asSigned(l) < 0) == (asSigned(r) < 0) && (asSigned(result) < 0) != (asSigned(l) < 0)
                          : result < l;
      break;
    case TokenKind::MINUS:
      result = l - r;
      // A signed difference can overflow only when the signs differ; an unsigned one has wrapped
      // when it exceeds the left operand, as 0 - 1 does.
      overflow = isSigned ? (asSigned(l) < 0) != (asSigned(r) < 0) && (asSigned(result) < 0) != (asSigned(l) < 0)
                          : result > l;
      break;
    case TokenKind::STAR: {
      const std::int64_t product = sl * sr;
      result = static_cast<std::uint32_t>(product);
      overflow = isSigned ? product != std::int64_t{asSigned(result)} : product != std::int64_t{result};
      break;
    }
    case TokenKind::SLASH:
    case TokenKind::PERCENT:
      // Checked also where the operand is not evaluated.
      if (r == 0) {
        reportAt(op,
                 op.is(TokenKind::SLASH) ? diag::frontend::DIVISION_BY_ZERO_IN_PREPROCESSOR_EXPRESSION
                                         : diag::frontend::MODULO_BY_ZERO_IN_PREPROCESSOR_EXPRESSION,
                 left, right);
        // Fails the whole expression, so even 0 && 1 / 0 yields no value.
        return false;
      }
      // In 64 bits -2147483648 / -1 is an ordinary 2147483648, where a 32-bit division would be
      // undefined; the cast brings it back to 32 bits.
      result = static_cast<std::uint32_t>(op.is(TokenKind::SLASH) ? sl / sr : sl % sr);
      break;
    case TokenKind::AMP:
      result = l & r;
      break;
    case TokenKind::CARET:
      result = l ^ r;
      break;
    case TokenKind::PIPE:
      result = l | r;
      break;
    case TokenKind::LESS:
      result = sl < sr;
      isSigned = false;
      break;
    case TokenKind::GREATER:
      result = sl > sr;
      isSigned = false;
      break;
    case TokenKind::LESS_EQUAL:
      result = sl <= sr;
      isSigned = false;
      break;
    case TokenKind::GREATER_EQUAL:
      result = sl >= sr;
      isSigned = false;
      break;
    case TokenKind::EQUAL_EQUAL:
      // Comparing the raw bits suffices, because the conversion between signed and unsigned does
      // not alter them.
      result = l == r;
      isSigned = false;
      break;
    case TokenKind::EXCLAIM_EQUAL:
      result = l != r;
      isSigned = false;
      break;
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
    }
    break;
  }
  }

  // An overflow is only reported; the evaluation continues with the wrapped result.
  if (overflow && evaluating) reportAt(op, diag::frontend::PREPROCESSOR_INTEGER_OVERFLOW, left, right);
  setValue(left, result, isSigned);
  left.range = SourceRange::unite(left.range, right.range);
  return true;
}

// Replaces the condition by the chosen branch. Both branches are parsed, but only the chosen one
// passes evaluating on.
bool ConditionalExpressionEvaluator::evaluateConditional(ExpressionValue& condition, bool evaluating) {
  if (!enterNesting()) return false;
  // Undoes enterNesting on every way out, including the early failures.
  struct NestingScope {
    std::uint32_t& nesting;
    ~NestingScope() { --nesting; }
  } scope{nesting_};

  const Token question = token_;
  const bool chooseTrue = condition.value.value != 0;
  next();
  ExpressionValue whenTrue;
  if (!evaluateUnary(whenTrue, evaluating && chooseTrue)) return false;
  if (!token_.is(TokenKind::COLON)) {
    if (!evaluateBinary(whenTrue, 2, evaluating && chooseTrue)) return false;
    // A conditional inside the middle branch is finished first: in 1 ? 0 ? 2 : 3 : 4 the inner one
    // takes 2 : 3 and leaves the second colon for the outer, giving 3.
    if (token_.is(TokenKind::QUESTION) && !evaluateConditional(whenTrue, evaluating && chooseTrue)) return false;
  }
  if (!token_.is(TokenKind::COLON)) {
    DiagnosticBuilder::startAt(preprocessor_.getDiagnosticEngine(), token_.location,
                               diag::frontend::EXPECTED_COLON_FOR_QUESTION_MARK)
        .addSourceRange(tokenRange(question))
        .emit();
    return false;
  }
  next();
  ExpressionValue whenFalse;
  if (!evaluateUnary(whenFalse, evaluating && !chooseTrue)) return false;
  // A colon right after the operand belongs to an enclosing conditional; evaluateBinary would
  // reject it as an operator, so it is not called.
  if (!token_.is(TokenKind::END_OF_DIRECTIVE) && !token_.is(TokenKind::COLON) &&
      !evaluateBinary(whenFalse, 1, evaluating && !chooseTrue))
    return false;

  const SourceRange range = SourceRange::unite(condition.range, whenFalse.range);
  // The chosen value keeps its own signedness, without conversion to a type common to both
  // branches: 1 ? -1 : 0u stays -1.
  condition.value = chooseTrue ? whenTrue.value : whenFalse.value;
  condition.range = range;
  return true;
}

}  // namespace vorna
