// Interface register set-up before and after translation.
#include "regalloc/ProgramInterfaceSetUp.h"

#include <bit>
#include <cstring>

#include "codegen/RegisterArray.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/CoreDescription.h"
#include "machine/IndexableArray.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"
#include "regalloc/InputSlots.h"

namespace vorna {
namespace {

constexpr std::uint32_t FEATURE_A_VECTOR_FORMS = 1u << 27;
constexpr std::uint32_t OPTION_OUTPUT_BACKING_BY_KIND = 1u << 9;
constexpr std::uint32_t OUTPUT_COMPONENTS = 128;
constexpr std::uint32_t INPUT_LIMIT = 96;
// The value is all ones so that a byte fill of 0xFF marks a whole slot table as unassigned.
constexpr std::uint32_t NO_TEMPORARY = 0xFFFFFFFFu;
constexpr std::uint32_t FIXED_OUTPUT_REGISTERS[4] = {63, 64, 65, 66};

// Without a core description this answers false, so callers fall back to consecutive temporaries
// and four registers per input.
bool hasVectorForms(const BackendState* state) {
  return state->core && (state->core->featureWord0 & FEATURE_A_VECTOR_FORMS);
}

const ProgramDescription* descriptionOf(BackendState* state) {
  checkBackend(state, state->description != nullptr);
  return state->description;
}

// Bit i sits in word i / 32 at position i % 32, so output 37 is bit 5 of word 1. The bound is
// tested first, which makes an index of 128 or more count as unused instead of reading past the
// words tracked here.
bool outputUsed(const ProgramDescription* description, std::uint32_t i) {
  return i < OUTPUT_COMPONENTS && ((description->outputMask[i / 32] >> (i % 32)) & 1);
}

// The capacity is checked before the store because the list has a fixed size inside the interface.
void noteOutputArray(BackendState* state, ProgramInterface* interface, RegisterArray* array) {
  checkBackend(state, interface->outputArrayCount < sizeof interface->outputArrays / sizeof interface->outputArrays[0]);
  interface->outputArrays[interface->outputArrayCount++] = array;
}

// Fills an array's elements with consecutive temporaries from `first`, format 0.
void fillElements(BackendState* state, RegisterArray* array, std::uint32_t first) {
  array->elementType = REG_TEMPORARY;
  for (std::uint32_t k = 0; k < array->count; ++k) {
    array->elementNumbers[k] = first + k;
    array->elementFormats[k] = 0;
    // The array's own flag picks the chain: its temporaries are recorded either as used by the
    // array or as defined by it, which is how the interface shows up in the data flow.
    if (array->usesFlag) addChainUse(state, &array->elementEntries[k], REG_TEMPORARY, first + k);
    else addChainDefinition(state, &array->elementEntries[k], REG_TEMPORARY, first + k);
  }
}

// Outputs kept in the slot table: one element per run of slots that one temporary holds.
void buildArrayFromSlots(BackendState* state, ProgramInterface* interface, const ProgramDescription* description,
                         std::uint32_t backingType) {
  // Slot assignments must be complete before this runs, since the table is turned into array
  // elements and then released. After the unassigned tail is trimmed, only a gap before the last
  // assigned slot can reach the fallback in the loop.
  const std::uint32_t* slots = interface->outputSlots;
  // The cap keeps the walk within the 128 outputs that the local arrays and the output mask cover.
  std::uint32_t length = interface->outputSlotCount < OUTPUT_COMPONENTS ? interface->outputSlotCount
                                                                          : OUTPUT_COMPONENTS;
  while (length > 0 && slots[length - 1] == NO_TEMPORARY) --length;

  std::uint32_t numbers[OUTPUT_COMPONENTS];
  std::uint32_t masks[OUTPUT_COMPONENTS];
  std::uint32_t elements = 0;
  std::uint32_t usedSlots = 0;
  for (std::uint32_t i = 0; i < length;) {
    if (slots[i] == NO_TEMPORARY) {
      // A used output that never got a slot keeps its place in the consecutive range, so output i
      // becomes an element of its own at the first output temporary plus i, with only mask bit 0
      // set.
      if (outputUsed(description, i)) {
        checkBackend(state, elements < OUTPUT_COMPONENTS - 1);
        numbers[elements] = interface->firstOutputTemporary + i;
        masks[elements++] = 1;
        ++usedSlots;
      }
      ++i;
      continue;
    }
    // Neighbouring outputs with the same temporary share one element: slots 40, 40, 40, 41 give a
    // run of three and then a run of one. A run longer than four is rejected.
    std::uint32_t run = 1;
    while (i + run < length && slots[i + run] == slots[i]) ++run;
    checkBackend(state, run <= 4);
    // Mask bits count from the start of the run, not from output 0. If slots 8 to 10 all hold 40
    // and only outputs 8 and 10 are used, the mask is 5, one element is made for 40, and two used
    // slots are counted.
    std::uint32_t mask = 0;
    for (std::uint32_t k = 0; k < run; ++k)
      if (outputUsed(description, i + k)) {
        mask |= 1u << k;
        ++usedSlots;
      }
    // A run without a used output makes no element, so its temporary gets no use from the
    // interface.
    if (mask != 0) {
      checkBackend(state, elements < OUTPUT_COMPONENTS - 1);
      numbers[elements] = slots[i];
      masks[elements++] = mask;
    }
    i += run;
  }
  RegisterArray* array = createInterfaceRegisterArray(state, 1, backingType, 0, elements);
  array->elementType = REG_TEMPORARY;
  array->interfaceFlag = 1;
  array->elementMasks = allocateBackendArray<std::uint32_t>(state, elements);
  for (std::uint32_t k = 0; k < elements; ++k) {
    array->elementNumbers[k] = numbers[k];
    array->elementFormats[k] = 0;
    array->elementMasks[k] = masks[k];
    addChainUse(state, &array->elementEntries[k], REG_TEMPORARY, numbers[k]);
  }
  interface->outputArray = array;
  noteOutputArray(state, interface, array);
  // This counts used outputs, not elements: a single element with mask 5 adds two.
  interface->outputRegisterCount = usedSlots;
  freeBackendBlock(state, interface->outputSlots);
  interface->outputSlotCount = 0;
}

}  // namespace

// Reserves the temporaries that outputs are written to. For the other program kind the count comes
// from setUpInputRanges, which must have run before; the remaining kinds reserve all 128 and
// buildInterfaceRegisterArrays narrows that down later.
void setUpOutputRegisters(BackendState* state) {
  const ProgramDescription* description = descriptionOf(state);
  ProgramInterface* interface = getProgramInterface(state);
  std::uint32_t count = OUTPUT_COMPONENTS;
  if (description->getProgramKind() == PROGRAM_KIND_OTHER) {
    // The flag has to be set before the tests below, because it selects an indexable array over a
    // plain range and also rules out the slot table.
    state->flags |= STATE_INDEXABLE_OUTPUTS;
    count = interface->outputRegisterCount;
  }
  if (state->flags & STATE_INDEXABLE_OUTPUTS) {
    const std::uint32_t index = createIndexableArray(state, 4, 0xFFFFFFFFu, 4, count);
    interface->outputArrayIndex = static_cast<std::int32_t>(index);
    interface->firstOutputTemporary = getIndexableArray(state, index)->firstTemporary;
  } else {
    interface->outputArrayIndex = -1;
    interface->firstOutputTemporary = newTemporaryRange(state, count);
  }
  // buildInterfaceRegisterArrays repeats this condition to decide whether it reads the slot table,
  // so the two tests must stay the same.
  if (hasVectorForms(state) && (state->flags & STATE_INDEXABLE_OUTPUTS) == 0) {
    interface->outputSlots = allocateBackendArray<std::uint32_t>(state, count);
    std::memset(interface->outputSlots, 0xFF, sizeof(std::uint32_t) * count);
    interface->outputSlotCount = count;
  } else {
    interface->outputSlots = nullptr;
    interface->outputSlotCount = 0;
  }
}

// Prepares the input budget and, for each indexable input range, an indexable array with one slot
// per input. It returns 1 whether or not there are ranges.
std::uint32_t setUpInputSlots(BackendState* state) {
  const ProgramDescription* description = descriptionOf(state);
  ProgramInterface* interface = getProgramInterface(state);
  interface->slotRegisterTotal = 0;
  interface->slotCount = 0;
  interface->slotHead = interface->slotTail = nullptr;
  // The check comes before the subtraction, which is unsigned and would wrap to a huge budget if
  // more than 96 inputs were reserved. With 10 reserved, 86 remain.
  checkBackend(state, description->reservedInputCount <= INPUT_LIMIT);
  interface->inputBudget = INPUT_LIMIT - description->reservedInputCount;
  const std::uint32_t word5 = state->core ? state->core->unitCount : 0;
  const std::uint32_t word6 = state->core ? state->core->word6 : 0;
  // The cost is the sum of both core words, plus one when the unit count exceeds 3: 4 units and a
  // word6 of 2 give 7. Without a core it is 0.
  interface->presampledSlotCost = word5 + word6 + (word5 > 3 ? 1 : 0);

  const IndexRangeList& ranges = description->indexableInputRanges;
  checkBackend(state, ranges.count == 0 || ranges.ranges != nullptr);
  if (ranges.count == 0) return 1;
  interface->inputRanges = allocateBackendArray<InputRangeRecord>(state, ranges.count);
  interface->inputRangeCount = ranges.count;
  // Each input takes one register with vector forms and four without; this stride drives both the
  // array size and the slot offsets.
  const std::uint32_t unit = hasVectorForms(state) ? 1 : 4;
  for (std::uint32_t r = 0; r < ranges.count; ++r) {
    const std::uint32_t first = ranges.ranges[r].start;
    const std::uint32_t end = ranges.ranges[r].end;
    // The end is exclusive, so equal bounds are accepted and give a record with no slots.
    checkBackend(state, first <= end);
    const std::uint32_t n = end - first;
    // The range 3 to 6 with a unit of 4 holds inputs 3, 4 and 5 in 12 registers, and their slots
    // start at offsets 0, 4 and 8.
    const std::uint32_t index = createIndexableArray(state, 2, 0xFFFFFFFFu, unit, n * unit);
    IndexableArray* indexable = getIndexableArray(state, index);
    InputRangeRecord& record = interface->inputRanges[r];
    record = {index, allocateBackendArray<InputSlot*>(state, n), first, end};
    // The indexable array keeps a pointer into inputRanges, which works because that table is
    // allocated at full size before the loop; growing or moving it later would leave the pointer
    // dangling.
    indexable->record = &record;
    for (std::uint32_t j = 0; j < n; ++j) {
      InputSlot* slot = createIteratedInputSlot(state, 0, first + j, 0, unit,
                                                static_cast<std::int32_t>(indexable->firstTemporary + j * unit), 0);
      // The slot's array is tied back to its place in the indexable array, matching the temporary
      // passed at creation: offset j * unit from the array's first temporary.
      slot->array->indexableArrayIndex = static_cast<std::int32_t>(index);
      slot->array->indexableArrayOffset = static_cast<std::int32_t>(j * unit);
      slot->flags |= SLOT_FIXED;
      record.slots[j] = slot;
    }
  }
  return 1;
}

// Chooses the ranges to keep whole, computes where they land once unused components are squeezed
// out, and counts outputs for the other program kind. When given, rangeFlags needs one entry per
// input range.
void setUpInputRanges(BackendState* state, const std::uint32_t* rangeFlags) {
  const ProgramDescription* description = descriptionOf(state);
  ProgramInterface* interface = getProgramInterface(state);
  // The used mask starts as a copy of the description's output mask and is widened below by the
  // selected ranges.
  std::memcpy(interface->usedInputMask, description->outputMask, sizeof interface->usedInputMask);
  interface->selectedRangeCount = 0;
  interface->selectedRanges = nullptr;
  interface->compactedRanges = nullptr;
  const ProgramKind kind = description->getProgramKind();
  const IndexRangeList& ranges = description->inputRanges;
  if ((kind == PROGRAM_KIND_VERTEX || kind == PROGRAM_KIND_OTHER) && ranges.count != 0) {
    checkBackend(state, ranges.ranges != nullptr);
    // Without flags (the code generator passes zeros) no range is selected.
    auto selected = [&](std::uint32_t i) {
      const IndexRange& r = ranges.ranges[i];
      // Only a flag of exactly 1 on a non-empty range qualifies, and the range must also contain a
      // used component.
      if (rangeFlags == nullptr || rangeFlags[i] != 1 || r.start >= r.end) return false;
      for (std::uint32_t b = r.start; b < r.end && b < OUTPUT_COMPONENTS; ++b)
        if (outputUsed(description, b)) return true;
      return false;
    };
    // The first pass sizes the tables and the second fills them. Both get the same answer because
    // the selection reads the description's mask, not the used mask that the second pass modifies.
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < ranges.count; ++i)
      if (selected(i)) ++count;
    if (count != 0) {
      interface->selectedRanges = allocateBackendArray<std::uint32_t[2]>(state, count);
      interface->compactedRanges = allocateBackendArray<std::uint32_t[2]>(state, count);
      std::uint32_t k = 0;
      for (std::uint32_t i = 0; i < ranges.count; ++i) {
        if (!selected(i)) continue;
        const IndexRange& r = ranges.ranges[i];
        interface->selectedRanges[k][0] = r.start;
        interface->selectedRanges[k][1] = r.end;
        ++k;
        // The whole range is marked used, gaps included, so that its components stay contiguous
        // after compaction.
        for (std::uint32_t b = r.start; b < r.end && b < OUTPUT_COMPONENTS; ++b)
          interface->usedInputMask[b / 32] |= 1u << (b % 32);
      }
      interface->selectedRangeCount = count;
      // Compaction waits until every selected range is marked, since a range's new start is the
      // number of used bits below it. With bits 0 and 1 used and range 4 to 8 selected, two bits
      // lie below, so it becomes 2 to 6.
      for (k = 0; k < count; ++k) {
        const std::uint32_t first = interface->selectedRanges[k][0];
        std::uint32_t below = 0;
        for (std::uint32_t b = 0; b < first && b < OUTPUT_COMPONENTS; ++b)
          below += (interface->usedInputMask[b / 32] >> (b % 32)) & 1;
        interface->compactedRanges[k][0] = below;
        interface->compactedRanges[k][1] = below + interface->selectedRanges[k][1] - first;
      }
    }
  }
  if (kind == PROGRAM_KIND_OTHER) {
    // This counts the description's mask, without the gaps filled in above, and rounds up to a
    // multiple of four: 5 used outputs give 8.
    std::uint32_t used = 0;
    for (std::uint32_t word : description->outputMask) used += static_cast<std::uint32_t>(std::popcount(word));
    used = (used + 3) & ~3u;
    if (used > OUTPUT_COMPONENTS) {
      checkBackend(state, used <= 2 * OUTPUT_COMPONENTS && description->outputExtension >= 2);
      state->flags2 |= STATE2_EXTENDED_OUTPUTS;
    }
    // setUpOutputRegisters sizes the indexable output array from this number.
    interface->outputRegisterCount = used;
  }
}

