// The pack formats that convert values between data formats: the register-pair form of
// cores with the vector forms and the scalar form of the others.
#pragma once

#include <cstdint>

#include "encoder/InstructionEncoder.h"

namespace vorna {

// The destination and source data formats of a vector pack opcode (302 to 355).
void getVectorPackFormats(std::uint32_t opcode, std::uint32_t* destination,
                          std::uint32_t* source);

int encodeVectorPack(const EncodeCall& call);
int encodeScalarPack(const EncodeCall& call);

}  // namespace vorna
