// Constant bindings through the conversion to 32-bit registers.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "machine/AllocatorServices.h"
#include "machine/BackendState.h"
#include "machine/ChainEntryMoves.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/RegisterInfo.h"
#include "machine/RegisterSet.h"
#include "machine/TemporaryMap.h"
#include "regalloc/AllocatorServiceTable.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/SecondaryRegisters.h"
#include "support/MachineBuilder.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class BindingRegisterWidthTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    state_->temporaryInfo = createRegisterInfoMap(state_);
    newTemporaryRange(state_, 20);
    SecondaryLayout layout{};
    layout.registerCount = 16;
    createSecondaryUpdateProgramFrom(state_, layout);
    state_->flags |= STATE_CONSTANT_RANGES_BUILT;
  }
  void TearDown() override {
    if (mapped_) freeTemporaryMap(state_, &map_);
    BackendTest::TearDown();
  }
  // `asked`: the temporaries whose 32-bit registers the instructions' conversion asked for
  // first, in that order, as {temporary, registers} (0 registers: a packed companion).
  void convert(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> asked = {}) {
    initTemporaryMap(state_, &map_);
    mapped_ = true;
    for (const auto& [temporary, registers] : asked) {
      if (registers == 0) getMappedTemporary(state_, &map_, temporary);
      else getMappedTemporaryRange(state_, &map_, temporary, registers);
    }
    // Through the table the conversion pass reaches it by.
    installAllocatorServices(state_);
    getAllocatorServices(state_, true)->convertBindingsToRegisterWidth(state_, &map_);
  }
  // "t<temporary> k<kind> f<format> live<update-program live-out> [channel elements]" per
  // binding, in list order.
  std::string bindings() {
    std::string out;
    for (ConstantBinding* b = getSecondaryRegisterFile(state_)->bindingHead; b; b = b->next) {
      const std::uint32_t t = b->array->elementNumbers[0];
      out.append(out.empty() ? "" : "; ")
          .append("t")
          .append(std::to_string(t))
          .append(" k")
          .append(std::to_string(b->kind))
          .append(" f")
          .append(std::to_string(b->format))
          .append(" live")
          .append(std::to_string(getUpdateProgramLiveOut(state_, REG_TEMPORARY, t)));
      for (ConstantChannel* c : b->channels)
        if (c) out.append(" @").append(std::to_string(c->element)).append(c->binding == b ? "" : "!");
    }
    return out;
  }
  TemporaryMap map_{};
  bool mapped_ = false;
};

TEST_F(BindingRegisterWidthTest, EachRegisterGetsItsOwnBinding) {
  // A loaded format-0 value reading x and z: registers 0 and 2 of its range take the two
  // channel records; a computed packed value keeps its number and adds its companion for w.
  createChannelBinding(state_, 10, 0, 3, 0, 0, 0b0101, 0b0101, 5, nullptr, nullptr, nullptr);
  createConstantBinding(state_, 2, 1, 0, 1, 6, 0xF, BINDING_COMPUTED, 0);
  markUpdateProgramLiveOut(state_, REG_TEMPORARY, 6, 0b1001);
  createConstantBinding(state_, 1, 0, 0, 1, 7, 0xF, BINDING_COMPUTED, 0);
  markUpdateProgramLiveOut(state_, REG_TEMPORARY, 7, 0b1100);
  convert({{5, 4}, {6, 0}, {7, 2}});
  EXPECT_EQ(bindings(),
            "t20 k2 f0 live15 @10; t22 k2 f0 live15 @12; t6 k1 f2 live9; t24 k1 f2 live1; "
            "t25 k1 f1 live0; t26 k1 f1 live15");
  EXPECT_EQ(getUpdateProgramLiveOut(state_, REG_TEMPORARY, 5), 0u);
  EXPECT_EQ(getSecondaryRegisterFile(state_)->channelCount, 2u);
}

