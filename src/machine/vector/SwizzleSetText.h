// Swizzle sets written as text, parsed at compile time: entries of four letters separated
// by single spaces; x y z w are source channels, 0 1 2 h the constants 0, 1, 2 and 0.5.
#pragma once

#include <array>
#include <cstdint>

#include "machine/Swizzle.h"

namespace vorna {

struct SwizzleSet {
  std::array<Swizzle, 16> entries{};
  std::uint32_t count = 0;
};

constexpr std::uint32_t selectorOfLetter(char c) {
  switch (c) {
    case 'x': return 0;
    case 'y': return 1;
    case 'z': return 2;
    case 'w': return 3;
    case '0': return 4;
    case '1': return 5;
    case '2': return 6;
    case 'h': return 7;
    default: return 8;
  }
}

// A malformed set fails to compile.
constexpr SwizzleSet parseSwizzleSet(const char* text) {
  SwizzleSet set;
  std::uint32_t i = 0;
  while (text[i] != '\0') {
    Swizzle s = 0;
    for (std::uint32_t c = 0; c < 4; ++c) {
      const std::uint32_t selector = selectorOfLetter(text[i + c]);
      if (selector > 7) throw "bad swizzle letter";
      s |= selector << (3 * c);
    }
    i += 4;
    if (text[i] == ' ') ++i;
    else if (text[i] != '\0') throw "entries are four letters";
    if (set.count == set.entries.size()) throw "too many entries";
    set.entries[set.count++] = s;
  }
  return set;
}

}  // namespace vorna
