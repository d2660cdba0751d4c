// The state's list of range candidates and the table that resolves a load's word.
#include "machine/RangeCandidate.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"

namespace vorna {
namespace {

// Keeps the candidates in a linked list sorted by buffer, extent entry and tag, next to a table
// indexed by id. Searches and insertions use the list order, while a load's parameter word goes
// straight to the table. Both are changed together on adding and removing, and ids are not handed
// out again until releaseRangeCandidates resets the list.
int compareKeys(const RangeCandidate* c, std::uint32_t buffer, std::uint32_t entry, std::uint32_t tag) {
  if (c->buffer != buffer) return c->buffer < buffer ? -1 : 1;
  if (c->extentEntry != entry) return c->extentEntry < entry ? -1 : 1;
  if (c->tag != tag) return c->tag < tag ? -1 : 1;
  return 0;
}

}  // namespace

RangeCandidate* findRangeCandidate(BackendState* state, std::uint32_t buffer, std::uint32_t extentEntry,
                                   std::uint32_t tag) {
  for (RangeCandidate* c = state->rangeCandidates.head; c; c = c->next) {
    const int order = compareKeys(c, buffer, extentEntry, tag);
    if (order == 0) return c;
    // The list is sorted, so the first larger key proves that the wanted one is absent.
    if (order > 0) break;
  }
  return nullptr;
}

RangeCandidate* addRangeCandidate(BackendState* state, std::uint32_t buffer, std::uint32_t extentEntry,
                                  std::uint32_t format, std::uint32_t first, std::uint32_t last, std::uint32_t tag,
                                  std::uint32_t isVector) {
  RangeCandidateList& list = state->rangeCandidates;
  // Ends as the last candidate with a smaller key, or null when the new one becomes the head.
  RangeCandidate* after = nullptr;
  for (RangeCandidate* c = list.head; c; c = c->next) {
    const int order = compareKeys(c, buffer, extentEntry, tag);
    checkBackend(state, order != 0);
    if (order > 0) break;
    after = c;
  }
  // Grows from 0 to 8, then 16, 32 and so on. Removed candidates keep their table entry, so the
  // size follows the number of additions, not the live count.
  if (list.idsUsed == list.tableSize) {
    const std::uint32_t size = list.tableSize ? 2 * list.tableSize : 8;
    void* table = list.table;
    resizeBufferInPlace(state, sizeof(RangeCandidate*) * list.tableSize, sizeof(RangeCandidate*) * size, &table);
    list.table = static_cast<RangeCandidate**>(table);
    list.tableSize = size;
  }
  auto* candidate = allocateBackendArray<RangeCandidate>(state, 1);
  *candidate = {after,    after ? after->next : list.head, buffer, extentEntry, format, nullptr, first, last, tag,
                isVector, list.idsUsed};
  if (candidate->previous) candidate->previous->next = candidate;
  else list.head = candidate;
  if (candidate->next) candidate->next->previous = candidate;
  else list.tail = candidate;
  list.table[list.idsUsed++] = candidate;
  ++list.count;
  return candidate;
}

// The shift by one keeps 0 free for "none": id 0 gives word 1.
std::uint32_t getRangeCandidateWord(const RangeCandidate* candidate) { return candidate ? candidate->id + 1 : 0; }

RangeCandidate* getRangeCandidateOfWord(BackendState* state, std::uint32_t word) {
  if (word == 0) return nullptr;
  const RangeCandidateList& list = state->rangeCandidates;
  checkBackend(state, word <= list.idsUsed && list.table[word - 1] != nullptr);
  return list.table[word - 1];
}

void removeRangeCandidate(BackendState* state, RangeCandidate* candidate) {
  RangeCandidateList& list = state->rangeCandidates;
  checkBackend(state, candidate->id < list.idsUsed && list.table[candidate->id] == candidate);
  if (candidate->previous) candidate->previous->next = candidate->next;
  else list.head = candidate->next;
  if (candidate->next) candidate->next->previous = candidate->previous;
  else list.tail = candidate->previous;
  // The entry is cleared but not reused, so a word that still names this candidate fails the check
  // in getRangeCandidateOfWord instead of finding another one.
  list.table[candidate->id] = nullptr;
  --list.count;
  freeBackendBlock(state, candidate);
}

void releaseRangeCandidates(BackendState* state) {
  RangeCandidateList& list = state->rangeCandidates;
  for (RangeCandidate* c = list.head; c;) {
    // Read before the candidate is freed.
    RangeCandidate* next = c->next;
    freeBackendBlock(state, c);
    c = next;
  }
  freeBackendBlock(state, list.table);
  // Ids start at 0 again, so words made earlier must not be looked up afterwards.
  list = RangeCandidateList{};
}

}  // namespace vorna
