// Building register groups: register-array runs and their copies, destination groups
// linked in place or copied out, grouped sources linked in place or copied, and the copy
// records of a block.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/HwFunction.h"
#include "machine/IndexableArray.h"
#include "machine/ProgramInterface.h"
#include "machine/RegisterChain.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machine/ChainEntry.h"
#include "regalloc/AllocatorServiceTable.h"
#include "regalloc/ConstantBindings.h"
#include "codegen/RegisterArray.h"
#include "regalloc/InputSlots.h"
#include "regalloc/RegisterGroupBuilding.h"
#include "regalloc/SecondaryRegisters.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class RegisterGroupBuildingTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    state_->temporaryInfo = createRegisterInfoMap(state_);
    newTemporaryRange(state_, 40);  // t0 .. t39 for the programs below; new ones from t40
    description_.setTemporaryRegisterCount(64);
    state_->description = &description_;
    build = testing::MachineBuilder(state_);
    function = build.buildFunction("entry: exit; exit:");
    state_->mainFunction = function.function;
  }

  // Lines go into the entry block, in order.
  std::vector<HwInstruction*> program(const std::vector<std::string>& lines) {
    std::vector<HwInstruction*> out;
    for (const std::string& line : lines) {
      out.push_back(build(line));
      appendInstruction(state_, function["entry"], out.back());
    }
    return out;
  }

  // The per-block walk over the entry block, with the group map the build makes first.
  void walk() {
    if (state_->registerGroups == nullptr) createRegisterGroupMap(state_);
    groupBlockOperands(state_, function["entry"]);
  }

  std::string block(const char* name = "entry") {
    std::string out;
    for (HwInstruction* inst = function[name]->firstInstruction; inst; inst = inst->blockNext)
      out.append(out.empty() ? "" : "\n").append(testing::dumpInstruction(inst));
    return out;
  }

  // Every run of at least two records from its head: "t1e-t2o" ("=" a required link, e/o
  // the alignment), runs in head-list order.
  std::string runs() {
    std::string out;
    forEachGroupHead(
        state_,
        [](BackendState*, RegisterGroup* head, void* context) {
          if (head->next == nullptr) return;
          std::string& text = *static_cast<std::string*>(context);
          if (!text.empty()) text += " ";
          for (RegisterGroup* n = head; n; n = n->next) {
            text += testing::numbered("t", n->registerNumber);
            text += n->alignment == GROUP_ALIGN_EVEN ? "e" : n->alignment == GROUP_ALIGN_ODD ? "o" : "";
            if (n->next) text += n->linkRequired ? "=" : "-";
          }
        },
        &out);
    return out;
  }

  RegisterArray* outputArray(std::vector<std::uint32_t> elements, std::uint32_t backing = 0xFFFFFFFF) {
    RegisterArray* array = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, 1, backing,
                                               static_cast<std::uint32_t>(elements.size()));
    array->elementType = REG_TEMPORARY;
    for (std::uint32_t i = 0; i < elements.size(); ++i) array->elementNumbers[i] = elements[i];
    return array;
  }

  // A vector move reading `channels` (four operands) in the given format, writing xyzw.
  HwInstruction* vectorMove(const std::string& channels, std::uint32_t format = 0) {
    HwInstruction* inst = build(std::string("171 t30 = v, ").append(channels));
    paramWords(inst)[0] = 0x688;
    paramWords(inst)[12] = format;
    appendInstruction(state_, function["entry"], inst);
    return inst;
  }

  // A two-source vector operation whose first source reads `channels` (four operands);
  // its second source reads nothing.
  HwInstruction* vectorOperation(const std::string& channels) {
    HwInstruction* inst = build(std::string("165 t30 = v, ").append(channels).append(", v, v, v, v, v"));
    paramWords(inst)[0] = 0x688;
    paramWords(inst)[1] = 0x688;
    paramWords(inst)[12] = 0;
    paramWords(inst)[13] = 2;
    appendInstruction(state_, function["entry"], inst);
    return inst;
  }

  void withoutVectorCore() { useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1); }

  ProgramDescription description_{};
  testing::MachineBuilder build{nullptr};
  testing::BuiltFunction function;
};

TEST_F(RegisterGroupBuildingTest, RegisterArraysBecomeRuns) {
  // The colour output array, not placed yet: one run in element order, no alignment.
  RegisterArray* colour = outputArray({3, 4, 5, 6});
  // An array placed at 5 takes odd, even, odd.
  RegisterArray* placed = outputArray({10, 11, 12}, 5);
  // Arrays of other element types are left alone.
  outputArray({20, 21})->elementType = REG_PREDICATE;
  buildRegisterGroups(state_);
  EXPECT_NE(state_->flags2 & 0x4, 0u);
  EXPECT_EQ(runs(), "t10o-t11e-t12o t3-t4-t5-t6");  // the placed array is first on the list
  EXPECT_EQ(findRegisterGroupNode(state_, 5)->array, colour);
  EXPECT_EQ(findRegisterGroupNode(state_, 5)->arrayIndex, 2);
  EXPECT_EQ(findRegisterGroupNode(state_, 12)->array, placed);
  EXPECT_EQ(findRegisterGroupNode(state_, 20), nullptr);
  EXPECT_EQ(block("exit"), "");
}

TEST_F(RegisterGroupBuildingTest, ConflictingArrayElementsAreCopied) {
  // Element 2 repeats element 0: it is copied at the end of the program.
  withoutVectorCore();
  RegisterArray* array = outputArray({3, 4, 3});
  buildRegisterGroups(state_);
  EXPECT_EQ(block("exit"), "1 t40 = t3");
  EXPECT_EQ(array->elementNumbers[2], 40u);
  EXPECT_EQ(runs(), "t3-t4-t40");
}

TEST_F(RegisterGroupBuildingTest, ConflictingPairsShareOneVectorCopy) {
  // Elements 2 and 3 belong to an earlier array; at an even position on the vector core
  // one two-destination vector move copies both.
  outputArray({5, 6}, 0);
  RegisterArray* array = outputArray({7, 8, 5, 6}, 2);
  buildRegisterGroups(state_);
  EXPECT_EQ(block("exit"), "171 t40, t41 = v, t5, t6, v, v");
  EXPECT_EQ(array->elementNumbers[2], 40u);
  EXPECT_EQ(array->elementNumbers[3], 41u);
  // The walk over the exit block then links the copy's own operands as a hard requirement.
  EXPECT_EQ(runs(), "t5e=t6o t7e-t8o-t40e=t41o");
}

TEST_F(RegisterGroupBuildingTest, DestinationGroups) {
  program({"16 t1, t2 = t3", "6 t4 = t1, t2"});
  walk();
  EXPECT_EQ(runs(), "t1=t2");
  EXPECT_EQ(block(), "16 t1, t2 = t3\n6 t4 = t1, t2");
}

TEST_F(RegisterGroupBuildingTest, DestinationGroupsCopiedOut) {
  // The two destinations cannot be linked within the register limit: the instruction
  // writes two fresh temporaries, and moves after it (in reverse order) give the old
  // registers their values. The walk does not visit the moves.
  description_.setTemporaryRegisterCount(0);
  program({"(p1) 16 t1, t2.x = t3", "6 t4 = t1, t2"})[0]->liveMasks[1] = 1;
  walk();
  EXPECT_EQ(block(), "(p1) 16 t40, t41.x = t3\n(p1) 1 t2 = t41\n(p1) 1 t1 = t40\n6 t4 = t1, t2");
  EXPECT_EQ(runs(), "t40=t41");
}

