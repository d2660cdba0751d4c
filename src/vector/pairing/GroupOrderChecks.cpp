// Group-order checks for pairing.
#include "vector/pairing/GroupOrderChecks.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {

// Answers whether merging nodes a and b would close a cycle among the pairing groups, by looking
// for paths that leave the merged node, pass through groups and come back. pairStraddlesGroup
// looks for one group on such a path, pairKeepsGroupsAcyclic for two different ones, and
// nodesAvoidLaterGroups for a node that would join a group while following a later one. The
// deletion at the end is for instructions a finished pairing has replaced.
bool pairStraddlesGroup(BackendState* state, const PairingContext* context, std::uint32_t a, std::uint32_t b) {
  for (std::uint32_t g = 0; g < context->groupCount; ++g) {
    const bool after = nodeDependsOnGroup(state, context, a, g) || nodeDependsOnGroup(state, context, b, g);
    if (after && (groupDependsOnNode(state, context, a, g) || groupDependsOnNode(state, context, b, g))) return true;
  }
  return false;
}

bool nodesAvoidLaterGroups(BackendState* state, const PairingContext* context, std::uint32_t g, std::uint32_t a,
                           std::int32_t b) {
  for (std::uint32_t h = 0; h < context->groupCount; ++h) {
    if (h == g || !groupDependsOnGroup(state, context, g, h)) continue;
    if (nodeDependsOnGroup(state, context, a, h) ||
        (b >= 0 && nodeDependsOnGroup(state, context, static_cast<std::uint32_t>(b), h)))
      return false;
  }
  return true;
}

bool pairKeepsGroupsAcyclic(BackendState* state, PairingContext* context, std::uint32_t a, std::uint32_t b,
                            std::int32_t g) {
  if (context->groupCount == 0) return true;
  const bool withGroup = g >= 0;
  const auto group = static_cast<std::uint32_t>(g);
  bool anyMarked = false;
  for (std::uint32_t h = 0; h < context->groupCount; ++h) {
    const bool after = groupDependsOnNode(state, context, a, h) || groupDependsOnNode(state, context, b, h) ||
                       (withGroup && h != group && groupDependsOnGroup(state, context, group, h));
    // Scratch mark for the search below: 1 when the group comes after the pair. Nothing can be
    // kept in word 0 across calls.
    context->groups[h].word0 = after ? 1 : 0;
    anyMarked = anyMarked || after;
  }
  if (!anyMarked) return true;
  for (std::uint32_t k = 0; k < context->groupCount; ++k) {
    const bool before = nodeDependsOnGroup(state, context, a, k) || nodeDependsOnGroup(state, context, b, k) ||
                        (withGroup && groupDependsOnGroup(state, context, k, group));
    // Example: group 2 follows a, group 0 follows group 2, and b follows group 0. Group 2 is
    // marked, k = 0 comes before the pair and j = 2 leads to it, so the merge is refused.
    if (!before) continue;
    for (std::uint32_t j = 0; j < context->groupCount; ++j)
      if (j != k && context->groups[j].word0 != 0 && groupDependsOnGroup(state, context, j, k)) return false;
  }
  return true;
}

void deleteInstructionWithInfo(BackendState* state, HwInstruction* inst) {
  // The record hangs off the instruction, so it goes first; pointers to either are dead after this
  // call.
  freeBackendMemory(state, &inst->groupData);
  checkBackend(state, inst->block != nullptr);
  removeInstruction(state, inst->block, inst);
  freeInstruction(state, inst);
}

}  // namespace vorna
