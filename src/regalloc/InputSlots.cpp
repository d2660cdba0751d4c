// Input slots and output sizes.
#include "regalloc/InputSlots.h"

#include <initializer_list>
#include <type_traits>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/IndexableArray.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"
#include "machine/RegisterChain.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/VectorSourceSetters.h"

namespace vorna {
namespace {

constexpr std::uint32_t FEATURE_A_VECTOR_FORMS = 1u << 27;
// Decides two things in computeVertexOutputSizes, and they must agree: which register type the
// output arrays are backed by, and whether one combined size or two separate sizes are reported.
constexpr std::uint32_t OPTION_OUTPUTS_OF_KIND_2_BACKING_1 = 1u << 9;
constexpr std::uint32_t OUTPUT_REGISTER_LIMIT = 128;

// A state without a core counts as lacking the vector forms, so callers need no null test of their
// own.
bool hasVectorForms(const BackendState* state) {
  return state->core && (state->core->featureWord0 & FEATURE_A_VECTOR_FORMS);
}

// The budget an iterated slot uses up.
std::uint32_t iterationCost(const BackendState* state) { return state->core ? state->core->word6 : 1; }

// Adds the slot at the tail, so walking the list from slotHead gives creation order. registerCount
// must be final before the call because it is added to slotRegisterTotal here; code that changes
// it afterwards has to correct the total itself, as trimInputSlots and orderInputSlots do.
void appendSlot(ProgramInterface* interface, InputSlot* slot) {
  slot->previous = interface->slotTail;
  slot->next = nullptr;
  if (interface->slotTail) interface->slotTail->next = slot;
  else interface->slotHead = slot;
  interface->slotTail = slot;
  ++interface->slotCount;
  interface->slotRegisterTotal += slot->registerCount;
}

// Works in two passes because the trimming needs the limit taken over all the output arrays. The
// first pass finds one past the highest written register; the second cuts each array back to that
// limit. An array at base 4 with masks 0xF, 0xF, 0, 0 gives limit 6 if no other array reaches
// higher, and keeps 2 elements. An unwritten element below the limit stays, since registers are
// cut from the end and not from the middle.
void computeVertexOutputSizes(BackendState* state, ProgramInterface* interface) {
  std::uint32_t used[OUTPUT_REGISTER_LIMIT / 32] = {};
  std::uint32_t limit = 0;
  // The output arrays are backed as the interface set-up backs them: by type-2 registers
  // under option bit 9, else by the output registers (type 1).
  const std::uint32_t backing =
      (state->optionBits & OPTION_OUTPUTS_OF_KIND_2_BACKING_1) != 0 ? REG_HARDWARE_2 : REG_HARDWARE_1;
  for (std::uint32_t a = 0; a < interface->outputArrayCount; ++a) {
    const RegisterArray* array = interface->outputArrays[a];
    checkBackend(state, array->backing.registerType == backing && array->interfaceFlag == 0);
    for (std::uint32_t i = 0; i < array->count; ++i) {
      // An array without masks counts as fully written. With masks, an element with none of its
      // four channel bits set does not raise the limit.
      if (array->elementMasks && (array->elementMasks[i] & 0xF) == 0) continue;
      // The sum is taken in 64 bits so that a backing number of 0xFFFFFFFF cannot wrap to a small
      // register and slip past the limit check.
      const std::uint64_t reg = std::uint64_t{array->backing.registerNumber} + i;
      checkBackend(state, reg < OUTPUT_REGISTER_LIMIT);
      used[reg / 32] |= 1u << (reg % 32);
      if (reg + 1 > limit) limit = static_cast<std::uint32_t>(reg + 1);
    }
  }
  for (std::uint32_t a = 0; a < interface->outputArrayCount; ++a) {
    RegisterArray* array = interface->outputArrays[a];
    const std::uint32_t base = array->backing.registerNumber;
    // The comparison of base with limit comes first because limit - base is unsigned and would
    // wrap for an array lying wholly past the limit. Such an array keeps 0 elements; others keep
    // the smaller of their count and the registers left below the limit.
    const std::uint32_t kept = base >= limit ? 0 : (array->count < limit - base ? array->count : limit - base);
    // An array tied to an indexable array has its length recorded in both places, so the two are
    // checked for agreement and then shortened together. For other arrays, the dropped elements
    // leave their register chains while array->count still covers them.
    if (array->indexableArrayIndex >= 0) {
      IndexableArray* indexable = getIndexableArray(state, static_cast<std::uint32_t>(array->indexableArrayIndex));
      checkBackend(state, indexable->elementCount == array->count);
      indexable->elementCount = kept;
    } else {
      for (std::uint32_t i = kept; i < array->count; ++i) removeChainEntry(state, &array->elementEntries[i]);
    }
    array->count = kept;
  }
  interface->usedOutputRegisters = limit;
  const std::uint32_t declared = interface->outputRegisterCount;
  // With the option set, both demands share the first size, so the larger wins: limit 6 and
  // declared 9 give sizes 9 and 0. Without it they are reported separately, as 6 and 9.
  if (state->optionBits & OPTION_OUTPUTS_OF_KIND_2_BACKING_1) {
    interface->outputSizes[0] = limit > declared ? limit : declared;
    interface->outputSizes[1] = 0;
  } else {
    interface->outputSizes[0] = limit;
    interface->outputSizes[1] = declared;
  }
}

}  // namespace

// Builds an array of definitions over consecutive temporaries. A negative firstTemporary asks for
// a fresh range, while any other value reuses existing temporaries starting there. A backingNumber
// of 0xFFFFFFFF means the array has no hardware register yet; orderInputSlots assigns one later
// through rebindRegisterArray.
RegisterArray* createInputRegisterArray(BackendState* state, std::uint32_t count, std::uint32_t registerFormat,
                                        std::uint32_t interfaceFlag, std::int32_t firstTemporary,
                                        std::uint32_t backingNumber) {
  const std::uint32_t first =
      firstTemporary < 0 ? newTemporaryRange(state, count) : static_cast<std::uint32_t>(firstTemporary);
  RegisterArray* array =
      createRegisterArray(state, REGISTER_ARRAY_MAIN_PROGRAM, 0, REG_HARDWARE_2, backingNumber, count);
  array->elementType = REG_TEMPORARY;
  array->interfaceFlag = interfaceFlag;
  array->elementMasks = allocateBackendArray<std::uint32_t>(state, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    array->elementNumbers[i] = first + i;
    array->elementFormats[i] = registerFormat;
    // All four channels start as live; trimInputSlots later replaces the mask with the channels
    // that are really read, except in fixed slots.
    array->elementMasks[i] = 0xF;
    addChainDefinition(state, &array->elementEntries[i], REG_TEMPORARY, first + i);
  }
  return array;
}

// Creates a slot without looking for an equal one, which is the job of getIteratedInputRegisters.
// The new slot enters the interface list and is charged against the input budget.
InputSlot* createIteratedInputSlot(BackendState* state, std::uint32_t iterationKind, std::uint32_t attribute,
                                   std::uint32_t format, std::uint32_t registerCount, std::int32_t firstTemporary,
                                   std::uint32_t callerFlag) {
  ProgramInterface* interface = getProgramInterface(state);
  const ProgramDescription* description = state->description;
  auto* slot = allocateBackendArray<InputSlot>(state, 1);
  // A source of -1 marks the slot as iterated; sampled slots hold a texture number here. The
  // lookup, trimming and ordering code all tell the two kinds apart by this value.
  slot->source = -1;
  slot->iterationKind = iterationKind;
  slot->attribute = attribute;
  slot->componentCount = 4;
  slot->format = static_cast<std::int32_t>(format);
  slot->attributeFlag = callerFlag;
  // The attribute < 32 test guards the shift, which is undefined for a 32-bit mask at 32 or more.
  // A set mask bit overrides the caller's flag, and only for iteration kind 0.
  if (iterationKind == 0 && description && attribute < 32 && ((description->attributeMask >> attribute) & 1))
    slot->attributeFlag = 1;
  slot->registerCount = registerCount;
  // Formats 0 to 2 have fixed unit counts of 4, 2 and 2, whatever registerCount says; higher
  // formats take the register count itself. The register format likewise keeps 0 to 2 and stores 9
  // for everything above.
  slot->unitCount = format == 0 ? 4 : (format == 1 || format == 2) ? 2 : registerCount;
  slot->registerFormat = format <= 2 ? format : 9;
  const std::uint32_t interfaceFlag = format <= 1 && hasVectorForms(state) ? 1 : 0;
  slot->array = createInputRegisterArray(state, registerCount, slot->registerFormat, interfaceFlag, firstTemporary,
                                         0xFFFFFFFFu);
  appendSlot(interface, slot);
  const std::uint32_t cost = iterationCost(state);
  // The budget is unsigned, so it is compared with the cost before the subtraction; otherwise an
  // overdraft would wrap to a huge remaining budget.
  checkBackend(state, interface->inputBudget >= cost);
  interface->inputBudget -= cost;
  return slot;
}

// Returns the number of the slot's first temporary. When a slot is created here, its remaining
// temporaries follow that number consecutively, because -1 is passed to request a new range. The
// search compares kind, attribute, format and flag, but not registerCount.
std::uint32_t getIteratedInputRegisters(BackendState* state, std::uint32_t iterationKind, std::uint32_t attribute,
                                        std::uint32_t format, std::uint32_t registerCount, std::uint32_t callerFlag) {
  checkBackend(state, state->description != nullptr &&
                          state->description->getProgramKind() == PROGRAM_KIND_FRAGMENT);
  ProgramInterface* interface = getProgramInterface(state);
  for (InputSlot* slot = interface->slotHead; slot; slot = slot->next)
    if (slot->source == -1 && slot->iterationKind == iterationKind && slot->attribute == attribute &&
        slot->format == static_cast<std::int32_t>(format) && slot->attributeFlag == callerFlag)
      return slot->array->elementNumbers[0];
  return createIteratedInputSlot(state, iterationKind, attribute, format, registerCount, -1, callerFlag)
      ->array->elementNumbers[0];
}

// Fills the interface's output sizes by program kind. For fragment programs just the second size
// is written, as the larger of the kind 1 registers and the minimum; the kind 1 count is 0 unless
// the output mode is 1. The vertex case also shortens the output arrays, so it changes more than
// the sizes.
void computeOutputSizes(BackendState* state) {
  const ProgramDescription* description = state->description;
  checkBackend(state, description != nullptr);
  ProgramInterface* interface = getProgramInterface(state);
  switch (description->getProgramKind()) {
    case PROGRAM_KIND_FRAGMENT: {
      const std::uint32_t kind1 = description->getOutputMode() == 1 ? interface->kind1OutputRegisters : 0;
      interface->outputSizes[1] = kind1 > interface->minimumOutputSize ? kind1 : interface->minimumOutputSize;
      break;
    }
    case PROGRAM_KIND_VERTEX: computeVertexOutputSizes(state, interface); break;
    case PROGRAM_KIND_OTHER:
      interface->outputSizes[0] = 0;
      interface->outputSizes[1] = interface->outputRegisterCount;
      break;
    default: raiseBackendErrorInCore(state);
  }
}

}  // namespace vorna

