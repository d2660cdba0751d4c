// The whole block-local pass: copies for the readers of copied sources, widened 16-bit
// results, the removal of identity moves, and a program run through from its candidates
// to its lowered markers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "regalloc/BlockLocalAllocation.h"
#include "regalloc/BlockLocalAllocationPass.h"
#include "regalloc/BlockLocalCandidates.h"
#include "regalloc/BlockLocalFixture.h"
#include "regalloc/BlockLocalScalarRenumbering.h"
#include "regalloc/BlockLocalScalarVariant.h"
#include "regalloc/BlockLocalVectorVariant.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// The blend words of a masked move that copies its source 0.
constexpr std::uint32_t COPY_FORM[6] = {0, 0, 1, 0, 18, 18};

class BlockLocalAllocationPassTest : public testing::BlockLocalFixture {
protected:
  void SetUp() override {
    BlockLocalFixture::SetUp();
    context.variant = &VECTOR_BLOCK_LOCAL_VARIANT;
  }

  // The entry block's instructions keep the channels they write live; vector sources read
  // 32-bit values through identity swizzles without modifiers.
  std::vector<HwInstruction*> vectorProgram(const std::vector<std::string>& lines) {
    std::vector<HwInstruction*> out = program(lines);
    for (HwInstruction* inst : out) {
      for (std::uint32_t d = 0; d < inst->destinationCount; ++d) inst->liveMasks[d] = inst->writeMasks[d];
      if (inst->params == nullptr || inst->opcode < 150) continue;
      std::uint32_t* words = paramWords(inst);
      for (std::uint32_t s = 0; s < 4 && 5 * s < inst->sourceCount; ++s)
        words[12 + s] = inst->sources[5 * s].dataFormat;
      words[4] = words[5] = words[16] = words[17] = 0;
    }
    return out;
  }

  std::string allocate(const std::vector<std::string>& lines) {
    vectorProgram(lines);
    runBlockLocalAllocation(state_, &VECTOR_BLOCK_LOCAL_VARIANT);
    return block();
  }
};

TEST_F(BlockLocalAllocationPassTest, ReadersOfCopiedSourcesReadACopy) {
  vectorProgram({"171 t1 = r3.0, v, v, v, v", "159 t2.xy = t1, v, v, v, v", "159 t3 = t1, v, v, v, v",
                 "159 t4 = t9, v, v, v, v"});
  createCandidate(state_, &context, CANDIDATE_OPTIONAL, chain(1));
  createCandidate(state_, &context, CANDIDATE_OPTIONAL, chain(9));
  copyCandidateSourcesForReaders(state_, &context);
  // One copy per value, after its definition, or first in the function for a value that
  // comes from outside it; the copy writes every channel its readers read.
  EXPECT_EQ(block(),
            "257 t41 = t9\n171 t1 = r3.0, v, v, v, v\n257 t40 = t1\n159 t2.xy = t40, v, v, v, v\n"
            "159 t3 = t40, v, v, v, v\n159 t4 = t41, v, v, v, v");
  const HwInstruction* copy = function["entry"]->firstInstruction->blockNext->blockNext;
  EXPECT_EQ(copy->writeMasks[0], 15u);
  EXPECT_EQ(copy->liveMasks[0], 15u);
  EXPECT_EQ(findCandidate(&context, 1)->copyTemporary, 40);
}

TEST_F(BlockLocalAllocationPassTest, WidenedHalfResultsReachTheirCandidateThroughAMove) {
  vectorProgram({"195 t1.xy:h = t5", "195 t2.x:h = t6", "195 t3.xy = t7"});
  for (std::uint32_t t : {1u, 2u, 3u}) createCandidate(state_, &context, CANDIDATE_OPTIONAL, chain(t));
  widenCandidateDestinations(state_, &context);
  // Only a 16-bit result written past channel x is widened.
  EXPECT_EQ(block(), "195 t40:h.xy = t5\n171 t1:h.xy = t40:h, v, v, v, v\n195 t2:h.x = t6\n195 t3.xy = t7");
}

