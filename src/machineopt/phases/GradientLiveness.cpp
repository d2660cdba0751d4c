// Gradient liveness: a backward walk that marks every instruction no gradient computation
// depends on as skippable, and the synchronisation marks in front of gradient instructions.
#include "machineopt/phases/GradientLiveness.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machine/ProgramDescription.h"
#include "machine/RegisterUseSet.h"

namespace vorna {
namespace {

// Tested in `state->flags`. When set, computeGradientLiveness treats predicate 1 as read at the
// exits of the main function.
constexpr std::uint32_t STATE_HOLDS_KILL = 1u << 14;
constexpr std::uint32_t STATE_NO_GRADIENT_SYNC = 1u << 28;
// Tested in `state->optionBits`, unlike the two constants above, which are bits of `state->flags`.
constexpr std::uint32_t OPTION_NO_GRADIENT_ANALYSIS = 1u << 23;

// Descriptor flag word 0 bits read here.
constexpr std::uint32_t D0_ASYNCHRONOUS_READ = 1u << 4;
constexpr std::uint32_t D0_MEMORY_WRITE = 1u << 5;
// Without this bit an instruction cannot end a liveness walk with INST_SKIPPABLE set, whether or
// not its results are needed.
constexpr std::uint32_t D0_SKIPPABLE = 1u << 10;
constexpr std::uint32_t D0_SYNC_CARRIER = 1u << 12;
// Has an effect here in two pairings: with D0_ASYNCHRONOUS_READ the walk tests the instruction's
// memory area, with D0_MEMORY_WRITE it marks that area.
constexpr std::uint32_t D0_MEMORY_AREA = 1u << 19;
constexpr std::uint32_t D0_FOUR_PREDICATES = 1u << 23;
// Descriptor flag word 1 bits read here.
constexpr std::uint32_t D1_PREDICATE_RESULT = 1u << 12;
// The sources of such an instruction become needed even when the instruction itself stays
// skippable.
constexpr std::uint32_t D1_READS_FOR_GRADIENTS = 1u << 17;

constexpr std::uint32_t MEMORY_PARAM_CLASS = 12;

// Rounds up, so 32 bits take one word, 33 take two and 0 take none. The parameter is 64 bits wide
// so that four bits per register cannot wrap for a large register count.
std::uint32_t wordsFor(std::uint64_t bits) { return static_cast<std::uint32_t>((bits + 31) / 32); }

// Reads from a single word, so the field must not cross a word boundary. The callers ask for one
// bit, or for four bits at a multiple of four: register 9 starts at bit 36, which is word 1, shift
// 4.
std::uint32_t getBits(const std::uint32_t* words, std::uint32_t bit, std::uint32_t width) {
  return (words[bit / 32] >> (bit % 32)) & ((1u << width) - 1);
}

void orBits(std::uint32_t* words, std::uint32_t bit, std::uint32_t value) { words[bit / 32] |= value << (bit % 32); }

// Clears just the bits set in `value`, so a partial write mask leaves the other channels live.
// Mask 0x3 for register 9 clears bits 4 and 5 of word 1 and keeps bits 6 and 7.
void clearBits(std::uint32_t* words, std::uint32_t bit, std::uint32_t value) {
  words[bit / 32] &= ~(value << (bit % 32));
}

// Lengths in 32-bit words of the four arrays of a record. Allocation, copy, merge and comparison
// each recompute them through sizesOf, so the counts behind them must not change while a record is
// in use.
struct RecordSizes {
  std::uint32_t temporaries, arrayElements, blockLocals, memoryAreas;
};

// Temporaries and block locals take one bit per channel, four per register; array elements and
// memory areas take one bit each. Ten temporaries give 40 bits, hence two words. Without services
// the last two kinds have zero words, and code that would index them raises an error first.
RecordSizes sizesOf(const BackendState* state, const GradientLivenessServices* services) {
  return RecordSizes{wordsFor(std::uint64_t{state->temporaryCount} * 4),
                     wordsFor(services ? services->arrayElementCount : 0),
                     wordsFor(std::uint64_t{state->internalRegisterCount} * 4),
                     wordsFor(services ? services->memoryAreaCount : 0)};
}

void copyWords(std::uint32_t* to, const std::uint32_t* from, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) to[i] = from[i];
}

void orWords(std::uint32_t* to, const std::uint32_t* from, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) to[i] |= from[i];
}

