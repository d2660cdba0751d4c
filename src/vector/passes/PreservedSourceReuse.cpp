// Reuse of preserved-source values: an instruction that writes some channels over the
// result of an instruction with the same operation and operands becomes a vector move of
// the channels that the earlier instruction computes already.
#include "vector/passes/PreservedSourceReuse.h"

#include "machine/BackendCallees.h"
#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/vector/VectorModel.h"
#include "machine/vector/VectorSources.h"
#include "machineopt/simplify/VectorMoveFolding.h"
#include "vector/passes/DuplicateChannels.h"

namespace vorna {

namespace {

// Looks, for an instruction that preserves an earlier result, at the instruction that defined that
// result. If both perform the same operation on matching operands, under the same predicates and
// in the same block, and each written channel is already computed by the definer, a vector move
// with a fitting swizzle takes the instruction's place. A block is swept again after its cleanup
// steps until a sweep rewrites nothing. The operand comparison is also usable from outside, and it
// may exchange two sources of its second instruction, a change that stays even if the reuse is
// then given up.
constexpr std::uint32_t INCLUDE_CALL_BLOCKS = 1;

// The same register read in another format is a different operand, so the format has to agree as
// well.
bool sameArgumentAndFormat(const HwArgument& a, const HwArgument& b) {
  return isSameArgument(&a, &b) && a.dataFormat == b.dataFormat;
}

bool isReadFreely(const HwArgument& record) {
  return record.registerType == REG_IMMEDIATE || record.registerType == REG_HARDWARE_CONSTANT;
}

// Whether the channel records of two immediate vectors differ in what either reads.
// Every record is compared, each with its own channel's selector where only one side
// reads it.
bool immediateSourcesDiffer(BackendState* state, const HwInstruction* a, const HwInstruction* b, std::uint32_t k) {
  const std::uint32_t* pa = vectorParams(state, a);
  const std::uint32_t* pb = vectorParams(state, b);
  // Records are compared raw, so sources of unequal format count as different at once.
  if (pa[VP_FORMAT + k] != pb[VP_FORMAT + k]) return true;
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
  for (std::uint32_t r = 0; r < 4; ++r) {
    const std::uint32_t index = head + 1 + r;
    const HwArgument& ra = a->sources[index];
    const HwArgument& rb = b->sources[index];
    // Neither side has a record of its own for this channel, so there is nothing to compare.
    if (ra.registerType == REG_IMMEDIATE_VECTOR && rb.registerType == REG_IMMEDIATE_VECTOR) continue;
    const bool readA = getSourceReadMask(state, a, index) != 0;
    const bool readB = getSourceReadMask(state, b, index) != 0;
    // Records read by both sides must match, and records read by neither are ignored. One read by
    // a single side counts as a difference unless it is an immediate or hardware constant, or that
    // side's selector for the channel is a constant; a temporary read only by a, for example,
    // makes the sources differ.
    if (readA && readB) {
      if (!sameArgumentAndFormat(ra, rb)) return true;
    } else if (readA != readB) {
      const HwArgument& record = readA ? ra : rb;
      const Swizzle swizzle = readA ? pa[VP_SWIZZLE + k] : pb[VP_SWIZZLE + k];
      if (!isReadFreely(record) && !isConstantSelector(swizzleSelector(swizzle, r))) return true;
    }
  }
  return false;
}

std::uint32_t countOnce(BackendState* state, const HwInstruction* a, const HwInstruction* b, std::uint32_t* count) {
  const std::uint32_t sources = getVectorSourceCount(state, a);
  // The source count stands for no difference. With three sources of which 0 and 2 differ, the
  // count is 2 and the result 2; with none differing, they are 0 and 3.
  std::uint32_t last = sources;
  *count = 0;
  for (std::uint32_t k = 0; k < sources; ++k) {
    const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
    bool differs;
    if (a->sources[head].registerType == REG_IMMEDIATE_VECTOR && b->sources[head].registerType == REG_IMMEDIATE_VECTOR)
      differs = immediateSourcesDiffer(state, a, b, k);
    else
      differs = getSourceReadMask(state, a, head) != 0 && getSourceReadMask(state, b, head) != 0 &&
                !sameArgumentAndFormat(a->sources[head], b->sources[head]);
    if (differs) {
      ++*count;
      last = k;
    }
  }
  return last;
}

// Negate and absolute words alternate, hence the stride of two per source. The operand count does
// not look at them, so without this check x + y and x - y written with a negated source would pass
// as the same.
bool sameModifiers(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  const std::uint32_t* pa = vectorParams(state, a);
  const std::uint32_t* pb = vectorParams(state, b);
  const std::uint32_t count = getVectorSourceCount(state, a);
  for (std::uint32_t k = 0; k < count; ++k)
    if (pa[VP_NEGATE + 2 * k] != pb[VP_NEGATE + 2 * k] || pa[VP_ABSOLUTE + 2 * k] != pb[VP_ABSOLUTE + 2 * k])
      return false;
  return true;
}

// The instruction defining inst's preserved source when it may stand in for inst.
HwInstruction* reusableDefiner(BackendState* state, HwInstruction* inst) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  const std::uint32_t vector = OPCODE_VECTOR_SOURCE_GROUPS | OPCODE_VECTOR_FORMAT;
  // Both descriptor bits are needed, as the code below reads vector parameters and source groups.
  if ((descriptor.flags0 & vector) != vector || inst->destinationCount != 1) return nullptr;
  if (inst->preservedSources == nullptr || inst->preservedSources[0] == nullptr) return nullptr;
  const HwArgument* preserved = inst->preservedSources[0];
  if (preserved->registerType != REG_TEMPORARY) return nullptr;
  std::uint32_t index = 0;
  HwInstruction* definer = findDefiningInstruction(state, preserved->registerType, preserved->registerNumber, &index);
  // The preserved value must be the sole destination of a different instruction in this block,
  // with the same opcode, predicates and shared parameters; otherwise its channels need not equal
  // what inst would compute.
  if (definer == nullptr || definer == inst || definer->block != inst->block || definer->opcode != inst->opcode ||
      index != 0 || definer->destinationCount != 1 || !samePredicates(inst, definer) ||
      !vectorParamsEqualExceptSources(state, inst, definer))
    return nullptr;
  std::uint32_t count = 0;
  // May leave the definer's first two sources exchanged, which is harmless for a commutable
  // opcode. The modifiers are compared afterwards so that they are checked in the final source
  // order.
  countDifferingSources(state, inst, definer, &count, 1);
  if (count != 0 || !sameModifiers(state, inst, definer)) return nullptr;
  return definer;
}

bool reuseDefinerValues(BackendState* state, HwInstruction* inst) {
  HwInstruction* definer = reusableDefiner(state, inst);
  if (definer == nullptr) return false;
  ChannelMap map;
  // One written channel without a counterpart in the definer rejects the whole instruction; inst
  // has not been touched up to here.
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (((inst->writeMasks[0] >> c) & 1) == 0) continue;
    if (!findChannelComputingSame(state, c, definer, inst, &map.channels[c])) return false;
  }
  Swizzle swizzle = 0;
  // Three bits per channel: sources 1, 1, 2, 3 give 1 + 8 + 128 + 1536 = 1673, so channels 0 and 1
  // both read the definer's channel 1.
  for (std::uint32_t c = 0; c < 4; ++c) swizzle |= map.channels[c] << (3 * c);
  const HwArgument& value = definer->destinations[0];
  HwInstruction* move =
      cloneAsVectorMove(state, inst, REG_TEMPORARY, value.registerNumber, value.dataFormat, swizzle);
  // The move takes over the destination before inst is freed, and is placed beside it while inst
  // still marks the position.
  transferDestinationArgument(state, move, 0, inst, 0);
  HwBlock* block = inst->block;
  insertInstructionAfter(state, block, move, inst);
  removeInstruction(state, block, inst);
  freeInstruction(state, inst);
  // Folding is tried only after inst is gone and the move is in its final place.
  tryFoldInstructionIntoNeighbours(state, move, 0);
  return true;
}

