// Per-opcode walks across edits, and instruction worklists.
#include <gtest/gtest.h>

#include <string>

#include "machine/BackendMemory.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionWorklist.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Edits the per-opcode instruction lists while they are being walked, then checks that worklists
// forget an instruction once it is freed. Control passes from forEachInstructionOfOpcode into a
// callback that calls setOpcode and freeInstruction on the very list under the walk, so the lists
// and their iterators must stay in step. Ids count up from 0 in each test, which lets the expected
// strings name instructions by order of creation.
class InstructionWorklistTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    // The base SetUp comes first because the builder is bound to state_; until then the member
    // holds a null state.
    build = testing::MachineBuilder(state_);
  }
  testing::MachineBuilder build{nullptr};
};

struct Walk {
  std::string visited;
  HwInstruction* toFree = nullptr;
};

TEST_F(InstructionWorklistTest, OpcodeWalksSurviveEdits) {
  HwInstruction* a = build("1 t1 = t2");
  HwInstruction* b = build("1 t3 = t4");
  HwInstruction* c = build("1 t5 = t6");
  build("1 t7 = t8");
  Walk walk;
  walk.toFree = c;
  // The callback moves each visited move to opcode 4, frees c when it meets b and adds a
  // new move the first time round.
  forEachInstructionOfOpcode(
      state_, 1,
      [](BackendState* state, HwInstruction* inst, void* data) {
        auto* w = static_cast<Walk*>(data);
        w->visited += testing::numbered("#", inst->id) + " ";
        // c (#2) is the next stop when the walk stands on #1, so the walk has to move its next
        // position on to #3.
        if (inst->id == 1) freeInstruction(state, w->toFree);
        if (inst->id == 0) {
          HwInstruction* added = createInstruction(state);
          setOpcode(state, added, 1);
        }
        // This takes inst out of the list being walked, so its links no longer lead to the next
        // stop. For #0 it runs after the append, so #4 is already waiting at the end of list 1.
        setOpcode(state, inst, 4);
      },
      &walk);
  EXPECT_EQ(walk.visited, "#0 #1 #3 #4 ");
  EXPECT_EQ(testing::dumpOpcodeList(state_, 1), "");
  EXPECT_EQ(testing::dumpOpcodeList(state_, 4), "#0 4 t1 = t2\n#1 4 t3 = t4\n#3 4 t7 = t8\n#4 4 - = -\n");
  EXPECT_EQ(state_->opcodeLists[1].firstIterator, nullptr);
  (void)a;
  (void)b;

  // Parked instructions are walked by nobody.
  setOpcode(state_, a, HW_OPCODE_NONE);
  std::string seen;
  for (std::uint32_t opcode = 0; opcode < HW_OPCODE_COUNT; ++opcode)
    forEachInstructionOfOpcode(
        state_, opcode,
        [](BackendState*, HwInstruction* inst, void* data) {
          *static_cast<std::string*>(data) += std::to_string(inst->id) + " ";
        },
        &seen);
  EXPECT_EQ(seen, "1 3 4 ");
}

TEST_F(InstructionWorklistTest, BackwardIterationByHand) {
  build("6 t1 = t2, t3");
  build("6 t4 = t5, t6");
  ListIterator it;
  std::string seen;
  for (beginOpcodeIterationBackward(state_, 6, &it); isListIteratorValid(&it); retreatListIterator(&it))
    seen += std::to_string(instructionOfOpcodeLink(listIteratorCurrent(&it))->id);
  endListIteration(&it);
  EXPECT_EQ(seen, "10");
  EXPECT_BACKEND_INTERNAL_ERROR(beginOpcodeIteration(state_, 276, &it));
}

TEST_F(InstructionWorklistTest, EntriesVanishWithTheirInstruction) {
  InstructionWorklist first, second;
  initInstructionWorklist(&first);
  initInstructionWorklist(&second);
  EXPECT_EQ(popInstructionWorklist(state_, &first), nullptr);
  HwInstruction* a = build("1 t1 = t2");
  HwInstruction* b = build("1 t3 = t4");
  pushInstructionWorklist(state_, &first, a);
  pushInstructionWorklist(state_, &first, b);
  // a is now pushed twice to first and once to second, so one free has to clear it from both
  // worklists.
  pushInstructionWorklist(state_, &first, a);
  pushInstructionWorklist(state_, &second, a);
  freeInstruction(state_, a);
  EXPECT_EQ(second.head, nullptr);
  EXPECT_EQ(popInstructionWorklist(state_, &first), b);
  EXPECT_EQ(popInstructionWorklist(state_, &first), nullptr);
  // Popping also detaches the entry from its instruction, so nothing of b's is left queued when it
  // is freed.
  EXPECT_EQ(b->worklistEntriesHead, nullptr);
  freeInstruction(state_, b);
  EXPECT_EQ(countArenaBlocks(state_), 0u);
}

}  // namespace
}  // namespace vorna
