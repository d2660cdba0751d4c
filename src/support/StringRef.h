// A text pointer and a length; owns nothing.
#pragma once

#include <cstdint>
#include <cstring>

namespace vorna {

class StringRef {
public:
  constexpr StringRef() = default;
  constexpr StringRef(const char* text, std::uint32_t length) : text_(text), length_(length) {}
  StringRef(const char* text)  // NOLINT: implicit from a NUL-terminated text
      : text_(text), length_(text ? static_cast<std::uint32_t>(std::strlen(text)) : 0) {}

  const char* data() const { return text_; }
  std::uint32_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  const char* begin() const { return text_; }
  const char* end() const { return text_ + length_; }
  char operator[](std::uint32_t i) const { return text_[i]; }

  void clear() {
    text_ = nullptr;
    length_ = 0;
  }
  void set(const char* text, std::uint32_t length) {
    text_ = text;
    length_ = length;
  }
  void assign(const StringRef& other) { *this = other; }

  bool equals(StringRef other) const {
    return length_ == other.length_ && (length_ == 0 || std::memcmp(text_, other.text_, length_) == 0);
  }
  friend bool operator==(StringRef a, StringRef b) { return a.equals(b); }
  // Byte-wise order, shorter first on a common prefix.
  int compare(StringRef other) const {
    std::uint32_t n = length_ < other.length_ ? length_ : other.length_;
    int c = n ? std::memcmp(text_, other.text_, n) : 0;
    if (c != 0) return c;
    return length_ < other.length_ ? -1 : (length_ > other.length_ ? 1 : 0);
  }
  friend bool operator<(StringRef a, StringRef b) { return a.compare(b) < 0; }
  bool startsWith(StringRef prefix) const {
    return prefix.length_ <= length_ && (prefix.length_ == 0 || std::memcmp(text_, prefix.text_, prefix.length_) == 0);
  }

private:
  const char* text_ = nullptr;
  std::uint32_t length_ = 0;
};

// Byte-wise order of NUL-terminated names; a null name orders first. Sets of names order
// by text, never by where the texts were allocated.
struct TextLess {
  bool operator()(const char* a, const char* b) const {
    if (a == nullptr || b == nullptr) return a == nullptr && b != nullptr;
    return std::strcmp(a, b) < 0;
  }
};

}  // namespace vorna
