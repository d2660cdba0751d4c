// The pass "finalize unparse".
#include "irgen/FinalizeUnparsePass.h"

#include <utility>

#include "ir/AggregateAddressing.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

// Tidies each function in a fixed order. Walking from the entry block records predecessor edges
// and rewrites boolean conversions on the way; those edges then show which blocks are unreachable.
// Next, void arguments are dropped and the calls rebuilt to match. Last, arguments of the module's
// first function that other functions also use move to module-level temporaries, a step that
// relies on the exit block's recorded predecessors.
PassRef createFinalizeUnparsePass() { return PassRef(makeObject<FinalizeUnparsePass>()); }

// A function without blocks is left entirely alone, void arguments included. The result is true on
// each path and does not tell whether anything changed.
bool FinalizeUnparsePass::runOnFunction(IrFunction& function) {
  if (function.getFirstBlock() == nullptr) return true;
  linkPredecessors(nullptr, function.getEntryBlock());
  deleteUnreachableBlocks(function);
  removeVoidArguments(function);
  IrModule* module = function.getModule();
  if (module != nullptr && module->getFirstFunction() == &function) {
    for (IrArgument* argument = function.getFirstArgument(); argument != nullptr;) {
      IrArgument* next = argument->getNext();
      for (IrUse* use : argument->uses()) {
        IrInstruction* user = use->getUser();
        checkInternal(user != nullptr);
        // A single use from another function is enough, because promotion redirects all uses of
        // the argument. The loop must stop right after it, since the use list being walked has
        // just been emptied.
        if (user->getFunction() != &function) {
          promoteEntryArgument(function, argument);
          break;
        }
      }
      argument = next;
    }
  }
  return true;
}

void FinalizeUnparsePass::linkPredecessors(IrBasicBlock* predecessor, IrBasicBlock* block) {
  // Loops make the graph cyclic and bodies can be long chains: an explicit stack of edges.
  Vector<std::pair<IrBasicBlock*, IrBasicBlock*>> edges;
  edges.emplace_back(predecessor, block);
  while (!edges.empty()) {
    auto [from, to] = edges.back();
    edges.pop_back();
    checkInternal(to != nullptr);
    // The null predecessor marks the start of the walk: the entry block is scanned without gaining
    // an edge.
    if (from != nullptr) {
      bool known = false;
      for (IrBasicBlock* existing : to->getPredecessors())
        if (existing == from) known = true;
      // An edge already recorded ends the walk along it, which is what makes loops terminate. It
      // also means the lists must start out empty, or the blocks behind a recorded edge are not
      // visited. In a diamond A to B and C, both to D, D gets B and then C as predecessors and is
      // scanned twice; the second scan finds its conversions already replaced.
      if (known) continue;
      to->addPredecessor(from);
    }
    for (IrInstruction* instruction = to->getFirstInstruction(); instruction != nullptr;) {
      // Taken first because the replacement erases the current instruction.
      IrInstruction* next = instruction->getNext();
      if (auto* conversion = dyn_cast<IrConvInstruction>(instruction)) {
        const auto* type = dyn_cast<IrVectorType>(conversion->getType());
        if (type != nullptr && type->getScalarKind() == IrScalarKind::BOOL)
          replaceBoolConversion(conversion);
      }
      instruction = next;
    }
    // Pushed in reverse so that the first successor is walked first.
    for (std::uint32_t i = to->getSuccessorCount(); i > 0; --i)
      edges.emplace_back(to, to->getSuccessor(i - 1));
  }
}

// Conversion to bool is a test against zero, not a truncation: 0.5 must give 1, whereas cutting
// off the fraction would give 0. The select compares operand 0 with operand 1 and yields operand 2
// where they differ, otherwise operand 3.
void FinalizeUnparsePass::replaceBoolConversion(IrConvInstruction* conversion) {
  IrValue* operand = conversion->getOperand(0);
  checkInternal(operand != nullptr && operand->getType()->isVector());
  IrType* resultType = conversion->getType();
  const std::uint32_t count = cast<IrVectorType>(resultType)->getComponentCount();
  IrCmovInstruction* select = IrCmovInstruction::createBefore(
      conversion, resultType, IrCompareCondition::NE, conversion->getLocation());
  IntegerConstant trueValue;
  trueValue.initUnsigned(1, 1);
  IntegerConstant falseValue;
  falseValue.initUnsigned(1, 0);
  select->setOperand(0, operand);
  // The zero has the operand's type because the comparison happens there; the two results below
  // follow the component count of the boolean type.
  select->setOperand(1, IrVectorConstant::getSpecialOfType(operand->getType(), SpecialConstant::ZERO));
  select->setOperand(2, IrIntVectorConstant::getSplat(trueValue, count));
  select->setOperand(3, IrIntVectorConstant::getSplat(falseValue, count));
  conversion->replaceAllUsesWith(select);
  conversion->eraseFromBlock();
}

