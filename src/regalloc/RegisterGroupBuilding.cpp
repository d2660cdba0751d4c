// Building register groups: the runs of the program's arrays, the per-block walk, the
// destination groups and the copy records that later instructions of a block may reuse.
#include "regalloc/RegisterGroupBuilding.h"

#include <initializer_list>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BlockWalkers.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/ChainEntryMoves.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"
#include "machine/RegisterChain.h"
#include "machine/RedBlackTree.h"
#include "regalloc/InputSlots.h"

namespace vorna {

namespace {

constexpr std::uint32_t STATE2_GROUPS_BUILT = 0x4;
constexpr std::uint32_t INST_NO_DESTINATION_GROUPING = 0x800;
constexpr std::uint32_t UNPLACED = 0xFFFFFFFFu;
constexpr std::uint32_t VECTOR_MOVE = 171;
constexpr std::uint32_t PLACEMENT_MARK = 255;
constexpr std::uint32_t IDENTITY_SWIZZLE = 0x688;
constexpr std::uint32_t VECTOR_FORMAT_WORD = 12;

int compareCopySources(const void* a, const void* b) {
  const auto* x = static_cast<const GroupCopySource*>(a);
  const auto* y = static_cast<const GroupCopySource*>(b);
  if (x->registerType != y->registerType) return x->registerType < y->registerType ? -1 : 1;
  if (x->registerNumber != y->registerNumber) return x->registerNumber < y->registerNumber ? -1 : 1;
  return 0;
}

// Frees the copies of one source; each must belong to it and be pointed at by its record.
void freeCopiesOf(void* context, void* record) {
  auto* state = static_cast<BackendState*>(context);
  auto* source = static_cast<GroupCopySource*>(record);
  for (GroupCopy* copy = source->firstCopy; copy;) {
    GroupCopy* next = copy->nextCopy;
    if (copy->source != source || copy->node == nullptr || copy->node->copy != copy) raiseBackendErrorInCore(state);
    copy->node->copy = nullptr;
    freeBackendBlock(state, copy);
    copy = next;
  }
  source->firstCopy = source->lastCopy = nullptr;
}

std::uint32_t elementFormat(const RegisterArray* array, std::uint32_t i) {
  return array->elementFormats ? array->elementFormats[i] : FORMAT_WORD;
}

bool bitSet(const std::uint32_t* bits, std::uint32_t i) { return bits && ((bits[i / 32] >> (i % 32)) & 1) != 0; }

void setBit(BackendState* state, std::uint32_t** bits, std::uint32_t count, std::uint32_t i) {
  if (*bits == nullptr) *bits = allocateBackendArray<std::uint32_t>(state, (count + 31) / 32);
  (*bits)[i / 32] |= 1u << (i % 32);
}

// Copies hoisted to the entry block keep element order: after those already made there
// for this array.
struct HoistCursor {
  HwInstruction* last = nullptr;
};

void placeArrayCopy(BackendState* state, RegisterArray* array, std::uint32_t i, bool hoist, HwInstruction* copy,
                    HoistCursor* cursor) {
  if (!hoist) {
    appendInstruction(state, getRegisterArrayBlock(state, array, i), copy);
    return;
  }
  if (state->mainFunction == nullptr || state->mainFunction->entryBlock == nullptr) raiseBackendErrorInCore(state);
  HwBlock* entry = state->mainFunction->entryBlock;
  if (cursor->last != nullptr) insertInstructionAfter(state, entry, copy, cursor->last);
  else if (entry->firstInstruction != nullptr) insertInstructionBefore(state, entry, copy, entry->firstInstruction);
  else appendInstruction(state, entry, copy);
  cursor->last = copy;
}

void makeArrayCopies(BackendState* state, RegisterArray* array, const std::uint32_t* conflicts,
                     const std::uint32_t* soleUses) {
  if (array->usesFlag != 1) raiseBackendErrorInCore(state);
  const bool hoistable = array->program == REGISTER_ARRAY_MAIN_PROGRAM;
  HoistCursor cursor;
  for (std::uint32_t i = 0; i < array->count;) {
    if (!bitSet(conflicts, i)) {
      ++i;
      continue;
    }
    const bool pair = hasCoreFeature(state->core, 27) && ((array->backing.registerNumber + i) & 1) == 0 &&
                      elementFormat(array, 0) <= FORMAT_PACKED && i + 1 < array->count && bitSet(conflicts, i + 1) &&
                      (array->placementCodes == nullptr || array->placementCodes[i] == array->placementCodes[i + 1]);
    HwInstruction* copy = createInstruction(state);
    if (pair) {
      setOpcodeWithDestinations(state, copy, VECTOR_MOVE, 2);
      resetSourceArgument(state, copy, 0);
      copyArrayMemberToNewTemporary(state, array, i, copy, 0, 1);
      copyArrayMemberToNewTemporary(state, array, i + 1, copy, 1, 2);
      resetSourceArgument(state, copy, 3);
      resetSourceArgument(state, copy, 4);
      paramWords(copy)[0] = IDENTITY_SWIZZLE;
      paramWords(copy)[VECTOR_FORMAT_WORD] = copy->destinations[0].dataFormat;
      placeArrayCopy(state, array, i, hoistable && bitSet(soleUses, i) && bitSet(soleUses, i + 1), copy, &cursor);
      i += 2;
    } else {
      setOpcodeWithDestinations(state, copy, 1, 1);
      copyArrayMemberToNewTemporary(state, array, i, copy, 0, 0);
      placeArrayCopy(state, array, i, hoistable && bitSet(soleUses, i), copy, &cursor);
      i += 1;
    }
  }
}

// The backing temporaries of each indexable array form one run where the records allow
// it; a pair the array binding refuses stays apart (the array is then read in pieces).
void linkIndexableArrays(BackendState* state) {
  for (std::uint32_t a = 0; a < state->indexableArrayCount; ++a) {
    const IndexableArray* array = state->indexableArrays ? state->indexableArrays[a] : nullptr;
    // An array without elements has no backing temporary to hold a record.
    if (array == nullptr || array->backingType != REG_TEMPORARY || array->elementCount == 0) continue;
    const std::uint32_t first = array->baseNumber;
    RegisterGroup* previous = findOrCreateRegisterGroupNode(state, first);
    for (std::uint32_t t = first + 1; t < first + array->elementCount; ++t) {
      RegisterGroup* node = findOrCreateRegisterGroupNode(state, t);
      const bool allowed = (previous->array == nullptr && node->array == nullptr) ||
                           (previous->array != nullptr && node->array != nullptr &&
                            areArrayElementsAdjacent(previous, node));
      if (allowed) linkGroupNodes(state, t - 1, previous, t, node, false, false);
      previous = node;
    }
  }
}

// Input slot arrays of a fragment program on the vector core start at even registers.
void alignInputSlotArrays(BackendState* state) {
  if (state->description == nullptr || state->description->getProgramKind() != PROGRAM_KIND_FRAGMENT ||
      !hasCoreFeature(state->core, 27) || state->programInterface == nullptr)
    return;
  const ProgramInterface* interface = state->programInterface;
  auto alignElementZero = [state](const RegisterArray* array) {
    if (array->elementType != REG_TEMPORARY || array->count == 0) raiseBackendErrorInCore(state);
    RegisterGroup* node = findRegisterGroupNode(state, array->elementNumbers[0]);
    // Step 3 bound every temporary array; a slot array without a record was never bound.
    if (node == nullptr) raiseBackendErrorInCore(state);
    setGroupAlignment(state, node, GROUP_ALIGN_EVEN, false);
  };
  for (const InputSlot* slot = interface->slotHead; slot; slot = slot->next) {
    if (slot->array == nullptr || slot->registerCount != slot->array->count) raiseBackendErrorInCore(state);
    if (slot->registerCount > 1) alignElementZero(slot->array);
  }
  if (interface->mergeArrays[0] != nullptr) alignElementZero(interface->mergeArrays[0]);
}

void groupBlockOperandsCallback(BackendState* state, HwBlock* block, void*) { groupBlockOperands(state, block); }

bool allTemporaries(const HwArgument* arguments, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i)
    if (arguments[i].registerType != REG_TEMPORARY) return false;
  return true;
}

void linkArgumentRun(BackendState* state, const HwArgument* arguments, std::uint32_t count, std::uint32_t alignment) {
  if (count > MAX_GROUP_ARGUMENTS) raiseBackendErrorInCore(state);
  if (count == 0 || arguments[0].registerType != REG_TEMPORARY) return;
  if (!allTemporaries(arguments, count)) raiseBackendErrorInCore(state);
  std::uint32_t numbers[MAX_GROUP_ARGUMENTS];
  for (std::uint32_t i = 0; i < count; ++i) numbers[i] = arguments[i].registerNumber;
  linkRegisterRun(state, numbers, count, alignment);
}

}  // namespace

