// The per-block part of the block-local register allocation.
#include "regalloc/BlockLocalAssignment.h"

#include "machine/ArgumentQueries.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/ChainEntryMoves.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/InstructionPlacement.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionPosition.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "regalloc/BlockLocalAllocation.h"
#include "regalloc/BlockLocalVectorVariant.h"
#include "support/InlineVector.h"
#include "machine/vector/VectorSources.h"

namespace vorna {

namespace {

constexpr std::uint32_t ARGUMENTS_PER_SOURCE = 5;
// The register table has room for this many block-local registers.
constexpr std::uint32_t MAX_BLOCK_LOCAL_REGISTERS = 8;

// These opcodes all bring a value into the block from elsewhere. They differ in how
// lowerBlockMarkers ends them: through the variant, as a plain move, or as a vector move that
// keeps its parameters.
bool isLoadMarkerOpcode(std::uint32_t opcode) {
  return opcode == HwOpcode::LOAD_MARKER || opcode == HwOpcode::OPCODE_260_UNNAMED ||
         opcode == HwOpcode::OPERAND_LOAD_MARKER;
}

// Returns the entry's instruction and raises an error when the entry belongs to no instruction or
// to one in another block, so callers may rely on a non-null result inside the block.
HwInstruction* entryInstructionIn(BackendState* state, const ChainEntry* entry, const HwBlock* block) {
  HwInstruction* inst = entry != nullptr && isInstructionEntryKind(entry->kind) ? getChainEntryInstruction(entry)
                                                                                  : nullptr;
  if (inst == nullptr || inst->block != block) raiseBackendErrorInCore(state);
  return inst;
}

// Keeps register loops within the context's arrays, which are walked with eight entries elsewhere
// in this file.
std::uint32_t registerLimit(const BlockLocalAllocationContext* context) {
  return context->registerCount < MAX_BLOCK_LOCAL_REGISTERS ? context->registerCount : MAX_BLOCK_LOCAL_REGISTERS;
}

}  // namespace

// Gives each instruction two positions, reads first and writes second: at instruction 5 a read is
// at 10 and a write at 11. A value last read by an instruction thus ends before the value the same
// instruction writes, and both can use one register.
std::uint32_t getChainEntryPosition(const ChainEntry* entry) {
  const HwInstruction* inst = getChainEntryInstruction(entry);
  const auto p = static_cast<std::uint32_t>(inst != nullptr ? instructionPosition(inst) : 0);
  return 2 * p + (entry->kind == ENTRY_DESTINATION ? 1 : 0);
}

// Counts how many of the variant's two channel groups the mask touches, which is the number of
// transfers a marker stands for. With groups 3 and 12, mask 3 gives 1, mask 5 gives 2 and mask 0
// gives 0.
std::uint32_t countChannelGroups(const BlockLocalVariant* variant, std::uint32_t mask) {
  return ((mask & variant->channelGroups[0]) != 0 ? 1 : 0) + ((mask & variant->channelGroups[1]) != 0 ? 1 : 0);
}

// Opcode 257 costs one transfer for each channel group that is still live, so it costs nothing
// once no channel is. Opcode 259 has a flat cost of 1, and another opcode here is an error.
std::uint32_t getStoreMarkerCost(BackendState* state, const BlockLocalVariant* variant, const HwInstruction* marker) {
  switch (marker->opcode) {
    case HwOpcode::OPCODE_257_UNNAMED: return countChannelGroups(variant, marker->liveMasks[0]);
    case HwOpcode::OPCODE_259_UNNAMED: return 1;
    default: raiseBackendErrorInCore(state);
  }
}

// Returns false and leaves the cost untouched when the instruction is not a load marker, so
// callers set the cost to 0 beforehand or fill it in themselves afterwards.
bool getLoadMarkerCost(BackendState* state, const BlockLocalCandidate* candidate, const HwInstruction* marker,
                       std::uint32_t* cost) {
  if (!isLoadMarkerOpcode(marker->opcode)) return false;
  *cost = 1;
  // A piece of a value that a function other than the main one reads unchanged
  // throughout the program can be read where it is.
  const HwFunction* function = marker->block != nullptr ? owningFunction(marker->block) : nullptr;
  // Whole values, values in the main function and markers outside a function pay the full
  // transfer. The lookup for constant operands is made just for pieces of partial writes in other
  // functions.
  if (!candidate->partial || function == nullptr || function == state->mainFunction) return true;
  // An operand load carries a full vector source, so the whole source is tested; the other load
  // markers have a single argument to test.
  const bool fixed = marker->opcode == HwOpcode::OPERAND_LOAD_MARKER
                         ? isProgramConstantVectorSource(state, marker, 0)
                         : isProgramConstantOperand(state, &marker->sources[0]);
  if (fixed) *cost = 0;
  return true;
}

// Asks whether the instruction can read an ordinary temporary in the slots of sourceMask, where
// bit s stands for slot s. With checkOnly set a refusal is an ordinary answer; without it the
// caller has already had a yes, so a refusal raises an error.
bool checkInstructionOperands(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                              std::uint32_t* reservation, const BlockLocalCandidate* candidate, HwInstruction* inst,
                              std::uint32_t sourceMask, bool checkOnly) {
  bool accepted = true;
  switch (candidate->kind) {
    // For optional candidates the variant decides. It also gets the reservation, and on a commit
    // it may rewrite the instruction to make the operands fit.
    case CANDIDATE_OPTIONAL:
      if (context->variant == nullptr || context->variant->checkInstructionOperands == nullptr)
        raiseBackendErrorInCore(state);
      accepted =
          context->variant->checkInstructionOperands(state, context, lists, reservation, inst, sourceMask, checkOnly);
      break;
    case CANDIDATE_ALREADY_BLOCK_LOCAL:
    case CANDIDATE_REQUIRED:
      // Values bound to block-local registers get a plain legality test for each slot and no
      // rewriting. The bound of 32 keeps the shift within the width of the mask.
      for (std::uint32_t s = 0; s < inst->sourceCount && s < 32 && accepted; ++s)
        if (((sourceMask >> s) & 1) != 0 && !isSourceOperandAllowed(state, inst, s, REG_TEMPORARY, NO_INDEX_REGISTER))
          accepted = false;
      break;
    default: raiseBackendErrorInCore(state);
  }
  if (!accepted && !checkOnly) raiseBackendErrorInCore(state);
  return accepted;
}

namespace {

// Both ends belong to the range. A null instruction or one in another block is outside it, which
// lets callers pass lookup results unchecked.
bool inRange(const CandidateRange& range, const HwInstruction* inst) {
  return inst != nullptr && inst->block == range.first->block && instructionPosition(inst) >= instructionPosition(range.first) &&
         instructionPosition(inst) <= instructionPosition(range.last);
}

// The chain whose value keeps this one's channels in the partial write that reads it as
// its preserved source; null when none does.
RegisterChain* followingPartialWrite(BackendState* state, const RegisterChain* chain) {
  RegisterChain* following = nullptr;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    if (entry->kind != ENTRY_PRESERVED_SOURCE) continue;
    const HwInstruction* inst = getChainEntryInstruction(entry);
    // For a preserved source the entry's index is the number of the destination whose unwritten
    // channels it supplies, so it leads straight to the piece that continues the value.
    const HwArgument& written = inst->destinations[entry->index];
    // A value may be continued by one partial write at most. The pieces then form a single line
    // from the root, which checkCandidateRange relies on; a second continuation is an error.
    if (following != nullptr || written.registerType != REG_TEMPORARY) raiseBackendErrorInCore(state);
    following = findRegisterChainOrNone(state, REG_TEMPORARY, written.registerNumber);
    if (following == nullptr) raiseBackendErrorInCore(state);
  }
  return following;
}

// The source slots of `inst` that read the chain.
std::uint32_t readSlots(const RegisterChain* chain, const HwInstruction* inst) {
  // Bit i stands for argument slot i. An instruction that reads the chain in slots 0 and 10 gives
  // 0x401, and one that does not read it gives 0.
  std::uint32_t mask = 0;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next)
    if (entry->kind == ENTRY_SOURCE && entry->index < 32 && getChainEntryInstruction(entry) == inst)
      mask |= 1u << entry->index;
  return mask;
}

// The state of one walk over a range, shared by the checks of definitions and readers. The
// counters add up over all pieces, so they mean something for the range as a whole and not for a
// single piece.
struct RangeWalk {
  BackendState* state;
  BlockLocalAllocationContext* context;
  BlockLocalBlockLists* lists;
  // Points at the caller's adjustable copy of the range, so that a change of its ends during a
  // commit is seen by the next reader check.
  const CandidateRange* range;
  bool checkOnly;
  std::uint32_t reservation;
  // Raised by the variant's fitCandidate. The final count is this number less saved.
  std::uint32_t bothGroups;
  // Transfers that disappear with the markers the range drops: load markers met as definitions and
  // the store markers of the pieces.
  std::int32_t saved;
};

