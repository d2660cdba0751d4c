// Legalisation of vector sources: modifiers moved or computed apart, swizzles made
// encodable, immediate vectors placed in the hardware constant bank, and the invariant
// that every vector instruction is encodable afterwards.
#include <gtest/gtest.h>

#include "machine/HardwareConstantBank.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/VectorTestKit.h"
#include "machine/vector/SwizzleSupport.h"
#include "vector/legalise/SourceMaterialisation.h"
#include "vector/legalise/SourceModifierLegalisation.h"
#include "vector/legalise/SwizzleLegalisation.h"
#include "vector/passes/ChainedMoves.h"

namespace vorna {
namespace {

using testing::sw;

class SourceLegalisationTest : public testing::OneBlockVectorTest {
protected:
  SourceLegalisationTest() : OneBlockVectorTest(0) {}
  void SetUp() override {
    OneBlockVectorTest::SetUp();
    settle(f_);
  }
  // The graphs are taken as simplified already, so that the blocks stay as built.
  static void settle(const testing::BuiltFunction& f) {
    f.function->cfgChanged = 0;
    f.function->blockEmptied = 0;
  }
  HwInstruction* add(const std::string& line, std::initializer_list<const char*> swizzles,
                     std::initializer_list<std::uint32_t> formats = {}) {
    HwInstruction* inst = vec(line, swizzles, formats);
    appendInstruction(state_, f_["entry"], inst);
    return inst;
  }
  // A move keeping the register in its unwritten channels: a reader of the whole register.
  void readWhole(const char* reg) {
    const HwArgument kept = build.argument(reg);
    std::string line("171 t");
    line.append(std::to_string(20 + readers_++)).append(".x = t4, v, v, v, v");
    HwInstruction* move = add(line, {"xyzw"});
    setPreservedSource(state_, move, 0, &kept);
  }
  std::uint32_t readers_ = 0;
  void negate(HwInstruction* inst, std::uint32_t k) { paramWords(inst)[VP_NEGATE + 2 * k] = 1; }
  void absolute(HwInstruction* inst, std::uint32_t k) { paramWords(inst)[VP_ABSOLUTE + 2 * k] = 1; }
  std::string block() {
    std::string out;
    for (const HwInstruction* i = f_["entry"]->firstInstruction; i; i = i->blockNext) out.append(dump(i)).append("\n");
    return out;
  }
  // The invariant the passes establish: every vector instruction's swizzles are
  // encodable, every modifier stands where its opcode carries it, and no source names a
  // hardware constant the encoder cannot number.
  void expectLegal() {
    for (const HwInstruction* i = f_["entry"]->firstInstruction; i; i = i->blockNext) {
      Swizzle swizzles[4] = {};
      const std::uint32_t count = getVectorSourceCount(state_, i);
      for (std::uint32_t k = 0; k < count; ++k) swizzles[k] = paramWords(i)[VP_SWIZZLE + k];
      EXPECT_TRUE(checkSwizzlesSupported(state_, i->opcode, i, nullptr, swizzles)) << dump(i);
      for (std::uint32_t k = 0; k < count; ++k) {
        const VectorSourceModifiers m = {paramWords(i)[VP_NEGATE + 2 * k], paramWords(i)[VP_ABSOLUTE + 2 * k]};
        EXPECT_TRUE(canCarrySourceModifiers(state_, i, i->opcode, k, m)) << dump(i) << " source " << k;
      }
      for (std::uint32_t a = 0; a < i->sourceCount; ++a) {
        if (i->sources[a].registerType == REG_HARDWARE_CONSTANT) {
          EXPECT_LT(i->sources[a].registerNumber, ENCODABLE_CONSTANT_NUMBERS) << dump(i);
        }
      }
    }
  }
};

TEST_F(SourceLegalisationTest, CanCarrySourceModifiers) {
  HwInstruction* inst = build("183 t1 = t2, v, v, v, v, t3, v, v, v, v");
  paramWords(inst)[VP_INNER_OPCODE] = 155;
  struct Case {
    std::uint32_t opcode, k, negate, absolute;
    bool expected;
  } cases[] = {
      {151, 2, 1, 1, true},  {152, 1, 1, 0, false}, {152, 1, 0, 1, true},  {153, 1, 1, 0, false},
      {153, 1, 0, 1, true},  {154, 1, 1, 0, true},  {158, 0, 1, 0, false}, {159, 0, 0, 1, true},
      {159, 0, 1, 0, false}, {171, 0, 0, 1, false}, {171, 0, 0, 0, true},  {180, 0, 1, 1, true},
      {183, 1, 1, 0, true},  {183, 0, 0, 1, false}, {200, 0, 1, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(canCarrySourceModifiers(state_, inst, c.opcode, c.k, {c.negate, c.absolute}), c.expected)
        << c.opcode << " source " << c.k;
  paramWords(inst)[VP_INNER_OPCODE] = 153;
  EXPECT_FALSE(canCarrySourceModifiers(state_, inst, 183, 1, {1, 0}));
}

TEST_F(SourceLegalisationTest, ModifiersMovedOrMaterialised) {
  HwInstruction* kept = add("153 t1 = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"});
  absolute(kept, 1);  // 153 carries an absolute value on source 1
  HwInstruction* exchanged = add("153 t5 = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "yyyy"});
  negate(exchanged, 1);
  HwInstruction* apart = add("157 t6 = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"});
  negate(apart, 1);
  HwInstruction* moveAbs = add("171 t7.xy = t4, v, v, v, v", {"yxzw"});
  absolute(moveAbs, 0);
  negate(moveAbs, 0);
  HwInstruction* select = add("173 t8 = t2, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v", {"xyzw", "xyzw", "xyzw"});
  negate(select, 0);
  paramWords(select)[VP_SELECT_MODE] = 5;
  EXPECT_EQ(legalizeVectorSourceModifiers(state_), 0u);
  EXPECT_EQ(block(),
            "153 t1 = t2, v, v, v, v, t3, v, v, v, v | xyzw/0 |xyzw/0\n"
            "153 t5 = t3, v, v, v, v, t2, v, v, v, v | -yyyy/0 xyzw/0\n"
            "153 t30 = t3, v, v, v, v, v, #1065353216, #1065353216, #1065353216, #1065353216 | -xyzw/0 xyzw/0\n"
            "157 t6 = t2, v, v, v, v, t30, v, v, v, v | xyzw/0 xyzw/0\n"
            "153 t31.xy = t4, v, v, v, v, v, #1065353216, #1065353216, #1065353216, #1065353216 | -|yxxx/0 xyzw/0\n"
            "171 t7.xy = t31, v, v, v, v | xyzw/0\n"
            "173 t8 = t2, v, v, v, v, t4, v, v, v, v, t3, v, v, v, v | xyzw/0 xyzw/0 xyzw/0\n");
  EXPECT_EQ(paramWords(select)[VP_SELECT_MODE], 6u);
  expectLegal();
}

// Sources negating one register share a move: widened by further channels, which the
// later user reads through a remapping swizzle, while the move has room; once full, read
// in place where the channels agree; otherwise a move of its own.
TEST_F(SourceLegalisationTest, MovesAreShared) {
  for (const char* line : {"157 t6.xy = t2, v, v, v, v, t3, v, v, v, v", "157 t7.xy = t2, v, v, v, v, t3, v, v, v, v",
                           "157 t8.x = t2, v, v, v, v, t3, v, v, v, v", "157 t9.xy = t2, v, v, v, v, t4, v, v, v, v"})
    negate(add(line, {"xyzw", "xyzw"}), 1);
  negate(add("157 t10 = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "wzyx"}), 1);
  legalizeVectorSourceModifiers(state_);
  EXPECT_EQ(block(),
            "153 t30 = t3, v, v, v, v, v, #1065353216, #1065353216, #1065353216, #1065353216 | -xyxy/0 xyzw/0\n"
            "157 t6.xy = t2, v, v, v, v, t30, v, v, v, v | xyzw/0 xyzw/0\n"
            "157 t7.xy = t2, v, v, v, v, t30, v, v, v, v | xyzw/0 zwzw/0\n"
            "157 t8.x = t2, v, v, v, v, t30, v, v, v, v | xyzw/0 xyzw/0\n"
            "153 t31.xy = t4, v, v, v, v, v, #1065353216, #1065353216, #1065353216, #1065353216 | -xyxx/0 xyzw/0\n"
            "157 t9.xy = t2, v, v, v, v, t31, v, v, v, v | xyzw/0 xyzw/0\n"
            "153 t32 = t3, v, v, v, v, v, #1065353216, #1065353216, #1065353216, #1065353216 | -wzyx/0 xyzw/0\n"
            "157 t10 = t2, v, v, v, v, t32, v, v, v, v | xyzw/0 xyzw/0\n");
  expectLegal();
}

// A move shared by users in two branches moves up to the block dominating both.
TEST_F(SourceLegalisationTest, SharedMoveDominatesItsUsers) {
  testing::BuiltFunction g = build.buildFunction("entry: a b; a: join; b: join; join: exit; exit:", true, "g");
  settle(g);
  for (const char* name : {"a", "b", "join"}) {
    HwInstruction* inst = vec("157 t6 = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "yzwx"});
    appendInstruction(state_, g[name], inst);
  }
  legalizeVectorSwizzles(state_);
  auto text = [&](const char* name) {
    std::string out;
    for (const HwInstruction* i = g[name]->firstInstruction; i; i = i->blockNext) out.append(dump(i)).append("\n");
    return out;
  };
  const std::string user = "157 t6 = t2, v, v, v, v, t30, v, v, v, v | xyzw/0 xyzw/0\n";
  EXPECT_EQ(text("entry"), "171 t30 = t3, v, v, v, v | yzwx/0\n");
  EXPECT_EQ(text("a"), user);
  EXPECT_EQ(text("b"), user);
  EXPECT_EQ(text("join"), user);
}

// The constant colour of a first compile: an immediate vector whose swizzle the opcode
// cannot encode is read from a bank row through an encodable swizzle.
TEST_F(SourceLegalisationTest, ConstantColourPlacedInBank) {
  // (1, 0, 0, 1) read through yzwx asks 0, 0, 1, 1: rows 1 and 2 hold 0, 1, 1, 0 and
  // give xxyy; row 0 alone would need xxww, which source 1 of 157 cannot encode.
  add("157 t1 = t2, v, v, v, v, v, #1065353216, #0, #0, #1065353216", {"xyzw", "yzwx"});
  EXPECT_EQ(legalizeVectorSwizzles(state_), 0u);
  EXPECT_EQ(block(), "157 t1 = t2, v, v, v, v, v, r6.2, r6.3, r6.4, r6.5 | xyzw/0 xxyy/0\n");
  expectLegal();
}

// Bank rows from 32 on hold values (here the half 8.0) found nowhere below, but their
// numbers (64 and up) have no encoding: such a constant reaches the instruction through
// a temporary.
TEST_F(SourceLegalisationTest, ConstantOnlyInHighRowsIsMaterialised) {
  const std::uint32_t values[4] = {0x4800, 0x4800, 0x4800, 0x4800};
  std::uint32_t slots[4] = {};
  std::uint32_t first = HARDWARE_CONSTANT_PAIR_ROWS;
  for (std::uint32_t row = 0; row < HARDWARE_CONSTANT_PAIR_ROWS && first == HARDWARE_CONSTANT_PAIR_ROWS; ++row)
    if (findConstantsInHardwareTable(state_, values, 1, row, 1, slots)) first = row;
  EXPECT_EQ(first, 35u);

  // Halves (8, 1) (1, 8) read through yzwx ask 1, 1, 8, 8.
  // Opcode 157 cannot exchange its sources.
  // The result is read whole, so its channels cannot be renumbered instead.
  add("157 t1 = t2, v, v, v, v, v, #1006651392, #15360, -, -", {"xyzw", "yzwx"}, {1, 1});
  readWhole("t1");
  ASSERT_EQ(legalizeVectorSwizzles(state_), 0u);
  EXPECT_EQ(block(),
            "171 t30:h = v, #1006651392, #15360, v, v | yzwx/1\n"
            "157 t1 = t2, v, v, v, v, t30:h, v, v, v, v | xyzw/1 xyzw/1\n"
            "171 t20.x = t4, v, v, v, v | xxxx/0\n");
  expectLegal();
}

// The replicated four-destination form of opcode 183 reads one channel per source:
// source 1's channel must be x or source 0's.
TEST_F(SourceLegalisationTest, ReplicatedFormReadsOneChannelPerSource) {
  auto wrap = [&](const std::string& sources, const char* s0, const char* s1, std::uint32_t inner,
                  std::uint32_t form) {
    HwInstruction* inst = add(std::string("183 t1.x, t2.x, t3.x, t4.x = ").append(sources), {s0, s1});
    paramWords(inst)[VP_INNER_OPCODE] = inner;
    paramWords(inst)[VP_FORM] = form;
    return inst;
  };
  // A constant read at z moves to a bank row that holds its value at x.
  wrap("t5, v, v, v, v, v, #0, #0, #1073741824, #0", "yyyy", "zzzz", 157, 1);
  // Sources already reading channels y and x stay.
  wrap("t5, v, v, v, v, t6, v, v, v, v", "yxzw", "xyzw", 157, 1);
  // A register at z cannot move: it is computed apart and read at x.
  wrap("t5, v, v, v, v, t6, v, v, v, v", "yyyy", "zzzz", 157, 1);
  // Form 3 whose sources read replicated channels becomes the replicated form.
  HwInstruction* form3 = wrap("t5, v, v, v, v, v, #7, #7, #7, #7", "wwww", "xyzw", 157, 3);
  legalizeVectorSwizzles(state_);
  EXPECT_EQ(block(),
            "183 t1.x, t2.x, t3.x, t4.x = t5, v, v, v, v, v, r6.8, r6.9, r6.10, r6.11 | yyyy/0 xxxx/0\n"
            "183 t1.x, t2.x, t3.x, t4.x = t5, v, v, v, v, t6, v, v, v, v | yyyy/0 xxxx/0\n"
            "171 t30.x = t6, v, v, v, v | zxxx/0\n"
            "183 t1.x, t2.x, t3.x, t4.x = t5, v, v, v, v, t30, v, v, v, v | yyyy/0 xxxx/0\n"
            "183 t1.x, t2.x, t3.x, t4.x = t5, v, v, v, v, v, #7, #7, #7, #7 | wwww/0 xxxx/0\n");
  EXPECT_EQ(paramWords(form3)[VP_FORM], 1u);
  expectLegal();
}

// Opcode 173 reads sources 1 and 2 through one swizzle.
TEST_F(SourceLegalisationTest, SelectSourcesShareOneSwizzle) {
  // A constant reads its values through the register's swizzle from a bank row.
  add("173 t1 = t2, v, v, v, v, t3, v, v, v, v, v, #0, #0, #1065353216, #0", {"xyzw", "xyzw", "wzzw"});
  // Two constants: the pair of rows whose common swizzle reads the lowest channel.
  add("173 t5 = t2, v, v, v, v, v, #1065353216, #1065353216, #1065353216, #1065353216, v, #0, #0, #0, #0",
      {"xyzw", "yxzw", "xyzw"});
  // Two registers: source 1 cannot read through yxzw, so source 2 is computed for
  // source 1's swizzle to read.
  add("173 t6 = t2, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v", {"xyzw", "xyzw", "yxzw"});
  legalizeVectorSwizzles(state_);
  EXPECT_EQ(block(),
            "173 t1 = t2, v, v, v, v, t3, v, v, v, v, v, r6.2, r6.3, r6.4, r6.5 | xyzw/0 xyzw/0 xyzw/0\n"
            "173 t5 = t2, v, v, v, v, v, r6.4, r6.5, r6.6, r6.7, v, r6.0, r6.1, r6.2, r6.3 | xyzw/0 xxxx/0 xxxx/0\n"
            "171 t30 = t4, v, v, v, v | yxzw/0\n"
            "173 t6 = t2, v, v, v, v, t3, v, v, v, v, t30, v, v, v, v | xyzw/0 xyzw/0 xyzw/0\n");
  expectLegal();
}

// A channel read from a value its definition computes alike in every channel: the
// definition writes the channels the reader's new swizzle selects instead of a move copying
// it, and the reader reads them through that swizzle.
TEST_F(SourceLegalisationTest, ReplicatedDefinitionWidened) {
  HwInstruction* definition = add("165 t6.zw = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"});
  definition->liveMasks[0] = 12;
  HwInstruction* inst = add("183 t11.x, t12.x, t13.x, t14.x = t5, v, v, v, v, t6, v, v, v, v", {"yyyy", "zzzz"});
  paramWords(inst)[VP_INNER_OPCODE] = 157;
  paramWords(inst)[VP_FORM] = 1;
  // A select whose source 2 reads x everywhere is read through source 1's encodable xzww:
  // the definition writes x, z and w, and the select must read y from none of its
  // unwritten channels.
  HwInstruction* dot = add("165 t7.x = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"});
  dot->liveMasks[0] = 1;
  add("173 t8.xyz = t2, v, v, v, v, t4, v, v, v, v, t7, v, v, v, v", {"xyzw", "xzwx", "xxxx"});
  legalizeVectorSwizzles(state_);
  EXPECT_EQ(block(),
            "165 t6.xzw = t2, v, v, v, v, t3, v, v, v, v | xyzw/0 xyzw/0\n"
            "183 t11.x, t12.x, t13.x, t14.x = t5, v, v, v, v, t6, v, v, v, v | yyyy/0 xxxx/0\n"
            "165 t7.xzw = t2, v, v, v, v, t3, v, v, v, v | xyzw/0 xyzw/0\n"
            "173 t8.xyz = t2, v, v, v, v, t4, v, v, v, v, t7, v, v, v, v | xyzw/0 xzww/0 xzww/0\n");
  EXPECT_EQ(definition->liveMasks[0], 13u);
  EXPECT_EQ(dot->liveMasks[0], 13u);
  expectLegal();
}

TEST_F(SourceLegalisationTest, SwizzlesExchangedOrMaterialised) {
  // An equivalent swizzle under the used channels only replaces the word.
  add("153 t1.xyz = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "yzwx"});
  // Source 1's swizzle is bad but fine on source 0: the sources are exchanged. (Both
  // results are read whole, so their channels cannot be renumbered instead.)
  add("153 t5 = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "yzwx"});
  readWhole("t5");
  // Opcode 157 cannot exchange: source 1 is computed apart.
  add("157 t6 = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "yzwx"});
  readWhole("t6");
  EXPECT_EQ(legalizeVectorSwizzles(state_), 0u);
  EXPECT_EQ(block(),
            "153 t1.xyz = t2, v, v, v, v, t3, v, v, v, v | xyzw/0 yzww/0\n"
            "153 t5 = t3, v, v, v, v, t2, v, v, v, v | yzwx/0 xyzw/0\n"
            "171 t20.x = t4, v, v, v, v | xxxx/0\n"
            "171 t30 = t3, v, v, v, v | yzwx/0\n"
            "157 t6 = t2, v, v, v, v, t30, v, v, v, v | xyzw/0 xyzw/0\n"
            "171 t21.x = t4, v, v, v, v | xxxx/0\n");
  expectLegal();
}

// A vector of registers (a uniform read word by word) has no value the bank could hold:
// a bad swizzle on it is computed apart like any register's.
TEST_F(SourceLegalisationTest, RegisterVectorsStayOutOfTheBank) {
  add("157 t6 = t2, v, v, v, v, v, t10, t11, t12, t13", {"xyzw", "yzwx"});
  readWhole("t6");
  add("173 t7 = t2, v, v, v, v, v, t10, t11, t12, t13, v, t14, t15, t16, t17", {"xyzw", "xyzw", "yxzw"});
  EXPECT_EQ(legalizeVectorSwizzles(state_), 0u);
  EXPECT_EQ(block(),
            "171 t30 = v, t10, t11, t12, t13 | yzwx/0\n"
            "157 t6 = t2, v, v, v, v, t30, v, v, v, v | xyzw/0 xyzw/0\n"
            "171 t20.x = t4, v, v, v, v | xxxx/0\n"
            "171 t31 = v, t14, t15, t16, t17 | yxzw/0\n"
            "173 t7 = t2, v, v, v, v, v, t10, t11, t12, t13, t31, v, v, v, v | xyzw/0 xyzw/0 xyzw/0\n");
  expectLegal();
}

// A listed swizzle reading the same channels in another order renumbers the result's
// channels; its readers follow them to their new places.
TEST_F(SourceLegalisationTest, ResultChannelsRenumbered) {
  add("157 t6 = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "yzwx"});
  add("153 t7.xy = t6, v, v, v, v, t4, v, v, v, v", {"xwzy", "xyzw"});
  EXPECT_EQ(legalizeVectorSwizzles(state_), 0u);
  EXPECT_EQ(block(),
            "157 t6 = t2, v, v, v, v, t3, v, v, v, v | wxyz/0 xyzw/0\n"
            "153 t7.xy = t6, v, v, v, v, t4, v, v, v, v | yxwz/0 xyzw/0\n");
  expectLegal();
}

}  // namespace
// A narrowed multiply-add reads its trailing sources from internal registers: a constant
// source keeps the narrow form only where an even block-local register stays free across
// it for the constant, else the general form comes back. The test core has block-local
// registers 0 to 2; 32-bit operands name 0 and 2 only.
TEST_F(SourceLegalisationTest, NarrowMultiplyAddWidenedWhereNoRegisterIsLeftForItsConstant) {
  struct Case {
    const char* before;  // written before the multiply-add and read after it, or null
    const char* source;  // its trailing source
    std::uint32_t opcode;
  } cases[] = {
      {nullptr, "r7.2", 152},
      // Register 0 held across it: register 2 is read by the instruction itself.
      {"r7.0", "r7.2", 151},
      // An odd register held across it leaves 0 free.
      {"r7.1", "r7.2", 152},
      // Register 0 read by the instruction, register 2 held across it.
      {"r7.2", "r7.0", 151},
      // The trailing source is an ordinary register: the general form in any case.
      {nullptr, "t3", 151},
  };
  for (const Case& c : cases) {
    HwBlock* entry = f_["entry"];
    while (HwInstruction* i = entry->firstInstruction) removeInstruction(state_, entry, i);
    if (c.before != nullptr) add(std::string("171 ") + c.before + " = t4, v, v, v, v", {"xyzw"});
    HwInstruction* inst = add(std::string("152 t1.xy = t2, v, v, v, v, v, #1, #2, #3, #4, ") + c.source +
                                  ", v, v, v, v",
                              {"xyzw", "xyzw", "xyzw"});
    if (c.before != nullptr) add(std::string("171 t5 = ") + c.before + ", v, v, v, v", {"xyzw"});
    widenUnplacedNarrowMultiplyAdds(state_);
    EXPECT_EQ(inst->opcode, c.opcode) << (c.before ? c.before : "-") << " " << c.source << "\n" << block();
  }
}

// The narrow form reads its first source from both register pairs, the general one from
// one. Widened with a block-local result (which no later halving by pairs reaches), it is
// cut into a half per pair; the upper half reads its pair through the upper-pair flag and
// keeps the lower half's channel, and the lower half keeps the channel that the upper
// half still reads of the result's register.
TEST_F(SourceLegalisationTest, WidenedMultiplyAddReadingBothPairsIsCutIntoHalves) {
  add("152 r7.0.xz = t2, v, v, v, v, t3, v, v, v, v, r7.0, v, v, v, v", {"yyzz", "xyzw", "xxyy"});
  widenUnplacedNarrowMultiplyAdds(state_);
  EXPECT_EQ(block(),
            "151 r7.0.x = t2, v, v, v, v, t3, v, v, v, v, r7.0, v, v, v, v | yyyy/0 xxxx/0 xxxx/0\n"
            "151 r7.0.z = t2, v, v, v, v, t3, v, v, v, v, r7.0, v, v, v, v | ^xxxx/0 ^xxxx/0 yyyy/0\n");
  const HwInstruction* lower = f_["entry"]->firstInstruction;
  const HwInstruction* upper = lower->blockNext;
  for (const HwInstruction* half : {lower, upper}) {
    ASSERT_NE(half->preservedSources[0], nullptr) << dump(half);
    EXPECT_TRUE(isSameArgument(half->preservedSources[0], &half->destinations[0])) << dump(half);
  }
  EXPECT_EQ(lower->liveMasks[0] & 3u, 3u) << "the upper half reads y of the register";
  expectLegal();
}

}  // namespace vorna
