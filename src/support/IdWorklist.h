// A worklist handed out lowest id first, for passes whose decisions follow that order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "support/Containers.h"
#include "support/FatalError.h"

namespace vorna {

// Behaves as an ordered set of ids, each with an item: insert and erase are idempotent and
// takeFirst removes the member of lowest id. A heap keeps the order and a bit per id the
// membership; an erased member stays in the heap until it surfaces and is passed over
// without its item being read, so an item may be destroyed once it has been erased.
//
// Ids are numbered across a whole module while a worklist often serves one function, so
// membership takes a bit per id, not a byte. Entries inserted since the last takeFirst
// join the heap only then: a whole function put in at once is ordered in one linear pass
// rather than sifted in one by one.
template <typename Item>
class IdWorklist {
public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  bool contains(std::uint32_t id) const {
    return id / 64 < members_.size() && (members_[id / 64] >> (id % 64) & 1) != 0;
  }
  // False when the id was a member already.
  bool insert(std::uint32_t id, Item item) {
    const std::size_t word = id / 64;
    if (word >= members_.size()) members_.resize(std::max<std::size_t>(word + 1, 2 * members_.size()), 0);
    const std::uint64_t bit = std::uint64_t{1} << (id % 64);
    if ((members_[word] & bit) != 0) return false;
    members_[word] |= bit;
    ++count_;
    heap_.push_back(Entry{id, item});
    return true;
  }
  void erase(std::uint32_t id) {
    if (!contains(id)) return;
    members_[id / 64] &= ~(std::uint64_t{1} << (id % 64));
    --count_;
  }
  // Forgets every member; the flags keep their room.
  void clear() {
    for (const Entry& entry : heap_) members_[entry.id / 64] = 0;
    heap_.clear();
    ordered_ = 0;
    count_ = 0;
  }
  // The item of lowest id, removed. Internal error when empty.
  Item takeFirst() {
    checkInternal(count_ != 0);
    order();
    for (;;) {
      checkInternal(!heap_.empty());
      std::pop_heap(heap_.begin(), heap_.end(), HigherId{});
      const Entry entry = heap_.back();
      heap_.pop_back();
      ordered_ = heap_.size();
      // An entry whose flag is clear was erased; an id erased and inserted again has a
      // later entry, so the flag answers for whichever surfaces first.
      if (!contains(entry.id)) continue;
      members_[entry.id / 64] &= ~(std::uint64_t{1} << (entry.id % 64));
      --count_;
      return entry.item;
    }
  }

private:
  struct Entry {
    std::uint32_t id;
    Item item;
  };
  // The heap functions keep the greatest on top; the worklist wants the lowest id there.
  struct HigherId {
    bool operator()(const Entry& a, const Entry& b) const { return a.id > b.id; }
  };

  // Brings the entries past the ordered ones into the heap: a few are sifted in, many
  // reorder the whole in one pass.
  void order() {
    const std::size_t pending = heap_.size() - ordered_;
    if (pending == 0) return;
    if (pending > ordered_ / 4) {
      std::make_heap(heap_.begin(), heap_.end(), HigherId{});
    } else {
      for (std::size_t end = ordered_ + 1; end <= heap_.size(); ++end)
        std::push_heap(heap_.begin(), heap_.begin() + static_cast<std::ptrdiff_t>(end), HigherId{});
    }
    ordered_ = heap_.size();
  }

  Vector<Entry> heap_;
  Vector<std::uint64_t> members_;  // a bit per id
  std::size_t ordered_ = 0;  // the leading entries of heap_ that form the heap
  std::size_t count_ = 0;
};

}  // namespace vorna
