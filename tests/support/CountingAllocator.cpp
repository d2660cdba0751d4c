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

// Each block carries its size in front so that frees can be counted in bytes.
constexpr std::size_t HEADER = 16;
}  // namespace

void* CountingAllocator::allocate(std::size_t size) {
  lastRequest = size;
  std::int64_t countdown = failCountdown.load();
  if (countdown > 0 && failCountdown.fetch_sub(1) == 1) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(size + HEADER));
  if (raw == nullptr) return nullptr;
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
  ++frees;
  --blocksOut;
  bytesOut -= static_cast<std::int64_t>(size);
  std::free(raw);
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
  return c;
}

void CountingAllocator::resetTotals() {
  allocations = 0;
  frees = 0;
  peakBytes = bytesOut.load();
  failCountdown = 0;
}

void CountingAllocator::failAfter(std::int64_t n) { failCountdown = n; }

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
