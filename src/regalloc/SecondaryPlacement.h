// Placement of secondary registers: gives every loaded constant binding its register,
// keeping register groups together and padding where parity or run ends force it.
#pragma once

namespace vorna {

struct BackendState;

// Pipeline entry, after register groups are built and before allocation.
void placeSecondaryRegisters(BackendState* state);

}  // namespace vorna
