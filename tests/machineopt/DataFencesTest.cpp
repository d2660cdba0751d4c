// Memory waits and data fences over hand-made allocated blocks: fence registers of
// grouped accesses, the waits before their readers, fences after reads, and the fused
// read-and-wait form.
#include <gtest/gtest.h>

#include "../machine/ChainFixture.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BitMatrix.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machineopt/phases/DataFences.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Runs the fence and wait passes on short instruction sequences written as text, then checks the
// dumped block or the instructions next to a known one. The main fixture builds one function whose
// block "a" is the default target; a test sets its option or errata bits, appends instructions,
// calls a pass and reads the result back. The flag below is state shared by all tests of that
// fixture: the host callback reads it, so SetUp clears it before each test.
bool noExtraWaits = false;
// Any other option id gets 0, so a pass that asks the host about something else sees that option
// as off.
std::uint32_t answerOption(void*, std::uint32_t id) { return id == 0x10000005 && noExtraWaits ? 1 : 0; }
const BackendHostCallbacks HOST{&answerOption, nullptr};

class DataFencesTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    // The builder member starts with a null state and is replaced here, because state_ is ready
    // only after the base SetUp.
    build = testing::MachineBuilder(state_);
    // The hand-written lines use temporaries below t40, so one made by a pass is numbered from
    // t40, as in the folding test.
    state_->temporaryCount = 40;
    noExtraWaits = false;
    state_->hostCallbacks = &HOST;
    function_ = build.buildFunction("entry: a; a: exit; exit:", true, "main");
    // Taking the index from functionCount gives each counted function its own slot in arrays sized
    // by that count, such as the marks in the loop test.
    function_.function->index = state_->functionCount++;
    block_ = function_["a"];
  }
  HwInstruction* put(const char* line, HwBlock* block = nullptr) {
    HwInstruction* inst = build(line);
    appendInstruction(state_, block ? block : block_, inst);
    return inst;
  }
  static std::string dump(const HwBlock* block) {
    std::string out;
    for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
      out.append(testing::dumpInstruction(inst)).append("\n");
    return out;
  }

  testing::MachineBuilder build{nullptr};
  testing::BuiltFunction function_;
  HwBlock* block_ = nullptr;
};

TEST_F(DataFencesTest, FenceUsers) {
  struct Case {
    std::uint32_t opcode, expected;
  };
  const Case cases[] = {{49, 1}, {33, 1}, {34, 1}, {46, 1}, {94, 1}, {97, 1}, {222, 1},
                        {35, 0}, {48, 0}, {50, 0}, {1, 0},  {107, 0}};
  for (const Case& c : cases) {
    HwInstruction* inst = createInstruction(state_);
    setOpcode(state_, inst, c.opcode);
    EXPECT_EQ(usesDataFence(state_, inst), c.expected) << c.opcode;
    freeInstruction(state_, inst);
  }
}

TEST_F(DataFencesTest, FifteenUnreadAccessesAlternateFenceRegistersInSevens) {
  std::string expected;
  for (int n = 1; n <= 15; ++n) {
    std::string line = std::string("34 t").append(std::to_string(n)).append(" = t20, #0, #0, r10.0");
    put(line.c_str());
    if (n == 15) expected.append("50 - = r10.0\n");
    // Cutting the last character removes the register digit, and n chooses the new one: t8 to t14
    // expect r10.1, the others r10.0.
    expected.append(line.substr(0, line.size() - 1)).append(n >= 8 && n <= 14 ? "1\n" : "0\n");
  }
  expected.append("50 - = r10.0\n");
  assignDataFencesInBlock(state_, block_);
  // The fifteenth fills the group: its oldest seven go on fence 0 and are waited for when
  // fence 0 is used again; the next seven go on fence 1; the last waits at the block end.
  EXPECT_EQ(dump(block_), expected);
}

