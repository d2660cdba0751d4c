// Liveness and dead-instruction removal.
#include "machine/Liveness.h"

#include <utility>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/ChannelUsage.h"
#include "machine/ControlFlowSimplification.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/OperandRegisterGroups.h"
#include "machine/RegisterSet.h"
#include "machine/SparseBitSet.h"

namespace vorna {

namespace {

constexpr std::uint32_t ALL = 15;
constexpr std::uint32_t MAX_DESTINATIONS = 64;
// A condition of this register type reads nothing.
constexpr std::uint32_t NO_CONDITION_TYPE = 32;

RegisterSet* ensureRegisters(BackendState* state, RegisterSet** slot) {
  if (*slot == nullptr) *slot = createRegisterSet(state);
  return *slot;
}

const IndexableArray* arrayOf(BackendState* state, std::uint32_t number) {
  checkBackend(state, number < state->indexableArrayCount && state->indexableArrays != nullptr &&
                          state->indexableArrays[number] != nullptr);
  return state->indexableArrays[number];
}

// Adds an operand read with `mask`: its register, or every register it may reach together
// with its index register.
void addOperandRead(BackendState* state, RegisterSet* live, const HwArgument& argument, std::uint32_t mask) {
  if (!argument.isIndexed()) {
    addRegisterChannels(state, live, argument.registerType, argument.registerNumber, argument.elementOffset, mask);
    return;
  }
  addWholeBankChannels(state, live, &argument, mask);
  addRegisterChannels(state, live, argument.indexType, argument.indexNumber, 0, 3);
}

std::uint32_t destinationLiveChannels(BackendState* state, RegisterSet* live, const HwArgument& destination) {
  if (!destination.isIndexed())
    return getRegisterChannels(state, live, destination.registerType, destination.registerNumber,
                               destination.elementOffset);
  std::uint32_t mask = 0;
  if (destination.registerType == REG_ARRAY_ELEMENT) {
    const IndexableArray* array = arrayOf(state, destination.registerNumber);
    checkBackend(state, array->backingType == REG_TEMPORARY || array->backingType == REG_HARDWARE_1);
    for (std::uint32_t j = 0; j < array->elementCount && mask != ALL; ++j)
      mask |= getRegisterChannels(state, live, REG_ARRAY_ELEMENT, destination.registerNumber, j);
    return mask;
  }
  if (destination.registerType == REG_HARDWARE_1) {
    for (std::uint32_t n = 0; n < 128 && mask != ALL; ++n)
      mask |= getRegisterChannels(state, live, REG_HARDWARE_1, n, 0);
    return mask;
  }
  raiseBackendErrorInCore(state);
}

// A plain destination in one of the four channel banks: the word of the set that holds its
// four channel bits (a register's bits never straddle a word), so that its live channels
// are read and cleared with one lookup. Null `word` with true: no chunk there, nothing
// live. False for every other operand, which takes the general path.
bool findChannelWord(BackendState* state, RegisterSet* live, const HwArgument& destination, std::uint32_t** word,
                     std::uint32_t* shift) {
  if (destination.isIndexed() || destination.registerNumber >= (1u << 28)) return false;
  SparseBitSet* bits = nullptr;
  switch (destination.registerType) {
    case REG_TEMPORARY: bits = &live->type0Channels; break;
    case REG_HARDWARE_1: bits = &live->type1Channels; break;
    case REG_HARDWARE_2: bits = &live->type2Channels; break;
    case REG_BLOCK_LOCAL: bits = &live->type7Channels; break;
    default: return false;
  }
  // Outside the chunks every bit reads as the fill word, and clearing there would create one.
  if (bits->fillWord != 0) return false;
  const std::uint32_t first = 4 * destination.registerNumber;
  *word = getSparseBitSetWord(state, bits, first / 32, false);
  *shift = first % 32;
  return true;
}

std::uint32_t passThroughMask(const HwInstruction* inst, std::uint32_t i) {
  return inst->predicateCount != 0 ? inst->liveMasks[i] : inst->liveMasks[i] & ~inst->writeMasks[i] & ALL;
}

void deleteInstruction(BackendState* state, HwBlock* block, HwInstruction* inst) {
  if (inst->destinationCount != 0) expandPreservedSources(state, block, inst, inst);
  removeInstruction(state, block, inst);
  freeInstruction(state, inst);
}

void makeSourceZero(BackendState* state, HwInstruction* inst, std::uint32_t k) {
  setSourceRegister(state, inst, k, REG_IMMEDIATE, 0, inst->sources[k].dataFormat);
}

// Whether destination i names the first register of a coloured run of registers that the
// instruction still writes past it: the encoding names the run by its first register, so
// that one keeps its name with an empty write mask, as the register below a run that
// starts at an odd register does.
bool namesWrittenRegisterRun(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  if (inst->destinationCount < 2 || inst->destinations[i].registerType == REG_TEMPORARY ||
      inst->destinations[i].registerType == REG_NO_CHANNELS)
    return false;
  RegisterGroupList groups;
  listMultiRegisterDestinations(state, inst, &groups);
  for (std::uint32_t g = 0; g < groups.count; ++g) {
    const RegisterGroupEntry& group = groups.groups[g];
    if (group.firstArgument != i || group.registerCount < 2) continue;
    for (std::uint32_t j = i + 1; j < i + group.registerCount && j < inst->destinationCount; ++j)
      if ((inst->writeMasks[j] & ALL) != 0) return true;
  }
  return false;
}

// Narrows the write masks of a live instruction to the channels still needed.
void narrowWriteMasks(BackendState* state, HwInstruction* inst, const std::uint32_t* needed) {
  const std::uint32_t op = inst->opcode;
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, op);
  const bool multi = (state->flags & STATE_REGISTER_WIDTH) != 0;
  if ((descriptor.flags0 & (1u << 16)) && !(descriptor.flags0 & (1u << 4))) {
    checkBackend(state, inst->destinationCount == 1);
    inst->writeMasks[0] = needed[0];
    return;
  }
  if (op == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS && multi) {
    std::uint32_t written[MAX_DESTINATIONS];
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) written[d] = inst->writeMasks[d];
    for (std::uint32_t g = 0; g < 2; ++g) {
      const std::uint32_t first = 4 * g;
      if (first >= inst->destinationCount) break;
      const std::uint32_t writeLanes = getDestinationLanesOfGroup(state, inst, 0, g, written);
      const std::uint32_t lanes = getDestinationLanesOfGroup(state, inst, 0, g, needed) & writeLanes;
      const std::int32_t narrowed =
          narrowGroupWriteLanes(state, inst, g, &inst->destinations[first], lanes);
      const std::uint32_t w = narrowed < 0 ? writeLanes : static_cast<std::uint32_t>(narrowed);
      for (std::uint32_t j = 0; j < 4 && first + j < inst->destinationCount; ++j)
        inst->writeMasks[first + j] =
            registerByteMaskOfChannels(state, w, j, inst->destinations[first].dataFormat);
    }
    return;
  }
  if (op == HwOpcode::SELECTOR_MOVE && multi) {
    checkBackend(state, inst->destinationCount == 2);
    // Once the main program is coloured, a packed value's fourth channel is live in the
    // second register's first channel: that need keeps the write of the fourth lane, as it
    // keeps the read of its source (selectorChannelUse).
    const std::uint32_t lanes = needed[0] | ((needed[1] & 1) << 3);
    const std::int32_t mask = getVectorOperandChannelMask(state, inst, 0, inst->writeMasks[0] & lanes);
    if (mask >= 0) inst->writeMasks[0] = static_cast<std::uint32_t>(mask);
    inst->writeMasks[1] = 14 | ((inst->writeMasks[0] >> 3) & 1);
    return;
  }
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    const std::uint32_t w = inst->writeMasks[i];
    if ((w & ~needed[i] & ALL) == 0) continue;
    const std::int32_t narrowed = getVectorOperandChannelMask(state, inst, i, needed[i]);
    const std::uint32_t next = narrowed < 0 ? w : static_cast<std::uint32_t>(narrowed);
    inst->writeMasks[i] = next;
    if (next == 0 && !(descriptor.flags0 & ((1u << 6) | (1u << 17))) && !namesWrittenRegisterRun(state, inst, i))
      clearDestination(state, inst, i);
    if (op == HwOpcode::OPCODE_26_UNNAMED) {
      // The derived words of the parameter block are recomputed by the vector layer's
      // refresh, which this layer cannot reach; a change that needs it stops here.
      if (i == 0 && needed[0] == 0 && paramWords(inst)[13] == 0) raiseBackendErrorInCore(state);
      if (i == 1 || i == 2) checkBackend(state, inst->destinations[i].registerType == REG_NO_CHANNELS);
      if ((i == 3 && needed[3] == 0 && paramWords(inst)[20]) || (i == 4 && needed[4] == 0 && paramWords(inst)[21]))
        raiseBackendErrorInCore(state);
      checkBackend(state, i <= 4);
    } else if (op >= HwOpcode::OPCODE_54_UNNAMED && op <= HwOpcode::PACKED_COMBINE) {
      checkBackend(state, i == 0);
      std::uint32_t* p = paramWords(inst);
      if ((op >= HwOpcode::OPCODE_54_UNNAMED && op <= HwOpcode::OPCODE_62_UNNAMED) ||
          (op >= HwOpcode::HALF_SELECT && op <= HwOpcode::PACK_WITH_ZERO)) {
        if ((w & 3) && !(next & 3)) {
          transferSourceArgument(state, inst, 0, inst, 1);
          p[0] = p[1];
          makeSourceZero(state, inst, 1);
          p[1] = 0;
        } else if (!(next & 12)) {
          makeSourceZero(state, inst, 1);
          p[1] = 0;
        }
      } else if ((op >= HwOpcode::CHANNEL_MOVE && op <= HwOpcode::OPCODE_75_UNNAMED) ||
                 op == HwOpcode::OPCODE_91_UNNAMED) {
        // Which source fed each channel still written: alternately 0 and 1 over the old mask.
        std::uint32_t feeders[4];
        std::uint32_t count = 0, source = 0;
        for (std::uint32_t c = 0; c < 4; ++c) {
          if (!(w & (1u << c))) continue;
          if (next & (1u << c)) feeders[count++] = source;
          source ^= 1;
        }
        if (count == 1) {
          if (feeders[0] == 1) {
            transferSourceArgument(state, inst, 0, inst, 1);
            p[0] = p[1];
          }
          makeSourceZero(state, inst, 1);
          p[1] = 0;
        } else if (count == 2) {
          if (feeders[0] == 1 && feeders[1] == 0) {
            swapClass26Sources(state, inst);
          } else if (feeders[0] == 1 && feeders[1] == 1) {
            copySourceArgument(state, inst, 0, inst, 1);
            p[0] = p[1];
          } else if (feeders[0] == 0 && feeders[1] == 0) {
            copySourceArgument(state, inst, 1, inst, 0);
            p[1] = p[0];
          }
        }
      } else if (op == HwOpcode::PACKED_COMBINE) {
        if (!(next & 7)) setSourceRegister(state, inst, 0, REG_IMMEDIATE, 0, FORMAT_WORD);
        if (!(next & 8)) setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_WORD);
      }
    }
  }
}

