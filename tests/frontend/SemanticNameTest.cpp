// Binding-semantic name parsing: patterns, aliases, dialect-dependent extensions and
// register names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/BindingSemantics.h"
#include "frontend/SemanticNameParsing.h"
#include "preprocessor/LexerTestFixture.h"
#include "support/FrontHalfFixture.h"

namespace vorna {
namespace {

// Checks which binding semantic a name is parsed to, with its index, register flag and
// diagnostics. Most tests are tables of names and expected texts: parse runs
// parseBindingSemanticName and writes the whole outcome as one string, so a single comparison
// covers result and messages. The dialect passed in decides whether the extended semantics are
// known. The last two tests call the pattern matcher and the parser directly, for captured digit
// positions and for broken name ranges.
class SemanticNameTest : public testing::LexerTest {
protected:
  // "semantic[index]" with " register", " error" or "unrecognised" as they apply, then
  // the diagnostics as "| number@offset[range] text".
  std::string parse(const std::string& name, bool isRegister, const CgDialect& dialect) {
    // The consumer keeps collecting between calls, so it is cleared to leave only the diagnostics
    // of this name.
    consumer_.clear();
    // Two blanks go before the name so that it starts at offset 2, the "@2[2+" of the expected
    // texts; a location wrongly taken from the start of the text would differ.
    const SourceLocation location = SourceLocation::makeFileLocation(addText("  " + name), 2);
    SemanticNameResult result;
    // Fills the result with a nonzero pattern, so a field the parser forgets to set shows up
    // instead of passing as zero or false.
    std::memset(&result, 0xAB, sizeof result);
    parseBindingSemanticName(result, name.c_str(), name.c_str() + name.size(), isRegister, location, *engine_,
                             dialect);
    std::string out;
    if (!result.recognised) {
      out = "unrecognised";
    } else if (!result.error) {
      // Prints the pattern of the semantic found, not the name given, so an alias shows its
      // target: "HPOS" gives "POSITION#".
      out = getBindingSemanticPattern(static_cast<BindingSemantic>(result.semanticCode));
      // An index of 0 is not the same as none: "COL0" gives "COLOR#[0]", while "COLOR_CENTROID"
      // gets no brackets.
      if (result.hasIndex) out.append("[").append(std::to_string(result.index)).append("]");
    }
    if (result.registerFlag) out += out.empty() ? "register" : " register";
    if (result.error) out += " error";
    testing::appendDiagnosticsAt(out, consumer_);
    return out;
  }
};

struct Case {
  const char* name;
  const char* expected;
};

TEST_F(SemanticNameTest, NamesMatchPatternsThenAliases) {
  // Letter case is ignored, and the digits stand where the pattern has '#', even inside a name:
  // "TEXCOORD3_CENTROID" has index 3. The index is a number, so "TEXUNIT07" gives 7.
  const Case cases[] = {
      {"POSITION", "POSITION#"},
      {"texcoord3", "TEXCOORD#[3]"},
      {"TexCoord12", "TEXCOORD#[12]"},
      {"COL0", "COLOR#[0]"},
      {"COLOR0_CENTROID", "COLOR#_CENTROID[0]"},
      {"COLOR_CENTROID", "COLOR#_CENTROID"},
      {"TEXCOORD3_CENTROID", "TEXCOORD#_CENTROID[3]"},
      {"C7", "C#[7]"},
      {"WPOS", "WPOS#"},
      {"FACE", "FACE#"},
      {"vface", "FACE#"},
      {"HPOS", "POSITION#"},
      {"DEPR0", "DEPTH#[0]"},
      {"FOGC", "FOG#"},
      {"PSIZ", "PSIZE#"},
      {"TEX1", "TEXCOORD#[1]"},
      {"TEXUNIT07", "TEXUNIT#[7]"},
      // FOG# comes before FOGCOORD#, whose name FOG# cannot match.
      {"FOGCOORD", "FOGCOORD#"},
      {"TEXCOORD_3", "unrecognised"},
      {"POS", "unrecognised"},
      {"COLOR0X", "unrecognised"},
      {"", "unrecognised"},
      // Extended semantics are not known to the standard family without extensions.
      {"INSTANCE", "unrecognised"},
      {"FRAGCOLOR1", "unrecognised"},
      {"TEXCOORD2_HALF", "unrecognised"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.name, false, *dialect_), c.expected) << c.name;
  // Unrecognised names are the caller's to report.
  EXPECT_EQ(consumer_.size(), 0u);
}

TEST_F(SemanticNameTest, ExtendedSemanticsNeedExtensionsOrTheRestrictedFamily) {
  // Two separate ways to the same names: the standard family with extensions switched on, and the
  // restricted family with them off. Each case must give the same text in both.
  CgDialect extended(DIALECT_STANDARD, DIALECT_MODE_CG);
  extended.setExtensions(true);
  CgDialect restricted(DIALECT_RESTRICTED, DIALECT_MODE_CG);
  restricted.setExtensions(false);
  const Case cases[] = {
      {"INSTANCE", "INSTANCE"},
      {"INDEX", "INDEX"},
      {"FRAGCOLOR1", "FRAGCOLOR#[1]"},
      {"SPRITECOORD", "SPRITECOORD#"},
      {"TEXCOORD2_HALF", "TEXCOORD#_HALF[2]"},
      {"TEXCOORD2_CENTROID_HALF", "TEXCOORD#_CENTROID_HALF[2]"},
      {"INDEX0", "unrecognised"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.name, false, extended), c.expected) << c.name;
    EXPECT_EQ(parse(c.name, false, restricted), c.expected) << c.name;
  }
}

TEST_F(SemanticNameTest, RegisterNames) {
  // Here the parser itself reports a name it cannot match, with the range of the whole name:
  // 'COLOR' gives 2+5. A register needs its number, so "c" alone fails, and ordinary semantics
  // such as COLOR are refused.
  const Case cases[] = {
      {"c12", "C#[12] register"},
      {"C0", "C#[0] register"},
      {"s0", "TEXUNIT#[0] register"},
      {"S15", "TEXUNIT#[15] register"},
      {"t0", "register error | 2426@2[2+2] 't0' is not a recognized binding semantic"},
      {"c", "register error | 2426@2[2+1] 'c' is not a recognized binding semantic"},
      {"c1x", "register error | 2426@2[2+3] 'c1x' is not a recognized binding semantic"},
      {"COLOR", "register error | 2426@2[2+5] 'COLOR' is not a recognized binding semantic"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.name, true, *dialect_), c.expected) << c.name;
}

TEST_F(SemanticNameTest, PatternMatchingCapturesTheDigitRun) {
  struct PatternCase {
    const char* pattern;
    const char* text;
    bool matches;
    int digitsAt;  // -1 when no digits are captured
  };
  const PatternCase cases[] = {
      {"COLOR#", "COLOR", true, -1},
      {"COLOR#", "COLOR12", true, 5},
      {"TEXCOORD#_CENTROID", "TEXCOORD3_CENTROID", true, 8},
      {"TEXCOORD#_CENTROID", "TEXCOORD_CENTROID", true, -1},
      {"TEXCOORD#_CENTROID", "TEXCOORD3", false, -1},
      {"INDEX", "INDEX", true, -1},
      {"INDEX", "INDEX1", false, -1},
      {"COLOR#", "COLO", false, -1},
  };
  for (const PatternCase& c : cases) {
    // Starts as a non-null dummy, so the -1 cases pass only if the matcher sets the pointer to
    // null itself, also when the match fails.
    const char* digits = reinterpret_cast<const char*>(1);
    EXPECT_EQ(matchSemanticPattern(c.pattern, c.text, digits), c.matches) << c.pattern << " " << c.text;
    // The null test comes first because only a captured pointer may be subtracted from the text.
    // In "TEXCOORD3_CENTROID" the digit follows eight letters, hence 8.
    EXPECT_EQ(digits == nullptr ? -1 : static_cast<int>(digits - c.text), c.digitsAt) << c.pattern << " " << c.text;
  }
}

TEST_F(SemanticNameTest, ANameStartingAfterItsEndIsAnInternalError) {
  SemanticNameResult result;
  const char* name = "COLOR";
  // Both pointers lie within "COLOR", but the end is one before the start.
  EXPECT_INTERNAL_ERROR(
      parseBindingSemanticName(result, name + 2, name + 1, false, SourceLocation(), *engine_, *dialect_));
  // Equal null pointers are refused too, unlike the empty name of the earlier table, which has a
  // real address and is merely unrecognised.
  EXPECT_INTERNAL_ERROR(
      parseBindingSemanticName(result, nullptr, nullptr, false, SourceLocation(), *engine_, *dialect_));
}

}  // namespace
}  // namespace vorna
