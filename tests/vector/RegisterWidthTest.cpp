// The conversion to 32-bit registers, one instruction at a time: vector destinations and
// sources, joins, block-local registers and the opcode rewrites.
#include <gtest/gtest.h>

#include <iterator>

#include "machine/VectorTestKit.h"
#include "machine/HwFunction.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/AllocatorServices.h"
#include "machine/ChannelUsage.h"
#include "machine/BackendMemory.h"
#include "machine/RegisterSet.h"
#include "codegen/RegisterArray.h"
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
  // A 16-bit destination writing only its first pair carries the second pair of the old
  // value by a plain move of 16-bit pairs, as every other operand of those registers is.
  HwInstruction* half = vec("171 t20.xy:h = t21:h, v, v, v, v", {"xyzw"}, {1});
  half->liveMasks[0] = 15;
  const HwArgument oldHalf = build.argument("t22:h");
  setPreservedSource(state_, half, 0, &oldHalf);
  EXPECT_EQ(convert({half}), "171 t120:h = v, t124:h, v, v, v\n1 t121:h = t123:h\n");
  ASSERT_EQ(map_.moveCount, 2u);
  EXPECT_EQ(map_.moves[1]->opcode, 1u);
  // A write of x, y and z that keeps w of the old value: the w register is no
  // destination, so a plain move carries it.
  HwInstruction* keepW = vec("171 t25.xyz = t26, v, v, v, v", {"xyzw"});
  keepW->liveMasks[0] = 15;
  const HwArgument oldW = build.argument("t27");
  setPreservedSource(state_, keepW, 0, &oldW);
  EXPECT_EQ(convert({keepW}), "171 t126, t127, t128 = v, t134, t135, t136, v\n1 t129 = t133\n");
  ASSERT_EQ(map_.moveCount, 3u);
  // Offset 0 is the pair form at x and y as well as the wide form: the written channels
  // say which. A write of x and y that keeps z and w carries both of their registers.
  HwInstruction* keepZw = vec("171 t30.xy = t31, v, v, v, v", {"xyzw"});
  keepZw->liveMasks[0] = 15;
  const HwArgument oldZw = build.argument("t32");
  setPreservedSource(state_, keepZw, 0, &oldZw);
  EXPECT_EQ(convert({keepZw}), "171 t138, t139 = v, t146, t147, v, v\n1 t141 = t145\n1 t140 = t144\n");
  ASSERT_EQ(map_.moveCount, 5u);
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
  // A head may carry its source's format, as the translation of a half-vector write gives
  // it; a head whose format disagrees with the format word cannot be converted.
  EXPECT_EQ(convert({vec("171 t7:h = t8:h, v, v, v, v", {"xyzw"}, {1})}),
            "171 t112:h, t113:h = v, t114:h, t115:h, v, v\n");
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
  // A test around 124 or 125 keeps what it writes: the predicate-writing test becomes 232 (the
  // form predicate spilling rewrites), the register-writing one 233; the inner opcode widens.
  HwInstruction* wrapper = build("28 t4 = t5, t6");
  paramWords(wrapper)[0] = 124;
  EXPECT_EQ(convert({wrapper}), "233 t4 = t5, v, t6, v\n");
  EXPECT_EQ(paramWords(wrapper)[0], 229u);
  HwInstruction* predicateTest = build("27 p1 = t5, t6");
  paramWords(predicateTest)[0] = 125;
  EXPECT_EQ(convert({predicateTest}), "232 p1 = t5, v, t6, v\n");
  EXPECT_EQ(paramWords(predicateTest)[0], 230u);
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
  // The factor by kind and link word. A constant range (kinds 5 and 6) links the format
  // of its elements; a scalar range counts its offsets in words whatever format its loads
  // name, so it keeps one register an element.
  struct Case {
    std::uint32_t kind, link, factor;
  };
  const Case cases[] = {
      {6, 0, 4}, {6, 1, 2}, {6, 9, 1}, {4, 0, 1}, {2, 0, 4}, {5, 2, 1}, {5, 9, 1},
      {5, constantRangeLinkWord(true, 0), 4}, {5, constantRangeLinkWord(true, 1), 2},
      {5, constantRangeLinkWord(false, 0), 1}, {6, constantRangeLinkWord(false, 0), 1},
  };
  std::uint32_t firsts[std::size(cases)];
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    IndexableArray* array = getIndexableArray(state_, createIndexableArray(state_, cases[i].kind, 0xFFFFFFFFu, 4, 3));
    array->word1 = cases[i].link;
    firsts[i] = array->firstTemporary;
  }
  const std::uint32_t before = state_->temporaryCount;
  convertToRegisterWidth(state_);
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const IndexableArray* array = getIndexableArray(state_, i);
    EXPECT_EQ(array->elementCount, 3 * c.factor) << c.kind << " " << c.link;
    // A widened array stands in its new temporaries, where its old elements were mapped.
    if (c.factor == 1) {
      EXPECT_EQ(array->firstTemporary, firsts[i]) << c.kind << " " << c.link;
    } else {
      EXPECT_GE(array->firstTemporary, before) << c.kind << " " << c.link;
      EXPECT_EQ(array->sizeWord, 4u);
    }
    EXPECT_EQ(array->baseNumber, array->firstTemporary);
  }
  EXPECT_NE(state_->flags & 0x400000u, 0u);
  EXPECT_NE(state_->flags2 & 0x80u, 0u);
  // A constant range whose elements have a format without a register count.
  getIndexableArray(state_, createIndexableArray(state_, 5, 0xFFFFFFFFu, 4, 1))->word1 = 3;
  EXPECT_BACKEND_INTERNAL_ERROR(convertToRegisterWidth(state_));
}

