// Forwarding single-channel packs, channel-3 broadcasts and complements into their readers,
// through the block pre-pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/Swizzle.h"
#include "machineopt/VectorBlockFixture.h"
#include "machineopt/vector/PackForwarding.h"

namespace vorna {
namespace {

using testing::Line;
using PackForwardingTest = testing::VectorBlockTest;

// Each case fills a fresh block, runs the pass once and compares its return value and the dump of
// the whole block, so a leftover pack or a wrong parameter word fails the case. The dump leaves
// out words that are 0, and a line given without a live mask shows live=15. A return of 1 does not
// mean one instruction fewer: the moved reciprocal and the format-2 broadcast go in as two
// instructions and come out as two.
TEST_F(PackForwardingTest, ReadersTakeTheConvertedValueItself) {
  // Forwarding a {3, 3} broadcast raises the reader's selector word by 3: 6 becomes 9, 5 becomes 8
  // and 4 becomes 7 in the cases below. A forwarded complement leaves the 6 alone and sets w2=1
  // instead. With selector 6 in word 0, a broadcast or complement read as source 0 ends up as
  // source 1 and t3 takes its place; the blend that selects through w1=5 keeps its operand order.
  struct Case {
    const char* what;
    // In block order, so the pack, broadcast or conversion stands before its reader. The numbers
    // in braces are parameter words, then comes the live mask.
    std::vector<Line> lines;
    // 1 where a value is forwarded, 0 where the block must come out just as it went in.
    std::uint32_t changed;
    const char* expected;  // "%" stands for the temporary the pass made
  } cases[] = {
      {"a blend reads the pack's channel of its source",
       {{"74 t1.x:p = t2:p, #0", {0, 0}, 1}, {"119 r2.4.x:p = t3:p, t1:p", {6, 0, 0, 0, 18, 18}, 1}},
       1, "119 r2.4:p.x = t3:p, t2:p {w0=6 w4=18 w5=18} live=1\n"},
      {"an unpacking conversion reads every channel and keeps the pack",
       {{"71 t1.x:w = t3, #0", {0, 0, 1}, 1}, {"86 r2.4.x = t1:w", {0, 0}, 1}},
       0, "71 t1:w.x = t3, #0 {w2=1} live=1\n86 r2.4.x = t1:w {} live=1\n"},
      {"a blend multiplying by a converted 1.0 reads all ones",
       {{"71 t1.x:w = r6.52, #0", {0, 0, 1}, 1}, {"119 r2.4.x:w = t2:w, t1:w", {6, 0, 0, 0, 18, 18}, 1}},
       1, "119 r2.4:w.x = t2:w, #-1:w {w0=6 w4=18 w5=18} live=1\n"},
      {"a blend reading another channel of the source keeps the pack",
       {{"63 t1.y:w = t2:w, #0", {3, 0}, 2}, {"119 r2.4.y:w = t3:w, t1:w", {6, 0, 0, 0, 18, 18}, 2}},
       0,
       "63 t1:w.y = t2:w, #0 {w0=3} live=2\n119 r2.4:w.y = t3:w, t1:w {w0=6 w4=18 w5=18} live=2\n"},
      {"a channel-3 broadcast multiplied in source 0",
       {{"63 t1:w = t2:w, t2:w", {3, 3}}, {"119 r2.4:w = t1:w, t3:w", {6, 0, 0, 0, 18, 18}}},
       1, "119 r2.4:w = t3:w, t2:w {w0=9 w4=18 w5=18} live=15\n"},
      {"a channel-3 broadcast multiplied in source 1",
       {{"63 t1:w = t2:w, t2:w", {3, 3}}, {"119 r2.4:w = t3:w, t1:w", {6, 0, 0, 0, 18, 18}}},
       1, "119 r2.4:w = t3:w, t2:w {w0=9 w4=18 w5=18} live=15\n"},
      {"a complement multiplied in source 1",
       {{"119 t1:w = #4294967295:w, t2:w", {0, 0, 1, 1, 19, 19}},
        {"119 r2.4:w = t3:w, t1:w", {6, 0, 0, 0, 18, 18}}},
       1, "119 r2.4:w = t3:w, t2:w {w0=6 w2=1 w4=18 w5=18} live=15\n"},
      {"a complement multiplied in source 0 changes places",
       {{"119 t1:w = #4294967295:w, t2:w", {0, 0, 1, 1, 19, 19}},
        {"119 r2.4:w = t1:w, t3:w", {6, 0, 0, 0, 18, 18}}},
       1, "119 r2.4:w = t3:w, t2:w {w0=6 w2=1 w4=18 w5=18} live=15\n"},
      {"a blend writes the channel its pack copied",
       {{"119 t1:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}},
        {"63 t4.y:w = t1:w, #0", {1, 0}, 3, "t5:w"},
        {"1 r2.4:w = t4:w"}},
       1, "119 t4:w.y = t2:w, t3:w {w0=6 w4=18 w5=18} live=3 keep=t5:w\n1 r2.4:w = t4:w live=15\n"},
      {"a conversion reads the pack's channel of its source",
       {{"74 t1.x:p = t2:p, #0", {2, 0}, 1}, {"84 r2.4 = t1:p"}},
       1, "84 r2.4 = t2:p {w0=2} live=15\n"},
      {"a pack of a converted channel becomes the conversion",
       {{"71 t1.y:w = t3, #0", {0, 0, 1}, 2}, {"63 r2.4.y:w = t1:w, #0", {1, 0}, 2}},
       1, "71 r2.4:w.y = t3, #0 {w2=1} live=2\n"},
      {"a reciprocal of the pack's channel where it stands",
       {{"74 t1.y:p = t2:p, #0", {1, 0}, 2}, {"16 r2.4.y:p = t1:p", {0, 0, 1}, 2}},
       1, "16 r2.4:p.y = t2:p {w2=1} live=2\n"},
      {"a reciprocal of a moved channel puts it back with a pack",
       {{"74 t1.y:p = t2:p, #0", {3, 0}, 2}, {"16 r2.4.y:p = t1:p", {0, 0, 1}, 2}},
       1, "16 %:p.w = t2:p {w2=3} live=8\n74 r2.4:p.y = %:p, #0:p {w0=3} live=2\n"},
      {"a vector test of a converted channel becomes a scalar one",
       {{"71 t1.x:w = t3, #0", {0, 0, 1}, 1}, {"27 p1 = t1:w, #0:w", {124, 0, 0, 0, 0}}},
       1, "27 p1 = t3, - {w0=5} live=15\n"},
      {"an assembly takes channel 3 from the pack's source",
       {{"74 t1.x:p = t2:p, #0", {0, 0}, 1}, {"92 r2.4:p = t3:p, t1:p"}},
       1, "92 r2.4:p = t3:p, t2:p live=15\n"},
      {"an assembly does not take another channel as its channel 3",
       {{"74 t1.x:p = t2:p, #0", {2, 0}, 1}, {"92 r2.4:p = t3:p, t1:p"}},
       0,
       "74 t1:p.x = t2:p, #0 {w0=2} live=1\n92 r2.4:p = t3:p, t1:p live=15\n"},
      {"a swizzled reader splats the pack's channel",
       {{"63 t1.x:w = t2:w, #0", {2, 0}, 1}, {"194 r2.4:p = t1:w", {0}}},
       1,
       "194 r2.4:p = t2:w {w0=1170 w1=-1 w2=-1 w3=-1 w12=-1 w13=-1 w14=-1 w15=-1 w22=1 w24=-1 w25=4 w46=-1} "
       "live=15\n"},
      {"a channel-3 broadcast as the multiplier of a multiply-add",
       {{"63 t1:w = t2:w, t2:w", {3, 3}}, {"123 r2.4:w = t3:w, t1:w, t4:w", {4, 5, 6, 7}}},
       1, "123 r2.4:w = t3:w, t2:w, t4:w {w0=4 w1=8 w2=6 w3=7 w11=1} live=15\n"},
      {"a channel-3 broadcast in a copying product becomes a two-group blend",
       {{"63 t1:w = t2:w, t2:w", {3, 3}}, {"119 r2.4:w = t1:w, t3:w", {6, 0, 1, 0, 18, 18}}},
       1, "120 r2.4:w = t3:w, t2:w {w0=9 w4=1 w5=18 w6=9 w10=18 w11=1} live=15\n"},
      {"a channel-3 broadcast as source 0's factor",
       {{"63 t1:w = t2:w, t2:w", {3, 3}}, {"119 r2.4:w = t1:w, t3:w", {0, 5, 0, 0, 18, 18}}},
       1, "119 r2.4:w = t2:w, t3:w {w1=8 w4=18 w5=18} live=15\n"},
      {"a channel-3 broadcast in a three-source blend",
       {{"63 t1:w = t2:w, t2:w", {3, 3}},
        {"121 r2.4:w = t1:w, t3:w, t4:w", {4, 4, 0, 0, 0, 18, 222, 0, 0, 0, 0, 0, 18}}},
       1, "121 r2.4:w = t2:w, t3:w, t4:w {w0=7 w1=7 w5=18 w6=222 w12=18} live=15\n"},
      {"a complement read by a multiply-add is complemented there",
       {{"119 t1:w = #4294967295:w, t2:w", {0, 0, 1, 1, 19, 19}}, {"123 r2.4:w = t3:w, t4:w, t1:w", {4, 5, 6, 7}}},
       1, "123 r2.4:w = t3:w, t4:w, t2:w {w0=4 w1=5 w2=6 w3=7 w6=1 w9=1 w11=1} live=15\n"},
      {"a format-2 broadcast read as a factor becomes a channel-3 value",
       {{"74 t1:p = t2:p, t2:p", {0, 0}}, {"119 r2.4:p = t3:p, t1:p", {6, 0, 0, 0, 18, 18}}},
       1, "74 %:p.w = t2:p, #0:p {} live=8\n119 r2.4:p = t3:p, %:p {w0=9 w4=18 w5=18} live=15\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a restart the dump would also hold the lines of the cases before.
    restart();
    for (const Line& line : c.lines) add(line);
    std::uint32_t copies = 0;
    // This has to run before temporaryCount is read below, because a temporary made by the pass
    // raises that count.
    EXPECT_EQ(simplifyPacksInBlock(state_, block_, &copies), c.changed);
    std::string expected = c.expected;
    // The highest-numbered temporary is the one the pass made, if it made one: a count of 8 gives
    // t7. This fits cases that make a single temporary; cases without a "%" do not use the name.
    const std::string t = "t" + std::to_string(state_->temporaryCount - 1);
    // Some cases hold two "%", one where the temporary is written and one where it is read. The
    // loop ends because the inserted name has no "%" of its own.
    for (std::size_t at; (at = expected.find('%')) != std::string::npos;) expected.replace(at, 1, t);
    EXPECT_EQ(dump(), expected);
  }
}

// A reader's channel choice has to be looked up in the swizzle of the conversion, three bits per
// channel. The pack takes channels 2 and 0 into x and z; REVERSED maps 2 to 1 and 0 to 3, so x
// reads 1 and z reads 3. The expected w0=1737 is 1 + 1 * 8 + 3 * 64 + 3 * 512, where the unwritten
// y and w repeat the channel before them.
TEST_F(PackForwardingTest, ReadersOfASwizzledConversionReadItsSourceThroughTheSwizzle) {
  // The conversion picks (w, z, y, x) of t2 and negates it.
  constexpr std::uint32_t REVERSED = 3 | 2 << 3 | 1 << 6;
  // Fills swizzle words 1 to 3 of the vector operation, which has just one source here.
  constexpr std::uint32_t NONE = ~0u;
  // Adds the conversion by its text and then writes its parameter words in place, so all cases
  // start from the same swizzle, sign and source format.
  const auto conversion = [&](const char* text) {
    HwInstruction* inst = add({text});
    std::uint32_t* w = paramWords(inst);
    // 3 + 2 * 8 + 1 * 64 = 83, the w0 expected of the vector move, which reads all four channels
    // in order. The single-channel operation reads channel 1, which maps to 2, and 2 in all four
    // fields gives 1170.
    w[0] = REVERSED;
    // The negation. It must follow the value into the pack and the vector move (w4=1) but is
    // dropped under the absolute value, where only w5=1 remains.
    w[4] = 1;
    // The format of t2, which each rewritten reader must take over as w12=1. The vector operation
    // starts with FORMAT_PACKED in that word, because it reads t1:p.
    w[12] = FORMAT_HALF;
    w[45] = 1;
    return inst;
  };
  struct Case {
    const char* what;
    const char* conversion;
    std::vector<Line> readers;
    // Counts readers that turned into plain moves: 1 for the vector operation that becomes opcode
    // 171, 0 for the others.
    std::uint32_t copies;
    const char* expected;  // "" when the conversion stays
  } cases[] = {
      {"a pack becomes the conversion of the channels it picks",
       "188 t1:w = t2:h",
       {{"63 r2.4.xz:w = t1:w, t1:w", {2, 0}, 5}},
       0,
       "188 r2.4:w.xz = t2:h, v, v, v, v {w0=1737 w1=-1 w2=-1 w3=-1 w4=1 w12=1 w13=-1 w14=-1 w15=-1 w22=1 w24=-1 "
       "w25=4 w45=1 w46=-1} live=5\n"},
      {"a single-channel operation becomes the vector one; its absolute value hides the negation",
       "191 t1:p = t2:h",
       {{"16 r2.4 = t1:p", {0, 1, 1}}},
       0,
       "180 r2.4 = t2:h, -, -, -, - {w0=1170 w1=-1 w2=-1 w3=-1 w5=1 w12=1 w13=-1 w14=-1 w15=-1 w22=1 w24=-1 "
       "w25=4 w46=-1} live=15\n"},
      {"a vector operation becomes a vector move",
       "191 t1:p = t2:h",
       {{"198 r2.4:p = t1:p", {SWIZZLE_XYZW, NONE, NONE, NONE, 0, 0, 0, 0, 0, 0, 0, 0, FORMAT_PACKED}}},
       1,
       "171 r2.4:p = t2:h, -, -, -, - {w0=83 w1=-1 w2=-1 w3=-1 w4=1 w12=1 w13=-1 w14=-1 w15=-1 w22=1 w24=-1 w25=4 "
       "w46=-1} live=15\n"},
      {"a pack reading another value too keeps the conversion",
       "188 t1:w = t2:h",
       {{"63 r2.4.xy:w = t1:w, t3:w", {2, 0}, 3}},
       0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    conversion(c.conversion);
    for (const Line& line : c.readers) add(line);
    // Taken after the reader is added and before the pass runs, so it can be compared with the
    // untouched block.
    const std::string before = dump();
    std::uint32_t copies = 0;
    const std::uint32_t changed = simplifyPacksInBlock(state_, block_, &copies);
    EXPECT_EQ(copies, c.copies);
    // The mixed pack also reads t3, which one conversion of t2 cannot supply, so nothing may
    // change.
    if (*c.expected == 0) {
      EXPECT_EQ(changed, 0u);
      EXPECT_EQ(dump(), before);
    } else {
      EXPECT_EQ(changed, 1u);
      EXPECT_EQ(dump(), c.expected);
    }
  }
}

// The reader is the same in all four cases, so the pack alone decides. Only the first is
// forwarded; the others each break one condition, by a predicate, by writing two channels, or by
// reading r7.1 instead of a temporary.
TEST_F(PackForwardingTest, TheEngineStepForwardsOnlyPlainSingleChannelPacks) {
  struct Case {
    Line pack;
    std::uint32_t removed;
  } cases[] = {
      {{"74 t1.x:p = t2:p, #0", {0, 0}, 1}, 1},
      {{"(p1) 74 t1.x:p = t2:p, #0", {0, 0}, 1}, 0},
      {{"74 t1.xy:p = t2:p, t2:p", {0, 1}, 3}, 0},
      {{"74 t1.x:p = r7.1:p, #0", {0, 0}, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pack.text);
    restart();
    // Unlike the block pass above, the step is handed one instruction, so the pointer to the pack
    // is kept.
    HwInstruction* pack = add(c.pack);
    add({"119 r2.4.x:p = t3:p, t1:p", {6, 0, 0, 0, 18, 18}, 1});
    EXPECT_EQ(forwardSingleChannelPackStep(state_, pack, nullptr), c.removed);
  }
}

}  // namespace
}  // namespace vorna
