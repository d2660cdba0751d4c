// The registry of named stages at which a test can make a compile fail: the stages of the
// stage-failure hook, then every row of the back-end pipeline by its description. Test
// use only; nothing here is part of the public interface.
#pragma once

#include <cstdint>

namespace vorna {

// The names, in the order a compile reaches them.
std::uint32_t getForcedFailureStageCount();
const char* getForcedFailureStageName(std::uint32_t index);

// Makes the next compiles raise internal error 1 at the named stage, until disarmed; false
// (and nothing armed) for a name the registry does not hold. Arming replaces an earlier one.
bool armForcedStageFailure(const char* name);
void disarmForcedStageFailure();

}  // namespace vorna
