// Constant bindings and channel records, and the literal lookups over them.
#include "regalloc/ConstantBindings.h"

#include <bit>
#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/HardwareConstantBank.h"
#include "machine/IndexableArray.h"
#include "regalloc/ConstantBufferLoads.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/SecondaryRegisters.h"

namespace vorna {
namespace {

// This is the bit that colouring sets as STATE_SECONDARY_COLOURED once the secondary program has
// its registers; from then on literalsFit refuses new literals.
constexpr std::uint32_t STATE_SECONDARY_FROZEN = 1u << 27;   // flag word A
constexpr std::uint32_t STATE_SECONDARY_PLACED = 1u << 31;   // flag word A
constexpr std::uint32_t STATE2_GROUPS_BUILT = 1u << 2;       // flag word B
// With this option set, the element of a buffer channel counts bytes, otherwise words or format
// strides. createChannelBinding, which writes elements, and channelHoldsValue, which reads them
// back, must agree on the unit.
constexpr std::uint32_t OPTION_BYTE_OFFSETS = 1u << 18;
constexpr std::uint32_t NO_BUFFER = 0xFFFFFFFFu;
constexpr std::uint32_t ALL_CHANNELS = 0xF;
constexpr std::uint32_t UNKNOWN_FORMAT = 9;
// Bounds the array of group nodes that findChannelRunWithValues keeps on the stack; a longer run
// fails its check.
constexpr std::uint32_t MAX_LITERAL_RUN = 64;

// A binding reaches its temporary through a one-element register array and not through a field of
// its own, so the number is valid only while that element still names the temporary.
std::uint32_t boundTemporary(BackendState* state, const ConstantBinding* binding) {
  checkBackend(state, binding->array != nullptr && binding->array->count == 1);
  return binding->array->elementNumbers[0];
}

// 1 and the word when the known-constant image holds word `index`.
bool readKnownWord(const SecondaryRegisterFile* file, std::uint32_t index, std::uint32_t* value) {
  // An index past the image, or an image not set up, counts as "not known" and is no error. The
  // bits hold one flag per word: word 37 is bit 5 of knownBits[1]. On false, the output is left
  // untouched.
  if (index >= file->knownWordCount || file->knownBits == nullptr || file->knownWords == nullptr) return false;
  if (((file->knownBits[index / 32] >> (index % 32)) & 1) == 0) return false;
  *value = file->knownWords[index];
  return true;
}

// Whether an existing channel can stand in for the literal `value`. The temporary must still be
// live out of the update program, since a dead one delivers nothing to the main program. Vector
// and range bindings are refused because the caller wants one free-standing register.
bool channelHoldsValue(BackendState* state, const ConstantChannel* channel, std::uint32_t value) {
  const ConstantBinding* binding = channel->binding;
  checkBackend(state, binding != nullptr);
  if (getUpdateProgramLiveOut(state, REG_TEMPORARY, boundTemporary(state, binding)) == 0) return false;
  if (binding->isVector || binding->inRange) return false;
  // The value was stored as a signed element, so the cast gives back its bit pattern. The
  // comparison is of bits, not floats: 0x80000000 and 0 are different literals.
  if (channel->format == CHANNEL_LITERAL) return static_cast<std::uint32_t>(channel->element) == value;
  if (channel->format != 0) return false;
  const SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  std::uint32_t known = 0;
  // Format 0 channels loaded from a buffer match when the known image shows that their word has
  // the value. In byte units element 12 is word 3, while 6 straddles two words and is refused; a
  // negative element names no word.
  if (state->optionBits & OPTION_BYTE_OFFSETS) {
    const auto offset = static_cast<std::uint32_t>(channel->element);
    if (channel->element < 0 || offset % 4 != 0) return false;
    return readKnownWord(file, offset / 4, &known) && known == value;
  }
  if (channel->buffer != file->knownBufferBank || channel->element < 0) return false;
  return readKnownWord(file, static_cast<std::uint32_t>(channel->element), &known) && known == value;
}

// Walks the channels in list order and returns the first match, or null when there is none, so
// repeated requests for one value settle on the same register as long as that channel stays live.
ConstantChannel* findChannelWithValue(BackendState* state, std::uint32_t value) {
  for (ConstantChannel* c = getSecondaryRegisterFile(state)->channelHead; c; c = c->next)
    if (channelHoldsValue(state, c, value)) return c;
  return nullptr;
}

// Looks for `count` records that follow one another in the channel list and hold the values in
// order. For values b, c in a list a, b, c, the start at a fails at once and the start at b
// matches both. Matching values are not enough: canFormGroupRun must also accept the group nodes
// of their temporaries under the requested alignment, or the search goes on from the next record.
ConstantChannel* findChannelRunWithValues(BackendState* state, const std::uint32_t* values, std::uint32_t count,
                                          std::uint32_t groupAlignment) {
  checkBackend(state, count <= MAX_LITERAL_RUN);
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  for (ConstantChannel* start = file->channelHead; start; start = start->next) {
    RegisterGroup* nodes[MAX_LITERAL_RUN] = {};
    ConstantChannel* c = start;
    std::uint32_t i = 0;
    for (; i < count && c; ++i, c = c->next) {
      if (!channelHoldsValue(state, c, values[i])) break;
      nodes[i] = findRegisterGroupNode(state, boundTemporary(state, c->binding));
    }
    if (i == count && canFormGroupRun(nodes, count, groupAlignment)) return start;
    if (i < count && c == nullptr) break;  // fewer than count channels left
  }
  return nullptr;
}

// Whether `count` more single-register literals fit; the register alignment applies to
// the first.
bool literalsFit(BackendState* state, std::uint32_t count, std::uint32_t alignment) {
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  if (state->flags & STATE_SECONDARY_FROZEN) return false;
  std::uint32_t padding = 0;
  // Before placement there are no register positions to respect, so the padding stays 0. After it,
  // a reservation that fails ends the test, and one that succeeds reports the registers lost to
  // alignment.
  if ((state->flags & STATE_SECONDARY_PLACED) && !reserveSecondaryRegisters(state, count, alignment, nullptr, &padding))
    return false;
  // The sum is taken in 64 bits so that it cannot wrap. With 125 registers used, two literals and
  // one of padding just fit a limit of 128.
  return std::uint64_t{state->secondaryRegistersUsed} + count + padding <= file->limit;
}

// The literal travels in the element field, and channel mask 1 yields a single record and a size
// of one register. The value 0xFFFFFFFF becomes element -1, which createChannelBinding also stores
// unchanged, so all bit patterns survive. The -1 further on asks for a new temporary.
ConstantBinding* createLiteralBinding(BackendState* state, std::uint32_t value, std::uint32_t alignment,
                                      ConstantChannel** channel) {
  return createChannelBinding(state, static_cast<std::int32_t>(value), CHANNEL_LITERAL, NO_BUFFER, 0, alignment, 1,
                              ALL_CHANNELS, -1, nullptr, channel, nullptr);
}

// Records join at the tail, so literals made one after another stay neighbours in the list;
// findChannelRunWithValues depends on this to find a run again.
void appendChannel(SecondaryRegisterFile* file, ConstantChannel* channel) {
  channel->previous = file->channelTail;
  channel->next = nullptr;
  if (file->channelTail) file->channelTail->next = channel;
  else file->channelHead = channel;
  file->channelTail = channel;
  ++file->channelCount;
}

// Takes the record out of the list without freeing it; the caller still owns the memory and the
// binding's pointer to it.
void unlinkChannel(BackendState* state, SecondaryRegisterFile* file, ConstantChannel* channel) {
  checkBackend(state, file->channelCount != 0);
  if (channel->previous) channel->previous->next = channel->next;
  else file->channelHead = channel->next;
  if (channel->next) channel->next->previous = channel->previous;
  else file->channelTail = channel->previous;
  channel->previous = channel->next = nullptr;
  --file->channelCount;
}

// Channel formats without a counterpart give -1, which createConstantBinding keeps in the binding
// but writes into the register array as UNKNOWN_FORMAT.
std::int32_t bindingFormatOfChannelFormat(std::uint32_t channelFormat) {
  switch (channelFormat) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 6;
    case 4: return 8;
    default: return -1;
  }
}

}  // namespace

