// The target's reader of serialized IR.
#include "target/TargetIrReader.h"

#include "support/FatalError.h"

namespace vorna {

void TargetIrReader::readTargetAnnotation(IrValue*) { raiseFatalError(FATAL_INTERNAL_ERROR); }

}  // namespace vorna
