// Lowering of multi-way blocks: one comparison block per case, chained by two-way branches.
#include "machine/SwitchLowering.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockEdges.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"

namespace vorna {

namespace {

// Replaces the multi-way terminator of a block with a chain of compare blocks. One loop makes a
// block per tested case, computes its predicate from the selector and the case value, and notes
// both in a temporary array. A second loop joins the blocks with two-way branches, since a branch
// needs the block that follows it in the chain to exist. The original block then jumps to the head
// of the chain.
struct CaseTest {
  HwBlock* block;
  std::uint32_t predicate;
  HwBlock* target;
};

}  // namespace

void lowerSwitchBlock(BackendState* state, HwBlock* block, std::uint32_t* changed) {
  if (block->terminatorKind != TERMINATOR_SWITCH) return;
  if (changed) *changed = 1;
  std::uint32_t n = block->successorCount;
  checkBackend(state, n != 0 && block->successors != nullptr && block->selector != nullptr);
  // The last successor ends the chain without a test of its own, so n successors give at most n -
  // 1 tests.
  HwBlock* last = block->successors[n - 1].block;
  auto* tests = allocateBackendArray<CaseTest>(state, n);
  std::uint32_t testCount = 0;
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    HwBlock* target = block->successors[i].block;
    // A case that shares the default's target gets there anyway once the other tests have failed.
    // Targets A, B, D, D with a default give two tests, for A and B.
    if (block->hasDefault != 0 && target == last) continue;
    HwBlock* test = createBlock(state, block->function);
    std::uint32_t predicate = newPredicateRegister(state);
    HwInstruction* compare = createInstruction(state);
    setOpcodeWithDestinations(state, compare, HwOpcode::TEST, 1);
    std::uint32_t* params = paramWords(compare);
    params[0] = HwOpcode::XOR;
    params[3] = 4;
    params[4] = 0;
    params[5] = 0;
    setDestinationRegister(state, compare, 0, REG_PREDICATE, predicate, FORMAT_WORD);
    setSourceArgument(state, compare, 0, block->selector);
    setSourceRegister(state, compare, 1, REG_IMMEDIATE, block->caseValues ? block->caseValues[i] : 0,
                      FORMAT_WORD);
    appendInstruction(state, test, compare);
    tests[testCount++] = CaseTest{test, predicate, target};
  }
  for (std::uint32_t k = 0; k < testCount; ++k) {
    HwBlock* otherwise = k + 1 < testCount ? tests[k + 1].block : last;
    setBlockPredicatedBranch(state, tests[k].block, tests[k].predicate, tests[k].target, otherwise,
                             block->isUniform);
  }
  // The jump releases the selector, its entries and the case values with the switch.
  setBlockJump(state, block, testCount != 0 ? tests[0].block : last);
  freeBackendBlock(state, tests);
}

}  // namespace vorna