// The definition of one piece writes the program-wide register; `previous` is the piece
// it keeps, whose readers at the definition go with it.
bool acceptDefinition(RangeWalk& walk, const BlockLocalCandidate* candidate, HwInstruction* definition,
                      std::uint32_t destination, const RegisterChain* previous) {
  BackendState* state = walk.state;
  std::uint32_t cost = 0;
  // A load marker needs no operand check, since it goes away when the range is committed. Its cost
  // is credited to the range instead.
  if (getLoadMarkerCost(state, candidate, definition, &cost)) {
    walk.saved += static_cast<std::int32_t>(cost);
    return true;
  }
  // The defining instruction may also read the previous piece through ordinary source slots. Those
  // reads are judged here with the write, because acceptReaders skips this instruction.
  const std::uint32_t mask = previous != nullptr ? readSlots(previous, definition) : 0;
  // The variant judges an optional candidate's destination and the reads in the mask together. The
  // other kinds below test the destination first and then the reads one slot at a time.
  if (candidate->kind == CANDIDATE_OPTIONAL) {
    const BlockLocalVariant* variant = walk.context->variant;
    if (variant == nullptr || variant->fitCandidate == nullptr) raiseBackendErrorInCore(state);
    const bool fits = variant->fitCandidate(state, walk.context, walk.lists, &walk.reservation, definition,
                                            destination, mask, walk.checkOnly, &walk.bothGroups);
    if (!fits && !walk.checkOnly) raiseBackendErrorInCore(state);
    return fits;
  }
  if (!isDestinationOperandAllowed(state, definition, destination, REG_TEMPORARY, NO_INDEX_REGISTER)) {
    if (!walk.checkOnly) raiseBackendErrorInCore(state);
    return false;
  }
  return mask == 0 || checkInstructionOperands(state, walk.context, walk.lists, &walk.reservation, candidate,
                                               definition, mask, walk.checkOnly);
}

// The readers of one piece over the range, each instruction once with all of its slots;
// the instruction that writes the next piece answers for its reads with its definition,
// and the piece's own store marker goes.
bool acceptReaders(RangeWalk& walk, const BlockLocalCandidate* candidate, const RegisterChain* chain,
                   const HwInstruction* nextDefinition) {
  // The readers are gathered first: a commit may rewrite a reader to read something else,
  // which takes its entries out of the chain.
  struct Reader {
    // Each record pairs a reader with its slots as they were before the first rewrite.
    HwInstruction* inst;
    std::uint32_t slots;
  };
  InlineVector<Reader, 8> readers;
  const HwInstruction* done = nullptr;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    if (entry->kind != ENTRY_SOURCE) continue;
    HwInstruction* inst = getChainEntryInstruction(entry);
    // Left out are readers beyond the range, the instruction just recorded, the one that writes
    // the next piece and the piece's own store marker. Comparing with the last recorded
    // instruction is enough when the entries of one instruction stand together in the chain.
    if (!inRange(*walk.range, inst) || inst == done || inst == nextDefinition || inst == candidate->marker) continue;
    done = inst;
    readers.push_back(Reader{inst, readSlots(chain, inst)});
  }
  for (const Reader& reader : readers)
    if (!checkInstructionOperands(walk.state, walk.context, walk.lists, &walk.reservation, candidate, reader.inst,
                                  reader.slots, walk.checkOnly))
      return false;
  return true;
}

// A piece that is no candidate itself is judged as part of the value the range was asked for.
// Having neither is an error.
const BlockLocalCandidate* pieceCandidate(BackendState* state, const BlockLocalAllocationContext* context,
                                          const RegisterChain* chain, const BlockLocalCandidate* value) {
  const BlockLocalCandidate* candidate = findCandidate(context, chain->registerNumber);
  if (candidate != nullptr) return candidate;
  if (value == nullptr) raiseBackendErrorInCore(state);
  return value;
}

// The piece's entries over the range, other than the marker's own. They are gathered
// before the marker goes, as the range may start or end at it.
struct RangeEntries {
  // Backend memory owned by whoever gathered the entries: rewriteGatheredEntries frees it, and the
  // path for operand loads frees it directly.
  ChainEntry** entries;
  std::uint32_t count;
};

RangeEntries gatherEntriesInRange(BackendState* state, const RegisterChain* chain, const CandidateRange& range,
                                  const HwInstruction* marker) {
  // Sized for the whole chain and one more, so dropMarkers can append entries from past the range
  // without growing the array.
  RangeEntries gathered{allocateBackendArray<ChainEntry*>(state, chain->entryCount + 1), 0};
  for (ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    const HwInstruction* inst = getChainEntryInstruction(entry);
    if (isInstructionEntryKind(entry->kind) && inst != marker && inRange(range, inst))
      gathered.entries[gathered.count++] = entry;
  }
  return gathered;
}

// Moves the gathered entries from the chain to the replacement register and frees the array, which
// must not be used afterwards.
void rewriteGatheredEntries(BackendState* state, RegisterChain* chain, RangeEntries& gathered,
                            const HwArgument& replacement) {
  for (std::uint32_t k = 0; k < gathered.count; ++k)
    rewriteArgumentRegister(state, chain, gathered.entries[k], &replacement);
  freeBackendBlock(state, gathered.entries);
}

// The value's markers go: a store marker's register takes the value's entries, a load
// marker's source feeds its readers directly.
void dropMarkers(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                 const CandidateRange& range, RegisterChain* chain, BlockLocalCandidate* candidate) {
  if (HwInstruction* marker = candidate->marker) {
    // Gathered while the marker is still in the block, as the range test compares positions with
    // instructions at its ends and the marker can be one of them.
    RangeEntries gathered = gatherEntriesInRange(state, chain, range, marker);
    // A marker placed before a barrier that reads the value leaves that read after it,
    // past a range that ends at the marker: it reads what the marker stored, so it takes
    // the marker's register too, or it would read a temporary nothing writes any more.
    const std::int32_t markerAt = instructionPosition(marker);
    for (ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
      const HwInstruction* inst = getChainEntryInstruction(entry);
      if (!isInstructionEntryKind(entry->kind) || inst == nullptr || inst->block != marker->block ||
          instructionPosition(inst) <= markerAt || inRange(range, inst))
        continue;
      // A later definition starts new contents for the register. Reads from there on do not see
      // what the marker stored and must keep their register.
      if (isDefinitionEntry(entry)) break;
      gathered.entries[gathered.count++] = entry;
    }
    // Copied before the marker is freed, since the rewrite of the entries needs the register
    // afterwards.
    const HwArgument target = marker->destinations[0];
    // Cleared before the instruction is freed, so the candidate never points at a dead marker.
    candidate->marker = nullptr;
    removeInstruction(state, marker->block, marker);
    freeInstruction(state, marker);
    rewriteGatheredEntries(state, chain, gathered, target);
  } else if (candidate->loadFed) {
    std::uint32_t d = 0;
    HwInstruction* load = getDefiningInstruction(chain, &d);
    // A candidate fed by a load must be defined by destination 0 of a load marker; otherwise there
    // is no source to pass on to its readers.
    if (load == nullptr || d != 0 || !isLoadMarkerOpcode(load->opcode)) raiseBackendErrorInCore(state);
    RangeEntries gathered = gatherEntriesInRange(state, chain, range, load);
    const HwArgument origin = load->sources[0];
    if (load->opcode == HwOpcode::OPERAND_LOAD_MARKER) {
      // Vector readers take the copied operands in place of the temporary.
      for (std::uint32_t k = 0; k < gathered.count; ++k) {
        const ChainEntry* entry = gathered.entries[k];
        if (entry->kind != ENTRY_SOURCE) continue;
        // A vector reader names the temporary in the head slot of a source. An entry in one of the
        // other four slots could not be replaced by a whole operand.
        if (entry->index % ARGUMENTS_PER_SOURCE != 0) raiseBackendErrorInCore(state);
        HwInstruction* reader = getChainEntryInstruction(entry);
        const std::uint32_t head = entry->index;
        // All five arguments of the loaded operand replace the reader's source: for head 10 they
        // land in slots 10 to 14. The load has to exist until each reader is served, so on this
        // path it is removed last.
        for (std::uint32_t a = 0; a < ARGUMENTS_PER_SOURCE; ++a) copySourceArgument(state, reader, head + a, load, a);
      }
      freeBackendBlock(state, gathered.entries);
      removeInstruction(state, load->block, load);
      freeInstruction(state, load);
    } else {
      // Here one argument is enough. It was copied above, so the load can go first and the readers
      // are pointed at its source afterwards.
      removeInstruction(state, load->block, load);
      freeInstruction(state, load);
      rewriteGatheredEntries(state, chain, gathered, origin);
    }
  }
  // The value is now served without a register, so it leaves the pending or assigned list it
  // stands in.
  if (candidate->state != CANDIDATE_UNLISTED) detachBlockCandidate(state, context, lists, candidate);
}

}  // namespace

