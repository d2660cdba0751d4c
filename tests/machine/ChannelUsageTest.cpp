// The lane model of vector instructions: which lanes and register channels each source
// reads for the needed channels of the destinations.
#include <gtest/gtest.h>

#include <string>

#include "machine/ChannelUsage.h"
#include "machine/HwInstruction.h"
#include "support/MachineBuilder.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class ChannelUsageTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
  }
  // A vector instruction with every source's swizzle and format set.
  HwInstruction* vec(const std::string& line, std::uint32_t swizzle0, std::uint32_t swizzle1 = 0x688,
                     std::uint32_t format = 0) {
    HwInstruction* inst = build(line);
    std::uint32_t* p = paramWords(inst);
    p[0] = swizzle0;
    p[1] = p[2] = p[3] = swizzle1;
    p[12] = p[13] = p[14] = p[15] = format;
    return inst;
  }
  // "lanes/channels" of source k, then the read masks of its four channel records.
  std::string reads(const HwInstruction* inst, std::uint32_t k) {
    std::uint32_t lanes = 0, channels = 0;
    getSourceReadChannels(state_, inst, k, &lanes, &channels);
    std::string out = std::to_string(lanes) + "/" + std::to_string(channels);
    for (std::uint32_t r = 1; r <= 4; ++r)
      out.append(" ").append(std::to_string(getSourceReadMask(state_, inst, 5 * k + r)));
    return out;
  }
  testing::MachineBuilder build{nullptr};
};

constexpr std::uint32_t XYZW = 0x688, ZWXY = 0x21A, XXXX = 0x000, XYXY = 0x208;

TEST_F(ChannelUsageTest, SwizzleSourceChannels) {
  EXPECT_EQ(getSwizzleSourceChannels(XYZW, 0x5), 0x5u);
  EXPECT_EQ(getSwizzleSourceChannels(ZWXY, 0x3), 0xCu);
  EXPECT_EQ(getSwizzleSourceChannels(0xFFF, 0xF), 0u);  // constants read nothing
  EXPECT_EQ(getSwizzleSourceChannels(XXXX, 0xF), 0x1u);
}

TEST_F(ChannelUsageTest, LanesAndRecords) {
  // Format 0: one register per channel.
  EXPECT_EQ(reads(vec("171 t1.xy = v, #1, #2, #3, #4", ZWXY), 0), "3/12 0 0 15 15");
  // Format 1: two channels per register.
  EXPECT_EQ(reads(vec("171 t1.xy:h = v, #1:h, #2:h, v, v", ZWXY, XYZW, 1), 0), "3/12 0 15 0 0");
  // The upper-pair flag moves what x and y select onto z and w.
  HwInstruction* upper = vec("153 t1.xy = t2, v, v, v, v, t3, v, v, v, v", XYXY);
  paramWords(upper)[16] = 1;
  EXPECT_EQ(reads(upper, 0), "3/12 0 0 15 15");
  EXPECT_EQ(reads(upper, 1), "3/3 15 15 0 0");
  paramWords(upper)[0] = ZWXY;
  EXPECT_BACKEND_INTERNAL_ERROR(reads(upper, 0));
  // A destination channel offset of 2: lanes z and w are computed as x and y.
  HwInstruction* offset = vec("171 t1.zw = t2, v, v, v, v", XYZW);
  paramWords(offset)[17] = 2;
  EXPECT_EQ(reads(offset, 0), "3/3 15 15 0 0");
  // Live masks count as much as write masks.
  HwInstruction* dead = vec("171 t1 = t2, v, v, v, v", XYZW);
  dead->liveMasks[0] = 0x8;
  EXPECT_EQ(reads(dead, 0), "8/8 0 0 0 15");
}

TEST_F(ChannelUsageTest, RulesByOpcode) {
  struct Case {
    const char* line;
    std::uint32_t word;   // parameter word to set, 0 for none
    std::uint32_t value;
    std::uint32_t k;
    const char* expected;
  } cases[] = {
      {"165 t1.x = t2, v, v, v, v, t3, v, v, v, v", 0, 0, 1, "15/15 15 15 15 15"},   // all lanes when used
      {"166 t1.y = t2, v, v, v, v, t3, v, v, v, v", 0, 0, 0, "3/3 15 15 0 0"},
      {"167 t1.z = t2, v, v, v, v, t3, v, v, v, v", 0, 0, 0, "7/7 15 15 15 0"},
      {"167 t1.xyzw = t2, v, v, v, v, t3, v, v, v, v", 0, 0, 0, "7/7 15 15 15 0"},
      {"179 t1.x = t2, v, v, v, v", 0, 0, 0, "8/8 0 0 0 15"},
      {"174 t1.xz = t2, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v", 0, 0, 0, "1/1 5 0 0 0"},
      {"174 t1.xz = t2, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v", 0, 0, 2, "5/5 15 0 15 0"},
      // Word 46: result lanes 0-1 come from source 0's lanes, 2-3 from source 1's.
      {"190 t1.xyz = t2, v, v, v, v, t3, v, v, v, v", 46, 1 | 0 << 3 | 3 << 6, 0, "3/3 15 15 0 0"},
      {"190 t1.xyz = t2, v, v, v, v, t3, v, v, v, v", 46, 1 | 0 << 3 | 3 << 6, 1, "2/2 0 15 0 0"},
      {"203 t1.z = t2, v, v, v, v", 0, 0, 0, "2/2 0 15 0 0"},
      {"205 t1.yz = t2, v, v, v, v, t3, v, v, v, v", 46, 1 | 2 << 3, 1, "1/1 15 0 0 0"},
  };
  for (const Case& c : cases) {
    HwInstruction* inst = vec(c.line, XYZW);
    if (c.word) paramWords(inst)[c.word] = c.value;
    EXPECT_EQ(reads(inst, c.k), c.expected) << c.line << " source " << c.k;
  }
}

