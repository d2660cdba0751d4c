// Formatted writes, the console streams and their lock.
#include "support/OutputStream.h"

#include <cstring>
#include <new>

#include "platform/Platform.h"
#include "support/FatalError.h"
#include "support/Mutex.h"

namespace vorna {

namespace {

// Formats the number as the base bits ask into the 16 bytes a number may take; only the
// decimal form tells signed from unsigned.
std::size_t formatNumber(char (&buffer)[16], std::uint32_t flags, bool isSigned,
                         std::uint32_t bits) {
  switch (flags & OutputStream::BASE_MASK) {
  case OutputStream::BASE_DECIMAL:
    if (isSigned)
      platform::formatText(buffer, sizeof buffer, "%d", static_cast<std::int32_t>(bits));
    else
      platform::formatText(buffer, sizeof buffer, "%u", bits);
    break;
  case OutputStream::BASE_HEXADECIMAL:
    platform::formatText(buffer, sizeof buffer, "%x", bits);
    break;
  case OutputStream::BASE_OCTAL:
    platform::formatText(buffer, sizeof buffer, "%o", bits);
    break;
  default:
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  return strnlen(buffer, sizeof buffer);
}

// Console streams and their lock are plain storage, set up by startConsoleStreams, so
// they work whenever start-up runs relative to other static initialisation.
Mutex consoleStreamLock;
alignas(ConsolePrintStream) unsigned char consoleStreamStorage[2][sizeof(ConsolePrintStream)];

ConsolePrintStream* consoleStream(int index) {
  return std::launder(reinterpret_cast<ConsolePrintStream*>(consoleStreamStorage[index]));
}

}  // namespace

OutputStream& OutputStream::writeBytes(const char* bytes, std::size_t length) {
  if (width_ <= length) {
    writeRaw(bytes, length);
  } else {
    // One padded piece, so that a locked sink writes it whole.
    InlineVector<char, 256> padded;
    padded.resize(width_);
    std::memset(padded.data(), fill_, width_);
    char* place = (flags_ & ADJUST_MASK) == ADJUST_RIGHT ? padded.data() + (width_ - length)
                                                         : padded.data();
    if (length) std::memcpy(place, bytes, length);
    writeRaw(padded.data(), width_);
  }
  width_ = 0;
  return *this;
}

OutputStream& OutputStream::writeString(const char* text) {
  return writeBytes(text, text ? std::strlen(text) : 0);
}

OutputStream& OutputStream::writeChar(char c) { return writeBytes(&c, 1); }

OutputStream& OutputStream::writeSigned(std::int32_t value) {
  char buffer[16];
  std::size_t length = formatNumber(buffer, flags_, true, static_cast<std::uint32_t>(value));
  return writeBytes(buffer, length);
}

OutputStream& OutputStream::writeUnsigned(std::uint32_t value) {
  char buffer[16];
  std::size_t length = formatNumber(buffer, flags_, false, value);
  return writeBytes(buffer, length);
}

OutputStream& OutputStream::writeNewline(OutputStream& stream) { return stream.writeChar('\n'); }

OutputStream& OutputStream::setDecimal(OutputStream& stream) {
  stream.flags_ = (stream.flags_ & ~std::uint32_t{BASE_MASK}) | BASE_DECIMAL;
  return stream;
}

OutputStream& OutputStream::setHexadecimal(OutputStream& stream) {
  stream.flags_ = (stream.flags_ & ~std::uint32_t{BASE_MASK}) | BASE_HEXADECIMAL;
  return stream;
}

void ConsolePrintStream::writeRaw(const char* bytes, std::size_t length) {
  MutexLock lock(&consoleStreamLock);
  // The console prints with "%.*s", which ends at an embedded NUL.
  const void* nul = length ? std::memchr(bytes, '\0', length) : nullptr;
  if (nul != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes);
  platform::consolePrint(bytes, length);
}

void startConsoleStreams() {
  static const bool started = [] {
    ::new (consoleStreamStorage[0]) ConsolePrintStream();
    ::new (consoleStreamStorage[1]) ConsolePrintStream();
    consoleStreamLock.create();
    return true;
  }();
  (void)started;
}

void stopConsoleStreams() {
  if (consoleStreamLock.isCreated()) consoleStreamLock.destroy();
}

OutputStream& consoleOutputStream() {
  startConsoleStreams();
  return *consoleStream(0);
}

OutputStream& consoleErrorStream() {
  startConsoleStreams();
  return *consoleStream(1);
}

}  // namespace vorna
