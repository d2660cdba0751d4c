// Source buffers: byte-order marks, UTF-8 repair and UTF-16 conversion.
#include "source/MemoryBuffer.h"

#include <cstring>
#include <new>

#include "diagnostics/DiagnosticEngine.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

const char PROLOGUE_BUFFER_NAME[] = "<prologue>";
const char INTERNAL_BUFFER_NAME[] = "<internal>";
const char COMMAND_LINE_BUFFER_NAME[] = "<command-line>";

namespace {

// The text of every buffer whose encoding could not be read.
const char EMPTY_TEXT[] = "";

bool isSharedName(const char* name) {
  return name == nullptr || name == PROLOGUE_BUFFER_NAME || name == INTERNAL_BUFFER_NAME ||
         name == COMMAND_LINE_BUFFER_NAME;
}

char* copyName(const char* name) {
  std::size_t length = std::strlen(name);
  char* copy = static_cast<char*>(allocate(length + 1));
  std::memcpy(copy, name, length + 1);
  return copy;
}

std::uint32_t storedTime(std::uint32_t time) { return time == 0xFFFFFFFFu ? 0 : time; }

// Frees a block when it goes out of scope, unless it was released.
class BlockGuard {
public:
  explicit BlockGuard(const char* block) : block_(const_cast<char*>(block)) {}
  ~BlockGuard() {
    if (block_) freeMemory(block_);
  }
  BlockGuard(const BlockGuard&) = delete;
  BlockGuard& operator=(const BlockGuard&) = delete;

  char* get() const { return block_; }
  void reset(const char* block) { block_ = const_cast<char*>(block); }
  char* release() {
    char* block = block_;
    block_ = nullptr;
    return block;
  }

private:
  char* block_;
};

// The first byte at or after `in` that is not ASCII, or `end`. ASCII bytes are whole
// characters, so decoding may resume at the byte returned.
const char* skipAsciiBytes(const char* in, const char* end) {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ull;
  while (end - in >= 8) {
    std::uint64_t word;
    std::memcpy(&word, in, sizeof word);
    if ((word & HIGH_BITS) != 0) break;
    in += 8;
  }
  while (in < end && static_cast<unsigned char>(*in) < 0x80) ++in;
  return in;
}

}  // namespace

MemoryBuffer* MemoryBuffer::create(const char* data, std::uint32_t length, const char* name,
                                   bool ownsData, const char* displayName, std::uint32_t firstTime,
                                   std::uint32_t secondTime, DiagnosticEngine* engine,
                                   bool plainAscii) {
  if (data == nullptr) {
    // No text at all reads like an empty one.
    checkInternal(length == 0);
    data = EMPTY_TEXT;
    ownsData = false;
  }
  // An owned input goes back unless the buffer keeps it, a fatal error included.
  BlockGuard input(ownsData ? data : nullptr);
  checkInternal(data[length] == '\0');

  std::uint32_t markLength = 0;
  const TextEncoding encoding = detectTextEncoding(data, &markLength);
  const char* text = data;
  std::uint32_t textLength = length;  // from the block start, mark included
  BlockGuard converted(nullptr);
  switch (encoding) {
  case TextEncoding::UTF_8: {
    if (plainAscii && markLength == 0) break;
    std::uint32_t written = 0;
    text = normalizeUtf8Text(data, data + length + 1, markLength, &written, engine);
    if (text != data) converted.reset(text);
    textLength = written - 1;
    break;
  }
  case TextEncoding::UTF_16BE:
  case TextEncoding::UTF_16LE:
    text = convertUtf16ToUtf8(data, data + length, encoding == TextEncoding::UTF_16BE, &markLength,
                              &textLength);
    converted.reset(text);
    break;
  default:
    if (engine)
      DiagnosticBuilder::start(*engine, diag::core::UNSUPPORTED_CHARACTER_ENCODING)
          .addString(name)
          .emit();
    text = EMPTY_TEXT;
    textLength = 0;
    markLength = 0;
    break;
  }
  checkInternal(markLength <= 0xFF);

  BlockGuard nameCopy(isSharedName(name) ? nullptr : copyName(name));
  BlockGuard displayCopy(displayName ? copyName(displayName) : nullptr);
  MemoryBuffer* buffer = ::new (allocate(sizeof(MemoryBuffer))) MemoryBuffer();
  buffer->begin_ = text + markLength;
  buffer->end_ = text + textLength;
  buffer->name_ = nameCopy.get() ? nameCopy.release() : name;
  buffer->displayName_ = displayCopy.get() ? displayCopy.release() : buffer->name_;
  buffer->encoding_ = encoding;
  buffer->firstTime_ = storedTime(firstTime);
  buffer->secondTime_ = storedTime(secondTime);
  buffer->markLength_ = static_cast<std::uint8_t>(markLength);
  // A new text is the buffer's own whoever owned the input, which then goes back.
  bool ownsText = converted.get() != nullptr;
  converted.release();
  if (text == data && ownsData) {
    input.release();
    ownsText = true;
  }
  buffer->ownsData_ = ownsText ? 1 : 0;
  return buffer;
}

