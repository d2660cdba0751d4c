// The pass "optimize logical operations".
#include "passes/OptimizeLogicalOperationsPass.h"

#include "ir/ConstantFolding.h"
#include "ir/InstructionBuilders.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// The operand that a CMP or CMOV tests against the constant 0 (the other one of its
// compared pair), or null when neither is that constant.
IrValue* findTestedValue(const IrInstruction* test) {
  if (OptimizeLogicalOperationsPass::isConstantOfValue(test->getOperand(0), 0))
    return test->getOperand(1);
  if (OptimizeLogicalOperationsPass::isConstantOfValue(test->getOperand(1), 0))
    return test->getOperand(0);
  return nullptr;
}

std::uint32_t componentCountOf(const IrValue* value) {
  const auto* type = dyn_cast<IrVectorType>(value->getType());
  return type != nullptr ? type->getComponentCount() : 0;
}

// The number of lanes the test compares when its zero is as wide as the tested value, else
// 0: a narrower zero compares the first lanes only (a test of v.x reads a wider select so),
// which the select's own comparison would not.
std::uint32_t testedWidth(const IrInstruction* test, const IrValue* tested) {
  const IrValue* zero = test->getOperand(0) == tested ? test->getOperand(1) : test->getOperand(0);
  const std::uint32_t width = componentCountOf(zero);
  return width == componentCountOf(tested) ? width : 0;
}

IrCmpInstruction* buildCompareOf(const IrCmovInstruction* select, IrInstruction* position,
                                 SourceLocation location) {
  IrCmpInstruction* cmp = IrCmpInstruction::createBefore(position, select->getCondition(), location);
  cmp->setOperand(0, select->getOperand(0));
  cmp->setOperand(1, select->getOperand(1));
  return cmp;
}

// Whether the select's comparison can stand in for a test of the select that yields
// `width` components: the select and its compared operands have that width. The IR lets a
// narrower test read the first lanes of a wider select, and a comparison moved into it would
// then compare every lane.
bool comparesInWidth(const IrCmovInstruction* select, std::uint32_t width) {
  return width != 0 && componentCountOf(select) == width &&
         componentCountOf(select->getOperand(0)) == width &&
         componentCountOf(select->getOperand(1)) == width;
}

}  // namespace

void createOptimizeLogicalOperationsPass(PassRef& out) {
  out = PassRef(makeObject<OptimizeLogicalOperationsPass>());
}

OptimizeLogicalOperationsPass::OptimizeLogicalOperationsPass()
    : BasicBlockPass("optimize logical operations") {}

// A float component counts only when it equals k exactly. Truncating it toward zero first
// would take a select yielding 1.5 and -0.5 for a 1/0 select, although -0.5 tests unequal
// to zero, and would turn every rewrite below into a wrong result.
bool OptimizeLogicalOperationsPass::isConstantOfValue(const IrValue* value, std::uint32_t k) {
  if (value == nullptr) return false;
  if (const auto* integers = dyn_cast<IrIntVectorConstant>(value)) {
    for (std::uint32_t i = 0; i < integers->getComponentCount(); ++i)
      if (integers->getComponent(i)->value != k) return false;
    return true;
  }
  if (const auto* floats = dyn_cast<IrFloatVectorConstant>(value)) {
    for (std::uint32_t i = 0; i < floats->getComponentCount(); ++i)
      if (floats->getComponent(i)->toDouble() != static_cast<double>(k)) return false;
    return true;
  }
  return false;
}

bool OptimizeLogicalOperationsPass::isBooleanSelect(const IrValue* value) {
  const auto* cmov = dyn_cast<IrCmovInstruction>(value);
  return cmov != nullptr && isConstantOfValue(cmov->getOperand(2), 1) &&
         isConstantOfValue(cmov->getOperand(3), 0);
}

bool OptimizeLogicalOperationsPass::runOnBasicBlock(IrBasicBlock& block) {
  ConstEvalMemo memo;
  bool changed = true;
  while (changed) {
    changed = false;
    IrInstruction* next = nullptr;
    for (IrInstruction* instruction = block.getFirstInstruction(); instruction != nullptr;
         instruction = next) {
      next = instruction->getNext();
      if (!instruction->hasUses()) continue;
      switch (instruction->getOpcode()) {
      case IrOpcode::CMP:
        changed |= simplifyCmp(instruction);
        break;
      case IrOpcode::CMOV:
        if (IrVectorConstant* constant = foldToConstant(memo, instruction, true)) {
          instruction->replaceAllUsesWith(constant);
          eraseValueAndUsersFromSet(memo, instruction);
          instruction->eraseFromBlock();
          changed = true;
        } else {
          changed |= simplifyCmov(instruction);
        }
        break;
      case IrOpcode::SHUF:
        changed |= scalarizeCmovComponent(instruction);
        break;
      default:
        break;
      }
    }
  }
  return true;
}

