// The operand side of block-local allocation on the vector core: which slots of a vector
// instruction read or write block-local values and in which formats, and how sources of
// the 16-bit format that sit beside block-local operands become encodable.
#pragma once

#include <cstdint>

#include "machine/vector/RewritePlans.h"

namespace vorna {

struct BackendState;
struct BlockLocalAllocationContext;
struct HwInstruction;

// The slots of the instruction. The destination `destination` (-1 none) and the vector
// sources of `sourceMask` (bit k for source k) stand for the value under check: they
// count as not block-local with their own formats. Other arguments count as block-local
// (format 0) when they name a block-local register or a listed candidate.
void collectOperandFormats(BackendState* state, const BlockLocalAllocationContext* context, const HwInstruction* inst,
                           std::int32_t destination, std::uint32_t sourceMask, SlotFormatList* list);

// Makes the instruction's other sources encodable beside block-local operands: a 16-bit
// source that is not block-local next to 32-bit ones is read from a 32-bit copy of its
// value kept in a secondary register. `formatOneMask` (may be null; bit k for source k)
// loses the sources that were served. Check mode changes only the list, the mask and
// the reservation, which grows by the secondary-register channels the copies would take.
bool legalizeVectorSources(BackendState* state, BlockLocalAllocationContext* context, std::uint32_t* reservation,
                           SlotFormatList* list, HwInstruction* inst, std::uint32_t* formatOneMask, bool checkOnly);

// Vector source k reads the destination of the copy move as a 32-bit value; the moves
// that build the copy keep the channels it reads live.
void replaceSourceAndWidenLiveness(BackendState* state, HwInstruction* inst, std::uint32_t k, HwInstruction* copyMove);

// The vector moves the allocation created keep only their live channels; one with none
// goes (its kept channels made explicit first).
void trimCreatedMoves(BackendState* state, BlockLocalAllocationContext* context);

}  // namespace vorna
