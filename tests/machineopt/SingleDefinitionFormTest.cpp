// Entering single-definition form: renaming, join placement, call arguments and shared
// inputs, on small graphs compared as dumps.
#include <gtest/gtest.h>

#include "machine/BackendMemory.h"
#include "machine/BlockEdges.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"
#include "machineopt/ssa/CallArguments.h"
#include "machineopt/ssa/SingleDefinitionForm.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::dumpFunction;

// Temporaries t0-t39 and predicates p0-p7 exist; chains are not kept yet.
class SingleDefinitionFormTest : public testing::BackendTest {
protected:
  // The register maps are created before the registers, and the numbers run from 0: t39 and p7 are
  // the last ones a test may name. The builder is replaced last, when state_ is ready.
  void SetUp() override {
    BackendTest::SetUp();
    state_->temporaryInfo = createRegisterInfoMap(state_);
    state_->predicateInfo = createRegisterInfoMap(state_);
    for (int n = 0; n < 40; ++n) newTemporary(state_);
    for (int n = 0; n < 8; ++n) newPredicateRegister(state_);
    build = testing::MachineBuilder(state_);
  }

  // The text lists each block with its successors. In the dumps the exit is b0, the entry b1, and
  // the other blocks follow in text order. `preds(b1/1)` means the edge from successor slot 1 of
  // b1, so in "entry: a b" it marks b.
  testing::BuiltFunction mainFunction(const char* text) {
    testing::BuiltFunction f = build.buildFunction(text, true, "main");
    state_->mainFunction = f.function;
    return f;
  }

  // Instructions go to the end of the block, so the order of the calls within a test is the
  // program order that renaming sees.
  void put(HwBlock* block, const char* line) { appendInstruction(state_, block, build(line)); }

  // Every temporary and predicate written by at most one instruction or slot.
  void expectSingleDefinitions() {
    // Type 0 stands for temporaries and 12 for predicates, each with its own count and its own
    // numbering.
    for (std::uint32_t type : {0u, 12u}) {
      const std::uint32_t count = type == 0 ? state_->temporaryCount : state_->predicateCount;
      for (std::uint32_t n = 0; n < count; ++n) {
        const RegisterChain* chain = findRegisterChainOrNone(state_, type, n);
        // A number that was handed out but is not used by anything may have no chain, which counts
        // as zero definitions.
        if (chain == nullptr) continue;
        std::uint32_t definitions = 0;
        for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next)
          if (isDefinitionEntry(entry)) ++definitions;
        EXPECT_LE(definitions, 1u) << "register type " << type << " number " << n;
      }
    }
  }

  testing::MachineBuilder build{nullptr};
};

// Numbers are given out in walking order, sources before the destination: the first line takes t0
// for the undefined t2 and then t1 for its result. The second takes t2 for the undefined t3 and
// then t3. Even the predicated move, which could leave t4 unchanged, gets a name of its own, t5.
TEST_F(SingleDefinitionFormTest, StraightLineDefinitionsGetNumbersOfTheirOwn) {
  testing::BuiltFunction f = mainFunction("entry: exit; exit:");
  put(f["entry"], "1 t1 = t2");
  put(f["entry"], "6 t1 = t1, t3");
  put(f["entry"], "6 t4 = t1, t2");
  put(f["entry"], "(p1) 1 t4 = t3");
  enterSingleDefinitionForm(state_);
  // Reads no definition reaches (t2, t3, p1) take one fresh number each.
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit preds(b1/0) exit\n"
            "b1 entry jump b0\n"
            "  1 t1 = t0\n"
            "  6 t3 = t1, t2\n"
            "  6 t4 = t3, t0\n"
            "  (p0) 1 t5 = t2\n");
  expectSingleDefinitions();
  // Both bits are masked and only one is expected, so this also checks that STATE2_NO_CHANGE_QUEUE
  // is clear once the form has been entered.
  EXPECT_EQ(state_->flags2 & (STATE2_SINGLE_DEFINITION | STATE2_NO_CHANGE_QUEUE), STATE2_SINGLE_DEFINITION);
}

