// Leaving single-definition form: call arguments become moves around the call.
#include <gtest/gtest.h>

#include "machine/BackendMemory.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterSet.h"
#include "machineopt/ssa/CallArguments.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Builds a small caller and callee by hand, gives the callee interface slots, and checks how a
// call's operands become moves around it. Sources are moved into the callee's input slots in a
// block before the call, and the output slots are moved into the old destinations in the block
// after it, after which the call itself has no operands. The first three tests drive
// expandCallArguments on a single call; the last two run leaveSingleDefinitionForm over the whole
// state, which also drops the slots when a call is present. A callee needs its slots before the
// expansion, because operands are matched to them by position.
class CallArgumentsTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    // The member starts with a null state, so the builder is replaced here, after the base SetUp
    // and before a test builds anything with it.
    build = testing::MachineBuilder(state_);
  }

  // Replaces both slot lists of a function. The counts and the two arrays on each side are sized
  // from the same list, so they agree; an empty list gives a count of 0. The entry arrays are only
  // allocated, not filled. A slot reads as register class, register number, format and channel
  // mask, so {REG_TEMPORARY, 20, FORMAT_WORD, 0xF, 0} is t20 with four channels.
  static void giveSlots(BackendState* state, HwFunction* f, std::initializer_list<HwInterfaceSlot> inputs,
                        std::initializer_list<HwInterfaceSlot> outputs) {
    f->inputCount = static_cast<std::uint32_t>(inputs.size());
    f->inputRegisters = allocateBackendArray<HwInterfaceSlot>(state, inputs.size());
    f->inputEntries = allocateBackendArray<ChainEntry>(state, inputs.size());
    std::uint32_t i = 0;
    for (const HwInterfaceSlot& slot : inputs) f->inputRegisters[i++] = slot;
    f->outputCount = static_cast<std::uint32_t>(outputs.size());
    f->outputRegisters = allocateBackendArray<HwInterfaceSlot>(state, outputs.size());
    f->outputEntries = allocateBackendArray<ChainEntry>(state, outputs.size());
    i = 0;
    for (const HwInterfaceSlot& slot : outputs) f->outputRegisters[i++] = slot;
  }

  testing::MachineBuilder build{nullptr};
};

