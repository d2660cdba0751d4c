// Rewrites before and after colouring: array-element copies, untied operands, joins as
// edge moves, single-channel moves and spill-access addresses.
#include "regalloc/AllocatorRewrites.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>

#include "codegen/RegisterArray.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockEdges.h"
#include "machine/BlockWalkers.h"
#include "machine/CoreDescription.h"
#include "machine/Dominators.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/RegisterGroupBuilding.h"

namespace vorna {

namespace {


// Immediates above this take the immediate-load form of a move.
constexpr std::uint32_t LARGEST_MOVE_IMMEDIATE = 127;

// An unknown id raises the error, so callers use the result without a null test.
RegisterArray* findMainArrayById(BackendState* state, std::uint32_t id) {
  for (RegisterArray* array = *getRegisterArrayList(state, REGISTER_ARRAY_MAIN_PROGRAM).head; array;
       array = array->next)
    if (array->id == id) return array;
  raiseBackendErrorInCore(state);
}

std::uint32_t elementFormatOf(const RegisterArray* array, std::uint32_t i) {
  return array->elementFormats != nullptr ? array->elementFormats[i] : FORMAT_WORD;
}

// The set is created on first use, so callers can add to or clear a block's live-out registers
// without testing for it.
RegisterSet* liveOutOf(BackendState* state, HwBlock* block) {
  if (block->registers == nullptr) block->registers = createRegisterSet(state);
  return block->registers;
}

// The copy of one element's old register into t, appended at the end of `block`.
void appendElementCopy(BackendState* state, const RegisterArray* array, std::uint32_t i, std::uint32_t t,
                       std::uint32_t old, HwBlock* block) {
  // The copy takes one of two forms: a vector move on cores with feature 27 when the array is
  // backed by type 1 registers and more than one exists, and a plain move otherwise.
  HwInstruction* copy = createInstruction(state);
  const std::uint32_t format = elementFormatOf(array, i);
  if (hasCoreFeature(state->core, 27) && array->backing.registerType == REG_HARDWARE_1 &&
      state->type1RegisterCount > 1) {
    // The destination slot follows the parity of the backing register the element falls on.
    // Backing register 4 and element 3 give 7, which is odd, so the move gets two destinations and
    // writes the second; an even sum needs only the first.
    const std::uint32_t d = (array->backing.registerNumber + i) & 1;
    setOpcodeWithDestinations(state, copy, HwOpcode::VECTOR_MOVE, d + 1);
    setDestinationRegister(state, copy, d, REG_TEMPORARY, t, format);
    // The first destination exists only to bring the value into the second slot, so it is cleared
    // and its write mask set to 0.
    if (d == 1) {
      clearDestination(state, copy, 0);
      copy->writeMasks[0] = 0;
      paramWords(copy)[18] = 1;
    }
    // Source 1 alone carries the value; the other source slots are reset.
    for (std::uint32_t s : {0u, 2u, 3u, 4u}) resetSourceArgument(state, copy, s);
    setSourceRegister(state, copy, 1, array->elementType, old, format);
    paramWords(copy)[0] = format == FORMAT_HALF ? 0x208 : 0;
    paramWords(copy)[12] = format;
  } else {
    setOpcode(state, copy, HwOpcode::MOVE);
    setDestinationRegister(state, copy, 0, REG_TEMPORARY, t, FORMAT_UNSETTLED);
    setSourceRegister(state, copy, 0, array->elementType, old, FORMAT_UNSETTLED);
  }
  copy->flags |= INST_ALLOCATOR_COPY;
  appendInstruction(state, block, copy);
}

// Makes t's channels live out of every block between the element's start block and the
// block that receives the copy, walking predecessors with an explicit worklist.
void propagateLiveOut(BackendState* state, std::uint32_t t, std::uint32_t channels, HwBlock* start,
                      HwBlock* copyBlock) {
  // The walk runs backwards from the block where the value is needed. It ends at the block holding
  // the copy, because the temporary gets its value there and is not needed above it.
  BlockWorklist worklist;
  initBlockWorklist(&worklist);
  pushBlockWorklistBack(&worklist, start);
  // Blocks queued once are never queued again, even after they left the list.
  SparseBitSet queued;
  initSparseBitSet(&queued, 16, 0);
  assignSparseBit(state, &queued, start->id, 1);
  auto queue = [&](HwBlock* block) {
    if (testSparseBit(state, &queued, block->id)) return;
    assignSparseBit(state, &queued, block->id, 1);
    pushBlockWorklistBack(&worklist, block);
  };
  while (HwBlock* x = popBlockWorklist(state, &worklist)) {
    RegisterSet* live = liveOutOf(state, x);
    // A block that already has the temporary live out has been handled, so its predecessors are
    // not walked again.
    if (getRegisterChannels(state, live, REG_TEMPORARY, t, 0) != 0) continue;
    addRegisterChannels(state, live, REG_TEMPORARY, t, 0, channels);
    // The copy's block is marked live out like the others, but nothing before it is.
    if (x == copyBlock) continue;
    // Control comes back into such a block from the function it calls, so the value must also
    // survive the callee. The walk enters the callee at its exit block and works backwards from
    // there.
    if (isJumpOnlyBlock(state, x)) {
      const HwInstruction* call = x->firstInstruction;
      checkBackend(state, call != nullptr && call->opcode == HwOpcode::CALL);
      const HwFunction* callee = static_cast<const CallParams*>(call->params)->callee;
      checkBackend(state, callee != nullptr && callee->exitBlock != nullptr);
      queue(callee->exitBlock);
    }
    for (std::uint32_t p = 0; p < x->predecessorCount; ++p) queue(x->predecessors[p].block);
  }
  clearSparseBitSet(state, &queued);
}

// The type fills the upper 32 bits, so registers of different types with the same number never
// compare equal, and sorting groups equal registers together.
std::uint64_t registerKey(std::uint32_t type, std::uint32_t number) {
  return std::uint64_t{type} << 32 | number;
}

// The joins of a block take their values at once, but each becomes a move of its own at the
// end of a predecessor: a join reading what another join of the block writes (a loop value
// handed to another one on the back edge, or two swapped values) would read the new value
// once that other join's move came first. Such a source is copied to a fresh register at the
// end of the predecessor before any of the block's moves, so that the moves may come in any
// order. Once done, no join of the block reads another's destination, so it does nothing the
// next time.
//
// Every join of a block is lowered on its own, each after this walk: the registers the joins
// write are sorted once per walk, so that a block of many joins costs a lookup per source,
// not a walk of the block.
void isolateJoinSourcesOfBlock(BackendState* state, HwBlock* block) {
  // Counts first so that the array has the exact size; the filling loop below must use the same
  // condition. Joins without a destination write nothing and are left out.
  std::uint32_t joins = 0;
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
    if (inst->opcode == HwOpcode::JOIN && inst->destinationCount != 0) ++joins;
  if (joins == 0) return;
  std::uint64_t* written = allocateBackendArray<std::uint64_t>(state, joins);
  std::uint32_t n = 0;
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
    if (inst->opcode == HwOpcode::JOIN && inst->destinationCount != 0)
      written[n++] = registerKey(inst->destinations[0].registerType, inst->destinations[0].registerNumber);
  std::sort(written, written + n);
  // Whether a join other than `join` writes the source's register.
  auto writtenByAnother = [&](const HwInstruction* join, const HwArgument& source) {
    // The join's own write is taken off the count, so a loop value that reads itself is no
    // conflict: x = join(a, x) finds 1 - 1 = 0 other writers. In a swap, x = join(a, y) and y =
    // join(b, x), the source y has one other writer and is copied.
    const std::uint64_t key = registerKey(source.registerType, source.registerNumber);
    const auto range = std::equal_range(written, written + n, key);
    std::ptrdiff_t writers = range.second - range.first;
    if (join->destinationCount != 0 &&
        registerKey(join->destinations[0].registerType, join->destinations[0].registerNumber) == key)
      --writers;
    return writers > 0;
  };
  // The rewrites below change only sources, never destinations, so the sorted array stays valid
  // for the whole walk.
  for (HwInstruction* join = block->firstInstruction; join; join = join->blockNext) {
    if (join->opcode != HwOpcode::JOIN) continue;
    // Source i belongs to predecessor i; everything below relies on that pairing.
    checkBackend(state, join->sourceCount == block->predecessorCount);
    for (std::uint32_t i = 0; i < join->sourceCount; ++i) {
      const HwArgument& source = join->sources[i];
      // Joins are lowered only into temporaries and predicates, so a source of another type cannot
      // be overwritten by a sibling's move.
      if (source.registerType != REG_TEMPORARY && source.registerType != REG_PREDICATE) continue;
      if (!writtenByAnother(join, source)) continue;
      checkBackend(state, !source.isIndexed());
      HwBlock* p = block->predecessors[i].block;
      // At the end of a block with several successors the copy would also run on the other paths,
      // so the edge gets a block of its own. The predecessor is looked up again for each source,
      // since an earlier split may have changed it.
      if (p->successorCount > 1) p = splitIncomingEdge(state, block, i);
      // `source` refers to the join's own slot, so its type and format are read here, before the
      // transfer below takes the operand out of that slot.
      HwArgument held;
      if (source.registerType == REG_PREDICATE) makePredicateArgument(state, &held);
      else makeTemporaryArgument(state, source.dataFormat, &held);
      HwInstruction* copy = createInstruction(state);
      setOpcode(state, copy, source.registerType == REG_PREDICATE ? HwOpcode::PREDICATE_MOVE : HwOpcode::MOVE);
      setDestination(state, copy, 0, &held);
      transferSourceArgument(state, copy, 0, join, i);
      // Appending now puts the copy ahead of the joins' moves, which lowerIsolatedJoin appends to
      // the same predecessor later. That order is what keeps the old value readable.
      appendInstruction(state, p, copy);
      setSourceArgument(state, join, i, &held);
    }
  }
  freeBackendBlock(state, written);
}

}  // namespace

// Gives the temporary, and every group member tied to it by required links, a fresh register
// filled by a copy of the old one. The new registers take over the array elements and the place in
// the group, while the old ones are left free of both. The whole run is replaced together, because
// required links may not be cut in the middle.
void copyImplicitGroupMember(BackendState* state, std::uint32_t temporary, std::uint32_t* nextElement,
                             bool atMainExit) {
  RegisterGroup* r = findRegisterGroupNode(state, temporary);
  checkBackend(state, r != nullptr && r->array != nullptr);
  // A required link is recorded on the earlier node of a pair. In a group A, B, C, D where only
  // the link from B to C is required, a call for C finds B as the first member, C as the last and
  // A as the node before the run.
  RegisterGroup* first = r;
  while (first->previous != nullptr && first->previous->linkRequired) first = first->previous;
  RegisterGroup* q = r;
  while (q->next != nullptr && q->linkRequired) q = q->next;
  RegisterGroup* p = first->previous;
  if (p != nullptr) cutGroupAfter(state, p);
  // Lets a caller that walks the array skip the elements replaced here: it gets the index after
  // the run's last member. If the run ends in another array it gets this array's count, which ends
  // the walk.
  RegisterArray* rArray = r->array;
  if (nextElement != nullptr)
    *nextElement = q->array == rArray ? static_cast<std::uint32_t>(q->arrayIndex) + 1 : rArray->count;

  HwFunction* main = state->mainFunction;
  checkBackend(state, main != nullptr && main->exitBlock != nullptr);
  // Starting from the node before the run ties the first new register to the old predecessor, so
  // the run keeps its place in the group.
  RegisterGroup* previousNew = p;
  RegisterGroup* m = first;
  while (true) {
    // Read before this member's links change.
    RegisterGroup* following = m->next;
    const bool isLast = m == q;
    // Read for each member, because linked members may belong to different arrays.
    RegisterArray* a = m->array;
    checkBackend(state, a != nullptr && m->arrayIndex >= 0 && static_cast<std::uint32_t>(m->arrayIndex) < a->count);
    const std::uint32_t i = static_cast<std::uint32_t>(m->arrayIndex);
    const std::uint32_t old = a->elementNumbers[i];
    HwBlock* copyBlock = atMainExit ? main->exitBlock : getRegisterArrayBlock(state, a, i);
    checkBackend(state, a->usesFlag != 0 && a->program == REGISTER_ARRAY_MAIN_PROGRAM);
    const std::uint32_t t = newTemporary(state);
    appendElementCopy(state, a, i, t, old, copyBlock);

    // An array without masks counts all four channels as live, and one without placement codes
    // counts as placement 0.
    const std::uint32_t channels = a->elementMasks != nullptr ? a->elementMasks[i] : 15;
    const std::uint32_t placement = a->placementCodes != nullptr ? a->placementCodes[i] : 0;
    // Liveness starts where the element is needed: the main exit block for placements 0 and 1, the
    // output write block for 2. Other codes leave it null and raise the error.
    HwBlock* start = nullptr;
    if (placement <= 1) start = main->exitBlock;
    else if (placement == 2) start = state->outputWriteBlock;
    checkBackend(state, start != nullptr);
    propagateLiveOut(state, t, channels, start, copyBlock);

    checkBackend(state, a->elementType == REG_TEMPORARY);
    // The array no longer reads the old register at the main exit, so it stops being live out of
    // that block.
    setRegisterChannels(state, liveOutOf(state, main->exitBlock), REG_TEMPORARY, old, 0, 0);

    // The use entry has to leave the old register's chain before the element number changes and
    // then join the new one's; otherwise a chain would list a use of a register that is no longer
    // there.
    ChainEntry* entry = &a->elementEntries[i];
    if (entry->chain != nullptr) removeChainEntry(state, entry);
    a->elementNumbers[i] = t;
    if (chainsKeptForType(state, REG_TEMPORARY)) addChainUse(state, entry, REG_TEMPORARY, t);

    RegisterGroup* g = findOrCreateRegisterGroupNode(state, t);
    g->array = a;
    g->arrayIndex = static_cast<std::int32_t>(i);
    // The links are needed for consecutive registers, so a refused link is an error, not something
    // to go on without.
    if (previousNew != nullptr &&
        !tryLinkGroupNodes(state, previousNew->registerNumber, previousNew, t, g, false, false))
      raiseBackendErrorInCore(state);
    if (const std::uint32_t alignment = registerArrayElementAlignment(state, a, i); alignment != GROUP_ALIGN_NONE)
      setGroupAlignment(state, g, alignment, false);
    // The old register gives up its array slot and, unless fixed, its alignment, so that it can be
    // coloured without the array's constraints.
    m->array = nullptr;
    m->arrayIndex = 0;
    if (!m->alignmentFixed) m->alignment = GROUP_ALIGN_NONE;
    // Only the last member still hangs on the rest of the group. That link is cut from the old
    // node and made again from the new one, so the nodes after the run stay attached.
    if (isLast) {
      checkBackend(state, g->next == nullptr);
      if (following != nullptr) {
        cutGroupAfter(state, q);
        if (!tryLinkGroupNodes(state, t, g, following->registerNumber, following, false, false))
          raiseBackendErrorInCore(state);
      }
      return;
    }
    previousNew = g;
    m = following;
    checkBackend(state, m != nullptr);
  }
}

// Moves the array element named by the instruction's parameters into a fresh temporary, writes the
// instruction's source into it in the output write block, and makes the instruction and the uses
// it dominates read the new register. It accepts only instructions in the second output write
// block.
void copyGroupedOperand(BackendState* state, HwInstruction* inst) {
  HwBlock* block = inst->block;
  checkBackend(state, block != nullptr && (state->flags & STATE_OUTPUT_WRITE_BLOCK) != 0 &&
                          block == state->outputWriteBlock2 && state->outputWriteBlock != nullptr);
  // Set before the early return, so the instruction carries the flag even when there is no operand
  // to copy.
  inst->flags |= INST_UNTRACKED_OPERANDS;
  const std::uint32_t* words = paramWords(inst);
  if (words[3] == 0) return;
  RegisterArray* array = findMainArrayById(state, words[0]);
  const std::uint32_t e = words[1];
  checkBackend(state, e < array->count && array->elementType == REG_TEMPORARY && array->placementCodes != nullptr &&
                          array->placementCodes[e] == 1);
  const std::uint32_t f = inst->sources[0].dataFormat;
  // This call replaces the element's register, so the element number read after it is the new
  // temporary and not the one passed in.
  copyImplicitGroupMember(state, array->elementNumbers[e], nullptr, true);
  const std::uint32_t t = array->elementNumbers[e];

  if (inst->sources[0].registerType == REG_TEMPORARY) {
    RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, inst->sources[0].registerNumber);
    if (chain != nullptr) {
      // Collected first: each rewrite takes the entry out of this chain.
      std::uint32_t count = 0;
      // The full chain length is an upper limit for the entries kept below, so the array cannot
      // overflow; an empty chain still allocates one entry.
      for (ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) ++count;
      ChainEntry** entries = allocateBackendArray<ChainEntry*>(state, count ? count : 1);
      std::uint32_t n = 0;
      for (ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
        // Only plain and preserved sources are redirected. Uses in the instruction's own block,
        // and in blocks it does not dominate, keep the old register.
        if (entry->kind != ENTRY_PRESERVED_SOURCE && entry->kind != ENTRY_SOURCE) continue;
        const HwInstruction* owner = getChainEntryInstruction(entry);
        if (owner == inst || owner == nullptr || owner->block == nullptr || owner->block == block) continue;
        if (!dominates(state, block, owner->block)) continue;
        entries[n++] = entry;
      }
      for (std::uint32_t k = 0; k < n; ++k) {
        HwInstruction* owner = getChainEntryInstruction(entries[k]);
        if (entries[k]->kind == ENTRY_SOURCE) setSourceRegister(state, owner, entries[k]->index, REG_TEMPORARY, t, f);
        else setPreservedSourceRegister(state, owner, entries[k]->index, REG_TEMPORARY, t, f);
      }
      freeBackendBlock(state, entries);
    }
  }
  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, HwOpcode::MOVE);
  setDestinationRegister(state, move, 0, REG_TEMPORARY, t, f);
  // The transfer takes the operand out of the instruction, so source 0 is filled again below with
  // the new temporary.
  transferSourceArgument(state, move, 0, inst, 0);
  appendInstruction(state, state->outputWriteBlock, move);
  setSourceRegister(state, inst, 0, REG_TEMPORARY, t, f);
}