// Numbers follow the walk and not the block order: b is renamed before a, so b's definitions
// become t1 and t2 and a's becomes t3. The join still reads `t3, t1`, because its sources follow
// the predecessor list b2, b3.
TEST_F(SingleDefinitionFormTest, ADiamondJoinsTheTwoDefinitions) {
  testing::BuiltFunction f = mainFunction("entry: a b; a: join; b: join; join: exit; exit:");
  put(f["entry"], "1 t7 = #1");
  put(f["a"], "1 t1 = #2");
  put(f["b"], "1 t1 = #3");
  put(f["b"], "1 t2 = #3");  // joined too, but nobody reads it
  // t7 has one definition, in the entry, and that reaches the join on both paths. It is read
  // directly as t0 and needs no join.
  put(f["join"], "6 t5 = t1, t7");
  enterSingleDefinitionForm(state_);
  // Source k of the join stands for predecessor k; the join of t2 is dead and gone.
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit preds(b4/0) exit\n"
            "b1 entry branch b2 b3\n"
            "  1 t0 = #1\n"
            "b2 preds(b1/0) jump b4\n"
            "  1 t3 = #2\n"
            "b3 preds(b1/1) jump b4\n"
            "  1 t1 = #3\n"
            "  1 t2 = #3\n"
            "b4 preds(b2/0 b3/0) jump b0\n"
            "  3 t6 = t3, t1\n"
            "  6 t7 = t6, t0\n");
  expectSingleDefinitions();
}

// The join in the head reads t6, which the body defines only later. Its source 0 is t0 from the
// entry edge and source 1 is t6 from the back edge, so the second source can be filled in only
// once the body has been renamed.
TEST_F(SingleDefinitionFormTest, ALoopHeaderJoinsTheEntryAndTheBackEdge) {
  testing::BuiltFunction f = mainFunction("entry: head; head: body exit; body: head; exit:");
  put(f["entry"], "1 t1 = #0");
  put(f["head"], "6 t2 = t1, #5");
  put(f["body"], "6 t1 = t1, #1");
  // The exit is reached only from the head, so it reads the head's join t3 directly. It gets t5
  // before the body gets t6, which again shows the order of the walk.
  put(f["exit"], "1 t3 = t1");
  enterSingleDefinitionForm(state_);
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit preds(b2/1) exit\n"
            "  1 t5 = t3\n"
            "b1 entry jump b2\n"
            "  1 t0 = #0\n"
            "b2 preds(b1/0 b3/0) branch b3 b0\n"
            "  3 t3 = t0, t6\n"
            "  6 t4 = t3, #5\n"
            "b3 preds(b2/0) jump b2\n"
            "  6 t6 = t3, #1\n");
  expectSingleDefinitions();
}

TEST_F(SingleDefinitionFormTest, PreservedSourcesAreRenamedOrDroppedWhenNothingReachesThem) {
  testing::BuiltFunction f = mainFunction("entry: exit; exit:");
  put(f["entry"], "1 t1 = #1");
  HwInstruction* reached = build("(p1) 1 t1 = #2");
  HwArgument old = build.argument("t1");
  // The old value of t1 is an implicit read: renaming must update it like a source, or it would
  // still name the register from before.
  setPreservedSource(state_, reached, 0, &old);
  appendInstruction(state_, f["entry"], reached);
  HwInstruction* unreached = build("(p1) 1 t2 = #3");
  HwArgument none = build.argument("t2");
  // No definition of t2 comes before this instruction. An ordinary read would then take a fresh
  // number, as in the straight-line test, but a preserved source with nothing to preserve is
  // removed.
  setPreservedSource(state_, unreached, 0, &none);
  appendInstruction(state_, f["entry"], unreached);
  put(f["exit"], "6 t3 = t1, t2");
  enterSingleDefinitionForm(state_);
  // The dump prints instructions without their preserved sources, so these have to be checked on
  // the instruction itself. The first must name t0, the new number of `t1 = #1`.
  ASSERT_NE(reached->preservedSources[0], nullptr);
  EXPECT_EQ(testing::dumpArgument(*reached->preservedSources[0]), "t0");
  EXPECT_EQ(unreached->preservedSources[0], nullptr);
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit preds(b1/0) exit\n"
            "  6 t3 = t1, t2\n"
            "b1 entry jump b0\n"
            "  1 t0 = #1\n"
            "  (p0) 1 t1 = #2\n"
            "  (p0) 1 t2 = #3\n");
  expectSingleDefinitions();
}

