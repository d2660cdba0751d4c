// The optimiser's shared helpers: queueing once, forwarding through a callback, the
// block-local bank tests, the distance limit and constant operands.
#include <gtest/gtest.h>

#include <string>

#include "machine/ChainFixture.h"
#include "machine/HardwareConstantBank.h"
#include "machine/InstructionPosition.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machineopt/simplify/OptimiserHelpers.h"

namespace vorna {
namespace {

// Checks the helpers on a single block of instructions built from short text lines. Each test
// places instructions in the block, calls a helper, then compares its result with the block's
// text, the register chains or the instruction pointers. The forwarding test passes writeSources
// as its callback and reads g_calls to see how often it ran, so it must reset that counter first.
class OptimiserHelpersTest : public testing::OneBlockChainTest {
protected:
  // One line per instruction in block order, so equal strings before and after a call mean that
  // the listed code did not change. Without an argument it lists block_.
  std::string instructions(const HwBlock* block = nullptr) const {
    std::string text;
    for (const HwInstruction* inst = (block ? block : block_)->firstInstruction; inst; inst = inst->blockNext)
      text.append(testing::dumpInstruction(inst)).append("\n");
    return text;
  }
};

// Counts checking calls as well as writing ones.
std::uint32_t g_calls = 0;

// Writes the value into every source slot the set names; refuses with `context` set.
std::uint32_t writeSources(BackendState* state, HwBlock*, HwInstruction* user, const UseSet* uses,
                           const HwArgument* value, const HwArgument*, void* context, std::uint32_t check) {
  // Counted before the refusal, so a refused call still shows in g_calls.
  ++g_calls;
  if (context != nullptr) return 0;
  // With check set this is a dry run: it accepts but edits nothing.
  if (!check)
    for (std::uint32_t i = 0; i < user->sourceCount; ++i)
      if (uses->sources.has(i)) setSourceArgument(state, user, i, value);
  return 1;
}

TEST_F(OptimiserHelpersTest, InstructionsAreQueuedOnce) {
  HwInstruction* inst = place("1 t2 = t1");
  InstructionWorklist worklist;
  initInstructionWorklist(&worklist);
  queueInstructionOnce(state_, &worklist, inst);
  queueInstructionOnce(state_, &worklist, inst);
  EXPECT_EQ(popInstructionWorklist(state_, &worklist), inst);
  EXPECT_EQ(popInstructionWorklist(state_, &worklist), nullptr);
  // Popping leaves the flag set, so an empty worklist does not mean the flag is clear.
  EXPECT_NE(inst->flags & INST_QUEUED, 0u);
}

TEST_F(OptimiserHelpersTest, ValuesForwardThroughTheCallback) {
  HwInstruction* copy = place("1 t2 = t1");
  // Two slots of one user read t2, and the next instruction reads it as an index.
  place("6 t3 = t2, t2");
  place("1 t4 = t5[t2]");
  const std::string before = instructions();
  HwArgument other = build.argument("r9.3");
  g_calls = 0;
  // The context is null, so writeSources would accept; the 0 comes from the helper itself, because
  // r9.3 is not what the copy reads.
  EXPECT_EQ(forwardValueThroughCallback(state_, block_, copy, &other, &copy->destinations[0], &writeSources, nullptr),
            0u);
  int refuse = 1;
  EXPECT_EQ(forwardValueThroughCallback(state_, block_, copy, &copy->sources[0], &copy->destinations[0],
                                        &writeSources, &refuse),
            0u);
  EXPECT_EQ(instructions(), before);
  EXPECT_EQ(g_calls, 1u);  // the check stopped at the first refusal
  // Held by value because a successful forward removes the copy from the block.
  const HwArgument value = copy->sources[0];
  EXPECT_EQ(forwardValueThroughCallback(state_, block_, copy, &value, &copy->destinations[0], &writeSources, nullptr),
            1u);
  // The copy is gone, and t2 is also replaced as an index while t5 stays.
  EXPECT_EQ(instructions(), "6 t3 = t1, t1\n1 t4 = t5[t1]\n");
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 2)), "");
}

std::uint32_t neverLinked(BackendState*, std::uint32_t) { return 0; }
const BlockLocalServices SERVICES{nullptr, &neverLinked};

