// The GPU target object.
#include "target/GpuTargetDescription.h"

namespace vorna {

// Passes fixed identification strings and the predefined macro text to the base class; the macro
// length is sizeof minus one to leave out the terminating null.
GpuTargetDescription::GpuTargetDescription()
    : TargetDescription(StringRef("SGX", 3), StringRef("543", 3), 100, StringRef("USSEv2", 6), 1,
                        makePredefinedMacroHolder(StringRef(GPU_PREDEFINED_MACROS,
                                                            sizeof(GPU_PREDEFINED_MACROS) - 1))) {}

GpuTargetDescription::~GpuTargetDescription() = default;

UniquePtr<GpuTargetDescription> createGpuTargetDescription() {
  return makeUnique<GpuTargetDescription>();
}

}  // namespace vorna
