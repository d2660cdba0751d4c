// The formats the dispatcher encodes itself: branches and returns, the flow-control and
// one-word special instructions, the 32-bit value load, the moves of opcode 163, the
// three-source opcodes 103 and 104, the vector load and store forms, and the small families
// of opcodes 87, 88 and 202.
#pragma once

#include <cstdint>

#include "encoder/InstructionEncoder.h"

namespace vorna {

// The value an OPERAND_CONSTANT operand of the encoder reads; false for a number that names
// no constant.
bool getEncoderConstantValue(std::uint32_t number, std::uint32_t* value);

int encodeBranch(const EncodeCall& call);
int encodeFlowControl(const EncodeCall& call);
int encodeValueLoad(const EncodeCall& call);
int encodeMove(const EncodeCall& call);
int encodeThreeSource(const EncodeCall& call);
int encodeVectorLoadStore(const EncodeCall& call);
int encodeSmallSpecial(const EncodeCall& call);
int encodeOpcode202(const EncodeCall& call);
int encodeOpcode87(const EncodeCall& call);
int encodeOpcode88(const EncodeCall& call);

}  // namespace vorna
