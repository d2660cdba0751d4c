// The module's own file callbacks: they read the host's files through the
// NativeFileSystem of the compile running on the calling thread.
#pragma once

#include <cstdint>

#include "vorna/vorna.h"

namespace vorna {

class CompilerBase;
class NativeFileSystem;

SourceFile* defaultOpenFile(const char* fileName, const DiagnosticLocation* includedFrom,
                            const CompileOptions* options, const char** errorText);
void defaultReleaseFile(SourceFile* file, const CompileOptions* options);
const char* defaultLocateFile(const char* fileName, const DiagnosticLocation* includedFrom,
                              std::uint32_t pathCount, const char* const* paths,
                              const CompileOptions* options, const char** errorText);
const char* defaultQueryPath(const char* fileName, const DiagnosticLocation* includedFrom,
                             const CompileOptions* options);
void defaultFreeString(const char* text, const CompileOptions* options);
std::uint32_t defaultGetFileTimes(const SourceFile* file, std::uint32_t reserved0,
                                  std::uint32_t reserved1, std::uint64_t* firstTime,
                                  std::uint64_t* secondTime);

// Stores the six defaults in slot order.
void fillDefaultCallbacks(CompileCallbacks* callbacks);

// The compiler's NativeFileSystem, made on first use and owned under "nativeFileSystem";
// null when that name holds an object of another class.
NativeFileSystem* getNativeFileSystem(CompilerBase* compiler);

}  // namespace vorna