// True for zero words, so an array that a record does not use never counts as a difference.
bool sameWords(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A block that counts calls must begin with a CALL; an empty block or another first opcode is an
// internal error.
bool isCallOnlyBlock(BackendState* state, const HwBlock* block) {
  if (block->blockCallCount == 0) return false;
  const HwInstruction* first = block->firstInstruction;
  if (first == nullptr || first->opcode != HwOpcode::CALL) raiseBackendErrorInCore(state);
  return true;
}

const HwOpcodeDescriptor& descriptorOf(BackendState* state, const HwInstruction* inst) {
  return getOpcodeDescriptor(state, inst->opcode);
}

// Takes the area number from parameter word 7, after checking that the parameter class gives that
// word this meaning. The range check matters because the result is used directly as a bit index
// into `memoryAreas`.
std::uint32_t memoryAreaOf(BackendState* state, const GradientLivenessServices* services, const HwInstruction* inst) {
  const std::uint32_t* words = paramWords(inst);
  if (descriptorOf(state, inst).paramClass != MEMORY_PARAM_CLASS || words == nullptr) raiseBackendErrorInCore(state);
  const std::uint32_t area = words[7];
  if (services == nullptr || area >= services->memoryAreaCount) raiseBackendErrorInCore(state);
  return area;
}

// True only on cores with bit 0 of errata word 1 set, and only if the optional callback places the
// block behind the split point. A null errata table, null services or a null callback all give
// false.
bool afterSplitWithSampleRatePhase(BackendState* state, const GradientLivenessServices* services,
                                   const HwBlock* block) {
  const bool sampleRateRefused = state->coreErrata != nullptr && (state->coreErrata[1] & 1) != 0;
  return sampleRateRefused && services && services->isBlockAfterSplitPoint &&
         services->isBlockAfterSplitPoint(state, block) != 0;
}

// A needed instruction in the sample-rate phase ends the compile.
void noteNeeded(BackendState* state, const GradientLivenessServices* services, const HwBlock* block,
                HwInstruction* inst) {
  if (afterSplitWithSampleRatePhase(state, services, block))
    raiseBackendError(state, BACKEND_ERROR_USER, "No gradient instructions are allowed in the sample rate phase",
                      __FILE__, __LINE__);
  // Takes back the mark that walkInstruction may have set just before, or that an earlier visit
  // with less liveness left behind.
  inst->flags &= ~INST_SKIPPABLE;
}

// Asks whether a result is wanted after the instruction. Temporaries and block locals are compared
// by channel: live channels 0b0100 against write mask 0b0011 give no overlap, so the write is not
// needed. The other register kinds are tested whole, and a missing write mask table counts as all
// four channels.
bool isDestinationNeeded(BackendState* state, const GradientLivenessServices* services,
                         const GradientLivenessRecord& record, const HwInstruction* inst, std::uint32_t d) {
  const HwArgument& destination = inst->destinations[d];
  const std::uint32_t mask = inst->writeMasks ? inst->writeMasks[d] & 0xF : 0xF;
  const std::uint32_t n = destination.registerNumber;
  switch (destination.registerType) {
    case REG_TEMPORARY:
      if (n >= state->temporaryCount) raiseBackendErrorInCore(state);
      return (getBits(record.temporaries, 4 * n, 4) & mask) != 0;
    case REG_INDEX:
      if (n > 1) raiseBackendErrorInCore(state);
      return ((record.indexRegistersNeeded >> n) & 1) != 0;
    case REG_BLOCK_LOCAL:
      if (n >= state->internalRegisterCount) raiseBackendErrorInCore(state);
      return (getBits(record.blockLocals, 4 * n, 4) & mask) != 0;
    case REG_PREDICATE:
      if (n > 3) raiseBackendErrorInCore(state);
      return ((record.predicatesNeeded >> n) & 1) != 0;
    case REG_ARRAY_ELEMENT:
      if (services == nullptr || n >= services->arrayElementCount || record.arrayElements == nullptr)
        raiseBackendErrorInCore(state);
      return getBits(record.arrayElements, n, 1) != 0;
    default:
      return false;
  }
}

// An indexed argument reads its index register even when the argument is a destination, so the
// register must be live before the instruction. Only index registers 0 and 1 are accepted.
void markIndexRegister(BackendState* state, GradientLivenessRecord* record, const HwArgument& argument) {
  if (argument.indexType == NO_INDEX_REGISTER) return;
  if (argument.indexType != REG_INDEX || argument.indexNumber > 1) raiseBackendErrorInCore(state);
  record->indexRegistersNeeded |= 1u << argument.indexNumber;
}

// Passed through the block solver as an untyped pointer. `functionRecords` is indexed by function
// index and gathers liveness at calls; `exitRecord` is the state assumed behind each block without
// successors.
struct TransferContext {
  const GradientLivenessServices* services;
  GradientLivenessRecord* functionRecords;
  GradientLivenessRecord* exitRecord;
};

// Must cover every field the transfer can change, because its result decides whether the transfer
// reports a change. A field left out could let the solver stop before that field has settled.
bool recordsEqual(const RecordSizes& sizes, const GradientLivenessRecord& a, const GradientLivenessRecord& b) {
  return sameWords(a.temporaries, b.temporaries, sizes.temporaries) &&
         sameWords(a.arrayElements, b.arrayElements, sizes.arrayElements) &&
         a.indexRegistersNeeded == b.indexRegistersNeeded && sameWords(a.blockLocals, b.blockLocals, sizes.blockLocals) &&
         sameWords(a.memoryAreas, b.memoryAreas, sizes.memoryAreas) && a.predicatesNeeded == b.predicatesNeeded &&
         a.predicatesRead == b.predicatesRead;
}

// Declared ahead because the calls form a ring: the transfer walks instructions, a CALL solves its
// callee, and that solve runs the transfer on the callee's blocks.
void walkInstruction(BackendState* state, const TransferContext& context, HwBlock* block, HwInstruction* inst,
                     GradientLivenessRecord* live);

// `ownData` holds the state at the block's start from the previous visit, and `successorData` the
// start states of its successors. The record is rebuilt in place, first as the state at the
// block's end, then walked backward into the state at its start. Returns 1 if that differs from
// the previous visit.
std::uint32_t transferGradientLiveness(BackendState* state, HwBlock* block, void* ownData, void** successorData,
                                       void* contextData) {
  const TransferContext& context = *static_cast<TransferContext*>(contextData);
  const GradientLivenessServices* services = context.services;
  auto* live = static_cast<GradientLivenessRecord*>(ownData);
  GradientLivenessRecord before{};
  initGradientLivenessRecord(state, services, &before);
  copyGradientLivenessRecord(state, services, &before, live);

  // The state at the block's end.
  if (block->successorCount == 0) {
    // The function ends here, so what is live is whatever the caller of the solve said is live
    // behind the function.
    copyGradientLivenessRecord(state, services, live, context.exitRecord);
  } else {
    std::uint32_t start = 0;
    bool selfFound = false;
    // A block that is its own successor finds its own record among the inputs, and copying
    // successor 0 over it would lose that input. In that case the old contents stay and all
    // successors are ORed in. With successors {A, self}, A is merged and self is skipped; with {A,
    // B}, A is copied and B merged.
    for (std::uint32_t j = 0; j < block->successorCount && !selfFound; ++j) selfFound = successorData[j] == live;
    if (!selfFound) {
      copyGradientLivenessRecord(state, services, live, static_cast<GradientLivenessRecord*>(successorData[0]));
      start = 1;
    }
    for (std::uint32_t j = start; j < block->successorCount; ++j)
      mergeGradientLiveness(state, services, live, static_cast<GradientLivenessRecord*>(successorData[j]));
  }

  // With divergent branches in the program, a branch condition counts as needed. It is read at the
  // block's end, so it is marked before the instructions are walked. Blocks behind the split point
  // are left out on affected cores, since a needed definition there would make noteNeeded raise a
  // user error.
  if (state->divergentBranchCount != 0) {
    switch (block->terminatorKind) {
      case TERMINATOR_EXIT:
      case TERMINATOR_JUMP:
        break;
      case TERMINATOR_BRANCH:
        if (!afterSplitWithSampleRatePhase(state, services, block))
          markArgumentGradientLive(state, services, live, &block->condition, 0xF);
        break;
      default:
        raiseBackendErrorInCore(state);
    }
  }

  for (HwInstruction* inst = block->lastInstruction; inst; inst = inst->blockPrevious)
    walkInstruction(state, context, block, inst, live);

  const bool changed = !recordsEqual(sizesOf(state, services), *live, before);
  freeGradientLivenessRecord(state, &before);
  return changed ? 1 : 0;
}

// Turns the liveness behind `inst` into the liveness in front of it and updates its flags on the
// way. The order matters: need is judged first, then definitions end liveness, then reads start
// it. An instruction that reads and writes temporary 2 thus leaves the channels it reads live in
// front of it.
void walkInstruction(BackendState* state, const TransferContext& context, HwBlock* block, HwInstruction* inst,
                     GradientLivenessRecord* live) {
  const GradientLivenessServices* services = context.services;
  const HwOpcodeDescriptor& descriptor = descriptorOf(state, inst);

  if (inst->opcode == HwOpcode::CALL) {
    inst->flags &= ~INST_PREDICATES_UNREAD;
    const auto* call = static_cast<const CallParams*>(inst->params);
    HwFunction* callee = call ? call->callee : nullptr;
    if (callee == nullptr || callee->index >= state->functionCount) raiseBackendErrorInCore(state);
    // Adds what is live behind this call to the callee's own record, which computeGradientLiveness
    // uses when it solves the callee by itself.
    mergeGradientLiveness(state, services, &context.functionRecords[callee->index], live);
    if (inst->predicateCount != 0) raiseBackendErrorInCore(state);
    // Here the callee is solved for this call alone. `live` goes in as the state at the callee's
    // exits and comes back as the state at its entry, which is the state in front of the call.
    solveGradientLivenessOfFunction(state, services, context.functionRecords, callee, live);
    return;
  }
  // An instruction due for removal neither defines nor reads anything for this analysis, and its
  // flags stay as they are.
  if (inst->flags & INST_REMOVAL_MARK) return;
  // A block can be visited several times with growing liveness, so the flag is decided afresh on
  // each visit.
  inst->flags &= ~INST_PREDICATES_UNREAD;

  // Is the instruction needed?
  bool needed = false;
  // Asynchronous reads count as needed whatever their results are used for, unless the core has
  // feature 29.
  const bool asynchronousWaits =
      (descriptor.flags0 & D0_ASYNCHRONOUS_READ) && !hasCoreFeature1(state->core, 29);
  // `needed` stays false on this path: an instruction that can't be skipped does not by that alone
  // make its sources needed for gradients.
  if ((descriptor.flags0 & D0_SKIPPABLE) == 0) {
    inst->flags &= ~(INST_SKIPPABLE | INST_PREDICATES_UNREAD);
  } else if (inst->opcode == HwOpcode::TEXTURE_SAMPLE || inst->opcode == HwOpcode::TEXTURE_SAMPLE_BIAS ||
             asynchronousWaits) {
    needed = true;
    noteNeeded(state, services, block, inst);
  } else {
    // Skippable is the starting assumption; noteNeeded withdraws it if one of the tests below
    // finds a use.
    inst->flags |= INST_SKIPPABLE;
    if ((descriptor.flags0 & D0_MEMORY_AREA) && (descriptor.flags0 & D0_ASYNCHRONOUS_READ)) {
      const std::uint32_t area = memoryAreaOf(state, services, inst);
      // The walk runs backward, so a set bit means that a write to the same area can follow this
      // read. Such a read is kept even if its destinations are not live.
      if (getBits(live->memoryAreas, area, 1)) needed = true;
    }
    for (std::uint32_t d = 0; d < inst->destinationCount && !needed; ++d) {
      // With parameter word 13 nonzero, destination 0 of this opcode does not count as a reason to
      // keep it; further destinations still do.
      if (d == 0 && inst->opcode == HwOpcode::OPCODE_26_UNNAMED && paramWords(inst) && paramWords(inst)[13] != 0)
        continue;
      needed = isDestinationNeeded(state, services, *live, inst, d);
    }
    if (needed) noteNeeded(state, services, block, inst);
  }

  // Predicate results nobody reads.
  if ((descriptor.flags1 & D1_PREDICATE_RESULT) && (inst->flags & INST_SKIPPABLE) && state->divergentBranchCount == 0) {
    if ((descriptor.flags0 & D0_FOUR_PREDICATES) && inst->destinationCount == 4) {
      bool anyRead = false;
      for (std::uint32_t d = 0; d < 4; ++d) {
        const HwArgument& destination = inst->destinations[d];
        if (destination.registerType == REG_NO_CHANNELS) continue;
        if (destination.registerType != REG_PREDICATE) raiseBackendErrorInCore(state);
        // The comparison with 32 keeps the shift in range. With `predicatesRead` at 0b0100, a
        // destination naming predicate 2 is enough to keep the whole group from being marked.
        if (destination.registerNumber < 32 && ((live->predicatesRead >> destination.registerNumber) & 1)) anyRead = true;
      }
      if (!anyRead) inst->flags |= INST_PREDICATES_UNREAD;
    } else if (inst->destinationCount == 1) {
      const HwArgument& destination = inst->destinations[0];
      const std::uint32_t n = destination.registerNumber;
      // A number of 32 or more has no bit in the mask and counts as unread.
      if (n >= 32 || ((live->predicatesRead >> n) & 1) == 0) inst->flags |= INST_PREDICATES_UNREAD;
    }
  }

  // Definitions end liveness, unless predicated.
  if (inst->predicateCount == 0) {
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      const HwArgument& destination = inst->destinations[d];
      const std::uint32_t n = destination.registerNumber;
      const std::uint32_t mask = inst->writeMasks ? inst->writeMasks[d] & 0xF : 0xF;
      // Array elements and memory areas have no case here: once live in a walk, they stay live up
      // to the start of the block.
      switch (destination.registerType) {
        case REG_INDEX:
          if (n > 1) raiseBackendErrorInCore(state);
          live->indexRegistersNeeded &= ~(1u << n);
          break;
        case REG_PREDICATE:
          if (n > 3) raiseBackendErrorInCore(state);
          live->predicatesNeeded &= ~(1u << n);
          live->predicatesRead &= ~(1u << n);
          break;
        case REG_TEMPORARY:
          if (n >= state->temporaryCount) raiseBackendErrorInCore(state);
          // Only the channels actually written stop being live; the rest still come from an
          // earlier definition.
          clearBits(live->temporaries, 4 * n, mask);
          break;
        case REG_BLOCK_LOCAL:
          if (n >= state->internalRegisterCount) raiseBackendErrorInCore(state);
          clearBits(live->blockLocals, 4 * n, mask);
          break;
        default:
          break;
      }
    }
  }

  // Predicate reads.
  for (std::uint32_t p = 0; p < inst->predicateCount; ++p) {
    const HwArgument* predicate = inst->predicates ? inst->predicates[p] : nullptr;
    if (predicate == nullptr || predicate->registerType != REG_PREDICATE) continue;
    if (predicate->registerNumber > 3) raiseBackendErrorInCore(state);
    live->predicatesRead |= 1u << predicate->registerNumber;
  }
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    const HwArgument& source = inst->sources[i];
    if (source.registerType != REG_PREDICATE) continue;
    if (source.registerNumber > 3) raiseBackendErrorInCore(state);
    live->predicatesRead |= 1u << source.registerNumber;
  }

  // What a needed or gradient instruction reads becomes needed.
  if (needed || isGradientInstruction(inst) || (descriptor.flags1 & D1_READS_FOR_GRADIENTS)) {
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      const HwArgument* old = inst->preservedSources ? inst->preservedSources[d] : nullptr;
      // A value preserved for a destination must be that very register; any other pairing is an
      // internal error.
      if (old != nullptr && !isSameArgument(old, &inst->destinations[d])) raiseBackendErrorInCore(state);
      markIndexRegister(state, live, inst->destinations[d]);
    }
    for (std::uint32_t p = 0; p < inst->predicateCount; ++p) {
      const HwArgument* predicate = inst->predicates ? inst->predicates[p] : nullptr;
      // Guarding predicates enter `predicatesNeeded` here, in addition to `predicatesRead` above,
      // so the instructions that compute them are kept as well.
      if (predicate != nullptr && predicate->registerType != REG_NONE)
        markArgumentGradientLive(state, services, live, predicate, 0xF);
    }
    // Limits need to the channels the instruction really reads from each source, so writers of
    // other channels can stay skippable.
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i)
      markArgumentGradientLive(state, services, live, &inst->sources[i], getSourceReadMask(state, inst, i));
  }

  // Comes after the area test above, so an instruction that both reads and writes an area isn't
  // kept by its own write within the same step. A loop can still carry the mark round to it.
  if ((descriptor.flags0 & D0_MEMORY_AREA) && (descriptor.flags0 & D0_MEMORY_WRITE))
    orBits(live->memoryAreas, memoryAreaOf(state, services, inst), 1);
}

