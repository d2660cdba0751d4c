// The checks every instruction format runs on its record (allowed bits, operand modifiers,
// partial writes, swizzle operands) and the swizzle and modifier codes several families
// share. All of them report through the encoder context and carry on.
#pragma once

#include <cstdint>

#include "encoder/AsmInstruction.h"
#include "encoder/EncoderContext.h"
#include "encoder/EncoderCore.h"

namespace vorna {

// The identity swizzles of OPERAND_SWIZZLE operands (three bits per channel, x lowest).
constexpr std::uint32_t SWIZZLE_XYZW = 0x688;
constexpr std::uint32_t SWIZZLE_XYZ = 0x88;

// Reports a record with a bit set outside the allowed masks. A disallowed write mask of the
// x channel alone passes; only the tested bits of `modifiers` and `options` count.
void checkInstructionFlags(EncoderContext& ctx, const AsmInstruction& inst,
                           std::uint32_t allowedControl, std::uint32_t allowedModifiers,
                           std::uint32_t allowedOptions);
// Reports operand flags outside `allowed`, and more than one data format where formats are
// allowed at all.
void checkOperandModifiers(EncoderContext& ctx, const AsmInstruction& inst,
                           std::uint32_t operandIndex, std::uint32_t allowed);
// A destination written under a channel mask other than 15 must not be an index register,
// be indexed, or (unless allowed) be an internal register.
void checkPartialWriteDestination(EncoderContext& ctx, const AsmOperand& operand,
                                  std::uint32_t mask, bool internalAllowed);
// True for a plain OPERAND_SWIZZLE operand; anything else is reported.
bool checkSwizzleOperand(const AsmInstruction& inst, std::uint32_t operandIndex,
                         EncoderContext& ctx);
// Reports anything but a plain xyzw (fourChannels) or xyz swizzle operand.
void checkIdentitySwizzle(const AsmInstruction& inst, std::uint32_t operandIndex,
                          bool fourChannels, EncoderContext& ctx);
// Reports a first source that is not a plain register of the first four banks; on revisions
// with errata bit 25 anything but temporary 0.
void checkFirstSourceRegister(EncoderContext& ctx, const AsmOperand& operand,
                              const EncoderCore& target);

// The four-bit code of a swizzle, -1 when no allowed table holds it. With extendedAllowed
// the extended codes are tried after the standard ones and *extended becomes 1 for them.
int encodeSwizzleCode3(std::uint32_t swizzle, bool extendedAllowed, std::uint32_t* extended);
int encodeSwizzleCode4(std::uint32_t swizzle, bool extendedAllowed, std::uint32_t* extended);

// An internal register followed by its swizzle operand, in the first or the second internal
// source position of the format. `words`: low word, high word.
void encodeInternalSourceWithSwizzle(const AsmInstruction& inst, std::uint32_t operandIndex,
                                     bool first, std::uint32_t* words, bool fourChannels,
                                     bool extendedAllowed, EncoderContext& ctx,
                                     const EncoderCore& target);
// Checks a paired-form source's flags against its slot and writes its negate and absolute
// bits. `words`: low word, high word.
void encodePairedSourceModifiers(EncoderContext& ctx, const AsmInstruction& inst,
                                 std::uint32_t operandIndex, std::uint32_t slot,
                                 bool formatAllowed, bool absoluteAllowed, std::uint32_t* words);

}  // namespace vorna
