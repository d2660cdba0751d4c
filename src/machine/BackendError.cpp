// The back end's error exit.
#include "machine/BackendError.h"

#include "machine/BackendState.h"
#include "platform/Platform.h"
#include "support/FatalError.h"

namespace vorna {

// Ends back-end work on an error by one of three routes, chosen from two flags in the state. While
// armed, it throws BackendUnwind with the error's details, and this test comes first. A retired
// state raises a fatal internal error instead, and with neither flag, or no state at all, the
// process exits.
void raiseBackendError(BackendState* state, std::uint32_t code, const char* message, const char* file,
                       std::uint32_t line) {
  if (state != nullptr && state->errorJumpArmed != 0)
    throw BackendUnwind{state, code, message, file, line};
  if (state != nullptr && state->errorExitRetired != 0) raiseFatalError(FATAL_INTERNAL_ERROR);
  // Nobody can resume: end the module the way the platform's abort does.
  platform::exitProcess(134);
}

void raiseBackendErrorInCore(BackendState* state) {
  raiseBackendError(state, BACKEND_ERROR_INTERNAL, nullptr, "", 0);
}

void raiseBlockInternalError(BackendState* state) {
  raiseBackendError(state, BACKEND_ERROR_INTERNAL, nullptr, "", 0);
}

void raiseEdgeInternalError(BackendState* state) {
  raiseBackendError(state, BACKEND_ERROR_INTERNAL, nullptr, "", 0);
}

// Clearing the retired mark means that after a later disarm an error exits the process.
void armBackendErrorExit(BackendState* state) {
  state->errorJumpArmed = 1;
  state->errorExitRetired = 0;
}

void disarmBackendErrorExit(BackendState* state) { state->errorJumpArmed = 0; }

// Disarming is needed too, since an armed state would still throw.
void retireBackendErrorExit(BackendState* state) {
  state->errorJumpArmed = 0;
  state->errorExitRetired = 1;
}

}  // namespace vorna