// The entry block is skipped because it may rightly have no predecessor, and the exit block is
// kept even if nothing reaches it. One pass is enough: edges were recorded only from reached
// blocks, so each block of a dead chain or dead loop has a count of zero.
void FinalizeUnparsePass::deleteUnreachableBlocks(IrFunction& function) {
  IrBasicBlock* exit = function.getExitBlock();
  for (IrBasicBlock* block = function.getEntryBlock()->getNext(); block != nullptr && block != exit;) {
    IrBasicBlock* next = block->getNext();
    if (block->getPredecessorCount() == 0) {
      function.removeBlock(block);
      destroyObject(block);
    }
    block = next;
  }
}

void FinalizeUnparsePass::removeVoidArguments(IrFunction& function) {
  Set<std::uint32_t> removed;
  // Counts original positions, removed arguments included, so that it can be matched with the
  // operand indices of the old calls.
  std::uint32_t position = 0;
  for (IrArgument* argument = function.getFirstArgument(); argument != nullptr; ++position) {
    IrArgument* next = argument->getNext();
    const auto* pointer = dyn_cast<IrPointerType>(argument->getType());
    if (pointer != nullptr && pointer->getPointee()->isVoid()) {
      function.removeArgument(argument);
      destroyObject(argument);
      removed.insert(position);
    }
    argument = next;
  }
  if (removed.empty()) return;

  // Rebuilding a call re-points the callee's use list, so the calls are gathered first.
  Vector<IrCallInstruction*> calls;
  for (IrUse* use : function.uses())
    if (auto* call = dyn_cast<IrCallInstruction>(use->getUser())) calls.push_back(call);
  for (IrCallInstruction* old : calls) {
    IrCallInstruction* call = IrCallInstruction::createBefore(old, &function, old->getLocation());
    call->copyAnnotationsFrom(old);
    std::uint32_t target = 0;
    // Closes the gaps left by removed arguments. If position 1 of three was void, operand 0 goes
    // to 0 and operand 2 goes to 1.
    for (std::uint32_t i = 0; i < old->getOperandCount(); ++i)
      if (removed.count(i) == 0 && target < call->getOperandCount())
        call->setOperand(target++, old->getOperand(i));
    // No uses are moved to the new call, which relies on results travelling through pointer
    // arguments instead of the call's own value.
    old->eraseFromBlock();
  }
}

void FinalizeUnparsePass::promoteEntryArgument(IrFunction& function, IrArgument* argument) {
  IrTemp* temporary = IrTemp::create(function.getModule(), argument->getType(),
                                     argument->hasName() ? StringRef(argument->getName())
                                                         : StringRef(),
                                     argument->getLocation());
  // Must come before the copies below. They name the argument itself, and a later replacement
  // would turn them into copies of the temporary onto itself.
  argument->replaceAllUsesWith(temporary);
  if (argument->isIn()) {
    IrBasicBlock* entry = function.getEntryBlock();
    checkInternal(entry->getSuccessorCount() != 0);
    // The incoming copy goes to the start of the entry block's first successor, so that block must
    // exist and hold an instruction.
    IrInstruction* before = entry->getSuccessor(0)->getFirstInstruction();
    checkInternal(before != nullptr);
    copyAggregateElementwise(temporary, argument, before, argument->getLocation());
  }
  if (argument->isOut()) {
    // The value is written back on each path into the exit block, just before the last instruction
    // so that it still runs. Empty blocks and blocks ending in either kill form get no copy. An
    // argument that is both in and out is copied both ways.
    for (IrBasicBlock* predecessor : function.getExitBlock()->getPredecessors()) {
      IrInstruction* last = predecessor->getLastInstruction();
      if (last == nullptr || last->isKillInstruction() || last->isKillcInstruction()) continue;
      copyAggregateElementwise(argument, temporary, last, argument->getLocation());
    }
  }
}

}  // namespace vorna
