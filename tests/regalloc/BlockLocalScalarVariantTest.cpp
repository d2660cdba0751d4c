// The block-local allocation on a core without vector instructions: channels x, y, z
// move by a masked move, channel w by a single-channel pack, and the instructions that
// read or write w beside the others are rewritten or refused.
#include <gtest/gtest.h>

#include <string>

#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machineopt/blend/BlendForms.h"
#include "regalloc/BlockLocalCandidates.h"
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

  // An instruction alone in the entry block of a new function.
  HwInstruction* place(const char* line, std::uint32_t write, std::uint32_t live) {
    function = build.buildFunction("entry: exit; exit:", true, testing::numbered("g", ++functions).c_str());
    HwInstruction* inst = build(line);
    inst->writeMasks[0] = write;
    inst->liveMasks[0] = live;
    appendInstruction(state_, function["entry"], inst);
    return inst;
  }

  // A masked move in copy form, or in the product form of `selector` (6: source 0 times
  // source 1).
  HwInstruction* maskedMove(const char* line, std::uint32_t write, std::uint32_t live, std::uint32_t selector = 0) {
    HwInstruction* inst = place(line, write, live);
    const std::uint32_t copy[6] = {0, 0, 1, 0, 18, 18};
    for (std::uint32_t w = 0; w < 6; ++w) paramWords(inst)[w] = copy[w];
    if (selector != 0) {
      paramWords(inst)[0] = selector;
      paramWords(inst)[2] = 0;
    }
    return inst;
  }

  bool checkOperands(HwInstruction* inst, std::uint32_t mask, bool checkOnly) {
    return checkScalarInstructionOperands(state_, &context_, nullptr, nullptr, inst, mask, checkOnly);
  }

  bool fit(HwInstruction* inst, std::uint32_t mask, bool checkOnly, std::uint32_t* both) {
    return fitScalarCandidate(state_, &context_, nullptr, nullptr, inst, 0, mask, checkOnly, both);
  }

  void TearDown() override {
    releaseBlockLocalContext(state_, &context_);
    BackendTest::TearDown();
  }

  BlockLocalAllocationContext context_ = [] {
    BlockLocalAllocationContext context;
    initBlockLocalContext(&context, 3);
    return context;
  }();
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

TEST_F(BlockLocalScalarVariantTest, MaskedMovesReadingWBesideXYZBecomeTwoGroupBlends) {
  // Copy form: w comes from a second copy of the source.
  HwInstruction* copy = maskedMove("119 t1:p = t2:p, #0:w", 15, 15);
  EXPECT_TRUE(checkOperands(copy, 1, true));
  EXPECT_EQ(testing::dumpInstruction(copy), "119 t1:p = t2:p, #0:w");
  EXPECT_TRUE(checkOperands(copy, 1, false));
  EXPECT_EQ(testing::dumpInstruction(copy), "120 t1:p = t2:p, t2:p");
  EXPECT_TRUE(isTwoGroupCopyForm(state_, copy));

  // Product form: the block-local value moves to source 1 and is read again as source 2.
  HwInstruction* product = maskedMove("119 t1:p = t2:p, t3:p", 15, 15, 6);
  EXPECT_TRUE(checkOperands(product, 1, false));
  EXPECT_EQ(testing::dumpInstruction(product), "121 t1:p = t3:p, t2:p, t2:p");
  EXPECT_EQ(paramWords(product)[0], 4u);
  EXPECT_EQ(paramWords(product)[6], 224u);
  EXPECT_EQ(product->writeMasks[0], 15u);

  // A copy that writes x and w over a kept y and z becomes a pack of two channels.
  HwInstruction* partial = maskedMove("119 t1.xw:p = t2:p, #0:w", 9, 15);
  const HwArgument kept = build("1 t5:p = t6:p")->destinations[0];
  setPreservedSource(state_, partial, 0, &kept);
  EXPECT_TRUE(checkOperands(partial, 1, false));
  EXPECT_EQ(partial->opcode, HwOpcode::PACKED_CHANNEL_MOVE);
  EXPECT_EQ(getPairedOperandWord(state_, partial, 0), 0u);
  EXPECT_EQ(getPairedOperandWord(state_, partial, 1), 3u);
}

