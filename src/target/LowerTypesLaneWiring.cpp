// Type lowering, second half: the inputs of the parts and of the readers of split values
// are connected lane by lane, through gathering moves where lanes come from several parts
// or move to other lanes, and the replaced nodes are removed.
#include "nodes/ArithmeticNodes.h"
#include "nodes/BasicNodes.h"
#include "nodes/MemoryNodes.h"
#include "nodes/NodeGraph.h"
#include "nodes/OperationNode.h"
#include "nodes/TextureNode.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "target/LowerTypesTransform.h"

namespace vorna {

namespace {

// The last input before the chain input: the lanes a write-mask node leaves unwritten.
std::uint32_t passThroughInput(const Node& node) {
  // Counted from the end: with five inputs the result is 3 if the last one is the chain, otherwise
  // 4.
  std::uint32_t reserved = node.hasChainInput() ? 2 : 1;
  checkInternal(node.getInputCount() >= reserved);
  return node.getInputCount() - reserved;
}

bool isWrittenEverywhere(const OperationNode& node) {
  std::uint32_t lanes = getNodeTypeLaneCount(node.getOutputType(0));
  for (std::uint32_t l = 0; l < lanes && l < 4; ++l)
    if (!node.isLaneWritten(0, l)) return false;
  return true;
}

}  // namespace

// Gives each part the lanes of every input that fall to it, starting at its firstLane entry. The
// third i32 part of a v4i32 addition, for example, asks for one lane from lane 2 on. The inputs
// are read from the wide node, so it must still be connected here.
void LowerTypesTransform::wireParts(Node& node) {
  const PartRecord* record = findRecord(&node);
  checkInternal(record != nullptr && record->partCount != 0);
  // When all parts are outputs of one node, that node has a single set of inputs and is wired
  // once.
  std::uint32_t visited = record->sameNode ? 1 : record->partCount;
  for (std::uint32_t k = 0; k < node.getInputCount(); ++k) {
    NodeRef input = node.getInputRef(k);
    if (!input) continue;
    if (node.hasChainInput() && k == node.getChainInputIndex()) {
      NodeRef chain = getReplacementChain(input);
      for (std::uint32_t j = 0; j < record->partCount; ++j) {
        // Null parts stand for stores or variable accesses that were dropped, and uninitialized
        // ones for loads past the loaded size. Neither has inputs to connect.
        Node* part = record->parts[j].node;
        if (part != nullptr && part->getOpcode() != NodeOp::UNINITIALIZED)
          part->setChainInput(chain);
      }
      continue;
    }
    // Byte offsets and the sampler are whole values, not lanes of the split one.
    bool wholeValue = (isa<MemStoreNode>(&node) && k == 1) ||
                      (isa<MemLoadNode>(&node) && k == 0) ||
                      (isa<TextureNode>(&node) && k == TextureNode::SAMPLER_INPUT);
    NodeValueType type = input.getType();
    for (std::uint32_t j = 0; j < visited; ++j) {
      Node* part = record->parts[j].node;
      if (part == nullptr || part->getOpcode() == NodeOp::UNINITIALIZED) continue;
      if (isNumericNodeType(type)) {
        rewireInput(*part, input, wholeValue ? 0 : record->firstLane[j], record->lanesPerPart,
                    k);
      } else {
        checkInternal(type == NodeValueType::SAMPLER);
        part->setInput(k, input);
      }
    }
  }
}

void LowerTypesTransform::rewireUsers(Node& node) {
  // Split readers are wired by their own parts.
  Map<std::uint32_t, Node*> users;
  // The readers are gathered first because setInput changes the use list walked here. The map also
  // holds a reader once even if it uses the node several times; the loop over its inputs then
  // finds each of those uses.
  for (const NodeInput* use = node.getFirstUse(); use != nullptr; use = use->getNextUse())
    if (workSet_.count(use->getOwner()->getId()) == 0)
      users.emplace(use->getOwner()->getId(), use->getOwner());
  for (const auto& [id, user] : users) {
    for (std::uint32_t k = 0; k < user->getInputCount(); ++k) {
      NodeRef ref = user->getInputRef(k);
      if (ref.node != &node) continue;
      NodeValueType type = ref.getType();
      // An output of type void is the chain. It carries order and no lanes, so it is not gathered.
      if (type == NodeValueType::VOID)
        user->setInput(k, getReplacementChain(ref));
      else
        rewireInput(*user, ref, 0, getNodeTypeLaneCount(type), k);
    }
  }
}

// A node that was not split keeps its chain. Otherwise the chain outputs of the distinct parts are
// joined, so that a reader stays ordered after every one of them: four loads made from one v4i32
// load give a merge with four inputs. Each call that needs a merge creates its own.
NodeRef LowerTypesTransform::getReplacementChain(NodeRef ref) {
  const PartRecord* record = findRecord(ref.node);
  if (record == nullptr) return ref;
  InlineVector<NodeRef, PartRecord::MAX_PARTS> chains;
  std::uint32_t visited = record->sameNode ? 1 : record->partCount;
  for (std::uint32_t j = 0; j < visited; ++j)
    if (Node* part = record->parts[j].node) chains.push_back(part->getChainOutput());
  if (chains.size() == 1) return chains[0];
  // No part at all asks for a merge of nothing, which MultiNode refuses.
  MultiNode* merge = MultiNode::create(graph_, static_cast<std::uint32_t>(chains.size()));
  for (std::uint32_t i = 0; i < chains.size(); ++i) merge->setInput(i, chains[i]);
  return merge->getChainOutput();
}

// Records for each lane of the input which lane of the source it wants, then connects the gathered
// value. A part is a clone and still has the wide node's swizzle, so lane l looks up entry
// laneOffset + l: with offset 2 and a swizzle of 0, 0, 3, 2, part lanes 0 and 1 ask for source
// lanes 3 and 2. Only after that may the swizzle be reset, or the order of lanes would be lost.
void LowerTypesTransform::rewireInput(Node& consumer, NodeRef source, std::uint32_t laneOffset,
                                      std::uint32_t laneCount, std::uint32_t input) {
  auto* operation = dyn_cast<OperationNode>(&consumer);
  // A pass-through that no lane shows is never read; the deletion of the wide node
  // disconnects it.
  if (operation != nullptr && input == operation->getPassThroughIndex() &&
      operation->getOutputCount() == 1 && isWrittenEverywhere(*operation))
    return;
  LaneRequest request;
  auto take = [&](std::uint32_t lane, std::uint32_t selector) {
    checkInternal(lane < 4);
    request.requested[lane] = true;
    request.selector[lane] = static_cast<std::uint8_t>(selector);
  };
  if (consumer.getOpcode() == NodeOp::ALIAS) {
    // An alias reinterprets bits: every lane of the source counts.
    std::uint32_t lanes = getNodeTypeLaneCount(source.node->getOutputType(0));
    // Lanes that would run past the fourth ask for lane 0 instead: an offset of 2 over four lanes
    // asks for 2, 3, 0, 0.
    for (std::uint32_t l = 0; l < lanes && l < 4; ++l)
      take(l, laneOffset + l < 4 ? laneOffset + l : 0);
  } else if (operation != nullptr) {
    checkInternal(laneOffset + laneCount <= 4);
    bool isOperand = input < operation->getOperandCount();
    for (std::uint32_t l = 0; l < laneCount; ++l)
      if (operation->isOperandLaneRead(input, l))
        take(l, isOperand ? operation->getSwizzleLane(input, laneOffset + l) : laneOffset + l);
    // The gathered value holds the lanes where the operation reads them.
    if (isOperand) operation->setSwizzle(input, 0, 1, 2, 3);
  } else if (const auto* texture = dyn_cast<TextureNode>(&consumer)) {
    // Coordinates and gradients have lanes of their own, however many the parts have.
    for (std::uint32_t l = 0; l + laneOffset < 4; ++l)
      if (texture->isOperandLaneRead(input, l)) take(l, laneOffset + l);
  } else {
    checkInternal(laneOffset + laneCount <= 4);
    for (std::uint32_t l = 0; l < laneCount; ++l) take(l, laneOffset + l);
  }
  consumer.setInput(input, gatherLanes(source, request));
}

// Yields an uninitialized value if no requested lane has a source, the source itself if one value
// already has every lane in place, and a chain of moves otherwise.
NodeRef LowerTypesTransform::gatherLanes(NodeRef source, LaneRequest& request) {
  LaneSourceList list;
  resolveLaneSources(source, request, list);
  if (list.count == 0)
    return NodeRef(UninitializedNode::create(graph_, source.getType()), 0);
  // This test must follow resolveLaneSources, which turns selectors into lanes of the parts. Lane
  // 2 of a v4i32 becomes lane 0 of the third part, so an i32 reader takes that part without a
  // move.
  bool identity = true;
  for (std::uint32_t l = 0; l < 4; ++l)
    if (request.requested[l] && request.selector[l] != l) identity = false;
  if (list.count == 1 && identity) return list.entries[0].ref;
  return buildLaneMoves(list, request);
}

void LowerTypesTransform::resolveLaneSources(NodeRef source, LaneRequest& request,
                                             LaneSourceList& list) {
  for (std::uint32_t l = 0; l < 4; ++l) {
    if (!request.requested[l]) continue;
    std::uint32_t selector = request.selector[l];
    NodeRef ref = source;
    // Lanes a node leaves unwritten are those of its pass-through value; the graph is
    // acyclic, so the walk is shorter than the graph.
    std::uint32_t steps = graph_->getNodeCount();
    // The selector stays the same during the walk, because a pass-through value shows through lane
    // by lane. The masks of a wide node are tested here in wide lanes, before the lane is
    // translated to a part.
    while (ref) {
      const auto* masked = dyn_cast<WriteMaskNode>(ref.node);
      if (masked == nullptr || masked->isLaneWritten(ref.index, selector)) break;
      checkInternal(steps-- != 0);
      ref = masked->getInputRef(passThroughInput(*masked));
    }
    if (ref) {
      if (const PartRecord* record = findRecord(ref.node)) {
        NodeRef part;
        std::uint32_t partLane = 0;
        if (record->findLane(selector, part, partLane))
          ref = part;
        else
          ref = NodeRef();
        selector = partLane;
      }
    }
    // Nothing defines this lane: the walk ended at an unset pass-through or at a dropped part. The
    // request is withdrawn, so no move is made for it.
    if (!ref) {
      request.requested[l] = false;
      continue;
    }
    request.selector[l] = static_cast<std::uint8_t>(selector);
    // Lanes from the same output share one entry, whose mask names the lanes of the reader, not
    // those of the source. Four lanes can therefore need at most four entries.
    std::uint32_t e = 0;
    while (e < list.count && !(list.entries[e].ref == ref)) ++e;
    if (e == list.count) {
      checkInternal(list.count < 4);
      list.entries[list.count++].ref = ref;
    }
    list.entries[e].mask = static_cast<std::uint8_t>(list.entries[e].mask | (1u << l));
  }
}

// Makes one move per source and links them through their pass-through inputs, so the last move
// shows all lanes. If lane 0 comes from lane 1 of A and lane 1 from lane 0 of B, the first move
// writes lane 0, and the second writes lane 1 and passes lane 0 on.
NodeRef LowerTypesTransform::buildLaneMoves(const LaneSourceList& list,
                                            const LaneRequest& request) {
  NodeOpcode opcode =
      isFloatNodeType(list.entries[0].ref.getType()) ? NodeOp::FMOV : NodeOp::IMOV;
  UnaryNode* previous = nullptr;
  for (std::uint32_t e = 0; e < list.count; ++e) {
    const LaneSource& source = list.entries[e];
    NodeValueType type = source.ref.getType();
    std::uint32_t lanes = getNodeTypeLaneCount(type);
    if (lanes > 4) lanes = 4;
    // Lanes beyond the width of the source's type cannot be written by a move of that type. A
    // two-lane source wanted only for lane 2 has mask 4, and 4 & 3 is 0, so it gets no move.
    if ((source.mask & ((1u << lanes) - 1)) == 0) continue;
    UnaryNode* move = UnaryNode::create(graph_, opcode, type, source.ref.node->getLocation());
    move->setWriteMask(0, false, false, false, false);
    move->setSwizzle(0, 0, 0, 0, 0);
    for (std::uint32_t l = 0; l < lanes; ++l) {
      if ((source.mask & (1u << l)) == 0) continue;
      move->setLaneWritten(0, l, true);
      move->setSwizzleLane(0, l, request.selector[l]);
    }
    move->setInput(0, source.ref);
    if (previous != nullptr) move->setInput(move->getPassThroughIndex(), NodeRef(previous, 0));
    previous = move;
  }
  return previous != nullptr ? NodeRef(previous, 0) : list.entries[0].ref;
}

void LowerTypesTransform::removeReplacedNodes() {
  // Deleting a wide node disconnects whatever still reads it.
  for (const auto& [id, node] : workSet_) node->destroy();
  // All candidates are collected before any part is deleted, so the pointers in the records are
  // still valid here. Keying by id keeps a node from being deleted twice.
  Map<std::uint32_t, Node*> unused;
  for (const auto& [id, record] : replacements_) {
    std::uint32_t visited = record.sameNode ? 1 : record.partCount;
    for (std::uint32_t j = 0; j < visited; ++j) {
      Node* part = record.parts[j].node;
      if (part != nullptr && part->getFirstUse() == nullptr) unused.emplace(part->getId(), part);
    }
  }
  while (!unused.empty()) {
    Node* node = unused.begin()->second;
    unused.erase(unused.begin());
    for (std::uint32_t k = 0; k < node->getInputCount(); ++k) {
      Node* producer = node->getInputNode(k);
      // The link is cut before the producer is asked whether it is removable, so this node no
      // longer counts as its reader. Removal thus spreads backwards through moves and parts that
      // served only dead nodes.
      node->setInput(k, NodeRef());
      if (producer != nullptr && producer->isRemovable())
        unused.emplace(producer->getId(), producer);
    }
    node->destroy();
  }
}

}  // namespace vorna
