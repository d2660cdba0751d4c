// Lowering of constructors, initialiser lists and keyword casts.
#include "frontend/AstType.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "irgen/IrGenerator.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Lowers constructor expressions, initialiser lists and keyword casts to IR. The constructor and
// list entry points dispatch on the stripped type. Numeric types flatten their arguments into
// ScalarEntry records, each naming one component of a loaded vector, and regroup those into
// destination leaves; arrays and records run one leaf iterator across all arguments. Argument
// order fixes both the order of evaluation and the placement. A null path from a sub-expression or
// a temporary ends the work and goes back to the caller.
struct ScalarEntry {
  std::uint32_t component;
  IrValue* value;
};

}  // namespace

// Types that are neither numeric, array nor record take a single value, converted from the first
// argument. Unlike lowerInitList this does not clear sideEffects, and the construct methods only
// OR into it, so the caller must have initialised the flag.
AccessPathRef IrGenerator::lowerConstructor(const ArgumentListExpr* constructor,
                                            bool& sideEffects) {
  const AstType* type = strippedType(constructor);
  const SourceLocation location = constructor->getLocation();
  if (type->isNumeric()) return constructNumeric(constructor, location, sideEffects);
  if (type->isArray()) return constructArray(constructor, location, sideEffects);
  if (type->isRecord()) return constructRecord(constructor, location, sideEffects);
  checkInternal(constructor->getArgumentCount() != 0);
  const AstType* argumentType = constructor->getArgumentType(0);
  AccessPathRef value = lowerExpression(constructor->getArgument(0), argumentType, sideEffects);
  if (!value) return value;
  return convertValue(argumentType, value, type, location);
}

