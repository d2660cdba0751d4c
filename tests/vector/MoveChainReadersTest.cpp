// Splitting the only reader of a vector assembled by a chain of moves.
#include <gtest/gtest.h>

#include "machine/VectorTestKit.h"
#include "vector/passes/MoveChainReaders.h"

namespace vorna {
namespace {

class MoveChainReadersTest : public testing::OneBlockVectorTest {
protected:
  HwInstruction* add(const std::string& line, std::initializer_list<const char*> swizzles,
                     const char* preserved = nullptr, std::uint32_t live = 15) {
    HwInstruction* inst = vec(line, swizzles);
    inst->liveMasks[0] = live;
    return appendToEntry(inst, preserved);
  }
  // t1.x = t5.x; t2.y = t6.x (keeps t1); t3.z = t7.x (keeps t2); t4.w = t8.x (keeps t3).
  void buildChain(bool firstKeepsOlder) {
    add("171 t1.x = t5, v, v, v, v", {"xxxx"}, firstKeepsOlder ? "t9" : nullptr);
    add("171 t2.y = t6, v, v, v, v", {"xxxx"}, "t1");
    add("171 t3.z = t7, v, v, v, v", {"xxxx"}, "t2");
    add("171 t4.w = t8, v, v, v, v", {"xxxx"}, "t3");
  }
  std::string block() { return entryBlock(); }
};

TEST_F(MoveChainReadersTest, TheReaderIsSplitPerChannelInOrder) {
  buildChain(false);
  add("155 t10 = t4, v, v, v, v, t11, v, v, v, v", {"xyzw", "xyzw"});
  add("171 t12 = t10, v, v, v, v", {"xyzw"});
  splitMoveChainReaders(state_);
  // Each piece reads its moved value directly and the moves are gone.
  const std::string text = block();
  EXPECT_EQ(text.find("t4"), std::string::npos) << text;
  EXPECT_NE(text.find("155 t"), std::string::npos) << text;
  std::size_t pieces = 0;
  for (std::size_t at = text.find("155 "); at != std::string::npos; at = text.find("155 ", at + 1)) ++pieces;
  EXPECT_EQ(pieces, 4u) << text;
}

TEST_F(MoveChainReadersTest, AReaderOfTwoChannelsGivesTwoPieces) {
  buildChain(true);
  add("155 t10.xz = t4, v, v, v, v, t11, v, v, v, v", {"xyzw", "xyzw"}, nullptr, 5);
  add("171 t12.xz = t10, v, v, v, v", {"xyzw"}, nullptr, 5);
  splitMoveChainReaders(state_);
  const std::string text = block();
  std::size_t pieces = 0;
  for (std::size_t at = text.find("155 "); at != std::string::npos; at = text.find("155 ", at + 1)) ++pieces;
  EXPECT_EQ(pieces, 2u) << text;
}

// A four-predicate comparison reading the vector becomes one comparison per live predicate.
TEST_F(MoveChainReadersTest, FourPredicateComparisonSplitsByItsPredicates) {
  buildChain(true);
  HwInstruction* test = add("183 p1, _, p2, _ = t4, v, v, v, v, t11, v, v, v, v", {"xyzw", "xyzw"});
  std::uint32_t* p = vectorParams(state_, test);
  p[VP_INNER_OPCODE] = HwOpcode::VECTOR_ADD;
  p[VP_COMPARISON] = 2;
  p[VP_FORM] = 2;
  for (std::uint32_t d = 0; d < 4; ++d) test->liveMasks[d] = test->writeMasks[d] = d % 2 == 0 ? 15 : 0;
  splitMoveChainReaders(state_);
  std::uint32_t comparisons = 0;
  for (const HwInstruction* i = f_["entry"]->firstInstruction; i != nullptr; i = i->blockNext) {
    if (i->opcode != HwOpcode::VECTOR_TEST) continue;
    ++comparisons;
    EXPECT_EQ(vectorParams(state_, i)[VP_FORM], 1u);
    EXPECT_EQ(i->destinations[0].registerType, REG_PREDICATE);
  }
  EXPECT_EQ(comparisons, 2u) << block();
}

TEST_F(MoveChainReadersTest, ReadersLeftAlone) {
  struct Case {
    const char* why;
    bool firstKeepsOlder;
    const char* reader;
    const char* secondReader;
  };
  const Case cases[] = {
      // The t2-t3-t4 moves end a chain of three whose first keeps t1 only when t1's move
      // keeps an older value too; with three moves from a fresh start the chain is short.
      {"short chain", false, "155 t10.x = t3, v, v, v, v, t11, v, v, v, v", nullptr},
      {"second reader", true, "155 t10 = t4, v, v, v, v, t11, v, v, v, v", "171 t13 = t4, v, v, v, v"},
      {"read as a preserved source", true, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TearDown();
    SetUp();
    buildChain(c.firstKeepsOlder);
    if (c.reader) add(c.reader, {"xyzw", "xyzw"});
    else add("155 t10.x = t11, v, v, v, v, t11, v, v, v, v", {"xxxx", "xxxx"}, "t4");
    if (c.secondReader) add(c.secondReader, {"xyzw"});
    add("171 t12 = t10, v, v, v, v", {"xyzw"});
    const std::string before = block();
    splitMoveChainReaders(state_);
    EXPECT_EQ(block(), before);
  }
}

}  // namespace
}  // namespace vorna