// The program interface's groups take one member per 32-bit register their members
// cover: a vector group its mapped ranges, a single packed member the old register and its
// companion.
TEST_F(RegisterWidthTest, InterfaceGroups) {
  auto group = [&](std::uint32_t backing, std::initializer_list<std::uint32_t> numbers, std::uint32_t format,
                   std::uint32_t channels, std::uint32_t vector) {
    RegisterArray* g = createInterfaceRegisterArray(state_, 1, REG_HARDWARE_2, backing, static_cast<std::uint32_t>(numbers.size()));
    g->elementType = REG_TEMPORARY;
    g->interfaceFlag = vector;
    g->elementMasks = allocateBackendArray<std::uint32_t>(state_, g->count);
    std::uint32_t i = 0;
    for (std::uint32_t n : numbers) {
      g->elementNumbers[i] = n;
      g->elementFormats[i] = format;
      g->elementMasks[i] = channels;
      addImplicitGroupUse(state_, g, i++);
    }
    return g;
  };
  auto members = [](const RegisterArray* g) {
    std::string out;
    for (std::uint32_t i = 0; i < g->count; ++i)
      out.append(" t").append(std::to_string(g->elementNumbers[i])).append(":").append(std::to_string(g->elementFormats[i]))
          .append("/").append(std::to_string(g->elementMasks[i]));
    return out;
  };
  RegisterArray* half = group(0, {3}, 1, 15, 1);
  RegisterArray* word = group(1, {4, 5}, 0, 9, 1);
  RegisterArray* packed = group(2, {6}, 2, 15, 0);
  RegisterArray* scalar = group(3, {7}, 0, 15, 0);
  // A vertex input's lane bits describe its backing registers and stay; placement codes
  // follow their members.
  word->laneBitWords = 1;
  word->laneBits = allocateBackendArray<std::uint32_t>(state_, 1);
  word->laneBits[0] = 0xFF;
  word->placementCodes = allocateBackendArray<std::uint32_t>(state_, 2);
  word->placementCodes[0] = 0;
  word->placementCodes[1] = 2;
  convertToRegisterWidth(state_);
  EXPECT_EQ(members(half), " t100:1/15 t101:1/15");
  EXPECT_EQ(members(word), " t102:0/15 t105:0/15 t106:0/15 t109:0/15");
  EXPECT_EQ(members(packed), " t6:2/15 t110:2/1");
  EXPECT_EQ(members(scalar), " t7:0/15");
  EXPECT_EQ(half->interfaceFlag, 0u);
  EXPECT_EQ(word->laneBits[0], 0xFFu);
  EXPECT_EQ(std::vector<std::uint32_t>(word->placementCodes, word->placementCodes + word->count),
            (std::vector<std::uint32_t>{0, 0, 2, 2}));
  for (RegisterArray* g : {half, word, packed, scalar}) deleteRegisterArray(state_, g);
  // A group over an indexable array takes the registers the array's conversion gave its
  // elements; placement codes follow their members, lane bits stay.
  IndexableArray array{};
  array.backingKind = 6;
  array.word1 = 1;
  array.firstTemporary = 8;
  array.elementCount = 2;
  IndexableArray* table[1] = {&array};
  state_->indexableArrays = table;
  state_->indexableArrayCount = 1;
  RegisterArray* indexed = group(4, {8, 9}, 1, 15, 1);
  indexed->indexableArrayIndex = 0;
  indexed->placementCodes = allocateBackendArray<std::uint32_t>(state_, 2);
  indexed->placementCodes[0] = 2;
  indexed->placementCodes[1] = 1;
  indexed->laneBitWords = 1;
  indexed->laneBits = allocateBackendArray<std::uint32_t>(state_, 1);
  indexed->laneBits[0] = 0x41;  // element 0: x; element 1: z
  convertToRegisterWidth(state_);
  EXPECT_EQ(members(indexed), " t111:1/15 t112:1/15 t113:1/15 t114:1/15");
  const std::uint32_t* codes = indexed->placementCodes;
  EXPECT_EQ(std::to_string(codes[0]).append(std::to_string(codes[1])).append(std::to_string(codes[2])).append(std::to_string(codes[3])),
            "2211");
  EXPECT_EQ(indexed->laneBits[0], 0x41u);
  EXPECT_EQ(indexed->indexableArrayIndex, 0);
  state_->indexableArrayCount = 0;
  deleteRegisterArray(state_, indexed);
}

