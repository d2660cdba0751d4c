// The target's pass-through legalisation hooks.
#include "target/TargetLegalizePassThruTransform.h"

#include "nodes/OperationNode.h"
#include "support/Memory.h"
#include "target/TargetAluNodes.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetNodeVocabulary.h"

namespace vorna {

// Supplies two hooks for the pass-through legalisation base class: one reports which producers
// force a copy, the other builds that copy as a one-input move.
void createTargetLegalizePassThruTransform(NodeTransformRef& out) {
  out.reset(makeObject<TargetLegalizePassThruTransform>());
}

bool TargetLegalizePassThruTransform::mustCopyPassThru(const Node& producer) const {
  return producer.getOpcode() == TargetOp::SPECIAL_REGISTER_READ;
}

NodeRef TargetLegalizePassThruTransform::createPassThruCopy(WriteMaskNode& node) {
  NodeRef value = node.getInputRef(getPassThroughInputIndex(node));
  NodeValueType type = value.getType();
  NodeValueType lane = getScalarNodeType(type);
  Node* move;
  // The lane type decides, so v4f32 and plain f32 both take the vector move, while i32 takes the
  // other.
  if (lane == NodeValueType::F16 || lane == NodeValueType::F32)
    move = VectorAluNode::create1(node.getGraph(), TargetOp::VMOV, type, type, node.getLocation());
  else
    move = Mov::create(node.getGraph(), TargetOp::MOV, type, type, node.getLocation());
  // The mask node keeps its old input here; the caller receives output 0 of the move.
  move->setInput(0, value);
  return NodeRef(move, 0);
}

}  // namespace vorna
