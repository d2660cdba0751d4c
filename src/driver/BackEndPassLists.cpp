// The back end's pass lists.
#include "driver/BackEndPassLists.h"

#include "analysis/DominanceAnalysis.h"
#include "analysis/LoopAnalysis.h"
#include "encoder/ProgramBinaryWriter.h"
#include "ir/IrModule.h"
#include "ir/PassManager.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "support/StageFailureHook.h"
#include "targetpasses/BuildProgramPropertiesPass.h"
#include "targetpasses/CompileHwCodePass.h"
#include "targetpasses/HardwareProgramAnnotation.h"
#include "targetpasses/LinkStdlibPass.h"
#include "targetpasses/ProgramProperties.h"
#include "targetpasses/ValidateHwCodePass.h"

namespace vorna {

// Runs the back end's own passes over a module and produces or rewrites the program binary,
// answering 1 or 0. Linking and hardware compilation each create a pass manager, add passes,
// prepare it and only then run it. After a successful hardware run the program contents are taken
// from the module's annotation and written as bytes. The rewrite needs no module: it parses
// finished bytes, filters the parameters and writes them again.
std::uint32_t runLibraryLinkPasses(IrModule& module, PassOptions* passOptions,
                                   DiagnosticEngine* diagnostics,
                                   const SerializedLibrary& library) {
  checkStageFailureHook(CompileStage::LINK_STDLIB);
  PassManagerRef manager = PassManager::create(passOptions, diagnostics);
  manager->addPass(createLinkStdlibPass(library, diagnostics).get());
  manager->prepare();
  return manager->run(module) ? 1 : 0;
}

std::uint32_t runHardwareCompilePasses(IrModule& module, PassOptions* passOptions,
                                       const TransformOptions* transformOptions,
                                       const FeatureRegistry* features,
                                       DiagnosticEngine* diagnostics,
                                       const BackEndSettings& settings,
                                       const TargetPassContext& context,
                                       CodeGeneratorFactory factory, Vector<std::uint8_t>& output) {
  PassManagerRef manager = PassManager::create(passOptions, diagnostics);
  manager->registerAnalysis(DominanceAnalysis::ID, createDominanceAnalysis);
  manager->registerAnalysis(LoopAnalysis::ID, createLoopAnalysis);
  // The template that "build program properties" fills and each code generation starts from.
  UniquePtr<ProgramProperties> properties = makeUnique<ProgramProperties>(context.target);
  // The template stays owned by this function and both passes borrow it, so it has to live through
  // the run. This pass must come before code generation, which starts from what it fills in.
  manager->addPass(createBuildProgramPropertiesPass(properties.get()).get());
  manager->addPass(createCompileHwCodePass(makeCodeGeneratorOptions(settings), properties.get(),
                                           transformOptions, features, diagnostics, context,
                                           factory)
                       .get());
  manager->addPass(createValidateHwCodePass(diagnostics).get());
  manager->prepare();
  // A failed run returns before the writer is reached, so `output` keeps what the caller had in
  // it.
  if (!manager->run(module)) return 0;
  checkStageFailureHook(CompileStage::PROGRAM_BINARY);
  writeProgramBinary(HardwareProgramAnnotation::get(&module)->getContents(), output);
  return 1;
}

std::uint32_t rewriteProgramBinaryKeepingCategory4(Vector<std::uint8_t>& output) {
  ProgramBinaryContents contents;
  if (readProgramBinary(contents, output.data(), output.size()) == 0) return 0;
  retainParametersOfCategory4(contents);
  // The old bytes are dropped only after the parse has succeeded, so nothing of them is left in
  // front of the new binary. The answer is then the writer's own.
  output.clear();
  return writeProgramBinary(contents, output);
}

}  // namespace vorna
