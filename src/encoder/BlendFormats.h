// The blend and selection formats, whose operation is chosen by selector operands.
#pragma once

#include "encoder/InstructionEncoder.h"

namespace vorna {

int encodeOpcode89(const EncodeCall& call);
int encodeOpcode225(const EncodeCall& call);
int encodeOpcode226(const EncodeCall& call);
int encodeOpcodes90To97(const EncodeCall& call);
// Opcodes 98 and 244.
int encodeOpcode98(const EncodeCall& call);

}  // namespace vorna
