// A loop whose 32-bit float counter starts at a constant S, grows by 1.0 per iteration
// and is tested against a constant limit L at the end of the loop runs
// max(1, L - S (+ 1 when the test is inclusive)) times. It then counts that number down
// instead: its exit test computes counter - 1.0, writes it as the next counter and
// continues while it is above zero, and the separate increment goes.
#include "machineopt/predicates/CountingLoops.h"

#include <bit>
#include <cstdint>

#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/ChainQueries.h"
#include "machine/Dominators.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machineopt/simplify/OptimiserHelpers.h"

namespace vorna {

namespace {

// Turns loops that count up to a constant limit into loops that count down to zero, saving the
// separate increment. Natural loops are found first, because recognition asks for headers, depths
// and membership. Each TEST is then matched backwards through its increment and the join at the
// loop header, and only a complete match, collected in a CountingLoop, is rewritten. The counter's
// register then holds the iterations left, so a loop qualifies only if nothing else reads the
// counter.
constexpr std::uint32_t TEST_OPERATION_WORD = 0;
constexpr std::uint32_t TEST_CODE_WORD = 3;
// Test codes against zero: 2 above, 3 at least, 5 below, 6 at most.
constexpr std::uint32_t CODE_ABOVE = 2;
constexpr std::uint32_t CODE_AT_LEAST = 3;
constexpr std::uint32_t CODE_BELOW = 5;
constexpr std::uint32_t CODE_AT_MOST = 6;
constexpr std::uint32_t FLOAT_ONE = 0x3F800000u;
constexpr std::uint32_t HARDWARE_CONSTANT_ONE = 52;
constexpr std::uint32_t TWO_WAY_BRANCH = 2;

bool isConstant(const HwArgument& argument) {
  return argument.registerType == REG_HARDWARE_CONSTANT || argument.registerType == REG_IMMEDIATE;
}

// The value 1.0 can appear as immediate bits or as an entry of the hardware constant bank, and
// both forms count.
bool isOne(const HwArgument& argument) {
  return (argument.registerType == REG_IMMEDIATE && argument.registerNumber == FLOAT_ONE) ||
         (argument.registerType == REG_HARDWARE_CONSTANT && argument.registerNumber == HARDWARE_CONSTANT_ONE);
}

// Answers null for anything but a directly addressed temporary, since an indexed operand has no
// single register to look up.
HwInstruction* definitionOf(BackendState* state, const HwArgument& argument) {
  if (argument.registerType != REG_TEMPORARY || argument.isIndexed()) return nullptr;
  std::uint32_t index = 0;
  return findDefiningInstruction(state, argument.registerType, argument.registerNumber, &index);
}

// Every entry of the increment's chain is its definition or a source read by the test,
// the increment or the join.
bool counterStaysInLoop(const HwInstruction* increment, const HwInstruction* test, const HwInstruction* join) {
  // After the rewrite this register holds remaining iterations instead of the old count, so a
  // reader elsewhere would see a different value. A missing chain also rejects the loop, because
  // its readers cannot be listed.
  const RegisterChain* chain =
      increment->destinationEntries ? increment->destinationEntries[0].registerEntry.chain : nullptr;
  if (chain == nullptr) return false;
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next) {
    if (entry == chain->definition) continue;
    if (entry->kind != ENTRY_SOURCE) return false;
    if (entry->owner != test && entry->owner != increment && entry->owner != join) return false;
  }
  return true;
}

// Filled step by step during recognition, so the contents are meaningful only when recogniseLoop
// returns true.
struct CountingLoop {
  std::uint32_t limitIndex;  // the test's source holding the limit
  float limit;
  bool inclusive;
  HwInstruction* increment;
  std::uint32_t counterSource;  // the increment's source reading the join
  HwInstruction* join;
  std::uint32_t entrySource;  // the join's source of the entry edge
  float start;
};

float asFloat(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// Changes nothing but `loop`, so a failed check at any point leaves the program as it was.
bool recogniseLoop(BackendState* state, HwInstruction* test, CountingLoop* loop) {
  if (test->destinationCount != 1 || test->params == nullptr || test->sourceCount < 2 ||
      paramWords(test)[TEST_OPERATION_WORD] != HwOpcode::SUBTRACT)
    return false;
  // k is the test source holding the limit; the other one, 1 - k, must be the counter.
  std::uint32_t k = 0;
  if (!isConstant(test->sources[0])) {
    if (!isConstant(test->sources[1])) return false;
    k = 1;
  }
  std::uint32_t bits = 0;
  if (getImmediateValue(state, &test->sources[k], &bits) == 0) return false;
  const std::uint32_t code = paramWords(test)[TEST_CODE_WORD];
  // The accepted codes depend on the side of the limit. Limit minus counter continues while above
  // zero or at least zero; counter minus limit continues while below zero or at most zero. Either
  // way the loop goes on while the counter is under the limit, or equal to it in the inclusive
  // forms.
  if (k == 0 ? (code != CODE_ABOVE && code != CODE_AT_LEAST) : (code != CODE_BELOW && code != CODE_AT_MOST))
    return false;
  loop->limitIndex = k;
  loop->limit = asFloat(bits);
  loop->inclusive = code == CODE_AT_LEAST || code == CODE_AT_MOST;

  // The test has to read the incremented counter, so the first test sees S + 1.
  HwInstruction* add = definitionOf(state, test->sources[1 - k]);
  if (add == nullptr || add->opcode != HwOpcode::ADD || add->destinationCount != 1 || add->sourceCount != 2 ||
      !isUnpredicated(add))
    return false;
  if (hasSourceModifier(state, add, 0) || hasSourceModifier(state, add, 1)) return false;
  // j is the source holding 1.0, and 1 - j the one reading the counter from the join.
  std::uint32_t j = 0;
  if (!isOne(add->sources[0])) {
    if (!isOne(add->sources[1])) return false;
    j = 1;
  }
  loop->increment = add;
  loop->counterSource = 1 - j;

  // The join merges the start value with the incremented counter at the loop header.
  HwInstruction* join = definitionOf(state, add->sources[1 - j]);
  if (join == nullptr || join->opcode != HwOpcode::JOIN || join->block == nullptr) return false;
  HwBlock* header = join->block;
  if (!isLoopHeader(header) || header->predecessorCount != 2 || join->sourceCount != 2) return false;
  // 2 means not found. The entry edge comes from a block of smaller loop depth and the other edge
  // from inside the loop; the same index then selects the matching join source.
  std::uint32_t entry = 2;
  for (std::uint32_t e = 0; e < 2 && entry == 2; ++e) {
    const HwBlock* in = header->predecessors[e].block;
    const HwBlock* back = header->predecessors[1 - e].block;
    if (getLoopDepth(in) < getLoopDepth(header) && inSameLoop(back, header)) entry = e;
  }
  if (entry == 2) return false;
  if (getImmediateValue(state, &join->sources[entry], &bits) == 0) return false;
  // The value coming round the back edge must be the increment's own result, otherwise the counter
  // would change in some other way as well.
  if (!isSameArgument(&join->sources[1 - entry], &add->destinations[0])) return false;
  loop->join = join;
  loop->entrySource = entry;
  loop->start = asFloat(bits);

  // The block that closes the loop must branch on the predicate this test writes, so that the test
  // really decides whether another iteration follows.
  const HwBlock* latch = header->predecessors[1 - entry].block;
  if (latch->terminatorKind != TWO_WAY_BRANCH || latch->successorCount != 2 ||
      latch->condition.registerType != REG_PREDICATE ||
      latch->condition.registerNumber != test->destinations[0].registerNumber ||
      test->destinations[0].registerType != REG_PREDICATE)
    return false;
  // The counter before the increment may be read by the increment alone. A body that uses it, for
  // instance as an index, keeps the loop from being converted.
  if (isSoleUseBySource(state, add, 1 - j, &join->destinations[0]) == 0) return false;
  return counterStaysInLoop(add, test, join);
}

void rewriteLoop(BackendState* state, HwInstruction* test, const CountingLoop& loop) {
  // From 0 to a limit of 10 gives 10, and the new test then computes 9, 8 and so on down to 0,
  // where it stops after ten iterations. The inclusive form starts at 11.
  float count = loop.limit - loop.start;
  if (loop.inclusive) count += 1.0f;
  // The test sits at the end, so the body runs once even when the limit lies below the start: 3 -
  // 5 gives -2 and becomes 1. Written as a negation, the condition also catches a NaN.
  if (!(count >= 1.0f)) count = 1.0f;
  // The operation stays a subtraction, so the counter must be source 0 and the constant source 1.
  if (loop.limitIndex == 0) swapSourcesOfInstruction(state, test, 0, 1);
  setSourceRegister(state, test, 1, REG_IMMEDIATE, FLOAT_ONE, FORMAT_WORD);
  paramWords(test)[TEST_CODE_WORD] = CODE_ABOVE;
  HwInstruction* add = loop.increment;
  // The test now reads the join's value directly, taking the place of the increment as its reader.
  transferSourceArgument(state, test, 0, add, loop.counterSource);
  setDestinationCount(state, test, 2);
  // Handing over the increment's destination keeps the join's back-edge source valid, as it still
  // reads the same register. Only after this transfer can the increment be removed.
  transferDestinationArgument(state, test, 1, add, 0);
  test->writeMasks[1] = add->writeMasks[0];
  test->liveMasks[1] = add->liveMasks[0];
  setSourceRegister(state, loop.join, loop.entrySource, REG_IMMEDIATE, std::bit_cast<std::uint32_t>(count),
                    FORMAT_WORD);
  removeInstruction(state, add->block, add);
  freeInstruction(state, add);
}

void convertLoopOfTest(BackendState* state, HwInstruction* test, void*) {
  CountingLoop loop{};
  // Loop information is computed only for functions whose control flow is unchanged, so tests in
  // other functions are skipped.
  if (test->block == nullptr || test->block->function == nullptr || test->block->function->cfgChanged) return;
  if (recogniseLoop(state, test, &loop)) rewriteLoop(state, test, loop);
}

}  // namespace

void convertCountingLoops(BackendState* state) {
  for (HwFunction* f = state->firstFunction; f != nullptr; f = f->next)
    if (f->entryBlock != nullptr && !f->cfgChanged) findNaturalLoops(state, f->entryBlock);
  // A conversion removes only the ADD; the visited TEST stays in its block.
  forEachInstructionOfOpcode(state, HwOpcode::TEST, &convertLoopOfTest, nullptr);
}

}  // namespace vorna
