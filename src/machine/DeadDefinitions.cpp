// Dead definition elimination: live masks follow the read masks of the queued chains, and
// instructions without a live written channel are deleted.
#include "machine/DeadDefinitions.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChainQueries.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"

namespace vorna {

namespace {

// Marks an instruction on this run's worklist.
constexpr std::uint32_t INST_ON_DEAD_WORKLIST = 0x2000;

// The worklist is first in, first out, threaded through the instruction's ready links.
struct DeadWorklist {
  HwInstruction* head = nullptr;
  HwInstruction* tail = nullptr;
};

HwInstruction* nextOf(const HwInstruction* inst) { return reinterpret_cast<HwInstruction*>(inst->readyLink.next); }

void push(DeadWorklist* list, HwInstruction* inst) {
  if (inst->flags & INST_ON_DEAD_WORKLIST) return;
  inst->flags |= INST_ON_DEAD_WORKLIST;
  inst->readyLink.next = nullptr;
  inst->readyLink.previous = reinterpret_cast<ListLink*>(list->tail);
  if (list->tail)
    list->tail->readyLink.next = reinterpret_cast<ListLink*>(inst);
  else
    list->head = inst;
  list->tail = inst;
}

HwInstruction* pop(DeadWorklist* list) {
  HwInstruction* inst = list->head;
  if (inst == nullptr) return nullptr;
  list->head = nextOf(inst);
  if (list->head)
    list->head->readyLink.previous = nullptr;
  else
    list->tail = nullptr;
  inst->readyLink.previous = inst->readyLink.next = nullptr;
  inst->flags &= ~INST_ON_DEAD_WORKLIST;
  return inst;
}

void queueOperandChain(BackendState* state, const ChainEntry* entry) {
  if (entry->chain) queueChangedChain(state, entry->chain);
}

}  // namespace

void eliminateDeadDefinitions(BackendState* state) {
  while (state->changedChainsHead) {
    DeadWorklist worklist;
    while (RegisterChain* chain = popChangedChain(state)) {
      std::uint32_t d = 0;
      HwInstruction* definer = getDefiningInstruction(chain, &d);
      if (definer == nullptr) continue;
      const std::uint32_t read = unionChainReadMasks(state, chain);
      if (read == definer->liveMasks[d]) continue;
      definer->liveMasks[d] = read;
      push(&worklist, definer);
    }
    while (HwInstruction* inst = pop(&worklist)) {
      if (inst->opcode == HwOpcode::CALL) continue;
      bool live = false;
      for (std::uint32_t i = 0; i < inst->destinationCount && !live; ++i)
        live = (inst->writeMasks[i] & inst->liveMasks[i]) != 0;
      // Only instructions placed in a block are deleted: one in no block is still in the
      // hands of the pass that made it, or chained under a group leader.
      if (!live && inst->block != nullptr) {
        expandPreservedSourcesBeforeInstruction(state, inst);
        removeInstruction(state, inst->block, inst);
        freeInstruction(state, inst);
        continue;
      }
      for (std::uint32_t i = 0; i < inst->destinationCount; ++i)
        if (inst->preservedSources[i]) queueOperandChain(state, &inst->preservedSourceEntries[i]->registerEntry);
      for (std::uint32_t s = 0; s < inst->sourceCount; ++s) queueOperandChain(state, &inst->sourceEntries[s].registerEntry);
    }
  }
}

}  // namespace vorna
