// Repeated scalar chains on the scalar core: a product with the multiply-adds accumulating
// into it, and a run of accumulating dual instructions, each become one repeated
// instruction when the registers they read advance regularly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/HwOpcode.h"
#include "machine/HwPredicates.h"
#include "machine/ScalarCoreFixture.h"
#include "vector/late/HardwareForms.h"
#include "vector/late/RepeatedScalarChains.h"
#include "vector/pairing/DualUnitFlags.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {
namespace {

class RepeatedScalarChainsTest : public testing::ScalarCoreTest {
protected:
  void placeAll(const std::vector<const char*>& lines) {
    for (const char* line : lines) place(line);
  }
  std::uint32_t formChain() {
    HwInstruction* next = nullptr;
    return formMultiplyChain(state_, block_, block_->firstInstruction, &next);
  }
  std::string sourceNumbers(const HwInstruction* inst, std::uint32_t count) const {
    std::string out;
    for (std::uint32_t i = 0; i < count; ++i)
      out += (i ? " " : "") + std::to_string(inst->sources[i].registerNumber);
    return out;
  }
  HwInstruction* placeDual(const char* line, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> words) {
    HwInstruction* dual = place(line);
    for (auto [word, value] : words) dualWords(dual)[word] = value;
    recomputeDualUnitFlags(state_, dual);
    return dual;
  }
};

TEST_F(RepeatedScalarChainsTest, RepeatableLengthTakesTheBetterRunOfEachOperand) {
  struct Case {
    std::vector<std::int32_t> positions;  // operand-major
    std::uint32_t operands;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {{10, 11, 12, 13, 20, 21, 22, 23}, 2, 4},  // both advance by one
      {{10, 12, 14, 15}, 1, 3},                  // the stride breaks at the fourth
      {{3, 1, 0, 2}, 1, 4},                      // no stride, but a window of four
      {{0, 1, 2, 3, 4, 5}, 1, 6},
      {{0, 40, 80}, 1, 1},  // a stride of 40 and a spread above three
      {{5, 7}, 1, 2},       // two members always advance
      {{0, 31}, 1, 2},
      {{0, 32}, 1, 1},
  };
  for (const Case& c : cases) {
    const std::uint32_t members = static_cast<std::uint32_t>(c.positions.size()) / c.operands;
    std::vector<std::int32_t> smallest(c.operands);
    for (std::uint32_t j = 0; j < c.operands; ++j) {
      smallest[j] = c.positions[j * members];
      for (std::uint32_t i = 0; i < members; ++i) smallest[j] = std::min(smallest[j], c.positions[j * members + i]);
    }
    EXPECT_EQ(getRepeatableLength(c.operands, c.positions.data(), smallest.data(), members), c.expected)
        << ::testing::PrintToString(c.positions);
  }
}

TEST_F(RepeatedScalarChainsTest, ProductAndItsMultiplyAddsBecomeOneRepeatedProduct) {
  placeAll({"8 t30 = r2.10, t20", "9 t31 = r2.11, t21, t30", "9 t32 = t22, r2.12, t31", "9 t33 = r2.13, t23, t32"});
  ASSERT_EQ(formChain(), 1u);
  SCOPED_TRACE(instructions());
  const HwInstruction* chain = block_->firstInstruction;
  ASSERT_EQ(chain->blockNext, nullptr);
  EXPECT_EQ(chain->opcode, HwOpcode::OPCODE_13_UNNAMED);
  EXPECT_EQ(paramWords(chain)[0], 4u);
  // The third member reads its operands crossed; they go back in the chain's order.
  EXPECT_EQ(sourceNumbers(chain, 8), "10 20 11 21 12 22 13 23");
  EXPECT_EQ(chain->destinations[0].registerNumber, 33u);
}

TEST_F(RepeatedScalarChainsTest, ChainsLeftAloneOrCut) {
  // A stride of 40 with a spread above three.
  placeAll({"8 t30 = r2.0, r2.100", "9 t31 = r2.40, r2.101, t30", "9 t32 = r2.80, r2.102, t31"});
  EXPECT_EQ(formChain(), 0u);
  deleteAllInstructions(state_, block_);
  // No multiply-add follows.
  placeAll({"8 t30 = t10, t20", "6 t31 = t11, t30"});
  EXPECT_EQ(formChain(), 0u);
  deleteAllInstructions(state_, block_);
  // The second accumulator is read again: the chain ends before its reader.
  placeAll({"8 t30 = t10, t20", "9 t31 = t11, t21, t30", "9 t32 = t12, t22, t31", "6 t34 = t31, t1"});
  ASSERT_EQ(formChain(), 1u);
  SCOPED_TRACE(instructions());
  const HwInstruction* chain = block_->firstInstruction;
  EXPECT_EQ(paramWords(chain)[0], 2u);
  EXPECT_EQ(chain->destinations[0].registerNumber, 31u);
  ASSERT_NE(chain->blockNext, nullptr);
  EXPECT_EQ(chain->blockNext->opcode, HwOpcode::MULTIPLY_ADD);
}

TEST_F(RepeatedScalarChainsTest, LoweringFormsTheChainOnlyWithoutVectorForms) {
  const std::vector<const char*> lines = {"8 t30 = t10, t20", "9 t31 = t11, t21, t30"};
  placeAll(lines);
  lowerToHardwareForms(state_, block_, nullptr);
  EXPECT_EQ(block_->firstInstruction->opcode, HwOpcode::OPCODE_13_UNNAMED) << instructions();
  deleteAllInstructions(state_, block_);
  useCore(testing::SCALAR_CORE_FEATURE_WORD0 | CORE_FEATURE_VECTOR, testing::SCALAR_CORE_FEATURE_WORD1);
  placeAll(lines);
  lowerToHardwareForms(state_, block_, nullptr);
  for (const HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext)
    EXPECT_NE(inst->opcode, HwOpcode::OPCODE_13_UNNAMED) << instructions();
}

TEST_F(RepeatedScalarChainsTest, AccumulatingDualRunBecomesOneRepeatedInstruction) {
  // Two products into the internal registers, one step adding two more products, and a
  // last step giving the sum of unit 2 and keeping unit 3's in internal register 1.
  placeDual("26 t5, t6, t7, r7.0, r7.1 = t10, t20, t30, v, v",
            {{1, 4}, {2, 5}, {7, 6}, {8, 7}, {9, 6}, {10, 8}, {13, 1}, {20, 1}, {21, 1}});
  placeDual("26 t8, t6, t7, r7.0, r7.1 = t11, t21, t31, r7.0, r7.1",
            {{1, 2}, {2, 3}, {3, 4}, {4, 0}, {5, 1}, {6, 5}, {7, 6}, {8, 7}, {9, 6}, {10, 8}, {13, 1}, {20, 1}, {21, 1}});
  placeDual("26 t9, _, _, _, r7.1 = t12, t22, t32, r7.0, r7.1",
            {{0, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {5, 1}, {6, 5}, {7, 6}, {8, 7}, {9, 6}, {10, 8}, {21, 1}});
  HwInstruction* next = nullptr;
  ASSERT_EQ(formRepeatedOpcode26(state_, block_, block_->firstInstruction, &next), 1u) << instructions();
  SCOPED_TRACE(instructions());
  const HwInstruction* run = block_->firstInstruction;
  ASSERT_EQ(run->blockNext, nullptr);
  EXPECT_EQ(run->opcode, HwOpcode::OPCODE_15_UNNAMED);
  EXPECT_EQ(paramWords(run)[0], 3u);
  EXPECT_EQ(sourceNumbers(run, 9), "10 20 30 11 21 31 12 22 32");
  EXPECT_EQ(run->destinations[0].registerNumber, 9u);
  EXPECT_EQ(run->destinations[1].registerType, REG_BLOCK_LOCAL);
  EXPECT_EQ(run->destinations[1].registerNumber, 1u);
  EXPECT_EQ(run->liveMasks[1], 15u);
}

}  // namespace
}  // namespace vorna
