// The per-block part of the block-local register allocation.
#include "regalloc/BlockLocalAssignment.h"

#include "machine/ArgumentQueries.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChainEntryMoves.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "vector/model/VectorSources.h"

namespace vorna {

namespace {

constexpr std::uint32_t ARGUMENTS_PER_SOURCE = 5;
// The register table has room for this many block-local registers.
constexpr std::uint32_t MAX_BLOCK_LOCAL_REGISTERS = 8;

bool isLoadMarkerOpcode(std::uint32_t opcode) {
  return opcode == HwOpcode::LOAD_MARKER || opcode == HwOpcode::OPCODE_260_UNNAMED ||
         opcode == HwOpcode::OPERAND_LOAD_MARKER;
}

HwInstruction* entryInstructionIn(BackendState* state, const ChainEntry* entry, const HwBlock* block) {
  HwInstruction* inst = entry != nullptr && isInstructionEntryKind(entry->kind) ? getChainEntryInstruction(entry)
                                                                                  : nullptr;
  if (inst == nullptr || inst->block != block) raiseBackendErrorInCore(state);
  return inst;
}

std::uint32_t registerLimit(const BlockLocalAllocationContext* context) {
  return context->registerCount < MAX_BLOCK_LOCAL_REGISTERS ? context->registerCount : MAX_BLOCK_LOCAL_REGISTERS;
}

}  // namespace

std::uint32_t getChainEntryPosition(const ChainEntry* entry) {
  const HwInstruction* inst = getChainEntryInstruction(entry);
  const auto p = static_cast<std::uint32_t>(inst != nullptr ? inst->position : 0);
  return 2 * p + (entry->kind == ENTRY_DESTINATION ? 1 : 0);
}

std::uint32_t countChannelGroups(const BlockLocalVariant* variant, std::uint32_t mask) {
  return ((mask & variant->channelGroups[0]) != 0 ? 1 : 0) + ((mask & variant->channelGroups[1]) != 0 ? 1 : 0);
}

std::uint32_t getStoreMarkerCost(BackendState* state, const BlockLocalVariant* variant, const HwInstruction* marker) {
  switch (marker->opcode) {
    case HwOpcode::OPCODE_257_UNNAMED: return countChannelGroups(variant, marker->liveMasks[0]);
    case HwOpcode::OPCODE_259_UNNAMED: return 1;
    default: raiseBackendErrorInCore(state);
  }
}

bool getLoadMarkerCost(BackendState* state, const BlockLocalCandidate* candidate, const HwInstruction* marker,
                       std::uint32_t* cost) {
  if (!isLoadMarkerOpcode(marker->opcode)) return false;
  *cost = 1;
  // A piece of a value that a function other than the main one reads unchanged
  // throughout the program can be read where it is.
  const HwFunction* function = marker->block != nullptr ? owningFunction(marker->block) : nullptr;
  if (!candidate->partial || function == nullptr || function == state->mainFunction) return true;
  const bool fixed = marker->opcode == HwOpcode::OPERAND_LOAD_MARKER
                         ? isProgramConstantVectorSource(state, marker, 0)
                         : isProgramConstantOperand(state, &marker->sources[0]);
  if (fixed) *cost = 0;
  return true;
}

bool checkInstructionOperands(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                              std::uint32_t* reservation, const BlockLocalCandidate* candidate, HwInstruction* inst,
                              std::uint32_t sourceMask, bool checkOnly) {
  bool accepted = true;
  switch (candidate->kind) {
    case CANDIDATE_OPTIONAL:
      if (context->variant == nullptr || context->variant->checkInstructionOperands == nullptr)
        raiseBackendErrorInCore(state);
      accepted =
          context->variant->checkInstructionOperands(state, context, lists, reservation, inst, sourceMask, checkOnly);
      break;
    case CANDIDATE_ALREADY_BLOCK_LOCAL:
    case CANDIDATE_REQUIRED:
      for (std::uint32_t s = 0; s < inst->sourceCount && s < 32 && accepted; ++s)
        if (((sourceMask >> s) & 1) != 0 && !isSourceOperandAllowed(state, inst, s, REG_TEMPORARY, NO_INDEX_REGISTER))
          accepted = false;
      break;
    default: raiseBackendErrorInCore(state);
  }
  if (!accepted && !checkOnly) raiseBackendErrorInCore(state);
  return accepted;
}

std::uint32_t countCandidatesLiveAcross(BackendState*, std::uint32_t position, const BlockLocalBlockLists* lists,
                                        bool inclusive, bool counting, const HwInstruction* excluded) {
  std::uint32_t count = 0;
  for (const BlockLocalCandidate* c = lists->firstPending; c; c = c->pendingNext) {
    const ChainEntry* first = c->chain->firstEntry;
    const ChainEntry* last = c->chain->lastEntry;
    if (first == nullptr || (excluded != nullptr && getChainEntryInstruction(first) == excluded)) continue;
    const std::uint32_t start = getChainEntryPosition(first);
    const std::uint32_t end = getChainEntryPosition(last);
    if (start >= position || (inclusive ? position > end : position >= end)) continue;
    if (!counting) return 1;
    ++count;
  }
  return count;
}

void createAlreadyBlockLocalCandidates(BackendState* state, BlockLocalAllocationContext* context,
                                       BlockLocalBlockLists* lists, HwBlock* block) {
  const std::uint32_t n = registerLimit(context);
  for (std::uint32_t i = 0; i < n; ++i) {
    RegisterChain* chain = findRegisterChain(state, REG_BLOCK_LOCAL, i, block);
    if (chain == nullptr) continue;
    HwArgument current;
    bool defined = false;
    for (ChainEntry* entry = chain->firstEntry; entry;) {
      ChainEntry* next = entry->next;
      entryInstructionIn(state, entry, block);
      // Each definition starts a value of its own.
      const bool starts = entry->kind == ENTRY_DESTINATION;
      if (starts) {
        makeRegisterArgument(state, REG_TEMPORARY, newTemporary(state), FORMAT_WORD, &current);
        defined = true;
      } else if (!defined) {
        raiseBackendErrorInCore(state);
      }
      rewriteArgumentRegister(state, chain, entry, &current);
      if (starts) {
        RegisterChain* value = findRegisterChainOrNone(state, REG_TEMPORARY, current.registerNumber);
        BlockLocalCandidate* candidate = createBlockCandidate(state, context, lists, value, value);
        candidate->kind = CANDIDATE_ALREADY_BLOCK_LOCAL;
        candidate->allowedRegisters = 1u << i;
        addPendingCandidate(state, lists, candidate);
      }
      entry = next;
    }
  }
}

void rewriteAssignedCandidates(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                               HwBlock* block) {
  const bool vectorCore = context->variant != nullptr && context->variant->vectorCore;
  for (BlockLocalCandidate* c = lists->firstAssigned; c;) {
    BlockLocalCandidate* next = c->pendingNext;
    if (c->state != CANDIDATE_ASSIGNED || c->assignedRegister < 0 ||
        static_cast<std::uint32_t>(c->assignedRegister) >= registerLimit(context))
      raiseBackendErrorInCore(state);
    RegisterChain* chain = c->chain;
    const std::uint32_t format = chain->dataFormat;
    // The vector core's block-local registers hold 16-bit values as they hold 32-bit ones.
    const bool halfOnVector = vectorCore && format == FORMAT_HALF;
    HwArgument local;
    makeRegisterArgument(state, REG_BLOCK_LOCAL, static_cast<std::uint32_t>(c->assignedRegister),
                         halfOnVector ? FORMAT_WORD : format, &local);
    for (ChainEntry* entry = chain->firstEntry; entry;) {
      ChainEntry* following = entry->next;
      HwInstruction* inst = entryInstructionIn(state, entry, block);
      if (halfOnVector && entry->kind == ENTRY_SOURCE &&
          (getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS) != 0) {
        if (entry->index % ARGUMENTS_PER_SOURCE != 0 || inst->params == nullptr ||
            paramWords(inst)[12 + entry->index / ARGUMENTS_PER_SOURCE] != FORMAT_HALF)
          raiseBackendErrorInCore(state);
        paramWords(inst)[12 + entry->index / ARGUMENTS_PER_SOURCE] = FORMAT_WORD;
      }
      rewriteArgumentRegister(state, chain, entry, &local);
      entry = following;
    }
    c->state = CANDIDATE_UNLISTED;
    c->pendingPrevious = c->pendingNext = nullptr;
    c->registerNext = nullptr;
    c = next;
  }
  lists->firstAssigned = lists->lastAssigned = nullptr;
  for (std::uint32_t r = 0; r < MAX_BLOCK_LOCAL_REGISTERS; ++r) {
    context->registerLists[r] = nullptr;
    context->occupants[r] = nullptr;
  }
}

void lowerBlockMarkers(BackendState* state, const BlockLocalVariant* variant, HwBlock* block) {
  HwInstruction* next = nullptr;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = next) {
    next = inst->blockNext;
    switch (inst->opcode) {
      case HwOpcode::OPCODE_257_UNNAMED: variant->lowerStoreMarker(state, inst); break;
      case HwOpcode::LOAD_MARKER: variant->lowerLoadMarker(state, inst); break;
      case HwOpcode::OPCODE_259_UNNAMED:
      case HwOpcode::OPCODE_260_UNNAMED: setOpcode(state, inst, HwOpcode::MOVE); break;
      case HwOpcode::OPERAND_LOAD_MARKER: changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_MOVE); break;
      default: break;
    }
  }
}

}  // namespace vorna
