// Growable array of plain-data elements whose first elements live inside the owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

// The elements lie contiguously from begin_, which points either at storage_ or at one allocated
// block. Since begin_ can point into the object itself, copies go element by element through
// assign and never take over the pointers.
template <typename T, std::size_t N>
class InlineVector {
  static_assert(std::is_trivially_copyable_v<T>, "InlineVector holds plain data only");
  static_assert(N > 0, "InlineVector needs inline room");

public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  InlineVector() : begin_(inlineStorage()), end_(begin_), capacityEnd_(begin_ + N) {}
  ~InlineVector() { releaseBlock(); }
  InlineVector(const InlineVector& other) : InlineVector() { assign(other.begin(), other.end()); }
  // Without the self check, clear would empty the source before it is copied. A block already held
  // is kept and reused when it is large enough.
  InlineVector& operator=(const InlineVector& other) {
    if (this != &other) {
      clear();
      assign(other.begin(), other.end());
    }
    return *this;
  }

  T* begin() { return begin_; }
  T* end() { return end_; }
  const T* begin() const { return begin_; }
  const T* end() const { return end_; }
  T* data() { return begin_; }
  const T* data() const { return begin_; }
  std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
  std::size_t capacity() const { return static_cast<std::size_t>(capacityEnd_ - begin_); }
  bool empty() const { return begin_ == end_; }
  bool isInline() const { return begin_ == inlineStorage(); }
  T& operator[](std::size_t i) { return begin_[i]; }
  const T& operator[](std::size_t i) const { return begin_[i]; }
  T& back() { return end_[-1]; }
  const T& back() const { return end_[-1]; }

  void clear() { end_ = begin_; }
  // Empties the vector and gives back a block that left the inline storage.
  void reset() {
    // Must run before begin_ is reset, because releaseBlock tells an allocated block from inline
    // storage by begin_.
    releaseBlock();
    begin_ = end_ = inlineStorage();
    capacityEnd_ = begin_ + N;
  }
  void push_back(const T& value) {
    if (end_ == capacityEnd_) {
      T copy = value;  // the value may live inside the storage that grow frees
      grow(0);
      *end_++ = copy;
      return;
    }
    *end_++ = value;
  }
  void pop_back() { --end_; }
  // The range must not lie in this vector's own allocated block when the append exceeds the
  // capacity: reserve frees that block before the bytes are copied.
  void append(const T* first, const T* last) {
    std::size_t count = static_cast<std::size_t>(last - first);
    reserve(size() + count);
    if (count) std::memmove(static_cast<void*>(end_), first, count * sizeof(T));
    end_ += count;
  }
  void assign(const T* first, const T* last) {
    clear();
    append(first, last);
  }
  void reserve(std::size_t count) {
    if (count > capacity()) grow(count);
  }
  void resize(std::size_t count) {
    reserve(count);
    // Added elements read as zero, even where popped or cleared ones left old bytes behind.
    // Shrinking only moves end_.
    if (count > size()) std::memset(static_cast<void*>(end_), 0, (count - size()) * sizeof(T));
    end_ = begin_ + count;
  }

  // Makes room: the new capacity is the larger of twice the current one and `requested`.
  void grow(std::size_t requested) {
    std::size_t oldSize = size();
    // From a capacity of 64, a request for 100 gives 128 and a request for 200 gives exactly 200;
    // push_back passes 0 and so doubles.
    std::size_t newCapacity = capacity() * 2;
    if (requested > newCapacity) newCapacity = requested;
    // Tested before the multiplication, whose wrapped result would yield a block too small for the
    // capacity recorded.
    if (newCapacity > SIZE_MAX / sizeof(T)) raiseFatalError(FATAL_OUT_OF_MEMORY);
    T* block = static_cast<T*>(allocate(newCapacity * sizeof(T)));
    std::memset(static_cast<void*>(block), 0, newCapacity * sizeof(T));
    if (oldSize) std::memcpy(static_cast<void*>(block), begin_, oldSize * sizeof(T));
    releaseBlock();
    begin_ = block;
    end_ = block + oldSize;
    capacityEnd_ = block + newCapacity;
  }

private:
  T* inlineStorage() { return reinterpret_cast<T*>(storage_); }
  const T* inlineStorage() const { return reinterpret_cast<const T*>(storage_); }
  // Needs a current allocator on the thread once the vector has left its inline room, as
  // freeMemory raises an internal error without one.
  void releaseBlock() {
    if (!isInline()) freeMemory(begin_);
  }

  T* begin_;
  T* end_;
  T* capacityEnd_;
  alignas(T) unsigned char storage_[N * sizeof(T)];
};

// The byte vector of text under construction, with 64 bytes of inline room.
using InlineByteVector = InlineVector<char, 64>;

}  // namespace vorna