namespace vorna {
namespace {

// Tested when a new sampled slot would be created. A request that matches an existing slot returns
// before the test.
constexpr std::uint32_t OPTION_NO_PRESAMPLING = 1u << 20;

// Repairs the neighbours or the list ends, but leaves slotCount and slotRegisterTotal alone;
// deleteSlot adjusts those.
void unlinkSlot(ProgramInterface* interface, InputSlot* slot) {
  if (slot->previous) slot->previous->next = slot->next;
  else interface->slotHead = slot->next;
  if (slot->next) slot->next->previous = slot->previous;
  else interface->slotTail = slot->previous;
  slot->previous = slot->next = nullptr;
}

// The register total and the array are both reached through the slot, so the slot's own block is
// freed last. A caller walking the list must read slot->next beforehand.
void deleteSlot(BackendState* state, ProgramInterface* interface, InputSlot* slot) {
  unlinkSlot(interface, slot);
  --interface->slotCount;
  interface->slotRegisterTotal -= slot->registerCount;
  deleteRegisterArray(state, slot->array);
  freeBackendBlock(state, slot);
}

// The channels the program reads of a temporary, from its chain's uses.
std::uint32_t readChannelsOf(BackendState* state, std::uint32_t number) {
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, number);
  return chain ? unionChainReadMasks(state, chain) & 0xF : 0;
}

// Tells whether component c is read, using the element masks that trimInputSlots has just
// refreshed. Elements past the array's count report no channels, so a component without a register
// counts as unused instead of being read out of bounds.
bool componentUsed(BackendState* state, const InputSlot* slot, std::uint32_t c) {
  const std::uint32_t* masks = slot->array->elementMasks;
  auto channels = [&](std::uint32_t element) {
    return element < slot->array->count ? (masks ? masks[element] : 0xFu) : 0u;
  };
  switch (slot->format) {
    case 0: return channels(c) != 0;
    // Format 1 packs two components into each element, the even one in channels 0x3 and the odd
    // one in 0xC. Component 3 therefore looks at element 1 with mask 0xC.
    case 1: return (channels(c / 2) & (c % 2 == 0 ? 0x3u : 0xCu)) != 0;
    case 2: {
      // The first three components go through the hardware channel order before the bit is tested,
      // while component 3 sits at bit 3 directly.
      const std::uint32_t channel = c == 3 ? 3 : mapChannelToHardwareOrder(state, c);
      return (channels(0) >> channel) & 1;
    }
    case 3: return (channels(0) >> c) & 1;
    default: raiseBackendErrorInCore(state);
  }
}

// The divisions round up, so a partly filled register still counts: in format 1, 3 components need
// (3 + 1) / 2 = 2 registers.
std::uint32_t registersForComponents(BackendState* state, std::int32_t format, std::uint32_t count) {
  switch (format) {
    case 0: return count;
    case 1: return (count + 1) / 2;
    case 2: return (count + 2) / 3;
    case 3: return 1;
    default: raiseBackendErrorInCore(state);
  }
}

// Leaves at most one unplaced array in mergeArrays, in position 0. Nothing happens if the second
// array is absent or already has a hardware register; if just the second exists, it moves to the
// front. Otherwise both are joined, first array's elements first, and must agree in backing type,
// program, use or definition role and element type.
void mergeInputArrays(BackendState* state, ProgramInterface* interface) {
  RegisterArray* second = interface->mergeArrays[1];
  if (!second || second->backing.registerNumber != 0xFFFFFFFFu) return;
  RegisterArray* first = interface->mergeArrays[0];
  if (!first) {
    interface->mergeArrays[0] = second;
    interface->mergeArrays[1] = nullptr;
    return;
  }
  checkBackend(state, first->backing.registerType == second->backing.registerType &&
                          first->backing.registerNumber == 0xFFFFFFFFu && first->program == second->program &&
                          first->usesFlag == second->usesFlag && first->elementType == second->elementType);
  RegisterArray* merged = createRegisterArray(state, first->program, first->usesFlag, first->backing.registerType,
                                              0xFFFFFFFFu, first->count + second->count);
  merged->elementType = first->elementType;
  merged->interfaceFlag = first->interfaceFlag;
  // One masked source is enough to need masks on the result, because copyArrayElements rejects
  // copying a masked array into an unmasked one. Elements from an unmasked source then receive
  // 0xF.
  if (first->elementMasks || second->elementMasks)
    merged->elementMasks = allocateBackendArray<std::uint32_t>(state, merged->count);
  copyArrayElements(state, merged, 0, first);
  copyArrayElements(state, merged, first->count, second);
  // The old arrays can go only after both copies, which read their numbers, formats and masks.
  deleteRegisterArray(state, first);
  deleteRegisterArray(state, second);
  interface->mergeArrays[0] = merged;
  interface->mergeArrays[1] = nullptr;
}

// Adds one new temporary to the end of a definition array, in the slot's group.
void growSlotArray(BackendState* state, InputSlot* slot) {
  RegisterArray* array = slot->array;
  // The old length is kept because the resizes need it, the new element goes at this index, and
  // the last existing temporary is at count - 1. The array must therefore hold at least one
  // element.
  const std::uint32_t count = array->count;
  // Grows one parallel array by an element. A null field stays null, so an optional array such as
  // the masks is not brought into being here.
  auto grow = [&](auto*& field) {
    using Element = std::remove_reference_t<decltype(*field)>;
    void* block = field;
    if (!block) return;
    resizeBufferInPlace(state, sizeof(Element) * count, sizeof(Element) * (count + 1), &block);
    field = static_cast<Element*>(block);
  };
  grow(array->elementNumbers);
  grow(array->elementFormats);
  // The kept elements' definitions stay in their chains at their new addresses.
  array->elementEntries = growChainEntryArray(state, array->elementEntries, count, count + 1);
  grow(array->elementMasks);
  grow(array->placementCodes);
  const std::uint32_t temporary = newTemporary(state);
  array->elementNumbers[count] = temporary;
  array->elementFormats[count] = slot->registerFormat;
  if (array->elementMasks) array->elementMasks[count] = 0xF;
  initChainEntry(&array->elementEntries[count], array, ENTRY_IMPLICIT_DEFINITION, count);
  array->count = count + 1;
  addChainDefinition(state, &array->elementEntries[count], REG_TEMPORARY, temporary);
  // The new temporary is linked after the array's former last one, so that the group keeps them in
  // consecutive registers. The link is mandatory here, unlike the one orderInputSlots tries
  // between neighbouring slots.
  RegisterGroup* last = findOrCreateRegisterGroupNode(state, array->elementNumbers[count - 1]);
  RegisterGroup* added = findOrCreateRegisterGroupNode(state, temporary);
  added->array = array;
  added->arrayIndex = static_cast<std::int32_t>(count);
  checkBackend(state, tryLinkGroupNodes(state, array->elementNumbers[count - 1], last, temporary, added, false, false));
}

// Matches a slot by its first temporary only. A number that lies inside a slot, or in none, gives
// null, which ends the group walk in orderInputSlots.
InputSlot* slotOfTemporary(InputSlot* const* slots, std::uint32_t count, std::uint32_t temporary) {
  for (std::uint32_t i = 0; i < count; ++i)
    if (slots[i]->array->count > 0 && slots[i]->array->elementNumbers[0] == temporary) return slots[i];
  return nullptr;
}

}  // namespace

