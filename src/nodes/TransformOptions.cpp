// The transform options record.
#include "nodes/TransformOptions.h"

namespace vorna {

TransformOptions::~TransformOptions() = default;

bool TransformOptions::isTransformDisabled(std::uint32_t id) const {
  for (std::uint32_t disabled : disabledIds_)
    if (disabled == id) return true;
  return false;
}

}  // namespace vorna
