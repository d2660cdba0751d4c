// The pair-combining pass of one block. It views the block through its dependency graph:
// an instruction whose only dependent is also the only reader of its result may merge
// with it. Merged nodes keep the graph consistent, so re-emitting the block in dependency
// order places each merged instruction where both halves of the pair may stand.
#include "machineopt/simplify/InstructionPairCombining.h"

#include "machine/BackendCallees.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/DeadDefinitions.h"
#include "machine/DependencyGraph.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machineopt/simplify/OnlyReaderCombining.h"
#include "machineopt/simplify/SimplificationEngine.h"

namespace vorna {

namespace {

struct PassFlags {
  std::uint32_t merged = 0;
  CombineFlags combine;
};

// Offers every candidate pair of the graph to the patterns; merged readers leave the block.
void mergeCandidatePairs(BackendState* state, HwBlock* block, DependencyGraph* graph, InstructionWorklist* list,
                         PassFlags* flags) {
  for (std::uint32_t n = 0; n < graph->nodeCount; ++n) {
    HwInstruction* inst = getDependencyNodeInstruction(graph, n);
    if (inst == nullptr) continue;
    const std::uint32_t dependent = getSingleSuccessor(graph, n);
    if (dependent == NO_SINGLE_SUCCESSOR || dependent == SEVERAL_SUCCESSORS) continue;
    HwInstruction* user = getDependencyNodeInstruction(graph, dependent);
    if (user == nullptr) continue;
    if (combineWithOnlyUser(state, inst, user, list, &flags->combine) == 0) continue;
    mergeDependencyNodes(graph, n, dependent, 1);
    removeInstruction(state, block, user);
    freeInstruction(state, user);
    flags->merged = 1;
  }
}

// Puts the block's instructions back in the order the graph allows, lowest node first, so
// that an unchanged block keeps its order.
void reemitInDependencyOrder(BackendState* state, HwBlock* block, DependencyGraph* graph) {
  // Taken from the back, so that no removal renumbers the instructions after it.
  while (block->lastInstruction != nullptr) removeInstruction(state, block, block->lastInstruction);
  while (HwInstruction* inst = nextReadyInstruction(graph, nullptr)) {
    appendInstruction(state, block, inst);
    markInstructionScheduled(graph, inst);
  }
  checkBackend(state, graph->retiredCount == graph->nodeCount);
}

// One pass over the block; 1 when another pass may find more.
std::uint32_t combinePairsOnce(BackendState* state, HwBlock* block) {
  PassFlags flags;
  InstructionWorklist list;
  initInstructionWorklist(&list);
  DependencyGraph* graph = getBlockDependencyGraph(state, block, 0);
  rebuildDependencyClosure(graph, 0);
  if (graph->nodeCount != 0) mergeCandidatePairs(state, block, graph, &list, &flags);
  const bool last = flags.merged == 0 && flags.combine.queued == 0 && flags.combine.half == 0;
  reemitInDependencyOrder(state, block, graph);
  releaseBlockDependencyGraph(state, block);
  if (flags.merged != 0 && flags.combine.dead != 0) eliminateDeadDefinitions(state);
  processSimplificationWorklist(state, &list);
  if (flags.combine.half != 0) backendCallees().simplifyHalfConversionsInBlock(state, block, nullptr);
  return last ? 0 : 1;
}

}  // namespace

void combineInstructionPairsInBlock(BackendState* state, HwBlock* block) {
  while (combinePairsOnce(state, block) != 0) {
  }
}

}  // namespace vorna
