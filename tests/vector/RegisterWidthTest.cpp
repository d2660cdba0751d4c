// The conversion to 32-bit registers, one instruction at a time: vector destinations and
// sources, joins, block-local registers and the opcode rewrites.
#include <gtest/gtest.h>

#include "VectorTestKit.h"
#include "machine/HwFunction.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "vector/passes/RegisterWidth.h"

namespace vorna {
namespace {

class RegisterWidthTest : public testing::VectorTest {
protected:
  void SetUp() override {
    VectorTest::SetUp();
    state_->temporaryCount = 100;
    initTemporaryMap(state_, &map_.temporaries);
  }
  // The block's instructions after converting it, one per line.
  std::string convert(std::initializer_list<HwInstruction*> list) {
    testing::BuiltFunction f =
        build.buildFunction("entry: exit; exit:", true, std::string("f").append(std::to_string(++functions_)).c_str());
    HwBlock* block = f["entry"];
    for (HwInstruction* inst : list) appendInstruction(state_, block, inst);
    convertInstructionsInBlock(state_, block, &map_);
    std::string out;
    for (HwInstruction* i = block->firstInstruction; i; i = i->blockNext) {
      out += testing::dumpInstruction(i);
      for (std::uint32_t d = 0; d < i->destinationCount; ++d)
        if (i->preservedSources && i->preservedSources[d])
          out.append(" <- ").append(testing::dumpArgument(*i->preservedSources[d]));
      out += "\n";
    }
    return out;
  }
  RegisterWidthMap map_{};
  int functions_ = 0;
};

TEST_F(RegisterWidthTest, VectorDestinationsAndSources) {
  // A format-0 temporary becomes four new consecutive temporaries; a format-1 one two.
  // Only the channels read take registers; the others are reset.
  HwInstruction* word = vec("171 t1.xy = t2, v, v, v, v", {"xyzw"});
  word->liveMasks[0] = 3;
  EXPECT_EQ(convert({word}), "171 t100, t101 = v, t104, t105, v, v\n");
  EXPECT_EQ(convert({vec("171 t3:h = t4, v, v, v, v", {"xyzw"}, {1})}),
            "171 t108:h, t109:h = v, t110, t111, v, v\n");
}

TEST_F(RegisterWidthTest, OffsetDestinationsAndCarrierMoves) {
  // Channels z and w at offset 2 write registers 2 and 3; the live x of the old value is
  // carried by a vector move of the old register pair, put on the move list.
  HwInstruction* upper = vec("171 t1.zw = t2, v, v, v, v", {"xyzw"});
  paramWords(upper)[VP_CHANNEL_OFFSET] = 2;
  upper->liveMasks[0] = 13;
  const HwArgument old = build.argument("t3");
  setPreservedSource(state_, upper, 0, &old);
  EXPECT_EQ(convert({upper}),
            "171 t102, t103 = v, t108, t109, v, v\n"
            "171 t100, t101 = v, t104, t105, v, v\n");
  ASSERT_EQ(map_.moveCount, 1u);
  EXPECT_EQ(map_.moves[0]->opcode, 171u);
  EXPECT_EQ(paramWords(upper)[VP_CHANNEL_OFFSET], 0u);
  // A per-channel predicate follows the written part down to the first registers.
  HwInstruction* predicated = vec("(p1,p2,p3,p4) 171 t5.zw = t6, v, v, v, v", {"xyzw"});
  paramWords(predicated)[VP_CHANNEL_OFFSET] = 2;
  predicated->liveMasks[0] = 12;
  EXPECT_EQ(convert({predicated}), "(p3,p4,-,-) 171 t114, t115 = v, t116, t117, v, v\n");
  // An offset other than 0 or 2 cannot be converted.
  HwInstruction* odd = vec("171 t1.y = t2, v, v, v, v", {"xyzw"});
  paramWords(odd)[VP_CHANNEL_OFFSET] = 1;
  EXPECT_BACKEND_INTERNAL_ERROR(convert({odd}));
}

TEST_F(RegisterWidthTest, SourceForms) {
  // An upper-pair source reads registers 2 and 3 as its first two records.
  HwInstruction* upper = vec("171 t1.xy = t2, v, v, v, v", {"xyzw"});
  paramWords(upper)[VP_UPPER_PAIR] = 1;
  upper->liveMasks[0] = 3;
  EXPECT_EQ(convert({upper}), "171 t100, t101 = v, t106, t107, v, v\n");
  EXPECT_EQ(paramWords(upper)[VP_UPPER_PAIR], 0u);
  // An immediate-vector source whose channels z and w are unread loses records 2 and 3.
  HwInstruction* immediate = vec("171 t3.xy = v, #1, #2, #3, #4", {"xyzw"});
  immediate->liveMasks[0] = 3;
  EXPECT_EQ(convert({immediate}), "171 t108, t109 = v, #1, #2, v, v\n");
  // A head with a data format of its own cannot be converted.
  EXPECT_BACKEND_INTERNAL_ERROR(convert({vec("171 t5 = t6:h, v, v, v, v", {"xyzw"})}));
}

TEST_F(RegisterWidthTest, PlainInstructionsAndBlockLocalRegisters) {
  // Temporaries of plain instructions keep their numbers; block-local registers are
  // renumbered by four.
  EXPECT_EQ(convert({build("6 t1 = r7.5, t2")}), "6 t1 = r7.20, t2\n");
  EXPECT_EQ(convert({build("6 r7.2 = t3, #1")}), "6 r7.8 = t3, #1\n");
}

TEST_F(RegisterWidthTest, OpcodeRenames) {
  struct Case {
    const char* line;
    const char* expected;
  } cases[] = {
      {"119 t1 = t2, t3", "224 t1 = t2, v, t3, v\n"},
      {"121 t1 = t2, t3, t4", "226 t1 = t2, v, t3, v, t4, v\n"},
      {"125 t1 = t2, t3", "230 t1 = t2, v, t3, v\n"},
      {"129 t1 = t2, t3", "231 t1 = t2, v, t3, v\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(convert({build(c.line)}), c.expected) << c.line;
  EXPECT_BACKEND_INTERNAL_ERROR(convert({build("92 t1 = t2, t3")}));

  // A packed blend: its destination gains the companion, each packed source read in w
  // its companion beside it.
  HwInstruction* packed = build("119 t1:p = t2:p, t3");
  EXPECT_EQ(convert({packed}), "224 t1:p, t100:p = t2:p, v, t3, v\n");
  EXPECT_EQ(packed->writeMasks[1], 15u);
  EXPECT_EQ(packed->liveMasks[1], 1u);
  // A wrapper around 124 becomes 233 around 229; a move with a packed side becomes 234.
  HwInstruction* wrapper = build("27 t4 = t5, t6");
  paramWords(wrapper)[0] = 124;
  EXPECT_EQ(convert({wrapper}), "233 t4 = t5, v, t6, v\n");
  EXPECT_EQ(paramWords(wrapper)[0], 229u);
  HwInstruction* move = build("1 t7:p = t8:p");
  EXPECT_EQ(convert({move}), "234 t7:p, t101:p = t8:p, t102:p\n");
  EXPECT_EQ(paramWords(move)[VP_SWIZZLE], SWIZZLE_XYZW);
  EXPECT_EQ(convert({build("1 t9 = t10")}), "1 t9 = t10\n");
}

TEST_F(RegisterWidthTest, VectorOpcodeRewrites) {
  // A select takes its mode into word 23; mode 3 becomes 5 with sources 1 and 2 exchanged.
  HwInstruction* select = build("132 t1 = t2, t3, t4");
  paramWords(select)[0] = 3;
  EXPECT_EQ(convert({select}), "235 t1 = t2, v, t4, v, t3, v\n");
  EXPECT_EQ(paramWords(select)[VP_SELECT_MODE], 5u);
  EXPECT_EQ(paramWords(select)[VP_FORMAT + 2], 2u);
  HwInstruction* integer = build("133 t1 = t2, t3, t4");
  paramWords(integer)[0] = 1;
  EXPECT_EQ(convert({integer}), "236 t1 = t2, v, t3, v, t4, v\n");
  EXPECT_EQ(paramWords(integer)[VP_FORMAT], 3u);
  // 75 becomes 191; 76 becomes 199 reading the replicated channel.
  HwInstruction* pack = build("76 t1 = t2, t3");
  paramWords(pack)[0] = 2;
  EXPECT_EQ(convert({pack}), "199 t100, t101, t102, t103 = t2, v\n");
  EXPECT_EQ(paramWords(pack)[VP_SWIZZLE], 0x492u);
  // One-source forms repeat their source as the second.
  HwInstruction* single = vec("159 t5.x = t6, v, v, v, v", {"xxxx"});
  single->liveMasks[0] = 1;
  EXPECT_EQ(convert({single}), "161 t104 = v, t108, v, v, v, v, t108, v, v, v\n");
}

TEST_F(RegisterWidthTest, PackedConversionsAndPairMoves) {
  // A packed one-channel conversion takes its vector form: the channel its source selects
  // replicated, its modifiers in the vector block, its destination split once.
  HwInstruction* conversion = build("16 t1:p = t2:p");
  conversion->flags |= INST_FLAG7;
  getSourceModifiers(state_, conversion, 0)->component = 3;
  getSourceModifiers(state_, conversion, 0)->negate = 1;
  EXPECT_EQ(convert({conversion}), "180 t1:p, t101:p = v, t2:p, t100:p, v, v\n");
  EXPECT_EQ(conversion->flags & INST_FLAG7, 0u);
  EXPECT_EQ(paramWords(conversion)[VP_SWIZZLE], 0x6DBu);
  EXPECT_EQ(paramWords(conversion)[VP_NEGATE], 1u);
  EXPECT_EQ(paramWords(conversion)[VP_FORMAT], 2u);
  EXPECT_BACKEND_INTERNAL_ERROR(convert({build("18 t3:p = t4:p")}));

  // A pair move whose registers are no aligned pair reads copies of them that are.
  EXPECT_EQ(convert({build("223 t5:p = t7, t8")}),
            "1 t102:p = t7\n"
            "1 t103:p = t8\n"
            "234 t5:p, t105:p = t102:p, t103:p\n");
  EXPECT_EQ(convert({build("223 t8:p = t10, t11")}), "234 t8:p, t106:p = t10, t11\n");
  // Without channel w, or with only w, the registers are read as they are.
  EXPECT_EQ(convert({build("223 t9.xyz:p = t7, t8")}), "234 t9:p.xyz, t107:p.yzw = t7, t8\n");
}

TEST_F(RegisterWidthTest, JoinsSplitByRegister) {
  HwInstruction* join = build("3 t1.xw = t2, t3");
  static_cast<JoinParams*>(join->params)->w3 = 1;
  join->liveMasks[0] = 9;
  EXPECT_EQ(convert({join}), "3 t100 = t104, t108\n3 t103 = t107, t111\n");
}

TEST_F(RegisterWidthTest, InterfaceSlotsAndCallArguments) {
  // A format-0 slot covering x and w gives two slots of byte mask 15; format 1 over x, y one.
  const HwInterfaceSlot word{REG_TEMPORARY, 7, FORMAT_WORD, 9, 1};
  HwInterfaceSlot out[4] = {};
  EXPECT_EQ(expandFunctionSlot(state_, &map_.temporaries, &word, nullptr, 0, 15), 2u);
  EXPECT_EQ(expandFunctionSlot(state_, &map_.temporaries, &word, out, 1, 15), 3u);
  EXPECT_EQ(out[1].registerNumber, 100u);
  EXPECT_EQ(out[2].registerNumber, 103u);
  EXPECT_EQ(out[2].channelMask, 15u);
  const HwInterfaceSlot half{REG_TEMPORARY, 8, FORMAT_HALF, 3, 1};
  EXPECT_EQ(expandFunctionSlot(state_, &map_.temporaries, &half, out, 0, 15), 1u);
  EXPECT_EQ(out[0].registerNumber, 104u);
  EXPECT_EQ(out[0].channelMask, 15u);
  const HwInterfaceSlot constant{REG_HARDWARE_CONSTANT, 8, FORMAT_WORD, 1, 1};
  EXPECT_BACKEND_INTERNAL_ERROR(expandFunctionSlot(state_, &map_.temporaries, &constant, out, 0, 15));

  // A call argument covering only channel x of a format-0 register passes one register,
  // filled from the back.
  HwInstruction* call = build("6 t1 = t2, t9");
  const HwInterfaceSlot x{REG_TEMPORARY, 0, FORMAT_WORD, 1, 1};
  EXPECT_EQ(expandCallArgument(state_, &map_.temporaries, 0, call, 1, &x, 1, 15), 0);
  EXPECT_EQ(testing::dumpInstruction(call), "6 t1 = t2, t106");
  EXPECT_BACKEND_INTERNAL_ERROR(expandCallArgument(state_, &map_.temporaries, 0, call, -1, &x, 1, 15));
}

TEST_F(RegisterWidthTest, RegisterArrays) {
  // Kind 6 with link word 1 doubles, kind 4 is left alone, kind 5 follows its linked array.
  IndexableArray arrays[3]{};
  arrays[0].backingKind = 6;
  arrays[0].word1 = 1;
  arrays[0].firstTemporary = 10;
  arrays[0].elementCount = 3;
  arrays[1].backingKind = 4;
  arrays[1].firstTemporary = 20;
  arrays[1].elementCount = 2;
  arrays[2].backingKind = 5;
  arrays[2].word1 = 1;  // linked to the kind-4 array: an unconvertible kind
  IndexableArray* table[3] = {&arrays[0], &arrays[1], &arrays[2]};
  state_->indexableArrays = table;
  state_->indexableArrayCount = 2;
  convertToRegisterWidth(state_);
  EXPECT_EQ(arrays[0].elementCount, 6u);
  EXPECT_EQ(arrays[0].sizeWord, 4u);
  EXPECT_EQ(arrays[1].elementCount, 2u);
  EXPECT_NE(state_->flags & 0x400000u, 0u);
  EXPECT_NE(state_->flags2 & 0x80u, 0u);
  state_->indexableArrayCount = 3;
  EXPECT_BACKEND_INTERNAL_ERROR(convertToRegisterWidth(state_));
}

}  // namespace
}  // namespace vorna
