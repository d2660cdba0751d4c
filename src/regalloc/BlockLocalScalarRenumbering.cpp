// The scalar core's renumbering after the block-local allocation. A four-channel (packed)
// value keeps channels x, y and z in its own temporary; channel w, which the hardware
// holds in the next register, gets a temporary of its own (its partner) and lives there
// in channel x. The instructions that touch a partner then take their single-channel
// forms, and the combines and moves the allocation left take the forms the core runs.
#include "regalloc/BlockLocalScalarRenumbering.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/HwArgument.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/TemporaryMap.h"
#include "machineopt/simplify/MoveSimplification.h"
#include "machineopt/vector/PackForwarding.h"
#include "regalloc/BlockLocalScalarVariant.h"

namespace vorna {

namespace {

constexpr std::uint32_t CHANNELS_XYZ = 7;
constexpr std::uint32_t CHANNEL_W = 8;
// The blend words of a masked move whose result is its source 0.
constexpr std::uint32_t COPY_FORM_WORDS[6] = {0, 0, 1, 0, 18, 18};
// Descriptor bits the partner rules read.
constexpr std::uint32_t OPCODE0_ANY_WRITE_MASK = 1u << 21;
// A flag of the test that reads the byte the selection forms swapped into place.
constexpr std::uint32_t INST_SELECTION_BYTES = 1u << 12;

bool isPackedTemporary(const HwArgument& argument) {
  return argument.registerType == REG_TEMPORARY && argument.dataFormat == FORMAT_PACKED && !argument.isIndexed();
}

bool isBlockLocal(const HwArgument& argument) { return argument.registerType == REG_BLOCK_LOCAL; }

HwArgument immediateZero(std::uint32_t format) {
  HwArgument zero;
  zero.registerType = REG_IMMEDIATE;
  zero.registerNumber = 0;
  zero.dataFormat = format;
  return zero;
}

// Gives the instruction a new opcode of another class with its destination, masks and
// first sources as they were.
void changeOpcode(BackendState* state, HwInstruction* inst, std::uint32_t opcode, std::uint32_t keptSources) {
  const HwArgument destination = inst->destinations[0];
  const std::uint32_t write = inst->writeMasks[0];
  const std::uint32_t live = inst->liveMasks[0];
  const HwArgument* kept = inst->preservedSources != nullptr ? inst->preservedSources[0] : nullptr;
  const HwArgument keptCopy = kept != nullptr ? *kept : HwArgument();
  HwArgument sources[3];
  for (std::uint32_t i = 0; i < keptSources && i < 3 && i < inst->sourceCount; ++i) sources[i] = inst->sources[i];
  setPreservedSource(state, inst, 0, nullptr);
  clearDestination(state, inst, 0);
  setOpcode(state, inst, opcode);
  setDestination(state, inst, 0, &destination);
  if (kept != nullptr) setPreservedSource(state, inst, 0, &keptCopy);
  for (std::uint32_t i = 0; i < keptSources && i < 3 && i < inst->sourceCount; ++i)
    setSourceArgument(state, inst, i, &sources[i]);
  inst->writeMasks[0] = write;
  inst->liveMasks[0] = live;
}

void becomeCopyForm(BackendState* state, HwInstruction* inst) {
  changeOpcode(state, inst, HwOpcode::MASKED_MOVE, 1);
  for (std::uint32_t w = 0; w < 6; ++w) paramWords(inst)[w] = COPY_FORM_WORDS[w];
  setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_WHOLE);
}

// What the renumbering keeps while it runs.
struct Renumbering {
  TemporaryMap map;
  // The temporaries that had a partner before the chains were walked, and the chains
  // walked: every packed temporary chain at the start.
  RegisterChain** chains = nullptr;
  std::uint32_t chainCount = 0;
  // The moves that carry w into a partner where it passed through a definition.
  HwInstruction** carriers = nullptr;
  std::uint32_t carrierCount = 0;
  std::uint32_t carrierCapacity = 0;
};

std::uint32_t partnerOf(BackendState* state, Renumbering* r, std::uint32_t temporary) {
  return getMappedTemporary(state, &r->map, temporary);
}

// 1. A join of a packed value live in w: a second join of the partners carries w.
struct JoinWalk {
  Renumbering* renumbering;
};

void splitPackedJoin(BackendState* state, HwInstruction* join, void* data) {
  Renumbering* r = static_cast<JoinWalk*>(data)->renumbering;
  if (join->block == nullptr || join->destinationCount != 1) return;
  const HwArgument& written = join->destinations[0];
  if (written.dataFormat != FORMAT_PACKED || (join->liveMasks[0] & CHANNEL_W) == 0) return;
  // A join this walk made for a partner already lives in w alone.
  if (written.registerType == REG_TEMPORARY && written.registerNumber >= r->map.slotCount) return;
  if ((join->liveMasks[0] & CHANNELS_XYZ) == 0) {
    join->writeMasks[0] = CHANNEL_W;
    return;
  }
  checkBackend(state, isPackedTemporary(written));
  HwInstruction* second = createInstruction(state);
  setOpcode(state, second, HwOpcode::JOIN);
  setSourceCount(state, second, join->sourceCount);
  for (std::uint32_t i = 0; i < join->sourceCount; ++i) {
    const HwArgument& source = join->sources[i];
    checkBackend(state, isPackedTemporary(source));
    setSourceRegister(state, second, i, REG_TEMPORARY, partnerOf(state, r, source.registerNumber), FORMAT_PACKED);
  }
  setDestinationRegister(state, second, 0, REG_TEMPORARY, partnerOf(state, r, written.registerNumber),
                         FORMAT_PACKED);
  second->writeMasks[0] = CHANNEL_W;
  second->liveMasks[0] = CHANNEL_W;
  insertInstructionAfter(state, join->block, second, join);
  join->liveMasks[0] &= CHANNELS_XYZ;
}

// A chain entry as it stood when the walk began; the entry records themselves move when
// their arrays grow.
struct EntryRef {
  HwInstruction* inst;
  std::uint32_t kind;
  std::uint32_t index;
};

EntryRef* snapshotEntries(BackendState* state, const RegisterChain* chain, std::uint32_t* count) {
  *count = 0;
  EntryRef* refs = allocateBackendArray<EntryRef>(state, chain->entryCount);
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr && *count < chain->entryCount;
       entry = entry->next) {
    if (!isInstructionEntryKind(entry->kind)) continue;
    refs[(*count)++] = EntryRef{getChainEntryInstruction(entry), entry->kind, entry->index};
  }
  return refs;
}

