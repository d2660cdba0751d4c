// Register use sets of instructions and stretches, their clash tests, and the searches
// for movable instructions and earlier writers.
#include "machine/InstructionPosition.h"
#include "machine/RegisterUseSet.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/IndexableArray.h"
#include "machine/InternalRegisterLiveness.h"

namespace vorna {

namespace {

// Collects which register channels instructions read and write, and uses those sets to decide
// whether instructions may change places or which earlier one wrote a value. The collectors feed
// each operand to addRegisterUse, which widens arrays to their backing registers and records
// channels, formats and predicates. Clash tests then compare two sets register by register, adding
// rules for memory and for order-keeping instructions. WrittenProbe and PreviousWriterTable repeat
// the written-set rules without building a set, so a change to how writes are collected must be
// made in all three. Sets are initialised before collecting and cleared afterwards.
constexpr std::uint32_t ALL = 15;
// While this flags2 bit is set, a temporary or predicate destination counts as written whole, and
// preserved sources are read according to the live masks.
constexpr std::uint32_t STATE2_SINGLE_DEFINITION_FORM = 0x20;
constexpr std::uint32_t MAX_DESTINATIONS = 64;

// The order of the slots is shared knowledge: the slot index is handed to a set's sink, and
// areRegisterUsesDisjoint names slots by number. Null means no channels are kept for the type.
RegisterTypeUses* usesOf(RegisterUseSet* set, std::uint32_t type) {
  switch (type) {
    case REG_TEMPORARY: return &set->types[0];
    case REG_HARDWARE_1: return &set->types[1];
    case REG_HARDWARE_2: return &set->types[2];
    case REG_INDEX: return &set->types[3];
    case REG_BLOCK_LOCAL: return &set->types[4];
    default: return nullptr;
  }
}

// The types a use set keeps channels for (those usesOf answers).
bool isTrackedType(std::uint32_t type) {
  // Must accept the same types as usesOf, or the writer searches would disagree with the sets.
  return type == REG_TEMPORARY || type == REG_HARDWARE_1 || type == REG_HARDWARE_2 || type == REG_INDEX ||
         type == REG_BLOCK_LOCAL;
}

const IndexableArray* arrayOf(BackendState* state, std::uint32_t number) {
  checkBackend(state, number < state->indexableArrayCount && state->indexableArrays != nullptr &&
                          state->indexableArrays[number] != nullptr);
  return state->indexableArrays[number];
}

// Both sides of a comparison need the same numbering, so operands are read through here while the
// state's flag selects alternate numbers.
std::uint32_t operandNumber(const BackendState* state, const HwArgument& argument) {
  return (state->flags & STATE_ALTERNATE_NUMBERS) ? argument.alternateNumber : argument.registerNumber;
}

void addRun(BackendState* state, RegisterUseSet* set, std::uint32_t type, std::uint32_t first, std::uint32_t count,
            std::uint32_t mask, std::uint32_t format) {
  for (std::uint32_t n = 0; n < count; ++n) addRegisterUse(state, set, type, first + n, mask, format);
}

// A register read by an index part: all channels of index word 0.
void addIndexRead(BackendState* state, RegisterUseSet* set, const HwArgument& argument) {
  if (argument.isIndexed()) addRegisterUse(state, set, argument.indexType, argument.indexNumber, ALL, FORMAT_WORD);
}

// The registers an operand reads, one register unindexed, a run by type when indexed.
void addOperandRead(BackendState* state, RegisterUseSet* set, const HwArgument& argument, std::uint32_t mask,
                    std::uint32_t minimumCount) {
  const std::uint32_t type = argument.registerType;
  const std::uint32_t number = operandNumber(state, argument);
  if (!argument.isIndexed()) {
    // A minimum count above 1 makes one operand stand for a run: register 10 with a minimum of 4
    // reads registers 10 to 13.
    addRun(state, set, type, number, minimumCount > 1 ? minimumCount : 1, mask, argument.dataFormat);
    return;
  }
  std::uint32_t count = 0;
  switch (type) {
    // The run starts at the operand's own number, not at 0, so a temporary indexed from 10 counts
    // as reading 10 to 137. Types that usesOf does not know are dropped later by addRegisterUse.
    case REG_TEMPORARY: case REG_HARDWARE_1: case REG_HARDWARE_2: case REG_HARDWARE_3: count = 128; break;
    case REG_INDEX: case REG_HARDWARE_10: count = 2; break;
    case REG_HARDWARE_5: count = 46; break;
    case REG_BLOCK_LOCAL: count = 8; break;
    case REG_PREDICATE: count = 4; break;
    // addRegisterUse already widens an array element to the whole array, so no run is needed.
    case REG_ARRAY_ELEMENT: addRegisterUse(state, set, REG_ARRAY_ELEMENT, number, mask, argument.dataFormat); return;
    default: return;
  }
  if (count < minimumCount) count = minimumCount;
  addRun(state, set, type, number, count, mask, argument.dataFormat);
}

bool isStoreOpcode(std::uint32_t opcode) {
  for (std::uint32_t store : MEMORY_STORE_OPCODES)
    if (opcode == store) return true;
  return false;
}

// A clash within one register type: a register both sets touch in a common channel, or
// that the two touch in format 2 and in another format between them.
bool registerGroupsOverlap(BackendState* state, RegisterTypeUses* a, RegisterTypeUses* b) {
  BitSetIterator it;
  // Walking only the registers of `a` is enough, since a clash needs channels in both sets.
  // Callers gain by passing the smaller set first.
  for (beginBitIteration(state, &a->channels, 4, &it); isBitIteratorValid(&it); advanceBitIterator(&it)) {
    const std::uint32_t n = bitIteratorPosition(&it) / 4;
    const std::uint32_t ga = bitIteratorGroup(&it);
    const std::uint32_t gb = extractBitRange(state, &b->channels, 4 * n + 3, 4 * n);
    if (ga == 0 || gb == 0) continue;
    if (ga & gb) return true;
    // Distinct channels can still clash. If one set touches channel 0 of a register in the packed
    // format and the other touches channel 1 in another format, the masks 1 and 2 share no bit,
    // yet the pair must keep its order.
    const bool packed = testSparseBit(state, &a->format2Registers, n) || testSparseBit(state, &b->format2Registers, n);
    const bool other =
        testSparseBit(state, &a->otherFormatRegisters, n) || testSparseBit(state, &b->otherFormatRegisters, n);
    if (packed && other) return true;
  }
  return false;
}

bool sharesBits(BackendState* state, SparseBitSet* a, SparseBitSet* b) {
  // The test writes its destination's record: an empty scratch set takes that, not `a`.
  SparseBitSet scratch;
  initSparseBitSet(&scratch, a->chunkWords, 0);
  // A null result is taken to mean that some bit is set in both.
  return combineSparseBitSets(state, WORD_OP_DISJOINT, &scratch, a, b) == nullptr;
}

// Any type-7 channel of the set in registers below the internal register count.
bool touchesInternalRegisters(BackendState* state, RegisterUseSet* set) {
  return touchesAnyType7Register(state, set) != 0;
}

// Adds order keeping to the register and memory test: if either set holds an order-keeping
// instruction, the other may not touch an internal register. The flag may be on either side, so
// both directions are tried.
bool clashes(BackendState* state, RegisterUseSet* a, RegisterUseSet* b) {
  if (!areRegisterUsesDisjoint(state, a, b)) return true;
  if (a->keepsOrder && touchesInternalRegisters(state, b)) return true;
  if (b->keepsOrder && touchesInternalRegisters(state, a)) return true;
  return false;
}

void collectWithChained(BackendState* state, const HwInstruction* inst, ReadWriteUseSets* pair) {
  // Chained instructions count as part of the one they hang from, so their uses go into the same
  // pair of sets.
  for (const HwInstruction* member = inst; member; member = member->chainedNext) {
    collectReadRegisters(state, member, &pair->reads);
    collectWrittenRegisters(state, member, &pair->writes);
  }
}

// Bit k of a selection array.
bool selected(const std::uint32_t* selection, std::uint32_t k) {
  // Bit 37 is bit 5 of word 1. A null selection selects everything.
  return selection == nullptr || (selection[k / 32] & (1u << (k % 32))) != 0;
}

// The channels destination i writes: in single-definition form a temporary or predicate
// is written whole, whatever its mask says.
std::uint32_t destinationWrittenMask(const BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  const std::uint32_t type = inst->destinations[i].registerType;
  if ((type == REG_TEMPORARY || type == REG_PREDICATE) && (state->flags2 & STATE2_SINGLE_DEFINITION_FORM))
    return ALL;
  return inst->writeMasks[i];
}

}  // namespace

bool canChangePosition(const HwInstruction* inst) {
  if (inst == nullptr || inst->passWord0 != 0) return false;
  const std::uint32_t op = inst->opcode;
  // The two range tests depend on the numeric order of the opcodes; an opcode inserted between the
  // end points becomes immovable as well.
  if (op == HwOpcode::DATA_FENCE || op == HwOpcode::WAIT_DATA_FENCE ||
      (op >= HwOpcode::BRANCH && op <= HwOpcode::RETURN) ||
      (op >= HwOpcode::NO_OPERATION && op <= HwOpcode::REGISTER_BASE_OFFSETS))
    return false;
  // Opcodes in this range may move only if they have no parameter words or parameter word 6 is
  // zero.
  if ((op >= HwOpcode::ABSOLUTE_LOAD_1 && op <= HwOpcode::LOCAL_STORE_4) || op == HwOpcode::ABSOLUTE_LOAD_8)
    return paramWords(inst) == nullptr || paramWords(inst)[6] == 0;
  return true;
}

void initRegisterUseSet(RegisterUseSet* set) {
  for (RegisterTypeUses& uses : set->types) {
    initSparseBitSet(&uses.channels, REGISTER_SET_CHUNK_WORDS, 0);
    initSparseBitSet(&uses.format2Registers, REGISTER_SET_CHUNK_WORDS, 0);
    initSparseBitSet(&uses.otherFormatRegisters, REGISTER_SET_CHUNK_WORDS, 0);
  }
  initSparseBitSet(&set->predicates, REGISTER_SET_CHUNK_WORDS, 0);
  set->namedPredicates = 0;
  set->touchesMemory = 0;
  set->keepsOrder = 0;
  // Without a sink uses are stored in the set itself; a caller that wants them redirected sets the
  // sink after this call.
  set->sink = nullptr;
}

// Empties the set for reuse but leaves the sink as it was, so a redirected set stays redirected.
void clearRegisterUseSet(BackendState* state, RegisterUseSet* set) {
  for (RegisterTypeUses& uses : set->types) {
    clearSparseBitSet(state, &uses.channels);
    clearSparseBitSet(state, &uses.format2Registers);
    clearSparseBitSet(state, &uses.otherFormatRegisters);
  }
  clearSparseBitSet(state, &set->predicates);
  set->namedPredicates = 0;
  set->touchesMemory = 0;
  set->keepsOrder = 0;
}

void initReadWriteUseSets(ReadWriteUseSets* pair) {
  initRegisterUseSet(&pair->reads);
  initRegisterUseSet(&pair->writes);
}

void clearReadWriteUseSets(BackendState* state, ReadWriteUseSets* pair) {
  clearRegisterUseSet(state, &pair->reads);
  clearRegisterUseSet(state, &pair->writes);
}

// Records one register, with different rules by type: channels of tracked types accumulate, a
// predicate takes the value of its last use, and an array spreads over its backing registers.
// Other types are ignored, so callers need not filter them.
void addRegisterUse(BackendState* state, RegisterUseSet* set, std::uint32_t type, std::uint32_t number,
                    std::uint32_t mask, std::uint32_t dataFormat) {
  if (RegisterTypeUses* uses = usesOf(set, type)) {
    if (set->sink != nullptr) {
      // The pointer difference is the slot index from usesOf. The set's own channels and format
      // marks stay untouched when a sink takes the use.
      set->sink->addChannels(set->sink->context, static_cast<std::uint32_t>(uses - set->types), number, mask & ALL,
                             dataFormat);
      return;
    }
    orBitRange(state, &uses->channels, 4 * number + 3, 4 * number, mask & ALL);
    // The mark is made even for a mask of 0, but registerGroupsOverlap skips a register with no
    // channels, so such a mark matters only once channels are added.
    assignSparseBit(state, dataFormat == FORMAT_PACKED ? &uses->format2Registers : &uses->otherFormatRegisters,
                    number, 1);
    return;
  }
  if (type == REG_PREDICATE) {
    if (set->sink != nullptr)
      set->sink->setPredicate(set->sink->context, number, mask != 0);
    else
      assignSparseBit(state, &set->predicates, number, mask != 0 ? 1 : 0);
    // Predicates 0 to 30 have a bit each and all higher ones share bit 31, so predicate 40 sets
    // bit 31. The bit is set even when the mask is 0 or a sink takes the use.
    set->namedPredicates |= 1u << (number < 31 ? number : 31);
    return;
  }
  if (type == REG_ARRAY_ELEMENT) {
    // Which element is meant is not known here, so each gets the full mask. The recursion ends
    // once the backing type is not itself an array.
    const IndexableArray* array = arrayOf(state, number);
    for (std::uint32_t j = 0; j < array->elementCount; ++j)
      addRegisterUse(state, set, array->backingType, array->baseNumber + j, mask, dataFormat);
  }
}

std::uint32_t getRegisterUseChannels(BackendState* state, RegisterUseSet* set, std::uint32_t type,
                                     std::uint32_t number) {
  if (RegisterTypeUses* uses = usesOf(set, type))
    return extractBitRange(state, &uses->channels, 4 * number + 3, 4 * number);
  // A predicate answers 1, as if it had channel 0 only, unlike getRegisterChannels, which answers
  // 15.
  if (type == REG_PREDICATE) return testSparseBit(state, &set->predicates, number) ? 1 : 0;
  if (type == REG_ARRAY_ELEMENT) {
    const IndexableArray* array = arrayOf(state, number);
    std::uint32_t mask = 0;
    // The result is the union over the elements, so the loop can stop once all four channels are
    // present.
    for (std::uint32_t j = 0; j < array->elementCount && mask != ALL; ++j)
      mask |= getRegisterUseChannels(state, set, array->backingType, array->baseNumber + j);
    return mask;
  }
  return 0;
}

void removeRegisterUseChannels(BackendState* state, RegisterUseSet* set, std::uint32_t type, std::uint32_t number,
                               std::uint32_t mask) {
  if (RegisterTypeUses* uses = usesOf(set, type)) {
    // The AND keeps what the mask does not name: mask 3 becomes 12, so channels 2 and 3 survive.
    // Format marks are not removed.
    andBitRange(state, &uses->channels, 4 * number + 3, 4 * number, ~mask & ALL);
    return;
  }
  if (type == REG_PREDICATE) {
    // Matches the answer of getRegisterUseChannels: channel 0 is the only one a predicate has.
    if (mask & 1) assignSparseBit(state, &set->predicates, number, 0);
    return;
  }
  if (type == REG_ARRAY_ELEMENT) {
    const IndexableArray* array = arrayOf(state, number);
    for (std::uint32_t j = 0; j < array->elementCount; ++j)
      removeRegisterUseChannels(state, set, array->backingType, array->baseNumber + j, mask);
  }
}

void collectWrittenRegisters(BackendState* state, const HwInstruction* inst, RegisterUseSet* set) {
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    const HwArgument& destination = inst->destinations[i];
    const std::uint32_t type = destination.registerType;
    const std::uint32_t mask = destinationWrittenMask(state, inst, i);
    if (!destination.isIndexed()) {
      // An array element counts as the whole array: every element the operand might be.
      addRegisterUse(state, set, type, operandNumber(state, destination), mask, destination.dataFormat);
    } else if (type == REG_ARRAY_ELEMENT) {
      addRegisterUse(state, set, REG_ARRAY_ELEMENT, destination.registerNumber, mask, destination.dataFormat);
    } else if (type == REG_HARDWARE_1) {
      // The index could select any register of the bank, so all 128 count as written, from 0
      // rather than from the operand's number.
      addRun(state, set, REG_HARDWARE_1, 0, 128, mask, destination.dataFormat);
    } else {
      // No bound is known for an indexed write of another type, so guessing one could let a clash
      // go unnoticed.
      raiseBackendErrorInCore(state);
    }
  }
  if (mustKeepOrder(state, inst)) set->keepsOrder = 1;
  const std::uint32_t flags0 = getOpcodeDescriptor(state, inst->opcode).flags0;
  // Writes need descriptor bits 19 and 4, while reads accept 19 with either 4 or 5. Two
  // instructions with bits 19 and 5 but not 4 therefore mark only their read sets, and memory does
  // not force an order between them. A data fence marks both sets.
  if (((flags0 & (1u << 4)) && (flags0 & (1u << 19))) || inst->opcode == HwOpcode::DATA_FENCE) set->touchesMemory = 1;
}

