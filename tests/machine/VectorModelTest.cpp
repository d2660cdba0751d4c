// The vector instruction model: swizzle algebra, modifier composition, per-opcode facts,
// byte masks of channels and the channel-record lookups.
#include <gtest/gtest.h>

#include "VectorTestKit.h"
#include "machine/HwInstruction.h"

namespace vorna {
namespace {

using testing::sw;
using testing::swizzleText;

TEST(SwizzleAlgebraTest, NamedSwizzlesAndComposition) {
  EXPECT_EQ(SWIZZLE_XYZW, 0x688u);
  EXPECT_EQ(sw("xyzw"), SWIZZLE_XYZW);
  const Swizzle replicated[] = {0x000, 0x249, 0x492, 0x6DB, 0x924, 0xB6D, 0xDB6, 0xFFF};
  for (SwizzleSelector s = 0; s < 8; ++s) EXPECT_EQ(replicateSwizzle(s), replicated[s]);

  EXPECT_EQ(composeSwizzles(0x492, 0x708), 0x512u);  // zzzz then xy0w: the outer constant stays
  EXPECT_EQ(swizzleText(composeSwizzles(sw("yzwx"), sw("yzwx"))), "zwxy");
  EXPECT_EQ(swizzleText(composeSwizzles(sw("xyzw"), sw("w1hx"))), "w1hx");
  // Only the low 12 bits take part.
  EXPECT_EQ(composeSwizzles(0xFFFFF000u | sw("wzyx"), 0xFFFFF000u | sw("wzyx")), SWIZZLE_XYZW);
  // The identity is neutral on both sides for every swizzle of source channels.
  for (Swizzle s = 0; s < 0x1000; ++s) {
    bool channelsOnly = true;
    for (std::uint32_t c = 0; c < 4; ++c) channelsOnly &= swizzleSelector(s, c) < 4;
    if (!channelsOnly) continue;
    ASSERT_EQ(composeSwizzles(SWIZZLE_XYZW, s), s);
    ASSERT_EQ(composeSwizzles(s, SWIZZLE_XYZW), s);
  }
}

TEST(SwizzleAlgebraTest, Masking) {
  struct Case {
    const char* swizzle;
    ChannelMask mask;
    bool allowZero;
    const char* expected;  // null: fails
  } cases[] = {
      {"xy1w", 0xB, false, "xyxw"},   // channel z cleared to selector 0
      {"xy1w", 0xF, false, nullptr},
      {"xy0w", 0xF, false, nullptr},
      {"xy0w", 0xF, true, "xy0w"},    // the constant 0 may stay
      {"xyhw", 0xF, true, nullptr},   // 0.5 may not
      {"2yzw", 0xE, true, "xyzw"},
      {"h12w", 0x0, false, "xxxx"},   // an empty mask always succeeds
  };
  for (const Case& c : cases) {
    Swizzle out = 0xABC;
    const bool ok = c.allowZero ? maskSwizzleWithoutNonZeroConstants(sw(c.swizzle), c.mask, &out)
                                : maskSwizzleWithoutConstants(sw(c.swizzle), c.mask, &out);
    EXPECT_EQ(ok, c.expected != nullptr) << c.swizzle << " " << c.mask;
    if (c.expected) EXPECT_EQ(swizzleText(out), c.expected) << c.swizzle;
    else EXPECT_EQ(out, 0xABCu) << c.swizzle << " stores nothing on failure";
  }
  EXPECT_TRUE(maskSwizzleWithoutConstants(sw("xyzw"), 0xF, nullptr));

  EXPECT_TRUE(swizzlesEqualUnderMask(sw("xyzw"), sw("xyww"), 0x3));
  EXPECT_FALSE(swizzlesEqualUnderMask(sw("xyzw"), sw("xyww"), 0x7));
  EXPECT_TRUE(swizzlesEqualUnderMask(sw("xyzw"), sw("wzyx"), 0));
}

TEST(SwizzleAlgebraTest, ModifierComposition) {
  struct Case {
    VectorSourceModifiers inner, outer, expected;
  } cases[] = {
      {{1, 0}, {1, 1}, {1, 1}},  // abs clears the inner negate, the outer negate sets it again
      {{1, 0}, {0, 1}, {0, 1}},
      {{1, 1}, {1, 0}, {0, 1}},
      {{0, 1}, {0, 0}, {0, 1}},
      {{1, 0}, {1, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    VectorSourceModifiers out{};
    composeVectorSourceModifiers(&c.inner, &c.outer, &out);
    EXPECT_EQ(out.negate, c.expected.negate);
    EXPECT_EQ(out.absolute, c.expected.absolute);
    VectorSourceModifiers inPlace = c.inner;
    composeVectorSourceModifiers(&inPlace, &c.outer, &inPlace);
    EXPECT_EQ(inPlace.negate, c.expected.negate);
    EXPECT_EQ(inPlace.absolute, c.expected.absolute);
  }
}

class VectorModelTest : public testing::VectorTest {};

TEST_F(VectorModelTest, OffsetSwizzleChannels) {
  EXPECT_EQ(swizzleText(offsetSwizzleChannels(state_, 0xF, 1, sw("xy1z"))), "yz1w");
  EXPECT_EQ(swizzleText(offsetSwizzleChannels(state_, 0x3, 2, sw("xyzw"))), "zwxx");
  // Past w the sum lands on a constant selector; the field is not checked.
  EXPECT_EQ(swizzleText(offsetSwizzleChannels(state_, 0x1, 2, sw("wxxx"))), "1xxx");
  EXPECT_BACKEND_INTERNAL_ERROR(offsetSwizzleChannels(state_, 0xF, 4, sw("xyzw")));
}

TEST_F(VectorModelTest, RegisterByteMasks) {
  struct Case {
    ChannelMask mask;
    std::uint32_t n, format, expected;
  } cases[] = {
      {0x6, 0, 1, 0xC}, {0x6, 1, 1, 0x3}, {0xF, 1, 1, 0xF}, {0x6, 2, 1, 0x0},
      {0x4, 2, 0, 0xF}, {0x4, 1, 0, 0x0},
      {0xB, 0, 2, 0xB}, {0xB, 1, 2, 0x1}, {0x7, 1, 2, 0x0}, {0xB, 2, 2, 0x0},
      {0x5, 0, 3, 0x5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(registerByteMaskOfChannels(state_, c.mask, c.n, c.format), c.expected)
        << c.mask << " " << c.n << " " << c.format;
  EXPECT_BACKEND_INTERNAL_ERROR(registerByteMaskOfChannels(state_, 0xF, 1, 3));
  EXPECT_BACKEND_INTERNAL_ERROR(registerByteMaskOfChannels(state_, 0xF, 0, 4));
  EXPECT_BACKEND_INTERNAL_ERROR(registerByteMaskOfChannels(state_, 0xF, 0, 9));
}

TEST_F(VectorModelTest, OpcodeFacts) {
  EXPECT_BACKEND_INTERNAL_ERROR(getVectorSourceCount(state_, build("235 t1 = t2")));
  EXPECT_BACKEND_INTERNAL_ERROR(getVectorSourceCount(state_, build("176 t1 = t2, t3, t4")));

  struct Limit {
    const char* line;
    std::uint32_t word45;
    std::uint32_t expected;
  } limits[] = {
      {"187 t1 = t2", 0, 2},     {"221 t1 = t2", 0, 2},     {"191 t1 = t2", 0, 4},
      {"199 t1 = t2", 0, 4},     {"188 t1 = t2", 0, 2},     {"188 t1 = t2", 1, 4},
      {"190 t1 = t2", 0, 2},     {"194 t1 = t2", 0, 1},     {"194 t1:h = t2", 0, 2},
      {"194 t1 = t2", 7, 4},     {"196 t1 = t2", 0, 1},     {"197 t1:h = t2", 0, 2},
  };
  for (const Limit& l : limits) {
    HwInstruction* inst = build(l.line);
    paramWords(inst)[VP_RESULT_CHANNELS] = l.word45;
    EXPECT_EQ(getResultChannelLimit(state_, inst), l.expected) << l.line << " w45=" << l.word45;
  }
  EXPECT_BACKEND_INTERNAL_ERROR(getResultChannelLimit(state_, build("202 t1 = t2")));
  EXPECT_BACKEND_INTERNAL_ERROR(getResultChannelLimit(state_, build("171 t1 = t2")));

  std::string sourceMask, trailing, flagged;
  for (std::uint32_t op = 140; op < 276; ++op) {
    if (getVectorOpcodeSourceMask(op)) sourceMask.append(" ").append(std::to_string(op));
    if (std::uint32_t t = getVectorOpcodeTrailingSourceMask(op))
      trailing.append(" ").append(std::to_string(op)).append(":").append(std::to_string(t));
    if (hasDescriptorFlag24Or25(op)) flagged.append(" ").append(std::to_string(op));
  }
  EXPECT_EQ(sourceMask,
            " 150 152 153 154 155 156 157 161 162 163 164 165 166 167 168 169 170 171 183 184 185 186 187 188 189"
            " 191 200 203 204 218 219 220 221");
  EXPECT_EQ(trailing, " 152:6 154:2 156:2 166:2 168:2 169:2 170:2 186:14");
  std::string expectedFlagged = " 171 179 180 181 182";
  for (std::uint32_t op = 187; op <= 221; ++op) expectedFlagged.append(" ").append(std::to_string(op));
  EXPECT_EQ(flagged, expectedFlagged + " 254");
  EXPECT_FALSE(hasDescriptorFlag24Or25(400));
}

TEST_F(VectorModelTest, SourcePartSelectors) {
  // Word 46 names, per result register, a lane of source 0 (selectors 0, 1) or source 1 (2, 3).
  HwInstruction* inst = vec("201 t1 = v, t2, t3, v, v, v, t4, t5, v, v", {"yxzw", "xyzw"});
  paramWords(inst)[VP_PART_SELECTORS] = 0 | 1 << 3 | 2 << 6 | 3 << 9;
  const std::int32_t expected[] = {2, 1, 6, 7};
  for (std::uint32_t n = 0; n < 4; ++n) EXPECT_EQ(decodeSourcePartSelector(state_, inst, n), expected[n]);
  for (std::uint32_t n = 0; n < 4; ++n) EXPECT_EQ(findCopiedSourceRecord(state_, inst, n), expected[n]);

  paramWords(inst)[VP_PART_SELECTORS] = 4;
  EXPECT_BACKEND_INTERNAL_ERROR(decodeSourcePartSelector(state_, inst, 0));
  paramWords(inst)[VP_PART_SELECTORS] = 0;
  paramWords(inst)[VP_SWIZZLE] = sw("zyxw");  // lane 0 selects z: neither x nor y
  EXPECT_BACKEND_INTERNAL_ERROR(decodeSourcePartSelector(state_, inst, 0));
}

TEST_F(VectorModelTest, CopiedSourceRecords) {
  struct Case {
    const char* swizzle;
    std::uint32_t format;
    const char* masks;  // write masks of destinations 0 and 1
    std::int32_t expected[4];
  } cases[] = {
      {"zx1w", 0, "", {3, 1, -1, 4}},
      {"yxwz", 1, "xyzw", {-1, -1}},  // lane 0 selects an odd channel
      {"zwxy", 1, "xyzw", {2, 1}},
      {"zwxx", 1, "xyzw", {2, -1}},   // the high half of register 1 needs an odd channel
      {"zwxw", 1, "xyzw", {2, -1}},   // the two halves of register 1 come from different registers
      {"zwxw", 1, "xyx", {2, 1}},     // only the low half of register 1 is written
      {"xyzw", 1, "zwz", {1, 2}},     // register 0 writes only its high half, register 1 only its low half
      {"xxzw", 1, "zwz", {-1, 2}},
      {"xyzw", 1, "x", {1, 0}},       // register 1 is not written: 0
  };
  for (const Case& c : cases) {
    HwInstruction* inst = c.format == 0 ? vec("171 t1 = v, t2, t3, t4, t5", {c.swizzle})
                                        : vec("171 t1:h, t2:h = v, t3:h, t4:h, v, v", {c.swizzle}, {1});
    if (c.format == 1) {
      std::string masks = c.masks;
      // "xyzw" for both, "xyx" for x|y then x, "zwz" for z|w then z, "x" for x then nothing.
      if (masks == "xyzw") inst->writeMasks[0] = inst->writeMasks[1] = 0xF;
      if (masks == "xyx") inst->writeMasks[0] = 0x3, inst->writeMasks[1] = 0x1;
      if (masks == "zwz") inst->writeMasks[0] = 0xC, inst->writeMasks[1] = 0x4;
      if (masks == "x") inst->writeMasks[0] = 0x1, inst->writeMasks[1] = 0x0;
    }
    const std::uint32_t count = c.format == 0 ? 4 : 2;
    for (std::uint32_t n = 0; n < count; ++n)
      EXPECT_EQ(findCopiedSourceRecord(state_, inst, n), c.expected[n]) << c.swizzle << " " << c.masks << " " << n;
  }
  // Live masks count as much as write masks.
  HwInstruction* inst = vec("171 t1:h, t2:h = v, t3:h, t4:h, v, v", {"zwxy"}, {1});
  inst->liveMasks[1] = 0;
  EXPECT_EQ(findCopiedSourceRecord(state_, inst, 1), 0);
  EXPECT_EQ(getCopiedSourceOfDestination(state_, inst, 1), -1);
  EXPECT_EQ(getCopiedSourceOfDestination(state_, inst, 0), 2);

  paramWords(inst)[VP_FORMAT] = 2;
  EXPECT_BACKEND_INTERNAL_ERROR(findCopiedSourceRecord(state_, inst, 0));
}

TEST_F(VectorModelTest, TrailingChannelsAndUnsetChannels) {
  // Format 1: records 0 and 1 hold the value; with x|y written only record 0 is read.
  HwInstruction* half = vec("171 t1.xy:h = v, #1:h, #2:h, #3:h, #4:h", {"xyzw"}, {1});
  clearUnreadTrailingChannels(state_, half, 0);
  EXPECT_EQ(dump(half), "171 t1:h.xy = v, #1:h, v, v, v | xyzw/1");
  // The walk stops at the first record that is read.
  HwInstruction* gap = vec("171 t1.xw = v, #1, #2, #3, #4", {"xyzw"});
  clearUnreadTrailingChannels(state_, gap, 0);
  EXPECT_EQ(dump(gap), "171 t1.xw = v, #1, #2, #3, #4 | xyzw/0");
  HwInstruction* swizzled = vec("171 t1.x = v, #1, #2, #3, #4", {"zxxx"});
  clearUnreadTrailingChannels(state_, swizzled, 0);
  EXPECT_EQ(dump(swizzled), "171 t1.x = v, #1, #2, #3, v | zxxx/0");

  // Immediates where the validator accepts them, internal registers where it does not.
  HwInstruction* move = vec("171 t1 = t2, v, v, v, v", {"xyzw"});
  fillUnsetChannelArguments(state_, move, 0);
  EXPECT_EQ(dump(move), "171 t1 = t2, #0, #0, #0, #0 | xyzw/0");
  HwInstruction* product = vec("154 t1 = t2:h, v, v, v, v, t3:h, v, v, v, v", {"xyzw", "xyzw"}, {1, 1});
  fillUnsetChannelArguments(state_, product, 1);
  EXPECT_EQ(dump(product), "154 t1 = t2:h, v, v, v, v, t3:h, r7.0:h, r7.1:h, r7.2:h, r7.3:h | xyzw/1 xyzw/1");
  // Nothing happens once any record is set.
  fillUnsetChannelArguments(state_, product, 1);
  HwInstruction* partial = vec("171 t1 = v, #5, v, v, v", {"xyzw"});
  fillUnsetChannelArguments(state_, partial, 0);
  EXPECT_EQ(dump(partial), "171 t1 = v, #5, v, v, v | xyzw/0");

  // An unused group of a two-destination-group instruction names the internal register
  // another group reads whole, not internal register 0, which nothing else there reads.
  HwInstruction* dual = vec(
      "186 t1, _, _, _, r7.8, r7.9, r7.10, r7.11 = v, t2, t3, t4, t5, v, r7.8, r7.9, r7.10, r7.11, "
      "v, r7.8, r7.9, r7.10, r7.11, v, v, v, v, v",
      {"xyzw", "xyzw", "xyzw", "xyzw"});
  fillUnsetChannelArguments(state_, dual, 3);
  EXPECT_EQ(dump(dual),
            "186 t1, _, _, _, r7.8, r7.9, r7.10, r7.11 = v, t2, t3, t4, t5, v, r7.8, r7.9, r7.10, r7.11, "
            "v, r7.8, r7.9, r7.10, r7.11, v, r7.8, r7.9, r7.10, r7.11 | xyzw/0 xyzw/0 xyzw/0 xyzw/0");
  HwInstruction* ordinary = vec(
      "186 t1, _, _, _, t6, t7, t8, t9 = v, t2, t3, t4, t5, v, v, v, v, v, v, t2, t3, t4, t5, v, t2, t3, t4, t5",
      {"xyzw", "xyzw", "xyzw", "xyzw"});
  fillUnsetChannelArguments(state_, ordinary, 1);
  // Without one it stays internal register 0.
  EXPECT_EQ(dump(ordinary),
            "186 t1, _, _, _, t6, t7, t8, t9 = v, t2, t3, t4, t5, v, r7.0, r7.1, r7.2, r7.3, v, t2, t3, t4, t5, "
            "v, t2, t3, t4, t5 | xyzw/0 xyzw/0 xyzw/0 xyzw/0");
}

}  // namespace
}  // namespace vorna
