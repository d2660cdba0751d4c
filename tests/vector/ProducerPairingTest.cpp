// Pairing through internal-register producers, checked by running the block before and
// after: the paired results keep their values and the producers feed the dual through the
// internal registers.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "machine/DependencyGraph.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/ScalarCoreFixture.h"
#include "vector/DualEvaluation.h"
#include "vector/pairing/DualBuilding.h"
#include "vector/pairing/PairingRecords.h"
#include "vector/pairing/ProducerPairing.h"

namespace vorna {
namespace {

using testing::dumpInstruction;

class ProducerPairingTest : public testing::ScalarCoreTest {
protected:
  void TearDown() override {
    releasePairingContext(state_, &context_);
    ScalarCoreTest::TearDown();
  }
  // Places the lines, gives every instruction a pairing record and builds the graph.
  std::vector<HwInstruction*> setUpBlock(std::initializer_list<const char*> lines, bool secondLayout = false) {
    useSecondSlotLayout(secondLayout);
    std::vector<HwInstruction*> placed;
    for (const char* line : lines) placed.push_back(place(line));
    for (HwInstruction* inst : placed) attachPairingInfo(state_, inst);
    initPairingContext(state_, block_, &context_);
    graph_ = buildGraph();
    return placed;
  }
  // Runs the block over t1 to t8 and gives the temporaries it writes.
  std::map<std::uint32_t, double> run() {
    testing::DualValues values;
    for (std::uint32_t t = 1; t <= 8; ++t) values.temporaries[t] = 1 + 2 * t;
    std::map<std::uint32_t, double> written;
    for (const HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext) {
      if (inst->opcode == DUAL_OPCODE)
        values.runDual(state_, inst, written);
      else
        values.write(inst->destinations[0], written, values.operation(state_, inst));
    }
    return written;
  }
  std::uint32_t node(const HwInstruction* inst) const { return static_cast<std::uint32_t>(inst->dependencyNode); }
  std::int32_t groupOf(const HwInstruction* inst) { return requirePairingInfo(state_, inst)->group; }
  // The members of group g in list order, and its follower chain from the first member.
  std::string membersOf(std::uint32_t g) {
    std::string text;
    for (const HwInstruction* m = context_.groups[g].firstMember; m; m = requirePairingInfo(state_, m)->nextMember)
      text += std::to_string(m->opcode) + " ";
    return text;
  }
  HwInstruction* dualOf() {
    for (HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext)
      if (inst->opcode == DUAL_OPCODE) return inst;
    return nullptr;
  }

