// Stores into targets that no access path addresses directly (swizzles, computed vector
// indices, rows of column-major matrices): read, modify and write back level by level.
#include "frontend/AstType.h"
#include "frontend/Expression.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "irgen/IrGenerator.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// An index of this base type is written by insertion, so it stays out of the store root.
bool isInsertedIndexBase(const Expression* base) {
  // Row i of a column-major matrix has one component in each column vector, so `m[i]` is not a
  // single stored vector. Typedefs are stripped so that named types are recognized too.
  const AstType* type = base->getType()->stripTypedefs();
  return type->isVector() ||
         (type->isMatrix() && type->getMatrixOrder() == MatrixOrder::COLUMN_MAJOR);
}

}  // namespace

// Walks inward and returns the part of the target that can be stored as a whole. For an array of
// vectors, `arr[2].x` gives `arr[2]`, since indexing an array does not move the candidate. For a
// column-major matrix, `m[1].x` gives `m`, because the row itself has to be inserted.
const Expression* findStoreRoot(const Expression* expression) {
  const Expression* candidate = expression;
  const Expression* current = expression;
  for (;;) {
    if (const auto* paren = dyn_cast<ParenExpr>(current)) {
      current = candidate = paren->getInner();
    } else if (const auto* swizzle = dyn_cast<SwizzleExpr>(current)) {
      current = candidate = swizzle->getBase();
    } else if (const auto* index = dyn_cast<SubscriptExpr>(current)) {
      current = index->getBase();
      if (isInsertedIndexBase(current)) candidate = current;
    } else {
      return candidate;
    }
  }
}

