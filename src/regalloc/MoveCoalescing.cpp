// Move coalescing: plain copies between temporaries that may share a register disappear
// before colouring, their two allocation nodes merged into one.
#include "regalloc/MoveCoalescing.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/BitMatrix.h"
#include "machine/ChainEntryMoves.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machineopt/blend/BlendForms.h"
#include "regalloc/AllocatorState.h"
#include "regalloc/ApplyColours.h"
#include "regalloc/InterferenceBlockWalks.h"
#include "regalloc/InterferenceGraph.h"
#include "regalloc/RegisterGroup.h"

namespace vorna {

namespace {

constexpr std::uint32_t OPCODE_MOVE = 1;
constexpr std::uint32_t OPCODE_CHANNEL_MOVE_63 = 63;
constexpr std::uint32_t OPCODE_CHANNEL_MOVE_74 = 74;
constexpr std::uint32_t OPCODE_SWIZZLE_MOVE = 187;
constexpr std::uint32_t IDENTITY_SWIZZLE = 0x688;
constexpr std::uint32_t INHERITED_FLAGS = NODE_SORT_LAST | NODE_REFERENCED | NODE_REDUCED_TEMPS;

bool isCandidate(const AllocatorState* allocator, const HwArgument* argument) {
  return isAllocatableOperand(allocator, argument) && argument->registerType != REG_ARRAY_ELEMENT &&
         !argument->isIndexed();
}

std::uint32_t singleChannel(std::uint32_t mask) {
  for (std::uint32_t c = 0; c < 4; ++c)
    if (mask == 1u << c) return c;
  return 4;
}

// Whether the swizzle selects channel c of the source for channel c of every written channel.
bool isIdentityOnMask(std::uint32_t swizzle, std::uint32_t mask) {
  for (std::uint32_t c = 0; c < 4; ++c)
    if ((mask >> c & 1) && ((swizzle >> (3 * c)) & 7) != ((IDENTITY_SWIZZLE >> (3 * c)) & 7)) return false;
  return true;
}

bool isPlainCopy(const HwInstruction* inst) {
  if (inst->destinationCount == 0 || inst->sourceCount == 0) return false;
  switch (inst->opcode) {
    case OPCODE_MOVE: return true;
    case OPCODE_CHANNEL_MOVE_63:
    case OPCODE_CHANNEL_MOVE_74: {
      const std::uint32_t c = singleChannel(inst->writeMasks[0]);
      return c < 4 && inst->params != nullptr && paramWords(inst)[0] == c;
    }
    case OPCODE_SWIZZLE_MOVE:
      return inst->params != nullptr && isIdentityOnMask(paramWords(inst)[0], inst->writeMasks[0]);
    default:
      return isOpcode119CopyForm(inst) && inst->destinations[0].dataFormat == inst->sources[0].dataFormat;
  }
}

struct MergeRename {
  std::uint32_t mode;
  LiveOutRename rename;
};

void renameLiveOut(BackendState* state, HwBlock* block, void* context) {
  transferLiveOutChannels(state, block, &static_cast<MergeRename*>(context)->rename);
}

// Runs need their links carried over, which this coalescer does not do: nodes in a run
// are left alone.
bool inRun(const AllocatorState* allocator, std::uint32_t node) {
  return findNodeRegisterGroup(allocator, node) != nullptr;
}

// Destination 0 and source 0 share one node afterwards, or the copy stays.
bool coalesceCopy(BackendState* state, AllocatorState* allocator, HwInstruction* inst) {
  const HwArgument* d = &inst->destinations[0];
  const HwArgument* s = &inst->sources[0];
  if (!isCandidate(allocator, d) || !isCandidate(allocator, s)) return false;
  const std::uint32_t a = argumentToNode(allocator, d);
  const std::uint32_t b = argumentToNode(allocator, s);
  if (a == b) return true;
  if (a < allocator->firstTempNode || b < allocator->firstTempNode || inRun(allocator, a) || inRun(allocator, b))
    return false;
  std::uint32_t swap = 0;
  if (!canMergeGroupedNodes(state, allocator, b, a, &swap)) return false;
  if (swap)
    mergeAllocatorNodes(state, allocator, a, b);
  else
    mergeAllocatorNodes(state, allocator, b, a);
  return true;
}

}  // namespace

void mergeNodePair(BackendState* state, AllocatorState* allocator, std::uint32_t keep, RegisterGroup* keepGroup,
                   std::uint32_t merge, RegisterGroup* mergeGroup, std::uint32_t arrayBound) {
  (void)arrayBound;
  // Runs and their arrays are not carried over (see inRun).
  checkBackend(state, keepGroup == nullptr && mergeGroup == nullptr);
  checkBackend(state, keep < allocator->nodeCount && merge < allocator->nodeCount && keep != merge);
  AllocatorNode& kept = allocator->nodes[keep];
  AllocatorNode& merged = allocator->nodes[merge];
  // Assignments.
  if (merged.assignmentCount > 1) {
    checkBackend(state, kept.assignmentCount <= 1 && kept.assignments == &kept.inlineAssignment);
    kept.assignments = merged.assignments;
    kept.assignmentCount = merged.assignmentCount;
    merged.assignments = &merged.inlineAssignment;
    merged.assignmentCount = 1;
  }
  // Flags and banks.
  kept.flags |= merged.flags & INHERITED_FLAGS;
  if (merged.flags & NODE_PHASE_LIVE) markLiveAcrossPhasePoint(allocator, keep, 1);
  kept.bankMask &= merged.bankMask;
  std::uint32_t keepType = 0;
  std::uint32_t keepNumber = 0;
  std::uint32_t mergeType = 0;
  std::uint32_t mergeNumber = 0;
  nodeToRegister(allocator, keep, &keepType, &keepNumber);
  nodeToRegister(allocator, merge, &mergeType, &mergeNumber);
  checkBackend(state, keepType == REG_TEMPORARY && mergeType == REG_TEMPORARY);
  mergeGraphNodes(state, allocator->graph, keep, merge);
  // Code: partial definitions of either keep the other's channels; merge's operands name
  // keep's temporary; its live-out channels follow.
  RegisterChain* keepChain = findRegisterChainOrNone(state, REG_TEMPORARY, keepNumber);
  RegisterChain* mergeChain = findRegisterChainOrNone(state, REG_TEMPORARY, mergeNumber);
  HwArgument keepArgument{};
  makeRegisterArgument(state, REG_TEMPORARY, keepNumber, FORMAT_UNSETTLED, &keepArgument);
  if (keepChain != nullptr && mergeChain != nullptr) {
    preserveOtherChannelsAtDefinitions(state, keepChain, mergeChain, &keepArgument);
    preserveOtherChannelsAtDefinitions(state, mergeChain, keepChain, &keepArgument);
  }
  if (mergeChain != nullptr) {
    for (ChainEntry* entry = mergeChain->firstEntry; entry;) {
      ChainEntry* next = entry->next;
      rewriteChainEntryRegister(state, mergeChain, entry, &keepArgument, true);
      entry = next;
    }
  }
  MergeRename rename{allocator->mode, LiveOutRename{REG_TEMPORARY, mergeNumber, REG_TEMPORARY, keepNumber, nullptr}};
  forEachAllocationBlock(state, allocator->mode, &renameLiveOut, &rename);
}

void mergeAllocatorNodes(BackendState* state, AllocatorState* allocator, std::uint32_t keep, std::uint32_t merge) {
  checkBackend(state, keep >= allocator->firstTempNode && merge >= allocator->firstTempNode &&
                          keep < allocator->nodeCount && merge < allocator->nodeCount);
  mergeNodePair(state, allocator, keep, findNodeRegisterGroup(allocator, keep), merge,
                findNodeRegisterGroup(allocator, merge), 0);
}

void coalesceBlockMoves(BackendState* state, HwBlock* block, void* context) {
  CoalescingContext* coalescing = static_cast<CoalescingContext*>(context);
  AllocatorState* allocator = coalescing->allocator;
  std::uint32_t changed = 0;
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    HwInstruction* next = inst->blockNext;
    if (isPlainCopy(inst) && coalesceCopy(state, allocator, inst)) {
      removeInstruction(state, block, inst);
      freeInstruction(state, inst);
      changed = 1;
    }
    inst = next;
  }
  if (changed) coalescing->changed = 1;
}

}  // namespace vorna
