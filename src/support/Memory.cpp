// Module memory over the client's allocation callbacks, the pooling contexts, and the arena.
#include "support/Memory.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "support/PooledMemory.h"
#include "support/ThreadSlots.h"

namespace vorna {

namespace {
std::atomic<AllocateCallback> clientAllocate{nullptr};
std::atomic<FreeCallback> clientFree{nullptr};
// Bytes asked for beyond each request, as the client has always been asked for them.
constexpr std::size_t ALLOCATION_SLACK = 4;
}  // namespace

void installAllocationCallbacks(AllocateCallback allocate, FreeCallback free) {
  clientAllocate.store(allocate);
  clientFree.store(free);
}

void* invokeAllocateCallback(std::size_t size) {
  AllocateCallback callback = clientAllocate.load();
  return callback ? callback(size) : nullptr;
}

void invokeFreeCallback(void* block) {
  FreeCallback callback = clientFree.load();
  if (callback) callback(block);
}

namespace {

std::atomic<std::uint64_t> reclaimedPoolBlocks{0};

void* obtainClientBlock(void*, std::size_t size) { return allocateClientBlock(size); }
void giveBackClientBlock(void*, void* block) { invokeFreeCallback(block); }
[[noreturn]] void poolExhausted(void*) { raiseFatalError(FATAL_OUT_OF_MEMORY); }
[[noreturn]] void poolMisused(void*) { raiseFatalError(FATAL_INTERNAL_ERROR); }

// A compile's records are mostly under a hundred bytes; a short compile touches a few of
// dozens of classes, a long one thousands of blocks of some. Slabs of at most 1 KiB (or
// eight blocks) keep the peak of a long compile within about 5 % of one block per client
// call; 4 KiB slabs saved 0.4 % of its instructions for 3 % more peak.
constexpr BlockPoolSource CONTEXT_POOL_SOURCE = {
    obtainClientBlock, giveBackClientBlock, poolExhausted, poolMisused, 128, 1, 1024, 0x4D6F646Cu, 0x4D4C7267u};

// The pooling contexts, registered from their initialisation to their destruction. A plain
// context carries no mark of its kind, so that a context is known to pool by being here;
// the list is searched only when a thread changes its current context.
std::atomic_flag registryLock = ATOMIC_FLAG_INIT;
PoolingAllocatorContext* registeredContexts = nullptr;

class RegistryLock {
public:
  RegistryLock() {
    while (registryLock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~RegistryLock() { registryLock.clear(std::memory_order_release); }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
};

PoolingAllocatorContext* findPoolingContext(AllocatorContext* context) {
  if (context == nullptr) return nullptr;
  RegistryLock hold;
  for (PoolingAllocatorContext* entry = registeredContexts; entry != nullptr; entry = entry->nextRegistered)
    if (entry == context) return entry;
  return nullptr;
}

// The thread's current context and, when it pools, its registered record, kept with the
// thread's allocator slot by setCurrentAllocator: the allocator reads them here, in one
// access to thread-local storage.
struct CurrentContext {
  AllocatorContext* context;
  PoolingAllocatorContext* pooling;
};
thread_local CurrentContext currentContext = {nullptr, nullptr};

PoolingAllocatorContext* poolingContextOf(AllocatorContext* context) {
  const CurrentContext& current = currentContext;
  return context == current.context ? current.pooling : findPoolingContext(context);
}

}  // namespace

AllocatorContext* initAllocatorContext(AllocatorContext* context) { return context; }

void initPoolingAllocatorContext(PoolingAllocatorContext* context) {
  context->pool = nullptr;
  RegistryLock hold;
  for (PoolingAllocatorContext* entry = registeredContexts; entry != nullptr; entry = entry->nextRegistered)
    if (entry == context) return;
  context->nextRegistered = registeredContexts;
  registeredContexts = context;
  if (currentContext.context == context) currentContext.pooling = context;
}

void destroyAllocatorContext(AllocatorContext* context) {
  if (context == nullptr) return;
  PoolingAllocatorContext* pooling = nullptr;
  {
    RegistryLock hold;
    for (PoolingAllocatorContext** link = &registeredContexts; *link != nullptr; link = &(*link)->nextRegistered) {
      if (*link == context) {
        pooling = *link;
        *link = pooling->nextRegistered;
        pooling->nextRegistered = nullptr;
        break;
      }
    }
  }
  if (currentContext.context == context) currentContext.pooling = nullptr;
  if (pooling == nullptr || pooling->pool == nullptr) return;
  BlockPool* pool = pooling->pool;
  pooling->pool = nullptr;
  reclaimedPoolBlocks.fetch_add(destroyBlockPool(pool), std::memory_order_relaxed);
}

std::uint64_t countReclaimedPoolBlocks() { return reclaimedPoolBlocks.load(std::memory_order_relaxed); }

void* allocateClientBlock(std::size_t size) {
  if (size > SIZE_MAX - ALLOCATION_SLACK) raiseFatalError(FATAL_OUT_OF_MEMORY);
  void* block = invokeAllocateCallback(size + ALLOCATION_SLACK);
  if (block == nullptr) raiseFatalError(FATAL_OUT_OF_MEMORY);
  return block;
}

void* allocateMemory(AllocatorContext* context, std::size_t size) {
  PoolingAllocatorContext* pooling = poolingContextOf(context);
  if (pooling == nullptr) return allocateClientBlock(size);
  if (pooling->pool == nullptr) pooling->pool = createBlockPool(&CONTEXT_POOL_SOURCE, pooling);
  return allocatePoolBlock(pooling->pool, size);
}

void freeMemory(void* block) {
  const CurrentContext& current = currentContext;
  if (current.context == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  if (current.pooling == nullptr) {
    invokeFreeCallback(block);
  } else if (block != nullptr) {
    if (current.pooling->pool == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
    freePoolBlock(current.pooling->pool, block);
  }
}

AllocatorContext* getCurrentAllocator() {
  AllocatorContext* context = peekCurrentAllocator();
  if (context == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  return context;
}

void setCurrentAllocator(AllocatorContext* context) {
  setThreadSlotPointer(&allocatorContextKey, context);
  currentContext = CurrentContext{context, findPoolingContext(context)};
}

bool hasCurrentAllocator() { return peekCurrentAllocator() != nullptr; }

AllocatorContext* peekCurrentAllocator() { return currentContext.context; }

std::uint32_t getThreadMarker() { return 0; }

AllocatorContextScope::AllocatorContextScope(AllocatorContext* context)
    : previous_(peekCurrentAllocator()) {
  setCurrentAllocator(context);
}

AllocatorContextScope::~AllocatorContextScope() { setCurrentAllocator(previous_); }

void Arena::init(std::uint32_t minimumChunkSize) {
  current_ = nullptr;
  next_ = nullptr;
  end_ = nullptr;
  minimumChunkSize_ = minimumChunkSize;
  total_ = 0;
}

void* Arena::allocateSlow(std::size_t size) {
  std::size_t aligned = (size + 3) & ~std::size_t{3};
  if (aligned < size || aligned > SIZE_MAX - CHUNK_HEADER_SIZE) raiseFatalError(FATAL_OUT_OF_MEMORY);
  std::size_t chunkSize = aligned + CHUNK_HEADER_SIZE;
  if (chunkSize < minimumChunkSize_) chunkSize = minimumChunkSize_;
  char* chunk = static_cast<char*>(vorna::allocate(chunkSize));
  auto* header = reinterpret_cast<ChunkHeader*>(chunk);
  header->previous = current_;
  current_ = header;
  end_ = chunk + chunkSize;
  total_ += chunkSize;
  next_ = chunk + CHUNK_HEADER_SIZE + aligned;
  return chunk + CHUNK_HEADER_SIZE;
}

void* Arena::allocateAligned(std::size_t size, std::size_t alignment) {
  if (alignment > 4 && next_ != nullptr) {
    std::size_t misalignment = reinterpret_cast<std::uintptr_t>(next_) & (alignment - 1);
    if (misalignment != 0) {
      std::size_t skip = alignment - misalignment;
      if (static_cast<std::size_t>(end_ - next_) >= skip + size) next_ += skip;
      else return allocateSlow(size);  // a fresh chunk's first record is 8-aligned
    }
  }
  return allocate(size);
}

char* Arena::copyText(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(allocate(length + 1));
  if (length) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

void Arena::releaseAll() {
  ChunkHeader* chunk = current_;
  while (chunk != nullptr) {
    ChunkHeader* previous = chunk->previous;
    freeMemory(chunk);
    chunk = previous;
  }
  total_ = 0;
  current_ = nullptr;
  next_ = nullptr;
  end_ = nullptr;
}

}  // namespace vorna
