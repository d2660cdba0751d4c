// The machine opcodes by name, one enumerator per row of the descriptor table, each equal to
// its opcode number.
#pragma once

#include <cstdint>

namespace vorna {

namespace HwOpcode {
enum : std::uint32_t {
#define HW_OPCODE(op, name, ...) name = op,
#include "machine/HwOpcodes.def"
};
}  // namespace HwOpcode

}  // namespace vorna
