// Move coalescing: plain copies between temporaries that may share a register disappear
// before colouring, their two allocation nodes merged into one.
#include "regalloc/MoveCoalescing.h"

#include <initializer_list>

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/BitMatrix.h"
#include "machine/ChainEntryMoves.h"
#include "machine/DependencyGraph.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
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
#include "machine/vector/VectorModel.h"

namespace vorna {

namespace {

// Index of the parameter word that coalesceVectorMove and coalesceChannelCopy compare with the
// format of destination 0; a mismatch rules the instruction out as a copy.
constexpr std::uint32_t VECTOR_FORMAT_WORD = 12;
// Three bits per channel, channel 0 lowest: 0x688 is 011 010 001 000 in binary, so channels 0 to 3
// select 0, 1, 2 and 3.
constexpr std::uint32_t IDENTITY_SWIZZLE = 0x688;
// The flags mergeNodePair ors from the vanishing node into the kept one. NODE_PHASE_LIVE is not in
// the set because it is passed on through markLiveAcrossPhasePoint instead.
constexpr std::uint32_t INHERITED_FLAGS = NODE_SORT_LAST | NODE_REFERENCED | NODE_REDUCED_TEMPS;

// Array elements and indexed operands are refused even when allocatable, so each operand that
// passes stands for one node of its own and argumentToNode can be compared directly.
bool isCandidate(const AllocatorState* allocator, const HwArgument* argument) {
  return isAllocatableOperand(allocator, argument) && argument->registerType != REG_ARRAY_ELEMENT &&
         !argument->isIndexed();
}

// Gives the channel number of a one-bit mask: 0b0100 gives 2. An empty mask or one with several
// bits, such as 0b0101, gives 4, which callers must test before using the result as a channel.
std::uint32_t singleChannel(std::uint32_t mask) {
  for (std::uint32_t c = 0; c < 4; ++c)
    if (mask == 1u << c) return c;
  return 4;
}

// Whether the swizzle selects channel c of the source for channel c of every written channel.
bool isIdentityOnMask(std::uint32_t swizzle, std::uint32_t mask) {
  // Channels outside the mask are ignored. Swizzle 0x680 selects 0, 0, 2, 3, so it passes with
  // mask 0b1101 and fails with any mask that writes channel 1. An empty mask passes.
  for (std::uint32_t c = 0; c < 4; ++c)
    if ((mask >> c & 1) && ((swizzle >> (3 * c)) & 7) != ((IDENTITY_SWIZZLE >> (3 * c)) & 7)) return false;
  return true;
}

// Tells whether the instruction leaves its destination unchanged once destination 0 and source 0
// share a register. Predicates need no test here, because such a copy does nothing whether it
// executes or not.
bool isPlainCopy(const HwInstruction* inst) {
  if (inst->destinationCount == 0 || inst->sourceCount == 0) return false;
  switch (inst->opcode) {
    case HwOpcode::MOVE: return true;
    case HwOpcode::CHANNEL_MOVE:
    case HwOpcode::PACKED_CHANNEL_MOVE: {
      // The channel read must be the channel written: mask 0b0100 gives c = 2, so parameter word 0
      // must be 2 as well. A mask of several channels gives 4 and is refused before the word is
      // read.
      const std::uint32_t c = singleChannel(inst->writeMasks[0]);
      return c < 4 && inst->params != nullptr && paramWords(inst)[0] == c;
    }
    case HwOpcode::SWIZZLED_MOVE:
      return inst->params != nullptr && isIdentityOnMask(paramWords(inst)[0], inst->writeMasks[0]);
    default:
      // This form counts as a copy only between equal formats, a condition the cases above do not
      // make.
      return isOpcode119CopyForm(inst) && inst->destinations[0].dataFormat == inst->sources[0].dataFormat;
  }
}

// Context that mergeNodePair hands through forEachAllocationBlock to renameLiveOut. It lives on
// the caller's stack for the length of that walk, so nothing may keep a pointer to it.
struct MergeRename {
  std::uint32_t mode;
  LiveOutRename rename;
};

void renameLiveOut(BackendState* state, HwBlock* block, void* context) {
  transferLiveOutChannels(state, block, &static_cast<MergeRename*>(context)->rename);
}

// Operands d and s share one node afterwards (the source's node kept unless the merge
// test asks for the swap), or nothing changes.
bool coalesceOperands(BackendState* state, AllocatorState* allocator, const HwArgument* d, const HwArgument* s) {
  // The tests that can refuse all come before the first change, so a false result leaves the
  // nodes, the graph and the code as they were.
  if (!isCandidate(allocator, d) || !isCandidate(allocator, s)) return false;
  const std::uint32_t a = argumentToNode(allocator, d);
  const std::uint32_t b = argumentToNode(allocator, s);
  // Tested before the temporary range, so operands already on one node succeed even below
  // firstTempNode. Callers can then remove a copy that an earlier merge made redundant.
  if (a == b) return true;
  // Nodes below firstTempNode may be shared but not merged; mergeAllocatorNodes checks the same
  // bound and treats a breach as a backend error.
  if (a < allocator->firstTempNode || b < allocator->firstTempNode) return false;
  std::uint32_t swap = 0;
  // The source's node b is offered as the one to keep and the destination's node a as the one to
  // vanish. A nonzero swap reverses the roles in the call below.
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
  if ((inst->opcode != HwOpcode::TWO_SOURCE_BLEND && inst->opcode != HwOpcode::PAIR_TWO_SOURCE_BLEND) ||
      !isUnpredicated(inst) || inst->params == nullptr || inst->destinationCount == 0)
    return false;
  const std::uint32_t* p = paramWords(inst);
  // With the loop below, this settles each of the words 0 to 11: words 5 and 10 must hold 18,
  // words 2 and 9 must be nonzero and the other eight must be zero.
  if (p[5] != 18 || p[10] != 18 || p[2] == 0 || p[9] == 0) return false;
  for (std::uint32_t k : {0u, 1u, 3u, 4u, 6u, 7u, 8u, 11u})
    if (p[k] != 0) return false;
  return true;
}

// A two-source copy whose sources could share a node becomes a plain move of source 0.
bool rewriteTwoSourceCopy(BackendState* state, AllocatorState* allocator, HwInstruction* inst) {
  if (!isTwoSourceCopyForm(inst)) return false;
  // The second value is source 2 in the paired opcode and source 1 in the other one; the count
  // check below keeps the access within the source list.
  const std::uint32_t other = inst->opcode == HwOpcode::PAIR_TWO_SOURCE_BLEND ? 2 : 1;
  if (inst->sourceCount <= other) return false;
  const std::uint32_t format = inst->destinations[0].dataFormat;
  if (inst->sources[0].dataFormat != format || inst->sources[other].dataFormat != format) return false;
  // This call must stay the last condition, since it merges the nodes on success. After it, both
  // sources name one register, so the choice between them no longer matters and source 0 can stand
  // for either.
  if (!coalesceOperands(state, allocator, &inst->sources[0], &inst->sources[other])) return false;
  // The new MOVE is picked up by isPlainCopy in the same pass of coalesceBlockMoves, which may
  // then merge it with its destination and remove it.
  setOpcode(state, inst, HwOpcode::MOVE);
  return true;
}

// A vector move whose written destinations copy consecutive sources unchanged: the first
// pair is coalesced and the runs of the two sides carry the rest.
bool coalesceVectorMove(BackendState* state, AllocatorState* allocator, HwInstruction* inst) {
  if (!isUnpredicated(inst) || inst->params == nullptr || inst->destinationCount == 0) return false;
  const std::uint32_t* p = paramWords(inst);
  // Word 4 or 5 being nonzero, or a format in the parameters that differs from the destination's,
  // means the values could be altered on the way, so the move stays.
  if (p[4] != 0 || p[5] != 0 || inst->destinations[0].dataFormat != p[VECTOR_FORMAT_WORD]) return false;
  std::int32_t firstDestination = -1;
  std::int32_t firstSource = -1;
  std::uint32_t written = 0;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    if (inst->writeMasks[d] == 0) continue;
    const std::int32_t source = getCopiedSourceOfDestination(state, inst, d);
    if (source < 0 || static_cast<std::uint32_t>(source) >= inst->sourceCount) return false;
    // The first written destination fixes the distance the others must keep. If destination 0
    // copies source 1, then destination 2 must copy source 3, since 3 - 1 equals 2 - 0.
    // Destinations with an empty mask are skipped and do not break the sequence.
    if (firstDestination < 0) {
      firstDestination = static_cast<std::int32_t>(d);
      firstSource = source;
    } else if (source - firstSource != static_cast<std::int32_t>(d) - firstDestination) {
      return false;
    }
    ++written;
  }
  // Without a written destination there is no first pair, and both indices below would still be
  // -1.
  if (written == 0) return false;
  if (!coalesceOperands(state, allocator, &inst->destinations[firstDestination], &inst->sources[firstSource]))
    return false;
  // The move goes only when every copied pair now shares a node: two sides that were not
  // runs still need their other copies.
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    // The nodes are looked up afresh because a merge rewrites the registers in the operands; node
    // numbers taken before coalesceOperands could name a node that has been merged away.
    if (inst->writeMasks[d] == 0) continue;
    const HwArgument* source = &inst->sources[getCopiedSourceOfDestination(state, inst, d)];
    if (!isCandidate(allocator, &inst->destinations[d]) || !isCandidate(allocator, source) ||
        argumentToNode(allocator, &inst->destinations[d]) != argumentToNode(allocator, source))
      return false;
  }
  return true;
}

