// Group start fix-ups after colouring: widened destination pairs, shifted vector sources,
// and the register below a group.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../machine/ChainFixture.h"
#include "machine/HwInstruction.h"
#include "regalloc/ColouringIterations.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/GroupStartFixups.h"
#include "regalloc/RegisterGroup.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class GroupStartFixupsTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    state_->temporaryInfo = createRegisterInfoMap(state_);
    newTemporaryRange(state_, 20);
    createRegisterGroupMap(state_);
    build = testing::MachineBuilder(state_);
  }

  // A vector instruction whose vector sources have the given formats and identity swizzles.
  HwInstruction* vector(const std::string& line, std::uint32_t format0, std::uint32_t format1 = 2) {
    HwInstruction* inst = build(line);
    paramWords(inst)[0] = 0x688;
    paramWords(inst)[1] = 0x688;
    paramWords(inst)[12] = format0;
    paramWords(inst)[13] = format1;
    return inst;
  }

  // The instruction, its swizzle of source 0, and the preserved source of destination 0.
  std::string dump(const HwInstruction* inst) {
    std::string out = testing::dumpInstruction(inst);
    char swizzle[16];
    std::snprintf(swizzle, sizeof swizzle, " sw=%03X", paramWords(inst)[0]);
    out += swizzle;
    if (inst->destinationCount > 0 && inst->preservedSources[0])
      out.append(" keep ").append(testing::dumpArgument(*inst->preservedSources[0]));
    return out;
  }

  testing::MachineBuilder build{nullptr};
};

TEST_F(GroupStartFixupsTest, OddDestinationWidenedToThePairBelow) {
  // A single-destination vector opcode coloured to register 7 writes 6 and 7; 6 is named
  // but kept through its own preserved source and an empty write mask.
  HwInstruction* inst = vector("165 r2.7.x = v, v, v, v, v, v, v, v, v, v", 2);
  fixGroupedDestinationStart(state_, inst);
  EXPECT_EQ(dump(inst), "165 r2.6., r2.7.x = v, v, v, v, v, v, v, v, v, v sw=688 keep r2.6");
  // An even destination stays as it is.
  HwInstruction* even = vector("165 r2.6.x = v, v, v, v, v, v, v, v, v, v", 2);
  fixGroupedDestinationStart(state_, even);
  EXPECT_EQ(even->destinationCount, 1u);
  // A pair shifted by the group building: the mark is consumed.
  HwInstruction* shifted = vector("171 _, r2.5.x = v, v, v, v, v", 2);
  shifted->writeMasks[0] = 0;
  paramWords(shifted)[18] = 1;
  fixGroupedDestinationStart(state_, shifted);
  EXPECT_EQ(dump(shifted), "171 r2.4., r2.5.x = v, v, v, v, v sw=688 keep r2.4");
  EXPECT_EQ(paramWords(shifted)[18], 0u);
  HwInstruction* broken = vector("171 _, r2.4.x = v, v, v, v, v", 2);
  broken->writeMasks[0] = 0;
  paramWords(broken)[18] = 1;
  EXPECT_BACKEND_INTERNAL_ERROR(fixGroupedDestinationStart(state_, broken));
}

