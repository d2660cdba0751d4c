// Byte-order-mark detection and the UTF-8 / UTF-16 character routines.
#include "support/TextEncoding.h"

#include "support/FatalError.h"

namespace vorna {

namespace {

// The largest code point a four-byte sequence can carry.
constexpr std::uint32_t LARGEST_ENCODABLE_CODE = 0x1FFFFF;

// Continuation bytes have 10 as their top two bits, so 0x80 to 0xBF pass and a NUL fails.
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The cast matters where char is signed: a byte such as 0xC3 would otherwise turn negative and
// pass the c < 0x80 test as ASCII.
unsigned char byteAt(const char* p, int offset) {
  return static_cast<unsigned char>(p[offset]);
}

// The common end of every invalid sequence: step over one more byte and answer '?', or 0
// when that lands on the terminating NUL, so that callers stop there.
std::uint32_t failDecode(const char*& cursor, bool* valid) {
  if (valid) *valid = false;
  // Callers leave the cursor one byte short of the place where decoding resumes; this step
  // completes the skip.
  ++cursor;
  return *cursor != '\0' ? '?' : 0;
}

// Joins single bytes, so neither the alignment of p nor the host's byte order matters: 3D D8 read
// as little-endian gives 0xD83D.
std::uint32_t readUtf16Unit(const char* p, bool bigEndian) {
  std::uint32_t first = byteAt(p, 0);
  std::uint32_t second = byteAt(p, 1);
  return bigEndian ? (first << 8 | second) : (second << 8 | first);
}

}  // namespace

TextEncoding detectTextEncoding(const char* text, std::uint32_t* markLength) {
  // Bytes from a NUL onwards stay 0, so a text holding just EF BB has b[2] at 0 and does not match
  // the three-byte mark.
  unsigned char b[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && text[i] != '\0'; ++i)
    b[i] = static_cast<unsigned char>(text[i]);

  TextEncoding encoding = TextEncoding::UTF_8;
  std::uint32_t length = 0;
  if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    length = 3;
  } else if (b[0] == 0xFE && b[1] == 0xFF) {
    encoding = TextEncoding::UTF_16BE;
    length = 2;
  } else if (b[0] == 0xFF && b[1] == 0xFE) {
    if (b[2] != 0 || b[3] != 0) {
      encoding = TextEncoding::UTF_16LE;
      length = 2;
    } else {
      encoding = TextEncoding::UTF_32LE;
      length = 4;
    }
  } else if (b[0] == 0x00 && b[1] == 0x00 && b[2] == 0xFE && b[3] == 0xFF) {
    encoding = TextEncoding::UTF_32BE;
    length = 4;
  } else if (b[0] == 0x2B && b[1] == 0x2F && b[2] == 0x76 &&
             (b[3] == 0x38 || b[3] == 0x39 || b[3] == 0x2B || b[3] == 0x2F)) {
    encoding = TextEncoding::UTF_7;
    length = 4;
  } else if (b[0] == 0xF7 && b[1] == 0x64 && b[2] == 0x4C) {
    encoding = TextEncoding::UTF_1;
    length = 3;
  } else if (b[0] == 0xDD && b[1] == 0x73 && b[2] == 0x66 && b[3] == 0x73) {
    encoding = TextEncoding::UTF_EBCDIC;
    length = 4;
  } else if (b[0] == 0x0E && b[1] == 0xFE && b[2] == 0xFF) {
    encoding = TextEncoding::SCSU;
    length = 3;
  } else if (b[0] == 0xFB && b[1] == 0xEE && b[2] == 0x28) {
    encoding = TextEncoding::BOCU_1;
    // A fourth byte of 0xFF counts as part of this mark; without it the mark is three bytes long.
    length = b[3] == 0xFF ? 4 : 3;
  }
  if (markLength) *markLength = length;
  return encoding;
}

