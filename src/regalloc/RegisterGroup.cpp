// Register groups: records, runs, alignments, feasibility tests and the map of them.
#include "regalloc/RegisterGroup.h"

#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/IndexableArray.h"
#include "machine/ProgramDescription.h"
#include "machine/SparseArray.h"

namespace vorna {

// Keeps runs of temporaries meant for neighbouring registers, as linked records whose even or odd
// alignment alternates along the run. The map finds a record by register number and also lists the
// first record of each run; linking takes a record off that list and cutting puts it back. The
// feasibility tests change no record, whereas the functions that build whole runs raise an error
// on a conflict. The map has to exist before a record is created. This table gives a neighbour's
// alignment: 0 stays 0, 1 and 2 swap, and 3 yields a value that the later range checks reject.
const std::uint32_t GROUP_ALIGNMENT_FLIP[4] = {0, 2, 1, 0x7FFF};

namespace {

constexpr std::uint32_t UNPLACED = 0xFFFFFFFFu;

RegisterGroupMap* mapOf(const BackendState* state) { return static_cast<RegisterGroupMap*>(state->registerGroups); }

// Invariant: a record is on the head list exactly while its previous is null. The list uses its
// own pair of links, so the run links are untouched here.
void appendHead(RegisterGroupMap* map, RegisterGroup* node) {
  node->headNext = nullptr;
  node->headPrevious = map->lastHead;
  if (map->lastHead) map->lastHead->headNext = node;
  else map->firstHead = node;
  map->lastHead = node;
}

// The node must be on the list: with both of its head links null it is taken for the sole entry,
// and the map's first and last heads would both be cleared.
void removeHead(RegisterGroupMap* map, RegisterGroup* node) {
  if (node->headPrevious) node->headPrevious->headNext = node->headNext;
  else map->firstHead = node->headNext;
  if (node->headNext) node->headNext->headPrevious = node->headPrevious;
  else map->lastHead = node->headPrevious;
  node->headPrevious = node->headNext = nullptr;
}

// Callers use the result without a null test, so they depend on the raise not returning.
RegisterGroupMap* requireMap(BackendState* state) {
  RegisterGroupMap* map = mapOf(state);
  if (map == nullptr) raiseBackendErrorInCore(state);
  return map;
}

// Cuts the link from node to its next; the next record becomes the head of its own run.
void cutLink(BackendState* state, RegisterGroup* node) {
  RegisterGroup* next = node->next;
  // Both directions of the link must agree before it is cut. A record without a successor raises
  // too, so callers check next first when it may be null.
  if (next == nullptr || next->previous != node) raiseBackendErrorInCore(state);
  // The soft and required flags describe the link to next and are stored on the earlier record, so
  // they are cleared together with it.
  node->linkSoft = 0;
  node->linkRequired = 0;
  next->previous = nullptr;
  appendHead(requireMap(state), next);
  node->next = nullptr;
}

// Counts the starting record itself as reached, and ends only because runs never form a loop;
// linkGroupNodes refuses links that would close one.
bool reachesByNext(const RegisterGroup* from, const RegisterGroup* target) {
  for (const RegisterGroup* n = from; n != nullptr; n = n->next)
    if (n == target) return true;
  return false;
}

// Two records may be neighbours when neither is bound to an array, or both are and their
// elements are adjacent (earlier record first).
bool arrayBindingAllows(const RegisterGroup* a, const RegisterGroup* b) {
  // A missing record counts as unbound, so an array-bound record cannot be paired with a register
  // that has no record yet.
  const bool boundA = a && a->array;
  const bool boundB = b && b->array;
  if (!boundA && !boundB) return true;
  return boundA && boundB && areArrayElementsAdjacent(a, b);
}

std::uint32_t flip(BackendState* state, std::uint32_t alignment) {
  // An alignment of 3 passes this check and comes back as 0x7FFF, which setGroupAlignment and
  // propagateGroupAlignment then reject.
  if (alignment > 3) raiseBackendErrorInCore(state);
  return GROUP_ALIGNMENT_FLIP[alignment];
}

const IndexableArray* indexableArray(BackendState* state, std::uint32_t index) {
  if (index >= state->indexableArrayCount || state->indexableArrays == nullptr ||
      state->indexableArrays[index] == nullptr)
    raiseBackendErrorInCore(state);
  return state->indexableArrays[index];
}

// The record of the first backing temporary of an indexable array, or null.
RegisterGroup* arrayGroupNode(BackendState* state, const IndexableArray* array) {
  if (array->backingType != REG_TEMPORARY) return nullptr;
  return findRegisterGroupNode(state, array->baseNumber);
}

// Only type and number are compared, so two elements of one indexable array count as the same
// register even when their offsets differ.
bool sameRegister(const HwArgument& a, const HwArgument& b) {
  return a.registerType == b.registerType && a.registerNumber == b.registerNumber;
}

// The sparse array stores pointers as raw bytes, so the record's address is copied out of the slot
// before the record is freed.
void freeGroupRecord(BackendState* state, void* element) {
  RegisterGroup* node = nullptr;
  std::memcpy(&node, element, sizeof node);
  if (node != nullptr) freeBackendBlock(state, node);
}

}  // namespace

// Only one map may exist per state. The head list pointers are not set here, so an empty list
// relies on the allocation being zeroed.
RegisterGroupMap* createRegisterGroupMap(BackendState* state) {
  if (state->registerGroups != nullptr) raiseBackendErrorInCore(state);
  RegisterGroupMap* map = allocateBackendArray<RegisterGroupMap>(state, 1);
  map->nodes = createSparseArray(state, 32, 0, sizeof(RegisterGroup*));
  state->registerGroups = map;
  return map;
}

void destroyRegisterGroups(BackendState* state) {
  if (RegisterGroupMap* map = mapOf(state)) {
    // The records are freed through their slots first, since the sparse array holds the pointers
    // needed to reach them.
    clearSparseArray(state, map->nodes, freeGroupRecord);
    destroySparseArray(state, &map->nodes);
    freeBackendBlock(state, map);
    state->registerGroups = nullptr;
  }
  // Each register's groupWord points at a freed record by now, so it is reset; otherwise
  // getEffectiveRegisterType would follow a dangling pointer. This runs even when there was no
  // map.
  for (std::uint32_t t = 0; t < state->temporaryCount; ++t)
    if (RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, t)) info->groupWord = nullptr;
  for (std::uint32_t p = 0; p < state->predicateCount; ++p)
    if (RegisterInfo* info = getRegisterInfo(state, REG_PREDICATE, p)) info->groupWord = nullptr;
}

