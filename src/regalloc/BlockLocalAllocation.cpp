// The block-local register allocation of the vector core.
//
// A 32-bit vector operand that a slot reads from channel x past channel y spans two
// register pairs, and a slot that reaches one pair can take it only from a block-local
// register (the 128-bit internal registers). Each such operand gets an operand load
// marker (opcode 261) just before its reader, which the reader reads instead; readers
// further down the block share the load while its register still holds the operand.
// The markers take registers in a linear scan over the block, and at the block's end they
// become vector moves into those registers.
#include "regalloc/BlockLocalAllocation.h"

#include <bit>

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/OperandEditing.h"
#include "machine/RedBlackTree.h"
#include "machine/Swizzle.h"
#include "regalloc/BlockLocalAssignment.h"
#include "regalloc/BlockLocalVectorVariant.h"
#include "regalloc/RegisterGroupBuilding.h"
#include "regalloc/SourceGroupTables.h"
#include "vector/model/VectorModel.h"

namespace vorna {

namespace {

constexpr std::uint32_t MAX_VECTOR_SOURCES = 4;
constexpr std::uint32_t ARGUMENTS_PER_SOURCE = 5;
// The register-use sets track eight block-local registers.
constexpr std::uint32_t MAX_BLOCK_LOCAL_REGISTERS = 8;

bool isInnerOpcodeForm(const HwInstruction* inst) {
  return inst->opcode == HwOpcode::VECTOR_TEST && inst->params != nullptr && paramWords(inst)[22] == 1;
}

std::uint32_t blockLocalRegistersOf(const HwArgument* argument) {
  if (argument == nullptr || argument->registerType != REG_BLOCK_LOCAL ||
      argument->registerNumber >= MAX_BLOCK_LOCAL_REGISTERS)
    return 0;
  return 1u << argument->registerNumber;
}

// The block-local registers the block already names; the loads keep off them.
std::uint32_t registersInUse(const HwBlock* block) {
  std::uint32_t used = 0;
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      used |= blockLocalRegistersOf(&inst->destinations[d]);
      if (inst->preservedSources != nullptr) used |= blockLocalRegistersOf(inst->preservedSources[d]);
    }
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i) used |= blockLocalRegistersOf(&inst->sources[i]);
  }
  return used;
}

// A load is shared only for an operand whose value no index can reach: a plain register.
bool isShareableOperand(const HwArgument& head) {
  return !head.isIndexed() && head.registerType != REG_ARRAY_ELEMENT &&
         head.registerType != REG_ARRAY_IMMEDIATE && head.registerType != REG_IMMEDIATE_VECTOR &&
         head.registerType != REG_NO_CHANNELS;
}

// The dot products read their channels whatever their result's live channels are, so
// what they read here is what the grouping of sources will find. The channel-wise
// arithmetic reads a source's channels through its result's: a 32-bit result is halved
// into register pairs by the width conversion, each half reading one pair of every
// source, so only a result of another format leaves a source that spans both pairs.
bool readsWideSourceWhole(const HwInstruction* inst) {
  switch (inst->opcode) {
    case HwOpcode::VECTOR_MULTIPLY: case HwOpcode::VECTOR_ADD: case HwOpcode::VECTOR_FRACTION:
    case HwOpcode::VECTOR_MINIMUM:
      return inst->destinationCount == 1 && inst->destinations[0].dataFormat != FORMAT_WORD;
    default:
      return inst->opcode >= HwOpcode::VECTOR_DOT_PRODUCT && inst->opcode <= HwOpcode::VECTOR_CLIP_DOT_PRODUCT;
  }
}

// A register operand, or an immediate vector some channel of which is no immediate (a
// hardware constant or a register), which the grouping treats as registers.
bool isLoadableOperand(const HwInstruction* inst, std::uint32_t s) {
  const HwArgument& head = inst->sources[ARGUMENTS_PER_SOURCE * s];
  switch (head.registerType) {
    case REG_BLOCK_LOCAL: case REG_NO_CHANNELS: case REG_IMMEDIATE: return false;
    case REG_IMMEDIATE_VECTOR:
      for (std::uint32_t c = 1; c < ARGUMENTS_PER_SOURCE; ++c) {
        const std::uint32_t type = inst->sources[ARGUMENTS_PER_SOURCE * s + c].registerType;
        if (type != REG_IMMEDIATE && type != REG_IMMEDIATE_VECTOR) return true;
      }
      return false;
    default: return true;
  }
}

// One block-local register during the scan: the load it holds, the last instruction that
// reads it, and whether a later reader of the same operand may still read it.
struct RegisterState {
  HwInstruction* load;
  HwInstruction* lastReader;
  bool shareable;
};

struct BlockScan {
  BackendState* state;
  HwBlock* block;
  std::uint32_t registerCount;
  std::uint32_t usable;  // registers the block does not name already
  RegisterState registers[MAX_BLOCK_LOCAL_REGISTERS];
  OperandTupleMap* loads;  // operand to register number + 1
};

