// The GPU's memory, texture-sample, texture-control and special-register node classes.
#include "target/TargetMemoryNodes.h"

#include "support/OutputStream.h"

namespace vorna {

const NodeClassId SpecialRegisterReadNode::ID{&Node::ID};

// ---- SpecialRegisterReadNode ----

SpecialRegisterReadNode::SpecialRegisterReadNode(NodeGraph* graph, SpecialRegister reg,
                                                 NodeValueType type, SourceLocation location)
    : Node(graph, TargetOp::SPECIAL_REGISTER_READ, location, 0, 1, &outputType_, false, false),
      register_(reg),
      outputType_(type) {}

SpecialRegisterReadNode* SpecialRegisterReadNode::create(NodeGraph* graph, SpecialRegister reg,
                                                         NodeValueType type,
                                                         SourceLocation location) {
  return makeObject<SpecialRegisterReadNode>(graph, reg, type, location);
}

Node* SpecialRegisterReadNode::clone() const {
  return create(getGraph(), register_, outputType_, getLocation());
}

bool SpecialRegisterReadNode::equals(const Node* other) const {
  const auto* that = dyn_cast<SpecialRegisterReadNode>(other);
  return that != nullptr && that->register_ == register_;
}

std::uint32_t SpecialRegisterReadNode::hash() const {
  return foldNodeHash(static_cast<std::uint32_t>(register_), getOpcode());
}

void SpecialRegisterReadNode::setOutputType(std::uint32_t, NodeValueType type) {
  outputType_ = type;
}

void SpecialRegisterReadNode::printName(OutputStream& stream) const {
  stream << "read '" << getSpecialRegisterName(register_) << "'";
}

}  // namespace vorna
