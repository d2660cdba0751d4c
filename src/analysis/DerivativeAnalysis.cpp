// The derivative analysis.
#include "analysis/DerivativeAnalysis.h"

#include "analysis/AnalysisAccess.h"
#include "analysis/DivergenceAnalysis.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// The instructions through which a derivative stays defined.
bool passesDerivatives(const IrValue* value) {
  switch (value->getKind()) {
  case IrValueKind::UNARY:
  case IrValueKind::BINARY:
  case IrValueKind::SHUF:
  case IrValueKind::PHI:
  case IrValueKind::CONV:
  case IrValueKind::CMOV:
  case IrValueKind::INTRIN:
  case IrValueKind::GETELEMPTR:
  case IrValueKind::LD: return true;
  default: return false;
  }
}

bool isInterpolatedInput(const IrValue* value) {
  // A value with no binding list, or with one of another category, is not accepted here and has to
  // pass the remaining tests of the walk.
  const auto* bindings =
      dyn_cast<BindingListAnnotation>(value->findAnnotation(IrAnnotationKind::BINDING_LIST));
  return bindings != nullptr && bindings->getCategory() == BindingCategory::VARYING;
}

}  // namespace

DerivativeAnalysis::DerivativeAnalysis() : ModulePass("derivative analysis") {}

void DerivativeAnalysis::getAnalysisUsage(AnalysisUsage& usage) const {
  declareAnalysisUsage(ID, usage);
}

// Nothing is computed ahead of time; each query works from the instructions as they stand when it
// is asked.
bool DerivativeAnalysis::runOnModule(IrModule&) { return true; }

bool DerivativeAnalysis::getDerivativeOperand(const IrInstruction* instruction, IrValue*& value,
                                              std::uint32_t& componentCount) const {
  checkInternal(instruction != nullptr);
  switch (instruction->getOpcode()) {
  case IrOpcode::DDX:
  case IrOpcode::DDY:
    componentCount = cast<IrVectorType>(instruction->getType())->getComponentCount();
    value = instruction->getOperand(0);
    return true;
  case IrOpcode::TEXLD: {
    // Operand 0 is the sampler, whose type alone settles the count; operand 1 holds the
    // coordinates that are handed back.
    const IrValue* sampler = instruction->getOperand(0);
    checkInternal(sampler != nullptr);
    // The count is 3 for every dimension but 2D, whatever its coordinate count.
    componentCount =
        cast<IrSamplerType>(sampler->getType())->getDimension() == SamplerDimension::DIM_2D ? 2
                                                                                             : 3;
    value = instruction->getOperand(1);
    return true;
  }
  default: return false;
  }
}

bool DerivativeAnalysis::hasDefinedDerivative(const IrValue* value) const {
  const DivergenceAnalysis& divergence = getRequiredAnalysis<DivergenceAnalysis>(*this);
  // Defined when nothing the operands reach fails; each instruction is examined once,
  // which also ends the walk around loops through PHIs.
  Set<std::uint32_t> visited;
  // A worklist replaces recursion, so long operand chains do not deepen the call stack. One
  // failing value settles the answer for the whole query.
  Vector<const IrValue*> stack;
  stack.push_back(value);
  while (!stack.empty()) {
    const IrValue* current = stack.back();
    stack.pop_back();
    if (current == nullptr) return false;
    if (current->isGlobalConstant() || current->isVectorConstant()) continue;
    // Inputs are accepted before the kind and block tests below, so neither can reject them, and
    // their own operands are not followed.
    if (isInterpolatedInput(current)) continue;
    // An id seen before has already passed its own tests, and its operands were pushed then. For a
    // loop where p is a uniform PHI of a constant and p + 1, the walk goes from p to the addition,
    // meets p again and skips it.
    if (visited.count(current->getId()) != 0) continue;
    if (!current->isInstruction() || !passesDerivatives(current)) return false;
    const auto* instruction = cast<IrInstruction>(current);
    // isUniformValue makes its own walk from the PHI, so everything it reaches there must be
    // uniform, which is stricter than having a defined derivative.
    if (instruction->isPhiInstruction() && !divergence.isUniformValue(instruction)) return false;
    visited.insert(current->getId());
    // Tested for every instruction reached, not just the starting value: one operand computed in a
    // divergent block is enough to fail.
    if (divergence.isDivergentBlock(instruction->getBlock())) return false;
    // Pushed last to first so that operand 0 is popped first: three operands go on as 2, 1, 0.
    // Counting down to 1 and indexing with i - 1 also keeps the unsigned counter from wrapping
    // when there are no operands.
    for (std::uint32_t i = instruction->getOperandCount(); i > 0; --i)
      stack.push_back(instruction->getOperand(i - 1));
  }
  return true;
}

void createDerivativeAnalysis(PassRef& out) { out.reset(makeObject<DerivativeAnalysis>()); }

}  // namespace vorna
