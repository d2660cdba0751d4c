// Factories, class operations, cloning and printed forms of the instruction classes.
#include "ir/IrInstructions.h"

#include "ir/IrBasicBlock.h"
#include "support/Casting.h"
#include "ir/IrContext.h"
#include "ir/IrFunction.h"
#include "ir/IrType.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "support/OutputStream.h"

namespace vorna {

// ---- UNARY, BINARY ----------------------------------------------------------------------

IrUnaryInstruction* IrUnaryInstruction::create(IrBasicBlock* block, IrOpcode opcode, IrType* type,
                                               SourceLocation location) {
  // The opcode is stored as given, with no test here that it takes one source, so the caller must
  // pick one from the unary group.
  return make(InsertPoint::atEnd(block), 1, opcode, type, location);
}

// Takes no block, since the insert point is derived from the position instruction; the new
// instruction lands directly ahead of it.
IrUnaryInstruction* IrUnaryInstruction::createBefore(IrInstruction* position, IrOpcode opcode,
                                                     IrType* type, SourceLocation location) {
  return make(InsertPoint::before(position), 1, opcode, type, location);
}

// Calls makeObject directly rather than make, so this step neither sizes nor fills the operand
// slots of the copy. Whoever calls cloneAt has to supply them. The same holds for the other
// cloneAt methods below, which carry over just what the constructor and the fields need.
IrInstruction* IrUnaryInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrUnaryInstruction>(where, getOpcode(), getType(), getLocation());
}

IrBinaryInstruction* IrBinaryInstruction::create(IrBasicBlock* block, IrOpcode opcode, IrType* type,
                                                 SourceLocation location) {
  // The count of 2 comes from the class and not from the opcode, so an opcode with another number
  // of sources would get the wrong slots.
  return make(InsertPoint::atEnd(block), 2, opcode, type, location);
}

IrBinaryInstruction* IrBinaryInstruction::createBefore(IrInstruction* position, IrOpcode opcode,
                                                       IrType* type, SourceLocation location) {
  return make(InsertPoint::before(position), 2, opcode, type, location);
}

// The opcode must be carried over because one class serves a whole group of opcodes. Classes with
// a single opcode name it in their constructor instead.
IrInstruction* IrBinaryInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrBinaryInstruction>(where, getOpcode(), getType(), getLocation());
}

// ---- SHUF -------------------------------------------------------------------------------

IrShufInstruction* IrShufInstruction::create(IrBasicBlock* block, IrType* type,
                                             std::uint32_t operandCount, SourceLocation location) {
  // The selectors start out as operand 0, component 0 in all four lanes, so a new SHUF repeats one
  // component until the caller sets them. The operand count is passed through without a range
  // check.
  return make(InsertPoint::atEnd(block), operandCount, type, location);
}

IrShufInstruction* IrShufInstruction::createBefore(IrInstruction* position, IrType* type,
                                                   std::uint32_t operandCount,
                                                   SourceLocation location) {
  return make(InsertPoint::before(position), operandCount, type, location);
}