// Registers the new record in three places: the head list as a run of one, the sparse array, and
// the register's groupWord. The last two must stay in step, because most lookups use the array
// while getEffectiveRegisterType reads groupWord. A register that already has a record raises.
RegisterGroup* createRegisterGroupNode(BackendState* state, std::uint32_t registerNumber) {
  RegisterGroupMap* map = requireMap(state);
  RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, registerNumber);
  if (info == nullptr || info->groupWord != nullptr) raiseBackendErrorInCore(state);
  RegisterGroup* node = allocateBackendArray<RegisterGroup>(state, 1);
  // An arrayIndex of -1 marks a record that is not bound to an array element;
  // setAlignmentFromArrayPlacement raises on it.
  node->arrayIndex = -1;
  node->registerNumber = registerNumber;
  appendHead(map, node);
  std::uint8_t* slot = getOrCreateSparseArraySlot(state, map->nodes, registerNumber, true);
  std::memcpy(slot, &node, sizeof node);
  info->groupWord = node;
  return node;
}

// A pure lookup: the false argument asks for no new slot, and a missing map gives null instead of
// the error that creation raises.
RegisterGroup* findRegisterGroupNode(BackendState* state, std::uint32_t registerNumber) {
  RegisterGroupMap* map = mapOf(state);
  if (map == nullptr) return nullptr;
  std::uint8_t* slot = getOrCreateSparseArraySlot(state, map->nodes, registerNumber, false);
  if (slot == nullptr) return nullptr;
  RegisterGroup* node = nullptr;
  std::memcpy(&node, slot, sizeof node);
  return node;
}

