// The structural rules of each instruction class, checked by IrInstruction::verify.
#include "ir/IrBasicBlock.h"
#include "support/Casting.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Enforces the structural rules of IR instructions: operand counts, operand and result types, and,
// for terminators, the place in the block and its successors. The helpers here narrow values and
// types to vector types and fail through checkInternal when a rule is broken. A verify method goes
// from count to presence to type, because the later checks dereference what the earlier ones have
// established. Vector sources may generally be wider than the result, so widths are mostly
// compared with >= and not for equality. The instructions themselves are only read.
const IrVectorType* asVector(const IrValue* value) {
  // The null test comes before getType, so an empty slot and a non-vector value both give null and
  // the caller decides whether that is an error.
  return value != nullptr ? dyn_cast<IrVectorType>(value->getType()) : nullptr;
}

const IrVectorType* requireVector(const IrValue* value) {
  // asVector turns an empty slot into null, so this one check rejects both a missing operand and
  // one of another type. Methods that skip requireAllSet, such as those of CMP and SHUF, rely on
  // this.
  const IrVectorType* vector = asVector(value);
  checkInternal(vector != nullptr);
  return vector;
}

const IrVectorType* requireVectorType(const IrType* type) {
  const auto* vector = dyn_cast<IrVectorType>(type);
  checkInternal(vector != nullptr);
  return vector;
}

void requireOperandCount(const IrInstruction* instruction, std::uint32_t count) {
  checkInternal(instruction->getOperandCount() == count);
}

void requireAllSet(const IrInstruction* instruction) {
  // An instruction without operands passes, which is what a call of a function without arguments
  // needs.
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i)
    checkInternal(instruction->getOperand(i) != nullptr);
}

// An empty slot answers false instead of failing, so checkInternal(isPred(...)) covers presence
// and type together.
bool isPred(const IrValue* value) { return value != nullptr && value->getType()->isPred(); }

// A terminator ends its block, which has the given number of successors.
void requireTerminatorPlace(const IrInstruction* instruction, std::uint32_t successorCount) {
  const IrBasicBlock* block = instruction->getBlock();
  // A detached instruction has no block and fails on the first half, before the block is asked for
  // its last instruction.
  checkInternal(block != nullptr && block->getLastInstruction() == instruction);
  checkInternal(block->getSuccessorCount() == successorCount);
}

// The exit block is by convention the last one in the function's block list. RET, KILL and KILLC
// compare their successor with it, so appending a block behind it would break all three rules.
const IrBasicBlock* getExitBlock(const IrInstruction* instruction) {
  const IrFunction* function = instruction->getFunction();
  checkInternal(function != nullptr);
  return function->getLastBlock();
}

}  // namespace

void IrUnaryInstruction::verify() const {
  requireOperandCount(this, 1);
  requireAllSet(this);
  const IrVectorType* source = requireVector(getOperand(0));
  const IrVectorType* result = requireVectorType(getType());
  checkInternal(source->getScalarKind() == result->getScalarKind());
  // The result may take fewer components than the source has: a four-component source can feed a
  // three-component result, but not the reverse.
  checkInternal(source->getComponentCount() >= result->getComponentCount());
  // NEG and NOT work on any scalar kind. The other unary opcodes need a float result, and the kind
  // check above extends that to the source.
  if (getOpcode() != IrOpcode::NEG && getOpcode() != IrOpcode::NOT)
    checkInternal(result->isFloat());
}

void IrBinaryInstruction::verify() const {
  requireOperandCount(this, 2);
  requireAllSet(this);
  const IrVectorType* a = requireVector(getOperand(0));
  const IrVectorType* b = requireVector(getOperand(1));
  const IrVectorType* result = requireVectorType(getType());
  checkInternal(a->getScalarKind() == result->getScalarKind() &&
                b->getScalarKind() == result->getScalarKind());
  // The two sources need not have the same width; the narrower one limits the result. Sources of 4
  // and 3 components allow a result of up to 3.
  checkInternal(result->getComponentCount() <= a->getComponentCount() &&
                result->getComponentCount() <= b->getComponentCount());
}

void IrInsCoeffInstruction::verify() const {
  requireOperandCount(this, 3);
  requireAllSet(this);
  const IrVectorType* vector = requireVector(getOperand(0));
  const IrVectorType* scalar = requireVector(getOperand(1));
  // The third operand only has to be of vector type. Its scalar kind is independent of the result,
  // unlike that of the first two.
  requireVector(getOperand(2));
  const IrVectorType* result = requireVectorType(getType());
  checkInternal(vector->getScalarKind() == result->getScalarKind() &&
                scalar->getScalarKind() == result->getScalarKind());
  checkInternal(vector->getComponentCount() >= result->getComponentCount());
}