TEST_F(GroupStartFixupsTest, VectorSourcesShiftedToTheirParity) {
  // A 32-bit source with an even start whose channel x sits in register 5 is read from
  // register 4 with every selector raised by one.
  HwInstruction* low = vector("171 r2.0.xyz = v, r2.5, r2.6, r2.7, v", 0);
  fixGroupedDestinationStart(state_, low);
  EXPECT_EQ(dump(low), "171 r2.0.xyz = v, r2.4, r2.5, r2.6, r2.7 sw=0D1");
  // Reading only z and w of registers 6 and 7: the run starts at the even register 4
  // two below, and the selectors stay.
  HwInstruction* high = vector("171 r2.0.zw = v, v, v, r2.6, r2.7", 0);
  fixGroupedDestinationStart(state_, high);
  EXPECT_EQ(dump(high), "171 r2.0.zw = v, r2.4, r2.5, r2.6, r2.7 sw=688");
  // 16-bit pairs: a first read pair at the wrong parity moves down a register when its
  // first channel is below 2 (selectors up by two channels)...
  HwInstruction* halfLow = vector("171 r2.0.xy:h = v, r2.3:h, v, v, v", 1);
  fixGroupedDestinationStart(state_, halfLow);
  EXPECT_EQ(dump(halfLow), "171 r2.0:h.xy = v, r2.2:h, r2.3:h, v, v sw=01A");
  // ... and up a register otherwise (selectors down by two).
  HwInstruction* halfHigh = vector("171 r2.0.zw:h = v, r2.3:h, r2.4:h, v, v", 1);
  fixGroupedDestinationStart(state_, halfHigh);
  EXPECT_EQ(dump(halfHigh), "171 r2.0:h.zw = v, r2.4:h, v, v, v sw=200");
  // A pair already at its parity stays.
  HwInstruction* halfKept = vector("171 r2.0.zw:h = v, r2.4:h, r2.5:h, v, v", 1);
  fixGroupedDestinationStart(state_, halfKept);
  EXPECT_EQ(dump(halfKept), "171 r2.0:h.zw = v, r2.4:h, r2.5:h, v, v sw=688");
  // The read range is that of the register channels the swizzle names, not of the lanes
  // the operation computes (the stored swizzle keeps only the lanes read): a scalar
  // opcode reads lane w through xxxx from register 5...
  HwInstruction* scalar = vector("181 r2.0.w = v, r2.5, v, v, v", 0);
  paramWords(scalar)[0] = 0;
  fixGroupedDestinationStart(state_, scalar);
  EXPECT_EQ(dump(scalar), "181 r2.0.w = v, r2.4, r2.5, v, v sw=200");
  // ... and a move of channel x reads register channel z, sitting in register 7.
  HwInstruction* splat = vector("171 r2.0.x = v, v, v, r2.7, v", 0);
  paramWords(splat)[0] = 0x492;
  fixGroupedDestinationStart(state_, splat);
  EXPECT_EQ(dump(splat), "171 r2.0.x = v, r2.6, r2.7, v, v sw=001");
  // The registers read through the swizzle count, not the lanes written: channel x reads
  // w, in register 7, so the run keeps 4 to 7 and no register is dropped.
  HwInstruction* swizzled = vector("171 r2.0.x = v, v, v, r2.6, r2.7", 0);
  paramWords(swizzled)[0] = 0x6DB;  // w w w w
  fixGroupedDestinationStart(state_, swizzled);
  EXPECT_EQ(dump(swizzled), "171 r2.0.x = v, r2.4, r2.5, r2.6, r2.7 sw=6DB");
  // Odd requirements and immediates are left alone.
  HwInstruction* immediate = vector("171 r2.0.xy = v, #1, #1, v, v", 0);
  fixGroupedDestinationStart(state_, immediate);
  EXPECT_EQ(dump(immediate), "171 r2.0.xy = v, #1, #1, v, v sw=688");
}

TEST_F(GroupStartFixupsTest, RegisterBelowAGroup) {
  HwInstruction* inst = build("6 t10 = t11, t12");
  // Other registers: one number lower; array elements: one element lower.
  HwArgument plain = build.argument("r2.9");
  setSourceToRegisterBelow(state_, inst, 0, &plain);
  HwArgument element = build.argument("a0+3");
  setSourceToRegisterBelow(state_, inst, 1, &element);
  EXPECT_EQ(testing::dumpInstruction(inst), "6 t10 = r2.8, a0+2");
  // A temporary with a record below it reads that record's temporary.
  const std::uint32_t pair[2] = {4, 5};
  linkRegisterRun(state_, pair, 2, 0);
  HwArgument five = build.argument("t5");
  setSourceToRegisterBelow(state_, inst, 0, &five);
  EXPECT_EQ(testing::dumpArgument(inst->sources[0]), "t4");
  // The first element of an array placed at 9: a one-element array at 8 is made and its
  // temporary linked below.
  RegisterArray* array = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, 2, 9, 1);
  array->elementType = REG_TEMPORARY;
  array->elementNumbers[0] = 7;
  RegisterGroup* seven = findOrCreateRegisterGroupNode(state_, 7);
  seven->array = array;
  seven->arrayIndex = 0;
  HwArgument first = build.argument("t7");
  setSourceToRegisterBelow(state_, inst, 1, &first);
  EXPECT_EQ(testing::dumpArgument(inst->sources[1]), "t20");
  RegisterGroup* below = findRegisterGroupNode(state_, 20);
  ASSERT_NE(below, nullptr);
  EXPECT_EQ(below->next, seven);
  EXPECT_EQ(below->alignment, static_cast<std::uint32_t>(GROUP_ALIGN_EVEN));
  EXPECT_EQ(below->array->backing.registerNumber, 8u);
  EXPECT_EQ(below->array->count, 1u);
  EXPECT_EQ(below->array->elementNumbers[0], 20u);
  EXPECT_EQ(below->array->elementEntries[0].kind, static_cast<std::uint32_t>(ENTRY_IMPLICIT_DEFINITION));
  ASSERT_NE(below->array->elementMasks, nullptr);
  EXPECT_EQ(below->array->elementMasks[0], 0u);
  // At an even placement, or without a record, there is no register below to name.
  array->backing.registerNumber = 10;
  seven->previous = nullptr;
  EXPECT_BACKEND_INTERNAL_ERROR(setSourceToRegisterBelow(state_, inst, 1, &first));
  HwArgument lone = build.argument("t15");
  EXPECT_BACKEND_INTERNAL_ERROR(setSourceToRegisterBelow(state_, inst, 1, &lone));
}

