// The token-kind name tables in both languages and the keyword flag words.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "preprocessor/TokenKinds.h"
#include "support/CountingAllocator.h"
#include "support/FatalError.h"
#include "support/MessageLanguage.h"

namespace vorna {
namespace {

// Compares the token-kind name and keyword flag tables with lists written out here, kind by kind.
// The lists are split into words whose position gives the expected kind number, so a word put in
// the wrong place shifts all that follow. The flag test uses the same keyword list to work out
// which keywords are standard. Lookups that must fail run under a fixture of their own, since they
// raise internal errors.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

// Takes a plain number so that tests can loop over kinds and step past the last one. English is
// passed explicitly, which keeps these checks independent of the thread's language.
const char* name(std::uint32_t kind, std::uint32_t language = MESSAGE_LANGUAGE_ENGLISH) {
  return getTokenKindName(static_cast<TokenKind>(kind), language);
}

// The punctuators 12-59 and the keywords 63-202 in numbering order.
const char* const PUNCTUATORS =
    "++ -- ~ ! + - * / % << >> & ^ | && || , < > <= >= == != = += -= *= /= %= <<= >>= &= ^= |= ? : "
    "[ ] ( ) { } . ; :: ... # ##";
// Each piece but the last ends in a blank because adjacent literals are joined: without it
// "sampler" and "sampler1D" would become one word. The first word is kind 63 and the last, the
// 140th, is kind 202.
const char* const KEYWORDS =
    "void bool char short int cint long dword fixed half float cfloat double vector matrix sampler "
    "sampler1D sampler1DARRAY sampler2D sampler2DARRAY sampler3D samplerCUBE samplerCUBEARRAY samplerRECT "
    "samplerBUF isampler isampler1D isampler1DARRAY isampler2D isampler2DARRAY isampler3D isamplerCUBE "
    "isamplerCUBEARRAY isamplerRECT isamplerBUF usampler usampler1D usampler1DARRAY usampler2D "
    "usampler2DARRAY usampler3D usamplerCUBE usamplerCUBEARRAY usamplerRECT usamplerBUF texture texture1D "
    "texture2D texture3D textureCUBE textureRECT string signed unsigned class enum friend interface "
    "namespace operator private protected public struct this union virtual column_major row_major column "
    "const explicit inline major mutable packed row shared volatile in out inout typedef extern auto static "
    "varying uniform attribute register const_cast dynamic_cast reinterpret_cast static_cast bit_cast false "
    "true break case continue default discard do else for goto if return switch while catch throw try delete "
    "new compile pass technique sampler_state asm asm_fragment decl emit get pixelfragment pixelshader sizeof "
    "template typeid typename using vertexfragment vertexshader __regformat __msaa2x __msaa4x __msaa "
    "__nativecolor __nostrip __attribute__";

TEST(TokenKindsTest, EnglishNamesFollowTheNumbering) {
  const char* const special[] = {"unknown", "end-of-file", "end-of-macro-argument", "end-of-preprocessor-directive",
                                 "comment", "white-space", "identifier", "numeric constant", "char constant",
                                 "string literal", "wide string literal", "angled string literal"};
  for (std::uint32_t kind = 0; kind < 12; ++kind) EXPECT_STREQ(name(kind), special[kind]) << kind;

  const std::vector<std::string> punctuators = words(PUNCTUATORS);
  ASSERT_EQ(punctuators.size(), 48u);
  // EXPECT_EQ compares text here because one side is a std::string. Two char pointers would be
  // compared by address, hence EXPECT_STREQ for the literals.
  for (std::uint32_t i = 0; i < punctuators.size(); ++i) EXPECT_EQ(name(12 + i), punctuators[i]) << 12 + i;

  // The 48 punctuators end at 12 + 47 = 59, which leaves 60 to 62 for these three before the
  // keywords start.
  EXPECT_STREQ(name(60), "include directive token");
  EXPECT_STREQ(name(61), "type name");
  EXPECT_STREQ(name(62), "invalid");

  const std::vector<std::string> keywords = words(KEYWORDS);
  // A wrong count has to stop the test: with one word too many, the loop would ask for kind 203,
  // which is an internal error.
  ASSERT_EQ(keywords.size(), KEYWORD_COUNT);
  for (std::uint32_t i = 0; i < keywords.size(); ++i) EXPECT_EQ(name(63 + i), keywords[i]) << 63 + i;
  EXPECT_EQ(FIRST_KEYWORD_KIND, 63u);
  EXPECT_EQ(tokenKindValue(TokenKind::KW_GNU_ATTRIBUTE), 202u);
}

TEST(TokenKindsTest, JapaneseDiffersOnlyForTheDescriptiveNames) {
  // Only kinds listed here have a Japanese name. Kinds 2 and 3 are absent although they are
  // descriptive too, and they stay English like the punctuators and keywords.
  const std::map<std::uint32_t, std::string> japanese = {
      {0, "不明"},     {1, "ファイル終了"},   {4, "コメント"},       {5, "空白"},
      {6, "識別子"},   {7, "数値定数"},       {8, "文字定数"},       {9, "文字列リテラル"},
      {10, "ワイド文字列リテラル"}, {11, "山括弧内の文字列リテラル"}};
  for (std::uint32_t kind = 0; kind < TOKEN_KIND_COUNT; ++kind) {
    auto found = japanese.find(kind);
    if (found != japanese.end()) {
      EXPECT_EQ(name(kind, MESSAGE_LANGUAGE_JAPANESE), found->second) << kind;
    } else {
      EXPECT_STREQ(name(kind, MESSAGE_LANGUAGE_JAPANESE), name(kind)) << kind;
    }
  }
  // These two compare with literal text, since the loop above only shows that both languages
  // agree.
  EXPECT_STREQ(name(2, MESSAGE_LANGUAGE_JAPANESE), "end-of-macro-argument");
  EXPECT_STREQ(name(57, MESSAGE_LANGUAGE_JAPANESE), "...");
}

// Gives the internal errors a recovery point to return to.
using TokenKindErrorTest = testing::RuntimeTest;

TEST_F(TokenKindErrorTest, NamesOutsideTheTableAreInternalErrors) {
  EXPECT_STREQ(name(202), "__attribute__");
  // 202 is the last kind, so 203 is the first number outside the table. In the next two lines the
  // kind is valid and the language is what gets refused.
  EXPECT_THROW(name(203), FatalErrorSignal);
  EXPECT_THROW(name(5, 0), FatalErrorSignal);
  EXPECT_THROW(name(5, 3), FatalErrorSignal);
  EXPECT_THROW(getKeywordFlags(static_cast<TokenKind>(203)), FatalErrorSignal);
}

TEST_F(TokenKindErrorTest, NamesFollowTheThreadLanguage) {
  MessageLanguageScope scope;
  // Without a language argument the lookup uses the one set for the thread. When that is none, it
  // throws instead of falling back to English.
  EXPECT_STREQ(getTokenKindName(TokenKind::IDENTIFIER), "identifier");
  setMessageLanguage(&scope, MESSAGE_LANGUAGE_JAPANESE);
  EXPECT_STREQ(getTokenKindName(TokenKind::IDENTIFIER), "識別子");
  setMessageLanguage(&scope, MESSAGE_LANGUAGE_NONE);
  EXPECT_THROW(getTokenKindName(TokenKind::IDENTIFIER), FatalErrorSignal);
}

// Each flag bit against the keywords the language definition lists for it.
TEST(TokenKindsTest, KeywordFlagBitsCoverTheListedKeywords) {
  std::set<std::string> samplers;
  // Three prefixes times ten shapes give 30 names; the empty shape stands for the bare "sampler",
  // "isampler" and "usampler".
  for (const char* prefix : {"sampler", "isampler", "usampler"})
    for (const char* shape : {"", "1D", "1DARRAY", "2D", "2DARRAY", "3D", "CUBE", "CUBEARRAY", "RECT", "BUF"})
      samplers.insert(std::string(prefix) + shape);
  const std::set<std::string> textures = {"texture", "texture1D", "texture2D", "texture3D", "textureCUBE", "textureRECT"};
  const std::set<std::string> extensions = {"bit_cast", "__regformat", "__msaa2x", "__msaa4x",
                                            "__msaa", "__nativecolor", "__nostrip"};
  // The same set serves both suffix bits below, so a type that takes a vector suffix, as in
  // float3, must take a matrix suffix as well.
  const std::set<std::string> numeric = {"bool", "char", "short", "int", "cint", "long",
                                         "fixed", "half", "float", "cfloat", "double"};

  std::set<std::string> effect = textures;
  effect.insert({"compile", "pass", "technique"});
  std::set<std::string> nonNumeric = samplers;
  nonNumeric.insert(textures.begin(), textures.end());
  nonNumeric.insert({"void", "dword", "vector", "matrix", "string"});
  // Standard is what remains: 140 keywords less 9 effect words, 7 extensions and the two attribute
  // spellings leave 122. A new keyword counts as standard unless it is added to one of the other
  // sets.
  std::set<std::string> standard;
  for (const std::string& keyword : words(KEYWORDS))
    if (!effect.count(keyword) && !extensions.count(keyword) && keyword != "attribute" && keyword != "__attribute__")
      standard.insert(keyword);

  const std::map<std::uint16_t, std::set<std::string>> expected = {
      {KEYWORD_STANDARD, standard},
      {KEYWORD_EFFECT, effect},
      {KEYWORD_RESTRICTED,
       {"void", "bool", "int", "cint", "float", "sampler2D", "samplerCUBE", "varying", "uniform", "attribute"}},
      {KEYWORD_EXTENSION, extensions},
      {KEYWORD_NON_NUMERIC_TYPE, nonNumeric},
      {KEYWORD_VECTOR_SUFFIX, numeric},
      {KEYWORD_MATRIX_SUFFIX, numeric},
      {KEYWORD_CASELESS,
       {"dword", "float", "vector", "matrix", "texture", "string", "pass", "technique", "asm", "decl",
        "pixelfragment", "pixelshader", "vertexfragment", "vertexshader"}},
      {KEYWORD_ATTRIBUTE, {"__attribute__"}},
  };
  std::uint16_t allBits = 0;
  // Comparing whole sets catches a keyword that lacks the bit as well as one that has it wrongly.
  for (const auto& [bit, keywords] : expected) {
    allBits |= bit;
    std::set<std::string> actual;
    for (std::uint32_t kind = FIRST_KEYWORD_KIND; kind < TOKEN_KIND_COUNT; ++kind)
      if (getKeywordFlags(static_cast<TokenKind>(kind)) & bit) actual.insert(name(kind));
    EXPECT_EQ(actual, keywords) << "bit 0x" << std::hex << bit;
  }
  for (std::uint32_t kind = 0; kind < TOKEN_KIND_COUNT; ++kind) {
    const std::uint16_t flags = getKeywordFlags(static_cast<TokenKind>(kind));
    // A bit that has no entry in the expected map fails here, so a new flag needs its own keyword
    // set above.
    EXPECT_EQ(flags & ~allBits, 0) << kind;
    if (kind < FIRST_KEYWORD_KIND) {
      EXPECT_EQ(flags, 0) << kind;
    } else {
      EXPECT_NE(flags, 0) << kind;
    }
  }
}

TEST(TokenKindsTest, KeywordFlagWordsHaveTheirFullValues) {
  // The test above goes through the named constants and would still pass if two of them swapped
  // values; these numbers pin the bits themselves. KW_FLOAT, for example, is 0x1 standard + 0x4
  // restricted + 0x40 and 0x80 for the two suffixes + 0x100 caseless = 0x1c5.
  const std::map<TokenKind, std::uint16_t> values = {
      {TokenKind::KW_VOID, 0x25},         {TokenKind::KW_INT, 0xc5},        {TokenKind::KW_HALF, 0xc1},
      {TokenKind::KW_FLOAT, 0x1c5},       {TokenKind::KW_STRING, 0x121},    {TokenKind::KW_SAMPLER3D, 0x21},
      {TokenKind::KW_SAMPLER2D, 0x25},    {TokenKind::KW_SAMPLERCUBE, 0x25}, {TokenKind::KW_TEXTURE, 0x122},
      {TokenKind::KW_TEXTURERECT, 0x22},  {TokenKind::KW_UNIFORM, 0x5},     {TokenKind::KW_ATTRIBUTE, 0x4},
      {TokenKind::KW_MSAA, 0x10},         {TokenKind::KW_COMPILE, 0x2},     {TokenKind::KW_TECHNIQUE, 0x102},
      {TokenKind::KW_VERTEXSHADER, 0x101}, {TokenKind::KW_GNU_ATTRIBUTE, 0x200}, {TokenKind::KW_WHILE, 0x1},
  };
  for (const auto& [kind, flags] : values) EXPECT_EQ(getKeywordFlags(kind), flags) << name(tokenKindValue(kind));
}

}  // namespace
}  // namespace vorna