AccessPathRef IrGenerator::lowerInitList(const ArgumentListExpr* list, bool& sideEffects) {
  sideEffects = false;
  const AstType* type = strippedType(list);
  const SourceLocation location = list->getLocation();
  // A list of one element is a plain conversion to the list's type. This test precedes the
  // dispatch, so even for an array or record the element goes through convertValue and not through
  // the construct methods.
  if (list->getArgumentCount() == 1) {
    const AstType* elementType = list->getArgumentType(0);
    AccessPathRef value = lowerExpression(list->getArgument(0), elementType, sideEffects);
    if (!value) return value;
    return convertValue(elementType, value, type, location);
  }
  if (type->isNumeric()) return constructNumeric(list, location, sideEffects);
  if (type->isArray()) return constructArray(list, location, sideEffects);
  if (type->isRecord()) return constructRecord(list, location, sideEffects);
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

AccessPathRef IrGenerator::constructNumeric(const ArgumentListExpr* expression,
                                            SourceLocation location, bool& sideEffects) {
  const AstType* type = strippedType(expression);
  const bool columnMajor = type->isMatrix() && type->getMatrixOrder() == MatrixOrder::COLUMN_MAJOR;
  AccessPathRef result = createTemporary(type, location);
  if (!result) return result;
  LeafIterator leaves(*this);
  leaves.begin(result);
  const auto* leafType = cast<IrVectorType>(leaves.leafType());
  const std::uint32_t width = leafType->getComponentCount();
  const IrScalarKind kind = leafType->getScalarKind();
  // Taken before the iterator moves, so it is the full number of leaves.
  const std::uint32_t count = leaves.countRemaining();

  // Maps each leaf component to its position in the flattened arguments, which are read in row
  // order. A column-major matrix of three columns and two rows has count 3 and width 2, so its
  // leaves take positions 0 and 3, 1 and 4, 2 and 5.
  InlineVector<std::uint32_t, 16> order;
  for (std::uint32_t i = 0; i < count; ++i)
    for (std::uint32_t c = 0; c < width; ++c)
      order.push_back(columnMajor ? c * count + i : i * width + c);

  InlineVector<ScalarEntry, 16> scalars;
  for (std::uint32_t a = 0; a < expression->getArgumentCount(); ++a) {
    // Each argument gets its own flag, because a callee may reset the one it is given, as
    // lowerInitList does, and the effects of earlier arguments would be lost.
    bool argumentEffects = false;
    AccessPathRef argument =
        lowerExpression(expression->getArgument(a), expression->getArgumentType(a), argumentEffects);
    sideEffects |= argumentEffects;
    if (!argument) return argument;
    LeafIterator parts(*this);
    parts.begin(argument);
    while (!parts.isDone()) {
      IrValue* value = parts.load();
      const auto* partType = cast<IrVectorType>(value->getType());
      // Converting the whole part once lets all its scalars share one IrValue, which the pointer
      // comparison in the direct test below relies on.
      if (partType->getScalarKind() != kind) {
        IrConvInstruction* conversion = IrConvInstruction::create(
            currentBlock(), IrVectorType::get(kind, partType->getComponentCount()), location);
        conversion->setOperand(0, value);
        value = conversion;
      }
      for (std::uint32_t c = 0; c < partType->getComponentCount(); ++c)
        scalars.push_back(ScalarEntry{c, value});
      parts.advance();
    }
  }

  for (std::uint32_t leaf = 0; leaf < count; ++leaf) {
    const std::uint32_t base = leaf * width;
    for (std::uint32_t j = 0; j < width; ++j) checkInternal(order[base + j] < scalars.size());
    IrValue* whole = scalars[order[base]].value;
    // A leaf that is exactly one loaded vector, same width and components in order, is stored
    // without a shuffle. Two components taken from a four-wide vector fail the width test.
    bool direct = cast<IrVectorType>(whole->getType())->getComponentCount() == width;
    for (std::uint32_t j = 0; j < width && direct; ++j) {
      const ScalarEntry& entry = scalars[order[base + j]];
      direct = entry.value == whole && entry.component == j;
    }
    if (direct) {
      leaves.store(whole);
    } else {
      IrShufInstruction* shuffle =
          IrShufInstruction::create(currentBlock(), leaves.leafType(), width, location);
      for (std::uint32_t j = 0; j < width; ++j) {
        const ScalarEntry& entry = scalars[order[base + j]];
        // Each lane has its own operand, even when the same value repeats. A three-wide leaf built
        // from a two-wide v and a scalar s gets operands v, v, s with components 0, 1, 0.
        shuffle->setOperand(j, entry.value);
        shuffle->setSelector(j, ShufSelector{j, entry.component});
      }
      leaves.store(shuffle);
    }
    leaves.advance();
  }
  return result;
}

// Lowers each argument to the element type and appends its leaves at the shared iterator. Nothing
// counts the arguments directly; too few of them show up as leaves left over at the final check.
AccessPathRef IrGenerator::constructArray(const ArgumentListExpr* expression,
                                          SourceLocation location, bool& sideEffects) {
  const AstType* type = strippedType(expression);
  AccessPathRef result = createTemporary(type, location);
  if (!result) return result;
  LeafIterator leaves(*this);
  leaves.begin(result);
  for (std::uint32_t a = 0; a < expression->getArgumentCount(); ++a) {
    bool argumentEffects = false;
    AccessPathRef argument =
        lowerExpression(expression->getArgument(a), type->getElementType(), argumentEffects);
    sideEffects |= argumentEffects;
    if (!argument) return argument;
    fillLeaves(argument, leaves);
  }
  checkInternal(leaves.isDone());
  return result;
}

AccessPathRef IrGenerator::constructRecord(const ArgumentListExpr* expression,
                                           SourceLocation location, bool& sideEffects) {
  const AstType* type = strippedType(expression);
  AccessPathRef result = createTemporary(type, location);
  if (!result) return result;
  LeafIterator leaves(*this);
  leaves.begin(result);
  std::uint32_t next = 0;
  for (Declaration* member : cast<RecordDecl>(type->getDeclaration())->getMembers().getDecls(true)) {
    // Only data members consume an argument; other declarations in the record are passed over
    // without moving next.
    if (member->getKind() != DeclKind::MEMBER) continue;
    checkInternal(next < expression->getArgumentCount());
    bool argumentEffects = false;
    AccessPathRef argument =
        lowerExpression(expression->getArgument(next++), member->getType(), argumentEffects);
    sideEffects |= argumentEffects;
    if (!argument) return argument;
    fillLeaves(argument, leaves);
  }
  // The members together must have covered every leaf of the record, or part of the temporary
  // would stay unwritten.
  checkInternal(leaves.isDone());
  return result;
}

AccessPathRef IrGenerator::lowerKeywordCast(const NamedCastExpr* castExpression,
                                            bool& sideEffects) {
  const Expression* operand = castExpression->getOperand();
  switch (castExpression->getMode()) {
  case NamedCastMode::STATIC_CAST:
    // The target type handed to lowerExpression brings about the conversion, so no separate step
    // follows.
    return lowerExpression(operand, castExpression->getType(), sideEffects);
  case NamedCastMode::BIT_CAST: {
    // The operand is lowered to its own type, so that no value conversion changes the bits before
    // they are reinterpreted.
    AccessPathRef value = lowerExpression(operand, operand->getType(), sideEffects);
    if (!value) return value;
    // With identical types the bits already fit, and the operand's own path is returned, not a
    // copy.
    if (AstType::equalsExactly(strippedType(operand), strippedType(castExpression))) return value;
    LeafIterator from(*this);
    from.begin(value);
    // One leaf is loaded and one is stored, so both types must consist of a single leaf.
    IrValue* loaded = from.load();
    AccessPathRef result =
        createTemporary(castExpression->getType(), castExpression->getLocation());
    if (!result) return result;
    LeafIterator to(*this);
    to.begin(result);
    IrConvInstruction* conversion =
        IrConvInstruction::create(currentBlock(), to.leafType(), castExpression->getLocation());
    conversion->setOperand(0, loaded);
    // Keeps the bit pattern instead of the numeric value: a 32-bit float 1.0 becomes the integer
    // 0x3F800000, not 1.
    conversion->setReinterpret(true);
    to.store(conversion);
    return result;
  }
  default:
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

}  // namespace vorna
