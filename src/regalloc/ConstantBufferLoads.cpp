// Constant-buffer addressing and the known-constant image.
#include "regalloc/ConstantBufferLoads.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "regalloc/SecondaryRegisters.h"

namespace vorna {
namespace {

// Emits constant-buffer loads and answers whether a constant's value is already known from the
// image in the secondary register file. These four option bits steer nearly every step: they pick
// the unit of offsets, how an index is scaled, whether declared extents are consulted, and whether
// the known image belongs to one buffer. An emitted load gets its address, its range candidate
// and, where possible, its known value, then joins its slot's address-ordered list and the block.
// The known-buffer index and the index temporary live in the register file, so they must be set
// before the code that reads them runs.
constexpr std::uint32_t OPTION_SCALE_BY_FORMAT = 1u << 2;
constexpr std::uint32_t OPTION_BUFFER_EXTENTS = 1u << 3;
constexpr std::uint32_t OPTION_ONE_KNOWN_BUFFER = 1u << 14;
constexpr std::uint32_t OPTION_BYTE_OFFSETS = 1u << 18;

// A word counts as known only if it lies inside the image and its bit is set in `knownBits`, 32
// words per entry: word 37 is bit 5 of entry 1. On false, `*value` is left untouched.
bool knownWord(const SecondaryRegisterFile* file, std::uint64_t index, std::uint32_t* value) {
  if (index >= file->knownWordCount || file->knownBits == nullptr || file->knownWords == nullptr) return false;
  if (((file->knownBits[index / 32] >> (index % 32)) & 1) == 0) return false;
  *value = file->knownWords[index];
  return true;
}

// Without the one-known-buffer option the image is taken to answer for whichever buffer is asked
// about; with it, only for `knownBufferIndex`.
bool describesBuffer(BackendState* state, std::uint32_t buffer) {
  return (state->optionBits & OPTION_ONE_KNOWN_BUFFER) == 0 ||
         buffer == getSecondaryRegisterFile(state)->knownBufferIndex;
}

std::uint32_t accessKindOf(BackendState* state, std::uint32_t destinationFormat) {
  switch (destinationFormat) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 5;
    case 6: return 3;
    case 8: return 4;
    default: raiseBackendErrorInCore(state);
  }
}

// An unindexed location yields all ones. With byte offsets the stride is used as it stands;
// without scaling by format the scale is fixed at 16, and formats 1 and 2 are rejected. Otherwise
// the format sets the multiplier: a stride of 4 gives 4 for format 3, 8 for format 1 and 16 for
// format 0.
std::uint32_t indexScaleOf(BackendState* state, const ConstantLocation& location) {
  if (location.indexKind == 0) return 0xFFFFFFFFu;
  if (state->optionBits & OPTION_BYTE_OFFSETS) return location.indexStride;
  if ((state->optionBits & OPTION_SCALE_BY_FORMAT) == 0) {
    checkBackend(state, location.format != 1 && location.format != 2);
    return 16;
  }
  switch (location.format) {
    case 3: case 10: case 11: return location.indexStride;
    case 1: case 2: case 7: case 8: return 2 * location.indexStride;
    case 0: case 5: case 6: return 4 * location.indexStride;
    default: raiseBackendErrorInCore(state);
  }
}

BindingSlotParams* loadParams(const HwInstruction* load) { return static_cast<BindingSlotParams*>(load->params); }

// The slot's load list stays in ascending address order; a load goes after equal ones.
void sortIntoLoadList(BackendState* state, HwInstruction* load) {
  BindingSlotParams* p = loadParams(load);
  BackendBinding& slot = state->bindings[p->words[LOAD_BUFFER_SLOT]];
  // The walk goes backwards from the load's current place and stops at the first address that is
  // not greater. With 4, 8, 12 in the list, a new 8 lands after the existing 8, so equal addresses
  // keep the order in which they were added.
  HwInstruction* before = p->previous;
  while (before && compareConstantLoadAddresses(before, load) > 0) before = loadParams(before)->previous;
  if (before == p->previous) return;
  // Unlink from the tail and link in after `before`.
  if (p->previous) loadParams(p->previous)->next = p->next;
  else slot.listHead = p->next;
  if (p->next) loadParams(p->next)->previous = p->previous;
  else slot.listTail = p->previous;
  p->previous = before;
  // This must read the successor of `before` before the next statement overwrites that link with
  // `load`. A null `before` means the load becomes the new head.
  p->next = before ? loadParams(before)->next : static_cast<HwInstruction*>(slot.listHead);
  if (before) loadParams(before)->next = load;
  else slot.listHead = load;
  if (p->next) loadParams(p->next)->previous = load;
  else slot.listTail = load;
}

}  // namespace