TEST_F(OptimiserHelpersTest, BlockLocalCandidatesStayInOneBlockWithoutOrderingEffects) {
  HwInstruction* definition = place("6 t2 = t1, #1");
  place("6 t3 = t1, #2");
  HwInstruction* reader = place("6 t4 = t2, #3");
  HwInstruction* first = nullptr;
  HwInstruction* last = nullptr;
  // On success, first and last receive the definition and the last reader of t2.
  EXPECT_EQ(canUseBlockLocalRegister(state_, 2, &first, &last, 0, &SERVICES), 1u);
  EXPECT_EQ(first, definition);
  EXPECT_EQ(last, reader);
  EXPECT_EQ(canUseBlockLocalRegister(state_, 2, &first, &last, 0, nullptr), 0u);  // groups unknown
  // With the fifth argument set, the same register is accepted even without services.
  EXPECT_EQ(canUseBlockLocalRegister(state_, 2, &first, &last, 1, nullptr), 1u);
  // A fence between definition and reader.
  HwInstruction* fence = build("49 t30 = t31");
  insertInstructionBefore(state_, block_, fence, reader);
  EXPECT_EQ(canUseBlockLocalRegister(state_, 2, &first, &last, 0, &SERVICES), 0u);
  // A reader in another block.
  appendInstruction(state_, function_["exit"], build("6 t5 = t3, #1"));
  // t3 is defined in block_ but now has a reader in the exit block.
  EXPECT_EQ(canUseBlockLocalRegister(state_, 3, &first, &last, 0, &SERVICES), 0u);
  // Packed formats never live in the bank.
  HwInstruction* packed = place("1 t6:p = t7:p");
  EXPECT_EQ(canDestinationUseBlockLocalRegister(state_, packed, 0), 0u);
}

TEST_F(OptimiserHelpersTest, DistancesAndConstantOperands) {
  HwInstruction* inst = nullptr;
  // Fifteen instructions with positions counted from 0, so the last one is at 14.
  for (int k = 0; k <= 14; ++k) inst = place("1 t2 = t1");
  ASSERT_EQ(instructionPosition(inst), 14);
  const std::uint32_t near[2] = {0, 10};
  const std::uint32_t far[2] = {0, 19};
  // From position 14, near is 14 - 10 = 4 away and just fits the limit, while far is 19 - 14 = 5
  // away and does not.
  state_->descriptionParameterA = 4;
  EXPECT_EQ(isWithinDistanceLimit(state_, near, inst), 1u);
  EXPECT_EQ(isWithinDistanceLimit(state_, far, inst), 0u);
  // With all bits set, the distance of 5 refused above is accepted.
  state_->descriptionParameterA = 0xFFFFFFFFu;
  EXPECT_EQ(isWithinDistanceLimit(state_, far, inst), 1u);

  std::uint32_t value = 1;
  HwArgument immediate = build.argument("#7");
  EXPECT_EQ(getImmediateValue(state_, &immediate, &value), 1u);
  EXPECT_EQ(value, 7u);
  const std::int32_t one = findHardwareConstantIndex(state_, 0x3F800000, false);
  // A negative index means the constant is not in the bank, and no operand could be named from it.
  ASSERT_GE(one, 0);
  HwArgument bank = build.argument(testing::numbered("r6.", one));
  EXPECT_EQ(getImmediateValue(state_, &bank, &value), 1u);
  EXPECT_EQ(value, 0x3F800000u);
  HwArgument temporary = build.argument("t1");
  // Preset to a non-zero value to show that a failed read clears the output.
  value = 5;
  EXPECT_EQ(getImmediateValue(state_, &temporary, &value), 0u);
  EXPECT_EQ(value, 0u);
  HwArgument indexed = build.argument("t5[t2]");
  // Only the register inside the brackets counts: t2 matches, the base t5 does not.
  EXPECT_EQ(isIndexRegisterOf(REG_TEMPORARY, 2, &indexed), 1u);
  EXPECT_EQ(isIndexRegisterOf(REG_TEMPORARY, 5, &indexed), 0u);
}

}  // namespace
}  // namespace vorna
