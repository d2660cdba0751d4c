// Interning, keyword registration per dialect, caseless keywords, directive look-up and
// the macro bookkeeping of the identifier table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "LexerTestFixture.h"
#include "diagnostics/CgDialect.h"
#include "preprocessor/IdentifierTable.h"

namespace vorna {
namespace {

using testing::LexerTest;
using IdentifierTableTest = testing::RuntimeTest;

// Checks how text becomes a directive kind or an IdentifierInfo. The directive look-up is a free
// function, while the IdentifierTableTest cases each build a table from a CgDialect, which decides
// the keywords it knows. They compare entries by address, because one text has to keep one entry.
// Of the look-ups, find and findCaseless answer null for an absent text, whereas get enters it.
// The macro test takes the lexer fixture's table and engine instead and hands the table fake macro
// records through hooks.
TEST(DirectiveLookupTest, NamesAndNearMisses) {
  struct Case {
    const char* text;
    DirectiveKind kind;
  };
  const Case cases[] = {
      {"if", DirectiveKind::IF},         {"ifdef", DirectiveKind::IFDEF},     {"ifndef", DirectiveKind::IFNDEF},
      {"elif", DirectiveKind::ELIF},     {"else", DirectiveKind::ELSE},       {"endif", DirectiveKind::ENDIF},
      {"defined", DirectiveKind::DEFINED}, {"include", DirectiveKind::INCLUDE}, {"define", DirectiveKind::DEFINE},
      {"undef", DirectiveKind::UNDEF},   {"line", DirectiveKind::LINE},       {"error", DirectiveKind::ERROR},
      {"pragma", DirectiveKind::PRAGMA}, {"warning", DirectiveKind::WARNING},
      // Too short, a near miss that hashes onto "line", wrong case, prefixes and suffixes.
      {"i", DirectiveKind::NONE},        {"", DirectiveKind::NONE},           {"elseif", DirectiveKind::NONE},
      {"Define", DirectiveKind::NONE},   {"IF", DirectiveKind::NONE},         {"defin", DirectiveKind::NONE},
      {"pragmas", DirectiveKind::NONE},  {"import", DirectiveKind::NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(lookupDirectiveKind(StringRef(c.text)), c.kind) << c.text;
  // The look-ups above compare by enumerator and would pass after a renumbering, so three values
  // are pinned; a kind inserted ahead of one of them shifts its number and fails here.
  EXPECT_EQ(static_cast<int>(DirectiveKind::IF), 1);
  EXPECT_EQ(static_cast<int>(DirectiveKind::DEFINED), 7);
  EXPECT_EQ(static_cast<int>(DirectiveKind::WARNING), 14);
}

// The keywords a table registers: kind by spelling, found through either table.
std::set<std::string> registeredKeywords(IdentifierTable& table) {
  std::set<std::string> result;
  for (std::uint32_t value = FIRST_KEYWORD_KIND; value < TOKEN_KIND_COUNT; ++value) {
    const auto kind = static_cast<TokenKind>(value);
    StringRef spelling(getTokenKindName(kind, MESSAGE_LANGUAGE_ENGLISH));
    // The caseless flag has to pick the look-up, since the wrong one can miss a keyword: find
    // returns null for FLOAT, findCaseless for Int.
    IdentifierInfo* info = (getKeywordFlags(kind) & KEYWORD_CASELESS) ? table.findCaseless(spelling.begin(), spelling.end())
                                                                      : table.find(spelling.begin(), spelling.end());
    if (info == nullptr) continue;
    EXPECT_EQ(info->getTokenKind(), kind) << spelling.data();
    result.insert(spelling.data());
  }
  return result;
}

TEST_F(IdentifierTableTest, KeywordsFollowTheDialect) {
  const std::set<std::string> extensions = {"bit_cast", "__regformat", "__msaa2x", "__msaa4x",
                                            "__msaa", "__nativecolor", "__nostrip"};
  struct Case {
    std::uint32_t family;
    std::uint32_t mode;
    bool extensions;
    std::size_t count;
  };
  // The seven extension names make up the gap between 133 and 140. Family 7 reaches 140 with the
  // flag off and in preprocess-only mode, where the standard family keeps 2, so neither setting
  // narrows it.
  const Case cases[] = {
      {DIALECT_STANDARD, DIALECT_MODE_CG, false, 133},
      {DIALECT_STANDARD, DIALECT_MODE_CGFX, false, 133},
      {DIALECT_STANDARD, DIALECT_MODE_CG, true, 140},
      {DIALECT_STANDARD, DIALECT_MODE_PREPROCESS_ONLY, false, 2},
      {DIALECT_RESTRICTED, DIALECT_MODE_CG, false, 10},
      {7, DIALECT_MODE_PREPROCESS_ONLY, false, 140},
  };
  for (const Case& c : cases) {
    CgDialect dialect(c.family, c.mode);
    // Set before the table is constructed, so that the table is built from the finished dialect,
    // as in the fixture's SetUp.
    dialect.setExtensions(c.extensions);
    IdentifierTable table(dialect);
    const std::set<std::string> keywords = registeredKeywords(table);
    EXPECT_EQ(keywords.size(), c.count) << c.family << "/" << c.mode << "/" << c.extensions;
    if (c.family == DIALECT_STANDARD && c.mode < DIALECT_MODE_PREPROCESS_ONLY) {
      for (const std::string& extension : extensions) EXPECT_EQ(keywords.count(extension), c.extensions ? 1u : 0u);
    }
    if (c.mode == DIALECT_MODE_PREPROCESS_ONLY && c.family == DIALECT_STANDARD) {
      EXPECT_EQ(keywords, (std::set<std::string>{"attribute", "__attribute__"}));
    }
    if (c.family == DIALECT_RESTRICTED) {
      EXPECT_EQ(keywords, (std::set<std::string>{"void", "bool", "int", "cint", "float", "sampler2D", "samplerCUBE",
                                                 "varying", "uniform", "attribute"}));
    }
  }
}

TEST_F(IdentifierTableTest, CaselessKeywordsShareOneEntry) {
  CgDialect dialect(DIALECT_STANDARD, DIALECT_MODE_CG);
  IdentifierTable table(dialect);
  IdentifierInfo* lower = table.findCaseless(StringRef("float").begin(), StringRef("float").end());
  ASSERT_NE(lower, nullptr);
  for (const char* spelling : {"FLOAT", "Float", "fLoAt"}) {
    StringRef text(spelling);
    EXPECT_EQ(table.findCaseless(text.begin(), text.end()), lower) << spelling;
    EXPECT_EQ(table.find(text.begin(), text.end()), nullptr) << spelling;
  }
  // The shared entry is named FLOAT even though float was asked for, so its name does not tell how
  // the source spelled the keyword.
  EXPECT_EQ(lower->getNameRef(), StringRef("FLOAT"));
  EXPECT_EQ(lower->getTokenKind(), TokenKind::KW_FLOAT);
  // Keywords without the caseless flag are exact.
  StringRef capitalInt("Int");
  EXPECT_EQ(table.findCaseless(capitalInt.begin(), capitalInt.end()), nullptr);
  EXPECT_EQ(table.find(capitalInt.begin(), capitalInt.end()), nullptr);
  EXPECT_EQ(table.get(StringRef("int")).getTokenKind(), TokenKind::KW_INT);
  // get enters Int as a plain identifier, so this has to follow the find above, which expects null
  // for the same text.
  EXPECT_EQ(table.get(StringRef("Int")).getTokenKind(), TokenKind::IDENTIFIER);
  // A long text is never a caseless keyword.
  const std::string longText(200, 'a');
  EXPECT_EQ(table.findCaseless(longText.data(), longText.data() + longText.size()), nullptr);
}

TEST_F(IdentifierTableTest, InterningKeepsOneStableEntryPerText) {
  CgDialect dialect(DIALECT_STANDARD, DIALECT_MODE_CG);
  IdentifierTable table(dialect);
  std::vector<IdentifierInfo*> infos;
  // Enough names to make the 4096-bucket table grow twice.
  for (int i = 0; i < 7000; ++i) infos.push_back(&table.get(StringRef(("name" + std::to_string(i)).c_str())));
  // Without proof that the table grew, the address checks below would say nothing about entries
  // surviving a rehash.
  EXPECT_GT(table.getPrimaryTable().bucketCount(), IdentifierTable::PRIMARY_BUCKET_COUNT);
  for (int i = 0; i < 7000; ++i) {
    const std::string text = "name" + std::to_string(i);
    IdentifierInfo& again = table.get(StringRef(text.c_str()));
    ASSERT_EQ(&again, infos[i]) << text;
    // The temporary string passed to the first get is gone by now, so the entry must hold its own
    // copy of the text, and the next check wants that copy NUL-terminated.
    EXPECT_EQ(again.getNameRef(), StringRef(text.c_str()));
    EXPECT_EQ(again.getName()[again.getLength()], '\0');
    EXPECT_EQ(again.getTokenKind(), TokenKind::IDENTIFIER);
    EXPECT_FALSE(again.hasMacro());
  }
  const std::string missing = "name7000";
  EXPECT_EQ(table.find(missing.data(), missing.data() + missing.size()), nullptr);
}

// Names hashed when the module is built meet the entries of the same texts looked up at
// run time, whichever comes first, and a mixed-case text's hash finds a caseless keyword.
TEST_F(IdentifierTableTest, KnownNamesMeetTheEntriesOfTheirTexts) {
  CgDialect dialect(DIALECT_STANDARD, DIALECT_MODE_CG);
  IdentifierTable table(dialect);
  constexpr KnownName lerp = makeKnownName("lerp");
  constexpr KnownName tex2D = makeKnownName("tex2D");
  static_assert(lerp.length == 4);
  IdentifierInfo& lerpByText = table.get(StringRef("lerp"));
  EXPECT_EQ(&table.get(lerp), &lerpByText);
  // lerp went in by text first, tex2D goes in by known name first. The find below cannot create an
  // entry, so a hash mismatch would show as null.
  IdentifierInfo& tex2DByName = table.get(tex2D);
  StringRef tex2DText("tex2D");
  EXPECT_EQ(table.find(tex2DText.begin(), tex2DText.end()), &tex2DByName);
  EXPECT_EQ(tex2DByName.getNameRef(), tex2DText);
  StringRef mixed("fLoAt");
  // The hash passed in belongs to lower-case float, not to fLoAt, and must lead to the same entry
  // as the form called without a hash.
  EXPECT_EQ(table.findCaseless(mixed.begin(), mixed.end(), makeKnownName("float").hash),
            table.findCaseless(mixed.begin(), mixed.end()));
  // Two null results would also compare equal above.
  EXPECT_NE(table.findCaseless(mixed.begin(), mixed.end()), nullptr);
}

// Stand-in macro records for the hooks; the real ones belong to the macro layer.
struct FakeMacro {
  bool used;
  SourceRange name;
};

// Valid only for records made by makeFakeMacro, whose pointers really lead to a FakeMacro. The
// const is cast away so that one helper serves destroy and the two readers.
FakeMacro* fake(const MacroDefinition* definition) {
  return reinterpret_cast<FakeMacro*>(const_cast<MacroDefinition*>(definition));
}

// The caller owns the record until a table entry takes it over; it is freed through the destroy
// hook, which pairs destroyObject with this makeObject.
MacroDefinition* makeFakeMacro(bool used, SourceRange name) {
  auto* macro = makeObject<FakeMacro>(FakeMacro{used, name});
  return reinterpret_cast<MacroDefinition*>(macro);
}

MacroRecordHooks fakeHooks() {
  MacroRecordHooks hooks;
  hooks.destroy = [](MacroDefinition* definition) { destroyObject(fake(definition)); };
  hooks.isUsed = [](const MacroDefinition& definition) { return fake(&definition)->used; };
  hooks.getNameRange = [](const MacroDefinition& definition) { return fake(&definition)->name; };
  return hooks;
}

TEST_F(LexerTest, UnusedMacrosAreReportedAndDefinitionsFreed) {
  const std::uint32_t id = addText("#define A 1\n#define B 2\n");
  identifiers_->setMacroRecordHooks(fakeHooks());
  // The first line is 12 bytes with its newline, so A sits at offset 8 and B at 12 + 8 = 20. The
  // text is not lexed here; it gives the ranges a file to point into.
  const SourceRange rangeA{SourceLocation::makeFileLocation(id, 8), 1};
  const SourceRange rangeB{SourceLocation::makeFileLocation(id, 20), 1};
  IdentifierInfo& a = identifiers_->get(StringRef("A"));
  IdentifierInfo& b = identifiers_->get(StringRef("B"));
  // The flag goes first, because setMacroDefinition raises an internal error on an entry without
  // it, as C shows at the end.
  a.setHasMacro(true);
  a.setMacroDefinition(makeFakeMacro(false, rangeA));
  b.setHasMacro(true);
  b.setMacroDefinition(makeFakeMacro(true, rangeB));

  clearSuppressedWarnings();
  identifiers_->reportUnusedMacros(*engine_);
  ASSERT_EQ(consumer_.size(), 1u);
  EXPECT_EQ(consumer_[0].number, 3202u);
  EXPECT_EQ(consumer_[0].text, "macro is not used");
  EXPECT_EQ(consumer_[0].location, rangeA.begin);
  ASSERT_EQ(consumer_[0].ranges.size(), 1u);
  EXPECT_EQ(consumer_[0].ranges[0].length, 1);

  // A second definition may not be attached over the first, nor one without the flag.
  MacroDefinition* extra = makeFakeMacro(false, rangeA);
  EXPECT_INTERNAL_ERROR(a.setMacroDefinition(extra));
  // The refused record was not taken over, so the test still has to free it.
  fakeHooks().destroy(extra);
  // Drops the definition and nulls the pointer but leaves the flag set; the flag has to be cleared
  // separately.
  identifiers_->destroyMacroDefinition(a);
  EXPECT_TRUE(a.hasMacro());
  EXPECT_EQ(a.getMacroDefinition(), nullptr);
  a.setHasMacro(false);
  IdentifierInfo& c = identifiers_->get(StringRef("C"));
  EXPECT_INTERNAL_ERROR(c.setMacroDefinition(nullptr));
  // B's definition is left for the table's destructor; the leak check sees it freed.
}

}  // namespace
}  // namespace vorna
