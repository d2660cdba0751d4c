// Buffer access expansion into per-channel hardware loads and stores, and the rewrite of
// accesses to promoted ranges into register moves.
#include "machine/MemoryAccessExpansion.h"

#include "machine/BackendCallees.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/BufferRange.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"

namespace vorna {

namespace {

// Bits of a destination write mask, one per channel. The half-register code below relies on X and
// Y together (3) being the lower half and Z and W (12) the upper half.
constexpr std::uint32_t CHANNEL_X = 1, CHANNEL_Y = 2, CHANNEL_Z = 4, CHANNEL_W = 8;

bool isAccess(std::uint32_t opcode) {
  return opcode >= HwOpcode::OPCODE_142_UNNAMED && opcode <= HwOpcode::OPCODE_149_UNNAMED;
}
// Meaningful only once isAccess has accepted the opcode, because every opcode below the access run
// would answer true as well.
bool isLoadAccess(std::uint32_t opcode) { return opcode <= HwOpcode::OPCODE_145_UNNAMED; }

// `divisor` is how many consecutive channels share one source register of a store, and `size` is
// the bytes one channel takes in memory. With divisor 2, channels 0 and 1 come from the first data
// source, channels 2 and 3 from the second.
struct FormatRule {
  std::uint32_t divisor;
  std::uint32_t size;
};

// Option bit 23 decides which kinds may occur: kind 2 needs it clear, kinds 5 to 8, 10 and 11 need
// it set. Kind 1 is legal either way and keeps its size of 2, but shares registers between
// channels only when the bit is clear.
FormatRule formatRule(BackendState* state, std::uint32_t kind) {
  bool bit23 = ((state->optionBits >> 23) & 1) != 0;
  switch (kind) {
    case 0: return {1, 4};
    case 1: return bit23 ? FormatRule{1, 2} : FormatRule{2, 2};
    case 2: checkBackend(state, !bit23); return {4, 2};
    case 5: case 6: checkBackend(state, bit23); return {1, 4};
    case 7: case 8: checkBackend(state, bit23); return {1, 2};
    case 10: case 11: checkBackend(state, bit23); return {1, 1};
    default: raiseBackendErrorInCore(state);
  }
}

// The hardware load (even) or store (odd) opcode of a format.
std::uint32_t memoryOpcode(BackendState* state, std::uint32_t kind, bool load) {
  // Option bit 4 selects the other opcode family, whose numbers are two lower. Kinds 5, 6, 7 and
  // 10 have no entry there, so they are checked to come with the bit clear.
  bool bit4 = ((state->optionBits >> 4) & 1) != 0;
  std::uint32_t store;
  switch (kind) {
    case 0: store = bit4 ? 43 : 45; break;
    case 5: case 6: checkBackend(state, !bit4); store = 45; break;
    case 1: case 2: case 8: store = bit4 ? 39 : 41; break;
    case 7: checkBackend(state, !bit4); store = 41; break;
    case 11: store = bit4 ? 35 : 37; break;
    case 10: checkBackend(state, !bit4); store = 37; break;
    default: raiseBackendErrorInCore(state);
  }
  // Each load sits directly below its store: kind 0 with bit 4 set gives store 43 and load 42.
  return load ? store - 1 : store;
}

std::uint32_t halfPackOpcode(const BackendState* state) {
  return hasCoreFeature(state->core, 27) ? HwOpcode::JOIN_HALVES : HwOpcode::HALF_PACK;
}

HwArgument registerArgument(BackendState* state, std::uint32_t type, std::uint32_t number, std::uint32_t format = 0) {
  HwArgument argument;
  makeRegisterArgument(state, type, number, format, &argument);
  return argument;
}

HwArgument immediate(BackendState* state, std::uint32_t value) { return registerArgument(state, REG_IMMEDIATE, value); }

// Repeated calls with the same `before` come out in call order, each new instruction landing after
// the earlier ones. The expansions below depend on this for their sequencing.
HwInstruction* newInstruction(BackendState* state, HwBlock* block, HwInstruction* before, std::uint32_t opcode) {
  HwInstruction* inst = createInstruction(state);
  setOpcode(state, inst, opcode);
  insertInstructionBefore(state, block, inst, before);
  return inst;
}

void setDestinationWithMask(BackendState* state, HwInstruction* inst, const HwArgument& argument, std::uint32_t mask) {
  setDestination(state, inst, 0, &argument);
  inst->writeMasks[0] = mask;
}

std::uint32_t descriptionRegisterWord(BackendState* state) {
  checkBackend(state, state->description != nullptr);
  return state->description->getBudgetRegister();
}

// Builds the base in one fixed temporary, each step reading the result of the previous one, so the
// order is binding. If hardware-5 register 40 holds 3 and register 25 holds 1, the steps give 12,
// then 13, then 13 << 16; the multiply-add finally brings in the description's register.
void insertInstanceBase(BackendState* state, HwBlock* block, HwInstruction* before) {
  HwArgument base = registerArgument(state, REG_TEMPORARY, INSTANCE_BASE_TEMPORARY);
  HwInstruction* a = newInstruction(state, block, before, HwOpcode::SHIFT_LEFT);
  setDestination(state, a, 0, &base);
  setSourceRegister(state, a, 0, REG_HARDWARE_5, 40, 0);
  setSourceRegister(state, a, 1, REG_IMMEDIATE, 2, 0);
  HwInstruction* b = newInstruction(state, block, before, HwOpcode::OR);
  setDestination(state, b, 0, &base);
  setSourceRegister(state, b, 0, REG_HARDWARE_5, 25, 0);
  setSourceArgument(state, b, 1, &base);
  HwInstruction* c = newInstruction(state, block, before, HwOpcode::SHIFT_LEFT);
  setDestination(state, c, 0, &base);
  setSourceArgument(state, c, 0, &base);
  setSourceRegister(state, c, 1, REG_IMMEDIATE, 16, 0);
  HwInstruction* d = newInstruction(state, block, before, HwOpcode::INTEGER_MULTIPLY_ADD_16);
  setDestination(state, d, 0, &base);
  setSourceArgument(state, d, 0, &base);
  setSourceRegister(state, d, 1, REG_IMMEDIATE, 1, 0);
  setSourceRegister(state, d, 2, REG_HARDWARE_3, descriptionRegisterWord(state), 0);
}

BufferRange* rangeOf(BackendState* state, std::uint32_t index) {
  checkBackend(state, index < state->bufferCount && state->bufferRanges != nullptr && state->bufferRanges[index] != nullptr);
  return state->bufferRanges[index];
}

// Only earlier ranges that are used and still live in memory take up space. Sizes 64, 32
// (promoted) and 16 put the next range at 80. The sum is recomputed for each access, so use scores
// and promotion flags must not change between expansions, or accesses to one range would disagree
// on its address. The array is not checked here; rangeOf has to run first.
std::uint32_t rangeBase(BackendState* state, std::uint32_t index) {
  std::uint32_t base = 0;
  for (std::uint32_t i = 0; i < index; ++i) {
    const BufferRange* range = state->bufferRanges[i];
    if (range != nullptr && range->useScore != 0 && range->promoted == 0) base += range->byteSize;
  }
  return base;
}

// A copy that writes part of an indexed register goes through a temporary.
bool writesPartOfRegister(std::uint32_t kind, bool load, std::uint32_t channel) {
  // A store of these kinds fills half of a promoted register whichever channel it is, while a load
  // counts only for channels 1 and 3. Other kinds write whole registers.
  if (kind == 1 || kind == 2) return !load || channel == 1 || channel == 3;
  return false;
}

}  // namespace

// Inserts the replacement in front of the access and answers 1, leaving the access itself for the
// caller to remove and free. Answers 0, with nothing inserted, for other opcodes and for promoted
// ranges.
std::uint32_t expandMemoryAccess(BackendState* state, HwBlock* block, HwInstruction* access) {
  if (!isAccess(access->opcode)) return 0;
  const bool load = isLoadAccess(access->opcode);
  const std::uint32_t* p = paramWords(access);
  const BackendCallees& callees = backendCallees();
  std::uint32_t mask = p[ACCESS_CHANNEL_MASK];
  const std::uint32_t kind = p[ACCESS_FORMAT_KIND];
  const std::uint32_t rangeIndex = p[ACCESS_RANGE_INDEX];
  // For kind 2 the loop variable `c` below therefore counts in the mapped order, and the mapping
  // is applied again wherever a packed move needs its channel.
  if (kind == 2) mask = callees.mapChannelMaskToHardwareOrder(state, mask);
  if (rangeIndex < state->bufferCount && state->bufferRanges != nullptr && state->bufferRanges[rangeIndex] != nullptr &&
      state->bufferRanges[rangeIndex]->promoted != 0)
    return 0;
  const FormatRule rule = formatRule(state, kind);
  // The scan that follows has no bound of its own, so an empty mask has to be stopped here.
  checkBackend(state, (mask & 0xF) != 0);
  std::uint32_t first = 0;
  while (((mask >> first) & 1) == 0) ++first;
  const BufferRange* range = rangeOf(state, rangeIndex);
  const std::uint32_t base = rangeBase(state, rangeIndex);
  // Only in this case is source 0 scaled and added to the address; otherwise the address comes
  // from the vector offset and range base alone.
  const bool runTimeIndex = range->staticAccess == 0 && access->sources[0].registerType != REG_IMMEDIATE;
  const bool bit4 = ((state->optionBits >> 4) & 1) != 0;

  HwArgument data;
  if (load) data = access->destinations[0];
  HwArgument staging = data;
  // One staging temporary serves all channels in turn, so each channel's pack, memory instruction
  // and unpack must stay together before the next channel starts.
  if (kind != 0) makeTemporaryArgument(state, kind, &staging);

  if (bit4) insertInstanceBase(state, block, access);
  const std::uint32_t opcode = memoryOpcode(state, kind, load);
  for (std::uint32_t c = first; c < 4; ++c) {
    if (((mask >> c) & 1) == 0) continue;
    // Channels lie one after another, four to a vector. Size 2, vector offset 3, channel 1 and
    // base 64 give 2 * (1 + 12) + 64 = 90.
    const std::uint32_t address = rule.size * (c + 4 * p[ACCESS_VECTOR_OFFSET]) + base;
    HwArgument stored;
    if (!load) {
      // Source 0 is the index, so data starts at source 1. With divisor 2, channel 3 reads source
      // 2; with divisor 4, all channels read source 1.
      std::uint32_t sourceIndex = c / rule.divisor + 1;
      checkBackend(state, sourceIndex < access->sourceCount);
      const HwArgument& source = access->sources[sourceIndex];
      stored = source;
      if (kind == 2) {
        // The value to store is first brought into the X channel of the staging register; the
        // paired operand word picks which packed channel it is taken from.
        HwInstruction* pack = newInstruction(state, block, access, HwOpcode::PACKED_CHANNEL_MOVE);
        setDestinationWithMask(state, pack, staging, CHANNEL_X);
        setSourceArgument(state, pack, 0, &source);
        setSourceRegister(state, pack, 1, REG_IMMEDIATE, 0, 0);
        setPairedOperandWord(state, pack, 0, callees.mapChannelToHardwareOrder(state, c));
        stored = staging;
      } else if (kind == 1 && (c == 1 || c == 3)) {
        // Where two channels share a register, channels 1 and 3 occupy its upper half, which
        // paired word 2 selects; the pack brings that half down to X and Y. Channels 0 and 2 are
        // stored straight from their register.
        HwInstruction* pack = newInstruction(state, block, access, halfPackOpcode(state));
        setDestinationWithMask(state, pack, staging, CHANNEL_X | CHANNEL_Y);
        setSourceArgument(state, pack, 0, &source);
        setSourceRegister(state, pack, 1, REG_IMMEDIATE, 0, 0);
        setPairedOperandWord(state, pack, 0, 2);
        stored = staging;
      }
    }
    HwArgument loaded = data;
    // Channel 0 is loaded directly into the destination and overwrites it, so it has to come
    // before the channels merged in from staging. The ascending loop guarantees that.
    if (load && ((kind == 1 && (c == 1 || c == 3)) || (kind == 2 && c != 0))) loaded = staging;

    HwInstruction* memory = createInstruction(state);
    setOpcode(state, memory, opcode);
    state->flags3 |= 0x4;
    paramWords(memory)[1] = targetLacksFeature29(state) ? 1 : 0;
    paramWords(memory)[7] = rangeIndex;
    if (load) {
      setDestination(state, memory, 0, &loaded);
    } else {
      HwArgument none;
      setDestination(state, memory, 0, &none);
    }
    // The instance base already contains the description's register, added by its last step, so
    // that register is used directly only when no instance base was built.
    if (bit4)
      setSourceRegister(state, memory, 0, REG_TEMPORARY, INSTANCE_BASE_TEMPORARY, 0);
    else
      setSourceRegister(state, memory, 0, REG_HARDWARE_3, descriptionRegisterWord(state), 0);
    const std::uint32_t upper = bit4 ? 1 : state->scratchMemorySize;
    // The low half carries the byte address, the upper half the area size or 1. Address 90 with
    // size 256 becomes 0x0100005A. Address bits above the low 16 are dropped.
    HwArgument offset = immediate(state, (address & 0xFFFFu) | (upper << 16));
    if (runTimeIndex) {
      HwArgument index;
      makeTemporaryArgument(state, 0, &index);
      HwInstruction* add = newInstruction(state, block, access, HwOpcode::INTEGER_MULTIPLY_ADD_EXTENDED);
      setDestination(state, add, 0, &index);
      setSourceArgument(state, add, 0, &access->sources[0]);
      // The index is scaled from elements to bytes: stride 4 and size 2 multiply it by 8, so index
      // 3 adds 24 to the offset.
      setSourceRegister(state, add, 1, REG_IMMEDIATE, p[ACCESS_INDEX_STRIDE] * rule.size, 0);
      // The addend is read whole, and the area size in its upper half does not fit an
      // immediate field: it is placed the way any constant source is.
      setSourceConstant(state, add, 2, offset.registerNumber);
      offset = index;
    }
    setSourceArgument(state, memory, 1, &offset);
    if (load) {
      setSourceRegister(state, memory, 2, REG_IMMEDIATE, 0, 0);
      setSourceRegister(state, memory, 3, REG_HARDWARE_10, 0, 0);
    } else {
      setSourceArgument(state, memory, 2, &stored);
    }
    // Inserted only now, so that it follows the pack and the address computation it reads, and
    // precedes the unpack that reads its result.
    insertInstructionBefore(state, block, memory, access);

    if (load && kind == 2) {
      HwInstruction* unpack = newInstruction(state, block, access, HwOpcode::PACKED_CHANNEL_MOVE);
      HwArgument target = data;
      target.dataFormat = FORMAT_PACKED;
      std::uint32_t channelMask = callees.mapChannelMaskToHardwareOrder(state, 1u << c);
      setDestinationWithMask(state, unpack, target, channelMask);
      // A partial write must carry the register's earlier value along, or the channels merged in
      // by previous rounds would be lost.
      if (channelMask != 0xF) setPreservedSource(state, unpack, 0, &target);
      HwArgument from = loaded;
      from.dataFormat = FORMAT_PACKED;
      setSourceArgument(state, unpack, 0, &from);
      setSourceRegister(state, unpack, 1, REG_IMMEDIATE, 0, 0);
    } else if (load && kind == 1 && (c == 1 || c == 3)) {
      HwInstruction* unpack = newInstruction(state, block, access, halfPackOpcode(state));
      HwArgument target = data;
      target.dataFormat = FORMAT_HALF;
      // Fills the upper half only; the preserved source keeps the lower half, where the even
      // channel of the pair was loaded.
      setDestinationWithMask(state, unpack, target, CHANNEL_Z | CHANNEL_W);
      setPreservedSource(state, unpack, 0, &target);
      HwArgument from = staging;
      from.dataFormat = FORMAT_HALF;
      setSourceArgument(state, unpack, 0, &from);
      setSourceRegister(state, unpack, 1, REG_IMMEDIATE, 0, 0);
    }
  }
  return 1;
}

void expandMemoryAccesses(BackendState* state, HwBlock* block, void*) {
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    // Taken before the access may be freed. Expansions go in front of the access, so the walk does
    // not visit them. Accesses to promoted ranges stay in the block.
    HwInstruction* next = inst->blockNext;
    if (isAccess(inst->opcode) && expandMemoryAccess(state, block, inst) != 0) {
      removeInstruction(state, block, inst);
      freeInstruction(state, inst);
    }
    inst = next;
  }
}

