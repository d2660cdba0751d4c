// Readers of move-built vectors: a vector built channel by channel by moves that each keep
// the previous move's result, read by one instruction, has that instruction split per
// channel; the simplification then lets each piece read the moved value and drops the moves.
#include "vector/passes/MoveChainReaders.h"

#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/ChainQueries.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/vector/ChannelSplits.h"
#include "machine/vector/VectorModel.h"
#include "machineopt/simplify/SimplificationEngine.h"
#include "vector/passes/VectorMerging.h"

namespace vorna {

namespace {

constexpr std::uint32_t FORM_FOUR_PREDICATES = 2;

const HwArgument* preservedSourceOf(const HwInstruction* inst) {
  return inst->destinationCount != 0 && inst->preservedSources != nullptr ? inst->preservedSources[0] : nullptr;
}

// The vector move that defines the instruction's preserved source, or null.
const HwInstruction* preservedSourceMove(BackendState* state, const HwInstruction* inst) {
  const HwArgument* preserved = preservedSourceOf(inst);
  if (preserved == nullptr) return nullptr;
  const HwInstruction* definer =
      findDefiningInstruction(state, preserved->registerType, preserved->registerNumber, nullptr);
  return definer != nullptr && definer->opcode == HwOpcode::VECTOR_MOVE ? definer : nullptr;
}

// Whether the move ends a chain of at least three moves whose first keeps an older value.
bool endsLongMoveChain(BackendState* state, const HwInstruction* move) {
  const HwInstruction* d1 = preservedSourceMove(state, move);
  const HwInstruction* d2 = d1 != nullptr ? preservedSourceMove(state, d1) : nullptr;
  return d2 != nullptr && preservedSourceOf(d2) != nullptr;
}

HwInstruction* splittableReader(BackendState* state, HwInstruction* move) {
  if (move->predicateCount != 0 || move->destinationCount != 1) return nullptr;
  void* owner = nullptr;
  std::uint32_t kind = 0;
  if (!getSoleUseOfDestination(state, &move->destinations[0], &owner, &kind, nullptr) || kind != ENTRY_SOURCE)
    return nullptr;
  auto* reader = static_cast<HwInstruction*>(owner);
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, reader->opcode);
  if ((descriptor.flags0 & OPCODE_VECTOR_SOURCE_GROUPS) == 0 ||
      (descriptor.flags1 & OPCODE1_SINGLE_VECTOR_DESTINATION) != 0)
    return nullptr;
  if (!endsLongMoveChain(state, move)) return nullptr;
  return reader;
}

// The reader becomes its pieces for x, y, z and w (those it writes), in that order in its
// place.
void splitPerChannel(BackendState* state, HwInstruction* reader) {
  const ChannelMask w = reader->writeMasks[0];
  HwInstruction* halves[2] = {};
  splitInstructionByChannels(state, reader, w & 3, &halves[0], w & 12, &halves[1]);
  HwInstruction* pieces[4] = {};
  for (std::uint32_t h = 0; h < 2; ++h) {
    if (halves[h] == nullptr) continue;
    const ChannelMask part = halves[h]->writeMasks[0];
    const ChannelMask low = part & (h == 0 ? 1u : 4u);
    splitInstructionByChannels(state, halves[h], low, &pieces[2 * h], part & ~low, &pieces[2 * h + 1]);
    freeInstruction(state, halves[h]);
  }
  HwBlock* block = reader->block;
  for (HwInstruction* piece : pieces)
    if (piece != nullptr) insertInstructionBefore(state, block, piece, reader);
  removeInstruction(state, block, reader);
  freeInstruction(state, reader);
}

void splitReaderOfMove(BackendState* state, HwInstruction* move, void* changed) {
  HwInstruction* reader = splittableReader(state, move);
  if (reader == nullptr) return;
  if (reader->block == nullptr) return;
  // A comparison is split by its predicates: one replicated comparison per live one. Only
  // the four-predicate form has them; a comparison in another form keeps it.
  if (reader->opcode == HwOpcode::VECTOR_TEST) {
    if (reader->destinationCount != 4 || vectorParams(state, reader)[VP_FORM] != FORM_FOUR_PREDICATES) return;
    splitFourPredicateComparison(state, reader);
    *static_cast<std::uint32_t*>(changed) = 1;
    return;
  }
  if (reader->destinationCount != 1) return;
  splitPerChannel(state, reader);
  *static_cast<std::uint32_t*>(changed) = 1;
}

}  // namespace

std::uint32_t splitMoveChainReaders(BackendState* state) {
  std::uint32_t changed = 0;
  forEachInstructionOfOpcode(state, HwOpcode::VECTOR_MOVE, &splitReaderOfMove, &changed);
  if (changed != 0) simplifyUntilStable(state);
  return 0;
}

}  // namespace vorna
