// The vector core's side of the block-local register allocation.
#include "regalloc/BlockLocalVectorVariant.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChannelUsage.h"
#include "machine/ChainQueries.h"
#include "machine/HwArgument.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/Swizzle.h"
#include "regalloc/BlockLocalAllocation.h"
#include "regalloc/BlockLocalVectorOperands.h"
#include "vector/dual/DualIssue.h"
#include "machine/vector/ChannelSplits.h"
#include "machine/vector/RewritePlans.h"
#include "machine/vector/SwizzleSupport.h"
#include "machineopt/hoisting/SecondaryHoisting.h"
#include "machine/vector/VectorModel.h"

namespace vorna {

namespace {

constexpr std::uint32_t ARGUMENTS_PER_SOURCE = 5;
constexpr std::uint32_t MAX_VECTOR_SOURCE_COUNT = 4;
// Selectors z, w, z, w.
constexpr std::uint32_t SWIZZLE_ZWZW = 0x69A;
// Selectors z, w, 0, 0: the base swizzle of a sample's coordinates read from the upper pair.
constexpr Swizzle SWIZZLE_ZW00 = 0x91A;
// A sample's parameter words: the base swizzle of its coordinates (0 x, y, z, w; else
// z, w) and the number of coordinate channels.
constexpr std::uint32_t SAMPLE_BASE_SWIZZLE_WORD = 1;
constexpr std::uint32_t SAMPLE_CHANNEL_COUNT_WORD = 6;

bool hasPreservedSource(const HwInstruction* inst) {
  return inst->preservedSources != nullptr && inst->preservedSources[0] != nullptr;
}

// A vector move of the marker's source 0 placed before it, writing `mask`; the first of
// channels `offset` onwards reads the source's selectors from the swizzle's first.
HwInstruction* moveBeforeMarker(BackendState* state, HwInstruction* marker, std::uint32_t mask, std::uint32_t swizzle,
                                std::uint32_t offset) {
  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, HwOpcode::VECTOR_MOVE);
  insertInstructionBefore(state, marker->block, move, marker);
  std::uint32_t* words = paramWords(move);
  words[0] = swizzle;
  words[12] = marker->sources[0].dataFormat;
  words[17] = offset;
  copySourceArgument(state, move, 0, marker, 0);
  for (std::uint32_t a = 1; a < ARGUMENTS_PER_SOURCE; ++a) resetSourceArgument(state, move, a);
  move->writeMasks[0] = mask;
  return move;
}

// A marker turned into a vector move in place: one move carries all of its channels.
void becomeVectorMove(BackendState* state, HwInstruction* marker) {
  const std::uint32_t format = marker->sources[0].dataFormat;
  setOpcode(state, marker, HwOpcode::VECTOR_MOVE);
  for (std::uint32_t a = 1; a < ARGUMENTS_PER_SOURCE; ++a) resetSourceArgument(state, marker, a);
  std::uint32_t* words = paramWords(marker);
  words[0] = SWIZZLE_XYZW;
  words[12] = format;
}

// The immediate vector that vector source s reads, itself or through an operand load:
// its holder and the holder's head argument; false when the source reads something else.
bool findImmediateVector(BackendState* state, const HwInstruction* inst, std::uint32_t s,
                         const HwInstruction** holderOut, std::uint32_t* headOut) {
  const HwInstruction* holder = inst;
  std::uint32_t head = ARGUMENTS_PER_SOURCE * s;
  if (head + ARGUMENTS_PER_SOURCE > inst->sourceCount) return false;
  if (inst->sources[head].registerType == REG_TEMPORARY) {
    const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, inst->sources[head].registerNumber);
    std::uint32_t d = 0;
    holder = chain != nullptr ? getDefiningInstruction(chain, &d) : nullptr;
    if (holder == nullptr || d != 0 || holder->opcode != HwOpcode::OPERAND_LOAD_MARKER ||
        holder->sourceCount < ARGUMENTS_PER_SOURCE)
      return false;
    head = 0;
  }
  if (holder->sources[head].registerType != REG_IMMEDIATE_VECTOR) return false;
  *holderOut = holder;
  *headOut = head;
  return true;
}

// A slot that takes a block-local register and no ordinary one (the trailing sources of the
// narrow multiply-add).
bool onlyBlockLocalHolds(BackendState* state, const HwInstruction* inst, std::uint32_t slot) {
  return isSourceOperandAllowed(state, inst, slot, REG_BLOCK_LOCAL, NO_INDEX_REGISTER) &&
         !isSourceOperandAllowed(state, inst, slot, REG_TEMPORARY, NO_INDEX_REGISTER);
}

// Vector source s reads an immediate vector of immediates, itself or through an operand
// load.
bool readsImmediatesOnly(BackendState* state, const HwInstruction* inst, std::uint32_t s) {
  const HwInstruction* holder = nullptr;
  std::uint32_t head = 0;
  if (!findImmediateVector(state, inst, s, &holder, &head)) return false;
  for (std::uint32_t c = 1; c < ARGUMENTS_PER_SOURCE; ++c) {
    const std::uint32_t type = holder->sources[head + c].registerType;
    if (type != REG_IMMEDIATE && type != REG_IMMEDIATE_VECTOR && type != REG_NO_CHANNELS) return false;
  }
  return true;
}

// Vector source s reads an immediate vector of immediates that the grouping of sources
// places without any register. It reads the channels in place only when they repeat one
// immediate the slot encodes; otherwise it reads them from a run of registers, which a
// slot that reaches one register pair cannot take from x past y (`needsBlockLocalSource`):
// there only a block-local register holds them, so they must be loaded into one.
bool placesImmediatesWithoutRegister(BackendState* state, const HwInstruction* inst, std::uint32_t s) {
  if (!readsImmediatesOnly(state, inst, s)) return false;
  // A slot that reads block-local registers only has them loaded into one in any case.
  if (onlyBlockLocalHolds(state, inst, ARGUMENTS_PER_SOURCE * s)) return false;
  if (!needsBlockLocalSource(state, inst, s)) return true;
  const HwInstruction* holder = nullptr;
  std::uint32_t head = 0;
  findImmediateVector(state, inst, s, &holder, &head);
  // The run the grouping forms: the four channels, less the unset ones at its end.
  std::uint32_t count = ARGUMENTS_PER_SOURCE - 1;
  while (count > 0 && holder->sources[head + count].registerType == REG_IMMEDIATE_VECTOR) --count;
  const std::uint32_t slot = ARGUMENTS_PER_SOURCE * s + 1;
  for (std::uint32_t c = 1; c <= count; ++c) {
    const HwArgument& channel = holder->sources[head + c];
    if (channel.registerType != REG_IMMEDIATE || channel.registerNumber != holder->sources[head + 1].registerNumber)
      return false;
  }
  return count == 0 || (isSourceOperandAllowed(state, inst, slot, REG_IMMEDIATE, NO_INDEX_REGISTER) &&
                        canEncodeImmediateOperand(state, inst, slot, getSourceComponent(state, holder, head + 1),
                                                  holder->sources[head + 1].registerNumber));
}

}  // namespace

