// The shared machinery of the expression actions: scalar ranks, derived types, literal
// adoption and the warnings of converted call arguments; and the two operations that only
// wrap (parentheses, sampler_state blocks).
#include "frontend/ExpressionActions.h"

#include "frontend/AstContext.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "preprocessor/IdentifierTable.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Indexed by scalar code: <invalid>, void, bool, char, short, int, cint, long,
// unsigned char, unsigned short, unsigned int, unsigned cint, unsigned long, dword, fixed,
// half, float, cfloat, double.
constexpr std::int32_t SCALAR_CONVERSION_RANK[SCALAR_CODE_COUNT] = {
    -1, -1, 0, 1, 4, 7, 7, 11, 2, 5, 8, 8, 12, 9, 13, 16, 20, 20, 22};

// These are the kinds getShapedType can rebuild. adoptsType also tests for them before it reads a
// scalar code or a component count from a type.
bool isShapeKind(AstTypeKind kind) {
  return kind == AstTypeKind::SCALAR || kind == AstTypeKind::VECTOR || kind == AstTypeKind::MATRIX;
}

// Expression kinds that are nodes of a class (NameExpr .. SamplerStateExpr).
bool isExpressionNodeKind(ExpressionKind kind) {
  // Relies on the declaration order of ExpressionKind: a node kind placed outside NAME ..
  // SAMPLER_STATE would make adoptsType refuse each operator that has such an operand.
  return kind >= ExpressionKind::NAME && kind <= ExpressionKind::SAMPLER_STATE;
}

}  // namespace

// ---- Codes and types ----------------------------------------------------------------------

std::int32_t ExpressionActions::getConversionRank(ScalarCode code) {
  // The unsigned index lets one comparison guard both ends of the table. Out-of-range codes rank
  // -1, like <invalid> and void, so they sit below bool at 0.
  const auto index = static_cast<std::uint32_t>(code);
  return index < SCALAR_CODE_COUNT ? SCALAR_CONVERSION_RANK[index] : -1;
}

// A range test on the enum order. bool comes before CHAR and fixed after DWORD, so neither counts
// as integral, while the unsigned codes in between do.
bool ExpressionActions::isIntegralCode(ScalarCode code) {
  return code >= ScalarCode::CHAR && code <= ScalarCode::DWORD;
}

bool ExpressionActions::isNumericCode(ScalarCode code) {
  return code >= ScalarCode::BOOL && code <= ScalarCode::DOUBLE;
}

bool ExpressionActions::sameType(const AstType* a, const AstType* b) {
  const AstType* left = a->stripTypedefs();
  const AstType* right = b->stripTypedefs();
  // Identity has to be tested before the loop below, which rejects sampler_state and function
  // references outright; it is the only way two of those can match.
  if (left == right) return true;
  const AstTypeKind kinds[2] = {left->getKind(), right->getKind()};
  for (AstTypeKind kind : kinds)
    if (kind == AstTypeKind::SAMPLER_STATE || kind == AstTypeKind::FUNCTION_REFERENCE) return false;
  return AstType::equalsExactly(left, right);
}

AstType* ExpressionActions::getUnqualified(AstType* type) {
  // An unqualified type comes back as the same pointer, with any typedef left in place.
  if (type->getQualifier() == TypeQualifier::NONE) return type;
  return getAstContext().getTypeContext().getQualifiedType(type, TypeQualifier::NONE);
}

// Takes only the dimensions from `shape` and ignores its scalar code: BOOL with a float vector of
// size 3 gives a bool vector of size 3. A matrix keeps its rows, columns and matrix order. Callers
// must pass a scalar, vector or matrix, possibly behind a typedef; other kinds end in the fatal
// error.
AstType* ExpressionActions::getShapedType(ScalarCode code, const AstType* shape) {
  const AstType* stripped = shape->stripTypedefs();
  AstContext& context = getAstContext();
  switch (stripped->getKind()) {
    case AstTypeKind::SCALAR:
      return context.getTypeContext().getScalarType(code);
    case AstTypeKind::VECTOR:
      return context.getTypeContext().getVectorType(code, stripped->getVectorSize());
    case AstTypeKind::MATRIX:
      return context.getTypeContext().getMatrixType(code, stripped->getRows(), stripped->getColumns(),
                                   stripped->getMatrixOrder());
    default:
      raiseFatalError(1);
  }
}

AstType* ExpressionActions::getComponentsType(ScalarCode code, std::uint32_t count) {
  checkInternal(count >= 1 && count <= 4);
  // A single component yields the scalar type, not a vector of size 1.
  return count == 1 ? getAstContext().getTypeContext().getScalarType(code) : getAstContext().getTypeContext().getVectorType(code, count);
}