void recordCarrier(BackendState* state, Renumbering* r, HwInstruction* move) {
  if (r->carrierCount == r->carrierCapacity) {
    const std::uint32_t capacity = r->carrierCapacity == 0 ? 8 : 2 * r->carrierCapacity;
    HwInstruction** grown = allocateBackendArray<HwInstruction*>(state, capacity);
    for (std::uint32_t i = 0; i < r->carrierCount; ++i) grown[i] = r->carriers[i];
    freeBackendBlock(state, r->carriers);
    r->carriers = grown;
    r->carrierCapacity = capacity;
  }
  r->carriers[r->carrierCount++] = move;
}

// 3.2, definitions of a packed value.
void moveDefinitionToPartner(BackendState* state, Renumbering* r, RegisterChain* chain, HwInstruction* inst,
                             std::uint32_t d) {
  const std::uint32_t write = inst->writeMasks[d] & 15;
  const std::uint32_t live = inst->liveMasks[d] & 15;
  if (write == CHANNEL_W) {
    // The channels x, y, z that passed through from the kept value now stay in the
    // value's own temporary: a move copies them there, and step 6 forwards it.
    const HwArgument* kept = inst->preservedSources != nullptr ? inst->preservedSources[d] : nullptr;
    const std::uint32_t passing = live & CHANNELS_XYZ;
    checkBackend(state, passing == 0 || kept != nullptr);
    const HwArgument from = kept != nullptr ? *kept : HwArgument();
    // The value has one definition: the partner takes it over before the move is made.
    setDestinationRegister(state, inst, d, REG_TEMPORARY, partnerOf(state, r, chain->registerNumber), FORMAT_PACKED);
    inst->liveMasks[d] = CHANNEL_W;
    if (passing != 0) {
      HwInstruction* move = createInstruction(state);
      setOpcode(state, move, HwOpcode::MOVE);
      setSourceArgument(state, move, 0, &from);
      setDestinationRegister(state, move, 0, REG_TEMPORARY, chain->registerNumber, FORMAT_PACKED);
      move->writeMasks[0] = passing;
      move->liveMasks[0] = passing;
      insertInstructionAfter(state, inst->block, move, inst);
      recordCarrier(state, r, move);
    }
    // Unpredicated, the definition keeps nothing; predicated, it keeps w of the value,
    // which the walk of the uses points at the kept value's partner.
    if (kept != nullptr && isUnpredicated(inst)) setPreservedSource(state, inst, d, nullptr);
    return;
  }
  if ((write & CHANNEL_W) != 0) {
    checkBackend(state, (live & CHANNEL_W) == 0);
    // A dead w would land in the register after the value's own.
    if ((getOpcodeDescriptor(state, inst->opcode).flags1 & OPCODE1_EXACT_DESTINATION_MASK) == 0)
      inst->writeMasks[d] = write & CHANNELS_XYZ;
    return;
  }
  if ((live & CHANNEL_W) == 0 || (getDestinationPassThroughChannels(state, inst, d) & CHANNEL_W) == 0) return;
  const HwArgument* kept = inst->preservedSources != nullptr ? inst->preservedSources[d] : nullptr;
  checkBackend(state, kept != nullptr);
  const HwArgument from = *kept;
  HwInstruction* carrier = createInstruction(state);
  if (isPackedTemporary(from)) {
    // A move of the value's w; the walk of the kept value's chain points it at the
    // partner, and step 6 forwards it.
    setOpcode(state, carrier, HwOpcode::MOVE);
    setSourceArgument(state, carrier, 0, &from);
    recordCarrier(state, r, carrier);
  } else {
    // Any other register holds w in its next register: a pack reads it there.
    setOpcode(state, carrier, HwOpcode::PACKED_CHANNEL_MOVE);
    setSourceArgument(state, carrier, 0, &from);
    setPairedOperandWord(state, carrier, 0, 3);
    const HwArgument zero = immediateZero(FORMAT_WHOLE);
    setSourceArgument(state, carrier, 1, &zero);
  }
  copyPredicate(state, carrier, inst);
  setDestinationRegister(state, carrier, 0, REG_TEMPORARY, partnerOf(state, r, chain->registerNumber),
                         FORMAT_PACKED);
  carrier->writeMasks[0] = CHANNEL_W;
  carrier->liveMasks[0] = CHANNEL_W;
  insertInstructionAfter(state, inst->block, carrier, inst);
  inst->liveMasks[d] = live & CHANNELS_XYZ;
}

