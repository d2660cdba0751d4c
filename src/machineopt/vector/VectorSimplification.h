// The clean-up of fixed-point pack and blend instructions: the per-block peephole pass,
// the sinking of single-channel packs below joins, and the blend and pack rewrites other
// passes share.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;
struct InstructionWorklist;

// Non-zero when the block changed; `needsCopyPropagation` asks the caller to propagate
// copies in the block.
std::uint32_t simplifyVectorInstructionsInBlock(BackendState* state, HwBlock* block,
                                                std::uint32_t* needsCopyPropagation);
// Replaces the per-predecessor single-channel packs feeding a join by one pack after it;
// non-zero when a join was rewritten.
std::uint32_t sinkPacksBelowJoins(BackendState* state);
// Opcode 119 only. `needsRerun` asks the caller to run the block's pack pre-pass again.
std::uint32_t simplifyBlendInstruction(BackendState* state, HwInstruction* inst,
                                       std::uint32_t* needsCopyPropagation, std::uint32_t* needsRerun);
// The blend becomes a copy of source i where its format allows; 1 when it changed.
std::uint32_t turnBlendIntoMove(BackendState* state, HwInstruction* inst, std::uint32_t i,
                                std::uint32_t* needsCopyPropagation);
// The simplification engine's step of opcode 119: the blend rewrites, then the step of
// the move or single-channel pack it became; 1 when that step changed the program.
std::uint32_t simplifyBlendStep(BackendState* state, HwInstruction* inst, InstructionWorklist* worklist);
// A pack (63 or 74) that only copies channels onto themselves becomes a move; 1 on success.
std::uint32_t foldIdentityPack(BackendState* state, HwInstruction* inst);

}  // namespace vorna
