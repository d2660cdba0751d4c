// Per-opcode instruction walks and instruction worklists.
#include "machine/InstructionWorklist.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/HwInstruction.h"

namespace vorna {

namespace {

// An opcode at or above HW_OPCODE_COUNT raises an error here, before it can index past the table.
IntrusiveList& opcodeList(BackendState* state, std::uint32_t opcode) {
  if (opcode >= HW_OPCODE_COUNT) raiseBackendErrorInCore(state);
  return state->opcodeLists[opcode];
}

// Head and tail come in by reference, so the same code serves a worklist's own fields and the
// temporary view of an instruction's entries. Unlike removeFromList it clears the link's pointers
// and informs no iterators.
void unlinkPlain(ListLink*& head, ListLink*& tail, ListLink* link) {
  if (link->previous)
    link->previous->next = link->next;
  else
    head = link->next;
  if (link->next)
    link->next->previous = link->previous;
  else
    tail = link->previous;
  link->previous = link->next = nullptr;
}

void appendPlain(ListLink*& head, ListLink*& tail, ListLink* link) {
  link->previous = tail;
  link->next = nullptr;
  if (tail)
    tail->next = link;
  else
    head = link;
  tail = link;
}

// An entry sits in two lists through two different links, so the owner must be computed from the
// link that was followed; the other helper would yield an address off by the distance between
// them.
InstructionWorklistEntry* entryOfQueueLink(ListLink* link) {
  return VORNA_LINK_OWNER(link, InstructionWorklistEntry, queueLink);
}

InstructionWorklistEntry* entryOfInstructionLink(ListLink* link) {
  return VORNA_LINK_OWNER(link, InstructionWorklistEntry, instructionLink);
}

// The instruction's entry list, kept as {head, tail} of entries.
struct EntryListView {
  ListLink* head;
  ListLink* tail;
};

EntryListView entriesOf(HwInstruction* inst) {
  // Null is tested first because the address of a member of a null entry would not itself be null.
  return {inst->worklistEntriesHead ? &inst->worklistEntriesHead->instructionLink : nullptr,
          inst->worklistEntriesTail ? &inst->worklistEntriesTail->instructionLink : nullptr};
}

// The view is a copy, so a change made through it reaches the instruction only when it is stored
// back here.
void storeEntries(HwInstruction* inst, const EntryListView& view) {
  inst->worklistEntriesHead = view.head ? entryOfInstructionLink(view.head) : nullptr;
  inst->worklistEntriesTail = view.tail ? entryOfInstructionLink(view.tail) : nullptr;
}

}  // namespace

void forEachInstructionOfOpcode(BackendState* state, std::uint32_t opcode, OpcodeCallback callback, void* data) {
  ListIterator iterator;
  beginOpcodeIteration(state, opcode, &iterator);
  for (; isListIteratorValid(&iterator); advanceListIterator(&iterator)) {
    if (ListLink* current = listIteratorCurrent(&iterator)) callback(state, instructionOfOpcodeLink(current), data);
  }
  // The iterator lives on this stack frame but is linked into the opcode list, so it must be
  // unregistered before returning.
  endListIteration(&iterator);
}

void beginOpcodeIteration(BackendState* state, std::uint32_t opcode, ListIterator* iterator) {
  beginListIteration(&opcodeList(state, opcode), iterator);
}

void beginOpcodeIterationBackward(BackendState* state, std::uint32_t opcode, ListIterator* iterator) {
  beginListIterationBackward(&opcodeList(state, opcode), iterator);
}

void initInstructionWorklist(InstructionWorklist* worklist) { *worklist = InstructionWorklist{nullptr, nullptr}; }

InstructionWorklistEntry* pushInstructionWorklist(BackendState* state, InstructionWorklist* worklist,
                                                  HwInstruction* inst) {
  // The entry is owned by the queues: popping it or dropping its instruction frees it. Pushing an
  // instruction twice makes two entries, which are popped separately.
  InstructionWorklistEntry* entry = allocateBackendArray<InstructionWorklistEntry>(state, 1);
  entry->instruction = inst;
  // dropWorklistEntriesOf reaches the queue's head and tail through this pointer, so the worklist
  // must stay at its address while it has entries.
  entry->worklist = worklist;
  appendPlain(worklist->head, worklist->tail, &entry->queueLink);
  EntryListView view = entriesOf(inst);
  appendPlain(view.head, view.tail, &entry->instructionLink);
  storeEntries(inst, view);
  return entry;
}

HwInstruction* popInstructionWorklist(BackendState* state, InstructionWorklist* worklist) {
  if (worklist->head == nullptr) return nullptr;
  InstructionWorklistEntry* entry = entryOfQueueLink(worklist->head);
  // Pushes append at the tail and pops take the head, so pushing A then B pops A first.
  unlinkPlain(worklist->head, worklist->tail, &entry->queueLink);
  HwInstruction* inst = entry->instruction;
  EntryListView view = entriesOf(inst);
  unlinkPlain(view.head, view.tail, &entry->instructionLink);
  storeEntries(inst, view);
  freeBackendBlock(state, entry);
  return inst;
}

void dropWorklistEntriesOf(BackendState* state, HwInstruction* inst) {
  // Each round stores a new head back into the instruction, so the loop ends once no entry is
  // left, whichever worklists the entries were in.
  while (InstructionWorklistEntry* entry = inst->worklistEntriesHead) {
    InstructionWorklist* worklist = entry->worklist;
    unlinkPlain(worklist->head, worklist->tail, &entry->queueLink);
    EntryListView view = entriesOf(inst);
    unlinkPlain(view.head, view.tail, &entry->instructionLink);
    storeEntries(inst, view);
    freeBackendBlock(state, entry);
  }
}

}  // namespace vorna
