// Byte-order-mark detection and the UTF-8 / UTF-16 character routines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/CountingAllocator.h"
#include "support/FatalError.h"
#include "support/TextEncoding.h"

namespace vorna {
namespace {

// Runs the mark detection and the UTF-8 and UTF-16 character routines over tables of byte strings
// and compares result, cursor movement and flags. The character routines take their cursors by
// reference and move them, so each case starts from a fresh pointer and measures the advance by
// subtraction. UTF-8 input is read up to its NUL without a length, while UTF-16 input is bounded
// by an end pointer because its units may contain zero bytes. Later tests chain the routines:
// encode then decode, copy a whole text, and turn UTF-16 into UTF-8.
class TextEncodingTest : public testing::RuntimeTest {};

// The text is passed without a length, so its NUL has to bound the search for a mark. A mark
// counts only when complete: EF BB alone gives UTF_8 with length 0, the same answer as plain text.
TEST_F(TextEncodingTest, DetectTextEncodingByMark) {
  struct Case {
    // Literals are split, as in "\xFF\xFE" "A", because a hex escape takes every hex digit that
    // follows and would swallow the A.
    const char* bytes;
    TextEncoding encoding;
    std::uint32_t markLength;
  } cases[] = {
      {"\xEF\xBB\xBF" "A", TextEncoding::UTF_8, 3},
      {"AB", TextEncoding::UTF_8, 0},
      {"", TextEncoding::UTF_8, 0},
      {"\xEF\xBB", TextEncoding::UTF_8, 0},
      {"\xFE\xFF", TextEncoding::UTF_16BE, 2},
      {"\xFF\xFE" "A", TextEncoding::UTF_16LE, 2},
      {"\xFF\xFE\x01\x02", TextEncoding::UTF_16LE, 2},
      {"\xFF\xFE", TextEncoding::UTF_32LE, 4},
      // Reading stops at the NUL, so the byte after it counts as 0.
      {"\xFF\xFE\0A", TextEncoding::UTF_32LE, 4},
      // ...which also hides a UTF-32BE mark behind its leading NUL.
      {"\0\0\xFE\xFF", TextEncoding::UTF_8, 0},
      {"+/v8", TextEncoding::UTF_7, 4},
      {"+/v9", TextEncoding::UTF_7, 4},
      {"+/v+", TextEncoding::UTF_7, 4},
      {"+/v/", TextEncoding::UTF_7, 4},
      {"+/vA", TextEncoding::UTF_8, 0},
      {"\xF7\x64\x4C", TextEncoding::UTF_1, 3},
      {"\xDD\x73\x66\x73", TextEncoding::UTF_EBCDIC, 4},
      {"\xDD\x73\x66", TextEncoding::UTF_8, 0},
      {"\x0E\xFE\xFF", TextEncoding::SCSU, 3},
      {"\xFB\xEE\x28" "A", TextEncoding::BOCU_1, 3},
      {"\xFB\xEE\x28", TextEncoding::BOCU_1, 3},
      {"\xFB\xEE\x28\xFF", TextEncoding::BOCU_1, 4},
  };
  for (const Case& c : cases) {
    // 99 is no expected length, so a call that leaves the output unwritten fails even where the
    // answer is 0.
    std::uint32_t markLength = 99;
    EXPECT_EQ(detectTextEncoding(c.bytes, &markLength), c.encoding) << c.bytes;
    EXPECT_EQ(markLength, c.markLength) << c.bytes;
  }
}

// An invalid sequence answers '?' when the cursor stops before more text and 0 when it stops on
// the NUL. C3 followed by "AB" moves two bytes and stops at B, giving '?'; C3 followed by "A" also
// moves two but lands on the NUL, giving 0. Code 0 is therefore ambiguous without the flag: valid
// means the NUL itself was consumed, invalid means the cursor still stands on it.
TEST_F(TextEncodingTest, DecodeUtf8CharacterAdvancesAndReportsValidity) {
  struct Case {
    const char* bytes;
    // For E2 82 AC the payload bits are 0x2, 0x02 and 0x2C, and 0x2000 + 0x80 + 0x2C is 0x20AC.
    std::uint32_t code;
    int advance;
    bool valid;
    const char* what;
  } cases[] = {
      {"A", 0x41, 1, true, "ASCII"},
      {"", 0, 1, true, "the NUL itself"},
      {"\xC3\xA9", 0xE9, 2, true, "two bytes"},
      {"\xC3" "AB", '?', 2, false, "bad continuation takes the next byte along"},
      {"\xC3" "A", 0, 2, false, "landing on the NUL answers 0"},
      {"\xC3", 0, 1, false, "lead byte before the NUL"},
      {"\xE2\x82\xAC", 0x20AC, 3, true, "three bytes"},
      {"\xEF\xBF\xBF", 0xFFFF, 3, true, "largest three-byte code"},
      {"\xE2", 0, 1, false, "three-byte lead before the NUL"},
      {"\xE2\x82", 0, 2, false, "three-byte sequence cut by the NUL"},
      {"\xE2" "ABC", '?', 3, false, "bad three-byte sequence"},
      {"\xE2" "AB", 0, 3, false, "bad three-byte sequence before the NUL"},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true, "four bytes give the whole code point"},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true, "largest Unicode code point"},
      {"\xF7\xBF\xBF\xBF", 0x1FFFFF, 4, true, "largest four-byte code"},
      {"\xF0", 0, 1, false, "four-byte lead before the NUL"},
      {"\xF0\x9F", 0, 2, false, "cut after one"},
      {"\xF0\x9F\x98", 0, 3, false, "cut after two"},
      {"\xF0\x9F\x98" "AB", '?', 4, false, "bad four-byte sequence"},
      {"\xF8\x88\x80\x80\x80" "A", '?', 5, false, "five-byte form"},
      {"\xF8\x88", 0, 2, false, "five-byte form cut by the NUL"},
      {"\xFC\x84\x80\x80\x80\x80" "A", '?', 6, false, "six-byte form"},
      {"\x80" "A", '?', 1, false, "stray continuation byte"},
      {"\xBF", 0, 1, false, "stray continuation byte before the NUL"},
      {"\xFE" "A", '?', 1, false, "0xFE"},
      {"\xFF", 0, 1, false, "0xFF"},
  };
  for (const Case& c : cases) {
    const char* cursor = c.bytes;
    // Starts as the opposite of the expected value, so a decoder that does not write the flag
    // fails.
    bool valid = !c.valid;
    EXPECT_EQ(decodeUtf8Character(cursor, &valid), c.code) << c.what;
    EXPECT_EQ(cursor - c.bytes, c.advance) << c.what;
    EXPECT_EQ(valid, c.valid) << c.what;

    // The flag pointer is optional; the cursor is rewound so that both forms of the call read the
    // same bytes.
    cursor = c.bytes;
    EXPECT_EQ(decodeUtf8Character(cursor), c.code) << c.what << " (validity not asked)";
  }
}

