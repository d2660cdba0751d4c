// The attribute names that standard-library declarations carry, marking the functions
// the compiler implements itself.
#pragma once

#include <cstdint>

#include "support/StringRef.h"

namespace vorna {

class IdentifierInfo;

enum class StdlibAttributeKind : std::uint32_t {
#define STDLIB_ATTRIBUTE(NAME, TEXT) NAME,
#include "frontend/StdlibAttributes.def"
  OTHER,
};

// The kind of an attribute name, compared exactly (case matters); null is an internal error.
StdlibAttributeKind getStdlibAttributeKind(const IdentifierInfo* name);
StdlibAttributeKind getStdlibAttributeKind(StringRef name);
const char* getStdlibAttributeName(StdlibAttributeKind kind);

}  // namespace vorna
