// Forwarding format conversions into their users: every reader of a single-channel pack,
// a channel-3 broadcast or a complement reads the unconverted value itself, and the
// conversion goes.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;
struct InstructionWorklist;

// The block pre-pass of the pack and blend clean-up; non-zero when the block changed.
// `needsCopyPropagation` is set when a rewrite asks the caller to propagate copies.
std::uint32_t simplifyPacksInBlock(BackendState* state, HwBlock* block, std::uint32_t* needsCopyPropagation);
// A single-channel pack whose readers all take its source directly is removed; 1 then.
std::uint32_t forwardSingleChannelPack(BackendState* state, HwInstruction* pack);
// The simplification engine's step of the packs: the forwarding of an unpredicated
// single-channel pack; users whose opcode changes go on the worklist. 1 when removed.
std::uint32_t forwardSingleChannelPackStep(BackendState* state, HwInstruction* pack, InstructionWorklist* worklist);
// A pack broadcasting channel 3 of a value, read only as a blend factor, is removed and
// its readers take channel 3 of the value; 1 then.
std::uint32_t removeChannel3Broadcast(BackendState* state, HwInstruction* pack);

}  // namespace vorna