// Ties a temporary to a secondary register: it makes the one-element array, the binding and the
// chain entry, then links the binding into the file's lists. The temporary must not have a binding
// yet, because its information record holds a single pointer. The constant ranges must have been
// built before the first call.
ConstantBinding* createConstantBinding(BackendState* state, std::int32_t format, std::uint32_t isVector,
                                       std::uint32_t alignment, std::uint32_t size, std::uint32_t temporary,
                                       std::uint32_t channelMask, std::uint32_t kind, std::uint32_t inRange) {
  checkBackend(state, (state->flags & STATE_CONSTANT_RANGES_BUILT) != 0);
  checkBackend(state, kind >= BINDING_COMPUTED && kind <= BINDING_RANGE_MEMBER);
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  const bool placed = (state->flags & STATE_SECONDARY_PLACED) != 0;

  // Stays at the unset value unless the registers are already placed and the value is loaded; only
  // then is a register reserved at once. The group code further down tests the same value to learn
  // whether a register is fixed.
  std::uint32_t number = 0xFFFFFFFFu;
  if (kind == BINDING_LOADED && placed) reserveSecondaryRegisters(state, size, alignment, &number, nullptr);

  RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, temporary);
  checkBackend(state, info != nullptr && info->binding == nullptr);

  // The direction of the data decides the chain entry. The update program writes a computed value,
  // so the array is a use of the temporary; a loaded value or range member arrives in its
  // register, so the array is its definition.
  const bool uses = kind == BINDING_COMPUTED;
  RegisterArray* array = createRegisterArray(state, REGISTER_ARRAY_SECONDARY_PROGRAM, uses ? 1 : 0,
                                             uses && !placed ? REG_COMMON_29 : REG_HARDWARE_3, number, 1);
  array->elementType = REG_TEMPORARY;
  array->elementNumbers[0] = temporary;
  array->elementFormats[0] = format < 0 ? UNKNOWN_FORMAT : static_cast<std::uint32_t>(format);
  // An array without masks stands for all four channels, so one is allocated only for a narrower
  // value. pruneConstantBinding relies on the same convention.
  if (channelMask != ALL_CHANNELS) {
    array->elementMasks = allocateBackendArray<std::uint32_t>(state, 1);
    array->elementMasks[0] = channelMask;
  }
  array->interfaceFlag = isVector;

  auto* binding = allocateBackendArray<ConstantBinding>(state, 1);
  binding->array = array;
  binding->format = format;
  binding->isVector = isVector;
  binding->size = size;
  binding->kind = kind;
  binding->inRange = inRange;
  // This back link is how operands are recognised later: isKnownBufferValueSource and
  // isSecondaryConstantOperand start from the temporary and find the binding here. It must be
  // cleared before the binding is freed.
  info->binding = binding;
  if (uses) addChainUse(state, &array->elementEntries[0], REG_TEMPORARY, temporary);
  else addChainDefinition(state, &array->elementEntries[0], REG_TEMPORARY, temporary);

  if (kind == BINDING_LOADED) {
    binding->kind2Previous = file->kind2Tail;
    if (file->kind2Tail) file->kind2Tail->kind2Next = binding;
    else file->kind2Head = binding;
    file->kind2Tail = binding;
  }
  // A binding made once the groups are built joins them as the built ones did: the
  // allocation of the main program leaves a temporary to the secondary registers by its
  // group's array, a computed one (the update program writes it) as much as a loaded one.
  if (state->flags2 & STATE2_GROUPS_BUILT) {
    RegisterGroup* node = findOrCreateRegisterGroupNode(state, temporary);
    node->array = array;
    node->arrayIndex = 0;
    // A register that is already reserved fixes the parity of the group: register 6 asks for an
    // even start, register 7 for an odd one. Without a reserved number the group keeps its
    // freedom.
    if (number != 0xFFFFFFFFu)
      setGroupAlignment(state, node, number % 2 == 0 ? GROUP_ALIGN_EVEN : GROUP_ALIGN_ODD, true);
  }

  binding->previous = file->bindingTail;
  if (file->bindingTail) file->bindingTail->next = binding;
  else file->bindingHead = binding;
  file->bindingTail = binding;
  ++file->bindingCount;
  // A range member adds nothing to the count of used registers; the other kinds add their full
  // size.
  if (kind != BINDING_RANGE_MEMBER) state->secondaryRegistersUsed += size;
  return binding;
}