// A store marker back to a program-wide register. A 32-bit value moves one register pair
// per vector move: x and y by one, z and w by another that reads them from the source's
// first selectors at channel offset 2.
void lowerVectorStoreMarker(BackendState* state, HwInstruction* marker) {
  if (!isUnpredicated(marker) || marker->destinationCount != 1 || hasPreservedSource(marker))
    raiseBackendErrorInCore(state);
  const std::uint32_t format = marker->destinations[0].dataFormat;
  if (format == FORMAT_HALF) {
    becomeVectorMove(state, marker);
    return;
  }
  if (format != FORMAT_WORD) raiseBackendErrorInCore(state);
  const std::uint32_t live = marker->liveMasks[0];
  const std::uint32_t written = marker->writeMasks[0] & live;
  const std::uint32_t low = written & 3;
  const std::uint32_t high = written & 12;
  HwInstruction* first = nullptr;
  if (low != 0) {
    first = moveBeforeMarker(state, marker, low, SWIZZLE_XYZW, 0);
    if (high == 0) {
      transferDestinationArgument(state, first, 0, marker, 0);
      first->liveMasks[0] = live;
    } else {
      setDestinationRegister(state, first, 0, REG_TEMPORARY, newTemporary(state), FORMAT_WORD);
      first->liveMasks[0] = low;
    }
  }
  if (high != 0) {
    HwInstruction* second = moveBeforeMarker(state, marker, high, SWIZZLE_ZWZW, 2);
    transferDestinationArgument(state, second, 0, marker, 0);
    second->liveMasks[0] = live;
    if (first != nullptr) setPreservedSource(state, second, 0, &first->destinations[0]);
  }
  removeInstruction(state, marker->block, marker);
  freeInstruction(state, marker);
}

// A load marker from a program-wide register: one vector move of the live channels.
void lowerVectorLoadMarker(BackendState* state, HwInstruction* marker) {
  if (marker->destinationCount != 1 || hasPreservedSource(marker)) raiseBackendErrorInCore(state);
  marker->writeMasks[0] = marker->liveMasks[0];
  becomeVectorMove(state, marker);
}


std::int32_t getSampleCoordinateBase(const HwInstruction* sample, const SwizzledValue* forwarded) {
  const std::uint32_t* words = paramWords(sample);
  const std::uint32_t channels = words[SAMPLE_CHANNEL_COUNT_WORD];
  if (channels == 0 || channels > 4) return -1;
  const Swizzle read = composeSwizzles(forwarded->swizzle,
                                       words[SAMPLE_BASE_SWIZZLE_WORD] == 0 ? SWIZZLE_XYZW : SWIZZLE_ZW00);
  const std::uint32_t low = (1u << (3 * channels)) - 1;
  if ((read & low) == (SWIZZLE_XYZW & low)) return 0;
  if (channels <= 2 && (read & low) == (SWIZZLE_ZW00 & low) && forwarded->format == FORMAT_WORD &&
      !forwarded->blockLocal)
    return 1;
  return -1;
}

std::uint32_t rewriteSwizzledUse(BackendState* state, HwBlock*, HwInstruction* user, const UseSet* uses,
                                 const HwArgument* value, const HwArgument*, void* context, std::uint32_t check) {
  const auto* forwarded = static_cast<const SwizzledValue*>(context);
  auto refuse = [&]() -> std::uint32_t {
    if (check == 0) raiseBackendErrorInCore(state);
    return 0;
  };
  if (uses->indexUse != 0 || uses->preservedUse != 0) return refuse();
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, user->opcode);
  if ((descriptor.flags0 & OPCODE_SAMPLING_GROUPS) != 0) {
    // A sample reads the value as its coordinates, through the base swizzle of word 1.
    for (std::uint32_t i = 1; i < user->sourceCount; ++i)
      if (uses->sources.has(i)) return refuse();
    if (!uses->sources.has(0) || user->params == nullptr ||
        !checkInstructionFormats(state, forwarded->context, user, 1, forwarded->format))
      return refuse();
    const std::int32_t base = getSampleCoordinateBase(user, forwarded);
    // The coordinates are encoded as the register the source names: only the base that
    // reads its first channels is emitted. A folded move read its source as 32-bit
    // values, which only a 32-bit value gives the sample as it was.
    if (base != 0 || forwarded->format != FORMAT_WORD ||
        !isSourceOperandAllowed(state, user, 0, value->registerType, value->indexType))
      return refuse();
    if (check != 0) return 1;
    paramWords(user)[SAMPLE_BASE_SWIZZLE_WORD] = static_cast<std::uint32_t>(base);
    setSourceArgument(state, user, 0, value);
    return 1;
  }
  if ((descriptor.flags0 & OPCODE_VECTOR_SOURCE_GROUPS) == 0 || descriptor.paramClass != VECTOR_PARAM_CLASS)
    return refuse();
  std::uint32_t* words = paramWords(user);
  Swizzle swizzles[MAX_VECTOR_SOURCE_COUNT];
  for (std::uint32_t k = 0; k < MAX_VECTOR_SOURCE_COUNT; ++k) swizzles[k] = words[VP_SWIZZLE + k];
  std::uint32_t read = 0;
  for (std::uint32_t i = 0; i < user->sourceCount; ++i) {
    if (!uses->sources.has(i)) continue;
    const std::uint32_t k = i / ARGUMENTS_PER_SOURCE;
    // The value replaces whole register operands of its own format; a source that reads
    // the upper register pair would need the pair's swizzle folded in as well.
    if (i % ARGUMENTS_PER_SOURCE != 0 || k >= MAX_VECTOR_SOURCE_COUNT || words[VP_FORMAT + k] != forwarded->format ||
        ((words[VP_UPPER_PAIR] >> k) & 1) != 0 ||
        !isSourceOperandAllowed(state, user, i, value->registerType, value->indexType))
      return refuse();
    swizzles[k] = composeSwizzles(forwarded->swizzle, swizzles[k]);
    read |= 1u << k;
  }
  if (read == 0 || !checkSwizzlesSupported(state, user->opcode, user, nullptr, swizzles)) return refuse();
  if (check != 0) return 1;
  for (std::uint32_t k = 0; k < MAX_VECTOR_SOURCE_COUNT; ++k) words[VP_SWIZZLE + k] = swizzles[k];
  for (std::uint32_t k = 0; k < MAX_VECTOR_SOURCE_COUNT; ++k)
    if (((read >> k) & 1) != 0) setSourceArgument(state, user, k * ARGUMENTS_PER_SOURCE, value);
  return 1;
}

const BlockLocalVariant VECTOR_BLOCK_LOCAL_VARIANT = {
    &checkVectorInstructionOperands, &fitVectorCandidate, &tryVectorMarkerPairing, &lowerVectorStoreMarker, &lowerVectorLoadMarker,
    {3, 12}, HwOpcode::VECTOR_MOVE, true, &isVectorCandidateChain, &isIdentityVectorMove,
};

