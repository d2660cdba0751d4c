// The placement record of a uniform variable.
#include "target/UniformBinding.h"

#include "support/FatalError.h"

namespace vorna {

// Fills the record of where a uniform lives: init clears the earlier placement before setting the
// new one, and setFloatFormat sets the register unit along with the format.
void UniformBinding::init(std::uint32_t kind, std::uint32_t byteOffset) {
  initUnset();
  rangeKind = kind;
  offset = byteOffset;
}

std::int32_t UniformBinding::getElementIndex() const {
  checkInternal(elementIndex != -1);
  return elementIndex;
}

void UniformBinding::setFloatFormat(IrScalarKind kind) {
  if (kind == IrScalarKind::FP32)
    floatFormat = 0;
  else if (kind == IrScalarKind::FP16)
    floatFormat = 1;
  else
    raiseFatalError(FATAL_INTERNAL_ERROR);
  // Both formats share the 8-byte unit.
  layout = FLOAT_LAYOUT;
}

}  // namespace vorna
