// Sharing of the address computation of loads that read the same array element.
#include "target/OptimizeLoadOffsetsTransform.h"

#include "nodes/NodeGraph.h"
#include "nodes/ValueNodes.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetMemoryNodes.h"

namespace vorna {

namespace {

// The load whose offset operand the Imae alone feeds.
TargetLoadNode* getOffsetLoad(const Imae& node) {
  // Holds only while the Imae has exactly one use, so callers must fetch the load before they give
  // the Imae another reader.
  NodeInput* use = node.getFirstUse();
  checkInternal(use != nullptr && use->getNextUse() == nullptr);
  return cast<TargetLoadNode>(use->getOwner());
}

bool isCandidate(const Node* node) {
  if (!isa<Imae>(node) || node->getUseCount() != 1) return false;
  NodeInput* use = node->getFirstUse();
  // At the base the rewrite would make the Imae its own addend.
  return isa<TargetLoadNode>(use->getOwner()) && &use->getOwner()->getInput(1) == use;
}

bool belongTogether(const Imae& a, const Imae& b) {
  if (!a.equals(&b)) return false;
  // The loads must agree on their base, and the Imaes on both factors. The addends are left out of
  // these operand comparisons because they become the separate offsets.
  const TargetLoadNode* loadA = getOffsetLoad(a);
  const TargetLoadNode* loadB = getOffsetLoad(b);
  return areOffsetOperandsEqual(loadA->getInputNode(0), loadB->getInputNode(0)) &&
         areOffsetOperandsEqual(a.getInputNode(0), b.getInputNode(0)) &&
         areOffsetOperandsEqual(a.getInputNode(1), b.getInputNode(1));
}

void destroyIfRemovable(Node* node) {
  if (node != nullptr && node->isRemovable()) node->destroy();
}

}  // namespace

bool areOffsetOperandsEqual(const Node* a, const Node* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  const auto* immediateA = dyn_cast<IntImmediateNode>(a);
  const auto* immediateB = dyn_cast<IntImmediateNode>(b);
  // Separate immediate nodes match by value, so two strides of 16 held in different nodes still
  // group. An immediate paired with another kind of node falls to the structural comparison.
  if (immediateA != nullptr && immediateB != nullptr)
    return immediateA->getLane(0).value == immediateB->getLane(0).value;
  return Node::isStructurallyEqual(a, b);
}

void createOptimizeLoadOffsetsTransform(NodeTransformRef& out) {
  out.reset(makeObject<OptimizeLoadOffsetsTransform>());
}

bool OptimizeLoadOffsetsTransform::run(NodeGraph& graph) {
  List<Imae*> candidates;
  for (const auto& [id, node] : graph.getNodes())
    if (isCandidate(node)) candidates.push_back(cast<Imae>(node));

  Vector<Imae*> group;
  while (!candidates.empty()) {
    Imae* first = candidates.front();
    group.clear();
    for (auto it = candidates.begin(); it != candidates.end();) {
      // The pointer test takes `first` out of the list in every round, which is what makes the
      // outer loop end.
      if (*it == first || belongTogether(*first, **it)) {
        group.push_back(*it);
        it = candidates.erase(it);
      } else {
        ++it;
      }
    }
    if (group.size() < 2) continue;
    // Turns base + (index * stride + constant) into (index * stride + base) + constant. Offsets
    // i*16+4 and i*16+8 on base B both become an Imae of i*16+B, with 4 and 8 as the loads'
    // offsets. Base and constant are read before any input is overwritten.
    for (Imae* member : group) {
      TargetLoadNode* load = getOffsetLoad(*member);
      Node* base = load->getInputNode(0);
      Node* constant = member->getInputNode(2);
      load->setInput(0, member);
      load->setInput(1, constant);
      member->setInput(2, base);
    }
    // All members now compute the same address, so the first one serves every load of the group.
    for (std::size_t i = 1; i < group.size(); ++i) {
      Imae* member = group[i];
      // Its stride and the base it now adds may fall free; its index is left to the
      // dead-node removal.
      Node* stride = member->getInputNode(1);
      Node* base = member->getInputNode(2);
      member->replaceUsesOfOutput(0, group[0]);
      // The member goes first, because until then it still counts as a user of its stride and
      // base.
      if (member->isRemovable()) member->destroy();
      destroyIfRemovable(stride);
      // One node may serve as both stride and base; the test keeps it from being touched again
      // after it was destroyed.
      if (base != stride) destroyIfRemovable(base);
    }
  }
  return true;
}

}  // namespace vorna
