// The stand-in factory of the code generator.
#include "targetpasses/HardwareCodeGenerator.h"

#include "support/FatalError.h"

namespace vorna {

UniquePtr<HardwareCodeGenerator> createUsseCodeGeneratorPlaceholder(const CodeGeneratorInputs&) {
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

}  // namespace vorna
