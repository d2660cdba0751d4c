// Merging an instruction with its sole user: the search for the user, the pairs whose
// user writes channels over the result, and the definitions merged into their reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/AllocatorServices.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionPlacement.h"
#include "machineopt/VectorBlockFixture.h"
#include "machineopt/vector/DefinitionMerging.h"
#include "machineopt/vector/SoleUserMerging.h"

namespace vorna {
namespace {

using testing::Line;

// Merges that make an opcode the encoder has no form for yet leave the pair as it was.
bool encodes(std::uint32_t opcode) { return getOpcodeDescriptor(nullptr, opcode).asmOpcode >= 0; }

// One table row: instructions to put in a block and the dump expected once the first has been
// offered to the merger. The first line must be the definition under test, because runCases offers
// only the block's first instruction.
struct Case {
  // Names the row in a failure's trace. The leading number is only a label: nothing here reads it,
  // and several rows may carry the same one.
  const char* entry;
  // Each line gives the instruction text, its parameter words, its live mask and the value kept in
  // channels it does not write. The mask has x as 1, y as 2, z as 4 and w as 8, so 9 means x and
  // w. The dump shows the mask as live=, the kept value as keep= and the nonzero words as wN=; a
  // line without a mask dumps as live=15.
  std::vector<Line> lines;
  // Must not be null, since runCases reads its first character to tell a refusal from a merge.
  const char* expected;  // "" when nothing merges
  // Checked on every merging row, so a row that leaves it out demands 0. It does not follow from
  // the resulting opcode: rows 6 and 9 of the first table both end as opcode 1, yet row 6 expects
  // 1 and row 9 expects 0.
  std::uint32_t copies = 0;
};

// Holds the steps the tests share: offer an instruction, finish the merge as the caller must, and
// compare dumps of the whole block. Comparing the block rather than one instruction also catches
// changes to neighbours.
class SoleUserMergingTest : public testing::VectorBlockTest {
protected:
  struct Result {
    std::uint32_t merged = 0;
    // Starts at 1 while the other two start at 0. Unless the merger writes 0 here, a reported
    // merge means that the offered instruction now stands for both and the partner has to go.
    std::uint32_t replace = 1;
    std::uint32_t copies = 0;
  };
  // Offers the block's first instruction to the merger and, as the block pass does, puts a
  // merged instruction in its partner's place.
  Result mergeFirst() { return mergeAt(block_->firstInstruction); }
  // Offers any instruction of block_, for tests whose definition is not the first one. On a
  // refusal the block is left exactly as the merger returned it, and partner is not looked at.
  Result mergeAt(HwInstruction* inst) {
    Result result;
    HwInstruction* partner = nullptr;
    result.merged = mergeWithSoleUser(state_, inst, &partner, &result.replace, &result.copies);
    // A merge with replace at 0 has rewritten the instructions where they stand, so both stay
    // linked and nothing is moved or freed. The saturation and select cases in the last test take
    // this path.
    if (result.merged != 0 && result.replace != 0) {
      // The merged instruction goes to the partner's position, not the other way round: it now
      // also reads the partner's other sources, which may be defined between the two.
      removeInstruction(state_, block_, inst);
      insertInstructionBefore(state_, block_, inst, partner);
      // The partner marks the insertion point, so it can be unlinked only after the insertion, and
      // freed only once it is unlinked. A test must not use a pointer to the partner after this;
      // the offered instruction remains valid.
      removeInstruction(state_, block_, partner);
      freeInstruction(state_, partner);
    }
    return result;
  }
  // Each case from a fresh block: the merged pair, or the block unchanged.
  void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.entry);
      restart();
      for (const Line& line : c.lines) add(line);
      // Taken before the merge, so that a refused row can be held to having changed nothing: no
      // operand, parameter word, live mask or instruction order.
      const std::string before = dump();
      const Result result = mergeFirst();
      // A refusal is judged by the merged flag and the unchanged dump alone; replace and copies
      // have no meaning then and are not checked.
      if (*c.expected == 0) {
        EXPECT_EQ(result.merged, 0u);
        EXPECT_EQ(dump(), before);
        continue;
      }
      EXPECT_EQ(result.merged, 1u);
      EXPECT_EQ(result.replace, 1u);
      EXPECT_EQ(result.copies, c.copies);
      EXPECT_EQ(dump(), c.expected);
    }
  }
  // Names the newest temporary, relying on temporaryCount being one past the last number given
  // out: with a count of 101 and ":w" the result is "t101" less one, that is "t100:w". Call it
  // after the merge, since a later allocation would change the answer.
  std::string lastTemporary(const char* format) const {
    return "t" + std::to_string(state_->temporaryCount - 1) + format;
  }
};

