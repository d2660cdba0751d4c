// The allocation driver: a whole small program allocated, and the layout of the spill
// area with the addresses of its slots.
#include <gtest/gtest.h>

#include <string>

#include "AllocatorFixture.h"
#include "codegen/RegisterArray.h"
#include "machine/InstructionPlacement.h"
#include "machineopt/phases/GradientLiveness.h"
#include "regalloc/AllocationDriver.h"
#include "regalloc/AllocatorRewrites.h"
#include "regalloc/ColouringIterations.h"
#include "regalloc/RegisterGroup.h"

namespace vorna {
namespace {

class AllocationDriverTest : public testing::AllocatorTest {
protected:
  void SetUp() override {
    AllocatorTest::SetUp();
    createRegisterGroupMap(state_);
    state_->type2RegisterCount = 4;
    state_->type1RegisterCount = 0;
    state_->internalRegisterCount = 0;
  }

  // Temporary t is the program's output, delivered in type-2 register 3.
  RegisterArray* output(std::uint32_t t) {
    RegisterArray* array = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, REG_HARDWARE_2, 3, 1);
    array->elementType = REG_TEMPORARY;
    array->elementNumbers[0] = t;
    addImplicitGroupUse(state_, array, 0);
    return array;
  }

  // A spill access of `slot`, as the spill code makes it, on the area's access list.
  HwInstruction* access(const char* line) {
    HwInstruction* inst = place(line);
    inst->flags |= INST_SPILL_ACCESS;
    return inst;
  }
  HwInstruction* addressLoad(std::uint32_t slot) {
    std::string line("4 t30 = #");
    line.append(std::to_string(slot));
    HwInstruction* load = place(line.c_str());
    if (area_.addressTail != nullptr) area_.addressTail->worklistLink = load;
    else area_.addressHead = load;
    area_.addressTail = load;
    return load;
  }