// Returns the slot that already holds this sample, or creates one and charges presampledSlotCost
// to the input budget. Control words are compared only as zero against nonzero, so two different
// nonzero words share a slot.
InputSlot* findOrCreateSampleSlot(BackendState* state, std::uint32_t texture, std::uint32_t coordinate,
                                  std::uint32_t attribute, std::uint32_t componentWord, std::uint32_t controlWord,
                                  std::uint32_t attributeFlag, std::uint32_t registerCount, std::uint32_t unitCount,
                                  std::uint32_t registerFormat, std::uint32_t sampleFlag,
                                  std::uint32_t iterationWord) {
  ProgramInterface* interface = getProgramInterface(state);
  const std::uint32_t flags = sampleFlag ? static_cast<std::uint32_t>(SLOT_SAMPLE_FLAG) : 0u;
  for (InputSlot* slot = interface->slotHead; slot; slot = slot->next) {
    if (slot->source != static_cast<std::int32_t>(texture) || slot->coordinate != coordinate ||
        slot->attribute != attribute || slot->componentCount != componentWord || slot->iterationKind != 0 ||
        (slot->sampleControl == 0) != (controlWord == 0) || slot->attributeFlag != attributeFlag)
      continue;
    // Once the identifying fields match, the register layout has to match too. An existing slot
    // must already carry the sample flag if the caller asks for it, but a flagged slot may serve a
    // caller that does not.
    checkBackend(state, slot->registerCount == registerCount && slot->unitCount == unitCount &&
                            slot->registerFormat == registerFormat && (!sampleFlag || (slot->flags & SLOT_SAMPLE_FLAG)));
    return slot;
  }
  checkBackend(state, (state->optionBits & OPTION_NO_PRESAMPLING) == 0);
  auto* slot = allocateBackendArray<InputSlot>(state, 1);
  slot->source = static_cast<std::int32_t>(texture);
  slot->coordinate = coordinate;
  slot->attribute = attribute;
  slot->componentCount = componentWord;
  slot->sampleControl = controlWord;
  // Sampled slots have no iterated format. componentUsed and registersForComponents would raise an
  // error on -1, and trimInputSlots calls them only for slots whose source is -1.
  slot->format = -1;
  slot->attributeFlag = attributeFlag;
  slot->registerCount = registerCount;
  slot->unitCount = unitCount;
  slot->registerFormat = registerFormat;
  slot->flags = flags;
  (void)iterationWord;
  slot->array = createInputRegisterArray(state, registerCount, registerFormat, 0, -1, 0xFFFFFFFFu);
  appendSlot(interface, slot);
  checkBackend(state, interface->inputBudget >= interface->presampledSlotCost);
  interface->inputBudget -= interface->presampledSlotCost;
  return slot;
}

