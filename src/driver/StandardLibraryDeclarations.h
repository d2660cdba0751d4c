// The Cg declarations of the standard-library functions. Every compile declares them from the
// table the module reads of them once (frontend/StdlibDeclarationTable.h), placed in
// "<internal>".
#pragma once

#include <cstdint>

namespace vorna {

// NUL-terminated; the n-th declaration names the n-th function of the precompiled library,
// so neither the order nor the parameter names may change.
extern const char standardLibraryDeclarations[];
// The length of the text without its NUL.
extern const std::uint32_t standardLibraryDeclarationsLength;

} // namespace vorna
