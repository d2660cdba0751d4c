// Predicate moves and the inversion of the tests that write predicates.
#include "machineopt/simplify/PredicateMoves.h"

#include "machine/BackendError.h"
#include "machine/HwInstruction.h"

namespace vorna {

namespace {

constexpr std::uint32_t FOUR_PREDICATE_TEST = 183;
constexpr std::uint32_t TEST = 27;
constexpr std::uint32_t FOUR_PREDICATE_TEST_CODE_WORD = 20;
constexpr std::uint32_t TEST_CODE_WORD = 3;

}  // namespace

std::uint32_t negateComparison(BackendState* state, std::uint32_t code) {
  switch (code) {
  case 2: return 6;
  case 3: return 5;
  case 4: return 7;
  case 5: return 3;
  case 6: return 2;
  case 7: return 4;
  default: raiseBackendErrorInCore(state);
  }
}

void negateTestCondition(BackendState* state, HwInstruction* inst) {
  std::uint32_t word = 0;
  if (inst->opcode == FOUR_PREDICATE_TEST) word = FOUR_PREDICATE_TEST_CODE_WORD;
  else if (inst->opcode == TEST) word = TEST_CODE_WORD;
  else raiseBackendErrorInCore(state);
  std::uint32_t* p = paramWords(inst);
  checkBackend(state, p != nullptr);
  p[word] = negateComparison(state, p[word]);
}

}  // namespace vorna