namespace {

// One register looked up in a written set while the set is being built: what adding a use
// of (type, number) does to the looked-up register's channels, as addRegisterUse and
// getRegisterUseChannels have it.
struct WrittenProbe {
  // The type is a tracked one or a predicate; arrays are taken apart by writtenRegisterChannels
  // before a probe is made.
  std::uint32_t type;
  std::uint32_t number;
  // A four-bit mask for tracked types, 0 or 1 for a predicate.
  std::uint32_t channels;
};

void probeRegisterUse(BackendState* state, WrittenProbe* probe, std::uint32_t type, std::uint32_t number,
                      std::uint32_t mask) {
  if (isTrackedType(type)) {
    if (type == probe->type && number == probe->number) probe->channels |= mask & ALL;
    return;
  }
  if (type == REG_PREDICATE) {
    // The last use named decides, as in the set.
    if (probe->type == REG_PREDICATE && number == probe->number) probe->channels = mask != 0 ? 1 : 0;
    return;
  }
  if (type == REG_ARRAY_ELEMENT) {
    const IndexableArray* array = arrayOf(state, number);
    for (std::uint32_t j = 0; j < array->elementCount; ++j)
      probeRegisterUse(state, probe, array->backingType, array->baseNumber + j, mask);
  }
}

}  // namespace

