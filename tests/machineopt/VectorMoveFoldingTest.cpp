// Vector moves folded into the readers of their destination or into the definition of
// their source.
#include <gtest/gtest.h>

#include <string>

#include "machine/ChainFixture.h"
#include "machine/OperandEditing.h"
#include "machineopt/simplify/VectorMoveFolding.h"

namespace vorna {
namespace {

class VectorMoveFoldingTest : public testing::OneBlockChainTest {
protected:
  // A vector instruction with identity swizzles and 32-bit channels on every source.
  HwInstruction* vector(const char* line, std::uint32_t swizzle = 0x688, std::uint32_t negate = 0) {
    HwInstruction* inst = place(line);
    std::uint32_t* p = paramWords(inst);
    for (std::uint32_t s = 0; s < 4; ++s) {
      p[s] = 0x688;
      p[12 + s] = 0;
    }
    p[0] = swizzle;
    p[4] = negate;
    return inst;
  }
  std::string instructions() const {
    std::string text;
    for (const HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext)
      text.append(testing::dumpInstruction(inst, true)).append("\n");
    return text;
  }
};

TEST_F(VectorMoveFoldingTest, FullCopiesVanishByRenaming) {
  vector("153 t1 = t8, -, -, -, -, t9");
  HwInstruction* move = vector("171 t2 = t1");
  vector("155 t3 = t2, -, -, -, -, t2");
  EXPECT_EQ(tryFoldInstructionIntoNeighbours(state_, move, 1), 1u);
  const std::string before = instructions();
  EXPECT_NE(before.find("171 t2 = t1"), std::string::npos);
  EXPECT_EQ(foldVectorMoveIntoUsers(state_, move, nullptr), 1u);
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 2)), "");
  EXPECT_EQ(instructions(),
            "153 t1 = t8, -, -, -, -, t9, -, -, -, - {w0=1672 w1=1672 w2=1672 w3=1672 w22=1 w24=-1 w25=4 w46=-1}\n"
            "155 t3 = t1, -, -, -, -, t1, -, -, -, - {w0=1672 w1=1672 w2=1672 w3=1672 w22=1 w24=-1 w25=4 w46=-1}\n");
}

TEST_F(VectorMoveFoldingTest, SwizzlesAndNegationsReachVectorReaders) {
  vector("153 t1 = t8, -, -, -, -, t9");
  HwInstruction* move = vector("171 t2 = t1", 0x53, 1);  // wzyx, negated
  vector("155 t3 = t2, -, -, -, -, t4", 0xD0);             // xzwx
  EXPECT_EQ(foldVectorMoveIntoUsers(state_, move, nullptr), 1u);
  // The reader takes wyxw (1547) and the negation.
  EXPECT_EQ(instructions().substr(instructions().find('\n') + 1),
            "155 t3 = t1, -, -, -, -, t4, -, -, -, - {w0=1547 w1=1672 w2=1672 w3=1672 w4=1 w22=1 w24=-1 w25=4 w46=-1}\n");
}

TEST_F(VectorMoveFoldingTest, ModifiersReachOnlyReadersWithoutNonZeroConstantSelectors) {
  vector("153 t1 = t8, -, -, -, -, t9");
  HwInstruction* move = vector("171 t2 = t1", 0x688, 1);  // negated
  HwInstruction* reader = vector("155 t3 = t2, -, -, -, -, t4");
  struct Case {
    std::uint32_t swizzle;
    bool strict;  // the option that refuses every constant selector under a modifier
    std::uint32_t folds;
  } cases[] = {
      {1696, false, 1},  // x 0 z w: -0 is 0
      {1704, false, 0},  // x 1 z w: -1.0 cannot be selected
      {1696, true, 0},
      {1672, true, 1},
  };
  for (const Case& c : cases) {
    paramWords(reader)[0] = c.swizzle;
    state_->optionBits = c.strict ? 1u << 23 : 0;
    EXPECT_EQ(foldVectorMoveIntoUsersWithMode(state_, move, 1), c.folds) << c.swizzle << " " << c.strict;
  }
  state_->optionBits = 0;
  paramWords(reader)[0] = 1696;
  EXPECT_EQ(foldVectorMoveIntoUsers(state_, move, nullptr), 1u);
  EXPECT_EQ(instructions().substr(instructions().find('\n') + 1),
            "155 t3 = t1, -, -, -, -, t4, -, -, -, - {w0=1696 w1=1672 w2=1672 w3=1672 w4=1 w22=1 w24=-1 w25=4 w46=-1}\n");
}