void emitConstantBufferLoad(BackendState* state, HwBlock* block, HwInstruction* before,
                            const ConstantLocation& location, std::uint32_t component, HwArgument* destination,
                            std::uint32_t* selector, std::uint32_t destinationFormat, std::uint32_t isVector,
                            std::uint32_t tag, std::uint32_t extraOffset) {
  const std::uint32_t temporary = newTemporary(state);
  const std::uint32_t address = computeConstantAddress(state, location, component, location.format);
  const std::uint32_t accessKind = accessKindOf(state, destinationFormat);
  // This option also decides the slot below: with it, each buffer number has its own load list;
  // without it, loads from all buffers share slot 0.
  const bool oneKnownBuffer = (state->optionBits & OPTION_ONE_KNOWN_BUFFER) != 0;

  HwInstruction* load = createInstruction(state);
  setOpcode(state, load, HwOpcode::CONSTANT_BUFFER_LOAD);
  setDestinationRegister(state, load, 0, REG_TEMPORARY, temporary, destinationFormat);
  setSourceRegister(state, load, 0, REG_IMMEDIATE, address, FORMAT_WORD);
  std::uint32_t* words = loadParams(load)->words;
  switch (location.indexKind) {
    case 0:
      words[LOAD_INDEXED] = 0;
      setSourceRegister(state, load, 1, REG_IMMEDIATE, 0, FORMAT_WORD);
      break;
    case 1: case 2: case 3: case 4:
      words[LOAD_INDEXED] = 1;
      // Index kinds 1 to 4 map to the fixed temporaries 54 to 57.
      setSourceRegister(state, load, 1, REG_TEMPORARY, 53 + location.indexKind, FORMAT_WORD);
      break;
    case 5: {
      const SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
      // Kind 5 needs setConstantIndexTemporary to have been called first, otherwise the check
      // fails.
      checkBackend(state, file->hasIndexTemporary != 0);
      words[LOAD_INDEXED] = 1;
      setSourceRegister(state, load, 1, REG_TEMPORARY, file->indexTemporary, FORMAT_WORD);
      break;
    }
    default: raiseBackendErrorInCore(state);
  }
  words[LOAD_EXTRA_OFFSET] = extraOffset;
  words[LOAD_ACCESS_KIND] = accessKind;
  loadParams(load)->w11 = isVector;
  words[LOAD_INDEX_SCALE] = indexScaleOf(state, location);

  std::uint32_t first = 0;
  std::uint32_t last = 0;
  const std::int32_t entry = findConstantExtent(state, location.buffer, location.offset, &first, &last);
  words[LOAD_CANDIDATE] = 0;
  if (entry >= 0) {
    const auto e = static_cast<std::uint32_t>(entry);
    // Loads with the same buffer, extent and tag share one candidate, so a later load must agree
    // with it on access kind and on `isVector`. A new candidate records the extent's inclusive
    // bounds.
    RangeCandidate* candidate = findRangeCandidate(state, location.buffer, e, tag);
    if (candidate)
      checkBackend(state, candidate->format == accessKind && candidate->isVector == isVector);
    else
      candidate = addRangeCandidate(state, location.buffer, e, accessKind, first, last, tag, isVector);
    words[LOAD_CANDIDATE] = getRangeCandidateWord(candidate);
  }

  words[LOAD_VALUE_KNOWN] = 0;
  // The value can be recorded only if the address is fixed, the destination is format 0 and
  // offsets count four-word elements. An indexed load could read another word at run time.
  if (location.indexKind == 0 && destinationFormat == 0 && (state->optionBits & OPTION_BYTE_OFFSETS) == 0 &&
      describesBuffer(state, location.buffer)) {
    std::uint32_t value = 0;
    // Widened to 64 bits so that a large offset cannot wrap round to a valid word. Offset 3,
    // component 2 is word 14.
    const std::uint64_t index = std::uint64_t{component} + 4 * std::uint64_t{location.offset};
    if (knownWord(getSecondaryRegisterFile(state), index, &value)) {
      words[LOAD_VALUE_KNOWN] = 1;
      words[LOAD_KNOWN_VALUE] = value;
    }
  }

  const std::uint32_t slot = oneKnownBuffer ? location.buffer : 0;
  checkBackend(state, slot < BACKEND_BINDING_COUNT);
  loadParams(load)->w10 = load->id;
  setBindingSlot(state, load, slot);
  sortIntoLoadList(state, load);
  insertInstructionBefore(state, block, load, before);

  *destination = load->destinations[0];
  // For locations of format 1 the address drops the low bit of the component, so the selector
  // carries it: component 3 loads from the pair at 2 and returns selector 2. A caller that passes
  // no selector may ask only for even components.
  if (destinationFormat == 1) {
    if (selector) *selector = (component & 1) ? 2 : 0;
    else checkBackend(state, (component & 1) == 0);
  }
}

