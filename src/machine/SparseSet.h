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
std::uint32_t isInSparseSet(const SparseSet* set, std::uint32_t x);
// A member at or past the capacity is an internal error.
void addToSparseSet(BackendState* state, SparseSet* set, std::uint32_t x);
// The last member moves into the gap.
void removeFromSparseSet(SparseSet* set, std::uint32_t x);

}  // namespace vorna
