// "demote vector operations to scalar": sweeps until nothing changes, because the splat
// SHUF that replaces an operation makes its users splats in turn. The entry and exit blocks
// hold no operations worth it and are never visited.
#include "passes/DemoteVectorOperationsPass.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Rewrites a multi-component operation whose operands each repeat one value across the lanes as a
// one-component operation followed by a SHUF that spreads the result. The sweep tests each
// instruction for eligibility, then builds the scalar form, feeds it single components, and hands
// the old users the splat. That SHUF is itself recognised as a splat operand, which is how one
// rewrite opens the way for the next. Blocks and edges are left untouched throughout.
bool isDemotableClass(const IrInstruction* instruction) {
  if (instruction->isConvInstruction())
    return !static_cast<const IrConvInstruction*>(instruction)->isReinterpret();
  return instruction->isUnaryInstruction() || instruction->isBinaryInstruction() ||
         instruction->isCmovInstruction() || instruction->isPhiInstruction();
}

// Recognises only constants and SHUFs; any other value is refused, even if its lanes happen to be
// equal. A SHUF is a splat when the lanes in use have the same selector, meaning the same operand
// and the same component: with count 3, three selectors {0, 2} qualify, whatever the fourth one
// holds.
bool isSplatOperand(const IrValue* operand, std::uint32_t count) {
  if (operand == nullptr) return false;
  if (operand->isVectorConstant()) return isSplatConstant(operand, count);
  const auto* shuf = dyn_cast<IrShufInstruction>(operand);
  if (shuf == nullptr) return false;
  const ShufSelector first = shuf->getSelector(0);
  for (std::uint32_t lane = 1; lane < count && lane < 4; ++lane)
    if (!(shuf->getSelector(lane) == first)) return false;
  return true;
}

// Operations that are already one component wide, have no users or do not yield a vector are
// passed over. SHUFs are not in a demotable class, so the ones this pass creates are not picked up
// again.
bool isEligible(const IrInstruction* instruction) {
  const auto* type = dyn_cast<IrVectorType>(instruction->getType());
  if (type == nullptr || type->getComponentCount() == 1 || !instruction->hasUses()) return false;
  if (!isDemotableClass(instruction)) return false;
  // These combine their components instead of working lane by lane, so a narrower form would
  // change the result. DOT3 of a splat of 2 and a splat of 3 is 18, while a single lane would give
  // 6.
  switch (instruction->getOpcode()) {
  case IrOpcode::NRM:
  case IrOpcode::DOT2:
  case IrOpcode::DOT3:
  case IrOpcode::DOT4:
    return false;
  default:
    break;
  }
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i)
    if (!isSplatOperand(instruction->getOperand(i), type->getComponentCount())) return false;
  return true;
}