// A widened result that writes some channels over a preserved value: the move into the
// candidate writes those channels, so it is the one that keeps the others.
TEST_F(BlockLocalAllocationPassTest, AWidenedPartialWriteKeepsItsPreservedChannelsOnTheMove) {
  std::vector<HwInstruction*> p = vectorProgram({"197 t1.y:h = t5"});
  const HwArgument kept = build.argument("t9");
  setPreservedSource(state_, p[0], 0, &kept);
  createCandidate(state_, &context, CANDIDATE_OPTIONAL, chain(1));
  widenCandidateDestinations(state_, &context);
  EXPECT_EQ(block(), "197 t40:h.y = t5\n171 t1:h.y = t40:h, v, v, v, v");
  const HwInstruction* move = p[0]->blockNext;
  EXPECT_EQ(p[0]->preservedSources[0], nullptr);
  ASSERT_NE(move->preservedSources, nullptr);
  ASSERT_NE(move->preservedSources[0], nullptr);
  EXPECT_EQ(testing::dumpArgument(*move->preservedSources[0]), "t9");
}

TEST_F(BlockLocalAllocationPassTest, IdentityMovesGoWhereTheirReadersCanTakeTheSource) {
  std::vector<HwInstruction*> p = vectorProgram({"171 t1 = r3.0, v, v, v, v", "171 t2 = t1, v, v, v, v",
                                                 "171 t3 = t1, v, v, v, v", "171 t4.xy = t1, v, v, v, v",
                                                 "153 t5 = t2, v, v, v, v, t3, v, v, v, v"});
  // t3's move swaps channels; t4's writes fewer channels than stay live.
  paramWords(p[2])[0] = 0x11A;
  p[3]->liveMasks[0] = 15;
  removeIdentityMoves(state_, &VECTOR_BLOCK_LOCAL_VARIANT);
  EXPECT_EQ(block(),
            "171 t1 = r3.0, v, v, v, v\n171 t3 = t1, v, v, v, v\n171 t4.xy = t1, v, v, v, v\n"
            "153 t5 = t1, v, v, v, v, t3, v, v, v, v");
}

// A swizzled move goes when each reader is a vector instruction that can read the move's
// source through both swizzles, one after the other along a line of moves; a move with a
// modifier stays, and so does one that a reader reads from its upper register pair.
TEST_F(BlockLocalAllocationPassTest, SwizzledMovesFoldIntoTheSwizzlesOfTheirReaders) {
  std::vector<HwInstruction*> p =
      vectorProgram({"171 t1 = r3.0, v, v, v, v", "171 t2 = t1, v, v, v, v", "171 t3.xy = t2, v, v, v, v",
                     "171 t4 = t1, v, v, v, v", "171 t6 = t1, v, v, v, v", "171 t7.xy = t6, v, v, v, v",
                     "153 t8 = t3, v, v, v, v, t4, v, v, v, v", "153 t9 = t7, v, v, v, v, t7, v, v, v, v"});
  for (std::uint32_t i : {1u, 3u, 4u}) paramWords(p[i])[0] = 0x0D1;  // y, z, w, x
  paramWords(p[2])[0] = 0x048;                                        // x, y, y, x
  paramWords(p[3])[4] = 1;                                            // negated
  paramWords(p[5])[16] = 1;  // reads t6 from its upper register pair
  removeIdentityMoves(state_, &VECTOR_BLOCK_LOCAL_VARIANT);
  EXPECT_EQ(block(),
            "171 t1 = r3.0, v, v, v, v\n171 t4 = t1, v, v, v, v\n171 t6 = t1, v, v, v, v\n"
            "153 t8 = t1, v, v, v, v, t4, v, v, v, v\n153 t9 = t6, v, v, v, v, t6, v, v, v, v");
  // Channels x and y of the first dot product read y and z of t1.
  EXPECT_EQ(paramWords(p[6])[0] & 077, 0x11u);
}

