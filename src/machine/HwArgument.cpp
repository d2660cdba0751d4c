// Operand identity and order.
#include "machine/HwArgument.h"

namespace vorna {

// Decides whether two operands name the same thing and gives operands a sort order. Both functions
// look at the same seven fields, so compareArguments returns 0 exactly when isSameArgument is
// true; a field added to one has to be added to the other.
bool isSameArgument(const HwArgument* a, const HwArgument* b) {
  return a->registerType == b->registerType && a->registerNumber == b->registerNumber &&
         a->indexType == b->indexType && a->indexNumber == b->indexNumber && a->indexWord1 == b->indexWord1 &&
         a->indexWord0 == b->indexWord0 && a->elementOffset == b->elementOffset;
}

// Type 4 against type 12 gives -8, whatever the other fields hold.
int compareArguments(const HwArgument* a, const HwArgument* b) {
  // Most comparisons differ in the type or the number: those answer without the rest.
  if (a->registerType != b->registerType) return static_cast<int>(a->registerType - b->registerType);
  if (a->registerNumber != b->registerNumber) return static_cast<int>(a->registerNumber - b->registerNumber);
  if (a->elementOffset != b->elementOffset) return static_cast<int>(a->elementOffset - b->elementOffset);
  if (a->indexType != b->indexType) return static_cast<int>(a->indexType - b->indexType);
  if (a->indexNumber != b->indexNumber) return static_cast<int>(a->indexNumber - b->indexNumber);
  if (a->indexWord1 != b->indexWord1) return static_cast<int>(a->indexWord1 - b->indexWord1);
  return static_cast<int>(a->indexWord0 - b->indexWord0);
}

}  // namespace vorna
