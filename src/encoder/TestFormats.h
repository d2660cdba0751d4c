// The test forms of the encoder: the operation whose result is tested into a predicate or
// a register, and the test form of opcode 242 of cores without the vector forms.
#pragma once

#include <cstdint>

#include "encoder/InstructionEncoder.h"

namespace vorna {

// The class and code of an opcode's test form on `target`; false when it has none.
bool findTestOperation(const EncoderCore& target, std::uint32_t opcode, std::uint32_t* testClass,
                       std::uint32_t* code);

int encodeTestInstruction(const EncodeCall& call);
int encodeOpcode242(const EncodeCall& call);

}  // namespace vorna
