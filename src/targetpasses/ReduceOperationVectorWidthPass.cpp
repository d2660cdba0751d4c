// "reduce operation vector width": operations narrowed to the components read.
#include "targetpasses/ReduceOperationVectorWidthPass.h"

#include "ir/ComponentTracing.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "passes/PassFactories.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Operations that mix components, or whose lanes depend on their neighbours, keep their width.
bool mixesComponents(IrOpcode opcode) {
  switch (opcode) {
  case IrOpcode::DDX:
  case IrOpcode::DDY:
  case IrOpcode::NRM:
  case IrOpcode::DOT2:
  case IrOpcode::DOT3:
  case IrOpcode::DOT4:
    return true;
  default:
    return false;
  }
}

// A reinterpreting conversion passes on bits rather than lane values, so a result lane need not
// come from the same lane of the operand.
bool isNarrowable(const IrInstruction* instruction) {
  if (mixesComponents(instruction->getOpcode())) return false;
  if (const auto* conversion = dyn_cast<IrConvInstruction>(instruction))
    return !conversion->isReinterpret();
  return instruction->isUnaryInstruction() || instruction->isBinaryInstruction() ||
         instruction->isCmovInstruction();
}

}  // namespace

PassRef createReduceOperationVectorWidthPass() {
  return PassRef(makeObject<ReduceOperationVectorWidthPass>());
}

void createReduceOperationVectorWidthPass(PassRef& out) {
  out = createReduceOperationVectorWidthPass();
}

void ReduceOperationVectorWidthPass::getAnalysisUsage(AnalysisUsage& usage) const {
  // Only instructions inside blocks are replaced or removed; the blocks and the edges between them
  // stay as they are.
  usage.setPreservesAll();
}

bool ReduceOperationVectorWidthPass::runOnFunction(IrFunction& function) {
  // Narrowing one operation puts SHUFs on its operands, which may make those narrowable in turn.
  // If a MUL feeds only an ADD of which one lane is read, the first sweep narrows the ADD and a
  // later one the MUL.
  bool changed = true;
  while (changed) {
    changed = false;
    for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr;
         block = block->getNext())
      for (IrInstruction* instruction = block->getFirstInstruction(); instruction != nullptr;) {
        // Taken first because the instruction may be erased below. Replacements go in before the
        // instruction, so this sweep does not visit them.
        IrInstruction* next = instruction->getNext();
        const auto* type = dyn_cast<IrVectorType>(instruction->getType());
        if (type == nullptr) {
          instruction = next;
          continue;
        }
        if (!instruction->hasUses() && !instruction->hasSideEffects()) {
          instruction->eraseFromBlock();
        } else if (auto* shuf = dyn_cast<IrShufInstruction>(instruction)) {
          if (IrValue* simpler = simplifyShuffle(shuf)) {
            shuf->replaceAllUsesWith(simpler);
            shuf->eraseFromBlock();
            changed = true;
          }
        } else if (type->getComponentCount() > 1 && isNarrowable(instruction) &&
                   narrowOperation(instruction)) {
          changed = true;
        }
        instruction = next;
      }
  }
  return true;
}

