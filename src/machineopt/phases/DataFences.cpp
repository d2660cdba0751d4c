// Memory waits and data fences: fences after reads that later accesses depend on, the
// fence registers of the asynchronous accesses grouped so that independent work overlaps
// the accesses, and the waits placed before the first use of their results.
#include "machineopt/phases/DataFences.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BitMatrix.h"
#include "machine/CoreDescription.h"
#include "machine/DependencyGraph.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/InternalRegisterLiveness.h"
#include "machine/RegisterUseSet.h"
#include "machineopt/structure/BlockCollections.h"

namespace vorna {
namespace {

// Descriptor flag word 0.
constexpr std::uint32_t D0_ASYNCHRONOUS_READ = 1u << 4;
constexpr std::uint32_t D0_MEMORY_ACCESS = 1u << 5;
constexpr std::uint32_t D0_TEXTURE_READ = 1u << 6;
constexpr std::uint32_t D0_MEMORY_FAMILY_B = 1u << 19;
// Overrides D1_FENCE_OPERAND in usesDataFence: an opcode with both bits is not given a fence.
constexpr std::uint32_t D0_NO_FENCE_OPERAND = 1u << 21;
// The sampling opcodes (94 to 97), whose fence operand is source 10.
constexpr std::uint32_t D0_SAMPLING = 1u << 11;
// Descriptor flag word 1.
constexpr std::uint32_t D1_MEMORY_FAMILY_A = 1u << 14;
constexpr std::uint32_t D1_FENCE_OPERAND = 1u << 18;

constexpr std::uint32_t OPTION_ORDERED_LOADS = 1u << 23;
constexpr std::uint32_t NO_EXTRA_WAITS_BETWEEN_LOADS = 0x10000005;  // the back-end option's id
constexpr std::uint32_t MEMORY_PARAM_CLASS = 12;

// A group holds at most this many fence users; when full its older half is ended.
constexpr std::uint32_t GROUP_CAPACITY = 14;
// One fence register carries at most this many users when a group is closed.
constexpr std::uint32_t USERS_PER_FENCE = 7;
// Issue positions an access takes to complete past its issue.
constexpr std::uint32_t ACCESS_LATENCY = 10;

// The kinds matter by comparison: a group that mixes them needs an extra wait when it is closed
// over two registers, and findConsumer treats writes by another kind as a conflict.
enum AccessKind : std::uint32_t { ACCESS_OTHER = 0, ACCESS_TEXTURE = 1, ACCESS_MEMORY = 2 };

const HwOpcodeDescriptor& descriptorOf(BackendState* state, const HwInstruction* inst) {
  return getOpcodeDescriptor(state, inst->opcode);
}

bool isAsynchronousRead(BackendState* state, const HwInstruction* inst) {
  return (descriptorOf(state, inst).flags0 & D0_ASYNCHRONOUS_READ) != 0;
}

// Without an errata table the answer is false. addReadFenceDestinations insists on this property,
// and insertMemoryWaitsInBlock then fences each family A asynchronous read separately.
bool revisionHasFusedReadWaits(const BackendState* state) {
  return state->coreErrata != nullptr && (state->coreErrata[1] & 0x4) != 0;
}

// The texture bit is tested first, so an opcode with both bits counts as a texture read. A data
// fence counts as memory whatever its descriptor says.
std::uint32_t accessKind(BackendState* state, const HwInstruction* inst) {
  const std::uint32_t flags0 = descriptorOf(state, inst).flags0;
  if (flags0 & D0_TEXTURE_READ) return ACCESS_TEXTURE;
  if (inst->opcode == HwOpcode::DATA_FENCE || (flags0 & D0_MEMORY_ACCESS)) return ACCESS_MEMORY;
  return ACCESS_OTHER;
}

// An instruction without parameter words reads as all zeros, so callers can test a word without
// first checking the parameter class.
std::uint32_t paramWord(const HwInstruction* inst, std::uint32_t w) {
  const std::uint32_t* words = paramWords(inst);
  return words != nullptr ? words[w] : 0;
}

// The slots must match how the instructions are built: createDataFence puts the fence register in
// source 0, and foldLoadWaitPairs puts it in source 3 of the loads it creates.
std::uint32_t fenceOperandIndex(BackendState* state, const HwInstruction* inst) {
  if (inst->opcode == HwOpcode::DATA_FENCE) return 0;
  if (inst->opcode == HwOpcode::REPEATED_LOAD) return 2;
  if (descriptorOf(state, inst).flags0 & D0_SAMPLING) return 10;
  return 3;
}

HwInstruction* makeWait(BackendState* state, std::uint32_t fence) {
  HwInstruction* wait = createInstruction(state);
  setOpcodeWithDestinations(state, wait, HwOpcode::WAIT_DATA_FENCE, 1);
  wait->destinations[0].registerType = REG_NONE;
  wait->sources[0].registerType = REG_HARDWARE_10;
  wait->sources[0].registerNumber = fence;
  // With -1 the wait is refused by indexOf, and positionNow falls back to instructionPosition for
  // it.
  wait->dependencyNode = -1;  // no index: placed after the block was numbered
  return wait;
}

// Inserts after `after`, or at the block's start when it is null.
void insertAfter(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction* after) {
  insertInstructionAfter(state, block, inst, after);
}

// ---------------------------------------------------------------------------------------
// The per-block numbering: issue positions and quiet points.

struct BlockTimes {
  std::uint32_t count;
  HwInstruction** instructions;
  // Issue slot of the first member of each instruction's chain. Chains of 1, 3 and 1 members start
  // at 0, 1 and 4, and the total is 5. Later waits do not change these numbers.
  std::uint32_t* issue;
  // For each instruction, the nearest one at or before it where no internal register is live.
  // Waits go in front of that one, so that they do not split a stretch in which such a register
  // carries a value.
  HwInstruction** quiet;
  std::uint32_t total;
  // The waits placed in front of each numbered instruction since, as a Fenwick tree over
  // the numbers (entry n + 1 for number n), so that a position is a sum and not a renumbering
  // of the block's tail after each wait.
  std::uint32_t* placedBefore;
  // Counts the waits placed at the block's end too, which the tree does not hold, so that the
  // block's instruction count can be checked against it.
  std::uint32_t placedCount;
  // Cleared when a placement did more than put one wait into this block in front of a
  // numbered instruction (a block of its own in front, an instruction moved out): positions
  // are then read from the block.
  bool placementsTracked;
};

// Overwrites dependencyNode with the block number, so a dependency graph that uses this field must
// no longer be needed. The arrays belong to `times` until freeTimes.
void numberBlock(BackendState* state, HwBlock* block, BlockTimes* times) {
  std::uint32_t count = 0;
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) ++count;
  times->count = count;
  times->instructions = allocateBackendArray<HwInstruction*>(state, count);
  times->issue = allocateBackendArray<std::uint32_t>(state, count);
  times->quiet = allocateBackendArray<HwInstruction*>(state, count);
  // The tree is indexed from 1, hence the extra entry.
  times->placedBefore = allocateBackendArray<std::uint32_t>(state, count + 1);
  for (std::uint32_t n = 0; n <= count; ++n) times->placedBefore[n] = 0;
  times->placedCount = 0;
  times->placementsTracked = true;
  InternalRegisterLiveness live;
  initInternalRegisterLivenessAtBlockStart(state, block, &live);
  std::uint32_t slot = 0;
  std::uint32_t i = 0;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext, ++i) {
    inst->dependencyNode = static_cast<std::int32_t>(i);
    times->instructions[i] = inst;
    times->issue[i] = slot;
    for (const HwInstruction* member = inst; member; member = member->chainedNext) ++slot;
    // The mask still describes the point in front of this instruction, as its definitions are
    // added afterwards. The first instruction stands for itself even with live registers, because
    // there is nothing earlier to fall back to.
    times->quiet[i] = (live.liveMask == 0 || i == 0) ? inst : times->quiet[i - 1];
    collectRegisterDefinitionBits(state, &live, inst);
  }
  times->total = slot;
}