void IrExtrCoeffInstruction::verify() const {
  requireOperandCount(this, 2);
  requireAllSet(this);
  const IrVectorType* vector = requireVector(getOperand(0));
  requireVector(getOperand(1));
  const IrVectorType* result = requireVectorType(getType());
  checkInternal(vector->getScalarKind() == result->getScalarKind());
  // A single value is a vector type with one component; the checks here use no separate scalar
  // type.
  checkInternal(result->getComponentCount() == 1);
}

void IrCmpInstruction::verify() const {
  // The optional third operand is a pred that is merged into the result. requireAllSet is not
  // needed, since requireVector and isPred both reject an empty slot.
  checkInternal(getOperandCount() == 2 || getOperandCount() == 3);
  const IrVectorType* a = requireVector(getOperand(0));
  const IrVectorType* b = requireVector(getOperand(1));
  checkInternal(a->getScalarKind() == b->getScalarKind());
  checkInternal(a->getComponentCount() >= 1 && b->getComponentCount() >= 1);
  // The outcome is a pred and not a vector, which is what BRC and KILLC demand of their operand.
  checkInternal(getType()->isPred());
  if (getOperandCount() == 3) checkInternal(isPred(getOperand(2)));
}

void IrConvInstruction::verify() const {
  requireOperandCount(this, 1);
  requireAllSet(this);
  const IrType* source = getOperand(0)->getType();
  const IrType* result = getType();
  // The cast inside expects a vector type, so both callers test isVector before they use this.
  auto isAddressKind = [](const IrType* type) {
    IrScalarKind kind = cast<IrVectorType>(type)->getScalarKind();
    return kind == IrScalarKind::UINT32 || kind == IrScalarKind::UINT64;
  };
  // Conversions between pointers end here, without a comparison of pointees or address spaces.
  if (source->isPointer() && result->isPointer()) return;
  // An address can only become an unsigned 32-bit or 64-bit vector kind; the branch below applies
  // the same rule in the other direction.
  if (source->isPointer() && result->isVector()) {
    checkInternal(isAddressKind(result));
    return;
  }
  if (source->isVector() && result->isPointer()) {
    checkInternal(isAddressKind(source));
    return;
  }
  // Any pairing not handled above, such as one with a sampler or a pred, fails here. The two casts
  // that follow depend on it.
  checkInternal(source->isVector() && result->isVector());
  const auto* from = cast<IrVectorType>(source);
  const auto* to = cast<IrVectorType>(result);
  // BOOL is refused only as the target; a BOOL source passes.
  checkInternal(to->getScalarKind() != IrScalarKind::BOOL);
  // A plain conversion cannot add components: from 2 to 4 fails because 2 >= 4 is false. A
  // reinterpreting one is exempt, so its component count may grow.
  if (!isReinterpret()) checkInternal(from->getComponentCount() >= to->getComponentCount());
}

void IrCmovInstruction::verify() const {
  requireOperandCount(this, 4);
  requireAllSet(this);
  const IrVectorType* operands[4];
  for (std::uint32_t i = 0; i < 4; ++i) operands[i] = requireVector(getOperand(i));
  const IrVectorType* result = requireVectorType(getType());
  // Operands 0 and 1 share a kind of their own, which may differ from the result's, while 2 and 3
  // must have the result's kind. Integers can thus steer a choice between floats.
  checkInternal(operands[0]->getScalarKind() == operands[1]->getScalarKind());
  checkInternal(operands[2]->getScalarKind() == result->getScalarKind() &&
                operands[3]->getScalarKind() == result->getScalarKind());
  // The width rule covers the first pair as well: a four-component result needs four or more
  // components in all four operands.
  for (const IrVectorType* operand : operands)
    checkInternal(operand->getComponentCount() >= result->getComponentCount());
}

void IrPhiInstruction::verify() const {
  const IrBasicBlock* block = getBlock();
  // There is one operand per incoming edge, so whoever adds or removes a predecessor must change
  // the operands of the block's PHIs in the same step.
  checkInternal(block != nullptr && getOperandCount() == block->getPredecessorCount());
  const IrType* result = getType();
  checkInternal(result->isVector() || result->isSampler());
  for (std::uint32_t i = 0; i < getOperandCount(); ++i) {
    // An empty operand is an undefined value on that edge.
    const IrValue* operand = getOperand(i);
    // An empty slot is valid here, yet IrWriter::writeOperands refuses it, so a function that
    // passes this check may still not be serializable.
    if (operand == nullptr) continue;
    if (result->isSampler()) {
      // Sampler types are compared by address, so both sides must share the same type object.
      checkInternal(operand->getType() == result);
    } else {
      const IrVectorType* vector = requireVector(operand);
      const auto* expected = cast<IrVectorType>(result);
      checkInternal(vector->getScalarKind() == expected->getScalarKind() &&
                    vector->getComponentCount() >= expected->getComponentCount());
    }
  }
}

