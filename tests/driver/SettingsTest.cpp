// The compile settings: copying the options record, the prelude, the profile choice, the
// search paths, the listing of the settings and the option objects of the back half.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/DiagnosticEngine.h"
#include "driver/CompileSettings.h"
#include "support/CountingAllocator.h"
#include "support/MessageLanguage.h"

namespace vorna {
namespace {

// Checks how a DriverContext turns a CompileOptions record into the settings a compile reads. The
// fixture builds a message language scope, an engine that uses it and a context that uses the
// engine; a test then edits options_, calls applyOptions, buildPrelude or selectProfile, and reads
// the getters back. This consumer records what the engine reports as lines of severity number,
// diagnostic number and text, so a silent correction can be told from a reported one. Internal
// errors show instead as a thrown FatalErrorSignal, with the code left in recoveryPoint_.
class RecordingConsumer : public DiagnosticConsumer {
public:
  std::uint32_t handleDiagnostic(SeverityClass severity, std::uint32_t number, const char* text,
                                 const DiagnosticRecord*) override {
    lines.push_back(std::to_string(static_cast<std::uint32_t>(severity)) + " " +
                    std::to_string(number) + " " + text);
    return 0;
  }
  std::vector<std::string> lines;
};

class SettingsTest : public testing::RuntimeTest {
protected:
  // The order follows the pointers: the engine is given the consumer and the scope, and the
  // context is given the engine.
  void SetUp() override {
    RuntimeTest::SetUp();
    scope_ = makeUnique<MessageLanguageScope>();
    engine_ = DiagnosticEngine::create(&consumer_, scope_.get(), nullptr, nullptr);
    context_ = makeUnique<DriverContext>(engine_.get());
    vornaInitializeOptionsForTest(options_);
  }
  // Resets run in reverse order of creation and before the base class tears down. Left to the
  // member destructors, these objects would go only after RuntimeTest::TearDown had finished.
  void TearDown() override {
    context_.reset();
    engine_.reset();
    scope_.reset();
    RuntimeTest::TearDown();
  }

  // The defaults of the options record, as the exported initialiser fills them.
  static void vornaInitializeOptionsForTest(CompileOptions& options) {
    // Starting from a fresh record leaves the list pointers null, which NullListsCountAsEmpty
    // depends on when it sets counts alone.
    options = CompileOptions{};
    options.entryFunctionName = "main";
    options.optimizationLevel = 3;
    options.fastmath = 1;
    options.fastint = 1;
    options.warningLevel = 1;
  }

  std::string prelude() const {
    StringRef text = context_->getPrelude();
    return std::string(text.data(), text.size());
  }

  // Flattens the listing to "name=value" lines. The value may hold an equals sign itself, so the
  // define "X=1" becomes "define=X=1".
  std::vector<std::string> listed() const {
    OptionList list;
    context_->listOptions(list);
    std::vector<std::string> lines;
    for (const OptionPair& pair : list) {
      lines.push_back(std::string(pair.getName().data(), pair.getName().size()) + "=" +
                      std::string(pair.getValue().data(), pair.getValue().size()));
    }
    return lines;
  }

