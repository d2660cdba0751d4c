// The scalar-core transfers of the block-local allocation.
#include "regalloc/BlockLocalScalarVariant.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChannelUsage.h"
#include "machine/HwArgument.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"

namespace vorna {

namespace {

constexpr std::uint32_t CHANNELS_XYZ = 7;
constexpr std::uint32_t CHANNEL_W = 8;
// The blend words of a masked move whose result is its source 0.
constexpr std::uint32_t COPY_FORM_WORDS[6] = {0, 0, 1, 0, 18, 18};

HwInstruction* newTransferPart(BackendState* state, HwInstruction* position, std::uint32_t opcode,
                               std::uint32_t writeMask, const HwArgument& source) {
  HwInstruction* inst = createInstruction(state);
  setOpcode(state, inst, opcode);
  copyPredicate(state, inst, position);
  setSourceArgument(state, inst, 0, &source);
  setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_WHOLE);
  inst->writeMasks[0] = writeMask;
  insertInstructionBefore(state, position->block, inst, position);
  return inst;
}

void becomeCombine(BackendState* state, HwInstruction* marker, std::uint32_t opcode) {
  const HwArgument destination = marker->destinations[0];
  const HwArgument source = marker->sources[0];
  const std::uint32_t write = marker->writeMasks[0];
  const std::uint32_t live = marker->liveMasks[0];
  clearDestination(state, marker, 0);
  setOpcode(state, marker, opcode);
  setDestination(state, marker, 0, &destination);
  setSourceArgument(state, marker, 0, &source);
  marker->writeMasks[0] = write;
  marker->liveMasks[0] = live;
}

}  // namespace

void emitScalarTransfer(BackendState* state, HwInstruction* position, const HwArgument& destination,
                        std::uint32_t mask, const HwArgument* preserved, const HwArgument& source,
                        const HwArgument& wSource, std::uint32_t pairedWord) {
  HwInstruction* first = nullptr;
  HwInstruction* second = nullptr;
  if ((mask & CHANNELS_XYZ) != 0) {
    first = newTransferPart(state, position, HwOpcode::MASKED_MOVE, mask & CHANNELS_XYZ, source);
    for (std::uint32_t w = 0; w < 6; ++w) paramWords(first)[w] = COPY_FORM_WORDS[w];
  }
  if ((mask & CHANNEL_W) != 0) {
    second = newTransferPart(state, position, HwOpcode::PACKED_CHANNEL_MOVE, CHANNEL_W, wSource);
    setPairedOperandWord(state, second, 0, pairedWord);
  }
  if (first == nullptr && second == nullptr) raiseBackendErrorInCore(state);
  HwInstruction* last = second != nullptr ? second : first;
  if (first != nullptr && second != nullptr) {
    // x, y and z reach the destination through a temporary that the w pack keeps.
    setDestinationRegister(state, first, 0, REG_TEMPORARY, newTemporary(state), FORMAT_PACKED);
    setPreservedSource(state, first, 0, preserved);
    setPreservedSource(state, second, 0, &first->destinations[0]);
  } else {
    setPreservedSource(state, last, 0, preserved);
  }
  setDestination(state, last, 0, &destination);
  last->liveMasks[0] = mask;
  if (first != nullptr && second != nullptr) first->liveMasks[0] = getDestinationPassThroughChannels(state, second, 0);
}

void lowerScalarStoreMarker(BackendState* state, HwInstruction* marker) {
  if (marker->destinationCount != 1) raiseBackendErrorInCore(state);
  const HwArgument destination = marker->destinations[0];
  const bool keeps = marker->preservedSources != nullptr && marker->preservedSources[0] != nullptr;
  const HwArgument preserved = keeps ? *marker->preservedSources[0] : HwArgument();
  const HwArgument source = marker->sources[0];
  const std::uint32_t mask = marker->writeMasks[0] & marker->liveMasks[0];
  setPreservedSource(state, marker, 0, nullptr);
  clearDestination(state, marker, 0);
  emitScalarTransfer(state, marker, destination, mask, keeps ? &preserved : nullptr, source, source, 3);
  removeInstruction(state, marker->block, marker);
  freeInstruction(state, marker);
}

void lowerScalarLoadMarker(BackendState* state, HwInstruction* marker) {
  if (marker->destinationCount != 1) raiseBackendErrorInCore(state);
  if ((marker->liveMasks[0] & CHANNEL_W) == 0) {
    becomeCombine(state, marker, HwOpcode::PACKED_COMBINE);
    setSourceRegister(state, marker, 1, REG_IMMEDIATE, 0, FORMAT_PACKED);
  } else {
    becomeCombine(state, marker, HwOpcode::OPCODE_93_UNNAMED);
    copySourceArgument(state, marker, 1, marker, 0);
  }
}

}  // namespace vorna