// 3.2, uses of a packed value: a read of w reads the partner.
void moveUseToPartner(BackendState* state, Renumbering* r, RegisterChain* chain, const EntryRef& ref) {
  HwInstruction* inst = ref.inst;
  const std::uint32_t partner = partnerOf(state, r, chain->registerNumber);
  if (ref.kind == ENTRY_SOURCE) {
    const HwArgument& source = inst->sources[ref.index];
    if (source.registerType != REG_TEMPORARY || source.registerNumber != chain->registerNumber) return;
    const std::uint32_t read = getSourceReadMask(state, inst, ref.index) & 15;
    if ((read & CHANNEL_W) == 0) return;
    checkBackend(state, read == CHANNEL_W);
    setSourceRegister(state, inst, ref.index, REG_TEMPORARY, partner, FORMAT_PACKED);
    return;
  }
  if (ref.kind != ENTRY_PRESERVED_SOURCE || inst->preservedSources == nullptr) return;
  const HwArgument* kept = inst->preservedSources[ref.index];
  if (kept == nullptr || kept->registerType != REG_TEMPORARY || kept->registerNumber != chain->registerNumber) return;
  const std::uint32_t passing =
      getDestinationPassThroughChannels(state, inst, ref.index) & inst->liveMasks[ref.index] & 15;
  if ((passing & CHANNEL_W) == 0) return;
  // Only a definition of a partner keeps w of its value still.
  checkBackend(state, passing == CHANNEL_W);
  HwArgument moved = *kept;
  moved.registerNumber = partner;
  setPreservedSource(state, inst, ref.index, &moved);
}