// Whether narrowWriteMasks would leave the instruction as it is: each mask it would narrow
// widens back to itself. The two-group vector form and the multi-register selector move,
// and the opcodes that rewrite their sources as they narrow, count as changing.
bool narrowingKeepsMasks(BackendState* state, HwInstruction* inst, const std::uint32_t* needed) {
  const std::uint32_t op = inst->opcode;
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, op);
  if ((descriptor.flags0 & (1u << 16)) && !(descriptor.flags0 & (1u << 4)))
    return inst->destinationCount == 1 && inst->writeMasks[0] == needed[0];
  if (op == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) return false;
  const bool multi = (state->flags & STATE_REGISTER_WIDTH) != 0;
  if (op == HwOpcode::SELECTOR_MOVE && multi) return false;
  const bool rewritesSources =
      op == HwOpcode::OPCODE_26_UNNAMED || (op >= HwOpcode::OPCODE_54_UNNAMED && op <= HwOpcode::PACKED_COMBINE);
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    const std::uint32_t w = inst->writeMasks[i];
    if ((w & ~needed[i] & ALL) == 0) continue;
    if (rewritesSources) return false;
    const std::int32_t narrowed = getVectorOperandChannelMask(state, inst, i, needed[i]);
    if (narrowed >= 0 && static_cast<std::uint32_t>(narrowed) != w) return false;
  }
  return true;
}

