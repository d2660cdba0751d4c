// The registry of live outputs.
#include "interface/OutputRegistry.h"

#include "driver/CompileRecord.h"
#include "driver/CompilerDriver.h"
#include "support/FatalError.h"

namespace vorna {

// Finds live compiles by output address and takes them down, either through their registry entry
// or after a failure part of the way through. Both teardowns destroy the compiler under its own
// record's allocator context, then end that context, and free the record last. The lookup takes no
// lock itself, so its caller must hold the global one.
CompileRecord* findRegisteredCompile(GlobalAllocatorContext* context, const CompileOutput* output) {
  if (context->registry == nullptr || output == nullptr) return nullptr;
  auto& entries = context->registry->entries;
  auto found = entries.find(output);
  return found == entries.end() ? nullptr : found->second;
}

void destroyCompile(GlobalAllocatorContext* context, LibraryCompiler* compiler) {
  if (compiler == nullptr) return;
  // Callers may already hold this lock; taking it again relies on the mutex allowing that.
  MutexLock hold(&context->lock);
  checkInternal(context->registry != nullptr);
  auto& entries = context->registry->entries;
  auto entry = entries.find(compiler->getOutput());
  checkInternal(entry != entries.end());
  CompileRecord* record = entry->second;
  checkInternal(record != nullptr && record->compiler == compiler && compiler->getRecord() == record);
  checkInternal(record->ownerMarker == 0 && !record->running);

  AllocatorContextScope global(context);
  {
    // Everything the compile allocated goes back through its own context.
    AllocatorContextScope own(record);
    destroyObject(compiler);
  }
  // The iterator found earlier is used, since the compiler that supplied the key is gone.
  entries.erase(entry);
  destroyAllocatorContext(record);
  destroyObject(record);
}

void discardFailedCompile(GlobalAllocatorContext* context, CompileRecord* record,
                          LibraryCompiler* compiler) {
  if (record == nullptr) return;
  try {
    MutexLock hold(&context->lock);
    AllocatorContextScope global(context);
    // The failure may have come before the compiler or its entry existed, so each is checked
    // separately.
    if (context->registry != nullptr && compiler != nullptr) {
      auto& entries = context->registry->entries;
      auto entry = entries.find(compiler->getOutput());
      if (entry != entries.end() && entry->second == record) entries.erase(entry);
    }
    if (compiler != nullptr) {
      AllocatorContextScope own(record);
      destroyObject(compiler);
    }
    destroyAllocatorContext(record);
    destroyObject(record);
  } catch (const FatalErrorSignal&) {
    // Only a kernel refusing the lock gets here; what is left stays unreachable.
  }
}

}  // namespace vorna
