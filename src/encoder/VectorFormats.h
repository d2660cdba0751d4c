// The register-pair operand fields and write masks of the vector forms, and the vector
// arithmetic and move formats built on them.
#pragma once

#include <cstdint>

#include "encoder/AsmInstruction.h"
#include "encoder/EncoderContext.h"
#include "encoder/EncoderCore.h"
#include "encoder/InstructionEncoder.h"

namespace vorna {

// Operand `operandIndex` as a register-pair field of `width` bits and limit `mask`, shifted
// into the low word, with the bank of `slot`. Register numbers are halved; special
// registers, constants and immediates are not.
void encodeVectorOperand(EncoderContext& ctx, const AsmInstruction& inst, bool bankArg,
                         std::uint32_t extensionBit, std::uint32_t* lowWord,
                         std::uint32_t* highWord, std::uint32_t width, std::uint32_t shift,
                         std::uint32_t mask, std::uint32_t slot, std::uint32_t operandIndex,
                         const EncoderCore& target);
// The same with the whole field as its limit.
void encodeVectorOperandFull(EncoderContext& ctx, const AsmInstruction& inst, bool bankArg,
                             std::uint32_t extensionBit, std::uint32_t* lowWord,
                             std::uint32_t* highWord, std::uint32_t width, std::uint32_t shift,
                             std::uint32_t slot, std::uint32_t operandIndex,
                             const EncoderCore& target);

// The four-bit mask field of a vector destination written in data format 0 (two channels
// per pair), 1 (four per pair) or 2 (whole pair). With allowFull a whole unindexed register
// keeps its mask as it is.
std::uint32_t encodeVectorWriteMask(EncoderContext& ctx, const AsmOperand& operand,
                                    std::uint32_t writeMask, std::uint32_t format,
                                    bool allowFull);

// An unindexed operand of the first four banks or an internal register.
bool isWholeRegisterOperand(const AsmOperand& operand);

// The codes of the three-source format's source swizzles (table 0, 1, 2 for sources 0, 1,
// 2), -1 for a swizzle the table lacks.
int encodeThreeSourceSwizzle(std::uint32_t table, std::uint32_t swizzle);

int encodeVectorThreeSource(const EncodeCall& call);
int encodeVectorTwoSource(const EncodeCall& call);
int encodeVectorMove(const EncodeCall& call);
int encodeOpcodes261To264(const EncodeCall& call);

}  // namespace vorna
