// Overload sets and the position-by-position narrowing of their candidates by the types
// of a call's arguments.
#pragma once

#include <cstdint>

#include "support/InlineVector.h"

namespace vorna {

class AstType;
class Expression;
class FunctionLikeDecl;
class SemanticActions;

using CandidateList = InlineVector<FunctionLikeDecl*, 64>;
using ArgumentVector = InlineVector<Expression*, 8>;

// The functions that share the name of a called function, in declaration order: a built-in
// set in table order, then the functions declared in the standard library's text and the
// program, oldest first. This order decides the order of the candidate notes.
class OverloadSet {
public:
  explicit OverloadSet(FunctionLikeDecl* referenced);

  const CandidateList& getFunctions() const { return functions_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(functions_.size()); }
  // The name the set was called by.
  const char* getName() const;

private:
  CandidateList functions_;
};

// How an argument meets a parameter: the first of the tests, in order, that accepts it.
enum class ArgumentMatch : std::uint8_t {
  EXACT = 1,
  IGNORING_MATRIX_ORDER = 2,
  IGNORING_ARRAY_SIZE = 3,
  // A promotion that keeps all components between types of the same kind.
  PROMOTION = 4,
  // An implicit conversion that keeps all components.
  KEEPS_COMPONENTS = 5,
  // Any legal conversion.
  CONVERTIBLE = 6,
  NONE = 7,
};

// Runs the tests through the (quiet) conversion checks of the actions object.
ArgumentMatch matchArgument(SemanticActions& actions, AstType* argument, AstType* parameter);

// The candidates of the set whose parameter count range admits `count` arguments, in the
// set's order.
void collectViableCandidates(const OverloadSet& set, std::uint32_t count, CandidateList& out);

// Keeps, at each argument position in turn, the candidates that pass the best test any of
// them passes; when none passes any test the list is emptied and filtering stops. A
// position decided by a test other than EXACT sets `usedConversion`.
void filterCandidates(SemanticActions& actions, CandidateList& candidates,
                      Expression* const* arguments, std::uint32_t count, bool& usedConversion);

}  // namespace vorna