RegisterGroup* findOrCreateRegisterGroupNode(BackendState* state, std::uint32_t registerNumber) {
  RegisterGroup* node = findRegisterGroupNode(state, registerNumber);
  return node ? node : createRegisterGroupNode(state, registerNumber);
}

std::uint32_t getGroupNodeAlignment(const RegisterGroup* node) { return node ? node->alignment : 0; }

// Alignment 0 means no constraint, so it agrees with either parity.
bool alignmentsAgree(std::uint32_t a, std::uint32_t b) { return a == 0 || b == 0 || a == b; }

bool nodeAlignmentsAgree(const RegisterGroup* a, const RegisterGroup* b) {
  return alignmentsAgree(getGroupNodeAlignment(a), getGroupNodeAlignment(b));
}

// Excludes the node itself and gives 0 for null, so the limit test can add predecessors, the new
// arguments and successors without counting a record twice.
std::uint32_t countGroupPredecessors(const RegisterGroup* node) {
  std::uint32_t count = 0;
  for (const RegisterGroup* n = node ? node->previous : nullptr; n; n = n->previous) ++count;
  return count;
}

std::uint32_t countGroupSuccessors(const RegisterGroup* node) {
  std::uint32_t count = 0;
  for (const RegisterGroup* n = node ? node->next : nullptr; n; n = n->next) ++count;
  return count;
}

bool isGroupNodeInArray(const RegisterGroup* node) { return node && node->array; }

bool isGroupNodeLinked(const RegisterGroup* node) { return node && (node->previous || node->next); }

RegisterGroup* getGroupNeighbour(const RegisterGroup* node, bool towardPrevious) {
  if (node == nullptr) return nullptr;
  return towardPrevious ? node->previous : node->next;
}

bool isGroupNodeInType3Or29Array(const RegisterGroup* node) {
  if (node == nullptr || node->array == nullptr) return false;
  const std::uint32_t type = node->array->backing.registerType;
  return type == 3 || type == 29;
}

void forEachGroupHead(BackendState* state, GroupHeadCallback callback, void* context) {
  RegisterGroupMap* map = mapOf(state);
  if (map == nullptr) return;
  for (RegisterGroup* head = map->firstHead; head;) {
    // The next head is read before the callback, which may therefore unlist its own head. It must
    // not unlist the saved one, as that clears its links and ends the walk early. Heads appended
    // meanwhile are visited only if the current head was not the last.
    RegisterGroup* next = head->headNext;
    callback(state, head, context);
    head = next;
  }
}

// Gives the register type an operand will really have: once its temporary, or the first backing
// temporary of its indexable array, is bound to a register array, the array's backing type
// replaces the given one. Without a record or a binding the given type is returned.
std::uint32_t getEffectiveRegisterType(BackendState* state, const HwInstruction* inst, std::uint32_t registerType,
                                       std::uint32_t registerNumber) {
  RegisterGroup* node = nullptr;
  if (registerType == REG_TEMPORARY) {
    const RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, registerNumber);
    node = info ? static_cast<RegisterGroup*>(info->groupWord) : nullptr;
  } else if (registerType == REG_ARRAY_ELEMENT) {
    node = arrayGroupNode(state, indexableArray(state, registerNumber));
  }
  if (node == nullptr || node->array == nullptr) return registerType;
  const std::uint32_t bound = node->array->backing.registerType;
  // Backing type 3 is reported as 2 for instructions of the secondary update program, so the
  // answer depends on where the instruction sits and not only on the register.
  return bound == 3 && isInSecondaryUpdateProgram(state, inst) ? 2 : bound;
}

