// Access paths and the leaf iterator.
#include "irgen/AccessPath.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "irgen/IrGenerator.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Describes a place inside a value as a base plus a list of indices, and visits the leaves beneath
// such a place. The path's type_ is kept equal to the type reached from the base's type through
// indices_, so the two must change together. Pushing and popping indices emits no instructions;
// asking for an address may. LeafIterator moves a copy of the path it is given: begin goes to the
// first leaf, load and store emit code for the current leaf without moving on, and advance goes to
// the next.
IrValue* makeIndexConstant(std::uint32_t value) {
  IntegerConstant constant;
  constant.initSigned(32, value);
  return IrIntVectorConstant::getSplat(constant, 1);
}

std::uint32_t constantIndexOf(const IrValue* index) {
  const auto* constant = dyn_cast<IrIntVectorConstant>(index);
  checkInternal(constant != nullptr);
  return constant->getComponent(0)->value;
}

// The index into a struct or a pointer must be a constant, since it is used to pick the element
// type. Array elements share one type, so an array index may be a computed value.
IrType* stepInto(IrType* type, const IrValue* index) {
  checkInternal(type != nullptr);
  if (type->isStruct() || type->isPointer()) return type->getElementType(constantIndexOf(index));
  checkInternal(type->isArray());
  return type->getElementType(0);
}

}  // namespace

AccessPath::AccessPath(IrValue* base, SourceLocation location)
    : base_(base), type_(base->getType()), location_(location) {}

void AccessPath::release() {
  if (decrementRefCount(&refCount_) == 0) destroyObject(this);
}

IrType* AccessPath::getDesignatedType() const {
  if (const auto* pointer = dyn_cast<IrPointerType>(type_)) return pointer->getPointee();
  return type_;
}

IrType* AccessPath::typeAtDepth(std::uint32_t depth) const {
  IrType* type = base_->getType();
  for (std::uint32_t i = 0; i < depth; ++i) type = stepInto(type, indices_[i]);
  return type;
}

void AccessPath::pushIndex(IrValue* index) {
  const auto* type = index != nullptr ? dyn_cast<IrVectorType>(index->getType()) : nullptr;
  checkInternal(type != nullptr && !isFloatScalarKind(type->getScalarKind()));
  type_ = stepInto(type_, index);
  indices_.push_back(index);
}

void AccessPath::popIndex() {
  if (indices_.empty()) return;
  indices_.pop_back();
  // The parent type is not stored, so it is stepped out again from the base.
  type_ = typeAtDepth(getIndexCount());
}

void AccessPath::replaceLastIndex(IrValue* index) {
  checkInternal(!indices_.empty());
  // Popping first lets pushIndex step from the parent type; another field of a struct may have
  // another type.
  popIndex();
  pushIndex(index);
}

IrValue* AccessPath::makeAddress(IrBasicBlock* block, IrInstruction* position) const {
  // With no index or just one, base_ itself serves as the address and nothing is emitted. Indices
  // 0 and 2 give an instruction with the operands base_, 0, 2.
  if (indices_.size() < 2) return base_;
  const auto* basePointer = dyn_cast<IrPointerType>(base_->getType());
  checkInternal(basePointer != nullptr);
  IrType* pointer =
      IrPointerType::get(type_, basePointer->getAddressSpace(), basePointer->getAliasing());
  const std::uint32_t count = getIndexCount();
  IrGetElemPtrInstruction* address =
      position != nullptr ? IrGetElemPtrInstruction::createBefore(position, pointer, count, location_)
                          : IrGetElemPtrInstruction::create(block, pointer, count, location_);
  address->setOperand(0, base_);
  for (std::uint32_t i = 0; i < count; ++i) address->setOperand(i + 1, indices_[i]);
  return address;
}

IrValue* AccessPath::getAddress(IrBasicBlock* block) const { return makeAddress(block, nullptr); }

IrValue* AccessPath::getAddressBefore(IrInstruction* position) const {
  checkInternal(position != nullptr);
  return makeAddress(nullptr, position);
}

AccessPathRef makeAccessPath(IrValue* base, SourceLocation location) {
  checkInternal(base != nullptr);
  return AccessPathRef(makeObject<AccessPath>(base, location));
}

AccessPathRef copyAccessPath(const AccessPath& path) {
  AccessPathRef copy = makeAccessPath(path.getBase(), path.getLocation());
  for (std::uint32_t i = 0; i < path.getIndexCount(); ++i) copy->pushIndex(path.getIndex(i));
  return copy;
}

// ---- LeafIterator -----------------------------------------------------------------------

void LeafIterator::begin(const AccessPathRef& path) {
  checkInternal(path && path->getBase()->getType()->isComposite());
  path_ = copyAccessPath(*path);
  // Taken before descend adds indices, because advance treats this depth as the end of the walk.
  baseDepth_ = path_->getIndexCount();
  done_ = false;
  descend();
}

void LeafIterator::descend() {
  while (path_->getType()->isComposite()) path_->pushIndex(makeIndexConstant(0));
}

// Counts like an odometer. For a struct of one leaf and an array of two, begun with no indices,
// the paths are [0], [1, 0] and [1, 1]. After the last, index 1 has no successor at either level,
// so both are popped, the depth is back at baseDepth_ and the walk is done.
void LeafIterator::advance() {
  checkInternal(!done_);
  for (;;) {
    const std::uint32_t depth = path_->getIndexCount();
    if (depth == baseDepth_) {
      done_ = true;
      return;
    }
    // Indices past baseDepth_ were made by makeIndexConstant, so they can be read back; an index
    // the caller supplied is not incremented.
    const std::uint32_t k = constantIndexOf(path_->getIndex(depth - 1));
    IrType* parent = path_->typeAtDepth(depth - 1);
    checkInternal(parent->isComposite());
    if (k + 1 < parent->getElementCount()) {
      path_->replaceLastIndex(makeIndexConstant(k + 1));
      descend();
      return;
    }
    path_->popIndex();
  }
}

IrValue* LeafIterator::load() {
  checkInternal(!done_);
  IrBasicBlock* block = generator_.currentBlock();
  IrValue* address = path_->getAddress(block);
  IrLdInstruction* value = IrLdInstruction::create(block, path_->getType(), path_->getLocation());
  value->setOperand(0, address);
  return value;
}

void LeafIterator::store(IrValue* value) {
  checkInternal(!done_ && value != nullptr);
  IrBasicBlock* block = generator_.currentBlock();
  IrValue* address = path_->getAddress(block);
  IrStInstruction* store = IrStInstruction::create(block, path_->getLocation());
  store->setOperand(0, value);
  store->setOperand(1, address);
}

// Counts the current leaf as well, by advancing a separate copy. The copy is set up by hand
// because begin would take the current leaf's depth as baseDepth_, and the count would stop at 1.
std::uint32_t LeafIterator::countRemaining() const {
  if (done_) return 0;
  LeafIterator copy(generator_);
  copy.path_ = copyAccessPath(*path_);
  copy.baseDepth_ = baseDepth_;
  copy.done_ = false;
  std::uint32_t count = 0;
  while (!copy.done_) {
    ++count;
    copy.advance();
  }
  return count;
}

}  // namespace vorna
