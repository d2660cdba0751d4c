// Dual issue: moving values into internal registers, choosing the VDUAL form of a pair,
// bringing the pair together and the pairing pass over a block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/BackendMemory.h"
#include "machine/BackendPipeline.h"
#include "machine/HwFunction.h"
#include "machine/InstructionLinks.h"
#include "machine/InstructionPosition.h"
#include "machine/OperandEditing.h"
#include "machine/PagedStack.h"
#include "machine/VectorTestKit.h"
#include "machine/vector/VectorModel.h"
#include "vector/dual/DualIssue.h"

namespace vorna {
namespace {

using testing::sw;

class DualIssuePairingTest : public testing::VdualVectorTest {
protected:
  void SetUp() override {
    VdualVectorTest::SetUp();
    state_->internalRegisterCount = 16;  // four registers outside the wide form
    plan_.block = f_["entry"];
    plan_.freeCacheStale = 1;
  }
  void TearDown() override {
    for (HwInstruction* i = f_["entry"]->firstInstruction; i; i = i->blockNext) freeDualIssueInfo(state_, i);
    freeInstructionLinksOfBlock(state_, f_["entry"]);
    OneBlockVectorTest::TearDown();
  }

  // Empties the entry block for the next case.
  void clearEntry() {
    for (HwInstruction* i = f_["entry"]->firstInstruction; i;) {
      HwInstruction* next = i->blockNext;
      removeInstruction(state_, f_["entry"], i);
      freeInstruction(state_, i);
      i = next;
    }
  }
  // Vector instructions with identity swizzles, appended to the entry block.
  std::vector<HwInstruction*> block(std::initializer_list<const char*> lines) {
    std::vector<HwInstruction*> out;
    for (const char* line : lines) out.push_back(appendToEntry(vec(line, {"xyzw", "xyzw", "xyzw"})));
    return out;
  }
  // Links and a record for every instruction, as the pass has them.
  void prepare() {
    buildInstructionLinksOfBlock(state_, f_["entry"], 7);
    for (HwInstruction* i = f_["entry"]->firstInstruction; i; i = i->blockNext) createDualIssueInfo(state_, i);
  }

  static constexpr DualReassignCallbacks CALLBACKS{&canReassignUse, &canReassignDefinition, &reassignSourceArgument,
                                                  &reassignDestinationArgument, &reclassifyDualIssueOperation};

  HwArgument internal(std::uint32_t n) { return build.argument("r7." + std::to_string(n)); }