// Opcode 201: each destination may share the node of the source part it reads. Returns
// the instruction that replaces a two-destination form, or null.
HwInstruction* coalesceChannelCopy(BackendState* state, AllocatorState* allocator, HwInstruction* inst,
                                   bool* changed) {
  if (inst->destinationCount == 0 || inst->destinationCount > 2 || inst->params == nullptr ||
      inst->destinations[0].dataFormat != paramWords(inst)[VECTOR_FORMAT_WORD])
    return nullptr;
  // Holds the last destination merged by this call, or -1. Pairs that already shared a node are
  // passed over below and set neither this nor the changed flag.
  std::int32_t handled = -1;
  for (std::uint32_t j = 0; j < inst->destinationCount; ++j) {
    const std::int32_t k = decodeSourcePartSelector(state, inst, j);
    // A destination whose selector gives no valid source is skipped, not fatal: the other
    // destination may still be merged.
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
  // With two destinations, 1 - handled names the other one: handled 0 leaves destination 1 to the
  // replacement. When both merged, handled is 1 and the replacement covers destination 0, whose
  // operands already share a node; coalesceBlockMoves examines the returned instruction again and
  // can drop it if it is a plain copy.
  return replaceChannelCopyByMove(state, inst, 1 - static_cast<std::uint32_t>(handled));
}

}  // namespace

