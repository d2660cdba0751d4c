// The instruction pairing pass: live-range groups, the matcher, the group order, the
// rewriting of dual results and the list schedule that keeps every group contiguous.
#include "vector/pairing/PairingPass.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/DependencyGraph.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/InternalRegisterLiveness.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "vector/pairing/DualResultRewriting.h"
#include "vector/pairing/DualSplitting.h"
#include "vector/pairing/PairingMatcher.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {

namespace {

// A fresh record on every instruction; the instructions that must keep their order are
// linked in block order.
void attachRecords(BackendState* state, HwBlock* block, PairingContext* context) {
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    PairingInfo* stale = pairingInfoOf(inst);
    freeBackendBlock(state, stale);
    inst->groupData = nullptr;
    PairingInfo* info = attachPairingInfo(state, inst);
    if (!mustKeepOrder(state, inst)) continue;
    info->nextOrderKeeping = nullptr;
    if (context->orderKeepingTail == nullptr)
      context->orderKeepingHead = inst;
    else
      requirePairingInfo(state, context->orderKeepingTail)->nextOrderKeeping = inst;
    context->orderKeepingTail = inst;
  }
}

HwInstruction* ownerOf(BackendState* state, const ChainEntry* entry) {
  checkBackend(state, entry->kind == ENTRY_PRESERVED_SOURCE || entry->kind == ENTRY_SOURCE ||
                          entry->kind == ENTRY_DESTINATION);
  return static_cast<HwInstruction*>(entry->owner);
}

// Groups the instructions that define or read internal registers 0 and 1: a group starts
// at a definition while neither register holds a value still to be read, and takes every
// later instruction touching them until neither does.
void buildLiveRangeGroups(BackendState* state, HwBlock* block, PairingContext* context) {
  ChainEntry* position[2];
  for (std::uint32_t r = 0; r < 2; ++r)
    position[r] = block->localChains[r] != nullptr ? block->localChains[r]->firstEntry : nullptr;
  std::uint32_t liveMask = 0;
  std::int32_t group = NO_PAIRING_GROUP;
  HwInstruction* previous = nullptr;
  while (position[0] != nullptr || position[1] != nullptr) {
    HwInstruction* inst;
    if (position[0] == nullptr) {
      inst = ownerOf(state, position[1]);
    } else if (position[1] == nullptr) {
      inst = ownerOf(state, position[0]);
    } else {
      HwInstruction* a = ownerOf(state, position[0]);
      HwInstruction* b = ownerOf(state, position[1]);
      inst = instructionPosition(b) < instructionPosition(a) ? b : a;
    }
    std::uint32_t definitions = 0;
    for (std::uint32_t r = 0; r < 2; ++r)
      for (; position[r] != nullptr && ownerOf(state, position[r]) == inst; position[r] = position[r]->next)
        if (position[r]->kind == ENTRY_DESTINATION) definitions |= 1u << r;
    if (definitions != 0 && liveMask == 0) {
      group = static_cast<std::int32_t>(createPairingGroup(state, context, LIVE_RANGE_GROUP));
    } else {
      checkBackend(state, group != NO_PAIRING_GROUP && previous != nullptr);
      appendFollower(state, previous, inst);
    }
    PairingInfo* info = requirePairingInfo(state, inst);
    checkBackend(state, info->group == NO_PAIRING_GROUP);
    addPairingGroupMember(state, context, static_cast<std::uint32_t>(group), inst);
    info->group = group;
    previous = inst;
    ++context->groups[group].memberCount;
    liveMask |= definitions;
    for (std::uint32_t r = 0; r < 2; ++r)
      if (position[r] == nullptr || isReadBeforeRedefinition(state, position[r]) == 0) liveMask &= ~(1u << r);
  }
}

