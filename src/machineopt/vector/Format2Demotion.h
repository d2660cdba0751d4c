// Temporaries of data format 2 whose channels only ever hold 8-bit values move to data
// format 3, program-wide, together with the temporaries their values flow into.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct DemotionCandidate;
struct DemotionGroup;
struct RedBlackTree;

// A set of candidates demoted together or not at all.
struct DemotionGroup {
  DemotionCandidate* first;
  DemotionCandidate* last;
  std::uint32_t blocked;
};

// One temporary under consideration.
struct DemotionCandidate {
  DemotionCandidate* next;         // all candidates
  DemotionCandidate* pendingNext;  // the pending ones
  DemotionCandidate* memberNext;   // its group's members
  std::uint32_t temporary;
  std::uint32_t done;     // channels accepted
  std::uint32_t pending;  // accepted, not yet propagated
  DemotionGroup* group;
};

struct DemotionCandidateList {
  DemotionCandidate* head = nullptr;
  DemotionCandidate* tail = nullptr;
  DemotionCandidate* pendingHead = nullptr;
  DemotionCandidate* pendingTail = nullptr;
  // Temporary number to position + 1 in `byIndex`.
  RedBlackTree* index = nullptr;
  DemotionCandidate** byIndex = nullptr;
  std::uint32_t count = 0;
  std::uint32_t capacity = 0;
};

void demoteFormat2Temporaries(BackendState* state);
void addDemotionCandidate(BackendState* state, DemotionCandidateList* list, std::uint32_t temporary,
                          std::uint32_t mask, DemotionCandidate* member);
void mergeDemotionGroups(BackendState* state, DemotionGroup* kept, DemotionGroup* absorbed);

}  // namespace vorna
