// "optimize face binding": face comparisons with zero read the back-face control value.
#include "targetpasses/OptimizeFaceBindingPass.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "passes/PassFactories.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/GpuTargetDescription.h"
#include "targetpasses/ProgramQueries.h"

namespace vorna {

namespace {

// Replaces strict comparisons of the FACE input with zero, in compares and one-component
// conditional moves, by an equality test on the target's back-face control value. Each block is
// walked once and rewriteComparison does the matching: one operand must be a face value, possibly
// behind floating conversions, and the other a zero constant. The comparison is first turned so
// that the face stands on the left, which leaves two cases to translate. Initialization provides
// the target whose built-in table describes the control value.
bool isFloatScalarKind(const IrType* type) {
  const auto* vector = dyn_cast<IrVectorType>(type);
  if (vector == nullptr) return false;
  switch (vector->getScalarKind()) {
  case IrScalarKind::FP64:
  case IrScalarKind::FP32:
  case IrScalarKind::FP16:
  case IrScalarKind::FX10:
    return true;
  default:
    return false;
  }
}

// A vector passes only when all its components are zero.
bool isZeroConstant(const IrValue* value) {
  const auto* constant = dyn_cast<IrVectorConstant>(value);
  return constant != nullptr && constant->allComponentsAre(SpecialConstant::ZERO);
}

}  // namespace

PassRef createOptimizeFaceBindingPass(const TargetPassContext& context) {
  return PassRef(makeObject<OptimizeFaceBindingPass>(context));
}

void createOptimizeFaceBindingPass(PassRef& out, const TargetPassContext* context) {
  checkInternal(context != nullptr);
  out = createOptimizeFaceBindingPass(*context);
}

OptimizeFaceBindingPass::OptimizeFaceBindingPass(const TargetPassContext& context)
    : BasicBlockPass(PASS_NAME), moduleTarget_(context.target) {}

bool OptimizeFaceBindingPass::doInitialization(IrModule& module) {
  module_ = &module;
  target_ = moduleTarget_;
  return true;
}

bool OptimizeFaceBindingPass::doFinalization(IrModule&) {
  module_ = nullptr;
  target_ = nullptr;
  return true;
}

// Accepts a load of the face input, directly or through a chain of conversions between floating
// kinds. These keep the sign, which is what a strict comparison with zero depends on. A
// reinterpretation or a step through an integer kind is refused, since the sign need not survive
// it.
bool OptimizeFaceBindingPass::isFaceValue(const IrValue* value) {
  if (value == nullptr) return false;
  if (value->isLdInstruction()) {
    const IrValue* address = cast<IrInstruction>(value)->getOperand(0);
    return beginsWithVarying(address, VaryingSemantic::FACE);
  }
  if (const auto* conversion = dyn_cast<IrConvInstruction>(value)) {
    if (conversion->isReinterpret() || conversion->getOperandCount() != 1) return false;
    const IrValue* source = conversion->getOperand(0);
    return source != nullptr && isFloatScalarKind(conversion->getType()) &&
           isFloatScalarKind(source->getType()) && isFaceValue(source);
  }
  return false;
}

bool OptimizeFaceBindingPass::runOnBasicBlock(IrBasicBlock& block) {
  IrInstruction* next = nullptr;
  for (IrInstruction* instruction = block.getFirstInstruction(); instruction != nullptr;
       instruction = next) {
    // Read first, because rewriteComparison may erase the instruction.
    next = instruction->getNext();
    rewriteComparison(instruction);
  }
  return true;
}

// True only when the instruction was replaced; each false return comes before anything is created
// or changed.
bool OptimizeFaceBindingPass::rewriteComparison(IrInstruction* instruction) {
  auto* compare = dyn_cast<IrCmpInstruction>(instruction);
  auto* select = dyn_cast<IrCmovInstruction>(instruction);
  if (select != nullptr) {
    const auto* type = dyn_cast<IrVectorType>(select->getType());
    // The control value is a single UINT16, so a select over several components is left alone.
    if (type == nullptr || type->getComponentCount() != 1) return false;
  } else if (compare == nullptr) {
    return false;
  }
  if (instruction->getOperandCount() < 2) return false;
  IrValue* a = instruction->getOperand(0);
  IrValue* b = instruction->getOperand(1);
  const bool faceA = isFaceValue(a);
  const bool faceB = isFaceValue(b);
  // Exactly one side must be the face: with neither there is nothing to rewrite, and with both
  // there is no zero to compare with.
  if (faceA == faceB) return false;
  IrCompareCondition condition = compare != nullptr ? compare->getCondition()
                                                     : select->getCondition();
  if (condition != IrCompareCondition::LT && condition != IrCompareCondition::GT) return false;
  IrValue* other = b;
  if (faceB) {
    other = a;
    // Exchanging the sides mirrors the condition: 0 < face becomes face > 0.
    condition = condition == IrCompareCondition::LT ? IrCompareCondition::GT
                                                    : IrCompareCondition::LT;
  }
  if (!isZeroConstant(other)) return false;
  checkInternal(target_ != nullptr);

  const SourceLocation location = instruction->getLocation();
  IrType* controlType = IrVectorType::get(IrScalarKind::UINT16, 1);
  const TargetBuiltinEntry& entry = target_->getBuiltinTable().getEntry(BUILTIN_BFACE_CTRL);
  IrIntrinInstruction* control = IrIntrinInstruction::createBefore(
      instruction, entry.id, entry.name, 0, 0, 0, controlType, location);
  IrValue* zero = IrVectorConstant::getSplatOfType(controlType, 0, 0, 0.0);
  // A front face has control value 0.
  const IrCompareCondition test =
      condition == IrCompareCondition::GT ? IrCompareCondition::EQ : IrCompareCondition::NE;
  // Traced through, face > 0 becomes control == 0, which holds for a front face, and face < 0
  // becomes control != 0.
  IrInstruction* replacement = nullptr;
  if (select != nullptr) {
    IrCmovInstruction* rebuilt =
        IrCmovInstruction::createBefore(instruction, select->getType(), test, location);
    rebuilt->setOperandCount(4);
    rebuilt->setOperand(0, control);
    rebuilt->setOperand(1, zero);
    // The new test is true exactly when the old one was meant to be, so the two selected values
    // keep their order.
    rebuilt->setOperand(2, select->getOperand(2));
    rebuilt->setOperand(3, select->getOperand(3));
    replacement = rebuilt;
  } else {
    IrCmpInstruction* rebuilt = IrCmpInstruction::createBefore(instruction, test, location);
    rebuilt->setOperandCount(2);
    rebuilt->setOperand(0, control);
    rebuilt->setOperand(1, zero);
    // A compare may carry a third operand that its result is combined with. When that slot exists
    // but is empty, the operation alone is copied, so the rebuilt compare keeps it.
    if (compare->getOperandCount() > 2) {
      if (compare->getOperand(2) != nullptr)
        rebuilt->setCombine(compare->getOperand(2), compare->getCombineOperation());
      else
        rebuilt->setCombineOperation(compare->getCombineOperation());
    }
    replacement = rebuilt;
  }
  // Only the comparison goes; the face load and its conversions stay in the block, even if nothing
  // uses them now.
  instruction->replaceAllUsesWith(replacement);
  instruction->eraseFromBlock();
  return true;
}

}  // namespace vorna
