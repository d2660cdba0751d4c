// Conversion chains: an instruction of a channel-limited opcode that writes some channels of
// a new register and keeps the others from the result of the previous instruction of the
// same opcode absorbs that instruction, reading both instructions' inputs from one register.
#include "vector/passes/ConversionChains.h"

#include <bit>

#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/vector/VectorModel.h"
#include "machineopt/phases/ConversionOpcodes.h"
#include "machineopt/simplify/SimplificationEngine.h"
#include "vector/passes/DotProducts.h"

namespace vorna {

namespace {

// The channel-limited opcodes in the order they are walked; 202 has no limit and is left out.
constexpr std::uint32_t CHAIN_OPCODES[] = {187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198,
                                           199, 200, 201, 203, 204, 205, 206, 207, 208, 209, 210, 211,
                                           212, 213, 214, 215, 216, 217, 218, 219, 220, 221};
constexpr Swizzle IDENTITY_SWIZZLE = 0x688;
// Channels x, x, y, y: a two-channel value read per pair of result channels.
constexpr Swizzle PAIRED_SWIZZLE = 0x240;
constexpr std::uint32_t NO_FORMAT_WORD = 0xFFFFFFFFu;

Swizzle withSelector(Swizzle swizzle, std::uint32_t c, SwizzleSelector s) {
  return (swizzle & ~(7u << (3 * c))) | ((s & 7u) << (3 * c));
}

bool readsPairs(std::uint32_t opcode) { return opcode == 196 || opcode == 197; }

const HwArgument* preservedSourceOf(const HwInstruction* inst) {
  return inst->destinationCount != 0 && inst->preservedSources != nullptr ? inst->preservedSources[0] : nullptr;
}

// The format a source-0 comparison looks at: channel record 0's for an immediate vector.
std::uint32_t sourceZeroFormat(const HwInstruction* inst) {
  const HwArgument& head = inst->sources[0];
  return head.registerType == REG_IMMEDIATE_VECTOR && inst->sourceCount > 1 ? inst->sources[1].dataFormat
                                                                            : head.dataFormat;
}

// The opcode that copies a value of format word f into a register unchanged: the selector
// move for fixed-point vectors, else the conversion of f into itself (none for the formats
// that have no such conversion, and a chain that needs one is left alone).
std::uint32_t gatheringOpcodeFor(const BackendState* state, std::uint32_t formatWord) {
  if (formatWord == FORMAT_PACKED) return HwOpcode::SELECTOR_MOVE;
  return chooseConversionOpcode(state, formatWord, formatWord);
}

// The instruction that defines the preserved source of `inst`, when `inst` is its only reader.
HwInstruction* absorbableDefinition(BackendState* state, HwInstruction* inst) {
  const HwArgument* preserved = preservedSourceOf(inst);
  if (preserved == nullptr) return nullptr;
  HwInstruction* d = findDefiningInstruction(state, preserved->registerType, preserved->registerNumber, nullptr);
  if (d == nullptr || d == inst) return nullptr;
  const RegisterInfo* info = getRegisterInfo(state, preserved->registerType, preserved->registerNumber);
  void* owner = nullptr;
  std::uint32_t kind = 0, index = 0;
  if (info == nullptr || !getSoleUse(state, info, &owner, &kind, &index) || owner != inst ||
      kind != ENTRY_PRESERVED_SOURCE || index != 0)
    return nullptr;
  return d;
}

bool chainQualifies(BackendState* state, const HwInstruction* d, const HwInstruction* inst) {
  if (d->opcode != inst->opcode || !samePredicates(d, inst) || d->destinationCount != 1 ||
      inst->destinationCount != 1 || d->sourceCount == 0 || inst->sourceCount == 0)
    return false;
  const std::uint32_t* pd = vectorParams(state, d);
  const std::uint32_t* pi = vectorParams(state, inst);
  if (pd[VP_NEGATE] != pi[VP_NEGATE] || pd[VP_ABSOLUTE] != pi[VP_ABSOLUTE] ||
      sourceZeroFormat(d) != sourceZeroFormat(inst))
    return false;
  // A source read from the upper register pair is another value than the register read
  // plainly, and the gathering instructions read plainly.
  if ((pd[VP_UPPER_PAIR] & 1u) != 0 || (pi[VP_UPPER_PAIR] & 1u) != 0) return false;
  const std::uint32_t channels = static_cast<std::uint32_t>(std::popcount(inst->writeMasks[0] & 15u)) +
                                 static_cast<std::uint32_t>(std::popcount(d->writeMasks[0] & 15u));
  return channels <= getResultChannelLimit(state, inst);
}

// A pair's selectors must name one of the two halves of its value.
void checkPairSelectors(BackendState* state, const HwInstruction* inst) {
  const Swizzle swizzle = vectorParams(state, inst)[VP_SWIZZLE];
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((inst->writeMasks[0] >> c) & 1) != 0 && swizzleSelector(swizzle, c) > 1) raiseVectorInternalError(state);
}

void mergeVectorSourceChain(BackendState* state, HwInstruction* d, HwInstruction* inst,
                            InstructionWorklist* worklist) {
  OperandMergeChannel plan[4];
  std::uint32_t count = 0;
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((inst->writeMasks[0] >> c) & 1) != 0) plan[count++] = {c, 0, 0};
  OperandMergeMoves moves;
  buildOperandMergeMoves(state, d, inst, 0, plan, count, &moves);
  HwInstruction* const made[2] = {moves.first, moves.second};
  for (HwInstruction* move : made) {
    if (move == nullptr) continue;
    insertInstructionBefore(state, inst->block, move, inst);
    pushInstructionWorklist(state, worklist, move);
  }

