// Arithmetic fused into the tests that read its result, and the exchanged test codes.
#include <gtest/gtest.h>

#include <string>

#include "machine/ChainFixture.h"
#include "machineopt/VectorBlockFixture.h"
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

namespace vorna {
namespace {

constexpr std::uint32_t XYZW = 0x688;

// A maximum of t11 and t12 tested against zero by a vector test writing p1-p4.
class VectorTestFusionTest : public testing::VectorBlockTest {
protected:
  struct Shape {
    std::uint32_t testSwizzle = 0xD1;  // y, z, w, x
    std::uint32_t negate = 0;
    std::uint32_t absolute = 0;
    std::uint32_t written = 15;
    const char* zero = "v, #0, #0, #0, #0";
    const char* alsoReads = nullptr;
  };
  std::string fused(const Shape& shape) {
    restart();
    HwInstruction* producer = add({"164 t3 = t11, v, v, v, v, t12, v, v, v, v", {XYZW, 0x492}});
    producer->writeMasks[0] = shape.written;
    paramWords(producer)[12] = paramWords(producer)[13] = FORMAT_WORD;
    const std::string line = std::string("183 p1, p2, p3, p4 = t3, v, v, v, v, ") + shape.zero;
    HwInstruction* test = add({line.c_str(), {shape.testSwizzle, XYZW}});
    std::uint32_t* p = paramWords(test);
    p[4] = shape.negate;
    p[5] = shape.absolute;
    p[12] = p[13] = FORMAT_WORD;
    p[19] = HwOpcode::VECTOR_ADD;
    p[20] = 2;
    p[22] = 2;
    if (shape.alsoReads != nullptr) add({shape.alsoReads, {XYZW}});
    fuseOperationsIntoTests(state_);
    return dump();
  }
};

TEST_F(VectorTestFusionTest, TheOperationBecomesTheTestReadingThroughTheTestSwizzle) {
  // Channel c of the test saw the maximum's channel (y, z, w, x)[c]: the maximum's own
  // sources are read through that swizzle (its second source repeats z either way).
  EXPECT_EQ(fused({}),
            "183 p1, p2, p3, p4 = t11, v, v, v, v, t12, v, v, v, v {w0=209 w1=1170 w2=-1 w3=-1 w14=-1 w15=-1 "
            "w19=164 w20=2 w22=2 w24=-1 w25=4 w46=-1} live=15\n");
  // Testing the negated maximum is testing the maximum with the exchanged code.
  Shape negated;
  negated.negate = 1;
  const std::string after = fused(negated);
  EXPECT_NE(after.find("w19=164 w20=5 w22=2"), std::string::npos) << after;
}

TEST_F(VectorTestFusionTest, TestsThatDoNotSeeTheOperationUnchangedStay) {
  Shape absolute;
  absolute.absolute = 1;
  Shape notZero;
  notZero.zero = "v, #1, #1, #1, #1";
  Shape unwritten;
  unwritten.written = 3;  // the test reads z and w too
  Shape readElsewhere;
  readElsewhere.alsoReads = "171 r1.7 = t3, v, v, v, v";
  for (const Shape& shape : {absolute, notZero, unwritten, readElsewhere}) {
    const std::string after = fused(shape);
    EXPECT_EQ(after.rfind("164 t3", 0), 0u) << after;
    EXPECT_NE(after.find("183 p1, p2, p3, p4 = t3"), std::string::npos) << after;
  }
}

}  // namespace
}  // namespace vorna
