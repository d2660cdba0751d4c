// Module memory: every block comes from the client's allocation callback and returns
// through its free callback; a per-thread allocator context must be current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "support/FatalError.h"

namespace vorna {

using AllocateCallback = void* (*)(std::size_t size);
using FreeCallback = void (*)(void* block);

// Stores the client's callbacks (process-wide). Both must be non-null.
void installAllocationCallbacks(AllocateCallback allocate, FreeCallback free);
void* invokeAllocateCallback(std::size_t size);
void invokeFreeCallback(void* block);

// The value of the thread's allocator-context slot. Only its presence matters to the
// allocator; the compile record and the module's global context derive from it.
struct AllocatorContext {};

// Start-up and tear-down hooks of a context; neither needs to do anything.
AllocatorContext* initAllocatorContext(AllocatorContext* context);
void destroyAllocatorContext(AllocatorContext* context);

// A block of at least `size` bytes; never null (exhaustion is a fatal error).
void* allocateMemory(AllocatorContext* context, std::size_t size);
// Returns a block to the client; requires a current allocator context.
void freeMemory(void* block);

AllocatorContext* getCurrentAllocator();
void setCurrentAllocator(AllocatorContext* context);
bool hasCurrentAllocator();
// The thread's raw context slot (null when none), for saving and restoring.
AllocatorContext* peekCurrentAllocator();
std::uint32_t getThreadMarker();

// Installs a context for a scope and restores the previous one (or none) after it.
class AllocatorContextScope {
public:
  explicit AllocatorContextScope(AllocatorContext* context);
  ~AllocatorContextScope();
  AllocatorContextScope(const AllocatorContextScope&) = delete;
  AllocatorContextScope& operator=(const AllocatorContextScope&) = delete;

private:
  AllocatorContext* previous_;
};

// Allocates from the current context.
inline void* allocate(std::size_t size) { return allocateMemory(getCurrentAllocator(), size); }

// Constructs an object in module memory; the block is returned if the constructor fails.
template <typename T, typename... Args>
T* makeObject(Args&&... args) {
  static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned module object");
  void* block = allocate(sizeof(T));
  struct Guard {
    void* block;
    ~Guard() {
      if (block) freeMemory(block);
    }
  } guard{block};
  T* object = ::new (block) T(std::forward<Args>(args)...);
  guard.block = nullptr;
  return object;
}

// Destroys an object made by makeObject; null is ignored.
template <typename T>
void destroyObject(T* object) {
  if (object == nullptr) return;
  if constexpr (std::has_virtual_destructor_v<T>) {
    // The most derived object starts at the block the allocation returned.
    void* block = dynamic_cast<void*>(object);
    object->~T();
    freeMemory(block);
  } else {
    object->~T();
    freeMemory(object);
  }
}

struct ModuleDeleter {
  template <typename T>
  void operator()(T* object) const {
    destroyObject(object);
  }
};
template <typename T>
using UniquePtr = std::unique_ptr<T, ModuleDeleter>;

template <typename T, typename... Args>
UniquePtr<T> makeUnique(Args&&... args) {
  return UniquePtr<T>(makeObject<T>(std::forward<Args>(args)...));
}

// Standard-container allocator over the module's memory.
template <typename T>
class ModuleAllocator {
public:
  using value_type = T;

  ModuleAllocator() noexcept = default;
  template <typename U>
  ModuleAllocator(const ModuleAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) raiseFatalError(FATAL_OUT_OF_MEMORY);
    return static_cast<T*>(vorna::allocate(count * sizeof(T)));
  }
  void deallocate(T* block, std::size_t) noexcept { freeMemory(block); }

  template <typename U>
  bool operator==(const ModuleAllocator<U>&) const noexcept {
    return true;
  }
};

// Bump allocator for records of one lifetime (syntax trees, names, scratch texts).
// Each chunk starts with an 8-byte header that links it to the previous chunk; plain
// requests are 4-aligned, typed ones take their type's alignment.
class Arena {
public:
  Arena() = default;
  explicit Arena(std::uint32_t minimumChunkSize) { init(minimumChunkSize); }
  ~Arena() { releaseAll(); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void init(std::uint32_t minimumChunkSize);
  void* allocate(std::size_t size) {
    std::size_t aligned = (size + 3) & ~std::size_t{3};
    if (aligned >= size && next_ != nullptr && static_cast<std::size_t>(end_ - next_) >= aligned) {
      char* result = next_;
      next_ += aligned;
      return result;
    }
    return allocateSlow(size);
  }
  // A request with a stronger alignment than 4 (at most 8) skips to the next boundary.
  void* allocateAligned(std::size_t size, std::size_t alignment);
  template <typename T, typename... Args>
  T* make(Args&&... args) {
    static_assert(alignof(T) <= 8, "over-aligned arena record");
    static_assert(std::is_trivially_destructible_v<T>, "arena records are never destroyed");
    return ::new (allocateAligned(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }
  // Copies a text into the arena with a terminating NUL.
  char* copyText(const char* text, std::size_t length);
  void releaseAll();

  std::size_t totalBytes() const { return total_; }
  std::uint32_t minimumChunkSize() const { return minimumChunkSize_; }
  // Bytes left in the current chunk (0 without one).
  std::size_t remainingInChunk() const { return next_ ? static_cast<std::size_t>(end_ - next_) : 0; }

  struct alignas(8) ChunkHeader {
    ChunkHeader* previous;
  };
  static_assert(sizeof(ChunkHeader) == 8);
  static constexpr std::size_t CHUNK_HEADER_SIZE = sizeof(ChunkHeader);

private:
  void* allocateSlow(std::size_t size);

  ChunkHeader* current_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::uint32_t minimumChunkSize_ = 0;
  std::size_t total_ = 0;
};

}  // namespace vorna