// A sample over coordinates of the given count, its results in chunks of {register
// count, has-format flag}.
HwInstruction* sampleOf(testing::MachineBuilder& build, const std::string& line, std::uint32_t coordinates,
                        std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> chunks) {
  HwInstruction* inst = build(line);
  std::uint32_t* p = paramWords(inst);
  p[0] = 1;
  p[6] = coordinates;
  p[24] = static_cast<std::uint32_t>(chunks.size());
  std::uint32_t c = 0;
  for (const auto& [registers, hasFormat] : chunks) {
    p[25 + 4 * c] = registers;
    p[27 + 4 * c] = 6;
    p[28 + 4 * c] = hasFormat;
    ++c;
  }
  return inst;
}

// Destinations, the sources that name something (by index), the count words and the read
// mask of the last coordinate register.
std::string sampleText(const HwInstruction* inst) {
  std::string out = testing::dumpInstruction(inst);
  out.resize(out.find(" = "));
  out += " =";
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    const std::string a = testing::dumpArgument(inst->sources[i]);
    if (a != "-" && a != "v") out.append(" ").append(std::to_string(i)).append(":").append(a);
  }
  const std::uint32_t* p = paramWords(inst);
  out.append(" | coordinates ").append(std::to_string(p[0])).append(" last ").append(std::to_string(p[7]));
  for (std::uint32_t c = 0; c < p[24]; ++c) out.append(c ? "," : " chunks ").append(std::to_string(p[25 + 4 * c]));
  if (inst->opcode == 97) {
    out.append(" gradients ").append(std::to_string(p[2])).append(" masks");
    for (std::uint32_t k = 0; k < p[2]; ++k) out.append(" ").append(std::to_string(p[8 + k]));
  }
  return out;
}

TEST_F(RegisterWidthTest, SampleResultsAndCoordinates) {
  struct Case {
    const char* line;
    std::uint32_t coordinates;
    std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> chunks;
    const char* expected;
  };
  const Case cases[] = {
      // A vector result takes all its registers; two coordinates take two, the last one
      // whole.
      {"94 t1.xy = t2", 2, {{1, 1}}, "94 t100, t101, t102, t103 = 0:t104 1:t105 | coordinates 2 last 15 chunks 4"},
      // 16-bit channels: pairs per register; the third channel fills half of the second.
      {"94 t11:h = t12:h", 3, {{1, 1}}, "94 t108:h, t109:h = 0:t110:h 1:t111:h | coordinates 2 last 3 chunks 2"},
      // Two 16-bit channels fill one register: both halves are read.
      {"94 t17:h = t18:h", 2, {{1, 1}}, "94 t112:h, t113:h = 0:t114:h | coordinates 1 last 15 chunks 2"},
      // A packed coordinate and results without a register format already name 32-bit
      // registers; block-local ones are renumbered.
      {"94 t1, t2, r7.1 = t3:p", 2, {{3, 0}}, "94 t1, t2, r7.4 = 0:t3:p | coordinates 1 last 0 chunks 3"},
      // Chunks are counted apart.
      {"94 t13, t14, t15 = t16:p", 2, {{1, 1}, {2, 0}},
       "94 t116, t117, t118, t119, t14, t15 = 0:t16:p | coordinates 1 last 0 chunks 4,2"},
  };
  for (const Case& c : cases) {
    HwInstruction* inst = sampleOf(build, c.line, c.coordinates, c.chunks);
    convert({inst});
    EXPECT_EQ(sampleText(inst), c.expected) << c.line;
  }
  // Chunks that do not cover the results stop the conversion.
  EXPECT_BACKEND_INTERNAL_ERROR(convert({sampleOf(build, "94 t1, t2 = t3:p", 2, {{1, 0}})}));
}

