// Kind-checked casts over the class families of the IR and the syntax tree: each class
// answers `classof` from the kind field of its root.
#pragma once

#include <type_traits>

#include "support/FatalError.h"

namespace vorna {

template <typename To, typename From>
inline bool isa(const From* object) {
  return object != nullptr && To::classof(object);
}

// A checked downcast: a wrong kind is a broken invariant.
template <typename To, typename From>
inline To* cast(From* object) {
  checkInternal(isa<To>(object));
  return static_cast<To*>(object);
}
template <typename To, typename From>
inline const To* cast(const From* object) {
  checkInternal(isa<To>(object));
  return static_cast<const To*>(object);
}

// The object as a To, or null when it is null or of another kind.
template <typename To, typename From>
inline To* dyn_cast(From* object) {
  return isa<To>(object) ? static_cast<To*>(object) : nullptr;
}
template <typename To, typename From>
inline const To* dyn_cast(const From* object) {
  return isa<To>(object) ? static_cast<const To*>(object) : nullptr;
}

// The same casts as members, for a family root that wants `node->getAs<T>()`.
template <typename Derived>
class KindCheckedCasts {
public:
  template <typename T>
  bool isA() const {
    return T::classof(self());
  }
  template <typename T>
  T* getAs() {
    return dyn_cast<T>(self());
  }
  template <typename T>
  const T* getAs() const {
    return dyn_cast<T>(self());
  }
  // A wrong kind is an internal error.
  template <typename T>
  T* castAs() {
    return cast<T>(self());
  }
  template <typename T>
  const T* castAs() const {
    return cast<T>(self());
  }

private:
  Derived* self() { return static_cast<Derived*>(this); }
  const Derived* self() const { return static_cast<const Derived*>(this); }
};

}  // namespace vorna
