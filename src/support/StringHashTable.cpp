// Bucket allocation, probing and growth of the text-keyed table.
#include "support/StringHashTable.h"

#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Keeps records in a power-of-two bucket array, found by masking the hash and probing onward. An
// insertion runs in steps: findSlot claims a free bucket and writes its hash, storeRecord fills
// and counts it, then growIfCrowded may move everything, after which earlier slot indexes no
// longer hold. Only the bucket array is allocated and freed here, not the records.
bool isPowerOfTwo(std::uint32_t count) { return count != 0 && (count & (count - 1)) == 0; }

}  // namespace

StringHashTable::~StringHashTable() {
  if (buckets_ != nullptr) freeMemory(buckets_);
}

StringHashTable::Bucket* StringHashTable::allocateBuckets(std::uint32_t count) {
  // One bucket more than asked for holds the sentinel; zeroing marks the others free.
  std::size_t total = (static_cast<std::size_t>(count) + 1) * sizeof(Bucket);
  auto* buckets = static_cast<Bucket*>(allocate(total));
  std::memset(static_cast<void*>(buckets), 0, total);
  buckets[count].record = reinterpret_cast<void*>(SENTINEL_RECORD);
  return buckets;
}

void StringHashTable::initBuckets(std::uint32_t count) {
  if (!isPowerOfTwo(count)) raiseFatalError(FATAL_INTERNAL_ERROR);
  Bucket* buckets = allocateBuckets(count);
  if (buckets_ != nullptr) freeMemory(buckets_);
  buckets_ = buckets;
  bucketCount_ = count;
  itemCount_ = 0;
}

std::uint32_t StringHashTable::findSlot(const char* begin, const char* end, std::uint32_t hash,
                                        bool insert) {
  if (buckets_ == nullptr) {
    if (!insert) return NO_SLOT;
    initBuckets(INITIAL_BUCKET_COUNT);
  }
  auto length = static_cast<std::uint32_t>(end - begin);
  std::uint32_t mask = bucketCount_ - 1;
  std::uint32_t index = hash & mask;
  // Triangular probing visits every bucket of a power-of-two table within bucketCount_
  // steps; a table its owner let fill up has no free bucket left to find.
  for (std::uint32_t step = 1; step <= bucketCount_; ++step) {
    Bucket& bucket = buckets_[index];
    // A free bucket ends the search, since an insertion of this key would have taken it.
    if (bucket.record == nullptr) {
      if (!insert) return NO_SLOT;
      // The bucket still counts as free until storeRecord sets its record, so nothing else may be
      // inserted in between.
      bucket.fullHash = hash;
      return index;
    }
    if (bucket.fullHash == hash && recordKeyLength(bucket.record) == length &&
        (length == 0 || std::memcmp(recordKey(bucket.record), begin, length) == 0))
      return index;
    // Steps widen by one: from bucket 5 of 16 the probe goes to 6, 8, then 11.
    index = (index + step) & mask;
  }
  if (insert) raiseFatalError(FATAL_INTERNAL_ERROR);
  return NO_SLOT;
}

void StringHashTable::grow() {
  std::uint32_t newCount = bucketCount_ * 2;
  // Catches a table without buckets, and doubling 2^31, which wraps to 0.
  if (!isPowerOfTwo(newCount)) raiseFatalError(FATAL_INTERNAL_ERROR);
  Bucket* buckets = allocateBuckets(newCount);
  std::uint32_t mask = newCount - 1;
  for (std::uint32_t i = 0; i < bucketCount_; ++i) {
    const Bucket& old = buckets_[i];
    if (old.record == nullptr) continue;
    std::uint32_t index = old.fullHash & mask;
    // Stored keys are distinct, so the first free bucket will do and no key is compared.
    for (std::uint32_t step = 1; buckets[index].record != nullptr; ++step)
      index = (index + step) & mask;
    buckets[index] = old;
  }
  freeMemory(buckets_);
  buckets_ = buckets;
  bucketCount_ = newCount;
}

void StringHashTable::storeRecord(std::uint32_t index, void* record) {
  if (index >= bucketCount_ || record == nullptr || buckets_[index].record != nullptr)
    raiseFatalError(FATAL_INTERNAL_ERROR);
  buckets_[index].record = record;
  ++itemCount_;
}

void StringHashTable::growIfCrowded() {
  // With 16 buckets, 12 items stay (48 > 48 fails) and the 13th doubles the table to 32.
  if (std::uint64_t{itemCount_} * 4 > std::uint64_t{bucketCount_} * 3) grow();
}

}  // namespace vorna
