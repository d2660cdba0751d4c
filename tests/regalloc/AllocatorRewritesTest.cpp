// Rewrites before and after colouring: joins as edge moves, single-channel moves, spill
// access addresses and fresh temporaries for register-array runs.
#include <gtest/gtest.h>

#include <string>

#include "machine/BackendMemory.h"
#include "machine/Dominators.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterSet.h"
#include "../machine/ChainFixture.h"
#include "regalloc/AllocatorRewrites.h"
#include "codegen/RegisterArray.h"
#include "regalloc/RegisterGroup.h"

namespace vorna {
namespace {

using testing::dumpFunction;
using testing::dumpInstruction;

// Runs single rewrites on small hand-built functions and compares the result with exact dumped
// text, register sets and group records. A test builds blocks and instructions from strings, sets
// by hand the live masks, flags and group links the rewrite reads, then calls it directly, with no
// colouring in between. Temporaries from t40 up in the expected text are ones the rewrite created.
// The array tests also depend on setup order: the group map comes before group nodes, and the main
// function is recorded in the state before copies are requested.
class AllocatorRewritesTest : public testing::ChainTest {};

TEST_F(AllocatorRewritesTest, JoinsBecomeOneMovePerPredecessor) {
  testing::BuiltFunction f = build.buildFunction("entry: a b c; a: j c; b: j; c: j; j: exit; exit:");
  HwBlock* j = f["j"];
  ASSERT_EQ(j->predecessorCount, 3u);
  // Sources in predecessor order: a (which also branches to c), b, c.
  HwInstruction* join = build("3 t1 = #128, #4294967295, t2");
  appendInstruction(state_, j, join);
  // Mask 3 means channels x and y. The loop below expects the same 3 for t1 in the register set of
  // the predecessors, so the lowering must carry the join's live channels onto the edges.
  join->liveMasks[0] = 3;
  lowerJoinToEdgeMoves(state_, join);

  EXPECT_EQ(j->firstInstruction, nullptr);
  ASSERT_EQ(j->predecessorCount, 3u);
  std::string moves;
  for (std::uint32_t p = 0; p < 3; ++p) {
    HwBlock* pred = j->predecessors[p].block;
    // Block a branches to both j and c, so a move at its end would also run on the way to c.
    // Requiring one successor shows that the move runs only when j follows.
    EXPECT_EQ(pred->successorCount, 1u) << p;
    ASSERT_NE(pred->lastInstruction, nullptr);
    moves.append(dumpInstruction(pred->lastInstruction)).append("; ");
    EXPECT_EQ(getRegisterChannels(state_, pred->registers, REG_TEMPORARY, 1, 0), 3u) << p;
  }
  // The constants 128 and 4294967295 need opcode 4, and the latter prints as -1. The register
  // source takes opcode 1.
  EXPECT_EQ(moves, "4 t1 = #128; 4 t1 = #-1; 1 t1 = t2; ");
  // The edge from the branching block got a block of its own.
  EXPECT_NE(j->predecessors[0].block, f["a"]);
  EXPECT_EQ(j->predecessors[1].block, f["b"]);

  // One below the 128 used above: 127 still fits the opcode 1 move, so the two cases pin the limit
  // from both sides.
  HwInstruction* small = build("3 t3 = #127");
  testing::BuiltFunction g = build.buildFunction("entry: x; x: exit; exit:", true, "g");
  appendInstruction(state_, g["x"], small);
  lowerJoinToEdgeMoves(state_, small);
  EXPECT_EQ(dumpInstruction(g["entry"]->lastInstruction), "1 t3 = #127");

  // Block y has one predecessor but the join has two sources, so sources and edges can't be
  // paired.
  HwInstruction* wrong = build("3 t4 = t5, t6");
  testing::BuiltFunction h = build.buildFunction("entry: y; y: exit; exit:", true, "h");
  appendInstruction(state_, h["y"], wrong);
  EXPECT_BACKEND_INTERNAL_ERROR(lowerJoinToEdgeMoves(state_, wrong));
}

// The joins of a loop head take their values at once: on the back edge t2 takes t1 from
// before t1's own move, and t4 and t5 swap, whichever join is lowered first.
TEST_F(AllocatorRewritesTest, JoinsOfOneBlockReadTheValuesFromBeforeTheirMoves) {
  testing::BuiltFunction f = build.buildFunction("entry: h; h: b x; b: h; x: exit; exit:");
  HwBlock* h = f["h"];
  ASSERT_EQ(h->predecessorCount, 2u);
  // Source 1 of a join belongs to the back edge only if b is the second predecessor. The expected
  // moves rest on this order.
  ASSERT_EQ(h->predecessors[1].block, f["b"]);
  HwInstruction* joins[] = {build("3 t1 = #0, t3"), build("3 t2 = t6, t1"), build("3 t4 = t7, t5"),
                            build("3 t5 = t8, t4")};
  // All four joins are in the block before the first is lowered, so the clashes between them are
  // present from the start.
  for (HwInstruction* join : joins) appendInstruction(state_, h, join);
  for (HwInstruction* join : joins) lowerJoinToEdgeMoves(state_, join);

  EXPECT_EQ(h->firstInstruction, nullptr);
  std::string moves;
  // Suppose t1 = 10, t3 = 30, t4 = 40 and t5 = 50 at the end of b. The sequence must leave t1 =
  // 30, t2 = 10, t4 = 50 and t5 = 40. Plain moves in join order would give t2 = 30 and t5 = 50,
  // because t1 and t4 would already be overwritten.
  for (HwInstruction* inst = f["b"]->firstInstruction; inst; inst = inst->blockNext)
    moves.append(dumpInstruction(inst)).append("; ");
  // The fresh registers t40 to t42 hold what the moves would overwrite.
  EXPECT_EQ(moves, "1 t40 = t1; 1 t41 = t5; 1 t42 = t4; 1 t1 = t3; 1 t2 = t40; 1 t4 = t41; 1 t5 = t42; ");
}

// A join that reads its own register on the back edge (a loop value kept as it is) needs
// no copy: only another join's move could overwrite what it reads.
TEST_F(AllocatorRewritesTest, AJoinReadingItsOwnRegisterKeepsItsSource) {
  testing::BuiltFunction f = build.buildFunction("entry: h; h: b x; b: h; x: exit; exit:");
  HwBlock* h = f["h"];
  HwInstruction* joins[] = {build("3 t1 = #0, t1"), build("3 t2 = #0, t1")};
  for (HwInstruction* join : joins) appendInstruction(state_, h, join);
  for (HwInstruction* join : joins) lowerJoinToEdgeMoves(state_, join);
  std::string moves;
  for (HwInstruction* inst = f["b"]->firstInstruction; inst; inst = inst->blockNext)
    moves.append(dumpInstruction(inst)).append("; ");
  // The t1 join reads t1 directly, but the t2 join reads a register that another join writes and
  // so goes through t40. That holds even though the move t1 = t1 changes nothing.
  EXPECT_EQ(moves, "1 t40 = t1; 1 t1 = t1; 1 t2 = t40; ");
}

TEST_F(AllocatorRewritesTest, SingleChannelMovesTakeAnExactForm) {
  // With the vector feature bit cleared the conversion applies. VectorCoresKeepTheirMoves runs the
  // first case's move with the bit left alone.
  useCore(testing::TEST_CORE.featureWord0 & ~CORE_FEATURE_VECTOR, testing::TEST_CORE.featureWord1);
  struct Case {
    const char* line;
    // Live channels of the destination as bits: 1 is x, 2 is y, 4 is z, 8 is w. A single bit asks
    // for the exact form, while 6 (y and z) leaves the move as it was.
    std::uint32_t live;
    const char* expected;  // "" for an internal error
    // A second result that the dumped text doesn't show, so it is compared separately.
    std::uint32_t pairedWord;
  };
  const Case cases[] = {
      {"1 t1 = t2", 4, "63 t1.z = t2, #0", 2},
      {"1 t3:p = t4:p", 4, "74 t3:p.z = t4:p, #0", 2},
      {"1 r7.2:p = t5:p", 8, "74 r7.2:p.w = t5:p, #0", 0},
      {"1 r7.3:p = #9", 8, "74 r7.3:p.w = #9, #0", 3},
      {"1 t6 = t7", 6, "1 t6 = t7", 0},
      {"1 t8:p = t9:p", 8, "", 0},
  };
  for (const Case& c : cases) {
    testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
    HwInstruction* move = build(c.line);
    appendInstruction(state_, f["entry"], move);
    move->liveMasks[0] = c.live;
    if (*c.expected == 0) {
      EXPECT_BACKEND_INTERNAL_ERROR(convertSingleChannelMoves(state_, f["entry"]));
      continue;
    }
    convertSingleChannelMoves(state_, f["entry"]);
    // Taken from the block rather than from `move`, so the check holds whether the rewrite edits
    // the instruction or replaces it.
    HwInstruction* result = f["entry"]->firstInstruction;
    EXPECT_EQ(dumpInstruction(result), c.expected) << c.line;
    // The move with two live channels keeps opcode 1, and its paired word is not compared.
    if (result->opcode != 1) {
      EXPECT_EQ(getPairedOperandWord(state_, result, 0), c.pairedWord) << c.line;
    }
  }
}

TEST_F(AllocatorRewritesTest, VectorCoresKeepTheirMoves) {
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:");
  HwInstruction* move = build("1 t1 = t2");
  appendInstruction(state_, f["entry"], move);
  move->liveMasks[0] = 4;
  convertSingleChannelMoves(state_, f["entry"]);
  EXPECT_EQ(dumpInstruction(move), "1 t1 = t2");
}

TEST_F(AllocatorRewritesTest, SpillAccessesGetTheirAddresses) {
  HwInstruction* load = build("47 t1 = r3.4, #2, #0, r10.0");
  HwInstruction* store = build("48 - = r3.4, t5, #0, r10.0");
  load->flags |= INST_SPILL_ACCESS;
  store->flags |= INST_SPILL_ACCESS;
  encodeSpillAccessAddress(state_, load, 4);
  encodeSpillAccessAddress(state_, store, 4);
  // The offset 2 is scaled by 4 to give 8 in the low bits, and the argument 4 is placed from bit
  // 18: 4 << 18 is 0x100000. The store has register t5 in this position, and its text stays the
  // same.
  EXPECT_EQ(load->sources[1].registerNumber, 0x00100008u);
  EXPECT_EQ(dumpInstruction(store), "48 - = r3.4, t5, #0, r10.0");
  EXPECT_EQ(encodeSpillSlotAddress(5, 4), (5u << 18) | 16u);
  // Same operands as the load, but without INST_SPILL_ACCESS, which the encoder insists on.
  HwInstruction* plain = build("47 t1 = r3.4, #2, #0, r10.0");
  EXPECT_BACKEND_INTERNAL_ERROR(encodeSpillAccessAddress(state_, plain, 4));
}

class ArrayRunCopyTest : public testing::ChainTest {
protected:
  void SetUp() override {
    ChainTest::SetUp();
    createRegisterGroupMap(state_);
    main_ = build.buildFunction("entry: a; a: exit; exit:", true, "main");
    state_->mainFunction = main_.function;
    // The exit block's set records what is live at the end of the program. The run test puts t11
    // in it and expects the copy to replace that entry.
    main_["exit"]->registers = createRegisterSet(state_);
  }