// Asks whether a value can live in its ordinary register over a range, and with checkOnly false
// makes it so. The two modes share one walk: a check returns false at the first refusal, while a
// commit raises an error, so callers check before they commit.
bool checkCandidateRange(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                         const CandidateRange& range, bool checkOnly, std::int32_t* markers,
                         std::uint32_t* reservationOut, std::uint32_t reservation) {
  if (range.chain == nullptr || range.rootChain == nullptr || range.first == nullptr || range.last == nullptr ||
      range.first->block != range.last->block)
    raiseBackendErrorInCore(state);
  const BlockLocalCandidate* value = findCandidate(context, range.chain->registerNumber);
  // A committed definition may be replaced by the instructions that take its place, at
  // the range's ends too: the ends follow it.
  CandidateRange bounds = range;
  RangeWalk walk{state, context, lists, &bounds, checkOnly, reservation, 0, 0};
  // The pieces in order, from the root's write through the partial writes that keep it.
  InlineVector<RegisterChain*, 8> pieces;
  // A piece written past the range is another value as far as the range goes: its
  // marker stays, or its entries would lose their register.
  for (RegisterChain* piece = range.rootChain; piece != nullptr; piece = followingPartialWrite(state, piece)) {
    // There cannot be more pieces than temporaries. Passing that number means the partial writes
    // lead back into themselves, and the walk would not end.
    if (pieces.size() > state->temporaryCount) raiseBackendErrorInCore(state);
    // The root is taken even when its definition lies before the range, because its readers inside
    // still have to be checked. Later pieces count only if they are written within the range.
    if (!pieces.empty()) {
      std::uint32_t d = 0;
      if (!inRange(range, getDefiningInstruction(piece, &d))) break;
    }
    pieces.push_back(piece);
  }
  const auto count = static_cast<std::uint32_t>(pieces.size());
  for (std::uint32_t k = 0; k < count; ++k) {
    RegisterChain* piece = pieces[k];
    const BlockLocalCandidate* candidate = pieceCandidate(state, context, piece, value);
    std::uint32_t d = 0;
    HwInstruction* definition = getDefiningInstruction(piece, &d);
    // The root's write is checked only when the range names a root definition; later pieces have
    // passed the range test already.
    const bool defines = definition != nullptr && inRange(bounds, definition) &&
                         (k > 0 || range.rootDefinition != nullptr);
    if (defines) {
      HwBlock* block = definition->block;
      // The neighbours are noted before the commit, which may put other instructions in the
      // definition's place. With A, D, B in the block and D replaced by D1 and D2, a range that
      // opened at D now opens after A, at D1, and one that closed there closes before B, at D2.
      HwInstruction* before = definition->blockPrevious;
      HwInstruction* after = definition->blockNext;
      const bool opens = definition == bounds.first;
      const bool closes = definition == bounds.last;
      if (!acceptDefinition(walk, candidate, definition, d, k > 0 ? pieces[k - 1] : nullptr)) return false;
      if (opens) bounds.first = before != nullptr ? before->blockNext : block->firstInstruction;
      if (closes) bounds.last = after != nullptr ? after->blockPrevious : block->lastInstruction;
    }
    std::uint32_t nd = 0;
    const HwInstruction* nextDefinition = k + 1 < count ? getDefiningInstruction(pieces[k + 1], &nd) : nullptr;
    if (!acceptReaders(walk, candidate, piece, nextDefinition)) return false;
    // The store marker goes if the range is committed, so its transfers count as saved.
    if (candidate->marker != nullptr)
      walk.saved += static_cast<std::int32_t>(getStoreMarkerCost(state, context->variant, candidate->marker));
  }
  // The result is a net count and can be negative: one transfer added and two saved give -1, so
  // the commit would leave one transfer fewer than before.
  if (markers != nullptr) *markers = static_cast<std::int32_t>(walk.bothGroups) - walk.saved;
  if (reservationOut != nullptr) *reservationOut = walk.reservation;
  if (checkOnly) return true;
  // Markers are dropped in a second pass, after each piece has been checked and rewritten. The
  // first pass still compares readers with the candidates' markers and reads the markers' costs.
  for (std::uint32_t k = 0; k < count; ++k) {
    auto* candidate = const_cast<BlockLocalCandidate*>(pieceCandidate(state, context, pieces[k], value));
    dropMarkers(state, context, lists, bounds, pieces[k], candidate);
  }
  return true;
}

// Prices the part of a value from the block's start up to last. The result is the smaller of the
// plain cost, a load or one store for each live channel group, and the net count of doing without
// the register; the flag is set when the second is strictly smaller.
std::int32_t estimateMarkerSavings(BackendState* state, BlockLocalAllocationContext* context,
                                   BlockLocalBlockLists* lists, HwBlock* block, BlockLocalCandidate* candidate,
                                   HwInstruction* last, bool* withoutMarkers) {
  *withoutMarkers = false;
  std::uint32_t d = 0;
  HwInstruction* definition = getDefiningInstruction(candidate->chain, &d);
  if (definition == nullptr) raiseBackendErrorInCore(state);
  std::uint32_t cost = 0;
  if (!getLoadMarkerCost(state, candidate, definition, &cost))
    cost = countChannelGroups(context->variant, definition->liveMasks[d]);
  // Without an instruction before the cut there is no range to check, and the plain cost stands.
  if (block->firstInstruction == nullptr || last == nullptr) return static_cast<std::int32_t>(cost);
  const PartialDefinitionRoot root = findRootPartialDefinition(state, block, candidate->chain, block->firstInstruction);
  const CandidateRange range{candidate->chain, root.chain, root.definition, root.destination,
                             block->firstInstruction, last};
  std::int32_t markers = 0;
  if (checkCandidateRange(state, context, lists, range, true, &markers, nullptr, 0) &&
      markers < static_cast<std::int32_t>(cost)) {
    *withoutMarkers = true;
    return markers;
  }
  return static_cast<std::int32_t>(cost);
}

