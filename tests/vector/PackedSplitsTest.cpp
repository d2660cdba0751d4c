// Splitting packed results of the two-selector blends into one-selector blends.
#include <gtest/gtest.h>

#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/VectorTestKit.h"
#include "vector/passes/PackedSplits.h"

namespace vorna {
namespace {

class PackedSplitsTest : public testing::VectorTest {
protected:
  // The blend with its parameter words and live mask, alone in a block; the block after
  // the split with the blend removed.
  std::string split(const std::string& line, std::initializer_list<std::uint32_t> params, std::uint32_t live,
                    const char* preserved = nullptr) {
    testing::BuiltFunction f = build.buildFunction("entry: exit; exit:", true, numbered("f", counter_++).c_str());
    HwInstruction* inst = build(line);
    std::uint32_t w = 0;
    for (std::uint32_t value : params) paramWords(inst)[w++] = value;
    inst->liveMasks[0] = live;
    if (preserved != nullptr) {
      const HwArgument old = build.argument(preserved);
      setPreservedSource(state_, inst, 0, &old);
    }
    appendInstruction(state_, f["entry"], inst);
    if (inst->opcode == 120) splitPackedOpcode120(state_, inst);
    else splitPackedOpcode123(state_, inst);
    removeInstruction(state_, f["entry"], inst);
    std::string out;
    for (HwInstruction* i = f["entry"]->firstInstruction; i; i = i->blockNext)
    {
      out += testing::dumpInstruction(i, true);
      if (i->preservedSources != nullptr && i->preservedSources[0] != nullptr)
        out.append(" <- ").append(testing::dumpArgument(*i->preservedSources[0]));
      out.append(" live=").append(std::to_string(i->liveMasks[0])).append("\n");
    }
    return out;
  }
  static std::string numbered(const char* prefix, int n) { return std::string(prefix).append(std::to_string(n)); }
  int counter_ = 0;
};

TEST_F(PackedSplitsTest, Opcode120) {
  state_->temporaryCount = 100;
  // Colour and alpha select alike: one blend writing every live channel.
  EXPECT_EQ(split("120 t1:p = t2:p, t3:p", {1, 2, 3, 0, 0, 18, 1, 2, 3, 0, 19, 0}, 9),
            "119 t1:p.xw = t2:p, t3:p {w0=1 w1=2 w2=3 w4=18 w5=19} live=9\n");
  // Different selectors, live x and w: the colour part writes a new packed temporary that
  // the alpha part keeps; the colour part stays live where the alpha part passes through.
  EXPECT_EQ(split("120 t1:p = t2:p, t3:p", {1, 2, 3, 0, 0, 18, 4, 5, 6, 0, 19, 0}, 9),
            "119 t100:p.x = t2:p, t3:p {w0=1 w1=2 w2=3 w4=18 w5=19} live=1\n"
            "119 t1:p.w = t2:p, t3:p {w0=4 w1=5 w2=6 w4=18 w5=19} <- t100:p live=9\n");
  // Predicated, every live channel passes through the alpha part; both keep the predicate
  // and the first takes the old preserved source.
  EXPECT_EQ(split("(p1) 120 t1:p = t2:p, t3:p", {1, 2, 3, 0, 0, 18, 4, 5, 6, 0, 19, 0}, 9, "t9:p"),
            "(p1) 119 t101:p.x = t2:p, t3:p {w0=1 w1=2 w2=3 w4=18 w5=19} <- t9:p live=9\n"
            "(p1) 119 t1:p.w = t2:p, t3:p {w0=4 w1=5 w2=6 w4=18 w5=19} <- t101:p live=9\n");
  // A combine step on both parts makes one combined source 0 for both.
  EXPECT_EQ(split("120 t1:p = t2:p, t3:p", {1, 2, 3, 0, 1, 18, 4, 5, 6, 0, 19, 1}, 12),
            "119 t102:p = r6.112:w, t2:p {w2=1 w3=1 w4=19 w5=19} live=15\n"
            "119 t103:p.z = t102:p, t3:p {w0=1 w1=2 w2=3 w4=18 w5=19} live=4\n"
            "119 t1:p.w = t102:p, t3:p {w0=4 w1=5 w2=6 w4=18 w5=19} <- t103:p live=12\n");
  // The alpha of a constant copied beside the colour: one three-source blend.
  EXPECT_EQ(split("120 t1:p = t2:p, t3", {0, 0, 7, 0, 0, 18, 0, 0, 0, 9, 19, 0}, 15),
            "121 t1:p = t3, t2:p, #0:w {w2=1 w5=18 w6=224 w10=1 w12=18} live=15\n");
  // Selector words naming an index register cannot be split.
  EXPECT_BACKEND_INTERNAL_ERROR(split("120 t1:p = t2:p, t3:p", {24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 9));
}

TEST_F(PackedSplitsTest, Opcode123) {
  state_->temporaryCount = 200;
  // Colour and alpha read the same operand, nothing to combine.
  EXPECT_EQ(split("123 t1:p = t2:p, t3:p, t4:p", {4, 5, 9, 7, 0, 0, 3, 0, 0, 2, 0, 0}, 15),
            "121 t1:p = t4:p, t3:p, t2:p {w0=7 w2=3 w3=1 w5=18 w6=222 w7=7 w9=2 w10=1 w12=18} live=15\n");
  // Word 1 selects the alpha of source 1 while colour channels are live: it is spread
  // first, then combined under the colour mask (word 5 only).
  EXPECT_EQ(split("123 t1:p = t2:p, t3, t4:p", {4, 8, 6, 4, 0, 1, 0, 0, 0, 0, 1, 0}, 15),
            "187 t200:w = t3 {w0=1755 w1=-1 w2=-1 w3=-1 w12=3 w13=-1 w14=-1 w15=-1 w22=1 w24=-1 w25=4 w46=-1} "
            "live=15\n"
            "119 t201:w.xyz = r6.112:w, t200:w {w2=1 w3=1 w4=19 w5=19} <- t200:w live=15\n"
            "121 t1:p = t4:p, t201:w, t2:p {w0=4 w3=1 w5=19 w6=222 w7=7 w10=1 w12=19} live=15\n");
  // Colour and alpha read different operands: two blends gather them into one packed
  // temporary, the alpha part keeping the colour part; a packed alpha is spread by opcode 74.
  EXPECT_EQ(split("123 t1:p = t2:p, t3:p, t4:p", {8, 5, 9, 4, 0, 0, 0, 0, 0, 0, 0, 0}, 15),
            "74 t202:p = t3:p, t3:p {w0=3 w1=3} live=15\n"
            "119 t203:p.xyz = t202:p, #0:w {w2=1 w4=18 w5=18} live=7\n"
            "119 t204:p.w = t2:p, #0:w {w2=1 w4=18 w5=18} <- t203:p live=15\n"
            "121 t1:p = t4:p, t3:p, t204:p {w0=7 w3=1 w5=18 w6=222 w7=7 w10=1 w12=18} live=15\n");
}

TEST_F(PackedSplitsTest, RefusedSelectorWords) {
  EXPECT_BACKEND_INTERNAL_ERROR(split("123 t1:p = t2:p, t3:p, t4:p", {4, 6, 9, 7, 0, 0, 0, 0, 0, 0, 0, 0}, 15));
  EXPECT_BACKEND_INTERNAL_ERROR(split("123 t1:p = t2:p, t3:p, t4:p", {4, 5, 8, 7, 0, 0, 0, 0, 0, 0, 0, 0}, 15));
  EXPECT_BACKEND_INTERNAL_ERROR(split("123 t1:p = t2:p, t3:p, t4:p", {3, 5, 9, 7, 0, 0, 0, 0, 0, 0, 0, 0}, 15));
}

}  // namespace
}  // namespace vorna