// A predicated instruction whose one result goes to a fresh temporary runs always: only
// the move under the predicate decides, and the fresh register never keeps an old value
// (which would stay live, unread, back to before the instruction). Memory accesses keep
// their predicate.
TEST_F(RegisterGroupBuildingTest, ASingleResultCopiedOutIsComputedAlways) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"(p1) 6 t1 = t3, t4", "6 t40 = t3, t4\n(p1) 1 t1 = t40 keep t5"},
      {"(p1) 33 t1 = t3, t4, #0", "(p1) 33 t41 = t3, t4, #0, -, -\n(p1) 1 t1 = t41 keep t5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    deleteAllInstructions(state_, function["entry"]);
    HwInstruction* inst = program({c.line})[0];
    HwArgument kept = build.argument("t5");
    setPreservedSource(state_, inst, 0, &kept);
    if (state_->registerGroups == nullptr) createRegisterGroupMap(state_);
    copyOutDestinationGroup(state_, inst, RegisterGroupEntry{0, 1, 1});
    std::string text;
    for (HwInstruction* i = function["entry"]->firstInstruction; i; i = i->blockNext) {
      text.append(text.empty() ? "" : "\n").append(testing::dumpInstruction(i));
      if (i->preservedSources[0] != nullptr) text.append(" keep ").append(testing::dumpArgument(*i->preservedSources[0]));
    }
    EXPECT_EQ(text, c.expected);
  }
}

TEST_F(RegisterGroupBuildingTest, DestinationsCopiedOutKeepASingleDefinition) {
  // With one definition per register, the instruction gives up the old registers before
  // the moves define them.
  enableRegisterChains(state_);
  state_->flags2 |= STATE2_SINGLE_DEFINITION;
  description_.setTemporaryRegisterCount(0);
  program({"16 t1, t2 = t3", "6 t4 = t1, t2"});
  walk();
  EXPECT_EQ(block(), "16 t40, t41 = t3\n1 t2 = t41\n1 t1 = t40\n6 t4 = t1, t2");
  const ChainEntry* definition = findRegisterChainOrNone(state_, REG_TEMPORARY, 1)->definition;
  ASSERT_NE(definition, nullptr);
  EXPECT_EQ(getChainEntryInstruction(definition), function["entry"]->firstInstruction->blockNext->blockNext);
}

TEST_F(RegisterGroupBuildingTest, SourcesLinkedInPlace) {
  vectorMove("t1, t2, t3, t4");
  walk();
  EXPECT_EQ(runs(), "t1e=t2o=t3e=t4o");
  EXPECT_EQ(block(), "171 t30 = v, t1, t2, t3, t4");
}

TEST_F(RegisterGroupBuildingTest, SourcesCopiedWhenTheyCannotBeLinked) {
  // The same temporary twice cannot be one run: every member is copied into four new
  // consecutive temporaries, which are linked.
  withoutVectorCore();
  vectorOperation("t1, t2, t1, t4");
  walk();
  EXPECT_EQ(block(),
            "1 t40 = t1\n1 t41 = t2\n1 t42 = t1\n1 t43 = t4\n"
            "165 t30 = v, t40, t41, t42, t43, v, v, v, v, v");
  EXPECT_EQ(runs(), "t40e=t41o=t42e=t43o");
}

TEST_F(RegisterGroupBuildingTest, PairCopiesOnTheVectorCore) {
  // t1 and t2 have records that can form a pair: a vector move copies them. t4 has no
  // record, so a vector combine copies the second pair.
  createRegisterGroupMap(state_);
  findOrCreateRegisterGroupNode(state_, 1);
  findOrCreateRegisterGroupNode(state_, 2);
  vectorOperation("t1, t2, t1, t4");
  walk();
  EXPECT_EQ(block(),
            "171 t40, t41 = v, t1, t2, v, v\n"
            "201 t42, t43 = v, t1, v, v, v, v, t4, v, v, v\n"
            "165 t30 = v, t40, t41, t42, t43, v, v, v, v, v");
  EXPECT_EQ(runs(), "t1=t2 t40e=t41o=t42e=t43o");
}

TEST_F(RegisterGroupBuildingTest, CopyRecordsLastUntilTheCopiedRegisterIsWritten) {
  withoutVectorCore();
  HwInstruction* first = vectorOperation("t1, t2, t1, t4");
  HwInstruction* overwrite = build("6 t1 = t5, t6");
  appendInstruction(state_, function["entry"], overwrite);
  createRegisterGroupMap(state_);
  GroupCopyMap* map = createGroupCopyMap(state_);
  map->position = 0;
  groupSourceOperands(state_, map, first);
  GroupCopySource* copies = findGroupCopySource(map, REG_TEMPORARY, 1);
  ASSERT_NE(copies, nullptr);
  ASSERT_NE(copies->firstCopy, nullptr);
  EXPECT_EQ(copies->firstCopy->node, findRegisterGroupNode(state_, 40));
  EXPECT_EQ(copies->firstCopy->nextCopy->node, findRegisterGroupNode(state_, 42));
  EXPECT_EQ(findRegisterGroupNode(state_, 42)->copy, copies->lastCopy);
  EXPECT_EQ(copies->lastCopy->readerSource, 3u);
  freeGroupCopies(state_, map, REG_TEMPORARY, 1);
  EXPECT_EQ(findGroupCopySource(map, REG_TEMPORARY, 1), nullptr);
  EXPECT_EQ(findRegisterGroupNode(state_, 42)->copy, nullptr);
  EXPECT_NE(findGroupCopySource(map, REG_TEMPORARY, 4), nullptr);
  destroyGroupCopyMap(state_, map);
  EXPECT_EQ(findRegisterGroupNode(state_, 43)->copy, nullptr);
}

TEST_F(RegisterGroupBuildingTest, CopiesReusedWithinTheBlock) {
  // The second operation reads the copies made for the first; once t2 is written its
  // copy is stale and the fourth instruction copies again.
  withoutVectorCore();
  vectorOperation("t1, t2, t1, t4");
  vectorOperation("t1, t2, t1, t4");
  program({"6 t2 = t5, t6"});
  vectorOperation("t1, t2, t1, t4");
  walk();
  EXPECT_EQ(block(),
            "1 t40 = t1\n1 t41 = t2\n1 t42 = t1\n1 t43 = t4\n"
            "165 t30 = v, t40, t41, t42, t43, v, v, v, v, v\n"
            "165 t30 = v, t40, t41, t42, t43, v, v, v, v, v\n"
            "6 t2 = t5, t6\n"
            "1 t44 = t1\n1 t45 = t2\n1 t46 = t1\n1 t47 = t4\n"
            "165 t30 = v, t44, t45, t46, t47, v, v, v, v, v");
}

