// The GPU's memory, texture-sample, texture-control and special-register node classes.
#pragma once

#include <cstdint>

#include "nodes/Node.h"
#include "target/TargetNodeVocabulary.h"

namespace vorna {

// Reads one of the core's special registers.
class SpecialRegisterReadNode final : public Node {
  VORNA_NODE_CLASS(SpecialRegisterReadNode);

public:
  static SpecialRegisterReadNode* create(NodeGraph* graph, SpecialRegister reg,
                                         NodeValueType type,
                                         SourceLocation location = SourceLocation());

  SpecialRegister getRegister() const { return register_; }

  Node* clone() const override;
  bool equals(const Node* other) const override;
  std::uint32_t hash() const override;
  bool isOutputTypeMutable(std::uint32_t) const override { return true; }
  // Its one output takes the type whatever the index.
  void setOutputType(std::uint32_t output, NodeValueType type) override;
  void printName(OutputStream& stream) const override;

private:
  SpecialRegisterReadNode(NodeGraph* graph, SpecialRegister reg, NodeValueType type,
                          SourceLocation location);

  SpecialRegister register_;
  NodeValueType outputType_;
};

}  // namespace vorna
