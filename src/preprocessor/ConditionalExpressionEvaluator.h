// The evaluator of #if and #elif lines: 32-bit signed and unsigned integer arithmetic with
// C-like operators, short-circuiting, overflow warnings and division checks.
#pragma once

#include <cstdint>

#include "preprocessor/Token.h"
#include "support/NumericConstants.h"
#include "support/SourceLocation.h"

namespace vorna {

class Preprocessor;

// A value of the expression and the source range it was computed from.
struct ExpressionValue {
  IntegerConstant value;
  SourceRange range;
};

// Reads the rest of one directive line through the preprocessor (macros expanded, except
// the operand of `defined`). Every operand reads the token after it, so the current
// token is always the first one not yet used.
class ConditionalExpressionEvaluator {
public:
  explicit ConditionalExpressionEvaluator(Preprocessor& preprocessor);

  // Whether the line is non-zero; any error makes it false. The line is read to its end.
  bool evaluate();

  // The binding strength of an operator token (11 for * / %, down to 1 for ':'); 0 for
  // the tokens that end an operand list; -1 for tokens that are no operator.
  static int getPrecedence(TokenKind kind);

private:
  void next();
  // An operand and the operators after it, up to ')' (inside parentheses) or the end of
  // the line, including a trailing conditional.
  bool evaluateExpression(ExpressionValue& value, bool evaluating, bool inParentheses);
  bool evaluateUnary(ExpressionValue& value, bool evaluating);
  bool evaluatePrimary(ExpressionValue& value, bool evaluating);
  bool evaluateDefined(ExpressionValue& value, bool evaluating);
  bool evaluateBinary(ExpressionValue& left, int minimumPrecedence, bool evaluating);
  bool evaluateConditional(ExpressionValue& condition, bool evaluating);
  bool applyOperator(const Token& op, ExpressionValue& left, const ExpressionValue& right, bool evaluating);
  // Guards the recursion through parentheses and conditionals.
  bool enterNesting();

  void reportUnexpected(const Token& token);
  void reportAt(const Token& op, std::uint32_t id, const ExpressionValue& left, const ExpressionValue& right);

  Preprocessor& preprocessor_;
  Token token_;
  std::uint32_t nesting_ = 0;
};

}  // namespace vorna