// A temporary takes its record's alignment, or 0 without a record. Register types other than
// temporaries and array elements use the parity of their number, as that number is already a
// position.
std::uint32_t getArgumentAlignment(BackendState* state, const HwArgument* argument) {
  switch (argument->registerType) {
    case REG_TEMPORARY: return getGroupNodeAlignment(findRegisterGroupNode(state, argument->registerNumber));
    case REG_ARRAY_ELEMENT: {
      const IndexableArray* array = indexableArray(state, argument->registerNumber);
      const RegisterGroup* node = arrayGroupNode(state, array);
      const bool oddOffset = (argument->elementOffset & 1) != 0;
      // Unless the access is indexed into an array of backing kind 0, the first backing
      // temporary's alignment counts, flipped for an odd offset: an odd base with offset 3 gives
      // even. In the indexed kind 0 case the offset's parity alone decides.
      if (!argument->isIndexed() || array->backingKind != 0) {
        if (node == nullptr || node->alignment == 0) return GROUP_ALIGN_NONE;
        return oddOffset ? flip(state, node->alignment) : node->alignment;
      }
      return oddOffset ? GROUP_ALIGN_ODD : GROUP_ALIGN_EVEN;
    }
    default: return (argument->registerNumber & 1) ? GROUP_ALIGN_ODD : GROUP_ALIGN_EVEN;
  }
}

// Derives parity from the final position, from the given node to the end of its run; earlier
// records are not visited. Every record visited must be bound to an array that has been placed.
void setAlignmentFromArrayPlacement(BackendState* state, RegisterGroup* node, bool overwrite) {
  for (RegisterGroup* n = node; n; n = n->next) {
    if (n->array == nullptr || n->array->backing.registerNumber == UNPLACED || n->arrayIndex < 0)
      raiseBackendErrorInCore(state);
    // With the array's element 0 at register 5, arrayIndex 2 gives position 7, hence odd.
    const std::uint32_t position = n->array->backing.registerNumber + static_cast<std::uint32_t>(n->arrayIndex);
    const std::uint32_t alignment = (position & 1) ? GROUP_ALIGN_ODD : GROUP_ALIGN_EVEN;
    // A different alignment set earlier is an error unless the caller asks to overwrite it.
    if (n->alignment != 0 && n->alignment != alignment && !overwrite) raiseBackendErrorInCore(state);
    n->alignment = alignment;
  }
}

bool areArrayElementsAdjacent(const RegisterGroup* a, const RegisterGroup* b) {
  if (a == nullptr || b == nullptr || a->array == nullptr || b->array == nullptr) return false;
  const RegisterArray* arrayA = a->array;
  const RegisterArray* arrayB = b->array;
  if (arrayA->backing.registerType != arrayB->backing.registerType) return false;
  const bool unplacedA = arrayA->backing.registerNumber == UNPLACED;
  const bool unplacedB = arrayB->backing.registerNumber == UNPLACED;
  if (unplacedA && unplacedB) {
    if (arrayA == arrayB) return b->arrayIndex == a->arrayIndex + 1;
    // The last element of one array, then element 0 of another; within one array that
    // pair would wrap its run around.
    return a->arrayIndex == static_cast<std::int32_t>(arrayA->count) - 1 && b->arrayIndex == 0;
  }
  // With only one array placed, the distance between the elements is unknown, so they are not
  // treated as adjacent.
  if (unplacedA || unplacedB) return false;
  // Placed arrays are compared by absolute position, so different arrays can adjoin: base 4 with
  // index 3 is position 7, followed by base 8 with index 0.
  return arrayA->backing.registerNumber + static_cast<std::uint32_t>(a->arrayIndex) + 1 ==
         arrayB->backing.registerNumber + static_cast<std::uint32_t>(b->arrayIndex);
}

