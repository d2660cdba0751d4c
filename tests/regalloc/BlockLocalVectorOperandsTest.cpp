// Slot formats beside block-local operands and the secondary-register copies of 16-bit
// program constants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/BackendState.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "regalloc/BlockLocalCandidates.h"
#include "regalloc/BlockLocalFixture.h"
#include "regalloc/BlockLocalVectorOperands.h"
#include "regalloc/SecondaryRegisters.h"
#include "regalloc/BlockLocalVectorVariant.h"
#include "vector/model/VectorModel.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class BlockLocalVectorOperandsTest : public testing::BlockLocalFixture {
protected:
  // Vector sources record the formats of their head arguments.
  HwInstruction* vectorInstruction(const std::string& line) {
    HwInstruction* inst = program({line})[0];
    for (std::uint32_t s = 0; s < 4 && 5 * s < inst->sourceCount; ++s)
      paramWords(inst)[12 + s] = inst->sources[5 * s].dataFormat;
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) inst->liveMasks[d] = inst->writeMasks[d];
    return inst;
  }

  void makePending(std::uint32_t temporary) {
    createCandidate(state_, &context, CANDIDATE_OPTIONAL, chain(temporary))->state = CANDIDATE_PENDING;
  }

  static std::string slots(const SlotFormatList& list) {
    std::string out;
    auto add = [&out](const SlotFormat& slot) {
      out.append(out.empty() ? "" : " ").append(slot.blockLocal ? "L" : std::to_string(slot.format));
    };
    for (std::uint32_t d = 0; d < list.destinationCount; ++d) add(list.destinations[d]);
    out.append(" |");
    for (std::uint32_t k = 0; k < list.sourceCount; ++k) add(list.sources[k]);
    return out;
  }
};

TEST_F(BlockLocalVectorOperandsTest, SlotsOfTheValueUnderCheckKeepTheirFormats) {
  struct Case {
    const char* name;
    std::int32_t destination;
    std::uint32_t sourceMask;
    const char* expected;
  };
  const Case cases[] = {
      {"listed candidates and block-local registers", -1, 0, "L | L L 1"},
      {"the checked destination and source", 0, 1, "0 | 0 L 1"},
      {"a source outside the candidates keeps its format", 0, 4, "0 | L L 1"},
  };
  HwInstruction* inst = vectorInstruction("151 t1 = t2, v, v, v, v, r7.1, v, v, v, v, t3:h, v, v, v, v");
  makePending(1);
  makePending(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotFormatList list{};
    collectOperandFormats(state_, &context, inst, c.destination, c.sourceMask, &list);
    EXPECT_EQ(slots(list), c.expected);
  }
}

TEST_F(BlockLocalVectorOperandsTest, OperandsOfOneFormatNeedNoCopy) {
  HwInstruction* inst = vectorInstruction("151 t1 = t2, v, v, v, v, t3, v, v, v, v, t4:h, v, v, v, v");
  makePending(3);
  makePending(4);
  SlotFormatList list{};
  collectOperandFormats(state_, &context, inst, -1, 1, &list);
  std::uint32_t reservation = 0;
  EXPECT_TRUE(legalizeVectorSources(state_, &context, &reservation, &list, inst, nullptr, false));
  EXPECT_EQ(reservation, 0u);
  EXPECT_EQ(block(), "151 t1 = t2, v, v, v, v, t3, v, v, v, v, t4:h, v, v, v, v");
}

TEST_F(BlockLocalVectorOperandsTest, MixedFormatsWithoutASecondaryProgramAreRefused) {
  // A 16-bit source that is not block-local beside a 32-bit one: only a secondary copy
  // could serve it, and there is no secondary update program to compute one.
  HwInstruction* inst = vectorInstruction("153 t1 = t2, v, v, v, v, t6:h, v, v, v, v");
  SlotFormatList list{};
  collectOperandFormats(state_, &context, inst, -1, 1, &list);
  std::uint32_t reservation = 0;
  state_->optionBits |= 1u << 8;
  EXPECT_FALSE(legalizeVectorSources(state_, &context, &reservation, &list, inst, nullptr, true));
  state_->optionBits &= ~(1u << 8);
  testing::BuiltFunction secondary = build.buildFunction("entry: exit; exit:", true, "secondary");
  state_->secondaryUpdateFunction = secondary.function;
  EXPECT_FALSE(legalizeVectorSources(state_, &context, &reservation, &list, inst, nullptr, true));
  EXPECT_EQ(block(), "153 t1 = t2, v, v, v, v, t6:h, v, v, v, v");
}

