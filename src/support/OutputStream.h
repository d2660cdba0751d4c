// Output streams of the printers and dumps: formatted writes over a raw byte sink, the
// console streams and an in-memory string stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/InlineVector.h"
#include "support/StringRef.h"

namespace vorna {

class OutputStream {
public:
  using Manipulator = OutputStream& (*)(OutputStream&);

  // Format flags: bits 0-1 the adjustment (only RIGHT pads on the left), bits 2-4 the base.
  enum FormatFlags : std::uint32_t {
    ADJUST_LEFT = 1,
    ADJUST_RIGHT = 2,
    ADJUST_MASK = 3,
    BASE_DECIMAL = 4,
    BASE_HEXADECIMAL = 8,
    BASE_OCTAL = 16,
    BASE_MASK = 0x1C,
    DEFAULT_FLAGS = ADJUST_LEFT | BASE_DECIMAL,
  };

  OutputStream() = default;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  virtual ~OutputStream() = default;

  // Writes padded to the field width, which every write then resets to 0.
  OutputStream& writeBytes(const char* bytes, std::size_t length);
  OutputStream& writeString(const char* text);
  OutputStream& writeString(StringRef text) { return writeBytes(text.data(), text.size()); }
  OutputStream& writeChar(char c);
  OutputStream& writeSigned(std::int32_t value);
  OutputStream& writeUnsigned(std::uint32_t value);
  OutputStream& applyManipulator(Manipulator manipulator) { return manipulator(*this); }

  static OutputStream& writeNewline(OutputStream& stream);
  static OutputStream& setDecimal(OutputStream& stream);
  static OutputStream& setHexadecimal(OutputStream& stream);

  std::uint32_t flags() const { return flags_; }
  void setFlags(std::uint32_t flags) { flags_ = flags; }
  void setAdjustment(std::uint32_t adjustment) {
    flags_ = (flags_ & ~std::uint32_t{ADJUST_MASK}) | (adjustment & ADJUST_MASK);
  }
  std::uint32_t width() const { return width_; }
  OutputStream& setWidth(std::uint32_t width) {
    width_ = width;
    return *this;
  }
  char fill() const { return fill_; }
  OutputStream& setFill(char fill) {
    fill_ = fill;
    return *this;
  }

  OutputStream& operator<<(const char* text) { return writeString(text); }
  OutputStream& operator<<(StringRef text) { return writeString(text); }
  OutputStream& operator<<(std::string_view text) { return writeBytes(text.data(), text.size()); }
  OutputStream& operator<<(char c) { return writeChar(c); }
  OutputStream& operator<<(std::int32_t value) { return writeSigned(value); }
  OutputStream& operator<<(std::uint32_t value) { return writeUnsigned(value); }
  OutputStream& operator<<(Manipulator manipulator) { return applyManipulator(manipulator); }

protected:
  // The sink: takes the finished bytes of one write.
  virtual void writeRaw(const char* bytes, std::size_t length) = 0;

private:
  std::uint32_t flags_ = DEFAULT_FLAGS;
  std::uint32_t width_ = 0;
  char fill_ = ' ';
};

// Prints to the platform console; the console streams share one lock so that the text of
// one write is never interleaved with another's.
class ConsolePrintStream final : public OutputStream {
protected:
  void writeRaw(const char* bytes, std::size_t length) override;
};

// Collects everything written in module memory; the printers' tests read it back.
class StringOutputStream final : public OutputStream {
public:
  std::string_view str() const { return std::string_view(buffer_.data(), buffer_.size()); }
  StringRef text() const { return StringRef(buffer_.data(), static_cast<std::uint32_t>(buffer_.size())); }
  void clear() { buffer_.clear(); }

protected:
  void writeRaw(const char* bytes, std::size_t length) override {
    buffer_.append(bytes, bytes + length);
  }

private:
  InlineByteVector buffer_;
};

// Creates the two console streams and their lock; later calls do nothing.
void startConsoleStreams();
// Destroys the console lock (the module never calls it: the streams live to process exit).
void stopConsoleStreams();
OutputStream& consoleOutputStream();
OutputStream& consoleErrorStream();

}  // namespace vorna