// Filter handed to canMoveInstructionUp by placeGradientSyncBefore; the other instruction and the
// context pointer play no part in the choice.
std::uint32_t acceptSyncCandidate(BackendState* state, HwInstruction* candidate, HwInstruction*, void*) {
  return isGradientSyncCandidate(state, candidate) ? 1 : 0;
}

void markSkippableCallback(BackendState* state, HwBlock* block, void*) {
  if (!isCallOnlyBlock(state, block)) markSkippableByDescriptor(state, block);
}

void markFunctionSkippable(BackendState* state, HwFunction* function) {
  for (std::uint32_t b = 0; b < function->blockCount; ++b) markSkippableCallback(state, function->blocks[b], nullptr);
}

}  // namespace

// Changes one bit in either direction, whereas orBits and clearBits take a field of several bits
// and work one way.
void setBitInWords(std::uint32_t* words, std::uint32_t bit, std::uint32_t value) {
  if (value)
    words[bit / 32] |= 1u << (bit % 32);
  else
    words[bit / 32] &= ~(1u << (bit % 32));
}

// Overwrites the array pointers without releasing them, so a record in use must go through
// freeGradientLivenessRecord before it is initialised again.
void initGradientLivenessRecord(BackendState* state, const GradientLivenessServices* services,
                                GradientLivenessRecord* record) {
  const RecordSizes sizes = sizesOf(state, services);
  *record = GradientLivenessRecord{};
  record->temporaries = allocateBackendArray<std::uint32_t>(state, sizes.temporaries);
  record->arrayElements = allocateBackendArray<std::uint32_t>(state, sizes.arrayElements);
  record->blockLocals = allocateBackendArray<std::uint32_t>(state, sizes.blockLocals);
  record->memoryAreas = allocateBackendArray<std::uint32_t>(state, sizes.memoryAreas);
}