// Merges one pair of nodes completely: array position, assignments, flags, banks, graph, operands
// and live-out channels. The links between run neighbours are left to mergeAllocatorNodes, which
// calls this once for each pair of positions that meet.
void mergeNodePair(BackendState* state, AllocatorState* allocator, std::uint32_t keep, RegisterGroup* keepGroup,
                   std::uint32_t merge, RegisterGroup* mergeGroup, std::uint32_t arrayBound) {
  checkBackend(state, keep < allocator->nodeCount && merge < allocator->nodeCount && keep != merge);
  AllocatorNode& kept = allocator->nodes[keep];
  AllocatorNode& merged = allocator->nodes[merge];
  // Array binding: keep's run must stand on the same array position as merge's.
  if (arrayBound && mergeGroup != nullptr && mergeGroup->array != nullptr) {
    checkBackend(state, keepGroup != nullptr && keepGroup->array != nullptr &&
                            keepGroup->array->backing.registerType == mergeGroup->array->backing.registerType);
    const std::uint32_t mergeBase = mergeGroup->array->backing.registerNumber;
    // An unset base on merge's array puts no demand on keep's array, whose own base then stays as
    // it is.
    if (mergeBase != UNSET_REGISTER) {
      // Base plus array index must agree on both sides. With merge at base 10, index 3, and keep
      // at index 1, keep's base becomes 10 + 3 - 1 = 12, and both stand at position 13. A base
      // keep already has must equal this value.
      const std::uint32_t base = mergeBase + static_cast<std::uint32_t>(mergeGroup->arrayIndex) -
                                 static_cast<std::uint32_t>(keepGroup->arrayIndex);
      std::uint32_t& keepBase = keepGroup->array->backing.registerNumber;
      if (keepBase == UNSET_REGISTER) keepBase = base;
      checkBackend(state, keepBase == base);
    }
  }
  // Assignments.
  if (merged.assignmentCount > 1) {
    // Keep takes over merge's assignment list by pointer, so it may not hold a longer list of its
    // own: that list would be lost here.
    checkBackend(state, kept.assignmentCount <= 1 && kept.assignments == &kept.inlineAssignment);
    kept.assignments = merged.assignments;
    kept.assignmentCount = merged.assignmentCount;
    // Merge goes back to its inline entry so that the two nodes do not both point at the list that
    // now belongs to keep.
    merged.assignments = &merged.inlineAssignment;
    merged.assignmentCount = 1;
  }
  // Flags and banks.
  if (keepGroup != nullptr && mergeGroup != nullptr && mergeGroup->linkRequired) keepGroup->linkRequired = 1;
  kept.flags |= merged.flags & INHERITED_FLAGS;
  if (merged.flags & NODE_PHASE_LIVE) markLiveAcrossPhasePoint(allocator, keep, 1);
  // The shared register must suit both nodes, so only banks allowed to each remain: 0b0110 and
  // 0b0011 leave 0b0010.
  kept.bankMask &= merged.bankMask;
  std::uint32_t keepType = 0;
  std::uint32_t keepNumber = 0;
  std::uint32_t mergeType = 0;
  std::uint32_t mergeNumber = 0;
  nodeToRegister(allocator, keep, &keepType, &keepNumber);
  nodeToRegister(allocator, merge, &mergeType, &mergeNumber);
  // The chain lookups, the replacement argument and the live-out rename below are all built for
  // REG_TEMPORARY, so both nodes must map to that type.
  checkBackend(state, keepType == REG_TEMPORARY && mergeType == REG_TEMPORARY);
  mergeGraphNodes(state, allocator->graph, keep, merge);
  // Code: partial definitions of either keep the other's channels; merge's operands name
  // keep's temporary; its live-out channels follow.
  RegisterChain* keepChain = findRegisterChainOrNone(state, REG_TEMPORARY, keepNumber);
  RegisterChain* mergeChain = findRegisterChainOrNone(state, REG_TEMPORARY, mergeNumber);
  HwArgument keepArgument{};
  makeRegisterArgument(state, REG_TEMPORARY, keepNumber, FORMAT_UNSETTLED, &keepArgument);
  // Either chain may be missing, and then there are no definitions to protect from each other.
  // Both directions must be handled before the loop below renames merge's operands, while the two
  // temporaries can still be told apart.
  if (keepChain != nullptr && mergeChain != nullptr) {
    preserveOtherChannelsAtDefinitions(state, keepChain, mergeChain, &keepArgument);
    preserveOtherChannelsAtDefinitions(state, mergeChain, keepChain, &keepArgument);
  }
  if (mergeChain != nullptr) {
    for (ChainEntry* entry = mergeChain->firstEntry; entry;) {
      // The successor is read first because rewriting gives the entry's operand another register,
      // after which the entry can no longer be relied on to lead along merge's chain.
      ChainEntry* next = entry->next;
      rewriteChainEntryRegister(state, mergeChain, entry, &keepArgument, true);
      entry = next;
    }
  }
  // Block live-out information names registers apart from the operand chains. Without this walk,
  // blocks would go on listing merge's temporary as live although no operand names it any more.
  MergeRename rename{allocator->mode, LiveOutRename{REG_TEMPORARY, mergeNumber, REG_TEMPORARY, keepNumber, nullptr}};
  forEachAllocationBlock(state, allocator->mode, &renameLiveOut, &rename);
}

