// Filling a fresh back-end state for one compile, and releasing what it owns at the end.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct ImplicitRegisterGroup;
struct ProgramDescription;

// Option bits of the state that its set-up reads, and those that passes of several layers
// read.
enum BackendOptionBit : std::uint32_t {
  OPTION_MASK_OVERLAP = 1u << 2,
  // The secondary update program may take work from the program: hoisted values and
  // loads, copies into secondary registers, reserved registers and the per-instance memory
  // set-up.
  OPTION_SECONDARY_HOISTING = 1u << 8,
  OPTION_TWENTY_BINDINGS = 1u << 14,
  OPTION_LEVEL_FROM_DESCRIPTION = 1u << 17,
  OPTION_PARTITION_FROM_DESCRIPTION = 1u << 22,
  OPTION_NO_REGISTER_BASE_OFFSET = 1u << 23,
};

// Run once, after the allocation callbacks are installed and the error exit is armed.
void initBackendState(BackendState* state, std::uint32_t optionBits, std::uint32_t optionBits2,
                      void* hostFlagBlock, const ProgramDescription* description);
// Frees what the state owns; whatever other parts left stays on the arena list.
void releaseBackendState(BackendState* state);
// Unlinks and frees one implicit register group.
void deleteImplicitRegisterGroup(BackendState* state, ImplicitRegisterGroup* group);

}  // namespace vorna