void freeTimes(BackendState* state, BlockTimes* times) {
  freeBackendBlock(state, times->instructions);
  freeBackendBlock(state, times->issue);
  freeBackendBlock(state, times->quiet);
  freeBackendBlock(state, times->placedBefore);
}

// Comparing the stored pointer as well as the range rejects an instruction that was never numbered
// here but carries a plausible number from elsewhere.
std::uint32_t indexOf(BackendState* state, const BlockTimes& times, const HwInstruction* inst) {
  const std::int32_t index = inst->dependencyNode;
  checkBackend(state, index >= 0 && static_cast<std::uint32_t>(index) < times.count &&
                          times.instructions[index] == inst);
  return static_cast<std::uint32_t>(index);
}

// Places a wait in front of `before` (at the block's end when null) and counts it.
void placeWait(BackendState* state, HwBlock* block, BlockTimes& times, HwInstruction* wait, HwInstruction* before) {
  insertInstructionBefore(state, block, wait, before);
  ++times.placedCount;
  // If the insertion landed in another block, or the block did not grow by exactly the waits
  // counted, the tree can no longer describe positions.
  if (wait->block != block || block->instructionCount != times.count + times.placedCount) {
    times.placementsTracked = false;
    return;
  }
  // A wait at the end shifts no numbered instruction, so the tree stays as it is.
  if (before == nullptr) return;
  const std::int32_t index = before->dependencyNode;
  if (index < 0 || static_cast<std::uint32_t>(index) >= times.count || times.instructions[index] != before) {
    times.placementsTracked = false;
    return;
  }
  // Each step adds the lowest set bit to reach the next entry covering this number. With 8
  // instructions and a wait in front of number 2, entries 3, 4 and 8 are raised.
  for (std::uint32_t n = static_cast<std::uint32_t>(index) + 1; n <= times.count; n += n & (0u - n))
    ++times.placedBefore[n];
}

