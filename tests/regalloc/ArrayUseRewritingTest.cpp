// The main program's reads of the secondary update program's results become reads of
// secondary registers; the update program's own reads stay as they are.
#include <gtest/gtest.h>

#include <string>

#include "../machine/ChainFixture.h"
#include "machine/IndexableArray.h"
#include "regalloc/ArrayUseRewriting.h"
#include "support/Containers.h"

namespace vorna {
namespace {

class ArrayUseRewritingTest : public testing::OneBlockChainTest {
protected:
  std::string rewrite(std::uint32_t type, std::uint32_t number, std::uint32_t base, std::uint32_t kind) {
    Vector<HwInstruction*> rewritten;
    rewriteArrayUsesToType3(state_, findRegisterChainOrNone(state_, type, number), base, kind, rewritten);
    std::string text;
    for (HwInstruction* inst : rewritten) {
      EXPECT_NE(inst->flags & INST_ON_REWRITTEN_LIST, 0u);
      text.append(testing::dumpInstruction(inst)).append("\n");
    }
    return text;
  }
};

TEST_F(ArrayUseRewritingTest, MainProgramReadsTakeTheSecondaryRegister) {
  testing::BuiltFunction update = build.buildFunction("entry: b; b: exit; exit:");
  state_->secondaryUpdateFunction = update.function;
  HwInstruction* own = build("101 t2 = t1, t1");
  appendInstruction(state_, update["b"], own);
  place("101 t3 = t1, t1");
  place("101 t4 = t3, t1");
  // Each instruction is listed once, however many of its sources were rewritten.
  EXPECT_EQ(rewrite(REG_TEMPORARY, 1, 7, ARRAY_KIND_NONE), "101 t3 = r3.7, r3.7\n101 t4 = t3, r3.7\n");
  EXPECT_EQ(testing::dumpInstruction(own), "101 t2 = t1, t1");
}

// An element of an array the update program fills is the array's register plus the element
// offset; an indexed element of a constant range keeps only its offset, the index does the rest.
TEST_F(ArrayUseRewritingTest, ArrayElementsAddTheirOffset) {
  for (int i = 0; i < 2; ++i) createIndexableArray(state_, ARRAY_KIND_CONSTANT_RANGE, 0, 4, 4);
  place("101 t3 = a0+2, t1");
  EXPECT_EQ(rewrite(REG_ARRAY_ELEMENT, 0, 10, ARRAY_KIND_CONSTANT_RANGE), "101 t3 = r3.12, t1\n");
  place("101 t4 = a1+2[t5], t1");
  EXPECT_EQ(rewrite(REG_ARRAY_ELEMENT, 1, 10, ARRAY_KIND_CONSTANT_RANGE), "101 t4 = r3.2[t5], t1\n");
}

}  // namespace
}  // namespace vorna
