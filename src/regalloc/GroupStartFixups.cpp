// Group start fix-ups after colouring, and the register below a group.
#include "regalloc/GroupStartFixups.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/ChainEntry.h"
#include "machine/ChannelUsage.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/IndexableArray.h"
#include "machine/OperandEditing.h"
#include "machine/vector/SwizzleSupport.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/SourceGroupTables.h"

namespace vorna {

namespace {

constexpr std::uint32_t SHIFTED_DESTINATION_PAIR_WORD = 18;
constexpr std::uint32_t VECTOR_FORMAT_WORD = 12;
constexpr std::uint32_t UNPLACED = 0xFFFFFFFFu;

const IndexableArray* indexableArray(BackendState* state, std::uint32_t index) {
  if (index >= state->indexableArrayCount || state->indexableArrays == nullptr ||
      state->indexableArrays[index] == nullptr)
    raiseBackendErrorInCore(state);
  return state->indexableArrays[index];
}

// Moves destination 0 into slot 1 of a two-destination instruction; slot 0 keeps nothing.
void widenToPair(BackendState* state, HwInstruction* inst) {
  if (inst->destinationCount != 1) raiseBackendErrorInCore(state);
  const HwArgument written = inst->destinations[0];
  const bool preserved = inst->preservedSources[0] != nullptr;
  const HwArgument kept = preserved ? *inst->preservedSources[0] : HwArgument();
  const std::uint32_t writeMask = inst->writeMasks[0];
  const std::uint32_t liveMask = inst->liveMasks[0];
  setDestinationCount(state, inst, 2);
  setDestination(state, inst, 1, &written);
  if (preserved) {
    setPreservedSource(state, inst, 1, &kept);
    setPreservedSource(state, inst, 0, nullptr);
  }
  inst->writeMasks[1] = writeMask;
  inst->liveMasks[1] = liveMask;
  inst->writeMasks[0] = 0;
  inst->liveMasks[0] = 0;
}

void fixGroupStartCallback(BackendState* state, HwInstruction* inst, const RegisterGroupEntry* group, void* data) {
  fixGroupedSourceStart(state, inst, group, data);
}

// Colouring leaves a register's number on the operands it resolves, under the temporary
// type, so writing one back would enter it into the chain of whatever temporary has that
// number; the secondary program's rewrite follows those chains and would take the operand
// for a read of its registers. A resolved operand keeps no record and joins no chain.
void placeSource(BackendState* state, HwInstruction* inst, std::uint32_t slot, HwArgument argument) {
  setSourceArgument(state, inst, slot, &argument);
  if (argument.registerType != REG_TEMPORARY || argument.registerInfo != nullptr) return;
  removeChainEntry(state, &inst->sourceEntries[slot].registerEntry);
  inst->sources[slot].registerInfo = nullptr;
}

// The argument lowered by k registers (its element offset for array elements).
HwArgument lowered(const HwArgument& argument, std::uint32_t k) {
  HwArgument out = argument;
  if (out.registerType == REG_ARRAY_ELEMENT) out.elementOffset -= k;
  else out.registerNumber -= k;
  return out;
}

}  // namespace

void fixGroupedDestinationStart(BackendState* state, HwInstruction* inst) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  if (descriptor.flags0 & OPCODE_VECTOR_FORMAT) {
    if (inst->params == nullptr) raiseBackendErrorInCore(state);
    std::uint32_t* words = paramWords(inst);
    bool pair = false;
    if (words[SHIFTED_DESTINATION_PAIR_WORD] != 0) {
      if (inst->destinationCount != 2 || inst->writeMasks[0] != 0 ||
          inst->destinations[0].registerType != REG_NO_CHANNELS)
        raiseBackendErrorInCore(state);
      words[SHIFTED_DESTINATION_PAIR_WORD] = 0;
      pair = true;
    } else if ((descriptor.flags1 & OPCODE1_SINGLE_VECTOR_DESTINATION) && inst->destinationCount > 0 &&
               (inst->destinations[0].registerNumber & 1) != 0) {
      widenToPair(state, inst);
      pair = true;
    }
    if (pair) {
      // The even register below is named as the destination and kept through its own
      // preserved source. It is a hardware register like its neighbour: where colouring
      // left the neighbour's number without a record, the register below takes none either,
      // or it would join the chain of the temporary that happens to share its number (one
      // bound to a secondary register, whose chain the update program's rewrite follows).
      const HwArgument odd = inst->destinations[1];
      if ((odd.registerNumber & 1) == 0) raiseBackendErrorInCore(state);
      HwArgument below;
      makeRegisterArgument(state, odd.registerType, odd.registerNumber - 1, odd.dataFormat, &below);
      if (odd.registerInfo == nullptr) below.registerInfo = nullptr;
      setDestination(state, inst, 0, &below);
      below = inst->destinations[0];
      setPreservedSource(state, inst, 0, &below);
    }
  }
  forEachSourceRegisterGroup(state, inst, fixGroupStartCallback, nullptr);
}

