// The four message catalogues and the file-error texts: shapes, numbers, kinds, default
// suppressions, both languages of every entry and formatted examples.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/BackendCatalogue.h"
#include "diagnostics/CoreCatalogue.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FileErrorTexts.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "diagnostics/OptimizerCatalogue.h"
#include "support/CapturingConsumer.h"
#include "support/CountingAllocator.h"

namespace vorna {
namespace {

using testing::CapturingConsumer;

// Pins the message catalogues as a public contract: ids, printed numbers, default kinds, default
// suppressions and the texts in English and Japanese. Tests either ask a catalogue directly
// through makeCatalogue or send a diagnostic through an engine into a capturing consumer and
// compare the finished line. The language is shared state held by the fixture and is looked up
// when a text is requested, so it has to be set before the call. Constants checked at compile time
// catch an entry inserted or removed between the first and last of a catalogue.
static_assert(diag::core::SUCCESS == 0);
static_assert(diag::core::SDB_WITH_CACHE == 35);
// Ids of neighbouring catalogues start 0x400000 apart, and the entries are numbered on from there.
// Outside the core catalogue the first entry has index 1, so 0x40001F is the 31st optimizer
// message.
static_assert(diag::optimizer::USED_UNINITIALIZED == 0x400001);
static_assert(diag::optimizer::PIXEL_OUTPUT_RESOURCE_ALREADY_CLAIMED == 0x40001F);
static_assert(diag::frontend::BINARY_INTEGER_LITERAL_EXTENSION == 0x800001);
static_assert(diag::frontend::DIVISION_BY_ZERO_IN_EXPRESSION == 0x800199);
static_assert(diag::backend::NOT_ENOUGH_REGISTERS_FOR_PROGRAM == 0xC00001);
static_assert(diag::backend::READ_WRITE_BUFFER_WRITE_BEFORE_DEPTH_WRITE == 0xC0003B);
static_assert(static_cast<std::uint32_t>(FileErrorText::FILE_COULD_NOT_BE_FOUND) == 2);
static_assert(static_cast<std::uint32_t>(FileErrorText::FILE_TIME_NOT_RETRIEVED) == 20);

// Numbers 0 to 3 each give their own catalogue. The default branch serves the back end, so any
// other number would quietly give that one too.
UniquePtr<TableCatalogue> makeCatalogue(std::uint32_t number) {
  switch (number) {
  case CORE_CATALOGUE:
    return createCoreCatalogue();
  case OPTIMIZER_CATALOGUE:
    return createOptimizerCatalogue();
  case FRONTEND_CATALOGUE:
    return createFrontEndCatalogue();
  default:
    return createBackEndCatalogue();
  }
}

// The placeholder numbers of a text, sorted.
std::vector<int> placeholdersOf(const std::string& text) {
  // Duplicates are kept, so two texts match only if they use each placeholder equally often.
  // Sorting removes the word order, which differs between languages: "%2 ... %1" and "%1 ... %2"
  // both give {1, 2}.
  std::vector<int> numbers;
  // Testing i + 1 against the size keeps the look-ahead inside the text and also works for an
  // empty one, where size() - 1 would wrap around. Only one digit is read after the percent sign.
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '%' && text[i + 1] >= '0' && text[i + 1] <= '9')
      numbers.push_back(text[i + 1] - '0');
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

bool hasNonAscii(const std::string& text) {
  // In UTF-8 every byte of a non-ASCII character has its top bit set, so testing single bytes is
  // enough. The mask works whether char is signed or not.
  return std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
}

// Holds the language scope in an optional so that its lifetime can be placed exactly: it is
// created after the runtime is set up and destroyed before the runtime is torn down.
class DiagnosticCatalogueTest : public testing::RuntimeTest {
protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    language_.emplace();
  }
  void TearDown() override {
    // Must come before the base TearDown, in reverse order of SetUp.
    language_.reset();
    RuntimeTest::TearDown();
  }
  // Switches the language in place. Catalogues and engines that already exist follow the change,
  // so a test can read one entry in both languages.
  void setLanguage(std::uint32_t language) { setMessageLanguage(&*language_, language); }

