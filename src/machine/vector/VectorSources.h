// Vector source values, comparison and copies: what a five-record vector source holds,
// whether two sources read the same value, and moving sources between instructions with
// their parameter words.
#pragma once

#include <cstdint>

#include "machine/vector/VectorModel.h"

namespace vorna {

// Constant values. The source's modifiers are not applied.
bool getConstantChannelValue(BackendState* state, const HwInstruction* inst, std::uint32_t k, std::uint32_t c,
                             std::uint32_t* valueOut);
bool isConstantVectorSource(BackendState* state, const HwInstruction* inst, std::uint32_t k);
bool sourceEqualsConstantInAllChannels(BackendState* state, const HwInstruction* inst, std::uint32_t k,
                                       std::uint32_t value);
// Source k becomes an immediate vector with the value in every channel (a format-1
// value is taken as 16 bits); swizzle, modifiers and upper-pair flag stay.
void setVectorSourceToConstant(BackendState* state, HwInstruction* inst, std::uint32_t k, std::uint32_t value);
bool isProgramConstantVectorSource(BackendState* state, const HwInstruction* inst, std::uint32_t k);
bool vectorSourceUsesSpecialRegister(BackendState* state, const HwInstruction* inst, std::uint32_t k);

// Comparison.
bool vectorSourcesEqual(BackendState* state, const HwInstruction* a, std::uint32_t i, const HwInstruction* b,
                        std::uint32_t j, bool ignoreNegate, bool ignoreSwizzle);
bool isCommutableVectorOpcode(const HwInstruction* inst);
// The source positions (bit k) at which the opcode can encode a negate and an absolute
// modifier; opcodes 183-185 decide by their inner opcode.
struct ModifierPositions {
  std::uint32_t negate;
  std::uint32_t absolute;
};
ModifierPositions modifierPositionsOf(std::uint32_t opcode, std::uint32_t innerOpcode);

// Copies and exchanges.
// Source i of `to` takes over source j of `from` (whose records are left empty).
void copyVectorSource(BackendState* state, HwInstruction* to, std::uint32_t i, HwInstruction* from,
                      std::uint32_t j, bool withModifiers);
// Copies only the argument records; `from` keeps its own.
void copyVectorSourceArguments(BackendState* state, HwInstruction* to, std::uint32_t i, const HwInstruction* from,
                               std::uint32_t j);
bool swapVectorSources(BackendState* state, HwInstruction* a, std::uint32_t i, HwInstruction* b, std::uint32_t j);
// Exchanges sources i and j when their modifiers (and, when asked, their swizzles) stay
// encodable at the new positions; false leaves the instruction unchanged.
bool commuteVectorSources(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t j,
                          bool checkSwizzles);

}  // namespace vorna
