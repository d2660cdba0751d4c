// Placement of secondary registers: gives every loaded constant binding its register,
// keeping register groups together and padding where parity or run ends force it.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;

// Pipeline entry, after register groups are built and before allocation.
void placeSecondaryRegisters(BackendState* state);
// Records that the update program delivers type-2 registers first to end - 1; placement
// marks them live at its end.
void addExtraSecondaryRun(BackendState* state, std::uint32_t first, std::uint32_t end);

}  // namespace vorna