bool isFreeAt(const RegisterState& r, const HwInstruction* inst) {
  return r.load == nullptr || instructionPosition(r.lastReader) < instructionPosition(inst);
}

// Among the free registers: one never used in the block, else the one read longest ago,
// so that loads stay shareable as long as the registers allow.
std::int32_t chooseRegister(const BlockScan& scan, const HwInstruction* inst, std::uint32_t taken) {
  std::int32_t best = -1;
  for (std::uint32_t r = 0; r < scan.registerCount; ++r) {
    if (!((scan.usable >> r) & 1) || ((taken >> r) & 1) || !isFreeAt(scan.registers[r], inst)) continue;
    if (scan.registers[r].load == nullptr) return static_cast<std::int32_t>(r);
    if (best < 0 || instructionPosition(scan.registers[r].lastReader) < instructionPosition(scan.registers[best].lastReader))
      best = static_cast<std::int32_t>(r);
  }
  return best;
}

// The load that still holds the operand in its register, or -1.
std::int32_t findSharedLoad(const BlockScan& scan, const HwArgument& head) {
  if (!isShareableOperand(head)) return -1;
  const std::uint32_t found = lookupOperandTupleMap(scan.loads, 1, &head);
  if (found == 0) return -1;
  const RegisterState& r = scan.registers[found - 1];
  if (r.load == nullptr || !r.shareable || !isSameArgument(&r.load->sources[0], &head)) return -1;
  return static_cast<std::int32_t>(found - 1);
}

// An operand load marker of vector source s placed before the instruction: it copies the
// source's operand into block-local register r in the source's format, identity swizzle.
HwInstruction* createOperandLoad(BackendState* state, HwInstruction* inst, std::uint32_t s, std::uint32_t r) {
  HwInstruction* load = createInstruction(state);
  setOpcode(state, load, HwOpcode::OPERAND_LOAD_MARKER);
  insertInstructionBefore(state, inst->block, load, inst);
  std::uint32_t* words = paramWords(load);
  words[0] = SWIZZLE_XYZW;
  words[12] = paramWords(inst)[12 + s];
  for (std::uint32_t a = 0; a < ARGUMENTS_PER_SOURCE; ++a)
    copySourceArgument(state, load, a, inst, ARGUMENTS_PER_SOURCE * s + a);
  setDestinationRegister(state, load, 0, REG_BLOCK_LOCAL, r, FORMAT_WORD);
  load->writeMasks[0] = 0;
  load->liveMasks[0] = 0;
  return load;
}

// The written registers end the loads that hold them as operands.
void forgetOverwrittenOperands(BlockScan& scan, const HwInstruction* inst) {
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const HwArgument& key = inst->destinations[d];
    if (!isShareableOperand(key)) continue;
    const std::uint32_t found = lookupOperandTupleMap(scan.loads, 1, &key);
    if (found != 0) scan.registers[found - 1].shareable = false;
  }
}

void loadWideSources(BlockScan& scan, HwInstruction* inst) {
  BackendState* state = scan.state;
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  if (!readsWideSourceWhole(inst) || !(descriptor.flags0 & OPCODE_VECTOR_SOURCE_GROUPS) || inst->params == nullptr ||
      isRestrictedGradientInstruction(state, inst))
    return;
  std::uint32_t wide[MAX_VECTOR_SOURCES];
  std::uint32_t channels[MAX_VECTOR_SOURCES];
  std::uint32_t count = 0;
  for (std::uint32_t s = 0; s < MAX_VECTOR_SOURCES && ARGUMENTS_PER_SOURCE * s + 4 < inst->sourceCount; ++s) {
    if (!isLoadableOperand(inst, s) || !needsBlockLocalSource(state, inst, s)) continue;
    std::uint32_t read = 0;
    getSourceReadChannels(state, inst, s, nullptr, &read);
    wide[count] = s;
    channels[count] = read & 15;
    ++count;
  }
  if (count == 0) return;
  // Every wide source gets its register first, so that a lack of registers leaves the
  // instruction untouched (the grouping of sources then reports it).
  std::int32_t chosen[MAX_VECTOR_SOURCES];
  bool fresh[MAX_VECTOR_SOURCES];
  std::uint32_t taken = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    const HwArgument& head = inst->sources[ARGUMENTS_PER_SOURCE * wide[k]];
    chosen[k] = findSharedLoad(scan, head);
    fresh[k] = false;
    for (std::uint32_t j = 0; j < k && chosen[k] < 0; ++j)
      if (fresh[j] && isSameArgument(&inst->sources[ARGUMENTS_PER_SOURCE * wide[j]], &head) &&
          isShareableOperand(head))
        chosen[k] = chosen[j];
    if (chosen[k] >= 0) {
      taken |= 1u << chosen[k];
      continue;
    }
    chosen[k] = chooseRegister(scan, inst, taken);
    if (chosen[k] < 0) return;
    fresh[k] = true;
    taken |= 1u << chosen[k];
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    const auto r = static_cast<std::uint32_t>(chosen[k]);
    RegisterState& held = scan.registers[r];
    const std::uint32_t a = ARGUMENTS_PER_SOURCE * wide[k];
    if (fresh[k]) {
      held.load = createOperandLoad(state, inst, wide[k], r);
      held.shareable = isShareableOperand(inst->sources[a]);
      if (held.shareable) insertIntoOperandTupleMap(state, scan.loads, 1, &inst->sources[a], r + 1);
    }
    held.lastReader = inst;
    held.load->writeMasks[0] |= channels[k];
    held.load->liveMasks[0] |= channels[k];
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t a = ARGUMENTS_PER_SOURCE * wide[k];
    setSourceRegister(state, inst, a, REG_BLOCK_LOCAL, static_cast<std::uint32_t>(chosen[k]), FORMAT_WORD);
    for (std::uint32_t c = 1; c < ARGUMENTS_PER_SOURCE; ++c) resetSourceArgument(state, inst, a + c);
  }
}

