// MemoryBuffer: one source text as NUL-terminated UTF-8, with its names and encoding.
#pragma once

#include <cstdint>

#include "support/TextEncoding.h"

namespace vorna {

class DiagnosticEngine;

// The pseudo-file names that buffers share instead of copying (compared by address).
extern const char PROLOGUE_BUFFER_NAME[];      // "<prologue>"
extern const char INTERNAL_BUFFER_NAME[];      // "<internal>"
extern const char COMMAND_LINE_BUFFER_NAME[];  // "<command-line>"

class MemoryBuffer {
public:
  // Makes a buffer over `length` bytes of `data`, which must be followed by a NUL. The
  // text is taken by its byte-order mark: UTF-8 stays (invalid sequences become '?'),
  // UTF-16 is converted, any other encoding gives an empty text after core diagnostic
  // 1401. With `ownsData` the buffer takes the block (freeing it when it makes its own
  // copy). Times of 0xFFFFFFFF are stored as 0. Never null. A `plainAscii` text is one
  // its maker has checked to hold only bytes below 0x80: the scan for characters to
  // decode, which would find none, is skipped.
  static MemoryBuffer* create(const char* data, std::uint32_t length, const char* name,
                              bool ownsData, const char* displayName, std::uint32_t firstTime,
                              std::uint32_t secondTime, DiagnosticEngine* engine,
                              bool plainAscii = false);
  ~MemoryBuffer();
  MemoryBuffer(const MemoryBuffer&) = delete;
  MemoryBuffer& operator=(const MemoryBuffer&) = delete;

  const char* getBufferStart() const { return begin_; }
  // Points at the terminating NUL.
  const char* getBufferEnd() const { return end_; }
  std::uint32_t getBufferSize() const { return static_cast<std::uint32_t>(end_ - begin_); }
  // The name the text was asked for; may be null.
  const char* getName() const { return name_; }
  // The name the loader reported for display, else the name itself.
  const char* getDisplayName() const { return displayName_; }
  TextEncoding getEncoding() const { return encoding_; }
  std::uint32_t getFirstTime() const { return firstTime_; }
  std::uint32_t getSecondTime() const { return secondTime_; }
  // Bytes of byte-order mark kept in front of the text.
  std::uint32_t getMarkLength() const { return markLength_; }
  bool ownsData() const { return ownsData_ != 0; }

private:
  MemoryBuffer() = default;

  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  const char* name_ = nullptr;
  const char* displayName_ = nullptr;
  TextEncoding encoding_ = TextEncoding::UTF_8;
  std::uint32_t firstTime_ = 0;
  std::uint32_t secondTime_ = 0;
  std::uint8_t markLength_ = 0;
  std::uint8_t ownsData_ = 0;
};

// Checks the UTF-8 text [data, end) (the terminating NUL included) from `markLength` on.
// A valid text is answered as it is with *outLength = end - data. Otherwise a new block
// of the same size gets the mark and the text with each invalid sequence replaced by '?';
// *outLength counts the bytes written, NUL included. A control character met while
// repairing is reported once (core diagnostic 1300) when an engine is given.
const char* normalizeUtf8Text(const char* data, const char* end, std::uint32_t markLength,
                              std::uint32_t* outLength, DiagnosticEngine* engine);

// Converts the whole 16-bit units of [data + *markLength, end) to a new NUL-terminated
// UTF-8 block; surrogate pairs become one character. *markLength becomes 0 and
// *outLength the text's length without the NUL.
char* convertUtf16ToUtf8(const char* data, const char* end, bool bigEndian,
                         std::uint32_t* markLength, std::uint32_t* outLength);

}  // namespace vorna