TEST_F(RegisterGroupBuildingTest, CopiesAreReusedOnlyInTheFormatTheyWereMadeIn) {
  // The second operation reads the same literal as a half: the 32-bit copy of its bits
  // is another value, so it copies again.
  withoutVectorCore();
  vectorOperation("#7, t2, #7, t4");
  vectorOperation("#7:h, t2, #7, t4");
  walk();
  EXPECT_EQ(block(),
            "1 t40 = #7\n1 t41 = t2\n1 t42 = #7\n1 t43 = t4\n"
            "165 t30 = v, t40, t41, t42, t43, v, v, v, v, v\n"
            "1 t44:h = #7:h\n1 t45 = t41\n1 t46 = t42\n1 t47 = t43\n"
            "165 t30 = v, t44:h, t45, t46, t47, v, v, v, v, v");
}

TEST_F(RegisterGroupBuildingTest, PartlyStaleCopiesLeaveAnUnreadMemberUncopied) {
  // The second operation finds t1's copies still good and t2's stale; its last member
  // reads nothing, so it only takes its place in the fresh run: a copy of it would be a
  // move from no register.
  withoutVectorCore();
  vectorOperation("t1, t2, t1, t4");
  paramWords(vectorOperation("t9, t2, -, -"))[0] = 0x48;  // reads .xyxy
  walk();
  EXPECT_EQ(block(),
            "1 t40 = t1\n1 t41 = t2\n1 t42 = t1\n1 t43 = t4\n"
            "165 t30 = v, t40, t41, t42, t43, v, v, v, v, v\n"
            "1 t44 = t9\n1 t45 = t41\n"
            "165 t30 = v, t44, t45, t46, t47, v, v, v, v, v");
  EXPECT_EQ(runs(), "t40e=t41o=t42e=t43o t44=t45=t46=t47");
}

TEST_F(RegisterGroupBuildingTest, FreshCopiesForEachReaderWhenAskedFor) {
  // The attempt that keeps the fewest values live: the second reader copies again, so
  // that the first copies die at the first reader.
  withoutVectorCore();
  state_->freshGroupCopies = 1;
  vectorOperation("t1, t2, t1, t4");
  vectorOperation("t1, t2, t1, t4");
  walk();
  EXPECT_EQ(block(),
            "1 t40 = t1\n1 t41 = t2\n1 t42 = t1\n1 t43 = t4\n"
            "165 t30 = v, t40, t41, t42, t43, v, v, v, v, v\n"
            "1 t44 = t1\n1 t45 = t2\n1 t46 = t1\n1 t47 = t4\n"
            "165 t30 = v, t44, t45, t46, t47, v, v, v, v, v");
}

TEST_F(RegisterGroupBuildingTest, MixedMembersCopyOnlyTheOthers) {
  // The temporaries can stay where they are: only the immediate is copied, into the
  // temporary that then links between them.
  withoutVectorCore();
  vectorOperation("t1, t2, #5, t4");
  walk();
  EXPECT_EQ(block(), "1 t42 = #5\n165 t30 = v, t1, t2, t42, t4, v, v, v, v, v");
  EXPECT_EQ(runs(), "t1e=t2o=t42e=t4o");
}

TEST_F(RegisterGroupBuildingTest, RepeatedZeroConstantsReadInARow) {
  // Without an alignment to keep, reads of single-word bank constant 48 (zero) become
  // constants 48 to 51, which all hold zero: no copy.
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  HwInstruction* inst = build("127 t30 = r6.48, r6.48");
  appendInstruction(state_, function["entry"], inst);
  walk();
  EXPECT_EQ(block(), "127 t30 = r6.48, r6.49");
}

TEST_F(RegisterGroupBuildingTest, RepeatedPairBankConstantIsNotSpread) {
  // On the paired bank 48 and 49 hold 2 pi and 4 pi: the repeated 2 pi is copied into a run
  // instead of being read as 48, 49.
  HwInstruction* inst = build("127 t30 = r6.48, r6.48");
  appendInstruction(state_, function["entry"], inst);
  walk();
  EXPECT_EQ(block(), "201 t40, t41 = v, r6.48, v, v, v, v, r6.48, v, v, v\n127 t30 = t40, t41");
}

TEST_F(RegisterGroupBuildingTest, VectorSourcesStartAtTheirFirstReadChannel) {
  // Only z and w are read: the source starts at its third register with every selector
  // lowered by two, and the two registers left form the run.
  HwInstruction* inst = vectorMove("t1, t2, t3, t4");
  inst->writeMasks[0] = 12;
  inst->liveMasks[0] = 12;
  walk();
  EXPECT_EQ(block(), "171 t30.zw = v, t3, t4, v, v");
  EXPECT_EQ(paramWords(inst)[0] & 0xFC0, 0x200u);  // z and w now select x and y
  // Registers x and y are read, and the move can read them one register higher as well,
  // so the run needs no alignment.
  EXPECT_EQ(runs(), "t3=t4");
}

TEST_F(RegisterGroupBuildingTest, SwizzledSourcesStartAtTheFirstRegisterTheyRead) {
  // A 16-bit operation writing one register reads z and w of its first source through
  // z w x y: the registers read, not the operation's lanes, decide. The source starts at
  // its second register with every selector lowered by two, and the single register left
  // needs no alignment.
  state_->flags |= 0x400000;  // lanes of multi-register destinations: a 16-bit register holds two
  HwInstruction* inst = build("155 t27:h = v, t11:h, t12:h, v, v, v, r6.30:h, v, v, v");
  paramWords(inst)[0] = 0x21A;  // z w x y
  paramWords(inst)[1] = 0x249;  // x x x x
  paramWords(inst)[12] = 1;
  paramWords(inst)[13] = 1;
  appendInstruction(state_, function["entry"], inst);
  walk();
  EXPECT_EQ(block(), "155 t27:h = v, t12:h, v, v, v, v, r6.30:h, v, v, v");
  EXPECT_EQ(paramWords(inst)[0] & 0x3F, 0x08u);  // x y
  EXPECT_EQ(runs(), "");
  EXPECT_EQ(findRegisterGroupNode(state_, 12) != nullptr ? findRegisterGroupNode(state_, 12)->alignment
                                                         : GROUP_ALIGN_NONE,
            GROUP_ALIGN_NONE);
}

TEST_F(RegisterGroupBuildingTest, VectorMovesRemapTheirRegisters) {
  // One temporary in every channel: only the swizzle changes.
  HwInstruction* same = vectorMove("t1, t1, t1, t1");
  walk();
  EXPECT_EQ(block(), "171 t30 = v, t1, t1, t1, t1");
  EXPECT_EQ(paramWords(same)[0], 0u);
}

TEST_F(RegisterGroupBuildingTest, VectorMovesOfFourRegistersBecomeTwoPairs) {
  // t2 already follows t9, so the four cannot be one run; the first order of the four
  // whose two pairs can start even registers is (t1, t3) and (t2, t4), and the output
  // selection reads x, y, z, w back from slots 0, 2, 1, 3.
  createRegisterGroupMap(state_);
  const std::uint32_t earlier[2] = {9, 2};
  linkRegisterRun(state_, earlier, 2, 0);
  HwInstruction* inst = vectorMove("t1, t2, t3, t4");
  walk();
  EXPECT_EQ(block(), "201 t30 = v, t1, t3, v, v, v, t2, t4, v, v");
  EXPECT_EQ(paramWords(inst)[46], 0x650u);
  EXPECT_EQ(paramWords(inst)[0], 0x688u);
  EXPECT_EQ(paramWords(inst)[1], 0x688u);
  EXPECT_EQ(runs(), "t9o=t2e=t4o t1e=t3o");
}