// Releases the four arrays but not the record itself. The pointers keep their old values, so the
// record needs a new initialisation before further use.
void freeGradientLivenessRecord(BackendState* state, GradientLivenessRecord* record) {
  freeBackendBlock(state, record->temporaries);
  freeBackendBlock(state, record->arrayElements);
  freeBackendBlock(state, record->blockLocals);
  freeBackendBlock(state, record->memoryAreas);
}

// Copies contents, not pointers, so both records keep their own arrays. Both must have been
// initialised with the same register counts and services, as the lengths are computed once for the
// two.
void copyGradientLivenessRecord(BackendState* state, const GradientLivenessServices* services,
                                GradientLivenessRecord* to, const GradientLivenessRecord* from) {
  if (to == from) return;
  const RecordSizes sizes = sizesOf(state, services);
  copyWords(to->temporaries, from->temporaries, sizes.temporaries);
  copyWords(to->arrayElements, from->arrayElements, sizes.arrayElements);
  to->predicatesNeeded = from->predicatesNeeded;
  to->predicatesRead = from->predicatesRead;
  to->indexRegistersNeeded = from->indexRegistersNeeded;
  copyWords(to->blockLocals, from->blockLocals, sizes.blockLocals);
  copyWords(to->memoryAreas, from->memoryAreas, sizes.memoryAreas);
}

