// The program-wide candidates of the block-local register allocation and the operand
// constraints on them.
#include "regalloc/BlockLocalCandidates.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/ChainEntryMoves.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HwArgument.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/Swizzle.h"
#include "machine/vector/VectorModel.h"

namespace vorna {

namespace {

// A vector source is a group of five consecutive arguments: slot 0 holds the main operand and
// slots 1 to 4 what goes with it. The group starting at source 5 therefore covers sources 5 to 9.
constexpr std::uint32_t ARGUMENTS_PER_SOURCE = 5;

// The second destinations that only a block-local register can take: the destination,
// the width of the register range it may use, and a source of the same kind (-1 none).
struct SecondDestinationRow {
  std::uint32_t opcode;
  std::uint32_t destination;
  // Signed, unlike the other fields, so that -1 can mean the row has no such source;
  // constrainSecondDestination tests the sign before using it as an index.
  std::int32_t source;
  // A count of registers from 0 upwards, not a mask: a width of 3 becomes (1 << 3) - 1 = 7, which
  // allows registers 0, 1 and 2. It applies to the destination, while the row's source is held to
  // a width of 2 by the code that reads the table.
  std::uint32_t width;
};
constexpr SecondDestinationRow SECOND_DESTINATION_ROWS[] = {
    {HwOpcode::INTEGER_MULTIPLY_ADD_32, 1, -1, 3},
    {HwOpcode::INTEGER_MULTIPLY_ADD_EXTENDED, 1, 3, 2},
};

// The modes of opcode 186 that read source 15 from block-local register 2: the ones
// marked in the first column of the target's mode table for that opcode.
bool readsFixedBlockLocalRegister(std::uint32_t mode) { return mode == 5 || mode == 6 || (mode >= 13 && mode <= 18); }

// The range test depends on the numeric order of the entry kinds: a kind numbered between the two
// bounds is accepted with them. Besides picking sort entries, the test decides in
// entryInstructionIn which entries may be traced to an instruction of a block.
bool isSortEntryKind(std::uint32_t kind) {
  return (kind >= ENTRY_PRESERVED_SOURCE && kind <= ENTRY_PREDICATE) || kind == ENTRY_DESTINATION;
}

std::uint32_t chainFormat(const BlockLocalCandidate* candidate) { return candidate->chain->dataFormat; }

void growPositions(BackendState* state, BlockLocalAllocationContext* context);

// The map stores the position plus one, so that a lookup result of 0 can mean no candidate: the
// first candidate sits in slot 0 and is mapped as 1. The table has to grow before the write,
// because the write goes to the slot at candidateCount.
void rememberCandidate(BackendState* state, BlockLocalAllocationContext* context, BlockLocalCandidate* candidate) {
  growPositions(state, context);
  context->byPosition[context->candidateCount++] = candidate;
  if (context->candidateMap == nullptr) context->candidateMap = createWordMap(state);
  insertIntoWordMap(state, context->candidateMap, candidate->chain->registerNumber, context->candidateCount);
  if (context->lastCandidate != nullptr) context->lastCandidate->nextCreated = candidate;
  else context->firstCandidate = candidate;
  context->lastCandidate = candidate;
}

// Block candidates share the map with the program-wide ones but are freed with their
// block; their slot in the position table is cleared then.
void growPositions(BackendState* state, BlockLocalAllocationContext* context) {
  // Capacity doubles from 16 when the table is full, so it goes 0, 16, 32, 64. Candidates are
  // reached through pointers, so moving the table leaves the candidates themselves in place.
  if (context->candidateCount < context->byPositionCapacity) return;
  const std::uint32_t grown = context->byPositionCapacity ? 2 * context->byPositionCapacity : 16;
  void* block = context->byPosition;
  reallocateBuffer(state, block, sizeof(BlockLocalCandidate*) * context->byPositionCapacity,
                   sizeof(BlockLocalCandidate*) * grown, &block);
  context->byPosition = static_cast<BlockLocalCandidate**>(block);
  context->byPositionCapacity = grown;
}

// The block candidate hides an earlier candidate of the same temporary for as long as it is
// mapped. If the temporary was mapped to 3 and the new one gets slot 9, lookups find 9 while
// shadowedSlot keeps 3 for unmapBlockCandidate. The old value must be read before the insert
// overwrites it; 0 records that there was none.
void mapBlockCandidate(BackendState* state, BlockLocalAllocationContext* context, BlockLocalCandidate* candidate) {
  growPositions(state, context);
  context->byPosition[context->candidateCount++] = candidate;
  candidate->mapSlot = context->candidateCount;
  candidate->mapKey = candidate->chain->registerNumber;
  if (context->candidateMap == nullptr) context->candidateMap = createWordMap(state);
  candidate->shadowedSlot = lookupWordMap(context->candidateMap, candidate->mapKey);
  insertIntoWordMap(state, context->candidateMap, candidate->mapKey, candidate->mapSlot);
}

// The temporary's map entry goes back to what it was before the block candidate came.
void unmapBlockCandidate(BackendState* state, BlockLocalAllocationContext* context, BlockLocalCandidate* candidate) {
  // Slots count from 1 here too, so 0 marks a candidate that holds no map entry, which makes a
  // second call harmless. The slot's pointer is cleared but candidateCount is not lowered, so the
  // positions of the other candidates stay valid.
  if (candidate->mapSlot == 0) return;
  context->byPosition[candidate->mapSlot - 1] = nullptr;
  if (lookupWordMap(context->candidateMap, candidate->mapKey) == candidate->mapSlot)
    insertIntoWordMap(state, context->candidateMap, candidate->mapKey, candidate->shadowedSlot);
  candidate->mapSlot = 0;
}

// Raises an error when the temporary has no chain, so callers use the result without a null test.
RegisterChain* temporaryChain(BackendState* state, std::uint32_t number) {
  RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, number);
  if (chain == nullptr) raiseBackendErrorInCore(state);
  return chain;
}

// A kind-2 candidate for the temporary, or the existing one made required.
void requireCandidate(BackendState* state, BlockLocalAllocationContext* context, std::uint32_t temporary) {
  // An existing candidate changes its kind and nothing else: register restrictions already placed
  // on it stay, and a repeated call has no further effect.
  if (BlockLocalCandidate* existing = findCandidate(context, temporary)) {
    existing->kind = CANDIDATE_REQUIRED;
    return;
  }
  createCandidate(state, context, CANDIDATE_REQUIRED, temporaryChain(state, temporary));
}

struct RowWalk {
  BlockLocalAllocationContext* context;
  const SecondDestinationRow* row;
};

// Applied to the instructions of one table row's opcode. The preserved source is looked at after
// the destination, because a destination that is no temporary is routed through a copy and that
// copy takes the preserved source with it. Passing registerCount as the width makes the preserved
// source required without narrowing its registers.
void constrainSecondDestination(BackendState* state, HwInstruction* inst, void* data) {
  const RowWalk& walk = *static_cast<RowWalk*>(data);
  const SecondDestinationRow& row = *walk.row;
  if (inst->opcode != row.opcode) raiseBackendErrorInCore(state);
  if (inst->destinationCount > row.destination) {
    requireBlockLocalOperand(state, walk.context, inst, ARGUMENT_DESTINATION, row.destination, row.width);
    if (inst->preservedSources != nullptr && inst->preservedSources[row.destination] != nullptr)
      requireBlockLocalOperand(state, walk.context, inst, ARGUMENT_PRESERVED_SOURCE, row.destination,
                               walk.context->registerCount);
  }
  if (row.source >= 0) {
    // The row promises this source for the opcode, so an instruction too short to have it is an
    // error and not a case to skip.
    if (static_cast<std::uint32_t>(row.source) >= inst->sourceCount) raiseBackendErrorInCore(state);
    requireBlockLocalOperand(state, walk.context, inst, ARGUMENT_SOURCE, static_cast<std::uint32_t>(row.source), 2);
  }
}

// Pins sources 12 and 13 to registers 0 and 1 through the masks 1 and 2. If both read the same
// temporary, the first call narrows its candidate to register 0, the second finds nothing in
// common with register 1, and source 13 is given a copy of its own. Both sources must be
// temporaries that already have candidates, or restrictCandidateRegisters raises an error.
void constrainPairedSources(BackendState* state, HwInstruction* inst, void* data) {
  auto* context = static_cast<BlockLocalAllocationContext*>(data);
  if (inst->opcode != HwOpcode::TEXTURE_SAMPLE_GRADIENT) raiseBackendErrorInCore(state);
  if (inst->params == nullptr || inst->sourceCount < 14) return;
  // Source 12 alone decides whether the pair is constrained; the format of source 13 is not
  // tested.
  const std::uint32_t format = inst->sources[12].dataFormat;
  if ((format != FORMAT_WORD && format != FORMAT_HALF) || paramWords(inst)[6] != 3) return;
  if (paramWords(inst)[2] != 2) raiseBackendErrorInCore(state);
  for (std::uint32_t i = 0; i < 2; ++i)
    restrictCandidateRegisters(state, context, inst, ARGUMENT_SOURCE, 12 + i, 1u << i);
}

void constrainModeSource(BackendState* state, HwInstruction* inst, void* data) {
  auto* context = static_cast<BlockLocalAllocationContext*>(data);
  if (inst->opcode != HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) raiseBackendErrorInCore(state);
  if (inst->params == nullptr || inst->sourceCount <= 15) return;
  if (!readsFixedBlockLocalRegister(paramWords(inst)[30]) || inst->sources[15].registerType != REG_TEMPORARY) return;
  // The mask 4 is the single bit of register 2. A source 15 that is no temporary has returned
  // above, since restrictCandidateRegisters accepts nothing but temporaries.
  restrictCandidateRegisters(state, context, inst, ARGUMENT_SOURCE, 15, 4);
}

}  // namespace

