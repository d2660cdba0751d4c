// Spill code of the main allocator: slot addresses of spill accesses, the saves of
// block-local registers around them, the memory accesses that keep a spilled temporary
// in its slot, and the rewriting of secondary results read by the main program.
#pragma once

#include <cstdint>

namespace vorna {

struct AllocatorState;
struct BackendState;
struct HwBlock;
struct HwInstruction;
struct RegisterChain;
struct RegisterGroup;


// The block-local registers at one instruction: bit r of `live` when register r holds a
// value read later, of `format2` when that value was written in data format 2, of
// `flag3` when its defining instruction carries instruction flag 3.
struct BlockLocalLiveSummary {
  std::uint32_t live;
  std::uint32_t format2;
  std::uint32_t flag3;
};

void summarizeBlockLocalRegisters(BackendState* state, const HwInstruction* inst, BlockLocalLiveSummary* summary);

// Source 1 of a spill load or store addresses slot `slot`: a slot constant's register,
// an address load into a fresh temporary, or the immediate slot number.
void setSpillSlotAddress(BackendState* state, AllocatorState* allocator, HwInstruction* access, std::uint32_t slot);

// At the start of the secondary update program: type-2 register `base` becomes the
// address of this instance's part of a per-instance memory area. Answers the immediate
// load (of 0xFFFFFFFF) that later receives the area's size.
HwInstruction* emitPerInstanceAddressSetup(BackendState* state, std::uint32_t base, std::uint32_t small);

// Saves the live block-local registers into fresh temporaries before `first` and
// restores them right after `last`.
void saveType7RegistersAround(BackendState* state, AllocatorState* allocator, const BlockLocalLiveSummary& summary,
                              HwBlock* block, HwInstruction* first, HwInstruction* last);

// The wide form on cores whose block-local bank holds one channel per register.
void saveBlockLocalRegisters(BackendState* state, AllocatorState* allocator, const BlockLocalLiveSummary& summary,
                             HwBlock* block, HwInstruction* first, HwInstruction* last);

// Keeps the temporary (or the run starting at `groupNode`, whose first register it is)
// in spill slots: stores after its writes, loads before its reads.
void insertSpillCode(BackendState* state, AllocatorState* allocator, RegisterGroup* groupNode,
                     std::uint32_t temporary);

}  // namespace vorna
