// Spill code of the main allocator: spill loads and stores around every access of a
// spilled temporary, their slot addresses, the block-local saves they need, and the
// type-3 rewriting of secondary results read by the main program.
#include "regalloc/SpillCode.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendSetUp.h"
#include "machine/BackendState.h"
#include "machine/ChainEntryMoves.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionPlacement.h"
#include "machine/InternalRegisterLiveness.h"
#include "machine/OperandEditing.h"
#include "machine/OperandRegisterGroups.h"
#include "machine/ProgramDescription.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"
#include "machine/SparseBitSet.h"
#include "machineopt/phases/IntegerOperationExpansion.h"
#include "regalloc/AllocationDriver.h"
#include "regalloc/AllocatorRewrites.h"
#include "regalloc/AllocatorState.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/IntegerExpansion.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/RegisterGroupBuilding.h"
#include "regalloc/SecondaryRegisters.h"

namespace vorna {

namespace {

constexpr std::uint32_t IDENTITY_SWIZZLE = 0x688;
constexpr std::uint32_t MAX_BLOCK_LOCAL_REGISTERS = 16;
constexpr std::uint32_t MAX_MEMBERS_PER_INSTRUCTION = 32;
// First option word: the instance multiplier comes from the description.
constexpr std::uint32_t OPTION_INSTANCE_MULTIPLIER_FROM_DESCRIPTION = 1u << 22;
// Instances share the per-instance memory this many to a partition unless the
// description says otherwise; register 17 of type 5 holds the instance index.
constexpr std::uint32_t DEFAULT_INSTANCE_MULTIPLIER = 4;
constexpr std::uint32_t INSTANCE_INDEX_REGISTER = 17;
constexpr std::uint32_t INTEGER_MULTIPLY_ADD = 3;
// Flag word C: spill code exists.
constexpr std::uint32_t STATE3_SPILL_CODE_EXISTS = 1u << 2;
// Second errata word: spill stores take a predicate slot.
constexpr std::uint32_t ERRATA1_PREDICATED_SPILL_STORES = 1u << 2;
// Opcode descriptor word 0: vector sources whose alignment may be relaxed.
constexpr std::uint32_t DESCRIPTOR_RELAXABLE_VECTOR_SOURCES = 1u << 22;

void appendLinked(HwInstruction** head, HwInstruction** tail, HwInstruction* inst) {
  inst->worklistLink = nullptr;
  if (*tail != nullptr)
    (*tail)->worklistLink = inst;
  else
    *head = inst;
  *tail = inst;
}

std::uint32_t freshSpillTemporary(BackendState* state, AllocatorState* allocator) {
  const std::uint32_t t = newTemporary(state);
  assignSparseBit(state, &allocator->spillTemporaries, t, 1);
  return t;
}

bool roomForSlotConstant(const BackendState* state) {
  const SecondaryRegisterFile* file = state->secondaryRegisterFile;
  return file != nullptr && state->secondaryRegistersUsed < file->limit;
}

void appendSlotConstant(BackendState* state, SpillArea* area) {
  ConstantChannel** grown = allocateBackendArray<ConstantChannel*>(state, area->slotConstantCount + 1);
  for (std::uint32_t i = 0; i < area->slotConstantCount; ++i) grown[i] = area->slotConstants[i];
  freeBackendBlock(state, area->slotConstants);
  createUnsetChannel(state, &grown[area->slotConstantCount]);
  area->slotConstants = grown;
  ++area->slotConstantCount;
}

// Set-up instructions go, in order, before a marker placed at the start of the update
// program's entry block.
void placeSetUp(BackendState* state, HwInstruction* marker, HwInstruction* inst) {
  inst->flags |= INST_FLAG3;
  insertInstructionBefore(state, marker->block, inst, marker);
}

// base = size x offset + base as an integer sequence before `before`.
void expandAreaBase(BackendState* state, const HwArgument& size, const HwArgument& offset, std::uint32_t base,
                    HwInstruction* before) {
  HwArgument target{};
  makeRegisterArgument(state, REG_HARDWARE_2, base, FORMAT_WORD, &target);
  static constexpr IntegerExpansionServices MULTIPLIES{&expandIntegerMultiply, nullptr, nullptr, nullptr};
  HwBlock* block = before->block;
  HwInstruction* previous = before->blockPrevious;
  expandIntegerOperation(state, &MULTIPLIES, block, before, INTEGER_MULTIPLY_ADD, &target, nullptr,
                         NO_PREDICATE_NUMBER, false, IntegerOperand{size, false}, IntegerOperand{offset, false},
                         false, IntegerOperand{target, false}, false);
  for (HwInstruction* made = previous != nullptr ? previous->blockNext : block->firstInstruction; made != before;
       made = made->blockNext)
    made->flags |= INST_FLAG3;
}

std::uint32_t takeSpillSlot(BackendState* state, AllocatorState* allocator, AllocatorNode* node) {
  SpillArea* area = allocator->result;
  checkBackend(state, area != nullptr);
  // Slots are never given back, so the area of this attempt is already known to be
  // non-empty; spill code, later colouring rounds and the passes after them would be
  // wasted on a program nobody keeps.
  if (state->spillEndsAttempt != 0 && state->partitionSize != 0) {
    state->endedAtSpillSlot = 1;
    raiseBackendError(state, BACKEND_ERROR_OUT_OF_REGISTERS, nullptr, "", 0);
  }
  const std::uint32_t n = state->spillSlotCount;
  if (state->optionBits & OPTION_SECONDARY_HOISTING) {
    // The area's size is patched into the set-up once the slot count is final.
    const bool fits = ((n + 1) << 8) <= 0xFFFF;
    if (fits && n == 0) {
      checkBackend(state, area->sizeInstruction == nullptr);
      area->sizeInstruction = emitPerInstanceAddressSetup(state, state->description->getSpillRegister(), 1);
      area->sizeFitsSixteenBits = 1;
    } else if (!fits) {
      if (area->sizeInstruction == nullptr) {
        area->sizeInstruction = emitPerInstanceAddressSetup(state, state->description->getSpillRegister(), 0);
      } else if (area->sizeFitsSixteenBits) {
        void* owner = nullptr;
        std::uint32_t kind = 0;
        std::uint32_t index = 0;
        checkBackend(state, getSoleUseOfDestination(state, &area->sizeInstruction->destinations[0], &owner, &kind,
                                                    &index) != 0 &&
                                owner != nullptr && kind == ENTRY_SOURCE);
        HwInstruction* multiply = static_cast<HwInstruction*>(owner);
        checkBackend(state, multiply->sourceCount > 2 && multiply->destinationCount > 0);
        expandAreaBase(state, multiply->sources[0], multiply->sources[1], multiply->destinations[0].registerNumber,
                       multiply);
        removeInstruction(state, multiply->block, multiply);
        freeInstruction(state, multiply);
      }
      area->sizeFitsSixteenBits = 0;
    }
  }
  state->spillSlotCount = n + 1;
  node->spillSlot = static_cast<std::int32_t>(n);
  if (area->immediateAddressing && n + 1 > MAX_IMMEDIATE_SPILL_SLOTS) {
    // The slot past the immediate range moves every access to constant or load addressing.
    area->immediateAddressing = 0;
    checkBackend(state, area->slotConstantCount == 0);
    while (area->slotConstantCount < n && roomForSlotConstant(state)) appendSlotConstant(state, area);
    for (HwInstruction* access = area->accessHead; access; access = static_cast<HwInstruction*>(access->worklistLink)) {
      checkBackend(state, (access->opcode == HwOpcode::SPILL_LOAD || access->opcode == HwOpcode::SPILL_STORE) &&
                              (access->flags & INST_SPILL_ACCESS) && access->sourceCount > 1 &&
                              access->sources[1].registerType == REG_IMMEDIATE && access->sources[1].registerNumber < n);
      setSpillSlotAddress(state, allocator, access, access->sources[1].registerNumber);
    }
  }
  if (!area->immediateAddressing && area->slotConstantCount == n && roomForSlotConstant(state))
    appendSlotConstant(state, area);
  state->flags3 |= STATE3_SPILL_CODE_EXISTS;
  return n;
}

HwInstruction* makeSpillAccess(BackendState* state, std::uint32_t opcode, const HwInstruction* cause) {
  HwInstruction* access = createInstruction(state);
  setOpcode(state, access, opcode);
  access->flags |= INST_SPILL_ACCESS;
  if ((cause->flags & INST_FLAG3) && !isGradientInstruction(cause)) access->flags |= INST_FLAG3;
  setSourceRegister(state, access, 0, REG_HARDWARE_3, state->description->getSpillRegister(), FORMAT_WORD);
  setSourceRegister(state, access, 2, REG_IMMEDIATE, 0, FORMAT_WORD);
  if (opcode == HwOpcode::SPILL_LOAD) setSourceRegister(state, access, 3, REG_HARDWARE_10, 0, FORMAT_WORD);
  return access;
}

// The member's register node holds the slot once one was taken.
std::uint32_t slotOfTemporary(BackendState* state, AllocatorState* allocator, std::uint32_t temporary) {
  const std::uint32_t index = allocator->firstTempNode + temporary;
  checkBackend(state, index < allocator->nodeCount);
  AllocatorNode* node = &allocator->nodes[index];
  const std::uint32_t slot = static_cast<std::uint32_t>(node->spillSlot);
  return slot < state->spillSlotCount ? slot : takeSpillSlot(state, allocator, node);
}

struct SpillMember {
  std::uint32_t temporary;
  RegisterChain* chain;
  ChainEntry* cursor;
};

// What one instruction's accesses of one member made.
struct MemberAccess {
  std::uint32_t shared;  // UNSET_REGISTER until needed
  HwInstruction* load;
  HwInstruction* store;
};

void rewriteOperand(BackendState* state, RegisterChain* chain, ChainEntry* entry, std::uint32_t temporary) {
  HwArgument* operand = getChainEntryArgument(state, entry, nullptr);
  checkBackend(state, operand != nullptr && !operand->isIndexed());
  HwArgument replacement{};
  makeRegisterArgument(state, REG_TEMPORARY, temporary, operand->dataFormat, &replacement);
  rewriteArgumentRegister(state, chain, entry, &replacement);
}

std::uint32_t sharedTemporary(BackendState* state, AllocatorState* allocator, MemberAccess* access) {
  if (access->shared == UNSET_REGISTER) access->shared = freshSpillTemporary(state, allocator);
  return access->shared;
}

void addLoad(BackendState* state, AllocatorState* allocator, HwInstruction* inst, const SpillMember& member,
             MemberAccess* access, std::uint32_t format) {
  if (access->load != nullptr) return;
  HwInstruction* load = makeSpillAccess(state, HwOpcode::SPILL_LOAD, inst);
  setDestinationRegister(state, load, 0, REG_TEMPORARY, sharedTemporary(state, allocator, access), format);
  if (load->params != nullptr) paramWords(load)[1] = targetLacksFeature29(state) ? 1 : 0;
  insertInstructionBefore(state, inst->block, load, inst);
  setSpillSlotAddress(state, allocator, load, slotOfTemporary(state, allocator, member.temporary));
  appendLinked(&allocator->result->accessHead, &allocator->result->accessTail, load);
  access->load = load;
}

void addStore(BackendState* state, AllocatorState* allocator, HwInstruction* inst, const SpillMember& member,
              MemberAccess* access, std::uint32_t value, std::uint32_t format, std::uint32_t channels) {
  checkBackend(state, access->store == nullptr);
  const std::uint32_t* errata = state->coreErrata;
  checkBackend(state, errata == nullptr || (errata[1] & ERRATA1_PREDICATED_SPILL_STORES) == 0);
  HwInstruction* store = makeSpillAccess(state, HwOpcode::SPILL_STORE, inst);
  setDestinationRegister(state, store, 0, REG_NONE, 0, FORMAT_WORD);
  setSourceRegister(state, store, 2, REG_TEMPORARY, value, format);
  if (store->params != nullptr) paramWords(store)[0] = channels;
  insertInstructionAfter(state, inst->block, store, inst);
  setSpillSlotAddress(state, allocator, store, slotOfTemporary(state, allocator, member.temporary));
  appendLinked(&allocator->result->accessHead, &allocator->result->accessTail, store);
  access->store = store;
}

// One member's entries of instruction I.
void spillEntriesOf(BackendState* state, AllocatorState* allocator, HwInstruction* inst, SpillMember* member,
                    MemberAccess* access, std::uint64_t* destinationMask, std::uint64_t* sourceMask) {
  while (member->cursor != nullptr && getChainEntryInstruction(member->cursor) == inst) {
    ChainEntry* entry = member->cursor;
    member->cursor = entry->next;
    const std::uint32_t i = entry->index;
    switch (entry->kind) {
      case ENTRY_DESTINATION: {
        checkBackend(state, i < inst->destinationCount && i < 64);
        *destinationMask |= std::uint64_t{1} << i;
        const std::uint32_t format = inst->destinations[i].dataFormat;
        const bool preserved = inst->preservedSources != nullptr && inst->preservedSources[i] != nullptr;
        const std::uint32_t t = preserved ? sharedTemporary(state, allocator, access) : freshSpillTemporary(state, allocator);
        rewriteOperand(state, member->chain, entry, t);
        if (inst->writeMasks[i] & inst->liveMasks[i])
          addStore(state, allocator, inst, *member, access, t, format, inst->liveMasks[i]);
        break;
      }
      case ENTRY_PRESERVED_SOURCE: {
        checkBackend(state, i < inst->destinationCount);
        const std::uint32_t format = inst->preservedSources[i]->dataFormat;
        rewriteOperand(state, member->chain, entry, sharedTemporary(state, allocator, access));
        if (inst->writeMasks[i] & inst->liveMasks[i]) addLoad(state, allocator, inst, *member, access, format);
        break;
      }
      case ENTRY_SOURCE: {
        checkBackend(state, i < inst->sourceCount && i < 64);
        *sourceMask |= std::uint64_t{1} << i;
        const std::uint32_t format = inst->sources[i].dataFormat;
        rewriteOperand(state, member->chain, entry, sharedTemporary(state, allocator, access));
        if (getSourceReadMask(state, inst, i) != 0) addLoad(state, allocator, inst, *member, access, format);
        break;
      }
      default: raiseBackendErrorInCore(state);
    }
  }
}

// Pass 0 links the new destinations of each touched multi-register range, pass 1 the
// new sources.
void linkSpilledRanges(BackendState* state, HwInstruction* inst, std::uint32_t pass, std::uint64_t mask) {
  if (mask == 0) return;
  RegisterGroupList list{};
  if (pass == 0)
    listMultiRegisterDestinations(state, inst, &list);
  else
    listMultiRegisterSources(state, inst, &list);
  const bool relax =
      pass == 1 && (getOpcodeDescriptor(state, inst->opcode).flags0 & DESCRIPTOR_RELAXABLE_VECTOR_SOURCES) != 0;
  for (std::uint32_t g = 0; g < list.count; ++g) {
    RegisterGroupEntry group = list.groups[g];
    checkBackend(state, group.registerCount <= 64 && group.firstArgument + group.registerCount <= 64);
    const std::uint64_t range =
        (group.registerCount == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << group.registerCount) - 1))
        << group.firstArgument;
    if ((range & mask) == 0) continue;
    checkBackend(state, (range & mask) == range);
    if (relax) group = relaxVectorSourceAlignment(state, inst, (group.firstArgument - 1) / 5, group);
    const HwArgument* operands = pass == 0 ? inst->destinations : inst->sources;
    // A range that names one temporary twice in a row was never one register run: grouping
    // left it to read one register (a vector move whose channels all come from it). Each
    // member's accesses share one new temporary, so the range keeps that shape, unlinked.
    bool repeats = false;
    for (std::uint32_t k = 1; k < group.registerCount; ++k)
      repeats = repeats || isSameArgument(&operands[group.firstArgument + k - 1], &operands[group.firstArgument + k]);
    if (repeats) continue;
    groupArgumentRegisters(state, operands + group.firstArgument, group.registerCount, group.flag);
  }
}

