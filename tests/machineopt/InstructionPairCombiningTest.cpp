// The pair-combining pass of one block: merged pairs, the order the block is re-emitted in
// and the blocks it leaves alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/ChainFixture.h"
#include "machineopt/simplify/InstructionPairCombining.h"

namespace vorna {
namespace {

class InstructionPairCombiningTest : public testing::OneBlockChainTest {
protected:
  std::string combine(const std::vector<const char*>& lines) {
    deleteAllInstructions(state_, block_);
    for (const char* line : lines) place(line);
    combineInstructionPairsInBlock(state_, block_);
    return instructions();
  }
};

TEST_F(InstructionPairCombiningTest, MergedPairStandsAfterWhatItNowReads) {
  // The add reads a value defined after the multiply: the multiply-add must follow it.
  EXPECT_EQ(combine({"8 t2 = t1, t3", "1 t5 = t6", "6 t4 = t5, t2", "1 r1.7 = t4"}),
            "1 t5 = t6\n9 t4 = t1, t3, t5\n1 r1.7 = t4\n");
}

TEST_F(InstructionPairCombiningTest, ChainsOfPairsMergeOverSeveralPasses) {
  // a * b + c, then its result twice read by one add: (a * b + c) is read twice, so it is
  // left; the product merges into the first add.
  EXPECT_EQ(combine({"8 t2 = t1, t3", "6 t4 = t2, t5", "6 t6 = t4, t4", "1 r1.7 = t6"}),
            "9 t4 = t1, t3, t5\n6 t6 = t4, t4\n1 r1.7 = t6\n");
}

TEST_F(InstructionPairCombiningTest, BlocksWithoutSingleReadersKeepTheirOrder) {
  const std::vector<const char*> lines = {"8 t2 = t1, t3", "6 t4 = t2, t5", "6 t6 = t2, t4", "1 r1.7 = t6",
                                          "1 r1.8 = t4"};
  EXPECT_EQ(combine(lines), "8 t2 = t1, t3\n6 t4 = t2, t5\n6 t6 = t2, t4\n1 r1.7 = t6\n1 r1.8 = t4\n");
}

}  // namespace
}  // namespace vorna
