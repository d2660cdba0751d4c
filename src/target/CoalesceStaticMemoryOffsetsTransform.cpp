// Static offsets: iAdd(base, constant) addresses folded into the memory nodes' offsets.
#include "target/CoalesceStaticMemoryOffsetsTransform.h"

#include "nodes/MemoryNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/OperationNode.h"
#include "nodes/ValueNodes.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/Memory.h"

namespace vorna {

namespace {

IntImmediateNode* asIntImmediate(Node* node) {
  return node == nullptr ? nullptr : dyn_cast<IntImmediateNode>(node);
}

void destroyIfUnused(Node* node) {
  if (node != nullptr && node->getUseCount() == 0) node->destroy();
}

}  // namespace

// Relies on the chain being the last input. With three inputs, the last of them a chain, two value
// inputs remain and the address is input 1. A node with no value input is an internal error, which
// also keeps the subtraction from wrapping.
std::uint32_t getMemoryAddressInput(const Node& memory) {
  std::uint32_t valueInputs = memory.getInputCount() - (memory.hasChainInput() ? 1 : 0);
  checkInternal(valueInputs != 0);
  return valueInputs - 1;
}

void createCoalesceStaticMemoryOffsetsTransform(NodeTransformRef& out) {
  out.reset(makeObject<CoalesceStaticMemoryOffsetsTransform>());
}

bool CoalesceStaticMemoryOffsetsTransform::run(NodeGraph& graph) {
  // The accesses are gathered first because folding destroys nodes, which must not happen while
  // the node map is being walked.
  InlineVector<MemoryNode*, 16> accesses;
  const NodeGraph::NodeMap& nodes = graph.getNodes();
  for (auto entry = nodes.rbegin(); entry != nodes.rend(); ++entry)
    if (auto* memory = dyn_cast<MemoryNode>(entry->second)) accesses.push_back(memory);
  // Each call peels off one addition, so nested ones need the loop: for (b + 4) + 8 the offset
  // grows by 8, then by 4, and b remains.
  for (MemoryNode* memory : accesses)
    while (foldAddressAdd(*memory)) {
    }
  return true;
}

bool CoalesceStaticMemoryOffsetsTransform::foldAddressAdd(MemoryNode& memory) {
  std::uint32_t addressInput = getMemoryAddressInput(memory);
  Node* producer = memory.getInputNode(addressInput);
  if (producer == nullptr || producer->getOpcode() != NodeOp::IADD) return false;
  auto* add = dyn_cast<OperationNode>(producer);
  if (add == nullptr || add->isAbsolute(0) || add->isNegated(0) || add->getSwizzleLane(0, 0) != 0)
    return false;

  IntImmediateNode* first = asIntImmediate(add->getInputNode(0));
  IntImmediateNode* second = asIntImmediate(add->getInputNode(1));
  std::uint32_t constant;
  NodeRef base;
  // If both inputs are constants, the first is folded and the second becomes the base. That base
  // is no IADD, so the next call stops.
  if (first != nullptr) {
    constant = first->getLane(0).value;
    base = add->getInputRef(1);
  } else if (second != nullptr) {
    constant = second->getLane(0).value;
    base = add->getInputRef(0);
  } else {
    return false;
  }
  memory.setByteOffset(memory.getByteOffset() + constant);
  // Must come before the use count is read, since it drops this node's own use of the addition.
  memory.setInput(addressInput, base);

  if (add->getUseCount() != 0) return true;
  // The addition goes first because it still uses its constants. A constant that became the base
  // is now used by the access and survives.
  add->destroy();
  destroyIfUnused(first);
  if (second != first) destroyIfUnused(second);
  return true;
}

}  // namespace vorna