// The coordinate mask word becomes the byte mask of the last coordinate register, so that
// a sample reads both 16-bit coordinates sharing a register, not the lower one alone.
TEST_F(RegisterWidthTest, SampleCoordinateReadsFollowTheRegisters) {
  struct Case {
    const char* line;
    std::uint32_t coordinates;
    std::uint32_t channels;
    const char* expected;  // the read mask of each coordinate register
  };
  const Case cases[] = {
      {"94 t1 = t2:h", 2, 3, "15"},
      {"94 t1 = t2:h", 3, 7, "15 3"},
      {"94 t1 = t2:h", 1, 1, "3"},
      {"94 t1 = t2", 2, 3, "15 15"},
      {"94 t1 = t2", 3, 7, "15 15 15"},
  };
  for (const Case& c : cases) {
    HwInstruction* inst = sampleOf(build, c.line, c.coordinates, {{1, 1}});
    paramWords(inst)[7] = c.channels;
    convert({inst});
    std::string masks;
    for (std::uint32_t k = 0; k < paramWords(inst)[0]; ++k)
      masks.append(k ? " " : "").append(std::to_string(getSourceReadMask(state_, inst, k)));
    EXPECT_EQ(masks, c.expected) << c.line << " over " << c.coordinates;
  }
}

TEST_F(RegisterWidthTest, SampleBiasAndGradients) {
  // The bias of a biased sample is the first register of its operand.
  HwInstruction* biased = sampleOf(build, "95 t1 = t2:p", 2, {{1, 0}});
  const HwArgument bias = build.argument("t3");
  setSourceArgument(state_, biased, 11, &bias);
  convert({biased});
  EXPECT_EQ(sampleText(biased), "95 t1 = 0:t2:p 11:t100 | coordinates 1 last 0 chunks 1");

  // Cube gradients: two registers of three channels make one run, the first whole.
  auto withGradients = [&](std::initializer_list<std::pair<const char*, std::uint32_t>> gradients) {
    HwInstruction* inst = sampleOf(build, "97 t1 = t2:p", 3, {{1, 0}});
    std::uint32_t k = 0;
    for (const auto& [operand, mask] : gradients) {
      const HwArgument g = build.argument(operand);
      setSourceArgument(state_, inst, 12 + k, &g);
      paramWords(inst)[8 + k] = mask;
      ++k;
    }
    paramWords(inst)[2] = k;
    return inst;
  };
  HwInstruction* cube = withGradients({{"t5", 7}, {"t6", 7}});
  convert({cube});
  EXPECT_EQ(sampleText(cube),
            "97 t1 = 0:t2:p 12:t104 13:t105 14:t106 15:t107 16:t108 17:t109 18:t110 | coordinates 1 last 0 chunks 1 "
            "gradients 7 masks 15 15 15 0 15 15 15");
  HwInstruction* flat = withGradients({{"t7:h", 3}});
  convert({flat});
  EXPECT_EQ(sampleText(flat), "97 t1 = 0:t2:p 12:t112:h | coordinates 1 last 0 chunks 1 gradients 1 masks 15");
  // More gradient registers than the run holds.
  EXPECT_BACKEND_INTERNAL_ERROR(convert({withGradients({{"t8", 15}, {"t9", 15}})}));
}

TEST_F(RegisterWidthTest, AChannelPickBecomesAMove) {
  // A one-channel read of a vector in the destination's format is a move of the register
  // its first selector names; the vector's other records go.
  HwInstruction* pick = vec("150 t1.x = t2, v, v, v, v", {"zzzz"});
  pick->liveMasks[0] = 1;
  EXPECT_EQ(convert({pick}), "1 t1.x = t102\n");
}

TEST_F(RegisterWidthTest, VectorTestDestinations) {
  // The test's predicate and its unused slots stay where they are; a vector result after
  // them is expanded in place.
  static constexpr const char* SOURCES = " = t5, v, v, v, v, v, v, v, v, v";
  auto test = [&](const char* destinations) {
    HwInstruction* inst = vec(std::string("183 ").append(destinations).append(SOURCES), {"xyzw", "xyzw"});
    std::uint32_t* p = paramWords(inst);
    p[19] = 155;  // the inner operation
    p[20] = 7;
    p[22] = 1;
    return convert({inst});
  };
  EXPECT_EQ(test("p1, _, _, _"), "183 p1, _, _, _ = v, t100, v, v, v, v, v, v, v, v\n");
  EXPECT_EQ(test("p1, _, _, _, t6.xy"), "183 p1, _, _, _, t104, t105 = v, t100, t101, v, v, v, v, v, v, v\n");
  // A vector result before another destination has nowhere to grow.
  EXPECT_BACKEND_INTERNAL_ERROR(test("t6, p1, _, _"));
}

