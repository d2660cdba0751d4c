// Partial writes of register-pair results: widening the write, widening the register's
// last writer, or a move of the pair onto itself.
#include <gtest/gtest.h>

#include "machine/InstructionPlacement.h"
#include "machine/RegisterChain.h"
#include "machine/VectorTestKit.h"
#include "support/MachineDump.h"
#include "vector/late/PartialVectorWrites.h"

namespace vorna {
namespace {

class PartialVectorWritesTest : public testing::VectorTest {
protected:
  void SetUp() override {
    VectorTest::SetUp();
    f = build.buildFunction("entry: body; body: exit; exit:");
    state_->mainFunction = f.function;
    state_->flags |= 0x400000;
  }
  // A pair write of opcode 191 whose second register writes `written` while `live` is
  // live.
  HwInstruction* pairWrite(std::uint32_t written, std::uint32_t live) {
    HwInstruction* inst = vec("191 t10, t11 = v, t1, t2, t3, t4", {"xyzw"});
    inst->writeMasks[1] = written;
    inst->liveMasks[1] = live;
    return inst;
  }
  // Places the instructions in the block, fixes the last one and prints the block.
  std::string fix(const char* blockName, std::initializer_list<HwInstruction*> list, std::uint32_t expectChanged) {
    HwBlock* block = f[blockName];
    HwInstruction* last = nullptr;
    for (HwInstruction* inst : list) appendInstruction(state_, block, last = inst);
    std::uint32_t changed = 0;
    fixPartialVectorWrite(state_, last, &changed);
    EXPECT_EQ(changed, expectChanged);
    std::string out;
    for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
      out.append(out.empty() ? "" : "\n").append(dump(inst));
    return out;
  }
  testing::BuiltFunction f;
};

TEST_F(PartialVectorWritesTest, DeadChannelsLetTheWriteWiden) {
  EXPECT_EQ(fix("body", {pairWrite(3, 3)}, 1), "191 t10, t11 = v, t1, t2, t3, t4 | xyzw/0");
}

TEST_F(PartialVectorWritesTest, AVectorWriterStays) {
  HwInstruction* writer = vec("172 t11 = v, t5, t6, v, v", {"xyzw"});
  EXPECT_EQ(fix("body", {writer, pairWrite(3, 15)}, 0),
            "172 t11 = v, t5, t6, v, v | xyzw/0\n191 t10, t11.xy = v, t1, t2, t3, t4 | xyzw/0");
}

TEST_F(PartialVectorWritesTest, AScalarMoveBecomesAWholeRegisterMove) {
  // The move of t5 into t11 in format 0 becomes a vector move writing the whole register,
  // lowered further to opcode 172.
  EXPECT_EQ(fix("body", {build("1 t11 = t5"), pairWrite(3, 15)}, 1),
            "172 t10., t11 = v, t4, t5, v, v | yyyy/0\n191 t10, t11.xy = v, t1, t2, t3, t4 | xyzw/0");
}

// The vector move reads the scalar move's source through a register-pair field, which
// names the even block-local registers only (r7.4 is register 1): from register 1 the
// pair is moved onto itself instead.
TEST_F(PartialVectorWritesTest, AScalarMoveFromABlockLocalRegisterTheFieldCannotNameStays) {
  struct Case {
    const char* move;
    const char* before;  // the instruction before the partial write afterwards
  } cases[] = {
      {"1 t11 = r7.0", "172 t10., t11 = v, r7.0, v, v, v"},
      {"1 t11 = r7.4", "172 t10:h = v, t10:h, v, v, v"},
      {"1 t11 = r7.8", "172 t10., t11 = v, r7.8, v, v, v"},
  };
  for (const Case& c : cases) {
    HwBlock* body = f["body"];
    while (HwInstruction* i = body->firstInstruction) removeInstruction(state_, body, i);
    HwInstruction* move = build(c.move);
    HwInstruction* pair = pairWrite(3, 15);
    appendInstruction(state_, body, move);
    appendInstruction(state_, body, pair);
    std::uint32_t changed = 0;
    fixPartialVectorWrite(state_, pair, &changed);
    EXPECT_EQ(changed, 1u) << c.move;
    EXPECT_EQ(testing::dumpInstruction(pair->blockPrevious), c.before) << c.move;
    // The scalar move stays only beside the self-move.
    EXPECT_EQ(body->firstInstruction == move, std::string(c.move) == "1 t11 = r7.4") << c.move;
  }
}

TEST_F(PartialVectorWritesTest, AnOpcode207WriterBecomesAPairInstruction) {
  HwInstruction* writer = vec("207 t11.xy = t6", {"yxzw"});
  writer->liveMasks[0] = 3;
  // The pair instruction's destinations start on the even register below, so the written
  // channels' selectors move up two positions.
  EXPECT_EQ(fix("body", {writer, pairWrite(3, 15)}, 1),
            "200 t10., t11.xy = v, t6, v, v, v | yxyx/0\n191 t10, t11.xy = v, t1, t2, t3, t4 | xyzw/0");
}

TEST_F(PartialVectorWritesTest, WithoutAWriterThePairIsMovedOntoItself) {
  EXPECT_EQ(fix("body", {pairWrite(3, 15)}, 1),
            "172 t10:h = v, t10:h, v, v, v | xyzw/1\n191 t10, t11.xy = v, t1, t2, t3, t4 | xyzw/0");
  // The entry block of the main function has nothing before it to keep.
  EXPECT_EQ(fix("entry", {pairWrite(3, 15)}, 0), "191 t10, t11.xy = v, t1, t2, t3, t4 | xyzw/0");
}

// The fix-ups run after colouring: a register's chain then still has the format of the value
// it held before. A new instruction must not join it, or the widened packed move below, whose
// destination moves down onto t10, meets t10's old 32-bit format and stops the back end.
TEST_F(PartialVectorWritesTest, AfterColouringTheOldChainsAreLeftAlone) {
  HwInstruction* writer = build("1 t11:p = t5:p");
  writer->liveMasks[0] = 1;
  HwInstruction* pair = vec("193 t10:p, t11:p = v, t1:p, t2:p, v, v", {"xyzw"});
  pair->writeMasks[1] = 14;
  pair->liveMasks[1] = 1;
  state_->temporaryInfo = createRegisterInfoMap(state_);
  for (int i = 0; i < 12; ++i) newTemporary(state_);
  enableRegisterChains(state_);
  state_->flags2 |= 0x40 | 0x80;  // the main program is coloured; masked moves are opcode 224
  setTemporaryChainFormat(state_, 10, FORMAT_WORD);
  HwBlock* body = f["body"];
  appendInstruction(state_, body, writer);
  appendInstruction(state_, body, pair);
  std::uint32_t changed = 0;
  fixPartialVectorWrite(state_, pair, &changed);
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(testing::dumpInstruction(body->firstInstruction), "224 t10:p., t11:p.xyz = t4:p, t5:p, #0:w, #0:w");
  EXPECT_EQ(body->firstInstruction->blockNext, pair);
}

TEST_F(PartialVectorWritesTest, FormatRulesOfTheWideOpcodes) {
  // Opcodes 194 to 201 only take part in format 1; format 0 leaves them alone and any
  // other format stops the back end.
  HwInstruction* word = vec("200 t10, t11 = v, t1, t2, t3, t4", {"xyzw"});
  word->writeMasks[1] = 3;
  EXPECT_EQ(fix("body", {word}, 0), "200 t10, t11.xy = v, t1, t2, t3, t4 | xyzw/0");
  HwInstruction* packed = vec("200 t12:p, t13 = v, t1, t2, t3, t4", {"xyzw"});
  packed->writeMasks[1] = 3;
  std::uint32_t changed = 0;
  EXPECT_BACKEND_INTERNAL_ERROR(fixPartialVectorWrite(state_, packed, &changed));
}

}  // namespace
}  // namespace vorna
