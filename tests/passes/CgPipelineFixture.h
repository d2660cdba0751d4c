// A Cg program through the front half, IR generation, the library link and the
// optimisation pass list of a real compile job, stopping before the hardware compile: the
// diagnostics as the caller of the public interface receives them, and the module dump.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analysis/AnalysisFactories.h"
#include "diagnostics/CgDialect.h"
#include "driver/BackEndPassLists.h"
#include "driver/CallbackFileLoader.h"
#include "driver/CompileJob.h"
#include "driver/CompilerFixture.h"
#include "driver/OptimizationPasses.h"
#include "ir/IrContext.h"
#include "ir/IrModule.h"
#include "ir/PassManager.h"
#include "ir/PassOptions.h"
#include "ir/SerializedLibrary.h"
#include "passes/ConstantPropagationPass.h"
#include "passes/ConvertToSsaPass.h"
#include "passes/CreateLiteralBufferPass.h"
#include "passes/InlineFunctionCallsPass.h"
#include "passes/RemoveDeadCodePass.h"
#include "passes/RemoveLoadStoresPass.h"
#include "passes/SimplifyControlFlowGraphPass.h"
#include "support/CompileHarness.h"
#include "support/OutputStream.h"
#include "support/TypeNameFormatter.h"
#include "target/Profile.h"
#include "targetpasses/TargetPassContext.h"

namespace vorna::testing {

struct OptimisedProgram {
  // The optimisation list ran to its end and succeeded.
  bool succeeded = false;
  // "line:column: level number text" lines, in the order the compile reported them.
  std::vector<std::string> diagnostics;
  std::string module;
};

class CgPipelineTest : public CompilerFixture {
protected:
  // Makes one pass of a short list; the engine is the compile's.
  using PassMaker = std::function<void(PassRef& out, DiagnosticEngine* engine)>;

  // The level-1 road that brings a function into SSA form with its constant tables turned
  // into literal buffers, and the dead-code removal after it.
  static std::vector<PassMaker> ssaAndLiteralBufferPasses() {
    return {[](PassRef& p, DiagnosticEngine*) { createInlineFunctionCallsPass(p); },
            [](PassRef& p, DiagnosticEngine*) { createSimplifyControlFlowGraphPass(p); },
            [](PassRef& p, DiagnosticEngine*) { createRemoveLoadStoresPass(p); },
            [](PassRef& p, DiagnosticEngine*) { createConvertToSsaPass(p); },
            [](PassRef& p, DiagnosticEngine*) { createRemoveDeadCodePass(p); },
            [](PassRef& p, DiagnosticEngine*) { createConstantPropagationPass(p); },
            [](PassRef& p, DiagnosticEngine*) { createCreateLiteralBufferPass(p, nullptr); },
            [](PassRef& p, DiagnosticEngine*) { createRemoveDeadCodePass(p); }};
  }

  // With `passes` the module runs through that list, after the library link, instead of
  // the optimisation list of the level (whose unbuilt rows stop some programs).
  // `inspect` sees the module after the passes; `observer` after each pass of the level's
  // list.
  OptimisedProgram optimise(const std::string& source, std::uint32_t level, bool fragment = true,
                            const std::vector<PassMaker>& passes = {},
                            const std::function<void(IrModule&)>& inspect = {},
                            PassObserver* observer = nullptr) {
    OptimisedProgram result;
    CompileHarness harness;
    harness.addFile("main.cg", source);
    options_.programType = fragment ? VORNA_PROGRAM_FRAGMENT : VORNA_PROGRAM_VERTEX;
    options_.optimizationLevel = level;
    LibraryCompiler& compiler = makeCompiler(&harness.callbacks());
    DriverContext& context = *compiler.getDriverContext();
    UniquePtr<CallbackFileLoader> loader =
        CallbackFileLoader::create(&compiler, compiler.getEngine());
    UniquePtr<CgDialect> dialect = createCgDialect(DIALECT_MODE_CG);
    CompileJobSettings settings = mainFileJobSettings(compiler, loader.get(), dialect.get());
    settings.gpuTarget = context.getGpuTarget();
    settings.entryName = context.getEntryFunctionName();
    settings.profile = context.getProfile();
    settings.optimizationLevel = level;
    {
      CompileJob job(settings);
      harness.runActive([&] {
        if (!job.runFrontHalf() || !job.runIrGeneration()) return;
        IrContextScope scope(job.getIrContext());
        IrModule& module = *job.getIrModule();
        PassOptions passOptions(context.getPassOptions());
        DiagnosticEngine* engine = compiler.getEngine();
        if (runLibraryLinkPasses(module, &passOptions, engine,
                                 SerializedLibrary::getStandardLibrary()) == 0)
          return;
        TypeNameFormatter typeNames;
        TargetPassContext targetContext;
        targetContext.profile = settings.profile;
        targetContext.target = settings.gpuTarget;
        targetContext.typeNames = &typeNames;
        if (passes.empty()) {
          result.succeeded = runOptimizationPasses(module, &passOptions, engine,
                                                   job.makePipelineSettings(), targetContext,
                                                   observer);
        } else {
          PassManagerRef manager = PassManager::create(&passOptions, engine);
          registerAllAnalysisFactories(*manager);
          for (const PassMaker& make : passes) {
            PassRef pass;
            make(pass, engine);
            manager->addPass(pass.get());
          }
          manager->prepare();
          result.succeeded = manager->run(module);
        }
        if (inspect) inspect(module);
        StringOutputStream stream;
        module.print(stream, 0, false);
        result.module = std::string(stream.str());
      });
    }
    const OutputDiagnosticCollector* collector = compiler.getCollector();
    for (std::uint32_t i = 0; i < collector->getCount(); ++i) {
      const OutputDiagnostic& d = collector->getDiagnostics()[i];
      static const char* const LEVELS[] = {"note", "warning", "error"};
      std::string line;
      if (d.location != nullptr)
        line = std::to_string(d.location->line) + ":" + std::to_string(d.location->column) + ": ";
      line += std::string(LEVELS[d.level]) + " " + std::to_string(d.code) + " " + d.message;
      result.diagnostics.push_back(line);
    }
    harness.runActive([&] { compiler_.reset(); });
    return result;
  }
};

}  // namespace vorna::testing
