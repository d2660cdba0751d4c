// The uniform arrays that constant-buffer loads index at run time: one record per indexed
// range, made by the code generator and by constant-load building, read by promotion.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;

// One indexed range of a constant buffer. Promotion may turn it into a run of consecutive
// secondary registers. A load names its candidate by `id` + 1 in its parameter word 4.
struct RangeCandidate {
  RangeCandidate* previous;
  RangeCandidate* next;
  std::uint32_t buffer;
  std::uint32_t extentEntry;  // the range's number among the buffer's extents
  std::uint32_t format;       // the loads' access kind; 9 while the loads decide it
  void* rangeRecord;          // promotion's working record
  std::uint32_t first;        // first and last unit of the extent
  std::uint32_t last;
  std::uint32_t tag;
  std::uint32_t isVector;
  std::uint32_t id;
};

// The state's candidates: a list sorted by buffer, extent entry and tag, with its count,
// and a table by id. A removed candidate leaves its id unused.
struct RangeCandidateList {
  std::uint32_t count;
  RangeCandidate* head;
  RangeCandidate* tail;
  RangeCandidate** table;
  std::uint32_t tableSize;
  std::uint32_t idsUsed;
};

inline constexpr std::uint32_t RANGE_CANDIDATE_FORMAT_UNSET = 9;

// The candidate with this buffer, extent entry and tag, or null.
RangeCandidate* findRangeCandidate(BackendState* state, std::uint32_t buffer, std::uint32_t extentEntry,
                                   std::uint32_t tag);
// A new candidate at its sorted place; one with the same key already listed is an
// internal error.
RangeCandidate* addRangeCandidate(BackendState* state, std::uint32_t buffer, std::uint32_t extentEntry,
                                  std::uint32_t format, std::uint32_t first, std::uint32_t last, std::uint32_t tag,
                                  std::uint32_t isVector);
// The parameter word that names a candidate: 0 for none.
std::uint32_t getRangeCandidateWord(const RangeCandidate* candidate);
// The candidate a parameter word names, null for 0; a word naming no listed candidate is
// an internal error.
RangeCandidate* getRangeCandidateOfWord(BackendState* state, std::uint32_t word);
void removeRangeCandidate(BackendState* state, RangeCandidate* candidate);
// Frees every candidate and the table.
void releaseRangeCandidates(BackendState* state);

}  // namespace vorna