bool isBlockLocalArgument(BackendState* state, const BlockLocalAllocationContext* context,
                          const HwArgument* argument, std::uint32_t* registerOut) {
  if (argument == nullptr || argument->registerType != REG_TEMPORARY || context == nullptr) return false;
  const BlockLocalCandidate* candidate = findCandidate(context, argument->registerNumber);
  if (candidate == nullptr || candidate->state == CANDIDATE_UNLISTED) return false;
  if (registerOut != nullptr) {
    if (candidate->state != CANDIDATE_ASSIGNED || candidate->assignedRegister < 0 ||
        static_cast<std::uint32_t>(candidate->assignedRegister) >= context->registerCount)
      raiseBackendErrorInCore(state);
    *registerOut = static_cast<std::uint32_t>(candidate->assignedRegister);
  }
  return true;
}

bool haveCompatibleSourceFormats(BackendState* state, const BlockLocalAllocationContext* context,
                                 const HwInstruction* inst, std::uint32_t slotMask, std::uint32_t format,
                                 std::uint32_t slot, std::int32_t* common) {
  if (slot >= inst->sourceCount) raiseBackendErrorInCore(state);
  std::uint32_t seen = format;
  if (slot >= 32 || ((slotMask >> slot) & 1) == 0) {
    const HwArgument* argument = &inst->sources[slot];
    if (argument->registerType == REG_BLOCK_LOCAL || isBlockLocalArgument(state, context, argument, nullptr))
      return true;
    seen = argument->dataFormat;
  }
  if (seen == FORMAT_PACKED && slot != 0) raiseBackendErrorInCore(state);
  const auto signedSeen = static_cast<std::int32_t>(seen);
  if (*common < 0) {
    *common = signedSeen;
    return true;
  }
  return signedSeen == *common || (seen == FORMAT_HALF && *common == static_cast<std::int32_t>(FORMAT_PACKED));
}

bool checkInstructionFormats(BackendState* state, const BlockLocalAllocationContext* context,
                             const HwInstruction* inst, std::uint32_t slotMask, std::uint32_t format) {
  std::int32_t common = -1;
  if (!haveCompatibleSourceFormats(state, context, inst, slotMask, format, 0, &common)) return false;
  if (inst->opcode == HwOpcode::TEXTURE_SAMPLE_BIAS || inst->opcode == HwOpcode::TEXTURE_SAMPLE_REPLACE)
    return haveCompatibleSourceFormats(state, context, inst, slotMask, format, 11, &common);
  if (inst->params != nullptr && paramWords(inst)[2] != 0)
    return haveCompatibleSourceFormats(state, context, inst, slotMask, format, 12, &common);
  return true;
}

void removeUnusedLoadMarker(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                            HwInstruction* marker) {
  if (marker->opcode != HwOpcode::LOAD_MARKER || marker->destinationCount != 1) raiseBackendErrorInCore(state);
  const HwArgument& loaded = marker->destinations[0];
  if (loaded.registerType == REG_TEMPORARY) {
    const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, loaded.registerNumber);
    if (chain != nullptr && chain->firstEntry != chain->lastEntry) return;
    if (BlockLocalCandidate* candidate = findCandidate(context, loaded.registerNumber)) {
      const std::int32_t r = candidate->assignedRegister;
      if (r >= 0 && r < 8 && context->occupants[r] == candidate) context->occupants[r] = nullptr;
      if (candidate->state != CANDIDATE_UNLISTED) detachBlockCandidate(state, context, lists, candidate);
      candidate->assignedRegister = -1;
    }
  }
  removeInstruction(state, marker->block, marker);
  freeInstruction(state, marker);
}

void bypassLoadMarkers(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                       HwInstruction* inst, std::uint32_t sourceMask) {
  for (std::uint32_t s = 0; s < inst->sourceCount && s < 32; ++s) {
    if (((sourceMask >> s) & 1) == 0) continue;
    const HwArgument& source = inst->sources[s];
    const RegisterChain* chain =
        source.registerType == REG_TEMPORARY ? findRegisterChainOrNone(state, REG_TEMPORARY, source.registerNumber)
                                             : nullptr;
    std::uint32_t d = 0;
    HwInstruction* marker = chain != nullptr ? getDefiningInstruction(chain, &d) : nullptr;
    if (marker == nullptr || d != 0) raiseBackendErrorInCore(state);
    if (marker->opcode == HwOpcode::LOAD_MARKER) {
      const HwArgument origin = marker->sources[0];
      setSourceArgument(state, inst, s, &origin);
      removeUnusedLoadMarker(state, context, lists, marker);
    } else if (marker->opcode == HwOpcode::OPERAND_LOAD_MARKER && s % ARGUMENTS_PER_SOURCE == 0) {
      for (std::uint32_t a = 0; a < ARGUMENTS_PER_SOURCE; ++a) copySourceArgument(state, inst, s + a, marker, a);
    } else {
      raiseBackendErrorInCore(state);
    }
  }
}

bool checkFormattedInstruction(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                               HwInstruction* inst, std::uint32_t sourceMask, bool checkOnly) {
  std::uint32_t first = 0;
  while (first < 32 && ((sourceMask >> first) & 1) == 0) ++first;
  if (first >= inst->sourceCount) raiseBackendErrorInCore(state);
  const std::uint32_t format = inst->sources[first].dataFormat;
  if (format != FORMAT_WORD && format != FORMAT_HALF) raiseBackendErrorInCore(state);
  if (!checkInstructionFormats(state, context, inst, sourceMask, format)) return false;
  if (inst->params == nullptr || paramWords(inst)[6] != 3) return true;
  const std::uint32_t pairing = paramWords(inst)[2];
  if (pairing != 0 && pairing != 2) raiseBackendErrorInCore(state);
  const std::uint32_t halves = sourceMask & (3u << 12);
  if (pairing != 2 || halves == 0 || halves == (3u << 12)) return true;
  // The paired half outside the mask must come from a load that can be read in place.
  const std::uint32_t other = (3u << 12) & ~halves;
  if (getMarkerFedSourceMask(state, inst, false, other) != other) return false;
  if (!checkOnly) bypassLoadMarkers(state, context, lists, inst, other);
  return true;
}

// Whether a slot of vector source s that reads the value takes block-local registers only:
// the value cannot be read there from anywhere else.
bool readsBlockLocalOnly(BackendState* state, const HwInstruction* inst, std::uint32_t sourceMask, std::uint32_t s) {
  for (std::uint32_t slot = ARGUMENTS_PER_SOURCE * s; slot < ARGUMENTS_PER_SOURCE * (s + 1) && slot < 32; ++slot)
    if (((sourceMask >> slot) & 1) != 0 && slot < inst->sourceCount &&
        isSourceOperandAllowed(state, inst, slot, REG_BLOCK_LOCAL, NO_INDEX_REGISTER) &&
        !isSourceOperandAllowed(state, inst, slot, REG_TEMPORARY, NO_INDEX_REGISTER))
      return true;
  return false;
}

