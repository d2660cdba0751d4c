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

// The sized stores to absolute and local memory (the spill store is not one of them). A
// store completes after it issues: a program that holds any waits for its accesses before
// it ends.
inline constexpr std::uint32_t MEMORY_STORE_OPCODES[] = {HwOpcode::ABSOLUTE_STORE_1, HwOpcode::LOCAL_STORE_1,
                                                         HwOpcode::ABSOLUTE_STORE_2, HwOpcode::LOCAL_STORE_2,
                                                         HwOpcode::ABSOLUTE_STORE_4, HwOpcode::LOCAL_STORE_4};

}  // namespace vorna
