// Colour choice for nodes and register runs.
#include "regalloc/ColourChoice.h"

#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BitMatrix.h"
#include "machine/ChainQueries.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/InternalRegisterLiveness.h"
#include "machine/RegisterChain.h"
#include "regalloc/BlockLocalEligibility.h"
#include "regalloc/RegisterGroup.h"

namespace vorna {

namespace {

constexpr std::uint32_t BANK_TYPE7_BIT = 1u << BANK_TYPE7;
constexpr std::uint32_t PAIRED_OPERAND_CLASS = 26;

std::uint32_t wordsFor(std::uint32_t bits) { return (bits + 31) / 32 + 1; }

bool isRemoved(const AllocatorState* allocator, std::uint32_t node) {
  return testBitVector(allocator->graph->removedNodes, node) != 0;
}

// Stores a colour in a slot; the last slot puts the node back where later nodes see it.
// Colours are chosen once every node has left the graph, and the degrees are counted
// afresh before the next simplification: they are not kept.
void storeAssignment(AllocatorState* allocator, std::uint32_t node, std::uint32_t slot, RegisterAssignment colour) {
  AllocatorNode& record = allocator->nodes[node];
  checkBackend(allocator->state, slot < record.assignmentCount);
  record.assignments[slot] = colour;
  if (slot + 1 == record.assignmentCount && isRemoved(allocator, node))
    returnGraphNodeUncounted(allocator->state, allocator->graph, node);
}

// Inline: every neighbour of every node coloured passes here.
inline void blockPosition(AvailableColours* available, std::uint32_t kind, std::uint32_t r, std::uint32_t base,
                          std::uint32_t shift) {
  if (kind > BANK_TEMP || r < base) return;
  const std::uint32_t distance = r - base;
  if ((distance & ((1u << shift) - 1)) != 0) return;
  const std::uint32_t position = distance >> shift;
  if (position >= available->bitCounts[kind]) return;
  available->banks[kind][position / 32] &= ~(1u << (position % 32));
}

std::uint32_t memberNode(const AllocatorState* allocator, const RegisterGroup* member) {
  const std::uint32_t node = allocator->firstTempNode + member->registerNumber;
  checkBackend(allocator->state, node < allocator->nodeCount);
  return node;
}

std::uint32_t temporaryOfNode(const AllocatorState* allocator, std::uint32_t node) {
  std::uint32_t type = 0;
  std::uint32_t number = 0;
  nodeToRegister(allocator, node, &type, &number);
  checkBackend(allocator->state, type == REG_TEMPORARY);
  return number;
}

// The registers past this many are asked about on every choice.
constexpr std::uint32_t TYPE7_ANSWER_BITS = 64;

// The block-local registers the temporary cannot take.
void blockType7Registers(AllocatorState* allocator, AvailableColours* available, std::uint32_t node,
                         std::uint32_t base, std::uint32_t shift) {
  BackendState* state = allocator->state;
  const std::uint32_t temporary = temporaryOfNode(allocator, node);
  Type7Answers local{};
  const bool kept = available->type7Answers != nullptr && allocator->type7Count <= TYPE7_ANSWER_BITS;
  Type7Answers& answers = kept ? available->type7Answers[node - allocator->firstTempNode] : local;
  for (std::uint32_t r = 0; r < allocator->type7Count; ++r) {
    if (r < base || ((r - base) & ((1u << shift) - 1)) != 0) continue;
    const std::uint64_t bit = kept ? std::uint64_t{1} << r : 0;
    if ((answers.known & bit) != 0) {
      if ((answers.blocked & bit) != 0) blockPosition(available, BANK_TYPE7, r, base, shift);
      continue;
    }
    if (!answers.checked) {
      checkBackend(state, isBlockLocalCandidate(state, temporary, nullptr, nullptr, true));
      std::uint32_t index = 0;
      answers.definition = findDefiningInstruction(state, REG_TEMPORARY, temporary, &index);
      answers.lastUse = findLastInstructionUse(state, REG_TEMPORARY, temporary);
      checkBackend(state, answers.definition != nullptr);
      answers.flaggedHalfUse = hasFlaggedFormat1Use(state, temporary) != 0;
      answers.stepMask = type7RegisterStepMask(state, temporary);
      answers.checked = true;
    }
    const bool blocked = (r & answers.stepMask) != 0 ||
                         isInternalRegisterBusyBetween(state, r, answers.definition, answers.lastUse) != 0 ||
                         (r > 1 && answers.flaggedHalfUse);
    answers.known |= bit;
    if (blocked) {
      answers.blocked |= bit;
      blockPosition(available, BANK_TYPE7, r, base, shift);
    }
  }
}

// The definition of a temporary considered for a block-local register, checked.
const ChainEntry* blockLocalDefinition(BackendState* state, std::uint32_t temporary) {
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, temporary);
  checkBackend(state, chain != nullptr && chain->definition != nullptr && chain->definition->kind == ENTRY_DESTINATION);
  const ChainEntry* entry = chain->definition;
  const HwInstruction* definition = static_cast<const HwInstruction*>(entry->owner);
  checkBackend(state, entry->index < definition->destinationCount);
  const std::uint32_t format = definition->destinations[entry->index].dataFormat;
  checkBackend(state, format != FORMAT_PACKED && format != FORMAT_WHOLE);
  if (getOpcodeDescriptor(state, definition->opcode).paramClass == PAIRED_OPERAND_CLASS)
    checkBackend(state, definition->writeMasks[entry->index] == 15);
  return entry;
}

bool destinationsAreWide(BackendState* state, const HwInstruction* definition) {
  if (definition->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) return getLayoutRowWord2(state, definition) != 0;
  return (getOpcodeDescriptor(state, definition->opcode).flags1 & OPCODE1_WIDE_DESTINATIONS) != 0;
}

// The start positions of a run's sub-range of a bank range, by head alignment and the
// parity of the run's length.
void runSubRange(const BankRange& range, std::uint32_t alignment, std::uint32_t length, std::int64_t* first,
                 std::uint32_t* count) {
  const bool even = (length & 1) == 0;
  if (alignment == GROUP_ALIGN_NONE) {
    *first = even ? range.first : range.workingFirst;
    *count = even ? range.count : range.workingCount;
    return;
  }
  const ParityRange& parity = alignment == GROUP_ALIGN_EVEN ? range.even : range.odd;
  *first = even ? parity.pairFirst : parity.singleFirst;
  *count = even ? parity.pairCount : parity.singleCount;
}

// Where a choice may still start: positions [first, first + count) of a bank while a bank
// of `mask` is allowed. Blocking only clears positions and narrows the banks, so once no
// window holds a free position the choice fails whatever the remaining neighbours hold.
struct StartWindow {
  std::uint32_t kind;
  std::uint32_t first;
  std::uint32_t count;
  std::uint32_t mask;
};

struct StartWindows {
  std::uint32_t count;
  StartWindow entries[4];
};

bool anyStartFits(const AvailableColours* available, const StartWindows* windows) {
  for (std::uint32_t w = 0; w < windows->count; ++w) {
    const StartWindow& window = windows->entries[w];
    if ((window.mask & available->bankMask) != 0 &&
        findFirstSetBit(available->banks[window.kind], window.first, window.count) >= 0)
      return true;
  }
  return false;
}

// The neighbour walk of collectUntilNoStartFits. Every neighbour of every node coloured
// passes here, so the two common shapes are compiled apart: `Plain` when positions are the
// registers themselves (a single node, not a member of a run), `Hints` in hint mode.
template <bool Plain, bool Hints>
bool blockNeighbours(AllocatorState* allocator, AvailableColours* available, std::uint32_t node, std::uint32_t base,
                     std::uint32_t shift, const StartWindows* windows, bool* hintMet) {
  const std::uint32_t* removed = bitVectorWords(allocator->graph->removedNodes);
  const AllocatorNode* nodes = allocator->nodes;
  auto block = [&](std::uint32_t kind, std::uint32_t r) {
    if constexpr (Plain) {
      if (kind > BANK_TEMP || r >= available->bitCounts[kind]) return;
      available->banks[kind][r / 32] &= ~(1u << (r % 32));
    } else {
      blockPosition(available, kind, r, base, shift);
    }
  };
  const WordBlockList& neighbours = allocator->graph->nodes[node].neighbours;
  bool hintSeen = false;
  for (const WordBlock* words = neighbours.firstBlock; words; words = words->next) {
    const std::uint32_t used = words == neighbours.lastBlock ? neighbours.countInLastBlock : WORD_BLOCK_WORDS;
    for (std::uint32_t i = 0; i < used; ++i) {
      const std::uint32_t m = words->words[i];
      const AllocatorNode& neighbour = nodes[m];
      if constexpr (Hints) {
        if (neighbour.hint.kind != BANK_UNASSIGNED) {
          block(neighbour.hint.kind, neighbour.hint.number);
          hintSeen = true;
          continue;
        }
      }
      if ((removed[m / 32] >> (m % 32)) & 1) continue;
      const std::uint32_t count = neighbour.assignmentCount;
      if (count == 1) {
        block(neighbour.assignments[0].kind, neighbour.assignments[0].number);
        continue;
      }
      for (std::uint32_t s = 0; s < count; ++s) block(neighbour.assignments[s].kind, neighbour.assignments[s].number);
    }
    // Checked a block at a time: a check costs about as much as a few neighbours.
    if (windows != nullptr && words->next != nullptr && !anyStartFits(available, windows)) {
      if (hintSeen) *hintMet = true;
      return false;
    }
  }
  if (hintSeen) *hintMet = true;
  return true;
}

// Clears every position a neighbour of the node blocks, as collectAvailableColours. With
// windows, the walk stops once no window can fit and returns false; the positions are then
// incomplete, which does not matter since the choice fails. In hint mode `hintMet` is set
// when a neighbour walked has a hint: until then the positions are those a walk without
// hints leaves.
bool collectUntilNoStartFits(AllocatorState* allocator, AvailableColours* available, std::uint32_t node,
                             std::uint32_t base, std::uint32_t shift, std::uint32_t hintMode,
                             const StartWindows* windows, bool* hintMet) {
  checkBackend(allocator->state, node < allocator->nodeCount);
  available->bankMask &= allocator->nodes[node].bankMask;
  if (windows != nullptr && !anyStartFits(available, windows)) return false;
  const bool plain = base == 0 && shift == 0;
  const bool hints = hintMode != 0;
  const bool walked = plain ? (hints ? blockNeighbours<true, true>(allocator, available, node, 0, 0, windows, hintMet)
                                     : blockNeighbours<true, false>(allocator, available, node, 0, 0, windows, hintMet))
                            : (hints ? blockNeighbours<false, true>(allocator, available, node, base, shift, windows,
                                                                     hintMet)
                                     : blockNeighbours<false, false>(allocator, available, node, base, shift, windows,
                                                                      hintMet));
  if (!walked) return false;
  if ((available->bankMask & BANK_TYPE7_BIT) != 0 && allocator->type7Count != 0)
    blockType7Registers(allocator, available, node, base, shift);
  return true;
}

}  // namespace

