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

}  // namespace
}  // namespace vorna
