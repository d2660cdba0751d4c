// Growable arrays on the back end's arena and the block sets the structuring passes keep
// while they walk a graph (membership by block id, so no order depends on an address).
#pragma once

#include <cstdint>

#include "machine/BackendMemory.h"
#include "machine/HwFunction.h"
#include "machine/SparseBitSet.h"

namespace vorna {

template <typename T>
struct ArenaVector {
  T* items = nullptr;
  std::uint32_t count = 0;
  std::uint32_t capacity = 0;

  void push(BackendState* state, const T& value) {
    if (count == capacity) {
      const std::uint32_t grown = capacity ? capacity * 2 : 8;
      void* block = items;
      reallocateBuffer(state, block, sizeof(T) * capacity, sizeof(T) * grown, &block);
      items = static_cast<T*>(block);
      capacity = grown;
    }
    items[count++] = value;
  }
  void removeAt(std::uint32_t i) {
    for (std::uint32_t j = i + 1; j < count; ++j) items[j - 1] = items[j];
    --count;
  }
  T& back() { return items[count - 1]; }
  void pop() { --count; }
  void release(BackendState* state) {
    freeBackendBlock(state, items);
    count = capacity = 0;
  }
};

// The visited list of the region walks: the blocks in the order they were first met.
struct VisitedBlocks {
  ArenaVector<HwBlock*> blocks;
  SparseBitSet seen;
};

void initVisitedBlocks(VisitedBlocks* visited);
// 1 when the block was not in the set before.
std::uint32_t addVisitedBlock(BackendState* state, VisitedBlocks* visited, HwBlock* block);
std::uint32_t isBlockVisited(BackendState* state, VisitedBlocks* visited, const HwBlock* block);
void freeVisitedBlocks(BackendState* state, VisitedBlocks* visited);

// A set of edges (block, successor index), keyed by the block's id.
struct EdgeSet {
  SparseBitSet bits;
};

void initEdgeSet(EdgeSet* set);
void addEdgeToSet(BackendState* state, EdgeSet* set, const HwBlock* block, std::uint32_t slot);
std::uint32_t isEdgeInSet(BackendState* state, EdgeSet* set, const HwBlock* block, std::uint32_t slot);
void freeEdgeSet(BackendState* state, EdgeSet* set);

}  // namespace vorna