// Sets one record and then the whole run in both directions, so a run is aligned throughout. Only
// even and odd are accepted, and contradicting an existing alignment raises.
void setGroupAlignment(BackendState* state, RegisterGroup* node, std::uint32_t alignment, bool required) {
  if (alignment != GROUP_ALIGN_EVEN && alignment != GROUP_ALIGN_ODD) raiseBackendErrorInCore(state);
  if (node->alignment != 0) {
    if (node->alignment != alignment) raiseBackendErrorInCore(state);
    // With the same alignment there is nothing to do if the fixed state already matches. Otherwise
    // the run is walked again, which is how a tentative alignment becomes fixed.
    if ((node->alignmentFixed != 0) == required) return;
  }
  node->alignment = alignment;
  if (required) node->alignmentFixed = 1;
  propagateGroupAlignment(state, node, true, required);
  propagateGroupAlignment(state, node, false, required);
}

// Works outward from a node that is already aligned, flipping at each step: from an even record
// the neighbours become odd, even, odd. A contradiction raises, and the fixed mark is only ever
// set, not cleared.
void propagateGroupAlignment(BackendState* state, RegisterGroup* node, bool towardPrevious, bool required) {
  if (node->alignment == 0) return;
  std::uint32_t expected = flip(state, node->alignment);
  for (RegisterGroup* n = getGroupNeighbour(node, towardPrevious); n; n = getGroupNeighbour(n, towardPrevious)) {
    if (expected > GROUP_ALIGN_ODD) raiseBackendErrorInCore(state);
    if (n->alignment != 0 && n->alignment != expected) raiseBackendErrorInCore(state);
    n->alignment = expected;
    if (required) n->alignmentFixed = 1;
    expected = flip(state, expected);
  }
}

// Makes B the direct successor of A. Each false return comes before any change, so a refusal
// leaves the runs as they were. These tests see only the records passed in; a null is looked up or
// created afterwards, so pass null only for a register without a record.
bool linkGroupNodes(BackendState* state, std::uint32_t registerA, RegisterGroup* nodeA, std::uint32_t registerB,
                    RegisterGroup* nodeB, bool required, bool soft) {
  // An existing link to another record blocks this one unless it is soft and the new link is not:
  // hard links may displace soft ones, and soft links displace nothing.
  if (nodeA && nodeA->next && nodeA->next != nodeB && (soft || !nodeA->linkSoft)) return false;
  if (nodeB && nodeB->previous && nodeB->previous != nodeA && (soft || !nodeB->previous->linkSoft)) return false;
  if (nodeB && nodeA == nodeB) return false;
  // If A already follows B, linking A to B would close a loop, and the walks along next would not
  // end.
  if (nodeA && nodeB && reachesByNext(nodeB, nodeA)) return false;
  // Neighbours must differ in parity, so two even or two odd records cannot adjoin.
  if (nodeA && nodeB && nodeA->alignment != 0 && nodeA->alignment == nodeB->alignment) return false;

  RegisterGroup* const passedA = nodeA;
  RegisterGroup* const passedB = nodeB;
  if (nodeA == nullptr) nodeA = findOrCreateRegisterGroupNode(state, registerA);
  if (nodeB == nullptr) nodeB = findOrCreateRegisterGroupNode(state, registerB);
  if (nodeA == nodeB) raiseBackendErrorInCore(state);
  // B's alignment takes precedence and is carried back to A; only when B has none does A's go
  // forward. Either way it spreads over the rest of that run.
  if (passedB && passedB->alignment) setGroupAlignment(state, nodeA, flip(state, passedB->alignment), required);
  else if (passedA && passedA->alignment) setGroupAlignment(state, nodeB, flip(state, passedA->alignment), required);

  RegisterGroupMap* map = requireMap(state);
  // The tests above let only soft links get this far for records that were passed in. Each cut
  // turns the displaced successor into the head of its own run.
  if (nodeA->next && nodeA->next != nodeB) cutLink(state, nodeA);
  if (nodeB->previous && nodeB->previous != nodeA) cutLink(state, nodeB->previous);
  // A hard request clears the soft mark. A soft request marks only a new link, so repeating it on
  // an existing hard link does not weaken that link.
  if (!soft) nodeA->linkSoft = 0;
  else if (nodeA->next == nullptr) nodeA->linkSoft = 1;
  if (required) nodeA->linkRequired = 1;
  nodeA->next = nodeB;
  // B leaves the head list only if it was a head; when it already follows A it is not on the list.
  // This must come before previous is set.
  if (nodeB->previous == nullptr) removeHead(map, nodeB);
  nodeB->previous = nodeA;
  return true;
}

