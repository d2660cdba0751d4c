// Liveness of internal registers: a record stepped through a block over the blocks' local
// chains, live ranges and the test whether a register is free between two instructions.
#include "machine/InstructionPosition.h"
#include "machine/InternalRegisterLiveness.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/ChainQueries.h"
#include "machine/HwInstruction.h"
#include "machine/RegisterChain.h"

namespace vorna {

namespace {

// A grouped instruction is placed by its leader; one without a leader stands for itself.
const HwInstruction* leaderOf(const HwInstruction* inst) { return inst->groupLeader ? inst->groupLeader : inst; }

// The instruction of a local-chain entry, which must be a source, preserved source or
// destination of an instruction in `block`.
const HwInstruction* entryInstruction(BackendState* state, const ChainEntry* entry, const HwBlock* block) {
  // The kind is checked before the owner is cast, since only these kinds are accepted as having an
  // instruction as owner.
  checkBackend(state, entry->kind == ENTRY_SOURCE || entry->kind == ENTRY_PRESERVED_SOURCE ||
                          entry->kind == ENTRY_DESTINATION);
  const auto* inst = static_cast<const HwInstruction*>(entry->owner);
  checkBackend(state, leaderOf(inst)->block == block);
  return inst;
}

// The smaller of the two counts, so a register number below it is valid for the cursor array as
// well.
std::uint32_t registerLimit(const BackendState* state) {
  return state->internalRegisterCount < BLOCK_LOCAL_CHAIN_COUNT ? state->internalRegisterCount
                                                                : BLOCK_LOCAL_CHAIN_COUNT;
}

void markDefinition(BackendState* state, InternalRegisterLiveness* record, std::uint32_t r, const ChainEntry* entry) {
  checkBackend(state, entry->kind == ENTRY_DESTINATION);
  const auto* inst = static_cast<const HwInstruction*>(entry->owner);
  checkBackend(state, entry->index < inst->destinationCount);
  // Register 3, for example, sets bit 3, which is the value 8, in each mask that applies.
  record->liveMask |= 1u << r;
  if (inst->destinations[entry->index].dataFormat == FORMAT_PACKED) record->packedMask |= 1u << r;
  if (inst->flags & INST_FLAG3) record->flaggedMask |= 1u << r;
}

// All three masks lose the bit together, so a dead register keeps no packed or flagged mark. For
// register 2 the mask kept is 0xFFFFFFFB.
void clearRegister(InternalRegisterLiveness* record, std::uint32_t r) {
  const std::uint32_t keep = ~(1u << r);
  record->liveMask &= keep;
  record->packedMask &= keep;
  record->flaggedMask &= keep;
}

}  // namespace

// The first entry of an internal-register chain whose instruction is `inst` or comes after
// it in the block, found by a binary search over the chain's order index (rebuilt when the
// chain changed since the last query), so that a query costs the log of the chain's length
// rather than a walk from its start.
const ChainEntry* firstLocalChainEntryFrom(BackendState* state, RegisterChain* chain, const HwBlock* block,
                                           const HwInstruction* inst) {
  if (chain->orderIndex == nullptr || chain->orderIndexStale) {
    if (chain->orderIndexCapacity < chain->entryCount) {
      // The old contents need not be copied, because the rebuild below refills the index from the
      // chain.
      if (chain->orderIndex) freeBackendBlock(state, chain->orderIndex);
      chain->orderIndex = nullptr;
      chain->orderIndexCapacity = 0;
      // Spill code adds entries a few at a time between queries: room to grow keeps each
      // rebuild from reallocating.
      const std::uint32_t capacity = chain->entryCount + chain->entryCount / 2 + 8;
      // With 20 entries the capacity is 20 + 10 + 8 = 38, so the chain can reach 38 entries before
      // a rebuild allocates again.
      chain->orderIndex = allocateBackendArray<ChainEntry*>(state, capacity);
      chain->orderIndexCapacity = capacity;
    }
    std::uint32_t count = 0;
    for (ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
      checkBackend(state, count < chain->orderIndexCapacity);
      chain->orderIndex[count++] = entry;
    }
    // The search below uses entryCount as its upper bound, so a count that disagrees with the
    // links would make it read unfilled slots or miss entries.
    checkBackend(state, count == chain->entryCount);
    chain->orderIndexStale = 0;
  }
  // Comparing order keys avoids numbering the block. The search relies on the chain being in block
  // order.
  const std::uint64_t key = leaderOf(inst)->orderKey;
  std::uint32_t low = 0;
  std::uint32_t high = chain->entryCount;
  // Entries below low have smaller keys, and those from high on do not. With keys 10, 20, 20, 30
  // and key 20, high drops to 2 and then 1, low rises to 1, and the first of the two equal entries
  // is found.
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (leaderOf(entryInstruction(state, chain->orderIndex[middle], block))->orderKey < key)
      low = middle + 1;
    else
      high = middle;
  }
  // When every key is smaller, or the chain is empty, low equals entryCount and there is no entry
  // to return.
  return low < chain->entryCount ? chain->orderIndex[low] : nullptr;
}

