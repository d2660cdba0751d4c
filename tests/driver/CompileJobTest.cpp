// The compile job: warning levels and the texts the front half registers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/CgDialect.h"
#include "diagnostics/DiagnosticEngine.h"
#include "driver/CallbackFileLoader.h"
#include "driver/CompileJob.h"
#include "driver/CompilerFixture.h"
#include "driver/StandardLibraryDeclarations.h"
#include "source/IncludeLoader.h"
#include "source/MemoryBuffer.h"
#include "source/SourceManager.h"
#include "support/CompileHarness.h"
#include "target/GpuTargetDescription.h"

namespace vorna {
namespace {

// Runs compile jobs far enough to check their effect on the shared engine and source manager. A
// job is built from a settings record of borrowed pointers: the compiler object supplies engine
// and source manager, the fixture owns the dialect and the search list. Applying the warning level
// writes to the engine's override record, while the front half reads the main file through a
// loader and registers its texts with the source manager, so only that test adds a loader, a
// target and a file name.
class CompileJobTest : public testing::CompilerFixture {
protected:
  // The jobs that borrow these two are locals of the test bodies, so they are already gone here.
  void TearDown() override {
    dialect_.reset();
    searchPaths_.reset();
    testing::CompilerFixture::TearDown();
  }

  // Makes the dialect and search list on the first call and reuses them afterwards, so a test may
  // call this once per case. The settings hold raw pointers and must not outlive the fixture.
  CompileJobSettings settingsFor(LibraryCompiler& compiler) {
    if (!dialect_) dialect_ = createCgDialect(DIALECT_MODE_CG);
    if (!searchPaths_) searchPaths_ = makeUnique<PathList>();
    CompileJobSettings settings;
    settings.engine = compiler.getEngine();
    settings.sourceManager = compiler.getSourceManager();
    settings.dialect = dialect_.get();
    settings.searchPaths = searchPaths_.get();
    return settings;
  }

  // The front half preprocesses, which needs a dialect and a search list.
  UniquePtr<CgDialect> dialect_;
  UniquePtr<PathList> searchPaths_;
};

// Level 0 turns warnings off as a whole and suppresses no single number. Levels 1 and 2 suppress
// all four, level 3 lets 5206 and 5209 through again, and level 4 suppresses none of them.
TEST_F(CompileJobTest, WarningLevelsSuppressTheirNumbers) {
  struct Case {
    std::uint32_t level;
    bool warningsDisabled;
    std::vector<std::uint32_t> suppressed;  // of 5203, 5206, 5207 and 5209
  } cases[] = {
      {0, true, {}},
      {1, false, {5203, 5206, 5207, 5209}},
      {2, false, {5203, 5206, 5207, 5209}},
      {3, false, {5203, 5207}},
      {4, false, {}},
  };
  for (const Case& c : cases) {
    // Each level gets its own compiler, so suppressions set for the previous one cannot show up in
    // its result.
    LibraryCompiler& compiler = makeCompiler(nullptr);
    CompileJobSettings settings = settingsFor(compiler);
    settings.warningLevel = c.level;
    CompileJob job(settings);
    job.applyWarningLevel();
    DiagnosticEngine& engine = *compiler.getEngine();
    EXPECT_EQ(engine.getWarningsDisabled(), c.warningsDisabled) << c.level;
    std::vector<std::uint32_t> suppressed;
    // Probed in ascending order, which is how the table lists them, so the vectors compare
    // directly.
    for (std::uint32_t number : {5203u, 5206u, 5207u, 5209u})
      if (engine.getOverrides()->isSuppressed(number)) suppressed.push_back(number);
    EXPECT_EQ(suppressed, c.suppressed) << c.level;
    // 7203 is an error at every level.
    EXPECT_TRUE(engine.getOverrides()->isError(7203)) << c.level;
  }
}

TEST_F(CompileJobTest, AGuardedOverrideRecordIsAnInternalError) {
  LibraryCompiler& compiler = makeCompiler(nullptr);
  CompileJob job(settingsFor(compiler));
  // A nonzero guard forbids changes to the override record, so applying a level must throw the
  // fatal signal.
  compiler.getEngine()->getOverrides()->setChangeGuard(1);
  EXPECT_THROW(job.applyWarningLevel(), FatalErrorSignal);
  compiler.getEngine()->getOverrides()->setChangeGuard(0);
}

// The order of registration is fixed: main file, then the library declarations unless nostdlib is
// set, then the prologue.
TEST_F(CompileJobTest, TheFrontHalfRegistersTheMainFileAndTheSystemTexts) {
  testing::CompileHarness harness;
  harness.addFile("main.cg", "float4 x;\n");
  UniquePtr<GpuTargetDescription> target = createGpuTargetDescription();
  struct Case {
    bool nostdlib;
    std::vector<std::string> texts;  // name, main and library flags of each file entry
  } cases[] = {
      {false, {"main.cg main", "<internal> library", "<prologue> library"}},
      {true, {"main.cg main", "<prologue> library"}},
  };
  for (const Case& c : cases) {
    LibraryCompiler& compiler = makeCompiler(&harness.callbacks());
    UniquePtr<CallbackFileLoader> loader = CallbackFileLoader::create(&compiler, compiler.getEngine());
    CompileJobSettings settings = settingsFor(compiler);
    settings.loader = loader.get();
    settings.target = target.get();
    settings.mainFileName = "main.cg";
    settings.nostdlib = c.nostdlib;
    CompileJob job(settings);
    bool clean = false;
    harness.runActive([&] { clean = job.runFrontHalf(); });
    EXPECT_TRUE(clean);
    EXPECT_TRUE(job.isFrontHalfDone());
    // A job runs its front half once; a second call is a fatal error.
    EXPECT_THROW(job.runFrontHalf(), FatalErrorSignal);

    SourceManager& manager = *compiler.getSourceManager();
    std::vector<std::string> texts;
    // File ids count from 1, so the main file, registered first, has id 1.
    for (std::uint32_t id = 1; id < manager.getFileEntryCount(); ++id) {
      const FileEntry* entry = manager.getFileEntry(id);
      texts.push_back(std::string(entry->getName()) + (entry->isMain() ? " main" : "") +
                      (entry->isLibrary() ? " library" : ""));
    }
    EXPECT_EQ(texts, c.texts) << c.nostdlib;
    EXPECT_EQ(job.getMainFileId(), 1u);
    // The prologue holds the target's predefined macros, "<internal>" the declarations.
    const FileEntry* prologue = manager.getFileEntry(manager.getFileEntryCount() - 1);
    // The prologue is the last entry in both cases: id 3 with the library declarations, id 2
    // without them.
    EXPECT_STREQ(prologue->getContent()->getBuffer()->getBufferStart(), GPU_PREDEFINED_MACROS);
    if (!c.nostdlib) {
      // Id 2 is "<internal>" only when the library is in; under nostdlib the prologue takes that
      // id.
      const MemoryBuffer* internal = manager.getFileEntry(2)->getContent()->getBuffer();
      EXPECT_EQ(internal->getBufferSize(), standardLibraryDeclarationsLength);
      EXPECT_STREQ(internal->getBufferStart(), standardLibraryDeclarations);
    }
    // The harness is local to this test, so the compiler has to go before the body ends; the
    // fixture's teardown would come after the harness is destroyed.
    harness.runActive([&] {
      loader.reset();
      compiler_.reset();
    });
  }
}

}  // namespace
}  // namespace vorna