// Works in two passes: the first gathers the distinct values and the selectors in local arrays,
// the second creates the SHUF and copies them in. The number of operands is known only after the
// first pass, and createBefore needs it.
IrShufInstruction* IrShufInstruction::createFromComponents(IrInstruction* position,
                                                           IrType* vectorType,
                                                           const ShufComponent* components,
                                                           SourceLocation location) {
  const auto* vector = dyn_cast<IrVectorType>(vectorType);
  // The bound protects the fixed arrays below, which have room for four lanes. Since a lane adds
  // at most one source, sourceCount cannot pass 4 either.
  checkInternal(vector != nullptr && vector->getComponentCount() <= 4);
  std::uint32_t count = vector->getComponentCount();
  IrValue* sources[4] = {};
  std::uint32_t sourceCount = 0;
  ShufSelector selectors[4];
  for (std::uint32_t lane = 0; lane < count; ++lane) {
    // Linear search for the lane's value among the sources found so far. For a three-component
    // vector from (a,2), (b,0), (a,1), the sources become a, b and the selectors {0,2}, {1,0},
    // {0,1}: the third lane finds a again at index 0.
    std::uint32_t index = 0;
    while (index < sourceCount && sources[index] != components[lane].value) ++index;
    // A search that ran to the end means a new value. It is stored at the position index already
    // names, so the selector below is right in both cases.
    if (index == sourceCount) sources[sourceCount++] = components[lane].value;
    selectors[lane] = {index, components[lane].component};
  }
  IrShufInstruction* shuf = createBefore(position, vectorType, sourceCount, location);
  for (std::uint32_t i = 0; i < sourceCount; ++i) shuf->setOperand(i, sources[i]);
  // Only the lanes of the result are written; with fewer than four components, the lanes above
  // keep their default selector.
  for (std::uint32_t lane = 0; lane < count; ++lane) shuf->selectors_[lane] = selectors[lane];
  return shuf;
}

// One operand is enough because every lane selects the same component of it. The width of the
// result comes from the type alone.
IrShufInstruction* IrShufInstruction::createSplat(IrBasicBlock* block, IrType* type,
                                                  ShufComponent source, SourceLocation location) {
  IrShufInstruction* shuf = create(block, type, 1, location);
  shuf->setOperand(0, source.value);
  shuf->setAllSelectors({0, source.component});
  return shuf;
}

IrShufInstruction* IrShufInstruction::createSplatBefore(IrInstruction* position, IrType* type,
                                                        ShufComponent source,
                                                        SourceLocation location) {
  IrShufInstruction* shuf = createBefore(position, type, 1, location);
  shuf->setOperand(0, source.value);
  shuf->setAllSelectors({0, source.component});
  return shuf;
}

// Writes all four lanes whatever the width of the result, so no lane is left with an older
// selector.
void IrShufInstruction::setAllSelectors(ShufSelector selector) {
  for (ShufSelector& lane : selectors_) lane = selector;
}

// Lane n takes component n of the given operand, which passes that operand through unchanged when
// its width matches the result. The operand index is not checked against the operand count.
void IrShufInstruction::setIdentitySelectors(std::uint32_t operandIndex) {
  for (std::uint32_t lane = 0; lane < 4; ++lane) selectors_[lane] = {operandIndex, lane};
}

std::uint32_t IrShufInstruction::getResultComponentCount() const {
  // The cast result is used without a null test, so the result type must be a vector type; the
  // lane loops of this class rest on that.
  return cast<IrVectorType>(getType())->getComponentCount();
}

// Compares operands by value, not by slot, so it also merges slots that hold the same value. With
// operands (a, b, a) and lanes naming slots 2, 1, 0, 2, the sources become a, b and the lanes 0,
// 1, 0, 0, leaving two operands of three.
void IrShufInstruction::dropUnusedOperands() {
  std::uint32_t count = getResultComponentCount();
  checkInternal(count <= 4);
  IrValue* sources[4] = {};
  std::uint32_t sourceCount = 0;
  std::uint32_t newIndex[4] = {};
  for (std::uint32_t lane = 0; lane < count; ++lane) {
    // Reads through the old operand numbering, so the selectors must stay untouched until this
    // loop is done.
    IrValue* value = getOperand(selectors_[lane].operand);
    std::uint32_t index = 0;
    while (index < sourceCount && sources[index] != value) ++index;
    if (index == sourceCount) sources[sourceCount++] = value;
    // The new number is kept aside rather than written into the selector, because the early return
    // below must leave the old numbering in force.
    newIndex[lane] = index;
  }
  // Each distinct value was read from at least one slot, so there cannot be more of them than
  // there are slots.
  checkInternal(sourceCount <= getOperandCount());
  // Equal counts mean that each slot holds a different value and is named by some lane. Operands
  // and selectors then both stay as they were, even if the order of first use differs: operands
  // (a, b) with lanes b, a are not swapped.
  if (sourceCount == getOperandCount()) return;
  // Shrinking and refilling are possible in place because the values to keep are already in
  // sources. A kept value may have sat in a slot that is now cut off or about to be overwritten.
  setOperandCount(sourceCount);
  for (std::uint32_t i = 0; i < sourceCount; ++i) setOperand(i, sources[i]);
  // Must follow the operand rewrite as its counterpart: from here on the selectors refer to the
  // compacted list.
  for (std::uint32_t lane = 0; lane < count; ++lane) selectors_[lane].operand = newIndex[lane];
}

