// The chained instruction builders and operand trees.
#include "ir/InstructionBuilders.h"

#include <cmath>

#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

// Builds replacement code in small steps: each builder takes a value with an insertion point, puts
// one instruction before that point and hands back the new value with the same point, so
// successive steps line up in the order they are called. The splat constant joins the same chain
// without inserting anything. The last two functions work as a pair on a tree of one opcode: the
// first flattens it into a leaf list without changing it, the second links such a list into a new
// chain.
void makeBuilderValue(BuilderValue& out, IrValue* value, IrInstruction* insertionPoint) {
  out.value = value;
  out.insertionPoint = insertionPoint;
}

void makeSplatConstantAt(BuilderValue& out, IrType* vectorType, IrInstruction* insertionPoint,
                         double number) {
  const auto* type = dyn_cast<IrVectorType>(vectorType);
  checkInternal(type != nullptr);
  const IrScalarKind kind = type->getScalarKind();
  const std::uint32_t count = type->getComponentCount();
  IrValue* constant;
  if (isFloatScalarKind(kind)) {
    FloatConstant component;
    component.initFromDouble(static_cast<FloatKind>(getFloatScalarKindIndex(kind)), number);
    constant = IrFloatVectorConstant::getSplat(component, count);
  } else {
    // Clamping comes before the cast because converting an out-of-range double to an unsigned
    // integer is undefined in C++. So 2.9 gives 2, -3.0 gives 0 and 5e9 gives 4294967295; a NaN
    // fails both comparisons and stays 0.
    std::uint32_t bits = 0;
    if (number >= 4294967295.0) {
      bits = UINT32_MAX;
    } else if (number > 0.0) {
      bits = static_cast<std::uint32_t>(number);
    }
    IntegerConstant component;
    if (isSignedScalarKind(kind)) {
      component.initSigned(getIntegerScalarKindBits(kind), bits);
    } else {
      component.initUnsigned(getIntegerScalarKindBits(kind), bits);
    }
    constant = IrIntVectorConstant::getSplat(component, count);
  }
  makeBuilderValue(out, constant, insertionPoint);
}

// Only a is checked; b is stored as given, so its type must already suit a's, which becomes the
// type of the result.
void buildBinaryAt(BuilderValue& out, const BuilderValue& a, IrOpcode opcode, IrValue* b) {
  checkInternal(a.value != nullptr);
  IrInstruction* instruction = IrBinaryInstruction::createBefore(
      a.insertionPoint, opcode, a.value->getType(), a.value->getLocation());
  instruction->setOperand(0, a.value);
  instruction->setOperand(1, b);
  makeBuilderValue(out, instruction, a.insertionPoint);
}

void buildUnaryAt(BuilderValue& out, const BuilderValue& a, IrOpcode opcode) {
  checkInternal(a.value != nullptr);
  IrInstruction* instruction = IrUnaryInstruction::createBefore(
      a.insertionPoint, opcode, a.value->getType(), a.value->getLocation());
  instruction->setOperand(0, a.value);
  makeBuilderValue(out, instruction, a.insertionPoint);
}

void buildAbsAt(BuilderValue& out, IrValue* value, IrInstruction* insertionPoint) {
  buildUnaryAt(out, BuilderValue{value, insertionPoint}, IrOpcode::ABS);
}

void buildFrcAt(BuilderValue& out, IrValue* value, IrInstruction* insertionPoint) {
  buildUnaryAt(out, BuilderValue{value, insertionPoint}, IrOpcode::FRC);
}

void buildRcpAt(BuilderValue& out, IrValue* value, IrInstruction* insertionPoint) {
  buildUnaryAt(out, BuilderValue{value, insertionPoint}, IrOpcode::RCP);
}

// The insertion points of a, b and c are ignored, so those three values must already be computed
// ahead of d's point.
void buildCmovAt(BuilderValue& out, IrCompareCondition condition, const BuilderValue& a,
                 const BuilderValue& b, const BuilderValue& c, const BuilderValue& d) {
  checkInternal(a.value != nullptr && b.value != nullptr && c.value != nullptr &&
                d.value != nullptr);
  checkInternal(a.value->getType() == b.value->getType());
  checkInternal(c.value->getType() == d.value->getType());
  IrInstruction* cmov = IrCmovInstruction::createBefore(d.insertionPoint, c.value->getType(),
                                                        condition, c.value->getLocation());
  cmov->setOperand(0, a.value);
  cmov->setOperand(1, b.value);
  cmov->setOperand(2, c.value);
  cmov->setOperand(3, d.value);
  makeBuilderValue(out, cmov, d.insertionPoint);
}

void collectOperandTree(IrInstruction* root, OperandLeafList& leaves, bool acrossBlocks) {
  checkInternal(root != nullptr);
  InlineVector<IrValue*, 16> stack;
  stack.push_back(root);
  while (!stack.empty()) {
    IrValue* current = stack.back();
    stack.pop_back();
    auto* instruction = dyn_cast<IrInstruction>(current);
    // The root is expanded whatever its use count. An inner node with two or more uses stays a
    // leaf, since its value is needed elsewhere anyway. A root with fewer than two operands ends
    // up as its own single leaf.
    const bool expand =
        instruction != nullptr && instruction->getOpcode() == root->getOpcode() &&
        instruction->getOperandCount() >= 2 &&
        (instruction == root ||
         (instruction->getUseCount() < 2 &&
          (acrossBlocks || instruction->getBlock() == root->getBlock())));
    if (!expand) {
      leaves.push_back(current);
      continue;
    }
    // Operand 1 is pushed last and so popped first, which yields the leaves right to left.
    stack.push_back(instruction->getOperand(0));
    stack.push_back(instruction->getOperand(1));
  }
}

// For n values this inserts n - 1 instructions, and each must be available at `where`. A list
// taken straight from collectOperandTree is reversed: d, c, b, a becomes ((d op c) op b) op a, so
// the opcode must allow reordering.
IrValue* buildBinaryChain(IrInstruction* where, IrOpcode opcode, IrType* type,
                          const OperandLeafList& values) {
  checkInternal(!values.empty());
  IrValue* running = values[0];
  for (std::size_t i = 1; i < values.size(); ++i) {
    IrInstruction* instruction =
        IrBinaryInstruction::createBefore(where, opcode, type, running->getLocation());
    instruction->setOperand(0, running);
    instruction->setOperand(1, values[i]);
    running = instruction;
  }
  return running;
}

}  // namespace vorna
