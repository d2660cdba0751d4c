// Removal of moves that only copy or carry modifiers, over one block's node graph.
#include "nodes/RemoveRedundantMovsTransform.h"

#include "nodes/ArithmeticNodes.h"
#include "nodes/LegalizePassThruTransform.h"
#include "nodes/NodeGraph.h"
#include "nodes/VariableNodes.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {
namespace {

// Null counts as "no move", so callers can pass the result of getInputNode without testing it
// first.
UnaryNode* asMove(Node* node) {
  if (node == nullptr || (node->getOpcode() != NodeOp::FMOV && node->getOpcode() != NodeOp::IMOV))
    return nullptr;
  return dyn_cast<UnaryNode>(node);
}

// The producer of the node's pass-through value, when it has one connected.
NodeRef getPassThroughValue(const WriteMaskNode& node) {
  return node.getInputRef(LegalizePassThruTransform::getPassThroughInputIndex(node));
}

bool hasPassThroughValue(const UnaryNode& move) {
  return move.isInputConnected(move.getPassThroughIndex());
}

// Lanes are tested from 0 up to count - 1; a count of 0 gives true.
bool writesLanes(const WriteMaskNode& node, std::uint32_t output, std::uint32_t count) {
  for (std::uint32_t lane = 0; lane < count; ++lane)
    if (!node.isLaneWritten(output, lane)) return false;
  return true;
}

// Bit n stands for lane n, the form the variable write's lane mask is combined with: lanes 0 and 2
// written give 5.
std::uint32_t getWrittenLaneBits(const WriteMaskNode& node, std::uint32_t output) {
  std::uint32_t bits = 0;
  for (std::uint32_t lane = 0; lane < 4; ++lane)
    if (node.isLaneWritten(output, lane)) bits |= 1u << lane;
  return bits;
}

// Two reads count as the same variable when they share one binding object; the pointers are
// compared, not the contents.
bool readsVariable(const Node* node, const ProgramBinding* binding) {
  const auto* read = dyn_cast<ReadVariableNode>(node);
  return read != nullptr && read->getBinding() == binding;
}

}  // namespace

void createRemoveRedundantMovsTransform(NodeTransformRef& out) {
  out.reset(makeObject<RemoveRedundantMovsTransform>());
}

// The work set holds raw pointers, so the entry has to go before the node does; otherwise run
// would later pick up a destroyed node.
void RemoveRedundantMovsTransform::deleteNode(Node* node) {
  work_.erase(node->getId());
  node->destroy();
}

// Candidates are collected before any rewriting, so no node is destroyed while the graph's node
// map is being walked. Each candidate is taken out of the set before it is handled, and deleteNode
// drops those that a rewrite of another node removes.
bool RemoveRedundantMovsTransform::run(NodeGraph& graph) {
  work_.clear();
  for (const auto& [id, node] : graph.getNodes()) {
    NodeOpcode opcode = node->getOpcode();
    if (opcode == NodeOp::FMOV || opcode == NodeOp::IMOV || opcode == NodeOp::WRITE_VARIABLE)
      work_.emplace(id, node);
  }
  while (!work_.empty()) {
    Node* node = work_.begin()->second;
    work_.erase(work_.begin());
    // Inputs come first because simplifyVariableWrite looks at the producer left in front of a
    // write. bypassMoveChain stops at a move with a pass-through value, which is a case that step
    // can still narrow.
    for (std::uint32_t i = 0; i < node->getInputCount(); ++i) bypassMoveChain(node, i);
    removeCopiesOf(node);
    simplifyVariableWrite(node);
  }
  removeDeadNodes(graph);
  return true;
}

// Each turn replaces the input by the move's own source, so a chain of moves is folded one link at
// a time until a producer that is no move, or a move that cannot be folded, ends the loop.
void RemoveRedundantMovsTransform::bypassMoveChain(Node* node, std::uint32_t input) {
  for (;;) {
    UnaryNode* move = asMove(node->getInputNode(input));
    if (move == nullptr) return;
    checkInternal(node->getInput(input).getOutputIndex() == 0);
    // Such a move merges two values, and a single input cannot stand for both.
    if (hasPassThroughValue(*move)) return;
    auto* reader = dyn_cast<OperationNode>(node);
    if (reader != nullptr && input < reader->getOperandCount()) {
      OperandModifiers outer = reader->getModifiers(input);
      OperandModifiers inner = move->getModifiers(0);
      // abs(-x) has no form with the negation inside.
      if (outer.absolute != 0 && inner.negate != 0) return;
      // The reader's modifiers apply after the move's. Two negations cancel, and an outer absolute
      // value covers an inner one. Swizzles chain: if the reader's lane 0 takes lane 2 and the
      // move's lane 2 takes lane 1, the combined lane 0 takes lane 1.
      OperandModifiers combined;
      combined.absolute = outer.absolute != 0 ? 1 : inner.absolute;
      combined.negate = outer.negate ^ inner.negate;
      for (std::uint32_t lane = 0; lane < 4; ++lane)
        combined.swizzle[lane] = inner.swizzle[outer.swizzle[lane] & 3];
      reader->setModifiers(input, combined);
      node->setInput(input, move->getInputRef(0));
    } else {
      // This input has no modifiers of its own to take over the move's, so only an unmodified move
      // can be skipped.
      if (!move->isOperandUnmodified(0)) return;
      node->setInput(input, move->getInputRef(0));
    }
    // The lanes the move left unwritten were undefined; the reader may now see values
    // there, which changes nothing it relies on.
    if (move->isRemovable()) deleteNode(move);
  }
}

