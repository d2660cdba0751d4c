// The vocabulary of the GPU's node classes: their operation codes, test conditions,
// special move lanes and special registers, with the names the nodes print.
#pragma once

#include <cstdint>

#include "nodes/Node.h"

namespace vorna {

namespace TargetOp {
enum : NodeOpcode {
#define TARGET_NODE_OPCODE(NAME, CODE, TEXT) NAME = CODE,
#include "target/TargetNodeOpcodes.def"
};
}  // namespace TargetOp
inline constexpr NodeOpcode FIRST_TARGET_NODE_OPCODE = TargetOp::VMOV;
inline constexpr NodeOpcode LAST_TARGET_NODE_OPCODE = TargetOp::MOV_SPECIAL;

// The printed name of a target opcode (internal error outside 89 to 147).
const char* getTargetNodeOpcodeName(NodeOpcode opcode);

enum class TestCondition : std::uint32_t {
  INVALID = 0,
#define TEST_CONDITION(NAME, CODE, TEXT) NAME = CODE,
#include "target/TestConditions.def"
};
// "invalid" for a code outside the table.
const char* getTestConditionName(TestCondition condition);

// Where one lane of a special move comes from: the operand through its swizzle, or a
// constant.
enum class MovSpecialLane : std::uint32_t {
  OPERAND = 0,
  ONE = 1,
  ZERO = 2,
  TWO = 3,
  HALF = 4,
};

enum class SpecialRegister : std::uint32_t {
#define SPECIAL_REGISTER(NAME, INDEX, TEXT) NAME = INDEX,
#include "target/HardwareRegisterReads.def"
};
inline constexpr std::uint32_t SPECIAL_REGISTER_COUNT = 30;
// Internal error for an index outside the table.
const char* getSpecialRegisterName(SpecialRegister reg);

// The machine instruction set's number of vector add, the one operation a vector test
// tests the result of.
inline constexpr std::uint32_t MACHINE_VADD_OPCODE = 155;

}  // namespace vorna
