// The emission order of a node graph's nodes: the orderer interface with its filter of
// nodes that are not translated on their own, and the depth-first orderer.
#pragma once

#include <cstdint>

#include "ir/CountedRef.h"
#include "support/Containers.h"
#include "support/WalkMarks.h"
#include "support/Mutex.h"

namespace vorna {

class Node;
class NodeGraph;

class NodeOrderer;
using NodeOrdererRef = CountedRef<NodeOrderer>;

class NodeOrderer {
public:
  NodeOrderer(const NodeOrderer&) = delete;
  NodeOrderer& operator=(const NodeOrderer&) = delete;
  virtual ~NodeOrderer();

  // Sets up the order; the graph must not change from here to the end of the walk.
  virtual void start() {}
  // The next node of the order, or null once it is exhausted.
  virtual Node* next() = 0;

  // The next node to translate: entry, exit and multi nodes never, reads, writes and
  // immediates unless their skip flag is set.
  Node* nextEmitted();

  void retain() { incrementRefCount(&refCount_); }
  void release();

  NodeGraph& getGraph() const { return *graph_; }
  bool getSkipImmediates() const { return skipImmediates_ != 0; }
  void setSkipImmediates(bool skip) { skipImmediates_ = skip ? 1 : 0; }
  bool getSkipReads() const { return skipReads_ != 0; }
  void setSkipReads(bool skip) { skipReads_ = skip ? 1 : 0; }
  bool getSkipWrites() const { return skipWrites_ != 0; }
  void setSkipWrites(bool skip) { skipWrites_ = skip ? 1 : 0; }

protected:
  explicit NodeOrderer(NodeGraph& graph) : graph_(&graph) {}

private:
  AtomicRefCount refCount_{0};
  NodeGraph* graph_;
  std::uint8_t skipImmediates_ = 0;
  std::uint8_t skipReads_ = 0;
  std::uint8_t skipWrites_ = 0;
};

// Post-order over inputs from the exit, restarted from the exit on every call; the lower
// optimisation levels use it.
class DepthFirstOrderer final : public NodeOrderer {
public:
  static void create(NodeOrdererRef& out, NodeGraph& graph);

  Node* next() override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  explicit DepthFirstOrderer(NodeGraph& graph) : NodeOrderer(graph) {}

  // The first node below `root`, in post-order over inputs, not returned before; null when
  // `root` itself was.
  Node* visit(Node* root);
  bool wasReturned(const Node* node) const;

  struct Frame {
    Node* node;
    std::uint32_t nextInput;
  };
  // By node id: whether the node was returned, and the nodes the current call's walk has
  // put on the stack. Kept across calls, since every call walks again.
  Vector<std::uint8_t> returned_;
  WalkMarks stacked_;
  Vector<Frame> stack_;
};

}  // namespace vorna
