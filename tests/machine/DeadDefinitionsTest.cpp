// Dead definition elimination: live masks narrow to what is read, unread results are
// deleted together with the instructions that only fed them, and a second run is idle.
#include <gtest/gtest.h>

#include "ChainFixture.h"
#include "machine/DeadDefinitions.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"

namespace vorna {
namespace {

using testing::dumpBlock;

class DeadDefinitionsTest : public testing::OneBlockChainTest {};

TEST_F(DeadDefinitionsTest, DeletesUnreadResultsAndTheirFeeders) {
  place("1 t1 = t2");
  place("1 t3 = t1");  // t3 is never read
  HwInstruction* partly = place("1 t4 = t5");
  place("35 = t6, t7, t4");  // a store reads only channel x of its value
  eliminateDeadDefinitions(state_);
  EXPECT_EQ(dumpBlock(block_), "b2 preds(b1/0) jump b0\n  1 t4 = t5\n  35 = t6, t7, t4\n");
  EXPECT_EQ(partly->liveMasks[0], 1u);
  EXPECT_EQ(state_->changedChainsHead, nullptr);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 1)->definition, nullptr);

  // Nothing changed since: a second run, even over requeued chains, keeps everything.
  eliminateDeadDefinitions(state_);
  queueChangedChain(state_, chainOf(REG_TEMPORARY, 4));
  queueChangedChain(state_, chainOf(REG_TEMPORARY, 5));
  eliminateDeadDefinitions(state_);
  EXPECT_EQ(dumpBlock(block_), "b2 preds(b1/0) jump b0\n  1 t4 = t5\n  35 = t6, t7, t4\n");
  EXPECT_EQ(partly->liveMasks[0], 1u);
}

TEST_F(DeadDefinitionsTest, CallsStayAndQueueingCanBeOff) {
  HwFunction* callee = createFunction(state_, "callee");
  testing::BuiltFunction calling = build.buildFunction("entry: c; c: exit; exit:", true, "g");
  HwInstruction* call = build("107 t8 =");
  setCallee(state_, call, callee);
  appendInstruction(state_, calling["c"], call);
  eliminateDeadDefinitions(state_);
  EXPECT_EQ(call->block, calling["c"]);  // kept, though nobody reads t8
  EXPECT_EQ(call->liveMasks[0], 0u);

  // With creations and removals not queued there is nothing to look at.
  state_->flags2 |= STATE2_NO_CHANGE_QUEUE;
  HwInstruction* dead = place("1 t10 = t11");
  eliminateDeadDefinitions(state_);
  EXPECT_EQ(dead->block, block_);
  EXPECT_EQ(dead->liveMasks[0], 15u);
}

TEST_F(DeadDefinitionsTest, PreservedChannelsBecomeMovesWhenTheirWriterGoes) {
  HwInstruction* partial = place("1 t1.x = t2");
  HwArgument kept = build.argument("t3");
  setPreservedSource(state_, partial, 0, &kept);
  HwInstruction* reader = place("48 = t1");
  paramWords(reader)[0] = 2;  // reads channel y only, which t3 passes through
  eliminateDeadDefinitions(state_);
  EXPECT_EQ(dumpBlock(block_), "b2 preds(b1/0) jump b0\n  1 t1 = t3\n  48 = t1, -, -\n");
  EXPECT_EQ(block_->firstInstruction->liveMasks[0], 2u);
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 3)), testing::numbered("#", block_->firstInstruction->id) + ".s0");
}

}  // namespace
}  // namespace vorna
