// The base of the IR instructions: opcode, operand records, links in the block's list,
// cloning and the common printed form.
#pragma once

#include <cstdint>

#include "ir/IrValue.h"

namespace vorna {

class IrBasicBlock;
class IrFunction;

enum class IrOpcode : std::uint32_t {
#define IR_OPCODE(NAME, KIND) NAME,
#include "ir/IrOpcodes.def"
};
inline constexpr std::uint32_t IR_OPCODE_COUNT = 55;

// Internal error for a value outside the table.
const char* getOpcodeName(IrOpcode opcode);
IrValueKind getOpcodeKind(IrOpcode opcode);

class IrInstruction : public IrValue {
public:
  static bool classof(const IrValue* value) { return value->isInstruction(); }

  // Unlinks the operands from their values' lists (last first) and frees them. The
  // instruction must already be out of its block's list.
  ~IrInstruction() override;

  IrOpcode getOpcode() const { return opcode_; }
  // The holding block, null while the instruction is unlinked.
  IrBasicBlock* getBlock() const { return block_; }
  IrFunction* getFunction() const;
  IrInstruction* getNext() const { return next_; }
  IrInstruction* getPrevious() const { return previous_; }
  bool isCommutative() const;

  std::uint32_t getOperandCount() const { return operandCount_; }
  IrValue* getOperand(std::uint32_t index) const;
  void setOperand(std::uint32_t index, IrValue* value);
  IrUse& getOperandUse(std::uint32_t index);
  // Resizes the operand array, keeping the first min(n, old count) operands.
  void setOperandCount(std::uint32_t count);
  void copyOperandsFrom(const IrInstruction* source);

  // A copy with the class fields, operands and annotations of this instruction, no name
  // and a fresh id, appended to the block or inserted before the position. PHIs and
  // terminators cannot be inserted before an instruction.
  IrInstruction* cloneInto(IrBasicBlock* block) const;
  IrInstruction* cloneBefore(IrInstruction* position) const;

  // Checks the structural rules of the class; a violation is an internal error.
  virtual void verify() const = 0;
  virtual bool hasSideEffects() const = 0;
  virtual bool hasOrderingConstraint() const = 0;

  // Unlinks the instruction from its block and deletes it.
  void eraseFromBlock();

  void print(OutputStream& stream, std::uint32_t indent, bool shortForm) const override;
  virtual void printOpcodeName(OutputStream& stream) const;
  virtual void printOperands(OutputStream& stream) const;
  // The operand's short form, or "INVALID" when it is empty.
  virtual void printOperand(OutputStream& stream, std::uint32_t index) const;

protected:
  // Where a new instruction goes: appended to the block, or before the position.
  struct InsertPoint {
    IrBasicBlock* block;
    IrInstruction* position;

    static InsertPoint atEnd(IrBasicBlock* block) { return {block, nullptr}; }
    static InsertPoint before(IrInstruction* position);
  };

  IrInstruction(InsertPoint where, IrValueKind kind, IrOpcode opcode, IrType* type,
                SourceLocation location);

  // A new instruction of the same class with the same class fields, without operands.
  virtual IrInstruction* cloneAt(InsertPoint where) const = 0;

private:
  friend class IrBasicBlock;

  void destroyOperands();

  IrInstruction* next_ = nullptr;
  IrInstruction* previous_ = nullptr;
  IrOpcode opcode_;
  std::uint32_t operandCount_ = 0;
  IrUse* operands_ = nullptr;
  IrBasicBlock* block_ = nullptr;
};

}  // namespace vorna
