// The diagnostics engine: classification, report-once, formatting, record pooling,
// builders, counts and the internal errors of the engine.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "support/CapturingConsumer.h"
#include "support/CountingAllocator.h"

namespace vorna {
namespace {

using testing::CapturingConsumer;
using testing::CountingAllocator;

constexpr std::uint32_t USER_FILE = 1;
constexpr std::uint32_t LIBRARY_FILE = 2;
constexpr SourceLocation USER_LOCATION{USER_FILE, 7};
constexpr SourceLocation LIBRARY_LOCATION{LIBRARY_FILE, 3};

// Stands in for the source manager: file 2 is library text.
class FakeSourceManager : public DiagnosticLocationResolver {
public:
  // Only the file decides, so the offset within LIBRARY_LOCATION has no influence on the library
  // rule.
  bool isInLibraryText(SourceLocation location) const override {
    return location.fileId() == LIBRARY_FILE;
  }
};

// Every token is three bytes long.
class FakeTokenResolver : public TokenRangeResolver {
public:
  SourceRange resolve(DiagnosticLocationResolver* sourceManager, SourceLocation location) override {
    lastSourceManager = sourceManager;
    return SourceRange{location, 3};
  }
  // Keeps the source manager of the latest call, so that a test can check that the engine passes
  // on its own.
  DiagnosticLocationResolver* lastSourceManager = nullptr;
};

// A catalogue with one entry of each kind, in the slot of the optimiser.
struct StubEntry {
  std::uint32_t number;
  std::uint8_t kind;
  const char* text;
};
// The position of a row is the index inside its DiagnosticId, so rows must not be reordered
// without changing the constants below. The printed number is separate: row 1 has number 200. Rows
// 7 and 8 are deliberately invalid, one by its kind and one by its null text.
constexpr StubEntry STUB_ENTRIES[] = {
    {100, 4, "error %1"},          {200, 3, "warning"},
    {300, 2, "note"},              {400, 5, "extension"},
    {500, 6, "extension warning"}, {600, 7, "performance"},
    {700, 1, "ignored"},           {800, 0, "kind out of range"},
    {900, 3, nullptr},             {1000, 3, "%2 before %1"},
};
// Joins the catalogue number and the row into one id. StubCatalogue::entry goes the other way and
// takes the row back out with getDiagnosticIndex.
constexpr DiagnosticId stubId(std::uint32_t row) {
  return makeDiagnosticId(OPTIMIZER_CATALOGUE, row);
}
constexpr DiagnosticId STUB_ERROR = stubId(0);
constexpr DiagnosticId STUB_WARNING = stubId(1);
constexpr DiagnosticId STUB_NOTE = stubId(2);
constexpr DiagnosticId STUB_EXTENSION = stubId(3);
constexpr DiagnosticId STUB_EXTENSION_WARNING = stubId(4);
constexpr DiagnosticId STUB_PERFORMANCE = stubId(5);
constexpr DiagnosticId STUB_IGNORED = stubId(6);
constexpr DiagnosticId STUB_BAD_KIND = stubId(7);
constexpr DiagnosticId STUB_NO_TEXT = stubId(8);
constexpr DiagnosticId STUB_SWAPPED = stubId(9);

class StubCatalogue : public DiagnosticCatalogue {
public:
  // The engine refuses a second catalogue with the same number, so this stub cannot share an
  // engine with another one that answers OPTIMIZER_CATALOGUE.
  std::uint32_t getCatalogueNumber() const override { return OPTIMIZER_CATALOGUE; }
  std::uint32_t getDiagnosticNumber(DiagnosticId id) const override { return entry(id).number; }
  DiagnosticKind getDefaultKind(DiagnosticId id) const override {
    // The cast does not check the value, so the kind 0 of STUB_BAD_KIND reaches the engine, which
    // has to reject it itself.
    return static_cast<DiagnosticKind>(entry(id).kind);
  }
  const char* getMessageText(DiagnosticId id) const override { return entry(id).text; }

private:
  // The index is used without a bounds check. Only ids from stubId(0) to stubId(9) may be looked
  // up here.
  static const StubEntry& entry(DiagnosticId id) { return STUB_ENTRIES[getDiagnosticIndex(id)]; }
};

class DiagnosticEngineTest : public testing::RuntimeTest {
protected:
  // The base fixture is set up first, then the language scope, because the engine is given a
  // pointer into language_. The stub catalogue must be registered before any stub id is classified
  // or delivered.
  void SetUp() override {
    RuntimeTest::SetUp();
    language_.emplace();
    engine_ = DiagnosticEngine::create(&consumer_, &*language_, &tokens_, &sourceManager_);
    engine_->addCatalogue(makeUnique<StubCatalogue>());
  }
  // Undoes SetUp in reverse: the engine goes while the language scope it was given still exists,
  // and both go before the base fixture is torn down.
  void TearDown() override {
    engine_.reset();
    language_.reset();
    RuntimeTest::TearDown();
  }

