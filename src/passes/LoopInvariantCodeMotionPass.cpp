// "loop invariant code motion": loops are handled from the innermost outwards, so what an
// inner loop hoists into its preheader (a block of the outer loop) can leave the outer loop
// too. Each loop is swept until nothing more moves; no block or edge changes.
#include "passes/LoopInvariantCodeMotionPass.h"

#include "analysis/AnalysisAccess.h"
#include "analysis/DominanceAnalysis.h"
#include "analysis/DominatorInfo.h"
#include "analysis/LoopAnalysis.h"
#include "analysis/TrivialAliasAnalysis.h"
#include "ir/AliasQuery.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstruction.h"
#include "ir/MemoryDependence.h"
#include "support/Casting.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Moves instructions out of loops, either up into the single entering block or down into the
// single exit block. runOnFunction takes the loop forest and processLoopNest hands each loop to
// moveInvariants after its nested loops. There, memory dependence over the loop's blocks and the
// post-dominators of the function decide what may move. Terminators, calls, phis and instructions
// with side effects other than stores stay where they are. The sweep over a loop repeats because
// one move can free another instruction.
bool isTerminator(const IrInstruction* instruction) {
  switch (instruction->getOpcode()) {
  case IrOpcode::RET:
  case IrOpcode::BR:
  case IrOpcode::BRC:
  case IrOpcode::KILL:
  case IrOpcode::KILLC:
    return true;
  default:
    return false;
  }
}

// Constants and arguments are no instructions and count as outside. A phi of the loop counts as
// inside, which holds back whatever depends on the iteration.
bool hasOperandInside(const IrInstruction* instruction, const BlockSet& blocks) {
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
    const IrValue* value = instruction->getOperand(i);
    const auto* operand = value != nullptr ? dyn_cast<IrInstruction>(value) : nullptr;
    if (operand != nullptr && blocks.count(operand->getBlock()) != 0) return true;
  }
  return false;
}

bool usedOnlyAfterLoop(const IrInstruction* instruction, const IrBasicBlock* exit,
                       const BlockSet& blocks) {
  for (IrUse* use : instruction->uses()) {
    const IrInstruction* user = use->getUser();
    checkInternal(user != nullptr);
    if (blocks.count(user->getBlock()) != 0) return false;
    // A moved instruction lands behind the phis of the exit block, too late for a phi there to
    // read it. An instruction without uses passes this test.
    if (user->isPhiInstruction() && user->getBlock() == exit) return false;
  }
  return true;
}

// Another store of the loop to the same place would be reordered with a hoisted one, and
// the value left behind after the loop could change: such a store stays.
bool anotherStoreMayWrite(const IrInstruction* store, const MemoryDependence& memory,
                          AliasQuery& aliases) {
  for (IrInstruction* other : memory.getStores())
    if (other != store && aliases.alias(other->getOperand(1), store->getOperand(1)) !=
                              AliasResult::NO_ALIAS)
      return true;
  return false;
}

}  // namespace

void collectLoopBlockSet(const LoopRef& loop, BlockSet& out) {
  for (IrBasicBlock* block : loop->getBlocks()) out.insert(block);
  for (const LoopRef& nested : loop->getSubLoops()) collectLoopBlockSet(nested, out);
}

void createLoopInvariantCodeMotionPass(PassRef& out) {
  out = PassRef(makeObject<LoopInvariantCodeMotionPass>());
}

LoopInvariantCodeMotionPass::LoopInvariantCodeMotionPass()
    : FunctionPass("loop invariant code motion") {}

void LoopInvariantCodeMotionPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.setPreservesAll();
  usage.addRequired(TrivialAliasAnalysis::ID);
  usage.addRequired(LoopAnalysis::ID);
  usage.addRequired(DominanceAnalysis::ID);
}

