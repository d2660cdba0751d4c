// The transform "lower conversions (t)": conversions between 32-bit integers and floats
// that the machine cannot do in one step go through 16-bit integers or f32, and a 32-bit
// integer reaches f32 at full precision from its two 16-bit halves.
#pragma once

#include <cstdint>

#include "nodes/NodeTransform.h"
#include "support/Containers.h"

namespace vorna {

class ConvertNode;

class LowerConversionsTransform final : public NodeTransform {
public:
  ~LowerConversionsTransform() override;

  // Expands every float-to-i32 conversion from a narrow float and every i32-to-float
  // conversion; always true.
  bool run(NodeGraph& graph) override;

  // Each expansion replaces the conversion and deletes it.
  // x10 or f16 to i32 lanes: through i16 lanes of the result's signedness.
  void lowerFloatToInt(ConvertNode& conversion);
  // i32 lanes to x10 (and signed i32 to f16): a signed narrowing to i16 first.
  void lowerIntToFloatViaI16(ConvertNode& conversion);
  // i32 lanes to f16: unsigned ones through f32.
  void lowerIntToHalf(ConvertNode& conversion);
  // i32 lanes to f32, lane by lane: high half times 65536 plus low half.
  void lowerIntToFloatFull(ConvertNode& conversion);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  LowerConversionsTransform() : NodeTransform("lower conversions (t)", "lowerconversions") {}

  // The conversions still to expand, by id; empty between runs.
  Map<std::uint32_t, ConvertNode*> workSet_;
};

void createLowerConversionsTransform(NodeTransformRef& out);

}  // namespace vorna
