// The target's pass-through legalisation: special-register reads are always copied, and
// the copies are the GPU's own moves.
#pragma once

#include "nodes/LegalizePassThruTransform.h"

namespace vorna {

class TargetLegalizePassThruTransform final : public LegalizePassThruTransform {
public:
  // A VMov of the pass-through value for f16 and f32 lanes, a Mov for any other type.
  NodeRef createPassThruCopy(WriteMaskNode& node) override;
  // True for a special-register read.
  bool mustCopyPassThru(const Node& producer) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  TargetLegalizePassThruTransform() = default;
};

void createTargetLegalizePassThruTransform(NodeTransformRef& out);

}  // namespace vorna
