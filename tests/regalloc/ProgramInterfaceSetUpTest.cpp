// Interface registers: outputs, input budget and ranges, the arrays built after
// translation, and the program's output sizes.
#include <gtest/gtest.h>

#include <string>

#include "machine/BackendMemory.h"
#include "machine/IndexableArray.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"
#include "regalloc/InputSlots.h"
#include "regalloc/ProgramInterfaceSetUp.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Checks the set-up functions one at a time on a bare state, without running a whole allocation. A
// test fills the program description or the interface's own fields, calls one or more set-up
// functions and reads the result back through the interface. Order matters: the kind and masks
// come before any set-up, the slot table is filled between setUpOutputRegisters and
// buildInterfaceRegisterArrays, and for the other kind setUpInputRanges runs first because it
// counts the outputs. The state carries over between calls within a test, and several checks
// depend on that.
class ProgramInterfaceSetUpTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    // The state keeps a pointer to the member, so edits to description_, even assigning a whole
    // new value, are seen without attaching it again.
    state_->description = &description_;
  }
  void kind(ProgramKind kind) { description_.setProgramKind(kind); }
  void useOutputs(std::initializer_list<std::uint32_t> components) {
    // Bits are only ever added, so a second call extends the first one's set. Component 33 is bit
    // 1 of word 1.
    for (std::uint32_t c : components) description_.outputMask[c / 32] |= 1u << (c % 32);
  }
  ProgramInterface* interface() { return getProgramInterface(state_); }
  // "register/mask" per element.
  static std::string elements(const RegisterArray* array) {
    std::string out;
    for (std::uint32_t k = 0; k < array->count; ++k) {
      out += out.empty() ? "" : " ";
      out.append("t").append(std::to_string(array->elementNumbers[k]));
      // Masks print in decimal, so 3 is channels x and y, and 5 is x and z. An array without masks
      // prints bare registers.
      if (array->elementMasks) out.append("/").append(std::to_string(array->elementMasks[k]));
    }
    return out;
  }

  ProgramDescription description_{};
};

TEST_F(ProgramInterfaceSetUpTest, VertexOutputsAreTemporariesWithASlotTable) {
  kind(PROGRAM_KIND_VERTEX);
  setUpOutputRegisters(state_);
  EXPECT_EQ(interface()->outputArrayIndex, -1);
  // There is one temporary per output slot, 128 in all. A table entry of all ones marks a slot
  // that no temporary holds yet.
  EXPECT_EQ(state_->temporaryCount, 128u);
  ASSERT_NE(interface()->outputSlots, nullptr);
  EXPECT_EQ(interface()->outputSlots[127], 0xFFFFFFFFu);

  // Without vector forms there is no slot table.
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  // A repeated set-up on the same state takes new temporaries: 0 to 127 are gone, so this block
  // starts at 128.
  setUpOutputRegisters(state_);
  EXPECT_EQ(interface()->outputSlots, nullptr);
  EXPECT_EQ(interface()->firstOutputTemporary, 128u);
}

TEST_F(ProgramInterfaceSetUpTest, SlotRunsBecomeElementsWithTheUsedChannels) {
  kind(PROGRAM_KIND_VERTEX);
  setUpOutputRegisters(state_);
  // The numbers 500 and 501 lie outside the reserved 0 to 127, so the result shows which elements
  // came from the table and which fell back to an output temporary.
  std::uint32_t* slots = interface()->outputSlots;
  slots[0] = slots[1] = 500;  // one temporary's x and y
  slots[4] = slots[5] = slots[6] = 501;
  // Component 5 is left out although t501 holds it, so t501 keeps x and z: 1 + 4 = 5.
  useOutputs({0, 1, 3, 4, 6});
  buildInterfaceRegisterArrays(state_);
  RegisterArray* array = interface()->outputArray;
  ASSERT_NE(array, nullptr);
  // Slot 3 is held by no temporary but used: the output temporary itself, channel x.
  EXPECT_EQ(elements(array), "t500/3 t3/1 t501/5");
  EXPECT_EQ(array->backing.registerType, REG_HARDWARE_1);
  EXPECT_EQ(array->interfaceFlag, 1u);
  // Counts the used components 0, 1, 3, 4 and 6, not the six slots from 0 to 6 that are held or
  // used.
  EXPECT_EQ(interface()->outputRegisterCount, 5u);
  EXPECT_EQ(interface()->outputSlots, nullptr);
}