// The fields are overwritten without freeing what they pointed to, so a context that has been used
// goes through releaseBlockLocalContext first.
void initBlockLocalContext(BlockLocalAllocationContext* context, std::uint32_t registerCount) {
  *context = BlockLocalAllocationContext{};
  context->registerCount = registerCount;
  // Shifting a 32-bit value by 32 is undefined, hence the separate case for large counts. A count
  // of 4 gives 15, one bit for each of registers 0 to 3.
  context->fullMask = registerCount >= 32 ? ~0u : (1u << registerCount) - 1;
}

// Frees the candidates on the context's own creation list. Block candidates are not on it: they
// belong to their BlockLocalBlockLists, and releaseBlockLists has to run before this, because it
// still writes to the position table and the map freed here.
void releaseBlockLocalContext(BackendState* state, BlockLocalAllocationContext* context) {
  for (BlockLocalCandidate* c = context->firstCandidate; c;) {
    // The link lives inside the candidate, so it is read before the candidate is freed.
    BlockLocalCandidate* next = c->nextCreated;
    freeBackendBlock(state, c);
    c = next;
  }
  freeBackendBlock(state, context->byPosition);
  if (context->candidateMap != nullptr) destroyWordMap(state, context->candidateMap);
  if (context->secondMap != nullptr) destroyWordMap(state, context->secondMap);
  context->createdMoves.reset();
  *context = BlockLocalAllocationContext{};
}

// Answers with the chain itself when it may become a candidate and with null when it may not.
// Null, other register types and the unsettled format are ordinary refusals, while a temporary in
// a format outside the three cases is an error.
RegisterChain* isVectorCandidateChain(BackendState* state, RegisterChain* chain) {
  if (chain == nullptr || chain->registerType != REG_TEMPORARY) return nullptr;
  switch (chain->dataFormat) {
    // Format 1 stays out only while the format fixes of 16-bit sources run; this
    // compiler's state never asks for them.
    case FORMAT_WORD: case FORMAT_HALF: return chain;
    case FORMAT_UNSETTLED: return nullptr;
    default: raiseBackendErrorInCore(state);
  }
}

