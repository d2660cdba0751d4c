// The Cg dialect's type-name spelling and mode queries.
#include "diagnostics/CgDialect.h"

#include <cstring>

#include "support/FatalError.h"
#include "support/NumericConstants.h"

namespace vorna {

// Tells whether a compile stops after preprocessing, and spells scalar type names for diagnostic
// arguments. The meaning of a mode depends on its family: the standard family tests for mode 2,
// the restricted one for mode 1, and an unknown family is a fatal error.
bool LanguageDialect::isPreprocessOnly() const {
  switch (family_) {
  case DIALECT_STANDARD:
    return mode_ == DIALECT_MODE_PREPROCESS_ONLY;
  case DIALECT_RESTRICTED:
    return mode_ == DIALECT_MODE_CGFX;
  default:
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

void CgDialect::formatScalarTypeName(InlineByteVector& out, std::uint32_t code, std::uint32_t count,
                                     bool clearFirst) const {
  static const char* const SCALAR_NAMES[] = {"bool", "double", "float", "half", "fixed",
                                             "long", "int",    "short", "char"};
  constexpr std::uint32_t FIRST_UNSIGNED = 9;
  constexpr std::uint32_t SIGNED_OF_UNSIGNED = 4;  // 9 is "unsigned " and the name of 5
  constexpr std::uint32_t CODE_LIMIT = 13;

  if (clearFirst) out.clear();
  if (code >= CODE_LIMIT) raiseFatalError(FATAL_INTERNAL_ERROR);
  if (code >= FIRST_UNSIGNED) {
    static const char UNSIGNED_PREFIX[] = "unsigned ";
    // sizeof counts the literal's NUL; taking 1 off keeps it from splitting the prefix from the
    // name.
    out.append(UNSIGNED_PREFIX, UNSIGNED_PREFIX + sizeof UNSIGNED_PREFIX - 1);
    // Code 10 becomes 6, which gives "unsigned int".
    code -= SIGNED_OF_UNSIGNED;
  }
  const char* name = SCALAR_NAMES[code];
  out.append(name, name + std::strlen(name));
  if (count != 1) {
    IntegerConstant number;
    number.initUnsigned(32, count);
    // appendText ends the digits with its own NUL, so just the other branch has to add one.
    number.appendText(out, 10, false, false);
  } else {
    out.push_back('\0');
  }
}

UniquePtr<CgDialect> createCgDialect(std::uint32_t mode) {
  return makeUnique<CgDialect>(DIALECT_STANDARD, mode);
}

}  // namespace vorna