// Adds the checks that linkGroupNodes leaves out: the registers must differ, and array bindings
// must allow the pair.
bool tryLinkGroupNodes(BackendState* state, std::uint32_t registerA, RegisterGroup* nodeA, std::uint32_t registerB,
                       RegisterGroup* nodeB, bool required, bool soft) {
  if (registerA == registerB || !arrayBindingAllows(nodeA, nodeB)) return false;
  return linkGroupNodes(state, registerA, nodeA, registerB, nodeB, required, soft);
}

// The list order becomes the run order, and the numbers need not be consecutive: {7, 3, 9} makes 3
// follow 7 and 9 follow 3. Links are hard and required. Failure raises partway through, so
// feasibility has to be settled beforehand.
void linkRegisterRun(BackendState* state, const std::uint32_t* registerNumbers, std::uint32_t count,
                     std::uint32_t alignment) {
  if (count > MAX_GROUP_ARGUMENTS) raiseBackendErrorInCore(state);
  RegisterGroup* nodes[MAX_GROUP_ARGUMENTS] = {};
  for (std::uint32_t i = 0; i < count; ++i) nodes[i] = findOrCreateRegisterGroupNode(state, registerNumbers[i]);
  // Fixing the first record before linking lets each following link pass the alternating parity on
  // to the next record.
  if (count > 0 && alignment != 0) setGroupAlignment(state, nodes[0], alignment, true);
  for (std::uint32_t i = 0; i + 1 < count; ++i) {
    if (registerNumbers[i] == registerNumbers[i + 1] || !arrayBindingAllows(nodes[i], nodes[i + 1]) ||
        !linkGroupNodes(state, registerNumbers[i], nodes[i], registerNumbers[i + 1], nodes[i + 1], true, false))
      raiseBackendErrorInCore(state);
  }
}

void groupArgumentRegisters(BackendState* state, const HwArgument* arguments, std::uint32_t count,
                            std::uint32_t alignment) {
  if (count > MAX_GROUP_ARGUMENTS) raiseBackendErrorInCore(state);
  // A group that starts with another register type is left alone, but one that starts with a
  // temporary must consist of temporaries throughout.
  if (count == 0 || arguments[0].registerType != REG_TEMPORARY) return;
  std::uint32_t numbers[MAX_GROUP_ARGUMENTS];
  for (std::uint32_t i = 0; i < count; ++i) {
    if (arguments[i].registerType != REG_TEMPORARY) raiseBackendErrorInCore(state);
    numbers[i] = arguments[i].registerNumber;
  }
  linkRegisterRun(state, numbers, count, alignment);
}

// Links B's run behind the last record of A's run, without marking the link required. B should
// head its run; an earlier neighbour is tolerated only if its link is soft and the new one is not.
// B lying in A's own run raises.
void appendGroupRun(BackendState* state, RegisterGroup* nodeA, RegisterGroup* nodeB, bool soft) {
  RegisterGroup* last = nodeA;
  while (last->next) last = last->next;
  if (last->registerNumber == nodeB->registerNumber || !arrayBindingAllows(last, nodeB) ||
      !linkGroupNodes(state, last->registerNumber, last, nodeB->registerNumber, nodeB, false, soft))
    raiseBackendErrorInCore(state);
}

void cutGroupAfter(BackendState* state, RegisterGroup* node) { cutLink(state, node); }

// Leaves the node as a run of one on the head list, with the records before and after it in
// separate runs. Its alignment is kept.
void detachGroupNode(BackendState* state, RegisterGroup* node) {
  if (node->previous) cutLink(state, node->previous);
  if (node->next) cutLink(state, node);
}

