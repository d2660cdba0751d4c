// Applying colours to instructions, the spill list, and the merge support of coalescing.
#include "regalloc/ApplyColours.h"

#include <algorithm>

#include "machine/BackendError.h"
#include "machine/BitMatrix.h"
#include "machine/ChainQueries.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"
#include "machine/vector/VectorModel.h"
#include "regalloc/GroupStartFixups.h"
#include "regalloc/RegisterGroup.h"

namespace vorna {

namespace {

// Operands of instructions carrying this flag do not count towards the high-water marks.
constexpr std::uint32_t INST_UNTRACKED = 0x800;
constexpr std::uint32_t SOURCE_GROUP = 5;
// Core feature word B bit: a move carries no write mask.
constexpr std::uint32_t CORE1_WHOLE_REGISTER_MOVES = 20;

// The colour of a temporary, without touching the high-water marks.
std::uint32_t assignedType(AllocatorState* allocator, std::uint32_t temporary) {
  std::uint32_t type = REG_TEMPORARY;
  std::uint32_t number = temporary;
  resolveAssignedRegister(allocator, &type, &number, false);
  return type;
}

// Rewrites a temporary operand in place to the register of its colour.
void resolveInPlace(AllocatorState* allocator, HwArgument* operand, bool track) {
  std::uint32_t type = operand->registerType;
  std::uint32_t number = operand->registerNumber;
  resolveAssignedRegister(allocator, &type, &number, track);
  operand->registerType = type;
  operand->registerNumber = number;
  operand->registerInfo = nullptr;  // the temporary's record no longer describes it
}

void deleteInstruction(BackendState* state, HwBlock* block, HwInstruction* inst) {
  removeInstruction(state, block, inst);
  freeInstruction(state, inst);
}

void applyToDestinations(BackendState* state, AllocatorState* allocator, HwInstruction* inst, bool track) {
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    HwArgument* destination = &inst->destinations[i];
    if (destination->registerType != REG_TEMPORARY) continue;
    resolveInPlace(allocator, destination, track);
    const bool blockLocal = destination->registerType == REG_BLOCK_LOCAL;
    if (blockLocal) setDestinationRegister(state, inst, i, REG_BLOCK_LOCAL, destination->registerNumber, 0);
    HwArgument* preserved = inst->preservedSources != nullptr ? inst->preservedSources[i] : nullptr;
    if (preserved != nullptr) {
      if (preserved->registerType == REG_TEMPORARY &&
          assignedType(allocator, preserved->registerNumber) == REG_BLOCK_LOCAL) {
        setPreservedSourceRegister(state, inst, i, REG_BLOCK_LOCAL, inst->destinations[i].registerNumber, 0);
        preserved = inst->preservedSources[i];
      } else if (preserved->registerType == REG_TEMPORARY) {
        resolveInPlace(allocator, preserved, track);
      }
      checkBackend(state, isSameArgument(&inst->destinations[i], preserved));
      continue;
    }
    // The channels not written keep the register's old value. A block-local register needs
    // this as much as any other: colouring is by channel, so a value that lives on in the
    // other channels of the same block-local register would otherwise look dead to the
    // liveness that follows colouring, and its definition would be removed.
    if (inst->writeMasks[i] != 15 || !isUnpredicated(inst)) {
      if (blockLocal) {
        setPreservedSourceRegister(state, inst, i, REG_BLOCK_LOCAL, destination->registerNumber, 0);
      } else {
        const HwArgument self = inst->destinations[i];
        setPreservedSource(state, inst, i, &self);
      }
    }
  }
}

// Whether a source is left naming a temporary: one bound to the secondary registers keeps
// its number until the update program's colouring places it, and that number may equal
// a hardware temporary the mode handed out.
bool applyToSources(BackendState* state, AllocatorState* allocator, HwInstruction* inst, bool track) {
  bool unresolved = false;
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    HwArgument* source = &inst->sources[i];
    if (source->registerType != REG_TEMPORARY) continue;
    if (!isAllocatableOperand(allocator, source)) {
      unresolved = true;
      continue;
    }
    resolveInPlace(allocator, source, track);
    if (source->registerType == REG_BLOCK_LOCAL)
      setSourceRegister(state, inst, i, REG_BLOCK_LOCAL, source->registerNumber, 0);
  }
  for (std::uint32_t k = 0; k < inst->extraEntryCount; ++k) {
    if (inst->extraEntries[k][0] != REG_TEMPORARY) continue;
    resolveAssignedRegister(allocator, &inst->extraEntries[k][0], &inst->extraEntries[k][1], track);
  }
  return unresolved;
}