// Gives what collecting the instruction's writes and then calling getRegisterUseChannels would
// give, but follows one register only and allocates no chunks. That matters to findPreviousWriter,
// which asks this for many instructions in a row.
std::uint32_t writtenRegisterChannels(BackendState* state, const HwInstruction* inst, std::uint32_t type,
                                      std::uint32_t number) {
  if (type == REG_ARRAY_ELEMENT) {
    const IndexableArray* array = arrayOf(state, number);
    std::uint32_t mask = 0;
    for (std::uint32_t j = 0; j < array->elementCount && mask != ALL; ++j)
      mask |= writtenRegisterChannels(state, inst, array->backingType, array->baseNumber + j);
    return mask;
  }
  // A written set keeps nothing for these types, so the answer is 0 without looking at the
  // destinations.
  if (!isTrackedType(type) && type != REG_PREDICATE) return 0;
  // The destinations in the order collectWrittenRegisters adds them.
  WrittenProbe probe{type, number, 0};
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    const HwArgument& destination = inst->destinations[i];
    const std::uint32_t destinationType = destination.registerType;
    const std::uint32_t mask = destinationWrittenMask(state, inst, i);
    if (!destination.isIndexed()) {
      probeRegisterUse(state, &probe, destinationType, operandNumber(state, destination), mask);
    } else if (destinationType == REG_ARRAY_ELEMENT) {
      probeRegisterUse(state, &probe, REG_ARRAY_ELEMENT, destination.registerNumber, mask);
    } else if (destinationType == REG_HARDWARE_1) {
      // Stands for the run of registers 0 to 127 with one comparison instead of 128 probes.
      if (type == REG_HARDWARE_1 && number < 128) probe.channels |= mask & ALL;
    } else {
      raiseBackendErrorInCore(state);
    }
  }
  return probe.channels;
}