void fixGroupedSourceStart(BackendState* state, HwInstruction* inst, const RegisterGroupEntry* group, void* zero) {
  if (zero != nullptr) raiseBackendErrorInCore(state);
  const std::uint32_t first = group->firstArgument;
  const std::uint32_t count = group->registerCount;
  if (count == 0 || (count == 1 && group->flag == 0)) return;
  if (!(getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS)) return;
  if (first >= inst->sourceCount) raiseBackendErrorInCore(state);
  const HwArgument& head = inst->sources[first];
  if (head.registerType == REG_IMMEDIATE) return;
  if (!isInSecondaryUpdateProgram(state, inst)) {
    // Colouring drops a temporary's record from the arguments it resolves, so a number
    // without one names a hardware register: looking it up would find an unrelated
    // temporary that happens to share the number.
    if (head.registerType == REG_TEMPORARY && head.registerInfo != nullptr) {
      const RegisterGroup* node = findRegisterGroupNode(state, head.registerNumber);
      if (node && node->array && node->array->program == REGISTER_ARRAY_SECONDARY_PROGRAM) return;
    } else if (head.registerType == REG_ARRAY_ELEMENT) {
      const std::uint32_t kind = indexableArray(state, head.registerNumber)->backingKind;
      if (kind == 5 || kind == 6) return;
    }
  }
  bool even;
  switch (group->flag) {
    case GROUP_ALIGN_ODD: return;
    case GROUP_ALIGN_EVEN: even = true; break;
    case GROUP_ALIGN_NONE: even = false; break;
    default: raiseBackendErrorInCore(state);
  }
  if (first < 1 || (first - 1) % 5 != 0) raiseBackendErrorInCore(state);
  const std::uint32_t s = (first - 1) / 5;
  if (inst->params == nullptr) raiseBackendErrorInCore(state);
  std::uint32_t* words = paramWords(inst);
  const std::uint32_t format = words[VECTOR_FORMAT_WORD + s];
  if (format == FORMAT_PACKED) return;
  if (format > FORMAT_PACKED) raiseBackendErrorInCore(state);

  // The register channels the source reads (its swizzle applied), not the operation's lanes.
  std::uint32_t m = 0;
  getSourceReadChannels(state, inst, s, nullptr, &m);
  m &= 15;
  const std::uint32_t l = LOWEST_CHANNEL[m];
  const std::uint32_t h = HIGHEST_CHANNEL[m];
  std::uint32_t lo = format == FORMAT_WORD ? l : l / 2;
  std::uint32_t hi = format == FORMAT_WORD ? h : h / 2;
  if (first + hi >= inst->sourceCount) raiseBackendErrorInCore(state);
  const HwArgument& start = inst->sources[first + lo];
  const std::uint32_t r = start.registerType == REG_ARRAY_ELEMENT
                              ? indexableArray(state, start.registerNumber)->baseNumber + start.elementOffset
                              : start.registerNumber;

  std::int32_t d = 0;
  std::int32_t c = 0;
  if (format == FORMAT_HALF) {
    if ((r & 1) != (lo & 1)) {
      if (l <= 1) {
        if (h > 1) raiseBackendErrorInCore(state);
        d = -1;
        c = -2;
      } else {
        if (h > 3) raiseBackendErrorInCore(state);
        d = 1;
        c = 2;
      }
    }
  } else if (lo == 0) {
    if (even && (r & 1) != 0) {
      if (h > 2) raiseBackendErrorInCore(state);
      d = -1;
      c = -1;
    }
  } else if (!(((r - lo) & 1) == 0 && r >= lo)) {
    d = static_cast<std::int32_t>((r & 1) == 0 ? lo : lo - 1);
    c = d;
  }

  if (d != 0) {
    const std::uint32_t inner = c > 0 ? SWIZZLE_SELECTOR_DOWN[c] : SWIZZLE_SELECTOR_UP[-c];
    std::uint32_t encodable = 0;
    if (!checkSourceSwizzleForOpcode(state, inst, inst->opcode, s, composeSwizzles(inner, words[s]), &encodable))
      raiseBackendErrorInCore(state);
    words[s] = encodable;
    const std::int32_t newLo = static_cast<std::int32_t>(lo) - d;
    const std::int32_t newHi = static_cast<std::int32_t>(hi) - d;
    if (newLo < 0 || newHi > 3) raiseBackendErrorInCore(state);
    const HwArgument firstRead = inst->sources[first + lo];
    auto move = [&](std::uint32_t j) {
      const std::uint32_t target = first + j - static_cast<std::uint32_t>(d);
      if (firstRead.registerType == REG_BLOCK_LOCAL) {
        setSourceArgument(state, inst, target, &firstRead);
      } else {
        placeSource(state, inst, target, inst->sources[first + j]);
      }
    };
    if (d > 0)
      for (std::uint32_t j = lo; j <= hi; ++j) move(j);
    else
      for (std::uint32_t j = hi + 1; j-- > lo;) move(j);
    lo = static_cast<std::uint32_t>(newLo);
    hi = static_cast<std::uint32_t>(newHi);
  }
  const HwArgument base = inst->sources[first + lo];
  for (std::uint32_t k = 1; k <= lo; ++k) {
    const HwArgument below = lowered(base, k);
    if (below.registerType == REG_BLOCK_LOCAL)
      setSourceRegister(state, inst, first + lo - k, REG_BLOCK_LOCAL, below.registerNumber, below.dataFormat);
    else
      placeSource(state, inst, first + lo - k, below);
  }
  for (std::uint32_t j = hi + 1; j <= 3; ++j) resetSourceArgument(state, inst, first + j);
}