// Tests a run without changing it; null entries stand for registers without a record and still
// advance the parity. The links before the first and after the last entry are not examined, so the
// run may lie inside a longer one.
bool canFormGroupRun(RegisterGroup* const* nodes, std::uint32_t count, std::uint32_t alignment) {
  std::uint32_t expected = alignment;
  for (std::uint32_t i = 0; i < count; ++i) {
    const RegisterGroup* n = nodes[i];
    if (n && n->alignment) {
      if (expected && n->alignment != expected) return false;
      // With no alignment requested, the first aligned record sets the pattern: for {null, odd,
      // null} the third entry is then expected to be even.
      if (!expected) expected = n->alignment;
    }
    if (i > 0) {
      const RegisterGroup* p = nodes[i - 1];
      // Any existing link must already join exactly these two entries. This is stricter than
      // linkGroupNodes, since even a soft link elsewhere refuses the run.
      if (n && n->previous && n->previous != p) return false;
      if (p && p->next && p->next != n) return false;
      if (!arrayBindingAllows(p, n)) return false;
      if (n && nodes[0] && reachesByNext(n, nodes[0])) return false;
    }
    // Checked before the table lookup, so an out-of-range request returns false instead of
    // indexing past the table.
    if (expected > GROUP_ALIGN_ODD) return false;
    expected = GROUP_ALIGNMENT_FLIP[expected];
  }
  return true;
}

// Looks up the records and rejects repeated registers, which could not occupy two positions at
// once. Other register types, where allowed, count as having no record. The outputs are written
// only on success with a nonzero count, and may be null.
bool canArgumentsFormGroup(BackendState* state, std::uint32_t count, const HwArgument* arguments,
                           std::uint32_t alignment, bool allowOtherTypes, RegisterGroup** firstOut,
                           RegisterGroup** lastOut) {
  if (count > MAX_GROUP_ARGUMENTS) raiseBackendErrorInCore(state);
  RegisterGroup* nodes[MAX_GROUP_ARGUMENTS] = {};
  for (std::uint32_t i = 0; i < count; ++i) {
    if (arguments[i].registerType == REG_TEMPORARY) nodes[i] = findRegisterGroupNode(state, arguments[i].registerNumber);
    else if (allowOtherTypes) nodes[i] = nullptr;
    else return false;
    for (std::uint32_t j = 0; j < i; ++j)
      if (sameRegister(arguments[i], arguments[j])) return false;
  }
  if (!canFormGroupRun(nodes, count, alignment)) return false;
  if (count > 0) {
    if (firstOut) *firstOut = nodes[0];
    if (lastOut) *lastOut = nodes[count - 1];
  }
  return true;
}

// The block's graph may be the secondary update function itself or one owned by it. An instruction
// not placed in a block gives false.
bool isInSecondaryUpdateProgram(const BackendState* state, const HwInstruction* inst) {
  if (inst == nullptr || inst->block == nullptr || inst->block->function == nullptr) return false;
  const HwBlockGraph* graph = inst->block->function;
  return state->secondaryUpdateFunction != nullptr &&
         (graph == state->secondaryUpdateFunction || graph->owner == state->secondaryUpdateFunction);
}

bool canArgumentsFormGroupWithinLimit(BackendState* state, const HwInstruction* inst, std::uint32_t count,
                                      const HwArgument* arguments, std::uint32_t alignment, bool allowOtherTypes) {
  RegisterGroup* first = nullptr;
  RegisterGroup* last = nullptr;
  if (!canArgumentsFormGroup(state, count, arguments, alignment, allowOtherTypes, &first, &last)) return false;
  // A first record bound to a register array skips the limit test.
  if (first != nullptr && first->array != nullptr) return true;
  if (state->description == nullptr) raiseBackendErrorInCore(state);
  const std::uint32_t limit = isInSecondaryUpdateProgram(state, inst) && hasCoreFeature(state->core, 14)
                                  ? state->description->getMaxConstantRegisters()
                                  : state->description->getTemporaryRegisterCount();
  // Measures the whole resulting run, including what already adjoins it, and the comparison is
  // strict: 2 predecessors, 4 arguments and 1 successor make 7, which needs a limit of at least 8.
  return countGroupPredecessors(first) + count + countGroupSuccessors(last) < limit;
}