// One slot of an open-addressed hash table keyed by register type and number. A zero in `used`
// marks a free slot, and the constructor does not clear the array itself, so it depends on the
// allocation coming back zeroed.
struct PreviousWriterTable::Entry {
  std::uint32_t used;
  std::uint32_t type;
  std::uint32_t number;
  // Per channel (a predicate has channel 0 only): the writer and its place in the sweep.
  HwInstruction* writer[4];
  // Places count from 1, so 0 means that no passed instruction wrote the channel.
  std::uint32_t at[4];
  // A predicate's writer before the instruction being passed named it: a later use of the
  // same predicate by that instruction that writes nothing takes it back (the last use
  // named decides, as in the set).
  HwInstruction* earlierWriter;
  std::uint32_t earlierAt;
};

namespace {

// How many registers one destination may stand for in a written set.
std::uint32_t writtenRegisterBound(BackendState* state, std::uint32_t type, std::uint32_t number, bool indexed) {
  // An upper bound is all the table needs: registers named twice are counted twice, and untracked
  // types count as 1 though they get no entry.
  if (indexed && type == REG_HARDWARE_1) return 128;
  if (type != REG_ARRAY_ELEMENT) return 1;
  const IndexableArray* array = arrayOf(state, number);
  std::uint32_t bound = 0;
  for (std::uint32_t j = 0; j < array->elementCount; ++j)
    bound += writtenRegisterBound(state, array->backingType, array->baseNumber + j, false);
  return bound;
}

}  // namespace