void saveAroundAccesses(BackendState* state, AllocatorState* allocator, HwInstruction* first, HwInstruction* last) {
  BlockLocalLiveSummary summary{};
  summarizeBlockLocalRegisters(state, first, &summary);
  if (hasCoreFeature(state->core, 27))
    saveBlockLocalRegisters(state, allocator, summary, first->block, first, last);
  else
    saveType7RegistersAround(state, allocator, summary, first->block, first, last);
}

// The first and last access of one kind made for I, in block order.
void accessRange(const MemberAccess* accesses, std::uint32_t count, bool loads, HwInstruction** first,
                 HwInstruction** last) {
  *first = *last = nullptr;
  for (std::uint32_t m = 0; m < count; ++m) {
    HwInstruction* access = loads ? accesses[m].load : accesses[m].store;
    if (access == nullptr) continue;
    if (*first == nullptr || compareInstructionOrder(access, *first) < 0) *first = access;
    if (*last == nullptr || compareInstructionOrder(access, *last) > 0) *last = access;
  }
}

// Whether an instruction reads block-local register r (1), writes all of it (0) or neither
// names it in a source nor a destination (-1). A destination that keeps the channels it
// does not write reads the register.
int readsBlockLocalRegister(const HwInstruction* inst, std::uint32_t r) {
  for (std::uint32_t s = 0; s < inst->sourceCount; ++s)
    if (inst->sources[s].registerType == REG_BLOCK_LOCAL && inst->sources[s].registerNumber == r) return 1;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const HwArgument& destination = inst->destinations[d];
    if (destination.registerType != REG_BLOCK_LOCAL || destination.registerNumber != r) continue;
    return inst->preservedSources != nullptr && inst->preservedSources[d] != nullptr ? 1 : 0;
  }
  return -1;
}