// The given entry itself counts: a definition there answers 0 at once, whatever reads follow. Uses
// with an empty read mask are passed over, and the end of the chain answers 0.
std::uint32_t isReadBeforeRedefinition(BackendState* state, const ChainEntry* entry) {
  for (; entry; entry = entry->next) {
    if (isDefinitionEntry(entry)) return 0;
    if (getChainEntryReadMask(state, entry) != 0) return 1;
  }
  return 0;
}

void initInternalRegisterLiveness(BackendState* state, const HwInstruction* inst, InternalRegisterLiveness* record) {
  record->liveMask = record->packedMask = record->flaggedMask = 0;
  for (ChainEntry*& cursor : record->cursors) cursor = nullptr;
  // An empty block has no first instruction, so starting at its beginning ends here with nothing
  // live and null cursors.
  if (inst == nullptr) return;
  const HwBlock* block = leaderOf(inst)->block;
  checkBackend(state, block != nullptr);
  // Positions are taken from the leader, so starting at any member of a group gives the state
  // before the whole group.
  const std::int32_t position = instructionPosition(leaderOf(inst));
  for (std::uint32_t r = 0; r < BLOCK_LOCAL_CHAIN_COUNT; ++r) {
    const RegisterChain* chain = block->localChains[r];
    if (chain == nullptr) continue;
    ChainEntry* cursor = chain->firstEntry;
    while (cursor && instructionPosition(leaderOf(entryInstruction(state, cursor, block))) < position) cursor = cursor->next;
    record->cursors[r] = cursor;
    // A register is live only if its next entry is a use and a read precedes the next definition.
    // With a definition at 2, a read at 5 and a definition at 7, it is live at 4 but not at 6.
    if (cursor == nullptr || isDefinitionEntry(cursor) || !isReadBeforeRedefinition(state, cursor)) continue;
    const ChainEntry* definition = cursor->previous;
    while (definition && !isDefinitionEntry(definition)) definition = definition->previous;
    // The nearest earlier definition supplies the packed and flagged bits; without one the
    // register stays unmarked.
    if (definition) markDefinition(state, record, r, definition);
  }
}

void initInternalRegisterLivenessAtBlockStart(BackendState* state, const HwBlock* block,
                                              InternalRegisterLiveness* record) {
  initInternalRegisterLiveness(state, block->firstInstruction, record);
}

// `inst` has to be a group leader or ungrouped, since entries are matched by their leader.
// Instructions must be passed in block order without gaps: a cursor left at a skipped instruction
// would never match a later one.
void collectRegisterDefinitionBits(BackendState* state, InternalRegisterLiveness* record, const HwInstruction* inst) {
  const HwBlock* block = leaderOf(inst)->block;
  checkBackend(state, block != nullptr);
  for (std::uint32_t r = 0; r < registerLimit(state); ++r) {
    ChainEntry* cursor = record->cursors[r];
    if (cursor == nullptr) {
      clearRegister(record, r);
      continue;
    }
    while (cursor && leaderOf(entryInstruction(state, cursor, block)) == inst) {
      if (cursor->kind == ENTRY_DESTINATION) {
        const auto* owner = static_cast<const HwInstruction*>(cursor->owner);
        checkBackend(state, cursor->index < owner->destinationCount);
        // A write counts only where it meets a live channel, so write mask 3 with live mask 4
        // marks nothing. This depends on the live masks left by the liveness pass being current.
        if (owner->writeMasks[cursor->index] & owner->liveMasks[cursor->index]) {
          record->liveMask |= 1u << r;
          if (owner->destinations[cursor->index].dataFormat == FORMAT_PACKED) record->packedMask |= 1u << r;
          if (inst->flags & INST_FLAG3) record->flaggedMask |= 1u << r;
        }
      }
      cursor = cursor->next;
    }
    record->cursors[r] = cursor;
    // The cursor now stands past this instruction, so a value whose last read was here, or which
    // is overwritten before another read, is dropped.
    if (cursor == nullptr || !isReadBeforeRedefinition(state, cursor)) clearRegister(record, r);
  }
  // No internal register may carry a value out of its block.
  if (inst->blockNext == nullptr) checkBackend(state, record->liveMask == 0);
}