namespace {

// Whether the instruction's sources that only a block-local register can hold still find
// registers once the value, read in the slots of the mask where an ordinary register would
// do, takes one of its own. Those sources are placed after the value, by the registers it
// leaves: a narrow multiply-add reads two of them, which the value must not crowd out.
bool leavesRoomForRequiredSources(BackendState* state, const BlockLocalAllocationContext* context,
                                  const HwInstruction* inst, std::uint32_t slotMask) {
  for (std::uint32_t slot = 0; slot < inst->sourceCount && slot < 32; ++slot)
    if (((slotMask >> slot) & 1) != 0 && onlyBlockLocalHolds(state, inst, slot)) return true;
  std::uint32_t usable = context->fullMask;
  if (context->registerCount < 32) usable &= (1u << context->registerCount) - 1;
  std::uint32_t registers = 0;
  for (; usable != 0; usable &= usable - 1) ++registers;
  HwArgument held[4];
  std::uint32_t heldCount = 0;
  for (std::uint32_t s = 0; s < 4 && ARGUMENTS_PER_SOURCE * s < inst->sourceCount; ++s) {
    const std::uint32_t head = ARGUMENTS_PER_SOURCE * s;
    if (((slotMask >> head) & 0x1F) != 0 || readsImmediatesOnly(state, inst, s) ||
        !onlyBlockLocalHolds(state, inst, head))
      continue;
    const HwArgument& source = inst->sources[head];
    bool repeated = false;
    for (std::uint32_t k = 0; k < heldCount && !repeated; ++k)
      repeated = held[k].registerType == source.registerType && held[k].registerNumber == source.registerNumber;
    if (!repeated) held[heldCount++] = source;
  }
  return 1 + heldCount <= registers;
}

}  // namespace

bool crowdsRequiredSources(BackendState* state, const BlockLocalAllocationContext* context,
                           const RegisterChain* chain) {
  // A reader's entries are adjacent in the chain: its slots are gathered before it is weighed.
  const HwInstruction* reader = nullptr;
  std::uint32_t slots = 0;
  for (const ChainEntry* entry = chain->firstEntry;; entry = entry->next) {
    const HwInstruction* inst =
        entry != nullptr && entry->kind == ENTRY_SOURCE ? getChainEntryInstruction(entry) : nullptr;
    if (inst != reader) {
      const bool weighed = reader != nullptr && reader->opcode != HwOpcode::OPERAND_LOAD_MARKER &&
                           (getOpcodeDescriptor(state, reader->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS) != 0;
      if (weighed && !leavesRoomForRequiredSources(state, context, reader, slots)) return true;
      reader = inst;
      slots = 0;
    }
    if (entry == nullptr) return false;
    if (inst != nullptr && entry->index < 32) slots |= 1u << entry->index;
  }
}

namespace {

bool isUndecidedValue(const BlockLocalAllocationContext* context, const HwArgument& argument) {
  if (argument.registerType != REG_TEMPORARY || context == nullptr) return false;
  const BlockLocalCandidate* candidate = findCandidate(context, argument.registerNumber);
  return candidate != nullptr && candidate->state != CANDIDATE_UNLISTED && candidate->state != CANDIDATE_ASSIGNED;
}

bool isSameEncodingChoice(const VectorEncodingChoice& a, const VectorEncodingChoice& b) {
  if (a.opcode != b.opcode || a.exchange != b.exchange) return false;
  for (std::uint32_t k = 0; k < MAX_VECTOR_SOURCE_COUNT; ++k)
    if (a.swizzles[k] != b.swizzles[k] || a.upperFlags[k] != b.upperFlags[k] ||
        a.producerSwizzles[k] != b.producerSwizzles[k])
      return false;
  return true;
}

bool isSameSlotFormatList(const SlotFormatList& a, const SlotFormatList& b) {
  if (a.destinationCount != b.destinationCount || a.sourceCount != b.sourceCount) return false;
  for (std::uint32_t i = 0; i < a.destinationCount && i < SLOT_FORMAT_MAX; ++i)
    if (a.destinations[i].blockLocal != b.destinations[i].blockLocal || a.destinations[i].format != b.destinations[i].format)
      return false;
  for (std::uint32_t i = 0; i < a.sourceCount && i < SLOT_FORMAT_MAX; ++i)
    if (a.sources[i].blockLocal != b.sources[i].blockLocal || a.sources[i].format != b.sources[i].format) return false;
  return true;
}

// The slots of values that hold no block-local register yet count with their own formats.
void keepUndecidedValuesOrdinary(const BlockLocalAllocationContext* context, const HwInstruction* inst,
                                 std::uint32_t vectorMask, SlotFormatList* list) {
  std::uint32_t d = 0;
  for (std::uint32_t i = 0; i < inst->destinationCount && d < list->destinationCount; ++i) {
    const HwArgument& written = inst->destinations[i];
    if (written.registerType == REG_NO_CHANNELS || written.registerType == REG_PREDICATE) continue;
    SlotFormat& slot = list->destinations[d++];
    if (slot.blockLocal && isUndecidedValue(context, written)) slot = SlotFormat{false, written.dataFormat};
  }
  // The two-group opcode names its block-local sources by bank.
  if (inst->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) return;
  for (std::uint32_t k = 0; k < list->sourceCount; ++k) {
    SlotFormat& slot = list->sources[k];
    if (((vectorMask >> k) & 1) == 0 && slot.blockLocal &&
        isUndecidedValue(context, inst->sources[ARGUMENTS_PER_SOURCE * k]))
      slot = SlotFormat{false, paramWords(inst)[VP_FORMAT + k]};
  }
}

}  // namespace

bool checkVectorOperands(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                         std::uint32_t* reservation, HwInstruction* inst, bool alternativeForms,
                         std::int32_t destination, std::uint32_t sourceMask, bool checkOnly) {
  const std::uint32_t count = getVectorSourceCount(state, inst);
  if (count > MAX_VECTOR_SOURCE_COUNT || inst->params == nullptr) raiseBackendErrorInCore(state);
  const std::uint32_t* words = paramWords(inst);
  Swizzle swizzles[MAX_VECTOR_SOURCE_COUNT] = {SWIZZLE_XYZW, SWIZZLE_XYZW, SWIZZLE_XYZW, SWIZZLE_XYZW};
  ChannelMask masks[MAX_VECTOR_SOURCE_COUNT] = {};
  std::uint32_t vectorMask = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    swizzles[k] = words[VP_SWIZZLE + k];
    std::uint32_t lanes = 0;
    getSourceReadChannels(state, inst, k, &lanes, nullptr);
    masks[k] = lanes;
    if (((sourceMask >> (ARGUMENTS_PER_SOURCE * k)) & 0x1F) != 0) vectorMask |= 1u << k;
  }
  // The two sources of these opcodes are encoded together: one beside a block-local value
  // goes block-local as well when a load feeds it, and is then read where the load reads.
  std::uint32_t markerFed = 0;
  if ((inst->opcode == HwOpcode::VECTOR_SELECT || inst->opcode == HwOpcode::OPCODE_174_UNNAMED) && count > 2 &&
      ((vectorMask >> 1) & 3) != 0 && ((vectorMask >> 1) & 3) != 3) {
    const std::uint32_t other = (vectorMask & 2) != 0 ? 2 : 1;
    const std::uint32_t head = 1u << (ARGUMENTS_PER_SOURCE * other);
    if (getMarkerFedSourceMask(state, inst, true, head) == head) {
      vectorMask |= 1u << other;
      markerFed |= 1u << other;
    }
  }
  SlotFormatList list{};
  collectOperandFormats(state, context, inst, destination, vectorMask, &list);
  // The other sources must be encodable beside the value. Their copies into secondary
  // registers are reserved when checking; an instruction that would need one, or a source
  // rewritten, is left as it is when committing, as the checks beside this one accepted it
  // so (the copies the update program would make are not yet read correctly everywhere).
  bool leftAsItIs = false;
  if (inst->opcode != HwOpcode::VECTOR_MOVE && !hasDescriptorFlag24Or25(inst->opcode)) {
    std::uint32_t reserved = reservation != nullptr ? *reservation : 0;
    SlotFormatList legal = list;
    if (!legalizeVectorSources(state, context, &reserved, &legal, inst, nullptr, true)) return false;
    if (checkOnly && reservation != nullptr) *reservation = reserved;
    leftAsItIs = reserved != (reservation != nullptr ? *reservation : 0) || !isSameSlotFormatList(legal, list);
    list = legal;
  }
  // The form is searched for the value in its block-local register, read or written whole.
  SlotFormatList kept = list;
  for (std::uint32_t k = 0; k < count; ++k)
    if (((vectorMask >> k) & 1) != 0) kept.sources[k].blockLocal = true;
  if (destination >= 0 && static_cast<std::uint32_t>(destination) < kept.destinationCount)
    kept.destinations[destination].blockLocal = true;
  VectorEncodingChoice choice{};
  if (!findVectorEncoding(state, alternativeForms, inst, masks, &kept, swizzles, &choice)) return false;
  if (checkOnly) return true;
  // A later eviction may leave the value in an ordinary register for the reads before it,
  // and a value whose register is not assigned yet may end in one: the instruction is
  // rewritten only when the form holds there too, else it stays as it is, which the checks
  // beside this one found readable either way.
  keepUndecidedValuesOrdinary(context, inst, vectorMask, &list);
  VectorEncodingChoice ordinary{};
  if (leftAsItIs || !findVectorEncoding(state, alternativeForms, inst, masks, &list, swizzles, &ordinary) ||
      !isSameEncodingChoice(choice, ordinary))
    return true;
  for (std::uint32_t k = 0; k < count; ++k)
    if (((markerFed >> k) & 1) != 0 && choice.producerSwizzles[k] == SWIZZLE_XYZW)
      bypassLoadMarkers(state, context, lists, inst, 1u << (ARGUMENTS_PER_SOURCE * k));
  applyVectorEncoding(state, inst, &choice);
  for (std::uint32_t k = 0; k < count; ++k) {
    const Swizzle copied = choice.producerSwizzles[k];
    if (copied == SWIZZLE_XYZW) continue;
    // The source reads a copy, made through the chosen swizzle, of what its load loads.
    const HwArgument& head = inst->sources[ARGUMENTS_PER_SOURCE * k];
    const RegisterChain* chain =
        head.registerType == REG_TEMPORARY ? findRegisterChainOrNone(state, REG_TEMPORARY, head.registerNumber) : nullptr;
    std::uint32_t d = 0;
    HwInstruction* marker = chain != nullptr ? getDefiningInstruction(chain, &d) : nullptr;
    if (marker == nullptr || d != 0 || marker->opcode != HwOpcode::LOAD_MARKER) raiseBackendErrorInCore(state);
    const std::uint32_t format = paramWords(inst)[VP_FORMAT + k];
    const ChannelMask read = getSwizzleSourceChannels(paramWords(inst)[VP_SWIZZLE + k], masks[k]);
    HwInstruction* move = createInstruction(state);
    setOpcode(state, move, HwOpcode::VECTOR_MOVE);
    const HwArgument loaded = marker->sources[0];
    setSourceArgument(state, move, 0, &loaded);
    for (std::uint32_t a = 1; a < ARGUMENTS_PER_SOURCE; ++a) resetSourceArgument(state, move, a);
    const std::uint32_t temporary = newTemporary(state);
    setDestinationRegister(state, move, 0, REG_TEMPORARY, temporary, format);
    move->writeMasks[0] = read;
    move->liveMasks[0] = read;
    std::uint32_t* moveWords = paramWords(move);
    moveWords[VP_SWIZZLE] = copied;
    moveWords[VP_FORMAT] = format;
    if (tryHoistToSecondaryProgram(state, move, false, true) == 0)
      insertInstructionBefore(state, inst->block, move, inst);
    setSourceRegister(state, inst, ARGUMENTS_PER_SOURCE * k, REG_TEMPORARY, temporary, format);
    if (((vectorMask >> k) & 1) == 0 || ((markerFed >> k) & 1) != 0)
      removeUnusedLoadMarker(state, context, lists, marker);
  }
  return true;
}

