// Lowering of names, literals, member access, indexing and the length query.
#include "diagnostics/FrontEndCatalogue.h"
#include "frontend/AstType.h"
#include "frontend/ConstantEvaluator.h"
#include "frontend/Declaration.h"
#include "frontend/DeclarationAnnotation.h"
#include "frontend/Expression.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "irgen/IrGenerator.h"
#include "preprocessor/IdentifierTable.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Positions in an access path are IR values, so a fixed position is wrapped as a one-component
// vector of a signed 32-bit constant.
IrValue* makeIndexConstant(std::uint32_t value) {
  IntegerConstant constant;
  constant.initSigned(32, value);
  return IrIntVectorConstant::getSplat(constant, 1);
}

// The position of a member among the MEMBER declarations of its record.
std::uint32_t memberIndexOf(const Declaration* member, const Declaration* record) {
  checkInternal(record != nullptr && record->isRecord());
  std::uint32_t index = 0;
  // The comparison comes before the count, so the result is the number of MEMBER declarations
  // ahead of the one sought. For members a, b and c, asking for c passes a and b and returns 2. A
  // declaration of another kind between them would not shift the result.
  for (Declaration* declaration : cast<RecordDecl>(record)->getMembers().getDecls(true)) {
    if (declaration == member) return index;
    if (declaration->getKind() == DeclKind::MEMBER) ++index;
  }
  // Reaching the end means the declaration does not belong to this record. That is an internal
  // error, since any index returned here would address the wrong member.
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// Loads the only leaf of a path.
IrValue* loadOnlyLeaf(IrGenerator& generator, const AccessPathRef& path) {
  LeafIterator leaf(generator);
  leaf.begin(path);
  IrValue* value = leaf.load();
  // Stepping past the first leaf and finding the end proves that the path had exactly one. A
  // matrix held as several columns would stop here instead of silently losing all but its first
  // column.
  leaf.advance();
  checkInternal(leaf.isDone());
  return value;
}

// Counterpart of loadOnlyLeaf: the destination must consist of exactly one leaf, which is checked
// after the store has been made.
void storeOnlyLeaf(IrGenerator& generator, const AccessPathRef& path, IrValue* value) {
  LeafIterator leaf(generator);
  leaf.begin(path);
  leaf.store(value);
  leaf.advance();
  checkInternal(leaf.isDone());
}

// An unnamed declaration gives an empty string, so the diagnostics below always receive a valid
// pointer.
const char* nameOf(const Declaration* declaration) {
  const IdentifierInfo* name = declaration->getName();
  return name != nullptr ? name->getName() : "";
}

}  // namespace

// The two switches work in opposite directions: a fragment profile accepts only the listed codes,
// any other profile accepts all but the listed ones. Code 10 is in both lists and so is visible in
// fragment profiles only, code 5 is visible in both, and code 7 only outside fragment profiles. A
// code added to neither list is therefore hidden in fragment profiles and visible elsewhere.
bool IrGenerator::isBindingVisible(const SemanticAnnotation* annotation) const {
  const auto code = static_cast<std::uint32_t>(annotation->getSemantic());
  if (isFragmentProfile()) {
    switch (code) {
    case 5: case 6: case 8: case 9: case 10: case 12: case 13: case 15: case 19: case 23:
    case 26: case 27: case 28: case 29: case 30: case 31: case 32: case 33:
      return true;
    default:
      return false;
    }
  }
  switch (code) {
  case 10: case 19: case 23: case 28: case 32:
    return false;
  default:
    return true;
  }
}

// Yields a path to the declaration's value and loads nothing itself. A null path means that an
// error has been reported.
AccessPathRef IrGenerator::lowerDeclRef(const DeclRefExpr* reference) {
  const Declaration* declaration = reference->getDeclaration();
  checkInternal(declaration != nullptr);
  const SourceLocation location = reference->getLocation();
  IrFunction* function = currentFunction();
  // A member named without a base is reached through the function's last argument, which must
  // therefore be the this argument. Index 0 steps through the pointer and the next index picks the
  // member, so the third member of the record gets the indices 0, 2.
  if (function->hasThisArgument() && declaration->getKind() == DeclKind::MEMBER) {
    const Declaration* owner = declaration->getOwner()->getOwnerDecl();
    AccessPathRef path = makeAccessPath(function->getLastArgument(), location);
    path->pushIndex(makeIndexConstant(0));
    path->pushIndex(makeIndexConstant(memberIndexOf(declaration, owner)));
    return path;
  }
  checkInternal(declaration->isValueDeclaration());
  const SemanticAnnotation* annotation = getSemanticAnnotation(declaration);
  if (annotation != nullptr && !isBindingVisible(annotation)) {
    annotation->appendText(textBuffer_, true);
    reportAt(diag::frontend::BINDING_NOT_VISIBLE_IN_PROFILE, location)
        .addString(nameOf(declaration))
        .addString(textBuffer_.data())
        .addString(getProfileName())
        .emit();
    return AccessPathRef();
  }
  return makeAccessPath(getDeclarationValue(declaration), location);
}

