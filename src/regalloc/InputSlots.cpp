// Input slots and output sizes.
#include "regalloc/InputSlots.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/CoreDescription.h"
#include "machine/IndexableArray.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"

namespace vorna {
namespace {

constexpr std::uint32_t FEATURE_A_VECTOR_FORMS = 1u << 27;
constexpr std::uint32_t OPTION_OUTPUTS_OF_KIND_2_BACKING_1 = 1u << 9;
constexpr std::uint32_t OUTPUT_REGISTER_LIMIT = 128;

bool hasVectorForms(const BackendState* state) {
  return state->core && (state->core->featureWord0 & FEATURE_A_VECTOR_FORMS);
}

// The budget an iterated slot uses up.
std::uint32_t iterationCost(const BackendState* state) { return state->core ? state->core->word6 : 1; }

void appendSlot(ProgramInterface* interface, InputSlot* slot) {
  slot->previous = interface->slotTail;
  slot->next = nullptr;
  if (interface->slotTail) interface->slotTail->next = slot;
  else interface->slotHead = slot;
  interface->slotTail = slot;
  ++interface->slotCount;
  interface->slotRegisterTotal += slot->registerCount;
}

void computeVertexOutputSizes(BackendState* state, ProgramInterface* interface) {
  std::uint32_t used[OUTPUT_REGISTER_LIMIT / 32] = {};
  std::uint32_t limit = 0;
  for (std::uint32_t a = 0; a < interface->outputArrayCount; ++a) {
    const RegisterArray* array = interface->outputArrays[a];
    checkBackend(state, array->backing.registerType == REG_HARDWARE_2 && array->interfaceFlag == 0);
    for (std::uint32_t i = 0; i < array->count; ++i) {
      if (array->elementMasks && (array->elementMasks[i] & 0xF) == 0) continue;
      const std::uint64_t reg = std::uint64_t{array->backing.registerNumber} + i;
      checkBackend(state, reg < OUTPUT_REGISTER_LIMIT);
      used[reg / 32] |= 1u << (reg % 32);
      if (reg + 1 > limit) limit = static_cast<std::uint32_t>(reg + 1);
    }
  }
  for (std::uint32_t a = 0; a < interface->outputArrayCount; ++a) {
    RegisterArray* array = interface->outputArrays[a];
    const std::uint32_t base = array->backing.registerNumber;
    const std::uint32_t kept = base >= limit ? 0 : (array->count < limit - base ? array->count : limit - base);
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
  if (state->optionBits & OPTION_OUTPUTS_OF_KIND_2_BACKING_1) {
    interface->outputSizes[0] = limit > declared ? limit : declared;
    interface->outputSizes[1] = 0;
  } else {
    interface->outputSizes[0] = limit;
    interface->outputSizes[1] = declared;
  }
}

}  // namespace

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
    array->elementMasks[i] = 0xF;
    addChainDefinition(state, &array->elementEntries[i], REG_TEMPORARY, first + i);
  }
  return array;
}

InputSlot* createIteratedInputSlot(BackendState* state, std::uint32_t iterationKind, std::uint32_t attribute,
                                   std::uint32_t format, std::uint32_t registerCount, std::int32_t firstTemporary,
                                   std::uint32_t callerFlag) {
  ProgramInterface* interface = getProgramInterface(state);
  const ProgramDescription* description = state->description;
  auto* slot = allocateBackendArray<InputSlot>(state, 1);
  slot->source = -1;
  slot->iterationKind = iterationKind;
  slot->attribute = attribute;
  slot->componentCount = 4;
  slot->format = static_cast<std::int32_t>(format);
  slot->attributeFlag = callerFlag;
  if (iterationKind == 0 && description && attribute < 32 && ((description->attributeMask >> attribute) & 1))
    slot->attributeFlag = 1;
  slot->registerCount = registerCount;
  slot->unitCount = format == 0 ? 4 : (format == 1 || format == 2) ? 2 : registerCount;
  slot->registerFormat = format <= 2 ? format : 9;
  const std::uint32_t interfaceFlag = format <= 1 && hasVectorForms(state) ? 1 : 0;
  slot->array = createInputRegisterArray(state, registerCount, slot->registerFormat, interfaceFlag, firstTemporary,
                                         0xFFFFFFFFu);
  appendSlot(interface, slot);
  const std::uint32_t cost = iterationCost(state);
  checkBackend(state, interface->inputBudget >= cost);
  interface->inputBudget -= cost;
  return slot;
}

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
