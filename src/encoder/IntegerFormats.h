// The integer arithmetic formats: assembler opcodes 99, 100, 101 and 105 to 110, whose
// sources are read signed or unsigned and, in the 16-bit forms, as a chosen register half.
#pragma once

#include "encoder/InstructionEncoder.h"

namespace vorna {

int encodeOpcode99(const EncodeCall& call);
int encodeOpcode100(const EncodeCall& call);
int encodeOpcode101(const EncodeCall& call);
int encodeOpcode105(const EncodeCall& call);
int encodeOpcode106(const EncodeCall& call);
int encodeOpcode107(const EncodeCall& call);
int encodeOpcode108(const EncodeCall& call);
int encodeOpcode109(const EncodeCall& call);
int encodeOpcode110(const EncodeCall& call);

}  // namespace vorna
