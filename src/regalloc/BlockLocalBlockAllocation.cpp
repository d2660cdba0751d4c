// The block-local register allocation of one block.
#include "regalloc/BlockLocalBlockAllocation.h"

#include "machine/ArgumentQueries.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChainEntryMoves.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/DependencyGraph.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/OperandEditing.h"
#include "machine/RedBlackTree.h"
#include "machine/RegisterChain.h"
#include "machine/Swizzle.h"
#include "machine/vector/VectorModel.h"
#include "machineopt/simplify/OptimiserHelpers.h"
#include "regalloc/BlockLocalAllocation.h"
#include "regalloc/BlockLocalAssignment.h"
#include "regalloc/BlockLocalVectorVariant.h"
#include "regalloc/VectorSourceSetters.h"
#include "support/InlineVector.h"

namespace vorna {

namespace {

constexpr std::uint32_t ARGUMENTS_PER_SOURCE = 5;
constexpr std::uint32_t MAX_VECTOR_SOURCES = 4;

// Readers that take their operands from a copy made for them (the copied sources of the
// pass's set-up) are left alone.
bool readsCopiedSources(std::uint32_t opcode) {
  return opcode == HwOpcode::VECTOR_GRADIENT_X || opcode == HwOpcode::VECTOR_GRADIENT_Y ||
         opcode == HwOpcode::OPCODE_205_UNNAMED;
}

// One shareable operand load: the operands it loads and its marker, null once something
// wrote one of the operands.
struct OperandLoad {
  std::uint32_t count;
  HwArgument operands[OPERAND_TUPLE_MAX];
  HwInstruction* marker;
};

struct OperandLoads {
  OperandTupleMap* map = nullptr;
  InlineVector<OperandLoad, 8> loads;
};

bool namesRegister(const HwArgument& operand, const HwArgument& written) {
  return operand.registerType == written.registerType && operand.registerNumber == written.registerNumber;
}

// The loads of operands the instruction overwrites, or of every operand at a barrier, are
// not shared further.
void forgetOverwrittenOperands(BackendState* state, OperandLoads& loads, const HwInstruction* inst) {
  const bool barrier = mustKeepOrder(state, inst);
  for (OperandLoad& load : loads.loads) {
    if (load.marker == nullptr) continue;
    bool overwritten = barrier;
    for (std::uint32_t d = 0; d < inst->destinationCount && !overwritten; ++d)
      for (std::uint32_t k = 0; k < load.count && !overwritten; ++k)
        overwritten = namesRegister(load.operands[k], inst->destinations[d]);
    if (overwritten) load.marker = nullptr;
  }
}

HwInstruction* createOperandLoad(BackendState* state, BlockLocalAllocationContext* context,
                                 BlockLocalBlockLists* lists, HwInstruction* inst, std::uint32_t s,
                                 std::uint32_t format, std::uint32_t count, std::uint32_t form) {
  HwInstruction* marker = createInstruction(state);
  setOpcode(state, marker, HwOpcode::OPERAND_LOAD_MARKER);
  insertInstructionBefore(state, inst->block, marker, inst);
  std::uint32_t* words = paramWords(marker);
  words[0] = SWIZZLE_XYZW;
  words[12] = format;
  for (std::uint32_t a = 0; a < ARGUMENTS_PER_SOURCE; ++a) {
    if (form == 1 && a > 0) resetSourceArgument(state, marker, a);
    else copySourceArgument(state, marker, a, inst, ARGUMENTS_PER_SOURCE * s + a);
  }
  setDestinationRegister(state, marker, 0, REG_TEMPORARY, newTemporary(state), format);
  marker->writeMasks[0] = 0;
  marker->liveMasks[0] = 0;
  RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, marker->destinations[0].registerNumber);
  BlockLocalCandidate* candidate = createBlockCandidate(state, context, lists, chain, nullptr);
  candidate->loadFed = true;
  candidate->operandCount = count;
  candidate->operandForm = form;
  for (std::uint32_t a = 0; a < ARGUMENTS_PER_SOURCE; ++a) candidate->operands[a] = marker->sources[a];
  return marker;
}

void loadVectorOperands(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                        OperandLoads& loads, HwInstruction* inst) {
  for (std::uint32_t s = 0; s < MAX_VECTOR_SOURCES && ARGUMENTS_PER_SOURCE * s + 4 < inst->sourceCount; ++s) {
    const std::uint32_t format = paramWords(inst)[12 + s];
    const HwArgument& head = inst->sources[ARGUMENTS_PER_SOURCE * s];
    if ((format != FORMAT_WORD && format != FORMAT_HALF) || head.registerType == REG_TEMPORARY ||
        head.registerType == REG_NO_CHANNELS)
      continue;
    std::uint32_t read = 0;
    getSourceReadChannels(state, inst, s, nullptr, &read);
    read &= 15;
    if (read == 0) continue;
    // The operands: an immediate vector's channels (two for a 16-bit one), else the head.
    const bool vector = head.registerType == REG_IMMEDIATE_VECTOR;
    const std::uint32_t count = vector ? (format == FORMAT_WORD ? 4 : 2) : 1;
    const HwArgument* operands = vector ? &head + 1 : &head;
    bool special = false;
    bool internal = false;
    for (std::uint32_t k = 0; k < count; ++k) {
      special = special || isType7OrSpecialArrayArgument(state, &operands[k]);
      internal = internal || operands[k].registerType == REG_BLOCK_LOCAL;
    }
    HwInstruction* marker = nullptr;
    if (!special && loads.map != nullptr) {
      const std::uint32_t found = lookupOperandTupleMap(loads.map, count, operands);
      if (found != 0) marker = loads.loads[found - 1].marker;
      if (marker != nullptr &&
          (marker->opcode != HwOpcode::OPERAND_LOAD_MARKER || marker->destinationCount != 1 ||
           marker->destinations[0].registerType != REG_TEMPORARY))
        raiseBackendErrorInCore(state);
    }
    if (marker == nullptr) {
      marker = createOperandLoad(state, context, lists, inst, s, format, count, vector ? 0 : 1);
      if (!internal && !special) {
        if (loads.map == nullptr) loads.map = createOperandTupleMap(state);
        OperandLoad load{count, {}, marker};
        for (std::uint32_t k = 0; k < count; ++k) load.operands[k] = operands[k];
        loads.loads.push_back(load);
        insertIntoOperandTupleMap(state, loads.map, count, operands, static_cast<std::uint32_t>(loads.loads.size()));
      }
    }
    marker->writeMasks[0] |= read;
    marker->liveMasks[0] |= read;
    setVectorSourceToTemp(state, inst, s, marker->destinations[0].registerNumber, format);
  }
}

}  // namespace

