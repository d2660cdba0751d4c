// "legalize killc": conditional discards in the target's two forms.
#include "targetpasses/LegalizeKillcPass.h"

#include "analysis/AnalysisAccess.h"
#include "analysis/DominanceAnalysis.h"
#include "ir/CfgEditing.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "passes/PassFactories.h"
#include "support/Casting.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "targetpasses/DominatorQueryAdapter.h"

namespace vorna {

PassRef createLegalizeKillcPass(bool fastmath) {
  return PassRef(makeObject<LegalizeKillcPass>(fastmath));
}

void createLegalizeKillcPass(PassRef& out, bool fastmath) { out = createLegalizeKillcPass(fastmath); }

void LegalizeKillcPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.addRequired(DominanceAnalysis::ID);
}

bool LegalizeKillcPass::runOnFunction(IrFunction& function) {
  DominatorInfoRef dominators =
      getRequiredAnalysis<DominanceAnalysis>(*this).getDominatorInfo(function);
  const DominatorInfoQuery dominance(*dominators);

  // Keyed by block id, so that the blocks are handled smallest id first.
  Map<std::uint32_t, IrBasicBlock*> work;
  IrBasicBlock* entry = function.getEntryBlock();
  IrBasicBlock* exit = function.getExitBlock();
  if (entry == nullptr || entry == exit) return true;
  for (IrBasicBlock* block = exit->getPrevious(); block != nullptr && block != entry;
       block = block->getPrevious()) {
    const IrInstruction* last = block->getLastInstruction();
    if (last != nullptr && last->isKillcInstruction()) work.emplace(block->getId(), block);
  }

  while (!work.empty()) {
    IrBasicBlock* block = work.begin()->second;
    work.erase(work.begin());
    if (keepsConditionWithKillc(block, dominance, fastmath_)) {
      auto* compare = cast<IrCmpInstruction>(block->getLastInstruction()->getOperand(0));
      compare->setCondition(invertCompareCondition(compare->getCondition()));
    } else {
      lowerToBranch(block);
    }
  }
  return true;
}

namespace {

// Whether the inverse comparison is false exactly where the comparison is true. A NaN
// operand makes every ordered float comparison false, its inverse included (gt and le are
// both false), so a KILLC kept on the inverse would discard where the program does not;
// eq and ne, and comparisons of integers, invert exactly. Fast math lets the compiler assume
// that no operand is a NaN, and then every comparison inverts.
bool invertsExactly(const IrCmpInstruction* compare, bool fastmath) {
  if (fastmath) return true;
  const IrCompareCondition condition = compare->getCondition();
  if (condition == IrCompareCondition::EQ || condition == IrCompareCondition::NE) return true;
  const auto* type = dyn_cast<IrVectorType>(compare->getOperand(0)->getType());
  return type == nullptr || !type->isFloat();
}

}  // namespace

bool LegalizeKillcPass::keepsConditionWithKillc(IrBasicBlock* block,
                                                const DominanceQuery& dominance,
                                                bool fastmath) {
  IrInstruction* killc = block->getLastInstruction();
  auto* compare = dyn_cast<IrCmpInstruction>(killc->getOperand(0));
  if (compare == nullptr || compare->getUseCount() != 1) return false;
  if (compare->getBlock() != block) {
    IrInstruction* where = killc;
    if (!moveInstructionBefore(compare, dominance, where, false)) return false;
  }
  // Where the inverse is not the exact negation, the branch keeps the comparison as it is,
  // and with it the result on NaN.
  if (compare->getOperandCount() == 2) return invertsExactly(compare, fastmath);
  // A combination of comparisons cannot be inverted in place; anything else combined in is
  // not a condition this pass expects.
  const IrValue* combined = compare->getOperandCount() > 2 ? compare->getOperand(2) : nullptr;
  if (combined == nullptr || !combined->isCmpInstruction()) raiseFatalError(FATAL_INTERNAL_ERROR);
  return false;
}

void LegalizeKillcPass::lowerToBranch(IrBasicBlock* block) {
  IrInstruction* killc = block->getLastInstruction();
  const SourceLocation location = killc->getLocation();
  IrValue* condition = killc->getOperand(0);
  IrFunction* function = block->getFunction();
  IrBasicBlock* exit = function->getExitBlock();

  IrBasicBlock* kill = IrBasicBlock::create(function, "kill", location);
  IrKillInstruction::create(kill, location);
  kill->addSuccessor(exit);
  exit->addPredecessor(kill);

  IrInstruction* branch = IrBrcInstruction::create(block, location);
  killc->eraseFromBlock();
  branch->setOperand(0, condition);

  block->replaceSuccessor(exit, kill);
  kill->addPredecessor(block);
  exit->removePredecessor(block);
}

}  // namespace vorna