// Turns the temporaries reserved earlier into register arrays with use or definition entries. It
// relies on the output fields left by setUpOutputRegisters and, with a slot table, on the
// assignments made since.
void buildInterfaceRegisterArrays(BackendState* state) {
  const ProgramDescription* description = descriptionOf(state);
  ProgramInterface* interface = getProgramInterface(state);
  const ProgramKind kind = description->getProgramKind();
  std::memset(interface->clearedWords, 0, sizeof interface->clearedWords);
  interface->outputArray = nullptr;
  std::uint32_t backingType = REG_HARDWARE_1;
  // With the option set, the other program kind keeps the first hardware type and the rest take
  // the second; without it, all kinds use the first.
  if (state->optionBits & OPTION_OUTPUT_BACKING_BY_KIND)
    backingType = kind == PROGRAM_KIND_OTHER ? REG_HARDWARE_1 : REG_HARDWARE_2;

  if (hasVectorForms(state) && (state->flags & STATE_INDEXABLE_OUTPUTS) == 0) {
    checkBackend(state, interface->outputSlots != nullptr);
    buildArrayFromSlots(state, interface, description, backingType);
  } else if (interface->outputRegisterCount != 0) {
    RegisterArray* array = createInterfaceRegisterArray(state, 1, backingType, 0, interface->outputRegisterCount);
    fillElements(state, array, interface->firstOutputTemporary);
    array->indexableArrayIndex = interface->outputArrayIndex;
    array->indexableArrayOffset = 0;
    interface->outputArray = array;
    noteOutputArray(state, interface, array);
  }

  // The indexable output array may have been created with all 128 registers, so it is cut to the
  // count really needed: with 20 outputs, 128 becomes 20. It can only shrink here, never grow.
  if (interface->outputArrayIndex != -1) {
    const auto index = static_cast<std::uint32_t>(interface->outputArrayIndex);
    checkBackend(state, index < state->indexableArrayCount);
    IndexableArray* indexable = getIndexableArray(state, index);
    if (interface->outputRegisterCount != 0) {
      checkBackend(state, indexable->elementCount >= interface->outputRegisterCount);
      indexable->elementCount = interface->outputRegisterCount;
    } else {
      // With no outputs the array is freed and the index reset to -1, so later code does not look
      // up a freed entry.
      freeIndexableArray(state, index);
      interface->outputArrayIndex = -1;
    }
  }

  // Each of the four temporaries 63 to 66 gets a one-element array at position k, whose use entry
  // records that the interface reads it. They are not added to the list of output arrays.
  if ((state->flags & STATE_FOUR_FIXED_OUTPUTS) && kind != PROGRAM_KIND_OTHER) {
    for (std::uint32_t k = 0; k < 4; ++k) {
      RegisterArray* array = createInterfaceRegisterArray(state, 1, REG_TEMPORARY, k, 1);
      array->elementType = REG_TEMPORARY;
      array->elementNumbers[0] = FIXED_OUTPUT_REGISTERS[k];
      addChainUse(state, &array->elementEntries[0], REG_TEMPORARY, FIXED_OUTPUT_REGISTERS[k]);
    }
  }

  // This kind also receives values: temporary 115 is recorded as defined by the interface, as are
  // the temporaries of the indexable input array when one exists.
  if (kind == PROGRAM_KIND_OTHER) {
    RegisterArray* count = createInterfaceRegisterArray(state, 0, REG_TEMPORARY, description->otherKindInputCount, 1);
    count->elementType = REG_TEMPORARY;
    count->elementNumbers[0] = 115;
    addChainDefinition(state, &count->elementEntries[0], REG_TEMPORARY, 115);
    if (interface->inputArrayIndex != -1) {
      IndexableArray* inputs = getIndexableArray(state, static_cast<std::uint32_t>(interface->inputArrayIndex));
      RegisterArray* array = createInterfaceRegisterArray(state, 0, REG_TEMPORARY, 0, inputs->elementCount);
      fillElements(state, array, inputs->firstTemporary);
      array->indexableArrayIndex = interface->inputArrayIndex;
      array->indexableArrayOffset = 0;
    }
  }
}

// The ranges come first for every kind, because the output set-up of the other kind depends on the
// count they produce. Fragment programs then prepare input slots, vertex and other programs
// reserve outputs, and any further kind raises an error.
void setUpProgramInterface(BackendState* state, const std::uint32_t* rangeFlags) {
  const ProgramDescription* description = descriptionOf(state);
  setUpInputRanges(state, rangeFlags);
  switch (description->getProgramKind()) {
    case PROGRAM_KIND_FRAGMENT: setUpInputSlots(state); break;
    case PROGRAM_KIND_VERTEX:
    case PROGRAM_KIND_OTHER: setUpOutputRegisters(state); break;
    default: raiseBackendErrorInCore(state);
  }
}

// The register type is tested first because arrayIndex is only looked up as an indexable array for
// an array element; other register types give 0.
std::uint32_t isArrayOfBackingKind0Or4(BackendState* state, std::uint32_t registerType, std::uint32_t arrayIndex) {
  if (registerType != REG_ARRAY_ELEMENT) return 0;
  const std::uint32_t kind = getIndexableArray(state, arrayIndex)->backingKind;
  return kind == 0 || kind == 4 ? 1 : 0;
}

}  // namespace vorna
