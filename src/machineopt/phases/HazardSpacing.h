// Hazard spacing in layout order: while a block-local value is live, the instruction two
// slots back carries the hazard synchronisation flag, and branch targets start at even
// slots. Walked over the program as it will be laid out.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;
struct LayoutWalker;

// Instruction flags read and written here.
inline constexpr std::uint32_t INST_HAZARD_SYNC = 1u << 5;
inline constexpr std::uint32_t INST_NEEDS_HAZARD_SYNC = 1u << 18;

// The walk's position in bytes from the layout base; one slot is 8 bytes.
struct HazardLayout {
  std::uint32_t base;
  std::uint32_t position;
};

// Block callbacks: the position after the block, from the position before it. The walker's
// context must be a HazardLayout.
std::uint32_t padLayoutHazardsInBlock(BackendState* state, HwBlock* block, std::uint32_t position,
                                      LayoutWalker* walker);
std::uint32_t padLayoutHazardsPaired(BackendState* state, HwBlock* block, std::uint32_t position,
                                     LayoutWalker* walker);
void countLayoutControlTransfer(BackendState* state, LayoutWalker* walker, std::uint32_t opcode,
                                std::int32_t* label, std::int32_t predicate, std::uint32_t negate,
                                std::uint32_t mark, std::uint32_t reserved);
void alignLayoutLabel(BackendState* state, LayoutWalker* walker, std::int32_t label, std::uint32_t mark);
std::uint32_t isMovableIntoHazardSlot(BackendState* state, const HwInstruction* inst);
std::uint32_t needsNoControlSeparator(BackendState* state, const HwInstruction* inst, LayoutWalker* walker);

// Walks the whole program (every function but the secondary-update one, then that one)
// with the callbacks above, the block callback chosen by the core.
void padLayoutHazards(BackendState* state);

}  // namespace vorna
