// Operand editing: constants as sources, the immediates each slot encodes, preserved
// sources, moves made from pass-through channels and the guards on slot indices.
#include <gtest/gtest.h>

#include "ChainFixture.h"
#include "machine/BackendMemory.h"
#include "machine/BlockEdges.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterInfo.h"

namespace vorna {
namespace {

using testing::dumpBlock;
using testing::dumpInstruction;

class OperandEditingTest : public testing::OneBlockChainTest {};

TEST_F(OperandEditingTest, ConstantsBecomeImmediatesOrLoads) {
  HwInstruction* inst = place("5 t1 = t2, t3");
  setSourceConstant(state_, inst, 1, 100);
  EXPECT_EQ(dumpInstruction(inst), "5 t1 = t2, #100");
  EXPECT_EQ(chainOf(REG_TEMPORARY, 3)->entryCount, 0u);  // the old register's use left its chain
  setSourceConstant(state_, inst, 0, 1000);
  EXPECT_EQ(dumpBlock(block_), "b2 preds(b1/0) jump b0\n  4 t40 = #1000\n  5 t1 = t40, #100\n");
}

TEST_F(OperandEditingTest, ImmediateEncodingBySlot) {
  struct Case {
    const char* line;
    std::uint32_t source;
    std::uint32_t value;
    bool accepted;
  } cases[] = {
      {"5 t1 = t2, t3", 1, 127, true},
      {"5 t1 = t2, t3", 1, 128, false},
      {"4 t1 = t2", 0, 0x12345678, true},
      // Memory offsets in units of 4: high half 24 is 6 units (even), 20 is 5 (odd).
      {"44 t1 = t2, t3, t4", 1, (24u << 16) | 8, true},
      {"44 t1 = t2, t3, t4", 1, (20u << 16) | 8, false},
      {"44 t1 = t2, t3, t4", 1, (24u << 16) | 6, false},
      // Sixteen significant bits under some rotation of the value or of its complement.
      {"102 t1 = t2, t3", 1, 0xFFFF0000u, true},
      {"102 t1 = t2, t3", 1, 0x00FFFF00u, true},
      {"102 t1 = t2, t3", 1, 0xFFFF00FFu, true},
      {"102 t1 = t2, t3", 1, 0x12345678u, false},
  };
  for (const Case& c : cases) {
    HwInstruction* inst = build(c.line);
    EXPECT_EQ(canEncodeImmediateOperand(state_, inst, c.source, 0, c.value), c.accepted) << c.line << " " << c.value;
  }
  useErrata(1u << 8);
  EXPECT_FALSE(canEncodeImmediateOperand(state_, build("44 t1 = t2, t3, t4"), 1, 0, (24u << 16) | 8));
  std::uint32_t field = 0;
  EXPECT_TRUE(encodeScaledOffsetPair(state_, 44, (24u << 16) | 8, &field));
  EXPECT_EQ(field, 2u + 3u * 16u);
}

TEST_F(OperandEditingTest, PreservedSourcesAndGuards) {
  HwInstruction* inst = place("1 t1.x = t2");
  HwArgument kept = build.argument("t3");
  setPreservedSource(state_, inst, 0, &kept);
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 3)), testing::numbered("#", inst->id) + ".ps0");
  setPreservedSource(state_, inst, 0, nullptr);
  EXPECT_EQ(inst->preservedSources[0], nullptr);
  EXPECT_EQ(inst->preservedSourceEntries[0], nullptr);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 3)->entryCount, 0u);
  EXPECT_BACKEND_INTERNAL_ERROR(setPreservedSource(state_, inst, 1, &kept));
  EXPECT_BACKEND_INTERNAL_ERROR(setSourceRegister(state_, inst, 1, REG_TEMPORARY, 4, FORMAT_WORD));
  EXPECT_BACKEND_INTERNAL_ERROR(setBlockBranchPredicate(state_, block_, 1));  // a jump, not a branch
}

// Only an indexed operand has an index entry; it follows its slot when the operand array
// is remade, and goes with the slot.
TEST_F(OperandEditingTest, IndexEntriesLiveWithIndexedSlots) {
  HwInstruction* inst = place("1 t1 = t2");
  EXPECT_EQ(inst->sourceEntries[0].indexEntry, nullptr);
  const HwArgument indexed = build.argument("t5[t6]");
  setSourceArgument(state_, inst, 0, &indexed);
  const ChainEntry* index = inst->sourceEntries[0].indexEntry;
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->kind, ENTRY_SOURCE_INDEX);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 6)->firstEntry, index);
  setSourceCount(state_, inst, 3);
  EXPECT_EQ(inst->sourceEntries[0].indexEntry, index);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 5)->firstEntry, &inst->sourceEntries[0].registerEntry);
  EXPECT_EQ(inst->sourceEntries[1].indexEntry, nullptr);

  const HwArgument kept = build.argument("t7[t8]");
  setPreservedSource(state_, inst, 0, &kept);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 8)->firstEntry->kind, ENTRY_PRESERVED_SOURCE_INDEX);
  const std::uint32_t blocks = countArenaBlocks(state_);
  setPreservedSource(state_, inst, 0, nullptr);  // the operand's block and its index entry
  EXPECT_EQ(countArenaBlocks(state_), blocks - 2);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 8)->entryCount, 0u);
  setSourceCount(state_, inst, 0);  // the sources' block and the first one's index entry
  EXPECT_EQ(countArenaBlocks(state_), blocks - 4);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 6)->entryCount, 0u);
}

