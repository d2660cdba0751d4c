// The code generator's "lower integer conversions": conversions from 8-bit to 16-bit
// lanes stay for instruction selection, which has a direct form for them.
#pragma once

#include "nodes/LowerIntegerConversionsTransform.h"

namespace vorna {

class TargetLowerIntegerConversionsTransform final : public LowerIntegerConversionsTransform {
public:
  // False for i8 lanes to i16 lanes.
  bool shouldLowerConversion(const ConvertNode& conversion) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  TargetLowerIntegerConversionsTransform() = default;
};

void createTargetLowerIntegerConversionsTransform(NodeTransformRef& out);

}  // namespace vorna
