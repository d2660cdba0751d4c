// Input slots: trimming to what the program reads, ordering into registers, sample slots.
#include <gtest/gtest.h>

#include <string>

#include "machine/BackendMemory.h"
#include "machine/InstructionPlacement.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"
#include "machine/RegisterChain.h"
#include "regalloc/InputSlots.h"
#include "regalloc/ProgramInterfaceSetUp.h"
#include "regalloc/RegisterGroup.h"
#include "support/MachineBuilder.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Text built by appending (GCC 12 warns falsely on literal + string in Release).
template <typename... Parts>
std::string joined(const Parts&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

class InputSlotsTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    state_->description = &description_;
    description_.setProgramKind(PROGRAM_KIND_FRAGMENT);
    setUpInputSlots(state_);
    function_ = testing::MachineBuilder(state_).buildFunction("exit:");
  }
  void read(const std::string& line) {
    appendInstruction(state_, function_["exit"], testing::MachineBuilder(state_)(line));
  }
  ProgramInterface* interface() { return getProgramInterface(state_); }
  // "attribute:registers@backing" per slot in list order.
  std::string slots() {
    std::string out;
    for (InputSlot* s = interface()->slotHead; s; s = s->next) {
      out += out.empty() ? "" : " ";
      out += joined(std::to_string(s->attribute), ":", std::to_string(s->registerCount));
      if (s->array->backing.registerNumber != 0xFFFFFFFFu) out += joined("@", std::to_string(s->array->backing.registerNumber));
    }
    return out;
  }

  ProgramDescription description_{};
  testing::BuiltFunction function_;
};

TEST_F(InputSlotsTest, TrimmingKeepsWhatTheProgramReads) {
  // The uses come from the register chains; scalar reads need scalar slot registers.
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  state_->temporaryInfo = createRegisterInfoMap(state_);
  for (int n = 0; n < 103; ++n) newTemporary(state_);
  enableRegisterChains(state_);
  // Format 0: four registers, the fourth never read; three components round up to four.
  InputSlot* position = createIteratedInputSlot(state_, 0, 1, 0, 4, -1, 0);
  const std::uint32_t p = position->array->elementNumbers[0];
  for (std::uint32_t k = 0; k < 3; ++k) read(joined("2 t100 = t", std::to_string(p + k)));
  // Format 0 with only the first two read: two registers.
  InputSlot* pair = createIteratedInputSlot(state_, 0, 2, 0, 4, -1, 0);
  read(joined("2 t101 = t", std::to_string(pair->array->elementNumbers[1])));
  // Nothing read at all: the slot goes.
  createIteratedInputSlot(state_, 0, 3, 0, 4, -1, 0);
  // Iteration kind 1 keeps its components while any is read.
  InputSlot* whole = createIteratedInputSlot(state_, 1, 4, 0, 4, -1, 0);
  read(joined("2 t102 = t", std::to_string(whole->array->elementNumbers[0])));
  trimInputSlots(state_);
  EXPECT_EQ(slots(), "1:4 2:2 4:4");
  EXPECT_EQ(position->componentCount, 4u);
  EXPECT_EQ(pair->componentCount, 2u);
  EXPECT_EQ(pair->array->count, 2u);
  EXPECT_EQ(interface()->slotCount, 3u);
  EXPECT_EQ(interface()->slotRegisterTotal, 10u);
}

TEST_F(InputSlotsTest, TrimmingCountsTheRegistersOfSpreadVectorSlots) {
  // On the vector core an iterated slot starts as one vector register; the conversion to
  // 32-bit registers gives its array one element per register, which the slot then counts.
  state_->temporaryInfo = createRegisterInfoMap(state_);
  for (int n = 0; n < 103; ++n) newTemporary(state_);
  enableRegisterChains(state_);
  auto spread = [&](InputSlot* slot, std::uint32_t registers) {
    EXPECT_EQ(slot->registerCount, 1u);
    slot->array = createInputRegisterArray(state_, registers, slot->registerFormat, 0, -1, 0xFFFFFFFFu);
  };
  InputSlot* texture = createIteratedInputSlot(state_, 0, 1, 0, 1, -1, 0);
  spread(texture, 4);
  for (std::uint32_t k = 0; k < 2; ++k)
    read(joined("2 t100 = t", std::to_string(texture->array->elementNumbers[k])));
  InputSlot* colour = createIteratedInputSlot(state_, 1, 2, 1, 1, -1, 0);
  spread(colour, 2);
  read(joined("2 t101 = t", std::to_string(colour->array->elementNumbers[0]), ":h"));
  trimInputSlots(state_);
  EXPECT_EQ(slots(), "1:2 2:2");
  EXPECT_EQ(interface()->slotRegisterTotal, 4u);
}