// After colouring a temporary operand carries the number of the hardware register it was
// given. A temporary bound to a constant stays chained after colouring, and the secondary
// program's rewrite takes every read in its chain for one of its own registers: a source
// moved to the even register below must not join the chain of the temporary that happens
// to have the register's number.
class GroupStartChainsTest : public testing::OneBlockChainTest {
protected:
  void SetUp() override {
    OneBlockChainTest::SetUp();
    createRegisterGroupMap(state_);
  }
  std::string readers(std::uint32_t temporary) {
    const RegisterChain* chain = findRegisterChainOrNone(state_, REG_TEMPORARY, temporary);
    return chain == nullptr || chain->firstEntry == nullptr ? "-" : dumpChain(chain);
  }
};

TEST_F(GroupStartChainsTest, ShiftedSourcesNameRegistersNotTemporaries) {
  ConstantBinding binding{};
  for (std::uint32_t t : {6u, 7u}) getRegisterInfo(state_, REG_TEMPORARY, t)->binding = &binding;
  // Temporary 7 holds a uniform for the secondary program; hardware register 7 is not it.
  RegisterArray* uniform = createRegisterArray(state_, REGISTER_ARRAY_SECONDARY_PROGRAM, 0, REG_HARDWARE_2, 0, 1);
  uniform->elementType = REG_TEMPORARY;
  uniform->elementNumbers[0] = 7;
  findOrCreateRegisterGroupNode(state_, 7)->array = uniform;
  HwInstruction* inst = place("171 r2.0.xyz = v, t7, t8, t9, v");
  paramWords(inst)[0] = 0x688;
  paramWords(inst)[12] = 0;
  // As colouring leaves them: hardware registers 7 to 9, without the temporaries' records.
  for (std::uint32_t slot = 1; slot <= 3; ++slot) inst->sources[slot].registerInfo = nullptr;
  state_->flags2 |= STATE2_MAIN_COLOURED;
  fixGroupedDestinationStart(state_, inst);
  EXPECT_EQ(testing::dumpInstruction(inst), "171 r2.0.xyz = v, t6, t7, t8, t9");
  EXPECT_EQ(readers(6), "-");
  EXPECT_EQ(readers(7), "-");
  for (std::uint32_t slot = 1; slot <= 4; ++slot) EXPECT_EQ(inst->sources[slot].registerInfo, nullptr) << slot;
  // Run again, as the secondary program's finish does for the instructions it rewrites: the
  // source already starts even and stays.
  fixGroupedDestinationStart(state_, inst);
  EXPECT_EQ(testing::dumpInstruction(inst), "171 r2.0.xyz = v, t6, t7, t8, t9");
}

TEST_F(GroupStartChainsTest, WidenedDestinationNamesTheRegisterBelowNotItsTemporary) {
  // Temporary 6 is a hoisted value bound to a secondary register; hardware register 6,
  // below a destination coloured to 7, is not it. Joining its chain made the update
  // program's rewrite take the main program's write for one of its own (or, where the
  // formats differ, ended the compile in an internal error).
  ConstantBinding binding{};
  getRegisterInfo(state_, REG_TEMPORARY, 6)->binding = &binding;
  HwInstruction* inst = place("165 t7.x = v, v, v, v, v, v, v, v, v, v");
  for (std::uint32_t s = 0; s < 2; ++s) {
    paramWords(inst)[s] = 0x688;
    paramWords(inst)[12 + s] = 2;
  }
  inst->destinations[0].registerInfo = nullptr;
  state_->flags2 |= STATE2_MAIN_COLOURED;
  fixGroupedDestinationStart(state_, inst);
  EXPECT_EQ(testing::dumpInstruction(inst), "165 t6., t7.x = v, v, v, v, v, v, v, v, v, v");
  EXPECT_EQ(readers(6), "-");
  EXPECT_EQ(inst->destinations[0].registerInfo, nullptr);
  ASSERT_NE(inst->preservedSources[0], nullptr);
  EXPECT_EQ(inst->preservedSources[0]->registerInfo, nullptr);
}

}  // namespace
}  // namespace vorna
