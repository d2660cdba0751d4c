// Counting client allocator for tests.
#include "support/CountingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/ThreadSlots.h"

namespace vorna::testing {

namespace {
std::atomic<std::int64_t> blocksOut{0};
std::atomic<std::int64_t> bytesOut{0};
std::atomic<std::int64_t> allocations{0};
std::atomic<std::int64_t> frees{0};
std::atomic<std::int64_t> peakBytes{0};
std::atomic<std::size_t> lastRequest{0};
std::atomic<std::int64_t> failCountdown{0};
std::atomic<std::int64_t> newCount{0};
std::atomic<std::uint64_t> requestDigest{0};
std::atomic<std::uint32_t> scatterState{0};

// The gap before the next block: up to 4 KiB in 64-byte steps, from a xorshift sequence.
std::size_t nextScatterGap() {
  std::uint32_t state = scatterState.load();
  if (state == 0) return 0;
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  scatterState = state;
  return (state % 64) * 64;
}

// Each block carries its size in front so that frees can be counted in bytes.
constexpr std::size_t HEADER = 16;
}  // namespace

void* CountingAllocator::allocate(std::size_t size) {
  lastRequest = size;
  requestDigest = requestDigest.load() * 1099511628211u + size + 1;
  std::int64_t countdown = failCountdown.load();
  if (countdown > 0 && failCountdown.fetch_sub(1) == 1) return nullptr;
  // The gap lies in front of the header, which records it for free.
  const std::size_t gap = nextScatterGap();
  auto* raw = static_cast<unsigned char*>(std::malloc(gap + size + HEADER));
  if (raw == nullptr) return nullptr;
  raw += gap;
  std::memcpy(raw + sizeof size, &gap, sizeof gap);
  std::memcpy(raw, &size, sizeof size);
  // Poison fresh memory so that code relying on zeroed blocks shows up in tests.
  std::memset(raw + HEADER, 0xA5, size);
  ++allocations;
  ++blocksOut;
  std::int64_t now = bytesOut += static_cast<std::int64_t>(size);
  std::int64_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return raw + HEADER;
}

void CountingAllocator::free(void* block) {
  if (block == nullptr) return;
  auto* raw = static_cast<unsigned char*>(block) - HEADER;
  std::size_t size;
  std::memcpy(&size, raw, sizeof size);
  std::size_t gap;
  std::memcpy(&gap, raw + sizeof size, sizeof gap);
  ++frees;
  --blocksOut;
  bytesOut -= static_cast<std::int64_t>(size);
  std::free(raw - gap);
}

void CountingAllocator::install() { installAllocationCallbacks(&allocate, &free); }

AllocationCounts CountingAllocator::counts() {
  AllocationCounts c;
  c.blocksOut = blocksOut;
  c.bytesOut = bytesOut;
  c.allocations = allocations;
  c.frees = frees;
  c.peakBytes = peakBytes;
  c.lastRequest = lastRequest;
  c.requestDigest = requestDigest;
  return c;
}

void CountingAllocator::resetTotals() {
  allocations = 0;
  frees = 0;
  requestDigest = 0;
  peakBytes = bytesOut.load();
  failCountdown = 0;
}

void CountingAllocator::failAfter(std::int64_t n) { failCountdown = n; }

void CountingAllocator::scatterBlocks(std::uint32_t seed) { scatterState = seed; }

std::int64_t globalNewCount() { return newCount.load(); }

void RuntimeTest::SetUp() {
  startSupportRuntime();
  CountingAllocator::install();
  CountingAllocator::resetTotals();
  countsAtStart_ = CountingAllocator::counts();
  previousContext_ = peekCurrentAllocator();
  setCurrentAllocator(&context_);
  previousRecovery_ = getRecoveryPoint();
  setRecoveryPoint(&recoveryPoint_);
}

void RuntimeTest::TearDown() {
  CountingAllocator::failAfter(0);
  setRecoveryPoint(previousRecovery_);
  setCurrentAllocator(previousContext_);
  if (checkLeaks_) {
    AllocationCounts now = CountingAllocator::counts();
    EXPECT_EQ(now.blocksOut, countsAtStart_.blocksOut) << "blocks leaked by the module";
    EXPECT_EQ(now.bytesOut, countsAtStart_.bytesOut) << "bytes leaked by the module";
  }
}

}  // namespace vorna::testing

// The test programs count every use of the global operator new, so that a test can show
// that the library takes no memory behind the client's callbacks.
void* operator new(std::size_t size) {
  ++vorna::testing::newCount;
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  ++vorna::testing::newCount;
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