void addTerminatorReads(BackendState* state, HwBlock* block, RegisterSet* live) {
  switch (block->terminatorKind) {
    case TERMINATOR_BRANCH:
      if (block->condition.registerType != NO_CONDITION_TYPE) addOperandRead(state, live, block->condition, ALL);
      return;
    case TERMINATOR_SWITCH:
      checkBackend(state, block->selector != nullptr);
      addOperandRead(state, live, *block->selector, ALL);
      return;
    case 4:
    case TERMINATOR_UNSET: raiseBackendErrorInCore(state);
    default: return;
  }
}

CallParams* callOf(BackendState* state, HwInstruction* call) {
  auto* params = static_cast<CallParams*>(call->params);
  checkBackend(state, params != nullptr && params->callee != nullptr);
  return params;
}

// Whether the chunks of `a` hold any set bit: what the equality test answers against a set
// without chunks and with a zero fill, which compares the chunks of `a` with zero words.
bool chunksHoldBits(const SparseBitSet* a) {
  for (const ArrayChunk* chunk = a->firstChunk; chunk; chunk = chunk->next) {
    const auto* words = reinterpret_cast<const std::uint32_t*>(chunk->data());
    for (std::uint32_t i = 0; i < a->chunkWords; ++i)
      if (words[i] != 0) return true;
  }
  return false;
}

