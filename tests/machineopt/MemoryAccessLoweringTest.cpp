// Lowering of generic memory accesses: encoded offsets, address computations, the shared
// base-plus-offset value of the secondary program, and the offset tests.
#include <gtest/gtest.h>

#include <vector>

#include "machine/HwFunction.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterUseSet.h"
#include "machine/OperandEditing.h"
#include "machineopt/phases/MemoryAccessLowering.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// The services are plain function pointers and cannot capture the fixture, so the bindings are
// recorded at namespace scope and cleared in SetUp.
std::vector<std::uint32_t> boundTemporaries;
// Room is granted whatever is asked, so a shared sum is never refused for lack of registers.
std::uint32_t alwaysRoom(BackendState*, std::uint32_t, std::uint32_t, std::uint32_t) { return 1; }
void noteBinding(BackendState*, std::uint32_t t) { boundTemporaries.push_back(t); }

// Each test places generic accesses, opcode 33, in one block, lowers them and compares the text of
// what stands there afterwards.
class MemoryAccessLoweringTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    useCore(1u << 27, 0);
    build = testing::MachineBuilder(state_);
    // t0-t99 with chains kept, as before allocation.
    state_->temporaryInfo = createRegisterInfoMap(state_);
    state_->predicateInfo = createRegisterInfoMap(state_);
    // With t0 to t99 taken, the first temporary a lowering creates is t100.
    for (int n = 0; n < 100; ++n) newTemporary(state_);
    enableRegisterChains(state_);
    block = build.buildFunction("exit:")["exit"];
    boundTemporaries.clear();
  }
  // An access of `size`-byte elements: base, offset, index, stride.
  HwInstruction* access(const char* operands, std::uint32_t size) {
    HwInstruction* inst = build(std::string("33 t1 = ") + operands);
    // Word 4 holds the element size and word 2 the number of registers moved, one unless a test
    // overwrites it before lowering.
    paramWords(inst)[4] = size;
    paramWords(inst)[2] = 1;
    appendInstruction(state_, block, inst);
    return inst;
  }
  // The block is a parameter because some tests look at a second function. Parameter words are
  // left out of this text.
  std::string dump(const HwBlock* b) {
    std::string out;
    for (const HwInstruction* inst = b->firstInstruction; inst; inst = inst->blockNext)
      out += testing::dumpInstruction(inst) + "\n";
    return out;
  }
  testing::MachineBuilder build{nullptr};
  HwBlock* block = nullptr;
};

// The element size picks the opcode: 42 for four bytes, 38 for two. Offset 8 is encoded as 65536 +
// 8 = 65544, while offset 0 stays a plain word, as the two formats checked below show.
TEST_F(MemoryAccessLoweringTest, ConstantOffsetsAreEncodedImmediates) {
  access("t2, #8, #0, #4", 4);
  access("t2, #0, #0, #4", 2);
  lowerMemoryAccessOffsets(state_, nullptr);
  EXPECT_EQ(dump(block), "42 t1 = t2, #65544, -, r10.0\n38 t1 = t2, #0, -, r10.0\n");
  EXPECT_EQ(block->firstInstruction->sources[1].dataFormat, FORMAT_UNSETTLED);
  EXPECT_EQ(block->lastInstruction->sources[1].dataFormat, FORMAT_WORD);
  // The generic accesses must also leave the list kept for their opcode, not just the block.
  EXPECT_EQ(testing::dumpOpcodeList(state_, 33), "");
  EXPECT_MACHINE_VALID(state_);
}

// An index in a register cannot be folded into an immediate, so one 51 scales it by the stride 16
// and its result becomes the access's offset operand.
TEST_F(MemoryAccessLoweringTest, ARegisterIndexGetsAnAddressComputation) {
  access("t2, #0, t3, #16", 8);
  lowerMemoryAccessOffsets(state_, nullptr);
  EXPECT_EQ(dump(block), "51 t100 = t3, #16, #65536\n222 t1 = t2, t100, -, r10.0\n");
}

