// The orderer filter and the depth-first orderer.
#include "nodes/NodeOrderer.h"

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

Node* DepthFirstOrderer::visit(Node* root) {
  if (root == nullptr || visited_.count(root->getId()) != 0) return nullptr;
  // The walk over inputs runs on an explicit stack: chains of side effects make paths as
  // long as the block. A node met again while it is on the stack closes a cycle, which no
  // graph may hold.
  struct Frame {
    Node* node;
    std::uint32_t nextInput;
  };
  Vector<Frame> stack;
  Set<std::uint32_t> onStack;
  stack.push_back({root, 0});
  onStack.insert(root->getId());
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.nextInput == frame.node->getInputCount()) {
      visited_.insert(frame.node->getId());
      return frame.node;
    }
    Node* producer = frame.node->getInputNode(frame.nextInput++);
    if (producer == nullptr || visited_.count(producer->getId()) != 0) continue;
    checkInternal(onStack.insert(producer->getId()).second);
    stack.push_back({producer, 0});
  }
  return nullptr;
}

}  // namespace vorna
