// The per-block clean-up of packs and blends, the sinking of packs below joins and the
// blend and pack recognisers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/HwFunction.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machineopt/blend/BlendForms.h"
#include "machineopt/simplify/SimplificationEngine.h"
#include "machineopt/vector/SoleUserMerging.h"
#include "machineopt/vector/Format2Demotion.h"
#include "machineopt/vector/VectorSimplification.h"
#include "machineopt/VectorBlockFixture.h"

namespace vorna {
namespace {

using testing::Line;
using VectorSimplificationTest = testing::VectorBlockTest;

// The clean-up is run over a small block built from text, and the whole dump is compared, so an
// unwanted extra rewrite also fails the test. In the dump the opcode comes first, words equal to
// zero are left out of the braces, and a line given without a live mask shows live=15. The number
// in a case title is the rule it exercises. Rules 3a and 3b share their input shapes: 3a makes a
// plain move when the live channels come from one value in place, otherwise 3b completes the pack
// from the kept value.
TEST_F(VectorSimplificationTest, PeepholeRulesRewritePacksAndBlends) {
  // A completed pack has two slots that alternate over the live channels. With live=7 and t3 kept,
  // writing x and z from t2 puts t2 in slot 0 for x and z and t3 in slot 1 for y, so the mask can
  // grow to all four. Writing x from t2 and y from t4 leaves z needing t3 in slot 0, which t2
  // already holds, so that pack keeps its form.
  struct Case {
    const char* rule;
    // The braces after the text hold the instruction's words from w0 upwards, then the live
    // channels as bits (1 is x, 8 is w), then the value kept in channels that are not written.
    std::vector<Line> lines;
    // The returned count is not the number of rewrites. Rules 1, 4 and the move of rule 6 change
    // the instruction, and the lone self-copy of rule 5 is removed, yet these cases expect 0.
    std::uint32_t changed;
    // An empty string means that the block ends up with no instructions.
    const char* expected;
  } cases[] = {
      {"1: unpacking zero is a move of zero", {{"84 r2.4 = #0:p"}}, 0, "1 r2.4 = #0 live=15\n"},
      {"3a: a pack copying channels onto themselves", {{"63 r2.4.xy = t2:w, t2:w", {0, 1}, 3}}, 1,
       "1 r2.4 = t2:w live=3\n"},
      {"3a: a byte-replicated immediate fills any channel", {{"63 r2.4.z = #1077952576:w, #0", {0, 0}, 4}}, 1,
       "1 r2.4 = #1077952576:w live=4\n"},
      {"3a: a kept value other than the source stops the fold",
       {{"63 r2.4.x = t2:w, #0", {0, 0}, 3, "t3:w"}},
       1,
       "63 r2.4.xy = t2:w, t3:w {w1=1} live=3\n"},
      {"3b: the kept channel takes the free slot", {{"63 r2.4.x = t2:w, #0", {2, 0}, 3, "t3:w"}}, 1,
       "63 r2.4.xy = t2:w, t3:w {w0=2 w1=1} live=3\n"},
      {"3b: three live channels write all four",
       {{"74 r2.4.xz:p = t2:p, t2:p", {0, 0}, 7, "t3:p"}},
       1,
       "74 r2.4:p = t2:p, t3:p {w1=1} live=7\n"},
      {"3b: the slots alternate over the live channels",
       {{"74 r2.4.x:p = t2:p, #0", {2, 0}, 5, "t3:p"}},
       1,
       "74 r2.4:p.xz = t2:p, t3:p {w0=2 w1=2} live=5\n"},
      {"3b: two values for one slot abandon the completion",
       {{"74 r2.4.xy:p = t2:p, t4:p", {0, 1}, 7, "t3:p"}},
       0,
       "74 r2.4:p.xy = t2:p, t4:p {w1=1} live=7 keep=t3:p\n"},
      {"4: a pack of zeros", {{"71 r2.4 = #0, #0"}}, 0, "1 r2.4 = #0:w live=15\n"},
      {"5: a channel copied onto itself leaves the mask", {{"63 r2.4.xy:w = r2.4:w, t2:w", {0, 3}}}, 1,
       "63 r2.4:w.y = t2:w, - {w0=3 w1=3} live=15\n"},
      {"5: a lone self-copy disappears unreported", {{"(p1) 63 r2.4.y:w = r2.4:w, #0", {1, 0}}}, 0, ""},
      {"6: channel 3 not live makes a move", {{"92 r2.4:p = t2:p, t3", {}, 7}}, 0, "1 r2.4:p = t2:p live=7\n"},
      {"6: only channel 3 live makes a pack of source 1", {{"92 r2.4:p = t2:p, r2.5", {}, 8}}, 1,
       "74 r2.4:p = r2.5, #0:p {} live=8\n"},
      {"7: maximum of ones and zero is ones",
       {{"119 r2.4 = #4294967295:w, #0:w", {0, 0, 1, 1, 23, 23}}},
       1,
       "119 r2.4 = #-1:w, #0:w {w2=1 w4=18 w5=18} live=15\n"},
      {"7: minimum of ones and zero is zero",
       {{"119 r2.4 = #4294967295:w, #0:w", {0, 0, 1, 1, 22, 22}}},
       1,
       "119 r2.4 = #0:w, #0:w {w2=1 w4=18 w5=18} live=15\n"},
      {"7: mixed operations stay", {{"119 r2.4 = #4294967295:w, #0:w", {0, 0, 1, 1, 22, 23}}}, 0,
       "119 r2.4 = #-1:w, #0:w {w2=1 w3=1 w4=22 w5=23} live=15\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // Without a fresh block the dump would still hold the instructions of the case before.
    restart();
    for (const Line& line : c.lines) add(line);
    // The counter starts at a nonzero value to show that the call itself resets it; no case here
    // makes a copy, so 0 must come back.
    std::uint32_t copies = 7;
    EXPECT_EQ(simplifyVectorInstructionsInBlock(state_, block_, &copies), c.changed);
    EXPECT_EQ(copies, 0u);
    EXPECT_EQ(dump(), c.expected);
  }
}

// The first blend writes xyz of t1 and the third instruction writes w while keeping t1 for the
// rest. Both use the same sources and words, so one instruction writing all four channels can
// replace the pair. The move to r2.5 between them shows which of the two places the result takes.
TEST_F(VectorSimplificationTest, MergedPairsTakeThePartnersPlace) {
  // The second walk offers each instruction to the pair merger; the merged one moves to its
  // partner's place, after the instruction in between.
  const SimplificationSteps saved = simplificationSteps();
  // The steps live in a table shared beyond this test, so the merger is installed only for this
  // one call, and the saved copy is put back before the results are checked. If it stayed
  // installed, later tests in the same process would run with it too.
  installableSimplificationSteps().mergeWithSoleUser = &mergeWithSoleUser;
  add({"119 t1.xyz:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}, 7});
  add({"1 r2.5 = t4"});
  add({"119 r2.4.w:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}, 15, "t1:w"});
  std::uint32_t copies = 7;
  const std::uint32_t changed = simplifyVectorInstructionsInBlock(state_, block_, &copies);
  installableSimplificationSteps() = saved;
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(dump(), "1 r2.5 = t4 live=15\n119 r2.4:w = t2:w, t3:w {w0=6 w4=18 w5=18} live=15\n");
}

// A blend that passes one value through unchanged becomes a simpler instruction. Adding zero or
// multiplying by ones gives a move if the destination's live channels line up, and a pack if only
// some are written. With y written, x and y live and nothing kept, the copy becomes a pack with
// w0=1, which reads y of t2; with t2 itself kept, x comes from t2 as well and a full move is
// enough.
TEST_F(VectorSimplificationTest, BlendsBecomeMovesPacksAndCopies) {
  struct Case {
    const char* what;
    // For opcode 119 the titles show how the words pair up: w0 and w1 select for the first
    // product, w2 and w3 for the second, and w4 and w5 hold the operations, with 18 for a sum.
    Line blend;
    // These are the return value and the two output counters. A blend can change without counting
    // as a copy: the channel-3 pack of r2.5 and the selector change from 8 and 9 to 5 and 6 both
    // leave copies at 0. Only the copy that turned into a pack asks for a rerun.
    std::uint32_t changed, copies, rerun;
    const char* expected;
  } cases[] = {
      {"adding zero to a temporary", {"119 t1:w = t2:w, #0:w", {0, 0, 1, 1, 18, 18}}, 1, 1, 0,
       "1 t1:w = t2:w live=15\n"},
      {"adding a temporary to zero", {"119 t1:w = #0:w, t2:w", {0, 0, 1, 1, 18, 18}}, 1, 1, 0,
       "1 t1:w = t2:w live=15\n"},
      {"a non-temporary on all channels of a format-2 value stays",
       {"119 t1:p = r2.5:p, #0:p", {0, 0, 1, 1, 18, 18}},
       0, 0, 0, "119 t1:p = r2.5:p, #0:p {w2=1 w3=1 w4=18 w5=18} live=15\n"},
      {"a non-temporary on channel 3 of a format-2 value",
       {"119 t1.w:p = r2.5:p, #0:p", {0, 0, 1, 1, 18, 18}, 8},
       1, 0, 0, "74 t1:p.w = r2.5:p, #0:p {} live=8\n"},
      {"channel-3 selectors on channel 3 alone", {"119 t1.w = t2:w, t3:w", {8, 9, 0, 0, 18, 19}, 8}, 1, 0, 0,
       "119 t1.w = t2:w, t3:w {w0=5 w1=6 w4=18 w5=19} live=8\n"},
      {"a product with ones", {"119 t1:w = t2:w, #0xFFFFFFFF:w", {6, 0, 0, 0, 18, 18}}, 1, 1, 0,
       "1 t1:w = t2:w live=15\n"},
      {"the swapped product is normalised first", {"119 t1:w = #0xFFFFFFFF:w, t2:w", {0, 5, 0, 0, 18, 18}}, 1, 1,
       0, "1 t1:w = t2:w live=15\n"},
      {"a single-channel copy becomes a pack", {"119 t1.y:w = t2:w, #0:w", {0, 0, 1, 0, 18, 18}, 3}, 1, 1, 1,
       "63 t1:w.y = t2:w, #0:w {w0=1} live=3\n"},
      {"a copy keeping its own source is a move",
       {"119 t1.y:w = t2:w, #0:w", {0, 0, 1, 0, 18, 18}, 3, "t2:w"},
       1, 1, 0, "1 t1:w = t2:w live=3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    HwInstruction* blend = add(c.blend);
    // Both counters start at zero for each case, so the expected numbers are what this single call
    // added.
    std::uint32_t copies = 0, rerun = 0;
    EXPECT_EQ(simplifyBlendInstruction(state_, blend, &copies, &rerun), c.changed);
    EXPECT_EQ(copies, c.copies);
    EXPECT_EQ(rerun, c.rerun);
    EXPECT_EQ(dump(), c.expected);
  }
  restart();
  // A pack is not a blend, so the call must raise an internal error. The null counters mean that
  // the opcode has to be rejected before anything is written through them.
  EXPECT_BACKEND_INTERNAL_ERROR(simplifyBlendInstruction(state_, add({"63 t1 = t2:w, t2:w"}), nullptr, nullptr));
  restart();
  // This copies a single channel with another live and nothing kept, as in the pack case of the
  // table, but in format :h. There the call raises an internal error instead of choosing a pack.
  HwInstruction* half = add({"119 t1.x:h = t2:h, #0", {0, 0, 1, 0, 18, 18}, 3});
  std::uint32_t copies = 0, rerun = 0;
  EXPECT_BACKEND_INTERNAL_ERROR(simplifyBlendInstruction(state_, half, &copies, &rerun));
}

// Word 9 multiplies the ones by channel 3 of the other source, so x, y and z all need that one
// channel. The result is a new temporary holding t2 with only channel 3 live, followed by a pack
// whose words 3 and 3 spread it over xyz. Both formats take the same route and differ in the pack
// opcode, 74 for :p and 63 for :w.
TEST_F(VectorSimplificationTest, ProductOfOnesByChannel3SpreadsChannel3ThroughAPack) {
  for (const char* format : {":p", ":w"}) {
    SCOPED_TRACE(format);
    restart();
    const std::string line = std::string("119 t1") + format + " = #0xFFFFFFFF:w, t2" + format;
    HwInstruction* blend = add({line.c_str(), {9, 0, 0, 0, 18, 18}, 7});
    // The text names no channels, so the mask is narrowed to xyz by hand to agree with the live
    // mask of 7.
    blend->writeMasks[0] = 7;
    std::uint32_t copies = 0, rerun = 0;
    EXPECT_EQ(simplifyBlendInstruction(state_, blend, &copies, &rerun), 1u);
    const std::string pack = std::string(format) == ":p" ? "74" : "63";
    // The call allocates its temporary last, so its number is one less than the new count.
    const std::string t = "t" + std::to_string(state_->temporaryCount - 1) + format;
    // The copy of channel 3 that the product became is a move of it.
    EXPECT_EQ(dump(), "1 " + t + " = t2" + format + " live=8\n" + pack + " t1" + format + ".xyz = " + t + ", " + t +
                          " {w0=3 w1=3} live=7\n");
    EXPECT_EQ(copies, 1u);
  }
}

// A pack folds to a move only if the live channels already hold what the move would put there.
// Writing y from y of t2 while x is live fails when nothing is kept, but folds once t2 is the kept
// value, because x then comes from t2 too. In 0x7F7F7F7F the four bytes are equal, so reading
// channel 0 into w still gives the right value.
TEST_F(VectorSimplificationTest, IdentityPacksFoldOnlyWhenEveryChannelCopiesItself) {
  struct Case {
    Line pack;
    std::uint32_t folds;
  } cases[] = {
      {{"63 t1.xy = t2:w, t2:w", {0, 1}, 3}, 1},
      {{"63 t1.xy = t2:w, t3:w", {0, 1}}, 0},     // two operands
      {{"63 t1.xyz = t2:w, t2:w", {0, 1}}, 0},    // three channels
      {{"74 t1.y = t2:p, #0", {1, 0}, 3}, 0},     // channel x live without a kept value
      {{"74 t1.y = t2:p, #0", {1, 0}, 3, "t2:p"}, 1},
      {{"74 t1.w = #0x7F7F7F7F, #0", {0, 0}, 8}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pack.text);
    restart();
    HwInstruction* pack = add(c.pack);
    EXPECT_EQ(foldIdentityPack(state_, pack), c.folds);
    // A folded pack writes all four channels and keeps nothing. Leaving the old narrow mask or the
    // kept value on a move would still tie it to its former partial write.
    if (c.folds != 0) {
      EXPECT_EQ(pack->opcode, 1u);
      EXPECT_EQ(pack->writeMasks[0], 15u);
      // A missing array and an empty first entry both mean that no value is kept.
      EXPECT_EQ(pack->preservedSources == nullptr || pack->preservedSources[0] == nullptr, true);
    }
  }
}

// Three sides pack the same channel of different values and their results meet in a join. The
// sides and the join get new temporaries, and one pack is placed after the join to define t5
// again, so the reader that makes t6 needs no change.
TEST_F(VectorSimplificationTest, UniformPacksSinkBelowTheirJoin) {
  testing::BuiltFunction f = build.buildFunction("entry: a b c; a: join; b: join; c: join; join: exit; exit:",
                                                 true, "g");
  HwBlock* sides[] = {f["a"], f["b"], f["c"]};
  // Side i fills t1, t2 or t3 from t11, t12 or t13. Opcode, word 0 and written channel agree on
  // all three sides, which lets a single pack stand for them below the join.
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::string line = "63 t" + std::to_string(1 + i) + ".y:w = t" + std::to_string(11 + i) + ":w, #0";
    add(sides[i], {line.c_str(), {1, 0}, 2});
  }
  // Only y is joined, matching the y written by the packs; the live mask of 2 says the same.
  add(f["join"], {"3 t5.y:w = t1:w, t2:w, t3:w", {}, 2});
  add(f["join"], {"1 t6:w = t5:w"});
  EXPECT_EQ(sinkPacksBelowJoins(state_), 1u);
  // Four temporaries are new, so with a final count of n they are n-4 to n-1. The expected text is
  // built from these numbers and so depends on the order of allocation.
  const std::uint32_t first = state_->temporaryCount - 4;  // the join's value, then one per side
  const auto t = [](std::uint32_t n) { return "t" + std::to_string(n) + ":w"; };
  for (std::uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(dump(sides[i]), "63 " + t(first + 1 + i) + ".y = t" + std::to_string(11 + i) + ":w, #0 {w0=1} live=2\n");
  EXPECT_EQ(dump(f["join"]), "3 " + t(first) + ".y = " + t(first + 1) + ", " + t(first + 2) + ", " + t(first + 3) +
                                 " live=2\n63 t5:w.y = " + t(first) + ", #0:w {w0=1} live=2\n1 t6:w = t5:w live=15\n");
}

// A :p temporary that merely copies a :w value can be dropped if its readers accept the :w value:
// 84 then becomes 86, and 76 becomes 78. Readers tie values together. The 76 reads both t1 and t3,
// so when another instruction also needs t3 as :p, t1 has to stay as well.
TEST_F(VectorSimplificationTest, Format2TemporariesHoldingByteValuesMoveToFormat3) {
  struct Case {
    const char* what;
    std::vector<Line> lines;
    const char* expected;  // "" : unchanged
  } cases[] = {
      {"a copy read by an unpacking conversion",
       {{"119 t1:p = t2:w, #0", {0, 0, 1, 0, 18, 18}}, {"84 t3 = t1:p"}},
       "86 t3 = t2:w {} live=15\n"},
      {"a pack reading another format-2 value keeps the format",
       {{"119 t1:p = t2:w, #0", {0, 0, 1, 0, 18, 18}}, {"84 t3 = t1:p"}, {"74 t4.xy:p = t1:p, t5:p", {0, 1}, 3}},
       ""},
      {"two values read by one conversion move together",
       {{"119 t1:p = t2:w, #0", {0, 0, 1, 0, 18, 18}},
        {"119 t3:p = t4:w, #0", {0, 0, 1, 0, 18, 18}},
        {"76 t5:h = t1:p, t3:p", {0, 1}}},
       "78 t5:h = t2:w, t4:w {w1=1} live=15\n"},
      {"or not at all",
       {{"119 t1:p = t2:w, #0", {0, 0, 1, 0, 18, 18}},
        {"119 t3:p = t4:w, #0", {0, 0, 1, 0, 18, 18}},
        {"76 t5:h = t1:p, t3:p", {0, 1}},
        {"6 t6 = t3:p, t3:p"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    for (const Line& line : c.lines) add(line);
    // The dump is taken before the call because the text written in a case is not in dump form; an
    // unchanged block is compared with this.
    const std::string before = dump();
    demoteFormat2Temporaries(state_);
    EXPECT_EQ(dump(), *c.expected != 0 ? std::string(c.expected) : before);
  }
}

// Channels xyz of t1 come from a :w value while w comes from t6, and the readers divide the same
// way. The blend reading xyz can therefore take t2 directly, and t1 shrinks to a move of t6 with
// only w live for the pack that keeps it.
TEST_F(VectorSimplificationTest, ACopyPassingOnlyUndemotedChannelsIsSplit) {
  add({"119 t1.xyz:p = t2:w, #0", {0, 0, 1, 0, 18, 18}, 15, "t6:p"});
  add({"119 t9.xyz:w = t1:p, #0", {0, 0, 1, 0, 18, 18}, 7});    // reads channels 0-2
  add({"74 t7.xyz:p = t8:p, t8:p", {0, 1}, 15, "t1:p"});  // keeps channel w of t1
  demoteFormat2Temporaries(state_);
  EXPECT_EQ(dump(), "1 t1:p = t6:p live=8\n119 t9:w.xyz = t2:w, #0 {w2=1 w4=18 w5=18} live=7\n"
                    "74 t7:p.xyz = t8:p, t8:p {w1=1} live=15 keep=t1:p\n");
}

// A product or sum over xyz and a separate value for w are joined into one instruction that writes
// all four channels. A product becomes opcode 122 with the w value as its second source; a sum
// becomes 121 with the w value first. When a product uses channel 3 of t3 as its factor, as in #5
// times t3, t3 must move to the first source and #5 to the last.
TEST_F(VectorSimplificationTest, ProductsAndSumsTakeAChannel3ValueAsThirdSource) {
  struct Case {
    const char* what;
    Line first, second;
    // Nonzero means that the w value is written over the arithmetic result, zero that the
    // arithmetic is written over the w value. In both cases the first argument is the arithmetic
    // instruction.
    std::uint32_t order;
    bool product;
    const char* merged;  // "" : no merge
  } cases[] = {
      {"product, then a channel-3 broadcast over it",
       {"119 t1.xyz:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}, 7},
       {"63 t4.w:w = t5:w, t5:w", {3, 3}, 15, "t1:w"},
       1, true, "122 t4:w = t2:w, t5:w, t3:w {w2=6 w4=4 w6=1 w9=18} live=15"},
      {"product by channel 3 takes its plain register from source 1",
       {"119 t1.xyz:w = #5, t3:w", {9, 0, 0, 0, 18, 18}, 7},
       {"1 t4.w:w = t5:w", {}, 15, "t1:w"},
       1, true, "122 t4:w = t3:w, t5:w, #5 {w2=6 w4=7 w6=1 w9=18} live=15"},
      {"a broadcast of another channel does not merge",
       {"119 t1.xyz:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}, 7},
       {"63 t4.w:w = t5:w, t5:w", {2, 2}, 15, "t1:w"},
       1, true, ""},
      {"a channel-3 value written first, the product over it",
       {"119 t4.xyz:p = t2:p, t3:p", {6, 0, 0, 0, 18, 18}, 15, "t1:p"},
       {"74 t1:p = r2.7:p, r2.7:p", {0, 0}, 15},
       0, true, "122 t4:p = t2:p, r2.7:p, t3:p {w2=6 w4=4 w6=1 w9=18} live=15"},
      {"sum, then a moved channel 3",
       {"119 t1.xyz:w = t2:w, t3:w", {0, 0, 1, 1, 18, 18}, 7},
       {"1 t4.w:w = t5:w", {}, 15, "t1:w"},
       1, false, "121 t4:w = t5:w, t2:w, t3:w {w2=1 w3=1 w5=18 w6=224 w10=1 w12=18} live=15"},
      {"a sum with subtraction does not merge",
       {"119 t1.xyz:w = t2:w, t3:w", {0, 0, 1, 1, 19, 19}, 7},
       {"1 t4.w:w = t5:w", {}, 15, "t1:w"},
       1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    HwInstruction* first = add(c.first);
    HwInstruction* second = add(c.second);
    // A refused merge must leave both instructions as they were, so the text is kept for
    // comparison.
    const std::string before = dump();
    const std::uint32_t merged = c.product ? mergeProductWithChannel3Value(state_, first, second, c.order)
                                           : mergeSumWithChannel3Value(state_, first, second, c.order);
    EXPECT_EQ(merged, *c.merged != 0 ? 1u : 0u);
    if (merged == 0) {
      EXPECT_EQ(dump(), before);
      continue;
    }
    // The merged instruction takes the place of the one whose result the other keeps: the
    // arithmetic for a nonzero order, the w value for zero. Only that line of the dump is
    // compared.
    HwInstruction* target = c.order != 0 ? first : second;
    const std::string text = dump();
    const std::string line = text.substr(c.order != 0 ? 0 : text.find('\n') + 1);
    EXPECT_EQ(line.substr(0, line.find('\n')), c.merged);
    EXPECT_EQ(target->writeMasks[0], 15u);
  }
}

// Rows that differ in one detail show what decides each recogniser. The two-group copy fails when
// words 8 and 9 are exchanged or a (p1) prefix is present. The zero pack needs r6.48 in both
// sources and must leave w unwritten. The channel-3 product needs w as its only channel and a
// register among its sources.
TEST_F(VectorSimplificationTest, BlendAndPackRecognisersFollowTheirTables) {
  struct Case {
    Line inst;
    bool twoGroupCopy, zeroColour, channel3Product, singleSelect;
  } cases[] = {
      {{"120 t1 = t2, t3", {0, 0, 1, 0, 0, 18, 0, 0, 0, 1, 18, 0}}, true, false, false, false},
      {{"225 t1 = t2, t3, t4, t5", {0, 0, 1, 0, 0, 18, 0, 0, 0, 1, 18, 0}}, true, false, false, false},
      {{"120 t1 = t2, t3", {0, 0, 1, 0, 0, 18, 0, 0, 1, 0, 18, 0}}, false, false, false, false},
      {{"(p1) 120 t1 = t2, t3", {0, 0, 1, 0, 0, 18, 0, 0, 0, 1, 18, 0}}, false, false, false, false},
      {{"70 t1.xyz = r6.48, r6.48"}, false, true, false, false},
      {{"71 t1 = r6.48, r6.48"}, false, false, false, false},
      {{"71 t1.xyz = r6.48, #0"}, false, false, false, false},
      {{"119 t1.w = t2, #4", {6, 0, 0, 0, 18, 18}}, false, false, true, false},
      {{"119 t1.w = #4, #5", {6, 0, 0, 0, 18, 18}}, false, false, false, false},
      {{"119 t1.zw = t2, t3", {6, 0, 0, 0, 18, 18}}, false, false, false, false},
      {{"63 t1.z = t2, t3"}, false, false, false, true},
      {{"74 t1.zw = t2, t3"}, false, false, false, false},
      {{"187 t1 = t2"}, false, false, false, true},
      {{"171 t1.x = t2"}, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inst.text);
    restart();
    HwInstruction* inst = add(c.inst);
    EXPECT_EQ(isTwoGroupCopyForm(state_, inst), c.twoGroupCopy);
    EXPECT_EQ(isZeroColourPack(inst, nullptr), c.zeroColour);
    EXPECT_EQ(isChannel3ProductOfRegister(state_, inst), c.channel3Product);
    EXPECT_EQ(isSingleChannelSelect(inst), c.singleSelect);
  }
  // The other instruction's channels do not count.
  restart();
  // On its own this pack fails, as the table shows, because it writes all four channels. The
  // second instruction writes w, which leaves xyz to the pack, so it matches.
  EXPECT_TRUE(isZeroColourPack(add({"71 t1 = r6.48, r6.48"}), add({"63 t2.w = t3, t3"})));

  // All four bytes must be equal: 0x80808081 differs in its lowest byte, and 0xFF is three zero
  // bytes and one of ones.
  const struct {
    std::uint32_t value;
    bool replicated;
  } immediates[] = {{0, true}, {0xFFFFFFFF, true}, {0x80808080, true}, {0x80808081, false}, {0xFF, false}};
  for (const auto& c : immediates) {
    HwArgument argument;
    argument.registerType = REG_IMMEDIATE;
    argument.registerNumber = c.value;
    EXPECT_EQ(isByteReplicatedImmediate(&argument), c.replicated) << c.value;
  }
  HwArgument temporary = build.argument("t1");
  // A temporary is refused whatever its number, since that number is a register and not a value.
  EXPECT_FALSE(isByteReplicatedImmediate(&temporary));

  // A match reports the index of the source that is not the constant, so the caller can use that
  // value alone: 0 for t2, #0 and 1 for #0, t2. Both operations must equal the one asked for, both
  // w2 and w3 must be 1, the format must be :p, and a (p1) prefix prevents the match.
  const struct {
    Line inst;
    std::uint32_t operation, wantOnes;
    std::int32_t other;  // -1: no match
  } sums[] = {
      {{"119 t1:p = t2:p, #0", {0, 0, 1, 1, 23, 23}}, 23, 0, 0},
      {{"119 t1:p = #0, t2:p", {0, 0, 1, 1, 23, 23}}, 23, 0, 1},
      {{"119 t1:p = #0xFFFFFFFF, t2:p", {0, 0, 1, 1, 22, 22}}, 22, 1, 1},
      {{"119 t1:p = #0xFFFFFFFF, t2:p", {0, 0, 1, 1, 22, 22}}, 22, 0, -1},
      {{"119 t1:p = t2:p, #0", {0, 0, 1, 1, 23, 22}}, 23, 0, -1},
      {{"119 t1:w = t2:w, #0", {0, 0, 1, 1, 23, 23}}, 23, 0, -1},
      {{"119 t1:p = t2:p, #0", {0, 0, 1, 0, 23, 23}}, 23, 0, -1},
      {{"(p1) 119 t1:p = t2:p, #0", {0, 0, 1, 1, 23, 23}}, 23, 0, -1},
  };
  for (const auto& c : sums) {
    SCOPED_TRACE(c.inst.text);
    restart();
    // 9 is no valid source index, so a match that forgets to set the output is caught.
    std::uint32_t other = 9;
    const bool match = matchSumWithConstant(state_, add(c.inst), c.operation, c.wantOnes, &other);
    EXPECT_EQ(match, c.other >= 0);
    if (match) {
      EXPECT_EQ(other, static_cast<std::uint32_t>(c.other));
    }
  }

  // The constant for one depends on the conversion's opcode: an immediate with all bits set for 1
  // and 63, and a constant register for the other four. Opcode 74 has no entry and raises an
  // internal error.
  const struct {
    const char* conversion;
    const char* one;
  } ones[] = {{"1 t1 = t2", "#-1:w"},      {"63 t1 = t2, t3", "#-1:w"},    {"70 t1 = t2, t3", "r6.45:h"},
              {"91 t1 = t2, t3", "r6.45:h"}, {"71 t1 = t2, t3", "r6.52"}, {"75 t1 = t2, t3", "r6.52"}};
  for (const auto& c : ones) {
    restart();
    HwArgument one;
    oneConstantForConversion(state_, add({c.conversion}), &one);
    EXPECT_EQ(testing::dumpArgument(one), c.one) << c.conversion;
  }
  HwArgument unused;
  EXPECT_BACKEND_INTERNAL_ERROR(oneConstantForConversion(state_, add({"74 t1 = t2, t3"}), &unused));

  // Exchanging the two sources of a blend changes what a selector refers to, so 5 and 6 trade
  // places, as do 8 and 9, while 0 stays. Selector 4 has no counterpart here and raises an
  // internal error.
  const std::uint32_t selectors[][2] = {{0, 0}, {5, 6}, {6, 5}, {8, 9}, {9, 8}};
  for (const auto& s : selectors) EXPECT_EQ(swapBlendSelector(state_, s[0]), s[1]);
  EXPECT_BACKEND_INTERNAL_ERROR(swapBlendSelector(state_, 4));
}

}  // namespace
}  // namespace vorna
