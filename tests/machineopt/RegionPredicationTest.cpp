// Small conditional regions turned into predicated straight-line code, and the regions that
// keep their branch.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "machine/ChainFixture.h"
#include "machine/Dominators.h"
#include "machine/HwOpcode.h"
#include "machine/HwParamClasses.h"
#include "machine/OperandEditing.h"
#include "machineopt/predicates/RegionPredication.h"

namespace vorna {
namespace {

// Builds small control-flow graphs from text, runs the predication pass on them and compares the
// code that results. buildGraph() turns block names and instruction lines into function_, run()
// notes the register counts and starts the pass, and straightLine() prints the path from the entry
// with the pass's new registers renamed by those counts. The three therefore have to be called in
// that order. Further tests ask canPredicateInstruction() about single instructions that belong to
// no block.
class RegionPredicationTest : public testing::ChainTest {
protected:
  void SetUp() override {
    ChainTest::SetUp();
    state_->optimizationLevel = 0xFFFFFFFFu;  // an optimising compile
  }

  // Two nested regions: entry branches on p1 to a or m; a on p2 to c or d, which join at e.
  void buildNestedRegions() {
    buildGraph("entry: a m; a: c d; c: e; d: e; e: m; m: exit; exit:",
               {{"a", "27 p2 = t2, t1"},
                {"c", "6 t3 = t1, t2"},
                {"d", "6 t4 = t2, t2"},
                {"e", "3 t6 = c:t3, d:t4"},
                {"m", "3 t5 = a:t6, entry:t1|1 r1.7 = t5"}});
  }

  // `graph` names the blocks; "entry" ends in a branch on p1 set by a test of t1 and t2.
  // `code` gives each block's instructions, "|" between lines.
  void buildGraph(const std::string& graph, const std::vector<std::pair<std::string, std::string>>& code) {
    // The registers are shared with the function of an earlier case: its instructions go.
    if (function_.function != nullptr)
      for (std::uint32_t i = 0; i < function_.function->blockCount; ++i)
        deleteAllInstructions(state_, function_.function->blocks[i]);
    // The graph has to exist before any code is added: joinInOrder() looks up predecessors in
    // function_ to order a join's sources.
    function_ = build.buildFunction(graph);
    // The test of p1 goes in first, so it leads the entry block even when a case adds code there.
    appendInstruction(state_, function_["entry"], build("27 p1 = t1, t2"));
    for (const auto& [name, lines] : code) {
      std::size_t start = 0;
      // The bound is inclusive because start moves one past each separator. For "x|y" the pieces
      // begin at 0 and 2, then start becomes 4, beyond the size of 3, and the loop ends. An empty
      // string would still pass one empty line to the builder.
      while (start <= lines.size()) {
        std::size_t end = lines.find('|', start);
        if (end == std::string::npos) end = lines.size();
        appendInstruction(state_, function_[name], build(joinInOrder(name, lines.substr(start, end - start))));
        start = end + 1;
      }
    }
    // Each two-way block gets its predicate by name: p1 for the entry, p2 for every other block. A
    // graph with several later branches therefore sets p2 again before each of them.
    for (const auto& [name, block] : function_.blocks)
      if (block->terminatorKind == TERMINATOR_BRANCH) setBlockBranchPredicate(state_, block, branchPredicate(name));
    // Dominators describe the finished graph, so they are computed after the last edit, and only
    // then is the change mark cleared. The pass then starts with a tree that matches the blocks.
    computeDominators(state_, function_.function);
    function_.function->cfgChanged = 0;
  }
  // A join written "3 t5 = a:t3, entry:t1" names each source's predecessor; its sources go
  // in the block's predecessor order.
  std::string joinInOrder(const std::string& block, const std::string& line) {
    // A colon anywhere marks the line as a join, so other lines given to buildGraph() must not use
    // suffixed registers such as t2:h; their sources would be taken for predecessor names.
    if (line.find(':') == std::string::npos) return line;
    const std::size_t equals = line.find('=');
    std::map<std::string, std::string> values;
    std::size_t start = equals + 1;
    while (start < line.size()) {
      std::size_t end = line.find(',', start);
      if (end == std::string::npos) end = line.size();
      std::string item = line.substr(start, end - start);
      item.erase(0, item.find_first_not_of(' '));
      // Only the first colon separates the block from the value. "a:t26:w" gives the name "a" and
      // the value "t26:w", which keeps its own suffix.
      const std::size_t colon = item.find(':');
      values[item.substr(0, colon)] = item.substr(colon + 1);
      start = end + 1;
    }
    std::string out = line.substr(0, equals + 1);
    const HwBlock* merge = function_[block];
    // Sources are written in the order of the merge block's predecessor array, whatever order the
    // test line used. If that array holds the entry and then a, "3 t5 = a:t3, entry:t1" becomes "3
    // t5 = t1, t3".
    for (std::uint32_t j = 0; j < merge->predecessorCount; ++j) {
      for (const auto& [name, pred] : function_.blocks)
        if (pred == merge->predecessors[j].block) out += (j ? ", " : " ") + values[name];
    }
    return out;
  }
  static std::uint32_t branchPredicate(const std::string& name) { return name == "entry" ? 1 : 2; }

