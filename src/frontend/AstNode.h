// The root of the syntax-tree nodes, their kind and operator codes, and the token maps of
// the operators.
#pragma once

#include <cstdint>

#include "preprocessor/TokenKinds.h"
#include "support/FatalError.h"
#include "support/SourceLocation.h"

namespace vorna {

enum class ExpressionKind : std::uint8_t {
#define EXPRESSION_KIND(NAME, VALUE, CLASS) NAME = VALUE,
#include "frontend/ExpressionKinds.def"
};
inline constexpr std::uint32_t EXPRESSION_KIND_COUNT = 35;

enum class StatementKind : std::uint8_t {
#define STATEMENT_KIND(NAME, VALUE, CLASS) NAME = VALUE,
#include "frontend/StatementKinds.def"
};
inline constexpr std::uint32_t STATEMENT_KIND_COUNT = 12;

// The class name of a kind ("BinaryExpr"); null for a kind without a class.
const char* getExpressionKindName(ExpressionKind kind);
const char* getStatementKindName(StatementKind kind);

enum class BinaryOperator : std::uint8_t {
  NONE = 0,
#define BINARY_OPERATOR(NAME, SPELLING) NAME,
#include "frontend/Operators.def"
};
inline constexpr std::uint32_t BINARY_OPERATOR_COUNT = 31;

enum class UnaryOperator : std::uint8_t {
  NONE = 0,
#define UNARY_OPERATOR(NAME, SPELLING) NAME,
#include "frontend/Operators.def"
};
inline constexpr std::uint32_t UNARY_OPERATOR_COUNT = 7;

// Null for NONE and codes past the table.
const char* getBinaryOperatorSpelling(BinaryOperator op);
const char* getUnaryOperatorSpelling(UnaryOperator op);

// The operator tokens map to codes 1-30 and 1-6; every other token gives NONE.
BinaryOperator binaryOperatorFromToken(TokenKind kind);
UnaryOperator unaryOperatorFromToken(TokenKind kind);
// The operator a compound assignment applies: "+=" gives "+", "=" gives NONE, and the
// operators that are no assignment come back unchanged.
BinaryOperator compoundAssignmentBase(BinaryOperator op);

// Nodes live in the AstContext's arena and are never destroyed, so every class of the
// family is trivially destructible; the walkers dispatch on the kind byte.
class AstNode {
public:
  virtual SourceLocation getLocation() const = 0;
  virtual std::uint32_t getChildCount() const = 0;
  // The child nodes in order; null when there are none.
  virtual AstNode* const* getChildren() const = 0;

  bool isExpression() const { return category_ == EXPRESSION_NODE; }
  bool isStatement() const { return category_ == STATEMENT_NODE; }
  // The raw kind byte, an ExpressionKind or a StatementKind.
  std::uint8_t getKindValue() const { return kind_; }
  std::uint8_t getFlag() const { return flag_; }
  void setFlag(std::uint8_t flag) { flag_ = flag; }

protected:
  enum Category : std::uint8_t { EXPRESSION_NODE, STATEMENT_NODE };

  AstNode(Category category, std::uint8_t kind) : kind_(kind), category_(category) {}
  ~AstNode() = default;
  AstNode(const AstNode&) = delete;
  AstNode& operator=(const AstNode&) = delete;

  std::uint8_t kind_;
  std::uint8_t flag_ = 0;
  Category category_;
};

}  // namespace vorna
