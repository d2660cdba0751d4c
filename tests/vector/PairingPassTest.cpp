// The pairing pass over whole blocks on the scalar core: the block computes the same values
// afterwards, every group's values stay inside one contiguous stretch, and every result a
// dual still names leaves its internal register through a move.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "encoder/EncoderTestKit.h"
#include "encoder/InstructionConverter.h"
#include "machine/AllocatorServices.h"
#include "machine/HwOpcode.h"
#include "machine/ScalarCoreFixture.h"
#include "support/InternalError.h"
#include "vector/DualEvaluation.h"
#include "vector/pairing/PairingPass.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {
namespace {

class PairingPassTest : public testing::ScalarCoreTest {
protected:
  // `kept` temporaries are read after the block, so they must hold their values at its end.
  void setUpBlock(const std::vector<const char*>& lines, bool secondLayout = false,
                  std::uint32_t window = NO_PAIRING_DISTANCE_LIMIT, const std::vector<std::uint32_t>& kept = {}) {
    useSecondSlotLayout(secondLayout);
    useSecondaryRegisters(16);
    state_->descriptionParameterA = window;
    for (const char* line : lines) place(line);
    for (std::uint32_t t : kept) {
      const std::string line = "1 t" + std::to_string(t + 10) + " = t" + std::to_string(t);
      appendInstruction(state_, function_["exit"], build(line.c_str()));
    }
  }
  void clearBlock() {
    deleteAllInstructions(state_, block_);
    deleteAllInstructions(state_, function_["exit"]);
  }
  // Runs the block in its order over t1 to t9 and gives the temporaries it writes.
  std::map<std::uint32_t, double> run() {
    testing::DualValues values;
    for (std::uint32_t t = 1; t <= 9; ++t) values.temporaries[t] = 1 + 2 * t;
    // The register bound to 0.0 for the duals that add nothing to a product.
    std::uint32_t zeroType = 0, zero = 0;
    if (state_->allocatorServices->registerOfKey(state_, 0, &zeroType, &zero) != 0) values.temporaries[zero] = 0;
    std::map<std::uint32_t, double> written;
    for (const HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext) {
      if (inst->opcode == HwOpcode::MOVE) {
        values.write(inst->destinations[0], written, values.source(state_, inst, 0));
        continue;
      }
      if (inst->opcode == HwOpcode::OPCODE_11_UNNAMED) {
        const double a = values.source(state_, inst, 0);
        const double product = values.source(state_, inst, 1) * values.source(state_, inst, 2);
        values.write(inst->destinations[0], written, a * a + product);
        continue;
      }
      if (inst->opcode != DUAL_OPCODE) {
        values.write(inst->destinations[0], written, values.operation(state_, inst));
        continue;
      }
      values.runDual(state_, inst, written);
    }
    return written;
  }
  // Every dual instruction of the block converts into an encoder record that the core
  // without vector forms encodes without a report. (The single instructions around them
  // take their hardware forms only after allocation.)
  void expectEncoderTakesTheDuals() {
    const EncoderCore core = testing::scalarCore();
    for (const HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext) {
      if (inst->opcode != DUAL_OPCODE) continue;
      AsmInstruction record;
      AsmInstruction second;
      convertInstruction(state_, inst, record, second);
      testing::RecordingEncoder encoder;
      std::uint32_t code[4] = {};
      encodeInstruction(core, record, code, &code[2], 0, encoder.ctx);
      releasePendingBranches(encoder.ctx);
      EXPECT_EQ(encoder.reports, 0) << testing::dumpInstruction(inst, true);
    }
  }
  void expectPassLeftNoRecords() {
    EXPECT_EQ(block_->dependencyGraph, nullptr);
    for (const HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext) {
      EXPECT_EQ(inst->groupData, nullptr);
      if (inst->opcode != DUAL_OPCODE) continue;
      EXPECT_EQ(inst->destinations[DUAL_RESULT1].registerType, REG_NO_CHANNELS) << instructions();
      EXPECT_EQ(inst->destinations[DUAL_RESULT2].registerType, REG_NO_CHANNELS) << instructions();
    }
  }
};

TEST_F(PairingPassTest, BlocksKeepTheirValues) {
  struct Case {
    const char* name;
    std::vector<const char*> lines;
    std::vector<std::uint32_t> kept;
    std::uint32_t instructionsAfter;
    std::uint32_t dualsAfter = 1;
    // On the second slot layout only the pattern tables pair.
    std::uint32_t dualsOnSecondLayout = dualsAfter;
  };
  const Case cases[] = {
      // Nothing reads either result in the block and nothing can carry them: the dual is
      // split again rather than followed by two moves.
      {"two products read later", {"8 t20 = t1, t2", "8 t21 = t1, t3"}, {20, 21}, 2, 0},
      {"two products read in the block", {"8 t20 = t1, t2", "8 t21 = t1, t3", "11 t29 = t20, t21, t4"}, {29}, 2},
      {"a product and its multiply-add reader", {"8 t10 = t1, t2", "9 t20 = t1, t3, t10"}, {20}, 2, 1, 0},
      {"products fed by producers",
       {"6 t10 = t1, t2", "6 t11 = t3, t4", "8 t20 = t5, t10", "8 t21 = t11, t6"}, {20, 21}, 6, 1, 0},
      {"multiply-adds fed by producers",
       {"6 t10 = t1, t2", "6 t11 = t3, t4", "9 t20 = t5, t6, t10", "9 t21 = t7, t5, t11"}, {20, 21}, 6, 1, 0},
      {"a sum fed twice", {"6 t10 = t1, t2", "6 t20 = t10, t3", "6 t21 = t10, t4"}, {20, 21}, 4},
      {"a multiply-add, its reader and an unrelated multiply-add to finish",
       {"9 t10 = t1, t2, t3", "9 t20 = t3, t1, t10", "9 t22 = t4, t5, t6"}, {20, 22}, 3, 2, 0},
      {"unrelated work around a pair",
       {"6 t22 = t7, t8", "8 t20 = t1, t2", "11 t23 = t4, t5, t6", "8 t21 = t1, t3", "6 t24 = t22, t9",
        "6 t29 = t20, t21"},
       {23, 24, 29}, 4, 3},
      // Values already in internal registers stay there until read: the pair's own
      // internal-register results must not land inside those live ranges.
      {"a live range of internal register 0 around a pair",
       {"8 r7.0 = t1, t2", "8 t21 = t3, t4", "8 t22 = t3, t5", "6 t20 = r7.0, t6"}, {20, 21, 22}, 4, 0},
      {"overlapping live ranges of both internal registers around a pair",
       {"8 r7.0 = t1, t2", "8 t21 = t3, t4", "8 r7.1 = t1, t5", "8 t22 = t3, t5", "6 t20 = r7.0, r7.1",
        "6 t23 = t21, t22"},
       {20, 23}, 6, 1},
  };
  for (bool second : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (second ? ", second layout" : ""));
      setUpBlock(c.lines, second, NO_PAIRING_DISTANCE_LIMIT, c.kept);
      const auto before = run();
      pairInstructionsInBlock(state_, block_);
      SCOPED_TRACE(instructions());
      const auto after = run();
      for (std::uint32_t t : c.kept) EXPECT_EQ(after.count(t) ? after.at(t) : -1.0, before.at(t)) << "t" << t;
      EXPECT_EQ(count(DUAL_OPCODE), second ? c.dualsOnSecondLayout : c.dualsAfter);
      EXPECT_LE(count(), second && c.dualsOnSecondLayout == 0 ? c.lines.size() : c.instructionsAfter);
      expectPassLeftNoRecords();
      expectEncoderTakesTheDuals();
      clearBlock();
    }
  }
}