// Where the opcode's descriptor bits and parameter word 4 ask for it, source 0 and destination 1
// are made the same fresh temporary t. The result is t = source, the instruction reading and
// writing t, then destination = t. The two original operands no longer have to share a register;
// only t does.
void untieSourceAndDestination(BackendState* state, HwBlock* block) {
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    // Read before the rewrite, so the move inserted after the instruction is not visited.
    HwInstruction* next = inst->blockNext;
    const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
    if ((descriptor.flags0 & (1u << 4)) != 0 && (descriptor.flags1 & (1u << 14)) != 0 && inst->params != nullptr &&
        paramWords(inst)[4] != 0 && inst->destinationCount > 1 && inst->sourceCount > 0) {
      HwArgument t;
      makeTemporaryArgument(state, FORMAT_WORD, &t);
      HwInstruction* before = createInstruction(state);
      setOpcode(state, before, HwOpcode::MOVE);
      setDestination(state, before, 0, &t);
      transferSourceArgument(state, before, 0, inst, 0);
      insertInstructionBefore(state, block, before, inst);
      HwInstruction* after = createInstruction(state);
      setOpcode(state, after, HwOpcode::MOVE);
      // The old destination has to be moved out before t is written into its slot below; in the
      // other order it would be lost.
      transferDestinationArgument(state, after, 0, inst, 1);
      setSourceArgument(state, after, 0, &t);
      insertInstructionAfter(state, block, after, inst);
      setDestination(state, inst, 1, &t);
      setSourceArgument(state, inst, 0, &t);
    }
    inst = next;
  }
}