TEST_F(RegisterWidthTest, DualIssueDestinations) {
  // The first result fills destinations 0 to 3, the second starts at destination 4; a
  // single-channel offset starts the first at its channel's register.
  static constexpr const char* SOURCES = " = v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v";
  auto dual = [&](const char* line, std::uint32_t offset) {
    HwInstruction* inst = vec(std::string(line).append(SOURCES), {"xyzw", "xyzw", "xyzw", "xyzw"});
    std::uint32_t* p = paramWords(inst);
    for (std::uint32_t k = 0; k < 4; ++k) p[34 + k] = 2;
    p[VP_CHANNEL_OFFSET] = offset;
    convert({inst});
    std::string out = testing::dumpInstruction(inst);
    return out.substr(0, out.find(" = "));
  };
  EXPECT_EQ(dual("186 t1.xy, t2.x", 0), "186 t100, t101, _., _., t104");
  EXPECT_EQ(dual("186 t3.z, t4.xyzw", 2), "186 t110, _., _., _., t112, t113, t114, t115");
  // The wide form's destinations name their registers already.
  EXPECT_BACKEND_INTERNAL_ERROR(dual("186 r7.0, r7.1, r7.2, r7.3, r7.4, r7.5, r7.6, r7.7", 0));
}

TEST_F(RegisterWidthTest, UpperPairResultsAreHalved) {
  // A 32-bit result can be written one register pair at a time: an instruction writing z or
  // w at offset 0 is halved first, its upper piece placed by the offset. A dot product
  // reads all four registers of each source whichever pair it writes.
  auto halveAndConvert = [&](HwInstruction* inst) {
    testing::BuiltFunction f =
        build.buildFunction("entry: exit; exit:", true, std::string("h").append(std::to_string(++functions_)).c_str());
    HwBlock* block = f["entry"];
    appendInstruction(state_, block, inst);
    halveWideWordResultsInBlock(state_, block, nullptr);
    // The halving may number new temporaries: the map covers them, as in the pass.
    RegisterWidthMap map{};
    initTemporaryMap(state_, &map.temporaries);
    convertInstructionsInBlock(state_, block, &map);
    std::string out;
    for (HwInstruction* i = block->firstInstruction; i; i = i->blockNext) out.append(testing::dumpInstruction(i)) += "\n";
    return out;
  };
  HwInstruction* w = vec("165 t1.w = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"});
  w->liveMasks[0] = 8;
  EXPECT_EQ(halveAndConvert(w), "165 t102., t103 = v, t104, t105, t106, t107, v, t108, t109, t110, t111\n");
  HwInstruction* z = vec("166 t4.z = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "xyzw"});
  z->liveMasks[0] = 4;
  EXPECT_EQ(halveAndConvert(z), "166 t114 = v, t116, t117, v, v, v, t120, t121, v, v\n");
}

TEST_F(RegisterWidthTest, SelectOnBlockLocalConditionIsHalved) {
  // A select writing x, y and z of a 32-bit value cannot read a condition in a block-local
  // register through the upper half's moved swizzle: the condition is first copied whole,
  // and each half writes one register pair.
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:", true, "select");
  HwBlock* block = f["entry"];
  HwInstruction* select = vec("173 t1.xyz = r7.0, v, v, v, v, t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw", "xyzw"});
  paramWords(select)[VP_SELECT_MODE] = 5;
  select->liveMasks[0] = 7;
  appendInstruction(state_, block, select);
  halveWideWordResultsInBlock(state_, block, nullptr);
  std::uint32_t selects = 0;
  for (HwInstruction* i = block->firstInstruction; i; i = i->blockNext) {
    const ChannelMask written = i->writeMasks[0] & i->liveMasks[0];
    EXPECT_TRUE((written & 3) == 0 || (written & 12) == 0) << testing::dumpInstruction(i);
    if (i->opcode == HwOpcode::VECTOR_SELECT) {
      ++selects;
      EXPECT_NE(i->sources[0].registerType, REG_BLOCK_LOCAL) << testing::dumpInstruction(i);
    }
  }
  EXPECT_EQ(selects, 2u);
}

