// The table of constant-bank and register-group services handed to the machine core.
#include "regalloc/AllocatorServiceTable.h"

#include "machine/AllocatorServices.h"
#include "machine/BackendState.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/ConstantBufferLoads.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/SecondaryRegisters.h"

namespace vorna {

namespace {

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
}

constexpr AllocatorServices SERVICES{describeBinding,          removeConstantBinding,    createValueBinding,
                                     getConstantRegisterOfKey, getEffectiveRegisterType, hasSecondaryRegisterRoom,
                                     readKnownConstantBufferBits, pruneConstantBinding, readKnownConstantWord};

}  // namespace

void installAllocatorServices(BackendState* state) { state->allocatorServices = &SERVICES; }

}  // namespace vorna