TEST_F(DataFencesTest, AReaderWaitsAndTheUnreadRestWaitsAtTheEnd) {
  put("34 t1 = t20, #0, #0, r10.0");
  // Both accesses are written with r10.0, but t1 is waited for before its reader and t6 only at
  // the block end, so the pass must move the second to r10.1.
  put("34 t6 = t20, #4, #0, r10.0");
  // This reads neither loaded value, so the wait for t1 is expected after it, directly before the
  // real reader.
  put("6 t2 = t3, t4");
  put("6 t5 = t1, t4");
  assignDataFencesInBlock(state_, block_);
  EXPECT_EQ(dump(block_),
            "34 t1 = t20, #0, #0, r10.0\n"
            "34 t6 = t20, #4, #0, r10.1\n"
            "6 t2 = t3, t4\n"
            "50 - = r10.0\n"
            "6 t5 = t1, t4\n"
            "50 - = r10.1\n");
}

// A texture sample carries its fence register in source 10.
TEST_F(DataFencesTest, TextureSamplesTakeTheirFenceInSourceTen) {
  // Counting sources from zero, t20 is source 0 and the six empty ones fill places 4 to 9, which
  // puts r10.0 in source 10.
  put("94 t1, t2, t3, t4 = t20, t21, #0, #0, -, -, -, -, -, -, r10.0");
  put("94 t5, t6, t7, t8 = t22, t21, #0, #0, -, -, -, -, -, -, r10.0");
  put("6 t9 = t1, t1");
  put("6 t10 = t5, t5");
  assignDataFencesInBlock(state_, block_);
  EXPECT_EQ(dump(block_),
            "94 t1, t2, t3, t4 = t20, t21, #0, #0, -, -, -, -, -, -, r10.0, -, -, -, -, -, -, -, -, -\n"
            "94 t5, t6, t7, t8 = t22, t21, #0, #0, -, -, -, -, -, -, r10.1, -, -, -, -, -, -, -, -, -\n"
            "50 - = r10.0\n"
            "6 t9 = t1, t1\n"
            "50 - = r10.1\n"
            "6 t10 = t5, t5\n");
}

TEST_F(DataFencesTest, ConsecutiveSizedLoadsWaitForEachOtherUnlessTheOptionSaysNo) {
  for (bool option : {false, true}) {
    SCOPED_TRACE(option);
    noExtraWaits = option;
    testing::BuiltFunction f = build.buildFunction("entry: a; a: exit; exit:", true, "g");
    for (const char* line : {"34 t1 = t20, #0, #0, r10.0", "34 t2 = t21, #4, #0, r10.0"}) {
      HwInstruction* load = put(line, f["a"]);
      // Both words are set by hand before the pass runs, since the two loads must count as sized
      // for the option to matter.
      paramWords(load)[6] = 1;
      load->passWord0 = 1;
    }
    assignDataFencesInBlock(state_, f["a"]);
    // The second load reads nothing from the first, so the early wait comes from the pairing
    // alone. With the option set, both share r10.0 and one wait at the end covers them.
    EXPECT_EQ(dump(f["a"]), option ? "34 t1 = t20, #0, #0, r10.0\n"
                                     "34 t2 = t21, #4, #0, r10.0\n"
                                     "50 - = r10.0\n"
                                   : "34 t1 = t20, #0, #0, r10.0\n"
                                     "50 - = r10.0\n"
                                     "34 t2 = t21, #4, #0, r10.1\n"
                                     "50 - = r10.1\n");
  }
}

TEST_F(DataFencesTest, AReleaseInsideALockWaitsForTheRead) {
  state_->optionBits |= 1u << 23;
  put("273");
  HwInstruction* read = put("35 - = t20, #0, t21");
  put("1 t2 = t3");
  HwInstruction* release = put("274");
  insertMemoryWaitsInBlock(state_, block_);
  // One fence right after the read protects the release; the read's ordering word is
  // clear, so the block end gets an unprotected fence too.
  HwInstruction* fence = read->blockNext;
  // This must stop the test on failure, because the next check asks the instruction for its
  // protected partner as a fence.
  ASSERT_EQ(fence->opcode, 49u);
  EXPECT_EQ(getProtectedInstruction(state_, fence), release);
  ASSERT_EQ(block_->lastInstruction->opcode, 49u);
  EXPECT_EQ(getProtectedInstruction(state_, block_->lastInstruction), nullptr);
  // Four placed instructions plus the fence after the read and the one at the block end make six.
  EXPECT_EQ(block_->instructionCount, 6u);
}