TEST_F(OperandEditingTest, PassThroughChannelsBecomeMoves) {
  HwInstruction* inst = place("1 t1.x = t2");
  HwArgument kept = build.argument("t3");
  setPreservedSource(state_, inst, 0, &kept);
  expandPreservedSourcesBeforeInstruction(state_, inst);
  EXPECT_EQ(dumpBlock(block_), "b2 preds(b1/0) jump b0\n  1 t1 = t3\n  1 -.x = t2\n");
  EXPECT_EQ(block_->firstInstruction->liveMasks[0], 14u);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 1)->definition, &block_->firstInstruction->destinationEntries[0].registerEntry);

  // A constant move keeps live channels outside its write mask through a masked move.
  HwInstruction* partial = place("5 t5.x = t6, t7");
  EXPECT_EQ(convertToConstantMove(state_, partial, 7), 0u);
  EXPECT_TRUE(partial->opcode == 119 || partial->opcode == 224);
  HwInstruction* whole = place("5 t8 = t6, t7");
  EXPECT_EQ(convertToConstantMove(state_, whole, 7), 1u);
  EXPECT_EQ(dumpInstruction(whole), "1 t8 = #7:w");
}

TEST_F(OperandEditingTest, SplittingPassThroughChannelsIntoMoves) {
  // Vector moves on this core: the instructions split are vector instructions too, so that
  // every register keeps one access kind.
  HwInstruction* before = place("171 t1.x = t2, -, -, -, -");
  HwArgument kept = build.argument("t3");
  setPreservedSource(state_, before, 0, &kept);
  HwArgument made;
  HwArgument* moveOut = &made;
  splitDestinationWrite(state_, before, 0, true, &made, &moveOut);
  EXPECT_EQ(moveOut, nullptr);
  EXPECT_EQ(dumpInstruction(block_->firstInstruction), "171 t40.yzw = t3, -, -, -, -");
  EXPECT_EQ(dumpInstruction(before), "171 t1.x = t2, -, -, -, -");
  EXPECT_EQ(testing::dumpArgument(*before->preservedSources[0]), "t40");
  EXPECT_EQ(chainOf(REG_TEMPORARY, 40)->accessKind, static_cast<std::uint32_t>(VECTOR_ACCESS));
  EXPECT_EQ(state_->vectorChainsHead, chainOf(REG_TEMPORARY, 1));  // the first vector register seen
  EXPECT_EQ(block_->firstInstruction->liveMasks[0], 14u);

  HwInstruction* after = place("171 t4.x = t5");
  HwArgument other = build.argument("t6");
  setPreservedSource(state_, after, 0, &other);
  splitDestinationWrite(state_, after, 0, false, &made, &moveOut);
  HwInstruction* move = after->blockNext;
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(dumpInstruction(after), "171 t41.x = t5, -, -, -, -");
  EXPECT_EQ(dumpInstruction(move), "171 t4.yzw = t6, -, -, -, -");
  EXPECT_EQ(testing::dumpArgument(*move->preservedSources[0]), "t41");
  EXPECT_EQ(after->preservedSources[0], nullptr);
  EXPECT_EQ(after->liveMasks[0], 1u);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 4)->definition, &move->destinationEntries[0].registerEntry);
}

// After colouring, a temporary operand without its record names the hardware register of
// that number. Copying it must not look the number up again: temporary 3 is bound to a
// secondary register, so its chain still takes uses.
TEST_F(OperandEditingTest, CopiesOfColouredOperandsJoinNoChain) {
  HwInstruction* from = place("5 t1 = t2, t3");
  HwInstruction* to = place("5 t4 = t5, t6");
  int bindingStandIn = 0;
  RegisterInfo* bound = getRegisterInfo(state_, REG_TEMPORARY, 3);
  ASSERT_NE(bound, nullptr);
  bound->binding = reinterpret_cast<ConstantBinding*>(&bindingStandIn);
  state_->flags2 |= 1u << 6;  // the main program is coloured
  from->sources[1].registerInfo = nullptr;
  const std::uint32_t uses = chainOf(REG_TEMPORARY, 3)->entryCount;

  copySourceArgument(state_, to, 1, from, 1);
  EXPECT_EQ(dumpInstruction(to), "5 t4 = t5, t3");
  EXPECT_EQ(to->sources[1].registerInfo, nullptr);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 3)->entryCount, uses);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 6)->entryCount, 0u);  // the old source left its chain

  // An operand that kept its record keeps it.
  copySourceArgument(state_, to, 0, from, 0);
  EXPECT_EQ(to->sources[0].registerInfo, getRegisterInfo(state_, REG_TEMPORARY, 2));
  bound->binding = nullptr;
}

TEST_F(OperandEditingTest, RegisterInformationRecords) {
  EXPECT_NE(getRegisterInfo(state_, REG_TEMPORARY, 3), nullptr);
  EXPECT_EQ(getRegisterInfo(state_, REG_IMMEDIATE, 3), nullptr);
  EXPECT_EQ(getRegisterInfo(state_, REG_ARRAY_ELEMENT, 0), nullptr);
  EXPECT_EQ(getRegisterInfo(state_, REG_TEMPORARY, 1000), nullptr);  // never numbered
  dropTemporaryAndArrayChains(state_);
  dropRegisterChains(state_, REG_PREDICATE);
  destroyRegisterInfo(state_);
  EXPECT_EQ(state_->temporaryInfo, nullptr);
  EXPECT_EQ(state_->predicateInfo, nullptr);
  EXPECT_EQ(getRegisterInfo(state_, REG_TEMPORARY, 3), nullptr);  // no map: no record

  HwBlock* b = function_["a"];
  HwBlock* front = insertBlockBefore(state_, b);
  EXPECT_EQ(b->predecessorCount, 1u);
  EXPECT_EQ(b->predecessors[0].block, front);
  EXPECT_EQ(front->predecessorCount, 1u);
  EXPECT_EQ(front->predecessors[0].block, function_["entry"]);
}

}  // namespace
}  // namespace vorna
