// The source rewrite passes of the vector instructions.
#include <gtest/gtest.h>

#include "VectorTestKit.h"
#include "machine/InstructionPlacement.h"
#include "vector/passes/SourceRewrites.h"

namespace vorna {
namespace {

class SourceRewritesTest : public testing::VectorTest {
protected:
  void SetUp() override {
    VectorTest::SetUp();
    f_ = build.buildFunction("entry: exit; exit:");
  }
  testing::BuiltFunction f_;
};

TEST_F(SourceRewritesTest, UnreadSourcesBecomeZeros) {
  // A source whose swizzle reads only constants, of either format,
  // becomes zeros, while immediate vectors and read sources stay.
  HwInstruction* product = vec("153 t9.x = t1, v, v, v, v, t2, v, v, v, v", {"xyzw", "0000"});
  appendInstruction(state_, f_["entry"], product);
  HwInstruction* half = vec("153 t10.x:h = t3:h, v, v, v, v, t4:h, v, v, v, v", {"xyzw", "1111"}, {1, 1});
  appendInstruction(state_, f_["entry"], half);
  clearUnreadSources(state_);
  EXPECT_EQ(dump(product), "153 t9.x = t1, v, v, v, v, v, #0, #0, #0, #0 | xyzw/0 0000/0");
  EXPECT_EQ(dump(half), "153 t10:h.x = t3:h, v, v, v, v, v, #0:h, #0:h, v, v | xyzw/1 1111/1");

  HwInstruction* packed = vec("153 t11.x = t5, v, v, v, v, t6:p, v, v, v, v", {"xyzw", "0000"}, {0, 2});
  appendInstruction(state_, f_["entry"], packed);
  EXPECT_BACKEND_INTERNAL_ERROR(clearUnreadSources(state_));
}

}  // namespace
}  // namespace vorna
