// Integer multiply expansion into 16 x 16-bit multiply-adds, and the builders of memory
// loads and stores whose access width follows the value's data format.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwInstruction;

inline constexpr std::uint32_t NO_PREDICATE_REGISTER = 0xFFFFFFFFu;

// Inserts, before `before` in the block, the steps of a 32 x 32-bit multiply: the lower
// word into `low` and the upper word (signed with `isSigned`) into `high`, either of them
// optional. Only the final instructions carry the predicate. Returns the last inserted.
HwInstruction* expandIntegerMultiply(BackendState* state, HwBlock* block, HwInstruction* before,
                                     const HwArgument* low, const HwArgument* high, std::uint32_t predicate,
                                     bool negate, const HwArgument* a, const HwArgument* b, bool isSigned);
// The same for a * b + 1, the carry of the lower word reaching the upper word.
HwInstruction* expandIntegerMultiplyPlusOne(BackendState* state, HwBlock* block, HwInstruction* before,
                                            const HwArgument* low, const HwArgument* high, std::uint32_t predicate,
                                            bool negate, const HwArgument* a, const HwArgument* b, bool isSigned);

// The access size in bytes of a value of the data format.
std::uint32_t memoryAccessSize(BackendState* state, std::uint32_t dataFormat);
HwInstruction* appendMemoryLoad(BackendState* state, HwBlock* block, const HwArgument* address,
                                const HwArgument* destination);
HwInstruction* appendMemoryStore(BackendState* state, HwBlock* block, const HwArgument* address,
                                 const HwArgument* value);

}  // namespace vorna
