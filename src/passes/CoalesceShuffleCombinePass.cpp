// "coalesce shuffle combine": constant-index coefficient accesses rewritten as SHUFs, then
// identity SHUFs bypassed and SHUF chains simplified until the block settles.
#include "passes/CoalesceShuffleCombinePass.h"

#include "ir/ComponentTracing.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// The index of a coefficient access, when it is a constant. An index the SHUF cannot name
// (the all-ones marker included) is a broken invariant.
bool getConstantIndex(const IrValue* index, std::uint32_t& out) {
  // False means the index is absent or known only at run time; `out` is then left unset, so
  // callers must test the result before they use it.
  if (index == nullptr || !index->isVectorConstant()) return false;
  out = getConstantIndexValue(index);
  // The comparison is unsigned, so all ones (0xFFFFFFFF) fails it just as 4 does, and callers can
  // use the result as a lane number from 0 to 3.
  if (out >= 4) raiseFatalError(FATAL_INTERNAL_ERROR);
  return true;
}

// Accepts vector-typed values only; a null value or another type fails the internal check.
std::uint32_t componentCountOf(const IrValue* value) {
  checkInternal(value != nullptr);
  const auto* type = dyn_cast<IrVectorType>(value->getType());
  checkInternal(type != nullptr);
  return type->getComponentCount();
}

// How many lanes of its operands the instruction reads.
std::uint32_t getLanesRead(const IrInstruction* instruction) {
  // A dot product's result width does not tell how many lanes it reads, so the opcode decides.
  switch (instruction->getOpcode()) {
  case IrOpcode::DOT2: return 2;
  case IrOpcode::DOT3: return 3;
  case IrOpcode::DOT4: return 4;
  default: break;
  }
  const auto* conv = dyn_cast<IrConvInstruction>(instruction);
  // A reinterpreting CONV may have a different lane count on each side; the operand's count is the
  // one that matters here.
  if (conv != nullptr && conv->isReinterpret()) return componentCountOf(conv->getOperand(0));
  return componentCountOf(instruction);
}

}  // namespace

// Only the low byte of the flag counts: 1 turns the mode on, while 0x100 leaves it off.
void createCoalesceShuffleCombinePass(PassRef& out, std::uint32_t coefficientsOnly) {
  out = PassRef(makeObject<CoalesceShuffleCombinePass>((coefficientsOnly & 0xFF) != 0));
}

CoalesceShuffleCombinePass::CoalesceShuffleCombinePass(bool coefficientsOnly)
    : BasicBlockPass("coalesce shuffle combine"), coefficientsOnly_(coefficientsOnly ? 1 : 0) {}

bool CoalesceShuffleCombinePass::runOnBasicBlock(IrBasicBlock& block) {
  for (IrInstruction* instruction = block.getFirstInstruction(); instruction != nullptr;) {
    // Taken before the lowering, which may erase the instruction. New SHUFs go in before it, so
    // this walk does not meet them.
    IrInstruction* next = instruction->getNext();
    if (instruction->isExtrCoeffInstruction()) lowerExtractCoefficient(instruction);
    else if (instruction->isInsCoeffInstruction()) lowerInsertCoefficient(instruction);
    instruction = next;
  }
  if (coefficientsOnly_ != 0) return true;

  for (IrInstruction* instruction : block) {
    // SHUFs are not in this list; the loop below handles them, and also erases those that lose
    // their last use here.
    if (instruction->isUnaryInstruction() || instruction->isBinaryInstruction() ||
        instruction->isPhiInstruction() || instruction->isConvInstruction() ||
        instruction->isCmovInstruction())
      bypassIdentityShuffleOperands(instruction);
  }

  // Erasing or replacing a SHUF can take the last use from one earlier in the block, which this
  // sweep has already passed. Hence sweeps repeat until one changes nothing.
  bool changed = true;
  while (changed) {
    changed = false;
    for (IrInstruction* instruction = block.getFirstInstruction(); instruction != nullptr;) {
      IrInstruction* next = instruction->getNext();
      if (instruction->isShufInstruction()) {
        if (!instruction->hasUses()) {
          instruction->eraseFromBlock();
          changed = true;
        } else if (instruction->hasMultipleUsers() ||
                   !instruction->getFirstUse()->getUser()->isShufInstruction()) {
          // A SHUF read by one SHUF is simplified from the end of its chain.
          changed |= replaceBySimplifiedShuffle(instruction);
        }
      }
      instruction = next;
    }
  }
  return true;
}

