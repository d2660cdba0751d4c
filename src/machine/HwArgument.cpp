// Operand identity and order.
#include "machine/HwArgument.h"

namespace vorna {

bool isSameArgument(const HwArgument* a, const HwArgument* b) {
  return a->registerType == b->registerType && a->registerNumber == b->registerNumber &&
         a->indexType == b->indexType && a->indexNumber == b->indexNumber && a->indexWord1 == b->indexWord1 &&
         a->indexWord0 == b->indexWord0 && a->elementOffset == b->elementOffset;
}

int compareArguments(const HwArgument* a, const HwArgument* b) {
  const std::uint32_t pairs[][2] = {
      {a->registerType, b->registerType}, {a->registerNumber, b->registerNumber},
      {a->elementOffset, b->elementOffset}, {a->indexType, b->indexType},
      {a->indexNumber, b->indexNumber},   {a->indexWord1, b->indexWord1},
      {a->indexWord0, b->indexWord0},
  };
  for (const auto& pair : pairs)
    if (pair[0] != pair[1]) return static_cast<int>(pair[0] - pair[1]);
  return 0;
}

}  // namespace vorna
