// The texture sample format (assembler opcodes 111 to 122) of both kinds of core.
#pragma once

#include "encoder/InstructionEncoder.h"

namespace vorna {

int encodeTextureSample(const EncodeCall& call);

}  // namespace vorna