TEST_F(SingleDefinitionFormTest, PredicatesJoinLikeTemporaries) {
  testing::BuiltFunction f = mainFunction("entry: a b; a: join; b: join; join: exit; exit:");
  put(f["a"], "1 p2 = #1");
  put(f["b"], "1 p2 = #0");
  put(f["join"], "(p2) 1 t1 = #5");
  enterSingleDefinitionForm(state_);
  // Only the join block is compared, without its header line. The sources `p1, p0` stand for a and
  // b in that order, since b was renamed first and took p0.
  EXPECT_EQ(testing::dumpBlock(f["join"]).substr(testing::dumpBlock(f["join"]).find('\n') + 1),
            "  3 p2 = p1, p0\n"
            "  (p2) 1 t0 = #5\n");
  expectSingleDefinitions();
}

TEST_F(SingleDefinitionFormTest, AnExitWithoutPredecessorsIsStillWalked) {
  // The block a jumps only to itself, so no edge leads to the exit. Its read of t1 must be renamed
  // all the same, or it would keep a number that now means something else.
  testing::BuiltFunction f = mainFunction("entry: a; a: a; exit:");
  put(f["a"], "1 t1 = #1");
  put(f["exit"], "1 t2 = t1");
  enterSingleDefinitionForm(state_);
  // The exit reads the name the entry edge's undefined t1 got (t0); the loop's join of t1
  // (t1 = t0, t2) is read by nobody and is gone.
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit exit\n"
            "  1 t3 = t0\n"
            "b1 entry jump b2\n"
            "b2 preds(b1/0 b2/0) jump b2\n"
            "  1 t2 = #1\n");
}

TEST_F(SingleDefinitionFormTest, MainDefinesItsInputGroupsAtEntryAndReadsItsOutputGroupsAtExit) {
  testing::BuiltFunction f = mainFunction("entry: exit; exit:");
  put(f["entry"], "6 t3 = t10, #1");
  put(f["entry"], "6 t4 = t3, t11");
  ImplicitRegisterGroup* groups[2];
  // Row 0 lists the registers the inputs define at entry, row 1 those the outputs read at exit.
  // The loop index therefore doubles as the usesFlag of the group.
  const std::uint32_t members[2][2] = {{10, 11}, {3, 4}};
  for (std::uint32_t isUse = 0; isUse < 2; ++isUse) {
    auto* group = allocateBackendArray<ImplicitRegisterGroup>(state_, 1);
    group->elementType = REG_TEMPORARY;
    group->count = 2;
    group->elementNumbers = allocateBackendArray<std::uint32_t>(state_, 2);
    group->elementFormats = allocateBackendArray<std::uint32_t>(state_, 2);
    group->elementEntries = allocateBackendArray<ChainEntry>(state_, 2);
    for (std::uint32_t u = 0; u < 2; ++u) {
      group->elementNumbers[u] = members[isUse][u];
      // Each slot has a chain entry of its own that carries its position, so a group element takes
      // part in the chains just like an operand of an instruction.
      initChainEntry(&group->elementEntries[u], group, isUse ? ENTRY_IMPLICIT_USE : ENTRY_IMPLICIT_DEFINITION, u);
    }
    group->usesFlag = isUse;
    group->program = 1;
    group->indexableArrayIndex = -1;
    group->next = state_->implicitGroupsHead;
    state_->implicitGroupsHead = group;
    groups[isUse] = group;
  }
  enterSingleDefinitionForm(state_);
  EXPECT_EQ(dumpFunction(f.function),
            "b0 exit preds(b1/0) exit\n"
            "b1 entry jump b0\n"
            "  6 t2 = t0, #1\n"
            "  6 t3 = t2, t1\n");
  // The inputs are named first: t10 and t11 become t0 and t1. The two instructions then define t2
  // and t3, and these replace t3 and t4 in the output group. Without that group's reads, nothing
  // would use t3.
  EXPECT_EQ(groups[0]->elementNumbers[0], 0u);
  EXPECT_EQ(groups[0]->elementNumbers[1], 1u);
  EXPECT_EQ(groups[1]->elementNumbers[0], 2u);
  EXPECT_EQ(groups[1]->elementNumbers[1], 3u);
  // A new number alone is not enough: the slot's entry must also have moved to the chain of the
  // new register, or later chain walks would miss this read.
  EXPECT_EQ(groups[1]->elementEntries[1].chain, findRegisterChainOrNone(state_, REG_TEMPORARY, 3));
  expectSingleDefinitions();
}

