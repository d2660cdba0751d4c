// Applying colours: registers rewritten, partial writes preserved, identity copies removed
// or shrunk; the spill list; and the checks and channel updates of merging two temporaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocatorFixture.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterInfo.h"
#include "regalloc/ApplyColours.h"
#include "regalloc/ArrayUseRewriting.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/RegisterGroupBuilding.h"

namespace vorna {
namespace {

class ApplyColoursTest : public testing::AllocatorTest {
protected:
  // Colour temporary t with temporary register r (type-2 register r - 100 for r >= 100,
  // block-local register r - 200 for r >= 200).
  void colour(std::uint32_t t, std::uint32_t r) {
    nodeOf(t).inlineAssignment = r >= 200   ? RegisterAssignment{BANK_TYPE7, r - 200}
                                 : r >= 100 ? RegisterAssignment{BANK_TYPE2, r - 100}
                                            : RegisterAssignment{BANK_TEMP, r};
  }

  // As the colouring does it: operands written from now on keep no chain entries.
  void applyColours() {
    state_->flags2 |= 1u << 6;
    applyColoursInBlock(state_, block_, allocator_);
  }

  // The block's instructions, with each destination's preserved source ("<t3") and live
  // mask ("/xy") where they matter.
  std::string dump() {
    std::string text;
    for (const HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext) {
      if (!text.empty()) text.append("; ");
      text.append(testing::dumpInstruction(inst));
      for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
        if (inst->preservedSources != nullptr && inst->preservedSources[i] != nullptr)
          text.append(" <").append(testing::dumpArgument(*inst->preservedSources[i]));
        if (inst->liveMasks[i] != 15) text.append(" /").append(std::to_string(inst->liveMasks[i]));
      }
    }
    return text;
  }

  // An instruction whose destinations keep live only the channels they write.
  HwInstruction* exact(const char* line) {
    HwInstruction* inst = place(line);
    for (std::uint32_t i = 0; i < inst->destinationCount; ++i) inst->liveMasks[i] = inst->writeMasks[i];
    return inst;
  }

