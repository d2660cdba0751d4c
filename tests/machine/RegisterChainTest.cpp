// Register use/definition chains: program order, the single-definition rule, chain slots
// and their lifetime, format settlement and entry arrays that grow under linked entries.
#include <gtest/gtest.h>

#include "ChainFixture.h"
#include "machine/BlockEdges.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"

namespace vorna {
namespace {

using testing::numbered;

class RegisterChainTest : public testing::ChainTest {
protected:
  std::string id(const HwInstruction* inst) { return numbered("#", inst->id); }
};

TEST_F(RegisterChainTest, EntriesFollowProgramOrder) {
  testing::BuiltFunction f = build.buildFunction("entry: a; a: exit; exit:");
  HwBlock* a = f["a"];
  HwBlock* entry = f["entry"];
  HwInstruction* define = build("1 t1 = t2");
  HwInstruction* read = build("5 t3 = t1, t1");
  HwInstruction* redefine = build("5 t1 = t1, t5");
  HwInstruction* loose = build("1 t4 = t1");  // stays in no block
  appendInstruction(state_, a, redefine);
  insertInstructionBefore(state_, a, define, redefine);
  insertInstructionBefore(state_, a, read, redefine);
  // Uses of an instruction precede its definitions, block-less instructions come first,
  // sources go by index, and definitions of the same register are kept without the rule.
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 1)),
            id(loose) + ".s0 " + id(define) + ".d0 " + id(read) + ".s0 " + id(read) + ".s1 " + id(redefine) +
                ".s0 " + id(redefine) + ".d0");
  EXPECT_EQ(chainOf(REG_TEMPORARY, 1)->definition, &redefine->destinationEntries[0].registerEntry);

  // A branch condition orders after every instruction entry, whatever the blocks' order.
  HwInstruction* test = build("1 p1 = #1");
  appendInstruction(state_, a, test);
  HwBlock* early = createBlock(state_, f.function);
  setBlockPredicatedBranch(state_, entry, 1, a, early, 1);
  ASSERT_LT(entry->id, a->id);
  EXPECT_EQ(dumpChain(chainOf(REG_PREDICATE, 1)), id(test) + ".d0 " + numbered("b", entry->id) + ".cond");
}

TEST_F(RegisterChainTest, SingleDefinitionRuleAndChainLifetime) {
  state_->flags2 |= STATE2_SINGLE_DEFINITION;
  HwInstruction* define = build("1 t1 = t2");
  EXPECT_BACKEND_INTERNAL_ERROR(build("1 t1 = t3"));
  RegisterChain* chain = chainOf(REG_TEMPORARY, 1);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(getRegisterInfo(state_, REG_TEMPORARY, 1)->chain, chain);

  // Its only entry leaving under the rule takes the chain with it.
  clearDestination(state_, define, 0);
  EXPECT_EQ(getRegisterInfo(state_, REG_TEMPORARY, 1)->chain, nullptr);

  // Without the temporary chain bit nothing is linked.
  state_->flags2 &= ~STATE2_TEMPORARY_CHAINS;
  HwInstruction* unlinked = build("1 t6 = t7");
  EXPECT_EQ(unlinked->sourceEntries[0].registerEntry.chain, nullptr);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 7), nullptr);
}

TEST_F(RegisterChainTest, FormatsSettleOnceExceptForArrayElements) {
  build("1 t1:h = t2");
  EXPECT_EQ(chainOf(REG_TEMPORARY, 1)->dataFormat, FORMAT_HALF);
  build("1 t3 = t1:h");
  EXPECT_BACKEND_INTERNAL_ERROR(build("1 t4 = t1:p"));

  IndexableArray array{REG_TEMPORARY, 0, 0, nullptr, nullptr};
  IndexableArray* table[] = {&array};
  state_->indexableArrays = table;
  state_->indexableArrayCount = 1;
  build("1 t5 = a0+1:h");
  build("1 t6 = a0+2:p");
  EXPECT_EQ(array.elementChain->entryCount, 2u);
  EXPECT_EQ(array.elementChain->dataFormat, FORMAT_HALF);

  // A packed temporary joins the state's list of packed chains.
  build("1 t8:p = t9");
  EXPECT_EQ(state_->packedChainsHead, chainOf(REG_TEMPORARY, 8));
  dropTemporaryAndArrayChains(state_);
  EXPECT_EQ(array.elementChain, nullptr);
  EXPECT_EQ(state_->packedChainsHead, nullptr);
  state_->indexableArrays = nullptr;
  state_->indexableArrayCount = 0;
}

TEST_F(RegisterChainTest, DroppingTemporaryChainsKeepsPredicates) {
  HwInstruction* inst = build("1 t1 = t2");
  build("1 p2 = #1");
  dropTemporaryAndArrayChains(state_);
  EXPECT_EQ(state_->flags2 & STATE2_TEMPORARY_CHAINS, 0u);
  EXPECT_NE(state_->flags2 & STATE2_PREDICATE_CHAINS, 0u);
  EXPECT_EQ(inst->sourceEntries[0].registerEntry.chain, nullptr);
  EXPECT_NE(chainOf(REG_PREDICATE, 2), nullptr);
  EXPECT_BACKEND_INTERNAL_ERROR(dropRegisterChains(state_, REG_TEMPORARY));  // already off
  EXPECT_BACKEND_INTERNAL_ERROR(dropRegisterChains(state_, REG_HARDWARE_3));
}

