// Temporary maps, interface remapping, switch lowering, indexable arrays and word pairs.
#include <gtest/gtest.h>

#include <string>

#include "machine/BackendCallees.h"
#include "machine/BackendMemory.h"
#include "machine/BlockEdges.h"
#include "machine/HwFunction.h"
#include "machine/HwParamClasses.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/SwitchLowering.h"
#include "machine/TemporaryMap.h"
#include "machine/WordPairList.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::dumpFunction;
using testing::dumpInstruction;

// Exercises backend data structures and passes that work on a shared compile state, and compares
// the results with exact register numbers or text dumps. The numbers are predictable because the
// tests set temporaryCount by hand: a new temporary takes the current count as its number and
// raises it. A map is sized from that count when it is initialised, so the count has to be set
// first. Functions, calls and switch blocks are put together by the builder or by hand, run
// through the pass and dumped again.
class TemporaryMapTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    // The builder starts out bound to null and is bound again here, after the base SetUp, so no
    // test may build instructions earlier than this.
    build = testing::MachineBuilder(state_);
  }

  // Writes each slot as register, data format and channel mask, so {REG_TEMPORARY, 3,
  // FORMAT_PACKED, 7, 0} becomes "t3:2/7". The register kind and the last field are left out, and
  // a count of 0 gives an empty string.
  static std::string dumpSlots(const HwInterfaceSlot* slots, std::uint32_t count) {
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i) {
      const HwInterfaceSlot& s = slots[i];
      text.append(text.empty() ? "" : " ")
          .append(testing::numbered("t", s.registerNumber))
          .append(":")
          .append(std::to_string(s.dataFormat))
          .append("/")
          .append(std::to_string(s.channelMask));
    }
    return text;
  }

  testing::MachineBuilder build{nullptr};
};

TEST_F(TemporaryMapTest, MapsMakeTemporariesOnFirstUse) {
  TemporaryMap empty;
  initTemporaryMap(state_, &empty);
  EXPECT_EQ(empty.slots, nullptr);
  EXPECT_BACKEND_INTERNAL_ERROR(getMappedTemporary(state_, &empty, 0));

  // The count at initialisation fixes the size of the map at 10 slots; temporaries made through
  // the map later raise temporaryCount but add no slots.
  state_->temporaryCount = 10;
  TemporaryMap map;
  initTemporaryMap(state_, &map);
  EXPECT_EQ(map.slotCount, 10u);
  // Slots 4 to 6 get the consecutive numbers 10 to 12, and the call returns the first of them.
  EXPECT_EQ(getMappedTemporaryRange(state_, &map, 4, 3), 10u);
  EXPECT_EQ(state_->temporaryCount, 13u);
  EXPECT_EQ(getMappedTemporaryRange(state_, &map, 4, 3), 10u);  // nothing more made
  EXPECT_EQ(getMappedTemporary(state_, &map, 0), 13u);
  // Temporary 10 exists by now, but the map covers indices 0 to 9, so asking for it is an error.
  EXPECT_BACKEND_INTERNAL_ERROR(getMappedTemporary(state_, &map, 10));
  freeTemporaryMap(state_, &map);
  EXPECT_EQ(map.slots, nullptr);
  // Freeing clears the pointer but keeps the count, so slotCount does not tell whether a map still
  // has its slots.
  EXPECT_EQ(map.slotCount, 10u);
}

