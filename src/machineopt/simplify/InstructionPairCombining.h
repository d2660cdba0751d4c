// The per-block pass that merges each instruction with the only instruction depending on
// it, re-emits the block in dependency order and repeats until nothing changes.
#pragma once

namespace vorna {

struct BackendState;
struct HwBlock;

void combineInstructionPairsInBlock(BackendState* state, HwBlock* block);

}  // namespace vorna
