// The lowering of a multi-way block into a chain of two-way tests.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;

// Turns a block of terminator kind 3 into tests of its selector against each case value;
// other blocks are left alone. `changed` (when given) is set when the block was lowered.
void lowerSwitchBlock(BackendState* state, HwBlock* block, std::uint32_t* changed);

}  // namespace vorna
