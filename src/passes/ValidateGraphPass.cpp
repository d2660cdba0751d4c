// "validate graph": operand definitions, per-class instruction checks, block edges and
// constant address bounds.
#include "passes/ValidateGraphPass.h"

#include <cmath>
#include <optional>

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticIds.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "passes/PassFactories.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Component 0 of an integer constant, sign-extended; of a float constant, truncated toward
// zero into the signed 32-bit range. False for any other index.
bool readConstantIndex(const IrValue* index, std::int64_t& value) {
  // Component 0 stands for the whole constant, whatever its width. The casts tell integer and
  // float constants apart, so any other value falls through to the false at the end.
  if (const auto* integer = dyn_cast<IrIntVectorConstant>(index)) {
    value = integer->getComponent(0)->getSignExtended();
    return true;
  }
  if (const auto* real = dyn_cast<IrFloatVectorConstant>(index)) {
    // Truncation makes 3.9 index 3 and -0.5 index 0, so the latter still passes the lower bound.
    double number = std::trunc(real->getComponent(0)->toDouble());
    // NaN compares false everywhere and lands below 0: out of bounds.
    if (!(number >= -2147483648.0)) number = -2147483648.0;
    // Both limits must be applied before the cast, because converting a double that does not fit
    // the integer type is undefined in C++. 1e300 becomes 2147483647.
    if (number > 2147483647.0) number = 2147483647.0;
    value = static_cast<std::int64_t>(number);
    return true;
  }
  // An index known only at run time is not judged; checkAddressBounds then just steps past it.
  return false;
}

}  // namespace

void createValidateGraphPass(PassRef& out, DiagnosticEngine* engine, std::uint8_t checkBounds) {
  out = PassRef(makeObject<ValidateGraphPass>(engine, checkBounds));
}

ValidateGraphPass::ValidateGraphPass(DiagnosticEngine* engine, std::uint8_t checkBounds)
    : ReadOnlyModulePass("validate graph"), engine_(engine), checkBounds_(checkBounds) {}

// Registers the module-wide ids first, then validates function by function. The first block that
// answers false ends the run, while a broken definition raises a fatal error instead of returning.
bool ValidateGraphPass::inspectModule(IrModule& module) {
  // checkAddressBounds dereferences the engine to report, so a null engine is accepted only with
  // bounds checking off.
  checkInternal(engine_ != nullptr || checkBounds_ == 0);
  // Ids left from a former run would make an undefined operand look defined.
  knownValues_.clear();
  position_ = Position();
  for (IrTemp* temp = module.getFirstTemp(); temp != nullptr; temp = temp->getNext())
    knownValues_.insert(temp->getId());
  for (IrSampler* sampler = module.getFirstSampler(); sampler != nullptr;
       sampler = sampler->getNext())
    knownValues_.insert(sampler->getId());
  for (IrConstantBuffer* buffer = module.getFirstConstantBuffer(); buffer != nullptr;
       buffer = buffer->getNext()) {
    knownValues_.insert(buffer->getId());
    for (IrGlobalConstant* member = buffer->getFirstMember(); member != nullptr;
         member = member->getNext())
      knownValues_.insert(member->getId());
  }
  // Every function is registered before any body is walked, so a body may name a function that
  // comes later in the list.
  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext())
    knownValues_.insert(function->getId());

  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    // Built only when there is an engine, and destroyed at the end of each iteration or on the
    // early return.
    std::optional<FunctionDiagnosticScope> scope;
    if (engine_ != nullptr) scope.emplace(engine_, function);
    position_.function = function;
    for (IrArgument* argument = function->getFirstArgument(); argument != nullptr;
         argument = argument->getNext())
      knownValues_.insert(argument->getId());
    for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr;
         block = block->getNext()) {
      if (!validateBlock(*block)) return false;
    }
    // Arguments are known only while their own function is walked; left in the set, they would
    // hide a use from another function.
    for (IrArgument* argument = function->getFirstArgument(); argument != nullptr;
         argument = argument->getNext())
      knownValues_.erase(argument->getId());
  }
  return true;
}

