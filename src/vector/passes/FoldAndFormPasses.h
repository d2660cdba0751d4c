// Passes that rewrite single vector instructions, or an instruction and the one that fills
// the rest of its result, into forms the hardware takes.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;

std::uint32_t foldConstantChannelWrites(BackendState* state);
std::uint32_t foldCopiesIntoOpcode155(BackendState* state);
std::uint32_t convertOpcode184ForOpcode173Users(BackendState* state);
std::uint32_t convertHalfOpcode166(BackendState* state);
std::uint32_t enforceHardwareWriteMasks(BackendState* state);
// Makes the write of destination d exact where the hardware writes more channels than the
// instruction asks, moving what must survive through a new vector move after it.
void isolateWideWrite(BackendState* state, HwBlock* block, HwInstruction* inst, std::uint32_t d);

}  // namespace vorna
