// The conversion to 32-bit register numbering: packed splits, register arrays, function
// interfaces, every block, and the folding of the carrier moves at the end.
#include "vector/passes/RegisterWidth.h"

#include "machine/AllocatorServices.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/ChainEntryMoves.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/vector/VectorModel.h"
#include "vector/legalise/SwizzleLegalisation.h"
#include "vector/passes/PackedSplits.h"

namespace vorna {

namespace {

constexpr std::uint32_t CHANNEL_W = 8;

// The factor an array's elements grow by, 0 when the array is left alone.
std::uint32_t arrayFactor(BackendState* state, const IndexableArray* array) {
  switch (array->backingKind) {
    case 4: return 0;
    // The link word of a constant range's array is the format of its elements
    // (`constantRangeLinkWord`): the range record that holds it lives with the allocator.
    case 5:
      switch (array->word1) {
        case 0: return 4;
        case 1: return 2;
        case 2: case 9: return 0;
        default: raiseVectorInternalError(state);
      }
    case 6: return array->word1 == 0 ? 4 : array->word1 == 1 ? 2 : 0;
    default: return 4;
  }
}

void unlinkVectorChain(BackendState* state, RegisterChain* chain) {
  if (chain->vectorPrevious) chain->vectorPrevious->vectorNext = chain->vectorNext;
  else state->vectorChainsHead = chain->vectorNext;
  if (chain->vectorNext) chain->vectorNext->vectorPrevious = chain->vectorPrevious;
  else state->vectorChainsTail = chain->vectorPrevious;
  chain->vectorPrevious = chain->vectorNext = nullptr;
}

void convertRegisterArrays(BackendState* state, TemporaryMap* map) {
  for (std::uint32_t a = 0; a < state->indexableArrayCount; ++a) {
    IndexableArray* array = state->indexableArrays[a];
    if (array == nullptr) continue;
    const std::uint32_t factor = arrayFactor(state, array);
    if (factor == 0) continue;
    const std::uint32_t count = array->elementCount;
    const std::uint32_t first = newTemporaryRange(state, count * factor);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t old = array->firstTemporary + i;
      if (old >= map->slotCount) raiseVectorInternalError(state);
      map->slots[old] = first + i * factor;
    }
    // The array now stands in its new temporaries: its backing run starts at the first.
    array->firstTemporary = first;
    if (array->backingType == REG_TEMPORARY) array->baseNumber = first;
    array->sizeWord = 4;
    array->elementCount = count * factor;
    if (RegisterChain* chain = array->elementChain) {
      if (chain->accessKind != VECTOR_ACCESS) raiseVectorInternalError(state);
      chain->accessKind = SCALAR_ACCESS;
      unlinkVectorChain(state, chain);
    }
  }
}

// The old-register operand named by `slot` as register k: mapped + k in its format.
std::uint32_t mappedSlotRegister(BackendState* state, TemporaryMap* map, const HwInterfaceSlot* slot,
                                 std::uint32_t k) {
  const std::uint32_t n = registersPerFormat(state, slot->dataFormat);
  return getMappedTemporaryRange(state, map, slot->registerNumber, n) + k;
}

void foldCarrierMoves(BackendState* state, RegisterWidthMap* map) {
  // Latest first: a carrier may read what an earlier one carried (the halves of a result
  // that keeps lanes of an older value, chained through a temporary), and the earlier one's
  // substitution then reaches the reader that the later one's has left.
  for (std::uint32_t m = map->moveCount; m-- > 0;) {
    HwInstruction* move = map->moves[m];
    const bool vectorMove = move->opcode == HwOpcode::VECTOR_MOVE;
    if ((move->opcode != HwOpcode::MOVE && !vectorMove) || !isUnpredicated(move)) raiseVectorInternalError(state);
    if (vectorMove && paramWords(move)[VP_SWIZZLE] != SWIZZLE_XYZW) raiseVectorInternalError(state);
    bool substituted = true;
    for (std::uint32_t k = 0; k < move->destinationCount; ++k) {
      const HwArgument& to = move->destinations[k];
      const std::uint32_t sourceIndex = vectorMove ? k + 1 : k;
      if (sourceIndex >= move->sourceCount) raiseVectorInternalError(state);
      const HwArgument& from = move->sources[sourceIndex];
      if (to.registerType != REG_TEMPORARY || from.registerType != REG_TEMPORARY) raiseVectorInternalError(state);
      // A refused substitution keeps the move: its register still carries the value.
      if (substituteRegisterUses(state, &to, &from, false, false, false) == 0) substituted = false;
    }
    if (!substituted) continue;
    removeInstruction(state, move->block, move);
    freeInstruction(state, move);
  }
}

// A group member in old numbering gives one member per 32-bit register it covers: a
// packed member the old register and its companion, any other one its mapped range (for
// a group over an indexable array, the range the array's conversion gave the element);
// each keeps its member's placement code. The group is rebuilt in place, so the program
// interface's pointers to it stay valid. The lane bits describe the backing registers,
// which keep their numbers, and stay as they are.
void convertGroupToRegisterWidth(BackendState* state, TemporaryMap* map, ImplicitRegisterGroup* group) {
  if (group->elementType != REG_TEMPORARY) raiseVectorInternalError(state);
  constexpr std::uint32_t MAX_MEMBERS = 4 * 128;
  std::uint32_t numbers[MAX_MEMBERS];
  std::uint32_t formats[MAX_MEMBERS];
  std::uint32_t masks[MAX_MEMBERS];
  std::uint32_t placements[MAX_MEMBERS];
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < group->count; ++i) {
    const std::uint32_t old = group->elementNumbers[i];
    const std::uint32_t format = group->elementFormats[i];
    const std::uint32_t channels = group->elementMasks ? group->elementMasks[i] : 15;
    const std::uint32_t n = registersPerFormat(state, format);
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::uint32_t bytes = registerByteMaskOfChannels(state, channels, k, format);
      if (bytes == 0) continue;
      if (count == MAX_MEMBERS) raiseVectorInternalError(state);
      if (format == FORMAT_PACKED) numbers[count] = k == 0 ? old : getMappedTemporary(state, map, old);
      else numbers[count] = getMappedTemporaryRange(state, map, old, n) + k;
      formats[count] = format;
      placements[count] = group->placementCodes != nullptr ? group->placementCodes[i] : 0;
      masks[count++] = bytes;
    }
  }
  for (std::uint32_t i = 0; i < group->count; ++i) {
    if (group->usesFlag) removeImplicitGroupEntry(state, group, i);
    else removeImplicitGroupMemberEntry(state, group, i);
  }
  freeBackendBlock(state, group->elementNumbers);
  freeBackendBlock(state, group->elementFormats);
  freeBackendBlock(state, group->elementEntries);
  freeBackendBlock(state, group->elementMasks);
  if (group->placementCodes != nullptr) {
    freeBackendBlock(state, group->placementCodes);
    group->placementCodes = allocateBackendArray<std::uint32_t>(state, count);
    for (std::uint32_t i = 0; i < count; ++i) group->placementCodes[i] = placements[i];
  }
  group->elementNumbers = allocateBackendArray<std::uint32_t>(state, count);
  group->elementFormats = allocateBackendArray<std::uint32_t>(state, count);
  group->elementMasks = allocateBackendArray<std::uint32_t>(state, count);
  group->elementEntries = allocateBackendArray<ChainEntry>(state, count);
  group->count = count;
  group->interfaceFlag = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    group->elementNumbers[i] = numbers[i];
    group->elementFormats[i] = formats[i];
    group->elementMasks[i] = masks[i];
    initChainEntry(&group->elementEntries[i], group,
                   group->usesFlag ? ENTRY_IMPLICIT_USE : ENTRY_IMPLICIT_DEFINITION, i);
    if (group->usesFlag) addImplicitGroupUse(state, group, i);
    else addImplicitGroupDefinition(state, group, i);
  }
}