GroupCopyMap* createGroupCopyMap(BackendState* state) {
  GroupCopyMap* map = allocateBackendArray<GroupCopyMap>(state, 1);
  map->tree = createRbTree(state, sizeof(GroupCopySource), compareCopySources);
  return map;
}

void destroyGroupCopyMap(BackendState* state, GroupCopyMap* map) {
  if (map == nullptr) return;
  destroyRbTreeWithCallback(state, map->tree, freeCopiesOf, state);
  freeBackendBlock(state, map);
}

GroupCopySource* findGroupCopySource(const GroupCopyMap* map, std::uint32_t registerType,
                                     std::uint32_t registerNumber) {
  const GroupCopySource key{registerType, registerNumber, nullptr, nullptr};
  return static_cast<GroupCopySource*>(findInRbTree(map->tree, &key));
}

void freeGroupCopies(BackendState* state, GroupCopyMap* map, std::uint32_t registerType,
                     std::uint32_t registerNumber) {
  if (map == nullptr || findGroupCopySource(map, registerType, registerNumber) == nullptr) return;
  const GroupCopySource key{registerType, registerNumber, nullptr, nullptr};
  removeFromRbTree(state, map->tree, &key, freeCopiesOf, state);
}

void recordGroupCopy(BackendState* state, GroupCopyMap* map, const HwArgument* copyDestination,
                     const HwArgument* copiedArgument, HwInstruction* reader, std::uint32_t readerSource,
                     std::int32_t readerPosition) {
  if (copyDestination->registerType != REG_TEMPORARY) raiseBackendErrorInCore(state);
  GroupCopySource* source = findGroupCopySource(map, copiedArgument->registerType, copiedArgument->registerNumber);
  if (source == nullptr) {
    const GroupCopySource fresh{copiedArgument->registerType, copiedArgument->registerNumber, nullptr, nullptr};
    source = static_cast<GroupCopySource*>(insertIntoRbTree(state, map->tree, &fresh));
  }
  RegisterGroup* node = findOrCreateRegisterGroupNode(state, copyDestination->registerNumber);
  if (node->copy != nullptr) raiseBackendErrorInCore(state);
  GroupCopy* copy = allocateBackendArray<GroupCopy>(state, 1);
  copy->source = source;
  copy->reader = reader;
  copy->readerSource = readerSource;
  copy->readerPosition = readerPosition;
  copy->node = node;
  node->copy = copy;
  copy->previousCopy = source->lastCopy;
  if (source->lastCopy) source->lastCopy->nextCopy = copy;
  else source->firstCopy = copy;
  source->lastCopy = copy;
}

