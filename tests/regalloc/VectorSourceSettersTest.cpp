// Channel order, half-precision immediates and the vector-source setters.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "machine/HwInstruction.h"
#include "regalloc/VectorSourceSetters.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::dumpInstruction;

// Fixture whose builder starts with a null state and is replaced in SetUp once the base class has
// prepared state_. Nothing may be built before that.
class VectorSourceSettersTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
  }
  // Clearing bit 13 of the second feature word selects the channel order in which x and z trade
  // places.
  void exchangeXAndZ() { useCore(core_.featureWord0, core_.featureWord1 & ~(1u << 13)); }
  // Formats vector source i as swizzle/format, taken from words i and 12 + i. The swizzle prints
  // unsigned, so a word with all bits set shows as 4294967295.
  std::string words(const HwInstruction* inst, std::uint32_t i) {
    const std::uint32_t* p = paramWords(inst);
    return std::to_string(p[i]).append("/").append(std::to_string(static_cast<std::int32_t>(p[12 + i])));
  }
  testing::MachineBuilder build{nullptr};
};

// The result carries the same half in both 16-bit halves: 1.0 is 0x3C00 and gives 0x3C003C00. As
// exponent 31 is ordinary, the largest value is 0x7FFF = 131008, and anything larger saturates
// there with its sign kept. A tiny negative value keeps its sign bit as 0x8000, unlike negative
// zero.
TEST(HalfPairTest, Conversions) {
  struct Case {
    float value;
    std::uint32_t expected;
  } cases[] = {
      {1.0f, 0x3C003C00},       {-2.0f, 0xC000C000},       {0.1f, 0x2E662E66},
      {65504.0f, 0x7BFF7BFF},   {65536.0f, 0x7C007C00},    // exponent 31 is an ordinary exponent
      {131008.0f, 0x7FFF7FFF},  {131000.0f, 0x7FFF7FFF},   {131009.0f, 0x7FFF7FFF},
      {-1.0e9f, 0xFFFFFFFF},    {0.0f, 0},                 {-0.0f, 0},  // zero of either sign is +0
      {-1.0e-30f, 0x80008000},  {1.0e-30f, 0},
      {std::ldexp(1.0f, -24), 0x00010001},  {std::ldexp(1.0f, -25), 0x00010001},  // rounded up
      {std::ldexp(1.0f, -26), 0},           {3.0e-5f, 0x01F701F7},
      {1.00048828125f, 0x3C013C01},  // a tie rounds away from zero
      {-1.00048828125f, 0xBC01BC01},
      {std::ldexp(1.0f, -14), 0x04000400},  // the smallest normal value
  };
  for (const Case& c : cases) EXPECT_EQ(floatToHalfPair(c.value), c.expected) << c.value;
}