TEST_F(PairingPassTest, BlockWithoutPairsIsLeftAsItWas) {
  const std::vector<const char*> cases[] = {
      {"8 t20 = t1, t2", "11 t21 = t3, t4, t5"},
      {"8 t20 = t1, t2", "8 t21 = t20, t3"},
      {"1 t20 = t1"},
  };
  for (const auto& lines : cases) {
    setUpBlock(lines);
    const std::string before = instructions();
    pairInstructionsInBlock(state_, block_);
    EXPECT_EQ(instructions(), before);
    expectPassLeftNoRecords();
    clearBlock();
  }
}

TEST_F(PairingPassTest, LaterInstructionCarriesAResultOutOfItsInternalRegister) {
  // t20 is read after the block only; the sum after the pair can take it over on its way,
  // unless its own result leaves the block or it is predicated.
  struct Case {
    const char* sum;
    std::vector<std::uint32_t> kept;
    bool carried;
  };
  const Case cases[] = {
      {"6 t23 = t7, t8", {20, 22, 24}, true},
      {"6 t23 = t7, t8", {20, 22, 23, 24}, false},
      {"(p1) 6 t23 = t7, t8", {20, 22, 24}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sum) + (c.kept.size() == 4 ? ", read after the block" : ""));
    setUpBlock({"8 t20 = t1, t2", "8 t21 = t1, t3", "1 t22 = t21", c.sum, "6 t24 = t23, t9"}, false,
               NO_PAIRING_DISTANCE_LIMIT, c.kept);
    const auto before = run();
    pairInstructionsInBlock(state_, block_);
    SCOPED_TRACE(instructions());
    if (c.sum[0] != '(') {
      const auto after = run();
      for (std::uint32_t t : c.kept) EXPECT_EQ(after.count(t) ? after.at(t) : -1.0, before.at(t)) << "t" << t;
    }
    std::uint32_t movesOfT20 = 0;
    for (const HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext)
      movesOfT20 += inst->opcode == HwOpcode::MOVE && inst->destinations[0].registerNumber == 20 ? 1 : 0;
    EXPECT_EQ(movesOfT20, c.carried ? 0u : 1u);
    EXPECT_EQ(count(DUAL_OPCODE), c.carried ? 2u : 1u);
    expectPassLeftNoRecords();
    clearBlock();
  }
}

