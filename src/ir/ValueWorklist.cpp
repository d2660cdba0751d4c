// The id-ordered value worklist.
#include "ir/ValueWorklist.h"

#include "ir/IrValue.h"

namespace vorna {

bool ValueWorklist::contains(const IrValue* value) const {
  checkInternal(value != nullptr);
  return items_.contains(value->getId());
}

bool ValueWorklist::insert(IrValue* value) {
  checkInternal(value != nullptr);
  return items_.insert(value->getId(), value);
}

void ValueWorklist::erase(const IrValue* value) {
  checkInternal(value != nullptr);
  items_.erase(value->getId());
}

}  // namespace vorna
