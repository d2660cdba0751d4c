// Removing a predecessor with its PHI operands, pre-exit blocks, hoisting one instruction,
// and expanding a CMOV into branches.
#include "ir/CfgEditing.h"

#include "ir/AggregateAddressing.h"
#include "ir/DominanceQuery.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"

namespace vorna {

// ---- Removing a predecessor -------------------------------------------------------------

void removePredecessorUpdatingPhis(IrBasicBlock* block, IrBasicBlock* predecessor) {
  // Positions in this vector match PHI operand positions, so the index of the dropped operand has
  // to be found before the predecessor is taken out below.
  const Vector<IrBasicBlock*>& predecessors = block->getPredecessors();
  std::uint32_t removed = 0;
  while (removed < predecessors.size() && predecessors[removed] != predecessor) ++removed;
  checkInternal(removed < predecessors.size());
  block->removePredecessor(predecessor);
  const std::uint32_t remaining = block->getPredecessorCount();

  // Only the PHIs present now are rewritten; their replacements are placed after them.
  InlineVector<IrInstruction*, 8> phis;
  // Collected up front because the loop below creates and erases PHIs in this same block, which
  // would disturb a walk over it.
  for (IrInstruction* instruction : *block) {
    if (!instruction->isPhiInstruction()) break;
    phis.push_back(instruction);
  }
  for (IrInstruction* phi : phis) {
    const std::uint32_t operandCount = phi->getOperandCount();
    // A PHI with a single operand is left as it stands.
    if (operandCount == 1) continue;
    if (remaining == 1) {
      // With one edge left, a two-operand PHI keeps the operand that was not removed: operand 1
      // when the first edge went, operand 0 otherwise.
      IrValue* surviving = phi->getOperand(removed == 0 ? 1 : 0);
      // A PHI that only feeds itself has no value to be replaced by; it is rebuilt instead.
      if (surviving != nullptr && surviving != phi) {
        phi->replaceAllUsesWith(surviving);
        phi->eraseFromBlock();
        continue;
      }
    }
    IrInstruction* rebuilt =
        IrPhiInstruction::create(block, phi->getType(), remaining, phi->getLocation());
    std::uint32_t slot = 0;
    // Copies the operands in order and closes the gap: with operands (a, b, c) and `removed` 1 the
    // new PHI gets (a, c), which matches the predecessor order after the removal.
    for (std::uint32_t i = 0; i < operandCount && slot < remaining; ++i)
      if (i != removed) rebuilt->setOperand(slot++, phi->getOperand(i));
    // This also redirects an operand of the new PHI that named the old one, as happens when a loop
    // PHI feeds itself.
    phi->replaceAllUsesWith(rebuilt);
    phi->eraseFromBlock();
  }
}

// ---- Pre-exit blocks --------------------------------------------------------------------

namespace {

// An empty block answers false, so insertPreExitBlocks treats it as a normal path.
bool endsInDiscard(const IrBasicBlock* block) {
  const IrInstruction* last = block->getLastInstruction();
  return last != nullptr && (last->isKillInstruction() || last->isKillcInstruction());
}

// The predecessor now flows into the new block: a discard or return becomes a branch.
void adaptTerminator(IrBasicBlock* block) {
  IrInstruction* last = block->getLastInstruction();
  if (last == nullptr) return;
  if (last->isKillInstruction() || last->isRetInstruction()) {
    // The replacement is created while the old terminator is still there, because its location is
    // read from it; the erase comes last.
    IrBrInstruction::create(block, last->getLocation());
    last->eraseFromBlock();
  } else if (last->isKillcInstruction()) {
    // The conditional discard becomes a conditional branch on the same operand. The discard itself
    // then happens in the "preexit-kill" block that insertPreExitBlocks puts on this edge.
    IrInstruction* branch = IrBrcInstruction::create(block, last->getLocation());
    branch->setOperand(0, last->getOperand(0));
    last->eraseFromBlock();
  }
}

}  // namespace

void insertPreExitBlocks(IrFunction* function, Vector<IrBasicBlock*>& created,
                         bool separateKills) {
  IrBasicBlock* exit = function->getExitBlock();
  checkInternal(exit != nullptr);
  const SourceLocation location = exit->getLocation();
  const std::uint32_t count = exit->getPredecessorCount();
  IrBasicBlock* shared = nullptr;
  for (std::uint32_t position = 0; position < count; ++position) {
    IrBasicBlock* predecessor = exit->getPredecessor(position);
    IrBasicBlock* target;
    if (!endsInDiscard(predecessor)) {
      // The shared block is made on first need, so a function whose paths all end in a discard
      // gets no "preexit" block.
      if (shared == nullptr) {
        shared = IrBasicBlock::create(function, "preexit", location);
        IrBrInstruction::create(shared, location);
        shared->addSuccessor(exit);
        created.push_back(shared);
      }
      target = shared;
    } else {
      // Without `separateKills` a discarding predecessor keeps its direct edge to the exit and its
      // own terminator.
      if (!separateKills) continue;
      target = IrBasicBlock::create(function, "preexit-kill", location);
      // The discard moves here: the predecessor's KILL or KILLC is turned into a branch by
      // adaptTerminator, so this block has to carry an unconditional KILL of its own.
      IrKillInstruction::create(target, location);
      target->addSuccessor(exit);
      created.push_back(target);
    }
    predecessor->replaceSuccessor(exit, target);
    exit->replacePredecessor(predecessor, target);
    target->addPredecessor(predecessor);
    // This runs last in the iteration because endsInDiscard above must still see the original
    // terminator.
    adaptTerminator(predecessor);
  }
}

// ---- Moving an instruction --------------------------------------------------------------

namespace {

// An LD or ST through a function argument may pass other code when nothing else touches
// that argument in the way that would conflict.
bool mayMoveArgumentAccess(IrInstruction* instruction) {
  const bool isLoad = instruction->isLdInstruction();
  if (!isLoad && !instruction->isStInstruction()) return false;
  // An LD has its address in operand 0, an ST in operand 1.
  const std::uint32_t addressOperand = isLoad ? 0 : 1;
  if (instruction->getOperandCount() <= addressOperand) return false;
  IrValue* address = instruction->getOperand(addressOperand);
  if (address == nullptr || !address->isArgument()) return false;

  // The decision rests on counts over the users found for the argument. A load may move if none of
  // them stores, a store if none of them loads, and a user of another sort stops both. With two
  // loads and one store, for instance, neither the loads nor the store may move.
  IrValueList users;
  collectPointerUsers(address, users, false);
  std::uint32_t loads = 0;
  std::uint32_t stores = 0;
  std::uint32_t others = 0;
  for (IrValue* user : users) {
    if (user->isLdInstruction()) {
      ++loads;
    } else if (user->isStInstruction()) {
      ++stores;
    } else {
      ++others;
    }
  }
  return others == 0 && (isLoad ? stores == 0 : loads == 0);
}

}  // namespace

bool moveInstructionBefore(IrInstruction* instruction, const DominanceQuery& dominance,
                           IrInstruction*& where, bool testOnly) {
  // Both instructions must be linked into blocks; a detached one is an internal error, not a false
  // answer.
  checkInternal(where != nullptr && where->getBlock() != nullptr &&
                instruction->getBlock() != nullptr);
  IrBasicBlock* target = where->getBlock();
  // The argument test comes first because it lifts the two general bans: a load or store it
  // accepts may move despite side effects or an ordering constraint.
  if (!mayMoveArgumentAccess(instruction) &&
      (instruction->hasSideEffects() || instruction->hasOrderingConstraint()))
    return false;
  // A PHI is tied to the predecessors of its own block and has no meaning elsewhere.
  if (instruction->isPhiInstruction()) return false;
  // After the move the value is defined in `target`, so that block has to dominate the block of
  // each user. Users inside `target` itself are dealt with by the scan below.
  for (IrUse* use : instruction->uses()) {
    const IrBasicBlock* userBlock = use->getUser()->getBlock();
    if (userBlock == nullptr || !dominance.dominates(target, userBlock)) return false;
  }

  // Looks for the first instruction ahead of `where` that uses the value and moves the insertion
  // point up to it, since the definition must come before its uses.
  IrInstruction* point = where;
  for (IrInstruction* scan = target->getFirstInstruction(); scan != nullptr && scan != where;
       scan = scan->getNext()) {
    bool uses = false;
    for (std::uint32_t i = 0; i < scan->getOperandCount() && !uses; ++i)
      uses = scan->getOperand(i) == instruction;
    if (!uses) continue;
    // PHIs stay together at the top of a block, so there is no valid place ahead of one.
    if (scan->isPhiInstruction()) return false;
    point = scan;
    break;
  }

  // If the point is the instruction itself it is already in place, and unlinking it would take
  // away the anchor for the insertion. `testOnly` skips the relinking alone; `where` is updated in
  // both modes.
  if (!testOnly && point != instruction) {
    instruction->getBlock()->removeInstruction(instruction);
    target->insertInstructionBefore(point, instruction);
  }
  where = point;
  return true;
}

// ---- CMOV expansion ---------------------------------------------------------------------

namespace {

// One diamond: the block of the CMOV branches on the comparison to two blocks that meet in
// the tail, where a PHI picks the value.
void expandScalarCmov(IrCmovInstruction* cmov) {
  const SourceLocation location = cmov->getLocation();
  IrBasicBlock* head = cmov->getBlock();
  checkInternal(head != nullptr);
  IrFunction* function = head->getFunction();
  // The CMOV stays in `head`, and what followed it continues in `join`, where the PHI will stand.
  IrBasicBlock* join = head->splitAfter(cmov);
  IrBasicBlock* whenTrue = IrBasicBlock::create(function, StringRef(), location);
  IrBasicBlock* whenFalse = IrBasicBlock::create(function, StringRef(), location);

  // The edges are rebuilt by hand from here. The true block is added as first successor of `head`
  // and the false block as second, the order the BRC created below depends on.
  head->clearSuccessors();
  head->addSuccessor(whenTrue);
  head->addSuccessor(whenFalse);
  whenTrue->addPredecessor(head);
  whenFalse->addPredecessor(head);
  join->clearPredecessors();
  join->addPredecessor(whenTrue);
  join->addPredecessor(whenFalse);
  whenTrue->addSuccessor(join);
  whenFalse->addSuccessor(join);
  IrBrInstruction::create(whenTrue, location);
  IrBrInstruction::create(whenFalse, location);

  IrCmpInstruction* compare = IrCmpInstruction::createBefore(cmov, cmov->getCondition(), location);
  compare->setOperand(0, cmov->getOperand(0));
  compare->setOperand(1, cmov->getOperand(1));
  // The old terminator of `head` goes before the BRC is added, so that the block ends in a single
  // terminator.
  head->getLastInstruction()->eraseFromBlock();
  IrBrcInstruction::create(head, location)->setOperand(0, compare);

  IrInstruction* phi =
      IrPhiInstruction::create(join, cmov->getType(), join->getPredecessorCount(), location);
  // The operand is chosen by the identity of the predecessor, not by its position: CMOV operand 2
  // is the value for a true comparison, operand 3 the one for a false comparison.
  for (std::uint32_t i = 0; i < join->getPredecessorCount(); ++i)
    phi->setOperand(i, cmov->getOperand(join->getPredecessor(i) == whenTrue ? 2 : 3));
  cmov->replaceAllUsesWith(phi);
  cmov->eraseFromBlock();
}

// The one-component type with the value's scalar kind. A null value or one that is not a vector
// ends in an internal error.
IrType* scalarTypeOf(const IrValue* value) {
  const auto* type = dyn_cast<IrVectorType>(value != nullptr ? value->getType() : nullptr);
  checkInternal(type != nullptr);
  return IrVectorType::get(type->getScalarKind(), 1);
}

}  // namespace

void expandCmovToBranches(IrCmovInstruction* cmov) {
  const auto* type = dyn_cast<IrVectorType>(cmov->getType());
  checkInternal(type != nullptr);
  const std::uint32_t count = type->getComponentCount();
  if (count == 1) {
    expandScalarCmov(cmov);
    return;
  }
  checkInternal(count <= 4);
  const SourceLocation location = cmov->getLocation();
  IrCmovInstruction* scalars[4] = {};
  ShufComponent gathered[4] = {};
  // Builds one scalar CMOV per component, ahead of the original. For component 2, each of the four
  // operands is reduced to its own component 2 by a one-component SHUF, whose type follows the
  // operand because compared and selected values may differ in scalar kind.
  for (std::uint32_t component = 0; component < count; ++component) {
    IrCmovInstruction* scalar = IrCmovInstruction::createBefore(
        cmov, scalarTypeOf(cmov), cmov->getCondition(), location);
    for (std::uint32_t i = 0; i < 4; ++i) {
      IrValue* operand = cmov->getOperand(i);
      scalar->setOperand(i, IrShufInstruction::createSplatBefore(scalar, scalarTypeOf(operand),
                                                                 {operand, component}, location));
    }
    scalars[component] = scalar;
    // A scalar CMOV has one component, so the gathering SHUF reads component 0 of each.
    gathered[component] = {scalar, 0};
  }
  IrInstruction* shuf =
      IrShufInstruction::createFromComponents(cmov, cmov->getType(), gathered, location);
  cmov->replaceAllUsesWith(shuf);
  cmov->eraseFromBlock();
  // Expansion waits until the SHUF exists and the vector CMOV is gone, because each call splits
  // the block. The scalars not yet expanded move into the new tail, and the next call reads its
  // block afresh, so three components give three diamonds in a row. The SHUF's operands are
  // redirected to the PHIs on the way.
  for (std::uint32_t component = 0; component < count; ++component)
    expandScalarCmov(scalars[component]);
}

}  // namespace vorna