AvailableColours* createAvailableColours(AllocatorState* allocator) {
  BackendState* state = allocator->state;
  AvailableColours* available = allocateBackendArray<AvailableColours>(state, 1);
  const std::uint32_t counts[4] = {allocator->type2Count, allocator->type1Count, allocator->type7Count,
                                   allocator->tempCount};
  for (std::uint32_t k = 0; k < 4; ++k) {
    available->bitCounts[k] = counts[k];
    available->banks[k] = allocateBackendArray<std::uint32_t>(state, wordsFor(counts[k]));
  }
  resetAvailableColours(available);
  return available;
}

void destroyAvailableColours(BackendState* state, AvailableColours* available) {
  if (available == nullptr) return;
  for (std::uint32_t*& bank : available->banks) freeBackendBlock(state, bank);
  freeBackendBlock(state, available);
}

void resetAvailableColours(AvailableColours* available) {
  available->bankMask = 15;
  for (std::uint32_t k = 0; k < 4; ++k)
    std::memset(available->banks[k], 0xFF, wordsFor(available->bitCounts[k]) * sizeof(std::uint32_t));
}

void clearType7Answers(AllocatorState* allocator) {
  if (allocator->type7Answers == nullptr) return;
  const std::uint32_t temporaries = allocator->nodeCount - allocator->firstTempNode;
  std::memset(static_cast<void*>(allocator->type7Answers), 0, temporaries * sizeof(Type7Answers));
}

