// Sets of small integers below a fixed capacity with constant-time insertion, removal,
// membership test and clearing.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;

struct SparseSet {
  std::uint32_t* sparseIndex;   // member x -> its position in denseMembers
  std::uint32_t* denseMembers;  // positions 0 to memberCount - 1
  std::uint32_t memberCount;
  std::uint32_t capacity;
};

SparseSet* createSparseSet(BackendState* state, std::uint32_t capacity);
void destroySparseSet(BackendState* state, SparseSet* set);
inline void clearSparseSet(SparseSet* set) { set->memberCount = 0; }
// Inline: the interference build asks this once per live node and definition.
inline std::uint32_t isInSparseSet(const SparseSet* set, std::uint32_t x) {
  if (x >= set->capacity) return 0;
  const std::uint32_t position = set->sparseIndex[x];
  return position < set->memberCount && set->denseMembers[position] == x ? 1 : 0;
}
// A member at or past the capacity is an internal error.
void addToSparseSet(BackendState* state, SparseSet* set, std::uint32_t x);
// The last member moves into the gap.
void removeFromSparseSet(SparseSet* set, std::uint32_t x);

}  // namespace vorna