TEST_F(ProgramInterfaceSetUpTest, OnlyTheFirstOfTwoChannelsUsed) {
  kind(PROGRAM_KIND_VERTEX);
  // Bit 9 switches the backing from hardware type 1 to type 2; the elements are built in the same
  // way.
  state_->optionBits |= 1u << 9;
  setUpOutputRegisters(state_);
  interface()->outputSlots[0] = interface()->outputSlots[1] = 500;
  useOutputs({0});
  buildInterfaceRegisterArrays(state_);
  EXPECT_EQ(elements(interface()->outputArray), "t500/1");
  EXPECT_EQ(interface()->outputArray->backing.registerType, REG_HARDWARE_2);
}

TEST_F(ProgramInterfaceSetUpTest, FiveSlotsOfOneTemporaryAreAnInternalError) {
  kind(PROGRAM_KIND_VERTEX);
  setUpOutputRegisters(state_);
  // A temporary has four channels, so a run of five slots cannot become one element.
  for (std::uint32_t i = 0; i < 5; ++i) interface()->outputSlots[i] = 500;
  EXPECT_BACKEND_INTERNAL_ERROR(buildInterfaceRegisterArrays(state_));
}

TEST_F(ProgramInterfaceSetUpTest, OtherKindOutputsCountTheMaskInFours) {
  // Pairs of used components and expected count, rounded up to a multiple of four: 5 gives 8 and
  // 127 gives 128, while none stays 0. Even the full 128 must not set the extended flag.
  const std::uint32_t cases[][2] = {{0, 0}, {1, 4}, {5, 8}, {127, 128}, {128, 128}};
  for (const auto& c : cases) {
    description_ = ProgramDescription{};
    kind(PROGRAM_KIND_OTHER);
    for (std::uint32_t i = 0; i < c[0]; ++i) description_.outputMask[i / 32] |= 1u << (i % 32);
    setUpInputRanges(state_, nullptr);
    EXPECT_EQ(interface()->outputRegisterCount, c[1]) << c[0];
    EXPECT_EQ(state_->flags2 & STATE2_EXTENDED_OUTPUTS, 0u);
  }
}

TEST_F(ProgramInterfaceSetUpTest, OtherKindOutputsLiveInAnIndexableArray) {
  kind(PROGRAM_KIND_OTHER);
  useOutputs({0, 1, 2, 3, 4});
  // Turns the five used components into a count of 8, which then sizes the indexable array.
  setUpInputRanges(state_, nullptr);
  setUpOutputRegisters(state_);
  EXPECT_NE(state_->flags & STATE_INDEXABLE_OUTPUTS, 0u);
  ASSERT_GE(interface()->outputArrayIndex, 0);
  // Kept in a local because the interface's own index becomes -1 further down, where the old
  // number must no longer find an array.
  const auto index = static_cast<std::uint32_t>(interface()->outputArrayIndex);
  EXPECT_EQ(getIndexableArray(state_, index)->elementCount, 8u);
  EXPECT_EQ(isArrayOfBackingKind0Or4(state_, REG_ARRAY_ELEMENT, index), 1u);
  // The same number names no array when the register type is a plain temporary.
  EXPECT_EQ(isArrayOfBackingKind0Or4(state_, REG_TEMPORARY, index), 0u);

  description_.otherKindInputCount = 6;
  buildInterfaceRegisterArrays(state_);
  RegisterArray* outputs = interface()->outputArray;
  ASSERT_NE(outputs, nullptr);
  EXPECT_EQ(outputs->count, 8u);
  EXPECT_EQ(outputs->indexableArrayIndex, interface()->outputArrayIndex);
  // The input count's definition array: backing t6, element t115.
  bool found = false;
  for (RegisterArray* a = state_->implicitGroupsHead; a; a = a->next)
    if (a->usesFlag == 0 && a->backing.registerNumber == 6 && a->elementNumbers[0] == 115) found = true;
  EXPECT_TRUE(found);

  // With no outputs at all the indexable array goes.
  interface()->outputRegisterCount = 0;
  buildInterfaceRegisterArrays(state_);
  EXPECT_EQ(interface()->outputArrayIndex, -1);
  EXPECT_BACKEND_INTERNAL_ERROR(getIndexableArray(state_, index));
}

