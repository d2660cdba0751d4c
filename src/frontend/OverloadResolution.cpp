// Overload sets and the narrowing of their candidates by argument types.
#include "frontend/OverloadResolution.h"

#include "frontend/AstType.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "frontend/SemanticActions.h"
#include "preprocessor/IdentifierTable.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Built-in sets are chained in table order from their head; everything declared in a text
// (the standard library's or the program's) is put in front of the chain as it is declared.
bool isTableBuiltin(const FunctionLikeDecl* function) {
  return function->getAs<BuiltinMathFunctionDecl>() != nullptr ||
         function->getAs<BuiltinTextureFunctionDecl>() != nullptr;
}

}  // namespace

OverloadSet::OverloadSet(FunctionLikeDecl* referenced) {
  checkInternal(referenced != nullptr);
  // The chain reads [declared, newest first] then [built-in table]; the set lists them in
  // declaration order: the table first, then the declared functions oldest first.
  CandidateList declared;
  FunctionLikeDecl* function = referenced;
  for (; function != nullptr && !isTableBuiltin(function); function = function->getPreviousOverload())
    declared.push_back(function);
  for (; function != nullptr; function = function->getPreviousOverload())
    functions_.push_back(function);
  for (std::size_t i = declared.size(); i > 0; --i) functions_.push_back(declared[i - 1]);
}

const char* OverloadSet::getName() const {
  IdentifierInfo* name = functions_[0]->getName();
  return name != nullptr ? name->getName() : "";
}

ArgumentMatch matchArgument(SemanticActions& actions, AstType* argument, AstType* parameter) {
  // Function references and sampler_state blocks have no structural equality; the
  // conversion check rejects them.
  const AstTypeKind argumentKind = argument->stripTypedefs()->getKind();
  if (argumentKind == AstTypeKind::FUNCTION_REFERENCE || argumentKind == AstTypeKind::SAMPLER_STATE)
    return ArgumentMatch::NONE;
  if (AstType::equalsExactly(parameter, argument)) return ArgumentMatch::EXACT;
  if (AstType::equalsIgnoringMatrixOrder(parameter, argument))
    return ArgumentMatch::IGNORING_MATRIX_ORDER;
  if (AstType::equalsIgnoringArraySize(parameter, argument)) return ArgumentMatch::IGNORING_ARRAY_SIZE;

  std::uint8_t needed = 0, keepsAll = 1, promotes = 0, truncates = 0;
  if (actions.checkConversion(argument, parameter, nullptr, SourceLocation(), &needed, &keepsAll,
                              &promotes, &truncates, 1) == 0)
    return ArgumentMatch::NONE;
  if (promotes && keepsAll &&
      argument->stripTypedefs()->getKind() == parameter->stripTypedefs()->getKind())
    return ArgumentMatch::PROMOTION;
  std::uint8_t implicitNeeded = 0, implicitKeepsAll = 1;
  if (actions.checkImplicitConversion(argument, parameter, nullptr, SourceLocation(), &implicitNeeded,
                                      &implicitKeepsAll, 1) != 0 &&
      implicitKeepsAll)
    return ArgumentMatch::KEEPS_COMPONENTS;
  return ArgumentMatch::CONVERTIBLE;
}

void collectViableCandidates(const OverloadSet& set, std::uint32_t count, CandidateList& out) {
  out.clear();
  for (FunctionLikeDecl* function : set.getFunctions()) {
    std::uint32_t required = 0, total = 0;
    function->countParameters(&required, &total);
    if (required <= count && count <= total) out.push_back(function);
  }
}

namespace {

// The first test alone, without conversion checks: types are unique per context, so most
// exact matches are the same object.
bool matchesExactly(AstType* argument, AstType* parameter) {
  const AstType* left = argument->stripTypedefs();
  const AstType* right = parameter->stripTypedefs();
  if (left == right) return true;
  const AstTypeKind kind = left->getKind();
  if (kind == AstTypeKind::FUNCTION_REFERENCE || kind == AstTypeKind::SAMPLER_STATE) return false;
  return AstType::equalsExactly(right, left);
}

}  // namespace

void filterCandidates(SemanticActions& actions, CandidateList& candidates,
                      Expression* const* arguments, std::uint32_t count, bool& usedConversion) {
  InlineVector<ArgumentMatch, 64> matches;
  for (std::uint32_t position = 0; position < count && !candidates.empty(); ++position) {
    AstType* argumentType = arguments[position]->getType();
    matches.clear();
    // Most positions are decided by an exact match, which needs no conversion check.
    ArgumentMatch best = ArgumentMatch::NONE;
    for (FunctionLikeDecl* candidate : candidates) {
      ParameterDecl* parameter = candidate->getParameter(position);
      checkInternal(parameter != nullptr);
      const bool exact = matchesExactly(argumentType, parameter->getType());
      matches.push_back(exact ? ArgumentMatch::EXACT : ArgumentMatch::NONE);
      if (exact) best = ArgumentMatch::EXACT;
    }
    if (best != ArgumentMatch::EXACT) {
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        const ArgumentMatch match =
            matchArgument(actions, argumentType, candidates[i]->getParameter(position)->getType());
        matches[i] = match;
        if (match < best) best = match;
      }
    }
    if (best == ArgumentMatch::NONE) {
      candidates.clear();
      return;
    }
    if (best != ArgumentMatch::EXACT) usedConversion = true;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i)
      if (matches[i] == best) candidates[kept++] = candidates[i];
    candidates.resize(kept);
  }
}

}  // namespace vorna
