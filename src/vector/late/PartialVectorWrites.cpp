// Partial writes of register-pair results: the pair is made whole before the write.
#include "vector/late/PartialVectorWrites.h"

#include "machine/BlockLocalRegisters.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/OperandRegisterGroups.h"
#include "machine/vector/VectorModel.h"
#include "vector/late/HardwareForms.h"

namespace vorna {

namespace {

constexpr std::uint32_t DESC0_FLAG21 = 1u << 21;
constexpr std::uint32_t DESC0_VECTOR_DESTINATIONS = 1u << 23;
constexpr std::uint32_t DESC0_PAIRED_DESTINATION_BIT = 1u << 27;
constexpr std::uint32_t DESC1_FLAG18 = 1u << 18;
constexpr Swizzle SWIZZLE_XXXX = 0x000;
constexpr Swizzle SWIZZLE_YYYY = 0x249;
constexpr Swizzle SWIZZLE_XYXY = 0x208;
constexpr Swizzle SWIZZLE_ZWZW = 0x69A;

enum class Widening { NONE, VECTOR_PAIR, VECTOR_MOVE, MASKED_MOVE, SELF_MOVE };

bool namesRegister(const HwArgument& a, const HwArgument& b) {
  return a.registerType == b.registerType && a.registerNumber == b.registerNumber;
}

// The destination list of a new instruction must form one group (a lone destination
// without a listed group is one too); a group that asks for an even start and begins on
// an odd register starts one lower.
void alignDestinationGroup(BackendState* state, HwInstruction* inst, bool* lowered) {
  RegisterGroupList groups;
  listMultiRegisterDestinations(state, inst, &groups);
  *lowered = false;
  if (groups.count == 0 && inst->destinationCount == 1) return;
  if (groups.count != 1) raiseVectorInternalError(state);
  const RegisterGroupEntry& group = groups.groups[0];
  *lowered = false;
  if (group.flag == 1 && (inst->destinations[group.firstArgument].registerNumber & 1) != 0)
    *lowered = lowerDestinationGroup(state, inst) != 0;
}

// A new instruction joins its block before its operands are written: these fix-ups run
// after colouring, when the chains no longer follow the registers, and operands written
// while the instruction is in no block would join the chain of whatever value the
// register held before it (and meet that value's format).
void placeBeforeOperands(BackendState* state, HwInstruction* inst, HwInstruction* before) {
  insertInstructionBefore(state, before->block, inst, before);
}

// Source 0 becomes an immediate vector whose x record is `record`; 1 when its source
// group was lowered.
bool setSourceFromRecord(BackendState* state, HwInstruction* inst, const HwArgument& record) {
  if (record.registerType == REG_IMMEDIATE_VECTOR) raiseVectorInternalError(state);
  resetSourceArgument(state, inst, 0);
  setSourceArgument(state, inst, 1, &record);
  for (std::uint32_t c = 1; c < 4; ++c) resetSourceArgument(state, inst, 1 + c);
  vectorParams(state, inst)[VP_FORMAT] = record.dataFormat;
  if (record.registerType == REG_IMMEDIATE) return false;
  return lowerSourceGroup(state, inst, 1) != 0;
}

// The new instruction takes the first destination of `from`, with its preserved source.
void takeDestination(BackendState* state, HwInstruction* inst, const HwInstruction* from, std::uint32_t writeMask,
                     std::uint32_t liveMask) {
  setDestination(state, inst, 0, &from->destinations[0]);
  if (from->preservedSources[0] != nullptr) setPreservedSource(state, inst, 0, from->preservedSources[0]);
  inst->writeMasks[0] = writeMask;
  inst->liveMasks[0] = liveMask;
}

HwInstruction* widenToVectorPair(BackendState* state, HwInstruction* writer) {
  HwInstruction* n = createInstruction(state);
  setOpcodeWithDestinations(state, n, 200, 1);
  placeBeforeOperands(state, n, writer);
  takeDestination(state, n, writer, writer->writeMasks[0], writer->liveMasks[0]);
  const std::uint32_t* from = vectorParams(state, writer);
  std::uint32_t* p = vectorParams(state, n);
  p[VP_NEGATE] = from[VP_NEGATE];
  p[VP_ABSOLUTE] = from[VP_ABSOLUTE];
  p[VP_UPPER_PAIR] = from[VP_UPPER_PAIR];
  Swizzle swizzle = from[VP_SWIZZLE];
  bool lowered = false;
  alignDestinationGroup(state, n, &lowered);
  if (lowered) {
    // The written channels move up by one register of two halves.
    Swizzle moved = swizzle;
    for (std::uint32_t c = 0; c < 4; ++c) {
      if (((writer->writeMasks[0] >> c) & 1) == 0) continue;
      const std::uint32_t to = c + 2;
      const SwizzleSelector s = swizzleSelector(swizzle, c);
      moved = (moved & ~(7u << (3 * to))) | (s << (3 * to));
    }
    swizzle = moved;
  }
  p[VP_SWIZZLE] = swizzle;
  if (setSourceFromRecord(state, n, writer->sources[0])) p[VP_SWIZZLE] = SWIZZLE_ZWZW;
  return n;
}

HwInstruction* widenToVectorMove(BackendState* state, HwInstruction* writer) {
  HwInstruction* n = createInstruction(state);
  setOpcodeWithDestinations(state, n, 171, 1);
  placeBeforeOperands(state, n, writer);
  takeDestination(state, n, writer, 15, 15);
  bool lowered = false;
  alignDestinationGroup(state, n, &lowered);
  const bool sourceLowered = setSourceFromRecord(state, n, writer->sources[0]);
  const bool half = writer->destinations[0].dataFormat == FORMAT_HALF;
  vectorParams(state, n)[VP_SWIZZLE] =
      half ? (sourceLowered ? SWIZZLE_ZWZW : SWIZZLE_XYXY) : (sourceLowered ? SWIZZLE_YYYY : SWIZZLE_XXXX);
  return n;
}

// The masked move copies channels x, y and z of the pairs, so it copies the move's whole
// register only while destination and source stay where they are or are both lowered: a
// lowered destination takes channel w of the pair below, which must be the move's source,
// and a source lowered alone would give the register below it. Otherwise (null) the pair is
// made whole by the self-move instead and the move stays.
HwInstruction* widenToMaskedMove(BackendState* state, HwInstruction* writer) {
  HwInstruction* n = createInstruction(state);
  convertToMaskedMove(state, n);
  placeBeforeOperands(state, n, writer);
  takeDestination(state, n, writer, 7, 7);
  bool lowered = false;
  alignDestinationGroup(state, n, &lowered);
  const HwArgument& source = writer->sources[0];
  if (source.registerType == REG_IMMEDIATE_VECTOR) raiseVectorInternalError(state);
  setSourceArgument(state, n, 0, &source);
  resetSourceArgument(state, n, 1);
  const bool sourceLowered = source.registerType != REG_IMMEDIATE && lowerSourceGroup(state, n, 0) != 0;
  if (sourceLowered != lowered) {
    removeInstruction(state, n->block, n);
    freeInstruction(state, n);
    return nullptr;
  }
  return n;
}

// A move of the pair onto itself, placed before the partial write.
void insertSelfMove(BackendState* state, HwInstruction* inst) {
  HwArgument pair = inst->destinations[0];
  if (inst->destinationCount == 2) {
    const HwArgument& second = inst->destinations[1];
    if (second.registerType != pair.registerType || second.registerNumber != pair.registerNumber + 1 ||
        second.dataFormat != pair.dataFormat)
      raiseVectorInternalError(state);
  }
  pair.dataFormat = FORMAT_HALF;
  HwInstruction* n = createInstruction(state);
  setOpcodeWithDestinations(state, n, 172, 1);
  n->flags |= inst->flags & INST_FLAG3;
  placeBeforeOperands(state, n, inst);
  setDestination(state, n, 0, &pair);
  n->writeMasks[0] = n->liveMasks[0] = 15;
  std::uint32_t* p = vectorParams(state, n);
  p[VP_FORMAT] = FORMAT_HALF;
  p[VP_SWIZZLE] = SWIZZLE_XYZW;
  bool lowered = false;
  alignDestinationGroup(state, n, &lowered);
  if (pair.registerType == REG_IMMEDIATE_VECTOR) raiseVectorInternalError(state);
  resetSourceArgument(state, n, 0);
  setSourceArgument(state, n, 1, &pair);
  for (std::uint32_t c = 1; c < 4; ++c) resetSourceArgument(state, n, 1 + c);
  if (pair.registerType != REG_IMMEDIATE) lowerSourceGroup(state, n, 1);
}

Widening chooseWidening(BackendState* state, const HwInstruction* writer) {
  const HwOpcodeDescriptor& d = getOpcodeDescriptor(state, writer->opcode);
  if ((d.flags0 & (DESC0_VECTOR_DESTINATIONS | DESC0_PAIRED_DESTINATION_BIT)) ||
      writer->opcode == HwOpcode::DATA_FENCE || ((d.flags1 & DESC1_FLAG18) && !(d.flags0 & DESC0_FLAG21)))
    return Widening::NONE;
  if (writer->opcode == HwOpcode::OPCODE_207_UNNAMED) return Widening::VECTOR_PAIR;
  const bool scalarMove =
      writer->opcode == HwOpcode::MOVE || (writer->opcode == HwOpcode::IMMEDIATE_LOAD && writer->sourceCount > 0 &&
                                           writer->sources[0].registerNumber <= 127);
  if (!scalarMove || writer->destinationCount == 0) return Widening::SELF_MOVE;
  // The vector move reads the scalar move's source through a register-pair field, which
  // names only some block-local registers: from another, the pair is made whole by itself.
  const HwArgument& source = writer->sources[0];
  if (source.registerType == REG_BLOCK_LOCAL) {
    const std::uint32_t unitLog2 = argumentUnitSizeLog2(state, writer, false, 0);
    const std::uint32_t perRegister = unitLog2 > 2 ? 1u << (unitLog2 - 2) : 1;
    const std::uint32_t index = source.registerNumber / perRegister;
    if (index >= 32 || ((WIDE_OPERAND_BLOCK_LOCAL_REGISTERS >> index) & 1) == 0) return Widening::SELF_MOVE;
  }
  switch (writer->destinations[0].dataFormat) {
    case FORMAT_WORD:
    case FORMAT_HALF: return Widening::VECTOR_MOVE;
    case FORMAT_PACKED: return Widening::MASKED_MOVE;
    default: return Widening::SELF_MOVE;
  }
}

bool isExemptBlock(const BackendState* state, const HwBlock* block) {
  if (state->mainFunction != nullptr && state->mainFunction->entryBlock == block) return true;
  return state->secondaryUpdateFunction != nullptr && owningFunction(block) == state->secondaryUpdateFunction;
}

}  // namespace

void fixPartialVectorWrite(BackendState* state, HwInstruction* inst, std::uint32_t* changed) {
  if (inst->opcode >= HwOpcode::OPCODE_194_UNNAMED && inst->opcode <= HwOpcode::OPCODE_201_UNNAMED) {
    const std::uint32_t format = inst->destinations[0].dataFormat;
    if (format == FORMAT_WORD) return;
    if (format != FORMAT_HALF) raiseVectorInternalError(state);
  }
  if (inst->destinationCount < 2) return;
  const std::uint32_t written = inst->writeMasks[1];
  if (written == 0 || written == 15) return;
  if ((inst->liveMasks[1] & ~written & 15) == 0) {
    inst->writeMasks[1] = 15;
    *changed = 1;
    return;
  }

  HwBlock* block = inst->block;
  HwInstruction* writer = nullptr;
  for (HwInstruction* earlier = inst->blockPrevious; earlier && !writer; earlier = earlier->blockPrevious)
    for (std::uint32_t d = 0; d < earlier->destinationCount; ++d)
      if (namesRegister(earlier->destinations[d], inst->destinations[1])) {
        writer = earlier;
        break;
      }

  Widening widening = Widening::SELF_MOVE;
  if (writer != nullptr) widening = chooseWidening(state, writer);
  else if (isExemptBlock(state, block)) widening = Widening::NONE;

  HwInstruction* n = nullptr;
  switch (widening) {
    case Widening::NONE: return;
    case Widening::SELF_MOVE:
      insertSelfMove(state, inst);
      *changed = 1;
      return;
    case Widening::VECTOR_PAIR: n = widenToVectorPair(state, writer); break;
    case Widening::VECTOR_MOVE: n = widenToVectorMove(state, writer); break;
    case Widening::MASKED_MOVE:
      n = widenToMaskedMove(state, writer);
      if (n == nullptr) {
        insertSelfMove(state, inst);
        *changed = 1;
        return;
      }
      break;
  }
  n->flags |= writer->flags & INST_FLAG3;
  copyPredicate(state, n, writer);
  removeInstruction(state, block, writer);
  freeInstruction(state, writer);
  if (widening == Widening::VECTOR_MOVE) lowerVectorMove(state, n);
  *changed = 1;
}

std::uint32_t lowerDestinationGroup(BackendState* state, HwInstruction* inst) {
  if (inst->destinationCount != 1) raiseVectorInternalError(state);
  const HwArgument old = inst->destinations[0];
  if (old.registerNumber == 0) raiseVectorInternalError(state);
  const std::uint32_t writeMask = inst->writeMasks[0];
  const std::uint32_t liveMask = inst->liveMasks[0];
  HwArgument preserved;
  const bool hasPreserved = inst->preservedSources[0] != nullptr;
  if (hasPreserved) preserved = *inst->preservedSources[0];
  setDestinationCount(state, inst, 2);
  transferDestinationArgument(state, inst, 1, inst, 0);
  HwArgument below = old;
  below.registerNumber = old.registerNumber - 1;
  setDestination(state, inst, 0, &below);
  inst->writeMasks[0] = inst->liveMasks[0] = 0;
  inst->writeMasks[1] = writeMask;
  inst->liveMasks[1] = liveMask;
  if (hasPreserved) {
    setPreservedSource(state, inst, 1, &preserved);
    if (preserved.registerNumber == 0) raiseVectorInternalError(state);
    HwArgument lowered = preserved;
    lowered.registerNumber -= 1;
    setPreservedSource(state, inst, 0, &lowered);
  }
  return 1;
}

std::uint32_t lowerSourceGroup(BackendState* state, HwInstruction* inst, std::uint32_t source) {
  RegisterGroupList groups;
  listMultiRegisterSources(state, inst, &groups);
  for (std::uint32_t g = 0; g < groups.count; ++g) {
    const RegisterGroupEntry& group = groups.groups[g];
    if (group.firstArgument != source) continue;
    const HwArgument& argument = inst->sources[source];
    const bool odd = (argument.registerNumber & 1) != 0;
    if (!((group.flag == 1 && odd) || (group.flag == 2 && !odd))) return 0;
    if (source + 1 >= inst->sourceCount || argument.registerNumber == 0) raiseVectorInternalError(state);
    HwArgument below = argument;
    below.registerNumber -= 1;
    transferSourceArgument(state, inst, source + 1, inst, source);
    setSourceArgument(state, inst, source, &below);
    return 1;
  }
  return 0;
}

}  // namespace vorna
