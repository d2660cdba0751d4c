// The IR verifier for the tests, and the watcher that runs it after every pass of a list.
#include "support/IrVerification.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstruction.h"
#include "ir/IrModule.h"
#include "ir/Pass.h"
#include "passes/ValidateGraphPass.h"
#include "support/Casting.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "support/WalkMarks.h"

namespace vorna::testing {

namespace {

void describeValue(std::ostringstream& out, const IrValue* value) {
  out << '%' << value->getId();
  if (const auto* instruction = dyn_cast<IrInstruction>(value)) {
    out << ' ' << getOpcodeName(instruction->getOpcode());
    if (instruction->getBlock() == nullptr) out << " outside any block";
  }
}

// "in main, block %4, at %12 ADD: operand 1 (%9 MUL)", as far as the position goes.
std::string describePlace(const ValidateGraphPass::Position& position) {
  std::ostringstream out;
  const IrFunction* function = position.function;
  out << "in " << (function == nullptr ? "the module" : function->hasName() ? function->getName() : "<unnamed>");
  if (position.block == nullptr) return out.str();
  out << ", block %" << position.block->getId();
  const IrInstruction* instruction = position.instruction;
  if (instruction == nullptr) return out.str();
  out << ", at ";
  describeValue(out, instruction);
  if (position.operand == ValidateGraphPass::NO_OPERAND) return out.str();
  out << ": operand " << position.operand;
  const IrValue* operand =
      position.operand < instruction->getOperandCount() ? instruction->getOperand(position.operand) : nullptr;
  if (operand != nullptr) {
    out << " (";
    describeValue(out, operand);
    out << ")";
  }
  return out.str();
}

// What the verifier found broken at the position where it stopped.
std::string describeFailure(const ValidateGraphPass::Position& position) {
  const std::string place = describePlace(position);
  if (position.block == nullptr) return place + ": a broken graph outside the blocks";
  if (position.instruction == nullptr) return place + ": the block's edges disagree with its neighbours'";
  if (position.operand == ValidateGraphPass::NO_OPERAND)
    return place + ": fails the checks of its instruction class";
  const IrInstruction* instruction = position.instruction;
  if (position.operand >= instruction->getOperandCount() || instruction->getOperand(position.operand) == nullptr)
    return place + " is missing";
  return place + " has no definition on a path before it";
}

// "Validate graph" leaves PHI operands alone; the tests hold them to the rules of SSA form as
// well: the PHIs open their block, and an operand that an instruction gives is computed in the
// function, on a path to the end of the predecessor whose edge it belongs to.
std::string checkPhis(IrModule& module) {
  // The module's containers, so that a compile verified on the way takes no memory the
  // module's callbacks do not give.
  WalkMarks inFunction;
  WalkMarks seen;
  Vector<const IrBasicBlock*> worklist;
  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    inFunction.startWalk();
    for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr; block = block->getNext())
      inFunction.mark(block->getId());
    for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr; block = block->getNext()) {
      bool opening = true;
      for (IrInstruction* instruction : *block) {
        if (!instruction->isPhiInstruction()) {
          opening = false;
          continue;
        }
        ValidateGraphPass::Position position;
        position.function = function;
        position.block = block;
        position.instruction = instruction;
        if (!opening) return describePlace(position) + ": a PHI after a non-PHI instruction";
        for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
          const IrValue* value = instruction->getOperand(i);
          if (value == nullptr || !value->isInstruction()) continue;
          position.operand = i;
          const IrBasicBlock* home = cast<IrInstruction>(value)->getBlock();
          if (home == nullptr || !inFunction.isMarked(home->getId()))
            return describePlace(position) + " is computed outside the function's blocks";
          if (i >= block->getPredecessorCount()) continue;
          // Backwards from the edge's predecessor to the operand's block.
          seen.startWalk();
          worklist.assign(1, block->getPredecessor(i));
          bool found = false;
          while (!worklist.empty() && !found) {
            const IrBasicBlock* at = worklist.back();
            worklist.pop_back();
            if (!seen.mark(at->getId())) continue;
            found = at == home;
            for (const IrBasicBlock* predecessor : at->getPredecessors()) worklist.push_back(predecessor);
          }
          if (!found)
            return describePlace(position) + " is not computed on a path to the end of block %" +
                   std::to_string(block->getPredecessor(i)->getId());
        }
      }
    }
  }
  return "";
}

}  // namespace

std::string verifyIr(IrModule& module) {
  ValidateGraphPass verifier(nullptr, 0);
  std::uint32_t code = 0;
  {
    // The verifier's own recovery point, so that the compile's keeps its code.
    RecoveryPoint point;
    RecoveryScope scope(&point);
    try {
      verifier.inspectModule(module);
    } catch (const FatalErrorSignal& signal) {
      code = signal.code;
    }
  }
  if (code == 0) return checkPhis(module);
  // Running out of memory says nothing of the graph: the compile ends as it would have.
  if (code != FATAL_INTERNAL_ERROR) raiseFatalError(code);
  return describeFailure(verifier.getPosition());
}

PassListVerification::PassListVerification() : previous_(getOptimizationListWatcher()) {
  setOptimizationListWatcher(this);
}

PassListVerification::~PassListVerification() { setOptimizationListWatcher(previous_); }

PassListVerificationPause::PassListVerificationPause() : paused_(getOptimizationListWatcher()) {
  setOptimizationListWatcher(nullptr);
}

PassListVerificationPause::~PassListVerificationPause() { setOptimizationListWatcher(paused_); }

void PassListVerification::afterPass(const Pass& pass, std::uint32_t position, IrModule& module) {
  const std::string broken = verifyIr(module);
  if (broken.empty()) return;
  ADD_FAILURE() << "#" << position << " " << pass.getName() << ": verifier says " << broken;
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

}  // namespace vorna::testing