namespace {

// The lowering of a join whose block's sources are isolated already.
void lowerIsolatedJoin(BackendState* state, HwInstruction* join) {
  HwBlock* block = join->block;
  checkBackend(state, block != nullptr && join->sourceCount == block->predecessorCount &&
                          join->destinationCount >= 1);
  const std::uint32_t destinationType = join->destinations[0].registerType;
  checkBackend(state, destinationType == REG_TEMPORARY || destinationType == REG_PREDICATE);
  // Without liveness information all four channels count as live.
  const std::uint32_t liveMask = join->liveMasks != nullptr ? join->liveMasks[0] : 15;
  for (std::uint32_t i = 0; i < join->sourceCount; ++i) {
    HwBlock* p = block->predecessors[i].block;
    // As with the isolating copies, a move at the end of a block with several successors would
    // also run on paths that do not lead to the join.
    if (p->successorCount > 1) p = splitIncomingEdge(state, block, i);
    const HwArgument& source = join->sources[i];
    checkBackend(state, !source.isIndexed());
    // The source is cleared before the destination is added further down. If both are the same
    // register, as when a loop value is passed on unchanged, the later addition makes it live out
    // again; the other order would drop it.
    setRegisterChannels(state, liveOutOf(state, p), source.registerType, source.registerNumber, 0, 0);
    HwInstruction* move = createInstruction(state);
    std::uint32_t opcode = HwOpcode::MOVE;
    // An immediate of 127 still fits a plain move; 128 needs the immediate load.
    if (destinationType == REG_PREDICATE) opcode = HwOpcode::PREDICATE_MOVE;
    else if (source.registerType == REG_IMMEDIATE && source.registerNumber > LARGEST_MOVE_IMMEDIATE)
      opcode = HwOpcode::IMMEDIATE_LOAD;
    setOpcode(state, move, opcode);
    // The destination is copied, since each further predecessor needs it again, while each source
    // is used once and can be transferred.
    setDestination(state, move, 0, &join->destinations[0]);
    transferSourceArgument(state, move, 0, join, i);
    appendInstruction(state, p, move);
    addRegisterChannels(state, liveOutOf(state, p), destinationType, join->destinations[0].registerNumber, 0,
                        liveMask);
  }
  // Only now may the join go: the loop above reads its sources and destination to the end.
  removeInstruction(state, block, join);
  freeInstruction(state, join);
}

}  // namespace