// Members of a group stand outside the block's list, under their leader.
bool isOnBlockList(const HwInstruction* inst) { return inst->groupLeader == nullptr || inst->groupLeader == inst; }

// The first destination of an instruction that names block-local register r, or null.
const HwArgument* firstBlockLocalDestination(const HwInstruction* inst, std::uint32_t r) {
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
    if (inst->destinations[d].registerType == REG_BLOCK_LOCAL && inst->destinations[d].registerNumber == r)
      return &inst->destinations[d];
  return nullptr;
}

}  // namespace

void summarizeBlockLocalRegisters(BackendState* state, const HwInstruction* inst, BlockLocalLiveSummary* summary) {
  *summary = BlockLocalLiveSummary{};
  checkBackend(state, inst != nullptr && inst->block != nullptr);
  const std::uint32_t count =
      state->internalRegisterCount < MAX_BLOCK_LOCAL_REGISTERS ? state->internalRegisterCount : MAX_BLOCK_LOCAL_REGISTERS;
  // Every block-local operand of a block stands in the block's chain of its register: a
  // block without such chains has nothing live, and spilling a program that uses no
  // block-local registers needs no walk over the rest of the block for each access.
  bool anyChain = false;
  for (std::uint32_t r = 0; r < BLOCK_LOCAL_CHAIN_COUNT && !anyChain; ++r) anyChain = inst->block->localChains[r] != nullptr;
  if (!anyChain) return;
  // Read later: a read after the instruction that no full write before it covers. The
  // first instruction of the block's list after it that names the register decides, and
  // the register's chain lists every instruction naming it in order: a search in the chain
  // finds it, and the writer before it, without a walk over the block for every access.
  const HwInstruction* leader = inst->groupLeader ? inst->groupLeader : inst;
  for (std::uint32_t r = 0; r < count && r < BLOCK_LOCAL_CHAIN_COUNT; ++r) {
    RegisterChain* chain = inst->block->localChains[r];
    if (chain == nullptr || chain->lastEntry == nullptr) continue;
    const ChainEntry* from = firstLocalChainEntryFrom(state, chain, inst->block, leader);
    bool read = false;
    for (const ChainEntry* entry = from; entry; entry = entry->next) {
      const HwInstruction* owner = getChainEntryInstruction(entry);
      if (owner == leader || !isOnBlockList(owner)) continue;
      const int use = readsBlockLocalRegister(owner, r);
      if (use < 0) continue;
      read = use > 0;
      break;
    }
    if (!read) continue;
    summary->live |= 1u << r;
    // The format and flag of the value it holds: its last writer before.
    for (const ChainEntry* entry = from != nullptr ? from->previous : chain->lastEntry; entry;
         entry = entry->previous) {
      const HwInstruction* owner = getChainEntryInstruction(entry);
      if (owner == leader || !isOnBlockList(owner)) continue;
      const HwArgument* written = firstBlockLocalDestination(owner, r);
      if (written == nullptr) continue;
      if (written->dataFormat == FORMAT_PACKED) summary->format2 |= 1u << r;
      if (owner->flags & INST_FLAG3) summary->flag3 |= 1u << r;
      break;
    }
  }
}