  // A main-program use array of `count` temporaries starting at t`first`, backed at r0.8.
  RegisterArray* useArray(std::uint32_t first, std::uint32_t count) {
    RegisterArray* array = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, 0, 8, count);
    array->elementType = REG_TEMPORARY;
    for (std::uint32_t i = 0; i < count; ++i) {
      array->elementNumbers[i] = first + i;
      array->elementFormats[i] = 0;
      addImplicitGroupUse(state_, array, i);
      RegisterGroup* g = findOrCreateRegisterGroupNode(state_, first + i);
      // The link runs both ways: the array lists the temporary at index i, and the temporary's
      // node names the array and the same i. A rewrite has to update both sides.
      g->array = array;
      g->arrayIndex = static_cast<std::int32_t>(i);
    }
    return array;
  }

  // Prints a run from the given node onwards: e or o after a number for even or odd alignment, =
  // for a required link and - for one that is not. Nodes before `from` don't appear.
  static std::string run(RegisterGroup* from) {
    std::string out;
    for (RegisterGroup* n = from; n; n = n->next) {
      out.append("t").append(std::to_string(n->registerNumber));
      out += n->alignment == GROUP_ALIGN_EVEN ? "e" : n->alignment == GROUP_ALIGN_ODD ? "o" : "";
      if (n->next) out += n->linkRequired ? "=" : "-";
    }
    return out;
  }

