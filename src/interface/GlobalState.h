// The module's global state: the global allocator context with its lock and the registry
// of live outputs, the static failure output and the version text.
#pragma once

#include <cstdint>

#include "support/Containers.h"
#include "support/Memory.h"
#include "support/Mutex.h"
#include "vorna/vorna.h"

namespace vorna {

struct CompileRecord;
class LibraryCompiler;

// Live outputs by address, each with the record of its compile.
struct OutputRegistry {
  Map<const CompileOutput*, CompileRecord*> entries;
};

// The allocator context of the exported functions while they work on module data. Plain
// storage: the global instance is usable before any constructor of the module runs.
struct GlobalAllocatorContext : AllocatorContext {
  // Guards the registry and every switch to this context; its holder may take it again.
  Mutex lock;
  // Null before the first vornaSetAllocator and after vornaReleaseAllOutputs.
  OutputRegistry* registry;
};

GlobalAllocatorContext* getGlobalAllocatorContext();

// Whether a compile serves its module memory from a pool of its own (the default, but for
// builds under AddressSanitizer) or takes each block from the client. Tests that fail every
// client allocation of a compile in turn switch pooling off, so that every allocation site
// meets a failure.
void setCompileMemoryPooling(bool pooling);
bool compileMemoryIsPooled();

// The output of every compile that ended in a fatal error; never registered or freed.
extern const CompileOutput STATIC_FAILURE_OUTPUT;

extern const char VERSION_TEXT[];

// Phase 1 creates the global lock and the slots of the current compiler and compile
// record (each part once, counted); phase 0 undoes them in reverse.
void setUpGlobalState(int phase);
// The lock part of setUpGlobalState alone.
void setUpGlobalLock(int phase);

// Runs the module's start-up once per process, before first use; safe from any thread.
void startModule();

}  // namespace vorna
