// The block-local register allocation of one block: its values cut at the block's
// borders, operand loads, the barriers a block-local register may not be held across,
// the linear scan, and the lowering of the block's transfer markers.
#pragma once

#include "regalloc/BlockLocalCandidates.h"

namespace vorna {

// Each vector operand that is no temporary is loaded by an operand load marker (opcode
// 261) just before its reader, which reads the load's temporary instead; later readers
// of the same operands share the load while nothing overwrote them and no barrier lies
// between.
void createOperandLoadMarkers(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                              HwBlock* block);
// A barrier inside a pending value's range moves up, as far as what it depends on and the
// distance limit allow, to the first place no pending value is live across.
void hoistBarriers(BackendState* state, BlockLocalBlockLists* lists, HwBlock* block);
// A pending value still live across a barrier is cut there: the register the value
// belongs to holds it at the barrier, and a new load serves the entries after it.
void cutAtBarriers(BackendState* state, BlockLocalAllocationContext* context, BlockLocalBlockLists* lists,
                   HwBlock* block);
// Plain vector moves between temporaries of the block go where every reader can take the
// move's swizzle into its own; a folded move's result loses its candidate, detached when
// it held a register. Returns the number of moves folded.
std::uint32_t foldBlockVectorMoves(BackendState* state, BlockLocalAllocationContext* context,
                                   BlockLocalBlockLists* lists, HwBlock* block);
// The whole allocation of one block, from gathering its values to lowering its markers.
void allocateBlockLocalRegistersInBlock(BackendState* state, BlockLocalAllocationContext* context, HwBlock* block);

}  // namespace vorna
