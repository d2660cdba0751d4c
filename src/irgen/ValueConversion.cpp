// Conversion of a lowered value from one front-end type to another, through a temporary.
#include "frontend/AstType.h"
#include "frontend/Declaration.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "irgen/IrGenerator.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Converts a lowered value to another front-end type. convertValue strips typedefs and picks a
// path from the kinds of the two types; unless it can hand back the source itself, it creates a
// temporary of the target type, which a helper fills and returns. Most helpers walk source and
// destination with LeafIterators, while the matrix ones build a component table for
// assembleComponents. Conversion to a record calls convertValue again for each member.
bool isArrayKind(const AstType* type) { return type->isArray(); }

// Changes the scalar kind and nothing else: type must have as many components as value, so callers
// settle the width first. The instruction goes into the current block.
IrValue* convertScalarKind(IrGenerator& generator, IrValue* value, IrType* type,
                           SourceLocation location) {
  IrConvInstruction* conversion = IrConvInstruction::create(generator.currentBlock(), type, location);
  conversion->setOperand(0, value);
  return conversion;
}

}  // namespace

// The result may be the source path itself, so callers must not take it for a private copy. The
// order of the tests matters, because each helper relies on the kinds ruled out before it; an
// array on either side is an error once the sampler and record cases are past.
AccessPathRef IrGenerator::convertValue(const AstType* sourceType, const AccessPathRef& source,
                                        const AstType* targetType, SourceLocation location) {
  checkInternal(sourceType != nullptr && targetType != nullptr && source);
  sourceType = sourceType->stripTypedefs();
  targetType = targetType->stripTypedefs();
  if (AstType::equalsExactly(sourceType, targetType)) return source;
  // Two records pass through without a comparison of their members, even if they are different
  // types.
  if (sourceType->isRecord() && targetType->isRecord()) return source;
  AccessPathRef destination = createTemporary(targetType, location);
  if (!destination) return destination;
  if (sourceType->isSampler() || targetType->isSampler()) return copySampler(source, destination);
  // A record turned into a non-record type gives up its leading leaves, as many as the target has.
  if (sourceType->isRecord()) return copyLeaves(source, destination);
  if (targetType->isRecord())
    return convertToRecord(sourceType, source, destination, targetType, location);
  if (isArrayKind(sourceType) || isArrayKind(targetType)) raiseFatalError(FATAL_INTERNAL_ERROR);
  if (sourceType->isMatrix()) {
    if (targetType->isMatrix()) return resizeMatrix(source, destination, location);
    return flattenMatrix(source, destination, location);
  }
  checkInternal(sourceType->isScalar() || sourceType->isVector());
  if (targetType->isMatrix()) return convertToMatrix(source, destination, location);
  return convertToVector(source, destination, location);
}

// Adjusts the width first and the scalar kind second. From float to int3, the value is first
// repeated into three float components and then converted as a whole; from float4 to float2,
// components 0 and 1 are kept.
AccessPathRef IrGenerator::convertToVector(const AccessPathRef& source,
                                           const AccessPathRef& destination,
                                           SourceLocation location) {
  LeafIterator from(*this);
  LeafIterator to(*this);
  from.begin(source);
  to.begin(destination);
  IrValue* value = from.load();
  const auto* sourceLeaf = cast<IrVectorType>(from.leafType());
  const auto* destinationLeaf = cast<IrVectorType>(to.leafType());
  if (sourceLeaf->getComponentCount() == 1 && destinationLeaf->getComponentCount() > 1) {
    value = IrShufInstruction::createSplat(
        currentBlock(),
        IrVectorType::get(sourceLeaf->getScalarKind(), destinationLeaf->getComponentCount()),
        ShufComponent{value, 0}, location);
  } else if (sourceLeaf->getComponentCount() > destinationLeaf->getComponentCount()) {
    // A wider source keeps its leading components, so that the store matches the leaf.
    const std::uint32_t width = destinationLeaf->getComponentCount();
    IrShufInstruction* narrowed = IrShufInstruction::create(
        currentBlock(), IrVectorType::get(sourceLeaf->getScalarKind(), width), 1, location);
    narrowed->setOperand(0, value);
    narrowed->setIdentitySelectors(0);
    value = narrowed;
  }
  // After the steps above, a repeated or narrowed value already has the width of the destination
  // leaf, so its type can serve as the result type.
  if (sourceLeaf->getScalarKind() != destinationLeaf->getScalarKind())
    value = convertScalarKind(*this, value, to.leafType(), location);
  to.store(value);
  if (!from.isDone()) from.advance();
  if (!to.isDone()) to.advance();
  return destination;
}

AccessPathRef IrGenerator::convertToMatrix(const AccessPathRef& source,
                                           const AccessPathRef& destination,
                                           SourceLocation location) {
  LeafIterator from(*this);
  LeafIterator to(*this);
  from.begin(source);
  to.begin(destination);
  IrValue* value = from.load();
  const auto* sourceLeaf = cast<IrVectorType>(from.leafType());
  // The leaf type was read before this step because it belongs to the current leaf. A scalar or
  // vector source has exactly one leaf, so the iterator must now be at its end.
  from.advance();
  checkInternal(from.isDone());
  const auto* destinationLeaf = cast<IrVectorType>(to.leafType());
  const IrScalarKind kind = destinationLeaf->getScalarKind();
  if (sourceLeaf->getComponentCount() == 1) {
    // The splat is built from the unconverted value at first. If the kinds differ, a conversion of
    // the single component is placed before it and becomes its operand, so one component is
    // converted instead of a whole vector, and the conversion precedes its use.
    IrShufInstruction* splat = IrShufInstruction::createSplat(
        currentBlock(), to.leafType(), ShufComponent{value, 0}, location);
    if (sourceLeaf->getScalarKind() != kind) {
      IrConvInstruction* conversion =
          IrConvInstruction::createBefore(splat, IrVectorType::get(kind, 1), location);
      conversion->setOperand(0, value);
      splat->setOperand(0, conversion);
    }
    // One splat serves all rows or columns. An int 2 assigned to a float3x3 is converted once,
    // spread to three components and stored three times.
    while (!to.isDone()) {
      to.store(splat);
      to.advance();
    }
    return destination;
  }
  if (sourceLeaf->getScalarKind() != kind)
    value = convertScalarKind(*this, value,
                              IrVectorType::get(kind, sourceLeaf->getComponentCount()), location);
  to.store(value);
  return destination;
}

