// The transform "select IMAE (t)": 32-bit integer additions and multiplications whose
// factors fit in 16 bits become the machine's multiply-add with a 32-bit addend (Imae),
// or a single Ima32 step when only one factor fits.
#pragma once

#include "nodes/Node.h"
#include "nodes/NodeTransform.h"

namespace vorna {

class OperationNode;

// The i16 value behind iAnd(alias of an i16 value, immediate whose low 16 bits are set),
// the shape a 16-bit value zero-extended to 32 bits takes; null for any other node.
NodeRef matchMaskedLow16(const Node* node);

class SelectImaeTransform final : public NodeTransform {
public:
  // Additions first, then multiplications, each in ascending id order; always true.
  bool run(NodeGraph& graph) override;

  // iAdd(zero-extended 16-bit product, addend) becomes an Imae of the product's factors.
  void selectImaeFromAdd(OperationNode& add);
  // iuMul or iuMad with 16-bit factors becomes an Imae, with one such factor an Ima32.
  void selectImaeFromMultiply(OperationNode& multiply);

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  SelectImaeTransform() : NodeTransform("select IMAE (t)", "selectimae") {}
};

void createSelectImaeTransform(NodeTransformRef& out);

}  // namespace vorna