  // The engine gets plain pointers to these collaborators. They are declared before engine_, so
  // they are also destroyed after it.
  FakeSourceManager sourceManager_;
  FakeTokenResolver tokens_;
  CapturingConsumer consumer_;
  // Optional, so that the scope can begin after RuntimeTest::SetUp and end before
  // RuntimeTest::TearDown instead of living as long as the fixture object.
  std::optional<MessageLanguageScope> language_;
  UniquePtr<DiagnosticEngine> engine_;
};

// Each value is a separate bit, so a case combines them with |. SUPPRESSED | WARNINGS_DISABLED |
// IN_LIBRARY is 32 + 1 + 128 = 161, which is the number a failure trace prints as its settings.
enum Setting : unsigned {
  WARNINGS_DISABLED = 1,
  WARNINGS_AS_ERRORS = 2,
  REPORT_EXTENSIONS = 4,
  EXTENSIONS_AS_ERRORS = 8,
  PERFORMANCE_WARNINGS = 16,
  SUPPRESSED = 32,    // the entry's number is in the suppressed set
  FORCED_ERROR = 64,  // the entry's number is in the error set
  IN_LIBRARY = 128,   // located in library text
};

// Runs every case through the queries and through a real delivery, so both must agree. An example
// with two steps: REPORT_EXTENSIONS turns STUB_EXTENSION from ignored into a warning, and
// WARNINGS_AS_ERRORS then raises that warning to an error.
TEST_F(DiagnosticEngineTest, Classification) {
  using S = SeverityClass;
  struct Case {
    DiagnosticId id;
    unsigned settings;
    SeverityClass expected;
  } cases[] = {
      // Errors cannot be suppressed, not even in library text; ignored stays ignored.
      {STUB_ERROR, 0, S::ERROR},
      {STUB_ERROR, SUPPRESSED | WARNINGS_DISABLED | IN_LIBRARY, S::ERROR},
      {STUB_IGNORED, FORCED_ERROR | WARNINGS_AS_ERRORS, S::IGNORED},
      // Warnings: as errors, disabled, and disabled winning over as errors.
      {STUB_WARNING, 0, S::WARNING},
      {STUB_WARNING, WARNINGS_AS_ERRORS, S::ERROR},
      {STUB_WARNING, WARNINGS_DISABLED, S::IGNORED},
      {STUB_WARNING, WARNINGS_DISABLED | WARNINGS_AS_ERRORS, S::IGNORED},
      // Overrides come before the settings and the library rule; suppression first.
      {STUB_WARNING, SUPPRESSED, S::IGNORED},
      {STUB_WARNING, FORCED_ERROR | WARNINGS_DISABLED, S::ERROR},
      {STUB_WARNING, FORCED_ERROR | SUPPRESSED, S::IGNORED},
      {STUB_WARNING, FORCED_ERROR | IN_LIBRARY, S::ERROR},
      {STUB_WARNING, IN_LIBRARY, S::IGNORED},
      // Notes survive library text and disabled warnings, but not suppression.
      {STUB_NOTE, IN_LIBRARY | WARNINGS_DISABLED | WARNINGS_AS_ERRORS, S::NOTE},
      {STUB_NOTE, SUPPRESSED, S::IGNORED},
      // Extensions: silent by default, warnings when reported, errors when so set, even
      // when suppressed or in library text.
      {STUB_EXTENSION, 0, S::IGNORED},
      {STUB_EXTENSION, REPORT_EXTENSIONS, S::WARNING},
      {STUB_EXTENSION, REPORT_EXTENSIONS | WARNINGS_AS_ERRORS, S::ERROR},
      {STUB_EXTENSION, REPORT_EXTENSIONS | IN_LIBRARY, S::IGNORED},
      {STUB_EXTENSION, EXTENSIONS_AS_ERRORS, S::ERROR},
      {STUB_EXTENSION, EXTENSIONS_AS_ERRORS | SUPPRESSED | IN_LIBRARY, S::ERROR},
      {STUB_EXTENSION_WARNING, 0, S::WARNING},
      {STUB_EXTENSION_WARNING, WARNINGS_DISABLED, S::IGNORED},
      {STUB_EXTENSION_WARNING, SUPPRESSED, S::IGNORED},
      {STUB_EXTENSION_WARNING, EXTENSIONS_AS_ERRORS | SUPPRESSED | WARNINGS_DISABLED, S::ERROR},
      // Performance warnings only when asked for, then under the warning rule.
      {STUB_PERFORMANCE, WARNINGS_AS_ERRORS, S::IGNORED},
      {STUB_PERFORMANCE, PERFORMANCE_WARNINGS, S::WARNING},
      {STUB_PERFORMANCE, PERFORMANCE_WARNINGS | WARNINGS_AS_ERRORS, S::ERROR},
      {STUB_PERFORMANCE, PERFORMANCE_WARNINGS | WARNINGS_DISABLED, S::IGNORED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "id " << getDiagnosticIndex(c.id) << " settings "
                                      << c.settings);
    // A fresh engine for each case keeps settings, overrides and counts of one case out of the
    // next.
    auto engine = DiagnosticEngine::create(&consumer_, &*language_, &tokens_, &sourceManager_);
    engine->addCatalogue(makeUnique<StubCatalogue>());
    engine->setWarningsDisabled(c.settings & WARNINGS_DISABLED);
    engine->setWarningsAsErrors(c.settings & WARNINGS_AS_ERRORS);
    engine->setReportExtensions(c.settings & REPORT_EXTENSIONS);
    engine->setExtensionsAsErrors(c.settings & EXTENSIONS_AS_ERRORS);
    engine->setPerformanceWarnings(c.settings & PERFORMANCE_WARNINGS);
    std::uint32_t number = 0;
    // Overrides are keyed by the printed number, not by the id, so the number is fetched first.
    // For STUB_WARNING this gives 200. The outputs that are not needed are passed as null.
    engine->lookup(c.id, &number, nullptr, nullptr);
    if (c.settings & SUPPRESSED) engine->getOverrides()->addSuppressed(number);
    if (c.settings & FORCED_ERROR) engine->getOverrides()->addError(number);
    SourceLocation location = c.settings & IN_LIBRARY ? LIBRARY_LOCATION : USER_LOCATION;

    EXPECT_EQ(engine->classifyAt(c.id, location), c.expected);
    // Without a location the library rule cannot apply, so classify and isIgnored are compared
    // only for cases outside library text.
    if (!(c.settings & IN_LIBRARY)) {
      EXPECT_EQ(engine->classify(c.id), c.expected);
      EXPECT_EQ(engine->isIgnored(c.id), c.expected == S::IGNORED);
    }

    // Delivery follows the classification, and only delivered diagnostics count.
    consumer_.clear();
    // The temporary builder delivers when it is destroyed at the end of this statement. The string
    // fills the %1 of STUB_ERROR, without which delivery would be fatal; texts without a
    // placeholder ignore it.
    DiagnosticBuilder::startAt(*engine, location, c.id).addString("x");
    if (c.expected == S::IGNORED) {
      EXPECT_EQ(consumer_.size(), 0u);
    } else {
      ASSERT_EQ(consumer_.size(), 1u);
      EXPECT_EQ(consumer_[0].severity, c.expected);
      EXPECT_EQ(consumer_[0].number, number);
    }
    // The engine is new and the consumer was cleared, so both counts start at 0 and must match for
    // this one diagnostic.
    EXPECT_EQ(engine->getDeliveredCount(), consumer_.size());
    EXPECT_EQ(engine->getErrorCount(), c.expected == S::ERROR ? 1u : 0u);
  }
}

TEST_F(DiagnosticEngineTest, ReportOnceDropsRepeatedWarningsButNeverErrors) {
  // Report-once is also keyed by the printed number; 200 belongs to STUB_WARNING.
  engine_->markReportOnce(200);
  for (int i = 0; i < 3; ++i) DiagnosticBuilder::start(*engine_, STUB_WARNING);
  engine_->markReportOnce(200);  // marking again does not re-arm it
  DiagnosticBuilder::start(*engine_, STUB_WARNING);
  // The same number now classifies as an error, and errors pass the report-once check each time.
  // One warning and two errors make the three deliveries expected below.
  engine_->setWarningsAsErrors(true);
  for (int i = 0; i < 2; ++i) DiagnosticBuilder::start(*engine_, STUB_WARNING);
  EXPECT_EQ(consumer_.lines(), "warning 200 warning\n"
                               "error 200 warning\n"
                               "error 200 warning\n");
  EXPECT_EQ(engine_->getDeliveredCount(), 3u);
  EXPECT_EQ(engine_->getErrorCount(), 2u);
}

TEST_F(DiagnosticEngineTest, IgnoredDiagnosticDoesNotSpendItsReportOnce) {
  engine_->markReportOnce(200);
  // While warnings are disabled the diagnostic is dropped by its classification, before
  // report-once is marked as used. The first start after enabling is therefore delivered and only
  // the second is dropped.
  engine_->setWarningsDisabled(true);
  DiagnosticBuilder::start(*engine_, STUB_WARNING);
  engine_->setWarningsDisabled(false);
  DiagnosticBuilder::start(*engine_, STUB_WARNING);
  DiagnosticBuilder::start(*engine_, STUB_WARNING);
  EXPECT_EQ(consumer_.lines(), "warning 200 warning\n");
}

TEST_F(DiagnosticEngineTest, DeliveredCountIncludesNotesAndWarnings) {
  DiagnosticBuilder::start(*engine_, STUB_NOTE);
  DiagnosticBuilder::start(*engine_, STUB_WARNING);
  // The text of STUB_ERROR has a %1, so it needs an argument to be delivered at all.
  DiagnosticBuilder::start(*engine_, STUB_ERROR).addInteger(1);
  DiagnosticBuilder::start(*engine_, STUB_EXTENSION);  // ignored: no count
  EXPECT_EQ(engine_->getDeliveredCount(), 3u);
  EXPECT_EQ(engine_->getErrorCount(), 1u);
}

class DiagnosticFormatTest : public testing::RuntimeTest {};

// The numbers order the placeholders and are not direct indexes into the arguments. Sorted by
// number, with equal numbers in text order, each placeholder takes the next argument. In "%2, %1,
// %2" with a, b, c the %1 takes a, the first %2 takes b and the second takes c, giving "b, a, c".
// This is also why "%10" works with a single argument.
TEST_F(DiagnosticFormatTest, Placeholders) {
  struct Case {
    const char* text;
    std::vector<const char*> arguments;
    const char* expected;
  } cases[] = {
      {"'%1' is not a valid value for '%2'", {"x", "y"}, "'x' is not a valid value for 'y'"},
      {"%2 before %1", {"a", "b"}, "b before a"},
      {"%1 %3 %2", {"a", "b", "c"}, "a c b"},
      // A repeated number takes the next argument each time.
      {"%1 and %1", {"a", "b"}, "a and b"},
      {"%2, %1, %2", {"a", "b", "c"}, "b, a, c"},
      // Argument text is never scanned for placeholders.
      {"%1", {"50%1"}, "50%1"},
      {"%1%2", {"%2", "y"}, "%2y"},
      {"#error %1", {"%1%1%1", "z"}, "#error %1%1%1"},
      // Extra arguments are ignored; a '%' without a digit is text.
      {"no placeholders", {"a", "b"}, "no placeholders"},
      {"100% %", {}, "100% %"},
      {"%%1", {"a"}, "%a"},
      {"%1%", {"a"}, "a%"},
      // All digits belong to the number.
      {"%10", {"a"}, "a"},
      {"", {}, ""},
      {"「%1」は「%2」の有効な値ではありません", {"x", "y"}, "「x」は「y」の有効な値ではありません"},
  };
  for (const Case& c : cases) {
    std::vector<DiagnosticArgument> arguments;
    for (const char* text : c.arguments) {
      DiagnosticArgument argument{ARGUMENT_STRING, {}};
      argument.value.text = text;
      arguments.push_back(argument);
    }
    // A new buffer for each case, because the checks below look at its whole content.
    InlineByteVector out;
    DiagnosticEngine::formatMessage(c.text, arguments.data(), arguments.size(), out);
    // The terminator is part of the output, so even an empty text leaves one byte. It must be
    // there before data() may be read as a C string.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\0');
    EXPECT_EQ(std::string(out.data()), c.expected) << c.text;
  }
}

TEST_F(DiagnosticFormatTest, Arguments) {
  // Sets only the tag. The values are assigned below by position, so inserting a row in the table
  // shifts the indexes that follow it.
  auto make = [](std::uint32_t tag) { return DiagnosticArgument{tag, {}}; };
  struct Case {
    DiagnosticArgument argument;
    const char* expected;
  } cases[] = {
      {make(ARGUMENT_CHAR), "q"},    {make(ARGUMENT_INTEGER), "-42"},
      {make(ARGUMENT_INTEGER), "0"}, {make(ARGUMENT_INTEGER), "-2147483648"},
      {make(ARGUMENT_DOUBLE), "2.0"}, {make(ARGUMENT_DOUBLE), "1.0e-07"},
      {make(ARGUMENT_STRING), ""},   {make(9), ""},
  };
  cases[0].argument.value.character = 'q';
  cases[1].argument.value.integer = -42;
  cases[2].argument.value.integer = 0;
  // The smallest value has no positive counterpart in 32 bits, so formatting it by negating first
  // would overflow.
  cases[3].argument.value.integer = INT32_MIN;
  // Doubles keep a fractional digit even when they are whole, so 2.0 does not print as 2. The same
  // holds before an exponent, as in "1.0e-07".
  cases[4].argument.value.number = 2.0;
  cases[5].argument.value.number = 1e-7;
  // A null string formats as nothing. The last row has the unknown tag 9, gets no value, and must
  // also add nothing.
  cases[6].argument.value.text = nullptr;
  for (const Case& c : cases) {
    InlineByteVector out;
    // The marker shows that formatArgument appends to what is already there and does not overwrite
    // it.
    out.push_back('>');
    DiagnosticEngine::formatArgument(c.argument, out);
    // The string is built with an explicit size, so an added terminator would make the comparison
    // fail. Ending the text is left to formatMessage.
    EXPECT_EQ(std::string(out.data(), out.size()), std::string(">") + c.expected)
        << "tag " << c.argument.tag;
  }
}

TEST_F(DiagnosticEngineTest, PlaceholderBeyondTheArgumentsIsFatalAndLeavesTheEngineUsable) {
  // The missing argument is noticed only on delivery, which happens in the destructor of the
  // temporary builder. That destructor must therefore be allowed to throw, since an exception
  // leaving a noexcept destructor ends the program.
  EXPECT_THROW(DiagnosticBuilder::start(*engine_, STUB_ERROR), FatalErrorSignal);
  // One argument satisfies %1 but not %2, so having some arguments is not enough.
  EXPECT_THROW(DiagnosticBuilder::start(*engine_, STUB_SWAPPED).addString("only one"),
               FatalErrorSignal);
  EXPECT_EQ(recoveryPoint_.code, FATAL_INTERNAL_ERROR);
  // Formatting fails before the consumer is called and before the diagnostic is counted.
  EXPECT_EQ(consumer_.size(), 0u);
  EXPECT_EQ(engine_->getDeliveredCount(), 0u);

  // The records went back to the pool and the lock was released.
  std::int64_t before = CountingAllocator::counts().allocations;
  // Needs a record again, and the unchanged allocation count shows that it is one used by the
  // failed deliveries. The third argument has no placeholder and is ignored.
  DiagnosticBuilder::start(*engine_, STUB_SWAPPED).addString("a").addString("b").addString("c");
  EXPECT_EQ(CountingAllocator::counts().allocations, before);
  EXPECT_EQ(consumer_.lines(), "warning 1000 b before a\n");
}

TEST_F(DiagnosticEngineTest, CharIntegerAndManyArguments) {
  // Arguments are numbered in the order they are added, whatever their type: 'c' is %1 and -7 is
  // %2.
  DiagnosticBuilder::start(*engine_, STUB_SWAPPED).addChar('c').addInteger(-7);
  {
    DiagnosticBuilder builder = DiagnosticBuilder::start(*engine_, STUB_ERROR);
    // The text prints only the first of these strings; the other five are held by the record and
    // ignored by the formatting.
    for (const char* text : {"1", "2", "3", "4", "5", "6"}) builder.addString(text);
    // Each range gets its index as length, so a length of 5 at index 5 shows that the last range
    // arrived in its place.
    for (int i = 0; i < 6; ++i) builder.addSourceRange(SourceRange{USER_LOCATION, i});
  }
  EXPECT_EQ(consumer_.lines(), "warning 1000 -7 before c\n"
                               "error 100 error 1\n");
  EXPECT_EQ(consumer_[1].ranges.size(), 6u);
  EXPECT_EQ(consumer_[1].ranges[5].length, 5);
}

TEST_F(DiagnosticEngineTest, OpenBuildersHoldTheirOwnRecordsAndRecordsAreReused) {
  {
    DiagnosticBuilder first = DiagnosticBuilder::start(*engine_, STUB_SWAPPED);
    first.addString("1a");
    // Opened while the first builder is still collecting. The arguments are added alternately, so
    // a shared record would mix "1a" with "2a".
    DiagnosticBuilder second = DiagnosticBuilder::start(*engine_, STUB_SWAPPED);
    second.addString("2a").addString("2b");
    first.addString("1b");
    // Messages go out in the order of emit, not of start. After an explicit emit the destructors
    // at the end of the block deliver nothing more, so two lines remain.
    second.emit();
    first.emit();
  }
  EXPECT_EQ(consumer_.lines(), "warning 1000 2b before 2a\n"
                               "warning 1000 1b before 1a\n");

  // The pool now holds two records: two open builders take nothing new.
  std::int64_t before = CountingAllocator::counts().allocations;
  {
    // Both builders are open at the same time and so take both pooled records. With one record in
    // the pool the second start would have to allocate.
    DiagnosticBuilder first = DiagnosticBuilder::start(*engine_, STUB_NOTE);
    DiagnosticBuilder second = DiagnosticBuilder::start(*engine_, STUB_NOTE);
  }
  EXPECT_EQ(CountingAllocator::counts().allocations, before);
  // Each temporary gives its record back at the end of its statement, so one record is enough for
  // both of these.
  DiagnosticBuilder::start(*engine_, STUB_NOTE);
  DiagnosticBuilder::start(*engine_, STUB_NOTE);
  EXPECT_EQ(CountingAllocator::counts().allocations, before);
  // Two swapped warnings, two notes from the open builders and two from the temporaries.
  EXPECT_EQ(consumer_.size(), 6u);
}

TEST_F(DiagnosticEngineTest, MovedFromBuilderDeliversNothing) {
  {
    DiagnosticBuilder source = DiagnosticBuilder::start(*engine_, STUB_SWAPPED);
    source.addString("a");
    // The record moves together with the "a" already in it, so the "b" added here becomes its
    // second argument.
    DiagnosticBuilder destination(std::move(source));
    destination.addString("b");
    // Emitting an emptied builder does nothing, while adding to it is fatal because it no longer
    // has a record to hold the argument.
    source.emit();
    EXPECT_EQ(consumer_.size(), 0u);
    EXPECT_THROW(source.addString("c"), FatalErrorSignal);
  }
  {
    DiagnosticBuilder source = DiagnosticBuilder::start(*engine_, STUB_NOTE);
    DiagnosticBuilder destination = DiagnosticBuilder::start(*engine_, STUB_WARNING);
    // The note is delivered when destination is destroyed. The emptied source then adds no line,
    // so the order is the warning first and the note after it.
    destination.moveFrom(source);  // the warning it held goes out first
  }
  EXPECT_EQ(consumer_.lines(), "warning 1000 b before a\n"
                               "warning 200 warning\n"
                               "note 300 note\n");
}

TEST_F(DiagnosticEngineTest, LocationsRangesAndRecordFlag) {
  // Names say "unless", so passing false sets the flag on the record and passing true clears it.
  DiagnosticBuilder::startAt(*engine_, USER_LOCATION, STUB_NOTE)
      .addTokenRangeAt(SourceLocation{USER_FILE, 20})
      .setFlagUnless(false);
  // The builder hands the engine's source manager to the token resolver, which needs it to find
  // the token.
  EXPECT_EQ(tokens_.lastSourceManager, &sourceManager_);
  DiagnosticBuilder::start(*engine_, STUB_NOTE).setFlagUnless(true);
  // The default is inverted in the same way as setFlagUnless: with false, a record on which
  // nothing is set arrives with its flag on.
  engine_->setRecordFlagDefault(false);
  DiagnosticBuilder::start(*engine_, STUB_NOTE);

  ASSERT_EQ(consumer_.size(), 3u);
  EXPECT_EQ(consumer_[0].location, USER_LOCATION);
  EXPECT_TRUE(consumer_[0].hasSourceManager);
  ASSERT_EQ(consumer_[0].ranges.size(), 1u);
  EXPECT_EQ(consumer_[0].ranges[0].begin, (SourceLocation{USER_FILE, 20}));
  EXPECT_EQ(consumer_[0].ranges[0].length, 3);
  EXPECT_TRUE(consumer_[0].flag);
  EXPECT_FALSE(consumer_[1].location.isValid());
  // A diagnostic started without a location carries neither a valid location nor a source manager,
  // so a consumer must check before using them.
  EXPECT_FALSE(consumer_[1].hasSourceManager);
  EXPECT_FALSE(consumer_[1].flag);
  EXPECT_TRUE(consumer_[2].flag);

  SourceRange range = engine_->resolveTokenRange(USER_LOCATION);
  EXPECT_EQ(range.length, 3);
}

TEST_F(DiagnosticEngineTest, JapaneseTextFromTheThreadsLanguage) {
  engine_->addCatalogue(createFrontEndCatalogue());
  // The language is changed after the engine was created and the catalogue added, yet the message
  // is Japanese. The text is therefore chosen when a diagnostic is looked up, not when its
  // catalogue is registered.
  setMessageLanguage(&*language_, MESSAGE_LANGUAGE_JAPANESE);
  engine_->setReportExtensions(true);
  DiagnosticBuilder::start(*engine_, diag::frontend::MACRO_REDEFINITION).addString("FOO");
  EXPECT_EQ(consumer_.lines(), "warning 3103 マクロ「FOO」が再定義されています\n");
}

TEST_F(DiagnosticEngineTest, InternalErrors) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers. Each one works only
    // on the engine it is given.
    void (*action)(DiagnosticEngine& engine);
  } cases[] = {
      {"unregistered catalogue",
       [](DiagnosticEngine& e) { e.classify(makeDiagnosticId(BACKEND_CATALOGUE, 1)); }},
      {"unregistered catalogue on delivery",
       [](DiagnosticEngine& e) { DiagnosticBuilder::start(e, makeDiagnosticId(7, 1)); }},
      {"kind out of range", [](DiagnosticEngine& e) { e.classify(STUB_BAD_KIND); }},
      {"no text", [](DiagnosticEngine& e) { DiagnosticBuilder::start(e, STUB_NO_TEXT); }},
      {"second catalogue with a number",
       [](DiagnosticEngine& e) { e.addCatalogue(makeUnique<StubCatalogue>()); }},
      {"guarded overrides",
       [](DiagnosticEngine& e) {
         // Once the guard is 1, changing the overrides is an internal error, so the next line
         // throws.
         e.getOverrides()->setChangeGuard(1);
         e.getOverrides()->addError(200);
       }},
      {"front-end defaults into guarded overrides",
       [](DiagnosticEngine& e) {
         e.getOverrides()->setChangeGuard(1);
         // Adding the front-end catalogue writes its default overrides into the engine, so it
         // fails under the guard although addError is not called here.
         e.addCatalogue(createFrontEndCatalogue());
       }},
  };
  for (const Case& c : cases) {
    // Each action may leave its engine guarded or half changed, so the next case starts with a new
    // one.
    auto engine = DiagnosticEngine::create(&consumer_, &*language_, &tokens_, &sourceManager_);
    engine->addCatalogue(makeUnique<StubCatalogue>());
    // Cleared for each case, so that a code left by the previous one cannot satisfy the check.
    recoveryPoint_.code = 0;
    EXPECT_THROW(c.action(*engine), FatalErrorSignal) << c.name;
    EXPECT_EQ(recoveryPoint_.code, FATAL_INTERNAL_ERROR) << c.name;
  }
  // Internal errors end in the recovery point and are not also reported as diagnostics.
  EXPECT_EQ(consumer_.size(), 0u);
}