  std::uint32_t* pi = vectorParams(state, inst);
  Swizzle swizzle = vectorParams(state, d)[VP_SWIZZLE];
  for (std::uint32_t i = 0; i < count; ++i) swizzle = withSelector(swizzle, plan[i].channel, plan[i].chosen);
  pi[VP_SWIZZLE] = swizzle;
  if (moves.second != nullptr) {
    setSourceArgument(state, inst, 0, &moves.second->destinations[0]);
    for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, inst, r);
  } else if (d->sources[0].registerType == REG_IMMEDIATE_VECTOR) {
    // Every channel of `inst` selects a constant, so the definer's channel records serve both.
    for (std::uint32_t r = 0; r < VECTOR_SOURCE_ARGUMENTS; ++r) copySourceArgument(state, inst, r, d, r);
  } else {
    copySourceArgument(state, inst, 0, d, 0);
  }
  inst->writeMasks[0] |= d->writeMasks[0];
  copyPreservedSource(state, inst, 0, d, 0);
  if (moves.second != nullptr) {
    const RegisterChain* chain = moves.second->destinations[0].registerInfo != nullptr
                                     ? moves.second->destinations[0].registerInfo->chain
                                     : nullptr;
    if (chain != nullptr) moves.second->liveMasks[0] = unionChainReadMasks(state, chain);
  }
}

// The channel of the gathering register for a selector: its own when free, else the lowest
// free run of `width` channels (pairs start on an even channel).
std::uint32_t chooseGatheringChannel(BackendState* state, std::uint32_t selector, std::uint32_t width,
                                     std::uint32_t busy) {
  const std::uint32_t run = (1u << width) - 1;
  if (selector % width == 0 && selector + width <= 4 && ((busy >> selector) & run) == 0) return selector;
  for (std::uint32_t n = 0; n + width <= 4; n += width)
    if (((busy >> n) & run) == 0) return n;
  raiseVectorInternalError(state);
}