// Prints each operand with a mask as wide as the result, in which a lane shows its component
// letter only under the operand it selects and a dash elsewhere. With selectors {0,2}, {1,0},
// {0,1}, operand 0 gets z-y and operand 1 gets -x-.
void IrShufInstruction::printOperands(OutputStream& stream) const {
  std::uint32_t count = getResultComponentCount();
  for (std::uint32_t i = 0; i < getOperandCount(); ++i) {
    if (i != 0) stream << ", ";
    stream << ' ';
    printOperand(stream, i);
    stream << '.';
    for (std::uint32_t lane = 0; lane < count; ++lane) {
      const ShufSelector& selector = selectors_[lane];
      // The mask with 3 keeps the index inside the four letters even when a selector holds a
      // larger component, so printing works on an instruction that is not yet valid.
      stream << (selector.operand == i ? "xyzw"[selector.component & 3] : '-');
    }
  }
}

IrInstruction* IrShufInstruction::cloneAt(InsertPoint where) const {
  auto* copy = makeObject<IrShufInstruction>(where, getType(), getLocation());
  // The constructor does not take selectors, so they are copied here, unused lanes included.
  // Without this the copy would read component 0 of operand 0 in each lane.
  for (std::uint32_t lane = 0; lane < 4; ++lane) copy->selectors_[lane] = selectors_[lane];
  return copy;
}

// ---- INSCOEFF, EXTRCOEFF, INSELEM, GETELEM ----------------------------------------------

IrInsCoeffInstruction* IrInsCoeffInstruction::create(IrBasicBlock* block, IrType* type,
                                                     SourceLocation location) {
  // One slot each for the vector, the scalar and the computed index. The index is an operand,
  // unlike the constant components that a SHUF keeps in its selectors.
  return make(InsertPoint::atEnd(block), 3, type, location);
}

IrInstruction* IrInsCoeffInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrInsCoeffInstruction>(where, getType(), getLocation());
}

IrExtrCoeffInstruction* IrExtrCoeffInstruction::create(IrBasicBlock* block, IrType* type,
                                                       SourceLocation location) {
  // One slot for the vector and one for the computed index; the type given is that of the
  // extracted component.
  return make(InsertPoint::atEnd(block), 2, type, location);
}

IrInstruction* IrExtrCoeffInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrExtrCoeffInstruction>(where, getType(), getLocation());
}

IrInsElemInstruction* IrInsElemInstruction::create(IrBasicBlock* block, IrType* type,
                                                   std::uint32_t indexCount,
                                                   SourceLocation location) {
  // The two extra slots are for the aggregate and the inserted value. With two indices there are
  // four slots, and the indices occupy 2 and 3.
  return make(InsertPoint::atEnd(block), indexCount + 2, type, location);
}

IrInstruction* IrInsElemInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrInsElemInstruction>(where, getType(), getLocation());
}

IrGetElemInstruction* IrGetElemInstruction::create(IrBasicBlock* block, IrType* type,
                                                   std::uint32_t indexCount,
                                                   SourceLocation location) {
  // The extra slot is for the aggregate, so index i is operand i + 1.
  return make(InsertPoint::atEnd(block), indexCount + 1, type, location);
}

