// Removal of duplicate channels: an instruction that computes one value in two channels
// computes it once, and a vector move after it copies it into the other channel, where the
// optimiser's fold usually makes the move disappear into its readers.
#include "vector/passes/DuplicateChannels.h"

#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/OperandRegisterGroups.h"
#include "machine/vector/VectorModel.h"
#include "machineopt/simplify/VectorMoveFolding.h"

namespace vorna {

namespace {

// Finds written channels of one vector instruction that repeat a lower channel's computation and
// cuts the instruction down to the distinct ones. The pass visits the blocks, each qualifying
// instruction gets a channel map, and the split sends its result through a new temporary to a move
// that takes over the old destination. That move is offered for folding at once. Equality is
// judged on operands alone, so a caller comparing two different instructions must match their
// opcodes itself.
constexpr std::uint32_t INCLUDE_CALL_BLOCKS = 1;

// The argument that a channel selector s of source k reads: the head of a register source,
// the channel record holding s of an immediate vector (two channels per record in the
// 16-bit format).
std::uint32_t selectedArgument(const HwInstruction* inst, const std::uint32_t* p, std::uint32_t k, SwizzleSelector s) {
  // In the 16-bit format selectors 2 and 3 share record 1, so selector 3 gives head + 2; in other
  // formats it gives head + 4.
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
  if (inst->sources[head].registerType != REG_IMMEDIATE_VECTOR) return head;
  return head + 1 + (p[VP_FORMAT + k] == FORMAT_HALF ? s / 2 : s);
}

// Channels match when each source of b has the same selector, modifiers, format and argument in a.
// Selectors are compared as numbers, so equal immediate values under different selectors do not
// match. Extra sources of a are ignored.
bool computesSame(BackendState* state, std::uint32_t c, const HwInstruction* a, std::uint32_t n,
                  const HwInstruction* b) {
  const std::uint32_t* pa = vectorParams(state, a);
  const std::uint32_t* pb = vectorParams(state, b);
  const std::uint32_t count = getVectorSourceCount(state, b);
  if (getVectorSourceCount(state, a) < count) return false;
  for (std::uint32_t k = 0; k < count; ++k) {
    const SwizzleSelector s = swizzleSelector(pb[VP_SWIZZLE + k], c);
    if (swizzleSelector(pa[VP_SWIZZLE + k], n) != s) return false;
    if (pa[VP_NEGATE + 2 * k] != pb[VP_NEGATE + 2 * k] || pa[VP_ABSOLUTE + 2 * k] != pb[VP_ABSOLUTE + 2 * k] ||
        pa[VP_FORMAT + k] != pb[VP_FORMAT + k])
      return false;
    if (isConstantSelector(s)) continue;
    const std::uint32_t argument = selectedArgument(b, pb, k, s);
    if (argument >= a->sourceCount || argument >= b->sourceCount ||
        !isSameArgument(&a->sources[argument], &b->sources[argument]))
      return false;
  }
  return true;
}

void removeDuplicateChannelsOfBlock(BackendState* state, HwBlock* block, void*) {
  removeDuplicateChannelsInBlock(state, block);
}

}  // namespace

std::uint32_t findChannelComputingSame(BackendState* state, std::uint32_t c, const HwInstruction* a,
                                       const HwInstruction* b, std::uint32_t* n) {
  // Going upward makes the answer the lowest match, which buildDuplicateChannelMap relies on; *n
  // stays untouched when nothing matches.
  for (std::uint32_t candidate = 0; candidate < 4; ++candidate) {
    if (((a->writeMasks[0] >> candidate) & 1) == 0) continue;
    if (computesSame(state, c, a, candidate, b)) {
      *n = candidate;
      return 1;
    }
  }
  return 0;
}

HwInstruction* cloneAsVectorMove(BackendState* state, const HwInstruction* inst, std::uint32_t sourceType,
                                 std::uint32_t sourceNumber, std::uint32_t format, std::uint32_t swizzle) {
  HwInstruction* move = cloneInstruction(state, inst);
  changeOpcodeKeepingParams(state, move, HwOpcode::VECTOR_MOVE);
  for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, move, r);
  HwArgument source;
  makeRegisterArgument(state, sourceType, sourceNumber, format, &source);
  setSourceArgument(state, move, 0, &source);
  // The copy reads the value as computed: the first source's modifiers are not the move's.
  std::uint32_t* p = vectorParams(state, move);
  p[VP_SWIZZLE] = (p[VP_SWIZZLE] & ~0xFFFu) | (swizzle & 0xFFFu);
  p[VP_NEGATE] = 0;
  p[VP_ABSOLUTE] = 0;
  p[VP_FORMAT] = format;
  p[VP_UPPER_PAIR] &= ~1u;
  return move;
}

