// The call graph of a module: one node per function, one edge per CALL instruction, each
// edge reachable from its caller, its callee and the graph's list.
#pragma once

#include <cstdint>

#include "support/Containers.h"

namespace vorna {

class IrFunction;
class IrInstruction;
class IrModule;
class CallGraphNode;

struct CallGraphEdge {
  CallGraphNode* caller;
  CallGraphNode* callee;
  IrInstruction* call;
};

using CallGraphEdgeList = Vector<CallGraphEdge*>;

class CallGraphNode {
public:
  explicit CallGraphNode(IrFunction* function);

  IrFunction* getFunction() const { return function_; }
  // The calls of this function, in the order their edges were added.
  const CallGraphEdgeList& getCallers() const { return callers_; }
  // The calls this function makes, in the order their edges were added.
  const CallGraphEdgeList& getCallees() const { return callees_; }

private:
  friend class CallGraph;

  IrFunction* function_;
  // Kept apart so that a node can be removed after its function has been deleted.
  std::uint32_t functionId_;
  CallGraphEdgeList callers_;
  CallGraphEdgeList callees_;
};

// Owns its nodes and edges. Every operation keeps an edge in all three of its lists or in
// none; two calls between the same functions are two edges.
class CallGraph {
public:
  CallGraph() = default;
  // An empty graph, then `build`.
  explicit CallGraph(IrModule& module);
  ~CallGraph() { clear(); }
  CallGraph(const CallGraph&) = delete;
  CallGraph& operator=(const CallGraph&) = delete;

  // Adds a node for every function, in module order, and an edge for every call of it, in
  // the order of its use list; a use of a function that is not the callee of a CALL in a
  // block is an internal error.
  void build(IrModule& module);
  // The function's node, made on first request.
  CallGraphNode* getNode(IrFunction* function);
  // The node, or null.
  CallGraphNode* findNode(const IrFunction* function) const;
  // Appends the edge of a new CALL to its caller's callees, its callee's callers and the
  // graph's list.
  CallGraphEdge* addCall(IrInstruction* call);
  // Internal error when the graph does not list the edge; the other edges keep their order.
  void removeEdge(CallGraphEdge* edge);
  // Removes the node with every edge into and out of it; internal error for a node the
  // graph does not hold.
  void removeNode(CallGraphNode* node);
  // Frees every node and edge.
  void clear();

  // Every edge, in the order they were added.
  const CallGraphEdgeList& getEdges() const { return edges_; }
  // Nodes ascending by function id.
  const Map<std::uint32_t, CallGraphNode*>& getNodes() const { return nodes_; }

private:
  CallGraphEdge* addEdge(CallGraphNode* caller, CallGraphNode* callee, IrInstruction* call);

  CallGraphEdgeList edges_;
  Map<std::uint32_t, CallGraphNode*> nodes_;
};

}  // namespace vorna
