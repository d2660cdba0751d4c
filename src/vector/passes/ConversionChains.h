// Merging a conversion with the conversion of the same opcode that defined its preserved
// source: one instruction then writes the channels of both.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;

std::uint32_t mergeConversionChains(BackendState* state);

}  // namespace vorna
