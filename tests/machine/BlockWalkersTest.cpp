// Block worklists, the walkers with their orderings, the depth-first ordering and the
// data-flow solver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/BlockEdges.h"
#include "machine/BlockWalkers.h"
#include "machine/InstructionPlacement.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::numbered;

class BlockWalkersTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
  }
  // Block ids counted from the function's first block (its exit), so that functions built
  // one after another read alike.
  std::string order(const HwBlockGraph* function) {
    std::string out;
    for (std::uint32_t i = 0; i < function->blockCount; ++i) {
      const HwBlock* block = function->blocks[i];
      out += block ? numbered(" b", block->id - function->exitBlock->id) : std::string(" _");
    }
    return out;
  }
  testing::MachineBuilder build{nullptr};
};

TEST_F(BlockWalkersTest, WorklistQueuesEachBlockOnce) {
  testing::BuiltFunction f = build.buildFunction("entry: a b; a: exit; b: exit; exit:");
  BlockWorklist list;
  initBlockWorklist(&list);
  EXPECT_EQ(popBlockWorklist(state_, &list), nullptr);
  pushBlockWorklistBack(&list, f["a"]);
  pushBlockWorklistBack(&list, f["a"]);  // the tail, whose link is null, is queued too
  pushBlockWorklistFront(&list, f["a"]);
  pushBlockWorklistFront(&list, f["entry"]);
  pushPredecessorsBack(&list, f["exit"]);  // a is queued already, b joins
  std::string popped;
  while (HwBlock* block = popBlockWorklist(state_, &list)) popped += numbered(" b", block->id);
  EXPECT_EQ(popped, " b1 b2 b3");
  for (std::uint32_t i = 0; i < f.function->blockCount; ++i) EXPECT_EQ(f.function->blocks[i]->worklistNext, nullptr);
  list.tail = f["a"];  // a broken queue: a tail without a head
  EXPECT_BACKEND_INTERNAL_ERROR(popBlockWorklist(state_, &list));
}

TEST_F(BlockWalkersTest, WalkersSkipCallBlocksAndOrderOnce) {
  testing::BuiltFunction f = build.buildFunction("entry: c; c: d; d: exit; exit:");
  appendInstruction(state_, f["c"], build("107"));
  static std::string visited;
  static int orderings;
  visited.clear();
  orderings = 0;
  BlockOperation record = [](BackendState*, HwBlock* block, void* context) {
    visited += numbered(static_cast<const char*>(context), block->id);
  };
  BlockOrdering counting = [](BackendState* state, HwBlockGraph* graph) {
    ++orderings;
    orderBlocksDepthFirst(state, graph);
  };
  char prefix[] = " b";
  forEachBlockOfFunction(state_, f.function, counting, record, 0, prefix);
  EXPECT_EQ(visited, " b1 b3 b0");
  forEachBlockOfFunction(state_, f.function, counting, record, 1, prefix);
  EXPECT_EQ(visited, " b1 b3 b0 b1 b2 b3 b0");
  EXPECT_EQ(orderings, 1);  // the tag is current
  forEachBlockOfFunction(state_, f.function, counting, nullptr, 1, prefix);
  EXPECT_EQ(orderings, 1);
  splitIncomingEdge(state_, f["d"], 0);  // appending a block keeps the order...
  forEachBlockOfFunction(state_, f.function, counting, nullptr, 1, prefix);
  EXPECT_EQ(orderings, 1);
  redirectBlockPredecessors(state_, f["exit"], createBlock(state_, f.function), 0);  // ...a bulk move does not
  forEachBlockOfFunction(state_, f.function, counting, nullptr, 1, prefix);
  EXPECT_EQ(orderings, 2);
  EXPECT_BACKEND_INTERNAL_ERROR(forEachBlockOfFunction(state_, f.function, nullptr, nullptr, 1, prefix));
  EXPECT_BACKEND_INTERNAL_ERROR(runOnEachBlock(state_, f.function, nullptr, 1));
}

TEST_F(BlockWalkersTest, WalkersVisitBlocksTheOperationAppends) {
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  static int calls;
  calls = 0;
  runOnEachBlock(state_, f.function, [](BackendState* state, HwBlock* block, void*) {
    if (++calls < 4) createBlock(state, block->function);
  }, 1);
  EXPECT_EQ(calls, 5);
  HwFunction* empty = createFunction(state_, "g");
  empty->entryBlock = nullptr;  // no entry: nothing is visited, but blocks without one are an error
  EXPECT_BACKEND_INTERNAL_ERROR(runOnEachBlock(state_, empty, [](BackendState*, HwBlock*, void*) {}, 1));
  empty->entryBlock = empty->exitBlock;
}

