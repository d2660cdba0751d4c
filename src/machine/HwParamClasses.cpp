// Parameter classes: the blocks, defaults and orders of instructions' parameters.
#include "machine/HwParamClasses.h"

#include <cstring>
#include <initializer_list>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/IndexableArray.h"
#include "machine/OperandEditing.h"

namespace vorna {

// getLayoutRowWord1 and getLayoutRowWord2 pick a row by a parameter word and return its element 1
// or 2. Both refuse rows from 20 up, so a change in the number of rows must change those two
// checks as well.
const std::uint32_t VECTOR_LAYOUT_TABLE[20][4] = {
    {3, 0, 0, 0}, {3, 1, 1, 1}, {3, 1, 1, 1}, {2, 1, 0, 1}, {2, 1, 0, 1}, {1, 1, 0, 1}, {1, 1, 0, 1},
    {2, 0, 0, 0}, {2, 1, 1, 1}, {2, 1, 1, 1}, {2, 0, 0, 0}, {2, 1, 1, 1}, {2, 1, 1, 1}, {1, 1, 1, 1},
    {1, 1, 1, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0},
};

namespace {

// Marks a word that holds no value. Zero cannot serve for this where the word is an index, since
// array 0 is a valid one.
constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// Words of each class's block; the classes with links have records of their own.
constexpr std::uint32_t CLASS_WORDS[HW_PARAM_CLASS_COUNT] = {
    0, 9, 31, 7, 12, 13, 10, 12, 5, 43, 3, 10, 8, 0, 9, 5, 5, 0,
    47, 0, 6, 1, 12, 2, 2, 1, 3, 5, 43, 0, 0, 1, 4, 2, 1, 0,
};

// An opcode past the table takes the row of HW_OPCODE_NONE instead of raising an error, unlike
// getOpcodeDescriptor.
std::uint32_t classOf(const HwInstruction* inst) {
  return HW_OPCODE_DESCRIPTORS[inst->opcode < HW_OPCODE_COUNT ? inst->opcode : HW_OPCODE_NONE].paramClass;
}

// Holds for the classes whose block is a plain array of words. Classes 13, 17, 29 and 30 keep
// records there, and class 19 keeps a value that must not be dereferenced.
std::uint32_t* words(const HwInstruction* inst) { return static_cast<std::uint32_t*>(inst->params); }

// The block of an instruction, allocated zero-filled when it has none.
void* ensureBlock(BackendState* state, HwInstruction* inst, std::size_t size) {
  // A block that is already there is kept with its contents, and its size is not checked. An
  // instruction that changes class must therefore have its old block freed first.
  if (inst->params == nullptr) {
    inst->params = allocateBackendMemory(state, size);
    // The inits of classes 12, 18, 27 and 32 leave some words unset and rely on this fill for
    // them; the record classes need their links to start as null.
    std::memset(inst->params, 0, size);
  }
  return inst->params;
}

std::uint32_t* ensureWords(BackendState* state, HwInstruction* inst) {
  return static_cast<std::uint32_t*>(ensureBlock(state, inst, 4 * std::size_t{CLASS_WORDS[classOf(inst)]}));
}

void freeBlock(BackendState* state, HwInstruction* inst) { freeBackendMemory(state, &inst->params); }

// The subtraction wraps, so the result is zero exactly when the words are equal, but its sign is
// not a plain unsigned order: NONE against 0 gives -1 and sorts in front.
int difference(std::uint32_t a, std::uint32_t b) { return static_cast<int>(a - b); }

// The first listed word that differs decides, so the list sets the priority of the words as well
// as which ones count.
int compareWords(const std::uint32_t* a, const std::uint32_t* b, std::initializer_list<std::uint32_t> order) {
  for (std::uint32_t w : order)
    if (a[w] != b[w]) return difference(a[w], b[w]);
  return 0;
}

// Both ends are included. A caller that computes last as a count minus one must handle a count of
// zero itself, because the subtraction would wrap to the largest word index.
int compareRange(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t first, std::uint32_t last) {
  for (std::uint32_t w = first; w <= last; ++w)
    if (a[w] != b[w]) return difference(a[w], b[w]);
  return 0;
}

// The limit keeps the per-source words inside the block: class 1 has 9 words, three for each of at
// most 3 sources.
std::uint32_t sourcesBounded(const HwInstruction* inst, std::uint32_t limit) {
  return inst->sourceCount < limit ? inst->sourceCount : limit;
}

// Class callbacks.

void initNone(BackendState*, HwInstruction*) {}
// Class 0 owns no block, so there is nothing to release and the pointer is just dropped.
void freeNone(BackendState*, HwInstruction* inst) { inst->params = nullptr; }
int compareEqual(BackendState*, const HwInstruction*, const HwInstruction*) { return 0; }
void failInit(BackendState* state, HwInstruction*) { raiseBackendErrorInCore(state); }
// Stands in the rows of classes that have no order (17, 32, 34 and 35), so asking for one is an
// internal error.
int failCompare(BackendState* state, const HwInstruction*, const HwInstruction*) { raiseBackendErrorInCore(state); }
void failFree(BackendState* state, HwInstruction*) { raiseBackendErrorInCore(state); }

// The defaults each plain class sets; words not named keep their value (zero when the
// block is new).
void initWords(BackendState* state, HwInstruction* inst) {
  // The block may be an old one that is being reset, which is why the cases write their zeros even
  // though a new block already has them.
  std::uint32_t* w = ensureWords(state, inst);
  switch (classOf(inst)) {
    case 1: case 3: case 4: case 5: case 6: case 10: case 11: case 21: case 22: case 26: case 31: case 33:
    case 34:
      std::memset(w, 0, 4 * std::size_t{CLASS_WORDS[classOf(inst)]});
      break;
    case 7:
      std::memset(w, 0, 4 * 12);
      // compareClass7 stops at word 10, so this word does not take part in the order.
      w[11] = 1;
      break;
    case 8:
      std::memset(w, 0, 4 * 5);
      w[1] = 1;
      break;
    case 9:
      std::memset(w, 0, 4 * 43);
      w[3] = NONE;
      break;
    case 12:
      w[0] = w[1] = w[4] = w[6] = w[7] = 0;
      // Just the low byte of w3 is reset, the same byte that compareClass12 reads. The upper bits
      // and w2 keep what they held.
      w[3] &= ~0xFFu;
      w[5] = 1;
      break;
    case 14:
      std::memset(w, 0, 4 * 9);
      w[2] = 1;
      break;
    case 15: {
      const std::uint32_t values[5] = {0, 44, 4096, 44, 4096};
      std::memcpy(w, values, sizeof values);
      break;
    }
    case 18:
      // Source slot s owns words s, 4 + 2s, 5 + 2s and 12 + s. Slot 3, for example, has words 3,
      // 10, 11 and 15, so the four slots fill words 0 to 15 without overlap.
      for (std::uint32_t s = 0; s < 4; ++s) {
        w[s] = NONE;
        w[4 + 2 * s] = 0;
        w[5 + 2 * s] = 0;
        w[12 + s] = NONE;
      }
      // Bits 0 to 3 hold one flag per source slot; the higher bits of the word are kept.
      w[16] &= ~0xFu;
      // Words 23 and 26 to 44 are not set in this case. They are zero in a new block but survive a
      // reset of an old one, including w23, w30 and w32, which the comparison reads for some
      // opcodes.
      w[17] = w[18] = w[19] = w[20] = w[21] = 0;
      w[22] = 1;
      w[24] = NONE;
      w[25] = 4;
      w[45] = 0;
      w[46] = NONE;
      break;
    case 20: case 28:
      std::memset(w, 0, 4 * std::size_t{CLASS_WORDS[classOf(inst)]});
      break;
    case 23:
      w[0] = 15;
      w[1] = 0;
      break;
    case 24: case 25:
      break;  // set by the passes that use them
    case 27:
      // w3 is left alone: it is zero in a new block, keeps its value in an old one, and is part of
      // what compareClass27 compares.
      w[0] = w[1] = w[2] = w[4] = NONE;
      break;
    case 32:
      w[0] = 0;
      w[1] = NONE;
      w[3] = 0;
      break;
    // Classes with an init of their own, and those without a block, must not arrive here;
    // HW_OPCODE_CLASS_OPS routes them elsewhere.
    default: raiseBackendErrorInCore(state);
  }
}

void initClass2(BackendState* state, HwInstruction* inst) {
  // The count is checked before anything is cleared, since the loop below touches destinations 0
  // to 4 by number.
  if (inst->destinationCount != 5) raiseBackendErrorInCore(state);
  for (std::uint32_t i = 0; i < 5; ++i) clearDestination(state, inst, i);
  std::memset(ensureWords(state, inst), 0, 4 * 31);
}

// Besides setting its words, this init changes operands: destination 1 is cleared and source 3 is
// reset, while destination 0 stays as it is.
void initClass16(BackendState* state, HwInstruction* inst) {
  if (inst->destinationCount != 2) raiseBackendErrorInCore(state);
  clearDestination(state, inst, 1);
  resetSourceArgument(state, inst, 3);
  std::uint32_t* w = ensureWords(state, inst);
  w[0] = 41;
  w[1] = 1;
  w[2] = w[3] = w[4] = 0;
}

void freeWords(BackendState* state, HwInstruction* inst) { freeBlock(state, inst); }

// Class 13: listed per binding slot.
BindingSlotParams* bindingParams(const HwInstruction* inst) { return static_cast<BindingSlotParams*>(inst->params); }

// words[6] is the index of the slot. It is checked on each lookup because it goes straight into
// the bindings array.
BackendBinding* bindingSlot(BackendState* state, const BindingSlotParams* p) {
  if (p->words[6] >= BACKEND_BINDING_COUNT) raiseBackendErrorInCore(state);
  return &state->bindings[p->words[6]];
}

// A null previous link is ambiguous: the instruction may be first in the list or in no list at
// all. Comparing with the head of the slot settles it.
bool isInBindingList(BackendState* state, const HwInstruction* inst) {
  const BindingSlotParams* p = bindingParams(inst);
  return p->previous != nullptr || bindingSlot(state, p)->listHead == inst;
}

// The slot is found through words[6], so that word must still name the slot the instruction was
// linked under.
void unlinkFromBinding(BackendState* state, HwInstruction* inst) {
  BindingSlotParams* p = bindingParams(inst);
  // An unlisted instruction has null links, and the steps below would then set both head and tail
  // of the slot to null and lose the whole list.
  if (!isInBindingList(state, inst)) return;
  BackendBinding* slot = bindingSlot(state, p);
  if (p->previous)
    bindingParams(p->previous)->next = p->next;
  else
    slot->listHead = p->next;
  if (p->next)
    bindingParams(p->next)->previous = p->previous;
  else
    slot->listTail = p->previous;
  // With null links isInBindingList answers false from here on, which makes a second unlink
  // harmless.
  p->previous = p->next = nullptr;
}

// Appends at the tail of the slot named by words[6]. The instruction must not be listed already,
// because its old links are overwritten without repairing the neighbours.
void linkIntoBinding(BackendState* state, HwInstruction* inst) {
  BindingSlotParams* p = bindingParams(inst);
  BackendBinding* slot = bindingSlot(state, p);
  auto* tail = static_cast<HwInstruction*>(slot->listTail);
  p->previous = tail;
  p->next = nullptr;
  if (tail)
    bindingParams(tail)->next = inst;
  else
    slot->listHead = inst;
  slot->listTail = inst;
}

void initClass13(BackendState* state, HwInstruction* inst) {
  // This must come before the record is reset: the reset wipes the links and the slot index, after
  // which the neighbours could no longer be joined to each other.
  if (inst->params) unlinkFromBinding(state, inst);
  auto* p = static_cast<BindingSlotParams*>(ensureBlock(state, inst, sizeof(BindingSlotParams)));
  *p = BindingSlotParams{};
}

void freeClass13(BackendState* state, HwInstruction* inst) {
  // The links live inside the block, so the instruction has to leave its list before the block is
  // freed.
  if (inst->params) unlinkFromBinding(state, inst);
  freeBlock(state, inst);
}

int compareClass13(BackendState*, const HwInstruction* a, const HwInstruction* b) {
  const BindingSlotParams* p = bindingParams(a);
  const BindingSlotParams* q = bindingParams(b);
  // Word 4, w10 and the list links are left out, so instructions that differ in nothing else
  // compare as equal. getParamOrderWords lists the same words and must be changed together with
  // this.
  int order = compareWords(p->words, q->words, {0, 1, 2, 3, 5, 6, 7});
  return order ? order : difference(p->w11, q->w11);
}

// Class 17: calls.
CallParams* callParams(const HwInstruction* inst) { return static_cast<CallParams*>(inst->params); }

void unlinkCall(HwInstruction* call) {
  CallParams* p = callParams(call);
  if (p->callee == nullptr) return;
  // The list is singly linked, so the walk keeps the address of the link that leads to the call.
  // Removing the first call then works like removing a later one, and a call that is not found
  // changes nothing.
  HwInstruction** link = &p->callee->calls;
  while (*link && *link != call) link = &callParams(*link)->nextCall;
  if (*link) *link = p->nextCall;
  // The callee field stays set; setCallee overwrites it, and freeClass17 releases the block right
  // after.
  p->nextCall = nullptr;
}

void initClass17(BackendState* state, HwInstruction* inst) {
  auto* p = static_cast<CallParams*>(ensureBlock(state, inst, sizeof(CallParams)));
  // The test on callingBlock keeps a repeated init from counting the same call twice. A call that
  // is in no block yet is not counted.
  if (p->callingBlock == nullptr && inst->block != nullptr) {
    // The counted block is remembered so that freeClass17 lowers the counters that were raised
    // here, whatever the instruction's block is by then.
    p->callingBlock = inst->block;
    ++inst->block->blockCallCount;
    if (HwFunction* owner = owningFunction(inst->block)) ++owner->callCount;
  }
}

void freeClass17(BackendState* state, HwInstruction* inst) {
  CallParams* p = callParams(inst);
  if (p == nullptr) return;
  if (HwBlock* block = p->callingBlock) {
    HwFunction* owner = owningFunction(block);
    // Both counters are checked before either is lowered, so an unbalanced count raises the error
    // and does not go below zero.
    if (block->blockCallCount == 0 || (owner && owner->callCount == 0)) raiseBackendErrorInCore(state);
    --block->blockCallCount;
    if (owner) --owner->callCount;
    p->callingBlock = nullptr;
  }
  // Read now because the record that holds it is freed before the last test below.
  HwFunction* callee = p->callee;
  unlinkCall(inst);
  freeBlock(state, inst);
  // A function without a name is deleted once its last call is gone. The test works because
  // unlinkCall has already taken this call off the list.
  if (callee && callee->calls == nullptr && callee->name == nullptr) deleteFunction(state, callee);
}

// Class 29: the joins of a block.
JoinParams* joinParams(const HwInstruction* inst) { return static_cast<JoinParams*>(inst->params); }

void initClass29(BackendState* state, HwInstruction* inst) {
  auto* p = static_cast<JoinParams*>(ensureBlock(state, inst, sizeof(JoinParams)));
  // The block's list links the records, not the instructions, so the record needs a way back to
  // its join. The link and unlink functions also check this field.
  p->owner = inst;
  p->w3 = 0;
  // Links the join on the first init only. A join that heads the list has a null previous link
  // too, so the head is compared as well; otherwise a repeated init would append it a second time.
  if (inst->block && p->previous == nullptr && inst->block->joinHead != p) linkJoinIntoBlock(state, inst, inst->block);
}

void freeClass29(BackendState* state, HwInstruction* inst) {
  // The unlink finds the list through the instruction's block, so that field must still name the
  // block when the join is freed.
  if (inst->params) unlinkJoinFromBlock(state, inst);
  freeBlock(state, inst);
}

int compareClass29(BackendState*, const HwInstruction* a, const HwInstruction* b) {
  return difference(joinParams(a)->w3, joinParams(b)->w3);
}

// Class 30: listed per indexable array.
ArrayEntryParams* arrayParams(const HwInstruction* inst) { return static_cast<ArrayEntryParams*>(inst->params); }

// Raises an internal error for NONE like for other indices past the count, so callers test w4 for
// NONE first.
IndexableArray* arrayOf(BackendState* state, std::uint32_t index) {
  if (index >= state->indexableArrayCount || state->indexableArrays == nullptr) raiseBackendErrorInCore(state);
  return state->indexableArrays[index];
}

void unlinkArrayEntry(BackendState* state, HwInstruction* inst) {
  ArrayEntryParams* p = arrayParams(inst);
  if (p->owner != inst) raiseBackendErrorInCore(state);
  // NONE means the entry belongs to no array; it has to return here because arrayOf would raise an
  // error.
  if (p->w4 == NONE) return;
  IndexableArray* array = arrayOf(state, p->w4);
  if (p->previous == nullptr && array->firstEntry != p) return;  // not listed
  if (p->previous)
    p->previous->next = p->next;
  else
    array->firstEntry = p->next;
  if (p->next)
    p->next->previous = p->previous;
  else
    array->lastEntry = p->previous;
  p->previous = p->next = nullptr;
}

// Appends to the array named by w4, which must be a valid index. The entry must be unlisted, since
// its links are overwritten.
void linkArrayEntry(BackendState* state, HwInstruction* inst) {
  ArrayEntryParams* p = arrayParams(inst);
  IndexableArray* array = arrayOf(state, p->w4);
  p->previous = array->lastEntry;
  p->next = nullptr;
  if (array->lastEntry)
    array->lastEntry->next = p;
  else
    array->firstEntry = p;
  array->lastEntry = p;
}

void initClass30(BackendState* state, HwInstruction* inst) {
  // A repeated init first leaves the old array's list, while w4 and the links are still intact.
  // The entry then belongs to no array until setArrayEntryArray gives it one.
  if (inst->params) unlinkArrayEntry(state, inst);
  auto* p = static_cast<ArrayEntryParams*>(ensureBlock(state, inst, sizeof(ArrayEntryParams)));
  *p = ArrayEntryParams{inst, NONE, NONE, NONE, NONE, nullptr, nullptr};
}

void freeClass30(BackendState* state, HwInstruction* inst) {
  if (inst->params) unlinkArrayEntry(state, inst);
  freeBlock(state, inst);
}

// The array index w4 is compared last, so entries that agree in w2, w3 and w1 are still told apart
// by their array.
int compareClass30(BackendState*, const HwInstruction* a, const HwInstruction* b) {
  const ArrayEntryParams* p = arrayParams(a);
  const ArrayEntryParams* q = arrayParams(b);
  if (p->w2 != q->w2) return difference(p->w2, q->w2);
  if (p->w3 != q->w3) return difference(p->w3, q->w3);
  if (p->w1 != q->w1) return difference(p->w1, q->w1);
  return difference(p->w4, q->w4);
}

// Class 19 keeps a value in the params word itself.
void initClass19(BackendState*, HwInstruction* inst) { inst->params = nullptr; }
// The word holds a value, not a block: it is cleared so that the next class's init does
// not take the value for a block to reuse.
void freeClass19(BackendState*, HwInstruction* inst) { inst->params = nullptr; }
// Compares the params words themselves and never follows them as pointers.
int compareClass19(BackendState*, const HwInstruction* a, const HwInstruction* b) {
  return static_cast<int>(reinterpret_cast<std::uintptr_t>(a->params) - reinterpret_cast<std::uintptr_t>(b->params));
}

// Compare callbacks of the word classes.

int compareClass1(BackendState*, const HwInstruction* a, const HwInstruction* b) {
  std::uint32_t fa = a->flags & INST_FLAG7, fb = b->flags & INST_FLAG7;
  if (fa != fb) return difference(fa, fb);
  // Three words per source: with 2 sources, words 0 to 5 are compared. With none the range would
  // wrap, hence the test on count, and INST_FLAG7 alone decides.
  std::uint32_t count = sourcesBounded(a, 3);
  return count ? compareRange(words(a), words(b), 0, 3 * count - 1) : 0;
}

int compareClass2(BackendState*, const HwInstruction* a, const HwInstruction* b) {
  const std::uint32_t* p = words(a);
  const std::uint32_t* q = words(b);
  struct Guarded {
    std::uint32_t guard;  // compared when this word of a is non-zero (w13: when zero)
    std::uint32_t first, last;
  };
  if (p[13] == 0 && p[0] != q[0]) return difference(p[0], q[0]);
  // Each row is a guard word and the range it switches on. When w16 of a is zero, for example,
  // words 3 and 4 are skipped and may differ without affecting the result. The guard words
  // themselves are not compared.
  const Guarded rows[] = {{20, 1, 1}, {21, 2, 2}, {16, 3, 4}, {17, 5, 6}, {14, 7, 8}, {15, 9, 10}};
  for (const Guarded& row : rows) {
    if (p[row.guard] == 0) continue;
    if (int order = compareRange(p, q, row.first, row.last)) return order;
  }
  return compareRange(p, q, 22, 30);
}

int compareByList(const HwInstruction* a, const HwInstruction* b, std::initializer_list<std::uint32_t> order) {
  return compareWords(words(a), words(b), order);
}

int compareClass3(BackendState*, const HwInstruction* a, const HwInstruction* b) {
  return compareByList(a, b, {4, 5, 0, 2, 1, 3, 6});
}
int compareClass4(BackendState*, const HwInstruction* a, const HwInstruction* b) { return compareRange(words(a), words(b), 0, 11); }
int compareClass5(BackendState*, const HwInstruction* a, const HwInstruction* b) { return compareRange(words(a), words(b), 0, 12); }
int compareClass6(BackendState*, const HwInstruction* a, const HwInstruction* b) { return compareRange(words(a), words(b), 0, 9); }
// Words 0 to 10 of 12; the last word, which initWords sets to 1, does not count.
int compareClass7(BackendState*, const HwInstruction* a, const HwInstruction* b) { return compareRange(words(a), words(b), 0, 10); }
int compareClass8(BackendState*, const HwInstruction* a, const HwInstruction* b) { return compareRange(words(a), words(b), 0, 4); }
int compareClass9(BackendState*, const HwInstruction* a, const HwInstruction* b) {
  return compareByList(a, b, {6, 5, 0, 2, 3, 1});
}
int compareClass10(BackendState*, const HwInstruction* a, const HwInstruction* b) { return compareRange(words(a), words(b), 0, 2); }
// Words 7 to 9 of the block are outside the comparison.
int compareClass11(BackendState*, const HwInstruction* a, const HwInstruction* b) { return compareRange(words(a), words(b), 0, 6); }

int compareClass12(BackendState*, const HwInstruction* a, const HwInstruction* b) {
  const std::uint32_t* p = words(a);
  const std::uint32_t* q = words(b);
  if (int order = compareWords(p, q, {0, 1})) return order;
  // Masked to the byte that initWords resets, so whatever the upper bits still hold cannot make
  // two instructions differ.
  if ((p[3] & 0xFF) != (q[3] & 0xFF)) return difference(p[3] & 0xFF, q[3] & 0xFF);
  return compareWords(p, q, {5, 4, 6, 7});
}

int compareClass14(BackendState*, const HwInstruction* a, const HwInstruction* b) {
  const std::uint32_t* p = words(a);
  const std::uint32_t* q = words(b);
  // w6 is not compared, and w0 comes last, after the low byte of w7.
  if (int order = compareWords(p, q, {1, 2, 3, 4, 5})) return order;
  if ((p[7] & 0xFF) != (q[7] & 0xFF)) return difference(p[7] & 0xFF, q[7] & 0xFF);
  return compareWords(p, q, {8, 0});
}

int compareClass15(BackendState*, const HwInstruction* a, const HwInstruction* b) { return compareRange(words(a), words(b), 0, 4); }
int compareClass16(BackendState*, const HwInstruction* a, const HwInstruction* b) {
  return compareByList(a, b, {1, 0, 2, 3, 4});
}

// Words that have a meaning for particular opcodes come first, then the five that all opcodes
// share. The opcode is taken from a, so both instructions should have the same one.
int compareVectorParamsExceptSources(const HwInstruction* a, const HwInstruction* b) {
  const std::uint32_t* p = words(a);
  const std::uint32_t* q = words(b);
  int order = 0;
  switch (a->opcode) {
    case HwOpcode::VECTOR_TEST: case HwOpcode::VECTOR_TEST_MASK: case HwOpcode::VECTOR_TEST_BYTE_MASK:
      order = compareWords(p, q, {22, 21, 20, 19}); break;
    case HwOpcode::VECTOR_CLIP_DOT_PRODUCT: order = compareWords(p, q, {24}); break;
    case HwOpcode::VECTOR_TWO_DESTINATION_GROUPS: order = compareWords(p, q, {30, 32}); break;
    case HwOpcode::VECTOR_SELECT: case HwOpcode::OPCODE_174_UNNAMED: case HwOpcode::OPCODE_235_UNNAMED:
    case HwOpcode::OPCODE_236_UNNAMED: order = compareWords(p, q, {23}); break;
    default: break;
  }
  return order ? order : compareWords(p, q, {45, 18, 25, 17, 46});
}

int compareClass18(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  const std::uint32_t* p = words(a);
  const std::uint32_t* q = words(b);
  std::uint32_t count = getVectorSourceCount(state, a);
  // Source by source, in slot order: for s = 1 these are words 1, 13, 6 and 7, then bit 1 of w16.
  // Slots past the source count are ignored, so leftovers in them do not matter.
  for (std::uint32_t s = 0; s < count; ++s) {
    if (int order = compareWords(p, q, {s, 12 + s, 4 + 2 * s, 5 + 2 * s})) return order;
    std::uint32_t bp = (p[16] >> s) & 1, bq = (q[16] >> s) & 1;
    if (bp != bq) return difference(bp, bq);
  }
  return compareVectorParamsExceptSources(a, b);
}

}  // namespace

// Writes the words that the class's compare callback reads, in the same order, so that equal lists
// mean equal parameters. False means that the class has no such list or the block is absent. The
// caller provides the space: class 13 needs 8 words, and class 18 with four sources up to 4 * 5 +
// 4 + 5 = 29.
bool getParamOrderWords(BackendState* state, const HwInstruction* inst, std::uint32_t* out, std::uint32_t* count) {
  *count = 0;
  const std::uint32_t paramClass = getOpcodeDescriptor(state, inst->opcode).paramClass;
  // No parameters is a valid answer with a count of zero, in line with compareEqual.
  if (paramClass == 0) return true;
  if ((paramClass != 13 && paramClass != 18) || inst->params == nullptr) return false;
  auto take = [&](const std::uint32_t* p, std::initializer_list<std::uint32_t> order) {
    for (std::uint32_t w : order) out[(*count)++] = p[w];
  };
  if (paramClass == 13) {
    const BindingSlotParams* p = bindingParams(inst);
    take(p->words, {0, 1, 2, 3, 5, 6, 7});
    out[(*count)++] = p->w11;
    return true;
  }
  // As compareClass18 and compareVectorParamsExceptSources read them.
  const std::uint32_t* p = words(inst);
  std::uint32_t sources = 0;
  // Fails before anything is written, so the count is still zero when false is returned.
  if (!findVectorSourceCount(inst, &sources)) return false;
  for (std::uint32_t s = 0; s < sources; ++s) {
    take(p, {s, 12 + s, 4 + 2 * s, 5 + 2 * s});
    out[(*count)++] = (p[16] >> s) & 1;
  }
  // These cases mirror compareVectorParamsExceptSources. An opcode added to one switch must be
  // added to the other, or the two would disagree on which instructions are equal.
  switch (inst->opcode) {
    case HwOpcode::VECTOR_TEST: case HwOpcode::VECTOR_TEST_MASK: case HwOpcode::VECTOR_TEST_BYTE_MASK:
      take(p, {22, 21, 20, 19}); break;
    case HwOpcode::VECTOR_CLIP_DOT_PRODUCT: take(p, {24}); break;
    case HwOpcode::VECTOR_TWO_DESTINATION_GROUPS: take(p, {30, 32}); break;
    case HwOpcode::VECTOR_SELECT: case HwOpcode::OPCODE_174_UNNAMED: case HwOpcode::OPCODE_235_UNNAMED:
    case HwOpcode::OPCODE_236_UNNAMED: take(p, {23}); break;
    default: break;
  }
  take(p, {45, 18, 25, 17, 46});
  return true;
}

namespace {

int compareClass20(BackendState*, const HwInstruction* a, const HwInstruction* b) {
  const std::uint32_t* p = words(a);
  const std::uint32_t* q = words(b);
  if (int order = compareWords(p, q, {0, 3, 5, 4})) return order;
  // The per-source words start at 1, so 5 sources end at word 5, the last of the block. Words 3 to
  // 5 may be visited again, which changes nothing because they are already known to be equal.
  std::uint32_t count = sourcesBounded(a, 5);
  return count ? compareRange(p, q, 1, count) : 0;
}

int compareClass21(BackendState*, const HwInstruction* a, const HwInstruction* b) { return compareByList(a, b, {0}); }

int compareClass22(BackendState*, const HwInstruction* a, const HwInstruction* b) {
  const std::uint32_t* p = words(a);
  const std::uint32_t* q = words(b);
  std::uint32_t count = sourcesBounded(a, 3);
  // Source i has a group of three words from 3 + 3i, so source 1 has words 6 to 8, and one more
  // word at i. All groups are compared before the single words.
  for (std::uint32_t i = 0; i < count; ++i)
    if (int order = compareRange(p, q, 3 + 3 * i, 5 + 3 * i)) return order;
  return count ? compareRange(p, q, 0, count - 1) : 0;
}

int compareClass23(BackendState*, const HwInstruction* a, const HwInstruction* b) { return compareByList(a, b, {0}); }
int compareClass24(BackendState*, const HwInstruction* a, const HwInstruction* b) { return compareByList(a, b, {0, 1}); }
int compareClass25(BackendState*, const HwInstruction* a, const HwInstruction* b) { return compareByList(a, b, {0}); }
int compareClass26(BackendState*, const HwInstruction* a, const HwInstruction* b) { return compareRange(words(a), words(b), 0, 2); }
int compareClass27(BackendState*, const HwInstruction* a, const HwInstruction* b) { return compareRange(words(a), words(b), 0, 4); }

int compareClass28(BackendState*, const HwInstruction* a, const HwInstruction* b) {
  const std::uint32_t* p = words(a);
  const std::uint32_t* q = words(b);
  if (int order = compareWords(p, q, {0, 1, 40, 42, 41})) return order;
  // With the limit of 32 the highest word read below is 8 + 31 = 39, just under words 40 to 42,
  // which have been compared above.
  std::uint32_t count = sourcesBounded(a, 32);
  for (std::uint32_t i = 0; i < count; ++i)
    if (int order = compareWords(p, q, {2 + i, 5 + i, 8 + i})) return order;
  return 0;
}

int compareClass31(BackendState*, const HwInstruction* a, const HwInstruction* b) { return compareByList(a, b, {0}); }
int compareClass33(BackendState*, const HwInstruction* a, const HwInstruction* b) { return compareByList(a, b, {0, 1}); }

}  // namespace

// Indexed by the class number, so the position of a row is its meaning: a new class must keep the
// order and also needs its size in CLASS_WORDS or paramBlockSize. Each row holds init, free and
// compare.
const HwOpcodeClassOps HW_OPCODE_CLASS_OPS[HW_PARAM_CLASS_COUNT] = {
    {initNone, freeNone, compareEqual},           // 0
    {initWords, freeWords, compareClass1},        // 1
    {initClass2, freeWords, compareClass2},       // 2
    {initWords, freeWords, compareClass3},        // 3
    {initWords, freeWords, compareClass4},        // 4
    {initWords, freeWords, compareClass5},        // 5
    {initWords, freeWords, compareClass6},        // 6
    {initWords, freeWords, compareClass7},        // 7
    {initWords, freeWords, compareClass8},        // 8
    {initWords, freeWords, compareClass9},        // 9
    {initWords, freeWords, compareClass10},       // 10
    {initWords, freeWords, compareClass11},       // 11
    {initWords, freeWords, compareClass12},       // 12
    {initClass13, freeClass13, compareClass13},   // 13
    {initWords, freeWords, compareClass14},       // 14
    {initWords, freeWords, compareClass15},       // 15
    {initClass16, freeWords, compareClass16},     // 16
    {initClass17, freeClass17, failCompare},      // 17
    {initWords, freeWords, compareClass18},       // 18
    {initClass19, freeClass19, compareClass19},   // 19
    {initWords, freeWords, compareClass20},       // 20
    {initWords, freeWords, compareClass21},       // 21
    {initWords, freeWords, compareClass22},       // 22
    {initWords, freeWords, compareClass23},       // 23
    {initWords, freeWords, compareClass24},       // 24
    {initWords, freeWords, compareClass25},       // 25
    {initWords, freeWords, compareClass26},       // 26
    {initWords, freeWords, compareClass27},       // 27
    {initWords, freeWords, compareClass28},       // 28
    {initClass29, freeClass29, compareClass29},   // 29
    {initClass30, freeClass30, compareClass30},   // 30
    {initWords, freeWords, compareClass31},       // 31
    {initWords, freeWords, failCompare},          // 32
    {initWords, freeWords, compareClass33},       // 33
    {initWords, freeWords, failCompare},          // 34
    {failInit, failFree, failCompare},            // 35
};

// Zero for a class that owns no block (0, 19 and 35) and for a number past the last class.
std::uint32_t paramBlockSize(std::uint32_t paramClass) {
  switch (paramClass) {
    case 13: return sizeof(BindingSlotParams);
    case 17: return sizeof(CallParams);
    case 29: return sizeof(JoinParams);
    case 30: return sizeof(ArrayEntryParams);
    default: return paramClass < HW_PARAM_CLASS_COUNT ? 4 * CLASS_WORDS[paramClass] : 0;
  }
}

// The clone must already have been initialised for the same class, because its block is filled
// here and not allocated. If either side has no block, nothing is copied.
void copyParamBlockForClone(BackendState* state, HwInstruction* to, const HwInstruction* from) {
  const std::uint32_t paramClass = classOf(from);
  if (from->params == nullptr || to->params == nullptr) return;
  switch (paramClass) {
    // Class 19 holds a value in params instead of a block, and that value is not copied here.
    case 0: case 19: case 35: return;
    case 13: {
      // The clone joins the slot list of the instruction it copies; copying the links
      // would leave it claiming neighbours that do not point back.
      const BindingSlotParams* p = bindingParams(from);
      BindingSlotParams* q = bindingParams(to);
      // This copies the slot index in words[6] too, which linkIntoBinding needs to find the list.
      std::memcpy(q->words, p->words, sizeof p->words);
      q->w10 = p->w10;
      q->w11 = p->w11;
      if (isInBindingList(state, from)) linkIntoBinding(state, to);
      return;
    }
    case 17: {
      // The callee and w3 carry over; the clone is in no block, so it counts in none, and
      // it joins the callee's list of calls so that freeing it finds itself there.
      const CallParams* p = callParams(from);
      // Going through setCallee takes the clone off a list it may already be on before adding it
      // to the new one.
      if (p->callee) setCallee(state, to, p->callee);
      callParams(to)->w3 = p->w3;
      return;
    }
    // The owner and the links stay those of the clone, since they tie a record to its own
    // instruction and block.
    case 29: joinParams(to)->w3 = joinParams(from)->w3; return;
    case 30: {
      const ArrayEntryParams* p = arrayParams(from);
      // Uses the clone's old w4 to find its list, so it must run before w4 is overwritten.
      unlinkArrayEntry(state, to);
      ArrayEntryParams* q = arrayParams(to);
      q->w1 = p->w1;
      q->w2 = p->w2;
      q->w3 = p->w3;
      q->w4 = p->w4;
      q->owner = to;
      if (q->w4 != NONE) linkArrayEntry(state, to);
      return;
    }
    // No copy is defined for class 32, so cloning such an instruction is an internal error.
    case 32: raiseBackendErrorInCore(state);
    // These blocks are plain words without links or owner, so a byte copy is complete.
    default: std::memcpy(to->params, from->params, paramBlockSize(paramClass)); return;
  }
}

// Appends at the tail; the join must be unlisted. The instruction's block field is not set here,
// yet unlinkJoinFromBlock relies on it, so the caller has to keep it equal to the block passed in.
void linkJoinIntoBlock(BackendState* state, HwInstruction* join, HwBlock* block) {
  if (classOf(join) != 29 || join->params == nullptr) raiseBackendErrorInCore(state);
  JoinParams* p = joinParams(join);
  if (p->owner != join) raiseBackendErrorInCore(state);
  p->previous = block->joinTail;
  p->next = nullptr;
  if (block->joinTail)
    block->joinTail->next = p;
  else
    block->joinHead = p;
  block->joinTail = p;
}

void unlinkJoinFromBlock(BackendState* state, HwInstruction* join) {
  JoinParams* p = joinParams(join);
  if (p->owner != join) raiseBackendErrorInCore(state);
  HwBlock* block = join->block;
  // Without a block, or with no previous link and another join at the head, the join is unlisted
  // and there is nothing to undo.
  if (block == nullptr || (p->previous == nullptr && block->joinHead != p)) return;
  if (p->previous)
    p->previous->next = p->next;
  else
    block->joinHead = p->next;
  if (p->next)
    p->next->previous = p->previous;
  else
    block->joinTail = p->previous;
  p->previous = p->next = nullptr;
}

void setArrayEntryArray(BackendState* state, HwInstruction* inst, std::uint32_t arrayIndex) {
  if (classOf(inst) != 30 || inst->params == nullptr) raiseBackendErrorInCore(state);
  // The order matters: unlinking looks up the old array through w4, linking looks up the new one.
  // NONE as the new index leaves the entry outside all arrays.
  unlinkArrayEntry(state, inst);
  arrayParams(inst)->w4 = arrayIndex;
  if (arrayIndex != NONE) linkArrayEntry(state, inst);
}

void setBindingSlot(BackendState* state, HwInstruction* inst, std::uint32_t slot) {
  // All checks come before the unlink, so a bad slot number raises the error with the lists still
  // unchanged.
  if (classOf(inst) != 13 || inst->params == nullptr || slot >= BACKEND_BINDING_COUNT)
    raiseBackendErrorInCore(state);
  // Unlinking needs the old slot number. Setting the slot it already has moves the instruction to
  // the end of that list.
  unlinkFromBinding(state, inst);
  bindingParams(inst)->words[6] = slot;
  linkIntoBinding(state, inst);
}

void setCallee(BackendState* state, HwInstruction* call, HwFunction* callee) {
  if (classOf(call) != 17 || call->params == nullptr) raiseBackendErrorInCore(state);
  // Has to run while p->callee still names the old function, whose list is searched. Unlike
  // freeClass17, this does not delete an unnamed function that loses its last call.
  unlinkCall(call);
  CallParams* p = callParams(call);
  p->callee = callee;
  if (callee) {
    // New calls go to the front of the callee's list. A null callee just leaves the call detached.
    p->nextCall = callee->calls;
    callee->calls = call;
  }
}

std::uint32_t getLayoutRowWord1(BackendState* state, const HwInstruction* inst) {
  if (inst->opcode != HwOpcode::VECTOR_TWO_DESTINATION_GROUPS || inst->params == nullptr)
    raiseBackendErrorInCore(state);
  const std::uint32_t* w = words(inst);
  std::uint32_t row;
  // w34 chooses the word that holds the row. With w34 = 1 and w32 = 3 the row is {2, 1, 0, 1} and
  // the result is 1; with w34 = 2 the answer is 0 and the table is not consulted.
  switch (w[34]) {
    case 2: return 0;
    case 0: row = w[30]; break;
    case 1: row = w[32]; break;
    default: raiseBackendErrorInCore(state);
  }
  if (row >= 20) raiseBackendErrorInCore(state);
  return VECTOR_LAYOUT_TABLE[row][1];
}

std::uint32_t getLayoutRowWord2(BackendState* state, const HwInstruction* inst) {
  if (inst->opcode != HwOpcode::VECTOR_TWO_DESTINATION_GROUPS || inst->params == nullptr)
    raiseBackendErrorInCore(state);
  const std::uint32_t* w = words(inst);
  // Here w29 makes the choice, not w34. With w29 = 0 and w30 = 8 the row is {2, 1, 1, 1} and the
  // result is 1.
  std::uint32_t row = w[29] != 0 ? w[32] : w[30];
  if (row >= 20) raiseBackendErrorInCore(state);
  return VECTOR_LAYOUT_TABLE[row][2];
}

}  // namespace vorna