// Each output pointer may be null. Every call builds a new record by scanning the chains, so a
// walk over a block is cheaper with one record stepped along.
void getInternalRegisterLiveMasks(BackendState* state, const HwInstruction* inst, std::uint32_t* liveMask,
                                  std::uint32_t* packedMask, std::uint32_t* flaggedMask) {
  InternalRegisterLiveness record;
  initInternalRegisterLiveness(state, inst, &record);
  if (liveMask) *liveMask = record.liveMask;
  if (packedMask) *packedMask = record.packedMask;
  if (flaggedMask) *flaggedMask = record.flaggedMask;
}

// Finds the instruction after which the register becomes live and the last one before which it
// still is. With a definition at 2, reads at 4 and 6, and both bounds at 5, the results are 2 and
// 6. If the register is not live at any instruction between the bounds, both are null.
void findInternalRegisterLiveRange(BackendState* state, const HwInstruction* first, const HwInstruction* second,
                                   std::uint32_t r, const HwInstruction** start, const HwInstruction** end) {
  const HwBlock* block = leaderOf(first)->block;
  checkBackend(state, block != nullptr && leaderOf(second)->block == block && instructionPosition(first) <= instructionPosition(second));
  InternalRegisterLiveness record;
  initInternalRegisterLivenessAtBlockStart(state, block, &record);
  const HwInstruction* previous = nullptr;
  const HwInstruction* runStart = nullptr;
  const HwInstruction* anchor = nullptr;
  const HwInstruction* startResult = nullptr;
  const HwInstruction* endResult = nullptr;
  bool runOpen = false;
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    const HwInstruction* current = nullptr;
    // The record describes the state before `inst`. An instruction that reads the register and
    // redefines it for a later read therefore leaves no gap, and the two values form one run.
    if (!(record.liveMask & (1u << r))) {
      runOpen = false;
      runStart = nullptr;
    } else {
      current = inst;
      if (!runOpen) {
        runOpen = true;
        // The register was not live before the previous instruction but is now, so that
        // instruction wrote it.
        runStart = previous;
        // The anchor follows the last run opened no later than `second`; runs opened after it must
        // not move the end.
        if (instructionPosition(second) >= instructionPosition(inst)) anchor = runStart;
      }
    }
    if (instructionPosition(inst) >= instructionPosition(first)) {
      // The end keeps advancing past `second` while the anchored run lasts, whereas the start is
      // fixed by the first run met between the bounds.
      if (runStart == anchor) endResult = current;
      if (startResult == nullptr && instructionPosition(inst) <= instructionPosition(second)) startResult = runStart;
    }
    // Stepping comes last, because the tests above need the state before this instruction.
    collectRegisterDefinitionBits(state, &record, inst);
    previous = inst;
  }
  if (start) *start = startResult;
  if (end) *end = endResult;
}

std::uint32_t isInternalRegisterBusyBetween(BackendState* state, std::uint32_t r, const HwInstruction* a,
                                            const HwInstruction* b) {
  const HwBlock* block = leaderOf(a)->block;
  checkBackend(state, block != nullptr && r < BLOCK_LOCAL_CHAIN_COUNT);
  if (b != nullptr) {
    checkBackend(state, leaderOf(b)->block == block);
  } else {
    // Without `b` the question is whether `a` writes the register or a value in it is still used
    // after `a`.
    for (std::uint32_t d = 0; d < a->destinationCount; ++d)
      if (a->destinations[d].registerType == REG_BLOCK_LOCAL && a->destinations[d].registerNumber == r) return 1;
    b = a;
  }
  RegisterChain* chain = block->localChains[r];
  if (chain == nullptr) return 0;
  for (const ChainEntry* entry = firstLocalChainEntryFrom(state, chain, block, a); entry; entry = entry->next) {
    const HwInstruction* owner = leaderOf(entryInstruction(state, entry, block));
    if (instructionPosition(owner) < instructionPosition(a)) continue;
    // A definition met first means no older value is carried across, so the register is busy only
    // if that write comes strictly before `b`. With `a` at 3 and `b` at 8, a write at 5 gives 1
    // and a write at 8 gives 0.
    if (entry->kind == ENTRY_DESTINATION) return instructionPosition(b) > instructionPosition(owner) ? 1 : 0;
    // A use by `a` itself ends there and does not occupy the register afterwards.
    if (instructionPosition(owner) == instructionPosition(a)) continue;
    // A later use met before any definition needs a value that already exists at `a`, so the
    // register is busy even if that use lies beyond `b`.
    return 1;
  }
  return 0;
}

}  // namespace vorna
