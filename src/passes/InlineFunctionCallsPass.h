// "inline function calls": CALLs replaced by copies of their callees' bodies, innermost
// first, and the functions no entry function reaches any more deleted. Two variants: every
// call, or only the calls that cannot stay calls.
#pragma once

#include "ir/Pass.h"
#include "support/Containers.h"

namespace vorna {

class AliasQuery;
class CallGraph;
class CallGraphNode;
class IrCallInstruction;

class InlineFunctionCallsPass : public ModulePass {
public:
  InlineFunctionCallsPass();

  // Requires the call graph and the alias analysis; preserves nothing.
  void getAnalysisUsage(AnalysisUsage& usage) const override;
  bool runOnModule(IrModule& module) override;

  virtual bool shouldInline(IrCallInstruction* call) const;

  // Handles the node's calls, and first the calls of every callee that makes calls.
  bool inlineCallsIn(CallGraphNode* node, CallGraph& graph, Set<std::uint32_t>& visited,
                     AliasQuery& aliases);

private:
  void deleteUncalledFunctions(const Vector<CallGraphNode*>& callees, CallGraph& graph);
};

// Inlines a call only when it passes a sampler or its callee can discard the fragment.
class InlineMandatoryFunctionCallsPass final : public InlineFunctionCallsPass {
public:
  bool shouldInline(IrCallInstruction* call) const override;
};

// Adds the node's function and every function reachable through callee edges.
void markReachableFunctions(CallGraphNode* node, Set<std::uint32_t>& reachable);

void createInlineFunctionCallsPass(PassRef& out);
void createInlineMandatoryFunctionCallsPass(PassRef& out);

}  // namespace vorna
