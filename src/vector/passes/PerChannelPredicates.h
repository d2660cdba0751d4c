// Lowering of per-channel predicates: only non-negated ones on the opcodes that carry them
// are left; every other per-channel predicated instruction becomes single-predicate copies.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;

std::uint32_t lowerPerChannelPredicates(BackendState* state);

}  // namespace vorna