// Checks the helpers in the plain order first, then with x and z exchanged, and finally on a
// scalar core.
TEST_F(VectorSourceSettersTest, ChannelOrder) {
  EXPECT_EQ(getIdentitySwizzle(state_), 0x688u);
  EXPECT_EQ(mapChannelMaskToHardwareOrder(state_, 0x1), 0x1u);
  EXPECT_EQ(mapChannelToHardwareOrder(state_, 0), 0u);
  exchangeXAndZ();
  // 0x688 reads selectors 0, 1, 2, 3 from the low bits up. 0x60A reads 2, 1, 0, 3.
  EXPECT_EQ(getIdentitySwizzle(state_), 0x60Au);
  // Bits 0 and 2 of the mask trade places: 3 becomes 6, while 5 has both bits set and stays 5.
  const std::uint32_t exchanged[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (std::uint32_t mask = 0; mask < 16; ++mask)
    EXPECT_EQ(mapChannelMaskToHardwareOrder(state_, mask), exchanged[mask]) << mask;
  // Only channels 0 and 2 are exchanged. Values 4 to 7 pass through unchanged and 8 is rejected.
  const std::uint32_t channels[8] = {2, 1, 0, 3, 4, 5, 6, 7};
  for (std::uint32_t c = 0; c < 8; ++c) EXPECT_EQ(mapChannelToHardwareOrder(state_, c), channels[c]);
  EXPECT_BACKEND_INTERNAL_ERROR(mapChannelToHardwareOrder(state_, 8));

  EXPECT_EQ(swapSwizzleConstantSelectors(state_, 0x688), 0x688u);
  EXPECT_EQ(swapSwizzleConstantSelectors(state_, 0x60A), 0x60Au);
  // Selectors 4 and 5 trade places, as do 6 and 7: 4, 5, 6, 7 becomes 5, 4, 7, 6. Selectors 0 to 3
  // are left alone, as the two checks above show.
  EXPECT_EQ(swapSwizzleConstantSelectors(state_, 0xFAC), 0xDE5u);
  EXPECT_EQ(swapSwizzleConstantSelectors(state_, 0xF000 | 0x688), 0x688u);  // high bits dropped

  EXPECT_EQ(selectImmediateFormat(state_, 1), 1u);
  EXPECT_EQ(selectImmediateFormat(state_, 2), 1u);
  EXPECT_EQ(selectImmediateFormat(state_, 0), 0u);
  useCore(core_.featureWord0 & ~(1u << 27), core_.featureWord1);
  // A scalar core falls back to format 0 even when format 1 is requested.
  EXPECT_EQ(selectImmediateFormat(state_, 1), 0u);
}

// Each vector source is one register record followed by four immediate records. The setters must
// rewrite all five, or stale immediates would remain beside a new register.
TEST_F(VectorSourceSettersTest, Setters) {
  HwInstruction* inst = build("153 t1 = t2, #1, #2, #3, #4, t3, v, v, v, v");
  setVectorSourceToTemp(state_, inst, 0, 7, 1);
  EXPECT_EQ(dumpInstruction(inst), "153 t1 = t7:h, v, v, v, v, t3, v, v, v, v");
  EXPECT_EQ(words(inst, 0), "4294967295/1");  // the swizzle stays

  HwArgument indexed = build.argument("t9[t4]");
  // The index register t4 has to survive the copy from the argument.
  setVectorSourceFromArgument(state_, inst, 1, &indexed);
  EXPECT_EQ(dumpInstruction(inst), "153 t1 = t7:h, v, v, v, v, t9[t4], v, v, v, v");
  EXPECT_EQ(words(inst, 1), "4294967295/0");
  EXPECT_MACHINE_VALID(state_);

  HwInstruction* fresh = build("153 t1 = v, v, v, v, v, v, v, v, v, v");
  // An immediate clears the register record, fills the other four, and sets the identity swizzle,
  // 1672 = 0x688.
  setVectorSourceToImmediate(state_, fresh, 1, 0x3C00, 1);
  EXPECT_EQ(dumpInstruction(fresh), "153 t1 = v, v, v, v, v, v:h, #15360:h, #15360:h, #15360:h, #15360:h");
  EXPECT_EQ(words(fresh, 1), "1672/1");
  // Format 0 stores the float's own bits in all four records, leaving source 1 untouched.
  setVectorSourceToFloatImmediate(state_, fresh, 0, 0, -2.5f);
  const std::int32_t bits = std::bit_cast<std::int32_t>(-2.5f);
  const std::string word = std::string("#").append(std::to_string(bits));
  std::string expected = "153 t1 = v";
  for (int i = 0; i < 4; ++i) expected.append(", ").append(word);
  expected.append(", v:h, #15360:h, #15360:h, #15360:h, #15360:h");
  EXPECT_EQ(dumpInstruction(fresh), expected);
  // Format 1 writes two records; the other two keep what they held.
  setVectorSourceToFloatImmediate(state_, fresh, 1, 1, 1.0f);
  // 1006648320 is 0x3C003C00, the half pair for 1.0.
  expected = "153 t1 = v";
  for (int i = 0; i < 4; ++i) expected.append(", ").append(word);
  expected.append(", v:h, #1006648320:h, #1006648320:h, #15360:h, #15360:h");
  EXPECT_EQ(dumpInstruction(fresh), expected);
  EXPECT_EQ(words(fresh, 0), "1672/0");

  // NaN keeps its bits in format 0.
  HwArgument records[4];
  const float nan = std::bit_cast<float>(0x7FC01234u);
  // The return value is the format the records were written in.
  EXPECT_EQ(floatToImmediateChannels(0, records, nan), 0u);
  for (const HwArgument& r : records) EXPECT_EQ(r.registerNumber, 0x7FC01234u);
  EXPECT_EQ(floatToImmediateChannels(3, records, 1.0f), 3u);  // any non-zero format writes half pairs
  EXPECT_EQ(records[1].registerNumber, 0x3C003C00u);
  EXPECT_EQ(records[1].dataFormat, 3u);

  // Opcode 153 has vector sources 0 and 1 only, and opcode 2 has none to set.
  EXPECT_BACKEND_INTERNAL_ERROR(setVectorSourceToImmediate(state_, fresh, 2, 0, 0));
  EXPECT_BACKEND_INTERNAL_ERROR(setVectorSourceToTemp(state_, build("2 t1 = t2"), 0, 3, 0));
}

}  // namespace
}  // namespace vorna
