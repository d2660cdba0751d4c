// Making, finding and copying the hardware-program record of a module.
#include "targetpasses/HardwareProgramAnnotation.h"

#include "ir/IrModule.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

HardwareProgramAnnotation* HardwareProgramAnnotation::create(IrModule* module,
                                                             const GpuTargetDescription* target) {
  return makeObject<HardwareProgramAnnotation>(module, target);
}

HardwareProgramAnnotation* HardwareProgramAnnotation::get(const IrModule* module) {
  checkInternal(module != nullptr);
  IrAnnotation* annotation = module->findAnnotation(HARDWARE_PROGRAM_ANNOTATION);
  return cast<HardwareProgramAnnotation>(annotation);
}

IrAnnotation* HardwareProgramAnnotation::clone(IrValue* newOwner) const {
  // Any other owner counts as none, which the base constructor rejects.
  IrValue* owner = newOwner != nullptr && newOwner->isModule() ? newOwner : nullptr;
  auto* copy = makeObject<HardwareProgramAnnotation>(owner, properties_.getTarget());
  copy->contents_ = contents_;
  copy->properties_.assign(properties_);
  copy->extraPairs_ = extraPairs_;
  copy->extraPairsSecond_ = extraPairsSecond_;
  return copy;
}

}  // namespace vorna
