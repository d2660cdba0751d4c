// The call graph.
#include "analysis/CallGraph.h"

#include <algorithm>

#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Erases the edge from the list, keeping the order of the others; internal error when the
// list does not hold it.
void eraseEdge(CallGraphEdgeList& list, const CallGraphEdge* edge) {
  auto found = std::find(list.begin(), list.end(), edge);
  checkInternal(found != list.end());
  list.erase(found);
}

IrFunction* getCallingFunction(const IrInstruction* call) {
  checkInternal(call != nullptr && call->isCallInstruction() && call->getBlock() != nullptr);
  IrFunction* function = call->getBlock()->getFunction();
  checkInternal(function != nullptr);
  return function;
}

}  // namespace

CallGraphNode::CallGraphNode(IrFunction* function)
    : function_(function), functionId_(function->getId()) {}

CallGraph::CallGraph(IrModule& module) { build(module); }

void CallGraph::build(IrModule& module) {
  for (IrFunction* callee = module.getFirstFunction(); callee != nullptr;
       callee = callee->getNext()) {
    CallGraphNode* calleeNode = getNode(callee);
    for (IrUse* use : callee->uses()) {
      auto* call = dyn_cast<IrCallInstruction>(use->getUser());
      checkInternal(call != nullptr && &call->getCalleeUse() == use);
      addEdge(getNode(getCallingFunction(call)), calleeNode, call);
    }
  }
}

CallGraphNode* CallGraph::findNode(const IrFunction* function) const {
  checkInternal(function != nullptr);
  auto found = nodes_.find(function->getId());
  return found == nodes_.end() ? nullptr : found->second;
}

CallGraphNode* CallGraph::getNode(IrFunction* function) {
  if (CallGraphNode* node = findNode(function)) return node;
  // The slot comes first so that a failed allocation leaves nothing the graph does not own.
  auto slot = nodes_.emplace(function->getId(), nullptr).first;
  slot->second = makeObject<CallGraphNode>(function);
  return slot->second;
}

CallGraphEdge* CallGraph::addEdge(CallGraphNode* caller, CallGraphNode* callee,
                                  IrInstruction* call) {
  edges_.push_back(nullptr);
  auto* edge = makeObject<CallGraphEdge>(CallGraphEdge{caller, callee, call});
  edges_.back() = edge;
  caller->callees_.push_back(edge);
  callee->callers_.push_back(edge);
  return edge;
}

CallGraphEdge* CallGraph::addCall(IrInstruction* call) {
  IrFunction* caller = getCallingFunction(call);
  IrFunction* callee = cast<IrCallInstruction>(call)->getCallee();
  checkInternal(callee != nullptr);
  CallGraphNode* calleeNode = getNode(callee);
  CallGraphNode* callerNode = getNode(caller);
  return addEdge(callerNode, calleeNode, call);
}

void CallGraph::removeEdge(CallGraphEdge* edge) {
  checkInternal(edge != nullptr);
  eraseEdge(edges_, edge);
  eraseEdge(edge->caller->callees_, edge);
  eraseEdge(edge->callee->callers_, edge);
  destroyObject(edge);
}

void CallGraph::removeNode(CallGraphNode* node) {
  checkInternal(node != nullptr);
  auto entry = nodes_.find(node->functionId_);
  checkInternal(entry != nodes_.end() && entry->second == node);
  // Copies: removing an edge edits the lists being walked. A call of the function from
  // itself is in both lists and is removed once, with the callers.
  const CallGraphEdgeList callers = node->callers_;
  CallGraphEdgeList callees;
  for (CallGraphEdge* edge : node->callees_)
    if (edge->callee != node) callees.push_back(edge);
  for (CallGraphEdge* edge : callers) removeEdge(edge);
  for (CallGraphEdge* edge : callees) removeEdge(edge);
  nodes_.erase(entry);
  destroyObject(node);
}

void CallGraph::clear() {
  for (auto& entry : nodes_) destroyObject(entry.second);
  for (CallGraphEdge* edge : edges_) destroyObject(edge);
  nodes_.clear();
  edges_.clear();
  edges_.shrink_to_fit();
}

}  // namespace vorna