TEST_F(RegisterWidthTest, LowerPairResultReadsEachSourceFromOnePair) {
  // A result in x and y alone whose second source reads z and x of a 32-bit value (its
  // register group would reach three registers, which that source cannot take): the source
  // is copied whole first and read through xyzw.
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:", true, "straddle");
  HwBlock* block = f["entry"];
  HwInstruction* fraction = vec("157 t1.xy = t2, v, v, v, v, t2, v, v, v, v", {"zxyw", "zxyw"});
  fraction->liveMasks[0] = 3;
  appendInstruction(state_, block, fraction);
  halveWideWordResultsInBlock(state_, block, nullptr);
  EXPECT_EQ(block->lastInstruction, fraction);
  ASSERT_NE(fraction->blockPrevious, nullptr);
  EXPECT_EQ(fraction->blockPrevious->opcode, HwOpcode::VECTOR_MOVE);
  EXPECT_NE(fraction->sources[VECTOR_SOURCE_ARGUMENTS].registerNumber, 2u);
  EXPECT_EQ(paramWords(fraction)[VP_SWIZZLE + 1], SWIZZLE_XYZW);
}

TEST_F(RegisterWidthTest, SelectHalvesReadABlockLocalSourceFromACopy) {
  // A select's halves read its values through one moved swizzle: a source in a block-local
  // register, the condition as well as a value, is first copied whole into a temporary,
  // which each half reads from its own pair.
  for (std::uint32_t k = 0; k < 3; ++k) {
    testing::BuiltFunction f =
        build.buildFunction("entry: exit; exit:", true, std::string("s").append(std::to_string(++functions_)).c_str());
    HwBlock* block = f["entry"];
    std::string sources[3] = {"t2", "t3", "t4"};
    sources[k] = "r7.0";
    HwInstruction* select = vec("173 t1 = " + sources[0] + ", v, v, v, v, " + sources[1] + ", v, v, v, v, " +
                                    sources[2] + ", v, v, v, v",
                                {"xyzw", "xyzw", "xyzw"});
    appendInstruction(state_, block, select);
    halveWideWordResultsInBlock(state_, block, nullptr);
    std::string out;
    for (const HwInstruction* i = block->firstInstruction; i; i = i->blockNext) {
      out.append(testing::dumpInstruction(i)) += "\n";
      if (i->opcode == HwOpcode::VECTOR_SELECT) {
        for (std::uint32_t a = 0; a < i->sourceCount; ++a)
          EXPECT_NE(i->sources[a].registerType, REG_BLOCK_LOCAL) << "source " << k << "\n" << out;
      }
    }
    EXPECT_EQ(block->firstInstruction->opcode, HwOpcode::VECTOR_MOVE) << out;
  }
}

// What the halving asks of the allocator's services for a value of the update program.
struct HalvingServices {
  std::uint32_t removed = 0;
  std::uint32_t boundMask[128] = {};
  std::uint32_t boundSize[128] = {};
  std::uint32_t liveOut[128] = {};
} g_halving;