int simplifyOrderCompare(const AllocatorNode* a, const AllocatorNode* b) {
  const bool aLast = (a->flags & NODE_SORT_LAST) != 0;
  const bool bLast = (b->flags & NODE_SORT_LAST) != 0;
  if (aLast != bLast) return aLast ? 1 : -1;
  if (a->priority != b->priority) return a->priority > b->priority ? -1 : 1;
  if (a->degree != b->degree) return a->degree > b->degree ? -1 : 1;
  // Both lie in the allocator's one node array: their order there is the node index.
  if (a != b) return a < b ? -1 : 1;
  return 0;
}

void collectAvailableColours(AllocatorState* allocator, AvailableColours* available, std::uint32_t node,
                             std::uint32_t base, std::uint32_t shift, std::uint32_t hintMode) {
  bool hintMet = false;
  collectUntilNoStartFits(allocator, available, node, base, shift, hintMode, nullptr, &hintMet);
}

void clearNeighbourHints(AllocatorState* allocator, std::uint32_t node, RegisterAssignment assignment) {
  forEachWordInBlockList(&allocator->graph->nodes[node].neighbours, [&](std::uint32_t m) {
    RegisterAssignment& hint = allocator->nodes[m].hint;
    if (hint.kind == assignment.kind && hint.number == assignment.number)
      hint = RegisterAssignment{BANK_UNASSIGNED, UNSET_REGISTER};
  });
}

