// The expansion handlers of opcodes 24, 252 and 253, which translation may produce but
// which have no hardware encoding of their own.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// The vector subsystem's form of opcode 252, used on cores with feature bit 27.
using VectorFloatToInteger = void (*)(BackendState* state, HwInstruction* inst, void* context);

void expandOpcode24(BackendState* state, HwInstruction* inst);
// Without a vector form on a core that needs one, the back end stops.
void expandOpcode252(BackendState* state, HwInstruction* inst, VectorFloatToInteger vectorForm);
void expandOpcode253(BackendState* state, HwInstruction* inst);

}  // namespace vorna