void createOperandLoadMarkers(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                              HwBlock* block) {
  OperandLoads loads;
  HwInstruction* next = nullptr;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = next) {
    next = inst->blockNext;
    if ((getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS) != 0 &&
        inst->opcode != HwOpcode::OPERAND_LOAD_MARKER && !readsCopiedSources(inst->opcode) && inst->params != nullptr)
      loadVectorOperands(state, context, lists, loads, inst);
    forgetOverwrittenOperands(state, loads, inst);
  }
  if (loads.map != nullptr) destroyOperandTupleMap(state, loads.map);
  // The loads wait for registers in the order of their first entries.
  for (BlockLocalCandidate* c = lists->firstCreated; c; c = c->nextCreated)
    if (c->origin == nullptr && c->operandCount != 0 && c->state == CANDIDATE_UNLISTED)
      addPendingCandidate(state, lists, c);
}

namespace {

// A pending value is live across position 2p of the instruction at order index p when it
// starts before and ends after it.
bool isLiveAcross(BackendState* state, const BlockLocalBlockLists* lists, const HwInstruction* inst) {
  return countCandidatesLiveAcross(state, 2 * static_cast<std::uint32_t>(instructionPosition(inst)), lists, false, false,
                                   nullptr) != 0;
}

// The pending values that start at the instruction take their place in first-entry order
// again.
void resortCandidatesStartingAt(BackendState* state, BlockLocalBlockLists* lists, const HwInstruction* inst) {
  InlineVector<BlockLocalCandidate*, 4> moved;
  for (BlockLocalCandidate* c = lists->firstPending; c; c = c->pendingNext)
    if (c->chain->firstEntry != nullptr && getChainEntryInstruction(c->chain->firstEntry) == inst) moved.push_back(c);
  for (BlockLocalCandidate* c : moved) {
    if (c->pendingPrevious != nullptr) c->pendingPrevious->pendingNext = c->pendingNext;
    else lists->firstPending = c->pendingNext;
    if (c->pendingNext != nullptr) c->pendingNext->pendingPrevious = c->pendingPrevious;
    else lists->lastPending = c->pendingPrevious;
    c->pendingPrevious = c->pendingNext = nullptr;
    c->state = CANDIDATE_UNLISTED;
    addPendingCandidate(state, lists, c);
  }
}

}  // namespace