// A three-channel dot product reads x, y and z of both sources: its first source may read
// both register pairs, the second may not, and only an operand that needs a register is
// loaded into a block-local one (an even one, which the register-pair fields can name).
TEST_F(BlockLocalAllocationPassTest, AWideReadOfARestrictedSlotIsLoaded) {
  EXPECT_EQ(allocate({"167 t30.x = t1, v, v, v, v, t2, v, v, v, v"}),
            "171 r7.0.xyz = t2, v, v, v, v\n167 t30.x = t1, v, v, v, v, r7.0, v, v, v, v");
}

// Grouping turns an immediate vector into a run of registers unless it can read one
// immediate in place: the second source, which reaches one register pair, cannot read
// such a run past y, while the first source reads both pairs.
TEST_F(BlockLocalAllocationPassTest, AnImmediateVectorIsLoadedWhereARunCannotBeRead) {
  EXPECT_EQ(allocate({"167 t30.x = t1, v, v, v, v, v, #1, #2, #3, #4",
                      "167 t31.x = v, #5, #6, #7, #8, t30, v, v, v, v"}),
            "171 r7.0.xyz = v, #1, #2, #3, #4\n"
            "167 r7.0.x = t1, v, v, v, v, r7.0, v, v, v, v\n"
            "167 t31.x = v, #5, #6, #7, #8, r7.0, v, v, v, v");
}

TEST_F(BlockLocalAllocationPassTest, ReadersOfOneOperandShareItsLoad) {
  // An immediate vector with a hardware constant in it is loaded whole, once for both.
  // t32 is written in both channel groups: that definition counts one transfer more than
  // the block-local register saves, so t32 keeps the register the load has left free.
  EXPECT_EQ(allocate({"167 t30.x = t1, v, v, v, v, v, #1, r6.8, #3, #4",
                      "167 t31.x = t3, v, v, v, v, v, #1, r6.8, #3, #4",
                      "153 t32 = t30, v, v, v, v, t31, v, v, v, v"}),
            "171 r7.0.xyz = v, #1, r6.8, #3, #4\n"
            "167 t30.x = t1, v, v, v, v, r7.0, v, v, v, v\n"
            "167 t31.x = t3, v, v, v, v, r7.0, v, v, v, v\n"
            "153 r7.0 = t30, v, v, v, v, t31, v, v, v, v");
}

TEST_F(BlockLocalAllocationPassTest, AValueWrittenInOneChannelGroupLeavesItsBlockLocalRegister) {
  // The dot product's second source reaches one register pair: t1, read there past y,
  // lives in a block-local register. t30, written in x alone, needs none and keeps its
  // own register; t4 and t31 are written in both channel groups, which counts one
  // transfer more than a block-local register saves, so they keep the ones they were given.
  std::vector<HwInstruction*> p =
      vectorProgram({"171 t1 = r3.0, v, v, v, v", "171 t4 = r3.1, v, v, v, v",
                     "167 t30.x = t4, v, v, v, v, t1, v, v, v, v", "171 t31 = t30, v, v, v, v"});
  paramWords(p[3])[0] = 0x11A;
  runBlockLocalAllocation(state_, &VECTOR_BLOCK_LOCAL_VARIANT);
  EXPECT_EQ(block(),
            "171 r7.0 = r3.0, v, v, v, v\n171 r7.2 = r3.1, v, v, v, v\n"
            "167 t30.x = r7.2, v, v, v, v, r7.0, v, v, v, v\n171 r7.0 = t30, v, v, v, v");
}