TEST_F(SingleDefinitionFormTest, InconsistenciesAreInternalErrors) {
  {
    testing::BuiltFunction f = mainFunction("entry: exit; exit:");
    put(f["entry"], "1 t1 = t40");  // past the temporaries that exist
    EXPECT_BACKEND_INTERNAL_ERROR(enterSingleDefinitionForm(state_));
  }
}

TEST_F(SingleDefinitionFormTest, TwoFormatsOfOneTemporaryAreAnInternalError) {
  testing::BuiltFunction f = mainFunction("entry: exit; exit:");
  put(f["entry"], "1 t1:h = #1");
  // The two lines name t1 once as `:h` and once as `:p`. A temporary must have one format
  // throughout, because its new names take over that format.
  put(f["entry"], "1 t2 = t1:p");
  EXPECT_BACKEND_INTERNAL_ERROR(enterSingleDefinitionForm(state_));
}

TEST_F(SingleDefinitionFormTest, ACallThatAlreadyHasArgumentsIsAnInternalError) {
  testing::BuiltFunction caller = mainFunction("entry: c; c: exit; exit:");
  testing::BuiltFunction callee = build.buildFunction("entry: exit; exit:", true, "callee");
  // This call already names a result before the form is entered. Entering attaches the callee's
  // interface to each call itself, so it expects a bare call, as buildProgram below makes one.
  HwInstruction* call = build("107 t1 =");
  setCallee(state_, call, callee.function);
  appendInstruction(state_, caller["c"], call);
  EXPECT_BACKEND_INTERNAL_ERROR(enterSingleDefinitionForm(state_));
}

// A callee reading t5 and writing t6 (live at its exit), called from two blocks of main;
// `sameArgument` makes both calls pass one temporary.
class CallFixture : public SingleDefinitionFormTest {
protected:
  void buildProgram(bool sameArgument) {
    caller = mainFunction("entry: c1; c1: mid; mid: c2; c2: exit; exit:");
    callee = build.buildFunction("entry: exit; exit:", true, "callee");
    put(callee["entry"], "6 t6 = t5, t8");
    put(callee["entry"], "1 t9 = t6");
    // The interface is taken from these sets and not from the instructions: the function's set
    // gives the inputs, t5 with channels 0x3 and t8 with 0x1, and the exit block's set gives the
    // output t6. A register left out here would not be passed.
    callee.function->registers = createRegisterSet(state_);
    setRegisterChannels(state_, callee.function->registers, REG_TEMPORARY, 5, 0, 0x3);
    setRegisterChannels(state_, callee.function->registers, REG_TEMPORARY, 8, 0, 0x1);
    callee["exit"]->registers = createRegisterSet(state_);
    setRegisterChannels(state_, callee["exit"]->registers, REG_TEMPORARY, 6, 0, 0x1);
    put(caller["entry"], "1 t5 = #4");
    put(caller["entry"], "1 t8 = #7");
    put(caller["mid"], "1 t1 = t6");
    // The second definition of t5 sits between the two calls, so the first passes #4 and the
    // second #9. t8 is never redefined and is the same for both calls in either variant.
    if (!sameArgument) put(caller["mid"], "1 t5 = #9");
    put(caller["exit"], "1 t2 = t6");
    for (const char* name : {"c1", "c2"}) {
      HwInstruction* call = build("107");
      // The calls must start without results, because entering the form adds them and treats a
      // call that already has some as an internal error.
      setDestinationCount(state_, call, 0);
      setCallee(state_, call, callee.function);
      appendInstruction(state_, caller[name], call);
    }
  }

  testing::BuiltFunction caller;
  testing::BuiltFunction callee;
};

