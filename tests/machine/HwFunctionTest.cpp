// Functions, blocks and regions: creation and deletion, the block array, unreachable
// blocks and the splicing of nested regions.
#include <gtest/gtest.h>

#include "machine/BackendMemory.h"
#include "machine/BlockEdges.h"
#include "machine/HwFunction.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::dumpFunction;

class HwFunctionTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
  }
  testing::MachineBuilder build{nullptr};
};

TEST_F(HwFunctionTest, FunctionsListNewestFirstAndDeleteUnlessCalled) {
  const std::uint32_t arenaBefore = countArenaBlocks(state_);
  HwFunction* main = createFunction(state_, "main");
  HwFunction* helper = createFunction(state_, nullptr);
  EXPECT_EQ(state_->firstFunction, helper);
  EXPECT_EQ(state_->lastFunction, main);
  EXPECT_EQ(main->index, 0u);
  EXPECT_EQ(helper->index, 1u);
  EXPECT_EQ(helper->entryBlock, helper->exitBlock);
  EXPECT_EQ(helper->entryBlock->terminatorKind, TERMINATOR_EXIT);
  EXPECT_EQ(helper->cfgChanged, 1u);
  state_->mainFunction = main;

  // A call from main to the helper: the helper cannot go while it is called.
  HwBlock* callBlock = createBlock(state_, main);
  main->entryBlock = callBlock;
  setBlockJump(state_, callBlock, main->exitBlock);
  HwInstruction* call = build("107");
  setCallee(state_, call, helper);
  appendInstruction(state_, callBlock, call);
  EXPECT_EQ(main->callCount, 1u);
  EXPECT_EQ(deleteFunction(state_, helper), 0u);
  EXPECT_EQ(state_->firstFunction, helper);
  EXPECT_MACHINE_VALID(state_);

  // Deleting main frees the call, which takes the unnamed helper with it.
  EXPECT_EQ(deleteFunction(state_, main), 1u);
  EXPECT_EQ(state_->mainFunction, nullptr);
  EXPECT_EQ(state_->firstFunction, nullptr);
  EXPECT_EQ(state_->lastFunction, nullptr);
  EXPECT_EQ(state_->firstBlock, nullptr);
  EXPECT_EQ(countArenaBlocks(state_), arenaBefore);
}

TEST_F(HwFunctionTest, BrokenFunctionListIsAnInternalError) {
  HwFunction* a = createFunction(state_, "a");
  HwFunction* b = createFunction(state_, "b");
  HwFunction* c = createFunction(state_, "c");
  b->previous = a;  // should be c
  EXPECT_BACKEND_INTERNAL_ERROR(deleteFunction(state_, b));
  b->previous = c;
}

TEST_F(HwFunctionTest, RemovingABlockMovesTheLastIntoItsSlot) {
  HwFunction* f = createFunction(state_, "f");
  for (int i = 0; i < 4; ++i) createBlock(state_, f);  // b1..b4 after the exit b0
  auto ids = [&] {
    std::string out;
    for (std::uint32_t i = 0; i < f->blockCount; ++i) out += testing::numbered(" b", f->blocks[i]->id);
    return out;
  };
  EXPECT_EQ(ids(), " b0 b1 b2 b3 b4");
  HwBlock* b1 = f->blocks[1];
  removeBlockFromFunction(state_, b1, f);
  EXPECT_EQ(ids(), " b0 b4 b2 b3");
  deleteBlock(state_, b1);
  HwBlock* last = f->blocks[3];
  removeBlockFromFunction(state_, last, f);
  EXPECT_EQ(ids(), " b0 b4 b2");
  deleteBlock(state_, last);
  EXPECT_EQ(testing::checkFunctionInvariants(state_, f), std::vector<std::string>{});
  // A block that is not at its position.
  HwBlock* b2 = f->blocks[2];
  b2->position = 1;
  EXPECT_BACKEND_INTERNAL_ERROR(removeBlockIfUnreachable(state_, b2));
  b2->position = 2;
}

TEST_F(HwFunctionTest, UnreachableBlocksGoWithTheirEdgesAndJoinSources) {
  testing::BuiltFunction f = build.buildFunction("entry: a b; a: join; b: join; dead: join; join: exit; exit:");
  HwInstruction* join = build("3 t9 = t1, t2, t3");
  appendInstruction(state_, f["join"], join);
  EXPECT_EQ(removeBlockIfUnreachable(state_, f["entry"]), 0u);
  EXPECT_EQ(removeBlockIfUnreachable(state_, f["exit"]), 0u);
  EXPECT_EQ(removeBlockIfUnreachable(state_, f["a"]), 0u);
  EXPECT_EQ(removeBlockIfUnreachable(state_, f["dead"]), 1u);
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit preds(b4/0) exit\n"
            "b1 entry branch b2 b3\n"
            "b2 preds(b1/0) jump b4\n"
            "b3 preds(b1/1) jump b4\n"
            "b4 preds(b2/0 b3/0) jump b0\n"
            "  3 t9 = t1, t2\n");
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(HwFunctionTest, RegionsSpliceInnermostFirst) {
  // entry -> R -> exit, where R holds r1 -> Q -> (exit of R) and Q holds q1.
  testing::BuiltFunction f = build.buildFunction("entry: R; R: exit; exit:", false);
  HwBlock* regionBlock = f["R"];
  HwRegion* outer = createRegion(state_, f.function);
  HwBlock* r1 = createBlock(state_, outer);
  HwBlock* innerBlock = createBlock(state_, outer);
  outer->entryBlock = r1;
  setBlockJump(state_, r1, innerBlock);
  setBlockJump(state_, innerBlock, outer->exitBlock);
  HwRegion* inner = createRegion(state_, f.function);
  HwBlock* q1 = createBlock(state_, inner);
  inner->entryBlock = q1;
  setBlockJump(state_, q1, inner->exitBlock);
  regionBlock->flags |= BLOCK_REGION;
  regionBlock->region = outer;
  innerBlock->flags |= BLOCK_REGION;
  innerBlock->region = inner;
  appendInstruction(state_, q1, build("1 t1 = t2"));
  appendInstruction(state_, innerBlock, build("1 t3 = t1"));

  EXPECT_BACKEND_INTERNAL_ERROR(flattenRegions(state_, f.function));  // lists not built yet
  testing::buildAllPredecessorLists(state_);
  for (HwRegion* region : {outer, inner})
    for (std::uint32_t i = 0; i < region->blockCount; ++i) buildPredecessorLists(state_, region->blocks[i]);

  // Blocks: b2 = R; the outer region's exit b3, r1 b4, Q b5; the inner region's exit b6,
  // q1 b7. Both region exits go; each region block runs after its region.
  flattenRegions(state_, f.function);
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit preds(b2/0) exit\n"
            "b1 entry jump b4\n"
            "b2 preds(b5/0) jump b0\n"
            "b7 preds(b4/0) jump b5\n"
            "  1 t1 = t2\n"
            "b4 preds(b1/0) jump b7\n"
            "b5 preds(b7/0) jump b2\n"
            "  1 t3 = t1\n");
  EXPECT_MACHINE_VALID(state_);
  EXPECT_EQ(regionBlock->flags & BLOCK_REGION, 0u);
  EXPECT_EQ(regionBlock->region, nullptr);
}

}  // namespace
}  // namespace vorna