namespace {

// Descriptor word 1: the instruction is issued whole and cannot be split.
constexpr std::uint32_t OPCODE1_NO_SOURCE_SPLIT = 1u << 10;

// The sources of the opcode that a split of the instruction cannot divide.
std::uint32_t sourcesForbiddingSplit(std::uint32_t opcode) {
  switch (opcode) {
    case HwOpcode::VECTOR_MULTIPLY_NARROW:
    case HwOpcode::VECTOR_ADD_NARROW:
    case 166:
    case 168:
    case 169:
    case 170:
      return 2;
    case HwOpcode::VECTOR_TWO_DESTINATION_GROUPS:
      return 14;
    default:
      return 0;
  }
}

}  // namespace

bool tryVectorMarkerPairing(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                            HwInstruction* inst, std::uint32_t sourceMask, bool firstAttempt) {
  if (inst->destinationCount != 1 || inst->params == nullptr) raiseBackendErrorInCore(state);
  if ((getOpcodeDescriptor(state, inst->opcode).flags1 & OPCODE1_NO_SOURCE_SPLIT) != 0) return false;
  const std::uint32_t count = getVectorSourceCount(state, inst);
  if (count > MAX_VECTOR_SOURCE_COUNT) raiseBackendErrorInCore(state);
  std::uint32_t vectorMask = 0;
  for (std::uint32_t k = 0; k < count; ++k)
    if (((sourceMask >> (ARGUMENTS_PER_SOURCE * k)) & 0x1F) != 0) vectorMask |= 1u << k;
  SlotFormatList list{};
  collectOperandFormats(state, context, inst, firstAttempt ? -1 : 0, vectorMask, &list);
  std::uint32_t reservation = 0;
  if (inst->opcode != HwOpcode::VECTOR_MOVE && !hasDescriptorFlag24Or25(inst->opcode) &&
      !legalizeVectorSources(state, context, &reservation, &list, inst, nullptr, true))
    return false;
  // The narrow multiply-add is split as the plain one, which its halves become.
  const std::uint32_t opcode =
      inst->opcode == HwOpcode::VECTOR_MULTIPLY_ADD_NARROW ? HwOpcode::VECTOR_MULTIPLY_ADD : inst->opcode;
  const std::uint32_t forbidding = sourcesForbiddingSplit(opcode);
  const std::uint32_t unsplit = getVectorOpcodeSourceMask(opcode);

  const std::uint32_t* words = paramWords(inst);
  const ChannelMask written = inst->writeMasks[0] & 15;
  VectorSourceHalf halves[2] = {};
  for (VectorSourceHalf& half : halves) {
    for (std::uint32_t k = 0; k < MAX_VECTOR_SOURCE_COUNT; ++k) half.swizzles[k] = words[VP_SWIZZLE + k];
    half.upperFlags = words[VP_UPPER_PAIR];
  }
  std::int32_t placed[4] = {-1, -1, -1, -1};
  for (std::uint32_t k = 0; k < count; ++k) {
    if (list.sources[k].blockLocal || list.sources[k].format == FORMAT_HALF) continue;
    if (((forbidding >> k) & 1) != 0) return false;
    const Swizzle swizzle = words[VP_SWIZZLE + k];
    std::uint32_t lanes = 0;
    getSourceReadChannels(state, inst, k, &lanes, nullptr);
    ChannelMask read = getSwizzleSourceChannels(swizzle, lanes);
    const bool upper = ((words[VP_UPPER_PAIR] >> k) & 1) != 0;
    if (upper) read <<= 2;
    if ((read & 12) == 0) continue;
    if (upper) {
      if ((read & 3) != 0) raiseBackendErrorInCore(state);
      continue;
    }
    if (((unsplit >> k) & 1) != 0) continue;
    ChannelMask sets[2] = {};  // channels reading x or y, and z or w
    for (std::uint32_t c = 0; c < 4; ++c) {
      const SwizzleSelector selector = swizzleSelector(swizzle, c);
      if (((written >> c) & 1) == 0 || selector >= 4) continue;
      sets[selector >= 2 ? 1 : 0] |= 1u << c;
    }
    std::int32_t halfOf[2] = {-1, -1};
    for (std::uint32_t set = 0; set < 2; ++set) {
      for (std::uint32_t c = 0; c < 4; ++c) {
        if (((sets[set] >> c) & 1) == 0 || placed[c] < 0) continue;
        if (halfOf[set] >= 0 && halfOf[set] != placed[c]) return false;
        halfOf[set] = placed[c];
      }
    }
    if (halfOf[0] >= 0 && halfOf[0] == halfOf[1]) return false;
    if (halfOf[0] < 0) halfOf[0] = halfOf[1] >= 0 ? 1 - halfOf[1] : 0;
    if (halfOf[1] < 0) halfOf[1] = 1 - halfOf[0];
    VectorSourceHalf& high = halves[halfOf[1]];
    if (firstAttempt) {
      high.swizzles[k] = composeSwizzles(SWIZZLE_UPPER_ONTO_LOWER, swizzle);
      high.upperFlags |= 1u << k;
    } else {
      high.upperFlags &= ~(1u << k);
    }
    for (std::uint32_t set = 0; set < 2; ++set)
      for (std::uint32_t c = 0; c < 4; ++c)
        if (((sets[set] >> c) & 1) != 0) placed[c] = halfOf[set];
  }
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((written >> c) & 1) != 0) halves[placed[c] < 0 ? 0 : placed[c]].channels |= 1u << c;
  // Each half takes the encodable forms of its swizzles.
  for (VectorSourceHalf& half : halves) {
    if (half.channels == 0) continue;
    const std::uint32_t needed[5] = {half.channels, 0, 0, 0, 0};
    ChannelMask masks[MAX_VECTOR_SOURCE_COUNT] = {};
    for (std::uint32_t k = 0; k < count; ++k) {
      std::uint32_t lanes = 0;
      getSourceReadChannelsForMask(state, inst, ARGUMENTS_PER_SOURCE * k, needed, &lanes, nullptr);
      masks[k] = lanes;
    }
    if (!checkSwizzlesSupported(state, opcode, inst, masks, half.swizzles)) return false;
  }

  // The result's own register: the halves run in the order of their channels, unless a
  // source holds that register too, which this split leaves alone.
  const HwArgument& result = inst->destinations[0];
  BlockLocalCandidate* own = result.registerType == REG_TEMPORARY ? findCandidate(context, result.registerNumber) : nullptr;
  if (own == nullptr || own->state == CANDIDATE_UNLISTED) raiseBackendErrorInCore(state);
  // A result declined by the scan stays in its temporary, where the halving by register
  // pairs reads the loads as it reads any register.
  if (own->state == CANDIDATE_DECLINED) return false;
  if (own->state == CANDIDATE_ASSIGNED) {
    for (std::uint32_t k = 0; k < count; ++k) {
      if (((vectorMask >> k) & 1) != 0) continue;
      std::uint32_t r = 0;
      const HwArgument& head = inst->sources[ARGUMENTS_PER_SOURCE * k];
      if (head.registerType == REG_BLOCK_LOCAL) r = head.registerNumber;
      else if (!isBlockLocalArgument(state, context, &head, nullptr)) continue;
      else {
        const BlockLocalCandidate* held = findCandidate(context, head.registerNumber);
        if (held->state != CANDIDATE_ASSIGNED) continue;
        r = static_cast<std::uint32_t>(held->assignedRegister);
      }
      if (r == static_cast<std::uint32_t>(own->assignedRegister)) return false;
    }
  }

  legalizeVectorSources(state, context, &reservation, &list, inst, nullptr, false);
  HwInstruction* first = nullptr;
  HwInstruction* second = nullptr;
  splitVectorInstructionBySources(state, inst, halves, &first, &second);
  for (HwInstruction* half : {first, second}) {
    if (half == nullptr) continue;
    insertInstructionBefore(state, inst->block, half, inst);
    readMarkerOperandsDirectly(state, half, sourceMask);
  }
  removeInstruction(state, inst->block, inst);
  freeInstruction(state, inst);
  if (first != nullptr && second != nullptr) {
    // The first half writes the value's channels into a new temporary that the second
    // half keeps: it joins the value where the value stands.
    RegisterChain* earlier = findRegisterChainOrNone(state, REG_TEMPORARY, first->destinations[0].registerNumber);
    if (earlier == nullptr) raiseBackendErrorInCore(state);
    BlockLocalCandidate* part = createBlockCandidate(state, context, lists, earlier, earlier);
    part->partial = true;
    part->kind = own->kind;
    part->allowedRegisters = own->allowedRegisters;
    if (own->state == CANDIDATE_PENDING) {
      addPendingCandidate(state, lists, part);
    } else {
      assignBlockCandidate(state, context, lists, part, static_cast<std::uint32_t>(own->assignedRegister));
    }
  }
  return true;
}