// Sizes the table once for every register the block's destinations could name. It does not grow
// later, so only instructions counted here may be passed, with their destinations unchanged.
PreviousWriterTable::PreviousWriterTable(BackendState* state, const HwBlock* block) : state_(state) {
  std::uint64_t bound = 0;
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
    for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
      const HwArgument& destination = inst->destinations[i];
      const std::uint32_t number = destination.isIndexed() ? destination.registerNumber
                                                            : operandNumber(state, destination);
      bound += writtenRegisterBound(state, destination.registerType, number, destination.isIndexed());
    }
  capacity_ = 16;
  // Keeping the table at most half full guarantees a free slot to end each search. A bound of 20
  // doubles 16 to 32 and then to 64, the first power of two not below 40.
  while (capacity_ < 2 * bound) {
    // Checked before doubling, so the 32-bit capacity cannot wrap to 0 and loop without end.
    checkBackend(state, capacity_ < (1u << 30));
    capacity_ *= 2;
  }
  entries_ = allocateBackendArray<Entry>(state, capacity_);
}

PreviousWriterTable::~PreviousWriterTable() { freeBackendBlock(state_, entries_); }

PreviousWriterTable::Entry* PreviousWriterTable::lookUp(std::uint32_t type, std::uint32_t number, bool create) {
  // Masking with capacity - 1 replaces a remainder and works only because the capacity is a power
  // of two.
  std::uint32_t slot = (number * 0x9E3779B1u ^ type * 0x85EBCA6Bu) & (capacity_ - 1);
  for (;; slot = (slot + 1) & (capacity_ - 1)) {
    Entry& entry = entries_[slot];
    // Entries are not deleted, so a free slot proves that the key is absent. Without `create` the
    // search leaves the table unchanged.
    if (entry.used == 0) {
      if (!create) return nullptr;
      entry.used = 1;
      entry.type = type;
      entry.number = number;
      return &entry;
    }
    if (entry.type == type && entry.number == number) return &entry;
  }
}

// As addRegisterUse adds to a written set, for the instruction being passed.
void PreviousWriterTable::record(std::uint32_t type, std::uint32_t number, std::uint32_t mask) {
  if (isTrackedType(type)) {
    // A write of no channels changes nothing, so it takes no slot.
    if ((mask & ALL) == 0) return;
    Entry* entry = lookUp(type, number, true);
    for (std::uint32_t c = 0; c < 4; ++c)
      if ((mask >> c) & 1u) {
        entry->writer[c] = current_;
        // The count goes up only after the whole instruction is recorded: the third instruction
        // passed gets place 3 for each of its destinations.
        entry->at[c] = passed_ + 1;
      }
    return;
  }
  if (type == REG_PREDICATE) {
    Entry* entry = lookUp(type, number, true);
    // Tells whether the current instruction has already claimed the predicate. A second nonzero
    // use must not save again, or the earlier writer would be overwritten by the instruction
    // itself.
    const bool named = entry->writer[0] == current_;
    if (mask != 0 && !named) {
      entry->earlierWriter = entry->writer[0];
      entry->earlierAt = entry->at[0];
      entry->writer[0] = current_;
      entry->at[0] = passed_ + 1;
    } else if (mask == 0 && named) {
      // Say A wrote the predicate and B names it first with mask 15, then with mask 0: the writer
      // goes from A to B and back to A. Had nobody written it before, null and 0 come back.
      entry->writer[0] = entry->earlierWriter;
      entry->at[0] = entry->earlierAt;
    }
    return;
  }
  if (type == REG_ARRAY_ELEMENT) {
    const IndexableArray* array = arrayOf(state_, number);
    for (std::uint32_t j = 0; j < array->elementCount; ++j) record(array->backingType, array->baseNumber + j, mask);
  }
}

// Instructions are passed in block order, since the places compared by find are the order of these
// calls. To get the writer before an instruction, call find first and pass the instruction
// afterwards.
void PreviousWriterTable::pass(HwInstruction* inst) {
  current_ = inst;
  // The destinations as collectWrittenRegisters adds them.
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    const HwArgument& destination = inst->destinations[i];
    const std::uint32_t type = destination.registerType;
    const std::uint32_t mask = destinationWrittenMask(state_, inst, i);
    if (!destination.isIndexed()) {
      record(type, operandNumber(state_, destination), mask);
    } else if (type == REG_ARRAY_ELEMENT) {
      record(REG_ARRAY_ELEMENT, destination.registerNumber, mask);
    } else if (type == REG_HARDWARE_1) {
      // Mirrors the run collectWrittenRegisters adds for an indexed write of this bank.
      for (std::uint32_t n = 0; n < 128; ++n) record(REG_HARDWARE_1, n, mask);
    } else {
      raiseBackendErrorInCore(state_);
    }
  }
  current_ = nullptr;
  ++passed_;
}

