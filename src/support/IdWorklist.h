// A worklist handed out lowest id first, for passes whose decisions follow that order.
#pragma once

#include <algorithm>
#include <cstdint>

#include "support/Containers.h"
#include "support/FatalError.h"

namespace vorna {

// Behaves as an ordered set of ids, each with an item: insert and erase are idempotent and
// takeFirst removes the member of lowest id. A heap keeps the order and a flag per id the
// membership; an erased member stays in the heap until it surfaces and is passed over
// without its item being read, so an item may be destroyed once it has been erased.
template <typename Item>
class IdWorklist {
public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  bool contains(std::uint32_t id) const { return id < members_.size() && members_[id] != 0; }
  // False when the id was a member already.
  bool insert(std::uint32_t id, Item item) {
    if (id >= members_.size())
      members_.resize(std::max<std::size_t>(std::size_t{id} + 1, 2 * members_.size()), 0);
    if (members_[id] != 0) return false;
    members_[id] = 1;
    ++count_;
    heap_.push_back(Entry{id, item});
    std::push_heap(heap_.begin(), heap_.end(), HigherId{});
    return true;
  }
  void erase(std::uint32_t id) {
    if (!contains(id)) return;
    members_[id] = 0;
    --count_;
  }
  // Forgets every member; the flags keep their room.
  void clear() {
    for (const Entry& entry : heap_) members_[entry.id] = 0;
    heap_.clear();
    count_ = 0;
  }
  // The item of lowest id, removed. Internal error when empty.
  Item takeFirst() {
    checkInternal(count_ != 0);
    for (;;) {
      checkInternal(!heap_.empty());
      std::pop_heap(heap_.begin(), heap_.end(), HigherId{});
      const Entry entry = heap_.back();
      heap_.pop_back();
      // An entry whose flag is clear was erased; an id erased and inserted again has a
      // later entry, so the flag answers for whichever surfaces first.
      if (members_[entry.id] == 0) continue;
      members_[entry.id] = 0;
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

  Vector<Entry> heap_;
  Vector<std::uint8_t> members_;  // by id
  std::size_t count_ = 0;
};

}  // namespace vorna
