// "kest legalize memory stores": buffer writes that a discard or a depth write post-dominates.
#include "targetpasses/LegalizeMemoryStoresPass.h"

#include "analysis/AnalysisAccess.h"
#include "analysis/DominanceAnalysis.h"
#include "diagnostics/DiagnosticEngine.h"
#include "ir/AggregateAddressing.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "passes/PassFactories.h"
#include "support/Casting.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Rejects a module whose entry function writes a buffer at a point from which every path to the
// exit passes a discard or a depth write. runOnModule sorts the entry's instructions into writers
// and barriers, then tests each pair against the post-dominator information and reports those that
// match. A call counts as a writer when its callee writes a buffer, directly or through further
// calls. The module is only inspected, so the outcome lies in the diagnostics and the returned
// flag.
constexpr std::uint32_t WRITABLE_MEMORY_SPACE = 4;

bool isBufferStore(const IrInstruction* instruction) {
  if (!instruction->isStInstruction()) return false;
  // Operand 1 of a store is the address, and the address space of its pointer type decides; a
  // missing or non-pointer address counts as no buffer.
  const IrValue* address = instruction->getOperand(1);
  const auto* pointer = address != nullptr ? dyn_cast<IrPointerType>(address->getType()) : nullptr;
  return pointer != nullptr && pointer->getAddressSpace() == WRITABLE_MEMORY_SPACE;
}

bool writesBufferDirectly(const IrFunction* function) {
  for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr; block = block->getNext())
    for (IrInstruction* instruction : *block)
      if (isBufferStore(instruction)) return true;
  return false;
}

}  // namespace

bool isDepthOutputStore(IrInstruction* store) {
  std::uint32_t leaf = 0;
  // Traces the store back to the variable it writes and the number of the leaf within it. That
  // number selects the binding record: leaf 1 of an output structure is judged by the second
  // record. A store that gives no root is not taken for a depth write.
  IrValue* root = resolveConstantLeafAccess(store, leaf, nullptr);
  if (root == nullptr || !root->getType()->isPointer()) return false;
  const auto* bindings =
      dyn_cast<BindingListAnnotation>(root->findAnnotation(IrAnnotationKind::BINDING_LIST));
  if (bindings == nullptr || bindings->getCategory() != BindingCategory::FRAGMENT_OUTPUT ||
      leaf >= bindings->getRecordCount())
    return false;
  const auto* output = dyn_cast<FragmentOutputBinding>(bindings->getRecordAt(leaf));
  return output != nullptr && output->getSemantic() == FragmentOutputSemantic::DEPTH;
}

bool functionWritesBuffer(const IrFunction* function) {
  // Walks the calls on a stack, each function once, so that a call cycle ends the walk.
  Set<std::uint32_t> visited;
  Vector<const IrFunction*> stack;
  stack.push_back(function);
  while (!stack.empty()) {
    const IrFunction* current = stack.back();
    stack.pop_back();
    // A null callee is skipped, and so is a function whose id is already in the set. Without the
    // set, two functions that call each other would be pushed again without end.
    if (current == nullptr || !visited.insert(current->getId()).second) continue;
    if (writesBufferDirectly(current)) return true;
    for (IrBasicBlock* block = current->getFirstBlock(); block != nullptr;
         block = block->getNext())
      for (IrInstruction* instruction : *block)
        if (const auto* call = dyn_cast<IrCallInstruction>(instruction))
          stack.push_back(call->getCallee());
  }
  return false;
}

LegalizeMemoryStoresPass::LegalizeMemoryStoresPass(DiagnosticEngine* diagnostics)
    : ModulePass(PASS_NAME), diagnostics_(diagnostics) {
  checkInternal(diagnostics != nullptr);
}

PassRef createLegalizeMemoryStoresPass(DiagnosticEngine* diagnostics) {
  return PassRef(makeObject<LegalizeMemoryStoresPass>(diagnostics));
}

void createLegalizeMemoryStoresPass(PassRef& out, DiagnosticEngine* diagnostics) {
  out = createLegalizeMemoryStoresPass(diagnostics);
}

void LegalizeMemoryStoresPass::getAnalysisUsage(AnalysisUsage& usage) const {
  // runOnModule fetches this analysis through getRequiredAnalysis, so it has to be declared here.
  usage.addRequired(DominanceAnalysis::ID);
}

bool LegalizeMemoryStoresPass::runOnModule(IrModule& module) {
  IrFunction* entry = module.getFirstFunction();
  // With no entry function, no exit block or no edge into the exit, no path reaches the exit and
  // there is nothing to compare, so the module passes.
  if (entry == nullptr || entry->getExitBlock() == nullptr ||
      entry->getExitBlock()->getPredecessorCount() == 0)
    return true;
  DominatorInfoRef postDominators =
      getRequiredAnalysis<DominanceAnalysis>(*this).getPostDominatorInfo(*entry);

  // Both keyed by instruction id.
  Map<std::uint32_t, IrInstruction*> writers;
  // The ordered keys also fix the order of the messages: by writer id, then by barrier id.
  Map<std::uint32_t, IrInstruction*> barriers;
  for (IrBasicBlock* block = entry->getFirstBlock(); block != nullptr; block = block->getNext()) {
    for (IrInstruction* instruction : *block) {
      if (instruction->isKillInstruction() || instruction->isKillcInstruction()) {
        barriers.emplace(instruction->getId(), instruction);
      } else if (isBufferStore(instruction)) {
        writers.emplace(instruction->getId(), instruction);
      } else if (instruction->isStInstruction()) {
        if (isDepthOutputStore(instruction)) barriers.emplace(instruction->getId(), instruction);
      } else if (const auto* call = dyn_cast<IrCallInstruction>(instruction)) {
        if (functionWritesBuffer(call->getCallee()))
          writers.emplace(instruction->getId(), instruction);
      }
    }
  }

  bool passed = true;
  for (const auto& [writerId, writer] : writers) {
    for (const auto& [barrierId, barrier] : barriers) {
      // True when the barrier lies on every path from the writer to the exit. A discard in only
      // one arm of a later branch does not count, while a KILLC in the block where the arms meet
      // does.
      if (!postDominators->dominatesInstruction(barrier, writer)) continue;
      // Depth writes are the only stores among the barriers, so the kind of instruction is enough
      // to choose the message.
      const DiagnosticId id = barrier->isStInstruction()
                                  ? diag::backend::READ_WRITE_BUFFER_WRITE_BEFORE_DEPTH_WRITE
                                  : diag::backend::READ_WRITE_BUFFER_WRITE_BEFORE_DISCARD;
      const SourceLocation location = writer->getLocation();
      if (location.isValid())
        DiagnosticBuilder::startAt(*diagnostics_, location, id).addTokenRangeAt(location).emit();
      else
        DiagnosticBuilder::start(*diagnostics_, id).emit();
      // The loops run on, so a writer followed by two barriers gets two messages.
      passed = false;
    }
  }
  return passed;
}

}  // namespace vorna
