// Open-addressing table of records keyed by text, the bucket machinery under the
// identifier tables and the IR string pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorna {

// Each stored record begins with its u32 key length; the key bytes lie at the table's key
// offset from the record's start. The owning table allocates the records and keeps them.
class StringHashTable {
public:
  struct Bucket {
    std::uint32_t fullHash;
    void* record;  // null: free
  };

  // findSlot's answer when the key is absent and no bucket was claimed.
  static constexpr std::uint32_t NO_SLOT = 0xFFFFFFFF;
  // Record word of the bucket after the last one, so a walk over the buckets stops there.
  static constexpr std::uintptr_t SENTINEL_RECORD = 1337;
  static constexpr std::uint32_t INITIAL_BUCKET_COUNT = 16;

  explicit StringHashTable(std::uint32_t keyOffset) : keyOffset_(keyOffset) {}
  ~StringHashTable();
  StringHashTable(const StringHashTable&) = delete;
  StringHashTable& operator=(const StringHashTable&) = delete;

  // Replaces the buckets by `count` empty ones (a non-zero power of two) and forgets the
  // items; the records themselves belong to the owner.
  void initBuckets(std::uint32_t count);
  // The bucket holding the key, or with `insert` a free bucket that now carries the key's
  // hash (the caller stores the record), else NO_SLOT.
  std::uint32_t findSlot(const char* begin, const char* end, bool insert) {
    return findSlot(begin, end, hashKey(begin, end), insert);
  }
  // The same for a key whose hash the caller knows (names fixed when the module is built).
  std::uint32_t findSlot(const char* begin, const char* end, std::uint32_t hash, bool insert);
  // Doubles the buckets, re-placing every record by its stored hash.
  void grow();

  // Stores a record in the bucket findSlot claimed for it and counts it.
  void storeRecord(std::uint32_t index, void* record);
  // Grows when the table is more than three quarters full; callers check after inserting.
  void growIfCrowded();

  // Letter case is folded into the hash so a caseless table only has to upper-case its key
  // once; the byte comparison stays exact.
  static constexpr std::uint32_t hashKey(const char* begin, const char* end) {
    std::uint32_t hash = 0;
    for (const char* p = begin; p != end; ++p) {
      char c = *p;
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      // Bytes above 0x7F add as negative values, as they always have.
      hash = hash * 33 + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    }
    return hash + (hash >> 5);
  }

  static std::uint32_t recordKeyLength(const void* record) {
    std::uint32_t length;
    std::memcpy(&length, record, sizeof length);
    return length;
  }
  const char* recordKey(const void* record) const {
    return static_cast<const char*>(record) + keyOffset_;
  }

  std::uint32_t bucketCount() const { return bucketCount_; }
  std::uint32_t itemCount() const { return itemCount_; }
  std::uint32_t keyOffset() const { return keyOffset_; }
  const Bucket& bucket(std::uint32_t index) const { return buckets_[index]; }
  void* recordAt(std::uint32_t index) const { return buckets_[index].record; }

  // Walks the used buckets in index order, ending at the sentinel.
  class Iterator {
  public:
    explicit Iterator(Bucket* bucket) : bucket_(bucket) {}
    void* operator*() const { return bucket_->record; }
    Iterator& operator++() {
      ++bucket_;
      skipFree();
      return *this;
    }
    bool operator==(const Iterator& other) const { return bucket_ == other.bucket_; }
    const Bucket* bucket() const { return bucket_; }

  private:
    friend class StringHashTable;
    void skipFree() {
      if (bucket_ == nullptr) return;
      while (bucket_->record == nullptr) ++bucket_;
    }
    Bucket* bucket_;
  };

  Iterator begin() const {
    Iterator it(buckets_);
    it.skipFree();
    return it;
  }
  Iterator end() const { return Iterator(buckets_ ? buckets_ + bucketCount_ : nullptr); }
  // The iterator at a bucket findSlot returned, or end() for NO_SLOT.
  Iterator at(std::uint32_t index) const {
    return index == NO_SLOT ? end() : Iterator(buckets_ + index);
  }

private:
  static Bucket* allocateBuckets(std::uint32_t count);

  Bucket* buckets_ = nullptr;
  std::uint32_t bucketCount_ = 0;
  std::uint32_t itemCount_ = 0;
  std::uint32_t keyOffset_;
};

}  // namespace vorna