// The direct order of the groups and its closure: one ascending sweep, complete where
// groups only follow groups of smaller number.
void buildGroupOrder(BackendState* state, PairingContext* context) {
  createGroupOrderMatrices(state, context);
  const std::uint32_t count = context->groupCount;
  for (std::uint32_t g = 0; g < count; ++g) context->groups[g].directPredecessorCount = 0;
  for (std::uint32_t i = 0; i < count; ++i)
    for (std::uint32_t j = 0; j < count; ++j)
      if (i != j && groupDependsOnGroup(state, context, i, j)) setGroupOrderEdge(context, j, i, 1);
  const std::uint32_t rowWords = context->orderRowWords;
  for (std::uint32_t w = 0; w < rowWords * count; ++w) context->transitiveOrder[w] = context->directOrder[w];
  for (std::uint32_t r = 0; r < count; ++r)
    for (std::uint32_t c = 0; c < count; ++c)
      if (testGroupOrder(context->directOrder, rowWords, r, c))
        for (std::uint32_t w = 0; w < rowWords; ++w)
          context->transitiveOrder[r * rowWords + w] |= context->transitiveOrder[c * rowWords + w];
}

void rewriteDualResults(BackendState* state, HwBlock* block, PairingContext* context) {
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    HwInstruction* next = inst->blockNext;
    if (inst->opcode == DUAL_OPCODE) runDualResultStep(state, context, block, inst);
    inst = next;
  }
}

std::uint32_t nodeOf(BackendState* state, const HwInstruction* inst) {
  checkBackend(state, inst->dependencyNode >= 0);
  return static_cast<std::uint32_t>(inst->dependencyNode);
}

// Every group learns which order-keeping instructions must come after it.
void setUpOrderKeeping(BackendState* state, PairingContext* context, DependencyGraph* graph) {
  const std::uint32_t words = (graph->nodeCount + 31) / 32;
  for (std::uint32_t g = 0; g < context->groupCount; ++g) {
    PairingGroup& group = context->groups[g];
    group.completedPredecessorCount = 0;
    freeBackendBlock(state, group.orderKeepingSet);
    group.orderKeepingSet = allocateBackendArray<std::uint32_t>(state, words == 0 ? 1 : words);
    group.pendingCount = 0;
  }
  for (HwInstruction* x = context->orderKeepingHead; x; x = requirePairingInfo(state, x)->nextOrderKeeping) {
    if (x->dependencyNode < 0) continue;  // split away while the results were rewritten
    const std::uint32_t n = nodeOf(state, x);
    for (std::uint32_t g = 0; g < context->groupCount; ++g) {
      if (!groupDependsOnNode(state, context, n, g)) continue;
      checkBackend(state, !nodeDependsOnGroup(state, context, n, g));
      context->groups[g].orderKeepingSet[n / 32] |= 1u << (n % 32);
      ++context->groups[g].pendingCount;
    }
  }
}

bool isDestinationInUse(const HwInstruction* inst, std::uint32_t d) {
  return inst->destinations[d].registerType != REG_NO_CHANNELS;
}

// A move after the dual takes a result still named by destination d out of its internal
// register.
void moveResultOut(BackendState* state, HwBlock* block, HwInstruction* dual, std::uint32_t d) {
  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, HwOpcode::MOVE);
  transferDestinationArgument(state, move, 0, dual, d);
  setSourceRegister(state, move, 0, REG_BLOCK_LOCAL, d - DUAL_RESULT1, FORMAT_WORD);
  insertInstructionBefore(state, block, move, nullptr);
  clearDestination(state, dual, d);
}

class GroupSchedule {
public:
  GroupSchedule(BackendState* state, HwBlock* block, PairingContext* context, DependencyGraph* graph)
      : state_(state), block_(block), context_(context), graph_(graph) {}

  void run() {
    removeAllInstructions(state_, block_);
    while (graph_->retiredCount < graph_->nodeCount) {
      HwInstruction* inst = pick();
      checkBackend(state_, inst != nullptr);
      markInstructionScheduled(graph_, inst);
      insertInstructionBefore(state_, block_, inst, nullptr);
      const std::int32_t g = requirePairingInfo(state_, inst)->group;
      if (g != NO_PAIRING_GROUP) countMember(static_cast<std::uint32_t>(g));
      if (mustKeepOrder(state_, inst)) releaseOrderKeeping(nodeOf(state_, inst));
      if (inst->opcode == DUAL_OPCODE) writeOutResults(inst);
    }
  }

private:
  bool isEligible(const HwInstruction* inst) const {
    const std::int32_t g = requirePairingInfo(state_, inst)->group;
    if (open_ == NO_PAIRING_GROUP) {
      if (g == NO_PAIRING_GROUP) return true;
      const PairingGroup& group = context_->groups[g];
      return group.completedPredecessorCount >= group.directPredecessorCount && group.pendingCount == 0;
    }
    if (g != NO_PAIRING_GROUP && g != open_) return false;
    if (isRestrictedGradientInstruction(state_, inst)) return false;
    return !hasOrderingEffect(inst) || (g == open_ && needed_ == 1);
  }