  PairingContext context_{};
  DependencyGraph* graph_ = nullptr;
};

TEST_F(ProducerPairingTest, ProductPairKeepsTheResults) {
  for (bool second : {false, true}) {
    SCOPED_TRACE(second ? "second layout" : "first layout");
    auto b = setUpBlock({"8 t10 = t1, t2", "8 t11 = t3, t4", "8 t20 = t5, t10", "8 t21 = t11, t6"}, second);
    const auto before = run();
    ASSERT_TRUE(pairProductsThroughProducers(state_, &context_, block_, b[2], b[3]));
    HwInstruction* dual = dualOf();
    ASSERT_NE(dual, nullptr);
    SCOPED_TRACE(instructions());
    const auto after = run();
    EXPECT_EQ(after.at(20), before.at(20));
    EXPECT_EQ(after.at(21), before.at(21));
    EXPECT_EQ(b[0]->destinations[0].registerType, REG_BLOCK_LOCAL);
    EXPECT_EQ(b[1]->destinations[0].registerType, REG_BLOCK_LOCAL);
    EXPECT_NE(b[0]->destinations[0].registerNumber, b[1]->destinations[0].registerNumber);
    // The producers come first in a new chain group, the second after the first.
    ASSERT_EQ(context_.groupCount, 1u);
    EXPECT_EQ(membersOf(0), "8 8 26 ");
    EXPECT_EQ(context_.groups[0].memberCount, 3u);
    EXPECT_EQ(requirePairingInfo(state_, b[0])->firstFollower, b[1]);
    EXPECT_EQ(requirePairingInfo(state_, b[1])->firstFollower, dual);
    EXPECT_TRUE(dependsOn(graph_, node(b[1]), node(b[0]), 1));
    for (HwInstruction* inst : {b[0], b[1], dual}) EXPECT_EQ(groupOf(inst), 0);
    releasePairingContext(state_, &context_);
    releaseBlockDependencyGraph(state_, block_);
    deleteAllInstructions(state_, block_);
  }
}

TEST_F(ProducerPairingTest, ProductPairNeedsProducersInOrder) {
  auto b = setUpBlock({"8 t10 = t1, t2", "8 t11 = t3, t4", "8 t20 = t5, t10", "8 t21 = t11, t6"});
  addDependency(state_, graph_, node(b[1]), node(b[0]));  // the first producer after the second
  EXPECT_FALSE(pairProductsThroughProducers(state_, &context_, block_, b[2], b[3]));
  EXPECT_EQ(dualOf(), nullptr);
  // Two products that square an operand are not paired here (the matcher skips them) and
  // each keeps its operands.
}

// Producers that cannot be rerouted to an internal register.
TEST_F(ProducerPairingTest, ProducersThatStay) {
  const char* cases[] = {
      "(p1) 8 t10 = t1, t2",              // predicated
      "8 t10.xy = t1, t2",                // a partial write
      "26 t10, _, _, _, _ = t1, t2, t3, v, v",  // a dual
  };
  for (const char* producer : cases) {
    SCOPED_TRACE(producer);
    auto b = setUpBlock({producer, "8 t11 = t3, t4", "8 t20 = t5, t10", "8 t21 = t11, t6"});
    std::uint32_t n = 0;
    HwInstruction* p = nullptr;
    EXPECT_FALSE(findInternalRegisterProducer(state_, &context_, block_, node(b[2]), b[2], node(b[3]), b[3],
                                              b[2]->sources[1], &n, &p));
    EXPECT_TRUE(findInternalRegisterProducer(state_, &context_, block_, node(b[3]), b[3], node(b[2]), b[2],
                                             b[3]->sources[0], &n, &p));
    EXPECT_EQ(p, b[1]);
    releasePairingContext(state_, &context_);
    releaseBlockDependencyGraph(state_, block_);
    deleteAllInstructions(state_, block_);
  }
  // A second reader, a half operand, or the partner itself as producer.
  auto b = setUpBlock({"8 t10 = t1, t2", "8 t11 = t3, t4", "8 t20 = t5, t10", "6 t21 = t10, t11", "8 t22 = t7:h, t8"});
  std::uint32_t n = 0;
  HwInstruction* p = nullptr;
  EXPECT_FALSE(findInternalRegisterProducer(state_, &context_, block_, node(b[2]), b[2], node(b[3]), b[3],
                                            b[2]->sources[1], &n, &p));
  EXPECT_FALSE(findInternalRegisterProducer(state_, &context_, block_, node(b[4]), b[4], node(b[3]), b[3],
                                            b[4]->sources[0], &n, &p));
  EXPECT_FALSE(findInternalRegisterProducer(state_, &context_, block_, node(b[3]), b[3], node(b[1]), b[1],
                                            b[3]->sources[1], &n, &p));
}

TEST_F(ProducerPairingTest, MultiplyAddPairKeepsTheResults) {
  struct Case {
    bool second;
    const char* x;
    const char* y;
    bool negateX, negateY;
    bool paired;
  };
  const Case cases[] = {
      {false, "9 t20 = t5, t6, t10", "9 t21 = t7, t5, t11", false, false, true},
      {true, "9 t20 = t5, t6, t10", "9 t21 = t7, t5, t11", false, false, true},
      {false, "9 t20 = t6, t5, t10", "9 t21 = t5, t7, t11", false, true, true},
      {true, "9 t20 = t6, t5, t10", "9 t21 = t5, t7, t11", true, true, true},
      // With the first layout a negated addend is never placed first, and X's goes nowhere.
      {false, "9 t20 = t6, t5, t10", "9 t21 = t5, t7, t11", true, false, false},
      // No common factor.
      {false, "9 t20 = t6, t5, t10", "9 t21 = t4, t7, t11", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.x) + " / " + c.y + (c.second ? " second layout" : ""));
    auto b = setUpBlock({"8 t10 = t1, t2", "8 t11 = t3, t4", c.x, c.y}, c.second);
    if (c.negateX) toggleSourceNegate(state_, b[2], 2);
    if (c.negateY) toggleSourceNegate(state_, b[3], 2);
    const auto before = run();
    ASSERT_EQ(pairMultiplyAddsThroughProducers(state_, &context_, block_, b[2], b[3]), c.paired);
    if (c.paired) {
      SCOPED_TRACE(instructions());
      const auto after = run();
      EXPECT_EQ(after.at(20), before.at(20));
      EXPECT_EQ(after.at(21), before.at(21));
      EXPECT_EQ(membersOf(0), "8 8 26 ");
      if (!c.second) {
        EXPECT_EQ(dualWords(dualOf())[DUAL_NEGATE_UNIT2_SECOND], 0u);
      }
    }
    releasePairingContext(state_, &context_);
    releaseBlockDependencyGraph(state_, block_);
    deleteAllInstructions(state_, block_);
  }
}

TEST_F(ProducerPairingTest, MultiplyAddWithProductKeepsTheResults) {
  struct Case {
    bool second;
    const char* producer;
    const char* m;
    const char* p;
    bool negate;
  };
  const Case cases[] = {
      {false, "8 t10 = t1, t2", "9 t20 = t5, t6, t10", "8 t21 = t7, t5", false},
      {true, "8 t10 = t1, t2", "9 t20 = t5, t6, t10", "8 t21 = t7, t5", false},
      // A negated addend: the product producer computes it negated, or word 11 negates it.
      {false, "8 t10 = t1, t2", "9 t20 = t5, t6, t10", "8 t21 = t7, t5", true},
      {true, "6 t10 = t1, t2", "9 t20 = t5, t6, t10", "8 t21 = t7, t5", true},
      // An addition cannot be negated by its producer: the other layout takes the pair.
      {false, "6 t10 = t1, t2", "9 t20 = t5, t6, t10", "8 t21 = t7, t5", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.producer) + " / " + c.m + (c.negate ? " negated" : "") + (c.second ? " second" : ""));
    auto b = setUpBlock({c.producer, c.m, c.p}, c.second);
    if (c.negate) toggleSourceNegate(state_, b[1], 2);
    const auto before = run();
    ASSERT_TRUE(pairMultiplyAddWithProduct(state_, &context_, block_, node(b[1]), b[1], node(b[2]), b[2]));
    SCOPED_TRACE(instructions());
    const auto after = run();
    EXPECT_EQ(after.at(20), before.at(20));
    EXPECT_EQ(after.at(21), before.at(21));
    EXPECT_EQ(membersOf(0), "" + std::to_string(b[0]->opcode) + " 26 ");
    releasePairingContext(state_, &context_);
    releaseBlockDependencyGraph(state_, block_);
    deleteAllInstructions(state_, block_);
  }
}

