// Repeat merging: offset loads (opcode 33) whose immediate offsets step by their own step
// become one load with several destinations and a repeat count.
#include "regalloc/RepeatMerging.h"

#include "machine/ArgumentQueries.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionPosition.h"
#include "machine/OperandEditing.h"
#include "support/StableSort.h"

namespace vorna {

namespace {

// Indices of the operand and parameter words this pass reads and writes: the immediate offset is
// source 1, and the rest are positions in the load's parameter words.
constexpr std::uint32_t OFFSET_SOURCE = 1;
constexpr std::uint32_t STEP_WORD = 4;
constexpr std::uint32_t COUNT_WORD = 2;
constexpr std::uint32_t FINISHED_WORD = 8;
// Upper bound on the destinations of one merged load, filler destinations included.
constexpr std::uint32_t MAX_REPEAT = 16;

std::uint32_t offsetOf(const HwInstruction* inst) { return inst->sources[OFFSET_SOURCE].registerNumber; }
std::uint32_t stepOf(const HwInstruction* inst) { return paramWords(inst)[STEP_WORD]; }

// Callers subtract in 64 bits and pass the difference here, so unsigned operands neither wrap nor
// lose their sign when narrowed to int.
int signOf(long long v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Every source but the offset, in source order.
int compareOtherSources(const HwInstruction* a, const HwInstruction* b) {
  // Only the sources both loads have are compared; if those agree, the load with fewer sources
  // sorts first.
  const std::uint32_t n = a->sourceCount < b->sourceCount ? a->sourceCount : b->sourceCount;
  for (std::uint32_t s = 0; s < n; ++s) {
    if (s == OFFSET_SOURCE) continue;
    if (const int c = compareArguments(&a->sources[s], &b->sources[s])) return c;
  }
  return signOf(static_cast<long long>(a->sourceCount) - b->sourceCount);
}

bool isInSecondaryProgram(const BackendState* state, const HwInstruction* inst) {
  return state->secondaryUpdateFunction != nullptr && inst->block != nullptr &&
         inst->block->function == state->secondaryUpdateFunction;
}

}  // namespace

// True for an offset load whose immediate offset plus four times the register base offset exceeds
// 3. With a base offset of 0, offset 3 is refused and 4 accepted; with a base offset of 1, even
// offset 0 passes. The sum is 64-bit, so a large offset cannot wrap to a small one.
bool isMergeableOffsetLoad(BackendState* state, const HwInstruction* inst) {
  if (inst->opcode != HwOpcode::MEMORY_ACCESS) return false;
  checkBackend(state, inst->sourceCount > 3 && inst->sources[1].registerType == REG_IMMEDIATE &&
                          inst->sources[3].registerType == REG_IMMEDIATE);
  return std::uint64_t{inst->sources[1].registerNumber} + 4ull * state->registerBaseOffset > 3;
}

// The offset is compared after everything that must match for a merge, so loads that can merge lie
// next to each other with ascending offsets. The position breaks ties between equal offsets,
// earliest first.
int compareRepeatCandidates(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  if (a->block != b->block) return signOf(static_cast<long long>(a->block->id) - b->block->id);
  if (const int c = comparePredicates(a, b)) return c;
  if (const int c = compareInstructionParams(state, a, b)) return c;
  if (const int c = compareOtherSources(a, b)) return c;
  if (offsetOf(a) != offsetOf(b)) return offsetOf(a) < offsetOf(b) ? -1 : 1;
  return signOf(static_cast<long long>(instructionPosition(a)) - instructionPosition(b));
}

// Collects the loads into an array before changing anything, because merging removes and frees
// instructions. Absorbed loads become null in the array, so neither loop touches them again.
void mergeRepeatedInstructions(BackendState* state) {
  // 1. The candidates, sorted.
  std::uint32_t count = 0;
  for (ListLink* link = state->opcodeLists[HwOpcode::MEMORY_ACCESS].head; link; link = link->next) ++count;
  if (count == 0) return;
  HwInstruction** entries = allocateBackendArray<HwInstruction*>(state, count);
  std::uint32_t filled = 0;
  for (ListLink* link = state->opcodeLists[HwOpcode::MEMORY_ACCESS].head; link; link = link->next) {
    HwInstruction* inst = instructionOfOpcodeLink(link);
    checkBackend(state, inst->opcode == HwOpcode::MEMORY_ACCESS && filled < count && inst->block != nullptr &&
                            inst->sourceCount > OFFSET_SOURCE && inst->params != nullptr);
    entries[filled++] = inst;
  }
  checkBackend(state, filled == count);
  stableSort(entries, entries + count, [state](const HwInstruction* a, const HwInstruction* b) {
    return compareRepeatCandidates(state, a, b) < 0;
  });

  // 2. Each remaining candidate absorbs the loads of the following steps.
  for (std::uint32_t i = 0; i < count; ++i) {
    HwInstruction* a = entries[i];
    if (a == nullptr) continue;
    if (touchesSpecialRegisters(state, a) || !isMergeableOffsetLoad(state, a) ||
        (hasCoreFeature(state->core, 27) && stepOf(a) <= 3))
      continue;
    std::uint32_t merged = 1;
    std::uint32_t base = offsetOf(a);
    const std::uint32_t step = stepOf(a);
    for (std::uint32_t j = i + 1; j < count && merged < MAX_REPEAT; ++j) {
      HwInstruction* b = entries[j];
      if (b == nullptr) continue;
      // Equal keys are adjacent after the sort, so the first mismatch ends the run.
      if (b->block != a->block || comparePredicates(a, b) != 0 || compareInstructionParams(state, a, b) != 0 ||
          compareOtherSources(a, b) != 0)
        break;
      // A load of the same offset stays in the array and gets its own turn as the outer candidate.
      if (offsetOf(b) == base) continue;
      checkBackend(state, offsetOf(b) > base);
      const std::uint32_t distance = offsetOf(b) - base;
      // The zero test guards the modulo. An offset between two steps is passed over, since a later
      // one may still fit.
      if (step == 0 || distance % step != 0) continue;
      const std::uint32_t steps = distance / step;
      // Offsets only grow from here, so no later load can be nearer. With step 4 and offsets 16,
      // 20 and 28, 20 is one step on; 28 is then two steps from 20, so a filler stands for 24 and
      // the repeat count becomes 4.
      if (steps > 2) break;
      if (steps == 2) {
        // Bridging a gap takes two destinations, the filler and the real one, so at most 14 may be
        // in use to stay within 16.
        if (merged > 14 || isInSecondaryProgram(state, a)) break;
        // The missing step is loaded into a register nothing reads.
        setDestinationCount(state, a, merged + 1);
        setDestinationRegister(state, a, merged, REG_TEMPORARY, newTemporary(state), a->destinations[0].dataFormat);
        ++merged;
      }
      // The destination must exist before b's register, write mask and live mask move into its
      // slot.
      setDestinationCount(state, a, merged + 1);
      transferDestinationArgument(state, a, merged, b, 0);
      if (b->preservedSources != nullptr && b->preservedSources[0] != nullptr) {
        copyPreservedSource(state, a, merged, b, 0);
        setPreservedSource(state, b, 0, nullptr);
      }
      a->writeMasks[merged] = b->writeMasks[0];
      a->liveMasks[merged] = b->liveMasks[0];
      // The merged load takes the earlier of the two positions, so b's result is not written later
      // than before. This must happen while b is still in the block, since b marks the insertion
      // point.
      if (instructionPosition(b) < instructionPosition(a)) {
        HwBlock* block = a->block;
        removeInstruction(state, block, a);
        insertInstructionBefore(state, block, a, b);
      }
      base = offsetOf(b);
      removeInstruction(state, b->block, b);
      freeInstruction(state, b);
      entries[j] = nullptr;
      // Includes the filler, if one was added, so it is also the next free destination index.
      merged = a->destinationCount;
    }
    // 3. Finished, merged or not.
    paramWords(a)[FINISHED_WORD] = 1;
    paramWords(a)[COUNT_WORD] = merged;
  }
  freeBackendBlock(state, entries);
}

}  // namespace vorna