// Copies one channel between a promoted register and an operand of the access, placing the code
// before the access. A predicate of -1 means unconditional; any other value is put on every
// instruction emitted here.
void copyPromotedChannel(BackendState* state, HwBlock* block, HwInstruction* access, std::uint32_t formatKind,
                         std::uint32_t isLoad, std::uint32_t channel, std::int32_t predicate,
                         const HwArgument* destination, const HwArgument* source) {
  HwArgument target = *destination;
  target.dataFormat = formatKind;
  HwArgument value = *source;
  std::uint32_t opcode;
  std::uint32_t mask = 0xF;
  std::uint32_t paired = 0;
  bool preserve = false;
  const bool xz = channel == 0 || channel == 2;
  switch (formatKind) {
    case 0:
      opcode = HwOpcode::MOVE;
      break;
    case 1:
      opcode = halfPackOpcode(state);
      // Channels 0 and 2 use the lower half, channels 1 and 3 the upper: channel 3 gives mask 12
      // and paired word 2.
      mask = xz ? 3 : 12;
      paired = xz ? 0 : 2;
      preserve = isLoad != 0;
      break;
    case 2: {
      opcode = HwOpcode::PACKED_CHANNEL_MOVE;
      target.dataFormat = FORMAT_PACKED;
      value.dataFormat = FORMAT_PACKED;
      std::uint32_t hardware = backendCallees().mapChannelToHardwareOrder(state, channel);
      // The two directions mirror each other. A load takes a half of the promoted register, chosen
      // by the paired word, and writes one packed channel; a store takes one packed channel and
      // writes a half, chosen by the mask.
      if (isLoad) {
        mask = 1u << hardware;
        paired = xz ? 0 : 2;
        preserve = true;
      } else {
        mask = xz ? 3 : 12;
        paired = hardware;
      }
      break;
    }
    default:
      raiseBackendErrorInCore(state);
  }
  const bool throughTemporary = target.isIndexed() && writesPartOfRegister(formatKind, isLoad != 0, channel);
  HwArgument written = target;
  if (throughTemporary) {
    makeTemporaryArgument(state, target.dataFormat, &written);
    // Reads the whole indexed register first, because the move back writes all of it and the part
    // not being copied must survive.
    HwInstruction* read = newInstruction(state, block, access, HwOpcode::MOVE);
    setDestination(state, read, 0, &written);
    setSourceArgument(state, read, 0, &target);
    if (predicate != -1) setScalarPredicate(state, read, static_cast<std::uint32_t>(predicate), false);
  }
  HwInstruction* copy = newInstruction(state, block, access, opcode);
  setDestinationWithMask(state, copy, written, mask);
  if (preserve) setPreservedSource(state, copy, 0, &written);
  setSourceArgument(state, copy, 0, &value);
  if (formatKind != 0) {
    setSourceRegister(state, copy, 1, REG_IMMEDIATE, 0, 0);
    setPairedOperandWord(state, copy, 0, paired);
  }
  if (predicate != -1) setScalarPredicate(state, copy, static_cast<std::uint32_t>(predicate), false);
  if (throughTemporary) {
    HwInstruction* back = newInstruction(state, block, access, HwOpcode::MOVE);
    setDestination(state, back, 0, &target);
    setSourceArgument(state, back, 0, &written);
    // The move back needs the same predicate as the read and the copy; without it, a skipped copy
    // would still write an unset temporary to the register.
    if (predicate != -1) setScalarPredicate(state, back, static_cast<std::uint32_t>(predicate), false);
  }
}

