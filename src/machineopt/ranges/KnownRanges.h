// Simplification by known value ranges within a block: a value that cannot be negative
// needs no absolute value and fails every "is negative" test, and the minimum with 1.0 or
// the maximum with 0 of a value already in that range is the value itself.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;

// The two facts tracked per temporary, one bit per temporary each.
struct KnownRangeFacts {
  std::uint32_t* nonNegative;
  std::uint32_t* atMostOne;
  std::uint32_t temporaryCount;
};

// Sets or clears the two facts of every temporary destination of the instruction.
void recordDestinationRanges(BackendState* state, KnownRangeFacts* facts, const HwInstruction* inst,
                             bool nonNegative, bool atMostOne);
void simplifyKnownRangesInBlock(BackendState* state, HwBlock* block);

}  // namespace vorna
