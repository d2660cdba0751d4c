// The fatal-error path.
#include "support/FatalError.h"

#include "platform/Platform.h"
#include "support/ThreadSlots.h"

namespace vorna {

void raiseFatalError(std::uint32_t code) {
  RecoveryPoint* point = getRecoveryPoint();
  // The mask keeps the exit status between 128 and 255: FATAL_OUT_OF_MEMORY, 2, exits with 130.
  if (point == nullptr) platform::exitProcess(128 + static_cast<int>(code & 0x7F));
  point->code = code;
  throw FatalErrorSignal{code};
}

void setRecoveryPoint(RecoveryPoint* point) { setThreadSlotPointer(&recoveryPointKey, point); }

RecoveryPoint* getRecoveryPoint() { return getThreadSlotPointer<RecoveryPoint>(&recoveryPointKey); }

// The old registration is read before the body replaces it, so nested scopes must end in reverse
// order.
RecoveryScope::RecoveryScope(RecoveryPoint* point) : previous_(getRecoveryPoint()) {
  setRecoveryPoint(point);
}

RecoveryScope::~RecoveryScope() { setRecoveryPoint(previous_); }

}  // namespace vorna