HwInstruction* emitPerInstanceAddressSetup(BackendState* state, std::uint32_t base, std::uint32_t small) {
  HwFunction* secondary = state->secondaryUpdateFunction;
  checkBackend(state, secondary != nullptr && secondary->entryBlock != nullptr && secondary->exitBlock != nullptr);
  HwBlock* entry = secondary->entryBlock;
  HwInstruction* marker = createInstruction(state);
  setOpcode(state, marker, HwOpcode::IMMEDIATE_LOAD);
  if (entry->firstInstruction != nullptr)
    insertInstructionBefore(state, entry, marker, entry->firstInstruction);
  else
    appendInstruction(state, entry, marker);
  // 1. The instance's offset.
  const std::uint32_t multiplier = (state->optionBits & OPTION_INSTANCE_MULTIPLIER_FROM_DESCRIPTION)
                                       ? state->description->instanceMultiplier
                                       : DEFAULT_INSTANCE_MULTIPLIER;
  HwArgument offset{};
  if (multiplier < 2) {
    makeRegisterArgument(state, REG_HARDWARE_5, INSTANCE_INDEX_REGISTER, FORMAT_WORD, &offset);
  } else {
    makeTemporaryArgument(state, FORMAT_WORD, &offset);
    const std::uint32_t u = newTemporary(state);
    HwInstruction* a = createInstruction(state);
    setOpcode(state, a, HwOpcode::IMMEDIATE_LOAD);
    setDestinationRegister(state, a, 0, REG_TEMPORARY, u, FORMAT_WORD);
    setSourceRegister(state, a, 0, REG_IMMEDIATE, state->core != nullptr ? state->core->partitionFactor : 0,
                      FORMAT_WORD);
    placeSetUp(state, marker, a);
    HwInstruction* b = createInstruction(state);
    setOpcode(state, b, HwOpcode::INTEGER_MULTIPLY_ADD_EXTENDED);
    setDestination(state, b, 0, &offset);
    setSourceRegister(state, b, 0, REG_TEMPORARY, u, FORMAT_WORD);
    const std::uint32_t errata = state->coreErrata != nullptr ? state->coreErrata[0] : 0;
    setSourceRegister(state, b, 1, REG_HARDWARE_5, (errata & (1u << 21)) ? 1 : 45, FORMAT_WORD);
    setSourceRegister(state, b, 2, REG_HARDWARE_5, INSTANCE_INDEX_REGISTER, FORMAT_WORD);
    paramWords(b)[1] = 0;
    placeSetUp(state, marker, b);
  }
  // 2. The size placeholder.
  const std::uint32_t v = newTemporary(state);
  HwInstruction* size = createInstruction(state);
  setOpcode(state, size, HwOpcode::IMMEDIATE_LOAD);
  setDestinationRegister(state, size, 0, REG_TEMPORARY, v, FORMAT_WORD);
  setSourceRegister(state, size, 0, REG_IMMEDIATE, 0xFFFFFFFFu, FORMAT_WORD);
  placeSetUp(state, marker, size);
  // 3. base = size x offset + base.
  HwArgument sizeArgument{};
  makeRegisterArgument(state, REG_TEMPORARY, v, FORMAT_WORD, &sizeArgument);
  if (small) {
    HwInstruction* d = createInstruction(state);
    setOpcode(state, d, HwOpcode::INTEGER_MULTIPLY_ADD_EXTENDED);
    setDestinationRegister(state, d, 0, REG_HARDWARE_2, base, FORMAT_WORD);
    setSourceRegister(state, d, 0, REG_TEMPORARY, v, FORMAT_WORD);
    setSourceArgument(state, d, 1, &offset);
    setSourceRegister(state, d, 2, REG_HARDWARE_2, base, FORMAT_WORD);
    paramWords(d)[1] = 0;
    placeSetUp(state, marker, d);
  } else {
    expandAreaBase(state, sizeArgument, offset, base, marker);
  }
  removeInstruction(state, entry, marker);
  freeInstruction(state, marker);
  // 4. The base is live out of the update program.
  HwBlock* exit = secondary->exitBlock;
  if (exit->registers == nullptr) exit->registers = createRegisterSet(state);
  addRegisterChannels(state, exit->registers, REG_HARDWARE_2, base, 0, 15);
  return size;
}

