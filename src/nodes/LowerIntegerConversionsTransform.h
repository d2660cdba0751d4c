// The transform "lower integer conversions": integer-to-integer conversions become
// reinterpretations, lane moves, shifts and masks.
#pragma once

#include <cstdint>

#include "nodes/Node.h"
#include "nodes/NodeTransform.h"
#include "support/Containers.h"

namespace vorna {

class ConvertNode;

class LowerIntegerConversionsTransform : public NodeTransform {
public:
  ~LowerIntegerConversionsTransform() override;

  // Lowers every integer-to-integer conversion the hook accepts; always true.
  bool run(NodeGraph& graph) override;

  // Whether a conversion that changes the lane type is lowered; always here.
  virtual bool shouldLowerConversion(const ConvertNode& conversion) const;

  // The rewrites; each returns the value that replaces the conversion, which the caller
  // then deletes.
  NodeRef lowerSameLaneTypeConversion(ConvertNode& conversion);
  NodeRef lowerScalarConversion(ConvertNode& conversion);
  NodeRef narrowPackedConversion(ConvertNode& conversion);
  NodeRef widenPackedConversion(ConvertNode& conversion);
  NodeRef splitConversionByLane(ConvertNode& conversion);

  // Shifts the value of type `type` left and arithmetically right by `count` bits.
  static NodeRef signExtendValue(NodeRef value, NodeValueType type, std::uint32_t count);
  // Ands every lane of the value of type `type` with `mask`.
  static NodeRef zeroExtendValue(NodeRef value, NodeValueType type, std::uint32_t mask);

protected:
  LowerIntegerConversionsTransform();

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  // The plain operand value of the conversion (its modifiers folded into a move first).
  static NodeRef getPlainOperand(ConvertNode& conversion);
  // Widens the value from lane type `from` to type `to`, by sign extension when the
  // conversion's source is signed.
  static NodeRef widenValue(const ConvertNode& conversion, NodeRef value, NodeValueType from,
                            NodeValueType to);

  // The conversions still to lower, by id; empty between runs.
  Map<std::uint32_t, ConvertNode*> pending_;
};

// The base transform alone (the code generator adds the target's variant).
void createLowerIntegerConversionsTransform(NodeTransformRef& out);

}  // namespace vorna
