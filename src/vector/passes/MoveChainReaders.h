// Splitting the only reader of a vector that a chain of moves assembles into one
// instruction per channel, so that each piece can read its moved value directly.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;

std::uint32_t splitMoveChainReaders(BackendState* state);

}  // namespace vorna