// The readers are gathered first because replacing uses and deleting copies changes the use list
// being walked.
void RemoveRedundantMovsTransform::removeCopiesOf(Node* node) {
  // Distinct readers through input 0, in use-list order, with the output they read.
  Vector<std::pair<Node*, std::uint32_t>> readers;
  Set<std::uint32_t> seen;
  for (NodeInput* use = node->getFirstUse(); use != nullptr; use = use->getNextUse()) {
    Node* owner = use->getOwner();
    if (&owner->getInput(0) != use || !seen.insert(owner->getId()).second) continue;
    readers.emplace_back(owner, use->getOutputIndex());
  }
  auto* masked = dyn_cast<WriteMaskNode>(node);
  for (const auto& [reader, output] : readers) {
    UnaryNode* copy = asMove(reader);
    if (copy == nullptr) continue;
    // A move with modifiers ends the whole walk: later readers keep their copies, while those
    // already replaced stay replaced.
    if (!copy->isOperandUnmodified(0)) return;
    if (masked != nullptr) {
      // The copy must write exactly the lanes the node writes. If that is only some of them, the
      // copy may have no pass-through value either: with lanes 0 and 1 written of four, its
      // readers would take lanes 2 and 3 from that value, not from the node.
      std::uint32_t lanes = getNodeTypeLaneCount(node->getOutputType(output));
      if (lanes > 0) {
        for (std::uint32_t lane = 0; lane < lanes && lane < 4; ++lane)
          if (copy->isLaneWritten(0, lane) != masked->isLaneWritten(output, lane)) return;
        if (!writesLanes(*copy, 0, lanes < 4 ? lanes : 4) && hasPassThroughValue(*copy)) return;
      }
    } else if (!writesLanes(*copy, 0, getNodeTypeLaneCount(copy->getOutputType(0)))) {
      // With no mask on the node to compare against, a copy that skips a lane of its own type
      // cannot be replaced.
      return;
    }
    copy->replaceUsesOfOutput(0, NodeRef(node, output));
    if (copy->isRemovable()) deleteNode(copy);
  }
}

void RemoveRedundantMovsTransform::simplifyVariableWrite(Node* node) {
  auto* write = dyn_cast<WriteVariableNode>(node);
  if (write == nullptr) return;
  auto* value = dyn_cast<WriteMaskNode>(write->getInputNode(0));
  if (value == nullptr) return;
  std::uint32_t output = write->getInput(0).getOutputIndex();
  NodeRef passThrough = getPassThroughValue(*value);
  if (!passThrough) return;
  const ProgramBinding* binding = write->getBinding();
  std::uint32_t written = getWrittenLaneBits(*value, output);
  // With lanes 0 and 1 written (bits 3), a lane mask of 15 becomes 3.
  if (readsVariable(passThrough.node, binding)) {
    // The lanes the value leaves alone hold what the variable holds already.
    write->setLaneMask(write->getLaneMask() & written);
    return;
  }
  // The reverse case: the pass-through value is the new data and the move brings in the old. With
  // bits 3 written, a mask of 15 becomes 12 and the write reads the pass-through value directly.
  // The move is not deleted here; removeDeadNodes takes it if nothing else uses it.
  UnaryNode* move = asMove(value);
  if (move != nullptr && readsVariable(move->getInputNode(0), binding) &&
      move->isOperandUnmodified(0)) {
    // The lanes the move writes copy the variable into itself.
    write->setLaneMask(write->getLaneMask() & ~written);
    write->setInput(0, passThrough);
  }
}

// Works backwards from the unused nodes: deleting one may leave its producers unused, and they
// join the set in turn.
void RemoveRedundantMovsTransform::removeDeadNodes(NodeGraph& graph) {
  work_.clear();
  for (const auto& [id, node] : graph.getNodes())
    if (node->isRemovable()) work_.emplace(id, node);
  while (!work_.empty()) {
    Node* dead = work_.begin()->second;
    work_.erase(work_.begin());
    for (std::uint32_t i = 0; i < dead->getInputCount(); ++i) {
      Node* producer = dead->getInputNode(i);
      if (producer == nullptr) continue;
      // The input is disconnected before the producer is tested, since this use would still keep
      // it alive. A producer read through two inputs becomes removable only once the second is
      // cleared.
      dead->setInput(i, nullptr);
      if (producer->isRemovable()) work_.emplace(producer->getId(), producer);
    }
    dead->destroy();
  }
}

}  // namespace vorna