namespace {

// Given to free registers, which have no next use. It lies beyond every real position, so at equal
// cost a free register beats an occupied one.
constexpr std::uint32_t LATEST_POSITION = ~0u;

// One way to make room: a register, the value that must leave it, and what that costs. The options
// are compared with isBetterOption and the winner is carried out by evictOccupant.
struct RegisterOption {
  std::int32_t reg;  // -1: the candidate itself gives way
  BlockLocalCandidate* occupant;
  // Transfers needed for the part of the value before the cut and for the part after it, added
  // together.
  std::int32_t cost;
  std::uint32_t nextUse;
  // A pending candidate that is limited to certain registers could use this one, so it is left
  // alone while there is another choice.
  bool wanted;
  // The value can do without the register from the block's start up to the cut.
  bool early;
  // The value can do without the register from its next entry to the block's end.
  bool late;
  // The cut falls on a partial write that keeps the value. That write has to be split at
  // splitEntry before the value can be cut there.
  bool split;
  ChainEntry* splitEntry;
};

bool isBetterOption(const RegisterOption& option, const RegisterOption* best) {
  if (best == nullptr) return true;
  // A register that no limited candidate wants wins whatever its cost. The cost comes next, then
  // the later next use: at cost 1, next use 40 beats next use 22. A full tie keeps the option
  // found first, the lower register.
  if (best->wanted != option.wanted) return best->wanted;
  return option.cost < best->cost || (option.cost == best->cost && option.nextUse > best->nextUse);
}

// The value's first entry at or after the position.
ChainEntry* firstEntryFrom(BackendState* state, const BlockLocalCandidate* candidate, std::uint32_t position,
                           bool strictly) {
  // Relies on the chain being in position order, so the first match is the nearest one. The strict
  // form passes over entries at the position itself; null means the value has no entry from there
  // on.
  for (ChainEntry* entry = candidate->chain->firstEntry; entry; entry = entry->next) {
    if (!isInstructionEntryKind(entry->kind)) raiseBackendErrorInCore(state);
    const std::uint32_t at = getChainEntryPosition(entry);
    if (strictly ? at > position : at >= position) return entry;
  }
  return nullptr;
}

// Completes the range with the piece that holds the value at its first instruction, found by going
// back through the partial writes.
CandidateRange rangeFrom(BackendState* state, HwBlock* block, RegisterChain* chain, HwInstruction* first,
                         HwInstruction* last) {
  const PartialDefinitionRoot root = findRootPartialDefinition(state, block, chain, first);
  return CandidateRange{chain, root.chain, root.definition, root.destination, first, last};
}

// A trial run over the range that changes nothing. Missing or reversed ends, as when a cut falls
// at the block's edge, count as a refusal and not as an error.
bool checkRangeCount(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                     HwBlock* block, RegisterChain* chain, HwInstruction* first, HwInstruction* last,
                     std::int32_t* count) {
  if (first == nullptr || last == nullptr || instructionPosition(first) > instructionPosition(last)) return false;
  return checkCandidateRange(state, context, lists, rangeFrom(state, block, chain, first, last), true, count,
                             nullptr, 0);
}

// Carries out a range that checkRangeCount has accepted; missing ends or a refusal at this point
// raise an error.
void commitRange(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                 HwBlock* block, RegisterChain* chain, HwInstruction* first, HwInstruction* last) {
  if (first == nullptr || last == nullptr ||
      !checkCandidateRange(state, context, lists, rangeFrom(state, block, chain, first, last), false, nullptr,
                           nullptr, 0))
    raiseBackendErrorInCore(state);
}

// The candidate takes `from`'s place in the assigned list and in its register's list.
void takeAssignedPlace(BlockLocalAllocationContext* context, BlockLocalBlockLists* lists, BlockLocalCandidate* from,
                       BlockLocalCandidate* to) {
  // The new candidate is put exactly where the old one stood, so the order of the assigned list
  // stays as it was. The old candidate's links are cleared only after they have been copied and
  // its neighbours redirected.
  to->state = CANDIDATE_ASSIGNED;
  to->assignedRegister = from->assignedRegister;
  to->pendingPrevious = from->pendingPrevious;
  to->pendingNext = from->pendingNext;
  if (to->pendingPrevious != nullptr) to->pendingPrevious->pendingNext = to;
  else lists->firstAssigned = to;
  if (to->pendingNext != nullptr) to->pendingNext->pendingPrevious = to;
  else lists->lastAssigned = to;
  // The list of a register has links in one direction only, so the link that points to the old
  // candidate has to be searched for.
  BlockLocalCandidate** link = &context->registerLists[from->assignedRegister];
  while (*link != nullptr && *link != from) link = &(*link)->registerNext;
  if (*link != nullptr) *link = to;
  to->registerNext = from->registerNext;
  from->pendingPrevious = from->pendingNext = from->registerNext = nullptr;
  from->state = CANDIDATE_UNLISTED;
  from->assignedRegister = -1;
}

// The channels the entries read; a definition among them (a value written again later in
// the chain) reads nothing.
std::uint32_t readMaskOfEntries(BackendState* state, const ChainEntry* from, const ChainEntry* to) {
  // Covers the entries from the first up to, but not including, the second; a null end means the
  // rest of the chain. Reads of x and of z give 1 | 4 = 5.
  std::uint32_t mask = 0;
  for (const ChainEntry* entry = from; entry != nullptr && entry != to; entry = entry->next)
    if (!isDefinitionEntryKind(entry->kind)) mask |= getChainEntryReadMask(state, entry);
  return mask & 15;
}

// The occupant gives its register up from `start` on: the part of its value before its
// next entry is served without the register, the rest by a new load.
void evictOccupant(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                   HwBlock* block, const RegisterOption& option, std::uint32_t start, HwInstruction* definition) {
  BlockLocalCandidate* occupant = option.occupant;
  // The value is cut at the new definition: next is the first entry after it, and before is the
  // last one that the present register still serves.
  ChainEntry* next = firstEntryFrom(state, occupant, start, true);
  ChainEntry* before = next != nullptr ? next->previous : occupant->chain->lastEntry;
  if (before == nullptr) raiseBackendErrorInCore(state);
  HwInstruction* beforeInst = getChainEntryInstruction(before);
  std::uint32_t d = 0;
  HwInstruction* own = getDefiningInstruction(occupant->chain, &d);
  if (option.early) {
    // The commit drops the value's store marker, and with it the marker's read when that
    // was the next entry.
    const bool nextIsMarker = next != nullptr && getChainEntryInstruction(next) == occupant->marker;
    // The early part goes back to its ordinary register by a commit from the block's start to the
    // last entry before the cut.
    commitRange(state, context, lists, block, occupant->chain, block->firstInstruction, beforeInst);
    if (nextIsMarker) next = nullptr;
  } else if (occupant->loadFed) {
    if (own == nullptr || d != 0 || !isLoadMarkerOpcode(own->opcode)) raiseBackendErrorInCore(state);
    if (occupant->state != CANDIDATE_ASSIGNED && occupant->state != CANDIDATE_DECLINED)
      raiseBackendErrorInCore(state);
    // The load now serves just the entries before the cut, so it brings in only their channels: if
    // these read x and y and a later one reads z, the mask becomes 3. With no channel left the
    // load is removed.
    own->liveMasks[0] = readMaskOfEntries(state, occupant->chain->firstEntry, next);
    if (own->liveMasks[0] == 0) {
      if (occupant->state == CANDIDATE_ASSIGNED) detachBlockCandidate(state, context, lists, occupant);
      removeInstruction(state, own->block, own);
      freeInstruction(state, own);
    }
  } else if (HwInstruction* marker = occupant->marker) {
    if (before->kind != ENTRY_DESTINATION && before->kind != ENTRY_SOURCE) raiseBackendErrorInCore(state);
    // The marker's own read of the value is no reader that needs a new load, so the rest starts
    // behind it.
    if (next != nullptr && getChainEntryInstruction(next) == marker) next = next->next;
    // What follows the cut is served by a new load of the stored value, so the marker also has to
    // store the channels read there.
    marker->liveMasks[0] |= readMaskOfEntries(state, next, nullptr);
    removeInstruction(state, block, marker);
    // The store must happen before the register is written again. If the new definition is itself
    // the last reader before the cut, the marker goes in front of it; otherwise it goes right
    // after the last reader.
    if (beforeInst == definition) insertInstructionBefore(state, block, marker, definition);
    else insertInstructionAfter(state, block, marker, beforeInst);
  } else {
    // The same placement rule for a new marker: the last reader before the cut is the instruction
    // that is about to overwrite the register.
    const bool readByDefinition = before->kind == ENTRY_SOURCE && beforeInst == definition;
    BlockLocalCandidate* stored = createStoreMarker(state, context, lists, block, occupant->chain, occupant->kind,
                                                    occupant->chain->firstEntry, before, readByDefinition);
    stored->allowedRegisters = occupant->allowedRegisters;
    if (occupant->state == CANDIDATE_ASSIGNED) {
      // The stored piece inherits the place of the value it was cut from. An assigned occupant
      // passes on its register, while the declined candidate that is being placed now sends its
      // piece back to the pending list.
      takeAssignedPlace(context, lists, occupant, stored);
    } else if (occupant->state == CANDIDATE_DECLINED) {
      addPendingCandidate(state, lists, stored);
    } else {
      raiseBackendErrorInCore(state);
    }
    occupant->assignedRegister = -1;
    occupant->state = CANDIDATE_UNLISTED;
  }
  if (next != nullptr) {
    BlockLocalCandidate* rest =
        createLoadMarker(state, context, lists, block, occupant, next, occupant->chain->lastEntry);
    // The chosen option relied on the rest doing without a register, so the fresh load is dropped
    // again at once by a commit over the block.
    if (option.late || option.split)
      commitRange(state, context, lists, block, rest->chain, block->firstInstruction, block->lastInstruction);
  }
}

}  // namespace

