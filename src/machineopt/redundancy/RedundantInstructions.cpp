// Removal of instructions that repeat an earlier computation of the same block. Each
// opcode keeps its instructions seen so far in one ordered list, so a repeat is found by
// one ordered lookup and the block is walked once.
#include "machineopt/redundancy/RedundantInstructions.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/ArgumentQueries.h"
#include "machine/ChainEntryMoves.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"

namespace vorna {

namespace {

// Internal errors of this pass all carry code 8.
[[noreturn]] void fail(BackendState* state, const char* message) {
  raiseBackendError(state, 8, message, __FILE__, __LINE__);
}

int orderWords(std::uint32_t a, std::uint32_t b) { return a == b ? 0 : (a < b ? -1 : 1); }

HwInstruction* listed(ListLink* link) {
  return link ? VORNA_LINK_OWNER(link, HwInstruction, readyLink) : nullptr;
}

bool isPredicated(const HwInstruction* inst) { return inst->predicateCount != 0; }

const HwArgument* preservedSource(const HwInstruction* inst, std::uint32_t d) {
  return inst->preservedSources ? inst->preservedSources[d] : nullptr;
}

// `b` repeats the predicate test `a` under a's own result, keeping that result otherwise:
// the conjunction of a predicate with itself is the predicate again.
bool isSelfGuardedRepeat(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  if (a->destinationCount != 1 || b->destinationCount != 1) return false;
  if (a->destinations[0].registerType != REG_PREDICATE || b->destinations[0].registerType != REG_PREDICATE)
    return false;
  if (b->predicateCount != 1) return false;
  std::uint32_t bPredicate = 0;
  bool bNegate = false;
  bool bPerChannel = false;
  getPredicate(b, &bPredicate, &bNegate, &bPerChannel, 0);
  if (bPredicate != a->destinations[0].registerNumber) return false;
  const HwArgument* bKeeps = preservedSource(b, 0);
  if (bKeeps == nullptr || !isSameArgument(bKeeps, &a->destinations[0])) return false;
  if (!isPredicated(a)) return true;
  if (a->predicateCount != 1) return false;
  std::uint32_t aPredicate = 0;
  bool aNegate = false;
  bool aPerChannel = false;
  getPredicate(a, &aPredicate, &aNegate, &aPerChannel, 0);
  const HwArgument* aKeeps = preservedSource(a, 0);
  (void)state;
  return aKeeps != nullptr && aKeeps->registerType == REG_PREDICATE && aKeeps->registerNumber == aPredicate &&
         aNegate == bNegate;
}

// Steps shared by every form once the operation and the sources matched.
int compareGuards(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  if (isSelfGuardedRepeat(state, a, b)) return 0;
  for (std::uint32_t d = 0; d < a->destinationCount && d < b->destinationCount; ++d) {
    const HwArgument* pa = preservedSource(a, d);
    const HwArgument* pb = preservedSource(b, d);
    if ((pa == nullptr) != (pb == nullptr)) return pa ? -1 : 1;
    if (pa == nullptr) continue;
    if (const int c = compareArguments(pa, pb)) return c;
  }
  return comparePredicates(a, b);
}

// A half-pack writing x and y from source 0 alone (source 1 the immediate 0) repeats any
// pack of the same source 0 that writes at least x and y: the other half is not compared.
bool isLowHalfPackForm(const HwInstruction* a, const HwInstruction* b) {
  if (a->opcode != HwOpcode::HALF_PACK) return false;
  if (a->sourceCount != 2 || b->sourceCount != 2 || a->destinationCount != 1 || b->destinationCount != 1)
    return false;
  return b->sources[1].registerType == REG_IMMEDIATE && b->sources[1].registerNumber == 0 && b->writeMasks[0] == 3;
}

int compareLowHalfPacks(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  checkBackend(state, a->params != nullptr && b->params != nullptr);
  if (const int c = orderWords(paramWords(a)[0], paramWords(b)[0])) return c;
  if (const int c = orderWords(paramWords(a)[2], paramWords(b)[2])) return c;
  if ((a->writeMasks[0] & 3) != 3) return -1;
  if (const int c = orderWords(a->destinations[0].registerType, b->destinations[0].registerType)) return c;
  if (a->destinations[0].registerType != REG_NO_CHANNELS)
    if (const int c = orderWords(a->destinations[0].dataFormat, b->destinations[0].dataFormat)) return c;
  if (const int c = compareArguments(&a->sources[0], &b->sources[0])) return c;
  return orderWords(a->sources[0].dataFormat, b->sources[0].dataFormat);
}

}  // namespace

int compareInstructionsForRedundancy(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  if (isLowHalfPackForm(a, b)) {
    if (const int c = compareLowHalfPacks(state, a, b)) return c;
    return compareGuards(state, a, b);
  }
  if (const int c = compareInstructionParams(state, a, b)) return c;
  if (const int c = orderWords(a->destinationCount, b->destinationCount)) return c;
  if (a->destinationCount != 0)
    if (const int c = orderWords(a->writeMasks[0], b->writeMasks[0])) return c;
  for (std::uint32_t d = 0; d < a->destinationCount; ++d) {
    const HwArgument& da = a->destinations[d];
    const HwArgument& db = b->destinations[d];
    if (const int c = orderWords(da.registerType, db.registerType)) return c;
    if (da.registerType != REG_NO_CHANNELS)
      if (const int c = orderWords(da.dataFormat, db.dataFormat)) return c;
    if (d + 1 < a->destinationCount)
      if (const int c = orderWords(a->writeMasks[d + 1], b->writeMasks[d + 1])) return c;
  }
  if (const int c = orderWords(a->sourceCount, b->sourceCount)) return c;
  for (std::uint32_t i = 0; i < a->sourceCount; ++i) {
    if (const int c = compareArguments(&a->sources[i], &b->sources[i])) return c;
    // The same register read in another data format is another value.
    if (const int c = orderWords(a->sources[i].dataFormat, b->sources[i].dataFormat)) return c;
  }
  return compareGuards(state, a, b);
}

void canonicaliseSourceOrder(BackendState* state, HwInstruction* inst) {
  if (!canUseSourceModifiers(state, inst, 1, isSourceNegated(state, inst, 0) != 0,
                             isSourceAbsolute(state, inst, 0) != 0))
    return;
  int c = compareArguments(&inst->sources[0], &inst->sources[1]);
  if (c == 0) c = orderSourceParams(state, inst, 0, inst, 1);
  if (c < 0) commuteSources(state, inst);
}

HwInstruction* findOrInsertEqualInstruction(BackendState* state, IntrusiveList* list, HwInstruction* inst,
                                            bool insert) {
  ListLink* at = list->head;
  for (; at != nullptr; at = at->next) {
    const int c = compareInstructionsForRedundancy(state, listed(at), inst);
    if (c == 0) return listed(at);
    if (c > 0) break;
  }
  if (insert) {
    inst->readyLink = ListLink();
    insertIntoListBefore(list, &inst->readyLink, at);
  }
  return nullptr;
}

namespace {

// The lists of the opcodes a block uses, found by opcode. The table is sized by the block
// (at most half full), so a block's walk costs its own length and not the opcode count.
struct OpcodeList {
  std::uint32_t opcode;
  std::uint32_t used;
  IntrusiveList list;
};

struct OpcodeLists {
  OpcodeList* slots;
  std::uint32_t mask;
};

OpcodeLists createOpcodeLists(BackendState* state, const HwBlock* block) {
  std::uint32_t opcodes = 0;
  for (const HwInstruction* inst = block->firstInstruction; inst && opcodes < HW_OPCODE_COUNT; inst = inst->blockNext)
    ++opcodes;
  std::uint32_t size = 8;
  while (size < 2 * opcodes) size *= 2;
  return OpcodeLists{allocateBackendArray<OpcodeList>(state, size), size - 1};
}

IntrusiveList* listOf(OpcodeLists* lists, std::uint32_t opcode) {
  for (std::uint32_t at = opcode & lists->mask;; at = (at + 1) & lists->mask) {
    OpcodeList& slot = lists->slots[at];
    if (!slot.used) {
      slot.used = 1;
      slot.opcode = opcode;
      return &slot.list;
    }
    if (slot.opcode == opcode) return &slot.list;
  }
}

}  // namespace

void eliminateRedundantInstructionsInBlock(BackendState* state, HwBlock* block) {
  OpcodeLists lists = createOpcodeLists(state, block);
  HwInstruction* next = nullptr;
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = next) {
    next = inst->blockNext;
    const std::uint32_t flags0 = getOpcodeDescriptor(state, inst->opcode).flags0;
    if (inst->sourceCount >= 2 && hasCommutativeFirstSources(state, inst) &&
        (flags0 & OPCODE_VECTOR_SOURCE_GROUPS) == 0 &&
        canUseSourceModifiers(state, inst, 0, isSourceNegated(state, inst, 1) != 0,
                              isSourceAbsolute(state, inst, 1) != 0))
      canonicaliseSourceOrder(state, inst);
    if (inst->opcode == HwOpcode::OPCODE_127_UNNAMED || (flags0 & OPCODE_SCALED_OFFSET_PAIR) != 0 ||
        touchesSpecialRegisters(state, inst))
      continue;
    HwInstruction* earlier = findOrInsertEqualInstruction(state, listOf(&lists, inst->opcode), inst, true);
    if (earlier == nullptr) continue;
    if (instructionPosition(earlier) >= instructionPosition(inst)) fail(state, "redundant instruction ordered after its repeat");
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      const HwArgument& mine = inst->destinations[d];
      const HwArgument& kept = earlier->destinations[d];
      if (mine.registerType != kept.registerType) fail(state, "repeated instruction writes another register type");
      if (mine.registerType == REG_NO_CHANNELS) continue;
      if (mine.registerType != REG_TEMPORARY && mine.registerType != REG_PREDICATE)
        fail(state, "repeated instruction writes neither a temporary nor a predicate");
      earlier->liveMasks[d] |= inst->liveMasks[d];
      if (substituteRegisterUses(state, &mine, &kept, false, false, false) == 0)
        fail(state, "the uses of a repeated result cannot read the first result");
    }
    removeInstruction(state, block, inst);
    freeInstruction(state, inst);
  }
  freeBackendBlock(state, lists.slots);
}

}  // namespace vorna
