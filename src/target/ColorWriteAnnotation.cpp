// The colour-write states of the colour output.
#include "target/ColorWriteAnnotation.h"

#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

ColorWriteAnnotation* ColorWriteAnnotation::create(IrValue* value) {
  return makeObject<ColorWriteAnnotation>(value);
}

// An index above 3 is an internal error.
std::uint32_t ColorWriteAnnotation::getComponent(std::uint32_t index) const {
  checkInternal(index < 4);
  return states_[index];
}

// Only the index is checked; the state is stored as given.
void ColorWriteAnnotation::setComponent(std::uint32_t index, std::uint32_t state) {
  checkInternal(index < 4);
  states_[index] = state;
}

// The copy has its own state array, so a later setComponent on one annotation does not reach the
// other.
IrAnnotation* ColorWriteAnnotation::clone(IrValue* newOwner) const {
  ColorWriteAnnotation* copy = create(newOwner);
  for (std::uint32_t i = 0; i < 4; ++i) copy->states_[i] = states_[i];
  return copy;
}

}  // namespace vorna