TEST_F(TemporaryMapTest, PackedInterfaceEntriesSplitOffTheirFourthChannel) {
  struct Case {
    HwInterfaceSlot slot;
    std::uint32_t keepMask;
    const char* expected;
  };
  // Mask 0xF with keepMask 7 leaves x, y and z in t3 and moves w to channel x (mask 1) of the new
  // t20. keepMask trims the first part alone: with 0 that part disappears and the split-off
  // channel still comes out. The FORMAT_HALF slot ignores keepMask and stays whole.
  const Case cases[] = {
      {{REG_TEMPORARY, 3, FORMAT_PACKED, 0xF, 0}, 7, "t3:2/7 t20:2/1"},
      {{REG_TEMPORARY, 3, FORMAT_PACKED, 0xF, 0}, 0, "t20:2/1"},
      {{REG_TEMPORARY, 3, FORMAT_PACKED, 0x3, 0}, 1, "t3:2/1"},
      {{REG_TEMPORARY, 3, FORMAT_PACKED, 0x8, 0}, 7, "t20:2/1"},
      {{REG_TEMPORARY, 5, FORMAT_HALF, 0xF, 0}, 0, "t5:1/15"},
  };
  for (const Case& c : cases) {
    // Resetting the count before the map is made gives t20 as the first new temporary in each
    // case.
    state_->temporaryCount = 20;
    TemporaryMap map;
    initTemporaryMap(state_, &map);
    // A null output array asks for the count alone; the second call on the same map must agree
    // with it while filling the array.
    std::uint32_t count = collectInterfaceEntries(state_, &map, &c.slot, 1, nullptr, c.keepMask);
    HwInterfaceSlot out[2] = {};
    // One slot yields at most two entries, so this has to stop the test before the next call can
    // write past out.
    ASSERT_LE(count, 2u);
    EXPECT_EQ(collectInterfaceEntries(state_, &map, &c.slot, 1, out, c.keepMask), count);
    EXPECT_EQ(dumpSlots(out, count), c.expected);
    freeTemporaryMap(state_, &map);
  }
  // Slots of the vector subsystem need its expansion: without the vector layer linked in,
  // its row is a placeholder and the compile stops there.
  if (isBackendCalleePlaceholder(BackendCalleeId::expandFunctionSlot) != 0) {
    HwInterfaceSlot grouped{REG_TEMPORARY, 3, FORMAT_PACKED, 0xF, 1};
    TemporaryMap map;
    initTemporaryMap(state_, &map);
    EXPECT_BACKEND_INTERNAL_ERROR(collectInterfaceEntries(state_, &map, &grouped, 1, nullptr, 7));
  }
}

TEST_F(TemporaryMapTest, RemappingRewritesInterfacesAndCallArguments) {
  testing::BuiltFunction caller = build.buildFunction("entry: c; c: exit; exit:", true, "main");
  testing::BuiltFunction callee = build.buildFunction("entry: exit; exit:", true, "g");
  HwFunction* g = callee.function;
  g->inputCount = 1;
  g->inputRegisters = allocateBackendArray<HwInterfaceSlot>(state_, 1);
  g->inputEntries = allocateBackendArray<ChainEntry>(state_, 1);
  g->inputRegisters[0] = HwInterfaceSlot{REG_TEMPORARY, 8, FORMAT_WORD, 1, 0};
  g->outputCount = 1;
  g->outputRegisters = allocateBackendArray<HwInterfaceSlot>(state_, 1);
  g->outputEntries = allocateBackendArray<ChainEntry>(state_, 1);
  g->outputRegisters[0] = HwInterfaceSlot{REG_TEMPORARY, 9, FORMAT_PACKED, 0xF, 0};
  HwInstruction* call = build("107 t30:p = t31");
  // The link from the call to g is what lets the remapping change the call's arguments together
  // with g's interface.
  setCallee(state_, call, g);
  appendInstruction(state_, caller["c"], call);
  // 40 lies above the register numbers used here, so the fourth channel of g's output t9 becomes
  // t40 and that of the call's result t30 becomes t41.
  state_->temporaryCount = 40;
  TemporaryMap map;
  initTemporaryMap(state_, &map);
  remapFunctionInterfaces(state_, &map, 7);
  EXPECT_EQ(dumpSlots(g->inputRegisters, g->inputCount), "t8:0/1");
  EXPECT_EQ(dumpSlots(g->outputRegisters, g->outputCount), "t9:2/7 t40:2/1");
  // The output list grew from one slot to two, and the added entry must carry its own position in
  // the longer list.
  EXPECT_EQ(g->outputEntries[1].kind, ENTRY_FUNCTION_OUTPUT);
  EXPECT_EQ(g->outputEntries[1].index, 1u);
  EXPECT_EQ(dumpInstruction(call), "107 t30:p.xyz, t41:p.w = t31");

  // A call that does not match the interface it was made for.
  HwInstruction* bad = build("107 t30, t31, t32 = t31");
  // The first remapping left g with two outputs, while this call has three results.
  setCallee(state_, bad, g);
  appendInstruction(state_, caller["entry"], bad);
  EXPECT_BACKEND_INTERNAL_ERROR(remapFunctionInterfaces(state_, &map, 7));
}