TEST_F(RegisterGroupBuildingTest, HalfVectorMovesKeepOnlyASecondRegisterTheyRead) {
  // With one temporary to spare no operand stands in place (the destination is copied out).
  // A 16-bit move into one register keeps its source's second register as the value of the
  // channels that read it, and writes only the others; a move that reads nothing of that
  // register (the argument names none) keeps nothing, so the allocator never moves a value
  // from it.
  description_.setTemporaryRegisterCount(1);
  const struct {
    const char* move;
    std::uint32_t swizzle;
    std::uint32_t written;
    const char* after;
    const char* kept;
  } cases[] = {
      // x reads z, y reads x
      {"171 t30:h = v, t1:h, t2:h, v, v", 0x002, 0xF, "171 t40:h.zw = v, t1:h, v, v, v\n1 t30:h = t40:h",
       "t2:h"},
      // x reads y: the first register alone
      {"171 t30:h = v, t1:h, v, v, v", 0x001, 0x3, "171 t41:h.xy = v, t1:h, v, v, v\n1 t30:h = t41:h", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.move);
    for (HwInstruction* inst; (inst = function["entry"]->firstInstruction) != nullptr;) {
      removeInstruction(state_, function["entry"], inst);
      freeInstruction(state_, inst);
    }
    HwInstruction* inst = build(c.move);
    paramWords(inst)[0] = c.swizzle;
    paramWords(inst)[12] = FORMAT_HALF;
    inst->writeMasks[0] = c.written;
    inst->liveMasks[0] = c.written;
    appendInstruction(state_, function["entry"], inst);
    walk();
    EXPECT_EQ(block(), c.after);
    EXPECT_EQ(inst->preservedSources[0] != nullptr ? testing::dumpArgument(*inst->preservedSources[0]) : "", c.kept);
  }
}

TEST_F(RegisterGroupBuildingTest, VectorSourcesReadAnExistingRun) {
  // t5 and t6 stand in a run that starts at the even t4: (t5, t6) cannot start an even
  // run themselves, so the source reads from t4 on with the selectors raised by one.
  createRegisterGroupMap(state_);
  const std::uint32_t run[3] = {4, 5, 6};
  linkRegisterRun(state_, run, 3, GROUP_ALIGN_EVEN);
  HwInstruction* inst = vectorOperation("t5, t6, v, v");
  inst->writeMasks[0] = 3;
  inst->liveMasks[0] = 3;
  walk();
  EXPECT_EQ(block(), "165 t30.xy = v, t4, t5, t6, v, v, v, v, v, v");
  EXPECT_EQ(paramWords(inst)[0] & 0x3F, 0x11u);  // x reads t5 (1), y reads t6 (2)
}

TEST_F(RegisterGroupBuildingTest, MembersBelowTheRunStartAreCopied) {
  // (t6, t5) reads the run t4-t5-t6 backwards: t5 lies below where the read would start,
  // so the members are copied (a pair copy on the vector core) rather than read in place.
  createRegisterGroupMap(state_);
  const std::uint32_t run[3] = {4, 5, 6};
  linkRegisterRun(state_, run, 3, GROUP_ALIGN_EVEN);
  HwInstruction* inst = vectorOperation("t6, t5, v, v");
  inst->writeMasks[0] = 3;
  inst->liveMasks[0] = 3;
  walk();
  EXPECT_EQ(block(),
            "201 t40, t41 = v, t6, v, v, v, v, t5, v, v, v\n"
            "165 t30.xy = v, t40, t41, v, v, v, v, v, v, v");
}

TEST_F(RegisterGroupBuildingTest, PackedPairsCopiedByOneMaskedMove) {
  // The pair could be linked (it is one array, backed by special registers) but the slot
  // does not read that register kind: one two-destination masked move copies both
  // registers of the packed value.
  RegisterArray* specials = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, 5, 0, 2);
  specials->elementType = REG_TEMPORARY;
  specials->elementNumbers[0] = 1;
  specials->elementNumbers[1] = 2;
  createRegisterGroupMap(state_);
  bindRegisterArrayGroup(state_, specials);
  HwInstruction* inst = vectorOperation("v, v, v, v");
  paramWords(inst)[12] = 2;
  setSourceRegister(state_, inst, 6, REG_TEMPORARY, 1, 2);
  setSourceRegister(state_, inst, 7, REG_TEMPORARY, 2, 2);
  walk();
  EXPECT_EQ(block(),
            "224 t40:p, t41:p.x = t1:p, t2:p, #0:w, #0:w\n"
            "165 t30 = v, v, v, v, v, v, t40:p, t41:p, v, v");
  EXPECT_EQ(runs(), "t1e=t2o t40e=t41o");  // the copy reads the pair as one run too
}

TEST_F(RegisterGroupBuildingTest, SelectSourcesShiftTogether) {
  // Sources 1 and 2 of a select keep equal swizzles: both 16-bit sources read only their
  // second register, so both move down one register with their selectors lowered by two.
  HwInstruction* inst = build("173 t30.zw = v, t1, t2, t3, t4, v, t5:h, t6:h, v, v, v, t7:h, t8:h, v, v");
  for (std::uint32_t s = 0; s < 3; ++s) paramWords(inst)[s] = 0x688;
  paramWords(inst)[12] = 0;
  paramWords(inst)[13] = 1;
  paramWords(inst)[14] = 1;
  appendInstruction(state_, function["entry"], inst);
  walk();
  EXPECT_EQ(block(), "173 t30.zw = v, t1, t2, t3, t4, v, t6:h, v, v, v, v, t8:h, v, v, v");
  EXPECT_EQ(paramWords(inst)[1], paramWords(inst)[2]);
}

TEST_F(RegisterGroupBuildingTest, SourcesExchangedForASlotThatReadsTheRun) {
  // Source 0 reads a run of secondary registers, which its slot cannot read but source 1's
  // can: the two sources change places and both runs are linked where they now stand.
  RegisterArray* secondaries = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, 3, 0, 2);
  secondaries->elementType = REG_TEMPORARY;
  secondaries->elementNumbers[0] = 1;
  secondaries->elementNumbers[1] = 2;
  createRegisterGroupMap(state_);
  bindRegisterArrayGroup(state_, secondaries);
  HwInstruction* inst = build("151 t30.xy = v, t1, t2, v, v, v, t5, t6, v, v, v, v, v, v, v");
  for (std::uint32_t s = 0; s < inst->sourceCount / 5; ++s) {
    paramWords(inst)[s] = 0x688;
    paramWords(inst)[12 + s] = s < 2 ? 0 : 2;
  }
  appendInstruction(state_, function["entry"], inst);
  walk();
  EXPECT_EQ(block(), "151 t30.xy = v, t5, t6, v, v, v, t1, t2, v, v, v, v, v, v, v");
  EXPECT_EQ(runs(), "t1e=t2o t5e=t6o");
}