// The instruction's position in the block as it stands now.
std::int64_t positionNow(const BlockTimes& times, const HwInstruction* inst) {
  const std::int32_t number = inst->dependencyNode;
  // The number is trusted only while tracking holds and the table still names this very
  // instruction; otherwise the position is read from the block.
  if (!times.placementsTracked || number < 0 || static_cast<std::uint32_t>(number) >= times.count ||
      times.instructions[number] != inst)
    return instructionPosition(inst);
  const auto index = static_cast<std::uint32_t>(number);
  std::int64_t position = index;
  // Sums the waits placed in front of numbers 0 to index by stripping the lowest set bit. After
  // one wait in front of number 2, number 4 visits entries 5 and 4, finds 1 and yields position 5.
  for (std::uint32_t n = index + 1; n > 0; n -= n & (0u - n)) position += times.placedBefore[n];
  return position;
}

std::uint32_t issueOf(BackendState* state, const BlockTimes& times, const HwInstruction* inst) {
  return times.issue[indexOf(state, times, inst)];
}

// When the access is assumed complete.
std::uint32_t completionOf(BackendState* state, const BlockTimes& times, const HwInstruction* inst) {
  // For accesses other than texture reads, passWord0 adds to the time: issued at 6 with passWord0
  // of 4, the access completes at 20. A texture read issued at 6 completes at 16.
  const std::uint32_t transfer = accessKind(state, inst) != ACCESS_TEXTURE ? inst->passWord0 : 0;
  return issueOf(state, times, inst) + transfer + ACCESS_LATENCY;
}

// ---------------------------------------------------------------------------------------
// Fence groups.

struct FenceEntry {
  HwInstruction* user;
  HwInstruction* waitPlace;  // null when nothing in the block waits for the access
};

// Users collected in block order that do not have their fence register yet. `current` is the
// register the next flush hands out, `pending` marks a register whose users still lack a wait,
// `lastWait` is the newest wait placed on each register, and `earliest` is the first wait place
// among the entries, or null.
struct FenceGroup {
  std::uint32_t current = 0;
  bool pending[2] = {false, false};
  HwInstruction* lastWait[2] = {nullptr, nullptr};
  FenceEntry entries[GROUP_CAPACITY] = {};
  std::uint32_t count = 0;
  HwInstruction* earliest = nullptr;
};

// Within the block the order keys tell the order without numbering the block again.
bool comesBefore(const HwInstruction* a, const HwInstruction* b) {
  // Order keys compare only within one block. A wait that ended up in a different block is
  // compared by its full position instead.
  if (a->block != nullptr && a->block == b->block) return a->orderKey < b->orderKey;
  return instructionPosition(a) < instructionPosition(b);
}

// The earliest wait place of entries [first, end).
HwInstruction* earliestWaitPlace(const FenceGroup& group, std::uint32_t first, std::uint32_t end) {
  // Entries without a wait place are skipped, so the result is null when nothing in the range is
  // waited for inside the block.
  HwInstruction* earliest = nullptr;
  for (std::uint32_t j = first; j < end; ++j) {
    HwInstruction* place = group.entries[j].waitPlace;
    if (place != nullptr && (earliest == nullptr || comesBefore(place, earliest))) earliest = place;
  }
  return earliest;
}

void setFenceOperand(BackendState* state, HwInstruction* user, std::uint32_t fence) {
  const std::uint32_t i = fenceOperandIndex(state, user);
  // The operand must already be a fence register; only its number is rewritten.
  checkBackend(state, i < user->sourceCount && user->sources[i].registerType == REG_HARDWARE_10);
  user->sources[i].registerNumber = fence;
}

// Gives the oldest n entries the current register, drops them from the group and switches to the
// other register. With `now` set, a wait follows in front of `place`, or at the block's end when
// that is null; otherwise `pending` records whether a wait is still owed.
void flushFenceGroup(BackendState* state, HwBlock* block, BlockTimes& times, FenceGroup* group,
                     std::uint32_t n, bool now, HwInstruction* place, bool pending) {
  const std::uint32_t fence = group->current;
  checkBackend(state, n != 0 && n <= group->count);
  // The register still carries users from an earlier flush. They must be waited for before it is
  // reused, so this wait goes ahead of the first new user, at its quiet point.
  if (group->pending[fence]) {
    HwInstruction* wait = makeWait(state, fence);
    placeWait(state, block, times, wait, times.quiet[indexOf(state, times, group->entries[0].user)]);
    group->lastWait[fence] = wait;
  }
  for (std::uint32_t j = 0; j < n; ++j) setFenceOperand(state, group->entries[j].user, fence);
  // The remaining entries move to the front and keep their block order, which the split search
  // relies on when it treats the last entry as the newest.
  for (std::uint32_t j = n; j < group->count; ++j) group->entries[j - n] = group->entries[j];
  group->count -= n;
  // The old earliest place may have belonged to an entry just removed, so it is worked out again
  // from those left.
  group->earliest = earliestWaitPlace(*group, 0, group->count);
  if (!now) {
    group->pending[fence] = pending;
  } else {
    group->pending[fence] = false;
    HwInstruction* wait = makeWait(state, fence);
    placeWait(state, block, times, wait, place);
    group->lastWait[fence] = wait;
  }
  // Alternates between registers 0 and 1.
  group->current = (fence + 1) & 1;
}

