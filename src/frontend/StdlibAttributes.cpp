// The standard-library attribute names and their lookup.
#include "frontend/StdlibAttributes.h"

#include "preprocessor/IdentifierTable.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Maps attribute spellings to their kinds and back through one array, whose index doubles as the
// enumerator's value.
constexpr const char* ATTRIBUTE_NAMES[] = {
#define STDLIB_ATTRIBUTE(NAME, TEXT) TEXT,
#include "frontend/StdlibAttributes.def"
};
constexpr std::uint32_t ATTRIBUTE_NAME_COUNT = sizeof(ATTRIBUTE_NAMES) / sizeof(ATTRIBUTE_NAMES[0]);
// The array and the enum expand the same .def list, so OTHER, placed last, must equal the entry
// count for the casts between index and kind to hold.
static_assert(ATTRIBUTE_NAME_COUNT == static_cast<std::uint32_t>(StdlibAttributeKind::OTHER));

}  // namespace

StdlibAttributeKind getStdlibAttributeKind(StringRef name) {
  for (std::uint32_t i = 0; i < ATTRIBUTE_NAME_COUNT; ++i) {
    if (name == StringRef(ATTRIBUTE_NAMES[i])) return static_cast<StdlibAttributeKind>(i);
  }
  return StdlibAttributeKind::OTHER;
}

StdlibAttributeKind getStdlibAttributeKind(const IdentifierInfo* name) {
  checkInternal(name != nullptr);
  return getStdlibAttributeKind(name->getNameRef());
}

const char* getStdlibAttributeName(StdlibAttributeKind kind) {
  auto index = static_cast<std::uint32_t>(kind);
  // OTHER and anything above it have no spelling and give null.
  return index < ATTRIBUTE_NAME_COUNT ? ATTRIBUTE_NAMES[index] : nullptr;
}

}  // namespace vorna