// The source a plain vector copy gives destination i, -1 when it is no identity candidate.
std::int32_t selectedVectorSource(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  const std::uint32_t* words = paramWords(inst);
  const std::uint32_t swizzle = words[0];
  const std::uint32_t mask = inst->writeMasks[i];
  switch (words[12]) {
    case 0: {
      const std::uint32_t selector = (swizzle >> (3 * i)) & 7;
      return selector <= 3 ? static_cast<std::int32_t>(selector + 1) : -1;
    }
    case 1: {
      std::int32_t chosen = -1;
      if (mask & 3) {
        const std::uint32_t low = (swizzle >> (6 * i)) & 7;
        if (low > 3 || (low & 1) != 0) return -1;
        chosen = static_cast<std::int32_t>((low >> 1) + 1);
      }
      if (mask & 12) {
        const std::uint32_t high = (swizzle >> (6 * i + 3)) & 7;
        if (high > 3 || (high & 1) == 0) return -1;
        const std::int32_t source = static_cast<std::int32_t>((high >> 1) + 1);
        if (chosen >= 0 && chosen != source) return -1;
        chosen = source;
      }
      return chosen;
    }
    default: raiseBackendErrorInCore(state);
  }
}

bool isIdentityVectorCopy(BackendState* state, const HwInstruction* inst) {
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    if (inst->writeMasks[i] == 0) continue;
    const std::int32_t source = selectedVectorSource(state, inst, i);
    if (source < 0 || static_cast<std::uint32_t>(source) >= inst->sourceCount ||
        !isSameArgument(&inst->destinations[i], &inst->sources[source]))
      return false;
  }
  return true;
}

// Removes or shrinks a copy that colouring made an identity.
void removeIdentityCopy(BackendState* state, HwBlock* block, HwInstruction* inst) {
  const std::uint32_t* words = paramWords(inst);
  if (inst->opcode == HwOpcode::VECTOR_MOVE && inst->destinationCount != 0 && words != nullptr &&
      words[12] == inst->destinations[0].dataFormat && words[4] == 0 && words[5] == 0) {
    if (isIdentityVectorCopy(state, inst)) deleteInstruction(state, block, inst);
    return;
  }
  if (inst->opcode == HwOpcode::OPCODE_201_UNNAMED && inst->destinationCount != 0 && words != nullptr &&
      words[12] == inst->destinations[0].dataFormat) {
    // One 32-bit part per destination: two destinations, or up to four in the register's
    // channel order with unwritten parts between the written ones.
    bool identity = false;
    std::uint32_t copied = 0;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
      if (inst->writeMasks[i] == 0) continue;
      const std::int32_t part = decodeSourcePartSelector(state, inst, i);
      checkBackend(state, part >= 0 && static_cast<std::uint32_t>(part) < inst->sourceCount);
      if (isSameArgument(&inst->destinations[i], &inst->sources[part])) {
        identity = true;
      } else {
        ++copied;
        kept = i;
      }
    }
    if (!identity) return;
    // Without another destination that writes something, the whole copy is an identity.
    if (copied == 0) {
      deleteInstruction(state, block, inst);
      return;
    }
    // Two parts still copied keep the copy whole.
    if (copied > 1) return;
    inst = replaceChannelCopyByMove(state, inst, kept);
    if (inst == nullptr || inst->opcode == HwOpcode::OPCODE_201_UNNAMED) return;
  }
  if ((inst->opcode == HwOpcode::MOVE || inst->opcode == HwOpcode::OPCODE_110_UNNAMED) && inst->destinationCount != 0 &&
      inst->sourceCount != 0 && isSameArgument(&inst->destinations[0], &inst->sources[0]))
    deleteInstruction(state, block, inst);
}