// The main program's interface groups: vector groups and single packed members.
void convertInterfaceGroups(BackendState* state, TemporaryMap* map) {
  for (ImplicitRegisterGroup* group = state->implicitGroupsHead; group; group = group->next) {
    const bool packedMember = group->count == 1 && group->elementFormats[0] == FORMAT_PACKED;
    if (group->interfaceFlag != 0 || packedMember) convertGroupToRegisterWidth(state, map, group);
  }
}

}  // namespace

std::uint32_t registersPerFormat(BackendState* state, std::uint32_t format) {
  if (format >= 9 || REGISTERS_PER_FORMAT[format] < 0) raiseVectorInternalError(state);
  return static_cast<std::uint32_t>(REGISTERS_PER_FORMAT[format]);
}

std::uint32_t expandFunctionSlot(BackendState* state, TemporaryMap* map, const HwInterfaceSlot* slot,
                                 HwInterfaceSlot* target, std::uint32_t count, std::uint32_t) {
  if (slot->registerType != REG_TEMPORARY) raiseVectorInternalError(state);
  const std::uint32_t n = registersPerFormat(state, slot->dataFormat);
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t bytes = registerByteMaskOfChannels(state, slot->channelMask, k, slot->dataFormat);
    if (bytes == 0) continue;
    if (target) target[count] = HwInterfaceSlot{REG_TEMPORARY, mappedSlotRegister(state, map, slot, k), slot->dataFormat, bytes, 0};
    ++count;
  }
  return count;
}