// Merges two temporaries together with the runs they belong to. If keep is K1 in K0 K1 K2 and
// merge is M2 in M0 to M4, then M1, M2 and M3 merge into K0, K1 and K2, M0 goes in front and M4
// behind, giving M0 K0 K1 K2 M4.
void mergeAllocatorNodes(BackendState* state, AllocatorState* allocator, std::uint32_t keep, std::uint32_t merge) {
  checkBackend(state, keep >= allocator->firstTempNode && merge >= allocator->firstTempNode &&
                          keep < allocator->nodeCount && merge < allocator->nodeCount);
  RegisterGroup* keepGroup = findNodeRegisterGroup(allocator, keep);
  RegisterGroup* mergeGroup = findNodeRegisterGroup(allocator, merge);
  // Keep needs a group as soon as merge has one, as the place for the alignment, the array
  // position and the run links that follow.
  if (keepGroup == nullptr && mergeGroup != nullptr) keepGroup = getNodeRegisterGroup(allocator, keep);
  if (mergeGroup != nullptr && mergeGroup->alignment != GROUP_ALIGN_NONE)
    setGroupAlignment(state, keepGroup, mergeGroup->alignment, mergeGroup->alignmentFixed != 0);
  // Decided once from the group of the named pair and then applied to each further pair of the two
  // runs.
  const std::uint32_t arrayBound = mergeGroup != nullptr && mergeGroup->array != nullptr ? 1 : 0;
  mergeNodePair(state, allocator, keep, keepGroup, merge, mergeGroup, arrayBound);
  if (mergeGroup == nullptr) return;

  // The two runs now overlap at keepGroup/mergeGroup. Members merge's run has in front of
  // keep's head move in front of it.
  RegisterGroup* k = keepGroup;
  RegisterGroup* m = mergeGroup;
  // Both sides step back together until one reaches its head, so k and m hold matching positions.
  // In the example above they stop at K0 and M1, and M0 is what remains in front.
  while (k->previous != nullptr && m->previous != nullptr) {
    k = k->previous;
    m = m->previous;
  }
  if (m->previous != nullptr) {
    RegisterGroup* before = m->previous;
    // The strictness of the link is read before the cut, because the new link to keep's head must
    // be as binding as the one it replaces.
    const bool required = before->linkRequired != 0;
    cutGroupAfter(state, before);
    linkRunNodes(state, allocator, before, k, required);
  }
  // Then in step: merge's members leave their run and merge into keep's members at the
  // same positions; merge's tail beyond keep's last member joins keep's run.
  while (m != nullptr) {
    // The successor and both link properties are saved here, since detachGroupNode takes m out of
    // its run.
    RegisterGroup* mergeNext = m->next;
    const bool mergeRequired = m->linkRequired != 0;
    const bool mergeSoft = m->linkSoft != 0;
    detachGroupNode(state, m);
    if (k->next != nullptr) {
      // Where both runs have a link at this position, the stricter one wins: it is required if
      // either was, and stays soft only if both were.
      if (mergeRequired) k->linkRequired = 1;
      if (!mergeSoft) k->linkSoft = 0;
    } else if (mergeNext != nullptr) {
      // Keep's run ends here, so the rest of merge's run is attached whole behind k. Its members
      // keep their own nodes, as there is nothing left to merge them into.
      linkRunNodes(state, allocator, k, mergeNext, mergeRequired);
    }
    // The pair named by the caller was merged before the runs were lined up; a second merge would
    // work on a node that is already gone.
    if (k != keepGroup || m != mergeGroup) {
      const std::uint32_t keepNode = allocator->firstTempNode + k->registerNumber;
      const std::uint32_t mergeNode = allocator->firstTempNode + m->registerNumber;
      checkBackend(state, keepNode != mergeNode);
      mergeNodePair(state, allocator, keepNode, k, mergeNode, m, arrayBound);
    }
    // The second test recognises the tail attached just above: going on would pair mergeNext with
    // itself. If merge's run ends first, m becomes null and the loop stops there.
    if (k->next == nullptr || k->next == mergeNext) break;
    k = k->next;
    m = mergeNext;
  }
}