bool bitSetsDiffer(BackendState* state, SparseBitSet* a, SparseBitSet* b) {
  // A block's first transfer of a solve meets its slot without chunks: no word to compare.
  if (b->firstChunk == nullptr && b->fillWord == 0 && a->chunkWords == b->chunkWords) return chunksHoldBits(a);
  // The test writes its destination's record (extent, cached chunk): an empty scratch set
  // takes that, so `a`, which becomes the block's stored set, still reads past its first chunk.
  SparseBitSet scratch;
  initSparseBitSet(&scratch, a->chunkWords, 0);
  return combineSparseBitSets(state, WORD_OP_EQUAL, &scratch, a, b) == nullptr;
}

bool setsDiffer(BackendState* state, RegisterSet* a, RegisterSet* b) {
  SparseBitSet* pairs[5][2] = {{&a->predicates, &b->predicates},
                               {&a->type2Channels, &b->type2Channels},
                               {&a->type0Channels, &b->type0Channels},
                               {&a->type1Channels, &b->type1Channels},
                               {&a->type7Channels, &b->type7Channels}};
  for (auto& pair : pairs)
    if (bitSetsDiffer(state, pair[0], pair[1])) return true;
  return a->indexChannels != b->indexChannels || a->type9Whole != b->type9Whole;
}

// out = a | b in one pass over the chunks, with out's storage reused: the set a copy of a
// and a union with b would leave, without the copy.
void unionOfTwo(BackendState* state, RegisterSet* out, RegisterSet* a, RegisterSet* b) {
  combineSparseBitSets(state, WORD_OP_OR, &out->predicates, &a->predicates, &b->predicates);
  combineSparseBitSets(state, WORD_OP_OR, &out->type2Channels, &a->type2Channels, &b->type2Channels);
  combineSparseBitSets(state, WORD_OP_OR, &out->type0Channels, &a->type0Channels, &b->type0Channels);
  combineSparseBitSets(state, WORD_OP_OR, &out->type1Channels, &a->type1Channels, &b->type1Channels);
  combineSparseBitSets(state, WORD_OP_OR, &out->type7Channels, &a->type7Channels, &b->type7Channels);
  out->indexChannels = a->indexChannels | b->indexChannels;
  out->type9Whole = b->type9Whole ? 1 : a->type9Whole;
}

RegisterSet* allocateSlots(BackendState* state, std::uint32_t count) {
  RegisterSet* slots = allocateBackendArray<RegisterSet>(state, count);
  for (std::uint32_t i = 0; i < count; ++i) initRegisterSet(&slots[i]);
  return slots;
}

void freeSlots(BackendState* state, RegisterSet*& slots, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) clearRegisterSet(state, &slots[i]);
  freeBackendBlock(state, slots);
}