TEST_F(ProgramInterfaceSetUpTest, InputRangesAreSelectedAndCompacted) {
  kind(PROGRAM_KIND_VERTEX);
  IndexRange ranges[] = {{4, 8}, {10, 12}, {20, 24}, {30, 30}};
  description_.inputRanges = {ranges, 4, 4};
  // The ranges are selected by this mask: bit 5 falls in {4, 8} and bit 21 in {20, 24}. The end of
  // a range is exclusive.
  useOutputs({0, 1, 5, 21});
  const std::uint32_t flags[] = {1, 1, 1, 1};
  setUpInputRanges(state_, flags);
  // {10,12} has no used bit and {30,30} is empty.
  ASSERT_EQ(interface()->selectedRangeCount, 2u);
  EXPECT_EQ(interface()->selectedRanges[1][0], 20u);
  // Bits 0, 1 and 4-7 are below 20: the second range starts at 6.
  EXPECT_EQ(interface()->compactedRanges[0][0], 2u);
  // Compacting keeps the length: bits 0 and 1 precede the range, so 4 to 8 becomes 2 to 6.
  EXPECT_EQ(interface()->compactedRanges[0][1], 6u);
  EXPECT_EQ(interface()->compactedRanges[1][0], 6u);
  EXPECT_EQ(interface()->compactedRanges[1][1], 10u);
  // One used bit marks its whole range: bits 0 and 1, then 4 to 7 and 20 to 23.
  EXPECT_EQ(interface()->usedInputMask[0], 0x00F000F3u);

  // A range whose flag is not 1 is left out; fragment programs select none.
  const std::uint32_t some[] = {0, 1, 1, 1};
  setUpInputRanges(state_, some);
  EXPECT_EQ(interface()->selectedRangeCount, 1u);
  kind(PROGRAM_KIND_FRAGMENT);
  setUpInputRanges(state_, flags);
  EXPECT_EQ(interface()->selectedRangeCount, 0u);
}

TEST_F(ProgramInterfaceSetUpTest, TheSetUpBeforeTranslationFollowsTheProgramKind) {
  kind(PROGRAM_KIND_FRAGMENT);
  description_.reservedInputCount = 6;
  IndexRange ranges[] = {{0, 4}};
  description_.inputRanges = {ranges, 1, 1};
  setUpProgramInterface(state_, nullptr);
  // The budget is 96 less the reserved inputs: 96 - 6 = 90.
  EXPECT_EQ(interface()->inputBudget, 90u);
  EXPECT_EQ(state_->temporaryCount, 0u);

  kind(PROGRAM_KIND_VERTEX);
  useOutputs({1});
  setUpProgramInterface(state_, nullptr);  // without flags no range is selected
  EXPECT_EQ(interface()->selectedRangeCount, 0u);
  EXPECT_EQ(state_->temporaryCount, 128u);

  description_.words[ProgramDescription::KIND_WORD] = 3;
  EXPECT_BACKEND_INTERNAL_ERROR(setUpProgramInterface(state_, nullptr));
}

TEST_F(ProgramInterfaceSetUpTest, FragmentInputBudgetAndIndexableRanges) {
  kind(PROGRAM_KIND_FRAGMENT);
  description_.reservedInputCount = 10;
  EXPECT_EQ(setUpInputSlots(state_), 1u);
  EXPECT_EQ(interface()->inputBudget, 86u);
  // Core words 5 and 6 are 4 and 1: 4 + 1, plus 1 as word 5 exceeds 3.
  EXPECT_EQ(interface()->presampledSlotCost, 6u);
  EXPECT_EQ(interface()->slotCount, 0u);

  IndexRange ranges[] = {{2, 5}};
  description_.indexableInputRanges = {ranges, 1, 1};
  // The budget is worked out afresh on each call: 96 - 10 - 3 = 83, with nothing left over from
  // the call above.
  setUpInputSlots(state_);
  ASSERT_EQ(interface()->slotCount, 3u);
  ASSERT_EQ(interface()->inputRangeCount, 1u);
  const InputRangeRecord& record = interface()->inputRanges[0];
  IndexableArray* array = getIndexableArray(state_, record.arrayIndex);
  EXPECT_EQ(array->backingKind, 2u);
  EXPECT_EQ(array->elementCount, 3u);  // one register per attribute with vector forms
  // The array points at the record inside the interface, so moving the records would break this
  // link.
  EXPECT_EQ(array->record, &record);
  const InputSlot* second = record.slots[1];
  EXPECT_EQ(second->attribute, 3u);
  EXPECT_EQ(second->flags & SLOT_FIXED, SLOT_FIXED);
  EXPECT_EQ(second->array->elementNumbers[0], array->firstTemporary + 1);
  EXPECT_EQ(second->array->indexableArrayOffset, 1);
  EXPECT_EQ(interface()->inputBudget, 86u - 3u);

  // One more than the whole budget of 96 must fault instead of wrapping the unsigned count.
  description_.reservedInputCount = 97;
  EXPECT_BACKEND_INTERNAL_ERROR(setUpInputSlots(state_));
}

