// The compiler object: set-up, the program binary, languages and identity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/DiagnosticEngine.h"
#include "driver/CompilerFixture.h"
#include "driver/CompilerIdentity.h"
#include "source/MemoryBuffer.h"
#include "source/SourceManager.h"
#include "support/CompileHarness.h"
#include "support/MessageLanguage.h"

namespace vorna {
namespace {

// Drives the compiler object directly, beneath the exported compile call, and checks what it
// leaves in the engine, the output record, the source manager and the module's message language. A
// test that changes options_ does so before makeCompiler, because that call hands them to setup.
// The two tests that compile call compile() themselves, one after setCurrentCompiler and the other
// inside the harness's runActive. The identity test at the end needs no compiler.
class CompilerDriverTest : public testing::CompilerFixture {};

TEST_F(CompilerDriverTest, SetupHandsTheSettingsToTheEngine) {
  std::uint32_t suppressed[] = {1300, 5555};
  // A nonzero value other than 1 must also count as on, so the engine's getter is checked for
  // truth, not for 7.
  options_.warningsAsErrors = 7;
  options_.pedantic = 1;
  options_.performanceWarnings = 0;
  options_.suppressedDiagnosticCount = 2;
  options_.suppressedDiagnostics = suppressed;
  options_.messageLanguage = 1;
  LibraryCompiler& compiler = makeCompiler(nullptr);
  DiagnosticEngine& engine = *compiler.getEngine();
  EXPECT_TRUE(engine.getWarningsAsErrors());
  EXPECT_TRUE(engine.getReportExtensions());
  EXPECT_FALSE(engine.getPerformanceWarnings());
  EXPECT_TRUE(engine.getOverrides()->isSuppressed(1300));
  EXPECT_TRUE(engine.getOverrides()->isSuppressed(5555));
  EXPECT_EQ(getMessageLanguage(), MESSAGE_LANGUAGE_JAPANESE);
  EXPECT_EQ(compiler.getOutput()->diagnosticCount, 0u);
  // Options are recorded once.
  EXPECT_THROW(compiler.setup(&options_, nullptr), FatalErrorSignal);
  // Destroying the compiler gives the message language up. It is done here, since the reset in
  // TearDown would come too late to check; that one then finds an empty pointer.
  compiler_.reset();
  EXPECT_EQ(getMessageLanguage(), MESSAGE_LANGUAGE_NONE);
}

// Only option 1 gives language 2. The values 0, 2 and the largest 32-bit number all give 1, so an
// unknown option is no error.
TEST_F(CompilerDriverTest, OptionsLanguageMapsToTheMessageLanguage) {
  LibraryCompiler& compiler = makeCompiler(nullptr);
  struct Case {
    std::uint32_t options;
    std::uint32_t language;
  } cases[] = {{0, 1}, {1, 2}, {2, 1}, {0xFFFFFFFF, 1}};
  for (const Case& c : cases) EXPECT_EQ(compiler.mapMessageLanguage(c.options), c.language);
}

TEST_F(CompilerDriverTest, TheBinaryIsReplacedAndNeverNullOnceSet) {
  LibraryCompiler& compiler = makeCompiler(nullptr);
  // Null means that no binary was ever set, which differs from an empty one: the last two cases
  // below give size 0 with a pointer that is not null.
  EXPECT_EQ(compiler.getOutput()->program, nullptr);
  std::string large(300, 'x');
  struct Case {
    const char* data;
    std::uint32_t size;
    std::string expected;
  } cases[] = {
      {"abc", 3, "abc"},
      {large.c_str(), 300, large},  // beyond the inline room
      {"de", 2, "de"},
      {nullptr, 5, ""},
      {"fgh", 0, ""},
  };
  // One compiler serves all the cases, so each binary replaces the one before: 3 bytes, then 300,
  // then 2. Null data gives size 0 even though 5 was passed.
  for (const Case& c : cases) {
    compiler.setOutputBinary(c.data, c.size);
    const CompileOutput* output = compiler.getOutput();
    ASSERT_NE(output->program, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(output->program), output->programSize),
              c.expected);
  }
}

TEST_F(CompilerDriverTest, CompileFillsTheOutputAndFreesTheLanguage) {
  options_.mainFileName = "nowhere.cg";
  LibraryCompiler& compiler = makeCompiler(nullptr);
  // With null callbacks the file is opened by the defaults, which find their session through the
  // current compiler. Without this line the message would be about a missing session.
  setCurrentCompiler(&compiler);
  EXPECT_EQ(compiler.compile(), 1u);
  const CompileOutput* output = compiler.getOutput();
  ASSERT_EQ(output->diagnosticCount, 1u);
  EXPECT_EQ(output->diagnostics[0].code, 1402u);
  EXPECT_STREQ(output->diagnostics[0].message, "could not open 'nowhere.cg': file could not be found");
  // The end of the compile already gives the language up, while the compiler still exists.
  EXPECT_EQ(getMessageLanguage(), MESSAGE_LANGUAGE_NONE);
}

TEST_F(CompilerDriverTest, ThePreludeIsReadAsTheCommandLineText) {
  // The compile here runs outside the exported entry, which alone turns a stop into an output;
  // the files are all registered by the front half, so the back half stays out of this test.
  struct BackHalfOff {
    // The switch is shared by the whole process, so the destructor puts the default back even when
    // an exception leaves the test.
    BackHalfOff() { setBackHalfEnabled(false); }
    ~BackHalfOff() { setBackHalfEnabled(BACK_HALF_ENABLED_BY_DEFAULT); }
  } backHalfOff;
  testing::CompileHarness harness;
  harness.addFile("main.cg", "float4 x;\nfloat4 main() : POSITION { return x; }\n");
  harness.addFile("f.h", "");
  const char* defines[] = {"A=1", "B"};
  const char* forced[] = {"f.h"};
  struct Case {
    bool withPrelude;
    std::vector<std::string> texts;
  } cases[] = {
      {false, {"main.cg", "<internal>", "<prologue>"}},
      // The forced include is registered when the prelude is read, after the others.
      {true, {"<command-line>", "main.cg", "<internal>", "<prologue>", "f.h"}},
  };
  for (const Case& c : cases) {
    options_.mainFileName = "main.cg";
    // The counts alone switch the prelude on or off; the array pointers are set in both cases.
    options_.defineCount = c.withPrelude ? 2 : 0;
    options_.defines = defines;
    options_.forcedIncludeCount = c.withPrelude ? 1 : 0;
    options_.forcedIncludes = forced;
    LibraryCompiler& compiler = makeCompiler(&harness.callbacks());
    std::uint32_t errors = 1;
    harness.runActive([&] { errors = compiler.compile(); });
    EXPECT_EQ(errors, 0u);
    SourceManager& manager = *compiler.getSourceManager();
    std::vector<std::string> texts;
    // Ids start at 1, so three names mean an entry count of 4.
    for (std::uint32_t id = 1; id < manager.getFileEntryCount(); ++id)
      texts.push_back(manager.getFileEntry(id)->getName());
    EXPECT_EQ(texts, c.texts);
    if (c.withPrelude) {
      const FileEntry* prelude = manager.getFileEntry(1);
      EXPECT_TRUE(prelude->isLibrary());
      // Forced includes come before the defines. "A=1" is split at the equals sign, and "B"
      // becomes a define with no value.
      EXPECT_STREQ(prelude->getContent()->getBuffer()->getBufferStart(),
                   "#include \"f.h\"\n#define A 1\n#define B\n");
    }
    // The compiler was made over the harness's callbacks, and the harness dies at the end of this
    // test, before TearDown. The compiler therefore has to go first.
    harness.runActive([&] { compiler_.reset(); });
  }
}

TEST_F(CompilerDriverTest, IdentityFormatsItsVersion) {
  CompilerIdentity identity(COMPILER_NAME, 2, 0, 0, getCompilerRevision());
  InlineByteVector text;
  const char* old = "old";
  text.append(old, old + 3);
  identity.formatVersion(text);
  // The version replaces "old" rather than following it. Its 11 characters and the terminating
  // zero make the 12 bytes counted in the size.
  EXPECT_EQ(std::string(text.data(), text.size()), std::string("2.0.0.12772\0", 12));
  EXPECT_STREQ(identity.getName(), "TARN Cg Compiler (runtime version)");
}

}  // namespace
}  // namespace vorna
