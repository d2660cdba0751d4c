// "lower normalize": a backward walk over each block expands every NRM in place.
#include "passes/LowerNormalizePass.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Replaces each NRM by a dot product, a reciprocal square root and a multiplication.
// runOnBasicBlock goes from the last instruction to the first and hands each one to lowerNrm,
// which ignores other opcodes. Going backwards, an outer normalize is expanded while its operand
// is still an NRM, so it can bypass that operand. The inner one is reached later and simply erased
// if no use is left.
bool isNrm(const IrValue* value) {
  const auto* unary = dyn_cast<IrUnaryInstruction>(value);
  return unary != nullptr && unary->getOpcode() == IrOpcode::NRM;
}

IrVectorType* vectorTypeOf(const IrValue* value) {
  checkInternal(value != nullptr);
  auto* type = dyn_cast<IrVectorType>(value->getType());
  checkInternal(type != nullptr);
  return type;
}

}  // namespace

void createLowerNormalizePass(PassRef& out) { out = PassRef(makeObject<LowerNormalizePass>()); }

LowerNormalizePass::LowerNormalizePass() : BasicBlockPass("lower normalize") {}

bool LowerNormalizePass::runOnBasicBlock(IrBasicBlock& block) {
  for (IrInstruction* instruction = block.getLastInstruction(); instruction != nullptr;) {
    // Read before the expansion erases the instruction. What is inserted lies behind this point,
    // so the walk does not reach it.
    IrInstruction* previous = instruction->getPrevious();
    const auto* type = dyn_cast<IrVectorType>(instruction->getType());
    if (isNrm(instruction) && type != nullptr && type->getScalarKind() == IrScalarKind::FX10) {
      // The fixed-point kind has no reciprocal square root of its own.
      IrValue* source = instruction->getOperand(0);
      const SourceLocation location = instruction->getLocation();
      // The vector is widened to FP16, normalized there and converted back to its own type.
      IrInstruction* widened = IrConvInstruction::createBefore(
          instruction, IrVectorType::get(IrScalarKind::FP16, vectorTypeOf(source)->getComponentCount()),
          location);
      widened->setOperand(0, source);
      IrInstruction* normalized = IrUnaryInstruction::createBefore(
          instruction, IrOpcode::NRM, IrVectorType::get(IrScalarKind::FP16, type->getComponentCount()),
          location);
      normalized->setOperand(0, widened);
      IrInstruction* narrowed =
          IrConvInstruction::createBefore(instruction, instruction->getType(), location);
      narrowed->setOperand(0, normalized);
      instruction->replaceAllUsesWith(narrowed);
      instruction->eraseFromBlock();
      // The walk will not meet the new NRM, so it is expanded here.
      lowerNrm(normalized);
    } else {
      lowerNrm(instruction);
    }
    instruction = previous;
  }
  return true;
}

void LowerNormalizePass::lowerNrm(IrInstruction* instruction) {
  if (!isNrm(instruction)) return;
  // Covers an inner normalize whose only users have been redirected to its operand.
  if (!instruction->hasUses()) {
    instruction->eraseFromBlock();
    return;
  }
  IrVectorType* type = vectorTypeOf(instruction);
  const std::uint32_t count = type->getComponentCount();
  if (count == 1) {
    instruction->replaceAllUsesWith(
        IrVectorConstant::getSpecialOfType(type, SpecialConstant::ONE));
    instruction->eraseFromBlock();
    return;
  }

  // The normalize of a normalize is the normalize of the innermost operand.
  IrValue* x = instruction->getOperand(0);
  while (isNrm(x) && x->getType() == type) x = static_cast<IrInstruction*>(x)->getOperand(0);
  // From here x is the vector to scale, with any chain of NRMs of the same type skipped. An NRM of
  // another type ends the chain and is kept as the operand.
  checkInternal(x != nullptr);

  IrOpcode dotOpcode;
  switch (count) {
  case 2: dotOpcode = IrOpcode::DOT2; break;
  case 3: dotOpcode = IrOpcode::DOT3; break;
  case 4: dotOpcode = IrOpcode::DOT4; break;
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }

  // The sign does not change the squared length.
  IrValue* d = x;
  const auto* negation = dyn_cast<IrUnaryInstruction>(x);
  // Only the dot product drops the negation; the final product still multiplies x, so the
  // direction is kept. For x = -d with d = (3, 4), the dot product is 25, the reciprocal root 0.2
  // and the result (-0.6, -0.8). The negation must not change the type, as d takes the place of x
  // in the dot product.
  if (negation != nullptr && negation->getOpcode() == IrOpcode::NEG &&
      negation->getOperand(0) != nullptr && negation->getOperand(0)->getType() == x->getType())
    d = negation->getOperand(0);

  const SourceLocation location = instruction->getLocation();
  IrVectorType* scalarType = IrVectorType::get(type->getScalarKind(), 1);
  IrInstruction* dot = IrBinaryInstruction::createBefore(instruction, dotOpcode, scalarType, location);
  dot->setOperand(0, d);
  dot->setOperand(1, d);
  IrInstruction* rsq = IrUnaryInstruction::createBefore(instruction, IrOpcode::RSQ, scalarType, location);
  rsq->setOperand(0, dot);
  IrShufInstruction* broadcast = IrShufInstruction::createBefore(instruction, type, 1, location);
  broadcast->setOperand(0, rsq);
  // The root has one component, which is copied to all components of the result so that the
  // multiplication gets two operands of the same width.
  broadcast->setAllSelectors(ShufSelector{0, 0});
  IrInstruction* product = IrBinaryInstruction::createBefore(instruction, IrOpcode::MUL, type, location);
  product->setOperand(0, x);
  product->setOperand(1, broadcast);
  instruction->replaceAllUsesWith(product);
  instruction->eraseFromBlock();
}

}  // namespace vorna
