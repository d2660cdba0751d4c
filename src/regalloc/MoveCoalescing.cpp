// Move coalescing: plain copies between temporaries that may share a register disappear
// before colouring, their two allocation nodes merged into one.
#include "regalloc/MoveCoalescing.h"

#include <initializer_list>

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/BitMatrix.h"
#include "machine/ChainEntryMoves.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machineopt/blend/BlendForms.h"
#include "regalloc/AllocatorState.h"
#include "regalloc/ApplyColours.h"
#include "regalloc/InterferenceBlockWalks.h"
#include "regalloc/InterferenceGraph.h"
#include "regalloc/RegisterGroup.h"
#include "vector/model/VectorModel.h"

namespace vorna {

namespace {

constexpr std::uint32_t OPCODE_MOVE = 1;
constexpr std::uint32_t OPCODE_CHANNEL_MOVE_63 = 63;
constexpr std::uint32_t OPCODE_CHANNEL_MOVE_74 = 74;
constexpr std::uint32_t OPCODE_SWIZZLE_MOVE = 187;
constexpr std::uint32_t OPCODE_TWO_SOURCE_COPY = 120;
constexpr std::uint32_t OPCODE_TWO_SOURCE_COPY_WIDE = 225;
constexpr std::uint32_t OPCODE_VECTOR_MOVE = 171;
constexpr std::uint32_t OPCODE_VECTOR_SELECT = 201;
constexpr std::uint32_t VECTOR_FORMAT_WORD = 12;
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

// Operands d and s share one node afterwards (the source's node kept unless the merge
// test asks for the swap), or nothing changes.
bool coalesceOperands(BackendState* state, AllocatorState* allocator, const HwArgument* d, const HwArgument* s) {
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

// Whether the instruction chooses between two sources that hold one value: unpredicated,
// with both selections reading plain sources and no other modifier.
bool isTwoSourceCopyForm(const HwInstruction* inst) {
  if ((inst->opcode != OPCODE_TWO_SOURCE_COPY && inst->opcode != OPCODE_TWO_SOURCE_COPY_WIDE) ||
      !isUnpredicated(inst) || inst->params == nullptr || inst->destinationCount == 0)
    return false;
  const std::uint32_t* p = paramWords(inst);
  if (p[5] != 18 || p[10] != 18 || p[2] == 0 || p[9] == 0) return false;
  for (std::uint32_t k : {0u, 1u, 3u, 4u, 6u, 7u, 8u, 11u})
    if (p[k] != 0) return false;
  return true;
}

// A two-source copy whose sources could share a node becomes a plain move of source 0.
bool rewriteTwoSourceCopy(BackendState* state, AllocatorState* allocator, HwInstruction* inst) {
  if (!isTwoSourceCopyForm(inst)) return false;
  const std::uint32_t other = inst->opcode == OPCODE_TWO_SOURCE_COPY_WIDE ? 2 : 1;
  if (inst->sourceCount <= other) return false;
  const std::uint32_t format = inst->destinations[0].dataFormat;
  if (inst->sources[0].dataFormat != format || inst->sources[other].dataFormat != format) return false;
  if (!coalesceOperands(state, allocator, &inst->sources[0], &inst->sources[other])) return false;
  setOpcode(state, inst, OPCODE_MOVE);
  return true;
}

// A vector move whose written destinations copy consecutive sources unchanged. Only the
// first pair is coalesced; the rest would have to follow through runs, which this
// coalescer does not merge, so a move writing more than one destination stays.
bool coalesceVectorMove(BackendState* state, AllocatorState* allocator, HwInstruction* inst) {
  if (!isUnpredicated(inst) || inst->params == nullptr || inst->destinationCount == 0) return false;
  const std::uint32_t* p = paramWords(inst);
  if (p[4] != 0 || p[5] != 0 || inst->destinations[0].dataFormat != p[VECTOR_FORMAT_WORD]) return false;
  std::int32_t firstDestination = -1;
  std::int32_t firstSource = -1;
  std::uint32_t written = 0;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    if (inst->writeMasks[d] == 0) continue;
    const std::int32_t source = getCopiedSourceOfDestination(state, inst, d);
    if (source < 0 || static_cast<std::uint32_t>(source) >= inst->sourceCount) return false;
    if (firstDestination < 0) {
      firstDestination = static_cast<std::int32_t>(d);
      firstSource = source;
    } else if (source - firstSource != static_cast<std::int32_t>(d) - firstDestination) {
      return false;
    }
    ++written;
  }
  if (written != 1) return false;
  return coalesceOperands(state, allocator, &inst->destinations[firstDestination], &inst->sources[firstSource]);
}

// Opcode 201: each destination may share the node of the source part it reads. Returns
// the instruction that replaces a two-destination form, or null.
HwInstruction* coalesceChannelCopy(BackendState* state, AllocatorState* allocator, HwInstruction* inst,
                                   bool* changed) {
  if (inst->destinationCount == 0 || inst->destinationCount > 2 || inst->params == nullptr ||
      inst->destinations[0].dataFormat != paramWords(inst)[VECTOR_FORMAT_WORD])
    return nullptr;
  std::int32_t handled = -1;
  for (std::uint32_t j = 0; j < inst->destinationCount; ++j) {
    const std::int32_t k = decodeSourcePartSelector(state, inst, j);
    if (k < 0 || static_cast<std::uint32_t>(k) >= inst->sourceCount) continue;
    const HwArgument* d = &inst->destinations[j];
    const HwArgument* s = &inst->sources[k];
    if (!isCandidate(allocator, d) || !isCandidate(allocator, s)) continue;
    if (argumentToNode(allocator, d) == argumentToNode(allocator, s)) continue;
    if (coalesceOperands(state, allocator, d, s)) {
      handled = static_cast<std::int32_t>(j);
      *changed = true;
    }
  }
  if (inst->destinationCount != 2 || handled < 0) return nullptr;
  return replaceChannelCopyByMove(state, inst, 1 - static_cast<std::uint32_t>(handled));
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
    while (inst != nullptr) {
      HwInstruction* again = nullptr;
      if (rewriteTwoSourceCopy(state, allocator, inst)) changed = 1;
      bool remove = false;
      if (isPlainCopy(inst)) {
        remove = coalesceOperands(state, allocator, &inst->destinations[0], &inst->sources[0]);
      } else if (inst->opcode == OPCODE_VECTOR_MOVE) {
        remove = coalesceVectorMove(state, allocator, inst);
      } else if (inst->opcode == OPCODE_VECTOR_SELECT) {
        bool merged = false;
        again = coalesceChannelCopy(state, allocator, inst, &merged);
        if (merged) changed = 1;
      }
      if (remove) {
        removeInstruction(state, block, inst);
        freeInstruction(state, inst);
        changed = 1;
      }
      inst = again;
    }
    inst = next;
  }
  if (changed) coalescing->changed = 1;
}

}  // namespace vorna
