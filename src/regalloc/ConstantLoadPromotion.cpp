// Constant-buffer load promotion: the loads chosen by benefit become moves from secondary
// registers, the rest become memory loads.
#include "regalloc/ConstantLoadPromotion.h"

#include <bit>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendSetUp.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machine/SparseArray.h"
#include "machineopt/simplify/MoveSimplification.h"
#include "machineopt/simplify/VectorMoveFolding.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/ConstantBufferLoads.h"
#include "regalloc/SecondaryRegisters.h"
#include "regalloc/VectorSourceSetters.h"

namespace vorna {
namespace {

constexpr std::uint32_t SWIZZLE_XYZW = 0x688;
constexpr std::uint32_t OPTION_ELEMENT_WORDS = 1u << 1;
constexpr std::uint32_t OPTION_INDEXED_MEMORY_FLAG = 1u << 12;
constexpr std::uint32_t OPTION_ONE_KNOWN_BUFFER = 1u << 14;
constexpr std::uint32_t OPTION_BYTE_OFFSETS = 1u << 18;
constexpr std::uint32_t FEATURE_A_RESERVED_SPECIALS = 1u << 14;
constexpr std::uint32_t FEATURE_A_VECTOR_FORMS = 1u << 27;
constexpr std::uint32_t UNSET_FORMAT = 9;
constexpr std::uint32_t TAG_BIT = 1u << 31;
constexpr std::uint32_t NO_TEMPORARY = 0xFFFFFFFFu;

// Word 0 of a buffer-table record counts its fill list; words[0] marks buffers with loads.
std::uint32_t& fillCount(BackendBinding& b) { return b.word0; }
std::uint32_t& hasLoads(BackendBinding& b) { return b.words[0]; }

struct LoadRecord {
  HwInstruction* load;
  LoadRecord* groupPrevious;
  LoadRecord* groupNext;
  LoadRecord* rangeNext;   // in its candidate's load list
  LoadRecord* mergedNext;  // further loads merged into a group
  std::uint32_t channelsUsed;
  std::uint32_t channelMask;
  std::uint32_t benefit;
  std::uint32_t registers;
  std::uint32_t buffer;
  std::uint32_t offset;
  std::uint32_t format;
  std::uint32_t isVector;
  std::uint32_t inGroups;
};

struct RangeRecord {
  std::uint32_t benefit;
  LoadRecord* loadHead;
  LoadRecord* loadTail;
  std::uint32_t format2;
  RangeCandidate* candidate;
  RangeRecord* next;
  std::uint32_t registers;
  std::uint32_t elementsPerRegister;
  std::uint32_t unusable;
};

struct Promotion {
  BackendState* state;
  SecondaryRegisterFile* file;
  const ProgramDescription* description;
  HwInstruction** loads;  // the constant-buffer loads, in list order
  std::uint32_t loadCount;
  LoadRecord* records;
  LoadRecord* groupHead;
  LoadRecord* groupTail;
  RangeRecord* rangeHead;
  std::uint32_t baseRegistersReserved;
  // The moves made here, in creation order; a move freed meanwhile leaves the queue.
  InstructionWorklist moves;
};

std::uint32_t* loadWords(const HwInstruction* load) {
  return static_cast<BindingSlotParams*>(load->params)->words;
}

bool isDriverReserved(const Promotion& p, std::uint32_t buffer) {
  return p.description != nullptr && buffer < getBindingRecordsInUse(p.state) &&
         p.description->binding(buffer).storageClass == DescriptionBinding::STORAGE_REGISTERS;
}

bool isMemoryRecord(const Promotion& p, std::uint32_t buffer) {
  return p.description != nullptr && buffer < DESCRIPTION_BINDING_COUNT &&
         p.description->binding(buffer).storageClass == DescriptionBinding::STORAGE_MEMORY;
}

bool hasVectorForms(const BackendState* state) {
  return state->core && (state->core->featureWord0 & FEATURE_A_VECTOR_FORMS);
}

void noteMove(Promotion& p, HwInstruction* move) { pushInstructionWorklist(p.state, &p.moves, move); }

// Each move is folded into its neighbours (vector moves) or forwarded into the readers of
// its destination. Both remove only the move they are given; a move removed otherwise has
// already left the queue. Both work through the register chains; a state that keeps none
// leaves the moves as made.
void tidyMoves(Promotion& p) {
  BackendState* state = p.state;
  const bool chainsKept = (state->flags2 & STATE2_TEMPORARY_CHAINS) != 0;
  while (HwInstruction* move = popInstructionWorklist(state, &p.moves)) {
    if (!chainsKept) continue;
    if (move->opcode == HwOpcode::VECTOR_MOVE) {
      tryFoldInstructionIntoNeighbours(state, move, 0);
    } else {
      const HwArgument value = move->sources[0];
      const HwArgument reg = move->destinations[0];
      forwardValueAndRemoveDefinition(state, move->block, move, &value, &reg, nullptr);
    }
  }
}

void removeLoad(BackendState* state, HwInstruction* load) {
  removeInstruction(state, load->block, load);
  freeInstruction(state, load);
}

// A new instruction that writes the load's destination with its write mask, placed
// before the load unless its sources are still to be made.
HwInstruction* takeOverDestination(BackendState* state, HwInstruction* load, std::uint32_t opcode,
                                   bool place = true) {
  HwInstruction* inst = createInstruction(state);
  setOpcode(state, inst, opcode);
  const HwArgument destination = load->destinations[0];
  const std::uint32_t writeMask = load->writeMasks[0];
  clearDestination(state, load, 0);
  setDestination(state, inst, 0, &destination);
  inst->writeMasks[0] = writeMask;
  if (place) insertInstructionBefore(state, load->block, inst, load);
  return inst;
}

// Where a load reads a constant range or a driver-filled array: the array and the element
// offset of the load's byte offset.
struct ArrayAccess {
  std::uint32_t arrayIndex;
  std::uint32_t elementOffset;
};

// A load served by a secondary temporary, or by an element of an array of them, becomes a
// move from it. A fixed-point value served by temporaries takes its first register from
// `temporary` and its second from `second` (NO_TEMPORARY: the value's w is not loaded).
void rewriteLoadAsMove(Promotion& p, HwInstruction* load, std::uint32_t temporary, const ArrayAccess* access,
                       std::uint32_t second = NO_TEMPORARY) {
  BackendState* state = p.state;
  checkBackend(state, load->sources[0].registerType == REG_IMMEDIATE);
  const std::uint32_t* words = loadWords(load);
  checkBackend(state, words[LOAD_EXTRA_OFFSET] == 0);
  const std::uint32_t format = words[LOAD_ACCESS_KIND];
  if (access) {
    const RangeCandidate* candidate = getLoadRangeCandidate(state, load);
    checkBackend(state, candidate != nullptr);
    const std::uint32_t relative = load->sources[0].registerNumber - candidate->first;
    if (state->optionBits & OPTION_BYTE_OFFSETS) {
      checkBackend(state, relative % 4 == 0);
    } else {
      switch (format) {
        case 0: case 3: break;
        case 1: case 4: checkBackend(state, relative % 2 == 0); break;
        case 2: checkBackend(state, relative % 4 == 0); break;
        default: raiseBackendErrorInCore(state);
      }
    }
  } else {
    // A run-time index needs the array form.
    checkBackend(state, words[LOAD_INDEXED] == 0);
  }
  const bool vector = isVectorLoad(load) && format <= 1;
  const std::uint32_t destinationFormat = load->destinations[0].dataFormat;
  // The value's register: the temporary, or the array element with the load's index.
  auto source = [&](std::uint32_t format, std::uint32_t extraOffset) {
    HwArgument argument;
    if (!access) {
      makeRegisterArgument(state, REG_TEMPORARY, temporary, format, &argument);
      return argument;
    }
    initArgument(&argument);
    argument.registerType = REG_ARRAY_ELEMENT;
    argument.registerNumber = access->arrayIndex;
    argument.elementOffset = access->elementOffset + extraOffset;
    argument.dataFormat = format;
    if (words[LOAD_INDEXED]) {
      // The load's index counts units of its index scale in bytes, which is the
      // element's index stride; an index held in an array names its element.
      const HwArgument& index = load->sources[1];
      checkBackend(state, index.registerType == REG_TEMPORARY || index.registerType == REG_ARRAY_ELEMENT);
      checkBackend(state, !index.isIndexed());
      argument.indexType = index.registerType;
      argument.indexNumber = index.registerNumber;
      argument.indexWord0 = index.registerType == REG_ARRAY_ELEMENT ? index.elementOffset : 0;
      argument.indexWord1 = words[LOAD_INDEX_SCALE];
    }
    return argument;
  };

  if (destinationFormat == FORMAT_PACKED) {
    // The two registers of the packed value are moved apart and combined again: x, y and z
    // from the first, w from the second.
    HwInstruction* combine = takeOverDestination(
        state, load, hasVectorForms(state) ? HwOpcode::PACKED_COMBINE_VECTOR : HwOpcode::PACKED_COMBINE);
    const std::uint32_t parts[2] = {temporary, second};
    for (std::uint32_t part = 0; part < 2; ++part) {
      if (!access && parts[part] == NO_TEMPORARY) {
        setSourceRegister(state, combine, part, REG_IMMEDIATE_VECTOR, 0, FORMAT_PACKED);
        continue;
      }
      HwInstruction* move = createInstruction(state);
      setOpcode(state, move, HwOpcode::MOVE);
      HwArgument from = source(FORMAT_PACKED, access ? part : 0);
      if (!access) from.registerNumber = parts[part];
      setSourceArgument(state, move, 0, &from);
      HwArgument half;
      makeTemporaryArgument(state, FORMAT_PACKED, &half);
      setDestination(state, move, 0, &half);
      insertInstructionBefore(state, combine->block, move, combine);
      setSourceRegister(state, combine, part, REG_TEMPORARY, half.registerNumber, FORMAT_PACKED);
      noteMove(p, move);
    }
    removeLoad(state, load);
    return;
  }

  HwInstruction* move = takeOverDestination(state, load, vector ? HwOpcode::VECTOR_MOVE : HwOpcode::MOVE);
  const HwArgument from = source(destinationFormat, 0);
  if (vector) {
    paramWords(move)[0] = SWIZZLE_XYZW;
    paramWords(move)[12] = destinationFormat;
    setVectorSourceFromArgument(state, move, 0, &from);
  } else {
    setSourceArgument(state, move, 0, &from);
  }
  noteMove(p, move);
  removeLoad(state, load);
}

std::uint32_t findFillPosition(BackendState* state, BackendBinding& buffer, std::uint32_t key, bool* found) {
  *found = false;
  for (std::uint32_t i = 0; i < fillCount(buffer); ++i)
    if (getSparseArrayElement(state, buffer.arrayA, i) == key) {
      *found = true;
      return i;
    }
  return fillCount(buffer);
}

void appendFill(BackendState* state, BackendBinding& buffer, std::uint32_t key, std::uint32_t format) {
  const std::uint32_t i = fillCount(buffer)++;
  buffer.arrayA = setSparseArrayElement(state, buffer.arrayA, i, key);
  buffer.arrayB = setSparseArrayElement(state, buffer.arrayB, i, format);
}

// The word position of a key in the buffer's fill list; a candidate's whole extent joins
// the list the first time one of its keys is asked for.
std::uint32_t fillPositionOf(Promotion& p, HwInstruction* load, std::uint32_t key) {
  BackendState* state = p.state;
  const std::uint32_t slot = loadWords(load)[LOAD_BUFFER_SLOT];
  BackendBinding& buffer = state->bindings[slot];
  if (!buffer.arrayA) buffer.arrayA = createSparseArray(state, 16, 0, 4);
  if (!buffer.arrayB) buffer.arrayB = createSparseArray(state, 16, 0, 4);
  bool found = false;
  const std::uint32_t position = findFillPosition(state, buffer, key, &found);
  if (found) return position;
  RangeCandidate* candidate = getLoadRangeCandidate(state, load);
  if (!candidate) {
    appendFill(state, buffer, key, load->destinations[0].dataFormat);
    return position;
  }
  checkBackend(state, (state->optionBits & OPTION_BYTE_OFFSETS) == 0);
  const std::uint32_t e0 = candidate->first / 4;
  const std::uint32_t e1 = (candidate->last + 1) / 4;
  const std::uint32_t c = fillCount(buffer);
  const std::uint32_t plain = key & ~TAG_BIT;
  const std::uint32_t r = plain / 4;
  const std::uint32_t s = plain % 4;
  checkBackend(state, r >= e0 && r < e1);
  std::uint32_t result = 0;
  switch (candidate->format) {
    case 0:
      for (std::uint32_t k = 4 * e0; k < 4 * e1; ++k) appendFill(state, buffer, k, 0);
      result = c + s + 4 * (r - e0);
      break;
    case 1:
      checkBackend(state, s % 2 == 0);
      for (std::uint32_t k = 4 * e0; k < 4 * e1; k += 2) appendFill(state, buffer, k, 1);
      result = c + s / 2 + 2 * (r - e0);
      break;
    case 2:
      if (!candidate->tag) {
        checkBackend(state, s == 0 || s == 3);
        for (std::uint32_t k = 4 * e0; k < 4 * e1; k += 4) {
          appendFill(state, buffer, k, 2);
          appendFill(state, buffer, k + 3, 2);
        }
        // The w word of an element follows its first word in the list.
        result = c + 2 * (r - e0) + (s == 3 ? 1 : 0);
      } else {
        checkBackend(state, s == 0);
        for (std::uint32_t k = 4 * e0; k < 4 * e1; k += 2) appendFill(state, buffer, k | TAG_BIT, 2);
        result = c + 2 * (r - e0);
      }
      break;
    default: raiseBackendErrorInCore(state);
  }
  const std::uint32_t extra = loadWords(load)[LOAD_EXTRA_OFFSET];
  if (extra != 0) {
    checkBackend(state, candidate->format == 2 && candidate->isVector);
    result += 2 * extra;
  }
  return result;
}

// The secondary register holding the buffer's base address under option bit 14, made on
// first use from a base register reserved before the greedy choice.
std::uint32_t bufferBaseTemporary(Promotion& p, std::uint32_t slot) {
  BackendState* state = p.state;
  HwArgument& base = state->bindings[slot].registerArgument;
  if (base.registerType != REG_NONE) {
    checkBackend(state, base.registerType == REG_TEMPORARY);
    return base.registerNumber;
  }
  checkBackend(state, p.baseRegistersReserved > 0);
  --p.baseRegistersReserved;
  ++p.file->limit;
  std::uint32_t temporary = 0;
  createChannelBinding(state, -1, CHANNEL_BUFFER_BASE, slot, 0, 0, 1, 0xF, -1, nullptr, nullptr, &temporary);
  makeRegisterArgument(state, REG_TEMPORARY, temporary, FORMAT_WORD, &base);
  return temporary;
}

void lowerLoadToMemory(Promotion& p, HwInstruction* load, const HwArgument* destination,
                       std::uint32_t elementOffset, std::uint32_t byteOffset, bool lastPart,
                       std::uint32_t destinationFormat, std::uint32_t channelMask) {
  BackendState* state = p.state;
  checkBackend(state, load->sources[0].registerType == REG_IMMEDIATE);
  const std::uint32_t* words = loadWords(load);
  const std::uint32_t slot = words[LOAD_BUFFER_SLOT];
  const std::uint32_t immediate = load->sources[0].registerNumber;
  std::uint32_t offset = 0;
  if (state->optionBits & OPTION_BYTE_OFFSETS) {
    offset = byteOffset + immediate;
  } else if (state->optionBits & OPTION_ELEMENT_WORDS) {
    checkBackend(state, destinationFormat == FORMAT_WORD);
    offset = (elementOffset + immediate) * 4;
  } else {
    RangeCandidate* candidate = getLoadRangeCandidate(state, load);
    const std::uint32_t key = (elementOffset + immediate) | (candidate && candidate->tag ? TAG_BIT : 0);
    offset = 4 * fillPositionOf(p, load, key);
  }

  HwInstruction* memory = createInstruction(state);
  setOpcode(state, memory, HwOpcode::MEMORY_ACCESS);
  if (destination) {
    setDestination(state, memory, 0, destination);
  } else {
    const HwArgument moved = load->destinations[0];
    clearDestination(state, load, 0);
    setDestination(state, memory, 0, &moved);
  }
  memory->writeMasks[0] = channelMask;
  if (state->optionBits & OPTION_ONE_KNOWN_BUFFER)
    setSourceRegister(state, memory, 0, REG_TEMPORARY, bufferBaseTemporary(p, slot), FORMAT_WORD);
  else
    setSourceRegister(state, memory, 0, REG_HARDWARE_3, p.description ? p.description->getMemoryBaseRegister() : 0,
                      FORMAT_WORD);
  setSourceRegister(state, memory, 1, REG_IMMEDIATE, offset, FORMAT_WORD);
  if (lastPart) transferSourceArgument(state, memory, 2, load, 1);
  else copySourceArgument(state, memory, 2, load, 1);
  const bool indexed = words[LOAD_INDEXED] != 0;
  setSourceRegister(state, memory, 3, REG_IMMEDIATE, indexed ? words[LOAD_INDEX_SCALE] : 0, FORMAT_WORD);
  const std::uint32_t size = p.description && slot < DESCRIPTION_BINDING_COUNT
                                 ? p.description->binding(slot).sizeInWords
                                 : 0;
  setSourceRegister(state, memory, 4, REG_IMMEDIATE, 16 * size, FORMAT_WORD);
  std::uint32_t* out = paramWords(memory);
  out[0] = 1;
  out[1] = words[LOAD_INDEXED];
  out[3] = (state->optionBits & OPTION_INDEXED_MEMORY_FLAG) && indexed ? 1 : 0;
  out[4] = 4;
  out[5] = 0;
  insertInstructionBefore(state, load->block, memory, load);
}

void lowerLoadParts(Promotion& p, HwInstruction* inst, std::uint32_t firstSource, HwInstruction* load,
                    std::uint32_t partCount, std::uint32_t step, const std::uint32_t* masks, std::uint32_t format) {
  BackendState* state = p.state;
  const std::uint32_t writeMask = load->writeMasks[0];
  std::uint32_t lastNeeded = partCount;
  for (std::uint32_t i = 0; i < partCount; ++i)
    if (writeMask & masks[i]) lastNeeded = i;
  checkBackend(state, lastNeeded != partCount);
  for (std::uint32_t i = 0; i < partCount; ++i) {
    if ((writeMask & masks[i]) == 0) {
      setSourceRegister(state, inst, firstSource + i, REG_IMMEDIATE_VECTOR, 0, format);
      continue;
    }
    HwArgument part;
    makeTemporaryArgument(state, format, &part);
    lowerLoadToMemory(p, load, &part, i * step, 4 * i, i == lastNeeded, format, 0xF);
    setSourceRegister(state, inst, firstSource + i, REG_TEMPORARY, part.registerNumber, format);
  }
}

// The registers of one load's value: one bit per register.
std::uint32_t channelsUsedBy(BackendState* state, const HwInstruction* load, std::uint32_t format) {
  const std::uint32_t mask = load->writeMasks[0];
  const bool vector = isVectorLoad(load) != 0;
  if (format == 2) {
    if (hasVectorForms(state) && (mask & 8)) return 3;
    return ((mask & 7) ? 1u : 0u) | ((mask & 8) ? 2u : 0u);
  }
  if (!vector) return 1;
  switch (format) {
    case 0: case 3: return mask & 0xF;
    case 1: case 4: return ((mask & 3) ? 1u : 0u) | ((mask & 12) ? 2u : 0u);
    default: raiseBackendErrorInCore(state);
  }
}

void addToGroups(Promotion& p, LoadRecord* record) {
  for (LoadRecord* g = p.groupHead; g; g = g->groupNext) {
    if (g->buffer != record->buffer || g->offset != record->offset || g->format != record->format ||
        g->isVector != record->isVector)
      continue;
    g->channelsUsed |= record->channelsUsed;
    g->channelMask |= record->channelMask;
    g->registers = static_cast<std::uint32_t>(std::popcount(g->channelsUsed));
    g->benefit += record->benefit;
    LoadRecord** tail = &g->mergedNext;
    while (*tail) tail = &(*tail)->mergedNext;
    *tail = record;
    return;
  }
  LoadRecord* after = nullptr;
  for (LoadRecord* g = p.groupHead; g; g = g->groupNext) {
    if (g->buffer > record->buffer || (g->buffer == record->buffer && g->offset > record->offset)) break;
    after = g;
  }
  record->groupPrevious = after;
  record->groupNext = after ? after->groupNext : p.groupHead;
  if (after) after->groupNext = record;
  else p.groupHead = record;
  if (record->groupNext) record->groupNext->groupPrevious = record;
  else p.groupTail = record;
  record->inGroups = 1;
}

void unlinkGroup(Promotion& p, LoadRecord* g) {
  if (g->groupPrevious) g->groupPrevious->groupNext = g->groupNext;
  else p.groupHead = g->groupNext;
  if (g->groupNext) g->groupNext->groupPrevious = g->groupPrevious;
  else p.groupTail = g->groupPrevious;
  g->groupPrevious = g->groupNext = nullptr;
  g->inGroups = 0;
}

// The loads that name a candidate, in load order.
template <typename Visit>
void forEachLoadOfCandidate(Promotion& p, const RangeCandidate* candidate, Visit visit) {
  for (std::uint32_t i = 0; i < p.loadCount; ++i) {
    HwInstruction* load = p.loads[i];
    if (load && getLoadRangeCandidate(p.state, load) == candidate) {
      p.loads[i] = nullptr;
      visit(load);
    }
  }
}

// The element offset, in the array's scale, of a load `relative` offset units past the
// candidate's first: `step` units share a register, and a doubled array gives each
// register of the candidate two elements.
std::uint32_t elementOffsetOf(std::uint32_t relative, std::uint32_t step, std::uint32_t scale, bool doubled) {
  const std::uint32_t registers = relative / step;
  const std::uint32_t within = relative % step;
  return (registers * (doubled ? 2 : 1)) * 4 / scale + within * 4 / (scale * step);
}

// Step 1: a uniform array of a buffer the driver places itself is read where the driver
// puts it, through an array of range-member bindings.
void serveDriverReservedCandidate(Promotion& p, RangeCandidate* candidate) {
  BackendState* state = p.state;
  const DescriptionBinding& record = p.description->binding(candidate->buffer);
  const std::uint32_t size = candidate->last + 1 - candidate->first;
  checkBackend(state, size % 4 == 0 && candidate->first % 4 == 0);
  std::uint32_t step = 1;
  std::uint32_t scale = 4;
  const bool vector = hasVectorForms(state) && candidate->isVector;
  if (vector) {
    switch (candidate->format) {
      case 0: step = 4; scale = 1; break;
      case 1: step = 2; scale = 2; break;
      default: raiseBackendErrorInCore(state);
    }
  }
  const std::uint32_t count = size / 4 / step;
  const std::uint32_t arrayIndex = createIndexableArray(state, 6, 0xFFFFFFFFu, scale, count);
  IndexableArray* array = getIndexableArray(state, arrayIndex);
  // A vector element is one channel-addressed temporary over `step` registers: the array
  // and its bindings are widened together into 32-bit registers by the element's format.
  array->word1 = constantRangeLinkWord(vector, candidate->format);
  const std::int32_t format = vector ? static_cast<std::int32_t>(candidate->format) : -1;
  for (std::uint32_t k = 0; k < count; ++k) {
    ConstantBinding* binding =
        createConstantBinding(state, format, 0, 0, 0, array->firstTemporary + k, 0xF, BINDING_RANGE_MEMBER, 1);
    rebindRegisterArray(state, getRegisterArrayList(state, REGISTER_ARRAY_SECONDARY_PROGRAM), binding->array,
                        REG_HARDWARE_3,
                        static_cast<std::uint32_t>(record.firstRegister) + candidate->first / 4 + k * step);
    binding->array->indexableArrayIndex = static_cast<std::int32_t>(arrayIndex);
  }
  // Offsets count words here: `step` words share a register of the array.
  forEachLoadOfCandidate(p, candidate, [&](HwInstruction* load) {
    const ArrayAccess access{arrayIndex,
                             elementOffsetOf(load->sources[0].registerNumber - candidate->first, 4 * step, scale, false)};
    rewriteLoadAsMove(p, load, 0, &access);
  });
  removeRangeCandidate(state, candidate);
}

// Steps 1 and 2: candidates and direct loads in buffers the driver fills itself.
void serveDriverReservedBuffers(Promotion& p) {
  BackendState* state = p.state;
  for (RangeCandidate* c = state->rangeCandidates.head; c;) {
    RangeCandidate* next = c->next;
    if (isDriverReserved(p, c->buffer)) serveDriverReservedCandidate(p, c);
    c = next;
  }
  for (std::uint32_t b = 0; b < BACKEND_BINDING_COUNT; ++b) {
    if (!isDriverReserved(p, b)) continue;
    const DescriptionBinding& record = p.description->binding(b);
    for (std::uint32_t i = 0; i < p.loadCount; ++i)
      if (p.loads[i] && loadWords(p.loads[i])[LOAD_BUFFER_SLOT] == b) p.loads[i] = nullptr;
    // The temporary that names the buffer's register `word` words from its first: one per
    // word, however many loads read it. The slot's list is in parameter order, not in address
    // order, so loads of one word need not follow each other; two temporaries of one word
    // would both be live from the program's start and ask for the same register.
    ConstantBinding** bound = allocateBackendArray<ConstantBinding*>(state, record.sizeInWords);
    std::uint32_t* boundTemporary = allocateBackendArray<std::uint32_t>(state, record.sizeInWords);
    auto bindWord = [&](std::uint32_t word, std::uint32_t& temporary) {
      if (bound[word] == nullptr) {
        boundTemporary[word] = newTemporary(state);
        bound[word] = createConstantBinding(state, -1, 0, 0, 0, boundTemporary[word], 0, BINDING_RANGE_MEMBER, 0);
        rebindRegisterArray(state, getRegisterArrayList(state, REGISTER_ARRAY_SECONDARY_PROGRAM), bound[word]->array,
                            REG_HARDWARE_3, static_cast<std::uint32_t>(record.firstRegister) + word);
      }
      temporary = boundTemporary[word];
      return bound[word];
    };
    auto* load = static_cast<HwInstruction*>(state->bindings[b].listHead);
    while (load) {
      auto* next = static_cast<BindingSlotParams*>(load->params)->next;
      checkBackend(state, loadWords(load)[LOAD_INDEXED] == 0 && load->sources[0].registerType == REG_IMMEDIATE);
      const std::uint32_t offset = load->sources[0].registerNumber;
      checkBackend(state, offset % 4 == 0 && offset / 4 < record.sizeInWords);
      std::uint32_t shared = 0;
      bindWord(offset / 4, shared)->array->elementMasks[0] |= load->writeMasks[0] & 0xF;
      // A packed value's w is the word after its x, y and z, in the next register of the
      // buffer; without w the value is one word.
      std::uint32_t second = NO_TEMPORARY;
      if (load->destinations[0].dataFormat == FORMAT_PACKED && (load->writeMasks[0] & 8) != 0) {
        checkBackend(state, (state->optionBits & OPTION_BYTE_OFFSETS) != 0 && offset / 4 + 1 < record.sizeInWords);
        bindWord(offset / 4 + 1, second)->array->elementMasks[0] |= 0xF;
      }
      rewriteLoadAsMove(p, load, shared, nullptr, second);
      load = next;
    }
    freeBackendBlock(state, bound);
    freeBackendBlock(state, boundTemporary);
  }
}

// Step 3.
void makeRangeRecords(Promotion& p) {
  BackendState* state = p.state;
  RangeRecord** tail = &p.rangeHead;
  for (RangeCandidate* c = state->rangeCandidates.head; c; c = c->next) {
    auto* r = allocateBackendArray<RangeRecord>(state, 1);
    r->candidate = c;
    c->rangeRecord = r;
    const std::uint32_t e0 = c->first;
    const std::uint32_t e1 = c->last;
    if (state->optionBits & OPTION_BYTE_OFFSETS) {
      r->registers = (e1 + 1 + 3 - e0) / 4;  // e1 is the extent's last byte
      r->elementsPerRegister = 4;
    } else {
      const std::uint32_t d = (e1 + 1 - e0) / 4;
      switch (c->format) {
        case 0: case 3: r->registers = 4 * d; r->elementsPerRegister = 1; break;
        case 1: case 4: r->registers = 2 * d; r->elementsPerRegister = 2; break;
        case 2:
          r->registers = 2 * d;
          r->format2 = 1;
          r->elementsPerRegister = c->tag ? 2 : 4;
          break;
        default: raiseBackendErrorInCore(state);
      }
    }
    *tail = r;
    tail = &r->next;
  }
}

// Step 6.
void makeLoadRecords(Promotion& p) {
  BackendState* state = p.state;
  p.records = allocateBackendArray<LoadRecord>(state, p.loadCount);
  for (std::uint32_t i = 0; i < p.loadCount; ++i) {
    HwInstruction* load = p.loads[i];
    if (!load) continue;
    const std::uint32_t* words = loadWords(load);
    const std::uint32_t slot = words[LOAD_BUFFER_SLOT];
    checkBackend(state, slot < BACKEND_BINDING_COUNT);
    hasLoads(state->bindings[slot]) = 1;
    const std::uint32_t format = words[LOAD_ACCESS_KIND];
    RangeCandidate* candidate = getLoadRangeCandidate(state, load);
    RangeRecord* range = candidate ? static_cast<RangeRecord*>(candidate->rangeRecord) : nullptr;
    if (candidate) {
      checkBackend(state, candidate->format == UNSET_FORMAT || candidate->format == format);
      if (state->optionBits & OPTION_BYTE_OFFSETS) {
        const std::uint32_t offset = load->sources[0].registerNumber;
        if ((offset - candidate->first) % 4 != 0 ||
            (words[LOAD_INDEXED] && words[LOAD_INDEX_SCALE] % 4 != 0))
          range->unusable = 1;
      } else if (candidate->format == 2) {
        const bool fourth = isVectorLoad(load) ? (load->writeMasks[0] & 8) != 0
                                               : load->sources[0].registerNumber % 4 == 3;
        if (fourth) range->format2 = 1;
      }
      if (words[LOAD_EXTRA_OFFSET] != 0) range->unusable = 1;
    }
    if ((words[LOAD_INDEXED] && !candidate) || isMemoryRecord(p, slot)) continue;

    LoadRecord* record = &p.records[i];
    record->load = load;
    record->channelsUsed = channelsUsedBy(state, load, format);
    record->channelMask = load->writeMasks[0] & 0xF;
    record->registers = static_cast<std::uint32_t>(std::popcount(record->channelsUsed));
    record->benefit = record->registers * (words[LOAD_VALUE_KNOWN] ? 1 : 5);
    record->buffer = slot;
    record->offset = load->sources[0].registerNumber;
    record->format = format;
    record->isVector = isVectorLoad(load);
    if (!words[LOAD_INDEXED]) addToGroups(p, record);
    if (range) {
      range->benefit += record->benefit;
      if (range->loadTail) range->loadTail->rangeNext = record;
      else range->loadHead = record;
      range->loadTail = record;
    }
  }
}

// Step 7: stable insertion sorts, greater benefit first.
void sortRecords(Promotion& p) {
  RangeRecord* sortedRanges = nullptr;
  while (RangeRecord* r = p.rangeHead) {
    p.rangeHead = r->next;
    RangeRecord** at = &sortedRanges;
    while (*at && (*at)->benefit >= r->benefit) at = &(*at)->next;
    r->next = *at;
    *at = r;
  }
  p.rangeHead = sortedRanges;

  LoadRecord* head = p.groupHead;
  p.groupHead = p.groupTail = nullptr;
  while (LoadRecord* g = head) {
    head = g->groupNext;
    LoadRecord* after = p.groupTail;
    // Greater benefit, then lower buffer, then lower offset; equal records keep their order.
    auto before = [](const LoadRecord* a, const LoadRecord* b) {
      if (a->benefit != b->benefit) return a->benefit > b->benefit;
      if (a->buffer != b->buffer) return a->buffer < b->buffer;
      return a->offset < b->offset;
    };
    while (after && before(g, after)) after = after->groupPrevious;
    g->groupPrevious = after;
    g->groupNext = after ? after->groupNext : p.groupHead;
    if (after) after->groupNext = g;
    else p.groupHead = g;
    if (g->groupNext) g->groupNext->groupPrevious = g;
    else p.groupTail = g;
  }
}

void takeGroup(Promotion& p, LoadRecord* group) {
  BackendState* state = p.state;
  std::uint32_t temporary = 0;
  std::uint32_t second = NO_TEMPORARY;
  if (group->format == 2) {
    // The two words of a fixed-point value (x, y and z; w, the word three elements or four
    // bytes on) are each bound to a register of their own, as a range binds them: a
    // temporary names one register, and the combine reads each word as the first register
    // of its source.
    temporary = NO_TEMPORARY;
    const std::uint32_t wStep = (state->optionBits & OPTION_BYTE_OFFSETS) ? 4 : 3;
    for (std::uint32_t part = 0; part < 2; ++part) {
      if ((group->channelsUsed & (1u << part)) == 0) continue;
      createChannelBinding(state, static_cast<std::int32_t>(group->offset + wStep * part), group->format,
                           group->buffer, group->isVector, 0, 1, part == 0 ? group->channelMask : 0xF, -1, nullptr,
                           nullptr, part == 0 ? &temporary : &second);
    }
  } else {
    createChannelBinding(state, static_cast<std::int32_t>(group->offset), group->format, group->buffer,
                         group->isVector, 0, group->channelsUsed, group->channelMask, -1, nullptr, nullptr,
                         &temporary);
  }
  for (LoadRecord* r = group; r; r = r->mergedNext) {
    p.loads[r - p.records] = nullptr;
    rewriteLoadAsMove(p, r->load, temporary, nullptr, second);
  }
}

// A range becomes consecutive secondary registers that an index can address: a kind-5
// array of bindings, one per element, and every load of the range an element access.
void takeRange(Promotion& p, RangeRecord* record) {
  BackendState* state = p.state;
  RangeCandidate* candidate = record->candidate;
  const bool byteOffsets = (state->optionBits & OPTION_BYTE_OFFSETS) != 0;
  std::uint32_t scale = 4;
  std::uint32_t usedChannels = 1;
  std::uint32_t step = record->elementsPerRegister;
  if (candidate->isVector) {
    switch (candidate->format) {
      case 0: scale = 1; usedChannels = 0xF; step = byteOffsets ? 16 : 4; break;
      case 1: scale = 2; usedChannels = 0x3; step = byteOffsets ? 8 : 4; break;
      default: raiseBackendErrorInCore(state);
    }
  }
  const bool doubled = record->format2 && !candidate->tag;
  const std::uint32_t extent = candidate->last + 1 - candidate->first;
  const std::uint32_t count = extent / step * (doubled ? 2 : 1);

  auto* range = allocateBackendArray<ConstantRange>(state, 1);
  range->channelFormat = candidate->format;
  range->indexableArrayIndex = static_cast<std::int32_t>(createIndexableArray(state, 5, 0xFFFFFFFFu, scale, count));
  range->previous = p.file->rangeTail;
  if (p.file->rangeTail) p.file->rangeTail->next = range;
  else p.file->rangeHead = range;
  p.file->rangeTail = range;
  IndexableArray* array = getIndexableArray(state, static_cast<std::uint32_t>(range->indexableArrayIndex));
  array->record = range;
  array->word1 = constantRangeLinkWord(candidate->isVector != 0, candidate->format);

  const std::uint32_t before = state->secondaryRegistersUsed;
  std::uint32_t made = 0;
  auto bind = [&](std::uint32_t offset) {
    checkBackend(state, made < count);
    const std::uint32_t element = offset | (candidate->tag ? TAG_BIT : 0);
    createChannelBinding(state, static_cast<std::int32_t>(element), candidate->format, candidate->buffer,
                         candidate->isVector, 0, usedChannels, 0xF,
                         static_cast<std::int32_t>(array->firstTemporary + made), range, nullptr, nullptr);
    ++made;
  };
  for (std::uint32_t offset = candidate->first; offset <= candidate->last; offset += step) {
    bind(offset);
    if (doubled) bind(offset + 3);
  }
  checkBackend(state, made == count);
  // The registers the range needs beyond what its bindings count stay reserved until
  // the range is placed.
  const std::uint32_t counted = state->secondaryRegistersUsed - before;
  range->reservedRegisters = record->registers > counted ? record->registers - counted : 0;
  state->secondaryRegistersUsed += range->reservedRegisters;

  // A group holding one of the range's loads leaves the choice; its other loads are
  // lowered with the rest.
  for (LoadRecord* g = p.groupHead; g;) {
    LoadRecord* next = g->groupNext;
    bool holds = false;
    for (const LoadRecord* m = g; m && !holds; m = m->mergedNext)
      for (const LoadRecord* r = record->loadHead; r && !holds; r = r->rangeNext) holds = m == r;
    if (holds) unlinkGroup(p, g);
    g = next;
  }
  for (LoadRecord* r = record->loadHead; r; r = r->rangeNext) {
    p.loads[r - p.records] = nullptr;
    const ArrayAccess access{static_cast<std::uint32_t>(range->indexableArrayIndex),
                             elementOffsetOf(r->load->sources[0].registerNumber - candidate->first, step, scale,
                                             doubled)};
    rewriteLoadAsMove(p, r->load, 0, &access);
  }
}

// Step 9.
void chooseGreedily(Promotion& p) {
  BackendState* state = p.state;
  std::uint32_t room = p.file->limit - state->secondaryRegistersUsed;
  RangeRecord* range = p.rangeHead;
  while (room != 0) {
    while (range && (range->registers > room || range->registers > p.file->largestRange || range->unusable))
      range = range->next;
    while (p.groupHead && p.groupHead->registers > room) unlinkGroup(p, p.groupHead);
    LoadRecord* group = p.groupHead;
    if (!range && !group) break;
    if (!range || (group && range->benefit < group->benefit)) {
      unlinkGroup(p, group);
      room -= group->registers;
      takeGroup(p, group);
      continue;
    }
    room -= range->registers;
    RangeRecord* taken = range;
    range = range->next;
    takeRange(p, taken);
  }
}

// Step 11.
void lowerRemainingLoad(Promotion& p, HwInstruction* load) {
  BackendState* state = p.state;
  const std::uint32_t* words = loadWords(load);
  const std::uint32_t format = words[LOAD_ACCESS_KIND];
  const bool vectorForms = hasVectorForms(state);
  if (format == 2) {
    checkBackend(state, load->sources[0].registerType == REG_IMMEDIATE);
    HwInstruction* combine = takeOverDestination(
        state, load, vectorForms ? HwOpcode::PACKED_COMBINE_VECTOR : HwOpcode::PACKED_COMBINE, false);
    const std::uint32_t masks[2] = {vectorForms ? 15u : 7u, 8u};
    // The parts read the load's write mask, which now sits on the combining instruction.
    load->writeMasks[0] = combine->writeMasks[0];
    lowerLoadParts(p, combine, 0, load, 2, 3, masks, 2);
    insertInstructionBefore(state, load->block, combine, load);
  } else if (isVectorLoad(load)) {
    checkBackend(state, format <= 1);
    HwInstruction* move = takeOverDestination(state, load, HwOpcode::VECTOR_MOVE, false);
    load->writeMasks[0] = move->writeMasks[0];
    paramWords(move)[0] = SWIZZLE_XYZW;
    paramWords(move)[12] = move->destinations[0].dataFormat;
    setSourceRegister(state, move, 0, REG_IMMEDIATE_VECTOR, 0, move->destinations[0].dataFormat);
    if (format == 1) {
      const std::uint32_t masks[2] = {3, 12};
      lowerLoadParts(p, move, 1, load, 2, 2, masks, 1);
    } else {
      const std::uint32_t masks[4] = {1, 2, 4, 8};
      lowerLoadParts(p, move, 1, load, 4, 1, masks, 0);
    }
    insertInstructionBefore(state, load->block, move, load);
    noteMove(p, move);
  } else if (!words[LOAD_VALUE_KNOWN]) {
    lowerLoadToMemory(p, load, nullptr, 0, 0, true, load->destinations[0].dataFormat, load->writeMasks[0]);
  } else {
    HwInstruction* move = takeOverDestination(state, load, HwOpcode::MOVE);
    // A known value's move is not tidied here; the later simplification takes it.
    setSourceRegister(state, move, 0, REG_IMMEDIATE, words[LOAD_KNOWN_VALUE], FORMAT_WORD);
  }
  removeLoad(state, load);
}

void collectLoads(Promotion& p) {
  BackendState* state = p.state;
  IntrusiveList& list = state->opcodeLists[HwOpcode::CONSTANT_BUFFER_LOAD];
  for (ListLink* link = list.head; link; link = link->next) ++p.loadCount;
  p.loads = allocateBackendArray<HwInstruction*>(state, p.loadCount);
  std::uint32_t i = 0;
  for (ListLink* link = list.head; link; link = link->next) p.loads[i++] = instructionOfOpcodeLink(link);
}

// Step 5: opcode-32 values come from one shared special register.
void replaceSpecialConstants(Promotion& p) {
  BackendState* state = p.state;
  IntrusiveList& list = state->opcodeLists[HwOpcode::SPECIAL_CONSTANT];
  std::uint32_t count = 0;
  for (ListLink* link = list.head; link; link = link->next) ++count;
  if (count == 0) return;
  auto* specials = allocateBackendArray<HwInstruction*>(state, count);
  std::uint32_t i = 0;
  for (ListLink* link = list.head; link; link = link->next) specials[i++] = instructionOfOpcodeLink(link);
  std::uint32_t temporary = 0;
  ConstantBinding* binding =
      createChannelBinding(state, -1, CHANNEL_SPECIAL, 0xFFFFFFFFu, 0, 0, 1, 0xF, -1, nullptr, nullptr, &temporary);
  checkBackend(state, binding->size == 1);
  for (i = 0; i < count; ++i) {
    HwInstruction* special = specials[i];
    HwInstruction* move = takeOverDestination(state, special, HwOpcode::MOVE);
    setSourceRegister(state, move, 0, REG_TEMPORARY, temporary, move->destinations[0].dataFormat);
    noteMove(p, move);
    removeLoad(state, special);
  }
  freeBackendBlock(state, specials);
}

}  // namespace

void promoteConstantLoads(BackendState* state) {
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  state->flags |= STATE_CONSTANT_RANGES_BUILT;
  Promotion p{};
  p.state = state;
  p.file = file;
  p.description = state->description;
  initInstructionWorklist(&p.moves);
  collectLoads(p);

  serveDriverReservedBuffers(p);
  makeRangeRecords(p);

  file->reservedSpecials = 0;
  if ((state->optionBits & OPTION_SECONDARY_HOISTING) && state->core &&
      (state->core->featureWord0 & FEATURE_A_RESERVED_SPECIALS)) {
    checkBackend(state, file->limit >= 1);
    file->limit -= 1;
    file->reservedSpecials = 1;
  }

  replaceSpecialConstants(p);
  makeLoadRecords(p);
  sortRecords(p);

  if (state->optionBits & OPTION_ONE_KNOWN_BUFFER) {
    for (std::uint32_t b = 0; b < BACKEND_BINDING_COUNT; ++b) {
      BackendBinding& buffer = state->bindings[b];
      if (!hasLoads(buffer) || buffer.registerArgument.registerType != REG_NONE || isDriverReserved(p, b)) continue;
      checkBackend(state, file->limit >= 1);
      --file->limit;
      ++p.baseRegistersReserved;
    }
  }

  chooseGreedily(p);

  if (p.description) {
    for (BackendBinding& buffer : state->bindings) {
      if (!buffer.arrayA) buffer.arrayA = createSparseArray(state, 16, 0, 4);
      if (!buffer.arrayB) buffer.arrayB = createSparseArray(state, 16, 0, 4);
    }
  }

  for (std::uint32_t i = 0; i < p.loadCount; ++i)
    if (p.loads[i]) lowerRemainingLoad(p, p.loads[i]);

  file->limit += p.baseRegistersReserved;
  checkBackend(state, file->limit + file->reservedSpecials == file->limitCopies[0]);

  for (RangeRecord* r = p.rangeHead; r;) {
    RangeRecord* next = r->next;
    r->candidate->rangeRecord = nullptr;
    freeBackendBlock(state, r);
    r = next;
  }
  releaseRangeCandidates(state);
  freeBackendBlock(state, p.records);
  freeBackendBlock(state, p.loads);
  tidyMoves(p);
}

}  // namespace vorna