void setSpillSlotAddress(BackendState* state, AllocatorState* allocator, HwInstruction* access, std::uint32_t slot) {
  SpillArea* area = allocator->result;
  checkBackend(state, area != nullptr && access->sourceCount > 1);
  if (slot < area->slotConstantCount) {
    std::uint32_t type = 0;
    std::uint32_t number = 0;
    getConstantBindingRegister(state, area->slotConstants[slot], &type, &number);
    setSourceRegister(state, access, 1, type, number, FORMAT_WORD);
    return;
  }
  if (area->immediateAddressing) {
    setSourceRegister(state, access, 1, REG_IMMEDIATE, slot, FORMAT_WORD);
    return;
  }
  const std::uint32_t t = freshSpillTemporary(state, allocator);
  HwInstruction* load = createInstruction(state);
  setOpcode(state, load, HwOpcode::IMMEDIATE_LOAD);
  setDestinationRegister(state, load, 0, REG_TEMPORARY, t, FORMAT_WORD);
  setSourceRegister(state, load, 0, REG_IMMEDIATE, slot, FORMAT_WORD);
  checkBackend(state, access->block != nullptr);
  insertInstructionBefore(state, access->block, load, access);
  appendLinked(&area->addressHead, &area->addressTail, load);
  setSourceRegister(state, access, 1, REG_TEMPORARY, t, FORMAT_WORD);
}

