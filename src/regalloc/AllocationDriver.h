// The register allocation step of the back-end pipeline: the preparation passes in their
// order, the colouring of the main and the secondary update program, and the layout of
// the spill area with the final address of every spill slot.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct ConstantChannel;
struct HwInstruction;

// Local to one allocation: what the spill code made, completed once the slot count is final.
struct SpillArea {
  // The immediate load that receives the area's size; null until the first slot is made
  // under the per-instance memory option.
  HwInstruction* sizeInstruction;
  std::uint32_t sizeFitsSixteenBits;
  // Set while every access addresses its slot by an immediate.
  std::uint32_t immediateAddressing;
  std::uint32_t slotConstantCount;
  ConstantChannel** slotConstants;  // one per slot, in slot order; freed by the driver
  // Spill loads and stores, linked through their worklist links.
  HwInstruction* accessHead;
  HwInstruction* accessTail;
  // Address loads of slots without a constant, linked the same way.
  HwInstruction* addressHead;
  HwInstruction* addressTail;
};

// Flag word B: registers are allocated; predicates are.
inline constexpr std::uint32_t STATE2_REGISTERS_ALLOCATED = 1u << 0;
inline constexpr std::uint32_t STATE2_PREDICATES_ALLOCATED = 1u << 9;
// Errata bits that forbid addressing spill slots by immediates.
inline constexpr std::uint32_t ERRATA_NO_IMMEDIATE_SPILL_ADDRESSES = 0x800100u;
inline constexpr std::uint32_t MAX_IMMEDIATE_SPILL_SLOTS = 14;

void allocateRegisters(BackendState* state);

// Liveness after colouring. It deletes spill loads whose value no instruction reads (a
// vector source may name a temporary in a channel its swizzle never selects) together with
// their address loads; the address list then keeps only the loads still in the program.
void recomputeLivenessAfterColouring(BackendState* state, SpillArea* area);

// Steps after colouring: fixes the slot count (made even under immediate addressing) and
// writes every slot address into the constants, accesses, address loads and the size
// instruction; then marks the registers allocated. Frees the slot constants.
void layOutSpillArea(BackendState* state, SpillArea* area);

}  // namespace vorna
