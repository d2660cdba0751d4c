// Re-expressing a single addition or multiply-add as a dual instruction (opcode 26) that
// runs one of its units, for the general optimiser of the back end.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// The operand rule of a dual instruction's source slot (0 to 2) for an operand of the
// register type (as bound) and index register type.
bool isDualSlotRegisterAllowed(BackendState* state, std::uint32_t slot, std::uint32_t registerType,
                               std::uint32_t indexType);

// The eleven template words and the source map of one conversion attempt.
struct DualConversionTemplate {
  std::uint32_t words[11];
};
struct DualConversionSourceMap {
  std::int32_t slots[3];  // the instruction's source each slot takes, or -1
};

// One attempt: 1 when the instruction has been replaced by a dual built from the template
// and map (and freed), 0 when nothing changed.
bool tryConvertToDual(BackendState* state, HwInstruction* inst, const DualConversionTemplate& parameterTemplate,
                      const DualConversionSourceMap& map);

// An addition (on cores with the second slot layout) or a multiply-add whose addend is a
// plain read of internal register 0 becomes a dual instruction in the same place. 1 when
// replaced: the instruction is freed and must not be touched again.
bool convertToDualInstruction(BackendState* state, HwInstruction* inst);

}  // namespace vorna