// Opcodes with one or two arguments per source. False leaves the pair as it was.
bool mergeRegisterSourceChain(BackendState* state, HwInstruction* d, HwInstruction* inst) {
  const std::uint32_t width = readsPairs(inst->opcode) ? 2 : 1;
  std::uint32_t* pi = vectorParams(state, inst);
  const Swizzle own = pi[VP_SWIZZLE];
  const Swizzle definer = vectorParams(state, d)[VP_SWIZZLE];
  const HwArgument& ownHead = inst->sources[0];
  const HwArgument& definerHead = d->sources[0];
  HwInstruction* gather = nullptr;
  Swizzle merged = definer;
  if (ownHead.registerType == definerHead.registerType && ownHead.registerNumber == definerHead.registerNumber) {
    for (std::uint32_t c = 0; c < 4; ++c)
      if (((inst->writeMasks[0] >> c) & 1) != 0) merged = withSelector(merged, c, swizzleSelector(own, c));
  } else {
    const std::uint32_t formatWord = pi[VP_FORMAT];
    if (formatWord == NO_FORMAT_WORD) return false;
    const std::uint32_t opcode = gatheringOpcodeFor(state, formatWord);
    if (opcode == 0) return false;
    gather = createInstruction(state);
    setOpcode(state, gather, opcode);
    HwArgument t;
    makeTemporaryArgument(state, definerHead.dataFormat, &t);
    setDestination(state, gather, 0, &t);
    setSourceRegister(state, gather, 0, ownHead.registerType, ownHead.registerNumber, definerHead.dataFormat);
    setPreservedSourceRegister(state, gather, 0, definerHead.registerType, definerHead.registerNumber,
                               definerHead.dataFormat);
    std::uint32_t* pg = vectorParams(state, gather);
    pg[VP_FORMAT] = formatWord;
    pg[VP_SWIZZLE] = width == 2 ? PAIRED_SWIZZLE : IDENTITY_SWIZZLE;
    if (opcode == HwOpcode::SELECTOR_MOVE) {
      setSourceRegister(state, gather, 1, REG_IMMEDIATE, 0, FORMAT_WORD);
      pg[VP_SWIZZLE + 1] = IDENTITY_SWIZZLE;
    }
    copyPredicate(state, gather, inst);
    gather->writeMasks[0] = 0;
    std::uint32_t busy = getSourceReadMask(state, d, 0) & 15u;
    SwizzleSelector laneSelectors[2] = {};
    for (std::uint32_t c = 0; c < 4; ++c) {
      if (((inst->writeMasks[0] >> c) & 1) == 0) continue;
      const SwizzleSelector s = swizzleSelector(own, c);
      if (isConstantSelector(s)) {
        merged = withSelector(merged, c, s);
        continue;
      }
      const std::uint32_t selector = width * s;
      const std::uint32_t n = chooseGatheringChannel(state, selector, width, busy);
      for (std::uint32_t w = 0; w < width; ++w) {
        pg[VP_SWIZZLE] = withSelector(pg[VP_SWIZZLE], n + w, s);
        gather->writeMasks[0] |= 1u << (n + w);
        // A paired value's second channel takes the selector too, unless the absorbed
        // instruction writes that channel: its selector there still reads its own half.
        if (c + w < 4 && (w == 0 || ((d->writeMasks[0] >> (c + w)) & 1) == 0))
          merged = withSelector(merged, c + w, n / width);
      }
      busy |= ((1u << width) - 1) << n;
      if (width == 2) laneSelectors[n / 2] = s;
    }
    // The gathering move of 16-bit halves writes lane h (channels 2h and 2h + 1) from the
    // half that selector h names, so each lane's selector also goes to that position.
    if (width == 2)
      for (std::uint32_t h = 0; h < 2; ++h)
        if (((gather->writeMasks[0] >> (2 * h)) & 3u) != 0)
          pg[VP_SWIZZLE] = withSelector(pg[VP_SWIZZLE], h, laneSelectors[h]);
    gather->liveMasks[0] = gather->writeMasks[0] | (getSourceReadMask(state, d, 0) & 15u);
    insertInstructionBefore(state, inst->block, gather, inst);
    setSourceArgument(state, inst, 0, &gather->destinations[0]);
  }
  pi = vectorParams(state, inst);
  pi[VP_SWIZZLE] = merged;
  inst->writeMasks[0] |= d->writeMasks[0];
  copyPreservedSource(state, inst, 0, d, 0);
  return true;
}

struct ChainWalk {
  InstructionWorklist worklist;
};

void mergeWithDefinition(BackendState* state, HwInstruction* inst, void* data) {
  if (inst->block == nullptr) return;
  HwInstruction* d = absorbableDefinition(state, inst);
  if (d == nullptr || d->block == nullptr || !chainQualifies(state, d, inst)) return;
  if (readsPairs(inst->opcode)) checkPairSelectors(state, inst);
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  if ((descriptor.flags0 & OPCODE_VECTOR_SOURCE_GROUPS) != 0) {
    mergeVectorSourceChain(state, d, inst, &static_cast<ChainWalk*>(data)->worklist);
  } else if (!mergeRegisterSourceChain(state, d, inst)) {
    return;
  }
  removeInstruction(state, d->block, d);
  freeInstruction(state, d);
}

}  // namespace

std::uint32_t mergeConversionChains(BackendState* state) {
  ChainWalk walk;
  initInstructionWorklist(&walk.worklist);
  for (std::uint32_t opcode : CHAIN_OPCODES) forEachInstructionOfOpcode(state, opcode, &mergeWithDefinition, &walk);
  processSimplificationWorklist(state, &walk.worklist);
  return 0;
}

}  // namespace vorna
