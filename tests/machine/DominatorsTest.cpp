// Dominators, post-dominators, the dominator tree and natural loops, with the queries that
// refuse to answer while the graph has changed.
#include <gtest/gtest.h>

#include <string>

#include "machine/BlockEdges.h"
#include "machine/Dominators.h"
#include "machine/HwFunction.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::numbered;

class DominatorsTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
  }
  testing::BuiltFunction analyse(const std::string& cfg) {
    testing::BuiltFunction f = build.buildFunction(cfg);
    computeDominators(state_, f.function);
    f.function->cfgChanged = 0;  // what control-flow simplification does after computing
    return f;
  }
  static std::string name(const testing::BuiltFunction& f, const HwBlock* block) {
    if (block == nullptr) return "-";
    for (const auto& [blockName, b] : f.blocks)
      if (b == block) return blockName;
    return "?";
  }
  // "block: idom ipdom [children]" in the order of the function's array.
  static std::string dump(const testing::BuiltFunction& f) {
    std::string out;
    for (std::uint32_t i = 0; i < f.function->blockCount; ++i) {
      const HwBlock* block = f.function->blocks[i];
      // Appended piece by piece: GCC's string-overlap warning misfires on chains of +.
      out += name(f, block);
      out += ": ";
      out += name(f, block->immediateDominator);
      out += " ";
      out += name(f, block->immediatePostDominator);
      out += " [";
      for (std::uint32_t c = 0; c < block->dominatorChildCount; ++c) {
        if (c) out += " ";
        out += name(f, block->dominatorChildren[c]);
      }
      out += "]\n";
    }
    return out;
  }
  testing::MachineBuilder build{nullptr};
};

// Children fill their dominator's array from the end, in the order the tree walk
// finishes them.
TEST_F(DominatorsTest, DiamondAndSingleBlock) {
  testing::BuiltFunction f = analyse("entry: a b; a: join; b: join; join: exit; exit:");
  EXPECT_EQ(dump(f),
            "exit: join - []\n"
            "entry: - join [b a join]\n"
            "a: entry join []\n"
            "b: entry join []\n"
            "join: entry exit [exit]\n");
  EXPECT_EQ(dominates(state_, f["entry"], f["join"]), 1u);
  EXPECT_EQ(dominates(state_, f["a"], f["join"]), 0u);
  EXPECT_EQ(dominates(state_, f["a"], f["a"]), 1u);
  EXPECT_EQ(postDominates(state_, f["a"], f["join"]), 1u);
  EXPECT_EQ(postDominates(state_, f["join"], f["a"]), 0u);
  EXPECT_EQ(postDominates(state_, f["b"], f["b"]), 1u);
  EXPECT_EQ(findCommonDominator(state_, f["a"], f["b"], 0), f["entry"]);
  EXPECT_EQ(findCommonDominator(state_, f["a"], f["b"], 1), f["join"]);
  EXPECT_EQ(findCommonDominator(state_, f["a"], f["a"], 0), f["a"]);
  EXPECT_EQ(findCommonDominator(state_, f["join"], f["entry"], 0), f["entry"]);
  EXPECT_EQ(findCommonDominator(state_, f["exit"], f["entry"], 1), f["exit"]);
  for (std::uint32_t i = 0; i < f.function->blockCount; ++i)
    EXPECT_EQ(f.function->blocks[i]->position, static_cast<std::int32_t>(i));  // every mark cleared

  HwFunction* single = createFunction(state_, "one");
  computeDominators(state_, single);
  EXPECT_EQ(single->entryBlock->immediateDominator, nullptr);
  EXPECT_EQ(single->entryBlock->immediatePostDominator, nullptr);
  EXPECT_EQ(single->entryBlock->dominatorChildCount, 0u);
  EXPECT_EQ(dominates(state_, f["a"], single->entryBlock), 0u);  // different functions
  EXPECT_BACKEND_INTERNAL_ERROR(findCommonDominator(state_, f["a"], single->entryBlock, 0));
}

// A recomputation after a change refills the children arrays whose size stays and must
// still answer as a fresh computation of the changed graph does; the forward-only
// computation leaves every post-dominator out until the full one.
TEST_F(DominatorsTest, RecomputationMatchesAFreshComputation) {
  testing::BuiltFunction f = analyse("entry: a b; a: c; b: c; c: join; join: exit; exit:");
  EXPECT_EQ(dump(f),
            "exit: join - []\n"
            "entry: - c [b a c]\n"
            "a: entry c []\n"
            "b: entry c []\n"
            "c: entry join [join]\n"
            "join: c exit [exit]\n");
  retargetBlockEdge(state_, f["b"], 0, f["join"]);
  computeForwardDominators(state_, f.function);
  EXPECT_EQ(f.function->postDominatorsLeftOut, 1u);
  for (std::uint32_t i = 0; i < f.function->blockCount; ++i)
    EXPECT_EQ(f.function->blocks[i]->immediatePostDominator, nullptr);
  computeDominators(state_, f.function);
  EXPECT_EQ(f.function->postDominatorsLeftOut, 0u);
  const char* const expected =
      "exit: join - []\n"
      "entry: - join [b a join]\n"
      "a: entry c [c]\n"
      "b: entry join []\n"
      "c: a join []\n"
      "join: entry exit [exit]\n";
  EXPECT_EQ(dump(f), expected);
  EXPECT_EQ(dump(analyse("entry: a b; a: c; b: join; c: join; join: exit; exit:")), expected);
}