TEST_F(MemoryAccessLoweringTest, TheSizedAccessTakesOverTheDefinitionOfASingleDefinitionTemporary) {
  state_->flags2 |= STATE2_SINGLE_DEFINITION;
  access("t2, #8, #0, #4", 4);
  lowerMemoryAccessOffsets(state_, nullptr);
  EXPECT_EQ(dump(block), "42 t1 = t2, #65544, -, r10.0\n");
  // The text above would read the same if the chain of t1 still named the replaced access, so the
  // chain's definition is checked by its owner.
  const RegisterChain* chain = findRegisterChainOrNone(state_, REG_TEMPORARY, 1);
  ASSERT_NE(chain, nullptr);
  ASSERT_NE(chain->definition, nullptr);
  EXPECT_EQ(chain->definition->owner, block->firstInstruction);
  EXPECT_MACHINE_VALID(state_);
}

TEST_F(MemoryAccessLoweringTest, TheTransferCountIsTheRepeatCountLaterPassesRead) {
  // 8-byte elements move two registers per element: the count is halved.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{4, 3}, {8, 6}};
  for (const auto& [size, registers] : cases) {
    SCOPED_TRACE(size);
    HwInstruction* inst = access("t2, #0, #0, #4", size);
    paramWords(inst)[2] = registers;
  }
  lowerMemoryAccessOffsets(state_, nullptr);
  const HwInstruction* word = block->firstInstruction;
  const HwInstruction* pair = word->blockNext;
  // Both accesses have constant offsets, so no address computation comes between them and the
  // second follows the first directly.
  ASSERT_EQ(pair->opcode, 222u);
  // Three registers of 4-byte elements give 3; six registers at two per 8-byte element also give
  // 3.
  EXPECT_EQ(word->passWord0, 3u);
  EXPECT_EQ(pair->passWord0, 3u);
  // A multi-register transfer stays where it is.
  EXPECT_FALSE(canChangePosition(word));
}

// A bias of 1 adds four bytes even to an access of 1-byte elements: 4 + 1 * 4 = 8, encoded as
// 65544.
TEST_F(MemoryAccessLoweringTest, TheOffsetBiasCountsInFourByteUnits) {
  state_->registerBaseOffset = 1;
  access("t2, #4, #0, #4", 1);
  lowerMemoryAccessOffsets(state_, nullptr);
  EXPECT_EQ(dump(block), "34 t1 = t2, #65544, -, r10.0\n");
}

TEST_F(MemoryAccessLoweringTest, AccessesWithOneBaseAndOffsetShareASecondarySum) {
  testing::BuiltFunction secondary = build.buildFunction("exit:", true, "secondary");
  state_->secondaryUpdateFunction = secondary.function;
  state_->optionBits |= 1u << 8;
  const char* producers[] = {"57 t5 = t6, #0", "57 t7 = t8, #0"};
  // Each index has its own producer with a single reader, which lets the stride 4 go into the
  // producer in place of its #0, so no 51 is needed.
  for (const char* line : producers) appendInstruction(state_, block, build(line));
  access("r3.4, #8, t5, #4", 4);
  access("r3.4, #8, t7, #4", 4);
  const MemoryLoweringServices services{alwaysRoom, nullptr, noteBinding};
  lowerMemoryAccessOffsets(state_, &services);
  // The sum of base and offset, 1 * 8 + r3.4, is computed once in the secondary function. Both
  // accesses then read t100, and it is bound once, not once for each access.
  EXPECT_EQ(dump(secondary["exit"]), "52 t100, _ = #1, #8, r3.4, v\n");
  EXPECT_EQ(boundTemporaries, std::vector<std::uint32_t>{100});
  EXPECT_EQ(dump(block),
            "57 t5 = t6, #4\n"
            "57 t7 = t8, #4\n"
            "42 t1 = t100, t5, -, r10.0\n"
            "42 t1 = t100, t7, -, r10.0\n");
}

