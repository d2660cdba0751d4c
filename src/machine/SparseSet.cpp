// Sparse sets.
#include "machine/SparseSet.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"

namespace vorna {

// Two arrays vouch for each other: x is a member only while its index entry lies below memberCount
// and the dense slot there holds x, so removal can leave stale entries behind.
SparseSet* createSparseSet(BackendState* state, std::uint32_t capacity) {
  SparseSet* set = allocateBackendArray<SparseSet>(state, 1);
  // Membership never trusts the arrays' contents, but they start cleared so that no read
  // ever sees an indeterminate value.
  set->sparseIndex = allocateBackendArray<std::uint32_t>(state, capacity);
  set->denseMembers = allocateBackendArray<std::uint32_t>(state, capacity);
  set->memberCount = 0;
  set->capacity = capacity;
  return set;
}

void destroySparseSet(BackendState* state, SparseSet* set) {
  freeBackendBlock(state, set->sparseIndex);
  freeBackendBlock(state, set->denseMembers);
  freeBackendBlock(state, set);
}

void addToSparseSet(BackendState* state, SparseSet* set, std::uint32_t x) {
  if (x >= set->capacity) raiseBackendErrorInCore(state);
  // Without duplicates memberCount cannot pass capacity, which keeps the dense write below in
  // bounds.
  if (isInSparseSet(set, x)) return;
  set->sparseIndex[x] = set->memberCount;
  set->denseMembers[set->memberCount++] = x;
}

void removeFromSparseSet(SparseSet* set, std::uint32_t x) {
  if (!isInSparseSet(set, x)) return;
  std::uint32_t position = set->sparseIndex[x];
  // Removing 5 from dense 5, 9, 2 leaves 2, 9 and sparseIndex[2] = 0; when x is itself last, both
  // stores change nothing and the lowered count alone drops it.
  std::uint32_t last = set->denseMembers[--set->memberCount];
  set->denseMembers[position] = last;
  set->sparseIndex[last] = position;
}

}  // namespace vorna
