// Whether a value can stand as an immediate in a source slot of a machine instruction.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// 1 when `value` can be encoded as an immediate in source i of the instruction; for the
// half-word opcode the component selects the 16-bit half the source reads.
bool canEncodeImmediateOperand(BackendState* state, const HwInstruction* inst, std::uint32_t i,
                               std::uint32_t component, std::uint32_t value);

}  // namespace vorna
