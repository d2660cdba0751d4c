// Standard containers bound to module memory, so that no library code reaches the default heap.
#pragma once

#include <deque>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/Memory.h"
#include "support/StringRef.h"

namespace vorna {

// Growth moves the elements to a new block, so pointers and iterators into a Vector end there;
// List nodes keep their addresses.
template <typename T>
using Vector = std::vector<T, ModuleAllocator<T>>;

template <typename T>
using List = std::list<T, ModuleAllocator<T>>;

template <typename T>
using Deque = std::deque<T, ModuleAllocator<T>>;

template <typename Key, typename Compare = std::less<Key>>
using Set = std::set<Key, Compare, ModuleAllocator<Key>>;

// The allocator is bound to the pair with a const key because the standard requires its value type
// to equal the map's element type.
template <typename Key, typename Value, typename Compare = std::less<Key>>
using Map = std::map<Key, Value, Compare, ModuleAllocator<std::pair<const Key, Value>>>;

template <typename Key, typename Value, typename Compare = std::less<Key>>
using MultiMap = std::multimap<Key, Value, Compare, ModuleAllocator<std::pair<const Key, Value>>>;

// Iteration follows the hash buckets, so nothing that must come out in a fixed order may depend on
// it.
template <typename Key, typename Value, typename Hash = std::hash<Key>,
          typename Equal = std::equal_to<Key>>
using UnorderedMap =
    std::unordered_map<Key, Value, Hash, Equal, ModuleAllocator<std::pair<const Key, Value>>>;

using String = std::basic_string<char, std::char_traits<char>, ModuleAllocator<char>>;

// A view of a module string; valid while the string is unchanged.
inline StringRef toStringRef(const String& text) {
  return StringRef(text.data(), static_cast<std::uint32_t>(text.size()));
}

// Copies the bytes, so the result outlives the viewed text. An empty view gives a default string
// without its pointer being used.
inline String toString(StringRef text) {
  return text.empty() ? String() : String(text.data(), text.size());
}

}  // namespace vorna
