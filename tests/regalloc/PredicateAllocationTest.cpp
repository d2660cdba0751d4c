// Predicate allocation: colouring onto the four hardware predicates, move coalescing and
// lowering, instruction limits, preferred colours of runs, the reserved predicate, and
// spills when four are not enough or a predicate crosses the feedback point.
#include <gtest/gtest.h>

#include <string>

#include "AllocatorFixture.h"
#include "machine/BlockEdges.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/ProgramInterface.h"
#include "machine/RegisterSet.h"
#include "regalloc/AllocationDriver.h"
#include "regalloc/PredicateAllocation.h"

namespace vorna {
namespace {

class PredicateAllocationTest : public testing::AllocatorTest {
protected:
  void allocate() { allocatePredicateRegisters(state_); }
  std::string block() const { return testing::dumpBlock(block_); }
};

TEST_F(PredicateAllocationTest, DisjointPredicatesShareOneHardwarePredicate) {
  place("27 p6 = t1, t2");
  place("(p6) 6 t10 = t1, t2");
  place("27 p7 = t1, t2");
  place("(p7) 6 t11 = t1, t2");
  allocate();
  EXPECT_EQ(block(),
            "b2 preds(b1/0) jump b0\n"
            "  27 p0 = t1, t2\n"
            "  (p0) 6 t10 = t1, t2\n"
            "  27 p0 = t1, t2\n"
            "  (p0) 6 t11 = t1, t2\n");
  EXPECT_NE(state_->flags2 & STATE2_PREDICATES_ALLOCATED, 0u);
  EXPECT_EQ(state_->flags2 & STATE2_PREDICATE_CHAINS, 0u);
}

TEST_F(PredicateAllocationTest, ARunOfSimilarInstructionsPrefersConsecutiveColours) {
  place("27 p7 = t1, t2");
  place("27 p5 = t1, t2");
  place("27 p6 = t1, t2");
  place("27 p4 = t1, t2");
  place("(p7) 6 t10 = t1, t2");
  place("(p5) 6 t11 = t1, t2");
  place("(p6) 6 t12 = t1, t2");
  place("(p4) 6 t13 = t1, t2");
  allocate();
  const std::string dump = block();
  EXPECT_NE(dump.find("(p0) 6 t10 = t1, t2\n  (p1) 6 t11 = t1, t2\n  (p2) 6 t12 = t1, t2\n  (p3) 6 t13"),
            std::string::npos)
      << dump;
}

TEST_F(PredicateAllocationTest, AMoveBetweenNonInterferingPredicatesIsCoalesced) {
  // p3 is still read after the move; the move alone does not make them interfere.
  place("27 p3 = t1, t2");
  place("2 p5 = p3");
  place("(p5) 6 t10 = t1, t2");
  place("(p3) 6 t11 = t1, t2");
  allocate();
  EXPECT_EQ(block(),
            "b2 preds(b1/0) jump b0\n"
            "  27 p1 = t1, t2\n"
            "  (p1) 6 t10 = t1, t2\n"
            "  (p1) 6 t11 = t1, t2\n");
}

TEST_F(PredicateAllocationTest, ANegatedMoveStaysOrIsLoweredUnderTheSwitch) {
  struct Case {
    bool lower;
    const char* move;
    const char* expected;
  };
  // p2 = !p1: off, the move stays; on, an unguarded move becomes two constant tests and a
  // guarded one a temporary set under its source and tested into the destination.
  const Case cases[] = {
      {false, "2 p2 = p1",
       "  27 p1 = t1, t2\n"
       "  2 p0 = p1\n  (p0)"},
      {true, "2 p2 = p1",
       "  27 p1 = t1, t2\n"
       "  27 p0 = #0, #0\n"
       "  (!p1) 27 p0 = #0, #0\n  (p0)"},
      {true, "(p3) 2 p2 = p1",
       "  27 p1 = t1, t2\n"
       "  27 p0 = t1, t2\n"
       "  1 t40 = #0\n"
       "  (!p1) 1 t40 = #1\n"
       "  (p0) 27 p0 = t40, #0\n  (p0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move);
    restart();
    state_->lowerPredicateMoves = c.lower ? 1 : 0;
    place("27 p1 = t1, t2");
    if (c.move[0] == '(') place("27 p3 = t1, t2");
    HwInstruction* move = place(c.move);
    paramWords(move)[0] = 1;
    place("(p2) 6 t10 = t1, t2");
    place("(p1) 6 t11 = t1, t2");
    const std::string dump = (allocate(), block());
    EXPECT_EQ(dump.substr(0, dump.find(" 6 t10")), std::string("b2 preds(b1/0) jump b0\n").append(c.expected));
  }
}

TEST_F(PredicateAllocationTest, FivePredicatesLiveAtOnceSpillIntoTemporaries) {
  for (const char* line : {"27 p0 = t1, t2", "27 p1 = t1, t2", "27 p2 = t1, t2", "27 p3 = t1, t2", "27 p4 = t1, t2"})
    place(line);
  for (const char* line : {"(p0) 6 t10 = t1, t2", "(p1) 6 t11 = t1, t2", "(p2) 6 t12 = t1, t2",
                           "(p3) 6 t13 = t1, t2", "(p4) 6 t14 = t1, t2"})
    place(line);
  allocate();
  // p0 moves to t40; its retest again meets four live predicates, so p1 gives way too.
  EXPECT_EQ(block(),
            "b2 preds(b1/0) jump b0\n"
            "  28 t40 = t1, t2\n"
            "  28 t41 = t1, t2\n"
            "  27 p1 = t1, t2\n"
            "  27 p2 = t1, t2\n"
            "  27 p3 = t1, t2\n"
            "  27 p0 = t40, #31\n"
            "  (p0) 6 t10 = t1, t2\n"
            "  27 p0 = t41, #31\n"
            "  (p0) 6 t11 = t1, t2\n"
            "  (p1) 6 t12 = t1, t2\n"
            "  (p2) 6 t13 = t1, t2\n"
            "  (p3) 6 t14 = t1, t2\n");
}

TEST_F(PredicateAllocationTest, APredicateLiveAcrossTheFeedbackPointIsSpilled) {
  state_->flags |= 0x8;
  state_->outputWriteBlock = block_;
  place("27 p2 = t1, t2");
  HwBlock* exit = function_["exit"];
  HwInstruction* use = build("(p2) 6 t10 = t1, t2");
  appendInstruction(state_, exit, use);
  liveOut(block_, "p2");
  allocate();
  EXPECT_EQ(testing::dumpBlock(block_), "b2 preds(b1/0) jump b0\n  28 t40 = t1, t2\n");
  EXPECT_NE(getRegisterChannels(state_, block_->registers, REG_TEMPORARY, 40, 0), 0u);
  EXPECT_EQ(testing::dumpInstruction(exit->firstInstruction), "27 p0 = t40, #31");
  EXPECT_EQ(testing::dumpInstruction(use), "(p0) 6 t10 = t1, t2");
}

// A join of a test and a constant leaves a constant predicate move that coalescing keeps.
// Lowered, it becomes a test like any other definition, and the spill at the feedback point
// turns it into a test writing the temporary; a move the spill cannot take is a fault.
TEST_F(PredicateAllocationTest, AConstantMoveLiveAcrossTheFeedbackPointIsSpilledAsATest) {
  for (const bool lower : {true, false}) {
    SCOPED_TRACE(lower);
    restart();
    state_->lowerPredicateMoves = lower ? 1 : 0;
    state_->flags |= 0x8;
    state_->outputWriteBlock = block_;
    place("2 p2 = r31.1");
    HwBlock* exit = function_["exit"];
    appendInstruction(state_, exit, build("(p2) 6 t10 = t1, t2"));
    liveOut(block_, "p2");
    if (!lower) {
      EXPECT_BACKEND_INTERNAL_ERROR(allocate());
      continue;
    }
    allocate();
    EXPECT_EQ(testing::dumpBlock(block_), "b2 preds(b1/0) jump b0\n  28 t40 = #0, #0\n");
    EXPECT_EQ(testing::dumpInstruction(exit->firstInstruction), "27 p0 = t40, #31");
  }
}

TEST_F(PredicateAllocationTest, TheRetestOfABranchAtTheFeedbackPointIsNotSpilledAgain) {
  // The spill's fresh condition is live out of the feedback block too; spilling it again
  // would make a new retest each time without end.
  testing::BuiltFunction function = build.buildFunction("entry: c; c: x y; x: exit; y: exit; exit:");
  HwBlock* c = function["c"];
  state_->flags |= 0x8;
  state_->outputWriteBlock = c;
  appendInstruction(state_, c, build("27 p2 = t1, t2"));
  HwInstruction* use = build("(p2) 6 t10 = t1, t2");
  appendInstruction(state_, function["x"], use);
  setBlockPredicatedBranch(state_, c, 2, function["x"], function["y"], 0);
  liveOut(c, "p2");
  allocate();
  EXPECT_EQ(testing::dumpBlock(c), "b5 preds(b4/0) branch p0 b6 b7\n  28 t40 = t1, t2\n  27 p0 = t40, #31\n");
  EXPECT_EQ(testing::dumpInstruction(function["x"]->firstInstruction), "27 p0 = t40, #31");
  EXPECT_EQ(testing::dumpInstruction(use), "(p0) 6 t10 = t1, t2");
}

TEST_F(PredicateAllocationTest, TheReservedPredicateEndsAsHardwarePredicateOne) {
  ImplicitRegisterGroup array{};
  std::uint32_t element = 6;
  array.elementType = REG_PREDICATE;
  array.elementNumbers = &element;
  array.count = 1;
  array.backing.registerType = REG_PREDICATE;
  array.backing.registerNumber = 1;
  ProgramInterface interface{};
  interface.reservedPredicateArray = &array;
  state_->programInterface = &interface;
  state_->flags |= STATE_RESERVED_PREDICATE;
  place("27 p6 = t1, t2");
  place("27 p3 = t1, t2");
  place("(p3) 6 t10 = t1, t2");
  liveOut(block_, "p6");
  allocate();
  EXPECT_EQ(element, 1u);
  EXPECT_EQ(testing::dumpInstruction(block_->firstInstruction), "27 p1 = t1, t2");
  state_->programInterface = nullptr;
}

TEST_F(PredicateAllocationTest, CategoryLimitsAndPerChannelPredicates) {
  struct Case {
    const char* line;
    bool negated;
    std::uint32_t limit;
    std::uint32_t floor;
  };
  // Opcode 6 is of category 2, 265 of category 1.
  const Case cases[] = {
      {"(p1) 6 t1 = t2, t3", false, 4, 0},
      {"(p1) 6 t1 = t2, t3", true, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HwInstruction* inst = build(c.line);
    if (c.negated) inst->flags |= INST_PREDICATE_NEGATED;
    PredicateNode nodes[8];
    for (PredicateNode& node : nodes) node = PredicateNode{4, 0, -1, -1};
    PredicateAllocation allocation{};
    allocation.nodeCount = 8;
    allocation.nodes = nodes;
    applyPredicateConstraints(state_, &allocation, inst);
    EXPECT_EQ(nodes[1].colourLimit, c.limit);
    EXPECT_EQ(nodes[1].colourFloor, c.floor);
    freeInstruction(state_, inst);
  }
}

TEST_F(PredicateAllocationTest, BrokenPredicateOperandsAreInternalErrors) {
  const char* const programs[][2] = {
      {"27 p1 = t1, t2", nullptr},     // a dead test
      {"(p1) 265 t1 = t2, t3", nullptr},  // a predicated instruction of category 1
  };
  for (const auto& program : programs) {
    SCOPED_TRACE(program[0]);
    restart();
    for (const char* line : program)
      if (line != nullptr) place(line);
    EXPECT_BACKEND_INTERNAL_ERROR(allocate());
  }
}

}  // namespace
}  // namespace vorna
