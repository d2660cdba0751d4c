// The read-only tables of grouped vector sources: swizzles that move every selector down
// or up by k channels, and the highest and lowest channel of a 4-bit mask.
#pragma once

#include <cstdint>

namespace vorna {

// Entry k, used as the inner swizzle, lowers every source selector v by k; v < k becomes
// the constant selector 4.
inline constexpr std::uint32_t SWIZZLE_SELECTOR_DOWN[4] = {0x688, 0x444, 0x224, 0x124};
// Entry k raises every source selector v by k; v + k > 3 becomes 4.
inline constexpr std::uint32_t SWIZZLE_SELECTOR_UP[4] = {0x688, 0x8D1, 0x91A, 0x923};
inline constexpr std::uint32_t HIGHEST_CHANNEL[16] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3};
inline constexpr std::uint32_t LOWEST_CHANNEL[16] = {0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};

}  // namespace vorna
