// Merging vector instructions of one opcode that compute a few channels each into one
// instruction that computes the channels of both, and the per-block scheduler that finds
// the pairs.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct DependencyGraph;
struct HwBlock;
struct HwInstruction;

// The copy-back moves that merges made and that still wait to be placed, ended by a null
// entry.
inline constexpr std::uint32_t PENDING_MOVE_CAPACITY = 19;
struct PendingMoves {
  HwInstruction* moves[PENDING_MOVE_CAPACITY + 1] = {};
};

// The gathering moves of the differing source (the first copies the first instruction's
// immediate vector, the second adds the other's channels), and the negated copies of
// predicate comparisons.
struct GatheringRecord {
  HwInstruction* first = nullptr;
  HwInstruction* second = nullptr;
  HwInstruction* negated[2] = {nullptr, nullptr};
};

// Replaces a and b (same opcode, neither in a block) by one instruction that computes a's
// channels and b's side by side, with copy-back moves on `pending`; `differing` is the one
// source in which they read different operands, or -1. Returns the merged instruction, a
// node of the graph in no block, or null (everything as it was) when the merge would cost
// an instruction or make one register hold values that live apart.
HwInstruction* mergeVectorInstructions(BackendState* state, HwBlock* block, HwInstruction* a, HwInstruction* b,
                                       PendingMoves* pending, GatheringRecord* gathering, DependencyGraph* graph,
                                       std::int32_t differing);

bool canMergeWithSameOperands(BackendState* state, const HwInstruction* a, HwInstruction* b);
// The differing source's index in *source.
bool canMergeWithOneDifferingSource(BackendState* state, const HwInstruction* a, HwInstruction* b,
                                    const std::uint32_t* channelCounts, std::uint32_t* source);
bool isConstantVectorSourceFor(BackendState* state, const HwInstruction* inst, std::uint32_t k);
// Whether the instruction's dependency node lies within the reorder window of the block's
// current length.
bool isWithinReorderWindow(BackendState* state, const HwBlock* block, const HwInstruction* inst);

void mergeVectorInstructionsInBlock(BackendState* state, HwBlock* block, void* context);
// One comparison per live predicate of a four-predicate comparison.
void splitFourPredicateComparison(BackendState* state, HwInstruction* inst);
std::uint32_t mergeVectorInstructionsInBlocks(BackendState* state);

}  // namespace vorna
