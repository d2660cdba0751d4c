// The orderer filter and the depth-first orderer.
#include "nodes/NodeOrderer.h"

#include <algorithm>

#include "nodes/NodeGraph.h"
#include "support/FatalError.h"

namespace vorna {

NodeOrderer::~NodeOrderer() = default;

void NodeOrderer::release() {
  if (decrementRefCount(&refCount_) == 0) destroyObject(this);
}

Node* NodeOrderer::nextEmitted() {
  while (Node* node = next()) {
    switch (node->getOpcode()) {
      case NodeOp::ENTRY:
      case NodeOp::EXIT:
      case NodeOp::MULTI:
        continue;
      case NodeOp::READ_VARIABLE:
      case NodeOp::READ_REG:
        if (skipReads_ != 0) continue;
        return node;
      case NodeOp::WRITE_VARIABLE:
      case NodeOp::WRITE_REG:
        if (skipWrites_ != 0) continue;
        return node;
      case NodeOp::INT_IMMEDIATE:
      case NodeOp::FLOAT_IMMEDIATE:
        if (skipImmediates_ != 0) continue;
        return node;
      default:
        return node;
    }
  }
  return nullptr;
}

void DepthFirstOrderer::create(NodeOrdererRef& out, NodeGraph& graph) {
  out.reset(makeObject<DepthFirstOrderer>(graph));
}

Node* DepthFirstOrderer::next() { return visit(getGraph().getExit()); }

bool DepthFirstOrderer::wasReturned(const Node* node) const {
  return node->getId() < returned_.size() && returned_[node->getId()] != 0;
}

Node* DepthFirstOrderer::visit(Node* root) {
  if (root == nullptr || wasReturned(root)) return nullptr;
  // The walk over inputs runs on an explicit stack: chains of side effects make paths as
  // long as the block. A node met again while it is on the stack closes a cycle, which no
  // graph may hold.
  stacked_.startWalk();
  auto push = [&](Node* node) {
    checkInternal(stacked_.mark(node->getId()));
    stack_.push_back({node, 0});
  };
  stack_.clear();
  push(root);
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    if (frame.nextInput == frame.node->getInputCount()) {
      const std::uint32_t id = frame.node->getId();
      if (id >= returned_.size()) returned_.resize(std::max<std::size_t>(std::size_t{id} + 1, 2 * returned_.size()), 0);
      returned_[id] = 1;
      return frame.node;
    }
    Node* producer = frame.node->getInputNode(frame.nextInput++);
    if (producer == nullptr || wasReturned(producer)) continue;
    push(producer);
  }
  return nullptr;
}

}  // namespace vorna