// A call block solves its callee for the live set after the call, and the callee keeps the
// sets of the last such solve: with calls, the order of the visits is observable.
bool hasCallBlock(BackendState* state, HwFunction* function) {
  for (std::uint32_t i = 0; i < function->blockCount; ++i)
    if (function->blocks[i] != nullptr && isJumpOnlyBlock(state, function->blocks[i])) return true;
  return false;
}

// Whether no write mask of a settled block would narrow, from the live masks its last
// transfer left: asked here rather than in the transfers, which may see smaller live sets
// on the way to the fixed point than the removing walk does.
bool keepsWriteMasks(BackendState* state, HwBlock* block) {
  std::uint32_t needed[MAX_DESTINATIONS];
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    const std::uint32_t op = inst->opcode;
    if (op == HwOpcode::LOCK || op == HwOpcode::RELEASE) continue;
    // Its live mask is not what its need was.
    if (op == HwOpcode::MASKED_MOVE && paramWords(inst)[6] != 0) return false;
    if (inst->destinationCount > MAX_DESTINATIONS) raiseBackendErrorInCore(state);
    for (std::uint32_t i = 0; i < inst->destinationCount; ++i) needed[i] = inst->liveMasks[i] & inst->writeMasks[i];
    if (!narrowingKeepsMasks(state, inst, needed)) return false;
  }
  return true;
}

// The removing walk of a block whose last transfer settled it, and whose write masks stay,
// would find what the transfer found and change nothing, its live masks included: it is
// skipped.
void applyBlockLivenessOperation(BackendState* state, HwBlock* block, void* context) {
  const bool settled = (block->flags & BLOCK_LIVENESS_SETTLED) != 0;
  block->flags &= ~std::uint32_t{BLOCK_LIVENESS_SETTLED};
  if (settled && context != nullptr && keepsWriteMasks(state, block)) return;
  applyBlockLiveness(state, block, context != nullptr);
}