IrGetElemInstruction* IrGetElemInstruction::createBefore(IrInstruction* position, IrType* type,
                                                         std::uint32_t indexCount,
                                                         SourceLocation location) {
  return make(InsertPoint::before(position), indexCount + 1, type, location);
}

IrInstruction* IrGetElemInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrGetElemInstruction>(where, getType(), getLocation());
}

// ---- CMP --------------------------------------------------------------------------------

IrCmpInstruction::IrCmpInstruction(InsertPoint where, IrCompareCondition condition,
                                   SourceLocation location)
    : IrConcreteInstruction(where, IrOpcode::CMP, IrPredType::get(), location),
      condition_(condition) {}

IrCmpInstruction* IrCmpInstruction::create(IrBasicBlock* block, IrCompareCondition condition,
                                           SourceLocation location) {
  // No type is passed because the constructor fixes the result type as pred. The comparison starts
  // with two operands and is therefore uncombined.
  return make(InsertPoint::atEnd(block), 2, condition, location);
}

IrCmpInstruction* IrCmpInstruction::createBefore(IrInstruction* position,
                                                 IrCompareCondition condition,
                                                 SourceLocation location) {
  return make(InsertPoint::before(position), 2, condition, location);
}

void IrCmpInstruction::setCombine(IrValue* operand, CompareCombine combine) {
  // Tested before anything changes, so an operand that is null or not a pred leaves no half-made
  // third slot behind.
  checkInternal(operand != nullptr && operand->getType()->isPred());
  // A CMP made by the factories has only slots 0 and 1, so the list has to grow before slot 2 can
  // be set.
  setOperandCount(3);
  setOperand(2, operand);
  combine_ = combine;
}

void IrCmpInstruction::setCombineOperation(CompareCombine combine) {
  // Raising the count is what marks the CMP as combined, so it counts as such from here on, even
  // before its third operand is filled.
  setOperandCount(3);
  combine_ = combine;
}

void IrCmpInstruction::printOperands(OutputStream& stream) const {
  stream << '.' << getCompareConditionName(condition_) << ' ';
  printOperand(stream, 0);
  stream << ", ";
  printOperand(stream, 1);
  // The operand count decides, not combine_, which holds AND even in a CMP that was never
  // combined.
  if (getOperandCount() == 3) {
    stream << ' ' << getCompareCombineName(combine_) << ' ';
    printOperand(stream, 2);
  }
}

IrInstruction* IrCmpInstruction::cloneAt(InsertPoint where) const {
  auto* copy = makeObject<IrCmpInstruction>(where, condition_, getLocation());
  // The constructor does not take the combine operation, and without this line an uncopied one
  // would silently turn into the default AND.
  copy->combine_ = combine_;
  return copy;
}

// ---- PHI --------------------------------------------------------------------------------

IrPhiInstruction* IrPhiInstruction::create(IrBasicBlock* block, IrType* type,
                                           std::uint32_t incomingCount, SourceLocation location) {
  // The block is dereferenced on the next line to find the position, so null has to be caught
  // first.
  checkInternal(block != nullptr);
  IrInstruction* position = block->firstAfterPhis();
  // A null position means that no instruction follows the PHIs, as in an empty block, so the end
  // of the block is then the right place. Appending without this test could put a PHI behind
  // ordinary instructions.
  InsertPoint where =
      position != nullptr ? InsertPoint::before(position) : InsertPoint::atEnd(block);
  return make(where, incomingCount, type, location);
}

// Uses the insert point exactly as given and does not look for the end of the PHIs as create does,
// so the caller must choose a place among them.
IrInstruction* IrPhiInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrPhiInstruction>(where, getType(), getLocation());
}

// ---- CALL -------------------------------------------------------------------------------

IrCallInstruction::IrCallInstruction(InsertPoint where, IrFunction* callee, SourceLocation location)
    : IrConcreteInstruction(where, IrOpcode::CALL, IrVoidType::get(), location) {
  // The use learns which instruction it belongs to before it is attached to the callee, so it is
  // never attached without a user.
  callee_.setUser(this);
  callee_.set(callee);
}