// Lets a caller skip the lookup for register types that get no entries.
bool PreviousWriterTable::mayFindWriterOf(std::uint32_t type) {
  return type == REG_ARRAY_ELEMENT || type == REG_PREDICATE || isTrackedType(type);
}

HwInstruction* PreviousWriterTable::find(std::uint32_t type, std::uint32_t number, std::uint32_t mask) {
  if (passed_ == 0) return nullptr;
  if (type == REG_ARRAY_ELEMENT) {
    const IndexableArray* array = arrayOf(state_, number);
    HwInstruction* latest = nullptr;
    std::uint32_t latestAt = 0;
    // Elements may have different last writers, so the highest place over all elements and asked
    // channels wins.
    for (std::uint32_t j = 0; j < array->elementCount; ++j) {
      const Entry* entry = lookUp(array->backingType, array->baseNumber + j, false);
      if (entry == nullptr) continue;
      for (std::uint32_t c = 0; c < 4; ++c) {
        // For predicate backing only channel 0 is meaningful, whatever else the mask asks for.
        const bool asked = array->backingType == REG_PREDICATE ? c == 0 && (mask & 1u) != 0 : ((mask >> c) & 1u) != 0;
        // The comparison is strict and starts from 0, which also rejects channels that nobody
        // wrote.
        if (asked && entry->at[c] > latestAt) {
          latest = entry->writer[c];
          latestAt = entry->at[c];
        }
      }
    }
    return latest;
  }
  if (!mayFindWriterOf(type)) return nullptr;
  const Entry* entry = lookUp(type, number, false);
  if (entry == nullptr) return nullptr;
  if (type == REG_PREDICATE) return (mask & 1u) != 0 ? entry->writer[0] : nullptr;
  HwInstruction* latest = nullptr;
  std::uint32_t latestAt = 0;
  // The latest writer of any asked channel is wanted, not one that wrote them all. With mask 3,
  // channel 0 written at place 5 and channel 1 at place 2, the answer is the instruction at 5.
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((mask >> c) & 1u) != 0 && entry->at[c] > latestAt) {
      latest = entry->writer[c];
      latestAt = entry->at[c];
    }
  return latest;
}

HwInstruction* findPreviousOperandWriter(BackendState* state, HwInstruction* inst, const HwArgument* operand,
                                         std::uint32_t mask) {
  return findPreviousWriter(state, inst, operand->registerType, operand->registerNumber, mask);
}

// The selection limits sources only: index registers of destinations, preserved sources and
// predicates are added in any case.
void collectSelectedSourceReads(BackendState* state, const HwInstruction* inst, RegisterUseSet* set,
                                const std::uint32_t* sourceSelection) {
  if (inst->destinationCount > MAX_DESTINATIONS) raiseBackendErrorInCore(state);
  // A destination's index register is read in order to find where to write, so it belongs to the
  // reads.
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) addIndexRead(state, set, inst->destinations[i]);
  const bool singleDefinition = (state->flags2 & STATE2_SINGLE_DEFINITION_FORM) != 0;
  const bool predicated = inst->predicateCount != 0;
  // In the remaining case, neither predicated nor in single-definition form, preserved sources add
  // no reads.
  if (singleDefinition || predicated) {
    for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
      const HwArgument* preserved = inst->preservedSources[i];
      if (preserved == nullptr) continue;
      std::uint32_t mask = inst->writeMasks[i];
      // Unpredicated, only live channels that are not written come from the old value: live 15 and
      // written 3 leave 12. Under a predicate the write may not happen, so all live channels
      // count. Outside single-definition form the write mask stands.
      if (singleDefinition) mask = predicated ? inst->liveMasks[i] : inst->liveMasks[i] & ~inst->writeMasks[i] & ALL;
      addOperandRead(state, set, *preserved, mask, 1);
    }
  }
  for (std::uint32_t n = 0; n < inst->predicateCount; ++n)
    if (const HwArgument* predicate = inst->predicates[n])
      addRegisterUse(state, set, predicate->registerType, operandNumber(state, *predicate), ALL,
                     predicate->dataFormat);
  // Every source asked for: their masks come together.
  std::uint32_t masks[MAX_SHARED_READ_MASKS];
  // The array has a fixed size, so longer source lists, and calls with a selection, ask for each
  // mask separately.
  const bool shared = sourceSelection == nullptr && inst->sourceCount <= MAX_SHARED_READ_MASKS;
  if (shared) getSourceReadMasks(state, inst, masks);
  for (std::uint32_t k = 0; k < inst->sourceCount; ++k) {
    if (!selected(sourceSelection, k)) continue;
    const HwArgument& source = inst->sources[k];
    addIndexRead(state, set, source);
    std::uint32_t minimum = 1;
    // With parameter word 6 nonzero, source 0 of a store covers as many registers as passWord0
    // says, not just the one it names.
    if (k == 0 && isStoreOpcode(inst->opcode) && paramWords(inst) && paramWords(inst)[6] != 0)
      minimum = inst->passWord0;
    addOperandRead(state, set, source, shared ? masks[k] : getSourceReadMask(state, inst, k), minimum);
  }
  const std::uint32_t flags0 = getOpcodeDescriptor(state, inst->opcode).flags0;
  if ((flags0 & (1u << 19)) && (flags0 & ((1u << 4) | (1u << 5)))) set->touchesMemory = 1;
  if (inst->opcode == HwOpcode::DATA_FENCE) set->touchesMemory = 1;
}