// The argument is turned into a temporary first, and its register number is read only afterwards,
// so the binding names the temporary and not what the argument held before.
ConstantBinding* createValueBinding(BackendState* state, std::int32_t format, std::uint32_t isVector,
                                    std::uint32_t size, HwArgument* argument) {
  makeTemporaryArgument(state, format < 0 ? UNKNOWN_FORMAT : static_cast<std::uint32_t>(format), argument);
  return createConstantBinding(state, format, isVector, 0, size, argument->registerNumber, ALL_CHANNELS,
                               BINDING_COMPUTED, 0);
}

// Format 2 takes two registers whether or not the value is a vector, which is why it is tested
// first. Other scalars take one; a vector takes four in format 0 and two in format 1, and a vector
// of any other format is an internal error.
std::uint32_t getValueRegisterCount(BackendState* state, std::uint32_t isVector, std::uint32_t format) {
  if (format == 2) return 2;
  if (!isVector) return 1;
  if (format == 0) return 4;
  if (format == 1) return 2;
  raiseBackendErrorInCore(state);
}

// Makes one loaded binding with a channel record for each bit of `usedChannels`; the number of
// bits is its size in registers. Mask 0b1011 gives size 3 and records in slots 0, 1 and 3, with
// slot 2 left null. `lastChannel` receives the record of the highest used channel, or null for an
// empty mask. A negative `temporary` asks for a new one.
ConstantBinding* createChannelBinding(BackendState* state, std::int32_t element, std::uint32_t channelFormat,
                                      std::uint32_t buffer, std::uint32_t isVector, std::uint32_t alignment,
                                      std::uint32_t usedChannels, std::uint32_t channelMask,
                                      std::int32_t temporary, ConstantRange* range, ConstantChannel** lastChannel,
                                      std::uint32_t* outTemporary) {
  checkBackend(state, (state->flags2 & STATE2_ALLOCATED) == 0);
  usedChannels &= ALL_CHANNELS;
  const std::uint32_t number = temporary < 0 ? newTemporary(state) : static_cast<std::uint32_t>(temporary);
  ConstantBinding* binding =
      createConstantBinding(state, bindingFormatOfChannelFormat(channelFormat), isVector, alignment,
                            static_cast<std::uint32_t>(std::popcount(usedChannels)), number, channelMask,
                            BINDING_LOADED, range != nullptr ? 1 : 0);
  // The binding joins the tail of the range's own list, and its array takes over the range's
  // indexable array index. An index other than -1 makes the finishing of the secondary program
  // skip this array, as its uses are rewritten through the indexable array instead.
  if (range) {
    binding->range = range;
    binding->rangePrevious = range->lastBinding;
    if (range->lastBinding) range->lastBinding->rangeNext = binding;
    else range->firstBinding = binding;
    range->lastBinding = binding;
    binding->array->indexableArrayIndex = range->indexableArrayIndex;
  }

  static constexpr std::uint32_t STRIDE_OF_FORMAT[6] = {1, 2, 3, 1, 2, 4};
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  ConstantChannel* last = nullptr;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if ((usedChannels & (1u << c)) == 0) continue;
    auto* channel = allocateBackendArray<ConstantChannel>(state, 1);
    // Element -1 means "no element" and is copied to all the channels. Adding an offset would turn
    // it into a real one: channel 1 with stride 1 would name element 0.
    if (element == -1) {
      channel->element = -1;
    } else if (state->optionBits & OPTION_BYTE_OFFSETS) {
      // One channel is four bytes, so element 16 gives 24 for channel 2. The addition is done
      // unsigned because signed overflow would be undefined.
      channel->element = static_cast<std::int32_t>(static_cast<std::uint32_t>(element) + c * 4);
    } else {
      // The stride depends on the format: in format 2, element 8 gives channel 1 element 11.
      // Formats outside the table advance by one.
      const std::uint32_t stride = channelFormat < 6 ? STRIDE_OF_FORMAT[channelFormat] : 1;
      channel->element = static_cast<std::int32_t>(static_cast<std::uint32_t>(element) + c * stride);
    }
    channel->format = channelFormat;
    channel->buffer = buffer;
    channel->binding = binding;
    appendChannel(file, channel);
    binding->channels[c] = channel;
    last = channel;
  }
  if (lastChannel) *lastChannel = last;
  // Without this mark the new value would count as undelivered: channelHoldsValue would never
  // offer it for reuse, and pruneConstantBinding would remove it.
  markUpdateProgramLiveOut(state, REG_TEMPORARY, number, channelMask & ALL_CHANNELS);
  if (outTemporary) *outTemporary = number;
  return binding;
}

