// A list scheduler over each block's dependency graph. After an instruction that writes
// predicates it prefers the ready instructions guarded by those predicates, so that a test
// and the instructions it guards stay together; a test itself is placed only once what
// reads its predicates can follow it. The state's distance limit bounds how far any
// instruction moves from its place: a candidate too far ahead is passed over, and the
// earliest instruction left is placed before it falls too far behind.
#include "machineopt/predicates/PredicateReordering.h"

#include <cstdint>

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/ChainEntry.h"
#include "machine/DependencyGraph.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterChain.h"

namespace vorna {

namespace {

constexpr std::uint32_t MAX_ACTIVE_PREDICATES = 4;
constexpr std::uint32_t NO_DISTANCE_LIMIT = 0xFFFFFFFFu;
// How many ready instructions each choice looks at, so that a block with a long ready
// list is still scheduled in time proportional to its size.
constexpr std::uint32_t READY_WINDOW = 32;

struct ActivePredicates {
  std::uint32_t count = 0;
  std::uint32_t numbers[MAX_ACTIVE_PREDICATES] = {};
};

// The graph numbers the block's instructions in their old order.
std::int64_t orderIndex(const HwInstruction* inst) { return inst->dependencyNode; }

bool isWithinLimit(std::uint32_t limit, const HwInstruction* inst, std::uint32_t placed) {
  if (limit == NO_DISTANCE_LIMIT) return true;
  const std::int64_t distance = orderIndex(inst) - static_cast<std::int64_t>(placed);
  return (distance < 0 ? -distance : distance) <= static_cast<std::int64_t>(limit);
}

bool writesPredicates(const HwInstruction* inst) {
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
    if (inst->destinations[d].registerType == REG_PREDICATE) return true;
  return false;
}

bool readsPredicate(const HwInstruction* inst, std::uint32_t number) {
  for (std::uint32_t n = 0; n < inst->predicateCount; ++n)
    if (inst->predicates[n] != nullptr && inst->predicates[n]->registerType == REG_PREDICATE &&
        inst->predicates[n]->registerNumber == number)
      return true;
  return false;
}

bool readsActivePredicate(const HwInstruction* inst, const ActivePredicates& active) {
  for (std::uint32_t k = 0; k < active.count; ++k)
    if (readsPredicate(inst, active.numbers[k])) return true;
  return false;
}

// Whether every instruction of the block that is guarded by one of the candidate's
// predicates waits only for the candidate, so that it can follow it at once.
bool guardedReadersCanFollow(DependencyGraph* graph, const HwInstruction* candidate) {
  for (std::uint32_t d = 0; d < candidate->destinationCount; ++d) {
    if (candidate->destinations[d].registerType != REG_PREDICATE || candidate->destinationEntries == nullptr)
      continue;
    const RegisterChain* chain = candidate->destinationEntries[d].registerEntry.chain;
    if (chain == nullptr) continue;
    for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next) {
      if (entry->kind != ENTRY_PREDICATE) continue;
      const auto* reader = static_cast<const HwInstruction*>(entry->owner);
      if (reader->block != nullptr || reader->dependencyNode < 0) continue;  // placed, or in another block
      const auto node = static_cast<std::uint32_t>(reader->dependencyNode);
      if (getDependencyNodeInstruction(graph, node) != reader) continue;
      const auto from = static_cast<std::uint32_t>(candidate->dependencyNode);
      if (dependsOn(graph, node, from, 1) == 0) continue;
      if (dependsOn(graph, node, from, 0) == 0) return false;
      if (getPredecessorCount(graph, node) - getSatisfiedCount(graph, node) != 1) return false;
    }
  }
  return true;
}

bool anyReadyReads(DependencyGraph* graph, const HwInstruction* except, const ActivePredicates& active) {
  std::uint32_t seen = 0;
  for (HwInstruction* c = nextReadyInstruction(graph, nullptr); c != nullptr && seen < READY_WINDOW;
       c = nextReadyInstruction(graph, c), ++seen)
    if (c != except && readsActivePredicate(c, active)) return true;
  return false;
}

HwInstruction* chooseNext(DependencyGraph* graph, const ActivePredicates& active, std::uint32_t limit,
                          std::uint32_t placed) {
  HwInstruction* first = nextReadyInstruction(graph, nullptr);
  // The earliest instruction left may fall no further behind.
  if (limit != NO_DISTANCE_LIMIT && static_cast<std::int64_t>(placed) - orderIndex(first) >= limit) return first;
  std::uint32_t seen = 0;
  for (HwInstruction* c = first; c != nullptr && seen < READY_WINDOW; c = nextReadyInstruction(graph, c), ++seen) {
    if (!isWithinLimit(limit, c, placed)) continue;
    if (active.count != 0) {
      if (readsActivePredicate(c, active)) return c;
      continue;
    }
    if (!writesPredicates(c) || guardedReadersCanFollow(graph, c)) return c;
  }
  return first;
}

}  // namespace

void reorderBlockForPredicates(BackendState* state, HwBlock* block) {
  if (block->firstInstruction == nullptr) return;
  DependencyGraph* graph = getBlockDependencyGraph(state, block, 0);
  rebuildDependencyClosure(graph, 0);
  // Taken from the back, so that no removal renumbers the instructions after it.
  while (block->lastInstruction != nullptr) removeInstruction(state, block, block->lastInstruction);
  const std::uint32_t limit = state->descriptionParameterA;
  ActivePredicates active;
  std::uint32_t placed = 0;
  while (nextReadyInstruction(graph, nullptr) != nullptr) {
    HwInstruction* chosen = chooseNext(graph, active, limit, placed);
    // Predicates stay active while some ready instruction is guarded by them.
    if (active.count != 0 && !readsActivePredicate(chosen, active) && !anyReadyReads(graph, chosen, active))
      active.count = 0;
    if (writesPredicates(chosen)) {
      active.count = 0;
      for (std::uint32_t d = 0; d < chosen->destinationCount && active.count < MAX_ACTIVE_PREDICATES; ++d)
        if (chosen->destinations[d].registerType == REG_PREDICATE)
          active.numbers[active.count++] = chosen->destinations[d].registerNumber;
    }
    markInstructionScheduled(graph, chosen);
    appendInstruction(state, block, chosen);
    ++placed;
  }
  checkBackend(state, graph->retiredCount == graph->nodeCount);
  releaseBlockDependencyGraph(state, block);
}

void reorderBlocksForPredicates(BackendState* state) {
  forEachBlock(
      state, nullptr, [](BackendState* s, HwBlock* block, void*) { reorderBlockForPredicates(s, block); }, 0,
      nullptr);
}

}  // namespace vorna