  std::optional<MessageLanguageScope> language_;
};

TEST_F(DiagnosticCatalogueTest, ShapesAndRangeChecks) {
  // A catalogue covers the ids from firstId up to, but not including, firstId + count. The core
  // catalogue alone starts at 0; with 36 entries its last id is 35.
  struct Case {
    std::uint32_t number;
    DiagnosticId firstId;
    std::uint32_t count;
  } cases[] = {
      {CORE_CATALOGUE, 0, 36},
      {OPTIMIZER_CATALOGUE, 0x400001, 31},
      {FRONTEND_CATALOGUE, 0x800001, 410},
      {BACKEND_CATALOGUE, 0xC00001, 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    auto catalogue = makeCatalogue(c.number);
    EXPECT_EQ(catalogue->getCatalogueNumber(), c.number);
    EXPECT_EQ(catalogue->getFirstId(), c.firstId);
    EXPECT_EQ(catalogue->getEntryCount(), c.count);
    EXPECT_NE(catalogue->getMessageText(c.firstId + c.count - 1), nullptr);
    // The id just past the end is an internal error, not a null text.
    EXPECT_THROW(catalogue->getMessageText(c.firstId + c.count), FatalErrorSignal);
    // The core catalogue starts at id 0, so it has no lower neighbour to try.
    if (c.firstId != 0) {
      EXPECT_THROW(catalogue->getMessageText(c.firstId - 1), FatalErrorSignal);
    }
  }
}

TEST_F(DiagnosticCatalogueTest, FrontEndKindsAndNumbers) {
  auto catalogue = createFrontEndCatalogue();
  std::map<DiagnosticKind, int> kinds;
  std::map<std::uint32_t, int> uses;
  std::uint32_t previous = 0;
  for (DiagnosticId id = 0x800001; id <= 0x800199; ++id) {
    ++kinds[catalogue->getDefaultKind(id)];
    std::uint32_t number = catalogue->getDiagnosticNumber(id);
    // Numbers may repeat in this catalogue but may not fall, hence GE here where the other
    // catalogues are held to GT.
    EXPECT_GE(number, previous) << "index " << getDiagnosticIndex(id);
    previous = number;
    ++uses[number];
    // Every number has to fall in one of the four front-end ranges, limits included.
    bool inBand = (number >= 2100 && number <= 2499) || (number >= 3100 && number <= 3599) ||
                  (number >= 4000 && number <= 4499) || (number >= 5000 && number <= 6499);
    EXPECT_TRUE(inBand) << number;
  }
  // Exact totals, so changing the kind of one entry breaks two of these lines.
  EXPECT_EQ(kinds[DiagnosticKind::ERROR], 342);
  EXPECT_EQ(kinds[DiagnosticKind::WARNING], 35);
  EXPECT_EQ(kinds[DiagnosticKind::EXTENSION], 16);
  EXPECT_EQ(kinds[DiagnosticKind::NOTE], 12);
  EXPECT_EQ(kinds[DiagnosticKind::EXTENSION_WARNING], 3);
  EXPECT_EQ(kinds[DiagnosticKind::PERFORMANCE], 1);
  // Collects the numbers used by more than one id. Just these three may be shared; a new duplicate
  // fails here even though the ordering check above lets it pass.
  std::set<std::uint32_t> shared;
  for (auto [number, count] : uses)
    if (count > 1) shared.insert(number);
  EXPECT_EQ(shared, (std::set<std::uint32_t>{3203, 3436, 4438}));
}

TEST_F(DiagnosticCatalogueTest, OtherCataloguesHaveStrictlyRisingNumbers) {
  // The front end is left out because some of its messages share a number.
  for (std::uint32_t number : {CORE_CATALOGUE, OPTIMIZER_CATALOGUE, BACKEND_CATALOGUE}) {
    auto catalogue = makeCatalogue(number);
    DiagnosticId first = catalogue->getFirstId();
    // Starts at the second entry, since each one is compared with its predecessor.
    for (DiagnosticId id = first + 1; id < first + catalogue->getEntryCount(); ++id)
      EXPECT_GT(catalogue->getDiagnosticNumber(id), catalogue->getDiagnosticNumber(id - 1))
          << std::hex << id;
  }
}

TEST_F(DiagnosticCatalogueTest, PublicNumbersAndKinds) {
  using K = DiagnosticKind;
  // Samples taken mostly where something changes: first and last ids, and steps in number or kind.
  // For example, 0x800030 and 0x800031 are separate messages that both print as 3203.
  struct Case {
    DiagnosticId id;
    std::uint32_t number;
    DiagnosticKind kind;
  } cases[] = {
      {0, 0, K::IGNORED},           {3, 403, K::ERROR},
      {17, 417, K::ERROR},          {18, 1000, K::NOTE},
      {24, 1300, K::WARNING},       {26, 1402, K::ERROR},
      {35, 1411, K::ERROR},         {0x400001, 8200, K::WARNING},
      {0x40000C, 8211, K::WARNING}, {0x40000D, 8400, K::ERROR},
      {0x400010, 8403, K::ERROR},   {0x400011, 8405, K::ERROR},
      {0x40001F, 8423, K::ERROR},   {0x800001, 2100, K::EXTENSION},
      {0x80000C, 2302, K::EXTENSION_WARNING}, {0x80002A, 3103, K::EXTENSION},
      {0x80002F, 3202, K::WARNING}, {0x800030, 3203, K::WARNING},
      {0x800031, 3203, K::WARNING}, {0x8000CB, 5000, K::NOTE},
      {0x8000D2, 5201, K::WARNING}, {0x8000D3, 5202, K::WARNING},
      {0x80016A, 6300, K::PERFORMANCE}, {0x800199, 6449, K::ERROR},
      {0xC00001, 7203, K::WARNING}, {0xC00002, 7301, K::PERFORMANCE},
      {0xC00005, 7304, K::WARNING}, {0xC0002A, 7452, K::WARNING},
      {0xC0003B, 7469, K::ERROR},
  };
  for (const Case& c : cases) {
    // The catalogue is derived from the id itself, so each row also checks that the id maps to the
    // right catalogue.
    auto catalogue = makeCatalogue(getDiagnosticCatalogueNumber(c.id));
    EXPECT_EQ(catalogue->getDiagnosticNumber(c.id), c.number) << std::hex << c.id;
    EXPECT_EQ(catalogue->getDefaultKind(c.id), c.kind) << std::hex << c.id;
  }
  // The optimiser's kinds change once, from warnings to errors.
  auto optimizer = createOptimizerCatalogue();
  // Ids up to 0x40000C are 12 warnings; the remaining 19 of the 31 are errors.
  for (DiagnosticId id = 0x400001; id <= 0x40001F; ++id)
    EXPECT_EQ(optimizer->getDefaultKind(id), id <= 0x40000C ? K::WARNING : K::ERROR);
}

TEST_F(DiagnosticCatalogueTest, EveryEntryHasBothLanguagesWithTheSamePlaceholders) {
  for (std::uint32_t number = 0; number < 4; ++number) {
    auto catalogue = makeCatalogue(number);
    DiagnosticId first = catalogue->getFirstId();
    for (DiagnosticId id = first; id < first + catalogue->getEntryCount(); ++id) {
      SCOPED_TRACE(::testing::Message() << std::hex << id);
      setLanguage(MESSAGE_LANGUAGE_ENGLISH);
      // The pointer is used after the language has been switched, so a returned text must stay
      // valid across the change. Both pointers are checked for null before strings are built from
      // them.
      const char* englishText = catalogue->getMessageText(id);
      setLanguage(MESSAGE_LANGUAGE_JAPANESE);
      const char* japaneseText = catalogue->getMessageText(id);
      ASSERT_NE(englishText, nullptr);
      ASSERT_NE(japaneseText, nullptr);
      std::string english = englishText, japanese = japaneseText;
      EXPECT_FALSE(english.empty());
      // A placeholder missing from one language would drop an argument from the message, so both
      // sets must agree.
      EXPECT_EQ(placeholdersOf(english), placeholdersOf(japanese)) << english << " / " << japanese;
      // Only arguments 1 to 4 may be referred to; %0 is not allowed.
      for (int n : placeholdersOf(english)) EXPECT_TRUE(n >= 1 && n <= 4) << english;
      // English texts are plain ASCII, while a Japanese text must contain at least one other
      // character, which exposes entries left untranslated.
      EXPECT_FALSE(hasNonAscii(english)) << english;
      // Only texts that are nothing but a placeholder may read the same in Japanese.
      if (english != "%1") {
        EXPECT_TRUE(hasNonAscii(japanese)) << japanese;
      }
    }
  }
  // File-error texts are numbered separately from the catalogues, from 0 to 20, and take no
  // diagnostic id.
  for (std::uint32_t index = 0; index <= 20; ++index) {
    setLanguage(MESSAGE_LANGUAGE_ENGLISH);
    std::string english = getFileErrorText(index);
    setLanguage(MESSAGE_LANGUAGE_JAPANESE);
    std::string japanese = getFileErrorText(index);
    EXPECT_FALSE(english.empty()) << index;
    EXPECT_FALSE(hasNonAscii(english)) << index;
    EXPECT_TRUE(hasNonAscii(japanese)) << index;
  }
}

TEST_F(DiagnosticCatalogueTest, LanguageOtherThanEnglishOrJapaneseIsAnInternalError) {
  // English is 1 and Japanese is 2, so 0 and 3 are the nearest invalid values on either side.
  for (std::uint32_t language : {0u, 3u}) {
    setLanguage(language);
    for (std::uint32_t number = 0; number < 4; ++number) {
      auto catalogue = makeCatalogue(number);
      EXPECT_THROW(catalogue->getMessageText(catalogue->getFirstId()), FatalErrorSignal);
      // Numbers and kinds do not depend on the language.
      catalogue->getDiagnosticNumber(catalogue->getFirstId());
    }
    EXPECT_THROW(getFileErrorText(0), FatalErrorSignal);
  }
  // A valid language is restored first, so that index 21, one past the last text, is the only
  // possible cause of the next error.
  setLanguage(MESSAGE_LANGUAGE_ENGLISH);
  EXPECT_THROW(getFileErrorText(21), FatalErrorSignal);
  EXPECT_EQ(recoveryPoint_.code, FATAL_INTERNAL_ERROR);
}

TEST_F(DiagnosticCatalogueTest, FileErrorTexts) {
  // Index 13 ends in a space because a location is meant to follow it; the comparison is exact and
  // includes that space.
  struct Case {
    std::uint32_t index;
    std::uint32_t language;
    const char* expected;
  } cases[] = {
      {0, 1, "could not determine file size"},
      {2, 1, "file could not be found"},
      {13, 1, "In macro instantiation at "},
      {20, 1, "the file creation / modification time could not be retrieved"},
      {2, 2, "ファイルを見つけることができませんでした"},
      {5, 2, "指定されたファイルは存在しません"},
      {19, 2, "アクティブなセッションが提供されていません"},
  };
  for (const Case& c : cases) {
    setLanguage(c.language);
    EXPECT_STREQ(getFileErrorText(c.index), c.expected);
  }
  setLanguage(MESSAGE_LANGUAGE_JAPANESE);
  // Goes through the enumerator instead of the plain index and must reach the same text as index 5
  // above.
  EXPECT_STREQ(getFileErrorText(FileErrorText::NO_SUCH_FILE_EXISTS), "指定されたファイルは存在しません");
}

// Formats through a compile-like engine: all four catalogues, extensions as errors and,
// as the performance-warnings option asks, performance warnings on.
TEST_F(DiagnosticCatalogueTest, FormattedExamplesInBothLanguages) {
  // Expected lines hold the severity, the printed number and the text with its arguments filled
  // in. Id 0x800001 is an extension by default and appears as "error 2100" because of the engine's
  // settings, while a performance message such as 0x80016A appears as a warning.
  struct Case {
    DiagnosticId id;
    std::uint32_t language;
    std::vector<std::string> arguments;  // "#n" is the integer n
    const char* expected;
  } cases[] = {
      {diag::core::INVALID_FLAG_VALUE, 1, {"x", "y"}, "error 408 'x' is not a valid value for 'y'"},
      {diag::core::INVALID_FLAG_VALUE, 2, {"x", "y"}, "error 408 「x」は「y」の有効な値ではありません"},
      {26, 1, {"main.cg", "file could not be found"},
       "error 1402 could not open 'main.cg': file could not be found"},
      {5, 2, {"-q"}, "error 405 「-q」はフラグとして認められていません"},
      {25, 2, {"a.cg"}, "error 1401 サポートされていない文字符号化がa.cgの中で使われています"},
      {11, 1, {"#1", "#2", "#3", "#4"}, "error 411 expected binary version 1.2, found 3.4"},
      {diag::frontend::MACRO_REDEFINITION, 1, {"FOO"}, "error 3103 FOO macro redefinition"},
      {diag::frontend::MACRO_REDEFINITION, 2, {"FOO"}, "error 3103 マクロ「FOO」が再定義されています"},
      {0x800001, 2, {}, "error 2100 2進整数リテラルは拡張機能です"},
      {0x80000C, 1, {"q"}, "error 2302 unrecognized escape sequence '\\q'"},
      {0x8000CD, 1, {"float4"}, "note 5002           with result formats:\n          float4"},
      {0x800126, 1, {"f"}, "error 5474 a function called 'f' has not be declared"},
      {0x80016A, 2, {},
       "warning 6300 ユニフォームを左辺値として使うと、シェーダが実行されるたびに、"
       "一時記憶領域に複製されることになります。「static」として宣言すべきかもしれません"},
      {0x400004, 1, {"v", "y"},
       "warning 8203 component 'y' of 'v' is being used uninitialized "
       "(only the first use will be reported)"},
      {0x400004, 2, {"v", "y"},
       "warning 8203 「v」の成分「y」は、初期化せずに使われています"
       "（最初に使われた場所だけが出力されます）"},
      {0x40001D, 1, {"#5", "tex", "qev_fp_tarn", "#4"},
       "error 8421 resource index 5 out of bounds for 'tex'. "
       "Profile 'qev_fp_tarn' specifies a maximum of 4"},
      {0x40001D, 2, {"#5", "tex", "qev_fp_tarn", "#4"},
       "error 8421 リソースインデックス5は、「tex」の範囲外です。"
       "プロファイル「qev_fp_tarn」は、最大値4を指定しています"},
      {0xC0000E, 1, {"s", "#9", "qev_fp_tarn", "#8"},
       "error 7414 's' cannot be bound to texture unit 9. Maximum for profile 'qev_fp_tarn' is 8"},
      {0xC0000E, 2, {"s", "#9", "qev_fp_tarn", "#8"},
       "error 7414 「s」をテクスチャユニット9にバインドできません。"
       "プロファイル「qev_fp_tarn」の最大値は8です"},
      {0xC0001E, 1, {},
       "error 7440 if __nativecolor is used, the 'COLOR' output must be declared with the "
       "addtional '__regformat' specifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.id);
    CapturingConsumer consumer;
    // A new engine and consumer for each row keep one message from affecting the next. The core
    // catalogue is not added below, yet core ids are formatted, so the engine has it from the
    // start.
    auto engine = DiagnosticEngine::create(&consumer, &*language_, nullptr, nullptr);
    engine->addCatalogue(createFrontEndCatalogue());
    engine->addCatalogue(createOptimizerCatalogue());
    engine->addCatalogue(createBackEndCatalogue());
    // Also covers the extension-warning kind: 0x80000C comes out as "error 2302".
    engine->setExtensionsAsErrors(true);
    engine->setPerformanceWarnings(true);
    // Has to be set before the builder starts, since the message is produced in the language then
    // in force.
    setLanguage(c.language);
    {
      // No call sends the message explicitly. The builder's life ends with this inner scope,
      // before the consumer is read.
      DiagnosticBuilder builder = DiagnosticBuilder::start(*engine, c.id);
      for (const std::string& argument : c.arguments) {
        // Arguments are routed by form: "#5" becomes the integer 5, a single character such as "x"
        // goes through addChar, and anything else is a string. The length test comes first, so a
        // lone "#" would count as a character, and an empty argument is never indexed.
        if (argument.size() > 1 && argument[0] == '#')
          builder.addInteger(std::stoi(argument.substr(1)));
        else if (argument.size() == 1)
          builder.addChar(argument[0]);
        else
          builder.addString(argument.c_str());
      }
    }
    // Compares everything the consumer received, so an extra diagnostic fails the row as well.
    EXPECT_EQ(consumer.lines(), std::string(c.expected) + "\n");
  }
}

TEST_F(DiagnosticCatalogueTest, DefaultSuppressions) {
  CapturingConsumer consumer;
  auto engine = DiagnosticEngine::create(&consumer, &*language_, nullptr, nullptr);
  // Suppressions arrive with the catalogues: a new engine has none, and each addCatalogue call may
  // add its own.
  EXPECT_TRUE(engine->getOverrides()->getSuppressedNumbers().empty());
  engine->addCatalogue(createFrontEndCatalogue());
  // The set is compared as a whole, so a message newly silenced by default fails here.
  EXPECT_EQ(engine->getOverrides()->getSuppressedNumbers(),
            (Set<std::uint32_t>{2204, 3202, 5201}));
  engine->addCatalogue(createOptimizerCatalogue());
  engine->addCatalogue(createBackEndCatalogue());
  EXPECT_EQ(engine->getOverrides()->getSuppressedNumbers(),
            (Set<std::uint32_t>{2204, 3202, 5201, 7201}));
  // No catalogue raises a message to an error by default.
  EXPECT_TRUE(engine->getOverrides()->getErrorNumbers().empty());

  // 5201 and 5202 share a text, but only the first is silent.
  EXPECT_TRUE(engine->isIgnored(diag::frontend::MACRO_NOT_USED));
  EXPECT_TRUE(engine->isIgnored(diag::frontend::NO_NEWLINE_AT_END_OF_FILE));
  EXPECT_TRUE(engine->isIgnored(diag::frontend::IMPLICIT_CAST_KEEPING_COMPONENTS));
  EXPECT_EQ(engine->classify(diag::frontend::IMPLICIT_CAST_DROPPING_COMPONENTS),
            SeverityClass::WARNING);
  // Adding the back end's suppressions must leave this warning visible.
  EXPECT_EQ(engine->classify(diag::backend::NOT_ENOUGH_REGISTERS_FOR_PROGRAM),
            SeverityClass::WARNING);
}

}  // namespace
}  // namespace vorna
