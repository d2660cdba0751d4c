// The exported set-up, compile and release functions.
#include <cstring>

#include "driver/CompileRecord.h"
#include "driver/CompilerDriver.h"
#include "driver/CompilerIdentity.h"
#include "driver/DefaultCallbacks.h"
#include "interface/GlobalState.h"
#include "interface/OutputRegistry.h"
#include "support/FatalError.h"
#include "support/MessageLanguage.h"
#include "support/ThreadSlots.h"
#include "vorna/vorna.h"

namespace vorna {

namespace {

// The thread's slots as an exported function found them, put back however it ends: a
// fatal error never leaves the thread pointing at a compile that is gone.
class ThreadStateGuard {
public:
  ThreadStateGuard()
      : allocator_(peekCurrentAllocator()),
        compiler_(getCurrentCompiler()),
        record_(getCurrentCompileRecord()),
        language_(getThreadSlot(&messageLanguageKey)),
        irContext_(getThreadSlot(&irContextKey)) {}
  ~ThreadStateGuard() {
    setCurrentAllocator(allocator_);
    setCurrentCompiler(compiler_);
    setCurrentCompileRecord(record_);
    setThreadSlot(&messageLanguageKey, language_);
    setThreadSlot(&irContextKey, irContext_);
  }
  ThreadStateGuard(const ThreadStateGuard&) = delete;
  ThreadStateGuard& operator=(const ThreadStateGuard&) = delete;

  // A compile started inside another one on this thread (from a client callback) gets
  // slots of its own: the outer compile's message language and IR context come back
  // when it returns.
  void clearForNestedCompile() {
    setThreadSlot(&messageLanguageKey, MESSAGE_LANGUAGE_NONE);
    setThreadSlot(&irContextKey, 0);
  }

private:
  AllocatorContext* allocator_;
  CompilerBase* compiler_;
  CompileRecord* record_;
  ThreadSlotWord language_;
  ThreadSlotWord irContext_;
};

}  // namespace

}  // namespace vorna

using namespace vorna;

extern "C" {

int32_t vornaSetAllocator(VornaAllocateCallback allocate, VornaFreeCallback free) {
  startModule();
  if (allocate == nullptr || free == nullptr) return -1;
  installAllocationCallbacks(allocate, free);

  ThreadStateGuard saved;
  // Nothing here may unwind into a caller's recovery point through a client frame: a
  // fatal error ends the process, as it does for any call without a recovery point.
  RecoveryScope noRecovery(nullptr);
  GlobalAllocatorContext* global = getGlobalAllocatorContext();
  MutexLock hold(&global->lock);
  setCurrentAllocator(global);
  // A registry that exists keeps its live outputs: replacing it would lose them.
  if (global->registry == nullptr) global->registry = makeObject<OutputRegistry>();
  return 0;
}

void vornaInitializeOptions(CompileOptions* options) {
  if (options == nullptr) return;
  std::memset(options, 0, sizeof *options);
  options->entryFunctionName = "main";
  options->optimizationLevel = 3;
  options->fastmath = 1;
  options->fastint = 1;
  options->warningLevel = 1;
}

void vornaInitializeCallbacks(CompileCallbacks* callbacks, uint32_t mode) {
  if (callbacks == nullptr) return;
  if (mode == VORNA_CALLBACKS_DEFAULT) fillDefaultCallbacks(callbacks);
  else std::memset(callbacks, 0, sizeof *callbacks);
}

const char* vornaGetVersionString(void) { return VERSION_TEXT; }

const CompileOutput* vornaCompileProgram(const CompileOptions* options,
                                         const CompileCallbacks* callbacks) {
  startModule();
  if (options == nullptr) return nullptr;
  if (callbacks != nullptr && callbacks->openFile == nullptr) return nullptr;

  GlobalAllocatorContext* global = getGlobalAllocatorContext();
  ThreadStateGuard saved;
  RecoveryPoint recoveryPoint;
  RecoveryScope recovery(&recoveryPoint);
  CompileRecord* record = nullptr;
  LibraryCompiler* compiler = nullptr;
  try {
    {
      MutexLock hold(&global->lock);
      // Before the first vornaSetAllocator and after vornaReleaseAllOutputs there is no
      // registry to enter the output in.
      if (global->registry == nullptr) return nullptr;
      saved.clearForNestedCompile();
      setCurrentAllocator(global);
      record = makeObject<CompileRecord>();
      if (compileMemoryIsPooled())
        initPoolingAllocatorContext(record);
      else
        initAllocatorContext(record);
      record->ownerMarker = getThreadMarker();
      record->previous = getCurrentCompileRecord();

      setCurrentAllocator(record);
      compiler = makeObject<LibraryCompiler>(callbacks);
      compiler->setRecord(record);
      record->compiler = compiler;

      setCurrentAllocator(global);
      global->registry->entries.emplace(compiler->getOutput(), record);
      record->running = true;

      setCurrentAllocator(record);
      setCurrentCompileRecord(record);
      setCurrentCompiler(compiler);
    }

    CompilerIdentity identity(COMPILER_NAME, 2, 0, 0, getCompilerRevision());
    compiler->setup(options, &identity);
    compiler->compile();
    checkInternal(record->compiler == compiler);

    record->previous = nullptr;
    record->ownerMarker = 0;
    {
      // Read under the lock by whoever releases outputs on another thread.
      MutexLock hold(&global->lock);
      record->running = false;
    }
    return compiler->getOutput();
  } catch (const FatalErrorSignal&) {
    // The client never sees this compile's output: free it now.
    discardFailedCompile(global, record, compiler);
    return &STATIC_FAILURE_OUTPUT;
  }
}

void vornaReleaseCompileOutput(const CompileOutput* output) {
  if (output == &STATIC_FAILURE_OUTPUT || output == nullptr) return;
  startModule();
  GlobalAllocatorContext* global = getGlobalAllocatorContext();
  ThreadStateGuard saved;
  RecoveryPoint recoveryPoint;
  RecoveryScope recovery(&recoveryPoint);
  try {
    // Found and destroyed under one hold of the lock, so that two threads releasing the
    // same output cannot both reach it.
    MutexLock hold(&global->lock);
    CompileRecord* record = findRegisteredCompile(global, output);
    // An unknown output is ignored, and so is one whose compile is still running.
    if (record == nullptr || record->running) return;
    destroyCompile(global, record->compiler);
  } catch (const FatalErrorSignal&) {
    // The release ends without further effect.
  }
}

void vornaReleaseAllOutputs(void) {
  startModule();
  ThreadStateGuard saved;
  RecoveryScope noRecovery(nullptr);
  GlobalAllocatorContext* global = getGlobalAllocatorContext();
  MutexLock hold(&global->lock);
  if (global->registry == nullptr) return;
  setCurrentAllocator(global);
  {
    Vector<CompileRecord*> records;
    for (auto& entry : global->registry->entries)
      if (!entry.second->running) records.push_back(entry.second);
    for (CompileRecord* record : records) destroyCompile(global, record->compiler);
    checkInternal(peekCurrentAllocator() == global);
  }
  // A compile still running (a client callback or another thread called this) keeps the
  // registry, so that its output can be released when it returns.
  if (global->registry->entries.empty()) {
    destroyObject(global->registry);
    global->registry = nullptr;
  }
}

}  // extern "C"
