// Conversion of single additions and multiply-adds into dual instructions.
#include <gtest/gtest.h>

#include <string>

#include "machine/HwPredicates.h"
#include "machine/ScalarCoreFixture.h"
#include "vector/pairing/DualConversion.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {
namespace {

// Places one instruction at a time in a block, asks the conversion to turn it into a dual, and
// compares the returned flag and the resulting block with what is expected. The fixture starts
// every test with the second-slot layout on and 16 secondary registers; tests then change the
// layout, the registers already used or the source modifiers. The tables of cases share one state
// and block, so their loops empty the block after each case.
class DualConversionTest : public testing::ScalarCoreTest {
protected:
  void SetUp() override {
    ScalarCoreTest::SetUp();
    useSecondSlotLayout(true);
    useSecondaryRegisters(16);
  }
};

TEST_F(DualConversionTest, SlotOperandRule) {
  struct Case {
    std::uint32_t type;
    // Character i answers for slot i: "100" means that slot 0 takes the type while slots 1 and 2
    // refuse it.
    const char* accepted;  // slots 0, 1, 2
  };
  const Case cases[] = {{0, "100"}, {2, "111"}, {3, "011"}, {7, "111"}, {24, "111"},
                        {28, "111"}, {29, "011"}, {6, "000"}, {8, "000"}, {1, "000"}};
  for (const Case& c : cases) {
    std::string accepted;
    for (std::uint32_t slot = 0; slot < 3; ++slot)
      accepted += isDualSlotRegisterAllowed(state_, slot, c.type, NO_INDEX_REGISTER) ? "1" : "0";
    EXPECT_EQ(accepted, c.accepted) << c.type;
    // An index register rules the operand out of slot 1 even for types that the slot otherwise
    // accepts, such as 2.
    EXPECT_FALSE(isDualSlotRegisterAllowed(state_, 1, c.type, REG_INDEX)) << c.type;
  }
  // Type 2 fits all three real slots, so the error can only come from slot number 3.
  EXPECT_BACKEND_INTERNAL_ERROR(isDualSlotRegisterAllowed(state_, 3, 2, NO_INDEX_REGISTER));
}

// The converted instruction stands where the old one stood, with its destination,
// predicate, live channels and source modifiers.
TEST_F(DualConversionTest, ConvertsInPlace) {
  struct Case {
    const char* line;
    bool secondLayout;
    const char* expected;  // the block afterwards
  };
  // In the first case w0=3 selects adding unit 3, whose operands w5=7 and w6=8 name slots 1 and 2,
  // where r2.3 and r3.4 now sit; slot 0 stays empty.
  const Case cases[] = {
      {"6 t20 = r2.3, r3.4", true, "26 t20, _, _, _, _ = v, r2.3, r3.4, v, v {w0=3 w1=10 w2=10 w3=10 w4=10 w5=7 w6=8 w7=10 w8=10 w9=10 w10=10 w17=1}"},
      {"6 t20 = r2.3, r3.4", false, "6 t20 = r2.3, r3.4"},
      // Temporaries without a bound register cannot sit in slots 1 and 2.
      {"6 t20 = t1, r3.4", true, "6 t20 = t1, r3.4"},
      {"9 t20 = r2.1, r28.2, r7.0", false, "26 t20, _, _, _, _ = v, r2.1, r28.2, r7.0, v {w0=2 w1=10 w2=10 w3=4 w5=10 w6=10 w7=7 w8=8 w9=10 w10=10 w14=1 w16=1 w18=1}"},
      {"9 t20 = r2.1, r28.2, r7.1", false, "9 t20 = r2.1, r28.2, r7.1"},
      {"8 t20 = r2.1, r28.2", true, "8 t20 = r2.1, r28.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Overrides the fixture's setting: the same addition converts only with this layout on,
    // whereas the multiply-add converts with it off.
    useSecondSlotLayout(c.secondLayout);
    HwInstruction* inst = place(c.line);
    const bool converted = convertToDualInstruction(state_, inst);
    // The expected text also gives the expected return value, since a converted block begins with
    // opcode 26.
    EXPECT_EQ(converted, std::string(c.expected).rfind("26 ", 0) == 0);
    EXPECT_EQ(instructions(), std::string(c.expected) + "\n");
    removeAllInstructions(state_, block_);
  }
}

TEST_F(DualConversionTest, CarriesPredicateLiveMaskAndModifiers) {
  HwInstruction* inst = place("(!p2) 6 t20 = r2.3, r3.4");
  inst->liveMasks[0] = 5;
  toggleSourceNegate(state_, inst, 1);
  ASSERT_TRUE(convertToDualInstruction(state_, inst));
  HwInstruction* dual = block_->firstInstruction;
  ASSERT_EQ(dual, block_->lastInstruction);
  EXPECT_EQ(dual->liveMasks[0], 5u);
  EXPECT_FALSE(isUnpredicated(dual));
  // The addition's source 1 moves to slot 2, and its negation must move with it.
  EXPECT_TRUE(isSourceNegated(state_, dual, 2));
  EXPECT_EQ(dualWords(dual)[DUAL_SLOT_MODIFIERS + 6], 1u);
}

TEST_F(DualConversionTest, NegatedOrAbsoluteAddendStays) {
  HwInstruction* inst = place("9 t20 = r2.1, r28.2, r7.0");
  toggleSourceNegate(state_, inst, 2);
  EXPECT_FALSE(convertToDualInstruction(state_, inst));
  // The second toggle cancels the negation, leaving the absolute value as the sole reason for the
  // next refusal.
  toggleSourceNegate(state_, inst, 2);
  setSourceAbsolute(state_, inst, 2, 1);
  EXPECT_FALSE(convertToDualInstruction(state_, inst));
  EXPECT_EQ(block_->firstInstruction, inst);
}

// Every immediate and hardware constant takes a secondary-attribute register; without
// room for all of them the instruction stays as it was.
TEST_F(DualConversionTest, ConstantsNeedSecondaryRegisters) {
  struct Case {
    const char* line;
    std::uint32_t used;  // of 16
    bool converted;
  };
  // With 15 of 16 used, one constant fits but two do not; 14 used leaves room for both.
  const Case cases[] = {
      {"6 t20 = r2.3, #200", 15, true},  {"6 t20 = r2.3, #200", 16, false}, {"6 t20 = #3, r2.3", 15, true},
      {"6 t20 = #3, #200", 15, false},   {"6 t20 = #3, #200", 14, true},    {"6 t20 = r6.52, r2.3", 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + std::string(" used ") + std::to_string(c.used));
    // Set anew for each case, so registers taken by an earlier conversion do not count.
    state_->secondaryRegistersUsed = c.used;
    HwInstruction* inst = place(c.line);
    const std::string before = instructions();
    EXPECT_EQ(convertToDualInstruction(state_, inst), c.converted);
    if (!c.converted) {
      EXPECT_EQ(instructions(), before);
    } else {
      const HwInstruction* dual = block_->firstInstruction;
      for (std::uint32_t slot = 1; slot < 3; ++slot) {
        EXPECT_NE(dual->sources[slot].registerType, REG_IMMEDIATE);
        EXPECT_NE(dual->sources[slot].registerType, REG_HARDWARE_CONSTANT);
      }
    }
    removeAllInstructions(state_, block_);
  }
}

}  // namespace
}  // namespace vorna
