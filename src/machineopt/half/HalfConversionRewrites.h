// The program-wide pass over 16-bit half conversions.
#pragma once

namespace vorna {

struct BackendState;

// Forwards every pack into 16-bit halves (the 32-bit packs first) into its readers.
void runHalfConversionRewrites(BackendState* state);

}  // namespace vorna
