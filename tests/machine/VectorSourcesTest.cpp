// Vector source values, comparison, copies and exchanges over the five-record sources.
#include <gtest/gtest.h>

#include <cstdio>

#include "VectorTestKit.h"
#include "machine/IndexableArray.h"
#include "machine/vector/VectorSources.h"

namespace vorna {
namespace {

using testing::sw;

// Checks how a vector instruction's sources are read, compared, moved and exchanged. A source is a
// head record followed by four channel records, together with parameter words for its swizzle,
// format and modifiers. An operation may carry the records, the words or both, so many tests
// compare a dump that shows the two side by side. Which channels count depends on the write masks,
// and several tests change a mask between two calls to show the answer change.
class VectorSourcesTest : public testing::VectorTest {
protected:
  // The modifier words of successive sources are two words apart. Both words are overwritten, so
  // passing 0, 0 clears what an earlier call set.
  void modifiers(HwInstruction* inst, std::uint32_t k, std::uint32_t negate, std::uint32_t absolute) {
    paramWords(inst)[VP_NEGATE + 2 * k] = negate;
    paramWords(inst)[VP_ABSOLUTE + 2 * k] = absolute;
  }
  // One word holds this flag for all sources, one bit each; the OR keeps the bits of the others.
  void upperPair(HwInstruction* inst, std::uint32_t k) { paramWords(inst)[VP_UPPER_PAIR] |= 1u << k; }

  // Lists the four channels of source k in hexadecimal after its swizzle is applied, with "?"
  // where the value is not known as a constant.
  std::string channels(const HwInstruction* inst, std::uint32_t k) {
    std::string out;
    for (std::uint32_t c = 0; c < 4; ++c) {
      std::uint32_t value = 0;
      char text[16];
      if (getConstantChannelValue(state_, inst, k, c, &value))
        std::snprintf(text, sizeof text, "%s%X", c ? " " : "", static_cast<unsigned>(value));
      else
        std::snprintf(text, sizeof text, "%s?", c ? " " : "");
      out += text;
    }
    return out;
  }

  // Two register arrays: 0 backed by kind 5 (constants), 1 by kind 4.
  void useArrays() {
    arrays_[0].backingKind = 5;
    arrays_[1].backingKind = 4;
    table_[0] = &arrays_[0];
    table_[1] = &arrays_[1];
    state_->indexableArrays = table_;
    state_->indexableArrayCount = 2;
  }