  // Registers the pass made: temporaries and predicates from the counts before it ran print
  // as n0, n1, ... and q0, q1, ...
  std::string renameNew(const std::string& text) const {
    std::string out;
    // Word boundaries limit the match to t or p with its digits, so "t26:w" and "t3.xy" keep their
    // suffixes and r1.7 is not touched. The object is static, so the pattern is compiled once.
    static const std::regex REGISTER("\\b([tp])([0-9]+)\\b");
    std::sregex_iterator it(text.begin(), text.end(), REGISTER), end;
    std::size_t last = 0;
    for (; it != end; ++it) {
      const std::smatch& m = *it;
      out += text.substr(last, m.position() - last);
      const std::uint32_t number = static_cast<std::uint32_t>(std::stoul(m[2]));
      const std::uint32_t base = m[1] == "t" ? temporaryBase_ : predicateBase_;
      // The bases are the counts taken by run(). With 40 temporaries before the pass, t39 prints
      // unchanged, t40 as n0 and t41 as n1. Expected texts thus hold even though the counts keep
      // growing from case to case.
      out += number >= base ? (m[1] == "t" ? "n" : "q") + std::to_string(number - base) : m.str();
      last = m.position() + m.length();
    }
    // The text after the last register, or the whole text when nothing matched, is still to be
    // copied.
    return out + text.substr(last);
  }
  std::uint32_t run() {
    // Both counts must be read before the pass, which raises them as it makes registers. The
    // pass's result tells whether anything was converted rather than how often: a function with
    // three converted regions still gives 1.
    temporaryBase_ = state_->temporaryCount;
    predicateBase_ = state_->predicateCount;
    return predicateConditionalRegions(state_);
  }

  // Every instruction from the entry, following jumps; a branch left on the way shows up.
  std::string straightLine() const {
    std::string out;
    const HwBlock* block = function_.function->entryBlock;
    // The limit of 20 blocks ends the walk even if jumps form a loop.
    for (int steps = 0; block != nullptr && steps < 20; ++steps) {
      for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
        out += testing::dumpInstruction(inst);
        // The preserved source is the value the destination keeps while the predicate is false.
        // The instruction dump leaves it out, so it is added as "keep"; only that of the first
        // destination is printed.
        if (inst->preservedSources && inst->preservedSources[0])
          out += " keep " + testing::dumpArgument(*inst->preservedSources[0]);
        out += "\n";
      }
      if (block->terminatorKind == TERMINATOR_BRANCH) out += "branch\n";
      // Only a jump leads on. At a branch the walk ends after printing "branch", so code behind a
      // kept branch does not appear in the text.
      block = block->terminatorKind == TERMINATOR_JUMP ? block->successors[0].block : nullptr;
    }
    return renameNew(out);
  }

