// After colouring: runs that must start at an even register are widened or shifted so
// that they do, and a source can be made to read the register just below a group.
#pragma once

#include <cstdint>

#include "machine/OperandRegisterGroups.h"

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwInstruction;

// Widens an odd-started destination pair down to the even register below and shifts the
// vector sources whose first read register has the wrong parity.
void fixGroupedDestinationStart(BackendState* state, HwInstruction* inst);
// The source part for one source group (a callback of forEachSourceRegisterGroup; its
// data must be null).
void fixGroupedSourceStart(BackendState* state, HwInstruction* inst, const RegisterGroupEntry* group, void* zero);
// Source sourceIndex reads the register immediately below the one `argument` names; a
// temporary at the start of an array placed at an odd register gets a one-element array
// below it.
void setSourceToRegisterBelow(BackendState* state, HwInstruction* inst, std::uint32_t sourceIndex,
                              const HwArgument* argument);

}  // namespace vorna