// Forms the union of both records in `to`. Bits are only added, so something live on one path
// stays live in the result.
void mergeGradientLiveness(BackendState* state, const GradientLivenessServices* services, GradientLivenessRecord* to,
                           const GradientLivenessRecord* from) {
  if (to == from) return;
  const RecordSizes sizes = sizesOf(state, services);
  orWords(to->temporaries, from->temporaries, sizes.temporaries);
  orWords(to->arrayElements, from->arrayElements, sizes.arrayElements);
  to->predicatesNeeded |= from->predicatesNeeded;
  to->predicatesRead |= from->predicatesRead;
  to->indexRegistersNeeded |= from->indexRegistersNeeded;
  orWords(to->blockLocals, from->blockLocals, sizes.blockLocals);
  orWords(to->memoryAreas, from->memoryAreas, sizes.memoryAreas);
}

// Marks a register read as needed. `mask` selects channels for temporaries and block locals and is
// ignored for the other kinds. Register types without a case add nothing themselves, but an index
// register of the argument is marked in any case.
void markArgumentGradientLive(BackendState* state, const GradientLivenessServices* services,
                              GradientLivenessRecord* record, const HwArgument* argument, std::uint32_t mask) {
  const std::uint32_t n = argument->registerNumber;
  switch (argument->registerType) {
    case REG_PREDICATE:
      if (n > 3) raiseBackendErrorInCore(state);
      record->predicatesNeeded |= 1u << n;
      break;
    case REG_TEMPORARY:
      if (n >= state->temporaryCount) raiseBackendErrorInCore(state);
      orBits(record->temporaries, 4 * n, mask & 0xF);
      break;
    case REG_BLOCK_LOCAL:
      if (n >= state->internalRegisterCount) raiseBackendErrorInCore(state);
      orBits(record->blockLocals, 4 * n, mask & 0xF);
      break;
    case REG_ARRAY_ELEMENT:
      if (services == nullptr || n >= services->arrayElementCount || record->arrayElements == nullptr)
        raiseBackendErrorInCore(state);
      setBitInWords(record->arrayElements, n, 1);
      break;
    default:
      break;
  }
  markIndexRegister(state, record, *argument);
}