void rewritePromotedMemoryAccesses(BackendState* state, HwBlock* block, void*) {
  bool anyAccess = false;
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    HwInstruction* next = inst->blockNext;
    if (!isAccess(inst->opcode)) {
      inst = next;
      continue;
    }
    anyAccess = true;
    // The opcode has already been tested, so 0 can only mean a promoted range. Other accesses are
    // expanded to memory instructions by this same call.
    if (expandMemoryAccess(state, block, inst) == 0) {
      const std::uint32_t* p = paramWords(inst);
      std::uint32_t mask = p[ACCESS_CHANNEL_MASK];
      std::uint32_t kind = p[ACCESS_FORMAT_KIND];
      if (mask != 0) {
        const BufferRange* range = rangeOf(state, p[ACCESS_RANGE_INDEX]);
        // `perRegister` counts the channels held by one promoted register, `divisor` those held by
        // one register of the access. For kind 2 they differ: two against four.
        std::uint32_t perRegister = 1, divisor = 1;
        if (((state->optionBits >> 23) & 1) == 0) {
          switch (kind) {
            case 0: break;
            case 1: perRegister = 2; divisor = 2; break;
            case 2:
              perRegister = 2;
              divisor = 4;
              // Swaps bits 0 and 2 and leaves 1 and 3 in place, so mask 3 becomes 6.
              mask = (mask & 0xA) | ((mask & 1) << 2) | ((mask >> 2) & 1);
              break;
            default: raiseBackendErrorInCore(state);
          }
        } else {
          switch (kind) {
            // With bit 23 set every channel has a register to itself, so a plain whole-register
            // move serves all these kinds.
            case 0: case 1: case 5: case 6: case 7: case 8: case 10: case 11: kind = 0; break;
            default: raiseBackendErrorInCore(state);
          }
        }
        const bool load = isLoadAccess(inst->opcode);
        // Vector offset 3 skips 12 channels, which is 6 registers when each holds two.
        const std::uint32_t firstRegister = p[ACCESS_VECTOR_OFFSET] * 4 / perRegister;
        std::uint32_t handled = 0;
        for (std::uint32_t c = 0; c < 4; ++c) {
          if (((mask >> c) & 1) == 0) continue;
          HwArgument promoted = registerArgument(state, REG_TEMPORARY,
                                                 range->firstTemporary + c / perRegister + firstRegister);
          if (load) {
            HwArgument target = inst->destinations[0];
            promoted.dataFormat = target.dataFormat;
            // Loaded channels are laid out densely, by how many were handled so far and not by
            // channel number: mask 12 with divisor 1 puts channel 2 in the first destination
            // register and channel 3 in the next.
            target.registerNumber += handled / divisor;
            copyPromotedChannel(state, block, inst, kind, 1, c, -1, &target, &promoted);
          } else {
            // Stores, unlike loads, choose by channel number: with divisor 1, channel 2 reads
            // source 3 even if channels 0 and 1 are not written.
            std::uint32_t sourceIndex = c / divisor + 1;
            checkBackend(state, sourceIndex < inst->sourceCount);
            promoted.dataFormat = inst->sources[sourceIndex].dataFormat;
            copyPromotedChannel(state, block, inst, kind, 0, c, -1, &promoted, &inst->sources[sourceIndex]);
          }
          ++handled;
        }
      }
    }
    // Must come after the copies, which take their operands from this instruction. A promoted
    // access with an empty mask is dropped without replacement.
    removeInstruction(state, block, inst);
    freeInstruction(state, inst);
    inst = next;
  }
  // Runs once, after the walk, when the block's instruction list is no longer being traversed.
  if (anyAccess) backendCallees().mergePackInstructionsInBlock(state, block, nullptr);
}

}  // namespace vorna
