// Output-write placement of fragment programs (the feedback point after which every
// output is final) and the two phase-point tests.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;

// Flag word A bits: the primary output's further arrays.
inline constexpr std::uint32_t STATE_FURTHER_OUTPUT_11 = 1u << 11;
inline constexpr std::uint32_t STATE_FURTHER_OUTPUT_12 = 1u << 12;
inline constexpr std::uint32_t STATE_FURTHER_OUTPUT_14 = 1u << 14;

// Pipeline entry for a fragment program: splits the program at the point after which its
// outputs are final and records where each output is delivered.
void placeOutputWrites(BackendState* state);
// True when a feedback point is set and the block post-dominates the feedback block.
bool isBlockAfterFeedbackPoint(BackendState* state, const HwBlock* block);
// True when a split point is set and the split block's one successor dominates the block.
bool isBlockAfterSplitPoint(BackendState* state, const HwBlock* block);
// True when the split block's successor holds an instruction or is not an exit block
// (false without a split block).
bool hasCodeAfterSplitPoint(BackendState* state);

}  // namespace vorna
