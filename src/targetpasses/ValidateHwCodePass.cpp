// "kest validate hw code".
#include "targetpasses/ValidateHwCodePass.h"

#include "analysis/DominanceAnalysis.h"
#include "analysis/DominatorInfo.h"
#include "analysis/Loop.h"
#include "analysis/LoopAnalysis.h"
#include "diagnostics/DiagnosticEngine.h"
#include "ir/IrFunction.h"
#include "ir/IrModule.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/StageFailureHook.h"
#include "support/Memory.h"
#include "targetpasses/HardwareProgramAnnotation.h"
#include "targetpasses/ProgramQueries.h"

namespace vorna {

// Turns what the compile recorded into diagnostics: the area sizes, flags and properties of the
// module's hardware program annotation, then the control flow of its first function. No finding
// stops the checks after it, so one run can report several; the verdict comes last, from the
// engine's error count. The loop search runs only when the exit block has no predecessor, and it
// works on the analyses that getAnalysisUsage requires. The diagnostics engine must not be null;
// the pass does not own it, so it has to outlive the pass.
ValidateHwCodePass::ValidateHwCodePass(DiagnosticEngine* diagnostics)
    : ModulePass(PASS_NAME), diagnostics_(diagnostics) {
  checkInternal(diagnostics != nullptr);
}

PassRef createValidateHwCodePass(DiagnosticEngine* diagnostics) {
  return PassRef(makeObject<ValidateHwCodePass>(diagnostics));
}

void ValidateHwCodePass::getAnalysisUsage(AnalysisUsage& usage) const {
  // The module is only read, so earlier analyses stay valid; the two required here are those
  // reportInfiniteLoop looks up and insists on.
  usage.setPreservesAll();
  usage.addRequired(LoopAnalysis::ID);
  usage.addRequired(DominanceAnalysis::ID);
}

bool ValidateHwCodePass::runOnModule(IrModule& module) {
  checkStageFailureHook(CompileStage::VALIDATE_HW_CODE);
  const HardwareProgramAnnotation* program = HardwareProgramAnnotation::get(&module);
  const ProgramBinaryContents& contents = program->getContents();
  if (contents.kind17AreaSize != 0)
    DiagnosticBuilder::start(*diagnostics_, diag::backend::NOT_ENOUGH_REGISTERS_FOR_PROGRAM).emit();
  if (contents.kind18AreaSize != 0)
    DiagnosticBuilder::start(*diagnostics_, diag::backend::TEMPORARY_ARRAY_INDEXING).emit();

  const ProgramProperties& properties = program->getProperties();
  // Vertex programs have no fragment block.
  if ((contents.programFlags & 0x1) == 0) {
    std::uint32_t registers = getInputRegisterCount(module, properties);
    // The vertex and instance index inputs do not count as attributes: 66 registers with both read
    // leave 64, which still passes.
    if (properties.readsVertexIndex) --registers;
    if (properties.readsInstanceIndex) --registers;
    if (registers > MAX_VERTEX_ATTRIBUTE_REGISTERS)
      DiagnosticBuilder::start(*diagnostics_, diag::backend::TOO_MANY_VERTEX_ATTRIBUTE_REGISTERS)
          .emit();
  }

  IrFunction* entry = module.getFirstFunction();
  checkInternal(entry != nullptr && entry->getExitBlock() != nullptr);
  // With no edge into the exit block, no path through the entry function returns.
  if (entry->getExitBlock()->getPredecessorCount() == 0) reportInfiniteLoop(*entry);
  return diagnostics_->getErrorCount() == 0;
}

// Reports at most one loop: the first in the forest with no exit block and a single latch that the
// entry block dominates. When none fits, nothing is reported.
void ValidateHwCodePass::reportInfiniteLoop(IrFunction& entry) {
  auto* dominance = static_cast<DominanceAnalysis*>(findAvailableAnalysis(DominanceAnalysis::ID));
  auto* loops = static_cast<LoopAnalysis*>(findAvailableAnalysis(LoopAnalysis::ID));
  checkInternal(dominance != nullptr && loops != nullptr);
  DominatorInfoRef dominators = dominance->getDominatorInfo(entry);
  checkInternal(dominators.get() != nullptr);
  for (const LoopRef& loop : loops->getLoopForest(entry).loops) {
    if (!loop->getExitBlocks().empty() || loop->getLatchBlocks().size() != 1) continue;
    if (!dominators->dominates(entry.getEntryBlock(), loop->getLatchBlocks().front())) continue;
    IrBasicBlock* first = loop->getHeader();
    checkInternal(first != nullptr && first->getLastInstruction() != nullptr);
    // The header's last instruction supplies the position; without a valid one the report goes out
    // with no position or token range.
    SourceLocation location = first->getLastInstruction()->getLocation();
    DiagnosticBuilder report =
        location.isValid()
            ? DiagnosticBuilder::startAt(*diagnostics_, location, diag::optimizer::INFINITE_LOOP)
            : DiagnosticBuilder::start(*diagnostics_, diag::optimizer::INFINITE_LOOP);
    if (location.isValid()) report.addTokenRangeAt(location);
    report.emit();
    return;
  }
}

}  // namespace vorna