  // Declared before the engine that points to it, so it is destroyed after the engine even if
  // TearDown does not run.
  RecordingConsumer consumer_;
  UniquePtr<MessageLanguageScope> scope_;
  UniquePtr<DiagnosticEngine> engine_;
  UniquePtr<DriverContext> context_;
  CompileOptions options_;
};

// No options are applied here, so these values come from the context itself and not from options_.
TEST_F(SettingsTest, DefaultsBeforeOptions) {
  EXPECT_EQ(context_->getMainFileName(), nullptr);
  EXPECT_STREQ(context_->getEntryFunctionName(), "main");
  EXPECT_EQ(context_->getOptimizationLevel(), 3u);
  EXPECT_EQ(context_->getWarningLevel(), 1u);
  EXPECT_TRUE(context_->isFastmath());
  EXPECT_TRUE(context_->isFastint());
  EXPECT_FALSE(context_->isFastprecision());
  EXPECT_EQ(context_->getProfile(), nullptr);
  EXPECT_EQ(context_->getGpuTarget(), nullptr);
  EXPECT_TRUE(context_->getPrelude().empty());

  // Until a profile is chosen the target is a placeholder that must not be asked anything.
  TargetDescription* target = context_->getTarget();
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(target->architecture() == StringRef("ARCH"));
  EXPECT_TRUE(target->model() == StringRef("MODEL"));
  EXPECT_EQ(target->revision(), 0u);
  EXPECT_TRUE(target->instructionSet() == StringRef("ISA"));
  EXPECT_EQ(target->flag(), 1u);
  EXPECT_TRUE(target->predefinedMacros().empty());
  // The placeholder answers the identity getters above with fixed texts, but asking it for a count
  // ends in an internal error.
  EXPECT_THROW(target->getBuiltinCount(), FatalErrorSignal);
  EXPECT_THROW(target->getConstantBufferCount(), FatalErrorSignal);
  EXPECT_EQ(recoveryPoint_.code, FATAL_INTERNAL_ERROR);
}

// The two levels treat excess differently: an optimization level above 4 falls back to 3, while a
// warning level above 4 stops at 4. Given 5, the results are 3 and 4. The values with the top bit
// set would slip through as negative numbers if they were compared as signed.
TEST_F(SettingsTest, LevelClamping) {
  struct Case {
    std::uint32_t given;
    std::uint32_t optimization;
    std::uint32_t warning;
  } cases[] = {
      {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4},
      {5, 3, 4}, {7, 3, 4}, {9, 3, 4}, {0x80000000, 3, 4}, {0xFFFFFFFF, 3, 4},
  };
  for (const Case& c : cases) {
    options_.optimizationLevel = c.given;
    options_.warningLevel = c.given;
    context_->applyOptions(options_);
    EXPECT_EQ(context_->getOptimizationLevel(), c.optimization) << c.given;
    EXPECT_EQ(context_->getWarningLevel(), c.warning) << c.given;
  }
  // This also needs the default program type to be an acceptable one, since a bad type would add a
  // line as in BadProgramTypeIsReported.
  EXPECT_TRUE(consumer_.lines.empty()) << "out-of-range levels are never reported";
}

TEST_F(SettingsTest, BooleansCountAsSetWhenNonZero) {
  options_.cgfx = 2;
  options_.nostdlib = 0xFFFFFFFF;
  options_.fastmath = 0;
  // The low byte of 0x100 is zero, so narrowing the option to a byte before testing it would lose
  // the setting; 0x80000000 below checks the same for the top bit.
  options_.fastprecision = 0x100;
  options_.fastint = 0;
  options_.warningsAsErrors = 1;
  options_.performanceWarnings = 5;
  options_.pedantic = 0x80000000;
  options_.pedanticError = 1;
  context_->applyOptions(options_);
  EXPECT_TRUE(context_->isCgfx());
  EXPECT_TRUE(context_->isNostdlib());
  EXPECT_FALSE(context_->isFastmath());
  EXPECT_TRUE(context_->isFastprecision());
  EXPECT_FALSE(context_->isFastint());
  EXPECT_TRUE(context_->isWarningsAsErrors());
  EXPECT_TRUE(context_->isPerformanceWarnings());
  EXPECT_TRUE(context_->isPedantic());
  EXPECT_TRUE(context_->isPedanticError());
  // None of the options set above may turn these on.
  EXPECT_FALSE(context_->isPosinv());
  EXPECT_FALSE(context_->isInstrument());
  EXPECT_FALSE(context_->getUnsetByte());
  EXPECT_FALSE(context_->getCopyClearedByte());
}

TEST_F(SettingsTest, PreludeText) {
  // Includes come before defines, each in the given order. Only the first equals sign of a define
  // is replaced by a space, so "A=B=C" gives "#define A B=C" and "N=" keeps a trailing space. A
  // define with an empty name, "=5", is still written, which leaves two spaces.
  struct Case {
    std::vector<const char*> includes;
    std::vector<const char*> defines;
    const char* prelude;
    // An empty define is dropped from the kept list as well as from the text: "A=B=C", "N=", ""
    // and "M" leave 3.
    std::size_t listedDefines;
  } cases[] = {
      {{}, {}, "", 0},
      {{"a.h"}, {"X=1", "Y"}, "#include \"a.h\"\n#define X 1\n#define Y\n", 2},
      {{"a.h", "dir/b.h"}, {}, "#include \"a.h\"\n#include \"dir/b.h\"\n", 0},
      {{}, {"=5"}, "#define  5\n", 1},
      {{}, {""}, "", 0},
      {{}, {"A=B=C", "N=", "", "M"}, "#define A B=C\n#define N \n#define M\n", 3},
      {{}, {"F(x)=x*2"}, "#define F(x) x*2\n", 1},
  };
  for (const Case& c : cases) {
    options_.forcedIncludeCount = static_cast<std::uint32_t>(c.includes.size());
    options_.forcedIncludes = c.includes.data();
    options_.defineCount = static_cast<std::uint32_t>(c.defines.size());
    options_.defines = c.defines.data();
    // The same context is used for all the cases, so each call must replace the text and lists of
    // the one before instead of adding to them.
    context_->buildPrelude(options_);
    EXPECT_EQ(prelude(), c.prelude);
    ASSERT_EQ(context_->getForcedIncludes().size(), c.includes.size());
    // Comparing char pointers compares addresses, so the caller's include strings must stay alive
    // as long as the context's list is read.
    for (std::size_t i = 0; i < c.includes.size(); ++i)
      EXPECT_EQ(context_->getForcedIncludes()[i], c.includes[i]) << "pointers, not copies";
    EXPECT_EQ(context_->getDefines().size(), c.listedDefines) << c.prelude;
  }
}

// A null entry inside a list is fatal, unlike a null list, which counts as empty whatever its
// count says.
TEST_F(SettingsTest, NullForcedIncludeIsAnInternalError) {
  const char* includes[] = {"a.h", nullptr};
  options_.forcedIncludeCount = 2;
  options_.forcedIncludes = includes;
  EXPECT_THROW(context_->buildPrelude(options_), FatalErrorSignal);
  EXPECT_EQ(recoveryPoint_.code, FATAL_INTERNAL_ERROR);
}

// The counts are non-zero while the pointers stay null, so reading a list by its count alone would
// dereference null.
TEST_F(SettingsTest, NullListsCountAsEmpty) {
  options_.searchPathCount = 3;
  options_.defineCount = 2;
  options_.forcedIncludeCount = 1;
  options_.suppressedDiagnosticCount = 4;
  context_->applyOptions(options_);
  EXPECT_TRUE(context_->getPrelude().empty());
  EXPECT_EQ(context_->getSearchPaths().size(), 0u);
  EXPECT_TRUE(context_->getSuppressedNumbers().empty());
}

TEST_F(SettingsTest, NamesAreCopied) {
  char mainName[] = "shader.cg";
  char entryName[] = "vmain";
  options_.mainFileName = mainName;
  options_.entryFunctionName = entryName;
  context_->applyOptions(options_);
  // Overwriting the caller's buffers after applyOptions shows whether the context still refers to
  // them.
  mainName[0] = 'X';
  entryName[0] = 'X';
  EXPECT_STREQ(context_->getMainFileName(), "shader.cg");
  EXPECT_STREQ(context_->getEntryFunctionName(), "vmain");

  // Applying options again overwrites the earlier names, even with null; the old copies are not
  // kept as a fallback.
  options_.mainFileName = nullptr;
  options_.entryFunctionName = nullptr;
  context_->applyOptions(options_);
  EXPECT_EQ(context_->getMainFileName(), nullptr);
  EXPECT_EQ(context_->getEntryFunctionName(), nullptr) << "a null entry is not replaced by main";
}

TEST_F(SettingsTest, ProfileChoice) {
  options_.programType = VORNA_PROGRAM_VERTEX;
  context_->applyOptions(options_);
  // Profiles are compared by address, so the getter must return the same object on each call.
  ASSERT_EQ(context_->getProfile(), getVertexProfile());
  EXPECT_TRUE(context_->getProfile()->getName() == StringRef("qev_vp_tarn"));
  EXPECT_EQ(context_->getProfile()->getKind(), PROFILE_KIND_VERTEX);
  ASSERT_NE(context_->getGpuTarget(), nullptr);
  // Choosing a profile replaces the placeholder target, after which both getters return the same
  // object.
  EXPECT_EQ(context_->getTarget(), context_->getGpuTarget());
  EXPECT_TRUE(context_->getTarget()->architecture() == StringRef("SGX"));

  options_.programType = VORNA_PROGRAM_FRAGMENT;
  // A second choice replaces the vertex profile without a new context and without a report.
  EXPECT_TRUE(context_->selectProfile(options_));
  EXPECT_EQ(context_->getProfile(), getFragmentProfile());
  EXPECT_EQ(context_->getProfile()->getKind(), PROFILE_KIND_FRAGMENT);
  EXPECT_TRUE(consumer_.lines.empty());
}

TEST_F(SettingsTest, BadProgramTypeIsReported) {
  // A bad type is reported through the engine and applyOptions still returns, leaving no profile
  // and the placeholder target.
  options_.programType = 2;
  context_->applyOptions(options_);
  EXPECT_EQ(context_->getProfile(), nullptr);
  EXPECT_EQ(context_->getGpuTarget(), nullptr);
  EXPECT_TRUE(context_->getTarget()->architecture() == StringRef("ARCH"));
  EXPECT_EQ(consumer_.lines, std::vector<std::string>{"4 401 generic error"});

  // A later bad type leaves the chosen profile in place.
  options_.programType = VORNA_PROGRAM_FRAGMENT;
  ASSERT_TRUE(context_->selectProfile(options_));
  options_.programType = 0xFFFFFFFF;
  EXPECT_FALSE(context_->selectProfile(options_));
  EXPECT_EQ(context_->getProfile(), getFragmentProfile());
  EXPECT_NE(context_->getGpuTarget(), nullptr);
  // One error comes from applyOptions and one from the last selectProfile; the successful choice
  // between them adds none.
  EXPECT_EQ(engine_->getErrorCount(), 2u);
}

// A slash is added only where the path ends in neither kind of separator, so "inc" becomes "inc/"
// while "a/" and the path ending in a backslash stay as they are.
TEST_F(SettingsTest, SearchPathsEndInASeparator) {
  const char* paths[] = {"inc", "a/", "b\\", "deep/dir"};
  options_.searchPathCount = 4;
  options_.searchPaths = paths;
  context_->applyOptions(options_);
  const PathList& stored = context_->getSearchPaths();
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_STREQ(stored[0], "inc/");
  EXPECT_STREQ(stored[1], "a/");
  EXPECT_STREQ(stored[2], "b\\");
  EXPECT_STREQ(stored[3], "deep/dir/");
}

// The list is stored as given, neither sorted nor stripped of duplicates: 5206 appears twice.
TEST_F(SettingsTest, SuppressedNumbersInOrder) {
  const std::uint32_t numbers[] = {5206, 3207, 5206};
  options_.suppressedDiagnosticCount = 3;
  options_.suppressedDiagnostics = numbers;
  context_->applyOptions(options_);
  const auto& stored = context_->getSuppressedNumbers();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0], 5206u);
  EXPECT_EQ(stored[1], 3207u);
  EXPECT_EQ(stored[2], 5206u);
}

