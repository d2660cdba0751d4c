// Lowering to hardware forms after allocation: scalar arithmetic onto opcode 9 with the
// fixed constant registers, narrowed vector opcodes and vector moves.
#include <gtest/gtest.h>

#include "machine/VectorTestKit.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/InstructionPlacement.h"
#include "vector/late/HardwareForms.h"

namespace vorna {
namespace {

class HardwareFormsTest : public testing::VectorTest {
protected:
  // Lowers a block holding the instructions; the block's printed form, one line each,
  // with the negate modifier of each scalar source as a leading "-".
  std::string lower(std::initializer_list<HwInstruction*> list) {
    testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwBlock* block = f["entry"];
    for (HwInstruction* inst : list) appendInstruction(state_, block, inst);
    lowerToHardwareForms(state_, block, nullptr);
    std::string out;
    for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
      out += out.empty() ? "" : "\n";
      out += scalarDump(inst);
    }
    return out;
  }
  std::string scalarDump(HwInstruction* inst) {
    std::string out = testing::dumpInstruction(inst);
    if (inst->opcode == 9 || inst->opcode == 12) {
      out += " |";
      for (std::uint32_t i = 0; i < inst->sourceCount; ++i) out += isSourceNegated(state_, inst, i) ? " -" : " +";
    }
    return out;
  }
};

TEST_F(HardwareFormsTest, ScalarArithmeticTakesTheMultiplyAdd) {
  struct Case {
    const char* line;
    bool negateSecond;
    const char* expected;
  } cases[] = {
      // A move of a register: a * 1.0 + 0.0.
      {"5 t1 = t2", false, "9 t1 = t2, r6.52, r6.48 | + + +"},
      // A move of something else: a * 1.0.
      {"5 t1 = #7", false, "12 t1 = #7, r6.52 | + +"},
      {"6 t1 = t2, t3", false, "9 t1 = t2, r6.52, t3 | + + +"},
      // a - b: the second term carries the negation.
      {"7 t1 = t2, t3", false, "9 t1 = t2, r6.52, t3 | + + -"},
      // A negated subtrahend comes back positive.
      {"7 t1 = t2, t3", true, "9 t1 = t2, r6.52, t3 | + + +"},
      // a * b + (-0.0): the negative zero keeps the sign of a negative product.
      {"8 t1 = t2, t3", false, "9 t1 = t2, t3, r6.48 | + + -"},
      // The register factor goes first.
      {"8 t1 = #3, t3", false, "9 t1 = t3, #3, r6.48 | + + -"},
      {"8 t1 = #3, #4", false, "12 t1 = #3, #4 | + +"},
  };
  for (const Case& c : cases) {
    HwInstruction* inst = build(c.line);
    if (c.negateSecond) toggleSourceNegate(state_, inst, 1);
    EXPECT_EQ(lower({inst}), c.expected) << c.line;
  }
}

TEST_F(HardwareFormsTest, OtherScalarForms) {
  HwInstruction* blendAdd = build("27 t1 = t2, t3");
  paramWords(blendAdd)[0] = 5;
  EXPECT_EQ(lower({blendAdd}), "27 t1 = t2, r6.48");
  EXPECT_EQ(paramWords(blendAdd)[0], 6u);

  EXPECT_EQ(lower({build("104 t1 = t2")}), "102 t1 = t2, #-1");
  HwInstruction* shifted = build("104 t1 = t2");
  paramWords(shifted)[0] = 1;
  EXPECT_BACKEND_INTERNAL_ERROR(lower({shifted}));

  EXPECT_EQ(lower({build("136 t1 = t2")}), "139 t1 = t2, r6.45, r6.48");
  EXPECT_EQ(lower({build("137 t1 = t2, t3")}), "139 t1 = t2, r6.45, t3");
  EXPECT_EQ(lower({build("138 t1 = t2, t3")}), "139 t1 = t2, t3, r6.48");

  // On the vector core opcode 134 is replaced by 177; elsewhere it stays.
  EXPECT_EQ(lower({build("(p1) 134 t1 = t2, t3, t4")}), "(p1) 177 t1 = t2, t3, t4");
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  EXPECT_EQ(lower({build("134 t1 = t2, t3, t4")}), "134 t1 = t2, t3, t4");
}

TEST_F(HardwareFormsTest, TwoTermSums) {
  // The fold asks the register chains whether the sum reads the product's last use.
  state_->temporaryInfo = createRegisterInfoMap(state_);
  for (int n = 0; n < 16; ++n) newTemporary(state_);
  enableRegisterChains(state_);
  // An addition whose first term is the last use of a product's result joins the product.
  HwInstruction* product = build("13 t5 = t1, t2, t3, t4");
  paramWords(product)[0] = 2;
  HwInstruction* sum = build("127 t6 = t5, t7");
  paramWords(sum)[0] = 9;
  EXPECT_EQ(lower({product, sum}), "128 t6 = t1, t2, t3, t4, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, "
                                   "-, -, -, -, -, -, -, -");
  EXPECT_EQ(paramWords(product)[1], 9u);

  // An instruction in between that writes the second term blocks the fold: the sum becomes
  // a two-term instruction of its own.
  product = build("13 t5 = t1, t2, t3, t4");
  paramWords(product)[0] = 2;
  sum = build("127 t6 = t5, t7");
  EXPECT_EQ(lower({product, build("6 t7 = t8, t9"), sum}),
            "13 t5 = t1, t2, t3, t4, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -, -\n"
            "9 t7 = t8, r6.52, t9 | + + +\n128 t6 = t5, r6.52, t7, r6.52");
}

TEST_F(HardwareFormsTest, NarrowedVectorOpcodes) {
  // Opcode 153 on four channels keeps its form; on three it becomes 154 unless the option
  // forbids it.
  const char* four = "153 t1, t2, t3, t4 = t5, v, v, v, v, r7.0, v, v, v, v";
  const char* three = "153 t1, t2, t3, _ = t5, v, v, v, v, r7.0, v, v, v, v";
  auto withX = [&](const char* line) {
    HwInstruction* inst = vec(line, {"xyzw", "xyzw"});
    inst->writeMasks[3] = inst->destinations[3].registerType == REG_NO_CHANNELS ? 0 : 15;
    setSourceRegister(state_, inst, 1, REG_TEMPORARY, 5, FORMAT_WORD);
    setSourceRegister(state_, inst, 6, REG_BLOCK_LOCAL, 0, FORMAT_WORD);
    return inst;
  };
  HwInstruction* a = withX(four);
  lower({a});
  EXPECT_EQ(a->opcode, 153u);
  HwInstruction* b = withX(three);
  lower({b});
  EXPECT_EQ(b->opcode, 154u);
  state_->optionBits |= 1u << 23;
  HwInstruction* c = withX(three);
  lower({c});
  EXPECT_EQ(c->opcode, 153u);
}

TEST_F(HardwareFormsTest, TwoChannelDot) {
  // The three-channel dot takes its second source from an internal register only; from any
  // other register the four-channel dot reads 0 times channels that the dot reads anyway.
  struct Case {
    std::uint32_t secondType;
    const char* expected;
  } cases[] = {
      {REG_BLOCK_LOCAL, "169 t1 = t5, v, v, v, v, r7.0, r7.2, v, v, v | xy0w/0 xy1w/0"},
      {REG_HARDWARE_2, "165 t1 = t5, v, v, v, v, r7.0, r2.2, v, v, v | xy00/0 xyxy/0"},
      {REG_TEMPORARY, "165 t1 = t5, v, v, v, v, r7.0, t2, v, v, v | xy00/0 xyxy/0"},
  };
  for (const Case& c : cases) {
    HwInstruction* inst = vec("166 t1 = t5, v, v, v, v, r7.0, v, v, v, v", {"xyzw", "xyzw"});
    setSourceRegister(state_, inst, 6, c.secondType, 2, FORMAT_WORD);
    lower({inst});
    EXPECT_EQ(dump(inst), c.expected) << c.secondType;
  }
}

TEST_F(HardwareFormsTest, SingleChannelOfAWideResult) {
  // Opcode 194 writing only its third channel in format 0 keeps one destination and reads
  // that channel's selector everywhere.
  HwInstruction* inst = vec("194 _, _, t3, _ = t5, v, v, v, v", {"xyzw"});
  for (std::uint32_t d = 0; d < 4; ++d) inst->writeMasks[d] = d == 2 ? 15 : 0;
  lower({inst});
  EXPECT_EQ(dump(inst), "194 t3 = t5, v, v, v, v | zzzz/0");
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

TEST_F(HardwareFormsTest, VectorMoves) {
  // After the register-width conversion every destination is one 32-bit register.
  state_->flags |= 0x400000;
  // A four-register move reads z and w: the full form, split in two sources.
  HwInstruction* whole = vec("171 t1, t2, t3, t4 = v, t5, t6, t7, t8", {"xyzw"});
  lower({whole});
  EXPECT_EQ(dump(whole), "201 t1, t2, t3, t4 = v, t5, t6, v, v, v, t7, t8, v, v | xyzw/0 xyzw/0");

  // A move whose source format differs from the destination's needs the full form.
  HwInstruction* widening = vec("171 t1, t2, t3, t4 = v, t5, t6, v, v", {"xyzw"}, {1});
  lower({widening});
  EXPECT_EQ(dump(widening), "200 t1, t2, t3, t4 = v, t5, t6, v, v | xyzw/1");

  // An immediate vector read in z and w is split: its z and w records go to source 1 and
  // the old swizzle to the result-lane selectors.
  HwInstruction* constant = vec("171 t1, t2, t3, t4 = v, #1, #2, #3, #4", {"xyzw"}, {1});
  paramWords(constant)[VP_FORMAT] = 0;
  constant->destinations[0].dataFormat = FORMAT_HALF;
  lower({constant});
  EXPECT_EQ(dump(constant), "201 t1:h, t2, t3, t4 = v, #1, #2, v, v, v, #3, #4, v, v | xyzw/0 xyzw/0");
  EXPECT_EQ(paramWords(constant)[VP_PART_SELECTORS], SWIZZLE_XYZW);

  // Reading only z and w of a word-format register moves them down to x and y.
  HwInstruction* high = vec("171 t1, t2, _, _ = v, #1, #2, #3, #4", {"zwzw"});
  for (std::uint32_t d = 2; d < 4; ++d) high->writeMasks[d] = high->liveMasks[d] = 0;
  lower({high});
  EXPECT_EQ(dump(high), "172 t1, t2, _., _. = v, #3, #4, v, v | xyzw/0");

  // A half-format source keeps its z, w pair in its second register: read only at w, it
  // stays where its group starts and the move takes the full form.
  HwInstruction* halfHigh = vec("171 t1 = v, t5, t6, v, v", {"wxxx"}, {1});
  lower({halfHigh});
  EXPECT_EQ(dump(halfHigh), "200 t1 = v, t5, t6, v, v | wxxx/1");
}

}  // namespace
}  // namespace vorna
