// Names of the GPU's node operations, test conditions and special registers.
#include "target/TargetNodeVocabulary.h"

namespace vorna {

namespace {

// Turns opcodes, test conditions and special registers into the text the nodes print. Opcodes and
// registers index arrays filled from the .def tables, while test conditions go through a switch
// generated from theirs.
struct OpcodeName {
  NodeOpcode opcode;
  const char* name;
};

constexpr OpcodeName OPCODE_NAMES[] = {
#define TARGET_NODE_OPCODE(NAME, CODE, TEXT) {CODE, TEXT},
#include "target/TargetNodeOpcodes.def"
};
// The lookup subtracts the first opcode to get its index, so the table needs one row for each code
// in the range.
static_assert(sizeof(OPCODE_NAMES) / sizeof(OPCODE_NAMES[0]) ==
              LAST_TARGET_NODE_OPCODE - FIRST_TARGET_NODE_OPCODE + 1);

constexpr const char* REGISTER_NAMES[] = {
#define SPECIAL_REGISTER(NAME, INDEX, TEXT) TEXT,
#include "target/HardwareRegisterReads.def"
};
static_assert(sizeof(REGISTER_NAMES) / sizeof(REGISTER_NAMES[0]) == SPECIAL_REGISTER_COUNT);

}  // namespace

const char* getTargetNodeOpcodeName(NodeOpcode opcode) {
  checkInternal(opcode >= FIRST_TARGET_NODE_OPCODE && opcode <= LAST_TARGET_NODE_OPCODE);
  const OpcodeName& entry = OPCODE_NAMES[opcode - FIRST_TARGET_NODE_OPCODE];
  // Catches rows that are out of order, which the size assertion cannot see.
  checkInternal(entry.opcode == opcode);
  return entry.name;
}

const char* getTestConditionName(TestCondition condition) {
  switch (condition) {
#define TEST_CONDITION(NAME, CODE, TEXT) \
  case TestCondition::NAME:              \
    return TEXT;
#include "target/TestConditions.def"
    // INVALID has no row in the table, so it ends here.
    default:
      return "invalid";
  }
}

const char* getSpecialRegisterName(SpecialRegister reg) {
  auto index = static_cast<std::uint32_t>(reg);
  checkInternal(index < SPECIAL_REGISTER_COUNT);
  return REGISTER_NAMES[index];
}

}  // namespace vorna
