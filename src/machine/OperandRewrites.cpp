// Operand rewrites: constants as sources and the immediates each slot can encode, masked
// and constant moves, channel moves, and the splitting of pass-through channels into moves.
#include "machine/OperandEditing.h"

#include "machine/AllocatorServices.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandRegisterGroups.h"
#include "machine/RegisterChain.h"

namespace vorna {

namespace {

// Rewrites the operands of machine instructions and inserts the moves or loads that a rewrite
// needs. A constant goes through setSourceConstant, which asks canEncodeImmediateOperand whether
// the slot takes the value and otherwise falls back to a register. The splitting and expanding
// routines work on the channels that getDestinationPassThroughChannels reports, and turn a
// preserved source into the plain source of a separate move. They set live masks by hand after
// handing a destination over, so the order of their steps matters.
constexpr std::uint32_t IDENTITY_SWIZZLE = 0x688;
constexpr std::uint32_t HIGH_HALF_SWIZZLE = 0x69A;
// Parameter words of the vector move.
constexpr std::uint32_t VECTOR_MOVE_SWIZZLE_WORD = 0;
constexpr std::uint32_t VECTOR_MOVE_HALF_WORD = 1;
constexpr std::uint32_t VECTOR_MOVE_FORMAT_WORD = 12;
// A flags2 bit: masked moves take the vector form.
constexpr std::uint32_t STATE2_VECTOR_MASKED_MOVES = 0x80;
constexpr std::uint32_t STATE2_SPLIT_PREDICATED_MOVES = 0x2000;
constexpr std::uint32_t STATE_HALF_MOVES = 0x100;

// A core without an errata table reads as having no errata bits set.
std::uint32_t errataWord0(const BackendState* state) { return state->coreErrata ? state->coreErrata[0] : 0; }
bool vectorCore(const BackendState* state) { return hasCoreFeature(state->core, 27); }

// Gives the unit that both halves of an offset pair are divided by. An opcode outside the list
// raises a backend error, so callers check OPCODE_SCALED_OFFSET_PAIR first.
std::uint32_t scaledOffsetUnit(BackendState* state, std::uint32_t opcode) {
  switch (opcode) {
    case HwOpcode::LOCAL_LOAD_1: case HwOpcode::LOCAL_STORE_1: return 1;
    case HwOpcode::LOCAL_LOAD_2: case HwOpcode::LOCAL_STORE_2: return 2;
    case HwOpcode::LOCAL_LOAD_4: case HwOpcode::LOCAL_STORE_4: case HwOpcode::SPILL_LOAD: case HwOpcode::SPILL_STORE:
      return 4;
    default: raiseBackendErrorInCore(state);
  }
}

std::uint32_t scaledProductUnit(BackendState* state, std::uint32_t opcode) {
  switch (opcode) {
    case HwOpcode::ABSOLUTE_LOAD_1: case HwOpcode::ABSOLUTE_STORE_1: return 1;
    case HwOpcode::ABSOLUTE_LOAD_2: case HwOpcode::ABSOLUTE_STORE_2: return 2;
    case HwOpcode::ABSOLUTE_LOAD_4: case HwOpcode::ABSOLUTE_STORE_4: return 4;
    default: raiseBackendErrorInCore(state);
  }
}

// Tests whether some right rotation by 0 to 30 brings all set bits into the low 16. For example,
// 0xFF0000FF rotated by 24 becomes 0xFFFF and fits, while 0x00FF00FF does not fit at any rotation.
bool fitsRotated16(std::uint32_t value) {
  for (std::uint32_t r = 0; r <= 30; ++r) {
    // Rotation 0 is handled apart because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t rotated = r == 0 ? value : (value >> r) | (value << (32 - r));
    if (rotated <= 0xFFFF) return true;
  }
  return false;
}

bool meetsSplitCondition(const HwInstruction* inst) {
  return inst->predicateCount != 0 && (inst->flags & INST_PREDICATE_PER_CHANNEL) &&
         !(inst->flags & INST_PREDICATE_NEGATED);
}

void placeBefore(BackendState* state, HwInstruction* inst, HwInstruction* before) {
  checkBackend(state, before->block != nullptr);
  insertInstructionBefore(state, before->block, inst, before);
}

// The after-split of one destination into a move M placed after the instruction; answers M.
HwInstruction* splitMoveAfter(BackendState* state, HwInstruction* inst, std::uint32_t i, const HwArgument& r) {
  // Read before the operands change hands below, since the answer depends on them.
  const std::uint32_t passThrough = getDestinationPassThroughChannels(state, inst, i);
  HwInstruction* move = createInstruction(state);
  if (vectorCore(state)) {
    setOpcodeWithDestinations(state, move, HwOpcode::VECTOR_MOVE, 1);
    paramWords(move)[VECTOR_MOVE_SWIZZLE_WORD] = IDENTITY_SWIZZLE;
    paramWords(move)[VECTOR_MOVE_FORMAT_WORD] = inst->destinations[i].dataFormat;
    move->writeMasks[0] = passThrough;
  } else {
    setOpcodeWithDestinations(state, move, HwOpcode::MOVE, 1);
  }
  copyPredicate(state, move, inst);
  // The move gets the opposite predicate sense, so it acts where the instruction does not. An
  // unpredicated move has no sense to flip.
  if (move->predicateCount != 0) move->flags ^= INST_PREDICATE_NEGATED;
  checkBackend(state, inst->block != nullptr);
  insertInstructionAfter(state, inst->block, move, inst);
  // The move takes over the original destination and with it the live mask that later readers rely
  // on.
  const std::uint32_t live = inst->liveMasks[i];
  transferDestinationArgument(state, move, 0, inst, i);
  move->liveMasks[0] = live;
  // From here the old preserved value is the move's source, the instruction writes r without
  // preserving anything, and the move preserves r. The move thereby merges the old value with the
  // new result.
  movePreservedSourceToSource(state, move, 0, inst, i);
  setPreservedSource(state, inst, i, nullptr);
  setDestination(state, inst, i, &r);
  setPreservedSource(state, move, 0, &r);
  // The original destination is no longer written here, so the instruction's result is live only
  // in the channels the move passes through from r.
  inst->liveMasks[i] = getDestinationPassThroughChannels(state, move, 0);
  return move;
}

}  // namespace

// Packs two 16-bit offsets into seven bits: the low quotient (0 to 15) in bits 0 to 3 and half the
// high quotient, which must be even and at most 14, above it. With unit 4, 0x0008000C has
// quotients 3 and 2 and encodes as 3 + 1 * 16 = 19. On failure `out` is left untouched.
bool encodeScaledOffsetPair(BackendState* state, std::uint32_t opcode, std::uint32_t value, std::uint32_t* out) {
  const std::uint32_t unit = scaledOffsetUnit(state, opcode);
  const std::uint32_t lo = value & 0xFFFF, hi = value >> 16;
  if (unit != 1 && (lo % unit != 0 || hi % unit != 0)) return false;
  if ((hi / unit) % 2 != 0 || hi / unit > 14 || lo / unit > 15) return false;
  if (out) *out = lo / unit + ((hi / unit) / 2) * 16;
  return true;
}

// Encodes the product of the two 16-bit halves, divided by the unit, when it is exact and at most
// 127. With unit 4, 0x00080006 gives 8 * 6 = 48 and encodes as 12.
bool encodeScaledProduct(BackendState* state, const HwInstruction* inst, std::uint32_t value, std::uint32_t* out) {
  // Must come before the unit lookup, which raises an error for this opcode.
  if (inst->opcode == HwOpcode::ABSOLUTE_LOAD_8) return false;
  const std::uint32_t unit = scaledProductUnit(state, inst->opcode);
  const std::uint64_t product = static_cast<std::uint64_t>(value & 0xFFFF) * (value >> 16);
  if (product % unit != 0 || product / unit > 127) return false;
  if (out) *out = static_cast<std::uint32_t>(product / unit);
  return true;
}

// Checks the most specific slot rules first, and each one that applies settles the answer; the
// general limit of 127 comes near the end. Nothing is changed, so callers may probe values freely.
bool canEncodeImmediateOperand(BackendState* state, const HwInstruction* inst, std::uint32_t i,
                               std::uint32_t component, std::uint32_t value) {
  const std::uint32_t opcode = inst->opcode;
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, opcode);
  if (i == 1 && (descriptor.flags0 & OPCODE_SCALED_OFFSET_PAIR)) {
    // Either of these errata bits rules out constants in the offset slot altogether, even ones
    // that would encode.
    if (errataWord0(state) & ((1u << 8) | (1u << 23))) return false;
    return encodeScaledOffsetPair(state, opcode, value, nullptr);
  }
  if (i == 1 && (descriptor.flags1 & OPCODE1_SCALED_PRODUCT)) return encodeScaledProduct(state, inst, value, nullptr);
  if (opcode == HwOpcode::JOIN) return true;
  const std::uint32_t* p = paramWords(inst);
  // A slot under the signed rule takes -64 to 63 in place of 0 to 127.
  bool signedRule = false;
  if (opcode == HwOpcode::INTEGER_MULTIPLY_ADD_EXTENDED && p)
    signedRule = (i == 1 && p[1] != 0) || (i == 2 && p[0] != 39);
  if (opcode == HwOpcode::TEST || opcode == HwOpcode::TEST_TO_REGISTER) {
    // A test is judged by the operation it wraps, not by its own opcode.
    const std::uint32_t wrapped = getWrappedOpcode(inst);
    signedRule = wrapped == HwOpcode::INTEGER_ADD_32 || wrapped == HwOpcode::INTEGER_SUBTRACT_32 ||
                 wrapped == HwOpcode::OPCODE_242_UNNAMED || wrapped == HwOpcode::OPCODE_244_UNNAMED ||
                 wrapped == HwOpcode::INTEGER_SUBTRACT_16 || wrapped == HwOpcode::OPCODE_248_UNNAMED;
  }
  if ((vectorCore(state) && opcode >= HwOpcode::OPCODE_133_UNNAMED && opcode <= HwOpcode::OPCODE_135_UNNAMED) ||
      opcode == HwOpcode::OPCODE_176_UNNAMED || opcode == HwOpcode::OPCODE_177_UNNAMED)
    return value <= 62;
  if (opcode == HwOpcode::INTEGER_MULTIPLY_ADD_EXTENDED && p && !(i == 2 && p[0] == 41)) {
    // The source reads one 16-bit half of the value; the addend of mode 41 is read whole.
    std::uint32_t half = component == 2 ? value >> 16 : value & 0xFFFF;
    const bool halfSigned = i < 2 ? p[1] != 0 : (i == 2 && (p[0] == 40 || p[0] == 41));
    // Sign extension lets a small negative half pass the signed range check: for source 1 with
    // p[1] set, 0xFFF0 becomes -16 and is accepted, where 65520 would not be.
    if (halfSigned && (half & 0x8000)) half |= 0xFFFF0000u;
    value = half;
  }
  if (signedRule) {
    const auto v = static_cast<std::int32_t>(value);
    return v >= -64 && v <= 63;
  }
  if (opcode == HwOpcode::MEMORY_ACCESS && (i == 1 || i == 3 || i == 4)) return true;
  // An immediate load takes any 32-bit value, which is why setSourceConstant can use it as its
  // last resort.
  if (value <= 127 || opcode == HwOpcode::IMMEDIATE_LOAD) return true;
  // The complement counts as well: 0xFF00FFFF does not fit itself, but its complement 0x00FF0000
  // does.
  if (i == 1 && opcode >= HwOpcode::AND && opcode <= HwOpcode::OR) return fitsRotated16(value) || fitsRotated16(~value);
  return false;
}