void collectReadRegisters(BackendState* state, const HwInstruction* inst, RegisterUseSet* set) {
  collectSelectedSourceReads(state, inst, set, nullptr);
}

// Covers the instructions from `first` up to but not including `end`; a null `end` runs to the end
// of the block.
void collectRangeReadsAndWrites(BackendState* state, ReadWriteUseSets* pair, const HwInstruction* first,
                                const HwInstruction* end) {
  if (first == nullptr) return;
  // Equal ends would make an empty range, but here they mean the one instruction.
  if (end == first) end = first->blockNext;
  for (const HwInstruction* inst = first; inst && inst != end; inst = inst->blockNext)
    collectWithChained(state, inst, pair);
}

// Answers 1 only if no register, predicate or memory use stands between the two sets. Order
// keeping is left out; callers that need it use clashes or test it themselves.
std::uint32_t areRegisterUsesDisjoint(BackendState* state, RegisterUseSet* a, RegisterUseSet* b) {
  static constexpr std::uint32_t ORDER[] = {0, 2, 4};  // types 0, 2, 7
  for (std::uint32_t t : ORDER)
    if (registerGroupsOverlap(state, &a->types[t], &b->types[t])) return 0;
  if (sharesBits(state, &a->predicates, &b->predicates)) return 0;
  if (registerGroupsOverlap(state, &a->types[3], &b->types[3])) return 0;  // type 4
  if (registerGroupsOverlap(state, &a->types[1], &b->types[1])) return 0;  // type 1
  // Memory has no addresses here, so two sets that both touch it count as clashing.
  if (a->touchesMemory) return b->touchesMemory ? 0 : 1;
  return 1;
}

std::uint32_t instructionWritesAnyOf(BackendState* state, RegisterUseSet* set, const HwInstruction* inst) {
  RegisterUseSet writes;
  initRegisterUseSet(&writes);
  collectWrittenRegisters(state, inst, &writes);
  // The clash tests walk their first set: the instruction's, the smaller one.
  const bool clash = clashes(state, &writes, set);
  clearRegisterUseSet(state, &writes);
  return clash ? 1 : 0;
}

std::uint32_t instructionReadsAnyOf(BackendState* state, RegisterUseSet* set, const HwInstruction* inst) {
  RegisterUseSet reads;
  initRegisterUseSet(&reads);
  collectReadRegisters(state, inst, &reads);
  const bool clash =
      !areRegisterUsesDisjoint(state, &reads, set) || (set->keepsOrder && touchesInternalRegisters(state, &reads));
  clearRegisterUseSet(state, &reads);
  return clash ? 1 : 0;
}

std::uint32_t touchesAnyType7Register(BackendState* state, RegisterUseSet* set) {
  // Most sets name no block-local register at all.
  const SparseBitSet& channels = set->types[4].channels;
  // With no chunks and a zero fill word no bit can be set, which saves the walk over the
  // registers.
  if (channels.firstChunk == nullptr && channels.fillWord == 0) return 0;
  // Block-local registers at or above the state's count are not looked at, so using them does not
  // count.
  for (std::uint32_t r = 0; r < state->internalRegisterCount; ++r)
    if (extractBitRange(state, &set->types[4].channels, 4 * r + 3, 4 * r) != 0) return 1;
  return 0;
}

// Looks from `start` onward for the first instruction that could be placed before `first`, and
// that `accept` agrees to. `passed` holds the uses of everything a candidate would have to cross
// and grows with each one left behind. The block itself is not changed; on failure the result is 0
// and `found` keeps its old value.
std::uint32_t canMoveInstructionUp(BackendState* state, HwInstruction* first, HwInstruction* start,
                                   HwInstruction** found, MoveUpAccept accept, void* context,
                                   MoveUpFilter filter) {
  if (start == nullptr) return 0;
  // `first` must come strictly before `start`, or the loop below would run past its intended end.
  checkBackend(state, instructionPosition(first) < instructionPosition(start));
  ReadWriteUseSets passed;
  initReadWriteUseSets(&passed);
  for (const HwInstruction* inst = first; inst && inst != start; inst = inst->blockNext)
    collectWithChained(state, inst, &passed);
  std::uint32_t result = 0;
  for (HwInstruction* candidate = start; candidate; candidate = candidate->blockNext) {
    // An immovable instruction ends the search, because later candidates would have to cross it.
    if (!canChangePosition(candidate)) break;
    if (filter != nullptr && !filter(candidate, first)) {
      // A filtered instruction is not a candidate, but it stays in place, so later ones must still
      // be checked against it.
      collectWithChained(state, candidate, &passed);
      continue;
    }
    ReadWriteUseSets own;
    initReadWriteUseSets(&own);
    collectWithChained(state, candidate, &own);
    // The candidate must not read what a crossed instruction writes: it would see the value from
    // before that write.
    const bool readsClash = !areRegisterUsesDisjoint(state, &own.reads, &passed.writes) ||
                            (passed.writes.keepsOrder && touchesInternalRegisters(state, &own.reads));
    // Nor may it overwrite what crossed instructions read or write. Reads against reads are not
    // tested, since their order does not matter.
    const bool movable = !readsClash && !clashes(state, &own.writes, &passed.reads) &&
                         !clashes(state, &own.writes, &passed.writes);
    // Added before `accept` is asked, because a refused candidate stays where it is and the next
    // one has to cross it.
    collectWithChained(state, candidate, &passed);
    clearReadWriteUseSets(state, &own);
    if (movable && accept(state, candidate, first, context)) {
      if (found) *found = candidate;
      result = 1;
      break;
    }
  }
  clearReadWriteUseSets(state, &passed);
  return result;
}