TEST_F(RegisterWidthTest, HalvedUpdateProgramResultsStayBound) {
  // The update program computes y, z and w of a 32-bit value that the main program reads
  // from secondary registers. Halved, y is left in the lower piece's new temporary, which
  // the upper piece only passes on: that temporary takes a binding for y, the value keeps
  // one for z and w.
  g_halving = HalvingServices();
  AllocatorServices services{};
  services.remove = [](BackendState*, ConstantBinding*) { ++g_halving.removed; };
  services.createValueBinding = [](BackendState*, std::int32_t, std::uint32_t, std::uint32_t size,
                                   std::uint32_t temporary, std::uint32_t mask) {
    g_halving.boundMask[temporary] = mask;
    g_halving.boundSize[temporary] = size;
  };
  services.setUpdateProgramLiveOut = [](BackendState*, std::uint32_t, std::uint32_t number, std::uint32_t mask) {
    g_halving.liveOut[number] = mask;
  };
  state_->allocatorServices = &services;
  state_->temporaryInfo = createRegisterInfoMap(state_);
  const std::uint32_t value = newTemporary(state_);
  alignas(8) static char bindingStorage[8];
  getRegisterInfo(state_, REG_TEMPORARY, value)->binding = reinterpret_cast<ConstantBinding*>(bindingStorage);

  testing::BuiltFunction update = build.buildFunction("entry: exit; exit:", true, "SECONDARY UPDATE");
  state_->secondaryUpdateFunction = update.function;
  RegisterSet* delivered = createRegisterSet(state_);
  update.function->exitBlock->registers = delivered;
  setRegisterChannels(state_, delivered, REG_TEMPORARY, value, 0, 0b1110);
  HwInstruction* inst = vec("153 t" + std::to_string(value) + ".yzw = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"});
  inst->liveMasks[0] = 0b1110;
  HwBlock* block = update["entry"];
  appendInstruction(state_, block, inst);
  halveWideWordResultsInBlock(state_, block, nullptr);

  const HwInstruction* lower = block->firstInstruction;
  ASSERT_TRUE(lower != nullptr && lower->blockNext != nullptr);
  EXPECT_EQ(lower->blockNext->destinations[0].registerNumber, value);
  const std::uint32_t piece = lower->destinations[0].registerNumber;
  ASSERT_NE(piece, value);
  ASSERT_LT(piece, 128u);
  EXPECT_EQ(g_halving.removed, 1u);
  EXPECT_EQ(g_halving.boundMask[value], 0b1100u);
  EXPECT_EQ(g_halving.boundSize[value], 2u);
  EXPECT_EQ(g_halving.boundMask[piece], 0b0010u);
  EXPECT_EQ(g_halving.boundSize[piece], 1u);
  EXPECT_EQ(g_halving.liveOut[value], 0b1100u);
  EXPECT_EQ(g_halving.liveOut[piece], 0b0010u);
  EXPECT_EQ(getRegisterChannels(state_, delivered, REG_TEMPORARY, value, 0), 0b1100u);
  EXPECT_EQ(getRegisterChannels(state_, delivered, REG_TEMPORARY, piece, 0), 0b0010u);
  state_->secondaryUpdateFunction = nullptr;
  state_->allocatorServices = nullptr;
}

TEST_F(RegisterWidthTest, OutputWrites) {
  // An output write of a vector-access array keeps its registers; one of a scalar array is
  // converted like a plain instruction. The array is named by its id.
  ImplicitRegisterGroup arrays[2] = {};
  arrays[0].id = 4;
  arrays[0].interfaceFlag = 1;
  arrays[0].next = &arrays[1];
  arrays[1].id = 5;
  state_->implicitGroupsHead = &arrays[0];
  auto write = [&](std::uint32_t id) {
    HwInstruction* inst = build("255 r7.1 = r7.2");
    paramWords(inst)[0] = id;
    return convert({inst});
  };
  EXPECT_EQ(write(4), "255 r7.1 = r7.2\n");
  EXPECT_EQ(write(5), "255 r7.4 = r7.8\n");
  EXPECT_BACKEND_INTERNAL_ERROR(write(6));
  state_->implicitGroupsHead = nullptr;
}

TEST_F(RegisterWidthTest, PacksBecomeConversions) {
  // The written channels are dealt to the two sources in turn; each source's selected
  // channel is replicated. Two parts chain through a new packed temporary.
  auto pack = [&](const char* line, std::uint32_t word0, std::uint32_t word1, std::uint32_t live) {
    HwInstruction* inst = build(line);
    setPairedOperandWord(state_, inst, 0, word0);
    setPairedOperandWord(state_, inst, 1, word1);
    inst->liveMasks[0] = live;
    return convert({inst});
  };
  // Source 1 reads channel w, so its companion comes along.
  EXPECT_EQ(pack("74 t1.xy:p = t2:p, t3:p", 0, 3, 3),
            "193 t101:p.x, t102:p.yzw = t2:p, v\n"
            "193 t1:p.y, t100:p.yzw = t3:p, t103:p <- t101:p <- t102:p\n");
  // One operand: a single instruction, each channel selecting from its lane; three
  // channels with the fourth dead write all four.
  EXPECT_EQ(pack("74 t4.xyz:p = t5:p, t5:p", 1, 2, 7), "193 t4:p, t104:p = t5:p, v\n");
  ListLink* link = state_->opcodeLists[193].head;
  while (link->next) link = link->next;
  EXPECT_EQ(testing::swizzleText(paramWords(instructionOfOpcodeLink(link))[VP_SWIZZLE]), "yzyy");
  EXPECT_EQ(pack("91 t6.xy:p = t7:h, t8:h", 2, 0, 3),
            "191 t108:p.x, t109:p.yzw = v, t106, v, v, v\n"
            "191 t6:p.y, t105:p.yzw = v, t110, v, v, v <- t108:p <- t109:p\n");
  EXPECT_BACKEND_INTERNAL_ERROR(pack("91 t6.xy:p = t7:h, t8:h", 1, 0, 3));
  // Three channels of one part write all four only when the fourth is dead.
  EXPECT_BACKEND_INTERNAL_ERROR(pack("74 t9.xyz:p = t10:p, t10:p", 0, 0, 15));
}