// Starts with the full register mask and no register, with the chain as its own origin. It does
// not look for an existing candidate of the same temporary, and a second one would take over the
// map entry, so callers look first or pass a temporary made just before.
BlockLocalCandidate* createCandidate(BackendState* state, BlockLocalAllocationContext* context, std::uint32_t kind,
                                     RegisterChain* chain) {
  if (chain == nullptr || kind > CANDIDATE_REQUIRED) raiseBackendErrorInCore(state);
  BlockLocalCandidate* candidate = allocateBackendArray<BlockLocalCandidate>(state, 1);
  candidate->assignedRegister = -1;
  candidate->state = CANDIDATE_UNLISTED;
  candidate->kind = kind;
  candidate->chain = chain;
  candidate->origin = chain;
  candidate->allowedRegisters = context->fullMask;
  candidate->copyTemporary = -1;
  updateCandidateSortEntry(candidate);
  rememberCandidate(state, context, candidate);
  return candidate;
}

// Null has two sources: the temporary was not mapped, or its slot was cleared when a block
// candidate was unmapped.
BlockLocalCandidate* findCandidate(const BlockLocalAllocationContext* context, std::uint32_t temporary) {
  if (context->candidateMap == nullptr) return nullptr;
  const std::uint32_t position = lookupWordMap(context->candidateMap, temporary);
  return position == 0 ? nullptr : context->byPosition[position - 1];
}

// Takes the first chain entry of an accepted kind, or null if there is none. The pointer is not
// kept up to date by itself, so this has to run again after an edit that takes entries off the
// chain, as restrictCandidateRegisters does after adding a copy.
void updateCandidateSortEntry(BlockLocalCandidate* candidate) {
  candidate->sortEntry = nullptr;
  for (ChainEntry* entry = candidate->chain->firstEntry; entry; entry = entry->next) {
    if (isSortEntryKind(entry->kind)) {
      candidate->sortEntry = entry;
      return;
    }
  }
}

// The result points into the instruction, so a later change of that operand shows through it.
// Preserved sources are bounded by destinationCount because they are stored per destination; null
// there means the destination keeps nothing, while an index out of range is an error.
HwArgument* getInstructionArgument(BackendState* state, HwInstruction* inst, std::uint32_t kind,
                                   std::uint32_t index) {
  switch (kind) {
    case ARGUMENT_DESTINATION:
      if (index >= inst->destinationCount) raiseBackendErrorInCore(state);
      return &inst->destinations[index];
    case ARGUMENT_PRESERVED_SOURCE:
      if (index >= inst->destinationCount) raiseBackendErrorInCore(state);
      return inst->preservedSources != nullptr ? inst->preservedSources[index] : nullptr;
    case ARGUMENT_SOURCE:
      if (index >= inst->sourceCount) raiseBackendErrorInCore(state);
      return &inst->sources[index];
    default: raiseBackendErrorInCore(state);
  }
}

// Puts a fresh temporary t between the instruction and the register it names. For a destination,
// the instruction writes t and a copy after it writes the old register; for a source or preserved
// source, a copy before it loads t from the old register and the instruction reads t. In each case
// the returned argument is the instruction's own, now naming t.
HwArgument* insertFormatCopy(BackendState* state, HwInstruction* inst, std::uint32_t kind, std::uint32_t index,
                             std::uint32_t fromFormat, std::uint32_t temporaryFormat, bool vector) {
  if (getInstructionArgument(state, inst, kind, index) == nullptr) raiseBackendErrorInCore(state);
  const std::uint32_t t = newTemporary(state);
  // The channels are worked out before the operands move, while the instruction still holds the
  // argument they are derived from. The copy then carries the live channels of a destination, the
  // passed-through channels of a preserved source or the read channels of a source.
  std::uint32_t mask = 0;
  switch (kind) {
    case ARGUMENT_DESTINATION: mask = inst->liveMasks[index]; break;
    case ARGUMENT_PRESERVED_SOURCE: mask = getDestinationPassThroughChannels(state, inst, index); break;
    default: mask = getSourceReadMask(state, inst, index); break;
  }
  HwInstruction* copy = createInstruction(state);
  if (vector) {
    if (!hasCoreFeature(state->core, 27)) raiseBackendErrorInCore(state);
    setOpcode(state, copy, HwOpcode::VECTOR_MOVE);
    std::uint32_t* words = paramWords(copy);
    words[0] = SWIZZLE_XYZW;
    // This is the format the copy reads in. Behind a destination it reads the new temporary,
    // otherwise the old register, so the choice follows the direction of the copy.
    words[12] = kind == ARGUMENT_DESTINATION ? temporaryFormat : fromFormat;
    for (std::uint32_t a = 1; a < ARGUMENTS_PER_SOURCE; ++a) resetSourceArgument(state, copy, a);
    copy->writeMasks[0] = mask;
  } else {
    setOpcode(state, copy, HwOpcode::MOVE);
  }
  copy->liveMasks[0] = mask;
  if (kind == ARGUMENT_DESTINATION) {
    // The instruction gives the register up before the copy defines it.
    setSourceRegister(state, copy, 0, REG_TEMPORARY, t, temporaryFormat);
    transferDestinationArgument(state, copy, 0, inst, index);
    if (inst->preservedSources != nullptr && inst->preservedSources[index] != nullptr)
      movePreservedSource(state, copy, 0, inst, index);
    // This copy writes the register the instruction used to write, so it must run under the same
    // predicate; otherwise it would overwrite the register where the instruction itself did not
    // execute. The copies placed before the instruction write nothing but the fresh temporary and
    // take no predicate.
    copyPredicate(state, copy, inst);
    setDestinationRegister(state, inst, index, REG_TEMPORARY, t, temporaryFormat);
    insertInstructionAfter(state, inst->block, copy, inst);
    return &inst->destinations[index];
  }
  // The copy is placed before the instruction first, and the old operand is then moved into it,
  // which frees the instruction's slot to be pointed at the temporary.
  setDestinationRegister(state, copy, 0, REG_TEMPORARY, t, temporaryFormat);
  insertInstructionBefore(state, inst->block, copy, inst);
  if (kind == ARGUMENT_PRESERVED_SOURCE) {
    movePreservedSourceToSource(state, copy, 0, inst, index);
    setPreservedSourceRegister(state, inst, index, REG_TEMPORARY, t, temporaryFormat);
    return inst->preservedSources[index];
  }
  transferSourceArgument(state, copy, 0, inst, index);
  setSourceRegister(state, inst, index, REG_TEMPORARY, t, temporaryFormat);
  return &inst->sources[index];
}

