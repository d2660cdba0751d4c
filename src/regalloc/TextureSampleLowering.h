// Texture sample lowering: divergent code, chunks, sampler state and explicit gradients.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;

// Pipeline entry, after the SSA-like form and the first simplifications.
void lowerTextureSamples(BackendState* state);
// The temporary an argument names: itself, or an indexable array's backing temporary.
std::uint32_t getArgumentRegisterNumber(BackendState* state, const HwArgument* argument);
// Where a component of a value of `format` lies: its element and the elements it spans.
void getComponentPosition(BackendState* state, std::uint32_t format, std::uint32_t component, std::uint32_t* element,
                          std::uint32_t* count);

}  // namespace vorna
