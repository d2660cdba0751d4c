// The binding-semantic table and its aliases, the semantic text routine and the
// standard-library attribute names.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "diagnostics/CgDialect.h"
#include "frontend/BindingSemantics.h"
#include "frontend/StdlibAttributes.h"
#include "preprocessor/IdentifierTable.h"
#include "support/CountingAllocator.h"

namespace vorna {
namespace {

using BindingSemanticsTest = testing::RuntimeTest;

// Returns the text without its terminating NUL, so that a case can compare it with a plain
// literal. An empty buffer is reported as a failure and yields an empty string.
std::string textOf(const InlineByteVector& buffer) {
  // The NUL counts in the buffer's size and must be its last byte.
  EXPECT_FALSE(buffer.empty());
  // EXPECT_FALSE reports but does not stop the function. Without this return, back() would read
  // from an empty buffer and size() - 1 would wrap around.
  if (buffer.empty()) return {};
  EXPECT_EQ(buffer.back(), '\0');
  // The length is passed explicitly, so a NUL left in the middle of the buffer stays in the string
  // and makes the comparison fail instead of cutting the text short.
  return std::string(buffer.data(), buffer.size() - 1);
}

TEST_F(BindingSemanticsTest, TableHoldsThePatternsInValueOrder) {
  // The position in this list is the expected enum value, from ATTR# at 0 to WPOS#_CENTROID at 33.
  // A surplus pattern would not compile, while a missing one would leave a null entry, so the list
  // must change together with the count.
  const char* const patterns[BINDING_SEMANTIC_COUNT] = {
      "ATTR#", "BCOL#", "BINORMAL#", "BLENDINDICES#", "BLENDWEIGHT#", "BUFFER#", "C#", "CLP#",
      "COLOR#", "COLOR#_CENTROID", "DEPTH#", "DIFFUSE#", "FOG#", "FOG#_CENTROID", "FOGCOORD#",
      "FRAGCOLOR#", "INDEX", "INSTANCE", "NORMAL#", "POINTCOORD#", "PSIZE#", "POSITION#",
      "SPECULAR#", "SPRITECOORD#", "TANGENT#", "TESSFACTOR#", "TEXCOORD#", "TEXCOORD#_HALF",
      "TEXCOORD#_CENTROID", "TEXCOORD#_CENTROID_HALF", "TEXUNIT#", "FACE#", "WPOS#",
      "WPOS#_CENTROID"};
  // Both sets are keyed by pattern text, and the loop compares membership in both directions: a
  // listed semantic without the property fails, and so does an unlisted one that has it.
  const std::set<std::string> extended = {"FRAGCOLOR#", "INDEX", "INSTANCE", "SPRITECOORD#",
                                          "TEXCOORD#_HALF", "TEXCOORD#_CENTROID_HALF"};
  // Value class 0 (scalar values only) belongs to exactly these.
  const std::set<std::string> scalarOnly = {"CLP#", "DEPTH#", "FOG#", "FOG#_CENTROID", "INDEX",
                                            "INSTANCE", "PSIZE#", "TESSFACTOR#", "TEXUNIT#", "FACE#"};
  std::set<std::string> seen;
  for (std::uint32_t i = 0; i < BINDING_SEMANTIC_COUNT; ++i) {
    auto semantic = static_cast<BindingSemantic>(i);
    std::string pattern = getBindingSemanticPattern(semantic);
    EXPECT_EQ(pattern, patterns[i]) << i;
    // insert() reports false for a pattern met before, so two semantics with the same pattern fail
    // here.
    EXPECT_TRUE(seen.insert(pattern).second) << pattern;
    std::string base = pattern;
    // The base name is the pattern without its hash: COLOR#_CENTROID gives COLOR_CENTROID, and
    // INDEX, which has no hash, stays as it is.
    if (auto hash = base.find('#'); hash != std::string::npos) base.erase(hash, 1);
    EXPECT_EQ(getSemanticBaseName(semantic), base) << pattern;
    EXPECT_EQ(isExtendedSemantic(semantic), extended.count(pattern) == 1) << pattern;
    SemanticValueClass valueClass = getSemanticValueClass(semantic);
    SemanticTypeCategory category = getSemanticTypeCategory(semantic);
    // BUFFER is the one semantic that takes a whole object of any type, so it is checked apart
    // from the scalar and category rules below.
    if (semantic == BindingSemantic::BUFFER) {
      EXPECT_EQ(valueClass, SemanticValueClass::WHOLE_OBJECT);
      EXPECT_EQ(category, SemanticTypeCategory::ANY);
    } else {
      EXPECT_EQ(valueClass == SemanticValueClass::SCALAR_ONLY, scalarOnly.count(pattern) == 1) << pattern;
      SemanticTypeCategory expected = semantic == BindingSemantic::TEXUNIT ? SemanticTypeCategory::SAMPLER
                                      : (semantic == BindingSemantic::INDEX || semantic == BindingSemantic::INSTANCE)
                                          ? SemanticTypeCategory::INTEGRAL
                                          : SemanticTypeCategory::NUMERIC;
      EXPECT_EQ(category, expected) << pattern;
    }
  }
  EXPECT_EQ(static_cast<std::uint32_t>(BindingSemantic::WPOS_CENTROID), 33u);

  // The order follows the values of SemanticTypeCategory, which the loop casts from 0 to 4.
  const char* const categories[] = {"any", "numeric", "integral", "floating point", "sampler"};
  for (std::uint32_t i = 0; i < 5; ++i)
    EXPECT_STREQ(getTypeCategoryName(static_cast<SemanticTypeCategory>(i)), categories[i]);
}

TEST_F(BindingSemanticsTest, AliasesStandForTheirSemanticsInOrder) {
  struct Alias {
    const char* pattern;
    std::uint32_t semantic;
  };
  // The numbers are positions in the pattern table of the test above: COL# maps to 8, which is
  // COLOR#, and TEX# to 26, which is TEXCOORD#. Inserting a semantic in the middle of the enum
  // therefore shifts these as well.
  const Alias expected[SEMANTIC_ALIAS_COUNT] = {{"COL#", 8},   {"DEPR#", 10}, {"HPOS#", 21},
                                                {"FOGC#", 12}, {"PSIZ#", 20}, {"TEX#", 26},
                                                {"VFACE#", 31}};
  for (std::uint32_t i = 0; i < SEMANTIC_ALIAS_COUNT; ++i) {
    ASSERT_NE(SEMANTIC_ALIASES[i].pattern, nullptr);
    EXPECT_STREQ(SEMANTIC_ALIASES[i].pattern, expected[i].pattern);
    EXPECT_EQ(static_cast<std::uint32_t>(SEMANTIC_ALIASES[i].semantic), expected[i].semantic)
        << expected[i].pattern;
  }
  // One more entry follows the counted aliases. Its null pattern marks the end, so the array must
  // keep SEMANTIC_ALIAS_COUNT + 1 elements.
  EXPECT_EQ(SEMANTIC_ALIASES[SEMANTIC_ALIAS_COUNT].pattern, nullptr);
}

TEST_F(BindingSemanticsTest, TextPutsTheIndexWhereTheHashStands) {
  struct Case {
    BindingSemantic semantic;
    std::int32_t index;
    bool asSubscript;
    const char* text;
  };
  // An index of -1 means no index and writes no digits. A pattern without a hash drops the index,
  // so INDEX with 5 stays INDEX. With asSubscript the number goes in brackets, giving BUFFER[2],
  // but -1 still leaves plain BUFFER. The last case uses the largest 32-bit signed index.
  const Case cases[] = {
      {BindingSemantic::TEXCOORD, 3, false, "TEXCOORD3"},
      {BindingSemantic::TEXCOORD, 0, false, "TEXCOORD0"},
      {BindingSemantic::TEXCOORD, -1, false, "TEXCOORD"},
      {BindingSemantic::COLOR_CENTROID, 1, false, "COLOR1_CENTROID"},
      {BindingSemantic::TEXCOORD_CENTROID_HALF, 7, false, "TEXCOORD7_CENTROID_HALF"},
      {BindingSemantic::WPOS_CENTROID, 12, false, "WPOS12_CENTROID"},
      {BindingSemantic::BINORMAL, 4294, false, "BINORMAL4294"},
      {BindingSemantic::INDEX, 5, false, "INDEX"},
      {BindingSemantic::INSTANCE, -1, true, "INSTANCE"},
      {BindingSemantic::BUFFER, 2, true, "BUFFER[2]"},
      {BindingSemantic::BUFFER, -1, true, "BUFFER"},
      {BindingSemantic::C, 2147483647, false, "C2147483647"},
  };
  for (const Case& c : cases) {
    InlineByteVector buffer;
    // The leftover character shows that passing true as the last argument discards earlier
    // content; otherwise the text would start with x.
    buffer.push_back('x');
    appendBindingSemanticText(buffer, c.semantic, c.index, c.asSubscript, true);
    EXPECT_EQ(textOf(buffer), c.text);
  }

  // Without clear the text follows what the caller left after stepping back over its NUL.
  InlineByteVector buffer;
  appendBindingSemanticText(buffer, BindingSemantic::POSITION, 0, false, true);
  buffer.pop_back();
  buffer.push_back(' ');
  appendBindingSemanticText(buffer, BindingSemantic::FOG_CENTROID, 2, false, false);
  EXPECT_EQ(textOf(buffer), "POSITION0 FOG2_CENTROID");
}

TEST_F(BindingSemanticsTest, SemanticOutsideTheTableIsAnInternalError) {
  // The count itself, 34, is the first value past the last semantic, so this catches a bound check
  // that is off by one.
  auto outside = static_cast<BindingSemantic>(BINDING_SEMANTIC_COUNT);
  InlineByteVector buffer;
  EXPECT_THROW(appendBindingSemanticText(buffer, outside, 0, false, true), FatalErrorSignal);
  EXPECT_THROW(getBindingSemanticPattern(outside), FatalErrorSignal);
  EXPECT_THROW(getSemanticBaseName(outside), FatalErrorSignal);
  EXPECT_THROW(isExtendedSemantic(outside), FatalErrorSignal);
  EXPECT_THROW(getSemanticValueClass(outside), FatalErrorSignal);
  EXPECT_THROW(getSemanticTypeCategory(outside), FatalErrorSignal);
}

TEST_F(BindingSemanticsTest, AttributeNamesAreComparedExactly) {
  struct Case {
    const char* name;
    StdlibAttributeKind kind;
  };
  // "Unrecognized" is a name in its own right with its own kind, whereas a name that matches
  // nothing gives OTHER. The last four rows differ from a known name by case, by one extra letter,
  // by one missing letter, or are empty, so neither prefix nor case-insensitive matching would
  // pass.
  const Case cases[] = {
      {"Unrecognized", StdlibAttributeKind::UNRECOGNIZED},
      {"Intrinsic", StdlibAttributeKind::INTRINSIC},
      {"OpcodeName", StdlibAttributeKind::OPCODE_NAME},
      {"DependsOnSideEffects", StdlibAttributeKind::DEPENDS_ON_SIDE_EFFECTS},
      {"HasSideEffects", StdlibAttributeKind::HAS_SIDE_EFFECTS},
      {"Internal", StdlibAttributeKind::INTERNAL},
      {"Builtin", StdlibAttributeKind::BUILTIN},
      {"AcceptsTemplateType", StdlibAttributeKind::ACCEPTS_TEMPLATE_TYPE},
      {"intrinsic", StdlibAttributeKind::OTHER},
      {"Intrinsics", StdlibAttributeKind::OTHER},
      {"Intrinsi", StdlibAttributeKind::OTHER},
      {"", StdlibAttributeKind::OTHER},
  };
  for (const Case& c : cases) EXPECT_EQ(getStdlibAttributeKind(StringRef(c.name)), c.kind) << c.name;
  EXPECT_EQ(static_cast<std::uint32_t>(StdlibAttributeKind::ACCEPTS_TEMPLATE_TYPE), 7u);
  EXPECT_EQ(static_cast<std::uint32_t>(StdlibAttributeKind::OTHER), 8u);

  // Through an interned identifier, as the declaration actions ask.
  UniquePtr<CgDialect> dialect = createCgDialect(DIALECT_MODE_CG);
  // The table is built on the dialect and declared after it, so it is destroyed first.
  IdentifierTable identifiers(*dialect);
  EXPECT_EQ(getStdlibAttributeKind(&identifiers.get(StringRef("OpcodeName"))),
            StdlibAttributeKind::OPCODE_NAME);
  EXPECT_EQ(getStdlibAttributeKind(&identifiers.get(StringRef("Internal_"))), StdlibAttributeKind::OTHER);
  // The cast selects the overload that takes an identifier. A null identifier is an internal error
  // and does not map to OTHER.
  EXPECT_THROW(getStdlibAttributeKind(static_cast<const IdentifierInfo*>(nullptr)), FatalErrorSignal);
}

}  // namespace
}  // namespace vorna
