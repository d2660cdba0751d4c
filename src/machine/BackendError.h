// The back end's error exit: every failure inside the machine layer leaves through it.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;

enum BackendErrorCode : std::uint32_t {
  BACKEND_ERROR_USER = 1,
  BACKEND_ERROR_TOO_MANY_INSTRUCTIONS = 6,
  BACKEND_ERROR_DESCRIPTION_LIMIT = 7,
  BACKEND_ERROR_INTERNAL = 8,
  BACKEND_ERROR_OUT_OF_MEMORY = 9,
  BACKEND_ERROR_OUTPUT_PLACEMENT = 10,
  BACKEND_ERROR_OUT_OF_REGISTERS = 11,
};

// Thrown by raiseBackendError while the exit is armed. Only the code generator, which
// arms the exit around its compile, catches it; like the fatal-error signal it is not a
// std::exception so that nothing else catches it by accident. Everything the back end
// allocated stays on the state's arena list and is released with the state.
struct BackendUnwind {
  BackendState* state;
  std::uint32_t code;
  const char* message;  // the text of a user failure, else null
  const char* file;     // "" for internal errors, null for user failures
  std::uint32_t line;
};

// Leaves the back end and never returns: armed, by unwinding to the code generator;
// after a finished compile (see retireBackendErrorExit), through raiseFatalError; with
// no state or an exit that was never armed, by ending the module.
[[noreturn]] void raiseBackendError(BackendState* state, std::uint32_t code, const char* message,
                                    const char* file, std::uint32_t line);

// The internal-error exit of the machine core; the block walker and the edge functions
// have their own copies so that a failure there is told apart in a debugger.
[[noreturn]] void raiseBackendErrorInCore(BackendState* state);
[[noreturn]] void raiseBlockInternalError(BackendState* state);
[[noreturn]] void raiseEdgeInternalError(BackendState* state);

// Checks a back-end invariant; a failure is BACKEND_ERROR_INTERNAL.
inline void checkBackend(BackendState* state, bool condition) {
  if (!condition) raiseBackendErrorInCore(state);
}

// Arms the exit: from now on a raise unwinds with a BackendUnwind. The code generator
// calls it right before the try block that catches the unwind.
void armBackendErrorExit(BackendState* state);
// Disarms the exit (a raise then ends the module).
void disarmBackendErrorExit(BackendState* state);
// After a successful compile nobody catches a BackendUnwind any more; a later raise (from
// release or from a stray query) becomes an internal fatal error of the compile instead.
void retireBackendErrorExit(BackendState* state);

}  // namespace vorna