// Narrows the candidate of a temporary operand to the registers in the mask. With allowed
// registers 3 and a mask of 7 the result is 3; with 1 and 2 nothing is left, so the operand gets
// its own temporary and the first candidate keeps its old restriction. The operand must already
// have a candidate.
void restrictCandidateRegisters(BackendState* state, BlockLocalAllocationContext* context, HwInstruction* inst,
                                std::uint32_t kind, std::uint32_t index, std::uint32_t mask) {
  const HwArgument* argument = getInstructionArgument(state, inst, kind, index);
  if (argument == nullptr || argument->registerType != REG_TEMPORARY) raiseBackendErrorInCore(state);
  BlockLocalCandidate* candidate = findCandidate(context, argument->registerNumber);
  if (candidate == nullptr) raiseBackendErrorInCore(state);
  if ((candidate->allowedRegisters & mask) != 0) {
    candidate->allowedRegisters &= mask;
    return;
  }
  // The constraints share no register: this reader takes the value from a copy that
  // can live where it wants.
  const std::uint32_t format = chainFormat(candidate);
  // A required candidate is copied with the plain move. An optional one uses the vector move where
  // the core has feature 27, which insertFormatCopy insists on for that form.
  const bool vector = candidate->kind == CANDIDATE_OPTIONAL && hasCoreFeature(state->core, 27);
  const HwArgument* copy = insertFormatCopy(state, inst, kind, index, format, format, vector);
  // The copy has taken over the operand's chain entry, which may have been the one the candidate
  // was sorted by.
  updateCandidateSortEntry(candidate);
  BlockLocalCandidate* copied =
      createCandidate(state, context, candidate->kind, temporaryChain(state, copy->registerNumber));
  copied->allowedRegisters = mask;
}

// Makes the operand's temporary a required candidate limited to the first registers up to width. A
// missing operand, an immediate vector or an operand without channels needs no register and is
// left alone. An operand in another register type is first routed through a new temporary, since
// candidates exist for temporaries alone.
void requireBlockLocalOperand(BackendState* state, BlockLocalAllocationContext* context, HwInstruction* inst,
                              std::uint32_t kind, std::uint32_t index, std::uint32_t width) {
  const HwArgument* argument = getInstructionArgument(state, inst, kind, index);
  if (argument == nullptr || argument->registerType == REG_IMMEDIATE_VECTOR ||
      argument->registerType == REG_NO_CHANNELS)
    return;
  if (argument->registerType != REG_TEMPORARY)
    argument = insertFormatCopy(state, inst, kind, index, argument->dataFormat, argument->dataFormat, false);
  requireCandidate(state, context, argument->registerNumber);
  // A width that covers the whole register set adds no restriction, so it is skipped. Otherwise a
  // width of 2 gives the mask 3, meaning registers 0 and 1. If this adds a copy, the operand names
  // the copy's temporary afterwards, and the walk below starts from that one.
  if (width < context->registerCount)
    restrictCandidateRegisters(state, context, inst, kind, index, (1u << width) - 1);
  if (kind != ARGUMENT_SOURCE) return;
  // The channels a partial write keeps come from the value it keeps, which must sit in
  // the same register.
  RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, argument->registerNumber);
  // Follows the preserved sources backwards from definition to definition. If t3 keeps channels of
  // t2 and t2 keeps channels of t1, both t2 and t1 become required. The walk ends at a definition
  // that keeps nothing, or keeps something other than a temporary.
  for (std::uint32_t steps = 0; chain != nullptr; ++steps) {
    std::uint32_t d = 0;
    const HwInstruction* definition = getDefiningInstruction(chain, &d);
    if (definition == nullptr || definition->preservedSources == nullptr) return;
    const HwArgument* kept = definition->preservedSources[d];
    if (kept == nullptr || kept->registerType != REG_TEMPORARY) return;
    // A value that keeps itself would never end the walk.
    if (kept->registerNumber == chain->registerNumber || steps > state->temporaryCount)
      raiseBackendErrorInCore(state);
    requireCandidate(state, context, kept->registerNumber);
    chain = findRegisterChainOrNone(state, REG_TEMPORARY, kept->registerNumber);
  }
}

// The candidate goes on the creation list of the block's lists and not on the context's, so it is
// freed with the block. The origin is the chain whose register the value belongs to; a null origin
// marks an operand load, which createLoadMarker repeats from its stored operands. The context is
// remembered because releaseBlockLists needs it to undo the mapping.
BlockLocalCandidate* createBlockCandidate(BackendState* state, BlockLocalAllocationContext* context,
                                          BlockLocalBlockLists* lists, RegisterChain* chain, RegisterChain* origin) {
  if (chain == nullptr) raiseBackendErrorInCore(state);
  BlockLocalCandidate* candidate = allocateBackendArray<BlockLocalCandidate>(state, 1);
  candidate->assignedRegister = -1;
  candidate->chain = chain;
  candidate->origin = origin;
  candidate->allowedRegisters = context->fullMask;
  candidate->copyTemporary = -1;
  mapBlockCandidate(state, context, candidate);
  lists->context = context;
  if (lists->lastCreated != nullptr) lists->lastCreated->nextCreated = candidate;
  else lists->firstCreated = candidate;
  lists->lastCreated = candidate;
  return candidate;
}

