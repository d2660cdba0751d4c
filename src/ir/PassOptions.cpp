// The pass options record.
#include "ir/PassOptions.h"

namespace vorna {

PassOptions::~PassOptions() = default;

bool PassOptions::isSkipped(std::uint32_t id) const {
  for (std::uint32_t skipped : skipList_)
    if (skipped == id) return true;
  return false;
}

}  // namespace vorna
