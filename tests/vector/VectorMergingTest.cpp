// Merging vector instructions of one opcode within a block: pairs with the same operands
// or one differing source become one instruction when the copy-back moves fold away.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>

#include "machine/BackendState.h"
#include "machine/VectorTestKit.h"
#include "vector/passes/VectorMerging.h"

namespace vorna {
namespace {

class VectorMergingTest : public testing::OneBlockVectorTest {
protected:
  void SetUp() override {
    OneBlockVectorTest::SetUp();
    state_->descriptionParameterA = 4;
  }
  HwInstruction* add(const std::string& line, std::initializer_list<const char*> swizzles, std::uint32_t live = 15,
                     const char* preserved = nullptr, std::initializer_list<std::uint32_t> formats = {}) {
    HwInstruction* inst = vec(line, swizzles, formats);
    inst->liveMasks[0] = live;
    return appendToEntry(inst, preserved);
  }
  std::string block() { return entryBlock(testing::appendLiveMask0); }
  void run() { mergeVectorInstructionsInBlock(state_, f_["entry"], nullptr); }
};

TEST_F(VectorMergingTest, SameOperandsShareOneInstruction) {
  add("155 t1.xy = t5, v, v, v, v, t6, v, v, v, v", {"xyxx", "xyxx"}, 3);
  add("155 t2.xy = t5, v, v, v, v, t6, v, v, v, v", {"zwxx", "zwxx"}, 3);
  add("155 t3 = t1, v, v, v, v, t2, v, v, v, v", {"xyxy", "xyxy"});
  run();
  // t2's channels go to z and w of t1; the copy-back move folds into the reader.
  EXPECT_EQ(block(),
            "155 t1 = t5, v, v, v, v, t6, v, v, v, v | xyzw/0 xyzw/0 live 15\n"
            "155 t3 = t1, v, v, v, v, t1, v, v, v, v | xyxy/0 zwzw/0 live 15\n");
}

TEST_F(VectorMergingTest, SuccessorKeepingTheResultMerges) {
  add("155 t1.xy = t5, v, v, v, v, t6, v, v, v, v", {"xyxx", "xyxx"}, 3);
  add("155 t2.zw = t5, v, v, v, v, t6, v, v, v, v", {"xxzw", "xxzw"}, 15, "t1");
  add("155 t3 = t2, v, v, v, v, t2, v, v, v, v", {"xyzw", "xyzw"});
  run();
  EXPECT_EQ(block(),
            "155 t1 = t5, v, v, v, v, t6, v, v, v, v | xyzw/0 xyzw/0 live 15\n"
            "155 t3 = t1, v, v, v, v, t1, v, v, v, v | xyzw/0 xyzw/0 live 15\n");
}

// The instruction merged with a waiting partner, and what then reads it, keep the place of
// the first one: the products that come after the sum in the block are made after it, not
// all ahead of it, where each would be held until the sum reached it.
TEST_F(VectorMergingTest, MergedInstructionKeepsItsPlaceAmongReadyOnes) {
  add("155 t1.xy = t5, v, v, v, v, t6, v, v, v, v", {"xyxx", "xyxx"}, 3);
  add("155 t2.zw = t5, v, v, v, v, t6, v, v, v, v", {"xxzw", "xxzw"}, 15, "t1");
  add("155 t3 = t2, v, v, v, v, t7, v, v, v, v", {"xyzw", "xyzw"});
  add("153 t10 = t20, v, v, v, v, t21, v, v, v, v", {"xyzw", "xyzw"});
  add("155 t4 = t3, v, v, v, v, t10, v, v, v, v", {"xyzw", "xyzw"});
  add("153 t11 = t22, v, v, v, v, t23, v, v, v, v", {"xyzw", "xyzw"});
  add("155 t8 = t4, v, v, v, v, t11, v, v, v, v", {"xyzw", "xyzw"});
  run();
  EXPECT_EQ(block(),
            "155 t1 = t5, v, v, v, v, t6, v, v, v, v | xyzw/0 xyzw/0 live 15\n"
            "155 t3 = t1, v, v, v, v, t7, v, v, v, v | xyzw/0 xyzw/0 live 15\n"
            "153 t10 = t20, v, v, v, v, t21, v, v, v, v | xyzw/0 xyzw/0 live 15\n"
            "155 t4 = t3, v, v, v, v, t10, v, v, v, v | xyzw/0 xyzw/0 live 15\n"
            "153 t11 = t22, v, v, v, v, t23, v, v, v, v | xyzw/0 xyzw/0 live 15\n"
            "155 t8 = t4, v, v, v, v, t11, v, v, v, v | xyzw/0 xyzw/0 live 15\n");
}

TEST_F(VectorMergingTest, PartnersWithinTheReorderWindow) {
  // The partner is offered only while its node lies at most four from the output
  // position: with three instructions between the two it is, with four it is not.
  for (int between : {3, 4}) {
    SCOPED_TRACE(between);
    TearDown();
    SetUp();
    add("155 t1.xy = t5, v, v, v, v, t6, v, v, v, v", {"xyxx", "xyxx"}, 3);
    for (int i = 0; i < between; ++i)
      add("153 t" + std::to_string(10 + i) + " = t" + std::to_string(20 + 2 * i) + ", v, v, v, v, t" +
              std::to_string(21 + 2 * i) + ", v, v, v, v",
          {"xyzw", "xyzw"});
    add("155 t2.xy = t5, v, v, v, v, t6, v, v, v, v", {"zwxx", "zwxx"}, 3);
    add("155 t3 = t1, v, v, v, v, t2, v, v, v, v", {"xyxy", "xyxy"});
    const std::string before = block();
    run();
    const std::string after = block();
    if (between == 3) {
      EXPECT_EQ(after.find("155 t2"), std::string::npos) << after;
      EXPECT_NE(after.find("155 t1 = t5, v, v, v, v, t6, v, v, v, v | xyzw/0 xyzw/0 live 15"), std::string::npos);
      EXPECT_NE(after.find("155 t3 = t1, v, v, v, v, t1, v, v, v, v | xyxy/0 zwzw/0"), std::string::npos);
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

TEST_F(VectorMergingTest, PairsLeftAlone) {
  struct Case {
    const char* why;
    const char* first;
    const char* firstSwizzle;
    std::uint32_t firstLive;
    const char* second;
  };
  const Case cases[] = {
      // t7 and t5 would have to be gathered into one register by a move that neither
      // folds away nor goes to an update program.
      {"gathering costs a move", "155 t1.xy = t5, v, v, v, v, t6, v, v, v, v", "xyxx", 3,
       "155 t2.xy = t7, v, v, v, v, t6, v, v, v, v"},
      {"five channels", "155 t1.xyz = t5, v, v, v, v, t6, v, v, v, v", "xyzx", 7,
       "155 t2.xy = t5, v, v, v, v, t6, v, v, v, v"},
      {"other opcode", "153 t1.xy = t5, v, v, v, v, t6, v, v, v, v", "xyxx", 3,
       "155 t2.xy = t5, v, v, v, v, t6, v, v, v, v"},
      // The comparison matches the operands by exchanging the second's sources; refused,
      // the pair keeps them as they were.
      {"exchanged operands, five channels", "155 t1.xyz = t5, v, v, v, v, t6, v, v, v, v", "xyzx", 7,
       "155 t2.xy = t6, v, v, v, v, t5, v, v, v, v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TearDown();
    SetUp();
    add(c.first, {c.firstSwizzle, c.firstSwizzle}, c.firstLive);
    add(c.second, {"zwxx", "zwxx"}, 3);
    add("155 t3 = t1, v, v, v, v, t2, v, v, v, v", {"xyxy", "xyxy"});
    const std::string before = block();
    run();
    EXPECT_EQ(block(), before);
  }
}

// Pairs whose merged result would make one register hold values that live apart: the
// moves fold away, but the allocator would pay in copies.
TEST_F(VectorMergingTest, ValuesLivingApartKeepTheirRegisters) {
  const std::function<void()> cases[] = {
      // Each result has a reader of its own.
      [&] {
        add("155 t1.xy = t5, v, v, v, v, t6, v, v, v, v", {"xyxx", "xyxx"}, 3);
        add("155 t2.xy = t5, v, v, v, v, t6, v, v, v, v", {"zwxx", "zwxx"}, 3);
        add("155 t3 = t1, v, v, v, v, t1, v, v, v, v", {"xyxy", "xyxy"});
        add("155 t4 = t2, v, v, v, v, t2, v, v, v, v", {"xyxy", "xyxy"});
      },
      // t7 would be gathered beside t5 by making its definer write into t5's register.
      [&] {
        add("153 t7.xy = t8, v, v, v, v, t9, v, v, v, v", {"xyxx", "xyxx"}, 3);
        add("155 t1.xy = t5, v, v, v, v, t6, v, v, v, v", {"xyxx", "xyxx"}, 3);
        add("155 t2.xy = t7, v, v, v, v, t6, v, v, v, v", {"xyxx", "zwxx"}, 3);
        add("155 t3 = t1, v, v, v, v, t2, v, v, v, v", {"xyxy", "xyxy"});
      },
      // Two 16-bit pairs would fill both registers of one pair.
      [&] {
        add("155 t1.xy:h = t5:h, v, v, v, v, t6:h, v, v, v, v", {"xyxx", "xyxx"}, 3, nullptr, {1, 1});
        add("155 t2.xy:h = t5:h, v, v, v, v, t6:h, v, v, v, v", {"zwxx", "zwxx"}, 3, nullptr, {1, 1});
        add("155 t3:h = t1:h, v, v, v, v, t2:h, v, v, v, v", {"xyxy", "xyxy"}, 15, nullptr, {1, 1});
      },
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    TearDown();
    SetUp();
    cases[i]();
    const std::string before = block();
    run();
    EXPECT_EQ(block(), before);
  }
}

// Two 16-bit results that fit into one register of the pair still merge.
TEST_F(VectorMergingTest, HalfResultsWithinOneRegisterMerge) {
  add("155 t1.x:h = t5:h, v, v, v, v, t6:h, v, v, v, v", {"xxxx", "xxxx"}, 1, nullptr, {1, 1});
  add("155 t2.x:h = t5:h, v, v, v, v, t6:h, v, v, v, v", {"yxxx", "yxxx"}, 1, nullptr, {1, 1});
  add("155 t3:h = t1:h, v, v, v, v, t2:h, v, v, v, v", {"xxxx", "xxxx"}, 15, nullptr, {1, 1});
  run();
  EXPECT_EQ(block().find("155 t2"), std::string::npos) << block();
}

TEST_F(VectorMergingTest, BlocksOfTheUpdateProgramAreLeftAlone) {
  state_->secondaryUpdateFunction = owningFunction(f_["entry"]);
  add("155 t1.xy = t5, v, v, v, v, t6, v, v, v, v", {"xyxx", "xyxx"}, 3);
  add("155 t2.xy = t5, v, v, v, v, t6, v, v, v, v", {"zwxx", "zwxx"}, 3);
  add("155 t3 = t1, v, v, v, v, t2, v, v, v, v", {"xyxy", "xyxy"});
  const std::string before = block();
  run();
  EXPECT_EQ(block(), before);
}

// After the blocks, a four-predicate comparison whose predicates are read one at a time
// becomes one comparison per live predicate; one read per channel keeps its form.
TEST_F(VectorMergingTest, ComparisonsReadPerChannelKeepTheirFourPredicates) {
  for (bool perChannel : {false, true}) {
    SCOPED_TRACE(perChannel);
    TearDown();
    SetUp();
    HwInstruction* test = vec("183 p1, p2, _, _ = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "xyzw"});
    paramWords(test)[VP_FORM] = 2;
    paramWords(test)[VP_INNER_OPCODE] = 155;
    paramWords(test)[VP_COMPARISON] = 2;
    for (std::uint32_t d = 0; d < 4; ++d) test->liveMasks[d] = test->writeMasks[d] = d < 2 ? 15 : 0;
    appendToEntry(test);
    if (perChannel) {
      add("(p1,p1,p2,p2) 171 r1.4 = t7, v, v, v, v", {"xyzw"});
    } else {
      add("(p1) 171 r1.4 = t7, v, v, v, v", {"xyzw"});
      add("(p2) 171 r1.5 = t8, v, v, v, v", {"xyzw"});
    }
    mergeVectorInstructionsInBlocks(state_);
    std::uint32_t fourPredicate = 0, replicated = 0;
    for (const HwInstruction* i = f_["entry"]->firstInstruction; i != nullptr; i = i->blockNext)
      if (i->opcode == HwOpcode::VECTOR_TEST) ++(paramWords(i)[VP_FORM] == 2 ? fourPredicate : replicated);
    EXPECT_EQ(fourPredicate, perChannel ? 1u : 0u) << block();
    EXPECT_EQ(replicated, perChannel ? 0u : 2u) << block();
  }
}

TEST_F(VectorMergingTest, FourPredicateComparisonSplitsIntoOnePerLivePredicate) {
  HwInstruction* test = vec("183 p1, p2, _, p3 = t5, v, v, v, v, t6, v, v, v, v", {"xyzw", "wzyx"});
  paramWords(test)[VP_FORM] = 2;
  for (std::uint32_t d = 0; d < 4; ++d) test->liveMasks[d] = test->writeMasks[d] = d == 2 ? 0 : 15;
  appendToEntry(test);
  splitFourPredicateComparison(state_, test);
  // Each copy goes right after the original, so they come out last destination first;
  // channel x of each swizzle selects what the destination compared.
  EXPECT_EQ(block(),
            "183 p3, _., _., _. = t5, v, v, v, v, t6, v, v, v, v | wyzw/0 xyzw/0 live 15\n"
            "183 p2, _., _., _. = t5, v, v, v, v, t6, v, v, v, v | yyzw/0 zyzw/0 live 15\n"
            "183 p1, _., _., _. = t5, v, v, v, v, t6, v, v, v, v | xyzw/0 wyzw/0 live 15\n");
  for (const HwInstruction* i = f_["entry"]->firstInstruction; i; i = i->blockNext)
    EXPECT_EQ(paramWords(i)[VP_FORM], 1u);
}

TEST_F(VectorMergingTest, FourPredicateComparisonsPackTheirLivePredicates) {
  auto comparison = [&](const char* line, std::initializer_list<std::uint32_t> live) {
    HwInstruction* test = vec(line, {"xyzw", "xyzw"});
    paramWords(test)[VP_FORM] = 2;
    paramWords(test)[VP_INNER_OPCODE] = 155;
    paramWords(test)[VP_COMPARISON] = 2;
    std::uint32_t d = 0;
    for (std::uint32_t l : live) {
      test->liveMasks[d] = test->writeMasks[d] = l;
      ++d;
    }
    return appendToEntry(test);
  };
  comparison("183 p1, p2, _, _ = t5, v, v, v, v, t6, v, v, v, v", {15, 15, 0, 0});
  comparison("183 p3, _, _, _ = t5, v, v, v, v, t7, v, v, v, v", {15, 0, 0, 0});
  run();
  // A's p1 and p2 keep slots x and y, B's p3 follows in z, and w gets a new predicate. B
  // compares against t7, which a gathering move puts into the free channel z of a copy of
  // t6.
  EXPECT_EQ(block(),
            "171 t30.z = t7, v, v, v, v | xyxw/0 live 7 <- t6\n"
            "183 p1, p2, p3, p4. = t5, v, v, v, v, t30, v, v, v, v | xyxw/0 xyzw/0 live 15\n");
  HwInstruction* merged = f_["entry"]->lastInstruction;
  EXPECT_EQ(paramWords(merged)[VP_FORM], 2u);
  EXPECT_EQ(merged->destinations[3].registerType, static_cast<std::uint32_t>(REG_PREDICATE));
}

}  // namespace
}  // namespace vorna