// The lead byte selects the sequence length. A NUL at the cursor is itself a valid character: it
// answers 0 and the cursor moves past it, whereas a sequence cut short by the NUL answers 0 with
// the cursor left on it.
std::uint32_t decodeUtf8Character(const char*& cursor, bool* valid) {
  if (valid) *valid = true;
  const unsigned char c = byteAt(cursor, 0);

  if (c < 0x80) {
    ++cursor;
    return c;
  }

  if ((c & 0xE0) == 0xC0) {
    const unsigned char b1 = byteAt(cursor, 1);
    if (isContinuation(b1)) {
      cursor += 2;
      // Five bits come from the lead and six from the second byte: C3 A9 gives 3 << 6 | 0x29,
      // which is 0xE9.
      return static_cast<std::uint32_t>(c & 0x1F) << 6 | (b1 & 0x3F);
    }
    // A bad second byte is dropped together with the lead, but a NUL must not be stepped over, so
    // then failDecode's own step is enough.
    if (b1 != 0) ++cursor;
    return failDecode(cursor, valid);
  }

  if ((c & 0xF0) == 0xE0) {
    const unsigned char b1 = byteAt(cursor, 1);
    // The bytes are tested for NUL one at a time before the next is read, so no read goes past the
    // terminator.
    if (b1 == 0) return failDecode(cursor, valid);
    const unsigned char b2 = byteAt(cursor, 2);
    if (b2 == 0) {
      cursor += 1;
      return failDecode(cursor, valid);
    }
    if (isContinuation(b1) && isContinuation(b2)) {
      cursor += 3;
      // E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is 0x20AC.
      return static_cast<std::uint32_t>(c & 0x0F) << 12 | static_cast<std::uint32_t>(b1 & 0x3F) << 6 |
             (b2 & 0x3F);
    }
    // Two steps here and one in failDecode give up all three bytes for a single '?'.
    cursor += 2;
    return failDecode(cursor, valid);
  }

  if ((c & 0xF8) == 0xF0) {
    const unsigned char b1 = byteAt(cursor, 1);
    if (b1 == 0) return failDecode(cursor, valid);
    const unsigned char b2 = byteAt(cursor, 2);
    if (b2 == 0) {
      cursor += 1;
      return failDecode(cursor, valid);
    }
    const unsigned char b3 = byteAt(cursor, 3);
    if (b3 == 0) {
      cursor += 2;
      return failDecode(cursor, valid);
    }
    if (isContinuation(b1) && isContinuation(b2) && isContinuation(b3)) {
      cursor += 4;
      // F0 9F 98 80 gives 0x1F << 12 | 0x18 << 6, which is 0x1F600.
      return static_cast<std::uint32_t>(c & 0x07) << 18 | static_cast<std::uint32_t>(b1 & 0x3F) << 12 |
             static_cast<std::uint32_t>(b2 & 0x3F) << 6 | (b3 & 0x3F);
    }
    cursor += 3;
    return failDecode(cursor, valid);
  }

  if ((c & 0xFC) == 0xF8 || (c & 0xFE) == 0xFC) {
    // Five- and six-byte forms are never valid; step over what they would claim, short
    // of the NUL.
    const int claimed = (c & 0xFC) == 0xF8 ? 4 : 5;
    // Looks one byte ahead so that the final step in failDecode can land on the NUL but not beyond
    // it.
    for (int i = 0; i < claimed && byteAt(cursor, 1) != 0; ++i)
      ++cursor;
    return failDecode(cursor, valid);
  }

  // A stray continuation byte, 0xFE or 0xFF.
  return failDecode(cursor, valid);
}

// Each byte after the lead carries six bits: 0x20AC is written as E2 82 AC. No NUL is added, and
// the caller provides room for up to four bytes.
void encodeUtf8Character(char*& out, std::uint32_t code) {
  checkInternal(code <= LARGEST_ENCODABLE_CODE);
  auto put = [&out](std::uint32_t byte) { *out++ = static_cast<char>(byte); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | code >> 6);
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | code >> 12);
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | code >> 18);
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

// The limits must stay the same as in encodeUtf8Character, or sizes computed here would not fit
// what it writes.
std::uint32_t utf8EncodedLength(std::uint32_t code) {
  checkInternal(code <= LARGEST_ENCODABLE_CODE);
  if (code < 0x80) return 1;
  if (code < 0x800) return 2;
  if (code < 0x10000) return 3;
  return 4;
}

bool copyUtf8Character(const char*& in, char*& out, bool* control) {
  if (control) *control = false;
  const char* start = in;
  bool valid = true;
  // The decoded value is dropped; the call serves to check the sequence and to move the cursor
  // past it.
  decodeUtf8Character(in, &valid);
  if (!valid) {
    *out++ = '?';
    return true;
  }
  const unsigned char first = static_cast<unsigned char>(*start);
  if (first < 0x80) {
    *out++ = static_cast<char>(first);
    if (control)
      *control = first < 32 && first != 0 && first != '\t' && first != '\n' && first != '\r';
    return false;
  }
  // A valid multi-byte sequence is copied byte for byte, not encoded again.
  while (start != in)
    *out++ = *start++;
  return false;
}

std::uint32_t decodeUtf16Character(const char*& cursor, const char* end, bool bigEndian) {
  checkInternal(end - cursor >= 2);
  const std::uint32_t unit = readUtf16Unit(cursor, bigEndian);
  cursor += 2;
  // The length test comes before the second unit is read, so a high surrogate at the end of the
  // range is answered alone.
  if (unit < 0xD800 || unit > 0xDBFF || end - cursor < 2) return unit;
  const std::uint32_t low = readUtf16Unit(cursor, bigEndian);
  // The cursor stays on the unit that did not pair, and the next call decodes it.
  if (low < 0xDC00 || low > 0xDFFF) return unit;
  cursor += 2;
  // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is 0x1F600.
  return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

}  // namespace vorna