// Lists the expressions from target to root, reads the old value of each level from the root
// outward, then writes back in the other direction. For `m[1].x = v` on a column-major m, the
// chain is {m[1].x, m[1], m}: v goes into x of the row that was read, and that row is then
// inserted into m. The root must be reachable from the target through parentheses, swizzles and
// subscripts alone.
bool IrGenerator::storeThroughChain(const AccessPathRef& destination, const AccessPathRef& value,
                                    const Expression* target, const Expression* root) {
  InlineVector<const Expression*, 4> chain;
  const Expression* current = target;
  while (current != root) {
    if (const auto* paren = dyn_cast<ParenExpr>(current)) {
      current = paren->getInner();
      continue;
    }
    chain.push_back(current);
    if (const auto* swizzle = dyn_cast<SwizzleExpr>(current))
      current = swizzle->getBase();
    else if (const auto* index = dyn_cast<SubscriptExpr>(current))
      current = index->getBase();
    else
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  chain.push_back(root);

  const auto n = static_cast<std::uint32_t>(chain.size());
  // The target is the root, so the value is copied leaf by leaf into destination, and both must
  // have the same number of leaves. Longer chains do not use destination; they lower the root
  // instead.
  if (n == 1) {
    LeafIterator from(*this);
    LeafIterator to(*this);
    from.begin(value);
    to.begin(destination);
    while (!from.isDone() && !to.isDone()) {
      to.store(from.load());
      from.advance();
      to.advance();
    }
    checkInternal(from.isDone() && to.isDone());
    return true;
  }

  Vector<AccessPathRef> levels(n);
  bool ignored = false;
  levels[n - 1] = lowerExpression(root, nullptr, ignored);
  if (!levels[n - 1]) return false;
  // The test comes before the decrement, so for n = 3 the body runs with i = 1 and then 0, and the
  // unsigned counter is never used after wrapping. Each level reads from the one nearer the root.
  for (std::uint32_t i = n - 1; i-- > 0;) {
    if (const auto* index = dyn_cast<SubscriptExpr>(chain[i]))
      levels[i] = lowerIndex(index, ignored, levels[i + 1]);
    else if (const auto* swizzle = dyn_cast<SwizzleExpr>(chain[i]))
      levels[i] = lowerSwizzle(swizzle, levels[i + 1]);
    else
      raiseFatalError(FATAL_INTERNAL_ERROR);
    if (!levels[i]) return false;
  }
  // Level 0 held the old value of the target; from here on it is the value to be written.
  levels[0] = value;
  for (std::uint32_t k = 0; k + 1 < n; ++k) {
    bool written = false;
    if (const auto* swizzle = dyn_cast<SwizzleExpr>(chain[k]))
      written = writeSwizzle(swizzle, levels[k + 1], levels[k]);
    else
      written = insertIndexedValue(cast<SubscriptExpr>(chain[k]), levels[k + 1], levels[k]);
    if (!written) return false;
  }
  return true;
}

// Writes value into the element of destination that the index selects at run time. Here
// destination is the base of the subscript, not the element.
bool IrGenerator::insertIndexedValue(const SubscriptExpr* index, const AccessPathRef& destination,
                                     const AccessPathRef& value) {
  bool ignored = false;
  AccessPathRef indexPath = lowerIndexValue(index->getIndex(), ignored);
  if (!indexPath) return false;
  LeafIterator indexLeaf(*this);
  indexLeaf.begin(indexPath);
  checkInternal(indexLeaf.countRemaining() == 1);
  IrValue* position = indexLeaf.load();

  const SourceLocation location = index->getLocation();
  const AstType* baseType = index->getBase()->getType()->stripTypedefs();
  LeafIterator to(*this);
  LeafIterator from(*this);
  to.begin(destination);
  from.begin(value);
  if (baseType->isVector()) {
    checkInternal(to.countRemaining() == 1 && from.countRemaining() == 1);
    // The insertion yields a whole new vector, so the old one is loaded first to keep its other
    // components.
    IrValue* old = to.load();
    IrValue* component = from.load();
    IrInsCoeffInstruction* insert =
        IrInsCoeffInstruction::create(currentBlock(), old->getType(), location);
    insert->setOperand(0, old);
    insert->setOperand(1, component);
    insert->setOperand(2, position);
    to.store(insert);
    return true;
  }
  if (baseType->isMatrix()) {
    checkInternal(baseType->getMatrixOrder() == MatrixOrder::COLUMN_MAJOR);
    checkInternal(from.countRemaining() == 1);
    IrValue* row = from.load();
    const auto* rowType = dyn_cast<IrVectorType>(row->getType());
    checkInternal(rowType != nullptr);
    IrType* scalarType = IrVectorType::get(rowType->getScalarKind(), 1);
    // Each pass handles one column. Storing row {a, b, c} into `m[i]` inserts a at position i of
    // column 0, b into column 1 and c into column 2, with the position unchanged throughout.
    for (std::uint32_t j = 0; !to.isDone(); ++j, to.advance()) {
      checkInternal(j < rowType->getComponentCount());
      IrShufInstruction* pick = IrShufInstruction::create(currentBlock(), scalarType, 1, location);
      pick->setOperand(0, row);
      pick->setSelector(0, ShufSelector{0, j});
      IrValue* column = to.load();
      IrInsCoeffInstruction* insert =
          IrInsCoeffInstruction::create(currentBlock(), column->getType(), location);
      insert->setOperand(0, column);
      insert->setOperand(1, pick);
      insert->setOperand(2, position);
      to.store(insert);
    }
    return true;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// Turns the selector round, from "source component i goes to component c" into a table indexed by
// c. For `v.zx` the selectors 2 and 0 give table[2] = 0 and table[0] = 1; components the swizzle
// does not name stay at -1. If a component is named twice, the later one wins.
bool IrGenerator::writeSwizzle(const SwizzleExpr* swizzle, const AccessPathRef& destination,
                               const AccessPathRef& value) {
  std::int32_t table[16];
  for (std::int32_t& entry : table) entry = -1;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint8_t component = swizzle->getSelector(i);
    // Skips unused selector slots and keeps the index within the 16 entries.
    if (component < SwizzleExpr::NO_COMPONENT && component < 16)
      table[component] = static_cast<std::int32_t>(i);
  }
  assembleComponents(table, value, destination, swizzle->getLocation());
  return true;
}

}  // namespace vorna