TEST_F(BindingRegisterWidthTest, ALoadedWordGoesWithTheRegisterItFills) {
  // Promoted loads link one word per register of the value: a 16-bit vector's x, y word and
  // its z, w word, a packed value's x, y, z word and its w word. Each register takes its own
  // word, so the upper registers are bound (an unbound one is an unwritten register).
  createChannelBinding(state_, 10, 1, 3, 1, 0, 0b0011, 0b0111, 5, nullptr, nullptr, nullptr);
  createChannelBinding(state_, 20, 2, 3, 1, 0, 0b0011, 0b1111, 6, nullptr, nullptr, nullptr);
  convert({{5, 2}, {6, 0}});
  EXPECT_EQ(bindings(), "t20 k2 f1 live15 @10; t21 k2 f1 live3 @12; t6 k2 f2 live15 @20; t22 k2 f2 live1 @23");
  EXPECT_EQ(getSecondaryRegisterFile(state_)->channelCount, 4u);
}

TEST_F(BindingRegisterWidthTest, AValueBoundThroughTheServicesIsDeliveredInItsChannels) {
  // A hoisted instruction's result, bound with its live channels: the update program
  // delivers them, so the conversion finds the value live; a binding without channels
  // (its delivery set by the caller) stays as it was.
  installAllocatorServices(state_);
  getAllocatorServices(state_, true)->createValueBinding(state_, 0, 1, 4, 6, 0b0011);
  getAllocatorServices(state_, true)->createValueBinding(state_, 0, 1, 4, 7, 0);
  EXPECT_EQ(getUpdateProgramLiveOut(state_, REG_TEMPORARY, 6), 0b0011u);
  EXPECT_EQ(getUpdateProgramLiveOut(state_, REG_TEMPORARY, 7), 0u);
  markUpdateProgramLiveOut(state_, REG_TEMPORARY, 7, 0b0100);
  convert({{6, 4}, {7, 4}});
  EXPECT_EQ(bindings(),
            "t20 k1 f0 live15; t21 k1 f0 live15; t22 k1 f0 live0; t23 k1 f0 live0; "
            "t24 k1 f0 live0; t25 k1 f0 live0; t26 k1 f0 live15; t27 k1 f0 live0");
}

TEST_F(BindingRegisterWidthTest, AValueRenamedInTheUpdateProgramKeepsItsDelivery) {
  // The update program computes a value twice and the repeat, which the main program reads
  // from secondary registers, gives way to the first: its binding moves to the first's
  // temporary, and the channels delivered move with it in the exit block's set and in the
  // bindings' record, where the conversion looks for them.
  installAllocatorServices(state_);
  getAllocatorServices(state_, true)->createValueBinding(state_, 0, 1, 4, 6, 0);
  markUpdateProgramLiveOut(state_, REG_TEMPORARY, 6, 0xF);
  HwBlock* exit = state_->secondaryUpdateFunction->exitBlock;
  if (exit->registers == nullptr) exit->registers = createRegisterSet(state_);
  setRegisterChannels(state_, exit->registers, REG_TEMPORARY, 6, 0, 0xF);
  testing::MachineBuilder build(state_);
  const HwArgument repeat = build.argument("t6");
  const HwArgument first = build.argument("t5");
  ASSERT_EQ(substituteRegisterUses(state_, &repeat, &first, false, false, false), 1u);
  EXPECT_EQ(getRegisterChannels(state_, exit->registers, REG_TEMPORARY, 5, 0), 0xFu);
  EXPECT_EQ(getRegisterChannels(state_, exit->registers, REG_TEMPORARY, 6, 0), 0u);
  EXPECT_EQ(getUpdateProgramLiveOut(state_, REG_TEMPORARY, 6), 0u);
  convert({{5, 4}});
  EXPECT_EQ(bindings(), "t20 k1 f0 live15; t21 k1 f0 live15; t22 k1 f0 live15; t23 k1 f0 live15");
}

