// The fixture of the IR generation tests: a Cg string through the front half and IR
// generation of a real compile job, handing back the diagnostics as "level number text"
// lines and the dump of the module's functions.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "diagnostics/CgDialect.h"
#include "driver/CallbackFileLoader.h"
#include "driver/CompileJob.h"
#include "driver/CompilerFixture.h"
#include "ir/IrContext.h"
#include "frontend/AstContext.h"
#include "frontend/Declaration.h"
#include "ir/IrModule.h"
#include "irgen/IrGenerator.h"
#include "preprocessor/IdentifierTable.h"
#include "target/Profile.h"
#include "source/IncludeLoader.h"
#include "support/CompileHarness.h"
#include "support/OutputStream.h"

namespace vorna::testing {

struct Lowered {
  // IR generation made a module and no error was counted.
  bool made = false;
  std::vector<std::string> diagnostics;
  // The functions of the module, each as the module dump prints it.
  std::string dump;
  // The whole module dump.
  std::string module;
  // The module's native-colour flag and multisample count.
  int nativeColor = -1;
  int multisample = -1;
};

class IrGenTest : public CompilerFixture {
protected:
  // With `extensions` the extension keywords (__nativecolor, __msaa4x ...) and semantics
  // are known, as in a compile whose dialect enables them.
  Lowered lower(const std::string& source, bool fragment = true, bool extensions = false) {
    Lowered result;
    CompileHarness harness;
    harness.addFile("main.cg", source);
    options_.programType = fragment ? VORNA_PROGRAM_FRAGMENT : VORNA_PROGRAM_VERTEX;
    LibraryCompiler& compiler = makeCompiler(&harness.callbacks());
    DriverContext& context = *compiler.getDriverContext();
    UniquePtr<CallbackFileLoader> loader = CallbackFileLoader::create(&compiler, compiler.getEngine());
    UniquePtr<CgDialect> dialect = createCgDialect(DIALECT_MODE_CG);
    dialect->setExtensions(extensions);
    compiler.getEngine()->setExtensionsAsErrors(!extensions);
    compiler.getEngine()->setReportExtensions(extensions);
    CompileJobSettings settings = mainFileJobSettings(compiler, loader.get(), dialect.get());
    settings.entryName = context.getEntryFunctionName();
    settings.profile = context.getProfile();
    {
      CompileJob job(settings);
      harness.runActive([&] {
        if (job.runFrontHalf()) result.made = job.runIrGeneration();
      });
      if (IrModule* module = job.getIrModule()) {
        IrContextScope scope(job.getIrContext());
        StringOutputStream stream;
        for (IrFunction* function = module->getFirstFunction(); function != nullptr;
             function = function->getNext())
          function->print(stream, 0, false);
        result.dump = std::string(stream.str());
        StringOutputStream whole;
        module->print(whole, 0, false);
        result.module = std::string(whole.str());
        result.nativeColor = module->getFlag(MODULE_FLAG_NATIVE_COLOR);
        result.multisample = module->getFlag(MODULE_FLAG_MULTISAMPLE);
      }
    }
    const OutputDiagnosticCollector* collector = compiler.getCollector();
    for (std::uint32_t i = 0; i < collector->getCount(); ++i) {
      const OutputDiagnostic& d = collector->getDiagnostics()[i];
      static const char* const LEVELS[] = {"note", "warning", "error"};
      result.diagnostics.push_back(std::string(LEVELS[d.level]) + " " + std::to_string(d.code) +
                                   " " + d.message);
    }
    // The compiler gives its files back through the harness's callbacks.
    harness.runActive([&] { compiler_.reset(); });
    return result;
  }

  // Runs the front half over the source, then hands a generator over its tree (with the
  // module made but nothing lowered) to the body; the diagnostics of both.
  std::vector<std::string> withGenerator(const std::string& source,
                                         const std::function<void(IrGenerator&)>& body,
                                         bool fragment = true) {
    CompileHarness harness;
    harness.addFile("main.cg", source);
    options_.programType = fragment ? VORNA_PROGRAM_FRAGMENT : VORNA_PROGRAM_VERTEX;
    LibraryCompiler& compiler = makeCompiler(&harness.callbacks());
    DriverContext& context = *compiler.getDriverContext();
    UniquePtr<CallbackFileLoader> loader = CallbackFileLoader::create(&compiler, compiler.getEngine());
    UniquePtr<CgDialect> dialect = createCgDialect(DIALECT_MODE_CG);
    dialect->setExtensions(false);
    CompileJobSettings settings = mainFileJobSettings(compiler, loader.get(), dialect.get());
    {
      CompileJob job(settings);
      bool clean = false;
      harness.runActive([&] { clean = job.runFrontHalf(); });
      EXPECT_TRUE(clean) << source;
      if (clean) {
        IrContext irContext;
        IrContextScope scope(&irContext);
        IrGeneratorInputs inputs;
        inputs.diagnostics = compiler.getEngine();
        inputs.sourceManager = compiler.getSourceManager();
        inputs.fragmentProfile = fragment;
        inputs.profileName = context.getProfile()->getName();
        inputs.astContext = job.getAstContext();
        inputs.builtins = context.getTarget();
        IrGenerator generator(inputs);
        body(generator);
      }
    }
    std::vector<std::string> lines;
    const OutputDiagnosticCollector* collector = compiler.getCollector();
    for (std::uint32_t i = 0; i < collector->getCount(); ++i) {
      const OutputDiagnostic& d = collector->getDiagnostics()[i];
      lines.push_back(std::to_string(d.code) + " " + d.message);
    }
    harness.runActive([&] { compiler_.reset(); });
    return lines;
  }

  // The last top-level declaration of the name.
  static Declaration* find(IrGenerator& generator, const char* name) {
    Declaration* found = nullptr;
    Declaration* unit = generator.getAstContext().getTranslationUnit();
    for (Declaration* declaration : unit->getDeclContext()->getDecls(true)) {
      const IdentifierInfo* identifier = declaration->getName();
      if (identifier != nullptr && std::string(identifier->getName()) == name) found = declaration;
    }
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // The lines of the dump that hold the text, in order.
  static std::vector<std::string> linesWith(const std::string& dump, const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < dump.size()) {
      std::size_t end = dump.find('\n', start);
      if (end == std::string::npos) end = dump.size();
      std::string line = dump.substr(start, end - start);
      if (line.find(text) != std::string::npos) lines.push_back(line.substr(line.find_first_not_of(' ')));
      start = end + 1;
    }
    return lines;
  }
};

}  // namespace vorna::testing
