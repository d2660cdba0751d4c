// Register arrays: creation, the sorted lists, rebinding and the block of an element.
#include "codegen/RegisterArray.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/RegisterChain.h"

namespace vorna {

namespace {

// Where the array has no neighbour on a side, the list's own head or tail slot is updated instead,
// so the array must really be on this list: an array with both links null would empty both slots
// and drop everything on the list.
void unlink(RegisterArrayList list, RegisterArray* array) {
  if (array->previous) array->previous->next = array->next;
  else *list.head = array->next;
  if (array->next) array->next->previous = array->previous;
  else *list.tail = array->previous;
  array->previous = array->next = nullptr;
}

// After every listed array that does not order after the new one.
void insertSorted(RegisterArrayList list, RegisterArray* array) {
  // Equal keys also step forward, so arrays with the same kind and backing register stay in the
  // order in which they were inserted.
  RegisterArray* before = *list.head;
  while (before != nullptr && compareRegisterArrays(array, before) >= 0) before = before->next;
  array->next = before;
  // A null `before` means the walk ran off the end, so the predecessor is the old tail. On an
  // empty list that is null too, and the new array becomes both head and tail.
  array->previous = before ? before->previous : *list.tail;
  if (array->previous) array->previous->next = array;
  else *list.head = array;
  if (before) before->previous = array;
  else *list.tail = array;
}

// Writes two of the keys compareRegisterArrays sorts by, so it may be called on an array only
// while that array is off its list.
void setBacking(RegisterArray* array, std::uint32_t type, std::uint32_t number) {
  initArgument(&array->backing);
  array->backing.registerType = type;
  array->backing.registerNumber = number;
}

}  // namespace

// Returns the addresses of the state's own head and tail slots, not copies of their contents, so
// unlink and insertSorted change the state directly.
RegisterArrayList getRegisterArrayList(BackendState* state, std::uint32_t program) {
  switch (program) {
    case REGISTER_ARRAY_MAIN_PROGRAM: return {&state->implicitGroupsHead, &state->implicitGroupsTail};
    case REGISTER_ARRAY_SECONDARY_PROGRAM:
      return {reinterpret_cast<RegisterArray**>(&state->constantGroupsHead),
              reinterpret_cast<RegisterArray**>(&state->constantGroupsTail)};
    default: raiseBackendErrorInCore(state);
  }
}

// Builds an array with its element entries and puts it on the sorted list. The number and format
// tables are allocated here but not filled; that is left to the caller.
RegisterArray* createRegisterArray(BackendState* state, std::uint32_t program, std::uint32_t usesFlag,
                                   std::uint32_t backingType, std::uint32_t backingNumber, std::uint32_t count) {
  const RegisterArrayList list = getRegisterArrayList(state, program);
  RegisterArray* array = allocateBackendArray<RegisterArray>(state, 1);
  array->elementType = 0xFFFFFFFFu;
  array->elementNumbers = allocateBackendArray<std::uint32_t>(state, count);
  array->elementFormats = allocateBackendArray<std::uint32_t>(state, count);
  array->elementEntries = allocateBackendArray<ChainEntry>(state, count);
  // Each entry is tied to its array and its index, and the entry kind follows usesFlag, so one
  // array holds either uses or definitions, not a mix.
  for (std::uint32_t i = 0; i < count; ++i)
    initChainEntry(&array->elementEntries[i], array, usesFlag ? ENTRY_IMPLICIT_USE : ENTRY_IMPLICIT_DEFINITION, i);
  setBacking(array, backingType, backingNumber);
  array->usesFlag = usesFlag;
  array->program = program;
  array->count = count;
  array->indexableArrayIndex = -1;
  array->indexableArrayOffset = -1;
  array->followingWords[0] = -1;
  array->followingWords[1] = 0;
  // Ids follow creation order and do not change when rebinding moves the array within its list.
  array->id = state->implicitGroupCounter++;
  // Insertion has to come after usesFlag and the backing are set, because the comparison reads
  // both.
  insertSorted(list, array);
  return array;
}

// Everything the request points to is copied into back-end memory, so its tables may be locals of
// the caller.
RegisterArray* createRegisterArray(BackendState* state, const RegisterArrayRequest& request) {
  // listFlag is not tested here; it is passed on as the program number, and getRegisterArrayList
  // raises an error for anything but 0 or 1.
  checkBackend(state, request.kindFlag <= 1 && request.floating <= 1 && request.laneBitsSet <= 1);
  // An empty array may leave both tables null, since neither copy loop then runs.
  checkBackend(state, request.count == 0 || (request.elementNumbers != nullptr && request.elementFormats != nullptr));
  checkBackend(state, request.laneBitWords != 0 || request.laneBitsSet == 0);
  RegisterArray* array = createRegisterArray(state, request.listFlag, request.kindFlag, request.backingType,
                                             request.backingNumber, request.count);
  array->elementType = request.elementType;
  for (std::uint32_t i = 0; i < request.count; ++i) {
    array->elementNumbers[i] = request.elementNumbers[i];
    array->elementFormats[i] = request.elementFormats[i];
  }
  // Channel masks are optional: without them elementMasks gets no table of its own.
  if (request.laneMasks != nullptr && request.count != 0) {
    array->elementMasks = allocateBackendArray<std::uint32_t>(state, request.count);
    for (std::uint32_t i = 0; i < request.count; ++i) array->elementMasks[i] = request.laneMasks[i];
  }
  array->floating = request.floating;
  // Floating-point elements are accessed as whole vector registers where the core has
  // vector forms, as the allocator's own input arrays are.
  array->interfaceFlag = request.floating != 0 && state->core != nullptr && hasCoreFeature(state->core, 27) ? 1 : 0;
  array->followingWords[0] = request.followingWords[0];
  array->followingWords[1] = request.followingWords[1];
  if (request.laneBitWords != 0) {
    array->laneBits = allocateBackendArray<std::uint32_t>(state, request.laneBitWords);
    array->laneBitWords = request.laneBitWords;
    if (request.laneBitsSet)
      for (std::uint32_t w = 0; w < request.laneBitWords; ++w) array->laneBits[w] = 0xFFFFFFFFu;
  }
  // The elements join their chains last, when numbers, formats and masks are already in place, so
  // a chain does not gain a half-filled element.
  for (std::uint32_t i = 0; i < request.count; ++i) {
    if (request.kindFlag) addImplicitGroupUse(state, array, i);
    else addImplicitGroupDefinition(state, array, i);
  }
  return array;
}

RegisterArray* createInterfaceRegisterArray(BackendState* state, std::uint32_t usesFlag, std::uint32_t backingType,
                                            std::uint32_t backingNumber, std::uint32_t count) {
  return createRegisterArray(state, REGISTER_ARRAY_MAIN_PROGRAM, usesFlag, backingType, backingNumber, count);
}

// Moves the array within its list without touching its elements or their chain entries.
void rebindRegisterArray(BackendState* state, RegisterArrayList list, RegisterArray* array,
                         std::uint32_t backingType, std::uint32_t backingNumber) {
  // Compares the addresses of the head slots, which identify the list even when it is empty. A
  // wrong list would make unlink and insertSorted update the other program's head and tail.
  if (getRegisterArrayList(state, array->program).head != list.head) raiseBackendErrorInCore(state);
  // The array leaves the list before its keys change; changing them in place would break the
  // sorting that insertSorted relies on.
  unlink(list, array);
  setBacking(array, backingType, backingNumber);
  insertSorted(list, array);
}

void deleteRegisterArray(BackendState* state, RegisterArray* array) {
  unlink(getRegisterArrayList(state, array->program), array);
  // The entries live inside elementEntries, so they must leave their chains before that table is
  // freed, or the chains would link into released memory.
  for (std::uint32_t i = 0; i < array->count; ++i) removeChainEntry(state, &array->elementEntries[i]);
  freeBackendBlock(state, array->elementNumbers);
  freeBackendBlock(state, array->elementFormats);
  freeBackendBlock(state, array->elementEntries);
  freeBackendBlock(state, array->elementMasks);
  freeBackendBlock(state, array->placementCodes);
  freeBackendBlock(state, array->laneBits);
  freeBackendBlock(state, array);
}

int compareRegisterArrays(const RegisterArray* a, const RegisterArray* b) {
  if ((a->usesFlag != 0) != (b->usesFlag != 0)) return a->usesFlag ? 1 : -1;
  if (a->backing.registerType != b->backing.registerType)
    return static_cast<int>(a->backing.registerType) - static_cast<int>(b->backing.registerType);
  // Numbers are compared rather than subtracted. For 0xFFFFFFFF against 3 this gives 1 and sorts
  // the unplaced array last, whereas a signed difference would be -4 and sort it first.
  if (a->backing.registerNumber == b->backing.registerNumber) return 0;
  return a->backing.registerNumber < b->backing.registerNumber ? -1 : 1;
}

// The choice is made per element: in a main-program array, an element with a non-zero placement
// code goes to the output write block when the state has one, while its neighbours with code 0
// stay at the exit block.
HwBlock* getRegisterArrayBlock(BackendState* state, const RegisterArray* array, std::uint32_t i) {
  if (i >= array->count) raiseBackendErrorInCore(state);
  const HwFunction* function = state->mainFunction;
  if (array->program == REGISTER_ARRAY_SECONDARY_PROGRAM) {
    // Placement codes have a meaning for the main program only, so a secondary array that carries
    // them is an internal error.
    if (array->placementCodes != nullptr) raiseBackendErrorInCore(state);
    function = state->secondaryUpdateFunction;
  } else if (array->placementCodes != nullptr && array->placementCodes[i] != 0 &&
             (state->flags & STATE_OUTPUT_WRITE_BLOCK)) {
    return state->outputWriteBlock;
  }
  if (function == nullptr || function->exitBlock == nullptr) raiseBackendErrorInCore(state);
  return function->exitBlock;
}

}  // namespace vorna
