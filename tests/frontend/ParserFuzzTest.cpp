// Random token sequences and mutated programs through the pragma processor and the
// parser: whatever the input, the parse ends with diagnostics at most, never with an
// internal error, and the actions' bracketing calls stay paired.
#include <random>
#include <string>
#include <vector>

#include "support/ParserHarness.h"

namespace vorna::testing {
namespace {

// Stress tests that judge a run by how it ends, not by its diagnostics. Both text-generating tests
// hand their text to survives, which draws options from the caller's generator, runs parse and
// finish, turns a FatalErrorSignal into a test failure and then counts paired lines in the
// actions' log. The last test bypasses survives and makes allocations fail one after another,
// comparing the allocator's counts. The seeds are fixed constants, so a failing round comes back
// on a rerun as long as the tables and the order of draws stay the same.
const char* const VOCABULARY[] = {
    // Types, qualifiers and storage classes.
    "float", "float4", "half3x3", "int", "bool", "void", "matrix", "vector", "sampler2D", "string", "texture",
    "struct", "class", "uniform", "static", "typedef", "const", "in", "out", "inout", "row_major", "packed",
    "inline", "unsigned", "__regformat", "__attribute__",
    // Statements, expressions and effects.
    "return", "if", "else", "for", "while", "do", "break", "continue", "discard", "switch", "register", "true",
    "bit_cast", "static_cast", "technique", "pass", "compile", "sampler_state", "asm", "VertexShader",
    // Names and literals.
    "a", "b", "S", "T", "main", "tex2D", "x", "POSITION", "Intrinsic", "1", "2.5", "0x1F", "'c'", "\"text\"",
    // Punctuators.
    "(", ")", "[", "]", "{", "}", ";", ",", ":", "::", ".", "=", "+=", "<<=", "?", "<", ">", "+", "-", "*",
    "/", "%", "++", "--", "!", "~", "&&", "||", "==", "<=", "#", "...",
    // Fragments that reach deeper into the grammar.
    "struct S {", "float f(", "typedef float T;", "T", "S::", "x.xyz", "{ 1, 2, }", "sampler_state {",
    "< string n = \"v\"; >", ": COLOR", ": register(c0)", "float4(", "(float)",
    // Pragma lines.
    "\n#pragma loop\n", "\n#pragma position_invariant main\n", "\n#pragma disable_feature(\"1\", \"2\")\n",
    "\n#pragma\n", "\n#pragma disable_feature(\n",
};

// Seeds for the mutations. MutatedPrograms walks the whole table, while
// AllocationFailuresLeakNothing takes PROGRAMS[1] by index, so reordering the entries changes what
// that test runs on.
const char* const PROGRAMS[] = {
    "struct V { float4 p : POSITION; float2 t : TEXCOORD0; };\n"
    "uniform float4x4 mvp;\n"
    "V main(in float4 p : POSITION, uniform sampler2D s) {\n"
    "  V v; v.p = mul(mvp, p); v.t = tex2D(s, p.xy).xy * 2 + 1;\n"
    "  for (int i = 0; i < 4; i++) { if (i == 2) break; else continue; }\n"
    "  return v;\n"
    "}\n",
    "struct L { float3 c; float f() { return c.x + g(); } float g() { return 1; } };\n"
    "uniform Lights { float4 a[4]; } lights;\n"
    "float4 main(float2 uv : TEXCOORD0) : COLOR { float x = (float)uv.x; discard x < 0; "
    "do { x -= 1; } while (x > 0); return float4(x, x ? 1 : 0, lights.a[0].y, 1); }\n",
    "float4 c < string UIName = \"c\"; float k[2] = {1, 2}; > = {1, 2, 3, 4};\n"
    "sampler2D s = sampler_state { Texture = <t>; MinFilter = Linear; };\n"
    "technique T < string n = \"x\"; > { pass P { ZEnable = true; VertexShader = compile vp main(1); "
    "PixelShader = asm { mov r0, r1 }; } }\n",
    "typedef float3 C; C f(C a, out C b : COLOR0) { b = a; return -a; }\n"
    "float4 tex2D(sampler2D s, float2 t);\n"
    "float g(float x) __attribute__((Intrinsic, OpcodeName(\"g\", 2)));\n"
    "#pragma position_invariant main\n"
    "void main() { float y = tex2D<float4>(s, uv).x; y = (C)y; y += y *= 2; }\n",
};

class ParserFuzzTest : public ParserTest {
protected:
  // Parses the text under random options; false (after a failure naming the text) when
  // the parse ended in an internal error or left the actions' calls unpaired.
  bool survives(const std::string& text, std::mt19937& random) {
    ParseOptions options;
    // Five draws are made per call, from the generator that also shapes the texts: cgfx is on in
    // about half the runs, library and restricted in about one of eight. Adding or dropping a draw
    // shifts every later input of the same seed.
    options.cgfx = random() % 2 == 0;
    options.pedantic = random() % 4 == 0;
    options.extensions = random() % 4 == 0;
    options.library = random() % 8 == 0;
    options.restricted = random() % 8 == 0;
    consumer_.clear();
    try {
      parse(text, options);
      finish();
    } catch (const FatalErrorSignal& signal) {
      ADD_FAILURE() << "fatal error " << signal.code << " for:\n" << text;
      return false;
    }
    // Read after finish, so that calls the actions get at the very end are in the text being
    // counted.
    const std::string log = actions().log();
    auto count = [&log](const std::string& line) {
      std::size_t n = 0;
      // Resuming one past each hit finds the next one: in "enterRecordBody A\nenterRecordBody B\n"
      // the hits are at 0 and 18, so n is 2. The blank or newline that ends each pattern keeps
      // longer names or numbers from matching.
      for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
      return n;
    };
    // Pairing is judged by totals over the whole log. The translation unit's two lines must occur
    // exactly once, so even text that is pure garbage has to open and close one unit.
    if (count("enterRecordBody ") != count("leaveRecordBody ") ||
        count("setRawIdentifierMode 1\n") != count("setRawIdentifierMode 0\n") ||
        count("beginTranslationUnit\n") != 1 || count("endTranslationUnit\n") != 1) {
      ADD_FAILURE() << "unpaired actions for:\n" << text << "\n" << log;
      return false;
    }
    return true;
  }
};

TEST_F(ParserFuzzTest, RandomTokenSequences) {
  std::mt19937 random(20240611);
  const std::size_t vocabulary = sizeof VOCABULARY / sizeof VOCABULARY[0];
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // 1 to 80 table entries, so the text is never empty; an entry may itself hold several tokens.
    const int length = 1 + static_cast<int>(random() % 80);
    for (int i = 0; i < length; ++i) {
      text += VOCABULARY[random() % vocabulary];
      text += random() % 8 == 0 ? "\n" : " ";
    }
    // Stops at the first failure, which has already printed its text.
    if (!survives(text, random)) return;
  }
}

TEST_F(ParserFuzzTest, MutatedPrograms) {
  std::mt19937 random(7);
  const std::size_t vocabulary = sizeof VOCABULARY / sizeof VOCABULARY[0];
  for (const char* program : PROGRAMS) {
    // The programs themselves parse; their mutations need only survive.
    ASSERT_TRUE(survives(program, random));
    // Each round starts again from this untouched copy, so edits pile up within a round (one to
    // four) but not from round to round.
    const std::string source = program;
    for (int round = 0; round < 600; ++round) {
      std::string text = source;
      for (int edits = 1 + static_cast<int>(random() % 4); edits > 0; --edits) {
        // The range includes the end of the text, a valid position for erase, insert and substr.
        // The + 1 also avoids a modulo by zero: once a cut has left "", at is random() % 1, which
        // is 0.
        const std::size_t at = random() % (text.size() + 1);
        switch (random() % 3) {
        // Removes 1 to 12 characters, fewer near the end, where std::string clips the count. The
        // cut ignores token borders, so it can open a string or join two names.
        case 0: text.erase(at, 1 + random() % 12); break;
        case 1: text.insert(at, std::string(" ") + VOCABULARY[random() % vocabulary] + " "); break;
        // Drops everything from the position on, so the end of file can turn up inside any
        // construct.
        default: text = text.substr(0, at); break;
        }
      }
      if (!survives(text, random)) return;
    }
  }
}

// An allocation that fails anywhere in the parse ends it with the fatal error, and
// everything the parse took is returned.
TEST_F(ParserFuzzTest, AllocationFailuresLeakNothing) {
  const std::string program = std::string(PROGRAMS[1]) + "#pragma disable_feature(\"1\", \"2\")\n" +
                              "void deep() { x = " + std::string(300, '(') + "1" + std::string(300, ')') + "; }\n" +
                              "#pragma position_invariant main\n";
  ParseOptions cgfx;
  cgfx.cgfx = true;
  std::int64_t failures = 0;
  // No upper bound is needed: n grows until a run gets through without a failure, and that run
  // leaves by the break.
  for (std::int64_t n = 1;; ++n) {
    Parser& parser = open(program, cgfx);
    // Taken after open and before arming, so setting up the parser is outside the experiment.
    const std::int64_t blocksBefore = CountingAllocator::counts().blocksOut;
    CountingAllocator::failAfter(n);
    bool failed = false;
    try {
      parser.parseTranslationUnit(identifiers());
      finish();
    } catch (const FatalErrorSignal& signal) {
      EXPECT_EQ(signal.code, static_cast<std::uint32_t>(FATAL_OUT_OF_MEMORY)) << n;
      failed = true;
    }
    // Must precede the finish below, which runs outside the try: a signal raised there would
    // escape the test.
    CountingAllocator::failAfter(0);
    // After a clean run this is the second finish, so the call has to bear repetition.
    finish();
    // At most, not equal: finish may also give back blocks that open had taken before the count.
    EXPECT_LE(CountingAllocator::counts().blocksOut, blocksBefore) << n;
    if (!failed) break;
    ++failures;
  }
  // Guards against a hollow pass. Were no failure ever injected, the first round would break out
  // with failures at 0. The 20 is a floor, not the expected number.
  EXPECT_GT(failures, 20);
}

}  // namespace
}  // namespace vorna::testing
