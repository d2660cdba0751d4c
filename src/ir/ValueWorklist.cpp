// The id-ordered value worklist.
#include "ir/ValueWorklist.h"

#include <algorithm>
#include <iterator>

#include "ir/IrValue.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

using Entry = ValueWorklist::Entry;

struct HigherId {
  bool operator()(const Entry& a, const Entry& b) const { return a.id > b.id; }
};

// Fewer entries than this are sifted into the heap one by one rather than sorted into
// the run.
constexpr std::size_t SMALL_BATCH = 32;
constexpr std::uint32_t DIGIT_BITS = 11;
constexpr std::uint32_t DIGIT_COUNT = 1u << DIGIT_BITS;

// Below this a comparison sort costs less than clearing and summing a digit's counts.
constexpr std::size_t COUNTING_SORT_THRESHOLD = 512;

// Sorts `entries` ascending by id, `scratch` taking the other half of each round: a
// counting sort per digit, as many digits as the largest id has.
void sortById(Vector<Entry>& entries, Vector<Entry>& scratch) {
  if (entries.size() < COUNTING_SORT_THRESHOLD) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
    return;
  }
  std::uint32_t largest = 0;
  for (const Entry& entry : entries) largest = std::max(largest, entry.id);
  scratch.resize(entries.size());
  std::uint32_t counts[DIGIT_COUNT];
  for (std::uint32_t shift = 0; shift < 32 && (largest >> shift) != 0; shift += DIGIT_BITS) {
    std::fill(counts, counts + DIGIT_COUNT, 0u);
    for (const Entry& entry : entries) ++counts[(entry.id >> shift) & (DIGIT_COUNT - 1)];
    std::uint32_t start = 0;
    for (std::uint32_t& count : counts) {
      const std::uint32_t here = count;
      count = start;
      start += here;
    }
    for (const Entry& entry : entries) scratch[counts[(entry.id >> shift) & (DIGIT_COUNT - 1)]++] = entry;
    entries.swap(scratch);
  }
}

}  // namespace

bool ValueWorklist::contains(const IrValue* value) const {
  checkInternal(value != nullptr);
  return isMember(value->getId());
}

bool ValueWorklist::insert(IrValue* value) {
  checkInternal(value != nullptr);
  const std::uint32_t id = value->getId();
  const std::size_t word = id / 64;
  if (word >= members_.size()) members_.resize(std::max<std::size_t>(word + 1, 2 * members_.size()), 0);
  const std::uint64_t bit = std::uint64_t{1} << (id % 64);
  if ((members_[word] & bit) != 0) return false;
  members_[word] |= bit;
  ++count_;
  pending_.push_back(Entry{id, value});
  return true;
}

void ValueWorklist::erase(const IrValue* value) {
  checkInternal(value != nullptr);
  const std::uint32_t id = value->getId();
  if (!isMember(id)) return;
  members_[id / 64] &= ~(std::uint64_t{1} << (id % 64));
  --count_;
}

void ValueWorklist::absorbPending() {
  if (pending_.empty()) return;
  const std::size_t remaining = run_.size() - runPosition_;
  // A batch merges into the run when the merge costs no more than a few times the batch;
  // otherwise it waits in the heap.
  if (pending_.size() < SMALL_BATCH || 4 * pending_.size() < remaining) {
    for (const Entry& entry : pending_) {
      heap_.push_back(entry);
      std::push_heap(heap_.begin(), heap_.end(), HigherId{});
    }
    pending_.clear();
    return;
  }
  sortById(pending_, scratch_);
  scratch_.clear();
  scratch_.reserve(remaining + pending_.size());
  std::merge(run_.begin() + static_cast<std::ptrdiff_t>(runPosition_), run_.end(), pending_.begin(),
             pending_.end(), std::back_inserter(scratch_),
             [](const Entry& a, const Entry& b) { return a.id < b.id; });
  run_.swap(scratch_);
  runPosition_ = 0;
  pending_.clear();
}

IrValue* ValueWorklist::takeFirst() {
  checkInternal(count_ != 0);
  absorbPending();
  for (;;) {
    Entry entry;
    if (runPosition_ < run_.size() && (heap_.empty() || run_[runPosition_].id <= heap_.front().id)) {
      entry = run_[runPosition_++];
    } else {
      checkInternal(!heap_.empty());
      std::pop_heap(heap_.begin(), heap_.end(), HigherId{});
      entry = heap_.back();
      heap_.pop_back();
    }
    // An entry whose bit is clear was erased; an id erased and inserted again has a later
    // entry, so the bit answers for whichever surfaces first.
    if (!isMember(entry.id)) continue;
    members_[entry.id / 64] &= ~(std::uint64_t{1} << (entry.id % 64));
    --count_;
    return entry.value;
  }
}

}  // namespace vorna
