// Moving single instructions whose inputs are fixed for the whole program into the
// secondary update program, which computes them once.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// 1 when the instruction was moved (or, in a dry run, would be).
std::uint32_t tryHoistToSecondaryProgram(BackendState* state, HwInstruction* inst, bool dryRun,
                                         bool checkPreservedSource);
// The move without the source checks; 0 when the secondary registers would overflow.
std::uint32_t hoistInstructionToSecondaryProgram(BackendState* state, HwInstruction* inst, bool dryRun);

}  // namespace vorna