// A derived destructor body runs before its members and base are destroyed, so the use is still
// intact when it lets go of the callee.
IrCallInstruction::~IrCallInstruction() { callee_.set(nullptr); }

IrCallInstruction* IrCallInstruction::create(IrBasicBlock* block, IrFunction* callee,
                                             SourceLocation location) {
  checkInternal(callee != nullptr);
  // One slot per argument of the callee, counted once at creation. Redirecting the callee use
  // later does not resize the operand list.
  return make(InsertPoint::atEnd(block), callee->getArgumentCount(), callee, location);
}

IrCallInstruction* IrCallInstruction::createBefore(IrInstruction* position, IrFunction* callee,
                                                   SourceLocation location) {
  checkInternal(callee != nullptr);
  return make(InsertPoint::before(position), callee->getArgumentCount(), callee, location);
}

// The callee use is open to change through getCalleeUse, so the kind of its value is tested on
// each call instead of being assumed.
IrFunction* IrCallInstruction::getCallee() const { return dyn_cast<IrFunction>(callee_.get()); }

void IrCallInstruction::printOperands(OutputStream& stream) const {
  const IrFunction* callee = getCallee();
  // A missing callee and an unnamed one both print as an empty pair of quotes, which lets a call
  // be printed while its callee is detached.
  stream << " '" << (callee != nullptr && callee->hasName() ? callee->getName() : "") << "', ";
  for (std::uint32_t i = 0; i < getOperandCount(); ++i) {
    if (i != 0) stream << ", ";
    printOperand(stream, i);
  }
}

// Passing the callee through the constructor gives the copy a use of its own on the same function.
// The constructor does not demand a callee as the factories do, so a null one is passed along.
IrInstruction* IrCallInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrCallInstruction>(where, getCallee(), getLocation());
}

// ---- CONV, CMOV, INTRIN, INSTA, GETELEMPTR, INSTRM --------------------------------------

IrConvInstruction* IrConvInstruction::create(IrBasicBlock* block, IrType* type,
                                             SourceLocation location) {
  return make(InsertPoint::atEnd(block), 1, type, location);
}

IrConvInstruction* IrConvInstruction::createBefore(IrInstruction* position, IrType* type,
                                                   SourceLocation location) {
  return make(InsertPoint::before(position), 1, type, location);
}

void IrConvInstruction::printOperands(OutputStream& stream) const {
  // The reinterpret form starts with an underscore and no space, so it joins onto the text printed
  // just before and reads as part of the opcode name.
  stream << (isReinterpret() ? "_reinterp " : " ");
  printOperand(stream, 0);
}

IrInstruction* IrConvInstruction::cloneAt(InsertPoint where) const {
  auto* copy = makeObject<IrConvInstruction>(where, getType(), getLocation());
  // The flag is not a constructor argument and defaults to 0; left out, a copied bit
  // reinterpretation would become a value conversion.
  copy->reinterpret_ = reinterpret_;
  return copy;
}

IrCmovInstruction* IrCmovInstruction::create(IrBasicBlock* block, IrType* type,
                                             IrCompareCondition condition,
                                             SourceLocation location) {
  // The compared pair takes slots 0 and 1 and the two results slots 2 and 3. printOperands reads
  // all four without checking the count.
  return make(InsertPoint::atEnd(block), 4, type, condition, location);
}

IrCmovInstruction* IrCmovInstruction::createBefore(IrInstruction* position, IrType* type,
                                                   IrCompareCondition condition,
                                                   SourceLocation location) {
  return make(InsertPoint::before(position), 4, type, condition, location);
}

void IrCmovInstruction::printOperands(OutputStream& stream) const {
  stream << '.' << getCompareConditionName(condition_) << " (";
  printOperand(stream, 0);
  stream << ", ";
  printOperand(stream, 1);
  stream << ") ";
  printOperand(stream, 2);
  stream << ", ";
  printOperand(stream, 3);
}

