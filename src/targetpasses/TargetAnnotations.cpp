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
  // The mark describes a block, so a clone for any other value is an internal error.
  checkInternal(newOwner != nullptr && newOwner->isBasicBlock());
  return create(cast<IrBasicBlock>(newOwner));
}

// The template bodies are in this file only, so each kind in use needs its instantiation here,
// matching the extern declarations in the header.
template class BlockMarkAnnotation<5>;
template class BlockMarkAnnotation<7>;
template class BlockMarkAnnotation<8>;

void removeAnnotation(IrAnnotation* annotation) {
  if (annotation == nullptr) return;
  // Detached first, or the owner would keep a pointer to a destroyed object.
  annotation->getOwner()->detachAnnotation(annotation);
  destroyObject(annotation);
}

}  // namespace vorna