std::int32_t expandCallArgument(BackendState* state, TemporaryMap* map, std::uint32_t isDestination,
                                HwInstruction* call, std::int32_t position, const HwInterfaceSlot* slot,
                                std::uint32_t oldIndex, std::uint32_t) {
  const std::uint32_t have = isDestination ? call->destinationCount : call->sourceCount;
  if (oldIndex >= have) raiseVectorInternalError(state);
  const HwArgument old = isDestination ? call->destinations[oldIndex] : call->sources[oldIndex];
  const std::uint32_t n = registersPerFormat(state, slot->dataFormat);
  RegisterWidthMap wrapper{*map, nullptr, 0, 0};
  for (std::uint32_t k = n; k-- > 0;) {
    const std::uint32_t bytes = registerByteMaskOfChannels(state, slot->channelMask, k, slot->dataFormat);
    if (bytes == 0) continue;
    if (position < 0) raiseVectorInternalError(state);
    setArgumentToMappedRegister(state, &wrapper, call, isDestination != 0, static_cast<std::uint32_t>(position), &old, k);
    if (isDestination) call->writeMasks[position] = bytes;
    --position;
  }
  *map = wrapper.temporaries;
  return position;
}

void convertToRegisterWidth(BackendState* state) {
  // The swizzle legalisation narrows a multiply-add on the chance that its second and third
  // sources end in block-local registers, where the narrowed form reads them; one that did
  // not get them by now, or whose constant source finds no block-local register free across
  // it, takes the general form back.
  widenUnplacedNarrowMultiplyAdds(state);

  // 1. Packed results of the two-selector blends.
  for (const PackedSplitRow& row : PAIR_SPLIT_TABLE) {
    ListLink* link = state->opcodeLists[row.opcode].head;
    while (link != nullptr) {
      HwInstruction* inst = instructionOfOpcodeLink(link);
      link = link->next;
      if (inst->destinationCount == 0 || inst->destinations[0].dataFormat != FORMAT_PACKED ||
          (inst->liveMasks[0] & CHANNEL_W) == 0)
        continue;
      row.split(state, inst);
      removeInstruction(state, inst->block, inst);
      freeInstruction(state, inst);
    }
  }

  // 2. to 5., each 32-bit vector result first held to one register pair per instruction.
  forEachBlock(state, nullptr, halveWideWordResultsInBlock, 1, nullptr);
  state->flags2 |= STATE2_REGISTER_CLASS_CHAINS;
  RegisterWidthMap map{};
  initTemporaryMap(state, &map.temporaries);
  convertRegisterArrays(state, &map.temporaries);
  remapFunctionInterfaces(state, &map.temporaries, 15);
  forEachBlock(state, nullptr, convertInstructionsInBlock, 1, &map);

  // 6. The program interface's groups.
  convertInterfaceGroups(state, &map.temporaries);

  // 7. The constant bindings live with register allocation; without its services there
  // are none.
  if (const AllocatorServices* services = getAllocatorServices(state, false))
    if (services->convertBindingsToRegisterWidth) services->convertBindingsToRegisterWidth(state, &map.temporaries);

  // 8. and 9.
  freeTemporaryMap(state, &map.temporaries);
  state->flags |= STATE_REGISTER_WIDTH;
  foldCarrierMoves(state, &map);
  freeBackendBlock(state, map.moves);
}

}  // namespace vorna
