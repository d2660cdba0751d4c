// Whether a temporary's whole life fits a block-local register: one definition, its reads
// later in the same block, and nothing between them that must keep its order.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// The temporary has one destination definition and only source uses after it in the same
// block, each operand may be a block-local register, no use is a gradient instruction the
// state restricts, and no instruction between the definition and the last use has
// ordering effects. Unless `skipRunCheck`, a temporary linked in a register run is refused.
// firstOut and lastOut (either may be null) receive the definition and the last use (the
// definition when nothing reads it).
bool isBlockLocalCandidate(BackendState* state, std::uint32_t temporary, HwInstruction** firstOut,
                           HwInstruction** lastOut, bool skipRunCheck);

}  // namespace vorna
