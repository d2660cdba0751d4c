// Texture results packed two per register. A texture read whose channels only ever hold
// 16-bit values can have the hardware return them packed: channel pairs then share one
// register, which halves the result registers. Every step is first asked whether it can be
// done (check), and only when all of them can is the program changed; the real pass then
// treats anything the check accepted but it cannot do as an internal error.
#include "machineopt/half/TextureHalfPacking.h"

#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BitMatrix.h"
#include "machine/ChainQueries.h"
#include "machine/CoreDescription.h"
#include "machine/HwArgument.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machine/RegisterChain.h"

namespace vorna {

namespace {

constexpr std::uint32_t MAX_CHANNELS = 4;

// Parameter words of a texture sample: the texture read it belongs to, its sample mode and
// its chunks of result registers (a count, then four words each: the register count, the
// channel count, the lane format and the vector-access flag). Once the samples are lowered
// every sample has one chunk covering all its destinations; packing keeps it so and gives
// the chunk the 16-bit float lane format, which lays its registers out as halves.
constexpr std::uint32_t TEXTURE_READ_WORD = 3;
constexpr std::uint32_t SAMPLE_MODE_WORD = 15;
constexpr std::uint32_t CHUNK_COUNT_WORD = 24;
constexpr std::uint32_t CHUNK_REGISTERS_WORD = 25;
constexpr std::uint32_t CHUNK_LANE_FORMAT_WORD = 27;
constexpr std::uint32_t HALF_FLOAT_LANE_FORMAT = 5;

// Words of a sampler format record: with word 10 set and word 0 clear the hardware stores
// the channels in the order 2, 1, 0, 3.
constexpr std::uint32_t RECORD_ORDER_WORD = 0;
constexpr std::uint32_t RECORD_EXCHANGED_WORD = 10;

// Lane data formats of 32-bit channels, which two per register cannot hold.
bool isWideLaneFormat(std::uint32_t format) { return format == 20 || format == 6 || format == 4 || format == 3; }

std::uint32_t refuse(BackendState* state, std::uint32_t check) {
  checkBackend(state, check != 0);
  return 0;
}

const std::uint32_t* samplerFormatRecord(const BackendState* state, std::uint32_t read) {
  const ProgramDescription* description = state->description;
  if (description == nullptr || description->samplerFormatRecords == nullptr ||
      read >= description->words[ProgramDescription::TEXTURE_READ_COUNT_WORD])
    return nullptr;
  return description->samplerFormatRecords + read * ProgramDescription::SAMPLER_FORMAT_RECORD_WORDS;
}

// Where channel i of the read lands among the packed registers: register p / 2, half
// (p mod 2) × 2, p being the channel's position in the stored order.
struct PackedPlace {
  std::uint32_t registerIndex;
  std::uint32_t component;
};

PackedPlace packedPlace(const std::uint32_t* record, std::uint32_t channel) {
  const bool exchanged = record != nullptr && record[RECORD_EXCHANGED_WORD] != 0 && record[RECORD_ORDER_WORD] == 0;
  // The exchanged order swaps channels 0 and 2 and is its own inverse.
  static constexpr std::uint32_t EXCHANGED_POSITION[MAX_CHANNELS] = {2, 1, 0, 3};
  const std::uint32_t position = exchanged ? EXCHANGED_POSITION[channel] : channel;
  return {position / 2, (position % 2) * 2};
}

// The places of n channels; false when one would fall outside the (n + 1) / 2 new
// registers (the exchanged order of a two-channel read puts channel 0 in a third half).
bool packedPlaces(const std::uint32_t* record, std::uint32_t n, std::uint32_t* registerIndices,
                  std::uint32_t* components) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const PackedPlace place = packedPlace(record, i);
    if (place.registerIndex >= (n + 1) / 2) return false;
    registerIndices[i] = place.registerIndex;
    components[i] = place.component;
  }
  return true;
}

struct HalfUseContext {
  std::uint32_t count;
  const std::uint32_t* oldRegisters;
  std::uint32_t check;
};