// Tries three forms in order of cost: an immediate in the slot, a register that the allocator
// services already associate with the value, and last a new temporary loaded just before the
// instruction. The last form needs the instruction to be in a block.
void setSourceConstant(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t value) {
  if (i >= inst->sourceCount) raiseBackendErrorInCore(state);
  const std::uint32_t component = getSourceComponent(state, inst, i);
  HwArgument& source = inst->sources[i];
  if (canEncodeImmediateOperand(state, inst, i, component, value)) {
    // The register part no longer names a register: its use leaves the register's chain.
    removeChainEntry(state, &inst->sourceEntries[i].registerEntry);
    source.registerType = REG_IMMEDIATE;
    source.registerNumber = value;
    source.registerInfo = nullptr;
    return;
  }
  const AllocatorServices* services = getAllocatorServices(state, false);
  // The call with null outputs only asks whether a register exists; the second call fetches its
  // type and number.
  if (services && services->registerOfKey(state, value, nullptr, nullptr)) {
    std::uint32_t type = 0, number = 0;
    services->registerOfKey(state, value, &type, &number);
    setSourceRegister(state, inst, i, type, number, source.dataFormat);
    return;
  }
  checkBackend(state, inst->block != nullptr);
  HwArgument temporary;
  makeTemporaryArgument(state, FORMAT_WORD, &temporary);
  HwInstruction* load = createInstruction(state);
  setOpcodeWithDestinations(state, load, HwOpcode::IMMEDIATE_LOAD, 1);
  setDestination(state, load, 0, &temporary);
  setSourceRegister(state, load, 0, REG_IMMEDIATE, value, FORMAT_WORD);
  placeBefore(state, load, inst);
  // The source now reads the temporary in the word format it was loaded with, unlike the register
  // case above, which keeps the source's own format.
  setSourceRegister(state, inst, i, REG_TEMPORARY, temporary.registerNumber, FORMAT_WORD);
}

