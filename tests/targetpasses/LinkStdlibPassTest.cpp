// "kest link stdlib": library bodies in place of declarations, the report of functions
// left without a body, and the target's reader.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "diagnostics/BackendCatalogue.h"
#include "diagnostics/DiagnosticEngine.h"
#include "ir/IrBitStream.h"
#include "ir/PassManager.h"
#include "support/CapturingConsumer.h"
#include "support/InternalError.h"
#include "support/IrBuilders.h"
#include "support/IrStreamWriter.h"
#include "support/MessageLanguage.h"
#include "target/TargetIrReader.h"
#include "targetpasses/LinkStdlibPass.h"

namespace vorna {
namespace {

using testing::BitWriter;
using testing::buildLibraryImage;
using testing::CapturingConsumer;
using testing::IrTest;
using testing::makeTrivialFunctionStream;

// Runs the link pass alone on a small module in which main calls the declared functions.
// Diagnostics go through an engine with the back-end catalogue into consumer_, where the tests
// read them as text.
class LinkStdlibPassTest : public IrTest {
protected:
  void SetUp() override {
    IrTest::SetUp();
    // Has to exist before the engine, which is given its address on the next line.
    scope_.emplace();
    engine_ = DiagnosticEngine::create(&consumer_, &*scope_, nullptr, nullptr);
    engine_->addCatalogue(createBackEndCatalogue());
    main_ = makeFunction("main");
  }
  void TearDown() override {
    // Released in the reverse order of SetUp(), so the engine never outlives the language scope it
    // was given.
    engine_.reset();
    scope_.reset();
    IrTest::TearDown();
  }

  // Makes a function with one float argument and no blocks, which is what marks it as a mere
  // prototype, and adds a call to it in main.
  IrFunction* declare(const char* name) {
    IrFunction* function = IrFunction::create(module(), name, 1, nullptr, SourceLocation());
    function->addArgument(ptr(f32(1)), "x", ARGUMENT_IN, SourceLocation());
    IrCallInstruction::create(main_->getEntryBlock(), function, SourceLocation());
    return function;
  }

  // Returns the manager's result, false when a function is left without a body. prepare() comes
  // after the pass is added and before run().
  bool link(const SerializedLibrary& library) {
    PassManagerRef manager = PassManager::create(nullptr, engine_.get());
    manager->addPass(createLinkStdlibPass(library, engine_.get()).get());
    manager->prepare();
    return manager->run(*module());
  }

  // Each function of the module: name, then "+" with blocks or "-" without.
  std::string functions() {
    std::string out;
    // Follows the module's own order and ends every entry with a space, so the expected strings
    // end with one too.
    for (IrFunction* f = module()->getFirstFunction(); f != nullptr; f = f->getNext())
      out += std::string(f->getName()) + (f->getBlockCount() != 0 ? "+ " : "- ");
    return out;
  }

  std::optional<MessageLanguageScope> scope_;
  CapturingConsumer consumer_;
  UniquePtr<DiagnosticEngine> engine_;
  IrFunction* main_ = nullptr;
};

TEST_F(LinkStdlibPassTest, APrototypeTheBuiltInLibraryDoesNotHoldIsReported) {
  declare("_F_f_shade_f");
  EXPECT_FALSE(link(SerializedLibrary::getStandardLibrary()));
  EXPECT_EQ(consumer_.lines(),
            "error 7467 '_F_f_shade_f' may not be called as it is only a prototype and has no "
            "body\n");
}

TEST_F(LinkStdlibPassTest, LibraryBodiesReplaceTheirDeclarations) {
  declare("_F_f_sqrt_f");
  // Kept in a named variable because the library is built from a bare pointer and size; the bytes
  // have to stay alive until link() returns.
  std::vector<std::uint8_t> image =
      buildLibraryImage({{"_F_f_sqrt_f", makeTrivialFunctionStream("_F_f_sqrt_f", {"x"})}});
  EXPECT_TRUE(link(SerializedLibrary(image.data(), static_cast<std::uint32_t>(image.size()))));
  // The name appears once, with blocks: the body takes the place of the declaration instead of
  // being added beside it.
  EXPECT_EQ(functions(), "main+ _F_f_sqrt_f+ ");
  EXPECT_EQ(consumer_.size(), 0u);
}

// Only the middle function has a body in the image. The pass must not stop at the first failure:
// exp and log are both reported, in the order they were declared.
TEST_F(LinkStdlibPassTest, EveryFunctionLeftWithoutABodyIsReportedInModuleOrder) {
  declare("_F_f_exp_f");
  declare("_F_f_sqrt_f");
  declare("_F_f_log_f");
  std::vector<std::uint8_t> image =
      buildLibraryImage({{"_F_f_sqrt_f", makeTrivialFunctionStream("_F_f_sqrt_f", {"x"})}});
  EXPECT_FALSE(link(SerializedLibrary(image.data(), static_cast<std::uint32_t>(image.size()))));
  EXPECT_EQ(consumer_.lines(),
            "error 7467 '_F_f_exp_f' may not be called as it is only a prototype and has no body\n"
            "error 7467 '_F_f_log_f' may not be called as it is only a prototype and has no "
            "body\n");
}

TEST_F(LinkStdlibPassTest, TheTargetReaderRefusesTargetAnnotations) {
  TargetLibraryImporter importer(module());
  EXPECT_EQ(importer.getIndexBitWidth(), 12u);

  // An annotation record of kind 5 on a value.
  BitWriter writer;
  writer.write(5, 5);
  std::vector<std::uint8_t> bytes = writer.bytes();
  // Uses the same index width of 12 that the importer reports.
  IrBitStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 12);
  UniquePtr<IrReader> reader = importer.createReader(stream);
  // The importer hands back the base reader type, so the cast checks that it really made the
  // target's own reader.
  EXPECT_NE(dynamic_cast<TargetIrReader*>(reader.get()), nullptr);
  EXPECT_INTERNAL_ERROR(reader->readAnnotation(main_));
  // The refusal must come before anything is attached, leaving main without a partial annotation.
  EXPECT_EQ(main_->getFirstAnnotation(), nullptr);
}

}  // namespace
}  // namespace vorna