// Picks the cheapest register for the candidate and evicts its occupant. It returns 0 with the
// register to assign, or 1 when the candidate itself gave way or stays in its temporary; in that
// case registerOut may be -1.
std::uint32_t chooseBlockLocalRegister(BackendState* state, BlockLocalAllocationContext* context,
                                       BlockLocalBlockLists* lists, HwBlock* block, BlockLocalCandidate* candidate,
                                       std::int32_t* registerOut) {
  std::uint32_t d = 0;
  HwInstruction* definition = getDefiningInstruction(candidate->chain, &d);
  const ChainEntry* defined = candidate->chain->firstEntry;
  if (definition == nullptr || defined == nullptr || defined->kind != ENTRY_DESTINATION)
    raiseBackendErrorInCore(state);
  const std::uint32_t start = getChainEntryPosition(defined);
  // The contest is about the stretch from the definition to the first use. A value without a use
  // needs the register at its definition only.
  const std::uint32_t end = defined->next != nullptr ? getChainEntryPosition(defined->next) : start;
  const std::uint32_t n = registerLimit(context);
  // Registers that constrained candidates starting within P's range want.
  std::uint32_t wantedMask = 0;
  const std::uint32_t lastPosition = getChainEntryPosition(candidate->chain->lastEntry);
  for (const BlockLocalCandidate* c = lists->firstPending; c; c = c->pendingNext) {
    // The pending list is ordered by first entry, so no later candidate can start within this
    // value's span.
    if (getChainEntryPosition(c->chain->firstEntry) > lastPosition) break;
    if (c->allowedRegisters != context->fullMask) wantedMask |= c->allowedRegisters;
  }
  RegisterOption best{};
  bool found = false;
  for (std::uint32_t r = 0; r < n; ++r) {
    if (((candidate->allowedRegisters >> r) & 1) == 0) continue;
    RegisterOption option{static_cast<std::int32_t>(r), context->occupants[r], 0, LATEST_POSITION,
                          ((wantedMask >> r) & 1) != 0, false, false, false, nullptr};
    if (BlockLocalCandidate* occupant = option.occupant) {
      ChainEntry* nextEntry = firstEntryFrom(state, occupant, start, false);
      if (nextEntry == nullptr) raiseBackendErrorInCore(state);
      option.nextUse = getChainEntryPosition(nextEntry);
      HwInstruction* nextInst = getChainEntryInstruction(nextEntry);
      // An evicted occupant usually needs one load for the rest of its value. If that rest can do
      // without the register at a net count below 1, this count replaces the load.
      option.cost = 1;
      std::int32_t count = 0;
      if (checkRangeCount(state, context, lists, block, occupant->chain, nextInst, block->lastInstruction, &count) &&
          count < 1) {
        option.cost = count;
        option.late = true;
      }
      option.cost +=
          estimateMarkerSavings(state, context, lists, block, occupant, nextInst->blockPrevious, &option.early);
      // The occupant and the candidate are read by the same instruction, so a reload would need a
      // register at the very moment this one is wanted. The option works only if the occupant's
      // rest can be read from elsewhere.
      if (!option.late && option.nextUse == end) continue;
    }
    if (!found || isBetterOption(option, &best)) {
      best = option;
      found = true;
    }
  }
  if (!found) {
    // Every allowed register is taken up to P's first use: the value to cut is the first
    // one read as a kept part of a partial write. Registers outside the full mask are
    // never handed out and have no occupant.
    if (candidate->allowedRegisters != context->fullMask) raiseBackendErrorInCore(state);
    // Starts at -1, the candidate itself, so that it is the first one looked at for a cut, and
    // then goes on to the occupants.
    for (std::int32_t r = -1; r < static_cast<std::int32_t>(n) && !found; ++r) {
      if (r >= 0 && ((context->fullMask >> r) & 1) == 0) continue;
      BlockLocalCandidate* holder = r < 0 ? candidate : context->occupants[r];
      if (holder == nullptr) raiseBackendErrorInCore(state);
      ChainEntry* entry = firstEntryFrom(state, holder, start, true);
      // Each occupant was passed over because it is read at the candidate's first use, so an entry
      // up to that position must exist; a missing one is an error.
      if (entry == nullptr || getChainEntryPosition(entry) > end) raiseBackendErrorInCore(state);
      if (entry->kind != ENTRY_PRESERVED_SOURCE) continue;
      best = RegisterOption{r, holder, 1, LATEST_POSITION, false, false, false, true, entry};
      best.cost += estimateMarkerSavings(state, context, lists, block, holder,
                                         getChainEntryInstruction(entry)->blockPrevious, &best.early);
      found = true;
    }
    if (!found) {
      // P's first reader also reads every occupant, as a multiply-add whose three
      // sources are all block-local values does when the bank holds only two wide
      // registers: nothing can give way before that reader, so P keeps its temporary.
      *registerOut = -1;
      return 1;
    }
  }
  if (best.cost > 0 && candidate->allowedRegisters == context->fullMask) {
    // P itself may do without a register before and after its definition.
    std::int32_t before = 0;
    std::int32_t after = 0;
    // The part before the definition must fit first: without it the candidate cannot even be
    // written to its ordinary register, and giving way is no option.
    if (checkRangeCount(state, context, lists, block, candidate->chain, block->firstInstruction, definition,
                        &before)) {
      const bool afterFits = checkRangeCount(state, context, lists, block, candidate->chain, definition->blockNext,
                                             block->lastInstruction, &after);
      bool freesEarly = false;
      // An occupant that ends before the candidate's first use leaves a register free by then, so
      // a load placed after the definition can get one.
      for (std::uint32_t r = 0; r < n; ++r)
        if (context->occupants[r] != nullptr &&
            getChainEntryPosition(context->occupants[r]->chain->lastEntry) < end)
          freesEarly = true;
      if (afterFits || freesEarly) {
        // Giving way costs the early part and one load. If the rest fits without a register as
        // well, its count replaces the load, unless a register frees early and that count is above
        // 1, when the load is cheaper.
        RegisterOption self{-1, candidate, before + 1, end, false, true, false, false, nullptr};
        if (afterFits && (!freesEarly || after <= 1)) {
          self.cost = before + after;
          self.late = true;
        }
        if (isBetterOption(self, &best)) best = self;
      }
    }
  }
  // The split comes before the eviction because it changes the occupant's chain, and evictOccupant
  // looks up the cut in that chain anew.
  if (best.split) {
    HwInstruction* reader = getChainEntryInstruction(best.splitEntry);
    splitPartialWriteForCandidate(state, context, lists, reader, best.splitEntry->index, false, false);
  }
  if (best.occupant != nullptr) evictOccupant(state, context, lists, block, best, start, definition);
  if (best.reg >= 0) context->occupants[best.reg] = nullptr;
  *registerOut = best.reg;
  // The candidate has been replaced by its own pieces, which stand in the lists by themselves, so
  // there is nothing left for the caller to assign.
  if (candidate->state == CANDIDATE_UNLISTED || best.occupant == candidate) {
    if (best.occupant == candidate && best.reg != -1) raiseBackendErrorInCore(state);
    return 1;
  }
  if (best.reg < 0) raiseBackendErrorInCore(state);
  return 0;
}

namespace {

void collectCandidate(BlockLocalAllocationContext* context, const HwBlock* block, const HwArgument* argument,
                      InlineVector<BlockLocalCandidate*, 16>& found) {
  if (argument == nullptr || argument->registerType != REG_TEMPORARY) return;
  BlockLocalCandidate* candidate = findCandidate(context, argument->registerNumber);
  // Only program-wide candidates are cut here; block candidates belong to their block.
  if (candidate == nullptr || candidate->mapSlot != 0 || candidate->gatheredIn == block) return;
  // The stamp keeps a value that appears in several operands of the block from being collected
  // twice, without a search of the list.
  candidate->gatheredIn = block;
  found.push_back(candidate);
}

// A value that meets nothing but these instructions in a block gets no marker there and stays in
// its register.
bool isJoinLike(const HwInstruction* inst) {
  return inst->opcode == HwOpcode::JOIN || inst->opcode == HwOpcode::GROUPED_OUTPUT;
}

}  // namespace

// Turns the program-wide values used in the block into block candidates. A value that lives here
// alone is taken as it is; one defined here and used elsewhere gets a store marker, and one that
// comes from outside gets a load marker.
void gatherBlockCandidates(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                           HwBlock* block) {
  InlineVector<BlockLocalCandidate*, 16> found;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i) collectCandidate(context, block, &inst->sources[i], found);
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      if (inst->preservedSources != nullptr) collectCandidate(context, block, inst->preservedSources[d], found);
      collectCandidate(context, block, &inst->destinations[d], found);
    }
  }
  // A block that consists of a single call gets no transfers around it.
  const bool callOnly = block->firstInstruction != nullptr && block->firstInstruction == block->lastInstruction &&
                        block->firstInstruction->opcode == HwOpcode::CALL;
  if (callOnly) return;
  // The values come in the order of their first instruction in the block; the pending
  // list orders them by first entry.
  auto entryIn = [&](const ChainEntry* entry) {
    const HwInstruction* inst = isInstructionEntryKind(entry->kind) ? getChainEntryInstruction(entry) : nullptr;
    return inst != nullptr && inst->block == block;
  };
  // The sort entry runs ahead of the blocks already done, so the walk starts there.
  auto firstIn = [&](const BlockLocalCandidate* c) {
    // The search from the sort entry is the quick path. If the block's entries lie before it, the
    // second loop looks through the chain from its start.
    for (ChainEntry* entry = c->sortEntry; entry; entry = entry->next)
      if (entryIn(entry)) return entry;
    for (ChainEntry* entry = c->chain->firstEntry; entry; entry = entry->next)
      if (entryIn(entry)) return entry;
    return static_cast<ChainEntry*>(nullptr);
  };
  for (BlockLocalCandidate* candidate : found) {
    ChainEntry* first = firstIn(candidate);
    if (first == nullptr) continue;
    ChainEntry* last = first;
    bool onlyJoins = true;
    bool definedHere = false;
    std::uint32_t inBlock = 0;
    for (ChainEntry* entry = first; entry != nullptr; entry = entry->next) {
      const HwInstruction* inst = isInstructionEntryKind(entry->kind) ? getChainEntryInstruction(entry) : nullptr;
      // The entries of one block stand together in the chain, so the first one from elsewhere ends
      // the block's part.
      if (inst == nullptr || inst->block != block) break;
      last = entry;
      ++inBlock;
      if (!isJoinLike(inst)) onlyJoins = false;
      // A join's write does not count as a definition here, since joins keep the value's register
      // and a load has to follow them.
      if (entry->kind == ENTRY_DESTINATION && inst->opcode != HwOpcode::JOIN) definedHere = true;
    }
    // Moved on even if the value is skipped below, so the next block starts its search behind this
    // block's entries.
    candidate->sortEntry = last->next;
    if (onlyJoins) continue;
    // Joins stand at the block's start and keep the value's register; the transfers go
    // around them.
    auto isJoinEntry = [](const ChainEntry* entry) {
      return getChainEntryInstruction(entry)->opcode == HwOpcode::JOIN;
    };
    ChainEntry* firstUse = first;
    while (firstUse != last && isJoinEntry(firstUse)) firstUse = firstUse->next;
    if (definedHere) {
      bool usedElsewhere = false;
      // A single entry outside the block, or a join here that reads the value, ties it to its
      // program-wide register. It then needs a store and cannot become a block candidate as a
      // whole.
      for (const ChainEntry* entry = candidate->chain->firstEntry; entry; entry = entry->next) {
        const HwInstruction* inst = isInstructionEntryKind(entry->kind) ? getChainEntryInstruction(entry) : nullptr;
        if (inst == nullptr || inst->block != block ||
            (entry->kind != ENTRY_DESTINATION && inst->opcode == HwOpcode::JOIN))
          usedElsewhere = true;
      }
      if (!usedElsewhere) {
        addPendingCandidate(state, lists, candidate);
        continue;
      }
      // A value whose last entry here is an index or a predicate read stays where it is.
      if (last->kind != ENTRY_SOURCE && last->kind != ENTRY_DESTINATION && last->kind != ENTRY_PRESERVED_SOURCE)
        continue;
      // The marker takes the block's entries, first to last, as a value of its own. That new value
      // competes for a register, with the kind and the register limits of the original.
      BlockLocalCandidate* stored = createStoreMarker(state, context, lists, block, candidate->chain, candidate->kind,
                                                      first, last, false);
      stored->kind = candidate->kind;
      stored->allowedRegisters = candidate->allowedRegisters;
      // The load begins at the first use after the joins. If that use is neither a source nor a
      // preserved source, the value stays where it is.
      addPendingCandidate(state, lists, stored);
    } else if (firstUse->kind == ENTRY_SOURCE || firstUse->kind == ENTRY_PRESERVED_SOURCE) {
      createLoadMarker(state, context, lists, block, candidate, firstUse, last);
    }
  }
}