// Undoes createConstantBinding and createChannelBinding. The checks come before the first change,
// so a binding that fails them leaves the lists intact. A loaded binding can go only before the
// secondary registers are placed. Both the binding and its array are gone on return, so callers
// must drop their pointers.
void removeConstantBinding(BackendState* state, ConstantBinding* binding) {
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  checkBackend(state, file->bindingCount != 0);
  checkBackend(state, state->secondaryRegistersUsed >= binding->size);
  RegisterArray* array = binding->array;
  checkBackend(state, array != nullptr && array->count == 1 && array->elementType == REG_TEMPORARY);
  RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, array->elementNumbers[0]);
  checkBackend(state, info != nullptr && info->binding == binding);
  if (binding->kind == BINDING_LOADED) {
    checkBackend(state, (state->flags & STATE_SECONDARY_PLACED) == 0);
    for (ConstantChannel* channel : binding->channels)
      checkBackend(state, channel == nullptr || channel->binding == binding);
  }

  if (binding->previous) binding->previous->next = binding->next;
  else file->bindingHead = binding->next;
  if (binding->next) binding->next->previous = binding->previous;
  else file->bindingTail = binding->previous;
  --file->bindingCount;
  state->secondaryRegistersUsed -= binding->size;
  info->binding = nullptr;

  if (binding->kind == BINDING_LOADED) {
    // Range membership is a separate chain from the file's binding list. Both ends are mended here
    // so that a walk over the range does not reach the freed binding.
    if (ConstantRange* range = binding->range) {
      if (binding->rangePrevious) binding->rangePrevious->rangeNext = binding->rangeNext;
      else range->firstBinding = binding->rangeNext;
      if (binding->rangeNext) binding->rangeNext->rangePrevious = binding->rangePrevious;
      else range->lastBinding = binding->rangePrevious;
    }
    // The channel list's readers expect every record to have its binding.
    for (ConstantChannel*& channel : binding->channels) {
      if (channel == nullptr) continue;
      channel->binding = nullptr;
      unlinkChannel(state, file, channel);
      freeBackendBlock(state, channel);
    }
    if (binding->kind2Previous) binding->kind2Previous->kind2Next = binding->kind2Next;
    else file->kind2Head = binding->kind2Next;
    if (binding->kind2Next) binding->kind2Next->kind2Previous = binding->kind2Previous;
    else file->kind2Tail = binding->kind2Previous;
  }
  deleteRegisterArray(state, array);
  freeBackendBlock(state, binding);
}

