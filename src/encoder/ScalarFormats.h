// The scalar floating-point formats of cores without the vector forms: the arithmetic
// opcodes (0 to 2, 4 to 7, 11 to 16, 207) and opcodes 19, 196 and 199.
#pragma once

#include "encoder/InstructionEncoder.h"

namespace vorna {

int encodeScalarArithmetic(const EncodeCall& call);
int encodeOpcode196(const EncodeCall& call);
int encodeOpcode199(const EncodeCall& call);
int encodeOpcode19(const EncodeCall& call);

}  // namespace vorna
