// The compiler's name and version.
#include "driver/CompilerIdentity.h"

#include "platform/Platform.h"

namespace vorna {

std::uint32_t getCompilerRevision() { return 12772; }

CompilerIdentity::CompilerIdentity(const char* name, std::uint32_t major, std::uint32_t minor,
                                   std::uint32_t patch, std::uint32_t revision)
    : name_(name), words_{major, minor, patch, revision} {}

CompilerIdentity::~CompilerIdentity() = default;

void CompilerIdentity::formatVersion(InlineByteVector& out) const {
  // Four ten-digit words, their signs, three dots and the NUL.
  char text[48];
  int length = platform::formatText(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(words_[0]),
                                    static_cast<int>(words_[1]), static_cast<int>(words_[2]),
                                    static_cast<int>(words_[3]));
  out.clear();
  out.append(text, text + length + 1);
}

}  // namespace vorna