// Isolation covers all joins of the block, not just this one: the others are still to be lowered,
// and their moves will share the same predecessors.
void lowerJoinToEdgeMoves(BackendState* state, HwInstruction* join) {
  HwBlock* block = join->block;
  checkBackend(state, block != nullptr && join->sourceCount == block->predecessorCount &&
                          join->destinationCount >= 1);
  isolateJoinSourcesOfBlock(state, block);
  lowerIsolatedJoin(state, join);
}

// The loop ends because each lowering takes the join at the head out of the block.
void lowerBlockJoinsToEdgeMoves(BackendState* state, HwBlock* block) {
  // Lowering a join adds no join and changes no other join's sources, so once isolated the
  // block's sources stay so: the block is walked once, not once per join.
  isolateJoinSourcesOfBlock(state, block);
  while (block->joinHead != nullptr) lowerIsolatedJoin(state, block->joinHead->owner);
}

void convertSingleChannelMoves(BackendState* state, HwBlock* block) {
  if (hasCoreFeature(state->core, 27)) return;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    if (inst->opcode != HwOpcode::MOVE || inst->liveMasks == nullptr) continue;
    const std::uint32_t live = inst->liveMasks[0];
    // Exactly one of the four channels must be live. A mask of 4 passes and gives channel 2; a
    // mask of 6 has two bits, 6 & 5 = 4, and is skipped.
    if (live == 0 || (live & (live - 1)) != 0 || live > 8) continue;
    const std::uint32_t c = static_cast<std::uint32_t>(__builtin_ctz(live));
    const HwArgument destination = inst->destinations[0];
    std::uint32_t word = c;
    std::uint32_t opcode = HwOpcode::CHANNEL_MOVE;
    // In the packed format the operand word is the channel for 0 to 2. Channel 3 is accepted only
    // for a block-local destination, and its word depends on the source: 0 for a temporary, 3 for
    // anything else.
    if (destination.dataFormat == FORMAT_PACKED) {
      opcode = HwOpcode::PACKED_CHANNEL_MOVE;
      if (c == 3) {
        checkBackend(state, destination.registerType == REG_BLOCK_LOCAL);
        word = inst->sources[0].registerType == REG_TEMPORARY ? 0 : 3;
      }
    }
    setOpcode(state, inst, opcode);
    // The write mask shrinks to the one live channel, matching the channel the operand word
    // selects.
    inst->writeMasks[0] = live;
    setPairedOperandWord(state, inst, 0, word);
    setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_WORD);
  }
}

// Until now an immediate address is a plain slot number; this turns it into the slot's address.
// The address depends on the slot count, so the count must be final, and the call must come only
// once per access: a second one would take the address for a slot number.
void encodeSpillAccessAddress(BackendState* state, HwInstruction* inst, std::uint32_t slotCount) {
  checkBackend(state, (inst->opcode == HwOpcode::SPILL_LOAD || inst->opcode == HwOpcode::SPILL_STORE) &&
                          (inst->flags & INST_SPILL_ACCESS) != 0 && inst->sourceCount > 1);
  HwArgument& address = inst->sources[1];
  // An address held in a register is not encoded here, so the access stays as it is.
  if (address.registerType != REG_IMMEDIATE) return;
  setSourceRegister(state, inst, 1, REG_IMMEDIATE, encodeSpillSlotAddress(slotCount, address.registerNumber),
                    address.dataFormat);
}

}  // namespace vorna