bool isInSecondaryProgram(const BackendState* state, const HwBlock* block) {
  // Without a secondary program the answer is false, whatever function owns the block.
  return state->secondaryUpdateFunction != nullptr && owningFunction(block) == state->secondaryUpdateFunction;
}

void reuseInBlock(BackendState* state, HwBlock* block, void*) {
  std::uint32_t changed = 0;
  reusePreservedSourceValuesInBlock(state, block, &changed);
}

}  // namespace

bool vectorParamsEqualExceptSources(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  const std::uint32_t* pa = vectorParams(state, a);
  const std::uint32_t* pb = vectorParams(state, b);
  // Words below the channel offset belong to single sources; the upper-pair bits are
  // compared with the rest, since a source read from the other register pair is another
  // operand.
  for (std::uint32_t w = VP_UPPER_PAIR; w < VECTOR_PARAM_WORDS; ++w)
    if (pa[w] != pb[w]) return false;
  return true;
}

std::uint32_t countDifferingSources(BackendState* state, const HwInstruction* a, HwInstruction* b,
                                    std::uint32_t* count, std::uint32_t allowCommute) {
  // Both instructions must have the same number of source arguments, since they are compared index
  // by index.
  if (a->sourceCount != b->sourceCount) raiseVectorInternalError(state);
  const std::uint32_t last = countOnce(state, a, b, count);
  if (allowCommute == 0 || *count <= 1 || getVectorSourceCount(state, b) < 2 || !isCommutableVectorOpcode(b))
    return last;
  // The exchange is made on b itself and kept if it leaves at most one difference. For a reading
  // x, y and b reading y, x the first count is 2, the second 0, and b stays as x, y.
  swapVectorSources(state, b, 0, b, 1);
  std::uint32_t swappedCount = 0;
  const std::uint32_t swappedLast = countOnce(state, a, b, &swappedCount);
  if (swappedCount <= 1) {
    *count = swappedCount;
    return swappedLast;
  }
  // Exchanging did not help, so b gets its original order back and the first count stands.
  swapVectorSources(state, b, 0, b, 1);
  return last;
}