TEST_F(ProgramInterfaceSetUpTest, IteratedInputsAreFoundAgain) {
  kind(PROGRAM_KIND_FRAGMENT);
  setUpInputSlots(state_);
  const std::uint32_t first = getIteratedInputRegisters(state_, 1, 4, 0, 4, 0);
  EXPECT_EQ(getIteratedInputRegisters(state_, 1, 4, 0, 4, 0), first);
  EXPECT_NE(getIteratedInputRegisters(state_, 1, 4, 1, 2, 0), first);
  EXPECT_EQ(interface()->slotCount, 2u);
  // The repeated request reused its slot, so the total is 4 + 2 and not 10.
  EXPECT_EQ(interface()->slotRegisterTotal, 6u);
  EXPECT_EQ(interface()->slotHead->unitCount, 4u);
  EXPECT_EQ(interface()->slotTail->unitCount, 2u);
  kind(PROGRAM_KIND_VERTEX);
  EXPECT_BACKEND_INTERNAL_ERROR(getIteratedInputRegisters(state_, 1, 4, 0, 4, 0));
}

TEST_F(ProgramInterfaceSetUpTest, OutputSizesByProgramKind) {
  kind(PROGRAM_KIND_FRAGMENT);
  // An input here: for fragment programs the first size is left as found, while the second is
  // computed.
  interface()->outputSizes[0] = 9;
  interface()->kind1OutputRegisters = 2;
  interface()->minimumOutputSize = 1;
  computeOutputSizes(state_);
  EXPECT_EQ(interface()->outputSizes[1], 1u);  // output mode is not 1
  description_.words[ProgramDescription::OUTPUT_MODE_WORD] = 1;
  computeOutputSizes(state_);
  EXPECT_EQ(interface()->outputSizes[0], 9u);
  EXPECT_EQ(interface()->outputSizes[1], 2u);

  kind(PROGRAM_KIND_OTHER);
  interface()->outputRegisterCount = 12;
  computeOutputSizes(state_);
  // The 9 from the fragment case is overwritten, since this kind puts its whole count in the
  // second size.
  EXPECT_EQ(interface()->outputSizes[0], 0u);
  EXPECT_EQ(interface()->outputSizes[1], 12u);
}

TEST_F(ProgramInterfaceSetUpTest, VertexOutputSizesStopAtTheHighestUsedRegister) {
  kind(PROGRAM_KIND_VERTEX);
  // Without option bit 9 the interface set-up backs the outputs by output registers.
  RegisterArray* array = createInterfaceRegisterArray(state_, 1, REG_HARDWARE_1, 4, 8);
  array->elementType = REG_TEMPORARY;
  // Only one mask is set below, so the check relies on the other elements starting at zero.
  array->elementMasks = allocateBackendArray<std::uint32_t>(state_, 8);
  array->elementMasks[3] = 0x1;  // register 7; registers 8 to 11 unused
  interface()->outputArrays[0] = array;
  interface()->outputArrayCount = 1;
  interface()->outputRegisterCount = 10;
  computeOutputSizes(state_);
  EXPECT_EQ(interface()->usedOutputRegisters, 8u);
  // The array starts at register 4 and is cut after register 7, leaving 8 - 4 = 4 elements.
  EXPECT_EQ(array->count, 4u);
  EXPECT_EQ(interface()->outputSizes[0], 8u);
  EXPECT_EQ(interface()->outputSizes[1], 10u);
  state_->optionBits |= 1u << 9;
  EXPECT_BACKEND_INTERNAL_ERROR(computeOutputSizes(state_));  // bit 9 backs them by type 2
  array->backing.registerType = REG_HARDWARE_2;
  computeOutputSizes(state_);
  // With type 2 backing the full count of 10 moves to the first size and the second becomes 0.
  EXPECT_EQ(interface()->outputSizes[0], 10u);
  EXPECT_EQ(interface()->outputSizes[1], 0u);
  // Output arrays must be plain arrays.
  array->interfaceFlag = 1;
  EXPECT_BACKEND_INTERNAL_ERROR(computeOutputSizes(state_));
}

}  // namespace
}  // namespace vorna
