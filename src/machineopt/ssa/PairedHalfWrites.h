// Folding two half writes into the register that a following pack reads, so they write
// the pack's destination directly.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;

// 1 when at least one run of three opcode-82 instructions was folded in the block.
std::uint32_t foldPairedHalfWrites(BackendState* state, HwBlock* block);
// The same in the shape of the memory-access pass's per-block clean-up.
void mergePackInstructionsInBlock(BackendState* state, HwBlock* block, void* context);

}  // namespace vorna