bool OptimizeLogicalOperationsPass::simplifyCmp(IrInstruction* instruction) {
  auto* p = cast<IrCmpInstruction>(instruction);
  // The combined pred of a third operand has no place in the rebuilt chain.
  if (p->getCondition() != IrCompareCondition::NE || p->getOperandCount() != 2) return false;
  IrValue* tested = findTestedValue(p);
  if (tested == nullptr) return false;
  const std::uint32_t width = testedWidth(p, tested);
  if (isBooleanSelect(tested)) {
    if (!comparesInWidth(cast<IrCmovInstruction>(tested), width)) return false;
    IrCmpInstruction* cmp = buildCompareOf(cast<IrCmovInstruction>(tested), p, p->getLocation());
    p->replaceAllUsesWith(cmp);
    return true;
  }
  auto* tree = dyn_cast<IrBinaryInstruction>(tested);
  if (tree == nullptr ||
      (tree->getOpcode() != IrOpcode::AND && tree->getOpcode() != IrOpcode::OR))
    return false;
  OperandLeafList leaves;
  collectOperandTree(tree, leaves, true);
  for (IrValue* leaf : leaves)
    if (!isBooleanSelect(leaf) || !comparesInWidth(cast<IrCmovInstruction>(leaf), width))
      return false;
  const CompareCombine combine =
      tree->getOpcode() == IrOpcode::AND ? CompareCombine::AND : CompareCombine::OR;
  IrCmpInstruction* previous = nullptr;
  for (IrValue* leaf : leaves) {
    IrCmpInstruction* cmp = buildCompareOf(cast<IrCmovInstruction>(leaf), p, leaf->getLocation());
    if (previous != nullptr) cmp->setCombine(previous, combine);
    previous = cmp;
  }
  p->replaceAllUsesWith(previous);
  return true;
}

bool OptimizeLogicalOperationsPass::simplifyCmov(IrInstruction* instruction) {
  auto* m = cast<IrCmovInstruction>(instruction);
  if (m->getCondition() != IrCompareCondition::NE) return false;
  IrValue* tested = findTestedValue(m);
  if (!isBooleanSelect(tested)) return false;
  auto* select = cast<IrCmovInstruction>(tested);
  const std::uint32_t width = testedWidth(m, select);
  if (width != componentCountOf(m) || !comparesInWidth(select, width)) return false;
  // The comparison moves only into a select of fp32 values by fp32 operands. The back end
  // selects integers and fp16 values by a bool condition: a comparison of another kind
  // driving them has no encodable form at every width, so those keep their bool select.
  const auto* resultType = dyn_cast<IrVectorType>(m->getType());
  const auto* comparedType = dyn_cast<IrVectorType>(select->getOperand(0)->getType());
  if (resultType == nullptr || comparedType == nullptr ||
      resultType->getScalarKind() != IrScalarKind::FP32 ||
      comparedType->getScalarKind() != IrScalarKind::FP32)
    return false;
  IrCmovInstruction* cmov = IrCmovInstruction::createBefore(m, m->getType(), select->getCondition(),
                                                            m->getLocation());
  cmov->setOperand(0, select->getOperand(0));
  cmov->setOperand(1, select->getOperand(1));
  cmov->setOperand(2, m->getOperand(2));
  cmov->setOperand(3, m->getOperand(3));
  m->replaceAllUsesWith(cmov);
  return true;
}

bool OptimizeLogicalOperationsPass::scalarizeCmovComponent(IrInstruction* instruction) {
  auto* s = cast<IrShufInstruction>(instruction);
  const auto* type = dyn_cast<IrVectorType>(s->getType());
  checkInternal(type != nullptr);
  if (type->getComponentCount() != 1) return false;
  const ShufSelector selector = s->getSelector(0);
  if (selector.operand >= s->getOperandCount()) return false;
  auto* x = dyn_cast<IrCmovInstruction>(s->getOperand(selector.operand));
  if (x == nullptr) return false;
  // A lane of a bool vector is not taken apart: the back end keeps bool vectors whole.
  for (std::uint32_t k = 0; k < x->getOperandCount(); ++k) {
    const auto* operandType = dyn_cast<IrVectorType>(x->getOperand(k)->getType());
    if (operandType != nullptr && operandType->getScalarKind() == IrScalarKind::BOOL) return false;
  }
  IrCmovInstruction* n =
      IrCmovInstruction::createBefore(x, s->getType(), x->getCondition(), x->getLocation());
  ConstEvalMemo memo;
  for (std::uint32_t k = 0; k < x->getOperandCount(); ++k) {
    IrValue* operand = x->getOperand(k);
    const auto* operandType = dyn_cast<IrVectorType>(operand->getType());
    checkInternal(operandType != nullptr);
    IrShufInstruction* lane = IrShufInstruction::createBefore(
        n, IrVectorType::get(operandType->getScalarKind(), 1), 1, n->getLocation());
    lane->setOperand(0, operand);
    lane->setSelector(0, ShufSelector{0, selector.component});
    if (IrVectorConstant* constant = foldToConstant(memo, lane, false)) {
      n->setOperand(k, constant);
      eraseValueAndUsersFromSet(memo, lane);
      lane->eraseFromBlock();
    } else {
      n->setOperand(k, lane);
    }
  }
  s->replaceAllUsesWith(n);
  s->eraseFromBlock();
  return true;
}

}  // namespace vorna
