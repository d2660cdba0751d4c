// Swizzles of vector sources: four 3-bit selectors and their composition, shared by the
// optimiser and the vector layer.
#pragma once

#include <cstdint>

namespace vorna {

// A swizzle: four 3-bit selectors, the one of destination channel c in bits 3c..3c+2.
// Selectors 0-3 read source channels x-w; 4-7 are the constants 0, 1, 2 and 0.5.
using Swizzle = std::uint32_t;
using SwizzleSelector = std::uint32_t;
// Four bits, x = 1, y = 2, z = 4, w = 8.
using ChannelMask = std::uint32_t;

inline constexpr Swizzle SWIZZLE_XYZW = 0x688;
// Composed over a swizzle, it reads z and w as x and y of the upper pair (through the
// upper-pair flag); x and y become constant selectors.
inline constexpr Swizzle SWIZZLE_UPPER_ONTO_LOWER = 0x224;

// The swizzle repeating selector s in all four channels.
inline constexpr Swizzle replicateSwizzle(SwizzleSelector s) { return s * 0x249; }
inline constexpr SwizzleSelector swizzleSelector(Swizzle swizzle, std::uint32_t c) { return (swizzle >> (3 * c)) & 7; }

// The swizzle that reads through `outer` what `inner` selected: channel c takes inner's
// selector of the channel outer's selector c picks; constant selectors stay.
inline constexpr Swizzle composeSwizzles(Swizzle inner, Swizzle outer) {
  Swizzle result = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    const SwizzleSelector s = swizzleSelector(outer, c);
    result |= (s >= 4 ? s : swizzleSelector(inner, s)) << (3 * c);
  }
  return result;
}

}  // namespace vorna