TEST_F(RegisterGroupBuildingTest, BlendReadsASecondaryPairFromItsOtherLayout) {
  // The paired three-source blend's first pair stands in secondary registers, which its
  // slot cannot read: with exchangeable factors it moves to the slot of the second pair.
  RegisterArray* secondaries = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 1, 3, 0, 2);
  secondaries->elementType = REG_TEMPORARY;
  secondaries->elementNumbers[0] = 1;
  secondaries->elementNumbers[1] = 2;
  createRegisterGroupMap(state_);
  bindRegisterArrayGroup(state_, secondaries);
  const std::uint32_t exchangeable[13] = {4, 0, 0, 5, 0, 1, 222, 4, 0, 0, 3, 0, 18};
  HwInstruction* inst = build("226 t30:p = t1:p, t2:p, t3:p, t4:p, t5:p, t6:p");
  for (std::uint32_t w = 0; w < 13; ++w) paramWords(inst)[w] = exchangeable[w];
  appendInstruction(state_, function["entry"], inst);
  walk();
  EXPECT_EQ(block(), "226 t30:p = t3:p, t4:p, t1:p, t2:p, t5:p, t6:p");
  EXPECT_EQ(runs(), "t1e=t2o t3e=t4o t5e=t6o");
  EXPECT_EQ(paramWords(inst)[0], 4u);
}

TEST_F(RegisterGroupBuildingTest, BlendHoistsTheAlphaOfASecondaryPairBeforeTakingItsOtherLayout) {
  // The same blend with channel 3 of its first pair as its factor: the update program spreads
  // that channel over a pair of its own (t40, t41), which the blend reads from the slot of
  // the second pair.
  enableRegisterChains(state_);
  SecondaryLayout layout{};
  layout.registerCount = 16;
  createSecondaryUpdateProgramFrom(state_, layout);
  state_->flags |= STATE_CONSTANT_RANGES_BUILT | 1u << 22;
  state_->optionBits |= 1u << 8;
  installAllocatorServices(state_);
  createRegisterGroupMap(state_);
  RegisterArray* loaded = createRegisterArray(state_, REGISTER_ARRAY_SECONDARY_PROGRAM, 0, 3, 0, 2);
  loaded->elementType = REG_TEMPORARY;
  for (std::uint32_t k = 0; k < 2; ++k) {
    loaded->elementNumbers[k] = 1 + k;
    loaded->elementFormats[k] = FORMAT_PACKED;
    addChainDefinition(state_, &loaded->elementEntries[k], REG_TEMPORARY, 1 + k);
  }
  bindRegisterArrayGroup(state_, loaded);
  const std::uint32_t alpha[13] = {7, 0, 0, 1, 0, 18, 222, 7, 0, 0, 1, 0, 18};
  HwInstruction* inst = build("226 t30:p, t31:p = t1:p, t2:p, t3:p, t4:p, t5:p, t6:p");
  for (std::uint32_t w = 0; w < 13; ++w) paramWords(inst)[w] = alpha[w];
  appendInstruction(state_, function["entry"], inst);
  walk();
  EXPECT_EQ(block(), "226 t30:p, t31:p = t3:p, t4:p, t40:p, t41:p, t5:p, t6:p");
  EXPECT_EQ(paramWords(inst)[0], 4u);
  const HwInstruction* hoisted = state_->secondaryUpdateFunction->exitBlock->lastInstruction;
  ASSERT_NE(hoisted, nullptr);
  EXPECT_EQ(testing::dumpInstruction(hoisted), "193 t40:p, t41:p = t1:p, t2:p");
  EXPECT_EQ(runs(), "t1e=t2o t30e=t31o t40e=t41o t3e=t4o t5e=t6o");
}

TEST_F(RegisterGroupBuildingTest, LiteralsReadFromSecondaryRegisters) {
  SecondaryLayout layout{};
  layout.registerCount = 8;
  createSecondaryUpdateProgramFrom(state_, layout);
  state_->flags |= STATE_CONSTANT_RANGES_BUILT;
  // Two different literals: a run of two literal registers.
  program({"127 t30 = #1, #300"});
  // One value too wide for an immediate in every channel of a vector source: a splat of
  // one literal register.
  HwInstruction* splat = vectorOperation("#300, #300, #300, #300");
  walk();
  // The splat finds 300 already in t41, which then must start an even register.
  EXPECT_EQ(block(), "127 t30 = t40, t41\n165 t30 = v, t41, v, v, v, v, v, v, v, v");
  EXPECT_EQ(paramWords(splat)[0], 0u);
  EXPECT_EQ(runs(), "t40o=t41e");
}

TEST_F(RegisterGroupBuildingTest, ConstantGroupsAreCopiedBySecondaryUpdateProgram) {
  SecondaryLayout layout{};
  layout.registerCount = 8;
  createSecondaryUpdateProgramFrom(state_, layout);
  state_->flags |= STATE_CONSTANT_RANGES_BUILT | (1u << 31);  // no literal runs
  // Program constants copied whole: the copies fill secondary registers once, in the update
  // program, which delivers the channels read.
  state_->optionBits |= 1u << 8;
  program({"127 t30 = #1, #300"});
  walk();
  std::string update;
  for (HwInstruction* inst = getSecondaryRegisterFile(state_)->updateBlock->firstInstruction; inst;
       inst = inst->blockNext)
    update.append(testing::dumpInstruction(inst)).append("\n");
  EXPECT_EQ(block(), "127 t30 = t40, t41");
  EXPECT_EQ(update, "1 t40 = #1\n1 t41 = #300\n");
  EXPECT_EQ(runs(), "t40=t41");
  EXPECT_EQ(getUpdateProgramLiveOut(state_, REG_TEMPORARY, 41), 15u);
  EXPECT_NE(getRegisterInfo(state_, REG_TEMPORARY, 40)->binding, nullptr);
  EXPECT_EQ(state_->secondaryRegistersUsed, 2u);

  // Without the option the copies stay before the instruction.
  state_->optionBits &= ~(1u << 8);
  program({"127 t31 = #2, #301"});
  walk();
  EXPECT_EQ(block(), "127 t30 = t40, t41\n1 t42 = #2\n1 t43 = #301\n127 t31 = t42, t43");
}

TEST_F(RegisterGroupBuildingTest, ASecondaryRegisterGivesBackItsRoomOnlyToItsOneReader) {
  // t5, t7 and t8 are computed by the update program into secondary registers. t8, t7 are
  // read in place as a run, so the group t5, t7 is copied. t5, read only here, hands its
  // channels over to its copy; t7 has another reader and keeps them.
  withoutVectorCore();
  enableRegisterChains(state_);
  SecondaryLayout layout{};
  layout.registerCount = 8;
  createSecondaryUpdateProgramFrom(state_, layout);
  state_->flags |= STATE_CONSTANT_RANGES_BUILT;
  state_->optionBits |= 1u << 8;
  HwBlock* update = getSecondaryRegisterFile(state_)->updateBlock;
  for (const char* line : {"1 t5 = #7", "1 t7 = #8", "1 t8 = #9"}) appendInstruction(state_, update, build(line));
  for (std::uint32_t t : {5u, 7u, 8u}) {
    createConstantBinding(state_, 0, 0, 0, 1, t, 15, BINDING_COMPUTED, 0);
    markUpdateProgramLiveOut(state_, REG_TEMPORARY, t, 15);
  }
  state_->flags |= 1u << 31;  // no literal runs
  program({"127 t33 = t8, t7", "127 t30 = t5, t7"});
  walk();
  EXPECT_EQ(block(), "127 t33 = t8, t7\n127 t30 = t40, t41");
  EXPECT_EQ(getUpdateProgramLiveOut(state_, REG_TEMPORARY, 5), 0u);
  EXPECT_EQ(getUpdateProgramLiveOut(state_, REG_TEMPORARY, 7), 15u);
  EXPECT_EQ(getUpdateProgramLiveOut(state_, REG_TEMPORARY, 40), 15u);
  EXPECT_EQ(state_->secondaryRegistersUsed, 5u);
}