// applyInstructionLiveness; without modify, `settled` (when given) is cleared where the
// removing walk would change the instruction.
std::uint32_t instructionLiveness(BackendState* state, HwBlock* block, HwInstruction* inst, RegisterSet* live,
                                  bool modify, bool* settled) {
  const std::uint32_t op = inst->opcode;
  if (op == HwOpcode::CALL) raiseBackendErrorInCore(state);
  if (op == HwOpcode::LOCK || op == HwOpcode::RELEASE) return 0;
  if ((modify || settled != nullptr) && op == HwOpcode::MOVE && inst->destinationCount != 0 &&
      inst->sourceCount != 0 && isSameArgument(&inst->destinations[0], &inst->sources[0])) {
    if (!modify) {
      *settled = false;
    } else {
      removeInstruction(state, block, inst);
      freeInstruction(state, inst);
      return 1;
    }
  }
  if (inst->destinationCount == 0) {
    if (modify) deleteInstruction(state, block, inst);
    if (settled != nullptr) *settled = false;
    return 1;
  }
  if (inst->destinationCount > MAX_DESTINATIONS) raiseBackendErrorInCore(state);
  std::uint32_t needed[MAX_DESTINATIONS];
  // Every destination is read before any is cleared: two may name one register. Clearing
  // creates no chunk, so the words found stay valid until then.
  std::uint32_t* words[MAX_DESTINATIONS];
  std::uint32_t shifts[MAX_DESTINATIONS];
  bool found[MAX_DESTINATIONS];
  bool alive = false;
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    found[i] = findChannelWord(state, live, inst->destinations[i], &words[i], &shifts[i]);
    const std::uint32_t channels = !found[i]  ? destinationLiveChannels(state, live, inst->destinations[i])
                                   : words[i] ? (*words[i] >> shifts[i]) & ALL
                                              : 0;
    inst->liveMasks[i] = channels;
    needed[i] = channels & inst->writeMasks[i];
    if (op == HwOpcode::MASKED_MOVE && paramWords(inst)[6] != 0) inst->liveMasks[i] &= 1;
    if (needed[i]) alive = true;
  }
  // Channel 3 of a fixed-point pair is one value seen from both registers: a reader of the
  // second register alone (the move that copies a pair out channel group by channel group)
  // needs it just as a reader of the pair does.
  if (inst->destinationCount == 2 && inst->destinations[0].dataFormat == FORMAT_PACKED &&
      inst->destinations[1].dataFormat == FORMAT_PACKED && (inst->writeMasks[0] & 8) != 0 &&
      (inst->writeMasks[1] & 1) != 0 && ((needed[0] >> 3) & 1) != (needed[1] & 1)) {
    inst->liveMasks[0] |= 8;
    inst->liveMasks[1] |= 1;
    needed[0] |= 8;
    needed[1] |= 1;
  }
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    const HwArgument& destination = inst->destinations[i];
    if (found[i]) {
      if (words[i]) *words[i] &= ~(ALL << shifts[i]);
    } else if (!destination.isIndexed()) {
      setRegisterChannels(state, live, destination.registerType, destination.registerNumber,
                          destination.elementOffset, 0);
    }
  }
  if (!alive) {
    for (std::uint32_t i = 0; i < inst->destinationCount; ++i)
      if (const HwArgument* preserved = inst->preservedSources[i])
        addOperandRead(state, live, *preserved, passThroughMask(inst, i));
    if (modify) deleteInstruction(state, block, inst);
    if (settled != nullptr) *settled = false;
    return 1;
  }
  if (modify) narrowWriteMasks(state, inst, needed);
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    const HwArgument& destination = inst->destinations[i];
    if (destination.isIndexed()) addRegisterChannels(state, live, destination.indexType, destination.indexNumber, 0, 3);
  }
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    const HwArgument* preserved = inst->preservedSources[i];
    if (preserved == nullptr) continue;
    const std::uint32_t mask = passThroughMask(inst, i);
    if (mask != 0)
      addOperandRead(state, live, *preserved, mask);
    else if (modify)
      setPreservedSource(state, inst, i, nullptr);
    else if (settled != nullptr)
      *settled = false;
  }
  const bool perChannel = (inst->flags & INST_PREDICATE_PER_CHANNEL) != 0;
  for (std::uint32_t n = 0; n < inst->predicateCount; ++n) {
    const HwArgument* predicate = inst->predicates[n];
    if (predicate == nullptr) continue;
    if (!perChannel) checkBackend(state, n == 0);
    if (perChannel && !isPredicateSlotUsed(state, inst, n)) continue;
    addOperandRead(state, live, *predicate, ALL);
  }
  if (getOpcodeDescriptor(state, op).channelUse == CHANNEL_USE_NONE) raiseBackendErrorInCore(state);
  std::uint32_t masks[MAX_SHARED_READ_MASKS];
  const bool shared = inst->sourceCount <= MAX_SHARED_READ_MASKS;
  if (shared) getSourceReadMasks(state, inst, masks);
  for (std::uint32_t k = 0; k < inst->sourceCount; ++k) {
    const std::uint32_t mask = shared ? masks[k] : getSourceReadMask(state, inst, k);
    if (mask != 0) addOperandRead(state, live, inst->sources[k], mask);
  }
  return 0;
}

}  // namespace

std::uint32_t applyInstructionLiveness(BackendState* state, HwBlock* block, HwInstruction* inst, RegisterSet* live,
                                       bool modify) {
  return instructionLiveness(state, block, inst, live, modify, nullptr);
}

