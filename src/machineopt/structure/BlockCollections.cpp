// Block and edge sets of the structuring passes.
#include "machineopt/structure/BlockCollections.h"

#include "machine/BackendError.h"

namespace vorna {

namespace {

// Keeps the block and edge sets of the structuring walks on sparse bit sets, keyed by block id or
// by a key made of id and successor slot. A visited set pairs its bits with an array: the bits
// answer membership, the array keeps the order of first meeting, and addVisitedBlock updates both
// together. Both kinds of set need their init call before use and their free call afterwards.
constexpr std::uint32_t SET_CHUNK_WORDS = 8;
// Edges of one block share a run of bits; no block the structuring meets has more
// successors than this.
constexpr std::uint32_t EDGE_SLOTS_PER_BLOCK = 256;

std::uint32_t edgeKey(BackendState* state, const HwBlock* block, std::uint32_t slot) {
  // The bound on the id keeps the product below 2^32, and the bound on the slot keeps one block's
  // keys out of the next block's run. Block 3, slot 2 gives 3 * 256 + 2 = 770.
  if (slot >= EDGE_SLOTS_PER_BLOCK || block->id >= 0xFFFFFFFFu / EDGE_SLOTS_PER_BLOCK)
    raiseBackendErrorInCore(state);
  return block->id * EDGE_SLOTS_PER_BLOCK + slot;
}

}  // namespace

void initVisitedBlocks(VisitedBlocks* visited) {
  visited->blocks = ArenaVector<HwBlock*>();
  initSparseBitSet(&visited->seen, SET_CHUNK_WORDS, 0);
}

std::uint32_t addVisitedBlock(BackendState* state, VisitedBlocks* visited, HwBlock* block) {
  // Testing the bit first keeps a block from being listed twice, so worklists may offer the same
  // block repeatedly.
  if (testSparseBit(state, &visited->seen, block->id)) return 0;
  assignSparseBit(state, &visited->seen, block->id, 1);
  visited->blocks.push(state, block);
  return 1;
}

std::uint32_t isBlockVisited(BackendState* state, VisitedBlocks* visited, const HwBlock* block) {
  return testSparseBit(state, &visited->seen, block->id) ? 1 : 0;
}

void freeVisitedBlocks(BackendState* state, VisitedBlocks* visited) {
  visited->blocks.release(state);
  clearSparseBitSet(state, &visited->seen);
}

void initEdgeSet(EdgeSet* set) { initSparseBitSet(&set->bits, SET_CHUNK_WORDS, 0); }

void addEdgeToSet(BackendState* state, EdgeSet* set, const HwBlock* block, std::uint32_t slot) {
  assignSparseBit(state, &set->bits, edgeKey(state, block, slot), 1);
}

std::uint32_t isEdgeInSet(BackendState* state, EdgeSet* set, const HwBlock* block, std::uint32_t slot) {
  return testSparseBit(state, &set->bits, edgeKey(state, block, slot)) ? 1 : 0;
}

void freeEdgeSet(BackendState* state, EdgeSet* set) { clearSparseBitSet(state, &set->bits); }

}  // namespace vorna
