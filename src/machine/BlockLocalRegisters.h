// Which block-local registers an operand field can name: the vector passes that pick a
// block-local register and the block-local allocation keep to the same set.
#pragma once

#include <cstdint>

namespace vorna {

// Vector instructions read and write 32-bit operands through fields counted in register
// pairs, where the encoder numbers block-local register n as field value 124 + n halved:
// only the even block-local registers can be named there.
inline constexpr std::uint32_t WIDE_OPERAND_BLOCK_LOCAL_REGISTERS = 0x55;

}  // namespace vorna