// 3.3 and 3.4, a definition of a partner.
void fitPartnerDefinition(BackendState* state, HwInstruction* inst, std::uint32_t d) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  checkBackend(state, (inst->liveMasks[d] & 15) == CHANNEL_W);
  checkBackend(state, (inst->writeMasks[d] & 15) == CHANNEL_W || inst->opcode == HwOpcode::CALL ||
                          (descriptor.flags0 & OPCODE0_ANY_WRITE_MASK) != 0);
  inst->liveMasks[d] = 1;
  inst->writeMasks[d] = (descriptor.flags1 & OPCODE1_EXACT_DESTINATION_MASK) != 0 ? 1 : 15;
  switch (inst->opcode) {
    case HwOpcode::PACKED_CHANNEL_MOVE: case HwOpcode::OPCODE_75_UNNAMED: case HwOpcode::OPCODE_91_UNNAMED:
      checkBackend(state, __builtin_popcount(inst->writeMasks[d] & 15) == 1);
      return;
    case HwOpcode::MASKED_MOVE:
      inst->writeMasks[d] = 15;
      paramWords(inst)[6] = 1;
      return;
    case HwOpcode::JOIN:
      checkBackend(state, inst->destinationCount == 1);
      for (std::uint32_t i = 0; i < inst->sourceCount; ++i) checkBackend(state, !isBlockLocal(inst->sources[i]));
      return;
    case HwOpcode::MOVE:
      if (!isBlockLocal(inst->sources[0])) return;
      // A block-local value keeps w in its next register: a pack reads it there.
      changeOpcode(state, inst, HwOpcode::PACKED_CHANNEL_MOVE, 1);
      setPairedOperandWord(state, inst, 0, 3);
      setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_WHOLE);
      checkBackend(state, inst->liveMasks[0] == 1);
      inst->writeMasks[0] = 1;
      return;
    case HwOpcode::CALL:
      return;
    case HwOpcode::THREE_SOURCE_BLEND: {
      const std::uint32_t* old = paramWords(inst);
      checkBackend(state, old[6] == 224 && !isBlockLocal(inst->sources[1]) && !isBlockLocal(inst->sources[2]));
      const std::uint32_t w7 = old[7], w8 = old[8], w9 = old[9], w10 = old[10];
      checkBackend(state, w7 == 0 || w7 == 5 || w7 == 8);
      checkBackend(state, w8 == 0 || w8 == 6 || w8 == 9);
      changeOpcode(state, inst, HwOpcode::THREE_SOURCE_PRODUCT, 3);
      const std::uint32_t words[10] = {w7 == 0 ? 0u : 5u, w9, w8 == 0 ? 0u : 6u, w10, 7, 0, 0, 0, 0, 18};
      for (std::uint32_t w = 0; w < 10; ++w) paramWords(inst)[w] = words[w];
      return;
    }
    case HwOpcode::OPCODE_123_UNNAMED: {
      std::uint32_t* words = paramWords(inst);
      const std::uint32_t w3 = words[3], w7 = words[7], w8 = words[8], w9 = words[9];
      words[0] = w3 >= 4 && w3 <= 6 ? w3 + 3 : w3;
      words[1] = 8;
      words[2] = 9;
      words[4] = w7;
      words[5] = w8;
      words[6] = w9;
      return;
    }
    case HwOpcode::OPCODE_129_UNNAMED:
      return;
    default:
      raiseBackendErrorInCore(state);
  }
}

// 3.5, a use of a partner: it reads channel x now.
void fitPartnerUse(BackendState* state, HwInstruction* inst, std::uint32_t i) {
  switch (inst->opcode) {
    case HwOpcode::PACKED_CHANNEL_MOVE: case HwOpcode::HALF_SELECT: case HwOpcode::OPCODE_84_UNNAMED:
      checkBackend(state, getPairedOperandWord(state, inst, i) == 3);
      setPairedOperandWord(state, inst, i, 0);
      return;
    case HwOpcode::TEST:
      checkBackend(state, (inst->flags & INST_SELECTION_BYTES) != 0);
      inst->flags &= ~INST_SELECTION_BYTES;
      return;
    case HwOpcode::OPCODE_93_UNNAMED:
      changeOpcodeKeepingParams(state, inst, HwOpcode::PACKED_COMBINE);
      return;
    default:
      return;
  }
}

