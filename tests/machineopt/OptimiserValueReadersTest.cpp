// Values read from constant-buffer loads the compiler knows, and the test-code negation.
#include <gtest/gtest.h>

#include "machine/AllocatorServices.h"
#include "machine/HwInstruction.h"
#include "machineopt/passes/OptimiserValueReaders.h"
#include "machineopt/simplify/PredicateMoves.h"
#include "support/MachineBuilder.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// One known word of the image; the last place read.
std::uint32_t g_bits = 0;
// Holds a byte offset after readBytes, but a word index after readWord.
std::uint32_t g_place = 0;
std::uint32_t g_size = 0;
std::uint32_t readBytes(BackendState*, std::uint32_t offset, std::uint32_t size, std::uint32_t, std::uint32_t* value) {
  g_place = offset;
  g_size = size;
  *value = g_bits;
  return 1;
}
std::uint32_t readWord(BackendState*, std::uint32_t element, std::uint32_t component, std::uint32_t,
                       std::uint32_t* value) {
  // Flattens element and component into one index: element 2, component 0 gives 8.
  g_place = 4 * element + component;
  *value = g_bits;
  return 1;
}
// The entries are positional: readBytes is seventh and readWord ninth. The others are null, so the
// tested paths must not call them.
const AllocatorServices IMAGE{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, readBytes, nullptr, readWord};

class OptimiserValueReadersTest : public testing::BackendTest {};

TEST_F(OptimiserValueReadersTest, KnownLoadValues) {
  state_->allocatorServices = &IMAGE;
  testing::MachineBuilder build(state_);
  struct Case {
    const char* load;
    // Chooses the callback: 1 leads to readBytes, 0 to readWord.
    std::uint32_t byteOffsets;
    // With 0 a 16-bit load comes back widened to 32-bit float bits; with 1 it comes back as 16-bit
    // float bits.
    std::uint32_t storageFormat;
    std::uint32_t image;
    std::uint32_t place;  // byte offset, or 4 x word + channel
    std::uint32_t value;
  } cases[] = {
      {"31 t1 = #8, #0", 1, 0, 0x40400000, 8 + 4 * 2, 0x40400000},  // 4 bytes per channel
      {"31 t1:h = #8, #0", 1, 0, 0x3C00, 8 + 2 * 2, 0x3F800000},    // 16-bit 1.0 widened
      {"31 t1:h = #8, #0", 1, 1, 0x3C00, 8 + 2 * 2, 0x3C00},
      {"31 t1:h = #8, #0", 1, 0, 0x0001, 8 + 2 * 2, 0x33800000},    // the smallest subnormal
      {"31 t1 = #6, #0", 0, 0, 0x3F800000, 4 * 1 + 2 + 2, 0x3F800000},
      {"31 t1:h = #0, #0", 0, 1, 0x48435000, 2, 0x7FFF},            // 2.0e5 saturates
      {"31 t1:h = #0, #0", 0, 1, 0xBF800000, 2, 0xBC00},
  };
  for (const Case& c : cases) {
    HwInstruction* load = build(c.load);
    // Bit 18 selects byte addressing; the assignment clears the other options.
    state_->optionBits = c.byteOffsets << 18;
    g_bits = c.image;
    std::uint32_t value = 0;
    // Channel 2 is read in each case. By bytes, #8 gives 8 + 4 * 2 = 16, or 8 + 2 * 2 = 12 for
    // 16-bit channels. By words, #6 gives 6 + 2 = 8, which carries into the next element.
    EXPECT_EQ(readConstantLoadValue(state_, load, 2, c.storageFormat, &value), 1u) << c.load;
    EXPECT_EQ(g_place, c.place) << c.load;
    EXPECT_EQ(value, c.value) << c.load;
  }
  HwInstruction* dynamic = build("31 t1 = #0, t2");
  paramWords(dynamic)[0] = 1;
  std::uint32_t value = 0;
  // The offset is in register t2, so the value is unknown. That is an ordinary 0, unlike the
  // internal errors below for a non-load or a packed destination.
  EXPECT_EQ(readConstantLoadValue(state_, dynamic, 0, 0, &value), 0u);
  EXPECT_BACKEND_INTERNAL_ERROR(readConstantLoadValue(state_, build("1 t1 = #0"), 0, 0, &value));
  EXPECT_BACKEND_INTERNAL_ERROR(readConstantLoadValue(state_, build("31 t1:p = #0, #0"), 0, 0, &value));
}

TEST_F(OptimiserValueReadersTest, TestCodesNegateInPairs) {
  // The distance between partners differs (4, 2 and 3), so no fixed offset can replace the
  // mapping. Both directions are checked, since negating twice must restore the code.
  const std::uint32_t pairs[][2] = {{2, 6}, {3, 5}, {4, 7}};
  for (const auto& pair : pairs) {
    EXPECT_EQ(negateComparison(state_, pair[0]), pair[1]);
    EXPECT_EQ(negateComparison(state_, pair[1]), pair[0]);
  }
  EXPECT_BACKEND_INTERNAL_ERROR(negateComparison(state_, 1));
  testing::MachineBuilder build(state_);
  HwInstruction* test = build("27 p1 = t1, t2");
  // The test code sits in parameter word 3 and is negated in place, here from 4 to 7.
  paramWords(test)[3] = 4;
  negateTestCondition(state_, test);
  EXPECT_EQ(paramWords(test)[3], 7u);
  // A move carries no test code, so it is rejected instead of having its words changed.
  EXPECT_BACKEND_INTERNAL_ERROR(negateTestCondition(state_, build("1 t1 = #0")));
}

}  // namespace
}  // namespace vorna
