// Replacing blends of opcodes 120 and 123 that write a packed value with a live fourth
// channel by blends with one selector set each (opcodes 119 and 121).
#pragma once

#include <cstdint>

#include "machine/HwOpcode.h"

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwInstruction;

// Both insert the replacement in front of the instruction; the caller removes and frees it.
void splitPackedOpcode120(BackendState* state, HwInstruction* inst);
void splitPackedOpcode123(BackendState* state, HwInstruction* inst);

// In front of the instruction: a blend writing a new temporary of the operand's format
// under the mask that folds the blend's combine step into the operand.
void makeCombinedOperandTemporary(BackendState* state, HwInstruction* inst, const HwArgument* operand,
                                  std::uint32_t writeMask, HwArgument* out);
// In front of the instruction: a new temporary holding the operand's fourth channel in
// every channel.
void replicateAlphaOperand(BackendState* state, HwInstruction* inst, const HwArgument* operand, HwArgument* out);

struct PackedSplitRow {
  std::uint32_t opcode;
  void (*split)(BackendState* state, HwInstruction* inst);
};
inline constexpr PackedSplitRow PAIR_SPLIT_TABLE[] = {
    {HwOpcode::TWO_SOURCE_BLEND, splitPackedOpcode120},
    {HwOpcode::OPCODE_123_UNNAMED, splitPackedOpcode123},
};

}  // namespace vorna