// Decides which partial writes can stay joined to the value they keep, splits the others, and then
// narrows the allowed registers so that all pieces of a joined value can share one register.
void preparePartialWrites(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists) {
  // Taken as a snapshot, since the splits below can add candidates to the pending list while it is
  // being walked.
  InlineVector<BlockLocalCandidate*, 16> pendingNow;
  for (BlockLocalCandidate* c = lists->firstPending; c; c = c->pendingNext) pendingNow.push_back(c);
  for (BlockLocalCandidate* candidate : pendingNow) {
    // The instructions that keep the value as a preserved source, each once.
    InlineVector<HwInstruction*, 4> keepers;
    for (const ChainEntry* entry = candidate->chain->firstEntry; entry; entry = entry->next) {
      if (!isInstructionEntryKind(entry->kind)) raiseBackendErrorInCore(state);
      HwInstruction* inst = getChainEntryInstruction(entry);
      if (entry->kind == ENTRY_PRESERVED_SOURCE && (keepers.empty() || keepers[keepers.size() - 1] != inst))
        keepers.push_back(inst);
    }
    for (HwInstruction* keeper : keepers) {
      std::uint32_t keptTimes = 0;
      bool followed = false;
      for (const ChainEntry* entry = candidate->chain->firstEntry; entry; entry = entry->next) {
        const HwInstruction* inst = getChainEntryInstruction(entry);
        if (inst == keeper && entry->kind == ENTRY_PRESERVED_SOURCE) ++keptTimes;
        // An entry of another instruction behind the keeper means the old value is still needed
        // after the partial write has changed the register.
        if (inst != keeper && compareInstructionOrder(inst, keeper) > 0) followed = true;
      }
      // The pieces can share a register only if the keeper is the value's last instruction, keeps
      // it through one destination and is not bound to its order. Otherwise the kept channels go
      // through a split.
      if (!mustKeepOrder(state, keeper) && keptTimes == 1 && !followed) {
        candidate->partial = true;
        continue;
      }
      for (std::uint32_t d = 0; d < keeper->destinationCount; ++d) {
        const HwArgument* kept = keeper->preservedSources != nullptr ? keeper->preservedSources[d] : nullptr;
        if (kept == nullptr || kept->registerType != REG_TEMPORARY ||
            kept->registerNumber != candidate->chain->registerNumber)
          continue;
        // The block's lists are passed along only if the result is a candidate too; a write to an
        // ordinary value is split without them.
        const bool owned = keeper->destinations[d].registerType == REG_TEMPORARY &&
                           findCandidate(context, keeper->destinations[d].registerNumber) != nullptr;
        splitPartialWriteForCandidate(state, context, owned ? lists : nullptr, keeper, d, false, false);
      }
    }
  }
  // The registers a piece may take are those the value it keeps may take.
  InlineVector<BlockLocalCandidate*, 16> stack;
  // The walk starts from the last piece of each value and goes back to the root. The root is
  // assigned first and fixes the register for the rest, so limits of later pieces have to reach
  // it.
  for (BlockLocalCandidate* c = lists->firstPending; c; c = c->pendingNext)
    if (!c->partial) stack.push_back(c);
  for (std::uint32_t steps = 0; !stack.empty(); ++steps) {
    // A bound on the walk: without it, values that keep each other in a circle would be pushed
    // again and again.
    if (steps > 4 * (state->temporaryCount + 1)) raiseBackendErrorInCore(state);
    BlockLocalCandidate* piece = stack[stack.size() - 1];
    stack.pop_back();
    std::uint32_t d = 0;
    HwInstruction* definition = getDefiningInstruction(piece->chain, &d);
    if (definition == nullptr) raiseBackendErrorInCore(state);
    const HwArgument* kept = definition->preservedSources != nullptr ? definition->preservedSources[d] : nullptr;
    // A definition that passes no channels through is a root, and the walk back ends there.
    if (kept == nullptr || getDestinationPassThroughChannels(state, definition, d) == 0) continue;
    BlockLocalCandidate* keptValue =
        kept->registerType == REG_TEMPORARY ? findCandidate(context, kept->registerNumber) : nullptr;
    if (keptValue == nullptr) raiseBackendErrorInCore(state);
    // Masks 7 and 2 leave 2 for both pieces. Masks 1 and 2 leave nothing, so no register suits
    // both and the partial write is split, after which each piece keeps its own mask.
    const std::uint32_t common = piece->allowedRegisters & keptValue->allowedRegisters;
    if (common != 0) {
      piece->allowedRegisters = keptValue->allowedRegisters = common;
    } else {
      splitPartialWriteForCandidate(state, context, lists, definition, d, true, true);
    }
    stack.push_back(keptValue);
  }
}

namespace {

// A value that stays in its temporary still reaches a reader that only takes the source
// from a block-local register (a three-channel 32-bit dot product's second source, say):
// that read goes through a copy of its own just before the reader, a new candidate whose
// definition, a move, any register can take.
void copyReadsThatNeedBlockLocalRegisters(BackendState* state, BlockLocalAllocationContext* context,
                                          BlockLocalBlockLists* lists, HwBlock* block,
                                          const BlockLocalCandidate* candidate) {
  struct Read {
    HwInstruction* inst;
    std::uint32_t index;
  };
  // Collected first, because each inserted copy changes the source of its reader and with it the
  // chain being walked.
  InlineVector<Read, 4> reads;
  for (const ChainEntry* entry = candidate->chain->firstEntry; entry; entry = entry->next) {
    if (entry->kind != ENTRY_SOURCE || entry->index % ARGUMENTS_PER_SOURCE != 0) continue;
    HwInstruction* inst = getChainEntryInstruction(entry);
    if (inst->block != block || !mustReadFromBlockLocalRegister(state, inst, entry->index / ARGUMENTS_PER_SOURCE))
      continue;
    reads.push_back(Read{inst, entry->index});
  }
  const std::uint32_t format = candidate->chain->dataFormat;
  for (const Read& read : reads) {
    // The copy has the same format on both sides and changes nothing about the value; its purpose
    // is to give this one read a separate short-lived temporary.
    const HwArgument* copy = insertFormatCopy(state, read.inst, ARGUMENT_SOURCE, read.index, format, format, true);
    RegisterChain* value = findRegisterChainOrNone(state, REG_TEMPORARY, copy->registerNumber);
    if (value == nullptr) raiseBackendErrorInCore(state);
    BlockLocalCandidate* copied = createBlockCandidate(state, context, lists, value, value);
    copied->kind = CANDIDATE_OPTIONAL;
    // The copy is written just ahead of its reader, later than the value now in hand, so the loop
    // in assignPendingCandidates still reaches it.
    addPendingCandidate(state, lists, copied);
  }
}

}  // namespace