TEST_F(BindingRegisterWidthTest, RangeMembersTakeTheRegistersTheirChannelsCover) {
  // A range member over channels x and y of secondary register 10, not delivered by the
  // update program: registers 0 and 1 of its range, bound to registers 10 and 11.
  ConstantBinding* member = createConstantBinding(state_, 0, 0, 0, 0, 5, 0b0011, BINDING_RANGE_MEMBER, 1);
  rebindRegisterArray(state_, getRegisterArrayList(state_, REGISTER_ARRAY_SECONDARY_PROGRAM), member->array,
                      REG_HARDWARE_3, 10);
  convert({{5, 4}});
  EXPECT_EQ(bindings(), "t20 k3 f0 live0; t21 k3 f0 live0");
  std::string backing;
  for (ConstantBinding* b = getSecondaryRegisterFile(state_)->bindingHead; b; b = b->next)
    backing.append(" ").append(std::to_string(b->array->backing.registerNumber));
  EXPECT_EQ(backing, " 10 11");
}

TEST_F(BindingRegisterWidthTest, AWordOfADriverFilledBufferKeepsItsRegister) {
  // Constant-load promotion binds each word of a driver-filled buffer without a format:
  // one 32-bit register already, read by its own number, so nothing moves.
  ConstantBinding* word = createConstantBinding(state_, -1, 0, 0, 0, 7, 0, BINDING_RANGE_MEMBER, 0);
  rebindRegisterArray(state_, getRegisterArrayList(state_, REGISTER_ARRAY_SECONDARY_PROGRAM), word->array,
                      REG_HARDWARE_3, 12);
  // A loaded channel of a format with no vector layout is one register in the same way.
  createChannelBinding(state_, 16, 5, 3, 0, 0, 1, 0xF, 9, nullptr, nullptr, nullptr);
  convert();
  EXPECT_EQ(bindings(), "t7 k3 f-1 live0; t9 k2 f-1 live15 @16");
  EXPECT_EQ(getSecondaryRegisterFile(state_)->bindingHead, word);
  EXPECT_EQ(word->array->backing.registerNumber, 12u);
}

TEST_F(BindingRegisterWidthTest, AValueOnlyPlainInstructionsReadKeepsItsFirstRegister) {
  // Nothing asked for the registers of t5 and t7: their readers (a sample's state word, a
  // loop test) read each as the one register it is, so channel x stays there; a further
  // channel still moves to its own register of the range.
  createChannelBinding(state_, 10, 0, 3, 0, 0, 0b0001, 0b0001, 5, nullptr, nullptr, nullptr);
  createChannelBinding(state_, 20, 0, 3, 0, 0, 0b0101, 0b0101, 7, nullptr, nullptr, nullptr);
  convert();
  EXPECT_EQ(bindings(), "t5 k2 f0 live15 @10; t7 k2 f0 live15 @20; t22 k2 f0 live15 @22");
}

TEST_F(BindingRegisterWidthTest, AWholeRegisterValueKeepsItsTemporaryAsOneRegister) {
  // A hoisted value of four 8-bit channels is one 32-bit register already, read by its own
  // number: its binding stays one register of that number and delivers the bytes of its
  // channels, even where a later temporary of the map was asked for.
  installAllocatorServices(state_);
  getAllocatorServices(state_, true)->createValueBinding(state_, 3, 0, 1, 6, 0b0101);
  getAllocatorServices(state_, true)->createValueBinding(state_, 3, 1, 1, 7, 0b1111);
  convert({{8, 4}});
  EXPECT_EQ(bindings(), "t6 k1 f3 live5; t7 k1 f3 live15");
}

TEST_F(BindingRegisterWidthTest, BindingsThatCannotBeConverted) {
  // A computed value the update program does not deliver, and a binding without a format.
  createConstantBinding(state_, 0, 0, 0, 1, 4, 0xF, BINDING_COMPUTED, 0);
  EXPECT_BACKEND_INTERNAL_ERROR(convert());
  freeTemporaryMap(state_, &map_);
  mapped_ = false;
  SecondaryLayout layout{};
  layout.registerCount = 16;
  createSecondaryUpdateProgramFrom(state_, layout);
  createConstantBinding(state_, -1, 0, 0, 1, 8, 0xF, BINDING_COMPUTED, 0);
  markUpdateProgramLiveOut(state_, REG_TEMPORARY, 8, 1);
  EXPECT_BACKEND_INTERNAL_ERROR(convert());
}

}  // namespace
}  // namespace vorna