// Frees the channels, the bindings, the ranges with their pending entries, and last the file that
// holds the list heads. Each loop reads the next pointer before freeing, since the record cannot
// be read afterwards. The register arrays of the bindings are not freed here. Without a file only
// the two list pointers in the state are reset.
void releaseConstantBankLists(BackendState* state) {
  state->constantBindingsHead = state->constantBindingsTail = nullptr;
  SecondaryRegisterFile* file = state->secondaryRegisterFile;
  if (file == nullptr) return;
  for (ConstantChannel* channel = file->channelHead; channel;) {
    ConstantChannel* next = channel->next;
    freeBackendBlock(state, channel);
    channel = next;
  }
  // The kind-2 list threads bindings of this list, so each binding goes once.
  for (ConstantBinding* binding = file->bindingHead; binding;) {
    ConstantBinding* next = binding->next;
    // The information records outlive this release; none may keep naming a freed binding.
    const RegisterArray* array = binding->array;
    // The information table may be absent at this point, and an array whose element has become
    // another register type no longer names a temporary; in both cases there is no record to
    // clear. boundTemporary would raise an error there instead of passing on.
    if (state->temporaryInfo != nullptr && array != nullptr && array->count == 1 &&
        array->elementType == REG_TEMPORARY) {
      RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, array->elementNumbers[0]);
      if (info != nullptr && info->binding == binding) info->binding = nullptr;
    }
    freeBackendBlock(state, binding);
    binding = next;
  }
  for (ConstantRange* range = file->rangeHead; range;) {
    ConstantRange* next = range->next;
    for (ConstantRangePending* pending = range->pendingHead; pending;) {
      ConstantRangePending* following = pending->next;
      freeBackendBlock(state, pending);
      pending = following;
    }
    freeBackendBlock(state, range);
    range = next;
  }
  freeBackendBlock(state, file->ranges);
  freeBackendBlock(state, file->extraRuns);
  clearSparseBitSet(state, &file->liveOutTemporaries);
  clearSparseBitSet(state, &file->liveOutInputs);
  freeBackendBlock(state, state->secondaryRegisterFile);
  state->secondaryRegistersUsed = 0;
}

