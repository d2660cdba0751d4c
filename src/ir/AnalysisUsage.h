// Analysis identities and the usage record in which a pass states the analyses it needs
// and the ones it keeps valid.
#pragma once

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "support/Containers.h"
#include "support/FatalError.h"

namespace vorna {

// The identity of one analysis class. Its order value is part of the identity, so sets and
// maps of ids, and with them the analyses a pass manager schedules, come out in a fixed
// order whatever the addresses of the classes.
class AnalysisId {
public:
  constexpr explicit AnalysisId(std::uint32_t order) : order_(order) {}

  constexpr std::uint32_t getOrder() const { return order_; }

  friend constexpr bool operator==(AnalysisId a, AnalysisId b) = default;
  friend constexpr auto operator<=>(AnalysisId a, AnalysisId b) = default;

private:
  std::uint32_t order_;
};

// Analysis ids are small order values, so collections of them are bit sets and slot arrays
// inside their owners: a pass list is prepared, and a pass given its analyses, without a heap
// block per id. An order of CAPACITY or more is an internal error.
inline constexpr std::uint32_t ANALYSIS_ID_CAPACITY = 32;

namespace detail {
inline std::uint32_t analysisIdBit(AnalysisId id) {
  checkInternal(id.getOrder() < ANALYSIS_ID_CAPACITY);
  return 1u << id.getOrder();
}
inline std::uint32_t lowestAnalysisOrder(std::uint32_t bits) {
  return static_cast<std::uint32_t>(std::countr_zero(bits));
}
}  // namespace detail

// A set of ids; iterates in ascending id order.
class AnalysisIdSet {
public:
  class Iterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = AnalysisId;
    using difference_type = std::ptrdiff_t;
    using pointer = const AnalysisId*;
    using reference = AnalysisId;

    Iterator() = default;
    explicit Iterator(std::uint32_t bits) : bits_(bits) {}
    AnalysisId operator*() const { return AnalysisId(detail::lowestAnalysisOrder(bits_)); }
    Iterator& operator++() {
      bits_ &= bits_ - 1;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(Iterator a, Iterator b) { return a.bits_ == b.bits_; }

  private:
    std::uint32_t bits_ = 0;
  };

  bool insert(AnalysisId id) {
    const std::uint32_t bit = detail::analysisIdBit(id);
    const bool added = (bits_ & bit) == 0;
    bits_ |= bit;
    return added;
  }
  std::size_t erase(AnalysisId id) {
    const std::uint32_t bit = detail::analysisIdBit(id);
    const std::size_t erased = (bits_ & bit) != 0 ? 1 : 0;
    bits_ &= ~bit;
    return erased;
  }
  std::size_t count(AnalysisId id) const {
    return id.getOrder() < ANALYSIS_ID_CAPACITY && (bits_ >> id.getOrder() & 1u) != 0 ? 1 : 0;
  }
  bool empty() const { return bits_ == 0; }
  std::size_t size() const { return static_cast<std::size_t>(std::popcount(bits_)); }
  Iterator begin() const { return Iterator(bits_); }
  Iterator end() const { return Iterator(0); }
  friend bool operator==(const AnalysisIdSet& a, const AnalysisIdSet& b) { return a.bits_ == b.bits_; }

private:
  std::uint32_t bits_ = 0;
};

// A map from ids to values, one slot per possible id; iterates in ascending id order. Like
// a std::map, emplacing an id already present keeps its value.
template <typename Value>
class AnalysisIdMap {
public:
  using Entry = std::pair<AnalysisId, const Value&>;

  class Iterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using reference = Entry;
    struct Arrow {
      Entry entry;
      const Entry* operator->() const { return &entry; }
    };
    using pointer = Arrow;

