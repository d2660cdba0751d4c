// Marks by dense id for repeated walks.
#include "support/WalkMarks.h"

#include <algorithm>

namespace vorna {

void WalkMarks::startWalk() {
  if (++walk_ != 0) return;
  std::fill(marks_.begin(), marks_.end(), 0u);
  walk_ = 1;
}

bool WalkMarks::mark(std::uint32_t id) {
  if (id >= marks_.size()) marks_.resize(std::max<std::size_t>(std::size_t{id} + 1, 2 * marks_.size()), 0u);
  if (marks_[id] == walk_) return false;
  marks_[id] = walk_;
  return true;
}

}  // namespace vorna