  HwInstruction* pick() const {
    for (HwInstruction* inst = nextReadyInstruction(graph_, nullptr); inst; inst = nextReadyInstruction(graph_, inst))
      if (isEligible(inst)) return inst;
    return nullptr;
  }

  void countMember(std::uint32_t g) {
    if (open_ == NO_PAIRING_GROUP) {
      open_ = static_cast<std::int32_t>(g);
      needed_ = context_->groups[g].memberCount;
    }
    checkBackend(state_, needed_ != 0);
    if (--needed_ != 0) return;
    const std::uint32_t rowWords = context_->orderRowWords;
    for (std::uint32_t r = 0; r < context_->groupCount; ++r) {
      if (!testGroupOrder(context_->directOrder, rowWords, r, g)) continue;
      PairingGroup& later = context_->groups[r];
      checkBackend(state_, later.completedPredecessorCount < later.directPredecessorCount);
      ++later.completedPredecessorCount;
    }
    context_->groups[g].completedPredecessorCount = ~0u;
    open_ = NO_PAIRING_GROUP;
  }

  void releaseOrderKeeping(std::uint32_t n) {
    for (std::uint32_t g = 0; g < context_->groupCount; ++g) {
      PairingGroup& group = context_->groups[g];
      if ((group.orderKeepingSet[n / 32] & (1u << (n % 32))) == 0) continue;
      checkBackend(state_, group.pendingCount != 0);
      --group.pendingCount;
    }
  }

  void writeOutResults(HwInstruction* dual) {
    if (isDestinationInUse(dual, DUAL_RESULT1) && isDestinationInUse(dual, DUAL_RESULT2) &&
        dualWords(dual)[DUAL_TWO_RESULTS] != 0 &&
        splitDualInstruction(state_, context_, block_, -1, dual, false, true)) {
      splitDualInstruction(state_, context_, block_, -1, dual, false, false);
      return;
    }
    for (std::uint32_t d = DUAL_RESULT1; d <= DUAL_RESULT2; ++d)
      if (isDestinationInUse(dual, d)) moveResultOut(state_, block_, dual, d);
  }

  BackendState* state_;
  HwBlock* block_;
  PairingContext* context_;
  DependencyGraph* graph_;
  std::int32_t open_ = NO_PAIRING_GROUP;
  std::uint32_t needed_ = 0;
};

void freeRecords(BackendState* state, HwBlock* block) {
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    PairingInfo* info = pairingInfoOf(inst);
    freeBackendBlock(state, info);
    inst->groupData = nullptr;
  }
}

}  // namespace

void pairInstructionsInBlock(BackendState* state, HwBlock* block) {
  checkBackend(state, block->dependencyGraph == nullptr);
  PairingContext context;
  initPairingContext(state, block, &context);
  // The compile's reorder window bounds how far apart two paired instructions may be.
  context.distanceLimit = state->descriptionParameterA;
  DependencyGraph* graph = getBlockDependencyGraph(state, block, 1);
  rebuildDependencyClosure(graph, 0);
  attachRecords(state, block, &context);
  buildLiveRangeGroups(state, block, &context);
  if (matchPairsInBlock(state, block, &context)) {
    buildGroupOrder(state, &context);
    rewriteDualResults(state, block, &context);
    graph = requirePairingGraph(state, &context);
    setUpOrderKeeping(state, &context, graph);
    GroupSchedule(state, block, &context, graph).run();
  }
  releasePairingContext(state, &context);
  releaseBlockDependencyGraph(state, block);
  freeRecords(state, block);
}

}  // namespace vorna