// Goes through the pending values in order of definition and gives each a register, evicts others
// for it or leaves it in its temporary. The occupants array holds the value that owns each
// register at the current definition.
void assignPendingCandidates(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                             HwBlock* block) {
  const std::uint32_t n = registerLimit(context);
  for (std::uint32_t r = 0; r < MAX_BLOCK_LOCAL_REGISTERS; ++r) context->occupants[r] = nullptr;
  // The head of the list is read anew each time, since evictions, stores and copies add candidates
  // during the loop.
  while (BlockLocalCandidate* candidate = lists->firstPending) {
    if (candidate->assignedRegister != -1 || candidate->state != CANDIDATE_PENDING) raiseBackendErrorInCore(state);
    detachBlockCandidate(state, context, lists, candidate);
    // Declined is the state until a register is found. evictOccupant depends on it to tell the
    // value being placed from one that already has a register.
    candidate->state = CANDIDATE_DECLINED;
    const ChainEntry* defined = candidate->chain->firstEntry;
    if (defined == nullptr || defined->kind != ENTRY_DESTINATION) raiseBackendErrorInCore(state);
    std::uint32_t d = 0;
    HwInstruction* definition = getDefiningInstruction(candidate->chain, &d);
    if (definition == nullptr || definition->block != block) raiseBackendErrorInCore(state);
    const ChainEntry* use = defined->next;
    if (use != nullptr && use->kind != ENTRY_SOURCE && use->kind != ENTRY_PRESERVED_SOURCE)
      raiseBackendErrorInCore(state);
    const std::uint32_t start = getChainEntryPosition(defined);
    // Entries must run in position order with the definition first, because the end of each
    // value's span is read from the chain's last entry.
    if (use != nullptr && getChainEntryPosition(use) <= start) raiseBackendErrorInCore(state);
    for (std::uint32_t r = 0; r < n; ++r) {
      const BlockLocalCandidate* occupant = context->occupants[r];
      // A value last read by the defining instruction ends at an even position just below the
      // write: a read at 10 frees the register for a write at 11.
      if (occupant != nullptr && getChainEntryPosition(occupant->chain->lastEntry) < start)
        context->occupants[r] = nullptr;
    }
    std::int32_t chosen = -1;
    const HwArgument* kept = definition->preservedSources != nullptr ? definition->preservedSources[d] : nullptr;
    if (kept != nullptr) {
      // A partial write keeps the rest of its value in the register that holds it.
      const BlockLocalCandidate* held =
          kept->registerType == REG_TEMPORARY ? findCandidate(context, kept->registerNumber) : nullptr;
      // The kept value must have an allowed register that is free again by now.
      // preparePartialWrites joined only writes that are the last to touch the value, so another
      // occupant here means the two would overlap.
      if (held == nullptr || held->assignedRegister < 0 || static_cast<std::uint32_t>(held->assignedRegister) >= n ||
          ((candidate->allowedRegisters >> held->assignedRegister) & 1) == 0 ||
          context->occupants[held->assignedRegister] != nullptr)
        raiseBackendErrorInCore(state);
      chosen = held->assignedRegister;
    } else if (context->variant->vectorCore && candidate->kind == CANDIDATE_OPTIONAL &&
               candidate->allowedRegisters == context->fullMask &&
               readsOrdinarySourceWhole(state, context, definition)) {
      // A source of the definition stayed in its temporary; so does the result, which
      // halves the definition by register pairs, each half reading that source's pair.
      copyReadsThatNeedBlockLocalRegisters(state, context, lists, block, candidate);
      continue;
    } else if (context->variant->vectorCore && candidate->kind == CANDIDATE_OPTIONAL &&
               candidate->allowedRegisters == context->fullMask &&
               crowdsRequiredSources(state, context, candidate->chain)) {
      // A reader needs the registers for operands that cannot be read from anywhere else.
      // The value stays in its temporary; a reader that takes it only from a block-local
      // register reads a copy made just before it instead.
      copyReadsThatNeedBlockLocalRegisters(state, context, lists, block, candidate);
      continue;
    } else if (chooseBlockLocalRegister(state, context, lists, block, candidate, &chosen) != 0) {
      // A value limited to certain registers has no ordinary place to fall back on, so it must not
      // be declined.
      if (candidate->allowedRegisters != context->fullMask) raiseBackendErrorInCore(state);
      continue;
    }
    context->occupants[chosen] = candidate;
    assignBlockCandidate(state, context, lists, candidate, static_cast<std::uint32_t>(chosen));
  }
}

namespace {

bool isStoreMarkerOpcode(std::uint32_t opcode) {
  return opcode == HwOpcode::OPCODE_257_UNNAMED || opcode == HwOpcode::OPCODE_259_UNNAMED;
}

// A marker to weigh, found again by its value's temporary: an earlier commit may have
// dropped it.
struct MarkerItem {
  // True for a load, whose temporary is the marker's destination; false for a store, whose
  // temporary is the value the marker reads.
  bool load;
  std::uint32_t temporary;
  std::uint32_t uses;
};

// Gives the candidate behind a temporary as long as it stands in one of the lists; other registers
// and values that have left the lists give null.
const BlockLocalCandidate* listedCandidate(const BlockLocalAllocationContext* context, const HwArgument& argument) {
  if (argument.registerType != REG_TEMPORARY) return nullptr;
  const BlockLocalCandidate* candidate = findCandidate(context, argument.registerNumber);
  return candidate != nullptr && candidate->state != CANDIDATE_UNLISTED ? candidate : nullptr;
}

// Checks the value over the whole block and commits when it needs at most `limit`
// transfers there.
void dropMarkersWithin(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                       HwBlock* block, RegisterChain* chain, std::int32_t limit) {
  std::int32_t count = 0;
  if (checkRangeCount(state, context, lists, block, chain, block->firstInstruction, block->lastInstruction, &count) &&
      count <= limit)
    commitRange(state, context, lists, block, chain, block->firstInstruction, block->lastInstruction);
}

struct MarkerGroup {
  HwInstruction* reader;
  std::uint32_t sourceMask;
  // Counts all loads of the reader, although only the first four are recorded. A group of more
  // than four is recognised by this count and skipped.
  std::uint32_t count;
  HwInstruction* markers[4];
};

}  // namespace

// Removes transfers that turn out not to be needed, first by weighing each marker's value alone
// and then by treating loads that feed the same instruction together.
void orderAndAssignMarkers(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                           HwBlock* block) {
  InlineVector<MarkerItem, 16> items;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    if (inst->destinationCount != 1) continue;
    if (isLoadMarkerOpcode(inst->opcode) && listedCandidate(context, inst->destinations[0]) != nullptr) {
      RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, inst->destinations[0].registerNumber);
      items.push_back(MarkerItem{true, inst->destinations[0].registerNumber, countValueUses(state, chain)});
    } else if (isStoreMarkerOpcode(inst->opcode) && inst->sourceCount >= 1 &&
               inst->sources[0].registerType == REG_TEMPORARY &&
               (inst->destinations[0].registerType == REG_BLOCK_LOCAL ||
                listedCandidate(context, inst->destinations[0]) != nullptr)) {
      RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, inst->sources[0].registerNumber);
      // A store whose value has no definition cannot be moved into its register, so it is not
      // weighed.
      if (chain == nullptr || getDefiningInstruction(chain, nullptr) == nullptr) continue;
      items.push_back(MarkerItem{false, inst->sources[0].registerNumber, countValueUses(state, chain)});
    }
  }
  // Values with fewest readers first; equal ones in block order.
  for (std::size_t i = 1; i < items.size(); ++i)
    for (std::size_t j = i; j > 0 && items[j - 1].uses > items[j].uses; --j) {
      const MarkerItem swapped = items[j];
      items[j] = items[j - 1];
      items[j - 1] = swapped;
    }
  for (const MarkerItem& item : items) {
    // Looked up again by number, since a commit for an earlier item may have removed the chain,
    // the candidate or the marker.
    RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, item.temporary);
    if (chain == nullptr) continue;
    const BlockLocalCandidate* candidate = findCandidate(context, item.temporary);
    if (item.load) {
      const HwInstruction* load = getDefiningInstruction(chain, nullptr);
      if (load == nullptr || !isLoadMarkerOpcode(load->opcode) || candidate == nullptr ||
          candidate->state == CANDIDATE_UNLISTED)
        continue;
      if (candidate->chain != chain) raiseBackendErrorInCore(state);
      // The load's own saving is already part of the count, so the limit of 0 accepts a commit
      // that adds no transfers on balance.
      dropMarkersWithin(state, context, lists, block, chain, 0);
    } else {
      const HwInstruction* marker = candidate != nullptr ? candidate->marker : nullptr;
      if (marker == nullptr || candidate->state == CANDIDATE_UNLISTED) continue;
      if (marker->block != block || marker->destinationCount != 1 || marker->sourceCount < 1)
        raiseBackendErrorInCore(state);
      // A store is given more room: the net count may reach the number of channel groups it
      // writes, 1 or 2 when channels are live.
      const auto limit = static_cast<std::int32_t>(countChannelGroups(context->variant, marker->liveMasks[0]));
      dropMarkersWithin(state, context, lists, block, chain, limit);
    }
  }

  // Loads read by one instruction together, which a split of the instruction may read in
  // place.
  InlineVector<MarkerGroup, 8> groups;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    if (inst->opcode != HwOpcode::LOAD_MARKER && inst->opcode != HwOpcode::OPERAND_LOAD_MARKER) continue;
    if (inst->destinationCount != 1 || inst->destinations[0].registerType != REG_TEMPORARY)
      raiseBackendErrorInCore(state);
    void* owner = nullptr;
    std::uint32_t kind = 0;
    std::uint32_t index = 0;
    // The load must have one use, as an ordinary source. With a second use it would still be
    // needed after the reader has been changed.
    if (!getSoleUseOfDestination(state, &inst->destinations[0], &owner, &kind, &index) || kind != ENTRY_SOURCE)
      continue;
    auto* reader = static_cast<HwInstruction*>(owner);
    // The reader has to produce one result that is block-local already or still competes for such
    // a register; other readers are left alone.
    if (reader->destinationCount != 1 || (reader->destinations[0].registerType != REG_BLOCK_LOCAL &&
                                          listedCandidate(context, reader->destinations[0]) == nullptr))
      continue;
    if (index >= 32) raiseBackendErrorInCore(state);
    MarkerGroup* group = nullptr;
    for (MarkerGroup& g : groups)
      if (g.reader == reader) group = &g;
    if (group == nullptr) {
      groups.push_back(MarkerGroup{reader, 0, 0, {}});
      group = &groups[groups.size() - 1];
    }
    group->sourceMask |= 1u << index;
    if (group->count < 4) group->markers[group->count] = inst;
    ++group->count;
  }
  for (const MarkerGroup& group : groups) {
    // One load alone was weighed above, and a larger group than four has markers that were not
    // recorded.
    if (group.count < 2 || group.count > 4) continue;
    const BlockLocalVariant* variant = context->variant;
    if (variant == nullptr || variant->tryMarkerPairing == nullptr) break;
    HwInstruction* reader = group.reader;
    bool paired = variant->tryMarkerPairing(state, context, lists, reader, group.sourceMask, true);
    // A second attempt, with the last argument false, is made for a result that is not yet
    // block-local and could itself do without a register at a net count below 2.
    if (!paired && reader->destinations[0].registerType != REG_BLOCK_LOCAL) {
      RegisterChain* written = findRegisterChainOrNone(state, REG_TEMPORARY, reader->destinations[0].registerNumber);
      std::int32_t count = 0;
      if (written != nullptr &&
          checkRangeCount(state, context, lists, block, written, block->firstInstruction, block->lastInstruction,
                          &count) &&
          count < 2)
        paired = variant->tryMarkerPairing(state, context, lists, reader, group.sourceMask, false);
    }
    if (!paired) continue;
    for (std::uint32_t k = 0; k < group.count; ++k) {
      HwInstruction* marker = group.markers[k];
      BlockLocalCandidate* loaded = const_cast<BlockLocalCandidate*>(listedCandidate(context, marker->destinations[0]));
      // The candidate leaves the lists before its defining load is freed, so that no list entry
      // refers to a removed instruction.
      if (loaded != nullptr) detachBlockCandidate(state, context, lists, loaded);
      removeInstruction(state, block, marker);
      freeInstruction(state, marker);
    }
  }
}