// The fallback without liveness: the descriptor alone decides. The flag is also cleared where the
// descriptor forbids skipping, so marks from an earlier walk don't survive.
void markSkippableByDescriptor(BackendState* state, HwBlock* block) {
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    if (descriptorOf(state, inst).flags0 & D0_SKIPPABLE)
      inst->flags |= INST_SKIPPABLE;
    else
      inst->flags &= ~INST_SKIPPABLE;
  }
}

// `record` serves both ways: on entry it holds what is live behind the function, on return what is
// live at its start. It must stay unchanged while the blocks are solved, because each exit block
// copies from it, so the result is written only afterwards.
void solveGradientLivenessOfFunction(BackendState* state, const GradientLivenessServices* services,
                                     GradientLivenessRecord* functionRecords, HwFunction* function,
                                     GradientLivenessRecord* record) {
  const std::uint32_t count = function->blockCount;
  auto* blockRecords = allocateBackendArray<GradientLivenessRecord>(state, count);
  for (std::uint32_t b = 0; b < count; ++b) initGradientLivenessRecord(state, services, &blockRecords[b]);
  TransferContext context{services, functionRecords, record};
  // Blocks queued after their successors settle in about one visit each. A call block walks
  // its callee again, with the record its call sites have merged so far, so a function
  // with calls keeps the block array's order.
  bool holdsCall = false;
  for (std::uint32_t b = 0; b < count && !holdsCall; ++b)
    holdsCall = function->blocks[b] != nullptr && isJumpOnlyBlock(state, function->blocks[b]) != 0;
  solveBlockDataflow(state, function, 0, sizeof(GradientLivenessRecord), blockRecords, transferGradientLiveness,
                     &context, !holdsCall);
  // Block records are indexed by block position, so the entry block's position must lie inside the
  // array before its start state can be picked.
  const HwBlock* entry = function->entryBlock;
  if (entry == nullptr || entry->position < 0 || static_cast<std::uint32_t>(entry->position) >= count)
    raiseBackendErrorInCore(state);
  copyGradientLivenessRecord(state, services, record, &blockRecords[entry->position]);
  for (std::uint32_t b = 0; b < count; ++b) freeGradientLivenessRecord(state, &blockRecords[b]);
  freeBackendBlock(state, blockRecords);
}