// Checks everything first, then builds the operand SHUFs and the narrow operation, and last
// renumbers the selectors of the readers. Nothing is created until the last check has passed, so
// false leaves the block unchanged.
bool ReduceOperationVectorWidthPass::narrowOperation(IrInstruction* instruction) {
  const auto* type = cast<IrVectorType>(instruction->getType());
  const std::uint32_t n = type->getComponentCount();
  bool read[4] = {false, false, false, false};
  for (IrUse* use : instruction->uses()) {
    const auto* shuf = dyn_cast<IrShufInstruction>(use->getUser());
    if (shuf == nullptr) return false;
    for (std::uint32_t lane = 0; lane < shuf->getResultComponentCount(); ++lane) {
      const ShufSelector selector = shuf->getSelector(lane);
      // A selector counts only if it names this instruction and a lane that exists; a SHUF may
      // read other values through its other operands.
      if (selector.operand < shuf->getOperandCount() &&
          shuf->getOperand(selector.operand) == instruction && selector.component < n)
        read[selector.component] = true;
    }
  }
  // Two maps between old and new lanes. If lanes 0 and 3 of four are read, m is 2, oldComponent
  // starts 0, 3 and newPosition[3] is 1.
  std::uint32_t oldComponent[4] = {};
  std::uint32_t newPosition[4] = {};
  std::uint32_t m = 0;
  for (std::uint32_t c = 0; c < n; ++c)
    if (read[c]) {
      oldComponent[m] = c;
      newPosition[c] = m++;
    }
  // Each success makes the operation strictly narrower, so repeated sweeps cannot narrow the same
  // computation forever.
  if (m == 0 || m >= n) return false;
  // An operand narrower than the result has no lane to pick for some read component.
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
    const IrValue* operand = instruction->getOperand(i);
    const auto* operandType = operand != nullptr ? dyn_cast<IrVectorType>(operand->getType())
                                                 : nullptr;
    // oldComponent is ascending, so its last entry is the highest lane read, and testing that one
    // covers the others.
    if (operandType == nullptr || operandType->getComponentCount() <= oldComponent[m - 1])
      return false;
  }

  const SourceLocation location = instruction->getLocation();
  // The operand SHUFs first, in operand order, then the operation over them.
  InlineVector<IrShufInstruction*, 4> picks;
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
    IrValue* operand = instruction->getOperand(i);
    const auto* operandType = cast<IrVectorType>(operand->getType());
    // The SHUF takes the scalar kind of the operand, not of the result: for a CONV the two can
    // differ.
    IrShufInstruction* pick = IrShufInstruction::createBefore(
        instruction, IrVectorType::get(operandType->getScalarKind(), m), 1, location);
    pick->setOperand(0, operand);
    for (std::uint32_t j = 0; j < m; ++j) pick->setSelector(j, ShufSelector{0, oldComponent[j]});
    picks.push_back(pick);
  }
  IrType* narrowType = IrVectorType::get(type->getScalarKind(), m);
  IrInstruction* narrowed = nullptr;
  if (instruction->isUnaryInstruction()) {
    narrowed = IrUnaryInstruction::createBefore(instruction, instruction->getOpcode(), narrowType,
                                                location);
  } else if (instruction->isBinaryInstruction()) {
    narrowed = IrBinaryInstruction::createBefore(instruction, instruction->getOpcode(),
                                                 narrowType, location);
  } else if (instruction->isConvInstruction()) {
    narrowed = IrConvInstruction::createBefore(instruction, narrowType, location);
  } else if (const auto* cmov = dyn_cast<IrCmovInstruction>(instruction)) {
    // The condition is handed over as it is; only the picked operands are narrowed.
    narrowed =
        IrCmovInstruction::createBefore(instruction, narrowType, cmov->getCondition(), location);
  } else {
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  for (std::uint32_t i = 0; i < picks.size(); ++i) narrowed->setOperand(i, picks[i]);

  // Each reading SHUF once, however many of its operands name the operation.
  InlineVector<IrShufInstruction*, 8> readers;
  for (IrUse* use : instruction->uses()) {
    auto* shuf = cast<IrShufInstruction>(use->getUser());
    bool seen = false;
    // Duplicates must go because renumbering twice goes wrong. With lanes 0 and 3 read, a selector
    // of 3 becomes 1, and a second round would turn that 1 into newPosition[1], which is 0. The
    // list is also built before the uses move to the new operation.
    for (IrShufInstruction* reader : readers) seen = seen || reader == shuf;
    if (!seen) readers.push_back(shuf);
  }
  instruction->replaceAllUsesWith(narrowed);
  instruction->eraseFromBlock();
  for (IrShufInstruction* shuf : readers) {
    for (std::uint32_t lane = 0; lane < shuf->getResultComponentCount(); ++lane) {
      ShufSelector selector = shuf->getSelector(lane);
      // The operands already name the narrowed operation here, hence the comparison with it.
      // Selectors for other operands keep their component.
      if (selector.operand >= shuf->getOperandCount() ||
          shuf->getOperand(selector.operand) != narrowed || selector.component >= n)
        continue;
      selector.component = newPosition[selector.component];
      shuf->setSelector(lane, selector);
    }
  }
  return true;
}

}  // namespace vorna
