// The instruction pairing pass of cores without vector forms: pairs scalar instructions of
// one block into dual instructions, then rebuilds the block's order so that every value in
// internal registers 0 and 1 is defined and read inside one contiguous group.
#pragma once

namespace vorna {

struct BackendState;
struct HwBlock;

// Per-block step of the back-end pipeline. Leaves the block untouched when nothing pairs.
void pairInstructionsInBlock(BackendState* state, HwBlock* block);

}  // namespace vorna
