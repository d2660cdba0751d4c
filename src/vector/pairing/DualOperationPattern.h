// The operation pattern that encodes a dual instruction's units: the immediate operand the
// encoder writes for opcode 26, built from the parameter words.
#pragma once

#include <cstdint>

namespace vorna {

// The pattern of the dual parameter block `words` (DUAL_PARAMETER_WORD_COUNT words); false
// when the encoder has no code for the operands, units or feeds the words name.
bool findDualOperationPattern(const std::uint32_t* words, std::uint32_t* pattern);

}  // namespace vorna