namespace {

std::uint32_t colourGroupReporting(AllocatorState* allocator, AvailableColours* available, std::uint32_t node,
                                   RegisterGroup* run, std::uint32_t slot, std::uint32_t hintMode,
                                   const BankTable* table, bool* hintMet);

// colourNode; on failure in hint mode, `hintMet` tells whether the last walk met a hinted
// neighbour.
std::uint32_t colourNodeReporting(AllocatorState* allocator, AvailableColours* available, std::uint32_t node,
                                  std::uint32_t slot, std::uint32_t hintMode, const BankTable* table,
                                  bool* hintMet) {
  BackendState* state = allocator->state;
  checkBackend(state, node >= allocator->firstTempNode && node < allocator->nodeCount);
  AllocatorNode& record = allocator->nodes[node];
  checkBackend(state, slot < record.assignmentCount);
  if (record.assignments[slot].kind != BANK_UNASSIGNED) return 1;
  if (record.hint.kind != BANK_UNASSIGNED) {
    // A hint is trusted even where a neighbour holds that register.
    const RegisterAssignment hint = record.hint;
    storeAssignment(allocator, node, slot, hint);
    clearNeighbourHints(allocator, node, hint);
    return 1;
  }
  if (RegisterGroup* run = findNodeRegisterGroup(allocator, node))
    return colourGroupReporting(allocator, available, node, run, slot, hintMode, table, hintMet);
  resetAvailableColours(available);
  StartWindows windows{};
  for (std::uint32_t r = 0; r < table->count; ++r) {
    const BankRange& range = table->ranges[r];
    if (range.count != 0) windows.entries[windows.count++] = StartWindow{range.kind, range.first, range.count, range.mask};
  }
  if (!collectUntilNoStartFits(allocator, available, node, 0, 0, hintMode, &windows, hintMet)) return 0;
  for (std::uint32_t r = 0; r < table->count; ++r) {
    const BankRange& range = table->ranges[r];
    if ((range.mask & available->bankMask) == 0 || range.count == 0) continue;
    const std::int32_t offset = findFirstSetBit(available->banks[range.kind], range.first, range.count);
    if (offset < 0) continue;
    // The offset counts from the range's start; the colour is the register itself.
    const RegisterAssignment colour{range.kind, range.first + static_cast<std::uint32_t>(offset)};
    storeAssignment(allocator, node, slot, colour);
    if (hintMode == 0) clearNeighbourHints(allocator, node, colour);
    return 1;
  }
  return 0;
}

std::uint32_t colourGroupReporting(AllocatorState* allocator, AvailableColours* available, std::uint32_t node,
                                   RegisterGroup* run, std::uint32_t slot, std::uint32_t hintMode,
                                   const BankTable* table, bool* hintMet) {
  BackendState* state = allocator->state;
  checkBackend(state, run != nullptr && memberNode(allocator, run) == node);
  for (;;) {
    // Only the walk over the run that is finally given up counts.
    *hintMet = false;
    RegisterGroup* head = run;
    while (head->previous != nullptr) head = head->previous;
    std::uint32_t length = 0;
    for (const RegisterGroup* m = head; m; m = m->next) ++length;

    resetAvailableColours(available);
    const std::uint32_t alignment = getGroupNodeAlignment(head);
    checkBackend(state, alignment <= GROUP_ALIGN_ODD);
    const std::uint32_t shift = alignment == GROUP_ALIGN_NONE ? 0 : 1;
    const std::uint32_t startOffset = alignment == GROUP_ALIGN_ODD ? 1 : 0;
    const std::uint32_t slots = ((length - 1) >> shift) + 1;
    StartWindows windows{};
    for (std::uint32_t r = 0; r < table->count; ++r) {
      const BankRange& range = table->ranges[r];
      std::int64_t first = 0;
      std::uint32_t count = 0;
      runSubRange(range, alignment, length, &first, &count);
      if (count >= slots && first >= 0)
        windows.entries[windows.count++] =
            StartWindow{range.kind, static_cast<std::uint32_t>(first), count + 1 - slots, range.mask};
    }
    bool fits = true;
    std::uint32_t i = 0;
    for (const RegisterGroup* m = head; m && fits; m = m->next, ++i)
      fits = collectUntilNoStartFits(allocator, available, memberNode(allocator, m), startOffset + i, shift,
                                     hintMode, &windows, hintMet);

    for (std::uint32_t r = 0; fits && r < table->count; ++r) {
      const BankRange& range = table->ranges[r];
      std::int64_t first = 0;
      std::uint32_t count = 0;
      runSubRange(range, alignment, length, &first, &count);
      if ((range.mask & available->bankMask) == 0 || count < slots || first < 0) continue;
      const std::int32_t offset = findFirstSetBit(available->banks[range.kind], static_cast<std::uint32_t>(first),
                                                  count + 1 - slots);
      if (offset < 0) continue;
      const std::uint32_t start = ((static_cast<std::uint32_t>(first) + static_cast<std::uint32_t>(offset)) << shift) +
                                  startOffset;

      // Read every link before any is cut.
      RegisterGroup** members = allocateBackendArray<RegisterGroup*>(state, length);
      std::uint32_t* softNext = allocateBackendArray<std::uint32_t>(state, length);
      std::uint32_t* softPrevious = allocateBackendArray<std::uint32_t>(state, length);
      i = 0;
      for (RegisterGroup* m = head; m; m = m->next, ++i) {
        members[i] = m;
        softNext[i] = m->next != nullptr && m->linkSoft;
        softPrevious[i] = i == 0 || members[i - 1]->linkSoft;
      }
      for (i = 0; i < length; ++i) {
        RegisterGroup* member = members[i];
        const std::uint32_t n = memberNode(allocator, member);
        const RegisterAssignment colour{range.kind, start + i};
        if (member != run && softNext[i] && softPrevious[i]) {
          // Loosely tied on both sides: the register becomes only a wish.
          allocator->nodes[n].hint = colour;
          detachGroupNode(state, member);
          continue;
        }
        storeAssignment(allocator, n, slot, colour);
        if (hintMode == 0) clearNeighbourHints(allocator, n, colour);
        if (i > 0 && softPrevious[i] && member->previous != nullptr) cutGroupAfter(state, member->previous);
        if (softNext[i] && member->next != nullptr) cutGroupAfter(state, member);
      }
      freeBackendBlock(state, softPrevious);
      freeBackendBlock(state, softNext);
      freeBackendBlock(state, members);
      return 1;
    }

    // Nothing fits: cut the run at a soft link, after the node first, then before it.
    bool cut = false;
    for (RegisterGroup* m = run; m && !cut; m = m->next) {
      if (m->linkSoft && m->next != nullptr) {
        cutGroupAfter(state, m);
        cut = true;
      }
    }
    bool cutBefore = false;
    for (RegisterGroup* m = run->previous; m && !cutBefore; m = m->previous) {
      if (m->linkSoft && m->next != nullptr) {
        cutGroupAfter(state, m);
        cutBefore = true;
      }
    }
    if (!cut && !cutBefore) return 0;
  }
}

}  // namespace