  testing::BuiltFunction main_;
};

TEST_F(ArrayRunCopyTest, ARequiredRunGetsFreshTemporariesLinkedInOrder) {
  RegisterArray* array = useArray(9, 4);
  // t9 - t10 = t11 = t12: t9 reaches the run through a link that is not required.
  ASSERT_TRUE(linkGroupNodes(state_, 9, findRegisterGroupNode(state_, 9), 10, findRegisterGroupNode(state_, 10),
                             false, false));
  ASSERT_TRUE(linkGroupNodes(state_, 10, findRegisterGroupNode(state_, 10), 11, findRegisterGroupNode(state_, 11),
                             true, false));
  ASSERT_TRUE(linkGroupNodes(state_, 11, findRegisterGroupNode(state_, 11), 12, findRegisterGroupNode(state_, 12),
                             true, false));
  addRegisterChannels(state_, main_["exit"]->registers, REG_TEMPORARY, 11, 0, 15);
  std::uint32_t next = 0;
  // Asked for t11 alone, the copy follows required links both ways and takes t10, t11 and t12. It
  // stops at t9, whose link is optional. The run fills indices 1 to 3, so `next` becomes 4, the
  // first index after it.
  copyImplicitGroupMember(state_, 11, &next, false);

  EXPECT_EQ(next, 4u);
  EXPECT_EQ(dumpFunction(main_["exit"]->function).find("1 t40 = t10\n  1 t41 = t11\n  1 t42 = t12") !=
                std::string::npos,
            true)
      << dumpFunction(main_["exit"]->function);
  EXPECT_EQ(array->elementNumbers[0], 9u);
  EXPECT_EQ(array->elementNumbers[1], 40u);
  EXPECT_EQ(array->elementNumbers[3], 42u);
  // Alignment alternates from the even t9, as neighbouring registers do. The new links are not
  // required, unlike the old ones between t10, t11 and t12.
  EXPECT_EQ(run(findRegisterGroupNode(state_, 9)), "t9e-t40o-t41e-t42o");
  // The old records keep their own links but no longer stand for the array.
  EXPECT_EQ(run(findRegisterGroupNode(state_, 10)), "t10=t11=t12");
  for (std::uint32_t old : {10u, 11u, 12u}) {
    EXPECT_EQ(findRegisterGroupNode(state_, old)->array, nullptr) << old;
  }
  EXPECT_EQ(findRegisterGroupNode(state_, 41)->array, array);
  // The old element is no longer live at the program's end; the new ones are.
  EXPECT_EQ(getRegisterChannels(state_, main_["exit"]->registers, REG_TEMPORARY, 11, 0), 0u);
  EXPECT_EQ(getRegisterChannels(state_, main_["exit"]->registers, REG_TEMPORARY, 41, 0), 15u);
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 41)).find("g.gu2") != std::string::npos, true)
      << dumpChain(chainOf(REG_TEMPORARY, 41));
}