// Narrows a binding to the channels that the update program still delivers. With none left the
// binding is removed and freed, so the caller must not touch it again and the conditions of
// removeConstantBinding apply. With all four left nothing changes; a result of 0b0011 becomes the
// element mask.
void pruneConstantBinding(BackendState* state, ConstantBinding* binding) {
  const std::uint32_t temporary = boundTemporary(state, binding);
  const std::uint32_t delivered = getUpdateProgramLiveOut(state, REG_TEMPORARY, temporary);
  if (delivered == 0) {
    removeConstantBinding(state, binding);
    return;
  }
  if (delivered == ALL_CHANNELS) return;
  // A vector value delivers the channels of its registers; a scalar one those of its one
  // register.
  checkBackend(state, binding->size <= 1 || binding->isVector != 0);
  RegisterArray* array = binding->array;
  if (array->elementMasks == nullptr) array->elementMasks = allocateBackendArray<std::uint32_t>(state, 1);
  array->elementMasks[0] = delivered;
}

void getConstantBindingRegister(BackendState* state, const ConstantChannel* channel, std::uint32_t* registerType,
                                std::uint32_t* number) {
  checkBackend(state, channel != nullptr && channel->binding != nullptr);
  *registerType = REG_TEMPORARY;
  *number = boundTemporary(state, channel->binding);
}

// Fills a record from createUnsetChannel in place, so its binding and temporary stay as they are
// and operands that already name them remain valid. The format check lets a record be filled only
// once.
void setChannelLiteral(BackendState* state, ConstantChannel* channel, std::uint32_t value) {
  checkBackend(state, channel->format == CHANNEL_UNSET);
  channel->format = CHANNEL_LITERAL;
  channel->element = static_cast<std::int32_t>(value);
  channel->buffer = getSecondaryRegisterFile(state)->knownBufferBank;
}