void fitPartnerChain(BackendState* state, RegisterChain* chain) {
  std::uint32_t count = 0;
  EntryRef* refs = snapshotEntries(state, chain, &count);
  for (std::uint32_t e = 0; e < count; ++e)
    if (refs[e].kind == ENTRY_DESTINATION) fitPartnerDefinition(state, refs[e].inst, refs[e].index);
  // A use's instruction may have changed its opcode above; what counts is the one it has.
  for (std::uint32_t e = 0; e < count; ++e) {
    if (refs[e].kind != ENTRY_SOURCE) continue;
    const HwArgument& source = refs[e].inst->sources[refs[e].index];
    if (source.registerType == REG_TEMPORARY && source.registerNumber == chain->registerNumber)
      fitPartnerUse(state, refs[e].inst, refs[e].index);
  }
  freeBackendBlock(state, refs);
}

void movePackedChannelW(BackendState* state, Renumbering* r) {
  std::uint32_t count = 0;
  for (RegisterChain* chain = state->packedChainsHead; chain; chain = chain->packedNext) ++count;
  r->chains = allocateBackendArray<RegisterChain*>(state, count);
  for (RegisterChain* chain = state->packedChainsHead; chain && r->chainCount < count; chain = chain->packedNext)
    if (chain->registerType == REG_TEMPORARY && chain->registerNumber < r->map.slotCount)
      r->chains[r->chainCount++] = chain;
  // Definitions first, so that a use sees what the definition it reads now keeps.
  for (std::uint32_t c = 0; c < r->chainCount; ++c) {
    RegisterChain* chain = r->chains[c];
    std::uint32_t n = 0;
    EntryRef* refs = snapshotEntries(state, chain, &n);
    for (std::uint32_t e = 0; e < n; ++e)
      if (refs[e].kind == ENTRY_DESTINATION) moveDefinitionToPartner(state, r, chain, refs[e].inst, refs[e].index);
    freeBackendBlock(state, refs);
  }
  for (std::uint32_t c = 0; c < r->chainCount; ++c) {
    RegisterChain* chain = r->chains[c];
    std::uint32_t n = 0;
    EntryRef* refs = snapshotEntries(state, chain, &n);
    for (std::uint32_t e = 0; e < n; ++e) moveUseToPartner(state, r, chain, refs[e]);
    freeBackendBlock(state, refs);
  }
  for (std::uint32_t t = 0; t < r->map.slotCount; ++t) {
    if (r->map.slots[t] == UNMAPPED_TEMPORARY) continue;
    if (RegisterChain* partner = findRegisterChainOrNone(state, REG_TEMPORARY, r->map.slots[t]))
      fitPartnerChain(state, partner);
  }
  freeBackendBlock(state, r->chains);
}

// 5. A combine that reads nothing of its second source takes zero there.
void fixOpcode93(BackendState* state, HwInstruction* inst, void*) {
  if (inst->block == nullptr) return;
  checkBackend(state, (getSourceReadMask(state, inst, 1) & 15) == 0);
  const HwArgument zero = immediateZero(FORMAT_PACKED);
  setSourceArgument(state, inst, 1, &zero);
  changeOpcodeKeepingParams(state, inst, HwOpcode::PACKED_COMBINE);
}