TEST_F(CallArgumentsTest, ArgumentMovesThenTheCallThenResultMoves) {
  testing::BuiltFunction caller = build.buildFunction("entry: c; c: exit; exit:", true, "main");
  testing::BuiltFunction callee = build.buildFunction("entry: exit; exit:", true, "callee");
  giveSlots(state_, callee.function,
            {{REG_TEMPORARY, 20, FORMAT_WORD, 0xF, 0}, {REG_TEMPORARY, 21, FORMAT_WORD, 1, 0},
             {REG_PREDICATE, 3, FORMAT_WORD, 1, 0}, {REG_PREDICATE, 4, FORMAT_WORD, 1, 0}},
            {{REG_TEMPORARY, 30, FORMAT_HALF, 3, 0}, {REG_PREDICATE, 5, FORMAT_WORD, 1, 0}});
  // Four sources face four input slots and two results face two output slots. The sources mix a
  // register, constants and a predicate so that different kinds of move are needed.
  HwInstruction* call = build("107 t7, p1 = t3, #127, #128, p2");
  setCallee(state_, call, callee.function);
  HwBlock* block = caller["c"];
  appendInstruction(state_, block, call);
  // The block's live-out set holds both call results and t40, which the call never mentions. The
  // results must give way to slots in the new blocks' sets, while t40 must survive in both.
  block->registers = createRegisterSet(state_);
  setRegisterChannels(state_, block->registers, REG_TEMPORARY, 7, 0, 0x3);
  setRegisterChannels(state_, block->registers, REG_PREDICATE, 1, 0, 1);
  setRegisterChannels(state_, block->registers, REG_TEMPORARY, 40, 0, 0x1);

  ASSERT_NO_THROW(expandCallArguments(state_, call, nullptr));
  // b0 exit, b1 entry, b2 the old call block, then the call block and the argument block.
  HwBlock* callBlock = call->block;
  // The call moves to a new block and the old block stays behind for the result moves, keeping its
  // place before the exit.
  ASSERT_NE(callBlock, block);
  ASSERT_EQ(callBlock->predecessorCount, 1u);
  HwBlock* argumentBlock = callBlock->predecessors[0].block;
  // The text after the first newline is compared, which leaves out the dump's heading line. The
  // slot's class and the source pick the opcode: 1 writes a temporary, 2 copies a predicate to a
  // predicate, and 4 loads a constant into a predicate.
  EXPECT_EQ(testing::dumpBlock(argumentBlock).substr(testing::dumpBlock(argumentBlock).find('\n') + 1),
            "  1 t20 = t3\n"
            "  1 t21 = #127\n"
            "  4 p3 = #128\n"
            "  2 p4 = p2\n");
  EXPECT_EQ(call->sourceCount + call->destinationCount, 0u);
  // The result move reads t30 with the slot's half format, while t7 keeps the format it had on the
  // call.
  EXPECT_EQ(testing::dumpBlock(block).substr(testing::dumpBlock(block).find('\n') + 1),
            "  1 t7 = t30:h\n"
            "  2 p1 = p5\n");
  EXPECT_EQ(block->predecessorCount, 1u);
  EXPECT_EQ(block->predecessors[0].block, callBlock);
  // Together with the checks above, this fixes the path as entry, argument block, call block, old
  // block.
  EXPECT_EQ(argumentBlock->predecessors[0].block, caller["entry"]);

  // Live out of the call block: the output slots instead of the call's results.
  RegisterSet* live = callBlock->registers;
  ASSERT_NE(live, nullptr);
  // The mask comes from the output slot: t30 was declared with mask 3, so channels 0 and 1 are
  // live.
  EXPECT_EQ(getRegisterChannels(state_, live, REG_TEMPORARY, 30, 0), 3u);
  EXPECT_NE(getRegisterChannels(state_, live, REG_PREDICATE, 5, 0), 0u);
  EXPECT_EQ(getRegisterChannels(state_, live, REG_TEMPORARY, 7, 0), 0u);
  EXPECT_EQ(getRegisterChannels(state_, live, REG_PREDICATE, 1, 0), 0u);
  EXPECT_EQ(getRegisterChannels(state_, live, REG_TEMPORARY, 40, 0), 1u);
  // Live out of the argument block: the input slots, not the output slots.
  live = argumentBlock->registers;
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(getRegisterChannels(state_, live, REG_TEMPORARY, 20, 0), 0xFu);
  EXPECT_EQ(getRegisterChannels(state_, live, REG_TEMPORARY, 21, 0), 1u);
  EXPECT_NE(getRegisterChannels(state_, live, REG_PREDICATE, 3, 0), 0u);
  EXPECT_EQ(getRegisterChannels(state_, live, REG_TEMPORARY, 30, 0), 0u);
  EXPECT_EQ(getRegisterChannels(state_, live, REG_PREDICATE, 5, 0), 0u);
  EXPECT_EQ(getRegisterChannels(state_, live, REG_TEMPORARY, 40, 0), 1u);
}

