// Channel packing of vector registers and immediate vector sources: the used channels of a
// value move down to channel x, and every swizzle, mask and predicate slot that names them
// follows.
#include "vector/passes/ChannelPacking.h"

#include "machine/AllocatorServices.h"
#include "machine/BackendState.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"
#include "machine/vector/VectorModel.h"
#include "vector/passes/RegisterSplitting.h"

namespace vorna {

namespace {

// Packing rests on two swizzles made from one channel mask: scatter gives the new position of an
// old channel, gather the old channel of a new position. For one register chain, the definition is
// rewritten first, its sources through gather and its masks through scatter, and then each
// reader's swizzle goes through scatter, so the whole chain has to change in one call. A separate
// walk over a block compacts immediate vectors and the predicate results of vector tests, without
// touching other instructions. Given a context, moves that became identities are queued for
// folding.
constexpr std::uint32_t LOWEST_CHANNEL[16] = {4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};
constexpr SwizzleSelector SELECT_ZERO = 4;

std::uint32_t channelCount(ChannelMask mask) { return static_cast<std::uint32_t>(__builtin_popcount(mask & 15)); }

// Four selectors of three bits fill the low twelve bits of the word. The setter leaves the bits
// above them alone.
Swizzle swizzleBits(std::uint32_t word) { return word & 0xFFFu; }
void setSwizzleBits(std::uint32_t* word, Swizzle swizzle) { *word = (*word & ~0xFFFu) | (swizzle & 0xFFFu); }

// Whether a vector move now reads every written channel from the same channel.
bool isIdentityMove(BackendState* state, const HwInstruction* inst) {
  if (inst->opcode != HwOpcode::VECTOR_MOVE) return false;
  // Only written channels are compared, so a move that writes xy with selectors (0, 1, 4, 4)
  // counts as an identity.
  const Swizzle swizzle = swizzleBits(vectorParams(state, inst)[VP_SWIZZLE]);
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((inst->writeMasks[0] >> c) & 1) != 0 && swizzleSelector(swizzle, c) != c) return false;
  return true;
}

void queueIfIdentityMove(BackendState* state, SplitContext* context, HwInstruction* inst) {
  // Callers without a context pass null, and nothing is queued.
  if (context != nullptr && isIdentityMove(state, inst)) queueMoveForFolding(context, inst);
}

// Sends each channel of the mask to its packed position. When y and w are kept, w moves to
// position 1, so mask 8 becomes 2.
ChannelMask scatterMask(Swizzle scatter, ChannelMask mask) { return getSwizzleSourceChannels(scatter, mask); }

// The per-channel predicates of the old channels in their new slots, new predicate
// registers in the slots past the packed channels.
void packChannelPredicates(BackendState* state, HwInstruction* inst, Swizzle gather, std::uint32_t n) {
  if (inst->predicateCount != 4) raiseVectorInternalError(state);
  const bool negate = (inst->flags & INST_PREDICATE_NEGATED) != 0;
  // Filling the slots upwards in place works because old is never below k, so no slot is
  // overwritten before it has been read. When y and w are kept, slot 0 takes predicate 1 and slot
  // 1 takes predicate 3.
  for (std::uint32_t k = 0; k < n; ++k) {
    const SwizzleSelector old = swizzleSelector(gather, k);
    if (isConstantSelector(old)) raiseVectorInternalError(state);
    const HwArgument* predicate = inst->predicates[old];
    if (predicate == nullptr || predicate->registerType != REG_PREDICATE) raiseVectorInternalError(state);
    if (old != k) setPredicate(state, inst, predicate->registerNumber, negate, k);
  }
  for (std::uint32_t k = n; k < 4; ++k) setPredicate(state, inst, newPredicateRegister(state), negate, k);
}

void packDefinition(BackendState* state, SplitContext* context, HwInstruction* inst, ChannelMask mask,
                    Swizzle scatter, Swizzle gather) {
  // A join has neither source swizzles nor a write mask to rewrite here; only its live mask
  // changes, further down.
  if (inst->opcode != HwOpcode::JOIN) {
    const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
    if (descriptor.paramClass != 18) raiseVectorInternalError(state);
    std::uint32_t* p = vectorParams(state, inst);
    // Result channel k now has to compute what its old channel did, so the sources are read
    // through gather: (x, y, z, w) becomes (y, w, 0, 0) when y and w are kept. Opcodes with this
    // flag keep their source swizzles and only have their masks moved.
    if ((descriptor.flags1 & OPCODE1_SINGLE_VECTOR_DESTINATION) == 0) {
      const std::uint32_t count = getVectorSourceCount(state, inst);
      for (std::uint32_t k = 0; k < count; ++k)
        setSwizzleBits(&p[VP_SWIZZLE + k], composeSwizzles(swizzleBits(p[VP_SWIZZLE + k]), gather));
    }
    // A written channel outside the mask has no packed position and would be lost.
    if ((inst->writeMasks[0] & ~mask & 15) != 0) raiseVectorInternalError(state);
    inst->writeMasks[0] = scatterMask(scatter, inst->writeMasks[0]);
    if ((inst->flags & INST_PREDICATE_PER_CHANNEL) != 0) packChannelPredicates(state, inst, gather, channelCount(mask));
    // Queued after both swizzles and mask are final, since the identity test reads them together.
    queueIfIdentityMove(state, context, inst);
  }
  if ((inst->liveMasks[0] & ~mask & 15) != 0) raiseVectorInternalError(state);
  inst->liveMasks[0] = scatterMask(scatter, inst->liveMasks[0]);
}

RegisterSet* secondaryProgramRegisters(BackendState* state) {
  const HwFunction* update = state->secondaryUpdateFunction;
  if (update == nullptr || update->exitBlock == nullptr || update->exitBlock->registers == nullptr)
    raiseVectorInternalError(state);
  return update->exitBlock->registers;
}

// An implicit use has no swizzle. The channels it reads are recorded in the register set at the
// exit of the secondary update function, so that record is moved instead. Only a group of program
// 0 with a single register is accepted.
void packGroupUse(BackendState* state, const RegisterChain* chain, const ChainEntry* entry, ChannelMask mask,
                  Swizzle scatter) {
  const auto* group = static_cast<const ImplicitRegisterGroup*>(entry->owner);
  if (group->program != 0 || entry->index != 0 || group->count != 1) raiseVectorInternalError(state);
  RegisterSet* set = secondaryProgramRegisters(state);
  const ChannelMask held = getRegisterChannels(state, set, REG_TEMPORARY, chain->registerNumber, 0);
  if ((held & ~mask & 15) != 0) raiseVectorInternalError(state);
  setRegisterChannels(state, set, REG_TEMPORARY, chain->registerNumber, 0, scatterMask(scatter, held));
  const RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, chain->registerNumber);
  if (info != nullptr && info->binding != nullptr) {
    const AllocatorServices* services = getAllocatorServices(state, true);
    if (services->prune == nullptr) raiseVectorInternalError(state);
    services->prune(state, info->binding);
  }
}