// Ends the whole group at `place`. Up to seven users share one register; beyond that the oldest
// seven take the current register and the rest the other, so ten users split into 7 and 3. The
// capacity of 14 keeps the second part within seven.
void closeFenceGroups(BackendState* state, HwBlock* block, BlockTimes& times, FenceGroup* group,
                      HwInstruction* place) {
  checkBackend(state, group->count != 0);
  if (group->count <= USERS_PER_FENCE) {
    flushFenceGroup(state, block, times, group, group->count, true, place, false);
    return;
  }
  // Saved because each flush changes `current`, and the extra wait below needs the register of the
  // first seven.
  const std::uint32_t fenceAtCall = group->current;
  bool mixed = false;
  for (std::uint32_t j = 1; j < group->count; ++j)
    if (accessKind(state, group->entries[j].user) != accessKind(state, group->entries[0].user)) mixed = true;
  // Nothing is recorded as owed for this part: the wait on the second register follows at the same
  // place, and a mixed group gets its own wait on this register below.
  flushFenceGroup(state, block, times, group, USERS_PER_FENCE, false, nullptr, false);
  flushFenceGroup(state, block, times, group, group->count, true, place, false);
  // Accesses of different kinds need not complete in order: wait on the first register too.
  if (mixed) placeWait(state, block, times, makeWait(state, fenceAtCall), place);
}

// Ends part of the group at its earliest wait place; true when a split was flushed and
// the current instruction must be looked at again.
bool endPartOfGroup(BackendState* state, HwBlock* block, BlockTimes& times, FenceGroup* group) {
  HwInstruction* place = group->earliest;
  const std::uint32_t n = group->count;
  // A single user cannot be split.
  if (n == 1) {
    closeFenceGroups(state, block, times, group, place);
    return false;
  }
  // The newest user stands for the completion of the second part.
  const std::int64_t latest = completionOf(state, times, group->entries[n - 1].user);
  // k is the size of the first part. The bounds keep both parts between one and seven users: n = 5
  // tries 1 to 4, n = 10 tries 3 to 7, and n = 14 leaves just 7.
  const std::uint32_t first = n > USERS_PER_FENCE ? n - USERS_PER_FENCE : 1;
  const std::uint32_t last = (n < USERS_PER_FENCE + 1 ? n : USERS_PER_FENCE + 1) - 1;
  std::uint32_t best = 0;
  std::int64_t bestCost = 0;
  for (std::uint32_t k = first; k <= last; ++k) {
    HwInstruction* a = earliestWaitPlace(*group, 0, k);
    HwInstruction* z = earliestWaitPlace(*group, k, n);
    // The second part is needed at this very place too, so splitting would not postpone its wait.
    if (z == place) continue;
    const HwInstruction* otherWait = group->lastWait[(group->current + 1) & 1];
    // The second part will take the other register. If its first user comes before that register's
    // last wait, that wait would also fall on the new user, so this split is rejected.
    if (otherWait != nullptr && comesBefore(group->entries[k].user, otherWait)) continue;
    // The first part must be needed, and strictly earlier than the second. A null z is accepted
    // because that part can wait until the block's end.
    if (a == nullptr || (z != nullptr && !comesBefore(a, z))) continue;
    const std::int64_t issueA = issueOf(state, times, a);
    // w is when execution gets past the first wait: the completion of the first part's newest
    // user, or the issue of a if that is later.
    std::int64_t w = completionOf(state, times, group->entries[k - 1].user);
    if (issueA > w) w = issueA;
    // Stall at the first wait. With a at issue and position 12 and completion at 20, w is 20 and
    // s1 is 8.
    std::int64_t s1 = w - positionNow(times, a);
    if (s1 < 0) s1 = 0;
    const std::int64_t issueZ = z != nullptr ? issueOf(state, times, z) : times.total;
    // Stall left at the second wait, once the distance from a to z has been covered after w.
    // Continuing with z at 30, it is reached at 38: a latest completion of 35 costs nothing, and
    // one of 41 costs 3.
    std::int64_t s2 = latest - (issueZ - issueA + w);
    if (s2 < 0) s2 = 0;
    // Since k starts at 1 or more, a best of 0 means nothing chosen yet. On equal cost the smaller
    // first part stays.
    if (best == 0 || s1 + s2 < bestCost) {
      best = k;
      bestCost = s1 + s2;
    }
  }
  // No split qualified, so the whole group is waited for here.
  if (best == 0) {
    closeFenceGroups(state, block, times, group, place);
    return false;
  }
  flushFenceGroup(state, block, times, group, best, true, place, false);
  return true;
}

// Accepts null, so the caller can pass the successor of a block's last instruction.
bool isSizedTransfer(BackendState* state, const HwInstruction* inst) {
  return inst != nullptr && descriptorOf(state, inst).paramClass == MEMORY_PARAM_CLASS &&
         paramWord(inst, 6) != 0 && inst->passWord0 != 0;
}

