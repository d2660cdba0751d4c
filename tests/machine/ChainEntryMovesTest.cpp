// Moving and rewriting chain entries: slot transfers keep chain places, index registers
// fold into constants, and registers are substituted in every use.
#include <gtest/gtest.h>

#include "ChainFixture.h"
#include "machine/BackendMemory.h"
#include "machine/ChainEntryMoves.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"

namespace vorna {
namespace {

using testing::dumpInstruction;
using testing::numbered;

// The tests place instructions in one block and check that the use and definition chains of
// registers follow when operands are substituted, folded or moved between slots. Each operand has
// a chain entry that records its owner and slot, and a dump such as #id.s1 or #id.d0 names a
// source or destination slot of an instruction. After an edit the tests look at both sides: the
// operand text and the chains of the old and the new register. The helper adds register uses that
// belong to a group, not to an instruction.
class ChainEntryMovesTest : public testing::OneBlockChainTest {
protected:
  // A one-member group reading temporary t: program 0 stands for a constant binding's
  // group, 1 for a group on the implicit list.
  ImplicitRegisterGroup* groupUse(std::uint32_t t, std::uint32_t program) {
    auto* group = allocateBackendArray<ImplicitRegisterGroup>(state_, 1);
    group->elementType = REG_TEMPORARY;
    group->elementNumbers = allocateBackendArray<std::uint32_t>(state_, 1);
    group->elementNumbers[0] = t;
    group->elementFormats = allocateBackendArray<std::uint32_t>(state_, 1);
    group->elementEntries = allocateBackendArray<ChainEntry>(state_, 1);
    // The entry needs its owner, kind and index before it is linked: it later shows in the chain
    // dump as g.gu0, a use by element 0 of a group.
    initChainEntry(&group->elementEntries[0], group, ENTRY_IMPLICIT_USE, 0);
    group->usesFlag = 1;
    group->program = program;
    group->count = 1;
    addImplicitGroupUse(state_, group, 0);
    return group;
  }

};

TEST_F(ChainEntryMovesTest, SubstitutionHonoursRefusalsAndKeepsTheDefinition) {
  HwInstruction* define = place("1 t1 = t2");
  HwInstruction* read = place("5 t3 = t1, t1");
  ImplicitRegisterGroup* group = groupUse(1, 0);
  // This is a copy on purpose, because the substitution rewrites the source slot it was taken
  // from.
  const HwArgument oldRegister = read->sources[0];
  const HwArgument newRegister = build.argument("t9");
  // The second flag refuses because of the group with program 0. A refusal returns 0 and changes
  // nothing, even though this call is not check-only. With the first flag instead, that group is
  // accepted.
  EXPECT_EQ(substituteRegisterUses(state_, &oldRegister, &newRegister, false, true, false), 0u);
  EXPECT_EQ(substituteRegisterUses(state_, &oldRegister, &newRegister, true, false, true), 1u);
  EXPECT_EQ(dumpInstruction(read), "5 t3 = t1, t1");  // check only: nothing changed

  EXPECT_EQ(substituteRegisterUses(state_, &oldRegister, &newRegister, true, false, false), 1u);
  EXPECT_EQ(dumpInstruction(read), "5 t3 = t9, t9");
  EXPECT_EQ(group->elementNumbers[0], 9u);
  // Only uses move to t9. The definition stays behind, so t1's chain still holds the destination
  // of the defining instruction.
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 1)), numbered("#", define->id) + ".d0");
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 9)),
            numbered("#", read->id) + ".s0 " + numbered("#", read->id) + ".s1 g.gu0");

  // A group on the implicit list refuses under the first flag.
  groupUse(9, 1);
  const HwArgument t9 = read->sources[0];
  // The group just added has program 1, so the flag that let the first group pass now refuses.
  EXPECT_EQ(substituteRegisterUses(state_, &t9, &oldRegister, true, false, true), 0u);
  const HwArgument immediate = build.argument("#1");
  EXPECT_BACKEND_INTERNAL_ERROR(substituteRegisterUses(state_, &immediate, &t9, false, false, true));
}