// Scaling the producer of t5 in place would change the value its other reader sees.
TEST_F(MemoryAccessLoweringTest, AnIndexProducerWithOtherReadersIsLeftAlone) {
  // Its chain shows a second reader: as a plain source, or as another operand's index.
  const char* otherReaders[] = {"1 t9 = t5", "1 t9 = t20[t5]"};
  for (const char* reader : otherReaders) {
    SCOPED_TRACE(reader);
    HwBlock* b = build.buildFunction("exit:", true, "other")["exit"];
    appendInstruction(state_, b, build("57 t5 = t6, #0"));
    HwInstruction* u = build("33 t1 = t2, #0, t5, #4");
    paramWords(u)[4] = 4;
    paramWords(u)[2] = 1;
    appendInstruction(state_, b, u);
    appendInstruction(state_, b, build(reader));
    lowerMemoryAccessOffsets(state_, nullptr);
    // The first 15 characters are the producer's whole line, newline included: its #0 has not
    // become the stride. The access gets a 51 of its own instead.
    EXPECT_EQ(dump(b).substr(0, 15), "57 t5 = t6, #0\n");
    EXPECT_NE(dump(b).find("51 "), std::string::npos);
  }
}

TEST_F(MemoryAccessLoweringTest, OffsetTestsAndBadSizes) {
  HwInstruction* inst = access("t2, #3, #0, #4", 4);
  EXPECT_EQ(isWideOffsetAccess(state_, inst), 0u);
  state_->registerBaseOffset = 1;
  setSourceRegister(state_, inst, 1, REG_IMMEDIATE, 0, FORMAT_WORD);
  EXPECT_EQ(isWideOffsetAccess(state_, inst), 1u);
  setSourceRegister(state_, inst, 1, REG_TEMPORARY, 9, FORMAT_WORD);
  // The test needs the offset's value, which a temporary does not give, so a register offset is an
  // internal error and not a quiet "no".
  EXPECT_BACKEND_INTERNAL_ERROR(isWideOffsetAccess(state_, inst));
  HwInstruction* odd = access("t2, #0, #0, #4", 3);
  // The argument is copied first, so the pointer passed on does not point into the instruction
  // being rewritten.
  const HwArgument zero = odd->sources[2];
  EXPECT_BACKEND_INTERNAL_ERROR(rewriteAsSizedMemoryAccess(state_, 3, block, odd, &zero));
}

TEST_F(MemoryAccessLoweringTest, LargeReadOffsetsStepThroughMemory) {
  block->flags |= 1u << 20;
  // 200 and 208 bytes: past the 127 an offset field holds, but 8 apart.
  appendInstruction(state_, block, build("35 t1 = t2, #65736, r10.0"));
  appendInstruction(state_, block, build("35 t3 = t2, #65744, r10.0"));
  appendInstruction(state_, block, build("35 t4 = t2, #65540, r10.0"));  // 4: encodable as it is
  chainLargeReadOffsets(state_, block);
  std::string out;
  // The parameter words are printed here because w4 marks the reads that also write a stepped
  // address.
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
    out += testing::dumpInstruction(inst, true) + "\n";
  // The first offset, 200, goes into t101, and the first read leaves the address it reached in
  // t102. The second read then needs only 208 - 200 = 8, encoded as 65544. The steps start from a
  // copy of t2, so the last read can still use t2 itself with offset 4.
  EXPECT_EQ(out, "1 t100 = t2\n"
            "4 t101 = #65736\n"
            "35 t1, t102 = t100, t101, r10.0 {w4=1 w5=1}\n"
            "35 t3, t103 = t102, #65544, r10.0 {w4=1 w5=1}\n"
            "35 t4 = t2, #65540, r10.0 {w5=1}\n");
}

}  // namespace
}  // namespace vorna