AllocatorNode& temporaryNode(AllocatorState* allocator, std::uint32_t node) {
  checkBackend(allocator->state, node >= allocator->firstTempNode && node < allocator->nodeCount);
  return allocator->nodes[node];
}

bool reachesAlongNext(const RegisterGroup* from, const RegisterGroup* target) {
  for (const RegisterGroup* n = from; n != nullptr; n = n->next)
    if (n == target) return true;
  return false;
}

std::uint32_t groupNode(const AllocatorState* allocator, const RegisterGroup* member) {
  const std::uint32_t node = allocator->firstTempNode + member->registerNumber;
  checkBackend(allocator->state, node < allocator->nodeCount);
  return node;
}

bool nodesMayShare(const AllocatorState* allocator, std::uint32_t a, std::uint32_t b) {
  return areNodesAdjacent(allocator->graph, a, b) == 0 &&
         (allocator->nodes[a].bankMask & allocator->nodes[b].bankMask) != 0;
}

}  // namespace

void applyColoursInBlock(BackendState* state, HwBlock* block, void* context) {
  AllocatorState* allocator = static_cast<AllocatorState*>(context);
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    HwInstruction* next = inst->blockNext;
    const bool track = (inst->flags & INST_UNTRACKED) == 0;
    applyToDestinations(state, allocator, inst, track);
    const bool unresolvedSource = applyToSources(state, allocator, inst, track);
    fixGroupedDestinationStart(state, inst);
    // A copy from a source still named by its temporary is no identity, whatever the
    // numbers say: it copies the secondary register the source will become.
    if (!unresolvedSource) removeIdentityCopy(state, block, inst);
    inst = next;
  }
}

HwInstruction* replaceChannelCopyByMove(BackendState* state, HwInstruction* inst, std::uint32_t kept) {
  checkBackend(state, kept < inst->destinationCount && inst->destinationCount >= 2);
  // Where the copy stays, the identity destinations go unread.
  const auto dropIdentities = [inst, kept] {
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
      if (d != kept && (inst->destinationCount == 2 || inst->writeMasks[d] != 0)) inst->liveMasks[d] = 0;
  };
  const std::int32_t part = decodeSourcePartSelector(state, inst, kept);
  checkBackend(state, part >= 0 && static_cast<std::uint32_t>(part) < inst->sourceCount);
  const HwArgument& source = inst->sources[part];
  if (source.registerType == REG_HARDWARE_CONSTANT && source.registerNumber % 8 != 0) {
    // Such a constant cannot be read alone; the move stays and the identity goes unread.
    dropIdentities();
    return nullptr;
  }
  const HwArgument& destination = inst->destinations[kept];
  const bool vectorMove = destination.registerType == REG_BLOCK_LOCAL && destination.registerNumber != 0 &&
                          hasCoreFeature(state->core, 27);
  // The vector move below names 32-bit parts, one channel each; a copy of 16-bit halves
  // keeps its form, and the identity goes unread.
  if (vectorMove && destination.dataFormat != FORMAT_WORD) {
    dropIdentities();
    return nullptr;
  }
  if (!vectorMove && inst->writeMasks[kept] != 15 && hasCoreFeature1(state->core, CORE1_WHOLE_REGISTER_MOVES)) {
    // A move on this core writes its whole register, and the channels the copy leaves
    // alone may hold another value: the copy stays, and the identity goes unread.
    dropIdentities();
    return nullptr;
  }
  HwBlock* block = inst->block;
  HwInstruction* move = createInstruction(state);
  move->flags |= inst->flags & INST_FLAG3;
  // A vector move of 32-bit parts names one part per destination, in channel order from
  // the register's first part: the kept part is the last destination, the parts before it
  // are named unwritten and preserved, so that the channel its mask names is the one of its
  // register.
  const std::uint32_t position = vectorMove ? destination.registerNumber & 3 : 0;
  setOpcodeWithDestinations(state, move, vectorMove ? HwOpcode::VECTOR_MOVE : HwOpcode::MOVE, position + 1);
  // Placed first, so that its operands are written as the instructions of the block are;
  // the destination is written anew rather than moved, because after colouring the chains
  // no longer follow the renamed operands.
  insertInstructionAfter(state, block, move, inst);
  if (vectorMove) {
    const std::uint32_t group = static_cast<std::uint32_t>(part) / SOURCE_GROUP;
    const std::uint32_t lane = static_cast<std::uint32_t>(part) - SOURCE_GROUP * group - 1;
    for (std::uint32_t k = 0; k < SOURCE_GROUP; ++k)
      copySourceArgument(state, move, k, inst, SOURCE_GROUP * group + k);
    for (std::uint32_t p = 0; p <= position; ++p) {
      HwArgument named = destination;
      named.registerNumber = (destination.registerNumber & ~3u) + p;
      setDestination(state, move, p, &named);
      move->writeMasks[p] = move->liveMasks[p] = 0;
      // The parts before the kept one keep their values: they are no definitions.
      if (p != position) setPreservedSource(state, move, p, &named);
    }
    move->writeMasks[position] = inst->writeMasks[kept];
    move->liveMasks[position] = inst->liveMasks[kept];
    paramWords(move)[12] = source.dataFormat;
    // The written channel reads the lane of the group that the copy's part selector named.
    paramWords(move)[0] = replicateSwizzle(lane);
  } else {
    if (source.registerType == REG_TEMPORARY && source.registerInfo == nullptr) {
      // A register colouring resolved keeps no record: named afresh it would join the chain
      // of the temporary that shares its number, and a temporary bound to a secondary
      // register would take this read for one of its own.
      setSourceArgument(state, move, 0, &source);
    } else {
      setSourceRegister(state, move, 0, source.registerType, source.registerNumber, FORMAT_UNSETTLED);
      move->sources[0].dataFormat = source.dataFormat;
    }
    move->writeMasks[0] = inst->writeMasks[kept];
    move->liveMasks[0] = inst->liveMasks[kept];
    setDestination(state, move, 0, &destination);
  }
  if (!isUnpredicated(inst)) {
    copyPredicate(state, move, inst);
    copyPreservedSource(state, move, position, inst, kept);
  }
  deleteInstruction(state, block, inst);
  return move;
}

