// The table of constant-bank and register-group services handed to the machine core.
#include "regalloc/AllocatorServiceTable.h"

#include "codegen/RegisterArray.h"
#include "machine/AllocatorServices.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/IndexableArray.h"
#include "regalloc/BindingRegisterWidth.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/ConstantBufferLoads.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/SecondaryRegisters.h"

namespace vorna {

namespace {

// An array run not placed yet.
constexpr std::uint32_t UNPLACED = 0xFFFFFFFFu;
// Uniform arrays the driver places in secondary registers.
constexpr std::uint32_t KIND_FIXED_SECONDARY = 6;

void describeBinding(const ConstantBinding* binding, ConstantBindingFacts* facts) {
  facts->kind = binding->kind;
  facts->followingWord = binding->inRange;
  facts->size = binding->size;
  const RegisterArray* group = binding->array;
  facts->channelMask = group && group->elementMasks ? group->elementMasks[0] : 15;
}

void createValueBinding(BackendState* state, std::int32_t format, std::uint32_t isVector, std::uint32_t size,
                        std::uint32_t temporary, std::uint32_t channelMask) {
  createConstantBinding(state, format, isVector, 0, size, temporary, channelMask, BINDING_COMPUTED, 0);
  // A value computed into a secondary register must be delivered by the update program;
  // a caller that names its channels (a hoisted instruction) makes them live out here,
  // where the binding's conversion and placement look for them.
  if ((channelMask & 0xFu) != 0)
    markUpdateProgramLiveOut(state, REG_TEMPORARY, temporary, channelMask & 0xFu);
}

// The secondary register that a driver-placed uniform array's first element is bound to.
std::uint32_t fixedSecondaryFirstRegister(BackendState* state, std::uint32_t index, const IndexableArray* array,
                                          std::uint32_t* first) {
  for (RegisterArray* bound = *getRegisterArrayList(state, REGISTER_ARRAY_SECONDARY_PROGRAM).head; bound;
       bound = bound->next) {
    if (bound->indexableArrayIndex != static_cast<std::int32_t>(index) || bound->count == 0 ||
        bound->elementNumbers[0] != array->firstTemporary || bound->backing.registerType != REG_HARDWARE_3)
      continue;
    *first = bound->backing.registerNumber;
    return 1;
  }
  return 0;
}

// The placed first register of an indexable array's backing run.
std::uint32_t arrayFirstRegister(BackendState* state, std::uint32_t index, std::uint32_t* first) {
  const IndexableArray* array = getIndexableArray(state, index);
  if (array->backingKind == KIND_FIXED_SECONDARY) return fixedSecondaryFirstRegister(state, index, array, first);
  if (array->backingType != REG_TEMPORARY) return 0;
  const RegisterGroup* node = findRegisterGroupNode(state, array->baseNumber);
  if (node == nullptr || node->array == nullptr || node->arrayIndex < 0 ||
      node->array->backing.registerNumber == UNPLACED)
    return 0;
  *first = node->array->backing.registerNumber + static_cast<std::uint32_t>(node->arrayIndex);
  return 1;
}

void alignArrayEven(BackendState* state, std::uint32_t index) {
  const IndexableArray* array = getIndexableArray(state, index);
  if (array->backingType != REG_TEMPORARY) raiseBackendErrorInCore(state);
  setGroupAlignment(state, findOrCreateRegisterGroupNode(state, array->baseNumber), GROUP_ALIGN_EVEN, true);
}

void setUpdateProgramLiveOut(BackendState* state, std::uint32_t registerType, std::uint32_t number,
                             std::uint32_t mask) {
  markUpdateProgramLiveOut(state, registerType, number, 0);
  if ((mask & 0xFu) != 0) markUpdateProgramLiveOut(state, registerType, number, mask & 0xFu);
}

constexpr AllocatorServices SERVICES{describeBinding,          removeConstantBinding,    createValueBinding,
                                     getConstantRegisterOfKey, getEffectiveRegisterType, hasSecondaryRegisterRoom,
                                     readKnownConstantBufferBits, pruneConstantBinding, readKnownConstantWord,
                                     arrayFirstRegister,       alignArrayEven,           groupArgumentRegisters,
                                     convertBindingsToRegisterWidth, isKnownBufferValueSource,
                                     setUpdateProgramLiveOut,  getUpdateProgramLiveOut,  isSecondaryConstantOperand};

}  // namespace

void installAllocatorServices(BackendState* state) { state->allocatorServices = &SERVICES; }

}  // namespace vorna
