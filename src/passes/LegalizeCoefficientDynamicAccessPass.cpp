// "legalize coefficient dynamic access": the chain starts from component 0 and each later
// component's CMOV wraps the previous result, so the last CMOV built decides first.
#include "passes/LegalizeCoefficientDynamicAccessPass.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

IrVectorType* vectorTypeOf(const IrValue* value) {
  checkInternal(value != nullptr);
  auto* type = dyn_cast<IrVectorType>(value->getType());
  checkInternal(type != nullptr);
  return type;
}

// The index as a one-component vector of the kind, unless it already has the very type.
IrValue* convertIndex(IrInstruction* position, IrValue* index, IrVectorType* vectorType) {
  checkInternal(index != nullptr);
  if (index->getType() == vectorType) return index;
  // The index takes the scalar kind of the vector, so with a float vector the comparisons are made
  // on floats.
  IrInstruction* conv = IrConvInstruction::createBefore(
      position, IrVectorType::get(vectorType->getScalarKind(), 1), position->getLocation());
  conv->setOperand(0, index);
  return conv;
}

// Yields `chosen` where index equals constant and `otherwise` elsewhere. With vector operands the
// choice is made for each component.
IrValue* selectOnIndex(IrInstruction* position, IrType* type, IrValue* index, IrValue* constant,
                       IrValue* chosen, IrValue* otherwise) {
  IrInstruction* cmov = IrCmovInstruction::createBefore(position, type, IrCompareCondition::EQ,
                                                        position->getLocation());
  cmov->setOperand(0, index);
  cmov->setOperand(1, constant);
  cmov->setOperand(2, chosen);
  cmov->setOperand(3, otherwise);
  return cmov;
}

// Builds the chain in front of the extract. For three components and index 2, the result starts as
// component 0, the test against 1 keeps it, and the test against 2 replaces it with component 2.
// An index that matches no test, such as 7, yields component 0.
IrValue* rewriteExtract(IrInstruction* extract) {
  IrValue* source = extract->getOperand(0);
  IrVectorType* sourceType = vectorTypeOf(source);
  IrValue* index = convertIndex(extract, extract->getOperand(1), sourceType);
  IrType* type = extract->getType();
  const SourceLocation location = extract->getLocation();
  IrValue* result = IrShufInstruction::createSplatBefore(extract, type, {source, 0}, location);
  for (std::uint32_t k = 1; k < sourceType->getComponentCount(); ++k) {
    IrValue* picked = IrShufInstruction::createSplatBefore(extract, type, {source, k}, location);
    // The constant takes the type of the converted index, so both sides of the comparison agree.
    IrValue* constant =
        IrVectorConstant::getOfTypeFromInt(index->getType(), static_cast<std::int32_t>(k));
    result = selectOnIndex(extract, type, index, constant, picked, result);
  }
  return result;
}

// Builds one candidate vector for each position and selects among them. For (a, b, c), value v and
// index 1, the chain starts at (v, b, c), the test against 1 takes (a, v, c), and the test against
// 2 keeps it. An index that matches no test leaves v in component 0.
IrValue* rewriteInsert(IrInstruction* insert) {
  IrValue* vector = insert->getOperand(0);
  IrValue* inserted = insert->getOperand(1);
  checkInternal(vector != nullptr && inserted != nullptr);
  IrVectorType* type = vectorTypeOf(insert);
  const std::uint32_t count = type->getComponentCount();
  // The lane array has four entries and is written at position k, so a larger count would run past
  // its end.
  checkInternal(count >= 1 && count <= 4);
  IrValue* index = convertIndex(insert, insert->getOperand(2), type);
  const SourceLocation location = insert->getLocation();
  // The CMOV compares by component, so the index is spread over all of them; each then makes the
  // same choice and the candidate is taken whole.
  IrValue* spread = IrShufInstruction::createSplatBefore(insert, type, {index, 0}, location);
  ShufComponent lanes[4] = {{inserted, 0}, {vector, 1}, {vector, 2}, {vector, 3}};
  IrValue* result = IrShufInstruction::createFromComponents(insert, type, lanes, location);
  for (std::uint32_t k = 1; k < count; ++k) {
    // The lanes are refilled in each round; otherwise the value inserted for the previous k would
    // remain in its lane.
    for (std::uint32_t lane = 0; lane < 4; ++lane) lanes[lane] = {vector, lane};
    lanes[k] = {inserted, 0};
    IrValue* picked = IrShufInstruction::createFromComponents(insert, type, lanes, location);
    IrValue* constant = IrVectorConstant::getOfTypeFromInt(type, static_cast<std::int32_t>(k));
    result = selectOnIndex(insert, type, spread, constant, picked, result);
  }
  return result;
}

}  // namespace

void createLegalizeCoefficientDynamicAccessPass(PassRef& out) {
  out = PassRef(makeObject<LegalizeCoefficientDynamicAccessPass>());
}

LegalizeCoefficientDynamicAccessPass::LegalizeCoefficientDynamicAccessPass()
    : BasicBlockPass("legalize coefficient dynamic access") {}

bool LegalizeCoefficientDynamicAccessPass::runOnBasicBlock(IrBasicBlock& block) {
  IrInstruction* instruction = block.getFirstInstruction();
  while (instruction != nullptr) {
    // Read before the erase. The replacement code goes in front of the old instruction, so the
    // walk does not come back to it.
    IrInstruction* next = instruction->getNext();
    IrValue* replacement = nullptr;
    if (instruction->isExtrCoeffInstruction())
      replacement = rewriteExtract(instruction);
    else if (instruction->isInsCoeffInstruction())
      replacement = rewriteInsert(instruction);
    if (replacement != nullptr) {
      // The uses must move to the replacement before the old instruction is erased.
      instruction->replaceAllUsesWith(replacement);
      instruction->eraseFromBlock();
    }
    instruction = next;
  }
  return true;
}

}  // namespace vorna