// The opcode is checked first because the parameters are read as binding-slot parameters, a layout
// that depends on the instruction being such a load.
RangeCandidate* getLoadRangeCandidate(BackendState* state, const HwInstruction* load) {
  checkBackend(state, load->opcode == HwOpcode::CONSTANT_BUFFER_LOAD && load->params != nullptr);
  return getRangeCandidateOfWord(state, loadParams(load)->words[LOAD_CANDIDATE]);
}

std::uint32_t isVectorLoad(const HwInstruction* load) { return loadParams(load)->w11; }

void setConstantIndexTemporary(BackendState* state, std::uint32_t temporary) {
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  file->hasIndexTemporary = 1;
  file->indexTemporary = temporary;
}

// With byte offsets, components are 4 bytes apart, or 2 per 4 bytes in format 1: offset 16,
// component 3 gives 28 by default and 20 in format 1. Otherwise the address counts words, four per
// element: offset 2, component 3 gives 11 by default and 10 in format 1. Format 2 accepts only
// components 0 and 3 with byte offsets, and only 0 without.
std::uint32_t computeConstantAddress(BackendState* state, const ConstantLocation& location, std::uint32_t component,
                                     std::uint32_t format) {
  const std::uint32_t o = location.offset;
  const std::uint32_t c = component;
  if (state->optionBits & OPTION_BYTE_OFFSETS) {
    switch (format) {
      case 1: return o + 4 * (c >> 1);
      case 2:
        if (c == 0) return o;
        if (c == 3) return o + 4;
        raiseBackendErrorInCore(state);
      case 3: checkBackend(state, c == 0); return o;
      default: return o + 4 * c;
    }
  }
  switch (format) {
    case 1: return (c & ~1u) + 4 * o;
    case 2: checkBackend(state, c == 0); return 4 * o;
    default: return c + 4 * o;
  }
}

