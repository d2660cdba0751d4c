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
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/OperandRegisterGroups.h"
#include "machine/ChainEntryMoves.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"
#include "machine/RegisterChain.h"
#include "machine/ChainQueries.h"
#include "machine/RedBlackTree.h"
#include "regalloc/BlockLocalAllocation.h"
#include "regalloc/InputSlots.h"
#include "machine/vector/SwizzleSupport.h"
#include "machine/vector/VectorModel.h"
#include "vector/passes/ExpansionHandlers.h"

namespace vorna {

namespace {

// Builds the links that make temporaries take consecutive hardware registers, and rewrites
// instructions whose operands cannot form such runs. buildRegisterGroups creates the group map,
// links the indexable arrays, binds the register arrays, aligns the input slot arrays and then
// walks the blocks, so operands are grouped against records that already carry array places and
// parities. For a destination run the walk tries, in order, linking the registers as they stand,
// writing the other channel of a pair, splitting the instruction and copying results out of fresh
// temporaries. A GroupCopyMap lives for one block and is shared with the source grouping; its
// copies and the group records point at each other, so both sides must be updated together.
constexpr std::uint32_t STATE2_GROUPS_BUILT = 0x4;
// An instruction with this flag skips handleDestinationGroup, but its sources are still grouped.
constexpr std::uint32_t INST_NO_DESTINATION_GROUPING = 0x800;
// The backing register number of an array without a fixed place. It must be tested before any
// parity is taken from the number.
constexpr std::uint32_t UNPLACED = 0xFFFFFFFFu;
// A swizzle holds three bits per channel, channel 0 lowest. 0x688 therefore reads as selectors 0,
// 1, 2, 3, each channel taking itself.
constexpr std::uint32_t IDENTITY_SWIZZLE = 0x688;
// Index of the parameter word that holds a vector move's format. Two moves merge only if this word
// is equal in both.
constexpr std::uint32_t VECTOR_FORMAT_WORD = 12;

// Orders by type first and number second. The list pointers take no part, so a key with null lists
// finds the stored record. Comparing instead of subtracting keeps the order right for unsigned
// numbers that lie far apart.
int compareCopySources(const void* a, const void* b) {
  const auto* x = static_cast<const GroupCopySource*>(a);
  const auto* y = static_cast<const GroupCopySource*>(b);
  if (x->registerType != y->registerType) return x->registerType < y->registerType ? -1 : 1;
  if (x->registerNumber != y->registerNumber) return x->registerNumber < y->registerNumber ? -1 : 1;
  return 0;
}

// Frees the copies of one source; each must belong to it and be pointed at by its record.
void freeCopiesOf(void* context, void* record) {
  // Runs as the tree's callback, both when one source is removed and when the whole tree is
  // destroyed. The group records outlive the copies, so each record's pointer is cleared before
  // its copy is freed.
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

// An array without a format table holds plain words.
std::uint32_t elementFormat(const RegisterArray* array, std::uint32_t i) {
  return array->elementFormats ? array->elementFormats[i] : FORMAT_WORD;
}

// A null set counts as empty, so callers need not allocate one before asking. Element 37, for
// example, is bit 5 of word 1.
bool bitSet(const std::uint32_t* bits, std::uint32_t i) { return bits && ((bits[i / 32] >> (i % 32)) & 1) != 0; }

void setBit(BackendState* state, std::uint32_t** bits, std::uint32_t count, std::uint32_t i) {
  // The set is allocated on the first mark, so a null pointer afterwards means that nothing was
  // marked. Rounding up gives 33 elements two words. The other bits are read later without being
  // written, so this relies on the allocation being cleared.
  if (*bits == nullptr) *bits = allocateBackendArray<std::uint32_t>(state, (count + 31) / 32);
  (*bits)[i / 32] |= 1u << (i % 32);
}

// Copies hoisted to the entry block keep element order: after those already made there
// for this array.
struct HoistCursor {
  // The last copy hoisted for the current array, or null before the first. It belongs to one
  // makeArrayCopies call and does not carry over to the next array.
  HwInstruction* last = nullptr;
};

void placeArrayCopy(BackendState* state, RegisterArray* array, std::uint32_t i, bool hoist, HwInstruction* copy,
                    HoistCursor* cursor) {
  // A copy that is not hoisted goes to the end of the block that getRegisterArrayBlock names for
  // this element.
  if (!hoist) {
    appendInstruction(state, getRegisterArrayBlock(state, array, i), copy);
    return;
  }
  if (state->mainFunction == nullptr || state->mainFunction->entryBlock == nullptr) raiseBackendErrorInCore(state);
  HwBlock* entry = state->mainFunction->entryBlock;
  // The first hoisted copy goes ahead of everything in the entry block, and later ones follow it.
  // Inserting each at the front would reverse the element order.
  if (cursor->last != nullptr) insertInstructionAfter(state, entry, copy, cursor->last);
  else if (entry->firstInstruction != nullptr) insertInstructionBefore(state, entry, copy, entry->firstInstruction);
  else appendInstruction(state, entry, copy);
  cursor->last = copy;
}

// Gives each conflicting element a fresh temporary, so that the element can join this array's run
// without leaving the place it already holds. Two neighbouring elements share one vector move
// where the core and their places allow it.
void makeArrayCopies(BackendState* state, RegisterArray* array, const std::uint32_t* conflicts,
                     const std::uint32_t* soleUses) {
  // Only an array that reads its elements can be served by copies made beforehand. A conflict in
  // an array that defines its elements therefore ends in this error.
  if (array->usesFlag != 1) raiseBackendErrorInCore(state);
  // Hoisting targets the main function's entry block, so only arrays of the main program qualify.
  const bool hoistable = array->program == REGISTER_ARRAY_MAIN_PROGRAM;
  HoistCursor cursor;
  for (std::uint32_t i = 0; i < array->count;) {
    if (!bitSet(conflicts, i)) {
      ++i;
      continue;
    }
    // A pair must start at an even hardware register, have both elements in conflict and place
    // both at the same point. With the backing at register 4, elements 2 and 3 fall on 6 and 7 and
    // can pair, while elements 1 and 2 fall on 5 and 6 and cannot. The format test looks at
    // element 0 and stands for the whole array.
    const bool pair = hasCoreFeature(state->core, 27) && ((array->backing.registerNumber + i) & 1) == 0 &&
                      elementFormat(array, 0) <= FORMAT_PACKED && i + 1 < array->count && bitSet(conflicts, i + 1) &&
                      (array->placementCodes == nullptr || array->placementCodes[i] == array->placementCodes[i + 1]);
    HwInstruction* copy = createInstruction(state);
    if (pair) {
      setOpcodeWithDestinations(state, copy, HwOpcode::VECTOR_MOVE, 2);
      resetSourceArgument(state, copy, 0);
      // The two elements go into sources 1 and 2 of the vector move. Sources 0, 3 and 4 are unused
      // and are reset around them.
      copyArrayMemberToNewTemporary(state, array, i, copy, 0, 1);
      copyArrayMemberToNewTemporary(state, array, i + 1, copy, 1, 2);
      resetSourceArgument(state, copy, 3);
      resetSourceArgument(state, copy, 4);
      paramWords(copy)[0] = IDENTITY_SWIZZLE;
      // The format is taken from destination 0, so this must come after
      // copyArrayMemberToNewTemporary has filled that destination.
      paramWords(copy)[VECTOR_FORMAT_WORD] = copy->destinations[0].dataFormat;
      // One instruction can stand in one place only, so the pair is hoisted only when both
      // elements may be.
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
    // Records are created even for an array of one element, which gives groupSourceRun a record to
    // align later.
    RegisterGroup* previous = findOrCreateRegisterGroupNode(state, first);
    for (std::uint32_t t = first + 1; t < first + array->elementCount; ++t) {
      RegisterGroup* node = findOrCreateRegisterGroupNode(state, t);
      // Two records may be linked when neither belongs to a register array, or when both do and
      // their places are adjacent. If just one belongs to an array, the pair stays unlinked.
      const bool allowed = (previous->array == nullptr && node->array == nullptr) ||
                           (previous->array != nullptr && node->array != nullptr &&
                            areArrayElementsAdjacent(previous, node));
      // The answer is ignored on purpose: a refused link changes nothing, and the run just breaks
      // at this point.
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
  // The slot arrays are looked up through element 0 alone, so this step must run after
  // bindRegisterArrayGroup has created their records.
  const ProgramInterface* interface = state->programInterface;
  auto alignElementZero = [state](const RegisterArray* array) {
    if (array->elementType != REG_TEMPORARY || array->count == 0) raiseBackendErrorInCore(state);
    RegisterGroup* node = findRegisterGroupNode(state, array->elementNumbers[0]);
    // Step 3 bound every temporary array; a slot array without a record was never bound.
    if (node == nullptr) raiseBackendErrorInCore(state);
    // The alignment is passed as not required, unlike the operand alignment that groupSourceRun
    // sets.
    setGroupAlignment(state, node, GROUP_ALIGN_EVEN, false);
  };
  for (const InputSlot* slot = interface->slotHead; slot; slot = slot->next) {
    if (slot->array == nullptr || slot->registerCount != slot->array->count) raiseBackendErrorInCore(state);
    // A slot of a single register has no pair to line up and keeps whatever alignment it has.
    if (slot->registerCount > 1) alignElementZero(slot->array);
  }
  // The first merge array is aligned even if it has one element; the register count test applies
  // to slots only.
  if (interface->mergeArrays[0] != nullptr) alignElementZero(interface->mergeArrays[0]);
}

void groupBlockOperandsCallback(BackendState* state, HwBlock* block, void*) { groupBlockOperands(state, block); }

bool allTemporaries(const HwArgument* arguments, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i)
    if (arguments[i].registerType != REG_TEMPORARY) return false;
  return true;
}

// Links operands that are already known to be suitable. A run whose first operand is not a
// temporary is ignored, but one that starts with a temporary and then changes type is an error.
void linkArgumentRun(BackendState* state, const HwArgument* arguments, std::uint32_t count, std::uint32_t alignment) {
  // The numbers are gathered in a fixed array on the stack, so this check must stand before the
  // loop that fills it.
  if (count > MAX_GROUP_ARGUMENTS) raiseBackendErrorInCore(state);
  if (count == 0 || arguments[0].registerType != REG_TEMPORARY) return;
  if (!allTemporaries(arguments, count)) raiseBackendErrorInCore(state);
  std::uint32_t numbers[MAX_GROUP_ARGUMENTS];
  for (std::uint32_t i = 0; i < count; ++i) numbers[i] = arguments[i].registerNumber;
  linkRegisterRun(state, numbers, count, alignment);
}

}  // namespace

GroupCopyMap* createGroupCopyMap(BackendState* state) {
  // The position is not set here. groupBlockOperands writes it before each instruction, and
  // insertGroupCopy reads it when it records a copy.
  GroupCopyMap* map = allocateBackendArray<GroupCopyMap>(state, 1);
  map->tree = createRbTree(state, sizeof(GroupCopySource), compareCopySources);
  return map;
}

void destroyGroupCopyMap(BackendState* state, GroupCopyMap* map) {
  if (map == nullptr) return;
  // The callback also clears the copy pointer of every group record involved, so the next block
  // starts with records that hold no copy.
  destroyRbTreeWithCallback(state, map->tree, freeCopiesOf, state);
  freeBackendBlock(state, map);
}

GroupCopySource* findGroupCopySource(const GroupCopyMap* map, std::uint32_t registerType,
                                     std::uint32_t registerNumber) {
  // The key's lists stay null because the comparison does not look at them.
  const GroupCopySource key{registerType, registerNumber, nullptr, nullptr};
  return static_cast<GroupCopySource*>(findInRbTree(map->tree, &key));
}

// Forgets the copies of a register once its value changes, since a later instruction would
// otherwise reuse a temporary holding the old value. A null map and a register without copies are
// both accepted.
void freeGroupCopies(BackendState* state, GroupCopyMap* map, std::uint32_t registerType,
                     std::uint32_t registerNumber) {
  if (map == nullptr || findGroupCopySource(map, registerType, registerNumber) == nullptr) return;
  const GroupCopySource key{registerType, registerNumber, nullptr, nullptr};
  removeFromRbTree(state, map->tree, &key, freeCopiesOf, state);
}

// Notes that a temporary holds a copy of a register, so that later instructions of the block can
// find it. The new copy goes to the end of its source's list, which keeps the list in the order of
// recording.
void recordGroupCopy(BackendState* state, GroupCopyMap* map, const HwArgument* copyDestination,
                     const HwArgument* copiedArgument, HwInstruction* reader, std::uint32_t readerSource,
                     std::int32_t readerPosition) {
  if (copyDestination->registerType != REG_TEMPORARY) raiseBackendErrorInCore(state);
  GroupCopySource* source = findGroupCopySource(map, copiedArgument->registerType, copiedArgument->registerNumber);
  if (source == nullptr) {
    const GroupCopySource fresh{copiedArgument->registerType, copiedArgument->registerNumber, nullptr, nullptr};
    // The copies must point at the record the tree returns, because the local one is gone when
    // this block ends.
    source = static_cast<GroupCopySource*>(insertIntoRbTree(state, map->tree, &fresh));
  }
  RegisterGroup* node = findOrCreateRegisterGroupNode(state, copyDestination->registerNumber);
  // A temporary can stand for one copied register only, so a record that already has a copy is an
  // error.
  if (node->copy != nullptr) raiseBackendErrorInCore(state);
  GroupCopy* copy = allocateBackendArray<GroupCopy>(state, 1);
  copy->source = source;
  copy->reader = reader;
  copy->readerSource = readerSource;
  copy->readerPosition = readerPosition;
  copy->node = node;
  copy->dataFormat = copyDestination->dataFormat;
  node->copy = copy;
  // The next pointer is not written here, so the end of the list relies on the allocation being
  // cleared.
  copy->previousCopy = source->lastCopy;
  if (source->lastCopy) source->lastCopy->nextCopy = copy;
  else source->firstCopy = copy;
  source->lastCopy = copy;
}

// Moves a recorded copy to another temporary and reader while keeping its source and format. The
// old copy is freed, so callers must not use that pointer afterwards.
void transferGroupCopy(BackendState* state, GroupCopy* copy, std::uint32_t temporary, HwInstruction* reader,
                       std::uint32_t readerSource, std::int32_t readerPosition) {
  GroupCopySource* source = copy->source;
  RegisterGroup* node = findOrCreateRegisterGroupNode(state, temporary);
  // The target temporary must hold no copy yet. This also rules out moving a copy onto the
  // temporary it already has.
  if (node->copy != nullptr || copy->node == nullptr || copy->node->copy != copy) raiseBackendErrorInCore(state);
  GroupCopy* moved = allocateBackendArray<GroupCopy>(state, 1);
  *moved = GroupCopy{source, reader, readerSource, readerPosition, node, copy->dataFormat, source->lastCopy, nullptr};
  if (source->lastCopy) source->lastCopy->nextCopy = moved;
  else source->firstCopy = moved;
  source->lastCopy = moved;
  node->copy = moved;
  // The new copy was appended before the old one is taken out, so the list is never empty in
  // between. If the old copy was the only entry, its next is the new one: the new one's previous
  // becomes null, and it ends up both first and last.
  if (copy->previousCopy) copy->previousCopy->nextCopy = copy->nextCopy;
  else source->firstCopy = copy->nextCopy;
  if (copy->nextCopy) copy->nextCopy->previousCopy = copy->previousCopy;
  else source->lastCopy = copy->previousCopy;
  copy->node->copy = nullptr;
  freeBackendBlock(state, copy);
}

// Makes a source of the instruction read a copy temporary. With a copy instruction given, that
// instruction is also filled in and the copy recorded. Without one, the temporary is expected to
// hold the value already and only the source changes.
void insertGroupCopy(BackendState* state, GroupCopyMap* map, HwInstruction* inst, HwInstruction* copyInstruction,
                     std::uint32_t copyDestinationIndex, std::uint32_t copyTemporary,
                     std::uint32_t copySourceIndex, const HwArgument* copiedArgument,
                     std::uint32_t instructionSource) {
  if (instructionSource >= inst->sourceCount) raiseBackendErrorInCore(state);
  // The format is that of the source being replaced, read before the source is rewritten. The
  // copy's destination and the new operand both take it, so they agree.
  const std::uint32_t format = inst->sources[instructionSource].dataFormat;
  if (copyInstruction != nullptr) {
    // The operand is copied by value first, because the pointer may lead into an operand that the
    // following calls rewrite.
    const HwArgument copied = *copiedArgument;
    setSourceArgument(state, copyInstruction, copySourceIndex, &copied);
    setDestinationRegister(state, copyInstruction, copyDestinationIndex, REG_TEMPORARY, copyTemporary, format);
    if (map != nullptr)
      recordGroupCopy(state, map, &copyInstruction->destinations[copyDestinationIndex], &copied, inst,
                      instructionSource, map->position);
  }
  setSourceRegister(state, inst, instructionSource, REG_TEMPORARY, copyTemporary, format);
}

// Puts a fresh temporary in the array's place for one element and makes the given instruction fill
// it from the old one. The caller sets the opcode first and places the instruction afterwards.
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
      if (owner == nullptr || owner->opcode != HwOpcode::GROUPED_OUTPUT) continue;
      rewriteArgumentRegister(state, chain, entry, &fresh);
      // Rewriting takes the entry off this chain, so the walk must stop here and not follow its
      // next pointer.
      break;
    }
  }
  // The old number is saved because the copy still has to read it, while the array forgets it at
  // the end of the function.
  const std::uint32_t old = array->elementNumbers[element];
  setDestination(state, inst, destinationIndex, &fresh);
  setSourceRegister(state, inst, sourceIndex, REG_TEMPORARY, old, format);
  ChainEntry* entry = &array->elementEntries[element];
  // The array's own reference moves from the old temporary's chain to the fresh one's. It is
  // entered as a use or a definition according to the array's flag, and only where chains are kept
  // for temporaries.
  if (entry->chain != nullptr) removeChainEntry(state, entry);
  if (chainsKeptForType(state, REG_TEMPORARY)) {
    if (array->usesFlag) addChainUse(state, entry, REG_TEMPORARY, fresh.registerNumber);
    else addChainDefinition(state, entry, REG_TEMPORARY, fresh.registerNumber);
  }
  array->elementNumbers[element] = fresh.registerNumber;
}

// Gives the parity of the hardware register an element will take. With the backing at register 5,
// element 2 falls on 7 and is odd.
std::uint32_t registerArrayElementAlignment(BackendState* state, const RegisterArray* array, std::uint32_t i) {
  std::uint32_t first = array->backing.registerNumber;
  if (first == UNPLACED) {
    const ProgramInterface* interface = state->programInterface;
    // A fragment program's primary output array counts as starting at register 0 even while
    // unplaced, so its element 1 is odd. Other unplaced arrays impose no parity.
    const bool colour = interface != nullptr && interface->primaryOutputArray == array && state->description != nullptr &&
                        state->description->getProgramKind() == PROGRAM_KIND_FRAGMENT;
    if (!colour) return GROUP_ALIGN_NONE;
    first = 0;
  }
  return ((first + i) & 1) != 0 ? GROUP_ALIGN_ODD : GROUP_ALIGN_EVEN;
}

// Makes the elements of one array a single linked run, each record knowing its array and index.
// The first loop finds elements that cannot join as they are, copies replace those, and the second
// loop links. Failure to link after that is an error, not a fallback.
void bindRegisterArrayGroup(BackendState* state, RegisterArray* array) {
  if (array->elementType != REG_TEMPORARY || array->count == 0) return;
  const std::uint32_t count = array->count;
  std::uint32_t* conflicts = nullptr;
  std::uint32_t* soleUses = nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t m = array->elementNumbers[i];
    bool conflict = false;
    // A temporary can take only one place in the run. With elements 7, 9, 7 the third is marked
    // and gets a copy, while the first keeps the original.
    for (std::uint32_t j = 0; j < i && !conflict; ++j) conflict = array->elementNumbers[j] == m;
    const RegisterGroup* node = findRegisterGroupNode(state, m);
    if (node != nullptr && node->array != nullptr) {
      conflict = true;
      // The secondary program's arrays must be bound before those of the main program. Finding the
      // opposite order here is an error.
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
    // The number is read again because makeArrayCopies may have replaced it. After the copies no
    // element may belong to an array, which the check below enforces.
    const std::uint32_t m = array->elementNumbers[i];
    RegisterGroup* node = findOrCreateRegisterGroupNode(state, m);
    if (node->array != nullptr) raiseBackendErrorInCore(state);
    // Array and index are filled in before areArrayElementsAdjacent is asked about this record.
    node->array = array;
    node->arrayIndex = static_cast<std::int32_t>(i);
    if (previous != nullptr) {
      if (m == previous->registerNumber || !areArrayElementsAdjacent(previous, node) ||
          !linkGroupNodes(state, previous->registerNumber, previous, m, node, false, false))
        raiseBackendErrorInCore(state);
    }
    // Each element gets its own parity from its place, so neighbours alternate. A parity already
    // on the record must match, because an array's place cannot give way.
    if (const std::uint32_t alignment = registerArrayElementAlignment(state, array, i); alignment != GROUP_ALIGN_NONE) {
      if (node->alignment != 0 && node->alignment != alignment) raiseBackendErrorInCore(state);
      node->alignment = alignment;
    }
    previous = node;
  }
}

void buildRegisterGroups(BackendState* state) {
  state->flags2 |= STATE2_GROUPS_BUILT;
  // The map must exist before any of the steps below, since all of them look up or create records
  // in it.
  createRegisterGroupMap(state);
  linkIndexableArrays(state);
  // The secondary program goes first. A temporary used by arrays of both programs is then claimed
  // by the secondary one, and the main one takes a copy, as bindRegisterArrayGroup requires.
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

// Visits the instructions of one block in order, with a copy map that starts empty and is
// destroyed at the end. Grouping may remove, split or merge the current instruction, so the walk
// saves its neighbours before calling anything.
void groupBlockOperands(BackendState* state, HwBlock* block) {
  GroupCopyMap* map = createGroupCopyMap(state);
  std::int32_t p = 0;
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    HwInstruction* next = inst->blockNext;
    HwInstruction* previous = inst->blockPrevious;
    // The position counts visits, not instructions of the original block: each piece of a split is
    // visited and gets a number of its own.
    map->position = p;
    bool merge = false;
    if (groupOperandsReportingMerge(state, map, inst, &merge)) {
      // The split put its pieces where the instruction was; they are visited next.
      next = previous ? previous->blockNext : block->firstInstruction;
      ++p;
      inst = next;
      continue;
    }
    // A successful merge frees the current instruction. The saved next instruction lies behind the
    // merged move, so the merged move itself is not visited.
    if (merge && mergeSplitVectorMoves(state, inst)) {
      ++p;
      inst = next;
      continue;
    }
    // Copies are dropped after the instruction's own operands are grouped, because it still reads
    // the old values. From here on, copies of the registers it writes are out of date.
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
      if (inst->destinations[d].registerType == REG_TEMPORARY)
        freeGroupCopies(state, map, REG_TEMPORARY, inst->destinations[d].registerNumber);
    ++p;
    inst = next;
  }
  destroyGroupCopyMap(state, map);
}

// For callers that do not merge moves. True means that the instruction was replaced and freed.
bool groupInstructionOperands(BackendState* state, GroupCopyMap* map, HwInstruction* inst) {
  bool merge = false;
  return groupOperandsReportingMerge(state, map, inst, &merge);
}

// Groups destinations before sources, because handling a destination can change which channels the
// sources supply. When it answers true the instruction has been freed and its sources were not
// grouped; its replacements have to be visited in their turn.
bool groupOperandsReportingMerge(BackendState* state, GroupCopyMap* map, HwInstruction* inst, bool* mergeOut) {
  *mergeOut = false;
  if (!(inst->flags & INST_NO_DESTINATION_GROUPING)) {
    RegisterGroupList groups;
    listMultiRegisterDestinations(state, inst, &groups);
    for (std::uint32_t g = 0; g < groups.count; ++g) {
      bool remove = false;
      bool merge = false;
      handleDestinationGroup(state, inst, groups.groups[g], &remove, &merge);
      *mergeOut = *mergeOut || merge;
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

// Links or aligns the source runs as they stand. No copy map takes part and no copy is made.
void groupInstructionSources(BackendState* state, HwInstruction* inst) {
  RegisterGroupList groups;
  listMultiRegisterSources(state, inst, &groups);
  for (std::uint32_t g = 0; g < groups.count; ++g) groupSourceRun(state, inst, groups.groups[g]);
}

namespace {

// Marks a destination pair whose first register is left unwritten.
constexpr std::uint32_t SHIFTED_PAIR_WORD = 18;

// The one written destination of a one- or two-register group takes the other register
// of its pair when its parity is wrong and the instruction can write the other channel
// instead. True when done.
bool writeOtherChannelOfPair(BackendState* state, HwInstruction* inst, std::uint32_t count, bool* mergeOut) {
  // The count itself serves as the mark for no written destination found, since it is not a valid
  // index.
  std::uint32_t written = count;
  for (std::uint32_t d = 0; d < count; ++d) {
    if (inst->writeMasks[d] == 0) continue;
    if (written != count) return false;  // several: split instead
    written = d;
  }
  if (written == count) raiseBackendErrorInCore(state);
  const std::uint32_t k = written;
  const HwArgument& destination = inst->destinations[k];
  if (destination.registerType != REG_TEMPORARY || inst->destinations[0].dataFormat != FORMAT_WORD) return false;
  RegisterGroup* node = findRegisterGroupNode(state, destination.registerNumber);
  // Slot 0 writes the even register of a pair and slot 1 the odd one. If slot 0's register is
  // aligned odd, the result has to move to slot 1, and the reverse for slot 1. A register without
  // an alignment needs no move.
  const std::uint32_t wanted = k == 0 ? GROUP_ALIGN_EVEN : GROUP_ALIGN_ODD;
  if (node == nullptr || node->alignment == GROUP_ALIGN_NONE || node->alignment == wanted) return false;
  // This call with true decides whether the sources can follow. The one with false comes at the
  // end, once the destinations have changed places.
  if (!retargetSourceChannels(state, inst, k, 1 - k, true)) return false;
  if (k == 1) {
    // Destination 0 only passes its preserved source through; a move takes that over once
    // the instruction no longer defines it (a temporary has one definition).
    const bool carries = inst->preservedSources[0] != nullptr;
    const HwArgument target = inst->destinations[0];
    const HwArgument kept = carries ? *inst->preservedSources[0] : HwArgument();
    const std::uint32_t carriedLive = inst->liveMasks[0];
    const HwArgument moved = inst->destinations[1];
    const bool hasPreserved = inst->preservedSources[1] != nullptr;
    const HwArgument preserved = hasPreserved ? *inst->preservedSources[1] : HwArgument();
    const std::uint32_t writeMask = inst->writeMasks[1];
    const std::uint32_t liveMask = inst->liveMasks[1];
    // Both destinations are given up before anything takes them over, so no register has two
    // definitions at once. The values needed later were copied out above.
    setPreservedSource(state, inst, 1, nullptr);
    clearDestination(state, inst, 1);
    setPreservedSource(state, inst, 0, nullptr);
    clearDestination(state, inst, 0);
    if (carries) {
      HwInstruction* move = createInstruction(state);
      setOpcodeWithDestinations(state, move, 1, 1);
      copyPredicate(state, move, inst);
      setDestination(state, move, 0, &target);
      setSourceArgument(state, move, 0, &kept);
      move->liveMasks[0] = carriedLive;
      // The move carries the instruction's predicate and stands right behind it, so the old
      // register gets its kept value under the same condition.
      insertInstructionAfter(state, inst->block, move, inst);
    }
    setDestinationCount(state, inst, 1);
    setDestination(state, inst, 0, &moved);
    setPreservedSource(state, inst, 0, hasPreserved ? &preserved : nullptr);
    inst->writeMasks[0] = writeMask;
    inst->liveMasks[0] = liveMask;
  } else {
    // A result in the odd slot needs a register below it in the same run. No destination has been
    // moved yet, so the caller can still try another way.
    if (node->previous == nullptr) return false;
    if (node->previous->alignment != GROUP_ALIGN_EVEN || inst->destinationCount != 1) raiseBackendErrorInCore(state);
    const HwArgument moved = inst->destinations[0];
    const bool hasPreserved = inst->preservedSources[0] != nullptr;
    const HwArgument preserved = hasPreserved ? *inst->preservedSources[0] : HwArgument();
    const std::uint32_t writeMask = inst->writeMasks[0];
    const std::uint32_t liveMask = inst->liveMasks[0];
    setPreservedSource(state, inst, 0, nullptr);
    clearDestination(state, inst, 0);
    setDestinationCount(state, inst, 2);
    HwArgument empty;
    // Slot 0 remains as an empty operand with zero masks. mergeSplitVectorMoves recognises this
    // shape when it looks for the move that writes the lower register.
    empty.registerType = REG_NO_CHANNELS;
    setDestination(state, inst, 0, &empty);
    inst->writeMasks[0] = 0;
    inst->liveMasks[0] = 0;
    setDestination(state, inst, 1, &moved);
    setPreservedSource(state, inst, 1, hasPreserved ? &preserved : nullptr);
    inst->writeMasks[1] = writeMask;
    inst->liveMasks[1] = liveMask;
    paramWords(inst)[SHIFTED_PAIR_WORD] = 1;
  }
  retargetSourceChannels(state, inst, k, 1 - k, false);
  *mergeOut = true;
  return true;
}

// A copy that reads a 32-bit operand from channel x past channel y in a slot that reaches
// one register pair only would need a block-local register, and those were dealt before
// the grouping (a half result reading x to w, which the slot takes whole, leaves a copy
// reading x and z): the instruction then stays whole and its destinations are copied out.
bool readsWordRegistersAcrossPairs(BackendState* state, const HwInstruction* copy, std::uint32_t k) {
  // Each vector source takes VECTOR_SOURCE_ARGUMENTS operands. The type is read from the second of
  // them, the first channel's register.
  const std::uint32_t type = copy->sources[VECTOR_SOURCE_ARGUMENTS * k + 1].registerType;
  return type != REG_BLOCK_LOCAL && type != REG_IMMEDIATE && needsBlockLocalSource(state, copy, k);
}

// Whether a narrowed multiply-add reads a value that is not yet in a block-local register in
// one of the slots that take block-local registers only: a constant that waits for one.
bool readsConstantFromBlockLocalSlot(const HwInstruction* inst) {
  if (inst->opcode != HwOpcode::VECTOR_MULTIPLY_ADD_NARROW) return false;
  // The range covers the second and third vector sources; the first is not tested. The bound on
  // sourceCount stops the loop early for shorter instructions.
  for (std::uint32_t i = VECTOR_SOURCE_ARGUMENTS; i < 3 * VECTOR_SOURCE_ARGUMENTS && i < inst->sourceCount; ++i) {
    const std::uint32_t type = inst->sources[i].registerType;
    if (type != REG_BLOCK_LOCAL && type != REG_IMMEDIATE_VECTOR) return true;
  }
  return false;
}

// One copy of the instruction per written destination, each reading its own channels;
// unwritten destinations with a preserved value get a move. The copies follow the
// instruction, which the caller removes. False (and nothing changed) when a copy's
// swizzles cannot be encoded or a copy's source cannot be read in its slot.
bool splitByDestination(BackendState* state, HwInstruction* inst) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  const std::uint32_t count = inst->destinationCount;
  // Channels per destination register: a word register holds one, the narrower formats two.
  const std::uint32_t step = inst->destinations[0].dataFormat == FORMAT_WORD ? 1 : 2;
  const bool vector = (descriptor.flags0 & OPCODE_VECTOR_SOURCE_GROUPS) != 0;
  const bool swizzledSource = descriptor.paramClass == VECTOR_PARAM_CLASS;
  HwBlock* block = inst->block;
  if (block == nullptr) raiseBackendErrorInCore(state);
  // Moves destination `from` of one instruction into slot `to` of another, with its
  // preserved source and masks.
  auto moveDestination = [&](HwInstruction* a, std::uint32_t from, HwInstruction* b, std::uint32_t to) {
    const HwArgument destination = a->destinations[from];
    const bool hasPreserved = a->preservedSources[from] != nullptr;
    const HwArgument preserved = hasPreserved ? *a->preservedSources[from] : HwArgument();
    setPreservedSource(state, a, from, nullptr);
    clearDestination(state, a, from);
    setDestination(state, b, to, &destination);
    setPreservedSource(state, b, to, hasPreserved ? &preserved : nullptr);
    b->writeMasks[to] = a->writeMasks[from];
    b->liveMasks[to] = a->liveMasks[from];
  };
  // Destinations without a copy keep a null entry, which both loops below test. This relies on the
  // allocation being cleared.
  auto* copies = allocateBackendArray<HwInstruction*>(state, count);
  bool encodable = true;
  std::uint32_t made = 0;
  for (std::uint32_t d = 0; d < count && encodable; ++d, made = d) {
    // A destination with no channel both written and live gets no copy. If it has a preserved
    // value it gets a move further down, otherwise it is dropped.
    if ((inst->writeMasks[d] & inst->liveMasks[d]) == 0) continue;
    HwInstruction* copy = cloneInstruction(state, inst);
    copies[d] = copy;
    // The clone starts with all the original's destinations. They are cleared first, so that the
    // single one it keeps can be moved over without being defined twice.
    for (std::uint32_t j = 0; j < count; ++j) {
      setPreservedSource(state, copy, j, nullptr);
      clearDestination(state, copy, j);
    }
    setDestinationCount(state, copy, 1);
    moveDestination(inst, d, copy, 0);
    // The swizzled forms outside the vector-source opcodes (the fixed-point conversion 199
    // among them) read their one source through the swizzle of word 0: a copy must take its
    // own channels there too.
    if (!vector && !swizzledSource) continue;
    const std::uint32_t sources = vector ? getVectorSourceCount(state, copy) : 1;
    if ((descriptor.flags1 & OPCODE1_SINGLE_VECTOR_DESTINATION) == 0)
      for (std::uint32_t k = 0; k < sources; ++k) {
        const std::uint32_t old = paramWords(inst)[k];
        std::uint32_t rotated = 0;
        // Channel c of the copy takes the selector of channel d * step + c, wrapping at four. For
        // the identity 0x688, destination 1 with step 1 gives selectors 1, 2, 3, 0, which is 0xD1.
        // With step 2 it gives 2, 3, 0, 1, which is 0x21A.
        for (std::uint32_t c = 0; c < 4; ++c) rotated |= ((old >> (3 * ((d * step + c) % 4))) & 7) << (3 * c);
        paramWords(copy)[k] = rotated;
      }
    if (!vector) continue;
    for (std::uint32_t k = 0; k < sources; ++k) {
      // The copy writes fewer channels than the original, so its operands are tidied before the
      // encoding check looks at them.
      clearUnreadTrailingChannels(state, copy, k);
      fillUnsetChannelArguments(state, copy, k);
    }
    Swizzle swizzles[4] = {};
    for (std::uint32_t k = 0; k < sources && k < 4; ++k) swizzles[k] = paramWords(copy)[k];
    encodable = checkSwizzlesSupported(state, copy->opcode, copy, nullptr, swizzles);
    // The copy keeps the encodable forms: a rotated swizzle is often only encodable once
    // its unread channels take the selectors of a listed form.
    if (encodable)
      for (std::uint32_t k = 0; k < sources && k < 4; ++k) paramWords(copy)[k] = swizzles[k];
    for (std::uint32_t k = 0; k < sources && encodable; ++k)
      if (readsWordRegistersAcrossPairs(state, copy, k)) encodable = false;
  }
  if (!encodable) {
    // Every destination goes back where it was.
    for (std::uint32_t d = 0; d < made + 1 && d < count; ++d) {
      if (copies[d] == nullptr) continue;
      moveDestination(copies[d], 0, inst, d);
      freeInstruction(state, copies[d]);
    }
    freeBackendBlock(state, copies);
    return false;
  }
  for (std::uint32_t d = 0; d < count; ++d) {
    HwInstruction* placed = copies[d];
    if (placed == nullptr) {
      if (inst->preservedSources[d] == nullptr) continue;
      placed = createInstruction(state);
      setOpcodeWithDestinations(state, placed, 1, 1);
      copyPredicate(state, placed, inst);
      const HwArgument preserved = *inst->preservedSources[d];
      // The operand, its preserved value and its live mask are read before the original gives them
      // up.
      const HwArgument destination = inst->destinations[d];
      const std::uint32_t live = inst->liveMasks[d];
      setPreservedSource(state, inst, d, nullptr);
      clearDestination(state, inst, d);
      setDestination(state, placed, 0, &destination);
      setSourceArgument(state, placed, 0, &preserved);
      placed->liveMasks[0] = live;
    }
    // Each piece is inserted directly behind the original, so the pieces end up in reverse order:
    // for three destinations, 2, 1, 0.
    insertInstructionAfter(state, block, placed, inst);
  }
  freeBackendBlock(state, copies);
  return true;
}

}  // namespace

// Makes one destination run fit consecutive registers by the cheapest means that works. On return
// the caller must remove the instruction if removeOut is set, and may try to merge it with its
// other half if mergeOut is set.
void handleDestinationGroup(BackendState* state, HwInstruction* inst, const RegisterGroupEntry& group,
                            bool* removeOut, bool* mergeOut) {
  *removeOut = false;
  *mergeOut = false;
  const std::uint32_t first = group.firstArgument;
  const std::uint32_t count = group.registerCount;
  // A single register without an alignment can go anywhere.
  if (count == 0 || (count == 1 && group.flag == 0)) return;
  if (first + count > inst->destinationCount) raiseBackendErrorInCore(state);
  if (inst->destinations[first].registerType == REG_BLOCK_LOCAL) return;
  if (canArgumentsFormGroupWithinLimit(state, inst, count, &inst->destinations[first], group.flag, false)) {
    groupArgumentRegisters(state, &inst->destinations[first], count, group.flag);
    return;
  }
  // An instruction that writes its registers in pairs cannot be cut into one-register
  // pieces, nor copied once per register when it reads a constant from a block-local
  // register (one is free across the instruction, not one for each copy): their results
  // go to fresh registers, as below.
  const bool splittable = (getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_FORMAT) != 0 &&
                          !writesWordRegisterPairs(state, inst);
  // Shifting the result to the other channel needs no extra copy of the instruction, so it is
  // tried before a split. It makes sense only for a run with an alignment that starts at
  // destination 0.
  if (splittable && group.flag != 0 && first == 0 && (count == 1 || count == 2) &&
      writeOtherChannelOfPair(state, inst, count, mergeOut))
    return;
  if (splittable && count > 1 && inst->opcode != HwOpcode::VECTOR_TEST &&
      inst->opcode != HwOpcode::VECTOR_TWO_DESTINATION_GROUPS && !readsConstantFromBlockLocalSlot(inst)) {
    // A split replaces the whole instruction, so the run must cover all of its destinations.
    if (first != 0 || count != inst->destinationCount) raiseBackendErrorInCore(state);
    if (splitByDestination(state, inst)) {
      *removeOut = true;
      return;
    }
  }
  // The registers as they stand cannot form the run: the instruction writes fresh
  // consecutive temporaries and moves give the old registers their values.
  copyOutDestinationGroup(state, inst, group);
}

// A predicated instruction whose only result now goes to a fresh temporary, read by the
// move under the same predicate, may as well run always: the fresh register is then
// written whole, and no old value of it is ever kept.
bool fitsUnconditionally(BackendState* state, const HwInstruction* inst) {
  // An unpredicated instruction has nothing to gain. One with several destinations or a chained
  // successor keeps its predicate.
  if (isUnpredicated(inst) || inst->destinationCount != 1 || inst->chainedNext != nullptr) return false;
  const std::uint32_t effects = OPCODE_ORDERING_EFFECT | (1u << 5) | (1u << 6);
  return (getOpcodeDescriptor(state, inst->opcode).flags0 & effects) == 0;
}

// The last resort, which does not depend on how the old registers are linked. Each destination
// becomes a fresh temporary, a move behind the instruction restores the old register, and the
// fresh temporaries are linked as the run.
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
    // On the vector core channel 3 of a fixed-point pair lives in the pair's second
    // register, which the next destination's move carries. A masked move of the first
    // register that named it would write the register after the old one, whatever that
    // holds: the old registers are copied apart because they are no pair.
    const bool pairHead = hasCoreFeature(state->core, 27) && format == FORMAT_PACKED && d + 1 < first + count &&
                          inst->destinations[d + 1].dataFormat == FORMAT_PACKED;
    // 7 stands for channels 0 to 2 and 15 for all four, one bit per channel.
    const std::uint32_t own = pairHead ? 7u : 15u;
    HwArgument fresh;
    makeTemporaryArgument(state, format, &fresh);
    // The instruction gives up the old register before the move defines it: a register
    // with a single definition cannot have two at once.
    if ((live & written & own) == 0) {
      setDestination(state, inst, d, &fresh);
      if (inst->preservedSources[d] != nullptr) {
        HwInstruction* move = createInstruction(state);
        setOpcodeWithDestinations(state, move, 1, 1);
        copyPredicate(state, move, inst);
        setDestination(state, move, 0, &old);
        const HwArgument kept = *inst->preservedSources[d];
        setSourceArgument(state, move, 0, &kept);
        insertInstructionAfter(state, block, move, inst);
      }
      continue;
    }
    // A move that keeps live channels it does not write must be a masked move. A plain
    // move writes the whole register: nothing outside its live channels is kept, and the
    // scalar move formats of the vector core have no write mask to narrow it.
    HwInstruction* move = createInstruction(state);
    // With live 15 and written 3, channels 2 and 3 are live but not written, so the move must be
    // masked. With live 3 and written 15 a plain move is enough.
    const bool masked = (live & ~written) != 0;
    if (masked) convertToMaskedMove(state, move);
    else setOpcodeWithDestinations(state, move, 1, 1);
    copyPredicate(state, move, inst);
    setDestination(state, inst, d, &fresh);
    // The fresh temporary is live only in the channels the instruction writes. The old register's
    // full live mask goes to the move.
    inst->liveMasks[d] = live & written;
    setDestination(state, move, 0, &old);
    if (masked) move->writeMasks[0] = written & own;
    move->liveMasks[0] = live;
    // The preserved value goes with the old register. The move now combines it with the new
    // result, and the instruction no longer needs it.
    if (inst->preservedSources[d] != nullptr) {
      const HwArgument kept = *inst->preservedSources[d];
      setPreservedSource(state, move, 0, &kept);
      setPreservedSource(state, inst, d, nullptr);
    }
    setSourceRegister(state, move, 0, REG_TEMPORARY, fresh.registerNumber, format);
    insertInstructionAfter(state, block, move, inst);
    // This must come after the move has copied the predicate. The move stays conditional, so the
    // old register still changes only when the condition holds.
    if (fitsUnconditionally(state, inst)) clearPredicates(state, inst);
  }
  if (count > MAX_GROUP_ARGUMENTS) raiseBackendErrorInCore(state);
  // Linking waits until every destination in the run is a fresh temporary, because the run is
  // linked from the operands as they then stand.
  linkArgumentRun(state, &inst->destinations[first], count, group.flag);
}

namespace {

// Whether any instruction strictly between a and b writes what b reads or reads what b
// writes.
bool conflictsBetween(const HwInstruction* a, const HwInstruction* b) {
  auto touches = [](const HwArgument& x, const HwArgument& y) {
    return x.registerType == y.registerType && x.registerNumber == y.registerNumber;
  };
  // The walk ends at b or at the end of the block. Registers are compared by type and number only,
  // without regard to channels.
  for (const HwInstruction* between = a->blockNext; between && between != b; between = between->blockNext) {
    for (std::uint32_t d = 0; d < between->destinationCount; ++d)
      for (std::uint32_t i = 0; i < b->sourceCount; ++i)
        if (touches(between->destinations[d], b->sources[i])) return true;
    for (std::uint32_t i = 0; i < between->sourceCount; ++i)
      for (std::uint32_t d = 0; d < b->destinationCount; ++d)
        if (touches(between->sources[i], b->destinations[d])) return true;
  }
  return false;
}

// Expects both in the same block. An instruction does not lie before itself, so callers that care
// about equality test it separately.
bool liesBefore(const HwInstruction* a, const HwInstruction* b) {
  for (const HwInstruction* inst = a->blockNext; inst; inst = inst->blockNext)
    if (inst == b) return true;
  return false;
}

}  // namespace

// Joins two vector moves that each write half of a register pair: a writes the lower register
// through slot 0, b the upper one through slot 1. When it answers true both have been freed and
// one move stands in b's place. The checks come first, so a false answer leaves both as they were.
bool mergeSplitVectorMoves(BackendState* state, HwInstruction* b) {
  if (b->opcode != HwOpcode::VECTOR_MOVE || b->destinationCount < 2 || b->writeMasks[0] != 0 ||
      b->destinations[1].registerType != REG_TEMPORARY)
    return false;
  RegisterGroup* node = findRegisterGroupNode(state, b->destinations[1].registerNumber);
  if (node == nullptr || node->previous == nullptr) return false;
  // The other half is found through the group link: the register below b's is the one a must
  // define.
  const RegisterChain* lower = findRegisterChainOrNone(state, REG_TEMPORARY, node->previous->registerNumber);
  std::uint32_t index = 0;
  HwInstruction* a = lower ? getDefiningInstruction(lower, &index) : nullptr;
  if (a == nullptr || a->opcode != HwOpcode::VECTOR_MOVE || a->destinationCount != 1) return false;
  const HwArgument& upper = b->destinations[1];
  if (a->destinations[0].registerType != upper.registerType || a->destinations[0].dataFormat != upper.dataFormat)
    return false;
  if (b->destinations[0].registerType != REG_NO_CHANNELS || a->sources[0].registerType != REG_IMMEDIATE_VECTOR ||
      b->sources[0].registerType != REG_IMMEDIATE_VECTOR)
    raiseBackendErrorInCore(state);
  if (paramWords(a)[VECTOR_FORMAT_WORD] != paramWords(b)[VECTOR_FORMAT_WORD] || !samePredicates(a, b)) return false;
  if (a->block != b->block || !liesBefore(a, b)) return false;
  RegisterGroupList groupsA;
  RegisterGroupList groupsB;
  listMultiRegisterSources(state, a, &groupsA);
  listMultiRegisterSources(state, b, &groupsB);
  if (groupsA.count != 1 || groupsB.count != 1 || groupsA.groups[0].firstArgument != groupsB.groups[0].firstArgument)
    raiseBackendErrorInCore(state);
  const RegisterGroupEntry& runA = groupsA.groups[0];
  const RegisterGroupEntry& runB = groupsB.groups[0];
  // The runs may differ in length. The registers both read must be identical, and b's surplus is
  // checked on its own below.
  const std::uint32_t shared = runA.registerCount < runB.registerCount ? runA.registerCount : runB.registerCount;
  bool checked = false;
  for (std::uint32_t m = 0; m < shared; ++m) {
    const HwArgument& x = a->sources[runA.firstArgument + m];
    const HwArgument& y = b->sources[runB.firstArgument + m];
    if (!isSameArgument(&x, &y)) return false;
    // A temporary or predicate with a single definition cannot change between the two moves. For
    // other registers the instructions in between are scanned, once only, since the scan covers
    // all of b's operands.
    const bool singleDefinition = (x.registerType == REG_TEMPORARY || x.registerType == REG_PREDICATE) &&
                                  (state->flags2 & STATE2_SINGLE_DEFINITION) != 0;
    if (!singleDefinition && !checked) {
      if (conflictsBetween(a, b)) return false;
      checked = true;
    }
  }
  for (std::uint32_t m = runA.registerCount; m < runB.registerCount; ++m) {
    const HwArgument& member = b->sources[runB.firstArgument + m];
    std::uint32_t d = 0;
    const HwInstruction* definer =
        member.registerType == REG_TEMPORARY ? findDefiningInstruction(state, REG_TEMPORARY, member.registerNumber, &d)
                                             : nullptr;
    // A surplus register of b must not be defined by a itself nor between a and b. The test for a
    // is separate because liesBefore does not count an instruction as before itself.
    if (definer && definer->block == b->block && (definer == a || liesBefore(a, definer))) return false;
  }
  const std::uint32_t format = a->destinations[0].dataFormat;
  if (format > FORMAT_HALF) raiseBackendErrorInCore(state);
  // The lower register will now be written at b's place instead of a's. Any chain entry other than
  // its definition and implicit uses refuses the merge, even one that lies behind b.
  for (const ChainEntry* entry = lower->firstEntry; entry; entry = entry->next)
    if (entry != lower->definition && entry->kind != ENTRY_IMPLICIT_USE) return false;

  HwInstruction* merged = createInstruction(state);
  setOpcodeWithDestinations(state, merged, HwOpcode::VECTOR_MOVE, 2);
  copyPredicate(state, merged, a);
  // The first channel that b supplies. For words, channels 1 and 2 come from b, so the bits of
  // 0x1F8 are replaced; for half registers channels 2 and 3 do. The remaining selectors are a's.
  const std::uint32_t c = format == FORMAT_WORD ? 1 : 2;
  std::uint32_t swizzle = paramWords(a)[0];
  for (std::uint32_t channel = c; channel <= c + 1; ++channel) {
    swizzle &= ~(7u << (3 * channel));
    swizzle |= paramWords(b)[0] & (7u << (3 * channel));
  }
  paramWords(merged)[0] = swizzle;
  paramWords(merged)[VECTOR_FORMAT_WORD] = paramWords(a)[VECTOR_FORMAT_WORD];
  resetSourceArgument(state, merged, 0);
  for (std::uint32_t u = 1; u < merged->sourceCount && u < a->sourceCount && u < b->sourceCount; ++u) {
    const HwArgument& fromB = b->sources[u];
    const HwArgument& fromA = a->sources[u];
    // An operand left unused by one move is taken from the other. If both use it, the two must
    // agree.
    if (fromB.registerType != REG_IMMEDIATE_VECTOR) {
      if (fromA.registerType != REG_IMMEDIATE_VECTOR && !isSameArgument(&fromA, &fromB)) raiseBackendErrorInCore(state);
      setSourceArgument(state, merged, u, &fromB);
    } else if (fromA.registerType != REG_IMMEDIATE_VECTOR) {
      setSourceArgument(state, merged, u, &fromA);
    } else {
      resetSourceArgument(state, merged, u);
    }
  }
  auto take = [&](HwInstruction* from, std::uint32_t d, std::uint32_t to) {
    const HwArgument destination = from->destinations[d];
    const bool hasPreserved = from->preservedSources[d] != nullptr;
    const HwArgument preserved = hasPreserved ? *from->preservedSources[d] : HwArgument();
    merged->writeMasks[to] = from->writeMasks[d];
    merged->liveMasks[to] = from->liveMasks[d];
    // The old move gives up the destination before the merged one takes it, so the register is not
    // defined twice.
    setPreservedSource(state, from, d, nullptr);
    clearDestination(state, from, d);
    setDestination(state, merged, to, &destination);
    setPreservedSource(state, merged, to, hasPreserved ? &preserved : nullptr);
  };
  take(a, 0, 0);
  take(b, 1, 1);
  // The merged move is placed while b is still in the block to mark the spot. Both originals have
  // lost the destinations that matter by now and can be freed.
  insertInstructionAfter(state, b->block, merged, b);
  removeInstruction(state, a->block, a);
  freeInstruction(state, a);
  removeInstruction(state, b->block, b);
  freeInstruction(state, b);
  return true;
}

void groupSourceRun(BackendState* state, HwInstruction* inst, const RegisterGroupEntry& group) {
  const std::uint32_t first = group.firstArgument;
  const std::uint32_t count = group.registerCount;
  if (count == 0) return;
  if (first + count > inst->sourceCount) raiseBackendErrorInCore(state);
  const HwArgument& head = inst->sources[first];
  if (head.registerType == REG_TEMPORARY) {
    // The operands are linked without a feasibility test here; the group's flag is the alignment
    // of the first register.
    linkArgumentRun(state, &inst->sources[first], count, group.flag);
  } else if (head.registerType == REG_ARRAY_ELEMENT && group.flag != 0) {
    if (head.registerNumber >= state->indexableArrayCount || state->indexableArrays == nullptr ||
        state->indexableArrays[head.registerNumber] == nullptr)
      raiseBackendErrorInCore(state);
    const IndexableArray* array = state->indexableArrays[head.registerNumber];
    // The backing temporaries were already linked by linkIndexableArrays, so aligning the base is
    // enough. This alignment is a hard requirement of the instruction, hence the true.
    setGroupAlignment(state, findOrCreateRegisterGroupNode(state, array->baseNumber), group.flag, true);
  }
}

}  // namespace vorna
