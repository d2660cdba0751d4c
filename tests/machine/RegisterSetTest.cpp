// Register sets and register use sets: channels by register type, the clash tests between
// use sets and the small searches over them.
#include <gtest/gtest.h>

#include <vector>

#include "ChainFixture.h"
#include "support/MachineDump.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterSet.h"
#include "machine/RegisterUseSet.h"

namespace vorna {
namespace {

class RegisterSetTest : public testing::ChainTest {};

TEST_F(RegisterSetTest, ChannelsByRegisterType) {
  RegisterSet set;
  initRegisterSet(&set);
  struct Case {
    std::uint32_t type;
    std::uint32_t expected;  // of an empty set
  } untouched[] = {{REG_NONE, 15}, {REG_NO_CHANNELS, 0}, {REG_IMMEDIATE, 15}, {REG_TEMPORARY, 0}, {REG_PREDICATE, 0}};
  for (const Case& c : untouched) EXPECT_EQ(getRegisterChannels(state_, &set, c.type, 3, 0), c.expected) << c.type;

  setRegisterChannels(state_, &set, REG_TEMPORARY, 5, 0, 6);
  addRegisterChannels(state_, &set, REG_TEMPORARY, 5, 0, 1);
  EXPECT_EQ(getRegisterChannels(state_, &set, REG_TEMPORARY, 5, 0), 7u);
  EXPECT_EQ(getRegisterChannels(state_, &set, REG_TEMPORARY, 4, 0), 0u);
  setRegisterChannels(state_, &set, REG_INDEX, 2, 0, 9);
  EXPECT_EQ(getRegisterChannels(state_, &set, REG_INDEX, 2, 0), 9u);
  EXPECT_EQ(set.indexChannels, 9u << 8);

  setRegisterChannels(state_, &set, REG_HARDWARE_9, 0, 0, 15);
  EXPECT_EQ(set.type9Whole, 1u);
  setRegisterChannels(state_, &set, REG_HARDWARE_9, 0, 0, 7);
  EXPECT_EQ(set.type9Whole, 0u);
  addRegisterChannels(state_, &set, REG_HARDWARE_9, 0, 0, 15);
  EXPECT_EQ(set.type9Whole, 0u);

  addRegisterChannels(state_, &set, REG_PREDICATE, 2, 0, 0);
  EXPECT_EQ(getRegisterChannels(state_, &set, REG_PREDICATE, 2, 0), 0u);
  EXPECT_BACKEND_INTERNAL_ERROR(addRegisterChannels(state_, &set, REG_PREDICATE, 2, 0, 3));

  RegisterSet other;
  initRegisterSet(&other);
  addRegisterChannels(state_, &other, REG_PREDICATE, 2, 0, 15);
  unionRegisterSet(state_, &other, &set);
  EXPECT_EQ(getRegisterChannels(state_, &other, REG_TEMPORARY, 5, 0), 7u);
  EXPECT_EQ(getRegisterChannels(state_, &other, REG_PREDICATE, 2, 0), 15u);
  clearRegisterSet(state_, &set);
  clearRegisterSet(state_, &other);
}

TEST_F(RegisterSetTest, UseSetsClashOnChannelsFormatsAndMemory) {
  struct Case {
    std::uint32_t maskA, formatA, maskB, formatB;
    bool disjoint;
  } cases[] = {
      {3, FORMAT_WORD, 12, FORMAT_HALF, true},     // different channels, no packed value
      {3, FORMAT_PACKED, 12, FORMAT_HALF, false},  // packed and unpacked share the register
      {3, FORMAT_WORD, 2, FORMAT_WORD, false},     // a shared channel
  };
  for (const Case& c : cases) {
    RegisterUseSet a, b;
    initRegisterUseSet(&a);
    initRegisterUseSet(&b);
    addRegisterUse(state_, &a, REG_TEMPORARY, 5, c.maskA, c.formatA);
    addRegisterUse(state_, &b, REG_TEMPORARY, 5, c.maskB, c.formatB);
    addRegisterUse(state_, &b, REG_TEMPORARY, 6, 15, FORMAT_PACKED);  // only in b: no clash
    EXPECT_EQ(areRegisterUsesDisjoint(state_, &a, &b), c.disjoint ? 1u : 0u) << c.maskA << "/" << c.formatB;
    clearRegisterUseSet(state_, &a);
    clearRegisterUseSet(state_, &b);
  }
  RegisterUseSet a, b;
  initRegisterUseSet(&a);
  initRegisterUseSet(&b);
  a.touchesMemory = 1;
  EXPECT_EQ(areRegisterUsesDisjoint(state_, &a, &b), 1u);
  b.touchesMemory = 1;
  EXPECT_EQ(areRegisterUsesDisjoint(state_, &a, &b), 0u);
  EXPECT_EQ(areRegisterUsesDisjoint(state_, &b, &a), 0u);
}

// Comparing two sets leaves both as they were: a predicate past the first chunk of 512 is
// still there after a test that found the sets disjoint.
TEST_F(RegisterSetTest, DisjointnessTestsLeaveTheirSetsReadable) {
  RegisterUseSet a, b;
  initRegisterUseSet(&a);
  initRegisterUseSet(&b);
  addRegisterUse(state_, &a, REG_PREDICATE, 600, 1, FORMAT_WORD);
  addRegisterUse(state_, &b, REG_PREDICATE, 3, 1, FORMAT_WORD);
  EXPECT_EQ(areRegisterUsesDisjoint(state_, &a, &b), 1u);
  EXPECT_EQ(getRegisterUseChannels(state_, &a, REG_PREDICATE, 600), 1u);
  EXPECT_EQ(areRegisterUsesDisjoint(state_, &a, &a), 0u);
  EXPECT_EQ(getRegisterUseChannels(state_, &a, REG_PREDICATE, 600), 1u);
  clearRegisterUseSet(state_, &a);
  clearRegisterUseSet(state_, &b);
}

TEST_F(RegisterSetTest, InstructionReadsWritesAndMoves) {
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwBlock* block = f["entry"];
  HwInstruction* first = build("1 t1.xy = t2");
  HwInstruction* second = build("1 t3 = t1");
  HwInstruction* third = build("1 t4 = t5");
  for (HwInstruction* inst : {first, second, third}) appendInstruction(state_, block, inst);

  RegisterUseSet reads;
  initRegisterUseSet(&reads);
  collectReadRegisters(state_, second, &reads);
  EXPECT_EQ(getRegisterUseChannels(state_, &reads, REG_TEMPORARY, 1), 15u);
  EXPECT_EQ(instructionWritesAnyOf(state_, &reads, first), 1u);
  EXPECT_EQ(instructionWritesAnyOf(state_, &reads, third), 0u);
  clearRegisterUseSet(state_, &reads);
  EXPECT_EQ(findPreviousWriter(state_, third, REG_TEMPORARY, 1, 4), nullptr);  // only x and y written
  EXPECT_EQ(findPreviousWriter(state_, third, REG_TEMPORARY, 1, 2), first);

  // The third instruction depends on neither before it and may move up to the first.
  HwInstruction* found = nullptr;
  auto accept = [](BackendState*, HwInstruction*, HwInstruction*, void*) -> std::uint32_t { return 1; };
  EXPECT_EQ(canMoveInstructionUp(state_, first, second, &found, accept, nullptr), 1u);
  EXPECT_EQ(found, third);
  EXPECT_BACKEND_INTERNAL_ERROR(canMoveInstructionUp(state_, second, first, &found, accept, nullptr));
}

// The written channels of one register, answered without a set, agree with the set that
// collectWrittenRegisters builds: by type, through array elements and indexed runs, with the
// last of two uses of one predicate deciding, and in the single-definition form.
TEST_F(RegisterSetTest, WrittenChannelsAgreeWithTheWrittenSet) {
  IndexableArray arrays[1] = {};
  arrays[0].backingType = REG_TEMPORARY;
  arrays[0].baseNumber = 10;
  arrays[0].elementCount = 3;
  IndexableArray* table[1] = {&arrays[0]};
  state_->indexableArrays = table;
  state_->indexableArrayCount = 1;
  const char* lines[] = {"1 t1.xy = t2", "1 p1 = t2", "1 a0+1.z = t2", "1 r1.3.xw[r4.0] = t2", "1 r4.1.y = t2",
                         "26 t5.x, p2, t12.w, p2, _ = t2, t3, t4, v, v"};
  struct Query {
    std::uint32_t type, number;
  } queries[] = {{REG_TEMPORARY, 1},  {REG_TEMPORARY, 2},   {REG_TEMPORARY, 10},     {REG_TEMPORARY, 12}, {REG_TEMPORARY, 5},
                 {REG_PREDICATE, 1},  {REG_PREDICATE, 2},   {REG_ARRAY_ELEMENT, 0},  {REG_HARDWARE_1, 3},
                 {REG_HARDWARE_1, 127}, {REG_HARDWARE_1, 128}, {REG_INDEX, 1}, {REG_IMMEDIATE, 1}};
  std::vector<HwInstruction*> insts;
  for (const char* line : lines) insts.push_back(build(line));
  insts.back()->writeMasks[3] = 0;  // the second use of p2 writes nothing
  for (const bool singleDefinition : {false, true}) {
    if (singleDefinition) state_->flags2 |= 0x20;
    for (HwInstruction* inst : insts) {
      RegisterUseSet writes;
      initRegisterUseSet(&writes);
      collectWrittenRegisters(state_, inst, &writes);
      for (const Query& q : queries)
        EXPECT_EQ(writtenRegisterChannels(state_, inst, q.type, q.number),
                  getRegisterUseChannels(state_, &writes, q.type, q.number))
            << testing::dumpInstruction(inst) << " " << q.type << "." << q.number << (singleDefinition ? " single" : "");
      clearRegisterUseSet(state_, &writes);
    }
    state_->flags2 &= ~0x20u;
  }
  // An indexed destination other than an array element or a hardware run is a broken
  // invariant either way.
  HwInstruction* broken = build("1 t7[r4.0] = t2");
  EXPECT_BACKEND_INTERNAL_ERROR(writtenRegisterChannels(state_, broken, REG_TEMPORARY, 1));
  state_->indexableArrays = nullptr;
  state_->indexableArrayCount = 0;
}

TEST_F(RegisterSetTest, FittingShifts) {
  std::uint32_t shift = 99;
  EXPECT_EQ(findFittingShift(0xF0, 3, &shift), 1u);
  EXPECT_EQ(shift, 4u);
  EXPECT_EQ(findFittingShift(0xF0, 7, &shift), 0u);
  EXPECT_EQ(findFittingShift(0x3, 3, &shift), 1u);
  EXPECT_EQ(shift, 0u);
  EXPECT_EQ(findFittingShift(0xF0, 0, &shift), 0u);
  // The shifts are the multiples of the mask's width that keep the whole mask in the word.
  struct Case {
    std::uint32_t value, mask;
    bool fits;
    std::uint32_t shift;
  };
  const Case cases[] = {
      {0x0u, 1, false, 0},          {0x80000000u, 1, true, 31}, {0xF0000000u, 0xF, true, 28},
      {0x0F00u, 0xF, true, 8},      {0x0780u, 0xF, false, 0},   {0x5u << 9, 0x5, true, 9},
      {0x5u << 10, 0x5, false, 0},  {0xC0000000u, 0x7, false, 0}, {0xFFFFFFFFu, 0x80000001u, true, 0},
      {0x7FFFFFFFu, 0x80000001u, false, 0},
  };
  for (const Case& c : cases) {
    shift = 99;
    EXPECT_EQ(findFittingShift(c.value, c.mask, &shift), c.fits ? 1u : 0u) << std::hex << c.value << " " << c.mask;
    if (c.fits) {
      EXPECT_EQ(shift, c.shift) << std::hex << c.value << " " << c.mask;
    }
  }
}

}  // namespace
}  // namespace vorna
