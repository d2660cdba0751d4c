// Kind-checked casts over the IR class families (values, types, annotations, records):
// each class answers `classof` from the kind field of its root.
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

}  // namespace vorna