TEST_F(RegisterChainTest, InternalRegistersKeepOneChainPerBlock) {
  testing::BuiltFunction f = build.buildFunction("entry: a; a: exit; exit:");
  HwBlock* a = f["a"];
  HwInstruction* write = build("1 r7.2 = t1");
  EXPECT_EQ(write->destinationEntries[0].registerEntry.chain, nullptr);  // in no block: no chain
  appendInstruction(state_, a, write);
  EXPECT_EQ(dumpChain(a->localChains[2]), numbered("#", write->id) + ".d0");
  removeInstruction(state_, a, write);
  EXPECT_EQ(dumpChain(a->localChains[2]), "");
  EXPECT_EQ(write->destinationEntries[0].registerEntry.chain, nullptr);

  // An internal register named outside an instruction has no block to hold its chain.
  ChainEntry condition;
  initChainEntry(&condition, a, ENTRY_BRANCH_CONDITION, 0xFFFFFFFFu);
  addChainUse(state_, &condition, REG_BLOCK_LOCAL, 2);
  EXPECT_EQ(condition.chain, nullptr);
}

// Walks that rename a block's operands one at a time, forward, backward or out of order,
// and take out the entry linked last, keep the chain in program order.
TEST_F(RegisterChainTest, RelinkingInAnyOrderKeepsProgramOrder) {
  testing::BuiltFunction f = build.buildFunction("entry: a; a: exit; exit:");
  HwBlock* a = f["a"];
  HwInstruction* reads[6];
  for (HwInstruction*& read : reads) {
    read = build("5 t3 = t1, t1");
    appendInstruction(state_, a, read);
  }
  auto expected = [&](std::initializer_list<int> order) {
    std::string text;
    for (int k : order) text += (text.empty() ? "" : " ") + id(reads[k]) + ".s1";
    return text;
  };
  for (int k : {5, 4, 3, 2, 1, 0}) setSourceRegister(state_, reads[k], 1, REG_TEMPORARY, 2, FORMAT_WORD);
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 2)), expected({0, 1, 2, 3, 4, 5}));
  for (int k : {2, 0, 4, 1, 5, 3}) setSourceRegister(state_, reads[k], 1, REG_TEMPORARY, 4, FORMAT_WORD);
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 4)), expected({0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 2)), "");

  // The entry linked last leaves; the next one still finds its place.
  setSourceRegister(state_, reads[3], 1, REG_TEMPORARY, 5, FORMAT_WORD);
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 4)), expected({0, 1, 2, 4, 5}));
  setSourceRegister(state_, reads[2], 1, REG_TEMPORARY, 5, FORMAT_WORD);
  setSourceRegister(state_, reads[3], 1, REG_TEMPORARY, 4, FORMAT_WORD);
  setSourceRegister(state_, reads[2], 1, REG_TEMPORARY, 4, FORMAT_WORD);
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 4)), expected({0, 1, 2, 3, 4, 5}));
}

TEST_F(RegisterChainTest, GrowingOperandArraysKeepsEntriesLinked) {
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwInstruction* inst = build("5 t1 = t2, t3");
  appendInstruction(state_, f["entry"], inst);
  setSourceCount(state_, inst, 12);
  setDestinationCount(state_, inst, 3);
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 3)), numbered("#", inst->id) + ".s1");
  EXPECT_EQ(chainOf(REG_TEMPORARY, 3)->firstEntry, &inst->sourceEntries[1].registerEntry);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 1)->definition, &inst->destinationEntries[0].registerEntry);
  setSourceCount(state_, inst, 1);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 3)->entryCount, 0u);
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 2)), numbered("#", inst->id) + ".s0");
}

TEST_F(RegisterChainTest, ResizingDestinationsKeepsEverySlotArrayApart) {
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwInstruction* inst = build("52 t1.xy, t5 = t2, t3, t4");
  appendInstruction(state_, f["entry"], inst);
  HwArgument kept = build.argument("t9");
  setPreservedSource(state_, inst, 1, &kept);
  inst->liveMasks[0] = 1;
  inst->liveMasks[1] = 2;
  setDestinationCount(state_, inst, 4);
  // New slots take the defaults; writing them must not reach a neighbouring array.
  for (std::uint32_t i = 2; i < 4; ++i) {
    EXPECT_EQ(inst->writeMasks[i], 15u);
    EXPECT_EQ(inst->liveMasks[i], 15u);
    EXPECT_EQ(inst->preservedSources[i], nullptr);
    setDestinationRegister(state_, inst, i, REG_TEMPORARY, 20 + i, FORMAT_WORD);
    inst->writeMasks[i] = 8;
    inst->liveMasks[i] = 4;
  }
  EXPECT_EQ(inst->writeMasks[0], 3u);
  EXPECT_EQ(inst->liveMasks[0], 1u);
  EXPECT_EQ(inst->liveMasks[1], 2u);
  EXPECT_EQ(testing::dumpArgument(inst->destinations[1]), "t5");
  ASSERT_NE(inst->preservedSources[1], nullptr);
  EXPECT_EQ(testing::dumpArgument(*inst->preservedSources[1]), "t9");
  EXPECT_EQ(chainOf(REG_TEMPORARY, 1)->definition, &inst->destinationEntries[0].registerEntry);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 23)->definition, &inst->destinationEntries[3].registerEntry);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 9)->firstEntry, &inst->preservedSourceEntries[1]->registerEntry);
  setDestinationCount(state_, inst, 1);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 9)->entryCount, 0u);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 23)->entryCount, 0u);
  EXPECT_EQ(inst->writeMasks[0], 3u);
  EXPECT_EQ(inst->liveMasks[0], 1u);
}

}  // namespace
}  // namespace vorna