std::uint32_t livenessTransfer(BackendState* state, HwBlock* block, void* slotData, void** successorSlots,
                               void* contextData) {
  auto* context = static_cast<LivenessContext*>(contextData);
  RegisterSet* before = static_cast<RegisterSet*>(slotData);
  RegisterSet* slot = context->scratch;
  RegisterSet* liveOut = ensureRegisters(state, &block->registers);
  if (block->successorCount == 1) {
    copyRegisterSet(state, static_cast<RegisterSet*>(successorSlots[0]), liveOut);
  } else if (block->successorCount != 0) {
    unionOfTwo(state, liveOut, static_cast<RegisterSet*>(successorSlots[0]),
               static_cast<RegisterSet*>(successorSlots[1]));
    for (std::uint32_t s = 2; s < block->successorCount; ++s)
      unionRegisterSet(state, liveOut, static_cast<RegisterSet*>(successorSlots[s]));
  } else {
    checkBackend(state, block->function != nullptr && block->function->exitBlock == block &&
                            block->terminatorKind == TERMINATOR_EXIT);
  }
  copyRegisterSet(state, liveOut, slot);
  addTerminatorReads(state, block, slot);
  if (isJumpOnlyBlock(state, block)) {
    checkBackend(state, context->functionSlots != nullptr);
    HwInstruction* call = block->firstInstruction;
    checkBackend(state, call->predicateCount == 0);
    CallParams* params = callOf(state, call);
    HwFunction* callee = params->callee;
    bool anyLive = false;
    for (std::uint32_t i = 0; i < call->destinationCount; ++i) {
      const HwArgument& destination = call->destinations[i];
      checkBackend(state, i < callee->outputCount);
      const std::uint32_t m = getRegisterChannels(state, slot, destination.registerType, destination.registerNumber,
                                                  destination.elementOffset);
      if (m) anyLive = true;
      setRegisterChannels(state, slot, destination.registerType, destination.registerNumber,
                          destination.elementOffset, 0);
      const HwInterfaceSlot& output = callee->outputRegisters[i];
      addRegisterChannels(state, slot, output.registerType, output.registerNumber, 0, m);
    }
    RegisterSet atExit;
    initRegisterSet(&atExit);
    copyRegisterSet(state, slot, &atExit);
    const std::uint32_t calleeDead = solveFunctionLiveness(state, context->functionSlots, callee, slot);
    if (calleeDead && !anyLive) {
      params->w3 = 1;
    } else {
      params->w3 = 0;
      unionRegisterSet(state, &context->functionSlots[callee->index], &atExit);
      context->allDead = 0;
    }
    clearRegisterSet(state, &atExit);
    for (std::uint32_t k = 0; k < call->sourceCount; ++k) {
      checkBackend(state, k < callee->inputCount);
      const HwInterfaceSlot& input = callee->inputRegisters[k];
      const std::uint32_t m = getRegisterChannels(state, slot, input.registerType, input.registerNumber, 0);
      setRegisterChannels(state, slot, input.registerType, input.registerNumber, 0, 0);
      if (m) addOperandRead(state, slot, call->sources[k], m);
    }
    block->flags &= ~std::uint32_t{BLOCK_LIVENESS_SETTLED};
  } else {
    bool settled = true;
    for (HwInstruction* inst = block->lastInstruction; inst; inst = inst->blockPrevious)
      if (instructionLiveness(state, block, inst, slot, false, &settled) == 0) context->allDead = 0;
    if (settled)
      block->flags |= BLOCK_LIVENESS_SETTLED;
    else
      block->flags &= ~std::uint32_t{BLOCK_LIVENESS_SETTLED};
  }
  const bool changed = setsDiffer(state, slot, before);
  std::swap(*slot, *before);
  return changed ? 1 : 0;
}

std::uint32_t solveFunctionLiveness(BackendState* state, RegisterSet* functionSlots, HwFunction* function,
                                    RegisterSet* liveSet) {
  const std::uint32_t count = function->blockCount;
  RegisterSet* slots = allocateSlots(state, count);
  if (liveSet) copyRegisterSet(state, liveSet, ensureRegisters(state, &function->exitBlock->registers));
  RegisterSet scratch;
  initRegisterSet(&scratch);
  LivenessContext context{1, functionSlots, &scratch};
  solveBlockDataflow(state, function, 0, sizeof(RegisterSet), slots, livenessTransfer, &context,
                     !hasCallBlock(state, function));
  clearRegisterSet(state, &scratch);
  if (liveSet) copyRegisterSet(state, &slots[function->entryBlock->position], liveSet);
  freeSlots(state, slots, count);
  return context.allDead;
}

void applyBlockLiveness(BackendState* state, HwBlock* block, bool modify) {
  RegisterSet live;
  initRegisterSet(&live);
  if (block->registers) copyRegisterSet(state, block->registers, &live);
  addTerminatorReads(state, block, &live);
  if (isJumpOnlyBlock(state, block)) {
    HwInstruction* call = block->firstInstruction;
    if (modify && callOf(state, call)->w3 == 1) {
      removeInstruction(state, block, call);
      freeInstruction(state, call);
    }
  } else {
    for (HwInstruction* inst = block->lastInstruction; inst;) {
      HwInstruction* previous = inst->blockPrevious;
      applyInstructionLiveness(state, block, inst, &live, modify);
      inst = previous;
    }
  }
  clearRegisterSet(state, &live);
}

