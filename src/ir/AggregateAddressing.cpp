// Address chains and aggregate copies.
#include "ir/AggregateAddressing.h"

#include <algorithm>

#include "support/Casting.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/FatalError.h"
#include "support/NumericConstants.h"

namespace vorna {

namespace {

using IndexPath = InlineVector<std::uint32_t, 8>;

void checkPointer(const IrValue* value) {
  checkInternal(value != nullptr && value->getType() != nullptr && value->getType()->isPointer());
}

// A GETELEMPTR without a base pointer is broken IR.
IrValue* getBase(IrGetElemPtrInstruction* step) {
  IrValue* base = step->getOperand(0);
  checkInternal(base != nullptr);
  return base;
}

bool isConstantIndex(const IrValue* index) { return index != nullptr && index->isVectorConstant(); }

// The element a constant index selects. Struct members are checked against the member
// count, which the type itself does not do.
IrType* getIndexedElement(const IrType* type, std::uint32_t number) {
  if (const auto* structType = dyn_cast<IrStructType>(type))
    checkInternal(number < structType->getMemberCount());
  return type->getElementType(number);
}

// An LD keeps its address in operand 0. The other memory instructions are taken to keep it in
// operand 1, like the ST built in copyAggregateLeaves, whose operand 0 is the value stored.
IrValue* getAddressOperand(IrInstruction* instruction) {
  checkInternal(instruction != nullptr && instruction->isMemoryInstruction());
  return instruction->getOperand(instruction->isLdInstruction() ? 0 : 1);
}

IrValue* makeIndexConstant(std::uint32_t value, bool isSigned) {
  IntegerConstant index;
  if (isSigned)
    index.initSigned(32, value);
  else
    index.initUnsigned(32, value);
  return IrIntVectorConstant::getSplat(index, 1);
}

// Walks both types in step and keeps in `path` the index chosen at each level, so a leaf is
// reached with its complete index list. The walk starts from the pointer type of the variable
// itself, which makes the first path entry the index applied to the pointer.
void copyAggregateLeaves(IrType* sourceType, IrType* destinationType, IrValue* destination,
                         IrValue* source, IrInstruction* before, SourceLocation location,
                         IndexPath& path) {
  if (sourceType->isComposite()) {
    // One path addresses both sides, so kind and element count must agree at each level; otherwise
    // the same indices would name different leaves in the two aggregates.
    checkInternal(destinationType != nullptr && destinationType->isComposite() &&
                  destinationType->getKind() == sourceType->getKind() &&
                  destinationType->getElementCount() == sourceType->getElementCount());
    std::uint32_t count = sourceType->getElementCount();
    // One slot serves this whole level: it is overwritten for each element and popped at the end,
    // so the calling level finds its own path unchanged.
    path.push_back(0);
    for (std::uint32_t i = 0; i < count; ++i) {
      path.back() = i;
      copyAggregateLeaves(sourceType->getElementType(i), destinationType->getElementType(i),
                          destination, source, before, location, path);
    }
    path.pop_back();
    return;
  }
  // The value loaded is stored as it is, so the two leaf types must be the same object. An empty
  // path would mean that the walk began at a type with no elements to index.
  checkInternal(!path.empty() && sourceType == destinationType);
  checkPointer(source);
  checkPointer(destination);
  auto* sourcePointer = cast<IrPointerType>(source->getType());
  auto* destinationPointer = cast<IrPointerType>(destination->getType());
  // Each address keeps the address space and aliasing of its own variable, so a copy between two
  // spaces reads in one and writes in the other.
  IrType* sourceElement =
      IrPointerType::get(sourceType, sourcePointer->getAddressSpace(), sourcePointer->getAliasing());
  IrType* destinationElement = IrPointerType::get(
      sourceType, destinationPointer->getAddressSpace(), destinationPointer->getAliasing());
  auto count = static_cast<std::uint32_t>(path.size());
  auto* from = IrGetElemPtrInstruction::createBefore(before, sourceElement, count, location);
  auto* to = IrGetElemPtrInstruction::createBefore(before, destinationElement, count, location);
  from->setOperand(0, source);
  to->setOperand(0, destination);
  // Operand 0 is the base, so index k goes to operand k + 1: the path 0, 1, 2 fills operands 1 to
  // 3. Both addresses share the same index constants.
  for (std::uint32_t k = 0; k < count; ++k) {
    IrValue* index = makeIndexConstant(path[k], false);
    from->setOperand(k + 1, index);
    to->setOperand(k + 1, index);
  }
  // Everything is inserted before the same instruction, so the order of creation is the order of
  // execution: addresses, then LD, then ST.
  auto* load = IrLdInstruction::createBefore(before, sourceType, location);
  load->setOperand(0, from);
  auto* store = IrStInstruction::createBefore(before, location);
  store->setOperand(0, load);
  store->setOperand(1, to);
}

}  // namespace

IrValue* getPointerRoot(IrValue* address) {
  checkPointer(address);
  IrValue* value = address;
  while (auto* step = dyn_cast<IrGetElemPtrInstruction>(value)) value = getBase(step);
  return value;
}

std::uint32_t getLeafCount(const IrType* type) {
  checkInternal(type != nullptr);
  switch (type->getKind()) {
  // A pointer is one slot whatever it points to; its pointee is not counted.
  case IrTypeKind::PRED:
  case IrTypeKind::VECTOR:
  case IrTypeKind::SAMPLER:
  case IrTypeKind::POINTER:
    return 1;
  case IrTypeKind::STRUCT: {
    const auto* structType = cast<IrStructType>(type);
    std::uint32_t count = 0;
    // A struct of one vector and an array of three vectors has 1 + 3 * 1 = 4 leaves, and an array
    // of two such structs has 2 * 4 = 8.
    for (std::uint32_t i = 0; i < structType->getMemberCount(); ++i)
      count += getLeafCount(structType->getMemberType(i));
    return count;
  }
  case IrTypeKind::ARRAY: {
    const auto* arrayType = cast<IrArrayType>(type);
    return arrayType->getElementCount() * getLeafCount(arrayType->getElement());
  }
  case IrTypeKind::VOID:
    break;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

namespace {

// The indices of the GEP chain under `address`, outermost first, after the leading 0 of the
// address itself when asked for; returns the chain's root.
IrValue* collectAddressIndices(IrValue* address, IrValueList& indices, bool leadingZero) {
  checkPointer(address);
  IrValue* value = address;
  // The walk goes from the address back to the root and takes each step's operands last to first,
  // leaving out operand 1. For a step (v, 0, 3) followed by a step (that, 0, 1, 2) it pushes 2, 1,
  // 3; with the leading 0 and the reversal the list reads 0, 3, 1, 2.
  while (auto* step = dyn_cast<IrGetElemPtrInstruction>(value)) {
    for (std::uint32_t operand = step->getOperandCount(); operand > 2; --operand)
      indices.push_back(step->getOperand(operand - 1));
    value = getBase(step);
  }
  if (leadingZero) indices.push_back(makeIndexConstant(0, true));
  // The whole list is reversed, not just the part added here, so callers in this file pass an
  // empty one.
  std::reverse(indices.begin(), indices.end());
  return value;
}

}  // namespace

IrValue* getAddressIndexList(IrValue* address, IrValueList& indices) {
  return collectAddressIndices(address, indices, true);
}

IrValue* getAddressIndicesPastFirst(IrValue* address, IrValueList& indices) {
  return collectAddressIndices(address, indices, false);
}

void collectTypePath(IrValue* base, const IrValueList& indices, IrTypeList& types) {
  checkInternal(base != nullptr);
  IrType* type = base->getType();
  for (std::size_t k = 0; k < indices.size(); ++k) {
    types.push_back(type);
    // A type without elements can take only the last index; anything after it is an internal
    // error.
    if (!type->isComposite()) {
      checkInternal(k + 1 == indices.size());
      return;
    }
    // All elements of an array share one type, so the index may be variable. Elsewhere the type
    // reached depends on the number, which must therefore be constant.
    if (auto* arrayType = dyn_cast<IrArrayType>(type)) {
      type = arrayType->getElement();
      continue;
    }
    checkInternal(isConstantIndex(indices[k]));
    type = getIndexedElement(type, getConstantIndexValue(indices[k]));
  }
}

IrValue* resolveConstantLeafAddress(IrValue* address, std::uint32_t& leafIndex,
                                    IrType** leafType) {
  IrValueList indices;
  // The leading 0 steps from the root pointer to its pointee, so a plain vector variable without
  // any GETELEMPTR resolves to leaf 0.
  IrValue* root = getAddressIndexList(address, indices);
  // Null once an index has reached a leaf.
  IrType* type = root->getType();
  leafIndex = 0;
  for (IrValue* index : indices) {
    if (!isConstantIndex(index)) return nullptr;
    std::uint32_t number = getConstantIndexValue(index);
    checkInternal(type != nullptr);
    // Each index adds the leaves it skips. With a pointer to a struct of one vector and an array
    // of three vectors, indices 0, 1, 2 add 0 * 4, then 1 for the vector member, then 2 * 1, which
    // gives leaf 3.
    if (auto* arrayType = dyn_cast<IrArrayType>(type)) {
      leafIndex += number * getLeafCount(arrayType->getElement());
    } else if (auto* pointerType = dyn_cast<IrPointerType>(type)) {
      leafIndex += number * getLeafCount(pointerType->getPointee());
    } else {
      // Struct members differ in size, so the leaves of those before the selected one are summed
      // one by one.
      for (std::uint32_t i = 0; i < number; ++i) leafIndex += getLeafCount(getIndexedElement(type, i));
    }
    IrType* element = getIndexedElement(type, number);
    if (!element->isComposite()) {
      if (leafType != nullptr) *leafType = element;
      element = nullptr;
    }
    type = element;
  }
  // A type still set here means that the indices ended at an aggregate, which is no single leaf.
  return type == nullptr ? root : nullptr;
}

IrValue* resolveConstantLeafAccess(IrInstruction* instruction, std::uint32_t& leafIndex,
                                   IrType** leafType) {
  return resolveConstantLeafAddress(getAddressOperand(instruction), leafIndex, leafType);
}

bool hasConstantAddressIndices(IrInstruction* instruction) {
  IrValueList indices;
  getAddressIndexList(getAddressOperand(instruction), indices);
  // The leading 0 is constant, so an address that is the variable itself passes.
  return std::all_of(indices.begin(), indices.end(), isConstantIndex);
}

void collectPointerUsers(IrValue* pointer, IrValueList& users, bool includeAddresses) {
  checkPointer(pointer);
  // One entry is added per use, so an instruction holding several uses of the pointer is listed
  // once for each.
  for (IrUse* use : pointer->uses()) {
    IrInstruction* user = use->getUser();
    checkInternal(user != nullptr && user->isInstruction());
    if (user->isGetElemPtrInstruction()) {
      if (includeAddresses) users.push_back(user);
      collectPointerUsers(user, users, includeAddresses);
    } else {
      users.push_back(user);
    }
  }
}

void copyAggregateElementwise(IrValue* destination, IrValue* source, IrInstruction* before,
                              SourceLocation location) {
  checkInternal(destination != nullptr && source != nullptr);
  IrType* destinationType = destination->getType();
  IrType* sourceType = source->getType();
  checkInternal(destinationType->isComposite() && IrType::equals(sourceType, destinationType));
  IndexPath path;
  copyAggregateLeaves(sourceType, destinationType, destination, source, before, location, path);
}

}  // namespace vorna
