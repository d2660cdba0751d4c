// Delivered diagnostics as the client receives them: levels, texts and locations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/DiagnosticEngine.h"
#include "driver/CallbackFileLoader.h"
#include "driver/CompilerFixture.h"
#include "source/MemoryBuffer.h"
#include "source/SourceManager.h"
#include "support/CompileHarness.h"

namespace vorna {
namespace {

// Emits diagnostics at chosen places and checks the level, code, text and location that the
// collector keeps for the client. The harness serves main.cg through its callbacks, the loader
// opens it, and the source manager gives each buffer an id from which locations are made by byte
// offset. The engine then delivers to the collector, whose entries are compared with the cases by
// index. A second test checks the mapping from severity to client level on its own.
class OutputDiagnosticCollectorTest : public testing::CompilerFixture {};

TEST_F(OutputDiagnosticCollectorTest, LocationsPointAtTheClientsFilesAndLibraryTextsHaveNone) {
  testing::CompileHarness harness;
  harness.addFile("main.cg", "ab\ncd\xC3\xA9x\n");
  LibraryCompiler& compiler = makeCompiler(&harness.callbacks());
  UniquePtr<CallbackFileLoader> loader = CallbackFileLoader::create(&compiler, compiler.getEngine());
  SourceManager& manager = *compiler.getSourceManager();
  DiagnosticEngine& engine = *compiler.getEngine();

  std::uint32_t mainId = 0;
  harness.runActive([&] {
    const char* error = nullptr;
    SourceLocation none;
    mainId = manager.addBuffer(loader->loadBuffer("main.cg", &none, &error, &engine), true, false,
                               SourceLocation());
  });
  static const char prelude[] = "#define X 1\n";
  std::uint32_t preludeId = manager.addBuffer(
      MemoryBuffer::create(prelude, sizeof prelude - 1, COMMAND_LINE_BUFFER_NAME, false, nullptr,
                           0xFFFFFFFF, 0xFFFFFFFF, nullptr),
      false, true, SourceLocation());
  static const char other[] = "x\n";
  // This buffer does not come through the loader, so there is no opened file to point at and its
  // location names a placeholder with null text and size 0.
  std::uint32_t otherId = manager.addBuffer(
      MemoryBuffer::create(other, sizeof other - 1, "other.h", false, nullptr, 0, 0, nullptr),
      false, false, SourceLocation());

  struct Case {
    SourceLocation location;
    std::string expected;
  } cases[] = {
      {manager.makeFileLocation(mainId, 0), "main.cg:1:1"},
      {manager.makeFileLocation(mainId, 4), "main.cg:2:2"},
      // Columns count characters: the two bytes of the é are one.
      {manager.makeFileLocation(mainId, 7), "main.cg:2:4"},
      {manager.makeFileLocation(preludeId, 3), "-"},
      {manager.makeFileLocation(otherId, 1), "other.h:1:2 placeholder"},
      {SourceLocation(), "-"},
  };
  for (const Case& c : cases) {
    if (c.location.isValid())
      DiagnosticBuilder::startAt(engine, c.location, diag::core::GENERIC_ERROR).emit();
    else
      DiagnosticBuilder::start(engine, diag::core::GENERIC_ERROR).emit();
  }
  OutputDiagnosticCollector& collector = *compiler.getCollector();
  ASSERT_EQ(collector.getCount(), std::size(cases));
  SourceFile* opened = compiler.findOpenedFile("main.cg");
  ASSERT_NE(opened, nullptr);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const OutputDiagnostic& diagnostic = collector.getDiagnostics()[i];
    EXPECT_EQ(diagnostic.level, 2u);
    EXPECT_EQ(diagnostic.code, 401u);
    EXPECT_STREQ(diagnostic.message, "generic error");
    std::string where = "-";
    if (diagnostic.location != nullptr) {
      const SourceFile* file = diagnostic.location->file;
      where = std::string(file->fileName) + ":" + std::to_string(diagnostic.location->line) + ":" +
              std::to_string(diagnostic.location->column);
      if (file->text == nullptr && file->size == 0) {
        where += " placeholder";
      } else {
        // A location in main.cg must point to the very SourceFile the loader opened, not to an
        // equal copy.
        EXPECT_EQ(file, opened) << i;
      }
    }
    EXPECT_EQ(where, cases[i].expected) << i;
  }
  // A second diagnostic in the same unopened file shares its placeholder.
  DiagnosticBuilder::startAt(engine, manager.makeFileLocation(otherId, 0), diag::core::GENERIC_ERROR)
      .emit();
  // Index 6 is the diagnostic just emitted after the six cases; index 4 is the other.h case.
  EXPECT_EQ(collector.getDiagnostics()[6].location->file, collector.getDiagnostics()[4].location->file);
  harness.runActive([&] {
    // The loader was created with pointers to the compiler and its engine, so it goes first.
    loader.reset();
    compiler_.reset();
  });
}

TEST_F(OutputDiagnosticCollectorTest, SeveritiesMapToLevels) {
  LibraryCompiler& compiler = makeCompiler(nullptr);
  struct Case {
    SeverityClass severity;
    std::uint32_t level;
  } cases[] = {{SeverityClass::NOTE, 0}, {SeverityClass::WARNING, 1}, {SeverityClass::ERROR, 2}};
  for (const Case& c : cases) EXPECT_EQ(compiler.mapSeverityToLevel(c.severity), c.level);
  // An ignored severity and a value outside the enumeration have no client level, so both end in a
  // fatal error rather than a default.
  EXPECT_THROW(compiler.mapSeverityToLevel(SeverityClass::IGNORED), FatalErrorSignal);
  EXPECT_THROW(compiler.mapSeverityToLevel(static_cast<SeverityClass>(9)), FatalErrorSignal);
}

}  // namespace
}  // namespace vorna
