// The constant bindings' share of the conversion to 32-bit register numbering.
#include "regalloc/BindingRegisterWidth.h"

#include "machine/BackendError.h"
#include "machine/ChannelUsage.h"
#include "machine/TemporaryMap.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/SecondaryRegisters.h"
#include "vector/passes/RegisterWidth.h"

namespace vorna {
namespace {

constexpr std::uint32_t FORMAT_PACKED = 2;
constexpr std::uint32_t FORMAT_WHOLE = 3;
constexpr std::uint32_t ALL_CHANNELS = 0xF;
constexpr std::uint32_t UNPLACED = 0xFFFFFFFFu;

// What the conversion needs of a binding once it is removed.
struct OldBinding {
  std::uint32_t temporary;
  std::uint32_t format;
  std::uint32_t kind;
  std::uint32_t inRange;
  std::uint32_t channelMask;
  std::uint32_t liveChannels;
  std::uint32_t backingType;
  std::uint32_t backingNumber;
  std::int32_t arrayIndex;
  ConstantRange* range;
  ConstantChannel* channels[4];
};

// A whole-register value (four 8-bit channels) is one 32-bit register already: instruction
// operands of that format keep their temporary, and so does its binding, as one register.
std::uint32_t registersOfBinding(BackendState* state, std::uint32_t format) {
  return format == FORMAT_WHOLE ? 1 : registersPerFormat(state, format);
}

std::uint32_t registerOf(BackendState* state, TemporaryMap* map, const OldBinding& old, std::uint32_t k,
                         std::uint32_t n) {
  // No instruction asked for the temporary's 32-bit registers: only plain instructions read
  // it, as the one register it keeps, so its first register stays where they read it.
  if (k == 0 && old.temporary < map->slotCount && map->slots[old.temporary] == UNMAPPED_TEMPORARY)
    return old.temporary;
  if (old.format == FORMAT_WHOLE) return old.temporary;
  if (old.format != FORMAT_PACKED) return getMappedTemporaryRange(state, map, old.temporary, n) + k;
  if (k == 0) return old.temporary;
  checkBackend(state, k == 1);
  return getMappedTemporary(state, map, old.temporary);
}

void linkIntoRange(ConstantBinding* binding, ConstantRange* range) {
  binding->range = range;
  binding->rangePrevious = range->lastBinding;
  if (range->lastBinding) range->lastBinding->rangeNext = binding;
  else range->firstBinding = binding;
  range->lastBinding = binding;
}

// A loaded binding or a range member made without a data format binds one 32-bit
// register: a channel whose format has no vector layout (a literal, a word of another
// width), a word of a buffer the driver fills, or an element of an array the conversion
// leaves in its own units. Its temporary is never channel-addressed and keeps its number.
bool isWholeRegisterMember(const ConstantBinding* binding) {
  return (binding->kind == BINDING_LOADED || binding->kind == BINDING_RANGE_MEMBER) && binding->format < 0;
}

void convertBinding(BackendState* state, TemporaryMap* map, ConstantBinding* binding) {
  RegisterArray* array = binding->array;
  checkBackend(state, array != nullptr && array->count == 1);
  OldBinding old{};
  old.temporary = array->elementNumbers[0];
  checkBackend(state, binding->format >= 0);
  old.format = static_cast<std::uint32_t>(binding->format);
  const std::uint32_t n = registersOfBinding(state, old.format);
  old.kind = binding->kind;
  old.inRange = binding->inRange;
  old.channelMask = array->elementMasks ? array->elementMasks[0] : ALL_CHANNELS;
  old.backingType = array->backing.registerType;
  old.backingNumber = array->backing.registerNumber;
  old.arrayIndex = array->indexableArrayIndex;
  old.range = binding->range;

  old.liveChannels = getUpdateProgramLiveOut(state, REG_TEMPORARY, old.temporary);
  if (old.kind != BINDING_LOADED && old.kind != BINDING_RANGE_MEMBER) checkBackend(state, old.liveChannels != 0);
  markUpdateProgramLiveOut(state, REG_TEMPORARY, old.temporary, 0);

  // The channel records outlive the binding: each moves to the register that holds it.
  for (std::uint32_t c = 0; c < 4; ++c) {
    old.channels[c] = binding->channels[c];
    binding->channels[c] = nullptr;
  }
  removeConstantBinding(state, binding);

  // A loaded binding's channel link k is the word that fills its value's register k (x, y
  // and z, w of a 16-bit vector; the packed value and its companion), not channel k: each
  // link goes with its register, whatever channels that register holds.
  if (old.kind == BINDING_LOADED)
    for (std::uint32_t c = n; c < 4; ++c) checkBackend(state, old.channels[c] == nullptr);
  for (std::uint32_t k = 0; k < n; ++k) {
    if (old.kind == BINDING_LOADED) {
      if (old.channels[k] == nullptr) continue;
    } else if (old.kind == BINDING_RANGE_MEMBER) {
      if (registerByteMaskOfChannels(state, old.channelMask, k, old.format) == 0) continue;
    }
    const std::uint32_t number = registerOf(state, map, old, k, n);
    checkBackend(state, number < state->temporaryCount);
    ConstantBinding* fresh = createConstantBinding(state, static_cast<std::int32_t>(old.format),
                                                   0, 0, 1, number, ALL_CHANNELS,
                                                   old.kind, old.inRange);
    fresh->array->indexableArrayIndex = old.arrayIndex;
    if (old.kind == BINDING_LOADED) {
      old.channels[k]->binding = fresh;
      fresh->channels[0] = old.channels[k];
      if (old.range) linkIntoRange(fresh, old.range);
    } else if (old.kind == BINDING_RANGE_MEMBER && old.backingNumber != UNPLACED) {
      RegisterArrayList list = getRegisterArrayList(state, REGISTER_ARRAY_SECONDARY_PROGRAM);
      rebindRegisterArray(state, list, fresh->array, old.backingType, old.backingNumber + k);
    }
    const std::uint32_t live = registerByteMaskOfChannels(state, old.liveChannels, k, old.format);
    if (live != 0) markUpdateProgramLiveOut(state, REG_TEMPORARY, number, live);
  }
}

}  // namespace

void convertBindingsToRegisterWidth(BackendState* state, TemporaryMap* map) {
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  // New bindings join the end of the list; only those there at the start are converted.
  ConstantBinding* last = file->bindingTail;
  ConstantBinding* binding = file->bindingHead;
  while (binding != nullptr) {
    ConstantBinding* next = binding == last ? nullptr : binding->next;
    if (binding->array != nullptr && binding->array->elementType == REG_TEMPORARY && !isWholeRegisterMember(binding))
      convertBinding(state, map, binding);
    binding = next;
  }
}

}  // namespace vorna
