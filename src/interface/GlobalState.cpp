// The module's global state and its start-up steps.
#include "interface/GlobalState.h"

#include <atomic>

#include "driver/CompileRecord.h"
#include "support/ThreadSlots.h"

namespace vorna {

namespace {

GlobalAllocatorContext globalAllocatorContext;

// Under AddressSanitizer a compile takes each block from the client, so that a block used
// after it was freed is caught where a pool would hand it out again unnoticed; the pool's
// own tests switch it on.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool POOL_COMPILE_MEMORY_BY_DEFAULT = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool POOL_COMPILE_MEMORY_BY_DEFAULT = false;
#else
constexpr bool POOL_COMPILE_MEMORY_BY_DEFAULT = true;
#endif
#else
constexpr bool POOL_COMPILE_MEMORY_BY_DEFAULT = true;
#endif
std::atomic<bool> compileMemoryPooling{POOL_COMPILE_MEMORY_BY_DEFAULT};

// Start-up counters of the three parts of the global state.
int lockUsers = 0;
int compilerKeyUsers = 0;
int recordKeyUsers = 0;

const OutputDiagnostic STATIC_FAILURE_DIAGNOSTIC = {VORNA_DIAGNOSTIC_ERROR, 403, nullptr,
                                                    "fatal internal error"};

void setUpLock(int phase) {
  if (phase == 1) {
    if (++lockUsers == 1) {
      initAllocatorContext(&globalAllocatorContext);
      globalAllocatorContext.lock.create();
      globalAllocatorContext.registry = nullptr;
    }
  } else if (phase == 0) {
    if (--lockUsers == 0) {
      globalAllocatorContext.lock.destroy();
      destroyAllocatorContext(&globalAllocatorContext);
    }
  }
}

}  // namespace

const CompileOutput STATIC_FAILURE_OUTPUT = {nullptr, 0, 1, &STATIC_FAILURE_DIAGNOSTIC};

const char VERSION_TEXT[] =
    "libvornacg_version: SDK 2.0.0, "
    "//vorna/sdk/branches/release_200/compiler/cg r12772, "
    "//vorna/sdk/branches/release_200/runtime/libvornacg r75519";

GlobalAllocatorContext* getGlobalAllocatorContext() { return &globalAllocatorContext; }

void setCompileMemoryPooling(bool pooling) { compileMemoryPooling.store(pooling, std::memory_order_relaxed); }

bool compileMemoryIsPooled() { return compileMemoryPooling.load(std::memory_order_relaxed); }

void setUpGlobalState(int phase) {
  if (phase == 1) {
    setUpLock(1);
    if (++compilerKeyUsers == 1) manageThreadSlotKey(&currentCompilerKey, 1);
    if (++recordKeyUsers == 1) manageThreadSlotKey(&currentCompileRecordKey, 1);
  } else if (phase == 0) {
    if (--recordKeyUsers == 0) manageThreadSlotKey(&currentCompileRecordKey, 0);
    if (--compilerKeyUsers == 0) manageThreadSlotKey(&currentCompilerKey, 0);
    setUpLock(0);
  }
}

void setUpGlobalLock(int phase) { setUpLock(phase); }

}  // namespace vorna
