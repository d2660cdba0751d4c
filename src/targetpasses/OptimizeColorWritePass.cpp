// "optimize color write": per-component write states of the colour output.
#include "targetpasses/OptimizeColorWritePass.h"

#include "analysis/AnalysisAccess.h"
#include "analysis/DominanceAnalysis.h"
#include "analysis/DominatorInfo.h"
#include "ir/AggregateAddressing.h"
#include "ir/ComponentTracing.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "passes/PassFactories.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/Profile.h"
#include "targetpasses/ProgramQueries.h"
#include "targetpasses/TargetAnnotations.h"

namespace vorna {

namespace {

// Traces the components stored to the colour output back to their sources and sums them up as one
// state per component. For fragment programs, annotateColorOutput gathers the stores and loads of
// the output, gives up on uses it cannot judge, and merges the answers of traceComponent over the
// stores. That method follows phis and shuffles and leaves the loads at their ends to traceLoad.
// The answers are small codes, and a disagreement between paths or stores falls back to the
// computed code.
bool isColor0Output(const IrValue* argument) {
  const auto* list =
      dyn_cast<BindingListAnnotation>(argument->findAnnotation(IrAnnotationKind::BINDING_LIST));
  if (list == nullptr || list->getCategory() != BindingCategory::FRAGMENT_OUTPUT) return false;
  const auto* output = dyn_cast<FragmentOutputBinding>(getFirstBinding(argument));
  return output != nullptr && output->getSemantic() == FragmentOutputSemantic::COLOR &&
         output->getIndex() == 0;
}

// One store among the collected users is enough, whichever part of the variable it writes; its
// order relative to a load is not considered.
bool isStoredAnywhere(IrValue* variable) {
  IrValueList users;
  collectPointerUsers(variable, users, false);
  for (IrValue* user : users)
    if (user->isStInstruction()) return true;
  return false;
}

// Judges a load by the root of its address: a root with a binding list by its first binding,
// another root only if it is a local variable.
std::uint32_t traceLoad(IrInstruction* load, std::uint32_t component) {
  IrValue* root = getPointerRoot(load->getOperand(0));
  const auto* list =
      dyn_cast<BindingListAnnotation>(root->findAnnotation(IrAnnotationKind::BINDING_LIST));
  if (list != nullptr) {
    const ProgramBinding* first = getFirstBinding(root);
    if (first == nullptr) return OptimizeColorWritePass::SOURCE_COMPUTED;
    if (const auto* varying = dyn_cast<VaryingBinding>(first)) {
      if (varying->getSemantic() != VaryingSemantic::FRAGCOLOR)
        return OptimizeColorWritePass::SOURCE_COMPUTED;
      // The bound keeps these codes in 2 .. 5, one for each colour component: component 3 gives 2
      // + 3 = 5.
      checkInternal(component < 4);
      return OptimizeColorWritePass::SOURCE_FRAGCOLOR + component;
    }
    if (const auto* output = dyn_cast<FragmentOutputBinding>(first))
      return output->getSemantic() == FragmentOutputSemantic::COLOR
                 ? OptimizeColorWritePass::SOURCE_UNDEFINED
                 : OptimizeColorWritePass::SOURCE_COMPUTED;
    return OptimizeColorWritePass::SOURCE_COMPUTED;
  }
  if (!root->isInstaInstruction()) return OptimizeColorWritePass::SOURCE_COMPUTED;
  // A local that nothing stores holds no defined value.
  return isStoredAnywhere(root) ? OptimizeColorWritePass::SOURCE_COMPUTED
                                : OptimizeColorWritePass::SOURCE_UNDEFINED;
}

}  // namespace

PassRef createOptimizeColorWritePass(const TargetPassContext& context) {
  return PassRef(makeObject<OptimizeColorWritePass>(context));
}

void createOptimizeColorWritePass(PassRef& out, const TargetPassContext* context) {
  checkInternal(context != nullptr);
  out = createOptimizeColorWritePass(*context);
}

OptimizeColorWritePass::OptimizeColorWritePass(const TargetPassContext& context)
    : ModulePass(PASS_NAME), context_(&context) {}

void OptimizeColorWritePass::getAnalysisUsage(AnalysisUsage& usage) const {
  // The pass adds an annotation and changes no instruction or block, so existing analyses stay
  // valid.
  usage.setPreservesAll();
  usage.addRequired(DominanceAnalysis::ID);
}

bool OptimizeColorWritePass::runOnModule(IrModule& module) {
  checkInternal(context_->profile != nullptr);
  if (context_->profile->getKind() == PROFILE_KIND_FRAGMENT) annotateColorOutput(module);
  return true;
}

void OptimizeColorWritePass::annotateColorOutput(IrModule& module) {
  IrFunction* entry = module.getFirstFunction();
  // The module must hold exactly one function, since the dominators below are requested for the
  // entry alone.
  if (entry == nullptr || entry->getNext() != nullptr) return;
  IrArgument* output = entry->getFirstArgument();
  while (output != nullptr && !isColor0Output(output)) output = output->getNext();
  if (output == nullptr) return;
  const auto* pointer = dyn_cast<IrPointerType>(output->getType());
  const auto* vector =
      pointer != nullptr ? dyn_cast<IrVectorType>(pointer->getPointee()) : nullptr;
  checkInternal(vector != nullptr);
  const std::uint32_t count = vector->getComponentCount();

  IrValueList users;
  collectPointerUsers(output, users, false);
  InlineVector<IrInstruction*, 8> stores;
  InlineVector<IrInstruction*, 8> loads;
  // A user that is neither a store nor a load could affect the output in a way not followed here,
  // so the analysis stops there.
  for (IrValue* user : users) {
    if (user->isStInstruction())
      stores.push_back(cast<IrInstruction>(user));
    else if (user->isLdInstruction())
      loads.push_back(cast<IrInstruction>(user));
    else
      return;
  }
  // A read of the output after a write would see the written value, not the target's.
  DominatorInfoRef dominators =
      getRequiredAnalysis<DominanceAnalysis>(*this).getDominatorInfo(*entry);
  // Every load must dominate every store. One pair that fails, such as a load and a store in
  // opposite branches, ends the analysis.
  for (IrInstruction* load : loads)
    for (IrInstruction* store : stores)
      if (!dominators->dominatesInstruction(load, store)) return;

  // With no stores at all these initial codes remain, and each component is recorded as unwritten.
  std::uint32_t codes[4] = {SOURCE_UNDEFINED, SOURCE_UNDEFINED, SOURCE_UNDEFINED,
                            SOURCE_UNDEFINED};
  bool first = true;
  // The first store sets the codes and later ones must agree. If component 0 traces to 2 in both
  // of two stores it stays 2; with 2 and 0 it becomes 1, because the merge does not work out which
  // store takes effect.
  for (IrInstruction* store : stores) {
    for (std::uint32_t c = 0; c < count && c < 4; ++c) {
      PhiSet visited;
      const std::uint32_t code = traceComponent(store->getOperand(0), c, visited);
      if (first)
        codes[c] = code;
      else if (code != codes[c])
        codes[c] = SOURCE_COMPUTED;
    }
    first = false;
  }

  // A record from an earlier run is replaced, not joined by a second one.
  removeAnnotation(output->findAnnotation(COLOR_WRITE_ANNOTATION));
  ColorWriteAnnotation* states = ColorWriteAnnotation::create(output);
  // The position has to match for a component to count as kept: code 3 in component 1 is
  // FRAGCOLOR's component 1 going back to its place, but code 3 in component 0 is a moved
  // component and counts as computed.
  for (std::uint32_t c = 0; c < count && c < 4; ++c) {
    std::uint32_t state = COLOR_COMPONENT_UNWRITTEN;
    if (codes[c] == SOURCE_FRAGCOLOR + c)
      state = COLOR_COMPONENT_KEPT;
    else if (codes[c] != SOURCE_UNDEFINED)
      state = COLOR_COMPONENT_COMPUTED;
    states->setComponent(c, state);
  }
}

std::uint32_t OptimizeColorWritePass::traceComponent(IrValue* value, std::uint32_t component,
                                                     PhiSet& visited) {
  if (value == nullptr) return SOURCE_COMPUTED;
  if (auto* phi = dyn_cast<IrPhiInstruction>(value)) {
    // Meeting a phi again ends the recursion around a loop. The set is not unwound on return, so a
    // phi reached by two separate paths also counts as computed the second time.
    if (!visited.insert(phi->getId()).second) return SOURCE_COMPUTED;
    const std::uint32_t incomingCount = phi->getOperandCount();
    if (incomingCount == 0) return SOURCE_UNDEFINED;
    std::uint32_t answer = SOURCE_UNDEFINED;
    // All incoming values must give one code: 2 and 2 give 2, while 2 and 0 give 1. A missing
    // incoming value counts as undefined.
    for (std::uint32_t i = 0; i < incomingCount; ++i) {
      IrValue* incoming = phi->getOperand(i);
      const std::uint32_t code =
          incoming == nullptr ? SOURCE_UNDEFINED : traceComponent(incoming, component, visited);
      if (i == 0)
        answer = code;
      else if (code != answer)
        return SOURCE_COMPUTED;
    }
    return answer;
  }
  // The component can change here: if a shuffle puts component 2 of its source in component 0, a
  // trace of component 0 goes on with component 2 of that source.
  if (value->isShufInstruction()) {
    ComponentRef source;
    findComponentSource(source, value, component, false, COMPONENT_TRACE_DEPTH_LIMIT);
    // A chain past the depth limit ends at a SHUF again; what it passes on stays unknown.
    if (source.value == nullptr || source.value->isShufInstruction()) return SOURCE_COMPUTED;
    return traceComponent(source.value, source.component, visited);
  }
  if (!value->isLdInstruction()) return SOURCE_COMPUTED;
  return traceLoad(cast<IrInstruction>(value), component);
}

}  // namespace vorna
