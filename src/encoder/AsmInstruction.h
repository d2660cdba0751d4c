// The instruction encoder's input record: one assembler-level instruction with its operands,
// the bit fields of its control word, and its printed form.
#pragma once

#include <cstdint>

namespace vorna {

class OutputStream;

enum AsmOperandKind : std::uint32_t {
#define OPERAND_KIND(name, number, printed) name = number,
#include "encoder/OperandKinds.def"
};

// Operand modifier bits of AsmOperand::flags that the encoder itself names; the others
// belong to the formats.
enum AsmOperandFlags : std::uint32_t {
  OPERAND_NEGATE = 1u << 0,
  OPERAND_ABSOLUTE = 1u << 1,
  OPERAND_NO_WRITE = 1u << 16,
  // Bits 21-24: the operand's data format, at most one of them set.
  OPERAND_FORMAT_MASK = 0x1E00000u,
};

// Bits of AsmInstruction::control.
enum AsmControlBits : std::uint32_t {
  CONTROL_REPEAT_SHIFT = 4,
  CONTROL_REPEAT_MASK = 0x1Fu << CONTROL_REPEAT_SHIFT,
  CONTROL_WRITE_MASK_SHIFT = 9,
  CONTROL_WRITE_MASK_MASK = 0xFu << CONTROL_WRITE_MASK_SHIFT,
  CONTROL_PREDICATE_SHIFT = 13,
  CONTROL_PREDICATE_MASK = 0xFu << CONTROL_PREDICATE_SHIFT,
  CONTROL_PAIRED = 1u << 25,
  CONTROL_TEST = 1u << 30,
};

// Predicate codes of the control word's predicate field.
enum AsmPredicateCode : std::uint32_t {
  PREDICATE_NONE = 0,
  PREDICATE_P0 = 1,
  PREDICATE_P1 = 2,
  PREDICATE_NOT_P0 = 3,
  PREDICATE_NOT_P1 = 4,
  PREDICATE_P2 = 5,
  PREDICATE_P3 = 6,
  PREDICATE_PER_CHANNEL = 7,
  PREDICATE_NOT_P2 = 8,
};

// Bits of AsmInstruction::modifiers that the encoder itself names.
enum AsmModifierBits : std::uint32_t {
  MODIFIER_SKIP = 1u << 1,
};

// The last assembler opcode; the dispatch table has one entry per opcode up to it.
constexpr std::uint32_t ASM_OPCODE_LAST = 368;
constexpr std::uint32_t ASM_OPERAND_COUNT = 11;

struct AsmOperand {
  std::uint32_t number = 0;  // register number, immediate, label or field value, by kind
  std::uint32_t kind = OPERAND_NONE;
  std::uint32_t flags = 0;
  std::uint32_t indexMode = 0;  // 0 direct, 1 index register 0, 2 index register 1
};

struct AsmInstruction {
  std::uint32_t opcode = 0;
  std::uint32_t control = 0;
  std::uint32_t modifiers = 0;
  std::uint32_t options = 0;
  std::uint32_t subop = 0;
  AsmOperand operands[ASM_OPERAND_COUNT];
  // In the second instruction of a pair: the first one.
  const AsmInstruction* pairPrimary = nullptr;
  // In the first instruction of a pair (CONTROL_PAIRED): the second one.
  const AsmInstruction* pairSecond = nullptr;

  std::uint32_t repeatCount() const {
    return (control & CONTROL_REPEAT_MASK) >> CONTROL_REPEAT_SHIFT;
  }
  std::uint32_t writeMask() const {
    return (control & CONTROL_WRITE_MASK_MASK) >> CONTROL_WRITE_MASK_SHIFT;
  }
  std::uint32_t predicate() const {
    return (control & CONTROL_PREDICATE_MASK) >> CONTROL_PREDICATE_SHIFT;
  }
  void setRepeatCount(std::uint32_t count) {
    control = (control & ~std::uint32_t{CONTROL_REPEAT_MASK}) |
              ((count << CONTROL_REPEAT_SHIFT) & CONTROL_REPEAT_MASK);
  }
  void setWriteMask(std::uint32_t mask) {
    control = (control & ~std::uint32_t{CONTROL_WRITE_MASK_MASK}) |
              ((mask << CONTROL_WRITE_MASK_SHIFT) & CONTROL_WRITE_MASK_MASK);
  }
  void setPredicate(std::uint32_t code) {
    control = (control & ~std::uint32_t{CONTROL_PREDICATE_MASK}) |
              ((code << CONTROL_PREDICATE_SHIFT) & CONTROL_PREDICATE_MASK);
  }
};

// Clears every field and marks the operand absent.
void initOperand(AsmOperand& operand);

// The printed name of an operand kind ("temp", "const", ...), or null for a number that
// names no kind.
const char* getOperandKindName(std::uint32_t kind);

// "temp 5", "const 52 flags 0x1", "temp 5 index 2", "none".
void printOperand(OutputStream& os, const AsmOperand& operand);
// One line: opcode and the non-zero words, then the operands up to the last present one.
void printInstruction(OutputStream& os, const AsmInstruction& inst);

}  // namespace vorna