bool extraWaitsBetweenLoads(const BackendState* state) {
  // Extra waits are the default: they apply without host callbacks, and a set option turns them
  // off.
  return state->hostCallbacks == nullptr ||
         state->hostCallbacks->isOptionEnabled(state->host, NO_EXTRA_WAITS_BETWEEN_LOADS) == 0;
}

// The instruction before which the access of `user` must be complete, or null.
HwInstruction* findConsumer(BackendState* state, HwInstruction* user) {
  // A data fence has no result to follow. What it guards comes from its parameter, or is simply
  // the next instruction on revisions with fused read waits. Null means the block's end is early
  // enough.
  if (user->opcode == HwOpcode::DATA_FENCE)
    return revisionHasFusedReadWaits(state) ? user->blockNext : getProtectedInstruction(state, user);
  // Two sized transfers in a row: the first must complete before the second starts, whether or not
  // they share registers.
  if (extraWaitsBetweenLoads(state) && isSizedTransfer(state, user) && isSizedTransfer(state, user->blockNext))
    return user->blockNext;
  const HwOpcodeDescriptor& descriptor = descriptorOf(state, user);
  if ((descriptor.flags1 & D1_MEMORY_FAMILY_A) && (descriptor.flags0 & D0_MEMORY_ACCESS) && paramWord(user, 2) != 0)
    return user->blockNext;
  RegisterUseSet written;
  initRegisterUseSet(&written);
  // A chain counts as one access, so the registers written by all its members are looked for.
  for (const HwInstruction* member = user; member; member = member->chainedNext)
    collectWrittenRegisters(state, member, &written);
  const std::uint32_t kind = accessKind(state, user);
  HwInstruction* consumer = nullptr;
  for (HwInstruction* later = user->blockNext; later; later = later->blockNext) {
    // A release ends the search even without a register in common. A later write to the same
    // registers counts only from another kind of access; writes by the same kind are passed over,
    // and the scan goes on to a reader.
    if (later->opcode == HwOpcode::RELEASE || instructionReadsAnyOf(state, &written, later) ||
        (accessKind(state, later) != kind && instructionWritesAnyOf(state, &written, later))) {
      consumer = later;
      break;
    }
  }
  clearRegisterUseSet(state, &written);
  return consumer;
}

// A block that counts calls must begin with the call, because ensureLoadsWaitedAtExit takes the
// callee from its first instruction.
bool isCallOnlyBlock(BackendState* state, const HwBlock* block) {
  if (block->blockCallCount == 0) return false;
  checkBackend(state, block->firstInstruction != nullptr && block->firstInstruction->opcode == HwOpcode::CALL);
  return true;
}

// The answer of a block's own instructions: 1 when its reads are fenced before it ends,
// 2 when the block decides nothing.
std::uint32_t decideLoadWaitsInBlock(BackendState* state, HwBlock* block) {
  // Walking backwards, the last relevant access decides. A fence or memory access settles the
  // block; an asynchronous read gets a fence right behind it, which covers the reads before it as
  // well.
  for (HwInstruction* inst = block->lastInstruction; inst; inst = inst->blockPrevious) {
    if (inst->opcode == HwOpcode::DATA_FENCE || (descriptorOf(state, inst).flags0 & D0_MEMORY_ACCESS)) return 1;
    if (isAsynchronousRead(state, inst)) {
      insertAfter(state, block, createDataFence(state, nullptr), inst);
      return 1;
    }
  }
  return 2;
}

// Marks are kept per function and indexed by block position. The walk crosses into callees, so the
// pair is looked up from each block's own function.
LoadWaitMarks& marksOf(BackendState* state, LoadWaitMarks* marks, const HwBlock* block) {
  const HwFunction* function = owningFunction(block);
  checkBackend(state, function != nullptr && function->index < state->functionCount && block->position >= 0 &&
                          static_cast<std::uint32_t>(block->position) < function->blockCount);
  LoadWaitMarks& pair = marks[function->index];
  checkBackend(state, pair.visited != nullptr && pair.answered != nullptr);
  return pair;
}

}  // namespace

// Tells assignDataFencesInBlock which instructions enter a fence group.
std::uint32_t usesDataFence(BackendState* state, const HwInstruction* inst) {
  if (inst->opcode == HwOpcode::DATA_FENCE) return 1;
  const HwOpcodeDescriptor& descriptor = descriptorOf(state, inst);
  return (descriptor.flags1 & D1_FENCE_OPERAND) && !(descriptor.flags0 & D0_NO_FENCE_OPERAND) ? 1 : 0;
}

// Parameter word 0 of a fence holds the protected instruction's id plus one (0: none);
// that instruction follows the fence in its block.
HwInstruction* getProtectedInstruction(BackendState* state, const HwInstruction* fence) {
  checkBackend(state, fence->opcode == HwOpcode::DATA_FENCE);
  const std::uint32_t word = paramWord(fence, 0);
  if (word == 0) return nullptr;
  // The fence must precede what it protects in the same block. If the id is not found the back end
  // stops, so null can only mean that nothing was named.
  for (HwInstruction* later = fence->blockNext; later; later = later->blockNext)
    if (later->id == word - 1) return later;
  raiseBackendErrorInCore(state);
}

