// The choice of the machine instruction that converts between two integer data formats.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;

// The opcode converting format f into format g on the state's core, or 0 when none does.
std::uint32_t chooseConversionOpcode(const BackendState* state, std::uint32_t f, std::uint32_t g);

}  // namespace vorna