// Each call defines its own result, t6 and t8, and the reads of t6 in mid and exit follow the
// nearest call before them. Because a name has just one definition, passing the same name at both
// calls means passing the same value, and so the callee may read the caller's register without an
// input.
TEST_F(CallFixture, CallsCarryTheCalleesInterfaceAndSharedInputsFold) {
  buildProgram(true);
  enterSingleDefinitionForm(state_);
  expectSingleDefinitions();
  // Both inputs were passed alike by both calls: the callee reads the caller's t4 and t5.
  // The call blocks got blocks in front of them (b7, b8).
  EXPECT_EQ(dumpFunction(caller.function),
            "b0 exit preds(b4/0) exit\n"
            "  1 t9 = t8\n"
            "b1 entry jump b7\n"
            "  1 t4 = #4\n"
            "  1 t5 = #7\n"
            "b2 preds(b7/0) jump b3\n"
            "  107 t6 =\n"
            "b3 preds(b2/0) jump b8\n"
            "  1 t7 = t6\n"
            "b4 preds(b8/0) jump b0\n"
            "  107 t8 =\n"
            "b7 preds(b1/0) jump b2\n"
            "b8 preds(b3/0) jump b4\n");
  // Blocks and registers are numbered across the whole program: the callee's blocks are b5 and b6,
  // and its t4 and t5 are the very registers the caller defines in b1.
  EXPECT_EQ(dumpFunction(callee.function),
            "b5 exit preds(b6/0) exit\n"
            "b6 entry jump b5\n"
            "  6 t2 = t4, t5\n"
            "  1 t3 = t2\n");
  EXPECT_EQ(callee.function->inputCount, 0u);
  // This has to be an ASSERT, since the next line reads element 0 of the array.
  ASSERT_EQ(callee.function->outputCount, 1u);
  EXPECT_EQ(callee.function->outputRegisters[0].registerNumber, 2u);
}

TEST_F(CallFixture, DifferentArgumentsKeepTheInput) {
  buildProgram(false);
  enterSingleDefinitionForm(state_);
  expectSingleDefinitions();
  // Input 0 (t5 in the callee, now t0) differs between the calls and stays; input 1 (t8)
  // folds into the caller's t5.
  EXPECT_EQ(dumpFunction(caller.function),
            "b0 exit preds(b4/0) exit\n"
            "  1 t10 = t9\n"
            "b1 entry jump b7\n"
            "  1 t4 = #4\n"
            "  1 t5 = #7\n"
            "b2 preds(b7/0) jump b3\n"
            "  107 t6 = t4\n"
            "b3 preds(b2/0) jump b8\n"
            "  1 t7 = t6\n"
            "  1 t8 = #9\n"
            "b4 preds(b8/0) jump b0\n"
            "  107 t9 = t8\n"
            "b7 preds(b1/0) jump b2\n"
            "b8 preds(b3/0) jump b4\n");
  // The two operands show both outcomes side by side: t0 is the input that stays, as the calls
  // pass t4 and t8 for it, while t5 is the caller's own register.
  EXPECT_EQ(dumpFunction(callee.function),
            "b5 exit preds(b6/0) exit\n"
            "b6 entry jump b5\n"
            "  6 t2 = t0, t5\n"
            "  1 t3 = t2\n");
  ASSERT_EQ(callee.function->inputCount, 1u);
  EXPECT_EQ(callee.function->inputRegisters[0].registerNumber, 0u);
  // The mask 3 is the 0x3 that buildProgram set for t5 in the callee's register set; it survives
  // the renaming to t0.
  EXPECT_EQ(callee.function->inputRegisters[0].channelMask, 3u);

  // The register allocator ends the form before it takes the calls apart.
  state_->flags2 &= ~STATE2_SINGLE_DEFINITION;
  // The callee still reads t0 and leaves its result in t2, so these two registers now carry the
  // values. The first call is preceded by `t0 = t4` and followed by `t6 = t2`, the second by `t0 =
  // t8` and `t9 = t2`. The folded input needs no move, since t5 is read directly.
  leaveSingleDefinitionForm(state_);
  // Argument moves before each call, result moves after it; the control-flow clean-up
  // merged the move blocks with their neighbours, the calls stay alone.
  EXPECT_EQ(dumpFunction(caller.function),
            "b0 exit preds(b11/0) exit\n"
            "  1 t9 = t2\n"
            "  1 t10 = t9\n"
            "b12 preds(b9/0) jump b11\n"
            "  1 t6 = t2\n"
            "  1 t7 = t6\n"
            "  1 t8 = #9\n"
            "  1 t0 = t8\n"
            "b11 preds(b12/0) jump b0\n"
            "  107 =\n"
            "b10 entry jump b9\n"
            "  1 t4 = #4\n"
            "  1 t5 = #7\n"
            "  1 t0 = t4\n"
            "b9 preds(b10/0) jump b12\n"
            "  107 =\n");
  // Both counts are unsigned, so a sum of zero means that each is zero: the calls no longer carry
  // operands, and the callee must not list any either.
  EXPECT_EQ(callee.function->inputCount + callee.function->outputCount, 0u);
}

}  // namespace
}  // namespace vorna