// Sets up everything but source 0, which the caller must fill in afterwards, as
// convertToConstantMove does. Both forms share the same six parameter words.
void convertToMaskedMove(BackendState* state, HwInstruction* inst) {
  if (vectorCore(state) && (state->flags2 & STATE2_VECTOR_MASKED_MOVES)) {
    setOpcodeWithDestinations(state, inst, 224, 1);
    resetSourceArgument(state, inst, 1);
    setSourceRegister(state, inst, 2, REG_IMMEDIATE, 0, FORMAT_WHOLE);
    setSourceRegister(state, inst, 3, REG_IMMEDIATE, 0, FORMAT_WHOLE);
  } else {
    setOpcodeWithDestinations(state, inst, 119, 1);
    setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_WHOLE);
  }
  std::uint32_t* p = paramWords(inst);
  p[0] = 0;
  p[1] = 0;
  p[2] = 1;
  p[3] = 0;
  p[4] = 18;
  p[5] = 18;
}

// Answers 1 when a plain move was enough and 0 when the masked form was needed. The instruction
// must have a destination, since its masks decide the form.
std::uint32_t convertToConstantMove(BackendState* state, HwInstruction* inst, std::uint32_t value) {
  checkBackend(state, inst->destinationCount != 0);
  std::uint32_t plain = 1;
  // Live channels that are not written must keep their old value, which calls for the masked form.
  // Live 15 with write mask 3 leaves 12, so the move is masked; live 3 with write mask 3 leaves 0,
  // so it is plain.
  if (inst->liveMasks[0] & ~inst->writeMasks[0] & 15u) {
    convertToMaskedMove(state, inst);
    plain = 0;
  } else {
    setOpcodeWithDestinations(state, inst, HwOpcode::MOVE, 1);
  }
  setSourceRegister(state, inst, 0, REG_IMMEDIATE, value, FORMAT_WHOLE);
  return plain;
}