std::uint32_t colourNode(AllocatorState* allocator, AvailableColours* available, std::uint32_t node,
                         std::uint32_t slot, std::uint32_t hintMode, const BankTable* table) {
  bool hintMet = false;
  return colourNodeReporting(allocator, available, node, slot, hintMode, table, &hintMet);
}

std::uint32_t colourGroup(AllocatorState* allocator, AvailableColours* available, std::uint32_t node,
                          RegisterGroup* run, std::uint32_t slot, std::uint32_t hintMode, const BankTable* table) {
  bool hintMet = false;
  return colourGroupReporting(allocator, available, node, run, slot, hintMode, table, &hintMet);
}

std::uint32_t colourNodeHintedFirst(AllocatorState* allocator, AvailableColours* available, std::uint32_t node,
                                    std::uint32_t slot, const BankTable* table) {
  bool hintMet = false;
  if (colourNodeReporting(allocator, available, node, slot, 1, table, &hintMet)) return 1;
  // Up to where the last walk stopped it met no hinted neighbour, so a walk without hints
  // would have blocked the same positions there and failed the same way: a failed choice
  // leaves the run cut as that last walk saw it and changes nothing else it reads.
  if (!hintMet) return 0;
  return colourNode(allocator, available, node, slot, 0, table);
}