TEST_F(ArrayRunCopyTest, DefinitionArraysAndUnboundMembersAreInternalErrors) {
  RegisterArray* array = useArray(10, 1);
  // Clearing usesFlag turns the use array into a definition array, which this copy refuses.
  // Further down, t20 has a group node but no array.
  array->usesFlag = 0;
  EXPECT_BACKEND_INTERNAL_ERROR(copyImplicitGroupMember(state_, 10, nullptr, false));
  findOrCreateRegisterGroupNode(state_, 20);
  EXPECT_BACKEND_INTERNAL_ERROR(copyImplicitGroupMember(state_, 20, nullptr, false));
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

class GroupedOperandTest : public testing::ChainTest {};

TEST_F(GroupedOperandTest, AnOutputWriteAfterTheFeedbackPointReadsAFreshTemporary) {
  createRegisterGroupMap(state_);
  // The blocks form one straight line, so each dominates those after it. This decides which reads
  // of t5 may change.
  testing::BuiltFunction f = build.buildFunction("entry: fb; fb: post; post: late; late: exit; exit:", true, "main");
  state_->mainFunction = f.function;
  computeDominators(state_, f.function);
  f.function->cfgChanged = 0;  // as control-flow simplification leaves it
  state_->flags |= STATE_OUTPUT_WRITE_BLOCK;
  state_->outputWriteBlock = f["fb"];
  state_->outputWriteBlock2 = f["post"];
  RegisterArray* array = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, 0, 8, 1);
  array->elementType = REG_TEMPORARY;
  array->elementNumbers[0] = 20;
  array->placementCodes = allocateBackendArray<std::uint32_t>(state_, 1);
  array->placementCodes[0] = 1;
  addImplicitGroupUse(state_, array, 0);
  RegisterGroup* g = findOrCreateRegisterGroupNode(state_, 20);
  g->array = array;
  g->arrayIndex = 0;

  HwInstruction* write = createInstruction(state_);
  setOpcodeWithDestinations(state_, write, 255, 1);
  // Word 0 ties the write to the array by its id, so the array must exist before the instruction
  // is filled in.
  paramWords(write)[0] = array->id;
  paramWords(write)[1] = 0;
  paramWords(write)[3] = 1;
  setSourceRegister(state_, write, 0, REG_TEMPORARY, 5, FORMAT_WORD);
  appendInstruction(state_, f["post"], write);
  HwInstruction* later = build("101 t6 = t5, t5");
  appendInstruction(state_, f["late"], later);
  HwInstruction* before = build("101 t7 = t5, t5");
  appendInstruction(state_, f["fb"], before);

  copyGroupedOperand(state_, write);
  // The array element moves from t20 to the fresh t40, and the write reads t40 as well, so both
  // name the same register.
  EXPECT_EQ(array->elementNumbers[0], 40u);
  EXPECT_EQ(dumpInstruction(write), "255 - = t40");
  EXPECT_NE(write->flags & INST_UNTRACKED_OPERANDS, 0u);
  // The copy goes at the end of fb, after `before`, which therefore still reads t5. The write in
  // post and the read in late come after the copy and can use t40.
  EXPECT_EQ(dumpInstruction(f["fb"]->lastInstruction), "1 t40 = t5");
  EXPECT_EQ(dumpInstruction(later), "101 t6 = t40, t40");  // dominated by the write's block
  EXPECT_EQ(dumpInstruction(before), "101 t7 = t5, t5");
  // Element 0 stood for t20 until now, so the value of t20 is moved into t40 in the exit block.
  EXPECT_EQ(dumpInstruction(f["exit"]->lastInstruction), "1 t40 = t20");

  HwInstruction* misplaced = createInstruction(state_);
  setOpcodeWithDestinations(state_, misplaced, 255, 1);
  // Block late is neither of the two output write blocks set above, so a 255 instruction placed
  // here is rejected.
  appendInstruction(state_, f["late"], misplaced);
  EXPECT_BACKEND_INTERNAL_ERROR(copyGroupedOperand(state_, misplaced));
}

}  // namespace
}  // namespace vorna
