// Partial writes of results that span a register pair (opcodes 191 to 201): widening the
// write, widening the register's last writer, or a move of the pair onto itself.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// Per-instruction callback; sets *changed when it rewrites something.
void fixPartialVectorWrite(BackendState* state, HwInstruction* inst, std::uint32_t* changed);
// A one-destination instruction's destination group starts one register lower.
std::uint32_t lowerDestinationGroup(BackendState* state, HwInstruction* inst);
// The source group starting at argument `source` starts one register lower when its
// alignment asks for it; 1 when it moved.
std::uint32_t lowerSourceGroup(BackendState* state, HwInstruction* inst, std::uint32_t source);

}  // namespace vorna
