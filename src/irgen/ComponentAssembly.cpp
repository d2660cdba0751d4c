// Component assembly (moving selected components between vectors and matrices) and the
// lowering of swizzles.
#include "frontend/Expression.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "irgen/IrGenerator.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Moves components between vector and matrix values by emitting shuffles, and lowers swizzle
// expressions onto that. lowerSwizzle obtains the base, makes a temporary and picks a path: a
// plain vector takes one shuffle in readVectorSwizzle, an array of vectors goes through
// assembleComponents. The latter loads the source leaves once, then hands storeSelectedComponents
// up to four selectors per destination leaf and steps the destination iterator between calls.
// Selectors are flat component numbers, and a negative one means that the destination component
// keeps its old value.
bool isColumnMajor(const IrType* designated) {
  const auto* array = dyn_cast<IrArrayType>(designated);
  return array != nullptr && array->getLayout() == ArrayLayout::COLUMN_MAJOR;
}

}  // namespace

AccessPathRef IrGenerator::assembleComponents(const std::int32_t (&table)[16],
                                              const AccessPathRef& source,
                                              const AccessPathRef& destination,
                                              SourceLocation location) {
  LeafIterator from(*this);
  LeafIterator to(*this);
  from.begin(source);
  to.begin(destination);
  IrValue* loaded[4] = {};
  std::uint32_t sourceCount = 0;
  while (!from.isDone()) {
    // At most four source leaves fit in loaded, so a larger source stops here before the array is
    // overrun.
    checkInternal(sourceCount < 4);
    loaded[sourceCount++] = from.load();
    from.advance();
  }
  // The loaded vectors alone do not tell whether they are rows or columns, so the layout has to
  // come from the designated type.
  const bool sourceColumnMajor = isColumnMajor(source->getDesignatedType());
  IrType* designated = destination->getDesignatedType();
  const bool destinationColumnMajor = isColumnMajor(designated);
  std::uint32_t width = 0;
  // A plain vector keeps vectors at 1 and is not column major, so its table entry below is simply
  // i.
  std::uint32_t vectors = 1;
  if (const auto* vector = dyn_cast<IrVectorType>(designated)) {
    width = vector->getComponentCount();
  } else if (const auto* array = dyn_cast<IrArrayType>(designated)) {
    const auto* element = dyn_cast<IrVectorType>(array->getElement());
    checkInternal(element != nullptr);
    width = element->getComponentCount();
    vectors = array->getElementCount();
  } else {
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  for (std::uint32_t j = 0; j < vectors; ++j) {
    std::int32_t selectors[4] = {-1, -1, -1, -1};
    for (std::uint32_t i = 0; i < width && i < 4; ++i) {
      // The table is in row order whatever the destination layout. With three column vectors of
      // width 2, leaf 1 component 1 reads entry 1 * 3 + 1 = 4, which is row 1, column 1.
      const std::uint32_t entry = destinationColumnMajor ? i * vectors + j : j * width + i;
      checkInternal(entry < 16);
      selectors[i] = table[entry];
    }
    storeSelectedComponents(selectors, sourceColumnMajor, sourceCount, loaded, to, location);
    // storeSelectedComponents leaves the iterator where it is, even when it stores nothing, so the
    // step to the next leaf has to happen here.
    if (!to.isDone()) to.advance();
  }
  return destination;
}

// Builds the value for the current leaf as a chain of shuffles with one or two operands: a pick
// per contributing source, a merge of each later pick, and a blend with the old contents. For
// row-major sources A and B of width 4 and selectors 0, 5, -1, -1, it picks A.0 and B.1, merges
// lane 1 from B, and keeps lanes 2 and 3 from the destination.
void IrGenerator::storeSelectedComponents(const std::int32_t* selectors, bool sourceColumnMajor,
                                          std::uint32_t sourceVectorCount,
                                          IrValue* const* sourceVectors,
                                          LeafIterator& destination, SourceLocation location) {
  checkInternal(sourceVectorCount != 0 && !destination.isDone());
  // The width and scalar kind of the first source are applied to all of them, so the sources must
  // share one vector type.
  const auto* sourceType = dyn_cast<IrVectorType>(sourceVectors[0]->getType());
  const auto* leafType = dyn_cast<IrVectorType>(destination.leafType());
  checkInternal(sourceType != nullptr && leafType != nullptr);
  const std::uint32_t sourceWidth = sourceType->getComponentCount();
  const std::uint32_t width = leafType->getComponentCount();
  if (width < 1) return;

  std::int32_t vectorOf[4] = {-1, -1, -1, -1};
  std::int32_t componentOf[4] = {-1, -1, -1, -1};
  bool partial = false;
  bool any = false;
  for (std::uint32_t i = 0; i < width; ++i) {
    const std::int32_t s = selectors[i];
    if (s < 0) {
      partial = true;
      continue;
    }
    any = true;
    const auto n = static_cast<std::int32_t>(sourceVectorCount);
    const auto ws = static_cast<std::int32_t>(sourceWidth);
    // Splits the flat number into vector and component. For s = 5, three column vectors give
    // vector 2, component 1, while row vectors of width 4 give vector 1, component 1.
    vectorOf[i] = sourceColumnMajor ? s % n : s / ws;
    componentOf[i] = sourceColumnMajor ? s / n : s % ws;
    checkInternal(vectorOf[i] < n && componentOf[i] < ws);
  }
  // Leaving here avoids a pointless load and store, and guarantees that the accumulator is set by
  // the time it is used below.
  if (!any) return;

  IrType* destinationType = destination.leafType();
  const IrScalarKind kind = leafType->getScalarKind();
  IrValue* accumulator = nullptr;
  for (std::uint32_t v = 0; v < sourceVectorCount; ++v) {
    bool supplies[4] = {false, false, false, false};
    bool suppliesAny = false;
    for (std::uint32_t i = 0; i < width; ++i)
      if (vectorOf[i] == static_cast<std::int32_t>(v)) supplies[i] = suppliesAny = true;
    if (!suppliesAny) continue;
    IrValue* operand = sourceVectors[v];
    // Conversion comes before picking, so that every shuffle that follows works on the scalar kind
    // of the destination.
    if (sourceType->getScalarKind() != kind) {
      IrConvInstruction* conversion = IrConvInstruction::create(
          currentBlock(), IrVectorType::get(kind, sourceWidth), location);
      conversion->setOperand(0, operand);
      operand = conversion;
    }
    IrShufInstruction* pick = IrShufInstruction::create(currentBlock(), destinationType, 1, location);
    pick->setOperand(0, operand);
    // Lanes this source does not supply still need a valid selector. What they hold is irrelevant,
    // because a later merge or the final blend replaces them.
    pick->setAllSelectors(ShufSelector{0, 0});
    for (std::uint32_t i = 0; i < width; ++i)
      if (supplies[i])
        pick->setSelector(i, ShufSelector{0, static_cast<std::uint32_t>(componentOf[i])});
    if (accumulator == nullptr) {
      accumulator = pick;
      continue;
    }
    IrShufInstruction* merge =
        IrShufInstruction::create(currentBlock(), destinationType, 2, location);
    merge->setOperand(0, accumulator);
    merge->setOperand(1, pick);
    // Starts from the accumulator unchanged, then redirects the supplied lanes. The pick has
    // already put its components in destination position, so the selector is lane i and not
    // componentOf[i].
    merge->setIdentitySelectors(0);
    for (std::uint32_t i = 0; i < width; ++i)
      if (supplies[i]) merge->setSelector(i, ShufSelector{1, i});
    accumulator = merge;
  }
  if (partial) {
    // The old contents are read only when some lane must survive; a full write never loads the
    // destination.
    IrValue* old = destination.load();
    IrShufInstruction* keep =
        IrShufInstruction::create(currentBlock(), destinationType, 2, location);
    keep->setOperand(0, accumulator);
    keep->setOperand(1, old);
    keep->setIdentitySelectors(0);
    for (std::uint32_t i = 0; i < width; ++i)
      if (selectors[i] < 0) keep->setSelector(i, ShufSelector{1, i});
    accumulator = keep;
  }
  destination.store(accumulator);
}

// A caller that already holds the lowered base passes it in; a null base is lowered here. A null
// path from the base or the temporary is returned as it is.
AccessPathRef IrGenerator::lowerSwizzle(const SwizzleExpr* swizzle, AccessPathRef base) {
  if (!base) {
    bool sideEffects = false;
    base = lowerExpression(swizzle->getBase(), nullptr, sideEffects);
  }
  if (!base) return base;
  AccessPathRef temporary = createTemporary(swizzle->getType(), swizzle->getLocation());
  if (!temporary) return temporary;
  if (!base->getDesignatedType()->isArray()) return readVectorSwizzle(swizzle, base, temporary);
  std::int32_t table[16] = {};
  // Four entries suffice for a vector result, since assembleComponents then reads only entries 0
  // to width - 1.
  for (std::uint32_t i = 0; i < 4; ++i) table[i] = swizzle->getSelector(i);
  return assembleComponents(table, base, temporary, swizzle->getLocation());
}

AccessPathRef IrGenerator::readVectorSwizzle(const SwizzleExpr* swizzle,
                                             const AccessPathRef& source,
                                             const AccessPathRef& destination) {
  LeafIterator from(*this);
  LeafIterator to(*this);
  from.begin(source);
  to.begin(destination);
  IrValue* value = from.load();
  IrShufInstruction* shuffle =
      IrShufInstruction::create(currentBlock(), to.leafType(), 1, swizzle->getLocation());
  shuffle->setOperand(0, value);
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint8_t component = swizzle->getSelector(i);
    // An absent component falls back to 0 to keep the selector in range. A yx swizzle whose last
    // two selectors are NO_COMPONENT gives 1, 0, 0, 0.
    shuffle->setSelector(i, ShufSelector{0, component < SwizzleExpr::NO_COMPONENT ? component : 0u});
  }
  to.store(shuffle);
  from.advance();
  to.advance();
  return destination;
}

}  // namespace vorna