// Inserts by the position of the chain's first entry, behind candidates that compare equal: a new
// 20 in the list 10, 20, 30 goes between 20 and 30. The candidate must be unlisted and its chain
// must have an entry, as there is nothing to sort by otherwise. The near argument is a starting
// point for the search and does not change the result.
void addPendingCandidate(BackendState* state, BlockLocalBlockLists* lists, BlockLocalCandidate* candidate,
                         BlockLocalCandidate* near) {
  if (candidate->state != CANDIDATE_UNLISTED || candidate->chain->firstEntry == nullptr)
    raiseBackendErrorInCore(state);
  candidate->state = CANDIDATE_PENDING;
  const ChainEntry* own = candidate->chain->firstEntry;
  BlockLocalCandidate* after = lists->lastPending;
  if (near != nullptr && near->state == CANDIDATE_PENDING && compareChainEntries(near->chain->firstEntry, own) <= 0) {
    // The list is sorted: the last candidate that does not sort after the new one is found
    // forward from one that does not, as well as backward from the end.
    after = near;
    while (after->pendingNext != nullptr && compareChainEntries(after->pendingNext->chain->firstEntry, own) <= 0)
      after = after->pendingNext;
  } else {
    while (after != nullptr && compareChainEntries(after->chain->firstEntry, own) > 0) after = after->pendingPrevious;
  }
  // A null predecessor means the candidate sorts before the rest, or the list is empty, and it
  // becomes the head.
  candidate->pendingPrevious = after;
  candidate->pendingNext = after != nullptr ? after->pendingNext : lists->firstPending;
  if (candidate->pendingNext != nullptr) candidate->pendingNext->pendingPrevious = candidate;
  else lists->lastPending = candidate;
  if (after != nullptr) after->pendingNext = candidate;
  else lists->firstPending = candidate;
}

// The map entry is undone before the candidate is freed, because unmapping reads its slot and key.
// The lists end up empty and can be filled again.
void releaseBlockLists(BackendState* state, BlockLocalBlockLists* lists) {
  for (BlockLocalCandidate* c = lists->firstCreated; c;) {
    BlockLocalCandidate* next = c->nextCreated;
    if (lists->context != nullptr) unmapBlockCandidate(state, lists->context, c);
    freeBackendBlock(state, c);
    c = next;
  }
  *lists = BlockLocalBlockLists{};
}

namespace {

// Raises an error for a missing entry, an entry of another kind or an instruction outside the
// block, so the range rewrites that use it stay within one block.
HwInstruction* entryInstructionIn(BackendState* state, const ChainEntry* entry, const HwBlock* block) {
  HwInstruction* inst = entry != nullptr && isSortEntryKind(entry->kind) ? getChainEntryInstruction(entry) : nullptr;
  if (inst == nullptr || inst->block != block) raiseBackendErrorInCore(state);
  return inst;
}

// Moves the entries from `first` to `last` of `chain` to `replacement`, skipping those of
// `skipped` and of joins; their read masks in *readOut, whether one kept a partial write.
void rewriteEntryRange(BackendState* state, RegisterChain* chain, ChainEntry* first, ChainEntry* last,
                       const HwBlock* block, const HwArgument& replacement, const HwInstruction* skipped,
                       std::uint32_t* readOut, bool* partialOut) {
  bool reachedLast = false;
  for (ChainEntry* entry = first; entry != nullptr && !reachedLast;) {
    // Rewriting moves the entry to the replacement's chain, so both its successor and the
    // comparison with the last entry are taken beforehand.
    ChainEntry* next = entry->next;
    reachedLast = entry == last;
    HwInstruction* inst = entryInstructionIn(state, entry, block);
    // The skipped instruction is the marker being built: it reads the old register on purpose and
    // would otherwise be made to read its own result. Joins keep the old register as well.
    if (inst != skipped && inst->opcode != HwOpcode::JOIN) {
      if (readOut != nullptr) *readOut |= getChainEntryReadMask(state, entry);
      if (entry->kind == ENTRY_PRESERVED_SOURCE) *partialOut = true;
      rewriteArgumentRegister(state, chain, entry, &replacement);
    }
    entry = next;
  }
  // The chain ran out before the last entry was met, so the two entries do not form a range in
  // chain order.
  if (!reachedLast) raiseBackendErrorInCore(state);
}

HwArgument newBlockTemporary(BackendState* state, std::uint32_t format) {
  HwArgument argument;
  makeRegisterArgument(state, REG_TEMPORARY, newTemporary(state), format, &argument);
  return argument;
}

}  // namespace

// Cuts a range of entries off the chain and gives it a new temporary, then adds a marker that
// stores the temporary back to the chain's register, before or after the instruction of the last
// entry. The chain becomes the new candidate's origin. The candidate is returned without being put
// in the pending list, unlike the one from createLoadMarker.
BlockLocalCandidate* createStoreMarker(BackendState* state, BlockLocalAllocationContext* context,
                                       BlockLocalBlockLists* lists, HwBlock* block, RegisterChain* chain,
                                       std::uint32_t kind, ChainEntry* first, ChainEntry* last, bool insertBefore) {
  if (last == nullptr || (last->kind != ENTRY_SOURCE && last->kind != ENTRY_DESTINATION &&
                          last->kind != ENTRY_PRESERVED_SOURCE))
    raiseBackendErrorInCore(state);
  // Looked up before the rewrite, which takes the entry off this chain.
  HwInstruction* place = entryInstructionIn(state, last, block);
  if (kind > CANDIDATE_REQUIRED) raiseBackendErrorInCore(state);
  const HwArgument temporary = newBlockTemporary(state, chain->dataFormat);
  bool partial = false;
  rewriteEntryRange(state, chain, first, last, block, temporary, nullptr, nullptr, &partial);
  HwInstruction* marker = createInstruction(state);
  setOpcode(state, marker, kind == CANDIDATE_OPTIONAL ? HwOpcode::OPCODE_257_UNNAMED : HwOpcode::OPCODE_259_UNNAMED);
  if (insertBefore) insertInstructionBefore(state, block, marker, place);
  else insertInstructionAfter(state, block, marker, place);
  setDestinationRegister(state, marker, 0, chain->registerType, chain->registerNumber, chain->dataFormat);
  setSourceArgument(state, marker, 0, &temporary);
  std::uint32_t live = 0;
  // Counted after the rewrite, so just the readers that stayed on the register matter: if two
  // remain with masks 1 and 4, the marker's live mask is 5. Readers that moved to the temporary no
  // longer need the stored value.
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next)
    if (!isDefinitionEntry(entry)) live |= getChainEntryReadMask(state, entry);
  marker->liveMasks[0] = live & 15;
  BlockLocalCandidate* candidate =
      createBlockCandidate(state, context, lists, temporaryChain(state, temporary.registerNumber), chain);
  candidate->partial = partial;
  candidate->marker = marker;
  return candidate;
}