void markSpillChosen(BackendState* state, AllocatorState* allocator, std::uint32_t node) {
  checkBackend(state, node < allocator->nodeCount);
  AllocatorNode& record = allocator->nodes[node];
  checkBackend(state, (record.flags & NODE_SPILL_CHOSEN) == 0);
  if (record.flags & NODE_UNCOLOURED) {
    unlinkAllocatorNode(&allocator->uncolouredList, &record);
    record.flags &= ~NODE_UNCOLOURED;
  }
  appendAllocatorNode(&allocator->spillList, &record);
  record.flags |= NODE_SPILL_CHOSEN;
}

void dropSpilledFromLiveOut(BackendState* state, HwBlock* block, void* context) {
  AllocatorState* allocator = static_cast<AllocatorState*>(context);
  for (const AllocatorNode* record = allocator->spillList.head; record; record = record->next) {
    std::uint32_t type = 0;
    std::uint32_t number = 0;
    nodeToRegister(allocator, static_cast<std::uint32_t>(record - allocator->nodes), &type, &number);
    checkBackend(state, type == REG_TEMPORARY);
    if (block->registers != nullptr) setRegisterChannels(state, block->registers, REG_TEMPORARY, number, 0, 0);
  }
}

void transferLiveOutChannels(BackendState* state, HwBlock* block, void* context) {
  LiveOutRename* rename = static_cast<LiveOutRename*>(context);
  if (block->registers == nullptr) return;
  if (rename->filter != nullptr && rename->filter(state, block, rename) == 0) return;
  const std::uint32_t mask = getRegisterChannels(state, block->registers, rename->typeA, rename->numberA, 0);
  if (mask == 0) return;
  addRegisterChannels(state, block->registers, rename->typeB, rename->numberB, 0, mask);
  setRegisterChannels(state, block->registers, rename->typeA, rename->numberA, 0, 0);
}