// Joins under kept register chains, once the pass has made every new chain a register
// chain: the split joins read only the new registers, never the old vector ones.
class RegisterWidthChainsTest : public testing::OneBlockVectorTest {};

TEST_F(RegisterWidthChainsTest, SplitJoinsLeaveTheVectorChains) {
  HwInstruction* join = createInstruction(state_);
  setOpcodeWithDestinations(state_, join, 3, 1);
  static_cast<JoinParams*>(join->params)->w3 = 1;
  setSourceCount(state_, join, 2);
  setDestinationRegister(state_, join, 0, REG_TEMPORARY, 1, FORMAT_WORD);
  setSourceRegister(state_, join, 0, REG_TEMPORARY, 2, FORMAT_WORD);
  setSourceRegister(state_, join, 1, REG_TEMPORARY, 3, FORMAT_WORD);
  join->writeMasks[0] = join->liveMasks[0] = 1;
  appendToEntry(join);
  ASSERT_EQ(findRegisterChainOrNone(state_, REG_TEMPORARY, 2)->accessKind, VECTOR_ACCESS);

  state_->flags2 |= 0x80;
  RegisterWidthMap map{};
  initTemporaryMap(state_, &map.temporaries);
  HwBlock* entry = f_["entry"];
  convertInstructionsInBlock(state_, entry, &map);
  std::string out;
  for (HwInstruction* i = entry->firstInstruction; i; i = i->blockNext) out.append(testing::dumpInstruction(i));
  EXPECT_EQ(out, "3 t30 = t34, t38");
  EXPECT_EQ(findRegisterChainOrNone(state_, REG_TEMPORARY, 34)->accessKind, SCALAR_ACCESS);
  freeTemporaryMap(state_, &map.temporaries);
}

// A carrier that reads the register of another carrier: the blocks are converted in array
// order, which need not follow the flow, so the reader's carrier may come first on the move
// list. Its w register must still end reading the value that the inner carrier passes on,
// never a register that the folding left unwritten.
TEST_F(RegisterWidthChainsTest, ACarrierReadingAnotherCarriersRegisterFollowsItsSubstitution) {
  HwBlock* early = f_["exit"];
  HwBlock* late = f_["entry"];
  ASSERT_EQ(f_.function->blocks[0], early);
  // The later block's write of x, y and z keeps w of t1, which the earlier block's write
  // of t1 keeps from t2.
  HwInstruction* outer = vec("171 t4.xyz = t5, v, v, v, v", {"xyzw"});
  outer->liveMasks[0] = 15;
  const HwArgument kept = build.argument("t1");
  setPreservedSource(state_, outer, 0, &kept);
  appendInstruction(state_, early, outer);
  appendInstruction(state_, early, vec("171 t6 = t4, v, v, v, v", {"xyzw"}));
  HwInstruction* inner = vec("171 t1.xyz = t3, v, v, v, v", {"xyzw"});
  inner->liveMasks[0] = 15;
  const HwArgument value = build.argument("t2");
  setPreservedSource(state_, inner, 0, &value);
  appendInstruction(state_, late, inner);
  // A reader of t2 shows its registers.
  appendInstruction(state_, late, vec("171 t7 = t2, v, v, v, v", {"xyzw"}));
  convertToRegisterWidth(state_);
  auto block = [](const HwBlock* b) {
    std::string out;
    for (const HwInstruction* i = b->firstInstruction; i; i = i->blockNext) out.append(testing::dumpInstruction(i)).append("\n");
    return out;
  };
  // t4's w register (the last source of the reader's upper half) is t2's, t65, as the
  // reader of t2 shows; t1's own w register is written by no instruction.
  EXPECT_EQ(block(early) + "--\n" + block(late),
            "171 t34, t35 = v, t42, t43, v, v\n171 t48 = v, t42, t43, t44, v\n"
            "171 t50, t51 = v, t34, t35, v, v\n171 t56, t57 = v, t34, t35, t48, t65\n"
            "--\n"
            "171 t58, t59 = v, t66, t67, v, v\n171 t40 = v, t66, t67, t68, v\n"
            "171 t70, t71 = v, t62, t63, v, v\n171 t76, t77 = v, t62, t63, t64, t65\n");
}

}  // namespace
}  // namespace vorna