std::uint32_t type7RegisterStepMask(BackendState* state, std::uint32_t temporary) {
  const ChainEntry* entry = blockLocalDefinition(state, temporary);
  const HwInstruction* definition = static_cast<const HwInstruction*>(entry->owner);
  const bool vectorCore = hasCoreFeature(state->core, 27);
  // On the vector core the bank counts channels, four to an internal register, and an
  // operand in 64-bit steps names its internal register as a register pair, which only
  // the even internal registers can head.
  constexpr std::uint32_t WHOLE_REGISTER = 3;
  constexpr std::uint32_t PAIR_HEAD = 7;
  std::uint32_t mask = 0;
  if (entry->index == 0) {
    if (vectorCore)
      mask |= destinationsAreWide(state, definition) ? PAIR_HEAD : WHOLE_REGISTER;
    else if (destinationsAreWide(state, definition))
      mask |= 1;
  }
  const RegisterChain* chain = entry->chain;
  for (const ChainEntry* use = chain->firstEntry; use; use = use->next) {
    if (use == entry) continue;
    const HwInstruction* user = static_cast<const HwInstruction*>(use->owner);
    checkBackend(state, use->kind == ENTRY_SOURCE && user->block == definition->block);
    const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, user->opcode);
    const bool wideSource = (descriptor.flags1 & OPCODE1_WIDE_SOURCES) != 0;
    // A sample names each of its sources (coordinates, level or bias, gradients) by
    // register pair on the vector core, its single-lane level included.
    const bool pairedSource = wideSource || (descriptor.flags0 & OPCODE_SAMPLING_GROUPS) != 0;
    if (vectorCore)
      mask |= pairedSource ? PAIR_HEAD : WHOLE_REGISTER;
    else if (wideSource)
      mask |= 1;
  }
  return mask;
}

bool isType7RegisterUsable(BackendState* state, std::uint32_t temporary, std::uint32_t r) {
  return (r & type7RegisterStepMask(state, temporary)) == 0;
}

std::uint32_t hasFlaggedFormat1Use(BackendState* state, std::uint32_t temporary) {
  const ChainEntry* entry = blockLocalDefinition(state, temporary);
  const HwInstruction* definition = static_cast<const HwInstruction*>(entry->owner);
  for (const ChainEntry* use = entry->chain->firstEntry; use; use = use->next) {
    if (use->kind != ENTRY_SOURCE) continue;
    const HwInstruction* user = static_cast<const HwInstruction*>(use->owner);
    checkBackend(state, user->block == definition->block);
    if (user->sources[use->index].dataFormat == FORMAT_HALF && hasOpcodeFlag0(user)) return 1;
  }
  return 0;
}

}  // namespace vorna
