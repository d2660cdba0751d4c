// The colouring of one allocation mode: iterations of graph building and colouring until
// every node has a colour, answered by a try without hints, larger register budgets or
// spilling, and the finishing that writes the colours into the program.
#pragma once

#include <cstdint>

namespace vorna {

struct AllocatorBankInputs;
struct AllocatorState;
struct BackendState;
struct SpillArea;

// The host options that let colouring grow a budget before it spills.
inline constexpr std::uint32_t OPTION_INCREASE_TEMPS_BEFORE_SPILLING = 0x10000003u;
inline constexpr std::uint32_t OPTION_INCREASE_PAS_BEFORE_SPILLING = 0x10000004u;

// Flag word A: the secondary update program is coloured. Flag word B: the main program is.
inline constexpr std::uint32_t STATE_SECONDARY_COLOURED = 1u << 27;
inline constexpr std::uint32_t STATE2_MAIN_COLOURED = 1u << 6;

// The register counts the banks are made from, as the state holds them.
AllocatorBankInputs readAllocatorBankInputs(const BackendState* state);

// Mode 0: every function but the secondary update program; mode 1: that program.
void colourProgram(BackendState* state, SpillArea* spillArea, std::uint32_t mode);

// The temporary-register count "Increase temps before spilling" grows to: 124 less the
// larger of the input registers and the type-2 registers, made even.
std::uint32_t increasedTemporaryLimit(std::uint32_t inputRegisters, std::uint32_t type2Registers);

// One pass over the uncoloured list choosing nodes to spill; an empty choice ends the
// compile with out-of-registers.
void chooseSpillNodes(BackendState* state, AllocatorState* allocator);

}  // namespace vorna