HwInstruction* createDataFence(BackendState* state, const HwInstruction* protectedInst) {
  HwInstruction* fence = createInstruction(state);
  setOpcodeWithDestinations(state, fence, HwOpcode::DATA_FENCE, 1);
  fence->destinations[0].registerType = REG_NONE;
  fence->destinations[0].registerNumber = 0;
  fence->sources[0].registerType = REG_HARDWARE_10;
  // Register 0 stands here until setFenceOperand writes the number chosen for the group.
  fence->sources[0].registerNumber = 0;
  fence->sources[1].registerType = REG_IMMEDIATE;
  fence->sources[1].registerNumber = 0;
  // The offset of one keeps id 0 apart from no instruction: id 41 is stored as 42.
  paramWords(fence)[0] = protectedInst != nullptr ? protectedInst->id + 1 : 0;
  return fence;
}

// Runs up to two separate passes. The first, under the ordered loads option, handles family A and
// asks the dependency graph whether a fence is needed. The second, on cores without feature 29,
// handles family B and fences any access that follows a read.
void insertMemoryWaitsInBlock(BackendState* state, HwBlock* block) {
  if (state->optionBits & OPTION_ORDERED_LOADS) {
    // The graph must be built before fences are inserted, as its node numbers are read from the
    // instructions during the walk.
    DependencyGraph* graph = getBlockDependencyGraph(state, block, 0);
    HwInstruction* pendingRead = nullptr;
    ArenaVector<HwInstruction*> outstanding;
    HwInstruction* next = nullptr;
    for (HwInstruction* inst = block->firstInstruction; inst; inst = next) {
      // Taken before any insertion, so a fence put behind the current instruction is not visited;
      // it would have no node in the graph.
      next = inst->blockNext;
      // Reads from before the lock no longer call for a fence at a release. They stay in
      // `outstanding` for later dependent accesses.
      if (inst->opcode == HwOpcode::LOCK) pendingRead = nullptr;
      if (inst->opcode == HwOpcode::RELEASE && pendingRead != nullptr)
        insertAfter(state, block, createDataFence(state, inst), pendingRead);
      const HwOpcodeDescriptor& descriptor = descriptorOf(state, inst);
      if ((descriptor.flags1 & D1_MEMORY_FAMILY_A) == 0) continue;
      // Here each read gets its own fence directly behind it, the adjacent pairing
      // foldLoadWaitPairs works from, and is not added to the outstanding reads.
      if (revisionHasFusedReadWaits(state) && isAsynchronousRead(state, inst)) {
        insertAfter(state, block, createDataFence(state, next), inst);
      } else if ((descriptor.flags0 & D0_MEMORY_ACCESS) == 0) {
        checkBackend(state, isAsynchronousRead(state, inst));
        outstanding.push(state, inst);
        pendingRead = inst;
      } else {
        checkBackend(state, inst->dependencyNode >= 0);
        for (std::uint32_t e = 0; e < outstanding.count; ++e) {
          checkBackend(state, outstanding.items[e]->dependencyNode >= 0);
          if (!dependsOn(graph, static_cast<std::uint32_t>(inst->dependencyNode),
                         static_cast<std::uint32_t>(outstanding.items[e]->dependencyNode), 1))
            continue;
          // The fence goes behind the newest outstanding read, not the one depended on, so it
          // covers them all and the list can be emptied. With reads 1, 2 and 3 and a store
          // depending on 1, it follows 3.
          insertAfter(state, block, createDataFence(state, inst), outstanding.back());
          outstanding.count = 0;
          pendingRead = nullptr;
          break;
        }
      }
    }
    if (outstanding.count != 0) {
      // Reads left at the end need a fence unless bit 0 of parameter word 3 is set on all of them;
      // a single clear bit is enough to add one.
      bool unordered = false;
      for (std::uint32_t e = 0; e < outstanding.count; ++e)
        if ((paramWord(outstanding.items[e], 3) & 1) == 0) unordered = true;
      if (unordered) appendInstruction(state, block, createDataFence(state, nullptr));
    }
    outstanding.release(state);
    releaseBlockDependencyGraph(state, block);
  }
  // No dependency test in this pass: the first family B memory access after a read triggers the
  // fence. Remembering the newest read suffices, since a fence behind it follows the earlier ones
  // too.
  if (!hasCoreFeature1(state->core, 29)) {
    HwInstruction* pendingRead = nullptr;
    HwInstruction* next = nullptr;
    for (HwInstruction* inst = block->firstInstruction; inst; inst = next) {
      next = inst->blockNext;
      if ((descriptorOf(state, inst).flags0 & D0_MEMORY_FAMILY_B) == 0) continue;
      if (isAsynchronousRead(state, inst)) {
        pendingRead = inst;
        continue;
      }
      checkBackend(state, (descriptorOf(state, inst).flags0 & D0_MEMORY_ACCESS) != 0);
      if (pendingRead != nullptr) {
        insertAfter(state, block, createDataFence(state, inst), pendingRead);
        pendingRead = nullptr;
      }
    }
    // No later access in this block triggered a fence, so one that names no protected instruction
    // guards whatever follows the block.
    if (pendingRead != nullptr) insertAfter(state, block, createDataFence(state, nullptr), pendingRead);
  }
}