namespace {

// False only where writtenRegisterChannels answers 0 for a register type other than the
// array elements: no destination names the register, an array or an indexed run.
bool mayWriteRegister(const BackendState* state, const HwInstruction* inst, std::uint32_t type,
                      std::uint32_t number) {
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    const HwArgument& destination = inst->destinations[i];
    // Either form may cover registers beyond the one named, so the exact test has to decide.
    if (destination.isIndexed() || destination.registerType == REG_ARRAY_ELEMENT) return true;
    if (destination.registerType == type && operandNumber(state, destination) == number) return true;
  }
  return false;
}

}  // namespace

HwInstruction* findPreviousWriter(BackendState* state, const HwInstruction* inst, std::uint32_t type,
                                  std::uint32_t number, std::uint32_t mask) {
  if (type != REG_ARRAY_ELEMENT && !isTrackedType(type) && type != REG_PREDICATE) return nullptr;
  // The walk back passes many instructions that name other registers only.
  const bool filtered = type != REG_ARRAY_ELEMENT;
  // Starts before `inst`, so its own writes are not found, and stops at the start of the block:
  // null means no writer in this block, not that the register is unwritten.
  for (HwInstruction* earlier = inst->blockPrevious; earlier; earlier = earlier->blockPrevious) {
    if (filtered && !mayWriteRegister(state, earlier, type, number)) continue;
    // One common channel is enough. For predicates the answer is 0 or 1, so the mask must contain
    // bit 0.
    if ((writtenRegisterChannels(state, earlier, type, number) & mask) != 0) return earlier;
  }
  return nullptr;
}

std::uint32_t getUnusedInternalRegisterMask(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  std::uint32_t mask = 0;
  const std::uint32_t count = state->internalRegisterCount;
  // The result has 32 bits, so registers from 32 up are not reported.
  for (std::uint32_t r = 0; r < count && r < 32; ++r)
    if (!isInternalRegisterBusyBetween(state, r, a, b)) mask |= 1u << r;
  // Without flag 0x80 only the first quarter of the registers may be offered: a count of 8 gives a
  // limit of 2 and keeps bits 0 and 1.
  const std::uint32_t limit = (state->flags2 & 0x80) ? count : count / 4;
  // A shift by 32 or more is undefined, and with such a limit there is nothing to cut off.
  return limit >= 32 ? mask : mask & ((1u << limit) - 1);
}

std::uint32_t findFittingShift(std::uint32_t value, std::uint32_t mask, std::uint32_t* shift) {
  // A zero mask would make the leading-zero count below undefined.
  if (mask == 0) return 0;
  // The shifts tried are the multiples of the mask's width that keep it within the word.
  const auto width = static_cast<std::uint32_t>(32 - __builtin_clz(mask));
  std::uint32_t steps = 0xFFFFFFFFu;
  if (width == 4) {
    // What the loop below would build for width 4: a bit at each of the shifts 0, 4 up to 28.
    // Width 1 keeps all 32 shifts.
    steps = 0x11111111u;
  } else if (width != 1) {
    steps = 0;
    // Width 3 gives shifts 0, 3 up to 27; 30 is left out because 30 + 3 exceeds 32.
    for (std::uint32_t s = 0; s + width <= 32; s += width) steps |= 1u << s;
  }
  // Bit s of `fits`: every bit of the mask moved up by s is set in the value.
  std::uint32_t fits = steps;
  // Tests all shifts at once, one mask bit per round. For value 0xF0 and mask 15 the four shifted
  // values have only 0x10 in common, so shift 4 fits. For 0x78 they leave 0x08, which is not a
  // multiple of 4, and the answer is 0.
  for (std::uint32_t rest = mask; rest != 0 && fits != 0; rest &= rest - 1)
    fits &= value >> __builtin_ctz(rest);
  if (fits == 0) return 0;
  // The lowest set bit is the smallest fitting shift; a caller that only wants the yes or no may
  // pass null.
  if (shift) *shift = static_cast<std::uint32_t>(__builtin_ctz(fits));
  return 1;
}

void freeLinkedBlocks(BackendState* state, void** headSlot) {
  void* block = *headSlot;
  while (block) {
    // The link is the second pointer-sized word of a block and has to be read before the block is
    // freed.
    void* next = static_cast<void**>(block)[1];
    freeBackendMemory(state, &block);
    block = next;
  }
  *headSlot = nullptr;
}

void collectCompareRegisters(BackendState* state, const HwInstruction* inst, RegisterUseSet* set,
                             std::uint32_t* extra) {
  // The registers the destinations name, whatever channels they write: a reader of any
  // channel of them stays on its side.
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const HwArgument& destination = inst->destinations[d];
    // Predicates, array elements and other types without channel slots are left out of the set.
    if (usesOf(set, destination.registerType) == nullptr) continue;
    addRegisterUse(state, set, destination.registerType, destination.registerNumber, ALL, destination.dataFormat);
  }
  // Callers that pass `extra` get 0 whatever the instruction is.
  if (extra) *extra = 0;
}

}  // namespace vorna