// Gives the entries from first to last a new temporary, filled by a marker just before the first
// of them. With an origin the marker reads the register the value belongs to; without one it
// repeats the operand load. The first entry must be a read, since a load in front of a definition
// would have no use. The new candidate is queued as pending, with near passed on as the search
// hint.
BlockLocalCandidate* createLoadMarker(BackendState* state, BlockLocalAllocationContext* context,
                                      BlockLocalBlockLists* lists, HwBlock* block, BlockLocalCandidate* candidate,
                                      ChainEntry* first, ChainEntry* last, BlockLocalCandidate* near) {
  if (first == nullptr || (first->kind != ENTRY_SOURCE && first->kind != ENTRY_PRESERVED_SOURCE))
    raiseBackendErrorInCore(state);
  if (candidate->kind > CANDIDATE_REQUIRED) raiseBackendErrorInCore(state);
  HwInstruction* place = entryInstructionIn(state, first, block);
  RegisterChain* chain = candidate->chain;
  const HwArgument temporary = newBlockTemporary(state, chain->dataFormat);
  HwInstruction* marker = createInstruction(state);
  const RegisterChain* origin = candidate->origin;
  if (origin == nullptr) {
    // An operand load loads its copied operands again.
    setOpcode(state, marker, HwOpcode::OPERAND_LOAD_MARKER);
    insertInstructionBefore(state, block, marker, place);
    setMarkerOperandSources(state, marker, candidate);
    std::uint32_t* words = paramWords(marker);
    words[0] = SWIZZLE_XYZW;
    words[12] = chain->dataFormat;
    // Provisional: the channels in use are known once the entries have been rewritten, and the
    // mask is then narrowed to them at the end.
    marker->writeMasks[0] = 15;
  } else {
    setOpcode(state, marker,
              candidate->kind == CANDIDATE_OPTIONAL ? HwOpcode::LOAD_MARKER : HwOpcode::OPCODE_260_UNNAMED);
    insertInstructionBefore(state, block, marker, place);
    // An evicted piece of a block's value comes back from the register the value belongs to.
    setSourceRegister(state, marker, 0, origin->registerType, origin->registerNumber, chain->dataFormat);
  }
  setDestination(state, marker, 0, &temporary);
  std::uint32_t live = 0;
  bool partial = false;
  rewriteEntryRange(state, chain, first, last, block, temporary, marker, &live, &partial);
  marker->liveMasks[0] = live & 15;
  BlockLocalCandidate* loaded =
      createBlockCandidate(state, context, lists, temporaryChain(state, temporary.registerNumber), candidate->origin);
  loaded->partial = partial;
  // The piece inherits the kind, the register restriction and the operands of the candidate it was
  // cut from, so it can itself be cut and loaded again under the same rules.
  loaded->kind = candidate->kind;
  loaded->allowedRegisters = candidate->allowedRegisters;
  loaded->loadFed = true;
  loaded->operandCount = candidate->operandCount;
  loaded->operandForm = candidate->operandForm;
  for (std::uint32_t a = 0; a < ARGUMENTS_PER_SOURCE; ++a) loaded->operands[a] = candidate->operands[a];
  if (origin == nullptr) marker->writeMasks[0] = marker->liveMasks[0];
  addPendingCandidate(state, lists, loaded, near);
  return loaded;
}

// Form 1 carries one operand, placed in slot 0. Form 0 carries 2 or 4 further operands behind slot
// 0: with a count of 2, slots 1 and 2 are set and slots 3 and 4 are reset. Other combinations are
// errors. Resetting the unused slots keeps the five-argument group complete for readers that copy
// it whole.
void setMarkerOperandSources(BackendState* state, HwInstruction* marker, const BlockLocalCandidate* candidate) {
  const std::uint32_t count = candidate->operandCount;
  const bool valid =
      candidate->operandForm == 1 ? count == 1 : candidate->operandForm == 0 && (count == 2 || count == 4);
  if (!valid) raiseBackendErrorInCore(state);
  setSourceArgument(state, marker, 0, &candidate->operands[0]);
  for (std::uint32_t a = 1; a < ARGUMENTS_PER_SOURCE; ++a) {
    if (candidate->operandForm == 0 && a <= count) setSourceArgument(state, marker, a, &candidate->operands[a]);
    else resetSourceArgument(state, marker, a);
  }
}

// Splits the write of destination d and turns the temporaries this produces, two at most, into
// pending block candidates marked partial. Each is its own origin. Without lists the split is
// still made but no candidate is created.
void splitPartialWriteForCandidate(BackendState* state, BlockLocalAllocationContext* context,
                                   BlockLocalBlockLists* lists, HwInstruction* inst, std::uint32_t d, bool splitFlag,
                                   bool narrow) {
  if (d >= inst->destinationCount) raiseBackendErrorInCore(state);
  HwArgument made[2];
  HwArgument* second = &made[1];
  // Preset so that a second argument the split leaves untouched fails the register type test in
  // the loop and gets no candidate.
  made[1].registerType = REG_NO_CHANNELS;
  splitDestinationWrite(state, inst, d, splitFlag, &made[0], &second);
  if (lists == nullptr) return;
  const BlockLocalCandidate* owner =
      inst->destinations[d].registerType == REG_TEMPORARY ? findCandidate(context, inst->destinations[d].registerNumber)
                                                          : nullptr;
  for (std::uint32_t k = 0; k < 2; ++k) {
    if (made[k].registerType != REG_TEMPORARY || (k == 1 && second == nullptr)) continue;
    RegisterChain* chain = temporaryChain(state, made[k].registerNumber);
    BlockLocalCandidate* piece = createBlockCandidate(state, context, lists, chain, chain);
    piece->partial = true;
    addPendingCandidate(state, lists, piece);
    // The register restriction of the destination's candidate passes to the first piece alone, and
    // just when both flags ask for it. Intersecting down to no register is an error, as no
    // assignment could satisfy it.
    if (k != 0 || !splitFlag || !narrow) continue;
    if (owner != nullptr) piece->allowedRegisters &= owner->allowedRegisters;
    if (piece->allowedRegisters == 0) raiseBackendErrorInCore(state);
  }
}

