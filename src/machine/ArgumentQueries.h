// Questions about what an operand holds: program-wide constants and the register kinds
// that vector rewrites must leave in place.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;

// Whether the operand (without index register) holds a value fixed for the whole program:
// immediates, immediate vectors, hardware constants and elements of constant-backed
// register arrays. Temporaries computed by the secondary update program count once the
// chains can name their definition; until then they are not claimed.
bool isProgramConstantOperand(BackendState* state, const HwArgument* argument);
// Whether the operand or its index register is an internal register (type 7) or an
// element of a register array backed by kind 0 or 4.
bool isType7OrSpecialArrayArgument(BackendState* state, const HwArgument* argument);

}  // namespace vorna