// The listing shows settings after they are applied: warning level 9 appears as 4, and "inc" with
// its added slash. Search paths are listed twice, after the entry function and again before the
// defines. Defines appear as the client wrote them, not in their prelude form.
TEST_F(SettingsTest, ListOptionsOrder) {
  const char* paths[] = {"inc", "lib/"};
  const char* defines[] = {"X=1", "Y"};
  const char* includes[] = {"a.h"};
  options_.mainFileName = "main.cg";
  options_.programType = VORNA_PROGRAM_FRAGMENT;
  options_.searchPathCount = 2;
  options_.searchPaths = paths;
  options_.defineCount = 2;
  options_.defines = defines;
  options_.forcedIncludeCount = 1;
  options_.forcedIncludes = includes;
  options_.optimizationLevel = 4;
  options_.warningLevel = 9;
  options_.fastprecision = 1;
  options_.pedanticError = 1;
  context_->applyOptions(options_);
  std::vector<std::string> expected = {
      "mainfilename=main.cg",
      "entryfunction=main",
      "searchpath=inc/",
      "searchpath=lib/",
      "profile=qev_fp_tarn",
      "cgfx=false",
      "nostdlib=false",
      "optimizationlevel=4",
      "warninglevel=4",
      "fastmath=true",
      "fastprecision=true",
      "fastint=true",
      "posinv=false",
      "instrument=false",
      "warningsaserrors=false",
      "performancewarnings=false",
      "pedantic=false",
      "pedanticerror=true",
      "preprocessonly=false",
      "preprocessnolinedirectives=false",
      "preprocesskeepcomments=false",
      "emitdependencies=false",
      "dependencywritephonies=false",
      "searchpath=inc/",
      "searchpath=lib/",
      "define=X=1",
      "define=Y",
      "fileinclude=a.h",
  };
  EXPECT_EQ(listed(), expected);
}