// Visits each instruction of a block once, plus any replacement it yields. The context's changed
// flag is set but not cleared here, so it gathers the result over several blocks and the caller
// must reset it.
void coalesceBlockMoves(BackendState* state, HwBlock* block, void* context) {
  CoalescingContext* coalescing = static_cast<CoalescingContext*>(context);
  AllocatorState* allocator = coalescing->allocator;
  std::uint32_t changed = 0;
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    // Taken before any work, because the instruction may be replaced or freed below.
    HwInstruction* next = inst->blockNext;
    while (inst != nullptr) {
      HwInstruction* again = nullptr;
      // Runs before the copy test so that a two-source form rewritten to MOVE is handled as a
      // plain copy in this same round.
      if (rewriteTwoSourceCopy(state, allocator, inst)) changed = 1;
      bool remove = false;
      if (isPlainCopy(inst)) {
        remove = coalesceOperands(state, allocator, &inst->destinations[0], &inst->sources[0]);
      } else if (inst->opcode == HwOpcode::VECTOR_MOVE) {
        remove = coalesceVectorMove(state, allocator, inst);
      } else if (inst->opcode == HwOpcode::OPCODE_201_UNNAMED) {
        bool merged = false;
        again = coalesceChannelCopy(state, allocator, inst, &merged);
        if (merged) changed = 1;
      }
      if (remove) {
        // The instruction must leave the block before it is freed, or its neighbours would still
        // point at it.
        removeInstruction(state, block, inst);
        freeInstruction(state, inst);
        changed = 1;
      }
      // A replacement is examined at once, since the saved successor would pass it by. Null ends
      // the inner loop.
      inst = again;
    }
    inst = next;
  }
  if (changed) coalescing->changed = 1;
}


void linkRunNodes(BackendState* state, AllocatorState* allocator, RegisterGroup* before, RegisterGroup* after,
                  bool required) {
  AllocatorNode& node = allocator->nodes[allocator->firstTempNode + after->registerNumber];
  checkBackend(state, allocator->firstTempNode + after->registerNumber < allocator->nodeCount);
  // A node that becomes a follower in a run leaves the phase-live list. The unlinking and the flag
  // change belong together, as the flag is what tells whether the node is on the list.
  if (node.flags & NODE_ON_PHASE_LIST) {
    unlinkAllocatorNode(&allocator->phaseLiveList, &node);
    node.flags &= ~NODE_ON_PHASE_LIST;
  }
  // A refused link is a backend error here, not a result: callers must already know that the two
  // runs fit together.
  checkBackend(state, tryLinkGroupNodes(state, before->registerNumber, before, after->registerNumber, after,
                                        required, false));
}

