// Type names for messages.
#include "support/TypeNameFormatter.h"

#include <cstring>

#include "support/FatalError.h"

namespace vorna {

namespace {

// By scalar kind: bool, fp64, fp32, fp16, fx10, the signed and then the unsigned integers.
constexpr const char* BASE_NAMES[TypeNameFormatter::SCALAR_KIND_LIMIT] = {
    "bool", "double", "float", "half", "fixed", "long", "int",
    "short", "char",   "long",  "int",  "short", "char"};
// Kinds 9 to 12 repeat the names of kinds 5 to 8, and formatVectorType puts "unsigned " before
// them.
constexpr std::uint32_t FIRST_UNSIGNED_KIND = 9;

// Leaves the NUL out, so that pieces can follow one another.
void appendText(InlineByteVector& buffer, const char* text) {
  buffer.append(text, text + std::strlen(text));
}

}  // namespace

void TypeNameFormatter::formatVectorType(InlineByteVector& buffer, std::uint32_t scalarKind,
                                         std::uint32_t componentCount, bool clear) const {
  checkInternal(scalarKind < SCALAR_KIND_LIMIT);
  if (clear) buffer.clear();
  // Without this, text appended to an earlier name would sit behind its NUL and be invisible to C
  // string readers.
  if (!buffer.empty() && buffer.back() == '\0') buffer.pop_back();
  if (scalarKind >= FIRST_UNSIGNED_KIND) appendText(buffer, "unsigned ");
  appendText(buffer, BASE_NAMES[scalarKind]);
  if (componentCount != 1) {
    // A 32-bit count has at most ten digits.
    char digits[12];
    std::uint32_t length = 0;
    std::uint32_t rest = componentCount;
    // Digits come out lowest first and are pushed in reverse: 16 is stored as '6', '1'. A count of
    // 0 still yields one digit.
    do {
      digits[length++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    while (length != 0) buffer.push_back(digits[--length]);
  }
  buffer.push_back('\0');
}

}  // namespace vorna