FreeBlockLocalRegister findFreeBlockLocalRegister(BackendState* state, const BlockLocalAllocationContext* context,
                                                  const BlockLocalCandidate* value, const HwInstruction* inst,
                                                  bool checkOnly) {
  const std::int32_t at = instructionPosition(inst);
  // A definition or last read elsewhere than the instruction's block breaks the lists.
  auto positionOf = [&](const HwInstruction* seen, std::int32_t* position) {
    if (seen == nullptr || seen->block != inst->block) {
      if (!checkOnly) raiseBackendErrorInCore(state);
      return false;
    }
    *position = instructionPosition(seen);
    return true;
  };
  const std::uint32_t count = context->registerCount < 8 ? context->registerCount : 8;
  for (std::uint32_t r = 0; r < count; ++r) {
    if (((context->fullMask >> r) & 1) == 0) continue;
    bool busy = false;
    BlockLocalCandidate* next = nullptr;
    for (BlockLocalCandidate* held = context->registerLists[r]; held != nullptr && !busy; held = held->registerNext) {
      if (held == value) continue;
      std::uint32_t d = 0;
      std::int32_t defined = 0;
      std::int32_t ends = 0;
      if (!positionOf(getDefiningInstruction(held->chain, &d), &defined)) return {-1, nullptr, false};
      if (defined > at) {
        next = held;
        break;
      }
      const ChainEntry* last = held->chain->lastEntry;
      if (!positionOf(last != nullptr ? getChainEntryInstruction(last) : nullptr, &ends)) return {-1, nullptr, false};
      busy = ends > at;
    }
    if (!busy) return {static_cast<std::int32_t>(r), next, true};
  }
  return {-1, nullptr, true};
}

