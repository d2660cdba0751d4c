// A stable sort whose scratch room comes from the module's allocator: the standard one
// takes its temporary buffer from the global operator new.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

#include "support/Containers.h"

namespace vorna {

// Sorts [first, last) by `less`, keeping the order of equal elements (bottom-up merges).
template <typename Iterator, typename Less>
void stableSort(Iterator first, Iterator last, Less less) {
  using Value = typename std::iterator_traits<Iterator>::value_type;
  const std::size_t count = static_cast<std::size_t>(last - first);
  if (count < 2) return;
  Vector<Value> scratch(first, last);
  Vector<Value> merged(scratch);
  for (std::size_t width = 1; width < count; width *= 2) {
    for (std::size_t begin = 0; begin < count; begin += 2 * width) {
      const std::size_t middle = std::min(begin + width, count);
      const std::size_t end = std::min(begin + 2 * width, count);
      std::size_t left = begin, right = middle, out = begin;
      while (left < middle && right < end)
        merged[out++] = less(scratch[right], scratch[left]) ? scratch[right++] : scratch[left++];
      while (left < middle) merged[out++] = scratch[left++];
      while (right < end) merged[out++] = scratch[right++];
    }
    scratch.swap(merged);
  }
  std::move(scratch.begin(), scratch.end(), first);
}

}  // namespace vorna
