// A worklist of IR values handed out lowest id first, for passes whose decisions follow
// that order.
#pragma once

#include "support/IdWorklist.h"

namespace vorna {

class IrValue;

// Behaves as an ordered set of values by id; a value may be destroyed once erased.
class ValueWorklist {
public:
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  bool contains(const IrValue* value) const;
  // False when the value was a member already.
  bool insert(IrValue* value);
  void erase(const IrValue* value);
  // The member of lowest id, removed. Internal error when empty.
  IrValue* takeFirst() { return items_.takeFirst(); }

private:
  IdWorklist<IrValue*> items_;
};

}  // namespace vorna
