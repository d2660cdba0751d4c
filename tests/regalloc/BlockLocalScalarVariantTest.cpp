// The transfers of the block-local allocation on a core without vector instructions:
// channels x, y, z move by a masked move, channel w by a single-channel pack.
#include <gtest/gtest.h>

#include <string>

#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/ProgramDescription.h"
#include "regalloc/BlockLocalScalarVariant.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class BlockLocalScalarVariantTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
    state_->temporaryInfo = createRegisterInfoMap(state_);
    newTemporaryRange(state_, 40);  // new temporaries from t40
    description_.setTemporaryRegisterCount(64);
    state_->description = &description_;
    build = testing::MachineBuilder(state_);
    function = build.buildFunction("entry: exit; exit:");
    state_->mainFunction = function.function;
  }

  // A marker before a reader of its destination, in the entry block of a new function.
  HwInstruction* marker(const char* line, std::uint32_t live) {
    function = build.buildFunction("entry: exit; exit:", true, testing::numbered("f", ++functions).c_str());
    HwInstruction* inst = build(line);
    inst->writeMasks[0] = 15;
    inst->liveMasks[0] = live;
    appendInstruction(state_, function["entry"], inst);
    appendInstruction(state_, function["entry"], build("1 t9 = t1:p"));
    return inst;
  }

  // Each instruction with its write and live masks and the register it keeps.
  std::string block() {
    std::string out;
    for (HwInstruction* inst = function["entry"]->firstInstruction; inst; inst = inst->blockNext) {
      out.append(out.empty() ? "" : "\n").append(testing::dumpInstruction(inst));
      out.append(testing::numbered(" w", inst->writeMasks[0])).append(testing::numbered(" l", inst->liveMasks[0]));
      if (inst->preservedSources != nullptr && inst->preservedSources[0] != nullptr)
        out.append(" keeps ").append(testing::dumpArgument(*inst->preservedSources[0]));
    }
    return out;
  }

  ProgramDescription description_{};
  testing::MachineBuilder build{nullptr};
  testing::BuiltFunction function;
  int functions = 0;
};

TEST_F(BlockLocalScalarVariantTest, StoreMarkersMoveXYZAndWApart) {
  struct Case {
    std::uint32_t live;
    const char* expected;
  } cases[] = {
      // Only w: one pack, no masked move.
      {8, "74 t1:p.w = t2:p, #0:w w8 l8\n1 t9 = t1:p w15 l15"},
      // Only x, y, z: one masked move.
      {7, "119 t1:p.xyz = t2:p, #0:w w7 l7\n1 t9 = t1:p w15 l15"},
      // x and w: the masked move writes a new temporary that the pack keeps.
      {9, "119 t40:p.x = t2:p, #0:w w1 l1\n74 t1:p.w = t2:p, #0:w w8 l9 keeps t40:p\n1 t9 = t1:p w15 l15"},
  };
  for (const Case& c : cases) {
    HwInstruction* store = marker("257 t1:p = t2:p", c.live);
    lowerScalarStoreMarker(state_, store);
    EXPECT_EQ(block(), c.expected) << c.live;
  }
}

TEST_F(BlockLocalScalarVariantTest, LoadMarkersBecomeCombines) {
  HwInstruction* load = marker("258 t1:p = t2:p", 7);
  lowerScalarLoadMarker(state_, load);
  EXPECT_EQ(testing::dumpInstruction(load), "92 t1:p = t2:p, #0:p");
  load = marker("258 t1:p = t2:p", 9);
  lowerScalarLoadMarker(state_, load);
  EXPECT_EQ(testing::dumpInstruction(load), "93 t1:p = t2:p, t2:p");
}

}  // namespace
}  // namespace vorna