// With mask 15 and map {0, 1, 0, 1} the swizzle is 0x208, the instruction keeps mask 3 and the
// move gets mask 12. Channels the move does not write reach the old destination through its
// preserved source, the same temporary.
std::uint32_t splitOffDuplicateChannels(BackendState* state, HwInstruction* inst, const ChannelMap& map) {
  const std::uint32_t temporary = newTemporary(state);
  const std::uint32_t format = inst->destinations[0].dataFormat;
  Swizzle swizzle = 0;
  for (std::uint32_t c = 0; c < 4; ++c) swizzle |= (map.channels[c] & 3) << (3 * c);

  HwInstruction* move = cloneAsVectorMove(state, inst, REG_TEMPORARY, temporary, format, swizzle);
  // The old destination moves over before the instruction is pointed at the temporary; in the
  // other order it would be lost.
  transferDestinationArgument(state, move, 0, inst, 0);
  setDestinationRegister(state, inst, 0, REG_TEMPORARY, temporary, format);
  HwArgument passed = inst->destinations[0];
  setPreservedSource(state, move, 0, &passed);
  move->writeMasks[0] = inst->writeMasks[0];
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (map.channels[c] == c) move->writeMasks[0] &= ~(1u << c);
    else inst->writeMasks[0] &= ~(1u << c);
  }
  insertInstructionAfter(state, inst->block, move, inst);
  // Needs the move's final mask, swizzle and preserved source, since it joins what the move passes
  // through and what it reads.
  inst->liveMasks[0] = getDestinationPassThroughChannels(state, move, 0) | getSourceReadMask(state, move, 0);
  return tryFoldInstructionIntoNeighbours(state, move, 0);
}

bool qualifiesForDuplicateChannelRemoval(BackendState* state, const HwInstruction* inst) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  return (descriptor.flags0 & OPCODE_VECTOR_SOURCE_GROUPS) != 0 && inst->destinationCount == 1 &&
         hasDestinationFormatConstraint(state, inst, 0) && (inst->flags & INST_PREDICATE_PER_CHANNEL) == 0 &&
         inst->opcode != HwOpcode::VECTOR_MOVE;
}

bool buildDuplicateChannelMap(BackendState* state, const HwInstruction* inst, ChannelMap* map) {
  *map = ChannelMap{};
  bool changed = false;
  // Compared with itself, a channel matches at c at the latest, so n == c means no lower twin. As
  // n is the lowest match, its own entry stays the identity and one move fills all copies: equal
  // x, z and w give {0, 1, 0, 0}.
  for (std::uint32_t c = 3; c >= 1; --c) {
    std::uint32_t n = c;
    if (((inst->writeMasks[0] >> c) & 1) == 0 || !findChannelComputingSame(state, c, inst, inst, &n) || n >= c)
      continue;
    map->channels[c] = n;
    changed = true;
  }
  return changed;
}

void removeDuplicateChannelsInBlock(BackendState* state, HwBlock* block) {
  if (state->secondaryUpdateFunction != nullptr && owningFunction(block) == state->secondaryUpdateFunction) return;
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr;) {
    // Read before the split, so the move inserted behind inst is not visited.
    HwInstruction* next = inst->blockNext;
    ChannelMap map;
    if (qualifiesForDuplicateChannelRemoval(state, inst) && buildDuplicateChannelMap(state, inst, &map))
      splitOffDuplicateChannels(state, inst, map);
    inst = next;
  }
}

std::uint32_t removeDuplicateChannels(BackendState* state) {
  forEachBlock(state, nullptr, &removeDuplicateChannelsOfBlock, INCLUDE_CALL_BLOCKS, nullptr);
  return 0;
}

}  // namespace vorna