namespace {

// The instruction's block-local view for the dual-issue merger: whether its destination is
// block-local, then the block-local register each vector source reads (-1 none), the
// served sources left out. False when a source's candidate holds no register yet, which
// breaks the check's order.
bool buildBlockLocalView(BackendState* state, const BlockLocalAllocationContext* context, const HwInstruction* inst,
                         std::uint32_t vectorMask, bool checkOnly, std::int32_t* view) {
  view[0] = inst->destinations[0].registerType == REG_BLOCK_LOCAL ||
            isBlockLocalArgument(state, context, &inst->destinations[0], nullptr);
  const std::uint32_t count = getVectorSourceCount(state, inst);
  for (std::uint32_t k = 0; k < MAX_VECTOR_SOURCE_COUNT; ++k) {
    view[1 + k] = -1;
    if (k >= count || ((vectorMask >> k) & 1) != 0) continue;
    const HwArgument& head = inst->sources[ARGUMENTS_PER_SOURCE * k];
    if (head.registerType == REG_BLOCK_LOCAL) {
      view[1 + k] = static_cast<std::int32_t>(head.registerNumber);
      continue;
    }
    const BlockLocalCandidate* candidate =
        head.registerType == REG_TEMPORARY ? findCandidate(context, head.registerNumber) : nullptr;
    if (candidate == nullptr || candidate->state == CANDIDATE_UNLISTED) continue;
    if (candidate->state != CANDIDATE_ASSIGNED || candidate->assignedRegister < 0 ||
        static_cast<std::uint32_t>(candidate->assignedRegister) >= context->registerCount) {
      if (!checkOnly) raiseBackendErrorInCore(state);
      return false;
    }
    view[1 + k] = candidate->assignedRegister;
  }
  return true;
}

// Step two of callback A: the instruction is replaced by a dual-issue form that reads the
// served sources from block-local registers, the merger's new temporary taking the free
// register.
bool mergeIntoDualIssueForm(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                            HwInstruction* inst, std::uint32_t sourceMask, bool checkOnly) {
  if (inst->destinationCount != 1 || inst->params == nullptr) return false;
  const std::uint32_t count = getVectorSourceCount(state, inst);
  if (count > MAX_VECTOR_SOURCE_COUNT) raiseBackendErrorInCore(state);
  std::uint32_t vectorMask = 0;
  for (std::uint32_t k = 0; k < count; ++k)
    if (((sourceMask >> (ARGUMENTS_PER_SOURCE * k)) & 0x1F) != 0) vectorMask |= 1u << k;
  std::int32_t view[1 + MAX_VECTOR_SOURCE_COUNT] = {};
  if (vectorMask == 0 || !buildBlockLocalView(state, context, inst, vectorMask, checkOnly, view)) return false;
  std::uint32_t first = 0;
  while (((vectorMask >> first) & 1) == 0) ++first;
  const HwArgument& served = inst->sources[ARGUMENTS_PER_SOURCE * first];
  const BlockLocalCandidate* value =
      served.registerType == REG_TEMPORARY ? findCandidate(context, served.registerNumber) : nullptr;
  if (value == nullptr) {
    if (!checkOnly) raiseBackendErrorInCore(state);
    return false;
  }
  // A free register only widens the forms the merger may take: it is asked first as if one
  // were free, and the lists are walked only for a form it would take, so a refusal costs
  // no walk of the block's candidates.
  HwInstruction* replacement = nullptr;
  HwArgument* introduced = nullptr;
  if (mergeWithBlockLocalSources(state, inst, view, vectorMask, true, true, &replacement, &introduced) == 0)
    return false;
  const FreeBlockLocalRegister free = findFreeBlockLocalRegister(state, context, value, inst, checkOnly);
  if (!free.known ||
      mergeWithBlockLocalSources(state, inst, view, vectorMask, free.reg >= 0, checkOnly, &replacement,
                                 &introduced) == 0)
    return false;
  if (checkOnly) return true;
  if (replacement == nullptr) raiseBackendErrorInCore(state);
  insertInstructionBefore(state, inst->block, replacement, inst);
  removeInstruction(state, inst->block, inst);
  freeInstruction(state, inst);
  if (introduced != nullptr) {
    if (introduced->registerType != REG_TEMPORARY || free.reg < 0) raiseBackendErrorInCore(state);
    RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, introduced->registerNumber);
    if (chain == nullptr) raiseBackendErrorInCore(state);
    BlockLocalCandidate* candidate = createBlockCandidate(state, context, lists, chain, chain);
    assignBlockCandidate(state, context, lists, candidate, static_cast<std::uint32_t>(free.reg), free.next);
  }
  return true;
}

}  // namespace

bool checkVectorInstructionOperands(BackendState* state, BlockLocalAllocationContext* context,
                                    BlockLocalBlockLists* lists, std::uint32_t*, HwInstruction* inst,
                                    std::uint32_t sourceMask, bool checkOnly) {
  bool accepted = false;
  if (inst->opcode == HwOpcode::OPCODE_257_UNNAMED) {
    accepted = true;
  } else if ((getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS) != 0) {
    // The sources are read as the instruction reads them now, which the legalisation of
    // sources makes encodable later; only a slot that reaches one register pair cannot
    // take a 32-bit operand it reads past it from an ordinary register.
    // A result in a block-local register is not halved by register pairs either, so its
    // sources are read whole.
    const bool wholeResult =
        inst->destinationCount == 1 && (inst->destinations[0].registerType == REG_BLOCK_LOCAL ||
                                        isBlockLocalArgument(state, context, &inst->destinations[0], nullptr));
    accepted = true;
    for (std::uint32_t s = 0; s < 4 && accepted; ++s) {
      if (((sourceMask >> (ARGUMENTS_PER_SOURCE * s)) & 0x1F) == 0) continue;
      if (placesImmediatesWithoutRegister(state, inst, s)) continue;
      if (readsBlockLocalOnly(state, inst, sourceMask, s) || mustReadFromBlockLocalRegister(state, inst, s) ||
          (wholeResult && !isRestrictedGradientInstruction(state, inst) && needsBlockLocalSource(state, inst, s)))
        accepted = false;
    }
    // An accepted instruction takes the form in which it reads the value beside the
    // sources it keeps: loads read in place, swizzles an encoding has.
    // It makes no copy into secondary registers, so it reserves no room for one.
    if (accepted && lists != nullptr && !checkOnly) {
      std::uint32_t unreserved = 0;
      if (checkVectorOperands(state, context, lists, &unreserved, inst, lists->assignmentDone, -1, sourceMask, true))
        checkVectorOperands(state, context, lists, &unreserved, inst, lists->assignmentDone, -1, sourceMask, false);
    }
    // Otherwise a dual-issue form may read the value from its block-local register.
    if (!accepted && lists != nullptr) accepted = mergeIntoDualIssueForm(state, context, lists, inst, sourceMask, checkOnly);
  } else if ((getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_CORE_GROUPING) != 0) {
    accepted = checkFormattedInstruction(state, context, lists, inst, sourceMask, checkOnly);
  }
  if (!accepted && !checkOnly) raiseBackendErrorInCore(state);
  return accepted;
}