void packSourceUse(BackendState* state, SplitContext* context, HwInstruction* inst, std::uint32_t index,
                   Swizzle scatter) {
  // Only the head argument of a source group has a swizzle, so a use through one of its channel
  // records cannot be repacked here.
  if (getOpcodeDescriptor(state, inst->opcode).paramClass != 18 || index % VECTOR_SOURCE_ARGUMENTS != 0)
    raiseVectorInternalError(state);
  std::uint32_t* word = &vectorParams(state, inst)[VP_SWIZZLE + index / VECTOR_SOURCE_ARGUMENTS];
  // Scatter comes first here, unlike in packDefinition(), because the channels of the value read
  // were renumbered, not those of the result. When y and w are kept, a selector of w becomes 1.
  setSwizzleBits(word, composeSwizzles(scatter, swizzleBits(*word)));
  queueIfIdentityMove(state, context, inst);
}

// An immediate vector that gathers temporaries keeps its records where they are: the
// allocator places the records of a gather as one register group, and moving them to other
// channels makes it copy them into a new layout, which costs more than the unread records.
bool gathersTemporaries(const HwInstruction* inst, std::uint32_t head) {
  for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS; ++r)
    if (inst->sources[head + r].registerType == REG_TEMPORARY) return true;
  return false;
}

