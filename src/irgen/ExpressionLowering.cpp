// The expression dispatcher, temporaries, zero constants and the per-statement cache of
// index values.
#include "frontend/AstContext.h"
#include "frontend/AstType.h"
#include "frontend/Expression.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "irgen/IrGenerator.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

// Lowers expression trees to access paths. lowerExpression picks a routine by expression kind,
// recurses through wrappers such as parentheses and casts, and converts the result when a target
// type is given; an empty path means failure. lowerIndexValue sits on top of it and remembers
// results in expressionCache_, so one index node is not lowered twice. The remaining helpers
// create storage and copy aggregates leaf by leaf.
const AstType* IrGenerator::strippedType(const Expression* expression) {
  const AstType* type = expression->getType();
  checkInternal(type != nullptr);
  return type->stripTypedefs();
}

// The flag is purely an output: it is reset on entry and then overwritten by the nested call. A
// caller that lowers several operands must keep a flag for each and merge them itself. A null
// target leaves the result in the expression's own type.
AccessPathRef IrGenerator::lowerExpression(const Expression* expression, const AstType* target,
                                           bool& sideEffects) {
  sideEffects = false;
  checkInternal(expression != nullptr);
  AccessPathRef result;
  SourceLocation location = expression->getLocation();
  switch (expression->getKind()) {
  case ExpressionKind::DECL_REF:
    result = lowerDeclRef(cast<DeclRefExpr>(expression));
    break;
  // The path wraps the module itself rather than a loaded or computed value.
  case ExpressionKind::FUNCTION_REF:
    result = makeAccessPath(module_, location);
    break;
  case ExpressionKind::CHAR_LITERAL:
  case ExpressionKind::BOOL_LITERAL:
  case ExpressionKind::INT_LITERAL:
    result = lowerIntegerLiteral(expression);
    break;
  case ExpressionKind::FLOAT_LITERAL:
    result = lowerFloatLiteral(expression);
    break;
  case ExpressionKind::PAREN: {
    const auto* paren = cast<ParenExpr>(expression);
    result = lowerExpression(paren->getInner(), paren->getType(), sideEffects);
    break;
  }
  // Two conversions can happen here. For a cast of an int to float with an int target, the
  // recursive call converts int to float, and the code after the switch converts that float back
  // to int.
  case ExpressionKind::CAST: {
    const auto* castExpression = cast<CastExpr>(expression);
    result = lowerExpression(castExpression->getOperand(), castExpression->getType(), sideEffects);
    break;
  }
  case ExpressionKind::MEMBER:
    result = lowerMember(cast<MemberExpr>(expression), sideEffects);
    break;
  case ExpressionKind::SWIZZLE:
    result = lowerSwizzle(cast<SwizzleExpr>(expression), AccessPathRef());
    break;
  case ExpressionKind::BUILTIN_MEMBER:
    result = lowerLength(cast<BuiltinMemberExpr>(expression));
    break;
  case ExpressionKind::NAMED_CAST:
    result = lowerKeywordCast(cast<NamedCastExpr>(expression), sideEffects);
    break;
  case ExpressionKind::SUBSCRIPT:
    result = lowerIndex(cast<SubscriptExpr>(expression), sideEffects, AccessPathRef());
    break;
  case ExpressionKind::CONSTRUCTOR:
    result = lowerConstructor(cast<ArgumentListExpr>(expression), sideEffects);
    break;
  case ExpressionKind::INIT_LIST:
    result = lowerInitList(cast<ArgumentListExpr>(expression), sideEffects);
    break;
  case ExpressionKind::UNARY:
    result = lowerUnary(cast<UnaryExpr>(expression), sideEffects);
    break;
  case ExpressionKind::BINARY:
    result = lowerBinary(cast<BinaryExpr>(expression), sideEffects);
    break;
  case ExpressionKind::CONDITIONAL:
    result = lowerConditional(cast<ConditionalExpr>(expression), sideEffects);
    break;
  // A call counts as having side effects whatever the callee does.
  case ExpressionKind::CALL:
    result = lowerCall(cast<CallExpr>(expression));
    sideEffects = true;
    break;
  // Never lowered: the front end resolves names, and strings and sampler states have
  // no value.
  case ExpressionKind::NAME:
  case ExpressionKind::STRING_LITERAL:
  case ExpressionKind::SAMPLER_STATE:
    raiseFatalError(FATAL_INTERNAL_ERROR);
  // An unhandled kind inside the enumeration is fatal, while a value at or past
  // EXPRESSION_KIND_COUNT yields an empty path.
  default:
    if (static_cast<std::uint32_t>(expression->getKind()) >= EXPRESSION_KIND_COUNT)
      return AccessPathRef();
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  // The source type is read from the expression, so each case must leave its result in exactly
  // that type. Failed lowerings skip the conversion.
  if (result && target != nullptr)
    return convertValue(strippedType(expression), result, target->stripTypedefs(), location);
  return result;
}

// The cache is keyed by node address, not by meaning: two separate nodes that both read i are
// lowered separately, while a repeated request for one node returns the first path and its flag
// without emitting code again. An entry kept after the variables it read have changed would give a
// stale index.
AccessPathRef IrGenerator::lowerIndexValue(const Expression* index, bool& sideEffects) {
  for (const CachedIndex& cached : expressionCache_) {
    if (cached.index != index) continue;
    sideEffects = cached.sideEffects;
    return cached.path;
  }
  AstType* intType = getAstContext().getTypeContext().getScalarType(ScalarCode::INT);
  AccessPathRef path = lowerExpression(index, intType, sideEffects);
  // Failures are not cached, so a repeated request lowers the index again.
  if (path) expressionCache_.push_back(CachedIndex{index, path, sideEffects});
  return path;
}

AccessPathRef IrGenerator::createTemporary(const AstType* type, SourceLocation location) {
  IrType* converted = convertType(type, location);
  if (converted == nullptr) return AccessPathRef();
  return createTemporaryOfIrType(converted, location);
}

AccessPathRef IrGenerator::createTemporaryOfIrType(IrType* type, SourceLocation location) {
  // The instruction's type is a pointer to the requested type, so the path denotes storage, whose
  // contents are not set here. It goes into the current block, which must therefore exist.
  IrInstaInstruction* storage =
      IrInstaInstruction::create(currentBlock(), IrPointerType::get(type, 0, 0), location);
  return makeAccessPath(storage, location);
}

IrValue* IrGenerator::makeZeroConstant(IrType* vectorType) {
  const auto* vector = dyn_cast<IrVectorType>(vectorType);
  checkInternal(vector != nullptr);
  return IrVectorConstant::getSpecialOfType(vectorType, SpecialConstant::ZERO);
}

// Leaves are paired by position, without any conversion, and the shorter side ends the copy: with
// three source leaves and four destination leaves, the fourth stays untouched. Each leaf is stored
// before the next is loaded.
void IrGenerator::copyLeavesInto(const AccessPathRef& source, const AccessPathRef& destination) {
  LeafIterator from(*this);
  LeafIterator to(*this);
  from.begin(source);
  to.begin(destination);
  while (!from.isDone() && !to.isDone()) {
    to.store(from.load());
    from.advance();
    to.advance();
  }
}

// The caller's iterator is advanced in place, so successive calls append. Sources of two leaves
// and one leaf fill positions 0 and 1, then 2. Source leaves beyond the end of the destination are
// dropped.
void IrGenerator::fillLeaves(const AccessPathRef& source, LeafIterator& destination) {
  LeafIterator from(*this);
  from.begin(source);
  while (!from.isDone() && !destination.isDone()) {
    destination.store(from.load());
    from.advance();
    destination.advance();
  }
}

}  // namespace vorna