TEST_F(PairingPassTest, ReadOfAnInternalRegisterBeforeAnyDefinitionIsAnInternalError) {
  setUpBlock({"8 t20 = t1, t2", "6 t21 = r7.0, t3"});
  EXPECT_BACKEND_INTERNAL_ERROR(pairInstructionsInBlock(state_, block_));
}

TEST_F(PairingPassTest, ReorderWindowBoundsThePartnerSearch) {
  const std::vector<const char*> lines = {"8 t20 = t1, t2", "6 t22 = t4, t5", "11 t23 = t4, t5, t6",
                                          "8 t21 = t1, t3"};
  setUpBlock(lines, false, 2);
  pairInstructionsInBlock(state_, block_);
  EXPECT_EQ(count(DUAL_OPCODE), 0u) << instructions();
  clearBlock();
  setUpBlock(lines, false, 3);
  pairInstructionsInBlock(state_, block_);
  EXPECT_EQ(count(DUAL_OPCODE), 1u) << instructions();
}

TEST_F(PairingPassTest, ResultStillNamedLeavesItsInternalRegisterRightAfterTheDual) {
  // The two products pair; the second product is read in the block and reaches its reader
  // through internal register 1, the first is read after the block, and nothing later can
  // carry it, so it leaves internal register 0 through a move right after the dual.
  setUpBlock({"8 t20 = t1, t2", "8 t21 = t1, t3", "1 t22 = t21"}, false, NO_PAIRING_DISTANCE_LIMIT, {20, 22});
  const auto before = run();
  pairInstructionsInBlock(state_, block_);
  SCOPED_TRACE(instructions());
  const auto after = run();
  EXPECT_EQ(after.at(20), before.at(20));
  EXPECT_EQ(after.at(22), before.at(22));
  ASSERT_EQ(count(), 3u);
  const HwInstruction* dual = block_->firstInstruction;
  ASSERT_EQ(dual->opcode, DUAL_OPCODE);
  const HwInstruction* move = dual->blockNext;
  EXPECT_EQ(move->opcode, HwOpcode::MOVE);
  EXPECT_EQ(move->destinations[0].registerNumber, 20u);
  EXPECT_EQ(move->sources[0].registerType, REG_BLOCK_LOCAL);
  EXPECT_EQ(move->sources[0].registerNumber, 0u);
  EXPECT_EQ(move->blockNext->sources[0].registerType, REG_BLOCK_LOCAL);
  expectPassLeftNoRecords();
}

}  // namespace
}  // namespace vorna