// The source's channel records move down by the lowest channel it reads.
bool shiftImmediateVector(BackendState* state, HwInstruction* inst, std::uint32_t k) {
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
  if (inst->sources[head + 1].registerType == REG_HARDWARE_CONSTANT || gathersTemporaries(inst, head)) return false;
  std::uint32_t* p = vectorParams(state, inst);
  // If the source reads no channel this is 4, and the shift below then clears all of its records.
  const std::uint32_t lowest = LOWEST_CHANNEL[getSourceReadMask(state, inst, head) & 15];
  std::uint32_t count = 0, shift = 0, channelShift = 0;
  // A word record serves one channel and a half record two, so halves can only move by an even
  // number of channels. With lowest = 3, they move by one record and two channels, and selector 3
  // becomes 1 while x stays unread.
  switch (p[VP_FORMAT + k]) {
    case FORMAT_WORD: count = 4, shift = lowest, channelShift = lowest; break;
    case FORMAT_HALF: count = 2, shift = lowest / 2, channelShift = 2 * (lowest / 2); break;
    default: raiseVectorInternalError(state);
  }
  bool shifted = false;
  if (shift != 0) {
    shifted = true;
    // Goes upwards so that each record is taken before the move into its own place happens.
    for (std::uint32_t r = 0; r + shift < count; ++r) transferSourceArgument(state, inst, head + 1 + r, inst, head + 1 + r + shift);
    for (std::uint32_t r = count - shift; r < count; ++r) resetSourceArgument(state, inst, head + 1 + r);
    std::uint32_t used = 0;
    getSourceReadChannels(state, inst, k, &used, nullptr);
    const Swizzle old = swizzleBits(p[VP_SWIZZLE + k]);
    Swizzle rebuilt = 0;
    for (std::uint32_t c = 0; c < 4; ++c) {
      // Channels the instruction does not read get selector 0, so no old selector points past the
      // moved records.
      if (((used >> c) & 1) == 0) continue;
      SwizzleSelector s = swizzleSelector(old, c);
      if (!isConstantSelector(s)) {
        // Cannot happen for a channel that is read, because the shift was derived from the lowest
        // one.
        if (s < channelShift) raiseVectorInternalError(state);
        s -= channelShift;
      }
      rebuilt |= s << (3 * c);
    }
    setSwizzleBits(&p[VP_SWIZZLE + k], rebuilt);
  }
  // Drops unread records from the end and stops at the first one still read, so unread records
  // between used ones stay. This runs without a shift too, but is not reported to the caller as a
  // change.
  for (std::uint32_t r = 4; r >= 1; --r) {
    if (getSourceReadMask(state, inst, head + r) != 0) break;
    resetSourceArgument(state, inst, head + r);
  }
  return shifted;
}

// Opcode 183 in form 2 keeps its live predicate destinations at the lowest positions.
void packPredicateDestinations(BackendState* state, HwInstruction* inst) {
  if (inst->destinationCount < 4) raiseVectorInternalError(state);
  Swizzle gather = 0;
  std::uint32_t n = 0;
  for (std::uint32_t d = 0; d < 4; ++d) {
    if (inst->liveMasks[d] == 0) continue;
    // With destinations 1 and 3 live, 1 moves to 0 and 3 moves to 1, and gather becomes (1, 3, 4,
    // 4). Since n never exceeds d, a live destination is not overwritten before it has moved.
    if (d != n) {
      transferDestinationArgument(state, inst, n, inst, d);
      inst->writeMasks[n] = inst->writeMasks[d];
      inst->liveMasks[n] = inst->liveMasks[d];
    }
    gather |= d << (3 * n);
    ++n;
  }
  for (std::uint32_t d = n; d < 4; ++d) {
    gather |= SELECT_ZERO << (3 * d);
    // The positions left over get fresh predicate registers with empty masks, so they cannot
    // define a predicate that now belongs to a lower position.
    setDestinationRegister(state, inst, d, REG_PREDICATE, newPredicateRegister(state), FORMAT_WORD);
    inst->writeMasks[d] = 0;
    inst->liveMasks[d] = 0;
  }
  const std::uint32_t inner = getInnerOpcode(state, inst);
  // The inner opcode decides whether the sources follow the destinations. Where they do, each
  // moved predicate must still test the channels it tested before, hence the gather.
  if ((getOpcodeDescriptor(state, inner).flags1 & OPCODE1_SINGLE_VECTOR_DESTINATION) != 0) return;
  std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t count = getVectorSourceCount(state, inst);
  for (std::uint32_t k = 0; k < count; ++k)
    setSwizzleBits(&p[VP_SWIZZLE + k], composeSwizzles(swizzleBits(p[VP_SWIZZLE + k]), gather));
}

}  // namespace

