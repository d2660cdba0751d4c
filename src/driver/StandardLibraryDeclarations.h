// The Cg declarations of the standard-library functions that every compile reads as "<internal>".
#pragma once

#include <cstdint>

namespace vorna {

// NUL-terminated; the n-th declaration names the n-th function of the precompiled library,
// so neither the order nor the parameter names may change.
extern const char standardLibraryDeclarations[];
// The length of the text without its NUL.
extern const std::uint32_t standardLibraryDeclarationsLength;

} // namespace vorna
