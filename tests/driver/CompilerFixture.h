// A compiler object set up over given callbacks, for the driver's unit tests.
#pragma once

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

  CompileOptions options_;
  UniquePtr<LibraryCompiler> compiler_;
};

}  // namespace vorna::testing
