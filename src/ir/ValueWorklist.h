// A worklist of IR values handed out lowest id first, for passes whose decisions follow
// that order.
#pragma once

#include <cstdint>

#include "support/Containers.h"

namespace vorna {

class IrValue;

// Behaves as an ordered set of values by id: insert and erase are idempotent and
// takeFirst removes the member of lowest id. A heap keeps the order and a flag per id the
// membership; an erased member stays in the heap until it surfaces and is passed over
// without being read, so a value may be destroyed once it has been erased.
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

private:
  struct Entry {
    std::uint32_t id;
    IrValue* value;
  };

  Vector<Entry> heap_;
  Vector<std::uint8_t> members_;  // by id
  std::size_t count_ = 0;
};

}  // namespace vorna