// A product that already writes internal register 1 as the first member of its group keeps
// that destination, and the dual takes its place after the new producer.
TEST_F(ProducerPairingTest, ProductWritingInternalRegisterOneKeepsIt) {
  auto b = setUpBlock({"8 t10 = t1, t2", "9 t20 = t5, t6, t10", "8 r7.1 = t7, t5", "6 t21 = r7.1, t8"});
  const std::uint32_t g = createPairingGroup(state_, &context_, CHAIN_GROUP);
  addPairingGroupMember(state_, &context_, g, b[2]);
  requirePairingInfo(state_, b[2])->group = static_cast<std::int32_t>(g);
  context_.groups[g].memberCount = 1;
  appendFollower(state_, b[2], b[3]);
  const auto before = run();
  ASSERT_TRUE(pairMultiplyAddWithProduct(state_, &context_, block_, node(b[1]), b[1], node(b[2]), b[2]));
  SCOPED_TRACE(instructions());
  HwInstruction* dual = dualOf();
  const auto after = run();
  EXPECT_EQ(after.at(20), before.at(20));
  EXPECT_EQ(after.at(21), before.at(21));
  EXPECT_EQ(dual->destinations[DUAL_RESULT2].registerType, REG_NO_CHANNELS);
  EXPECT_EQ(dual->destinations[DUAL_INTERNAL1_WRITE].registerType, REG_BLOCK_LOCAL);
  EXPECT_EQ(membersOf(g), "8 26 ");
  EXPECT_EQ(context_.groups[g].memberCount, 2u);
  EXPECT_EQ(context_.groups[g].lastMember, dual);
  EXPECT_EQ(requirePairingInfo(state_, dual)->firstFollower, b[3]);
  // With internal register 0 the product would need the other layout, which needs the
  // slots the other way round; a product with a previous member is never taken.
}

}  // namespace
}  // namespace vorna