// Keeping y and w (mask 10) gives (4, 0, 4, 1): y goes to 0, w to 1, and dropped channels get the
// constant selector.
Swizzle scatterSwizzleOf(ChannelMask mask) {
  Swizzle scatter = 0;
  std::uint32_t position = 0;
  for (std::uint32_t c = 0; c < 4; ++c)
    scatter |= (((mask >> c) & 1) != 0 ? position++ : SELECT_ZERO) << (3 * c);
  return scatter;
}

// The reverse direction: mask 10 gives (1, 3, 4, 4), with the constant selector in the positions
// past the kept channels.
Swizzle gatherSwizzleOf(ChannelMask mask) {
  Swizzle gather = 0;
  std::uint32_t position = 0;
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((mask >> c) & 1) != 0) gather |= c << (3 * position++);
  for (; position < 4; ++position) gather |= SELECT_ZERO << (3 * position);
  return gather;
}

// Returns 4 for an empty mask, which is not a valid channel.
std::uint32_t lowestChannel(ChannelMask mask) { return LOWEST_CHANNEL[mask & 15]; }

// The mask must cover all channels the definition writes and its readers use. The definition path
// raises an error for channels outside it, but a source swizzle is not checked.
void packRegisterChannels(BackendState* state, SplitContext* context, RegisterChain* chain, ChannelMask mask) {
  const Swizzle scatter = scatterSwizzleOf(mask);
  const Swizzle gather = gatherSwizzleOf(mask);
  const ChainEntry* definition = chain->definition;
  if (definition != nullptr) {
    if (definition->kind != ENTRY_DESTINATION || definition->index != 0) raiseVectorInternalError(state);
    packDefinition(state, context, static_cast<HwInstruction*>(definition->owner), mask, scatter, gather);
  }
  for (ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next) {
    // The definition is on the entry list too and must not be packed a second time.
    if (entry == definition) continue;
    switch (entry->kind) {
      case ENTRY_IMPLICIT_USE: packGroupUse(state, chain, entry, mask, scatter); break;
      case ENTRY_SOURCE: {
        auto* inst = static_cast<HwInstruction*>(entry->owner);
        // Sources of a join are left as they are; its live mask changes when the chain it defines
        // is packed.
        if (inst->opcode != HwOpcode::JOIN) packSourceUse(state, context, inst, entry->index, scatter);
        break;
      }
      // A preserved source has no swizzle, as its channels correspond to those of the destination
      // by position.
      case ENTRY_PRESERVED_SOURCE: break;
      default: raiseVectorInternalError(state);
    }
  }
}

// changed may be null. It is set to 1 when an immediate vector was shifted and is never cleared,
// so one flag can collect the results of several blocks. Packing predicate destinations does not
// set it.
void packBlockVectorOperands(BackendState* state, HwBlock* block, void* changed) {
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = inst->blockNext) {
    if ((getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS) != 0) {
      const std::uint32_t count = getVectorSourceCount(state, inst);
      for (std::uint32_t k = 0; k < count; ++k)
        if (inst->sources[VECTOR_SOURCE_ARGUMENTS * k].registerType == REG_IMMEDIATE_VECTOR &&
            shiftImmediateVector(state, inst, k) && changed != nullptr)
          *static_cast<std::uint32_t*>(changed) = 1;
    }
    if (inst->opcode == HwOpcode::VECTOR_TEST && vectorParams(state, inst)[VP_FORM] == 2)
      packPredicateDestinations(state, inst);
  }
}

}  // namespace vorna