void IrCallInstruction::verify() const {
  const IrFunction* callee = getCallee();
  // The callee is tested first because the expected operand count is read from it.
  checkInternal(callee != nullptr);
  requireOperandCount(this, callee->getArgumentCount());
  requireAllSet(this);
}

void IrInstaInstruction::verify() const {
  const auto* pointer = dyn_cast<IrPointerType>(getType());
  // The result must be a pointer into address space 0; a pointer into another space fails.
  checkInternal(pointer != nullptr && pointer->getAddressSpace() == 0);
}

void IrGetElemInstruction::verify() const {
  checkInternal(getOperandCount() >= 1);
  requireAllSet(this);
  // Operand 0 is left to the presence check alone; the operands from 1 on must be vectors. With
  // one operand the loop does nothing.
  for (std::uint32_t i = 1; i < getOperandCount(); ++i) requireVector(getOperand(i));
}

void IrInsElemInstruction::verify() const {
  checkInternal(getOperandCount() >= 2);
  requireAllSet(this);
  // Two leading operands come first here, so the vector operands start at 2 and not at 1 as in
  // GETELEM.
  for (std::uint32_t i = 2; i < getOperandCount(); ++i) requireVector(getOperand(i));
}

void IrGetElemPtrInstruction::verify() const {
  checkInternal(getOperandCount() >= 1);
  requireAllSet(this);
  for (std::uint32_t i = 1; i < getOperandCount(); ++i) requireVector(getOperand(i));
  const auto* base = dyn_cast<IrPointerType>(getOperand(0)->getType());
  const auto* result = dyn_cast<IrPointerType>(getType());
  // Stepping into an object cannot change its address space, so base and result must agree on it.
  checkInternal(base != nullptr && result != nullptr &&
                base->getAddressSpace() == result->getAddressSpace());
}

void IrInstrmInstruction::verify() const {
  // Modes up to 2 need a first operand that is set; higher modes put no demand on the operands.
  if (mode_ <= 2) {
    checkInternal(getOperandCount() >= 1);
    checkInternal(getOperand(0) != nullptr);
  }
}

void IrLdInstruction::verify() const {
  checkInternal(getOperandCount() >= 1);
  const IrValue* address = getOperand(0);
  checkInternal(address != nullptr);
  const auto* pointer = dyn_cast<IrPointerType>(address->getType());
  // The loaded type must be the very type object the address points to. A load cannot narrow,
  // whereas ST accepts a wider value.
  checkInternal(pointer != nullptr && pointer->getPointee() == getType());
}

