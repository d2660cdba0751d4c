// Immediates in source slots: the memory offset forms, the small and signed fields, the
// half-word opcode and the rotated masks of the bitwise opcodes.
#include <gtest/gtest.h>

#include <initializer_list>

#include "machine/HwInstruction.h"
#include "machine/OperandEditing.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class ImmediateOperandsTest : public testing::BackendTest {
protected:
  HwInstruction* make(std::uint32_t opcode, std::initializer_list<std::uint32_t> params = {}) {
    HwInstruction* inst = createInstruction(state_);
    setOpcode(state_, inst, opcode);
    std::uint32_t w = 0;
    for (std::uint32_t value : params) paramWords(inst)[w++] = value;
    return inst;
  }
  bool can(HwInstruction* inst, std::uint32_t i, std::uint32_t value, std::uint32_t component = 0) {
    return canEncodeImmediateOperand(state_, inst, i, component, value);
  }
};

constexpr std::uint32_t pair(std::uint32_t hi, std::uint32_t lo) { return hi << 16 | lo; }

TEST_F(ImmediateOperandsTest, MemoryOffsets) {
  struct Case {
    std::uint32_t opcode;
    std::uint32_t value;
    bool expected;
  } cases[] = {
      {44, pair(24, 8), true},    // 6 and 2 units of 4
      {44, pair(20, 8), false},   // 5 units above: odd
      {44, pair(24, 6), false},   // not a multiple of the unit
      {44, pair(60, 60), false},  // 15 units above
      {44, pair(56, 60), true},
      {36, pair(14, 15), true},
      {36, pair(14, 16), false},
      {35, pair(127, 1), true},  // a product of 127 single units
      {35, pair(64, 2), false},
      {43, pair(2, 254), true},  // 508 bytes: 127 words
      {43, pair(1, 6), false},   // 6 bytes: not whole words
      {222, pair(0, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(can(make(c.opcode), 1, c.value), c.expected) << c.opcode << " " << c.value;
  // Source 0 of a memory opcode takes the ordinary rule.
  EXPECT_TRUE(can(make(44), 0, 100));
  EXPECT_FALSE(can(make(44), 0, 200));
  // Cores with either errata bit refuse every scaled pair.
  useErrata(1u << 8);
  EXPECT_FALSE(can(make(44), 1, pair(24, 8)));
  useErrata(1u << 23);
  EXPECT_FALSE(can(make(44), 1, pair(24, 8)));
}

TEST_F(ImmediateOperandsTest, FieldRules) {
  EXPECT_TRUE(can(make(3), 0, 0xFFFFFFFF));
  EXPECT_TRUE(can(make(4), 0, 1000));
  EXPECT_TRUE(can(make(6), 1, 127));
  EXPECT_FALSE(can(make(6), 1, 128));
  EXPECT_TRUE(can(make(33), 3, 100000));
  EXPECT_FALSE(can(make(33), 2, 100000));
  // Small fields.
  EXPECT_TRUE(can(make(176), 0, 62));
  EXPECT_FALSE(can(make(176), 0, 63));
  EXPECT_FALSE(can(make(133), 0, 63));
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  EXPECT_TRUE(can(make(133), 0, 100));
  // Signed fields: a wrapped opcode of the list, and source 1 of the half-word opcode.
  EXPECT_TRUE(can(make(27, {237}), 1, static_cast<std::uint32_t>(-64)));
  EXPECT_FALSE(can(make(27, {237}), 1, 64));
  EXPECT_FALSE(can(make(27, {6}), 1, static_cast<std::uint32_t>(-1)));
}

TEST_F(ImmediateOperandsTest, HalfWordOpcode) {
  // Source 1 with word 1 set reads a signed half: -1 in the high half is -1.
  HwInstruction* signedHalves = make(52, {39, 1});
  EXPECT_TRUE(can(signedHalves, 1, pair(0xFFFF, 0x1234), 2));
  EXPECT_FALSE(can(signedHalves, 1, pair(0x1234, 0xFFFF), 2));
  // Unsigned halves: only the selected half counts.
  HwInstruction* unsignedHalves = make(52, {39, 0});
  EXPECT_TRUE(can(unsignedHalves, 1, pair(0x7F, 0xFFFF), 2));
  EXPECT_FALSE(can(unsignedHalves, 1, pair(0x7F, 0xFFFF), 0));
  // Source 2 is signed unless word 0 is 39; words 0 = 40 sign-extends its half.
  EXPECT_TRUE(can(make(52, {40, 0}), 2, 0xFFC0));
  EXPECT_FALSE(can(make(52, {39, 0}), 2, 0xFFC0));
  // The addend of mode 41 is read whole: a value with an upper half does not fit, however
  // small its lower half.
  EXPECT_TRUE(can(make(52, {41, 0}), 2, static_cast<std::uint32_t>(-3)));
  EXPECT_FALSE(can(make(52, {41, 0}), 2, pair(0x30, 0)));
}

TEST_F(ImmediateOperandsTest, RotatedMasks) {
  EXPECT_TRUE(can(make(102), 1, 0xFFFF0000));   // sixteen ones above
  EXPECT_TRUE(can(make(102), 1, 0x00FFFF00));   // sixteen ones in the middle bytes
  EXPECT_TRUE(can(make(102), 1, 0xFFFE0000u | 0xFFFF));  // its complement fits
  EXPECT_FALSE(can(make(102), 1, 0x80018001));  // eighteen bits wide under every rotation, and so is ~
  EXPECT_FALSE(can(make(102), 0, 0xFFFF0000));  // only source 1
}

}  // namespace
}  // namespace vorna