void transferGroupCopy(BackendState* state, GroupCopy* copy, std::uint32_t temporary, HwInstruction* reader,
                       std::uint32_t readerSource, std::int32_t readerPosition) {
  GroupCopySource* source = copy->source;
  RegisterGroup* node = findOrCreateRegisterGroupNode(state, temporary);
  if (node->copy != nullptr || copy->node == nullptr || copy->node->copy != copy) raiseBackendErrorInCore(state);
  GroupCopy* moved = allocateBackendArray<GroupCopy>(state, 1);
  *moved = GroupCopy{source, reader, readerSource, readerPosition, node, source->lastCopy, nullptr};
  if (source->lastCopy) source->lastCopy->nextCopy = moved;
  else source->firstCopy = moved;
  source->lastCopy = moved;
  node->copy = moved;
  if (copy->previousCopy) copy->previousCopy->nextCopy = copy->nextCopy;
  else source->firstCopy = copy->nextCopy;
  if (copy->nextCopy) copy->nextCopy->previousCopy = copy->previousCopy;
  else source->lastCopy = copy->previousCopy;
  copy->node->copy = nullptr;
  freeBackendBlock(state, copy);
}

void insertGroupCopy(BackendState* state, GroupCopyMap* map, HwInstruction* inst, HwInstruction* copyInstruction,
                     std::uint32_t copyDestinationIndex, std::uint32_t copyTemporary,
                     std::uint32_t copySourceIndex, const HwArgument* copiedArgument,
                     std::uint32_t instructionSource) {
  if (instructionSource >= inst->sourceCount) raiseBackendErrorInCore(state);
  const std::uint32_t format = inst->sources[instructionSource].dataFormat;
  if (copyInstruction != nullptr) {
    const HwArgument copied = *copiedArgument;
    setSourceArgument(state, copyInstruction, copySourceIndex, &copied);
    setDestinationRegister(state, copyInstruction, copyDestinationIndex, REG_TEMPORARY, copyTemporary, format);
    if (map != nullptr)
      recordGroupCopy(state, map, &copyInstruction->destinations[copyDestinationIndex], &copied, inst,
                      instructionSource, map->position);
  }
  setSourceRegister(state, inst, instructionSource, REG_TEMPORARY, copyTemporary, format);
}

