// The vector core's transfer markers as vector moves, its identity vector moves, and a core
// without vector instructions, which has no block-local registers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/InstructionPlacement.h"
#include "machine/ProgramDescription.h"
#include "machine/RegisterChain.h"
#include "regalloc/BlockLocalAllocation.h"
#include "regalloc/BlockLocalAssignment.h"
#include "regalloc/BlockLocalVectorVariant.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class BlockLocalAllocationTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    state_->temporaryInfo = createRegisterInfoMap(state_);
    newTemporaryRange(state_, 40);
    description_.setTemporaryRegisterCount(64);
    state_->description = &description_;
    build = testing::MachineBuilder(state_);
    function = build.buildFunction("entry: exit; exit:");
    state_->mainFunction = function.function;
  }

  // A vector instruction of the entry block; `formats` gives the recorded format of each
  // vector source, every swizzle is the identity.
  HwInstruction* vector(const std::string& line, std::vector<std::uint32_t> formats = {0, 0, 0}) {
    HwInstruction* inst = build(line);
    for (std::uint32_t s = 0; s < 4; ++s) paramWords(inst)[s] = 0x688;
    for (std::uint32_t s = 0; s < formats.size(); ++s) paramWords(inst)[12 + s] = formats[s];
    appendInstruction(state_, function["entry"], inst);
    return inst;
  }

  // With `withParams`, a vector instruction's swizzle, format and channel offset words
  // follow as " {0x688 0 0}".
  std::string block(bool withParams = false) {
    std::string out;
    for (HwInstruction* inst = function["entry"]->firstInstruction; inst; inst = inst->blockNext) {
      out.append(out.empty() ? "" : "\n").append(testing::dumpInstruction(inst));
      if (withParams && inst->opcode == HwOpcode::VECTOR_MOVE) {
        char words[40];
        std::snprintf(words, sizeof words, " {0x%X %u %u}", paramWords(inst)[0], paramWords(inst)[12],
                      paramWords(inst)[17]);
        out += words;
      }
    }
    return out;
  }

  // A transfer marker of the entry block with its live mask.
  HwInstruction* marker(const std::string& line, std::uint32_t liveMask) {
    HwInstruction* inst = build(line);
    inst->liveMasks[0] = liveMask;
    appendInstruction(state_, function["entry"], inst);
    return inst;
  }

  ProgramDescription description_{};
  testing::MachineBuilder build{nullptr};
  testing::BuiltFunction function;
};

TEST_F(BlockLocalAllocationTest, MarkersBecomeMovesAtTheBlockEnd) {
  // A 32-bit store moves one register pair per vector move; z and w come from the first
  // selectors of z, w, z, w at channel offset 2.
  struct Case {
    const char* marker;
    std::uint32_t liveMask;
    const char* expected;
  };
  const Case cases[] = {
      {"257 t20.zw = r7.1", 12, "171 t20.zw = r7.1, v, v, v, v {0x69A 0 2}"},
      {"257 t20.xyzw = r7.1", 3, "171 t20.xy = r7.1, v, v, v, v {0x688 0 0}"},
      {"257 t20:h = r7.1:h", 15, "171 t20:h = r7.1:h, v, v, v, v {0x688 1 0}"},
      {"258 t21.xyzw = t5", 7, "171 t21.xyz = t5, v, v, v, v {0x688 0 0}"},
      {"259 t20 = r7.2", 15, "1 t20 = r7.2"},
      {"260 r7.2 = t20", 15, "1 r7.2 = t20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    function = build.buildFunction("entry: exit; exit:");
    marker(c.marker, c.liveMask);
    lowerBlockMarkers(state_, &VECTOR_BLOCK_LOCAL_VARIANT, function["entry"]);
    EXPECT_EQ(block(true), c.expected);
  }

  // x and w: the x move writes a new temporary that the z, w move keeps for x.
  function = build.buildFunction("entry: exit; exit:");
  marker("257 t20.xw = r7.1", 15);
  lowerBlockMarkers(state_, &VECTOR_BLOCK_LOCAL_VARIANT, function["entry"]);
  EXPECT_EQ(block(true),
            "171 t40.x = r7.1, v, v, v, v {0x688 0 0}\n"
            "171 t20.w = r7.1, v, v, v, v {0x69A 0 2}");
  const HwInstruction* second = function["entry"]->lastInstruction;
  ASSERT_NE(second->preservedSources, nullptr);
  ASSERT_NE(second->preservedSources[0], nullptr);
  EXPECT_EQ(testing::dumpArgument(*second->preservedSources[0]), "t40");
  EXPECT_EQ(second->liveMasks[0], 15u);
  EXPECT_EQ(second->blockPrevious->liveMasks[0], 1u);

  // A predicated store marker has no lowering.
  function = build.buildFunction("entry: exit; exit:");
  marker("(p1) 257 t20.zw = r7.1", 12);
  EXPECT_BACKEND_INTERNAL_ERROR(lowerBlockMarkers(state_, &VECTOR_BLOCK_LOCAL_VARIANT, function["entry"]));
}

TEST_F(BlockLocalAllocationTest, IdentityVectorMoves) {
  struct Case {
    std::uint32_t writeMask;
    std::uint32_t swizzle;
    std::uint32_t offset;
    std::uint32_t upperPair;
    std::uint32_t negate;
    std::uint32_t absolute;
    std::uint32_t effective;
    bool identity;
  } cases[] = {
      {15, 0x688, 0, 0, 0, 0, 0x688, true},
      // A modifier changes the value whatever the swizzle.
      {15, 0x688, 0, 0, 1, 0, 0x688, false},
      {15, 0x688, 0, 0, 0, 1, 0x688, false},
      // z and w at channel offset 2 read the source's z and w through selectors x and y.
      {12, 0x688, 2, 0, 0, 0, 0x208, false},
      {12, 0x69A, 2, 0, 0, 0, 0x688, true},
      // Without the offset each channel reads its own position.
      {12, 0x688, 0, 0, 0, 0, 0x688, true},
      {3, 0x69A, 0, 0, 0, 0, 0x69A, false},
      // The upper pair turns selectors x and y into z and w.
      {12, 0x688, 2, 1, 0, 0, 0x688, true},
      // Unwritten channels do not count.
      {1, 0x6DA, 0, 0, 0, 0, 0x68A, false},
      {3, 0xFC8, 0, 0, 0, 0, 0x688, true},
  };
  for (const Case& c : cases) {
    HwInstruction* move = vector("171 t1 = t2, v, v, v, v");
    std::uint32_t* words = paramWords(move);
    words[0] = c.swizzle;
    words[4] = c.negate;
    words[5] = c.absolute;
    words[16] = c.upperPair;
    words[17] = c.offset;
    move->writeMasks[0] = c.writeMask;
    const std::string label = testing::numbered("swizzle ", c.swizzle) + testing::numbered(" offset ", c.offset);
    EXPECT_EQ(isIdentityVectorMove(state_, move), c.identity) << label;
    if (c.negate == 0 && c.absolute == 0) {
      EXPECT_EQ(getEffectiveMoveSwizzle(state_, move) & 0xFFF, c.effective & 0xFFF) << label;
    }
  }
}

TEST_F(BlockLocalAllocationTest, OnlyTheVectorCoreHasBlockLocalRegisters) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  vector("167 t30.x = t1, v, v, v, v, t2, v, v, v, v");
  allocateBlockLocalRegisters(state_);
  EXPECT_EQ(block(), "167 t30.x = t1, v, v, v, v, t2, v, v, v, v");
}

}  // namespace
}  // namespace vorna