void IrStInstruction::verify() const {
  requireOperandCount(this, 2);
  requireAllSet(this);
  // The address is operand 1 and the stored value operand 0, while LD has its address in operand
  // 0.
  const auto* pointer = dyn_cast<IrPointerType>(getOperand(1)->getType());
  checkInternal(pointer != nullptr);
  const IrType* pointee = pointer->getPointee();
  const IrType* stored = getOperand(0)->getType();
  switch (pointee->getKind()) {
  case IrTypeKind::VECTOR:
    // A wider vector may be stored into a narrower slot: 4 components into a pointee of 3 pass, 2
    // into 3 do not.
    checkInternal(stored->isVector() && cast<IrVectorType>(stored)->getComponentCount() >=
                                            cast<IrVectorType>(pointee)->getComponentCount());
    break;
  case IrTypeKind::SAMPLER: checkInternal(stored->isSampler()); break;
  case IrTypeKind::STRUCT:
  case IrTypeKind::ARRAY:
    // Composites are compared by IrType::equals and not by address, so separately built but equal
    // types are accepted.
    checkInternal(stored->isComposite() && stored->getKind() == pointee->getKind() &&
                  IrType::equals(stored, pointee));
    break;
  case IrTypeKind::POINTER:
    // For stored pointers the address space decides; what they point to is not compared.
    checkInternal(stored->isPointer() && cast<IrPointerType>(stored)->getAddressSpace() ==
                                             cast<IrPointerType>(pointee)->getAddressSpace());
    break;
  // A pointee of any other kind, VOID or PRED for instance, cannot be stored to.
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

void IrShufInstruction::verify() const {
  checkInternal(getOperandCount() >= 1 && getOperandCount() <= 4);
  const IrVectorType* result = requireVectorType(getType());
  std::uint32_t count = result->getComponentCount();
  // The bound of 4 also limits how far the loops below index selectors_.
  checkInternal(count >= 1 && count <= 4);
  for (std::uint32_t i = 0; i < getOperandCount(); ++i) {
    const IrVectorType* operand = requireVector(getOperand(i));
    checkInternal(operand->getScalarKind() == result->getScalarKind());
    // Each operand must be picked by at least one lane. With two operands and selectors that all
    // name operand 0, the pass for i = 1 leaves this false and fails.
    bool named = false;
    for (std::uint32_t lane = 0; lane < count; ++lane)
      named = named || selectors_[lane].operand == i;
    checkInternal(named);
  }
  for (std::uint32_t lane = 0; lane < count; ++lane) {
    const ShufSelector& selector = selectors_[lane];
    // The operand number is checked before it is used to fetch the operand. asVector cannot give
    // null on the next line, because the loop above required a vector in each slot.
    checkInternal(selector.operand < getOperandCount());
    checkInternal(selector.component < asVector(getOperand(selector.operand))->getComponentCount());
  }
}

void IrTexLdInstruction::verify() const {
  bool gradients = getOpcode() == IrOpcode::TEXLDG;
  // TEXLDG takes a sampler, coordinates and two gradients; the other forms take only the sampler
  // and the coordinates.
  requireOperandCount(this, gradients ? 4 : 2);
  requireAllSet(this);
  const auto* sampler = dyn_cast<IrSamplerType>(getOperand(0)->getType());
  checkInternal(sampler != nullptr);
  std::uint32_t coordinates = getSamplerCoordinateCount(sampler->getDimension());
  std::uint32_t gradientSize = getSamplerGradientSize(sampler->getDimension());
  // PCF needs one extra component in the coordinate operand. For a sampler with 2 coordinates,
  // TEXLD then needs 2 + 1 = 3 components and TEXLDP needs 2 + 1 + 1 = 4.
  std::uint32_t pcf = isPcf() ? 1 : 0;
  std::uint32_t given = requireVector(getOperand(1))->getComponentCount();
  switch (getOpcode()) {
  case IrOpcode::TEXLD: checkInternal(given >= coordinates + pcf); break;
  case IrOpcode::TEXLDB:
  // These two forms need four components whatever the sampler dimension is.
  case IrOpcode::TEXLDR: checkInternal(given >= 4); break;
  case IrOpcode::TEXLDG:
    checkInternal(given >= coordinates + pcf);
    checkInternal(requireVector(getOperand(2))->getComponentCount() >= gradientSize &&
                  requireVector(getOperand(3))->getComponentCount() >= gradientSize);
    break;
  case IrOpcode::TEXLDP: checkInternal(given >= coordinates + 1 + pcf); break;
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

void IrRetInstruction::verify() const {
  requireTerminatorPlace(this, 1);
  // A RET does not end the function in place: its block leads to the exit block through its only
  // successor.
  checkInternal(getBlock()->getSuccessor(0) == getExitBlock(this));
  // The function's type is used as its return type, both for the void test and for the match with
  // the returned value.
  const IrType* functionType = getFunction()->getType();
  if (functionType->isVoid()) {
    requireOperandCount(this, 0);
    return;
  }
  requireOperandCount(this, 1);
  const IrValue* value = getOperand(0);
  checkInternal(value != nullptr);
  if (const IrVectorType* vector = asVector(value)) {
    const auto* expected = dyn_cast<IrVectorType>(functionType);
    // The returned vector may be wider than the declared one, but the scalar kind must be the
    // same.
    checkInternal(expected != nullptr && expected->getScalarKind() == vector->getScalarKind() &&
                  expected->getComponentCount() <= vector->getComponentCount());
  } else {
    // Apart from vectors only a sampler can be returned, and then the function must be declared
    // with a sampler as well.
    checkInternal(value->getType()->isSampler() && functionType->isSampler());
  }
}

// The target is the block's single successor and not an operand, so place and successor count are
// all there is to check.
void IrBrInstruction::verify() const { requireTerminatorPlace(this, 1); }

void IrBrcInstruction::verify() const {
  const IrBasicBlock* block = getBlock();
  checkInternal(block != nullptr && block->getLastInstruction() == this);
  requireOperandCount(this, 1);
  checkInternal(isPred(getOperand(0)));
  // The two targets are the block's successors; the pred is the only operand.
  checkInternal(block->getSuccessorCount() == 2);
}

void IrKillInstruction::verify() const {
  requireTerminatorPlace(this, 1);
  checkInternal(getBlock()->getSuccessor(0) == getExitBlock(this));
}

void IrKillcInstruction::verify() const {
  const IrBasicBlock* block = getBlock();
  checkInternal(block != nullptr && block->getLastInstruction() == this);
  requireOperandCount(this, 1);
  checkInternal(isPred(getOperand(0)));
  // The order of the edges matters: successor 0 must be the exit block and successor 1 is the
  // other path. Swapping them breaks the rule.
  checkInternal(block->getSuccessorCount() == 2 && block->getSuccessor(0) == getExitBlock(this));
}

}  // namespace vorna