TEST_F(InputSlotsTest, SampleSlotsAreFoundByTheirKeys) {
  InputSlot* a = findOrCreateSampleSlot(state_, 2, 0, 5, 4, 0, 0, 1, 1, 0, 1, 0);
  EXPECT_EQ(findOrCreateSampleSlot(state_, 2, 0, 5, 4, 0, 0, 1, 1, 0, 1, 0), a);
  EXPECT_NE(findOrCreateSampleSlot(state_, 2, 1, 5, 4, 0, 0, 1, 1, 0, 1, 0), a);
  // A match with another shape is a broken request.
  EXPECT_BACKEND_INTERNAL_ERROR(findOrCreateSampleSlot(state_, 2, 0, 5, 4, 0, 0, 2, 1, 0, 1, 0));
  EXPECT_EQ(a->source, 2);
  EXPECT_EQ(a->format, -1);
  EXPECT_EQ(a->flags & SLOT_SAMPLE_FLAG, static_cast<std::uint32_t>(SLOT_SAMPLE_FLAG));
  // Each sample slot costs the pre-sampled slot cost (6 on the test core).
  EXPECT_EQ(interface()->inputBudget, 96u - 12u);
  state_->optionBits |= 1u << 20;
  EXPECT_BACKEND_INTERNAL_ERROR(findOrCreateSampleSlot(state_, 3, 0, 5, 4, 0, 0, 1, 1, 0, 1, 0));
}

TEST_F(InputSlotsTest, OrderingAlternatesKindsAndKeepsAlignment) {
  state_->temporaryInfo = createRegisterInfoMap(state_);
  createRegisterGroupMap(state_);
  InputSlot* single = createIteratedInputSlot(state_, 0, 1, 3, 1, -1, 0);
  InputSlot* sample = findOrCreateSampleSlot(state_, 0, 0, 1, 4, 0, 0, 2, 2, 0, 0, 0);
  InputSlot* even = createIteratedInputSlot(state_, 0, 2, 0, 2, -1, 0);
  for (InputSlot* s : {single, sample, even}) {
    linkRegisterRun(state_, s->array->elementNumbers, s->array->count, GROUP_ALIGN_NONE);
    for (std::uint32_t k = 0; k < s->array->count; ++k) {
      RegisterGroup* node = findOrCreateRegisterGroupNode(state_, s->array->elementNumbers[k]);
      node->array = s->array;
      node->arrayIndex = static_cast<std::int32_t>(k);
    }
  }
  setGroupAlignment(state_, findRegisterGroupNode(state_, even->array->elementNumbers[0]), GROUP_ALIGN_EVEN, true);
  orderInputSlots(state_);
  // At 0 the even group comes first (iterated preferred), then a sampled slot, then the
  // last iterated one.
  EXPECT_EQ(slots(), "2:2@0 1:2@2 1:1@4");
  EXPECT_EQ(interface()->slotCount, 3u);
}

TEST_F(InputSlotsTest, AnOddGroupAtAnEvenRegisterNeedsVectorForms) {
  state_->temporaryInfo = createRegisterInfoMap(state_);
  createRegisterGroupMap(state_);
  InputSlot* odd = createIteratedInputSlot(state_, 0, 2, 0, 1, -1, 0);
  RegisterGroup* node = findOrCreateRegisterGroupNode(state_, odd->array->elementNumbers[0]);
  node->array = odd->array;
  node->arrayIndex = 0;
  setGroupAlignment(state_, node, GROUP_ALIGN_ODD, true);
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  EXPECT_BACKEND_INTERNAL_ERROR(orderInputSlots(state_));
}

TEST_F(InputSlotsTest, CopiedElementsKeepTheirMasks) {
  RegisterArray* source = createInputRegisterArray(state_, 2, 0, 0, -1, 0xFFFFFFFFu);
  source->elementMasks[1] = 0x3;
  RegisterArray* target = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 0, REG_HARDWARE_2, 0xFFFFFFFFu, 3);
  EXPECT_BACKEND_INTERNAL_ERROR(copyArrayElements(state_, target, 0, source));
  target->elementMasks = allocateBackendArray<std::uint32_t>(state_, 3);
  copyArrayElements(state_, target, 1, source);
  EXPECT_EQ(target->elementNumbers[2], source->elementNumbers[1]);
  EXPECT_EQ(target->elementMasks[2], 0x3u);
  EXPECT_BACKEND_INTERNAL_ERROR(copyArrayElements(state_, target, 2, source));
}

}  // namespace
}  // namespace vorna