void allocateInBlock(BackendState* state, HwBlock* block, void*) {
  BlockScan scan{};
  scan.state = state;
  scan.block = block;
  scan.registerCount = state->core->internalRegisterCount < MAX_BLOCK_LOCAL_REGISTERS
                           ? state->core->internalRegisterCount
                           : MAX_BLOCK_LOCAL_REGISTERS;
  // The loads hold 32-bit operands.
  scan.usable = ((1u << scan.registerCount) - 1) & WIDE_OPERAND_BLOCK_LOCAL_REGISTERS & ~registersInUse(block);
  for (HwInstruction* inst = scan.usable != 0 ? block->firstInstruction : nullptr; inst; inst = inst->blockNext) {
    if (inst->opcode == HwOpcode::OPERAND_LOAD_MARKER) continue;
    if (scan.loads == nullptr && (getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS))
      scan.loads = createOperandTupleMap(state);
    if (scan.loads == nullptr) continue;
    loadWideSources(scan, inst);
    forgetOverwrittenOperands(scan, inst);
    // A block-local register holds no value across an instruction that keeps its order.
    if (mustKeepOrder(state, inst))
      for (RegisterState& r : scan.registers) r.shareable = false;
  }
  if (scan.loads != nullptr) destroyOperandTupleMap(state, scan.loads);
  lowerBlockMarkers(state, &VECTOR_BLOCK_LOCAL_VARIANT, block);
}

}  // namespace

bool mustReadFromBlockLocalRegister(BackendState* state, const HwInstruction* inst, std::uint32_t s) {
  return readsWideSourceWhole(inst) && !isRestrictedGradientInstruction(state, inst) &&
         needsBlockLocalSource(state, inst, s);
}

bool needsBlockLocalSource(BackendState* state, const HwInstruction* inst, std::uint32_t s) {
  if (s >= MAX_VECTOR_SOURCES || inst->params == nullptr || isInnerOpcodeForm(inst) ||
      !canAdjustSourceSwizzles(state, inst))
    return false;
  if (paramWords(inst)[12 + s] != FORMAT_WORD || ((getVectorOpcodeSourceMask(inst->opcode) >> s) & 1)) return false;
  std::uint32_t read = 0;
  getSourceReadChannels(state, inst, s, nullptr, &read);
  read &= 15;
  return read != 0 && LOWEST_CHANNEL[read] == 0 && HIGHEST_CHANNEL[read] == 2;
}

std::uint32_t getEffectiveMoveSwizzle(BackendState* state, const HwInstruction* move) {
  const std::uint32_t* words = vectorParams(state, move);
  const std::uint32_t offset = words[VP_CHANNEL_OFFSET];
  const bool upperPair = (words[VP_UPPER_PAIR] & 1) != 0;
  std::uint32_t swizzle = SWIZZLE_XYZW;
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (((move->writeMasks[0] >> c) & 1) == 0) continue;
    std::uint32_t selector = c < offset ? 0 : swizzleSelector(words[VP_SWIZZLE], c - offset);
    if (upperPair && selector < 2) selector += 2;
    swizzle = (swizzle & ~(7u << (3 * c))) | selector << (3 * c);
  }
  return swizzle;
}

bool isIdentityVectorMove(BackendState* state, const HwInstruction* move) {
  const std::uint32_t* words = vectorParams(state, move);
  if (words[VP_NEGATE] != 0 || words[VP_ABSOLUTE] != 0) return false;
  const std::uint32_t swizzle = getEffectiveMoveSwizzle(state, move);
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((move->writeMasks[0] >> c) & 1) != 0 && swizzleSelector(swizzle, c) != c) return false;
  return true;
}

void allocateBlockLocalRegisters(BackendState* state) {
  if (!hasCoreFeature(state->core, 27)) return;
  for (HwFunction* f = state->firstFunction; f; f = f->next) runOnEachBlock(state, f, &allocateInBlock, 0);
}

}  // namespace vorna