  // useArrays stores a pointer to table_ in the state, so the table and the arrays are members
  // that outlive that call.
  IndexableArray arrays_[2]{};
  IndexableArray* table_[2]{};
};

TEST_F(VectorSourcesTest, ConstantChannelValues) {
  // Format 1: record 0 holds two halves, channel x in its low half.
  HwInstruction* half = vec("171 t1:h = v, #0x3C004000:h, #0x7BFF0000:h, v, v", {"yxzw"}, {1});
  // Record 0 gives x = 4000 and y = 3C00, record 1 gives z = 0 and w = 7BFF; the swizzle yxzw then
  // exchanges the first two.
  EXPECT_EQ(channels(half, 0), "3C00 4000 0 7BFF");
  // Constant selectors give their bits whatever the records hold.
  HwInstruction* zHalf = vec("171 t1:h = v, t2:h, t3:h, v, v", {"xyhw"}, {1});
  // The selector h yields 0.5 in the source's own format: 3800 for format 1 here, 3F000000 for
  // format 0 below.
  EXPECT_EQ(channels(zHalf, 0), "? ? 3800 ?");
  HwInstruction* zWord = vec("171 t1 = v, #1, r6.4, t2, v", {"xyhz"});
  // r6.4 is row 2, value 0 of the paired bank: 1.0.
  EXPECT_EQ(channels(zWord, 0), "1 3F800000 3F000000 ?");
  // A register head reads no record.
  EXPECT_EQ(channels(vec("171 t1 = t2, v, v, v, v", {"x012"}), 0), "? 0 3F800000 40000000");
  HwInstruction* packed = vec("171 t1 = v, #1, #2, #3, #4", {"x000"}, {2});
  // Format 2 is refused even though the records are plain immediates.
  EXPECT_BACKEND_INTERNAL_ERROR(channels(packed, 0));
}

TEST_F(VectorSourcesTest, ConstantSources) {
  // Record 1 of a format-1 value holds channels z and w, which x|y do not read.
  HwInstruction* half = vec("171 t1.xy:h = v, #0x3C003C00:h, t2:h, v, v", {"xyzw"}, {1});
  EXPECT_TRUE(isConstantVectorSource(state_, half, 0));
  // With z and w written as well, the record holding t2 is read and the source stops being
  // constant.
  half->writeMasks[0] = 0xF;
  EXPECT_FALSE(isConstantVectorSource(state_, half, 0));
  // The same r6.4 counts as constant in a channel record, as the next line shows, but not as the
  // head.
  EXPECT_FALSE(isConstantVectorSource(state_, vec("171 t1 = r6.4, v, v, v, v", {"xyzw"}), 0));
  EXPECT_TRUE(isConstantVectorSource(state_, vec("171 t1 = v, #1, r6.4, #2, r6.8", {"xyzw"}), 0));
  EXPECT_BACKEND_INTERNAL_ERROR(isConstantVectorSource(state_, vec("171 t1 = v, #1, #2, #3, #4", {"xyzw"}, {3}), 0));

  HwInstruction* fives = vec("171 t1.xyz = v, #5, #5, #6, v", {"xy0w"});
  EXPECT_FALSE(sourceEqualsConstantInAllChannels(state_, fives, 0, 5));  // z reads the constant 0
  // Without z the constant selector is no longer read, and x and y both find 5. The #6 was not
  // read in either case, because no selector names z.
  fives->writeMasks[0] = 0x3;
  EXPECT_TRUE(sourceEqualsConstantInAllChannels(state_, fives, 0, 5));
  fives->writeMasks[0] = 0x0;
  EXPECT_TRUE(sourceEqualsConstantInAllChannels(state_, fives, 0, 7));  // nothing read

  HwInstruction* target = vec("171 t1:h = t2:h, v, v, t3:h, v", {"xyzw"}, {1});
  modifiers(target, 0, 1, 0);
  // Format 1 packs two halves in a record, so 0x3C00 is doubled to 0x3C003C00 (1006648320) and
  // fills two records. The head is unset, while t3 in the third channel record stays. Swizzle and
  // negate stay too, so a caller that wants the plain value has to clear the modifiers itself.
  setVectorSourceToConstant(state_, target, 0, 0x3C00);
  EXPECT_EQ(dump(target), "171 t1:h = v, #1006648320:h, #1006648320:h, t3:h, v | -xyzw/1");
  EXPECT_EQ(target->sources[1].registerNumber, 0x3C003C00u);
  HwInstruction* word = vec("171 t1 = t2, v, v, v, v", {"wzyx"});
  // Format 0 fills all four channel records, so the kept swizzle wzyx still finds 9 in each
  // channel.
  setVectorSourceToConstant(state_, word, 0, 9);
  EXPECT_EQ(dump(word), "171 t1 = v, #9, #9, #9, #9 | wzyx/0");
  EXPECT_BACKEND_INTERNAL_ERROR(setVectorSourceToConstant(state_, vec("171 t1 = t2", {"xyzw"}, {9}), 0, 1));
}

TEST_F(VectorSourcesTest, ProgramConstantsAndSpecialRegisters) {
  // The a0 and a1 sources are looked up in this table: kind 5 makes a0 a program constant, kind 4
  // makes a1 special.
  useArrays();
  struct Case {
    const char* sources;
    bool programConstant;
    bool special;
  } cases[] = {
      {"t2, v, v, v, v", false, false},
      {"r6.4, v, v, v, v", true, false},
      {"v, #1, r6.2, v, v", true, false},
      {"v, #1, t2, v, v", false, false},
      {"a0+3, v, v, v, v", true, false},
      {"a1+3, v, v, v, v", false, true},
      {"r7.2, v, v, v, v", false, true},
      {"v, #1, r7.1, v, v", false, true},
      {"t2[r7.0], v, v, v, v", false, true},
  };
  for (const Case& c : cases) {
    HwInstruction* inst = vec(std::string("171 t1 = ") + c.sources, {"xyzw"});
    // The indexed source is put to the second query alone, which must find the r7.0 used as the
    // index although the register itself is t2.
    if (!inst->sources[0].isIndexed()) {
      EXPECT_EQ(isProgramConstantVectorSource(state_, inst, 0), c.programConstant) << c.sources;
    }
    EXPECT_EQ(vectorSourceUsesSpecialRegister(state_, inst, 0), c.special) << c.sources;
  }
}

TEST_F(VectorSourcesTest, SourcesEqual) {
  HwInstruction* a = vec("153 t1 = t2, v, v, v, v, v, #1, #2, #3, t9", {"xyzw", "xyzw"});
  HwInstruction* b = vec("153 t5.xyz = t3, v, v, v, v, v, #1, #2, #3, t8", {"xyzx", "xyzw"});
  // Source 1 of both: equal, although their unread fourth records differ.
  b->writeMasks[0] = 0x7;
  a->writeMasks[0] = 0x7;
  EXPECT_TRUE(vectorSourcesEqual(state_, a, 1, b, 1, false, false));
  a->writeMasks[0] = 0xF;
  b->writeMasks[0] = 0xF;
  EXPECT_FALSE(vectorSourcesEqual(state_, a, 1, b, 1, false, false));  // now record 3 is read
  a->writeMasks[0] = b->writeMasks[0] = 0x7;

  modifiers(b, 1, 1, 0);
  EXPECT_FALSE(vectorSourcesEqual(state_, a, 1, b, 1, false, false));
  // The first flag lets the negate differ.
  EXPECT_TRUE(vectorSourcesEqual(state_, a, 1, b, 1, true, false));
  // A difference in absolute is excused by neither flag, so the sources stay unequal with both
  // set.
  modifiers(b, 1, 0, 1);
  EXPECT_FALSE(vectorSourcesEqual(state_, a, 1, b, 1, true, true));
  modifiers(b, 1, 0, 0);

  // Register sources: the upper-pair flag is not compared; the swizzle only where read.
  HwInstruction* c = vec("153 t6.xyz = t2, v, v, v, v, t3, v, v, v, v", {"xyzy", "xyzw"});
  upperPair(c, 0);
  a->writeMasks[0] = 0x7;
  EXPECT_TRUE(vectorSourcesEqual(state_, a, 0, c, 0, false, false));
  // Now the selectors for y differ, and y is read; the second flag is what leaves the swizzle out
  // of the comparison.
  paramWords(c)[VP_SWIZZLE] = sw("xzzw");
  EXPECT_FALSE(vectorSourcesEqual(state_, a, 0, c, 0, false, false));
  EXPECT_TRUE(vectorSourcesEqual(state_, a, 0, c, 0, false, true));
  // A different format makes the sources unequal even when the swizzle is ignored.
  paramWords(c)[VP_FORMAT] = 1;
  EXPECT_FALSE(vectorSourcesEqual(state_, a, 0, c, 0, false, true));
  EXPECT_FALSE(vectorSourcesEqual(state_, a, 0, b, 0, false, true));  // t2 against t3

  // Comparing swizzles of sources read through different channels is a broken invariant.
  c->writeMasks[0] = 0x3;
  EXPECT_BACKEND_INTERNAL_ERROR(vectorSourcesEqual(state_, a, 0, c, 0, false, false));
}

TEST_F(VectorSourcesTest, CommutableOpcodes) {
  std::string commutable;
  for (std::uint32_t op = 150; op <= 186; ++op) {
    if (op >= 176 && op <= 178) continue;
    HwInstruction* inst = build(std::to_string(op) + " t1 = t2");
    // Opcodes 183 to 185 make the list with an inner opcode of 155, which commutes itself. With
    // 157, which does not, 184 drops out below.
    paramWords(inst)[VP_INNER_OPCODE] = 155;
    if (isCommutableVectorOpcode(inst)) commutable.append(" ").append(std::to_string(op));
  }
  EXPECT_EQ(commutable, " 151 152 153 154 155 156 163 164 165 166 167 168 169 183 184 185");
  HwInstruction* test = build("184 t1 = t2");
  paramWords(test)[VP_INNER_OPCODE] = 157;
  EXPECT_FALSE(isCommutableVectorOpcode(test));
}

TEST_F(VectorSourcesTest, CopiesAndSwaps) {
  HwInstruction* to = vec("153 t1 = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "wzyx"});
  HwInstruction* from = vec("171 t4:h = v, #7:h, #8:h, v, v", {"yxwz"}, {1});
  modifiers(from, 0, 1, 1);
  modifiers(to, 1, 0, 0);
  // The records are moved, not duplicated: format 1 uses the head and two channel records, and
  // those three are left empty in the origin. Swizzle and format come along, but with false as the
  // last argument the negate and absolute of the origin do not.
  copyVectorSource(state_, to, 1, from, 0, false);
  EXPECT_EQ(dump(to), "153 t1 = t2, v, v, v, v, v, #7:h, #8:h, v, v | xyzw/0 yxwz/1");
  EXPECT_EQ(dump(from), "171 t4:h = -, -, -, v, v | -|yxwz/1");

  HwInstruction* word = vec("171 t5 = v, #1, #2, #3, #4", {"xxyy"});
  modifiers(word, 0, 1, 0);
  // With true the negate comes along, and format 0 empties all five records of the origin.
  copyVectorSource(state_, to, 1, word, 0, true);
  EXPECT_EQ(dump(to), "153 t1 = t2, v, v, v, v, v, #1, #2, #3, #4 | xyzw/0 -xxyy/0");
  EXPECT_EQ(dump(word), "171 t5 = -, -, -, -, - | -xxyy/0");

  HwInstruction* half = vec("171 t6:h = t7:h, v, v, v, v", {"xyzw"}, {1});
  // This variant copies the records alone and leaves the origin intact. The target keeps its old
  // words, so a half register now stands beside format 0 until the caller sets matching words.
  copyVectorSourceArguments(state_, to, 1, half, 0);
  EXPECT_EQ(dump(to), "153 t1 = t2, v, v, v, v, t7:h, v, v, v, v | xyzw/0 -xxyy/0");
  EXPECT_EQ(dump(half), "171 t6:h = t7:h, v, v, v, v | xyzw/1");

  // An exchange between instructions carries every word of the source, the upper-pair flag too.
  HwInstruction* other = vec("171 t8 = t9, v, v, v, v", {"zzzz"});
  upperPair(other, 0);
  modifiers(other, 0, 0, 1);
  EXPECT_TRUE(swapVectorSources(state_, to, 0, other, 0));
  EXPECT_EQ(dump(to), "153 t1 = t9, v, v, v, v, t7:h, v, v, v, v | |^zzzz/0 -xxyy/0");
  EXPECT_EQ(dump(other), "171 t8 = t2, v, v, v, v | xyzw/0");
  // Both positions may belong to the same instruction; the flags move with their source.
  EXPECT_TRUE(swapVectorSources(state_, to, 0, to, 1));
  EXPECT_EQ(dump(to), "153 t1 = t7:h, v, v, v, v, t9, v, v, v, v | -xxyy/0 |^zzzz/0");

  paramWords(word)[VP_FORMAT] = 2;
  EXPECT_BACKEND_INTERNAL_ERROR(copyVectorSource(state_, to, 1, word, 0, false));
}

TEST_F(VectorSourcesTest, Commutation) {
  // Negate may stand only at position 0 of opcode 153.
  HwInstruction* add = vec("153 t1 = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"});
  modifiers(add, 0, 1, 0);
  // The exchange would bring the negate to position 1, so it is refused, and the dump shows the
  // instruction unchanged.
  EXPECT_FALSE(commuteVectorSources(state_, add, 0, 1, false));
  EXPECT_EQ(dump(add), "153 t1 = t2, v, v, v, v, t3, v, v, v, v | -xyzw/0 xyzw/0");
  modifiers(add, 0, 0, 1);  // absolute is allowed at both
  EXPECT_TRUE(commuteVectorSources(state_, add, 0, 1, false));
  EXPECT_EQ(dump(add), "153 t1 = t3, v, v, v, v, t2, v, v, v, v | xyzw/0 |xyzw/0");

  // With the swizzle check each source gets its encodable form at its new position.
  HwInstruction* product = vec("153 t4.xyz = t5, v, v, v, v, t6, v, v, v, v", {"yzwx", "zxyw"});
  EXPECT_TRUE(commuteVectorSources(state_, product, 0, 1, true));
  // The source with swizzle yzwx arrives as yzww. Channel w is not written, so its selector can
  // change without affecting the result.
  EXPECT_EQ(dump(product), "153 t4.xyz = t6, v, v, v, v, t5, v, v, v, v | zxyw/0 yzww/0");
  // All four channels are written, so the constant selectors 1 and 0 are really read. The check
  // refuses this source at its new position, while the call without the check goes through.
  HwInstruction* refused = vec("153 t7 = t8, v, v, v, v, t9, v, v, v, v", {"x1z0", "xyzw"});
  EXPECT_FALSE(commuteVectorSources(state_, refused, 0, 1, true));
  EXPECT_TRUE(commuteVectorSources(state_, refused, 0, 1, false));

  // Opcode 183 over inner opcode 155 takes a negate at position 1.
  HwInstruction* test = vec("183 t1 = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"});
  paramWords(test)[VP_INNER_OPCODE] = 155;
  modifiers(test, 0, 1, 0);
  EXPECT_TRUE(commuteVectorSources(state_, test, 0, 1, false));
  EXPECT_EQ(dump(test), "183 t1 = t3, v, v, v, v, t2, v, v, v, v | xyzw/0 -xyzw/0");
  // The inner opcode decides where a negate may stand, so changing it changes which exchanges are
  // allowed.
  paramWords(test)[VP_INNER_OPCODE] = 153;
  EXPECT_TRUE(commuteVectorSources(state_, test, 1, 0, false));  // the negate returns to position 0
  // The negate is at position 0 again, and another exchange would take it to position 1, which
  // inner opcode 153 does not accept.
  EXPECT_FALSE(commuteVectorSources(state_, test, 1, 0, false));
}

}  // namespace
}  // namespace vorna