    Iterator() = default;
    Iterator(const AnalysisIdMap* map, std::uint32_t bits) : map_(map), bits_(bits) {}
    Entry operator*() const {
      const std::uint32_t order = detail::lowestAnalysisOrder(bits_);
      return Entry(AnalysisId(order), map_->slots_[order]);
    }
    Arrow operator->() const { return Arrow{**this}; }
    Iterator& operator++() {
      bits_ &= bits_ - 1;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(Iterator a, Iterator b) { return a.bits_ == b.bits_; }

  private:
    friend class AnalysisIdMap;
    const AnalysisIdMap* map_ = nullptr;
    std::uint32_t bits_ = 0;
  };

  AnalysisIdMap() = default;
  // Copies visit only the slots in use: a free slot always holds the empty value.
  AnalysisIdMap(const AnalysisIdMap& other) : bits_(other.bits_) {
    for (std::uint32_t bits = bits_; bits != 0; bits &= bits - 1) {
      const std::uint32_t order = detail::lowestAnalysisOrder(bits);
      slots_[order] = other.slots_[order];
    }
  }
  AnalysisIdMap& operator=(const AnalysisIdMap& other) {
    if (this == &other) return *this;
    for (std::uint32_t bits = bits_ | other.bits_; bits != 0; bits &= bits - 1) {
      const std::uint32_t order = detail::lowestAnalysisOrder(bits);
      slots_[order] = other.slots_[order];
    }
    bits_ = other.bits_;
    return *this;
  }

  bool emplace(AnalysisId id, const Value& value) {
    const std::uint32_t bit = detail::analysisIdBit(id);
    if ((bits_ & bit) != 0) return false;
    bits_ |= bit;
    slots_[id.getOrder()] = value;
    return true;
  }
  Iterator find(AnalysisId id) const {
    if (count(id) == 0) return end();
    // The entries from this id on: the iterator stands at its lowest bit.
    return Iterator(this, bits_ & ~((1u << id.getOrder()) - 1u));
  }
  std::size_t count(AnalysisId id) const {
    return id.getOrder() < ANALYSIS_ID_CAPACITY && (bits_ >> id.getOrder() & 1u) != 0 ? 1 : 0;
  }
  // The entry after the erased one.
  Iterator erase(Iterator position) {
    const std::uint32_t order = detail::lowestAnalysisOrder(position.bits_);
    slots_[order] = Value();
    bits_ &= ~(1u << order);
    return Iterator(this, position.bits_ & (position.bits_ - 1));
  }
  bool empty() const { return bits_ == 0; }
  std::size_t size() const { return static_cast<std::size_t>(std::popcount(bits_)); }
  Iterator begin() const { return Iterator(this, bits_); }
  Iterator end() const { return Iterator(this, 0); }
  friend bool operator==(const AnalysisIdMap& a, const AnalysisIdMap& b) {
    if (a.bits_ != b.bits_) return false;
    for (std::uint32_t bits = a.bits_; bits != 0; bits &= bits - 1) {
      const std::uint32_t order = detail::lowestAnalysisOrder(bits);
      if (!(a.slots_[order] == b.slots_[order])) return false;
    }
    return true;
  }

private:
  std::uint32_t bits_ = 0;
  Value slots_[ANALYSIS_ID_CAPACITY] = {};
};

class AnalysisUsage {
public:
  AnalysisUsage() = default;
  AnalysisUsage(const AnalysisUsage&) = delete;
  AnalysisUsage& operator=(const AnalysisUsage&) = delete;

  bool getPreservesAll() const { return preservesAll_ != 0; }
  void setPreservesAll() { preservesAll_ = 1; }

  // Both sets iterate in ascending id order.
  const AnalysisIdSet& getRequired() const { return required_; }
  void addRequired(AnalysisId id) { required_.insert(id); }
  // Consulted only while preserves-all is clear.
  const AnalysisIdSet& getPreserved() const { return preserved_; }
  void addPreserved(AnalysisId id) { preserved_.insert(id); }

  // Whether the analysis stays valid after the pass that filled this record.
  bool keeps(AnalysisId id) const { return getPreservesAll() || preserved_.count(id) != 0; }

private:
  std::uint8_t preservesAll_ = 0;
  AnalysisIdSet required_;
  AnalysisIdSet preserved_;
};

}  // namespace vorna