void hoistBarriers(BackendState* state, BlockLocalBlockLists* lists, HwBlock* block) {
  if (lists->firstPending == nullptr) return;
  InlineVector<HwInstruction*, 8> barriers;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
    if (mustKeepOrder(state, inst)) barriers.push_back(inst);
  if (barriers.empty()) return;
  DependencyGraph* graph = getBlockDependencyGraph(state, block, 0);
  for (HwInstruction* barrier : barriers) {
    if (!isLiveAcross(state, lists, barrier) || barrier->dependencyNode < 0) continue;
    const std::uint32_t record[2] = {0, static_cast<std::uint32_t>(instructionPosition(barrier))};
    HwInstruction* target = nullptr;
    for (HwInstruction* earlier = barrier->blockPrevious; earlier; earlier = earlier->blockPrevious) {
      if (!isWithinDistanceLimit(state, record, earlier)) break;
      if (earlier->dependencyNode < 0 ||
          dependsOn(graph, static_cast<std::uint32_t>(barrier->dependencyNode),
                    static_cast<std::uint32_t>(earlier->dependencyNode), 0))
        break;
      if (countCandidatesLiveAcross(state, 2 * static_cast<std::uint32_t>(instructionPosition(earlier)), lists, true, false,
                                    barrier) == 0) {
        target = earlier;
        break;
      }
    }
    // A barrier that cannot move is left to the cuts.
    if (target == nullptr) continue;
    removeInstruction(state, block, barrier);
    insertInstructionBefore(state, block, barrier, target);
    resortCandidatesStartingAt(state, lists, barrier);
    if (isLiveAcross(state, lists, barrier)) raiseBackendErrorInCore(state);
  }
  releaseBlockDependencyGraph(state, block);
  markBlockInstructionsChanged(state, block);
}

