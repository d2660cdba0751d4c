// "remove load stores": a local stored and then read at once disappears; anything more
// keeps it.
#include <gtest/gtest.h>

#include "PassFixture.h"
#include "passes/RemoveLoadStoresPass.h"

namespace vorna {
namespace {

using testing::PassTest;

class RemoveLoadStoresPassTest : public PassTest {};

// Each case builds a function of its own and checks only that function's blocks.
TEST_F(RemoveLoadStoresPassTest, OnlyAStoreDirectlyFollowedByItsOnlyLoadGoes) {
  enum Shape { ADJACENT, GAP, SECOND_LOAD };
  struct Case {
    const char* name;
    Shape shape;
  };
  const Case cases[] = {
      {"adjacent", ADJACENT},
      {"instruction between", GAP},
      {"second load", SECOND_LOAD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IrFunction* main = function(c.name);
    IrBasicBlock* entry = main->getEntryBlock();
    IrBasicBlock* body = block(main, "body");
    IrInstruction* v = local(entry, f32(1));
    br(entry, body);
    IrInstruction* stored = binary(body, IrOpcode::ADD, f32Splat(1.0, 1), f32Splat(2.0, 1));
    store(body, stored, v);
    // The result of this NEG has no user; it is there only to stand between the store and the
    // load.
    if (c.shape == GAP) unary(body, IrOpcode::NEG, stored);
    IrInstruction* reread = load(body, v);
    IrInstruction* user = unary(body, IrOpcode::NEG, reread);
    // The first load still directly follows the store here, so it is the second read of v alone
    // that blocks the removal.
    if (c.shape == SECOND_LOAD) load(body, v);
    ret(body);
    // The adjacent body counts five instructions: ADD, ST, LD, NEG and RET. Losing the store and
    // the load leaves three, and the entry block drops from two to one as the local goes.
    const std::uint32_t before = body->getInstructionCount();

    ASSERT_TRUE(runPass(createRemoveLoadStoresPass));
    if (c.shape == ADJACENT) {
      EXPECT_EQ(entry->getInstructionCount(), 1u);
      EXPECT_EQ(body->getInstructionCount(), before - 2);
      EXPECT_EQ(user->getOperand(0), stored);
    } else {
      EXPECT_EQ(entry->getInstructionCount(), 2u);
      EXPECT_EQ(body->getInstructionCount(), before);
    }
  }
}

}  // namespace
}  // namespace vorna
