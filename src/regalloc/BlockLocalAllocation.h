// The block-local register allocation: operands that only a block-local register can hold
// are loaded into one just before the instruction that reads them.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// Vector source s of the instruction reads a 32-bit operand from channel x past channel y
// in a slot that reaches one register pair only. The grouping of sources cannot place
// such an operand in ordinary registers; a block-local register holds it whole.
bool needsBlockLocalSource(BackendState* state, const HwInstruction* inst, std::uint32_t s);

// Gives every such source a block-local register of its block (vector core only).
void allocateBlockLocalRegisters(BackendState* state);

}  // namespace vorna