TEST_F(RegisterGroupBuildingTest, IndexableArraysLinkTheirBackingTemporaries) {
  // Three backing temporaries make one run; a one-element array only a record.
  const std::uint32_t three = createIndexableArray(state_, 4, 0, 1, 3);
  const std::uint32_t one = createIndexableArray(state_, 4, 0, 1, 1);
  createIndexableArray(state_, 4, 0, 1, 2);
  freeIndexableArray(state_, 2);  // an emptied slot of the table is passed over
  createIndexableArray(state_, 4, 0, 1, 0);  // and so is an array without elements
  buildRegisterGroups(state_);
  EXPECT_EQ(getIndexableArray(state_, three)->baseNumber, 40u);
  EXPECT_EQ(runs(), "t40-t41-t42");
  EXPECT_NE(findRegisterGroupNode(state_, getIndexableArray(state_, one)->baseNumber), nullptr);
  EXPECT_EQ(findRegisterGroupNode(state_, 44), nullptr);
}

TEST_F(RegisterGroupBuildingTest, FragmentInputSlotsStartEven) {
  description_.setProgramKind(PROGRAM_KIND_FRAGMENT);
  RegisterArray* pair = outputArray({3, 4});
  RegisterArray* single = outputArray({6});
  RegisterArray* merged = outputArray({8});
  InputSlot slots[2]{};
  slots[0].registerCount = 2;
  slots[0].array = pair;
  slots[0].next = &slots[1];
  slots[1].registerCount = 1;
  slots[1].array = single;
  ProgramInterface* interface = getProgramInterface(state_);
  interface->slotHead = &slots[0];
  interface->mergeArrays[0] = merged;
  buildRegisterGroups(state_);
  EXPECT_EQ(runs(), "t3e-t4o");
  EXPECT_EQ(findRegisterGroupNode(state_, 6)->alignment, 0u);  // one register: free
  EXPECT_EQ(findRegisterGroupNode(state_, 8)->alignment, GROUP_ALIGN_EVEN);
}

TEST_F(RegisterGroupBuildingTest, InputSlotsLeftAloneOffTheVectorCoreOrInVertexPrograms) {
  InputSlot slot{};
  slot.registerCount = 2;
  slot.array = outputArray({3, 4});
  getProgramInterface(state_)->slotHead = &slot;
  description_.setProgramKind(PROGRAM_KIND_VERTEX);
  buildRegisterGroups(state_);
  EXPECT_EQ(runs(), "t3-t4");
}

TEST_F(RegisterGroupBuildingTest, InputSlotOfTheWrongSizeIsAnInternalError) {
  description_.setProgramKind(PROGRAM_KIND_FRAGMENT);
  InputSlot slot{};
  slot.registerCount = 3;
  slot.array = outputArray({3, 4});
  getProgramInterface(state_)->slotHead = &slot;
  EXPECT_BACKEND_INTERNAL_ERROR(buildRegisterGroups(state_));
}

TEST_F(RegisterGroupBuildingTest, PlacementMarkReadsTheCopiedElement) {
  // Element 1 takes effect at the feedback point, where a placeholder reads it; when the
  // element is copied, the placeholder reads the copy.
  withoutVectorCore();
  enableRegisterChains(state_);
  program({"6 t3 = t5, t6"});
  RegisterArray* array = outputArray({3, 3});
  HwInstruction* mark = createInstruction(state_);
  setOpcodeWithDestinations(state_, mark, 255, 0);
  paramWords(mark)[0] = array->id;  // the placeholder names its array by its id
  setSourceRegister(state_, mark, 0, REG_TEMPORARY, 3, FORMAT_WORD);
  appendInstruction(state_, function["entry"], mark);
  for (std::uint32_t i = 0; i < 2; ++i) addImplicitGroupUse(state_, array, i);
  std::uint32_t codes[2] = {0, 2};
  array->placementCodes = codes;
  state_->outputWriteBlock = function["entry"];
  state_->flags |= STATE_OUTPUT_WRITE_BLOCK;
  createRegisterGroupMap(state_);
  bindRegisterArrayGroup(state_, array);
  EXPECT_EQ(array->elementNumbers[1], 40u);
  EXPECT_EQ(testing::dumpInstruction(mark), "255 = t40");
  EXPECT_EQ(block(), "6 t3 = t5, t6\n255 = t40\n1 t40 = t3");
  array->placementCodes = nullptr;
}

TEST_F(RegisterGroupBuildingTest, PartlyWrittenDestinationsCopiedOutByMaskedMoves) {
  // Channel w of t2 stays live through the instruction, which writes only xyz: the move
  // that gives t2 its value must keep w.
  withoutVectorCore();
  description_.setTemporaryRegisterCount(0);
  HwInstruction* inst = program({"16 t1, t2.xyz = t3"})[0];
  inst->liveMasks[1] = 15;
  walk();
  EXPECT_EQ(block(), "16 t40, t41.xyz = t3\n119 t2.xyz = t41, #0:w\n1 t1 = t40");
  EXPECT_EQ(inst->liveMasks[1], 7u);
  EXPECT_EQ(runs(), "t40=t41");
}

TEST_F(RegisterGroupBuildingTest, HalfMovesKeepTheSecondRegisterInPlace) {
  // x reads x, y reads w: w already sits in y's half of the source's second register, so
  // that register becomes the kept value and the move writes x only. A move whose x reads
  // w cannot, and is copied. (Both first registers already precede others, so neither
  // pair can be read in place.)
  createRegisterGroupMap(state_);
  const std::uint32_t earlier[2][2] = {{1, 9}, {3, 8}};
  for (const auto& run : earlier) linkRegisterRun(state_, run, 2, 0);
  HwInstruction* kept = build("171 t30:h = v, t1:h, t5:h, v, v");
  HwInstruction* copied = build("171 t31:h = v, t3:h, t7:h, v, v");
  for (HwInstruction* inst : {kept, copied}) {
    paramWords(inst)[12] = 1;
    appendInstruction(state_, function["entry"], inst);
  }
  paramWords(kept)[0] = 0 | (3 << 3) | (2 << 6) | (3 << 9);
  paramWords(copied)[0] = 3 | (1 << 3) | (2 << 6) | (3 << 9);
  walk();
  EXPECT_EQ(testing::dumpInstruction(kept), "171 t30:h.xy = v, t1:h, v, v, v");
  ASSERT_NE(kept->preservedSources[0], nullptr);
  EXPECT_EQ(kept->preservedSources[0]->registerNumber, 5u);
  EXPECT_EQ(kept->writeMasks[0], 3u);
  EXPECT_EQ(copied->sources[1].registerNumber, 40u);
}

