// Helpers of the flow-structuring tests: predicated branches and a dump of a function in
// depth-first order from its entry, blocks named by the test or numbered as first met.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "machine/BlockEdges.h"
#include "machineopt/structure/FlowControl.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"

namespace vorna::testing {

// Makes a block a two-way branch on predicate p (no predicate for p < 0) with a sense.
inline void branchOn(BackendState* state, HwBlock* block, int p, HwBlock* target0, HwBlock* target1, unsigned sense) {
  setTwoWayBranch(state, block, p, target0, target1, sense);
}

// "name [flags] -> successors" per block and its instructions indented, blocks in
// depth-first order from the entry; blocks the test did not name are n1, n2, ... in that
// order. A branch shows its predicate and sense ("?p3/0"), an exit-branch block "!", a
// branch-form flow-control instruction "[b]".
inline std::string dumpStructured(const HwBlockGraph* graph, const BuiltFunction& names) {
  std::map<const HwBlock*, std::string> label;
  for (const auto& [name, block] : names.blocks) label[block] = name;
  std::vector<const HwBlock*> order;
  std::map<const HwBlock*, bool> seen;
  std::vector<const HwBlock*> stack{graph->entryBlock};
  int fresh = 0;
  while (!stack.empty()) {
    const HwBlock* block = stack.back();
    stack.pop_back();
    if (seen[block]) continue;
    seen[block] = true;
    order.push_back(block);
    if (!label.count(block)) label[block] = numbered("n", ++fresh);
    for (std::uint32_t j = block->successorCount; j-- > 0;) stack.push_back(block->successors[j].block);
  }
  std::string out;
  for (const HwBlock* block : order) {
    out += label[block];
    if (block == graph->exitBlock) out += " (exit)";
    if (block->exitBranch) out += " !";
    if (block->terminatorKind == TERMINATOR_BRANCH) {
      out += " ?";
      if (block->condition.registerType == REG_PREDICATE) out += numbered("p", block->condition.registerNumber);
      out += numbered("/", block->isUniform);
    }
    if (block->successorCount) {
      out += " ->";
      for (std::uint32_t j = 0; j < block->successorCount; ++j) {
        const HwBlock* s = block->successors[j].block;
        out += " ";
        out += label.count(s) ? label[s] : "?";
      }
    }
    out += "\n";
    for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
      out += "  ";
      out += dumpInstruction(inst);
      if (inst->flags & INST_BRANCH_FORM) out += " [b]";
      out += "\n";
    }
  }
  return out;
}

}  // namespace vorna::testing
