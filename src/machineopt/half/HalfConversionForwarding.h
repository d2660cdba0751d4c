// Forwarding of conversions into and out of 16-bit halves: a pack, unpack, half select or
// 16-bit copy whose every reader can read the converted value directly is removed, each
// reader reading the conversion's source instead.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;
struct InstructionWorklist;

// Each entry answers 1 when the conversion was removed. The result flag (optional) is set
// when a reader became a move; the worklist (optional) receives every rewritten reader.
std::uint32_t forwardConversionStep(BackendState* state, HwInstruction* inst, std::uint32_t* resultFlag);
std::uint32_t forwardConversionIntoUsers(BackendState* state, HwInstruction* inst, std::uint32_t* resultFlag);
std::uint32_t forwardHalfPack(BackendState* state, HwInstruction* inst, std::uint32_t* resultFlag);
std::uint32_t forwardHalfPackAndRemove(BackendState* state, HwInstruction* inst, std::uint32_t* resultFlag,
                                       InstructionWorklist* worklist);
std::uint32_t forwardHalfSelect(BackendState* state, HwInstruction* inst, std::uint32_t* resultFlag,
                                InstructionWorklist* worklist);
std::uint32_t forwardHalfOperation(BackendState* state, HwInstruction* inst, std::uint32_t* resultFlag,
                                   InstructionWorklist* worklist);
// Hardware constant 45 (two 16-bit ones) read as a 32-bit value becomes 52 (1.0); 48
// (zero) stays; both in the 32-bit format with component 0.
void widenHalfConstantSource(BackendState* state, HwInstruction* inst, std::uint32_t i);

}  // namespace vorna