// Which old registers the marked sources read; 0 (refused) for a marked source that is
// indexed, or that already reads a half other than the lower one or a wider format: those
// do not read the channel value a half can stand for.
bool oldRegistersRead(BackendState* state, const HwInstruction* reader, const std::uint32_t* sourceBits,
                      const HalfUseContext* context, std::uint32_t* mask) {
  *mask = 0;
  for (std::uint32_t s = 0; s < reader->sourceCount; ++s) {
    if ((sourceBits[s / 32] >> (s % 32) & 1u) == 0) continue;
    const HwArgument& source = reader->sources[s];
    if (source.isIndexed()) return false;
    if (source.dataFormat != FORMAT_WORD &&
        !(source.dataFormat == FORMAT_HALF && getSourceComponent(state, reader, s) == 0))
      return false;
    for (std::uint32_t i = 0; i < context->count; ++i)
      if (source.registerType == REG_TEMPORARY && source.registerNumber == context->oldRegisters[i]) *mask |= 1u << i;
  }
  return true;
}

std::uint32_t visitHalfUse(BackendState* state, HwInstruction* reader, const std::uint32_t* sourceBits, void* data) {
  const auto* context = static_cast<const HalfUseContext*>(data);
  std::uint32_t mask = 0;
  if (!oldRegistersRead(state, reader, sourceBits, context, &mask)) return refuse(state, context->check);
  return checkHalfUse(state, reader, mask, context->check);
}

// The sample instructions of the read, in the order of the per-opcode lists.
HwInstruction** collectSamples(BackendState* state, std::uint32_t read, std::uint32_t* count) {
  *count = 0;
  for (std::uint32_t opcode = HwOpcode::TEXTURE_SAMPLE; opcode <= HwOpcode::TEXTURE_SAMPLE_GRADIENT; ++opcode)
    for (ListLink* link = state->opcodeLists[opcode].head; link; link = link->next)
      if (paramWords(instructionOfOpcodeLink(link))[TEXTURE_READ_WORD] == read) ++*count;
  HwInstruction** samples = allocateBackendArray<HwInstruction*>(state, *count);
  std::uint32_t at = 0;
  for (std::uint32_t opcode = HwOpcode::TEXTURE_SAMPLE; opcode <= HwOpcode::TEXTURE_SAMPLE_GRADIENT; ++opcode)
    for (ListLink* link = state->opcodeLists[opcode].head; link; link = link->next) {
      HwInstruction* inst = instructionOfOpcodeLink(link);
      if (paramWords(inst)[TEXTURE_READ_WORD] == read) samples[at++] = inst;
    }
  return samples;
}

// Whether the writer's destinations can become packed temporaries: unpredicated, the plain
// sample mode, one chunk of all its destinations, and every destination an unindexed
// temporary that keeps no old value.
bool isPackableWriter(const HwInstruction* inst) {
  const std::uint32_t* words = paramWords(inst);
  if (!isUnpredicated(inst) || words[SAMPLE_MODE_WORD] != 0) return false;
  if (words[CHUNK_COUNT_WORD] != 1 || words[CHUNK_REGISTERS_WORD] != inst->destinationCount) return false;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const HwArgument& destination = inst->destinations[d];
    if (destination.registerType != REG_TEMPORARY || destination.isIndexed() || inst->preservedSources[d] != nullptr)
      return false;
  }
  return true;
}

std::uint32_t packWriter(BackendState* state, HwInstruction* inst, const std::uint32_t* record, std::uint32_t check) {
  if (!isPackableWriter(inst)) return refuse(state, check);
  const std::uint32_t n = inst->destinationCount;
  checkBackend(state, n <= MAX_CHANNELS);
  std::uint32_t oldRegisters[MAX_CHANNELS];
  std::uint32_t registerIndices[MAX_CHANNELS];
  std::uint32_t components[MAX_CHANNELS];
  if (!packedPlaces(record, n, registerIndices, components)) return refuse(state, check);
  for (std::uint32_t i = 0; i < n; ++i) oldRegisters[i] = inst->destinations[i].registerNumber;
  const std::uint32_t packedCount = (n + 1) / 2;
  if (check != 0) return redirectUsesToRegisterHalves(state, n, oldRegisters, oldRegisters, components, 1);

  std::uint32_t packed[MAX_CHANNELS];
  for (std::uint32_t k = 0; k < packedCount; ++k) packed[k] = newTemporary(state);
  std::uint32_t newRegisters[MAX_CHANNELS];
  std::uint32_t liveMasks[MAX_CHANNELS] = {};
  for (std::uint32_t i = 0; i < n; ++i) {
    newRegisters[i] = packed[registerIndices[i]];
    if (inst->liveMasks[i] != 0) liveMasks[registerIndices[i]] |= 3u << components[i];
  }
  redirectUsesToRegisterHalves(state, n, oldRegisters, newRegisters, components, 0);
  std::uint32_t* words = paramWords(inst);
  words[CHUNK_REGISTERS_WORD] = packedCount;
  words[CHUNK_LANE_FORMAT_WORD] = HALF_FLOAT_LANE_FORMAT;
  setDestinationCount(state, inst, packedCount);
  for (std::uint32_t k = 0; k < packedCount; ++k) {
    setDestinationRegister(state, inst, k, REG_TEMPORARY, packed[k], FORMAT_HALF);
    inst->liveMasks[k] = liveMasks[k];
  }
  return 1;
}