// Sets the skippable flags for the whole program. Programs other than fragment programs, and those
// with the option bit set, get them from the descriptors alone. Otherwise each listed function
// except the secondary update function is solved with its own record, which also holds what calls
// walked earlier have merged into it.
void computeGradientLiveness(BackendState* state, const GradientLivenessServices* services) {
  const bool fragment =
      state->description != nullptr && state->description->getProgramKind() == PROGRAM_KIND_FRAGMENT;
  if (!fragment || (state->optionBits & OPTION_NO_GRADIENT_ANALYSIS)) {
    for (HwFunction* function = state->firstFunction; function; function = function->next)
      markFunctionSkippable(state, function);
    return;
  }
  const std::uint32_t functionCount = state->functionCount;
  auto* records = allocateBackendArray<GradientLivenessRecord>(state, functionCount);
  for (std::uint32_t f = 0; f < functionCount; ++f) initGradientLivenessRecord(state, services, &records[f]);

  if (state->flags & STATE_HOLDS_KILL) {
    HwFunction* main = state->mainFunction;
    if (services == nullptr || services->killListFirstWord != 1 || main == nullptr || main->index >= functionCount)
      raiseBackendErrorInCore(state);
    // Keeps the definition of predicate 1 that reaches the end of the main function from being
    // marked unread. Only `predicatesRead` is seeded, so this alone does not make its producer
    // needed for gradients.
    records[main->index].predicatesRead |= 1u << 1;
  }
  for (HwFunction* function = state->firstFunction; function; function = function->next) {
    if (function == state->secondaryUpdateFunction) continue;
    if (function->index >= functionCount) raiseBackendErrorInCore(state);
    solveGradientLivenessOfFunction(state, services, records, function, &records[function->index]);
  }

  for (std::uint32_t f = 0; f < functionCount; ++f) freeGradientLivenessRecord(state, &records[f]);
  freeBackendBlock(state, records);
  // Done last so that the descriptor marks replace any flags a walk through a call may have set in
  // this function.
  if (state->secondaryUpdateFunction) markFunctionSkippable(state, state->secondaryUpdateFunction);
}