namespace {

constexpr std::uint32_t MAX_RUN_LENGTH = 31;
// Slot 0 stands for destination 0, and slots 1 to 3 for the sources read by instruction parts 0 to
// 2.
constexpr std::uint32_t RUN_SLOTS = 4;
constexpr std::uint32_t INSTRUCTION_FLAG_3 = 1u << 3;
constexpr std::uint32_t PARAM_CLASS_20 = 20;
constexpr std::uint32_t PARAM_CLASS_21 = 21;

// A null last instruction marks an entry without a run, and node -1 marks a slot with nothing to
// detach.
void resetRunEntry(RepeatRunEntry* entry) {
  entry->last = nullptr;
  for (std::uint32_t slot = 0; slot < RUN_SLOTS; ++slot) {
    entry->operands[slot] = nullptr;
    entry->nodes[slot] = -1;
  }
  entry->length = 0;
}

// Index 0 is the destination and index k + 1 is source k, so index 3 gives sources[2]. Source
// indices are not checked here; linkRunOperand does that before it calls.
const HwArgument* runOperand(const HwInstruction* inst, std::uint32_t operandIndex) {
  if (operandIndex == 0) return inst->destinationCount == 0 ? nullptr : &inst->destinations[0];
  return &inst->sources[operandIndex - 1];
}

bool isRunTemporary(const AllocatorState* allocator, const HwArgument* argument) {
  return isCandidate(allocator, argument) && argumentToNode(allocator, argument) >= allocator->firstTempNode;
}

bool isBound(const RegisterGroup* group) { return group != nullptr && group->array != nullptr; }

// Whether I may extend the run that ends at `last`.
bool continuesRun(BackendState* state, DependencyEdges* edges, const HwInstruction* inst, const RepeatRunEntry* entry) {
  const HwInstruction* last = entry->last;
  if (((inst->flags ^ last->flags) & INSTRUCTION_FLAG_3) != 0 || !samePredicates(inst, last) ||
      inst->destinationCount != last->destinationCount ||
      (inst->destinationCount != 0 && inst->writeMasks[0] != last->writeMasks[0]))
    return false;
  // Parameters are compared for these two classes alone; for other opcodes, differing parameters
  // do not end the run at this point.
  const std::uint32_t paramClass = getOpcodeDescriptor(state, inst->opcode).paramClass;
  if ((paramClass == PARAM_CLASS_20 || paramClass == PARAM_CLASS_21) &&
      HW_OPCODE_CLASS_OPS[paramClass].compare(state, inst, last) != 0)
    return false;
  // The length counts instructions already recorded, so a run reaches 31 and the next instruction
  // starts a new one.
  if (entry->length >= MAX_RUN_LENGTH) return false;
  checkBackend(state, inst->dependencyNode >= 0 && last->dependencyNode >= 0);
  return dependsThroughEdges(edges, static_cast<std::uint32_t>(inst->dependencyNode),
                             static_cast<std::uint32_t>(last->dependencyNode)) == 0;
}

// The operand index (0 destination 0, k + 1 source k) of run slot 1-3, or -1 when the part
// reads no source.
std::int32_t partOperand(BackendState* state, const HwInstruction* inst, std::uint32_t slot) {
  // Slot 2 asks for part 1, and an answer of source 0 is returned as 1, because operand index 0 is
  // reserved for the destination.
  const std::uint32_t source = getInstructionPartSource(state, inst, slot - 1);
  if (source == 0x80000000u || source == 0x80000001u || (source & 0x40000000u) != 0 || source >= inst->sourceCount)
    return -1;
  return static_cast<std::int32_t>(source + 1);
}

// Takes back the links of one instruction. It looks groups up without creating them, and slots at
// -1 are left alone, which protects nodes that were grouped before the run reached them.
void detachRecordedNodes(BackendState* state, AllocatorState* allocator, const std::int32_t* nodes) {
  for (std::uint32_t slot = 0; slot < RUN_SLOTS; ++slot) {
    if (nodes[slot] < 0) continue;
    RegisterGroup* group = findNodeRegisterGroup(allocator, static_cast<std::uint32_t>(nodes[slot]));
    if (group != nullptr) detachGroupNode(state, group);
  }
}

// Links the slots of I into E's run (or starts one when E has none); false when the run
// must end at I. The operands and nodes of I's slots are left in operands/nodes.
bool linkRunSlots(BackendState* state, AllocatorState* allocator, HwInstruction* inst, RepeatRunEntry* entry,
                  const HwArgument** operands, std::int32_t* nodes) {
  // Cleared before anything can fail, so after a false result the nodes array holds exactly the
  // slots handled so far and the caller can undo those.
  for (std::uint32_t slot = 0; slot < RUN_SLOTS; ++slot) {
    operands[slot] = nullptr;
    nodes[slot] = -1;
  }
  const bool starting = entry->last == nullptr;
  for (std::uint32_t slot = 0; slot < RUN_SLOTS; ++slot) {
    std::int32_t operandIndex = 0;
    if (slot > 0) operandIndex = partOperand(state, inst, slot);
    const bool absent = operandIndex < 0 || (slot == 0 && inst->destinationCount == 0);
    // A slot one instruction reads and the other does not cannot be a run.
    if (!starting && absent != (entry->operands[slot] == nullptr)) return false;
    if (absent) continue;
    if (linkRunOperand(state, allocator, inst, slot, static_cast<std::uint32_t>(operandIndex), entry,
                       &nodes[slot]) == 0)
      return false;
    operands[slot] = runOperand(inst, static_cast<std::uint32_t>(operandIndex));
  }
  return true;
}

// The entry keeps the operands and nodes of the newest instruction only, so each instruction is
// compared with its direct predecessor in the run.
void recordRun(RepeatRunEntry* entry, HwInstruction* inst, const HwArgument* const* operands,
               const std::int32_t* nodes) {
  entry->last = inst;
  for (std::uint32_t slot = 0; slot < RUN_SLOTS; ++slot) {
    entry->operands[slot] = operands[slot];
    entry->nodes[slot] = nodes[slot];
  }
  ++entry->length;
}

}  // namespace

