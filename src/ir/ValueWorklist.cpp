// The id-ordered value worklist.
#include "ir/ValueWorklist.h"

#include <algorithm>

#include "ir/IrValue.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// std::push_heap keeps the greatest on top; the worklist wants the lowest id there.
struct HigherId {
  template <typename E>
  bool operator()(const E& a, const E& b) const {
    return a.id > b.id;
  }
};

}  // namespace

bool ValueWorklist::contains(const IrValue* value) const {
  checkInternal(value != nullptr);
  const std::uint32_t id = value->getId();
  return id < members_.size() && members_[id] != 0;
}

bool ValueWorklist::insert(IrValue* value) {
  checkInternal(value != nullptr);
  const std::uint32_t id = value->getId();
  if (id >= members_.size())
    members_.resize(std::max<std::size_t>(std::size_t{id} + 1, 2 * members_.size()), 0);
  if (members_[id] != 0) return false;
  members_[id] = 1;
  ++count_;
  heap_.push_back(Entry{id, value});
  std::push_heap(heap_.begin(), heap_.end(), HigherId{});
  return true;
}

void ValueWorklist::erase(const IrValue* value) {
  if (!contains(value)) return;
  members_[value->getId()] = 0;
  --count_;
}

IrValue* ValueWorklist::takeFirst() {
  checkInternal(count_ != 0);
  for (;;) {
    checkInternal(!heap_.empty());
    std::pop_heap(heap_.begin(), heap_.end(), HigherId{});
    const Entry entry = heap_.back();
    heap_.pop_back();
    // An entry whose flag is clear was erased; a value erased and inserted again has a
    // later entry of the same id, so the flag answers for whichever surfaces first.
    if (members_[entry.id] == 0) continue;
    members_[entry.id] = 0;
    --count_;
    return entry.value;
  }
}

}  // namespace vorna