  // A two-destination vector move: destination 0 copies source 1, destination 1 source 2.
  HwInstruction* channelCopy(const char* line) {
    HwInstruction* inst = vectorMove(line);
    paramWords(inst)[46] = 1u << 3;
    return inst;
  }
  // A vector move whose sources are plain one-word channels read in order.
  HwInstruction* vectorMove(const char* line) {
    HwInstruction* inst = place(line);
    for (std::uint32_t s = 0; s < inst->sourceCount / 5; ++s) {
      paramWords(inst)[s] = 0x688;
      paramWords(inst)[12 + s] = FORMAT_WORD;
    }
    return inst;
  }
};

TEST_F(ApplyColoursTest, OperandsTakeTheirColoursAndPartialWritesKeepTheRest) {
  place("101 t1.xy = t0, t2");
  place("101 t3 = t1, t2");
  place("(p1) 101 t4 = t3, t3");
  prepare();
  colour(0, 0);
  colour(1, 5);
  colour(2, 103);
  colour(3, 2);
  colour(4, 6);
  applyColours();
  EXPECT_EQ(dump(), "101 t5.xy = t0, r2.3 <t5; 101 t2 = t5, r2.3; (p1) 101 t6 = t2, t2 <t6");
  EXPECT_EQ(allocator_->tempHighWater, 7u);
  EXPECT_EQ(allocator_->type2HighWater, 4u);
}

TEST_F(ApplyColoursTest, UntrackedInstructionsLeaveTheHighWaterMarks) {
  HwInstruction* inst = place("101 t1 = t0, t0");
  inst->flags |= 0x800;
  prepare();
  colour(0, 3);
  colour(1, 4);
  applyColours();
  EXPECT_EQ(allocator_->tempHighWater, 0u);
  // A preserved source that does not end in the destination's register is broken.
  restart();
  HwInstruction* partial = place("101 t1.x = t0, t0");
  const HwArgument other = build.argument("t2");
  setPreservedSource(state_, partial, 0, &other);
  prepare();
  colour(0, 0);
  colour(1, 1);
  colour(2, 2);
  EXPECT_BACKEND_INTERNAL_ERROR(applyColours());
}

TEST_F(ApplyColoursTest, CopiesThatBecameIdentitiesGo) {
  struct Case {
    const char* name;
    std::vector<const char*> lines;
    std::vector<std::uint32_t> colours;  // of t0, t1, ...
    const char* expected;
    std::uint32_t selectors = 1u << 3;  // the source part of each destination of a 201
  };
  const Case cases[] = {
      {"move", {"1 t1 = t0"}, {2, 2}, ""},
      {"move kept", {"1 t1 = t0"}, {2, 3}, "1 t3 = t2"},
      {"vector copy", {"171 t1 = v, t0, t2, t3, t4"}, {4, 4, 5, 6, 7}, ""},
      {"vector copy of another channel", {"171 t1 = v, t2, t0, t3, t4"}, {5, 5, 4, 6, 7}, "171 t5 = v, t4, t5, t6, t7"},
      // Both halves identities: first shrunk to a move, then the move goes.
      {"channel copy", {"201 t0, t1 = v, t2, t3, v, v, v, v, v, v, v"}, {2, 3, 2, 3}, ""},
      {"channel copy shrunk", {"201 t0, t1 = v, t2, t3, v, v, v, v, v, v, v"}, {2, 4, 2, 3}, "1 t4 = t3"},
      // A move here writes its whole register: a kept half that writes part of one stays
      // a channel copy, lest the move overwrite what the register's other channels hold.
      {"channel copy of part of a register kept", {"201 t0, t1.xy = v, t2, t3, v, v, v, v, v, v, v"}, {2, 4, 2, 3},
       "201 t2, t4.xy = v, t2, t3, v, v, v, v, v, v, v /0 <t4"},
      // The kept half in a block-local register stays a vector move of that channel: one
      // destination per 32-bit part up to the kept one, the parts before it unwritten and
      // preserved, so that the channel written is the kept part's own.
      {"channel copy into a block-local register", {"201 t0, t1 = v, t2, t3, v, v, v, v, v, v, v"}, {2, 204, 2, 3},
       "171 r7.4 = v, t2, t3, v, v"},
      {"channel copy into a block-local channel", {"201 t0, t1 = v, t2, t3, v, v, v, v, v, v, v"},
       {200, 201, 200, 3}, "171 r7.0., r7.1 = v, r7.0, t3, v, v <r7.0 /0"},
      {"channel copy into a block-local w", {"201 t0, t1 = v, t2, t3, v, v, v, v, v, v, v"}, {206, 207, 206, 3},
       "171 r7.4., r7.5., r7.6., r7.7 = v, r7.6, t3, v, v <r7.4 /0 <r7.5 /0 <r7.6 /0"},
      // A constant not on an 8-register boundary cannot be moved alone.
      {"constant kept", {"201 t0, t1 = v, t2, r6.3, v, v, v, v, v, v, v"}, {2, 4, 2}, "201 t2, t4 = v, t2, r6.3, v, v, v, v, v, v, v /0"},
      // One destination per 32-bit part of a block-local register, y and w unwritten: x
      // became an identity, z is still copied from source 1 and becomes a move of z alone.
      // Two parts still copied keep the copy whole; all parts identities, it goes.
      {"copy of parts with one identity", {"201 t0, t1., t2, t3. = v, t4, v, v, v, v, t5, v, v, v, v"},
       {200, 201, 202, 203, 200, 3}, "171 r7.0., r7.1., r7.2 = v, t2, t3, v, v <r7.0 /0 <r7.1 /0", 2u << 6},
      {"copy of parts with two still copied", {"201 t0, t1, t2, t3. = v, t4, v, v, v, v, t5, v, v, v, v"},
       {200, 201, 202, 203, 200, 3}, "201 r7.0, r7.1, r7.2, r7.3. = v, r7.0, v, v, v, v, t2, t3, v, v, v <r7.3",
       2u << 3 | 2u << 6},
      {"copy of parts all identities", {"201 t0, t1., t2, t3. = v, t4, v, v, v, v, t5, v, v, v, v"},
       {200, 201, 202, 203, 200, 202}, "", 2u << 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* line : c.lines) {
      const std::string text = line;
      if (text.rfind("201", 0) == 0)
        paramWords(channelCopy(line))[46] = c.selectors;
      else if (text.rfind("171", 0) == 0)
        vectorMove(line);
      else
        place(line);
    }
    prepare();
    for (std::uint32_t t = 0; t < c.colours.size(); ++t) colour(t, c.colours[t]);
    applyColours();
    EXPECT_EQ(dump(), c.expected);
    restart();
  }
}

// A value the update program computes reaches the main program through a secondary
// register: in mode 0 its temporary keeps its number until the update program is
// coloured. A copy of it whose destination became the hardware temporary of that same
// number (a loop counter starting at the value) still copies, and stays.
TEST_F(ApplyColoursTest, CopiesOfValuesInSecondaryRegistersStayWhateverTheirNumbers) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"1 t1 = t0", "1 t0 = t0"},
      {"201 t1, t2 = v, t0, t3, v, v, v, v, v, v, v", "201 t0, t3 = v, t0, t3, v, v, v, v, v, v, v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (std::string(c.line).rfind("201", 0) == 0)
      channelCopy(c.line);
    else
      place(c.line);
    createRegisterGroupMap(state_);
    RegisterArray* secondaries = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, 3, 0, 1);
    secondaries->elementType = REG_TEMPORARY;
    secondaries->elementNumbers[0] = 0;
    bindRegisterArrayGroup(state_, secondaries);
    prepare();
    colour(1, 0);
    colour(2, 3);
    colour(3, 3);
    applyColours();
    EXPECT_EQ(dump(), c.expected);
    restart();
  }
}