namespace {

// Where a value's entries stand against a barrier: the last one that may still use the
// block-local register, the first one after the barrier, and whether the barrier itself
// reads the value in a way that needs the value's own register.
struct BarrierSides {
  ChainEntry* lastBefore;
  ChainEntry* firstAfter;
  bool readAtBarrier;
};

BarrierSides sideOfBarrier(BackendState* state, const BlockLocalCandidate* candidate, const HwInstruction* barrier,
                           HwBlock* block) {
  const bool gradient = isRestrictedGradientInstruction(state, barrier);
  BarrierSides sides{nullptr, nullptr, false};
  for (ChainEntry* entry = candidate->chain->firstEntry; entry; entry = entry->next) {
    const HwInstruction* inst = isInstructionEntryKind(entry->kind) ? getChainEntryInstruction(entry) : nullptr;
    if (inst == nullptr || inst->block != block) raiseBackendErrorInCore(state);
    if (instructionPosition(inst) < instructionPosition(barrier) ||
        (inst == barrier && (entry->kind == ENTRY_DESTINATION || (entry->kind == ENTRY_SOURCE && !gradient)))) {
      sides.lastBefore = entry;
    } else if (inst == barrier) {
      sides.readAtBarrier = true;
    } else if (sides.firstAfter == nullptr) {
      sides.firstAfter = entry;
    }
  }
  return sides;
}

// The barrier's own reads of the value read where the value comes from: the register it
// belongs to, or an operand load's operands.
void readOriginAtBarrier(BackendState* state, BlockLocalCandidate* candidate, HwInstruction* barrier) {
  HwArgument origin;
  if (candidate->origin != nullptr)
    makeRegisterArgument(state, candidate->origin->registerType, candidate->origin->registerNumber,
                         candidate->chain->dataFormat, &origin);
  for (ChainEntry* entry = candidate->chain->firstEntry; entry;) {
    ChainEntry* next = entry->next;
    if (getChainEntryInstruction(entry) == barrier && entry->kind != ENTRY_DESTINATION) {
      if (candidate->origin != nullptr) {
        rewriteArgumentRegister(state, candidate->chain, entry, &origin);
      } else {
        if (entry->kind != ENTRY_SOURCE || entry->index % ARGUMENTS_PER_SOURCE != 0) raiseBackendErrorInCore(state);
        const std::uint32_t head = entry->index;
        for (std::uint32_t a = 0; a < ARGUMENTS_PER_SOURCE; ++a) {
          if (candidate->operandForm == 1 && a > 0) resetSourceArgument(state, barrier, head + a);
          else setSourceArgument(state, barrier, head + a, &candidate->operands[a]);
        }
      }
    }
    entry = next;
  }
}

std::uint32_t readMaskFrom(BackendState* state, const ChainEntry* from) {
  std::uint32_t mask = 0;
  for (const ChainEntry* entry = from; entry; entry = entry->next)
    if (!isDefinitionEntry(entry)) mask |= getChainEntryReadMask(state, entry);
  return mask & 15;
}

// The load marker of a loaded value that nothing reads any more goes with the value.
void dropUnreadLoad(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                    BlockLocalCandidate* candidate) {
  const RegisterChain* chain = candidate->chain;
  if (chain->firstEntry != chain->lastEntry) return;
  std::uint32_t d = 0;
  HwInstruction* load = getDefiningInstruction(chain, &d);
  if (load == nullptr || d != 0) raiseBackendErrorInCore(state);
  detachBlockCandidate(state, context, lists, candidate);
  removeInstruction(state, load->block, load);
  freeInstruction(state, load);
}

void cutAtBarrier(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                  HwBlock* block, BlockLocalCandidate* candidate, HwInstruction* barrier, const BarrierSides& sides) {
  if (candidate->kind == CANDIDATE_ALREADY_BLOCK_LOCAL || (candidate->loadFed && candidate->marker != nullptr) ||
      (candidate->origin == nullptr && !candidate->loadFed))
    raiseBackendErrorInCore(state);
  if (sides.lastBefore == nullptr && !candidate->loadFed) raiseBackendErrorInCore(state);
  ChainEntry* last = candidate->chain->lastEntry;
  if (candidate->loadFed) {
    // The register the value comes from still holds it.
    if (sides.readAtBarrier) readOriginAtBarrier(state, candidate, barrier);
    // The loaded piece starts after the value it serves, which is still pending.
    if (sides.firstAfter != nullptr)
      createLoadMarker(state, context, lists, block, candidate, sides.firstAfter, last, candidate);
    dropUnreadLoad(state, context, lists, candidate);
    return;
  }
  if (HwInstruction* marker = candidate->marker) {
    // The store marker writes the value back before the barrier needs it there.
    HwInstruction* after = getChainEntryInstruction(sides.lastBefore);
    if (sides.readAtBarrier && after == barrier) raiseBackendErrorInCore(state);
    marker->liveMasks[0] |= readMaskFrom(state, sides.lastBefore->next);
    removeInstruction(state, block, marker);
    // A read by the barrier itself comes last before it; the marker goes in between.
    if (after == barrier && sides.lastBefore->kind == ENTRY_SOURCE)
      insertInstructionBefore(state, block, marker, after);
    else
      insertInstructionAfter(state, block, marker, after);
    if (sides.readAtBarrier) readOriginAtBarrier(state, candidate, barrier);
    // The marker's own read now stands before the entries after the barrier.
    ChainEntry* firstAfter = nullptr;
    for (ChainEntry* entry = candidate->chain->firstEntry; entry; entry = entry->next)
      if (getChainEntryInstruction(entry) != marker && instructionPosition(getChainEntryInstruction(entry)) > instructionPosition(barrier)) {
        firstAfter = entry;
        break;
      }
    if (firstAfter != nullptr)
      createLoadMarker(state, context, lists, block, candidate, firstAfter, candidate->chain->lastEntry, candidate);
    return;
  }
  // A value of this block alone: its part before the barrier goes to a new temporary that
  // a store marker writes back to the value's register, which serves the rest.
  const bool readByBarrier =
      getChainEntryInstruction(sides.lastBefore) == barrier && sides.lastBefore->kind == ENTRY_SOURCE;
  BlockLocalCandidate* before = createStoreMarker(state, context, lists, block, candidate->chain, candidate->kind,
                                                  candidate->chain->firstEntry, sides.lastBefore, readByBarrier);
  before->kind = candidate->kind;
  before->allowedRegisters = candidate->allowedRegisters;
  // The part before the barrier starts where the value did: its place is sought from the
  // value's neighbour.
  BlockLocalCandidate* neighbour = candidate->pendingPrevious;
  detachBlockCandidate(state, context, lists, candidate);
  addPendingCandidate(state, lists, before, neighbour);
  if (sides.firstAfter != nullptr) {
    candidate->origin = candidate->chain;
    createLoadMarker(state, context, lists, block, candidate, sides.firstAfter, last, before);
  }
}

}  // namespace