// Decides which instructions may be moved up to carry the mark. Gradient instructions are refused
// because they need a synchronisation point in front of themselves; one whose first destination is
// a block local is refused as well.
bool isGradientSyncCandidate(BackendState* state, const HwInstruction* inst) {
  if (inst->destinationCount != 0 && inst->destinations[0].registerType == REG_BLOCK_LOCAL) return false;
  if ((descriptorOf(state, inst).flags0 & D0_SYNC_CARRIER) == 0) return false;
  return !isGradientInstruction(inst);
}

// Tries the cheapest way first: mark the instruction in front, else move a suitable later one up,
// else create a filler. A null `inst` goes straight to a filler at the end of the block.
void placeGradientSyncBefore(BackendState* state, HwBlock* block, HwInstruction* inst) {
  if (inst != nullptr) {
    HwInstruction* previous = inst->blockPrevious;
    // Only the descriptor bit is asked for here, not the full candidate test, because the
    // instruction already stands in the right place and nothing moves.
    if (previous != nullptr && (descriptorOf(state, previous).flags0 & D0_SYNC_CARRIER)) {
      previous->flags |= INST_GRADIENT_SYNC;
      return;
    }
    HwInstruction* later = nullptr;
    if (canMoveInstructionUp(state, inst, inst->blockNext, &later, &acceptSyncCandidate, nullptr)) {
      if ((descriptorOf(state, later).flags0 & D0_SYNC_CARRIER) == 0) raiseBackendErrorInCore(state);
      // The instruction must leave its old place in the block list before it is linked in again
      // ahead of `inst`.
      removeInstruction(state, block, later);
      insertInstructionBefore(state, block, later, inst);
      later->flags |= INST_GRADIENT_SYNC;
      return;
    }
  }
  // No existing instruction can carry the mark, so a filler does. Its single destination is set to
  // REG_NONE and names no register.
  HwInstruction* sync = createInstruction(state);
  setOpcodeWithDestinations(state, sync, HwOpcode::ALIGNMENT_FILLER, 1);
  sync->destinations[0].registerType = REG_NONE;
  sync->flags |= INST_GRADIENT_SYNC;
  if (inst != nullptr)
    insertInstructionBefore(state, block, sync, inst);
  else
    appendInstruction(state, block, sync);
}

void markGradientSyncPoints(BackendState* state, HwBlock* block) {
  if (state->flags & STATE_NO_GRADIENT_SYNC) return;
  // The next pointer is read after the placement, so an instruction moved up in front of `inst` is
  // not met again. None is missed by this, as gradient instructions are refused as candidates. For
  // G1, A, G2 with A movable, the block becomes A, G1, G2 and the loop goes on with G2.
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
    if (isGradientInstruction(inst)) placeGradientSyncBefore(state, block, inst);
}

}  // namespace vorna