bool readsOrdinarySourceWhole(BackendState* state, const BlockLocalAllocationContext* context,
                              const HwInstruction* inst) {
  // An operand load is how such a source reaches its block-local register.
  if ((getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS) == 0 ||
      inst->opcode == HwOpcode::OPERAND_LOAD_MARKER || isRestrictedGradientInstruction(state, inst))
    return false;
  for (std::uint32_t s = 0; s < 4 && ARGUMENTS_PER_SOURCE * s < inst->sourceCount; ++s) {
    if (placesImmediatesWithoutRegister(state, inst, s) || !needsBlockLocalSource(state, inst, s)) continue;
    const HwArgument& head = inst->sources[ARGUMENTS_PER_SOURCE * s];
    if (head.registerType == REG_BLOCK_LOCAL) continue;
    const BlockLocalCandidate* candidate =
        head.registerType == REG_TEMPORARY ? findCandidate(context, head.registerNumber) : nullptr;
    if (candidate != nullptr && (candidate->state == CANDIDATE_ASSIGNED || candidate->state == CANDIDATE_PENDING))
      continue;
    return true;
  }
  return false;
}

namespace {

// A definition of a 32-bit value that writes channels of both register pairs writes them
// by one instruction per pair into the ordinary register that keeps the value: the halves
// take the place of the definition, the first writing the lower pair's channels into a new
// temporary that the second keeps.
bool fitByChannelGroups(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                        std::uint32_t* reservation, HwInstruction* definition, std::uint32_t destination,
                        std::uint32_t sourceMask, bool checkOnly, std::uint32_t* bothGroups) {
  if (definition->destinationCount != 1) return false;
  if (destination != 0) {
    if (!checkOnly) raiseBackendErrorInCore(state);
    return false;
  }
  const std::uint32_t count = getVectorSourceCount(state, definition);
  if (count > MAX_VECTOR_SOURCE_COUNT) raiseBackendErrorInCore(state);
  std::uint32_t slots = sourceMask;
  if (definition->opcode == HwOpcode::VECTOR_TEST_MASK) {
    // The test's sources are encoded together: one that a load feeds is read where the
    // load reads, beside the value.
    std::uint32_t heads = 0;
    for (std::uint32_t k = 0; k < count; ++k) heads |= 1u << (ARGUMENTS_PER_SOURCE * k);
    const std::uint32_t fed = getMarkerFedSourceMask(state, definition, true, heads & ~slots);
    slots |= fed;
    if (!checkOnly && fed != 0) bypassLoadMarkers(state, context, lists, definition, fed);
  }
  std::uint32_t vectorMask = 0;
  for (std::uint32_t k = 0; k < count; ++k)
    if (((slots >> (ARGUMENTS_PER_SOURCE * k)) & 0x1F) != 0) vectorMask |= 1u << k;
  SlotFormatList list{};
  collectOperandFormats(state, context, definition, 0, vectorMask, &list);
  if (definition->opcode != HwOpcode::VECTOR_MOVE && !hasDescriptorFlag24Or25(definition->opcode) &&
      !legalizeVectorSources(state, context, reservation, &list, definition, nullptr, checkOnly))
    return false;
  HwInstruction* first = nullptr;
  HwInstruction* second = nullptr;
  if (!splitVectorInstructionByGroups(state, definition, &list, checkOnly, &first, &second)) return false;
  const ChannelMask written = definition->writeMasks[0];
  if ((written & 3) != 0 && (written & 12) != 0 && bothGroups != nullptr) ++*bothGroups;
  if (checkOnly) return true;
  for (HwInstruction* half : {first, second})
    if (half != nullptr) insertInstructionBefore(state, definition->block, half, definition);
  removeInstruction(state, definition->block, definition);
  freeInstruction(state, definition);
  return true;
}

}  // namespace

bool writesBothRegisterPairs(const HwInstruction* definition, std::uint32_t destination) {
  return definition->destinations[destination].dataFormat != FORMAT_HALF &&
         ((definition->writeMasks[destination] & definition->liveMasks[destination]) & 12) != 0;
}

bool fitVectorDefinition(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                         std::uint32_t* reservation, HwInstruction* definition, std::uint32_t destination,
                         std::uint32_t sourceMask, bool checkOnly, std::uint32_t* bothGroups) {
  if (destination >= definition->destinationCount || definition->params == nullptr) raiseBackendErrorInCore(state);
  if (writesBothRegisterPairs(definition, destination))
    return fitByChannelGroups(state, context, lists, reservation, definition, destination, sourceMask, checkOnly,
                              bothGroups);
  // One register write: a 16-bit value, or a 32-bit one of the lower pair alone.
  if (!checkVectorOperands(state, context, lists, reservation, definition, false,
                           static_cast<std::int32_t>(destination), sourceMask, checkOnly))
    return false;
  if (!checkOnly && definition->destinations[destination].dataFormat != FORMAT_HALF)
    definition->writeMasks[destination] &= 3;
  return true;
}

bool fitVectorCandidate(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                        std::uint32_t* reservation, HwInstruction* definition, std::uint32_t destination,
                        std::uint32_t sourceMask, bool checkOnly, std::uint32_t* bothGroups) {
  bool accepted = false;
  const std::uint32_t flags = getOpcodeDescriptor(state, definition->opcode).flags0;
  if ((flags & OPCODE_CORE_GROUPING) != 0) {
    accepted = sourceMask == 0 || checkFormattedInstruction(state, context, lists, definition, sourceMask, checkOnly);
  } else if (definition->opcode == HwOpcode::LOAD_MARKER || definition->opcode == HwOpcode::OPERAND_LOAD_MARKER) {
    accepted = true;
    if (!checkOnly) lowerVectorStoreMarker(state, definition);
  } else if ((flags & OPCODE_VECTOR_FORMAT) != 0) {
    if (writesBothRegisterPairs(definition, destination)) {
      // A 32-bit value live past the lower pair is written by one instruction per pair.
      accepted = fitVectorDefinition(state, context, lists, reservation, definition, destination, sourceMask,
                                     checkOnly, bothGroups);
    } else {
      accepted = sourceMask == 0 || checkVectorInstructionOperands(state, context, lists, nullptr, definition,
                                                                   sourceMask, checkOnly);
    }
  }
  if (!accepted && !checkOnly) raiseBackendErrorInCore(state);
  return accepted;
}

}  // namespace vorna