void cutAtBarriers(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                   HwBlock* block) {
  InlineVector<HwInstruction*, 8> barriers;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
    if (mustKeepOrder(state, inst)) barriers.push_back(inst);
  if (barriers.empty()) return;
  for (BlockLocalCandidate* candidate = lists->firstPending; candidate;) {
    BlockLocalCandidate* next = candidate->pendingNext;
    const ChainEntry* first = candidate->chain->firstEntry;
    const ChainEntry* lastEntry = candidate->chain->lastEntry;
    if (first == nullptr) raiseBackendErrorInCore(state);
    const std::int32_t from = instructionPosition(getChainEntryInstruction(first));
    const std::int32_t to = instructionPosition(getChainEntryInstruction(lastEntry));
    const std::uint32_t start = getChainEntryPosition(first);
    std::uint32_t d = 0;
    const HwInstruction* definition = getDefiningInstruction(candidate->chain, &d);
    // The barriers stand in block order: the value's first one is found by halving, and
    // the walk ends past its last entry, instead of testing every barrier of the block.
    std::size_t low = 0;
    for (std::size_t high = barriers.size(); low < high;) {
      const std::size_t middle = low + (high - low) / 2;
      if (instructionPosition(barriers[middle]) < from) low = middle + 1;
      else high = middle;
    }
    for (std::size_t b = low; b < barriers.size() && instructionPosition(barriers[b]) <= to; ++b) {
      HwInstruction* barrier = barriers[b];
      const BarrierSides sides = sideOfBarrier(state, candidate, barrier, block);
      const bool gradient = isRestrictedGradientInstruction(state, barrier);
      if ((!gradient && sides.firstAfter == nullptr) || (barrier == definition && !hasOrderingEffect(barrier)) ||
          (sides.firstAfter == nullptr && !sides.readAtBarrier))
        continue;
      const bool stays = candidate->marker != nullptr;
      // A cut takes no other value off the list, and the list is sorted by first entries:
      // the values before the cut one's neighbour that start before it stay behind the walk.
      BlockLocalCandidate* from = candidate->pendingPrevious;
      cutAtBarrier(state, context, lists, block, candidate, barrier, sides);
      // The walk goes on with the pending values from the cut one's start, among them the
      // pieces the cut made; values visited already are not cut again.
      while (from != nullptr && getChainEntryPosition(from->chain->firstEntry) >= start) from = from->pendingPrevious;
      next = from != nullptr ? from->pendingNext : lists->firstPending;
      while (next != nullptr && (getChainEntryPosition(next->chain->firstEntry) < start ||
                                 (stays && next == candidate)))
        next = next->pendingNext;
      if (stays && next == candidate) next = candidate->pendingNext;
      break;
    }
    candidate = next;
  }
}

namespace {

std::int32_t lastEntryPosition(BackendState* state, const HwArgument& argument) {
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, argument.registerNumber);
  if (chain == nullptr || chain->lastEntry == nullptr) return -1;
  const HwInstruction* inst = getChainEntryInstruction(chain->lastEntry);
  return inst != nullptr ? instructionPosition(inst) : -1;
}

// Read in place of the move's result, a source held in a block-local register would have
// to keep it past its last read, where another value may take it already.
// A result nobody reads here may still be read where the chains do not reach (an output,
// a later program phase): its move stays.
bool hasReader(BackendState* state, const HwArgument& written) {
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, written.registerNumber);
  if (chain == nullptr) return false;
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next)
    if (isUseEntry(entry)) return true;
  return false;
}

// A reader that takes this source only from a block-local register (a three-channel 32-bit
// dot product's second source, say) keeps the move when the move's source is not held in
// one: the move is that reader's copy into a block-local register.
bool feedsBlockLocalOnlyRead(BackendState* state, const BlockLocalAllocationContext* context,
                             const HwArgument& source, const HwArgument& written) {
  const BlockLocalCandidate* held = findCandidate(context, source.registerNumber);
  if (held != nullptr && held->state == CANDIDATE_ASSIGNED) return false;
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, written.registerNumber);
  if (chain == nullptr) return false;
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next) {
    if (entry->kind != ENTRY_SOURCE || entry->index % ARGUMENTS_PER_SOURCE != 0) continue;
    if (mustReadFromBlockLocalRegister(state, getChainEntryInstruction(entry), entry->index / ARGUMENTS_PER_SOURCE))
      return true;
  }
  return false;
}

