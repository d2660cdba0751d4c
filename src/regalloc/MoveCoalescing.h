// Move coalescing of the main allocator: a copy whose destination and source may share a
// register merges their allocation nodes, and the copy goes.
#pragma once

#include <cstdint>

namespace vorna {

struct AllocatorState;
struct BackendState;
struct HwBlock;
struct RegisterGroup;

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

}  // namespace vorna