void copyArrayMemberToNewTemporary(BackendState* state, RegisterArray* array, std::uint32_t element,
                                   HwInstruction* inst, std::uint32_t destinationIndex, std::uint32_t sourceIndex) {
  if (element >= array->count) raiseBackendErrorInCore(state);
  const std::uint32_t format = elementFormat(array, element);
  HwArgument fresh;
  makeTemporaryArgument(state, format, &fresh);
  // An element placed away from its block's end is also read by the placeholder (opcode
  // 255) that marks the place; the placeholder reads the copy from now on.
  RegisterChain* chain = array->elementEntries[element].chain;
  if (array->placementCodes != nullptr && array->placementCodes[element] != 0 && chain != nullptr) {
    for (ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
      if (entry->kind != ENTRY_SOURCE) continue;
      const HwInstruction* owner = getChainEntryInstruction(entry);
      if (owner == nullptr || owner->opcode != PLACEMENT_MARK) continue;
      rewriteArgumentRegister(state, chain, entry, &fresh);
      break;
    }
  }
  const std::uint32_t old = array->elementNumbers[element];
  setDestination(state, inst, destinationIndex, &fresh);
  setSourceRegister(state, inst, sourceIndex, REG_TEMPORARY, old, format);
  ChainEntry* entry = &array->elementEntries[element];
  if (entry->chain != nullptr) removeChainEntry(state, entry);
  if (chainsKeptForType(state, REG_TEMPORARY)) {
    if (array->usesFlag) addChainUse(state, entry, REG_TEMPORARY, fresh.registerNumber);
    else addChainDefinition(state, entry, REG_TEMPORARY, fresh.registerNumber);
  }
  array->elementNumbers[element] = fresh.registerNumber;
}

