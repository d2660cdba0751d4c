// Arithmetic fused into the tests that read its result, and the exchanged test codes.
#include <gtest/gtest.h>

#include <string>

#include "machine/ChainFixture.h"
#include "machine/HwOpcode.h"
#include "machineopt/predicates/TestFusion.h"

namespace vorna {
namespace {

class TestFusionTest : public testing::OneBlockChainTest {
protected:
  std::string fused(const char* producer, const char* test, std::uint32_t operation, std::uint32_t code,
                    const char* extra = nullptr) {
    place(producer);
    HwInstruction* t = place(test);
    paramWords(t)[0] = operation;
    paramWords(t)[3] = code;
    if (extra != nullptr) place(extra);
    place("(p1) 1 r1.7 = t9");
    fuseOperationsIntoTests(state_);
    return instructions();
  }
};

TEST_F(TestFusionTest, ATestOfACopiedDifferenceBecomesTheSubtraction) {
  EXPECT_EQ(fused("7 t3 = t1, t2", "27 p1 = t3, #0", HwOpcode::SINGLE_SOURCE, 2),
            "27 p1 = t1, t2 {w0=7 w3=2}\n(p1) 1 r1.7 = t9\n");
}

TEST_F(TestFusionTest, AResultReadElsewhereIsKeptAsSecondDestination) {
  const std::string after = fused("7 t3 = t1, t2", "27 p1 = t3, #0", HwOpcode::SINGLE_SOURCE, 2, "1 r1.8 = t3");
  EXPECT_EQ(after.substr(0, after.find('\n')), "27 p1, t3 = t1, t2 {w0=7 w3=2}");
}

TEST_F(TestFusionTest, ASumSubtractedFromZeroIsTestedWithTheExchangedCode) {
  EXPECT_EQ(fused("6 t3 = t1, t2", "27 p1 = r6.48, t3", HwOpcode::SUBTRACT, 2),
            "27 p1 = t1, t2 {w0=6 w3=5}\n(p1) 1 r1.7 = t9\n");
}

TEST_F(TestFusionTest, AProducerUnderAnotherPredicateIsNotFused) {
  const std::string after = fused("(p2) 7 t3 = t1, t2", "27 p1 = t3, #0", HwOpcode::SINGLE_SOURCE, 2);
  EXPECT_EQ(after.substr(0, after.find('\n')), "(p2) 7 t3 = t1, t2");
}

TEST(SwapTestCodeTest, ExchangedOperandsMirrorTheOrderingCodes) {
  const std::uint32_t table[][2] = {{2, 5}, {5, 2}, {3, 6}, {6, 3}, {4, 4}, {7, 7}};
  for (const auto& row : table) {
    std::uint32_t out = 0;
    EXPECT_EQ(swapTestCode(row[0], &out), 1u);
    EXPECT_EQ(out, row[1]);
  }
  std::uint32_t out = 99;
  EXPECT_EQ(swapTestCode(1, &out), 0u);
  EXPECT_EQ(swapTestCode(8, &out), 0u);
  EXPECT_EQ(out, 99u);
}

}  // namespace
}  // namespace vorna