// The new move has no destination or live mask yet; the caller sets both. For a predicate
// destination the swizzle and half selection are ignored.
HwInstruction* createChannelMoveBefore(BackendState* state, HwBlock* block, HwInstruction* before,
                                       std::uint32_t writeMask, const HwArgument* source, std::uint32_t swizzle,
                                       bool highHalf, std::uint32_t destinationType) {
  HwInstruction* move = createInstruction(state);
  if (destinationType == REG_PREDICATE) {
    setOpcodeWithDestinations(state, move, HwOpcode::PREDICATE_MOVE, 1);
  } else {
    setOpcodeWithDestinations(state, move, HwOpcode::VECTOR_MOVE, 1);
    std::uint32_t* p = paramWords(move);
    p[VECTOR_MOVE_SWIZZLE_WORD] = swizzle;
    p[VECTOR_MOVE_HALF_WORD] = highHalf ? 2 : 0;
    p[VECTOR_MOVE_FORMAT_WORD] = source->dataFormat;
  }
  move->writeMasks[0] = writeMask;
  setSourceArgument(state, move, 0, source);
  insertInstructionBefore(state, block, move, before);
  return move;
}

// Separates the pass-through channels of destination i from the instruction's own write. With
// `before`, the old value is first moved into r and the instruction preserves r; otherwise the
// instruction writes r and a move after it produces the original destination.
void splitDestinationWrite(BackendState* state, HwInstruction* inst, std::uint32_t i, bool before,
                           HwArgument* newRegisterOut, HwArgument** moveOut) {
  checkBackend(state, i < inst->destinationCount);
  HwArgument r;
  // A block-local destination serves as the intermediate register itself; any other kind gets a
  // fresh temporary of the same format.
  if (inst->destinations[i].registerType == REG_BLOCK_LOCAL)
    r = inst->destinations[i];
  else
    makeTemporaryArgument(state, inst->destinations[i].dataFormat, &r);
  if (newRegisterOut) *newRegisterOut = r;
  const std::uint32_t passThrough = getDestinationPassThroughChannels(state, inst, i);
  if (before) {
    HwInstruction* move = createInstruction(state);
    if (vectorCore(state)) {
      setOpcodeWithDestinations(state, move, HwOpcode::VECTOR_MOVE, 1);
      paramWords(move)[VECTOR_MOVE_SWIZZLE_WORD] = IDENTITY_SWIZZLE;
      paramWords(move)[VECTOR_MOVE_FORMAT_WORD] = inst->destinations[i].dataFormat;
    } else {
      setOpcodeWithDestinations(state, move, HwOpcode::MOVE, 1);
    }
    if (vectorCore(state)) move->writeMasks[0] = passThrough;
    placeBefore(state, move, inst);
    movePreservedSourceToSource(state, move, 0, inst, i);
    setDestination(state, move, 0, &r);
    setPreservedSource(state, inst, i, &r);
    move->liveMasks[0] = passThrough;
    if (moveOut) *moveOut = nullptr;
    return;
  }
  // Decided before splitMoveAfter edits the instruction.
  const bool splitAgain = vectorCore(state) && (state->flags2 & STATE2_SPLIT_PREDICATED_MOVES) &&
                          meetsSplitCondition(inst);
  HwInstruction* move = splitMoveAfter(state, inst, i, r);
  if (!splitAgain) {
    if (moveOut) *moveOut = nullptr;
    return;
  }
  // A move predicated per channel splits again until no move keeps that predicate.
  HwArgument r2;
  makeTemporaryArgument(state, move->destinations[0].dataFormat, &r2);
  // The chain is now instruction to r, first move to r2, and next move to the original
  // destination.
  HwInstruction* next = splitMoveAfter(state, move, 0, r2);
  while (meetsSplitCondition(next)) {
    HwArgument further;
    makeTemporaryArgument(state, next->destinations[0].dataFormat, &further);
    next = splitMoveAfter(state, next, 0, further);
  }
  // Cleared only after the further splits, because the move after this one copies its predicate
  // from here.
  clearPredicates(state, move);
  // On this path `*moveOut` is read as the caller's storage for r2. The other paths set it to null
  // instead, which tells the caller that no second register was made.
  if (moveOut && *moveOut) **moveOut = r2;
}

