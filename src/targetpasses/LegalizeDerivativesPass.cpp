// "kest legalize derivatives": derivative sources moved out of divergent blocks.
#include "targetpasses/LegalizeDerivativesPass.h"

#include "analysis/AnalysisAccess.h"
#include "analysis/DerivativeAnalysis.h"
#include "analysis/DivergenceAnalysis.h"
#include "analysis/DominanceAnalysis.h"
#include "ir/CfgEditing.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "passes/PassFactories.h"
#include "support/Casting.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/Profile.h"
#include "targetpasses/DominatorQueryAdapter.h"

namespace vorna {

// Moves the inputs of derivative instructions out of divergent blocks of a fragment program's
// first function. runOnModule finds each derivative operand whose derivative is undefined and
// calls hoistDerivativeSource twice, first as a check and then to move. That method gathers the
// computation behind the operand, asks findHoistBlock for a destination for each instruction, and
// moves them one by one. The three analysis pointers are shared state that runOnModule sets before
// the walk and clears at its end, so the helpers depend on being called during a run.
LegalizeDerivativesPass::LegalizeDerivativesPass(const TargetPassContext& context)
    : ModulePass(PASS_NAME), context_(context) {
  checkInternal(context.profile != nullptr);
}

PassRef createLegalizeDerivativesPass(const TargetPassContext& context) {
  return PassRef(makeObject<LegalizeDerivativesPass>(context));
}

void createLegalizeDerivativesPass(PassRef& out, const TargetPassContext* context) {
  checkInternal(context != nullptr);
  out = createLegalizeDerivativesPass(*context);
}

void LegalizeDerivativesPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.setPreservesAll();
  usage.addRequired(DivergenceAnalysis::ID);
  usage.addRequired(DominanceAnalysis::ID);
  usage.addRequired(DerivativeAnalysis::ID);
}

// Goes by the kind of value alone. One unlisted kind, such as a phi, among the instructions that
// would have to move makes hoistDerivativeSource refuse the whole computation.
bool LegalizeDerivativesPass::isMovable(const IrValue* value) {
  switch (value->getKind()) {
  case IrValueKind::BINARY:
  case IrValueKind::UNARY:
  case IrValueKind::SHUF:
  case IrValueKind::CONV:
  case IrValueKind::LD:
  case IrValueKind::GETELEMPTR:
  case IrValueKind::CMOV: return true;
  default: return false;
  }
}

bool LegalizeDerivativesPass::runOnModule(IrModule& module) {
  if (context_.profile->getKind() != PROFILE_KIND_FRAGMENT) return true;
  const DivergenceAnalysis& divergence = getRequiredAnalysis<DivergenceAnalysis>(*this);
  DominanceAnalysis& dominance = getRequiredAnalysis<DominanceAnalysis>(*this);
  const DerivativeAnalysis& derivatives = getRequiredAnalysis<DerivativeAnalysis>(*this);
  IrFunction* entry = module.getFirstFunction();
  if (entry == nullptr) return true;
  // This local reference holds the dominator information for the run; dominators_ is just a plain
  // pointer taken from it, which is why it is reset before the return.
  DominatorInfoRef dominators = dominance.getDominatorInfo(*entry);
  divergence_ = &divergence;
  derivatives_ = &derivatives;
  dominators_ = dominators.get();

  for (IrBasicBlock* block = entry->getFirstBlock(); block != nullptr; block = block->getNext()) {
    if (!divergence.isDivergentBlock(block)) continue;
    for (IrInstruction* instruction = block->getFirstInstruction(); instruction != nullptr;
         instruction = instruction->getNext()) {
      IrValue* source = nullptr;
      std::uint32_t componentCount = 0;
      if (!derivatives.getDerivativeOperand(instruction, source, componentCount) ||
          source == nullptr)
        continue;
      // A source whose derivative is already defined stays in place, even though its user is in a
      // divergent block.
      if (derivatives.hasDefinedDerivative(source)) continue;
      // The moves are made one at a time, so a refusal halfway would leave the computation split.
      // The check run goes through all of them first, and the real run follows only if it
      // succeeds.
      if (hoistDerivativeSource(source, componentCount, true))
        hoistDerivativeSource(source, componentCount, false);
    }
  }

  divergence_ = nullptr;
  derivatives_ = nullptr;
  dominators_ = nullptr;
  return true;
}

// Climbs the immediate dominators while blocks are divergent. If D and C are divergent and B,
// which dominates both, is not, a start at D passes C and returns B. A start block that is not
// divergent is returned itself, unless it is the entry block.
IrBasicBlock* LegalizeDerivativesPass::findHoistBlock(const IrBasicBlock* block) const {
  checkInternal(dominators_ != nullptr && block != nullptr);
  const IrBasicBlock* current = block;
  while (current != nullptr && divergence_->isDivergentBlock(current))
    current = dominators_->getImmediateDominator(current);
  // Running out of dominators and arriving at the entry block both mean no destination, and the
  // caller then gives up the hoist.
  if (current == nullptr || current == block->getFunction()->getEntryBlock()) return nullptr;
  return const_cast<IrBasicBlock*>(current);
}

bool LegalizeDerivativesPass::hoistDerivativeSource(IrValue* value, std::uint32_t componentCount,
                                                    bool checkOnly) {
  checkInternal(dominators_ != nullptr);
  // The derivative analysis decides over the whole value, whatever the component count.
  static_cast<void>(componentCount);
  // The computation is walked operands first on an explicit stack, each instruction once:
  // `order` lists the instructions to move so that every operand precedes its users.
  Vector<IrInstruction*> order;
  Set<std::uint32_t> seen;
  struct Frame {
    IrInstruction* instruction;
    std::uint32_t nextOperand;
  };
  Vector<Frame> stack;
  // Returns false only for an instruction that would have to move but can't. Constants and other
  // non-instructions need no move, and a value already seen is not queued again, so an operand
  // shared by two users is moved once.
  auto visit = [&](IrValue* candidate) -> bool {
    if (candidate == nullptr || !candidate->isInstruction()) return true;
    if (seen.count(candidate->getId()) != 0) return true;
    seen.insert(candidate->getId());
    // The walk ends at a value whose derivative is defined: it stays where it is and its own
    // operands are not looked at.
    if (derivatives_->hasDefinedDerivative(candidate)) return true;
    auto* instruction = cast<IrInstruction>(candidate);
    if (!isMovable(instruction)) return false;
    stack.push_back({instruction, 0});
    return true;
  };
  if (!visit(value)) return false;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.nextOperand < frame.instruction->getOperandCount()) {
      // The operand index is advanced before visit runs, because visit may push onto the stack and
      // reallocate it, which invalidates frame. The loop then fetches the top again.
      IrValue* operand = frame.instruction->getOperand(frame.nextOperand++);
      if (!visit(operand)) return false;
      continue;
    }
    // All operands are done by now, so the instruction goes after them. For m = a * b, where a and
    // b must move too, the order is a, b, m.
    order.push_back(frame.instruction);
    stack.pop_back();
  }

  const DominatorInfoQuery dominance(*dominators_);
  for (IrInstruction* instruction : order) {
    IrBasicBlock* target = findHoistBlock(instruction->getBlock());
    if (target == nullptr) return false;
    // Each instruction goes before the block's last one, which stays last. Instructions sent to
    // the same block therefore keep their sequence, with operands ahead of users.
    IrInstruction* where = target->getLastInstruction();
    if (!moveInstructionBefore(instruction, dominance, where, checkOnly)) return false;
  }
  return true;
}

}  // namespace vorna