// The constant is stored into a temporary of the literal's type, so callers get an access path as
// they do for other expressions. A null path from createTemporary is passed on as the failure.
AccessPathRef IrGenerator::lowerIntegerLiteral(const Expression* literal) {
  IntegerConstant constant;
  if (const auto* character = dyn_cast<CharLiteralExpr>(literal)) {
    constant.initSignedByte(character->getValue());
  } else if (const auto* boolean = dyn_cast<BoolLiteralExpr>(literal)) {
    // Any nonzero value is stored as 1.
    constant.initBool(boolean->getValue() != 0 ? 1 : 0);
  } else if (const auto* integer = dyn_cast<IntLiteralExpr>(literal)) {
    constant = integer->getValue();
  } else {
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  AccessPathRef temporary = createTemporary(literal->getType(), literal->getLocation());
  if (!temporary) return temporary;
  LeafIterator leaf(*this);
  leaf.begin(temporary);
  leaf.store(IrIntVectorConstant::getSplat(constant, 1));
  return temporary;
}

AccessPathRef IrGenerator::lowerFloatLiteral(const Expression* literal) {
  const auto* number = cast<FloatLiteralExpr>(literal);
  AccessPathRef temporary = createTemporary(literal->getType(), literal->getLocation());
  if (!temporary) return temporary;
  LeafIterator leaf(*this);
  leaf.begin(temporary);
  leaf.store(IrFloatVectorConstant::getSplat(number->getValue(), 1));
  return temporary;
}

AccessPathRef IrGenerator::lowerMember(const MemberExpr* member, bool& sideEffects) {
  bool baseEffects = false;
  AccessPathRef base = lowerExpression(member->getBase(), nullptr, baseEffects);
  // The flag is merged, not assigned, so an effect the caller has already recorded is kept.
  sideEffects |= baseEffects;
  // A failed base has been reported; the member adds nothing to it.
  if (!base) return base;
  const Declaration* declaration = member->getMember();
  checkInternal(declaration != nullptr);
  const SemanticAnnotation* annotation = getSemanticAnnotation(declaration);
  if (annotation != nullptr && !isBindingVisible(annotation)) {
    annotation->appendText(textBuffer_, true);
    reportAt(diag::frontend::BINDING_NOT_VISIBLE_IN_PROFILE, member->getNameLocation())
        .addString(nameOf(declaration))
        .addString(textBuffer_.data())
        .addString(getProfileName())
        .emit();
    return AccessPathRef();
  }
  const AstType* baseType = strippedType(member->getBase());
  checkInternal(baseType->isRecord());
  const std::uint32_t index = memberIndexOf(declaration, baseType->getDeclaration());
  // Only a base that is still a pointer needs the leading 0. In s.inner.x, with s a pointer, inner
  // the second member and x the first, s.inner adds 0, 1 and x then adds just 0.
  if (base->getType()->isPointer()) base->pushIndex(makeIndexConstant(0));
  base->pushIndex(makeIndexConstant(index));
  return base;
}

// A base passed in has already been lowered and is not lowered again, so its effects are not added
// here. An element of a vector or a row of a column-major matrix comes back as a copy in a
// temporary; any other array element comes back as a longer path into the same storage.
AccessPathRef IrGenerator::lowerIndex(const SubscriptExpr* index, bool& sideEffects,
                                      AccessPathRef base) {
  if (!base) {
    bool baseEffects = false;
    base = lowerExpression(index->getBase(), nullptr, baseEffects);
    sideEffects |= baseEffects;
  }
  if (!base) return base;
  bool indexEffects = false;
  AccessPathRef value = lowerIndexValue(index->getIndex(), indexEffects);
  sideEffects |= indexEffects;
  if (!value) return value;
  // The base may be shared with the caller (a store through it lowers it once): extend a
  // copy.
  AccessPathRef path = copyAccessPath(*base);
  if (path->getType()->isPointer()) path->pushIndex(makeIndexConstant(0));

  const SourceLocation location = index->getLocation();
  // The element is copied out, so a store to the returned path would change the temporary and not
  // the vector.
  if (auto* vectorType = dyn_cast<IrVectorType>(path->getType())) {
    IrValue* vector = loadOnlyLeaf(*this, path);
    AccessPathRef temporary = createTemporary(index->getType(), index->getIndex()->getLocation());
    if (!temporary) return temporary;
    IrType* elementType = IrVectorType::get(vectorType->getScalarKind(), 1);
    ConstantEvalResult constant;
    // A constant index selects its component with a SHUF; any other index needs an EXTRCOEFF,
    // which takes the position as an operand.
    evaluateConstantExpression(constant, index->getIndex(), getDiagnostics());
    IrValue* element = nullptr;
    if (constant.notConstant != 0) {
      IrValue* position = loadOnlyLeaf(*this, value);
      IrExtrCoeffInstruction* extract =
          IrExtrCoeffInstruction::create(currentBlock(), elementType, location);
      extract->setOperand(0, vector);
      extract->setOperand(1, position);
      element = extract;
    } else {
      const std::uint32_t k = constant.toIntegerConstant().value;
      // The front end refuses constant indices past the vector's end.
      checkInternal(k < vectorType->getComponentCount());
      IrShufInstruction* select =
          IrShufInstruction::create(currentBlock(), elementType, 1, location);
      select->setOperand(0, vector);
      // Selector {0, k} names operand 0, component k: v[2] reads component 2 of the loaded vector.
      select->setSelector(0, ShufSelector{0, k});
      element = select;
    }
    storeOnlyLeaf(*this, temporary, element);
    return temporary;
  }

  const auto* arrayType = dyn_cast<IrArrayType>(path->getType());
  checkInternal(arrayType != nullptr);
  // The elements of this layout are columns, so a row is not one element that a further index
  // could address. It has to be gathered from all columns.
  if (arrayType->getLayout() == ArrayLayout::COLUMN_MAJOR)
    return readMatrixRow(index, path, value, location);
  path->pushIndex(loadOnlyLeaf(*this, value));
  return path;
}

// Takes the same component from every column and joins them. With three columns and index 1, it
// extracts component 1 of columns 0, 1 and 2 and assembles a three-component row in that order.
AccessPathRef IrGenerator::readMatrixRow(const SubscriptExpr* index, const AccessPathRef& matrix,
                                         const AccessPathRef& indexValue,
                                         SourceLocation location) {
  // Loaded once, ahead of the loop, and shared by all the extracts.
  IrValue* position = loadOnlyLeaf(*this, indexValue);
  const auto* arrayType = cast<IrArrayType>(matrix->getType());
  const auto* column = cast<IrVectorType>(arrayType->getElement());
  const std::uint32_t columnCount = arrayType->getElementCount();
  AccessPathRef row = createTemporary(index->getType(), location);
  if (!row) return row;

  LeafIterator columns(*this);
  columns.begin(matrix);
  InlineVector<IrValue*, 4> loaded;
  while (!columns.isDone()) {
    loaded.push_back(columns.load());
    columns.advance();
  }
  // Each column must be exactly one leaf, otherwise loaded[j] below would not be column j.
  checkInternal(loaded.size() == columnCount);
  IrType* scalar = IrVectorType::get(column->getScalarKind(), 1);
  // Room for four columns, so the matrix must not have more.
  IrValue* elements[4] = {};
  for (std::uint32_t j = 0; j < columnCount; ++j) {
    IrExtrCoeffInstruction* extract =
        IrExtrCoeffInstruction::create(currentBlock(), scalar, location);
    extract->setOperand(0, loaded[j]);
    extract->setOperand(1, position);
    elements[j] = extract;
  }
  IrShufInstruction* assembled = IrShufInstruction::create(
      currentBlock(), IrVectorType::get(column->getScalarKind(), columnCount), columnCount,
      location);
  for (std::uint32_t j = 0; j < columnCount; ++j) {
    assembled->setOperand(j, elements[j]);
    // Each extract has a single component, so column j's contribution is component 0 of operand j.
    assembled->setSelector(j, ShufSelector{j, 0});
  }
  storeOnlyLeaf(*this, row, assembled);
  return row;
}

// The result is a constant taken from the operand's type: 3 for a three-component vector, 8 for an
// array of eight. The operand is still lowered, because its type is read from the resulting path,
// but its value is not loaded here.
AccessPathRef IrGenerator::lowerLength(const BuiltinMemberExpr* length) {
  checkInternal(length->getEncodedMember() == BuiltinMemberExpr::LENGTH);
  bool sideEffects = false;
  AccessPathRef operand = lowerExpression(length->getBase(), nullptr, sideEffects);
  if (!operand) return operand;
  AccessPathRef temporary = createTemporary(length->getType(), length->getLocation());
  if (!temporary) return temporary;
  IrType* designated = operand->getDesignatedType();
  std::uint32_t count = 0;
  if (const auto* vector = dyn_cast<IrVectorType>(designated)) count = vector->getComponentCount();
  else if (const auto* array = dyn_cast<IrArrayType>(designated)) count = array->getElementCount();
  else raiseFatalError(FATAL_INTERNAL_ERROR);
  IntegerConstant constant;
  constant.initUnsigned(32, count);
  storeOnlyLeaf(*this, temporary, IrIntVectorConstant::getSplat(constant, 1));
  return temporary;
}

}  // namespace vorna