// Turns each preserved source that differs from its destination and has pass-through channels into
// explicit moves placed ahead of `before`. Destinations without such channels are left alone.
void expandPreservedSources(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction* before) {
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    HwArgument* preserved = inst->preservedSources[i];
    if (preserved == nullptr || isSameArgument(preserved, &inst->destinations[i])) continue;
    const std::uint32_t m = getDestinationPassThroughChannels(state, inst, i);
    if (m == 0) continue;
    if (hasDestinationFormatConstraint(state, inst, i)) {
      // Kept by value because `preserved` comes from the instruction, whose operands are handed
      // over below while the source is still needed.
      const HwArgument source = *preserved;
      const std::uint32_t type = inst->destinations[i].registerType;
      HwInstruction* first = nullptr;
      HwInstruction* last = nullptr;
      // A word source is moved in two halves here, channels 0 and 1 apart from channels 2 and 3.
      if (source.dataFormat == FORMAT_WORD && (state->flags & STATE_HALF_MOVES) &&
          source.registerType != REG_BLOCK_LOCAL) {
        if (m & 3) first = createChannelMoveBefore(state, block, before, m & 3, &source, IDENTITY_SWIZZLE, false, type);
        if (m & 12) last = createChannelMoveBefore(state, block, before, m & 12, &source, HIGH_HALF_SWIZZLE, true, type);
        // With only the lower half needed, its move takes the role of `last`, the one that
        // receives the real destination.
        if (last == nullptr) {
          last = first;
          first = nullptr;
        }
      } else {
        last = createChannelMoveBefore(state, block, before, m, &source, IDENTITY_SWIZZLE, false, type);
      }
      transferDestinationArgument(state, last, 0, inst, i);
      last->liveMasks[0] = m;
      // The first move writes a temporary that the last one preserves, so the last delivers both
      // halves. With m = 15 the last writes 12 and the first is live in 15 & ~12 = 3.
      if (first) {
        HwArgument temporary;
        makeTemporaryArgument(state, source.dataFormat, &temporary);
        setDestination(state, first, 0, &temporary);
        setPreservedSource(state, last, 0, &temporary);
        first->liveMasks[0] = m & ~last->writeMasks[0];
      }
      continue;
    }
    HwInstruction* move = createInstruction(state);
    setOpcodeWithDestinations(state, move, inst->destinations[i].registerType == REG_PREDICATE
                                               ? HwOpcode::PREDICATE_MOVE
                                               : HwOpcode::MOVE,
                              1);
    move->liveMasks[0] = m;
    insertInstructionBefore(state, block, move, before);
    transferDestinationArgument(state, move, 0, inst, i);
    movePreservedSourceToSource(state, move, 0, inst, i);
  }
}

void expandPreservedSourcesBeforeInstruction(BackendState* state, HwInstruction* inst) {
  checkBackend(state, inst->block != nullptr);
  expandPreservedSources(state, inst->block, inst, inst);
}

}  // namespace vorna