TEST_F(BlockWalkersTest, DepthFirstOrder) {
  struct Case {
    const char* cfg;
    const char* expected;
  } cases[] = {
      // entry b1, a b2, b b3, join b4, exit b0
      {"entry: a b; a: join; b: join; join: exit; exit:", " b1 b3 b2 b4 b0"},
      // a loop: entry b1, head b2, body b3, after b4; the back edge from body continues
      // head's walk, so after finishes before body
      {"entry: head; head: body after; body: head; after: exit; exit:", " b1 b2 b3 b4 b0"},
      // nested loops reached over back edges while in progress: entry b1, h1 b2, h2 b3,
      // out b4, x b5
      {"entry: h1; h1: h2 out; h2: x h1; x: h2 h1; out: exit; exit:", " b1 b2 b3 b5 b4 b0"},
  };
  for (const Case& c : cases) {
    testing::BuiltFunction f = build.buildFunction(c.cfg);
    orderBlocksDepthFirst(state_, f.function);
    EXPECT_EQ(order(f.function), c.expected) << c.cfg;
    EXPECT_EQ(testing::checkFunctionInvariants(state_, f.function), std::vector<std::string>{}) << c.cfg;
  }
  HwFunction* single = createFunction(state_, "one");
  orderBlocksDepthFirst(state_, single);
  EXPECT_EQ(single->entryBlock->position, 0);
}

TEST_F(BlockWalkersTest, AProgramThatNeverEndsIsStillOrdered) {
  // The exit has no predecessors; a block nothing reaches keeps a slot.
  testing::BuiltFunction f = build.buildFunction("entry: loop; loop: body; body: loop; stray: body; exit:");
  orderBlocksDepthFirst(state_, f.function);
  EXPECT_EQ(order(f.function), " b4 b1 b2 b3 b0");
  EXPECT_EQ(testing::checkFunctionInvariants(state_, f.function), std::vector<std::string>{});
  // With a reachable exit, an unreachable block is an internal error.
  testing::BuiltFunction g = build.buildFunction("entry: exit; stray: exit; exit:", true, "g");
  EXPECT_BACKEND_INTERNAL_ERROR(orderBlocksDepthFirst(state_, g.function));
}

TEST_F(BlockWalkersTest, DeepChainsNeedNoHostRecursion) {
  HwFunction* f = createFunction(state_, "long");
  HwBlock* previous = createBlock(state_, f);
  f->entryBlock = previous;
  for (int i = 0; i < 50000; ++i) {
    HwBlock* next = createBlock(state_, f);
    setBlockJump(state_, previous, next);
    previous = next;
  }
  setBlockJump(state_, previous, f->exitBlock);
  testing::buildAllPredecessorLists(state_);
  orderBlocksDepthFirst(state_, f);
  EXPECT_EQ(f->blocks[0], f->entryBlock);
  EXPECT_EQ(f->blocks[f->blockCount - 1], f->exitBlock);
  EXPECT_EQ(f->blocks[1]->id, f->entryBlock->id + 1);
}

struct SolveLog {
  std::string visits;
  std::uint32_t changeAt = 0xFFFFFFFFu;  // the block id whose first visit reports a change
  bool changeOnFirstVisits = false;      // every block's first visit reports one
  std::uint64_t visited = 0;
  std::uint32_t inputs = 0;
  bool forward = true;
};

std::uint32_t logTransfer(BackendState*, HwBlock* block, void* own, void** inputs, void* context) {
  auto* log = static_cast<SolveLog*>(context);
  log->visits += numbered(" b", block->id);
  std::uint32_t& data = *static_cast<std::uint32_t*>(own);
  const std::uint32_t count = log->forward ? block->predecessorCount : block->successorCount;
  for (std::uint32_t j = 0; j < count; ++j) data |= *static_cast<std::uint32_t*>(inputs[j]);
  log->inputs += count;
  const bool firstVisit = (log->visited & (std::uint64_t{1} << block->id)) == 0;
  log->visited |= std::uint64_t{1} << block->id;
  if (log->changeOnFirstVisits && firstVisit) return 1;
  if (block->id == log->changeAt) {
    log->changeAt = 0xFFFFFFFFu;
    return 1;
  }
  return 0;
}