  testing::BuiltFunction function_;
  std::uint32_t temporaryBase_ = 0;
  std::uint32_t predicateBase_ = 0;
};

TEST_F(RegionPredicationTest, SingleInstructionSidesBecomePredicatedCode) {
  // Mode 1 accepts sides of a single instruction, which all the cases here have.
  state_->predicationMode = 1;
  struct Case {
    const char* what;
    const char* graph;
    std::vector<std::pair<std::string, std::string>> code;
    const char* expected;
  };
  // A join turns into a predicated move into a new temporary, followed by a plain move to the
  // join's result. In the first case n0 takes t3 where p1 holds and keeps t4 where it fails, so t5
  // gets the value of the side that was taken.
  const Case cases[] = {
      {"if-then-else",
       "entry: a b; a: m; b: m; m: exit; exit:",
       {{"a", "6 t3 = t1, t2"}, {"b", "6 t4 = t1, #5"}, {"m", "3 t5 = a:t3, b:t4|1 r1.7 = t5"}},
       "27 p1 = t1, t2\n"
       "(p1) 6 t3 = t1, t2\n"
       "(!p1) 6 t4 = t1, #5\n"
       "(p1) 1 n0 = t3 keep t4\n"
       "1 t5 = n0\n"
       "1 r1.7 = t5\n"},
      {"if-then, the else value from before the branch",
       "entry: a m; a: m; m: exit; exit:",
       {{"a", "6 t3 = t1, t2"}, {"m", "3 t5 = a:t3, entry:t1|1 r1.7 = t5"}},
       "27 p1 = t1, t2\n"
       "(p1) 6 t3 = t1, t2\n"
       "(p1) 1 n0 = t3 keep t1\n"
       "1 t5 = n0\n"
       "1 r1.7 = t5\n"},
      {"if-else: the then value is an immediate, so the move takes the else side",
       "entry: m b; b: m; m: exit; exit:",
       {{"b", "6 t4 = t1, #5"}, {"m", "3 t5 = entry:#7, b:t4|1 r1.7 = t5"}},
       "27 p1 = t1, t2\n"
       "(!p1) 6 t4 = t1, #5\n"
       "(p1) 1 n0 = #7 keep t4\n"
       "1 t5 = n0\n"
       "1 r1.7 = t5\n"},
      // The moves copy whole registers, so joins of whole and packed values convert too.
      {"a join of whole values",
       "entry: a m; a: m; m: exit; exit:",
       {{"a", "6 t3 = t1, t2"}, {"m", "3 t25:w = a:t26:w, entry:t27:w"}},
       "27 p1 = t1, t2\n"
       "(p1) 6 t3 = t1, t2\n"
       "(p1) 1 n0:w = t26:w keep t27:w\n"
       "1 t25:w = n0:w\n"},
      {"a join of packed values",
       "entry: a m; a: m; m: exit; exit:",
       {{"a", "6 t3 = t1, t2"}, {"m", "3 t35:p = a:t36:p, entry:t37:p"}},
       "27 p1 = t1, t2\n"
       "(p1) 6 t3 = t1, t2\n"
       "(p1) 1 n0:p = t36:p keep t37:p\n"
       "1 t35:p = n0:p\n"},
      {"a register that is not a temporary keeps its value where the predicate fails",
       "entry: a m; a: m; m: exit; exit:",
       {{"a", "1 r1.7 = t1"}, {"m", "1 r1.8 = t2"}},
       "27 p1 = t1, t2\n"
       "(p1) 1 r1.7 = t1 keep r1.7\n"
       "1 r1.8 = t2\n"},
      {"a register merged with another value is written through a new temporary",
       "entry: m b; b: m; m: exit; exit:",
       {{"b", "1 r1.7 = t1"}},
       "27 p1 = t1, t2\n"
       "(!p1) 1 n0 = t1 keep r1.8\n"
       "(!p1) 1 r1.7 = n0 keep r1.7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    buildGraph(c.graph, c.code);
    // Among these cases only the last has a block b that writes something other than a temporary.
    // Its write to r1.7 is given r1.8 as the old value, which is why the expected code merges t1
    // with r1.8 in n0 first and then moves n0 to r1.7.
    if (HwBlock* b = function_.blocks.count("b") ? function_["b"] : nullptr;
        b != nullptr && b->firstInstruction->destinations[0].registerType != REG_TEMPORARY) {
      HwArgument other = build.argument("r1.8");
      setPreservedSource(state_, b->firstInstruction, 0, &other);
    }
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(straightLine(), c.expected);
  }
}

// A vector join copies whole registers: its sides become vector moves of every live
// channel, in the join's format.
TEST_F(RegionPredicationTest, VectorJoinsBecomePredicatedVectorMoves) {
  state_->predicationMode = 1;
  // The join of m's first instruction: `fromSide` from a, `fromEntry` from the entry.
  const auto region = [&](const char* side, const char* result, const char* fromSide, const char* fromEntry,
                         const char* reader) {
    buildGraph("entry: a m; a: m; m: exit; exit:", {{"a", side}, {"m", reader}});
    HwBlock* merge = function_["m"];
    // This join is put together by hand because its parameter word and live mask have to be set as
    // well. The mask 3 covers x and y, which is why both moves in the expected code write .xy.
    HwInstruction* join = createInstruction(state_);
    setOpcode(state_, join, HwOpcode::JOIN);
    static_cast<JoinParams*>(join->params)->w3 = 1;
    setSourceCount(state_, join, 2);
    for (std::uint32_t j = 0; j < 2; ++j) {
      // As in joinInOrder(), source j belongs to predecessor j, so the value is chosen by
      // comparing that predecessor with block a.
      HwArgument value = build.argument(merge->predecessors[j].block == function_["a"] ? fromSide : fromEntry);
      setSourceArgument(state_, join, j, &value);
    }
    HwArgument destination = build.argument(result);
    setDestination(state_, join, 0, &destination);
    join->liveMasks[0] = 3;
    // The reader is already in the block, so the join is inserted ahead of it to define its result
    // before the use.
    insertInstructionBefore(state_, merge, join, merge->firstInstruction);
  };
  region("155 t3.xy = t11, v, v, v, v, t12, v, v, v, v", "t5", "t3", "t11", "171 r1.7 = t5, v, v, v, v");
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(straightLine(),
            "27 p1 = t1, t2\n"
            "(p1) 155 t3.xy = t11, v, v, v, v, t12, v, v, v, v\n"
            "(p1) 171 n0.xy = t3, v, v, v, v keep t11\n"
            "171 t5.xy = n0, v, v, v, v\n"
            "171 r1.7 = t5, v, v, v, v\n");
  region("6 t19 = t1, t2", "t16:h", "t17:h", "t18:h", "1 r1.8 = t2");
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(straightLine(),
            "27 p1 = t1, t2\n"
            "(p1) 6 t19 = t1, t2\n"
            "(p1) 171 n0:h.xy = t17:h, v, v, v, v keep t18:h\n"
            "171 t16:h.xy = n0:h, v, v, v, v\n"
            "1 r1.8 = t2\n");
  // The printed text does not show the format word, so the predicated vector move is searched for
  // and its word 12 is checked directly. The predicate count tells it apart from the plain move
  // that follows it.
  const HwInstruction* move = function_.function->entryBlock->firstInstruction;
  while (move != nullptr && !(move->opcode == HwOpcode::VECTOR_MOVE && move->predicateCount != 0)) move = move->blockNext;
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(paramWords(move)[12], FORMAT_HALF);
}

TEST_F(RegionPredicationTest, JoinsOfConstantPredicatesBecomePredicateMoves) {
  state_->predicationMode = 1;
  buildGraph("entry: a m; a: m; m: exit; exit:",
             {{"a", "6 t3 = t1, t2"}, {"m", "3 p3 = a:r31.1, entry:r31.0|(p3) 1 r1.7 = t2"}});
  // The value kept where p1 fails is a predicate register, not the constant itself: r31.0 is first
  // moved into q1 without a predicate, and q0 then takes r31.1 under p1 or keeps q1.
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(straightLine(),
            "27 p1 = t1, t2\n"
            "(p1) 6 t3 = t1, t2\n"
            "2 q1 = r31.0\n"
            "(p1) 2 q0 = r31.1 keep q1\n"
            "2 p3 = q0\n"
            "(p3) 1 r1.7 = t2\n");
}

TEST_F(RegionPredicationTest, RegionsThatKeepTheirBranch) {
  struct Case {
    const char* why;
    std::uint32_t mode;
    const char* graph;
    std::vector<std::pair<std::string, std::string>> code;
  };
  // Each region misses one condition. The two-join case has the same shape as the if-then-else
  // that converts with one join, so the second join alone tips the balance. In the size case three
  // instructions exceed the limit of 2 set in the loop.
  const Case cases[] = {
      {"mode 1 converts single instructions only", 1, "entry: a m; a: m; m: exit; exit:",
       {{"a", "6 t3 = t1, t2|6 t4 = t3, t2"}, {"m", "3 t5 = a:t4, entry:t1"}}},
      {"the size limit bounds each side", 3, "entry: a m; a: m; m: exit; exit:",
       {{"a", "6 t3 = t1, t2|6 t4 = t3, t2|6 t6 = t4, t2"}, {"m", "3 t5 = a:t6, entry:t1"}}},
      {"an instruction under a predicate of its own", 1, "entry: a m; a: m; m: exit; exit:",
       {{"a", "(p2) 1 r1.7 = t1"}}},
      {"a value read past the merge without a join", 1, "entry: a m; a: m; m: exit; exit:",
       {{"a", "6 t3 = t1, t2"}, {"m", "1 r1.7 = t3"}}},
      {"more joins than the removed jumps pay for", 1, "entry: a b; a: m; b: m; m: exit; exit:",
       {{"a", "6 t3 = t1, t2"}, {"b", "6 t4 = t1, #5"}, {"m", "3 t5 = a:t3, b:t4|3 t6 = a:t1, b:t2"}}},
      {"a join of a block-local register", 1, "entry: a m; a: m; m: exit; exit:",
       {{"a", "6 t3 = t1, t2"}, {"m", "3 t5 = a:t3, entry:r7.1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The mode must not be 0 here: the pass then picks mode 3 and a limit of 100 itself, and the
    // limit of 2 would be lost.
    state_->predicationMode = c.mode;
    state_->predicationSizeLimit = 2;
    buildGraph(c.graph, c.code);
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(function_["entry"]->terminatorKind, static_cast<std::uint32_t>(TERMINATOR_BRANCH));
  }
}

// Without optimisation a join's select keeps its value test: a join then costs two.
TEST_F(RegionPredicationTest, WithoutOptimisationAJoinCostsTwoInstructions) {
  state_->optimizationLevel = 0;
  state_->predicationMode = 1;
  // With optimisation on, an if-then with this same join is converted. Here the join's cost of two
  // keeps the branch, while the second region, which has no join, still converts.
  buildGraph("entry: a m; a: m; m: exit; exit:", {{"a", "6 t3 = t1, t2"}, {"m", "3 t5 = a:t3, entry:t1"}});
  EXPECT_EQ(run(), 0u);
  buildGraph("entry: a m; a: m; m: exit; exit:", {{"a", "1 r1.7 = t1"}});
  EXPECT_EQ(run(), 1u);
}

TEST_F(RegionPredicationTest, TextureSamplesNeedAModeThatAllowsThem) {
  // The sample is never put into a block; canPredicateInstruction() is asked about it directly,
  // and the test frees it at the end.
  HwInstruction* sample = createInstruction(state_);
  setOpcode(state_, sample, HwOpcode::TEXTURE_SAMPLE);
  for (std::uint32_t mode : {1u, 3u, 5u}) {
    state_->predicationMode = mode;
    EXPECT_EQ(canPredicateInstruction(state_, sample, 0), 0u) << mode;
    EXPECT_EQ(canPredicateInstruction(state_, sample, 1), 0u) << "no option given, mode " << mode;
  }
  state_->predicationMode = 6;
  EXPECT_NE(canPredicateInstruction(state_, sample, 0), 0u);
  // Mode 6 has just accepted this sample, so the refusal that follows comes from word 23 alone.
  paramWords(sample)[23] = 1;
  EXPECT_EQ(canPredicateInstruction(state_, sample, 0), 0u);
  freeInstruction(state_, sample);
}

TEST_F(RegionPredicationTest, MemoryAccessesFollowTheCore) {
  struct Case {
    const char* what;
    std::uint32_t coreFlagWord;
    std::uint32_t errata0;
    std::uint32_t optionBits;
    const char* access;
    bool converted;
  };
  // The first case is the baseline that is accepted, and the others vary the core flag, the
  // revision bits, the option bits or the kind of access. Bit 22 is 0x00400000 and bit 10 is
  // 0x00000400, both added to 0x48000000. Bit 10 separates the two kinds: the load is refused and
  // the store accepted.
  const Case cases[] = {
      {"a load where accesses are predicable", 1, 0x48000000u, 0, "34 t3 = t1", true},
      {"a load on a core without predicated accesses", 0, 0x48000000u, 0, "34 t3 = t1", false},
      {"a load on a revision with bit 22", 1, 0x48400000u, 0, "34 t3 = t1", false},
      {"a store under option bit 23", 1, 0x48000000u, 1u << 23, "35 _ = t1, t2", false},
      {"a load on a revision with bit 10", 1, 0x48000400u, 0, "34 t3 = t1", false},
      {"a store on a revision with bit 10", 1, 0x48000400u, 0, "35 _ = t1, t2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All three settings are written for every case, so an option or revision bit from the case
    // before cannot carry over.
    core_.flagWord = c.coreFlagWord;
    useErrata(c.errata0);
    state_->optionBits = c.optionBits;
    HwInstruction* access = build(c.access);
    EXPECT_EQ(canPredicateInstruction(state_, access, 0) != 0, c.converted);
    freeInstruction(state_, access);
  }
}

// The inner region becomes predicated code under p2; the outer one, whose then side now
// holds instructions under another predicate, keeps its branch.
TEST_F(RegionPredicationTest, TheInnerOfTwoNestedRegionsConvertsFirst) {
  state_->predicationMode = 0;  // mode 3, size limit 100
  buildNestedRegions();
  EXPECT_EQ(run(), 1u);
  // Mode 0 asks for the defaults, and the pass writes the values it chose back into the state.
  EXPECT_EQ(state_->predicationMode, 3u);
  EXPECT_EQ(state_->predicationSizeLimit, 100u);
  EXPECT_EQ(straightLine(), "27 p1 = t1, t2\nbranch\n");
  // The entry kept its branch, so straightLine() stops there. The then successor is read directly
  // instead: it now holds the test of p2, both sides and the former join in one block. This loop
  // prints no "keep" part.
  const HwBlock* inner = function_.function->entryBlock->successors[0].block;
  std::string code;
  for (const HwInstruction* inst = inner->firstInstruction; inst; inst = inst->blockNext)
    code += testing::dumpInstruction(inst) + "\n";
  EXPECT_EQ(renameNew(code),
            "27 p2 = t2, t1\n"
            "(p2) 6 t3 = t1, t2\n"
            "(!p2) 6 t4 = t2, t2\n"
            "(p2) 1 n0 = t3\n"
            "1 t6 = n0\n");
}

// Each conversion after the first of a function finds the next region in the tree that the
// previous clean-up left: regions one after another, the deepest first, all become
// straight-line code, whether the clean-up folds B into M or keeps it.
TEST_F(RegionPredicationTest, SeveralRegionsOfOneFunctionConvertInTurn) {
  struct Case {
    const char* what;
    const char* graph;
    std::vector<std::pair<std::string, std::string>> code;
    const char* expected;
  };
  // In the first two cases p2 is set anew for each later region, so the code of one region has to
  // stay ahead of the next test of p2. In the third the text ends at the entry's branch, and only
  // the result of run() shows that an inner region was converted.
  const Case cases[] = {
      {"two if-then-else regions in a row",
       "entry: a b; a: m; b: m; m: c d; c: n; d: n; n: exit; exit:",
       {{"a", "1 r1.7 = t1"},
        {"b", "1 r1.7 = t2"},
        {"m", "27 p2 = t2, t1"},
        {"c", "1 r1.8 = t1"},
        {"d", "1 r1.8 = t2"},
        {"n", "1 r1.9 = t3"}},
       "27 p1 = t1, t2\n"
       "(p1) 1 r1.7 = t1 keep r1.7\n"
       "(!p1) 1 r1.7 = t2 keep r1.7\n"
       "27 p2 = t2, t1\n"
       "(p2) 1 r1.8 = t1 keep r1.8\n"
       "(!p2) 1 r1.8 = t2 keep r1.8\n"
       "1 r1.9 = t3\n"},
      {"three regions, the middle one an if-then",
       "entry: a b; a: m; b: m; m: c n; c: n; n: d e; d: x; e: x; x: exit; exit:",
       {{"a", "1 r1.7 = t1"},
        {"b", "1 r1.7 = t2"},
        {"m", "27 p2 = t2, t1"},
        {"c", "1 r1.8 = t1"},
        {"n", "27 p2 = t1, t3"},
        {"d", "1 r1.9 = t1"},
        {"e", "1 r1.9 = t2"},
        {"x", "1 r1.10 = t3"}},
       "27 p1 = t1, t2\n"
       "(p1) 1 r1.7 = t1 keep r1.7\n"
       "(!p1) 1 r1.7 = t2 keep r1.7\n"
       "27 p2 = t2, t1\n"
       "(p2) 1 r1.8 = t1 keep r1.8\n"
       "27 p2 = t1, t3\n"
       "(p2) 1 r1.9 = t1 keep r1.9\n"
       "(!p2) 1 r1.9 = t2 keep r1.9\n"
       "1 r1.10 = t3\n"},
      {"a region whose merge is also reached around it, then the one around it",
       "entry: a x; a: c d; c: m; d: m; x: m; m: e f; e: n; f: n; n: exit; exit:",
       {{"a", "27 p2 = t2, t1"},
        {"c", "1 r1.7 = t1"},
        {"d", "1 r1.7 = t2"},
        {"x", "1 r1.8 = t1"},
        {"m", "27 p2 = t1, t3"},
        {"e", "1 r1.9 = t1"},
        {"f", "1 r1.9 = t2"},
        {"n", "1 r1.10 = t3"}},
       // The outer region's then block now holds code under p2: it keeps its branch.
       "27 p1 = t1, t2\nbranch\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous run left mode 3 in the state, so 0 is restored to let every case start from the
    // defaults.
    state_->predicationMode = 0;
    buildGraph(c.graph, c.code);
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(straightLine(), c.expected);
  }
}

// Between conversions only the dominator tree is kept up to date; the pass ends with the
// post-dominators of the final graph as well, the same as a fresh computation's.
TEST_F(RegionPredicationTest, ThePassEndsWithCompleteDominators) {
  state_->predicationMode = 0;
  buildNestedRegions();
  EXPECT_EQ(run(), 1u);
  HwFunction* f = function_.function;
  // Zero means that the post-dominators are no longer marked as left out, as they may be between
  // conversions.
  EXPECT_EQ(f->postDominatorsLeftOut, 0u);
  // The pass's own results are saved first, because the fresh computation overwrites them in the
  // blocks. Block i takes two places: its dominator at 2i and its post-dominator at 2i + 1.
  std::vector<const HwBlock*> found;
  for (std::uint32_t i = 0; i < f->blockCount; ++i)
    found.insert(found.end(), {f->blocks[i]->immediateDominator, f->blocks[i]->immediatePostDominator});
  computeDominators(state_, f);
  for (std::uint32_t i = 0; i < f->blockCount; ++i) {
    EXPECT_EQ(found[2 * i], f->blocks[i]->immediateDominator) << i;
    EXPECT_EQ(found[2 * i + 1], f->blocks[i]->immediatePostDominator) << i;
  }
  // Two null pointers would also compare equal above, so these checks make sure that both trees
  // were really filled in.
  EXPECT_NE(f->exitBlock->immediateDominator, nullptr);
  EXPECT_NE(f->entryBlock->immediatePostDominator, nullptr);
}

}  // namespace
}  // namespace vorna
