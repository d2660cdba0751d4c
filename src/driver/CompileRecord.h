// The record of one live compile, which is also the allocator context of everything the
// compile allocates, and the thread slots that name the compile running on a thread.
#pragma once

#include <cstdint>

#include "support/PooledMemory.h"
#include "support/ThreadSlots.h"

namespace vorna {

class CompilerBase;
class LibraryCompiler;

struct CompileRecord : PoolingAllocatorContext {
  LibraryCompiler* compiler = nullptr;
  // The thread marker at creation (always 0); a non-zero marker would mean the record
  // belongs to a thread that is still working on it.
  std::uint64_t ownerMarker = 0;
  // The record that was current on the thread when this compile began.
  CompileRecord* previous = nullptr;
  // Set from registration until the compile call returns. A running compile is reachable
  // from its thread's slots, so nothing may destroy it under its feet (a client callback
  // that releases all outputs, or another thread doing so).
  bool running = false;
};

// Allocated by the module's start-up, after the runtime's own four slots.
extern ThreadSlotKey currentCompilerKey;
extern ThreadSlotKey currentCompileRecordKey;

// Null when no compile runs on the calling thread.
CompilerBase* getCurrentCompiler();
void setCurrentCompiler(CompilerBase* compiler);
CompileRecord* getCurrentCompileRecord();
void setCurrentCompileRecord(CompileRecord* record);

}  // namespace vorna
