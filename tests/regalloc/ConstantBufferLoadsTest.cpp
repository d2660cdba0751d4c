// Constant-buffer addresses, extents and the known-constant image.
#include <gtest/gtest.h>

#include "machine/HwArgument.h"
#include "machine/HwInstruction.h"
#include "regalloc/ConstantBufferLoads.h"
#include "regalloc/SecondaryRegisters.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

constexpr std::uint32_t BYTE_OFFSETS = 1u << 18;

class ConstantBufferLoadsTest : public testing::BackendTest {};

TEST_F(ConstantBufferLoadsTest, ComponentAddresses) {
  struct Case {
    bool bytes;
    std::uint32_t format, component, expected;
  };
  const Case cases[] = {
      {false, 1, 3, 2 + 4 * 5}, {false, 2, 0, 20}, {false, 3, 2, 22}, {false, 0, 3, 23},
      {true, 1, 3, 5 + 4},      {true, 2, 0, 5},   {true, 2, 3, 9},   {true, 3, 0, 5},  {true, 0, 2, 13},
  };
  for (const Case& c : cases) {
    state_->optionBits = c.bytes ? BYTE_OFFSETS : 0;
    ConstantLocation location{5, c.format, 0, 0, 0};
    EXPECT_EQ(computeConstantAddress(state_, location, c.component, c.format), c.expected)
        << c.bytes << " " << c.format << " " << c.component;
  }
  ConstantLocation location{5, 2, 0, 0, 0};
  state_->optionBits = BYTE_OFFSETS;
  EXPECT_BACKEND_INTERNAL_ERROR(computeConstantAddress(state_, location, 1, 2));
  EXPECT_BACKEND_INTERNAL_ERROR(computeConstantAddress(state_, location, 2, 2));
  EXPECT_BACKEND_INTERNAL_ERROR(computeConstantAddress(state_, location, 1, 3));
  state_->optionBits = 0;
  EXPECT_BACKEND_INTERNAL_ERROR(computeConstantAddress(state_, location, 1, 2));
}

TEST_F(ConstantBufferLoadsTest, ExtentsInComponentsAndBytes) {
  const ConstantExtent extents[] = {{0, 4}, {4, 10}, {12, 13}};
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  EXPECT_EQ(findConstantExtent(state_, 0, 5, &first, &last), -1);  // no extents described
  EXPECT_EQ(findConstantExtentIn(state_, extents, 3, 4, &first, &last), 1);
  EXPECT_EQ(first, 16u);
  EXPECT_EQ(last, 39u);
  EXPECT_EQ(findConstantExtentIn(state_, extents, 3, 11, &first, &last), -1);
  state_->optionBits = BYTE_OFFSETS;
  EXPECT_EQ(findConstantExtentIn(state_, extents, 3, 12, &first, &last), 2);
  EXPECT_EQ(first, 12u);
  EXPECT_EQ(last, 12u);
}

TEST_F(ConstantBufferLoadsTest, KnownWordsAndBits) {
  const std::uint32_t bits[] = {0b1011};
  const std::uint32_t words[] = {0x44332211, 0x88776655, 0, 0xCCBBAA99};
  SecondaryRegisterFile* file = getSecondaryRegisterFile(state_);
  file->knownWordCount = 4;
  file->knownBits = bits;
  file->knownWords = words;
  std::uint32_t value = 0;
  EXPECT_EQ(readKnownConstantWord(state_, 0, 3, 1, &value), 1u);
  EXPECT_EQ(value, 0xCCBBAA99u);
  EXPECT_EQ(readKnownConstantWord(state_, 0, 2, 1, &value), 0u);  // not known
  EXPECT_EQ(readKnownConstantWord(state_, 1, 0, 1, &value), 0u);  // outside the image
  state_->optionBits = 1u << 14;
  setKnownConstantBuffer(state_, 2);
  EXPECT_EQ(readKnownConstantWord(state_, 0, 0, 1, &value), 0u);
  EXPECT_EQ(readKnownConstantWord(state_, 0, 0, 2, &value), 1u);
  EXPECT_BACKEND_INTERNAL_ERROR(readKnownConstantBufferBits(state_, 0, 4, 2, &value));

  state_->optionBits = BYTE_OFFSETS;
  struct Case {
    std::uint32_t offset, size, known, expected;
  };
  const Case cases[] = {
      {3, 2, 1, 0x5544},       // the upper byte of word 0 and the lower byte of word 1
      {0, 4, 1, 0x44332211},   {5, 1, 1, 0x66},  {12, 4, 1, 0xCCBBAA99},
      {6, 4, 0, 0},            // reaches the unknown word 2
      {14, 4, 0, 0},           // reaches past the image
  };
  for (const Case& c : cases) {
    value = 0;
    EXPECT_EQ(readKnownConstantBufferBits(state_, c.offset, c.size, 0, &value), c.known) << c.offset;
    EXPECT_EQ(value, c.expected) << c.offset;
  }
}

TEST_F(ConstantBufferLoadsTest, LoadListOrderIsByAddress) {
  HwArgument at8;
  at8.registerType = REG_IMMEDIATE;
  at8.registerNumber = 8;
  HwArgument at4 = at8;
  at4.registerNumber = 4;
  HwInstruction a{};
  HwInstruction b{};
  a.sources = &at8;
  b.sources = &at4;
  EXPECT_GT(compareConstantLoadAddresses(&a, &b), 0);
  EXPECT_LT(compareConstantLoadAddresses(&b, &a), 0);
  EXPECT_EQ(compareConstantLoadAddresses(&a, &a), 0);
}

}  // namespace
}  // namespace vorna