TEST_F(RegisterGroupBuildingTest, HalfMovesReadingOnlyTheFirstRegisterKeepNothing) {
  // x reads y of a 16-bit source whose reads stay in its first register, so its second
  // record is empty. With no room for a run the move is remapped, and the empty record
  // must not become the value the move's y keeps: no one could copy it into a register.
  description_.setTemporaryRegisterCount(1);
  createRegisterGroupMap(state_);
  HwInstruction* inst = build("171 t30:h = v, t2:h, v, v, v");
  paramWords(inst)[12] = 1;
  paramWords(inst)[0] = 1;
  inst->writeMasks[0] = inst->liveMasks[0] = 3;
  appendInstruction(state_, function["entry"], inst);
  walk();
  EXPECT_EQ(inst->preservedSources[0], nullptr);
  EXPECT_EQ(block(), "171 t40:h.xy = v, t2:h, v, v, v\n1 t30:h = t40:h");
}

TEST_F(RegisterGroupBuildingTest, LiteralRegistersKeepTheFormatTheyAreReadIn) {
  // The literals 1 and 300 are first read as 16-bit values; a later 32-bit read of the
  // same pair cannot share their registers and copies the literals instead.
  SecondaryLayout layout{};
  layout.registerCount = 8;
  createSecondaryUpdateProgramFrom(state_, layout);
  state_->flags |= STATE_CONSTANT_RANGES_BUILT;
  enableRegisterChains(state_);
  program({"127 t30:h = #1:h, #300:h", "127 t31 = #1, #300"});
  walk();
  EXPECT_EQ(block(), "127 t30:h = t40:h, t41:h\n1 t42 = #1\n1 t43 = #300\n127 t31 = t42, t43");
}

TEST_F(RegisterGroupBuildingTest, VectorDestinationsThatCannotBeLinkedSplitTheInstruction) {
  // t2 already follows t9, so t1 and t2 cannot be linked: each written destination gets
  // a copy of the operation that reads its own channel, in destination order after the
  // instruction; the walk visits the copies next.
  createRegisterGroupMap(state_);
  const std::uint32_t earlier[2] = {9, 2};
  linkRegisterRun(state_, earlier, 2, 0);
  HwInstruction* inst = build("(p1) 171 t1, t2 = v, t3, t4, t5, t6");
  paramWords(inst)[0] = 0x688;
  paramWords(inst)[12] = 0;
  appendInstruction(state_, function["entry"], inst);
  inst->writeMasks[0] = inst->liveMasks[0] = 1;
  inst->writeMasks[1] = inst->liveMasks[1] = 1;
  walk();
  // Each copy reads its own channel through a rotated swizzle; the copy for y reads only
  // the second register, so its source starts there and selects x. Unread trailing
  // channels are dropped. The copy for the last destination comes first.
  EXPECT_EQ(block(), "(p1) 171 t2.x = v, t4, v, v, v\n(p1) 171 t1.x = v, t3, v, v, v");
  HwInstruction* second = function["entry"]->firstInstruction;
  EXPECT_EQ(paramWords(second)[0], 0x000u);  // x, from y z w x lowered by one
  EXPECT_EQ(paramWords(second->blockNext)[0], 0x000u);
}

// Two instructions that a cut into one copy per register would break: a multiply-add
// reading a 16-bit source, issued in the 16-bit form that writes whole register pairs, and a
// narrowed multiply-add reading a constant that waits for a block-local register (free
// across the one instruction, not for two copies). Both write fresh registers instead.
TEST_F(RegisterGroupBuildingTest, VectorDestinationsThatCannotBeCutAreCopiedOut) {
  struct Case {
    const char* line;
    std::uint32_t sourceFormat;
    const char* expected;
  };
  const Case cases[] = {
      {"151 t1, t2 = v, t3:h, v, v, v, v, t4, t5, v, v, v, t6, t7, v, v", 1,
       "151 t40, t41 = v, t3:h, v, v, v, v, t4, t5, v, v, v, t6, t7, v, v\n1 t2 = t41\n1 t1 = t40"},
      {"152 t1, t2 = v, t3, t4, v, v, v, #7, v, v, v, v, r7.0, r7.1, v, v", 0,
       "152 t42, t43 = v, t3, t4, v, v, v, #7, v, v, v, v, r7.0, r7.1, v, v\n1 t2 = t43\n1 t1 = t42"},
  };
  createRegisterGroupMap(state_);
  const std::uint32_t earlier[2] = {9, 2};
  linkRegisterRun(state_, earlier, 2, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    deleteAllInstructions(state_, function["entry"]);
    HwInstruction* inst = build(c.line);
    for (std::uint32_t k = 0; k < 3; ++k) paramWords(inst)[k] = 0x688;
    paramWords(inst)[12] = c.sourceFormat;
    paramWords(inst)[13] = paramWords(inst)[14] = 0;
    appendInstruction(state_, function["entry"], inst);
    inst->writeMasks[0] = inst->liveMasks[0] = 15;
    inst->writeMasks[1] = inst->liveMasks[1] = 15;
    bool remove = false;
    bool merge = false;
    handleDestinationGroup(state_, inst, RegisterGroupEntry{0, 2, 1}, &remove, &merge);
    EXPECT_FALSE(remove);
    EXPECT_EQ(block(), c.expected);
  }
}

TEST_F(RegisterGroupBuildingTest, SplitConversionsOfAFixedPointPairReadTheirOwnChannels) {
  // The conversion of a fixed-point pair to floats reads its pair through the swizzle of
  // word 0 without being a vector-source opcode: the copy for y must still read y.
  createRegisterGroupMap(state_);
  const std::uint32_t earlier[2] = {9, 2};
  linkRegisterRun(state_, earlier, 2, 0);
  HwInstruction* inst = build("199 t1, t2 = t3:p, v");
  paramWords(inst)[0] = 0x688;
  paramWords(inst)[12] = 2;
  appendInstruction(state_, function["entry"], inst);
  inst->writeMasks[0] = inst->liveMasks[0] = 1;
  inst->writeMasks[1] = inst->liveMasks[1] = 1;
  walk();
  EXPECT_EQ(block(), "199 t2.x = t3:p, v\n199 t1.x = t3:p, v");
  HwInstruction* second = function["entry"]->firstInstruction;
  EXPECT_EQ(paramWords(second)[0] & 7, 1u);  // x reads y
  EXPECT_EQ(paramWords(second->blockNext)[0] & 7, 0u);
}

