// Move coalescing of the main allocator: a copy whose destination and source may share a
// register merges their allocation nodes, and the copy goes.
#pragma once

#include <cstdint>

namespace vorna {

struct AllocatorState;
struct BackendState;
struct HwBlock;
struct HwInstruction;
struct RegisterGroup;
struct RepeatRunEntry;

// Threaded through the block walk; `changed` is cleared by the caller before a pass.
struct CoalescingContext {
  AllocatorState* allocator;
  std::uint32_t changed;
};

// Per-block step of a coalescing pass (context: a CoalescingContext).
void coalesceBlockMoves(BackendState* state, HwBlock* block, void* context);
// Merges node `merge` into node `keep`: flags, banks, graph edges, the program's operands
// and the live-out channels.
void mergeAllocatorNodes(BackendState* state, AllocatorState* allocator, std::uint32_t keep, std::uint32_t merge);
void mergeNodePair(BackendState* state, AllocatorState* allocator, std::uint32_t keep, RegisterGroup* keepGroup,
                   std::uint32_t merge, RegisterGroup* mergeGroup, std::uint32_t arrayBound);

// Per-block step of the repeat-run hint pass (context: the AllocatorState): like operands
// of runs of independent instructions of one opcode are linked softly into register runs.
void linkRepeatRunOperands(BackendState* state, HwBlock* block, void* context);
// Undoes what the hint pass left once colouring goes on without hints: its soft links are
// cut, and a temporary left alone loses the register parity that only such a link gave it
// (the parity of the run it was appended to, which no longer binds it).
void dropRepeatRunHints(BackendState* state);
// Links operand `operandIndex` (0 destination 0, k + 1 source k) of the instruction into
// the run's slot; nodeOut receives the node linked (-1 none). 0 when the run must end here.
std::uint32_t linkRunOperand(BackendState* state, AllocatorState* allocator, HwInstruction* inst, std::uint32_t slot,
                             std::uint32_t operandIndex, RepeatRunEntry* entry, std::int32_t* nodeOut);
// Links `after` firmly behind `before`; `after` no longer heads a run.
void linkRunNodes(BackendState* state, AllocatorState* allocator, RegisterGroup* before, RegisterGroup* after,
                  bool required);

}  // namespace vorna
