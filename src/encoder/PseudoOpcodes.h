// The rewriting of the encoder's pseudo-opcodes into base opcodes: the test pseudo-opcodes
// before anything else, the scalar ones just before dispatch. Both work on the encoder's
// own copy of the record.
#pragma once

#include "encoder/AsmInstruction.h"
#include "encoder/EncoderContext.h"
#include "encoder/EncoderCore.h"

namespace vorna {

// Opcodes 170-175 and 184-185 become the test form of opcode 169 or 164. False (and the
// record untouched) for any other opcode.
bool expandTestPseudoOpcode(AsmInstruction& inst);

// Rewrites a scalar pseudo-opcode into its base opcode; other opcodes stay as they are.
// Input that the rewrite cannot take is reported and rewritten all the same.
void expandScalarPseudoOpcode(const EncoderCore& target, AsmInstruction& inst,
                              EncoderContext& ctx);

}  // namespace vorna