// The implicit group of the main program that holds the read's results, if any.
ImplicitRegisterGroup* resultGroupOf(BackendState* state, std::uint32_t read) {
  for (ImplicitRegisterGroup* group = state->implicitGroupsHead; group; group = group->next)
    if (group->followingWords[0] >= 0 && static_cast<std::uint32_t>(group->followingWords[0]) == read) return group;
  return nullptr;
}

// The group's members become (m + 1) / 2 consecutive new temporaries holding the channels
// two per register. Groups whose members the chains cannot follow into halves (uses, vector
// access, a lane table sized by the old members) stay as they are.
std::uint32_t packResultGroup(BackendState* state, ImplicitRegisterGroup* group, const std::uint32_t* record,
                              std::uint32_t check) {
  const std::uint32_t m = group->count;
  checkBackend(state, m <= MAX_CHANNELS);
  if (m == 0) return 1;
  if (group->elementType != REG_TEMPORARY || group->usesFlag != 0 || group->interfaceFlag != 0 ||
      group->laneBits != nullptr)
    return refuse(state, check);
  std::uint32_t registerIndices[MAX_CHANNELS];
  std::uint32_t components[MAX_CHANNELS];
  if (!packedPlaces(record, m, registerIndices, components)) return refuse(state, check);
  std::uint32_t oldRegisters[MAX_CHANNELS];
  for (std::uint32_t i = 0; i < m; ++i) oldRegisters[i] = group->elementNumbers[i];
  if (check != 0) return redirectUsesToRegisterHalves(state, m, oldRegisters, oldRegisters, components, 1);

  const std::uint32_t packedCount = (m + 1) / 2;
  const std::uint32_t first = newTemporaryRange(state, packedCount);
  std::uint32_t newRegisters[MAX_CHANNELS];
  for (std::uint32_t i = 0; i < m; ++i) newRegisters[i] = first + registerIndices[i];
  checkBackend(state, redirectUsesToRegisterHalves(state, m, oldRegisters, newRegisters, components, 0) != 0);

  for (std::uint32_t i = 0; i < m; ++i) removeImplicitGroupMemberEntry(state, group, i);
  std::uint32_t placements[MAX_CHANNELS] = {};
  if (group->placementCodes != nullptr)
    for (std::uint32_t k = 0; k < packedCount; ++k) placements[k] = group->placementCodes[k];
  freeBackendBlock(state, group->elementNumbers);
  freeBackendBlock(state, group->elementFormats);
  freeBackendBlock(state, group->elementEntries);
  group->elementNumbers = allocateBackendArray<std::uint32_t>(state, packedCount);
  group->elementFormats = allocateBackendArray<std::uint32_t>(state, packedCount);
  group->elementEntries = allocateBackendArray<ChainEntry>(state, packedCount);
  if (group->elementMasks != nullptr) {
    freeBackendBlock(state, group->elementMasks);
    group->elementMasks = allocateBackendArray<std::uint32_t>(state, packedCount);
  }
  if (group->placementCodes != nullptr) {
    freeBackendBlock(state, group->placementCodes);
    group->placementCodes = allocateBackendArray<std::uint32_t>(state, packedCount);
  }
  group->count = packedCount;
  for (std::uint32_t k = 0; k < packedCount; ++k) {
    group->elementNumbers[k] = first + k;
    group->elementFormats[k] = FORMAT_HALF;
    if (group->elementMasks != nullptr) group->elementMasks[k] = 15;
    if (group->placementCodes != nullptr) group->placementCodes[k] = placements[k];
    initChainEntry(&group->elementEntries[k], group, ENTRY_IMPLICIT_DEFINITION, k);
    addImplicitGroupDefinition(state, group, k);
  }
  return 1;
}

}  // namespace

