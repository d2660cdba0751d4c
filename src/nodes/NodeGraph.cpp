// The node graph: creation with entry and exit, the node set and teardown.
#include "nodes/NodeGraph.h"

#include <iterator>

#include "nodes/BasicNodes.h"

namespace vorna {

// Manages a graph's lifetime and its id-keyed node set. The graph is handed to `out` before the
// entry and exit are created, and in that order they get ids 0 and 1. Nodes enter and leave the
// set through their own constructor and destructor, which call addNode and removeNode.
void NodeGraph::create(NodeGraphRef& out) {
  NodeGraph* graph = makeObject<NodeGraph>();
  out = NodeGraphRef(graph);
  EntryNode::create(graph);
  ExitNode::create(graph);
}

void NodeGraph::release() {
  if (decrementRefCount(&refCount_) == 0) destroyObject(this);
}

// Each destructor erases its node from nodes_, which is what ends the loop. The last entry is
// looked up afresh every time, as erasing invalidates its iterator.
NodeGraph::~NodeGraph() {
  while (!nodes_.empty()) destroyObject(std::prev(nodes_.end())->second);
}

Node* NodeGraph::findNode(std::uint32_t id) const {
  auto found = nodes_.find(id);
  return found == nodes_.end() ? nullptr : found->second;
}

bool NodeGraph::contains(const Node* node) const {
  return node != nullptr && findNode(node->getId()) == node;
}

void NodeGraph::checkCanAdd(NodeOpcode opcode) const {
  if (opcode == NodeOp::ENTRY) checkInternal(entry_ == nullptr);
  if (opcode == NodeOp::EXIT) checkInternal(exit_ == nullptr);
}

void NodeGraph::addNode(Node* node) {
  nodes_.emplace(node->getId(), node);
  if (node->getOpcode() == NodeOp::ENTRY) entry_ = node;
  if (node->getOpcode() == NodeOp::EXIT) exit_ = node;
}

void NodeGraph::removeNode(Node* node) {
  // Called from the node's destructor, which must not fail: Node::destroy checks first.
  auto found = nodes_.find(node->getId());
  if (found != nodes_.end() && found->second == node) nodes_.erase(found);
  if (entry_ == node) entry_ = nullptr;
  if (exit_ == node) exit_ = nullptr;
}

}  // namespace vorna