TEST_F(BlockWalkersTest, SolverVisitsEachBlockOnceWhenNothingChanges) {
  testing::BuiltFunction f = build.buildFunction("entry: a b; a: join; b: join; join: exit; exit:");
  orderBlocksDepthFirst(state_, f.function);  // b1 b3 b2 b4 b0
  std::uint32_t data[5] = {};
  SolveLog log;
  solveBlockDataflow(state_, f.function, 1, sizeof(std::uint32_t), data, logTransfer, &log);
  EXPECT_EQ(log.visits, " b1 b3 b2 b4 b0");
  log = SolveLog{};
  log.forward = false;
  solveBlockDataflow(state_, f.function, 0, sizeof(std::uint32_t), data, logTransfer, &log);
  EXPECT_EQ(log.visits, " b0 b4 b2 b3 b1");
}

TEST_F(BlockWalkersTest, SolverRequeuesOutputsInReverseEdgeOrderBehindTheQueue) {
  testing::BuiltFunction f = build.buildFunction("entry: a b; a: join; b: join; join: exit; exit:");
  std::uint32_t data[5] = {};
  SolveLog log;
  log.changeAt = 1;  // entry: its successors a (b2) then b (b3) are queued from the last edge
  // Array order: exit b0, entry b1, a b2, b b3, join b4.
  solveBlockDataflow(state_, f.function, 1, sizeof(std::uint32_t), data, logTransfer, &log);
  EXPECT_EQ(log.visits, " b0 b1 b2 b3 b4");  // a and b were still queued
  log = SolveLog{};
  log.changeAt = 4;  // join: exit (b0) runs again at the end
  solveBlockDataflow(state_, f.function, 1, sizeof(std::uint32_t), data, logTransfer, &log);
  EXPECT_EQ(log.visits, " b0 b1 b2 b3 b4 b0");
  log = SolveLog{};
  log.forward = false;
  log.changeAt = 3;  // backwards from b: its predecessor entry, already queued behind
  solveBlockDataflow(state_, f.function, 0, sizeof(std::uint32_t), data, logTransfer, &log);
  EXPECT_EQ(log.visits, " b4 b3 b2 b1 b0");
  for (std::uint32_t i = 0; i < f.function->blockCount; ++i) EXPECT_EQ(f.function->blocks[i]->worklistNext, nullptr);
}

TEST_F(BlockWalkersTest, DepthFirstSolvesVisitEachBlockAfterItsInputs) {
  // Array order: exit b0, entry b1, a b2, b b3, join b4, and b5 that the entry never reaches.
  testing::BuiltFunction f = build.buildFunction("entry: a b; a: join; b: join; join: exit; lost: join; exit:");
  std::uint32_t data[6] = {};
  SolveLog log;
  log.forward = false;
  log.changeOnFirstVisits = true;
  solveBlockDataflow(state_, f.function, 0, sizeof(std::uint32_t), data, logTransfer, &log, true);
  EXPECT_EQ(log.visits, " b0 b4 b2 b3 b1 b5");
  log = SolveLog{};
  log.changeOnFirstVisits = true;
  solveBlockDataflow(state_, f.function, 1, sizeof(std::uint32_t), data, logTransfer, &log, true);
  EXPECT_EQ(log.visits, " b1 b3 b2 b4 b0 b5 b4");  // the unreached block comes last and feeds join
  for (std::uint32_t i = 0; i < f.function->blockCount; ++i) EXPECT_EQ(f.function->blocks[i]->worklistNext, nullptr);
}

TEST_F(BlockWalkersTest, SolverGrowsItsInputBufferAndFlowsData) {
  testing::BuiltFunction f = build.buildFunction("entry: a b c d e f; a: m; b: m; c: m; d: m; e: m; f: m; m: exit; exit:");
  std::uint32_t data[9] = {};
  for (std::uint32_t i = 0; i < f.function->blockCount; ++i) data[i] = 1u << f.function->blocks[i]->id;
  SolveLog log;
  solveBlockDataflow(state_, f.function, 1, sizeof(std::uint32_t), data, logTransfer, &log);
  EXPECT_EQ(data[f["m"]->position] & 0x1FCu, 0x1FCu);  // m saw all six inputs
  EXPECT_EQ(log.inputs, 6u + 6u + 1u);
}

}  // namespace
}  // namespace vorna