TEST_F(ChannelUsageTest, MultiDestinationForms) {
  // Opcode 183 in the replicated form reads lane x of each source.
  HwInstruction* test = vec("183 t1.x, t2.x, t3.x, t4.x = t5, v, v, v, v, t6, v, v, v, v", XYZW);
  paramWords(test)[19] = 153;
  paramWords(test)[22] = 1;
  EXPECT_EQ(reads(test, 1), "1/1 15 0 0 0");
  paramWords(test)[22] = 2;  // one lane per destination
  test->writeMasks[2] = 0;
  EXPECT_EQ(reads(test, 0), "11/11 15 15 0 15");
  paramWords(test)[22] = 7;
  EXPECT_BACKEND_INTERNAL_ERROR(reads(test, 0));

  // With every operand one 32-bit register, a format-0 destination group gives a lane per register.
  state_->flags |= 0x400000;
  HwInstruction* split = vec("171 t1, t2, t3.x, t4 = t5, v, v, v, v", XYZW);
  split->writeMasks[2] = 0;
  EXPECT_EQ(reads(split, 0), "11/11 15 15 0 15");
  state_->flags &= ~0x400000u;
  EXPECT_EQ(reads(split, 0), "15/15 15 15 15 15");  // without it destination 0 holds all lanes

  HwInstruction* pair = vec("185 t1, t2 = t3, v, v, v, v, t4, v, v, v, v", XYZW);
  paramWords(pair)[19] = 153;
  pair->writeMasks[1] = 0;
  EXPECT_EQ(reads(pair, 0), "15/15 15 15 15 15");
  pair->writeMasks[1] = 1;
  EXPECT_BACKEND_INTERNAL_ERROR(reads(pair, 0));
  paramWords(pair)[19] = 300;
  EXPECT_BACKEND_INTERNAL_ERROR(getSourceReadMask(state_, pair, 0));

  // A packed pair: the fourth channel reaches into the second register. Its need there
  // must match the first register's until the main program is coloured; after that a
  // fourth channel needed only in the second register is still computed.
  state_->flags |= 0x400000;
  HwInstruction* packed = vec("191 t1.yzw:p, t2:p = v, t3, t4, t5, t6", XYZW);
  packed->liveMasks[0] = 7;
  packed->liveMasks[1] = 1;
  EXPECT_BACKEND_INTERNAL_ERROR(reads(packed, 0));
  state_->flags2 |= 0x40;
  EXPECT_EQ(reads(packed, 0), "14/14 0 15 15 15");
  packed->liveMasks[1] = 0;
  EXPECT_EQ(reads(packed, 0), "6/6 0 15 15 0");
  state_->flags2 &= ~0x40u;
  state_->flags &= ~0x400000u;
}

TEST_F(ChannelUsageTest, OtherOpcodes) {
  EXPECT_EQ(getSourceReadMask(state_, build("2 t1 = t2"), 0), 15u);
  EXPECT_EQ(getSourceReadMask(state_, build("211 t1 = t2"), 0), 15u);
  HwInstruction* swizzled = build("187 t1.xy = t2");
  paramWords(swizzled)[0] = ZWXY;
  EXPECT_EQ(getSourceReadMask(state_, swizzled, 0), 12u);
  HwInstruction* halves = build("196 t1.y = t2");
  paramWords(halves)[0] = XYZW;
  EXPECT_EQ(getSourceReadMask(state_, halves, 0), 12u);
  // Every argument of an all-channels opcode reads all four channels.
  EXPECT_EQ(getSourceReadMask(state_, build("2 t1 = t2"), 1), 15u);
}

// The masks of all sources at once match the masks asked one source at a time, where a
// destination offset shifts the shared lanes once per source and not once per slot.
TEST_F(ChannelUsageTest, ReadMasksOfAllSources) {
  struct Case {
    const char* line;
    std::uint32_t word;  // parameter word to set, 0 for none
    std::uint32_t value;
  } cases[] = {
      {"171 t1.zw = t2, v, v, v, v, t3, v, v, v, v", 17, 2},
      {"153 t1.xy = t2, v, v, v, v, t3, v, v, v, v", 16, 1},
      {"174 t1.xz = t2, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v", 0, 0},
      {"190 t1.xyz = t2, v, v, v, v, t3, v, v, v, v", 46, 1 | 0 << 3 | 3 << 6},
      {"205 t1.yz = t2, v, v, v, v, t3, v, v, v, v", 46, 1 | 2 << 3},
      {"2 t1 = t2, t3", 0, 0},  // not a vector opcode: asked source by source
  };
  for (const Case& c : cases) {
    const bool vector = std::string(c.line).rfind("2 ", 0) != 0;
    HwInstruction* inst = vector ? vec(c.line, XYXY, ZWXY) : build(c.line);
    if (c.word) paramWords(inst)[c.word] = c.value;
    std::uint32_t together[MAX_SHARED_READ_MASKS] = {};
    getSourceReadMasks(state_, inst, together);
    for (std::uint32_t k = 0; k < inst->sourceCount; ++k)
      EXPECT_EQ(together[k], getSourceReadMask(state_, inst, k)) << c.line << " slot " << k;
  }
}

}  // namespace
}  // namespace vorna
