// The name and version words under which the compiler identifies itself.
#pragma once

#include <cstdint>

#include "support/InlineVector.h"

namespace vorna {

inline constexpr char COMPILER_NAME[] = "TARN Cg Compiler (runtime version)";

// The source revision of this compiler: the last version word and the first revision in
// the version text.
std::uint32_t getCompilerRevision();

class CompilerIdentity {
public:
  CompilerIdentity(const char* name, std::uint32_t major, std::uint32_t minor,
                   std::uint32_t patch, std::uint32_t revision);
  CompilerIdentity(const CompilerIdentity&) = default;
  CompilerIdentity& operator=(const CompilerIdentity&) = default;
  virtual ~CompilerIdentity();

  const char* getName() const { return name_; }
  // Index 0 to 3.
  std::uint32_t getVersionWord(std::uint32_t index) const { return words_[index]; }
  // Replaces `out` with the four words as "%d.%d.%d.%d" followed by a NUL that counts in
  // the vector's size.
  void formatVersion(InlineByteVector& out) const;

private:
  const char* name_;
  std::uint32_t words_[4];
};

}  // namespace vorna