TEST_F(SettingsTest, ListOptionsBeforeAnyOptions) {
  std::vector<std::string> lines = listed();
  // The 28 lines expected in ListOptionsOrder, less four for search paths, two for defines and one
  // for the include, leave these 21. With no search paths in between, the profile moves up to
  // index 2.
  ASSERT_EQ(lines.size(), 21u);
  // A null main file name and a missing profile are listed with empty values, not left out.
  EXPECT_EQ(lines[0], "mainfilename=");
  EXPECT_EQ(lines[1], "entryfunction=main");
  EXPECT_EQ(lines[2], "profile=");
  EXPECT_EQ(lines[4], "nostdlib=false");
  EXPECT_EQ(lines[5], "optimizationlevel=3");
  EXPECT_EQ(lines[6], "warninglevel=1");
}

TEST_F(SettingsTest, BackHalfOptionObjects) {
  PassOptions& passes = context_->getPassOptions();
  TransformOptions& transforms = context_->getTransformOptions();
  FeatureRegistry& features = context_->getFeatureRegistry();
  EXPECT_FALSE(passes.isVerbose());
  EXPECT_FALSE(passes.getSecondFlag());
  EXPECT_TRUE(passes.getSkipList().empty());
  EXPECT_FALSE(transforms.getFlag1());
  EXPECT_FALSE(transforms.getFlag2());
  EXPECT_FALSE(transforms.isVerboseListing());
  EXPECT_TRUE(transforms.getDisabledIds().empty());
  EXPECT_TRUE(features.getDisabledIds().empty());
  EXPECT_TRUE(features.getDescriptions().empty());

  // A compile works on copies that it extends by the ids it disables.
  PassOptions passCopy(passes);
  TransformOptions transformCopy(transforms);
  passCopy.disableId(0x1234);
  transformCopy.disableTransform(0x1234);
  // Disabling the same id twice stores it twice, hence the size of 2 below; the list does not
  // remove duplicates.
  transformCopy.disableTransform(0x1234);
  transformCopy.setFlag2(true);
  EXPECT_TRUE(passCopy.isSkipped(0x1234));
  EXPECT_FALSE(passCopy.isSkipped(0x1235));
  // The originals must not see ids added to a copy, or one compile's disabled passes would carry
  // over into the next.
  EXPECT_FALSE(passes.isSkipped(0x1234));
  EXPECT_TRUE(transformCopy.isTransformDisabled(0x1234));
  EXPECT_EQ(transformCopy.getDisabledIds().size(), 2u);
  EXPECT_FALSE(transforms.isTransformDisabled(0x1234));
  EXPECT_FALSE(transforms.getFlag2());

  passes.setVerbose(true);
  transforms.setVerboseListing(true);
  // Flags set on the originals do reach copies made afterwards.
  EXPECT_TRUE(PassOptions(passes).isVerbose());
  EXPECT_TRUE(TransformOptions(transforms).isVerboseListing());
}

}  // namespace
}  // namespace vorna
