// Predicate moves forwarded into the uses of their destination, and tests inverted where
// they are computed.
#include <gtest/gtest.h>

#include <string>

#include "machine/BlockEdges.h"
#include "machine/ChainFixture.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machineopt/simplify/OptimiserHelpers.h"
#include "machineopt/simplify/PredicateMoves.h"

namespace vorna {
namespace {

class PredicateMovesTest : public testing::ChainTest {
protected:
  void SetUp() override {
    ChainTest::SetUp();
    function_ = build.buildFunction("entry: a; a: b exit; b: exit; exit:");
    block_ = function_["a"];
  }
  HwInstruction* place(const char* line, std::uint32_t word0 = 0, std::uint32_t word3 = 0) {
    HwInstruction* inst = build(line);
    if (word0 || word3) {
      paramWords(inst)[0] = word0;
      if (inst->opcode == 27) paramWords(inst)[3] = word3;
    }
    appendInstruction(state_, block_, inst);
    return inst;
  }
  std::string instructions() const { return blockInstructionsText(block_); }
  std::string successors() const {
    std::string text = testing::numbered("b", block_->successors[0].block->id);
    return text.append(" ").append(testing::numbered("b", block_->successors[1].block->id));
  }

  testing::BuiltFunction function_;
  HwBlock* block_ = nullptr;
};

TEST_F(PredicateMovesTest, ConstantsReachPredicatedInstructions) {
  struct Case {
    std::uint32_t constant;
    std::uint32_t negate;
    const char* reader;
    const char* after;
  } cases[] = {
      {1, 1, "(p2) 1 t3 = t1", ""},  // the negated 1 is 0: the reader never writes
      {1, 0, "(p2) 1 t3 = t1", "1 t3 = t1\n"},
      {0, 0, "(!p2) 1 t3 = t1", "1 t3 = t1\n"},
      {0, 0, "2 p3 = p2", "2 p3 = r31.0\n"},
  };
  for (const Case& c : cases) {
    deleteAllInstructions(state_, block_);
    HwInstruction* move = place(c.constant ? "2 p2 = r31.1" : "2 p2 = r31.0", c.negate);
    place(c.reader);
    InstructionWorklist worklist;
    initInstructionWorklist(&worklist);
    EXPECT_EQ(simplifyPredicateMove(state_, move, &worklist), 1u) << c.reader;
    EXPECT_EQ(instructions(), c.after) << c.reader;
    while (HwInstruction* queued = popInstructionWorklist(state_, &worklist)) queued->flags &= ~INST_QUEUED;
  }
  // A branch on a constant keeps the successor the constant selects.
  deleteAllInstructions(state_, block_);
  HwBlock* b = function_["b"];
  setBlockPredicatedBranch(state_, block_, 2, b, function_["exit"], 1);
  EXPECT_EQ(simplifyPredicateMove(state_, place("2 p2 = r31.1", 1), nullptr), 1u);
  EXPECT_EQ(block_->successorCount, 1u);
  EXPECT_EQ(block_->successors[0].block, function_["exit"]);
}

TEST_F(PredicateMovesTest, NegationsGoToBranchesOrTheTest) {
  // A negated branch condition exchanges the successors; the test stays as it was.
  place("27 p1 = t1, t2", 6, 2);
  HwInstruction* move = place("2 p2 = p1", 1);
  setBlockPredicatedBranch(state_, block_, 2, function_["b"], function_["exit"], 1);
  std::string swapped = testing::numbered("b", function_["exit"]->id);
  swapped.append(" ").append(testing::numbered("b", function_["b"]->id));
  EXPECT_EQ(simplifyPredicateMove(state_, move, nullptr), 1u);
  EXPECT_EQ(instructions(), "27 p1 = t1, t2 {w0=6 w3=2}\n");
  EXPECT_EQ(successors(), swapped);
  EXPECT_EQ(block_->condition.registerNumber, 1u);

  // A predicated reader: the test that computes the source is inverted instead.
  deleteAllInstructions(state_, block_);
  place("27 p3 = t1, t2", 6, 2);
  place("2 p4 = p3", 1);
  place("(p4) 1 t3 = t1");
  EXPECT_EQ(simplifyPredicateMove(state_, block_->firstInstruction->blockNext, nullptr), 1u);
  EXPECT_EQ(instructions(), "27 p3 = t1, t2 {w0=6 w3=6}\n(p3) 1 t3 = t1\n");

  // The test feeds another reader too: nothing changes.
  deleteAllInstructions(state_, block_);
  place("27 p5 = t1, t2", 6, 2);
  place("2 p6 = p5", 1);
  place("(p6) 1 t3 = t1");
  place("(p5) 1 t4 = t1");
  EXPECT_EQ(simplifyPredicateMove(state_, block_->firstInstruction->blockNext, nullptr), 0u);
  EXPECT_EQ(instructions(), "27 p5 = t1, t2 {w0=6 w3=2}\n2 p6 = p5 {w0=1}\n(p6) 1 t3 = t1\n(p5) 1 t4 = t1\n");
}

TEST_F(PredicateMovesTest, PredicatedTestsInvertThroughTheirControl) {
  // p2 = p1 ? test : p1 inverts as p2' = !p1' ? !test : p1'.
  place("27 p1 = t1, t2", 6, 2);
  HwInstruction* inner = place("(p1) 27 p2 = t3, t4", 6, 3);
  setPreservedSourceRegister(state_, inner, 0, REG_PREDICATE, 1, FORMAT_WORD);
  place("(p2) 1 t5 = t1");
  HwInstruction* reader = block_->lastInstruction;
  EXPECT_EQ(invertPredicateAtDefinition(state_, chainOf(REG_PREDICATE, 2), inner, 1), 0u);  // another reader
  EXPECT_EQ(invertPredicateAtDefinition(state_, chainOf(REG_PREDICATE, 2), reader, 1), 1u);
  EXPECT_EQ(paramWords(inner)[3], 3u);  // only checked
  EXPECT_EQ(invertPredicateAtDefinition(state_, chainOf(REG_PREDICATE, 2), reader, 0), 1u);
  EXPECT_EQ(instructions(), "27 p1 = t1, t2 {w0=6 w3=6}\n(!p1) 27 p2 = t3, t4 {w0=6 w3=5}\n(p2) 1 t5 = t1\n");
}

TEST_F(PredicateMovesTest, PredicatedConstantMovesSettle) {
  // q ? 1 : q is q, so the move copies q and forwards it.
  HwInstruction* move = place("(p1) 2 p2 = r31.1");
  setPreservedSourceRegister(state_, move, 0, REG_PREDICATE, 1, FORMAT_WORD);
  place("(p2) 1 t3 = t1");
  EXPECT_EQ(simplifyPredicateMove(state_, move, nullptr), 1u);
  EXPECT_EQ(instructions(), "(p1) 1 t3 = t1\n");
  // q ? 0 : q is false.
  move = place("(p4) 2 p5 = r31.0");
  setPreservedSourceRegister(state_, move, 0, REG_PREDICATE, 4, FORMAT_WORD);
  place("2 p6 = p5");
  EXPECT_EQ(simplifyPredicateMove(state_, move, nullptr), 1u);
  EXPECT_EQ(instructions(), "(p1) 1 t3 = t1\n2 p6 = r31.0\n");
  EXPECT_BACKEND_INTERNAL_ERROR(simplifyPredicateMove(state_, build("1 t1 = t2"), nullptr));
}

// Chains run in block-id order: a reader in a block numbered below the definition's comes
// first in the chain, though the definition's block dominates it (the discard flag of a
// fragment program set in the entry block and read in the exit block).
TEST_F(PredicateMovesTest, UsesInLowerNumberedBlocksTakeTheForwardedValue) {
  testing::BuiltFunction f = build.buildFunction("exit:; late: exit; entry: late;");
  HwInstruction* move = build("2 p2 = r31.1");
  appendInstruction(state_, f["entry"], move);
  appendInstruction(state_, f["late"], build("(p2) 1 t3 = t1"));
  ASSERT_LT(f["late"]->id, f["entry"]->id);
  EXPECT_EQ(simplifyPredicateMove(state_, move, nullptr), 1u);
  EXPECT_EQ(f["entry"]->firstInstruction, nullptr);
  EXPECT_EQ(testing::dumpInstruction(f["late"]->firstInstruction), "1 t3 = t1");

  // A second definition of the destination is no form this step expects.
  move = build("2 p4 = r31.0");
  appendInstruction(state_, f["entry"], move);
  appendInstruction(state_, f["late"], build("2 p4 = p1"));
  appendInstruction(state_, f["late"], build("(p4) 1 t5 = t1"));
  EXPECT_BACKEND_INTERNAL_ERROR(simplifyPredicateMove(state_, move, nullptr));
}

}  // namespace
}  // namespace vorna