  SpillArea area_{};
};

TEST_F(AllocationDriverTest, ASmallProgramIsAllocatedWhole) {
  place("101 t1 = t10, t10");
  place("101 t2 = t1, t10");
  RegisterArray* array = output(2);
  liveOut(function_["entry"], "t10");
  allocateRegisters(state_);

  EXPECT_NE(state_->flags2 & STATE2_REGISTERS_ALLOCATED, 0u);
  EXPECT_NE(state_->flags2 & STATE2_PREDICATES_ALLOCATED, 0u);
  EXPECT_EQ(state_->spillSlotCount, 0u);
  // The blocks were merged into one; t10 and t1 are live together, t2 takes the output's
  // register.
  EXPECT_EQ(testing::dumpFunction(function_.function),
            "b0 entry exit exit\n"
            "  101 r2.1 = r2.0, r2.0\n"
            "  101 r2.3 = r2.1, r2.0\n");
  EXPECT_EQ(array->elementType, static_cast<std::uint32_t>(REG_HARDWARE_2));
  EXPECT_EQ(array->elementNumbers[0], 3u);
}

// Joins left by the single-definition form become moves even when nothing set the join
// flag: the colouring and the encoder know no join.
TEST_F(AllocationDriverTest, JoinsBecomeMovesWithoutTheJoinFlag) {
  ASSERT_EQ(state_->lowerJoinsBeforeAllocation, 0u);
  place("3 t1 = t10");
  place("101 t2 = t1, t10");
  output(2);
  liveOut(function_["entry"], "t10");
  allocateRegisters(state_);
  EXPECT_EQ(state_->opcodeLists[3].head, nullptr);  // no join (opcode 3) is left
  EXPECT_EQ(testing::dumpFunction(function_.function).find("  3 "), std::string::npos)
      << testing::dumpFunction(function_.function);
}

TEST_F(AllocationDriverTest, CopiesAreCoalescedBeforeThePhaseSplit) {
  state_->optionBits2 = 1;  // the test core has feature bit 27 and lacks errata bit 22
  place("101 t1 = t10, t10");
  place("1 t3 = t1");
  place("101 t2 = t3, t10");
  output(2);
  liveOut(function_["entry"], "t10");
  allocateRegisters(state_);
  EXPECT_EQ(testing::dumpFunction(function_.function),
            "b0 entry exit exit\n"
            "  101 r2.1 = r2.0, r2.0\n"
            "  101 r2.3 = r2.1, r2.0\n");
}

TEST_F(AllocationDriverTest, OnlyWhatGradientsReadMustRunForEveryInstance) {
  // Copies (opcode 119) may be skipped for inactive instances unless a gradient reads them.
  // They copy a primary register, so that coalescing leaves them.
  HwInstruction* fed = place("119 t1 = r2.5, r2.5");
  HwInstruction* other = place("119 t3 = r2.5, r2.5");
  for (HwInstruction* copy : {fed, other}) {
    const std::uint32_t words[6] = {0, 0, 1, 0, 18, 18};
    for (std::uint32_t w = 0; w < 6; ++w) paramWords(copy)[w] = words[w];
  }
  place("20 t2 = t1");
  place("101 t2 = t2, t3");
  output(2);
  liveOut(function_["entry"], "t10");
  allocateRegisters(state_);
  EXPECT_EQ(fed->flags & INST_SKIPPABLE, 0u);
  EXPECT_NE(other->flags & INST_SKIPPABLE, 0u);
}

TEST_F(AllocationDriverTest, APredicateBeyondTheFourOfTheCoreTakesAHardwarePredicate) {
  output(1);
  liveOut(function_["entry"], "t10");
  HwInstruction* guarded = place("(p4) 101 t1 = t10, t10");
  allocateRegisters(state_);
  EXPECT_EQ(guarded->predicates[0]->registerNumber, 0u);
}

TEST_F(AllocationDriverTest, ImmediateSlotsAreMadeEvenAndAddressed) {
  state_->spillSlotCount = 3;
  area_.immediateAddressing = 1;
  HwInstruction* load = access("47 t1 = r3.4, #2, #0, r10.0");
  HwInstruction* store = access("48 - = r3.4, #0, #0, r10.0");
  HwInstruction* byRegister = access("48 - = r3.4, t5, #0, r10.0");
  layOutSpillArea(state_, &area_);
  EXPECT_EQ(state_->spillSlotCount, 4u);
  EXPECT_EQ(load->sources[1].registerNumber, 0x00100008u);
  EXPECT_EQ(store->sources[1].registerNumber, 0x00100000u);
  EXPECT_EQ(testing::dumpArgument(byRegister->sources[1]), "t5");
  EXPECT_NE(state_->flags2 & STATE2_REGISTERS_ALLOCATED, 0u);
}

TEST_F(AllocationDriverTest, WithoutSlotsNothingIsTouched) {
  HwInstruction* unflagged = place("47 t1 = r3.4, #2, #0, r10.0");
  area_.immediateAddressing = 1;
  layOutSpillArea(state_, &area_);
  EXPECT_EQ(unflagged->sources[1].registerNumber, 2u);
  EXPECT_NE(state_->flags2 & STATE2_REGISTERS_ALLOCATED, 0u);
}

TEST_F(AllocationDriverTest, SlotCountsAndAddressLoads) {
  struct Case {
    std::uint32_t slots;
    std::uint32_t immediate;
    std::uint32_t errata;
    std::uint32_t expectedCount;  // 0: internal error
  };
  const Case cases[] = {
      {14, 1, 0, 14},
      {15, 1, 0, 0},
      {3, 1, 0x100, 0},
      {5, 0, 0, 5},
  };
  for (const Case& c : cases) {
    restart();
    state_->spillSlotCount = c.slots;
    area_ = SpillArea{};
    area_.immediateAddressing = c.immediate;
    useErrata(c.errata);
    HwInstruction* load = addressLoad(3);
    if (c.expectedCount == 0) {
      EXPECT_BACKEND_INTERNAL_ERROR(layOutSpillArea(state_, &area_));
      continue;
    }
    layOutSpillArea(state_, &area_);
    EXPECT_EQ(state_->spillSlotCount, c.expectedCount) << c.slots;
    EXPECT_EQ(load->sources[0].registerNumber, (c.expectedCount << 18) | 12u) << c.slots;
  }
}

// Liveness after colouring deletes a spill load nobody reads, and its address load with it;
// the address list must not keep the freed load, or the layout patches freed memory.
TEST_F(AllocationDriverTest, AddressLoadsOfDeletedSpillLoadsLeaveTheAddressList) {
  state_->spillSlotCount = 20;
  area_.immediateAddressing = 0;
  addressLoad(16);
  access("47 t1 = r3.4, t30, #0, r10.0");  // t1 is never read
  HwInstruction* kept = place("4 t31 = #17");
  area_.addressTail->worklistLink = kept;
  area_.addressTail = kept;
  access("47 t2 = r3.4, t31, #0, r10.0");
  output(2);
  recomputeLivenessAfterColouring(state_, &area_);
  EXPECT_EQ(testing::dumpFunction(function_.function),
            "b0 entry exit exit\n  4 t31 = #17\n  47 t2 = r3.4, t31, #0, r10.0\n")
      << testing::dumpFunction(function_.function);
  ASSERT_EQ(area_.addressHead, kept);
  EXPECT_EQ(area_.addressTail, kept);
  EXPECT_EQ(kept->worklistLink, nullptr);
  layOutSpillArea(state_, &area_);
  EXPECT_EQ(kept->sources[0].registerNumber, (20u << 18) | (17u << 2));
}

// Colouring may give two values of the update program the channels of one register: the
// live masks recomputed after it must describe that program's registers too, or a lowering
// that trusts them widens the write of one value over the other.
TEST_F(AllocationDriverTest, LivenessAfterColouringCoversTheUpdateProgram) {
  testing::BuiltFunction secondary = build.buildFunction("entry: s; s: exit; exit:", true, "secondary");
  state_->secondaryUpdateFunction = secondary.function;
  HwInstruction* low = build("1 r2.2.x = r2.1");
  appendInstruction(state_, secondary["s"], low);
  appendInstruction(state_, secondary["s"], build("101 r2.3 = r2.2, r2.2"));
  liveOut(secondary["exit"], "r2.3");
  low->liveMasks[0] = 1;  // what the value colouring put there had live
  recomputeLivenessAfterColouring(state_, &area_);
  EXPECT_EQ(low->liveMasks[0], 15u);
}

TEST_F(AllocationDriverTest, TheSizeInstructionReceivesTheAreaSize) {
  state_->spillSlotCount = 256;
  HwInstruction* size = place("4 t31 = #4294967295");
  area_.sizeInstruction = size;
  area_.sizeFitsSixteenBits = 0;
  layOutSpillArea(state_, &area_);
  EXPECT_EQ(size->sources[0].registerNumber, 256u << 8);

  restart();
  state_->spillSlotCount = 256;
  area_ = SpillArea{};
  area_.sizeInstruction = place("4 t31 = #4294967295");
  area_.sizeFitsSixteenBits = 1;  // built for a size that fits sixteen bits: wrong
  EXPECT_BACKEND_INTERNAL_ERROR(layOutSpillArea(state_, &area_));
}

}  // namespace
}  // namespace vorna