TEST_F(BlockLocalScalarVariantTest, SourcesReadingChannelW) {
  // A move reads the value twice through a combine.
  HwInstruction* move = place("1 t1:p = t2:p", 15, 15);
  EXPECT_TRUE(checkOperands(move, 1, false));
  EXPECT_EQ(testing::dumpInstruction(move), "93 t1:p = t2:p, t2:p");

  // x, y, z read freely, and so does w alone where the opcode has no rule for it; a
  // select reads every channel, w beside the others.
  for (std::uint32_t component : {0u, 3u}) {
    HwInstruction* add = place("6 t1:p = t2:p, #1", 1, 1);
    paramWords(add)[2] = component;
    EXPECT_TRUE(checkOperands(add, 1, false)) << component;
  }
  HwInstruction* select = place("131 t1:p = t2:p, #1, #2", 7, 7);
  EXPECT_FALSE(checkOperands(select, 1, true));
  EXPECT_BACKEND_INTERNAL_ERROR(checkOperands(select, 1, false));
  EXPECT_TRUE(checkOperands(place("257 t1:p = t2:p", 15, 15), 1, false));
}

TEST_F(BlockLocalScalarVariantTest, DefinitionsWritingWApartFromXYZ) {
  std::uint32_t both = 0;
  // Without w a load marker becomes a copy-form masked move of its live channels.
  HwInstruction* load = place("258 t1:p = t2:p", 15, 7);
  EXPECT_TRUE(fit(load, 0, false, &both));
  EXPECT_EQ(block(), "119 t1:p.xyz = t2:p, #0:w w7 l7");
  EXPECT_EQ(both, 0u);

  // A move of x and w becomes a transfer pair; it counts as writing both groups.
  HwInstruction* move = place("1 t1:p = t2:p", 15, 9);
  EXPECT_TRUE(fit(move, 0, true, &both));
  EXPECT_EQ(both, 1u);
  EXPECT_TRUE(fit(move, 0, false, nullptr));
  EXPECT_EQ(block(), "119 t40:p.x = t2:p, #0:w w1 l1\n74 t1:p.w = t2:p, #0:w w8 l9 keeps t40:p");

  // A pack that writes w alone is replaced by one that keeps its preserved source.
  HwInstruction* pack = place("74 t1.w:p = t2:p, t3:p", 8, 15);
  const HwArgument kept = build("1 t5:p = t6:p")->destinations[0];
  setPreservedSource(state_, pack, 0, &kept);
  EXPECT_TRUE(fit(pack, 0, false, nullptr));
  EXPECT_EQ(block(), "74 t1:p.w = t2:p, #0:w w8 l15 keeps t5:p");

  // A pack of x and w: x stays, writing a new temporary that the w pack keeps.
  pack = place("74 t1.xw:p = t2:p, t3:p", 9, 9);
  EXPECT_TRUE(fit(pack, 0, false, nullptr));
  EXPECT_EQ(block(), "74 t41:p.x = t2:p, t3:p w1 l1\n74 t1:p.w = t3:p, #0:w w8 l9 keeps t41:p");

  // A masked move with w and a block-local source cannot be split; without one it can.
  HwInstruction* masked = maskedMove("119 t1:p = t2:p, #0:w", 15, 15);
  EXPECT_FALSE(fit(masked, 1, true, nullptr));
  EXPECT_TRUE(fit(masked, 0, false, nullptr));
  EXPECT_EQ(block(), "119 t42:p = t2:p, #0:w w15 l7\n119 t1:p.w = t2:p, #0:w w8 l15 keeps t42:p");

  // A three-source blend whose selection gives w no source hands w to a masked move of
  // its second selection words.
  HwInstruction* blend = place("121 t1 = t2:p, t3:p, #8", 15, 15);
  const std::uint32_t words[13] = {4, 0, 0, 0, 0, 18, 222, 5, 6, 7, 1, 0, 18};
  for (std::uint32_t w = 0; w < 13; ++w) paramWords(blend)[w] = words[w];
  EXPECT_TRUE(fit(blend, 0, false, nullptr));
  EXPECT_EQ(block(), "121 t43:p = t2:p, t3:p, #8 w15 l7\n119 t1.w = t2:p, t3:p w8 l15 keeps t43:p");
  const HwInstruction* split = function["entry"]->firstInstruction->blockNext;
  const std::uint32_t selection[6] = {5, 6, 7, 1, 18, 18};
  for (std::uint32_t w = 0; w < 6; ++w) EXPECT_EQ(paramWords(split)[w], selection[w]) << w;
  // A two-source blend is not split.
  EXPECT_FALSE(fit(place("120 t1 = t2:p, t3:p", 15, 15), 0, true, nullptr));

  // Any other opcode writing w: no.
  EXPECT_FALSE(fit(place("131 t1:p = t2:p, #1, #2", 15, 15), 0, true, nullptr));
}

}  // namespace
}  // namespace vorna