// ---- Diagnostics --------------------------------------------------------------------------

void ExpressionActions::warnArgumentConversion(const Expression* argument, const AstType* from,
                                               const AstType* to, bool keepsAll,
                                               const FunctionLikeDecl* function) {
  if (isLiteral(argument)) return;
  const DiagnosticId id = keepsAll ? diag::frontend::IMPLICIT_CAST_KEEPING_COMPONENTS
                                   : diag::frontend::IMPLICIT_CAST_DROPPING_COMPONENTS;
  // Leaving here when the warning is ignored also keeps the note from appearing without the
  // warning it explains.
  if (getDiagnosticEngine().isIgnored(id)) return;
  warnImplicitConversion(argument, from, to, keepsAll);
  const SourceLocation declared = function->getLocation();
  // A function without a valid declaration location still gets the note, built without a position.
  DiagnosticBuilder note =
      declared.isValid()
          ? diagnoseAt(diag::frontend::IMPLICIT_CAST_FUNCTION_DECLARED_HERE, declared)
          : DiagnosticBuilder::start(getDiagnosticEngine(),
                                     diag::frontend::IMPLICIT_CAST_FUNCTION_DECLARED_HERE);
  note.addString(getNameText(function)).emit();
}

// ---- Literal adoption -----------------------------------------------------------------------

bool ExpressionActions::adoptsType(const Expression* expression, const AstType* other) {
  // Recurses down to the leaves, all of which must adopt. For `(1 + 2.0)` against half, both
  // literals pass and the result is true; against int, 2.0 fails and so does the whole expression.
  const AstType* otherType = other->stripTypedefs();
  switch (expression->getKind()) {
    case ExpressionKind::INT_LITERAL:
      return true;
    case ExpressionKind::FLOAT_LITERAL:
      if (expression->castAs<FloatLiteralExpr>()->hasSuffix()) return false;
      // bool is not an integral code, so an unsuffixed 2.0 does adopt bool. Types without a shape
      // are accepted too, and the shape test comes first so that their scalar code is not read.
      return !(isShapeKind(otherType->getKind()) && isIntegralCode(otherType->getScalarCode()));
    case ExpressionKind::SWIZZLE: {
      const auto* swizzle = expression->castAs<SwizzleExpr>();
      const AstType* own = swizzle->getType()->stripTypedefs();
      if (!isShapeKind(own->getKind()) || !isShapeKind(otherType->getKind())) return false;
      // A swizzle may not be wider than the other operand: two components pass against a vector of
      // size 3 but fail against a scalar. The base is then judged against the same type.
      if (own->getComponentCount() > otherType->getComponentCount()) return false;
      return adoptsType(swizzle->getBase(), other);
    }
    case ExpressionKind::PAREN:
    case ExpressionKind::UNARY:
    case ExpressionKind::BINARY: {
      const std::uint32_t count = expression->getChildCount();
      AstNode* const* children = expression->getChildren();
      for (std::uint32_t i = 0; i < count; ++i) {
        const AstNode* child = children[i];
        if (child == nullptr || !child->isExpression()) return false;
        const auto* operand = static_cast<const Expression*>(child);
        // The kind is checked before recursing, so children outside the node range are refused
        // without being examined further.
        if (!isExpressionNodeKind(operand->getKind()) || !adoptsType(operand, other)) return false;
      }
      return true;
    }
    // Names, calls and casts, among others, end here, so `x + 1` does not adopt: the literal
    // would, but `x` does not.
    default:
      return false;
  }
}

// ---- Wrappers -------------------------------------------------------------------------------

Expression* ExpressionActions::actOnParenExpression(Scope*, SourceLocation openLocation,
                                                    Expression* expression,
                                                    SourceLocation closeLocation) {
  // A null operand passes through as null, so no ParenExpr is built around a missing expression.
  // Otherwise the wrapper takes the operand's type unchanged.
  if (expression == nullptr) return nullptr;
  return ParenExpr::create(getAstContext(), expression->getType(), openLocation, expression,
                           closeLocation);
}

// Only the three source locations go into the node; nothing from between the braces is passed in
// here.
Expression* ExpressionActions::actOnSamplerStateBlock(SourceLocation keywordLocation,
                                                      SourceLocation openLocation,
                                                      SourceLocation closeLocation) {
  return SamplerStateExpr::create(getAstContext(), keywordLocation, openLocation, closeLocation);
}

}  // namespace vorna
