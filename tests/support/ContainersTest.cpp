// Growth of inline vectors and the module-memory container aliases.
#include <gtest/gtest.h>

#include <cstring>

#include "support/Containers.h"
#include "support/CountingAllocator.h"
#include "support/InlineVector.h"

namespace vorna {
namespace {

using testing::CountingAllocator;

// The tests compare allocation counts with exact numbers such as 0 and 1, so they rely on the
// fixture starting each test with fresh counts.
class ContainersTest : public testing::RuntimeTest {};

// Sixteen bytes, the size of a diagnostic argument.
struct Argument {
  std::uint32_t kind;
  // Fills the gap that the 8-byte alignment of value would leave anyway: 4 + 4 + 8 = 16 bytes.
  std::uint32_t pad;
  std::uint64_t value;
};

// allocateMemory asks the client for four bytes beyond each request.
constexpr std::size_t CLIENT_SLACK = 4;

TEST_F(ContainersTest, SixtyFifthByteMovesTextToA128ByteBlock) {
  {
    // The inner block destroys the text before the count of frees is checked at the end.
    InlineByteVector text;
    for (int i = 0; i < 64; ++i) text.push_back(static_cast<char>('a' + i % 26));
    EXPECT_TRUE(text.isInline());
    // The first 64 bytes fit inside the object, so the client has not been asked for memory yet.
    EXPECT_EQ(CountingAllocator::counts().allocations, 0);

    text.push_back('!');
    EXPECT_FALSE(text.isInline());
    EXPECT_EQ(text.capacity(), 128u);
    EXPECT_EQ(CountingAllocator::counts().allocations, 1);
    // The client sees 128 + 4 = 132 bytes, while capacity() reports only the 128 usable ones.
    EXPECT_EQ(CountingAllocator::counts().lastRequest, 128 + CLIENT_SLACK);
    ASSERT_EQ(text.size(), 65u);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(text[i], static_cast<char>('a' + i % 26)) << i;
    EXPECT_EQ(text[64], '!');
    // The rest of a new block is zero (fresh client memory is poisoned in tests).
    for (std::size_t i = 65; i < 128; ++i) EXPECT_EQ(text.data()[i], 0) << i;
  }
  EXPECT_EQ(CountingAllocator::counts().frees, 1);
}

TEST_F(ContainersTest, FifthArgumentMovesToRoomForEight) {
  InlineVector<Argument, 4> arguments;
  for (std::uint32_t i = 0; i < 5; ++i) arguments.push_back({i, 0, 100u + i});
  EXPECT_EQ(arguments.capacity(), 8u);
  EXPECT_EQ(CountingAllocator::counts().allocations, 1);
  // Four inline slots double to eight, so the request is 8 * 16 + 4 = 132 bytes.
  EXPECT_EQ(CountingAllocator::counts().lastRequest, 8 * sizeof(Argument) + CLIENT_SLACK);
  for (std::uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(arguments[i].kind, i);
    EXPECT_EQ(arguments[i].value, 100u + i);
  }
}

TEST_F(ContainersTest, GrowTakesTheLargerOfTwiceTheCapacityAndTheRequest) {
  struct Case {
    std::size_t requested;
    std::size_t capacity;
  } cases[] = {{0, 8}, {5, 8}, {8, 8}, {9, 9}, {20, 20}};
  // From a capacity of 4, requests up to 8 give 8. Larger ones are taken exactly and not rounded
  // up: 9 gives 9, and 20 asks the client for 20 * 16 + 4 = 324 bytes.
  for (const Case& c : cases) {
    InlineVector<Argument, 4> arguments;
    arguments.push_back({7, 0, 70});
    arguments.grow(c.requested);
    EXPECT_EQ(arguments.capacity(), c.capacity) << c.requested;
    EXPECT_EQ(CountingAllocator::counts().lastRequest, c.capacity * sizeof(Argument) + CLIENT_SLACK);
    ASSERT_EQ(arguments.size(), 1u);
    EXPECT_EQ(arguments[0].value, 70u);
  }
  // A grown vector that grows again returns its previous block.
  {
    InlineVector<Argument, 4> arguments;
    // Asking for 0 still doubles, so the two calls go from 4 to 8 to 16. One block more than at
    // the start means that the block of 8 was given back.
    arguments.grow(0);
    arguments.grow(0);
    EXPECT_EQ(arguments.capacity(), 16u);
    EXPECT_EQ(CountingAllocator::counts().blocksOut, countsAtStart_.blocksOut + 1);
  }
}

// A copy of up to 64 bytes stays inline. A longer one gets the larger of 128 and its length, so 70
// gives 128 and 200 gives exactly 200.
TEST_F(ContainersTest, CopyOfLongTextTakesAtLeast128Bytes) {
  struct Case {
    std::size_t length;
    std::size_t capacity;
  } cases[] = {{10, 64}, {64, 64}, {70, 128}, {200, 200}};
  char source[200];
  for (std::size_t i = 0; i < sizeof source; ++i) source[i] = static_cast<char>('0' + i % 10);
  for (const Case& c : cases) {
    InlineByteVector from;
    from.append(source, source + c.length);
    InlineByteVector to(from);
    EXPECT_EQ(to.capacity(), c.capacity) << c.length;
    ASSERT_EQ(to.size(), c.length);
    EXPECT_EQ(std::memcmp(to.data(), source, c.length), 0);
  }
}

TEST_F(ContainersTest, AliasesTakeModuleMemoryOnly) {
  // Taken before any container exists and compared after all of them are gone, so one call to the
  // global operator new in between, even during destruction, would show.
  std::int64_t newBefore = testing::globalNewCount();
  {
    Vector<int> numbers;
    for (int i = 0; i < 100; ++i) numbers.push_back(i);
    Map<int, int> squares;
    Set<int> seen;
    MultiMap<int, int> pairs;
    List<int> list;
    Deque<int> deque;
    UnorderedMap<int, int> lookup;
    for (int i = 0; i < 10; ++i) {
      squares[i] = i * i;
      seen.insert(i);
      // The keys alternate between 0 and 1, so ten entries leave five under key 1.
      pairs.emplace(i % 2, i);
      list.push_back(i);
      deque.push_front(i);
      lookup[i] = -i;
    }
    String text = "a text longer than any small-string buffer";
    // Appending to text that is already too long for a small-string buffer tests growth of a heap
    // block as well.
    text += " keeps growing";
    EXPECT_EQ(toStringRef(text), StringRef("a text longer than any small-string buffer keeps growing"));
    EXPECT_EQ(toString(StringRef("abc")), "abc");
    EXPECT_TRUE(toString(StringRef()).empty());
    EXPECT_EQ(squares[9], 81);
    EXPECT_EQ(pairs.count(1), 5u);
    EXPECT_EQ(lookup[3], -3);
    // The bound is loose because node and block counts differ between standard libraries. The ten
    // map nodes and the vector's storage alone already exceed it.
    EXPECT_GT(CountingAllocator::counts().allocations, 10);
  }
  EXPECT_EQ(testing::globalNewCount(), newBefore);
}

}  // namespace
}  // namespace vorna
