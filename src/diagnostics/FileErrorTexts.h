// The texts that the file loaders hand back when a file cannot be read or written; they
// are not diagnostics, but the second argument of the core "could not open" messages.
#pragma once

#include <cstdint>

#include "diagnostics/DiagnosticIds.h"

namespace vorna {

// The text of an index in the thread's message language; an index above the table or a
// language other than English or Japanese is an internal error.
const char* getFileErrorText(std::uint32_t index);

inline const char* getFileErrorText(FileErrorText text) {
  return getFileErrorText(static_cast<std::uint32_t>(text));
}

}  // namespace vorna