IrInstruction* IrCmovInstruction::cloneAt(InsertPoint where) const {
  // The condition must go along with the type, since the operands alone do not say how the pair is
  // compared.
  return makeObject<IrCmovInstruction>(where, getType(), condition_, getLocation());
}

IrIntrinInstruction* IrIntrinInstruction::create(IrBasicBlock* block, std::uint32_t intrinsicId,
                                                 StringRef name, std::uint8_t sideEffects,
                                                 std::uint8_t ordering, std::uint32_t operandCount,
                                                 IrType* type, SourceLocation location) {
  // The instruction stores only a StringRef, so the name is interned first and does not depend on
  // how long the caller's characters live.
  StringRef interned = IrContext::getCurrent().internString(name);
  // The make helper belongs to IrConcreteInstruction, which this class does not derive from, so
  // creation and sizing are spelled out here. createBefore repeats the same steps and must be kept
  // in line.
  auto* intrinsic = makeObject<IrIntrinInstruction>(
      InsertPoint::atEnd(block), intrinsicId, interned, sideEffects, ordering, type, location);
  // Built-ins differ in their number of operands, and neither the id nor the name is consulted for
  // it, so the caller's count is taken as it is.
  intrinsic->setOperandCount(operandCount);
  return intrinsic;
}

IrIntrinInstruction* IrIntrinInstruction::createBefore(
    IrInstruction* position, std::uint32_t intrinsicId, StringRef name, std::uint8_t sideEffects,
    std::uint8_t ordering, std::uint32_t operandCount, IrType* type, SourceLocation location) {
  StringRef interned = IrContext::getCurrent().internString(name);
  auto* intrinsic = makeObject<IrIntrinInstruction>(
      InsertPoint::before(position), intrinsicId, interned, sideEffects, ordering, type, location);
  intrinsic->setOperandCount(operandCount);
  return intrinsic;
}

// All built-ins share the opcode INTRIN, so the stored name is printed to tell them apart: the
// name foo gives intr.foo.
void IrIntrinInstruction::printOpcodeName(OutputStream& stream) const {
  stream << "intr." << intrinsicName_;
}

IrInstruction* IrIntrinInstruction::cloneAt(InsertPoint where) const {
  // The name was interned when the original was created, so the copy can share it. The two effect
  // flags are copied because they are kept per instruction and decide whether it may be moved or
  // dropped.
  return makeObject<IrIntrinInstruction>(where, intrinsicId_, intrinsicName_, sideEffects_,
                                         ordering_, getType(), getLocation());
}

IrInstaInstruction* IrInstaInstruction::create(IrBasicBlock* block, IrType* pointerType,
                                               SourceLocation location) {
  // There are no operands: what is allocated follows from the result type, which has to be the
  // pointer type and not the type of the variable.
  return make(InsertPoint::atEnd(block), 0, pointerType, location);
}

IrInstaInstruction* IrInstaInstruction::createBefore(IrInstruction* position, IrType* pointerType,
                                                     SourceLocation location) {
  return make(InsertPoint::before(position), 0, pointerType, location);
}

IrInstruction* IrInstaInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrInstaInstruction>(where, getType(), getLocation());
}

IrGetElemPtrInstruction* IrGetElemPtrInstruction::create(IrBasicBlock* block, IrType* type,
                                                         std::uint32_t indexCount,
                                                         SourceLocation location) {
  checkInternal(type != nullptr && type->isPointer());
  // The extra slot is the base pointer. With three indices there are four slots, and the indices
  // start at operand 1.
  return make(InsertPoint::atEnd(block), indexCount + 1, type, location);
}

IrGetElemPtrInstruction* IrGetElemPtrInstruction::createBefore(IrInstruction* position,
                                                               IrType* type,
                                                               std::uint32_t indexCount,
                                                               SourceLocation location) {
  return make(InsertPoint::before(position), indexCount + 1, type, location);
}