bool ValidateGraphPass::validateBlock(IrBasicBlock& block) {
  earlierInBlock_.startWalk();
  position_.block = &block;
  for (IrInstruction* instruction : block) {
    position_.instruction = instruction;
    position_.operand = NO_OPERAND;
    // Bounds come before the operand checks, so an out-of-range index is reported as the program's
    // error before this instruction's operands can raise an internal one.
    if (checkBounds_ != 0 && instruction->isMemoryInstruction() &&
        !checkAddressBounds(instruction))
      return false;
    for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
      position_.operand = i;
      if (!checkOperandDefinition(instruction, instruction->getOperand(i)))
        raiseFatalError(FATAL_INTERNAL_ERROR);
    }
    position_.operand = NO_OPERAND;
    instruction->verify();
    // Marked last, after its operands were checked, so an instruction that uses its own result
    // does not count as defined earlier.
    earlierInBlock_.mark(instruction->getId());
  }
  position_.instruction = nullptr;
  return block.verifyEdges();
}

bool ValidateGraphPass::checkOperandDefinition(IrInstruction* instruction, IrValue* operand) {
  checkInternal(instruction != nullptr);
  // A phi takes its values along incoming edges, so in a loop an operand may be defined further
  // down. The null check below is skipped for it too.
  if (instruction->isPhiInstruction()) return true;
  checkInternal(operand != nullptr);
  // The cheap lookups go first; the backward walk over the blocks is left for operands they cannot
  // settle.
  if (operand->isVectorConstant() || knownValues_.count(operand->getId()) != 0) return true;
  if (operand->isInstruction() && earlierInBlock_.isMarked(operand->getId())) return true;
  // A definition in another block is looked for by the block it names, and only that
  // block's instructions are searched; should they not hold it, the full search decides.
  if (operand->isInstruction() && findDefinitionBackwards(instruction, operand, true)) return true;
  if (findDefinitionBackwards(instruction, operand, false)) return true;
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

bool ValidateGraphPass::findDefinitionBackwards(IrInstruction* instruction, IrValue* operand,
                                                bool onlyNamedBlock) {
  // Backwards over every path that reaches the instruction; the instruction's own block
  // is searched once, from just before the instruction.
  const IrBasicBlock* named =
      onlyNamedBlock ? static_cast<IrInstruction*>(operand)->getBlock() : nullptr;
  Vector<IrBasicBlock*> worklist;
  // A separate set of marks from earlierInBlock_, which validateBlock is still using while this
  // search runs.
  visitedBlocks_.startWalk();
  worklist.push_back(instruction->getBlock());
  while (!worklist.empty()) {
    IrBasicBlock* block = worklist.back();
    worklist.pop_back();
    // A block already reached is skipped, which is what ends the walk in a graph with loops.
    if (!visitedBlocks_.mark(block->getId())) continue;
    if (!onlyNamedBlock || block == named) {
      IrInstruction* candidate = block == instruction->getBlock() ? instruction->getPrevious()
                                                                  : block->getLastInstruction();
      // One path that holds the definition is enough; the search does not ask that every path pass
      // through it.
      for (; candidate != nullptr; candidate = candidate->getPrevious())
        if (candidate == operand) return true;
    }
    // Predecessors are followed even from blocks whose instructions were not searched, so the
    // named block counts only if it can reach the instruction.
    for (IrBasicBlock* predecessor : block->getPredecessors()) worklist.push_back(predecessor);
  }
  return false;
}

bool ValidateGraphPass::checkAddressBounds(IrInstruction* instruction) {
  if (instruction->isTexLdInstruction()) return true;
  // A store has its address in operand 1, the other instructions checked here in operand 0.
  IrValue* address = instruction->getOperand(instruction->isStInstruction() ? 1 : 0);
  checkInternal(address != nullptr);
  indices_.clear();
  IrValue* root = getAddressIndexList(address, indices_);
  // The type is walked down one level per index, each checked against its own level. With 4
  // elements of 3 each, indices 1 and 3 fail at the second level, although 1 * 3 + 3 = 6 is below
  // 12.
  const IrType* current = root->getType();
  for (IrValue* index : indices_) {
    if (current == nullptr) break;
    std::int64_t value = 0;
    if (readConstantIndex(index, value) &&
        (value < 0 || value >= static_cast<std::int64_t>(current->getElementCount()))) {
      SourceLocation location = instruction->getLocation();
      DiagnosticBuilder::startAt(*engine_, location, diag::optimizer::ARRAY_SUBSCRIPT_OUT_OF_BOUNDS)
          .addTokenRangeAt(location)
          .emit();
      return false;
    }
    const IrType* next = current->getElementTypeForIndex(index);
    // Below a level that is not composite there is no element count to compare with, so the loop
    // stops there.
    current = next != nullptr && next->isComposite() ? next : nullptr;
  }
  return true;
}

}  // namespace vorna