MemoryBuffer::~MemoryBuffer() {
  if (ownsData_) freeMemory(const_cast<char*>(begin_ - markLength_));
  if (displayName_ != name_) freeMemory(const_cast<char*>(displayName_));
  if (!isSharedName(name_)) freeMemory(const_cast<char*>(name_));
}

const char* normalizeUtf8Text(const char* data, const char* end, std::uint32_t markLength,
                              std::uint32_t* outLength, DiagnosticEngine* engine) {
  // Decoding never steps over a NUL, so the terminating one keeps every read inside.
  checkInternal(end > data && end[-1] == '\0' && markLength < static_cast<std::size_t>(end - data));
  const std::size_t size = static_cast<std::size_t>(end - data);

  // Most texts are plain ASCII: only the characters that are not get decoded.
  bool valid = true;
  for (const char* in = skipAsciiBytes(data + markLength, end); in < end;
       in = skipAsciiBytes(in, end)) {
    char scratch[4];
    char* out = scratch;
    if (copyUtf8Character(in, out)) {
      valid = false;
      break;
    }
  }
  if (valid) {
    *outLength = static_cast<std::uint32_t>(size);
    return data;
  }

  // Every repair writes one '?' for at least one byte read, so the text never grows.
  BlockGuard block(static_cast<char*>(allocate(size)));
  std::memcpy(block.get(), data, markLength);
  char* out = block.get() + markLength;
  bool sawControl = false;
  for (const char* in = data + markLength; in < end;) {
    bool control = false;
    copyUtf8Character(in, out, &control);
    sawControl = sawControl || control;
  }
  *outLength = static_cast<std::uint32_t>(out - block.get());
  if (sawControl && engine)
    DiagnosticBuilder::start(*engine, diag::core::UNEXPECTED_CONTROL_CHARACTER).emit();
  return block.release();
}

char* convertUtf16ToUtf8(const char* data, const char* end, bool bigEndian,
                         std::uint32_t* markLength, std::uint32_t* outLength) {
  const char* start = data + *markLength;
  checkInternal(start <= end);
  *markLength = 0;
  // An odd byte at the end is no unit.
  const char* stop = start + ((end - start) & ~std::ptrdiff_t{1});

  std::uint64_t length = 0;
  for (const char* in = start; in < stop;)
    length += utf8EncodedLength(decodeUtf16Character(in, stop, bigEndian));
  checkInternal(length < 0xFFFFFFFFu);

  char* block = static_cast<char*>(allocate(static_cast<std::size_t>(length) + 1));
  char* out = block;
  for (const char* in = start; in < stop;)
    encodeUtf8Character(out, decodeUtf16Character(in, stop, bigEndian));
  *out = '\0';
  *outLength = static_cast<std::uint32_t>(length);
  return block;
}

}  // namespace vorna
