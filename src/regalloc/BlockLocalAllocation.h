// The block-local register allocation: short-lived vector values and the operands that
// only a block-local register can hold live in the block-local registers of their block.
#pragma once

#include <cstdint>

#include "machine/BlockLocalRegisters.h"

namespace vorna {

struct BackendState;
struct HwInstruction;

// Vector source s of the instruction reads a 32-bit operand from channel x past channel y
// in a slot that reaches one register pair only. The grouping of sources cannot place
// such an operand in ordinary registers; a block-local register holds it whole.
bool needsBlockLocalSource(BackendState* state, const HwInstruction* inst, std::uint32_t s);
// The same for the operations whose reads of that source the later halving by register
// pairs keeps whole: the source can be read from a block-local register only.
bool mustReadFromBlockLocalRegister(BackendState* state, const HwInstruction* inst, std::uint32_t s);
// The same two rules for source s read as a 32-bit operand whatever its recorded format: a
// 16-bit source that would read a 32-bit copy.
bool wordNeedsBlockLocalSource(BackendState* state, const HwInstruction* inst, std::uint32_t s);
bool mustReadWordFromBlockLocalRegister(BackendState* state, const HwInstruction* inst, std::uint32_t s);

// The swizzle a vector move applies to its source as seen from its destination's
// channels: each written channel c takes the selector at c less the channel offset (x
// below the offset), in the upper register pair when the source's pair bit is set;
// unwritten channels keep their own.
std::uint32_t getEffectiveMoveSwizzle(BackendState* state, const HwInstruction* move);
// The vector move copies its source unchanged: no modifier, and the effective swizzle
// selects each written channel from itself.
bool isIdentityVectorMove(BackendState* state, const HwInstruction* move);

// The whole allocation over the program (vector core only).
void allocateBlockLocalRegisters(BackendState* state);

}  // namespace vorna