TEST_F(BlockLocalVectorOperandsTest, AnUnreadSixteenBitSourceBecomesAWordTemporary) {
  HwInstruction* inst = vectorInstruction("153 t1.x = t2, v, v, v, v, t5:h, v, v, v, v");
  paramWords(inst)[1] = 0x924;  // source 1 reads through constant selectors only
  testing::BuiltFunction secondary = build.buildFunction("entry: exit; exit:", true, "secondary");
  state_->secondaryUpdateFunction = secondary.function;
  state_->optionBits |= 1u << 8;
  SlotFormatList list{};
  collectOperandFormats(state_, &context, inst, -1, 1, &list);
  std::uint32_t mask = 2;
  std::uint32_t reservation = 0;
  ASSERT_EQ(getSourceReadMask(state_, inst, 5) & 15, 0u);
  EXPECT_TRUE(legalizeVectorSources(state_, &context, &reservation, &list, inst, &mask, false));
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(slots(list), "0 | 0 0");
  EXPECT_EQ(inst->sources[5].dataFormat, FORMAT_WORD);
  EXPECT_EQ(paramWords(inst)[13], FORMAT_WORD);
}

// A 16-bit program constant beside 32-bit operands reads a 32-bit copy that the update
// program makes and delivers with the channels read. A three-channel dot product reads its
// second source whole from one register pair: it cannot read such a copy past channel y.
TEST_F(BlockLocalVectorOperandsTest, ASixteenBitConstantIsReadFromADeliveredCopyWhereOnePairHoldsWhatIsRead) {
  SecondaryLayout layout{};
  layout.registerCount = 16;
  createSecondaryUpdateProgramFrom(state_, layout);
  state_->flags |= STATE_CONSTANT_RANGES_BUILT;
  state_->optionBits |= 1u << 8;
  HwInstruction* product = vectorInstruction("153 t1.xy = t2, v, v, v, v, r6.3:h, v, v, v, v");
  SlotFormatList list{};
  collectOperandFormats(state_, &context, product, -1, 1, &list);
  std::uint32_t reservation = 0;
  ASSERT_TRUE(legalizeVectorSources(state_, &context, &reservation, &list, product, nullptr, false));
  const HwArgument& copy = product->sources[5];
  ASSERT_EQ(copy.registerType, REG_TEMPORARY);
  EXPECT_EQ(paramWords(product)[13], FORMAT_WORD);
  EXPECT_EQ(getUpdateProgramLiveOut(state_, REG_TEMPORARY, copy.registerNumber), 3u);

  HwInstruction* dot = vectorInstruction("167 t3.x = t2, v, v, v, v, r6.3:h, v, v, v, v");
  collectOperandFormats(state_, &context, dot, -1, 1, &list);
  reservation = 0;
  EXPECT_FALSE(legalizeVectorSources(state_, &context, &reservation, &list, dot, nullptr, true));
  EXPECT_EQ(reservation, 0u);
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

class VectorOperandCheckTest : public BlockLocalVectorOperandsTest {};

// Beside a block-local result the instruction is issued whole: a 32-bit source in an
// ordinary register must sit within one register pair unless the opcode reads that source
// from both.
TEST_F(VectorOperandCheckTest, OrdinarySourcesOfAWholeResultSitInOnePair) {
  struct Case {
    const char* name;
    bool blockLocalResult;
    std::uint32_t swizzle;  // of source 2
    bool accepted;
  };
  const Case cases[] = {
      {"both pairs beside a block-local result", true, 0x611, false},
      {"the upper pair alone", true, 0x69A, true},
      {"the lower pair alone", true, 0x208, true},
      {"an ordinary result", false, 0x688, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HwInstruction* inst = vectorInstruction("151 t1.xy = t2, v, v, v, v, t7, v, v, v, v, t5, v, v, v, v");
    paramWords(inst)[2] = c.swizzle;
    releaseBlockLocalContext(state_, &context);
    initBlockLocalContext(&context, 3);
    makePending(2);
    makePending(7);
    if (c.blockLocalResult) makePending(1);
    std::uint32_t reservation = 0;
    EXPECT_EQ(checkVectorOperands(state_, &context, nullptr, &reservation, inst, false, -1, 1, true), c.accepted);
    removeInstruction(state_, inst->block, inst);
    freeInstruction(state_, inst);
  }
}

TEST_F(VectorOperandCheckTest, CommitReadsAnUpperPairThroughItsFlag) {
  HwInstruction* inst = vectorInstruction("155 t1 = t2, v, v, v, v, t5, v, v, v, v");
  paramWords(inst)[1] = 0x69A;
  makePending(1);
  makePending(2);
  std::uint32_t reservation = 0;
  ASSERT_TRUE(checkVectorOperands(state_, &context, nullptr, &reservation, inst, false, -1, 1, false));
  EXPECT_EQ(paramWords(inst)[VP_UPPER_PAIR], 2u);
  EXPECT_EQ(paramWords(inst)[1] & 0xFFF, 0x208u);  // z, w read as x, y of the upper pair
  EXPECT_EQ(paramWords(inst)[0], 0x688u);
}

// A source that reads one channel of each pair through its load is read packed: a copy
// through the swizzle, from what the load loads, places both channels in the lower pair.
TEST_F(VectorOperandCheckTest, ASourceAcrossBothPairsIsReadPackedFromItsLoad) {
  std::vector<HwInstruction*> p = program({"258 t5 = t6", "151 t1.xy = t2, v, v, v, v, t7, v, v, v, v, t5, v, v, v, v"});
  HwInstruction* inst = p[1];
  paramWords(inst)[12] = paramWords(inst)[13] = paramWords(inst)[14] = 0;
  paramWords(inst)[2] = 0x698;  // x, w
  p[0]->writeMasks[0] = p[0]->liveMasks[0] = 15;
  inst->liveMasks[0] = 3;
  makePending(1);
  makePending(2);
  std::uint32_t reservation = 0;
  ASSERT_TRUE(checkVectorOperands(state_, &context, nullptr, &reservation, inst, false, -1, 1, true));
  ASSERT_TRUE(checkVectorOperands(state_, &context, nullptr, &reservation, inst, false, -1, 1, false));
  HwInstruction* copy = inst->blockPrevious;
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->opcode, HwOpcode::VECTOR_MOVE);
  EXPECT_EQ(copy->sources[0].registerNumber, 6u);
  EXPECT_EQ(paramWords(copy)[0] & 0x3F, 0x18u);
  EXPECT_EQ(copy->writeMasks[0], 3u);
  EXPECT_EQ(inst->sources[10].registerNumber, copy->destinations[0].registerNumber);
  EXPECT_EQ(paramWords(inst)[2] & 0x3F, 0x08u);
  // The load nobody reads any more is gone.
  EXPECT_EQ(copy->blockPrevious, nullptr);
}

// Split by channel groups, each half reads the 32-bit operand of its second source from
// one register pair: the z, w half through the upper-pair flag at channel offset 2. A dry
// run builds nothing.
TEST_F(VectorOperandCheckTest, AGroupSplitReadsEachOrdinarySourceFromOnePair) {
  HwInstruction* inst = vectorInstruction("155 t1 = t2, v, v, v, v, t5, v, v, v, v");
  SlotFormatList list{};
  collectOperandFormats(state_, &context, inst, 0, 0, &list);
  HwInstruction* first = nullptr;
  HwInstruction* second = nullptr;
  ASSERT_TRUE(splitVectorInstructionByGroups(state_, inst, &list, true, &first, &second));
  EXPECT_EQ(first, nullptr);
  ASSERT_TRUE(splitVectorInstructionByGroups(state_, inst, &list, false, &first, &second));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->writeMasks[0], 3u);
  EXPECT_EQ(second->writeMasks[0], 12u);
  EXPECT_EQ(paramWords(first)[VP_UPPER_PAIR] & 2, 0u);
  EXPECT_EQ(paramWords(second)[VP_UPPER_PAIR] & 2, 2u);
  EXPECT_EQ(paramWords(second)[VP_CHANNEL_OFFSET], 2u);
  for (HwInstruction* half : {first, second}) freeInstruction(state_, half);
}

}  // namespace
}  // namespace vorna