// The same clash the other way round: the kept half of a shrunk channel copy was coloured
// to the hardware temporary whose number a secondary-bound temporary still carries. The
// move reads that hardware register; were it entered in the bound temporary's chain, the
// update program's finish would turn it into a read of the secondary register.
TEST_F(ApplyColoursTest, ShrunkChannelCopiesOfColouredSourcesStayOutOfBoundChains) {
  paramWords(channelCopy("201 t0, t1 = v, t2, t3, v, v, v, v, v, v, v"))[46] = 1u << 3;
  place("1 t6 = t4");
  createRegisterGroupMap(state_);
  RegisterArray* secondaries = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, 3, 0, 1);
  secondaries->elementType = REG_TEMPORARY;
  secondaries->elementNumbers[0] = 4;
  bindRegisterArrayGroup(state_, secondaries);
  // Its record carries the binding, so its chain still takes entries.
  int bindingStandIn = 0;
  RegisterInfo* bound = getRegisterInfo(state_, REG_TEMPORARY, 4);
  ASSERT_NE(bound, nullptr);
  bound->binding = reinterpret_cast<ConstantBinding*>(&bindingStandIn);
  prepare();
  colour(0, 2);
  colour(1, 5);
  colour(2, 2);
  colour(3, 4);
  colour(6, 6);
  applyColours();
  EXPECT_EQ(dump(), "1 t5 = t4; 1 t6 = t4");
  EXPECT_EQ(block_->firstInstruction->sources[0].registerInfo, nullptr);
  Vector<HwInstruction*> rewritten;
  rewriteArrayUsesToType3(state_, findRegisterChainOrNone(state_, REG_TEMPORARY, 4), 57, ARRAY_KIND_NONE,
                          rewritten);
  EXPECT_EQ(dump(), "1 t5 = t4; 1 t6 = r3.57");
  bound->binding = nullptr;
}

TEST_F(ApplyColoursTest, ShrunkPredicatedChannelCopiesKeepPredicateAndPreservedSource) {
  HwInstruction* copy = channelCopy("(p2) 201 t0, t1 = v, t2, t3, v, v, v, v, v, v, v");
  const HwArgument kept = build.argument("t1");
  setPreservedSource(state_, copy, 1, &kept);
  copy->flags |= INST_FLAG3;
  prepare();
  colour(0, 0);
  colour(1, 1);
  colour(2, 0);
  colour(3, 3);
  applyColours();
  EXPECT_EQ(dump(), "(p2) 1 t1 = t3 <t1");
  EXPECT_EQ(block_->firstInstruction->flags & INST_FLAG3, static_cast<std::uint32_t>(INST_FLAG3));
}

TEST_F(ApplyColoursTest, SpillListAndLiveOutChannels) {
  prepare();
  liveOut(block_, "t1 t2.xy t3");
  nodeOf(1).flags |= NODE_UNCOLOURED;
  appendAllocatorNode(&allocator_->uncolouredList, &nodeOf(1));
  markSpillChosen(state_, allocator_, node(1));
  markSpillChosen(state_, allocator_, node(3));
  EXPECT_EQ(allocator_->uncolouredList.head, nullptr);
  EXPECT_EQ(allocator_->spillList.head, &nodeOf(1));
  EXPECT_EQ(allocator_->spillList.tail, &nodeOf(3));
  EXPECT_EQ(nodeOf(1).flags, static_cast<std::uint32_t>(NODE_SPILL_CHOSEN));
  EXPECT_BACKEND_INTERNAL_ERROR(markSpillChosen(state_, allocator_, node(3)));
  dropSpilledFromLiveOut(state_, block_, allocator_);
  EXPECT_EQ(getRegisterChannels(state_, block_->registers, REG_TEMPORARY, 1, 0), 0u);
  EXPECT_EQ(getRegisterChannels(state_, block_->registers, REG_TEMPORARY, 2, 0), 3u);

  LiveOutRename rename{REG_TEMPORARY, 2, REG_TEMPORARY, 4, nullptr};
  liveOut(block_, "t4.w");
  transferLiveOutChannels(state_, block_, &rename);
  EXPECT_EQ(getRegisterChannels(state_, block_->registers, REG_TEMPORARY, 2, 0), 0u);
  EXPECT_EQ(getRegisterChannels(state_, block_->registers, REG_TEMPORARY, 4, 0), 11u);
  rename = LiveOutRename{REG_TEMPORARY, 4, REG_TEMPORARY, 5,
                         [](BackendState*, HwBlock*, LiveOutRename*) -> std::uint32_t { return 0; }};
  transferLiveOutChannels(state_, block_, &rename);
  EXPECT_EQ(getRegisterChannels(state_, block_->registers, REG_TEMPORARY, 4, 0), 11u);

  // Only temporaries are ever spilled.
  markSpillChosen(state_, allocator_, 0);
  EXPECT_BACKEND_INTERNAL_ERROR(dropSpilledFromLiveOut(state_, block_, allocator_));
}

