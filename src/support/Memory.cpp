// Module memory over the client's allocation callbacks, and the arena.
#include "support/Memory.h"

#include <atomic>
#include <cstdint>
#include <cstring>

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

AllocatorContext* initAllocatorContext(AllocatorContext* context) { return context; }
void destroyAllocatorContext(AllocatorContext*) {}

void* allocateMemory(AllocatorContext*, std::size_t size) {
  if (size > SIZE_MAX - ALLOCATION_SLACK) raiseFatalError(FATAL_OUT_OF_MEMORY);
  void* block = invokeAllocateCallback(size + ALLOCATION_SLACK);
  if (block == nullptr) raiseFatalError(FATAL_OUT_OF_MEMORY);
  return block;
}

void freeMemory(void* block) {
  if (!hasCurrentAllocator()) raiseFatalError(FATAL_INTERNAL_ERROR);
  invokeFreeCallback(block);
}

AllocatorContext* getCurrentAllocator() {
  AllocatorContext* context = peekCurrentAllocator();
  if (context == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  return context;
}

void setCurrentAllocator(AllocatorContext* context) {
  setThreadSlotPointer(&allocatorContextKey, context);
}

bool hasCurrentAllocator() { return peekCurrentAllocator() != nullptr; }

AllocatorContext* peekCurrentAllocator() {
  return getThreadSlotPointer<AllocatorContext>(&allocatorContextKey);
}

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
