// A map from 32-bit ids to 32-bit numbers in an open table, for per-query maps keyed by
// value ids whose order nothing reads.
#pragma once

#include <algorithm>
#include <cstdint>

#include "support/Containers.h"
#include "support/FatalError.h"

namespace vorna {

// Linear probing at most half full, with backward-shift erasure so that lookups never meet
// tombstones. An index made for one query allocates nothing until it records.
class IdIndex {
public:
  static constexpr std::uint32_t NOT_FOUND = ~std::uint32_t{0};

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The number recorded for the id, or NOT_FOUND.
  std::uint32_t find(std::uint32_t id) const {
    const std::uint32_t slot = findSlot(id);
    return slot == NOT_FOUND ? NOT_FOUND : slots_[slot].number;
  }
  // Records the number for an id that has none; internal error when it has one.
  void insert(std::uint32_t id, std::uint32_t number) {
    checkInternal(findSlot(id) == NOT_FOUND);
    if (2 * (count_ + 1) > slots_.size()) grow();
    place(Slot{id + 1, number});
    ++count_;
  }
  // Forgets the id; its number, or NOT_FOUND when it had none.
  std::uint32_t erase(std::uint32_t id) {
    const std::uint32_t found = findSlot(id);
    if (found == NOT_FOUND) return NOT_FOUND;
    const std::uint32_t number = slots_[found].number;
    --count_;
    // Each later member of the probe run whose home is not cyclically within (hole, i]
    // moves into the hole.
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = found;
    for (std::size_t i = (hole + 1) & mask; slots_[i].key != 0; i = (i + 1) & mask) {
      const std::size_t home = homeOf(slots_[i].key);
      const bool homeInRange = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
      if (homeInRange) continue;
      slots_[hole] = slots_[i];
      hole = i;
    }
    slots_[hole] = Slot{0, 0};
    return number;
  }
  void clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{0, 0});
    count_ = 0;
  }

private:
  struct Slot {
    std::uint32_t key;  // id + 1; 0 for an empty slot
    std::uint32_t number;
  };

  std::size_t homeOf(std::uint32_t key) const {
    std::uint32_t hash = key * 0x9E3779B1u;
    hash ^= hash >> 16;
    return hash & (slots_.size() - 1);
  }
  std::uint32_t findSlot(std::uint32_t id) const {
    const std::uint32_t key = id + 1;
    checkInternal(key != 0);
    if (slots_.empty()) return NOT_FOUND;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = homeOf(key);; i = (i + 1) & mask) {
      if (slots_[i].key == key) return static_cast<std::uint32_t>(i);
      if (slots_[i].key == 0) return NOT_FOUND;
    }
  }
  void place(Slot slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = homeOf(slot.key);
    while (slots_[i].key != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
  void grow() {
    Vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 16 : 2 * old.size(), Slot{0, 0});
    for (const Slot& slot : old)
      if (slot.key != 0) place(slot);
  }

  Vector<Slot> slots_;  // a power of two in size, or empty
  std::size_t count_ = 0;
};

}  // namespace vorna
