// Registration of live compiles and their destruction.
#pragma once

#include "interface/GlobalState.h"

namespace vorna {

// The record registered for an output, or null. Needs the global lock.
CompileRecord* findRegisteredCompile(GlobalAllocatorContext* context, const CompileOutput* output);

// Destroys a registered compile that is not running: the compiler object (everything it
// allocated, through its own record as allocator context), its registry entry and its
// record. Takes the global lock. A null compiler is ignored; a compiler whose entry or
// record does not match is an internal error.
void destroyCompile(GlobalAllocatorContext* context, LibraryCompiler* compiler);

// Frees what a compile that ended in a fatal error left: its entry (when it was
// registered), its compiler object (when it was made) and its record. Never raises.
void discardFailedCompile(GlobalAllocatorContext* context, CompileRecord* record,
                          LibraryCompiler* compiler);

}  // namespace vorna