// Creates the one-component twin with its operands still unset; demote fills them in. The cases
// must cover each class isDemotableClass admits, or an eligible instruction ends in the fatal
// error.
IrInstruction* createScalarForm(IrInstruction* instruction, IrType* scalarType) {
  const SourceLocation location = instruction->getLocation();
  switch (instruction->getKind()) {
  case IrValueKind::UNARY:
    return IrUnaryInstruction::createBefore(instruction, instruction->getOpcode(), scalarType,
                                            location);
  case IrValueKind::BINARY:
    return IrBinaryInstruction::createBefore(instruction, instruction->getOpcode(), scalarType,
                                             location);
  case IrValueKind::CONV:
    return IrConvInstruction::createBefore(instruction, scalarType, location);
  case IrValueKind::CMOV:
    return IrCmovInstruction::createBefore(
        instruction, scalarType, static_cast<IrCmovInstruction*>(instruction)->getCondition(),
        location);
  // A PHI is created through its block, not before an instruction, with one operand slot for each
  // predecessor.
  case IrValueKind::PHI:
    return IrPhiInstruction::create(instruction->getBlock(), scalarType,
                                    instruction->getBlock()->getPredecessorCount(), location);
  default:
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// The value the scalar form reads for a splat operand: component 0 of a wider value is what
// a one-component operation reads, so only another component needs a SHUF of its own.
IrValue* scalarOperand(IrValue* operand, SourceLocation location) {
  const auto* type = dyn_cast<IrVectorType>(operand->getType());
  checkInternal(type != nullptr);
  auto* shuf = dyn_cast<IrShufInstruction>(operand);
  if (shuf == nullptr) return operand;
  const ShufSelector first = shuf->getSelector(0);
  IrValue* source = shuf->getOperand(first.operand);
  if (first.component == 0) return source;
  // The pick is placed at the old SHUF, where the source is already available. This also suits a
  // PHI operand, whose value has to be ready before control enters the PHI's block. For a splat of
  // selector {0, 2}, the pick has one lane reading component 2 of the source.
  IrShufInstruction* pick = IrShufInstruction::createBefore(
      shuf, IrVectorType::get(type->getScalarKind(), 1), 1, location);
  pick->setOperand(0, source);
  pick->setAllSelectors({0, first.component});
  return pick;
}

void demote(IrInstruction* instruction) {
  const auto* type = cast<IrVectorType>(instruction->getType());
  IrType* scalarType = IrVectorType::get(type->getScalarKind(), 1);
  IrInstruction* scalar = createScalarForm(instruction, scalarType);
  const SourceLocation location = scalar->getLocation();
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i)
    scalar->setOperand(i, scalarOperand(instruction->getOperand(i), location));

  // PHIs stay together at the head of their block, so the splat of a PHI goes after the last of
  // them.
  IrInstruction* position =
      instruction->isPhiInstruction() ? instruction->getBlock()->firstAfterPhis() : instruction;
  // The splat has the type of the old instruction, so its users can take it without change.
  IrShufInstruction* splat = IrShufInstruction::createBefore(position, instruction->getType(), 1,
                                                             instruction->getLocation());
  splat->setOperand(0, scalar);
  splat->setAllSelectors({0, 0});
  // Comes after the scalar operands are set. In a loop, a PHI may be read back through its own
  // splat SHUF, which makes the scalar PHI use the old one; that use is redirected here as well,
  // before the old PHI is erased.
  instruction->replaceAllUsesWith(splat);
  instruction->eraseFromBlock();
}

}  // namespace

// Compares the first count components, so a count of 0 or 1 gives true. Floats are compared as
// doubles, and since NaN differs from itself, a constant of several NaNs is not a splat.
bool isSplatConstant(const IrValue* constant, std::uint32_t count) {
  if (const auto* floats = dyn_cast<IrFloatVectorConstant>(constant)) {
    if (count == 0) return true;
    const FloatConstant* first = floats->getComponent(0);
    for (std::uint32_t i = 1; i < count; ++i) {
      const FloatConstant* component = floats->getComponent(i);
      // All components of one constant are expected to share a float kind; a mixture is an
      // internal error.
      checkInternal(component->kind == first->kind);
      if (component->toDouble() != first->toDouble()) return false;
    }
    return true;
  }
  const auto* integers = dyn_cast<IrIntVectorConstant>(constant);
  checkInternal(integers != nullptr);
  for (std::uint32_t i = 1; i < count; ++i)
    if (integers->getComponent(i)->value != integers->getComponent(0)->value) return false;
  return true;
}

void createDemoteVectorOperationsPass(PassRef& out) {
  out = PassRef(makeObject<DemoteVectorOperationsPass>());
}

DemoteVectorOperationsPass::DemoteVectorOperationsPass()
    : FunctionPass("demote vector operations to scalar") {}

void DemoteVectorOperationsPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.setPreservesAll();
}

bool DemoteVectorOperationsPass::runOnFunction(IrFunction& function) {
  IrBasicBlock* first = function.getFirstBlock();
  IrBasicBlock* last = function.getLastBlock();
  if (first == nullptr || last == nullptr) return true;
  // The loop ends because each rewrite removes one wide operation and adds only a one-component
  // operation and SHUFs, none of which is eligible.
  for (bool changed = true; changed;) {
    changed = false;
    // Starts before the last block and stops at the first, so a function of one or two blocks is
    // left as it is. Blocks are taken backwards, so a user in a later block has already been
    // passed and waits for the next sweep.
    for (IrBasicBlock* block = last->getPrevious(); block != nullptr && block != first;
         block = block->getPrevious()) {
      for (IrInstruction* next = block->getFirstInstruction(); next != nullptr;) {
        IrInstruction* instruction = next;
        // Read before demote erases the instruction. Going forwards within the block lets a later
        // user there see the new splat in the same sweep.
        next = instruction->getNext();
        if (!isEligible(instruction)) continue;
        demote(instruction);
        changed = true;
      }
    }
  }
  return true;
}

}  // namespace vorna