bool extendsBlockLocalSource(BackendState* state, const BlockLocalAllocationContext* context,
                             const HwArgument& source, const HwArgument& written) {
  const BlockLocalCandidate* held = findCandidate(context, source.registerNumber);
  if (held == nullptr || held->state != CANDIDATE_ASSIGNED) return false;
  return lastEntryPosition(state, written) > lastEntryPosition(state, source);
}

}  // namespace

std::uint32_t foldBlockVectorMoves(BackendState* state, BlockLocalAllocationContext* context,
                                   BlockLocalBlockLists* lists, HwBlock* block) {
  std::uint32_t folded = 0;
  for (HwInstruction* move = block->firstInstruction; move != nullptr;) {
    HwInstruction* next = move->blockNext;
    if (move->opcode != HwOpcode::VECTOR_MOVE || !isUnpredicated(move) || move->destinationCount != 1 ||
        move->sourceCount == 0 || move->params == nullptr) {
      move = next;
      continue;
    }
    const std::uint32_t* words = paramWords(move);
    const HwArgument source = move->sources[0];
    const HwArgument written = move->destinations[0];
    const HwArgument* kept = move->preservedSources != nullptr ? move->preservedSources[0] : nullptr;
    const bool plain = words[VP_NEGATE] == 0 && words[VP_ABSOLUTE] == 0 && source.registerType == REG_TEMPORARY &&
                       written.registerType == REG_TEMPORARY && !source.isIndexed() && !written.isIndexed() &&
                       (move->writeMasks[0] == move->liveMasks[0] || (kept != nullptr && isSameArgument(kept, &source)));
    if (plain && hasReader(state, written) && !extendsBlockLocalSource(state, context, source, written) &&
        !feedsBlockLocalOnlyRead(state, context, source, written)) {
      SwizzledValue forwarded{getEffectiveMoveSwizzle(state, move), source.dataFormat, context};
      BlockLocalCandidate* candidate = findCandidate(context, written.registerNumber);
      if (forwardValueThroughCallback(state, block, move, &source, &written, &rewriteSwizzledUse, &forwarded) != 0) {
        ++folded;
        if (candidate != nullptr) {
          if (candidate->state == CANDIDATE_ASSIGNED) {
            const std::int32_t r = candidate->assignedRegister;
            if (r >= 0 && r < 8 && context->occupants[r] == candidate) context->occupants[r] = nullptr;
            detachBlockCandidate(state, context, lists, candidate);
            candidate->assignedRegister = -1;
          }
          // The register's chain went with the move.
          candidate->sortEntry = nullptr;
          candidate->chain = nullptr;
        }
      }
    }
    move = next;
  }
  return folded;
}

void allocateBlockLocalRegistersInBlock(BackendState* state, BlockLocalAllocationContext* context, HwBlock* block) {
  const BlockLocalVariant* variant = context->variant;
  if (variant == nullptr) raiseBackendErrorInCore(state);
  const bool callOnly = block->firstInstruction != nullptr && block->firstInstruction == block->lastInstruction &&
                        block->firstInstruction->opcode == HwOpcode::CALL;
  BlockLocalBlockLists lists{};
  lists.context = context;
  gatherBlockCandidates(state, context, &lists, block);
  if (!callOnly) {
    if (variant->vectorCore) createOperandLoadMarkers(state, context, &lists, block);
    preparePartialWrites(state, context, &lists);
    hoistBarriers(state, &lists, block);
    cutAtBarriers(state, context, &lists, block);
    orderAndAssignMarkers(state, context, &lists, block);
    createAlreadyBlockLocalCandidates(state, context, &lists, block);
    assignPendingCandidates(state, context, &lists, block);
    lists.assignmentDone = true;
    orderAndAssignMarkers(state, context, &lists, block);
    if (variant->vectorCore) foldBlockVectorMoves(state, context, &lists, block);
    releaseUnneededAssignments(state, context, &lists, block);
    rewriteAssignedCandidates(state, context, &lists, block);
    lowerBlockMarkers(state, variant, block);
  }
  releaseBlockLists(state, &lists);
}

}  // namespace vorna