// Returns 0, without an error, when the registers are used up. Comparing the count with the limit
// is enough because the placeholder takes one register without alignment and placement has not
// happened yet.
std::uint32_t createPlaceholderChannel(BackendState* state, ConstantChannel** channel) {
  checkBackend(state, (state->flags & STATE_SECONDARY_PLACED) == 0);
  if (state->secondaryRegistersUsed >= getSecondaryRegisterFile(state)->limit) return 0;
  createChannelBinding(state, -1, CHANNEL_PLACEHOLDER, NO_BUFFER, 0, 0, 1, ALL_CHANNELS, -1, nullptr, channel,
                       nullptr);
  return 1;
}

// No limit is tested and no result is returned. The record holds no value until setChannelLiteral
// gives it one.
void createUnsetChannel(BackendState* state, ConstantChannel** channel) {
  createChannelBinding(state, -1, CHANNEL_UNSET, NO_BUFFER, 0, 0, 1, ALL_CHANNELS, -1, nullptr, channel, nullptr);
}

// With a null `channel` this is a pure question: it answers whether the value exists or would fit,
// and creates nothing. With a `channel` a lack of room raises an error, so a return then means
// that the channel is set.
std::uint32_t findOrCreateLiteralChannel(BackendState* state, const std::uint32_t* value, ConstantChannel** channel) {
  checkBackend(state, (state->flags2 & STATE2_ALLOCATED) == 0);
  if (ConstantChannel* found = findChannelWithValue(state, *value)) {
    if (channel) *channel = found;
    return 1;
  }
  if (!literalsFit(state, 1, 0)) {
    if (channel) raiseBackendErrorInCore(state);
    return 0;
  }
  if (channel) createLiteralBinding(state, *value, 0, channel);
  return 1;
}

// The counterpart of findOrCreateLiteralChannel for values that need neighbouring registers, with
// the same null convention for `firstChannel`. An existing run is reused only as a whole; if part
// of it is missing, all `count` literals are made anew.
std::uint32_t findOrCreateLiteralRun(BackendState* state, const std::uint32_t* values, std::uint32_t count,
                                     ConstantChannel** firstChannel, std::uint32_t groupAlignment) {
  checkBackend(state, (state->flags2 & STATE2_ALLOCATED) == 0);
  checkBackend(state, count != 0 && groupAlignment <= GROUP_ALIGN_ODD);
  if (ConstantChannel* found = findChannelRunWithValues(state, values, count, groupAlignment)) {
    if (firstChannel) *firstChannel = found;
    return 1;
  }
  const std::uint32_t alignment = groupAlignment == GROUP_ALIGN_EVEN ? 2 : 0;
  if (!literalsFit(state, count, alignment)) {
    if (firstChannel) raiseBackendErrorInCore(state);
    return 0;
  }
  if (!firstChannel) return 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    ConstantChannel* made = nullptr;
    // Only the first literal carries the alignment. For an even start with three values the
    // alignments are 2, 0, 0; asking for 2 on each would leave gaps in the run.
    createLiteralBinding(state, values[i], i == 0 ? alignment : 0, &made);
    if (i == 0) *firstChannel = made;
  }
  return 1;
}

// A null `number` only asks whether the value can be had. Otherwise the lookup either delivers a
// channel or raises an error, so the result can be a plain 1.
std::uint32_t getConstantRegisterOfKey(BackendState* state, std::uint32_t value, std::uint32_t* registerType,
                                       std::uint32_t* number) {
  if (number == nullptr) return findOrCreateLiteralChannel(state, &value, nullptr);
  ConstantChannel* channel = nullptr;
  findOrCreateLiteralChannel(state, &value, &channel);
  getConstantBindingRegister(state, channel, registerType, number);
  return 1;
}

// The all-ones pattern is handled apart from the bank table and has no negated form. For the
// others, negation flips the sign bit: 0x3F800000 (1.0) becomes 0xBF800000 (-1.0). The outcome is
// then treated like any other literal.
std::uint32_t getConstantRegisterOfHardwareConstant(BackendState* state, std::uint32_t bankIndex,
                                                    std::uint32_t negate, std::uint32_t* registerType,
                                                    std::uint32_t* number) {
  std::uint32_t value = 0xFFFFFFFFu;
  if (bankIndex == HARDWARE_CONSTANT_ALL_ONES) {
    checkBackend(state, negate == 0);
  } else {
    checkBackend(state, bankIndex < HARDWARE_CONSTANT_BANK_SIZE);
    value = HARDWARE_CONSTANT_BANK[bankIndex] ^ (negate ? 0x80000000u : 0u);
  }
  return getConstantRegisterOfKey(state, value, registerType, number);
}

