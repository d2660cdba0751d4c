// "inline function calls" in its two variants, and the deletion of the functions that no
// entry function calls after inlining.
#include "passes/InlineFunctionCallsPass.h"

#include <algorithm>

#include "analysis/AnalysisAccess.h"
#include "analysis/CallGraphAnalysis.h"
#include "analysis/TrivialAliasAnalysis.h"
#include "ir/CallInlining.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// The flag word of a function that roots a call tree, and of one that only exists to be
// called.
constexpr std::uint32_t ENTRY_FUNCTION = 0;
constexpr std::uint32_t CALLED_FUNCTION = 1;

}  // namespace

void createInlineFunctionCallsPass(PassRef& out) {
  out = PassRef(makeObject<InlineFunctionCallsPass>());
}

void createInlineMandatoryFunctionCallsPass(PassRef& out) {
  out = PassRef(makeObject<InlineMandatoryFunctionCallsPass>());
}

InlineFunctionCallsPass::InlineFunctionCallsPass() : ModulePass("inline function calls") {}

void InlineFunctionCallsPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.addRequired(CallGraphAnalysis::ID);
  usage.addRequired(TrivialAliasAnalysis::ID);
}

bool InlineFunctionCallsPass::shouldInline(IrCallInstruction*) const { return true; }

bool InlineMandatoryFunctionCallsPass::shouldInline(IrCallInstruction* call) const {
  for (std::uint32_t i = 0; i < call->getOperandCount(); ++i) {
    IrValue* operand = call->getOperand(i);
    if (operand != nullptr && IrType::containsKind(operand->getType(), IrTypeKind::SAMPLER))
      return true;
  }
  IrFunction* callee = call->getCallee();
  checkInternal(callee != nullptr);
  IrBasicBlock* exit = callee->getExitBlock();
  if (exit == nullptr) return false;
  for (IrBasicBlock* predecessor : exit->getPredecessors()) {
    IrInstruction* last = predecessor->getLastInstruction();
    if (last != nullptr && (last->isKillInstruction() || last->isKillcInstruction())) return true;
  }
  return false;
}

void markReachableFunctions(CallGraphNode* node, Set<std::uint32_t>& reachable) {
  Vector<CallGraphNode*> stack{node};
  while (!stack.empty()) {
    CallGraphNode* top = stack.back();
    stack.pop_back();
    if (!reachable.insert(top->getFunction()->getId()).second) continue;
    const CallGraphEdgeList& callees = top->getCallees();
    for (std::size_t i = callees.size(); i-- > 0;) stack.push_back(callees[i]->callee);
  }
}

// A callee whose last call has been inlined is deleted at once rather than with the other
// unreachable functions at the end: the flattened bodies of a deep call tree would otherwise
// all stay alive until the entry function holds its copy of each.
void InlineFunctionCallsPass::deleteUncalledFunctions(const Vector<CallGraphNode*>& callees,
                                                      CallGraph& graph) {
  // Each node once: a deleted one is not looked at again.
  for (CallGraphNode* node : callees) {
    if (!node->getCallers().empty()) continue;
    IrFunction* function = node->getFunction();
    if (function->getLinkage() != CALLED_FUNCTION) continue;
    graph.removeNode(node);
    function->getModule()->removeFunction(function);
    destroyObject(function);
  }
}

bool InlineFunctionCallsPass::inlineCallsIn(CallGraphNode* root, CallGraph& graph,
                                            Set<std::uint32_t>& visited, AliasQuery& aliases) {
  // One frame per node being handled; a callee's frame runs to its end before the call to
  // it is considered, as a recursive walk would.
  struct Frame {
    explicit Frame(CallGraphNode* node) : node(node), edges(node->getCallees()) {}

    CallGraphNode* node;
    CallGraphEdgeList edges;
    std::size_t next = 0;
    bool calleeHandled = false;
    CallGraphEdgeList inlined;
    CallInstructionList newCalls;
  };
  Vector<Frame> stack;
  auto enter = [&](CallGraphNode* node) {
    if (!visited.insert(node->getFunction()->getId()).second) return;
    stack.emplace_back(node);
  };
  enter(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next < frame.edges.size()) {
      CallGraphEdge* edge = frame.edges[frame.next];
      if (!frame.calleeHandled) {
        frame.calleeHandled = true;
        if (!edge->callee->getCallees().empty()) enter(edge->callee);
        continue;
      }
      auto* call = static_cast<IrCallInstruction*>(edge->call);
      checkInternal(call != nullptr && call->isCallInstruction());
      if (shouldInline(call)) {
        if (!inlineCall(call, aliases, frame.newCalls)) return false;
        frame.inlined.push_back(edge);
      }
      ++frame.next;
      frame.calleeHandled = false;
      continue;
    }
    Vector<CallGraphNode*> callees;
    for (CallGraphEdge* edge : frame.inlined) {
      if (std::find(callees.begin(), callees.end(), edge->callee) == callees.end())
        callees.push_back(edge->callee);
      graph.removeEdge(edge);
    }
    for (IrCallInstruction* call : frame.newCalls) graph.addCall(call);
    stack.pop_back();
    deleteUncalledFunctions(callees, graph);
  }
  return true;
}

bool InlineFunctionCallsPass::runOnModule(IrModule& module) {
  CallGraph& graph = getRequiredAnalysis<CallGraphAnalysis>(*this).getCallGraph();
  AliasQuery& aliases = getRequiredAnalysis<TrivialAliasAnalysis>(*this);
  if (module.getFirstFunction() == nullptr) return true;

  Set<std::uint32_t> reachable;
  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    if (function->getLinkage() != ENTRY_FUNCTION) continue;
    CallGraphNode* node = graph.getNode(function);
    Set<std::uint32_t> visited;
    if (!inlineCallsIn(node, graph, visited, aliases)) return false;
    if (reachable.insert(function->getId()).second)
      for (CallGraphEdge* edge : node->getCallees()) markReachableFunctions(edge->callee, reachable);
  }

  for (IrFunction* function = module.getFirstFunction(); function != nullptr;) {
    IrFunction* next = function->getNext();
    if (function->getLinkage() == CALLED_FUNCTION && reachable.count(function->getId()) == 0) {
      graph.removeNode(graph.getNode(function));
      module.removeFunction(function);
      destroyObject(function);
    }
    function = next;
  }
  return true;
}

}  // namespace vorna