void saveType7RegistersAround(BackendState* state, AllocatorState* allocator, const BlockLocalLiveSummary& summary,
                              HwBlock* block, HwInstruction* first, HwInstruction* last) {
  HwInstruction* const after = last->blockNext;
  HwInstruction* saveCursor = first;  // saves go before it, in order
  HwInstruction* restoreAfter = last;
  const std::uint32_t count =
      state->internalRegisterCount < MAX_BLOCK_LOCAL_REGISTERS ? state->internalRegisterCount : MAX_BLOCK_LOCAL_REGISTERS;
  std::uint32_t wordsTemporary = UNSET_REGISTER;
  std::uint32_t wordsChannel = 3;
  auto place = [&](HwInstruction* inst, bool save) {
    if (save) {
      insertInstructionBefore(state, block, inst, saveCursor);
    } else {
      insertInstructionAfter(state, block, inst, restoreAfter);
      restoreAfter = inst;
    }
  };
  (void)after;
  for (std::uint32_t r = 0; r < count; ++r) {
    const std::uint32_t bit = 1u << r;
    if (!(summary.live & bit)) continue;
    const std::uint32_t t = freshSpillTemporary(state, allocator);
    const std::uint32_t format = (summary.format2 & bit) ? std::uint32_t{FORMAT_PACKED} : std::uint32_t{FORMAT_WORD};
    const std::uint32_t flag = (summary.flag3 & bit) ? std::uint32_t{INST_FLAG3} : 0u;
    for (int direction = 0; direction < 2; ++direction) {
      const bool save = direction == 0;
      HwInstruction* move = createInstruction(state);
      if (format == FORMAT_WORD) {
        setOpcode(state, move, HwOpcode::MOVE);
      } else {
        setOpcode(state, move, HwOpcode::MASKED_MOVE);
        std::uint32_t* words = paramWords(move);
        const std::uint32_t form[6] = {0, 0, 1, 0, 18, 18};
        for (std::uint32_t w = 0; w < 6; ++w) words[w] = form[w];
        setSourceRegister(state, move, 1, REG_IMMEDIATE, 0, FORMAT_WORD);
      }
      move->flags |= flag;
      if (save) {
        setDestinationRegister(state, move, 0, REG_TEMPORARY, t, format);
        setSourceRegister(state, move, 0, REG_BLOCK_LOCAL, r, format);
      } else {
        setDestinationRegister(state, move, 0, REG_BLOCK_LOCAL, r, format);
        setSourceRegister(state, move, 0, REG_TEMPORARY, t, format);
      }
      place(move, save);
    }
    if (format != FORMAT_PACKED) continue;
    // The w channel of a packed value reaches into the next register: up to three of
    // them share one temporary, in its x, y and z.
    if (++wordsChannel == 3 || wordsTemporary == UNSET_REGISTER) {
      wordsTemporary = freshSpillTemporary(state, allocator);
      wordsChannel = 0;
    }
    for (int direction = 0; direction < 2; ++direction) {
      const bool save = direction == 0;
      HwInstruction* move = createInstruction(state);
      setOpcode(state, move, HwOpcode::PACKED_CHANNEL_MOVE);
      move->flags |= flag;
      HwArgument self{};
      makeRegisterArgument(state, REG_BLOCK_LOCAL, r, FORMAT_PACKED, &self);
      if (save) {
        setDestinationRegister(state, move, 0, REG_TEMPORARY, wordsTemporary, FORMAT_PACKED);
        move->writeMasks[0] = 1u << wordsChannel;
        setSourceRegister(state, move, 0, REG_BLOCK_LOCAL, r, FORMAT_PACKED);
        paramWords(move)[0] = 3;
      } else {
        setDestinationRegister(state, move, 0, REG_BLOCK_LOCAL, r, FORMAT_PACKED);
        setPreservedSource(state, move, 0, &self);
        move->writeMasks[0] = 8;
        setSourceRegister(state, move, 0, REG_TEMPORARY, wordsTemporary, FORMAT_PACKED);
        paramWords(move)[0] = wordsChannel;
      }
      setSourceRegister(state, move, 1, REG_IMMEDIATE, 0, FORMAT_WORD);
      place(move, save);
    }
  }
}

