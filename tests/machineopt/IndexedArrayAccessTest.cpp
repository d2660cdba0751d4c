// Indexed operands: shared index computations, direct index values, index registers and
// the split of a third index value.
#include <gtest/gtest.h>

#include "machine/HwFunction.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterChain.h"
#include "machine/OperandEditing.h"
#include "machineopt/phases/IndexedArrayAccess.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class IndexedArrayAccessTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    useCore(0, 0);
    build = testing::MachineBuilder(state_);
    // t0-t99 with chains kept, as before allocation.
    state_->temporaryInfo = createRegisterInfoMap(state_);
    state_->predicateInfo = createRegisterInfoMap(state_);
    for (int n = 0; n < 100; ++n) newTemporary(state_);
    enableRegisterChains(state_);
    block = build.buildFunction("exit:")["exit"];
  }
  // Source `i` of the instruction indexed by temporary `index` with a stride in bytes.
  void index(HwInstruction* inst, std::uint32_t i, std::uint32_t indexTemporary, std::uint32_t stride) {
    HwArgument argument = inst->sources[i];
    argument.indexType = REG_TEMPORARY;
    argument.indexNumber = indexTemporary;
    argument.indexWord0 = 0;
    argument.indexWord1 = stride;
    setSourceArgument(state_, inst, i, &argument);
  }
  HwInstruction* put(const char* line) {
    HwInstruction* inst = build(line);
    appendInstruction(state_, block, inst);
    return inst;
  }
  std::string dump() {
    std::string out;
    for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
      out += testing::dumpInstruction(inst) + "\n";
    return out;
  }
  testing::MachineBuilder build{nullptr};
  HwBlock* block = nullptr;
};

TEST_F(IndexedArrayAccessTest, NearbyElementsShareOneComputation) {
  // A[i] and A[i + 3] with 16-byte elements: 12 bytes apart, within the range of 60.
  index(put("6 t1 = t20, t2"), 0, 5, 16);
  index(put("6 t3 = t23, t2"), 0, 5, 16);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(dump(), "51 r4.0 = t5, #4, #8\n"
            "6 t1 = t12[r4.0], t2\n"
            "6 t3 = t15[r4.0], t2\n");
}

TEST_F(IndexedArrayAccessTest, AUnitStrideFromZeroUsesTheIndexItself) {
  index(put("6 t1 = t10, t2"), 0, 5, 4);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(dump(), "1 r4.0 = t5\n"
            "6 t1 = t10[r4.0], t2\n");
}

TEST_F(IndexedArrayAccessTest, FarElementsGetTheirOwnComputation) {
  index(put("6 t1 = t20, t2"), 0, 5, 16);
  index(put("6 t3 = t40, t2"), 0, 5, 16);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(dump(), "51 r4.0 = t5, #4, #5\n"
            "6 t1 = t15[r4.0], t2\n"
            "51 r4.1 = t5, #4, #25\n"
            "6 t3 = t15[r4.1], t2\n");
}

TEST_F(IndexedArrayAccessTest, AThirdIndexValueIsReadThroughATemporary) {
  HwInstruction* inst = put("9 t1 = t20, t30, t40");
  index(inst, 0, 5, 4);
  index(inst, 1, 6, 4);
  index(inst, 2, 7, 4);
  index(put("6 t2 = t20, t1"), 0, 5, 4);
  index(put("6 t3 = t30, t2"), 0, 6, 4);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(dump(), "51 r4.1 = t5, #1, #5\n"
            "51 t101 = t6, #1, #15\n"
            "51 r4.0 = t7, #1, #25\n"
            "1 t103 = t15[r4.0]\n"
            "1 r4.0 = t101\n"
            "9 t1 = t15[r4.1], t15[r4.0], t103\n"
            "6 t2 = t15[r4.1], t1\n"
            "6 t3 = t15[r4.0], t2\n");
}

TEST_F(IndexedArrayAccessTest, AJoinReadsItsIndexedSourceThroughItsPredecessor) {
  testing::BuiltFunction f = build.buildFunction("entry: a b; a: join; b: join; join: exit; exit:", true, "g");
  HwInstruction* join = build("3 t1 = t10, t2");
  appendInstruction(state_, f["join"], join);
  index(join, 0, 5, 4);
  lowerIndexedArrayAccesses(state_);
  EXPECT_EQ(testing::dumpBlock(f["a"]) + testing::dumpBlock(f["join"]), "b3 preds(b2/0) jump b5\n"
            "  1 r4.0 = t5\n"
            "  1 t100 = t10[r4.0]\n"
            "b5 preds(b3/0 b4/0) jump b1\n"
            "  3 t1 = t100, t2\n");
}

}  // namespace
}  // namespace vorna
