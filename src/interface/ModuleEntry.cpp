// The module entries the loader calls, and the start-up that precedes any other call.
#include "encoder/EmissionLayoutWalk.h"
#include "interface/GlobalState.h"
#include "support/ThreadSlots.h"
#include "vorna/vorna.h"

namespace vorna {

void startModule() {
  // The runtime's slots come first, so the compile slots follow them in slot order.
  static const bool started = [] {
    startSupportRuntime();
    setUpGlobalState(1);
    setUpGlobalLock(1);
    installBackEndCallees();
    return true;
  }();
  (void)started;
}

namespace {
// The host loads the library without calling moduleStart: start when it is loaded.
[[gnu::constructor]] void startModuleAtLoad() { startModule(); }
}  // namespace

}  // namespace vorna

extern "C" {

int32_t moduleStart(uint32_t, const void*) {
  vorna::startModule();
  return 0;
}

int32_t moduleStop(uint32_t, const void*) { return 0; }

int32_t moduleExit(uint32_t, const void*) { return 0; }

}  // extern "C"