// The consumer and the language are required at creation. The token resolver and the source
// manager may be null, and their absence is an internal error only when something asks for them.
TEST_F(DiagnosticEngineTest, MissingCollaboratorsAreInternalErrors) {
  EXPECT_THROW(DiagnosticEngine::create(nullptr, &*language_, &tokens_, &sourceManager_),
               FatalErrorSignal);
  EXPECT_THROW(DiagnosticEngine::create(&consumer_, nullptr, &tokens_, &sourceManager_),
               FatalErrorSignal);

  auto bare = DiagnosticEngine::create(&consumer_, &*language_, nullptr, nullptr);
  bare->addCatalogue(makeUnique<StubCatalogue>());
  EXPECT_THROW(bare->getSourceManager(), FatalErrorSignal);
  EXPECT_THROW(bare->getTokenRangeResolver(), FatalErrorSignal);
  // A location needs the source manager, so this fails even though the note itself is valid.
  EXPECT_THROW(DiagnosticBuilder::startAt(*bare, USER_LOCATION, STUB_NOTE), FatalErrorSignal);
  // Here the builder already holds a note when the call throws. It must be dropped during
  // unwinding, not delivered, and so the consumer sees only the note started below.
  EXPECT_THROW(DiagnosticBuilder::start(*bare, STUB_NOTE).addTokenRangeAt(USER_LOCATION),
               FatalErrorSignal);
  // Without location nothing of the source manager is needed.
  DiagnosticBuilder::start(*bare, STUB_NOTE);
  EXPECT_EQ(consumer_.lines(), "note 300 note\n");
}