// A callee without slots leaves the block count alone. With one output and no inputs, only the
// result side is split off.
TEST_F(CallArgumentsTest, OnlyTheSidesThatExistGetABlock) {
  testing::BuiltFunction caller = build.buildFunction("entry: c; c: exit; exit:", true, "main");
  testing::BuiltFunction callee = build.buildFunction("entry: exit; exit:", true, "callee");
  HwInstruction* call = build("107");
  // The destination count has to be 0 here, since the callee has no output slots to match.
  setDestinationCount(state_, call, 0);
  setCallee(state_, call, callee.function);
  appendInstruction(state_, caller["c"], call);
  const std::uint32_t blocks = caller.function->blockCount;
  expandCallArguments(state_, call, nullptr);
  EXPECT_EQ(caller.function->blockCount, blocks);
  EXPECT_EQ(call->block, caller["c"]);

  giveSlots(state_, callee.function, {}, {{REG_TEMPORARY, 30, FORMAT_WORD, 1, 0}});
  HwInstruction* second = build("107 t8 =");
  testing::BuiltFunction other = build.buildFunction("entry: c; c: exit; exit:", true, "other");
  setCallee(state_, second, callee.function);
  appendInstruction(state_, other["c"], second);
  expandCallArguments(state_, second, nullptr);
  // Three blocks were built and one was added. The call's block follows the entry directly, so no
  // empty argument block was put between them.
  EXPECT_EQ(other.function->blockCount, 4u);
  EXPECT_EQ(second->block->predecessors[0].block, other["entry"]);
  EXPECT_EQ(testing::dumpInstruction(other["c"]->firstInstruction), "1 t8 = t30");
}

TEST_F(CallArgumentsTest, CountsThatDifferFromTheSlotsAreInternalErrors) {
  testing::BuiltFunction caller = build.buildFunction("entry: c; c: exit; exit:", true, "main");
  testing::BuiltFunction callee = build.buildFunction("entry: exit; exit:", true, "callee");
  // One input slot against a call with no sources gives the mismatch.
  giveSlots(state_, callee.function, {{REG_TEMPORARY, 20, FORMAT_WORD, 1, 0}}, {});
  HwInstruction* call = build("107");
  setDestinationCount(state_, call, 0);
  setCallee(state_, call, callee.function);
  appendInstruction(state_, caller["c"], call);
  EXPECT_BACKEND_INTERNAL_ERROR(expandCallArguments(state_, call, nullptr));
  // An instruction that is not a call is rejected too. It was never appended to a block, so the
  // test frees it itself.
  HwInstruction* notCall = build("1 t1 = t2");
  EXPECT_BACKEND_INTERNAL_ERROR(expandCallArguments(state_, notCall, nullptr));
  freeInstruction(state_, notCall);
}

// The function has an input slot but nothing calls it, so both its code and its slot count must
// stay as they were.
TEST_F(CallArgumentsTest, WithoutCallsLeavingChangesNothing) {
  testing::BuiltFunction f = build.buildFunction("entry: a; a: exit; exit:", true, "callee");
  giveSlots(state_, f.function, {{REG_TEMPORARY, 20, FORMAT_WORD, 1, 0}}, {});
  const std::string before = testing::dumpFunction(f.function);
  leaveSingleDefinitionForm(state_);
  EXPECT_EQ(testing::dumpFunction(f.function), before);
  EXPECT_EQ(f.function->inputCount, 1u);
}

TEST_F(CallArgumentsTest, LeavingDropsEverySlot) {
  testing::BuiltFunction caller = build.buildFunction("entry: c; c: exit; exit:", true, "main");
  testing::BuiltFunction callee = build.buildFunction("entry: exit; exit:", true, "callee");
  giveSlots(state_, callee.function, {{REG_TEMPORARY, 20, FORMAT_WORD, 1, 0}},
            {{REG_TEMPORARY, 30, FORMAT_WORD, 1, 0}});
  HwInstruction* call = build("107 t8 = t2");
  setCallee(state_, call, callee.function);
  appendInstruction(state_, caller["c"], call);
  leaveSingleDefinitionForm(state_);
  // Dropping a slot list clears the counts as well as the array pointers, on the input and the
  // output side, once the call's operands have become moves.
  EXPECT_EQ(callee.function->inputCount, 0u);
  EXPECT_EQ(callee.function->outputCount, 0u);
  EXPECT_EQ(callee.function->inputRegisters, nullptr);
  EXPECT_EQ(callee.function->outputEntries, nullptr);
  EXPECT_EQ(call->sourceCount + call->destinationCount, 0u);
}

}  // namespace
}  // namespace vorna