// The destination sets the length: surplus source leaves are ignored, while too few trip the
// check. Leaves are stored as loaded, without conversion, so their types have to match already.
AccessPathRef IrGenerator::copyLeaves(const AccessPathRef& source,
                                      const AccessPathRef& destination) {
  LeafIterator from(*this);
  LeafIterator to(*this);
  from.begin(source);
  to.begin(destination);
  while (!to.isDone()) {
    checkInternal(!from.isDone());
    to.store(from.load());
    to.advance();
    from.advance();
  }
  return destination;
}

// Each member receives the whole source converted to its own type; the source is not shared out
// among them. Converting 0 to a record of a float and an int3 sets the float to 0 and the int3 to
// three zeros. A member that is itself a record comes back here through convertValue.
AccessPathRef IrGenerator::convertToRecord(const AstType* sourceType, const AccessPathRef& source,
                                           const AccessPathRef& destination,
                                           const AstType* recordType, SourceLocation location) {
  LeafIterator to(*this);
  to.begin(destination);
  const Declaration* record = recordType->getDeclaration();
  checkInternal(record != nullptr && record->isRecord());
  for (Declaration* member : cast<RecordDecl>(record)->getMembers().getDecls(true)) {
    if (member->getKind() != DeclKind::MEMBER) continue;
    AccessPathRef converted = convertValue(sourceType, source, member->getType(), location);
    if (!converted) return converted;
    // The same iterator runs on from member to member, so each one continues where the last
    // stopped, and the check after the loop confirms that no leaf was left out.
    fillLeaves(converted, to);
  }
  checkInternal(to.isDone());
  return destination;
}

// Samplers are copied as they are, with no change of dimension. Both sides must consist of exactly
// one leaf, which also rules out a record of several leaves on either side.
AccessPathRef IrGenerator::copySampler(const AccessPathRef& source,
                                       const AccessPathRef& destination) {
  LeafIterator from(*this);
  LeafIterator to(*this);
  from.begin(source);
  to.begin(destination);
  to.store(from.load());
  from.advance();
  to.advance();
  checkInternal(from.isDone() && to.isDone());
  return destination;
}

AccessPathRef IrGenerator::flattenMatrix(const AccessPathRef& source,
                                         const AccessPathRef& destination,
                                         SourceLocation location) {
  // Entry i names the source component for destination component i, counted in row order. A
  // float2x2 gives a float4 of both its rows, while a float4x4 gives just its first row. The zeros
  // fill places beyond the four components of the widest vector.
  std::int32_t table[16] = {0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return assembleComponents(table, source, destination, location);
}

AccessPathRef IrGenerator::resizeMatrix(const AccessPathRef& source,
                                        const AccessPathRef& destination,
                                        SourceLocation location) {
  // Rows and columns of a matrix from its array form.
  auto shape = [](const IrType* designated, std::uint32_t& rows, std::uint32_t& columns) {
    const auto* array = cast<IrArrayType>(designated);
    const std::uint32_t vectors = array->getElementCount();
    const std::uint32_t width = cast<IrVectorType>(array->getElement())->getComponentCount();
    // The vector width is the row count in column-major form and the column count otherwise, so
    // two matrices of different layout can be compared by shape.
    if (array->getLayout() == ArrayLayout::COLUMN_MAJOR) {
      rows = width;
      columns = vectors;
    } else {
      rows = vectors;
      columns = width;
    }
  };
  std::uint32_t sourceRows = 0, sourceColumns = 0, rows = 0, columns = 0;
  shape(source->getDesignatedType(), sourceRows, sourceColumns);
  shape(destination->getDesignatedType(), rows, columns);
  // Matrices of other shapes but equal component count (which the front end lets meet in
  // an operator) pair their components in row order.
  const bool reshaped = sourceRows < rows || sourceColumns < columns;
  // A target larger in one dimension is accepted only with an equal component count: 2x3 to 3x2
  // passes with 6 on both sides, while 2x2 to 3x3 fails with 4 against 9.
  checkInternal(!reshaped || sourceRows * sourceColumns == rows * columns);
  std::int32_t table[16] = {};
  // Shrinking cuts out the upper left corner, so the source index steps by the source's row
  // length: from 3x3 to 2x2, row 1, column 0 is entry 2 and takes component 1 * 3 + 0 = 3. A
  // reshaped matrix maps each index to itself. With at most 4 rows and 4 columns, the 16 entries
  // suffice.
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < columns; ++c)
      table[r * columns + c] =
          static_cast<std::int32_t>(reshaped ? r * columns + c : r * sourceColumns + c);
  return assembleComponents(table, source, destination, location);
}

}  // namespace vorna