bool CoalesceShuffleCombinePass::lowerInsertCoefficient(IrInstruction* instruction) {
  checkInternal(instruction->getOperandCount() == 3);
  IrValue* vector = instruction->getOperand(0);
  IrValue* value = instruction->getOperand(1);
  const std::uint32_t count = componentCountOf(instruction);
  // With one lane the inserted value is the whole result, so even a run-time index is no obstacle.
  if (count == 1) {
    instruction->replaceAllUsesWith(value);
    instruction->eraseFromBlock();
    return true;
  }
  std::uint32_t index;
  if (!getConstantIndex(instruction->getOperand(2), index)) return false;
  IrShufInstruction* shuf = IrShufInstruction::createBefore(instruction, instruction->getType(), 2,
                                                            instruction->getLocation());
  shuf->setOperand(0, vector);
  shuf->setOperand(1, value);
  // Starts as a copy of the vector, then the indexed lane is redirected to lane 0 of the value.
  // For four lanes and index 2 the selectors end as {0,0}, {0,1}, {1,0}, {0,3}.
  for (std::uint32_t lane = 0; lane < count && lane < 4; ++lane)
    shuf->setSelector(lane, ShufSelector{0, lane});
  shuf->setSelector(index, ShufSelector{1, 0});
  instruction->replaceAllUsesWith(shuf);
  instruction->eraseFromBlock();
  // Only an operand that is itself a SHUF gives something to merge. The call may erase `shuf`, so
  // nothing may touch it afterwards.
  if (vector->isShufInstruction() || value->isShufInstruction()) replaceBySimplifiedShuffle(shuf);
  return true;
}

bool CoalesceShuffleCombinePass::lowerExtractCoefficient(IrInstruction* instruction) {
  checkInternal(instruction->getOperandCount() == 2);
  IrValue* vector = instruction->getOperand(0);
  const std::uint32_t count = componentCountOf(vector);
  auto* source = dyn_cast<IrShufInstruction>(vector);
  // When each lane of the source SHUF has the same selector, every index extracts the same
  // component, so the index is not examined and need not be constant.
  bool splat = source != nullptr;
  for (std::uint32_t lane = 1; splat && lane < count && lane < 4; ++lane)
    splat = source->getSelector(lane) == source->getSelector(0);
  if (count == 1 || splat) {
    instruction->replaceAllUsesWith(vector);
    instruction->eraseFromBlock();
    return true;
  }
  std::uint32_t index;
  if (!getConstantIndex(instruction->getOperand(1), index)) return false;
  // Each lane of the result reads the one extracted component.
  IrShufInstruction* shuf = IrShufInstruction::createSplatBefore(
      instruction, instruction->getType(), ShufComponent{vector, index},
      instruction->getLocation());
  instruction->replaceAllUsesWith(shuf);
  instruction->eraseFromBlock();
  if (source != nullptr) replaceBySimplifiedShuffle(shuf);
  return true;
}

bool CoalesceShuffleCombinePass::bypassIdentityShuffleOperands(IrInstruction* instruction) {
  // getLanesRead usually takes its count from the result, so the result has to be a vector.
  if (!instruction->getType()->isVector()) return false;
  const std::uint32_t lanes = getLanesRead(instruction);
  bool changed = false;
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
    IrValue* operand = instruction->getOperand(i);
    if (operand == nullptr || !operand->isShufInstruction()) continue;
    IrValue* source = nullptr;
    // A count outside 1 to 4 disqualifies the operand at once; with 0 lanes no source would ever
    // be found.
    bool identity = lanes >= 1 && lanes <= 4;
    for (std::uint32_t lane = 0; lane < lanes && identity; ++lane) {
      ComponentRef traced =
          findComponentSourceByValue(operand, lane, false, COMPONENT_TRACE_DEPTH_LIMIT);
      if (lane == 0) source = traced.value;
      // Each lane read must trace to the same value at its own position. A SHUF picking lanes 0,
      // 1, 0, 0 of v is an identity for an instruction that reads two lanes, but fails at lane 2
      // for one that reads four.
      identity = traced.value == source && traced.component == lane;
    }
    // If the trace ends at the operand itself there is nothing to bypass.
    if (identity && source != operand) {
      instruction->setOperand(i, source);
      changed = true;
    }
  }
  return changed;
}

// True means the SHUF has been erased and the caller's pointer is dead; false means no simpler
// form was found and it stays in place. Anything but a SHUF is a fatal error.
bool CoalesceShuffleCombinePass::replaceBySimplifiedShuffle(IrInstruction* instruction) {
  auto* shuf = dyn_cast<IrShufInstruction>(instruction);
  if (shuf == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  IrValue* simpler = simplifyShuffle(shuf);
  if (simpler == nullptr) return false;
  shuf->replaceAllUsesWith(simpler);
  shuf->eraseFromBlock();
  return true;
}

}  // namespace vorna