// Answers 1 when reads are fenced on the paths reaching the block's end, adding fences on the way.
// The marks outlive the call, so a block reached again, from here or from a later call with the
// same marks, reuses its answer and is not fenced twice.
std::uint32_t ensureLoadsWaitedAtExit(BackendState* state, LoadWaitMarks* marks, HwBlock* block) {
  // The walk follows predecessors and callees on an explicit stack; a block met again
  // before it is answered (a loop) answers 0.
  enum Stage : std::uint32_t { ENTER, AFTER_CALLEE, PREDECESSORS };
  struct Frame {
    HwBlock* block;
    std::uint32_t stage;
    std::uint32_t next;
    bool all;
  };
  ArenaVector<Frame> stack;
  stack.push(state, Frame{block, ENTER, 0, true});
  std::uint32_t answer = 0;
  // Stores the answer for later visits and hands it to the frame below through `answer`. The frame
  // reference is invalid once the stack is popped.
  auto finish = [&](std::uint32_t value) {
    Frame& frame = stack.back();
    LoadWaitMarks& pair = marksOf(state, marks, frame.block);
    const auto position = static_cast<std::uint32_t>(frame.block->position);
    if (value)
      setBitVectorBit(pair.answered, position);
    else
      clearBitVectorBit(pair.answered, position);
    answer = value;
    stack.pop();
  };
  while (stack.count != 0) {
    const std::uint32_t top = stack.count - 1;
    HwBlock* current = stack.items[top].block;
    switch (stack.items[top].stage) {
      case ENTER: {
        LoadWaitMarks& pair = marksOf(state, marks, current);
        const auto position = static_cast<std::uint32_t>(current->position);
        // A block still in progress is already marked visited but has no result stored, so the
        // marks must start out clear for a loop to read 0.
        if (testBitVector(pair.visited, position)) {
          answer = testBitVector(pair.answered, position);
          stack.pop();
          break;
        }
        setBitVectorBit(pair.visited, position);
        if (!isCallOnlyBlock(state, current)) {
          if (decideLoadWaitsInBlock(state, current) == 1) {
            finish(1);
            break;
          }
          stack.items[top].stage = PREDECESSORS;
          break;
        }
        const auto* call = static_cast<const CallParams*>(current->firstInstruction->params);
        checkBackend(state, call != nullptr && call->callee != nullptr && call->callee->exitBlock != nullptr);
        // The stage is set before the push, because growing the stack may move its frames.
        stack.items[top].stage = AFTER_CALLEE;
        stack.push(state, Frame{call->callee->exitBlock, ENTER, 0, true});
        break;
      }
      case AFTER_CALLEE:
        // If the callee's exit is covered, so is this block. Otherwise the reads may come from
        // before the call, and the predecessors are asked.
        if (answer == 1) {
          finish(1);
          break;
        }
        stack.items[top].stage = PREDECESSORS;
        break;
      case PREDECESSORS: {
        Frame& frame = stack.items[top];
        // With no way in there is no earlier read to wait for.
        if (frame.next == 0 && current->predecessorCount == 0) {
          finish(1);
          break;
        }
        // A non-zero `next` means a predecessor has just answered. One 0 makes the final answer 0,
        // but the others are still walked, so their blocks receive their fences as well.
        if (frame.next != 0 && answer != 1) frame.all = false;
        if (frame.next < current->predecessorCount) {
          HwBlock* predecessor = current->predecessors[frame.next++].block;
          stack.push(state, Frame{predecessor, ENTER, 0, true});
          break;
        }
        finish(frame.all ? 1 : 0);
        break;
      }
      default:
        raiseBackendErrorInCore(state);
    }
  }
  stack.release(state);
  return answer;
}

// Walks the block once, collecting fence users and ending groups when the walk reaches their
// earliest wait place. Until then, independent work keeps running alongside the accesses.
void assignDataFencesInBlock(BackendState* state, HwBlock* block) {
  BlockTimes times{};
  numberBlock(state, block, &times);
  FenceGroup group;
  HwInstruction* next = nullptr;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = next) {
    next = inst->blockNext;
    if (usesDataFence(state, inst)) {
      // Makes room by giving the oldest seven users a register with their wait still owed;
      // flushFenceGroup places it before that register is used again.
      if (group.count == GROUP_CAPACITY)
        flushFenceGroup(state, block, times, &group, USERS_PER_FENCE, false, nullptr, true);
      HwInstruction* consumer = findConsumer(state, inst);
      HwInstruction* waitPlace = nullptr;
      if (consumer != nullptr) {
        // The wait is aimed at the consumer's quiet point, which may lie ahead of the consumer
        // itself.
        waitPlace = times.quiet[indexOf(state, times, consumer)];
        if (group.earliest == nullptr || comesBefore(waitPlace, group.earliest)) group.earliest = waitPlace;
      }
      group.entries[group.count++] = FenceEntry{inst, waitPlace};
    }
    for (;;) {
      // A wait place already passed would mean a result was used without its wait.
      if (group.earliest != nullptr) checkBackend(state, !comesBefore(group.earliest, inst));
      if (inst != group.earliest) break;
      // After a split the remaining entries have a new earliest place, so the test is repeated. A
      // false return means the group was closed and is empty.
      if (!endPartOfGroup(state, block, times, &group)) break;
    }
  }
  // Accesses without a consumer in this block are waited for at its end.
  if (group.count != 0) closeFenceGroups(state, block, times, &group, nullptr);
  freeTimes(state, &times);
}