IrInstruction* IrGetElemPtrInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrGetElemPtrInstruction>(where, getType(), getLocation());
}

IrInstrmInstruction::IrInstrmInstruction(InsertPoint where, std::uint32_t mode,
                                         std::uint32_t instrumentationId, SourceLocation location)
    : IrConcreteInstruction(where, IrOpcode::INSTRM, IrVoidType::get(), location), mode_(mode),
      instrumentationId_(instrumentationId) {}

IrInstrmInstruction* IrInstrmInstruction::create(IrBasicBlock* block, std::uint32_t mode,
                                                 std::uint32_t instrumentationId,
                                                 SourceLocation location) {
  // Accepts modes 0 to 4. The check comes before the operand count is chosen, since any larger
  // mode would otherwise pass as one without an operand.
  checkInternal(mode < MODE_COUNT);
  // Mode 2 is the last one with a value to instrument and gets one slot; mode 3 gets none.
  return make(InsertPoint::atEnd(block), mode <= 2 ? 1 : 0, mode, instrumentationId, location);
}

void IrInstrmInstruction::printOperands(OutputStream& stream) const {
  // The base class prints whatever operands there are; the id is a plain field and not an operand,
  // so it has to be added here.
  IrInstruction::printOperands(stream);
  stream << ", id:" << instrumentationId_ << ' ';
}

IrInstruction* IrInstrmInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrInstrmInstruction>(where, mode_, instrumentationId_, getLocation());
}

// ---- Terminators ------------------------------------------------------------------------

IrRetInstruction::IrRetInstruction(InsertPoint where, SourceLocation location)
    : IrConcreteInstruction(where, IrOpcode::RET, IrVoidType::get(), location) {}

IrRetInstruction* IrRetInstruction::create(IrBasicBlock* block, SourceLocation location) {
  // The block must already belong to a function, because the function's type decides the number of
  // operands.
  checkInternal(block != nullptr && block->getFunction() != nullptr);
  // A function of void type gives a RET with no slots, any other type gives one slot for the
  // returned value.
  bool returnsValue = !block->getFunction()->getType()->isVoid();
  return make(InsertPoint::atEnd(block), returnsValue ? 1 : 0, location);
}

// Does not look at the function it is placed in, so a RET cloned into a function with another
// return type is not adapted to it.
IrInstruction* IrRetInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrRetInstruction>(where, getLocation());
}

IrBrInstruction::IrBrInstruction(InsertPoint where, SourceLocation location)
    : IrConcreteInstruction(where, IrOpcode::BR, IrVoidType::get(), location) {}

IrBrInstruction* IrBrInstruction::create(IrBasicBlock* block, SourceLocation location) {
  // The target is not an operand but a successor of the block, so the successor edge has to be set
  // up separately.
  return make(InsertPoint::atEnd(block), 0, location);
}

IrInstruction* IrBrInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrBrInstruction>(where, getLocation());
}

IrBrcInstruction::IrBrcInstruction(InsertPoint where, SourceLocation location)
    : IrConcreteInstruction(where, IrOpcode::BRC, IrVoidType::get(), location) {}

IrBrcInstruction* IrBrcInstruction::create(IrBasicBlock* block, SourceLocation location) {
  // The single slot is the pred. Both targets are successors of the block, so swapping their order
  // inverts the branch.
  return make(InsertPoint::atEnd(block), 1, location);
}

IrInstruction* IrBrcInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrBrcInstruction>(where, getLocation());
}

IrKillInstruction::IrKillInstruction(InsertPoint where, SourceLocation location)
    : IrConcreteInstruction(where, IrOpcode::KILL, IrVoidType::get(), location) {}

IrKillInstruction* IrKillInstruction::create(IrBasicBlock* block, SourceLocation location) {
  // Unconditional, hence no pred slot; KILLC below is the form that takes one.
  return make(InsertPoint::atEnd(block), 0, location);
}