// Copies elements into an existing array starting at offset and enters each in its temporary's
// chain, as a use or a definition according to the destination's role. The source is left
// unchanged, with its own chain entries in place.
void copyArrayElements(BackendState* state, RegisterArray* destination, std::uint32_t offset,
                       const RegisterArray* source) {
  // The sum is widened to 64 bits so that a large offset cannot wrap and pass the bounds check.
  checkBackend(state, std::uint64_t{offset} + source->count <= destination->count);
  checkBackend(state, source->elementMasks == nullptr || destination->elementMasks != nullptr);
  for (std::uint32_t k = 0; k < source->count; ++k) {
    const std::uint32_t number = source->elementNumbers[k];
    destination->elementNumbers[offset + k] = number;
    destination->elementFormats[offset + k] = source->elementFormats[k];
    if (destination->usesFlag) addChainUse(state, &destination->elementEntries[offset + k], REG_TEMPORARY, number);
    else addChainDefinition(state, &destination->elementEntries[offset + k], REG_TEMPORARY, number);
    if (destination->elementMasks)
      destination->elementMasks[offset + k] = source->elementMasks ? source->elementMasks[k] : 0xF;
  }
}

// Removes input registers that nothing reads. After the merge, one pass refreshes the masks from
// the chains, and a second shortens or deletes slots using them. Slots marked SLOT_FIXED are left
// as they are in both passes.
void trimInputSlots(BackendState* state) {
  ProgramInterface* interface = getProgramInterface(state);
  mergeInputArrays(state, interface);
  for (InputSlot* slot = interface->slotHead; slot; slot = slot->next) {
    if (slot->flags & SLOT_FIXED) continue;
    RegisterArray* array = slot->array;
    if (!array->elementMasks) array->elementMasks = allocateBackendArray<std::uint32_t>(state, array->count);
    for (std::uint32_t k = 0; k < array->count; ++k) array->elementMasks[k] = readChannelsOf(state, array->elementNumbers[k]);
  }
  for (InputSlot* slot = interface->slotHead; slot;) {
    // Saved first because deleteSlot frees the slot and clears its links.
    InputSlot* next = slot->next;
    RegisterArray* array = slot->array;
    if (slot->flags & SLOT_FIXED) {
      slot = next;
      continue;
    }
    // These slots can shrink from the end. In format 0, if only component 1 is read, components 3
    // and 2 are dropped and two registers remain; component 0 stays although unread, because the
    // slot has to start there.
    if (slot->source == -1 && slot->iterationKind != 1) {
      while (slot->componentCount > 0 && !componentUsed(state, slot, slot->componentCount - 1)) --slot->componentCount;
      if (slot->componentCount == 0) {
        deleteSlot(state, interface, slot);
        slot = next;
        continue;
      }
      // A count of 3 is widened to 4 before the registers are worked out, so a format 0 slot with
      // three used components keeps four registers.
      if (slot->componentCount == 3) slot->componentCount = 4;
      const std::uint32_t registers = registersForComponents(state, slot->format, slot->componentCount);
      checkBackend(state, registers <= array->count);
      // Surplus elements leave their chains before the count drops, while their entries are still
      // within the array.
      for (std::uint32_t k = registers; k < array->count; ++k) removeChainEntry(state, &array->elementEntries[k]);
      // The count follows the used components: a vector slot the width conversion has
      // spread over 32-bit registers grows from its one vector register.
      interface->slotRegisterTotal = interface->slotRegisterTotal - slot->registerCount + registers;
      array->count = registers;
      slot->registerCount = registers;
    } else {
      if (slot->source == -1 && array->count != slot->registerCount) {
        // A vector slot the width conversion has spread over 32-bit registers.
        interface->slotRegisterTotal = interface->slotRegisterTotal - slot->registerCount + array->count;
        slot->registerCount = array->count;
      }
      // The remaining slots are kept or deleted whole: a single channel read in any element
      // preserves all the registers.
      std::uint32_t used = 0;
      for (std::uint32_t k = 0; k < array->count; ++k) used |= array->elementMasks[k];
      if (used == 0) deleteSlot(state, interface, slot);
    }
    slot = next;
  }
}