// Returns 0 when the operand cannot follow the previous one and the run must end, and 1 when it
// can, even if nothing was linked. nodeOut receives a node only on success and only for one free
// to be linked, so undoing a run does not disturb older groups.
std::uint32_t linkRunOperand(BackendState* state, AllocatorState* allocator, HwInstruction* inst, std::uint32_t slot,
                             std::uint32_t operandIndex, RepeatRunEntry* entry, std::int32_t* nodeOut) {
  checkBackend(state, slot < RUN_SLOTS && operandIndex <= inst->sourceCount);
  *nodeOut = -1;
  if (operandIndex == 0 && inst->destinationCount == 0) return 1;
  const HwArgument* operand = runOperand(inst, operandIndex);
  const HwArgument* previous = entry->operands[slot];
  if (previous == operand) return 1;
  // The first instruction of a run has no partner yet: its node is only reported, and the link is
  // made when the second instruction arrives.
  if (previous == nullptr) {
    if (!isRunTemporary(allocator, operand)) return 1;
    const std::uint32_t node = argumentToNode(allocator, operand);
    const RegisterGroup* group = findNodeRegisterGroup(allocator, node);
    // Nodes already bound to an array, linked or aligned are accepted but not reported, so a later
    // detach leaves them in place.
    if (isBound(group) || isGroupNodeLinked(group) || getGroupNodeAlignment(group) != GROUP_ALIGN_NONE) return 1;
    *nodeOut = static_cast<std::int32_t>(node);
    return 1;
  }
  if (operand->registerType != previous->registerType || operand->indexType != previous->indexType ||
      operand->indexNumber != previous->indexNumber || operand->dataFormat != previous->dataFormat)
    return 0;
  if (operandIndex > 0) {
    // Both operands are sources of instructions of one opcode at the same position.
    const HwInstruction* last = entry->last;
    // Modifiers are looked up by source index while the entry stores a pointer, so the index is
    // recovered by comparing addresses.
    std::uint32_t lastIndex = 0;
    while (lastIndex < last->sourceCount && &last->sources[lastIndex] != previous) ++lastIndex;
    checkBackend(state, lastIndex < last->sourceCount);
    const SourceModifiers* a = getSourceModifiers(state, inst, operandIndex - 1);
    const SourceModifiers* b = getSourceModifiers(state, last, lastIndex);
    const SourceModifiers none{};
    // An operand without a modifier record counts as having default modifiers, so it matches one
    // whose record holds nothing but defaults.
    if (a == nullptr) a = &none;
    if (b == nullptr) b = &none;
    if (a->negate != b->negate || a->absolute != b->absolute || a->component != b->component) return 0;
  }
  const bool temporary = isRunTemporary(allocator, operand);
  if (temporary != isRunTemporary(allocator, previous)) return 0;
  // Operands that are not temporaries cannot be placed by the allocator, so the run goes on only
  // if both name the same register.
  if (!temporary) return operand->registerNumber == previous->registerNumber ? 1 : 0;
  const std::uint32_t node = argumentToNode(allocator, operand);
  const std::uint32_t previousNode = argumentToNode(allocator, previous);
  if (node == previousNode) return 1;
  RegisterGroup* group = findNodeRegisterGroup(allocator, node);
  RegisterGroup* previousGroup = findNodeRegisterGroup(allocator, previousNode);
  if (isBound(group) != isBound(previousGroup)) return 0;
  if (isBound(group) && group->array->backing.registerType != previousGroup->array->backing.registerType) return 0;
  // The run may continue past such a node, but its present placement is kept and no link is added.
  if (isBound(group) || isGroupNodeLinked(group) || getGroupNodeAlignment(group) != GROUP_ALIGN_NONE) return 1;
  *nodeOut = static_cast<std::int32_t>(node);
  if (isBound(previousGroup)) return 1;
  // The previous node may stand inside a longer run, so the new one is added after that run's last
  // member.
  RegisterGroup* last = getNodeRegisterGroup(allocator, previousNode);
  while (last->next != nullptr) last = last->next;
  if (isBound(last)) return 1;
  RegisterGroup* appended = getNodeRegisterGroup(allocator, node);
  appendGroupRun(state, last, appended, true);
  // The new member had no alignment: any it has now is the run's, given by a hint.
  if (appended->alignment != GROUP_ALIGN_NONE && appended->alignmentFixed == 0) appended->alignmentFromHint = 1;
  return 1;
}