void setSourceToRegisterBelow(BackendState* state, HwInstruction* inst, std::uint32_t sourceIndex,
                              const HwArgument* argument) {
  if (argument->registerType == REG_ARRAY_ELEMENT) {
    setSourceArrayElement(state, inst, sourceIndex, argument->registerNumber, argument->elementOffset - 1,
                          argument->dataFormat);
    return;
  }
  if (argument->registerType != REG_TEMPORARY) {
    setSourceRegister(state, inst, sourceIndex, argument->registerType, argument->registerNumber - 1,
                      argument->dataFormat);
    return;
  }
  RegisterGroup* node = findRegisterGroupNode(state, argument->registerNumber);
  if (node == nullptr) raiseBackendErrorInCore(state);
  if (node->previous != nullptr) {
    setSourceRegister(state, inst, sourceIndex, REG_TEMPORARY, node->previous->registerNumber, FORMAT_UNSETTLED);
    return;
  }
  RegisterArray* array = node->array;
  if (array == nullptr || node->arrayIndex != 0 || array->backing.registerNumber == UNPLACED ||
      (array->backing.registerNumber & 1) == 0)
    raiseBackendErrorInCore(state);
  RegisterArray* below = createRegisterArray(state, array->program, array->usesFlag, array->backing.registerType,
                                             array->backing.registerNumber - 1, 1);
  below->elementType = REG_TEMPORARY;
  const std::uint32_t temporary = newTemporary(state);
  below->elementNumbers[0] = temporary;
  // The register below is used by an array of implicit definitions, and defined (with no
  // channels) by an array of implicit uses.
  ChainEntry* entry = &below->elementEntries[0];
  if (below->usesFlag) {
    below->elementMasks = allocateBackendArray<std::uint32_t>(state, 1);
    initChainEntry(entry, below, ENTRY_IMPLICIT_DEFINITION, 0);
    if (chainsKeptForType(state, REG_TEMPORARY)) addChainDefinition(state, entry, REG_TEMPORARY, temporary);
  } else {
    initChainEntry(entry, below, ENTRY_IMPLICIT_USE, 0);
    if (chainsKeptForType(state, REG_TEMPORARY)) addChainUse(state, entry, REG_TEMPORARY, temporary);
  }
  RegisterGroup* belowNode = findOrCreateRegisterGroupNode(state, temporary);
  belowNode->array = below;
  belowNode->arrayIndex = 0;
  setGroupAlignment(state, belowNode, GROUP_ALIGN_EVEN, false);
  if (temporary == node->registerNumber || !areArrayElementsAdjacent(belowNode, node) ||
      !linkGroupNodes(state, temporary, belowNode, node->registerNumber, node, true, false))
    raiseBackendErrorInCore(state);
  setSourceRegister(state, inst, sourceIndex, REG_TEMPORARY, temporary, FORMAT_UNSETTLED);
}

}  // namespace vorna