// Assigns consecutive hardware registers from 0 and rebuilds the slot list in that order. Slots
// are first bucketed by the alignment their register group needs, then picked to suit the parity
// of the next free register r. Each slot must have at least one temporary, so slots trimmed to
// nothing have to be deleted beforehand.
void orderInputSlots(BackendState* state) {
  ProgramInterface* interface = getProgramInterface(state);
  constexpr std::uint32_t KINDS = 2;  // 0 iterated, 1 sampled
  constexpr std::uint32_t BUCKET_LIMIT = 256;
  struct Bucket {
    InputSlot** slots;
    std::uint32_t count;
  };
  // Buckets by kind, alignment and parity of the group's length, in slot order. A bucket
  // holds no more slots than the interface has, so a short list takes a small block.
  constexpr std::uint32_t BUCKETS = KINDS * 3 * 2;
  std::uint32_t capacity = 0;
  for (InputSlot* slot = interface->slotHead; slot != nullptr && capacity < BUCKET_LIMIT; slot = slot->next)
    ++capacity;
  InputSlot** storage = allocateScratchArray<InputSlot*>(state, BUCKETS * capacity);
  Bucket buckets[BUCKETS];
  for (std::uint32_t b = 0; b < BUCKETS; ++b) buckets[b] = {storage + b * capacity, 0};
  auto bucketAt = [&](std::uint32_t kind, std::uint32_t alignment, std::uint32_t parity) -> Bucket& {
    return buckets[(kind * 3 + alignment) * 2 + parity];
  };
  std::uint32_t total = 0;
  for (InputSlot* slot = interface->slotHead; slot; slot = slot->next) {
    checkBackend(state, slot->array->count > 0 && slot->array->elementType == REG_TEMPORARY);
    RegisterGroup* node = findRegisterGroupNode(state, slot->array->elementNumbers[0]);
    if (node && node->previous) continue;  // placed with its group's head
    const std::uint32_t alignment = node ? getGroupNodeAlignment(node) : GROUP_ALIGN_NONE;
    checkBackend(state, alignment < 3);
    // The walk starts at a group head, so this is the length of the whole group in registers,
    // including those belonging to later slots. Its parity tells whether placing the group flips
    // the parity of r.
    const std::uint32_t length = node ? countGroupSuccessors(node) + 1 : 1;
    Bucket& bucket = bucketAt(slot->source == -1 ? 0 : 1, alignment, length % 2);
    checkBackend(state, bucket.count < capacity);
    bucket.slots[bucket.count++] = slot;
    ++total;
  }
  // Takes the oldest entry and shifts the rest down, so equal candidates keep their original slot
  // order.
  auto take = [&](Bucket& bucket) {
    InputSlot* slot = bucket.slots[0];
    for (std::uint32_t i = 1; i < bucket.count; ++i) bucket.slots[i - 1] = bucket.slots[i];
    --bucket.count;
    return slot;
  };
  // Tries the preferred kind in both parities before turning to the other kind. Groups of even
  // length go first within a kind, since they leave the parity of r unchanged.
  auto pick = [&](std::uint32_t alignment, std::uint32_t preferred) -> InputSlot* {
    for (std::uint32_t kind : {preferred, 1 - preferred})
      for (std::uint32_t parity : {0u, 1u})
        if (Bucket& bucket = bucketAt(kind, alignment, parity); bucket.count) return take(bucket);
    return nullptr;
  };

  const std::uint32_t slotCount = interface->slotCount;
  // A snapshot of the slots is needed because the list is emptied below and appendSlot overwrites
  // the links, while slotOfTemporary still has to find group members that are not yet placed.
  auto* all = allocateBackendArray<InputSlot*>(state, slotCount);
  std::uint32_t n = 0;
  for (InputSlot* slot = interface->slotHead; slot; slot = slot->next) {
    checkBackend(state, n < slotCount);
    all[n++] = slot;
  }
  checkBackend(state, n == slotCount);
  interface->slotHead = interface->slotTail = nullptr;
  // Both totals restart from zero because appendSlot counts each slot again as it is placed.
  interface->slotCount = 0;
  interface->slotRegisterTotal = 0;
  std::uint32_t r = 0;
  std::uint32_t preferred = 0;
  InputSlot* previous = nullptr;
  RegisterArrayList list = getRegisterArrayList(state, REGISTER_ARRAY_MAIN_PROGRAM);
  for (std::uint32_t placedHeads = 0; placedHeads < total; ++placedHeads) {
    // Groups matching the current parity come first, then those without a demand, and the opposite
    // parity last. At r = 3 the order is odd, none, even; if only an even group is left, the
    // previous slot grows by one register and the group starts at 4.
    const std::uint32_t order[3] = {r % 2 == 0 ? GROUP_ALIGN_EVEN : GROUP_ALIGN_ODD, GROUP_ALIGN_NONE,
                                    r % 2 == 0 ? GROUP_ALIGN_ODD : GROUP_ALIGN_EVEN};
    InputSlot* slot = pick(order[0], preferred);
    if (!slot) slot = pick(order[1], preferred);
    if (!slot) {
      // Only a group of the other parity is left: the previous slot takes one more
      // register so that it starts right.
      checkBackend(state, hasVectorForms(state) && previous != nullptr && previous->registerCount <= 3 &&
                              previous->array->count == previous->registerCount);
      growSlotArray(state, previous);
      // growSlotArray changes only the array, so the slot's count, the interface total and r are
      // advanced here to match.
      ++previous->registerCount;
      ++interface->slotRegisterTotal;
      ++r;
      slot = pick(order[2], preferred);
      checkBackend(state, slot != nullptr);
    }
    // The next pick prefers the other kind, which interleaves iterated and sampled slots while
    // both are available.
    preferred = slot->source == -1 ? 1 : 0;
    RegisterGroup* head = findRegisterGroupNode(state, slot->array->elementNumbers[0]);
    // Places the head and then the slots that continue its group. The bucketing skipped those
    // later members, so this walk is what brings them into the list.
    for (InputSlot* member = slot; member;) {
      checkBackend(state, member->array->count >= member->registerCount);
      if (previous && member != slot) {
        // Consecutive members of one group take consecutive registers.
        checkBackend(state, previous->array->backing.registerNumber + previous->registerCount == r);
      }
      appendSlot(interface, member);
      rebindRegisterArray(state, list, member->array, REG_HARDWARE_2, r);
      r += member->registerCount;
      if (member->flags & SLOT_FIXED) interface->registerAfterFixedSlots = r;
      if (previous) {
        const std::uint32_t lastOfPrevious = previous->array->elementNumbers[previous->array->count - 1];
        const std::uint32_t firstOfThis = member->array->elementNumbers[0];
        RegisterGroup* a = findRegisterGroupNode(state, lastOfPrevious);
        RegisterGroup* b = findRegisterGroupNode(state, firstOfThis);
        // Neighbouring slots are joined when both temporaries have group nodes that are not linked
        // yet. The result is ignored: registers are already assigned, so a refused link does not
        // stop the placement.
        if (a && b && a->next != b) tryLinkGroupNodes(state, lastOfPrevious, a, firstOfThis, b, false, false);
      }
      previous = member;
      RegisterGroup* last = findRegisterGroupNode(state, member->array->elementNumbers[member->array->count - 1]);
      // The successor of this slot's last temporary leads to the next member. A successor that
      // starts no slot ends the walk.
      member = last && last->next ? slotOfTemporary(all, slotCount, last->next->registerNumber) : nullptr;
    }
    if (head) setAlignmentFromArrayPlacement(state, head, false);
  }
  // Shows that the group walks reached every slot exactly as often as needed to restore the count;
  // a member whose head never led to it would leave the total short.
  checkBackend(state, interface->slotCount == slotCount);
  freeBackendBlock(state, all);
  freeBackendBlock(state, storage);
}

}  // namespace vorna
