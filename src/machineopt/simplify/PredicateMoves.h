// Predicate moves and the inversion of the tests that write predicates.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;
struct InstructionWorklist;
struct RegisterChain;

// The code of the opposite test: 2 and 6, 3 and 5, 4 and 7 exchange; any other code is
// an internal error.
std::uint32_t negateComparison(BackendState* state, std::uint32_t code);
// Negates the test code of a four-predicate comparison (opcode 183, parameter word 20) or
// of a test (opcode 27, parameter word 3) in place; another opcode is an internal error.
void negateTestCondition(BackendState* state, HwInstruction* inst);

// 1 when the predicate of `chain`, read only by `reader`, can be (and, unless only
// checking, was) inverted where it is computed.
std::uint32_t invertPredicateAtDefinition(BackendState* state, RegisterChain* chain, HwInstruction* reader,
                                          std::uint32_t checkOnly);
// 1 when the predicate move (opcode 2) was removed, its value forwarded into every use.
std::uint32_t simplifyPredicateMove(BackendState* state, HwInstruction* move, InstructionWorklist* worklist);
// 1 when every use of predicate `destination` now reads predicate `source` (with
// `negate`), or the constant `constant` when `source` is -1.
std::uint32_t forwardPredicateIntoUses(BackendState* state, HwInstruction* move, std::uint32_t destination,
                                       std::int32_t source, std::uint32_t negate, std::uint32_t constant,
                                       InstructionWorklist* worklist);

}  // namespace vorna