// On a core without vector instructions the whole pass runs its own variant: t2,
// short-lived, takes a block-local register, and the moves to and from it become a
// combine and a masked move; t1, read past the block, keeps channel w in a partner
// temporary of its own (in channel x), which the pack that reads it past the block reads.
TEST_F(BlockLocalAllocationPassTest, TheScalarCoreRunsItsOwnVariantThroughItsRenumbering) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  std::vector<HwInstruction*> p = program({"1 t1:p = r3.0:p", "1 t2:p = t1:p", "1 r3.1:p = t2:p"});
  for (HwInstruction* inst : p) inst->liveMasks[0] = inst->writeMasks[0];
  HwInstruction* copy = build("119 r3.2.xyz:p = t1:p, #0:w");
  for (std::uint32_t w = 0; w < 6; ++w) paramWords(copy)[w] = COPY_FORM[w];
  HwInstruction* pack = build("74 r3.3.w:p = t1:p, #0:w");
  setPairedOperandWord(state_, pack, 0, 3);
  for (HwInstruction* inst : {copy, pack}) {
    inst->liveMasks[0] = inst->writeMasks[0];
    appendInstruction(state_, function["exit"], inst);
  }
  allocateBlockLocalRegisters(state_);
  // t1's own move split into x, y, z (into t42) and w, which now goes to its partner t43;
  // t1 is left with nothing of its own, and its readers read t42 and t43. The block-local
  // copy takes w from channel x of t43 through a combine.
  EXPECT_EQ(block(),
            "119 t42:p.xyz = r3.0:p, #0:w\n74 t43:p.x = r3.0:p, #0:w\n92 r7.0:p = t42:p, t43:p\n"
            "119 r3.1:p = r7.0:p, #0:w");
  EXPECT_EQ(testing::dumpInstruction(function["exit"]->firstInstruction), "119 r3.2:p.xyz = t42:p, #0:w");
  EXPECT_EQ(testing::dumpInstruction(function["exit"]->lastInstruction), "74 r3.3:p.w = t43:p, #0:w");
  EXPECT_EQ(getPairedOperandWord(state_, function["exit"]->lastInstruction, 0), 0u);
}

// The scalar core pairs a group of loads read by one masked move only on the retry: a
// copy of the move writes w of the result, keeping x, y, z from a new pending value, and
// both read the loaded registers directly, so that the loads go.
TEST_F(BlockLocalAllocationPassTest, TheScalarMarkerPairingWritesWApartOnTheRetry) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  std::vector<HwInstruction*> p = program({"258 t1:p = r3.0:p", "258 t2:p = r3.1:p", "119 t3:p = t1:p, t2:p",
                                           "1 t4:p = t1:p"});
  for (HwInstruction* inst : p) inst->liveMasks[0] = inst->writeMasks[0];
  BlockLocalBlockLists lists{};
  EXPECT_FALSE(SCALAR_BLOCK_LOCAL_VARIANT.tryMarkerPairing(state_, &context, &lists, p[2], 3, true));
  EXPECT_FALSE(SCALAR_BLOCK_LOCAL_VARIANT.tryMarkerPairing(state_, &context, &lists, p[3], 1, false));
  ASSERT_TRUE(SCALAR_BLOCK_LOCAL_VARIANT.tryMarkerPairing(state_, &context, &lists, p[2], 3, false));
  EXPECT_EQ(block(),
            "258 t1:p = r3.0:p\n258 t2:p = r3.1:p\n119 t40:p = r3.0:p, r3.1:p\n119 t3:p.w = r3.0:p, r3.1:p\n"
            "1 t4:p = t1:p");
  const HwInstruction* split = p[2]->blockNext;
  ASSERT_NE(split->preservedSources[0], nullptr);
  EXPECT_EQ(testing::dumpArgument(*split->preservedSources[0]), "t40:p");
  EXPECT_EQ(p[2]->liveMasks[0], 7u);
  EXPECT_EQ(split->liveMasks[0], 15u);
  ASSERT_NE(lists.firstPending, nullptr);
  EXPECT_EQ(lists.firstPending->chain, chain(40));
  releaseBlockLists(state_, &lists);
}