// The codes sit on both sides of each length change: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF and
// 0x10000. For 0x800 the top four bits are 0, the middle six 0x20 and the low six 0, which gives
// E0 A0 80.
TEST_F(TextEncodingTest, EncodeUtf8CharacterWritesOneToFourBytes) {
  struct Case {
    std::uint32_t code;
    const char* bytes;
  } cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    char buffer[8] = {};
    char* out = buffer;
    encodeUtf8Character(out, c.code);
    // The string ends at the moved output pointer, so this checks the advance together with the
    // bytes.
    EXPECT_EQ(std::string(buffer, out), c.bytes) << std::hex << c.code;
    EXPECT_EQ(utf8EncodedLength(c.code), std::strlen(c.bytes)) << std::hex << c.code;
  }
}

// The range is what four bytes can carry, not what Unicode assigns: surrogate values and codes
// above 0x10FFFF must make the round trip and count as valid too. ASSERT stops at the first
// mismatch instead of reporting up to two million of them.
TEST_F(TextEncodingTest, EveryEncodableCodeDecodesBack) {
  for (std::uint32_t code = 1; code <= 0x1FFFFF; ++code) {
    char buffer[8] = {};
    char* out = buffer;
    encodeUtf8Character(out, code);
    const char* cursor = buffer;
    bool valid = false;
    ASSERT_EQ(decodeUtf8Character(cursor, &valid), code);
    ASSERT_TRUE(valid);
    // Decoding must consume exactly the bytes that encoding wrote.
    ASSERT_EQ(cursor, out);
    ASSERT_EQ(static_cast<std::uint32_t>(out - buffer), utf8EncodedLength(code));
  }
}

// A four-byte sequence has 3 + 6 + 6 + 6 = 21 payload bits, so 0x200000 is the first code that
// does not fit. The length function must refuse such codes just as the encoder does.
TEST_F(TextEncodingTest, CodesBeyondFourBytesAreInternalErrors) {
  char buffer[8] = {};
  char* out = buffer;
  EXPECT_THROW(encodeUtf8Character(out, 0x200000), FatalErrorSignal);
  EXPECT_THROW(utf8EncodedLength(0xFFFFFFFF), FatalErrorSignal);
  EXPECT_EQ(recoveryPoint_.code, FATAL_INTERNAL_ERROR);
}