// Judges the arguments by their numbers as they stand, not by run links. An empty list is
// consecutive, and immediates skip the parity test because they have no register position.
bool areArgumentsConsecutive(BackendState* state, const HwArgument* arguments, std::uint32_t count,
                             std::uint32_t alignment) {
  if (alignment > GROUP_ALIGN_ODD) raiseBackendErrorInCore(state);
  if (count == 0) return true;
  const HwArgument& first = arguments[0];
  if (alignment != 0 && first.registerType != REG_IMMEDIATE) {
    std::uint32_t position = first.registerNumber;
    if (first.registerType == REG_ARRAY_ELEMENT) {
      // An array element's position is its offset, plus the backing register once the array is
      // placed: backing 5 with offset 2 gives 7, which is odd.
      position = first.elementOffset;
      const RegisterGroup* node = arrayGroupNode(state, indexableArray(state, first.registerNumber));
      if (node && node->array && node->array->backing.registerNumber != UNPLACED)
        position += node->array->backing.registerNumber;
    }
    if ((position & 1) != (alignment == GROUP_ALIGN_ODD ? 1u : 0u)) return false;
  }
  for (std::uint32_t i = 1; i < count; ++i) {
    const HwArgument& a = arguments[i];
    if (a.registerType != first.registerType || a.indexType != first.indexType || a.indexNumber != first.indexNumber)
      return false;
    // Immediates do not count upward; every one must hold the same value as the first.
    if (a.registerType == REG_IMMEDIATE) {
      if (a.registerNumber != first.registerNumber) return false;
    } else if (a.registerType == REG_ARRAY_ELEMENT) {
      if (a.registerNumber != first.registerNumber || a.elementOffset != first.elementOffset + i) return false;
    } else if (a.registerNumber != first.registerNumber + i) {
      return false;
    }
  }
  return true;
}

bool canArgumentListFormGroup(BackendState* state, const HwArgument* const* arguments, std::uint32_t count,
                              std::uint32_t alignment) {
  if (count == 0) return true;
  if (count >= MAX_GROUP_ARGUMENTS) raiseBackendErrorInCore(state);
  HwArgument run[MAX_GROUP_ARGUMENTS];
  for (std::uint32_t i = 0; i < count; ++i) run[i] = *arguments[i];
  // Temporaries can still be arranged, so their records decide; anything else has to be
  // consecutive already.
  if (run[0].registerType != REG_TEMPORARY) return areArgumentsConsecutive(state, run, count, alignment);
  return canArgumentsFormGroup(state, count, run, alignment, false, nullptr, nullptr);
}

void checkGroupSourceOperand(BackendState* state, const HwInstruction* inst, std::uint32_t sourceIndex,
                             const HwArgument* arguments, std::uint32_t count, std::uint32_t alignment,
                             bool* consecutiveOut, bool* encodableOut) {
  *consecutiveOut = areArgumentsConsecutive(state, arguments, count, alignment);
  *encodableOut = false;
  // An empty group reports both results true, and a non-consecutive one reports both false.
  if (!*consecutiveOut || count == 0) {
    *encodableOut = *consecutiveOut;
    return;
  }
  const HwArgument& first = arguments[0];
  // Testing the first argument is enough: the others share its type and index, and for immediates
  // its value too. The effective type is used so that a temporary bound to an array is judged as
  // the register it will become.
  const std::uint32_t type = getEffectiveRegisterType(state, inst, first.registerType, first.registerNumber);
  bool encodable = isSourceOperandAllowed(state, inst, sourceIndex, type, first.indexType);
  if (encodable && first.registerType == REG_IMMEDIATE)
    encodable = canEncodeImmediateOperand(state, inst, sourceIndex, getSourceComponent(state, inst, sourceIndex),
                                          first.registerNumber);
  *encodableOut = encodable;
}

}  // namespace vorna