// A last look at the optional values that did get a register: those that can live in their
// temporary at no net cost give it back.
void releaseUnneededAssignments(BackendState* state, BlockLocalAllocationContext* context,
                                BlockLocalBlockLists* lists, HwBlock* block) {
  // A commit may take other assigned pieces of the same value along.
  InlineVector<BlockLocalCandidate*, 16> assigned;
  for (BlockLocalCandidate* c = lists->firstAssigned; c; c = c->pendingNext) {
    if (c->state != CANDIDATE_ASSIGNED) raiseBackendErrorInCore(state);
    if (c->kind == CANDIDATE_OPTIONAL) assigned.push_back(c);
  }
  for (BlockLocalCandidate* c : assigned) {
    // An earlier commit in this loop may have detached this value as a piece of the one it
    // handled.
    if (c->state != CANDIDATE_ASSIGNED) continue;
    // Read before the commit, so the right slot can be cleared once the value has been detached.
    const std::int32_t r = c->assignedRegister;
    dropMarkersWithin(state, context, lists, block, c->chain, 0);
    if (c->state == CANDIDATE_ASSIGNED) continue;
    if (r >= 0 && context->occupants[r] == c) context->occupants[r] = nullptr;
    c->assignedRegister = -1;
  }
}

// Counts pending values that are defined before the position and still needed there. For a value
// from 11 to 20, position 20 counts only when inclusive is set. Without counting, the first hit
// returns 1, which answers whether there is one at all.
std::uint32_t countCandidatesLiveAcross(BackendState*, std::uint32_t position, const BlockLocalBlockLists* lists,
                                        bool inclusive, bool counting, const HwInstruction* excluded) {
  std::uint32_t count = 0;
  for (const BlockLocalCandidate* c = lists->firstPending; c; c = c->pendingNext) {
    const ChainEntry* first = c->chain->firstEntry;
    const ChainEntry* last = c->chain->lastEntry;
    // Values defined by the excluded instruction are passed over, so a caller can ask about the
    // others.
    if (first == nullptr || (excluded != nullptr && getChainEntryInstruction(first) == excluded)) continue;
    const std::uint32_t start = getChainEntryPosition(first);
    const std::uint32_t end = getChainEntryPosition(last);
    if (start >= position || (inclusive ? position > end : position >= end)) continue;
    if (!counting) return 1;
    ++count;
  }
  return count;
}

// Gives block-local registers that the block already uses new temporaries, so that their values go
// through the same assignment as the rest. Each one is tied to the register it came from.
void createAlreadyBlockLocalCandidates(BackendState* state, BlockLocalAllocationContext* context,
                                       BlockLocalBlockLists* lists, HwBlock* block) {
  const std::uint32_t n = registerLimit(context);
  for (std::uint32_t i = 0; i < n; ++i) {
    RegisterChain* chain = findRegisterChain(state, REG_BLOCK_LOCAL, i, block);
    if (chain == nullptr) continue;
    HwArgument current;
    bool defined = false;
    for (ChainEntry* entry = chain->firstEntry; entry;) {
      // Fetched first, as the rewrite moves the entry into another chain.
      ChainEntry* next = entry->next;
      entryInstructionIn(state, entry, block);
      // Each definition starts a value of its own.
      const bool starts = entry->kind == ENTRY_DESTINATION;
      if (starts) {
        makeRegisterArgument(state, REG_TEMPORARY, newTemporary(state), FORMAT_WORD, &current);
        defined = true;
      } else if (!defined) {
        // A read ahead of the first definition would have no value to belong to, since block-local
        // contents do not come in from other blocks.
        raiseBackendErrorInCore(state);
      }
      rewriteArgumentRegister(state, chain, entry, &current);
      // The candidate is made after the rewrite because the new temporary's chain has the
      // definition only from then on.
      if (starts) {
        RegisterChain* value = findRegisterChainOrNone(state, REG_TEMPORARY, current.registerNumber);
        BlockLocalCandidate* candidate = createBlockCandidate(state, context, lists, value, value);
        candidate->kind = CANDIDATE_ALREADY_BLOCK_LOCAL;
        // A mask with a single bit: register 2 gives 4. The value can therefore get no register
        // but the one it had.
        candidate->allowedRegisters = 1u << i;
        addPendingCandidate(state, lists, candidate);
      }
      entry = next;
    }
  }
}

// Replaces the temporaries of the assigned values by their block-local registers and empties the
// lists and the occupants for the next block. The register numbers are final here, so it has to
// follow the steps that still evict or release values.
void rewriteAssignedCandidates(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                               HwBlock* block) {
  const bool vectorCore = context->variant != nullptr && context->variant->vectorCore;
  for (BlockLocalCandidate* c = lists->firstAssigned; c;) {
    BlockLocalCandidate* next = c->pendingNext;
    if (c->state != CANDIDATE_ASSIGNED || c->assignedRegister < 0 ||
        static_cast<std::uint32_t>(c->assignedRegister) >= registerLimit(context))
      raiseBackendErrorInCore(state);
    RegisterChain* chain = c->chain;
    const std::uint32_t format = chain->dataFormat;
    // The vector core's block-local registers hold 16-bit values as they hold 32-bit ones.
    const bool halfOnVector = vectorCore && format == FORMAT_HALF;
    HwArgument local;
    makeRegisterArgument(state, REG_BLOCK_LOCAL, static_cast<std::uint32_t>(c->assignedRegister),
                         halfOnVector ? FORMAT_WORD : format, &local);
    for (ChainEntry* entry = chain->firstEntry; entry;) {
      ChainEntry* following = entry->next;
      HwInstruction* inst = entryInstructionIn(state, entry, block);
      // The register is now named as a 32-bit one, so the format recorded in the reader's
      // parameters has to change with it. Slot 10 belongs to source 2, whose format is in word 14;
      // a word that does not say 16-bit there is an error.
      if (halfOnVector && entry->kind == ENTRY_SOURCE &&
          (getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS) != 0) {
        if (entry->index % ARGUMENTS_PER_SOURCE != 0 || inst->params == nullptr ||
            paramWords(inst)[12 + entry->index / ARGUMENTS_PER_SOURCE] != FORMAT_HALF)
          raiseBackendErrorInCore(state);
        paramWords(inst)[12 + entry->index / ARGUMENTS_PER_SOURCE] = FORMAT_WORD;
      }
      rewriteArgumentRegister(state, chain, entry, &local);
      entry = following;
    }
    // The candidate is done: its entries belong to the block-local register's chain now, and its
    // links are cleared because the lists are rebuilt from empty.
    c->state = CANDIDATE_UNLISTED;
    c->pendingPrevious = c->pendingNext = nullptr;
    c->registerNext = nullptr;
    c = next;
  }
  lists->firstAssigned = lists->lastAssigned = nullptr;
  for (std::uint32_t r = 0; r < MAX_BLOCK_LOCAL_REGISTERS; ++r) {
    context->registerLists[r] = nullptr;
    context->occupants[r] = nullptr;
  }
}

// Turns the markers that are left into real instructions, once nothing weighs or moves them any
// more. Markers dropped earlier have left the block and cost nothing.
void lowerBlockMarkers(BackendState* state, const BlockLocalVariant* variant, HwBlock* block) {
  HwInstruction* next = nullptr;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = next) {
    // Read before the switch, since the variant's lowering may replace or remove the marker.
    next = inst->blockNext;
    switch (inst->opcode) {
      case HwOpcode::OPCODE_257_UNNAMED: variant->lowerStoreMarker(state, inst); break;
      case HwOpcode::LOAD_MARKER: variant->lowerLoadMarker(state, inst); break;
      case HwOpcode::OPCODE_259_UNNAMED:
      case HwOpcode::OPCODE_260_UNNAMED: setOpcode(state, inst, HwOpcode::MOVE); break;
      // The parameters are kept because they describe how the copied operand is read, and the
      // vector move reads it the same way.
      case HwOpcode::OPERAND_LOAD_MARKER: changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_MOVE); break;
      default: break;
    }
  }
}

}  // namespace vorna
