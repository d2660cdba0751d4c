// A worklist of IR values handed out lowest id first, for passes whose decisions follow
// that order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/Containers.h"

namespace vorna {

class IrValue;

// Behaves as an ordered set of values by id; a value may be destroyed once erased.
//
// A pass typically puts a whole function in at once and then takes almost every member out
// again, with a few values requeued on the way. The members put in together are sorted by
// id in linear time into a run that is read front to back; the few that come in between
// takes wait in a small heap. A bit per id answers membership, so an erased member stays
// in the run or the heap until it surfaces and is passed over without its value being read.
class ValueWorklist {
public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  bool contains(const IrValue* value) const;
  // False when the value was a member already.
  bool insert(IrValue* value);
  void erase(const IrValue* value);
  // The member of lowest id, removed. Internal error when empty.
  IrValue* takeFirst();

  struct Entry {
    std::uint32_t id;
    IrValue* value;
  };

private:
  bool isMember(std::uint32_t id) const {
    return id / 64 < members_.size() && (members_[id / 64] >> (id % 64) & 1) != 0;
  }
  // Brings the entries inserted since the last take into the run or the heap.
  void absorbPending();

  Vector<Entry> run_;       // ascending by id from runPosition_
  std::size_t runPosition_ = 0;
  Vector<Entry> heap_;      // lowest id on top
  Vector<Entry> pending_;   // inserted since the last take, in insertion order
  Vector<Entry> scratch_;
  Vector<std::uint64_t> members_;  // a bit per id
  std::size_t count_ = 0;
};

}  // namespace vorna
