// Predicate moves and the inversion of the tests that write predicates.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// The code of the opposite test: 2 and 6, 3 and 5, 4 and 7 exchange; any other code is
// an internal error.
std::uint32_t negateComparison(BackendState* state, std::uint32_t code);
// Negates the test code of a four-predicate comparison (opcode 183, parameter word 20) or
// of a test (opcode 27, parameter word 3) in place; another opcode is an internal error.
void negateTestCondition(BackendState* state, HwInstruction* inst);

}  // namespace vorna