bool canMergeGroupedNodes(BackendState* state, AllocatorState* allocator, std::uint32_t a, std::uint32_t b,
                          std::uint32_t* bIsBoundOut) {
  temporaryNode(allocator, a);
  temporaryNode(allocator, b);
  const RegisterGroup* groupA = findNodeRegisterGroup(allocator, a);
  const RegisterGroup* groupB = findNodeRegisterGroup(allocator, b);
  const bool boundA = groupA != nullptr && groupA->array != nullptr;
  const bool boundB = groupB != nullptr && groupB->array != nullptr;
  const bool bothBound = boundA && boundB;
  if (bothBound) {
    ImplicitRegisterGroup* arrayA = nullptr;
    ImplicitRegisterGroup* arrayB = nullptr;
    std::uint32_t indexA = 0;
    findRegisterArrayOfNode(state, allocator, a, &arrayA, &indexA);
    findRegisterArrayOfNode(state, allocator, b, &arrayB, nullptr);
    // Only an array still unplaced may join one that is placed, in the same bank.
    if (arrayB->backing.registerNumber != UNSET_REGISTER || arrayA->backing.registerNumber + indexA == UNSET_REGISTER ||
        arrayA->backing.registerType != arrayB->backing.registerType)
      return false;
    *bIsBoundOut = 0;
  } else {
    *bIsBoundOut = boundB ? 1 : 0;
  }
  if (groupA != nullptr && groupB != nullptr &&
      (groupA == groupB || reachesAlongNext(groupA, groupB) || reachesAlongNext(groupB, groupA)))
    return false;
  if (!nodeAlignmentsAgree(groupA, groupB) || !nodesMayShare(allocator, a, b)) return false;
  for (bool towardPrevious : {false, true}) {
    const RegisterGroup* memberA = getGroupNeighbour(groupA, towardPrevious);
    const RegisterGroup* memberB = getGroupNeighbour(groupB, towardPrevious);
    for (; memberA != nullptr && memberB != nullptr; memberA = getGroupNeighbour(memberA, towardPrevious),
                                                     memberB = getGroupNeighbour(memberB, towardPrevious)) {
      if (!nodesMayShare(allocator, groupNode(allocator, memberA), groupNode(allocator, memberB))) return false;
    }
    // A bound run cannot grow by members of the other.
    if (memberB != nullptr && boundA) return false;
    if (memberA != nullptr && boundB && !bothBound) return false;
  }
  const std::uint32_t successors = std::max(countGroupSuccessors(groupA), countGroupSuccessors(groupB));
  const std::uint32_t predecessors = std::max(countGroupPredecessors(groupA), countGroupPredecessors(groupB));
  return successors + 1 + predecessors <= allocator->maxBankCount;
}

void preserveOtherChannelsAtDefinitions(BackendState* state, const RegisterChain* x, const RegisterChain* y,
                                        const HwArgument* merged) {
  checkBackend(state, y->registerType == REG_TEMPORARY);
  for (const ChainEntry* definition = x->firstEntry; definition; definition = definition->next) {
    if (definition->kind != ENTRY_DESTINATION) continue;
    HwInstruction* writer = static_cast<HwInstruction*>(definition->owner);
    const std::uint32_t i = definition->index;
    checkBackend(state, i < writer->destinationCount);
    const HwBlock* block = writer->block;
    std::uint32_t live = block != nullptr && block->registers != nullptr
                             ? getRegisterChannels(state, block->registers, REG_TEMPORARY, y->registerNumber, 0)
                             : 0;
    // y's entries after the write in its block, up to the first that lies elsewhere.
    const ChainEntry* first = y->firstEntry;
    for (; first; first = first->next) {
      const HwInstruction* owner = getChainEntryInstruction(first);
      if (owner != nullptr && owner->block == block && instructionPosition(owner) > instructionPosition(writer)) break;
    }
    const ChainEntry* last = first;
    while (last != nullptr && last->next != nullptr) {
      const HwInstruction* owner = getChainEntryInstruction(last->next);
      if (owner == nullptr || owner->block != block) break;
      last = last->next;
    }
    if (first != nullptr) {
      for (const ChainEntry* entry = last;; entry = entry->previous) {
        if (entry->kind == ENTRY_DESTINATION)
          live = 0;
        else
          live |= getChainEntryReadMask(state, entry);
        if (entry == first) break;
      }
    }
    if (live == 0) continue;
    writer->liveMasks[i] |= live;
    if (writer->preservedSources == nullptr || writer->preservedSources[i] == nullptr)
      setPreservedSource(state, writer, i, merged);
  }
}

}  // namespace vorna
