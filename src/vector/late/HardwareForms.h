// Lowering of the opcodes that have no encoding of their own into their hardware forms,
// once every operand names a hardware register.
#pragma once

#include <cstdint>

#include "machine/HardwareConstantBank.h"

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;

// Per-block callback; the argument is not read.
void lowerToHardwareForms(BackendState* state, HwBlock* block, void* argument);
// Folds an opcode-127 addition into the opcode-13 product that computes its first term.
std::uint32_t foldAddIntoDotProduct(BackendState* state, HwBlock* block, HwInstruction* inst);
// The cheaper form of opcodes 151, 153, 155, 165 and 167 when fewer channels are written.
std::uint32_t narrowVectorOpcode(BackendState* state, HwInstruction* inst);
// Moves the z and w channels of an immediate-vector source 0 into source 1.
void splitImmediateSourceZW(BackendState* state, HwInstruction* inst);
// Opcodes 188, 191, 200, 203 and 204, whose 32-bit source 0 outside the block-local registers
// is encoded as one register pair: once lowered they reach its x and y only (a read of z or w
// has become the two-pair form).
bool readsOneWordPairOfSource0(std::uint32_t opcode);
void lowerVectorMove(BackendState* state, HwInstruction* inst);

}  // namespace vorna