  DualIssuePlan plan_{};
};

// ---- Internal-register reassignment -----------------------------------------------------

TEST_F(DualIssuePairingTest, ValueWrittenInTwoStepsMovesAsAWhole) {
  auto is = block({"171 t1.xyz = t2, v, v, v, v", "171 t5.z = t3, v, v, v, v",
                   "153 t4 = t5, v, v, v, v, t5, v, v, v, v", "171 t6 = t7, v, v, v, v"});
  is[0]->liveMasks[0] = 7;
  is[1]->liveMasks[0] = 7;
  const HwArgument kept = is[0]->destinations[0];
  setPreservedSource(state_, is[1], 0, &kept);
  prepare();
  const HwArgument target = internal(2);
  EXPECT_EQ(reassignSourceRegister(state_, is[2], 0, CALLBACKS, true, nullptr, &plan_), 1u);
  const std::string before = entryBlock();
  EXPECT_EQ(reassignSourceRegister(state_, is[2], 0, CALLBACKS, false, &target, &plan_), 1u);
  const std::string after = entryBlock();
  EXPECT_NE(before, after);
  // Both definitions, the preserved source and both reads now name the internal register;
  // the unrelated move keeps its temporaries.
  EXPECT_EQ(testing::dumpArgument(is[0]->destinations[0]), "r7.2");
  EXPECT_EQ(testing::dumpArgument(is[1]->destinations[0]), "r7.2");
  EXPECT_EQ(testing::dumpArgument(*is[1]->preservedSources[0]), "r7.2");
  EXPECT_EQ(testing::dumpArgument(is[2]->sources[0]), "r7.2");
  EXPECT_EQ(testing::dumpArgument(is[2]->sources[VECTOR_SOURCE_ARGUMENTS]), "r7.2");
  EXPECT_EQ(testing::dumpArgument(is[3]->destinations[0]), "t6");
}

TEST_F(DualIssuePairingTest, ReassignmentRefusals) {
  // A value read by a join or as a program constant, or defined by an instruction with an
  // ordering effect, stays where it is; a check run changes nothing.
  auto is = block({"171 t1 = t2, v, v, v, v", "153 t3 = t1, v, v, v, v, t4, v, v, v, v"});
  prepare();
  const std::string before = entryBlock();
  EXPECT_EQ(reassignSourceRegister(state_, is[1], 0, CALLBACKS, true, nullptr, &plan_), 1u);
  EXPECT_EQ(entryBlock(), before);
  // No producer in the block: nothing to move.
  EXPECT_EQ(reassignSourceRegister(state_, is[1], VECTOR_SOURCE_ARGUMENTS, CALLBACKS, true, nullptr, &plan_), 0u);
  // A join as reader.
  EXPECT_EQ(canReassignUse(state_, is[1], 0, 1, is[0], is[1], &plan_), 1u);
  const std::uint32_t opcode = is[1]->opcode;
  is[1]->opcode = 3;
  EXPECT_EQ(canReassignUse(state_, is[1], 0, 1, is[0], is[1], &plan_), 0u);
  is[1]->opcode = opcode;
  // With the wide form, destination 0 must be an even register.
  state_->flags2 |= 0x80;
  EXPECT_EQ(canReassignDefinition(state_, is[0], 0, 1, &plan_), 0u);  // t1
  state_->flags2 &= ~0x80u;
  EXPECT_EQ(canReassignDefinition(state_, is[0], 0, 1, &plan_), 1u);
}

TEST_F(DualIssuePairingTest, DefinitionReadingBothPairsThroughANarrowSlotStays) {
  // Source 1 of the product reaches one register pair. A result in an internal register is
  // written whole, not halved by pairs, so a 32-bit source read from x past y there would
  // have no encoding; one read within a pair, or already internal, moves.
  auto is = block({"153 t1 = t2, v, v, v, v, t3, v, v, v, v", "153 t4.xy = t2, v, v, v, v, t3, v, v, v, v",
                   "153 t5 = t2, v, v, v, v, r7.1, v, v, v, v"});
  prepare();
  EXPECT_EQ(canReassignDefinition(state_, is[0], 0, 1, &plan_), 0u);
  EXPECT_EQ(canReassignDefinition(state_, is[1], 0, 1, &plan_), 1u);
  EXPECT_EQ(canReassignDefinition(state_, is[2], 0, 1, &plan_), 1u);
  // Source 0 reaches both pairs.
  paramWords(is[0])[VP_SWIZZLE + 1] = sw("xyxy");
  EXPECT_EQ(canReassignDefinition(state_, is[0], 0, 1, &plan_), 1u);
}

TEST_F(DualIssuePairingTest, UpperPairSourceIsRemapped) {
  // A source that read z and w of its register (selectors x and y with the upper-pair
  // flag) reads them as z and w of the internal register, which holds the whole value.
  auto is = block({"171 t1 = t2, v, v, v, v", "171 t3.xy = t1, v, v, v, v"});
  paramWords(is[1])[VP_SWIZZLE] = sw("xyxy");
  paramWords(is[1])[VP_UPPER_PAIR] = 1;
  prepare();
  const HwArgument target = internal(1);
  reassignSourceArgument(state_, is[1], 0, &target);
  EXPECT_EQ(testing::dumpArgument(is[1]->sources[0]), "r7.1");
  EXPECT_EQ(paramWords(is[1])[VP_UPPER_PAIR], 0u);
  EXPECT_EQ(testing::swizzleText(paramWords(is[1])[VP_SWIZZLE]).substr(0, 2), "zw");
}

TEST_F(DualIssuePairingTest, OrderingMoves) {
  // Five instructions; the fourth can move up to position 1 and is stopped by the first.
  auto is = block({"171 t1 = t2, v, v, v, v", "171 t3 = t4, v, v, v, v", "171 t5 = t6, v, v, v, v",
                   "171 t7 = t8, v, v, v, v", "171 t9 = t10, v, v, v, v"});
  prepare();
  DualIssueInfo* x = getDualIssueInfo(is[3]);
  plan_.rangeGeneration = 1;
  x->range = DualMovementRange{1, 2, 0, is[0], is[4]};
  // Already after the stretch: nothing to record.
  EXPECT_EQ(planOrderingMove(state_, is[3], is[1], is[2], 2, &plan_), 1u);
  EXPECT_EQ(x->moveAnchor, nullptr);
  // Before the stretch: just after the instruction that stops it.
  EXPECT_EQ(planOrderingMove(state_, is[3], is[1], is[2], 1, &plan_), 1u);
  EXPECT_EQ(x->moveAnchor, is[0]);
  EXPECT_EQ(x->moveKind, DUAL_MOVE_AFTER_ANCHOR);
  // An instruction that stays, or a stretch that touches the block's ends, refuses.
  x->moveAnchor = nullptr;
  x->moveKind = DUAL_MOVE_STAYS;
  EXPECT_EQ(planOrderingMove(state_, is[3], is[1], is[2], 1, &plan_), 0u);
  x->moveKind = DUAL_MOVE_NONE;
  EXPECT_EQ(planOrderingMove(state_, is[3], is[0], is[2], 1, &plan_), 0u);
  EXPECT_EQ(planOrderingMove(state_, is[3], is[1], is[4], 1, &plan_), 0u);
  // Stopped right at the stretch's start: it cannot get out of the way.
  x->range = DualMovementRange{1, 1, 0, is[1], is[4]};
  EXPECT_EQ(planOrderingMove(state_, is[3], is[1], is[2], 1, &plan_), 0u);
  // Downwards it must reach the stretch's end; then it goes just before what stops it.
  DualIssueInfo* y = getDualIssueInfo(is[1]);
  y->range = DualMovementRange{1, 0, 1, is[0], is[3]};
  EXPECT_EQ(planOrderingMove(state_, is[1], is[2], is[2], 2, &plan_), 1u);
  EXPECT_EQ(y->moveAnchor, is[3]);
  EXPECT_EQ(y->moveKind, DUAL_MOVE_BEFORE_ANCHOR);
  y->moveAnchor = nullptr;
  y->moveKind = DUAL_MOVE_NONE;
  EXPECT_EQ(planOrderingMove(state_, is[1], is[3], is[3], 2, &plan_), 0u);
  y->range = DualMovementRange{1, 0, 3, is[0], nullptr};
  EXPECT_EQ(planOrderingMove(state_, is[1], is[2], is[2], 2, &plan_), 1u);
  EXPECT_EQ(y->moveAnchor, is[1]);
  EXPECT_EQ(y->moveKind, DUAL_MOVE_TO_END);
}

TEST_F(DualIssuePairingTest, RenumberingAndFreeRegisters) {
  auto is = block({"171 r7.1 = t2, v, v, v, v", "171 t3 = t4, v, v, v, v", "171 t5 = r7.1, v, v, v, v",
                   "171 t6 = t7, v, v, v, v"});
  prepare();
  const std::uint32_t busy = freeInternalRegistersBetween(state_, &plan_, is[0], is[2]);
  EXPECT_EQ(busy & 2u, 0u);
  EXPECT_EQ(freeInternalRegistersBetween(state_, &plan_, is[0], is[2]), busy);  // from the cache
  EXPECT_NE(plan_.freeCache[(0 * 31 + 2) % DUAL_FREE_CACHE_SIZE].mask & 0x80000000u, 0u);
  std::int32_t number = -1;
  EXPECT_EQ(renumberInternalRegister(state_, &plan_, is[0], is[2], ~1u, &number, 1, true), 1u);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(testing::dumpArgument(is[0]->destinations[0]), "r7.1");  // a check changes nothing
  EXPECT_EQ(renumberInternalRegister(state_, &plan_, is[0], is[2], 0, &number, 1, true), 0u);
  number = 3;
  EXPECT_EQ(renumberInternalRegister(state_, &plan_, is[0], is[2], ~0u, &number, 1, false), 1u);
  EXPECT_EQ(testing::dumpArgument(is[0]->destinations[0]), "r7.3");
  EXPECT_EQ(testing::dumpArgument(is[2]->sources[0]), "r7.3");
  number = -1;
  EXPECT_BACKEND_INTERNAL_ERROR(renumberInternalRegister(state_, &plan_, is[0], is[2], ~0u, &number, 3, false));
}

TEST_F(DualIssuePairingTest, BlockLinksAreFreed) {
  block({"171 t1 = t2, v, v, v, v", "171 t3 = t1, v, v, v, v", "153 t4 = t1, v, v, v, v, t3, v, v, v, v"});
  const std::uint32_t before = countArenaBlocks(state_);
  buildInstructionLinksOfBlock(state_, f_["entry"], 7);
  HwInstruction* first = f_["entry"]->firstInstruction;
  EXPECT_TRUE(hasConsumer(first, first->blockNext));
  EXPECT_TRUE(hasConsumer(first, f_["entry"]->lastInstruction));
  freeInstructionLinksOfBlock(state_, f_["entry"]);
  EXPECT_EQ(countArenaBlocks(state_), before);
  EXPECT_EQ(first->consumerLinks, nullptr);
}

// ---- Bringing a pair together and the pass ------------------------------------------------

// The entry block after the pass, one opcode per line with its destinations.
std::string opcodes(const HwBlock* block) {
  std::string out;
  for (const HwInstruction* i = block->firstInstruction; i; i = i->blockNext) {
    out += std::to_string(i->opcode);
    for (std::uint32_t d = 0; d < i->destinationCount; ++d) out += " " + testing::dumpArgument(i->destinations[d]);
    out += "\n";
  }
  return out;
}

TEST_F(DualIssuePairingTest, MovementRanges) {
  // The third instruction reads what the first writes: it moves up past the second only.
  auto is = block({"171 t1 = t2, v, v, v, v", "171 t3 = t4, v, v, v, v", "171 t5 = t1, v, v, v, v",
                   "171 t2 = t6, v, v, v, v"});
  state_->descriptionParameterA = 0xFFFFFFFFu;  // no window
  prepare();
  plan_.rangeGeneration = 1;
  auto text = [](const DualMovementRange& r, const std::vector<HwInstruction*>& is) {
    auto name = [&](const HwInstruction* i) {
      for (std::size_t k = 0; k < is.size(); ++k)
        if (is[k] == i) return std::to_string(k);
      return std::string(i == nullptr ? "-" : "?");
    };
    return std::to_string(r.up) + " " + name(r.upStop) + " " + std::to_string(r.down) + " " + name(r.downStop);
  };
  // Up past one, stopped by the first; down to the block's end.
  EXPECT_EQ(text(movementRangeOf(state_, &plan_, is[2]), is), "1 0 1 -");
  // The first cannot pass the third, which reads what it writes.
  EXPECT_EQ(text(movementRangeOf(state_, &plan_, is[0]), is), "0 - 1 2");
  EXPECT_EQ(cannotMoveAbove(state_, &plan_, is[0], is[2]), 1u);
  EXPECT_EQ(cannotMoveAbove(state_, &plan_, is[1], is[2]), 0u);
  // A range holds for one order of the block. A tentative order has its own ranges; undone,
  // the block's are good again, and the next tentative order computes its own afresh.
  HwBlock* entry = f_["entry"];
  auto moveToEnd = [&](HwInstruction* inst) {
    removeInstruction(state_, entry, inst);
    insertInstructionBefore(state_, entry, inst, nullptr);
  };
  auto putAfter = [&](HwInstruction* inst, HwInstruction* after) {
    removeInstruction(state_, entry, inst);
    insertInstructionAfter(state_, entry, inst, after);
  };
  moveToEnd(is[1]);
  EXPECT_EQ(text(movementRangeOf(state_, &plan_, is[2]), is), "1 0 1 -");  // not asked again yet
  beginTentativeOrder(&plan_);
  EXPECT_EQ(text(movementRangeOf(state_, &plan_, is[2]), is), "0 0 2 -");
  putAfter(is[1], is[0]);
  endTentativeOrder(&plan_);
  EXPECT_EQ(text(movementRangeOf(state_, &plan_, is[0]), is), "0 - 1 2");
  moveToEnd(is[2]);
  beginTentativeOrder(&plan_);
  EXPECT_EQ(text(movementRangeOf(state_, &plan_, is[2]), is), "2 0 0 -");
  EXPECT_EQ(text(movementRangeOf(state_, &plan_, is[3]), is), "1 0 1 -");
  putAfter(is[2], is[1]);
  endTentativeOrder(&plan_);
  invalidateMovementRanges(&plan_);
  EXPECT_EQ(text(movementRangeOf(state_, &plan_, is[2]), is), "1 0 1 -");
  // With a window of 0 nothing moves; a window of 1 passes one at most.
  struct WindowCase {
    std::uint32_t window, inst;
    const char* expected;
  } windows[] = {{0, 2, "0 1 0 3"}, {1, 1, "1 - 1 3"}};
  for (const WindowCase& c : windows) {
    state_->descriptionParameterA = c.window;
    invalidateMovementRanges(&plan_);
    EXPECT_EQ(text(movementRangeOf(state_, &plan_, is[c.inst]), is), c.expected) << c.window;
  }
}

// Destination 0 of every instruction of the entry block: register, live mask, and the
// preserved source when it has one.
std::string liveMasks(const HwBlock* block) {
  std::string out;
  for (const HwInstruction* i = block->firstInstruction; i; i = i->blockNext) {
    out += testing::dumpArgument(i->destinations[0]) + " live " + std::to_string(i->liveMasks[0]);
    if (i->preservedSources[0] != nullptr) out += " <- " + testing::dumpArgument(*i->preservedSources[0]);
    out += "\n";
  }
  return out;
}

TEST_F(DualIssuePairingTest, MovesPastInstructionsNamingTheSameInternalRegisterKeepItsLiveMasks) {
  // Three instructions on internal register r7.1; the one at `moved` goes before the one at
  // `before` (-1: the block's end). Whatever now stands between a value of r7.1 and its
  // reader passes the channels read through; taking the move and the widenings back leaves
  // the block, its preserved sources and the register's chain as they were.
  struct Line {
    const char* text;
    const char* swizzle;
    std::uint32_t live;
    const char* preserved;
  };
  struct Case {
    const char* what;
    Line lines[3];
    int moved, before;
    const char* after;
  };
  const Case cases[] = {
      {"a writer moved up above a reader of another channel keeps that channel",
       {{"171 r7.1.y = t2, v, v, v, v", "xyzw", 2, nullptr},
        {"171 t6.x = r7.1, v, v, v, v", "yyyy", 1, nullptr},
        {"171 r7.1.x = t3, v, v, v, v", "xyzw", 1, nullptr}},
       2, 1, "r7.1 live 2\nr7.1 live 3 <- r7.1\nt6 live 1\n"},
      {"a writer moved up above another writer: that one keeps what it writes",
       {{"171 r7.1.y = t2, v, v, v, v", "xyzw", 2, nullptr},
        {"171 r7.1.x = t3, v, v, v, v", "xyzw", 1, nullptr},
        {"171 r7.1.z = t4, v, v, v, v", "xyzw", 4, nullptr}},
       2, 1, "r7.1 live 2\nr7.1 live 4\nr7.1 live 5 <- r7.1\n"},
      {"a reader moved down below a writer of other channels: that one keeps what it reads",
       {{"171 r7.1.y = t2, v, v, v, v", "xyzw", 2, nullptr},
        {"171 t6.x = r7.1, v, v, v, v", "yyyy", 1, nullptr},
        {"171 r7.1.x = t3, v, v, v, v", "xyzw", 1, nullptr}},
       1, -1, "r7.1 live 2\nr7.1 live 3 <- r7.1\nt6 live 1\n"},
      {"one that passes channels through already keeps its preserved source",
       {{"171 r7.1.y = t2, v, v, v, v", "xyzw", 2, nullptr},
        {"171 t6.x = r7.1, v, v, v, v", "yyyy", 1, nullptr},
        {"171 r7.1.x = t3, v, v, v, v", "xyzw", 5, "r7.1"}},
       1, -1, "r7.1 live 2\nr7.1 live 7 <- r7.1\nt6 live 1\n"},
      {"a reader moved below the writer of the channel it reads: the walk ends there",
       {{"171 r7.1.y = t2, v, v, v, v", "xyzw", 2, nullptr},
        {"171 t6.x = r7.1, v, v, v, v", "yyyy", 1, nullptr},
        {"171 r7.1.y = t3, v, v, v, v", "xyzw", 2, nullptr}},
       1, -1, "r7.1 live 2\nr7.1 live 2\nt6 live 1\n"},
      {"a writer moved up past an instruction on another register",
       {{"171 r7.1.y = t2, v, v, v, v", "xyzw", 2, nullptr},
        {"171 t6.x = r7.2, v, v, v, v", "yyyy", 1, nullptr},
        {"171 r7.1.x = t3, v, v, v, v", "xyzw", 1, nullptr}},
       2, 1, "r7.1 live 2\nr7.1 live 1\nt6 live 1\n"},
  };
  PagedStack* undo = createStack(state_, sizeof(DualUndoEntry));
  for (const Case& c : cases) {
    clearEntry();
    std::vector<HwInstruction*> is;
    for (const Line& line : c.lines) {
      HwInstruction* inst = appendToEntry(vec(line.text, {line.swizzle}), line.preserved);
      inst->liveMasks[0] = line.live;
      is.push_back(inst);
    }
    prepare();
    HwBlock* entry = f_["entry"];
    const std::string before = entryBlock(testing::appendLiveMask0);
    const std::uint32_t entries = entry->localChains[1]->entryCount;
    HwInstruction* moved = is[static_cast<std::size_t>(c.moved)];
    HwInstruction* formerPrevious = moved->blockPrevious;
    moveInstructionBefore(state_, moved, c.before < 0 ? nullptr : is[static_cast<std::size_t>(c.before)], undo);
    EXPECT_EQ(liveMasks(entry), c.after) << c.what;
    removeInstruction(state_, entry, moved);
    insertInstructionAfter(state_, entry, moved, formerPrevious);
    undoLiveMaskWidenings(state_, undo);
    EXPECT_EQ(isStackEmpty(undo), 1u) << c.what;
    EXPECT_EQ(entryBlock(testing::appendLiveMask0), before) << c.what;
    EXPECT_EQ(entry->localChains[1]->entryCount, entries) << c.what;
    for (HwInstruction* i : is) freeDualIssueInfo(state_, i);
    freeInstructionLinksOfBlock(state_, entry);
  }
  destroyStack(state_, undo);
}

TEST_F(DualIssuePairingTest, WideningALiveMaskNeedsAPreservedSourceOfTheSameRegister) {
  HwInstruction* inst = appendToEntry(vec("171 r7.1.x = t3, v, v, v, v", {"xyzw"}), "r7.2");
  inst->liveMasks[0] = 1;
  prepare();
  PagedStack* undo = createStack(state_, sizeof(DualUndoEntry));
  EXPECT_BACKEND_INTERNAL_ERROR(widenLiveMask(state_, undo, inst, 0, 2));
  destroyStack(state_, undo);
}

TEST_F(DualIssuePairingTest, PassMovesAPairPastAnInstructionReadingTheirInternalRegisters) {
  // The instruction between the pair (predicated, so it pairs with neither) reads r7.1 as
  // the product does and channel y of r7.3, of which the move writes channel x. The move
  // goes up past it: it then passes channel y through, and so does the VDUAL instruction's
  // destination 1.
  HwInstruction* product = appendToEntry(vec("153 t5.x = t1, v, v, v, v, r7.1, v, v, v, v", {"xyzw", "xyzw"}));
  HwInstruction* between = appendToEntry(vec("(p1) 153 t10.x = r7.1, v, v, v, v, r7.3, v, v, v, v", {"xxxx", "yyyy"}));
  HwInstruction* move = appendToEntry(vec("171 r7.3.x = r7.2, v, v, v, v", {"xyzw"}));
  for (HwInstruction* inst : {product, between, move}) inst->liveMasks[0] = inst->writeMasks[0];
  state_->descriptionParameterA = 1;
  const std::uint32_t before = countArenaBlocks(state_);
  formDualIssuePairsInBlock(state_, f_["entry"]);
  EXPECT_EQ(opcodes(f_["entry"]), "186 t5 r7.3\n153 t10\n");
  const HwInstruction* vdual = f_["entry"]->firstInstruction;
  EXPECT_EQ(vdual->liveMasks[1], 3u);
  ASSERT_NE(vdual->preservedSources[1], nullptr);
  EXPECT_EQ(testing::dumpArgument(*vdual->preservedSources[1]), "r7.3");
  EXPECT_LE(countArenaBlocks(state_), before);
}

TEST_F(DualIssuePairingTest, RefusedPairTakesBackTheLiveMasksItsMovesWidened) {
  // As above with a product of four channels, which no VDUAL form takes: each way of
  // bringing the pair together is tried and taken back, and the block is left as it was.
  appendToEntry(vec("153 t5 = t1, v, v, v, v, r7.1, v, v, v, v", {"xyzw", "xyzw"}));
  appendToEntry(vec("(p1) 153 t10.x = r7.1, v, v, v, v, r7.3, v, v, v, v", {"xxxx", "yyyy"}));
  appendToEntry(vec("171 r7.3.x = r7.2, v, v, v, v", {"xyzw"}));
  for (HwInstruction* i = f_["entry"]->firstInstruction; i; i = i->blockNext) i->liveMasks[0] = i->writeMasks[0];
  state_->descriptionParameterA = 1;
  const std::string before = entryBlock(testing::appendLiveMask0);
  const std::uint32_t entries = f_["entry"]->localChains[3]->entryCount;
  formDualIssuePairsInBlock(state_, f_["entry"]);
  EXPECT_EQ(entryBlock(testing::appendLiveMask0), before);
  EXPECT_EQ(f_["entry"]->localChains[3]->entryCount, entries);
}

TEST_F(DualIssuePairingTest, PassPairsInstructionsThatAlreadyUseInternalRegisters) {
  // A product whose second source and a move whose source are internal registers, the
  // move writing one: one VDUAL instruction, the product's result first. From then on
  // operands may be block-local registers.
  auto is = block({"153 t5.x = t1, v, v, v, v, r7.1, v, v, v, v", "171 r7.3 = r7.2, v, v, v, v"});
  for (HwInstruction* inst : is) inst->liveMasks[0] = inst->writeMasks[0];
  const std::uint32_t before = countArenaBlocks(state_);
  formDualIssuePairsInBlock(state_, f_["entry"]);
  EXPECT_EQ(opcodes(f_["entry"]), "186 t5 r7.3\n");
  EXPECT_NE(state_->flags & STATE_BLOCK_LOCAL_SOURCES, 0u);
  const std::uint32_t* p = paramWords(f_["entry"]->firstInstruction);
  EXPECT_EQ(p[DP_DESTINATION_ORDER], 0u);
  EXPECT_EQ(getDualIssueInfo(f_["entry"]->firstInstruction), nullptr);
  EXPECT_EQ(f_["entry"]->firstInstruction->consumerLinks, nullptr);
  EXPECT_LE(countArenaBlocks(state_), before);
}

TEST_F(DualIssuePairingTest, PassPairsAcrossAsManyInstructionsAsTheWindowLetsOneMovePast) {
  // The pair above with independent moves between them: the later one moves up past at
  // most the window's number of instructions, so only a pair that close forms.
  struct Case {
    std::uint32_t window, between;
    bool pairs;
  };
  const Case cases[] = {{0, 0, true},  {0, 1, false}, {1, 1, true},           {1, 2, false},
                        {4, 4, true},  {4, 5, false}, {0xFFFFFFFFu, 6, true}};
  for (const Case& c : cases) {
    clearEntry();
    state_->descriptionParameterA = c.window;
    auto add = [&](const std::string& line) {
      HwInstruction* inst = appendToEntry(vec(line, {"xyzw", "xyzw"}));
      inst->liveMasks[0] = inst->writeMasks[0];
    };
    add("153 t5.x = t1, v, v, v, v, r7.1, v, v, v, v");
    for (std::uint32_t k = 0; k < c.between; ++k)
      appendToEntry(build("1 t" + std::to_string(10 + k) + " = t" + std::to_string(20 + k)));
    add("171 r7.3 = r7.2, v, v, v, v");
    formDualIssuePairsInBlock(state_, f_["entry"]);
    EXPECT_EQ(opcodes(f_["entry"]).rfind("186 t5 r7.3\n", 0) == 0, c.pairs) << c.window << " " << c.between;
    EXPECT_EQ(f_["entry"]->instructionCount, c.between + (c.pairs ? 1u : 2u)) << c.window << " " << c.between;
  }
}

TEST_F(DualIssuePairingTest, PassLeavesUnpairableBlocksAlone) {
  struct Case {
    const char* what;
    std::vector<const char*> lines;
  };
  const Case cases[] = {
      {"one candidate", {"153 t5 = t1, v, v, v, v, r7.1, v, v, v, v"}},
      {"the later reads the earlier's result",
       {"153 r7.3 = t1, v, v, v, v, r7.1, v, v, v, v", "171 t6 = r7.3, v, v, v, v"}},
      {"no source can reach an internal register",
       {"153 t5 = t1, v, v, v, v, t2, v, v, v, v", "171 t6 = t3, v, v, v, v"}},
  };
  for (const Case& c : cases) {
    clearEntry();
    for (const char* line : c.lines) {
      HwInstruction* inst = appendToEntry(vec(line, {"xyzw", "xyzw"}));
      inst->liveMasks[0] = inst->writeMasks[0];
    }
    const std::string before = opcodes(f_["entry"]);
    formDualIssuePairsInBlock(state_, f_["entry"]);
    EXPECT_EQ(opcodes(f_["entry"]), before) << c.what;
    for (const HwInstruction* i = f_["entry"]->firstInstruction; i; i = i->blockNext)
      EXPECT_EQ(getDualIssueInfo(i), nullptr) << c.what;
  }
}

TEST_F(DualIssuePairingTest, HighResultNeverProvidesDestinationZeroWithTwoChannels) {
  // The product writes z and w at offset 2: as destination 0 of a VDUAL instruction an
  // offset names one channel, so the pair that would need it there is not formed; written
  // at offset 0 it pairs.
  for (std::uint32_t offset : {2u, 0u}) {
    clearEntry();
    const char* product =
        offset ? "153 t5.zw = t1, v, v, v, v, r7.1, v, v, v, v" : "153 t5.xy = t1, v, v, v, v, r7.1, v, v, v, v";
    auto is = block({product, "171 r7.3 = r7.2, v, v, v, v"});
    paramWords(is[0])[VP_CHANNEL_OFFSET] = offset;
    for (HwInstruction* inst : is) inst->liveMasks[0] = inst->writeMasks[0];
    formDualIssuePairsInBlock(state_, f_["entry"]);
    EXPECT_EQ(opcodes(f_["entry"]), offset ? "153 t5\n171 r7.3\n" : "186 t5 r7.3\n") << offset;
  }
}

TEST_F(DualIssuePairingTest, DestinationZeroStaysWithinItsLaneWindow) {
  // An ordinary register as destination 0 takes the lanes of the operation's layout row
  // only: one channel pairs, all four do not (and the block stays as it was).
  struct Case {
    const char* product;
    const char* after;
  };
  const Case cases[] = {
      {"153 t5.x = t1, v, v, v, v, r7.1, v, v, v, v", "186 t5 r7.3\n"},
      {"153 t5 = t1, v, v, v, v, r7.1, v, v, v, v", "153 t5\n171 r7.3\n"},
  };
  for (const Case& c : cases) {
    clearEntry();
    auto is = block({c.product, "171 r7.3 = r7.2, v, v, v, v"});
    for (HwInstruction* inst : is) inst->liveMasks[0] = inst->writeMasks[0];
    formDualIssuePairsInBlock(state_, f_["entry"]);
    EXPECT_EQ(opcodes(f_["entry"]), c.after) << c.product;
  }
}

TEST_F(DualIssuePairingTest, OneResultOperationWritesOnlyTheFirstLaneOfDestinationOne) {
  // A function has one result, which a VDUAL instruction writes into channel x of its
  // internal register: the function that keeps its result in channel w of one stays apart.
  struct Case {
    const char* function;
    const char* after;
  };
  const Case cases[] = {
      {"182 r7.3.x = r7.2, v, v, v, v", "186 t5 r7.3\n"},
      {"182 r7.3.w = r7.2, v, v, v, v", "171 t5\n182 r7.3\n"},
  };
  for (const Case& c : cases) {
    clearEntry();
    HwInstruction* move = appendToEntry(vec("171 t5.xy = r7.1, v, v, v, v", {"xyzw"}));
    HwInstruction* function = appendToEntry(vec(c.function, {"zzzz"}));
    for (HwInstruction* inst : {move, function}) inst->liveMasks[0] = inst->writeMasks[0];
    formDualIssuePairsInBlock(state_, f_["entry"]);
    EXPECT_EQ(opcodes(f_["entry"]), c.after) << c.function;
  }
}

TEST_F(DualIssuePairingTest, SixteenBitForm) {
  // A 16-bit form reads its ordinary slot as a 16-bit register and writes its ordinary
  // destination as one; its internal registers hold 32-bit values. So the 16-bit operation
  // provides destination 0, its source takes the ordinary slot, and the other operation
  // writes a 32-bit internal register. A source or a result in the other precision, and a
  // 16-bit result that would need an internal register, keep the two apart.
  struct Case {
    const char* first;
    std::uint32_t firstFormat;
    const char* second;
    const char* after;  // the opcodes and destinations, then word 26 of a VDUAL instruction
  };
  const Case cases[] = {
      // A function with one result, and a move of four channels.
      {"182 t5.x:h = t6:h, v, v, v, v", FORMAT_HALF, "171 r7.3 = r7.2, v, v, v, v", "186 t5:h r7.3\n16-bit\n"},
      {"171 t5:h = t6:h, v, v, v, v", FORMAT_HALF, "182 r7.3.x = r7.2, v, v, v, v", "186 t5:h r7.3\n16-bit\n"},
      // The ordinary slot in the other precision than the ordinary destination.
      {"182 t10.x = t6:h, v, v, v, v", FORMAT_HALF, "171 r7.3 = r7.2, v, v, v, v", "182 t10\n171 r7.3\n"},
      {"182 t5.x:h = t11, v, v, v, v", FORMAT_WORD, "171 r7.3 = r7.2, v, v, v, v", "182 t5:h\n171 r7.3\n"},
      // Two 16-bit results: one of them would have to move into an internal register.
      {"182 t5.x:h = t6:h, v, v, v, v", FORMAT_HALF, "171 t7:h = r7.2, v, v, v, v", "182 t5:h\n171 t7:h\n"},
      // The 32-bit form as before.
      {"182 t10.x = t11, v, v, v, v", FORMAT_WORD, "171 r7.3 = r7.2, v, v, v, v", "186 t10 r7.3\n32-bit\n"},
  };
  for (const Case& c : cases) {
    clearEntry();
    HwInstruction* first = appendToEntry(vec(c.first, {"xxxx"}, {c.firstFormat}));
    HwInstruction* second = appendToEntry(vec(c.second, {"xyzw"}));
    for (HwInstruction* inst : {first, second}) inst->liveMasks[0] = inst->writeMasks[0];
    formDualIssuePairsInBlock(state_, f_["entry"]);
    std::string after = opcodes(f_["entry"]);
    const HwInstruction* dual = f_["entry"]->firstInstruction;
    if (dual->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS)
      after += vectorParams(state_, dual)[26] != 0 ? "16-bit\n" : "32-bit\n";
    EXPECT_EQ(after, c.after) << c.first << "; " << c.second;
  }
}

TEST_F(DualIssuePairingTest, FreeInternalRegistersAreTheOnesVectorFieldsCanName) {
  // Vector operand fields count in register pairs: only the even internal registers can
  // be named there, so only they are offered, also to the renumbering.
  auto is = block({"171 t1 = t2, v, v, v, v", "171 t3 = t4, v, v, v, v"});
  prepare();
  EXPECT_EQ(freeInternalRegistersBetween(state_, &plan_, is[0], is[1]), 0x5u);
  auto busy = block({"171 r7.0 = t2, v, v, v, v", "171 t5 = r7.0, v, v, v, v"});
  freeInstructionLinksOfBlock(state_, f_["entry"]);
  for (HwInstruction* i = f_["entry"]->firstInstruction; i; i = i->blockNext) freeDualIssueInfo(state_, i);
  prepare();
  plan_.freeCacheStale = 1;
  std::int32_t number = -1;
  EXPECT_EQ(renumberInternalRegister(state_, &plan_, busy[0], busy[1], ~0u, &number, 0, true), 1u);
  EXPECT_EQ(number, 2);
}

TEST_F(DualIssuePairingTest, SourcesExchangedForTheSearchComeBackWhenNoPairForms) {
  // With its first source's absolute value neither order of the multiply-add has a usable
  // layout; the classification still leaves its sources exchanged, and the pass puts them
  // back. A product of one channel is tried exchanged too, which re-encodes its swizzles for
  // the one channel read. Either way the block is left as it was, swizzles included.
  struct Case {
    const char* line;
    std::uint32_t absolute;
  };
  const Case cases[] = {
      {"151 t5 = t1, v, v, v, v, r7.1, v, v, v, v, t2, v, v, v, v", 1},
      {"153 t5.x = t1, v, v, v, v, r7.1, v, v, v, v", 0},
  };
  for (const Case& c : cases) {
    clearEntry();
    HwInstruction* inst = appendToEntry(vec(c.line, {"xyzw", "xyzw", "xyzw"}));
    paramWords(inst)[VP_ABSOLUTE] = c.absolute;
    appendToEntry(vec("171 t6 = t3, v, v, v, v", {"xyzw"}));
    for (HwInstruction* i = f_["entry"]->firstInstruction; i; i = i->blockNext) i->liveMasks[0] = i->writeMasks[0];
    const std::string before = entryBlock();
    formDualIssuePairsInBlock(state_, f_["entry"]);
    EXPECT_EQ(entryBlock(), before) << c.line;
  }
}

TEST_F(DualIssuePairingTest, OptionOffFormsNothing) {
  vdualOn_ = false;
  block({"153 t5 = t1, v, v, v, v, r7.1, v, v, v, v", "171 r7.3 = r7.2, v, v, v, v"});
  for (HwInstruction* i = f_["entry"]->firstInstruction; i; i = i->blockNext) i->liveMasks[0] = i->writeMasks[0];
  formDualIssuePairsInBlock(state_, f_["entry"]);
  EXPECT_EQ(opcodes(f_["entry"]), "153 t5\n171 r7.3\n");
  std::int32_t registers[5] = {0, -1, -1, -1, -1};
  HwInstruction* replacement = nullptr;
  HwArgument* second = nullptr;
  EXPECT_EQ(tryDualIssueWithMove(state_, f_["entry"]->firstInstruction, registers, 1, 1, 0, &replacement, &second),
            0u);
  EXPECT_EQ(replacement, nullptr);
}

}  // namespace
}  // namespace vorna