void saveBlockLocalRegisters(BackendState* state, AllocatorState* allocator, const BlockLocalLiveSummary& summary,
                             HwBlock* block, HwInstruction* first, HwInstruction* last) {
  checkBackend(state, summary.format2 == 0);
  HwInstruction* restoreAfter = last;
  const std::uint32_t vectors = state->internalRegisterCount / 4;
  for (std::uint32_t k = 0; k < vectors && k < MAX_BLOCK_LOCAL_REGISTERS / 4; ++k) {
    const std::uint32_t live = (summary.live >> (4 * k)) & 15;
    if (live == 0) continue;
    const std::uint32_t flag3 = (summary.flag3 >> (4 * k)) & 15;
    std::uint32_t saved[4];
    std::uint32_t channels[4];
    std::uint32_t savedCount = 0;
    for (std::uint32_t c = 0; c < 4; ++c)
      if (live >> c & 1) channels[savedCount++] = c;
    // The moves read the 32-bit block-local registers: their source format says so, or the
    // channel queries find no format to read the source by.
    auto setVectorSource = [&](HwInstruction* move) {
      setSourceRegister(state, move, 0, REG_IMMEDIATE_VECTOR, 0, FORMAT_WORD);
      paramWords(move)[12] = FORMAT_WORD;
    };
    for (std::uint32_t j = 0; j < savedCount; j += 2) {
      const std::uint32_t n = savedCount - j >= 2 ? 2 : 1;
      HwInstruction* move = createInstruction(state);
      setOpcodeWithDestinations(state, move, HwOpcode::VECTOR_MOVE, n);
      setVectorSource(move);
      for (std::uint32_t c = 0; c < 4; ++c) setSourceRegister(state, move, 1 + c, REG_BLOCK_LOCAL, 4 * k + c, FORMAT_WORD);
      std::uint32_t swizzle = IDENTITY_SWIZZLE;
      std::uint32_t copiedMask = 0;
      for (std::uint32_t d = 0; d < n; ++d) {
        saved[j + d] = freshSpillTemporary(state, allocator);
        setDestinationRegister(state, move, d, REG_TEMPORARY, saved[j + d], FORMAT_WORD);
        move->writeMasks[d] = 15;
        swizzle = (swizzle & ~(7u << (3 * d))) | (channels[j + d] << (3 * d));
        copiedMask |= 1u << channels[j + d];
      }
      paramWords(move)[0] = swizzle;
      if ((copiedMask & flag3) == copiedMask) move->flags |= INST_FLAG3;
      insertInstructionBefore(state, block, move, first);
      // The move writes its temporaries as one destination group in 64-bit units, so they
      // take that group's alignment: a pair (or a single one) starts on an even register.
      linkSpilledRanges(state, move, 0, (1u << n) - 1);
    }
    HwInstruction* restore = createInstruction(state);
    setOpcodeWithDestinations(state, restore, HwOpcode::VECTOR_MOVE, 4);
    setVectorSource(restore);
    std::uint32_t swizzle = IDENTITY_SWIZZLE;
    for (std::uint32_t c = 0; c < 4; ++c) {
      setDestinationRegister(state, restore, c, REG_BLOCK_LOCAL, 4 * k + c, FORMAT_WORD);
      restore->writeMasks[c] = restore->liveMasks[c] = (live >> c & 1) ? 15 : 0;
    }
    for (std::uint32_t s = 0; s < 4; ++s) {
      if (s < savedCount) {
        setSourceRegister(state, restore, 1 + s, REG_TEMPORARY, saved[s], FORMAT_WORD);
        swizzle = (swizzle & ~(7u << (3 * channels[s]))) | (s << (3 * channels[s]));
      } else {
        resetSourceArgument(state, restore, 1 + s);
      }
    }
    paramWords(restore)[0] = swizzle;
    if ((live & flag3) == live) restore->flags |= INST_FLAG3;
    insertInstructionAfter(state, block, restore, restoreAfter);
    restoreAfter = restore;
    if (savedCount > 1) {
      // The restore reads the saved run as one source group, so the run takes that group's
      // alignment: four saved channels read x to w and cannot be moved to an odd start.
      RegisterGroupList list{};
      listMultiRegisterSources(state, restore, &list);
      checkBackend(state, list.count == 1 && list.groups[0].firstArgument == 1 &&
                              list.groups[0].registerCount == savedCount);
      const RegisterGroupEntry group = relaxVectorSourceAlignment(state, restore, 0, list.groups[0]);
      linkRegisterRun(state, saved, savedCount, group.flag);
    }
  }
}

