// Marks by dense id for walks repeated over the same values: each walk takes a new number,
// so no set is built and freed per walk and nothing is cleared between walks.
#pragma once

#include <cstdint>

#include "support/Containers.h"

namespace vorna {

class WalkMarks {
public:
  void startWalk();
  // Marks the id for the current walk; false when the walk had marked it already.
  bool mark(std::uint32_t id);
  bool isMarked(std::uint32_t id) const { return id < marks_.size() && marks_[id] == walk_ && walk_ != 0; }

private:
  Vector<std::uint32_t> marks_;  // by id: the number of the last walk that marked it
  std::uint32_t walk_ = 0;
};

}  // namespace vorna
