// Folding of the positive power-of-two multiply-add terms of base addresses into the
// offset immediates of target loads and stores.
#include "target/FoldLoadStoreOffsetTransform.h"

#include "nodes/ArithmeticNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/ValueNodes.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/TargetMemoryNodes.h"

namespace vorna {

namespace {

// Moves constants out of base addresses into the immediate offsets of target loads and stores. For
// each access, run hands the base and the current offset to foldAddressTerms, which descends
// through sums and passes each multiply-add below them to foldTerm. That replaces the term with a
// shift and adds its addend to the running constant, which run finally writes back. graph_ is set
// only during run; otherwise foldTerm uses the term's own graph.
IntImmediateNode* getImmediate(const Node* node, std::uint32_t input) {
  return dyn_cast<IntImmediateNode>(node->getInputNode(input));
}

bool isFoldable(const Node* node) {
  return node != nullptr &&
         (node->getOpcode() == NodeOp::IADD || node->getOpcode() == NodeOp::IUMAD);
}

}  // namespace

void createFoldLoadStoreOffsetTransform(NodeTransformRef& out) {
  out.reset(makeObject<FoldLoadStoreOffsetTransform>());
}

bool FoldLoadStoreOffsetTransform::run(NodeGraph& graph) {
  graph_ = &graph;
  // Ids are kept instead of pointers because folding can destroy nodes; an id that no longer
  // resolves is skipped.
  Vector<std::uint32_t> ids;
  for (const auto& [id, node] : graph.getNodes())
    if (isa<TargetLoadNode>(node) || isa<TargetStoreNode>(node)) ids.push_back(id);
  for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
    Node* access = graph.findNode(*id);
    if (access == nullptr) continue;
    // The operands lie in the order base, offset, chain, so both are found by counting back from
    // the chain input.
    std::uint32_t offsetInput = access->getChainInputIndex() - 1;
    auto* offset = dyn_cast<IntImmediateNode>(access->getInputNode(offsetInput));
    if (offset == nullptr) continue;
    std::int32_t constant = offset->getLane(0).getSignExtended();
    foldAddressTerms(access->getInputNode(offsetInput - 1), constant, 0, nullptr);
    // A shared immediate is copied so that the change reaches no other access.
    IntImmediateNode* target =
        offset->getUseCount() <= 1 ? offset : cast<IntImmediateNode>(offset->clone());
    target->getLane(0).assign(32, static_cast<std::uint32_t>(constant));
    access->setInput(offsetInput, target);
  }
  graph_ = nullptr;
  return true;
}

void FoldLoadStoreOffsetTransform::foldAddressTerms(Node* node, std::int32_t& constant,
                                                    std::uint32_t input, Node* parent) {
  struct Step {
    Node* node;
    std::uint32_t input;
    Node* parent;
  };
  // Each step remembers the parent and input it was reached through, since that is the edge
  // foldTerm rewires. A multiply-add that is the whole base has no parent and stays as it is.
  Vector<Step> pending;
  pending.push_back({node, input, parent});
  while (!pending.empty()) {
    Step step = pending.back();
    pending.pop_back();
    if (step.node == nullptr) continue;
    if (step.node->getOpcode() == NodeOp::IADD) {
      // A sum read by anything else is left as it is: rewriting it would change the
      // other reader's value without giving it the constant.
      if (step.node->getUseCount() != 1) continue;
      // Inputs in order: pushed last first.
      for (std::uint32_t j = step.node->getInputCount(); j-- > 0;) {
        Node* producer = step.node->getInputNode(j);
        if (isFoldable(producer)) pending.push_back({producer, j, step.node});
      }
    } else if (step.node->getOpcode() == NodeOp::IUMAD && step.parent != nullptr) {
      foldTerm(step.node, constant, step.input, step.parent);
    }
  }
}

void FoldLoadStoreOffsetTransform::foldTerm(Node* node, std::int32_t& constant,
                                            std::uint32_t input, Node* parent) {
  auto* mad = dyn_cast<MadNode>(node);
  if (mad == nullptr) return;
  IntImmediateNode* addend = getImmediate(mad, 2);
  // Only a positive immediate addend is folded.
  if (addend == nullptr || addend->getLane(0).getSignExtended() <= 0) return;
  IntImmediateNode* multiplier = getImmediate(mad, 1);
  if (multiplier == nullptr) return;
  std::int32_t factor = multiplier->getLane(0).getSignExtended();
  // A power of two shares no bits with its predecessor: 8 & 7 is 0, but 12 & 11 is 8, so 12 is
  // refused.
  if (factor <= 0 || (factor & (factor - 1)) != 0) return;
  std::uint32_t shift = 0;
  while ((1 << shift) != factor) ++shift;

  NodeGraph* graph = graph_ != nullptr ? graph_ : mad->getGraph();
  BitwiseNode* shl =
      BitwiseNode::create(graph, NodeOp::ISHL, mad->getResultType(), mad->getLocation());
  IntImmediateNode* amount =
      IntImmediateNode::create(graph, multiplier->getResultType(), multiplier->getLocation());
  // With factor 8 the shift is 3, so x * 8 + 20 under an offset of 4 becomes x << 3 with offset
  // 24.
  amount->getLane(0).assign(32, shift);
  shl->setInput(0, mad->getInputRef(0));
  shl->setModifiers(0, mad->getModifiers(0));
  for (std::uint32_t output = 0; output < mad->getValueOutputCount(); ++output)
    for (std::uint32_t lane = 0; lane < 4; ++lane)
      shl->setLaneWritten(output, lane, mad->isLaneWritten(output, lane));
  shl->setInput(1, amount);
  // Only this parent's edge changes, so other readers of the multiply-add still get the value
  // including its addend.
  parent->setInput(input, shl);
  // Adding as unsigned makes an overflow wrap instead of being undefined.
  constant = static_cast<std::int32_t>(static_cast<std::uint32_t>(constant) +
                                       static_cast<std::uint32_t>(
                                           addend->getLane(0).getSignExtended()));
  // This comes last because the addend is still read through the multiply-add's input above.
  if (mad->isRemovable()) mad->destroy();
}

}  // namespace vorna
