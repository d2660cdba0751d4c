// A compiler object set up over given callbacks, for the driver's unit tests.
#pragma once

#include "diagnostics/CgDialect.h"
#include "driver/CallbackFileLoader.h"
#include "driver/CompileJob.h"
#include "driver/CompileRecord.h"
#include "driver/CompilerDriver.h"
#include "support/CountingAllocator.h"
#include "vorna/vorna.h"

namespace vorna::testing {

class CompilerFixture : public RuntimeTest {
protected:
  void SetUp() override {
    // The registry is made once per process; made before the counts start, it is no leak.
    vornaSetAllocator(&CountingAllocator::allocate, &CountingAllocator::free);
    RuntimeTest::SetUp();
    vornaInitializeOptions(&options_);
  }
  void TearDown() override {
    setCurrentCompiler(nullptr);
    compiler_.reset();
    RuntimeTest::TearDown();
  }

  // A compiler set up with options_; null callbacks select the defaults.
  LibraryCompiler& makeCompiler(const CompileCallbacks* callbacks) {
    compiler_.reset();
    compiler_ = makeUnique<LibraryCompiler>(callbacks);
    compiler_->setup(&options_, nullptr);
    return *compiler_;
  }

  // A compile job's settings for the file "main.cg" of `compiler`, read through `loader` and
  // preprocessed with `dialect`, with the compiler context's search paths and target. The
  // callers add what their stage needs (entry, profile, level).
  static CompileJobSettings mainFileJobSettings(LibraryCompiler& compiler, CallbackFileLoader* loader,
                                                CgDialect* dialect) {
    DriverContext& context = *compiler.getDriverContext();
    CompileJobSettings settings;
    settings.engine = compiler.getEngine();
    settings.loader = loader;
    settings.searchPaths = &context.getSearchPaths();
    settings.sourceManager = compiler.getSourceManager();
    settings.dialect = dialect;
    settings.target = context.getTarget();
    settings.mainFileName = "main.cg";
    return settings;
  }

  CompileOptions options_;
  UniquePtr<LibraryCompiler> compiler_;
};

}  // namespace vorna::testing