// Takes an unlisted or declined candidate, so a pending one is detached first. The register must
// be allowed: with a mask of 6, registers 1 and 2 pass and register 0 is an error. The candidate
// is appended to the assigned list and inserted in the register's list ahead of the given one, or
// at the end if that is null; keeping that list in order is up to the caller.
void assignBlockCandidate(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                          BlockLocalCandidate* candidate, std::uint32_t r, BlockLocalCandidate* before) {
  if (candidate->state != CANDIDATE_UNLISTED && candidate->state != CANDIDATE_DECLINED) raiseBackendErrorInCore(state);
  if (r >= context->registerCount || r >= 8 || ((candidate->allowedRegisters >> r) & 1) == 0)
    raiseBackendErrorInCore(state);
  candidate->state = CANDIDATE_ASSIGNED;
  candidate->assignedRegister = static_cast<std::int32_t>(r);
  // The assigned list uses the same two links as the pending list, which works because a candidate
  // is on one of them at a time.
  candidate->pendingPrevious = lists->lastAssigned;
  candidate->pendingNext = nullptr;
  if (lists->lastAssigned != nullptr) lists->lastAssigned->pendingNext = candidate;
  else lists->firstAssigned = candidate;
  lists->lastAssigned = candidate;
  // Walking the address of the link instead of the node lets the head of the list be handled like
  // the other places.
  BlockLocalCandidate** link = &context->registerLists[r];
  while (*link != nullptr && *link != before) link = &(*link)->registerNext;
  if (before != nullptr && *link != before) raiseBackendErrorInCore(state);
  candidate->registerNext = *link;
  *link = candidate;
}

// Takes the candidate off whichever list its state names and leaves it unlisted, ready for
// addPendingCandidate or assignBlockCandidate. An unlisted candidate is an error here.
void detachBlockCandidate(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                          BlockLocalCandidate* candidate) {
  auto unlink = [&](BlockLocalCandidate*& first, BlockLocalCandidate*& last) {
    if (candidate->pendingPrevious != nullptr) candidate->pendingPrevious->pendingNext = candidate->pendingNext;
    else first = candidate->pendingNext;
    if (candidate->pendingNext != nullptr) candidate->pendingNext->pendingPrevious = candidate->pendingPrevious;
    else last = candidate->pendingPrevious;
    candidate->pendingPrevious = candidate->pendingNext = nullptr;
  };
  switch (candidate->state) {
    case CANDIDATE_PENDING:
      if (candidate->assignedRegister != -1) raiseBackendErrorInCore(state);
      unlink(lists->firstPending, lists->lastPending);
      break;
    case CANDIDATE_ASSIGNED: {
      // An assigned candidate sits on two lists, the register's and the assigned one, and has to
      // leave both.
      const std::int32_t r = candidate->assignedRegister;
      if (r < 0 || static_cast<std::uint32_t>(r) >= context->registerCount || r >= 8) raiseBackendErrorInCore(state);
      BlockLocalCandidate** link = &context->registerLists[r];
      while (*link != nullptr && *link != candidate) link = &(*link)->registerNext;
      if (*link == nullptr) raiseBackendErrorInCore(state);
      *link = candidate->registerNext;
      candidate->registerNext = nullptr;
      unlink(lists->firstAssigned, lists->lastAssigned);
      break;
    }
    // A declined candidate is on neither list, so only its state changes.
    case CANDIDATE_DECLINED:
      if (candidate->assignedRegister != -1) raiseBackendErrorInCore(state);
      break;
    default: raiseBackendErrorInCore(state);
  }
  candidate->state = CANDIDATE_UNLISTED;
}

// Walks back over preserved sources to the write that starts the value. Say t3, written at
// position 30, keeps t2, written at 20 and keeping nothing. For an instruction at 10 the result is
// t2 with its definition; for one at 35 it is t3 with no definition and index -1. For one at 25
// the value would straddle the instruction, which is an error.
PartialDefinitionRoot findRootPartialDefinition(BackendState* state, HwBlock* block, RegisterChain* chain,
                                                const HwInstruction* inst) {
  RegisterChain* start = chain;
  for (std::uint32_t steps = 0;; ++steps) {
    std::uint32_t d = 0;
    HwInstruction* definition = chain != nullptr ? getDefiningInstruction(chain, &d) : nullptr;
    // The step limit stops a loop of values that keep each other: a walk longer than the number of
    // temporaries must have met one twice.
    if (definition == nullptr || definition->block != block || steps > state->temporaryCount)
      raiseBackendErrorInCore(state);
    if (instructionPosition(definition) < instructionPosition(inst)) {
      if (chain != start) raiseBackendErrorInCore(state);
      return PartialDefinitionRoot{chain, nullptr, -1};
    }
    const HwArgument* kept = definition->preservedSources != nullptr ? definition->preservedSources[d] : nullptr;
    if (kept == nullptr) return PartialDefinitionRoot{chain, definition, static_cast<std::int32_t>(d)};
    if (kept->registerType != REG_TEMPORARY) raiseBackendErrorInCore(state);
    chain = findRegisterChainOrNone(state, REG_TEMPORARY, kept->registerNumber);
  }
}

