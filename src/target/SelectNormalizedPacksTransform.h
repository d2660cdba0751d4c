// The transform "select normalized packs": the scaling that shaders write around
// conversions between floats and small integers becomes the conversions' normalise flag.
#pragma once

#include <cstdint>

#include "nodes/Node.h"
#include "nodes/NodeTransform.h"
#include "support/Containers.h"
#include "support/NumericConstants.h"

namespace vorna {

class ConvertNode;

class SelectNormalizedPacksTransform final : public NodeTransform {
public:
  ~SelectNormalizedPacksTransform() override;

  // Normalises every conversion it can, then deletes the retired nodes left without
  // uses; always true.
  bool run(NodeGraph& graph) override;

  // A float-to-integer conversion of a value scaled by the integer range reads the
  // unscaled value and normalises.
  void normalizePack(ConvertNode& conversion);
  // An integer-to-float conversion whose only user multiplies it by the reciprocal of the
  // integer range normalises and replaces the multiplication.
  void normalizeUnpack(ConvertNode& conversion);
  // Makes the node's value its old value divided by `scale` and answers true, or answers
  // false with nothing changed.
  bool removeScale(Node& node, float scale);

  const Map<std::uint32_t, Node*>& getRetiredNodes() const { return retired_; }

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  SelectNormalizedPacksTransform(bool enable8, bool enable16, bool enable32)
      : NodeTransform("select normalized packs", "normpacks"),
        enable8_(enable8 ? 1 : 0),
        enable16_(enable16 ? 1 : 0),
        enable32_(enable32 ? 1 : 0) {}

  // The integer range of a lane type, when its width is enabled.
  bool findScale(NodeValueType laneType, bool isSigned, double& scale) const;
  // Rewrites an fMul whose constant factor is `lanes` and other operand `other`.
  bool divideConstantFactor(Node& multiply, const FloatConstant* lanes, NodeRef other,
                            float scale);

  // Nodes replaced by the last run, deleted once nothing uses them.
  Map<std::uint32_t, Node*> retired_;
  std::uint8_t enable8_;
  std::uint8_t enable16_;
  std::uint8_t enable32_;
};

// The four lanes an fMov of a constant produces, through any chain of such moves and
// their swizzles, absolute values and negations; false when it is not such a move.
bool getMovConstantLanes(const Node& mov, FloatConstant lanes[4]);

// The code generator enables the 8-bit and 16-bit widths and leaves 32 bits out.
void createSelectNormalizedPacksTransform(NodeTransformRef& out, bool enable8, bool enable16,
                                          bool enable32);

}  // namespace vorna