TEST_F(ChainEntryMovesTest, ConstantIndexFoldsIntoThePosition) {
  HwInstruction* inst = place("1 t1 = r3.2[t3]");
  // The index is scaled by 4, so replacing t3 with the constant 3 adds 3 * 4 to position 2, giving
  // r3.14.
  inst->sources[0].indexWord1 = 4;
  HwArgument three = build.argument("#3");
  rewriteChainEntryRegister(state_, chainOf(REG_TEMPORARY, 3), inst->sourceEntries[0].indexEntry, &three, false);
  EXPECT_EQ(dumpInstruction(inst), "1 t1 = r3.14");
  // Once folded there is no index register left, so the entry must leave t3's chain and the index
  // use count must fall to 0.
  EXPECT_EQ(inst->sourceEntries[0].indexEntry->chain, nullptr);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 3)->indexUseCount, 0u);

  IndexableArray array{REG_TEMPORARY, 0, 0, nullptr, nullptr};
  IndexableArray* table[] = {&array};
  // The array and its table are locals, so state_ may only refer to them until the cleanup at the
  // end of this test.
  state_->indexableArrays = table;
  state_->indexableArrayCount = 1;
  HwInstruction* element = place("1 t2 = a0+1[t4]");
  element->sources[0].indexWord1 = 4;
  rewriteChainEntryRegister(state_, chainOf(REG_TEMPORARY, 4), element->sourceEntries[0].indexEntry, &three,
                            false);
  // For an indexable array the fold goes to the element offset: 1 + 3 * 4 = 13.
  EXPECT_EQ(element->sources[0].elementOffset, 13u);
  EXPECT_FALSE(element->sources[0].isIndexed());
  HwArgument indexed = build.argument("t5[t6]");
  // A replacement that is itself indexed is refused.
  EXPECT_BACKEND_INTERNAL_ERROR(rewriteChainEntryRegister(state_, nullptr, element->sourceEntries[0].indexEntry,
                                                          &indexed, false));
  // The chains are dropped while the array is still registered; after that state_ lets go of the
  // table.
  dropTemporaryAndArrayChains(state_);
  state_->indexableArrays = nullptr;
  state_->indexableArrayCount = 0;
}

TEST_F(ChainEntryMovesTest, TransfersKeepChainPlaces) {
  HwInstruction* from = place("5 t3 = t1, t2");
  HwInstruction* to = place("5 t4 = t5, t6");
  // Source 0 of one instruction goes to slot 1 of the other. The use of t6 that was there leaves
  // its chain, and t1's chain names the new slot alone.
  transferSourceArgument(state_, to, 1, from, 0);
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 1)), numbered("#", to->id) + ".s1");
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 6)), "");
  EXPECT_EQ(dumpInstruction(to), "5 t4 = t5, t1");
  transferSourceArgument(state_, to, 1, to, 1);  // onto itself: nothing
  EXPECT_EQ(dumpInstruction(to), "5 t4 = t5, t1");

  transferDestinationArgument(state_, to, 0, from, 0);
  // The definition of t3 now comes from the other instruction. The destination it replaced was the
  // definition of t4, which is left without one.
  EXPECT_EQ(chainOf(REG_TEMPORARY, 3)->definition, &to->destinationEntries[0].registerEntry);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 4)->definition, nullptr);
}

TEST_F(ChainEntryMovesTest, TransferOfAColouredDestinationLeavesTheTemporarysChain) {
  // Colouring rewrites the operand in place; its entry stays in the temporary's chain.
  HwInstruction* from = place("5 t3 = t1, t2");
  HwInstruction* to = place("5 t4 = t5, t6");
  setDestinationCount(state_, to, 2);
  // The register is overwritten directly, without the chain functions, so the entry is still
  // linked to t3 while the operand names a hardware register.
  from->destinations[0].registerType = REG_HARDWARE_1;
  from->destinations[0].registerNumber = 9;
  transferDestinationArgument(state_, to, 1, from, 0);
  EXPECT_EQ(to->destinations[1].registerType, static_cast<std::uint32_t>(REG_HARDWARE_1));
  EXPECT_EQ(to->destinations[1].registerNumber, 9u);
  // The move has to unlink the entry through the chain it is really in, not through the register
  // the operand names. The hardware register gets no chain entry in the new slot.
  EXPECT_EQ(to->destinationEntries[1].registerEntry.chain, nullptr);
  EXPECT_EQ(from->destinationEntries[0].registerEntry.chain, nullptr);
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 3)), "");
}

TEST_F(ChainEntryMovesTest, FunctionInputSlotsMove) {
  HwFunction* f = function_.function;
  f->inputCount = 2;
  f->inputRegisters = allocateBackendArray<HwInterfaceSlot>(state_, 2);
  f->inputEntries = allocateBackendArray<ChainEntry>(state_, 2);
  // Both entries are initialised, though only slot 0 gets a register, because slot 1 takes over
  // the definition later.
  for (std::uint32_t i = 0; i < 2; ++i) initChainEntry(&f->inputEntries[i], f, ENTRY_FUNCTION_INPUT, i);
  f->inputRegisters[0] = HwInterfaceSlot{REG_TEMPORARY, 1, FORMAT_WORD, 15, 0};
  addFunctionInputDefinition(state_, f, 0);
  // Moving a slot onto itself must leave it alone; clearing the source slot as in a real move
  // would lose the register.
  moveFunctionInputSlot(state_, f, 0, 0);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 1)->definition, &f->inputEntries[0]);
  moveFunctionInputSlot(state_, f, 1, 0);
  EXPECT_EQ(chainOf(REG_TEMPORARY, 1)->definition, &f->inputEntries[1]);
  // The vacated slot is marked empty with all-ones type and number, so it no longer names t1.
  EXPECT_EQ(f->inputRegisters[0].registerType, 0xFFFFFFFFu);
  EXPECT_EQ(f->inputRegisters[0].registerNumber, 0xFFFFFFFFu);
  EXPECT_EQ(f->inputRegisters[1].registerNumber, 1u);
  // The chain of t1 still points at the entry in slot 1, so it is unlinked before the test ends.
  removeFunctionInputEntry(state_, f, 1);
}

}  // namespace
}  // namespace vorna
