// Legalisation of vector source modifiers: negate and absolute-value flags on sources
// whose opcode cannot encode them there are moved to another source or computed apart.
#pragma once

#include <cstdint>

#include "machine/vector/VectorModel.h"

namespace vorna {

// Whether the opcode encodes the requested modifiers on source k; the instruction
// supplies the inner opcode of 183-185.
bool canCarrySourceModifiers(BackendState* state, const HwInstruction* inst, std::uint32_t opcode,
                             std::uint32_t k, const VectorSourceModifiers& requested);

// The pass over every vector instruction; returns 0.
std::uint32_t legalizeVectorSourceModifiers(BackendState* state);

}  // namespace vorna