void reusePreservedSourceValuesInBlock(BackendState* state, HwBlock* block, std::uint32_t* changed) {
  *changed = 0;
  for (;;) {
    bool rewrote = false;
    for (HwInstruction* inst = block->firstInstruction; inst != nullptr;) {
      // Taken first because a successful reuse frees inst.
      HwInstruction* next = inst->blockNext;
      if (reuseDefinerValues(state, inst)) rewrote = true;
      inst = next;
    }
    // A clean sweep ends the loop; *changed keeps the 1 set by an earlier round.
    if (!rewrote) return;
    const BlockStep eliminateRedundant = backendCallees().eliminateRedundantInstructionsInBlock;
    // Runs before and after the duplicate channel removal, so that leftovers of both the moves and
    // that removal are gone before the next sweep. Blocks of the secondary program skip the
    // channel removal.
    eliminateRedundant(state, block, nullptr);
    if (!isInSecondaryProgram(state, block)) removeDuplicateChannelsInBlock(state, block);
    *changed = 1;
    eliminateRedundant(state, block, nullptr);
  }
}

std::uint32_t reusePreservedSourceValues(BackendState* state) {
  // The per-block changed flag is dropped by the adapter, and the result is 0 either way.
  forEachBlock(state, nullptr, &reuseInBlock, INCLUDE_CALL_BLOCKS, nullptr);
  return 0;
}

}  // namespace vorna
