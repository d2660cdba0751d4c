// The program layout walk: block order, labels, control transfers, separators and the
// recorded section positions, traced through recording callbacks.
#include <gtest/gtest.h>

#include <string>

#include "machine/BackendCallees.h"
#include "machine/BlockEdges.h"
#include "machine/HwFunction.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machine/ProgramLayout.h"
#include "support/MachineBuilder.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

std::string& events(LayoutWalker* walker) { return *static_cast<std::string*>(walker->context); }

void* recordBlock(BackendState*, HwBlock* block, void* cursor, LayoutWalker* walker) {
  events(walker).append(" b").append(std::to_string(block->id));
  return cursor;
}
void recordTransfer(BackendState* state, LayoutWalker* walker, std::uint32_t opcode, std::int32_t* label,
                    std::int32_t predicate, std::uint32_t negate, std::uint32_t mark, std::uint32_t) {
  noteLayoutControlTransfer(state, walker, opcode, label, predicate, negate, mark);
  std::string& text = events(walker);
  text.append(" ").append(std::to_string(opcode));
  if (label) text.append("->L").append(std::to_string(*label));
  if (predicate != -1) text.append(negate ? " !p" : " p").append(std::to_string(predicate));
  if (mark) text.append(" marked");
}
void recordLabel(BackendState* state, LayoutWalker* walker, std::int32_t label, std::uint32_t mark) {
  flushLayoutSeparator(state, walker, nullptr, label);
  events(walker).append(" L").append(std::to_string(label)).append(mark ? "*:" : ":");
}
std::uint32_t recordStage(BackendState* state, LayoutWalker* walker, std::uint32_t stage) {
  events(walker).append(" S").append(std::to_string(stage));
  return recordLayoutPositions(state, walker, stage);
}
void recordSeparator(BackendState*, LayoutWalker* walker) { events(walker).append(" |"); }

class ProgramLayoutTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
  }

  std::string walk(std::uint32_t mode) {
    std::string text;
    walkProgramLayout(state_, &recordBlock, &recordTransfer, &recordLabel, &recordStage, &recordSeparator, mode,
                      &text);
    return text;
  }

  testing::MachineBuilder build{nullptr};
};

TEST_F(ProgramLayoutTest, SeparatorRule) {
  struct Case {
    std::uint32_t previous, next, expected;
  };
  const Case cases[] = {{106, 109, 1}, {109, 110, 0}, {110, 107, 1}, {107, 111, 1}, {106, 106, 1},
                        {110, 111, 1}, {111, 106, 0}, {118, 106, 0}, {107, 110, 0}};
  useCore(testing::TEST_CORE.featureWord0 & ~1u, testing::TEST_CORE.featureWord1);
  for (const Case& c : cases)
    EXPECT_EQ(needsLayoutSeparator(state_, c.previous, c.next), c.expected) << c.previous << " " << c.next;
  useCore(testing::TEST_CORE.featureWord0, testing::TEST_CORE.featureWord1);  // feature bit 0: none
  for (const Case& c : cases) EXPECT_EQ(needsLayoutSeparator(state_, c.previous, c.next), 0u);
}

TEST_F(ProgramLayoutTest, MainProgramWithADiamondAndACall) {
  useCore(testing::TEST_CORE.featureWord0 & ~1u & ~(1u << 12), testing::TEST_CORE.featureWord1);  // separators wanted
  testing::BuiltFunction callee = build.buildFunction("entry: exit; exit:", true, "g");
  testing::BuiltFunction f = build.buildFunction("entry: a b; a: c; c: j; b: j; j: exit; exit:", true, "main");
  HwInstruction* call = build("107");
  setCallee(state_, call, callee.function);
  appendInstruction(state_, f["c"], call);
  state_->mainFunction = f.function;
  std::string text = walk(LAYOUT_BOTH_PROGRAMS);
  // Function indexes label function entries; the first free label is functionCount + 1.
  EXPECT_EQ(callee.function->index, 0u);
  auto b = [](const HwBlock* block) { return std::string(" b").append(std::to_string(block->id)); };
  // entry tests its edge to a and falls into b; b jumps over a and the call block to the
  // join; the called function follows with its entry labelled by its index and a return.
  std::string expected(" S0 | S1");
  expected.append(b(f["entry"]))
      .append(" 106->L3 p0")
      .append(b(f["b"]))
      .append(" | 106->L4 | L3:")
      .append(b(f["a"]))
      .append(" | 107->L0 | L4:")
      .append(b(f["j"]))
      .append(b(f["exit"]))
      .append(" S2 | | L0:")
      .append(b(callee["entry"]))
      .append(b(callee["exit"]))
      .append(" | 109 S2 S3 S5");
  EXPECT_EQ(text, expected);
  EXPECT_EQ(state_->sectionStart[1], 5);
  EXPECT_EQ(state_->sectionStart[7], 0);
}

