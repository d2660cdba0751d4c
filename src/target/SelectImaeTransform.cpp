// IMAE selection: zero-extended 16-bit products and small factors taken by the
// multiply-add with a 32-bit addend before general instruction selection.
#include "target/SelectImaeTransform.h"

#include "nodes/BasicNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/OperationNode.h"
#include "nodes/ValueNodes.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "target/SelectionHelpers.h"
#include "target/TargetIntegerNodes.h"

namespace vorna {

namespace {

using T = NodeValueType;

bool isImmediateMaskOfLow16(const Node* node) {
  const auto* immediate = node == nullptr ? nullptr : dyn_cast<IntImmediateNode>(node);
  return immediate != nullptr && (immediate->getLane(0).value & 0xFFFFu) == 0xFFFFu;
}

// An alias of an i16-lane value: that value.
NodeRef getAliasedLow16(const Node* node) {
  if (node == nullptr || node->getOpcode() != NodeOp::ALIAS) return nullptr;
  NodeRef value = node->getInputRef(0);
  if (!value || getScalarNodeType(value.getType()) != T::I16) return nullptr;
  return value;
}

// Destroys the listed nodes that lost their last use, and then their producers that lose
// theirs; nodes still used stay.
void deleteDeadNodes(Node* first) {
  // A worklist of nodes that may have died. A node still in use stays listed, because destroying a
  // later one can free it; the search therefore restarts from the front after each removal.
  InlineVector<Node*, 8> listed;
  listed.push_back(first);
  for (;;) {
    std::size_t index = 0;
    while (index < listed.size() && !listed[index]->isRemovable()) ++index;
    // No listed node is removable any more, so nothing further can fall free.
    if (index == listed.size()) return;
    Node* dead = listed[index];
    for (std::size_t i = index + 1; i < listed.size(); ++i) listed[i - 1] = listed[i];
    listed.pop_back();
    // The producers are noted before the node is destroyed, while its inputs can still be read.
    for (std::uint32_t i = 0; i < dead->getInputCount(); ++i) {
      Node* producer = dead->getInputNode(i);
      if (producer == nullptr || producer == dead) continue;
      // A node may be listed just once: for x * x the producer appears twice, and a second entry
      // would outlive the node it points to.
      bool known = false;
      for (Node* node : listed) known = known || node == producer;
      if (!known) listed.push_back(producer);
    }
    dead->destroy();
  }
}

// The replacements deliver a plain scalar result, so lane 0 must be written and the first
// `operands` operands must carry no modifier.
bool writesLaneZeroPlainly(const OperationNode& node, std::uint32_t operands) {
  if (!node.isLaneWritten(0, 0)) return false;
  for (std::uint32_t k = 0; k < operands; ++k)
    if (!node.isOperandUnmodified(k)) return false;
  return true;
}

IntImmediateNode* makeZero(NodeGraph& graph, SourceLocation location) {
  return makeIntImmediate(graph, T::I32, 32, 0, location);
}

}  // namespace

NodeRef matchMaskedLow16(const Node* node) {
  if (node == nullptr || node->getOpcode() != NodeOp::IAND || node->getOutputType(0) != T::I32)
    return nullptr;
  Node* first = node->getInputNode(0);
  Node* second = node->getInputNode(1);
  bool firstMask = isImmediateMaskOfLow16(first);
  bool secondMask = isImmediateMaskOfLow16(second);
  // Exactly one side must be the mask, which leaves the other as the candidate for the alias. For
  // an IAND of an aliased i16 x with 0xFFFF the result is x itself, still as an i16 value.
  if (firstMask == secondMask) return nullptr;
  return getAliasedLow16(firstMask ? second : first);
}

void createSelectImaeTransform(NodeTransformRef& out) {
  out.reset(makeObject<SelectImaeTransform>());
}

bool SelectImaeTransform::run(NodeGraph& graph) {
  // Both lists are taken first: the rewrites make and destroy nodes.
  Vector<std::uint32_t> additions;
  Vector<std::uint32_t> products;
  for (const auto& [id, node] : graph.getNodes()) {
    // The output count is tested first, because a node without outputs has no type 0 to ask for.
    if (node->getOutputCount() == 0 || node->getOutputType(0) != T::I32) continue;
    NodeOpcode opcode = node->getOpcode();
    if (opcode == NodeOp::IADD) additions.push_back(id);
    else if (opcode == NodeOp::IUMUL || opcode == NodeOp::IUMAD) products.push_back(id);
  }
  // A node destroyed as a dead producer of an earlier rewrite is no longer found.
  for (std::uint32_t id : additions)
    if (Node* node = graph.findNode(id)) selectImaeFromAdd(*cast<OperationNode>(node));
  for (std::uint32_t id : products)
    if (Node* node = graph.findNode(id)) selectImaeFromMultiply(*cast<OperationNode>(node));
  return true;
}

void SelectImaeTransform::selectImaeFromAdd(OperationNode& add) {
  checkInternal(add.getOutputType(0) == T::I32);
  if (!writesLaneZeroPlainly(add, 2)) return;
  // Entry k is the i16 value behind operand k, or null when that operand is not a masked one.
  NodeRef masked[2] = {matchMaskedLow16(add.getInputNode(0)), matchMaskedLow16(add.getInputNode(1))};
  if (!masked[0] && !masked[1]) return;

  Node* multiply = nullptr;
  NodeRef addend;
  std::uint32_t format = Imae::U32;
  // There is no early exit, so when both operands are masked products the second becomes the
  // multiplication and the first the addend.
  for (std::uint32_t k = 0; k < 2; ++k) {
    if (!masked[k] || masked[k].node->getOpcode() != NodeOp::IUMUL) continue;
    const auto* product = dyn_cast<OperationNode>(masked[k].node);
    if (product == nullptr || !product->isOperandUnmodified(0) || !product->isOperandUnmodified(1))
      continue;
    multiply = masked[k].node;
    // The format follows the addend: Z16 when it is a masked i16 value too, read without its mask,
    // and U32 when the other operand is taken whole.
    if (masked[1 - k]) {
      addend = masked[1 - k];
      format = Imae::Z16;
    } else {
      addend = add.getInputRef(1 - k);
      format = Imae::U32;
    }
  }
  if (multiply == nullptr) return;

  Imae* imae = Imae::create(add.getGraph(), false, format, add.getLocation());
  add.replaceUsesOfOutput(0, imae);
  imae->setInput(0, multiply->getInputRef(0));
  imae->setInput(1, multiply->getInputRef(1));
  imae->setInput(2, addend);
  // Runs after the Imae is fully connected, so the factors have a new user and survive, while the
  // addition, mask, alias and product go if nothing else reads them.
  deleteDeadNodes(&add);
}

void SelectImaeTransform::selectImaeFromMultiply(OperationNode& multiply) {
  checkInternal(multiply.getOutputType(0) == T::I32);
  bool isMad = multiply.getOpcode() == NodeOp::IUMAD;
  // A multiply-add has its addend checked for modifiers as well.
  if (!writesLaneZeroPlainly(multiply, isMad ? 3 : 2)) return;

  // Each factor's 16-bit source: a small immediate as it is, or the masked i16 value.
  NodeRef narrow[2];
  for (std::uint32_t k = 0; k < 2; ++k) {
    Node* producer = multiply.getInputNode(k);
    if (producer == nullptr) continue;
    if (const auto* immediate = dyn_cast<IntImmediateNode>(producer)) {
      // 65535 is the largest immediate accepted. A larger one leaves this factor wide, and the
      // rewrite then depends on the other factor being narrow.
      if (immediate->getLane(0).value < 65536u) narrow[k] = multiply.getInputRef(k);
    } else {
      narrow[k] = matchMaskedLow16(producer);
    }
  }
  if (!narrow[0] && !narrow[1]) return;

  NodeGraph& graph = *multiply.getGraph();
  SourceLocation location = multiply.getLocation();
  Node* replacement;
  // Two narrow factors fit an Imae; with just one, an Ima32 takes the other factor at full width.
  if (narrow[0] && narrow[1]) {
    std::uint32_t format = Imae::U32;
    NodeRef addend;
    if (isMad) {
      // As in selectImaeFromAdd, a masked i16 addend is read without its mask as Z16, and any
      // other is taken whole as U32.
      addend = matchMaskedLow16(multiply.getInputNode(2));
      if (addend)
        format = Imae::Z16;
      else
        addend = multiply.getInputRef(2);
    } else {
      // A plain product has no addend, so zero fills the third input.
      addend = makeZero(graph, location);
    }
    replacement = Imae::create(&graph, false, format, location);
    replacement->setInput(0, narrow[0]);
    replacement->setInput(1, narrow[1]);
    replacement->setInput(2, addend);
  } else {
    // Exactly one factor is narrow here. If it is factor 0, `small` is 0 and factor 1 goes to
    // input 0; the narrow one always lands in input 1, which the commutative product allows.
    std::uint32_t small = narrow[0] ? 0 : 1;
    replacement = Ima32::create(&graph, false, false, location);
    replacement->setInput(0, multiply.getInputRef(1 - small));
    replacement->setInput(1, narrow[small]);
    replacement->setInput(2, isMad ? multiply.getInputRef(2) : NodeRef(makeZero(graph, location)));
  }
  multiply.replaceUsesOfOutput(0, replacement);
  // The replacement already holds its inputs, so only nodes that nothing reads any longer, such as
  // the masks and aliases passed over, are removed with the multiplication.
  deleteDeadNodes(&multiply);
}

}  // namespace vorna
