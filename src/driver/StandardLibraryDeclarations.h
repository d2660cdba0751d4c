// The Cg declarations of the standard-library functions. Every compile declares them from
// their table (frontend/StdlibDeclarationTable.h), made while the module is compiled, and
// places them in "<internal>".
#pragma once

#include <cstdint>

#include "frontend/StdlibDeclarationTable.h"

namespace vorna {

// NUL-terminated; the n-th declaration names the n-th function of the precompiled library,
// so neither the order nor the parameter names may change.
extern const char standardLibraryDeclarations[];
// The length of the text without its NUL.
extern const std::uint32_t standardLibraryDeclarationsLength;
// The prototypes of the text. A text that is not a list of distinct plain prototypes
// fails the build of the module.
extern const StdlibDeclarationTable standardLibraryDeclarationTable;

} // namespace vorna
