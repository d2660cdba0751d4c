// Questions about what an operand holds: program-wide constants and the register kinds
// that vector rewrites must leave in place.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwInstruction;
struct RegisterChain;

// Whether the unindexed operand holds a value fixed for the whole program: immediates,
// immediate vectors, hardware constants, elements of constant-backed register arrays and
// temporaries defined by the secondary update program or by the constant bank.
bool isProgramConstantOperand(BackendState* state, const HwArgument* argument);
// Whether the operand or its index register is an internal register (type 7) or an
// element of a register array backed by kind 0 or 4.
bool isType7OrSpecialArrayArgument(BackendState* state, const HwArgument* argument);

// The chain's definition lies in the secondary update program or the constant bank.
bool isChainDefinedInSecondaryProgram(BackendState* state, const RegisterChain* chain);
// Whether the register is defined or used outside the block (array elements always,
// internal registers never; a register without a chain counts as used elsewhere).
bool isArgumentUsedOutsideBlock(BackendState* state, const HwArgument* argument, const HwBlock* block);
// The first operand that answers decides: a destination other than a temporary or
// predicate, or a special register among the preserved sources and sources, gives true; a
// destination indexed by a special register gives false.
bool touchesSpecialRegisters(BackendState* state, const HwInstruction* inst);
bool isDirectRegisterOperand(BackendState* state, const HwInstruction* inst, const HwArgument* argument);
bool isSpecialMoveSource(const HwInstruction* inst);

}  // namespace vorna