// The first extent that holds the offset wins. `end` is exclusive, but `*last` is inclusive and in
// address units: without byte offsets, an extent from 2 to 5 reports 8 and 19. If none matches,
// the result is -1 and the outputs stay unchanged.
std::int32_t findConstantExtentIn(BackendState* state, const ConstantExtent* extents, std::uint32_t count,
                                  std::uint32_t offset, std::uint32_t* first, std::uint32_t* last) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (offset < extents[i].first || offset >= extents[i].end) continue;
    if (state->optionBits & OPTION_BYTE_OFFSETS) {
      if (first) *first = extents[i].first;
      if (last) *last = extents[i].end - 1;
    } else {
      if (first) *first = 4 * extents[i].first;
      if (last) *last = 4 * extents[i].end - 1;
    }
    return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::int32_t findConstantExtent(BackendState* state, std::uint32_t buffer, std::uint32_t offset, std::uint32_t* first,
                                std::uint32_t* last) {
  if ((state->optionBits & OPTION_BUFFER_EXTENTS) == 0) return -1;
  const ProgramDescription* description = state->description;
  checkBackend(state, description != nullptr && buffer < DESCRIPTION_BINDING_COUNT);
  std::uint32_t count = 0;
  const IndexRange* ranges = description->getBindingExtents(buffer, &count);
  if (count == 0) return -1;
  checkBackend(state, ranges != nullptr && count <= description->indexRanges[buffer].count);
  static_assert(sizeof(IndexRange) == sizeof(ConstantExtent));
  ConstantExtent extents[1];
  for (std::uint32_t i = 0; i < count; ++i) {
    // Ranges are converted one at a time into a one-element array, so a hit comes back as 0 and
    // the real entry number is `i`.
    extents[0] = {ranges[i].start, ranges[i].end};
    std::int32_t found = findConstantExtentIn(state, extents, 1, offset, first, last);
    if (found == 0) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// Serves element offsets only; with byte offsets it returns 0, and readKnownConstantBufferBits is
// the counterpart. `*value` is written only when the result is 1.
std::uint32_t readKnownConstantWord(BackendState* state, std::uint32_t elementIndex, std::uint32_t component,
                                    std::uint32_t buffer, std::uint32_t* value) {
  if (state->optionBits & OPTION_BYTE_OFFSETS) return 0;
  if (!describesBuffer(state, buffer)) return 0;
  const std::uint64_t index = std::uint64_t{component} + 4 * std::uint64_t{elementIndex};
  return knownWord(getSecondaryRegisterFile(state), index, value) ? 1 : 0;
}

std::uint32_t readKnownConstantBufferBits(BackendState* state, std::uint32_t byteOffset, std::uint32_t size,
                                          std::uint32_t buffer, std::uint32_t* value) {
  checkBackend(state, (state->optionBits & OPTION_BYTE_OFFSETS) != 0);
  checkBackend(state, size >= 1 && size <= 4);
  if (!describesBuffer(state, buffer)) return 0;
  const SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  const std::uint64_t firstBit = 8 * std::uint64_t{byteOffset};
  // The last bit wanted, inclusive. With at most 4 bytes, the span touches no more than two words,
  // which is why two lookups are enough.
  const std::uint64_t lastBit = firstBit + 8 * std::uint64_t{size} - 1;
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  if (!knownWord(file, firstBit / 32, &low) || !knownWord(file, lastBit / 32, &high)) return 0;
  // Byte offset 6 with size 4 covers bits 48 to 79, so words 1 and 2 are joined and shifted right
  // by 16. When the span stays in one word, both halves are the same word and the upper copy falls
  // outside the bits kept.
  const std::uint64_t both = (std::uint64_t{high} << 32) | low;
  const std::uint64_t bits = both >> (firstBit % 32);
  *value = size == 4 ? static_cast<std::uint32_t>(bits) : static_cast<std::uint32_t>(bits & ((1ull << (8 * size)) - 1));
  return 1;
}

// Compares the immediate address in source 0. The sign of the result is meaningful as long as the
// two addresses are less than 2^31 apart.
int compareConstantLoadAddresses(const HwInstruction* a, const HwInstruction* b) {
  return static_cast<int>(a->sources[0].registerNumber - b->sources[0].registerNumber);
}

// Has an effect on lookups here only under the one-known-buffer option, where describesBuffer
// compares against it.
void setKnownConstantBuffer(BackendState* state, std::uint32_t buffer) {
  getSecondaryRegisterFile(state)->knownBufferIndex = buffer;
}

}  // namespace vorna