// The return value tells whether the output differs from the input, and the flag marks control
// bytes. Tab, line feed, carriage return and 0x7F do not count as control bytes. A replaced
// sequence writes a single '?' however many input bytes it took.
TEST_F(TextEncodingTest, CopyUtf8CharacterReportsChangesAndControlBytes) {
  struct Case {
    const char* bytes;
    const char* copied;
    int advance;
    bool changed;
    bool control;
  } cases[] = {
      {"\x0C", "\x0C", 1, false, true},
      {"\x01", "\x01", 1, false, true},
      {"\x1F", "\x1F", 1, false, true},
      {"\x1B", "\x1B", 1, false, true},
      {"\t", "\t", 1, false, false},
      {"\n", "\n", 1, false, false},
      {"\r", "\r", 1, false, false},
      {"\x7F", "\x7F", 1, false, false},
      {" ", " ", 1, false, false},
      {"\xE2\x82\xAC", "\xE2\x82\xAC", 3, false, false},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 4, false, false},
      {"\xC3" "AB", "?", 2, true, false},
      {"\xFF" "A", "?", 1, true, false},
  };
  for (const Case& c : cases) {
    char buffer[8] = {};
    const char* in = c.bytes;
    char* out = buffer;
    bool control = !c.control;
    EXPECT_EQ(copyUtf8Character(in, out, &control), c.changed) << c.copied;
    EXPECT_EQ(std::string(buffer, out), c.copied);
    EXPECT_EQ(in - c.bytes, c.advance) << c.copied;
    EXPECT_EQ(control, c.control) << c.copied;
  }

  // The terminating NUL is copied as an ordinary character, not a control byte.
  const char nul[] = "";
  const char* in = nul;
  // Filled with 'x' so that a written NUL can be told from an untouched byte.
  char buffer[2] = {'x', 'x'};
  char* out = buffer;
  bool control = true;
  EXPECT_FALSE(copyUtf8Character(in, out, &control));
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_FALSE(control);
}

// The three changes are FF, then E2 82 with the A it takes along, then the final 80. That last
// byte stands right before the NUL, where the decoder answers 0 for a stray byte; the copy must
// still write '?', or the loop would take it for the end of the text.
TEST_F(TextEncodingTest, CopyingATextReplacesEachInvalidSequence) {
  const char text[] = "ok\xFF\xC3\xA9!\xE2\x82" "A\x80";
  char buffer[sizeof text] = {};
  const char* in = text;
  char* out = buffer;
  int changes = 0;
  // The test comes after the copy because the terminator has to be copied too, and it looks at the
  // byte just written.
  do {
    changes += copyUtf8Character(in, out) ? 1 : 0;
  } while (out[-1] != '\0');
  EXPECT_STREQ(buffer, "ok?\xC3\xA9!??");
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(in, text + sizeof text);
}

// A pair gives 0x10000 plus ten bits from each half: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
// 0x1F600. A surrogate without its partner is returned as it is, and the cursor moves two bytes,
// so the next unit is read on its own.
TEST_F(TextEncodingTest, DecodeUtf16CharacterJoinsSurrogatePairs) {
  struct Case {
    // A std::string with an explicit length, because the units contain zero bytes that would end a
    // C string.
    std::string bytes;
    bool bigEndian;
    std::uint32_t code;
    int advance;
    const char* what;
  } cases[] = {
      {{"A\0", 2}, false, 0x41, 2, "little-endian unit"},
      {{"\0A", 2}, true, 0x41, 2, "big-endian unit"},
      {{"\xAC\x20", 2}, false, 0x20AC, 2, "BMP unit"},
      {{"\x3D\xD8\x00\xDE", 4}, false, 0x1F600, 4, "little-endian pair"},
      {{"\xD8\x3D\xDE\x00", 4}, true, 0x1F600, 4, "big-endian pair"},
      {{"\xFF\xDB\xFF\xDF", 4}, false, 0x10FFFF, 4, "largest pair"},
      {{"\x3D\xD8", 2}, false, 0xD83D, 2, "high surrogate at the end"},
      {{"\x3D\xD8" "A\0", 4}, false, 0xD83D, 2, "high surrogate without a low one"},
      {{"\x3D\xD8\0", 3}, false, 0xD83D, 2, "an odd last byte is no unit"},
      {{"\x00\xDE", 2}, false, 0xDE00, 2, "lone low surrogate"},
      {{"\x00\xDE\x3D\xD8", 4}, false, 0xDE00, 2, "low before high is no pair"},
  };
  for (const Case& c : cases) {
    const char* cursor = c.bytes.data();
    EXPECT_EQ(decodeUtf16Character(cursor, c.bytes.data() + c.bytes.size(), c.bigEndian), c.code)
        << c.what;
    EXPECT_EQ(cursor - c.bytes.data(), c.advance) << c.what;
  }

  const char odd[] = "A";
  const char* cursor = odd;
  // At least two bytes must remain; a single one is an internal error, not an end-of-text answer.
  EXPECT_THROW(decodeUtf16Character(cursor, odd + 1, false), FatalErrorSignal);
}

TEST_F(TextEncodingTest, Utf16PairBecomesOneFourByteUtf8Sequence) {
  const char units[] = "h\0\x3D\xD8\x00\xDEi\0";
  // Drops only the terminator the compiler adds; the written \0 before it is the high byte of 'i'.
  const char* end = units + sizeof units - 1;
  std::string utf8;
  // Keeps the decoder's precondition that a whole unit remains.
  for (const char* cursor = units; end - cursor >= 2;) {
    char buffer[4];
    char* out = buffer;
    encodeUtf8Character(out, decodeUtf16Character(cursor, end, false));
    utf8.append(buffer, out);
  }
  EXPECT_EQ(utf8, "h\xF0\x9F\x98\x80i");
}

}  // namespace
}  // namespace vorna
