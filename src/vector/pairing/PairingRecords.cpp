// The pairing records and their group operations, and the binding of a dual instruction's
// constant sources.
#include "vector/pairing/PairingRecords.h"

#include <cstring>

#include "machine/AllocatorServices.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/CoreDescription.h"
#include "machine/DependencyGraph.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwFunction.h"
#include "machine/OperandEditing.h"

namespace vorna {

namespace {

constexpr std::uint32_t CORE_FEATURE_DUAL_SLOT_LAYOUT = 10;

std::uint32_t nodeOf(BackendState* state, const HwInstruction* inst) {
  checkBackend(state, inst->dependencyNode >= 0);
  return static_cast<std::uint32_t>(inst->dependencyNode);
}

// Whether node b must follow node a.
bool follows(DependencyGraph* graph, std::uint32_t b, std::uint32_t a) { return dependsOn(graph, b, a, 1) != 0; }

const PairingGroup& groupAt(BackendState* state, const PairingContext* context, std::uint32_t group) {
  checkBackend(state, group < context->groupCount);
  return context->groups[group];
}

bool hasNoMembers(const PairingGroup& group) { return group.firstMember == nullptr; }

// Whether `inst` or one of its followers must follow node a.
bool instructionOrFollowerFollows(BackendState* state, DependencyGraph* graph, const HwInstruction* inst,
                                  std::uint32_t a) {
  if (follows(graph, nodeOf(state, inst), a)) return true;
  for (const HwInstruction* f = requirePairingInfo(state, inst)->firstFollower; f;
       f = requirePairingInfo(state, f)->nextFollower)
    if (follows(graph, nodeOf(state, f), a)) return true;
  return false;
}

}  // namespace

PairingInfo* requirePairingInfo(BackendState* state, const HwInstruction* inst) {
  PairingInfo* info = pairingInfoOf(inst);
  checkBackend(state, info != nullptr);
  return info;
}

PairingInfo* attachPairingInfo(BackendState* state, HwInstruction* inst) {
  if (PairingInfo* info = pairingInfoOf(inst)) return info;
  auto* info = allocateBackendArray<PairingInfo>(state, 1);
  info->group = NO_PAIRING_GROUP;
  inst->groupData = info;
  return info;
}

void initPairingContext(BackendState* state, HwBlock* block, PairingContext* context) {
  *context = PairingContext{};
  context->block = block;
  context->distanceLimit = NO_PAIRING_DISTANCE_LIMIT;
  context->coreFlag = hasCoreFeature(state->core, CORE_FEATURE_DUAL_SLOT_LAYOUT) ? 1 : 0;
}

void releasePairingContext(BackendState* state, PairingContext* context) {
  for (std::uint32_t g = 0; g < context->groupCount; ++g) freeBackendBlock(state, context->groups[g].orderKeepingSet);
  freeBackendBlock(state, context->groups);
  freeBackendBlock(state, context->directOrder);
  freeBackendBlock(state, context->transitiveOrder);
  context->groupCount = 0;
  context->orderRowWords = 0;
}

void createGroupOrderMatrices(BackendState* state, PairingContext* context) {
  freeBackendBlock(state, context->directOrder);
  freeBackendBlock(state, context->transitiveOrder);
  const std::uint32_t rowWords = (context->groupCount + 31) / 32;
  context->orderRowWords = rowWords;
  context->directOrder = allocateBackendArray<std::uint32_t>(state, std::size_t{rowWords} * context->groupCount);
  context->transitiveOrder = allocateBackendArray<std::uint32_t>(state, std::size_t{rowWords} * context->groupCount);
}

DependencyGraph* requirePairingGraph(BackendState* state, const PairingContext* context) {
  checkBackend(state, context->block != nullptr && context->block->dependencyGraph != nullptr);
  return context->block->dependencyGraph;
}

std::uint32_t createPairingGroup(BackendState* state, PairingContext* context, std::uint32_t kind) {
  const std::uint32_t index = context->groupCount;
  void* groups = context->groups;
  resizeBufferInPlace(state, sizeof(PairingGroup) * index, sizeof(PairingGroup) * (std::size_t{index} + 1), &groups);
  context->groups = static_cast<PairingGroup*>(groups);
  context->groups[index] = PairingGroup{};
  context->groups[index].kind = kind;
  context->groupCount = index + 1;
  return index;
}

void addPairingGroupMember(BackendState* state, PairingContext* context, std::uint32_t group, HwInstruction* inst) {
  checkBackend(state, group < context->groupCount);
  PairingGroup& g = context->groups[group];
  PairingInfo* info = requirePairingInfo(state, inst);
  if (g.lastMember == nullptr) {
    checkBackend(state, g.firstMember == nullptr);
    g.firstMember = inst;
    info->previousMember = nullptr;
  } else {
    HwInstruction* last = g.lastMember;
    PairingInfo* lastInfo = requirePairingInfo(state, last);
    DependencyGraph* graph = nullptr;
    if (g.kind == CHAIN_GROUP) {
      graph = requirePairingGraph(state, context);
      const std::uint32_t n = nodeOf(state, inst);
      checkBackend(state, follows(graph, n, nodeOf(state, last)) && follows(graph, n, nodeOf(state, g.firstMember)));
    }
    for (HwInstruction* f = lastInfo->firstFollower; f; f = requirePairingInfo(state, f)->nextFollower) {
      if (f == inst) continue;
      if (graph == nullptr) graph = requirePairingGraph(state, context);
      addDependency(state, graph, nodeOf(state, f), nodeOf(state, inst));
    }
    lastInfo->nextMember = inst;
    info->previousMember = last;
  }
  g.lastMember = inst;
}

void appendFollower(BackendState* state, HwInstruction* a, HwInstruction* b) {
  PairingInfo* info = requirePairingInfo(state, a);
  HwInstruction* tail = nullptr;
  for (HwInstruction* f = info->firstFollower; f; f = requirePairingInfo(state, f)->nextFollower) {
    if (f == b) return;
    tail = f;
  }
  requirePairingInfo(state, b)->nextFollower = nullptr;
  if (tail == nullptr)
    info->firstFollower = b;
  else
    requirePairingInfo(state, tail)->nextFollower = b;
}

bool nodeDependsOnGroup(BackendState* state, const PairingContext* context, std::uint32_t node, std::uint32_t group) {
  const PairingGroup& g = groupAt(state, context, group);
  if (hasNoMembers(g)) return false;
  DependencyGraph* graph = requirePairingGraph(state, context);
  if (g.kind == CHAIN_GROUP) return follows(graph, node, nodeOf(state, g.firstMember));
  for (const HwInstruction* m = g.firstMember; m; m = requirePairingInfo(state, m)->nextMember)
    if (follows(graph, node, nodeOf(state, m))) return true;
  return false;
}

bool groupDependsOnNode(BackendState* state, const PairingContext* context, std::uint32_t node, std::uint32_t group) {
  const PairingGroup& g = groupAt(state, context, group);
  if (hasNoMembers(g)) return false;
  DependencyGraph* graph = requirePairingGraph(state, context);
  if (g.kind == CHAIN_GROUP)
    return g.lastMember != nullptr && instructionOrFollowerFollows(state, graph, g.lastMember, node);
  for (const HwInstruction* m = g.firstMember; m; m = requirePairingInfo(state, m)->nextMember)
    if (follows(graph, nodeOf(state, m), node)) return true;
  return false;
}

bool groupDependsOnGroup(BackendState* state, const PairingContext* context, std::uint32_t i, std::uint32_t j) {
  const PairingGroup& gi = groupAt(state, context, i);
  const PairingGroup& gj = groupAt(state, context, j);
  if (gi.kind == CHAIN_GROUP && gj.kind == CHAIN_GROUP) {
    if (gi.firstMember == nullptr || gj.firstMember == nullptr || gj.lastMember == nullptr) return false;
    return instructionOrFollowerFollows(state, requirePairingGraph(state, context), gj.lastMember,
                                        nodeOf(state, gi.firstMember));
  }
  for (const HwInstruction* m = gi.firstMember; m; m = requirePairingInfo(state, m)->nextMember)
    if (groupDependsOnNode(state, context, nodeOf(state, m), j)) return true;
  return false;
}

bool hasOrderKeepingInstructionBetween(BackendState* state, const PairingContext* context, std::int32_t group,
                                       std::int32_t nodeA, std::int32_t nodeB, std::int32_t nodeC) {
  if (context->orderKeepingHead == nullptr) return false;
  DependencyGraph* graph = requirePairingGraph(state, context);
  for (const HwInstruction* x = context->orderKeepingHead; x; x = requirePairingInfo(state, x)->nextOrderKeeping) {
    const std::uint32_t n = nodeOf(state, x);
    const bool afterEarlier = (group >= 0 && nodeDependsOnGroup(state, context, n, static_cast<std::uint32_t>(group))) ||
                              (nodeA >= 0 && follows(graph, n, static_cast<std::uint32_t>(nodeA)));
    if (!afterEarlier) continue;
    if ((nodeB >= 0 && follows(graph, static_cast<std::uint32_t>(nodeB), n)) ||
        (nodeC >= 0 && follows(graph, static_cast<std::uint32_t>(nodeC), n)))
      return true;
  }
  return false;
}

void setGroupOrderEdge(PairingContext* context, std::uint32_t r, std::uint32_t c, std::uint32_t value) {
  std::uint32_t& word = context->directOrder[r * context->orderRowWords + c / 32];
  const std::uint32_t bit = 1u << (c % 32);
  const bool wasSet = (word & bit) != 0;
  if (value != 0 && !wasSet) {
    word |= bit;
    ++context->groups[r].directPredecessorCount;
  } else if (value == 0 && wasSet) {
    word &= ~bit;
    --context->groups[r].directPredecessorCount;
  }
}

void addGroupClosureEdge(PairingContext* context, std::uint32_t r, std::uint32_t c) {
  const std::uint32_t rowWords = context->orderRowWords;
  std::uint32_t* matrix = context->transitiveOrder;
  auto joinRowInto = [&](std::uint32_t k) {
    matrix[k * rowWords + c / 32] |= 1u << (c % 32);
    for (std::uint32_t w = 0; w < rowWords; ++w) matrix[k * rowWords + w] |= matrix[c * rowWords + w];
  };
  joinRowInto(r);
  for (std::uint32_t k = 0; k < context->groupCount; ++k)
    if (testGroupOrder(matrix, rowWords, k, r)) joinRowInto(k);
}

bool getZeroConstantRegister(BackendState* state, std::uint32_t* type, std::uint32_t* number) {
  const AllocatorServices* services = getAllocatorServices(state, false);
  return services != nullptr && services->registerOfKey != nullptr &&
         services->registerOfKey(state, getHardwareConstantValue(state, HARDWARE_CONSTANT_ZERO), type, number) != 0;
}

void bindConstantSources(BackendState* state, HwInstruction* inst) {
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    const HwArgument& source = inst->sources[i];
    std::uint32_t value;
    if (source.registerType == REG_IMMEDIATE)
      value = source.registerNumber;
    else if (source.registerType == REG_HARDWARE_CONSTANT)
      value = getHardwareConstantValue(state, source.registerNumber);
    else
      continue;
    const AllocatorServices* services = getAllocatorServices(state, true);
    checkBackend(state, services->registerOfKey != nullptr);
    std::uint32_t type = 0;
    std::uint32_t number = 0;
    services->registerOfKey(state, value, &type, &number);
    setSourceRegister(state, inst, i, type, number, source.dataFormat);
  }
}

}  // namespace vorna
