// Register groups of instruction operands and the channels destinations really write.
#include "machine/OperandRegisterGroups.h"

#include "machine/BackendError.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"

namespace vorna {

namespace {

// Parameter words of the sampling opcodes' destination groups.
constexpr std::uint32_t SAMPLING_GROUP_COUNT_WORD = 24;
constexpr std::uint32_t SAMPLING_FIRST_GROUP_WORD = 25;

}  // namespace

bool hasDestinationFormatConstraint(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  if (descriptor.flags0 & OPCODE_VECTOR_FORMAT) {
    if (inst->opcode == 183 && i < 4) return false;
    checkBackend(state, i < inst->destinationCount);
    return inst->destinations[i].dataFormat != FORMAT_PACKED;
  }
  if (descriptor.flags0 & OPCODE_SAMPLING_GROUPS) {
    const std::uint32_t* words = paramWords(inst);
    checkBackend(state, words != nullptr);
    const std::uint32_t groups = words[SAMPLING_GROUP_COUNT_WORD];
    std::uint32_t first = 0;
    for (std::uint32_t k = 0; k < groups; ++k) {
      const std::uint32_t* group = words + SAMPLING_FIRST_GROUP_WORD + 4 * k;
      if (i < first + group[0]) return group[3] != 0;
      first += group[0];
    }
    raiseBackendErrorInCore(state);
  }
  return false;
}

}  // namespace vorna