void bindRegisterArrayGroup(BackendState* state, RegisterArray* array) {
  if (array->elementType != REG_TEMPORARY || array->count == 0) return;
  const std::uint32_t count = array->count;
  std::uint32_t* conflicts = nullptr;
  std::uint32_t* soleUses = nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t m = array->elementNumbers[i];
    bool conflict = false;
    for (std::uint32_t j = 0; j < i && !conflict; ++j) conflict = array->elementNumbers[j] == m;
    const RegisterGroup* node = findRegisterGroupNode(state, m);
    if (node != nullptr && node->array != nullptr) {
      conflict = true;
      if (node->array->program == REGISTER_ARRAY_MAIN_PROGRAM && array->program == REGISTER_ARRAY_SECONDARY_PROGRAM)
        raiseBackendErrorInCore(state);
      // An element defined by another array and read only here can be copied once, at
      // the start of the program. (Before the phase split no phase function exists.)
      if (node->array->usesFlag == 0) setBit(state, &soleUses, count, i);
    }
    if (conflict) setBit(state, &conflicts, count, i);
  }
  if (conflicts != nullptr) makeArrayCopies(state, array, conflicts, soleUses);
  freeBackendBlock(state, conflicts);
  freeBackendBlock(state, soleUses);

  RegisterGroup* previous = nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t m = array->elementNumbers[i];
    RegisterGroup* node = findOrCreateRegisterGroupNode(state, m);
    if (node->array != nullptr) raiseBackendErrorInCore(state);
    node->array = array;
    node->arrayIndex = static_cast<std::int32_t>(i);
    if (previous != nullptr) {
      if (m == previous->registerNumber || !areArrayElementsAdjacent(previous, node) ||
          !linkGroupNodes(state, previous->registerNumber, previous, m, node, false, false))
        raiseBackendErrorInCore(state);
    }
    if (array->backing.registerNumber != UNPLACED) {
      const std::uint32_t alignment = ((i + array->backing.registerNumber) & 1) ? GROUP_ALIGN_ODD : GROUP_ALIGN_EVEN;
      if (node->alignment != 0 && node->alignment != alignment) raiseBackendErrorInCore(state);
      node->alignment = alignment;
    }
    previous = node;
  }
}

void buildRegisterGroups(BackendState* state) {
  state->flags2 |= STATE2_GROUPS_BUILT;
  createRegisterGroupMap(state);
  linkIndexableArrays(state);
  for (std::uint32_t program : {REGISTER_ARRAY_SECONDARY_PROGRAM, REGISTER_ARRAY_MAIN_PROGRAM}) {
    for (RegisterArray* array = *getRegisterArrayList(state, program).head; array;) {
      RegisterArray* next = array->next;
      bindRegisterArrayGroup(state, array);
      array = next;
    }
  }
  alignInputSlotArrays(state);
  forEachBlock(state, nullptr, groupBlockOperandsCallback, 1, nullptr);
}

void groupBlockOperands(BackendState* state, HwBlock* block) {
  GroupCopyMap* map = createGroupCopyMap(state);
  std::int32_t p = 0;
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    HwInstruction* next = inst->blockNext;
    map->position = p;
    if (groupInstructionOperands(state, map, inst)) {
      // The split put its pieces after the instruction; they are visited next.
      ++p;
      inst = next;
      continue;
    }
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
      if (inst->destinations[d].registerType == REG_TEMPORARY)
        freeGroupCopies(state, map, REG_TEMPORARY, inst->destinations[d].registerNumber);
    ++p;
    inst = next;
  }
  destroyGroupCopyMap(state, map);
}

bool groupInstructionOperands(BackendState* state, GroupCopyMap* map, HwInstruction* inst) {
  if (!(inst->flags & INST_NO_DESTINATION_GROUPING)) {
    RegisterGroupList groups;
    listMultiRegisterDestinations(state, inst, &groups);
    for (std::uint32_t g = 0; g < groups.count; ++g) {
      bool remove = false;
      bool merge = false;
      handleDestinationGroup(state, inst, groups.groups[g], &remove, &merge);
      if (remove) {
        HwBlock* block = inst->block;
        if (block == nullptr) raiseBackendErrorInCore(state);
        removeInstruction(state, block, inst);
        freeInstruction(state, inst);
        return true;
      }
    }
  }
  groupSourceOperands(state, map, inst);
  return false;
}

void groupInstructionSources(BackendState* state, HwInstruction* inst) {
  RegisterGroupList groups;
  listMultiRegisterSources(state, inst, &groups);
  for (std::uint32_t g = 0; g < groups.count; ++g) groupSourceRun(state, inst, groups.groups[g]);
}