TEST_F(DominatorsTest, EndlessProgramsHaveNoPostDominators) {
  // The exit has no predecessors: every other block gets a dominator, none a post-dominator.
  testing::BuiltFunction f = analyse("entry: loop; loop: a b; a: loop; b: loop; exit:");
  EXPECT_EQ(dump(f),
            "exit: - - []\n"
            "entry: - - [loop]\n"
            "loop: entry - [b a]\n"
            "a: loop - []\n"
            "b: loop - []\n");
  // An inner endless loop: only the blocks that reach the exit get post-dominators.
  testing::BuiltFunction g = analyse("entry: spin out; spin: spin; out: exit; exit:");
  EXPECT_EQ(dump(g),
            "exit: out - []\n"
            "entry: - out [out spin]\n"
            "spin: entry - []\n"
            "out: entry exit [exit]\n");
  EXPECT_EQ(findCommonDominator(state_, g["spin"], g["out"], 1), nullptr);
  // A block nothing reaches while the exit is reachable is an internal error.
  testing::BuiltFunction h = build.buildFunction("entry: exit; stray: exit; exit:", true, "h");
  EXPECT_BACKEND_INTERNAL_ERROR(computeDominators(state_, h.function));
}

TEST_F(DominatorsTest, NestedLoopsAndDepths) {
  // outer: o -> i (inner header) -> body -> i | o' ; latch back to o.
  testing::BuiltFunction f =
      analyse("entry: o; o: i; i: body; body: i latch; latch: o done; done: exit; exit:");
  findNaturalLoops(state_, f["entry"]);
  struct Case {
    const char* block;
    std::uint32_t header;
    std::uint32_t depth;
    const char* loopHeader;
  } cases[] = {
      {"entry", 0, 0, "-"}, {"o", 1, 1, "-"},     {"i", 1, 2, "o"},    {"body", 0, 2, "i"},
      {"latch", 0, 1, "o"}, {"done", 0, 0, "-"},  {"exit", 0, 0, "-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isLoopHeader(f[c.block]), c.header) << c.block;
    EXPECT_EQ(getLoopDepth(f[c.block]), c.depth) << c.block;
    EXPECT_EQ(name(f, f[c.block]->loopHeader), c.loopHeader) << c.block;
  }
  EXPECT_EQ(inSameLoop(f["body"], f["i"]), 1u);
  EXPECT_EQ(inSameLoop(f["latch"], f["o"]), 1u);
  EXPECT_EQ(inSameLoop(f["latch"], f["body"]), 0u);
  EXPECT_EQ(inSameLoop(f["entry"], f["done"]), 1u);

  testing::BuiltFunction self = analyse("entry: s; s: s exit; exit:");
  findNaturalLoops(state_, self["entry"]);
  EXPECT_EQ(isLoopHeader(self["s"]), 1u);
  EXPECT_EQ(getLoopDepth(self["s"]), 1u);
  EXPECT_EQ(getLoopDepth(self["exit"]), 0u);
}

TEST_F(DominatorsTest, QueriesRefuseAChangedGraph) {
  testing::BuiltFunction f = analyse("entry: a; a: a exit; exit:");
  setBlockJump(state_, f["entry"], f["exit"]);
  EXPECT_EQ(f.function->cfgChanged, 1u);
  EXPECT_BACKEND_INTERNAL_ERROR(dominates(state_, f["entry"], f["a"]));
  EXPECT_BACKEND_INTERNAL_ERROR(postDominates(state_, f["entry"], f["a"]));
  EXPECT_BACKEND_INTERNAL_ERROR(findNaturalLoops(state_, f["entry"]));
}

TEST_F(DominatorsTest, DeepGraphsNeedNoHostRecursion) {
  HwFunction* f = createFunction(state_, "long");
  HwBlock* previous = createBlock(state_, f);
  f->entryBlock = previous;
  for (int i = 0; i < 30000; ++i) {
    HwBlock* next = createBlock(state_, f);
    setBlockConditional(state_, previous, next, f->exitBlock, 1);
    previous = next;
  }
  setBlockJump(state_, previous, f->entryBlock);  // one long loop
  testing::buildAllPredecessorLists(state_);
  computeDominators(state_, f);
  EXPECT_EQ(previous->immediateDominator, f->blocks[previous->position - 1]);
  EXPECT_EQ(previous->immediatePostDominator, f->entryBlock);
  EXPECT_EQ(f->entryBlock->dominatorChildCount, 2u);  // the chain and the exit
}

}  // namespace
}  // namespace vorna