TEST_F(RegisterGroupBuildingTest, SplitCopiesKeepTheEncodableFormsOfTheirSwizzles) {
  // The copy for y rotates the second source's xyzw to yzwx, which that source cannot
  // encode; under the one channel the copy reads it is yyyy, and the copy must carry
  // that form (the encoder accepts only listed swizzles). The first source takes any.
  createRegisterGroupMap(state_);
  const std::uint32_t earlier[2] = {9, 2};
  linkRegisterRun(state_, earlier, 2, 0);
  HwInstruction* inst = build("153 t1, t2 = v, t3, t4, t5, t6, v, t11, t12, t13, t14");
  paramWords(inst)[0] = 0x688;
  paramWords(inst)[1] = 0x688;
  paramWords(inst)[12] = 0;
  paramWords(inst)[13] = 0;
  appendInstruction(state_, function["entry"], inst);
  inst->writeMasks[0] = inst->liveMasks[0] = 1;
  inst->writeMasks[1] = inst->liveMasks[1] = 1;
  walk();
  HwInstruction* second = function["entry"]->firstInstruction;
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->opcode, 153u);
  // Both sources then read only their second register, so each starts there with its
  // selectors lowered by one: y z w x becomes x y z 0, y y y y becomes x x x x.
  EXPECT_EQ(block(), "153 t2.x = v, t4, v, v, v, v, t12, v, v, v\n153 t1.x = v, t3, v, v, v, v, t11, v, v, v");
  EXPECT_EQ(paramWords(second)[0], 0x888u);
  EXPECT_EQ(paramWords(second)[1], 0x000u);
}

// Only destination 1 is written, but t2 must start even: the move writes channel 0
// instead, into t2 alone, and the value kept in t1 is moved there after it.
void takeTheOtherChannel(BackendState* state_, testing::MachineBuilder& build, const testing::BuiltFunction& function,
                         const std::function<std::string()>& block, const char* keptValue = "t7") {
  createRegisterGroupMap(state_);
  setGroupAlignment(state_, findOrCreateRegisterGroupNode(state_, 2), GROUP_ALIGN_EVEN, true);
  HwInstruction* inst = build("171 t1, t2 = v, t3, t4, t5, t6");
  paramWords(inst)[0] = 0x688;
  paramWords(inst)[12] = 0;
  inst->writeMasks[0] = 0;
  inst->liveMasks[0] = 1;
  HwArgument kept = build.argument(keptValue);
  setPreservedSource(state_, inst, 0, &kept);
  appendInstruction(state_, function["entry"], inst);
  bool remove = false;
  bool merge = false;
  handleDestinationGroup(state_, inst, RegisterGroupEntry{0, 2, 1}, &remove, &merge);
  EXPECT_FALSE(remove);
  EXPECT_TRUE(merge);
  EXPECT_EQ(block(), std::string("171 t2 = v, t3, t4, t5, t6\n1 t1 = ").append(keptValue));
  EXPECT_EQ(paramWords(inst)[0] & 7, 1u);  // channel 0 reads what channel 1 read: y
}

TEST_F(RegisterGroupBuildingTest, AWrittenDestinationOfTheWrongParityTakesTheOtherChannel) {
  description_.setTemporaryRegisterCount(0);
  takeTheOtherChannel(state_, build, function, [this] { return block(); });
}

TEST_F(RegisterGroupBuildingTest, TheOtherChannelKeepsASingleDefinition) {
  // The instruction gives t1 up before the move defines it.
  enableRegisterChains(state_);
  state_->flags2 |= STATE2_SINGLE_DEFINITION;
  description_.setTemporaryRegisterCount(0);
  takeTheOtherChannel(state_, build, function, [this] { return block(); }, "r3.5");
  const ChainEntry* definition = findRegisterChainOrNone(state_, REG_TEMPORARY, 1)->definition;
  ASSERT_NE(definition, nullptr);
  EXPECT_EQ(getChainEntryInstruction(definition), function["entry"]->firstInstruction->blockNext);
}

TEST_F(RegisterGroupBuildingTest, AShiftedVectorMoveMergesWithTheMoveOfTheLowerRegister) {
  enableRegisterChains(state_);
  createRegisterGroupMap(state_);
  const std::uint32_t pair[2] = {1, 2};
  linkRegisterRun(state_, pair, 2, GROUP_ALIGN_EVEN);
  HwInstruction* a = build("171 t1 = v, t3, t4, v, v");
  HwInstruction* b = build("171 t5, t2 = v, t3, t4, v, v");
  for (HwInstruction* inst : {a, b}) {
    paramWords(inst)[0] = 0x688;
    paramWords(inst)[12] = 0;
    appendInstruction(state_, function["entry"], inst);
  }
  paramWords(b)[0] = 0x0D1;
  HwArgument empty;
  empty.registerType = REG_NO_CHANNELS;
  setDestination(state_, b, 0, &empty);
  b->writeMasks[0] = b->liveMasks[0] = 0;
  // t1 is read only by an output array, whose use is a group use.
  RegisterArray* output = createInterfaceRegisterArray(state_, 1, REG_HARDWARE_2, 0, 1);
  output->elementType = REG_TEMPORARY;
  output->elementNumbers[0] = 1;
  output->interfaceFlag = 1;  // read as a vector
  addImplicitGroupUse(state_, output, 0);
  // Reading another register in a shared member, it stays apart.
  setSourceRegister(state_, b, 2, REG_TEMPORARY, 7, FORMAT_WORD);
  EXPECT_FALSE(mergeSplitVectorMoves(state_, b));
  setSourceRegister(state_, b, 2, REG_TEMPORARY, 4, FORMAT_WORD);
  ASSERT_TRUE(mergeSplitVectorMoves(state_, b));
  EXPECT_EQ(block(), "171 t1, t2 = v, t3, t4, v, v");
  // Channels 1 and 2 come from the shifted move's swizzle.
  EXPECT_EQ(paramWords(function["entry"]->firstInstruction)[0], (0x688u & ~0x1F8u) | (0x0D1u & 0x1F8u));

}

TEST_F(RegisterGroupBuildingTest, OnlyTheFirstDotSourceOrInternalRegistersReadBothPairs) {
  // A 32-bit three-channel dot product reads x, y and z of both sources. Its first source
  // may read both register pairs of a run, and since any swizzle is encodable there it may
  // also start one register higher, so its run needs no alignment. The second names one
  // pair: a run of three ordinary registers there cannot be encoded, and only internal
  // registers, which keep their alignment, may hold it.
  struct Case {
    const char* sources;
    std::uint32_t first;  // the group's first argument: source 0 at 1, source 1 at 6
    bool internalError;
    std::uint32_t alignment;
  };
  const Case cases[] = {
      {"t1, t2, t3, v, v, r7.0, r7.1, r7.2, v", 6, false, GROUP_ALIGN_EVEN},
      {"t1, t2, t3, v, v, t5, t6, t7, v", 1, false, GROUP_ALIGN_NONE},
      {"t1, t2, t3, v, v, t5, t6, t7, v", 6, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sources);
    HwInstruction* inst = build(std::string("167 t30.x = v, ").append(c.sources));
    paramWords(inst)[0] = 0x688;
    paramWords(inst)[1] = 0x688;
    paramWords(inst)[12] = 0;
    paramWords(inst)[13] = 0;
    const RegisterGroupEntry group{c.first, 3, GROUP_ALIGN_EVEN};
    if (c.internalError) {
      EXPECT_BACKEND_INTERNAL_ERROR(relaxVectorSourceAlignment(state_, inst, (c.first - 1) / 5, group));
      continue;
    }
    const RegisterGroupEntry out = relaxVectorSourceAlignment(state_, inst, (c.first - 1) / 5, group);
    EXPECT_EQ(out.firstArgument, c.first);
    EXPECT_EQ(out.registerCount, 3u);
    EXPECT_EQ(out.flag, c.alignment);
  }
}

}  // namespace
}  // namespace vorna
