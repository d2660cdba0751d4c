// Allocator contexts that pool their module memory: a compile's many small blocks take few
// client calls, and nothing of the compile outlives the context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/BlockPool.h"
#include "support/Memory.h"

namespace vorna {

// A context whose blocks come from a pool of its own (8-aligned), made with its first
// block and given back whole by destroyAllocatorContext, with whatever blocks are still
// out. It pools once initPoolingAllocatorContext registered it; after initAllocatorContext
// it passes each block to the client like any other context. A block is freed under the
// context it was allocated under: a pooling context checks that the block is its own.
struct PoolingAllocatorContext : AllocatorContext {
  BlockPool* pool = nullptr;
  PoolingAllocatorContext* nextRegistered = nullptr;
};

void initPoolingAllocatorContext(PoolingAllocatorContext* context);
// A block straight from the client, asked for with the four bytes more that every request
// has always carried; never null. It goes back through invokeFreeCallback.
void* allocateClientBlock(std::size_t size);
// Blocks that destroyAllocatorContext found still out of pools since the module started:
// a context whose users free all they take adds none.
std::uint64_t countReclaimedPoolBlocks();

}  // namespace vorna