bool LoopInvariantCodeMotionPass::runOnFunction(IrFunction& function) {
  // Has to be set before the loops are processed, as moveInvariants dereferences it.
  aliasAnalysis_ = &getRequiredAnalysis<TrivialAliasAnalysis>(*this);
  LoopForest& forest = getRequiredAnalysis<LoopAnalysis>(*this).getLoopForest(function);
  for (const LoopRef& loop : forest.loops) processLoopNest(loop);
  return true;
}

void LoopInvariantCodeMotionPass::processLoopNest(const LoopRef& loop) {
  for (const LoopRef& nested : loop->getSubLoops()) processLoopNest(nested);
  moveInvariants(loop);
}

void LoopInvariantCodeMotionPass::moveInvariants(const LoopRef& loop) {
  // Hoisting needs one block through which the loop is entered; with none or several the loop is
  // left alone, sinking included.
  if (loop->getEnteringBlocks().size() != 1) return;
  IrBasicBlock* preheader = loop->getEnteringBlocks().front();
  // Without a single exit block only hoisting is possible.
  IrBasicBlock* exit = loop->getExitBlocks().size() == 1 ? loop->getExitBlocks().front() : nullptr;

  BlockSet blocks;
  // The set includes the nested loops, though the sweep visits only getBlocks() of this loop.
  // Values and stores of an inner loop must count as inside here as well.
  collectLoopBlockSet(loop, blocks);
  MemoryDependence memory(*aliasAnalysis_);
  for (IrBasicBlock* block : blocks) memory.addBlock(block);
  // Stays valid through all sweeps, because instructions move but blocks and edges do not.
  DominatorInfoRef postDominators = getRequiredAnalysis<DominanceAnalysis>(*this)
                                        .getPostDominatorInfo(*preheader->getFunction());
  checkInternal(static_cast<bool>(postDominators));

  // If t is computed from a loop phi, and u = t * 2 is read only after the loop, the first sweep
  // keeps t because u uses it inside, then sinks u. The second sweep finds t without inside users
  // and sinks it too.
  for (bool changed = true; changed;) {
    changed = false;
    for (IrBasicBlock* block : loop->getBlocks()) {
      // A store leaves the loop only from a block that runs whenever the loop is entered.
      const bool runsWithPreheader = postDominators->dominates(block, preheader);
      for (IrInstruction* next = block->getFirstInstruction(); next != nullptr;) {
        IrInstruction* instruction = next;
        // Read before a move, since afterwards the instruction is linked into another block.
        next = instruction->getNext();
        if (isTerminator(instruction)) continue;
        const bool isStore = instruction->getOpcode() == IrOpcode::ST;
        if (instruction->hasSideEffects() && !isStore) continue;
        if (isStore && !runsWithPreheader) continue;
        if (instruction->isPhiInstruction() || instruction->getOpcode() == IrOpcode::CALL) continue;
        if (instruction->getOpcode() == IrOpcode::LD &&
            memory.getLoadClobber(instruction->getOperand(0)) != ClobberResult::NOT_CLOBBERED)
          continue;
        if (isStore &&
            (memory.getStoreClobber(instruction->getOperand(1)) != ClobberResult::NOT_CLOBBERED ||
             anotherStoreMayWrite(instruction, memory, *aliasAnalysis_)))
          continue;
        if (!hasOperandInside(instruction, blocks)) {
          block->removeInstruction(instruction);
          // In front of the terminator and behind what was hoisted earlier, so operands hoisted
          // before this instruction still precede it.
          preheader->insertInstructionBefore(preheader->getLastInstruction(), instruction);
        } else if (exit != nullptr && !instruction->hasSideEffects() &&
                   usedOnlyAfterLoop(instruction, exit, blocks)) {
          block->removeInstruction(instruction);
          // Directly after the phis, so an operand sunk in a later sweep lands ahead of its user.
          exit->insertInstructionBefore(exit->firstAfterPhis(), instruction);
        } else {
          continue;
        }
        // Later queries must see only what is still in the loop, or an access that has left would
        // go on holding others back.
        memory.removeInstruction(instruction);
        changed = true;
      }
    }
  }
}

}  // namespace vorna