// Turns each fence into a load that carries the wait, using the address sources and extra
// destination of the read before it. That read stays in the block. The extra destination must
// exist, so addReadFenceDestinations has to run first.
void foldLoadWaitPairs(BackendState* state, HwBlock* block) {
  struct Fold {
    HwInstruction* replacement;
    HwInstruction* fence;
  };
  // Replacements are collected first and applied after the walk, so the block does not change
  // while it is being traversed.
  ArenaVector<Fold> folds;
  HwInstruction* read = nullptr;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    if (isAsynchronousRead(state, inst)) read = inst;
    if (inst->opcode != HwOpcode::DATA_FENCE) continue;
    checkBackend(state, read != nullptr && read->extraEntryCount == 1 && read->extraEntries != nullptr &&
                            read->sourceCount >= 2);
    std::uint32_t opcode = 0;
    switch (read->opcode) {
      case HwOpcode::ABSOLUTE_STORE_1: case HwOpcode::LOCAL_STORE_1: case HwOpcode::ABSOLUTE_STORE_2:
      case HwOpcode::LOCAL_STORE_2: case HwOpcode::ABSOLUTE_STORE_4: case HwOpcode::LOCAL_STORE_4:
        // Relies on the opcode numbering: the load for each of these reads is numbered directly
        // below it.
        opcode = read->opcode - 1; break;
      case HwOpcode::SPILL_STORE: opcode = HwOpcode::LOCAL_LOAD_4; break;
      default: raiseBackendErrorInCore(state);
    }
    HwInstruction* folded = createInstruction(state);
    setOpcodeWithDestinations(state, folded, opcode, 1);
    if (read->opcode == HwOpcode::SPILL_STORE)
      folded->flags |= read->flags & INST_FLAG3;
    else
      folded->flags |= INST_FLAG3;
    std::uint32_t* words = paramWords(folded);
    checkBackend(state, words != nullptr && folded->sourceCount >= 4);
    words[1] = paramWord(read, 1);
    // Word 5 is inverted, and only when word 4 is set: 0 becomes 1 and any other value becomes 0.
    // For a spill read it is left as created.
    if (read->opcode != HwOpcode::SPILL_STORE && paramWord(read, 4) != 0) words[5] = paramWord(read, 5) == 0 ? 1 : 0;
    folded->destinations[0].registerType = read->extraEntries[0][0];
    folded->destinations[0].registerNumber = read->extraEntries[0][1];
    for (std::uint32_t i = 0; i < 2; ++i) {
      folded->sources[i].registerType = read->sources[i].registerType;
      folded->sources[i].registerNumber = read->sources[i].registerNumber;
    }
    folded->sources[2].registerType = REG_IMMEDIATE;
    folded->sources[2].registerNumber = 0;
    folded->sources[3].registerType = REG_HARDWARE_10;
    // Takes over the register number the fence holds at this point, since the fence itself is
    // about to be freed.
    folded->sources[3].registerNumber = inst->sources[0].registerNumber;
    folds.push(state, Fold{folded, inst});
  }
  for (std::uint32_t j = 0; j < folds.count; ++j) {
    // The fence marks the insertion point, so it can be removed and freed only after its
    // replacement is in place.
    insertInstructionBefore(state, block, folds.items[j].replacement, folds.items[j].fence);
    removeInstruction(state, block, folds.items[j].fence);
    freeInstruction(state, folds.items[j].fence);
  }
  folds.release(state);
}

void addReadFenceDestinations(BackendState* state, HwBlock* block) {
  checkBackend(state, revisionHasFusedReadWaits(state));
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    if (!isAsynchronousRead(state, inst)) continue;
    // Any earlier entries are released before the pointer is replaced, so running this again does
    // not leak them.
    freeBackendBlock(state, inst->extraEntries);
    inst->extraEntries = allocateBackendArray<std::uint32_t[2]>(state, 1);
    inst->extraEntries[0][0] = REG_TEMPORARY;
    // A fresh temporary for each read keeps the results of neighbouring reads apart;
    // foldLoadWaitPairs makes it the destination of the load it builds.
    inst->extraEntries[0][1] = newTemporary(state);
    inst->extraEntryCount = 1;
  }
}

}  // namespace vorna