std::uint32_t computeBlockLiveIn(BackendState* state, HwBlock* block, RegisterSet* target) {
  checkBackend(state, !isJumpOnlyBlock(state, block));
  if (block->registers)
    copyRegisterSet(state, block->registers, target);
  else
    clearRegisterSet(state, target);
  std::uint32_t result = 0;
  for (HwInstruction* inst = block->lastInstruction; inst; inst = inst->blockPrevious)
    result = applyInstructionLiveness(state, block, inst, target, false);
  return result;
}

void computeProgramLiveness(BackendState* state, bool simplify) {
  const std::uint32_t count = state->functionCount;
  for (;;) {
    RegisterSet* slots = allocateSlots(state, count);
    if (HwFunction* main = state->mainFunction) {
      checkBackend(state, main->index < count);
      for (ImplicitRegisterGroup* group = state->implicitGroupsHead; group; group = group->next) {
        if (group->usesFlag != 1) continue;
        for (std::uint32_t m = 0; m < group->count; ++m) {
          if (group->placementCodes && group->placementCodes[m] == 2) continue;
          addRegisterChannels(state, &slots[main->index], group->elementType, group->elementNumbers[m], 0,
                              group->elementMasks ? group->elementMasks[m] : ALL);
        }
      }
    }
    for (HwFunction* function = state->lastFunction; function; function = function->previous) {
      if (function == state->secondaryUpdateFunction) continue;
      checkBackend(state, function->index < count);
      RegisterSet* slot = &slots[function->index];
      if (function != state->mainFunction) setRegisterChannels(state, slot, REG_HARDWARE_9, 0, 0, ALL);
      solveFunctionLiveness(state, slots, function, slot);
      copyRegisterSet(state, slot, ensureRegisters(state, &function->registers));
    }
    std::uint32_t changed = 0;
    for (HwFunction* function = state->firstFunction; function;) {
      // Simplifying an unnamed function that ends up empty deletes it with its last call.
      HwFunction* next = function->next;
      // The update program's blocks hold no sets of this computation.
      if (function != state->secondaryUpdateFunction) {
        forEachBlockOfFunction(state, function, nullptr, applyBlockLivenessOperation, 1, state);
        if (simplify) changed |= simplifyControlFlow(state, function);
      }
      function = next;
    }
    if (simplify) {
      for (HwFunction* function = state->firstFunction; function;) {
        HwFunction* next = function->next;
        if (function->name == nullptr && function != state->mainFunction &&
            function != state->secondaryUpdateFunction) {
          checkBackend(state, function->calls != nullptr);
          HwInstruction* call = function->calls;
          if (static_cast<CallParams*>(call->params)->nextCall == nullptr) {
            HwBlock* callingBlock = static_cast<CallParams*>(call->params)->callingBlock;
            HwFunction* caller = callingBlock ? owningFunction(callingBlock) : nullptr;
            inlineFunctionCall(state, call);
            if (caller) changed |= simplifyControlFlow(state, caller);
            changed = 1;
          }
        }
        function = next;
      }
    }
    if (!changed) {
      freeSlots(state, slots, count);
      return;
    }
    freeSlots(state, slots, count);
  }
}

void computeSecondaryUpdateLiveness(BackendState* state) {
  HwFunction* function = state->secondaryUpdateFunction;
  if (function == nullptr) return;
  const std::uint32_t count = function->blockCount;
  RegisterSet* slots = allocateSlots(state, count);
  HwBlock* exit = function->exitBlock;
  copyRegisterSet(state, ensureRegisters(state, &exit->registers), &slots[exit->position]);
  RegisterSet scratch;
  initRegisterSet(&scratch);
  LivenessContext context{1, nullptr, &scratch};
  solveBlockDataflow(state, function, 0, sizeof(RegisterSet), slots, livenessTransfer, &context,
                     !hasCallBlock(state, function));
  clearRegisterSet(state, &scratch);
  freeSlots(state, slots, count);
}

}  // namespace vorna