TEST_F(TemporaryMapTest, SwitchBlocksBecomeChainsOfTests) {
  testing::BuiltFunction f = build.buildFunction("entry: a b exit; a: exit; b: exit; exit:");
  HwBlock* entry = f["entry"];
  auto* selector = allocateBackendArray<HwArgument>(state_, 1);
  *selector = build.argument("t5");
  auto* values = allocateBackendArray<std::uint32_t>(state_, 3);
  values[0] = 10;
  values[1] = 20;
  values[2] = 30;
  // Targets 0 and 2 are the same block, so value 20 is the one that needs a test. Block a is no
  // longer a target and ends up without predecessors.
  HwBlock* targets[3] = {f["exit"], f["b"], f["exit"]};
  setBlockSwitch(state_, entry, 3, targets, selector, 1, values);
  std::uint32_t changed = 0;
  lowerSwitchBlock(state_, f["a"], &changed);  // not a switch
  EXPECT_EQ(changed, 0u);
  lowerSwitchBlock(state_, entry, &changed);
  EXPECT_EQ(changed, 1u);
  // Case 0 goes where the default goes, so one test remains.
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit preds(b2/0 b3/0 b4/1) exit\n"
            "b1 entry jump b4\n"
            "b2 jump b0\n"
            "b3 preds(b4/0) jump b0\n"
            "b4 preds(b1/0) branch p0 b3 b0\n"
            "  27 p0 = t5, #20\n");
  // The test sits in a new block, b4, which entry now reaches by a jump; p0 leads to b when t5
  // equals 20 and to exit otherwise.
  EXPECT_EQ(dumpInstruction(entry->successors[0].block->firstInstruction, true), "27 p0 = t5, #20 {w0=102 w3=4}");
  EXPECT_MACHINE_VALID(state_);

  HwBlock* empty = createBlock(state_, f.function);
  setBlockSwitch(state_, empty, 0, nullptr, allocateBackendArray<HwArgument>(state_, 1), 0, nullptr);
  EXPECT_BACKEND_INTERNAL_ERROR(lowerSwitchBlock(state_, empty, nullptr));
}

TEST_F(TemporaryMapTest, IndexableArraysAndWordPairs) {
  state_->temporaryCount = 120;
  // The return value is the index in indexableArrays. The last argument decides how many
  // temporaries are reserved: 4 take 120 to 123, so the second array starts at 124 and its 2 end
  // at 125.
  EXPECT_EQ(createIndexableArray(state_, 4, 7, 16, 4), 0u);
  EXPECT_EQ(createIndexableArray(state_, 6, 0xFFFFFFFFu, 8, 2), 1u);
  ASSERT_EQ(state_->indexableArrayCount, 2u);
  const IndexableArray* second = state_->indexableArrays[1];
  EXPECT_EQ(state_->indexableArrays[0]->baseNumber, 120u);
  EXPECT_EQ(second->baseNumber, 124u);
  EXPECT_EQ(second->elementCount, 2u);
  EXPECT_EQ(second->backingKind, 6u);
  EXPECT_EQ(second->sourceId, 0xFFFFFFFFu);
  EXPECT_EQ(state_->temporaryCount, 126u);

  WordPairList list;
  WordPairNode* node = appendWordPair(state_, &list);
  EXPECT_EQ(node->first, 0u);
  node->first = 3;
  node->second = 4;
  // first is not set here; the lookup of (0, 9) below relies on a new node starting at zero.
  appendWordPair(state_, &list)->second = 9;
  EXPECT_EQ(containsWordPair(&list, 3, 4), 1u);
  EXPECT_EQ(containsWordPair(&list, 0, 9), 1u);
  // The order within a pair counts: (3, 4) is in the list, (4, 3) is not.
  EXPECT_EQ(containsWordPair(&list, 4, 3), 0u);
  std::uint32_t before = countArenaBlocks(state_);
  freeWordPairList(state_, &list);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  // The list head is a local, so the two nodes are the arena blocks given back.
  EXPECT_EQ(countArenaBlocks(state_), before - 2);
}

}  // namespace
}  // namespace vorna