TEST_F(DataFencesTest, LoadsAreWaitedForOnEveryPathToTheExit) {
  testing::BuiltFunction f = build.buildFunction("entry: head; head: body exit; body: head; exit:", true, "loop");
  f.function->index = state_->functionCount++;
  HwInstruction* read = put("35 - = t20, #0, t21", f["entry"]);
  // Allocate this after both functions have been counted: it is indexed by function index, and the
  // last query uses the other function's entry.
  auto* marks = allocateBackendArray<LoadWaitMarks>(state_, state_->functionCount);
  for (HwFunction* fn = state_->firstFunction; fn; fn = fn->next)
    marks[fn->index] = LoadWaitMarks{createBitVector(state_, fn->blockCount), createBitVector(state_, fn->blockCount)};
  // The back edge is met before its block is answered: that path counts as unfenced.
  EXPECT_EQ(ensureLoadsWaitedAtExit(state_, marks, f["exit"]), 0u);
  // The read was the only instruction in its block, so a successor can only be one the query
  // inserted.
  ASSERT_NE(read->blockNext, nullptr);
  EXPECT_EQ(read->blockNext->opcode, 49u);
  EXPECT_EQ(ensureLoadsWaitedAtExit(state_, marks, f["exit"]), 0u);  // remembered
  // A block that ends with a fenced access answers at once.
  put("34 t1 = t20, #0, #0, r10.0", block_);
  EXPECT_EQ(ensureLoadsWaitedAtExit(state_, marks, function_["exit"]), 1u);
  // The count stays at one because the fenced access needs no separate fence after it.
  EXPECT_EQ(block_->instructionCount, 1u);
}

TEST_F(DataFencesTest, AReadAndItsFenceFoldIntoTheFencedForm) {
  // This bit stands for the fused form being present on the core; clearing it further down makes
  // the first step fail.
  revision_.errataWords[1] |= 4;
  put("35 - = t20, #8, t21");
  put("1 t2 = t3");
  put("49 - = r10.1, #0");
  // This step comes before the fold because it makes the completion temporary, t40 here, that the
  // fused instruction writes.
  addReadFenceDestinations(state_, block_);
  foldLoadWaitPairs(state_, block_);
  // The 34 takes t20 and #8 from the read and r10.1 from the fence, and stands where the fence
  // stood.
  EXPECT_EQ(dump(block_),
            "35 - = t20, #8, t21\n"
            "1 t2 = t3\n"
            "34 t40 = t20, #8, #0, r10.1\n");
  // The dumped text does not show flags, so this one is checked separately.
  EXPECT_NE(block_->lastInstruction->flags & INST_FLAG3, 0u);
  // A fence with no read before it is a broken program.
  testing::BuiltFunction f = build.buildFunction("entry: a; a: exit; exit:", true, "g");
  put("49 - = r10.0, #0", f["a"]);
  EXPECT_BACKEND_INTERNAL_ERROR(foldLoadWaitPairs(state_, f["a"]));
  // Without the fused form on the core the completion temporaries are not made.
  revision_.errataWords[1] &= ~4u;
  EXPECT_BACKEND_INTERNAL_ERROR(addReadFenceDestinations(state_, block_));
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

class QuietPointTest : public testing::OneBlockChainTest {};

// A wait normally stands directly before the first reader, but here that would fall between the
// write of r7.0 and its read. It therefore moves up one instruction, still after the unrelated
// move to t2.
TEST_F(QuietPointTest, AWaitGoesBeforeTheBlockLocalValueItWouldSplit) {
  state_->internalRegisterCount = 4;
  place("34 t1 = t20, #0, #0, r10.0");
  place("1 t2 = t3");
  place("1 r7.0 = t4");
  place("6 t5 = t1, r7.0");
  assignDataFencesInBlock(state_, block_);
  std::string text;
  for (const HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext)
    text.append(testing::dumpInstruction(inst)).append("\n");
  EXPECT_EQ(text,
            "34 t1 = t20, #0, #0, r10.0\n"
            "1 t2 = t3\n"
            "50 - = r10.0\n"
            "1 r7.0 = t4\n"
            "6 t5 = t1, r7.0\n");
}

}  // namespace
}  // namespace vorna