void handleDestinationGroup(BackendState* state, HwInstruction* inst, const RegisterGroupEntry& group,
                            bool* removeOut, bool* mergeOut) {
  *removeOut = false;
  *mergeOut = false;
  const std::uint32_t first = group.firstArgument;
  const std::uint32_t count = group.registerCount;
  if (count == 0 || (count == 1 && group.flag == 0)) return;
  if (first + count > inst->destinationCount) raiseBackendErrorInCore(state);
  if (inst->destinations[first].registerType == REG_BLOCK_LOCAL) return;
  if (canArgumentsFormGroupWithinLimit(state, inst, count, &inst->destinations[first], group.flag, false)) {
    groupArgumentRegisters(state, &inst->destinations[first], count, group.flag);
    return;
  }
  // The registers as they stand cannot form the run: the instruction writes fresh
  // consecutive temporaries and moves give the old registers their values.
  copyOutDestinationGroup(state, inst, group);
}

void copyOutDestinationGroup(BackendState* state, HwInstruction* inst, const RegisterGroupEntry& group) {
  HwBlock* block = inst->block;
  if (block == nullptr) raiseBackendErrorInCore(state);
  const std::uint32_t first = group.firstArgument;
  const std::uint32_t count = group.registerCount;
  if (first + count > inst->destinationCount) raiseBackendErrorInCore(state);
  for (std::uint32_t d = first; d < first + count; ++d) {
    const HwArgument old = inst->destinations[d];
    const std::uint32_t format = old.dataFormat;
    const std::uint32_t written = inst->writeMasks[d];
    const std::uint32_t live = inst->liveMasks[d];
    HwArgument fresh;
    makeTemporaryArgument(state, format, &fresh);
    if ((live & written) == 0) {
      if (inst->preservedSources[d] != nullptr) {
        HwInstruction* move = createInstruction(state);
        setOpcodeWithDestinations(state, move, 1, 1);
        copyPredicate(state, move, inst);
        setDestination(state, move, 0, &old);
        const HwArgument kept = *inst->preservedSources[d];
        setSourceArgument(state, move, 0, &kept);
        insertInstructionAfter(state, block, move, inst);
      }
      setDestination(state, inst, d, &fresh);
      continue;
    }
    // A move that keeps live channels it does not write must be a masked move.
    HwInstruction* move = createInstruction(state);
    if ((live & ~written) != 0) convertToMaskedMove(state, move);
    else setOpcodeWithDestinations(state, move, 1, 1);
    copyPredicate(state, move, inst);
    setDestination(state, move, 0, &old);
    move->writeMasks[0] = written;
    move->liveMasks[0] = live;
    if (inst->preservedSources[d] != nullptr) {
      const HwArgument kept = *inst->preservedSources[d];
      setPreservedSource(state, move, 0, &kept);
      setPreservedSource(state, inst, d, nullptr);
    }
    setSourceRegister(state, move, 0, REG_TEMPORARY, fresh.registerNumber, format);
    insertInstructionAfter(state, block, move, inst);
    setDestination(state, inst, d, &fresh);
    inst->liveMasks[d] = live & written;
  }
  if (count > MAX_GROUP_ARGUMENTS) raiseBackendErrorInCore(state);
  linkArgumentRun(state, &inst->destinations[first], count, group.flag);
}

void groupSourceRun(BackendState* state, HwInstruction* inst, const RegisterGroupEntry& group) {
  const std::uint32_t first = group.firstArgument;
  const std::uint32_t count = group.registerCount;
  if (count == 0) return;
  if (first + count > inst->sourceCount) raiseBackendErrorInCore(state);
  const HwArgument& head = inst->sources[first];
  if (head.registerType == REG_TEMPORARY) {
    linkArgumentRun(state, &inst->sources[first], count, group.flag);
  } else if (head.registerType == REG_ARRAY_ELEMENT && group.flag != 0) {
    if (head.registerNumber >= state->indexableArrayCount || state->indexableArrays == nullptr ||
        state->indexableArrays[head.registerNumber] == nullptr)
      raiseBackendErrorInCore(state);
    const IndexableArray* array = state->indexableArrays[head.registerNumber];
    setGroupAlignment(state, findOrCreateRegisterGroupNode(state, array->baseNumber), group.flag, true);
  }
}

}  // namespace vorna