// Tells whether the components selected by `mask` are all known to equal `value`. The first record
// covers components 0 to 2 as consecutive words, the second supplies component 3. Mask 0b1010 thus
// reads the first record's element plus 1 and the second record's element. Any unknown word, other
// buffer or missing record gives 0.
std::uint32_t isKnownBufferValueSource(BackendState* state, const HwArgument* argument, std::uint32_t mask,
                                       float value) {
  if (argument->registerType != REG_TEMPORARY || argument->dataFormat != 2) return 0;
  const RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, argument->registerNumber);
  if (info == nullptr || info->binding == nullptr || info->binding->kind != BINDING_LOADED) return 0;
  const ConstantChannel* records[2] = {};
  std::uint32_t found = 0;
  for (const ConstantChannel* channel : info->binding->channels)
    if (channel && found < 2) records[found++] = channel;
  const SecondaryRegisterFile* file = getSecondaryRegisterFile(state);
  for (std::uint32_t c = 0; c < 4; ++c) {
    if ((mask & (1u << c)) == 0) continue;
    const ConstantChannel* record = records[c < 3 ? 0 : 1];
    const std::uint32_t offset = c < 3 ? c : 0;
    if (record == nullptr) return 0;
    checkBackend(state, record->format == 2);
    if (record->buffer != file->knownBufferBank || record->element < 0) return 0;
    std::uint32_t word = 0;
    if (!readKnownWord(file, static_cast<std::uint32_t>(record->element) + offset, &word)) return 0;
    float known = 0;
    std::memcpy(&known, &word, sizeof known);
    // This is a float comparison, unlike the bitwise one in channelHoldsValue: -0.0 matches 0.0,
    // and a NaN matches nothing.
    if (known != value) return 0;
  }
  return 1;
}

// A temporary counts when its binding is loaded or a range member; a computed value does not,
// since the update program writes it. An array element is judged by the backing kind of its array,
// and kinds 5 and 6 are the ones the colouring handles in mode 1.
std::uint32_t isSecondaryConstantOperand(BackendState* state, const HwArgument* argument) {
  if (argument->registerType == REG_TEMPORARY) {
    const RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, argument->registerNumber);
    if (info == nullptr || info->binding == nullptr) return 0;
    return info->binding->kind == BINDING_LOADED || info->binding->kind == BINDING_RANGE_MEMBER ? 1 : 0;
  }
  if (argument->registerType != REG_ARRAY_ELEMENT) return 0;
  checkBackend(state, argument->registerNumber < state->indexableArrayCount && state->indexableArrays != nullptr);
  const IndexableArray* array = state->indexableArrays[argument->registerNumber];
  checkBackend(state, array != nullptr);
  return array->backingKind == 5 || array->backingKind == 6 ? 1 : 0;
}

// An entry comes either from a channel or from a computation, never both or neither, and the
// divisor must not be zero. Entries are pushed at the front, so the list runs from newest to
// oldest. The range owns them until releaseConstantBankLists frees them.
void addConstantRangePending(BackendState* state, ConstantRange* range, ConstantChannel* channel,
                             HwInstruction* computation, std::uint32_t scale, std::uint32_t divisor,
                             std::uint32_t offset) {
  checkBackend(state, range != nullptr && divisor != 0 && (channel == nullptr) != (computation == nullptr));
  auto* pending = allocateBackendArray<ConstantRangePending>(state, 1);
  *pending = ConstantRangePending{range->pendingHead, channel, computation, scale, divisor, offset};
  range->pendingHead = pending;
}

}  // namespace vorna
