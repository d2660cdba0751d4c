// Merging two vector instructions of one kind that write different channels of the same
// registers from the same sources, and the movability rule of instruction motion.
#pragma once

#include <cstdint>

#include "machine/vector/VectorModel.h"

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;

// One merge swizzle per source of the pair.
struct MergeSwizzles {
  Swizzle swizzles[4];
};

// Per-block callback; ORs 1 into *changed when a pair merged in the block.
void mergeVectorPairsInBlock(BackendState* state, HwBlock* block, std::uint32_t* changed);
// 1 when `first` merged with a later instruction; *next is where the walk goes on.
std::uint32_t mergeVectorPairForward(BackendState* state, HwInstruction* first, HwInstruction** next);
std::uint32_t isMergeableWith(BackendState* state, HwInstruction* later, HwInstruction* earlier,
                              MergeSwizzles* swizzles);
std::uint32_t areVectorInstructionsMergeable(BackendState* state, HwInstruction* a, HwInstruction* b,
                                             MergeSwizzles* swizzles);
// Keeps the live masks right when `moved` is placed directly after `anchor`.
void extendLiveMasksForMovedInstruction(BackendState* state, HwInstruction* moved, HwInstruction* anchor);
bool isMovableInstruction(const HwInstruction* inst);

}  // namespace vorna
