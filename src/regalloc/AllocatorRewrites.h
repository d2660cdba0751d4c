// Rewrites that bring the program into the shape the main allocator colours: fresh
// temporaries for values that must stand in a register array's place, untied
// source/destination pairs, joins as edge moves, exact single-channel moves, and the
// final addresses of spill accesses.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;

// Instruction flags the allocator gives a meaning.
inline constexpr std::uint32_t INST_ALLOCATOR_COPY = 0x8;         // a copy the allocator made
inline constexpr std::uint32_t INST_SPILL_ACCESS = 0x100;         // a spill load or store
inline constexpr std::uint32_t INST_UNTRACKED_OPERANDS = 0x800;  // operands raise no high-water mark

// The address of slot s in a spill area of n slots: the stride in words above bit 18,
// the byte offset below.
inline std::uint32_t encodeSpillSlotAddress(std::uint32_t slotCount, std::uint32_t slot) {
  return (slotCount << 18) | (slot << 2);
}

// An opcode-255 output write of the post-feedback block hands its value to the array
// element through a fresh temporary copied at the end of the feedback block.
void copyGroupedOperand(BackendState* state, HwInstruction* inst);
// Gives the run of required links around the temporary's register group fresh
// temporaries, copied from the old ones where each array element takes effect (at the
// main function's exit with `atMainExit`). `nextElement`, when given, receives the
// element index at which a walk over the array continues.
void copyImplicitGroupMember(BackendState* state, std::uint32_t temporary, std::uint32_t* nextElement,
                             bool atMainExit);
// Instructions whose destination 1 must share source 0's register read and write one
// fresh temporary.
void untieSourceAndDestination(BackendState* state, HwBlock* block);
// A join becomes one move at the end of each predecessor (a new block on an edge from a
// block with several successors); the join is freed. A source that another join of the
// block writes is first copied to a fresh register there, so the block's joins may be
// lowered in any order.
void lowerJoinToEdgeMoves(BackendState* state, HwInstruction* join);
// Every join of the block, in the order of its list of joins.
void lowerBlockJoinsToEdgeMoves(BackendState* state, HwBlock* block);
// On cores without vector forms, a move whose live mask is one channel takes a
// single-channel form with an exact write mask.
void convertSingleChannelMoves(BackendState* state, HwBlock* block);
// An immediate slot number of a spill access becomes its address in an area of
// `slotCount` slots.
void encodeSpillAccessAddress(BackendState* state, HwInstruction* inst, std::uint32_t slotCount);

}  // namespace vorna
