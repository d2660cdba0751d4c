// The memory load and store format (assembler opcodes 123 to 146).
#pragma once

#include "encoder/InstructionEncoder.h"

namespace vorna {

int encodeMemoryAccess(const EncodeCall& call);

}  // namespace vorna
