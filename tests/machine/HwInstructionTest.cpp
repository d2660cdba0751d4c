// Machine instructions: opcode changes, argument arrays, clones, free, comparisons.
#include <gtest/gtest.h>

#include "machine/BackendMemory.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPosition.h"
#include "machine/OperandEditing.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::dumpInstruction;
using testing::dumpOpcodeList;

// Gives each test a state_ and a builder tied to it. The builder turns text such as "6 t1 = t2,
// t3" into an instruction that has its opcode and operands but is not yet in a block.
class HwInstructionTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    // Must follow the base SetUp, since the builder keeps working on the state_ it is given here.
    build = testing::MachineBuilder(state_);
  }
  testing::MachineBuilder build{nullptr};
};

TEST_F(HwInstructionTest, NewInstructionAndItsFirstOpcode) {
  // A known start value makes the ids predictable: this instruction takes 7 and the next one 8,
  // which is the "#8" in the opcode list dump further down.
  state_->instructionCounter = 7;
  HwInstruction* inst = createInstruction(state_);
  EXPECT_EQ(inst->opcode, 0u);
  EXPECT_EQ(inst->flags, std::uint32_t{INST_NEW});
  EXPECT_EQ(inst->passWord1, 1u);
  // Position -1 and a group leader that points to the instruction itself are the values of an
  // instruction that is in no block and no larger group.
  EXPECT_EQ(instructionPosition(inst), -1);
  EXPECT_EQ(inst->dependencyNode, -1);
  EXPECT_EQ(inst->groupLeader, inst);
  EXPECT_EQ(inst->id, 7u);
  EXPECT_EQ(state_->instructionCounter, 8u);
  // Freeing it before it has an opcode reaches the no-opcode class.
  EXPECT_BACKEND_INTERNAL_ERROR(freeInstruction(state_, inst));

  HwInstruction* add = createInstruction(state_);
  setOpcode(state_, add, 6);  // no free callback runs for opcode 0
  EXPECT_EQ(dumpInstruction(add, true), "6 - = -, - {}");  // a block of defaults
  EXPECT_EQ(add->sourceCount, 2u);
  EXPECT_EQ(add->writeMasks[0], 15u);
  EXPECT_EQ(add->liveMasks[0], 15u);
  EXPECT_EQ(dumpOpcodeList(state_, 6), "#8 6 - = -, -\n");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(HwInstructionTest, UsualDestinationCounts) {
  // Opcode 140 is listed twice because its count depends on the core: with bit 12 of featureWord1
  // set it has one destination, with the bit clear two.
  struct Case {
    std::uint32_t opcode, featureWord1, destinations;
  } cases[] = {{26, 0, 5}, {52, 0, 2}, {185, 0, 2}, {140, 1u << 12, 1}, {140, 0, 2}, {6, 0, 1}};
  for (const Case& c : cases) {
    // The core has to be chosen before setOpcode, because that call is where the destination array
    // gets its size.
    useCore(core_.featureWord0, c.featureWord1);
    HwInstruction* inst = createInstruction(state_);
    setOpcode(state_, inst, c.opcode);
    EXPECT_EQ(inst->destinationCount, c.destinations) << c.opcode;
  }
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(HwInstructionTest, OpcodeChangesMoveBetweenListsAndParkingLeavesThem) {
  HwInstruction* a = build("6 t1 = t2, t3");
  HwInstruction* b = build("6 t4 = t5, t6");
  // Opcode 9 takes three sources where 6 took two, so the old operands stay in place and the added
  // third source shows as "-".
  setOpcode(state_, a, 9);  // class 1 to class 1: the block is freed and made again
  EXPECT_EQ(dumpOpcodeList(state_, 6), "#1 6 t4 = t5, t6\n");
  EXPECT_EQ(dumpInstruction(a), "9 t1 = t2, t3, -");
  // Parking takes the instruction out of list 6 without entering it in another, so even the list
  // head for HW_OPCODE_NONE stays null.
  setOpcode(state_, b, HW_OPCODE_NONE);
  EXPECT_EQ(dumpOpcodeList(state_, 6), "");
  EXPECT_EQ(state_->opcodeLists[HW_OPCODE_NONE].head, nullptr);
  EXPECT_EQ(b->sourceCount, 32u);  // resized all the same
  EXPECT_EQ(b->params, nullptr);
  // Coming back from parking shrinks the 32 sources to the single one of opcode 1; t4 and t5 have
  // survived both resizes.
  setOpcode(state_, b, 1);  // leaving 275 calls only class 0's free
  EXPECT_EQ(dumpInstruction(b), "1 t4 = t5");
  EXPECT_MACHINE_VALID(state_, {a, b});
  freeInstruction(state_, a);
  freeInstruction(state_, b);
  EXPECT_EQ(countArenaBlocks(state_), 0u);
}

TEST_F(HwInstructionTest, ShrinkingDestinationsFreesPreservedSources) {
  // Opcode 52 has two destinations, so both indexes are valid for a preserved source until the
  // count is lowered to 1.
  HwInstruction* inst = build("52 t1, r7.0 = t2, t3, t4");
  HwArgument kept = build.argument("t9");
  setPreservedSource(state_, inst, 1, &kept);
  setPreservedSource(state_, inst, 0, &kept);
  // Counted after both preserved sources are set, so the difference of one block below is due to
  // the shrinking alone. Destination 0's copy must survive it, although both were made from the
  // same argument.
  std::uint32_t blocks = countArenaBlocks(state_);
  setDestinationCount(state_, inst, 1);
  EXPECT_EQ(countArenaBlocks(state_), blocks - 1);  // destination 1's preserved source: operand and entry pair
  ASSERT_NE(inst->preservedSources[0], nullptr);
  EXPECT_EQ(testing::dumpArgument(*inst->preservedSources[0]), "t9");
  // With one destination left, index 1 is out of range, and setting a preserved source there is
  // refused instead of growing the array.
  EXPECT_BACKEND_INTERNAL_ERROR(setPreservedSource(state_, inst, 1, &kept));
  EXPECT_MACHINE_VALID(state_);
}

// Fills as many parts of one instruction as possible, then compares full dumps. Passing true to
// dumpInstruction adds the parameter words in braces, so modifiers and the component are compared
// as well as the operands.
TEST_F(HwInstructionTest, CloneCopiesOperandsMasksPredicatesAndParams) {
  HwInstruction* inst = build("(!p4) 9 t1.xz = t2[r4.1], a3+2:h, #100");
  SourceModifiers outer{1, 1, 0};
  applySourceModifiers(state_, inst, 1, &outer);
  setSourceComponent(state_, inst, 2, 2);
  inst->flags |= INST_FLAG7;
  inst->liveMasks[0] = 7;
  // The dump text does not show alternate numbers: the two dumps below are equal although source 0
  // has 55 in the original and 0 in the clone. They therefore need checks of their own.
  inst->destinations[0].alternateNumber = 77;
  inst->sources[0].alternateNumber = 55;
  HwArgument preserved = build.argument("t8");
  setPreservedSource(state_, inst, 0, &preserved);

  HwInstruction* clone = cloneInstruction(state_, inst);
  EXPECT_NE(clone->id, inst->id);
  // A clone starts outside any block even if it is otherwise equal, so the caller has to place it.
  EXPECT_EQ(clone->block, nullptr);
  EXPECT_EQ(instructionPosition(clone), -1);
  EXPECT_EQ(dumpInstruction(clone, true), dumpInstruction(inst, true));
  EXPECT_EQ(dumpInstruction(clone, true), "(!p4) 9 t1.xz = t2[r4.1], a3+2:h, #100 {w3=1 w4=1 w8=2}");
  EXPECT_EQ(clone->liveMasks[0], 7u);
  EXPECT_EQ(clone->destinations[0].alternateNumber, 77u);  // records copied whole
  EXPECT_EQ(clone->sources[0].alternateNumber, 0u);        // sources rebuilt from type and number
  EXPECT_EQ(testing::dumpArgument(*clone->preservedSources[0]), "t8");
  EXPECT_TRUE(isSameOperation(state_, inst, clone));
  EXPECT_MACHINE_VALID(state_);

  // An array element read as an immediate keeps its offset, in clones and in swaps.
  HwInstruction* immediate = build("6 t1 = i2+4, t3");
  EXPECT_EQ(dumpInstruction(cloneInstruction(state_, immediate)), "6 t1 = i2+4, t3");
  // Both sides name the same instruction, so this exchanges two sources within it.
  swapSourceArguments(state_, immediate, 0, immediate, 1);
  EXPECT_EQ(dumpInstruction(immediate), "6 t1 = t3, i2+4");

  // With this flag only the destination register is left out and shows as "-". The write mask .xz,
  // the predicate and the sources are still copied.
  state_->flags2 |= STATE2_CLONE_WITHOUT_DESTINATIONS;
  EXPECT_EQ(dumpInstruction(cloneInstruction(state_, inst)), "(!p4) 9 -.xz = t2[r4.1], a3+2:h, #100");
}

TEST_F(HwInstructionTest, CloneOfListedRecordsJoinsTheSameList) {
  IndexableArray arrays[2] = {};
  // An immediate names a base term of its array's offset table: a register, a register pair.
  ArrayOffsetEntry offsets[2] = {{4, 3, 1}, {8, 2, 1}};
  arrays[1].offsetEntries = offsets;
  arrays[1].offsetEntryCount = 2;
  IndexableArray* table[2] = {&arrays[0], &arrays[1]};
  // The table and arrays are locals of this test, so state_ has to drop the pointer again before
  // the body returns.
  state_->indexableArrays = table;
  state_->indexableArrayCount = 2;
  HwInstruction* entry = build("256 t1 =");
  setArrayEntryArray(state_, entry, 1);
  // The clone enters array 1's list at the tail, behind the original, and leaves array 0's list
  // empty.
  HwInstruction* clone = cloneInstruction(state_, entry);
  ASSERT_NE(arrays[1].firstEntry, nullptr);
  EXPECT_EQ(arrays[1].firstEntry->owner, entry);
  EXPECT_EQ(arrays[1].lastEntry->owner, clone);
  EXPECT_EQ(arrays[0].firstEntry, nullptr);
  // Freeing the head must unlink it: the clone becomes the first entry and its previous link must
  // be null, not point at freed memory.
  freeInstruction(state_, entry);
  EXPECT_EQ(arrays[1].firstEntry->owner, clone);
  EXPECT_EQ(arrays[1].firstEntry->previous, nullptr);
  EXPECT_MACHINE_VALID(state_);

  // A binding-slot record: the clone is listed after the original, not given its links.
  HwInstruction* slot = build("31 t1 = t2, t3");
  setBindingSlot(state_, slot, 4);
  HwInstruction* slotClone = cloneInstruction(state_, slot);
  EXPECT_EQ(state_->bindings[4].listHead, slot);
  EXPECT_EQ(state_->bindings[4].listTail, slotClone);
  freeInstruction(state_, slot);
  freeInstruction(state_, slotClone);
  EXPECT_EQ(state_->bindings[4].listHead, nullptr);

  // Opcode 255 is one that cloneInstruction refuses to copy.
  HwInstruction* special = build("255 t1 = t2");
  EXPECT_BACKEND_INTERNAL_ERROR(cloneInstruction(state_, special));
  state_->indexableArrays = nullptr;
  state_->indexableArrayCount = 0;
}

TEST_F(HwInstructionTest, ArgumentIdentityAndOrder) {
  HwArgument a = build.argument("t5");
  HwArgument b = build.argument("t5:h");
  EXPECT_TRUE(isSameArgument(&a, &b));  // the format is not part of the identity
  HwArgument c = build.argument("r2.1");
  EXPECT_GT(compareArguments(&c, &a), 0);  // type dominates number
  EXPECT_EQ(compareArguments(&c, &a), 2);
  HwArgument d = build.argument("t3");
  // The result is the plain difference of the first field that differs, not just a sign: numbers 3
  // and 5 give -2, and offsets 4 and 2 below give 2.
  EXPECT_EQ(compareArguments(&d, &a), -2);
  HwArgument e = build.argument("a1+4");
  HwArgument f = build.argument("a1+2[r4.0]");
  EXPECT_EQ(compareArguments(&e, &f), 2);  // offset before the index part
  HwArgument g = build.argument("t5[r4.0]");
  EXPECT_FALSE(isSameArgument(&a, &g));
  // Type and number are equal here, so the index part decides: an argument without an index
  // register holds NO_INDEX_REGISTER in that field.
  EXPECT_EQ(compareArguments(&a, &g), static_cast<int>(NO_INDEX_REGISTER - REG_INDEX));
}

TEST_F(HwInstructionTest, ShapesMovesAndArrayResolution) {
  HwInstruction* a = build("6 t1.xy = t2, t3");
  HwInstruction* b = build("6 t9.xy = t4, t5");
  EXPECT_TRUE(haveSameDestinationShape(a, b));
  // The registers already differed without mattering; narrowing the mask from xy (3) to x (1) is
  // what changes the shape.
  b->writeMasks[0] = 1;
  EXPECT_FALSE(haveSameDestinationShape(a, b));
  HwArgument t1 = build.argument("t1");
  EXPECT_EQ(findDestinationWriteMask(a, &t1), 3u);
  HwArgument t2 = build.argument("t2");
  // t2 is only read by the instruction, and a register that is no destination yields mask 0.
  EXPECT_EQ(findDestinationWriteMask(a, &t2), 0u);

  HwArgument destination = build.argument("t3[r4.1]");
  HwArgument source = build.argument("a2+5");
  HwInstruction* move = createMoveInstruction(state_, &destination, &source);
  EXPECT_EQ(dumpInstruction(move), "1 t3[r4.1] = a2+5");

  IndexableArray arrays[2] = {{REG_HARDWARE_2, 40, 0, nullptr, nullptr}, {REG_HARDWARE_3, 100, 3, nullptr, nullptr}};
  // An immediate names a base term of its array's offset table: a register, a register pair.
  ArrayOffsetEntry offsets[2] = {{4, 3, 1}, {8, 2, 1}};
  arrays[1].offsetEntries = offsets;
  arrays[1].offsetEntryCount = 2;
  IndexableArray* table[2] = {&arrays[0], &arrays[1]};
  state_->indexableArrays = table;
  state_->indexableArrayCount = 2;
  // Array 0 starts at 40, so a0+3 becomes 40 + 3 = 43. With an index register its base is left out
  // (r2.3), while array 1 still adds its 100 (r3.103). Immediates resolve through the offset
  // table: entry 0 counts registers, 100 + 3 = 103, and entry 1 counts pairs, 100 / 2 + 2 = 52. A
  // temporary passes through unchanged.
  struct Case {
    const char* operand;
    const char* resolved;
  } cases[] = {{"a0+3", "r2.43"}, {"a0+3[r4.0]", "r2.3[r4.0]"}, {"a1+3[r4.0]", "r3.103[r4.0]"},
               {"i1+0", "#103"},  {"i1+1", "#52"},             {"t7", "t7"}};
  for (const Case& c : cases) {
    HwArgument argument = build.argument(c.operand);
    resolveArrayElementArgument(state_, &argument);
    EXPECT_EQ(testing::dumpArgument(argument), c.resolved) << c.operand;
  }
  // Three ways to miss: array 2 does not exist, entry 2 is past array 1's two offsets, and array 0
  // has no offset table.
  for (const char* outside : {"a2+0", "i1+2", "i0+0"}) {
    SCOPED_TRACE(outside);
    HwArgument argument = build.argument(outside);
    EXPECT_BACKEND_INTERNAL_ERROR(resolveArrayElementArgument(state_, &argument));
  }
  state_->indexableArrays = nullptr;
  state_->indexableArrayCount = 0;
}

TEST_F(HwInstructionTest, FreeReturnsEveryBlock) {
  HwInstruction* inst = build("(p1,p2,-,p3) 26 t1, _, _, _, _ = t2, t3, t4, v, v");
  HwArgument kept = build.argument("t9");
  setPreservedSource(state_, inst, 0, &kept);
  // The instruction owns these two allocations once they are attached, so freeInstruction has to
  // return them too for the arena count to reach zero.
  inst->groupData = allocateBackendMemory(state_, 12);
  inst->extraEntries = allocateBackendArray<std::uint32_t[2]>(state_, 5);
  EXPECT_MACHINE_VALID(state_);
  freeInstruction(state_, inst);
  EXPECT_EQ(countArenaBlocks(state_), 0u);
  EXPECT_EQ(state_->opcodeLists[26].head, nullptr);
}

TEST_F(HwInstructionTest, AllMemoryComesThroughTheArena) {
  // Anything that calls global new between the two readings would show up in the count, so the
  // instruction is made directly and not parsed from text.
  std::int64_t before = testing::globalNewCount();
  HwInstruction* inst = createInstruction(state_);
  setOpcode(state_, inst, 186);
  setPreservedSource(state_, inst, 0, &inst->sources[0]);
  HwInstruction* clone = cloneInstruction(state_, inst);
  freeInstruction(state_, clone);
  freeInstruction(state_, inst);
  EXPECT_EQ(testing::globalNewCount(), before);
  EXPECT_EQ(countArenaBlocks(state_), 0u);
}

TEST_F(HwInstructionTest, ChainsTurnedOnWithoutTheChainLayerFailLoudly) {
  // Built while the chain flags are off, because setting a temporary source with them on is the
  // very call that fails below.
  HwInstruction* inst = build("6 t1 = t2, r2.3");
  state_->flags2 |= STATE2_TEMPORARY_CHAINS;
  setSourceRegister(state_, inst, 1, REG_HARDWARE_2, 4, FORMAT_WORD);  // no chains for type 2
  setPredicate(state_, inst, 3, false, 0);                             // nor for predicates
  EXPECT_BACKEND_INTERNAL_ERROR(setSourceRegister(state_, inst, 0, REG_TEMPORARY, 5, FORMAT_WORD));
  // Assigned, not or-ed in, so that temporary chains are off again and the predicate chain alone
  // causes the next error.
  state_->flags2 = STATE2_PREDICATE_CHAINS;
  EXPECT_BACKEND_INTERNAL_ERROR(setPredicate(state_, inst, 4, false, 0));
  state_->flags2 = 0;
}

TEST_F(HwInstructionTest, FreeingAPlacedInstructionIsRefused) {
  HwInstruction* inst = build("1 t1 = t2");
  // An empty block on the stack is enough, since a non-null block pointer is what makes the
  // instruction count as placed.
  HwBlock block{};
  inst->block = &block;
  EXPECT_BACKEND_INTERNAL_ERROR(freeInstruction(state_, inst));
  // The block is a local, so the instruction must not keep its address after the test body ends.
  inst->block = nullptr;
}

}  // namespace
}  // namespace vorna
