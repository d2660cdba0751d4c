// The fatal-error path: internal consistency failures and exhausted memory end the
// current exported call at the recovery point it registered.
#pragma once

#include <cstdint>

namespace vorna {

// Codes handed to raiseFatalError.
enum FatalErrorCode : std::uint32_t {
  FATAL_INTERNAL_ERROR = 1,
  FATAL_OUT_OF_MEMORY = 2,
};

// The per-thread resume point of the fatal-error path. An exported entry keeps one on
// its stack while it works; raiseFatalError unwinds to the entry that registered it,
// running destructors on the way (so held locks open and owned memory returns).
struct RecoveryPoint {
  std::uint32_t code = 0;  // the code of the last fatal error resumed here
};

// Thrown by raiseFatalError; caught only by the exported entries that register a
// RecoveryPoint. Deliberately not a std::exception: nothing else may catch it by accident.
struct FatalErrorSignal {
  std::uint32_t code;
};

// Ends the current compile. With a registered recovery point the call unwinds to it;
// without one the process ends through the platform.
[[noreturn]] void raiseFatalError(std::uint32_t code);

// Registers (or, with null, unregisters) the calling thread's recovery point.
void setRecoveryPoint(RecoveryPoint* point);
RecoveryPoint* getRecoveryPoint();

// Registers a recovery point for a scope and puts back the one it replaced, so that an
// entry reached from inside another one leaves the outer registration intact.
class RecoveryScope {
public:
  explicit RecoveryScope(RecoveryPoint* point);
  ~RecoveryScope();
  RecoveryScope(const RecoveryScope&) = delete;
  RecoveryScope& operator=(const RecoveryScope&) = delete;

private:
  RecoveryPoint* previous_;
};

// Checks an invariant that must hold in every build; a failure is an internal error.
inline void checkInternal(bool condition) {
  if (!condition) raiseFatalError(FATAL_INTERNAL_ERROR);
}

}  // namespace vorna