void insertSpillCode(BackendState* state, AllocatorState* allocator, RegisterGroup* groupNode,
                     std::uint32_t temporary) {
  // 1. The members and their chains.
  std::uint32_t count = 0;
  for (const RegisterGroup* m = groupNode; m; m = m->next) ++count;
  if (groupNode == nullptr) count = 1;
  checkBackend(state, groupNode == nullptr || groupNode->registerNumber == temporary);
  checkBackend(state, count <= MAX_MEMBERS_PER_INSTRUCTION);
  SpillMember members[MAX_MEMBERS_PER_INSTRUCTION];
  MemberAccess accesses[MAX_MEMBERS_PER_INSTRUCTION];
  {
    const RegisterGroup* m = groupNode;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t t = m != nullptr ? m->registerNumber : temporary;
      checkBackend(state, !testSparseBit(state, &allocator->spillTemporaries, t));
      RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, t);
      members[i] = SpillMember{t, chain, chain != nullptr ? chain->firstEntry : nullptr};
      if (m != nullptr) m = m->next;
    }
  }
  // 2. One merged walk in program order.
  for (;;) {
    HwInstruction* inst = nullptr;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (members[i].cursor == nullptr) continue;
      HwInstruction* candidate = getChainEntryInstruction(members[i].cursor);
      checkBackend(state, candidate != nullptr && candidate->block != nullptr);
      if (inst == nullptr || compareInstructionOrder(candidate, inst) < 0) inst = candidate;
    }
    if (inst == nullptr) break;
    std::uint64_t destinationMask = 0;
    std::uint64_t sourceMask = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      accesses[i] = MemberAccess{UNSET_REGISTER, nullptr, nullptr};
      spillEntriesOf(state, allocator, inst, &members[i], &accesses[i], &destinationMask, &sourceMask);
    }
    // 3. Runs of new temporaries stand where the old runs stood.
    linkSpilledRanges(state, inst, 0, destinationMask);
    linkSpilledRanges(state, inst, 1, sourceMask);
    // 4. Block-local values do not survive the accesses.
    HwInstruction* first = nullptr;
    HwInstruction* last = nullptr;
    accessRange(accesses, count, true, &first, &last);
    if (first != nullptr) saveAroundAccesses(state, allocator, first, last);
    accessRange(accesses, count, false, &first, &last);
    if (first != nullptr) saveAroundAccesses(state, allocator, first, last);
  }
}

}  // namespace vorna
