// The back end's block marks, colour-write states and annotation removal.
#include "targetpasses/TargetAnnotations.h"

#include "ir/IrBasicBlock.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

template <std::uint32_t KIND>
BlockMarkAnnotation<KIND>* BlockMarkAnnotation<KIND>::create(IrBasicBlock* block) {
  return makeObject<BlockMarkAnnotation>(block);
}

template <std::uint32_t KIND>
IrAnnotation* BlockMarkAnnotation<KIND>::clone(IrValue* newOwner) const {
  checkInternal(newOwner != nullptr && newOwner->isBasicBlock());
  return create(cast<IrBasicBlock>(newOwner));
}

template class BlockMarkAnnotation<5>;
template class BlockMarkAnnotation<7>;
template class BlockMarkAnnotation<8>;

ColorWriteAnnotation* ColorWriteAnnotation::create(IrValue* value) {
  return makeObject<ColorWriteAnnotation>(value);
}

std::uint32_t ColorWriteAnnotation::getComponent(std::uint32_t index) const {
  checkInternal(index < 4);
  return states_[index];
}

void ColorWriteAnnotation::setComponent(std::uint32_t index, std::uint32_t state) {
  checkInternal(index < 4);
  states_[index] = state;
}

IrAnnotation* ColorWriteAnnotation::clone(IrValue* newOwner) const {
  ColorWriteAnnotation* copy = create(newOwner);
  for (std::uint32_t i = 0; i < 4; ++i) copy->states_[i] = states_[i];
  return copy;
}

void removeAnnotation(IrAnnotation* annotation) {
  if (annotation == nullptr) return;
  annotation->getOwner()->detachAnnotation(annotation);
  destroyObject(annotation);
}

}  // namespace vorna
