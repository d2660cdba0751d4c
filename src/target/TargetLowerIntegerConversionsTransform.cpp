// The target's integer conversion lowering: the base rewrites minus 8-to-16-bit widening.
#include "target/TargetLowerIntegerConversionsTransform.h"

#include "nodes/ArithmeticNodes.h"
#include "support/Memory.h"

namespace vorna {

void createTargetLowerIntegerConversionsTransform(NodeTransformRef& out) {
  out.reset(makeObject<TargetLowerIntegerConversionsTransform>());
}

bool TargetLowerIntegerConversionsTransform::shouldLowerConversion(
    const ConvertNode& conversion) const {
  return !(getScalarNodeType(conversion.getOutputType(0)) == NodeValueType::I16 &&
           getScalarNodeType(conversion.getSourceType()) == NodeValueType::I8);
}

}  // namespace vorna