// 7. The combines write their channels with the forms of the core: the masked move for
// x, y, z and a pack for w, which a combine takes from channel x of its second source.
void splitOpcode92Write(BackendState* state, HwInstruction* inst, void*) {
  if (inst->block == nullptr || inst->destinationCount != 1) return;
  const std::uint32_t write = inst->writeMasks[0] & 15;
  if (isBlockLocal(inst->destinations[0]) && (inst->liveMasks[0] & ~write & 15) == 0) {
    inst->writeMasks[0] = 15;
    return;
  }
  if ((write & CHANNEL_W) == 0) {
    becomeCopyForm(state, inst);
    return;
  }
  const HwArgument wSource = inst->sources[1];
  if ((write & CHANNELS_XYZ) == 0) {
    changeOpcode(state, inst, HwOpcode::PACKED_CHANNEL_MOVE, 0);
    setSourceArgument(state, inst, 0, &wSource);
    setPairedOperandWord(state, inst, 0, 0);
    setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_WHOLE);
    return;
  }
  HwInstruction* pack = createInstruction(state);
  setOpcode(state, pack, HwOpcode::PACKED_CHANNEL_MOVE);
  copyPredicate(state, pack, inst);
  setSourceArgument(state, pack, 0, &wSource);
  setPairedOperandWord(state, pack, 0, 0);
  setSourceRegister(state, pack, 1, REG_IMMEDIATE, 0, FORMAT_WHOLE);
  pack->writeMasks[0] = CHANNEL_W;
  insertInstructionBefore(state, inst->block, pack, inst);
  const HwArgument* kept = inst->preservedSources != nullptr ? inst->preservedSources[0] : nullptr;
  const HwArgument keptCopy = kept != nullptr ? *kept : HwArgument();
  if (inst->destinations[0].registerType == REG_TEMPORARY) {
    // w reaches the result through a temporary that the masked move keeps.
    setDestinationRegister(state, pack, 0, REG_TEMPORARY, newTemporary(state), FORMAT_PACKED);
    pack->liveMasks[0] = CHANNEL_W | (getDestinationPassThroughChannels(state, inst, 0) & CHANNELS_XYZ);
    if (kept != nullptr) setPreservedSource(state, pack, 0, &keptCopy);
    setPreservedSource(state, inst, 0, &pack->destinations[0]);
  } else {
    setDestination(state, pack, 0, &inst->destinations[0]);
    pack->liveMasks[0] = CHANNEL_W;
    if (kept != nullptr) setPreservedSource(state, pack, 0, &keptCopy);
  }
  inst->writeMasks[0] = write & CHANNELS_XYZ;
  becomeCopyForm(state, inst);
}

void foldSingleChannelPack(BackendState* state, HwInstruction* pack, void*) {
  if (pack->block == nullptr) return;
  if (__builtin_popcount(pack->writeMasks[0] & 15) == 1) {
    forwardSingleChannelPackStep(state, pack, nullptr);
    return;
  }
  if (removeChannel3Broadcast(state, pack) == 0) forwardSingleChannelPackStep(state, pack, nullptr);
}

}  // namespace

void renumberScalarBlockLocalValues(BackendState* state) {
  Renumbering r;
  initTemporaryMap(state, &r.map);
  // 1.
  JoinWalk joins{&r};
  forEachInstructionOfOpcode(state, HwOpcode::JOIN, &splitPackedJoin, &joins);
  // 2.
  remapFunctionInterfaces(state, &r.map, CHANNELS_XYZ);
  // 3.
  movePackedChannelW(state, &r);
  // 4.
  finishScalarBlockLocalAllocation(state);
  // 5.
  forEachInstructionOfOpcode(state, HwOpcode::OPCODE_93_UNNAMED, &fixOpcode93, nullptr);
  // 6.
  state->flags |= STATE_BLOCK_LOCAL_SOURCES;
  for (std::uint32_t i = 0; i < r.carrierCount; ++i) {
    HwInstruction* move = r.carriers[i];
    if (move->block == nullptr) continue;
    const HwArgument value = move->sources[0];
    const HwArgument reg = move->destinations[0];
    forwardValueAndRemoveDefinition(state, move->block, move, &value, &reg, nullptr);
  }
  freeBackendBlock(state, r.carriers);
  freeTemporaryMap(state, &r.map);
  // 7.
  forEachInstructionOfOpcode(state, HwOpcode::PACKED_COMBINE, &splitOpcode92Write, nullptr);
  forEachInstructionOfOpcode(state, HwOpcode::PACKED_CHANNEL_MOVE, &foldSingleChannelPack, nullptr);
}

}  // namespace vorna
