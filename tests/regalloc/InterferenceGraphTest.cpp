// Interference graph construction: per-channel edges, copies that may share a register,
// format-2 values, several destinations, indexed array writes and the node marks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocatorFixture.h"
#include "machine/BackendMemory.h"
#include "machine/IndexableArray.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/InterferenceBlockWalks.h"
#include "regalloc/InterferenceGraph.h"
#include "regalloc/SecondaryRegisters.h"

namespace vorna {
namespace {

class InterferenceGraphTest : public testing::AllocatorTest {
protected:
  void buildGraphOf(const std::vector<const char*>& lines, const char* live) {
    for (const char* line : lines) place(line);
    liveOut(block_, live);
    prepare();
    buildInterferenceGraph(state_, allocator_, 0);
  }
};

TEST_F(InterferenceGraphTest, EdgesFollowLiveChannels) {
  struct Case {
    const char* name;
    std::vector<const char*> lines;
    const char* live;
    const char* expected;  // edges among t0, t1, t2
  };
  const Case cases[] = {
      // t0 dies at the move: the two may share a register.
      {"copy of a dying value", {"1 t1 = t0"}, "t1", ""},
      // A copy's source does not conflict with its destination even while both live.
      {"copy of a live value", {"1 t1 = t0"}, "t0 t1", ""},
      {"operation on a live value", {"101 t1 = t0, t2"}, "t0 t1", "t0-t1"},
      // x and y of t1 are written while t0 lives on z and w.
      {"disjoint channels", {"1 t1.xy = t0"}, "t0.zw t1.xy", ""},
      {"overlapping channels", {"101 t1.xy = t2, t2"}, "t0.yz t1.xy", "t0-t1"},
      // Both destinations conflict, though nothing reads t2.
      {"two destinations", {"101 t1, t2 = t0, t0"}, "t1", "t1-t2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    buildGraphOf(c.lines, c.live);
    EXPECT_EQ(edgesAmong({0, 1, 2}), c.expected);
    restart();
  }
}

TEST_F(InterferenceGraphTest, Format2ValuesConflictWithPlainOnesWhateverTheChannels) {
  struct Case {
    const char* first;
    const char* second;
    const char* expected;
  };
  // t0 lives on x while t1 is written on y.
  const Case cases[] = {
      {"101 t0.x = t5, t5", "101 t1.y = t5, t5", ""},
      {"101 t0.x:p = t5, t5", "101 t1.y:p = t5, t5", ""},
      {"101 t0.x:p = t5, t5", "101 t1.y = t5, t5", "t0-t1"},
      {"101 t0.x = t5, t5", "101 t1.y:p = t5, t5", "t0-t1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << " / " << c.second);
    buildGraphOf({c.first, c.second}, "t0.x t1.y");
    EXPECT_EQ(edgesAmong({0, 1}), c.expected);
    restart();
  }
}

TEST_F(InterferenceGraphTest, IndexedArrayWritesKeepTheWholeArrayLive) {
  ASSERT_EQ(createIndexableArray(state_, 4, 0, 1, 2), 0u);  // a0: t40, t41
  // A write of element 0 by number ends t40's value; t6's definition before it then
  // conflicts only with t41, which lives on past it.
  place("1 t6 = t7");
  place("1 a0+0 = t6");
  liveOut(block_, "t40 t41");
  prepare();
  buildInterferenceGraph(state_, allocator_, 0);
  EXPECT_EQ(edgesAmong({6, 40, 41}), "t6-t41 t40-t41");

  // An indexed write (here of one channel) may miss any element: the whole array stays live.
  restart();
  createIndexableArray(state_, 4, 0, 1, 2);
  place("1 t6 = t7");
  place("1 a0+0.x[r4.0] = t6");
  liveOut(block_, "t40 t41");
  prepare();
  buildInterferenceGraph(state_, allocator_, 0);
  EXPECT_EQ(edgesAmong({6, 40, 41}), "t6-t40 t6-t41 t40-t41");
}

TEST_F(InterferenceGraphTest, NodeMarksAndBankRestrictions) {
  place("101 t1 = t0, r2.1");
  HwInstruction* flagged = place("1 r1.0 = t1");
  flagged->flags |= INST_FLAG3;
  liveOut(block_, "r1.0");
  prepare();
  buildInterferenceGraph(state_, allocator_, 0);
  // Operands are referenced; t7 occurs nowhere.
  EXPECT_EQ(nodeOf(1).flags, static_cast<std::uint32_t>(NODE_OPERAND | NODE_REFERENCED));
  EXPECT_EQ(nodeOf(7).flags, 0u);
  EXPECT_EQ(allocator_->nodes[1].flags, static_cast<std::uint32_t>(NODE_OPERAND | NODE_REFERENCED));
  // In a fragment program an unflagged definition may not take an output register.
  EXPECT_EQ(nodeOf(1).bankMask & (1u << BANK_TYPE1), 0u);
  EXPECT_EQ(allocator_->nodes[allocator_->firstType1Node].bankMask & (1u << BANK_TYPE1), 2u);

  // After the split point, and with type-2 registers off, definitions leave bank 0.
  restart();
  place("101 t1 = t0, t0");
  state_->optionBits |= 1u << 6;
  liveOut(block_, "t1");
  prepare();
  buildInterferenceGraph(state_, allocator_, 0);
  EXPECT_EQ(nodeOf(1).bankMask & 1u, 0u);
  EXPECT_EQ(nodeOf(1).flags & NODE_REDUCED_TEMPS, 0u);
}

// A later round over the same program keeps the graph: put back and re-marked, it must
// read as a fresh build would, with no edge offered twice.
TEST_F(InterferenceGraphTest, AKeptGraphReadsAsAFreshBuild) {
  place("101 t1 = t0, r2.1");
  place("101 t2 = t1, t0");
  HwInstruction* flagged = place("1 r1.0 = t2");
  flagged->flags |= INST_FLAG3;
  place("101 t3 = t2, t1");
  liveOut(block_, "r1.0 t3 t0");
  prepare();
  buildInterferenceGraph(state_, allocator_, 0);
  const std::string fresh = edges();
  std::vector<std::uint32_t> degrees;
  std::vector<AllocatorNode> marks;
  for (std::uint32_t n = 0; n < allocator_->nodeCount; ++n) {
    degrees.push_back(allocator_->graph->nodes[n].degreeCount);
    marks.push_back(allocator_->nodes[n]);
  }
  // A colouring round leaves nodes out of the graph and marks behind.
  removeGraphNode(state_, allocator_->graph, node(1));
  removeGraphNode(state_, allocator_->graph, node(2));
  nodeOf(3).bankMask = 0;

  ASSERT_TRUE(prepareAllocatorState(state_, &allocator_, 0, inputs_, true));
  restoreEveryGraphNode(allocator_->graph);
  markInterferenceNodes(state_, allocator_, 0);
  EXPECT_EQ(edges(), fresh);
  for (std::uint32_t n = 0; n < allocator_->nodeCount; ++n) {
    SCOPED_TRACE(nodeName(n));
    EXPECT_EQ(allocator_->graph->nodes[n].degreeCount, degrees[n]);
    EXPECT_EQ(testBitVector(allocator_->graph->removedNodes, n), 0u);
    EXPECT_EQ(allocator_->nodes[n].flags, marks[n].flags);
    EXPECT_EQ(allocator_->nodes[n].bankMask, marks[n].bankMask);
  }

  // Another node count gives a new, empty graph.
  inputs_.type2Registers = 6;
  EXPECT_FALSE(prepareAllocatorState(state_, &allocator_, 0, inputs_, true));
  EXPECT_EQ(edges(), "");
}

// A larger type-2 bank numbers its nodes before all others. When the walk met no type-2
// register past the smaller bank, the old graph given those nodes edgeless reads as a
// fresh build, list order included; a register past the bank, read or live out, is noted.
TEST_F(InterferenceGraphTest, AGrownType2BankGivesTheOldGraphItsNodes) {
  // Each node's neighbours by name, in list order.
  auto lists = [&] {
    std::string text;
    for (std::uint32_t n = 0; n < allocator_->nodeCount; ++n) {
      text += nodeName(n) + ":";
      forEachWordInBlockList(&allocator_->graph->nodes[n].neighbours,
                             [&](std::uint32_t m) { text += " " + nodeName(m); });
      text += "\n";
    }
    return text;
  };
  struct Case {
    const char* name;
    std::vector<const char*> lines;
    const char* live;
    std::uint32_t pastBank;
  };
  const Case cases[] = {
      {"registers within the bank", {"101 t1 = t0, r2.1", "101 t2 = t1, t0", "101 t3 = t2, t1"}, "t3 t0 r2.0", 0},
      {"a source past the bank", {"101 t1 = t0, r2.3", "101 t2 = t1, t0"}, "t2 t0", 1},
      {"live out past the bank", {"101 t1 = t0, t0", "101 t2 = t1, t0"}, "t2 r2.2", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inputs_.type2Registers = 2;
    buildGraphOf(c.lines, c.live);
    EXPECT_EQ(allocator_->type2PastBank, c.pastBank);
    if (c.pastBank == 0) {
      AdjacencyGraph* graph = allocator_->graph;
      allocator_->graph = nullptr;
      inputs_.type2Registers = 4;
      prepare();
      destroyAdjacencyGraph(state_, allocator_->graph);
      insertGraphNodes(state_, graph, 2, 2);
      allocator_->graph = graph;
      markInterferenceNodes(state_, allocator_, 0);
      const std::string grown = lists();
      prepare();
      buildInterferenceGraph(state_, allocator_, 0);
      EXPECT_EQ(lists(), grown);
      EXPECT_NE(edges(), "");
    }
    restart();
  }
}

TEST_F(InterferenceGraphTest, ExtraRegistersConflictWithEverythingLive) {
  HwInstruction* inst = place("101 t1 = t0, t0");
  inst->extraEntryCount = 2;
  inst->extraEntries = allocateBackendArray<std::uint32_t[2]>(state_, 2);
  inst->extraEntries[0][0] = REG_TEMPORARY;
  inst->extraEntries[0][1] = 3;
  inst->extraEntries[1][0] = REG_TEMPORARY;
  inst->extraEntries[1][1] = 4;
  liveOut(block_, "t1.x t2.w");
  prepare();
  buildInterferenceGraph(state_, allocator_, 0);
  // They meet the sources and what lives across the instruction, not its results.
  EXPECT_EQ(edgesAmong({0, 1, 2, 3, 4}), "t0-t3 t0-t4 t1-t2 t2-t3 t2-t4 t3-t4");
  EXPECT_EQ(nodeOf(3).flags, static_cast<std::uint32_t>(NODE_REFERENCED));
  EXPECT_EQ(nodeOf(3).bankMask, 13u);  // never an output register
}

TEST_F(InterferenceGraphTest, TheSecondaryProgramIsBuiltAlone) {
  place("101 t1 = t0, t0");  // the main program: not walked in mode 1
  liveOut(block_, "t0 t1");
  testing::BuiltFunction secondary = build.buildFunction("entry: s; s: exit; exit:", true, "secondary");
  state_->secondaryUpdateFunction = secondary.function;
  appendInstruction(state_, secondary["s"], build("101 t2 = t3, t3"));
  liveOut(secondary["s"], "t2 t4.x");
  // The temporary that holds a format-2 constant channel holds a packed value.
  std::uint32_t element = 4;
  RegisterArray array{};
  array.elementType = REG_TEMPORARY;
  array.elementNumbers = &element;
  array.count = 1;
  ConstantBinding binding{};
  binding.array = &array;
  ConstantChannel channels[2]{};
  channels[0].format = FORMAT_PACKED;
  channels[0].binding = &binding;
  channels[0].next = &channels[1];
  channels[1].format = FORMAT_WORD;
  SecondaryRegisterFile file{};
  file.channelHead = &channels[0];
  state_->secondaryRegisterFile = &file;
  prepare(1);
  buildInterferenceGraph(state_, allocator_, 1);
  EXPECT_EQ(edgesAmong({0, 1, 2, 3, 4}), "t2-t4");
  EXPECT_EQ(nodeOf(4).flags, static_cast<std::uint32_t>(NODE_FORMAT2));
  EXPECT_EQ(nodeOf(1).flags, 0u);

  // Such a binding must be one temporary.
  array.count = 2;
  prepare(1);
  EXPECT_BACKEND_INTERNAL_ERROR(buildInterferenceGraph(state_, allocator_, 1));
  state_->secondaryRegisterFile = nullptr;
}

TEST_F(InterferenceGraphTest, MalformedOperandsAreInternalErrors) {
  place("1 t1, t2 = t0");  // a move naming a second destination
  liveOut(block_, "t1 t2");
  prepare();
  EXPECT_BACKEND_INTERNAL_ERROR(buildInterferenceGraph(state_, allocator_, 0));

  restart();
  place("101 t1 = t0, t0");
  liveOut(block_, "t1 t60");  // no such temporary
  prepare();
  EXPECT_BACKEND_INTERNAL_ERROR(buildInterferenceGraph(state_, allocator_, 0));
}

}  // namespace
}  // namespace vorna
