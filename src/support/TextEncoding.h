// Byte-order-mark detection and the UTF-8 / UTF-16 character routines of the source buffers.
#pragma once

#include <cstdint>

namespace vorna {

enum class TextEncoding : std::uint32_t {
  UTF_1 = 1,
  UTF_7 = 2,
  UTF_8 = 3,
  UTF_16BE = 4,
  UTF_16LE = 5,
  UTF_32BE = 6,
  UTF_32LE = 7,
  UTF_EBCDIC = 8,
  SCSU = 9,
  BOCU_1 = 10,
};

// Classifies a NUL-terminated text by its byte-order mark and stores the mark's length.
// Only the first four bytes are read, and none past a NUL; a text without a mark is UTF_8.
TextEncoding detectTextEncoding(const char* text, std::uint32_t* markLength);

// Decodes one character at the cursor of a NUL-terminated text and advances past it.
// An invalid sequence clears *valid and answers '?' (0 when it ran into the NUL).
std::uint32_t decodeUtf8Character(const char*& cursor, bool* valid = nullptr);

// Writes a code point (up to 0x1FFFFF) as 1 to 4 bytes and advances the cursor.
void encodeUtf8Character(char*& out, std::uint32_t code);

// The bytes encodeUtf8Character writes for the code point: 1 to 4.
std::uint32_t utf8EncodedLength(std::uint32_t code);

// Copies one character; an invalid sequence becomes '?' and answers true (changed).
// *control reports an ASCII control byte other than NUL, tab, line feed and carriage return.
bool copyUtf8Character(const char*& in, char*& out, bool* control = nullptr);

// Reads one code point from the whole 16-bit units in [cursor, end) and advances past it;
// a high surrogate followed by a low one is joined, a lone surrogate is answered as it is.
// The range must hold at least one whole unit.
std::uint32_t decodeUtf16Character(const char*& cursor, const char* end, bool bigEndian);

}  // namespace vorna
