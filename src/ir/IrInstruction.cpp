// The opcode table, operand arrays, cloning and the common printed form of instructions.
#include "ir/IrInstruction.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "ir/IrBasicBlock.h"
#include "ir/IrType.h"
#include "ir/IrVocabulary.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "support/OutputStream.h"

namespace vorna {

namespace {

// Gives instructions their opcode lookup, operand storage, cloning and printing. Each opcode
// indexes a table holding its name and value kind, and the constructor checks the kind against
// that table before linking the instruction into a block. Operands live in a separately allocated
// array of use records that name this instruction as their user. Cloning first lets the subclass
// make a bare copy through cloneAt, then fills in operands and annotations here. Destruction
// expects the instruction to be unlinked already, which eraseFromBlock takes care of.
struct OpcodeInfo {
  const char* name;
  IrValueKind kind;
};

constexpr OpcodeInfo OPCODES[] = {
#define IR_OPCODE(NAME, KIND) {#NAME, IrValueKind::KIND},
#include "ir/IrOpcodes.def"
};
// The table and the enum expand the same list, so an opcode's number is its row. This ties the
// separately written count, used for the range check, to that list.
static_assert(std::size(OPCODES) == IR_OPCODE_COUNT);

const OpcodeInfo& getOpcodeInfo(IrOpcode opcode) {
  auto index = static_cast<std::uint32_t>(opcode);
  checkInternal(index < IR_OPCODE_COUNT);
  return OPCODES[index];
}

}  // namespace

const char* getOpcodeName(IrOpcode opcode) { return getOpcodeInfo(opcode).name; }

IrValueKind getOpcodeKind(IrOpcode opcode) { return getOpcodeInfo(opcode).kind; }

IrInstruction::InsertPoint IrInstruction::InsertPoint::before(IrInstruction* position) {
  checkInternal(position != nullptr && position->block_ != nullptr);
  return {position->block_, position};
}

IrInstruction::IrInstruction(InsertPoint where, IrValueKind kind, IrOpcode opcode, IrType* type,
                             SourceLocation location)
    : IrValue(kind, type, location), opcode_(opcode) {
  // Checked before linking, so a failed construction leaves the block untouched.
  checkInternal(getOpcodeKind(opcode) == kind);
  checkInternal(where.block != nullptr);
  where.block->insertInstructionBefore(where.position, this);
}

IrInstruction::~IrInstruction() { destroyOperands(); }

void IrInstruction::destroyOperands() {
  if (operands_ == nullptr) return;
  // Testing before decrementing keeps the unsigned index from wrapping: 3 operands are visited as
  // 2, 1, 0. The destructors are called by hand because the array was allocated as raw memory.
  for (std::uint32_t i = operandCount_; i-- > 0;) operands_[i].~IrUse();
  freeMemory(operands_);
  operands_ = nullptr;
  operandCount_ = 0;
}

IrFunction* IrInstruction::getFunction() const {
  // An unlinked instruction has no block and therefore yields null.
  return block_ != nullptr ? block_->getFunction() : nullptr;
}

bool IrInstruction::isCommutative() const {
  switch (opcode_) {
  case IrOpcode::ADD:
  case IrOpcode::MUL:
  case IrOpcode::MIN:
  case IrOpcode::MAX:
  case IrOpcode::AND:
  case IrOpcode::XOR:
  case IrOpcode::OR: return true;
  default: return false;
  }
}

IrValue* IrInstruction::getOperand(std::uint32_t index) const {
  checkInternal(index < operandCount_);
  return operands_[index].get();
}

void IrInstruction::setOperand(std::uint32_t index, IrValue* value) {
  checkInternal(index < operandCount_);
  operands_[index].set(value);
}

IrUse& IrInstruction::getOperandUse(std::uint32_t index) {
  checkInternal(index < operandCount_);
  return operands_[index];
}

// Going from 3 operands to 2 drops operand 2; going from 2 to 3 leaves the new operand 2 empty. A
// count of 0 frees the array and leaves a null pointer.
void IrInstruction::setOperandCount(std::uint32_t count) {
  if (count == operandCount_) return;
  IrUse* operands = nullptr;
  if (count != 0) {
    operands = static_cast<IrUse*>(allocate(sizeof(IrUse) * count));
    // Every record is constructed and given its user before a value is set in it.
    for (std::uint32_t i = 0; i < count; ++i) (::new (&operands[i]) IrUse())->setUser(this);
    for (std::uint32_t i = 0, kept = std::min(count, operandCount_); i < kept; ++i)
      operands[i].set(operands_[i].get());
  }
  // The old array must live until its values are copied. The new pointer and count are stored
  // afterwards because destroyOperands resets both.
  destroyOperands();
  operands_ = operands;
  operandCount_ = count;
}

void IrInstruction::copyOperandsFrom(const IrInstruction* source) {
  setOperandCount(source->operandCount_);
  for (std::uint32_t i = 0; i < operandCount_; ++i) operands_[i].set(source->operands_[i].get());
}

// The copy refers to the same operand values as the original; a caller that clones several
// dependent instructions must redirect the operands itself.
IrInstruction* IrInstruction::cloneInto(IrBasicBlock* block) const {
  IrInstruction* copy = cloneAt(InsertPoint::atEnd(block));
  copy->copyOperandsFrom(this);
  copy->copyAnnotationsFrom(this);
  return copy;
}

IrInstruction* IrInstruction::cloneBefore(IrInstruction* position) const {
  // Checked before cloneAt, so a refused clone leaves the block unchanged.
  checkInternal(!isPhiInstruction() && !isTerminator());
  IrInstruction* copy = cloneAt(InsertPoint::before(position));
  copy->copyOperandsFrom(this);
  copy->copyAnnotationsFrom(this);
  return copy;
}

void IrInstruction::eraseFromBlock() {
  checkInternal(block_ != nullptr);
  // Unlinking has to come first: the destructor releases the operands but does not touch the
  // block's list.
  block_->removeInstruction(this);
  destroyObject(this);
}

void IrInstruction::print(OutputStream& stream, std::uint32_t indent, bool shortForm) const {
  writeIndent(stream, indent);
  stream << '%' << getId();
  if (shortForm) return;
  stream << ' ';
  getType()->print(stream);
  if (hasName()) stream << " '" << getName() << "':";
  stream << ' ';
  printOpcodeName(stream);
  printOperands(stream);
}

void IrInstruction::printOpcodeName(OutputStream& stream) const {
  stream << getOpcodeName(opcode_);
}

void IrInstruction::printOperands(OutputStream& stream) const {
  stream << ' ';
  for (std::uint32_t i = 0; i < operandCount_; ++i) {
    if (i != 0) stream << ", ";
    printOperand(stream, i);
  }
}

void IrInstruction::printOperand(OutputStream& stream, std::uint32_t index) const {
  IrValue* value = getOperand(index);
  // An operand is empty when setOperandCount added it and no value has been set since.
  if (value == nullptr)
    stream << "INVALID";
  else
    value->print(stream, 0, true);
}

}  // namespace vorna