// The renumbering that ends the scalar core's allocation, one program per rule, each in a
// function of its own. In the expected blocks tA and tB are the first and second
// temporaries the renumbering makes. A join keeps none of the w it no longer holds.
TEST_F(BlockLocalAllocationPassTest, TheScalarRenumberingGivesChannelWARegisterOfItsOwn) {
  useCore(testing::TEST_CORE.featureWord0 & ~(1u << 27), testing::TEST_CORE.featureWord1);
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::uint32_t joinLive;
    const char* after;
  };
  const Case cases[] = {
      {"a value and a join live only in w move whole to their partners",
       {"74 t1.w:p = r3.0:p, #0:w", "3 t2:p = t1:p", "74 r3.1.w:p = t2:p, #0:w"}, 8,
       "74 tA:p.x = r3.0:p, #0:w\n3 tB:p = tA:p\n74 r3.1:p.w = tB:p, #0:w"},
      // (each program names temporaries of its own: every temporary has one definition)
      {"a join live in x, y, z and w gets a second join for the partners",
       {"119 t3.xyz:p = r3.0:p, #0:w", "74 t4.w:p = r3.0:p, #0:w", "3 t5:p = t4:p", "74 r3.1.w:p = t5:p, #0:w",
        "119 r3.2.xyz:p = t5:p, #0:w"},
       15,
       "119 t3:p.xyz = r3.0:p, #0:w\n74 tA:p.x = r3.0:p, #0:w\n3 t5:p.xyz = t3:p\n3 tB:p = tA:p\n"
       "74 r3.1:p.w = tB:p, #0:w\n119 r3.2:p.xyz = t5:p, #0:w"},
      {"a combine that reads nothing of its second source becomes a masked move",
       {"93 t6.xy:p = r3.0:p, r3.1:p", "119 r3.2.xy:p = t6:p, #0:w"}, 0,
       "119 t6:p.xy = r3.0:p, #0:w\n119 r3.2:p.xy = t6:p, #0:w"},
      {"a combine writing all four channels of a register writes w by a pack first",
       {"92 r3.2:p = r3.0:p, r3.1:p"}, 0, "74 r3.2:p.w = r3.1:p, #0:w\n119 r3.2:p.xyz = r3.0:p, #0:w"},
  };
  std::uint32_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    function = build.buildFunction("entry: exit; exit:", true, testing::numbered("r", ++count).c_str());
    std::vector<HwInstruction*> p = program(c.lines);
    HwInstruction* previous = nullptr;
    for (HwInstruction* inst : p) {
      inst->liveMasks[0] = inst->opcode == HwOpcode::JOIN ? c.joinLive : inst->writeMasks[0];
      if (inst->opcode == HwOpcode::PACKED_CHANNEL_MOVE) {
        setPairedOperandWord(state_, inst, 0, 3);
        // A pack of w into a temporary keeps x, y, z of the masked move before it.
        if (previous != nullptr && previous->opcode == HwOpcode::MASKED_MOVE &&
            inst->destinations[0].registerType == REG_TEMPORARY) {
          setPreservedSource(state_, inst, 0, &previous->destinations[0]);
          inst->liveMasks[0] = 15;
        }
      }
      if (inst->opcode == HwOpcode::MASKED_MOVE)
        for (std::uint32_t w = 0; w < 6; ++w) paramWords(inst)[w] = COPY_FORM[w];
      previous = inst;
    }
    const std::uint32_t first = newTemporary(state_) + 1;
    renumberScalarBlockLocalValues(state_);
    std::string expected = c.after;
    for (const auto& [name, number] : {std::pair{"tA", first}, std::pair{"tB", first + 1}})
      for (std::size_t at = expected.find(name); at != std::string::npos; at = expected.find(name))
        expected.replace(at, 2, "t" + std::to_string(number));
    EXPECT_EQ(block(), expected);
  }
}

}  // namespace
}  // namespace vorna