IrInstruction* IrKillInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrKillInstruction>(where, getLocation());
}

IrKillcInstruction::IrKillcInstruction(InsertPoint where, SourceLocation location)
    : IrConcreteInstruction(where, IrOpcode::KILLC, IrVoidType::get(), location) {}

IrKillcInstruction* IrKillcInstruction::create(IrBasicBlock* block, SourceLocation location) {
  // The one slot holds the pred that decides whether the fragment is discarded.
  return make(InsertPoint::atEnd(block), 1, location);
}

IrInstruction* IrKillcInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrKillcInstruction>(where, getLocation());
}

// ---- LD, ST, texture samples ------------------------------------------------------------

IrLdInstruction* IrLdInstruction::create(IrBasicBlock* block, IrType* type,
                                         SourceLocation location) {
  // Null is tested first so that a missing type ends in the internal error and not in a null
  // dereference.
  checkInternal(type != nullptr && (type->isVector() || type->isSampler()));
  return make(InsertPoint::atEnd(block), 1, type, location);
}

IrLdInstruction* IrLdInstruction::createBefore(IrInstruction* position, IrType* type,
                                               SourceLocation location) {
  checkInternal(type != nullptr && (type->isVector() || type->isSampler()));
  return make(InsertPoint::before(position), 1, type, location);
}

IrInstruction* IrLdInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrLdInstruction>(where, getType(), getLocation());
}

IrStInstruction::IrStInstruction(InsertPoint where, SourceLocation location)
    : IrConcreteInstruction(where, IrOpcode::ST, IrVoidType::get(), location) {}

IrStInstruction* IrStInstruction::create(IrBasicBlock* block, SourceLocation location) {
  // No type parameter, because a store yields no value and the constructor fixes the type as void.
  return make(InsertPoint::atEnd(block), 2, location);
}

IrStInstruction* IrStInstruction::createBefore(IrInstruction* position, SourceLocation location) {
  return make(InsertPoint::before(position), 2, location);
}

IrInstruction* IrStInstruction::cloneAt(InsertPoint where) const {
  return makeObject<IrStInstruction>(where, getLocation());
}

IrTexLdInstruction* IrTexLdInstruction::create(IrBasicBlock* block, IrOpcode opcode, IrType* type,
                                               std::uint8_t pcf, std::uint8_t explicitLod,
                                               SourceLocation location) {
  // TEXLDG gets four slots, for the sampler, the coordinates and two gradients; any other opcode
  // gets two. createBefore uses the same choice, so a new opcode with further operands must be
  // added in both.
  return make(InsertPoint::atEnd(block), opcode == IrOpcode::TEXLDG ? 4 : 2, opcode, type, pcf,
              explicitLod, location);
}

IrTexLdInstruction* IrTexLdInstruction::createBefore(IrInstruction* position, IrOpcode opcode,
                                                     IrType* type, std::uint8_t pcf,
                                                     std::uint8_t explicitLod,
                                                     SourceLocation location) {
  return make(InsertPoint::before(position), opcode == IrOpcode::TEXLDG ? 4 : 2, opcode, type, pcf,
              explicitLod, location);
}

// Appends the flags to the base opcode name in a fixed order, so a sample with both ends in
// .pcf.explicit.
void IrTexLdInstruction::printOpcodeName(OutputStream& stream) const {
  IrInstruction::printOpcodeName(stream);
  if (pcf_) stream << ".pcf";
  if (explicit_) stream << ".explicit";
}

IrInstruction* IrTexLdInstruction::cloneAt(InsertPoint where) const {
  // The opcode and both flags are constructor arguments, so nothing has to be patched afterwards.
  // The opcode matters here because it separates the sample forms that share this class.
  return makeObject<IrTexLdInstruction>(where, getOpcode(), getType(), pcf_, explicit_,
                                        getLocation());
}

}  // namespace vorna
