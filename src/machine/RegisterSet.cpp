// Register sets: channels of registers by register type, with array elements stored
// through their backing registers.
#include "machine/RegisterSet.h"

#include <initializer_list>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/IndexableArray.h"
#include "machine/ProgramDescription.h"

namespace vorna {

namespace {

// Keeps sets of register channels, four bits to a register, and reads, replaces or adds the
// channels of one register at a time. Each access first asks channelSetOf for a sparse bit set; a
// type without one goes on to a switch over the remaining types. An array element has no bits of
// its own: arrayElementBits turns it into bits of its backing register, so both names reach the
// same channels. A set goes through initRegisterSet before use, and destroyRegisterSet clears its
// bit sets before it frees the record.
constexpr std::uint32_t ALL_CHANNELS = 15;

// Null means the type has no four-bit channel set; callers rely on that to fall through to their
// own switch.
SparseBitSet* channelSetOf(RegisterSet* set, std::uint32_t type) {
  switch (type) {
    case REG_TEMPORARY: return &set->type0Channels;
    case REG_HARDWARE_1: return &set->type1Channels;
    case REG_HARDWARE_2: return &set->type2Channels;
    case REG_BLOCK_LOCAL: return &set->type7Channels;
    default: return nullptr;
  }
}

const IndexableArray* arrayOf(BackendState* state, std::uint32_t number) {
  // An array number must lie inside the state's table and name an existing array; callers use the
  // result without a null test.
  checkBackend(state, number < state->indexableArrayCount && state->indexableArrays != nullptr &&
                          state->indexableArrays[number] != nullptr);
  return state->indexableArrays[number];
}

// The backing channel set and the first bit an array element stands for.
SparseBitSet* arrayElementBits(BackendState* state, RegisterSet* set, std::uint32_t number,
                               std::uint32_t elementOffset, std::uint32_t* bit) {
  const IndexableArray* array = arrayOf(state, number);
  const std::uint32_t backing = array->backingType;
  // Each backing type allowed here has a set in channelSetOf, so the pointer returned below is not
  // null. With a span of 4, base register 5 and element 2, the bit is 4 * 2 + 4 * 5 = 28, the
  // first channel of register 7.
  checkBackend(state, backing == REG_TEMPORARY || backing == REG_HARDWARE_1 || backing == REG_HARDWARE_2);
  *bit = array->channelSpan * elementOffset + 4 * array->baseNumber;
  return channelSetOf(set, backing);
}

// Eight registers of four bits fill the 32-bit index word; number 8 would shift by 32, which the
// language leaves undefined.
void checkIndexRegister(BackendState* state, std::uint32_t number) { checkBackend(state, number < 8); }

}  // namespace

// Takes no state, unlike clearRegisterSet, which is the call for a set that already holds chunks.
void initRegisterSet(RegisterSet* set) {
  if (set == nullptr) return;
  for (SparseBitSet* bits : {&set->predicates, &set->type2Channels, &set->type0Channels, &set->type1Channels,
                             &set->type7Channels})
    initSparseBitSet(bits, REGISTER_SET_CHUNK_WORDS, 0);
  set->indexChannels = 0;
  set->type9Whole = 0;
}

void clearRegisterSet(BackendState* state, RegisterSet* set) {
  if (set == nullptr) return;
  for (SparseBitSet* bits : {&set->predicates, &set->type2Channels, &set->type0Channels, &set->type1Channels,
                             &set->type7Channels})
    clearSparseBitSet(state, bits);
  set->indexChannels = 0;
}

void copyRegisterSet(BackendState* state, const RegisterSet* source, RegisterSet* destination) {
  copySparseBitSet(state, &source->predicates, &destination->predicates);
  copySparseBitSet(state, &source->type2Channels, &destination->type2Channels);
  copySparseBitSet(state, &source->type0Channels, &destination->type0Channels);
  copySparseBitSet(state, &source->type1Channels, &destination->type1Channels);
  copySparseBitSet(state, &source->type7Channels, &destination->type7Channels);
  destination->indexChannels = source->indexChannels;
  destination->type9Whole = source->type9Whole;
}

// With either set null nothing is copied and the destination keeps its contents.
void copyRegisterSetIfBoth(BackendState* state, const RegisterSet* source, RegisterSet* destination) {
  if (source && destination) copyRegisterSet(state, source, destination);
}

// Each destination set is also the first operand, so the OR happens in place and the source only
// adds channels.
void unionRegisterSet(BackendState* state, RegisterSet* destination, RegisterSet* source) {
  combineSparseBitSets(state, WORD_OP_OR, &destination->predicates, &destination->predicates, &source->predicates);
  combineSparseBitSets(state, WORD_OP_OR, &destination->type2Channels, &destination->type2Channels,
                       &source->type2Channels);
  combineSparseBitSets(state, WORD_OP_OR, &destination->type0Channels, &destination->type0Channels,
                       &source->type0Channels);
  combineSparseBitSets(state, WORD_OP_OR, &destination->type1Channels, &destination->type1Channels,
                       &source->type1Channels);
  combineSparseBitSets(state, WORD_OP_OR, &destination->type7Channels, &destination->type7Channels,
                       &source->type7Channels);
  destination->indexChannels |= source->indexChannels;
  // A zero in the source leaves the destination's flag alone, so the union cannot drop it.
  if (source->type9Whole) destination->type9Whole = 1;
}

std::uint32_t getRegisterChannels(BackendState* state, RegisterSet* set, std::uint32_t type, std::uint32_t number,
                                  std::uint32_t elementOffset) {
  // Register 5 owns bits 20 to 23, and the range is passed high bit first.
  if (SparseBitSet* bits = channelSetOf(set, type)) return extractBitRange(state, bits, 4 * number + 3, 4 * number);
  switch (type) {
    case REG_INDEX: checkIndexRegister(state, number); return (set->indexChannels >> (4 * number)) & ALL_CHANNELS;
    case REG_HARDWARE_9: return set->type9Whole ? ALL_CHANNELS : 0;
    // A predicate is a single bit but answers with all four channels, so callers can test it with
    // any channel mask.
    case REG_PREDICATE: return testSparseBit(state, &set->predicates, number) ? ALL_CHANNELS : 0;
    case REG_ARRAY_ELEMENT: {
      std::uint32_t bit = 0;
      SparseBitSet* bits = arrayElementBits(state, set, number, elementOffset, &bit);
      return extractBitRange(state, bits, bit + 3, bit);
    }
    case REG_NO_CHANNELS: return 0;
    // Types the set does not record count as fully needed, whatever was stored for them;
    // setRegisterChannels ignores them.
    default: return ALL_CHANNELS;
  }
}

// Replaces the register's channels, so a mask of 0 removes them; addRegisterChannels is the call
// that keeps the old ones.
void setRegisterChannels(BackendState* state, RegisterSet* set, std::uint32_t type, std::uint32_t number,
                         std::uint32_t elementOffset, std::uint32_t mask) {
  mask &= ALL_CHANNELS;
  if (SparseBitSet* bits = channelSetOf(set, type)) {
    assignBitRange(state, bits, 4 * number + 3, 4 * number, mask);
    return;
  }
  switch (type) {
    case REG_INDEX:
      checkIndexRegister(state, number);
      // For register 2 and mask 3 this clears bits 8 to 11 and then stores 0x300; the other seven
      // registers keep their channels.
      set->indexChannels = (set->indexChannels & ~(ALL_CHANNELS << (4 * number))) | (mask << (4 * number));
      return;
    // One flag stands for the whole register, so a partial mask such as 7 stores 0.
    case REG_HARDWARE_9: set->type9Whole = mask == ALL_CHANNELS ? 1 : 0; return;
    case REG_PREDICATE: assignSparseBit(state, &set->predicates, number, mask != 0 ? 1 : 0); return;
    case REG_ARRAY_ELEMENT: {
      std::uint32_t bit = 0;
      SparseBitSet* bits = arrayElementBits(state, set, number, elementOffset, &bit);
      assignBitRange(state, bits, bit + 3, bit, mask);
      return;
    }
    default: return;
  }
}

void addRegisterChannels(BackendState* state, RegisterSet* set, std::uint32_t type, std::uint32_t number,
                         std::uint32_t elementOffset, std::uint32_t mask) {
  if (SparseBitSet* bits = channelSetOf(set, type)) {
    orBitRange(state, bits, 4 * number + 3, 4 * number, mask & ALL_CHANNELS);
    return;
  }
  switch (type) {
    case REG_INDEX:
      checkIndexRegister(state, number);
      set->indexChannels |= (mask & ALL_CHANNELS) << (4 * number);
      return;
    case REG_PREDICATE:
      // Stricter than setRegisterChannels, which takes any nonzero mask as set: here a predicate
      // is added whole or not at all, and a mask of 0 leaves its bit as it was.
      checkBackend(state, mask == 0 || mask == ALL_CHANNELS);
      if (mask) assignSparseBit(state, &set->predicates, number, 1);
      return;
    case REG_ARRAY_ELEMENT: {
      std::uint32_t bit = 0;
      SparseBitSet* bits = arrayElementBits(state, set, number, elementOffset, &bit);
      orBitRange(state, bits, bit + 3, bit, mask & ALL_CHANNELS);
      return;
    }
    default: return;
  }
}

void addWholeBankChannels(BackendState* state, RegisterSet* set, const HwArgument* operand, std::uint32_t mask) {
  // Element offset 0 is passed because only array elements use it.
  auto addRun = [&](std::uint32_t type, std::uint32_t count) {
    for (std::uint32_t n = 0; n < count; ++n) addRegisterChannels(state, set, type, n, 0, mask);
  };
  switch (operand->registerType) {
    case REG_HARDWARE_1: addRun(REG_HARDWARE_1, 128); return;
    case REG_HARDWARE_2: {
      // An absent description counts as word 0 and gives 124 registers; 1 and 2 give 128, and any
      // other value adds nothing.
      const std::uint32_t word2 = state->description ? state->description->words[2] : 0;
      if (word2 == 0)
        addRun(REG_HARDWARE_2, 124);
      else if (word2 == 1 || word2 == 2)
        addRun(REG_HARDWARE_2, 128);
      return;
    }
    // Nothing to record: getRegisterChannels reports all channels of these types without looking
    // at the set.
    case REG_HARDWARE_3:
    case REG_PLAIN_BANK: return;
    case REG_ARRAY_ELEMENT: {
      // The index value is unknown, so each element is added, and through it the backing register
      // it stands for.
      const IndexableArray* array = arrayOf(state, operand->registerNumber);
      for (std::uint32_t j = 0; j < array->elementCount; ++j)
        addRegisterChannels(state, set, REG_ARRAY_ELEMENT, operand->registerNumber, j, mask);
      return;
    }
    // An indexed operand of any other type, temporaries included, is an error rather than a silent
    // omission.
    default: raiseBackendErrorInCore(state);
  }
}

RegisterSet* createRegisterSet(BackendState* state) {
  RegisterSet* set = allocateBackendArray<RegisterSet>(state, 1);
  initRegisterSet(set);
  return set;
}

// A null slot is left alone, so a set that was not created may be passed. The bit sets are cleared
// first because they are reached through the record.
void destroyRegisterSet(BackendState* state, RegisterSet** slot) {
  if (*slot == nullptr) return;
  clearRegisterSet(state, *slot);
  freeBackendBlock(state, *slot);
}

}  // namespace vorna