// Counts the source reads of a value across the temporaries its partial writes run through, with
// the same result whichever of them is passed in. If t1 is read twice and t2, which keeps t1, is
// read once, the count is 3. Reads by opcode 257 are left out, and a preserved source leads on to
// the next temporary without being counted.
std::uint32_t countValueUses(BackendState* state, RegisterChain* chain) {
  // Back to the write that starts the value.
  for (std::uint32_t steps = 0;; ++steps) {
    std::uint32_t d = 0;
    const HwInstruction* definition = chain != nullptr ? getDefiningInstruction(chain, &d) : nullptr;
    const HwArgument* kept =
        definition != nullptr && definition->preservedSources != nullptr ? definition->preservedSources[d] : nullptr;
    if (kept == nullptr || kept->registerType != REG_TEMPORARY) break;
    if (steps > state->temporaryCount) raiseBackendErrorInCore(state);
    chain = findRegisterChainOrNone(state, REG_TEMPORARY, kept->registerNumber);
  }
  std::uint32_t count = 0;
  for (std::uint32_t steps = 0; chain != nullptr; ++steps) {
    if (steps > state->temporaryCount) raiseBackendErrorInCore(state);
    RegisterChain* following = nullptr;
    for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
      const HwInstruction* inst = getChainEntryInstruction(entry);
      if (entry->kind == ENTRY_SOURCE && inst != nullptr && inst->opcode != HwOpcode::OPCODE_257_UNNAMED) ++count;
      if (entry->kind != ENTRY_PRESERVED_SOURCE) continue;
      // A temporary may be continued by one partial write at most; with two, the value would
      // branch and could not be followed as a single line.
      if (following != nullptr) raiseBackendErrorInCore(state);
      const HwArgument& written = inst->destinations[entry->index];
      following = written.registerType == REG_TEMPORARY
                      ? findRegisterChainOrNone(state, REG_TEMPORARY, written.registerNumber)
                      : nullptr;
      if (following == nullptr) raiseBackendErrorInCore(state);
    }
    chain = following;
  }
  return count;
}

// Returns one bit for each source, among the first 32 and within the given mask, that is defined
// by a load marker; operand load markers count on request. The result suits
// readMarkerOperandsDirectly, which raises an error for a selected source that has no marker
// behind it.
std::uint32_t getMarkerFedSourceMask(BackendState* state, const HwInstruction* inst, bool withOperandLoads,
                                     std::uint32_t mask) {
  std::uint32_t fed = 0;
  for (std::uint32_t s = 0; s < inst->sourceCount && s < 32; ++s) {
    const HwArgument& source = inst->sources[s];
    if (((mask >> s) & 1) == 0 || source.registerType != REG_TEMPORARY) continue;
    RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, source.registerNumber);
    std::uint32_t d = 0;
    const HwInstruction* definition = chain != nullptr ? getDefiningInstruction(chain, &d) : nullptr;
    if (definition == nullptr) continue;
    if (d != 0) raiseBackendErrorInCore(state);
    const bool load = definition->opcode == HwOpcode::LOAD_MARKER ||
                      (withOperandLoads && definition->opcode == HwOpcode::OPERAND_LOAD_MARKER);
    if (!load) continue;
    const std::uint32_t read = getSourceReadMask(state, inst, s);
    // Reading past the marker is sound if it ran unconditionally and wrote the channels in
    // question. With a write mask of 3 and a read mask of 5, channel bit 4 is left over and raises
    // an error.
    if (!isUnpredicated(definition) || (read & ~definition->writeMasks[0] & 15) != 0) raiseBackendErrorInCore(state);
    fed |= 1u << s;
  }
  return fed;
}

// The variant picks one of two chain lists. nextVariantChain must make the same choice, since the
// links of the two lists are separate fields of the chain.
RegisterChain* firstVariantChain(const BackendState* state, const BlockLocalVariant* variant) {
  return variant->vectorCore ? state->vectorChainsHead : state->packedChainsHead;
}

RegisterChain* nextVariantChain(const BlockLocalVariant* variant, const RegisterChain* chain) {
  return variant->vectorCore ? chain->vectorNext : chain->packedNext;
}

// Replaces the selected sources with what their markers load. A load marker stands for one
// argument. An operand load marker stands for a whole group, so the source must be the start of a
// group in an instruction of the vector parameter class: source 5 receives arguments 0 to 4 of the
// marker in slots 5 to 9. The markers themselves are not removed here.
void readMarkerOperandsDirectly(BackendState* state, HwInstruction* inst, std::uint32_t mask) {
  for (std::uint32_t s = 0; s < inst->sourceCount && s < 32; ++s) {
    if (((mask >> s) & 1) == 0) continue;
    const HwArgument& source = inst->sources[s];
    RegisterChain* chain =
        source.registerType == REG_TEMPORARY ? findRegisterChainOrNone(state, REG_TEMPORARY, source.registerNumber)
                                             : nullptr;
    std::uint32_t d = 0;
    const HwInstruction* marker = chain != nullptr ? getDefiningInstruction(chain, &d) : nullptr;
    if (marker == nullptr || d != 0) raiseBackendErrorInCore(state);
    if (marker->opcode == HwOpcode::LOAD_MARKER) {
      const HwArgument loaded = marker->sources[0];
      setSourceArgument(state, inst, s, &loaded);
    } else if (marker->opcode == HwOpcode::OPERAND_LOAD_MARKER && s % ARGUMENTS_PER_SOURCE == 0 &&
               getOpcodeDescriptor(state, inst->opcode).paramClass == VECTOR_PARAM_CLASS) {
      for (std::uint32_t a = 0; a < ARGUMENTS_PER_SOURCE; ++a) copySourceArgument(state, inst, s + a, marker, a);
    } else {
      raiseBackendErrorInCore(state);
    }
  }
}

// Creates optional candidates from the variant's chains first and applies the operand constraints
// afterwards, because the restrictions for the vector core look up existing candidates and raise
// an error if one is missing.
void createProgramCandidates(BackendState* state, BlockLocalAllocationContext* context) {
  const BlockLocalVariant* variant = context->variant;
  for (RegisterChain* chain = firstVariantChain(state, variant); chain; chain = nextVariantChain(variant, chain)) {
    if (variant->candidateChain(state, chain) == nullptr || findCandidate(context, chain->registerNumber)) continue;
    createCandidate(state, context, CANDIDATE_OPTIONAL, chain);
  }
  // Runs for both core variants and even when no candidate exists yet, since these operands create
  // the required candidates they need.
  for (const SecondDestinationRow& row : SECOND_DESTINATION_ROWS) {
    RowWalk walk{context, &row};
    forEachInstructionOfOpcode(state, row.opcode, &constrainSecondDestination, &walk);
  }
  if (context->candidateCount == 0 || !variant->vectorCore) return;
  forEachInstructionOfOpcode(state, HwOpcode::TEXTURE_SAMPLE_GRADIENT, &constrainPairedSources, context);
  forEachInstructionOfOpcode(state, HwOpcode::VECTOR_TWO_DESTINATION_GROUPS, &constrainModeSource, context);
}

}  // namespace vorna
