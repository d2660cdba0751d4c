// Operand initialisation and the printed form of encoder records.
#include "encoder/AsmInstruction.h"

#include "support/OutputStream.h"

namespace vorna {

namespace {

void printHex(OutputStream& os, std::uint32_t value) {
  // The stream keeps its number base between writes, so it is set back to decimal here; otherwise
  // the operand numbers and index modes printed later would come out in hexadecimal.
  os << "0x" << OutputStream::setHexadecimal << value << OutputStream::setDecimal;
}

void printWord(OutputStream& os, const char* name, std::uint32_t value) {
  if (value == 0) return;
  os << ' ' << name << ' ';
  printHex(os, value);
}

}  // namespace

void initOperand(AsmOperand& operand) { operand = AsmOperand(); }

const char* getOperandKindName(std::uint32_t kind) {
  switch (kind) {
#define OPERAND_KIND(name, number, printed) \
  case number:                              \
    return printed;
#include "encoder/OperandKinds.def"
  }
  // Numbers that match no case arrive here, and printOperand then falls back to "kind" and the raw
  // number.
  return nullptr;
}

void printOperand(OutputStream& os, const AsmOperand& operand) {
  if (const char* name = getOperandKindName(operand.kind))
    os << name;
  else
    os << "kind " << operand.kind;
  if (operand.kind != OPERAND_NONE) {
    os << ' ';
    if (operand.kind == OPERAND_SWIZZLE)
      printHex(os, operand.number);
    else
      os << operand.number;
  }
  if (operand.flags != 0) {
    os << " flags ";
    printHex(os, operand.flags);
  }
  if (operand.indexMode != 0) os << " index " << operand.indexMode;
}

void printInstruction(OutputStream& os, const AsmInstruction& inst) {
  os << "op " << inst.opcode;
  printWord(os, "control", inst.control);
  printWord(os, "modifiers", inst.modifiers);
  printWord(os, "options", inst.options);
  if (inst.subop != 0) os << " subop " << inst.subop;
  // Only a marker is printed for either link. Following the pointers would never end, as the two
  // instructions of a pair refer to each other.
  if (inst.pairPrimary) os << " second-of-pair";
  if (inst.pairSecond) os << " paired";
  std::uint32_t count = ASM_OPERAND_COUNT;
  // Trailing operands are dropped only when all four fields are zero. An absent operand before a
  // present one is still printed, so with operands 0 and 2 set the count stops at 3 and positions
  // stay readable.
  while (count > 0 && inst.operands[count - 1].kind == OPERAND_NONE &&
         inst.operands[count - 1].flags == 0 && inst.operands[count - 1].number == 0 &&
         inst.operands[count - 1].indexMode == 0)
    --count;
  for (std::uint32_t i = 0; i < count; ++i) {
    os << (i == 0 ? ": " : ", ");
    printOperand(os, inst.operands[i]);
  }
}

}  // namespace vorna