TEST_F(ApplyColoursTest, MergedTemporariesKeepEachOthersChannels) {
  exact("1 t1.x = t5");
  exact("1 t2.y = t6");
  liveOut(block_, "t1.x t2.y");
  const HwArgument merged = build.argument("t1");
  // t2 is not yet live where t1 is written; t1 is where t2 is.
  preserveOtherChannelsAtDefinitions(state_, chainOf(REG_TEMPORARY, 1), chainOf(REG_TEMPORARY, 2), &merged);
  EXPECT_EQ(dump(), "1 t1.x = t5 /1; 1 t2.y = t6 /2");
  preserveOtherChannelsAtDefinitions(state_, chainOf(REG_TEMPORARY, 2), chainOf(REG_TEMPORARY, 1), &merged);
  EXPECT_EQ(dump(), "1 t1.x = t5 /1; 1 t2.y = t6 <t1 /3");
  RegisterChain predicate{};
  predicate.registerType = REG_PREDICATE;
  EXPECT_BACKEND_INTERNAL_ERROR(
      preserveOtherChannelsAtDefinitions(state_, chainOf(REG_TEMPORARY, 2), &predicate, &merged));
}

TEST_F(ApplyColoursTest, LaterReadsInTheBlockDecideWhatAMergedWriteKeeps) {
  struct Case {
    const char* later;
    const char* expected;
  };
  const Case cases[] = {
      {"1 t7.x = t1", "1 t1.x = t5 /1; 1 t2.y = t6 <t1 /3; 1 t7.x = t1 /1"},
      // Written again before any read: nothing of t1 lives across t2's write.
      {"1 t1.x = t6", "1 t1.x = t5 /1; 1 t2.y = t6 /2; 1 t1.x = t6 /1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.later);
    exact("1 t1.x = t5");
    exact("1 t2.y = t6");
    exact(c.later);
    liveOut(block_, "t2.y t7.x");
    const HwArgument merged = build.argument("t1");
    preserveOtherChannelsAtDefinitions(state_, chainOf(REG_TEMPORARY, 2), chainOf(REG_TEMPORARY, 1), &merged);
    EXPECT_EQ(dump(), c.expected);
    restart();
  }
}

TEST_F(ApplyColoursTest, GroupedNodesMergeWhenTheirRunsFit) {
  struct Case {
    const char* name;
    bool bindLong, bindShort, adjacentMembers;
    std::uint32_t tempCount;
    bool expected;
    std::uint32_t bound;
  };
  // Runs t1-t2-t3 and t4-t5; t4 merges into t2, so t3 meets t5 and t1 stands alone.
  const Case cases[] = {
      {"unbound", false, false, false, 8, true, 0},
      {"longer run bound", true, false, false, 8, true, 0},
      {"shorter run bound", false, true, false, 8, false, 1},
      {"members conflict", false, false, true, 8, false, 0},
      {"too long for the banks", false, false, false, 2, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    description_.setTemporaryRegisterCount(c.tempCount);
    inputs_.type2Registers = 2;
    createRegisterGroupMap(state_);
    const std::uint32_t longRun[] = {1, 2, 3};
    const std::uint32_t shortRun[] = {4, 5};
    linkRegisterRun(state_, longRun, 3, GROUP_ALIGN_NONE);
    linkRegisterRun(state_, shortRun, 2, GROUP_ALIGN_NONE);
    RegisterArray* array = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, 0, 0, 1);
    if (c.bindLong) findRegisterGroupNode(state_, 2)->array = array;
    if (c.bindShort) findRegisterGroupNode(state_, 4)->array = array;
    prepare();
    if (c.adjacentMembers) addGraphEdge(state_, allocator_->graph, node(3), node(5));
    std::uint32_t bound = 9;
    EXPECT_EQ(canMergeGroupedNodes(state_, allocator_, node(2), node(4), &bound), c.expected);
    if (c.expected || c.bindShort) {
      EXPECT_EQ(bound, c.bound);
    }
    restart();
  }
  prepare();
  std::uint32_t bound = 0;
  EXPECT_BACKEND_INTERNAL_ERROR(canMergeGroupedNodes(state_, allocator_, 0, node(4), &bound));
}

}  // namespace
}  // namespace vorna