std::uint32_t checkHalfUse(BackendState* state, HwInstruction* reader, std::uint32_t oldMask, std::uint32_t check) {
  if (reader->opcode == HwOpcode::OPCODE_71_UNNAMED) {
    const std::uint32_t writeMask = reader->destinationCount != 0 ? reader->writeMasks[0] : 0;
    const bool singleChannel = writeMask == 1 || writeMask == 2 || writeMask == 4 || writeMask == 8;
    if (!singleChannel && (oldMask & 3u) != 3u) return refuse(state, check);
    if (check == 0) changeOpcodeKeepingParams(state, reader, HwOpcode::OPCODE_70_UNNAMED);
    return 1;
  }
  if (!hasDescriptorFlag9(reader)) return refuse(state, check);
  if ((oldMask & 1u) != 0 && reader->opcode == HwOpcode::OPCODE_26_UNNAMED && (state->flags & 1u) != 0)
    return refuse(state, check);
  return 1;
}

std::uint32_t redirectUsesToRegisterHalves(BackendState* state, std::uint32_t n, const std::uint32_t* oldRegisters,
                                           const std::uint32_t* newRegisters, const std::uint32_t* components,
                                           std::uint32_t check) {
  checkBackend(state, n <= MAX_CHANNELS);
  RegisterChain* chains[MAX_CHANNELS] = {};
  for (std::uint32_t i = 0; i < n; ++i) {
    chains[i] = findRegisterChainOrNone(state, REG_TEMPORARY, oldRegisters[i]);
    if (chains[i] == nullptr) continue;
    // Everything but the one definition is a source read: a second write, a read as an
    // index or as a kept old value cannot move into a half.
    for (const ChainEntry* entry = chains[i]->firstEntry; entry; entry = entry->next)
      if (entry != chains[i]->definition && entry->kind != ENTRY_SOURCE) return refuse(state, check);
  }
  HalfUseContext context{n, oldRegisters, check};
  if (forEachInstructionReadingRegisters(state, n, chains, nullptr, &visitHalfUse, &context) == 0)
    return refuse(state, check);
  if (check != 0) return 1;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (chains[i] == nullptr) continue;
    for (ChainEntry* entry = chains[i]->firstEntry; entry;) {
      ChainEntry* next = entry->next;
      if (entry != chains[i]->definition) {
        checkBackend(state, entry->kind == ENTRY_SOURCE);
        auto* reader = static_cast<HwInstruction*>(entry->owner);
        const std::uint32_t s = entry->index;
        setSourceRegister(state, reader, s, REG_TEMPORARY, newRegisters[i], FORMAT_HALF);
        setSourceComponent(state, reader, s, components[i]);
      }
      entry = next;
    }
  }
  return 1;
}

std::uint32_t packHalfResultsOfGroup(BackendState* state, std::uint32_t read, std::uint32_t check) {
  const std::uint32_t* record = samplerFormatRecord(state, read);
  std::uint32_t count = 0;
  HwInstruction** samples = collectSamples(state, read, &count);
  std::uint32_t result = 1;
  for (std::uint32_t i = 0; i < count && result != 0; ++i) {
    checkBackend(state, samples[i]->destinationCount <= MAX_CHANNELS);
    result = packWriter(state, samples[i], record, check);
  }
  freeBackendBlock(state, samples);
  if (result == 0) return 0;
  const ProgramDescription* description = state->description;
  if (description == nullptr || description->getProgramKind() != PROGRAM_KIND_FRAGMENT) return 1;
  ImplicitRegisterGroup* group = resultGroupOf(state, read);
  return group == nullptr ? 1 : packResultGroup(state, group, record, check);
}

void packHalfTextureResults(BackendState* state) {
  const ProgramDescription* description = state->description;
  if (description == nullptr || state->textureReadBits == nullptr || state->textureResultFormats == nullptr) return;
  std::uint32_t records = description->words[ProgramDescription::TEXTURE_READ_COUNT_WORD];
  if (records > state->textureReadCount) records = state->textureReadCount;
  for (std::uint32_t read = 0; read < records; ++read) {
    if (testBitVector(state->textureReadBits, read) == 0) continue;
    std::uint32_t* pair = state->textureResultFormats[read];
    if (pair[0] != TEXTURE_RESULTS_UNPACKED) continue;
    const std::uint32_t* record = samplerFormatRecord(state, read);
    if (record == nullptr) continue;
    bool wide = false;
    for (std::uint32_t lane = 0; lane < MAX_CHANNELS; ++lane) wide = wide || isWideLaneFormat(record[1 + lane]);
    if (wide) continue;
    if (packHalfResultsOfGroup(state, read, 1) == 0) continue;
    packHalfResultsOfGroup(state, read, 0);
    pair[0] = TEXTURE_RESULTS_PACKED;
  }
}

}  // namespace vorna
