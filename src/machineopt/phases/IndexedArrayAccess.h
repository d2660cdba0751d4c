// Indexed register operands brought into the hardware's form: shared scaled index
// computations per block, then the two index registers assigned and loaded.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

void lowerIndexedArrayAccesses(BackendState* state);

// Source or destination i becomes temporary t in data format 0.
void setSourceTemporary(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t t);
void setDestinationTemporary(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t t);

}  // namespace vorna