namespace {

// Cuts the soft links of a run; a member left alone keeps no alignment that only a hint
// gave it.
void dropHintsOfRun(BackendState* state, RegisterGroup* head, void*) {
  for (RegisterGroup* member = head; member;) {
    // Read before the cut, which separates this member from its successor.
    RegisterGroup* next = member->next;
    if (next != nullptr && member->linkSoft != 0) cutGroupAfter(state, member);
    // Any soft link to the previous member was cut in the round before, so both sides are final
    // here. In A, B, C with only A to B soft, A ends up alone and loses a hinted alignment, while
    // B and C stay linked and keep theirs.
    if (member->previous == nullptr && member->next == nullptr && member->alignmentFromHint != 0 &&
        member->alignmentFixed == 0 && member->array == nullptr)
      member->alignment = GROUP_ALIGN_NONE;
    // Cleared on linked members too: an alignment that survives now counts as the run's own and is
    // no longer treated as a hint.
    member->alignmentFromHint = 0;
    member = next;
  }
}

}  // namespace

void dropRepeatRunHints(BackendState* state) { forEachGroupHead(state, &dropHintsOfRun, nullptr); }

void linkRepeatRunOperands(BackendState* state, HwBlock* block, void* context) {
  AllocatorState* allocator = static_cast<AllocatorState*>(context);
  if (allocator->mode == 1) return;
  // Entries must not outlive a block, because continuesRun looks up both instructions in the
  // dependency edges of the current one.
  for (RepeatRunEntry& entry : allocator->repeatRuns) resetRunEntry(&entry);
  // A run asks only whether an instruction depends on the run's last one: the direct edges
  // answer that, without the closure or the rest of a full graph.
  DependencyEdges* edges = buildDependencyEdges(state, block, 1);
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    // Skipped instructions neither join nor end a run.
    if (!isOpcodeAllowedOnTarget(state, inst) || inst->opcode == HwOpcode::ABSOLUTE_LOAD_4) continue;
    checkBackend(state, inst->opcode < REPEAT_RUN_OPCODES);
    // There is one entry per opcode, so runs of different opcodes can interleave and an
    // instruction of another opcode does not end this one.
    RepeatRunEntry* entry = &allocator->repeatRuns[inst->opcode];
    const HwArgument* operands[RUN_SLOTS] = {};
    std::int32_t nodes[RUN_SLOTS] = {-1, -1, -1, -1};
    bool continued = entry->last == nullptr || continuesRun(state, edges, inst, entry);
    if (continued) continued = linkRunSlots(state, allocator, inst, entry, operands, nodes);
    if (!continued) {
      // The run ends before I: what I linked goes, and so does a run too short to help.
      detachRecordedNodes(state, allocator, nodes);
      // The entry lists the last instruction's nodes only. That is enough at length 2, since
      // taking out the second instruction's nodes undoes the links made between the two; longer
      // runs are kept.
      if (entry->length <= 2) detachRecordedNodes(state, allocator, entry->nodes);
      resetRunEntry(entry);
      // The entry is empty now, so the instruction opens a new run. With no previous operands to
      // differ from, this call cannot refuse, and its result needs no test.
      linkRunSlots(state, allocator, inst, entry, operands, nodes);
    }
    recordRun(entry, inst, operands, nodes);
  }
  destroyDependencyEdges(state, &edges);
}

}  // namespace vorna