TEST_F(ProgramLayoutTest, JumpsToTheNextBlockAndTwoWayBlocks) {
  testing::BuiltFunction f = build.buildFunction("entry: a; a: exit b; b: exit; exit:", true, "main");
  state_->mainFunction = f.function;
  setBlockPredicatedBranch(state_, f["a"], 5, f["exit"], f["b"], 1);
  std::string text = walk(LAYOUT_MAIN_PROGRAM);
  // entry falls into a; a tests its edge to exit and falls into b; b falls into exit.
  EXPECT_EQ(text, " S0 S1 b1 b2 106->L2 p5 b3 L2: b0 S2 S3");
  EXPECT_EQ(text.find('|'), std::string::npos);  // this core needs no separators

  // A marked edge into a block with one predecessor cannot be labelled.
  markBlockEdge(state_, f["entry"], 0);
  EXPECT_BACKEND_INTERNAL_ERROR(blockNeedsLabel(state_, f["a"]));
  // With a second predecessor the marked jump is emitted although its target follows.
  setBlockJump(state_, f["b"], f["a"]);
  setBlockPredicatedBranch(state_, f["a"], 5, f["exit"], f["exit"], 1);
  EXPECT_EQ(blockNeedsLabel(state_, f["a"]), 1u);
}

TEST_F(ProgramLayoutTest, ModesAndStages) {
  std::string text = walk(LAYOUT_SECONDARY_PROGRAM);
  EXPECT_EQ(text, " S0 S5");
  EXPECT_EQ(state_->sectionStart[7], 0);

  state_->functionCount = 3;
  LayoutWalker walker{};
  recordLayoutPositions(state_, &walker, 0);
  EXPECT_EQ(state_->labelCounter, 4u);
  EXPECT_EQ(recordLayoutPositions(state_, &walker, 7), 0u);
  EXPECT_EQ(recordLayoutPositions(state_, &walker, 9), 0u);

  // Stages 6 and 8 record once and must agree afterwards.
  std::uint64_t output[4] = {};
  state_->outputBase = output;
  walker.cursor = &output[2];
  state_->sectionStart[5] = -1;
  recordLayoutPositions(state_, &walker, 6);
  EXPECT_EQ(state_->sectionStart[5], 2);
  recordLayoutPositions(state_, &walker, 6);
  walker.cursor = &output[3];
  EXPECT_BACKEND_INTERNAL_ERROR(recordLayoutPositions(state_, &walker, 6));
  walker.cursor = nullptr;
  EXPECT_BACKEND_ERROR(recordLayoutPositions(state_, &walker, 3), BACKEND_ERROR_OUT_OF_MEMORY);
  state_->outputBase = nullptr;
}

TEST_F(ProgramLayoutTest, ExitBlocksAndMalformedTerminators) {
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:", true, "main");
  EXPECT_EQ(exitBlockNeedsEnd(state_, f.function), 0u);
  appendInstruction(state_, f["exit"], build("1 t1 = t2"));
  EXPECT_EQ(exitBlockNeedsEnd(state_, f.function), 1u);

  testing::BuiltFunction g = build.buildFunction("entry: a b c; a: exit; b: exit; c: exit; exit:", true, "main2");
  state_->mainFunction = g.function;
  EXPECT_BACKEND_INTERNAL_ERROR(walk(LAYOUT_MAIN_PROGRAM));  // multi-way blocks are lowered first
}

}  // namespace
}  // namespace vorna