// In every row the second instruction names t1 as its kept value, not as a source: it writes some
// channels and lets the others through from the first. The merged instruction has to produce both
// sets of channels at once.
TEST_F(SoleUserMergingTest, ComplementaryWritesBecomeOneInstruction) {
  // In row 1, x comes from channel 0 of t2 and w from channel 3 of t3. The merged pack reads both
  // registers, the second word 3 moves to w1 as the selector of slot 1, and the mask is 1 + 8 = 9.
  // In the first row labelled 2, z asks for channel 0 of t2, which x already uses, so two slots
  // suffice; the next row asks for t4, a third value, and is refused.
  const std::vector<Case> cases = {
      {"1: two packs of one channel each",
       {{"74 t1.x:p = t2:p, #0", {0, 0}, 1}, {"74 r2.4.w:p = t3:p, #0", {3, 0}, 9, "t1:p"}},
       "74 r2.4:p.xw = t2:p, t3:p {w1=3} live=9\n"},
      {"2: three channels fill both slots",
       {{"63 t1.xy:w = t2:w, t3:w", {0, 1}, 3}, {"63 r2.4.z:w = t2:w, #0", {0, 0}, 7, "t1:w"}},
       "63 r2.4:w = t2:w, t3:w {w1=1} live=7\n"},
      {"2: a slot asked for two values stays apart",
       {{"63 t1.xy:w = t2:w, t3:w", {0, 1}, 3}, {"63 r2.4.z:w = t4:w, #0", {0, 0}, 7, "t1:w"}},
       ""},
      {"2: a byte conversion takes the kept fourth channel as the 1.0 constant",
       {{"71 t1.x:w = t3, #0", {0, 0, 1}, 1, "#4278190080"}, {"71 r2.4.yz:w = r6.52, t3", {0, 0, 1}, 15, "t1:w"}},
       "71 r2.4:w = t3, r6.52 {w2=1} live=15\n"},
      {"3: two swizzled conversions of one vector",
       {{"188 t1.xy:w = t2", {0}, 3}, {"188 r2.4.y:w = t2", {0x249}, 3, "t1:w"}},
       "188 r2.4:w.xy = t2, -, -, -, - {w0=8 w1=-1 w2=-1 w3=-1 w12=-1 w13=-1 w14=-1 w15=-1 w22=1 w24=-1 "
       "w25=4 w46=-1} live=3\n"},
      {"4: half conversions of channels 0-1 and 2-3",
       {{"76 t1.xy:h = t2:p, #0", {2, 0}, 3}, {"76 r2.4.zw:h = t3:p, #0", {1, 0}, 15, "t1:h"}},
       "76 r2.4:h = t2:p, t3:p {w0=2 w1=1} live=15\n"},
      {"4: the high pair first",
       {{"78 t1.zw:h = t2:w, #0", {3, 0}, 12}, {"78 r2.4.xy:h = t3:w, #0", {1, 0}, 15, "t1:h"}},
       "78 r2.4:h = t3:w, t2:w {w0=1 w1=3} live=15\n"},
      {"4: pairs that do not split at channel 2 stay apart",
       {{"76 t1.x:h = t2:p, #0", {2, 0}, 1}, {"76 r2.4.zw:h = t3:p, #0", {1, 0}, 13, "t1:h"}},
       ""},
      {"5: a zero pack and a byte conversion",
       {{"63 t1.x:w = #0, #0", {0, 0}, 1}, {"71 r2.4.y:w = t3, #0", {0, 0, 1}, 3, "t1:w"}},
       "71 r2.4:w.xy = #0, t3 {w2=1} live=3\n"},
      {"5: the ones of a pack become the 1.0 of the conversion's format",
       {{"63 t1.x:w = #4294967295:w, #0", {0, 0}, 1}, {"71 r2.4.y:w = t3, #0", {0, 0, 1}, 3, "t1:w"}},
       "71 r2.4:w.xy = r6.52, t3 {w2=1} live=3\n"},
      {"6: a pack repeating the move's channel", {{"1 t1:w = t2:w"}, {"63 r2.4.y:w = t2:w, #0", {1, 0}, 15, "t1:w"}},
       "1 r2.4:w = t2:w live=15\n", 1},
      {"7: a move of one live channel under a pack",
       {{"1 t1:w = t2:w", {}, 1}, {"63 r2.4.y:w = t3:w, #0", {2, 0}, 3, "t1:w"}},
       "63 r2.4:w.xy = t2:w, t3:w {w1=2} live=3\n"},
      {"8: a move under a conversion of 1.0",
       {{"1 t1:w = t2:w", {}, 1}, {"71 r2.4.y:w = r6.52, #0", {0, 0, 1}, 3, "t1:w"}},
       "63 r2.4:w.xy = t2:w, #-1:w {} live=3\n"},
      {"9: packs that copy one register channel for channel",
       {{"63 t1.xz:w = t2:w, t2:w", {0, 2}, 5}, {"63 r2.4.y:w = t2:w, #0", {1, 0}, 7, "t1:w"}},
       "1 r2.4:w = t2:w live=7\n"},
      {"10: one blend on two channel groups",
       {{"119 t1.xyz:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}, 7},
        {"119 r2.4.w:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}, 15, "t1:w"}},
       "119 r2.4:w = t2:w, t3:w {w0=6 w4=18 w5=18} live=15\n"},
      {"11: one product with exchanged sources",
       {{"119 t1.xyz:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}, 7},
        {"119 r2.4.w:w = t3:w, t2:w", {6, 0, 0, 0, 18, 18}, 15, "t1:w"}},
       "119 r2.4:w = t2:w, t3:w {w0=6 w4=18 w5=18} live=15\n"},
      {"12: colour and channel-3 blends of one source each",
       {{"119 t1.xyz:w = t2:w, #0", {0, 0, 1, 0, 19, 18}, 7},
        {"119 r2.4.w:w = t3:w, #0", {5, 0, 0, 0, 18, 23}, 15, "t1:w"}},
       "120 r2.4:w = t2:w, t3:w {w2=1 w5=19 w7=6 w10=23} live=15\n"},
      {"12: a channel-3 subtraction does not move to source 1",
       {{"119 t1.xyz:w = t2:w, #0", {0, 0, 1, 0, 19, 18}, 7},
        {"119 r2.4.w:w = t3:w, #0", {5, 0, 0, 0, 18, 19}, 15, "t1:w"}},
       ""},
      {"13: blends of the same two registers, exchanged for channel 3",
       {{"119 t1.xyz:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}, 7},
        {"119 r2.4.w:w = t3:w, t2:w", {5, 6, 0, 1, 18, 22}, 15, "t1:w"}},
       "120 r2.4:w = t2:w, t3:w {w0=6 w5=18 w6=8 w7=9 w8=1 w10=22} live=15\n"},
      {"14: channel 3 of the blend's source on top",
       {{"119 t1.xyz:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}, 7}, {"63 r2.4.w:w = t3:w, #0", {3, 0}, 15, "t1:w"}},
       "120 r2.4:w = t2:w, t3:w {w0=6 w5=18 w9=1 w10=18} live=15\n"},
      {"15: a colour move and a channel-3 copy",
       {{"1 t1:w = t2:w", {}, 7}, {"63 r2.4.w:w = t3:w, #0", {3, 0}, 15, "t1:w"}},
       "120 r2.4:w = t2:w, t3:w {w2=1 w5=18 w9=1 w10=18} live=15\n"},
      {"16: a move with a channel-3 blend on top",
       {{"1 t1:w = t2:w", {}, 15}, {"119 r2.4.w:w = t3:w, #0", {5, 0, 0, 0, 18, 18}, 15, "t1:w"}},
       "120 r2.4:w = t2:w, t3:w {w2=1 w5=18 w7=6 w10=18} live=15\n"},
      {"16: a move with a colour blend on top",
       {{"1 t1:w = t2:w", {}, 15}, {"119 r2.4.xyz:w = t3:w, #0", {5, 0, 1, 0, 19, 18}, 15, "t1:w"}},
       "120 r2.4:w = t3:w, t2:w {w0=5 w2=1 w5=19 w9=1 w10=18} live=15\n"},
      {"17: a pack and a single-channel copy",
       {{"63 t1.x:w = t2:w, #0", {1, 0}, 1}, {"119 r2.4.z:w = t3:w, #0", {0, 0, 1, 0, 18, 18}, 5, "t1:w"}},
       "63 r2.4:w.xz = t2:w, t3:w {w0=1 w1=2} live=5\n"},
      {"18: a product with a channel-3 value",
       {{"119 t1.xyz:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}, 7}, {"63 r2.4.w:w = t4:w, #0", {3, 0}, 15, "t1:w"}},
       "122 r2.4:w = t2:w, t4:w, t3:w {w2=6 w4=4 w6=1 w9=18} live=15\n"},
      {"19: colour and channel-3 products sharing an operand",
       {{"119 t1.xyz:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}, 7},
        {"119 r2.4.w:w = t4:w, t2:w", {6, 0, 0, 0, 18, 18}, 15, "t1:w"}},
       "121 r2.4:w = t3:w, t2:w, t4:w {w0=4 w5=18 w6=222 w7=9 w12=18} live=15\n"},
      {"20: a sum with a channel-3 value",
       {{"119 t1.xyz:w = t2:w, t3:w", {0, 0, 1, 1, 18, 18}, 7}, {"63 r2.4.w:w = t4:w, #0", {3, 0}, 15, "t1:w"}},
       "121 r2.4:w = t4:w, t2:w, t3:w {w2=1 w3=1 w5=18 w6=224 w10=1 w12=18} live=15\n"},
      {"21: a channel-3 product under zero colour",
       {{"119 t1.w:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}, 8}, {"71 r2.4.xyz:w = r6.48, r6.48", {}, 15, "t1:w"}},
       "121 r2.4:w = t2:w, #0:w, t3:w {w2=1 w5=18 w6=224 w8=9 w12=18} live=15\n"},
      {"22: a conversion whose other channels a copy fills",
       {{"71 t1.xy:w = t2, t3", {0, 0, 1}, 3}, {"119 r2.4.zw:w = t4:w, #0", {0, 0, 1, 0, 18, 18}, 15, "t1:w"}},
       "71 r2.4:w.xy = t2, t3 {w2=1} live=15 keep=t4:w\n"},
  };
  runCases(cases);
}

// The rows start from the pair that merges as row 1 of the previous test and change one thing
// each: a second reader, an overwritten x, or a predicate on either instruction. A refusal can
// therefore be put down to that change.
TEST_F(SoleUserMergingTest, OnlyASoleUserInTheSameBlockMerges) {
  const std::vector<Case> cases = {
      {"two users",
       {{"74 t1.x:p = t2:p, #0", {0, 0}, 1},
        {"74 r2.4.w:p = t3:p, #0", {3, 0}, 9, "t1:p"},
        {"74 r2.5.w:p = t3:p, #0", {3, 0}, 9, "t1:p"}},
       ""},
      {"a user writing every channel of the result",
       {{"74 t1.x:p = t2:p, #0", {0, 0}, 1}, {"74 r2.4.x:p = t3:p, #0", {3, 0}, 9, "t1:p"}},
       ""},
      {"a predicated user", {{"74 t1.x:p = t2:p, #0", {0, 0}, 1}, {"(p1) 74 r2.4.w:p = t3:p, #0", {3, 0}, 9, "t1:p"}},
       ""},
      {"a predicated instruction", {{"(p1) 74 t1.x:p = t2:p, #0", {0, 0}, 1}, {"74 r2.4.w:p = t3:p, #0", {3, 0}, 9, "t1:p"}},
       ""},
  };
  runCases(cases);

  restart();
  // The same mergeable pair once more, but with the reader in another block. There is still
  // exactly one user, so only its position can cause the refusal.
  HwBlock* exit = function_["exit"];
  add({"74 t1.x:p = t2:p, #0", {0, 0}, 1});
  add(exit, {"74 r2.4.w:p = t3:p, #0", {3, 0}, 9, "t1:p"});
  EXPECT_EQ(mergeFirst().merged, 0u);
}

// Here the second instruction reads t1 as a source, so the definition's operation has to be folded
// into the reader's instead of being placed beside it. Selectors, formats and channel masks must
// be carried through both.
TEST_F(SoleUserMergingTest, DefinitionsMergeIntoTheirReader) {
  // Selectors are composed through the pair. In row 2, t1.y holds channel 3 of t2 and both slots
  // of the reader select channel 1 of t1, which is y; the merged pack therefore selects channel 3
  // of t2 twice, w0=3 and w1=3, and needs no conversion.
  const std::vector<Case> cases = {
      {"1: a byte unpacked and packed again",
       {{"86 t1.x = t2:w", {2, 0, 1}, 1}, {"71 r2.4.x:w = t1, #0", {0, 0, 1}, 1}},
       "63 r2.4:w.x = t2:w, #0:w {w0=2} live=1\n"},
      {"2: a format-2 channel unpacked and packed again into two channels",
       {{"84 t1.y = t2:p", {3, 0, 1}, 2}, {"75 r2.4.xw:p = t1, t1", {1, 1, 1}, 9}},
       "74 r2.4:p.xw = t2:p, t2:p {w0=3 w1=3} live=9\n"},
      {"3: a half pair split and joined in order",
       {{"91 t1.yz:p = t3:h, t3:h", {2, 0, 1}, 6}, {"76 r2.4:h = t1:p, t1:p", {2, 1, 1}, 15}},
       "1 r2.4:h = t3:h live=15\n", 1},
      {"5: a three-source blend writes the narrowing copy's register",
       {{"121 t1:p = t2:p, t3:p, t4:p", {4, 0, 0, 0, 0, 18, 224, 0, 9, 0, 0, 0, 18}},
        {"119 r2.4:w = t1:p, #0", {0, 0, 1, 0, 18, 18}}},
       "121 r2.4:w = t2:p, t3:p, t4:p {w0=4 w5=18 w6=224 w8=9 w12=18} live=15\n"},
      {"5: a blend takes the copy's channels",
       {{"119 t1:p = t2:p, t3:p", {6, 0, 0, 0, 18, 18}}, {"119 r2.4.xyz:w = t1:p, #0", {0, 0, 1, 0, 18, 18}, 7}},
       "119 r2.4:w.xyz = t2:p, t3:p {w0=6 w4=18 w5=18} live=7\n"},
      {"6: a product added to a register",
       {{"119 t1:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}}, {"119 r2.4:w = t4:w, t1:w", {0, 0, 1, 1, 18, 18}}},
       encodes(HwOpcode::OPCODE_123_UNNAMED) && encodes(HwOpcode::OPCODE_228_UNNAMED)
           ? "123 r2.4:w = t4:w, t2:w, t3:w {w0=4 w1=5 w2=6 w3=7 w11=1} live=15\n"
           : "121 r2.4:w = t3:w, t4:w, t2:w {w1=4 w2=1 w5=18 w6=222 w8=7 w9=1 w12=18} live=15\n"},
      {"7: a product subtracted from a register",
       {{"119 t1:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}}, {"119 r2.4:w = t4:w, t1:w", {0, 0, 1, 1, 19, 19}}},
       "121 r2.4:w = t3:w, t4:w, t2:w {w1=4 w2=1 w5=19 w6=222 w8=7 w9=1 w12=19} live=15\n"},
      {"7: a product added to an immediate",
       {{"119 t1:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}}, {"119 r2.4:w = t1:w, #5", {0, 0, 1, 1, 18, 18}}},
       "121 r2.4:w = t2:w, t3:w, #5 {w0=4 w3=1 w5=18 w6=222 w7=7 w10=1 w12=18} live=15\n"},
      {"8: a product added to itself",
       {{"119 t1:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}}, {"119 r2.4:w = t1:w, t1:w", {0, 0, 1, 1, 18, 18}}},
       "119 r2.4:w = t2:w, t3:w {w0=6 w1=5 w4=18 w5=18} live=15\n"},
      {"10: an assembly copied into a format-3 register",
       {{"92 t1:p = t2:p, r2.5"}, {"119 r2.4:w = t1:p, #0", {0, 0, 1, 0, 18, 18}}},
       "120 r2.4:w = t2:p, r2.5 {w2=1 w5=18 w9=1 w10=18} live=15\n"},
      {"11: an assembly multiplied by a register",
       {{"92 t1:p = t2:p, r2.5"}, {"119 r2.4:w = t1:p, t3:w", {6, 0, 0, 0, 18, 18}}},
       "121 r2.4:w = t3:w, t2:p, r2.5 {w0=4 w5=18 w6=224 w8=9 w12=18} live=15\n"},
      {"12: a two-group copy multiplied by a register",
       {{"120 t1:w = t2:w, t3:w", {0, 0, 1, 0, 0, 18, 0, 0, 0, 1, 18, 0}},
        {"119 r2.4:w = t1:w, t4:w", {6, 0, 0, 0, 18, 18}}},
       "121 r2.4:w = t2:w, t4:w, t3:w {w0=4 w5=18 w6=222 w7=9 w12=18} live=15\n"},
      {"13: a colour blend under a two-group copy",
       {{"119 t1.xyz:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}, 7},
        {"120 r2.4:w = t1:w, t3:w", {0, 0, 1, 0, 0, 18, 0, 0, 0, 1, 18, 0}}},
       "120 r2.4:w = t2:w, t3:w {w0=6 w5=18 w9=1 w10=18} live=15\n"},
      {"13: a channel-3 blend under a two-group copy",
       {{"119 t1.w:w = t2:w, t3:w", {5, 0, 0, 0, 18, 18}, 8},
        {"120 r2.4:w = t2:w, t1:w", {0, 0, 1, 0, 0, 18, 0, 0, 0, 1, 18, 0}}},
       "120 r2.4:w = t2:w, t3:w {w2=1 w5=18 w6=8 w10=18} live=15\n"},
      {"15: a conversion copied over a kept 1.0 channel",
       {{"71 t1.x:w = t2, #0", {0, 0, 1}, 1}, {"119 r2.4.xyz:w = t1:w, #0", {0, 0, 1, 0, 18, 18}, 15, "#4278190080"}},
       "71 r2.4:w.xw = t2, r6.52 {w2=1} live=15\n"},
      {"17: a colour product copied over a kept channel 3",
       {{"119 t1.xyz:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}, 7},
        {"119 r2.4.xyz:w = t1:w, #0", {0, 0, 1, 0, 18, 18}, 15, "t4:w"}},
       "122 r2.4:w = t2:w, t4:w, t3:w {w2=6 w4=4 w6=1 w9=18} live=15\n"},
      {"18: a product of a value whose channel 3 a pack replaced",
       {{"63 t1.w:w = t2:w, #0", {3, 0}, 15, "t3:w"}, {"119 r2.4:w = t1:w, t4:w", {6, 0, 0, 0, 18, 18}}},
       "121 r2.4:w = t4:w, t3:w, t2:w {w0=4 w5=18 w6=224 w8=9 w12=18} live=15\n"},
      {"19: a product whose channel 3 a three-source product took",
       {{"119 t1:w = t2:w, t3:w", {6, 0, 0, 0, 18, 18}},
        {"122 r2.4:w = t2:w, t1:w, t3:w", {0, 0, 6, 0, 4, 0, 1, 0, 0, 18}}},
       "119 r2.4:w = t2:w, t3:w {w0=6 w4=18 w5=18} live=15\n"},
      {"20: a conversion packed with 1.0",
       {{"71 t1.x:w = t2, #0", {0, 0, 1}, 1}, {"63 r2.4.xz:w = t1:w, #4294967295:w", {0, 0}, 5}},
       "71 r2.4:w.xz = t2, r6.52 {w2=1} live=5\n"},
  };
  // The text expected of row 6 was settled when the table was built. Opcode 123 is expected only
  // if both opcodes tested there have an encoder form; otherwise the same sum is expected as
  // opcode 121.
  runCases(cases);
}

// The dot product's operand is built in two steps, t5 giving y and z and t4 adding x while keeping
// t5. The merger has to look back through both definitions to reach t6 and t7, besides looking
// forward to the half pack that reads the result.
TEST_F(SoleUserMergingTest, TheSquaredLengthOfThreeHalvesIsComputedOnTheHalves) {
  // 4: t4 = (b, a, c) from three halves, its dot product with itself read as a half pair.
  add({"91 t5.yz:p = t6:h, t6:h", {0, 2, 1}, 6});
  add({"91 t4.x:p = t7:h, #0", {0, 0, 1}, 7, "t5:p"});
  // The pointer is kept because the dot product is the third instruction, and mergeFirst would
  // offer the definition of t5 instead.
  HwInstruction* dot = add({"129 t1:p = t4:p, t4:p", {0, 3, 0}});
  add({"76 r2.4.xy:h = t1:p, t8:p", {0, 0, 1}, 3});
  const std::string unmerged = dump();
  const Result result = mergeAt(dot);
  // The rewrite needs both opcodes. If either has no encoder form, the pair must be refused before
  // anything is created or changed, which the comparison in the other branch checks.
  if (encodes(HwOpcode::OPCODE_11_UNNAMED) && encodes(HwOpcode::PACK_WITH_ZERO)) {
    EXPECT_EQ(result.merged, 1u);
    EXPECT_EQ(result.replace, 1u);
    // Two temporaries are made: the partial sum first and then the total that reads it, so the
    // partial one is second from the end.
    const std::string partial = "t" + std::to_string(state_->temporaryCount - 2);
    const std::string sum = lastTemporary("");
    // The instructions that assembled t5 and t4 are still expected, although the new sequence
    // reads t6 and t7 directly. The merge replaces only the dot product and its reader.
    EXPECT_EQ(dump(), "91 t5:p.yz = t6:h, t6:h {w1=2 w2=1} live=6\n"
                      "91 t4:p.x = t7:h, #0 {w2=1} live=7 keep=t5:p\n"
                      "11 " + partial + " = t6:h, t7:h, t7:h {} live=15\n"
                      "9 " + sum + " = t6:h, t6:h, " + partial + " {w2=2 w5=2} live=15\n"
                      "83 r2.4:h.xy = " + sum + ", t8:p {} live=3\n");
  } else {
    EXPECT_EQ(result.merged, 0u);
    EXPECT_EQ(dump(), unmerged);
  }

  // The assembled vector must start from the halves: a channel 0 written from elsewhere
  // leaves the pair alone.
  restart();
  add({"91 t5.yz:p = t6:h, t6:h", {0, 2, 1}, 6});
  // The only line that differs from the first arrangement: opcode 74 takes x from t7 in format p,
  // where opcode 91 read a half. One channel without a half behind it is enough to refuse,
  // whatever the encoder can do, so no check of the opcodes is needed here.
  add({"74 t4.x:p = t7:p, #0", {2, 0}, 7, "t5:p"});
  // Taken again after the restart, because the earlier pointer belongs to the previous block.
  dot = add({"129 t1:p = t4:p, t4:p", {0, 3, 0}});
  add({"76 r2.4.xy:h = t1:p, t8:p", {0, 0, 1}, 3});
  const std::string before = dump();
  EXPECT_EQ(mergeAt(dot).merged, 0u);
  EXPECT_EQ(dump(), before);
}

// The known constant buffer as the merger sees it: t3 and t5 hold 2.0 in every channel.
std::uint32_t holdsTwo(BackendState*, const HwArgument* argument, std::uint32_t, float value) {
  const std::uint32_t n = argument->registerNumber;
  // The channel argument is ignored, so the answer holds for all channels. t3 and t5 are the
  // multipliers of the opcode 121 instruction below; any other register or value is reported as
  // unknown.
  return argument->registerType == REG_TEMPORARY && (n == 3 || n == 5) && value == 2.0f ? 1u : 0u;
}

// The pair computes 2 x t2 - 1. Instead of computing it, the merger can leave a plain copy of t2
// and let each reader apply the expansion, which works only if every reader has an expanding form
// and the factor is known to be 2.0.
TEST_F(SoleUserMergingTest, ADoubledByteLessOneIsExpandedByItsReaders) {
  AllocatorServices services{};
  services.knownBufferValue = &holdsTwo;
  services.effectiveRegisterType = [](BackendState*, const HwInstruction*, std::uint32_t type, std::uint32_t) {
    return type;
  };
  // Copied once both callbacks are set, so the two sets differ only in the missing buffer lookup
  // and the last refusal below tests just that.
  AllocatorServices unknown = services;
  unknown.knownBufferValue = nullptr;
  // t4 = 2 x t2 - 1, the doubling a three-source blend by 2.0 in both channel groups.
  const std::vector<Line> pair = {{"121 t1:p = t2:w, t3:p, t5:p", {4, 0, 0, 0, 0, 18, 224, 0, 9, 0, 0, 0, 18}},
                                  {"119 t4:p = t1:p, #4294967295:w", {0, 0, 1, 1, 19, 19}}};
  // 9: every reader converts the result and can expand the byte value itself.
  state_->allocatorServices = &services;
  for (const Line& line : pair) add(line);
  // Three shapes of reader: a single channel, two channels of the same value, and a pack whose
  // second slot is an unused zero. All of them must accept the expansion, as the pair disappears
  // for all at once.
  add({"84 r2.4 = t4:p", {2}});
  add({"76 r2.5:h = t4:p, t4:p", {0, 1}});
  add({"76 r2.6.xy:h = t4:p, #0", {3, 0}, 3});
  const std::string unmerged = dump();
  const Result result = mergeFirst();
  if (encodes(HwOpcode::OPCODE_77_UNNAMED) && encodes(HwOpcode::OPCODE_85_UNNAMED)) {
    EXPECT_EQ(result.merged, 1u);
    EXPECT_EQ(result.replace, 1u);
    EXPECT_EQ(result.copies, 1u);
    const std::string t = lastTemporary(":w");
    // The five instructions become four. Opcode 84 turns into 85 and 76 into 77, with the
    // selectors kept: 2, then 0 and 1, then 3. In the last reader the zero in the second slot is
    // replaced by the temporary too.
    EXPECT_EQ(dump(), "1 " + t + " = t2:w live=15\n85 r2.4 = " + t + " {w0=2} live=15\n77 r2.5:h = " + t + ", " + t +
                          " {w1=1} live=15\n77 r2.6:h.xy = " + t + ", " + t + " {w0=3} live=3\n");
  } else {
    EXPECT_EQ(result.merged, 0u);
    EXPECT_EQ(dump(), unmerged);
  }

  // Each row puts one reader in place of the three above and breaks one condition. These must fail
  // with or without the encoder forms, so the result does not depend on them.
  struct Refusal {
    const char* what;
    const AllocatorServices* services;
    Line reader;
  } refusals[] = {
      {"a reader that is no conversion", &services, {"119 r2.4:p = t4:p, t6:p", {6, 0, 0, 0, 18, 18}}},
      {"a half conversion reading another value too", &services, {"76 r2.5:h = t4:p, t6:p"}},
      {"no known 2.0", &unknown, {"84 r2.4 = t4:p", {2}}},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    restart();
    state_->allocatorServices = r.services;
    for (const Line& line : pair) add(line);
    add(r.reader);
    const std::string before = dump();
    EXPECT_EQ(mergeFirst().merged, 0u);
    EXPECT_EQ(dump(), before);
  }

  // Rewriting a reader the test refused is a broken invariant.
  restart();
  HwInstruction* value = add({"119 t4:p = t1:p, #4294967295:w", {0, 0, 1, 1, 19, 19}});
  add({"119 r2.4:p = t4:p, t5:p", {6, 0, 0, 0, 18, 18}});
  HwArgument replacement = build.argument("t9:w");
  // With 1 as the last argument the call only asks whether all readers can be rewritten, and
  // answers 0 because the product is no conversion. With 0 it rewrites, and the same reader then
  // stops the back end, so a caller has to ask first.
  EXPECT_EQ(rewriteAllUsesAsSignedExpansion(state_, value, &replacement, 1), 0u);
  EXPECT_BACKEND_INTERNAL_ERROR(rewriteAllUsesAsSignedExpansion(state_, value, &replacement, 0));
}

// These cases change the block without leaving one instruction in place of two, so they check the
// flags and the text one by one rather than through runCases.
TEST_F(SoleUserMergingTest, RewritesThatKeepBothInstructions) {
  // 5: a copy keeping channels of its own hands the blend a format-3 temporary.
  add({"121 t1:p = t2:p, t3:p, t4:p", {4, 0, 0, 0, 0, 18, 224, 0, 9, 0, 0, 0, 18}});
  // Without a kept value this pair merges outright in the previous table. Here w must come from
  // r2.6, so the blend cannot write r2.4 itself and the copy has to stay.
  add({"119 r2.4.xyz:w = t1:p, #0", {0, 0, 1, 0, 18, 18}, 15, "r2.6:w"});
  Result result = mergeFirst();
  // A result of 0 does not promise an untouched block: the blend now writes a new format w
  // temporary and the copy reads it. Only the number of instructions is unchanged.
  EXPECT_EQ(result.merged, 0u);
  const std::string t = lastTemporary(":w");
  EXPECT_EQ(dump(), "121 " + t + " = t2:p, t3:p, t4:p {w0=4 w5=18 w6=224 w8=9 w12=18} live=15\n" +
                        "119 r2.4:w.xyz = " + t + ", #0 {w2=1 w4=18 w5=18} live=15 keep=r2.6:w\n");

  // 14: maximum with zero, then minimum with ones, is a saturating round trip.
  restart();
  add({"119 t1:p = t2:p, #0", {0, 0, 1, 1, 23, 23}});
  add({"119 r2.4:p = t1:p, #4294967295:w", {0, 0, 1, 1, 22, 22}});
  result = mergeFirst();
  EXPECT_EQ(result.merged, 1u);
  // Both instructions survive as copies, one into a format w temporary and one back to format p,
  // so mergeAt must not free the second.
  EXPECT_EQ(result.replace, 0u);
  const std::string u = lastTemporary(":w");
  EXPECT_EQ(dump(), "119 " + u + " = t2:p, #0:w {w2=1 w4=18 w5=18} live=15\n" + "119 r2.4:p = " + u +
                        ", #0:w {w2=1 w4=18 w5=18} live=15\n");

  // 16: a test of two selects reads the channel they select.
  restart();
  add({"63 t1.y:w = t2:w, #0", {2, 0}, 2});
  add({"63 t3.x:w = t4:w, #0", {1, 0}, 1});
  add({"27 p1 = t1:w, t3:w", {0, 0, 0, 0, 1}});
  result = mergeFirst();
  EXPECT_EQ(result.merged, 1u);
  EXPECT_EQ(result.replace, 0u);
  // Both selects now write z, mask 4, and the test's w4 goes from 1 to 2 to read it there. The
  // source selectors 2 and 1 stay as they were. The definition of t3 changes as well, so a merge
  // can alter an instruction that is neither the offered one nor its user.
  EXPECT_EQ(dump(), "63 t1:w.z = t2:w, #0 {w0=2} live=4\n63 t3:w.z = t4:w, #0 {w0=1} live=4\n"
                    "27 p1 = t1:w, t3:w {w4=2} live=15\n");
}

}  // namespace
}  // namespace vorna