TEST_F(DiagnosticEngineTest, OverridesAreSharedByReference) {
  DiagnosticOverridesRef own = DiagnosticOverridesRef::create();
  own->addError(200);
  // The engine takes a reference of its own: create gave one, this makes two. The new overrides
  // apply to the next classification, where number 200 is now an error.
  engine_->setOverrides(own.get());
  EXPECT_EQ(own->getRefCount()->load(), 2u);
  EXPECT_EQ(engine_->classify(STUB_WARNING), SeverityClass::ERROR);

  DiagnosticOverridesRef copy = own;
  EXPECT_EQ(own->getRefCount()->load(), 3u);
  // Null is allowed and drops the engine's reference, taking the count from 3 to 2. The forced
  // error for number 200 no longer applies.
  engine_->setOverrides(nullptr);
  EXPECT_EQ(engine_->classify(STUB_WARNING), SeverityClass::WARNING);
  EXPECT_EQ(own->getRefCount()->load(), 2u);
  engine_->setOverrides(own.get());
  engine_.reset();  // the engine's reference goes; the record stays for its holders
  EXPECT_EQ(own->getRefCount()->load(), 2u);
  EXPECT_TRUE(copy->isError(200));
}

// Repeats the whole life of an engine, letting the allocation failure come one step later in each
// round, until a round gets through without reaching it.
TEST_F(DiagnosticEngineTest, ExhaustedMemoryAtAnyStepLeaksNothing) {
  engine_.reset();
  consumer_.clear();
  bool finished = false;
  for (std::int64_t failAt = 1; !finished; ++failAt) {
    SCOPED_TRACE(failAt);
    // Bounds the loop, which would otherwise run forever if no round could finish.
    ASSERT_LT(failAt, 200);
    // The baseline is taken anew in each round, so a leak is reported for the step that caused it.
    testing::AllocationCounts start = CountingAllocator::counts();
    CountingAllocator::failAfter(failAt);
    try {
      auto engine = DiagnosticEngine::create(&consumer_, &*language_, &tokens_, &sourceManager_);
      engine->addCatalogue(createFrontEndCatalogue());
      engine->markReportOnce(3103);
      // MACRO_REDEFINITION is an extension, so this setting makes it an error, as the expected
      // line shows.
      engine->setExtensionsAsErrors(true);
      DiagnosticBuilder builder =
          DiagnosticBuilder::start(*engine, diag::frontend::MACRO_REDEFINITION);
      for (int i = 0; i < 9; ++i) builder.addString("FOO");
      // Emitting explicitly keeps a failure of the delivery before finished is set. Left to the
      // destructor, it would come after that line, and the loop would end on a failed round.
      builder.emit();
      finished = true;
    } catch (const FatalErrorSignal& signal) {
      // Running out of memory must keep its own code and not turn into an internal error on the
      // way out.
      EXPECT_EQ(signal.code, FATAL_OUT_OF_MEMORY);
    }
    // Failures are switched off before anything else runs. The engine and the builder are already
    // destroyed here, so every block they took must be back.
    CountingAllocator::failAfter(0);
    EXPECT_EQ(CountingAllocator::counts().blocksOut, start.blocksOut);
  }
  // One line in total: the rounds that failed delivered nothing, not even partly.
  EXPECT_EQ(consumer_.lines(), "error 3103 FOO macro redefinition\n");
}

}  // namespace
}  // namespace vorna
