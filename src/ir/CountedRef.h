// A counted reference to an object that keeps its own reference count (retain/release).
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace vorna {

// Each non-null reference holds one count of its object; the object deletes itself when
// its release brings the count to 0.
template <typename T>
class CountedRef {
public:
  CountedRef() = default;
  CountedRef(std::nullptr_t) {}
  // Takes a reference of its own (a freshly made object goes from 0 to 1).
  explicit CountedRef(T* object) : object_(object) {
    if (object_ != nullptr) object_->retain();
  }
  CountedRef(const CountedRef& other) : CountedRef(other.object_) {}
  CountedRef(CountedRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  CountedRef(const CountedRef<U>& other) : CountedRef(static_cast<T*>(other.get())) {}
  ~CountedRef() { reset(); }

  CountedRef& operator=(const CountedRef& other) {
    reset(other.object_);
    return *this;
  }
  CountedRef& operator=(CountedRef&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(object_, std::exchange(other.object_, nullptr));
      if (old != nullptr) old->release();
    }
    return *this;
  }

  // Holds the object (with a new reference) and drops the reference held before; the new
  // one is taken first, so assigning an object to its own holder is safe.
  void reset(T* object = nullptr) {
    if (object != nullptr) object->retain();
    T* old = std::exchange(object_, object);
    if (old != nullptr) old->release();
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

  friend bool operator==(const CountedRef& a, const CountedRef& b) { return a.object_ == b.object_; }

private:
  T* object_ = nullptr;
};

}  // namespace vorna
