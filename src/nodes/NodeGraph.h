// The node graph of one IR basic block: owner of its nodes, ordered by id, with the
// entry and exit nodes and the id counter.
#pragma once

#include <cstdint>

#include "ir/CountedRef.h"
#include "nodes/Node.h"
#include "support/Containers.h"
#include "support/Mutex.h"

namespace vorna {

class NodeGraph;
using NodeGraphRef = CountedRef<NodeGraph>;

class NodeGraph {
public:
  using NodeMap = Map<std::uint32_t, Node*>;

  // A new graph with its entry (id 0) and exit (id 1) nodes, held by `out`.
  static void create(NodeGraphRef& out);

  NodeGraph(const NodeGraph&) = delete;
  NodeGraph& operator=(const NodeGraph&) = delete;

  void retain() { incrementRefCount(&refCount_); }
  // Deletes the graph and its nodes with the last reference.
  void release();
  std::uint32_t getRefCount() const { return refCount_.load(); }

  Node* getEntry() const { return entry_; }
  Node* getExit() const { return exit_; }
  // Every live node, keyed and ordered by id.
  const NodeMap& getNodes() const { return nodes_; }
  std::uint32_t getNodeCount() const { return static_cast<std::uint32_t>(nodes_.size()); }
  Node* findNode(std::uint32_t id) const;
  bool contains(const Node* node) const;
  // The id the next node will take.
  std::uint32_t getNextId() const { return nextId_; }

private:
  friend class Node;
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  template <typename T>
  friend void destroyObject(T* object);

  NodeGraph() = default;
  // Deletes the nodes, highest id first.
  ~NodeGraph();

  std::uint32_t takeId() { return nextId_++; }
  // Refuses a second entry or exit node.
  void checkCanAdd(NodeOpcode opcode) const;
  void addNode(Node* node);
  void removeNode(Node* node);

  AtomicRefCount refCount_{0};
  NodeMap nodes_;
  Node* entry_ = nullptr;
  Node* exit_ = nullptr;
  std::uint32_t nextId_ = 0;
};

}  // namespace vorna