TEST_F(VectorMoveFoldingTest, ChecksJudgeAMoveKeepingItsOwnSourceAsAFullMove) {
  vector("153 t1 = t8, -, -, -, -, t9");
  HwInstruction* move = vector("171 t2.xy = t1");
  const HwArgument kept = build.argument("t1");
  setPreservedSource(state_, move, 0, &kept);
  vector("155 t3 = t2, -, -, -, -, t4");
  const std::string before = instructions();
  const std::string chain = dumpChain(chainOf(REG_TEMPORARY, 1));
  EXPECT_EQ(tryFoldInstructionIntoNeighbours(state_, move, 1), 1u);
  EXPECT_EQ(instructions(), before);
  EXPECT_EQ(move->writeMasks[0], 3u);
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 1)), chain);
  EXPECT_EQ(tryFoldInstructionIntoNeighbours(state_, move, 0), 1u);
  EXPECT_EQ(instructions().find("171"), std::string::npos);
}

TEST_F(VectorMoveFoldingTest, UnwrittenChannelsBlockTheUserFold) {
  vector("153 t1 = t8, -, -, -, -, t9");
  HwInstruction* move = vector("171 t2.xyz = t1");
  vector("155 t3 = t2, -, -, -, -, t4");
  const std::string before = instructions();
  EXPECT_EQ(foldVectorMoveIntoUsers(state_, move, nullptr), 0u);
  EXPECT_EQ(instructions(), before);
}

TEST_F(VectorMoveFoldingTest, DefinitionsWriteTheMoveDestination) {
  vector("153 t1.xy = t8, -, -, -, -, t9");
  HwInstruction* move = vector("171 t2.xy = t1", 0x681);  // yxzw
  vector("155 t3 = t2, -, -, -, -, t4");
  EXPECT_EQ(foldVectorMoveIntoDefinition(state_, move, nullptr), 1u);
  // Both sources of the definition read through the move's swizzle.
  EXPECT_EQ(instructions().substr(0, instructions().find('\n')),
            "153 t2.xy = t8, -, -, -, -, t9, -, -, -, - {w0=1665 w1=1665 w2=1672 w3=1672 w22=1 w24=-1 w25=4 w46=-1}");
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 1)), "");
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

TEST_F(VectorMoveFoldingTest, OtherReadersOfTheSourceReadTheDestinationBack) {
  vector("153 t1.xy = t8, -, -, -, -, t9");
  HwInstruction* move = vector("171 t2.xy = t1", 0x681);  // yxzw
  vector("155 t5.xy = t1, -, -, -, -, t4");
  const std::string before = instructions();
  EXPECT_EQ(tryFoldInstructionIntoNeighbours(state_, move, 1), 1u);
  EXPECT_EQ(instructions(), before);  // only asked
  EXPECT_EQ(foldVectorMoveIntoDefinition(state_, move, nullptr), 1u);
  const std::string after = instructions();
  // The other reader reads t2 through the inverse swizzle, yx again.
  EXPECT_EQ(after.substr(after.find('\n') + 1),
            "155 t5.xy = t2, -, -, -, -, t4, -, -, -, - {w0=1665 w1=1672 w2=1672 w3=1672 w22=1 w24=-1 w25=4 "
            "w46=-1}\n");
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 1)), "");
}

}  // namespace
}  // namespace vorna
